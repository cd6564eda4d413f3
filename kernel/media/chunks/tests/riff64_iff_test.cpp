// Tests of the Wave64 and IFF/AIFF chunk functions and of the WAV set-up writers: sizes and
// padding as stored, budget limits, deletion, the extended sample rate, marker walks, header
// layouts of the writers with their refusals, frame sizes that do not fit 16 bits, and the list
// walks, size fields and block reads that RIFF and Wave64 share, which must answer alike in both
// layouts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/audio/sampletype.h"
#include "kernel/media/chunks/iff.h"
#include "kernel/media/chunks/riff64.h"
#include "kernel/media/chunks/tests/chunkfiles.h"
#include "kernel/media/chunks/wavsetup.h"
#include "platform/memory.h"
#include "testing/testenv.h"

using namespace chunktest;

namespace {

constexpr GUID kTest = {0x74736574, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// Both writers get the same 18 bytes and take the same 48 bytes in the file (24 + 18 = 42, rounded
// up to a multiple of 8), but the first stores 42 in the size field and the second stores 48.
// Readers must therefore accept a stored size with or without the padding.
TEST(Riff64, TwoWaysOfWritingChunksStoreDifferentSizes) {
    const std::string path = kwtest::MakeTempDir("w64") + "/a.w64";
    WriteFileBytes(path, {});
    File f(path);
    ASSERT_EQ(riff64_WriteFileID(f.get(), KWGUID_W64_WAVE, 16), S_OK);
    const BYTE data[18] = {1};
    ULONGLONG total = 0;
    ASSERT_EQ(riff64_WriteChunk(f.get(), kTest, data, 18, &total), S_OK);
    EXPECT_EQ(total, 48u);
    ASSERT_EQ(riff64_WriteChunkToFile(f.get(), KWGUID_W64_JUNK, data, 18), S_OK);
    // The argument is the 16-byte form GUID plus two chunks of 48 bytes, 112 in all. The function
    // adds the 24 bytes of the outer header itself, so the field ends up at 136, the length of the
    // whole file.
    ASSERT_EQ(riff64_SetRIFFSize(f.get(), 16 + 96), S_OK);
    const Bytes b = ReadFileBytes(path);
    ASSERT_EQ(b.size(), 40u + 96u);
    // The chunks start at 40 and 88, and each size field follows the 16-byte chunk GUID.
    EXPECT_EQ(GetLE64(b, 40 + 16), 42u);
    EXPECT_EQ(GetLE64(b, 88 + 16), 48u);
    EXPECT_EQ(GetLE64(b, 16), b.size());

    ULONGLONG size = 0;
    LONGLONG budget = 0;
    ASSERT_EQ(riff64_FindChunkHeaderInRIFF(f.get(), KWGUID_W64_JUNK, &size, &budget), S_OK);
    EXPECT_EQ(size, 24u);  // padding counted by this writer
    // Each deletion has to close the gap and also lower the outer size field: the file goes from
    // 136 to 88 to 40 bytes, and at the end the field must say 40 again.
    ULONGLONG removed = 0;
    ASSERT_EQ(riff64_DeleteChunk(f.get(), kTest, &removed), S_OK);
    EXPECT_EQ(removed, 48u);
    ASSERT_EQ(riff64_DeleteChunk(f.get(), KWGUID_W64_JUNK, &removed), S_OK);
    EXPECT_EQ(ReadFileBytes(path).size(), 40u);
    EXPECT_EQ(GetLE64(ReadFileBytes(path), 16), 40u);
}

// The file is a single 24-byte header and nothing more, so whatever the walk does with the claimed
// size, it has no data to land on. The searches must fail, yet counting must still succeed.
TEST(Riff64, BudgetsAndHostileSizes) {
    const std::string dir = kwtest::MakeTempDir("w64b");
    Bytes b;
    // Repeats the four bytes of Data1 to fill the 16 bytes of the GUID. The searches below ask for
    // the data GUID, so this header never matches and they have to deal with its size.
    for (int i = 0; i < 16; ++i) b.push_back(uint8_t(kTest.Data1 >> (8 * (i % 4))));
    AppendLE64(b, 0xFFFFFFFFFFFFFFF0ull);  // would wrap when rounded up, or seek backwards
    WriteFileBytes(dir + "/h", b);
    File f(dir + "/h");
    // One byte less than a header: the search must give up before it consumes anything, which is
    // why the position is still 0. With 24 the header fits the budget and its size comes into
    // play.
    LONGLONG budget = 23;
    EXPECT_EQ(riff64_FindChunkHeader(f.get(), KWGUID_W64_DATA, nullptr, &budget), KWERR_NOTFOUND);
    EXPECT_EQ(f.Pos(), 0);
    budget = 24;
    EXPECT_NE(riff64_FindChunkHeader(f.get(), KWGUID_W64_DATA, nullptr, &budget), S_OK);
    // The position after a failed search is not checked here, so the pointer is set back before
    // the next call.
    f.Seek(0);
    EXPECT_NE(riff64_FindChunkHeader(f.get(), KWGUID_W64_DATA, nullptr, nullptr), S_OK);
    f.Seek(0);
    // The header that is there counts; the data it claims beyond the file is not walked into.
    DWORD count = 0;
    EXPECT_EQ(riff64_GetNumListEntries(f.get(), &count, nullptr), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(f.Pos(), 0);
    // A Wave64 size counts its own 24-byte header, so 12 is impossible. A size of 0 is just as
    // impossible but has an error code of its own.
    EXPECT_EQ(riff64_ValidateChunkHeader(kTest, 12), KWERR_BADLENGTH);
    EXPECT_EQ(riff64_ValidateChunkHeader(kTest, 0), KWERR_ZEROLENGTH);
}

TEST(Aiff, ExtendedRates) {
    // An 80-bit extended number: sign and exponent in the first word, then a 64-bit mantissa whose
    // top bit is the integer part. The exponent is biased by 16383, so 16398 means 2 to the 15th,
    // and the top mantissa word 0xAC44 then reads directly as 44100.
    const WORD r44[5] = {16398, 0xAC44, 0, 0, 0};
    EXPECT_EQ(aiff_ConvertRate(r44), 44100u);
    // The same number with the sign bit set (0x400E becomes 0xC00E). The sign is ignored, not
    // treated as an error.
    const WORD negative[5] = {0xC00E, 0xAC44, 0, 0, 0};
    EXPECT_EQ(aiff_ConvertRate(negative), 44100u);
    // The rates cover different exponents. 48000 and 96000 share the top mantissa word 0xBB80 and
    // differ only in the exponent, 16398 against 16399, and 96000 no longer fits in 16 bits.
    for (DWORD rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u}) {
        WORD ext[5];
        aiff_CreateRate(rate, ext);
        EXPECT_EQ(aiff_ConvertRate(ext), rate);
    }
    WORD ext[5];
    aiff_CreateRate(44100, ext);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ext[i], r44[i]);
}

// FORM AIFF with COMM (12-bit, 2 channels, 100 frames claimed), SSND holding 10 frames, MARK.
Bytes AiffFile() {
    // COMM comes to 18 bytes, SSND to 8 + 20 = 28 and MARK to 2 + 10 + 12 = 24. The tests below
    // depend on these sizes.
    Bytes comm;
    AppendBE16(comm, 2);
    AppendBE16(comm, 0);  // frames, high half
    AppendBE16(comm, 100);
    AppendBE16(comm, 12);
    for (WORD w : {WORD(16398), WORD(0xAC44), WORD(0), WORD(0), WORD(0)}) AppendBE16(comm, w);
    Bytes ssnd;
    // Two zero words precede the samples in SSND, so only 20 of its 28 bytes are sample data.
    AppendBE32(ssnd, 0);
    AppendBE32(ssnd, 0);
    ssnd.resize(ssnd.size() + 20, 0x11);
    Bytes mark;
    // The number of markers. Each record is then an id, a 32-bit position and a name led by its
    // length byte, with the name padded so that length byte and text together are even.
    AppendBE16(mark, 2);
    AppendBE16(mark, 1);
    AppendBE32(mark, 10);
    mark.push_back(3);
    Append(mark, "abc");  // 3 characters: 4 bytes with the length byte, no pad
    AppendBE16(mark, 2);
    AppendBE32(mark, 20);
    mark.push_back(4);
    Append(mark, "abcd");
    mark.push_back(0);  // 4 characters: padded to even
    Bytes body;
    Append(body, "AIFF");
    for (auto& [id, data] : {std::pair<std::string, Bytes>{"COMM", comm}, {"SSND", ssnd}, {"MARK", mark}}) {
        Append(body, id);
        AppendBE32(body, uint32_t(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        // IFF chunks start at even offsets, and the pad byte is not part of the stored size. The
        // three chunks built here are all even, so none gets one.
        if (data.size() & 1) body.push_back(0);
    }
    Bytes f;
    Append(f, "FORM");
    AppendBE32(f, uint32_t(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

TEST(Aiff, FormatFramesMarkersAndDeletion) {
    const std::string path = kwtest::MakeTempDir("aiff") + "/a.aiff";
    WriteFileBytes(path, AiffFile());
    File f(path);
    WAVEFORMATEX w{};
    DWORD frames = 0, offset = 0;
    ASSERT_EQ(iff_GetAIFFWfx(f.get(), &w, &frames, &offset), S_OK);
    EXPECT_EQ(w.wFormatTag, KW_WAVE_FORMAT_PCMBE);
    EXPECT_EQ(w.nBlockAlign, 2);  // 12 bits: one byte per channel
    EXPECT_EQ(w.nSamplesPerSec, 44100u);
    // The 20 sample bytes divided by a block align of 2 give 10 frames, which overrides the 100
    // that COMM claims.
    EXPECT_EQ(frames, 10u);  // never more than SSND holds
    IffMarker m{};
    // Reaching marker 2 means stepping over marker 1, whose name has no pad byte. A wrong padding
    // rule would misread the second record.
    ASSERT_EQ(iff_FindMarker(f.get(), &m, 2), S_OK);
    EXPECT_EQ(m.position, 20u);
    EXPECT_EQ(m.nameLength, 4);
    EXPECT_EQ(iff_FindMarker(f.get(), &m, 7), KWERR_NOTFOUND);
    DWORD removed = 0;
    ASSERT_EQ(iff_DeleteChunk(f.get(), KwIffID("MARK"), &removed), S_OK);
    // The count includes the 8-byte chunk header. The FORM size must shrink by the same 32 bytes,
    // from 98 to 66, to stay 8 less than the file length.
    EXPECT_EQ(removed, 8u + 24u);
    const Bytes b = ReadFileBytes(path);
    EXPECT_EQ(b.size(), AiffFile().size() - 32);
    EXPECT_EQ(GetBE32(&b[4]), b.size() - 8);
}

WAVEFORMATEX Pcm(WORD channels, WORD bits) {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = channels;
    w.wBitsPerSample = bits;
    w.nSamplesPerSec = 44100;
    // The cast wraps on purpose for large frames: 32768 channels of 16 bits give 65536, which
    // becomes 0, and 65535 channels give 131070, which becomes 65534. The byte rate below is
    // computed from the wrapped value.
    w.nBlockAlign = WORD(channels * (bits / 8));
    w.nAvgBytesPerSec = w.nBlockAlign * 44100u;
    return w;
}

TEST(WavSetup, HeaderLayoutsAndRefusals) {
    const std::string dir = kwtest::MakeTempDir("setup");
    WAVEFORMATEX w = Pcm(2, 16);
    ASSERT_EQ(KwInitializeWav((dir + "/a.wav").c_str(), &w, CREATE_ALWAYS), S_OK);
    Bytes b = ReadFileBytes(dir + "/a.wav");
    // 12 bytes of RIFF header, 8 + 18 for the "fmt " chunk and 8 for the empty data header make
    // 46. The RIFF size leaves out its own first 8 bytes, hence 38.
    ASSERT_EQ(b.size(), 46u);
    EXPECT_EQ(GetLE32(b, 4), 38u);
    ASSERT_EQ(KwInitializeWav64((dir + "/a.w64").c_str(), &w, CREATE_ALWAYS), S_OK);
    b = ReadFileBytes(dir + "/a.w64");
    // 40 bytes of file header, 24 + 18 padded to 48 for the format, and a 24-byte data header at
    // 88. Wave64 sizes count their headers, so the file size field holds all 112 and the empty
    // data chunk holds 24.
    ASSERT_EQ(b.size(), 112u);
    EXPECT_EQ(GetLE64(b, 16), 112u);
    EXPECT_EQ(GetLE64(b, 88 + 16), 24u);
    ASSERT_EQ(KwInitializeWavWithJunk((dir + "/j.wav").c_str(), &w, CREATE_ALWAYS, 511), S_OK);
    b = ReadFileBytes(dir + "/j.wav");
    // The requested 511 is made even. The junk chunk starts at 38 and its payload fills what the
    // headers leave: 512 - 38 - 8 - 8 = 458.
    ASSERT_EQ(b.size(), 512u);
    EXPECT_EQ(GetLE32(b, 38 + 4), 458u);

    WAVEFORMATEX bad = Pcm(2, 16);
    // Only the bit depth changes; the block align stays at 4, as for 16-bit stereo.
    bad.wBitsPerSample = 20;
    EXPECT_EQ(KwInitializeWav((dir + "/b.wav").c_str(), &bad, CREATE_ALWAYS), KWERR_MEDIATYPE);
    // A refused junk size leaves an existing file alone.
    EXPECT_EQ(KwInitializeWavWithJunk((dir + "/a.wav").c_str(), &w, CREATE_ALWAYS, 50), E_INVALIDARG);
    EXPECT_EQ(ReadFileBytes(dir + "/a.wav").size(), 46u);

    WriteFileBytes(dir + "/s.wav", Bytes(600, 0x55));
    File f(dir + "/s.wav");
    // The plain header takes 46 bytes, so data at 50 leaves a gap of 4, too small for the 8-byte
    // header of a junk chunk. The refusal must come before the first write, as the unchanged file
    // shows. Data at 54 leaves exactly room for an empty junk chunk.
    EXPECT_EQ(KwInsertWavHeader(f.get(), &w, 546, 50), KWERR_BADLENGTH);
    EXPECT_EQ(ReadFileBytes(dir + "/s.wav"), Bytes(600, 0x55));
    ASSERT_EQ(KwInsertWavHeader(f.get(), &w, 546, 54), S_OK);
    b = ReadFileBytes(dir + "/s.wav");
    EXPECT_EQ(GetLE32(b, 38 + 4), 0u);  // "JUNK" header only
    EXPECT_EQ(GetLE32(b, 50), 546u);
    // The same rule in Wave64: the header ends at 112, and the 8 bytes up to 120 cannot hold a
    // 24-byte chunk header.
    EXPECT_EQ(KwInsertW64Header(f.get(), &w, 88, 120), KWERR_BADLENGTH);
}

// A WAV file of a "fmt " chunk as given and a data chunk of zero bytes.
std::string WavWithFormat(const std::string& path, const Bytes& fmt, size_t dataBytes) {
    // Assembled by hand because the readers must be tried on formats that KwInitializeWav refuses
    // to write.
    Bytes body;
    Append(body, "WAVE");
    Chunk(body, "fmt ", fmt);
    Chunk(body, "data", Bytes(dataBytes, 0));
    Bytes file;
    Append(file, "RIFF");
    AppendLE32(file, uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    WriteFileBytes(path, file);
    return path;
}

// 16-bit samples of 32,768 channels make a frame of 65,536 bytes, which the 16-bit block align
// field can only hold wrapped (to 0): such formats are neither written nor read.
TEST(WavSetup, FrameSizesBeyondSixteenBitsAreRefused) {
    const std::string dir = kwtest::MakeTempDir("wrap");
    const struct {
        WORD channels, bits;
        BOOL wrong;
    } cases[] = {
        {32768, 16, TRUE}, {65535, 16, TRUE}, {32768, 8, FALSE}, {65535, 8, FALSE}, {2, 16, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.bits));
        const WAVEFORMATEX w = Pcm(c.channels, c.bits);  // the block align as a 16-bit field holds it
        EXPECT_EQ(KwWfx_IsBlockAlignWrong(&w), c.wrong);
        const std::string made = dir + "/made.wav";
        // The file of the previous case has to go first, or the existence check below would find
        // it after a refusal. A refused format must not even create the file.
        std::remove(made.c_str());
        EXPECT_EQ(KwInitializeWav(made.c_str(), &w, CREATE_ALWAYS), c.wrong ? KWERR_MEDIATYPE : S_OK);
        EXPECT_EQ(GetFileAttributesA(made.c_str()) != INVALID_FILE_ATTRIBUTES, !c.wrong);
        EXPECT_EQ(KwInitializeWav64((dir + "/made.w64").c_str(), &w, CREATE_ALWAYS), c.wrong ? KWERR_MEDIATYPE : S_OK);

        Bytes fmt;
        AppendLE16(fmt, w.wFormatTag);
        AppendLE16(fmt, w.nChannels);
        AppendLE32(fmt, w.nSamplesPerSec);
        AppendLE32(fmt, w.nAvgBytesPerSec);
        AppendLE16(fmt, w.nBlockAlign);
        AppendLE16(fmt, w.wBitsPerSample);
        AppendLE16(fmt, 0);
        const std::string path = WavWithFormat(dir + "/read.wav", fmt, 64);
        EXPECT_EQ(KwFileIsWave(path.c_str(), FALSE), !c.wrong);
        // Arbitrary non-zero values, so that an output written on failure would show.
        ULONGLONG frames = 7, offset = 9;
        WAVEFORMATEX* got = KwGetFileWfx(path.c_str(), &frames, &offset);
        if (c.wrong) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(frames, 7u);  // the outs are left alone
            EXPECT_EQ(offset, 9u);
        } else {
            EXPECT_NE(got, nullptr);
            if (got) {
                // With the large 8-bit frames this is 0: 64 bytes do not fill one frame of 32768,
                // yet the format is still returned. The stereo case gives 64 / 4 = 16.
                EXPECT_EQ(frames, 64u / got->nBlockAlign);
            }
        }
        // The format is allocated with malloc and belongs to the caller. Freeing null after a
        // refusal does nothing.
        std::free(got);
    }
}

TEST(WavSetup, ShortFormatChunksAndOtherTags) {
    const std::string dir = kwtest::MakeTempDir("fmt");
    struct Case {
        const char* name;
        uint32_t fmtSize;
        uint16_t tag;
        BOOL any;
        BOOL expected;
    } cases[] = {{"short", 14, 1, TRUE, FALSE},  {"sixteen", 16, 1, FALSE, TRUE},
                 {"mp3", 30, 0x55, FALSE, FALSE}, {"mp3any", 30, 0x55, TRUE, TRUE}};
    for (const Case& c : cases) {
        Bytes fmt;
        AppendLE16(fmt, c.tag);
        AppendLE16(fmt, 2);
        AppendLE32(fmt, 44100);
        AppendLE32(fmt, 176400);
        AppendLE16(fmt, 4);
        AppendLE16(fmt, 16);
        // Cuts or extends the 16 bytes written above. At 14 the bits per sample are lost, and the
        // file is refused even when other format tags are allowed; at 30 the rest is zeros.
        fmt.resize(c.fmtSize, 0);
        const std::string path = WavWithFormat(dir + "/" + c.name, fmt, 40);
        EXPECT_EQ(KwFileIsWave(path.c_str(), c.any), c.expected) << c.name;
    }
    // The 16-byte chunk's format can be replaced without touching the next chunk.
    const std::string path = dir + "/sixteen";
    // The format chunk ends at 12 + 8 + 16 = 36. Writing a full 18-byte WAVEFORMATEX there would
    // overwrite the first two bytes of the data chunk's id, so the bytes from 36 on are compared.
    const Bytes before = ReadFileBytes(path);
    WAVEFORMATEX w = Pcm(1, 16);
    ASSERT_EQ(KwSetFileWfx(path.c_str(), &w), S_OK);
    const Bytes after = ReadFileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(std::equal(after.begin() + 36, after.end(), before.begin() + 36));
    ULONGLONG frames = 0;
    WAVEFORMATEX* got = KwGetFileWfx(path.c_str(), &frames, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->nChannels, 1);
    // 40 data bytes at 2 bytes per mono frame; before the change they were 10 stereo frames.
    EXPECT_EQ(frames, 20u);
    std::free(got);
}

// The same list of chunks in either layout: RIFF (8-byte headers, even sizes) or Wave64
// (24-byte headers counting themselves, sizes rounded up to 8).
struct Layout {
    const char* name;
    int64_t header;
    Bytes (*list)(const std::vector<uint32_t>& sizes);
    // The budget is both input and output: the bytes the walk may use, then what is left of them.
    // Null means no limit.
    HRESULT (*count)(HANDLE f, DWORD* count, int64_t* budget);
    HRESULT (*seek)(HANDLE f, DWORD index, int64_t* budget);
    int64_t (*stored)(uint32_t size);  // bytes a chunk of this payload takes
};

Bytes RiffList(const std::vector<uint32_t>& sizes) {
    Bytes b;
    for (uint32_t n : sizes) Chunk(b, "abcd", Bytes(n, 7));
    return b;
}

Bytes W64List(const std::vector<uint32_t>& sizes) {
    Bytes b;
    for (uint32_t n : sizes) {
        BYTE g[16];
        GuidToBytes(kTest, g);
        b.insert(b.end(), g, g + 16);
        // The size is stored without padding, while the bytes that follow are rounded up: a
        // payload of 3 stores 27 and takes 24 + 8 = 32 bytes.
        AppendLE64(b, 24 + n);
        b.resize(b.size() + ((n + 7) & ~7u), 7);
    }
    return b;
}

// The public forms take 32- and 64-bit budgets; a budget of -1 in a case means none.
HRESULT RiffCount(HANDLE f, DWORD* count, int64_t* budget) {
    // The budget goes through a local of the type the public function takes and is copied back, so
    // the tests can handle both layouts with 64-bit values. A null budget is passed on as null.
    LONG b = budget ? LONG(*budget) : 0;
    HRESULT hr = riff_GetNumListEntries(f, count, budget ? &b : nullptr);
    if (budget) *budget = b;
    return hr;
}
HRESULT RiffSeek(HANDLE f, DWORD index, int64_t* budget) {
    LONG b = budget ? LONG(*budget) : 0;
    HRESULT hr = riff_SeekListEntry(f, index, budget ? &b : nullptr);
    if (budget) *budget = b;
    return hr;
}
HRESULT W64Count(HANDLE f, DWORD* count, int64_t* budget) {
    LONGLONG b = budget ? *budget : 0;
    HRESULT hr = riff64_GetNumListEntries(f, count, budget ? &b : nullptr);
    if (budget) *budget = b;
    return hr;
}
HRESULT W64Seek(HANDLE f, DWORD index, int64_t* budget) {
    LONGLONG b = budget ? *budget : 0;
    HRESULT hr = riff64_SeekListEntry(f, index, budget ? &b : nullptr);
    if (budget) *budget = b;
    return hr;
}

const Layout kLayouts[] = {
    {"RIFF", 8, RiffList, RiffCount, RiffSeek, [](uint32_t n) { return int64_t(8 + n + (n & 1)); }},
    {"Wave64", 24, W64List, W64Count, W64Seek, [](uint32_t n) { return int64_t(24 + ((n + 7) & ~7u)); }},
};

// With these payloads the chunks start at 0, 12 and 20 and end at 38 in RIFF, and start at 0, 32
// and 56 and end at 96 in Wave64. The same table of answers must hold for both.
TEST(RiffFamily, ListWalksAnswerAlikeInBothLayouts) {
    const std::vector<uint32_t> sizes = {3, 0, 10};
    struct Case {
        const char* what;
        int budget;  // -1: none; 0..3: the bytes of that many chunks; 9: those of all, less one byte
        DWORD index;
        HRESULT counted;
        DWORD count;
        HRESULT sought;
        // Compared only when the seek succeeds. An index equal to the number of chunks is valid
        // and lands at the end of the list.
        int at;  // chunk the file pointer stands at after the seek
    } const cases[] = {
        {"no budget: up to the end of the file", -1, 2, KWERR_READFAILED, 3, S_OK, 2},
        {"a budget of the whole list", 3, 3, S_OK, 3, S_OK, 3},
        {"a budget of two chunks", 2, 3, S_OK, 2, KWERR_NOTFOUND, 2},
        {"index 0 stays", 3, 0, S_OK, 3, S_OK, 0},
        {"past the last chunk without a budget", -1, 4, KWERR_READFAILED, 3, KWERR_READFAILED, 3},
        {"a budget one byte short of the list", 9, 3, S_OK, 3, S_OK, 3},
    };
    const std::string dir = kwtest::MakeTempDir("rifffamily");
    for (const Layout& l : kLayouts) {
        const std::string path = dir + "/" + l.name;
        WriteFileBytes(path, l.list(sizes));
        File f(path);
        int64_t starts[4] = {0};
        for (size_t i = 0; i < sizes.size(); ++i) starts[i + 1] = starts[i] + l.stored(sizes[i]);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(l.name) + ": " + c.what);
            const int64_t budget = c.budget < 0 ? -1 : c.budget == 9 ? starts[3] - 1 : starts[c.budget];
            f.Seek(0);
            DWORD count = 99;
            int64_t b = budget;
            EXPECT_EQ(l.count(f.get(), &count, budget < 0 ? nullptr : &b), c.counted);
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(f.Pos(), 0) << "counting goes back";
            // The short budget is left out because the last chunk takes more than remains, so the
            // subtraction would give -1.
            if (budget >= 0 && c.counted == S_OK && c.budget != 9) {
                EXPECT_EQ(b, budget - starts[c.count]) << "the budget is what the counted chunks leave";
            }
            // Counting has changed the budget, so the seek starts from a fresh copy. The file
            // pointer is already back at the start of the list.
            b = budget;
            EXPECT_EQ(l.seek(f.get(), c.index, budget < 0 ? nullptr : &b), c.sought);
            if (c.sought == S_OK) {
                EXPECT_EQ(f.Pos(), starts[c.at]);
            }
        }
    }
}

TEST(RiffFamily, SizeFieldsAndBlocksAnswerAlikeInBothLayouts) {
    const std::string dir = kwtest::MakeTempDir("rifffields");
    struct Field {
        const char* name;
        Bytes form;
        int64_t at;
        int width;
        HRESULT (*set)(HANDLE, uint64_t);
        HRESULT (*add)(HANDLE, int64_t);
        HRESULT (*alloc)(HANDLE, RiffDataBlock*);
        // Wave64 adds its 24-byte outer header to the value given, so 100 becomes 124; RIFF stores
        // the value as it is.
        uint64_t setStored;  // what set(f, 100) stores
    } fields[] = {
        {"RIFF", Bytes(12, 0), 4, 4, [](HANDLE f, uint64_t v) { return riff_SetRIFFSize(f, DWORD(v)); },
         [](HANDLE f, int64_t a) { return riff_UpdateRIFFSize(f, LONG(a)); }, riff_ReadDataAlloc, 100},
        {"Wave64", Bytes(40, 0), 16, 8, [](HANDLE f, uint64_t v) { return riff64_SetRIFFSize(f, v); },
         [](HANDLE f, int64_t a) { return riff64_UpdateRIFFSize(f, a); }, riff64_ReadDataAlloc, 124},
    };
    for (Field& x : fields) {
        SCOPED_TRACE(x.name);
        Bytes body = x.form;
        body.insert(body.end(), {1, 2, 3, 4, 5, 0, 0, 0});  // a 5-byte payload and its padding
        const std::string path = dir + "/" + x.name;
        WriteFileBytes(path, body);
        File f(path);
        f.Seek(7);
        ASSERT_EQ(x.set(f.get(), 100), S_OK);
        EXPECT_EQ(f.Pos(), 7) << "the file pointer is kept";
        auto stored = [&] {
            // Reads the file again on each call, so the checks see what was really stored.
            const Bytes now = ReadFileBytes(path);
            return x.width == 4 ? uint64_t(GetLE32(now, size_t(x.at))) : GetLE64(now, size_t(x.at));
        };
        EXPECT_EQ(stored(), x.setStored);
        // One more than the stored value, so the sum is -1, all bits set in an unsigned field: 100
        // - 101 in RIFF, 124 - 125 in Wave64. Adding the same amount back must wrap again to the
        // old value.
        const int64_t down = -int64_t(x.setStored + 1);
        ASSERT_EQ(x.add(f.get(), down), S_OK);
        EXPECT_EQ(f.Pos(), 7);
        EXPECT_EQ(stored(), x.width == 4 ? 0xFFFFFFFFull : ~0ull) << "adding wraps at the field's width";
        ASSERT_EQ(x.add(f.get(), -down), S_OK);
        EXPECT_EQ(stored(), x.setStored);

        f.Seek(int64_t(x.form.size()));
        // Only 8 bytes follow the form header, so 9 cannot be read. The next call reads from the
        // start of the payload without a seek, so the failed one must also have left the file
        // pointer there.
        RiffDataBlock block{9, nullptr};
        EXPECT_EQ(x.alloc(f.get(), &block), KWERR_READFAILED) << "more than the file holds";
        EXPECT_EQ(block.data, nullptr);
        block.size = 5;
        ASSERT_EQ(x.alloc(f.get(), &block), S_OK);
        ASSERT_NE(block.data, nullptr);
        EXPECT_EQ(static_cast<BYTE*>(block.data)[4], 5);
        // The 5 bytes are followed by 1 byte of padding in RIFF and 3 in Wave64.
        EXPECT_EQ(f.Pos(), int64_t(x.form.size()) + (x.width == 4 ? 6 : 8)) << "the padding is skipped";
        // The block is locked global memory owned by the caller. Only the pointer is returned, so
        // the handle is looked up from it, unlocked and then freed; GlobalFree returns null on
        // success.
        HGLOBAL h = GlobalHandle(block.data);
        GlobalUnlock(h);
        EXPECT_EQ(GlobalFree(h), nullptr);
    }
}

}  // namespace
