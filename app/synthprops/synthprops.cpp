// The soft synth properties pane (see synthprops.h). The pane record's value is unused: there
// is one pane per program, kept in g_sp while it exists.
#include "app/synthprops/synthprops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/chrome/menus.h"
#include "app/chrome/toolbars.h"
#include "app/console/console.h"
#include "app/fxchain/pagesite.h"
#include "app/prefsui/prefsheet.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/midimonitor.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/softsynth.h"
#include "app/render/mixer/synthchooser.h"
#include "app/tracklist/strips/strips.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/pagesite.h"
#include "kernel/foundation/uilook.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/menu.h"

namespace {

// FitFloating posts this private message to the pane's window, and SynthProps_WndProc answers it
// with SetDefaultSize.
constexpr UINT kMsgDefaultSize = 0x61D;
// Used by both SynthProps_InitPane and PaneDestroy, so a change here makes the pane forget the
// placement it saved under the old number.
constexpr DWORD kPlacementSetting = 4002;
constexpr const char* kCaption = "Soft Synth Properties";
constexpr const char* kEditText = "Edit Soft Synth...";
constexpr const char* kSiteClass = "KW.SynthPropPageSite";

// A dirty page marks the current project modified (nothing applies the page).
// A page that reports itself dirty marks the project modified.
void SpMarkProjectModified(void*, DWORD flags) {
    if (!(flags & PROPPAGESTATUS_DIRTY)) return;
    if (tKWPROJECT* p = Project_GetCurrent()) Undo_SetModified(p, 1);
}

// Tooltips and help topics of the toolbar's buttons.
struct SpButtonText {
    UINT command;
    const char* tooltip;
    DWORD topic;
};
// SpOnNotify looks up the tooltip here by command. The topic numbers are repeated in kSpHelpTable,
// so the two tables must be changed together.
constexpr SpButtonText kSpButtonTexts[] = {
    {kSynthCmdRealTime, "Enable Real-Time MIDI (Alt+F7)", 47055},
    {kSynthCmdPortMenu, "External MIDI Input Port", 47045},
    {kSynthCmdSoloInput, "Solo Listen to MIDI Input", 47050},
    {kSynthCmdChange, "Edit Soft Synth...", 47040},
};
// Pairs of control id and help topic, ended by a pair of zeros; a new button's pair goes before
// that end mark.
constexpr DWORD kSpHelpTable[] = {kSynthCmdChange, 47040, kSynthCmdPortMenu, 47045, kSynthCmdSoloInput, 47050,
                                kSynthCmdRealTime, 47055, 0, 0};

// The pane's whole state. The bus, synth, page and siteObject pointers each own a reference, given
// back in ReleaseAll or, for the site object, in PaneDestroy. The synth and page belong to the
// current bus and are replaced with it, while the site window and site object live as long as the
// pane.
struct SynthPane {
    PaneRecord* pane = nullptr;
    IKWMixerIn* bus = nullptr;
    IKWSoftSynth* synth = nullptr;
    IPropertyPage* page = nullptr;
    PROPPAGEINFO info{};
    SIZE pageSize{};
    HWND site = nullptr;
    HWND toolbar = nullptr;  // the toolbar's host
    HWND tooltip = nullptr;  // the toolbar's tooltip window
    IPropertyPageSite* siteObject = nullptr;
    BOOL sizing = FALSE;  // the pane's own default size is being applied
    // Whether each bar was shown by the last UpdateScroll; MovePage takes a scroll offset only
    // from a bar that is shown.
    BOOL hScroll = FALSE, vScroll = FALSE;
    // Counts the pages LoadPage has activated, so a caller of SynthProps_GetState can tell a
    // reload from a mere hide and show.
    LONG loads = 0;
};

// Set by SynthProps_InitPane and cleared by PaneDestroy. The helpers in the unnamed namespaces
// mostly use it without a test, so the functions that call them from outside must check it first.
SynthPane* g_sp = nullptr;

template <class T>
void ReleaseAndNull(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// GetPageInfo hands over strings that the caller must free with CoTaskMemFree, which accepts null.
// The reset also clears cb, so cb has to be set again before the next GetPageInfo.
void FreeInfoStrings(PROPPAGEINFO& info) {
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    info = PROPPAGEINFO{};
}

// The synth's MIDI side (name, input port, page); null when it has none.
IKWMIDIOutPort* PortOf(IKWSoftSynth* synth) {
    // The result carries a reference that the caller must release.
    IKWMIDIOutPort* port = nullptr;
    if (!synth || FAILED(synth->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port)))) return nullptr;
    return port;
}

// The page is taken down in the reverse sense of LoadPage: its window goes first, then its hold on
// the synth, then its hold on the site object, and only then our own reference. Calling it without
// a page is harmless, since it then just clears the already empty info.
void TearDownPage() {
    if (g_sp->page) {
        g_sp->page->Deactivate();
        g_sp->page->SetObjects(0, nullptr);
        g_sp->page->SetPageSite(nullptr);
        ReleaseAndNull(g_sp->page);
    }
    FreeInfoStrings(g_sp->info);
}

// The page goes before the synth it edits, and the synth before the bus it came from. Each pointer
// is nulled, so a second call does nothing.
void ReleaseAll() {
    TearDownPage();
    ReleaseAndNull(g_sp->synth);
    ReleaseAndNull(g_sp->bus);
}

// Asks the page for its size again, since a page may change it while it is open. If the call
// fails, pageSize keeps the last good value although info is now empty.
void RefreshPageInfo() {
    if (!g_sp->page) return;
    FreeInfoStrings(g_sp->info);
    g_sp->info.cb = sizeof(PROPPAGEINFO);
    if (SUCCEEDED(g_sp->page->GetPageInfo(&g_sp->info))) g_sp->pageSize = g_sp->info.size;
}

// Only S_OK counts as muted or silenced; a failure code from either call therefore counts as
// playing. A null bus does not play.
BOOL BusPlays(IKWMixerIn* bus) {
    return bus && bus->IsMuted() != S_OK && bus->IsSilenced() != S_OK;
}

int HeaderHeight() {
    return Dock_HeaderBarHeight(0);
}

}  // namespace

// Toolbar_SetButtonState is given the full state, so a flag left out is a flag turned off. The
// real-time button follows the project and is set even without a bus; the other buttons are
// touched only when there is one.
void SynthProps_UpdateToolbar() {
    if (!g_sp) return;
    HWND tb = Toolbar_FromHost(g_sp->toolbar);
    if (!tb) return;
    tKWPROJECT* p = Project_GetCurrent();
    const BOOL canMonitor = ProjMixer_CanMonitorMidiInput() ? TRUE : FALSE;
    const BOOL on = p && ProjMixer_IsMidiInputMonitored(p);
    Toolbar_SetButtonState(tb, kSynthCmdRealTime, (canMonitor ? TBSTATE_ENABLED : 0) | (on ? TBSTATE_CHECKED : 0));
    if (!g_sp->bus) return;
    Toolbar_SetButtonState(tb, kSynthCmdChange, TBSTATE_ENABLED);
    UINT solo = 0;
    // Solo makes sense only when the synth has an input port. Without one the state stays 0, both
    // disabled and unchecked. The port is released at once because only its presence matters.
    if (IKWMIDIOutPort* port = PortOf(g_sp->synth)) {
        IKWMIDIInPort* in = nullptr;
        if (SUCCEEDED(port->GetThruSource(&in)) && in) {
            in->Release();
            solo = TBSTATE_ENABLED | (ProjMixer_GetSynthPortState(p, g_sp->bus) == S_OK ? TBSTATE_CHECKED : 0);
        }
        port->Release();
    }
    Toolbar_SetButtonState(tb, kSynthCmdSoloInput, solo);
}

namespace {

// Gets the bus's synth and its page and activates the page in the site: 1 with a page; 0 with
// the pane emptied.
LONG LoadPage(BOOL rebuild) {
    // With rebuild the old page and synth are dropped first, because the queries below write
    // straight over those two pointers.
    if (rebuild) {
        TearDownPage();
        ReleaseAndNull(g_sp->synth);
    }
    if (!g_sp->bus) {
        ReleaseAll();
        return 0;
    }
    IKWMIDIOutPort* port = nullptr;
    // Each step runs only if the one before it succeeded: the bus must be a synth bus, hold a
    // synth, and that synth must have a MIDI side, which is asked for the property page through
    // QueryPortInterface. Any miss ends in the single failure branch below.
    bool ok = g_sp->bus->GetKind() == KWBUS_SYNTH && SUCCEEDED(g_sp->bus->QuerySoftSynth(&g_sp->synth)) && g_sp->synth;
    if (ok) ok = (port = PortOf(g_sp->synth)) != nullptr;
    if (ok) ok = SUCCEEDED(port->QueryPortInterface(IID_IPropertyPage, reinterpret_cast<void**>(&g_sp->page))) &&
                 g_sp->page;
    ReleaseAndNull(port);
    IUnknown* object = g_sp->synth;
    if (ok) ok = SUCCEEDED(g_sp->page->SetObjects(1, &object));
    if (ok) ok = SUCCEEDED(g_sp->page->SetPageSite(g_sp->siteObject));
    if (ok) {
        FreeInfoStrings(g_sp->info);
        g_sp->info.cb = sizeof(PROPPAGEINFO);
        ok = SUCCEEDED(g_sp->page->GetPageInfo(&g_sp->info));
    }
    // The page has not been activated yet, so it needs no Deactivate, only the loss of its site.
    // The bus is given up as well, so the pane then shows the same state as when no synth was
    // chosen.
    if (!ok) {
        if (g_sp->page) g_sp->page->SetPageSite(nullptr);
        ReleaseAndNull(g_sp->page);
        FreeInfoStrings(g_sp->info);
        ReleaseAndNull(g_sp->synth);
        ReleaseAndNull(g_sp->bus);
        g_sp->pageSize = SIZE{};
        return 0;
    }
    g_sp->pageSize = g_sp->info.size;
    const RECT rc{0, 0, g_sp->pageSize.cx, g_sp->pageSize.cy};
    // The page starts at its own full size in the site's corner; MovePage later places it for the
    // real site size and scroll offset.
    g_sp->page->Activate(g_sp->site, &rc, FALSE);
    g_sp->page->Show(SW_SHOWNORMAL);
    ++g_sp->loads;
    SynthProps_UpdateToolbar();
    // Read once more now that the page has been activated, in case it reports another size than
    // before.
    RefreshPageInfo();
    return 1;
}

// The synth's own name wins; if that is empty or fails, the bus name is used. The preset text
// remains only when there is no MIDI side, or no bus to ask.
void SynthName(char* name, int size) {
    KwStrCopyN(name, "Soft Synth Preferences", size);
    if (IKWMIDIOutPort* port = PortOf(g_sp->synth)) {
        char text[260] = "";
        if (SUCCEEDED(port->GetName(text, sizeof text)) && text[0]) KwStrCopyN(name, text, size);
        else if (g_sp->bus) g_sp->bus->GetName(name, DWORD(size));
        port->Release();
    }
}

// Returns TRUE when it has asked for a resize, and its callers then skip SpLayout. Docked panes
// are left alone, as their size is the dock's business. With a 400 by 300 page and a header of 20,
// a floating client area below 408 by 326 is too small; a larger one is kept as it is.
BOOL FitFloating() {
    PaneRecord* pane = g_sp->pane;
    if (!pane || (pane->flags & kPaneKindMask) == kPaneDocked || !g_sp->bus || !pane->window) return FALSE;
    RECT rc;
    GetClientRect(pane->window, &rc);
    if (rc.right < g_sp->pageSize.cx + 8 || rc.bottom < g_sp->pageSize.cy + HeaderHeight() + 6) {
        // Posted rather than done here, because SpOnPosChanging calls this while a position change
        // of the same window is still being handled.
        PostMessageA(pane->window, kMsgDefaultSize, 0, 0);
        return TRUE;
    }
    return FALSE;
}

// The size with a bus must match the limit tested in FitFloating, or the pane would be found too
// small again after being resized.
void SetDefaultSize() {
    SIZE size;
    if (g_sp->bus) {
        // The extra 8 is the site's margin of 4 on either side; the 6 is the 2 under the header
        // and the 4 at the bottom, as set in SynthProps_PageSiteWndProc.
        size = SIZE{g_sp->pageSize.cx + 8, g_sp->pageSize.cy + HeaderHeight() + 6};
    } else {
        TEXTMETRICA tm{};
        HDC dc = GetDC(g_sp->pane->window);
        HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(g_sp->pane->window, dc);
        // Without a page the size follows the UI font, twice as wide as high: a text height of 13
        // and a header of 20 give 150, so 300 by 150.
        const int h = 10 * tm.tmHeight + HeaderHeight();
        size = SIZE{2 * h, h};
    }
    // The flag lets this change through SpOnPosChanging, which would otherwise cancel it as a
    // sizing from outside.
    g_sp->sizing = TRUE;
    Dock_SetPaneClientSize(g_sp->pane, size);
    g_sp->sizing = FALSE;
}

// The header is laid out twice when there is a bus: once to see whether the name fits beside the
// full button text, then again for the final rectangles.
void SpLayout() {
    PaneRecord* pane = g_sp->pane;
    if (!pane || !pane->window) return;
    HWND tb = Toolbar_FromHost(g_sp->toolbar);
    RECT bar{}, label{}, tbRect{};
    if (tb && g_sp->bus) {
        // The button keeps its text while the label fits beside the toolbar.
        TBBUTTONINFOA bi{};
        bi.cbSize = sizeof bi;
        bi.dwMask = TBIF_TEXT;
        bi.pszText = const_cast<char*>(kEditText);
        // An earlier layout may have emptied the text, so it is put back before measuring;
        // otherwise the button would never regain it when the pane grows.
        SendMessageA(tb, TB_SETBUTTONINFOA, kSynthCmdChange, reinterpret_cast<LPARAM>(&bi));
        Dock_LayoutHeaderBar(pane, g_sp->toolbar, &bar, nullptr, &label, &tbRect, 0);
        char name[128];
        SynthName(name, sizeof name);
        // If the label gets 120 pixels but caption and name need 180, the button drops to its
        // image alone, and the layout below gives the freed width to the label.
        if (label.right - label.left < Dock_MeasureHeaderText(pane, kCaption, name)) {
            bi.pszText = const_cast<char*>("");
            SendMessageA(tb, TB_SETBUTTONINFOA, kSynthCmdChange, reinterpret_cast<LPARAM>(&bi));
        }
    }
    Dock_LayoutHeaderBar(pane, g_sp->toolbar, &bar, nullptr, &label, &tbRect, 0);
    if (g_sp->toolbar) {
        SetWindowPos(g_sp->toolbar, nullptr, tbRect.left, tbRect.top, tbRect.right - tbRect.left,
                     tbRect.bottom - tbRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(g_sp->toolbar, g_sp->bus ? SW_SHOWNA : SW_HIDE);
    }
    if (g_sp->site) {
        if (g_sp->bus) {
            // The site's own procedure fixes the real rectangle.
            SetWindowPos(g_sp->site, nullptr, 0, 0, 1, 1, SWP_NOZORDER | SWP_NOACTIVATE);
            // A muted bus keeps its page loaded but hides the site, leaving room for the
            // placeholder text that SpPaint draws.
            ShowWindow(g_sp->site, BusPlays(g_sp->bus) ? SW_SHOWNA : SW_HIDE);
        } else {
            ShowWindow(g_sp->site, SW_HIDE);
        }
    }
}

// The page is loaded first because FitFloating and SpLayout both work from the new pageSize.
void SetBusAndReload(BOOL rebuild) {
    LoadPage(rebuild);
    if (!FitFloating()) SpLayout();
    if (g_sp->pane && g_sp->pane->window) InvalidateRect(g_sp->pane->window, nullptr, TRUE);
}

// ---- The page site window ----

void MovePage(int width, int height) {
    if (!g_sp->page) return;
    const int x = g_sp->hScroll ? GetScrollPos(g_sp->site, SB_HORZ) : 0;
    const int y = g_sp->vScroll ? GetScrollPos(g_sp->site, SB_VERT) : 0;
    // A page larger than the site keeps its own size, so that scrolling brings its far side in.
    const RECT rc{-x, -y, std::max<int>(width, g_sp->pageSize.cx) - x, std::max<int>(height, g_sp->pageSize.cy) - y};
    // A page 500 wide in a site 300 wide, scrolled by 40, is placed from -40 to 460: its full
    // width, shifted left.
    g_sp->page->Move(&rc);
}

// Measures the window rectangle rather than the client area, so bars that are already showing do
// not shrink the result. Showing or hiding a bar can bring another WM_SIZE, and this way the
// repeat reaches the same answer.
void UpdateScroll() {
    HWND site = g_sp->site;
    if (!g_sp->page) {
        ShowScrollBar(site, SB_BOTH, FALSE);
        g_sp->hScroll = g_sp->vScroll = FALSE;
        return;
    }
    RECT rc;
    GetWindowRect(site, &rc);
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    const int pw = g_sp->pageSize.cx, ph = g_sp->pageSize.cy;
    const int sbw = GetSystemMetrics(SM_CXVSCROLL), sbh = GetSystemMetrics(SM_CYHSCROLL);
    bool hs = false, vs = false;
    // Each bar takes room from the other direction, so one can call for the second. For a 300 by
    // 200 page in a 290 by 210 site with bars of 17, the width is short, the height falls to 193,
    // which is now short too, and the width left is 273.
    if (w < pw) {
        hs = true;
        h -= sbh;
        if (h < ph) vs = true, w -= sbw;
    } else if (h < ph) {
        vs = true;
        w -= sbw;
        if (w < pw) hs = true, h -= sbh;
    }
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    auto setBar = [&](int bar, int extent, int visible, bool shown) {
        ShowScrollBar(site, bar, shown ? TRUE : FALSE);
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        GetScrollInfo(site, bar, &si);
        int pos = si.nPos;
        // The old position is kept when the site is resized, but pulled back so that it does not
        // pass the page's far side.
        const int most = extent - visible > 0 ? extent - visible : 0;
        pos = pos < 0 ? 0 : (pos > most ? most : pos);
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = 0;
        si.nMax = extent;
        // When the page fits, a page size of extent + 1 covers the whole range from 0 to extent,
        // which leaves nothing to scroll.
        si.nPage = UINT(visible < extent ? visible : extent + 1);
        si.nPos = shown ? pos : 0;
        SetScrollInfo(site, bar, &si, TRUE);
    };
    setBar(SB_HORZ, pw, w, hs);
    setBar(SB_VERT, ph, h, vs);
    // Both flags must be set before MovePage, which reads them to decide whether a scroll position
    // counts.
    g_sp->hScroll = hs ? TRUE : FALSE;
    g_sp->vScroll = vs ? TRUE : FALSE;
    MovePage(w, h);
    RefreshPageInfo();
    InvalidateRect(site, nullptr, TRUE);
}

// The new position is not limited here: SetScrollPos keeps it within the bar's range, and MovePage
// reads the position back from the bar instead of using pos.
void OnScroll(int bar, int code) {
    if (!g_sp->page) return;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(g_sp->site, bar, &si);
    int pos = si.nPos;
    switch (code) {
        case SB_LINEUP: pos -= 10; break;
        case SB_LINEDOWN: pos += 10; break;
        // A page step is half the visible extent, so a 300 pixel view moves by 150 and half of the
        // old view stays in sight.
        case SB_PAGEUP: pos -= int(si.nPage) / 2; break;
        case SB_PAGEDOWN: pos += int(si.nPage) / 2; break;
        case SB_THUMBTRACK:
        // Taken from the scroll info because the position carried in the message has only 16 bits.
        case SB_THUMBPOSITION: pos = si.nTrackPos; break;
        case SB_TOP: pos = si.nMin; break;
        case SB_BOTTOM: pos = si.nMax; break;
        default: return;
    }
    SetScrollPos(g_sp->site, bar, pos, TRUE);
    RECT rc;
    GetClientRect(g_sp->site, &rc);
    MovePage(rc.right, rc.bottom);
}

}  // namespace

LRESULT CALLBACK SynthProps_PageSiteWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!g_sp) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
        // The site decides its own rectangle here, whatever the caller asked for; this is why
        // SpLayout can pass a dummy size. Changes that neither move nor size, such as showing or
        // hiding, go through untouched.
        case WM_WINDOWPOSCHANGING: {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (!g_sp->page || !g_sp->pane || (pos->flags & (SWP_NOSIZE | SWP_NOMOVE)) == (SWP_NOSIZE | SWP_NOMOVE))
                break;
            RefreshPageInfo();
            RECT client;
            GetClientRect(g_sp->pane->window, &client);
            const RECT area{client.left + 4, client.top + HeaderHeight() + 2, client.right - 4, client.bottom - 4};
            const int aw = area.right - area.left > 0 ? area.right - area.left : 0;
            const int ah = area.bottom - area.top > 0 ? area.bottom - area.top : 0;
            // If the page is too tall, room for the vertical bar is added so that it does not
            // cover the page. A 300 by 400 page in a 500 by 350 area with a bar of 17 gets a site
            // of 317 by 350, and UpdateScroll then needs no horizontal bar.
            int w = g_sp->pageSize.cx + (g_sp->pageSize.cy > ah ? GetSystemMetrics(SM_CXVSCROLL) : 0);
            int h = g_sp->pageSize.cy + (g_sp->pageSize.cx > aw ? GetSystemMetrics(SM_CYHSCROLL) : 0);
            pos->x = area.left;
            pos->y = area.top;
            pos->cx = w < aw ? w : aw;
            pos->cy = h < ah ? h : ah;
            // Both flags are cleared because a caller that set just one of them would have half of
            // the new rectangle ignored.
            pos->flags &= ~UINT(SWP_NOSIZE | SWP_NOMOVE);
            // The etched frame around the site is painted by the pane, so it must be redrawn when
            // the site moves.
            InvalidateRect(g_sp->pane->window, nullptr, TRUE);
            return 1;
        }
        case WM_SIZE: UpdateScroll(); return 0;
        case WM_HSCROLL: OnScroll(SB_HORZ, LOWORD(wParam)); return 0;
        case WM_VSCROLL: OnScroll(SB_VERT, LOWORD(wParam)); return 0;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- The pane ----

namespace {

// CreateToolbar passes the number of entries as a literal 6, so it must change along with this
// table. The states here are only a start, as SynthProps_UpdateToolbar runs right after creation.
const TBBUTTON kButtons[6] = {
    {39, int(kSynthCmdRealTime), TBSTATE_ENABLED, BTNS_CHECK | BTNS_AUTOSIZE, {}, 0, 0},
    {0, 0, 0, BTNS_SEP, {}, 0, 0},
    {62, int(kSynthCmdPortMenu), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
    {61, int(kSynthCmdSoloInput), TBSTATE_ENABLED, BTNS_CHECK | BTNS_AUTOSIZE, {}, 0, 0},
    {0, 0, 0, BTNS_SEP, {}, 0, 0},
    {50, int(kSynthCmdChange), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT, {}, 0, 0},
};

// The toolbar is made anew for each parent window instead of being moved. The tooltip handle is
// renewed with it, since SpOnNotify answers only the tooltip stored here.
void CreateToolbar(HWND parent) {
    if (g_sp->toolbar) Toolbar_Destroy(g_sp->toolbar);
    g_sp->tooltip = nullptr;
    g_sp->toolbar = Toolbar_Create(parent, int(kSynthToolbarId), kButtons, 6, &g_sp->tooltip);
    SynthProps_UpdateToolbar();
}

// Nothing changes unless the chooser returns S_OK. The local reference keeps the bus alive while
// ReleaseAll makes the pane let go of the old synth and its page before the mixer swaps the
// plug-in. SynthProps_SetBus then takes its own reference and loads the new page.
void ChangeSynth() {
    tKWPROJECT* p = Project_GetCurrent();
    tKWSYNTHCHOICE choice{};
    if (!p || !g_sp->bus || FxChain_ChooseSoftSynthDlg(Chrome_Frame(), &choice) != S_OK) return;
    IKWMixerIn* bus = g_sp->bus;
    bus->AddRef();
    ReleaseAll();
    ProjMixer_SetSynthPlugIn(p, bus, &choice);
    FxChain_FreePlugInInfoStrings(&choice);
    SynthProps_SetBus(TRUE, bus);
    bus->Release();
    Project_SetChanged(p, 0x1000);
}

void OnCommand(UINT id) {
    tKWPROJECT* p = Project_GetCurrent();
    switch (id) {
        case kSynthCmdChange: ChangeSynth(); break;
        case kSynthCmdPortMenu: {
            HMENU menu = SynthProps_BuildPortMenu();
            HWND tb = Toolbar_FromHost(g_sp->toolbar);
            RECT r{};
            if (tb) {
                SendMessageA(tb, TB_GETRECT, kSynthCmdPortMenu, reinterpret_cast<LPARAM>(&r));
                // The button's rectangle is turned into screen coordinates, which the popup menu
                // needs to open just below the button.
                MapWindowPoints(tb, nullptr, reinterpret_cast<POINT*>(&r), 2);
            }
            const POINT at{r.left, r.bottom};
            const UINT item = App_TrackPopupMenu(g_sp->pane->window, menu, &at, TPM_RETURNCMD | TPM_NONOTIFY);
            DestroyMenu(menu);
            // With TPM_RETURNCMD the choice comes back as the result instead of as a WM_COMMAND; 0
            // means the menu was dismissed.
            if (item) SynthProps_ApplyPortItem(item);
            break;
        }
        case kSynthCmdSoloInput:
            if (p && g_sp->bus) ProjMixer_ReconnectSynthInputs(p, g_sp->bus);
            break;
        // The frame owns this command. It is sent, not posted, so the toolbar update below already
        // sees the new monitoring state.
        case kSynthCmdRealTime: SendMessageA(Chrome_Frame(), WM_COMMAND, 50429, 0); break;
        default: return;
    }
    // Tested again because menus and dialogs run their own message loops, during which the pane
    // may have been closed.
    if (g_sp) SynthProps_UpdateToolbar();
}

void SpPaint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT rc;
    GetClientRect(window, &rc);
    // Fills the whole client area, since WM_ERASEBKGND is answered without erasing anything.
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    RECT bar{}, label{};
    Dock_LayoutHeaderBar(g_sp->pane, g_sp->toolbar, &bar, nullptr, &label, nullptr, 0);
    const POINT icon{bar.left + 2, bar.top + 2};
    if (g_sp->bus) {
        char name[260];
        SynthName(name, sizeof name);
        Dock_DrawHeaderText(g_sp->pane, dc, nullptr, nullptr, nullptr, &label, kCaption, name, name);
        TrackList_DrawKindIcon(dc, icon, g_sp->bus, g_sp->bus->GetKind());
        if (BusPlays(g_sp->bus)) {
            if (g_sp->site) {
                RECT site;
                GetWindowRect(g_sp->site, &site);
                MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&site), 2);
                // The edge is drawn 2 pixels outside the site, which just fits the gap of 2 the
                // site leaves under the header.
                InflateRect(&site, 2, 2);
                DrawEdge(dc, &site, EDGE_ETCHED, BF_RECT);
            }
            if (g_sp->page) g_sp->page->Show(SW_SHOWNORMAL);
        } else {
            if (g_sp->page) g_sp->page->Show(SW_HIDE);
            Dock_DrawPlaceholderText(g_sp->pane, dc, "Softh Synth Muted");
        }
    } else {
        Dock_DrawHeaderText(g_sp->pane, dc, nullptr, nullptr, nullptr, &label, kCaption, "", "");
        TrackList_DrawKindIcon(dc, icon, nullptr, KWBUS_SYNTH);
        Dock_DrawPlaceholderText(g_sp->pane, dc, "No Soft Synth Selected");
    }
    EndPaint(window, &ps);
}

// The window is stored first because SynthProps_RegisterPageSiteClass uses it as the parent. The
// site window and site object must both exist before the load, which hands them to the page.
BOOL OnCreate(PaneRecord* pane, HWND window) {
    pane->window = window;
    CreateToolbar(window);
    g_sp->site = SynthProps_RegisterPageSiteClass(pane);
    g_sp->siteObject = KwPageSite_Create(SpMarkProjectModified, nullptr);
    if (!g_sp->site || !g_sp->siteObject) return FALSE;
    SetBusAndReload(TRUE);
    return TRUE;
}

// The help of a toolbar button (window help only): the button under the point, else the
// window asked about.
void SpShowHelp(HWND window, HELPINFO* info) {
    if (!info || info->iContextType != HELPINFO_WINDOW) return;
    HWND tb = Toolbar_FromHost(g_sp->toolbar);
    if (tb && (info->hItemHandle == tb || info->hItemHandle == g_sp->toolbar)) KwHelp_HitTestToolbar(tb, info);
    KwHelp_ContextPopupHelp(0, window, 0, info->iCtrlId, kSpHelpTable, nullptr);
}

LRESULT SpOnNotify(const NMHDR* hdr) {
    if (!hdr || hdr->code != TTN_GETDISPINFOA || !g_sp->tooltip || hdr->hwndFrom != g_sp->tooltip) return 0;
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(const_cast<NMHDR*>(hdr));
    // A command missing from the table gives an empty tooltip. The text is copied into the
    // structure's own buffer, so the pointer set below stays valid as long as the structure does.
    info->szText[0] = 0;
    for (const SpButtonText& b : kSpButtonTexts)
        if (b.command == hdr->idFrom) KwStrCopyN(info->szText, b.tooltip, sizeof info->szText);
    info->lpszText = info->szText;
    return 0;
}

// Another owner sizing a floating pane without moving it goes through the pane's own fitting,
// which keeps room for the page. The pane's own default size passes, and so does the dock's
// layout of a docked pane.
LRESULT SpOnPosChanging(PaneRecord* pane, WINDOWPOS* pos) {
    if (!pos || g_sp->sizing || (pos->flags & (SWP_NOMOVE | SWP_NOSIZE)) != SWP_NOMOVE) return 0;
    if ((pane->flags & kPaneKindMask) == kPaneDocked) return 0;
    pos->x = pos->y = pos->cx = pos->cy = 0;
    // With both flags set the requested change has no effect. A pane that is already big enough
    // therefore keeps its size, and a smaller one gets the default size from the message
    // FitFloating posts.
    pos->flags |= SWP_NOSIZE | SWP_NOMOVE;
    FitFloating();
    return 1;
}

}  // namespace

LRESULT SynthProps_WndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    if (!g_sp) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
        case WM_SETFOCUS: return 0;
        case WM_SIZE: SpLayout(); return 0;
        case WM_PAINT: SpPaint(window); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_ACTIVATE: Chrome_Shell().setActiveDialog(LOWORD(wParam) != WA_INACTIVE ? window : nullptr); break;
        case WM_MOUSEACTIVATE:
            if ((pane->flags & kPaneKindMask) == kPaneDocked && LOWORD(lParam) == HTCLIENT) {
                Dock_ActivatePane(pane);
                Chrome_Shell().setActiveDialog(window);
                return MA_ACTIVATE;
            }
            break;
        case WM_WINDOWPOSCHANGING:
            if (SpOnPosChanging(pane, reinterpret_cast<WINDOWPOS*>(lParam))) return 1;
            break;
        case WM_NOTIFY: return SpOnNotify(reinterpret_cast<const NMHDR*>(lParam));
        case WM_HELP: SpShowHelp(window, reinterpret_cast<HELPINFO*>(lParam)); return 1;
        case WM_GETDLGCODE: {
            const MSG* msg = reinterpret_cast<const MSG*>(lParam);
            // Claims Escape for the window, so that dialog key handling does not take it as a
            // cancel.
            if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) return DLGC_WANTALLKEYS;
            break;
        }
        case WM_COMMAND: OnCommand(LOWORD(wParam)); return 0;
        case WM_MENUSELECT:
            if (Chrome_Frame()) SendMessageA(Chrome_Frame(), message, wParam, lParam);
            return 1;
        case kMsgDefaultSize: SetDefaultSize(); return 0;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND SynthProps_RegisterPageSiteClass(PaneRecord* pane) {
    if (!pane || !pane->window) return nullptr;
    return FxPage_CreateHostWindow(kSiteClass, SynthProps_PageSiteWndProc, pane->window, kSynthPageSiteId, pane);
}

// The pane's window arrives (made, docked or floated): the site and the toolbar move to it.
void SynthProps_Reparent(PaneRecord* pane, HWND window) {
    // The first window to arrive creates the contents; later ones take over the existing site with
    // its loaded page.
    if (!g_sp || !window) return;
    if (!g_sp->site) {
        if (!OnCreate(pane, window)) return;
        return;
    }
    // The page stays active in its site: only the windows move.
    SetParent(g_sp->site, window);
    pane->window = window;
    CreateToolbar(window);
    // A pane that was docked small may now be floating, so its size is checked again before the
    // layout.
    if (!FitFloating()) SpLayout();
    InvalidateRect(window, nullptr, TRUE);
}

// Runs before the pane has a window, so it only records the bus; the page is loaded when
// SynthProps_Reparent brings the window. Without a bus in the parameter, the mixer's selected
// synth bus is taken. ReleaseAll gives back the reference added here.
HRESULT SynthProps_InitPane(PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM bus) {
    g_sp = new SynthPane;
    g_sp->pane = pane;
    if (placement) Dock_LoadPanePlacement(pane, kPlacementSetting, placement);
    g_sp->bus = bus ? reinterpret_cast<IKWMixerIn*>(bus) : MixerWnd_GetSelectedSynthBus();
    if (g_sp->bus) g_sp->bus->AddRef();
    return S_OK;
}

namespace {

// The order matters: the page is deactivated while its site window still exists, and the site is
// destroyed while g_sp is still set, because the site's procedure reads it.
void PaneDestroy(PaneRecord* pane) {
    Dock_SavePanePlacement(pane, kPlacementSetting);
    if (!g_sp) return;
    ReleaseAll();
    ReleaseAndNull(g_sp->siteObject);
    if (g_sp->site) DestroyWindow(g_sp->site);
    if (g_sp->toolbar) Toolbar_Destroy(g_sp->toolbar);
    delete g_sp;
    g_sp = nullptr;
}

HRESULT SpInitFromDescriptor(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM bus) {
    return SynthProps_InitPane(pane, placement, bus);
}

const PaneDescriptor kSynthPane = {SynthProps_WndProc,
                                   SynthProps_Reparent,
                                   SpInitFromDescriptor,
                                   PaneDestroy,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   [](PaneRecord*, DWORD ui, DWORD project) { SynthProps_OnUiChange(ui, project); },
                                   nullptr};

}  // namespace

// Returns 1 only when a new pane was made; bringing an open one to the front, closing it or
// failing all give 0.
LONG SynthProps_ShowPane(tKWPROJECT*, HWND, IKWMixerIn* bus, BOOL close) {
    FrameContext* c = Chrome_Context();
    if (!c || !Chrome_Frame()) return 0;
    if (PaneRecord* open = c->panes[kSynthPropsPaneId]) {
        if (close) {
            Dock_DestroyPane(open);
            return 0;
        }
        Dock_ActivatePane(open);
        // The page is reloaded only for a different bus, so asking again for the same one keeps
        // the page as it stands.
        if (g_sp && bus && bus != g_sp->bus) SynthProps_SetBus(TRUE, bus);
        return 0;
    }
    if (close) return 0;
    // The bus travels as the last parameter to SynthProps_InitPane, which takes its own reference.
    PaneRecord* pane = Dock_CreatePane(kPaneDocked | kPaneRedrawH | kPaneRedrawV, 0, &kSynthPane, kCaption, nullptr,
                                       kSynthPropsPaneId, 0, reinterpret_cast<LPARAM>(bus));
    if (!pane) return 0;
    Dock_ActivatePane(pane);
    return 1;
}

// A null bus means the project's first synth bus, if it is not the current one. A pane on the
// second bus thus moves to the first, while a pane on the first, or in a project without synth
// buses, reloads what it has.
void SynthProps_SetBus(BOOL rebuild, IKWMixerIn* bus) {
    if (!g_sp) return;
    if (!bus) {
        tKWPROJECT* p = Project_GetCurrent();
        IKWMixerIn* first = p && ProjMixer_GetNumSynthBuses(p) > 0 ? ProjMixer_GetSynthBus(p, 0) : nullptr;
        if (first && first != g_sp->bus) bus = first;
    }
    if (bus) {
        bus->AddRef();  // before the release: the pane may hold the only other reference
        ReleaseAll();
        g_sp->bus = bus;
    }
    SetBusAndReload(rebuild);
}

void SynthProps_OnUiChange(DWORD a, DWORD b) {
    if (!g_sp) return;
    if (b & 0x80000) SynthProps_SetBus(TRUE, nullptr);
    if (a & 0x8000) SynthProps_UpdateToolbar();
    // The bus was muted or unmuted: its page hides or comes back (the same page).
    if (g_sp->bus && g_sp->site && BusPlays(g_sp->bus) != ((GetWindowLongA(g_sp->site, GWL_STYLE) & WS_VISIBLE) ? TRUE : FALSE)) {
        // The test reads the site's own WS_VISIBLE style. IsWindowVisible would also say no when a
        // parent is hidden, and each broadcast would then lay the pane out again.
        SpLayout();
        if (g_sp->pane->window) InvalidateRect(g_sp->pane->window, nullptr, TRUE);
    }
}

LONG SynthProps_OnTimer(DWORD, DWORD, LONG) {
    return 1;
}

// The caller must destroy the menu. Without a project it lists no devices, and without a pane None
// is the checked item.
HMENU SynthProps_BuildPortMenu() {
    HMENU menu = CreatePopupMenu();
    tKWPROJECT* p = Project_GetCurrent();
    AppendMenuA(menu, MF_STRING, kSynthPortNone, "None");
    IKWMIDIInPort* current = nullptr;
    if (g_sp)
        if (IKWMIDIOutPort* port = PortOf(g_sp->synth)) {
            if (FAILED(port->GetThruSource(&current))) current = nullptr;
            port->Release();
        }
    // None stays checked unless a listed device turns out to be the synth's input.
    UINT checked = kSynthPortNone;
    const LONG n = p ? ProjMixer_GetNumMidiIns(p) : 0;
    for (LONG i = 0; i < n && i < 256; ++i) {
        IKWMixerMIDIOut* in = ProjMixer_GetMidiIn(p, i);
        char name[260] = "";
        if (in) in->GetName(name, sizeof name);
        char text[300];
        // The label counts from 1 but the command from 0: device 0 reads "Device &1" and has the
        // command kSynthPortFirst, which SynthProps_ApplyPortItem turns back into 0.
        std::snprintf(text, sizeof text, "Device &%ld  (%s)", long(i + 1), name);
        AppendMenuA(menu, MF_STRING, kSynthPortFirst + UINT(i), text);
        IKWMIDIInPort* asPort = nullptr;
        // The device is asked for the same interface that GetThruSource returned, so the two
        // pointers can be compared.
        if (in && current && SUCCEEDED(in->QueryInterface(IID_IKWMIDIInPort, reinterpret_cast<void**>(&asPort)))) {
            if (asPort == current) checked = kSynthPortFirst + UINT(i);
            asPort->Release();
        }
    }
    if (current) current->Release();
    CheckMenuItem(menu, checked, MF_BYCOMMAND | MF_CHECKED);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kSynthPortPrefs, "External MIDI Device &Preferences...");
    return menu;
}

// Takes the commands made by SynthProps_BuildPortMenu. None passes a null port, which leaves the
// synth without an input; without a bus, only the preferences entry has an effect.
void SynthProps_ApplyPortItem(UINT item) {
    tKWPROJECT* p = Project_GetCurrent();
    if (!g_sp || !p) return;
    if (item == kSynthPortPrefs) {
        Prefs_ShowSheet(Chrome_Frame(), Prefs_Get(), 1368);
    } else if (item == kSynthPortNone) {
        if (g_sp->bus) ProjMixer_SetSynthInputPort(p, g_sp->bus, nullptr);
    } else if (item >= kSynthPortFirst && item < kSynthPortNone && g_sp->bus) {
        IKWMixerMIDIOut* in = ProjMixer_GetMidiIn(p, LONG(item - kSynthPortFirst));
        IKWMIDIInPort* port = nullptr;
        if (in && SUCCEEDED(in->QueryInterface(IID_IKWMIDIInPort, reinterpret_cast<void**>(&port)))) {
            ProjMixer_SetSynthInputPort(p, g_sp->bus, port);
            port->Release();
        }
    }
    // The Solo button depends on whether the synth has an input, which may just have changed.
    SynthProps_UpdateToolbar();
}

// The pointers and handles are lent without added references, so they hold good only until the bus
// changes or the pane closes.
BOOL SynthProps_GetState(SynthPropsState* out) {
    if (!g_sp || !out) return FALSE;
    out->bus = g_sp->bus;
    out->page = g_sp->page;
    out->pageSite = g_sp->site;
    out->toolbar = g_sp->toolbar;
    out->tooltip = g_sp->tooltip;
    out->pageSize = g_sp->pageSize;
    out->siteVisible = g_sp->site && IsWindowVisible(g_sp->site);
    out->hScroll = g_sp->hScroll;
    out->vScroll = g_sp->vScroll;
    out->loads = g_sp->loads;
    // These texts repeat the ones SpPaint draws and must be kept equal to them; an empty text
    // means the page is on show.
    out->placeholder = !g_sp->bus ? "No Soft Synth Selected" : (BusPlays(g_sp->bus) ? "" : "Softh Synth Muted");
    return TRUE;
}
