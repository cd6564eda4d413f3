// Media jobs over real WAV files made by sox: a loop track's media loaded into memory on the
// worker with its loop segments prepared, a one-shot over the memory limit left on disk, an
// offline media reported to the waiting caller, the caching job, a media opened for the
// caller's loop record, a track opened for its new type and given new media with its loop
// information, a track's media read again, and a track given another media with the pool
// uses moved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/project/media/bgops.h"
#include "app/project/media/loopfile.h"
#include "app/project/media/media.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/render/loopinfo.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "testing/tools.h"

namespace {

namespace fs = std::filesystem;

class MediaJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("jobs");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        BgOps_WaitUntilIdle();
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        Prefs_SetDefaults(Prefs_Get());
        io.Stop();
    }
    // A sine WAV file, with a loop head when given.
    std::string MakeFile(const std::string& name, const char* seconds, const tKWLOOPCHUNK* head = nullptr) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(kwtest::SoxMake(path, "-n -r 8000 -c 1 -b 16", std::string("synth ") + seconds + " sine 200"));
        if (head) {
            BYTE bytes[KWLOOPFILE_HEAD_SIZE];
            std::memcpy(bytes, head, sizeof(bytes));
            EXPECT_EQ(MediaLoopFile_WriteHead(path.c_str(), bytes), S_OK);
        }
        return path;
    }
    // The same, opened in the project's pool.
    tKWMEDIA* Wav(const std::string& name, const char* seconds, const tKWLOOPCHUNK* head = nullptr) {
        const std::string path = MakeFile(name, seconds, head);
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
        if (m && head) {
            EXPECT_EQ(Media_ReadLoopInfo(m), S_OK);
        }
        return m;
    }
    tKWTRACK* TrackWith(const std::string& name, const char* seconds, DWORD type) {
        tKWMEDIA* m = Wav(name, seconds);
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name.c_str()), S_OK);
        EXPECT_EQ(Track_ReplaceMedia(t, m, type), S_OK);
        return t;
    }

    mediatest::MediaIO io{"jobplugins"};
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

    Prefs_Get()->ramOneShotThresholdNanos = 5000000;  // 0.5 s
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

// User markers at frames 0, 2000 and 5000 of a loop (kind 7 starts a slice).
void AddMarkers(tKWLOOPINFO* info) {
    ASSERT_EQ(KwList_CreateExZ(&info->markers.markers, sizeof(StretchMarker), 0, 16, KWLIST_ARRAY, 0, 0, 0), S_OK);
    const StretchMarker ms[] = {{0, 2, 0, 7}, {2000, 2, 0, 7}, {5000, 2, 0, 7}};
    ASSERT_EQ(KwList_InsertList(info->markers.markers, -1, ms, 3), S_OK);
}

LONG Slices(const tKWLOOPINFO* info) {
    return info->slices ? info->slices->nItems : 0;
}

TEST_F(MediaJobsTest, ALoopTracksLoadPreparesItsSegmentsFromItsMarkers) {
    tKWTRACK* loop = TrackWith("marked.wav", "1", KWTRACKTYPE_LOOP);
    AddMarkers(&loop->loopInfo);
    loop->mediaLoadPending = TRUE;
    ASSERT_EQ(Track_QueueMediaLoad(loop, TRUE), S_OK);
    EXPECT_EQ(Slices(&loop->loopInfo), 3);
    EXPECT_EQ(loop->loopInfo.format.nSamplesPerSec, 8000u);
    EXPECT_EQ(loop->loopInfo.dataSize, 16000u);
    EXPECT_EQ(loop->loopInfo.markers.markers->nItems, 3);
    EXPECT_FALSE(loop->mediaLoadPending);
    EXPECT_EQ(MediaPool_GetNodeUseCount(MediaPool_FindNode(MediaPool_GetGlobal(), loop->media->fileName)), 0);
}

TEST_F(MediaJobsTest, OpenPreparesTheCallersRecordWhenTheJobCompletes) {
    tKWMEDIA* m = Wav("open.wav", "1");
    tKWLOOPINFO* info = nullptr;
    ASSERT_EQ(LoopInfo_Create(&info), S_OK);
    AddMarkers(info);
    ASSERT_EQ(Media_QueueOpen(m, info), S_OK);
    EXPECT_EQ(Slices(info), 0);  // the caller's record changes only in the completion
    BgOps_WaitUntilIdle();
    EXPECT_EQ(Slices(info), 3);
    EXPECT_TRUE(m->memHeld);
    EXPECT_EQ(info->dataSize, m->memSize);
    // A one-shot has no segments to prepare.
    LoopInfo_FreeSegments(info);
    LoopInfo_SetOneShot(&info->chunk);
    ASSERT_EQ(Media_QueueOpen(m, info), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(Slices(info), 0);
    EXPECT_EQ(info->markers.markers->nItems, 3);
    LoopInfo_Destroy(info);
}

TEST_F(MediaJobsTest, OpenForTrackWaitsAndGivesTheTrackItsNewType) {
    tKWTRACK* t = TrackWith("shot.wav", "0.5", KWTRACKTYPE_ONESHOT);
    tKWLOOPINFO info{};
    info.chunk = t->loopInfo.chunk;
    LoopInfo_SetLoop(&info.chunk);
    info.chunk.beats = 2;
    ASSERT_EQ(Media_QueueOpenForTrack(t, &info), S_OK);
    EXPECT_FALSE(BgOps_IsBusy());
    EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(t->loopInfo.chunk.beats, 2u);
    EXPECT_TRUE(t->media->memHeld);

    // The file cut short behind the reader's back: the load fails and the track keeps its type.
    tKWTRACK* cut = TrackWith("cut.wav", "0.5", KWTRACKTYPE_ONESHOT);
    fs::resize_file(cut->media->fileName, 100);
    EXPECT_TRUE(FAILED(Media_QueueOpenForTrack(cut, &info)));
    EXPECT_EQ(cut->trackType, KWTRACKTYPE_ONESHOT);
    EXPECT_FALSE(cut->media->memHeld);
}

TEST_F(MediaJobsTest, TypeChangeGivesTheTrackTheMediaWithItsOwnLoopInformation) {
    tKWTRACK* t = TrackWith("old.wav", "0.5", KWTRACKTYPE_ONESHOT);
    const std::string oldPath = t->media->fileName;
    const tKWLOOPCHUNK head{0, 60, 0, 0.0f, 4, 4, 4, 96.0f};
    tKWMEDIA* looped = Wav("looped.wav", "1", &head);
    ASSERT_EQ(Media_QueueTrackTypeChange(t, looped, TRUE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(t->media, looped);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP);
    EXPECT_FLOAT_EQ(t->loopInfo.chunk.tempo, 96.0f);
    EXPECT_TRUE(looped->memHeld);
    EXPECT_TRUE(MediaPool_IsEnd(MediaPool_FindNode(&p->mediaPool, oldPath.c_str())));
    // The job's own use of the media is given back.
    EXPECT_EQ(MediaPool_GetNodeUseCount(MediaPool_FindNode(MediaPool_GetGlobal(), looped->fileName)), 0);

    // A media whose data cannot be read (cut short behind the reader's back): the track keeps
    // what it had, and the media, opened for this change alone, goes.
    const std::string path = MakeFile("broken.wav", "1", &head);
    tKWMEDIA* broken = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &broken, 0, nullptr), S_OK);
    ASSERT_EQ(Media_ReadLoopInfo(broken), S_OK);
    fs::resize_file(path, 100);
    ASSERT_EQ(Media_QueueTrackTypeChange(t, broken, TRUE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(t->media, looped);
    EXPECT_TRUE(MediaPool_IsEnd(MediaPool_FindNode(MediaPool_GetGlobal(), path.c_str())));
}

TEST_F(MediaJobsTest, ReloadReadsTheMediaAgainAndRebuildsTheTrack) {
    tKWTRACK* t = TrackWith("reload.wav", "1", KWTRACKTYPE_LOOP);
    ASSERT_EQ(Track_QueueMediaLoad(t, TRUE), S_OK);
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(t->media, KWSTREAM_AUDIO);
    s->flags |= KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN;
    t->flags &= ~KWTRACK_FLAG_REBUILD;
    p->ownChangeFlags = 0;
    UiDirtyFlags = {};
    ASSERT_EQ(Track_ReloadMedia(t), S_OK);
    EXPECT_TRUE(t->media->memHeld);
    EXPECT_EQ(t->media->memSize, 16000u);
    EXPECT_FALSE(s->flags & (KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN));
    EXPECT_TRUE(t->flags & KWTRACK_FLAG_REBUILD);
    EXPECT_EQ(p->ownChangeFlags & 0x20200u, 0x20200u);
    EXPECT_TRUE(UiDirtyFlags.ui & 0x200);

    // Gone from disk: the copy cannot be read again and the caller hears of it.
    Media_CloseFile(t->media, FALSE);
    fs::remove(t->media->fileName);
    EXPECT_EQ(Track_ReloadMedia(t), KWMEDIA_E_OPEN);
    EXPECT_FALSE(t->media->memHeld);
    EXPECT_TRUE(t->media->flags & KWMEDIA_OFFLINE);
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
