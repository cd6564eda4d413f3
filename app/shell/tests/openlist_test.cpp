// The open list: every kind told by content and extension, lists built and classified as
// drops and the Open command build them, the stream counts, and archives: extracted into a
// fresh folder where hostile names, links and lying sizes write nothing outside, and a project
// archive opened from there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/project/document/tests/doctest.h"
#include "app/project/files/projwriter.h"
#include "app/project/media/media.h"
#include "app/shell/openlist.h"
#include "app/shell/standins.h"
#include "kernel/media/archives/zipwriter.h"
#include "testing/testenv.h"

namespace {

namespace fs = std::filesystem;

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put16(std::string& s, unsigned v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A stored zip written by hand, so that names and sizes can lie as an attacker's would.
struct ZipItem {
    std::string name;
    std::string data;
    int64_t declaredSize = -1;     // the uncompressed size it claims (-1: the truth)
    uint32_t externalAttributes = 0;  // a symbolic link's mode in the upper half
};
std::string MakeZip(const std::vector<ZipItem>& items) {
    std::string out, central;
    for (const ZipItem& it : items) {
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t usize = it.declaredSize < 0 ? uint32_t(it.data.size()) : uint32_t(it.declaredSize);
        std::string header;
        Put32(header, 0x04034b50);
        Put16(header, 20);
        Put16(header, 0);
        Put16(header, 0);  // stored
        Put16(header, 0);
        Put16(header, 0x21);
        Put32(header, Crc32(it.data));
        Put32(header, uint32_t(it.data.size()));
        Put32(header, usize);
        Put16(header, unsigned(it.name.size()));
        Put16(header, 0);
        out += header + it.name + it.data;
        std::string c;
        Put32(c, 0x02014b50);
        Put16(c, it.externalAttributes ? 0x0314 : 20);
        Put16(c, 20);
        Put16(c, 0);
        Put16(c, 0);
        Put16(c, 0);
        Put16(c, 0x21);
        Put32(c, Crc32(it.data));
        Put32(c, uint32_t(it.data.size()));
        Put32(c, usize);
        Put16(c, unsigned(it.name.size()));
        Put16(c, 0);
        Put16(c, 0);
        Put16(c, 0);
        Put16(c, 0);
        Put32(c, it.externalAttributes);
        Put32(c, offset);
        central += c + it.name;
    }
    const uint32_t cdOffset = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, unsigned(items.size()));
    Put16(out, unsigned(items.size()));
    Put32(out, uint32_t(central.size()));
    Put32(out, cdOffset);
    Put16(out, 0);
    return out;
}

// A program library's first bytes: "MZ", the header's offset at 60, "PE" there.
std::string LibraryBytes() {
    std::string b(128, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    b[60] = 64;
    b[64] = 'P';
    b[65] = 'E';
    return b;
}

class OpenListTest : public doctest::DocTest {
protected:
    void SetUp() override {
        DocTest::SetUp();
        dir = kwtest::MakeTempDir("openlist");
    }
    std::string SavedProject(const std::string& name) {
        tKWPROJECT* p = Project_Create();
        const std::string path = dir + "/" + name;
        EXPECT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
        Project_Destroy(p, FALSE);
        return path;
    }
    std::string dir;
};

using OpenListArchive = OpenListTest;

}  // namespace

// One table of every kind classification gives, by content first and extension where the
// content says nothing; the kinds only a caller gives are kept as given.
TEST_F(OpenListTest, EveryKindIsToldByContentAndExtension) {
    const bool media = UseMedia();
    const std::string project = SavedProject("song.trd");
    const std::string projectBytes = ReadBytes(project);
    const std::string zip = MakeZip({{"a.txt", "hello"}});
    const std::string junk = "this is not any kind of file the program reads";
    struct Case {
        const char* name;
        std::string bytes;
        LONG kind;
        bool ok;  // classification succeeded
    };
    const Case cases[] = {
        {"song.trd", projectBytes, kOpenKindProject, true},
        {"song.data", projectBytes, kOpenKindProject, true},  // content, not the name
        {"song.trd-bak", projectBytes, kOpenKindBackup, true},
        {"old.trl", std::string("RIFF\x04\0\0\0TREL", 12), kOpenKindLegacyProject, true},
        {"pack.zip", zip, kOpenKindZip, true},
        {"pack.ZIP", zip, kOpenKindZip, true},
        {"song.trd-zip", zip, kOpenKindArchive, true},
        {"pack.bin", zip, kOpenKindArchive, true},
        {"pk.bin", "PK00" + junk, kOpenKindArchive, true},
        {"track01.cda", junk, kOpenKindCdTrack, true},
        {"track01.CDA", junk, kOpenKindCdTrack, true},
        {"track01.CdA", junk, kOpenKindUnknown, false},  // only the two spellings
        {"zip.cda", zip, kOpenKindArchive, true},          // an earlier match wins
        {"song.kwk", junk, kOpenKindPeaks, true},
        {"set.DLS", junk, kOpenKindSoundSet, true},
        {"plugin.dll", LibraryBytes(), kOpenKindLibrary, true},
        {"short.dll", "MZ", kOpenKindUnknown, false},
        {"junk.bin", junk, kOpenKindUnknown, false},
        {"empty.wav", "", kOpenKindUnknown, false},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        WriteBytes(path, c.bytes);
        LONG kind = -1;
        OpenListEntry entry{};
        const HRESULT hr = OpenList_ClassifyFile(path.c_str(), &kind, &entry);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(SUCCEEDED(hr), c.ok) << c.name << " " << std::hex << hr;
    }
    LONG kind = -1;
    EXPECT_EQ(OpenList_ClassifyFile((dir + "/missing.trd").c_str(), &kind, nullptr), kOpenErrUnreadable);
    EXPECT_EQ(kind, kOpenKindUnknown);
    EXPECT_EQ(OpenList_ClassifyFile(dir.c_str(), &kind, nullptr), kOpenErrUnreadable) << "a folder";

    // Media by the streams they hold: audio through the WAV reader; the other mixes by table.
    if (media) {
        const std::string wav = Wav(dir + "/tone.wav", "0.5");
        OpenListEntry entry{};
        ASSERT_EQ(OpenList_ClassifyFile(wav.c_str(), &kind, &entry), S_OK);
        EXPECT_EQ(kind, kOpenKindAudio);
        EXPECT_EQ(entry.streamFlags, 1u);
        EXPECT_EQ(entry.streamCount, 1);
        EXPECT_EQ(entry.length, 5000000) << "half a second in 100 ns";
    }
    const std::pair<DWORD, LONG> byStreams[] = {{1, 3}, {2, 4}, {3, 5}, {4, 11}, {5, 2}, {6, 2}, {7, 2}, {0, 2}};
    for (const auto& [flags, k] : byStreams) EXPECT_EQ(OpenList_KindFromStreamFlags(flags), k) << flags;

    // Kinds a caller gives are not classified again.
    OpenList* list = nullptr;
    for (LONG given : {kOpenKindPlugIn, kOpenKindPackage, kOpenKindChopper})
        ASSERT_EQ(OpenList_AddFile(&list, "/nowhere/x", 0, 0, -1, 0, 7, given), S_OK);
    ASSERT_EQ(list->entries.size(), 3u);
    EXPECT_EQ(list->entries[0].kind, kOpenKindPlugIn);
    EXPECT_EQ(list->entries[2].kind, kOpenKindChopper);
    EXPECT_EQ(list->entries[2].source, 7);
    OpenList_Free(list);
}

// Lists as the drops and the Open command build them: projects at the front, a second project
// of the same kind only when allowed, placements kept over classification, the kinds seen, and
// the single-project and unreadable options of classifying.
TEST_F(OpenListTest, ListsKeepProjectsInFrontAndClassifyWithTheirOptions) {
    const std::string a = SavedProject("a.trd"), b = SavedProject("b.trd");
    const std::string junk = dir + "/junk.bin";
    WriteBytes(junk, "nothing");
    const std::string cd = dir + "/t.cda";
    WriteBytes(cd, "nothing");

    OpenList* list = nullptr;
    ASSERT_EQ(OpenList_AddFile(&list, cd.c_str(), 5, 100, 200, 0x00FF0000u | 0xFFFF), S_OK);
    ASSERT_EQ(OpenList_AddFile(&list, a.c_str()), S_OK);
    ASSERT_EQ(OpenList_AddFile(&list, b.c_str()), S_OK);  // not added: a second project
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(std::string(list->entries[0].path), a);
    const OpenListEntry& placed = list->entries[1];
    EXPECT_EQ(placed.flags, 0x00FF0000u | kOpenEntryPlaced) << "the caller's lower half is the list's own";
    EXPECT_EQ(placed.offset, 5);
    EXPECT_EQ(placed.start, 100);
    EXPECT_EQ(placed.length, 200);
    ASSERT_EQ(OpenList_AddFile(&list, b.c_str(), 0, 0, -1, 0, -1, 0, TRUE), S_OK);
    EXPECT_EQ(std::string(list->entries[0].path), b);
    OpenList_Free(list);

    list = new OpenList;
    for (const std::string& p : {junk, a, cd, b}) {
        OpenListEntry e{};
        std::snprintf(e.path, sizeof e.path, "%s", p.c_str());
        list->entries.push_back(e);
    }
    DWORD bits = 0;
    ASSERT_EQ(OpenList_Classify(list, TRUE, &bits, TRUE), S_OK);
    EXPECT_EQ(bits, OpenList_KindBit(1) | OpenList_KindBit(6) | OpenList_KindBit(12));
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(std::string(list->entries[0].path), a) << "the first project, moved to the front";
    EXPECT_EQ(list->entries[1].kind, kOpenKindCdTrack);
    OpenList_Free(list);
}

// Libraries opened as files are looked at, never loaded: a file without readable version texts
// is passed over without a box, and the components of a list are taken out of it.
TEST_F(OpenListTest, ComponentsAreTakenOutOfTheListWithoutBeingLoaded) {
    const std::string library = dir + "/plugin.dll", text = dir + "/notes.dll";
    WriteBytes(library, LibraryBytes());
    WriteBytes(text, "just words");
    for (const std::string& path : {library, text, dir + "/missing.dll"})
        EXPECT_EQ(OpenList_SelfRegisterFile(nullptr, path.c_str()), S_FALSE) << path;
    EXPECT_TRUE(boxes.texts.empty());
    OpenList* list = nullptr;
    ASSERT_EQ(OpenList_AddFile(&list, library.c_str(), 0, 0, -1, 0, -1, kOpenKindComponent, TRUE), S_OK);
    ASSERT_EQ(OpenList_AddFile(&list, text.c_str(), 0, 0, -1, 0, -1, kOpenKindLibrary, TRUE), S_OK);
    EXPECT_EQ(OpenList_RegisterComponents(list, nullptr), S_OK);
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_EQ(list->entries[0].kind, kOpenKindLibrary);
    OpenList_Free(list);
}

// The pure kind and stream functions, as tables.
TEST_F(OpenListTest, KindAndStreamFunctionsFollowTheirTables) {
    for (LONG k = 0; k <= 20; ++k) {
        const bool media = k == 2 || k == 3 || k == 4 || k == 5 || k == 11 || k == 12;
        EXPECT_EQ(OpenList_IsMediaKind(k), media ? TRUE : FALSE) << k;
        const bool project = k == 6 || k == 10 || k == 13 || k == 15;
        EXPECT_EQ(OpenList_IsProjectKind(k), project ? TRUE : FALSE) << k;
    }
    const DWORD order[] = {3, 2, 1, 4, 5, 0, 0};
    for (int i = -1; i < 7; ++i) EXPECT_EQ(OpenList_StreamTypeOrder(i), i < 0 ? 0u : order[i]) << i;
    struct Fit {
        DWORD flags;
        LONG track;
        BOOL fits;
    };
    for (const Fit& f : {Fit{0, 9, TRUE}, Fit{1, 2, TRUE}, Fit{2, 2, FALSE}, Fit{2, 3, TRUE}, Fit{4, 4, TRUE},
                         Fit{3, 4, FALSE}, Fit{7, 1, FALSE}})
        EXPECT_EQ(OpenList_FileFitsTrackKind(f.flags, f.track), f.fits) << f.flags << " " << f.track;
    EXPECT_TRUE(OpenList_IsCdTrackFile("/a/Track 1.cda"));
    EXPECT_TRUE(OpenList_IsCdTrackFile("/a/Track 1.CDA"));
    EXPECT_FALSE(OpenList_IsCdTrackFile("/a/Track 1.Cda"));
    EXPECT_FALSE(OpenList_IsCdTrackFile("/a.cda/x"));
    EXPECT_FALSE(OpenList_IsCdTrackFile("/a/cda"));
}

// A media file's streams counted: all usable, per type up to the first unusable one, and the
// tracks a drop makes, in the type order, per type or per stream.
TEST_F(OpenListTest, StreamsAreCountedUpToTheFirstUnusableOne) {
    if (!UseMedia()) GTEST_SKIP() << "sox is not installed";
    // A wave's audio stream, and more streams added in memory.
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(Media_Create(Wav(dir + "/m.wav", "0.1").c_str(), &m), S_OK);
    ASSERT_EQ(Media_Open(m), S_OK);
    ASSERT_EQ(Media_GetStreamCount(m), 1);
    tKWMEDIASTREAM* s = nullptr;
    for (DWORD type : {KWSTREAM_AUDIO, KWSTREAM_AUDIO, KWSTREAM_VIDEO, KWSTREAM_MIDI})
        ASSERT_EQ(Media_AddStream(m, type, &s), S_OK);
    Media_GetStream(m, 1)->flags |= KWSTREAM_CANNOTOPEN;
    EXPECT_EQ(OpenList_CountStreams(m), 4);
    EXPECT_EQ(OpenList_CountUsableStreams(m, KWSTREAM_AUDIO), 1) << "stops at the unusable second";
    EXPECT_EQ(OpenList_CountUsableStreams(m, KWSTREAM_VIDEO), 1);
    EXPECT_EQ(OpenList_CountTracksForStreams(m, 0, TRUE), 3);
    EXPECT_EQ(OpenList_CountTracksForStreams(m, 1, FALSE), 1);
    EXPECT_EQ(OpenList_CountTracksForStreams(m, 2 | 4, FALSE), 2);
    Media_Destroy(m);
}

// Hostile archives: names that climb out, absolute names, drive letters, links and sizes that
// lie write nothing outside the fresh folder; the honest entries come out whole.
TEST_F(OpenListArchive, HostileEntriesWriteNothingOutsideAFreshFolder) {
    const std::string archive = dir + "/evil.zip";
    WriteBytes(archive, MakeZip({
                            {"ok.txt", "fine"},
                            {"../escaped.txt", "bad"},
                            {"sub/../../escaped2.txt", "bad"},
                            {"/tmp/absolute.txt", "bad"},
                            {"C:\\drive.txt", "bad"},
                            {"link", "/etc", -1, (0120777u << 16)},
                            {"lies.txt", "0123456789", 4},               // declares less than it holds
                            {"more.txt", "0123456789", 20},              // declares more
                            {"sub/nested.txt", "deep"},
                        }));
    const std::string parent = dir + "/out";
    fs::create_directories(parent);
    char folder[4096] = "";
    ASSERT_EQ(OpenList_MakeExtractionFolder(archive.c_str(), parent.c_str(), folder, sizeof folder), S_OK);
    EXPECT_EQ(std::string(folder), parent + "/evil 1/");
    ASSERT_EQ(OpenList_ExtractArchive(archive.c_str(), folder, nullptr), S_OK);
    EXPECT_EQ(ReadBytes(std::string(folder) + "ok.txt"), "fine");
    EXPECT_EQ(ReadBytes(std::string(folder) + "sub/nested.txt"), "deep");
    EXPECT_FALSE(fs::exists(dir + "/escaped.txt"));
    EXPECT_FALSE(fs::exists(parent + "/escaped.txt"));
    EXPECT_FALSE(fs::exists(parent + "/escaped2.txt"));
    EXPECT_FALSE(fs::exists(std::string(folder) + "lies.txt"));
    EXPECT_FALSE(fs::exists(std::string(folder) + "more.txt"));
    EXPECT_FALSE(fs::is_symlink(std::string(folder) + "link")) << "a link entry is never a link";
    // Nothing outside the folder at all: only the archive, the parent and what is below it.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string p = e.path().string();
        EXPECT_TRUE(p == archive || p.rfind(parent, 0) == 0) << p;
    }

    // The next extraction of the same archive takes a folder of its own; nothing is replaced.
    WriteBytes(std::string(folder) + "ok.txt", "mine");
    char second[4096] = "";
    ASSERT_EQ(OpenList_MakeExtractionFolder(archive.c_str(), parent.c_str(), second, sizeof second), S_OK);
    EXPECT_EQ(std::string(second), parent + "/evil 2/");
    ASSERT_EQ(OpenList_ExtractArchive(archive.c_str(), folder, nullptr), S_OK);
    EXPECT_EQ(ReadBytes(std::string(folder) + "ok.txt"), "mine");

    // A link planted on the way out of the folder is not followed.
    const std::string outside = dir + "/outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, std::string(second) + "sub");
    ASSERT_EQ(OpenList_ExtractArchive(archive.c_str(), second, nullptr), S_OK);
    EXPECT_FALSE(fs::exists(outside + "/nested.txt"));

    // Long names are cut to 20 characters for the folder.
    ASSERT_EQ(OpenList_MakeExtractionFolder((dir + "/a very long archive name indeed.trd-zip").c_str(), parent.c_str(),
                                            second, sizeof second),
              S_OK);
    EXPECT_EQ(std::string(second), parent + "/a very long archive  1/");
}

// A plain zip is opened only when the caller allows it; a project archive is extracted into the
// working folder and its project opened from there, the media beside it.
TEST_F(OpenListArchive, AProjectArchiveOpensFromItsExtractionAndAPlainZipOnlyWhenAllowed) {
    const std::string zip = dir + "/plain.zip";
    WriteBytes(zip, MakeZip({{"a.txt", "x"}}));
    OpenListEntry entry{};
    std::snprintf(entry.path, sizeof entry.path, "%s", zip.c_str());
    entry.kind = kOpenKindZip;
    EXPECT_EQ(OpenList_OpenZip(&entry), S_FALSE);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("plain.zip could not be opened"), std::string::npos) << boxes.texts[0];
    EXPECT_FALSE(fs::exists(dir + "/plain 1"));

    MakeCurrent();
    const std::string inner = SavedProject("song.trd");
    const std::string loop = dir + "/loop.wav";
    WriteBytes(loop, "RIFF-not-really");
    const std::string archive = dir + "/song.trd-zip";
    {
        CArchive a;
        ASSERT_EQ(a.Open(archive.c_str(), 1), S_OK);
        ASSERT_EQ(a.AddEntryToArchive(inner.c_str(), nullptr), S_OK);
        ASSERT_EQ(a.AddEntryToArchive(loop.c_str(), nullptr), S_OK);
        ASSERT_EQ(a.AddCentralDirectory(), S_OK);
        ASSERT_EQ(a.Close(), S_OK);
    }
    Project_ArchiveFlag = FALSE;
    ASSERT_EQ(OpenList_OpenFile(archive.c_str()), S_OK);
    BgOps_WaitUntilIdle();
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_TRUE(p);
    const std::string opened = Project_GetFileName(p);
    EXPECT_NE(opened, inner);
    EXPECT_EQ(fs::path(opened).filename(), "song.trd");
    EXPECT_EQ(ReadBytes(opened), ReadBytes(inner));
    EXPECT_EQ(ReadBytes((fs::path(opened).parent_path() / "loop.wav").string()), "RIFF-not-really");
    EXPECT_TRUE(Project_ArchiveFlag);
    EXPECT_EQ(fs::path(opened).parent_path().filename(), "song 1");
    Project_ArchiveFlag = FALSE;
}
