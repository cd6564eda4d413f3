// The FX automation chooser opened on a track's chain and on a bus's FX graph with the test gain
// effect (one parameter each): OK turns the checks into effect-parameter envelopes numbered
// densely from 128 in one "Modify Track FX Automation" step that undo takes back; Cancel
// changes nothing. (More checks than ids exist: fxautochooser_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/fxchain/fxautochooser.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/trackview/envelopes/envelope_params.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spread.h"
#include "kernel/engine/bus.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/tests/fxtest.h"
#include "platform/dialog.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// What the user does in the chooser once it is up.
std::function<void(HWND)> g_user;
bool g_seen = false;

BOOL CALLBACK FindChooser(HWND w, LPARAM found) {
    char title[128] = {};
    GetWindowTextA(w, title, sizeof title);
    if (std::string(title).rfind("FX Automation Chooser", 0) != 0 || !IsWindowVisible(w)) return TRUE;
    *reinterpret_cast<HWND*>(found) = w;
    return FALSE;
}

void CALLBACK RunUser(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dlg = nullptr;
    EnumWindows(FindChooser, reinterpret_cast<LPARAM>(&dlg));
    if (!dlg || g_seen || !GetDlgItem(dlg, 214)) return;
    KillTimer(nullptr, timer);
    g_seen = true;
    g_user(dlg);
}

template <typename Call>
HRESULT WithUser(std::function<void(HWND)> act, Call call) {
    g_user = std::move(act);
    g_seen = false;
    SetTimer(nullptr, 0, 20, RunUser);
    const HRESULT hr = call();
    EXPECT_TRUE(g_seen);
    return hr;
}

// Checks every parameter of the first `tabs` plug-ins, then presses OK (or Cancel).
void CheckAllAnd(HWND dlg, WORD button, int tabs) {
    for (int i = 0; i < tabs; ++i) {
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(205, WORD(i)), 0);
        SendMessageA(dlg, WM_COMMAND, 220, 0);
    }
    SendMessageA(dlg, WM_COMMAND, button, 0);
}

std::vector<std::string> g_boxes;
int Answer(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.push_back(text);
    return IDOK;
}

struct ChooserEntry : ::testing::Test {
    MixerRig engine;
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        KwControls_Initialize(nullptr);
        Prefs_SetDefaults(Prefs_Get());
        TestFx_RegisterAll();
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        p->mixerProps.busCount = 1;
        p->mixerProps.busRouting[0] = KWMIXER_TO_MASTER;
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "Guitar"), S_OK);
        Undo_Reset(Project_GetUndoStore(p));
        KwMsgBoxSetAppData(nullptr, nullptr, "chooser");
        KwMsgBoxSetHook(Answer, nullptr);
        g_boxes.clear();
    }
    void TearDown() override {
        KwMsgBoxSetHook(nullptr, nullptr);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        CoUninitialize();
    }
    DWORD Steps() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    LONG TopAction() {
        LONG action = 0;
        Undo_GetTopActionId(Project_GetUndoStore(p), &action);
        return action;
    }
    // The set's effect-parameter envelopes as (id, plug-in, parameter).
    static std::vector<std::vector<LONG>> FxEnvelopes(EnvelopeSet* set) {
        std::vector<std::vector<LONG>> out;
        for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
            const Envelope* e = Envelope_GetAt(set, i);
            if (Envelope_IsFxParamId(e->id)) out.push_back({e->id, e->plugInIndex, e->paramIndex});
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ChooserEntry, ATracksChecksBecomeDenseIdsInOneUndoStepAndCancelChangesNothing) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Track_AddFxByClsid(p, t, TestFx_ClassId(kFxGain)), S_OK);
    // The list: one plug-in per chain entry, the track's name as its title.
    FxChooserList list{};
    ASSERT_EQ(FxChooser_InitList(&list, &t->envelopes, nullptr), S_OK);
    ASSERT_EQ(FxChooser_BuildForTrack(t, &list), S_OK);
    EXPECT_STREQ(list.title, "Guitar");
    ASSERT_EQ(list.plugIns->nItems, 3);
    EXPECT_EQ(FxChooser_GetPlugIn(&list, 2)->plugInIndex, 2);
    EXPECT_TRUE(IsEqualGUID(FxChooser_GetPlugIn(&list, 2)->classId, TestFx_ClassId(kFxGain)));
    EXPECT_EQ(FxChooser_GetPlugIn(&list, 2)->params->nItems, 1);
    FxChooser_FreeList(&list);
    const DWORD start = Steps();

    // Cancel with everything checked: no envelope, no step.
    EXPECT_EQ(WithUser([](HWND d) { CheckAllAnd(d, 213, 3); },
                       [&] { return Envelope_ChooseTrackFxParams(nullptr, t, &t->envelopes, 0); }),
              HRESULT(1));
    EXPECT_TRUE(FxEnvelopes(&t->envelopes).empty());
    EXPECT_EQ(Steps(), start);

    // An envelope on the last plug-in already (id 200): OK keeps it, renumbered to 130, with its
    // points; the others get 128 and 129.
    MP_PARAMINFO info{};
    info.mpdMaxValue = 2.0f;
    info.mpdNeutralValue = 1.0f;
    ASSERT_EQ(Envelope_CreateFxParamEnvelope(nullptr, &t->envelopes, 200, 0, 2, TestFx_ClassId(kFxGain), &info), S_OK);
    Envelope* kept = Envelope_Find(&t->envelopes, 200);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(WithUser([](HWND d) { CheckAllAnd(d, 214, 3); },
                       [&] { return Envelope_ChooseTrackFxParams(nullptr, t, &t->envelopes, 2); }),
              S_OK);
    EXPECT_EQ(FxEnvelopes(&t->envelopes), (std::vector<std::vector<LONG>>{{128, 0, 0}, {129, 1, 0}, {130, 2, 0}}));
    EXPECT_EQ(Envelope_Find(&t->envelopes, 130), kept);
    EXPECT_EQ(t->envelopes.fxSelection, -1);
    EXPECT_EQ(Steps(), start + 1);
    EXPECT_EQ(TopAction(), 85);
    EXPECT_STREQ(Project_GetUndoStore(p)->undo.top.name, "Modify Track FX Automation");
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(FxEnvelopes(&t->envelopes), (std::vector<std::vector<LONG>>{{200, 2, 0}}));
}

TEST_F(ChooserEntry, ABusGraphsChecksBecomeDenseIdsInOneUndoStep) {
    IKWMixerIn* bus = ProjMixer_GetBus(p, 0);
    ASSERT_NE(bus, nullptr);
    auto* node = static_cast<KwBusNode*>(bus);
    ASSERT_EQ(node->EnableCapture(TRUE), S_OK);
    IKWGraphBuilder* graph = nullptr;
    ASSERT_EQ(node->GetCaptureStream(reinterpret_cast<void**>(&graph)), S_OK);
    IKWFilterWrapper* w = nullptr;
    EXPECT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"gain", &w), S_OK);
    if (w) w->Release();
    // The set of the bus's row record (type code 5 first).
    LONG row = 5;
    EnvelopeSet set{};
    Envelope_InitSet(&set, &row);

    FxChooserList list{};
    ASSERT_EQ(FxChooser_InitList(&list, &set, nullptr), S_OK);
    ASSERT_EQ(FxChooser_BuildForBus(graph, &list, bus), S_OK);
    EXPECT_EQ(std::string(list.title), rig::Name(bus));
    ASSERT_EQ(list.plugIns->nItems, 1);
    EXPECT_TRUE(IsEqualGUID(FxChooser_GetPlugIn(&list, 0)->classId, TestFx_ClassId(kFxGain)));
    EXPECT_EQ(FxChooser_GetPlugIn(&list, 0)->params->nItems, 1);
    FxChooser_FreeList(&list);
    const DWORD start = Steps();

    EXPECT_EQ(WithUser([](HWND d) { CheckAllAnd(d, 213, 1); },
                       [&] { return Envelope_ChooseBusFxParams(nullptr, graph, &set, 0, bus); }),
              HRESULT(1));
    EXPECT_TRUE(FxEnvelopes(&set).empty());
    EXPECT_EQ(Steps(), start);

    // The bus area's command: the graph found on the bus, 1 when the set changed.
    EXPECT_EQ(WithUser([](HWND d) { CheckAllAnd(d, 214, 1); },
                       [&] { return HRESULT(FxChooser_ChooseForBusRow(nullptr, bus, &set)); }),
              HRESULT(1));
    EXPECT_EQ(FxEnvelopes(&set), (std::vector<std::vector<LONG>>{{128, 0, 0}}));
    EXPECT_EQ(Steps(), start + 1);
    EXPECT_EQ(TopAction(), 85);
    graph->Release();
    Envelope_FreeAll(&set);
}

}  // namespace
