// Saves for an FX chain edit: with a track, its audio block and envelopes are kept as the
// track's own saves keep them, so an audio block saved first does not keep the envelopes out of
// the step; without a track, adding an assignable FX bus is recorded and removing one refused;
// another object than a track and an unknown change type fail.
#include <gtest/gtest.h>

#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/envelopes/envelope.h"

namespace {

constexpr LONG kTrackFxChainChange = 865;
constexpr LONG kInsertAssignableFx = 437;

struct FxChainUndoFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        store = Project_GetUndoStore(p);
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
        EnvelopePoint pts[2] = {};
        pts[1].time = 24576;
        pts[0].value = pts[1].value = 0.5f;
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0, 2, 1, KWENV_ID_VOLUME, 2, pts), S_OK);
        t->volume = 0.5f;
        Undo_Reset(store);
        Undo_SetErrorReporter([](HRESULT hr) { reported = hr; });
        reported = S_OK;
    }
    void TearDown() override {
        Undo_SetErrorReporter(nullptr);
        Project_Destroy(p, FALSE);
    }
    float& EnvelopeValue() { return Envelope_GetPoints(Envelope_Find(&t->envelopes, KWENV_ID_VOLUME))[1].value; }
    DWORD Steps() const { return Undo_GetRecordCount(&store->undo); }

    tKWPROJECT* p = nullptr;
    tKWUNDOSTORE* store = nullptr;
    tKWTRACK* t = nullptr;
    static HRESULT reported;
};
HRESULT FxChainUndoFixture::reported = S_OK;

TEST_F(FxChainUndoFixture, ATracksAudioBlockAndEnvelopesSavedOneAfterTheOtherBothComeBack) {
    ASSERT_EQ(Undo_Begin(p, kTrackFxChainChange, nullptr), S_OK);
    ASSERT_EQ(Undo_SaveMixerFxChain(p, t, 0, KWUNDO_TRACKAUDIO), S_OK);
    ASSERT_EQ(Undo_SaveMixerFxChain(p, t, 0, KWUNDO_TRACKENVELOPES), S_OK);
    t->volume = 2.0f;
    EnvelopeValue() = 1.5f;
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    ASSERT_EQ(Steps(), 1u);

    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(t->volume, 0.5f);
    EXPECT_EQ(EnvelopeValue(), 0.5f);
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_EQ(t->volume, 2.0f);
    EXPECT_EQ(EnvelopeValue(), 1.5f);
    EXPECT_EQ(reported, S_OK);
}

// Adding an assignable FX bus is a step; removing one is refused when it is saved, which resets
// the store (the mixer records bus removals as whole-mixer steps of its own).
TEST_F(FxChainUndoFixture, AnAddedFxBusIsRecordedARemovedOneRefused) {
    ASSERT_EQ(Undo_Begin(p, kInsertAssignableFx, nullptr), S_OK);
    ASSERT_EQ(Undo_SaveMixerFxChain(p, nullptr, 1, KWUNDO_FXBUSADDED), S_OK);
    ASSERT_EQ(Undo_SaveMixerFxChain(p, nullptr, 1, KWUNDO_FXBUSADDED), S_OK);
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    EXPECT_EQ(Steps(), 1u);
    EXPECT_EQ(reported, S_OK);

    ASSERT_EQ(Undo_Begin(p, kInsertAssignableFx + 1, nullptr), S_OK);
    EXPECT_EQ(Undo_SaveMixerFxChain(p, nullptr, 1, KWUNDO_FXBUSREMOVED), E_UNEXPECTED);
    EXPECT_EQ(reported, E_UNEXPECTED);
    Undo_SetChanged(p);
    EXPECT_EQ(Undo_End(p, FALSE), E_FAIL);
    EXPECT_EQ(Steps(), 0u);
}

TEST_F(FxChainUndoFixture, AnotherObjectOrAnUnknownChangeTypeFails) {
    struct Case {
        const char* what;
        bool withTrack;
        LONG changeType;
        HRESULT result;
    };
    const Case cases[] = {
        {"a track with a bus change type", true, KWUNDO_FXBUSADDED, E_FAIL},
        {"no track with a track change type", false, KWUNDO_TRACKAUDIO, E_FAIL},
        {"the bus FX change type", false, KWUNDO_BUSFX, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reported = S_OK;
        ASSERT_EQ(Undo_Begin(p, kTrackFxChainChange, nullptr), S_OK);
        EXPECT_EQ(Undo_SaveMixerFxChain(p, c.withTrack ? t : nullptr, 0, c.changeType), c.result);
        EXPECT_EQ(reported, c.result);
        EXPECT_EQ(Undo_End(p, FALSE), E_FAIL);
    }
    // An object whose type code is not a track's (an event's, 35) is refused.
    t->typeCode = KWTYPE_TRACK + 3;
    ASSERT_EQ(Undo_Begin(p, kTrackFxChainChange, nullptr), S_OK);
    EXPECT_EQ(Undo_SaveMixerFxChain(p, t, 0, KWUNDO_TRACKAUDIO), E_INVALIDARG);
    EXPECT_EQ(Undo_End(p, FALSE), E_FAIL);
    t->typeCode = KWTYPE_TRACK;
    // Outside a transaction every save fails.
    EXPECT_EQ(Undo_SaveMixerFxChain(p, t, 0, KWUNDO_TRACKAUDIO), E_FAIL);
}

}  // namespace
