// Monitors and the desktop: the five multi-monitor functions looked up by name in the system
// library with a single-monitor stand-in for each one missing, the KwMonitor_ helpers over
// them, and the rules that keep rectangles, pop-ups and captions on the desktop. Placement
// and dialog helpers live in winutil_place.cpp / winutil_dialog.cpp.
// Load: a few calls whenever a window or pop-up is placed.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "kernel/foundation/winutil.h"
#include "platform/gdi.h"
#include "platform/module.h"

namespace {

// This handle is only compared, never dereferenced; OneGetMonitorInfo refuses any other value.
const HMONITOR kOnlyMonitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x12340042));

RECT ScreenRect() {
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// Rectangles that merely share an edge, or are empty, don't overlap; the intersection itself is
// discarded.
bool Overlaps(const RECT& a, const RECT& b) {
    RECT r;
    return IntersectRect(&r, &a, &b) != FALSE;
}

// ---- The single-monitor stand-ins ---------------------------------------------------------
BOOL OneGetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
    // The caller must set cbSize before the call, since it tells which of the two structures was
    // passed.
    if (monitor != kOnlyMonitor || !info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
    info->rcMonitor = ScreenRect();
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &info->rcWork, 0)) info->rcWork = info->rcMonitor;
    info->dwFlags = MONITORINFOF_PRIMARY;
    // Only the larger structure has room for the device name; writing it into a plain MONITORINFO
    // would overrun the caller's memory.
    if (info->cbSize >= sizeof(MONITORINFOEXA))
        std::strcpy(reinterpret_cast<MONITORINFOEXA*>(info)->szDevice, "DISPLAY");
    return TRUE;
}
HMONITOR OneFromPoint(POINT pt, DWORD flags) {
    RECT s = ScreenRect();
    if (flags == MONITOR_DEFAULTTONULL && !PtInRect(&s, pt)) return nullptr;
    return kOnlyMonitor;
}
HMONITOR OneFromRect(const RECT* rect, DWORD flags) {
    // A null rectangle counts as lying off the screen: no monitor with MONITOR_DEFAULTTONULL, the
    // only monitor with other flags.
    if (flags == MONITOR_DEFAULTTONULL && (!rect || !Overlaps(*rect, ScreenRect()))) return nullptr;
    return kOnlyMonitor;
}
HMONITOR OneFromWindow(HWND hwnd, DWORD flags) {
    RECT r{};
    // A window without a readable rectangle is treated like one off the screen.
    if (!GetWindowRect(hwnd, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : kOnlyMonitor;
    return OneFromRect(&r, flags);
}
BOOL OneEnum(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
    if (!proc) return FALSE;
    RECT area = ScreenRect();
    if (dc) {
        RECT box;
        if (GetClipBox(dc, &box) == ERROR) return FALSE;
        // Having nothing to draw on is not an error: the enumeration succeeds without calling
        // proc, here and for a clip outside the area.
        if (!IntersectRect(&area, &area, &box)) return TRUE;
    }
    if (clip && !Overlaps(area, *clip)) return TRUE;
    RECT given = area;
    // The callback gets the clipped part only when a device context was given; without one it gets
    // the whole screen. With a clip box of 0 to 800 and a clip of 100 to 2000, it sees 100 to 800.
    if (clip && dc) IntersectRect(&given, &area, clip);
    proc(kOnlyMonitor, dc, &given, data);
    return TRUE;
}

struct Bound {
    BOOL (*getInfo)(HMONITOR, MONITORINFO*) = OneGetMonitorInfo;
    HMONITOR (*fromPoint)(POINT, DWORD) = OneFromPoint;
    HMONITOR (*fromRect)(const RECT*, DWORD) = OneFromRect;
    HMONITOR (*fromWindow)(HWND, DWORD) = OneFromWindow;
    BOOL (*enumerate)(HDC, const RECT*, MONITORENUMPROC, LPARAM) = OneEnum;
};

Bound& Functions() {
    static Bound bound;
    static std::once_flag once;
    // The lookup runs once even when several threads arrive together, and the others wait for it.
    // The library is never freed here, because the slots may point into it.
    std::call_once(once, [] {
        HMODULE user = LoadLibraryA("user32.dll");
        if (!user) return;
        auto take = [&](auto& slot, const char* name) {
            // A name that isn't found leaves its slot alone, so each function is replaced
            // independently of the others.
            if (FARPROC f = GetProcAddress(user, name))
                slot = reinterpret_cast<std::decay_t<decltype(slot)>>(reinterpret_cast<void*>(f));
        };
        take(bound.enumerate, "EnumDisplayMonitors");
        take(bound.fromRect, "MonitorFromRect");
        take(bound.fromPoint, "MonitorFromPoint");
        take(bound.getInfo, "GetMonitorInfoA");
        take(bound.fromWindow, "MonitorFromWindow");
    });
    return bound;
}

// The work area of the monitor a rectangle lies on, or the screen's clip box.
RECT DesktopFor(const RECT& rect) {
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    // A rectangle that touches no monitor gets the primary one, so something lost far outside is
    // brought back there.
    HMONITOR m = KwMonitor_MonitorFromRect(&rect, MONITOR_DEFAULTTOPRIMARY);
    if (m && KwMonitor_GetMonitorInfo(m, reinterpret_cast<MONITORINFO*>(&info))) return info.rcWork;
    RECT box{};
    HDC screen = GetDC(nullptr);
    GetClipBox(screen, &box);
    ReleaseDC(nullptr, screen);
    return box;
}

// On failure out is left unchanged, so callers must test the result before using it.
bool MonitorBounds(HMONITOR m, BOOL work, RECT* out) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!m || !KwMonitor_GetMonitorInfo(m, &info)) return false;
    *out = work ? info.rcWork : info.rcMonitor;
    return true;
}

void MoveWindowTo(HWND hwnd, const RECT& screen) {
    POINT p{screen.left, screen.top};
    HWND parent = GetParent(hwnd);
    // GetParent also returns the owner of a pop-up, whose position is in screen coordinates; only
    // a true child needs the conversion to its parent's client area.
    if (parent && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) ScreenToClient(parent, &p);
    SetWindowPos(hwnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

void KwMonitor_Bind() {
    Functions();
}

BOOL KwMonitor_GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
    return Functions().getInfo(monitor, info);
}
HMONITOR KwMonitor_MonitorFromPoint(POINT pt, DWORD flags) {
    return Functions().fromPoint(pt, flags);
}
HMONITOR KwMonitor_MonitorFromRect(const RECT* rect, DWORD flags) {
    return Functions().fromRect(rect, flags);
}
HMONITOR KwMonitor_MonitorFromWindow(HWND hwnd, DWORD flags) {
    return Functions().fromWindow(hwnd, flags);
}
BOOL KwMonitor_EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data) {
    return Functions().enumerate(dc, clip, proc, data);
}

BOOL KwMonitor_GetMonitorRect(HWND hwnd, RECT* out, BOOL work) {
    if (!out) return FALSE;
    return MonitorBounds(KwMonitor_MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), work, out);
}

BOOL KwMonitor_ClipRectToMonitor(HWND hwnd, RECT* rect, BOOL work) {
    if (!rect) return FALSE;
    // Without a window the rectangle itself selects the monitor, and the nearest one is taken even
    // if it lies outside them all.
    HMONITOR m = hwnd ? KwMonitor_MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)
                      : KwMonitor_MonitorFromRect(rect, MONITOR_DEFAULTTONEAREST);
    RECT b;
    if (!MonitorBounds(m, work, &b)) return FALSE;
    // The size is kept and only the position changes. With bounds 0 to 1920, a rectangle from 1800
    // to 2100 is 300 wide, so its left becomes min(1800, 1620) = 1620.
    const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
    // A rectangle larger than the bounds lines up with their left and top.
    LONG left = std::max(b.left, std::min(rect->left, b.right - w));
    LONG top = std::max(b.top, std::min(rect->top, b.bottom - h));
    *rect = RECT{left, top, left + w, top + h};
    return TRUE;
}

BOOL KwMonitor_CenterRectToMonitor(HWND hwnd, RECT* rect, BOOL work) {
    if (!rect) return FALSE;
    RECT b;
    if (!MonitorBounds(KwMonitor_MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), work, &b)) return FALSE;
    const LONG w = rect->right - rect->left, h = rect->bottom - rect->top;
    // The rectangle's old position plays no part, only its size: 400 wide within 0 to 1920 gives
    // left 760. One larger than the bounds sticks out equally on both sides.
    LONG left = b.left + (b.right - b.left - w) / 2, top = b.top + (b.bottom - b.top - h) / 2;
    *rect = RECT{left, top, left + w, top + h};
    return TRUE;
}

BOOL KwMonitor_CenterWindowToMonitor(HWND monitorWindow, HWND hwnd, BOOL work) {
    RECT r;
    if (!GetWindowRect(hwnd, &r) || !KwMonitor_CenterRectToMonitor(monitorWindow, &r, work)) return FALSE;
    MoveWindowTo(hwnd, r);
    return TRUE;
}

BOOL KwMonitor_ClipWindowToMonitor(HWND monitorWindow, HWND hwnd, BOOL work) {
    RECT r;
    if (!GetWindowRect(hwnd, &r) || !KwMonitor_ClipRectToMonitor(monitorWindow, &r, work)) return FALSE;
    MoveWindowTo(hwnd, r);
    return TRUE;
}

BOOL KwMonitor_CenterWindow(HWND hwnd) {
    // The window picks its own monitor, and FALSE centres it on the full monitor rather than the
    // work area.
    return KwMonitor_CenterWindowToMonitor(hwnd, hwnd, FALSE);
}

BOOL KwMonitor_IsRectOnScreen(const RECT* rect) {
    if (!rect) return FALSE;
    HDC screen = GetDC(nullptr);
    // RectVisible is true as soon as any part lies inside the clip region, so one visible corner
    // is enough for the callers.
    BOOL visible = RectVisible(screen, rect);
    ReleaseDC(nullptr, screen);
    return visible;
}

BOOL KwMonitor_IsWindowOnScreen(HWND hwnd) {
    RECT r;
    return GetWindowRect(hwnd, &r) && KwMonitor_IsRectOnScreen(&r);
}

BOOL KwMonitor_IsPointOnScreen(POINT pt) {
    HMONITOR m = KwMonitor_MonitorFromPoint(pt, MONITOR_DEFAULTTONULL);
    if (!m) return FALSE;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // The work area is tested, not the whole monitor, so a point on the taskbar counts as off
    // screen. The clip region of the screen is consulted only when the monitor can't be described.
    if (KwMonitor_GetMonitorInfo(m, &info)) return PtInRect(&info.rcWork, pt);
    HDC screen = GetDC(nullptr);
    BOOL visible = PtVisible(screen, pt.x, pt.y);
    ReleaseDC(nullptr, screen);
    return visible;
}

void KwMonitor_MakeSureWindowIsVisible(HWND hwnd) {
    // A window that is even partly visible is left where it is; only a fully hidden one is moved
    // into the work area.
    if (KwMonitor_IsWindowOnScreen(hwnd)) return;
    RECT r;
    if (!GetWindowRect(hwnd, &r) || !KwMonitor_ClipRectToMonitor(hwnd, &r, TRUE)) return;
    MoveWindowTo(hwnd, r);
}

void KwForceRectOntoDesktop(RECT* rect, int hMargin, int vMargin) {
    if (!rect) return;
    const RECT d = DesktopFor(*rect);
    // Moved, never resized; what is wider or taller than the desktop ends at the left or top.
    if (rect->left < d.left + hMargin)
        OffsetRect(rect, d.left + hMargin - rect->left, 0);
    else if (rect->right > d.right - hMargin) {
        OffsetRect(rect, d.right - hMargin - rect->right, 0);
        // Pulling the right edge in may push the left edge out, so the left is checked last and
        // wins. With a desktop of 0 to 1000 and margin 10, 900 to 1100 moves to 790 to 990 and
        // needs no second move.
        if (rect->left < d.left + hMargin) OffsetRect(rect, d.left + hMargin - rect->left, 0);
    }
    if (rect->top < d.top + vMargin)
        OffsetRect(rect, 0, d.top + vMargin - rect->top);
    else if (rect->bottom > d.bottom - vMargin) {
        OffsetRect(rect, 0, d.bottom - vMargin - rect->bottom);
        if (rect->top < d.top + vMargin) OffsetRect(rect, 0, d.top + vMargin - rect->top);
    }
}

void KwForcePopupRectOntoDesktop(RECT* popup, const RECT* anchor, int hMargin, int vMargin) {
    if (!popup || !anchor) return;
    const RECT d = DesktopFor(*anchor);
    const LONG w = popup->right - popup->left, h = popup->bottom - popup->top;
    // Centres are compared, with ties going to the left and upper half. On a 0 to 1920 desktop, an
    // anchor from 100 to 200 puts the popup's left at 200; one from 1700 to 1800 puts a 300 wide
    // popup at 1400 to 1700.
    const bool leftHalf = (anchor->left + anchor->right) / 2 <= (d.left + d.right) / 2;
    const bool upperHalf = (anchor->top + anchor->bottom) / 2 <= (d.top + d.bottom) / 2;
    // The corner facing the middle of the anchor's monitor.
    LONG left = leftHalf ? anchor->right : anchor->left - w;
    LONG top = upperHalf ? anchor->bottom : anchor->top - h;
    *popup = RECT{left, top, left + w, top + h};
    // The corner position is kept exactly if the popup fits inside the anchor's work area less the
    // margins; otherwise it is shifted and may then cover the anchor.
    RECT inner = d;
    InflateRect(&inner, -hMargin, -vMargin);
    if (popup->left >= inner.left && popup->top >= inner.top && popup->right <= inner.right &&
        popup->bottom <= inner.bottom)
        return;
    KwForceRectOntoDesktop(popup, hMargin, vMargin);
}

namespace {

// Lives on the caller's stack and reaches the callback through LPARAM, which works because the
// enumeration finishes before it returns.
struct CaptionProbe {
    RECT strip;
    LONG minimum;
    bool visible;
};

BOOL CaptionOnMonitor(HMONITOR monitor, HDC, LPRECT monitorRect, LPARAM data) {
    auto* probe = reinterpret_cast<CaptionProbe*>(data);
    RECT bounds = *monitorRect;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (KwMonitor_GetMonitorInfo(monitor, &info)) bounds = info.rcMonitor;
    RECT part;
    // Both width and height must reach the minimum on one monitor; parts on different monitors are
    // not added up.
    if (IntersectRect(&part, &probe->strip, &bounds) && part.right - part.left >= probe->minimum &&
        part.bottom - part.top >= probe->minimum) {
        probe->visible = true;
        // FALSE stops the enumeration, as one monitor is enough.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL KwIsWindowCaptionVisible(const RECT* windowRect) {
    if (!windowRect) return FALSE;
    // Half the caption height must show, but at least 3 pixels. With a height of 20 the minimum is
    // 10: a window whose top is 10 above the screen still passes, one 12 above does not.
    const int caption = GetSystemMetrics(SM_CYSMCAPTION);
    CaptionProbe probe{RECT{windowRect->left, windowRect->top, windowRect->right, windowRect->top + caption},
                       std::max(3, caption / 2), false};
    // The return value is ignored because the callback's early stop may also show up as FALSE; the
    // answer is in probe.visible.
    KwMonitor_EnumDisplayMonitors(nullptr, &probe.strip, CaptionOnMonitor, reinterpret_cast<LPARAM>(&probe));
    return probe.visible;
}
