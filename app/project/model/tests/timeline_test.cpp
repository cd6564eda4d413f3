// Track timelines rebuilt from events and the tempo map, checked against entries worked out
// by hand for a small project with a tempo change at bar 2 (120 BPM, then 240 BPM).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "app/project/document/current.h"
#include "app/project/media/media.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"

namespace {

constexpr LONGLONG Q = 24576;
constexpr LONGLONG BAR = 4 * Q;

struct Expected {
    bool hasEvent = false;
    LONGLONG startTick = 0, startTime = 0, anchorTime = 0, mediaOffset = 0, length = 0;
    LONG curve = 0;
    double rate = 0.0;
};

struct TimelineFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        Project_SetCurrent(p);
        // Bar 2 on at 240 BPM; a time-signature change alone at bar 3 must not split anything.
        ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, BAR, 250000, 0, 0), S_OK);
        ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 2 * BAR + Q, 0, 0, 3u | (4u << 16)), S_OK);
        ASSERT_EQ(Media_Create(nullptr, &media), S_OK);
        media->flags = 0;
        ASSERT_EQ(Media_AddStream(media, KWSTREAM_AUDIO, &stream), S_OK);
        stream->flags = 0;
        stream->sampleRate = 44100;
        stream->blockAlign = 4;
        stream->lengthFrames = 88200;
        stream->length = 20000000;
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop"), S_OK);
        t->trackType = KWTRACKTYPE_LOOP;
        t->media = media;
        t->mediaLength = 20000000;  // 4 beats of 2 s: the loop's own tempo is 120 BPM
        t->loopInfo.chunk.beats = 4;
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        Media_Destroy(media);
    }

    void Check(const std::vector<Expected>& expected) {
        ASSERT_EQ(Track_RebuildTimeline(t), S_OK);
        ASSERT_EQ(Track_GetTimelineCount(t), static_cast<LONG>(expected.size() + 1));
        for (size_t i = 0; i < expected.size(); ++i) {
            const tKWTIMELINEENTRY* en = Track_GetTimelineEntry(t, static_cast<LONG>(i));
            const Expected& x = expected[i];
            EXPECT_EQ(en->event != nullptr, x.hasEvent) << i;
            EXPECT_EQ(en->startTick, x.startTick) << i;
            EXPECT_EQ(en->startTime, x.startTime) << i;
            EXPECT_EQ(en->playTime, x.startTime) << i;
            if (!x.hasEvent) continue;
            EXPECT_EQ(en->anchorTime, x.anchorTime) << i;
            EXPECT_EQ(en->mediaOffset, x.mediaOffset) << i;
            EXPECT_EQ(en->length, x.length) << i;
            EXPECT_EQ(en->curve, x.curve) << i;
            EXPECT_DOUBLE_EQ(en->rate, x.rate) << i;
            EXPECT_EQ(en->loopInfo, &t->loopInfo) << i;
            EXPECT_EQ(en->stream, stream) << i;
            EXPECT_EQ(en->flags & 1u, 1u) << i;
        }
        const tKWTIMELINEENTRY* last = Track_GetTimelineEntry(t, static_cast<LONG>(expected.size()));
        EXPECT_EQ(last->event, nullptr);
        EXPECT_EQ(last->startTick, KWTIMELINE_END_TICK);
        EXPECT_EQ(last->startTime, KWTIMELINE_END_TIME);
    }

    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    tKWMEDIA* media = nullptr;
    tKWMEDIASTREAM* stream = nullptr;
};

TEST_F(TimelineFixture, EmptyTrackHasNoEntries) {
    ASSERT_EQ(Track_RebuildTimeline(t), S_OK);
    EXPECT_EQ(Track_GetTimelineCount(t), 0);
    EXPECT_EQ(t->endTicks, 0);
}

TEST_F(TimelineFixture, OneEventBeforeTheTempoChange) {
    ASSERT_EQ(Event_CreateSimple(nullptr, p, t, 0, BAR), S_OK);
    Check({{true, 0, 0, 0, 0, 20000000, 0, 120.0}, {false, BAR, 20000000}});
    EXPECT_EQ(t->endTicks, BAR);
}

TEST_F(TimelineFixture, TempoChangeSplitsTheEventWithoutAJumpInTheMedia) {
    // Two bars from bar 1: 2 s at 120 BPM (ratio 1), then 1 s at 240 BPM (ratio 2) that plays
    // 2 s of media, continuing at 2 s.
    ASSERT_EQ(Event_CreateSimple(nullptr, p, t, 0, 2 * BAR), S_OK);
    Check({{true, 0, 0, 0, 0, 20000000, 0, 120.0},
           {true, BAR, 20000000, 20000000, 20000000, 10000000, 0, 240.0},
           {false, 2 * BAR, 30000000}});
    EXPECT_EQ(t->endTicks, 2 * BAR);
}

TEST_F(TimelineFixture, GapsFadesAndCutsAgainstHandComputedEntries) {
    // Event A: beat 2 of bar 1 for 2 beats with a user fade-in of one beat; event B from beat 4
    // of bar 2 for a bar, with a user fade-out of one beat, starting one beat into the media.
    tKWEVENT* a = nullptr;
    tKWEVENT* b = nullptr;
    ASSERT_EQ(Event_Create(&a, p, t, Q, 2 * Q, 0, FALSE), S_OK);
    ASSERT_EQ(Event_Create(&b, p, t, BAR + 3 * Q, BAR, 5000000, FALSE), S_OK);
    tKWFADEBLOCK f = a->fades;
    f.fadeIn = Q;
    ASSERT_EQ(Event_SetFades(a, &f), 0);
    f = b->fades;
    f.fadeOut = Q;
    ASSERT_EQ(Event_SetFades(b, &f), 0);
    // Times: beat at 120 BPM = 5e6, at 240 BPM = 2.5e6; bar 2 starts at 20e6.
    Check({{false, 0, 0},
           {true, Q, 5000000, 5000000, 0, 5000000, 2, 120.0},                          // fade-in piece
           {true, 2 * Q, 10000000, 5000000, 5000000, 5000000, 0, 120.0},               // body
           {false, 3 * Q, 15000000},                                                   // gap to B
           {true, BAR + 3 * Q, 27500000, 27500000, 5000000, 7500000, 0, 240.0},        // body
           {true, 2 * BAR + 2 * Q, 35000000, 27500000, 20000000, 2500000, -2, 240.0},  // fade-out
           {false, 2 * BAR + 3 * Q, 37500000}});
    EXPECT_EQ(t->endTicks, 2 * BAR + 3 * Q);
    // A second event starting inside the first cuts it there, and the first does not resume.
    ASSERT_EQ(Event_CreateSimple(nullptr, p, t, 2 * Q, Q / 2), S_OK);
    ASSERT_EQ(Track_RebuildTimeline(t), S_OK);
    const tKWTIMELINEENTRY* cut = Track_GetTimelineEntry(t, 1);
    EXPECT_EQ(cut->event, a);
    EXPECT_EQ(cut->length, 5000000);  // the fade-in piece ends at the cut
    EXPECT_EQ(Track_GetTimelineEntry(t, 2)->startTick, 2 * Q);
    EXPECT_NE(Track_GetTimelineEntry(t, 2)->event, a);
    EXPECT_EQ(Track_GetTimelineEntry(t, 3)->event, nullptr);  // gap after the short one
    EXPECT_EQ(Track_GetTimelineEntry(t, 3)->startTick, 2 * Q + Q / 2);
}

TEST_F(TimelineFixture, SameStartPlaysTheShorterAndSelectedEventsPlayWhole) {
    tKWEVENT* longer = nullptr;
    tKWEVENT* shorter = nullptr;
    ASSERT_EQ(Event_CreateSimple(&longer, p, t, 0, 2 * Q), S_OK);
    ASSERT_EQ(Event_CreateSimple(&shorter, p, t, 0, Q), S_OK);
    ASSERT_EQ(Track_RebuildTimeline(t), S_OK);
    EXPECT_EQ(Track_GetTimelineEntry(t, 0)->event, shorter);
    EXPECT_EQ(Track_GetTimelineEntry(t, 1)->event, nullptr);
    EXPECT_EQ(t->endTicks, Q);
    // A selected first event plays whole; the one under it plays after its end.
    tKWEVENT* first = nullptr;
    tKWEVENT* second = nullptr;
    Track_DeleteAllEvents(p, t);
    ASSERT_EQ(Event_CreateSimple(&first, p, t, 0, 2 * Q), S_OK);
    ASSERT_EQ(Event_CreateSimple(&second, p, t, Q, 2 * Q), S_OK);
    Event_SetFlags(first, KWEVENT_FLAG_SELECTED, KWEVENT_FLAG_SELECTED);
    ASSERT_EQ(Track_RebuildTimeline(t), S_OK);
    EXPECT_EQ(Track_GetTimelineEntry(t, 0)->event, first);
    EXPECT_EQ(Track_GetTimelineEntry(t, 0)->length, 10000000);
    EXPECT_EQ(Track_GetTimelineEntry(t, 1)->event, second);
    EXPECT_EQ(Track_GetTimelineEntry(t, 1)->startTick, 2 * Q);
    // It resumes one beat into itself: the media accumulator covers that beat.
    EXPECT_EQ(Track_GetTimelineEntry(t, 1)->mediaOffset, 5000000);
    EXPECT_EQ(t->endTicks, 3 * Q);
}

TEST_F(TimelineFixture, LengthUpdateRebuildsFlaggedTracks) {
    App_SetUiThreadId(GetCurrentThreadId());
    ASSERT_EQ(Event_CreateSimple(nullptr, p, t, 0, 2 * BAR), S_OK);
    p->ownChangeFlags = 0;
    UiDirtyFlags.project = 0;
    EXPECT_EQ(Project_UpdateLength(p, FALSE), S_OK);
    EXPECT_FALSE(t->flags & KWTRACK_FLAG_REBUILD);
    EXPECT_EQ(Project_GetLengthTicks(p), 2 * BAR);
    EXPECT_EQ(Project_GetLengthTime(p), 30000000);
    EXPECT_EQ(Project_GetEventsEndTicks(p), 2 * BAR);
    EXPECT_EQ(Track_GetTimelineCount(t), 4);
    // On another thread only the events' end is stored.
    Event_CreateSimple(nullptr, p, t, 3 * BAR, BAR);
    std::thread worker([&] { Project_UpdateLength(p, FALSE); });
    worker.join();
    EXPECT_EQ(Project_GetEventsEndTicks(p), 4 * BAR);
    EXPECT_EQ(Project_GetLengthTicks(p), 2 * BAR);
    App_SetUiThreadId(0);
}

TEST_F(TimelineFixture, MidiTrackGetsOneEntryPerEvent) {
    tKWTRACK* m = nullptr;
    ASSERT_EQ(Project_CreateTrack(&m, p, KWTRACK_MIDI, -1, "midi"), S_OK);
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_Create(&e, p, m, Q, 2 * BAR, 100, FALSE), S_OK);
    ASSERT_EQ(Track_RebuildTimeline(m), S_OK);
    ASSERT_EQ(Track_GetTimelineCount(m), 4);  // gap, event, gap, terminator
    const tKWTIMELINEENTRY* en = Track_GetTimelineEntry(m, 1);
    EXPECT_EQ(en->event, e);
    EXPECT_EQ(en->mediaOffset, 100);
    EXPECT_EQ(en->beatmapOffset, 100);
    EXPECT_EQ(en->length, TempoMap_TimeSpan(&p->tempoMap, Q, Q + 2 * BAR));
    EXPECT_EQ(e->fades.curveOut, -2);
    EXPECT_EQ(m->endTicks, Q + 2 * BAR);
    EXPECT_FALSE(m->flags & KWTRACK_FLAG_REBUILD);
}

}  // namespace
