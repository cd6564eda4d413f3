// The list box driven by synthesized mouse and keyboard input: selection in single, extended
// and multiple lists with their notifications, type-ahead, scrolling, owner-drawn and sorted
// items, and the item messages with their error answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/gdi.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// The window procedure is a free function with no fixture to write to, so what the parent hears is
// kept in globals. Make() empties both lists once the windows stand, so a test sees just what its
// own steps caused.
std::vector<int> g_notes;  // LBN_* codes the parent heard
std::vector<UINT> g_ownerMsgs;
int g_measureHeight = 16;

// Stands in for the application that owns the list. The high word of wParam in WM_COMMAND is the
// notification code; the control id in the low word is not looked at, which is enough while the
// list is the only child.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND: g_notes.push_back(HIWORD(wParam)); return 0;
        case WM_MEASUREITEM: {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // With the base of 16, data 11 gives 16 + 1 * 10 = 26 pixels, while 20 and 30 give 16.
            // The different heights let a test tell summed item heights from index times height.
            mi->itemHeight = UINT(g_measureHeight + (mi->itemData % 2) * 10);  // odd data: taller
            g_ownerMsgs.push_back(msg);
            return TRUE;
        }
        case WM_DRAWITEM:
        case WM_DELETEITEM: g_ownerMsgs.push_back(msg); return TRUE;
        case WM_COMPAREITEM: {
            auto* ci = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam);
            g_ownerMsgs.push_back(msg);
            // The sign of the answer sets the order, with 0 for equal data. The values are
            // compared rather than subtracted because itemData is unsigned and a difference could
            // wrap.
            return ci->itemData1 < ci->itemData2 ? -1 : ci->itemData1 > ci->itemData2 ? 1 : 0;
        }
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// GoogleTest builds a new fixture for each test, so the handles and the clock start over while the
// globals above live on. The time member is the made-up clock, in milliseconds, stamped on
// injected input; gaps in it decide what counts as a double click or as continued type-ahead.
struct Fixture : ::testing::Test {
    HWND parent = nullptr;
    HWND list = nullptr;
    DWORD time = 1000;

    // Must run first in a test, since the helpers below send to the list it creates. The popup has
    // no frame and sits at (50, 50) with the list at (10, 10) inside it, so the list starts at
    // (60, 60) on the screen; the coordinates in the tests build on that.
    void Make(DWORD style, int height = 80) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ParentProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = "LbParent";
        RegisterClassExA(&wc);
        parent = CreateWindowExA(0, "LbParent", "", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr, nullptr,
                                 nullptr);
        // LBS_NOINTEGRALHEIGHT keeps the list from rounding its height to whole items, so the
        // client area stays exactly as tall as asked for.
        list = CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_VISIBLE | LBS_NOINTEGRALHEIGHT | style, 10, 10, 120,
                               height, parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
        ASSERT_NE(list, nullptr);
        // Activating the parent first leaves the list without the focus, so the first click on it
        // reports LBN_SETFOCUS. Messages from creation and activation are pumped before the
        // records are cleared, or they would turn up in the test's own results.
        SetActiveWindow(parent);
        kwtest::PumpMessages();
        g_notes.clear();
        g_ownerMsgs.clear();
    }
    void TearDown() override {
        // Destroying the parent destroys the list with it. The handle is still null if Make()
        // never ran.
        if (parent) DestroyWindow(parent);
    }
    void Add(std::initializer_list<const char*> items) {
        for (const char* s : items) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    // Clicks item i (16 pixels each) as seen on the screen now.
    void Click(int i, std::vector<UINT> held = {}) {
        // Modifiers go down before the button and come up after it, so both button events see them
        // held. The index counts rows from the top of the visible part, not items: row 2 is
        // clicked at y = 60 + 32 + 8 = 100, its middle, whatever item is scrolled there. Nothing
        // is delivered until the pump at the end.
        for (UINT k : held) kwplat::WinInjectKey(k, true, time);
        int x = 50 + 10 + 20, y = 50 + 10 + i * 16 + 8;
        kwplat::WinInjectMouseMove(x, y, time);
        kwplat::WinInjectMouseButton(0, true, x, y, time);
        kwplat::WinInjectMouseButton(0, false, x, y, time + 10);
        for (UINT k : held) kwplat::WinInjectKey(k, false, time);
        time += 2000;  // never a double click by accident
        kwtest::PumpMessages();
    }
    // Presses the keys one after another, 10 ms apart, with the modifiers down throughout. Letters
    // in one call therefore fall into one type-ahead run; a caller that wants a new run must
    // advance the time itself.
    void Keys(std::vector<UINT> keys, std::vector<UINT> held = {}) {
        for (UINT k : held) kwplat::WinInjectKey(k, true, time);
        for (UINT k : keys) {
            kwplat::WinInjectKey(k, true, time);
            kwplat::WinInjectKey(k, false, time);
            time += 10;
        }
        for (UINT k : held) kwplat::WinInjectKey(k, false, time);
        kwtest::PumpMessages();
    }
    LRESULT Msg(UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageA(list, m, w, l); }
    std::vector<int> Selected() {
        // A single-selection list answers LB_ERR, which is -1. Clamping to 0 keeps the cast to
        // size_t from asking for a huge vector.
        std::vector<int> out(size_t(std::max<LRESULT>(Msg(LB_GETSELCOUNT), 0)));
        Msg(LB_GETSELITEMS, out.size(), reinterpret_cast<LPARAM>(out.data()));
        return out;
    }
    // LB_GETTEXT takes no buffer size, so an item's text must fit in 63 characters and the
    // terminator.
    std::string Text(int i) {
        char buf[64] = {};
        Msg(LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buf));
        return buf;
    }
};

using ListBoxSingle = Fixture;
TEST_F(ListBoxSingle, MouseKeyboardAndNotifications) {
    Make(LBS_NOTIFY | LBS_SORT);
    Add({"pear", "Apple", "banana", "plum", "cherry"});
    EXPECT_EQ(Text(0), "Apple");  // sorted without regard to case
    EXPECT_EQ(Text(4), "plum");
    EXPECT_EQ(Msg(LB_GETCURSEL), LB_ERR);

    Click(1);
    EXPECT_EQ(GetFocus(), list);
    EXPECT_EQ(Msg(LB_GETCURSEL), 1);
    // The order matters: the list takes the focus before it changes the selection.
    EXPECT_EQ(g_notes, (std::vector<int>{LBN_SETFOCUS, LBN_SELCHANGE}));
    g_notes.clear();
    Click(1);  // the same item again: no change to report
    EXPECT_TRUE(g_notes.empty());

    // The steps build on each other, each starting from the selection the one before left. Down on
    // the last item stays at 4. The first P finds "pear" at 3; the second searches on from there
    // and finds "plum" at 4.
    struct Step {
        std::vector<UINT> keys;
        int sel;
    } steps[] = {{{VK_DOWN}, 2}, {{VK_END}, 4}, {{VK_DOWN}, 4}, {{VK_HOME}, 0},
                 {{'P'}, 3},     {{'P'}, 4},    {{'C'}, 2},     {{VK_UP, VK_UP}, 0}};
    for (const Step& s : steps) {
        Keys(s.keys);
        time += 2000;  // type-ahead starts afresh
        EXPECT_EQ(Msg(LB_GETCURSEL), s.sel) << s.keys[0];
    }
    // Type-ahead of several letters within a second refines the match.
    Keys({'P', 'L'});
    // From item 0, P alone goes to "pear" at 3, and L 10 ms later makes the prefix "PL", which
    // only "plum" matches. Taken as a separate search, L would match nothing.
    EXPECT_EQ(Msg(LB_GETCURSEL), 4);

    g_notes.clear();
    int x = 80, y = 50 + 10 + 2 * 16 + 8;
    // Two presses on the same point 50 ms apart make a double click. The first moves the selection
    // from 4 to 2 and reports the change; the second reports only LBN_DBLCLK.
    kwplat::WinInjectMouseButton(0, true, x, y, time);
    kwplat::WinInjectMouseButton(0, false, x, y, time + 5);
    kwplat::WinInjectMouseButton(0, true, x, y, time + 50);
    kwplat::WinInjectMouseButton(0, false, x, y, time + 60);
    kwtest::PumpMessages();
    EXPECT_EQ(g_notes, (std::vector<int>{LBN_SELCHANGE, LBN_DBLCLK}));
    EXPECT_EQ(Msg(LB_GETCURSEL), 2);

    // Dragging with the button down moves the selection along.
    kwplat::WinInjectMouseButton(0, true, x, 50 + 10 + 8, time + 3000);
    // The move lands at y = 60 + 48 + 8 = 116, in row 3. The list holds the mouse capture during a
    // drag and has to give it up when the button is released, which the last check covers.
    kwplat::WinInjectMouseMove(x, 50 + 10 + 3 * 16 + 8, time + 3010);
    kwplat::WinInjectMouseButton(0, false, x, 50 + 10 + 3 * 16 + 8, time + 3020);
    kwtest::PumpMessages();
    EXPECT_EQ(Msg(LB_GETCURSEL), 3);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ListBoxSingle, ItemMessages) {
    Make(0);
    Add({"one", "two", "three"});
    EXPECT_EQ(Msg(LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("one and a half")), 1);
    // Index 9 lies past the end of a four-item list, so the insertion is refused and the count
    // below stays 4.
    EXPECT_EQ(Msg(LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), LB_ERR);
    EXPECT_EQ(Msg(LB_GETCOUNT), 4);
    EXPECT_EQ(Msg(LB_GETTEXTLEN, 1), 14);
    EXPECT_EQ(Msg(LB_GETTEXTLEN, 4), LB_ERR);
    // A search starts at the item after the given index and wraps round, so -1 starts at the top.
    // After 0, the prefix "one" hits "one and a half" at 1, while the exact search goes round to 0
    // again. LB_SELECTSTRING also selects its hit, and the check after the loop relies on that.
    struct Find {
        UINT msg;
        int after;
        const char* text;
        LRESULT want;
    } finds[] = {
        {LB_FINDSTRING, -1, "ONE", 0},          {LB_FINDSTRING, 0, "one", 1},  // from after the start, wrapping
        {LB_FINDSTRINGEXACT, -1, "one", 0},     {LB_FINDSTRINGEXACT, 0, "one", 0},
        {LB_FINDSTRING, -1, "four", LB_ERR},    {LB_FINDSTRINGEXACT, -1, "tw", LB_ERR},
        {LB_SELECTSTRING, -1, "th", 3},
    };
    for (const Find& f : finds)
        EXPECT_EQ(Msg(f.msg, WPARAM(f.after), reinterpret_cast<LPARAM>(f.text)), f.want) << f.text;
    EXPECT_EQ(Msg(LB_GETCURSEL), 3);
    EXPECT_EQ(Msg(LB_SETITEMDATA, 2, 42), LB_OKAY);
    EXPECT_EQ(Msg(LB_GETITEMDATA, 2), 42);
    // The answer is the number of items left. Items behind the deleted one move down by one: the
    // data 42 goes from index 2 to 1, the selection from 3 to 2.
    EXPECT_EQ(Msg(LB_DELETESTRING, 0), 3);
    EXPECT_EQ(Msg(LB_GETITEMDATA, 1), 42);  // data moves with its item
    EXPECT_EQ(Msg(LB_GETCURSEL), 2);          // so does the selection
    EXPECT_EQ(Msg(LB_DELETESTRING, 5), LB_ERR);
    EXPECT_EQ(Msg(LB_GETSELCOUNT), LB_ERR);  // single selection
    EXPECT_EQ(Msg(LB_SETSEL, TRUE, 0), LB_ERR);
    Msg(LB_RESETCONTENT);
    EXPECT_EQ(Msg(LB_GETCOUNT), 0);
    EXPECT_EQ(Msg(LB_GETCURSEL), LB_ERR);
}

TEST_F(ListBoxSingle, ScrollingFollowsTheCaret) {
    Make(0, 80);  // five items of 16 pixels
    for (int i = 0; i < 50; ++i) Add({std::to_string(i).c_str()});
    EXPECT_EQ(Msg(LB_GETITEMHEIGHT), 16);
    Click(0);
    Keys({VK_END});
    // End puts the caret on item 49; with five rows showing, the top is 49 - 4 = 45.
    EXPECT_EQ(Msg(LB_GETTOPINDEX), 45);
    // The first Page Up only takes the caret to the top row, 45. The second moves on by a page
    // less one row, 45 - 4 = 41, and scrolls the list along.
    Keys({VK_PRIOR});
    EXPECT_EQ(Msg(LB_GETCURSEL), 45);
    Keys({VK_PRIOR});
    EXPECT_EQ(Msg(LB_GETCURSEL), 41);
    EXPECT_EQ(Msg(LB_GETTOPINDEX), 41);
    EXPECT_EQ(Msg(LB_SETTOPINDEX, 10), LB_OKAY);
    // Row 20 / 16 = 1 below top index 10 is item 11. The zero high word says that the point is
    // inside the client area.
    EXPECT_EQ(Msg(LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 20)), MAKELONG(11, 0));
    RECT r;
    EXPECT_EQ(Msg(LB_GETITEMRECT, 12, reinterpret_cast<LPARAM>(&r)), LB_OKAY);
    // Item rectangles are relative to the client area as scrolled: (12 - 10) * 16 = 32.
    EXPECT_EQ(r.top, 32);
    Msg(WM_VSCROLL, SB_BOTTOM);
    EXPECT_EQ(Msg(LB_GETTOPINDEX), 45);
    Msg(WM_VSCROLL, SB_LINEUP);
    EXPECT_EQ(Msg(LB_GETTOPINDEX), 44);
}

TEST_F(ListBoxSingle, ScrollBarShowsAndDrivesTheTopIndex) {
    Make(WS_VSCROLL, 80);  // five items of 16 pixels; the list is at (60, 60) on the screen
    const int bar = GetSystemMetrics(SM_CXVSCROLL);
    auto clientWidth = [&] {
        RECT r;
        GetClientRect(list, &r);
        return int(r.right);
    };
    // Takes screen coordinates, unlike Click(), so it can reach the bar, which lies outside the
    // client area. The 2000 ms step before each click keeps neighbouring clicks from pairing up.
    auto clickScreen = [&](int x, int y) {
        kwplat::WinInjectMouseMove(x, y, time += 2000);
        kwplat::WinInjectMouseButton(0, true, x, y, time += 10);
        kwplat::WinInjectMouseButton(0, false, x, y, time += 10);
        kwtest::PumpMessages();
    };
    for (int i = 0; i < 5; ++i) Add({std::to_string(i).c_str()});
    EXPECT_EQ(clientWidth(), 120);  // everything fits: no bar
    for (int i = 5; i < 20; ++i) Add({std::to_string(i).c_str()});
    EXPECT_EQ(clientWidth(), 120 - bar);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
    EXPECT_EQ(si.nMin, 0);
    // The range runs over item indexes, 0 to 19. With a page of 5 the furthest position is 19 - 5
    // + 1 = 15, the top index that End reaches below.
    EXPECT_EQ(si.nMax, 19);
    EXPECT_EQ(si.nPage, 5u);
    EXPECT_EQ(si.nPos, 0);

    clickScreen(60 + 120 - bar / 2, 60 + 80 - 3);  // the down arrow
    EXPECT_EQ(Msg(LB_GETTOPINDEX), 1);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 1);
    // The point lies just above the down arrow, while the thumb is still near the top. A page is
    // five items, so the top index goes from 1 to 6.
    clickScreen(60 + 120 - bar / 2, 60 + 80 - bar - 4);  // the track below the thumb: a page
    EXPECT_EQ(Msg(LB_GETTOPINDEX), 6);
    clickScreen(60 + 120 - bar / 2, 60 + 3);  // the up arrow
    EXPECT_EQ(Msg(LB_GETTOPINDEX), 5);
    // The keyboard moves the list and the bar follows.
    Click(0);
    Keys({VK_END});
    EXPECT_EQ(Msg(LB_GETTOPINDEX), 15);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 15);
    // The thumb position travels in the high word of wParam.
    Msg(WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 8));
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 8);
    // Emptying the list takes the bar away again.
    Msg(LB_RESETCONTENT);
    EXPECT_EQ(clientWidth(), 120);
    Add({"again"});
    EXPECT_EQ(clientWidth(), 120);
}

TEST_F(ListBoxSingle, DisableNoScrollKeepsAnInertBar) {
    Make(WS_VSCROLL | LBS_DISABLENOSCROLL, 80);
    const int bar = GetSystemMetrics(SM_CXVSCROLL);
    Add({"a", "b", "c"});
    RECT r;
    GetClientRect(list, &r);
    EXPECT_EQ(r.right, 120 - bar);  // the bar stays although everything fits
    int x = 60 + 120 - bar / 2, y = 60 + 80 - 3;
    kwplat::WinInjectMouseMove(x, y, time += 2000);
    kwplat::WinInjectMouseButton(0, true, x, y, time += 10);
    kwplat::WinInjectMouseButton(0, false, x, y, time += 10);
    kwtest::PumpMessages();
    EXPECT_EQ(Msg(LB_GETTOPINDEX), 0);
    for (int i = 0; i < 10; ++i) Add({"more"});
    GetClientRect(list, &r);
    EXPECT_EQ(r.right, 120 - bar);
    // With 13 items the last possible top index is 8, so a full page from 0 to 5 is not cut short.
    Msg(WM_VSCROLL, SB_PAGEDOWN);
    EXPECT_EQ(Msg(LB_GETTOPINDEX), 5);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 5);
}

using ListBoxMulti = Fixture;
// A plain click selects one item and sets the anchor, and Shift selects from the anchor to the
// caret: after the click on 4, two Shift+Up steps give 2 to 4. Ctrl changes one item and leaves
// the others as they are.
TEST_F(ListBoxMulti, ExtendedSelectionWithShiftAndCtrl) {
    Make(LBS_EXTENDEDSEL | LBS_NOTIFY);
    Add({"a", "b", "c", "d", "e"});
    Click(0);
    Click(2, {VK_SHIFT});
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2}));
    Click(1, {VK_CONTROL});
    EXPECT_EQ(Selected(), (std::vector<int>{0, 2}));
    Click(4);
    EXPECT_EQ(Selected(), (std::vector<int>{4}));
    Keys({VK_UP, VK_UP}, {VK_SHIFT});
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3, 4}));
    Keys({VK_UP}, {VK_CONTROL});  // the caret moves alone
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(Msg(LB_GETCARETINDEX), 1);
    Keys({VK_SPACE}, {VK_CONTROL});
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 3, 4}));
    // An index of -1 addresses the whole list.
    EXPECT_EQ(Msg(LB_SETSEL, FALSE, -1), LB_OKAY);
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(Msg(LB_SELITEMRANGEEX, 1, 3), LB_OKAY);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Msg(LB_SELITEMRANGEEX, 3, 2), LB_OKAY);  // backwards: taken out again
    EXPECT_EQ(Selected(), (std::vector<int>{1}));
}

TEST_F(ListBoxMulti, MultipleSelectionToggles) {
    Make(LBS_MULTIPLESEL | LBS_NOTIFY);
    Add({"a", "b", "c"});
    Click(0);
    Click(2);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 2}));
    Click(0);
    EXPECT_EQ(Selected(), (std::vector<int>{2}));
    Keys({VK_DOWN, VK_SPACE});  // arrows move the caret only; space toggles
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2}));
    // Three clicks and one space make four changes; the Down key adds none, because it only moves
    // the caret from 0 to 1.
    EXPECT_EQ(std::count(g_notes.begin(), g_notes.end(), LBN_SELCHANGE), 4);
    EXPECT_EQ(Msg(LB_SETCURSEL, 0), LB_ERR);
}

using ListBoxOwnerDraw = Fixture;
TEST_F(ListBoxOwnerDraw, VariableHeightsSortingByTheOwnerAndDeletion) {
    Make(LBS_OWNERDRAWVARIABLE | LBS_SORT);  // items are data only
    // Without LBS_HASSTRINGS the lParam is the item's data itself, not a pointer to text, so Add()
    // is not used here.
    for (LPARAM d : {30, 11, 20}) Msg(LB_ADDSTRING, 0, d);
    EXPECT_EQ(Msg(LB_GETITEMDATA, 0), 11);  // sorted by WM_COMPAREITEM
    EXPECT_EQ(Msg(LB_GETITEMDATA, 2), 30);
    EXPECT_EQ(Msg(LB_GETITEMHEIGHT, 0), 26);  // odd data measured taller
    EXPECT_EQ(Msg(LB_GETITEMHEIGHT, 1), 16);
    RECT r;
    Msg(LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
    // The tops add up from the measured heights: 26 + 16 = 42.
    EXPECT_EQ(r.top, 42);
    EXPECT_EQ(Msg(LB_FINDSTRING, WPARAM(-1), 20), 1);  // without text, data is matched
    // Clicking at y 30 hits the second item (26..42).
    kwplat::WinInjectMouseButton(0, true, 80, 50 + 10 + 30, time);
    kwplat::WinInjectMouseButton(0, false, 80, 50 + 10 + 30, time + 5);
    // The click is still queued here, so clearing now drops the messages from adding the items and
    // leaves the drawing that the pump sets off. The three items take 26 + 16 + 16 = 58 of 80
    // pixels, so they are all in view.
    g_ownerMsgs.clear();
    kwtest::PumpMessages();
    EXPECT_EQ(Msg(LB_GETCURSEL), 1);
    EXPECT_EQ(std::count(g_ownerMsgs.begin(), g_ownerMsgs.end(), WM_DRAWITEM), 3);  // repainted by the owner
    g_ownerMsgs.clear();
    Msg(LB_RESETCONTENT);
    // Emptying the list tells the owner about each item once, so that it can release what the data
    // stands for.
    EXPECT_EQ(g_ownerMsgs, (std::vector<UINT>{WM_DELETEITEM, WM_DELETEITEM, WM_DELETEITEM}));
}

}  // namespace
