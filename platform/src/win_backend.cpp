// Choosing the back end and the headless one itself: a memory screen of a set size where
// every top-level window keeps its own backing surface and input arrives only by injection.
// Also the read-back and injection entry points of platform/winsys.h.
// Load: chosen once per process; read-back for tests and screenshots.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/src/win_internal.h"
#include "platform/winsys.h"

namespace kwplat::win {

// Picks one back end per process and routes pumping and screen size through it. Injected input
// skips the back end: it is packed into a RawEvent and handed to QueueRawInput. The read-back
// functions copy from the windows' own surfaces under WinLock, so they give a picture even when
// nothing is displayed. The first call of TheBackend fixes the choice, so the environment
// variables must be set before it.
Backend* MakeSdlBackend();  // backend_sdl.cpp; null when SDL cannot open a display

namespace {

// A test switch: the headless screen refuses warps as a Wayland session does.
std::atomic<bool> g_refuseWarps{false};

class HeadlessBackend : public Backend {
public:
    HeadlessBackend() {
        const char* s = std::getenv("VANTOREL_SCREEN_SIZE");
        int w = 0, h = 0;
        // Both numbers must parse and lie in 1 to 16384, or the 1280x800 default stays: "1024x768"
        // is taken, while "1024" alone yields one match and is ignored.
        if (s && std::sscanf(s, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 && h <= 16384) size_ = SIZE{w, h};
    }
    const char* Name() const override { return "headless"; }
    SIZE ScreenSize() const override { return size_; }
    void TopLevelShown(Window*) override {}
    void TopLevelHidden(Window*) override {}
    void TopLevelChanged(Window*) override {}
    void Present(Window*) override {}
    void CursorMoved(POINT) override {}
    bool WarpCursor(POINT) override { return !g_refuseWarps; }
    DWORD Pump() override { return INFINITE; }

private:
    SIZE size_{1280, 800};
};

// A set VANTOREL_BACKEND beats the display check: "sdl" tries SDL even without a display variable,
// and any other value gives the headless screen. If it is unset, a non-empty DISPLAY or
// WAYLAND_DISPLAY selects SDL. A null from MakeSdlBackend falls through to headless, so the result
// is never null.
Backend* Choose() {
    const char* want = std::getenv("VANTOREL_BACKEND");
    bool display = (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
                   (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"));
    bool sdl = want ? std::strcmp(want, "sdl") == 0 : display;
    if (sdl)
        if (Backend* b = MakeSdlBackend()) return b;
    return new HeadlessBackend();
}

}  // namespace

Backend& TheBackend() {
    static Backend* backend = Choose();
    return *backend;
}

void MaybeWriteWindowReport();  // win_report.cpp

DWORD PumpBackend() {
    MaybeWriteWindowReport();
    return TheBackend().Pump();
}

SIZE BackendScreenSize() {
    return TheBackend().ScreenSize();
}

}  // namespace kwplat::win

namespace kwplat {
using namespace kwplat::win;

const char* WinBackendName() { return TheBackend().Name(); }

void WinRefuseCursorWarpsForTest(bool refuse) { g_refuseWarps = refuse; }

void WinInjectMouseMove(int x, int y, DWORD time) {
    RawEvent ev;
    ev.kind = RawKind::MouseMove;
    ev.pt = POINT{x, y};
    ev.time = time;
    QueueRawInput(ev);
}

void WinInjectMouseButton(int button, bool down, int x, int y, DWORD time) {
    if (button < 0 || button > 2) return;
    RawEvent ev;
    ev.kind = down ? RawKind::ButtonDown : RawKind::ButtonUp;
    ev.button = button;
    ev.pt = POINT{x, y};
    ev.time = time;
    QueueRawInput(ev);
}

void WinInjectMouseWheel(int delta, int x, int y, DWORD time) {
    RawEvent ev;
    ev.kind = RawKind::Wheel;
    ev.wheel = delta;
    ev.pt = POINT{x, y};
    ev.time = time;
    QueueRawInput(ev);
}

// The key code is cut to its low byte, so 0x141 arrives as 0x41. A key has no position of its own
// and takes the cursor's current one.
void WinInjectKey(UINT virtualKey, bool down, DWORD time, bool extended) {
    RawEvent ev;
    ev.kind = down ? RawKind::KeyDown : RawKind::KeyUp;
    ev.vk = virtualKey & 0xFF;
    ev.extended = extended;
    ev.time = time;
    ev.pt = CursorPos();
    QueueRawInput(ev);
}

bool WinReadWindowPixels(HWND hwnd, std::vector<uint32_t>& pixels, int& width, int& height) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || w == Desktop()) return false;
    Window* root = Root(w);
    EnsureSurface(root);
    POINT ro = WindowOrigin(root), wo = WindowOrigin(w);
    // A child's pixels lie in its root's surface, starting at the difference of the origins: root
    // at (100,50) and child at (110,80) give offset (10,30).
    int ox = wo.x - ro.x, oy = wo.y - ro.y;
    width = w->rect.right - w->rect.left;
    height = w->rect.bottom - w->rect.top;
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    const Surface& s = root->surface;
    SurfaceLock hold(&s);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int sx = ox + x, sy = oy + y;
            // Parts of the window beyond the surface keep the zero from assign. The stride counts
            // pixels, not bytes, and the mask drops the top byte.
            if (sx >= 0 && sy >= 0 && sx < s.width && sy < s.height)
                pixels[static_cast<size_t>(y) * width + x] = s.pixels[static_cast<size_t>(sy) * s.stride + sx] & 0xFFFFFF;
        }
    return true;
}

void WinReadScreenPixels(std::vector<uint32_t>& pixels, int& width, int& height) {
    Lock lock(WinLock());
    SIZE size = TheBackend().ScreenSize();
    width = size.cx;
    height = size.cy;
    COLORREF desk = SysColor(1);
    // COLORREF holds red in its low byte, the output in bits 16 to 23, so red and blue swap:
    // 0x00A56E3A becomes 0x3A6EA5.
    uint32_t deskPixel = ((desk & 0xFF) << 16) | (desk & 0xFF00) | ((desk >> 16) & 0xFF);
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), deskPixel);
    auto& tops = TopLevels();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {  // bottom of the z-order first
        Window* t = *it;
        if (!(t->style & WS_VISIBLE) || t->minimized) continue;
        EnsureSurface(t);
        const Surface& s = t->surface;
        SurfaceLock hold(&s);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                int dx = t->rect.left + x, dy = t->rect.top + y;
                // The bounds test keeps the index inside the array; pixels outside the window's
                // shape are skipped, which leaves what lies below visible.
                if (dx >= 0 && dy >= 0 && dx < width && dy < height && InShape(t, POINT{dx, dy}))
                    pixels[static_cast<size_t>(dy) * width + dx] = s.pixels[static_cast<size_t>(y) * s.stride + x] & 0xFFFFFF;
            }
    }
}

}  // namespace kwplat
