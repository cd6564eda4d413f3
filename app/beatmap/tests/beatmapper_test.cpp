// The Beatmapper's Finish over the 120 BPM click file: what lands in the track and the tempo
// map, as one undo step, and the measure lengths it refuses.
#include "app/beatmap/beatmapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/beatmap/tests/beatfiles.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "kernel/engine/transport/engineapi.h"
#include "testing/testenv.h"

namespace {

class BeatMapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("beatmapper");
        ASSERT_TRUE(beattest::WriteCheckFile(dir + "/e.wav"));
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), (dir + "/e.wav").c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(Project_CreateTrack(&track, p, KWTRACK_AUDIO, -1, "song"), S_OK);
        ASSERT_EQ(Track_ReplaceMedia(track, m, KWTRACKTYPE_ONESHOT), S_OK);
    }
    void TearDown() override {
        BgOps_WaitUntilIdle();
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    LONG TopAction() const {
        LONG a = 0;
        Undo_GetTopActionId(p->undoStore, &a);
        return a;
    }

    mediatest::MediaIO io{"beatmapperplugins"};
    std::string dir;
    tKWPROJECT* p = nullptr;
    tKWTRACK* track = nullptr;
};

TEST_F(BeatMapperTest, FinishWritesTheTrackAndTheProjectTempoAsOneStep) {
    BeatMapperState* s = BeatMapper_CreateState(track, TRUE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mediaLength, 600000000);
    s->downbeatOffset = 10117914;
    s->measureLength = 20009070;
    s->changeProjectTempo = TRUE;
    const DWORD before = Undo_GetTotalCount(p->undoStore);
    ASSERT_EQ(BeatMapper_ApplyResult(s, 0), S_OK);
    EXPECT_EQ(track->trackType, KWTRACKTYPE_BEATMAPPED);
    EXPECT_EQ(track->loopInfo.chunk.beats, 1011791u);  // the offset as stored, in microseconds
    EXPECT_EQ(Track_GetBeatmapOffset(track), 10117910);
    EXPECT_NEAR(Track_GetOriginalTempo(track), 119.9456, 1e-4);
    EXPECT_EQ(TempoMap_GetTempoAt(&p->tempoMap, 0), 500227u);
    EXPECT_EQ(Undo_GetTotalCount(p->undoStore), before + 1);
    EXPECT_EQ(TopAction(), 30);
    BeatMapper_FreeState(s);
}

// Lengths outside 0.8 s .. 6 s (and so a tempo of 0) are refused with the track untouched.
TEST_F(BeatMapperTest, FinishRefusesMeasuresOutsideItsRange) {
    BeatMapperState* s = BeatMapper_CreateState(track, TRUE);
    ASSERT_NE(s, nullptr);
    s->changeProjectTempo = TRUE;
    const DWORD before = Undo_GetTotalCount(p->undoStore);
    for (LONGLONG length : {0LL, 7999999LL, 60000001LL}) {
        s->measureLength = length;
        EXPECT_EQ(BeatMapper_ApplyResult(s, 0), E_INVALIDARG) << length;
    }
    EXPECT_EQ(track->trackType, KWTRACKTYPE_ONESHOT);
    EXPECT_EQ(Undo_GetTotalCount(p->undoStore), before);
    struct Case {
        double bpm;
        LONGLONG length;
    };
    for (Case c : {Case{120.0, 20000000}, Case{300.0, 8000000}, Case{40.0, 60000000}, Case{0.0, 0}}) {
        EXPECT_EQ(BeatMapper_MeasureFromTempo(c.bpm), c.length) << c.bpm;
        EXPECT_DOUBLE_EQ(BeatMapper_TempoFromMeasure(c.length), c.bpm);
    }
    BeatMapper_FreeState(s);
}

// The size of the track's file at each hold and release of the transport.
struct FileAtHolds {
    static inline std::string path;
    static inline std::vector<std::pair<UINT, uintmax_t>> events;
    static HRESULT Client(IKWTransport*, UINT code, DWORD*, ULONG_PTR, LONGLONG*, LONG) {
        if (code == TN_SUSPEND || code == TN_RESUME) events.emplace_back(code, std::filesystem::file_size(path));
        return S_OK;
    }
};

// "Save with file" writes the loop information into the media's own file, which closes its
// streams and opens them again: the transport is held around the write, so play never reads
// a stream as it goes; without that choice nothing is held.
TEST_F(BeatMapperTest, SavingIntoTheFileHoldsTheTransportAroundTheWrite) {
    for (const BOOL save : {FALSE, TRUE}) {
        SCOPED_TRACE(save);
        BeatMapperState* s = BeatMapper_CreateState(track, TRUE);
        ASSERT_NE(s, nullptr);
        s->downbeatOffset = 0;
        s->measureLength = 20000000;
        s->saveWithFile = save;
        FileAtHolds::path = dir + "/e.wav";
        FileAtHolds::events.clear();
        const uintmax_t before = std::filesystem::file_size(FileAtHolds::path);
        Transport_SetClientContext(FileAtHolds::Client, 0);
        EXPECT_EQ(BeatMapper_ApplyResult(s, 0), S_OK);
        Transport_SetClientContext(nullptr, 0);
        BeatMapper_FreeState(s);
        if (!save) {
            EXPECT_TRUE(FileAtHolds::events.empty());
            continue;
        }
        ASSERT_EQ(FileAtHolds::events.size(), 2u);
        EXPECT_EQ(FileAtHolds::events[0], std::make_pair(UINT(TN_SUSPEND), before));
        EXPECT_EQ(FileAtHolds::events[1].first, UINT(TN_RESUME));
        EXPECT_GT(FileAtHolds::events[1].second, before);  // the loop information is in by the release
    }
}

// A job of the program's that runs beside the wizard for a while and keeps its result.
struct NeighbourJob : BackgroundJob {
    HRESULT* seen;
};

HRESULT NeighbourWork(BackgroundJob* b, LONG phase) {
    auto* j = static_cast<NeighbourJob*>(b);
    if (phase == 1) {
        *j->seen = b->result;
        return b->result;
    }
    for (int i = 0; i < 40; ++i) {
        if (BgOps_IsCancelled(b)) return KWBGJOB_E_CANCELLED;
        Sleep(2);
    }
    return S_OK;
}

// Leaving the wizard ends its own analysis only: a job queued by someone else runs to its end.
TEST_F(BeatMapperTest, LeavingTheWizardCancelsOnlyItsOwnJobs) {
    BeatMapperState* s = BeatMapper_CreateState(track, TRUE);
    ASSERT_NE(s, nullptr);
    HRESULT seen = E_PENDING;
    auto* other = BgOps_AllocJobOf<NeighbourJob>();
    other->work = NeighbourWork;
    other->seen = &seen;
    ASSERT_EQ(BgOps_QueueJob(other), S_OK);
    BeatMapper_FreeState(s);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(seen, S_OK);
}

}  // namespace
