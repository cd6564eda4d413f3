// Tests of file metadata: markers and summary from a source's list streams into WAV and
// Wave64 files (layouts checked byte by byte, and read back by ffprobe), side files, deletion
// of kinds, hostile streams, and a write that fails part way leaving the file as it was.
#include "kernel/media/chunks/fmmeta.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "kernel/media/chunks/tests/metasource.h"
#include "kernel/media/chunks/wavsetup.h"
#include "platform/memory.h"
#include "testing/testenv.h"
#include "testing/tools.h"

using namespace chunktest;
using kwtest::HaveTool;
using kwtest::Quote;
using kwtest::ToolOutput;

namespace {

// Builds marker and summary streams by hand, lets the metadata functions write them into small
// media files made in a temporary directory, and compares the resulting bytes with offsets worked
// out from the chunk layouts. The two list builders fill the fixture's source, the write call gets
// a mask of kinds (0x4 for markers, 0x1 for the summary, 0x5 for both), and the chunk search finds
// the data to check in the whole file read back. Tests of refused or failed writes keep a copy of
// the file from before and expect it unchanged.
struct Marker {
    double seconds, lengthSeconds;
    bool region;
    std::string name;
};

// Each marker record starts with 28, the length of its fixed fields (4 + 8 + 8 + 4 + 4), followed
// by the name if there is one.
Bytes MarkerList(const std::vector<Marker>& ms) {
    Bytes b;
    AppendLE32(b, 12);
    AppendLE32(b, 100);
    AppendLE32(b, uint32_t(ms.size()));
    for (const Marker& m : ms) {
        AppendLE32(b, 28);
        // Times are in units of 100 ns: 0.25 s becomes 2500000.
        AppendLE64(b, uint64_t(int64_t(m.seconds * 1e7)));
        AppendLE64(b, uint64_t(int64_t(m.lengthSeconds * 1e7)));
        AppendLE32(b, m.region ? 1 : 0);
        // The name length is in bytes and includes the UTF-16 terminator, so "Verse" gives 12. An
        // empty name is written as length 0 with no text after it.
        AppendLE32(b, m.name.empty() ? 0 : uint32_t(2 * (m.name.size() + 1)));
        if (!m.name.empty()) Utf16(b, m.name);
    }
    return b;
}

Bytes SummaryList(const std::vector<std::pair<std::string, std::string>>& items) {
    Bytes b;
    AppendLE32(b, 12);
    AppendLE32(b, 100);
    AppendLE32(b, uint32_t(items.size()));
    for (const auto& [id, text] : items) {
        AppendLE32(b, 12);
        // The id goes in as raw characters without a length, so it must have exactly four or the
        // fields behind it shift.
        Append(b, id);
        AppendLE32(b, uint32_t(2 * (text.size() + 1)));
        Utf16(b, text);
    }
    return b;
}

// Offset of the data of the first chunk with the id (RIFF), or 0.
size_t FindChunk(const Bytes& b, const std::string& id, uint32_t* size = nullptr) {
    // Skips the RIFF id, the form size and the form type, 4 bytes each.
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint32_t len = GetLE32(b, at + 4);
        if (std::memcmp(&b[at], id.data(), 4) == 0) {
            if (size) *size = len;
            return at + 8;
        }
        // Chunks start at even offsets, so an odd length is followed by one pad byte that the
        // length does not count.
        at += 8 + len + (len & 1);
    }
    // 0 cannot be confused with a hit, because the first possible data offset is 12 + 8 = 20.
    return 0;
}

class MetaTest : public ::testing::Test {
  protected:
    std::string dir = kwtest::MakeTempDir("meta");
    ObjectSource source;
};

TEST_F(MetaTest, MarkersWithoutNamesGiveCuePointsOnly) {
    const std::string path = MakeWav(dir + "/m.wav");
    // Points at 0, 1 and 2 seconds with neither name nor length, so there is nothing to put into a
    // label list.
    source.markers = MarkerList({{0, 0, false, ""}, {1, 0, false, ""}, {2, 0, false, ""}});
    ASSERT_EQ(KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), FALSE, 44100, &source, 0x4, 0), S_OK);
    const Bytes b = ReadFileBytes(path);
    uint32_t size = 0;
    const size_t cue = FindChunk(b, "cue ", &size);
    ASSERT_NE(cue, 0u);
    // 4 bytes of count and three cue points of 24 bytes: 4 + 3 * 24 = 76.
    EXPECT_EQ(size, 76u);
    EXPECT_EQ(GetLE32(b, cue), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // Cue ids are numbered from 1 in list order.
        EXPECT_EQ(GetLE32(b, cue + 4 + 24 * i), i + 1);
        // Seconds times the rate passed to the call: the third marker lies at 2 * 44100 = 88200.
        EXPECT_EQ(GetLE32(b, cue + 8 + 24 * i), 44100 * i);
    }
    EXPECT_EQ(FindChunk(b, "LIST"), 0u);
    // The RIFF size leaves out its own id and size field, so it must have been updated for the
    // added chunk.
    EXPECT_EQ(GetLE32(b, 4), b.size() - 8);
    EXPECT_EQ(KwFMMeta_LookForMarkers(path.c_str()), S_OK);
}

TEST_F(MetaTest, NamedRegionGivesTextAndLabelInAdtlList) {
    const std::string path = MakeWav(dir + "/r.wav");
    source.markers = MarkerList({{0.25, 0.5, true, "Verse"}});
    ASSERT_EQ(KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), FALSE, 48000, &source, 0x4, 0), S_OK);
    const Bytes b = ReadFileBytes(path);
    uint32_t size = 0;
    const size_t list = FindChunk(b, "LIST", &size);
    ASSERT_NE(list, 0u);
    EXPECT_EQ(std::string(b.begin() + long(list), b.begin() + long(list + 4)), "adtl");
    EXPECT_EQ(std::string(b.begin() + long(list + 4), b.begin() + long(list + 8)), "ltxt");
    // Behind the list type (4), the ltxt header (8) and the cue id (4) comes the length: 0.5 s at
    // 48000 per second is 24000.
    EXPECT_EQ(GetLE32(b, list + 16), 24000u);  // sample length
    // Skips the list type, the ltxt header and the 20 bytes of ltxt data to reach the next
    // sub-chunk.
    const size_t labl = list + 4 + 8 + 20;
    EXPECT_EQ(std::string(b.begin() + long(labl), b.begin() + long(labl + 4)), "labl");
    // 4 bytes of cue id plus "Verse" with its zero, 6 bytes.
    EXPECT_EQ(GetLE32(b, labl + 4), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[labl + 12])), "Verse");
    // The type, then ltxt with 8 + 20 bytes, then labl with 8 + 10 bytes, 50 in all.
    EXPECT_EQ(size, 4u + 28u + 18u);
}

TEST_F(MetaTest, SummaryReplacesOldItemsAndToolsReadIt) {
    const std::string path = MakeWav(dir + "/s.wav");
    source.summary = SummaryList({{"INAM", "Old"}});
    ASSERT_EQ(KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), FALSE, 44100, &source, 0x1, 0), S_OK);
    source.summary = SummaryList({{"INAM", "Loop One"}, {"IART", "Band"}});
    // The second write has the same id with another text plus a new id, so leftovers of the first
    // would show up as a second list or the old title.
    ASSERT_EQ(KwFMMeta_UpdateMetaStreamEx(path.c_str(), FALSE, 44100, &source, 0x1), S_OK);
    {
        // The inner block closes the handle before other readers open the file.
        File f(path);
        DWORD size = 0;
        ASSERT_EQ(riff_FindListChunkFromStart(f.get(), KwFourCC("INFO"), &size), S_OK);
        _summarylisttag s{0, nullptr};
        LONG budget = LONG(size);
        ASSERT_EQ(KwSummary_Load(f.get(), &s, &budget), S_OK);
        ASSERT_EQ(s.count, 2u);
        EXPECT_STREQ(KwSummary_GetItemText(&s, KwFourCC("INAM")), "Loop One");
        EXPECT_STREQ(KwSummary_GetItemText(&s, KwFourCC("IART")), "Band");
        KwSummary_Free(&s);
        // Exactly one INFO list is left.
        EXPECT_EQ(riff_FindListChunk(f.get(), KwFourCC("INFO"), nullptr, nullptr), KWERR_READFAILED);
    }
    if (HaveTool("ffprobe")) {
        EXPECT_EQ(ToolOutput("ffprobe -v error -show_entries format_tags=title -of default=nw=1:nk=1 " + Quote(path)),
                  "Loop One");
    }
    ULONGLONG frames = 0;
    WAVEFORMATEX* w = KwGetFileWfx(path.c_str(), &frames, nullptr);
    ASSERT_NE(w, nullptr);
    // The audio must still be found with its full length after two metadata writes.
    EXPECT_EQ(frames, 441u);
    free(w);
}

TEST_F(MetaTest, SideFileNamesItsMediaFile) {
    const std::string path = MakeWav(dir + "/loop.wav");
    const Bytes media = ReadFileBytes(path);
    source.markers = MarkerList({{1, 0, false, ""}});
    source.summary = SummaryList({{"INAM", "Loop"}});
    ASSERT_EQ(KwFMMeta_openAndWriteMetaStream(path.c_str(), FALSE, TRUE, 44100, &source), S_OK);
    EXPECT_TRUE(ReadFileBytes(path) == media);
    const std::string side = path + ".kwl";
    const Bytes b = ReadFileBytes(side);
    // Keeps the offsets counted back from the end inside the file.
    ASSERT_GT(b.size(), 22u);
    // The last chunk takes 18 bytes: 8 of header, 9 for "loop.wav" with its zero and 1 pad byte.
    EXPECT_EQ(std::string(b.end() - 18, b.end() - 14), "KWPI");
    EXPECT_EQ(GetLE32(b, b.size() - 14), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[b.size() - 10])), "loop.wav");
    // The pad byte is not part of the 9 counted bytes and has to be zero.
    EXPECT_EQ(b.back(), 0);
    EXPECT_TRUE(KwFMMeta_IsMetaFile(path.c_str(), side.c_str()));
    EXPECT_FALSE(KwFMMeta_IsMetaFile((dir + "/other.wav").c_str(), side.c_str()));

    char found[260];
    EXPECT_TRUE(KwFMMeta_FindMetaFile(path.c_str(), found, sizeof found));
    // No file named renamed.wav is created here; the check after this works from the name stored
    // in the side file.
    EXPECT_EQ(KwFMMeta_ChangeAttachedFilename(side.c_str(), (dir + "/renamed.wav").c_str()), S_OK);
    EXPECT_TRUE(KwFMMeta_IsMetaFile((dir + "/renamed.wav").c_str(), side.c_str()));
}

TEST(MetaNames, SideFileNameForms) {
    struct Case {
        const char* media;
        BOOL append;
        const char* side;
    } cases[] = {{"media/loop.wav", TRUE, "media/loop.wav.kwl"},
                 {"media/loop.wav", FALSE, "media/loop.kwl"},
                 {"media/loop", FALSE, "media/loop.kwl"},
                 {"media/a.b c", FALSE, "media/a.b c.kwl"},
                 {"dir.v2/loop", FALSE, "dir.v2/loop.kwl"}};
    // A dot counts as the start of an extension only in the last path part and without a space
    // behind it: "a.b c" and "dir.v2/loop" keep their full names.
    for (const Case& c : cases) {
        char out[64];
        ASSERT_EQ(KwFMMeta_CreateMetaName(c.media, out, sizeof out, c.append), S_OK);
        EXPECT_STREQ(out, c.side);
    }
    // 256 characters, 4 for ".kwl" and the terminator need 261 bytes, one more than the buffer
    // has.
    const std::string longPath(256, 'a');
    char out[260];
    EXPECT_EQ(KwFMMeta_CreateMetaName(longPath.c_str(), out, sizeof out, TRUE), E_INVALIDARG);
}

TEST_F(MetaTest, DeletingKindsThatAreAbsentSucceeds) {
    const std::string path = MakeWav(dir + "/d.wav");
    const Bytes before = ReadFileBytes(path);
    EXPECT_EQ(KwFMMeta_DeleteMetaChunksEx(path.c_str(), 0x1FF, FALSE), S_OK);
    // Asking for kinds the file does not contain must not rewrite it differently.
    EXPECT_TRUE(ReadFileBytes(path) == before);
    source.markers = MarkerList({{0, 1, true, "A"}});
    ASSERT_EQ(KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), TRUE, 44100, &source, 0x4, 0), S_OK);
    EXPECT_EQ(KwFMMeta_DeleteMetaChunks(path.c_str()), S_OK);
    // Writing a named region and deleting it again must restore the file byte for byte, sizes in
    // the header included.
    EXPECT_TRUE(ReadFileBytes(path) == before);
    // A media file that does not exist counts as success, since there is nothing to delete.
    EXPECT_EQ(KwFMMeta_DeleteMetaChunks((dir + "/missing.wav").c_str()), S_OK);
}

TEST_F(MetaTest, Wave64MarkerAndSummaryChunks) {
    const std::string path = dir + "/m.w64";
    WAVEFORMATEX w = Pcm16();
    ASSERT_EQ(KwInitializeWav64(path.c_str(), &w, CREATE_ALWAYS), S_OK);
    source.markers = MarkerList({{1, 0, false, ""}});
    source.summary = SummaryList({{"INAM", "Loop"}});
    ASSERT_EQ(KwFMMeta64_openAndWriteMetaStream(path.c_str(), FALSE, 44100, &source, 0x5, 0), S_OK);
    const Bytes b = ReadFileBytes(path);
    // 112 bytes of empty Wave64 file, then the marker chunk (24 header, 4 count, 32 record, padded
    // from 60 to 64) and the summary chunk (24 + 22, padded from 46 to 48).
    ASSERT_EQ(b.size(), 112u + 64u + 48u);
    // Unlike RIFF, a Wave64 size includes its own header, so the form size equals the file size.
    EXPECT_EQ(GetLE64(b, 16), b.size());
    EXPECT_EQ(GetLE64(b, 112 + 16), 64u);
    EXPECT_EQ(GetLE32(b, 112 + 24), 1u);    // count
    EXPECT_EQ(GetLE32(b, 112 + 28), 0u);    // identifier
    EXPECT_EQ(GetLE64(b, 112 + 36), 44100u);
    // A marker that is no region has length -1, which reads as all ones when unsigned.
    EXPECT_EQ(GetLE64(b, 112 + 44), ~uint64_t(0));
    EXPECT_EQ(GetLE64(b, 176 + 16), 48u);   // 22 payload bytes padded to 24
    if (HaveTool("sox")) {
        EXPECT_EQ(ToolOutput("soxi -c " + Quote(path)), "2");
    }
}

TEST_F(MetaTest, HostileStreamsAreRefusedWithoutChangingTheFile) {
    const std::string path = MakeWav(dir + "/h.wav");
    const Bytes before = ReadFileBytes(path);
    Bytes hugeCount;
    AppendLE32(hugeCount, 12);
    AppendLE32(hugeCount, 100);
    AppendLE32(hugeCount, 0x7FFFFFFF);
    Bytes badHeader = MarkerList({{0, 0, false, ""}});
    // Byte 12 is the low byte of the first record's length field; 27 is one short of the fixed
    // fields.
    badHeader[12] = 27;
    // 1500 characters make a name of 3002 bytes in the stream, which is really there but refused
    // as too long.
    Bytes longName = MarkerList({{0, 0, false, std::string(1500, 'x')}});
    for (const Bytes& markers : {hugeCount, badHeader, longName}) {
        source.markers = markers;
        EXPECT_EQ(KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), FALSE, 44100, &source, 0x4, 0), KWERR_READFAILED);
        EXPECT_TRUE(ReadFileBytes(path) == before);
    }
    // Cleared so that the summary text alone decides the result of the Wave64 case.
    source.markers.clear();
    source.summary = SummaryList({{"ICMT", std::string(1500, 'y')}});
    const std::string w64 = dir + "/h.w64";
    WAVEFORMATEX w = Pcm16();
    ASSERT_EQ(KwInitializeWav64(w64.c_str(), &w, CREATE_ALWAYS), S_OK);
    EXPECT_EQ(KwFMMeta64_openAndWriteMetaStream(w64.c_str(), FALSE, 44100, &source, 0x1, 0), E_INVALIDARG);
    EXPECT_EQ(ReadFileBytes(w64).size(), 112u);
}

// The write runs in a child whose file size limit lets the copy of the file through but not
// the new chunks: the media file must come out exactly as it went in.
TEST_F(MetaTest, FailedWriteLeavesTheMediaFileAsItWas) {
    const std::string path = MakeWav(dir + "/f.wav");
    source.summary = SummaryList({{"INAM", "Before"}});
    ASSERT_EQ(KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), FALSE, 44100, &source, 0x1, 0), S_OK);
    const Bytes before = ReadFileBytes(path);
    source.summary = SummaryList({{"ICMT", std::string(1000, 'z')}});
    source.markers = MarkerList({{0, 0, false, ""}, {1, 0, false, ""}});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit normally raises a signal that ends the process. Ignored, it turns
        // into a failed write that the code under test has to handle.
        signal(SIGXFSZ, SIG_IGN);
        // 40 bytes over the old size: enough for the copy, too little for a comment text of 1000
        // characters.
        rlimit lim{rlim_t(before.size() + 40), rlim_t(before.size() + 40)};
        setrlimit(RLIMIT_FSIZE, &lim);
        const HRESULT hr = KwFMMeta_openAndWriteMetaStreamEx(path.c_str(), FALSE, 44100, &source, 0x5, 0);
        // Leaves at once, without running the test framework's teardown a second time in the
        // child. Exit code 0 stands for the expected failure of the write.
        _exit(FAILED(hr) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal would have no valid exit code to look at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
    EXPECT_TRUE(ReadFileBytes(path) == before);
    // The temporary copy must be removed after the failure too.
    EXPECT_EQ(GetFileAttributesA((path + ".kwmeta.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
