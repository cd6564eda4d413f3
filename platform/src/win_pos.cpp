// Position, size, z-order and visibility: SetWindowPos with WM_WINDOWPOSCHANGING/CHANGED and
// WM_NCCALCSIZE, ShowWindow with WM_SHOWWINDOW, deferred positioning, window and client
// rectangles, point mapping and placement. Activation itself is in win_focus.cpp.
// Load: layout passes of tens of child windows on sizing; one UI thread.
#include <algorithm>
#include <set>

#include "platform/gdi.h"
#include "platform/src/gdi_surface.h"
#include "platform/src/win_internal.h"

namespace kwplat::win {
namespace {

// Moves, sizes, reorders, shows and hides windows, and answers questions about their rectangles,
// placement and regions. ShowWindow, MoveWindow, BringWindowToTop, SetWindowPlacement and
// EndDeferWindowPos all end up in SetWindowPos, which does the actual change. It works in stages:
// it fills in the request under WinLock, lets the window's handlers edit it with the lock
// released, then commits rectangles, z-order, visibility and repainting under the lock again.
// Because a handler may destroy the window, the handle is looked up anew after messages are sent.
// Sibling lists run from front to back, so index 0 is the topmost window.
void MoveInZOrderOnly(Window* w, HWND after);

// Owned windows (floating panes, dialogs) stay above their owner, as on the desktop: after
// a top-level window moved, each owned one that fell below its owner goes just above it.
void KeepOwnedAbove(std::vector<Window*>& tops) {
    // Each pass moves at most one window and then starts over, since the move shifts the positions
    // behind it. The bound of n * n + 1 passes ends the loop even if ownership forms a cycle that
    // can't be satisfied.
    for (size_t guard = 0; guard < tops.size() * tops.size() + 1; ++guard) {
        bool moved = false;
        for (size_t i = 0; i < tops.size() && !moved; ++i) {
            Window* t = tops[i];
            if (!t->owner) continue;
            // Only the part in front of t is searched, so finding the owner there means the owner
            // covers t. With tops = [A, B] and B owned by A, i = 1 finds A at 0 and the list
            // becomes [B, A].
            auto owner = std::find(tops.begin(), tops.begin() + static_cast<std::ptrdiff_t>(i), t->owner);
            if (owner == tops.begin() + static_cast<std::ptrdiff_t>(i)) continue;  // above it already
            tops.erase(tops.begin() + static_cast<std::ptrdiff_t>(i));
            // `owner` is still valid after the erase because it points in front of the erased
            // element.
            tops.insert(owner, t);
            moved = true;
        }
        if (!moved) return;
    }
}

// Ownership only matters among top-level windows, so a child's siblings are left exactly as
// MoveInZOrderOnly put them.
void MoveInZOrder(Window* w, HWND after) {
    MoveInZOrderOnly(w, after);
    if (!w->parent) KeepOwnedAbove(TopLevels());
}

void MoveInZOrderOnly(Window* w, HWND after) {
    auto& sib = w->parent ? w->parent->children : TopLevels();
    // The topmost bit is changed before the insert position is worked out, because the search
    // below reads it from w.
    if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
    if (after == HWND_NOTOPMOST) w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    // w leaves the list before the new place is looked up, so it can't appear twice, and an
    // `after` that names w itself is simply not found.
    sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    if (after == HWND_BOTTOM) {
        sib.push_back(w);
        return;
    }
    if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        auto it = sib.begin();
        // An ordinary top-level window asked to go to the top stops below the topmost group: with
        // [T1, T2, A] and T1, T2 topmost, it is inserted at index 2. Children and topmost windows
        // go to index 0.
        if (!w->parent && !(w->exStyle & WS_EX_TOPMOST))
            while (it != sib.end() && ((*it)->exStyle & WS_EX_TOPMOST)) ++it;
        sib.insert(it, w);
        return;
    }
    // Any other value is a sibling to be placed directly behind. If it isn't in this list, w goes
    // to the front.
    Window* a = FromHandle(after);
    auto it = std::find(sib.begin(), sib.end(), a);
    sib.insert(it == sib.end() ? sib.begin() : it + 1, w);
}

// The next window to activate when `gone` is hidden or destroyed: the owner, else the topmost
// visible, enabled top-level window of the same thread.
Window* NextActive(Window* gone) {
    // An owner that is hidden or disabled can't take over, so the search falls through to the
    // other top-level windows.
    if (gone->owner && (gone->owner->style & WS_VISIBLE) && !(gone->owner->style & WS_DISABLED)) return gone->owner;
    for (Window* t : TopLevels())
        if (t != gone && t->threadId == gone->threadId && (t->style & WS_VISIBLE) && !(t->style & WS_DISABLED) &&
            !(t->exStyle & WS_EX_NOACTIVATE))
            return t;
    // With no candidate the caller, SetWindowPos, deactivates instead of activating another
    // window.
    return nullptr;
}

// The batches begun and not yet ended, keyed by address, which is also the handle given to
// callers. A handle is looked up here before it is cast, so a stale one is refused rather than
// dereferenced. Access needs WinLock. The set is never freed, so it stays usable during process
// exit.
std::set<void*>& DeferLists() {
    static auto* lists = new std::set<void*>();
    return *lists;
}

}  // namespace
}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

namespace kwplat::win {

// Tells whether a screen point falls inside the window's region. A null or unshaped window accepts
// every point, while a shaped window with an empty rectangle list accepts none.
bool InShape(Window* w, POINT screen) {
    if (!w || !w->shaped) return true;
    const POINT o = WindowOrigin(w);
    // The shape is stored relative to the window's top left corner, so the point is moved there
    // first. With the window at (100, 50), screen point (110, 55) is tested as (10, 5). Right and
    // bottom edges are outside.
    const POINT p{screen.x - o.x, screen.y - o.y};
    for (const RECT& r : w->shape)
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return true;
    return false;
}

}  // namespace kwplat::win

extern "C" {

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    // Both WM_WINDOWPOSCHANGING and WM_NCCALCSIZE carry a pointer to this local copy, so a
    // handler's edits are what gets applied, not the original arguments.
    WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || w == Desktop()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Coordinates the caller told us to ignore are replaced by the current ones, so handlers
        // see a complete request rather than meaningless zeros.
        if (flags & SWP_NOMOVE) {
            wp.x = w->rect.left;
            wp.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            wp.cx = w->rect.right - w->rect.left;
            wp.cy = w->rect.bottom - w->rect.top;
        }
        if (wp.cx < 0) wp.cx = 0;
        if (wp.cy < 0) wp.cy = 0;
        // A request that changes nothing is marked as such, which spares the frame calculation and
        // the repaint below. For a window at (10, 10) of size 100 x 50, a call with 10, 10, 100,
        // 50 gains both SWP_NOMOVE and SWP_NOSIZE.
        if (wp.x == w->rect.left && wp.y == w->rect.top) wp.flags |= SWP_NOMOVE;
        if (wp.cx == w->rect.right - w->rect.left && wp.cy == w->rect.bottom - w->rect.top) wp.flags |= SWP_NOSIZE;
        bool visible = (w->style & WS_VISIBLE) != 0;
        // Showing a visible window or hiding a hidden one is dropped here, so the backend calls
        // and activation further down run only on a real change of WS_VISIBLE.
        if ((wp.flags & SWP_SHOWWINDOW) && visible) wp.flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
        if ((wp.flags & SWP_HIDEWINDOW) && !visible) wp.flags &= ~static_cast<UINT>(SWP_HIDEWINDOW);
        if (w->parent) wp.flags |= SWP_NOACTIVATE;  // child windows are never activated
    }
    // Sent without WinLock held, since the window procedure is arbitrary code and may belong to
    // another thread that needs the lock.
    if (!(wp.flags & SWP_NOSENDCHANGING)) Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    NCCALCSIZE_PARAMS ncp{};
    bool calc = false;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        // The handler may have destroyed the window, so the earlier pointer can't be reused.
        if (!w) return FALSE;
        // The handler may have edited the request: what its flags keep comes from the window.
        if (wp.flags & SWP_NOMOVE) {
            wp.x = w->rect.left;
            wp.y = w->rect.top;
        }
        if (wp.flags & SWP_NOSIZE) {
            wp.cx = w->rect.right - w->rect.left;
            wp.cy = w->rect.bottom - w->rect.top;
        }
        // The client area has to be worked out again when the window moves or sizes, or when the
        // caller says the frame itself changed.
        calc = !(wp.flags & SWP_NOSIZE) || !(wp.flags & SWP_NOMOVE) || (wp.flags & SWP_FRAMECHANGED);
        // On the way in the three rectangles are the proposed window, the old window and the old
        // client area, all in the same coordinates as w->rect. On return rgrc[0] holds the new
        // client area.
        ncp.rgrc[0] = RECT{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
        ncp.rgrc[1] = w->rect;
        // w->client is kept relative to the window's corner, so it is shifted by the old position
        // to match the other two.
        ncp.rgrc[2] = RcOffset(w->client, w->rect.left, w->rect.top);
        ncp.lppos = &wp;
    }
    if (calc) Send(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&ncp));
    HWND activate = nullptr;
    bool deactivate = false;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) return FALSE;
        RECT oldRect = w->rect;
        bool wasVisible = ReallyVisible(w);
        // Taken from wp only now, after both messages, so edits made by either handler are
        // included.
        RECT newRect{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
        bool sized = !(wp.flags & SWP_NOSIZE), moved = !(wp.flags & SWP_NOMOVE);
        w->rect = newRect;
        if (calc) {
            // The handler's client rectangle is forced inside the window, with right and bottom
            // clamped after left and top so they can't end up before them. If newRect spans x 100
            // to 300 and the handler returns 104 to 310, the result is 104 to 300, stored as 4 to
            // 200.
            RECT c = ncp.rgrc[0];
            c.left = std::clamp(c.left, newRect.left, newRect.right);
            c.right = std::clamp(c.right, c.left, newRect.right);
            c.top = std::clamp(c.top, newRect.top, newRect.bottom);
            c.bottom = std::clamp(c.bottom, c.top, newRect.bottom);
            w->client = RcOffset(c, -newRect.left, -newRect.top);
        }
        // The rectangle to restore to is left alone while the window is minimized or maximized.
        // ShowWindow relies on this by setting those flags before it calls here.
        if (!w->maximized && !w->minimized) w->normalRect = newRect;
        if (!(wp.flags & SWP_NOZORDER)) MoveInZOrder(w, wp.hwndInsertAfter);
        // Visibility changes between the two ReallyVisible calls, so wasVisible and nowVisible can
        // be compared to decide what needs repainting.
        if (wp.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
        if (wp.flags & SWP_HIDEWINDOW) w->style &= ~static_cast<DWORD>(WS_VISIBLE);
        bool nowVisible = ReallyVisible(w);
        if (!w->parent) {
            // The surface is brought up to date with the new rectangle before the backend is told
            // that the window was shown or changed.
            EnsureSurface(w);
            if ((wp.flags & SWP_SHOWWINDOW)) TheBackend().TopLevelShown(w);
            if ((wp.flags & SWP_HIDEWINDOW)) TheBackend().TopLevelHidden(w);
            if (sized || moved) TheBackend().TopLevelChanged(w);
        }
        RefreshOpenDCs();
        if (!(wp.flags & SWP_NOREDRAW)) {
            // A child that moved, resized or vanished uncovers part of its parent, so its old
            // rectangle is exposed there.
            if (w->parent && wasVisible && (!nowVisible || sized || moved)) ExposeArea(w->parent, oldRect);
            // The whole client area is redrawn when the window appears, changes size or gets a new
            // frame. A pure move repaints a child but not a top-level window.
            if (nowVisible && (!wasVisible || sized || (moved && w->parent) || (wp.flags & SWP_FRAMECHANGED))) {
                w->ncPaintPending = true;
                InvalidateClient(w, RectList{RECT{0, 0, w->client.right - w->client.left,
                                                  w->client.bottom - w->client.top}},
                                 true, true);
                // With an empty client area nothing reaches the update list, so internalPaint
                // marks the window as needing a paint instead.
                if (w->update.empty()) w->internalPaint = true;
                MarkPaintChanged(w);
            }
        }
        if (!w->parent) {
            // Activation is only noted here and carried out after the lock is released, because it
            // can run window procedures.
            if ((wp.flags & SWP_SHOWWINDOW) && !(wp.flags & SWP_NOACTIVATE) && !(w->exStyle & WS_EX_NOACTIVATE))
                activate = w->hwnd;
            if ((wp.flags & SWP_HIDEWINDOW) && GetActiveWindow() == hwnd) {
                Window* next = NextActive(w);
                activate = next ? next->hwnd : nullptr;
                deactivate = activate == nullptr;
            }
        }
    }
    // A window being shown is activated before it hears WM_WINDOWPOSCHANGED; a window being
    // hidden hands activation on after it.
    bool hiding = (wp.flags & SWP_HIDEWINDOW) != 0;
    // ActivateWindow, like Send, is called with no lock held.
    if (!hiding && activate) ActivateWindow(activate, WA_ACTIVE);
    Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    if (hiding && activate)
        ActivateWindow(activate, WA_ACTIVE);
    else if (hiding && deactivate)
        ActivateWindow(nullptr, WA_INACTIVE);
    if (hiding) WindowStateChanged();
    return TRUE;
}

// Returns whether the window was visible before the call, not whether the call worked. The state
// is read once up front, and the switch below then handles hiding, minimizing and maximizing,
// leaving restoring and plain showing to the code after it.
BOOL ShowWindow(HWND hwnd, int command) {
    bool wasVisible, isChild, minimized, maximized;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || w == Desktop()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        isChild = w->parent != nullptr;
        minimized = w->minimized;
        maximized = w->maximized;
    }
    switch (command) {
        case SW_HIDE:
            // Hiding a hidden window sends no messages at all.
            if (!wasVisible) return FALSE;
            Send(hwnd, WM_SHOWWINDOW, FALSE, 0);
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                         SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return TRUE;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE: {
            if (!wasVisible) Send(hwnd, WM_SHOWWINDOW, TRUE, 0);
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                if (!w) return FALSE;
                // Set before SetWindowPos runs, so normalRect keeps the rectangle to come back to.
                w->minimized = true;
                w->maximized = false;
                w->style = (w->style | WS_MINIMIZE) & ~static_cast<DWORD>(WS_MAXIMIZE);
            }
            // Minimizing leaves the stored rectangle as it is, so SetWindowPos only handles
            // visibility. The size message therefore has to be sent separately below.
            SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                         SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            // A minimized window doesn't stay active, and no other window is chosen in its place.
            if (GetActiveWindow() == hwnd) ActivateWindow(nullptr, WA_INACTIVE);
            Send(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
            return wasVisible;
        }
        case SW_MAXIMIZE: {
            if (!wasVisible) Send(hwnd, WM_SHOWWINDOW, TRUE, 0);
            // The defaults fill the screen from (0, 0), since ptMaxPosition starts zeroed. The
            // window may change them in WM_GETMINMAXINFO, and its answer for position and size is
            // used below.
            MINMAXINFO mmi{};
            SIZE screen = TheBackend().ScreenSize();
            mmi.ptMaxSize = POINT{screen.cx, screen.cy};
            mmi.ptMaxTrackSize = POINT{screen.cx + 2 * kFrame, screen.cy + 2 * kFrame};
            Send(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
            {
                Lock lock(WinLock());
                Window* w = FromHandle(hwnd);
                if (!w) return FALSE;
                // As with minimizing, the flag goes up first. Otherwise SetWindowPos would store
                // the maximized rectangle as normalRect and restoring would have nothing to return
                // to.
                w->maximized = true;
                w->minimized = false;
                w->style = (w->style | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE);
            }
            SetWindowPos(hwnd, HWND_TOP, mmi.ptMaxPosition.x, mmi.ptMaxPosition.y, mmi.ptMaxSize.x, mmi.ptMaxSize.y,
                         SWP_SHOWWINDOW | SWP_FRAMECHANGED);
            return wasVisible;
        }
        default: break;
    }
    // Children are never activated, and the two SW_SHOWNA-style commands ask for the same with
    // top-level windows.
    bool noActivate = isChild || command == SW_SHOWNA || command == SW_SHOWNOACTIVATE;
    if ((command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_SHOWDEFAULT) && (minimized || maximized)) {
        RECT normal;
        {
            Lock lock(WinLock());
            Window* w = FromHandle(hwnd);
            if (!w) return FALSE;
            // Both flags are cleared before the move, so SetWindowPos treats the restored
            // rectangle as the normal one again.
            w->minimized = w->maximized = false;
            w->style &= ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE);
            normal = w->normalRect;
        }
        if (!wasVisible) Send(hwnd, WM_SHOWWINDOW, TRUE, 0);
        SetWindowPos(hwnd, HWND_TOP, normal.left, normal.top, normal.right - normal.left, normal.bottom - normal.top,
                     SWP_SHOWWINDOW | SWP_FRAMECHANGED | (noActivate ? SWP_NOACTIVATE : 0u));
        return wasVisible;
    }
    if (wasVisible) {
        // A window that is already visible and not being restored needs no repositioning; at most
        // it is activated.
        if (!noActivate && GetActiveWindow() != hwnd) SetActiveWindow(hwnd);
        return TRUE;
    }
    Send(hwnd, WM_SHOWWINDOW, TRUE, 0);
    // A first show brings a top-level window to the front but leaves a child where it is among its
    // siblings.
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0,
                 SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | (isChild ? SWP_NOZORDER : 0u) |
                     (noActivate ? SWP_NOACTIVATE : 0u));
    return FALSE;
}

// Keeps z-order and activation as they are. A false `repaint` becomes SWP_NOREDRAW, which leaves
// any redrawing to the caller.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

// Changes only the z-order: SetWindowPos activates a window just when it is being shown, so this
// call does not activate.
BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

HDWP BeginDeferWindowPos(int count) {
    if (count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* list = new std::vector<WINDOWPOS>();
    // `count` is only a hint. The reservation is capped at 1024 so that a huge value can't claim
    // memory up front, and the list still grows past it when needed.
    list->reserve(static_cast<size_t>(std::min(count, 1024)));
    Lock lock(WinLock());
    DeferLists().insert(list);
    return list;
}

HDWP DeferWindowPos(HDWP info, HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    Lock lock(WinLock());
    // Checked before the cast below, so a handle that has been ended or dropped fails cleanly.
    if (!DeferLists().count(info)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* list = static_cast<std::vector<WINDOWPOS>*>(info);
    if (!FromHandle(hwnd)) {
        // The whole batch is dropped, as callers expect: EndDeferWindowPos is not called then.
        DeferLists().erase(info);
        delete list;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A window appears at most once in a batch. A second request replaces the first completely but
    // keeps its place in the order.
    for (WINDOWPOS& p : *list)
        if (p.hwnd == hwnd) {
            p = WINDOWPOS{hwnd, insertAfter, x, y, cx, cy, flags};
            return info;
        }
    list->push_back(WINDOWPOS{hwnd, insertAfter, x, y, cx, cy, flags});
    return info;
}

BOOL EndDeferWindowPos(HDWP info) {
    std::vector<WINDOWPOS> list;
    {
        Lock lock(WinLock());
        if (!DeferLists().count(info)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Unregistered and emptied under the lock, so the same handle can't be applied twice.
        DeferLists().erase(info);
        list.swap(*static_cast<std::vector<WINDOWPOS>*>(info));
        delete static_cast<std::vector<WINDOWPOS>*>(info);
    }
    // Runs without the lock because each call sends messages. The results are ignored, so a window
    // destroyed since it was queued doesn't stop the others.
    for (const WINDOWPOS& p : list) SetWindowPos(p.hwnd, p.hwndInsertAfter, p.x, p.y, p.cx, p.cy, p.flags);
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = ScreenRect(w);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    return TRUE;
}

// A null handle on either side stands for the desktop, which makes the coordinates on that side
// screen coordinates.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    Lock lock(WinLock());
    Window* f = from ? FromHandle(from) : Desktop();
    Window* t = to ? FromHandle(to) : Desktop();
    if (!f || !t) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    POINT a = ClientOrigin(f), b = ClientOrigin(t);
    // A single offset serves all points. With client origins (100, 50) and (30, 20) it is (70,
    // 30), so point (5, 5) becomes (75, 35).
    LONG dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // An offset of zero returns 0, the same as failure. Clearing the last error lets callers tell
    // the two apart.
    SetLastError(0);
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || !point) return FALSE;
    POINT o = ClientOrigin(w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || !point) return FALSE;
    POINT o = ClientOrigin(w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

// Grows a wanted client rectangle to the window rectangle that holds it, using the frame insets
// for the styles. With insets of 4 on the left and right, a width of 200 becomes 208.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) return FALSE;
    RECT in;
    NonClientInsets(style, exStyle, &in);
    rect->left -= in.left;
    // A menu bar is counted as one extra kCaptionHeight above the client area.
    rect->top -= in.top + (menu ? kCaptionHeight : 0);
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* p) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || !p) return FALSE;
    p->length = sizeof(WINDOWPLACEMENT);
    p->flags = 0;
    // Minimized is tested first, so it wins if both flags are set.
    p->showCmd = w->minimized ? SW_SHOWMINIMIZED : w->maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    p->ptMinPosition = POINT{-1, -1};
    p->ptMaxPosition = POINT{-1, -1};
    // The restored rectangle rather than the current one, so a placement saved while maximized
    // still brings back the normal size.
    p->rcNormalPosition = w->normalRect;
    return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* p) {
    if (!p || !IsWindow(hwnd)) return FALSE;
    const RECT& r = p->rcNormalPosition;
    {
        Lock lock(WinLock());
        // Stored before ShowWindow, which reads normalRect when it restores a minimized or
        // maximized window.
        if (Window* w = FromHandle(hwnd)) w->normalRect = r;
    }
    // A minimized or maximized window isn't moved now. If showCmd is SW_SHOWNORMAL, the ShowWindow
    // call below restores it straight to r.
    if (!IsIconic(hwnd) && !IsZoomed(hwnd))
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd, static_cast<int>(p->showCmd));
    return TRUE;
}

// `pt` is in the parent's client coordinates. A point outside the client area gives null, and one
// that hits no child gives the parent itself. Hidden and disabled children count as hits.
HWND ChildWindowFromPoint(HWND parent, POINT pt) {
    Lock lock(WinLock());
    Window* p = FromHandle(parent);
    if (!p) return nullptr;
    RECT box{0, 0, p->client.right - p->client.left, p->client.bottom - p->client.top};
    if (!RcContains(box, pt)) return nullptr;
    // Children are ordered front to back, so the first hit is the one on top.
    for (Window* c : p->children)
        if (RcContains(c->rect, pt)) return c->hwnd;
    return parent;
}

// The window takes the region (and deletes it); null gives the window its whole rectangle.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
    std::vector<RECT> rects;
    if (region) {
        // The first call only asks for the number of rectangles, the second fills the buffer.
        const int n = GdiGetRegionRects(region, nullptr, 0);
        if (n < 0) return 0;
        rects.resize(size_t(n));
        GdiGetRegionRects(region, rects.data(), n);
    }
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A region without rectangles still counts as a shape, so InShape then rejects every
        // point.
        w->shaped = region != nullptr;
        w->shape = std::move(rects);
    }
    // Ownership passes only on success: the early returns above leave the region with the caller.
    // Deleting it is possible because the window keeps its own copy of the rectangles.
    if (region) DeleteObject(region);
    if (redraw) RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return 1;
}

// A copy of the window's region into `region`: its complexity, or ERROR (0) for none.
int GetWindowRgn(HWND hwnd, HRGN region) {
    std::vector<RECT> rects;
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || !w->shaped || !region) return ERROR;
        // Copied so that the GDI calls below run without WinLock.
        rects = w->shape;
    }
    HRGN copy = GdiCreateRegionFromRects(rects.data(), int(rects.size()));
    // The result goes into the caller's existing region, so its handle stays the same and the
    // temporary one can be deleted.
    const int kind = CombineRgn(region, copy, nullptr, RGN_COPY);
    DeleteObject(copy);
    return kind;
}

}  // extern "C"
