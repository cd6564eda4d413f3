// Tests of the shell's modal dialogs from the language module: placed at their anchor (below it,
// or above it near the desktop's bottom), ended with the value the dialog gives, and refused
// while another modal loop runs.
#include <gtest/gtest.h>

#include "app/shell/shell.h"
#include "app/shell/tests/shellrig.h"
#include "platform/dialog.h"

namespace {

using ShellDialogs = shelltest::RunningShell;

constexpr UINT kDlgDefaults = 1003;  // a dialog of the program's resources
constexpr UINT kEnd = WM_APP + 1;

struct Seen {
    RECT rect{};
    LONG_PTR nested = 0;
};
Seen g_seen;

INT_PTR DialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        PostMessageA(dialog, kEnd, 0, 0);
        return TRUE;
    }
    if (message == kEnd) {
        GetWindowRect(dialog, &g_seen.rect);
        g_seen.nested = App_RunDialogModal(kDlgDefaults, DialogProc, 0, FALSE, nullptr, nullptr);
        App_EndModalLoop(dialog, 7);
        return TRUE;
    }
    return FALSE;
}

TEST_F(ShellDialogs, OpensAtItsAnchorAndAnswersWhatTheDialogGives) {
    RECT desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    SetFocus(frame_);
    HWND focused = GetFocus();
    // Room below the anchor: it opens 2 pixels under it.
    const RECT high{40, 50, 140, 70};
    g_seen = {};
    EXPECT_EQ(App_RunDialogModal(kDlgDefaults, DialogProc, 0, FALSE, &high, nullptr), 7);
    EXPECT_EQ(g_seen.nested, -1);  // a second modal loop is refused
    EXPECT_EQ(g_seen.rect.left, 40);
    EXPECT_EQ(g_seen.rect.top, 72);
    const int height = g_seen.rect.bottom - g_seen.rect.top;
    ASSERT_GT(height, 0);
    EXPECT_FALSE(App_IsModalLoopRunning());
    EXPECT_EQ(GetFocus(), focused);  // the focus went back
    // Near the desktop's bottom: it opens above the anchor.
    const RECT low{60, desktop.bottom - 30, 160, desktop.bottom - 10};
    g_seen = {};
    EXPECT_EQ(App_RunDialogModal(kDlgDefaults, DialogProc, 0, FALSE, &low, nullptr), 7);
    EXPECT_EQ(g_seen.rect.left, 60);
    EXPECT_EQ(g_seen.rect.top, low.top - height - 2);
    // A dialog the language module does not have.
    EXPECT_EQ(App_RunDialogModal(59999, DialogProc, 0, FALSE, nullptr, nullptr), -1);
    EXPECT_FALSE(App_IsModalLoopRunning());
}

}  // namespace
