// The frame's side of the docking panes: its docking state from the settings and back, the
// client layout (bars, track view, the bottom dock area, the status bar) with the splitter
// above the dock area, reopening the stored panes at start-up, the pane lookups and focus
// walk, and the pane commands. UI thread; runs on every frame resize and splitter move.
#include <algorithm>
#include <new>

#include "app/base/prefs.h"
#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/chrome/toolbars.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

constexpr int kBarStrip = 4;        // the two lines under the bars and the gap to the track view
// Frame_ComputeLayout keeps three times this width, 48 pixels, for the track view.
constexpr int kMinSideWidth = 16;
// ZoneAt answers 0 outside these zones, which leaves 0 free to mean "no press" in pressZone.
constexpr int kZoneUnderBars = 2;
constexpr int kZoneSplitter = 4;
constexpr int kZoneAboveBars = 6;

// Null before Frame_InitDocking and after Frame_FreeDocking as well as for a null context, so
// callers need one check.
DockFrame* Dock(FrameContext* c) {
    return c ? c->dock : nullptr;
}

int HostTop(const FrameContext* c) {
    return c->trackViewRect.bottom + 1;
}

// Only the height of the point counts. The order of the tests matters: the splitter's band starts
// 4 pixels above the host's top and must win over the others, and the gap under the bars is
// whatever the bars' test left over.
int ZoneAt(FrameContext* c, POINT p) {
    DockFrame* d = Dock(c);
    if (!d) return 0;
    const int hostTop = HostTop(c);
    if (p.y >= hostTop - 4 && p.y < hostTop + kSplitterThickness + 2 && p.y < d->usableHeight) return kZoneSplitter;
    if (p.y < d->barsHeight) return kZoneAboveBars;
    if (p.y < c->trackViewRect.top) return kZoneUnderBars;
    return 0;
}

// The bottom area's height for the mouse at `y`: collapsed near the bottom, never so high that
// the track view loses its least height.
int BottomHeightAt(FrameContext* c, int y) {
    // The caller must have checked c->dock.
    DockFrame* d = c->dock;
    const int top = std::min(d->barsHeight, d->usableHeight) + kBarStrip;
    // Raised to the least height when the window is short, because std::clamp needs its upper
    // bound to be no smaller than its lower one.
    const int most = std::max(kMinTrackViewHeight, d->usableHeight - top - kSplitterThickness - kMinTrackViewHeight);
    const int h = d->usableHeight - y;
    // With a usable height of 600, y = 590 gives 10 and collapses, while y = 588 gives 12 and goes
    // on to the clamp. A mouse dragged below the area gives a negative height and collapses too.
    if (h <= 11) return kCollapsedHeight;
    return std::clamp(h, kMinTrackViewHeight, most);
}

// UpdateWindow paints at once instead of waiting for the message queue to empty, so the frame
// keeps up with a splitter drag.
void Relayout(FrameContext* c) {
    Frame_LayoutChildren(c, SIZE_RESTORED);
    InvalidateRect(c->frame, nullptr, TRUE);
    UpdateWindow(c->frame);
}

// Accepts null, so callers can pass a slot of the pane table unchecked. A toolbar doesn't count
// even when its kind is docked.
bool IsDockedPane(const PaneRecord* p) {
    return p && (p->flags & kPaneKindMask) == kPaneDocked && !(p->flags & kPaneToolbar);
}

}  // namespace

// Fails on a null context or when memory runs out. The stored panes are only read here;
// Frame_OpenStoredPanes opens them later, once the frame has a window.
BOOL Frame_InitDocking(FrameContext* c) {
    if (!c) return FALSE;
    auto* d = new (std::nothrow) DockFrame{};
    if (!d) return FALSE;
    c->dock = d;
    HKWMETRIC settings = Chrome_Settings();
    AppPrefs* prefs = Prefs_Get();
    LONG height = prefs->setting10063;
    // A height no larger than the collapsed one can't serve as an open height. It is replaced by
    // two fifths of the work area, for example 2 * 1040 / 5 = 416, and the area starts open.
    if (height <= kCollapsedHeight) {
        RECT work{};
        if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0) || IsRectEmpty(&work))
            GetClientRect(GetDesktopWindow(), &work);
        height = 2 * (work.bottom - work.top) / 5;
        prefs->setting10063 = height;
        prefs->bottomDockMinimized = 0;
    }
    // An edited height larger than any screen is only kept from the layout's arithmetic.
    d->rememberedBottom = std::clamp<LONG>(height, kMinTrackViewHeight, 32767);
    // Starting collapsed leaves rememberedBottom alone, so the first expand has a height to return
    // to.
    d->bottomHeight = prefs->bottomDockMinimized ? kCollapsedHeight : d->rememberedBottom;
    d->leftInset = std::clamp<LONG>(prefs->setting10060, 0, 4096);
    d->rightInset = std::clamp<LONG>(prefs->setting10062, 0, 4096);
    d->minSideWidth = kMinSideWidth;
    PaneLayout builtIn;
    Dock_DefaultLayoutForScreen(settings, &builtIn);
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    Dock_ReadLayout(settings, kSetPaneLayout, builtIn, screen, &d->layout);
    return TRUE;
}

// The panes must go before the DockFrame that lists them. Clearing the pointer makes a second call
// return at once.
void Frame_FreeDocking(FrameContext* c) {
    if (!c || !c->dock) return;
    Frame_DestroyPanes(c);
    delete c->dock;
    c->dock = nullptr;
}

// A closed pane gets command 0, which Frame_OpenStoredPanes skips. Call this while the panes still
// exist and before Frame_SaveLayout, or the rows written won't show what was open.
void Frame_RecordOpenPanes(FrameContext* c) {
    DockFrame* d = Dock(c);
    if (!d) return;
    for (int id = 0; id < kPaneLayoutRows; ++id) d->layout.rows[id].openCommand = c->panes[id] ? Dock_OpenCommand(id) : 0;
}

void Frame_DestroyPanes(FrameContext* c) {
    DockFrame* d = Dock(c);
    if (!d) return;
    // Panes first, while their groups still say where they sit; the host last.
    for (;;) {
        // The search starts over each round because destroying a pane changes the list and would
        // invalidate a kept iterator. The loop ends only if Dock_DestroyPane takes the pane out of
        // d->panes.
        auto it = std::find_if(d->panes.begin(), d->panes.end(), [&](PaneRecord* p) { return p != d->host; });
        if (it == d->panes.end()) break;
        Dock_DestroyPane(*it);
    }
    if (d->host) Dock_DestroyPane(d->host);
}

// Writes the remembered height, not the current one, and the collapsed state apart from it, so an
// area saved collapsed can still expand to its old height after a restart.
void Frame_SaveLayout(FrameContext* c) {
    DockFrame* d = Dock(c);
    if (!d || Chrome_Shell().windowless()) return;
    Dock_WriteLayout(Chrome_Settings(), kSetPaneLayout, d->layout);
    Prefs_Get()->setting10063 = std::clamp<LONG>(d->rememberedBottom, 0, 16384);
    Prefs_Get()->bottomDockMinimized = d->bottomHeight <= kCollapsedHeight;
}

// With a client height of 800, a status bar of 20, bars of 50 and a bottom area of 300, the usable
// height is 780 and the track view runs from 54 to 480, unless one of the minimums takes hold.
void Frame_ComputeLayout(FrameContext* c) {
    DockFrame* d = Dock(c);
    if (!d || !c->frame) return;
    RECT rc;
    GetClientRect(c->frame, &rc);
    d->clientWidth = rc.right;
    d->clientHeight = rc.bottom;
    const int s = c->statusBar ? c->statusHeight : 0;
    const int t = Dock_LayoutBars(c);
    const int u = std::max(0, d->clientHeight - s);
    d->usableHeight = u;
    const int top = std::max(0, std::min(std::min(t, u) + kBarStrip, u - kSplitterThickness));
    // In a short window the track view's least height wins over the bottom area. bottomHeight
    // itself is not changed, so the area gets its height back when the window grows.
    const int bottom = std::max(u - d->bottomHeight, top + kSplitterThickness + kMinTrackViewHeight);
    int left = d->leftInset, right = d->clientWidth - d->rightInset;
    // A client width of 100 with both insets at 40 leaves 40 to 60, under the 48 needed: left
    // stays 40 and right moves to 88. Below a width of 48, left is 0 and right lies past the
    // client edge.
    if (right - left < 3 * d->minSideWidth) {
        left = std::max(0, std::min(left, d->clientWidth - 3 * d->minSideWidth));
        right = std::max(left + 3 * d->minSideWidth, std::min(right, d->clientWidth));
    }
    c->trackViewRect = RECT{left, top, right, bottom};
}

// A minimized frame keeps its last layout, since its client size then says nothing useful.
void Frame_LayoutChildren(FrameContext* c, WPARAM sizeType) {
    DockFrame* d = Dock(c);
    if (!d || sizeType == SIZE_MINIMIZED) return;
    Frame_ComputeLayout(c);
    const int w = d->clientWidth, u = d->usableHeight;
    const RECT& tv = c->trackViewRect;
    // The children move together in one step. DeferWindowPos returns null when it fails and the
    // batch is then lost, hence the test of the handle before each use.
    HDWP batch = BeginDeferWindowPos(4);
    constexpr UINT kFlags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (batch && c->statusBar)
        batch = DeferWindowPos(batch, c->statusBar, nullptr, 0, u, std::max(0, w - kFrameStatusBoxWidth), c->statusHeight,
                               kFlags);
    // The top is the row HostTop gives, so the splitter's hit zone follows the host. The bottom
    // edge ends one pixel above the usable height.
    if (batch && d->host && d->host->window)
        batch = DeferWindowPos(batch, d->host->window, nullptr, 3, tv.bottom + 1, std::max(0, w - 5),
                               std::max(0, u - 1 - (tv.bottom + 1)), kFlags);
    // The insets leave room for the two-pixel sunken edge that Frame_PaintLayout draws around this
    // window; change both together.
    if (batch && c->trackViewWindow)
        batch = DeferWindowPos(batch, c->trackViewWindow, nullptr, tv.left + 3, tv.top + 1,
                               std::max<LONG>(0, tv.right - tv.left - 6), std::max<LONG>(0, tv.bottom - tv.top - 6),
                               kFlags);
    if (batch && c->overlay) batch = DeferWindowPos(batch, c->overlay, nullptr, 0, 0, w, u, kFlags);
    if (batch) EndDeferWindowPos(batch);
}

// Draws from the sizes the last Frame_ComputeLayout left, so the layout must be up to date before
// painting.
void Frame_PaintLayout(FrameContext* c, HDC dc) {
    DockFrame* d = Dock(c);
    if (!d) return;
    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
    HGDIOBJ old = SelectObject(dc, shadow);
    // Two lines across the top and under the bars.
    for (int y : {0, d->barsHeight}) {
        SelectObject(dc, shadow);
        MoveToEx(dc, 0, y, nullptr);
        LineTo(dc, d->clientWidth, y);
        SelectObject(dc, light);
        MoveToEx(dc, 0, y + 1, nullptr);
        LineTo(dc, d->clientWidth, y + 1);
        // Without bars both passes would draw the same two lines.
        if (d->barsHeight == 0) break;
    }
    // The collapsed bottom area is an etched line.
    if (d->bottomHeight <= kCollapsedHeight) {
        RECT etch{0, d->usableHeight - kCollapsedHeight, d->clientWidth, d->usableHeight - 1};
        DrawEdge(dc, &etch, EDGE_ETCHED, BF_TOP);
    }
    // The pens must be out of the device context before they are deleted, as GDI can't delete a
    // selected pen.
    SelectObject(dc, old);
    DeleteObject(shadow);
    DeleteObject(light);
    const RECT& tv = c->trackViewRect;
    // Two pixels thick, the edge ends exactly where the track view window begins: left + 3, top +
    // 1, right - 3 and bottom - 5 of the rectangle.
    RECT edge{tv.left + 1, tv.top - 1, tv.right - 1, tv.bottom - 3};
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
}

// A statusHeight of 0 is what marks the bar as hidden, and the layout then gives its rows to the
// usable height.
void Frame_ToggleStatusBar(FrameContext* c) {
    if (!c || !c->statusBar) return;
    const bool show = c->statusHeight == 0;
    c->statusHeight = show ? Chrome_Shell().statusBarHeight() : 0;
    ShowWindow(c->statusBar, show ? SW_SHOWNA : SW_HIDE);
    Relayout(c);
}

void Frame_SetBottomAreaCollapsed(FrameContext* c, BOOL collapsed) {
    DockFrame* d = Dock(c);
    if (!d) return;
    // Collapsing leaves rememberedBottom untouched; expanding returns to it.
    d->bottomHeight = collapsed ? kCollapsedHeight : std::max(d->rememberedBottom, kMinTrackViewHeight);
    // While the frame is closing (0x02) the new height is recorded but no window is moved.
    if (!c->frame || (c->flags & 0x02)) return;
    Relayout(c);
    // A docked pane can't keep the focus inside a collapsed area, so it goes to the track view,
    // which is focus pane 0. Toolbars and floating panes keep theirs.
    if (collapsed && c->focusPane > 0 && c->focusPane < kPaneCount && IsDockedPane(c->panes[c->focusPane])) {
        if (c->trackViewWindow) SetFocus(c->trackViewWindow);
        c->focusPane = 0;
    }
}

void Frame_ToggleBottomArea() {
    FrameContext* c = Chrome_Context();
    if (c && c->dock) Frame_SetBottomAreaCollapsed(c, c->dock->bottomHeight > kCollapsedHeight);
}

// The zone is frozen while the frame holds the capture, so Frame_SplitterCursor keeps its answer
// during a drag even when the mouse leaves the band.
void Frame_RecordSplitterZone(FrameContext* c, POINT client) {
    if (c && c->dock && GetCapture() != c->frame) c->dock->hitZone = ZoneAt(c, client);
}

// TRUE means the message was used. A press records the zone and point, a move past the system's
// drag distance starts the drag, and the release ends it.
BOOL Frame_SplitterMouse(FrameContext* c, UINT message, WPARAM, LPARAM lParam) {
    DockFrame* d = Dock(c);
    if (!d) return FALSE;
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
        case WM_LBUTTONDOWN: {
            const int zone = ZoneAt(c, p);
            // A press under the bars is captured and used like one on the splitter, but dragging
            // it resizes nothing.
            if (zone != kZoneSplitter && zone != kZoneUnderBars) return FALSE;
            d->pressZone = zone;
            d->pressPoint = p;
            d->splitterDragging = FALSE;
            SetCapture(c->frame);
            return TRUE;
        }
        case WM_MOUSEMOVE:
            if (!d->pressZone || GetCapture() != c->frame) return FALSE;
            // Within the drag distance on both axes the press still counts as a click. Once the
            // drag has begun the distance is no longer tested, so the mouse can come back to its
            // starting point.
            if (!d->splitterDragging && std::abs(p.x - d->pressPoint.x) <= GetSystemMetrics(SM_CXDRAG) &&
                std::abs(p.y - d->pressPoint.y) <= GetSystemMetrics(SM_CYDRAG))
                return TRUE;
            d->splitterDragging = TRUE;
            if (d->pressZone == kZoneSplitter) {
                d->bottomHeight = BottomHeightAt(c, p.y);
                Relayout(c);
            }
            return TRUE;
        case WM_LBUTTONUP: {
            if (!d->pressZone) return FALSE;
            // Read before the state below is cleared.
            const bool dragged = d->splitterDragging && d->pressZone == kZoneSplitter;
            d->pressZone = 0;
            d->splitterDragging = FALSE;
            // ReleaseCapture sends WM_CAPTURECHANGED before it returns, so the press state is
            // already cleared by then. The test avoids taking the capture from another window.
            if (GetCapture() == c->frame) ReleaseCapture();
            // The height a collapse returns to is the last one the user chose.
            if (dragged && d->bottomHeight > kCollapsedHeight) d->rememberedBottom = d->bottomHeight;
            return TRUE;
        }
        // This message replaces the second button press, so pressZone is still 0 and the release
        // that follows returns FALSE.
        case WM_LBUTTONDBLCLK: {
            const int zone = ZoneAt(c, p);
            if (zone == kZoneSplitter) {
                Frame_ToggleBottomArea();
                return TRUE;
            }
            if (zone == kZoneAboveBars) {
                SendMessageA(c->frame, WM_COMMAND, kCmdCustomizeToolbar, 0);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// Relies on the zone last stored by Frame_RecordSplitterZone. FALSE leaves the cursor to the
// caller.
BOOL Frame_SplitterCursor(FrameContext* c) {
    if (!c || !c->dock || c->dock->hitZone != kZoneSplitter) return FALSE;
    SetCursor(KwGetUICursor(12));
    return TRUE;
}

// Each command carries the frame's handle as lParam. Dock_OnFrameCommand takes that as a request
// to open without toggling, activating or moving the focus.
void Frame_OpenStoredPanes(FrameContext* c) {
    DockFrame* d = Dock(c);
    if (!d || !c->frame) return;
    const LPARAM fromFrame = reinterpret_cast<LPARAM>(c->frame);
    // The main toolbar is not among the stored rows: it opens at every start.
    if (!Frame_FindPane(kToolbarMain)) SendMessageA(c->frame, WM_COMMAND, kCmdToolbarFirst, fromFrame);
    SendMessageA(c->frame, WM_COMMAND, kCmdFocusTrackView, fromFrame);
    std::vector<int> order;
    for (int id = 0; id < kPaneLayoutRows; ++id) {
        const PaneRow& row = d->layout.rows[id];
        if (row.openCommand && (row.flags & kPaneKindMask) != kPaneDocked) order.push_back(id);
    }
    std::vector<int> docked;
    for (int id = 0; id < kPaneLayoutRows; ++id) {
        const PaneRow& row = d->layout.rows[id];
        if (row.openCommand && (row.flags & kPaneKindMask) == kPaneDocked) docked.push_back(id);
    }
    // Groups open in ascending order, and within a group the highest tab comes first: tabs 0, 1
    // and 2 open as 2, 1, 0.
    std::stable_sort(docked.begin(), docked.end(), [&](int a, int b) {
        const DWORD pa = d->layout.rows[a].position, pb = d->layout.rows[b].position;
        if (Pos_Group(pa) != Pos_Group(pb)) return Pos_Group(pa) < Pos_Group(pb);
        return Pos_Tab(pa) > Pos_Tab(pb);
    });
    order.insert(order.end(), docked.begin(), docked.end());
    for (int id : order) SendMessageA(c->frame, WM_COMMAND, d->layout.rows[id].openCommand, fromFrame);
    // A separate pass after all the opening, so that a pane opened later doesn't end up in front
    // of the stored visible tab. A pane that failed to open is null and is skipped.
    for (int id : docked) {
        PaneRecord* pane = c->panes[id];
        if (pane && d->host && (d->layout.rows[id].position & kPosVisibleTab)) DockHost_ShowTab(d->host, pane);
    }
}

namespace {

// Pane 0 stands for the track view and is always a stop, so the walk ends within one round. From
// pane 10 with 11 closed, a step forward passes 11 and stops at 0.
void FocusStep(FrameContext* c, int step) {
    if (!c) return;
    int id = std::clamp(c->focusPane, 0, kPaneCount - 1);
    for (int i = 0; i < kPaneCount; ++i) {
        // Adding kPaneCount keeps the remainder from going negative: a step back from 0 gives 11.
        id = (id + step + kPaneCount) % kPaneCount;
        if (id == 0 || c->panes[id]) break;
    }
    if (id == 0) {
        if (c->trackViewWindow) SetFocus(c->trackViewWindow);
        c->focusPane = 0;
        return;
    }
    Dock_ActivatePane(c->panes[id]);
    // The slot is read again because activating the pane may have changed it.
    if (c->panes[id] && c->panes[id]->window) SetFocus(c->panes[id]->window);
    c->focusPane = id;
}

}  // namespace

void Frame_FocusNextPane(FrameContext* c) {
    FocusStep(c, 1);
}

void Frame_FocusPreviousPane(FrameContext* c) {
    FocusStep(c, -1);
}

// Paints pending areas now, the panes before the frame; containers are passed over.
void Frame_UpdatePanes(FrameContext* context) {
    if (!context) return;
    if (DockFrame* d = Dock(context))
        for (PaneRecord* p : d->panes)
            if (p->window && (p->flags & kPaneKindMask) != kPaneContainer) UpdateWindow(p->window);
    if (context->frame) UpdateWindow(context->frame);
}

// A result of 0 can also mean that there is no track view.
LRESULT Frame_SendToTrackView(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND view = Chrome_Context() ? Chrome_Context()->trackViewWindow : nullptr;
    return view ? SendMessageA(view, message, wParam, lParam) : 0;
}

// Searches the list of panes rather than the table in the context, so an id needs no slot there.
PaneRecord* Frame_FindPane(int id) {
    DockFrame* d = Dock(Chrome_Context());
    if (!d) return nullptr;
    for (PaneRecord* p : d->panes)
        if (p->id == id) return p;
    return nullptr;
}

// A window can lie inside more than one pane. One flagged kPaneFallbackMatch is returned only when
// no other pane matches, and of several such panes the last in the list wins.
PaneRecord* Frame_PaneFromWindow(HWND window) {
    DockFrame* d = Dock(Chrome_Context());
    if (!d || !window) return nullptr;
    PaneRecord* fallback = nullptr;
    for (PaneRecord* p : d->panes) {
        if (!p->window || (p->window != window && !IsChild(p->window, window))) continue;
        if (!(p->flags & kPaneFallbackMatch)) return p;
        fallback = p;
    }
    return fallback;
}

// Only records the id; the keyboard focus doesn't move. An id without an open pane leaves the old
// record in place.
void Frame_SetFocusPane(FrameContext* c, int id) {
    if (!c || id < 0 || id >= kPaneCount) return;
    if (id == 0 || Frame_FindPane(id)) c->focusPane = id;
}

void Dock_CoverPanes(FrameContext* c, BOOL cover) {
    DockFrame* d = Dock(c);
    if (!d) return;
    for (PaneRecord* p : d->panes) {
        if (!p->window || (p->flags & kPaneKindMask) == kPaneContainer) continue;
        if (!cover) {
            if (p->overlay) DestroyWindow(p->overlay);
            p->overlay = nullptr;
            continue;
        }
        // A pane already covered keeps its overlay, so covering twice is harmless.
        if (p->overlay) continue;
        RECT rc;
        GetClientRect(p->window, &rc);
        // Drawn once the overlay is on top: the pane must not repaint in between.
        SendMessageA(p->window, WM_SETREDRAW, FALSE, 0);
        p->overlay = CreateWindowExA(WS_EX_TRANSPARENT, kPlexiClass, "", WS_CHILD | WS_VISIBLE, 0, 0, rc.right,
                                     rc.bottom, p->window, nullptr, Chrome_Instance(), nullptr);
        SendMessageA(p->window, WM_SETREDRAW, TRUE, 0);
        if (p->overlay) SetWindowPos(p->overlay, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

void Dock_CloseDockedPanes(FrameContext* c) {
    DockFrame* d = Dock(c);
    if (!d) return;
    // One pass over the panes docked now: a pane that refuses to close stays, and a close that
    // takes other panes with it is seen by looking each one up again.
    const std::vector<PaneRecord*> panes = d->docked;
    for (PaneRecord* p : panes) {
        // The lookup compares pointers only and must come before p->window is read, since an
        // earlier close may have destroyed this pane.
        if (std::find(d->docked.begin(), d->docked.end(), p) == d->docked.end() || !p->window) continue;
        SendMessageA(p->window, WM_CLOSE, 0, 0);
    }
}

// Returns 1 for a command handled here, even when there was nothing to act on, and 0 for one left
// to the caller.
LONG Dock_OnFrameCommand(FrameContext* c, UINT command, LPARAM lParam, UINT notification) {
    DockFrame* d = Dock(c);
    if (!d) return 0;
    if (command == kCmdFocusTrackView) {
        if (c->trackViewWindow) SetFocus(c->trackViewWindow);
        c->focusPane = 0;
        return 1;
    }
    if (command == kCmdCloseDockedPanes) {
        Dock_CloseDockedPanes(c);
        return 1;
    }
    if (command >= kCmdPaneFloating && command <= kCmdPaneMaximize) {
        if (d->activeDocked && d->activeDocked->window)
            SendMessageA(d->activeDocked->window, WM_SYSCOMMAND, command, 0);
        return 1;
    }
    // Pane commands follow kCmdFocusTrackView in id order, so that command plus 3 is pane 3. Panes
    // 10 and 11 are not opened here.
    const int id = static_cast<int>(command) - static_cast<int>(kCmdFocusTrackView);
    if (id < 1 || id > 9) return 0;
    // Only a command with notification 0, as menus send, toggles the pane. An accelerator sends 1,
    // so it opens the pane and gives it the keyboard focus below.
    PaneRecord* pane = Dock_OpenPaneById(c, id, notification == 0 && lParam != reinterpret_cast<LPARAM>(c->frame));
    if (pane && lParam != reinterpret_cast<LPARAM>(c->frame)) {
        Dock_ActivatePane(pane);
        if (notification != 0 && pane->window) SetFocus(pane->window);
        Frame_SetFocusPane(c, id);
    }
    return 1;
}
