// The event properties' values and edits: the start offset of a beat-mapped event held at 0,
// the rate typed past its range held at +300 %, a MIDI event's whole-semitone transposition
// and its missing fast fade box, a rate change merged into the transposition's undo step, and
// nothing written while the undo history's edit guard is set.
#include <gtest/gtest.h>

#include <string>

#include "app/base/prefs.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/tracklist/props/eventedits.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

class EventEditsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        const std::string path = kwtest::MakeTempDir("eventedits") + "/shot.wav";
        ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", "synth 4 sine 330"));
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "shot"), S_OK);
        ASSERT_EQ(Track_ReplaceMedia(t, m, KWTRACKTYPE_ONESHOT), S_OK);
        ASSERT_EQ(Event_CreateSimple(&e, p, t, 0, 10000000), S_OK);
        e->flags &= ~KWEVENT_FLAG_NEWSWITCH;  // quick fades on, whatever the new-event switch says
        Undo_Reset(Project_GetUndoStore(p));
        EventProps_EditGuard = FALSE;
    }
    void TearDown() override {
        EventProps_EditGuard = FALSE;
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    LONG Steps() { return LONG(Undo_GetTotalCount(Project_GetUndoStore(p))); }

    mediatest::MediaIO io{"evplugins"};
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    tKWEVENT* e = nullptr;
};

TEST_F(EventEditsTest, OffsetIsShownInSamplesAndNeverBelowZero) {
    ASSERT_EQ(EventProps_ChangeStartOffset(e, 22050), S_OK);
    EXPECT_EQ(e->mediaOffset, 5000000);
    EXPECT_EQ(EventProps_OffsetValue(e).value, 22050);
    EXPECT_EQ(EventProps_OffsetValue(e).high, 176400);
    EXPECT_EQ(EventProps_ChangeStartOffset(e, 22050), S_FALSE);  // the same value: no step

    // Beat-mapped, with a beat-map offset that puts the stored offset before the file's start.
    t->trackType = KWTRACKTYPE_BEATMAPPED;
    Track_SetBeatmapOffset(t, -10000000, FALSE);
    e->mediaOffset = 2000000;
    EXPECT_LT(e->mediaOffset + Track_GetBeatmapOffset(t), 0);
    EXPECT_EQ(EventProps_OffsetValue(e).value, 0);
    EXPECT_FALSE(EventProps_WhatIsShown(e).rate);
}

TEST_F(EventEditsTest, RateAndTransposeKeepToTheirRangesAndMergeIntoOneStep) {
    EXPECT_TRUE(EventProps_WhatIsShown(e).rate);
    // 500 typed into the rate field (thousandths of a percent above normal): held at +300 %.
    ASSERT_EQ(EventProps_ChangeRate(e, 500 * 1000), S_OK);
    EXPECT_FLOAT_EQ(e->rate, 4.0f);
    EXPECT_EQ(EventProps_RateValue(e).value, 300000);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_FLOAT_EQ(e->rate, 1.0f);

    Undo_Reset(Project_GetUndoStore(p));
    ASSERT_EQ(EventProps_ChangePitch(e, 2000), S_OK);  // +2 semitones
    EXPECT_FLOAT_EQ(e->pitch, 2.0f);
    ASSERT_EQ(EventProps_ChangeRate(e, 50000), S_OK);  // +50 %
    EXPECT_FLOAT_EQ(e->rate, 1.5f);
    EXPECT_EQ(Steps(), 1);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_FLOAT_EQ(e->pitch, 0.0f);
    EXPECT_FLOAT_EQ(e->rate, 1.0f);

    // The fast fade box: unchecked sets the event's no-fade bit, as its own step.
    EXPECT_TRUE(EventProps_HasFastFade(e));
    ASSERT_EQ(EventProps_SetFastFade(e, FALSE), S_OK);
    EXPECT_TRUE(e->flags & KWEVENT_FLAG_NEWSWITCH);
    EXPECT_FALSE(EventProps_HasFastFade(e));
}

TEST_F(EventEditsTest, MidiEventsTakeWholeSemitonesWithoutAFastFadeBox) {
    tKWTRACK* midi = nullptr;
    ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "midi"), S_OK);
    tKWEVENT* me = nullptr;
    ASSERT_EQ(Event_CreateSimple(&me, p, midi, 0, 10000000), S_OK);
    const EventPropsShown shown = EventProps_WhatIsShown(me);
    EXPECT_TRUE(shown.midi);
    EXPECT_FALSE(shown.fastFade);
    EXPECT_FALSE(shown.rate);
    const EventPropsValue pitch = EventProps_PitchValue(me);
    EXPECT_EQ(pitch.low, -24);
    EXPECT_EQ(pitch.high, 24);
    ASSERT_EQ(EventProps_ChangePitch(me, 5), S_OK);
    EXPECT_FLOAT_EQ(me->pitch, 5.0f);
    EXPECT_EQ(EventProps_ChangePitch(me, 40), S_OK);
    EXPECT_FLOAT_EQ(me->pitch, 24.0f);
}

TEST_F(EventEditsTest, NothingIsWrittenWhileTheHistoryRuns) {
    EventProps_EditGuard = TRUE;
    const LONG before = Steps();
    EXPECT_EQ(EventProps_ChangeStartOffset(e, 100), S_FALSE);
    EXPECT_EQ(EventProps_ChangePitch(e, 1000), S_FALSE);
    EXPECT_EQ(EventProps_ChangeRate(e, 1000), S_FALSE);
    EXPECT_EQ(EventProps_SetFastFade(e, FALSE), S_FALSE);
    EXPECT_EQ(e->mediaOffset, 0);
    EXPECT_FLOAT_EQ(e->pitch, 0.0f);
    EXPECT_FLOAT_EQ(e->rate, 1.0f);
    EXPECT_FALSE(e->flags & KWEVENT_FLAG_NEWSWITCH);
    EXPECT_EQ(Steps(), before);
}

}  // namespace
