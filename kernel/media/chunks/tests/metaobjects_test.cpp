// Tests of the metadata object streams: every kind written into WAV (markers with kw01,
// playlist with kw02, track list, scot, sampler, display, summary), AIFF instrument and marker
// chunks, further chunks replaced on a second write, the Wave64 payloads, and hostile streams
// refused with the file left as it was. Files are also read back by sox where installed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "kernel/media/chunks/iff.h"
#include "kernel/media/chunks/tests/metasource.h"
#include "kernel/media/chunks/wavsetup.h"
#include "testing/testenv.h"
#include "testing/tools.h"

using namespace chunktest;
using kwtest::HaveTool;
using kwtest::Quote;
using kwtest::ToolOutput;

namespace {

// A 16-bit stereo AIFF of 100 frames, made by hand (big-endian COMM and SSND).
std::string MakeAiff(const std::string& path) {
    Bytes comm, ssnd, b;
    // COMM is 18 bytes: channels (2), frames (4), bits per sample (2) and the rate as an 80-bit
    // float in five big-endian words.
    AppendBE16(comm, 2);
    AppendBE32(comm, 100);
    AppendBE16(comm, 16);
    WORD ext[5];
    aiff_CreateRate(44100, ext);
    for (WORD w : ext) AppendBE16(comm, w);
    // The sound data chunk begins with an offset and a block size, both 0 here, before the
    // samples.
    AppendBE32(ssnd, 0);
    AppendBE32(ssnd, 0);
    // 100 frames of 2 channels with 2 bytes each.
    ssnd.insert(ssnd.end(), 400, 0);
    Append(b, "FORM");
    // The form size counts the type and both chunks with headers: 4 + 8 + 18 + 8 + 408 = 446. Both
    // data lengths are even, so no pad bytes are needed.
    AppendBE32(b, uint32_t(4 + 8 + comm.size() + 8 + ssnd.size()));
    Append(b, "AIFF");
    Append(b, "COMM");
    AppendBE32(b, uint32_t(comm.size()));
    b.insert(b.end(), comm.begin(), comm.end());
    Append(b, "SSND");
    AppendBE32(b, uint32_t(ssnd.size()));
    b.insert(b.end(), ssnd.begin(), ssnd.end());
    WriteFileBytes(path, b);
    return path;
}

// The offset is that of the chunk's data, 8 bytes behind its id.
struct ChunkAt {
    size_t data;
    uint32_t size;
};

// Top-level chunks of a RIFF form by id (the first of each; "LIST" by its type).
std::map<std::string, ChunkAt> RiffChunks(const Bytes& b) {
    std::map<std::string, ChunkAt> out;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string id(b.begin() + long(at), b.begin() + long(at + 4));
        const uint32_t len = GetLE32(b, at + 4);
        // All lists share one id, so the type serves as the key. The stored offset still points at
        // the type, and the first sub-chunk begins 4 bytes later.
        if (id == "LIST") id = std::string(b.begin() + long(at + 8), b.begin() + long(at + 12));
        // emplace does not overwrite, so the first chunk with an id is kept and later duplicates
        // are ignored.
        out.emplace(id, ChunkAt{at + 8, len});
        at += 8 + len + (len & 1);
    }
    return out;
}

// Start and length are 64-bit sample counts here, not times. A length of -1 makes a plain marker,
// stored as all ones; the fixed part is 28 bytes.
Bytes MarkerRecord(uint32_t id, int64_t start, int64_t length, const std::string& name) {
    Bytes r;
    AppendLE32(r, 0);
    AppendLE32(r, id);
    AppendLE64(r, uint64_t(start));
    AppendLE64(r, uint64_t(length));
    AppendLE32(r, name.empty() ? 0 : uint32_t(2 * (name.size() + 1)));
    if (!name.empty()) Utf16(r, name);
    return r;
}

// A record of 24 bytes with a 64-bit length, so a test can ask for a segment that a 32-bit plst
// entry cannot hold.
Bytes PlaylistRecord(uint32_t cue, int64_t length, uint32_t loops) {
    Bytes r;
    AppendLE32(r, 0);
    AppendLE32(r, cue);
    AppendLE32(r, 0);
    AppendLE64(r, uint64_t(length));
    AppendLE32(r, loops);
    return r;
}

struct Loop {
    uint32_t id, type;
    int64_t start, length;
};

// 36 bytes of fixed fields, then 32 bytes per loop, then the free data. The loop count lies at
// offset 28 and the data size at offset 32, which the hostile case below overwrites.
Bytes SamplerRecord(uint32_t unityNote, const std::vector<Loop>& loops, const std::string& data) {
    Bytes r;
    AppendLE32(r, 0);          // manufacturer
    AppendLE32(r, 0);          // product
    AppendLE32(r, 22676);      // sample period
    AppendLE32(r, unityNote);  // MIDI unity note
    AppendLE32(r, 0);
    AppendLE32(r, 0);
    AppendLE32(r, 0);
    AppendLE32(r, uint32_t(loops.size()));
    AppendLE32(r, uint32_t(data.size()));
    for (const Loop& l : loops) {
        AppendLE32(r, l.id);
        AppendLE32(r, l.type);
        AppendLE64(r, uint64_t(l.start));
        // The record carries a length, while the RIFF chunk stores an end position, so the writer
        // has to convert.
        AppendLE64(r, uint64_t(l.length));
        AppendLE32(r, 0);
        AppendLE32(r, 0);
    }
    Append(r, data);
    return r;
}

// One item: the count, the format, the size with the terminating zero and the text. "Hello" has
// size 6.
Bytes DisplayRecord(const std::string& text) {
    Bytes r;
    AppendLE32(r, 1);
    AppendLE32(r, KW_CF_TEXT);
    AppendLE32(r, uint32_t(text.size() + 1));
    Append(r, text);
    r.push_back(0);
    return r;
}

// The data length is stored unpadded, and no pad byte follows odd data in the record.
Bytes FurtherRecord(const std::string& id, const Bytes& data) {
    Bytes r;
    Append(r, id);
    AppendLE32(r, uint32_t(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

class MetaObjects : public ::testing::Test {
protected:
    std::string dir = kwtest::MakeTempDir("metaobj");
    ObjectSource source;
};

TEST_F(MetaObjects, EveryKindIntoWavWithOverflowChunks) {
    const std::string path = MakeWav(dir + "/all.wav");
    Bytes summaryRecord;
    AppendLE32(summaryRecord, 12);
    Append(summaryRecord, "INAM");
    // "Loop" with its terminator is 5 UTF-16 characters, 10 bytes.
    AppendLE32(summaryRecord, 10);
    Utf16(summaryRecord, "Loop");
    // Markers, playlist and sampler each mix values that fit into 32 bits with one of 2^32 or
    // more, so both the classic chunks and the 64-bit handling are exercised.
    source.objects = {
        ObjectStream(KWGUID_META_MARKERS, {MarkerRecord(1, 100, -1, ""), MarkerRecord(2, int64_t(1) << 32, -1, "Far"),
                                           MarkerRecord(3, 500, 250, "Verse")}),
        ObjectStream(KWGUID_META_PLAYLIST, {PlaylistRecord(1, 1000, 2), PlaylistRecord(3, int64_t(1) << 33, 1)}),
        ObjectStream(KWGUID_META_TRACKLIST, {Bytes(24, 7)}),
        ObjectStream(KWGUID_META_SCOT, {Bytes(425, 'S')}),
        ObjectStream(KWGUID_META_SAMPLER, {SamplerRecord(60, {{7, 0, 100, 99}, {8, 0, int64_t(1) << 32, 5}}, "abc")}),
        ObjectStream(KWGUID_META_DISPLAY, {DisplayRecord("Hello")}),
        ObjectStream(KWGUID_META_SUMMARY, {summaryRecord}),
    };
    ASSERT_EQ(KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), FALSE, 44100, &source, 0x1F5, 0), S_OK);
    const Bytes b = ReadFileBytes(path);
    EXPECT_EQ(GetLE32(b, 4), b.size() - 8);
    auto c = RiffChunks(b);

    // The far marker gets no cue point; kw01 holds all three with 64-bit positions.
    ASSERT_TRUE(c.count("cue "));
    // The count and two points: 4 + 2 * 24 = 52.
    EXPECT_EQ(c["cue "].size, 4u + 2 * 24u);
    EXPECT_EQ(GetLE32(b, c["cue "].data), 2u);
    // The second cue point has id 3, so ids come from the records and are not renumbered when a
    // marker is left out.
    EXPECT_EQ(GetLE32(b, c["cue "].data + 4 + 24), 3u);
    ASSERT_TRUE(c.count("kw01"));
    EXPECT_EQ(GetLE32(b, c["kw01"].data), 3u);
    // Behind the count (4) and the first record (32), the position lies 8 bytes into the second
    // record.
    EXPECT_EQ(GetLE64(b, c["kw01"].data + 4 + 32 + 8), uint64_t(1) << 32);
    ASSERT_TRUE(c.count("adtl"));
    const size_t ltxt = c["adtl"].data + 4;
    EXPECT_EQ(std::string(b.begin() + long(ltxt), b.begin() + long(ltxt + 4)), "ltxt");
    // Only marker 3 has a length, so the first sub-chunk of the list belongs to it.
    EXPECT_EQ(GetLE32(b, ltxt + 8), 3u);
    EXPECT_EQ(GetLE32(b, ltxt + 12), 250u);

    // Playlist: the entry that fits, and kw02 with both records.
    ASSERT_TRUE(c.count("plst"));
    // 4 bytes of count and one entry of 12 bytes.
    EXPECT_EQ(c["plst"].size, 16u);
    EXPECT_EQ(GetLE32(b, c["plst"].data), 1u);
    EXPECT_EQ(GetLE32(b, c["plst"].data + 8), 1000u);
    EXPECT_EQ(GetLE32(b, c["plst"].data + 12), 2u);
    // The count and two records of 24 bytes each, including the one already present in plst.
    EXPECT_EQ(c["kw02"].size, 4u + 48u);
    // The 24-byte record behind a 4-byte count.
    EXPECT_EQ(c["tlst"].size, 28u);
    EXPECT_EQ(c["scot"].size, 424u);

    // Sampler: only the loop that fits, counted as one, end = start + length.
    ASSERT_TRUE(c.count("smpl"));
    // 36 fixed bytes, 24 for the remaining loop and 3 for "abc"; the chunk size does not count the
    // pad byte.
    EXPECT_EQ(c["smpl"].size, 36u + 24u + 3u);
    EXPECT_EQ(GetLE32(b, c["smpl"].data + 28), 1u);
    EXPECT_EQ(GetLE32(b, c["smpl"].data + 36 + 8), 100u);
    EXPECT_EQ(GetLE32(b, c["smpl"].data + 36 + 12), 199u);
    // The free data follows the loops actually written, at 36 + 24 = 60, not at the place two
    // loops would give.
    EXPECT_EQ(std::string(b.begin() + long(c["smpl"].data + 60), b.begin() + long(c["smpl"].data + 63)), "abc");

    {
        File f(path);
        DWORD form = 0;
        FOURCC type = 0;
        ASSERT_EQ(riff_ReadFileID(f.get(), &form, &type), S_OK);
        DisplayList* list = displist_Create();
        // The form size includes the 4-byte type that has already been read, so the chunks have 4
        // bytes less.
        LONG budget = LONG(form - 4);
        ASSERT_EQ(displist_Load(f.get(), list, &budget), S_OK);
        const DisplayListItem* text = displist_GetItem(list, KW_CF_TEXT);
        ASSERT_NE(text->data, nullptr);
        EXPECT_STREQ(static_cast<const char*>(text->data), "Hello");
        displist_Destroy(list);
        DWORD size = 0;
        // Searches from the start of the file, because loading the display items has moved the
        // position.
        ASSERT_EQ(riff_FindListChunkFromStart(f.get(), KwFourCC("INFO"), &size), S_OK);
        _summarylisttag s{0, nullptr};
        LONG left = LONG(size);
        ASSERT_EQ(KwSummary_Load(f.get(), &s, &left), S_OK);
        EXPECT_STREQ(KwSummary_GetItemText(&s, KwFourCC("INAM")), "Loop");
        KwSummary_Free(&s);
    }
    if (HaveTool("soxi")) {
        EXPECT_EQ(ToolOutput("soxi -s " + Quote(path)), "441");
    }
    ULONGLONG frames = 0;
    WAVEFORMATEX* w = KwGetFileWfx(path.c_str(), &frames, nullptr);
    ASSERT_NE(w, nullptr);
    // None of the added chunks may change the frame count of the audio.
    EXPECT_EQ(frames, 441u);
    free(w);
}

TEST_F(MetaObjects, AiffInstrumentAndMarkersFromSampler) {
    const std::string path = MakeAiff(dir + "/s.aif");
    const Bytes before = ReadFileBytes(path);
    // The unity note 0x13C does not fit into one byte, which shows that just its low byte reaches
    // the instrument chunk.
    source.objects = {ObjectStream(KWGUID_META_SAMPLER, {SamplerRecord(0x13C, {{1, 0, 10, 49}}, "")})};
    ASSERT_EQ(KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), TRUE, 44100, &source, KWFIO_META_AIFFINST, 0), S_OK);
    const Bytes b = ReadFileBytes(path);
    // INST takes 8 + 20 bytes. MARK takes 8 + 34: a count of 2 bytes and two markers of 16 (id 2,
    // position 4, name of 8 characters with length byte and pad 10).
    ASSERT_EQ(b.size(), before.size() + 28 + 8 + 34);
    const uint32_t form = GetBE32(&b[4]);
    EXPECT_EQ(form, b.size() - 8);
    const size_t inst = before.size();
    EXPECT_EQ(std::string(b.begin() + long(inst), b.begin() + long(inst + 4)), "INST");
    EXPECT_EQ(b[inst + 8], 0x3C);  // base note: low byte of the unity note
    EXPECT_EQ(b[inst + 11], 127);
    // The instrument fields are big-endian 16-bit values, so the odd offsets checked here hold
    // their low bytes.
    EXPECT_EQ(b[inst + 17], 1);  // sustain play mode = loop type + 1
    EXPECT_EQ(b[inst + 19], 1);  // begin marker
    EXPECT_EQ(b[inst + 21], 2);  // end marker
    EXPECT_EQ(b[inst + 23], 0);  // no release loop
    {
        File f(path);
        IffMarker m{};
        ASSERT_EQ(iff_FindMarker(f.get(), &m, 1), S_OK);
        EXPECT_EQ(m.position, 10u);
        ASSERT_EQ(iff_FindMarker(f.get(), &m, 2), S_OK);
        // The end marker stands one past the last frame of the loop: 10 + 49 + 1 = 60.
        EXPECT_EQ(m.position, 60u);
        EXPECT_EQ(m.nameLength, 8);
    }
    if (HaveTool("soxi")) {
        EXPECT_EQ(ToolOutput("soxi -s " + Quote(path)), "100");
    }
    EXPECT_EQ(KwFMMeta_DeleteMetaChunksEx(path.c_str(), KWFIO_META_AIFFINST, FALSE), S_OK);
    // The marker chunk was written along with the instrument, and deleting this one kind has to
    // take both away again.
    EXPECT_TRUE(ReadFileBytes(path) == before);
}

TEST_F(MetaObjects, FurtherChunksAreCopiedAndReplacedByTheNextWrite) {
    const std::string path = MakeWav(dir + "/f.wav");
    Bytes big(20000);
    // A changing pattern lets the comparison notice blocks of the copy that are shifted or
    // swapped.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    source.objects = {
        ObjectStream(KWGUID_META_FURTHER, {FurtherRecord("abcd", {'x', 'y', 'z'}), FurtherRecord("efgh", big)})};
    // The second round writes the same objects again. Chunks added instead of replaced would make
    // the file longer than the size expected below.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), FALSE, 44100, &source, KWFIO_META_FURTHER, 0), S_OK);
        const Bytes b = ReadFileBytes(path);
        EXPECT_EQ(GetLE32(b, 4), b.size() - 8);
        // 46 bytes around the audio, 441 frames of 4 bytes, "abcd" with 8 + 3 + 1 pad byte, and
        // "efgh" with 8 + 20000.
        EXPECT_EQ(b.size(), 46u + 441 * 4 + 12 + 8 + 20000) << "round " << round;
        auto c = RiffChunks(b);
        ASSERT_TRUE(c.count("abcd") && c.count("efgh"));
        EXPECT_EQ(c["abcd"].size, 3u);
        EXPECT_TRUE(std::equal(big.begin(), big.end(), b.begin() + long(c["efgh"].data)));
    }
}

TEST_F(MetaObjects, Wave64Payloads) {
    const std::string path = dir + "/o.w64";
    WAVEFORMATEX w = Pcm16();
    ASSERT_EQ(KwInitializeWav64(path.c_str(), &w, CREATE_ALWAYS), S_OK);
    source.objects = {
        ObjectStream(KWGUID_META_MARKERS, {MarkerRecord(5, int64_t(1) << 33, -1, "")}),
        ObjectStream(KWGUID_META_PLAYLIST, {PlaylistRecord(1, 1000, 2)}),
        ObjectStream(KWGUID_META_SAMPLER, {SamplerRecord(60, {{7, 0, 100, 99}}, "ab")}),
        ObjectStream(KWGUID_META_DISPLAY, {DisplayRecord("123456789")}),
        ObjectStream(KWGUID_META_FURTHER, {FurtherRecord("abcd", {'x'})}),
    };
    ASSERT_EQ(KwFMMeta64_openAndWriteMetaStream(path.c_str(), FALSE, 44100, &source, 0x5B5, 0), S_OK);
    const Bytes b = ReadFileBytes(path);
    EXPECT_EQ(GetLE64(b, 16), b.size());
    // markers 4 + 32 -> 40; playlist 4 + 24 -> 32; sampler 36 + 32 + 2 -> 72; display 4 + 10 -> 16.
    size_t at = 112;
    // Each size is the padded payload plus 24 bytes of header, and is also the step to the next
    // chunk.
    for (uint64_t expect : {40u + 24u, 32u + 24u, 72u + 24u, 16u + 24u}) {
        // Equivalent to at + 24 <= size, so the size field is known to lie inside the file before
        // it is read.
        ASSERT_LT(at + 24, b.size() + 1);
        EXPECT_EQ(GetLE64(b, at + 16), expect);
        at += size_t(expect);
    }
    EXPECT_EQ(at, b.size());  // further chunks are not written into Wave64 files
    EXPECT_EQ(GetLE32(b, 112 + 24 + 4), 5u);
    // 12 bytes into the payload: the count (4), the id (4) and 4 more bytes come before the 64-bit
    // position.
    EXPECT_EQ(GetLE64(b, 112 + 24 + 12), uint64_t(1) << 33);
    {
        File f(path);
        ASSERT_EQ(riff64_SeekDataStart(f.get()), S_OK);
        DisplayList* list = displist_Create();
        LONGLONG budget = LONGLONG(b.size()) - 40;
        // 40 is the first chunk of the form, after two 16-byte GUIDs and the 8-byte size. The seek
        // also undoes the move made by finding the audio data.
        f.Seek(40);
        ASSERT_EQ(displist64_Load(f.get(), list, &budget), S_OK);
        const DisplayListItem* text = displist_GetItem(list, KW_CF_TEXT);
        ASSERT_NE(text->data, nullptr);
        // The text with its zero is 10 bytes and the format 4, padded from 14 to 16; taking off
        // the format leaves 12.
        EXPECT_EQ(text->size, 12u);  // the padding comes back with the item
        EXPECT_STREQ(static_cast<const char*>(text->data), "123456789");
        displist_Destroy(list);
    }
    if (HaveTool("soxi")) {
        EXPECT_EQ(ToolOutput("soxi -c " + Quote(path)), "2");
    }
}

TEST_F(MetaObjects, HostileObjectStreamsLeaveTheFileAsItWas) {
    const std::string path = MakeWav(dir + "/h.wav");
    const Bytes before = ReadFileBytes(path);
    Bytes badItem = ObjectStream(KWGUID_META_TRACKLIST, {Bytes(24, 0)});
    badItem[28] = 27;
    Bytes hugeCount = ObjectStream(KWGUID_META_PLAYLIST, {PlaylistRecord(1, 1, 1)});
    hugeCount[8] = 0xFF, hugeCount[9] = 0xFF, hugeCount[10] = 0xFF;
    Bytes hugeSampler = SamplerRecord(60, {}, "");
    // Offset 32 is the data size, so the record claims 0xFFFFFF bytes of data though none follow.
    hugeSampler[32] = 0xFF, hugeSampler[33] = 0xFF, hugeSampler[34] = 0xFF;
    // The further chunk's data ends early.
    Bytes cutFurther = ObjectStream(KWGUID_META_FURTHER, {FurtherRecord("abcd", Bytes(10, 1))});
    // The record still announces 10 bytes of data.
    cutFurther.erase(cutFurther.end() - 4, cutFurther.end());
    Bytes displayCount = DisplayRecord("x");
    displayCount[0] = 3;  // more items than a display list holds
    // Pairs each stream with its own error code, as a bad display count is reported differently
    // from the other cases.
    const struct {
        Bytes stream;
        HRESULT expect;
    } cases[] = {
        {badItem, KWERR_READFAILED},
        {hugeCount, KWERR_READFAILED},
        {ObjectStream(KWGUID_META_SAMPLER, {hugeSampler}), KWERR_READFAILED},
        {cutFurther, KWERR_READFAILED},
        {ObjectStream(KWGUID_META_DISPLAY, {displayCount}), KWERR_BADLENGTH},
        {ObjectStream(KWGUID_META_MARKERS, {MarkerRecord(1, 0, -1, std::string(1100, 'n'))}), KWERR_READFAILED},
    };
    int i = 0;
    for (const auto& c : cases) {
        source.objects = {c.stream};
        EXPECT_EQ(KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), FALSE, 44100, &source, 0x5F5, 0), c.expect)
            << "case " << i;
        // Compared after each case, so a change is attributed to the stream that caused it and not
        // carried on to the next.
        EXPECT_TRUE(ReadFileBytes(path) == before) << "case " << i;
        ++i;
    }
}

}  // namespace
