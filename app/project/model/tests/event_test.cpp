// Events: sorted placement, moves, trims, splits, fades, rate and pitch, and media offsets on
// loop, one-shot and beat-mapped tracks.
#include <gtest/gtest.h>

#include "app/project/media/media.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"

namespace {

// Tick positions and media times meet throughout these tests: at 120 BPM a quarter lasts 0.5 s, so
// Q ticks correspond to 5,000,000 units of 100 ns.
constexpr LONGLONG Q = 24576;  // a quarter note

struct EventFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        // A 4-beat loop of 2 s (120 BPM) on an audio track.
        ASSERT_EQ(Media_Create(nullptr, &media), S_OK);
        media->flags = 0;
        ASSERT_EQ(Media_AddStream(media, KWSTREAM_AUDIO, &stream), S_OK);
        stream->flags = 0;
        stream->sampleRate = 44100;
        stream->blockAlign = 4;
        // 88,200 frames at 44,100 Hz are 2 s, which is the 20,000,000 given as the length in
        // 100-ns units; the three values have to agree.
        stream->lengthFrames = 88200;
        stream->length = 20000000;
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop"), S_OK);
        t->trackType = KWTRACKTYPE_LOOP;
        t->media = media;
        // With 4 beats this makes one beat 5,000,000 units long, the step behind the loop offsets
        // expected below.
        t->mediaLength = 20000000;
        t->loopInfo.chunk.beats = 4;
    }
    void TearDown() override {
        // The project goes first, while the media its track points to still exists.
        Project_Destroy(p, FALSE);
        Media_Destroy(media);
    }
    // ASSERT macros need a function returning void, so a failed creation is only recorded here and
    // the test goes on with whatever pointer came back.
    tKWEVENT* Add(LONGLONG start, LONGLONG length, LONGLONG offset = 0) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, t, start, length, offset, FALSE), S_OK);
        return e;
    }
    // Starts are read in list order, so comparing them checks the sorting as well as the
    // positions.
    std::vector<LONGLONG> Starts() const {
        std::vector<LONGLONG> v;
        for (LONG i = 0; i < Track_GetEventCount(t); ++i) v.push_back(Track_GetEvent(t, i)->start);
        return v;
    }
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    tKWMEDIA* media = nullptr;
    tKWMEDIASTREAM* stream = nullptr;
};

TEST_F(EventFixture, EventsKeepStartOrderLongerFirst) {
    tKWEVENT* c = Add(3 * Q, Q);
    tKWEVENT* a = Add(0, Q);
    tKWEVENT* shortB = Add(Q, Q);
    // Added after the shorter event at the same start, yet expected ahead of it: ties go by
    // length, not by order of insertion.
    tKWEVENT* longB = Add(Q, 2 * Q);
    EXPECT_EQ(Track_GetEvent(t, 0), a);
    EXPECT_EQ(Track_GetEvent(t, 1), longB);
    EXPECT_EQ(Track_GetEvent(t, 2), shortB);
    EXPECT_EQ(Track_GetEvent(t, 3), c);
    EXPECT_EQ(a->typeCode, 35u);
    EXPECT_EQ(a->rate, 1.0f);
    EXPECT_EQ(a->fades.gain, 1.0f);
    EXPECT_EQ(a->fades.curveIn, 2);
    EXPECT_EQ(a->fades.curveOut, -2);
    EXPECT_EQ((a->flags >> 22) & 7u, 2u);
    EXPECT_EQ((a->flags >> 25) & 3u, 3u);
    EXPECT_NE(a->objectId, c->objectId);
    // Both events at Q cover this tick; the one later in the list, index 2, is reported.
    EXPECT_EQ(Track_FindEventAt(t, Q + 10), 2);
    EXPECT_EQ(Track_FindEventAt(t, 5 * Q), -1);
    EXPECT_EQ(Track_HasEventAt(t, 3 * Q), 1);
    // Moving keeps the order and reports the new index.
    p->ownChangeFlags = 0;
    // Starts at a value that neither call below reports, so a result left unwritten would show.
    LONG index = -2;
    EXPECT_EQ(Event_Move(p, a, 4 * Q, &index), S_OK);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(Starts(), (std::vector<LONGLONG>{Q, Q, 3 * Q, 4 * Q}));
    EXPECT_EQ(p->ownChangeFlags & (KWCHG_EVENTORDER | KWCHG_EVENTPOS), KWCHG_EVENTORDER | KWCHG_EVENTPOS);
    // A move to the place the event already has returns 1 and sets the index to -1.
    EXPECT_EQ(Event_Move(p, a, 4 * Q, &index), 1);
    EXPECT_EQ(index, -1);
    // Shifting before 0 stops at 0 and re-sorts.
    EXPECT_EQ(Track_ShiftEvents(p, t, 2, -100 * Q), S_OK);
    // The shift takes events from index 2 on: those at 3Q and 4Q both stop at 0, losing the
    // distance between them, and sort ahead of the pair at Q, which stayed put.
    EXPECT_EQ(Starts(), (std::vector<LONGLONG>{0, 0, Q, Q}));
    EXPECT_EQ(Event_Delete(p, c, FALSE, FALSE), S_OK);
    EXPECT_EQ(Track_GetEventCount(t), 3);
}

TEST_F(EventFixture, TrimsMoveTheMediaOffsetAndWrapInTheLoop) {
    tKWEVENT* e = Add(0, 16 * Q);
    // Trimming 5 beats off the start of a 4-beat loop wraps its media offset to beat 1.
    EXPECT_EQ(Event_TrimStartTo(p, e, 5 * Q), 0);
    EXPECT_EQ(e->start, 5 * Q);
    EXPECT_EQ(e->length, 11 * Q);
    // Five beats are 25,000,000 units; less one loop of 20,000,000 leaves 5,000,000.
    EXPECT_EQ(e->mediaOffset, 5000000);
    EXPECT_TRUE(e->fades.flags & KWFADE_AUTOIN);
    EXPECT_EQ(Event_TrimStartTo(p, e, 2 * Q), 0);   // not after the start
    EXPECT_EQ(Event_TrimStartTo(p, e, 16 * Q), 1);  // at the end
    EXPECT_EQ(Event_TrimEndTo(p, e, 8 * Q), 0);
    EXPECT_EQ(e->length, 3 * Q);
    EXPECT_EQ(Event_TrimEndTo(p, e, 9 * Q), 0);  // would not shorten
    EXPECT_EQ(e->length, 3 * Q);
    EXPECT_EQ(Event_TrimEndTo(p, e, 5 * Q), 1);
    // The media position inside the event follows the loop.
    EXPECT_EQ(Event_MediaOffsetAt(e, 6 * Q), 10000000);
    // Positions are project ticks: 8Q lies three beats after the start at 5Q, and 5,000,000 +
    // 15,000,000 is exactly the loop length, which wraps to 0.
    EXPECT_EQ(Event_MediaOffsetAt(e, 8 * Q), 0);
}

TEST_F(EventFixture, SplitDividesLengthsFadesAndMedia) {
    tKWEVENT* e = Add(0, 400);
    tKWFADEBLOCK f = e->fades;
    f.fadeIn = 100;
    f.fadeOut = 100;
    ASSERT_EQ(Event_SetFades(e, &f), 0);
    // Setting fades explicitly ends their automatic state on both sides.
    EXPECT_FALSE(e->fades.flags & (KWFADE_AUTOIN | KWFADE_AUTOOUT));
    e->snapOffset = 300;
    tKWEVENT* right = nullptr;
    // A split at either edge would leave one part empty, so it returns 1.
    EXPECT_EQ(Event_Split(p, e, 0, 0, FALSE, &right), 1);
    EXPECT_EQ(Event_Split(p, e, 400, 0, FALSE, &right), 1);
    ASSERT_EQ(Event_Split(p, e, 50, 0, FALSE, &right), S_OK);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(e->length, 50);
    EXPECT_EQ(right->start, 50);
    EXPECT_EQ(right->length, 350);
    // The split falls inside the 100-tick fade-in: the left part keeps the 50 ticks it has room
    // for, and the rest is not carried over to the right part.
    EXPECT_EQ(e->fades.fadeIn, 50);
    EXPECT_EQ(e->fades.fadeOut, 0);
    EXPECT_EQ(right->fades.fadeIn, 0);
    EXPECT_EQ(right->fades.fadeOut, 100);
    EXPECT_EQ(e->fades.flags, 0x42u);
    EXPECT_EQ(right->fades.flags, 0x21u);
    // The snap point 300 lies in the right part, so it is counted from the new start, 300 - 50,
    // and the left part's returns to 0.
    EXPECT_EQ(right->snapOffset, 250);
    EXPECT_EQ(e->snapOffset, 0);
    EXPECT_EQ(right->mediaOffset, Event_MediaOffsetAt(e, 50));
    EXPECT_EQ(Track_GetEvent(t, 1), right);
    // Split with a gap that shifts later events.
    tKWEVENT* later = Add(1000, 100);
    tKWEVENT* part = nullptr;
    // The split tick is a project position, so the new part begins at 200 + 30, and the later
    // event moves by the gap alone.
    ASSERT_EQ(Event_Split(p, right, 200, 30, TRUE, &part), S_OK);
    EXPECT_EQ(part->start, 230);
    EXPECT_EQ(later->start, 1030);
}

TEST(EventFades, FittingAndSplittingBlocks) {
    struct Fit {
        LONGLONG in, out, length, expIn, expOut;
    };
    // Fades that overlap shrink in proportion: 100 and 300 in a length of 200 become 50 and 150. A
    // sum equal to the length is left alone, and a negative fade becomes 0.
    const Fit fits[] = {{300, 300, 400, 200, 200}, {500, 0, 400, 400, 0}, {0, 500, 400, 0, 400},
                        {100, 300, 400, 100, 300}, {-5, 10, 400, 0, 10},  {100, 300, 200, 50, 150}};
    for (const Fit& c : fits) {
        tKWFADEBLOCK f{1.0f, 0, 2, -2, c.in, c.out};
        Fade_FitToLength(&f, c.length);
        EXPECT_EQ(f.fadeIn, c.expIn) << c.in << "/" << c.out;
        EXPECT_EQ(f.fadeOut, c.expOut) << c.in << "/" << c.out;
    }
    tKWFADEBLOCK src{1.0f, 0, 2, -2, 100, 100}, left, right;
    Fade_Split(&src, 0, 400, &left, &right);
    EXPECT_EQ(left.fadeIn + left.fadeOut, 0);
    EXPECT_EQ(right.fadeIn, 100);
    // Here the fade-in stays whole and the fade-out gives way, 100 + 50 = 150, whereas a
    // proportional fit would give 75 each.
    Fade_Split(&src, 400, 150, &left, &right);
    EXPECT_EQ(left.fadeIn, 100);
    EXPECT_EQ(left.fadeOut, 50);
}

TEST_F(EventFixture, RateAndPitchFollowEachOtherOnOneShots) {
    t->trackType = KWTRACKTYPE_ONESHOT;
    tKWEVENT* e = Add(0, Q);
    struct Case {
        float in, stored;
    };
    // A rate within rounding of 1 is stored as exactly 1, and others are limited to 0.25 to 4.
    // Rate 2 comes last because the pitch check after the loop relies on it.
    const Case rates[] = {{1.0000005f, 1.0f}, {5.0f, 4.0f}, {0.1f, 0.25f}, {2.0f, 2.0f}};
    for (const Case& c : rates) {
        EXPECT_EQ(Event_SetRate(e, c.in), 0);
        EXPECT_EQ(e->rate, c.stored) << c.in;
    }
    EXPECT_NEAR(e->pitch, 12.0f, 1e-5);  // rate 2 is an octave
    EXPECT_EQ(Event_SetPitch(e, -12.0f), 1);
    EXPECT_NEAR(e->rate, 0.5f, 1e-6);
    // Pitch stops at -24, so setting -24 again changes nothing and returns 0.
    EXPECT_EQ(Event_SetPitch(e, -30.0f), 1);
    EXPECT_EQ(e->pitch, -24.0f);
    EXPECT_EQ(Event_SetPitch(e, -24.0f), 0);
    // With this flag set, a new pitch no longer alters the rate.
    e->flags |= KWEVENT_FLAG_INDEPENDENT;
    const float rate = e->rate;
    Event_SetPitch(e, 5.0f);
    EXPECT_EQ(e->rate, rate);
}

TEST_F(EventFixture, MediaOffsetsOnEachTrackType) {
    // One-shot: the media runs in time times the rate.
    t->trackType = KWTRACKTYPE_ONESHOT;
    tKWEVENT* shot = Add(0, 4 * Q, 1000);
    EXPECT_EQ(shot->length, 20000000);  // kept as time on one-shot tracks
    EXPECT_EQ(Event_MediaOffsetAt(shot, Q), 1000 + 5000000);
    // Written straight to the field, so the pitch stays 0; Event_SetStartOffset below therefore
    // adds 5,000,000 and not 10,000,000.
    shot->rate = 2.0f;
    EXPECT_EQ(Event_MediaOffsetAt(shot, Q), 1000 + 10000000);
    EXPECT_EQ(Event_SetStartOffset(shot, Q), S_OK);  // rate from pitch 0: 1.0
    EXPECT_EQ(shot->mediaOffset, 1000 + 5000000);
    EXPECT_EQ(Event_SetStartOffset(shot, 100 * Q), S_OK);
    EXPECT_EQ(shot->mediaOffset, t->mediaLength - 1);  // clamped into the media
    // Reversed: the offset runs backwards and wraps up.
    shot->mediaOffset = 0;
    shot->rate = 1.0f;
    shot->flags |= KWEVENT_FLAG_REVERSE;
    // One quarter back from 0 is -5,000,000, which is raised by the media length to 15,000,000.
    EXPECT_EQ(Event_MediaOffsetAt(shot, Q), 20000000 - 5000000);
    // Beat-mapped: ticks at the loop information's tempo, shown with the beat-mapped offset.
    t->trackType = KWTRACKTYPE_BEATMAPPED;
    // At 60 BPM a quarter takes 10,000,000 units of media, twice its length at the project's
    // tempo.
    t->loopInfo.chunk.tempo = 60.0f;
    Track_SetBeatmapOffset(t, 3000000, FALSE);
    EXPECT_EQ(Track_GetBeatmapOffset(t), 3000000);
    shot->flags &= ~KWEVENT_FLAG_REVERSE;
    shot->mediaOffset = 0;
    EXPECT_EQ(EventProps_GetStartOffset(shot), 3000000);
    EXPECT_EQ(Event_MediaOffsetAt(shot, Q), 3000000 + 10000000);
    EXPECT_EQ(Event_TrimStartTo(p, shot, Q), 0);
    // Reading adds the track's offset again, so storing 13,000,000 here would count it twice.
    EXPECT_EQ(shot->mediaOffset, 10000000);  // stored without the beat-mapped offset
}

}  // namespace
