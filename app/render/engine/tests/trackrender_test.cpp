// Track rendering through the engine on the test driver: overlapping events of one track
// crossfading inside one timeline entry, tracks that feed no bus, loop information edited
// while playing, and the track channel operations.
#include <gtest/gtest.h>

#include <vector>

#include "app/render/engine/tests/playrig.h"
#include "app/render/engine/trackrender.h"

namespace {

using namespace playrig;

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
// the second fades in: the overlap is one entry of two halves. Linear fades keep the level
// constant across the crossfade; a fast fade-out with a slow fade-in follows the curves.
TEST(TrackRender, OverlappingEventsOfOneTrackCrossfadeInOneEntry) {
    struct Case {
        LONG out, in;
        double (*sum)(double x);  // the level at x (0..1) across the crossfade, DC 0.5
    };
    const Case cases[] = {
        {KWCURVE_LINEAR, KWCURVE_LINEAR, [](double) { return 0.5; }},
        {KWCURVE_FAST, KWCURVE_SLOW, [](double x) { return 0.5 * ((1.0 - x) * (1.0 - x) + x * x); }},
    };
    for (const Case& c : cases) {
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
        for (LONGLONG f = 0; f < 3 * kQuarterFrames; ++f) ASSERT_EQ(out[size_t(f) * 2], 0.5f) << f;
        for (LONGLONG f = 3 * kQuarterFrames; f < 4 * kQuarterFrames; ++f) {
            const double x = double(f - 3 * kQuarterFrames) / double(kQuarterFrames);
            ASSERT_NEAR(out[size_t(f) * 2], c.sum(x), 1e-5) << f;
            ASSERT_EQ(out[size_t(f) * 2 + 1], out[size_t(f) * 2]) << f;
        }
        for (LONGLONG f = 4 * kQuarterFrames; f < 5 * kQuarterFrames; ++f) ASSERT_EQ(out[size_t(f) * 2], 0.5f) << f;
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

}  // namespace
