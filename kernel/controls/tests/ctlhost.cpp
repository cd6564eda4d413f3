/*
 * Creates a pop-up window on which tests place controls, and turns synthetic input at client
 * coordinates into screen input that is pumped through before the call returns. The window
 * procedure reaches its Host through one global pointer, so only one host can be live at a time.
 * Painting and message handling go to the callbacks a test installs, and commands and
 * notifications are logged before the forward callback sees them. The test or its callbacks fill
 * the scroll reports, which the code here only reads.
 */
#include "kernel/controls/tests/ctlhost.h"

#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace ctltest {

namespace {

Host* g_host = nullptr;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Host* h = g_host;
    // Messages sent while the window is being created find hwnd still null in the Host and so get
    // default handling.
    if (h && h->hwnd == hwnd) {
        if (msg == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT rc{};
            GetClientRect(hwnd, &rc);
            FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
            if (h->paint) h->paint(dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        if (msg == WM_COMMAND) h->commands.emplace_back(msg, wParam);
        if (msg == WM_NOTIFY) h->commands.emplace_back(msg, reinterpret_cast<NMHDR*>(lParam)->code);
        LRESULT r = 0;
        if (h->forward && h->forward(msg, wParam, lParam, r)) return r;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

Host::Host(int width, int height) {
    WNDCLASSA wc{};
    // The class is never unregistered, so later hosts in the same process find it and reuse it.
    if (!GetClassInfoA(nullptr, "CtlTestHost", &wc)) {
        wc.lpfnWndProc = HostProc;
        wc.lpszClassName = "CtlTestHost";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(UINT_PTR(COLOR_BTNFACE + 1));
        RegisterClassA(&wc);
    }
    g_host = this;
    hwnd = CreateWindowExA(0, "CtlTestHost", "", WS_POPUP | WS_VISIBLE, origin.x, origin.y, width, height, nullptr,
                           nullptr, nullptr, nullptr);
    SetFocus(hwnd);
    kwtest::PumpMessages();
}

Host::~Host() {
    // The callbacks go first: destroying the window sends more messages, and the callbacks may
    // refer to test objects that are already gone.
    paint = nullptr;
    forward = nullptr;
    if (GetCapture() == hwnd) ReleaseCapture();
    DestroyWindow(hwnd);
    kwtest::PumpMessages();
    g_host = nullptr;
}

void Host::Press(int x, int y, DWORD time) {
    kwplat::WinInjectMouseButton(0, true, origin.x + x, origin.y + y, time);
    kwtest::PumpMessages();
}
void Host::Move(int x, int y, DWORD time) {
    kwplat::WinInjectMouseMove(origin.x + x, origin.y + y, time);
    kwtest::PumpMessages();
}
void Host::Release(int x, int y, DWORD time) {
    kwplat::WinInjectMouseButton(0, false, origin.x + x, origin.y + y, time);
    kwtest::PumpMessages();
}
void Host::Key(UINT vk, bool down, DWORD time, bool extended) {
    kwplat::WinInjectKey(vk, down, time, extended);
    kwtest::PumpMessages();
}
void Host::Wheel(int delta, int x, int y, DWORD time) {
    kwplat::WinInjectMouseWheel(delta, origin.x + x, origin.y + y, time);
    kwtest::PumpMessages();
}

std::vector<int> Host::Codes() const {
    std::vector<int> out;
    for (const Report& r : reports) out.push_back(r.code);
    return out;
}

std::string ShotPath(const std::string& name) { return kwtest::ScreenshotDir("kernel_controls") + "/" + name; }

}  // namespace ctltest
