// One FX of a bus under undo, on the engine mixer of the test driver with the plug-in host's
// test gain effect in the buses' chains: the short record ("mxf ") brings back the FX's bypass
// switch, the full one ("mxfl") its settings too, redo brings the edit back; a bus or FX that
// is not there fails the save and leaves no step; FX of two kinds of bus at the same index are
// two FX; the FX snapshot of a bus FX holds what the short record holds.
#include <gtest/gtest.h>

#include <vector>

#include "app/project/document/current.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/mixerstate.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/render/mixer/tests/mixerstreams.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

constexpr LONG kMasterFxChange = 356;  // "Master FX Change"

void SetGain(IKWFilterWrapper* w, float gain) {
    ITestFx* fx = nullptr;
    ASSERT_EQ(w->QueryFilterInterface(IID_ITestFx, reinterpret_cast<void**>(&fx)), S_OK);
    fx->SetGain(gain);
    fx->Release();
}

bool Bypassed(IKWFilterWrapper* w) {
    return w->GetBypass() == S_OK;
}

// A project with sub buses A and B and one FX bus: the master runs two gain effects, bus A and
// the FX bus one each; bus B runs no chain.
struct BusFxUndoFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        p->mixerProps.busCount = 2;
        p->mixerProps.busRouting[0] = p->mixerProps.busRouting[1] = KWMIXER_TO_MASTER;
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        Project_SetCurrent(p);
        ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, nullptr, nullptr, FALSE), S_OK);
        store = Project_GetUndoStore(p);
        ASSERT_NE(store, nullptr);
        ASSERT_NE(ProjMixer_GetFxBus(p, 0), nullptr);
        AddChain(ProjMixer_GetMasterBus(p), 2);
        AddChain(ProjMixer_GetBus(p, 0), 1);
        AddChain(ProjMixer_GetFxBus(p, 0), 1);
        Undo_SetErrorReporter([](HRESULT hr) { reported = hr; });
        reported = S_OK;
    }
    void TearDown() override {
        Undo_SetErrorReporter(nullptr);
        for (IKWFilterWrapper* w : plugIns) w->Release();
        // The chains go before the effects' library may: the engine mixer outlives the test.
        for (IKWMixerIn* bus :
             {ProjMixer_GetMasterBus(p), ProjMixer_GetBus(p, 0), ProjMixer_GetBus(p, 1), ProjMixer_GetFxBus(p, 0)})
            if (bus) static_cast<KwBusNode*>(bus)->SetEffectGraph(nullptr);
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        CoUninitialize();
    }
    void AddChain(IKWMixerIn* bus, int count) {
        ASSERT_NE(bus, nullptr);
        IKWGraphBuilder* graph = nullptr;
        ASSERT_EQ(static_cast<KwBusNode*>(bus)->GetCaptureStream(reinterpret_cast<void**>(&graph)), S_OK);
        // The test mixer preferences leave the chains without room for plug-ins.
        const LONG most = 32;
        ASSERT_EQ(graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &most), S_OK);
        for (int i = 0; i < count; ++i) {
            IKWFilterWrapper* w = nullptr;
            ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"Gain", &w), S_OK);
            plugIns.push_back(w);
        }
        graph->Release();
    }
    // The plug-in at place fx of a bus's chain, as the mixer's table hands it to the undo store.
    IKWFilterWrapper* Fx(LONG kind, LONG index, LONG fx) {
        IKWFilterWrapper* w = ProjMixer_FindBusFx(p, kind, index, fx);
        if (w) w->Release();  // the chain keeps its own reference
        return w;
    }
    DWORD Steps() const { return Undo_GetRecordCount(&store->undo); }

    MixerRig engine{2};
    tKWPROJECT* p = nullptr;
    tKWUNDOSTORE* store = nullptr;
    std::vector<IKWFilterWrapper*> plugIns;
    static HRESULT reported;
};
HRESULT BusFxUndoFixture::reported = S_OK;

TEST_F(BusFxUndoFixture, TheTableFindsEachPlugInOfABusChain) {
    EXPECT_EQ(Fx(KWBUS_MASTER, 0, 0), plugIns[0]);
    EXPECT_EQ(Fx(KWBUS_MASTER, 0, 1), plugIns[1]);
    EXPECT_EQ(Fx(KWBUS_SUB, 0, 0), plugIns[2]);  // sub buses by 0-based index here
    EXPECT_EQ(Fx(KWBUS_FX, 0, 0), plugIns[3]);
    EXPECT_EQ(Fx(KWBUS_MASTER, 0, 2), nullptr);
    EXPECT_EQ(Fx(KWBUS_MASTER, 0, -1), nullptr);
    EXPECT_EQ(Fx(KWBUS_SUB, 5, 0), nullptr);
    // Bus B runs no chain, and looking for a plug-in does not give it one.
    EXPECT_EQ(Fx(KWBUS_SUB, 1, 0), nullptr);
    EXPECT_EQ(static_cast<KwBusNode*>(ProjMixer_GetBus(p, 1))->GetCaptureInfo(nullptr), S_FALSE);
}

// Undo brings back the state the save found; the short record holds the bypass switch only,
// so the gain stays as edited, the full record brings the gain back as well.
TEST_F(BusFxUndoFixture, ShortAndFullRecordsRestoreTheFxAndRedoTheEdit) {
    struct Case {
        const char* what;
        LONG kind, busIndex, fx, changeType;
        IKWFilterWrapper* (*plugIn)(BusFxUndoFixture*);
    };
    const Case cases[] = {
        {"master FX 2, short", KWBUS_MASTER, 0, 1, KWUNDO_BUSFX, [](BusFxUndoFixture* f) { return f->plugIns[1]; }},
        {"master FX 2, full", KWBUS_MASTER, 0, 1, KWUNDO_BUSFXFULL,
         [](BusFxUndoFixture* f) { return f->plugIns[1]; }},
        {"bus A by number, full", KWBUS_SUB, 1, 0, KWUNDO_BUSFXFULL, [](BusFxUndoFixture* f) { return f->plugIns[2]; }},
        {"FX bus 1, short", KWBUS_FX, 0, 0, KWUNDO_BUSFX, [](BusFxUndoFixture* f) { return f->plugIns[3]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IKWFilterWrapper* w = c.plugIn(this);
        ASSERT_EQ(w->SetBypass(FALSE), S_OK);
        SetGain(w, 0.25f);
        SetGain(plugIns[0], 0.75f);
        const DWORD before = Steps();
        ASSERT_EQ(Undo_Begin(p, kMasterFxChange, nullptr), S_OK);
        ASSERT_EQ(Undo_SaveMixerFx(p, c.kind, c.busIndex, c.fx, c.changeType), S_OK);
        ASSERT_EQ(w->SetBypass(TRUE), S_OK);
        SetGain(w, 0.9f);
        SetGain(plugIns[0], 0.1f);  // not saved: no record brings it back
        Undo_SetChanged(p);
        ASSERT_EQ(Undo_End(p, FALSE), S_OK);
        ASSERT_EQ(Steps(), before + 1);

        const bool full = c.changeType == KWUNDO_BUSFXFULL;
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_FALSE(Bypassed(w));
        EXPECT_EQ(TestFx_GainOf(w), full ? 0.25f : 0.9f);
        EXPECT_EQ(TestFx_GainOf(plugIns[0]), 0.1f);
        ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
        EXPECT_TRUE(Bypassed(w));
        EXPECT_EQ(TestFx_GainOf(w), 0.9f);
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_FALSE(Bypassed(w));
    }
    EXPECT_EQ(reported, S_OK);
}

// The save of an FX that is not there fails with the dispatcher's answer for a missing FX
// object, is reported, and resets the store: no step is left, earlier ones neither.
TEST_F(BusFxUndoFixture, AnFxThatIsNotThereFailsTheSaveAndLeavesNoStep) {
    struct Case {
        const char* what;
        LONG kind, busIndex, fx, changeType;
    };
    const Case cases[] = {
        {"past the master's chain", KWBUS_MASTER, 0, 2, KWUNDO_BUSFX},
        {"bus B has no chain", KWBUS_SUB, 2, 0, KWUNDO_BUSFXFULL},
        {"no bus C", KWBUS_SUB, 3, 0, KWUNDO_BUSFX},
        {"no second FX bus", KWBUS_FX, 1, 0, KWUNDO_BUSFXFULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Undo_Begin(p, kMasterFxChange, nullptr), S_OK);
        ASSERT_EQ(Undo_SaveMixerFx(p, KWBUS_MASTER, 0, 0, KWUNDO_BUSFX), S_OK);
        SetGain(plugIns[0], 0.3f);
        Undo_SetChanged(p);
        ASSERT_EQ(Undo_End(p, FALSE), S_OK);
        ASSERT_GE(Steps(), 1u);

        reported = S_OK;
        ASSERT_EQ(Undo_Begin(p, kMasterFxChange, nullptr), S_OK);
        EXPECT_EQ(Undo_SaveMixerFx(p, c.kind, c.busIndex, c.fx, c.changeType), E_INVALIDARG);
        EXPECT_EQ(reported, E_INVALIDARG);
        Undo_SetChanged(p);
        EXPECT_EQ(Undo_End(p, FALSE), E_FAIL);  // its record went with the reset
        EXPECT_EQ(Steps(), 0u);
        EXPECT_EQ(Undo_GetRecordCount(&store->redo), 0u);
    }
    EXPECT_EQ(static_cast<KwBusNode*>(ProjMixer_GetBus(p, 1))->GetCaptureInfo(nullptr), S_FALSE);

    // A change type the save does not know fails as well.
    ASSERT_EQ(Undo_Begin(p, kMasterFxChange, nullptr), S_OK);
    EXPECT_EQ(Undo_SaveMixerFx(p, KWBUS_MASTER, 0, 0, 30), E_FAIL);
    EXPECT_EQ(Undo_End(p, FALSE), E_FAIL);
}

// FX 1 of the master and FX 1 of FX bus 1 both sit at bus index 0: saving one must not keep
// the other from being saved in the same step.
TEST_F(BusFxUndoFixture, FxOfTwoKindsOfBusAtOneIndexAreSavedApart) {
    IKWFilterWrapper* master = plugIns[0];
    IKWFilterWrapper* fxBus = plugIns[3];
    ASSERT_EQ(Undo_Begin(p, kMasterFxChange, nullptr), S_OK);
    ASSERT_EQ(Undo_SaveMixerFx(p, KWBUS_MASTER, 0, 0, KWUNDO_BUSFX), S_OK);
    ASSERT_EQ(Undo_SaveMixerFx(p, KWBUS_FX, 0, 0, KWUNDO_BUSFX), S_OK);
    ASSERT_EQ(Undo_SaveMixerFx(p, KWBUS_FX, 0, 0, KWUNDO_BUSFX), S_OK);  // once per step
    master->SetBypass(TRUE);
    fxBus->SetBypass(TRUE);
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_FALSE(Bypassed(master));
    EXPECT_FALSE(Bypassed(fxBus));
}

// Plug-ins added to a bus that ran no chain are taken away with the chain by one undo of the
// bus's state, and come back by redo.
TEST_F(BusFxUndoFixture, UndoOfTheFirstPlugInsTakesTheChainAway) {
    IKWMixerIn* b = ProjMixer_GetBus(p, 1);
    ASSERT_NE(static_cast<KwBusNode*>(b)->GetCaptureInfo(nullptr), S_OK);
    ASSERT_EQ(Undo_Begin(p, 330, nullptr), S_OK);
    ASSERT_EQ(Undo_SaveBus(p, KWBUS_SUB, 2, 23), S_OK);
    AddChain(b, 2);
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    LONG count = 0;
    b = ProjMixer_GetBus(p, 1);
    static_cast<KwBusNode*>(b)->GetCaptureInfo(&count);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    static_cast<KwBusNode*>(ProjMixer_GetBus(p, 1))->GetCaptureInfo(&count);
    EXPECT_EQ(count, 2);
}

// The snapshot taken before a bus FX's own pages edit it is the short record of that FX; an FX
// that is not there leaves no snapshot.
TEST_F(BusFxUndoFixture, TheSnapshotOfABusFxIsItsShortRecord) {
    plugIns[3]->SetBypass(TRUE);
    ASSERT_EQ(Undo_SnapshotFxChain(store, KWBUS_FX, 0, 0, nullptr), S_OK);
    ASSERT_NE(store->fxSnapshot, nullptr);
    EXPECT_EQ(mixertest::BytesOf(store->fxSnapshot), (mixertest::Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(store->snapshotKeys[0], KWBUS_FX);
    EXPECT_EQ(store->snapshotKeys[2], 0);

    EXPECT_EQ(Undo_SnapshotFxChain(store, KWBUS_MASTER, 0, 4, nullptr), E_INVALIDARG);
    EXPECT_EQ(store->fxSnapshot, nullptr);
    for (LONG k : store->snapshotKeys) EXPECT_EQ(k, -2);
}

}  // namespace
