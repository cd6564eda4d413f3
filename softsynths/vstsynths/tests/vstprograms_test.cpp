// An instrument's programs in and out: program and bank files byte for byte, the state block the
// project keeps, and hostile files and blocks that must change nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/com.h"
#include "softsynths/vstsynths/tests/vstinstrument.h"
#include "softsynths/vstsynths/vstprograms.h"
#include "softsynths/vstsynths/vstsynth.h"
#include "testing/testenv.h"

// (An instrument that faulted is never closed: the leak suppression of the instance tests covers it.)

namespace vstprogramstest {
namespace {

using namespace vsti;
using Bytes = std::vector<unsigned char>;

// The id the sine instrument's files and state must carry. Files hold it big-endian at byte 16,
// the state block little-endian at byte 16.
constexpr DWORD kSineId = 0x54734931;

// One instance of a test instrument, released with the object. The record belongs to the library
// and not to the instance, so two Synths of the same stem share it, and making the second clears
// what the first has recorded.
struct Synth {
    VstSynthEntry entry{};
    VstSynth* synth = nullptr;
    TestInstrumentRecord* record = nullptr;

    explicit Synth(const char* stem) {
        std::strncpy(entry.path, vstitest::Instrument(stem).c_str(), sizeof entry.path - 1);
        EXPECT_EQ(VstSynth_Create(&entry, &synth), S_OK) << stem;
        record = vstitest::RecordOf(stem);
        // Cleared after the creation, so the counts hold just what the test itself causes. It
        // stays null if the library is not loaded.
        if (record) std::memset(record, 0, sizeof *record);
    }
    ~Synth() {
        if (synth) VstSynth_Release(synth);
    }
    VstPlug* plug() const { return VstSynth_Plug(synth); }
    int Program() const { return int(plug()->Call(effGetProgram, 0, 0, nullptr, 0)); }
    void SetProgram(int p) const { plug()->Call(effSetProgram, 0, p, nullptr, 0); }
    std::string Name() const {
        // The buffer starts zeroed, so an instrument that writes no name gives an empty string.
        char name[128] = {};
        plug()->Call(effGetProgramName, 0, 0, name, 0);
        return name;
    }
    // Every program's name and values, the current program left as it was.
    std::vector<std::pair<std::string, std::vector<float>>> Snapshot() const {
        std::vector<std::pair<std::string, std::vector<float>>> out;
        const int current = Program();
        for (int p = 0; p < plug()->Effect()->numPrograms; ++p) {
            // GetParameter takes no program number and reads the current one, so each program has
            // to be selected before its values are read.
            SetProgram(p);
            std::vector<float> values;
            for (int i = 0; i < plug()->Effect()->numParams; ++i) values.push_back(plug()->GetParameter(i));
            out.emplace_back(Name(), values);
        }
        SetProgram(current);
        return out;
    }
    // Sets the first two parameters of one program and then selects the program that was current
    // before. The instrument must have at least two parameters.
    void Set(int program, float a, float b) const {
        const int current = Program();
        SetProgram(program);
        plug()->SetParameter(0, a);
        plug()->SetParameter(1, b);
        SetProgram(current);
    }
};

// A file that cannot be opened gives an empty vector and no error, so callers check the size
// before they read fields.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}
// Reads a big-endian word, the order of the program and bank files: bytes 00 00 00 02 give 2.
// There is no range check; at + 4 must not pass the end.
DWORD BE(const Bytes& b, size_t at) {
    return DWORD(b[at]) << 24 | DWORD(b[at + 1]) << 16 | DWORD(b[at + 2]) << 8 | DWORD(b[at + 3]);
}
// The same for the state block, which is little-endian: bytes 02 00 00 00 give 2.
DWORD LE(const Bytes& b, size_t at) {
    return DWORD(b[at + 3]) << 24 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 1]) << 8 | DWORD(b[at]);
}
// Overwrites four bytes in place, lowest first: 3 becomes 03 00 00 00. The size stays as it was,
// so the bytes must already be there.
void PutLE(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = (unsigned char)(v >> (8 * i));
}
void PutBE(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = (unsigned char)(v >> (24 - 8 * i));
}
// The files keep a float as the big-endian word of its bits, so the word is put in order first and
// its bits are then copied: 3E 00 00 00 gives 0.125.
float BEFloat(const Bytes& b, size_t at) {
    const DWORD w = BE(b, at);
    float v;
    std::memcpy(&v, &w, 4);
    return v;
}
// Takes exactly n bytes, zeros included, so a terminator can be compared as well.
std::string Text(const Bytes& b, size_t at, size_t n) {
    return std::string(b.begin() + long(at), b.begin() + long(at + n));
}

// TRUE makes the stream own its memory and free it at the last Release, which is the caller's to
// make.
IStream* NewStream() {
    IStream* s = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    return s;
}
// Reads the whole stream from its start, wherever it stood. It is left at its end, so a test that
// loads from it afterwards has to seek back first.
Bytes StreamBytes(IStream* s) {
    STATSTG stat{};
    s->Stat(&stat, STATFLAG_NONAME);
    Bytes out(size_t(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    s->Read(out.data(), ULONG(out.size()), &read);
    return out;
}
// The stream is rewound after the write, so a load starts at the first byte.
IStream* StreamOf(const Bytes& data) {
    IStream* s = NewStream();
    ULONG written = 0;
    s->Write(data.data(), ULONG(data.size()), &written);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
}
// A seek of zero from the current position moves nothing and reports where the stream stands.
ULONGLONG Where(IStream* s) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    s->Seek(zero, STREAM_SEEK_CUR, &at);
    return at.QuadPart;
}

class VstPrograms : public ::testing::Test {
protected:
    void SetUp() override { dir_ = kwtest::MakeTempDir("vstprograms"); }
    std::string dir_;
};

TEST_F(VstPrograms, ProgramFileIsWrittenFieldByFieldAndReadBackIntoAFreshInstance) {
    Synth a("sine");
    ASSERT_NE(a.synth, nullptr);
    a.Set(0, 0.125f, 0.875f);
    const std::string path = dir_ + "/bass.fxp";
    ASSERT_EQ(VstSynth_SaveProgramFile(a.synth, path.c_str()), S_OK);
    const Bytes file = ReadFile(path);
    // 28 bytes of header, 28 of name and two floats of 4 bytes: 64. The name is therefore at 28
    // and the values at 56 and 60.
    ASSERT_EQ(file.size(), 64u);
    EXPECT_EQ(Text(file, 0, 4), "CcnK");
    EXPECT_EQ(BE(file, 4), 0u);
    EXPECT_EQ(Text(file, 8, 4), "FxCk");
    EXPECT_EQ(BE(file, 16), kSineId);
    EXPECT_EQ(BE(file, 20), 1u);
    EXPECT_EQ(BE(file, 24), 2u);
    // The length is given so that the comparison takes in the terminator after the name.
    EXPECT_EQ(Text(file, 28, 5), std::string("Bass\0", 5));
    EXPECT_EQ(BEFloat(file, 56), 0.125f);
    EXPECT_EQ(BEFloat(file, 60), 0.875f);
    // A save goes through a file with ".saving" added to its name, which must be gone once the
    // save has succeeded.
    EXPECT_FALSE(std::ifstream(path + ".saving").good()) << "the temporary file stays";

    Synth b("sine");
    ASSERT_EQ(VstSynth_LoadProgramFile(b.synth, path.c_str()), S_OK);
    EXPECT_EQ(b.Snapshot(), a.Snapshot());

    // Magic values stored little-endian are read as well.
    Bytes swapped = file;
    // Just the two magic values, at 0 and 8, are reversed; the id, the counts and the floats stay
    // big-endian.
    for (size_t at : {size_t(0), size_t(8)}) std::reverse(swapped.begin() + long(at), swapped.begin() + long(at + 4));
    WriteFile(dir_ + "/le.fxp", swapped);
    Synth c("sine");
    // Moves the first program away from the saved values, so the match below can come from the
    // load alone.
    c.Set(0, 0, 0);
    ASSERT_EQ(VstSynth_LoadProgramFile(c.synth, (dir_ + "/le.fxp").c_str()), S_OK);
    EXPECT_EQ(c.Snapshot(), a.Snapshot());
}

TEST_F(VstPrograms, BankFileHoldsEveryProgramAndRestoresThemAll) {
    Synth a("sine");
    a.Set(0, 0.1f, 0.2f);
    a.Set(1, 0.3f, 0.4f);
    a.SetProgram(1);
    const std::string path = dir_ + "/all.fxb";
    ASSERT_EQ(VstSynth_SaveBankFile(a.synth, path.c_str()), S_OK);
    const Bytes file = ReadFile(path);
    // A header of 156 bytes and two program records of 64 each make 284. The records start at 156
    // and 220 and have the layout of a program file.
    ASSERT_EQ(file.size(), 284u);
    EXPECT_EQ(Text(file, 0, 4), "CcnK");
    EXPECT_EQ(Text(file, 8, 4), "FxBk");
    EXPECT_EQ(BE(file, 16), kSineId);
    EXPECT_EQ(BE(file, 24), 2u);
    // The 128 bytes between the header's fields and the first record are written as zeros.
    EXPECT_EQ(Bytes(file.begin() + 28, file.begin() + 156), Bytes(128, 0));
    EXPECT_EQ(Text(file, 156 + 8, 4), "FxCk");
    EXPECT_EQ(Text(file, 156 + 28, 4), "Bass");
    EXPECT_EQ(Text(file, 220 + 28, 4), "Lead");
    EXPECT_EQ(BEFloat(file, 220 + 60), 0.4f);

    Synth b("sine");
    ASSERT_EQ(VstSynth_LoadBankFile(b.synth, path.c_str()), S_OK);
    b.SetProgram(1);
    EXPECT_EQ(b.Snapshot(), a.Snapshot());
}

TEST_F(VstPrograms, AnotherInstrumentsFilesChangeNothing) {
    Synth other("other");
    const std::string preset = dir_ + "/other.fxp", bank = dir_ + "/other.fxb";
    ASSERT_EQ(VstSynth_SaveProgramFile(other.synth, preset.c_str()), S_OK);
    ASSERT_EQ(VstSynth_SaveBankFile(other.synth, bank.c_str()), S_OK);
    Synth sine("sine");
    // Values unlike those in the other instrument's files, so a load that got through would show
    // in the snapshot.
    sine.Set(0, 0.9f, 0.9f);
    const auto before = sine.Snapshot();
    EXPECT_EQ(VstSynth_LoadProgramFile(sine.synth, preset.c_str()), kVstNotForThis);
    EXPECT_EQ(VstSynth_LoadBankFile(sine.synth, bank.c_str()), kVstNotForThis);
    EXPECT_EQ(sine.Snapshot(), before);
    // A file that is not there is a file error, not a foreign file.
    const HRESULT missing = VstSynth_LoadProgramFile(sine.synth, (dir_ + "/none.fxp").c_str());
    EXPECT_TRUE(FAILED(missing)) << std::hex << missing;
}

TEST_F(VstPrograms, ChunkInstrumentsWriteAndTakeBackTheirChunks) {
    Synth a("chunks");
    a.Set(0, 0.25f, 0.5f);
    const std::string preset = dir_ + "/chunk.fxp", bank = dir_ + "/chunk.fxb";
    ASSERT_EQ(VstSynth_SaveProgramFile(a.synth, preset.c_str()), S_OK);
    const Bytes file = ReadFile(preset);
    // A chunk program has its size word at 56 where the plain file has its first value, and the
    // data from 60: 60 + 8 = 68.
    ASSERT_EQ(file.size(), 68u);
    EXPECT_EQ(Text(file, 8, 4), "FPCh");
    // This word is 1 here, while the plain program file has its parameter count, 2, in the same
    // place.
    EXPECT_EQ(BE(file, 24), 1u);
    EXPECT_EQ(BE(file, 56), 8u);
    ASSERT_EQ(VstSynth_SaveBankFile(a.synth, bank.c_str()), S_OK);
    const Bytes bankFile = ReadFile(bank);
    // The bank's size word is at 156 and its data starts at 160. Its chunk is 16 bytes, 8 for each
    // of the two programs.
    ASSERT_EQ(bankFile.size(), 160u + 16u);
    EXPECT_EQ(Text(bankFile, 8, 4), "FBCh");
    EXPECT_EQ(BE(bankFile, 156), 16u);

    Synth b("chunks");
    ASSERT_NE(b.record, nullptr);
    ASSERT_EQ(VstSynth_LoadProgramFile(b.synth, preset.c_str()), S_OK);
    EXPECT_EQ(b.record->chunkSets, 1);
    // The index tells the plug-in what the chunk holds: 1 for a single program, 0 for the whole
    // bank, as the bank load below shows.
    EXPECT_EQ(b.record->chunkIndex, 1);
    ASSERT_EQ(b.record->chunkSize, 8);
    EXPECT_EQ(Bytes(b.record->chunk, b.record->chunk + 8), Bytes(file.begin() + 60, file.end()));
    EXPECT_EQ(b.Snapshot(), a.Snapshot());
    // Spoils the second program, which the program file did not touch, so the bank load has
    // something to restore.
    b.Set(1, 0, 0);
    ASSERT_EQ(VstSynth_LoadBankFile(b.synth, bank.c_str()), S_OK);
    EXPECT_EQ(b.record->chunkIndex, 0);
    EXPECT_EQ(b.Snapshot(), a.Snapshot());

    // The state of a chunk instrument carries the bank chunk.
    IStream* s = NewStream();
    ASSERT_EQ(a.synth ? VstSynth_AsSoftSynth(a.synth)->SaveState(s) : E_FAIL, S_OK);
    const Bytes state = StreamBytes(s);
    // 48 bytes of header and the 16 of the bank chunk. There are no program entries, unlike the
    // state of an instrument without chunks.
    ASSERT_EQ(state.size(), 16u + 4 + 4 + 24 + 16);
    EXPECT_EQ(LE(state, 40), 16u);  // the header's chunk size
    Synth c("chunks");
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(VstSynth_AsSoftSynth(c.synth)->LoadState(s), S_OK);
    EXPECT_EQ(c.Snapshot(), a.Snapshot());
    s->Release();
}

TEST_F(VstPrograms, StateBlockKeepsProgramsNamesAndTheCurrentProgram) {
    Synth a("sine");
    a.Set(0, 0.2f, 0.3f);
    a.Set(1, 0.6f, 0.7f);
    a.SetProgram(1);
    IStream* s = NewStream();
    ASSERT_EQ(VstSynth_AsSoftSynth(a.synth)->SaveState(s), S_OK);
    EXPECT_EQ(a.Program(), 1) << "the current program stays";
    const Bytes state = StreamBytes(s);
    // A header of 48 bytes and two program entries of 62 make 172.
    ASSERT_EQ(state.size(), 172u);
    // The second word is the block's size without the two words in front, 172 - 8 = 164. The
    // fourth is the current program, the tenth the program count, and the eleventh the chunk size,
    // 0 here because this instrument keeps values and not a chunk.
    const DWORD words[] = {4, 164, 4, 1, kSineId, 24, 24, 0, 0, 2, 0, DWORD(a.plug()->Effect()->flags)};
    for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(LE(state, 4 * i), words[i]) << "word " << i;
    // An entry is 36 bytes of fixed fields, five name units of 2 bytes and two index and value
    // pairs of 8 bytes: 36 + 10 + 16 = 62. So the pairs start at 46 and 54.
    for (size_t entry = 48, p = 0; p < 2; entry += 62, ++p) {
        EXPECT_EQ(LE(state, entry), kSineId);
        EXPECT_EQ(LE(state, entry + 4), 28u);
        EXPECT_EQ(LE(state, entry + 8), 28u);
        EXPECT_EQ(LE(state, entry + 16), 5u);  // name units with the terminator
        EXPECT_EQ(LE(state, entry + 20), p);
        EXPECT_EQ(LE(state, entry + 24), 2u);
        EXPECT_EQ(LE(state, entry + 28), 16u);
        const char* name = p ? "Lead" : "Bass";
        // The name is kept in 2-byte units. The low byte of each is compared, and the fifth is the
        // terminator.
        for (size_t c = 0; c < 5; ++c) EXPECT_EQ(state[entry + 36 + 2 * c], (unsigned char)name[c]);
        EXPECT_EQ(LE(state, entry + 46), 0u);  // first pair's index
        EXPECT_EQ(LE(state, entry + 54), 1u);
    }

    Synth b("sine");
    // Gives the first program another name, so the match below proves that the load restores names
    // as well as values.
    b.plug()->Call(effSetProgramName, 0, 0, const_cast<char*>("Renamed"), 0);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(VstSynth_AsSoftSynth(b.synth)->LoadState(s), S_OK);
    // The load has to stop exactly at the block's end, where a following block would start.
    EXPECT_EQ(Where(s), 172u);
    EXPECT_EQ(b.Program(), 1);
    EXPECT_EQ(b.Snapshot(), a.Snapshot());
    s->Release();
}

TEST_F(VstPrograms, LoadStateLeavesTheStreamWhereTheNextBlockStarts) {
    // Another instrument's block followed by ours in one stream: the first is skipped whole, so
    // the second is read from its own start.
    Synth other("other"), sine("sine");
    sine.Set(0, 0.05f, 0.95f);
    IStream* s = NewStream();
    ASSERT_EQ(VstSynth_AsSoftSynth(other.synth)->SaveState(s), S_OK);
    // The position after the first block is where the second starts, and where the refused load
    // has to leave the stream.
    const ULONGLONG second = Where(s);
    ASSERT_EQ(VstSynth_AsSoftSynth(sine.synth)->SaveState(s), S_OK);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    Synth fresh("sine");
    const auto untouched = fresh.Snapshot();
    // A state block of another instrument has its own result code, apart from the one for foreign
    // or damaged files, since the stream can still be read on.
    EXPECT_EQ(VstSynth_AsSoftSynth(fresh.synth)->LoadState(s), kVstOtherInstrument);
    EXPECT_EQ(fresh.Snapshot(), untouched);
    EXPECT_EQ(Where(s), second);
    EXPECT_EQ(VstSynth_AsSoftSynth(fresh.synth)->LoadState(s), S_OK);
    EXPECT_EQ(fresh.Snapshot(), sine.Snapshot());
    s->Release();

    // An unknown tag: nothing read, the stream back at its start, success.
    IStream* t = StreamOf({7, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4});
    EXPECT_EQ(VstSynth_AsSoftSynth(fresh.synth)->LoadState(t), S_OK);
    EXPECT_EQ(Where(t), 0u);
    t->Release();
}

// A valid block, file or bank with one field made hostile: each is refused with 0x0004E009 and
// the instrument keeps every program as it was.
TEST_F(VstPrograms, HostileCountsSizesAndIndexesAreRefusedWithNothingChanged) {
    // The valid images are made once from these two; each case then changes four bytes in a copy
    // of its own.
    Synth a("sine"), chunks("chunks");
    IStream* s = NewStream();
    ASSERT_EQ(VstSynth_AsSoftSynth(a.synth)->SaveState(s), S_OK);
    const Bytes state = StreamBytes(s);
    s->Release();
    const std::string fxp = dir_ + "/p.fxp", fxb = dir_ + "/b.fxb", chunkFxp = dir_ + "/c.fxp";
    ASSERT_EQ(VstSynth_SaveProgramFile(a.synth, fxp.c_str()), S_OK);
    ASSERT_EQ(VstSynth_SaveBankFile(a.synth, fxb.c_str()), S_OK);
    ASSERT_EQ(VstSynth_SaveProgramFile(chunks.synth, chunkFxp.c_str()), S_OK);
    const Bytes program = ReadFile(fxp), bank = ReadFile(fxb), chunk = ReadFile(chunkFxp);

    enum Kind { kState, kProgram, kBank, kChunkProgram };
    struct Case {
        const char* what;
        Kind kind;
        // A byte offset into the image. The value is written there little-endian for the state
        // block and big-endian for the files.
        size_t at;
        DWORD value;
    };
    // Several values are the first one past the limit: 3 where two programs or parameters exist,
    // index 2 where 0 and 1 are valid, 9 bytes where the chunk has 8. The huge ones would overflow
    // a size worked out by multiplying or adding before the check. Offset 48 + 46 + 8 is the index
    // of the first entry's second pair.
    const Case cases[] = {
        {"parameter count 0x7FFFFFFF in a program", kProgram, 24, 0x7FFFFFFF},
        {"parameter count past numParams in a program", kProgram, 24, 3},
        {"parameter count 0x7FFFFFFF in a bank record", kBank, 156 + 24, 0x7FFFFFFF},
        {"program count past numPrograms in a bank", kBank, 24, 3},
        {"chunk size past the end", kChunkProgram, 56, 9},
        {"chunk size 0xFFFFFFFF", kChunkProgram, 56, 0xFFFFFFFF},
        {"name length 65,535 in the state", kState, 48 + 16, 65535},
        {"parameter count 0x7FFFFFFF in the state", kState, 48 + 24, 0x7FFFFFFF},
        {"parameter index past numParams in the state", kState, 48 + 46 + 8, 2},
        {"program count past numPrograms in the state", kState, 36, 3},
        {"block size past the stream's end", kState, 4, 0x7FFFFFF0},
        {"current program past numPrograms", kState, 12, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Synth target(c.kind == kChunkProgram ? "chunks" : "sine");
        // Values the images do not hold, so a load that applied some fields before it met the bad
        // one would change the snapshot.
        target.Set(0, 0.01f, 0.02f);
        target.Set(1, 0.03f, 0.04f);
        const auto before = target.Snapshot();
        HRESULT hr = S_OK;
        if (c.kind == kState) {
            Bytes bad = state;
            PutLE(bad, c.at, c.value);
            IStream* in = StreamOf(bad);
            hr = VstSynth_AsSoftSynth(target.synth)->LoadState(in);
            in->Release();
        } else {
            Bytes bad = c.kind == kProgram ? program : c.kind == kBank ? bank : chunk;
            PutBE(bad, c.at, c.value);
            hr = c.kind == kBank ? VstSynth_ReadBankImage(target.synth, bad.data(), bad.size())
                                 : VstSynth_ReadProgramImage(target.synth, bad.data(), bad.size());
        }
        EXPECT_EQ(hr, kVstNotForThis) << std::hex << hr;
        EXPECT_EQ(target.Snapshot(), before);
        if (target.record) {
            // A chunk with a bad size must be refused before the plug-in is handed any of it. The
            // count starts at zero because making the target cleared the record.
            EXPECT_EQ(target.record->chunkSets, 0);
        }
    }
    // Files cut anywhere are refused too.
    Synth target("sine");
    const auto before = target.Snapshot();
    // Every length from 0 to one byte short of the whole file. The bank is cut at every seventh
    // byte, which still falls in its header and in both records.
    for (size_t n = 0; n < program.size(); ++n)
        EXPECT_NE(VstSynth_ReadProgramImage(target.synth, program.data(), n), S_OK) << n;
    for (size_t n = 0; n < bank.size(); n += 7)
        EXPECT_NE(VstSynth_ReadBankImage(target.synth, bank.data(), n), S_OK) << n;
    EXPECT_EQ(target.Snapshot(), before);
}

TEST_F(VstPrograms, AnEarlierFaultDoesNotFailLaterSavesAndAFailedBankKeepsTheOldFile) {
    Synth a("sine");
    ASSERT_NE(a.record, nullptr);
    // A fault while the plug-in took its events.
    a.record->faultProcessEvents = 1;
    VstEvents events{};
    a.plug()->Call(effProcessEvents, 0, 0, &events, 0);
    // The fault is set to happen once, but the flag stays on the synth. A save has to judge by its
    // own calls and not by this flag.
    ASSERT_NE(VstSynth_Flags(a.synth) & kSynthFaulted, 0u);
    const std::string preset = dir_ + "/after.fxp";
    EXPECT_EQ(VstSynth_SaveProgramFile(a.synth, preset.c_str()), S_OK);
    EXPECT_EQ(ReadFile(preset).size(), 64u);

    // The second program's values cannot be read: the bank fails and the file saved before is whole.
    Synth b("sine");
    const std::string bank = dir_ + "/bank.fxb";
    ASSERT_EQ(VstSynth_SaveBankFile(b.synth, bank.c_str()), S_OK);
    const Bytes earlier = ReadFile(bank);
    // The field holds the program number plus one, so 2 makes the second program fault: the first
    // record has already been read when the save fails.
    b.record->faultGetParameterProgram = 2;
    EXPECT_EQ(VstSynth_SaveBankFile(b.synth, bank.c_str()), kVstFaulted);
    // The failed save must leave the earlier file as it was, byte for byte, and also remove its
    // temporary file.
    EXPECT_EQ(ReadFile(bank), earlier);
    EXPECT_FALSE(std::ifstream(bank + ".saving").good());
}

}  // namespace
}  // namespace vstprogramstest
