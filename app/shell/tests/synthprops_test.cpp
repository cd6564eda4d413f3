// The soft synth properties pane in the real frame, headless, over two synth buses whose test
// synths answer a property page: the change broadcast's switch to the first synth, showing
// versus reloading, scrolling, a muted bus, the dirty page and the input port menu.
#include <cstdio>
#include <string>
#include <vector>

#include "app/project/model/project.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/softsynth.h"
#include "app/chrome/dock.h"
#include "app/synthprops/synthprops.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/tests/midifakes.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// A page that paints a labelled grid (so a scrolled picture shows where it is) and records
// what its host asks.
class GridPage final : public KwComObject<IPropertyPage> {
public:
    // The size given here is what GetPageInfo reports and what Move keeps, so it alone decides
    // whether the pane needs scroll bars.
    explicit GridPage(SIZE size) : size_(size) {}
    // Holds a counted reference, taken and dropped in SetPageSite. It is null again once the host
    // has passed null, which the tests read as proof that the page was let go.
    IPropertyPageSite* site = nullptr;
    // Non-null only between Activate and Deactivate.
    HWND window = nullptr;
    // The last rectangle the host passed to Move. Its left and top go negative as the page is
    // scrolled.
    RECT moved{};
    // Never reset, so it can be compared with the pane's own load count to tell a reload from a
    // mere activation.
    int activations = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    // The new site is counted before the old one is released, so setting the same site twice
    // cannot drop its last reference in between. Null just lets go of the current one.
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* s) override {
        if (s) s->AddRef();
        if (site) site->Release();
        site = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT r, BOOL) override {
        ++activations;
        // The static initialiser registers the window class at the first activation only. Both
        // pages and later reloads share it, as registering the same name twice in one process
        // fails.
        static ATOM cls = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = Paint;
            wc.lpszClassName = "SynthGridPage";
            return RegisterClassA(&wc);
        }();
        (void)cls;
        // Created without WS_VISIBLE, so the page stays hidden until the host calls Show. An
        // earlier window is not destroyed here: the host has to call Deactivate before it
        // activates the page again.
        window = CreateWindowExA(0, "SynthGridPage", "", WS_CHILD, r->left, r->top, r->right - r->left,
                                 r->bottom - r->top, parent, nullptr, nullptr, nullptr);
        return S_OK;
    }
    // Clearing the handle lets Show and Move skip the window afterwards, and lets a test see that
    // the page was taken down.
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        if (window) DestroyWindow(window);
        window = nullptr;
        return S_OK;
    }
    // Fills in the size alone; the other fields stay as the caller left them.
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        info->size = size_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG, IUnknown**) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        if (window) ShowWindow(window, int(command));
        return S_OK;
    }
    // Only the corner of the rectangle is applied to the window; width and height remain the
    // page's own. The rectangle is recorded even when there is no window.
    HRESULT STDMETHODCALLTYPE Move(LPCRECT r) override {
        moved = *r;
        if (window) MoveWindow(window, r->left, r->top, size_.cx, size_.cy, TRUE);
        return S_OK;
    }
    // S_FALSE means not dirty. The test of the dirty mark therefore goes through the site's
    // OnStatusChange, not through this answer.
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    // Works from the window alone, with no pointer to its page, so one procedure serves both
    // synths' pages.
    static LRESULT CALLBACK Paint(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (m != WM_PAINT) return DefWindowProcA(w, m, wp, lp);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT rc;
        GetClientRect(w, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
        SetBkMode(dc, TRANSPARENT);
        // Cells are 100 pixels square and labelled column,row. A 300 by 120 page shows columns 0
        // to 2 and rows 0 and 1, the second row cut off after 20 pixels; a 1400 by 900 page ends
        // with the cell 13,8.
        for (int y = 0; y < rc.bottom; y += 100)
            for (int x = 0; x < rc.right; x += 100) {
                RECT cell{x, y, x + 100, y + 100};
                FrameRect(dc, &cell, GetSysColorBrush(COLOR_BTNSHADOW));
                char text[32];
                std::snprintf(text, sizeof text, "%d,%d", x / 100, y / 100);
                DrawTextA(dc, text, -1, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            }
        EndPaint(w, &ps);
        return 0;
    }
    SIZE size_;
};

// A test synth whose MIDI side hands out its property page.
class PagedSynth final : public FakeMidiPort {
public:
    // The synth takes its own reference to the page and gives it back in the destructor, so a test
    // can still read the page's fields after the pane has let go of it.
    PagedSynth(const char* name, SIZE size) : FakeMidiPort(name, MIDIDRV_SOFTSYNTH), page(new GridPage(size)) {
        page->AddRef();
    }
    GridPage* page;
    // The page is the only interface handed out here, which is how the pane comes to show a
    // GridPage for this synth.
    HRESULT STDMETHODCALLTYPE QueryPortInterface(REFIID iid, void** out) override {
        return iid == IID_IPropertyPage ? page->QueryInterface(iid, out) : E_NOINTERFACE;
    }

private:
    // Private, so the synth cannot be deleted directly from a test; its life ends through its
    // reference count.
    ~PagedSynth() override { page->Release(); }
};

// Runs the shell with two synth buses, one synth with a page small enough for the pane and one
// with a page too large for it. The tests drive the pane through the SynthProps calls and window
// messages, then compare its reported state with what the pages recorded.
class SynthPane : public shelltest::RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // checked for before the frame is used.
        if (HasFatalFailure()) return;
        // A fixed frame size keeps the scrolling test repeatable: at 1280 pixels wide, the frame
        // can never show the whole 1400 pixel page.
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        synths[0] = new PagedSynth("First Synth", SIZE{300, 120});
        synths[1] = new PagedSynth("Second Synth", SIZE{1400, 900});
        for (PagedSynth* s : synths) {
            // The fixture's own reference, released in TearDown, keeps the synth readable whatever
            // the mixer does with it.
            s->AddRef();
            ASSERT_EQ(ProjMixer_AddSynthBus(p, nullptr, static_cast<IKWSoftSynth*>(s), FALSE), S_OK);
        }
        ASSERT_EQ(ProjMixer_GetNumSynthBuses(p), 2);
        for (int i = 0; i < 2; ++i) {
            IKWMixerIn* bus = ProjMixer_GetSynthBus(p, i);
            IKWSoftSynth* s = nullptr;
            ASSERT_EQ(bus->QuerySoftSynth(&s), S_OK);
            // The mixer's order is not assumed: each bus is asked for its synth and filed under
            // that synth's index. Both sides of the comparison are IKWSoftSynth pointers, since
            // the address of a base can differ from that of the whole object.
            buses[s == static_cast<IKWSoftSynth*>(synths[0]) ? 0 : 1] = bus;
            // QuerySoftSynth handed out a reference, which is given back here.
            s->Release();
        }
        ASSERT_NE(buses[0], buses[1]);
    }
    // The pane is closed while the project still exists, then the shell goes down, and the
    // fixture's references go last. The null check matters because TearDown also runs after a
    // SetUp that stopped early.
    void TearDown() override {
        SynthProps_ShowPane(p, frame_, nullptr, TRUE);
        RunningShell::TearDown();
        for (PagedSynth* s : synths)
            if (s) s->Release();
    }
    // A snapshot, to be taken again after each change. It records a failure when there is no pane,
    // so a test that expects the pane to be gone calls SynthProps_GetState directly.
    SynthPropsState State() {
        SynthPropsState s{};
        EXPECT_TRUE(SynthProps_GetState(&s));
        return s;
    }
    // Expects the pane not to exist yet: the show call must return 1, whereas the tests see 0 for
    // a pane that is already there.
    PaneRecord* Open(IKWMixerIn* bus) {
        // Alone in the dock: the stored layout gives the pane a sliver beside the others.
        for (int id = 1; id < kPaneCount; ++id)
            if (PaneRecord* other = context_->panes[id]; other && id != kSynthPropsPaneId && (other->flags & kPaneKindMask) == kPaneDocked)
                Dock_DestroyPane(other);
        EXPECT_EQ(SynthProps_ShowPane(p, frame_, bus, FALSE), 1);
        PaneRecord* pane = Frame_FindPane(kSynthPropsPaneId);
        if (pane && (pane->flags & kPaneKindMask) != kPaneDocked)
            Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
        // Lets messages still queued by the docking take effect before a test measures the pane.
        kwtest::PumpMessages();
        return pane;
    }
    tKWPROJECT* p = nullptr;
    PagedSynth* synths[2] = {};
    IKWMixerIn* buses[2] = {};  // buses[i] renders synths[i]
};

// The pane's load count and the page's activation count should move together: one each after
// opening, still one when the same bus is shown again, two after it is set again.
TEST_F(SynthPane, ShowingActivatesSettingReloadsAndTheBroadcastGoesToTheFirstSynth) {
    PaneRecord* pane = Open(buses[1]);
    ASSERT_NE(pane, nullptr);
    SynthPropsState s = State();
    EXPECT_EQ(s.bus, buses[1]);
    EXPECT_EQ(s.page, static_cast<IPropertyPage*>(synths[1]->page));
    EXPECT_EQ(s.loads, 1);
    EXPECT_EQ(synths[1]->page->activations, 1);
    EXPECT_EQ(GetParent(s.pageSite), pane->window);

    // The same bus again: only activated.
    EXPECT_EQ(SynthProps_ShowPane(p, frame_, buses[1], FALSE), 0);
    EXPECT_EQ(State().loads, 1);
    EXPECT_EQ(synths[1]->page->activations, 1);
    // Set with that bus: torn down and loaded again.
    SynthProps_SetBus(TRUE, buses[1]);
    EXPECT_EQ(State().loads, 2);
    EXPECT_EQ(synths[1]->page->activations, 2);
    EXPECT_EQ(State().bus, buses[1]);

    // Another bus through the show entry switches.
    EXPECT_EQ(SynthProps_ShowPane(p, frame_, buses[0], FALSE), 0);
    EXPECT_EQ(State().bus, buses[0]);
    // Puts the second synth back, so that the broadcast that follows has something to change.
    SynthProps_SetBus(TRUE, buses[1]);
    // The synth list changed: the project's first synth bus.
    SynthProps_OnUiChange(0, 0x80000);
    s = State();
    // The first bus in the project must be the first synth's here, so unlike SetUp this test does
    // rely on the order in which the buses were added.
    EXPECT_EQ(s.bus, ProjMixer_GetSynthBus(p, 0));
    EXPECT_NE(s.bus, buses[1]);
    EXPECT_EQ(s.page, static_cast<IPropertyPage*>(synths[0]->page));
    EXPECT_EQ(synths[1]->page->window, nullptr);  // the second's page is gone
    // The old page must have been given a null site as well as losing its window; otherwise it
    // would keep a reference to the site.
    EXPECT_EQ(synths[1]->page->site, nullptr);
    // Other bits leave the page alone.
    SynthProps_OnUiChange(0x8000, 0x1);
    // Compared with the snapshot taken after the switch, so any reload caused by these bits would
    // show as a higher count.
    EXPECT_EQ(State().loads, s.loads);

    // The close flag takes the pane down.
    EXPECT_EQ(SynthProps_ShowPane(p, frame_, nullptr, TRUE), 0);
    EXPECT_EQ(Frame_FindPane(kSynthPropsPaneId), nullptr);
    EXPECT_FALSE(SynthProps_GetState(&s));
}

TEST_F(SynthPane, ALargePageScrollsAndOneThatFitsDoesNot) {
    PaneRecord* pane = Open(buses[0]);
    ASSERT_NE(pane, nullptr);
    RECT client;
    GetClientRect(pane->window, &client);
    // A precondition: with a client area 900 pixels high or more, the large page would need no
    // vertical scroll bar and the checks below would mean nothing.
    ASSERT_LT(client.bottom, 900);
    SynthPropsState s = State();
    EXPECT_TRUE(s.siteVisible);
    EXPECT_FALSE(s.hScroll);
    EXPECT_FALSE(s.vScroll);
    RECT site;
    GetClientRect(s.pageSite, &site);
    // For a page that fits, the site takes exactly the page's size and does not fill the pane.
    EXPECT_EQ(site.right, 300);
    EXPECT_EQ(site.bottom, 120);

    SynthProps_SetBus(TRUE, buses[1]);
    kwtest::PumpMessages();
    s = State();
    EXPECT_EQ(s.pageSize.cx, 1400);
    EXPECT_TRUE(s.vScroll);
    EXPECT_TRUE(s.hScroll);
    // The site stays inside the pane below the header.
    RECT outer;
    GetWindowRect(s.pageSite, &outer);
    // GetWindowRect answers in screen coordinates. The rectangle is converted as two points, its
    // corners, to compare it with the pane's client area.
    MapWindowPoints(nullptr, pane->window, reinterpret_cast<POINT*>(&outer), 2);
    EXPECT_EQ(outer.left, 4);
    EXPECT_LE(outer.bottom, client.bottom - 4);
    EXPECT_LE(outer.right, client.right - 4);
    // Scrolled down a page and right by two lines: the page moves the other way.
    SendMessageA(s.pageSite, WM_VSCROLL, SB_PAGEDOWN, 0);
    // SB_LINEDOWN has the same value as SB_LINERIGHT, so this moves right. Two such steps must
    // give 20, that is 10 pixels a line.
    SendMessageA(s.pageSite, WM_HSCROLL, SB_LINEDOWN, 0);
    SendMessageA(s.pageSite, WM_HSCROLL, SB_LINEDOWN, 0);
    // A page's worth of scrolling depends on the pane's height, so the distance is read back and
    // the page's offset is checked against it.
    const int down = GetScrollPos(s.pageSite, SB_VERT);
    EXPECT_GT(down, 0);
    EXPECT_EQ(GetScrollPos(s.pageSite, SB_HORZ), 20);
    EXPECT_EQ(synths[1]->page->moved.left, -20);
    EXPECT_EQ(synths[1]->page->moved.top, -down);
    SendMessageA(s.pageSite, WM_VSCROLL, SB_BOTTOM, 0);
    SendMessageA(s.pageSite, WM_HSCROLL, SB_PAGEDOWN, 0);
    kwtest::PumpMessages();
    // Paints at once, children included, so the saved picture shows the scrolled position.
    RedrawWindow(frame_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const std::string shot = kwtest::ScreenshotDir("synthprops") + "/synth_scrolled.png";
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, shot));
    std::printf("screenshot: %s\n", shot.c_str());
}

TEST_F(SynthPane, AMutedBusHidesItsPageAndGetsItBackUnchanged) {
    Open(buses[0]);
    GridPage* page = synths[0]->page;
    ASSERT_NE(page->window, nullptr);
    EXPECT_TRUE(IsWindowVisible(page->window));
    buses[0]->SetMute(TRUE);
    // The same bit that must not reload the page in the broadcast test. Here the notice and the
    // forced repaint together have to bring the placeholder up.
    SynthProps_OnUiChange(0, 0x1);
    RedrawWindow(frame_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    SynthPropsState s = State();
    EXPECT_STREQ(s.placeholder, "Softh Synth Muted");
    EXPECT_FALSE(s.siteVisible);
    EXPECT_FALSE(IsWindowVisible(page->window));
    EXPECT_EQ(s.page, static_cast<IPropertyPage*>(page));
    // The handle is kept to show that unmuting reveals the same window and does not build a new
    // one; the load and activation counts of 1 confirm it.
    HWND kept = page->window;

    buses[0]->SetMute(FALSE);
    SynthProps_OnUiChange(0, 0x1);
    RedrawWindow(frame_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    s = State();
    EXPECT_STREQ(s.placeholder, "");
    EXPECT_TRUE(s.siteVisible);
    EXPECT_EQ(page->window, kept);
    EXPECT_TRUE(IsWindowVisible(page->window));
    EXPECT_EQ(s.loads, 1);
    EXPECT_EQ(page->activations, 1);
}

// The status is a set of bits: each call that includes the dirty bit adds one to the modified
// count, even when the page was already dirty, and validate alone adds nothing.
TEST_F(SynthPane, ADirtyPageMarksTheProjectOncePerStatusChange) {
    Open(buses[0]);
    IPropertyPageSite* site = synths[0]->page->site;
    ASSERT_NE(site, nullptr);
    tKWUNDOSTORE* store = Project_GetUndoStore(p);
    // Later counts are taken relative to this one, so the project need not start out unmodified.
    const LONG before = UndoStore_GetModifiedCount(store);
    EXPECT_EQ(site->OnStatusChange(PROPPAGESTATUS_DIRTY), S_OK);
    EXPECT_EQ(UndoStore_GetModifiedCount(store), before + 1);
    EXPECT_EQ(site->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE), S_OK);
    EXPECT_EQ(UndoStore_GetModifiedCount(store), before + 2);
    EXPECT_EQ(site->OnStatusChange(PROPPAGESTATUS_VALIDATE), S_OK);
    EXPECT_EQ(UndoStore_GetModifiedCount(store), before + 2);
    // A refused interface leaves null behind.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(site->QueryInterface(IID_IPropertyPage, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST_F(SynthPane, NoneInThePortMenuClearsTheSynthsPort) {
    Open(buses[0]);
    auto* in = new FakeMidiInPort(GUID{});
    // The test's own reference keeps the port alive after the synth has dropped it.
    in->AddRef();
    ASSERT_EQ(synths[0]->SetThruSource(in), S_OK);
    // Makes sure there is a port to clear, since a null found later would otherwise prove nothing.
    ASSERT_EQ(synths[0]->thru, static_cast<IKWMIDIInPort*>(in));
    SynthProps_ApplyPortItem(kSynthPortNone);
    EXPECT_EQ(synths[0]->thru, nullptr);
    // Built after the port was cleared, so the check mark reflects the new state. The menu belongs
    // to the caller, who destroys it.
    HMENU menu = SynthProps_BuildPortMenu();
    EXPECT_EQ(GetMenuState(menu, kSynthPortNone, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
    char text[80] = "";
    GetMenuStringA(menu, kSynthPortPrefs, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "External MIDI Device &Preferences...");
    DestroyMenu(menu);
    in->Release();
}

TEST_F(SynthPane, TooltipsKeysActivationAndAFloatingPanesOwnSize) {
    PaneRecord* pane = Open(buses[0]);
    ASSERT_NE(pane, nullptr);
    SynthPropsState s = State();
    ASSERT_NE(s.tooltip, nullptr);
    // The toolbar's tooltips, each button's own; a request from another window is not answered.
    struct Tip {
        UINT command;
        HWND from;
        const char* text;
    };
    // The last row repeats a valid command but names the frame as sender, so its text has to stay
    // as it was.
    const Tip tips[] = {
        {kSynthCmdRealTime, s.tooltip, "Enable Real-Time MIDI (Alt+F7)"},
        {kSynthCmdPortMenu, s.tooltip, "External MIDI Input Port"},
        {kSynthCmdSoloInput, s.tooltip, "Solo Listen to MIDI Input"},
        {kSynthCmdChange, s.tooltip, "Edit Soft Synth..."},
        {kSynthCmdChange, frame_, "untouched"},
    };
    for (const Tip& t : tips) {
        NMTTDISPINFOA info{};
        info.hdr = NMHDR{t.from, t.command, UINT(TTN_GETDISPINFOA)};
        // A marker text, so that an unanswered request can be told from an answered one.
        std::snprintf(info.szText, sizeof info.szText, "untouched");
        EXPECT_EQ(SendMessageA(pane->window, WM_NOTIFY, t.command, reinterpret_cast<LPARAM>(&info)), 0);
        EXPECT_STREQ(info.szText, t.text) << t.command;
    }
    // Escape stays with the pane; other keys are the dialog manager's.
    MSG escape{pane->window, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
    MSG tab{pane->window, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_EQ(SendMessageA(pane->window, WM_GETDLGCODE, VK_ESCAPE, reinterpret_cast<LPARAM>(&escape)),
              LRESULT(DLGC_WANTALLKEYS));
    EXPECT_EQ(SendMessageA(pane->window, WM_GETDLGCODE, VK_TAB, reinterpret_cast<LPARAM>(&tab)) & DLGC_WANTALLKEYS, 0);
    // A click into the docked pane activates it.
    EXPECT_EQ(SendMessageA(pane->window, WM_MOUSEACTIVATE, WPARAM(frame_), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
              LRESULT(MA_ACTIVATE));

    // Floating: another owner's resize that keeps the position is refused and the pane takes
    // the size its page needs instead.
    Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    kwtest::PumpMessages();
    ASSERT_EQ(pane->flags & kPaneKindMask, kPaneFloating);
    RECT before;
    GetWindowRect(pane->window, &before);
    // SWP_NOMOVE is what makes this a resize that keeps the position. 90 by 70 is smaller than the
    // page, so accepting it would show at once in the size read next.
    SetWindowPos(pane->window, nullptr, 0, 0, 90, 70, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT now;
    GetWindowRect(pane->window, &now);
    EXPECT_EQ(now.right - now.left, before.right - before.left);
    EXPECT_EQ(now.bottom - now.top, before.bottom - before.top);
    kwtest::PumpMessages();
    RECT client;
    GetClientRect(pane->window, &client);
    // The page's 300 pixels plus a 4 pixel margin on each side. This is a lower bound, as the pane
    // may still be larger than its page needs.
    EXPECT_GE(client.right, 300 + 8);
    EXPECT_GE(client.bottom, 120 + Dock_HeaderBarHeight(0) + 6);
    // Its own default size (a double click on the caption) does go through.
    SendMessageA(pane->window, 0x61D, 0, 0);
    GetClientRect(pane->window, &client);
    // Now an exact match: the default size fits the page with nothing to spare.
    EXPECT_EQ(client.right, 300 + 8);
    EXPECT_EQ(client.bottom, 120 + Dock_HeaderBarHeight(0) + 6);
    // A move with a size is the owner's to make.
    SetWindowPos(pane->window, nullptr, 50, 60, 500, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    GetWindowRect(pane->window, &now);
    // Without SWP_NOMOVE the same kind of call is accepted, although 500 is wider than the 308 the
    // page needs.
    EXPECT_EQ(now.right - now.left, 500);
}

}  // namespace
