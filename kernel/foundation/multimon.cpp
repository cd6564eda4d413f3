// Multi-monitor binding: looks the five functions up in the system's window library and keeps
// a single-monitor fallback for each that is missing. The fallback monitor is the screen
// (SM_CXSCREEN x SM_CYSCREEN at 0,0), its work area the same. Bound once; any thread reads.
#include "kernel/foundation/multimon.h"

#include <atomic>

#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/window.h"

namespace {

using FromWindowFn = HMONITOR (*)(HWND, DWORD);
using FromRectFn = HMONITOR (*)(const RECT*, DWORD);
using FromPointFn = HMONITOR (*)(POINT, DWORD);
using InfoFn = BOOL (*)(HMONITOR, KWMONITORINFO*);
using EnumFn = BOOL (*)(HDC, const RECT*, KWMONITORENUMPROC, LPARAM);

// The one monitor of the fallbacks.
const HMONITOR kPrimary = reinterpret_cast<HMONITOR>(static_cast<UINT_PTR>(0x12340042));

// The metrics are read again on each call, so a changed screen size shows at the next query.
RECT Screen() {
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// Null comes back only for an off-screen place asked with KW_MONITOR_DEFAULTTONULL; with a single
// monitor, "primary" and "nearest" both have the same answer.
HMONITOR Pick(bool onScreen, DWORD flags) {
    return onScreen || flags != KW_MONITOR_DEFAULTTONULL ? kPrimary : nullptr;
}

HMONITOR FallbackFromPoint(POINT p, DWORD flags) {
    const RECT s = Screen();
    // Right and bottom edges are exclusive: on a 1920 wide screen x = 1919 is inside and x = 1920
    // is off screen.
    return Pick(p.x >= s.left && p.x < s.right && p.y >= s.top && p.y < s.bottom, flags);
}

HMONITOR FallbackFromRect(const RECT* r, DWORD flags) {
    if (!r) return nullptr;
    const RECT s = Screen();
    // Strict comparisons make a rectangle that only touches an edge count as off screen, such as
    // one whose left is 1920 on a 1920 wide screen.
    return Pick(r->left < s.right && r->right > s.left && r->top < s.bottom && r->bottom > s.top, flags);
}

HMONITOR FallbackFromWindow(HWND window, DWORD flags) {
    RECT r{};
    // A missing window or an unreadable rectangle counts as off screen, so the flags alone decide.
    if (!window || !GetWindowRect(window, &r)) return Pick(false, flags);
    return FallbackFromRect(&r, flags);
}

BOOL FallbackInfo(HMONITOR monitor, KWMONITORINFO* info) {
    // The caller must set cbSize beforehand; a larger structure is accepted and only the known
    // fields are filled.
    if (monitor != kPrimary || !info || info->cbSize < sizeof(KWMONITORINFO)) return FALSE;
    info->rcMonitor = Screen();
    info->rcWork = info->rcMonitor;
    info->dwFlags = KW_MONITORINFOF_PRIMARY;
    return TRUE;
}

BOOL FallbackEnum(HDC, const RECT* clip, KWMONITORENUMPROC proc, LPARAM data) {
    if (!proc) return FALSE;
    RECT r = Screen();
    if (clip) {
        const RECT c = *clip;
        // A clip that misses the screen is a successful enumeration of nothing: TRUE without a
        // callback.
        if (c.left >= r.right || c.right <= r.left || c.top >= r.bottom || c.bottom <= r.top) return TRUE;
        // The callback gets the overlap: clip {-100, 50, 300, 2000} on a 1920 x 1080 screen gives
        // {0, 50, 300, 1080}.
        r = RECT{r.left > c.left ? r.left : c.left, r.top > c.top ? r.top : c.top,
                 r.right < c.right ? r.right : c.right, r.bottom < c.bottom ? r.bottom : c.bottom};
    }
    proc(kPrimary, nullptr, &r, data);
    return TRUE;
}

// Each slot starts at its fallback and BindOne writes it only on a successful lookup, so no slot
// is ever null.
struct Bound {
    FromWindowFn fromWindow = FallbackFromWindow;
    FromRectFn fromRect = FallbackFromRect;
    FromPointFn fromPoint = FallbackFromPoint;
    InfoFn info = FallbackInfo;
    EnumFn enumerate = FallbackEnum;
};
Bound g_bound;
std::atomic<bool> g_isBound{false};

template <typename F>
bool BindOne(HMODULE user, const char* name, F& slot) {
    FARPROC proc = user ? GetProcAddress(user, name) : nullptr;
    if (proc) slot = ProcAddressAs<F>(proc);
    return proc != nullptr;
}

const Bound& Functions() {
    // The acquire load pairs with the release store in KwMultiMon_Bind: a thread that sees true
    // also sees the slots written before it.
    if (!g_isBound.load(std::memory_order_acquire)) KwMultiMon_Bind();
    return g_bound;
}

}  // namespace

BOOL KwMultiMon_Bind() {
    HMODULE user = GetModuleHandleA("USER32.DLL");
    if (!user) user = LoadLibraryA("USER32.DLL");
    bool all = BindOne(user, "EnumDisplayMonitors", g_bound.enumerate);
    // BindOne stands left of && so that an earlier miss does not skip the remaining lookups.
    all = BindOne(user, "MonitorFromRect", g_bound.fromRect) && all;
    all = BindOne(user, "MonitorFromPoint", g_bound.fromPoint) && all;
    all = BindOne(user, "GetMonitorInfoA", g_bound.info) && all;
    all = BindOne(user, "MonitorFromWindow", g_bound.fromWindow) && all;
    // Stored last, since readers take the flag as proof that the slots are filled.
    g_isBound.store(true, std::memory_order_release);
    return all ? TRUE : FALSE;
}

HMONITOR KwMonitorFromWindow(HWND window, DWORD flags) {
    return Functions().fromWindow(window, flags);
}
HMONITOR KwMonitorFromRect(const RECT* rect, DWORD flags) {
    return Functions().fromRect(rect, flags);
}
HMONITOR KwMonitorFromPoint(POINT point, DWORD flags) {
    return Functions().fromPoint(point, flags);
}
BOOL KwGetMonitorInfo(HMONITOR monitor, KWMONITORINFO* info) {
    return Functions().info(monitor, info);
}
BOOL KwEnumDisplayMonitors(HDC dc, const RECT* clip, KWMONITORENUMPROC proc, LPARAM data) {
    return Functions().enumerate(dc, clip, proc, data);
}
