// The combo box driven by synthesized mouse and keyboard input: dropping down and choosing with
// the mouse (and cancelling by clicking elsewhere), the keyboard in each kind, the edit field's
// notifications, the simple kind's always-shown list, owner-drawn items and the item messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/gdi.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

std::vector<int> g_notes;  // CBN_* codes the parent heard from the combo box
struct OwnerMsg {
    UINT msg;
    UINT ctlType, ctlId, itemId, state;
    HWND item;
};
std::vector<OwnerMsg> g_owner;

LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND:
            if (LOWORD(wParam) == 7) g_notes.push_back(HIWORD(wParam));
            return 0;
        case WM_MEASUREITEM: {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            mi->itemHeight = mi->itemID == UINT(-1) ? 20 : 18;
            g_owner.push_back({msg, mi->CtlType, mi->CtlID, mi->itemID, 0, nullptr});
            return TRUE;
        }
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            g_owner.push_back({msg, di->CtlType, di->CtlID, di->itemID, di->itemState, di->hwndItem});
            return TRUE;
        }
        case WM_DELETEITEM: {
            auto* di = reinterpret_cast<DELETEITEMSTRUCT*>(lParam);
            g_owner.push_back({msg, di->CtlType, di->CtlID, di->itemID, 0, di->hwndItem});
            return TRUE;
        }
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

struct Combo : ::testing::Test {
    HWND parent = nullptr;
    HWND combo = nullptr;
    HWND other = nullptr;  // a second control to take the focus
    DWORD time = 1000;

    void Make(DWORD style, int height = 120) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ParentProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = "CbParent";
        RegisterClassExA(&wc);
        parent = CreateWindowExA(0, "CbParent", "", WS_POPUP | WS_VISIBLE, 50, 50, 300, 250, nullptr, nullptr, nullptr,
                                 nullptr);
        combo = CreateWindowExA(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, 10, 120, height,
                                parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
        ASSERT_NE(combo, nullptr);
        other = CreateWindowExA(0, WC_BUTTONA, "x", WS_CHILD | WS_VISIBLE, 200, 200, 40, 20, parent,
                                reinterpret_cast<HMENU>(8), nullptr, nullptr);
        SetActiveWindow(parent);
        kwtest::PumpMessages();
        g_notes.clear();
        g_owner.clear();
    }
    void TearDown() override {
        if (parent) DestroyWindow(parent);
        kwtest::PumpMessages();
    }
    void Add(std::initializer_list<const char*> items) {
        for (const char* s : items) Msg(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    LRESULT Msg(UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageA(combo, m, w, l); }
    std::string Text() {
        char buf[128] = {};
        GetWindowTextA(combo, buf, sizeof buf);
        return buf;
    }
    bool Dropped() { return Msg(CB_GETDROPPEDSTATE) != 0; }
    // Screen points: the combo box's button, and item i of the dropped list (16 pixels each).
    POINT Button() {
        RECT r;
        GetWindowRect(combo, &r);
        return POINT{r.right - 8, (r.top + r.bottom) / 2};
    }
    POINT ItemPoint(int i) {
        HWND list = GetCapture();
        EXPECT_NE(list, nullptr);
        RECT r{};
        GetWindowRect(list, &r);
        return POINT{r.left + 20, r.top + 1 + i * 16 + 8};
    }
    void MoveTo(POINT p) {
        kwplat::WinInjectMouseMove(p.x, p.y, time += 10);
        kwtest::PumpMessages();
    }
    void Click(POINT p) {
        kwplat::WinInjectMouseMove(p.x, p.y, time);
        kwplat::WinInjectMouseButton(0, true, p.x, p.y, time);
        kwplat::WinInjectMouseButton(0, false, p.x, p.y, time + 10);
        time += 2000;  // never a double click by accident
        kwtest::PumpMessages();
    }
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
};

using Notes = std::vector<int>;

TEST_F(Combo, DropDownListChosenAndCancelledWithTheMouse) {
    Make(CBS_DROPDOWNLIST | WS_VSCROLL);
    Add({"red", "green", "blue", "black"});
    RECT r, client;
    GetWindowRect(combo, &r);
    EXPECT_LT(r.bottom - r.top, 40);  // only the field: the rest is the list's drop
    GetClientRect(combo, &client);
    EXPECT_EQ(client.right, r.right - r.left);  // the scroll bar style is the list's, not the field's
    EXPECT_EQ(Msg(CB_GETCURSEL), CB_ERR);

    Click(Button());
    EXPECT_TRUE(Dropped());
    EXPECT_EQ(GetFocus(), combo);
    EXPECT_EQ(g_notes, (Notes{CBN_SETFOCUS, CBN_DROPDOWN}));
    HWND list = GetCapture();
    ASSERT_NE(list, nullptr);
    RECT lr;
    GetWindowRect(list, &lr);
    EXPECT_EQ(lr.top, r.bottom);  // right below the field
    EXPECT_EQ(lr.left, r.left);

    // The highlight follows the mouse; a click on an item chooses it and closes the list.
    g_notes.clear();
    MoveTo(ItemPoint(1));
    EXPECT_EQ(Msg(CB_GETCURSEL), 1);
    EXPECT_TRUE(g_notes.empty());
    Click(ItemPoint(2));
    EXPECT_FALSE(Dropped());
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_FALSE(IsWindowVisible(list));
    EXPECT_EQ(g_notes, (Notes{CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
    EXPECT_EQ(Msg(CB_GETCURSEL), 2);
    EXPECT_EQ(Text(), "blue");

    // Hovering elsewhere and clicking outside the list cancels: the choice stays.
    struct Cancel {
        const char* how;
        POINT at;
    } cancels[] = {{"outside", POINT{250, 280}}, {"on the button", Button()}};
    for (const Cancel& c : cancels) {
        Click(Button());
        ASSERT_TRUE(Dropped()) << c.how;
        MoveTo(ItemPoint(0));
        g_notes.clear();
        Click(c.at);
        EXPECT_FALSE(Dropped()) << c.how;
        EXPECT_EQ(g_notes, (Notes{CBN_SELENDCANCEL, CBN_CLOSEUP})) << c.how;
        EXPECT_EQ(Msg(CB_GETCURSEL), 2) << c.how;
    }

    // Press on the button, drag into the list and release on an item.
    POINT b = Button(), target{};
    kwplat::WinInjectMouseMove(b.x, b.y, time);
    kwplat::WinInjectMouseButton(0, true, b.x, b.y, time);
    kwtest::PumpMessages();
    ASSERT_TRUE(Dropped());
    target = ItemPoint(3);
    kwplat::WinInjectMouseMove(target.x, target.y, time + 10);
    kwplat::WinInjectMouseButton(0, false, target.x, target.y, time + 20);
    time += 2000;
    kwtest::PumpMessages();
    EXPECT_FALSE(Dropped());
    EXPECT_EQ(Text(), "black");

    // Losing the focus while dropped closes the list.
    Msg(CB_SHOWDROPDOWN, TRUE);
    EXPECT_TRUE(Dropped());
    g_notes.clear();
    SetFocus(other);
    EXPECT_FALSE(Dropped());
    EXPECT_EQ(g_notes, (Notes{CBN_SELENDCANCEL, CBN_CLOSEUP, CBN_KILLFOCUS}));
}

TEST_F(Combo, DropDownListKeyboard) {
    Make(CBS_DROPDOWNLIST);
    Add({"apple", "banana", "blueberry", "cherry", "date"});
    SetFocus(combo);
    kwtest::PumpMessages();
    g_notes.clear();
    struct Step {
        std::vector<UINT> keys;
        std::vector<UINT> held;
        int sel;
        bool dropped;
        Notes notes;
    } steps[] = {
        {{VK_DOWN}, {}, 0, false, {CBN_SELCHANGE}},
        {{VK_END}, {}, 4, false, {CBN_SELCHANGE}},
        {{VK_DOWN}, {}, 4, false, {}},  // already the last
        {{'B'}, {}, 1, false, {CBN_SELCHANGE}},
        {{'B'}, {}, 2, false, {CBN_SELCHANGE}},  // the next item with that letter
        {{VK_F4}, {}, 2, true, {CBN_DROPDOWN}},
        {{VK_UP}, {}, 1, true, {CBN_SELCHANGE}},  // chosen at once, even while dropped
        {{VK_ESCAPE}, {}, 1, false, {CBN_SELENDCANCEL, CBN_CLOSEUP}},
        {{VK_DOWN}, {VK_MENU}, 1, true, {CBN_DROPDOWN}},
        {{VK_HOME}, {}, 0, true, {CBN_SELCHANGE}},
        {{VK_RETURN}, {}, 0, false, {CBN_SELENDOK, CBN_CLOSEUP}},
        {{VK_UP}, {VK_MENU}, 0, true, {CBN_DROPDOWN}},
        {{VK_F4}, {}, 0, false, {CBN_SELENDOK, CBN_CLOSEUP}},
    };
    for (const Step& s : steps) {
        g_notes.clear();
        Keys(s.keys, s.held);
        time += 2000;  // type-ahead starts afresh
        EXPECT_EQ(Msg(CB_GETCURSEL), s.sel) << s.keys[0];
        EXPECT_EQ(Dropped(), s.dropped) << s.keys[0];
        EXPECT_EQ(g_notes, s.notes) << s.keys[0];
    }
    Keys({'C', 'H'});  // letters typed together refine the match
    EXPECT_EQ(Text(), "cherry");

    // The extended interface: F4 does nothing, Down drops the list.
    Msg(CB_SETEXTENDEDUI, TRUE);
    EXPECT_TRUE(Msg(CB_GETEXTENDEDUI));
    Keys({VK_F4});
    EXPECT_FALSE(Dropped());
    Keys({VK_DOWN});
    EXPECT_TRUE(Dropped());
    EXPECT_EQ(Text(), "cherry");
    Keys({VK_ESCAPE});
    EXPECT_FALSE(Dropped());
}

TEST_F(Combo, DropDownWithEditField) {
    Make(CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_SORT);
    Add({"gamma", "alpha", "beta"});
    EXPECT_EQ(Msg(CB_GETLBTEXTLEN, 0), 5);
    HWND edit = GetDlgItem(combo, 1001);
    ASSERT_NE(edit, nullptr);
    char cls[16] = {};
    GetClassNameA(edit, cls, sizeof cls);
    EXPECT_STREQ(cls, "Edit");

    SetFocus(combo);  // the focus goes on to the edit
    kwtest::PumpMessages();
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(g_notes, (Notes{CBN_SETFOCUS}));
    g_notes.clear();
    for (char ch : std::string("be")) SendMessageA(edit, WM_CHAR, WPARAM(ch), 1);
    EXPECT_EQ(Text(), "be");
    EXPECT_EQ(g_notes, (Notes{CBN_EDITUPDATE, CBN_EDITCHANGE, CBN_EDITUPDATE, CBN_EDITCHANGE}));

    // The arrows choose items and put their text in the field, without edit notifications.
    g_notes.clear();
    Keys({VK_DOWN});
    EXPECT_EQ(Text(), "alpha");
    Keys({VK_DOWN});
    EXPECT_EQ(Text(), "beta");
    EXPECT_EQ(g_notes, (Notes{CBN_SELCHANGE, CBN_SELCHANGE}));
    DWORD a = 1, b = 0;
    Msg(CB_GETEDITSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(a, 0u);  // the chosen text is selected
    EXPECT_EQ(b, 4u);
    EXPECT_TRUE(Msg(CB_SETEDITSEL, 0, MAKELPARAM(1, 3)));
    Msg(CB_GETEDITSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 3u);

    // Dropped down, typing highlights the first item the text begins; Enter takes it.
    Keys({VK_F4});
    EXPECT_TRUE(Dropped());
    SetWindowTextA(edit, "ga");
    EXPECT_EQ(Msg(CB_GETCURSEL), 2);
    g_notes.clear();
    Keys({VK_RETURN});
    EXPECT_FALSE(Dropped());
    EXPECT_EQ(g_notes, (Notes{CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
    EXPECT_EQ(Text(), "gamma");

    // A click in the field only places the caret; the button drops the list.
    RECT r;
    GetWindowRect(edit, &r);
    Click(POINT{r.left + 5, r.top + 4});
    EXPECT_FALSE(Dropped());
    Click(Button());
    EXPECT_TRUE(Dropped());
    Click(ItemPoint(0));
    EXPECT_EQ(Text(), "alpha");

    // The limit reaches the field; the focus leaving the field leaves the control.
    EXPECT_TRUE(Msg(CB_LIMITTEXT, 3));
    SetWindowTextA(combo, "");
    for (char ch : std::string("abcdef")) SendMessageA(edit, WM_CHAR, WPARAM(ch), 1);
    EXPECT_EQ(Text(), "abc");
    g_notes.clear();
    SetFocus(other);
    EXPECT_EQ(g_notes, (Notes{CBN_KILLFOCUS}));
}

TEST_F(Combo, SimpleKindShowsItsList) {
    Make(CBS_SIMPLE, 120);
    Add({"one", "two", "three"});
    RECT r;
    GetWindowRect(combo, &r);
    EXPECT_EQ(r.bottom - r.top, 120);  // keeps its size: the list is part of it
    HWND list = GetDlgItem(combo, 1000);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(IsWindowVisible(list));
    RECT lr;
    GetWindowRect(list, &lr);
    // A click on the second item chooses it; a double click reports itself too.
    POINT p{lr.left + 20, lr.top + 1 + 16 + 8};
    Click(p);
    EXPECT_EQ(Msg(CB_GETCURSEL), 1);
    EXPECT_EQ(Text(), "two");
    EXPECT_EQ(g_notes, (Notes{CBN_SETFOCUS, CBN_SELCHANGE}));
    g_notes.clear();
    for (DWORD t : {0, 20}) {
        kwplat::WinInjectMouseButton(0, true, p.x, p.y, time + t);
        kwplat::WinInjectMouseButton(0, false, p.x, p.y, time + t + 5);
    }
    time += 2000;
    kwtest::PumpMessages();
    EXPECT_EQ(g_notes, (Notes{CBN_DBLCLK}));
    Msg(CB_SHOWDROPDOWN, TRUE);
    EXPECT_FALSE(Dropped());  // nothing to drop
    Keys({VK_DOWN});
    EXPECT_EQ(Text(), "three");
}

TEST_F(Combo, ItemMessagesAndTheirErrors) {
    Make(CBS_DROPDOWNLIST);
    Add({"one", "two", "three"});
    EXPECT_EQ(Msg(CB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("one and a half")), 1);
    EXPECT_EQ(Msg(CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), CB_ERR);
    struct Case {
        UINT msg;
        WPARAM w;
        LPARAM l;
        LRESULT want;
    } cases[] = {
        {CB_GETCOUNT, 0, 0, 4},
        {CB_GETLBTEXTLEN, 1, 0, 14},
        {CB_GETLBTEXTLEN, 4, 0, CB_ERR},
        {CB_FINDSTRING, WPARAM(-1), reinterpret_cast<LPARAM>("T"), 2},
        {CB_FINDSTRING, 2, reinterpret_cast<LPARAM>("T"), 3},
        {CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>("ONE"), 0},
        {CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>("on"), CB_ERR},
        {CB_SETCURSEL, 7, 0, CB_ERR},
        {CB_GETCURSEL, 0, 0, CB_ERR},
        {CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>("thr"), 3},
        {CB_GETCURSEL, 0, 0, 3},
        {CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>("four"), CB_ERR},
        {CB_GETCURSEL, 0, 0, 3},
        {CB_SETITEMDATA, 2, 42, CB_OKAY},
        {CB_GETITEMDATA, 2, 0, 42},
        {CB_GETITEMDATA, 9, 0, CB_ERR},
        {CB_DELETESTRING, 0, 0, 3},
        {CB_GETITEMDATA, 1, 0, 42},  // data moves with its item
        {CB_GETCURSEL, 0, 0, 2},     // so does the choice
        {CB_DELETESTRING, 5, 0, CB_ERR},
        {CB_GETEDITSEL, 0, 0, CB_ERR},  // no edit field in this kind
        {CB_LIMITTEXT, 4, 0, CB_ERR},
    };
    for (const Case& c : cases) EXPECT_EQ(Msg(c.msg, c.w, c.l), c.want) << std::hex << c.msg << " " << c.w;
    EXPECT_EQ(Text(), "three");
    char buf[32] = {};
    EXPECT_EQ(Msg(CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf)), 14);
    EXPECT_STREQ(buf, "one and a half");
    EXPECT_EQ(SetWindowTextA(combo, "two"), TRUE);  // a drop-down list can only show its items
    EXPECT_EQ(Msg(CB_GETCURSEL), 1);
    EXPECT_EQ(Msg(WM_SETTEXT, 0, reinterpret_cast<LPARAM>("nine")), CB_ERR);
    EXPECT_EQ(Msg(CB_GETCURSEL), 1);

    RECT drop, win;
    EXPECT_TRUE(Msg(CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&drop)));
    GetWindowRect(combo, &win);
    EXPECT_EQ(drop.top, win.top);
    EXPECT_EQ(drop.bottom, win.top + 120);  // the height it was created with
    EXPECT_EQ(Msg(CB_GETITEMHEIGHT, WPARAM(-1)) + 6, win.bottom - win.top);
    EXPECT_EQ(Msg(CB_SETITEMHEIGHT, WPARAM(-1), 30), CB_OKAY);
    GetWindowRect(combo, &win);
    EXPECT_EQ(win.bottom - win.top, 36);
    EXPECT_EQ(Msg(CB_SETITEMHEIGHT, WPARAM(-1), 0), CB_ERR);
    EXPECT_EQ(Msg(CB_SETITEMHEIGHT, 0, 20), CB_OKAY);
    EXPECT_EQ(Msg(CB_GETITEMHEIGHT, 0), 20);

    g_notes.clear();
    Msg(CB_RESETCONTENT);
    EXPECT_EQ(Msg(CB_GETCOUNT), 0);
    EXPECT_EQ(Msg(CB_GETCURSEL), CB_ERR);
    EXPECT_EQ(Text(), "");
    Msg(CB_SHOWDROPDOWN, TRUE);  // an empty list still drops and closes
    EXPECT_TRUE(Dropped());
    Keys({VK_DOWN});
    EXPECT_EQ(Msg(CB_GETCURSEL), CB_ERR);
    Msg(CB_SHOWDROPDOWN, FALSE);
    EXPECT_FALSE(Dropped());
    EXPECT_TRUE(g_notes == (Notes{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
}

TEST_F(Combo, OwnerDrawnItemsAreTheParentsToMeasureDrawAndDelete) {
    Make(CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED);  // items are data only
    for (LPARAM d : {30, 10, 20}) Msg(CB_ADDSTRING, 0, d);
    EXPECT_EQ(Msg(CB_GETITEMHEIGHT, WPARAM(-1)), 20);  // the field measured as item -1
    EXPECT_EQ(Msg(CB_GETITEMHEIGHT, 0), 18);
    EXPECT_EQ(Msg(CB_FINDSTRING, WPARAM(-1), 10), 1);  // without text, data is matched
    Msg(CB_SETCURSEL, 1);
    g_owner.clear();
    UpdateWindow(combo);
    ASSERT_FALSE(g_owner.empty());
    const OwnerMsg& field = g_owner.back();
    EXPECT_EQ(field.msg, UINT(WM_DRAWITEM));
    EXPECT_EQ(field.ctlType, UINT(ODT_COMBOBOX));
    EXPECT_EQ(field.ctlId, 7u);
    EXPECT_EQ(field.itemId, 1u);
    EXPECT_TRUE(field.state & ODS_COMBOBOXEDIT);
    EXPECT_EQ(field.item, combo);

    g_owner.clear();
    Msg(CB_SHOWDROPDOWN, TRUE);
    kwtest::PumpMessages();
    int drawn = 0;
    for (const OwnerMsg& m : g_owner)
        if (m.msg == WM_DRAWITEM && !(m.state & ODS_COMBOBOXEDIT)) {
            ++drawn;
            EXPECT_EQ(m.ctlType, UINT(ODT_COMBOBOX));
            EXPECT_EQ(m.ctlId, 7u);
        }
    EXPECT_EQ(drawn, 3);  // every item of the dropped list
    Msg(CB_SHOWDROPDOWN, FALSE);
    g_owner.clear();
    Msg(CB_RESETCONTENT);
    ASSERT_EQ(g_owner.size(), 3u);
    for (const OwnerMsg& m : g_owner) {
        EXPECT_EQ(m.msg, UINT(WM_DELETEITEM));
        EXPECT_EQ(m.ctlType, UINT(ODT_COMBOBOX));
        EXPECT_EQ(m.item, combo);
    }
}

TEST_F(Combo, DestroyedWhileDroppedLetsGoOfTheMouse) {
    Make(CBS_DROPDOWN);
    Add({"a", "b"});
    Msg(CB_SHOWDROPDOWN, TRUE);
    HWND list = GetCapture();
    ASSERT_NE(list, nullptr);
    DestroyWindow(combo);
    combo = nullptr;
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_FALSE(IsWindow(list));
    Click(POINT{100, 100});  // input afterwards reaches no dead state
}

}  // namespace
