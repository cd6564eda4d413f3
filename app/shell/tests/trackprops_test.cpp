// The track properties pane in the real frame, headless: it follows the main view's single
// selected track, shows its placeholder without one or with several, keeps the Stretch tab
// for loops only, takes a transposition typed into its General page, refuses to save an
// offline file, and closes again from its command. A MIDI track shows its plug-ins' property
// pages as tabs.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/midi/miditrackhost.h"
#include "app/midi/midiplugchain.h"
#include "app/project/media/mediapool.h"
#include "app/shell/tvdrop.h"
#include "kernel/foundation/comobject.h"
#include "platform/proppage.h"

#include "app/project/model/media_services.h"
#include "app/project/undo/undostore.h"
#include "app/chrome/dock.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/trackprops/trackprops.h"
#include "app/tracklist/pane/tlpane.h"
#include "kernel/foundation/msgbox.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using mainviewtest::MainView;

std::vector<std::string> g_boxes;
int RecordBox(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.emplace_back(text ? text : "");
    return IDNO;
}

// ---- MIDI plug-ins with property pages --------------------------------------------------

// What the test pages did: activations, and the media of the watched track when a page was
// deactivated or went away.
struct PageLog {
    int activations = 0;
    tKWTRACK* watched = nullptr;
    std::vector<tKWMEDIA*> mediaAtDeactivate;
    int made = 0, released = 0;
    HWND lastWindow = nullptr;  // the child window of the page activated last
} g_log;

// A page that shows its title in a child window while it is active.
class TitlePage final : public KwComObject<IPropertyPage> {
public:
    explicit TitlePage(std::string title) : title_(std::move(title)) { ++g_log.made; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rc, BOOL modal) override {
        EXPECT_FALSE(modal);
        EXPECT_EQ(window_, nullptr) << "activated twice";
        ++g_log.activations;
        window_ = CreateWindowExA(0, "STATIC", (title_ + " settings").c_str(), WS_CHILD | SS_CENTER, rc->left + 8,
                                  rc->top + 8, rc->right - rc->left - 16, 24, parent, nullptr, nullptr, nullptr);
        g_log.lastWindow = window_;
        return window_ ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        g_log.mediaAtDeactivate.push_back(g_log.watched ? g_log.watched->media : nullptr);
        if (window_) DestroyWindow(window_);
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        auto* text = static_cast<OLECHAR*>(CoTaskMemAlloc((title_.size() + 1) * sizeof(OLECHAR)));
        for (size_t i = 0; i <= title_.size(); ++i) text[i] = OLECHAR(title_.c_str()[i]);
        info->pszTitle = text;
        info->size = {200, 60};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG, IUnknown**) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        if (window_) ShowWindow(window_, command);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    ~TitlePage() override {
        g_log.mediaAtDeactivate.push_back(g_log.watched ? g_log.watched->media : nullptr);
        ++g_log.released;
        if (window_) DestroyWindow(window_);
    }
    std::string title_;
    HWND window_ = nullptr;
};

// A view plug-in listing `g_pageCount` pages made by its own factory.
int g_pageCount = 0;
class PagedPlugIn final : public KwComObject<IOMPSPlugIn, ISpecifyPropertyPages, IOMPSPageFactory> {
public:
    explicit PagedPlugIn(int pages) : pages_(pages) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IOMPSPlugIn, IID_ISpecifyPropertyPages, IID_IOMPSPageFactory);
    }
    HRESULT STDMETHODCALLTYPE Connect(IOMPSHost*, IOMPSServiceA*, DWORD, DWORD, DWORD* mask) override {
        *mask = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* out) override {
        out->cElems = ULONG(pages_);
        out->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * (pages_ + 1)));
        for (int i = 0; i < pages_; ++i) out->pElems[i] = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePage(LONG index, IPropertyPage** page) override {
        static const char* const names[] = {"Staff", "Lyrics", "Guitar"};
        return KwComObject_HandOut(new TitlePage(names[index % 3]), IID_IPropertyPage, reinterpret_cast<void**>(page));
    }

private:
    int pages_;
};
HRESULT MakePagedPlugIn(IUnknown** out) {
    return KwComObject_HandOut(new PagedPlugIn(g_pageCount), IID_IUnknown, reinterpret_cast<void**>(out));
}

struct TrackPropsPaneTest : MainView {
    TrackPropsState State() {
        TrackPropsState s{};
        EXPECT_TRUE(TrackProps_GetState(&s));
        return s;
    }
    void Select(tKWTRACK* t) {
        TrackList_SelectOnlyTrack(view, t);
        TrackProps_OnUiChange(0x20, 0);
        kwtest::PumpMessages();
    }
    // A view plug-in with `pages` pages in the track's chain.
    void AddPagedPlugIn(tKWTRACK* t, int pages) {
        tKWMIDIOBJECT* object = Track_GetMidiObject(t);
        ASSERT_NE(object, nullptr);
        tKWOMPS_PLUGIN_INFO d{};
        d.create = MakePagedPlugIn;
        d.type = 0x12;
        d.kind = KWMIDIPI_VIEW;
        d.order = -1;
        std::snprintf(d.name, sizeof d.name, "Paged %d", pages);
        g_pageCount = pages;
        EXPECT_EQ(MidiTrackHost_AddPlugIn(MidiTrackHost_FromObject(object), &d), S_OK);
        object->ops->release(object);
    }
    void ClickTab(int tab) {
        TrackPropsState s = State();
        SendMessageA(s.tabs, TCM_SETCURSEL, tab, 0);
        NMHDR n{s.tabs, 1001, UINT(TCN_SELCHANGE)};
        SendMessageA(GetParent(s.tabs), WM_NOTIFY, 1001, reinterpret_cast<LPARAM>(&n));
    }
    std::string TabText(int tab) {
        char text[80] = "";
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(State().tabs, TCM_GETITEMA, tab, reinterpret_cast<LPARAM>(&item));
        return text;
    }
};

TEST_F(TrackPropsPaneTest, FollowsTheSelectionWithItsPages) {
    TrackList_SelectOnlyTrack(view, tracks[0]);
    PaneRecord* pane = TrackProps_ShowPane(context_, FALSE);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(Frame_FindPane(kTrackPropsPaneId), pane);
    kwtest::PumpMessages();
    TrackPropsState s = State();
    EXPECT_EQ(s.track, tracks[0]);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.tabCount, 2);  // a loop: General and Stretch
    EXPECT_STREQ(s.placeholder, "");

    // The Stretch page of the loop: filling it records nothing.
    const DWORD steps = Undo_GetTotalCount(Project_GetUndoStore(p));
    TrackProps_SelectTab(1);
    s = State();
    EXPECT_EQ(s.tab, 1);
    ASSERT_NE(s.page, nullptr);
    EXPECT_NE(GetDlgItem(s.page, kTpBeatsEdit), nullptr);
    EXPECT_EQ(Undo_GetTotalCount(Project_GetUndoStore(p)), steps);
    // Floating at a readable size for the picture.
    if ((pane->flags & kPaneKindMask) == kPaneDocked) Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    Dock_SetPaneClientSize(pane, SIZE{900, 320});
    kwtest::PumpMessages();
    UpdateWindow(pane->window);
    EXPECT_TRUE(kwtest::SaveWindowPng(pane->window, kwtest::ScreenshotDir("trackprops") + "/stretch_page.png"));

    // A one-shot keeps only General; back to a loop, the Stretch tab returns.
    tracks[1]->trackType = KWTRACKTYPE_ONESHOT;
    Select(tracks[1]);
    s = State();
    EXPECT_EQ(s.track, tracks[1]);
    EXPECT_EQ(s.tabCount, 1);
    EXPECT_EQ(s.tab, 0);
    tracks[1]->trackType = KWTRACKTYPE_LOOP;
    TrackProps_OnUiChange(0, 0x4000000);
    EXPECT_EQ(State().tabCount, 2);

    // A transposition typed into the General page: held to +24 when the edit loses the focus.
    HWND edit = GetDlgItem(State().page, kTpTransposeEdit);
    ASSERT_NE(edit, nullptr);
    SetWindowTextA(edit, "30");
    SendMessageA(State().page, WM_COMMAND, MAKEWPARAM(kTpTransposeEdit, EN_KILLFOCUS), LPARAM(edit));
    EXPECT_FLOAT_EQ(tracks[1]->pitch, 24.0f);
    char text[32] = "";
    GetWindowTextA(GetDlgItem(State().page, kTpTransposeEdit), text, sizeof text);
    EXPECT_STREQ(text, "24.000");

    // A MIDI track: an empty tab control, no audio pages.
    Select(tracks[2]);
    s = State();
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.tabCount, 0);
    EXPECT_EQ(s.page, nullptr);
    EXPECT_TRUE(IsWindowVisible(s.tabs));
    Select(tracks[0]);
    EXPECT_EQ(State().tabCount, 2);

    // Nothing or several selected: the placeholder alone.
    TrackList_SelectOnlyTrack(view, nullptr);
    TrackProps_OnUiChange(0x20, 0);
    s = State();
    EXPECT_EQ(s.track, nullptr);
    EXPECT_STREQ(s.placeholder, "No Track Selected");
    EXPECT_EQ(s.page, nullptr);
    EXPECT_FALSE(IsWindowVisible(s.tabs));
    TrackList_SelectAllTracks(view);
    TrackProps_OnUiChange(0x20, 0);
    EXPECT_STREQ(State().placeholder, "Multiple Tracks Selected");

    // The command toggles it away again.
    EXPECT_EQ(TrackProps_ShowPane(context_, TRUE), nullptr);
    EXPECT_EQ(Frame_FindPane(kTrackPropsPaneId), nullptr);
    EXPECT_FALSE(TrackProps_GetState(&s));
}

// The labels of a page whose text is wider than its control (in the control's font); values
// that shorten themselves to fit (ellipsis styles) and empty ones are not counted.
std::vector<std::string> CutLabels(HWND page) {
    std::vector<std::string> cut;
    for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32] = "", text[300] = "";
        GetClassNameA(c, cls, sizeof cls);
        GetWindowTextA(c, text, sizeof text);
        if (!IsWindowVisible(c) || std::strcmp(cls, "Static") != 0 || !text[0]) continue;
        if (GetWindowLongA(c, GWL_STYLE) & SS_ELLIPSISMASK) continue;
        HDC dc = GetDC(c);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0)));
        SIZE extent{};
        GetTextExtentPoint32A(dc, text, int(std::strlen(text)), &extent);
        SelectObject(dc, old);
        ReleaseDC(c, dc);
        RECT r{};
        GetClientRect(c, &r);
        if (extent.cx > r.right) cut.push_back(text);
    }
    return cut;
}

// Every label of the General page and of a beat-mapped track's Stretch page is whole, and a
// long location stays on its line with its end shown.
TEST_F(TrackPropsPaneTest, ThePagesLabelsAreWhole) {
    tracks[1]->trackType = KWTRACKTYPE_BEATMAPPED;
    Select(tracks[1]);
    PaneRecord* pane = TrackProps_ShowPane(context_, FALSE);
    ASSERT_NE(pane, nullptr);
    TrackProps_OnUiChange(0, 0x4000000);
    kwtest::PumpMessages();
    for (int tab : {0, 1}) {
        SCOPED_TRACE(tab);
        TrackProps_SelectTab(tab);
        kwtest::PumpMessages();
        HWND page = State().page;
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(CutLabels(page), std::vector<std::string>{});
        if (tab == 0) {
            HWND location = GetDlgItem(page, kTpFieldLocation);
            ASSERT_NE(location, nullptr);
            EXPECT_NE(GetWindowLongA(location, GWL_STYLE) & SS_ELLIPSISMASK, 0) << "a long location wraps";
        }
        if (tab == 1) {
            EXPECT_NE(GetDlgItem(page, kTpOffsetEdit), nullptr) << "not the beat-mapped page";
        }
    }
    UpdateWindow(pane->window);
    EXPECT_TRUE(kwtest::SaveWindowPng(pane->window, kwtest::ScreenshotDir("trackprops") + "/beatmapped_stretch.png"));
    tracks[1]->trackType = KWTRACKTYPE_LOOP;
    TrackProps_ShowPane(context_, TRUE);
}

TEST_F(TrackPropsPaneTest, AMidiTrackShowsItsPlugInsPagesAsTabs) {
    g_log = PageLog{};
    tKWTRACK* second = nullptr;
    ASSERT_EQ(Project_CreateTrack(&second, p, KWTRACK_MIDI, -1, "T3"), S_OK);
    ASSERT_NO_FATAL_FAILURE(GiveMidiFile(tracks[2], "a.mid"));
    ASSERT_NO_FATAL_FAILURE(GiveMidiFile(second, "b.mid"));
    ASSERT_NO_FATAL_FAILURE(AddPagedPlugIn(tracks[2], 3));

    TrackList_SelectOnlyTrack(view, tracks[2]);
    PaneRecord* pane = TrackProps_ShowPane(context_, FALSE);
    ASSERT_NE(pane, nullptr);
    kwtest::PumpMessages();
    TrackPropsState s = State();
    EXPECT_EQ(s.mode, 2);
    ASSERT_EQ(s.tabCount, 3);
    EXPECT_EQ(TabText(0), "Staff");
    EXPECT_EQ(TabText(2), "Guitar");
    EXPECT_EQ(s.tab, 0);
    EXPECT_TRUE(s.pageActive);
    EXPECT_EQ(g_log.activations, 1);

    // The same track again, and a refresh of the pane: the pages stay as they are.
    Select(tracks[2]);
    TrackProps_OnUiChange(0, 0x4000000);
    EXPECT_EQ(g_log.activations, 1);
    EXPECT_TRUE(State().pageActive);

    // Another tab: its page replaces the first one.
    ClickTab(2);
    s = State();
    EXPECT_EQ(s.tab, 2);
    EXPECT_TRUE(s.pageActive);
    EXPECT_EQ(g_log.activations, 2);
    // The page's own window shows inside the tab control, at its size.
    ASSERT_NE(g_log.lastWindow, nullptr);
    EXPECT_TRUE(IsWindowVisible(g_log.lastWindow));
    RECT child{};
    GetWindowRect(g_log.lastWindow, &child);
    EXPECT_GT(child.right - child.left, 100);
    if ((pane->flags & kPaneKindMask) == kPaneDocked) Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    Dock_SetPaneClientSize(pane, SIZE{600, 200});
    kwtest::PumpMessages();
    UpdateWindow(pane->window);
    EXPECT_TRUE(kwtest::SaveWindowPng(pane->window, kwtest::ScreenshotDir("trackprops") + "/midi_plugin_pages.png"));

    // A MIDI track whose plug-ins offer no pages: an empty tab control, nothing active.
    Select(second);
    s = State();
    EXPECT_EQ(s.track, second);
    EXPECT_EQ(s.tabCount, 0);
    EXPECT_FALSE(s.pageActive);
    EXPECT_TRUE(IsWindowVisible(s.tabs));
    // Its chain gains a plug-in with one page: the chain editor's refresh shows it.
    ASSERT_NO_FATAL_FAILURE(AddPagedPlugIn(second, 1));
    TrackProps_RefreshPropertyPagesFor(tracks[2]);  // not the shown track: nothing happens
    EXPECT_EQ(State().tabCount, 0);
    TrackProps_RefreshPropertyPagesFor(second);
    s = State();
    EXPECT_EQ(s.tabCount, 1);
    EXPECT_EQ(s.tab, 0);
    EXPECT_TRUE(s.pageActive);
    // A remembered index past the count of the next track's pages.
    Select(tracks[2]);
    ClickTab(2);
    EXPECT_EQ(State().tab, 2);
    Select(second);
    s = State();
    EXPECT_EQ(s.tabCount, 1);
    EXPECT_EQ(s.tab, 0);
    EXPECT_TRUE(s.pageActive);

    // Replacing the shown track's MIDI file: its pages are gone before the new file is there.
    Select(tracks[2]);
    ASSERT_TRUE(State().pageActive);
    g_log.watched = tracks[2];
    g_log.mediaAtDeactivate.clear();
    tKWMEDIA* old = tracks[2]->media;
    const int released = g_log.released;
    ASSERT_NO_FATAL_FAILURE(GiveMidiFile(tracks[2], "c.mid"));
    EXPECT_NE(tracks[2]->media, old);
    EXPECT_EQ(g_log.released, released + 3);
    ASSERT_FALSE(g_log.mediaAtDeactivate.empty());
    for (tKWMEDIA* m : g_log.mediaAtDeactivate) EXPECT_EQ(m, old);
    g_log.watched = nullptr;

    // An audio track and the closed pane release every page.
    Select(tracks[0]);
    EXPECT_EQ(State().tabCount, 2);
    TrackProps_ShowPane(context_, TRUE);
    EXPECT_EQ(g_log.released, g_log.made);
}

TEST_F(TrackPropsPaneTest, SaveOfAnOfflineFileOnlyTellsSo) {
    KwMsgBoxSetAppData(nullptr, nullptr, "trackprops");
    ASSERT_TRUE(KwMsgBoxSetHook(RecordBox, nullptr));
    g_boxes.clear();
    TrackList_SelectOnlyTrack(view, tracks[0]);
    PaneRecord* pane = TrackProps_ShowPane(context_, FALSE);
    ASSERT_NE(pane, nullptr);
    tracks[0]->media->flags |= KWMEDIA_OFFLINE;
    SendMessageA(pane->window, WM_COMMAND, kTpCmdSave, 0);
    tracks[0]->media->flags &= ~KWMEDIA_OFFLINE;
    EXPECT_EQ(g_boxes, std::vector<std::string>{"The file is offline and cannot be saved."});
    KwMsgBoxSetHook(nullptr, nullptr);
    TrackProps_ShowPane(context_, TRUE);
}

}  // namespace
