// Pane records and their "Trel.Class.Doc" windows: creation from the stored layout row,
// destruction that remembers the row, the switch between docked, floating and toolbar (a new
// window for the same record), activation, and the pane window procedure with the docked
// pane's gripper (close and expand buttons, the drag that floats it) and the floating pane's
// docking on release. UI thread; a handful of panes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/winutil.h"
#include "platform/gdi.h"
#include "platform/menu.h"

namespace {

// The margin is inclusive on both axes. With the host's corner at (200, 100), OverDockCorner
// accepts a window whose left edge is 195 to 205 and whose top is 95 to 105.
constexpr int kFloatDockMargin = 5;
// The key messages a pane may pass on to the track view (key down to system dead char).
constexpr UINT kFirstKeyMessage = 0x100;
constexpr UINT kLastKeyMessage = 0x108;

// CreatePaneWindow creates the window from this pair and MarginsOf measures the frame from the
// same pair, so the stored margins match the real frame.
struct PaneStyle {
    DWORD style;
    DWORD exStyle;
};

// The low three bits of the flags choose the table row, and the scroll bits are added on top. A
// live window is not restyled when those bits change: Dock_ChangeDockState makes a new one.
PaneStyle StyleOf(DWORD flags) {
    constexpr DWORD kFloat = WS_POPUP | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
    constexpr DWORD kDock = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER;
    // The rows are indexed by flag bits, so their order is part of the meaning of the flags.
    // Moving a row gives existing and stored panes another window style.
    static constexpr PaneStyle kStyles[8] = {
        {WS_POPUP | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE},
        {kFloat, WS_EX_TOOLWINDOW | WS_EX_WINDOWEDGE},
        {WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0},
        {kDock, WS_EX_WINDOWEDGE | WS_EX_TOPMOST},
        {kFloat, WS_EX_APPWINDOW | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE},
        {kFloat, WS_EX_TOOLWINDOW},
        {WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_CLIENTEDGE},
        {kDock, WS_EX_WINDOWEDGE},
    };
    // The mask keeps the index inside the eight rows whatever other flags are set.
    PaneStyle s = kStyles[flags & 7];
    if (flags & kPaneHScroll) s.style |= WS_HSCROLL;
    if (flags & kPaneVScroll) s.style |= WS_VSCROLL;
    return s;
}

DWORD Kind(const PaneRecord* pane) {
    return pane->flags & kPaneKindMask;
}

bool IsDocked(const PaneRecord* pane) {
    return Kind(pane) == kPaneDocked;
}

// A docked toolbar has a gripper strip too, but without buttons; it is excluded here so that
// PaintGripper draws no buttons on it.
bool HasGripper(const PaneRecord* pane) {
    return IsDocked(pane) && !(pane->flags & kPaneToolbar);
}

// Non-client margins: a docked pane's gripper plus 2 and 2 on the other sides; a docked toolbar
// the gripper only; other styles the window system's own frame.
RECT MarginsOf(DWORD flags) {
    if ((flags & kPaneKindMask) == kPaneDocked) {
        if (flags & kPaneToolbar) return RECT{kGripperWidth, 0, 0, 0};
        return RECT{kGripperWidth + 2, 2, 2, 2};
    }
    // The small caption is not a system frame, so its margins come from the code that handles it
    // and not from the window style.
    if ((flags & kPaneKindMask) == kPaneFloating && (flags & kPaneSmallCaption)) return DockCaption_Margins();
    const PaneStyle s = StyleOf(flags);
    // A 100 by 100 client area is grown to its window and the growth on each side is read off. If
    // the result is {-8, -31, 108, 108}, the margins are 8, 31, 8 and 8.
    RECT r{0, 0, 100, 100};
    AdjustWindowRectEx(&r, s.style, FALSE, s.exStyle);
    return RECT{-r.left, -r.top, r.right - 100, r.bottom - 100};
}

DockFrame* Dock(PaneRecord* pane) {
    return pane && pane->context ? pane->context->dock : nullptr;
}

// Null until the dock host exists and has a window, so callers must have a fallback;
// CreatePaneWindow uses the frame.
HWND HostWindow(FrameContext* c) {
    return c && c->dock && c->dock->host ? c->dock->host->window : nullptr;
}

// Removing a pane that is not listed does nothing, which lets the clean-up paths call this without
// checking. The others keep their order, and Dock_LayoutBars depends on that order in the docked
// list.
void Remove(std::vector<PaneRecord*>& list, PaneRecord* pane) {
    list.erase(std::remove(list.begin(), list.end(), pane), list.end());
}

void AddOnce(std::vector<PaneRecord*>& list, PaneRecord* pane) {
    if (std::find(list.begin(), list.end(), pane) == list.end()) list.push_back(pane);
}

// The owner is told of a new window here, and DropPane calls it with null when the window is about
// to go.
void Attach(PaneRecord* pane, HWND window) {
    if (pane->descriptor && pane->descriptor->attach) pane->descriptor->attach(pane, window);
}

// The pane's window for its current flags at `r` (window rectangle: screen coordinates for
// popups, the parent's client coordinates for children).
HWND CreatePaneWindow(PaneRecord* pane, const char* title, const RECT& r) {
    FrameContext* c = pane->context;
    const PaneStyle s = StyleOf(pane->flags);
    HWND parent = c->frame;
    // Docked panes other than toolbars are children of the dock host. Docked toolbars are children
    // of the frame, and for a popup the frame is the owner window.
    if (IsDocked(pane) && !(pane->flags & kPaneToolbar) && HostWindow(c)) parent = HostWindow(c);
    const int id = pane->id;
    // For a child window this argument is the control id, but for a popup it would be taken as a
    // menu handle, so it has to be null there.
    HMENU menuId = (s.style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)) : nullptr;
    // If creation fails after WM_NCCREATE, WM_NCDESTROY arrives inside this call. The mark stops
    // the window procedure from freeing a record that the caller still uses.
    pane->creating = TRUE;
    // The record travels as the creation parameter and WM_NCCREATE ties it to the window. The
    // window starts hidden, so nothing shows before the caller has placed it.
    HWND window = CreateWindowExA(s.exStyle, kDockClass, title ? title : "", s.style & ~WS_VISIBLE, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, parent, menuId, Chrome_Instance(), pane);
    pane->creating = FALSE;
    return window;
}

// In this rectangle right and bottom hold the width and the height, not edges: a window at {100,
// 50, 500, 350} is kept as {100, 50, 400, 300}. Dock_ChangeDockState adds them back to the corner.
void SetFloatingRect(PaneRecord* pane, const RECT& window) {
    pane->floating = RECT{window.left, window.top, window.right - window.left, window.bottom - window.top};
}

// The gripper's parts in window coordinates: the close button on top, the expand button below.
RECT CloseButtonRect() {
    // Both buttons are squares with sides of kGripperWidth - 2, one pixel apart. With a width of
    // 16 they would be {1, 2, 15, 16} and {1, 17, 15, 31}. Painting and hit testing share these
    // functions, so the picture and the active area agree.
    return RECT{1, 2, kGripperWidth - 1, kGripperWidth};
}
RECT ExpandButtonRect() {
    return RECT{1, kGripperWidth + 1, kGripperWidth - 1, 2 * kGripperWidth - 1};
}

// Answers WM_NCHITTEST for docked panes, and tells GripperMove and GripperRelease whether the
// mouse is still on the part that was pressed. The point is in screen coordinates.
int GripperHit(const PaneRecord* pane, POINT screen) {
    RECT w;
    GetWindowRect(pane->window, &w);
    const POINT p{screen.x - w.left, screen.y - w.top};
    if (p.x < 0 || p.y < 0 || p.x >= w.right - w.left || p.y >= w.bottom - w.top) return HTNOWHERE;
    // The whole strip of a toolbar is a drag handle; it has no buttons to test.
    if (pane->flags & kPaneToolbar) return p.x < kGripperWidth ? HTCAPTION : HTCLIENT;
    // These insets repeat the docked margins in MarginsOf. If one changes without the other,
    // clicks near the edge go to the wrong part.
    if (p.x >= kGripperWidth + 2 && p.y >= 2 && p.x < w.right - w.left - 2 && p.y < w.bottom - w.top - 2)
        return HTCLIENT;
    if (!(pane->flags & kPaneGripperOnly)) {
        const RECT close = CloseButtonRect(), expand = ExpandButtonRect();
        if (PtInRect(&close, p)) return HTCLOSE;
        if (PtInRect(&expand, p)) return HTMAXBUTTON;
    }
    // What is left is the bar and the thin border on the other sides, so a pane can also be
    // dragged by its border.
    return HTCAPTION;
}

void PaintGripper(PaneRecord* pane) {
    // The window DC covers the non-client area and has its origin at the window's top-left corner,
    // so the coordinates below start at 0 there.
    HDC dc = GetWindowDC(pane->window);
    if (!dc) return;
    RECT w;
    GetWindowRect(pane->window, &w);
    RECT all{0, 0, w.right - w.left, w.bottom - w.top};
    // The frame round the client area, then the gripper strip.
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    RECT strip{0, 0, pane->margins.left, all.bottom};
    FillRect(dc, &strip, face);
    RECT top{0, 0, all.right, pane->margins.top}, right{all.right - pane->margins.right, 0, all.right, all.bottom},
        bottom{0, all.bottom - pane->margins.bottom, all.right, all.bottom};
    FillRect(dc, &top, face);
    FillRect(dc, &right, face);
    FillRect(dc, &bottom, face);
    // The rectangle is one pixel larger than the client area on each side, so the sunken edge
    // falls inside the margins. A toolbar has no margin on three sides and therefore no room for
    // it.
    RECT client{pane->margins.left - 1, pane->margins.top - 1, all.right - pane->margins.right + 1,
                all.bottom - pane->margins.bottom + 1};
    if (!(pane->flags & kPaneToolbar)) DrawEdge(dc, &client, BDR_SUNKENOUTER, BF_RECT);
    int barTop = 3;
    if (HasGripper(pane) && !(pane->flags & kPaneGripperOnly)) {
        RECT close = CloseButtonRect();
        DrawFrameControl(dc, &close, DFC_CAPTION,
                         DFCS_CAPTIONCLOSE | (pane->pressedButton == HTCLOSE ? DFCS_PUSHED : 0));
        RECT expand = ExpandButtonRect();
        const UINT arrow = (pane->flags & kPaneMaximized) ? DFCS_SCROLLRIGHT : DFCS_SCROLLLEFT;
        DrawFrameControl(dc, &expand, DFC_SCROLL, arrow | (pane->pressedButton == HTMAXBUTTON ? DFCS_PUSHED : 0));
        // With buttons shown the bar begins three pixels below the expand button; otherwise it
        // begins at 3.
        barTop = expand.bottom + 3;
    }
    // The bar: raised, 3 pixels wide, down the middle of the gripper.
    const int x = (kGripperWidth - 3) / 2;
    RECT bar{x, barTop, x + 3, all.bottom - 3};
    // A very low pane has no height left under the buttons, and the bar is then left out.
    if (bar.bottom > bar.top) DrawEdge(dc, &bar, BDR_RAISEDINNER, BF_RECT);
    ReleaseDC(pane->window, dc);
}

LRESULT CallProc(PaneRecord* pane, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // An owner's procedure replaces the default one, so it must pass on to DefWindowProcA what it
    // does not handle. It gets the record and not the window handle, so pane->window has to be
    // right by now.
    if (pane && pane->descriptor && pane->descriptor->proc) return pane->descriptor->proc(pane, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

// A press on the gripper: the buttons track the mouse; the bar starts the drag that floats it.
void GripperPress(PaneRecord* pane, int hit, POINT screen) {
    // The press is kept in the record in screen coordinates. GripperMove measures the drag from
    // pressPoint, and pressPending marks the press as live until it is released, cancelled or
    // turned into a drag.
    pane->hitCode = hit;
    pane->pressPoint = screen;
    pane->pressPending = TRUE;
    pane->pressedButton = (hit == HTCLOSE || hit == HTMAXBUTTON) ? hit : 0;
    // With the capture, moves and the release still arrive when the mouse leaves the narrow strip.
    SetCapture(pane->window);
    // The message is sent, not posted, so the button is drawn pushed in at once; a wParam of 1
    // stands for the whole frame.
    if (pane->pressedButton) SendMessageA(pane->window, WM_NCPAINT, 1, 0);
}

void GripperMove(PaneRecord* pane, POINT screen) {
    if (!pane->pressPending) return;
    if (pane->hitCode == HTCLOSE || pane->hitCode == HTMAXBUTTON) {
        // Sliding off the button lets it come up and sliding back pushes it in again, while the
        // press itself stays pending.
        const int pressed = GripperHit(pane, screen) == pane->hitCode ? pane->hitCode : 0;
        // Repainting on a change alone avoids redrawing the frame at each mouse move.
        if (pressed != pane->pressedButton) {
            pane->pressedButton = pressed;
            SendMessageA(pane->window, WM_NCPAINT, 1, 0);
        }
        return;
    }
    const int dx = std::abs(screen.x - pane->pressPoint.x), dy = std::abs(screen.y - pane->pressPoint.y);
    // A toolbar floats on vertical movement only, so sliding the mouse along its row leaves it
    // docked. Other panes float on movement in either direction. Movement equal to the threshold
    // is not enough.
    const bool beyond = (pane->flags & kPaneToolbar) ? dy > kToolbarDragThreshold
                                                      : dx > kDockDragThreshold || dy > kDockDragThreshold;
    if (!beyond) return;
    // Cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED at once, and
    // its handler would otherwise treat the press as interrupted.
    pane->pressPending = FALSE;
    pane->pressedButton = 0;
    if (GetCapture() == pane->window) ReleaseCapture();
    // On success this destroys the window that is handling the mouse message and gives the record
    // a new one, so nothing may use the old handle afterwards.
    Dock_ChangeDockState(pane, kPaneContainer, &screen, TRUE);
}

void GripperRelease(PaneRecord* pane, POINT screen) {
    if (!pane->pressPending) return;
    pane->pressPending = FALSE;
    const int hit = pane->hitCode;
    const bool over = GripperHit(pane, screen) == hit;
    pane->pressedButton = 0;
    if (GetCapture() == pane->window) ReleaseCapture();
    SendMessageA(pane->window, WM_NCPAINT, 1, 0);
    // Letting go away from the pressed part cancels it, as with an ordinary button.
    if (!over) return;
    // Posted, so that the mouse message is finished before the pane can be closed or rearranged.
    if (hit == HTCLOSE) PostMessageA(pane->window, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (hit == HTMAXBUTTON) PostMessageA(pane->window, WM_SYSCOMMAND, kCmdPaneMaximize, 0);
}

// A floating pane whose caption comes within a few pixels of the dock host's top-left corner.
bool OverDockCorner(PaneRecord* pane, const RECT& window) {
    HWND host = HostWindow(pane->context);
    // Toolbars do not dock by being dropped on this corner.
    if (!host || (pane->flags & kPaneToolbar)) return false;
    RECT h;
    GetWindowRect(host, &h);
    return std::abs(window.left - h.left) <= kFloatDockMargin && window.top >= h.top - kFloatDockMargin &&
           window.top <= h.top + kFloatDockMargin;
}

// `at` is a screen point, or null when the pane was not dropped anywhere. Toolbars ignore it,
// since Dock_LayoutBars places them by their order in the docked list.
void PlaceDocked(PaneRecord* pane, const POINT* at) {
    DockFrame* d = Dock(pane);
    if (!d) return;
    if (pane->flags & kPaneToolbar) {
        Dock_LayoutBars(pane->context);
        return;
    }
    int x = -1;
    if (at && d->host && d->host->window) {
        POINT p = *at;
        ScreenToClient(d->host->window, &p);
        // A drop slightly left of the host gives a negative x, for example 195 - 200 = -5. It
        // becomes 0 so that it cannot be taken for the -1 that stands for no point.
        x = std::max<LONG>(0, p.x);
    }
    if (d->host) DockHost_InsertPane(d->host, pane, x);
}

// The pane's docking choices where a window would show its system menu (the window system
// has none of its own): "Floating", "Docking" for panes that are not toolbars, and "Toolbar"
// for panes that may become one.
void ShowPaneMenu(PaneRecord* pane, HWND window, LPARAM at) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    // Without a loaded language the English text is used, so the menu works in either case.
    auto text = [](UINT id, const char* fallback) { return Chrome_Lang() ? KwGetString(Chrome_Lang(), id) : fallback; };
    const DWORD kind = Kind(pane);
    AppendMenuA(menu, MF_STRING | (kind == kPaneFloating ? MF_CHECKED : 0), kCmdPaneFloating, text(1311, "Floating"));
    if (!(pane->flags & kPaneToolbar))
        AppendMenuA(menu, MF_STRING | (kind == kPaneDocked ? MF_CHECKED : 0), kCmdPaneDocking, text(1312, "Docking"));
    if (pane->flags & kPaneMayBeToolbar)
        AppendMenuA(menu, MF_STRING | ((pane->flags & kPaneToolbar) ? MF_CHECKED : 0), kCmdPaneToolbar,
                    text(1313, "Toolbar"));
    POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    // A position of -1 is how a menu request from the keyboard arrives. The menu then opens at the
    // window's top-left corner, and a position of 0 is treated the same way.
    if (at == -1 || at == 0) {
        RECT w;
        GetWindowRect(window, &w);
        p = POINT{w.left, w.top};
    }
    // TPM_RETURNCMD makes the call return the chosen id instead of sending a command; 0 means the
    // menu was dismissed.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, p.x, p.y, 0, window, nullptr));
    DestroyMenu(menu);
    // Messages are handled while the menu is open and may have destroyed the window, so it is
    // checked first. The choice then goes through OnSysCommand like any other system command.
    if (chosen && IsWindow(window)) SendMessageA(window, WM_SYSCOMMAND, chosen, 0);
}

LRESULT OnSysCommand(PaneRecord* pane, HWND window, WPARAM wParam, LPARAM lParam) {
    // The system uses the low four bits of a system command itself, so they are masked off before
    // the comparison. The switch below compares the pane's own commands whole.
    if ((wParam & 0xFFF0) == kScMouseMenu) {
        ShowPaneMenu(pane, window, lParam);
        return 0;
    }
    switch (wParam) {
        case kCmdPaneFloating:
            // The change is a toggle, so the current kind is tested first; without the test,
            // choosing the item already checked would dock a floating pane.
            if (Kind(pane) == kPaneDocked) Dock_ChangeDockState(pane, kPaneContainer, nullptr, FALSE);
            return 0;
        case kCmdPaneDocking:
            if (Kind(pane) == kPaneFloating && !(pane->flags & kPaneToolbar))
                Dock_ChangeDockState(pane, kPaneContainer, nullptr, FALSE);
            return 0;
        case kCmdPaneToolbar:
            // A toggle in both directions. Dock_ChangeDockState drops the request for a pane that
            // may not become a toolbar.
            Dock_ChangeDockState(pane, kPaneToolbar, nullptr, FALSE);
            return 0;
        case kCmdPaneMaximize:
            // The pane does not resize itself: the parent receives the command with this window as
            // its argument.
            if (HWND parent = GetParent(window))
                SendMessageA(parent, WM_COMMAND, kCmdPaneMaximize, reinterpret_cast<LPARAM>(window));
            return 0;
        default:
            // The gripper's SC_CLOSE ends up here, so the owner's procedure decides what closing
            // means.
            return CallProc(pane, window, WM_SYSCOMMAND, wParam, lParam);
    }
}

}  // namespace

DWORD Dock_HelpTopic(const PaneRecord* pane, int hit) {
    if (!pane) return kHelpPaneClient;
    // The caption and its buttons are tested before the kind of pane, and toolbar before docked,
    // so a docked toolbar gets the toolbar topic for its client area.
    if (hit == HTCAPTION || hit == HTCLOSE || hit == HTMAXBUTTON)
        return HasGripper(pane) ? kHelpPaneGripper : kHelpPaneCaption;
    if (pane->flags & kPaneToolbar) return kHelpToolbarClient;
    if (IsDocked(pane)) return kHelpDockedClient;
    return kHelpPaneClient;
}

PaneRecord* Dock_PaneFromHandle(HWND window) {
    // Valid for windows of this pane class only, since other windows may keep something else in
    // this slot. The result is null once a window has been detached from its record.
    return window ? reinterpret_cast<PaneRecord*>(GetWindowLongPtrA(window, GWLP_USERDATA)) : nullptr;
}

PaneRecord* Dock_AllocPane(DWORD flags, LPARAM value, const PaneDescriptor* descriptor,
                               const WINDOWPLACEMENT* defaultPlacement, int id, size_t extraSize, LPARAM parameter,
                               WINDOWPLACEMENT* out) {
    FrameContext* c = Chrome_Context();
    // `out` is required, because the caller needs the final placement to create the window. Stored
    // rows, defaults and the owner's create call can all change the one passed in.
    if (!c || !c->dock || !out) return nullptr;
    DockFrame* d = c->dock;
    WINDOWPLACEMENT placement{};
    if (defaultPlacement) placement = *defaultPlacement;
    placement.length = kPlacementSize;
    // The extra bytes follow the record in the same block, and everything starts as zero. No
    // constructor runs and the block is released with std::free, so PaneRecord must stay a plain
    // structure.
    auto* pane = static_cast<PaneRecord*>(std::calloc(1, sizeof(PaneRecord) + extraSize));
    if (!pane) return nullptr;
    pane->descriptor = descriptor;
    pane->context = c;
    pane->flags = flags;
    pane->value = value;
    pane->id = id;
    pane->extraSize = extraSize;
    pane->position = (flags & kPaneToolbar) ? kPosToolbar : kPosPane;
    if (id >= 0 && id < kPaneLayoutRows) {
        PaneRow& row = d->layout.rows[id];
        // Every row the program stored carries the stored bit; the built-in layout's empty rows do not.
        if (row.placement.length != 0 && (row.position & kPosStored)) {
            // The stored row decides the kind, and the toolbar state only where the caller allows
            // it. The other flags come from the caller, so an old row cannot switch them.
            const DWORD kinds = kPaneKindMask | ((flags & kPaneMayBeToolbar) ? kPaneToolbar : 0);
            pane->flags = (flags & ~kinds) | (row.flags & kinds);
            pane->dockedWidth = row.dockedWidth;
            pane->dockedHeight = row.dockedHeight;
            pane->position = row.position;
        } else {
            // A row that was not stored is filled from the caller's flags and placement, so the
            // layout in memory describes this pane from now on.
            row.flags = flags;
            row.placement = placement;
        }
        placement = row.placement;
    }
    if (placement.length == 0 || IsRectEmpty(&placement.rcNormalPosition)) {
        // An empty or missing rectangle gets a fixed place of 400 by 300, which also serves if the
        // frame cannot be measured or is too small.
        placement = WINDOWPLACEMENT{};
        placement.showCmd = SW_SHOWNORMAL;
        placement.rcNormalPosition = RECT{40, 20, 440, 320};
        // A pane that never had a place opens over the middle of the frame, where the user
        // looks, not at the screen's corner.
        RECT frame{};
        if (c->frame && GetWindowRect(c->frame, &frame) && frame.right - frame.left > 400 &&
            frame.bottom - frame.top > 300) {
            // For a frame of {100, 50, 1300, 850}, x is 100 + (1200 - 400) / 2 = 500 and y is 50 +
            // (800 - 300) / 2 = 300, giving {500, 300, 900, 600}.
            const LONG x = frame.left + (frame.right - frame.left - 400) / 2;
            const LONG y = frame.top + (frame.bottom - frame.top - 300) / 2;
            placement.rcNormalPosition = RECT{x, y, x + 400, y + 300};
        }
    }
    placement.length = kPlacementSize;
    // The owner gets the record and the placement before they are used below, so it can still
    // adjust both. If it fails, the record is freed without calling its destroy.
    if (descriptor && descriptor->create && FAILED(descriptor->create(descriptor, pane, &placement, parameter))) {
        std::free(pane);
        return nullptr;
    }
    if (Kind(pane) == kPaneTopLevel) pane->flags |= kPaneContainer;
    if (Kind(pane) == kPaneFloating) KwFixWindowPlacement(&placement);
    // Worked out once the flags are final and before a window exists, because WM_NCCALCSIZE
    // already reads the margins during creation.
    pane->margins = MarginsOf(pane->flags);
    const RECT& n = placement.rcNormalPosition;
    // A docked pane's rectangle is the dock host's; its floating place is found when it floats.
    if (!IsDocked(pane)) SetFloatingRect(pane, n);
    // A pane without a docked size (it never docked, or it was stored docked before it had one)
    // takes it from its window; a remembered one stays, so that a stored layout reads back as
    // it was written.
    if (pane->dockedWidth <= 0 || pane->dockedHeight <= 0) {
        pane->dockedWidth = n.right - n.left;
        pane->dockedHeight = n.bottom - n.top;
    }
    *out = placement;
    return pane;
}

PaneRecord* Dock_CreatePane(DWORD flags, LPARAM value, const PaneDescriptor* descriptor, const char* title,
                            const WINDOWPLACEMENT* defaultPlacement, int id, size_t extraSize, LPARAM parameter) {
    WINDOWPLACEMENT placement{};
    PaneRecord* pane =
        Dock_AllocPane(flags, value, descriptor, defaultPlacement, id, extraSize, parameter, &placement);
    if (!pane) return nullptr;
    FrameContext* c = pane->context;
    DockFrame* d = c->dock;
    // Entered before the window is created, so code that runs during creation can find the pane by
    // its id.
    if (id >= 0 && id < kPaneCount) c->panes[id] = pane;
    if (!Dock_CreatePaneWindow(pane, title, &placement)) {
        // Undoes the registration, but leaves the slot alone if another pane has taken it
        // meanwhile.
        if (id >= 0 && id < kPaneCount && c->panes[id] == pane) c->panes[id] = nullptr;
        Remove(d->panes, pane);
        Remove(d->docked, pane);
        // The owner's create succeeded in Dock_AllocPane, so its destroy has to run before the
        // record is freed.
        if (descriptor && descriptor->destroy) descriptor->destroy(pane);
        std::free(pane);
        return nullptr;
    }
    return pane;
}

HWND Dock_CreatePaneWindow(PaneRecord* pane, const char* title, const WINDOWPLACEMENT* placement) {
    if (!pane || !placement) return nullptr;
    HWND window = CreatePaneWindow(pane, title, placement->rcNormalPosition);
    if (!window) return nullptr;
    if (IsDocked(pane)) {
        // The rectangle used at creation is provisional for a docked pane; the dock host or the
        // bar rows decide the real place.
        PlaceDocked(pane, nullptr);
    } else if (Kind(pane) == kPaneFloating) {
        // This also applies the show command in the placement, so it is what makes a floating pane
        // visible.
        SetWindowPlacement(window, placement);
    } else {
        ShowWindow(window, SW_SHOWNA);
    }
    return window;
}

PaneRecord* Dock_CreateDocWindow(const PaneDescriptor* descriptor, DWORD flags, int id, const char* title,
                                 const WINDOWPLACEMENT* placement, size_t extraSize, BOOL docked, BOOL smallCaption,
                                 LPARAM parameter) {
    // The two switches replace whatever kind and caption bits the caller passed. A stored layout
    // row can still override the kind in Dock_AllocPane.
    flags = (flags & ~(kPaneKindMask | kPaneSmallCaption)) | (docked ? kPaneDocked : kPaneFloating) |
            (smallCaption ? kPaneSmallCaption : 0);
    return Dock_CreatePane(flags, 0, descriptor, title, placement, id, extraSize, parameter);
}

namespace {

// `windowGoing`: the window is already being destroyed (its last message arrived).
void DropPane(PaneRecord* pane, bool windowGoing) {
    FrameContext* c = pane->context;
    DockFrame* d = c ? c->dock : nullptr;
    HWND window = pane->window;
    // The owner hears first, while the window and the record are both still whole.
    Attach(pane, nullptr);
    // The dock must not keep a pointer to a record that may be freed below.
    if (d && d->activeDocked == pane) d->activeDocked = nullptr;
    const bool keep = (pane->flags & kPaneKeepRecord) != 0;
    // The record is still read and stored below, so this callback may release the owner's data but
    // not the record itself.
    if (!keep && pane->descriptor && pane->descriptor->destroy) pane->descriptor->destroy(pane);
    // The row is written before the pane leaves the lists and the host, because its position is
    // asked of the host. The window must still exist for its placement to be read.
    if (d && window && pane->id >= 0 && pane->id < kPaneLayoutRows) {
        PaneRow& row = d->layout.rows[pane->id];
        row.flags = pane->flags;
        row.position = pane->position;
        if (IsDocked(pane) && d->host) row.position = DockHost_PositionOf(d->host, pane);
        row.dockedWidth = pane->dockedWidth;
        row.dockedHeight = pane->dockedHeight;
        WINDOWPLACEMENT wp{};
        wp.length = kPlacementSize;
        // If the placement cannot be read, the row keeps the one it had.
        if (GetWindowPlacement(window, &wp)) {
            wp.length = kPlacementSize;
            row.placement = wp;
        }
    }
    // Looked up before the pane is removed from the list, since the answer would be lost
    // afterwards.
    const bool wasDocked = d && std::find(d->docked.begin(), d->docked.end(), pane) != d->docked.end();
    if (d) {
        Remove(d->panes, pane);
        // Off the list before the bars are laid out again, or the closing toolbar would still be
        // given a place.
        Remove(d->docked, pane);
        if (wasDocked && d->host && !(c->flags & 0x02)) {
            DockHost_RemovePane(d->host, pane);
            Dock_LayoutBars(c);
        }
    }
    if (window) {
        // The record leaves the window first: its last messages must not reach a freed record.
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        pane->window = nullptr;
        // The window no longer points to the record, so the WM_NCDESTROY this causes goes to the
        // default procedure and does not enter DropPane a second time. A window already going is
        // not destroyed again.
        if (!windowGoing && IsWindow(window)) DestroyWindow(window);
    }
    // A kept record survives without a window, and its slot in the frame's table stays filled.
    if (keep) return;
    if (c && pane->id >= 0 && pane->id < kPaneCount && c->panes[pane->id] == pane) c->panes[pane->id] = nullptr;
    // The host can be the pane being dropped, and its pointer must go before the memory does.
    if (d && d->host == pane) d->host = nullptr;
    std::free(pane);
}

}  // namespace

void Dock_DestroyPane(PaneRecord* pane) {
    // Unless the pane is marked to keep its record, the pointer is invalid after this call.
    if (pane) DropPane(pane, false);
}

namespace {

// Walks the open panes as they stood when it began: a slot may close panes (its own, another),
// and a record no longer listed is never touched again.
template <typename Tell>
void TellOpenPanes(FrameContext* c, Tell tell) {
    DockFrame* d = c ? c->dock : nullptr;
    if (!d) return;
    // With A, B and C open, if A's callback closes B, B is still in the copy but no longer in
    // d->panes and is skipped, and C is told as usual. A pane opened during the walk is not told.
    const std::vector<PaneRecord*> open = d->panes;
    for (PaneRecord* pane : open)
        if (std::find(d->panes.begin(), d->panes.end(), pane) != d->panes.end() && pane->descriptor) tell(pane);
}

}  // namespace

void Dock_NotifyPanesOfChange(FrameContext* context, DWORD ui, DWORD project) {
    TellOpenPanes(context, [&](PaneRecord* pane) {
        if (pane->descriptor->change) pane->descriptor->change(pane, ui, project);
    });
}

void Dock_NotifyPanesOfSkin(FrameContext* context, LONG skin) {
    TellOpenPanes(context, [&](PaneRecord* pane) {
        if (pane->descriptor->skin) pane->descriptor->skin(pane, skin);
    });
}

void Dock_ActivatePane(PaneRecord* pane) {
    if (!pane || !pane->window) return;
    if (Kind(pane) == kPaneFloating) {
        // Without SWP_NOACTIVATE this activates the window as well as raising it.
        SetWindowPos(pane->window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        return;
    }
    DockFrame* d = Dock(pane);
    if (!IsDocked(pane) || !d) return;
    // A collapsed bottom area is opened first, or the selected tab would stay out of sight.
    if (d->bottomHeight <= kCollapsedHeight) Frame_SetBottomAreaCollapsed(pane->context, FALSE);
    d->activeDocked = pane;
    if (d->host) DockHost_SelectTab(d->host, pane);
}

LONG Dock_ChangeDockState(PaneRecord* pane, DWORD change, const POINT* at, BOOL dragging) {
    // Returns 1 only when the pane really switched to a new window, and 0 when nothing changed or
    // the new window could not be made.
    if (!pane || !pane->window || !pane->context || !pane->context->dock) return 0;
    if (!(pane->flags & kPaneMayBeToolbar)) change &= ~kPaneToolbar;
    // The bits in `change` are toggled, not set, so the same request floats a docked pane and
    // docks a floating one.
    DWORD flags = pane->flags ^ (change & (kPaneKindMask | kPaneToolbar));
    // A toolbar can be docked or floating and nothing else; any other kind becomes floating.
    if ((flags & kPaneToolbar) && (flags & kPaneKindMask) != kPaneDocked) flags = (flags & ~kPaneKindMask) | kPaneFloating;
    // Nothing to switch. For a toolbar the rows are still laid out again, which puts it back in
    // its place.
    if ((flags & (kPaneKindMask | kPaneToolbar)) == (pane->flags & (kPaneKindMask | kPaneToolbar))) {
        if (pane->flags & kPaneToolbar) Dock_LayoutBars(pane->context);
        return 0;
    }
    DockFrame* d = pane->context->dock;
    const bool toFloating = (flags & kPaneKindMask) != kPaneDocked;
    // The owner is told twice, with TRUE while the old window is still in place and with FALSE
    // once the new one is.
    if (pane->descriptor && pane->descriptor->dock_changing) pane->descriptor->dock_changing(pane, toFloating, TRUE);
    HWND old = pane->window;
    RECT current;
    GetWindowRect(old, &current);
    const bool wasDocked = IsDocked(pane);
    if (wasDocked) {
        // The docked size is remembered for the way back.
        pane->dockedWidth = current.right - current.left;
        pane->dockedHeight = current.bottom - current.top;
    }
    char title[128] = "";
    GetWindowTextA(old, title, sizeof title);
    const DWORD oldFlags = pane->flags;
    // Flags and margins change before the new window is made, because its style, its parent and
    // its client area are all taken from them. The old flags are kept for the way back.
    pane->flags = flags;
    pane->margins = MarginsOf(flags);
    RECT r;
    if (toFloating) {
        // Where it floated last; a pane that never floated starts over its docked place.
        RECT last = current;
        if (wasDocked && pane->floating.right > 0 && pane->floating.bottom > 0)
            last = RECT{pane->floating.left, pane->floating.top, pane->floating.left + pane->floating.right,
                        pane->floating.top + pane->floating.bottom};
        // A remembered size that is too small is raised to 120 by 80, so there is enough window to
        // take hold of.
        const LONG w = std::max<LONG>(last.right - last.left, 120), h = std::max<LONG>(last.bottom - last.top, 80);
        const POINT cursor = at ? *at : POINT{last.left, last.top};
        // Under the cursor while dragging, so that the move carries on.
        r = dragging ? RECT{cursor.x - w / 2, cursor.y - 8, cursor.x - w / 2 + w, cursor.y - 8 + h}
                     : RECT{last.left, last.top, last.left + w, last.top + h};
        // A dragged window has to stay under the mouse, so it is not moved. As an example, a 400
        // by 300 pane with the cursor at (600, 500) gets {400, 492, 800, 792}, which puts the
        // cursor 8 pixels below its top edge.
        if (!dragging) KwForceRectOntoDesktop(&r, 0, 0);
    } else {
        // For a toolbar this size is final, since Dock_LayoutBars only moves bars. Other panes are
        // placed by the dock host.
        r = RECT{0, 0, std::max(pane->dockedWidth, 40), std::max(pane->dockedHeight, 40)};
    }
    // The owner's procedure is called directly, so it can end its own mouse work while
    // pane->window is still the old window.
    CallProc(pane, old, WM_CANCELMODE, 0, 0);
    // The old window lets go of the record before the new one takes it.
    SetWindowLongPtrA(old, GWLP_USERDATA, 0);
    pane->window = nullptr;
    HWND window = CreatePaneWindow(pane, title, r);
    // Everything changed so far is put back, including the link from the old window, so the pane
    // goes on as it was.
    if (!window) {
        pane->flags = oldFlags;
        pane->margins = MarginsOf(oldFlags);
        pane->window = old;
        SetWindowLongPtrA(old, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pane));
        return 0;
    }
    // WM_CREATE attaches only a record that is not yet listed, so a replacement window has to be
    // attached here. The old window still exists, and the owner can move its children across.
    Attach(pane, window);
    // Asked of wasDocked, because pane->flags already describe the new state.
    if (wasDocked && d->host) DockHost_RemovePane(d->host, pane);
    Remove(d->docked, pane);
    DestroyWindow(old);
    if (toFloating) {
        SetFloatingRect(pane, r);
        ShowWindow(window, SW_SHOWNORMAL);
        // A caption press posted to the new window starts the system's own move loop, so the drag
        // goes on without the button being released.
        if (dragging) PostMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at ? at->x : r.left, at ? at->y : r.top));
    } else {
        // Added at the end, so a toolbar that docks again comes after the bars already there.
        d->docked.push_back(pane);
        PlaceDocked(pane, at);
    }
    if (pane->descriptor && pane->descriptor->dock_changing) pane->descriptor->dock_changing(pane, toFloating, FALSE);
    return 1;
}

void Dock_SetPaneClientSize(PaneRecord* pane, SIZE size) {
    if (!pane || !pane->window) return;
    // The margins turn the client size into a window size: with 2 pixels above and below, a client
    // height of 200 makes a window height of 204.
    const int w = size.cx + pane->margins.left + pane->margins.right;
    const int h = size.cy + pane->margins.top + pane->margins.bottom;
    if (IsDocked(pane) && !(pane->flags & kPaneToolbar)) {
        pane->dockedWidth = w;
        pane->dockedHeight = h;
        // The new size is only recorded for a docked pane; the host, which shares out the space,
        // applies it.
        if (DockFrame* d = Dock(pane); d && d->host) DockHost_Layout(d->host);
        return;
    }
    SetWindowPos(pane->window, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A bar in the bars area takes its own size; the rows and the panes below follow.
    if (IsDocked(pane) && pane->context) Frame_LayoutChildren(pane->context, SIZE_RESTORED);
}

int Dock_LayoutBars(FrameContext* c) {
    if (!c || !c->dock) return 0;
    DockFrame* d = c->dock;
    // Rows from y = 2: a bar stays on the row while its row flag matches the row's.
    int x = 0, y = 2, rowBottom = 2;
    bool any = false;
    DWORD rowFlag = 0;
    for (PaneRecord* p : d->docked) {
        if (!(p->flags & kPaneToolbar) || !p->window) continue;
        RECT w;
        GetWindowRect(p->window, &w);
        const int bw = w.right - w.left, bh = w.bottom - w.top;
        const DWORD flag = p->position & 0x08;
        // A bar that does not fit starts a new row. With a client width of 800, bars 500 and 400
        // wide and 28 high go to (0, 2) and (0, 30). The first bar is exempt, so one wider than
        // the frame does not leave an empty row above it.
        if (any && (flag != rowFlag || x + bw > d->clientWidth)) {
            x = 0;
            y = rowBottom;
        }
        // The flag is compared with the previous bar's, so it marks rows by changing: 0, 0, 8, 8,
        // 0 makes three rows.
        rowFlag = flag;
        any = true;
        SetWindowPos(p->window, nullptr, x, y, bw, bh, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        x += bw;
        // The tallest bar in a row decides where the next row starts.
        rowBottom = std::max(rowBottom, y + bh);
    }
    // The height includes the 2 pixels above the first row, and is 0 when there are no bars, so no
    // gap is left.
    d->barsHeight = any ? rowBottom : 0;
    return d->barsHeight;
}

LRESULT Dock_PaneWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        auto* pane = static_cast<PaneRecord*>(cs->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pane));
        // From here the owner's procedure sees this window as the pane's (a new one or a
        // replacement for another style).
        if (pane) pane->window = window;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    PaneRecord* pane = Dock_PaneFromHandle(window);
    // There is no record for messages that come before WM_NCCREATE, or after DropPane or
    // Dock_ChangeDockState has detached the window.
    if (!pane) return DefWindowProcA(window, message, wParam, lParam);
    // The small caption sees each message first and can settle it with its own result, ahead of
    // the handling below.
    if (LRESULT r = 0; DockCaption_Message(pane, window, message, wParam, lParam, &r)) return r;
    // Panes that only show the arrangement let the track view take their keys.
    if (message >= kFirstKeyMessage && message <= kLastKeyMessage && (pane->flags & kPaneKeysToTrackView) &&
        pane->context && pane->context->trackViewWindow)
        return SendMessageA(pane->context->trackViewWindow, message, wParam, lParam);
    switch (message) {
        case WM_CREATE: {
            // The owner's procedure runs first: if it answers -1 the window is refused, and the
            // pane must not be listed.
            const LRESULT r = CallProc(pane, window, message, wParam, lParam);
            if (DockFrame* d = Dock(pane);
                r != -1 && d && std::find(d->panes.begin(), d->panes.end(), pane) == d->panes.end()) {
                // The first window of the record: listed and told to its owner.
                AddOnce(d->panes, pane);
                if (IsDocked(pane)) AddOnce(d->docked, pane);
                Attach(pane, window);
            }
            return r;
        }
        case WM_NCDESTROY:
            // Destroyed from outside (the frame going, DestroyWindow by an owner): the record goes too.
            // A window whose creation failed leaves the record to its creator.
            if (pane->window == window && !pane->creating) DropPane(pane, true);
            // The record may have been freed just above, so only the window and the message are
            // used here.
            return DefWindowProcA(window, message, wParam, lParam);
        case WM_NCCALCSIZE:
            if (IsDocked(pane)) {
                // With wParam TRUE the parameter is a larger structure, but its first member is
                // the same proposed window rectangle, so one cast serves both forms.
                RECT* r = reinterpret_cast<RECT*>(lParam);
                if (r) {
                    r->left += pane->margins.left;
                    r->top += pane->margins.top;
                    // A window narrower than its margins gets an empty client area and not an
                    // inverted one.
                    r->right = std::max(r->left, r->right - pane->margins.right);
                    r->bottom = std::max(r->top, r->bottom - pane->margins.bottom);
                }
                return 0;
            }
            break;
        case WM_NCPAINT:
            if (IsDocked(pane)) {
                // The default procedure is not called, as it would draw the system border over the
                // gripper.
                PaintGripper(pane);
                return 0;
            }
            break;
        case WM_NCHITTEST:
            // The coordinates are read as signed values, since a monitor left of or above the main
            // one gives negative positions.
            if (IsDocked(pane)) return GripperHit(pane, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            break;
        case WM_NCLBUTTONDOWN:
            // Floating panes fall through, so the system moves and closes them by their own
            // caption.
            if (IsDocked(pane) && (wParam == HTCAPTION || wParam == HTCLOSE || wParam == HTMAXBUTTON)) {
                GripperPress(pane, static_cast<int>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
                return 0;
            }
            break;
        case WM_NCLBUTTONDBLCLK:
            if (IsDocked(pane) && wParam == HTCAPTION) {
                Dock_ChangeDockState(pane, kPaneContainer, nullptr, FALSE);
                return 0;
            }
            break;
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
            if (pane->pressPending && GetCapture() == window) {
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                // These messages carry client coordinates, while the press was recorded in screen
                // coordinates.
                ClientToScreen(window, &p);
                if (message == WM_MOUSEMOVE)
                    GripperMove(pane, p);
                else
                    GripperRelease(pane, p);
                // A move may just have replaced the window, so the message is not passed on.
                return 0;
            }
            if (message == WM_MOUSEMOVE && pane->descriptor && pane->descriptor->hover)
                pane->descriptor->hover(pane, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            break;
        case WM_CANCELMODE:
        case WM_CAPTURECHANGED:
            // Something else ended the press, so the button comes up and no command is sent.
            if (pane->pressPending) {
                pane->pressPending = FALSE;
                pane->pressedButton = 0;
                if (IsDocked(pane)) SendMessageA(window, WM_NCPAINT, 1, 0);
            }
            break;
        case WM_MOUSEACTIVATE:
            if (pane->id >= 0 && pane->id < kPaneCount) Frame_SetFocusPane(pane->context, pane->id);
            if (IsDocked(pane) && pane->context->dock) pane->context->dock->activeDocked = pane;
            break;
        case WM_MOVE:
            if (Kind(pane) == kPaneFloating) {
                RECT w;
                GetWindowRect(window, &w);
                // Kept up to date on each move, so a pane that docks and later floats again
                // returns to its last place.
                SetFloatingRect(pane, w);
            }
            break;
        case WM_SIZE:
            // The overlay is kept over the whole client area as the pane changes size.
            if (pane->overlay) MoveWindow(pane->overlay, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            break;
        case WM_KILLFOCUS:
            if (pane->context && pane->context->overlay) SetFocus(pane->context->frame);
            break;
        case WM_MOVING:
            if (Kind(pane) == kPaneFloating && lParam) {
                // Remembered, not acted on: the window must not change under its own move loop.
                pane->mouseState = OverDockCorner(pane, *reinterpret_cast<const RECT*>(lParam)) ? 5 : 4;
            }
            break;
        case WM_ENTERSIZEMOVE:
            // A new move starts as not docking, so merely clicking the caption cannot dock the
            // pane.
            pane->mouseState = 4;
            break;
        case WM_EXITSIZEMOVE: {
            const bool dock = pane->mouseState == 5;
            // Cleared before the switch, because the record lives on in the new window and must
            // not carry the old move along.
            pane->mouseState = 0;
            if (dock) {
                RECT w;
                GetWindowRect(window, &w);
                POINT at{w.left, w.top};
                Dock_ChangeDockState(pane, kPaneContainer, &at, FALSE);
                // This window has normally been destroyed by now, so the owner's procedure is not
                // called for it.
                return 0;
            }
            break;
        }
        case WM_SETCURSOR:
            // The gripper and its buttons show the arrow whatever the owner's class cursor is;
            // the client area is the owner's.
            if (IsDocked(pane) && reinterpret_cast<HWND>(wParam) == window && LOWORD(lParam) != HTCLIENT) {
                SetCursor(LoadCursorA(nullptr, IDC_ARROW));
                return TRUE;
            }
            break;
        case WM_SYSCOMMAND:
            return OnSysCommand(pane, window, wParam, lParam);
        case WM_HELP: {
            const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
            const POINT at = info ? info->MousePos : POINT{};
            // The window is asked through its own hit test, so docked and floating panes report
            // the same codes to Dock_HelpTopic.
            const int hit = static_cast<int>(SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)));
            KwHelp_ContextHelp(KWHELP_WINHELP, window, Dock_HelpTopic(pane, hit), KW_HELP_CONTEXTPOPUP, nullptr);
            return TRUE;
        }
        case WM_GETMINMAXINFO: {
            // The owner may ask for more; never less than the frame round an empty client.
            const LRESULT r = CallProc(pane, window, message, wParam, lParam);
            if (auto* info = reinterpret_cast<MINMAXINFO*>(lParam)) {
                // Raised after the owner has answered, so its larger minimum stands. With margins
                // of 8 on both sides the least width is 8 + 8 + 1 = 17.
                info->ptMinTrackSize.x = std::max<LONG>(info->ptMinTrackSize.x, pane->margins.left + pane->margins.right + 1);
                info->ptMinTrackSize.y = std::max<LONG>(info->ptMinTrackSize.y, pane->margins.top + pane->margins.bottom + 1);
            }
            return r;
        }
        default:
            break;
    }
    // Cases that end in break also come here, so the owner sees those messages after the pane's
    // own work is done.
    return CallProc(pane, window, message, wParam, lParam);
}
