// Menu bars of top-level windows: attaching a menu (SetMenu, GetMenu, DrawMenuBar), the bar's
// strip below the caption (the frame's non-client area makes room for it), drawing it, and
// what starts the menu loop on it: a click, Alt or F10, Alt with a mnemonic.
// Load: one bar per frame, drawn with the frame.
#include "platform/gdi.h"
#include "platform/src/menu_internal.h"
#include "platform/src/resource_objects.h"
#include "platform/src/win_internal.h"

namespace kwplat::menu {

using namespace kwplat::win;

static HMENU BarOf(Window* w) {
    if (!w || (w->style & WS_CHILD)) return nullptr;
    HMENU m = reinterpret_cast<HMENU>(w->id);
    return kwplat::res::MenuOf(m) ? m : nullptr;
}

RECT BarRect(HWND frame) {
    Lock lock(WinLock());
    Window* w = FromHandle(frame);
    if (!BarOf(w)) return RECT{0, 0, 0, 0};
    RECT in;
    NonClientInsets(w->style, w->exStyle, &in);
    LONG width = w->rect.right - w->rect.left;
    return RECT{in.left, in.top, width - in.right, in.top + kBarHeight};
}

void RepaintBar(HWND frame) {
    HMENU menu = GetMenu(frame);
    RECT r = BarRect(frame);
    if (!menu || IsRectEmpty(&r)) return;
    HDC dc = GetWindowDC(frame);
    if (!dc) return;
    DrawBar(frame, menu, dc, r);
    ReleaseDC(frame, dc);
}

}  // namespace kwplat::menu

namespace kwplat::win {

// Hooks of the default window procedure.
int MenuBarHeight(Window* w) { return kwplat::menu::BarOf(w) ? kwplat::menu::kBarHeight : 0; }

void MenuBarPaint(HWND hwnd) { kwplat::menu::RepaintBar(hwnd); }

bool MenuBarHit(HWND hwnd, POINT screen) {
    RECT r = kwplat::menu::BarRect(hwnd), wr;
    if (IsRectEmpty(&r) || !GetWindowRect(hwnd, &wr)) return false;
    OffsetRect(&r, wr.left, wr.top);
    return PtInRect(&r, screen) != FALSE;
}

void MenuBarClick(HWND hwnd, POINT screen) {
    HMENU menu = GetMenu(hwnd);
    if (!menu) return;
    RECT bar = kwplat::menu::BarRect(hwnd), wr;
    GetWindowRect(hwnd, &wr);
    std::vector<RECT> rects;
    HDC dc = GetWindowDC(hwnd);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    kwplat::menu::LayoutBar(menu, dc, bar, rects);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    POINT p{screen.x - wr.left, screen.y - wr.top};
    for (size_t i = 0; i < rects.size(); ++i)
        if (PtInRect(&rects[i], p)) kwplat::menu::TrackBar(hwnd, menu, int(i), true, false);
}

// SC_KEYMENU: lParam 0 selects the first item (Alt or F10); a character opens its pop-up.
bool MenuBarKey(HWND hwnd, LPARAM ch) {
    HWND root = GetAncestor(hwnd, GA_ROOT);
    HMENU menu = GetMenu(root);
    if (!menu) return false;
    if (!ch) {
        kwplat::menu::TrackBar(root, menu, -1, false, true);
        return true;
    }
    int item = kwplat::menu::BarItemForChar(menu, char(ch));
    if (item < 0) return false;
    kwplat::menu::TrackBar(root, menu, item, true, true);
    return true;
}

}  // namespace kwplat::win

using namespace kwplat::win;

extern "C" {

BOOL SetMenu(HWND hwnd, HMENU menu) {
    {
        Lock lock(WinLock());
        Window* w = FromHandle(hwnd);
        if (!w || (w->style & WS_CHILD) || (menu && !kwplat::res::MenuOf(menu))) {
            SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->id = reinterpret_cast<LONG_PTR>(menu);
    }
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

HMENU GetMenu(HWND hwnd) {
    Lock lock(WinLock());
    return kwplat::menu::BarOf(FromHandle(hwnd));
}

BOOL DrawMenuBar(HWND hwnd) {
    if (!GetMenu(hwnd)) return FALSE;
    kwplat::menu::RepaintBar(hwnd);
    return TRUE;
}

}  // extern "C"
