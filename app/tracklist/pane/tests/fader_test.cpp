// The multipurpose fader: a volume drag on one of three selected audio tracks moves the others by
// the same tenths of a decibel (each held to -601..120) in one undo step, repeated drags of the
// same fader merge and another's in between does not; silence shows minus infinity and stores a
// gain of 0; the shared modes of audio and MIDI headers.
#include "app/tracklist/pane/tests/tlfixture.h"

#include <cstring>
#include <string>

#include "app/project/model/track.h"
#include "app/base/prefs.h"
#include "app/project/undo/undostore.h"

KWAPI const char* KwGetLabeledStringFixed(int value, int decimals, int limit, const char* label);

namespace {

using tltest::TrackListPane;

constexpr int kDragStart = 9, kTrack = 5, kEnd = 8;

class Fader : public TrackListPane {
protected:
    void SetUp() override {
        TrackListPane::SetUp();
        if (HasFatalFailure()) return;
        for (tKWTRACK* t : tracks) TrackList_SetTrackHeight(view, t, 80);
        Layout(0);
        Undo_Reset(Project_GetUndoStore(p));
    }
    // A drag of track i's fader through the given positions, as its trackbar reports it.
    void Drag(LONG i, std::initializer_list<int> positions) {
        TrackHeader* h = TrackList_GetHeader(view, i);
        ASSERT_NE(h->faderBar, nullptr);
        const LPARAM data = reinterpret_cast<LPARAM>(view);
        TrackList_OnFaderScroll(h->faderBar, static_cast<UINT>(i), data, kDragStart, h->faderBar->position);
        for (int pos : positions) {
            h->faderBar->position = pos;
            TrackList_OnFaderScroll(h->faderBar, static_cast<UINT>(i), data, kTrack, pos);
        }
        TrackList_OnFaderScroll(h->faderBar, static_cast<UINT>(i), data, kEnd, h->faderBar->position);
    }
    // A drag of the MIDI track's fader (track 2).
    void DragMidi(std::initializer_list<int> positions) {
        TrackHeader* h = TrackList_GetHeader(view, 2);
        ASSERT_NE(h->faderBar, nullptr);
        const LPARAM data = reinterpret_cast<LPARAM>(view);
        TrackList_OnMidiFaderScroll(h->faderBar, 2, data, kDragStart, h->faderBar->position);
        for (int pos : positions) {
            h->faderBar->position = pos;
            TrackList_OnMidiFaderScroll(h->faderBar, 2, data, kTrack, pos);
        }
        TrackList_OnMidiFaderScroll(h->faderBar, 2, data, kEnd, h->faderBar->position);
    }
    LONG Level(LONG i) { return TrackList_GetFaderValue(KWFADERMODE_VOLUME, tracks[static_cast<size_t>(i)]); }
    LONG Steps() { return static_cast<LONG>(Undo_GetTotalCount(Project_GetUndoStore(p))); }
};

TEST_F(Fader, GroupDragMovesTheSelectedTracksInOneStep) {
    TrackList_SetFaderValue(tracks[0], KWFADERMODE_VOLUME, 0);
    TrackList_SetFaderValue(tracks[1], KWFADERMODE_VOLUME, 100);
    TrackList_SetFaderValue(tracks[3], KWFADERMODE_VOLUME, -595);
    for (tKWTRACK* t : tracks) TrackList_SetFaderRange(view, t);
    const LONG level4 = Level(4);
    TrackList_SelectTrack(view, 0, 0, FALSE);
    TrackList_SelectTrack(view, 1, KWTL_SELECT_KEEP, FALSE);
    TrackList_SelectTrack(view, 3, KWTL_SELECT_KEEP, FALSE);
    Layout(0);
    const LONG before = Steps();

    Drag(0, {-20, -60, 40});  // net +40 tenths
    EXPECT_EQ(Level(0), 40);
    EXPECT_EQ(Level(1), 120);   // 140 held to +12.0 dB
    EXPECT_EQ(Level(3), -555);
    EXPECT_EQ(Level(4), level4);  // not selected
    EXPECT_EQ(Steps(), before + 1);
    LONG action = 0;
    Undo_GetTopActionId(Project_GetUndoStore(p), &action);
    EXPECT_EQ(action, 89);  // "Track Volume Level Change"

    // The same fader again: the same step. Another fader in between: steps of their own.
    Drag(0, {50});
    EXPECT_EQ(Steps(), before + 1);
    TrackList_SelectTrack(view, 4, 0, FALSE);
    Drag(4, {-30});
    Drag(0, {10});
    EXPECT_EQ(Steps(), before + 3);

    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Level(0), 0);
    EXPECT_EQ(Level(1), 100);
    EXPECT_EQ(Level(3), -595);
}

TEST_F(Fader, SilenceValueTextsAndSharedModes) {
    EXPECT_TRUE(TrackList_SetFaderValue(tracks[0], KWFADERMODE_VOLUME, -600));
    EXPECT_EQ(Track_GetVolume(tracks[0]), 0.0f);
    char text[64];
    TrackList_FormatFaderValue(tracks[0], KWFADERMODE_VOLUME, text, sizeof text);
    EXPECT_STREQ(text, KwGetLabeledStringFixed(-600, 1, -600, " dB"));
    TrackList_SetFaderValue(tracks[0], KWFADERMODE_VOLUME, -601);
    EXPECT_EQ(Track_GetVolume(tracks[0]), 0.0f);
    TrackList_SetFaderValue(tracks[0], KWFADERMODE_PAN, -37);
    TrackList_FormatFaderValue(tracks[0], KWFADERMODE_PAN, text, sizeof text);
    EXPECT_STREQ(text, "37 % L");
    TrackList_FormatFaderModeName(256 + 2, text, sizeof text);
    EXPECT_STREQ(text, "Bus C:");

    // A mode chosen on one audio header switches every audio header; MIDI headers keep theirs.
    TrackList_SetAudioFaderMode(view, tracks[3], KWFADERMODE_PAN);
    for (LONG i : {0, 1, 3, 4}) EXPECT_EQ(TrackList_GetHeader(view, i)->faderMode, KWFADERMODE_PAN) << i;
    EXPECT_EQ(TrackList_GetHeader(view, 2)->faderMode, KWFADERMODE_VOLUME);
    EXPECT_EQ(TrackList_GetHeader(view, 0)->faderBar->position, -37);

    // Surround output: no pan mode, and a pan mode falls back to volume.
    p->mixerProps.mixerType = 2;
    EXPECT_EQ(TrackList_CountFaderModes(view, KWTRACK_AUDIO), 1);
    TrackList_ResetFaderMode(view);
    EXPECT_EQ(state->audioFaderMode, KWFADERMODE_VOLUME);
    for (LONG i : {0, 1, 3, 4}) EXPECT_EQ(TrackList_GetHeader(view, i)->faderMode, KWFADERMODE_VOLUME) << i;
    p->mixerProps.mixerType = 0;
    EXPECT_EQ(TrackList_CountFaderModes(view, KWTRACK_AUDIO), 2);
}

// A MIDI send level drag leaves an undo step of its own (it left none), and a MIDI volume drag
// is undone with the track's MIDI object.
TEST_F(Fader, MidiSendLevelAndVolumeDragsAreUndone) {
    tKWTRACK* midi = tracks[2];
    TrackList_SetMidiFaderMode(view, nullptr, 256);  // bus send A
    TrackHeader* h = TrackList_GetHeader(view, 2);
    EXPECT_EQ(h->faderBar->minimum, -600);
    EXPECT_EQ(h->faderBar->maximum, 120);
    const LONG before = TrackList_GetMidiFaderValue(midi, 256);
    DragMidi({-100, -60});
    EXPECT_EQ(TrackList_GetMidiFaderValue(midi, 256), -60);
    LONG action = 0;
    Undo_GetTopActionId(Project_GetUndoStore(p), &action);
    EXPECT_EQ(action, 128);  // "Track Send (Bus A) Level Change"
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(TrackList_GetMidiFaderValue(midi, 256), before);

    TrackList_SetMidiFaderMode(view, nullptr, KWFADERMODE_VOLUME);
    EXPECT_EQ(h->faderBar->minimum, -127);
    ASSERT_TRUE(TrackList_SetMidiFaderValue(midi, KWFADERMODE_VOLUME, 20));
    Undo_Reset(Project_GetUndoStore(p));
    DragMidi({64});
    EXPECT_EQ(TrackList_GetMidiFaderValue(midi, KWFADERMODE_VOLUME), 64);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(TrackList_GetMidiFaderValue(midi, KWFADERMODE_VOLUME), 20);
    // The faders follow the model again after the undo.
    TrackList_RefreshMultipurposeFaders(view);
    EXPECT_EQ(TrackList_GetHeader(view, 2)->faderBar->position, 20);
}

TEST_F(Fader, MidiValuesAndTheirTexts) {
    tKWTRACK* midi = tracks[2];
    const struct {
        LONG mode, position, stored;
        const char* text;
    } cases[] = {{KWFADERMODE_VOLUME, 100, 100, "100"},  {KWFADERMODE_VOLUME, 300, 127, "127"},
                 {KWFADERMODE_PAN, -64, -64, "-64 L"},   {KWFADERMODE_PAN, 5, 5, "5 R"},
                 {KWFADERMODE_PAN, 0, 0, "Center"},      {384 + 3, -200, -127, "-127"},
                 {448 + 15, -9, -9, "-9"}};
    for (const auto& c : cases) {
        TrackList_SetMidiFaderValue(midi, c.mode, c.position);
        EXPECT_EQ(TrackList_GetMidiFaderValue(midi, c.mode), c.stored) << c.mode;
        char text[64];
        TrackList_FormatFaderValue(midi, c.mode, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.mode;
    }
    // Channel values are the channel's own; the send levels read as audio levels.
    EXPECT_EQ(TrackList_GetMidiFaderValue(midi, 384 + 4), 0);
    TrackList_SetMidiFaderValue(midi, 320, -600);
    char text[64];
    TrackList_FormatFaderValue(midi, 320, text, sizeof text);
    EXPECT_STREQ(text, KwGetLabeledStringFixed(-600, 1, -600, " dB"));
    EXPECT_FALSE(TrackList_SetMidiFaderValue(midi, 700, 5));  // no such mode
}

// Send modes that lost their bus or FX send fall back; the others stay.
TEST_F(Fader, ModesAfterBusAndFxChanges) {
    const struct {
        bool bus;
        LONG mode, k, audio;
    } cases[] = {{true, 259, 1, 0},    {true, 259, 3, 258}, {true, 257, 3, 257}, {true, 1, 1, 1},
                 {false, 325, 3, 322}, {false, 325, 0, 0},  {false, 321, 3, 321}, {false, 256, 0, 256}};
    for (const auto& c : cases) {
        TrackList_SetAudioFaderMode(view, tracks[0], c.mode);
        TrackList_SetMidiFaderMode(view, nullptr, 448);
        if (c.bus)
            TrackList_FixFaderModeAfterBusChange(view, c.k);
        else
            TrackList_FixFaderModeAfterFxChange(view, c.k);
        EXPECT_EQ(state->audioFaderMode, c.audio) << c.mode << " " << c.k;
        EXPECT_EQ(TrackList_GetHeader(view, 4)->faderMode, c.audio) << c.mode;
        const LONG midiMode = c.audio != c.mode ? c.audio : KWFADERMODE_VOLUME;
        EXPECT_EQ(TrackList_GetHeader(view, 2)->faderMode, midiMode) << c.mode;
    }
}

TEST_F(Fader, SendEnvelopeShowsItsSendRaisedFromSilence) {
    tracks[0]->busSends[2].level = 0;
    TrackList_SetFaderModeToEnvelope(view, tracks[0], 5);  // bus B's send envelope
    EXPECT_EQ(state->audioFaderMode, 257);
    EXPECT_FLOAT_EQ(tracks[0]->busSends[2].level, Prefs_Get()->setting10136);
    tracks[0]->fxSends[1].level = 0.25f;
    TrackList_SetFaderModeToEnvelope(view, tracks[0], 66);  // FX 2's
    EXPECT_EQ(state->audioFaderMode, 321);
    EXPECT_FLOAT_EQ(tracks[0]->fxSends[1].level, 0.25f);
    TrackList_SetFaderModeToEnvelope(view, tracks[0], 40);  // no send's envelope
    EXPECT_EQ(state->audioFaderMode, 321);
}

// A key on a selected fader moves every selected fader of its kind, one undo step.
TEST_F(Fader, KeyOnASelectedFaderMovesTheSelection) {
    TrackList_SetFaderValue(tracks[0], KWFADERMODE_VOLUME, 0);
    TrackList_SetFaderValue(tracks[3], KWFADERMODE_VOLUME, -100);
    TrackList_SetFaderValue(tracks[4], KWFADERMODE_VOLUME, -200);
    for (tKWTRACK* t : tracks) TrackList_SetFaderRange(view, t);
    TrackList_SelectTrack(view, 0, 0, FALSE);
    TrackList_SelectTrack(view, 3, KWTL_SELECT_KEEP, FALSE);
    const LONG before = Steps();
    TrackList_KeyFader(view, tracks[0], WM_KEYDOWN, VK_RIGHT, 0);
    TrackList_KeyFader(view, tracks[0], WM_KEYDOWN, VK_RIGHT, 0);
    const LONG moved = Level(0);
    EXPECT_NE(moved, 0);
    EXPECT_EQ(Level(3), -100 + moved);
    EXPECT_EQ(Level(4), -200);
    EXPECT_EQ(Steps(), before + 1);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Level(0), 0);
    EXPECT_EQ(Level(3), -100);
    // The list's keys: Right on the focus track's fader.
    TrackList_SetFaderRange(view, tracks[0]);
    TrackList_SetFaderRange(view, tracks[3]);
    const LONG focus = TrackView_GetFocusTrack(view);
    ASSERT_GE(focus, 0);
    const LONG focusLevel = Level(focus);
    EXPECT_EQ(TrackList_PaneKeys(view, &view->trackListPane, WM_KEYDOWN, VK_RIGHT, 0), 1);
    EXPECT_GT(Level(focus), focusLevel);
}

}  // namespace
