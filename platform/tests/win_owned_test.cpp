// Owned windows and the z-order: activating an owner keeps the windows it owns (tool windows,
// palettes) above it, as they are meant to float over it.
#include <gtest/gtest.h>

#include "platform/tests/win_log.h"
#include "platform/window.h"

namespace {

TEST(OwnedWindows, ActivatingTheOwnerKeepsItsOwnedWindowsAboveIt) {
    wintest::RegisterOnce("OwnedZ", DefWindowProcA);
    HWND owner = CreateWindowExA(0, "OwnedZ", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 400, nullptr,
                                 nullptr, nullptr, nullptr);
    HWND tool = CreateWindowExA(WS_EX_TOOLWINDOW, "OwnedZ", "Tool", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100, 200,
                                150, owner, nullptr, nullptr, nullptr);
    HWND other = CreateWindowExA(0, "OwnedZ", "Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 600, 400, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner && tool && other);
    const POINT inTool{200, 200};
    SetActiveWindow(other);
    EXPECT_EQ(WindowFromPoint(inTool), other);  // another window may cover both
    SetActiveWindow(owner);
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_EQ(WindowFromPoint(inTool), tool);
    EXPECT_EQ(WindowFromPoint(POINT{500, 380}), owner);
    DestroyWindow(other);
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(tool));  // owned windows go with their owner
}

// Raising or maximising the owner without activating it (start-up, placement, layout) keeps
// what it owns above it too: a floating pane is never hidden under its frame.
TEST(OwnedWindows, RaisingOrMaximisingTheOwnerKeepsItsOwnedWindowsAboveIt) {
    wintest::RegisterOnce("OwnedZ", DefWindowProcA);
    HWND owner = CreateWindowExA(0, "OwnedZ", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 400, nullptr,
                                 nullptr, nullptr, nullptr);
    HWND tool = CreateWindowExA(WS_EX_TOOLWINDOW, "OwnedZ", "Tool", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 100, 200,
                                150, owner, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner && tool);
    const POINT inTool{200, 200};
    SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(WindowFromPoint(inTool), tool);
    ShowWindow(owner, SW_MAXIMIZE);
    EXPECT_EQ(WindowFromPoint(inTool), tool);
    SetWindowPos(tool, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(WindowFromPoint(inTool), tool);
    DestroyWindow(owner);
}

}  // namespace
