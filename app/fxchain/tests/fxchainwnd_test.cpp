// The FX chain window on the headless window system: a pane made by a stand-in shell, the
// project's test plug-ins in the chain and pages of the test's making (Gain one page, Chorus two
// of different sizes, one plug-in without pages, one whose page listing faults). The chooser
// first on an empty chain (Cancel leaves no window), Shift on a full one, the remembered
// position capped, the fall-back to the first plug-in's page, a MIDI track, the window coming
// back after an undone removal, and one undo step for a page edit.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/fxchain/chooser.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/fxchain/pluginsource.h"
#include "app/fxchain/plugintree.h"
#include "app/fxchain/fxtarget.h"
#include "app/fxchain/tests/pagewrapper.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tests/testplugin.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/engine/trackfxgraph.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/tabctl.h"
#include "kernel/explorer/explorer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/comobject.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/fxpackages.h"
#include "platform/commctrl_views.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "kernel/plugins/tests/fxtest.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// The test plug-ins: 1 Gain, 2 Chorus, 3 without pages, 4 faulting while listing them.
enum { kGain = 1, kChorus = 2, kPlain = 3, kFaulting = 4 };

// A page that edits nothing and shows its name in a sunken box of its size.
class Page : public KwComObject<IPropertyPage> {
public:
    explicit Page(const char* name) : name_(name) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rc, BOOL) override {
        window_ = CreateWindowExA(WS_EX_CLIENTEDGE, "STATIC", name_, WS_CHILD | WS_VISIBLE | SS_CENTER, rc->left,
                                  rc->top, rc->right - rc->left, rc->bottom - rc->top, parent, nullptr, nullptr,
                                  nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG, IUnknown**) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Show(UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    const char* name_;
    HWND window_ = nullptr;
};

// Page classes by their first word: which page of which plug-in.
HRESULT CreatePage(REFCLSID clsid, IPropertyPage** out) {
    const char* names[] = {"", "Gain page", "Chorus page", "Modulation page"};
    *out = new Page(names[clsid.Data1 < 4 ? clsid.Data1 : 0]);
    (*out)->AddRef();
    return S_OK;
}

// What the test plug-ins' wrappers say beyond their pages: the presets they offer (none: the
// count fails), the one selected last, and whether they take automation.
std::vector<std::string> g_presets;
LONG g_selectedPreset = -1;
bool g_automatable = false;

// An object answering the automation interfaces (nothing is called on it).
class AutomationStub : public KwComObject<IUnknown> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IUnknown); }
};

// The wrapper of one test plug-in: its pages by kind.
class Wrapper : public PageListWrapper {
public:
    HRESULT STDMETHODCALLTYPE GetPresetCount(LONG* count) override {
        if (g_presets.empty()) return E_NOTIMPL;
        *count = LONG(g_presets.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPresetName(LONG index, LPWSTR name, LONG size) override {
        if (index < 0 || size_t(index) >= g_presets.size()) return E_INVALIDARG;
        MultiByteToWideChar(CP_ACP, 0, g_presets[size_t(index)].c_str(), -1, name, size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SelectPreset(LONG index) override {
        g_selectedPreset = index;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG* index) override {
        *index = g_selectedPreset;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryFilterInterface(REFIID iid, void** out) override {
        if (!g_automatable || (iid != IID_IMediaParams && iid != IID_IMediaParamInfo)) return E_NOINTERFACE;
        *out = new AutomationStub();
        static_cast<IUnknown*>(*out)->AddRef();
        return S_OK;
    }
    explicit Wrapper(DWORD kind) : PageListWrapper(kind == kFaulting) {
        // Page classes number the pages: 1 Gain, 2 Chorus, 3 Modulation.
        if (kind == kGain) AddPage(u"Gain", SIZE{260, 120}, CLSID{1, 0, 0, {}});
        if (kind == kChorus) {
            AddPage(u"Chorus", SIZE{320, 140}, CLSID{2, 0, 0, {}});
            AddPage(u"Modulation", SIZE{240, 190}, CLSID{3, 0, 0, {}});
        }
    }
};

// The plug-in at the window's position n: which test plug-in the track holds there.
HRESULT WrapperOf(FxChainWindow* w, LONG n, IKWFilterWrapper** out) {
    CLSID clsid{};
    if (!w->track || FAILED(Track_GetFxClsid(w->track, n, &clsid))) return E_FAIL;
    for (DWORD kind = kGain; kind <= kFaulting; ++kind)
        if (clsid == kwtest::TestPlugInClsid(kind) || (kind == kGain && clsid == TestFx_ClassId(kFxGain))) {
            *out = new Wrapper(kind);
            (*out)->AddRef();
            return S_OK;
        }
    return E_FAIL;
}

// ---- The stand-in shell: a top-level window as the pane, the chooser as the test says ----

HWND g_pane = nullptr;
int g_chooserRuns = 0;
std::string g_chooserTitle;
std::function<HRESULT(IKWGraphBuilder*, LONG*)> g_chooser;
std::vector<std::string> g_crashes;

LRESULT CALLBACK PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        if (FxChainWindow* w = FxChain_GetWindow(); w && w->pane == window) FxChain_DestroyWindow(w);
        return 0;
    }
    return FxChain_PaneProc(FxChain_GetWindow(), window, message, wParam, lParam);
}

BOOL CreatePane(FxChainShowRequest* r) {
    FxChainWindow* w = FxChain_CreatePane(r);
    if (!w) return FALSE;
    WNDCLASSA wc{};
    wc.lpfnWndProc = PaneProc;
    wc.lpszClassName = "FxChainTestPane";
    RegisterClassA(&wc);
    g_pane = CreateWindowExA(0, "FxChainTestPane", "Audio Plug-In", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 520,
                             420, nullptr, nullptr, nullptr, nullptr);
    w->area.createPage = CreatePage;
    FxChain_Reparent(w, g_pane);
    return TRUE;
}

void DestroyPane() {
    if (g_pane) DestroyWindow(g_pane);
    g_pane = nullptr;
}

HRESULT RunChooser(HWND, const char* title, LONG, IKWGraphBuilder* graph, BOOL, void*, LONG* position) {
    ++g_chooserRuns;
    g_chooserTitle = title;
    return g_chooser ? g_chooser(graph, position) : S_FALSE;
}

class FxChainWnd : public ::testing::Test {
protected:
    void SetUp() override {
        KwControls_Initialize(nullptr);
        ExplorerExInitialize(nullptr, kExplorerClassName);
        Prefs_SetDefaults(Prefs_Get());
        kwtest::RemovePlugIns();
        kwtest::AddSettingPlugIn(kGain, "Gain");
        kwtest::AddSettingPlugIn(kChorus, "Chorus");
        kwtest::AddSettingPlugIn(kPlain, "Plain");
        kwtest::AddSettingPlugIn(kFaulting, "Faulting");
        tKWFXCHAINHOOKS hooks{};
        hooks.createPane = CreatePane;
        hooks.destroyPane = DestroyPane;
        hooks.runChooser = RunChooser;
        hooks.isDocked = [](HWND) { return FALSE; };
        FxChain_InstallHooks(&hooks);
        FxChain_InstallServices();
        FxChain_SetWrapperSource(WrapperOf);
        FxPage_SetCrashReporter([](const char* context) { g_crashes.emplace_back(context); });
        g_chooserRuns = 0;
        g_chooser = nullptr;
        g_crashes.clear();
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "Guitar"), S_OK);
        Undo_Reset(Project_GetUndoStore(p));
    }
    void TearDown() override {
        DestroyPane();
        EXPECT_EQ(FxChain_GetWindow(), nullptr);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        FxChain_SetWrapperSource(nullptr);
        FxPage_SetCrashReporter(nullptr);
        FxChain_InstallHooks(nullptr);
        EXPECT_EQ(kwtest::LivePlugIns(), 0);
        kwtest::RemovePlugIns();
    }
    void AddFx(std::initializer_list<DWORD> kinds) {
        for (DWORD k : kinds) ASSERT_EQ(Track_AddFxByClsid(p, t, kwtest::TestPlugInClsid(k)), S_OK);
    }
    void Open(BOOL chooser = FALSE) { FxChain_ShowForObject(nullptr, t, nullptr, nullptr, chooser, TRUE); }
    // A tab click on the plug-in strip.
    void ClickTab(LONG index) {
        FxChainWindow* w = FxChain_GetWindow();
        SendMessageA(w->content, WM_COMMAND, MAKEWPARAM(kFxPlugInTabsId, index), LPARAM(w->tabs));
    }
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
};

TEST_F(FxChainWnd, AnEmptyTrackOpensTheChooserFirstAndCancelLeavesNoWindow) {
    Open();
    EXPECT_EQ(g_chooserRuns, 1);
    EXPECT_EQ(g_chooserTitle, "Plug-In Chooser - Guitar");
    EXPECT_EQ(FxChain_GetWindow(), nullptr);
    EXPECT_EQ(g_pane, nullptr);
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), 0u);

    // Confirmed with a plug-in added: the chain takes it in one step and the window opens on it.
    TestFx_RegisterAll();
    g_chooser = [](IKWGraphBuilder* graph, LONG* position) {
        EXPECT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"Gain", nullptr), S_OK);
        *position = 0;
        return S_OK;
    };
    Open();
    EXPECT_EQ(g_chooserRuns, 2);
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, kFxKindTrack);
    EXPECT_EQ(Track_GetFxCount(t), 1);
    EXPECT_EQ(w->tabCount, 1);
    EXPECT_EQ(w->area.count, 1);
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), 1u);
    EXPECT_STREQ(Project_GetUndoStore(p)->undo.top.name, "Track FX Chain Change");
}

// Suspends minus resumes of the transport.
int g_transportHeld = 0;

HRESULT CountTransportHolds(IKWTransport*, UINT code, DWORD*, ULONG_PTR, LONGLONG*, LONG) {
    if (code == TN_SUSPEND) ++g_transportHeld;
    if (code == TN_RESUME) --g_transportHeld;
    return S_OK;
}

// The chooser's copy holds the very plug-in objects the track plays: the transport is held
// while the chooser runs on it, confirmed or cancelled, and let go afterwards.
TEST_F(FxChainWnd, TheChooserRunsWhileTheTransportIsHeld) {
    TestFx_RegisterAll();
    ASSERT_EQ(Track_AddFxByClsid(p, t, TestFx_ClassId(kFxGain)), S_OK);
    Transport_SetClientContext(CountTransportHolds, 0);
    g_transportHeld = 0;
    std::vector<int> heldInChooser;
    for (HRESULT answer : {S_FALSE, S_OK}) {
        g_chooser = [&](IKWGraphBuilder* graph, LONG*) {
            heldInChooser.push_back(g_transportHeld);
            LONG count = 0;
            graph->GetProperty(KWGRAPHPROP_FILTERCOUNT, &count);
            EXPECT_EQ(count, 1);
            return answer;
        };
        Open(TRUE);
        EXPECT_EQ(g_transportHeld, 0);
    }
    Transport_SetClientContext(nullptr, 0);
    EXPECT_EQ(heldInChooser, (std::vector<int>{1, 1}));
    EXPECT_EQ(Track_GetFxCount(t), 1);
}

TEST_F(FxChainWnd, ShiftOrTheRequestOpenTheChooserOnAFullChain) {
    AddFx({kGain});
    Open();
    EXPECT_EQ(g_chooserRuns, 0);
    ASSERT_NE(FxChain_GetWindow(), nullptr);
    kwplat::WinInjectKey(VK_SHIFT, true, 0);
    kwtest::PumpMessages();
    ASSERT_LT(GetKeyState(VK_SHIFT), 0);
    Open();
    kwplat::WinInjectKey(VK_SHIFT, false, 0);
    kwtest::PumpMessages();
    EXPECT_EQ(g_chooserRuns, 1);
    Open(TRUE);
    EXPECT_EQ(g_chooserRuns, 2);
    // Cancelled each time: the window stays on its chain.
    EXPECT_EQ(FxChain_GetWindow()->kind, kFxKindTrack);
}

TEST_F(FxChainWnd, TheRememberedPositionIsCappedAndAPagelessPlugInShowsTheFirstPage) {
    AddFx({kGain, kChorus});
    FxChain_SetRememberedPosition(kFxKindTrack, 5);
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->current, 1);
    EXPECT_EQ(w->area.count, 2);  // Chorus's two pages
    EXPECT_EQ(w->area.largestWidth, 320);
    EXPECT_EQ(w->area.largestHeight, 190);
    EXPECT_TRUE(IsWindowVisible(w->area.tabs));

    // Without pages of its own, or faulting while listing them: the first plug-in's page, and
    // the first plug-in current.
    AddFx({kPlain, kFaulting});
    FxChain_Refresh();
    ASSERT_EQ(w->tabCount, 4);
    ClickTab(2);
    EXPECT_EQ(w->current, 0);
    EXPECT_EQ(w->area.count, 1);
    ClickTab(3);
    EXPECT_EQ(w->current, 0);
    EXPECT_EQ(g_crashes, std::vector<std::string>{"FxView"});
    ClickTab(1);
    EXPECT_EQ(w->current, 1);
    EXPECT_EQ(FxChain_RememberedPosition(kFxKindTrack), 1);
}

// An open window moving to an empty track: the chooser's position is the track chains'
// remembered one, and the window opens there.
TEST_F(FxChainWnd, TheChoosersPositionIsRememberedForTheNewTargetsKind) {
    tKWTRACK* midi = nullptr;
    ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "Keys"), S_OK);
    FxChain_ShowForObject(nullptr, midi, nullptr, nullptr, FALSE, TRUE);
    ASSERT_NE(FxChain_GetWindow(), nullptr);
    FxChain_SetRememberedPosition(kFxKindTrack, 0);
    TestFx_RegisterAll();
    g_chooser = [](IKWGraphBuilder* graph, LONG* position) {
        EXPECT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"Gain", nullptr), S_OK);
        EXPECT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"Gain", nullptr), S_OK);
        *position = 1;
        return S_OK;
    };
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    EXPECT_EQ(w->kind, kFxKindTrack);
    EXPECT_EQ(FxChain_RememberedPosition(kFxKindTrack), 1);
    EXPECT_EQ(w->current, 1);
}

TEST_F(FxChainWnd, AMidiTrackShowsNoChain) {
    tKWTRACK* midi = nullptr;
    ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "Keys"), S_OK);
    FxChain_ShowForObject(nullptr, midi, nullptr, nullptr, FALSE, TRUE);
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, kFxKindMidi);
    EXPECT_EQ(w->target, nullptr);
    EXPECT_EQ(g_chooserRuns, 0);
    EXPECT_EQ(w->tabCount, 0);
    EXPECT_FALSE(IsWindowVisible(w->tabs));
}

TEST_F(FxChainWnd, TheLastFxRemovedAndUndoneBringsTheWindowBack) {
    AddFx({kGain});
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(Undo_Begin(p, KWACT_TRACK_FXCHAIN, nullptr), S_OK);
    Undo_SaveTrack(p, t, 17, FALSE);
    Undo_SaveTrack(p, t, 35, FALSE);
    ASSERT_EQ(Track_RemoveFx(p, t, 0), S_OK);
    Undo_SetChanged(p);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    FxChain_OnUiChange(0, 0x1000);
    ASSERT_EQ(FxChain_GetWindow(), w);
    EXPECT_EQ(w->kind, kFxKindNone);
    EXPECT_NE(w->target, nullptr);  // kept
    EXPECT_STREQ(w->caption, "No Context");

    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Track_GetFxCount(t), 1);
    FxChain_OnUiChange(0, 0x4000);
    EXPECT_EQ(w->kind, kFxKindTrack);
    EXPECT_EQ(w->track, t);
    EXPECT_EQ(w->tabCount, 1);
    EXPECT_EQ(g_chooserRuns, 0);
}

TEST_F(FxChainWnd, APageEditThenAnotherTabIsOneUndoStepAndNoEditNone) {
    AddFx({kGain, kChorus});
    FxChain_SetRememberedPosition(kFxKindTrack, 0);
    tKWUNDOSTORE* store = Project_GetUndoStore(p);
    Undo_Reset(store);
    Open();
    ASSERT_NE(store->fxSnapshot, nullptr);
    ClickTab(1);
    ClickTab(0);
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 0u);

    DWORD before = 0;
    ASSERT_EQ(FxChain_GetWindow()->target->GetVersion(&before), S_OK);
    kwtest::PlugInSetting(t, 0) = 42;  // what a page does to its plug-in
    ClickTab(1);
    ASSERT_EQ(Undo_GetRecordCount(&store->undo), 1u);
    EXPECT_STREQ(store->undo.top.name, "Track FX Change");
    DWORD after = 0;
    FxChain_GetWindow()->target->GetVersion(&after);
    EXPECT_EQ(after, before + 1);
    ClickTab(0);
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 1u);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_NE(kwtest::PlugInSetting(t, 0), 42u);
}

// A track muted by the solo and mute switches keeps its pages: the track's effective mute is
// not an FX mute.
TEST_F(FxChainWnd, AMutedTrackStillShowsItsPages) {
    AddFx({kGain});
    t->flags |= KWTRACK_FLAG_MUTE;
    Project_ApplySoloMute(p);
    ASSERT_TRUE(t->flags & KWTRACK_FLAG_MUTED);
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    BOOL muted = TRUE;
    EXPECT_EQ(w->target->IsFxMuted(&muted), S_OK);
    EXPECT_FALSE(muted);
    EXPECT_EQ(w->mutedLabel, nullptr);
    EXPECT_TRUE(w->area.active);
}

TEST_F(FxChainWnd, ATrackTargetFollowsItsTrackAndProject) {
    AddFx({kGain});
    FxChainTarget* target = FxTarget_ForTrack(p, t, 16, 12);
    ASSERT_NE(target, nullptr);
    DWORD version = 0;
    EXPECT_TRUE(target->IsValid());
    EXPECT_EQ(target->GetVersion(&version), S_OK);
    EXPECT_EQ(target->BumpVersion(), S_OK);
    DWORD bumped = 0;
    target->GetVersion(&bumped);
    EXPECT_EQ(bumped, version + 1);
    // Another project current: the target no longer answers.
    ProjectModel_SetCurrent(nullptr);
    EXPECT_FALSE(target->IsValid());
    EXPECT_EQ(target->GetVersion(&version), E_UNEXPECTED);
    BOOL muted = FALSE;
    EXPECT_EQ(target->IsFxMuted(&muted), E_UNEXPECTED);
    ProjectModel_SetCurrent(p);
    ASSERT_EQ(Track_RemoveFx(p, t, 0), S_OK);
    EXPECT_FALSE(target->IsValid());
    target->Release();
}

// Pictures: the window floating on a track of three plug-ins with the Chorus page, fitted.
TEST_F(FxChainWnd, Screenshot) {
    AddFx({kGain, kChorus, kPlain});
    FxChain_SetRememberedPosition(kFxKindTrack, 1);
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    SendMessageA(g_pane, 0x61D, 0, 0);
    UpdateWindow(g_pane);
    const std::string dir = kwtest::ScreenshotDir("fxchainwnd");
    EXPECT_TRUE(kwtest::SaveWindowPng(g_pane, dir + "/fxchain_floating.png"));
}

// ---- Chain edits ----

std::vector<std::string> g_boxes;
int g_answer = IDYES;
int Answer(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.emplace_back(text);
    return g_answer;
}

// An effect-parameter envelope of plug-in `fx` on the track.
void AddFxEnvelope(tKWTRACK* t, LONG fx, LONG id) {
    EnvelopePoint pts[1] = {};
    pts[0].value = 0.5f;
    pts[0].curve = KWENV_CURVE_LINEAR;
    ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0.0f, 1.0f, 0.5f, id, 1, pts), S_OK);
    Envelope* e = Envelope_Find(&t->envelopes, id);
    e->plugInIndex = fx;
    e->paramIndex = 0;
}

LONG EnvelopePlugIn(tKWTRACK* t, LONG id) {
    const Envelope* e = Envelope_Find(&t->envelopes, id);
    return e ? e->plugInIndex : -2;
}

class FxChainEdits : public FxChainWnd {
protected:
    void SetUp() override {
        FxChainWnd::SetUp();
        g_boxes.clear();
        g_answer = IDYES;
        KwMsgBoxSetAppData(nullptr, nullptr, "fxchain");  // hooks belong to the box's thread
        ASSERT_TRUE(KwMsgBoxSetHook(Answer, nullptr));
    }
    void TearDown() override {
        KwMsgBoxSetHook(nullptr, nullptr);
        FxChainWnd::TearDown();
    }
};

TEST_F(FxChainEdits, RemovingTheLastPlugInLeavesTheWindowEmptyAndUndoBringsItBack) {
    AddFx({kGain});
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    SendMessageA(w->content, WM_COMMAND, kFxCmdRemovePlugIn, 0);
    EXPECT_EQ(Track_GetFxCount(t), 0);
    EXPECT_EQ(w->kind, kFxKindNone);
    EXPECT_NE(w->target, nullptr);
    EXPECT_STREQ(Project_GetUndoStore(p)->undo.top.name, "Track FX Chain Change");
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    FxChain_OnUiChange(0, 0x4000);
    EXPECT_EQ(w->kind, kFxKindTrack);
    EXPECT_EQ(w->tabCount, 1);
    EXPECT_TRUE(g_boxes.empty());  // no envelopes: nothing asked
}

// A plug-in with automation envelopes: asked first, No keeps it; once the preference is set
// nothing is asked. Its envelopes go with it, those of the plug-ins after it follow them down.
TEST_F(FxChainEdits, RemovingAnAutomatedPlugInAsksAndRenumbersTheEnvelopes) {
    AddFx({kGain, kChorus, kPlain});
    AddFxEnvelope(t, 1, KWENV_ID_FXPARAM_FIRST);
    AddFxEnvelope(t, 2, KWENV_ID_FXPARAM_FIRST + 1);
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    g_answer = IDNO;
    EXPECT_EQ(FxChain_RemovePlugIn(w, 1), S_FALSE);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find("If there are automatabled FX envelopes for this plug-in, they will be destroyed."),
              std::string::npos);
    EXPECT_EQ(Track_GetFxCount(t), 3);
    Prefs_Get()->dontShowWarningOnRemovalOfAutomatablePluginInPlugInChooser = TRUE;
    EXPECT_EQ(FxChain_RemovePlugIn(w, 1), S_OK);
    EXPECT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(Track_GetFxCount(t), 2);
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST), -2);
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST + 1), 1);
    EXPECT_EQ(w->current, 0);
}

// A tab dragged from 0 to 2 (not the current plug-in's): that plug-in moves with its envelopes,
// the ones it passed move down; one step, undone exactly.
TEST_F(FxChainEdits, ADraggedTabMovesItsPlugInAndItsEnvelopes) {
    AddFx({kGain, kChorus, kPlain});
    AddFxEnvelope(t, 0, KWENV_ID_FXPARAM_FIRST);
    AddFxEnvelope(t, 2, KWENV_ID_FXPARAM_FIRST + 1);
    FxChain_SetRememberedPosition(kFxKindTrack, 1);
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_EQ(w->current, 1);
    Undo_Reset(Project_GetUndoStore(p));
    KWTCNMOVED moved{};
    moved.hdr.hwndFrom = w->tabs;
    moved.hdr.idFrom = kFxPlugInTabsId;
    moved.hdr.code = KWTCN_MOVED;
    moved.from = 0;
    moved.to = 2;
    SendMessageA(w->content, WM_NOTIFY, kFxPlugInTabsId, reinterpret_cast<LPARAM>(&moved));
    CLSID ids[3];
    for (LONG i = 0; i < 3; ++i) Track_GetFxClsid(t, i, &ids[i]);
    EXPECT_EQ(ids[0], kwtest::TestPlugInClsid(kChorus));
    EXPECT_EQ(ids[2], kwtest::TestPlugInClsid(kGain));
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST), 2);
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST + 1), 1);
    EXPECT_EQ(w->current, 2);
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), 1u);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    Track_GetFxClsid(t, 0, &ids[0]);
    EXPECT_EQ(ids[0], kwtest::TestPlugInClsid(kGain));
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST), 0);
}

// A tab's context menu: its commands and one item per plug-in, the tab's checked. Move right
// from a tab that is not the current one moves that plug-in with its envelopes.
TEST_F(FxChainEdits, TheTabMenuMovesTheTabsPlugInNotTheCurrentOne) {
    AddFx({kGain, kPlain, kChorus});
    AddFxEnvelope(t, 0, KWENV_ID_FXPARAM_FIRST);
    AddFxEnvelope(t, 2, KWENV_ID_FXPARAM_FIRST + 1);
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    // A plug-in's item selects its tab.
    ASSERT_EQ(FxChain_RunTabCommand(w, 0, kFxTabCmdFirstPlugIn + 2), S_OK);
    ASSERT_EQ(w->current, 2);
    HMENU menu = FxChain_BuildTabMenu(w, 0);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(GetMenuState(menu, kFxTabCmdMoveLeft, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_FALSE(GetMenuState(menu, kFxTabCmdMoveRight, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(menu, kFxTabCmdFirstPlugIn + 0, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_FALSE(GetMenuState(menu, kFxTabCmdFirstPlugIn + 2, MF_BYCOMMAND) & MF_CHECKED);
    char text[64] = "";
    GetMenuStringA(menu, kFxTabCmdFirstPlugIn + 2, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "Chorus");
    DestroyMenu(menu);
    menu = FxChain_BuildTabMenu(w, 2);
    EXPECT_TRUE(GetMenuState(menu, kFxTabCmdMoveRight, MF_BYCOMMAND) & MF_GRAYED);
    DestroyMenu(menu);

    Undo_Reset(Project_GetUndoStore(p));
    ASSERT_EQ(FxChain_RunTabCommand(w, 0, kFxTabCmdMoveRight), S_OK);
    CLSID ids[3];
    for (LONG i = 0; i < 3; ++i) Track_GetFxClsid(t, i, &ids[i]);
    EXPECT_EQ(ids[0], kwtest::TestPlugInClsid(kPlain));
    EXPECT_EQ(ids[1], kwtest::TestPlugInClsid(kGain));
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST), 1);
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST + 1), 2);  // the current one's stay
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), 1u);
}

// A plug-in the tree does not know (gone from the program's list) has no item in the tab menu;
// the others keep the items of their positions, the clicked tab's checked.
TEST_F(FxChainEdits, TheTabMenuLeavesOutAPlugInUnknownToTheTree) {
    AddFx({kGain, kPlain, kChorus});
    // Plain leaves the program's plug-in list.
    tKWPLUGIN_LIST_NODE* head = PlugInList_Get();
    for (tKWPLUGIN_LIST_NODE** at = &head; *at; at = &(*at)->next)
        if (IsEqualGUID((*at)->clsid, kwtest::TestPlugInClsid(kPlain))) {
            tKWPLUGIN_LIST_NODE* gone = *at;
            *at = gone->next;
            gone->next = nullptr;
            KwPlugIn_FreeList(gone);
            break;
        }
    PlugInList_Set(head);
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    const struct {
        LONG tab;
        UINT checked;
    } cases[] = {{0, kFxTabCmdFirstPlugIn + 0}, {2, kFxTabCmdFirstPlugIn + 2}, {1, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tab);
        HMENU menu = FxChain_BuildTabMenu(w, k.tab);
        ASSERT_NE(menu, nullptr);
        std::vector<UINT> items;
        for (int i = 0; i < GetMenuItemCount(menu); ++i)
            if (const UINT id = GetMenuItemID(menu, i); id >= kFxTabCmdFirstPlugIn && id < kFxTabCmdFirstPlugIn + 200)
                items.push_back(id);
        EXPECT_EQ(items, (std::vector<UINT>{kFxTabCmdFirstPlugIn + 0, kFxTabCmdFirstPlugIn + 2}));
        char text[64] = "";
        GetMenuStringA(menu, kFxTabCmdFirstPlugIn + 2, text, sizeof text, MF_BYCOMMAND);
        EXPECT_STREQ(text, "Chorus");
        for (UINT id : items) EXPECT_EQ((GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0, id == k.checked) << id;
        DestroyMenu(menu);
    }
    // The item of position 2 makes the third plug-in current, not the second.
    ASSERT_EQ(FxChain_RunTabCommand(w, 0, kFxTabCmdFirstPlugIn + 2), S_OK);
    EXPECT_EQ(w->current, 2);
}

// The enable box of a tab: one bypass step.
TEST_F(FxChainEdits, TheEnableBoxBypassesItsPlugIn) {
    AddFx({kGain, kChorus});
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    KWTCNCHECK check{};
    check.hdr.code = KWTCN_CHECK;
    check.hdr.idFrom = kFxPlugInTabsId;
    check.index = 1;
    check.check = 0;
    SendMessageA(w->content, WM_NOTIFY, kFxPlugInTabsId, reinterpret_cast<LPARAM>(&check));
    EXPECT_TRUE(Track_IsFxBypassed(Track_GetFxEntry(t, 1)));
    EXPECT_STREQ(Project_GetUndoStore(p)->undo.top.name, "Track FX Bypass/Enable");
}

// 40 plug-ins dropped on a track of 30: two go in at the drop point, the others are reported
// one line each with the summary, in one box.
TEST_F(FxChainEdits, DroppingMorePlugInsThanTheTrackTakesAddsWhatFits) {
    Prefs_Get()->allowAnyFXAsTrackInsert = FALSE;  // only track plug-ins, while the track has room
    for (int i = 0; i < 30; ++i) AddFx({kPlain});
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    std::vector<PlugInDropItem> items(40, PlugInDropItem{kwtest::TestPlugInClsid(kGain), "Gain", 0, FALSE, TRUE});
    EXPECT_TRUE(FxChain_CanDropPlugIns(w, items.data(), LONG(items.size())));
    EXPECT_EQ(FxChain_DropPlugIns(w, items.data(), LONG(items.size()), 5), 2);
    EXPECT_EQ(Track_GetFxCount(t), 32);
    CLSID id{};
    Track_GetFxClsid(t, 5, &id);
    EXPECT_EQ(id, kwtest::TestPlugInClsid(kGain));
    EXPECT_EQ(w->current, 5);
    ASSERT_EQ(g_boxes.size(), 1u);
    const std::string& box = g_boxes[0];
    size_t lines = 0;
    for (size_t at = 0; (at = box.find("Plug-in: 'Gain' failed to load because the track can take no more plug-ins.",
                                       at)) != std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 38u);
    EXPECT_NE(box.find("2 plug-in(s) were successfully added to the chain."), std::string::npos);
    // A full track takes no more.
    EXPECT_FALSE(FxChain_CanDropPlugIns(w, items.data(), 1));
}

// ---- Presets and chain presets ----

// A plain toolbar as the shell would make it, so the buttons' states can be read.
HWND MakeToolbar(HWND parent, int id, const TBBUTTON* buttons, int count) {
    HWND bar = CreateWindowExA(0, TOOLBARCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
    SendMessageA(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessageA(bar, TB_ADDBUTTONS, WPARAM(count), reinterpret_cast<LPARAM>(buttons));
    return bar;
}

std::vector<std::string> ComboItems(HWND box) {
    std::vector<std::string> items;
    const LRESULT n = SendMessageA(box, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char text[300] = {};
        SendMessageA(box, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        items.emplace_back(text);
    }
    return items;
}

void DeleteAllPackages() {
    IKwFXPackageEnum* e = nullptr;
    if (FAILED(FXPackage_CreateEnumerator(&e)) || !e) return;
    std::vector<GUID> ids;
    tKWFXPACKAGEINFO info{};
    ULONG fetched = 0;
    while (e->Next(1, &info, &fetched) == S_OK && fetched == 1) ids.push_back(info.Guid);
    e->Release();
    for (const GUID& id : ids) FXPackage_DeletePackage(&id);
}

std::vector<CLSID> TrackChain(tKWTRACK* t) {
    std::vector<CLSID> ids(size_t(Track_GetFxCount(t)));
    for (size_t i = 0; i < ids.size(); ++i) Track_GetFxClsid(t, LONG(i), &ids[i]);
    return ids;
}

class FxChainPresets : public FxChainEdits {
protected:
    void SetUp() override {
        FxChainEdits::SetUp();
        tKWFXCHAINHOOKS hooks{};
        FxChain_GetHooks(&hooks);
        hooks.createToolbar = MakeToolbar;
        hooks.destroyToolbar = [](HWND bar) { DestroyWindow(bar); };
        FxChain_InstallHooks(&hooks);
        DeleteAllPackages();
        g_presets.clear();
        g_selectedPreset = -1;
        g_automatable = false;
    }
    void TearDown() override {
        g_presets.clear();
        g_automatable = false;
        DeleteAllPackages();
        FxChainEdits::TearDown();
    }
    // The chain combo box's text typed and Save pressed.
    HRESULT SaveTyped(const char* name) {
        FxChainWindow* w = FxChain_GetWindow();
        SetWindowTextA(w->chainPresetCombo, name);
        return FxChain_SaveChainPresetCommand(w);
    }
    LONG ChainPresetPosition(const char* name) {
        const std::vector<std::string> items = ComboItems(FxChain_GetWindow()->chainPresetCombo);
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i] == name) return LONG(i);
        return -1;
    }
};

// The plug-in's first preset on top, the others by name ignoring case; choosing one is a step.
TEST_F(FxChainPresets, PresetsListTheFirstOnTopAndTheRestAlphabetically) {
    g_presets = {"Default", "zeta", "Alpha", "beta"};
    g_selectedPreset = 1;
    AddFx({kGain});
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ComboItems(w->presetCombo), (std::vector<std::string>{"Default", "Alpha", "beta", "zeta"}));
    EXPECT_EQ(SendMessageA(w->presetCombo, CB_GETCURSEL, 0, 0), 3);  // the plug-in's current one
    EXPECT_EQ(SendMessageA(w->presetCombo, CB_GETITEMDATA, 1, 0), 2);
    Undo_Reset(Project_GetUndoStore(p));
    SendMessageA(w->presetCombo, CB_SETCURSEL, 2, 0);
    SendMessageA(w->content, WM_COMMAND, MAKEWPARAM(kFxPresetComboId, CBN_SELCHANGE), LPARAM(w->presetCombo));
    EXPECT_EQ(g_selectedPreset, 3);
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), 1u);
    EXPECT_STREQ(Project_GetUndoStore(p)->undo.top.name, "Track FX Preset Change");

    // A plug-in without presets shows "(Untitled)".
    g_presets.clear();
    FxChain_FillPresetCombo(w, nullptr);
    EXPECT_EQ(ComboItems(w->presetCombo), std::vector<std::string>{"(Untitled)"});
    EXPECT_TRUE(IsWindowEnabled(w->presetCombo));
}

TEST_F(FxChainPresets, ChainPresetNamesMustBeNeitherBlankNorUntitled) {
    const struct {
        const char* name;
        BOOL valid;
    } cases[] = {{"", FALSE},           {"   ", FALSE},        {"(Untitled)", FALSE}, {"(UNTITLED)", FALSE},
                 {" (untitled) ", FALSE}, {"Vocals", TRUE},     {"  Vocals ", TRUE},   {"(Untitled) 2", TRUE}};
    for (const auto& c : cases) EXPECT_EQ(FxChain_IsValidChainPresetName(c.name), c.valid) << "'" << c.name << "'";
}

// The name dialog's OK follows the text: disabled for a blank name or "(UNTITLED)".
struct NameProbe {
    std::vector<BOOL> okStates;
};
NameProbe g_probe;
void CALLBACK ProbeNameDialog(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = GetActiveWindow();
    HWND edit = GetDlgItem(dialog, 1001);
    if (!edit) return;
    KillTimer(nullptr, id);
    for (const char* text : {"", "   ", "(UNTITLED)", "Drums"}) {
        SetWindowTextA(edit, text);
        g_probe.okStates.push_back(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
    }
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
}

TEST_F(FxChainPresets, TheNameDialogKeepsOkDisabledForInvalidNames) {
    g_probe = {};
    SetTimer(nullptr, 0, 1, ProbeNameDialog);
    char name[261] = "";
    EXPECT_EQ(FxChain_AskChainPresetName(nullptr, name), IDOK);
    EXPECT_EQ(g_probe.okStates, (std::vector<BOOL>{FALSE, FALSE, FALSE, TRUE}));
    EXPECT_STREQ(name, "Drums");
}

// Choosing "(Untitled)" changes nothing; choosing a chain preset replaces the chain in one step
// that undo takes back exactly, envelopes included.
TEST_F(FxChainPresets, ApplyingAChainPresetIsOneStepUndoneExactly) {
    TestFx_RegisterAll();
    const CLSID gain = TestFx_ClassId(kFxGain), dc = TestFx_ClassId(kFxDc);
    ASSERT_EQ(Track_AddFxByClsid(p, t, gain), S_OK);
    ASSERT_EQ(Track_AddFxByClsid(p, t, dc), S_OK);
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(SaveTyped("Pair"), S_OK);
    ASSERT_EQ(ChainPresetPosition("Pair"), 1);
    EXPECT_TRUE(g_boxes.empty());

    // Another chain with an envelope on its plug-in.
    ASSERT_EQ(FxChain_RemovePlugIn(w, 1), S_OK);
    ASSERT_EQ(FxChain_RemovePlugIn(w, 0), S_OK);
    AddFx({kPlain});
    AddFxEnvelope(t, 0, KWENV_ID_FXPARAM_FIRST);
    FxChain_OnUiChange(0, 0x4000);
    FxChain_Refresh();
    tKWUNDOSTORE* store = Project_GetUndoStore(p);
    Undo_Reset(store);

    EXPECT_EQ(FxChain_ApplyChainPreset(w, 0), S_FALSE);
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 0u);
    EXPECT_EQ(TrackChain(t), std::vector<CLSID>{kwtest::TestPlugInClsid(kPlain)});

    SendMessageA(w->chainPresetCombo, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(FxChain_ApplyChainPreset(w, 1), S_OK);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(TrackChain(t), (std::vector<CLSID>{gain, dc}));
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST), -2);
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 1u);
    EXPECT_STREQ(store->undo.top.name, "Track FX Chain Change");
    EXPECT_EQ(w->tabCount, 2);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(TrackChain(t), std::vector<CLSID>{kwtest::TestPlugInClsid(kPlain)});
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST), 0);
}

// The store keeps no undo: an existing chain preset (any case) is replaced only after a
// question, and deleted only after one; No leaves the package as it was.
TEST_F(FxChainPresets, ReplacingOrDeletingAChainPresetAsksFirst) {
    AddFx({kGain});
    Open();
    ASSERT_EQ(SaveTyped("Vocals"), S_OK);
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_EQ(w->packages->size(), 2u);
    const GUID id = (*w->packages)[1].Guid;
    std::vector<BYTE> before;
    {
        IStream* s = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
        tKWFXPACKAGEINFO info = (*w->packages)[1];
        ASSERT_EQ(FXPackage_LoadPackageData(s, &info), S_OK);
        before = TestFx_BytesOf(s);
        s->Release();
    }
    AddFx({kChorus});
    FxChain_Refresh();

    g_answer = IDNO;
    EXPECT_EQ(SaveTyped("VOCALS"), S_FALSE);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], "The preset 'Vocals' already exists.  Do you want to write over it.");
    {
        IStream* s = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
        tKWFXPACKAGEINFO info = (*w->packages)[1];
        ASSERT_EQ(FXPackage_LoadPackageData(s, &info), S_OK);
        EXPECT_EQ(TestFx_BytesOf(s), before);
        s->Release();
    }
    g_answer = IDYES;
    EXPECT_EQ(SaveTyped("VOCALS"), S_OK);
    ASSERT_EQ(w->packages->size(), 2u);  // replaced, not added
    EXPECT_EQ((*w->packages)[1].Guid, id);

    SendMessageA(w->chainPresetCombo, CB_SETCURSEL, 1, 0);
    g_answer = IDNO;
    EXPECT_EQ(FxChain_DeleteChainPresetCommand(w), S_FALSE);
    EXPECT_EQ(g_boxes.size(), 3u);
    tKWFXPACKAGEINFO info{};
    EXPECT_EQ(FXPackage_GetPackageInfo(id, &info), S_OK);
    g_answer = IDYES;
    EXPECT_EQ(FxChain_DeleteChainPresetCommand(w), S_OK);
    EXPECT_EQ(FXPackage_GetPackageInfo(id, &info), S_FALSE);  // gone
    EXPECT_EQ(ComboItems(w->chainPresetCombo), std::vector<std::string>{"(Untitled)"});
    EXPECT_EQ(SendMessageA(w->chainPresetCombo, CB_GETCURSEL, 0, 0), 0);
}

// "Bypass FX Automation": hidden for a plug-in that takes no automation; enabled once it has an
// envelope; checked after a toggle, which bypasses the envelope.
TEST_F(FxChainPresets, TheAutomationBypassButtonFollowsThePlugInsEnvelopes) {
    AddFx({kGain, kChorus});
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w->presetToolbar, nullptr);
    const auto state = [&] { return LONG(SendMessageA(w->presetToolbar, TB_GETSTATE, kFxCmdBypassAutomation, 0)); };
    EXPECT_TRUE(state() & TBSTATE_HIDDEN);
    g_automatable = true;
    FxChain_UpdateAutomationBypassButton(w);
    EXPECT_FALSE(state() & TBSTATE_HIDDEN);
    EXPECT_FALSE(state() & TBSTATE_ENABLED);
    AddFxEnvelope(t, w->current, KWENV_ID_FXPARAM_FIRST);
    FxChain_UpdateAutomationBypassButton(w);
    EXPECT_TRUE(state() & TBSTATE_ENABLED);
    EXPECT_FALSE(state() & TBSTATE_CHECKED);
    Undo_Reset(Project_GetUndoStore(p));
    SendMessageA(w->content, WM_COMMAND, kFxCmdBypassAutomation, 0);
    EXPECT_TRUE(state() & TBSTATE_CHECKED);
    BOOL found = FALSE;
    EXPECT_FALSE(Envelope_FindForPlugIn(&t->envelopes, w->current, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), 1u);
}

// Screenshot: the window docked-size with the chain preset list dropped down.
TEST_F(FxChainPresets, Screenshot) {
    AddFx({kGain, kChorus, kPlain});
    Open();
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(SaveTyped("Lead Vocal"), S_OK);
    ASSERT_EQ(SaveTyped("Drum Bus"), S_OK);
    ASSERT_EQ(SaveTyped("ambient wash"), S_OK);
    SetWindowPos(g_pane, nullptr, 0, 0, 1280, 800, SWP_NOZORDER);
    SendMessageA(w->chainPresetCombo, CB_SHOWDROPDOWN, TRUE, 0);
    UpdateWindow(g_pane);
    kwtest::PumpMessages();
    const std::string dir = kwtest::ScreenshotDir("fxchainwnd");
    EXPECT_TRUE(kwtest::SaveScreenPng(dir + "/fxchain_chainpresets.png"));
    SendMessageA(w->chainPresetCombo, CB_SHOWDROPDOWN, FALSE, 0);
}

// ---- The plug-in chooser ----

class PlugInChooserTest : public FxChainEdits {
protected:
    void SetUp() override {
        FxChainEdits::SetUp();
        tKWFXCHAINHOOKS hooks{};
        FxChain_GetHooks(&hooks);
        hooks.createToolbar = MakeToolbar;
        hooks.destroyToolbar = [](HWND bar) { DestroyWindow(bar); };
        FxChain_InstallHooks(&hooks);
        KwMetric_DeleteKey("TREL", 0x0400, "PlugInManager");
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", 0x0400, "PlugInManager"), S_OK);
        PlugInTree_SetSettings(settings);
        TestFx_RegisterAll();
        ASSERT_EQ(Mixer_CreateGraph(&graph), S_OK);
        graph->RemoveAllFilters();
        SetCapacity(32);
        ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"Gain", nullptr), S_OK);
        ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxDc), u"Dc", nullptr), S_OK);
        gain.info.classId = TestFx_ClassId(kFxGain);
        std::snprintf(gain.info.name, sizeof gain.info.name, "Gain");
        dc.info.classId = TestFx_ClassId(kFxDc);
        std::snprintf(dc.info.name, sizeof dc.info.name, "Dc");
        AddFxEnvelope(t, 1, KWENV_ID_FXPARAM_FIRST);  // on Dc
    }
    void TearDown() override {
        if (chooser) PlugInChooser_Destroy(chooser);
        graph->Release();
        PlugInTree_SetSettings(nullptr);
        KwMetric_Close(settings);
        FxChainEdits::TearDown();
    }
    void SetCapacity(LONG capacity) { graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &capacity); }
    PlugInChooser* Start() {
        void* block = nullptr;
        EXPECT_EQ(graph->GetChainState(&block), S_OK);
        PlugInChain chain{};
        EXPECT_TRUE(PlugInChooser_ChainFromState(block, &chain));
        KwGraph_FreeChainState(block);
        chooser = PlugInChooser_Create(0, &chain, graph, &position, TRUE, t);
        return chooser;
    }
    std::vector<CLSID> GraphChain() {
        std::vector<CLSID> ids;
        for (IKWFilterWrapper* w : TestFx_Wrappers(graph)) {
            CLSID id{};
            w->GetClassID(&id);
            ids.push_back(id);
            w->Release();
        }
        return ids;
    }
    HKWMETRIC settings = nullptr;
    IKWGraphBuilder* graph = nullptr;
    PlugInChooser* chooser = nullptr;
    LONG position = 0;
    PlugInTreeNode gain{}, dc{};
    const CLSID G = TestFx_ClassId(kFxGain), D = TestFx_ClassId(kFxDc);
};

TEST_F(PlugInChooserTest, OkWithoutAChangeIsCancelAndEditsApplyLive) {
    PlugInChooser* c = Start();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(PlugInChooser_Ok(c), IDCANCEL);
    // A plug-in already in the chain: a second instance, in the graph at once.
    PlugInChooser_Add(c, {&gain}, FALSE);
    EXPECT_EQ(GraphChain(), (std::vector<CLSID>{G, D, G}));
    EXPECT_EQ(c->current, 2);
    EXPECT_EQ(PlugInChooser_Ok(c), IDOK);
}

// Removing the first tab selects tab 0, the third the second.
TEST_F(PlugInChooserTest, RemovingSelectsThePreviousTab) {
    Prefs_Get()->dontShowWarningOnRemovalOfAutomatablePluginInPlugInChooser = TRUE;
    PlugInChooser* c = Start();
    PlugInChooser_Add(c, {&gain}, FALSE);
    c->current = 0;
    ASSERT_TRUE(PlugInChooser_Remove(c));
    EXPECT_EQ(c->current, 0);
    PlugInChooser_Add(c, {&dc}, FALSE);
    ASSERT_EQ(GraphChain(), (std::vector<CLSID>{D, G, D}));
    c->current = 2;
    ASSERT_TRUE(PlugInChooser_Remove(c));
    EXPECT_EQ(c->current, 1);
    EXPECT_EQ(GraphChain(), (std::vector<CLSID>{D, G}));
}

// Capacity 1: a double click replaces the plug-in and ends with OK. Five dropped where two fit:
// the first two go in and the user is told.
TEST_F(PlugInChooserTest, TheCapacityLimitsAddsAndDrops) {
    graph->RemoveAllFilters();
    ASSERT_EQ(graph->AddFilter(G, u"Gain", nullptr), S_OK);
    SetCapacity(1);
    PlugInChooser* c = Start();
    EXPECT_TRUE(PlugInChooser_Add(c, {&dc}, TRUE));
    EXPECT_EQ(GraphChain(), std::vector<CLSID>{D});
    EXPECT_EQ(PlugInChooser_Ok(c), IDOK);
    PlugInChooser_Destroy(chooser);
    chooser = nullptr;

    SetCapacity(4);
    ASSERT_EQ(graph->AddFilter(G, u"Gain", nullptr), S_OK);
    c = Start();
    EXPECT_EQ(PlugInChooser_DropPlugIns(c, {&gain, &gain, &dc, &dc, &gain}, 1), 2);
    EXPECT_EQ(GraphChain(), (std::vector<CLSID>{D, G, G, G}));
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], "There was not enough room for all of the plug-ins you dropped into the chain.");
}

// A chain the track cannot hold (one plug-in more than a track takes) is refused as a whole:
// the chooser's confirm reports it and the track keeps the chain it had, with no undo step.
TEST_F(PlugInChooserTest, AChainTheTrackRefusesLeavesTheTracksChainAsItWas) {
    Prefs_Get()->allowAnyFXAsTrackInsert = TRUE;
    ASSERT_EQ(Track_AddFxByClsid(p, t, G), S_OK);
    ASSERT_EQ(Track_AddFxByClsid(p, t, D), S_OK);
    const auto steps = Undo_GetRecordCount(&Project_GetUndoStore(p)->undo);
    g_chooser = [&](IKWGraphBuilder* copy, LONG*) {
        LONG room = KWTRACK_MAXFX + 1;
        copy->SetProperty(KWGRAPHPROP_MAXFILTERS, &room);
        for (int i = 2; i < KWTRACK_MAXFX + 1; ++i) EXPECT_EQ(copy->AddFilter(G, u"Gain", nullptr), S_OK);
        return S_OK;
    };
    Open(TRUE);
    EXPECT_EQ(g_chooserRuns, 1);
    ASSERT_EQ(Track_GetFxCount(t), 2);
    CLSID first{}, second{};
    ASSERT_EQ(Track_GetFxClsid(t, 0, &first), S_OK);
    ASSERT_EQ(Track_GetFxClsid(t, 1, &second), S_OK);
    EXPECT_EQ(first, G);
    EXPECT_EQ(second, D);
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), steps);
}

// Cancel after adding and reordering: the opening chain back with its states, the envelopes
// back on their plug-in and unmarked.
TEST_F(PlugInChooserTest, CancelPutsTheOpeningChainBack) {
    Prefs_Get()->dontShowWarningOnRemovalOfAutomatablePluginInPlugInChooser = TRUE;
    // The opening Gain's own setting, which its state block carries.
    auto gainOfFirst = [&] {
        std::vector<IKWFilterWrapper*> wrappers = TestFx_Wrappers(graph);
        const float g = wrappers.empty() ? -1 : TestFx_GainOf(wrappers[0]);
        for (IKWFilterWrapper* w : wrappers) w->Release();
        return g;
    };
    {
        std::vector<IKWFilterWrapper*> wrappers = TestFx_Wrappers(graph);
        ITestFx* fx = nullptr;
        ASSERT_EQ(wrappers[0]->QueryFilterInterface(IID_ITestFx, reinterpret_cast<void**>(&fx)), S_OK);
        fx->SetGain(0.25f);
        fx->Release();
        for (IKWFilterWrapper* w : wrappers) w->Release();
    }
    ASSERT_FLOAT_EQ(gainOfFirst(), 0.25f);
    PlugInChooser* c = Start();
    PlugInChooser_Add(c, {&dc}, FALSE);
    PlugInChooser_Shift(c, 1, 2);  // Dc (automated) to the end
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST), 2);
    c->current = 2;
    ASSERT_TRUE(PlugInChooser_Remove(c));
    const Envelope* e = Envelope_Find(&t->envelopes, KWENV_ID_FXPARAM_FIRST);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->removalMark);
    PlugInChooser_Shift(c, 0, 1);  // the opening Gain away from the front
    EXPECT_EQ(PlugInChooser_Cancel(c), IDCANCEL);
    EXPECT_EQ(GraphChain(), (std::vector<CLSID>{G, D}));
    EXPECT_FLOAT_EQ(gainOfFirst(), 0.25f);
    e = Envelope_Find(&t->envelopes, KWENV_ID_FXPARAM_FIRST);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->plugInIndex, 1);
    EXPECT_FALSE(e->removalMark);
}

// The shell's pane dialog in small: a plain modal dialog that hands its window and messages to
// the chooser as the pane does.
INT_PTR CALLBACK PaneStandIn(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* c = reinterpret_cast<PlugInChooser*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        PlugInChooser_AttachPane(reinterpret_cast<PlugInChooser*>(lParam), dialog);
        return FALSE;
    }
    LRESULT result = 0;
    const BOOL taken = c && PlugInChooser_PaneMessage(c, dialog, message, wParam, lParam, &result);
    if (message == WM_NCDESTROY && c) PlugInChooser_AttachPane(c, nullptr);
    return taken ? INT_PTR(result) : FALSE;
}
INT_PTR RunPaneStandIn(HWND owner, const char* title, const RECT* rect, PlugInChooser* chooser) {
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME, 0, 0, 0, 0,
                             short((rect->right - rect->left) / 2), short((rect->bottom - rect->top) / 2), 0, 0, title,
                             8, nullptr};
    DLGTEMPLATE* t = KwCreateDialogTemplate(nullptr, &desc, nullptr);
    if (!t) return -1;
    const INT_PTR result = DialogBoxIndirectParamA(nullptr, t, owner, PaneStandIn, reinterpret_cast<LPARAM>(chooser));
    HGLOBAL block = GlobalHandle(t);
    GlobalUnlock(block);
    GlobalFree(block);
    return result;
}

// The window: the title bar's close does what Cancel does.
PlugInTreeNode* g_add = nullptr;
std::string g_chooserShot;
void CALLBACK EditThenClose(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = GetActiveWindow();
    auto* c = dialog ? PlugInChooser_FromWindow(dialog) : nullptr;
    if (!c) return;
    KillTimer(nullptr, id);
    PlugInChooser_Add(c, {g_add}, FALSE);
    PlugInChooser_Shift(c, 2, 0);
    if (!g_chooserShot.empty()) {
        SetWindowPos(dialog, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOMOVE);
        UpdateWindow(dialog);
        kwtest::SaveWindowPng(dialog, g_chooserShot);
    }
    SendMessageA(dialog, WM_CLOSE, 0, 0);
}

TEST_F(PlugInChooserTest, TheTitleBarsCloseIsCancel) {
    HWND frame = CreateWindowExA(0, "STATIC", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1280, 800, nullptr,
                                 nullptr, nullptr, nullptr);
    g_add = &gain;
    g_chooserShot = kwtest::ScreenshotDir("fxchainwnd") + "/chooser.png";
    PlugInChooserRequest* r = PlugInChooser_NewRequest(frame, "Plug-In Chooser - Guitar", 0, graph, 1, 1, &position,
                                                       TRUE, t);
    ASSERT_NE(r, nullptr);
    PlugInChooser_InstallPaneRunner(RunPaneStandIn);
    SetTimer(nullptr, 0, 1, EditThenClose);
    EXPECT_EQ(graph->CallWithChainState(PlugInChooser_EditChainCallback, r, 0, 0), 1);
    PlugInChooser_InstallPaneRunner(nullptr);
    PlugInChooser_FreeRequest(r);
    EXPECT_EQ(GraphChain(), (std::vector<CLSID>{G, D}));
    EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST), 1);
    // The window's size went into the settings for the next time (8 bytes), with the view
    // record and its folder (1048 bytes).
    LONG size[2] = {};
    EXPECT_EQ(KwGetMetricBinary(settings, 0, size, sizeof size), LONG(sizeof size));
    EXPECT_GT(size[0], 0);
    EXPECT_GT(size[1], 0);
    BYTE view[1048];
    EXPECT_EQ(KwGetMetricBinary(settings, 1, view, sizeof view), LONG(sizeof view));
    DestroyWindow(frame);
    g_chooserShot.clear();
}

// Runs the chooser's window on the fixture's graph and hands it to `body` once it shows; the
// body ends the window. The chooser's result.
std::function<void(PlugInChooser*, HWND)> g_inWindow;
void CALLBACK RunBody(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = GetActiveWindow();
    PlugInChooser* c = dialog ? PlugInChooser_FromWindow(dialog) : nullptr;
    if (!c) return;
    KillTimer(nullptr, id);
    SetWindowPos(dialog, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOMOVE);
    UpdateWindow(dialog);
    g_inWindow(c, dialog);
    if (IsWindow(dialog)) SendMessageA(dialog, WM_CLOSE, 0, 0);
}

// The chooser's window over a frame, on the fixture's graph and track; g_inWindow runs in it.
void RunChooserWindow(IKWGraphBuilder* graph, LONG* position, tKWTRACK* track) {
    HWND frame = CreateWindowExA(0, "STATIC", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1280, 800, nullptr,
                                 nullptr, nullptr, nullptr);
    PlugInChooserRequest* r = PlugInChooser_NewRequest(frame, "Plug-In Chooser - Guitar", 0, graph, 1, 1, position,
                                                       TRUE, track);
    ASSERT_NE(r, nullptr);
    PlugInChooser_InstallPaneRunner(RunPaneStandIn);
    SetTimer(nullptr, 0, 1, RunBody);
    graph->CallWithChainState(PlugInChooser_EditChainCallback, r, 0, 0);
    PlugInChooser_InstallPaneRunner(nullptr);
    PlugInChooser_FreeRequest(r);
    g_inWindow = nullptr;
    DestroyWindow(frame);
}

// The screen point of a control's client point.
POINT ScreenAt(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    return p;
}

// Entries of the explorer dragged onto the chain: plug-ins go in at the insertion point under
// the mouse (marked while over), a package lights the chain box and replaces the chain; the
// explorer, the rest of the chooser, a full chain and a drag without a plug-in refuse; outside
// the chooser no mark stays; Escape ends the drag but not the window.
TEST_F(PlugInChooserTest, DraggingEntriesOntoTheChain) {
    DeleteAllPackages();
    PlugInTreeNode folder{};
    folder.info.flags = PIN_FOLDER;
    int bodyRuns = 0;
    g_inWindow = [&](PlugInChooser* c, HWND dialog) {
        ++bodyRuns;
        ASSERT_TRUE(c->chainBox && c->chainBar && c->explorer);
        // Points: left of the middle of tab 1 (insertion 1), the box past the tabs (the end),
        // the explorer, and beside the chooser.
        RECT bar{}, box{}, outer{};
        GetClientRect(c->chainBar, &bar);
        GetClientRect(c->chainBox, &box);
        GetWindowRect(dialog, &outer);
        POINT tab1{};
        for (int x = 0; x < bar.right; ++x) {
            tab1 = ScreenAt(c->chainBar, x, bar.bottom / 2);
            if (SendMessageA(c->chainBar, KWTCM_INSERTHITTEST, 0, MAKELPARAM(tab1.x, tab1.y)) == 1) break;
        }
        const POINT boxEnd = ScreenAt(c->chainBox, box.right - 3, 2);
        RECT tree{};
        GetClientRect(c->explorer, &tree);
        const POINT explorer = ScreenAt(c->explorer, tree.right / 2, tree.bottom / 2);
        const POINT beside{outer.right + 40, outer.top + 10};
        ASSERT_EQ(c->chain.entries.size(), 2u);
        // Every control of the chooser, and each button of its toolbar, has its pop-up help topic.
        std::function<void(HWND)> helpOf = [&](HWND parent) {
            for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
                const int id = GetDlgCtrlID(w);
                if (w == c->toolbar) {
                    for (int i = 0; i < int(SendMessageA(w, TB_BUTTONCOUNT, 0, 0)); ++i) {
                        TBBUTTON b{};
                        SendMessageA(w, TB_GETBUTTON, WPARAM(i), reinterpret_cast<LPARAM>(&b));
                        EXPECT_NE(PlugInChooser_HelpTopic(b.idCommand), 0u) << b.idCommand;
                    }
                } else if (GetParent(w) == parent && id > 0) {
                    EXPECT_NE(PlugInChooser_HelpTopic(id), 0u) << id;
                }
                if (w == c->chainBox) helpOf(w);
            }
        };
        helpOf(c->window);
        EXPECT_EQ(PlugInChooser_HelpTopic(0), 0u);

        PlugInTreeNode* package = nullptr;
        ASSERT_EQ(PlugInChooser_SavePackage(c, nullptr, "Pair"), S_OK);  // Gain, Dc
        package = PlugInTree_FindByClassId(c->tree, PIN_CLSID_PACKAGES)->children.back();
        struct Case {
            const char* what;
            std::vector<PlugInTreeNode*> items;
            POINT at;
            LONG capacity;
            LRESULT cursor;
            LONG mark;  // the chain bar's insertion mark, -1 none
            BOOL lit;
        };
        const Case cases[] = {
            {"plug-in over tab 1", {&dc}, tab1, -1, kChooserCursorCopy, 1, FALSE},
            {"plug-ins past the tabs", {&dc, &gain}, boxEnd, -1, kChooserCursorCopy, 2, FALSE},
            {"a folder first", {&folder, &gain}, tab1, -1, kChooserCursorCopy, 1, FALSE},
            {"plug-in over the explorer", {&dc}, explorer, -1, kChooserCursorNo, -1, FALSE},
            {"plug-in beside the chooser", {&dc}, beside, -1, kChooserCursorNo, -1, FALSE},
            {"plug-in on a full chain", {&dc}, tab1, 2, kChooserCursorNo, -1, FALSE},
            {"only a folder", {&folder}, tab1, -1, kChooserCursorNo, -1, FALSE},
            {"package over the tabs", {package}, tab1, -1, kChooserCursorCopy, -1, TRUE},
            {"package past the tabs", {package}, boxEnd, -1, kChooserCursorCopy, -1, TRUE},
            {"package over the explorer", {package}, explorer, -1, kChooserCursorNo, -1, FALSE},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            c->chain.capacity = k.capacity;
            ASSERT_TRUE(PlugInChooser_BeginDrag(c, k.items));
            // Over the box first, so that a refusal also has a mark to take away.
            PlugInChooser_DragOver(c, k.items[0] == package ? boxEnd : tab1);
            EXPECT_EQ(PlugInChooser_DragOver(c, k.at), k.cursor);
            EXPECT_EQ(c->boxLit, k.lit);
            EXPECT_EQ(GetWindowLongPtrA(c->chainBox, GWLP_USERDATA), LONG_PTR(k.lit));
            const LONG mark = LONG(SendMessageA(c->chainBar, KWTCM_REMOVEINSERTMARK, 0, 0));
            EXPECT_EQ(mark, k.mark);
            PlugInChooser_CancelDrag(c);
            EXPECT_FALSE(c->dragging);
            EXPECT_FALSE(c->boxLit);
        }
        c->chain.capacity = -1;
        EXPECT_EQ(GraphChain(), (std::vector<CLSID>{G, D}));

        // Through the window: the explorer's list hands over the dragged entry, the mouse moves
        // over tab 1 and lets go.
        tKWLIST* dragged = nullptr;
        ASSERT_EQ(ExpFileList_Create(&dragged), S_OK);
        ExpFileRecord record{};
        record.node = PlugInSource_Node(&dc);
        KwList_InsertList(dragged, -1, &record, 1);
        ExplorerNotify begin{};
        begin.hdr.hwndFrom = GetDlgItem(c->explorer, EXPPART_LIST);
        begin.hdr.idFrom = 212;
        begin.hdr.code = EXPN_LISTDRAG;
        begin.data = reinterpret_cast<ULONG_PTR>(dragged);
        EXPECT_EQ(SendMessageA(c->window, WM_NOTIFY, 212, reinterpret_cast<LPARAM>(&begin)), 0);  // the explorer frees it
        ASSERT_TRUE(c->dragging);
        EXPECT_EQ(GetCapture(), c->window);
        POINT client = tab1;
        ScreenToClient(c->window, &client);
        SendMessageA(c->window, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y));
        SendMessageA(c->window, WM_LBUTTONUP, 0, MAKELPARAM(client.x, client.y));
        EXPECT_FALSE(c->dragging);
        EXPECT_EQ(GraphChain(), (std::vector<CLSID>{G, D, D}));
        EXPECT_EQ(c->current, 1);

        // Escape during a drag ends the drag; the window stays and the chain is as it was.
        SendMessageA(c->window, WM_NOTIFY, 212, reinterpret_cast<LPARAM>(&begin));
        SendMessageA(c->window, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y));
        SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        EXPECT_FALSE(c->dragging);
        EXPECT_TRUE(IsWindow(dialog));
        EXPECT_EQ(GraphChain(), (std::vector<CLSID>{G, D, D}));
        KwList_Destroy(dragged);

        // A package dropped on the box: its plug-ins are the chain. The lit box is pictured.
        ASSERT_TRUE(PlugInChooser_BeginDrag(c, {package}));
        PlugInChooser_DragOver(c, boxEnd);
        UpdateWindow(dialog);
        kwtest::SaveWindowPng(dialog, kwtest::ScreenshotDir("fxchainwnd") + "/chooser_packagedrag.png");
        EXPECT_TRUE(PlugInChooser_Drop(c, boxEnd));
        EXPECT_EQ(GraphChain(), (std::vector<CLSID>{G, D}));
        EXPECT_FALSE(c->boxLit);
        EXPECT_TRUE(c->modified);
    };
    RunChooserWindow(graph, &position, t);
    EXPECT_EQ(bodyRuns, 1);
    DeleteAllPackages();
}

// The explorer's menus: Delete and Rename as far as an entry allows them, New Folder only in a
// folder that takes one; through them a new folder is made, renamed (a name with ":" left as it
// was) and deleted, and a plug-in entry is not deleted.
TEST_F(PlugInChooserTest, TheExplorerMenusGoAsFarAsAnEntryAllows) {
    auto greyed = [](HMENU menu, UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0; };
    int bodyRuns = 0;
    g_inWindow = [&](PlugInChooser* c, HWND) {
        ++bodyRuns;
        PlugInTreeNode* all = PlugInTree_FindByClassId(c->tree, PIN_CLSID_ALL);
        PlugInTreeNode* packages = PlugInTree_FindByClassId(c->tree, PIN_CLSID_PACKAGES);
        ASSERT_TRUE(all && packages && !all->children.empty());
        PlugInTreeNode* entry = all->children.front();
        // The chooser opens on "All": a new folder goes in there.
        HMENU menu = PlugInChooser_BuildExplorerMenu(c, nullptr);
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(greyed(menu, kChooserCmdNewFolder));
        EXPECT_FALSE(greyed(menu, kChooserCmdRefreshTree));
        DestroyMenu(menu);
        const size_t before = all->children.size();
        ASSERT_EQ(PlugInChooser_RunExplorerCommand(c, kChooserCmdNewFolder, nullptr), S_OK);
        ASSERT_EQ(all->children.size(), before + 1);
        PlugInTreeNode* folder = all->children.back();
        EXPECT_STREQ(folder->info.name, "New Folder");
        SendMessageA(GetDlgItem(c->explorer, EXPPART_TREE), TVM_ENDEDITLABELNOW, TRUE, 0);

        const struct {
            const char* what;
            PlugInTreeNode* node;
            bool deleteGreyed, renameGreyed;
        } cases[] = {
            {"a built-in folder", all, true, true},
            {"a plug-in entry", entry, true, false},
            {"a user folder", folder, false, false},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.what);
            menu = PlugInChooser_BuildExplorerMenu(c, k.node);
            EXPECT_EQ(greyed(menu, kChooserCmdDelete), k.deleteGreyed);
            EXPECT_EQ(greyed(menu, kChooserCmdRename), k.renameGreyed);
            DestroyMenu(menu);
        }
        // "Packaged Chains" takes no folders.
        ASSERT_TRUE(PlugInChooser_SelectEntry(c, packages));
        menu = PlugInChooser_BuildExplorerMenu(c, nullptr);
        EXPECT_TRUE(greyed(menu, kChooserCmdNewFolder));
        DestroyMenu(menu);

        // Renamed, then refused a name with ":", then deleted; the entry stays.
        ASSERT_EQ(PlugInChooser_RenameEntry(c, folder, "Strings"), S_OK);
        EXPECT_STREQ(folder->info.name, "Strings");
        PlugInChooser_RenameEntry(c, folder, "A:B");
        EXPECT_STREQ(folder->info.name, "Strings");
        EXPECT_NE(PlugInChooser_RunExplorerCommand(c, kChooserCmdDelete, entry), S_OK);
        EXPECT_EQ(all->children.front(), entry);
        ASSERT_EQ(PlugInChooser_RunExplorerCommand(c, kChooserCmdDelete, folder), S_OK);
        EXPECT_EQ(all->children.size(), before);
    };
    RunChooserWindow(graph, &position, t);
    EXPECT_EQ(bodyRuns, 1);
}

// Add follows the explorer's selection and the chain's room; a button that is disabled while it
// has the focus hands it on (Remove to Add when Add can be used).
TEST_F(PlugInChooserTest, AddFollowsTheSelectionAndTheRoom) {
    DeleteAllPackages();
    Prefs_Get()->dontShowWarningOnRemovalOfAutomatablePluginInPlugInChooser = TRUE;
    int bodyRuns = 0;
    g_inWindow = [&](PlugInChooser* c, HWND) {
        ++bodyRuns;
        HWND add = GetDlgItem(c->window, 210), remove = GetDlgItem(c->window, 402);
        ASSERT_EQ(PlugInChooser_SavePackage(c, nullptr, "Pair"), S_OK);
        SendMessageA(c->window, WM_COMMAND, kChooserCmdRefresh, 0);  // the explorer lists it now
        PlugInTreeNode* all = PlugInTree_FindByClassId(c->tree, PIN_CLSID_ALL);
        PlugInTreeNode* package = PlugInTree_FindByClassId(c->tree, PIN_CLSID_PACKAGES)->children.back();
        ASSERT_TRUE(all && !all->children.empty());
        PlugInTreeNode* entry = all->children.front();
        const struct {
            const char* what;
            PlugInTreeNode* selected;
            LONG capacity;  // the chain holds two
            bool enabled;
        } cases[] = {
            {"a folder", all, -1, false},       {"a plug-in", entry, -1, true},
            {"a package", package, -1, true},   {"a plug-in, room left", entry, 3, true},
            {"a plug-in, full", entry, 2, false}, {"a plug-in, capacity 1", entry, 1, true},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.what);
            c->chain.capacity = k.capacity;
            PlugInChooser_SelectEntry(c, k.selected == all ? entry : all);
            ASSERT_TRUE(PlugInChooser_SelectEntry(c, k.selected));
            EXPECT_EQ(IsWindowEnabled(add) != FALSE, k.enabled);
        }
        c->chain.capacity = -1;
        PlugInChooser_SelectEntry(c, all);
        PlugInChooser_SelectEntry(c, entry);
        SetFocus(remove);
        ASSERT_TRUE(PlugInChooser_Remove(c));
        EXPECT_EQ(GetFocus(), remove);
        ASSERT_TRUE(PlugInChooser_Remove(c));
        EXPECT_FALSE(IsWindowEnabled(remove));
        EXPECT_EQ(GetFocus(), add);
    };
    RunChooserWindow(graph, &position, t);
    EXPECT_EQ(bodyRuns, 1);
    DeleteAllPackages();
}

// The toolbar's shift buttons (arrows 70 and 71) move the current plug-in and its envelopes
// one place; a button that cannot be used is indeterminate and a click on it does nothing. Each
// has its tooltip and its pop-up help, found under the help request's point.
// The chooser answers its explorer: the toolbar takes the shell's three image lists, the
// buttons' tooltips come from the chooser, the explorer's focus makes the chooser the frame's
// current dialog and losing it clears that, and the Views menu shows and switches the views.
HWND g_activeDialog = reinterpret_cast<HWND>(1);
TEST_F(PlugInChooserTest, TheChooserAnswersItsExplorer) {
    static HIMAGELIST lists[3];
    for (HIMAGELIST& l : lists) {
        l = ImageList_Create(18, 18, ILC_COLOR24 | ILC_MASK, 10, 0);
        ASSERT_NE(l, nullptr);
    }
    tKWFXCHAINHOOKS hooks{};
    FxChain_GetHooks(&hooks);
    hooks.explorerImages = [](HIMAGELIST* normal, HIMAGELIST* hot, HIMAGELIST* disabled) {
        *normal = lists[0];
        *hot = lists[1];
        *disabled = lists[2];
    };
    hooks.setActiveDialog = [](HWND dialog) { g_activeDialog = dialog; };
    FxChain_InstallHooks(&hooks);
    int bodyRuns = 0;
    g_inWindow = [&](PlugInChooser* c, HWND) {
        ++bodyRuns;
        ASSERT_NE(c->explorer, nullptr);
        HWND toolbar = GetDlgItem(c->explorer, EXPPART_TOOLBAR);
        ASSERT_NE(toolbar, nullptr);
        EXPECT_GT(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 0);
        EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageA(toolbar, TB_GETIMAGELIST, 0, 0)), lists[0]);
        EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageA(toolbar, TB_GETHOTIMAGELIST, 0, 0)), lists[1]);
        EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageA(toolbar, TB_GETDISABLEDIMAGELIST, 0, 0)), lists[2]);

        // Tooltips as the toolbar's tooltip window asks the explorer for them.
        const struct {
            UINT command;
            const char* text;
        } tips[] = {{EXPCMD_UP, "Up One Level"}, {EXPCMD_NEWFOLDER, "New Folder"}, {EXPCMD_VIEWS, "Views"},
                    {EXPCMD_WEBMEDIA, "Get Media from the Web"}, {12345, ""}};
        HWND tooltips = reinterpret_cast<HWND>(SendMessageA(toolbar, TB_GETTOOLTIPS, 0, 0));
        for (const auto& k : tips) {
            SCOPED_TRACE(k.command);
            NMTTDISPINFOA info{};
            info.hdr.hwndFrom = tooltips;
            info.hdr.idFrom = k.command;
            info.hdr.code = TTN_NEEDTEXTA;
            SendMessageA(c->explorer, WM_NOTIFY, k.command, reinterpret_cast<LPARAM>(&info));
            ASSERT_NE(info.lpszText, nullptr);
            EXPECT_STREQ(info.lpszText, k.text);
        }

        // Focus in the explorer's list makes the chooser current; the explorer losing it clears.
        g_activeDialog = reinterpret_cast<HWND>(1);
        SetFocus(GetDlgItem(c->explorer, EXPPART_LIST));
        EXPECT_EQ(g_activeDialog, c->window);
        SendMessageA(c->explorer, WM_KILLFOCUS, 0, 0);
        EXPECT_EQ(g_activeDialog, nullptr);

        // The Views menu: checked as the explorer shows; its commands switch the view.
        auto checked = [](HMENU menu, UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0; };
        ExplorerViewState state{};
        SendMessageA(c->explorer, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&state));
        HMENU menu = PlugInChooser_BuildViewsMenu(c);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(GetMenuItemCount(menu), 2);
        EXPECT_EQ(checked(menu, EXPCMD_TOGGLETREE), (state.flags & EXPVS_SHOWTREE) != 0);
        const bool details = (state.flags & EXPVS_DETAILS) != 0;
        EXPECT_EQ(checked(menu, EXPCMD_DETAILS), details);
        DestroyMenu(menu);
        SendMessageA(c->explorer, WM_COMMAND, EXPCMD_DETAILS, 0);
        SendMessageA(c->explorer, WM_COMMAND, EXPCMD_TOGGLETREE, 0);
        menu = PlugInChooser_BuildViewsMenu(c);
        EXPECT_NE(checked(menu, EXPCMD_DETAILS), details);
        EXPECT_NE(checked(menu, EXPCMD_TOGGLETREE), (state.flags & EXPVS_SHOWTREE) != 0);
        DestroyMenu(menu);
    };
    RunChooserWindow(graph, &position, t);
    EXPECT_EQ(bodyRuns, 1);
    hooks.explorerImages = nullptr;
    hooks.setActiveDialog = nullptr;
    FxChain_InstallHooks(&hooks);
    for (HIMAGELIST l : lists) ImageList_Destroy(l);
}

TEST_F(PlugInChooserTest, TheToolbarShiftsTheCurrentPlugIn) {
    Prefs_Get()->dontShowWarningOnRemovalOfAutomatablePluginInPlugInChooser = TRUE;
    int bodyRuns = 0;
    g_inWindow = [&](PlugInChooser* c, HWND) {
        ++bodyRuns;
        HWND bar = c->toolbar;
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(GetDlgCtrlID(bar), 217);
        ASSERT_EQ(SendMessageA(bar, TB_BUTTONCOUNT, 0, 0), 2);
        for (int i = 0; i < 2; ++i) {
            TBBUTTON b{};
            SendMessageA(bar, TB_GETBUTTON, WPARAM(i), reinterpret_cast<LPARAM>(&b));
            EXPECT_EQ(b.idCommand, 403 + i);
            EXPECT_EQ(b.iBitmap, 70 + i);
        }
        // Right of the chain box, inside the top row.
        RECT barRect{}, boxRect{};
        GetWindowRect(bar, &barRect);
        GetWindowRect(c->chainBox, &boxRect);
        EXPECT_GE(barRect.left, boxRect.right);
        EXPECT_GT(barRect.right, barRect.left);
        EXPECT_LE(barRect.bottom, boxRect.bottom);

        auto centre = [&](UINT command) {
            RECT r{};
            SendMessageA(bar, TB_GETRECT, command, reinterpret_cast<LPARAM>(&r));
            return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        };
        auto press = [&](UINT command) {
            const POINT at = centre(command);
            SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
            SendMessageA(bar, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
        };
        auto usable = [&](UINT command) {
            const LRESULT s = SendMessageA(bar, TB_GETSTATE, command, 0);
            EXPECT_EQ((s & TBSTATE_INDETERMINATE) != 0, (s & TBSTATE_ENABLED) == 0) << command;
            return (s & TBSTATE_ENABLED) != 0;
        };
        // Gain, Dc (automated); the first tab is current, so left cannot be used yet.
        ASSERT_EQ(c->current, 0);
        EXPECT_FALSE(usable(403));
        EXPECT_TRUE(usable(404));
        const struct {
            UINT pressed;
            std::vector<CLSID> chain;
            LONG current, automated;  // the current tab; the plug-in the envelope is on
            bool left, right;         // usable afterwards
        } steps[] = {
            {403, {G, D}, 0, 1, false, true},  // indeterminate: nothing happens
            {404, {D, G}, 1, 0, true, false},
            {404, {D, G}, 1, 0, true, false},
            {403, {G, D}, 0, 1, false, true},
        };
        for (const auto& k : steps) {
            SCOPED_TRACE(testing::Message() << "step " << (&k - steps));
            press(k.pressed);
            EXPECT_EQ(GraphChain(), k.chain);
            EXPECT_EQ(c->current, k.current);
            EXPECT_EQ(EnvelopePlugIn(t, KWENV_ID_FXPARAM_FIRST), k.automated);
            EXPECT_EQ(usable(403), k.left);
            EXPECT_EQ(usable(404), k.right);
        }

        // Tooltips and help under the point.
        HWND tip = reinterpret_cast<HWND>(SendMessageA(bar, TB_GETTOOLTIPS, 0, 0));
        ASSERT_NE(tip, nullptr);
        const struct {
            UINT command;
            const char* tip;
        } buttons[] = {{403, "Move Left"}, {404, "Move Right"}};
        for (const auto& k : buttons) {
            SCOPED_TRACE(k.tip);
            const POINT at = centre(k.command);
            SendMessageA(bar, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
            SendMessageA(tip, WM_TIMER, 1, 0);
            char text[64] = "";
            GetWindowTextA(tip, text, sizeof text);
            EXPECT_STREQ(text, k.tip);
            HELPINFO help{};
            help.cbSize = sizeof help;
            help.iContextType = HELPINFO_WINDOW;
            help.iCtrlId = 217;
            help.hItemHandle = bar;
            help.MousePos = at;
            ClientToScreen(bar, &help.MousePos);
            EXPECT_EQ(PlugInChooser_HelpControl(c, &help), int(k.command));
            EXPECT_NE(PlugInChooser_HelpTopic(int(k.command)), 0u);
        }
        HELPINFO onOk{};
        onOk.cbSize = sizeof onOk;
        onOk.iCtrlId = 214;
        onOk.hItemHandle = GetDlgItem(c->window, 214);
        EXPECT_EQ(PlugInChooser_HelpControl(c, &onOk), 214);

        // One plug-in left: neither button can be used.
        ASSERT_TRUE(PlugInChooser_Remove(c));
        EXPECT_FALSE(usable(403));
        EXPECT_FALSE(usable(404));
    };
    RunChooserWindow(graph, &position, t);
    EXPECT_EQ(bodyRuns, 1);
}

// Save As under the name of a package in the folder, confirmed: the package keeps its id and
// the folder no second entry.
TEST_F(PlugInChooserTest, SavingAPackageUnderAnExistingNameReplacesIt) {
    DeleteAllPackages();
    PlugInChooser* c = Start();
    ASSERT_NE(c->tree, nullptr);
    PlugInTreeNode* folder = PlugInTree_FindByClassId(c->tree, PIN_CLSID_PACKAGES);
    ASSERT_NE(folder, nullptr);
    const size_t before = folder->children.size();
    ASSERT_EQ(PlugInChooser_SavePackage(c, nullptr, "Mix"), S_OK);
    ASSERT_EQ(folder->children.size(), before + 1);
    const GUID id = folder->children.back()->info.classId;
    g_answer = IDCANCEL;
    EXPECT_EQ(PlugInChooser_SavePackage(c, nullptr, "MIX"), E_ABORT);
    g_answer = IDOK;
    EXPECT_EQ(PlugInChooser_SavePackage(c, nullptr, "MIX"), S_OK);
    EXPECT_EQ(folder->children.size(), before + 1);
    EXPECT_EQ(folder->children.back()->info.classId, id);
    EXPECT_NE(g_boxes.back().find("The package 'MIX' already exists"), std::string::npos);
    DeleteAllPackages();
}

// Add with one package selected: the package's plug-ins replace the chain, in the graph at once.
TEST_F(PlugInChooserTest, AddingAPackageLoadsItsPlugIns) {
    DeleteAllPackages();
    PlugInChooser* c = Start();
    ASSERT_NE(c->tree, nullptr);
    ASSERT_EQ(PlugInChooser_SavePackage(c, nullptr, "Pair"), S_OK);  // Gain, Dc
    PlugInTreeNode* folder = PlugInTree_FindByClassId(c->tree, PIN_CLSID_PACKAGES);
    ASSERT_TRUE(folder && !folder->children.empty());
    PlugInTreeNode* package = folder->children.back();
    PlugInChooser_Shift(c, 0, 1);
    PlugInChooser_Add(c, {&gain}, FALSE);
    ASSERT_EQ(GraphChain(), (std::vector<CLSID>{D, G, G}));
    // A package among other entries is not added as a plug-in.
    EXPECT_FALSE(PlugInChooser_Add(c, {package}, FALSE));
    EXPECT_EQ(c->chain.entries.size(), 3u);
    ASSERT_EQ(PlugInChooser_LoadPackage(c, package), S_OK);
    EXPECT_EQ(GraphChain(), (std::vector<CLSID>{G, D}));
    ASSERT_EQ(c->chain.entries.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(c->chain.entries[0].classId, G));
    EXPECT_TRUE(c->modified);
    DeleteAllPackages();
}

}  // namespace
