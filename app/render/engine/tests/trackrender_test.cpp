// Track rendering through the engine on the test driver: overlapping events of one track
// crossfading inside one timeline entry, tracks that feed no bus, loop information edited
// while playing, and the track channel operations.
#include <gtest/gtest.h>

#include <vector>

#include "app/project/model/trackfx.h"
#include "app/render/engine/tests/playrig.h"
#include "app/render/engine/trackrender.h"
#include "app/render/loopstretch.h"
#include "app/render/tests/loopfixture.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/tests/fxtest.h"
#include "kernel/plugins/trackgraph.h"

namespace {

using namespace playrig;

void ExpectMix(const std::vector<float>& out, const Layout& layout, LONGLONG from, LONGLONG to) {
    for (LONGLONG f = from; f < to; ++f)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR(out[size_t(f) * 2 + c], float(layout.At(f, c)), 2e-7 * layout.At(f, c, true))
                << "frame " << f << " channel " << c;
}

LONGLONG BusFrames() {
    return LONGLONG(Engine_GetRenderContext()->buses[0].framesDone);
}

TrackRenderState* StateOf(tKWTRACK* t) {
    return static_cast<TrackRenderState*>(t->renderHook.state[0]);
}

LONGLONG TimeOfQuarters(const tKWTRACK* t, LONGLONG quarters) {
    return TempoMap_TickToTime(&t->project->tempoMap, quarters * kQuarterTicks);
}

// Writes the track's timeline by hand, as the model would for events that overlap: `fill`
// fills the entries in order; a gap and the terminator close it.
void WriteTimeline(tKWTRACK* t, LONG entries, const std::function<void(LONG, tKWTIMELINEENTRY*)>& fill,
                   LONGLONG endQuarter) {
    ASSERT_NE(t->timeline, nullptr);
    ASSERT_EQ(KwList_ArrayForceItemCount(t->timeline, entries + 2, FALSE), S_OK);
    for (LONG i = 0; i < entries; ++i) fill(i, Track_GetTimelineEntry(t, i));
    const KwTrel_TempoMap* map = &t->project->tempoMap;
    tKWTIMELINEENTRY* gap = Track_GetTimelineEntry(t, entries);
    std::memset(gap, 0, sizeof *gap);
    gap->startTick = endQuarter * kQuarterTicks;
    gap->startTime = TempoMap_TickToTime(map, gap->startTick);
    TempoMap_TicksToTimeOffset(map, gap->startTick, &gap->playTime);
    gap->pitchRatio = 1.0;
    tKWTIMELINEENTRY* end = Track_GetTimelineEntry(t, entries + 1);
    std::memset(end, 0, sizeof *end);
    end->startTick = KWTIMELINE_END_TICK;
    end->startTime = end->playTime = KWTIMELINE_END_TIME;
    end->pitchRatio = 1.0;
    t->flags &= ~KWTRACK_FLAG_REBUILD;
}

// Two events of a DC file on one track overlap for a quarter note, the first fading out while
// the second fades in: the overlap is one entry of two halves, and the level across it is what
// the fade curves give.
TEST(TrackRender, OverlappingEventsOfOneTrackCrossfadeInOneEntry) {
    for (const CrossfadeCase& c : kCrossfades) {
        SCOPED_TRACE(c.out);
        PlayRig rig;
        tKWMEDIA* m = rig.Media(std::vector<float>(400000, 0.5f));
        tKWTRACK* t = rig.Track(m);
        tKWEVENT* a = rig.Event(t, 0, 4);
        tKWEVENT* b = rig.Event(t, 3, 2);
        // a: body [0, 3), fade-out [3, 4) | b: fade-in [3, 4) as the second half, body [4, 5).
        WriteTimeline(
            t, 4,
            [&](LONG i, tKWTIMELINEENTRY* e) {
                const LONGLONG q = TimeOfQuarters(t, 1);
                switch (i) {
                case 0: Track_BuildTimelineEntry(e, t, a, 0, 0, 0, 3 * q, 1.0, 1, 0); break;
                case 1: Track_BuildTimelineEntry(e, t, a, 3 * kQuarterTicks, 3 * q, 0, q, 1.0, 2, c.out); break;
                case 2:
                    Track_BuildTimelineEntry(e, t, b, 3 * kQuarterTicks, 0, 3 * kQuarterTicks, q, 1.0, 0, c.in);
                    e->continuation |= KWTIMELINE_SECONDHALF;
                    break;
                default: Track_BuildTimelineEntry(e, t, b, 4 * kQuarterTicks, q, 3 * kQuarterTicks, q, 1.0, 1, 0);
                }
            },
            5);
        rig.Play();
        const std::vector<float> out = rig.Pull(6 * kQuarterFrames);
        ExpectCrossfade(out, c);
        for (LONGLONG f = 5 * kQuarterFrames; f < 6 * kQuarterFrames; ++f) ASSERT_EQ(out[size_t(f) * 2], 0.0f) << f;
        EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    }
}

// A disabled half is left out: the other half alone plays in the overlap, and when it is the
// second half it writes the frames rather than adding to stale ones.
TEST(TrackRender, ADisabledHalfIsLeftOutOfTheOverlap) {
    for (int disabled : {0, 1}) {
        SCOPED_TRACE(disabled);
        PlayRig rig;
        tKWMEDIA* m = rig.Media(std::vector<float>(400000, 0.5f));
        tKWTRACK* t = rig.Track(m);
        tKWEVENT* a = rig.Event(t, 0, 2);
        tKWEVENT* b = rig.Event(t, 1, 1);
        WriteTimeline(
            t, 3,
            [&](LONG i, tKWTIMELINEENTRY* e) {
                const LONGLONG q = TimeOfQuarters(t, 1);
                if (i == 0) {
                    Track_BuildTimelineEntry(e, t, a, 0, 0, 0, q, 1.0, 1, 0);
                    return;
                }
                if (i == 1)
                    Track_BuildTimelineEntry(e, t, a, kQuarterTicks, q, 0, q, 1.0, 1, 0);
                else
                    Track_BuildTimelineEntry(e, t, b, kQuarterTicks, 0, kQuarterTicks, q, 1.0, 1, 0);
                if (i == 2) e->continuation |= KWTIMELINE_SECONDHALF;
                if (i == 1 + disabled) e->flags |= 1u << 2;
            },
            2);
        rig.Play();
        const std::vector<float> out = rig.Pull(3 * kQuarterFrames);
        for (LONGLONG f = 0; f < 2 * kQuarterFrames; ++f) ASSERT_EQ(out[size_t(f) * 2], 0.5f) << f;
        for (LONGLONG f = 2 * kQuarterFrames; f < 3 * kQuarterFrames; ++f) ASSERT_EQ(out[size_t(f) * 2], 0.0f) << f;
    }
}

// A track heard on no bus (muted, or at volume 0 without sends) is not rendered, and once it
// is heard again it starts at the bus position: it neither renders what it missed nor grows
// its buffer for it, and it plays in step with the timeline at once.
TEST(TrackRender, ATrackThatFeedsNoBusResyncsWhenHeardAgain) {
    for (bool mute : {true, false}) {
        SCOPED_TRACE(mute);
        PlayRig rig;
        tKWMEDIA* m = rig.Media(Signal(600000, 441.0));
        tKWTRACK* t = rig.Track(m, 0.5f);
        rig.Event(t, 0, 24);
        rig.Play();
        rig.Pull(8192);
        if (mute)
            t->flags |= KWTRACK_FLAG_MUTED;
        else
            t->volume = 0.0f;
        const std::vector<float> quiet = rig.Pull(153600);  // whole blocks
        const LONGLONG on = BusFrames();
        t->flags &= ~KWTRACK_FLAG_MUTED;
        t->volume = 0.5f;
        const LONG capacity = StateOf(t)->buffer.Capacity();
        const std::vector<float> out = rig.Pull(20000);
        // Everything rendered while it was heard nowhere (render-ahead included) is silence.
        for (size_t i = 0; i < quiet.size() / 2; ++i) {
            const LONGLONG f = 8192 + LONGLONG(i);
            if (f >= 8192 + 20000 && f < on) {
                ASSERT_EQ(quiet[i * 2], 0.0f) << f;
            }
        }
        EXPECT_EQ(StateOf(t)->buffer.Capacity(), capacity);
        EXPECT_LE(StateOf(t)->buffer.FramesHeld(), 20000 + 8192);
        // From the first block rendered after it is heard again, the track plays in step.
        Layout layout;
        layout.parts.push_back({rig.streams[0], 0, 24 * kQuarterFrames, 0.5f, 0.0f});
        const LONGLONG first = 8192 + 153600;
        std::vector<float> all(size_t(first) * 2, 0.0f);
        all.insert(all.end(), out.begin(), out.end());
        ExpectMix(all, layout, on, first + 20000);
        EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
    }
}

// While playing, a track holds the reader blocks of the media around its position (read
// behind and ahead) and lets the ones it left behind go; a track heard on no bus holds none.
TEST(TrackRender, ReadAheadHoldsTheBlocksAroundThePlayPositionOnly) {
    PlayRig rig;
    tKWMEDIA* m = rig.Media(Signal(600000, 441.0));
    tKWTRACK* heard = rig.Track(m, 0.5f);
    rig.Event(heard, 0, 24);
    tKWTRACK* unheard = rig.Track(m, 0.0f);
    rig.Event(unheard, 0, 24);
    rig.Play();
    rig.Pull(200000);
    const LONGLONG at = BusFrames();
    const tKWENGINEPREFS& prefs = Engine_Prefs();
    const TrackRenderState* s = StateOf(heard);
    ASSERT_GT(s->readAheadCount, 0);
    LONGLONG lowest = LLONG_MAX, highest = 0;
    for (LONG i = 0; i < s->readAheadCount; ++i) {
        const tKWREADBLOCK* b = s->readAhead[i].block;
        EXPECT_EQ(b->stream, rig.streams[0]);
        lowest = std::min(lowest, b->firstFrame);
        highest = std::max(highest, b->firstFrame + LONGLONG(b->frameCount));
    }
    // The last block scheduled began at most a block before `at`; blocks are whole.
    const LONGLONG block = LONGLONG(AsyncRead_GetSettings(g_pAsyncReader)->blockBytes / 8);
    EXPECT_GE(lowest, at - rig.blockFrames - prefs.readBehindSamples - block);
    EXPECT_LE(lowest, at - prefs.readBehindSamples);
    EXPECT_GE(highest, at - rig.blockFrames + prefs.readAheadSamples);
    EXPECT_LE(highest, at + prefs.readAheadSamples + block);
    EXPECT_EQ(StateOf(unheard)->readAheadCount, 0);
    // Stopping lets the blocks around the play position go and reads the top of the project
    // ahead for the next play.
    rig.mixer->UnprepareAll();
    const TrackRenderState* stopped = StateOf(heard);
    ASSERT_GT(stopped->readAheadCount, 0);
    for (LONG i = 0; i < stopped->readAheadCount; ++i)
        EXPECT_LT(stopped->readAhead[i].block->firstFrame,
                  LONGLONG(prefs.readAheadSamples) + prefs.prebufferSamples + block);
}

// An edit of a loop track's loop information while it plays (here its audio inverted) is
// heard from the next block the engine renders; the blocks before it play the old loop.
TEST(TrackRender, ALoopInfoChangeWhilePlayingIsHeardAtTheNextBlock) {
    const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, kRate, 440, {0, 22050, 44100, 66150});
    std::vector<int16_t> inverted(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) inverted[i] = int16_t(-samples[i]);
    loopfx::Loop loop(samples.data(), 88200, 2, 16, kRate);
    loopfx::Loop other(inverted.data(), 88200, 2, 16, kRate);
    loopfx::Loop reference(samples.data(), 88200, 2, 16, kRate);
    loopfx::Loop otherReference(inverted.data(), 88200, 2, 16, kRate);
    ASSERT_EQ(reference.Slice(), S_OK);
    ASSERT_EQ(otherReference.Slice(), S_OK);

    PlayRig rig;
    tKWTRACK* t = rig.LoopTrack(loop.info);
    rig.Event(t, 0, 16);

    const LONGLONG frames = 16 * kQuarterFrames;
    std::vector<float> before(size_t(frames) * 2), after(size_t(frames) * 2);
    std::vector<float> scratch(KWSTRETCH_SCRATCH_SAMPLES);
    int32_t tempo = 500000;
    const WAVEFORMATEX format = TestFloatFormat(2, kRate);
    ASSERT_EQ(Stretch_RenderLoop(reference.info, 0, before.data(), int32_t(frames), 0, 0, 2, 1.0f, 1.0f, 1.0, &tempo,
                                 scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE, &format),
              S_OK);
    ASSERT_EQ(Stretch_RenderLoop(otherReference.info, 0, after.data(), int32_t(frames), 0, 0, 2, 1.0f, 1.0f, 1.0,
                                 &tempo, scratch.data(), nullptr, 0, KWSTRETCH_OVERWRITE, &format),
              S_OK);

    rig.Play();
    std::vector<float> got = rig.Pull(50176);  // whole blocks
    LoopInfo_BeginChange(t);
    t->loopInfo.data = other.info->data;
    LoopInfo_EndChange(t);
    const LONGLONG at = BusFrames();
    const std::vector<float> more = rig.Pull(frames - 50176);
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_GE(at, 50176);
    ASSERT_LT(at, frames - 4096);
    for (LONGLONG f = 0; f < frames; ++f) {
        const std::vector<float>& want = f < at ? before : after;
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(got[size_t(f) * 2 + c], want[size_t(f) * 2 + c]) << f << " " << c << " changed at " << at;
    }
    EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
}

// A loop held in memory is not read through the reader: with loop memory management on, the
// pages its stretch rendering will read are touched by the reader's worker ahead of play.
TEST(TrackRender, ALoopInMemoryHasItsPagesTouchedAheadWhenManaged) {
    for (LONG managed : {1, 0}) {
        SCOPED_TRACE(managed);
        const std::vector<int16_t> samples = loopfx::SineWithClicks(88200, kRate, 440, {0, 22050, 44100, 66150});
        loopfx::Loop loop(samples.data(), 88200, 2, 16, kRate);
        PlayRig rig;
        Engine_Prefs().loopMemoryManagement = managed;
        tKWTRACK* t = rig.LoopTrack(loop.info);
        // The track's own record sliced, as the media layer slices it.
        ASSERT_EQ(Stretch_BuildMarkerSegments(&t->loopInfo, 0, nullptr), S_OK);
        rig.Event(t, 0, 16);
        rig.Play();
        rig.Pull(16384);
        AsyncRead_WaitIdle(g_pAsyncReader, 10000);
        tKWREADERSTATS stats{};
        AsyncRead_GetStats(g_pAsyncReader, &stats);
        if (managed)
            EXPECT_GT(stats.touches, 0);
        else
            EXPECT_EQ(stats.touches, 0);
    }
}

// The channel operations of a track's channel mode on stereo float frames, and their kinds.
TEST(TrackRender, ChannelOperationsAndTheirKinds) {
    struct Case {
        LONG code;
        HRESULT result;
        float left, right;  // the frame (0.25, -0.5) afterwards
        LONG kind;
    };
    const Case cases[] = {
        {KWCHANOP_COPY_1_TO_2, S_OK, 0.25f, 0.25f, 1},  {KWCHANOP_COPY_2_TO_1, S_OK, -0.5f, -0.5f, 1},
        {KWCHANOP_MUTE_1, S_OK, 0.0f, -0.5f, 2},        {KWCHANOP_MUTE_2, S_OK, 0.25f, 0.0f, 2},
        {KWCHANOP_MONO, S_OK, -0.125f, -0.125f, 1},     {KWCHANOP_SWAP, S_OK, -0.5f, 0.25f, 2},
        {1000, E_INVALIDARG, 0.25f, -0.5f, 0},          {1007, E_INVALIDARG, 0.25f, -0.5f, 0},
    };
    const WAVEFORMATEX format = TestFloatFormat(2, kRate);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        float frames[6] = {0.25f, -0.5f, 0.25f, -0.5f, 0.25f, -0.5f};
        EXPECT_EQ(TrackChannel_Apply(c.code, frames, &format, 3), c.result);
        for (int f = 0; f < 3; ++f) {
            EXPECT_EQ(frames[f * 2], c.left) << f;
            EXPECT_EQ(frames[f * 2 + 1], c.right) << f;
        }
        EXPECT_EQ(TrackChannel_Kind(c.code), c.kind);
    }
}

// A track's effect chain buffers as long as the playback buffer setting says.
TEST(TrackRender, ATrackGraphBuffersThePlaybackBufferTime) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    for (LONGLONG time : {LONGLONG(3500000), LONGLONG(1000000)}) {
        SCOPED_TRACE(time);
        PlayRig rig;
        Engine_Prefs().playbackBufferTime = time;
        tKWTRACK* t = rig.Track(rig.Media(Signal(30000, 441.0)));
        rig.Event(t, 0, 1);
        ASSERT_EQ(Track_AddFxByClsid(rig.project, t, TestFx_ClassId(kFxGain)), S_OK);
        rig.Play();
        rig.Pull(1024);
        auto* graph = static_cast<IKwTrkGraph*>(t->trackGraph);
        ASSERT_NE(graph, nullptr);
        IKWGraphBuilder* chain = nullptr;
        ASSERT_EQ(graph->GetGraph(&chain), S_OK);
        LONGLONG buffered = 0;
        EXPECT_EQ(chain->GetProperty(KWGRAPHPROP_BUFFERDURATION, &buffered), S_OK);
        EXPECT_EQ(buffered, time);
        chain->Release();
    }
    CoUninitialize();
}

}  // namespace
