// The list view driven by messages and synthesized input on the headless back end: the item
// store and its notifications, selection by mouse and keys, check boxes, sorting, hit tests in
// each view, label editing, callback texts, the header's column click and resize, and drawing
// only what is visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/commctrl_views.h"
#include "platform/tests/ctl_test_util.h"

namespace {

// One recorded notification, flattened so that codes carried in different structures can be
// compared alike. Codes with no item keep item at -1 and the other fields at 0. For LVN_KEYDOWN,
// item holds the virtual key code and not a row.
struct Note {
    UINT code;
    int item;
    int sub;
    UINT changed;
    UINT oldState;
    UINT newState;
};

// Filled by ParentProc in order of arrival and emptied by Make and Report, so a test sees the
// notes that follow its setup. Tests clear it again right before a step whose exact sequence they
// compare.
std::vector<Note> g_notes;
LRESULT g_beginEditAnswer = 0;   // LVN_BEGINLABELEDIT: non-zero refuses
LRESULT g_endEditAnswer = TRUE;  // LVN_ENDLABELEDIT: TRUE keeps the text
std::string g_endEditText;
// Tells a null text from an empty one, because g_endEditText becomes "" in both cases. Both are
// overwritten at each LVN_ENDLABELEDIT.
bool g_endEditNull = false;
LRESULT g_deleteAllAnswer = 0;
// When true, each display-info answer also carries LVIF_DI_SETITEM, which asks the list to store
// the text instead of asking again.
bool g_dispSetItem = false;
int g_dispCalls = 0;
// This count and g_paintedItems are not reset by the fixture; a test that reads them clears them
// first.
int g_itemPrePaints = 0;
std::vector<int> g_paintedItems;

// Window procedure of the parent, which both records and answers. Requests for texts and custom
// drawing are answered early and never reach g_notes, since they depend on when painting happens
// and would break the exact sequences the tests compare. Other codes are recorded first and
// answered afterwards, so a request that is refused still shows up in the record.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_NOTIFY) return DefWindowProcA(hwnd, msg, wParam, lParam);
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    char cls[32] = {};
    GetClassNameA(hdr->hwndFrom, cls, sizeof cls);
    // A notification from a window of another class is answered with 0 and not recorded.
    if (strcmp(cls, WC_LISTVIEWA) != 0) return 0;
    switch (hdr->code) {
        case LVN_GETDISPINFOA: {
            auto* di = reinterpret_cast<NMLVDISPINFOA*>(lParam);
            ++g_dispCalls;
            // Text is written only when the mask asks for it, and cut to cchTextMax including the
            // terminator. The text names its own cell: item 0, sub-item 1 gives "cb0.1".
            if (di->item.mask & LVIF_TEXT)
                snprintf(di->item.pszText, size_t(di->item.cchTextMax), "cb%d.%d", di->item.iItem, di->item.iSubItem);
            if (g_dispSetItem) di->item.mask |= LVIF_DI_SETITEM;
            return 0;
        }
        case NM_CUSTOMDRAW: {
            auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
            // Without this answer to the first stage the control sends no per-item stages, and the
            // paint counters would stay at zero.
            if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
            if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                ++g_itemPrePaints;
                g_paintedItems.push_back(int(cd->nmcd.dwItemSpec));
            }
            return CDRF_DODEFAULT;
        }
        default: break;
    }
    // Defaults for codes that the switch below does not unpack, such as NM_SETFOCUS or NM_RETURN.
    Note n{hdr->code, -1, 0, 0, 0, 0};
    switch (hdr->code) {
        case LVN_ITEMCHANGING:
        case LVN_ITEMCHANGED:
        case LVN_INSERTITEM:
        case LVN_DELETEITEM:
        case LVN_DELETEALLITEMS:
        case LVN_COLUMNCLICK:
        case LVN_BEGINDRAG:
        case LVN_BEGINRDRAG: {
            // The codes grouped above share the NMLISTVIEW layout; for LVN_COLUMNCLICK the column
            // is in iSubItem.
            auto* nm = reinterpret_cast<NMLISTVIEW*>(lParam);
            n = Note{hdr->code, nm->iItem, nm->iSubItem, nm->uChanged, nm->uOldState, nm->uNewState};
            break;
        }
        case NM_CLICK:
        case NM_DBLCLK:
        case NM_RCLICK: {
            auto* nm = reinterpret_cast<NMITEMACTIVATE*>(lParam);
            n = Note{hdr->code, nm->iItem, nm->iSubItem, 0, 0, 0};
            break;
        }
        case LVN_KEYDOWN: n.item = reinterpret_cast<NMLVKEYDOWN*>(lParam)->wVKey; break;
        case LVN_BEGINLABELEDITA: n.item = reinterpret_cast<NMLVDISPINFOA*>(lParam)->item.iItem; break;
        case LVN_ENDLABELEDITA: {
            auto* di = reinterpret_cast<NMLVDISPINFOA*>(lParam);
            n.item = di->item.iItem;
            // The null test comes before the text is copied, because building a std::string from a
            // null pointer is undefined.
            g_endEditNull = di->item.pszText == nullptr;
            g_endEditText = di->item.pszText ? di->item.pszText : "";
            break;
        }
        default: break;
    }
    g_notes.push_back(n);
    switch (hdr->code) {
        // The two label answers work in opposite senses: non-zero refuses the start of an edit,
        // but accepts its end. For LVN_DELETEALLITEMS, non-zero suppresses the single
        // LVN_DELETEITEM notes.
        case LVN_BEGINLABELEDITA: return g_beginEditAnswer;
        case LVN_ENDLABELEDITA: return g_endEditAnswer;
        case LVN_DELETEALLITEMS: return g_deleteAllAnswer;
        default: return 0;
    }
}

// Lets a modifier go and delivers it, so the key state is clean for what follows.
void ReleaseKey(UINT vk) {
    // The shared clock moves forward with every injected event, so that timestamps keep increasing
    // across keys and mouse.
    kwplat::WinInjectKey(vk, false, ctltest::g_time += 10);
    kwtest::PumpMessages();
}

// Lists the recorded codes in order, narrowed to one or two codes if given. With both arguments
// left at 0 everything is returned, which is how a test checks that nothing else was sent.
std::vector<UINT> Codes(UINT only1 = 0, UINT only2 = 0) {
    std::vector<UINT> out;
    for (const Note& n : g_notes)
        if ((!only1 && !only2) || n.code == only1 || n.code == only2) out.push_back(n.code);
    return out;
}

// Fixture that owns one parent window per test and the list under it. A test first calls Make or
// Report, since the helpers send to lv; it may destroy lv and call Make again to try other styles.
struct ListViewTest : ::testing::Test {
    HWND parent = nullptr;
    HWND lv = nullptr;

    // The class is registered again for each test and the result is ignored: once the name exists,
    // CreateWindowExA can use it. The answers are globals that outlive the fixture, so they return
    // to their accepting defaults here.
    void SetUp() override {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ParentProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = "LvTestParent";
        RegisterClassExA(&wc);
        parent = CreateWindowExA(0, "LvTestParent", "", WS_POPUP | WS_VISIBLE, 20, 20, 420, 320, nullptr, nullptr,
                                 nullptr, nullptr);
        SetActiveWindow(parent);
        g_beginEditAnswer = 0;
        g_endEditAnswer = TRUE;
        g_deleteAllAnswer = 0;
        g_dispSetItem = false;
        g_dispCalls = 0;
    }
    // Destroying the parent also destroys the list as its child. Pumping afterwards drains what is
    // still queued before the next test starts.
    void TearDown() override {
        DestroyWindow(parent);
        kwtest::PumpMessages();
    }

    // Creates the list, lets its first messages run and then drops the notes they caused. The
    // assertion leaves only this helper on failure, not the calling test.
    void Make(DWORD style, int w = 300, int h = 200) {
        lv = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 10, 10, w, h, parent,
                             reinterpret_cast<HMENU>(5), nullptr, nullptr);
        ASSERT_NE(lv, nullptr);
        kwtest::PumpMessages();
        g_notes.clear();
    }
    // The message returns the index the column really got, and the assertion compares it with the
    // one asked for. Columns are therefore added in ascending order from 0.
    void Column(int i, const char* text, int width) {
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = const_cast<char*>(text);
        c.cx = width;
        ASSERT_EQ(SendMessageA(lv, LVM_INSERTCOLUMNA, WPARAM(i), reinterpret_cast<LPARAM>(&c)), i);
    }
    // Returns the index the item really got. The default position, 1 << 20 = 1048576, lies far
    // past the end of the lists built here, so the item is appended; a list with a sort style
    // chooses the place by text instead.
    int Add(const std::string& text, LPARAM param = 0, int at = 1 << 20) {
        LVITEMA it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = at;
        it.pszText = const_cast<char*>(text.c_str());
        it.lParam = param;
        return int(SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    }
    // For this message the row travels in wParam; the structure supplies the sub-item and the
    // text.
    void SetSub(int i, int sub, const char* text) {
        LVITEMA it{};
        it.iSubItem = sub;
        it.pszText = const_cast<char*>(text);
        SendMessageA(lv, LVM_SETITEMTEXTA, WPARAM(i), reinterpret_cast<LPARAM>(&it));
    }
    // Reads at most 127 characters plus the terminator. On a callback text each call can make the
    // parent answer LVN_GETDISPINFOA, so calling this may move g_dispCalls.
    std::string Text(int i, int sub = 0) {
        char buf[128] = {};
        LVITEMA it{};
        it.iSubItem = sub;
        it.pszText = buf;
        it.cchTextMax = sizeof buf;
        SendMessageA(lv, LVM_GETITEMTEXTA, WPARAM(i), reinterpret_cast<LPARAM>(&it));
        return buf;
    }
    // The default mask covers the low 16 bits: selection and focus as well as the state image
    // index in bits 12 to 15.
    UINT State(int i, UINT mask = 0xFFFF) { return UINT(SendMessageA(lv, LVM_GETITEMSTATE, WPARAM(i), LPARAM(mask))); }
    // Only bits set in mask change; the others keep their value. Index -1 applies the change to
    // every item.
    void SetState(int i, UINT state, UINT mask) {
        LVITEMA it{};
        it.state = state;
        it.stateMask = mask;
        SendMessageA(lv, LVM_SETITEMSTATE, WPARAM(i), reinterpret_cast<LPARAM>(&it));
    }
    // The left field is input and output: it carries the LVIR_ kind in and is then overwritten
    // with the rectangle, in client coordinates.
    RECT ItemRect(int i, int kind) {
        RECT r{kind, 0, 0, 0};
        SendMessageA(lv, LVM_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&r));
        return r;
    }
    POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    void ClickAt(POINT p) { ctltest::Click(lv, p.x, p.y); }
    // Aims at the label because, without full-row selection, a point elsewhere in the row does not
    // hit the item.
    void ClickItem(int i) { ClickAt(Centre(ItemRect(i, LVIR_LABEL))); }
    // Walks the selection in ascending order. The search begins after the index passed in, so -1
    // starts with item 0, and passing the last hit continues behind it until the message returns
    // -1.
    std::vector<int> Selected() {
        std::vector<int> out;
        for (int i = int(SendMessageA(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); i >= 0;
             i = int(SendMessageA(lv, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED)))
            out.push_back(i);
        return out;
    }
    // Builds a report list with columns 120, 80, 80 and so on wide, and rows "item 0", "item 1"
    // and so on with lParam 100, 101. The notes are cleared at the end because each insertion
    // leaves an LVN_INSERTITEM.
    void Report(int rows, int cols = 2) {
        Make(LVS_REPORT | LVS_SHOWSELALWAYS);
        Column(0, "Name", 120);
        for (int c = 1; c < cols; ++c) Column(c, "More", 80);
        for (int i = 0; i < rows; ++i) Add("item " + std::to_string(i), 100 + i);
        g_notes.clear();
    }
};

TEST_F(ListViewTest, ItemsAndSubItemsAreStoredAndDeletionIsAnnounced) {
    Make(LVS_REPORT);
    Column(0, "Name", 100);
    Column(1, "Size", 60);
    EXPECT_EQ(Add("b", 2), 0);
    EXPECT_EQ(Add("a", 1, 0), 0);  // inserted before
    EXPECT_EQ(Add("c", 3), 2);
    // Row 1 is "b" by now: inserting "a" at 0 moved it down from row 0.
    SetSub(1, 1, "12 KB");
    EXPECT_EQ(SendMessageA(lv, LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(Text(0), "a");
    EXPECT_EQ(Text(1), "b");
    EXPECT_EQ(Text(1, 1), "12 KB");
    // A sub-item that was never set reads back as empty text.
    EXPECT_EQ(Text(2, 1), "");
    LVITEMA it{};
    it.mask = LVIF_PARAM;
    it.iItem = 2;
    ASSERT_TRUE(SendMessageA(lv, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_EQ(it.lParam, 3);
    // Text is cut to the caller's buffer.
    char small[3] = {};
    LVITEMA t{};
    t.pszText = small;
    // The limit counts the terminator, so 3 leaves room for two characters: "longer" becomes "lo".
    t.cchTextMax = 3;
    SetSub(0, 0, "longer");
    SendMessageA(lv, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&t));
    EXPECT_STREQ(small, "lo");

    LVFINDINFOA fi{};
    fi.flags = LVFI_PARAM;
    fi.lParam = 3;
    // Start index -1 searches from the first item. The hit is a row index, 2, which here belongs
    // to the item whose lParam is 3.
    EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, WPARAM(-1), reinterpret_cast<LPARAM>(&fi)), 2);
    fi.flags = LVFI_STRING;
    // The stored text is "b", so a hit on "B" shows that the comparison ignores case.
    fi.psz = "B";
    EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, WPARAM(-1), reinterpret_cast<LPARAM>(&fi)), 1);
    fi.flags = LVFI_STRING | LVFI_PARTIAL;
    fi.psz = "lon";
    EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, WPARAM(-1), reinterpret_cast<LPARAM>(&fi)), 0);
    // The search starts after the given index and does not wrap unless asked to. The only match is
    // item 0 itself, so starting at 0 finds nothing.
    EXPECT_EQ(SendMessageA(lv, LVM_FINDITEMA, WPARAM(0), reinterpret_cast<LPARAM>(&fi)), -1);

    g_notes.clear();
    EXPECT_TRUE(SendMessageA(lv, LVM_DELETEITEM, 1, 0));
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].code, LVN_DELETEITEM);
    EXPECT_EQ(g_notes[0].item, 1);
    // An index past the end fails. The next check shows that deleting row 1 moved "c" up from row
    // 2.
    EXPECT_FALSE(SendMessageA(lv, LVM_DELETEITEM, 7, 0));
    EXPECT_EQ(Text(1), "c");

    // Emptying announces itself, then each item unless the parent declines the single notes.
    g_notes.clear();
    SendMessageA(lv, LVM_DELETEALLITEMS, 0, 0);
    // Two items were left, hence one note for the whole and two single ones.
    EXPECT_EQ(Codes(), (std::vector<UINT>{LVN_DELETEALLITEMS, LVN_DELETEITEM, LVN_DELETEITEM}));
    Add("x");
    Add("y");
    g_deleteAllAnswer = TRUE;
    g_notes.clear();
    SendMessageA(lv, LVM_DELETEALLITEMS, 0, 0);
    EXPECT_EQ(Codes(), (std::vector<UINT>{LVN_DELETEALLITEMS}));
    EXPECT_EQ(SendMessageA(lv, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(ListViewTest, ClicksSelectWithNotificationsInOrder) {
    Report(6);
    ClickItem(2);
    // Item 2 becomes selected and focused, then the click is reported.
    std::vector<UINT> want{NM_SETFOCUS, LVN_ITEMCHANGING, LVN_ITEMCHANGED, LVN_ITEMCHANGING, LVN_ITEMCHANGED, NM_CLICK};
    EXPECT_EQ(Codes(), want);
    // Index 0 is the focus note and 1 the LVN_ITEMCHANGING, so index 2 is the first completed
    // change.
    EXPECT_EQ(g_notes[2].item, 2);
    EXPECT_EQ(g_notes[2].changed, LVIF_STATE);
    EXPECT_EQ(g_notes[2].newState & LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(g_notes.back().item, 2);
    // Compared without masking on purpose: a list without check boxes must have no state image
    // bits set either.
    EXPECT_EQ(State(2), UINT(LVIS_SELECTED | LVIS_FOCUSED));
    EXPECT_EQ(SendMessageA(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 2);

    // Ctrl adds, Shift extends from the anchor.
    kwplat::WinInjectKey(VK_CONTROL, true, ctltest::g_time += 10);
    ClickItem(4);
    // Ctrl has to be up before the next click, or Shift+click would be treated as
    // Ctrl+Shift+click.
    ReleaseKey(VK_CONTROL);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 4}));
    kwplat::WinInjectKey(VK_SHIFT, true, ctltest::g_time += 10);
    ClickItem(1);
    ReleaseKey(VK_SHIFT);
    // The Ctrl click moved the anchor to item 4, so Shift on item 1 selects 1 to 4. An anchor
    // still at item 2 would have given 1 and 2.
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(SendMessageA(lv, LVM_GETSELECTEDCOUNT, 0, 0), 4);

    // A plain click on one of several selected items narrows the selection when released.
    ClickItem(3);
    EXPECT_EQ(Selected(), (std::vector<int>{3}));

    // A click on empty space clears the selection.
    RECT last = ItemRect(5, LVIR_BOUNDS);
    // Twenty pixels below the last row is still inside the 200 pixel high list, because six rows
    // do not fill it.
    ClickAt(POINT{20, last.bottom + 20});
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(g_notes.back().code, NM_CLICK);
    // The click is still reported on empty space, with -1 as its item.
    EXPECT_EQ(g_notes.back().item, -1);
}

TEST_F(ListViewTest, SingleSelectionAndRefusedChanges) {
    Make(LVS_REPORT | LVS_SINGLESEL);
    Column(0, "Name", 120);
    for (int i = 0; i < 4; ++i) Add("row" + std::to_string(i));
    SetState(0, LVIS_SELECTED, LVIS_SELECTED);
    // Selecting by message obeys the same limit as the mouse: item 0 loses its selection when item
    // 2 gets it.
    SetState(2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(Selected(), (std::vector<int>{2}));
    kwplat::WinInjectKey(VK_CONTROL, true, ctltest::g_time += 10);
    ClickItem(3);
    ReleaseKey(VK_CONTROL);
    EXPECT_EQ(Selected(), (std::vector<int>{3}));  // Ctrl does not add in a single-selection list
    // Setting every item at once through index -1.
    SetState(-1, 0, LVIS_SELECTED);
    EXPECT_TRUE(Selected().empty());
}

TEST_F(ListViewTest, KeyboardMovesFocusAndScrollsAfterReportingTheKey) {
    Report(100);
    SetFocus(lv);
    // Drops the note caused by taking the focus, so that the front of the record is the first
    // result of the key.
    g_notes.clear();
    ctltest::Key(VK_DOWN);
    EXPECT_EQ(g_notes.front().code, LVN_KEYDOWN);
    EXPECT_EQ(g_notes.front().item, VK_DOWN);
    EXPECT_EQ(Selected(), (std::vector<int>{0}));  // nothing focused: the first item
    ctltest::Key(VK_DOWN);
    ctltest::Key(VK_DOWN);
    EXPECT_EQ(Selected(), (std::vector<int>{2}));
    // Extends from item 2, where the plain arrow key left the anchor, to item 3.
    ctltest::KeyWith(VK_SHIFT, VK_DOWN);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 3}));
    ctltest::Key(VK_END);
    EXPECT_EQ(Selected(), (std::vector<int>{99}));
    int top = int(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0));
    int page = int(SendMessageA(lv, LVM_GETCOUNTPERPAGE, 0, 0));
    EXPECT_GT(page, 3);
    // With item 99 as the last full row, the first visible row is 100 - page; a page of 10 rows,
    // for example, would put row 90 at the top.
    EXPECT_EQ(top, 100 - page);
    ctltest::Key(VK_HOME);
    EXPECT_EQ(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0), 0);
    ctltest::Key(VK_NEXT);
    // Home left the focus on item 0 at the top, so Page Down goes to the last fully visible row,
    // which is page - 1.
    EXPECT_EQ(Selected(), (std::vector<int>{page - 1}));
    g_notes.clear();
    ctltest::Key(VK_RETURN);
    EXPECT_EQ(Codes(NM_RETURN), (std::vector<UINT>{NM_RETURN}));
    // Type-ahead finds the next item starting with the typed text.
    SendMessageA(lv, WM_CHAR, 'i', 0);
    SendMessageA(lv, WM_CHAR, 't', 0);
    SendMessageA(lv, WM_CHAR, 'e', 0);
    SendMessageA(lv, WM_CHAR, 'm', 0);
    SendMessageA(lv, WM_CHAR, ' ', 0);
    // Every row starts with "item ", so the test leaves open which one is found and checks only
    // that exactly one is selected.
    EXPECT_EQ(Selected().size(), 1u);
    SendMessageA(lv, LVM_ENSUREVISIBLE, 50, FALSE);
    top = int(SendMessageA(lv, LVM_GETTOPINDEX, 0, 0));
    // Row 50 is visible if top <= 50 < top + page. The exact scroll position is left open.
    EXPECT_LE(top, 50);
    EXPECT_GT(top + page, 50);
}

TEST_F(ListViewTest, CheckBoxesToggleByClickAndSpace) {
    Make(LVS_REPORT);
    SendMessageA(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    Column(0, "Port", 150);
    Column(1, "Thru", 100);
    Add("out 1");
    Add("out 2");
    // With check boxes on, a new item starts at state image 1, unchecked; 2 is checked. The index
    // sits in bits 12 to 15, so the two states read 0x1000 and 0x2000.
    EXPECT_EQ(State(0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
    g_notes.clear();
    RECT icon = ItemRect(1, LVIR_ICON);
    // The check box stands to the left of the icon rectangle, so the click goes 8 pixels left of
    // its edge, at half the row's height.
    ClickAt(POINT{icon.left - 8, (icon.top + icon.bottom) / 2});
    EXPECT_EQ(State(1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
    // Looks for the first finished change whose new state has state image bits, because the same
    // click may also report other changes.
    auto it = std::find_if(g_notes.begin(), g_notes.end(), [](const Note& n) {
        return n.code == LVN_ITEMCHANGED && (n.newState & LVIS_STATEIMAGEMASK);
    });
    ASSERT_NE(it, g_notes.end());
    EXPECT_EQ(it->item, 1);
    EXPECT_EQ(it->oldState & LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(1));
    EXPECT_EQ(it->newState & LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(2));
    // The check box click does not select.
    EXPECT_TRUE(Selected().empty());
    // Space toggles the focused item. That it reaches item 1 shows that the check box click moved
    // the focus there, although it selected nothing.
    ctltest::Key(VK_SPACE);
    EXPECT_EQ(State(1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
    // Full-row selection: a click on the sub-item selects the row.
    RECT sub{LVIR_BOUNDS, 1, 0, 0};
    // The rectangle is also input here: left holds the LVIR_ kind and top the sub-item index,
    // while the row is in wParam.
    SendMessageA(lv, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&sub));
    ClickAt(Centre(sub));
    EXPECT_EQ(Selected(), (std::vector<int>{0}));
}

// The third value is the one passed in wParam of LVM_SORTITEMS. With sign -1 the order is
// reversed: for a = 5 and b = 4 the inner result 1 becomes -1, so 5 comes first.
int CALLBACK ByParamDesc(LPARAM a, LPARAM b, LPARAM sign) { return int(sign) * (a < b ? -1 : a > b ? 1 : 0); }
// Contradicts itself on purpose: (1, 2) gives 217377 % 3 - 1 = -1 and (2, 1) gives 120567 % 3 - 1
// = -1, so each is "less" than the other. A sort that trusts its comparison, as std::sort does,
// has undefined behaviour with such a function.
int CALLBACK Chaotic(LPARAM a, LPARAM b, LPARAM) { return int((a * 7919 + b * 104729) % 3) - 1; }

TEST_F(ListViewTest, SortingMovesItemsWithTheirStateAndSurvivesAnInconsistentComparison) {
    Report(0);
    const int params[] = {5, 1, 4, 2, 3};
    for (int p : params) Add("p" + std::to_string(p), p);
    SetState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);  // "p4"
    ASSERT_TRUE(SendMessageA(lv, LVM_SORTITEMS, WPARAM(-1), reinterpret_cast<LPARAM>(&ByParamDesc)));
    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i) order.push_back(Text(i));
    EXPECT_EQ(order, (std::vector<std::string>{"p5", "p4", "p3", "p2", "p1"}));
    // "p4" moved from row 2 to row 1, and its selection and focus went with it instead of staying
    // at the old index.
    EXPECT_EQ(Selected(), (std::vector<int>{1}));
    EXPECT_EQ(SendMessageA(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 1);

    // The values run from 0 to 16, so among 300 items many are equal.
    for (int i = 0; i < 300; ++i) Add("z", i * 31 % 17);
    EXPECT_TRUE(SendMessageA(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&Chaotic)));
    // The order is meaningless here; what counts is that 5 + 300 items are still there, none lost
    // or doubled.
    EXPECT_EQ(SendMessageA(lv, LVM_GETITEMCOUNT, 0, 0), 305);
    // A null comparison function is refused.
    EXPECT_FALSE(SendMessageA(lv, LVM_SORTITEMS, 0, 0));

    // A sorted list places new items by text.
    DestroyWindow(lv);
    Make(LVS_REPORT | LVS_SORTASCENDING);
    Column(0, "Name", 100);
    // Add asks for the end each time, but the sort style overrides the position, giving Alpha,
    // bravo, charlie, delta.
    for (const char* s : {"delta", "Alpha", "charlie", "bravo"}) Add(s);
    EXPECT_EQ(Text(0), "Alpha");
    EXPECT_EQ(Text(3), "delta");
}

TEST_F(ListViewTest, HitTestsAgreeWithItemRectanglesInEveryView) {
    struct Case {
        DWORD view;
        const char* name;
    };
    for (Case c : {Case{LVS_REPORT, "report"}, Case{LVS_LIST, "list"}, Case{LVS_ICON, "icon"}}) {
        SCOPED_TRACE(c.name);
        Make(c.view);
        Column(0, "Name", 120);
        for (int i = 0; i < 40; ++i) Add("n" + std::to_string(i));
        for (int i : {0, 1, 5, 7}) {
            RECT label = ItemRect(i, LVIR_LABEL);
            // Without this check an empty rectangle would make its centre meaningless and the hit
            // test below misleading.
            ASSERT_LT(label.left, label.right);
            LVHITTESTINFO hi{};
            hi.pt = Centre(label);
            EXPECT_EQ(SendMessageA(lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi)), i);
            // Compared exactly, so no second flag may be set at the centre of a label.
            EXPECT_EQ(hi.flags, UINT(LVHT_ONITEMLABEL));
        }
        LVHITTESTINFO out{};
        // Five pixels left of the client area but inside its height; the flag is then tested by
        // mask.
        out.pt = POINT{-5, 10};
        EXPECT_EQ(SendMessageA(lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&out)), -1);
        EXPECT_EQ(out.flags & LVHT_TOLEFT, UINT(LVHT_TOLEFT));
        // Each view gets a fresh list, so items and scroll position do not carry over.
        DestroyWindow(lv);
    }
    // Report view: the sub-item hit test names the column; neighbours follow the view.
    Make(LVS_REPORT);
    Column(0, "A", 100);
    Column(1, "B", 100);
    Add("x");
    Add("y");
    RECT sub{LVIR_BOUNDS, 1, 0, 0};
    SendMessageA(lv, LVM_GETSUBITEMRECT, 1, reinterpret_cast<LPARAM>(&sub));
    LVHITTESTINFO hi{};
    hi.pt = Centre(sub);
    EXPECT_EQ(SendMessageA(lv, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hi)), 1);
    EXPECT_EQ(hi.iSubItem, 1);
    // The same point misses for the plain hit test, because it lies beside the label and full-row
    // selection is off.
    EXPECT_EQ(SendMessageA(lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi)), -1);  // no full-row select
    EXPECT_EQ(SendMessageA(lv, LVM_GETNEXTITEM, 0, LVNI_BELOW), 1);
    EXPECT_EQ(SendMessageA(lv, LVM_GETNEXTITEM, 1, LVNI_BELOW), -1);
}

TEST_F(ListViewTest, LabelEditingAsksBeforeAndAfter) {
    Make(LVS_REPORT | LVS_EDITLABELS);
    Column(0, "Name", 150);
    Add("old name");
    Add("other");
    HWND edit = reinterpret_cast<HWND>(SendMessageA(lv, LVM_EDITLABELA, 0, 0));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(lv, LVM_GETEDITCONTROL, 0, 0)), edit);
    EXPECT_EQ(GetFocus(), edit);
    // The handle returned is the editor itself, already focused and filled with the current label,
    // so the keys that follow go to it.
    EXPECT_EQ(ctltest::TextOf(edit), "old name");
    SetWindowTextA(edit, "new name");
    ctltest::Key(VK_RETURN);
    EXPECT_EQ(Codes(LVN_BEGINLABELEDITA, LVN_ENDLABELEDITA),
              (std::vector<UINT>{LVN_BEGINLABELEDITA, LVN_ENDLABELEDITA}));
    EXPECT_EQ(g_endEditText, "new name");
    // The new text is stored because ParentProc answers TRUE to LVN_ENDLABELEDITA.
    EXPECT_EQ(Text(0), "new name");
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(GetFocus(), lv);

    // Escape ends with no text; the label stays.
    edit = reinterpret_cast<HWND>(SendMessageA(lv, LVM_EDITLABELA, 1, 0));
    ASSERT_NE(edit, nullptr);
    SetWindowTextA(edit, "discarded");
    ctltest::Key(VK_ESCAPE);
    // Cancelling is reported as a null pointer and not as empty text, so a parent can tell it from
    // a label that was cleared.
    EXPECT_TRUE(g_endEditNull);
    EXPECT_EQ(Text(1), "other");

    // The parent may refuse the text, or the edit itself.
    g_endEditAnswer = FALSE;
    edit = reinterpret_cast<HWND>(SendMessageA(lv, LVM_EDITLABELA, 1, 0));
    SetWindowTextA(edit, "refused");
    SetFocus(parent);  // losing the keyboard ends the edit with the text
    EXPECT_EQ(g_endEditText, "refused");
    EXPECT_EQ(Text(1), "other");
    g_beginEditAnswer = TRUE;
    // A non-zero answer to LVN_BEGINLABELEDITA stops the edit before any window is made, so both
    // this handle and the one asked for next are null.
    EXPECT_EQ(SendMessageA(lv, LVM_EDITLABELA, 1, 0), 0);
    EXPECT_EQ(SendMessageA(lv, LVM_GETEDITCONTROL, 0, 0), 0);

    // Deleting the item under edit closes the editor without crashing.
    g_beginEditAnswer = 0;
    edit = reinterpret_cast<HWND>(SendMessageA(lv, LVM_EDITLABELA, 1, 0));
    ASSERT_NE(edit, nullptr);
    SendMessageA(lv, LVM_DELETEITEM, 1, 0);
    EXPECT_FALSE(IsWindow(edit));
}

TEST_F(ListViewTest, CallbackTextsComeFromTheParentAndMayBeKept) {
    Make(LVS_REPORT);
    Column(0, "Name", 100);
    Column(1, "More", 100);
    LVITEMA it{};
    it.mask = LVIF_TEXT;
    // This is a marker value and not a real string, so it must be compared and never read through.
    it.pszText = LPSTR_TEXTCALLBACKA;
    SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    it.iSubItem = 1;
    SendMessageA(lv, LVM_SETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&it));
    EXPECT_EQ(Text(0), "cb0.0");
    EXPECT_EQ(Text(0, 1), "cb0.1");
    // Counting from a saved value keeps the test independent of how often painting or the reads
    // above asked for texts.
    int calls = g_dispCalls;
    EXPECT_EQ(Text(0), "cb0.0");
    EXPECT_EQ(g_dispCalls, calls + 1);  // asked again each time
    g_dispSetItem = true;
    // This read still asks the parent. Its answer now carries LVIF_DI_SETITEM, so the text is
    // stored and the next read needs no question.
    Text(0);
    calls = g_dispCalls;
    EXPECT_EQ(Text(0), "cb0.0");
    EXPECT_EQ(g_dispCalls, calls);  // kept after LVIF_DI_SETITEM
}

TEST_F(ListViewTest, HeaderClicksAndDividerDragsReachTheList) {
    Report(3, 3);
    HWND header = reinterpret_cast<HWND>(SendMessageA(lv, LVM_GETHEADER, 0, 0));
    ASSERT_NE(header, nullptr);
    RECT r;
    SendMessageA(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    ctltest::Click(header, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // One click gives exactly one note. The column is found in sub, as ParentProc copies iSubItem
    // there.
    ASSERT_EQ(Codes(LVN_COLUMNCLICK).size(), 1u);
    EXPECT_EQ(std::find_if(g_notes.begin(), g_notes.end(), [](const Note& n) { return n.code == LVN_COLUMNCLICK; })->sub, 1);

    // Dragging the first divider 30 pixels widens the column and moves the second column.
    SendMessageA(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    // The right edge of item 0, at 120, is the divider that resizes column 0; 120 + 30 gives the
    // 150 expected below.
    ctltest::Press(header, r.right, 5);
    ctltest::MoveTo(header, r.right + 30, 5);
    ctltest::Release(header, r.right + 30, 5);
    EXPECT_EQ(SendMessageA(lv, LVM_GETCOLUMNWIDTH, 0, 0), 150);
    RECT sub{LVIR_BOUNDS, 1, 0, 0};
    SendMessageA(lv, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&sub));
    EXPECT_EQ(sub.left, 150);

    // Column order applies to the sub-item rectangles.
    int order[] = {2, 0, 1};
    EXPECT_TRUE(SendMessageA(lv, LVM_SETCOLUMNORDERARRAY, 3, reinterpret_cast<LPARAM>(order)));
    int back[3] = {};
    EXPECT_TRUE(SendMessageA(lv, LVM_GETCOLUMNORDERARRAY, 3, reinterpret_cast<LPARAM>(back)));
    EXPECT_EQ(std::vector<int>(back, back + 3), std::vector<int>(order, order + 3));
    sub = RECT{LVIR_BOUNDS, 1, 0, 0};
    SendMessageA(lv, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&sub));
    // The order {2, 0, 1} shows column 2 first, then 0, then 1. Column 1 therefore starts after 80
    // + 150 = 230 pixels, although its index is unchanged.
    EXPECT_EQ(sub.left, 80 + 150);
    int bad[] = {0, 0, 1};
    // Column 0 appears twice and column 2 not at all, so this is no permutation and is refused.
    EXPECT_FALSE(SendMessageA(lv, LVM_SETCOLUMNORDERARRAY, 3, reinterpret_cast<LPARAM>(bad)));
    (void)0;

    // A list whose header does not sort hears no column clicks.
    DestroyWindow(lv);
    Make(LVS_REPORT | LVS_NOSORTHEADER);
    Column(0, "Name", 100);
    header = reinterpret_cast<HWND>(SendMessageA(lv, LVM_GETHEADER, 0, 0));
    g_notes.clear();
    ctltest::Click(header, 50, 5);
    EXPECT_TRUE(Codes(LVN_COLUMNCLICK).empty());
}

TEST_F(ListViewTest, DragStartsAfterTheThresholdAndButtonsReportClicks) {
    Report(5);
    RECT r = ItemRect(1, LVIR_LABEL);
    POINT p = Centre(r);
    ctltest::Press(lv, p.x, p.y);
    // One pixel is within the drag threshold; the following move by 20 and 10 exceeds it.
    ctltest::MoveTo(lv, p.x + 1, p.y);
    EXPECT_TRUE(Codes(LVN_BEGINDRAG).empty());
    ctltest::MoveTo(lv, p.x + 20, p.y + 10);
    ctltest::Release(lv, p.x + 20, p.y + 10);
    ASSERT_EQ(Codes(LVN_BEGINDRAG).size(), 1u);
    EXPECT_TRUE(Codes(NM_CLICK).empty());  // a drag is not a click

    g_notes.clear();
    POINT q = Centre(ItemRect(3, LVIR_LABEL));
    // Injected mouse input takes screen coordinates, while the item rectangles are in client
    // coordinates.
    POINT s = ctltest::ScreenOf(lv, q.x, q.y);
    // The 700 step leaves a pause after the previous release, so that this press is not joined to
    // it as a double click.
    kwplat::WinInjectMouseMove(s.x, s.y, ctltest::g_time += 700);
    kwplat::WinInjectMouseButton(1, true, s.x, s.y, ctltest::g_time += 10);
    kwplat::WinInjectMouseButton(1, false, s.x, s.y, ctltest::g_time += 10);
    kwtest::PumpMessages();
    ASSERT_EQ(Codes(NM_RCLICK).size(), 1u);
    EXPECT_EQ(g_notes.back().item, 3);
    // The right button also selects the row it hits.
    EXPECT_EQ(Selected(), (std::vector<int>{3}));
    g_notes.clear();
    ctltest::Click(lv, q.x, q.y);
    // Pressed again at the same spot only 10 later, so it counts as the second half of a double
    // click.
    kwplat::WinInjectMouseButton(0, true, s.x, s.y, ctltest::g_time += 10);
    kwplat::WinInjectMouseButton(0, false, s.x, s.y, ctltest::g_time += 10);
    kwtest::PumpMessages();
    ASSERT_EQ(Codes(NM_DBLCLK).size(), 1u);
}

TEST_F(ListViewTest, OnlyVisibleRowsAreDrawnWhateverTheCount) {
    Make(LVS_REPORT);
    Column(0, "Name", 120);
    // Redrawing is off while 5000 rows are added, so no paint falls between the insertions.
    SendMessageA(lv, WM_SETREDRAW, FALSE, 0);
    // Only a hint for reserving room in a list that stores its items; the rows come from the
    // insertions below.
    SendMessageA(lv, LVM_SETITEMCOUNT, 5000, 0);
    for (int i = 0; i < 5000; ++i) Add("row " + std::to_string(i), i);
    SendMessageA(lv, WM_SETREDRAW, TRUE, 0);
    g_itemPrePaints = 0;
    g_paintedItems.clear();
    UpdateWindow(lv);
    int page = int(SendMessageA(lv, LVM_GETCOUNTPERPAGE, 0, 0));
    EXPECT_GT(g_itemPrePaints, 0);
    // The page counts whole rows, so one more is allowed for the row cut off at the bottom.
    EXPECT_LE(g_itemPrePaints, page + 1);
    SendMessageA(lv, LVM_ENSUREVISIBLE, 4000, FALSE);
    g_paintedItems.clear();
    UpdateWindow(lv);
    ASSERT_FALSE(g_paintedItems.empty());
    EXPECT_GE(*std::min_element(g_paintedItems.begin(), g_paintedItems.end()), 4000 - page);
    EXPECT_LE(*std::max_element(g_paintedItems.begin(), g_paintedItems.end()), 4001);  // a part row below
}

// Returns one pixel of the window, stored row by row. A point outside gives 0xFFFFFFFF, which no
// result of Rgb can equal, since its top byte is 0; a wrong coordinate thus fails the comparison.
// The whole window is read on every call.
uint32_t Pixel(HWND hwnd, int x, int y) {
    std::vector<uint32_t> px;
    int w, h;
    kwplat::WinReadWindowPixels(hwnd, px, w, h);
    if (x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFFu;
    return px[size_t(y) * size_t(w) + size_t(x)];
}
// Swaps red and blue: COLORREF keeps red in the low byte, the pixels keep it in the third. For
// example, 0x00D77800 becomes 0x000078D7.
uint32_t Rgb(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

TEST_F(ListViewTest, SelectedRowIsDrawnInTheHighlightColour) {
    Make(LVS_REPORT | LVS_SHOWSELALWAYS);
    SendMessageA(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    Column(0, "Name", 120);
    Column(1, "More", 80);
    Add("first");
    Add("second");
    SetFocus(lv);
    SetState(1, LVIS_SELECTED, LVIS_SELECTED);
    kwtest::PumpMessages();
    RECT r = ItemRect(1, LVIR_BOUNDS);
    // Close to the right edge and the top of the row, away from the short texts, so the background
    // is what gets sampled.
    EXPECT_EQ(Pixel(lv, r.right - 5, r.top + 2), Rgb(GetSysColor(COLOR_HIGHLIGHT)));
    RECT r0 = ItemRect(0, LVIR_BOUNDS);
    EXPECT_EQ(Pixel(lv, r0.right - 5, r0.top + 2), Rgb(GetSysColor(COLOR_WINDOW)));
    // Some text pixels are drawn in the first row's label.
    RECT label = ItemRect(0, LVIR_LABEL);
    int dark = 0;
    for (int x = label.left; x < label.left + 40; ++x)
        for (int y = label.top; y < label.bottom; ++y) dark += Pixel(lv, x, y) == Rgb(GetSysColor(COLOR_WINDOWTEXT));
    // A loose lower bound, so the test does not depend on the exact glyph shapes.
    EXPECT_GT(dark, 5);
}

}  // namespace
