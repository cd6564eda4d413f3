// The automation feed of a project track's effect at 120 BPM: through the track graph's
// callback as the engine drives it (run, buffers, stop, the codes it never or wrongly sends),
// and through the calls of the program's own render path (a reset counts the plug-in's time
// from the block it starts at and feeds that block; loops move the offset forward per pass).
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "app/project/model/trackfx.h"
#include "app/render/engine/fxautomation.h"
#include "app/render/engine/tests/fakeparams.h"
#include "app/render/engine/tests/playrig.h"
#include "app/render/engine/trackrender.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

using namespace fakeparams;
using Flush = std::pair<LONGLONG, LONGLONG>;

constexpr LONGLONG kQuarterTime = 5000000;  // a quarter note at 120 BPM, in 100-ns

// A project track with one test effect whose automation interfaces are a double of one
// parameter, and an envelope on that parameter: 0 at the start rising linearly to 1 at the
// first quarter note, held from there.
struct TrackFeed {
    playrig::PlayRig rig{256, false};
    tKWTRACK* track = nullptr;
    tKWTRACKFX* entry = nullptr;
    FakeParams* params = new FakeParams(kAllCurves);
    IUnknown* savedParams = nullptr;
    IUnknown* savedInfo = nullptr;

    TrackFeed() {
        params->AddRef();
        track = rig.Track(rig.Media(playrig::Signal(1024, 441.0)));
        EXPECT_EQ(Track_AddFxByClsid(rig.project, track, TestFx_ClassId(kFxGain)), S_OK);
        entry = Track_GetFxEntry(track, 0);
        EXPECT_NE(Track_GetRenderState(track), nullptr);
        EnvelopePoint points[] = {Point(0, 0.0f, KWENV_CURVE_LINEAR), Point(24576, 1.0f, KWENV_CURVE_HOLD)};
        EXPECT_EQ(Envelope_AddNew(&track->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 1.0f, 0.5f, KWENV_ID_FXPARAM_FIRST, 2,
                                  points),
                  S_OK);
        Envelope* e = Envelope_Find(&track->envelopes, KWENV_ID_FXPARAM_FIRST);
        e->plugInIndex = 0;
        e->paramIndex = 0;
        // The program's render path reads the entry's interfaces: the double stands in for them.
        savedParams = entry->mediaParams;
        savedInfo = entry->mediaParamInfo;
        entry->mediaParams = static_cast<IMediaParams*>(params);
        entry->mediaParamInfo = static_cast<IMediaParamInfo*>(params);
    }
    ~TrackFeed() {
        if (FxAutoFeed* feed = FxAuto_GetTrackFxFeed(track, 0)) {
            FxAuto_DropUiCallback(feed);
            FxAuto_FreeFeedCursors(feed);
        }
        entry->mediaParams = savedParams;
        entry->mediaParamInfo = savedInfo;
        params->Release();
    }
    LONG Call(DWORD code, LONGLONG time = 0, LONGLONG length = 0, DWORD flags = 0) {
        return FxAuto_TrackGraphCallback(nullptr, code, track, 0, params, params, DWORD(time), DWORD(time >> 32),
                                         DWORD(length), DWORD(length >> 32), flags);
    }
};

class FxTrackFeed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(FxTrackFeed, TheGraphCallbackFeedsTheRiseThenTheHoldAndFlushesAtStop) {
    TrackFeed f;
    ASSERT_EQ(f.Call(KWFXAUTO_ATTACH), S_OK);
    ASSERT_EQ(f.Call(KWFXAUTO_RUN, 0, 0), S_OK);
    const std::vector<Segment> rise{{0, kQuarterTime, 0.0f, 1.0f, MP_CURVE_LINEAR}};
    EXPECT_EQ(f.params->queue, rise);
    const int adds = f.params->adds;
    ASSERT_TRUE(f.params->flushLog.empty());
    // Buffers inside the open rise add and take back nothing.
    for (LONGLONG k = 0; k < 50; ++k) f.Call(KWFXAUTO_TIMEDURATION, k * 100000, 100000);
    EXPECT_EQ(f.params->adds, adds);
    EXPECT_TRUE(f.params->flushLog.empty());
    // The buffer at the point takes the rise back and adds the hold, open to the end of time.
    f.Call(KWFXAUTO_TIMEDURATION, 50 * 100000, 100000);
    EXPECT_EQ(f.params->flushLog, (std::vector<Flush>{{0, kQuarterTime}}));
    const std::vector<Segment> hold{{kQuarterTime, LLONG_MAX, 1.0f, 1.0f, MP_CURVE_JUMP}};
    EXPECT_EQ(f.params->queue, hold);
    ASSERT_EQ(f.Call(KWFXAUTO_STOP), 0);
    EXPECT_EQ(f.params->flushLog.back(), (Flush{kQuarterTime, LLONG_MAX}));
    EXPECT_TRUE(f.params->queue.empty());
    // A code the engine never sends, and one it does not know.
    EXPECT_EQ(f.Call(8), 1);
    EXPECT_EQ(f.Call(42), E_UNEXPECTED);
}

TEST_F(FxTrackFeed, AResetOnTheRenderPathFeedsTheBlockItStartsAt) {
    TrackFeed f;
    ASSERT_EQ(FxAuto_InitTrackFxFeed(f.track, f.entry, 0), S_OK);
    FxAutoFeed* feed = FxAuto_GetTrackFxFeed(f.track, 0);
    ASSERT_NE(feed->cursors, nullptr);
    // One second in, 4410 samples at 44.1 kHz: the plug-in's time starts at 0 there, so the
    // hold (from half a second) reaches it as a jump from before its start.
    ASSERT_EQ(FxAuto_PrepareTrackFxFeed(f.track, f.entry, 0, 44100, 4410, 44100, nullptr, TRUE), S_OK);
    EXPECT_EQ(feed->offset, -10000000);
    const std::vector<Segment> hold{{kQuarterTime - 10000000, LLONG_MAX, 1.0f, 1.0f, MP_CURVE_JUMP}};
    EXPECT_EQ(f.params->queue, hold);
    // A reset a quarter note before the point feeds the rise from there: the rise's start in
    // the plug-in's time is the minus quarter note, and the block [0, 0.1 s) lies inside it.
    ASSERT_EQ(FxAuto_PrepareTrackFxFeed(f.track, f.entry, 0, 11025, 4410, 44100, nullptr, TRUE), S_OK);
    const std::vector<Segment> rise{{-kQuarterTime / 2, kQuarterTime / 2, 0.0f, 1.0f, MP_CURVE_LINEAR}};
    EXPECT_EQ(f.params->queue, rise);
    // The next block is fed over its own timeline range: still inside the rise, nothing new.
    const int adds = f.params->adds;
    ASSERT_EQ(FxAuto_PrepareTrackFxFeed(f.track, f.entry, 0, 11025 + 4410, 4410, 44100, nullptr, FALSE), S_OK);
    EXPECT_EQ(f.params->adds, adds);
    // Clearing takes everything back and drops the cursors.
    ASSERT_EQ(FxAuto_ClearTrackFxFeed(f.track, f.entry, 0), 0);
    EXPECT_TRUE(f.params->queue.empty());
    EXPECT_EQ(feed->cursors, nullptr);
}

TEST_F(FxTrackFeed, AnEntryWithoutItsInterfacesIsLeftAlone) {
    TrackFeed f;
    f.entry->mediaParamInfo = nullptr;
    EXPECT_EQ(FxAuto_InitTrackFxFeed(f.track, f.entry, 0), S_FALSE);
    EXPECT_EQ(FxAuto_PrepareTrackFxFeed(f.track, f.entry, 0, 0, 100, 44100, nullptr, TRUE), S_FALSE);
    EXPECT_EQ(FxAuto_ClearTrackFxFeed(f.track, f.entry, 0), S_FALSE);
    EXPECT_EQ(FxAuto_GetTrackFxFeed(f.track, kTrackFxFeeds), nullptr);
    EXPECT_EQ(f.params->adds, 0);
}

TEST(FxTrackFeedLoop, EachPassThroughTheLoopStartMovesTheStreamOnByOneLoop) {
    // Loop [1 s, 2 s) at 44.1 kHz.
    _tag_looppoint loop{};
    loop.enabled = 1;
    loop.timeStart = 10000000;
    loop.timeLength = 10000000;
    FxAutoFeed feed{};
    FxAuto_AdjustForLoopAtPosition(&feed, loop, 5000000, 44100);  // before the loop: not armed
    EXPECT_FALSE(feed.loopArmed);
    FxAuto_AdjustForLoopAtPosition(&feed, loop, 10000000, 44100);  // entering arms, no shift
    EXPECT_TRUE(feed.loopArmed);
    EXPECT_EQ(feed.offset, 0);
    FxAuto_AdjustForLoopAtPosition(&feed, loop, 15000000, 44100);
    EXPECT_EQ(feed.offset, 0);
    FxAuto_AdjustForLoopAtPosition(&feed, loop, 10000000, 44100);  // back at the start: one pass
    FxAuto_AdjustForLoopAtPosition(&feed, loop, 10000000, 44100);
    EXPECT_EQ(feed.offset, 20000000);
    loop.enabled = 0;
    FxAuto_AdjustForLoopAtPosition(&feed, loop, 10000000, 44100);
    EXPECT_FALSE(feed.loopArmed);
    // Playback that starts after the loop end is not taken in.
    loop.enabled = 1;
    FxAuto_AdjustForLoopAtPosition(&feed, loop, 25000000, 44100);
    EXPECT_FALSE(feed.loopArmed);
}

}  // namespace
