// Project archives between the save and the opener: an archive saved opens as the same project
// with its media, and the project opened from it, saved as a plain file, takes its media out of
// the working folder that goes with the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/project/document/projopen.h"
#include "app/project/document/projsave.h"
#include "app/project/document/tests/doctest.h"
#include "app/project/media/mediajobs.h"
#include "app/project/model/event.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/shell/openlist.h"
#include "testing/testenv.h"

namespace {

namespace fs = std::filesystem;
constexpr LONGLONG Q = 24576;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SaveArchiveTest : public doctest::DocTest {
protected:
    void SetUp() override {
        DocTest::SetUp();
        if (!UseMedia()) GTEST_SKIP() << "sox is not installed";
        dir = kwtest::MakeTempDir("archive");
        Project_ArchiveFlag = FALSE;
    }
    void TearDown() override {
        Project_ArchiveFlag = FALSE;
        DocTest::TearDown();
    }
    static tKWTRACK* OnlyTrack(tKWPROJECT* p) { return Project_GetTrackCount(p) == 1 ? Project_GetTrack(p, 0) : nullptr; }
    std::string dir;
};

}  // namespace

TEST_F(SaveArchiveTest, AnArchiveOpensAsTheSameProjectAndAPlainSaveTakesItsMediaAlong) {
    const std::string loop = Wav(kwtest::MakeTempDir("loops") + "/loop.wav", "0.5");
    tKWPROJECT* p = MakeCurrent();
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "drums"), S_OK);
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, loop.c_str(), &m, 0, nullptr), S_OK);
    ASSERT_EQ(Track_ReplaceMedia(t, m, KWTRACKTYPE_ONESHOT), S_OK);
    ASSERT_EQ(Event_Create(nullptr, p, t, 2 * Q, 4 * Q, 0, FALSE), S_OK);
    Undo_SetModified(p, 1);

    const std::string archive = dir + "/song.trd-zip";
    ASSERT_EQ(Save_SaveProjectArchive(p, archive.c_str(), -1, FALSE, FALSE), S_OK);
    ASSERT_EQ(Save_GetLastResult(), S_OK);
    EXPECT_FALSE(fs::exists(archive + "_"));
    EXPECT_FALSE(Project_IsModified(p));

    // Opened by the opener into a fresh project: the same track, event and media.
    MakeCurrent();
    ASSERT_EQ(OpenList_OpenFile(archive.c_str()), S_OK);
    BgOps_WaitUntilIdle();
    tKWPROJECT* opened = Project_GetCurrent();
    ASSERT_TRUE(opened);
    tKWTRACK* back = OnlyTrack(opened);
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->name, "drums");
    ASSERT_EQ(Track_GetEventCount(back), 1);
    EXPECT_EQ(Track_GetEvent(back, 0)->start, 2 * Q);
    ASSERT_TRUE(back->media);
    const std::string extracted = back->media->fileName;
    EXPECT_EQ(fs::path(extracted).filename(), "loop.wav");
    EXPECT_EQ(fs::path(extracted).parent_path(), fs::path(Project_GetFileName(opened)).parent_path());
    EXPECT_NE(extracted, loop);
    EXPECT_TRUE(ReadBytes(extracted) == ReadBytes(loop));
    EXPECT_TRUE(Project_ArchiveFlag);

    // Saved as a plain file without copying media: the extraction goes with the run, so the
    // media it holds come along; the project then stands without the working folder.
    Project_ArchiveFlag = FALSE;
    const std::string plainDir = kwtest::MakeTempDir("plain");
    ASSERT_EQ(Save_SaveProjectFile(opened, (plainDir + "/song.trd").c_str(), FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_EQ(Save_GetLastResult(), S_OK);
    EXPECT_EQ(std::string(back->media->fileName), plainDir + "/loop.wav");
    fs::remove_all(fs::path(extracted).parent_path());
    ASSERT_EQ(OpenList_OpenFile((plainDir + "/song.trd").c_str()), S_OK);
    BgOps_WaitUntilIdle();
    tKWTRACK* again = OnlyTrack(Project_GetCurrent());
    ASSERT_TRUE(again && again->media);
    EXPECT_EQ(std::string(again->media->fileName), plainDir + "/loop.wav");
    EXPECT_TRUE(ReadBytes(again->media->fileName) == ReadBytes(loop));
}
