// How the frame's menus look to a user who opens them from the menu bar: the marks of the View
// menu follow the panes (drawn by the frame's owner-drawn menus with the skin's glyphs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/shell/tests/shellrig.h"
#include "app/shell/timedisp.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using shelltest::PumpUntil;
using shelltest::RunningShell;

constexpr int kViewMenu = 2;
constexpr int kOptionsMenu = 5;
constexpr UINT kCmdStatusBar = 40425;
constexpr UINT kCmdPlayWhileRecording = 42930;

struct OpenedPopup {
    POINT under{};  // a point inside the pop-up (just under its title)
    std::string shot;
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    bool read = false;
    std::vector<UINT> keys;  // typed into the menu after reading it (none: the menu is left)
} g_popup;

HWND MenuPopupAt(POINT screen) {
    HWND w = WindowFromPoint(screen);
    char cls[32] = {};
    if (w) GetClassNameA(w, cls, sizeof cls);
    return std::string(cls) == "KwMenuPopup" ? w : nullptr;
}

void ReadPopupThenLeave(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    HWND popup = g_popup.under.x || g_popup.under.y ? MenuPopupAt(g_popup.under) : FindWindowA("KwMenuPopup", nullptr);
    if (popup) {
        g_popup.read = kwplat::WinReadWindowPixels(popup, g_popup.px, g_popup.w, g_popup.h);
        if (!g_popup.shot.empty()) kwtest::SaveScreenPng(g_popup.shot);
    }
    if (g_popup.keys.empty()) {
        EndMenu();
        return;
    }
    for (UINT key : g_popup.keys) {  // the menu loop takes them
        kwplat::WinInjectKey(key, true, 0);
        kwplat::WinInjectKey(key, false, 0);
    }
}

class MenuLook : public RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        ShowWindow(frame_, SW_SHOWNORMAL);
        MoveWindow(frame_, 0, 0, 1000, 700, TRUE);
        UpdateWindow(frame_);
        kwtest::PumpMessages();
    }
    // The middle of a title of the menu bar, laid out as the bar lays out its titles: side by
    // side from the client's left, each its text's width and 16.
    POINT Title(int index) {
        HMENU bar = GetMenu(frame_);
        HDC dc = GetDC(frame_);
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        POINT client{0, 0};
        ClientToScreen(frame_, &client);
        int x = client.x;
        for (int i = 0; i < index; ++i) {
            char text[64] = {};
            GetMenuStringA(bar, UINT(i), text, sizeof text, MF_BYPOSITION);
            SIZE s{};
            GetTextExtentPoint32A(dc, text, int(strlen(text)), &s);
            x += s.cx + 16;
        }
        SelectObject(dc, old);
        ReleaseDC(frame_, dc);
        return POINT{x + 8, client.y - 10};
    }
    // Opens a menu of the bar with a click on its title and reads its pop-up as it shows.
    bool OpenAndRead(int index, const std::string& shot = {}) {
        const POINT title = Title(index);
        return ClickAndRead(title, POINT{title.x, title.y + 30}, shot);
    }
    // Clicks at a screen point and reads the pop-up menu that opens (under `under`, or the one
    // pop-up there is), then types `keys` into it.
    bool ClickAndRead(POINT title, POINT under, const std::string& shot = {}, const std::vector<UINT>& keys = {}) {
        g_popup = {};
        g_popup.under = under;
        g_popup.shot = shot;
        g_popup.keys = keys;
        SetTimer(frame_, 91, 50, ReadPopupThenLeave);
        // Clicks far apart in time: two on one title are no double click.
        static DWORD time = 100000;
        time += 10000;
        kwplat::WinInjectMouseMove(title.x, title.y, time);
        kwplat::WinInjectMouseButton(0, true, title.x, title.y, time);
        kwplat::WinInjectMouseButton(0, false, title.x, title.y, time + 50);
        PumpUntil([] { return g_popup.read; });
        kwtest::PumpMessages();
        return g_popup.read;
    }
};

// Pixel difference of two pictures of one size: its bounding box (empty when none).
RECT Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, int h) {
    RECT box{w, h, 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((a[size_t(y * w + x)] ^ b[size_t(y * w + x)]) & 0xFFFFFFu) {
                box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box.right > box.left ? box : RECT{};
}

int CountOf(const std::vector<uint32_t>& px, int w, RECT box, uint32_t colour) {
    int n = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) n += (px[size_t(y * w + x)] & 0xFFFFFFu) == colour;
    return n;
}

uint32_t Pixel(int sysColor) {
    const COLORREF c = GetSysColor(sysColor);
    return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}

}  // namespace

// The View menu opened from the bar marks Status Bar while the status bar shows; once it is
// hidden the mark is gone and nothing else of the pop-up changed. The mark stands in the image
// column at the item's left and is drawn in the menu text colour.
TEST_F(MenuLook, TheViewMenusMarksFollowThePanes) {
    ASSERT_TRUE(context_->statusBar && IsWindowVisible(context_->statusBar));
    const std::string dir = kwtest::ScreenshotDir("menus");
    ASSERT_TRUE(OpenAndRead(kViewMenu, dir + "/trel40_view_menu.png"));
    const std::vector<uint32_t> shown = g_popup.px;
    const int w = g_popup.w, h = g_popup.h;

    Command(kCmdStatusBar);
    kwtest::PumpMessages();
    ASSERT_FALSE(IsWindowVisible(context_->statusBar));
    ASSERT_TRUE(OpenAndRead(kViewMenu));
    ASSERT_EQ(g_popup.w, w);
    ASSERT_EQ(g_popup.h, h);
    const RECT changed = Difference(shown, g_popup.px, w, h);
    ASSERT_GT(changed.bottom, changed.top) << "the mark went with the status bar";
    EXPECT_LE(changed.right, 3 + 26) << "only the image column changed";
    EXPECT_LE(changed.bottom - changed.top, 26) << "in one item";
    EXPECT_GT(CountOf(shown, w, changed, Pixel(COLOR_MENUTEXT)), 4) << "a mark in the text colour";
    EXPECT_EQ(CountOf(g_popup.px, w, changed, Pixel(COLOR_MENUTEXT)), 0);

    Command(kCmdStatusBar);  // and back: the mark returns
    kwtest::PumpMessages();
    ASSERT_TRUE(OpenAndRead(kViewMenu));
    EXPECT_EQ(Difference(shown, g_popup.px, w, h).right, 0);
}

// The rows of a pop-up (inside its border) whose image column holds a mark (ink of the menu text colour), as the
// tops of runs of such rows.
std::vector<int> MarkedRows(const std::vector<uint32_t>& px, int w, int h) {
    std::vector<int> tops;
    bool inRun = false;
    for (int y = 2; y < h - 2; ++y) {  // inside the border
        const bool ink = CountOf(px, w, RECT{3, y, std::min(3 + 22, w), y + 1}, Pixel(COLOR_MENUTEXT)) > 0;
        if (ink && !inRun) tops.push_back(y);
        inRun = ink;
    }
    return tops;
}

// The key field's menu in the track list marks the project's key: one radio mark, on A at
// first; choosing D there sets the key, and the menu opened again marks D (higher up the list).
TEST_F(MenuLook, TheKeyMenuMarksTheProjectsKey) {
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    TrackListState* list = TrackList_State(view);
    ASSERT_NE(list, nullptr);
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    const LONG before = TempoMap_GetKeyAt(&p->tempoMap, 0);
    POINT field{(list->keyField.left + list->keyField.right) / 2, (list->keyField.top + list->keyField.bottom) / 2};
    ClientToScreen(view->hwnd, &field);
    const std::string dir = kwtest::ScreenshotDir("menus");
    // None, C, C#, D: four steps down from no selection, then Enter.
    ASSERT_TRUE(ClickAndRead(field, POINT{}, dir + "/trel40_key_menu.png",
                             {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}));
    const std::vector<int> first = MarkedRows(g_popup.px, g_popup.w, g_popup.h);
    ASSERT_EQ(first.size(), 1u) << "one mark, on key " << before;
    EXPECT_EQ(TempoMap_GetKeyAt(&p->tempoMap, 0), 50) << "D chosen";

    ASSERT_TRUE(ClickAndRead(field, POINT{}));
    const std::vector<int> second = MarkedRows(g_popup.px, g_popup.w, g_popup.h);
    ASSERT_EQ(second.size(), 1u);
    if (before > 50) {
        EXPECT_LT(second[0], first[0]) << "the mark moved up to D";
    }
    EXPECT_NE(second[0], first[0]);
}

// The Options menu marks "Simultaneous Play and Record", an item without an icon, while it is
// on: toggling it adds one mark in the image column and leaves the other items' marks alone.
TEST_F(MenuLook, TheOptionsMenuMarksItemsWithoutIcons) {
    const std::string dir = kwtest::ScreenshotDir("menus");
    ASSERT_TRUE(OpenAndRead(kOptionsMenu, dir + "/trel40_options_menu.png"));
    const std::vector<int> before = MarkedRows(g_popup.px, g_popup.w, g_popup.h);
    const std::vector<uint32_t> shown = g_popup.px;
    const int w = g_popup.w, h = g_popup.h;
    Command(kCmdPlayWhileRecording);
    kwtest::PumpMessages();
    ASSERT_TRUE(OpenAndRead(kOptionsMenu, dir + "/trel40_options_menu_toggled.png"));
    ASSERT_EQ(g_popup.w, w);
    ASSERT_EQ(g_popup.h, h);
    const std::vector<int> after = MarkedRows(g_popup.px, g_popup.w, g_popup.h);
    EXPECT_EQ(std::max(before.size(), after.size()) - std::min(before.size(), after.size()), 1u)
        << "one mark came or went";
    const RECT changed = Difference(shown, g_popup.px, w, h);
    EXPECT_LE(changed.right, 3 + 26) << "only the image column changed";
    EXPECT_LE(changed.bottom - changed.top, 26) << "in one item";
    Command(kCmdPlayWhileRecording);  // back as it was
}

namespace {

std::vector<HWND> g_popups;
BOOL CALLBACK CollectPopups(HWND w, LPARAM) {
    char cls[32] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (std::string(cls) == "KwMenuPopup" && IsWindowVisible(w)) g_popups.push_back(w);
    return TRUE;
}

struct OpenedSubMenu {
    bool read = false;
    std::vector<uint32_t> parent, child;
    int pw = 0, ph = 0, cw = 0, ch = 0;
    RECT parentRect{}, childRect{};
    std::string shot;
    int tries = 0;
    bool gaveUp = false;
} g_sub;

// Reads both pop-ups once the sub-menu has opened from the keys typed into its parent.
void ReadSubMenuThenLeave(HWND window, UINT, UINT_PTR id, DWORD) {
    g_popups.clear();
    EnumWindows(CollectPopups, 0);
    if (g_popups.size() < 2 && ++g_sub.tries < 100) return;  // not open yet
    KillTimer(window, id);
    if (g_popups.size() < 2) {  // it never opened: the menu is left, the test fails
        kwtest::SaveScreenPng(g_sub.shot);
        g_sub.gaveUp = true;
        EndMenu();
        return;
    }
    RECT a{}, b{};
    GetWindowRect(g_popups[0], &a);
    GetWindowRect(g_popups[1], &b);
    HWND parent = a.left < b.left ? g_popups[0] : g_popups[1];
    HWND child = parent == g_popups[0] ? g_popups[1] : g_popups[0];
    GetWindowRect(parent, &g_sub.parentRect);
    GetWindowRect(child, &g_sub.childRect);
    g_sub.read = kwplat::WinReadWindowPixels(parent, g_sub.parent, g_sub.pw, g_sub.ph) &&
                 kwplat::WinReadWindowPixels(child, g_sub.child, g_sub.cw, g_sub.ch);
    kwtest::SaveScreenPng(g_sub.shot);
    EndMenu();
}

}  // namespace

// The time display's menu (the Time pane's right click) opens its "Time Format" sub-menu by the
// keyboard: the parent marks the item with an arrow at its right edge, and the sub-menu beside
// it shows its items at once with one radio mark, the display's format.
TEST_F(MenuLook, ASubMenuShowsItsArrowItsItemsAndItsMark) {
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    g_sub = {};
    g_sub.shot = kwtest::ScreenshotDir("menus") + "/trel40_time_format_submenu.png";
    g_popup = {};
    // Down to "Time Format" (third of the items that can be chosen) and right into it.
    g_popup.keys = {VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT};
    SetTimer(frame_, 91, 50, ReadPopupThenLeave);
    SetTimer(frame_, 92, 80, ReadSubMenuThenLeave);
    POINT at{200, 150};
    ClientToScreen(frame_, &at);
    const TimeDispMenuRequest request{view, nullptr, at.x, at.y};
    TimeDisp_ShowFormatMenu(&request);
    PumpUntil([] { return g_sub.read || g_sub.gaveUp; });
    kwtest::PumpMessages();
    KillTimer(frame_, 92);
    ASSERT_TRUE(g_sub.read);
    EXPECT_GE(g_sub.childRect.left, g_sub.parentRect.right - 8) << "the sub-menu opens beside its parent";
    // The arrow: ink at the right end of the highlighted item ("Time Format", whose text stands
    // at the left), where no other mark or text of that item is.
    int top = -1, bottom = -1;
    for (int y = 2; y < g_sub.ph - 2; ++y) {
        if (CountOf(g_sub.parent, g_sub.pw, RECT{g_sub.pw / 2, y, g_sub.pw / 2 + 1, y + 1}, Pixel(COLOR_HIGHLIGHT)) == 0)
            continue;
        if (top < 0) top = y;
        bottom = y + 1;
    }
    ASSERT_GT(bottom, top) << "the item that opened the sub-menu stays highlighted";
    const int arrowInk = CountOf(g_sub.parent, g_sub.pw, RECT{g_sub.pw - 18, top, g_sub.pw - 3, bottom},
                                 Pixel(COLOR_HIGHLIGHTTEXT));
    EXPECT_GE(arrowInk, 4) << "an arrow is drawn";
    // The sub-menu's items are drawn: text ink on most of its rows, and one mark.
    int inkRows = 0;
    for (int y = 2; y < g_sub.ch - 2; ++y)
        inkRows += CountOf(g_sub.child, g_sub.cw, RECT{26, y, g_sub.cw - 3, y + 1}, Pixel(COLOR_MENUTEXT)) > 0;
    EXPECT_GT(inkRows, g_sub.ch / 4) << "its items are drawn";
    EXPECT_EQ(MarkedRows(g_sub.child, g_sub.cw, g_sub.ch).size(), 1u) << "the display's format is marked";
}

// No two items of one menu share an access letter: a typed letter reaches the item it names
// (the menu loop takes the first of equals and leaves the other unreachable by key). Every
// pop-up of the bar, its sub-menus too.
TEST_F(MenuLook, EachMenusAccessLettersAreDistinct) {
    struct Walk {
        static void Check(HMENU menu, const std::string& path) {
            std::map<char, std::string> letters;
            const int n = GetMenuItemCount(menu);
            for (int i = 0; i < n; ++i) {
                char text[256] = {};
                GetMenuStringA(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
                const std::string item = text;
                for (size_t at = item.find('&'); at != std::string::npos && at + 1 < item.size();
                     at = item.find('&', at + 2)) {
                    if (item[at + 1] == '&') continue;  // a literal ampersand
                    const char letter = char(std::toupper(static_cast<unsigned char>(item[at + 1])));
                    const auto [kept, fresh] = letters.emplace(letter, item);
                    EXPECT_TRUE(fresh) << path << ": \"" << item << "\" and \"" << kept->second << "\" share "
                                       << letter;
                    break;
                }
                if (HMENU sub = GetSubMenu(menu, i)) Check(sub, path + " > " + item);
            }
        }
    };
    HMENU bar = GetMenu(frame_);
    ASSERT_NE(bar, nullptr);
    ASSERT_GE(GetMenuItemCount(bar), kOptionsMenu + 1);
    Walk::Check(bar, "menu bar");
}
