// Removing a bus takes the tracks along (on the engine mixer of the test driver): audio tracks'
// outputs, bus and FX send entries and send envelopes behind the removed bus move down one,
// and undo and redo restore and repeat that together with the bus.
#include <gtest/gtest.h>

#include "app/project/document/current.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/trackview/envelopes/envelope.h"

namespace {

// A project with sub buses A to C opened on the test driver's mixer.
struct BusRemovalFixture : ::testing::Test {
    MixerRig engine{2};
    tKWPROJECT* p = nullptr;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        p->mixerProps.busCount = 3;
        for (LONG i = 0; i < 3; ++i) p->mixerProps.busRouting[i] = KWMIXER_TO_MASTER;
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        Project_SetCurrent(p);  // the engine's buses are the current project's (undo saves them)
    }
    void TearDown() override {
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    DWORD Steps() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    void AddFx(LONG n) {
        for (LONG i = 0; i < n; ++i) ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, nullptr, nullptr, TRUE), S_OK);
    }
};

// Removing bus B of three takes the tracks along: the track on B plays into the master, the one
// on C into the new B, each send (entry n is bus n) and send envelope (id 3 + n) behind B moves
// down one; undo brings the bus and the tracks back, redo takes them away again.
TEST_F(BusRemovalFixture, RemovingASubBusMovesTheTracksOutputsSendsAndSendEnvelopes) {
    tKWTRACK* t[4] = {};
    for (LONG i = 0; i < 4; ++i) {
        ASSERT_EQ(Track_Insert(&t[i], p, KWTRACK_AUDIO, p->tracks, i, "t"), S_OK);
        t[i]->outputBus = i;
    }
    for (LONG n = 1; n <= 3; ++n) {
        t[0]->busSends[n] = {0x1, 0.25f * float(n), {}};
        EnvelopePoint point{};
        point.value = 0.5f * float(n);
        ASSERT_EQ(Envelope_AddNew(&t[0]->envelopes, 0, KWENV_SPAN_ALL, 0, 2, 1, KWENV_ID_BUSSEND - 1 + n, 1, &point),
                  S_OK);
    }
    const auto mark = [&](LONG id) {
        const Envelope* e = Envelope_Find(&Project_GetTrack(p, 0)->envelopes, id);
        return e ? Envelope_GetPoints(e)[0].value : -1.0f;
    };
    const auto level = [&](LONG n) { return Project_GetTrack(p, 0)->busSends[n].level; };
    const auto output = [&](LONG i) { return Project_GetTrack(p, i)->outputBus; };
    const DWORD before = Steps();
    ASSERT_EQ(ProjMixer_RemoveBus(p, 2, KWBUS_SUB, TRUE), S_OK);
    EXPECT_EQ(Steps(), before + 1);
    EXPECT_EQ(output(2), 0);
    EXPECT_EQ(output(3), 2);
    EXPECT_EQ(output(1), 1);
    EXPECT_EQ(level(1), 0.25f);
    EXPECT_EQ(level(2), 0.75f);
    EXPECT_EQ(level(3), 0.0f);
    EXPECT_EQ(mark(KWENV_ID_BUSSEND), 0.5f);
    EXPECT_EQ(mark(KWENV_ID_BUSSEND + 1), 1.5f);
    EXPECT_EQ(mark(KWENV_ID_BUSSEND + 2), -1.0f);

    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(ProjMixer_GetNumBuses(p), 3);
    for (LONG i = 0; i < 4; ++i) EXPECT_EQ(output(i), i);
    EXPECT_EQ(level(2), 0.5f);
    EXPECT_EQ(level(3), 0.75f);
    EXPECT_EQ(mark(KWENV_ID_BUSSEND + 1), 1.0f);
    EXPECT_EQ(mark(KWENV_ID_BUSSEND + 2), 1.5f);

    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_EQ(ProjMixer_GetNumBuses(p), 2);
    EXPECT_EQ(output(3), 2);
    EXPECT_EQ(level(2), 0.75f);
    EXPECT_EQ(level(3), 0.0f);
    EXPECT_EQ(mark(KWENV_ID_BUSSEND + 1), 1.5f);
}

// Removing FX 1 of two moves FX 2's send entry and envelope into its place.
TEST_F(BusRemovalFixture, RemovingAnFxBusShiftsTheTracksFxSends) {
    AddFx(2);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Track_Insert(&t, p, KWTRACK_AUDIO, p->tracks, 0, "t"), S_OK);
    t->fxSends[0] = {0x6, 0.25f, {}};
    t->fxSends[1] = {0x2, 0.5f, {}};
    EnvelopePoint point{};
    point.value = 0.75f;
    ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0, 2, 1, KWENV_ID_FXSEND + 2, 1, &point), S_OK);
    ASSERT_EQ(ProjMixer_RemoveBus(p, 0, KWBUS_FX, TRUE), S_OK);
    t = Project_GetTrack(p, 0);
    EXPECT_EQ(t->fxSends[0].level, 0.5f);
    EXPECT_EQ(t->fxSends[0].flags, 0x2u);
    EXPECT_EQ(t->fxSends[1].level, 0.0f);
    EXPECT_EQ(t->fxSends[1].flags, 0x6u);
    ASSERT_NE(Envelope_Find(&t->envelopes, KWENV_ID_FXSEND + 1), nullptr);
    EXPECT_EQ(Envelope_GetPoints(Envelope_Find(&t->envelopes, KWENV_ID_FXSEND + 1))[0].value, 0.75f);
    EXPECT_EQ(Envelope_Find(&t->envelopes, KWENV_ID_FXSEND + 2), nullptr);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    t = Project_GetTrack(p, 0);
    EXPECT_EQ(t->fxSends[0].level, 0.25f);
    EXPECT_EQ(t->fxSends[1].level, 0.5f);
}

}  // namespace
