// Frame windows driven by synthetic input: hit testing of the caption and sizing borders, the
// move/size loop (limits, changes made by the window procedure, Escape, losing the capture),
// WM_ACTIVATEAPP between threads, and the screen metrics of the headless back end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "platform/winsys.h"

namespace {

struct FrameState {
    std::vector<UINT> log;
    std::vector<LPARAM> appParams;  // lParam of each WM_ACTIVATEAPP
    std::vector<WPARAM> appFlags;
    int snap = 0;  // WM_SIZING rounds the width down to a multiple of this
    bool dropCaptureOnMove = false;
    int minW = 150, minH = 100, maxW = 400, maxH = 300;
};

FrameState* g_state = nullptr;

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    FrameState* st = reinterpret_cast<FrameState*>(GetWindowLongPtrA(hwnd, 0));
    if (!st) st = g_state;
    if (st) {
        switch (msg) {
            case WM_ENTERSIZEMOVE:
            case WM_EXITSIZEMOVE:
            case WM_MOVING:
            case WM_SIZING:
            case WM_WINDOWPOSCHANGING:
            case WM_WINDOWPOSCHANGED:
            case WM_SYSCOMMAND:
                st->log.push_back(msg);
                break;
            case WM_ACTIVATEAPP:
                st->log.push_back(msg);
                st->appFlags.push_back(wParam);
                st->appParams.push_back(lParam);
                break;
            default:
                break;
        }
        if (msg == WM_GETMINMAXINFO) {
            auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
            mmi->ptMinTrackSize = POINT{st->minW, st->minH};
            mmi->ptMaxTrackSize = POINT{st->maxW, st->maxH};
            return 0;
        }
        if (msg == WM_SIZING && st->snap) {
            auto* r = reinterpret_cast<RECT*>(lParam);
            r->right = r->left + (r->right - r->left) / st->snap * st->snap;
            return TRUE;
        }
        if (msg == WM_MOVING && st->dropCaptureOnMove) ReleaseCapture();
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void RegisterFrame() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FrameProc;
    wc.cbWndExtra = sizeof(void*);
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = "FrameTestWnd";
    RegisterClassExA(&wc);
}

void PumpFrame() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

DWORD g_time = 1000;

// A press at 'from', moves through 'path', and (unless 'release' is false) a release at the end.
void Drag(POINT from, const std::vector<POINT>& path, bool release = true) {
    kwplat::WinInjectMouseMove(from.x, from.y, g_time += 10);
    kwplat::WinInjectMouseButton(0, true, from.x, from.y, g_time += 10);
    POINT last = from;
    for (POINT p : path) {
        // Queued moves in a row collapse into the last; a key release between keeps each one.
        if (last.x != from.x || last.y != from.y) kwplat::WinInjectKey(VK_SHIFT, false, g_time += 10);
        kwplat::WinInjectMouseMove(p.x, p.y, g_time += 10);
        last = p;
    }
    if (release) kwplat::WinInjectMouseButton(0, false, last.x, last.y, g_time += 1000);
    PumpFrame();
}

class FrameDrag : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterFrame();
        g_state = &state;
        hwnd = CreateWindowExA(0, "FrameTestWnd", "F", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(&state));
        PumpFrame();
        state.log.clear();
    }
    void TearDown() override {
        DestroyWindow(hwnd);
        PumpFrame();
        g_state = nullptr;
    }
    RECT Rect() {
        RECT r;
        GetWindowRect(hwnd, &r);
        return r;
    }
    FrameState state;
    HWND hwnd = nullptr;
};

TEST_F(FrameDrag, HitTestsNameTheCaptionAndEachSizingBorder) {
    const RECT r = Rect();
    struct Case {
        POINT pt;
        LRESULT hit;
    } cases[] = {
        {{r.left + 100, r.top + 12}, HTCAPTION},      {{r.left + 1, r.top + 100}, HTLEFT},
        {{r.right - 1, r.top + 100}, HTRIGHT},        {{r.left + 100, r.top + 1}, HTTOP},
        {{r.left + 100, r.bottom - 1}, HTBOTTOM},     {{r.left + 1, r.top + 1}, HTTOPLEFT},
        {{r.right - 1, r.top + 2}, HTTOPRIGHT},       {{r.left + 2, r.bottom - 1}, HTBOTTOMLEFT},
        {{r.right - 1, r.bottom - 1}, HTBOTTOMRIGHT}, {{r.left + 100, r.top + 100}, HTCLIENT},
        {{r.right + 5, r.top + 5}, HTNOWHERE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(c.pt.x, c.pt.y)), c.hit)
            << "at " << c.pt.x << "," << c.pt.y;
}

void Click(POINT at, bool twice = false) {
    for (int n = 0; n < (twice ? 2 : 1); ++n) {
        kwplat::WinInjectMouseMove(at.x, at.y, g_time += 10);
        kwplat::WinInjectMouseButton(0, true, at.x, at.y, g_time += 10);
        kwplat::WinInjectMouseButton(0, false, at.x, at.y, g_time += 10);
        PumpFrame();
    }
    g_time += 1000;  // the next click is no double click
}

// The caption's boxes of a main window: maximise and restore from the box and by a double
// click on the title, minimise from its box; the system menu box opens the window's menu.
TEST_F(FrameDrag, CaptionBoxesMaximiseRestoreAndMinimise) {
    state.maxW = state.maxH = 4000;
    const RECT r = Rect();
    const int capY = r.top + 12;
    auto hit = [&](int x) { return SendMessageA(hwnd, WM_NCHITTEST, 0, MAKELPARAM(x, capY)); };
    // Right to left: close, maximise, minimise; the system menu box at the left end.
    EXPECT_EQ(hit(r.right - 12), HTCLOSE);
    EXPECT_EQ(hit(r.right - 30), HTMAXBUTTON);
    EXPECT_EQ(hit(r.right - 46), HTMINBUTTON);
    EXPECT_EQ(hit(r.left + 10), HTSYSMENU);
    EXPECT_EQ(hit(r.left + 100), HTCAPTION);

    Click(POINT{r.right - 30, capY});
    EXPECT_TRUE(IsZoomed(hwnd));
    RECT max = Rect();
    Click(POINT{max.right - 30, max.top + 12});  // now the restore box
    EXPECT_FALSE(IsZoomed(hwnd));
    EXPECT_EQ(Rect().left, r.left);
    EXPECT_EQ(Rect().right, r.right);
    Click(POINT{r.left + 100, capY}, true);
    EXPECT_TRUE(IsZoomed(hwnd));
    max = Rect();
    Click(POINT{max.left + 100, max.top + 12}, true);
    EXPECT_FALSE(IsZoomed(hwnd));
    Click(POINT{r.right - 46, capY});
    EXPECT_TRUE(IsIconic(hwnd));
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_FALSE(IsIconic(hwnd));

    // A window without the boxes' styles has only its close box.
    HWND plain = CreateWindowExA(0, "FrameTestWnd", "P", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 500, 100,
                                 300, 200, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(SendMessageA(plain, WM_NCHITTEST, 0, MAKELPARAM(500 + 300 - 30, 112)), HTCAPTION);
    EXPECT_EQ(SendMessageA(plain, WM_NCHITTEST, 0, MAKELPARAM(510, 112)), HTCAPTION);
    DestroyWindow(plain);
}

// The system menu from Alt+Space: its items follow the window's state; Maximize chosen by its
// mnemonic maximises.
TEST_F(FrameDrag, TheSystemMenuOpensFromAltSpaceAndCarriesOutItsChoice) {
    state.maxW = state.maxH = 4000;
    SetActiveWindow(hwnd);
    SetFocus(hwnd);
    kwplat::WinInjectKey(VK_MENU, true, g_time += 10);
    kwplat::WinInjectKey(VK_SPACE, true, g_time += 10);
    kwplat::WinInjectKey(VK_SPACE, false, g_time += 10);
    kwplat::WinInjectKey(VK_MENU, false, g_time += 10);
    kwplat::WinInjectKey('X', true, g_time += 10);
    kwplat::WinInjectKey('X', false, g_time += 10);
    for (int i = 0; i < 20 && !IsZoomed(hwnd); ++i) PumpFrame();
    EXPECT_TRUE(IsZoomed(hwnd));
}

TEST_F(FrameDrag, DraggingTheCaptionMovesTheWindowThroughTheLoop) {
    const RECT r = Rect();
    POINT grab{r.left + 100, r.top + 12};
    Drag(grab, {{grab.x + 10, grab.y + 5}, {grab.x + 50, grab.y + 30}});
    RECT now = Rect();
    EXPECT_EQ(now.left, r.left + 50);
    EXPECT_EQ(now.top, r.top + 30);
    EXPECT_EQ(now.right - now.left, r.right - r.left);
    EXPECT_EQ(now.bottom - now.top, r.bottom - r.top);
    // The loop's messages in order: the command, entering, each move announced and applied, leaving.
    std::vector<UINT> want{WM_SYSCOMMAND,        WM_ENTERSIZEMOVE,    WM_MOVING,
                           WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVING,
                           WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_EXITSIZEMOVE};
    EXPECT_EQ(state.log, want);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(FrameDrag, DraggingBordersSizesWithinTheLimits) {
    RECT r = Rect();
    // Bottom-right corner far out: the maximum tracking size holds; the top-left stays.
    Drag(POINT{r.right - 1, r.bottom - 1}, {{r.right + 500, r.bottom + 500}});
    RECT now = Rect();
    EXPECT_EQ(now.left, r.left);
    EXPECT_EQ(now.top, r.top);
    EXPECT_EQ(now.right - now.left, state.maxW);
    EXPECT_EQ(now.bottom - now.top, state.maxH);
    // The left border dragged past the right one: the minimum width, the right edge fixed.
    r = now;
    Drag(POINT{r.left + 1, r.top + 100}, {{r.left + 1000, r.top + 100}});
    now = Rect();
    EXPECT_EQ(now.right, r.right);
    EXPECT_EQ(now.right - now.left, state.minW);
    EXPECT_EQ(now.top, r.top);
    EXPECT_EQ(now.bottom, r.bottom);
    // The top border downwards by 40.
    r = now;
    Drag(POINT{r.left + 60, r.top + 1}, {{r.left + 60, r.top + 41}});
    now = Rect();
    EXPECT_EQ(now.top, r.top + 40);
    EXPECT_EQ(now.bottom, r.bottom);
}

TEST_F(FrameDrag, TheWindowProcedureCanChangeTheSizingRectangle) {
    state.snap = 50;
    const RECT r = Rect();
    Drag(POINT{r.right - 1, r.top + 100}, {{r.right + 37, r.top + 100}});
    RECT now = Rect();
    EXPECT_EQ(now.right - now.left, 300);  // 337 rounded down by the procedure
    Drag(POINT{now.right - 1, r.top + 100}, {{now.right + 60, r.top + 100}});
    EXPECT_EQ(Rect().right - Rect().left, 350);
}

TEST_F(FrameDrag, EscapeRestoresTheStartAndCaptureLossEndsTheLoop) {
    const RECT r = Rect();
    POINT grab{r.left + 100, r.top + 12};
    kwplat::WinInjectMouseMove(grab.x, grab.y, g_time += 10);
    kwplat::WinInjectMouseButton(0, true, grab.x, grab.y, g_time += 10);
    kwplat::WinInjectMouseMove(grab.x + 70, grab.y + 20, g_time += 10);
    kwplat::WinInjectKey(VK_ESCAPE, true, g_time += 10);
    kwplat::WinInjectKey(VK_ESCAPE, false, g_time += 10);
    kwplat::WinInjectMouseButton(0, false, grab.x + 70, grab.y + 20, g_time += 1000);
    PumpFrame();
    RECT now = Rect();
    EXPECT_EQ(now.left, r.left);
    EXPECT_EQ(now.top, r.top);
    ASSERT_FALSE(state.log.empty());
    EXPECT_EQ(state.log.back(), WM_EXITSIZEMOVE);
    EXPECT_EQ(GetCapture(), nullptr);

    // The procedure gives the capture away on the first move: the loop ends there and later
    // moves of the mouse no longer move the window.
    state.dropCaptureOnMove = true;
    state.log.clear();
    Drag(grab, {{grab.x + 20, grab.y}, {grab.x + 90, grab.y + 40}});
    now = Rect();
    EXPECT_EQ(now.left, r.left + 20);
    EXPECT_EQ(now.top, r.top);
    EXPECT_EQ(state.log.back(), WM_EXITSIZEMOVE);
}

TEST_F(FrameDrag, SystemCommandsFromTheKeyboardMoveAndSize) {
    const RECT r = Rect();
    // Keys queued first: the loop reads them as they arrive.
    kwplat::WinInjectKey(VK_RIGHT, true, g_time += 10);
    kwplat::WinInjectKey(VK_RIGHT, true, g_time += 10);
    kwplat::WinInjectKey(VK_DOWN, true, g_time += 10);
    kwplat::WinInjectKey(VK_RETURN, true, g_time += 10);
    SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOVE, 0);
    RECT now = Rect();
    EXPECT_EQ(now.left, r.left + 16);
    EXPECT_EQ(now.top, r.top + 8);
    PumpFrame();
    kwplat::WinInjectKey(VK_LEFT, true, g_time += 10);
    kwplat::WinInjectKey(VK_RETURN, true, g_time += 10);
    SendMessageA(hwnd, WM_SYSCOMMAND, SC_SIZE, 0);
    EXPECT_EQ(Rect().right - Rect().left, (r.right - r.left) - 8);
    PumpFrame();
}

TEST(FrameMetrics, TheScreenMetricsAreTheBackEndsScreen) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    kwplat::WinReadScreenPixels(px, w, h);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), w);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), h);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), w);
    EXPECT_EQ(GetDeviceCaps(screen, VERTRES), h);
    ReleaseDC(nullptr, screen);
}

// A top-level frame whose messages `st` records.
HWND MakeFrame(FrameState* st, const char* title, int x) {
    HWND h = CreateWindowExA(0, "FrameTestWnd", title, WS_OVERLAPPEDWINDOW, x, 50, 200, 150, nullptr, nullptr, nullptr,
                             nullptr);
    SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(st));
    return h;
}

// Activation moving between threads: all top-level windows of the thread losing it hear
// WM_ACTIVATEAPP(FALSE) with the other thread's id, those of the thread gaining it (TRUE); a
// change inside one thread sends none.
TEST(FrameActivation, ActivateAppGoesToEveryWindowOfBothThreads) {
    RegisterFrame();
    FrameState a1, a2, b;
    HWND w1 = MakeFrame(&a1, "A1", 10);
    HWND w2 = MakeFrame(&a2, "A2", 250);
    ShowWindow(w1, SW_SHOW);
    ShowWindow(w2, SW_SHOWNOACTIVATE);
    SetActiveWindow(w1);
    PumpFrame();

    std::atomic<HWND> wb{nullptr};
    std::atomic<DWORD> bThread{0};
    std::thread other([&] {
        bThread = GetCurrentThreadId();
        HWND h = MakeFrame(&b, "B", 500);
        wb = h;
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
        DestroyWindow(h);
    });
    while (!wb) Sleep(1);
    a1.log.clear(), a2.log.clear(), a1.appParams.clear(), a2.appParams.clear(), a1.appFlags.clear(),
        a2.appFlags.clear();
    ASSERT_TRUE(SetForegroundWindow(wb));
    EXPECT_EQ(GetActiveWindow(), wb.load());
    ASSERT_EQ(a1.appFlags, (std::vector<WPARAM>{FALSE}));
    ASSERT_EQ(a2.appFlags, (std::vector<WPARAM>{FALSE}));
    EXPECT_EQ(a1.appParams[0], static_cast<LPARAM>(bThread.load()));
    EXPECT_EQ(a2.appParams[0], static_cast<LPARAM>(bThread.load()));
    ASSERT_EQ(b.appFlags, (std::vector<WPARAM>{TRUE}));
    EXPECT_EQ(b.appParams[0], static_cast<LPARAM>(GetCurrentThreadId()));

    // Back to this thread, then between its own windows.
    a1.appFlags.clear(), a2.appFlags.clear(), b.appFlags.clear();
    SetActiveWindow(w2);
    EXPECT_EQ(a1.appFlags, (std::vector<WPARAM>{TRUE}));
    EXPECT_EQ(a2.appFlags, (std::vector<WPARAM>{TRUE}));
    EXPECT_EQ(b.appFlags, (std::vector<WPARAM>{FALSE}));
    a1.appFlags.clear(), a2.appFlags.clear(), b.appFlags.clear();
    SetActiveWindow(w1);
    EXPECT_TRUE(a1.appFlags.empty());
    EXPECT_TRUE(a2.appFlags.empty());
    EXPECT_TRUE(b.appFlags.empty());

    PostThreadMessageA(bThread, WM_QUIT, 0, 0);
    other.join();
    DestroyWindow(w1);
    DestroyWindow(w2);
    PumpFrame();
}

// The program losing the user to another program and getting them back: every top-level
// window hears WM_ACTIVATEAPP FALSE, nothing stays active or focused; coming back activates the
// window that was active. A second leave without a return changes nothing.
TEST(FrameActivation, LeavingTheProgramAndComingBackReachEveryTopLevelWindow) {
    RegisterFrame();
    FrameState a1, a2;
    HWND w1 = MakeFrame(&a1, "A1", 10);
    HWND w2 = MakeFrame(&a2, "A2", 250);
    ShowWindow(w1, SW_SHOW);
    ShowWindow(w2, SW_SHOW);
    SetActiveWindow(w2);
    SetFocus(w2);
    PumpFrame();
    a1.appFlags.clear(), a2.appFlags.clear();

    kwplat::WinInjectAppActivation(false);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(a1.appFlags, (std::vector<WPARAM>{FALSE}));
    EXPECT_EQ(a2.appFlags, (std::vector<WPARAM>{FALSE}));
    kwplat::WinInjectAppActivation(false);
    EXPECT_EQ(a2.appFlags.size(), 1u);

    kwplat::WinInjectAppActivation(true);
    EXPECT_EQ(GetActiveWindow(), w2);
    EXPECT_EQ(a1.appFlags, (std::vector<WPARAM>{FALSE, TRUE}));
    EXPECT_EQ(a2.appFlags, (std::vector<WPARAM>{FALSE, TRUE}));
    kwplat::WinInjectAppActivation(true);  // already back: nothing more
    EXPECT_EQ(a2.appFlags.size(), 2u);

    DestroyWindow(w1);
    DestroyWindow(w2);
    PumpFrame();
}

}  // namespace
