// The pointer as drags that pull it along see it: SetCursorPos posts the move it causes, a clip
// holds the pointer and injected moves inside, a display that cannot move the pointer says so,
// and keys carry their repeat bit and the keyboard state of their own moment.
#include <gtest/gtest.h>

#include <vector>

#include "platform/tests/win_log.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool ctrlDown;  // GetKeyState(VK_CONTROL) while the message was handled
};
std::vector<Seen> g_seen;

LRESULT PointerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_MOUSEMOVE || msg == WM_KEYDOWN || msg == WM_KEYUP)
        g_seen.push_back({msg, wParam, lParam, GetKeyState(VK_CONTROL) < 0});
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

struct Pointer : ::testing::Test {
    HWND top = nullptr;
    DWORD t = 70000;
    void SetUp() override {
        wintest::RegisterOnce("PointerWnd", PointerProc, 0, nullptr);
        top = CreateWindowExA(0, "PointerWnd", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 150, nullptr, nullptr,
                              nullptr, nullptr);
        ASSERT_NE(top, nullptr);
        SetFocus(top);
        kwtest::PumpMessages();
        g_seen.clear();
    }
    void TearDown() override {
        ClipCursor(nullptr);
        kwplat::WinRefuseCursorWarpsForTest(false);
        DestroyWindow(top);
        kwtest::PumpMessages();
    }
};

TEST_F(Pointer, SetCursorPosPostsTheMoveItCauses) {
    ASSERT_TRUE(SetCursorPos(150, 160));
    POINT at{};
    GetCursorPos(&at);
    EXPECT_EQ(at.x, 150);
    EXPECT_EQ(at.y, 160);
    EXPECT_TRUE(g_seen.empty()) << "posted, not sent while the caller still runs";
    kwtest::PumpMessages();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, UINT(WM_MOUSEMOVE));
    EXPECT_EQ(SHORT(LOWORD(g_seen[0].lParam)), 50);
    EXPECT_EQ(SHORT(HIWORD(g_seen[0].lParam)), 60);
}

TEST_F(Pointer, AClipHoldsThePointerAndInjectedMovesInside) {
    const RECT clip{120, 120, 180, 170};
    ASSERT_TRUE(ClipCursor(&clip));
    RECT got{};
    GetClipCursor(&got);
    EXPECT_EQ(got.right, 180);
    kwplat::WinInjectMouseMove(250, 240, t += 10);
    kwtest::PumpMessages();
    POINT at{};
    GetCursorPos(&at);
    EXPECT_EQ(at.x, 179);
    EXPECT_EQ(at.y, 169);
    SetCursorPos(10, 10);
    GetCursorPos(&at);
    EXPECT_EQ(at.x, 120);
    EXPECT_EQ(at.y, 120);
    ClipCursor(nullptr);
    SetCursorPos(10, 10);
    GetCursorPos(&at);
    EXPECT_EQ(at.x, 10);
}

TEST_F(Pointer, ADisplayThatCannotMoveThePointerSaysSoAndPostsNothing) {
    SetCursorPos(150, 150);
    kwtest::PumpMessages();
    g_seen.clear();
    kwplat::WinRefuseCursorWarpsForTest(true);
    EXPECT_FALSE(SetCursorPos(160, 170));
    POINT at{};
    GetCursorPos(&at);
    EXPECT_EQ(at.x, 150);
    EXPECT_EQ(at.y, 150);
    kwtest::PumpMessages();
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(Pointer, KeysCarryTheirRepeatBitAndTheKeyboardOfTheirMoment) {
    // All queued before any is handled: each sees Ctrl as it was when it was typed.
    kwplat::WinInjectKey(VK_CONTROL, true, t += 10);
    kwplat::WinInjectKey('A', true, t += 10);
    kwplat::WinInjectKey('A', true, t += 10);  // held: a repeat
    kwplat::WinInjectKey(VK_CONTROL, false, t += 10);
    kwplat::WinInjectKey('A', false, t += 10);
    kwplat::WinInjectKey(VK_NUMPAD0 + 5, true, t += 10);
    kwtest::PumpMessages();
    std::vector<Seen> keys;
    for (const Seen& s : g_seen)
        if (s.wParam == 'A' || s.wParam == VK_NUMPAD0 + 5) keys.push_back(s);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].lParam & (1L << 30), 0) << "first press";
    EXPECT_NE(keys[1].lParam & (1L << 30), 0) << "auto-repeat";
    EXPECT_TRUE(keys[0].ctrlDown);
    EXPECT_TRUE(keys[1].ctrlDown);
    EXPECT_EQ(keys[2].message, UINT(WM_KEYUP));
    EXPECT_FALSE(keys[2].ctrlDown);
    EXPECT_NE(keys[3].wParam, WPARAM('5')) << "keypad digits are keys of their own";
    kwplat::WinInjectKey(VK_NUMPAD0 + 5, false, t += 10);
    kwtest::PumpMessages();
}

}  // namespace
