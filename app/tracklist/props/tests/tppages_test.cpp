// The track properties pages' values and edits: transposition typed past its range and rounded
// to thousandths, the beats an 8 s loop allows, merged transpose steps, the root note list,
// the beat-mapped tempo and offset held to their ranges when the project is read (filling a
// page then writes nothing), and the guard of the undo history.
#include "app/tracklist/props/tests/tpfixture.h"

#include "app/project/model/trackbeatmap.h"
#include "app/project/model/undo_services.h"
#include "app/tracklist/props/tppages.h"

namespace {

class TrackPagesTest : public TrackPropsFixture {};

TEST_F(TrackPagesTest, PageValuesAndEdits) {
    ASSERT_NO_FATAL_FAILURE(Make(8.0, KWTRACKTYPE_LOOP));
    // Transpose text: held to +-24 semitones, rounded to thousandths, no negative zero.
    struct {
        const char* text;
        LONGLONG stored;
    } const pitches[] = {{"30", 24000}, {"-0.0004", 0}, {"-3.5", -3500}, {"1.0006", 1001}, {"-99", -24000}};
    for (const auto& c : pitches) {
        SCOPED_TRACE(c.text);
        LONGLONG v = 0;
        ASSERT_TRUE(TrackProps_ParsePitchText(c.text, &v));
        EXPECT_EQ(v, c.stored);
    }
    LONGLONG v = 0;
    EXPECT_FALSE(TrackProps_ParsePitchText("abc", &v));

    // An 8 s loop: 4 to 41 beats keep it within 40 to 300 BPM.
    const TrackPropsRange beats = TrackProps_BeatsValue(t);
    EXPECT_EQ(beats.low, 4);
    EXPECT_EQ(beats.high, 41);
    ASSERT_EQ(TrackProps_SetBeats(t, 100), S_OK);
    EXPECT_EQ(t->loopInfo.chunk.beats, 41u);
    EXPECT_EQ(Steps(), 1);

    // Two transpose changes in a row are one step, and undo takes both back.
    ASSERT_EQ(TrackProps_SetTrackPitch(t, 24000), S_OK);
    ASSERT_EQ(TrackProps_SetTrackPitch(t, 0), S_OK);
    ASSERT_EQ(TrackProps_SetTrackPitch(t, 2500), S_OK);
    EXPECT_EQ(TrackProps_SetTrackPitch(t, 2500), S_FALSE);
    EXPECT_FLOAT_EQ(t->pitch, 2.5f);
    EXPECT_EQ(Steps(), 2);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_FLOAT_EQ(t->pitch, 0.0f);

    // Root note: the first note name is 48; "Don't transpose" clears the flag.
    ASSERT_EQ(TrackProps_SetRootNote(t, 1), S_OK);
    EXPECT_TRUE(t->loopInfo.chunk.flags & KWLOOP_ROOTNOTE);
    EXPECT_EQ(t->loopInfo.chunk.rootNote, 48);
    EXPECT_EQ(TrackProps_RootNoteIndex(t), 1);
    ASSERT_EQ(TrackProps_SetRootNote(t, 0), S_OK);
    EXPECT_FALSE(t->loopInfo.chunk.flags & KWLOOP_ROOTNOTE);

    // Stretch words are held to their lists.
    ASSERT_EQ(TrackProps_SetStretchWord(t, 3, 250), S_OK);
    EXPECT_EQ(t->loopInfo.markers.sensitivity, 100u);
    EXPECT_EQ(TrackProps_SetStretchWord(t, 7, 1), E_INVALIDARG);

    // While the history applies steps the setters write nothing.
    EventProps_EditGuard = TRUE;
    const LONG before = Steps();
    EXPECT_EQ(TrackProps_SetTrackPitch(t, 1000), S_FALSE);
    EXPECT_EQ(TrackProps_SetBeats(t, 8), S_FALSE);
    EXPECT_EQ(Steps(), before);
}

TEST_F(TrackPagesTest, BeatmappedValuesAreHeldWhenReadAndFillingWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(Make(8.0, KWTRACKTYPE_BEATMAPPED));
    Prefs_Get()->defaultTempo = 90.0;
    // Stored tempo below the range (40 BPM), offset past the media.
    t->loopInfo.chunk.tempo = 12.0f;
    t->loopInfo.chunk.flags |= KWLOOP_BEATMAPOFFSET;
    t->loopInfo.chunk.beats = 9000000;  // 9 s
    ASSERT_TRUE(Beatmap_CorrectStoredValues(t, Prefs_Get()->defaultTempo));
    EXPECT_FLOAT_EQ(Track_GetOriginalTempo(t), 90.0f);
    EXPECT_EQ(Track_GetBeatmapOffset(t), 0);
    // The low limit wins over a smaller default: a 8 s media holds one measure at 30 BPM, so 40.
    t->loopInfo.chunk.tempo = 0.0f;
    ASSERT_TRUE(Beatmap_CorrectStoredValues(t, 20.0));
    EXPECT_FLOAT_EQ(Track_GetOriginalTempo(t), 40.0f);
    EXPECT_FALSE(Beatmap_CorrectStoredValues(t, 20.0));

    // Reading the page's values (as filling both pages does) records nothing and leaves the
    // project unmodified.
    const LONG modified = Modified();
    for (int i = 0; i < 2; ++i) {
        TrackProps_PitchValue(t);
        TrackProps_TempoValue(t);
        TrackProps_OffsetValue(t);
        TrackProps_RootNoteIndex(t);
        TrackProps_BeatsValue(t);
    }
    EXPECT_EQ(Steps(), 0);
    EXPECT_EQ(Modified(), modified);

    // The tempo range and a change held to it; a media length of 0 divides by nothing.
    const TrackPropsRange tempo = TrackProps_TempoValue(t);
    EXPECT_EQ(tempo.low, 40000);
    EXPECT_EQ(tempo.high, 300000);
    ASSERT_EQ(TrackProps_SetOriginalTempo(t, 500000, FALSE), S_OK);
    EXPECT_FLOAT_EQ(Track_GetOriginalTempo(t), 300.0f);
    ASSERT_EQ(TrackProps_SetDownbeatOffset(t, 22050), S_OK);
    EXPECT_EQ(Track_GetBeatmapOffset(t), 5000000);
    EXPECT_EQ(Steps(), 2);
    t->mediaLength = 0;
    double low = 0, high = 0;
    Beatmap_TempoRange(t, &low, &high);
    EXPECT_DOUBLE_EQ(low, 40.0);
    EXPECT_EQ(Beatmap_MeasureLength(0.0), 20000000);
}

}  // namespace
