// Timed window behaviour under the test clock: window timers fall due when the clock is moved
// on, double clicks compare message times against it, the caret stops blinking when its blink
// time is switched off, and media keys become application commands that climb to the parent.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/tests/win_log.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

std::vector<std::pair<UINT, LPARAM>> g_seen;

LRESULT ClockProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_TIMER || msg == WM_LBUTTONDBLCLK || msg == WM_APPCOMMAND) g_seen.emplace_back(msg, lParam);
    if (msg == WM_TIMER) return 0;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

uint32_t PixelAt(HWND hwnd, int x, int y) {
    std::vector<uint32_t> px;
    int w = 0;
    int h = 0;
    EXPECT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
    return px[static_cast<size_t>(y) * w + x];
}

struct TestClock : ::testing::Test {
    HWND top = nullptr;
    void SetUp() override {
        g_seen.clear();
        wintest::RegisterOnce("ClockWnd", ClockProc, CS_DBLCLKS,
                              reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)));
        top = CreateWindowExA(0, "ClockWnd", "", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(top, nullptr);
        kwtest::PumpMessages();
        g_seen.clear();
    }
    void TearDown() override {
        DestroyWindow(top);
        kwtest::PumpMessages();
    }
};

TEST_F(TestClock, TimersFallDueWhenTheClockMovesOn) {
    const DWORD before = GetTickCount();
    ASSERT_NE(SetTimer(top, 7, 3600000, nullptr), 0u);  // an hour
    kwtest::PumpMessages();
    EXPECT_TRUE(g_seen.empty());
    kwplat::ClockAdvanceForTest(3600000);
    EXPECT_GE(GetTickCount() - before, 3600000u);
    EXPECT_GE(timeGetTime() - before, 3600000u);
    kwtest::PumpMessages();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].first, static_cast<UINT>(WM_TIMER));
    KillTimer(top, 7);
}

TEST_F(TestClock, AHeldClockReadsExactMillisecondsThroughTheWrap) {
    kwplat::ClockHoldForTest(TRUE);
    kwplat::ClockSetTickForTest(0xFFFFFD00u);
    EXPECT_EQ(GetTickCount(), 0xFFFFFD00u);
    const ULONGLONG wide = GetTickCount64();
    // Held: no real time passes, however long the test takes between two readings.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(GetTickCount(), 0xFFFFFD00u);
    kwplat::ClockAdvanceForTest(0x310);
    EXPECT_EQ(GetTickCount(), 0x10u);               // the 32-bit count wrapped
    EXPECT_EQ(GetTickCount64() - wide, 0x310u);     // the 64-bit one did not
    EXPECT_EQ(timeGetTime(), 0x10u);
    // A timer falls due when the held clock is moved on, and only then.
    ASSERT_NE(SetTimer(top, 8, 50, nullptr), 0u);
    kwtest::PumpMessages();
    EXPECT_TRUE(g_seen.empty());
    kwplat::ClockSetTickForTest(0x10 + 50);
    kwtest::PumpMessages();
    EXPECT_EQ(g_seen.size(), 1u);
    KillTimer(top, 8);
    // Let go, it runs on from where it stood, never back.
    const DWORD before = GetTickCount();
    kwplat::ClockHoldForTest(FALSE);
    EXPECT_LT(GetTickCount() - before, 60000u);
    EXPECT_GE(GetTickCount64(), wide + 0x310 + 50);
}

TEST_F(TestClock, TheScreenHasMoreThan256Colours) {
    // Controls pick their gradients on this answer.
    HDC dc = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), -1);
    ReleaseDC(nullptr, dc);
}

TEST_F(TestClock, DoubleClicksCompareMessageTimes) {
    POINT p = {20, 20};
    ClientToScreen(top, &p);
    auto click = [&] {
        const DWORD t = GetTickCount();
        kwplat::WinInjectMouseButton(0, true, p.x, p.y, t);
        kwplat::WinInjectMouseButton(0, false, p.x, p.y, t);
        kwtest::PumpMessages();
    };
    click();
    kwplat::ClockAdvanceForTest(GetDoubleClickTime() + 1);
    click();
    EXPECT_TRUE(g_seen.empty());  // too late for a double click
    click();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].first, static_cast<UINT>(WM_LBUTTONDBLCLK));
    kwplat::ClockAdvanceForTest(GetDoubleClickTime() + 1);
}

// The double-click box is SM_CXDOUBLECLK wide and SM_CYDOUBLECLK high around the first click;
// the drag threshold that views halve is a few pixels.
TEST_F(TestClock, DoubleClicksStayInsideTheirBoxAndTime) {
    const int box = GetSystemMetrics(SM_CXDOUBLECLK);
    const int boxY = GetSystemMetrics(SM_CYDOUBLECLK);
    ASSERT_GT(box, 0);
    ASSERT_GT(boxY, 0);
    EXPECT_GT(GetSystemMetrics(SM_CXDRAG), 0);
    EXPECT_GT(GetDoubleClickTime(), 0u);
    struct Case {
        const char* what;
        int dx, dy;
        DWORD later;  // after the first click
        bool dbl;
    };
    const Case cases[] = {
        {"half the box away, at once", box / 2, 0, 0, true},
        {"outside the box", box + 1, 0, 0, false},
        {"half the box below", 0, boxY / 2, 0, true},
        {"below the box", 0, boxY / 2 + 1, 0, false},
        {"in time", 0, 0, GetDoubleClickTime() - 1, true},
        {"too late", 0, 0, GetDoubleClickTime() + 1, false},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        POINT p = {40, 40};
        ClientToScreen(top, &p);
        const DWORD t = GetTickCount() + 10;
        kwplat::WinInjectMouseButton(0, true, p.x, p.y, t);
        kwplat::WinInjectMouseButton(0, false, p.x, p.y, t);
        kwplat::WinInjectMouseButton(0, true, p.x + c.dx, p.y + c.dy, t + c.later);
        kwplat::WinInjectMouseButton(0, false, p.x + c.dx, p.y + c.dy, t + c.later);
        kwtest::PumpMessages();
        EXPECT_EQ(!g_seen.empty(), c.dbl) << c.what;
        kwplat::ClockAdvanceForTest(GetDoubleClickTime() + c.later + 20);
    }
}

struct Press {
    UINT msg;
    DWORD time;
    POINT pt;
};
std::vector<Press> g_presses;

LRESULT PressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
        const DWORD pos = GetMessagePos();
        g_presses.push_back({msg, static_cast<DWORD>(GetMessageTime()), {GET_X_LPARAM(pos), GET_Y_LPARAM(pos)}});
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A third click is a plain press again, and a fourth pairs with it into a double click. Views
// that select more on a third click compare the press with the double click by message time and
// message position against GetDoubleClickTime and the double-click box, so both must be the
// event's own, whenever the message is handled.
TEST_F(TestClock, ThirdClicksArePressesWithTheirOwnTimeAndPlace) {
    wintest::RegisterOnce("PressWnd", PressProc, CS_DBLCLKS);
    HWND w = CreateWindowExA(0, "PressWnd", "", WS_POPUP | WS_VISIBLE, 200, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(w, nullptr);
    kwtest::PumpMessages();
    const int halfX = GetSystemMetrics(SM_CXDOUBLECLK) / 2, halfY = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    const DWORD gap = GetDoubleClickTime() / 4;
    const DWORD t = GetTickCount() + 10;
    const POINT at[4] = {{250, 50}, {250 + halfX, 50}, {250, 50 + halfY}, {250 - halfX, 50}};
    g_presses.clear();
    for (int i = 0; i < 4; ++i) {
        kwplat::WinInjectMouseButton(0, true, at[i].x, at[i].y, t + i * gap);
        kwplat::WinInjectMouseButton(0, false, at[i].x, at[i].y, t + i * gap + 1);
    }
    kwplat::ClockAdvanceForTest(GetDoubleClickTime() * 3);  // handled long after the clicks
    kwtest::PumpMessages();
    const UINT expected[4] = {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK};
    ASSERT_EQ(g_presses.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g_presses[i].msg, expected[i]) << i;
        EXPECT_EQ(g_presses[i].time, t + i * gap) << i;
        EXPECT_EQ(g_presses[i].pt.x, at[i].x) << i;
        EXPECT_EQ(g_presses[i].pt.y, at[i].y) << i;
    }
    // The third click lies within the double click's time and box: a view's triple click.
    const Press& dbl = g_presses[1];
    const Press& third = g_presses[2];
    EXPECT_LE(third.time - dbl.time, GetDoubleClickTime());
    EXPECT_LE(std::abs(third.pt.x - dbl.pt.x), GetSystemMetrics(SM_CXDOUBLECLK));
    EXPECT_LE(std::abs(third.pt.y - dbl.pt.y), GetSystemMetrics(SM_CYDOUBLECLK));
    DestroyWindow(w);
    kwtest::PumpMessages();
}

TEST_F(TestClock, ACaretWithBlinkingOffStaysDrawn) {
    const UINT blink = GetCaretBlinkTime();
    ASSERT_TRUE(CreateCaret(top, nullptr, 2, 20));
    SetCaretPos(10, 10);
    ShowCaret(top);
    kwtest::PumpMessages();
    const uint32_t drawn = PixelAt(top, 10, 15);
    // Blinking: a blink period later the caret is off.
    kwplat::ClockAdvanceForTest(blink + 1);
    kwtest::PumpMessages();
    EXPECT_NE(PixelAt(top, 10, 15), drawn);
    // Switched off (INFINITE): drawn at once and through any number of periods.
    SetCaretBlinkTime(INFINITE);
    EXPECT_EQ(PixelAt(top, 10, 15), drawn);
    for (int i = 0; i < 3; ++i) {
        kwplat::ClockAdvanceForTest(blink + 1);
        kwtest::PumpMessages();
        EXPECT_EQ(PixelAt(top, 10, 15), drawn);
    }
    SetCaretBlinkTime(blink);
    DestroyCaret();
}

TEST_F(TestClock, MediaKeysBecomeApplicationCommandsOfTheParent) {
    wintest::RegisterOnce("ClockChild", DefWindowProcA);
    HWND child = CreateWindowExA(0, "ClockChild", "", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    SetFocus(child);
    const struct {
        UINT vk;
        int command;
    } keys[] = {{VK_MEDIA_NEXT_TRACK, APPCOMMAND_MEDIA_NEXTTRACK},
                {VK_MEDIA_PREV_TRACK, APPCOMMAND_MEDIA_PREVIOUSTRACK},
                {VK_MEDIA_STOP, APPCOMMAND_MEDIA_STOP},
                {VK_MEDIA_PLAY_PAUSE, APPCOMMAND_MEDIA_PLAY_PAUSE}};
    for (const auto& k : keys) {
        g_seen.clear();
        kwplat::WinInjectKey(k.vk, true, GetTickCount());
        kwplat::WinInjectKey(k.vk, false, GetTickCount());
        kwtest::PumpMessages();
        ASSERT_EQ(g_seen.size(), 1u) << k.vk;
        EXPECT_EQ(g_seen[0].first, static_cast<UINT>(WM_APPCOMMAND));
        EXPECT_EQ(GET_APPCOMMAND_LPARAM(g_seen[0].second), k.command);
    }
    // Other keys are no commands.
    g_seen.clear();
    kwplat::WinInjectKey('A', true, GetTickCount());
    kwplat::WinInjectKey('A', false, GetTickCount());
    kwtest::PumpMessages();
    EXPECT_TRUE(g_seen.empty());
    DestroyWindow(child);
}

}  // namespace
