// The MIDI FX pane in the real frame, headless, on a MIDI track whose MIDI FX plug-ins hand out
// property pages of different sizes: the chain editor first on a track without MIDI FX, one
// tab per MIDI FX plug-in, swapping pages between tabs, the largest page size, only the first
// page of a plug-in, the tabs rebuilt after the chain editor, and the pane's own placement.
#include <cstdio>
#include <string>
#include <vector>

#include "app/midi/midiplugchain.h"
#include "app/midi/miditrackhost.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/media_services.h"
#include "app/midifx/midifxpane.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/tvdrop.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/uilook.h"
#include "platform/proppage.h"

namespace {

using mainviewtest::MainView;

// What the pages did, one line per call: "<plug-in>/<page> <call>".
std::vector<std::string> g_calls;

class LogPage final : public KwComObject<IPropertyPage> {
public:
    LogPage(std::string name, SIZE size) : name_(std::move(name)), size_(size) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rc, BOOL) override {
        g_calls.push_back(name_ + " activate");
        window_ = CreateWindowExA(WS_EX_CLIENTEDGE, "STATIC", (name_ + " settings").c_str(), WS_CHILD | SS_CENTER,
                                  rc->left, rc->top, size_.cx, size_.cy, parent, nullptr, nullptr, nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        g_calls.push_back(name_ + " deactivate");
        if (window_ && IsWindow(window_)) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        info->size = size_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG, IUnknown**) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        g_calls.push_back(name_ + (command == SW_HIDE ? " hide" : " show"));
        if (window_) ShowWindow(window_, int(command));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    ~LogPage() override {
        if (window_ && IsWindow(window_)) DestroyWindow(window_);
    }
    std::string name_;
    SIZE size_;
    HWND window_ = nullptr;
};

// A MIDI plug-in whose pages are made by its own factory; the next one made takes the pages
// in g_next.
struct PlugInPages {
    std::string name;
    std::vector<SIZE> sizes;
};
PlugInPages g_next;

class FxPlugIn final : public KwComObject<IOMPSPlugIn, ISpecifyPropertyPages, IOMPSPageFactory> {
public:
    explicit FxPlugIn(PlugInPages pages) : pages_(std::move(pages)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IOMPSPlugIn, IID_ISpecifyPropertyPages, IID_IOMPSPageFactory);
    }
    HRESULT STDMETHODCALLTYPE Connect(IOMPSHost*, IOMPSServiceA*, DWORD, DWORD, DWORD* mask) override {
        *mask = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* out) override {
        out->cElems = ULONG(pages_.sizes.size());
        out->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * (pages_.sizes.size() + 1)));
        for (size_t i = 0; i < pages_.sizes.size(); ++i) out->pElems[i] = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePage(LONG index, IPropertyPage** page) override {
        const std::string name = pages_.name + "/" + std::to_string(index);
        return KwComObject_HandOut(new LogPage(name, pages_.sizes[size_t(index)]), IID_IPropertyPage,
                                   reinterpret_cast<void**>(page));
    }

private:
    PlugInPages pages_;
};
HRESULT MakeFxPlugIn(IUnknown** out) {
    return KwComObject_HandOut(new FxPlugIn(g_next), IID_IUnknown, reinterpret_cast<void**>(out));
}

// The chain editor as the user would end it: S_FALSE for Cancel, a failure, or S_OK after it
// connected the plug-ins queued for it.
HRESULT g_editorResult = S_FALSE;
int g_editorRuns = 0;
std::vector<std::pair<tKWTRACK*, PlugInPages>> g_editorAdds;
void AddFx(tKWTRACK* t, const PlugInPages& pages, DWORD type = 0x101);

HRESULT RunEditor(HWND, TrackListMidiChainEdit* edit) {
    ++g_editorRuns;
    EXPECT_EQ(edit->kind, 2);
    for (auto& [track, pages] : g_editorAdds) AddFx(track, pages);
    g_editorAdds.clear();
    return g_editorResult;
}
const TrackListCommandHooks kHooks = [] {
    TrackListCommandHooks h{};
    h.editMidiChain = RunEditor;
    return h;
}();

void AddFx(tKWTRACK* t, const PlugInPages& pages, DWORD type) {
    tKWMIDIOBJECT* object = Track_GetMidiObject(t);
    ASSERT_NE(object, nullptr);
    tKWOMPS_PLUGIN_INFO d{};
    d.create = MakeFxPlugIn;
    d.type = type;
    d.kind = KWMIDIPI_FX;
    d.order = -1;
    std::snprintf(d.name, sizeof d.name, "%s", pages.name.c_str());
    g_next = pages;
    EXPECT_EQ(MidiTrackHost_AddPlugIn(MidiTrackHost_FromObject(object), &d), S_OK);
    object->ops->release(object);
}

int Count(const std::string& call) {
    int n = 0;
    for (const std::string& c : g_calls) n += c == call;
    return n;
}

struct MidiFxPaneTest : MainView {
    void SetUp() override {
        MainView::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        TrackList_InstallCommandHooks(&kHooks);
        g_calls.clear();
        g_editorResult = S_FALSE;
        g_editorRuns = 0;
        g_editorAdds.clear();
        ASSERT_NO_FATAL_FAILURE(GiveMidiFile(tracks[2], "fx.mid"));
    }
    void TearDown() override {
        FxChain_ShowChainPane(frame_, nullptr, TRUE);
        MainView::TearDown();
    }
    MidiFxPaneState State() {
        MidiFxPaneState s{};
        EXPECT_TRUE(MidiFxPane_GetState(&s));
        return s;
    }
    std::vector<std::string> Tabs() {
        char names[8][32];
        const int n = MidiFxPane_GetTabNames(names, 8);
        return std::vector<std::string>(names, names + n);
    }
    // A click on a tab: the tab control selects it and tells the pane.
    void ClickTab(int tab) {
        MidiFxPaneState s = State();
        SendMessageA(s.tabs, KWTCM_SETCURSEL, WPARAM(tab), 0);
        SendMessageA(GetParent(s.tabs), WM_COMMAND, MAKEWPARAM(kMidiFxTabsId, tab), reinterpret_cast<LPARAM>(s.tabs));
    }
    int BoldHeight() {
        HDC dc = GetDC(frame_);
        HGDIOBJ old = SelectObject(dc, KwGetUIFont(104));
        TEXTMETRICA tm{};
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(frame_, dc);
        return tm.tmHeight;
    }
};

const PlugInPages kArp{"Arpeggiator", {{200, 60}, {260, 40}}};
const PlugInPages kEcho{"MIDI Echo", {{320, 150}}};

TEST_F(MidiFxPaneTest, TabsPagesAndSizesFollowTheChain) {
    AddFx(tracks[2], kArp);
    AddFx(tracks[2], PlugInPages{"Velocity Panel", {{100, 100}}}, 0x103);  // not a MIDI FX plug-in
    AddFx(tracks[2], kEcho);
    ASSERT_EQ(FxChain_ShowChainPane(frame_, tracks[2], FALSE), 1);
    kwtest::PumpMessages();
    EXPECT_EQ(g_editorRuns, 0);  // the track has MIDI FX: no chain editor first
    MidiFxPaneState s = State();
    EXPECT_TRUE(s.loaded);
    EXPECT_EQ(s.plugIns, 2);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Arpeggiator", "MIDI Echo"}));
    ASSERT_NE(s.pageHost, nullptr);
    EXPECT_EQ(GetDlgCtrlID(s.pageHost), int(kMidiFxPageHostId));
    EXPECT_TRUE(IsWindowVisible(s.pageHost));

    // The tabs one after the other: the page shown, the size the host takes and the room kept
    // below it (two pages need a row of tabs of their own).
    struct Case {
        int tab;
        const char* shown;
        const char* left;  // the page that had to go, or null
        SIZE largest;
        bool reserve;
    };
    const Case cases[] = {
        {0, "Arpeggiator/0", nullptr, {260, 60}, true},
        {1, "MIDI Echo/0", "Arpeggiator/0", {320, 150}, false},
        {0, "Arpeggiator/0", "MIDI Echo/0", {260, 60}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tab);
        if (k.left) {
            g_calls.clear();
            ClickTab(k.tab);
            ASSERT_GE(g_calls.size(), 4u);
            EXPECT_EQ(g_calls[0], std::string(k.left) + " hide");
            EXPECT_EQ(g_calls[1], std::string(k.left) + " deactivate");
            EXPECT_EQ(Count(std::string(k.shown) + " activate"), 1);
            EXPECT_EQ(Count(std::string(k.shown) + " show"), 1);
        }
        s = State();
        EXPECT_EQ(s.current, k.tab);
        EXPECT_EQ(s.largest.cx, k.largest.cx);
        EXPECT_EQ(s.largest.cy, k.largest.cy);
        EXPECT_EQ(s.reserve, k.reserve ? BoldHeight() + 5 : 0);
        RECT host;
        GetClientRect(s.pageHost, &host);
        EXPECT_LE(host.right, k.largest.cx);
        EXPECT_LE(host.bottom, k.largest.cy);
    }
    // Only a plug-in's first page ever shows; asking for another changes nothing.
    g_calls.clear();
    SendMessageA(GetParent(s.tabs), WM_COMMAND, MAKEWPARAM(kMidiFxPageTabsCmd, 1), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(State().currentPage, 0);
    EXPECT_EQ(Count("Arpeggiator/1 activate"), 0);
    // The plug-in that is no MIDI FX plug-in never showed a page either.
    EXPECT_EQ(Count("Velocity Panel/0 activate"), 0);

    // Opening it again for another track only brings it forward: it stays on its track.
    PaneRecord* pane = Frame_FindPane(kMidiFxPaneId);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(FxChain_ShowChainPane(frame_, tracks[0], FALSE), 1);
    EXPECT_EQ(Frame_FindPane(kMidiFxPaneId), pane);
    EXPECT_EQ(State().track, tracks[2]);

    // "Edit Chain..." with a change: the tabs are rebuilt and the first plug-in's page is active.
    ClickTab(1);
    g_editorResult = S_OK;
    g_editorAdds.push_back({tracks[2], PlugInPages{"Chord Maker", {{180, 90}}}});
    g_calls.clear();
    SendMessageA(pane->window, WM_COMMAND, kMidiFxCmdEditChain, 0);
    EXPECT_EQ(g_editorRuns, 1);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Arpeggiator", "MIDI Echo", "Chord Maker"}));
    s = State();
    EXPECT_EQ(s.current, 0);
    EXPECT_EQ(SendMessageA(s.tabs, KWTCM_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(Count("MIDI Echo/0 deactivate"), 1);
    EXPECT_EQ(Count("Arpeggiator/0 activate"), 1);
    EXPECT_EQ(s.largest.cx, 260);
}

TEST_F(MidiFxPaneTest, ATrackWithoutMidiFxGoesToTheChainEditorFirst) {
    struct Case {
        const char* name;
        HRESULT editor;
        std::vector<PlugInPages> added;
        LONG opened;
        LONG tabs;
    };
    const Case cases[] = {
        {"cancelled", S_FALSE, {}, 1, 0},
        {"two added", S_OK, {kArp, kEcho}, 1, 2},
        {"editor failed", E_FAIL, {}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(GiveMidiFile(tracks[2], std::string(k.name) + ".mid"));  // a fresh chain
        tKWMIDIOBJECT* object = Track_GetMidiObject(tracks[2]);
        ASSERT_NE(object, nullptr);
        MidiTrackHost* host = MidiTrackHost_FromObject(object);
        while (MidiTrackHost_GetPlugInCount(host) > 0) MidiTrackHost_RemovePlugIn(host, 0);
        object->ops->release(object);
        g_editorRuns = 0;
        g_editorResult = k.editor;
        for (const PlugInPages& pages : k.added) g_editorAdds.push_back({tracks[2], pages});
        EXPECT_EQ(FxChain_ShowChainPane(frame_, tracks[2], FALSE), k.opened);
        EXPECT_EQ(g_editorRuns, 1);
        EXPECT_EQ(Frame_FindPane(kMidiFxPaneId) != nullptr, k.opened == 1);
        if (k.opened) {
            kwtest::PumpMessages();
            EXPECT_EQ(State().plugIns, k.tabs);
            EXPECT_EQ(LONG(Tabs().size()), k.tabs);
        }
        FxChain_ShowChainPane(frame_, nullptr, TRUE);
        EXPECT_EQ(Frame_FindPane(kMidiFxPaneId), nullptr);
    }
    // A track without a MIDI object gets no pane, and the chain editor is not asked.
    g_editorRuns = 0;
    EXPECT_EQ(FxChain_ShowChainPane(frame_, tracks[0], FALSE), 0);
    EXPECT_EQ(g_editorRuns, 0);
    EXPECT_EQ(Frame_FindPane(kMidiFxPaneId), nullptr);
}

TEST_F(MidiFxPaneTest, KeepsItsOwnPlacementAndClosesWithItsTrack) {
    AddFx(tracks[2], kArp);
    AddFx(tracks[2], kEcho);
    BYTE fxChain[64] = {};
    const LONG fxChainSize = KwGetMetricBinary(g_app.settings, 2000, fxChain, sizeof fxChain);
    ASSERT_EQ(FxChain_ShowChainPane(frame_, tracks[2], FALSE), 1);
    PaneRecord* pane = Frame_FindPane(kMidiFxPaneId);
    ASSERT_NE(pane, nullptr);
    EXPECT_NE(pane->flags & kPaneKindMask, kPaneDocked);
    SetWindowPos(pane->window, nullptr, 300, 200, 560, 420, SWP_NOZORDER | SWP_NOACTIVATE);
    kwtest::PumpMessages();
    ClickTab(1);
    UpdateWindow(pane->window);
    EXPECT_TRUE(kwtest::SaveScreenPng(kwtest::ScreenshotDir("midifxpane") + "/midi_fx_two_tabs.png"));

    EXPECT_EQ(FxChain_ShowChainPane(frame_, nullptr, TRUE), 1);
    EXPECT_EQ(Frame_FindPane(kMidiFxPaneId), nullptr);
    // Stored under its own setting; the FX chain window's is untouched.
    BYTE stored[64] = {};
    EXPECT_EQ(KwGetMetricBinary(g_app.settings, kMidiFxPlacementSetting, stored, sizeof stored), 64);
    BYTE after[64] = {};
    EXPECT_EQ(KwGetMetricBinary(g_app.settings, 2000, after, sizeof after), fxChainSize);
    // Opened again, it comes back where it was.
    ASSERT_EQ(FxChain_ShowChainPane(frame_, tracks[2], FALSE), 1);
    pane = Frame_FindPane(kMidiFxPaneId);
    RECT r{};
    GetWindowRect(pane->window, &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);

    // Its track leaves the project: the pane goes, its pages released.
    g_calls.clear();
    ASSERT_EQ(Project_RemoveTrack(p, tracks[2], TRUE), S_OK);
    MidiFxPane_OnUiChange(0, kProjTracksRemoved);
    EXPECT_EQ(Frame_FindPane(kMidiFxPaneId), nullptr);
    EXPECT_EQ(Count("Arpeggiator/0 deactivate"), 1);
    tracks[2] = nullptr;
}

}  // namespace
