// Strip edits on a real project mixer: grouped fader gestures (locked and unlocked strips,
// clamps, an empty channel mask), undo steps that merge repeated moves of one fader, the
// preview fader and the metronome, exclusive mute, the order of bus removal, and the meters'
// silence after a stop.
#include <gtest/gtest.h>

#include <cstring>

#include "app/console/tests/consoletest.h"

namespace {

using namespace contest;
using Pair = std::pair<LONG, LONG>;

// Checks strip edits by acting on the console and reading the result back from the buses, the undo
// store and the strips. EditFixture opens a stereo mixer with three sub buses and keeps the strips
// of the first two; its Drag plays one whole fader gesture into the console's callback, with
// levels in tenths of a decibel. Bus removal and the meters need other mixers, so those tests
// start from ConsoleFixture and open their own.
struct EditFixture : ConsoleFixture {
    MixerStrip* a = nullptr;
    MixerStrip* b = nullptr;
    void SetUp() override {
        ConsoleFixture::SetUp();
        OpenMixer({KWMIXER_STEREO, 2, 3, 0});
        OpenConsole();
        a = Strip(KWBUS_SUB, 1);
        b = Strip(KWBUS_SUB, 2);
        ASSERT_TRUE(a && b);
    }
    // One notification of a fader (code 4: begin, apply and end).
    void Drag(MixerStrip* s, LONG left, LONG right, UINT mask, bool input = false) {
        int values[2] = {int(left), int(right)};
        const UINT id = UINT(MixerWnd_StripIndex(c, s));
        if (input)
            MixerWnd_InputFaderCallback(s->inputFader, id, reinterpret_cast<LPARAM>(c), 4, values, mask);
        else
            MixerWnd_OutputFaderCallback(s->fader, id, reinterpret_cast<LPARAM>(c), 4, values, mask);
    }
};

TEST_F(EditFixture, GroupedGesturesMoveSelectedStripsByTheirLocks) {
    struct Case {
        const char* what;
        DWORD bFlags;
        LONG toLeft, toRight;
        UINT mask;
        std::pair<LONG, LONG> expectB;
    };
    // a starts at 0/-60, b at -120/-120. Mask 1 counts only the left change of -30: a locked b
    // falls to -150 on both sides, an unlocked one on the left alone. With mask 3 and -30/-80 the
    // changes are -30 and -20, average -25, giving -145. Down to -720 they are -720 and -660,
    // average -690, and the resulting -810 is held at -720. Up to 120 they are +120 and +180,
    // which puts b at 0/60.
    const Case cases[] = {
        {"locked: the average of the changed channels", KWSTRIP_SELECTED, -30, -60, 1, {-150, -150}},
        {"unlocked: each channel by its own change", KWSTRIP_SELECTED | KWSTRIP_UNLOCKED, -30, -60, 1, {-150, -120}},
        {"both channels in the mask", KWSTRIP_SELECTED, -30, -80, 3, {-145, -145}},
        {"an empty mask leaves a locked strip alone", KWSTRIP_SELECTED, -30, -60, 0, {-120, -120}},
        {"clamped at the ceiling", KWSTRIP_SELECTED | KWSTRIP_UNLOCKED, 120, 120, 3, {0, 60}},
        {"clamped at the floor", KWSTRIP_SELECTED, -720, -720, 3, {-720, -720}},
        {"not selected: only the dragged strip", 0, -30, -60, 1, {-120, -120}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SetTenths(a->base.bus, 0, -60);
        SetTenths(b->base.bus, -120, -120);
        a->stored.flags = KWSTRIP_SELECTED | KWSTRIP_UNLOCKED;
        b->stored.flags = k.bFlags;
        Drag(a, k.toLeft, k.toRight, k.mask);
        // The dragged strip takes both values whatever the mask is; the mask only decides which
        // changes are passed on to b.
        EXPECT_EQ(Tenths(a->base.bus), Pair(k.toLeft, k.toRight));
        EXPECT_EQ(Tenths(b->base.bus), k.expectB);
        EXPECT_EQ(c->grouped, 0);
        EXPECT_EQ(c->selection, nullptr);
    }
}

TEST_F(EditFixture, RepeatedMovesOfOneFaderAreOneUndoStep) {
    // With neither strip selected, each drag moves one bus only, so the step counts below belong
    // to single faders.
    a->stored.flags = b->stored.flags = 0;
    const DWORD before = Steps();
    Drag(a, -10, -10, 3);
    Drag(a, -20, -20, 3);
    EXPECT_EQ(Steps(), before + 1);
    Drag(b, -30, -30, 3);
    EXPECT_EQ(Steps(), before + 2);
    // The step for b now lies between, so this move of a cannot merge with its first two.
    Drag(a, -40, -40, 3);
    EXPECT_EQ(Steps(), before + 3);
    // The merged step holds the state from before the first move (undo makes the bus's
    // records anew from the step).
    IKWMixerIn* busA = a->base.bus;
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Tenths(busA), Pair(-20, -20));
    // This takes back b's move; the next undo takes back the merged step, so -10 and -20 go
    // together and a returns to 0.
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Tenths(busA), Pair(0, 0));
    EXPECT_NE(MixerWnd_StripOf(busA), nullptr);
}

TEST_F(EditFixture, ThePreviewFaderRecordsNoUndoAndSetsTheMetronome) {
    c->showPreview = 1;
    MixerWnd_LayoutStrips(c);
    Paint();
    MixerStrip* preview = Strip(KWBUS_PREVIEW, 0);
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->fader, nullptr);
    EXPECT_TRUE(preview->stateFlags & KWSTRIP_MONOFADER);
    const DWORD before = Steps();
    Drag(preview, -60, -60, 1);
    EXPECT_EQ(Steps(), before);
    // -60 is -6 dB, a linear gain of about 0.5; the metronome level is that gain, not a decibel
    // value.
    EXPECT_NEAR(MixerWnd_GetMetronomeLevel(), Panner_DbTenthsToGain(-60, KWCON_FLOOR), 1e-12);
    EXPECT_EQ(Tenths(preview->base.bus).first, -60);
}

TEST_F(EditFixture, MuteAndSolo) {
    MixerStrip* m3 = Strip(KWBUS_SUB, 3);
    ProjMixer_SetBusMute(p, b->base.bus, TRUE, 0);
    ProjMixer_SetBusMute(p, m3->base.bus, TRUE, 0);
    // Ctrl+click: only this bus is muted.
    MixerWnd_ToggleMute(c, a, TRUE);
    // IsMuted answers S_OK for a muted bus, so the unmuted ones are tested by inequality.
    EXPECT_EQ(a->base.bus->IsMuted(), S_OK);
    EXPECT_NE(b->base.bus->IsMuted(), S_OK);
    EXPECT_NE(m3->base.bus->IsMuted(), S_OK);
    // A plain click on a selected strip mutes the selection and clears its solo.
    MixerWnd_ToggleMute(c, a, FALSE);
    // The click above released a's mute, so the next one turns mutes on. b gets a solo first, to
    // show that muting the selection takes it away.
    ProjMixer_SetBusSolo(p, b->base.bus, TRUE, 0);
    a->stored.flags = b->stored.flags = KWSTRIP_SELECTED;
    MixerWnd_ToggleMute(c, a, FALSE);
    EXPECT_EQ(a->base.bus->IsMuted(), S_OK);
    EXPECT_EQ(b->base.bus->IsMuted(), S_OK);
    EXPECT_NE(b->base.bus->IsSolo(), S_OK);
    EXPECT_NE(m3->base.bus->IsMuted(), S_OK);
    EXPECT_EQ(c->selection, nullptr);
    // Solo of the selection clears its mute.
    MixerWnd_ToggleSolo(c, a, FALSE);
    EXPECT_EQ(b->base.bus->IsSolo(), S_OK);
    EXPECT_NE(b->base.bus->IsMuted(), S_OK);
}

TEST_F(ConsoleFixture, RemovingBusesTakesFxFirstAndHigherNumbersFirst) {
    OpenMixer({KWMIXER_STEREO, 2, 3, 3});
    OpenConsole();
    MixerBusItem items[] = {{KWBUS_SUB, 3}, {KWBUS_FX, 1}, {KWBUS_FX, 2}};
    // The caller's array is sorted in place. Removing a higher number first leaves the lower
    // numbers still to come unchanged.
    EXPECT_EQ(MixerWnd_RemoveBuses(c, items, 3), 0);
    EXPECT_EQ(items[0].kind, KWBUS_FX);
    EXPECT_EQ(items[0].number, 2);
    EXPECT_EQ(items[1].kind, KWBUS_FX);
    EXPECT_EQ(items[1].number, 1);
    EXPECT_EQ(items[2].kind, KWBUS_SUB);
    EXPECT_EQ(items[2].number, 3);
    EXPECT_EQ(ProjMixer_GetNumBuses(p), 2);
    EXPECT_EQ(ProjMixer_GetNumFxBuses(p), 1);
    // An empty list answers 1, where the completed removal above answered 0.
    EXPECT_EQ(MixerWnd_RemoveBuses(c, nullptr, 0), 1);
}

TEST_F(ConsoleFixture, AfterAStopEveryMeterShowsSilence) {
    OpenMixer({KWMIXER_SURROUND, 6, 1, 1});
    c = nullptr;
    OpenConsole();
    c->showFx = 1;
    MixerWnd_LayoutStrips(c);
    Paint();
    std::vector<tKWMETER*> meters;
    for (LONG i = 0; i < MixerWnd_StripCount(c); ++i) {
        MixerStrip* s = MixerWnd_StripAt(c, i);
        for (tKWMETER* m : {s->meter, s->inputMeter, s->groups[0].meter, s->groups[1].meter, s->groups[2].meter})
            if (m) meters.push_back(m);
    }
    ASSERT_GE(meters.size(), 6u);  // master, its three groups, the bus, the FX bus's two
    const float loud[2] = {0.5f, 0.5f};
    // Each meter is made loud first; otherwise one that never had a level would pass without being
    // silenced.
    for (tKWMETER* m : meters) MeterInst_Message(m, KWMTR_SETLEVELS, 0x20000, reinterpret_cast<LPARAM>(loud));
    MixerWnd_UpdateMeters();
    for (tKWMETER* m : meters) {
        float level = 1;
        std::memcpy(&level, &m->ch[0].level, sizeof level);
        EXPECT_LE(level, 0.0f);
    }
}

}  // namespace
