// Loop and stretch marker chunks: round trips through our writer, hostile sizes and counts,
// files of other tools (made by sox when it is installed, read back by sox after we wrote),
// updating in place or by append with every write failing in turn (memory image and a real
// file under a file-size limit), the 4 GiB refusal, and the 100 BPM loop rendered from a
// sox-made file with our chunks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/render/loopchunks.h"
#include "app/render/loopstretch.h"
#include "app/render/tests/loopfixture.h"
#include "testing/testenv.h"

namespace {

// Appends v low byte first by shifting, so the bytes come out little-endian on any host.
// 0x40000000 becomes 00 00 00 40.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters without the terminator, so shorter ids need their trailing space,
// as in "fmt ".
void PutId(std::vector<uint8_t>& b, const char* id) { b.insert(b.end(), id, id + 4); }
// Reads four bytes low byte first with no bounds check, so at + 3 must lie inside b. The top byte
// is widened to unsigned before its shift because a value of 0x80 or more would not fit a signed
// int.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A RIFF WAVE image: 16-bit stereo 48 kHz, `frames` of silence, then extra chunks.
std::vector<uint8_t> Wave(uint32_t frames, const std::vector<uint8_t>& extra = {}, uint16_t blockAlign = 4) {
    std::vector<uint8_t> b;
    PutId(b, "RIFF");
    // Placeholder for the RIFF size, filled in once the extra chunks are in and the full length is
    // known.
    Put32(b, 0);
    PutId(b, "WAVE");
    PutId(b, "fmt ");
    Put32(b, 16);
    // PCM, two channels, 0xBB80 = 48000 frames per second, 0x2EE00 = 192000 bytes per second, then
    // the block align and 16 bits. Just the low byte of blockAlign is stored, which is enough for
    // the 4 and 0 used here.
    const uint8_t fmt[16] = {1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0xEE, 2, 0, static_cast<uint8_t>(blockAlign), 0, 16, 0};
    b.insert(b.end(), fmt, fmt + 16);
    PutId(b, "data");
    Put32(b, frames * 4);
    // resize fills with zeros, which is the silence. The samples start at 12 + 24 + 8 = 44, and
    // four bytes per frame keep the data chunk even, so it needs no pad byte. The length stays at
    // frames * 4 even when the header declares another block align.
    b.resize(b.size() + frames * 4);
    b.insert(b.end(), extra.begin(), extra.end());
    // The RIFF size leaves out its own id and size field, hence the 8. The memcpy stores host byte
    // order, so this relies on a little-endian host.
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

// The size field holds the length without padding, while an odd body is followed by one zero byte
// to keep the next chunk on an even offset. A 5-byte body gives size 5 and 14 bytes in all.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b;
    PutId(b, id);
    Put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
    return b;
}

// Lets our own writer produce the chunk and strips the 8 bytes of id and size. The 24-byte body
// that remains can be wrapped again by Chunk or altered first.
std::vector<uint8_t> LoopBody(uint32_t flags, uint32_t beats, float tempo) {
    tKWLOOPCHUNK h{};
    LoopInfo_InitChunkDefaults(&h);
    h.flags = flags;
    h.beats = beats;
    h.tempo = tempo;
    LoopChunkMemFile m({});
    uint32_t n = 0;
    LoopInfo_WriteChunk(&m, &h, &n);
    return std::vector<uint8_t>(m.Bytes().begin() + 8, m.Bytes().end());
}

// Builds a marker chunk body whose header size, record count and real number of records are set
// independently, so a case can make them contradict each other.
std::vector<uint8_t> StrcBody(uint32_t headerSize, uint32_t count, uint32_t records) {
    std::vector<uint8_t> b;
    Put32(b, headerSize);
    Put32(b, count);
    for (uint32_t v : {65u, 5u, 1u, 10u, 4u}) Put32(b, v);
    // The seven values above take 28 bytes. A headerSize of 36 adds 8 filler bytes that a reader
    // has to skip, and one of 20 cuts off the last two values.
    b.resize(headerSize, 0xAB);
    // Each record is eight 32-bit words, 32 bytes. The third word differs per record: 0, 1000,
    // 2000.
    for (uint32_t i = 0; i < records; ++i) {
        Put32(b, 2);
        Put32(b, 0);
        Put32(b, 1000 * i);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 0x40000000);  // strength 2.0
        Put32(b, 0);
    }
    return b;
}

TEST(LoopChunks, RoundTripThroughOurWriter) {
    tKWSTRETCHMARKERS set{7, 8, 2, 55, 3, nullptr, nullptr};
    // The positions are -5, 995 and 1995 with strengths 1.5, 2.5 and 3.5. The negative one shows
    // that the sign survives, and the strengths are exact in float, so they can be compared with
    // EXPECT_EQ.
    for (int i = 0; i < 3; ++i) Stretch_AddBeatPoint(&set, -5 + 1000 * i, 1.5f + i);
    KwList_CreateExZ(&set.markers, sizeof(StretchMarker), 0, 16, KWLIST_ARRAY, 0, 0, 0);
    // The first position needs more than 32 bits and its second position is negative, so a field
    // narrowed or read as unsigned would show up in the comparison below.
    const StretchMarker ms[] = {{0x100000000LL + 9, 2, -3, 1}, {4000, 2, 4001, 5}};
    KwList_InsertList(set.markers, -1, ms, 2);
    tKWLOOPCHUNK head{};
    LoopInfo_InitChunkDefaults(&head);
    head.flags = KWLOOP_ROOTNOTE | 0x100;
    head.rootNote = 57;
    head.beats = 8;
    head.tempo = 97.5f;
    LoopChunkMemFile chunks({});
    uint32_t written = 0;
    ASSERT_EQ(S_OK, LoopInfo_WriteChunks(&chunks, &head, &set, &written));
    // 32 bytes of loop chunk, then 8 of id and size, 28 of marker header and 5 records of 32 bytes
    // for three beat points and two markers: 228 in all.
    EXPECT_EQ(32u + 8 + 28 + 160, written);
    EXPECT_EQ(written, chunks.Bytes().size());

    // The chunks go behind 192000 frames of audio, so the reader has to step over the format and
    // data chunks to reach them.
    LoopChunkMemFile file(Wave(96000 * 2, chunks.Bytes()));
    tKWLOOPCHUNK back{};
    tKWSTRETCHMARKERS got{};
    int foundLoop = 0, foundMarkers = 0;
    ASSERT_EQ(S_OK, LoopInfo_ReadChunks(&file, &back, &foundLoop, &got, &foundMarkers));
    EXPECT_TRUE(foundLoop && foundMarkers);
    EXPECT_EQ(head.flags, back.flags);
    EXPECT_EQ(57, back.rootNote);
    EXPECT_EQ(8u, back.beats);
    EXPECT_EQ(97.5f, back.tempo);
    EXPECT_EQ((std::vector<uint32_t>{7, 8, 2, 55, 3}),
              (std::vector<uint32_t>{got.paramA, got.paramB, got.stretchMode, got.sensitivity, got.gridResolution}));
    // The counts are asserted, not just expected, because the loops below index into the lists.
    ASSERT_EQ(3, got.beatPoints->nItems);
    ASSERT_EQ(2, got.markers->nItems);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(-5 + 1000 * i, LoopList_At<BeatPoint>(got.beatPoints, i)->position);
        EXPECT_EQ(1.5f + i, LoopList_At<BeatPoint>(got.beatPoints, i)->strength);
    }
    for (int i = 0; i < 2; ++i) {
        const auto* m = LoopList_At<StretchMarker>(got.markers, i);
        EXPECT_EQ(ms[i].position, m->position);
        EXPECT_EQ(ms[i].position2, m->position2);
        EXPECT_EQ(ms[i].kind, m->kind);
    }
    // Both sets hold lists of their own, the one filled by hand and the one filled by the reader,
    // so each is freed.
    Stretch_FreeMarkerLists(&set);
    Stretch_FreeMarkerLists(&got);
}

// Takes the image by value, so the caller's bytes stay as they are and calls can be nested in the
// case table. It overwrites four bytes in place, little-endian, and at + 3 must be inside the
// image.
std::vector<uint8_t> Patched(std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// Offset of the first chunk `id` of a WAVE image, 0 when none.
size_t FindIn(const std::vector<uint8_t>& b, const char* id) {
    // Starts behind the 12 bytes of RIFF id, size and form type, and steps over each body with its
    // pad byte. Images too short for a chunk header, the empty one included, skip the loop. As no
    // chunk can start before 12, the 0 returned below is unambiguous.
    for (size_t p = 12; p + 8 <= b.size(); p += 8 + Get32(b, p + 4) + (Get32(b, p + 4) & 1))
        if (std::memcmp(b.data() + p, id, 4) == 0) return p;
    return 0;
}

TEST(LoopChunks, ReadingChecksEverySize) {
    // The patched offsets address size fields: 16 is that of the format chunk, 40 that of the data
    // chunk, and 12 + 24 + 8 + 384000 + 4 that of the loop chunk, 4 bytes past its id behind 96000
    // frames of audio. A readChunk of 1 is a success code, returned here when the WAVE has no loop
    // chunk.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        HRESULT readChunk;  // LoopInfo_ReadChunk
        uint32_t flagsLow, beats;
        float tempo;
        HRESULT markers;  // LoopInfo_ReadStretchChunk on the strc chunk, when there is one
        int beatPoints;
    } cases[] = {
        {"4 frames, no chunk", Wave(4), 1, KWLOOP_ONESHOT, 0, 0, S_OK, 0},
        {"4 frames with chunk", Wave(4, Chunk("trel", LoopBody(0, 0, 120))), S_OK, KWLOOP_ONESHOT, 4, 120, S_OK, 0},
        {"no loop chunk: estimated", Wave(96000), 1, 0, 4, 0, S_OK, 0},
        {"tempo 400 read as 120", Wave(96000, Chunk("trel", LoopBody(KWLOOP_KIND2, 4, 400))), S_OK, 0, 4, 120, S_OK, 0},
        {"short loop chunk", Wave(96000, Chunk("trel", {2, 0, 0, 0})), S_OK, KWLOOP_ROOTNOTE, 4, 120, S_OK, 0},
        {"chunk size past the file", Patched(Wave(96000, Chunk("trel", LoopBody(0, 4, 90))), 12 + 24 + 8 + 384000 + 4,
                                             0xFFFFFFF0u), S_OK, 0, 4, 90, S_OK, 0},
        {"data size past the file", Patched(Wave(96000), 40, 0xFFFFFFF0u), 1, 0, 4, 0, S_OK, 0},
        {"fmt size of 1 GiB", Patched(Wave(96000), 16, 0x40000000u), KWE_READ, 0, 0, 0, S_OK, 0},
        {"not WAVE", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, KWE_NOTWAVE, 0, 0, 0, S_OK, 0},
        {"empty file", {}, KWE_NOTWAVE, 0, 0, 0, S_OK, 0},
        {"zero block align", Wave(100, {}, 0), KWE_BADFORMAT, 0, 0, 0, S_OK, 0},
        {"marker header of 36", Wave(96000, Chunk("strc", StrcBody(36, 2, 2))), 1, 0, 4, 0, S_OK, 2},
        {"marker chunk shorter than the header", Wave(96000, Chunk("strc", StrcBody(20, 0, 0))), 1, 0, 4, 0, KWE_READ, 0},
        {"header size below the fixed part", Wave(96000, Chunk("strc", Patched(StrcBody(28, 0, 0), 0, 20))), 1, 0, 4, 0,
         KWE_READ, 0},
        {"header size past the chunk", Wave(96000, Chunk("strc", Patched(StrcBody(28, 0, 0), 0, 92))), 1, 0, 4, 0,
         KWE_READ, 0},
        {"count larger than the chunk", Wave(96000, Chunk("strc", StrcBody(28, 1000000, 1))), 1, 0, 4, 0, KWE_READ, 0},
    };
    for (const auto& c : cases) {
        LoopChunkMemFile f(c.bytes);
        tKWLOOPCHUNK h{};
        uint32_t tempo = 0;
        EXPECT_EQ(c.readChunk, LoopInfo_ReadChunk(&f, &h, &tempo, 0)) << c.what;
        // The code 1 passes this test as well, so the estimated flags and beats are checked too.
        // The tempo is compared for S_OK alone, which makes the 0 in the other rows a mere filler.
        if (SUCCEEDED(c.readChunk)) {
            // Compares the two lowest flag bits, so other bits the reader may set do not matter
            // here.
            EXPECT_EQ(c.flagsLow, h.flags & 3) << c.what;
            EXPECT_EQ(c.beats, h.beats) << c.what;
            if (c.readChunk == S_OK) {
                EXPECT_EQ(c.tempo, h.tempo) << c.what;
            }
        }
        // Runs the marker reader directly on images with a marker chunk, because
        // LoopInfo_ReadChunk above reports nothing about it.
        if (const size_t at = FindIn(c.bytes, "strc")) {
            tKWSTRETCHMARKERS set{};
            uint32_t consumed = 0;
            // The marker reader expects the position behind the id and size, and gets the body
            // size as an argument.
            f.Seek(at + 8);
            EXPECT_EQ(c.markers, LoopInfo_ReadStretchChunk(&f, Get32(c.bytes, at + 4), &set, &consumed)) << c.what;
            // After a refused header there may be no list at all, which counts as zero beat
            // points.
            EXPECT_EQ(c.beatPoints, set.beatPoints ? set.beatPoints->nItems : 0) << c.what;
            if (c.markers == S_OK) {
                // A good chunk must be used up to its end. With a 36-byte header and two records
                // that is 36 + 64 = 100 bytes.
                EXPECT_EQ(Get32(c.bytes, at + 4), consumed) << c.what;
            }
            // Runs for the failing cases as well, since a read that stops part way can leave a
            // list behind.
            Stretch_FreeMarkerLists(&set);
        }
    }
}

TEST(LoopChunks, ShortRecordKeepsTheRecordsBefore) {
    // The body is 28 + 96 = 124 bytes and is cut to 114. The third record starts at 92 and has 22
    // of its 32 bytes.
    auto body = StrcBody(28, 3, 3);
    body.resize(body.size() - 10);  // the third record is cut
    LoopChunkMemFile f(body);
    tKWSTRETCHMARKERS set{};
    uint32_t consumed = 0;
    // The size passed is the uncut one, so header and count agree with it and the failure comes
    // from the read of the third record. The image is the bare body, so reading starts at position
    // 0.
    EXPECT_EQ(KWE_READ, LoopInfo_ReadStretchChunk(&f, 28 + 96, &set, &consumed));
    EXPECT_EQ(2, set.beatPoints->nItems);
    // Counts the header and the two whole records, 92 bytes, and nothing of the broken one.
    EXPECT_EQ(28u + 64, consumed);
    Stretch_FreeMarkerLists(&set);
}

// The tempo of 133 differs from the 90 in the old chunks, so reading it back proves that the new
// chunk is the one found.
tKWLOOPCHUNK NewHead() {
    tKWLOOPCHUNK h{};
    LoopInfo_InitChunkDefaults(&h);
    h.beats = 4;
    h.tempo = 133.0f;
    return h;
}

TEST(LoopChunkUpdate, InPlaceAppendAndJunk) {
    const tKWLOOPCHUNK h = NewHead();
    struct Case {
        const char* what;
        std::vector<uint8_t> oldChunk;
        bool head;
        // Bytes the file gains: an appended chunk is 8 of header and 24 of body, 32 in all.
        // Junking alone adds nothing, as the old chunk keeps its place and size.
        int64_t grows;
        bool junked;
    } cases[] = {
        {"24 bytes rewritten in place", Chunk("trel", LoopBody(0, 4, 90)), true, 0, false},
        {"30 bytes: junked and appended", Chunk("trel", std::vector<uint8_t>(30, 1)), true, 32, true},
        {"none: appended", {}, true, 32, false},
        {"30 bytes without a head: junked only", Chunk("trel", std::vector<uint8_t>(30, 1)), false, 0, true},
        {"24 bytes without a head: untouched", Chunk("trel", LoopBody(0, 4, 90)), false, 0, false},
    };
    for (const auto& c : cases) {
        const auto before = Wave(96000, c.oldChunk);
        LoopChunkMemFile f(before);
        ASSERT_EQ(S_OK, LoopInfo_UpdateChunkInFile(&f, c.head ? &h : nullptr)) << c.what;
        const auto& after = f.Bytes();
        EXPECT_EQ(static_cast<int64_t>(before.size()) + c.grows, static_cast<int64_t>(after.size())) << c.what;
        // The RIFF size has to follow the file length, or other readers would not look at the
        // appended chunk.
        EXPECT_EQ(Get32(before, 4) + c.grows, Get32(after, 4)) << c.what;
        // Wave puts the extra chunks last, so the old chunk starts at the former length less its
        // own size.
        const size_t old = before.size() - c.oldChunk.size();
        if (!c.oldChunk.empty()) {
            EXPECT_EQ(c.junked, std::memcmp(after.data() + old, "JUNK", 4) == 0) << c.what;
        }
        tKWLOOPCHUNK back{};
        uint32_t tempo = 0;
        LoopChunkMemFile r(after);
        const HRESULT hr = LoopInfo_ReadChunk(&r, &back, &tempo, 0);
        // Without a head there is no new chunk to look for, so the read result is left unchecked
        // in those rows.
        if (c.head) {
            EXPECT_EQ(S_OK, hr) << c.what;
            EXPECT_EQ(133.0f, back.tempo) << c.what;
        }
        // Compares the format chunk, the data header and all samples. It starts at 12 because the
        // RIFF size before that may rightly change.
        EXPECT_TRUE(std::equal(before.begin() + 12, before.begin() + 12 + 24 + 8 + 384000, after.begin() + 12))
            << c.what << ": audio untouched";
    }
}

// Every write budget from nothing to enough: the file ends either as it was or fully
// updated, never with the old chunk retired before the new one is in place.
TEST(LoopChunkUpdate, FailingWritesNeverLoseTheChunk) {
    const tKWLOOPCHUNK h = NewHead();
    // A 30-byte body cannot be rewritten in place, so the update must append the new chunk and
    // junk the old one, the path where the order of writes matters.
    const auto before = Wave(1000, Chunk("trel", std::vector<uint8_t>(30, 1)));
    // An update without a limit gives the image that each successful run below must equal byte for
    // byte.
    LoopChunkMemFile good(before);
    ASSERT_EQ(S_OK, LoopInfo_UpdateChunkInFile(&good, &h));
    for (uint64_t budget = 0; budget < 64; ++budget) {
        LoopChunkMemFile f(before);
        f.writeBudget = budget;
        const HRESULT hr = LoopInfo_UpdateChunkInFile(&f, &h);
        if (hr == S_OK) {
            EXPECT_EQ(good.Bytes(), f.Bytes()) << budget;
        } else {
            EXPECT_EQ(KWE_WRITE, hr) << budget;
            // Either nothing changed, or only the retirement of the old chunk failed after
            // the new one was appended and counted: then both are in the file.
            const bool asBefore = f.Bytes() == before;
            // The last 32 bytes are the appended chunk. With the length and the RIFF size equal as
            // well, a difference from the good image can lie just in the bytes before it, where
            // the old chunk is.
            const bool bothPresent = f.Bytes().size() == good.Bytes().size() && Get32(f.Bytes(), 4) == Get32(good.Bytes(), 4) &&
                                     std::equal(good.Bytes().end() - 32, good.Bytes().end(), f.Bytes().end() - 32);
            EXPECT_TRUE(asBefore || bothPresent) << budget;
        }
    }
}

// A real file under a file-size limit that stops the append: the file is as it was.
TEST(LoopChunkUpdate, FullDiskLeavesTheFileAsItWas) {
    const std::string path = kwtest::MakeTempDir("fsize") + "/loop.wav";
    const auto before = Wave(1000, Chunk("trel", std::vector<uint8_t>(30, 1)));
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    std::fwrite(before.data(), 1, before.size(), out);
    std::fclose(out);
    // The size limit holds for a whole process, so it is set in a child, and the test process can
    // go on writing files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default the signal for passing the limit ends the process. Ignored, it lets the write
        // fail with an error that the update can return.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit equals the present length: bytes inside the file can still be overwritten, but
        // the first appended byte is refused.
        rlimit lim{before.size(), before.size()};
        setrlimit(RLIMIT_FSIZE, &lim);
        const int fd = open(path.c_str(), O_RDWR);
        LoopChunkFdFile f(fd);
        const tKWLOOPCHUNK h = NewHead();
        const HRESULT hr = LoopInfo_UpdateChunkInFile(&f, &h);
        close(fd);
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the parent. The exit status is the one result the child passes back.
        _exit(hr == KWE_WRITE ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the append must fail with the write error";
    FILE* in = std::fopen(path.c_str(), "rb");
    // Has room for 64 bytes more than before, so a leftover of the 32-byte append would be read
    // and make the comparison fail.
    std::vector<uint8_t> after(before.size() + 64);
    after.resize(std::fread(after.data(), 1, after.size(), in));
    std::fclose(in);
    EXPECT_EQ(before, after);
}

TEST(LoopChunkUpdate, FilesPastFourGibAreRefused) {
    const std::string path = kwtest::MakeTempDir("big") + "/big.wav";
    const auto head = Wave(10);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(head.size()), write(fd, head.data(), head.size()));
    // Extends the file to 4 GiB and 256 bytes as a hole, which takes almost no disk space where
    // sparse files exist. The header still declares 10 frames, so the refusal has to come from the
    // real length, not from a size field.
    if (ftruncate(fd, 0x100000100LL) != 0) {
        close(fd);
        GTEST_SKIP() << "no sparse files here";
    }
    LoopChunkFdFile f(fd);
    const tKWLOOPCHUNK h = NewHead();
    EXPECT_EQ(KWE_TOOLARGE, LoopInfo_UpdateChunkInFile(&f, &h));
    tKWLOOPCHUNK back{};
    uint32_t tempo = 0;
    EXPECT_EQ(KWE_TOOLARGE, LoopInfo_ReadChunk(&f, &back, &tempo, 0));
    close(fd);
}

// The shell returns a nonzero status when it cannot find the program, so one call covers both a
// missing and a broken installation.
bool HaveSox() { return std::system("sox --version >/dev/null 2>&1") == 0; }

// Returns an empty vector when the file cannot be opened, so callers notice through their size
// checks.
std::vector<uint8_t> Slurp(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> b;
    if (!in) return b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(in);
    return b;
}

// The 100 BPM loop from a file sox made (a 440 Hz sine at a quarter of full scale, no
// dither), with the clicks written into its data, our 'trel' and 'strc' added; read back,
// sliced from the chunk's beat point and rendered. sox must still read the file.
TEST(LoopChunkFiles, SoxMadeLoopWithOurChunksRendersOnTheBeat) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    const std::string dir = kwtest::MakeTempDir("sox");
    const std::string path = dir + "/loop.wav";
    // 96000 samples are 2 seconds, or 880 whole cycles of 440 Hz, so the end of the sine meets its
    // start without a step.
    ASSERT_EQ(0, std::system(("sox -D -n -r 48000 -c 2 -b 16 '" + path + "' synth 96000s sine 440 vol 0.25").c_str()));
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    LoopChunkFdFile f(fd);
    WAVEFORMATEX fmt{};
    uint32_t frames = 0, offset = 0;
    ASSERT_EQ(S_OK, LoopInfo_ReadWaveFormat(&f, &fmt, &frames, &offset));
    ASSERT_EQ(96000u, frames);
    ASSERT_EQ(4, fmt.nBlockAlign);
    // The clicks are 24000 frames apart, one beat at 120 BPM. That is 220 whole cycles of the
    // sine, so each falls on a zero crossing and ends up close to 16384, half of full scale.
    for (uint32_t at : {0u, 24000u, 48000u, 72000u}) {
        int16_t s[2];
        f.Seek(offset + at * 4);
        uint32_t got = 0;
        ASSERT_TRUE(f.Read(s, 4, &got) && got == 4);
        s[0] = s[1] = static_cast<int16_t>(s[0] + 16384);
        f.Seek(offset + at * 4);
        ASSERT_TRUE(f.Write(s, 4));
    }
    tKWLOOPCHUNK head{};
    LoopInfo_InitChunkDefaults(&head);
    head.beats = 4;
    head.tempo = 120.0f;
    ASSERT_EQ(S_OK, LoopInfo_UpdateChunkInFile(&f, &head));
    tKWSTRETCHMARKERS set{65, 5, 1, 10, 4, nullptr, nullptr};
    Stretch_AddBeatPoint(&set, 0, 0.0f);
    // Taken after the update above has appended the loop chunk, so the marker chunk lands behind
    // it.
    const uint64_t end = f.Size();
    uint32_t written = 0;
    f.Seek(end);
    ASSERT_EQ(S_OK, LoopInfo_WriteStretchChunk(&f, &set, 1, &written));
    // The marker chunk is written straight to the file, so the RIFF size has to be brought up to
    // date here. The 8 is the id and size field it does not count.
    const uint32_t riff = static_cast<uint32_t>(end + written - 8);
    f.Seek(4);
    ASSERT_TRUE(f.Write(&riff, 4));  // little-endian host
    Stretch_FreeMarkerLists(&set);

    std::vector<int16_t> samples(96000 * 2);
    f.Seek(offset);
    uint32_t got = 0;
    ASSERT_TRUE(f.Read(samples.data(), 96000 * 4, &got) && got == 96000 * 4);
    loopfx::Loop loop(samples.data(), 96000, 2, 16, 48000);
    int foundLoop = 0, foundMarkers = 0;
    ASSERT_EQ(S_OK, LoopInfo_ReadChunks(&f, &loop.info->chunk, &foundLoop, &loop.info->markers, &foundMarkers));
    close(fd);
    ASSERT_TRUE(foundLoop && foundMarkers);
    EXPECT_EQ(120.0f, loop.info->chunk.tempo);
    EXPECT_EQ(0u, loop.info->chunk.flags & (KWLOOP_ONESHOT | KWLOOP_ROOTNOTE));
    ASSERT_EQ(S_OK, Stretch_BuildMarkerSegments(loop.info, 0, nullptr));
    EXPECT_EQ(16, loop.info->slices->nItems);

    // Microseconds per beat: 60000000 / 100 BPM = 600000. At 48 kHz a beat is 0.6 * 48000 = 28800
    // frames.
    int32_t tempo = 600000;
    const WAVEFORMATEX out48{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0};
    // 921600 frames are 32 beats of 28800, eight passes through the four-beat loop.
    std::vector<float> out(921600 * 2), scratch(KWSTRETCH_SCRATCH_SAMPLES);
    // Blocks of 4800 frames divide both the beat, 6 blocks, and the whole length, 192 blocks, so
    // no short block is left at the end.
    for (int32_t pos = 0; pos < 921600; pos += 4800)
        ASSERT_EQ(S_OK, Stretch_RenderLoop(loop.info, pos, out.data() + 2 * pos, 4800, 0, 0, 2, 1.0f, 1.0f, 1.0, &tempo,
                                           scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE, &out48));
    // The sine peaks at 0.25 and a click at about 0.5, so a threshold of 0.45 picks out the
    // clicks. A click smeared over two loud frames would raise the count above 32.
    std::vector<int64_t> clicks;
    for (int64_t i = 0; i < 921600; ++i)
        if (out[2 * i] > 0.45f) clicks.push_back(i);
    ASSERT_EQ(32u, clicks.size());
    for (size_t k = 0; k < clicks.size(); ++k) EXPECT_EQ(static_cast<int64_t>(k) * 28800, clicks[k]);
    double cycles = 0, seconds = 0;
    // Each window starts 3 frames after a click and ends before the next one, so the clicks do not
    // add crossings of their own.
    for (int64_t b = 0; b < 32; ++b) loopfx::RisingCrossings(out, b * 28800 + 3, (b + 1) * 28800 - 1, 48000, &cycles, &seconds);
    // The loop plays slower, 100 instead of 120 BPM, but its pitch must stay at 440 Hz to within a
    // hundredth of a cent.
    EXPECT_NEAR(0.0, loopfx::Cents(cycles / seconds, 440.0), 0.01);

    // sox still reads the file and sees the same audio length.
    FILE* p = popen(("sox --i -s '" + path + "'").c_str(), "r");
    ASSERT_TRUE(p);
    char line[64] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, p));
    EXPECT_EQ(0, pclose(p));
    EXPECT_EQ(96000, std::atol(line));
    const auto bytes = Slurp(path);
    EXPECT_EQ(bytes.size() - 8, Get32(bytes, 4));
}

}  // namespace

namespace {

// AIFF loops from sox (16 and 24-bit, AIFF and AIFC) take the fallback; a WAVE keeps its own
// reader; a damaged AIFF gives the read error, a foreign file the not-a-wave code.
TEST(LoopAudioFormat, AiffFallbackAgreesWithSox) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    const std::string dir = kwtest::MakeTempDir("aiff");
    const struct {
        const char* name;
        int bits;
        int channels;
    } cases[] = {{"a16.aiff", 16, 2}, {"a24.aiff", 24, 1}, {"c16.aifc", 16, 2}, {"a8.aiff", 8, 1}};
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        ASSERT_EQ(0, std::system(("sox -D -n -r 48000 -c " + std::to_string(c.channels) + " -b " +
                                  std::to_string(c.bits) + " '" + path + "' synth 1000s sine 440")
                                     .c_str()));
        std::vector<uint8_t> bytes = Slurp(path);
        LoopChunkMemFile file(bytes);
        WAVEFORMATEX fmt{};
        uint32_t frames = 0, offset = 0;
        int isAiff = 0;
        ASSERT_EQ(LoopInfo_ReadAudioFormat(&file, &fmt, &frames, &offset, &isAiff), S_OK) << c.name;
        EXPECT_EQ(isAiff, 1);
        EXPECT_EQ(frames, 1000u);
        EXPECT_EQ(fmt.nSamplesPerSec, 48000u);
        EXPECT_EQ(fmt.nChannels, c.channels);
        // The tag tells 8-bit samples from wider ones, and 16 and 24 bits share a tag, so the
        // depth has to be taken from elsewhere in the format.
        EXPECT_EQ(fmt.wFormatTag, c.bits == 8 ? 0xFE01 : 0xFE02);
        EXPECT_EQ(fmt.nBlockAlign, c.channels * c.bits / 8);
        // These tags are not among the formats the plain WAVE path accepts, so a caller has to
        // treat such sound data separately.
        EXPECT_EQ(LoopInfo_IsSupportedWaveFormat(&fmt), 0);
        EXPECT_EQ(offset + frames * fmt.nBlockAlign, bytes.size()) << c.name;  // sox puts SSND last

        // Cut inside the sound data: only the frames really present are reported.
        bytes.resize(bytes.size() - 10 * fmt.nBlockAlign);
        LoopChunkMemFile cut(bytes);
        ASSERT_EQ(LoopInfo_ReadAudioFormat(&cut, &fmt, &frames, &offset, &isAiff), S_OK);
        // The header still claims 1000 frames. Ten frames are cut off, so 990 remain.
        EXPECT_EQ(frames, 990u);
    }

    LoopChunkMemFile wave(Wave(100));
    WAVEFORMATEX fmt{};
    uint32_t frames = 0, offset = 0;
    // Starts at 1 so that the check below proves the reader sets it to 0 for a WAVE.
    int isAiff = 1;
    ASSERT_EQ(LoopInfo_ReadAudioFormat(&wave, &fmt, &frames, &offset, &isAiff), S_OK);
    EXPECT_EQ(isAiff, 0);
    EXPECT_EQ(frames, 100u);

    // A valid AIFF form whose sizes are big-endian, with an empty sound chunk but no COMM chunk,
    // so its sample format cannot be known.
    std::vector<uint8_t> noComm = {'F', 'O', 'R', 'M', 0, 0, 0, 12, 'A', 'I', 'F', 'F', 'S', 'S', 'N', 'D', 0, 0, 0, 0};
    LoopChunkMemFile damaged(noComm);
    EXPECT_EQ(LoopInfo_ReadAudioFormat(&damaged, &fmt, &frames, &offset, &isAiff), KWE_READ);
    LoopChunkMemFile text(std::vector<uint8_t>(64, 'x'));
    EXPECT_EQ(LoopInfo_ReadAudioFormat(&text, &fmt, &frames, &offset, &isAiff), KWE_NOTWAVE);
}

TEST(LoopAudioFormat, WavePoolListIsFoundAndItsEntriesCounted) {
    std::vector<uint8_t> pool;
    PutId(pool, "WVPL");
    // The bodies are 5, 6 and 7 bytes long. Two of them need a pad byte, so a count that ignored
    // padding would lose its place after the first entry.
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> entry = Chunk("wave", std::vector<uint8_t>(5 + i, 1));
        pool.insert(pool.end(), entry.begin(), entry.end());
    }
    std::vector<uint8_t> b;
    PutId(b, "RIFF");
    Put32(b, 0);
    PutId(b, "DLS ");
    // A chunk ahead of the list makes the search step over something before it finds the list at
    // offset 24.
    const std::vector<uint8_t> first = Chunk("colh", {0, 0, 0, 0});
    b.insert(b.end(), first.begin(), first.end());
    const size_t listAt = b.size();
    const std::vector<uint8_t> list = Chunk("LIST", pool);
    b.insert(b.end(), list.begin(), list.end());
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);

    LoopChunkMemFile file(b);
    // An arbitrary position, checked again below: the search has to put the file position back
    // where it was.
    file.Seek(5);
    uint64_t position = 0;
    uint32_t entries = 0;
    EXPECT_EQ(LoopInfo_FindWavePoolList(&file, &position, &entries), 1);
    // The position is that of the first entry, behind the list's id, size and type: 24 + 12 = 36.
    EXPECT_EQ(position, listAt + 12);
    EXPECT_EQ(entries, 3u);
    EXPECT_EQ(file.Tell(), 5u);

    // A list that claims more than the file holds counts only the whole entries.
    std::vector<uint8_t> cut(b.begin(), b.end() - 8);
    // The last entry takes 16 bytes, so cutting 8 leaves its header without a body, and two whole
    // entries remain.
    LoopChunkMemFile truncated(cut);
    // The position may be null when just the count is wanted.
    EXPECT_EQ(LoopInfo_FindWavePoolList(&truncated, nullptr, &entries), 1);
    EXPECT_EQ(entries, 2u);

    LoopChunkMemFile plain(Wave(10));
    EXPECT_EQ(LoopInfo_FindWavePoolList(&plain, &position, &entries), 0);
    // entries still held 2 from the call before, so this shows that it is cleared when there is no
    // list.
    EXPECT_EQ(entries, 0u);
}

}  // namespace
