// Menus: item editing and queries by command and by position (also on menus loaded from
// templates), pop-up menus chosen with the keyboard and the mouse with the notifications the
// owner gets, the arrow of a submenu item, help for an item asked with F1, and the menu bar of
// a frame driven with Alt and mnemonics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/tests/gdi_canvas.h"
#include "platform/tests/win_log.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

std::vector<WPARAM> g_commands;
std::vector<HELPINFO> g_help;
LRESULT OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) g_commands.push_back(wParam);
    if (msg == WM_HELP) g_help.push_back(*reinterpret_cast<const HELPINFO*>(lParam));
    return wintest::LoggingProc(hwnd, msg, wParam, lParam);
}

HWND MakeOwner(DWORD style = WS_POPUP | WS_VISIBLE) {
    wintest::RegisterOnce("MenuOwner", OwnerProc, 0, reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)));
    HWND w = CreateWindowExA(0, "MenuOwner", "owner", style, 100, 100, 400, 300, nullptr, nullptr, nullptr, nullptr);
    wintest::Name(w, "owner");
    SetActiveWindow(w);
    SetFocus(w);
    kwtest::PumpMessages();
    g_commands.clear();
    return w;
}

void Key(UINT vk) {
    kwplat::WinInjectKey(vk, true, 0);
    kwplat::WinInjectKey(vk, false, 0);
}

std::string Text(HMENU m, UINT item, UINT flags) {
    char buf[64] = {};
    GetMenuStringA(m, item, buf, sizeof buf, flags);
    return buf;
}

// File [New 10, Open 11, -, Recent > [One 21, Two 22], Save 12]
HMENU MakeFileMenu() {
    HMENU recent = CreatePopupMenu();
    AppendMenuA(recent, MF_STRING, 21, "&One");
    AppendMenuA(recent, MF_STRING, 22, "&Two");
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, 10, "&New\tCtrl+N");
    AppendMenuA(file, MF_STRING, 11, "&Open...");
    AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), "&Recent");
    AppendMenuA(file, MF_STRING | MF_GRAYED, 12, "&Save");
    return file;
}

TEST(MenuItems, EditingAndQueries) {
    HMENU file = MakeFileMenu();
    HMENU recent = GetSubMenu(file, 3);
    ASSERT_TRUE(IsMenu(recent));
    EXPECT_EQ(GetMenuItemCount(file), 5);
    // By command the pop-ups are searched too.
    EXPECT_EQ(Text(file, 22, MF_BYCOMMAND), "&Two");
    EXPECT_EQ(Text(file, 1, MF_BYPOSITION), "&Open...");
    EXPECT_EQ(GetMenuState(file, 12, MF_BYCOMMAND), UINT(MF_GRAYED));
    EXPECT_EQ(GetMenuState(file, 3, MF_BYPOSITION), UINT((2 << 8) | MF_POPUP));
    EXPECT_EQ(GetMenuState(file, 99, MF_BYCOMMAND), 0xFFFFFFFFu);

    EXPECT_EQ(EnableMenuItem(file, 12, MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(GetMenuState(file, 12, MF_BYCOMMAND), 0u);
    EXPECT_EQ(EnableMenuItem(file, 99, MF_GRAYED), -1);
    EXPECT_EQ(CheckMenuItem(file, 21, MF_CHECKED), 0u);
    EXPECT_EQ(CheckMenuItem(file, 21, MF_UNCHECKED), DWORD(MF_CHECKED));
    EXPECT_TRUE(CheckMenuRadioItem(recent, 21, 22, 22, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuState(recent, 22, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
    EXPECT_FALSE(CheckMenuRadioItem(recent, 21, 22, 10, MF_BYCOMMAND));  // not within the range

    // Insert before a command, modify, delete and remove.
    EXPECT_TRUE(InsertMenuA(file, 11, MF_BYCOMMAND | MF_STRING, 15, "&Close"));
    EXPECT_EQ(GetMenuItemID(file, 1), 15u);
    EXPECT_TRUE(ModifyMenuA(file, 15, MF_BYCOMMAND | MF_STRING, 16, "Close &All"));
    EXPECT_EQ(Text(file, 16, MF_BYCOMMAND), "Close &All");
    EXPECT_TRUE(DeleteMenu(file, 16, MF_BYCOMMAND));
    EXPECT_FALSE(DeleteMenu(file, 16, MF_BYCOMMAND));
    EXPECT_TRUE(RemoveMenu(file, 3, MF_BYPOSITION));  // the pop-up survives its removal
    EXPECT_TRUE(IsMenu(recent));
    EXPECT_EQ(GetMenuItemCount(file), 4);

    // The item-information record, with every field.
    MENUITEMINFOA mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_DATA | MIIM_SUBMENU | MIIM_FTYPE;
    mii.wID = 30;
    mii.dwTypeData = const_cast<char*>("&Recent files");
    mii.fState = MFS_CHECKED;
    mii.dwItemData = 0xABCD;
    mii.hSubMenu = recent;
    EXPECT_TRUE(InsertMenuItemA(file, 0, TRUE, &mii));
    MENUITEMINFOA got{};
    char buf[8];
    got.cbSize = sizeof got;
    got.fMask = mii.fMask;
    got.dwTypeData = buf;
    got.cch = sizeof buf;
    EXPECT_TRUE(GetMenuItemInfoA(file, 0, TRUE, &got));
    EXPECT_EQ(got.wID, 30u);
    EXPECT_STREQ(buf, "&Recent");  // cut to the buffer
    EXPECT_EQ(got.cch, 7u);
    EXPECT_EQ(got.fState, UINT(MFS_CHECKED));
    EXPECT_EQ(got.dwItemData, 0xABCDu);
    EXPECT_EQ(got.hSubMenu, recent);
    got.fMask = MIIM_STATE;
    got.fState = MFS_GRAYED | MFS_DEFAULT;
    EXPECT_TRUE(SetMenuItemInfoA(file, 30, FALSE, &got));
    EXPECT_EQ(GetMenuDefaultItem(file, TRUE, 0), 0xFFFFFFFFu);  // disabled defaults are not given
    EXPECT_EQ(GetMenuDefaultItem(file, FALSE, GMDI_USEDISABLED), 30u);
    EXPECT_TRUE(SetMenuDefaultItem(file, 2, TRUE));
    EXPECT_EQ(GetMenuDefaultItem(file, TRUE, 0), 2u);
    EXPECT_TRUE(DestroyMenu(file));
    EXPECT_FALSE(IsMenu(recent));  // inserted pop-ups go with their menu
}

TEST(MenuItems, TemplateMenusAreEditable) {
    // A plain template: File [Open 1, Exit 2 (grayed)].
    const char16_t tmpl[] = {0, 0,  MF_POPUP | MF_END, u'F', u'i', u'l', u'e', 0, 0, 1, u'O', u'p', u'e', u'n', 0,
                             MF_END | MF_GRAYED, 2, u'E', u'x', u'i', u't', 0};
    HMENU bar = LoadMenuIndirectA(tmpl);
    ASSERT_NE(bar, nullptr);
    HMENU file = GetSubMenu(bar, 0);
    EXPECT_EQ(GetMenuState(file, 2, MF_BYCOMMAND), UINT(MF_GRAYED));
    EXPECT_TRUE(AppendMenuA(file, MF_STRING, 3, "Added"));
    EXPECT_EQ(GetMenuItemCount(file), 3);
    EXPECT_TRUE(DestroyMenu(bar));
}

// ---- Pop-up menus ---------------------------------------------------------------------------

struct KeyCase {
    const char* what;
    std::vector<UINT> keys;
    UINT chosen;
};

TEST(PopupMenu, ChosenWithTheKeyboard) {
    HWND owner = MakeOwner();
    const KeyCase cases[] = {
        {"first item", {VK_DOWN, VK_RETURN}, 10},
        {"skips the separator into the pop-up", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}, 22},
        {"wraps upwards", {VK_UP, VK_UP, VK_RIGHT, VK_RETURN}, 21},
        {"mnemonic", {'O'}, 11},
        {"mnemonic in a pop-up", {'R', 'T'}, 22},
        {"grayed item is not chosen", {'S', VK_ESCAPE}, 0},
        {"escape", {VK_DOWN, VK_ESCAPE}, 0},
        {"escape closes one level", {'R', VK_ESCAPE, VK_UP, VK_RETURN}, 11},
    };
    for (const KeyCase& c : cases) {
        HMENU file = MakeFileMenu();
        for (UINT k : c.keys) Key(k);
        EXPECT_EQ(UINT(TrackPopupMenuEx(file, TPM_RETURNCMD, 120, 120, owner, nullptr)), c.chosen) << c.what;
        kwtest::PumpMessages();
        EXPECT_TRUE(g_commands.empty()) << c.what;  // the command was returned, not sent
        DestroyMenu(file);
    }
    DestroyWindow(owner);
}

TEST(PopupMenu, NotificationsAndCommand) {
    HWND owner = MakeOwner();
    HMENU file = MakeFileMenu();
    wintest::g_watch = {WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_UNINITMENUPOPUP, WM_EXITMENULOOP,
                        WM_COMMAND};
    wintest::TakeLog();
    for (UINT k : {UINT('R'), UINT(VK_RETURN)}) Key(k);  // opens Recent, chooses One
    EXPECT_TRUE(TrackPopupMenu(file, 0, 120, 120, 0, owner, nullptr));
    kwtest::PumpMessages();
    EXPECT_EQ(wintest::TakeLog(),
              (std::vector<wintest::Entry>{{"owner", WM_ENTERMENULOOP},
                                           {"owner", WM_INITMENU},
                                           {"owner", WM_INITMENUPOPUP},
                                           {"owner", WM_INITMENUPOPUP},
                                           {"owner", WM_UNINITMENUPOPUP},
                                           {"owner", WM_UNINITMENUPOPUP},
                                           {"owner", WM_EXITMENULOOP},
                                           {"owner", WM_COMMAND}}));
    EXPECT_EQ(g_commands, std::vector<WPARAM>{21});
    // Without notifications the owner hears nothing but the command.
    g_commands.clear();
    Key(VK_DOWN);
    Key(VK_RETURN);
    EXPECT_TRUE(TrackPopupMenu(file, TPM_NONOTIFY, 120, 120, 0, owner, nullptr));
    kwtest::PumpMessages();
    EXPECT_EQ(wintest::TakeLog(), (std::vector<wintest::Entry>{{"owner", WM_COMMAND}}));
    EXPECT_EQ(g_commands, std::vector<WPARAM>{10});
    wintest::g_watch.clear();
    DestroyMenu(file);
    DestroyWindow(owner);
}

// Mouse input is given once the pop-up is up: from a timer that the menu loop dispatches.
std::vector<POINT> g_clicks;
void ClickLater(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    for (POINT p : g_clicks) {
        kwplat::WinInjectMouseMove(p.x, p.y, 0);
        kwplat::WinInjectMouseButton(0, true, p.x, p.y, 0);
        kwplat::WinInjectMouseButton(0, false, p.x, p.y, 0);
    }
}

TEST(PopupMenu, ChosenWithTheMouse) {
    HWND owner = MakeOwner();
    struct Case {
        const char* what;
        std::vector<POINT> clicks;
        UINT chosen;
    } cases[] = {
        // Items are 20 pixels high below a 3-pixel edge; the pop-up opens at (120, 120).
        {"second item", {{140, 123 + 30}}, 11},
        {"grayed item, then outside", {{140, 123 + 8 + 90}, {20, 20}}, 0},
        {"outside", {{20, 20}}, 0},
    };
    for (const Case& c : cases) {
        HMENU file = MakeFileMenu();
        g_clicks = c.clicks;
        SetTimer(owner, 7, 1, ClickLater);
        EXPECT_EQ(UINT(TrackPopupMenuEx(file, TPM_RETURNCMD, 120, 120, owner, nullptr)), c.chosen) << c.what;
        DestroyMenu(file);
    }
    DestroyWindow(owner);
}

TEST(PopupMenu, AlignmentKeepsItOnTheScreen) {
    HWND owner = MakeOwner();
    HMENU file = MakeFileMenu();
    // Right- and bottom-aligned at a point: the pop-up lies left of and above it. Escape ends it
    // after the check, made from inside the loop when the first item is selected.
    static RECT seen;
    struct Probe {
        static void Look(HWND hwnd, UINT, UINT_PTR id, DWORD) {
            KillTimer(hwnd, id);
            HWND popup = FindWindowA("KwMenuPopup", nullptr);
            GetWindowRect(popup, &seen);
            EndMenu();
        }
    };
    SetTimer(owner, 8, 1, Probe::Look);
    TrackPopupMenuEx(file, TPM_RETURNCMD | TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 300, 300, owner, nullptr);
    EXPECT_EQ(seen.right, 300);
    EXPECT_EQ(seen.bottom, 300);
    EXPECT_LT(seen.left, 300);
    EXPECT_EQ(FindWindowA("KwMenuPopup", nullptr), nullptr);  // gone with the loop
    DestroyMenu(file);
    DestroyWindow(owner);
}

// The pop-up is read from a timer that the menu loop dispatches while it is up.
char g_submenuArrow = 0;
void ReadPopupThenLeave(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    HWND popup = FindWindowA("KwMenuPopup", nullptr);
    UpdateWindow(popup);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (popup && kwplat::WinReadWindowPixels(popup, px, w, h)) {
        // The fourth item (below a 3-pixel edge, two items of 20 and a separator of 8) opens
        // a submenu and carries its arrow at its right end.
        const int top = 3 + 20 + 20 + 8;
        g_submenuArrow = ArrowPointing(px.data(), w, RECT{w - 3 - 16, top + 2, w - 3, top + 20 - 2},
                                       SysColorPixel(COLOR_MENUTEXT));
    }
    EndMenu();
}

TEST(PopupMenu, SubmenuItemShowsAnArrowPointingRight) {
    HWND owner = MakeOwner();
    HMENU file = MakeFileMenu();
    g_submenuArrow = 0;
    SetTimer(owner, 7, 1, ReadPopupThenLeave);
    EXPECT_EQ(TrackPopupMenuEx(file, TPM_RETURNCMD, 120, 120, owner, nullptr), 0);
    EXPECT_EQ(g_submenuArrow, 'R');
    DestroyMenu(file);
    DestroyWindow(owner);
}

TEST(PopupMenu, F1AsksTheOwnerForTheSelectedItemsHelp) {
    HWND owner = MakeOwner();
    const struct {
        const char* what;
        std::vector<UINT> keys;
        int id;
        bool inSubmenu;
    } cases[] = {
        {"second item", {VK_DOWN, VK_DOWN, VK_F1, VK_ESCAPE}, 11, false},
        {"item of a submenu", {'R', VK_DOWN, VK_F1, VK_ESCAPE, VK_ESCAPE}, 22, true},
        {"nothing selected", {VK_F1, VK_ESCAPE}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HMENU file = MakeFileMenu();
        MENUITEMINFOA sub{};
        sub.cbSize = sizeof sub;
        sub.fMask = MIIM_SUBMENU;
        ASSERT_TRUE(GetMenuItemInfoA(file, 3, TRUE, &sub));
        HMENU recent = sub.hSubMenu;
        g_help.clear();
        for (UINT k : c.keys) Key(k);
        EXPECT_EQ(TrackPopupMenuEx(file, TPM_RETURNCMD, 120, 120, owner, nullptr), 0);  // help chooses nothing
        kwtest::PumpMessages();
        ASSERT_EQ(g_help.size(), 1u);
        EXPECT_EQ(g_help[0].iContextType, HELPINFO_MENUITEM);
        EXPECT_EQ(g_help[0].iCtrlId, c.id);
        EXPECT_EQ(g_help[0].hItemHandle, c.inSubmenu ? recent : file);
        DestroyMenu(file);
    }
    DestroyWindow(owner);
}

// ---- Menu bar -------------------------------------------------------------------------------

TEST(MenuBar, FrameMakesRoomAndAltOpensIt) {
    HWND frame = MakeOwner(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    RECT before, after;
    GetClientRect(frame, &before);
    HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(MakeFileMenu()), "&File");
    HMENU edit = CreatePopupMenu();
    AppendMenuA(edit, MF_STRING, 40, "&Undo");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), "&Edit");
    ASSERT_TRUE(SetMenu(frame, bar));
    EXPECT_EQ(GetMenu(frame), bar);
    GetClientRect(frame, &after);
    EXPECT_EQ(after.bottom, before.bottom - 20);
    RECT wr;
    GetWindowRect(frame, &wr);
    POINT client{0, 0};
    ClientToScreen(frame, &client);
    EXPECT_EQ(SendMessageA(frame, WM_NCHITTEST, 0, MAKELPARAM(wr.left + 10, client.y - 10)), HTMENU);

    struct Case {
        const char* what;
        std::vector<UINT> keys;  // with Alt held around the first key
        std::vector<WPARAM> commands;
    } cases[] = {
        {"Alt+E, Enter", {'E', VK_RETURN}, {40}},
        {"Alt+F, down twice", {'F', VK_DOWN, VK_RETURN}, {11}},
        {"Alt+F, right to Edit", {'F', VK_RIGHT, VK_RETURN}, {40}},
        {"Alt+F, escape twice", {'F', VK_ESCAPE, VK_ESCAPE}, {}},
    };
    for (const Case& c : cases) {
        g_commands.clear();
        kwplat::WinInjectKey(VK_MENU, true, 0);
        Key(c.keys[0]);
        kwplat::WinInjectKey(VK_MENU, false, 0);
        for (size_t i = 1; i < c.keys.size(); ++i) Key(c.keys[i]);
        kwtest::PumpMessages();
        kwtest::PumpMessages();
        EXPECT_EQ(g_commands, c.commands) << c.what;
    }
    // F10 selects the bar; Down opens File, Enter takes New.
    g_commands.clear();
    Key(VK_F10);
    Key(VK_DOWN);
    Key(VK_RETURN);
    kwtest::PumpMessages();
    kwtest::PumpMessages();
    EXPECT_EQ(g_commands, std::vector<WPARAM>{10});
    DestroyWindow(frame);
    DestroyMenu(bar);
}

LRESULT FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) SetMenu(hwnd, static_cast<HMENU>(reinterpret_cast<const CREATESTRUCTA*>(lParam)->lpCreateParams));
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A frame made hidden, given its bar while hidden, shown (also maximised) and then titled (the
// order a program's start-up takes) shows the bar's labels at once, without any later redraw:
// the caption's repaint for the new title must not wipe them.
TEST(MenuBar, LabelsAreDrawnWhenAHiddenFrameIsFirstShown) {
    for (int show : {SW_SHOWNORMAL, SW_MAXIMIZE}) {
        // Made with no size and given its bar while it is made, as a frame that is placed once
        // it exists.
        wintest::RegisterOnce("MenuFrame", FrameProc, 0,
                              reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)));
        HMENU bar = CreateMenu();
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(MakeFileMenu()), "&File");
        HWND frame = CreateWindowExA(0, "MenuFrame", "frame",
                                     WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | (show == SW_MAXIMIZE ? WS_MAXIMIZE : 0),
                                     50, 50, 0, 0, nullptr, nullptr, nullptr, bar);
        ASSERT_EQ(GetMenu(frame), bar);
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        placement.showCmd = SW_HIDE;
        placement.rcNormalPosition = RECT{60, 60, 460, 360};
        SetWindowPlacement(frame, &placement);
        UpdateWindow(frame);
        ShowWindow(frame, show);
        UpdateWindow(frame);
        kwtest::PumpMessages();
        SetWindowTextA(frame, "Untitled - frame");
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        ASSERT_TRUE(kwplat::WinReadWindowPixels(frame, px, w, h));
        RECT wr;
        GetWindowRect(frame, &wr);
        POINT client{0, 0};
        ClientToScreen(frame, &client);
        const int barBottom = client.y - wr.top;
        const uint32_t ink = SysColorPixel(COLOR_MENUTEXT);
        int inked = 0;
        for (int y = barBottom - 20; y < barBottom; ++y)
            for (int x = 0; x < 60 && x < w; ++x)
                if (y >= 0 && y < h && (px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF) == ink) ++inked;
        EXPECT_GT(inked, 10) << "show command " << show;
        DestroyWindow(frame);
        DestroyMenu(bar);
    }
}

// Owner-drawn items: the owner measures each once (the system adds the check-mark column to
// its width) until the item changes, and a selection that moves draws the two items again with
// ODA_SELECT instead of repainting the pop-up.
struct OwnerDrawLog {
    std::vector<ULONG_PTR> measured;
    std::vector<std::pair<ULONG_PTR, UINT>> drawn;  // data and action
    int popupWidth = 0;
} g_od;
LRESULT OwnerDrawProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_MEASUREITEM) {
        auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        g_od.measured.push_back(mis->itemData);
        mis->itemWidth = 100;
        mis->itemHeight = 22;
        return TRUE;
    }
    if (msg == WM_DRAWITEM) {
        const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        g_od.drawn.emplace_back(dis->itemData, dis->itemAction);
        return TRUE;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
void LeaveMenu(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    UpdateWindow(FindWindowA("KwMenuPopup", nullptr));
    EndMenu();
}
// The keys go to the menu loop, which moves the selection before the second timer.
void MoveDownTwiceThenLeave(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    HWND popup = FindWindowA("KwMenuPopup", nullptr);
    UpdateWindow(popup);
    RECT r{};
    GetWindowRect(popup, &r);
    g_od.popupWidth = r.right - r.left;
    g_od.drawn.clear();
    Key(VK_DOWN);
    Key(VK_DOWN);
    SetTimer(hwnd, 10, 1, LeaveMenu);
}

TEST(PopupMenu, OwnerDrawnItemsAreMeasuredOnceAndRedrawnForTheSelection) {
    wintest::RegisterOnce("OwnerDrawOwner", OwnerDrawProc, 0, nullptr);
    HWND owner = CreateWindowExA(0, "OwnerDrawOwner", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    SetFocus(owner);
    HMENU m = CreatePopupMenu();
    for (UINT_PTR data : {1, 2, 3}) AppendMenuA(m, MF_OWNERDRAW, 10 + data, reinterpret_cast<LPCSTR>(data));
    auto track = [&] {
        SetTimer(owner, 9, 1, MoveDownTwiceThenLeave);
        TrackPopupMenuEx(m, TPM_RETURNCMD, 120, 120, owner, nullptr);
        kwtest::PumpMessages();
    };
    g_od = {};
    track();
    EXPECT_EQ(g_od.measured, (std::vector<ULONG_PTR>{1, 2, 3}));
    // The owner's width, the check-mark column, the 2-pixel inset and the border on each side.
    EXPECT_EQ(g_od.popupWidth, 100 + GetSystemMetrics(SM_CXMENUCHECK) + 4);
    EXPECT_EQ(g_od.drawn, (std::vector<std::pair<ULONG_PTR, UINT>>{{1, ODA_SELECT}, {1, ODA_SELECT}, {2, ODA_SELECT}}));

    track();  // nothing changed: no new measuring
    EXPECT_EQ(g_od.measured.size(), 3u);
    ModifyMenuA(m, 1, MF_BYPOSITION | MF_OWNERDRAW, 12, reinterpret_cast<LPCSTR>(UINT_PTR(5)));
    MENUITEMINFOA mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_STATE;
    mii.fState = MFS_CHECKED;
    SetMenuItemInfoA(m, 2, TRUE, &mii);  // a state change keeps the size
    track();
    EXPECT_EQ(g_od.measured, (std::vector<ULONG_PTR>{1, 2, 3, 5}));
    DestroyMenu(m);
    DestroyWindow(owner);
}

}  // namespace

namespace {

// A 5 x 5 grid of 20 x 20 pictures, each column after the first starting with a bar break;
// the picture at (column, row) is filled with a colour of its own.
COLORREF GridColour(int column, int row) {
    return RGB(40 * column + 10, 40 * row + 10, 200);
}

HMENU MakePictureGrid(std::vector<HBITMAP>& pictures) {
    HMENU grid = CreatePopupMenu();
    HDC screen = GetDC(nullptr);
    for (int column = 0; column < 5; ++column)
        for (int row = 0; row < 5; ++row) {
            HBITMAP b = CreateCompatibleBitmap(screen, 20, 20);
            HDC dc = CreateCompatibleDC(screen);
            HGDIOBJ old = SelectObject(dc, b);
            HBRUSH brush = CreateSolidBrush(GridColour(column, row));
            RECT all{0, 0, 20, 20};
            FillRect(dc, &all, brush);
            DeleteObject(brush);
            SelectObject(dc, old);
            DeleteDC(dc);
            pictures.push_back(b);
            AppendMenuA(grid, MF_BITMAP | (column > 0 && row == 0 ? MF_MENUBARBREAK : 0u), UINT_PTR(100 + 5 * column + row),
                        reinterpret_cast<LPCSTR>(b));
        }
    ReleaseDC(nullptr, screen);
    return grid;
}

std::vector<uint32_t> g_gridPixels;
int g_gridWidth = 0, g_gridHeight = 0;
void ReadGridThenLeave(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    HWND popup = FindWindowA("KwMenuPopup", nullptr);
    UpdateWindow(popup);
    if (!popup || !kwplat::WinReadWindowPixels(popup, g_gridPixels, g_gridWidth, g_gridHeight)) g_gridWidth = 0;
    EndMenu();
}

}  // namespace

// Bitmap items stand in columns when a bar break starts each: the pop-up is five pictures wide
// and five high, each picture lands in its cell, and a click on a cell chooses that item.
TEST(PopupMenu, BitmapItemsStandInColumnsAtBarBreaks) {
    HWND owner = MakeOwner();
    std::vector<HBITMAP> pictures;
    HMENU grid = MakePictureGrid(pictures);
    SetTimer(owner, 9, 1, ReadGridThenLeave);
    TrackPopupMenuEx(grid, TPM_RETURNCMD, 120, 120, owner, nullptr);
    ASSERT_GT(g_gridWidth, 0);
    // Cells of 24 (20 and a margin of 2 on each side), a 3-pixel bar between columns, the
    // pop-up's border and edge: 5 columns across, 5 rows down.
    EXPECT_EQ(g_gridHeight, 1 + 2 + 5 * 24 + 2 + 1);
    EXPECT_EQ(g_gridWidth, 1 + 2 + 5 * 24 + 4 * 3 + 2 + 1);
    auto pixel = [&](int x, int y) { return g_gridPixels[size_t(y) * size_t(g_gridWidth) + size_t(x)] & 0xFFFFFFu; };
    for (int column = 0; column < 5; ++column)
        for (int row = 0; row < 5; ++row) {
            const int x = 1 + 2 + column * 27 + 12, y = 1 + 2 + row * 24 + 12;
            const COLORREF c = GridColour(column, row);
            EXPECT_EQ(pixel(x, y), (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c))
                << column << "," << row;
        }
    g_clicks = {{120 + 1 + 2 + 2 * 27 + 12, 120 + 1 + 2 + 3 * 24 + 12}};
    SetTimer(owner, 7, 1, ClickLater);
    EXPECT_EQ(UINT(TrackPopupMenuEx(grid, TPM_RETURNCMD, 120, 120, owner, nullptr)), 100u + 5 * 2 + 3);
    DestroyMenu(grid);
    for (HBITMAP b : pictures) DeleteObject(b);
    DestroyWindow(owner);
}

// ---- How the pop-ups of a menu bar look, and switching between them --------------------------

namespace {

// View [Toolbar (checked), Ruler, -, Grid (radio dot), Zoom > [In, Out]], File [Quit]. An owner
// that draws turns every item but the separator into an owner-drawn one when its pop-up opens
// (as a menu manager does) and draws a block of ink where the label goes.
constexpr int kBarItemTop = 3;  // border and edge above the first item
struct BarLook {
    bool ownerDraw = false;
    HWND frame = nullptr;
    HMENU view = nullptr, zoom = nullptr, file = nullptr;
    std::vector<HMENU> opened;
    int step = 0;
    POINT viewTitle{}, fileTitle{};
    std::vector<uint32_t> viewPx, zoomPx, viewOpenPx;  // viewOpenPx: with Zoom highlighted
    int viewW = 0, viewH = 0, zoomW = 0, zoomH = 0, viewOpenW = 0, viewOpenH = 0;
    bool fileOpenAfterSwitch = false;
    bool loopRanToTheEnd = false;
    int viewTitleHighlight = 0;  // highlight pixels on View's title while its pop-up is open
} g_look;

HWND MenuPopupAt(POINT screen) {
    HWND w = WindowFromPoint(screen);
    char cls[32] = {};
    if (w) GetClassNameA(w, cls, sizeof cls);
    return std::string(cls) == "KwMenuPopup" ? w : nullptr;
}

void ClickAt(POINT p) {
    kwplat::WinInjectMouseMove(p.x, p.y, 0);
    kwplat::WinInjectMouseButton(0, true, p.x, p.y, 0);
    kwplat::WinInjectMouseButton(0, false, p.x, p.y, 0);
}

LRESULT LookFrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITMENUPOPUP: {
            HMENU menu = reinterpret_cast<HMENU>(wParam);
            g_look.opened.push_back(menu);
            if (!g_look.ownerDraw) break;
            for (int i = 0; i < GetMenuItemCount(menu); ++i) {
                MENUITEMINFOA mii{};
                mii.cbSize = sizeof mii;
                mii.fMask = MIIM_FTYPE | MIIM_ID;
                GetMenuItemInfoA(menu, UINT(i), TRUE, &mii);
                if (mii.fType & (MFT_SEPARATOR | MFT_OWNERDRAW)) continue;
                mii.fMask = MIIM_FTYPE | MIIM_DATA;
                mii.fType |= MFT_OWNERDRAW;
                mii.dwItemData = mii.wID + 1;
                SetMenuItemInfoA(menu, UINT(i), TRUE, &mii);
            }
            return 0;
        }
        case WM_MEASUREITEM: {
            auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            mis->itemWidth = 100;
            mis->itemHeight = 20;
            return TRUE;
        }
        case WM_DRAWITEM: {
            const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            RECT r = dis->rcItem;
            FillRect(dis->hDC, &r, GetSysColorBrush((dis->itemState & ODS_SELECTED) ? COLOR_HIGHLIGHT : COLOR_MENU));
            RECT label{r.left + 24, r.top + 6, r.left + 40, r.top + 14};
            FillRect(dis->hDC, &label, GetSysColorBrush(COLOR_MENUTEXT));
            return TRUE;
        }
        default: break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void ReadPopup(HWND popup, std::vector<uint32_t>& px, int& w, int& h) {
    if (!popup || !kwplat::WinReadWindowPixels(popup, px, w, h)) w = h = 0;
}

// Steps taken from inside the menu loop: the View pop-up (opened by a click on its title) is
// read and the pointer moves onto Zoom; the submenu that opens is read as it first shows; a
// click on the File title switches to File's pop-up.
void LookStep(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    POINT under{g_look.viewTitle.x, g_look.viewTitle.y + 20};  // inside View's pop-up
    switch (g_look.step++) {
        case 0: {
            HWND view = MenuPopupAt(under);
            ReadPopup(view, g_look.viewPx, g_look.viewW, g_look.viewH);
            std::vector<uint32_t> frame;
            int fw = 0, fh = 0;
            RECT wr{};
            GetWindowRect(hwnd, &wr);
            if (kwplat::WinReadWindowPixels(hwnd, frame, fw, fh)) {
                const int tx = g_look.viewTitle.x - wr.left, ty = g_look.viewTitle.y - wr.top;
                for (int y = ty - 6; y < ty + 6; ++y)
                    for (int x = tx - 4; x < tx + 16; ++x)
                        g_look.viewTitleHighlight +=
                            (frame[size_t(y) * size_t(fw) + size_t(x)] & 0xFFFFFFu) == SysColorPixel(COLOR_HIGHLIGHT);
            }
            RECT r{};
            GetWindowRect(view, &r);
            const POINT zoom{r.left + 40, r.top + kBarItemTop + 20 + 20 + 8 + 20 + 10};
            kwplat::WinInjectMouseMove(zoom.x, zoom.y, 0);
            SetTimer(hwnd, id, 1, LookStep);
            return;
        }
        case 1: {
            RECT r{};
            GetWindowRect(MenuPopupAt(under), &r);
            ReadPopup(MenuPopupAt(under), g_look.viewOpenPx, g_look.viewOpenW, g_look.viewOpenH);
            HWND zoom = MenuPopupAt(POINT{r.right + 20, r.top + kBarItemTop + 20 + 20 + 8 + 20 + 10});
            ReadPopup(zoom, g_look.zoomPx, g_look.zoomW, g_look.zoomH);
            ClickAt(g_look.fileTitle);
            SetTimer(hwnd, id, 1, LookStep);
            return;
        }
        case 2:
            g_look.fileOpenAfterSwitch =
                !g_look.opened.empty() && g_look.opened.back() == g_look.file &&
                MenuPopupAt(POINT{g_look.fileTitle.x + 5, g_look.fileTitle.y + 20}) != nullptr;
            g_look.loopRanToTheEnd = true;
            EndMenu();
            return;
        default: EndMenu(); return;
    }
}

// Ink of the menu text colour in a band of a pop-up's pixels.
int InkIn(const std::vector<uint32_t>& px, int w, int h, RECT band) {
    const uint32_t ink = SysColorPixel(COLOR_MENUTEXT);
    int n = 0;
    for (int y = std::max<LONG>(band.top, 0); y < std::min<LONG>(band.bottom, h); ++y)
        for (int x = std::max<LONG>(band.left, 0); x < std::min<LONG>(band.right, w); ++x)
            n += (px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFFu) == ink;
    return n;
}

}  // namespace

TEST(MenuBar, PopupsShowMarksArrowsAndItemsAndAClickOnAnotherTitleSwitches) {
    wintest::RegisterOnce("LookFrame", LookFrameProc, 0, reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)));
    for (bool ownerDraw : {false, true}) {
        SCOPED_TRACE(ownerDraw ? "owner-drawn items" : "items drawn by the system");
        g_look = {};
        g_look.ownerDraw = ownerDraw;
        g_look.zoom = CreatePopupMenu();
        AppendMenuA(g_look.zoom, MF_STRING, 31, "&In");
        AppendMenuA(g_look.zoom, MF_STRING, 32, "&Out");
        g_look.view = CreatePopupMenu();
        AppendMenuA(g_look.view, MF_STRING | MF_CHECKED, 21, "&Toolbar");
        AppendMenuA(g_look.view, MF_STRING, 22, "&Ruler");
        AppendMenuA(g_look.view, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(g_look.view, MF_STRING, 23, "&Grid");
        AppendMenuA(g_look.view, MF_POPUP, reinterpret_cast<UINT_PTR>(g_look.zoom), "&Zoom");
        CheckMenuRadioItem(g_look.view, 23, 23, 23, MF_BYCOMMAND);
        g_look.file = CreatePopupMenu();
        AppendMenuA(g_look.file, MF_STRING, 41, "&Quit");
        HMENU bar = CreateMenu();
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(g_look.view), "&View");
        AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(g_look.file), "&File");
        HWND frame = CreateWindowExA(0, "LookFrame", "frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 500, 400, nullptr,
                                     nullptr, nullptr, nullptr);
        g_look.frame = frame;
        SetMenu(frame, bar);
        SetActiveWindow(frame);
        kwtest::PumpMessages();
        POINT client{0, 0};
        ClientToScreen(frame, &client);
        // The titles sit side by side from the client's left, each its text's width and 16.
        HDC dc = GetDC(frame);
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SIZE viewText{};
        GetTextExtentPoint32A(dc, "&View", 5, &viewText);
        SelectObject(dc, old);
        ReleaseDC(frame, dc);
        g_look.viewTitle = POINT{client.x + 6, client.y - 10};
        g_look.fileTitle = POINT{client.x + viewText.cx + 16 + 6, client.y - 10};

        SetTimer(frame, 5, 1, LookStep);
        ClickAt(g_look.viewTitle);
        kwtest::PumpMessages();
        kwtest::PumpMessages();
        EXPECT_TRUE(g_look.loopRanToTheEnd);
        EXPECT_GT(g_look.viewTitleHighlight, 40) << "the open menu's title is highlighted on the bar";

        // The View pop-up: a mark beside Toolbar (checked) and Grid (radio) in the image
        // column, none beside Ruler; Zoom's arrow at its right end.
        ASSERT_GT(g_look.viewW, 0);
        const int w = g_look.viewW, h = g_look.viewH;
        auto row = [&](int top) { return RECT{0, top + 2, w, top + 18}; };
        const int toolbar = kBarItemTop, ruler = toolbar + 20, grid = ruler + 20 + 8, zoom = grid + 20;
        auto markColumn = [&](int top) { return RECT{3, top + 2, 3 + 20, top + 18}; };
        if (!ownerDraw) {
            EXPECT_GT(InkIn(g_look.viewPx, w, h, markColumn(toolbar)), 4) << "check mark";
            EXPECT_GT(InkIn(g_look.viewPx, w, h, markColumn(grid)), 4) << "radio dot";
            EXPECT_EQ(InkIn(g_look.viewPx, w, h, markColumn(ruler)), 0) << "no mark";
            // The check mark is no dot: it is wider than high and spreads over more pixels.
            EXPECT_GT(InkIn(g_look.viewPx, w, h, markColumn(toolbar)), InkIn(g_look.viewPx, w, h, markColumn(grid)));
        }
        for (int top : {toolbar, ruler, grid, zoom}) EXPECT_GT(InkIn(g_look.viewPx, w, h, row(top)), 10) << "item at " << top;
        EXPECT_EQ(ArrowPointing(g_look.viewPx.data(), w, RECT{w - 3 - 16, zoom + 2, w - 3, zoom + 18},
                                SysColorPixel(COLOR_MENUTEXT)),
                  'R');

        // Highlighted, the arrow takes the highlighted text's colour.
        ASSERT_EQ(g_look.viewOpenW, w);
        EXPECT_EQ(ArrowPointing(g_look.viewOpenPx.data(), w, RECT{w - 3 - 16, zoom + 2, w - 3, zoom + 18},
                                SysColorPixel(COLOR_HIGHLIGHTTEXT)),
                  'R');

        // The submenu shows its items as it opens, before the pointer enters it.
        ASSERT_GT(g_look.zoomW, 0) << "the submenu opened";
        for (int top : {kBarItemTop, kBarItemTop + 20})
            EXPECT_GT(InkIn(g_look.zoomPx, g_look.zoomW, g_look.zoomH, RECT{0, top + 2, g_look.zoomW, top + 18}), 10)
                << "submenu item at " << top;

        // A click on File while View is open opens File's pop-up in the same menu loop.
        EXPECT_TRUE(g_look.fileOpenAfterSwitch);
        DestroyWindow(frame);
        DestroyMenu(bar);
        kwtest::PumpMessages();
    }
}
