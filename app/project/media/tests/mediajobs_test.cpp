// Track media jobs over real WAV files made by sox: a loop track's media loaded into memory on
// the worker, a one-shot over the memory limit left on disk, an offline media reported to the
// waiting caller, the caching job, and a track given another media with the pool uses moved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/mediaprefs.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"
#include "testing/tools.h"

namespace {

namespace fs = std::filesystem;

class MediaJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        MediaPrefs_SetDefaults(MediaPrefs_Get());
        fiotest::ClearStores();
        plugins.AddWav();
        FileIOManager_SetPluginFolderForTests(plugins.Dir().c_str());
        manager = fiotest::MakeManager();
        ASSERT_TRUE(manager);
        Media_SetFileIOManager(manager.get());
        dir = kwtest::MakeTempDir("jobs");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        BgOps_WaitUntilIdle();
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        MediaPrefs_SetDefaults(MediaPrefs_Get());
        Media_SetFileIOManager(nullptr);
        manager.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }
    tKWTRACK* TrackWith(const std::string& name, const char* seconds, DWORD type) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(kwtest::SoxMake(path, "-n -r 8000 -c 1 -b 16", std::string("synth ") + seconds + " sine 200"));
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name.c_str()), S_OK);
        EXPECT_EQ(Track_ReplaceMedia(t, m, type), S_OK);
        return t;
    }

    fiotest::PluginFolder plugins{"jobplugins"};
    fiotest::ManagerPtr manager;
    std::string dir;
    tKWPROJECT* p = nullptr;
};

TEST_F(MediaJobsTest, LoopTrackMediaIsLoadedAndLongOneShotsStayOnDisk) {
    tKWTRACK* loop = TrackWith("loop.wav", "1", KWTRACKTYPE_LOOP);
    EXPECT_EQ(loop->mediaLength, 10000000);
    EXPECT_EQ(Track_QueueMediaLoad(loop, TRUE), S_OK);
    EXPECT_TRUE(loop->media->memHeld);
    EXPECT_EQ(loop->media->memSize, 16000u);
    EXPECT_EQ(Project_QueueLoopCaching(p), S_OK);
    BgOps_WaitUntilIdle();

    MediaPrefs_Get()->oneShotMemoryLimit = 5000000;  // 0.5 s
    tKWTRACK* shot = TrackWith("shot.wav", "1", KWTRACKTYPE_ONESHOT);
    EXPECT_EQ(Track_QueueMediaLoad(shot, TRUE), S_OK);
    EXPECT_FALSE(shot->media->memHeld);
    tKWTRACK* beat = TrackWith("beat.wav", "0.2", KWTRACKTYPE_BEATMAPPED);
    EXPECT_EQ(Track_QueueMediaLoad(beat, TRUE), S_OK);
    EXPECT_FALSE(beat->media->memHeld);
}

// An offline media is not loaded (the job does nothing) and the waiting caller is told.
TEST_F(MediaJobsTest, OfflineMediaIsReportedToTheWaitingCaller) {
    tKWTRACK* loop = TrackWith("gone.wav", "0.5", KWTRACKTYPE_LOOP);
    tKWMEDIA* m = loop->media;
    Media_CloseFile(m, FALSE);
    fs::remove(m->fileName);
    EXPECT_EQ(Track_QueueMediaLoad(loop, TRUE), KWMEDIA_E_OPEN);
    EXPECT_TRUE(m->flags & KWMEDIA_OFFLINE);
    EXPECT_FALSE(m->memHeld);
}

TEST_F(MediaJobsTest, ReplacingMediaMovesThePoolUse) {
    tKWTRACK* t = TrackWith("a.wav", "0.5", KWTRACKTYPE_ONESHOT);
    tKWMEDIA* a = t->media;
    EXPECT_EQ(MediaPool_GetNodeUseCount(MediaPool_FindNode(&p->mediaPool, a->fileName)), 1);
    tKWTRACK* other = TrackWith("b.wav", "0.25", KWTRACKTYPE_ONESHOT);
    tKWMEDIA* b = other->media;
    ASSERT_EQ(Track_ReplaceMedia(t, b, KWTRACKTYPE_LOOP), S_OK);
    EXPECT_EQ(t->media, b);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(t->mediaLength, 2500000);
    EXPECT_EQ(MediaPool_GetNodeUseCount(MediaPool_FindNode(&p->mediaPool, b->fileName)), 2);
    // The last use of the first media went: it left the project's pool.
    EXPECT_TRUE(MediaPool_IsEnd(MediaPool_FindNode(&p->mediaPool, (dir + "/a.wav").c_str())));
}

}  // namespace
