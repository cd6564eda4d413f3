// Accelerator tables: made at run time and copied back, and key input translated into the
// commands they name (modifiers matched exactly, characters, system commands, commands of
// disabled menu items swallowed).
#include <gtest/gtest.h>

#include <vector>

#include "platform/menu.h"
#include "platform/tests/win_log.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

std::vector<std::pair<UINT, WPARAM>> g_got;
LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND || msg == WM_SYSCOMMAND) {
        g_got.emplace_back(msg, wParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Runs the thread's loop with the table, as the program's main loop does.
void Loop(HWND hwnd, HACCEL table) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (TranslateAcceleratorA(hwnd, table, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

TEST(Accelerators, TablesAndTranslation) {
    ACCEL entries[] = {
        {FVIRTKEY | FCONTROL, 'O', 100},
        {FVIRTKEY | FCONTROL | FSHIFT, 'O', 101},
        {FVIRTKEY, VK_F5, 102},
        {0, 'a', 103},  // the character, as typed
        {FVIRTKEY | FALT, VK_F4, SC_CLOSE},
        {FVIRTKEY, VK_DELETE, 104},
    };
    HACCEL table = CreateAcceleratorTableA(entries, 6);
    ASSERT_NE(table, nullptr);
    ACCEL back[6];
    EXPECT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 6);
    EXPECT_EQ(CopyAcceleratorTableA(table, back, 6), 6);
    EXPECT_EQ(back[3].cmd, 103);
    EXPECT_EQ(CreateAcceleratorTableA(entries, 0), nullptr);

    wintest::RegisterOnce("AccelWnd", Proc);
    HWND w = CreateWindowExA(0, "AccelWnd", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    SetActiveWindow(w);
    SetFocus(w);
    // Item 104's menu item is disabled: its key is swallowed without a command.
    HMENU bar = CreateMenu(), edit = CreatePopupMenu();
    AppendMenuA(edit, MF_STRING | MF_GRAYED, 104, "Delete");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), "Edit");
    SetMenu(w, bar);
    Loop(w, table);

    struct Case {
        const char* what;
        std::vector<UINT> held;
        UINT key;
        std::vector<std::pair<UINT, WPARAM>> want;
    } cases[] = {
        {"Ctrl+O", {VK_CONTROL}, 'O', {{WM_COMMAND, MAKEWPARAM(100, 1)}}},
        {"Ctrl+Shift+O", {VK_CONTROL, VK_SHIFT}, 'O', {{WM_COMMAND, MAKEWPARAM(101, 1)}}},
        {"O alone", {}, 'O', {}},
        {"F5", {}, VK_F5, {{WM_COMMAND, MAKEWPARAM(102, 1)}}},
        {"Shift+F5 differs", {VK_SHIFT}, VK_F5, {}},
        {"character a", {}, 'A', {{WM_COMMAND, MAKEWPARAM(103, 1)}}},
        {"Alt+F4 is a system command", {VK_MENU}, VK_F4, {{WM_SYSCOMMAND, SC_CLOSE}}},
        {"disabled item's key", {}, VK_DELETE, {}},
    };
    for (const Case& c : cases) {
        g_got.clear();
        for (UINT k : c.held) kwplat::WinInjectKey(k, true, 0);
        kwplat::WinInjectKey(c.key, true, 0);
        kwplat::WinInjectKey(c.key, false, 0);
        for (UINT k : c.held) kwplat::WinInjectKey(k, false, 0);
        Loop(w, table);
        EXPECT_EQ(g_got, c.want) << c.what;
    }
    DestroyWindow(w);
    DestroyMenu(bar);
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    EXPECT_FALSE(DestroyAcceleratorTable(table));
}

}  // namespace
