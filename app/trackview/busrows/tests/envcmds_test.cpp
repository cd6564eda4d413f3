// The envelope commands: kinds inserted, shown, hidden and removed on the selected tracks and
// on a bus, each one undo step; the surround pan group as one kind; the FX chain edits'
// renumbering of a track's effect-parameter envelopes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/busrows/panconvert.h"
#include "app/trackview/busrows/tests/busrowstest.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "kernel/engine/bus.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

using namespace busrowstest;

struct EnvCommands : ProjectWithRows {
    std::vector<tKWTRACK*> tracks;

    void SetUp() override {
        Open({KWMIXER_TO_MASTER});
        for (int i = 0; i < 3; ++i) {
            tKWTRACK* t = nullptr;
            ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, i, "t"), S_OK);
            t->flags |= KWTRACK_FLAG_SELECTED;
            tracks.push_back(t);
        }
    }
    LONG Steps() { return static_cast<LONG>(Undo_GetTotalCount(Project_GetUndoStore(p))); }
    LONG Top() {
        LONG action = 0;
        Undo_GetTopActionId(Project_GetUndoStore(p), &action);
        return action;
    }
    std::vector<bool> Have(LONG id) {
        std::vector<bool> out;
        for (tKWTRACK* t : tracks) out.push_back(Envelope_Find(&t->envelopes, id) != nullptr);
        return out;
    }
    IKWMixerIn* Bus() { return ProjMixer_GetBus(p, 0); }
};

TEST_F(EnvCommands, TheTrackToggleInsertsShowsHidesAndRemoves) {
    // One selected track already has a pan envelope: the command inserts it on the others only.
    ASSERT_EQ(Envelope_InsertDefault(p, &tracks[1]->envelopes, 2, KWENV_ID_PAN), S_OK);
    Envelope* kept = Envelope_Find(&tracks[1]->envelopes, KWENV_ID_PAN);
    EXPECT_FALSE(Envelope_SelectionHasEnvelope(p, nullptr, KWENV_ID_PAN));
    const LONG start = Steps();
    EXPECT_EQ(Envelope_ToggleTrackEnvelope(p, nullptr, KWENV_ID_PAN, 0), S_OK);
    EXPECT_EQ(Have(KWENV_ID_PAN), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(Envelope_Find(&tracks[1]->envelopes, KWENV_ID_PAN), kept);
    EXPECT_EQ(Steps(), start + 1);
    EXPECT_EQ(Top(), 82);

    // Hidden: the command only shows it again.
    Envelope_SetKindShown(KWENV_ID_PAN, FALSE);
    EXPECT_EQ(Envelope_ToggleTrackEnvelope(p, nullptr, KWENV_ID_PAN, 0), 1);
    EXPECT_TRUE(Envelope_IsKindShown(KWENV_ID_PAN));
    EXPECT_EQ(Have(KWENV_ID_PAN), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(Steps(), start + 1);
    // Shown, with the hide flag: hidden, nothing removed.
    EXPECT_EQ(Envelope_ToggleTrackEnvelope(p, nullptr, KWENV_ID_PAN, KWENV_TOGGLE_HIDE), S_OK);
    EXPECT_FALSE(Envelope_IsKindShown(KWENV_ID_PAN));
    Envelope_SetKindShown(KWENV_ID_PAN, TRUE);
    // Shown: removed from every selected track, one step; undo brings them back.
    EXPECT_EQ(Envelope_ToggleTrackEnvelope(p, nullptr, KWENV_ID_PAN, 0), S_OK);
    EXPECT_EQ(Have(KWENV_ID_PAN), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Top(), 84);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Have(KWENV_ID_PAN), (std::vector<bool>{true, true, true}));

    // An unselected track alone: action 81, and 83 to remove it.
    tracks[0]->flags &= ~KWTRACK_FLAG_SELECTED;
    EXPECT_EQ(Envelope_ToggleTrackEnvelope(p, tracks[0], KWENV_ID_VOLUME, 0), S_OK);
    EXPECT_EQ(Have(KWENV_ID_VOLUME), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(Top(), 81);
    EXPECT_EQ(Envelope_InsertOnSelection(p, tracks[0], KWENV_ID_VOLUME), 1);  // has it: nothing
    EXPECT_EQ(Envelope_ToggleTrackEnvelope(p, tracks[0], KWENV_ID_VOLUME, KWENV_TOGGLE_NOINSERT), S_OK);
    EXPECT_EQ(Top(), 83);
    EXPECT_EQ(Envelope_RemoveFromSelection(p, tracks[0], KWENV_ID_VOLUME), 1);  // lacks it
    EXPECT_EQ(Envelope_ToggleTrackEnvelope(p, tracks[0], KWENV_ID_VOLUME, KWENV_TOGGLE_NOINSERT), S_OK);
    EXPECT_EQ(Have(KWENV_ID_VOLUME), (std::vector<bool>{false, false, false}));
}

// A removal is heard at once: after each track it discards buffered audio through the
// installed table, for the given unselected track or, for a selection, every bus (null).
std::vector<tKWTRACK*> g_flushed;
TEST_F(EnvCommands, RemovalsFlushTheBusThroughTheInstalledTable) {
    static const EnvelopeCommandHooks kHooks = {[](tKWTRACK* t) -> LONG {
        g_flushed.push_back(t);
        return 0;
    }};
    Envelope_InstallCommandHooks(&kHooks);
    g_flushed.clear();
    for (tKWTRACK* t : {tracks[0], tracks[2]}) ASSERT_EQ(Envelope_InsertDefault(p, &t->envelopes, 2, KWENV_ID_VOLUME), S_OK);
    EXPECT_EQ(Envelope_RemoveFromSelection(p, nullptr, KWENV_ID_VOLUME), S_OK);
    EXPECT_EQ(g_flushed, (std::vector<tKWTRACK*>{nullptr, nullptr}));  // the two tracks that had it
    g_flushed.clear();
    tracks[1]->flags &= ~KWTRACK_FLAG_SELECTED;
    ASSERT_EQ(Envelope_InsertDefault(p, &tracks[1]->envelopes, 2, KWENV_ID_VOLUME), S_OK);
    EXPECT_EQ(Envelope_RemoveFromSelection(p, tracks[1], KWENV_ID_VOLUME), S_OK);
    EXPECT_EQ(Envelope_RemoveFromSelection(p, tracks[1], KWENV_ID_VOLUME), 1);  // nothing left: no flush
    EXPECT_EQ(g_flushed, (std::vector<tKWTRACK*>{tracks[1]}));
    // Insertions change nothing that plays yet.
    g_flushed.clear();
    EXPECT_EQ(Envelope_InsertOnSelection(p, nullptr, KWENV_ID_VOLUME), S_OK);
    EXPECT_TRUE(g_flushed.empty());
    Envelope_InstallCommandHooks(nullptr);
}

// With a surround mixer the pan kinds are the keyframe group: inserted together at the track's
// position with a lane tall enough for the keyframes, removed together.
TEST_F(EnvCommands, SurroundPanIsTheKeyframeGroup) {
    ASSERT_EQ(ProjMixer_SetMixerType(p, KWMIXER_SURROUND, 6), S_OK);
    tracks[2]->mixFloat2 = 0.5f;
    tracks[2]->height = 10;
    for (tKWTRACK* t : {tracks[0], tracks[1]}) t->flags &= ~KWTRACK_FLAG_SELECTED;
    EXPECT_EQ(Envelope_ToggleTrackEnvelope(p, nullptr, KWENV_ID_PAN, 0), S_OK);
    for (LONG id : {KWENV_ID_PAN, KWENV_ID_FRONTREAR, KWENV_ID_SMOOTHNESS})
        EXPECT_NE(Envelope_Find(&tracks[2]->envelopes, id), nullptr) << id;
    EXPECT_EQ(Envelope_GetPoints(Envelope_Find(&tracks[2]->envelopes, KWENV_ID_PAN))[0].value, 0.5f);
    EXPECT_EQ(tracks[2]->height, Envelope_GetLabelHeight(1) + 24);
    EXPECT_EQ(Envelope_ToggleTrackEnvelope(p, nullptr, KWENV_ID_PAN, 0), S_OK);
    EXPECT_FALSE(Envelope_HasPanEnvelopes(&tracks[2]->envelopes));
    EXPECT_EQ(Envelope_Find(&tracks[2]->envelopes, KWENV_ID_SMOOTHNESS), nullptr);

    // A bus: added at its pan position (858), hidden, removed (857); each undoable.
    EnvelopeSet* set = ProjMixer_GetBusEnvelopes(Bus());
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(Bus()->SetPan(-0.25f, 0, 0, 0, 0, 0x3F, 0), S_OK);
    const LONG start = Steps();
    EXPECT_EQ(Envelope_ToggleBusEnvelope(p, Bus(), set, KWENV_ID_PAN, 0), S_OK);
    EXPECT_EQ(Top(), 858);
    EXPECT_EQ(Envelope_GetPoints(Envelope_Find(set, KWENV_ID_PAN))[0].value, -0.25f);
    EXPECT_NE(Envelope_Find(set, KWENV_ID_SMOOTHNESS), nullptr);
    EXPECT_EQ(Envelope_ToggleBusEnvelope(p, Bus(), set, KWENV_ID_PAN, 0), S_OK);
    EXPECT_FALSE(Envelope_IsKindShown(KWENV_ID_PAN));
    EXPECT_NE(Envelope_Find(set, KWENV_ID_PAN), nullptr);
    EXPECT_EQ(Envelope_ToggleBusEnvelope(p, Bus(), set, KWENV_ID_PAN, 1), S_OK);  // only shown again
    EXPECT_TRUE(Envelope_IsKindShown(KWENV_ID_PAN));
    EXPECT_EQ(Envelope_ToggleBusEnvelope(p, Bus(), set, KWENV_ID_PAN, 1), S_OK);
    EXPECT_EQ(Top(), 857);
    EXPECT_FALSE(Envelope_HasPanEnvelopes(set));
    EXPECT_EQ(Steps(), start + 2);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    set = ProjMixer_GetBusEnvelopes(Bus());
    EXPECT_NE(Envelope_Find(set, KWENV_ID_FRONTREAR), nullptr);
    // A plain volume envelope on the bus.
    EXPECT_EQ(Envelope_AddBusEnvelope(p, Bus(), set, KWENV_ID_VOLUME), S_OK);
    EXPECT_NE(Envelope_Find(set, KWENV_ID_VOLUME), nullptr);
}

// Moving plug-in 0 to position 2 in a chain of three turns the envelopes of plug-ins 0, 1, 2
// into those of 2, 0, 1; a remap to -1 marks for the purge; the removal takes them all.
TEST_F(EnvCommands, EffectParameterEnvelopesFollowChainEdits) {
    EnvelopeSet* set = &tracks[0]->envelopes;
    for (LONG k = 0; k < 3; ++k) {
        EnvelopePoint pt{};
        pt.value = 0.5f;
        ASSERT_EQ(Envelope_AddNew(set, 0, KWENV_SPAN_ALL, 0, 1, 0.5f, KWENV_ID_FXPARAM_FIRST + k, 1, &pt), S_OK);
        Envelope_GetAt(set, k)->plugInIndex = k;
    }
    auto owners = [&] {
        std::vector<LONG> out;
        for (LONG k = 0; k < 3; ++k) out.push_back(Envelope_Find(set, KWENV_ID_FXPARAM_FIRST + k)->plugInIndex);
        return out;
    };
    Envelope_MoveTrackFxEnvelopes(tracks[0], 0, 2, 3);
    EXPECT_EQ(owners(), (std::vector<LONG>{2, 0, 1}));
    EXPECT_TRUE(Envelope_TrackAutomatesPlugIn(tracks[0], 0));
    const LONG pairs[1][2] = {{1, -1}};
    Envelope_RemapTrackFxEnvelopes(pairs, 1, tracks[0]);
    Envelope_UnmarkTrack(tracks[0]);
    Envelope_PurgeTrackMarked(tracks[0]);
    EXPECT_EQ(Envelope_CountForPlugIn(set, 1), 1);  // unmarked: kept
    Envelope_RemapTrackFxEnvelopes(pairs, 1, tracks[0]);
    Envelope_PurgeTrackMarked(tracks[0]);
    EXPECT_EQ(Envelope_CountForPlugIn(set, 1), 0);
    EXPECT_EQ(Envelope_GetOwnerFxCount(set), 0);
    Envelope_RemoveTrackFxEnvelopes(tracks[0]);
    EXPECT_FALSE(Envelope_HasFxEnvelopes(set));
    EXPECT_FALSE(Envelope_BusAutomatesPlugIn(Bus(), 0));
}

// A bus's chain with the test gain effect, which describes its parameters: the bus has
// automatable effects, and its set counts the chain's plug-ins.
TEST_F(EnvCommands, ABusChainWithParameterInfoIsAutomatable) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    auto* node = static_cast<KwBusNode*>(Bus());
    EXPECT_FALSE(Envelope_BusHasAutomatableFx(Bus()));  // no chain
    EXPECT_EQ(Envelope_GetOwnerFxCount(ProjMixer_GetBusEnvelopes(Bus())), 0);
    ASSERT_EQ(node->EnableCapture(TRUE), S_OK);
    IKWGraphBuilder* graph = nullptr;
    ASSERT_EQ(node->GetCaptureStream(reinterpret_cast<void**>(&graph)), S_OK);
    EXPECT_FALSE(Envelope_GraphHasParamInfo(graph));  // empty
    IKWFilterWrapper* wrapper = nullptr;
    ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"gain", &wrapper), S_OK);
    wrapper->Release();
    EXPECT_TRUE(Envelope_GraphHasParamInfo(graph));
    EXPECT_TRUE(Envelope_BusHasAutomatableFx(Bus()));
    EXPECT_EQ(Envelope_GetOwnerFxCount(ProjMixer_GetBusEnvelopes(Bus())), 1);
    EXPECT_FALSE(Envelope_GraphHasParamInfo(nullptr));
    graph->Release();
    CoUninitialize();
}

// A track's chain is automatable once one of its plug-ins describes its parameters (the test
// gain effect does; without its parameter interfaces it does not); MIDI tracks and a null track
// never are.
TEST_F(EnvCommands, ATrackChainIsAutomatableOnlyWithAPlugInThatDescribesItsParameters) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    EXPECT_FALSE(Envelope_TrackHasAutomatableFx(tracks[0]));  // no chain
    IUnknown* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(TestFx_ClassId(kFxGain), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    ASSERT_EQ(Track_AppendFxObject(p, tracks[0], filter, TestFx_ClassId(kFxGain), FALSE), S_OK);
    filter->Release();
    ASSERT_EQ(Track_GetFxCount(tracks[0]), 1);
    EXPECT_TRUE(Envelope_TrackHasAutomatableFx(tracks[0]));
    tKWTRACKFX* entry = Track_GetFxEntry(tracks[0], 0);
    IUnknown* info = entry->mediaParamInfo;
    entry->mediaParamInfo = nullptr;  // a plug-in that does not describe its parameters
    EXPECT_FALSE(Envelope_TrackHasAutomatableFx(tracks[0]));
    entry->mediaParamInfo = info;
    EXPECT_FALSE(Envelope_TrackHasAutomatableFx(tracks[1]));
    tKWTRACK* midi = nullptr;
    ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, 3, "m"), S_OK);
    EXPECT_FALSE(Envelope_TrackHasAutomatableFx(midi));
    EXPECT_FALSE(Envelope_TrackHasAutomatableFx(nullptr));
    Track_ReleaseAllFx(tracks[0]);
    CoUninitialize();
}

}  // namespace
