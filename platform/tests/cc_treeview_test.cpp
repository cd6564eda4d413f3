// The tree view driven by messages and synthesized input on the headless back end: inserting
// and deleting nodes, the TVGN_* relations, expansion with its notifications (including the
// listing of children on demand), caret selection by mouse and keys, hit tests, label editing,
// drag start, drop highlight, check boxes and drawing only the visible rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/commctrl_views.h"
#include "platform/tests/ctl_test_util.h"

namespace {

// Drives a tree view through messages and synthesized input, then checks its answers, its state
// and what it tells its parent. ParentProc logs notifications as Note records in g_notes and
// answers them from globals that a test sets beforehand. The fixture creates the parent window,
// while Make creates the tree and empties the log, so a test has to call Make before any helper
// that sends to the tree. Tests then act on the tree and compare the log, filtered by Codes, with
// what Next, Text and the other helpers read back.
struct Note {
    UINT code;
    // Holds the action of the tree notifications or, for TVN_KEYDOWN, the virtual key; other codes
    // leave it 0.
    UINT action;
    // Set only by the codes that carry an NMTREEVIEWA; a deletion names its node here and not in
    // newItem.
    HTREEITEM oldItem;
    HTREEITEM newItem;
};

// Grows through a whole test unless the test clears it, so sequence checks clear it just before
// the action they look at.
std::vector<Note> g_notes;
// Returned for TVN_SELCHANGINGA; nonzero keeps the caret where it is.
LRESULT g_vetoSelChanging = 0;
LRESULT g_vetoExpanding = 0;
// The sense differs from the answer below: nonzero here stops the edit from starting, while
// nonzero at the end accepts the new text.
LRESULT g_beginEditAnswer = 0;
LRESULT g_endEditAnswer = TRUE;
// Tells a cancelled edit (null text) from one that ended with an empty string, since g_endEditText
// is "" in both cases.
bool g_endEditNull = false;
std::string g_endEditText;
int g_dispCalls = 0;
// Runs inside ParentProc while the tree still waits for the answer, so it can change the node's
// children before they are shown.
std::function<void(HWND, NMTREEVIEWA*)> g_onExpanding;

// Works in two passes: the first switch fills a Note from the structure that belongs to the code,
// the second picks the answer after the Note is logged. The value returned is what the tree acts
// on.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_NOTIFY) return DefWindowProcA(hwnd, msg, wParam, lParam);
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    switch (hdr->code) {
        // Text requests are counted but kept out of g_notes, because their number depends on
        // painting and would upset comparisons of whole sequences.
        case TVN_GETDISPINFOA: {
            auto* di = reinterpret_cast<NMTVDISPINFOA*>(lParam);
            ++g_dispCalls;
            // The text goes straight into the buffer the control supplies, cut to cchTextMax. A
            // node inserted with lParam 7 reads "node 7".
            if (di->item.mask & TVIF_TEXT) snprintf(di->item.pszText, size_t(di->item.cchTextMax), "node %d", int(di->item.lParam));
            return 0;
        }
        // Focus changes and custom draw are side effects of clicks and paints, so they stay out of
        // the log as well.
        case NM_SETFOCUS:
        case NM_KILLFOCUS:
        case NM_CUSTOMDRAW: return 0;
        default: break;
    }
    Note n{hdr->code, 0, nullptr, nullptr};
    switch (hdr->code) {
        case TVN_SELCHANGINGA:
        case TVN_SELCHANGEDA:
        case TVN_ITEMEXPANDINGA:
        case TVN_ITEMEXPANDEDA:
        case TVN_DELETEITEMA:
        case TVN_BEGINDRAGA:
        case TVN_BEGINRDRAGA: {
            auto* nm = reinterpret_cast<NMTREEVIEWA*>(lParam);
            n = Note{hdr->code, nm->action, nm->itemOld.hItem, nm->itemNew.hItem};
            // The hook comes before the push_back below, so notifications it causes, such as a
            // TVN_DELETEITEMA, stand in the log ahead of the expanding note itself.
            if (hdr->code == TVN_ITEMEXPANDINGA && g_onExpanding) g_onExpanding(hdr->hwndFrom, nm);
            break;
        }
        case TVN_KEYDOWN: n.action = reinterpret_cast<NMTVKEYDOWN*>(lParam)->wVKey; break;
        case TVN_BEGINLABELEDITA: n.newItem = reinterpret_cast<NMTVDISPINFOA*>(lParam)->item.hItem; break;
        case TVN_ENDLABELEDITA: {
            auto* di = reinterpret_cast<NMTVDISPINFOA*>(lParam);
            n.newItem = di->item.hItem;
            g_endEditNull = di->item.pszText == nullptr;
            g_endEditText = di->item.pszText ? di->item.pszText : "";
            break;
        }
        default: break;
    }
    g_notes.push_back(n);
    switch (hdr->code) {
        case TVN_SELCHANGINGA: return g_vetoSelChanging;
        case TVN_ITEMEXPANDINGA: return g_vetoExpanding;
        case TVN_BEGINLABELEDITA: return g_beginEditAnswer;
        case TVN_ENDLABELEDITA: return g_endEditAnswer;
        default: return 0;
    }
}

// Returns the logged codes in order; an empty list means no filter. With a log of delete,
// expanding, expanded and a filter naming the last two, the result is expanding, expanded.
std::vector<UINT> Codes(std::initializer_list<UINT> only = {}) {
    std::vector<UINT> out;
    for (const Note& n : g_notes)
        if (only.size() == 0 || std::find(only.begin(), only.end(), n.code) != only.end()) out.push_back(n.code);
    return out;
}

// Gives each test its own parent window. The tree is a child of it and goes away with it, so there
// is no separate cleanup for the tree.
struct TreeViewTest : ::testing::Test {
    HWND parent = nullptr;
    HWND tree = nullptr;

    void SetUp() override {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = "TvTestParent";
        // The class stays registered between tests, so from the second test on this call finds the
        // name taken. Its result is ignored and the window is created from the class already
        // there.
        RegisterClassExA(&wc);
        parent = CreateWindowExA(0, "TvTestParent", "", WS_POPUP | WS_VISIBLE, 20, 20, 400, 320, nullptr, nullptr,
                                 nullptr, nullptr);
        SetActiveWindow(parent);
        // These globals outlive a test, so a veto left on by one test would otherwise change the
        // next.
        g_vetoSelChanging = g_vetoExpanding = g_beginEditAnswer = 0;
        g_endEditAnswer = TRUE;
        g_dispCalls = 0;
        g_onExpanding = nullptr;
    }
    void TearDown() override {
        // The hook may hold a lambda that captured this fixture. It is dropped first, because
        // destroying the windows can still send notifications and the fixture itself is about to
        // go.
        g_onExpanding = nullptr;
        DestroyWindow(parent);
        kwtest::PumpMessages();
    }
    void Make(DWORD style) {
        tree = CreateWindowExA(0, WC_TREEVIEWA, "", WS_CHILD | WS_VISIBLE | style, 10, 10, 250, 200, parent,
                               reinterpret_cast<HMENU>(3), nullptr, nullptr);
        ASSERT_NE(tree, nullptr);
        kwtest::PumpMessages();
        // Cleared only after pumping, so notes caused by creation and the first paint do not count
        // as the test's own.
        g_notes.clear();
    }
    // Returns null when the tree refuses the insertion, for example under a deleted parent. The
    // const_cast is needed because pszText is also used for reading text back and is therefore not
    // const.
    HTREEITEM Insert(HTREEITEM under, const char* text, HTREEITEM after = TVI_LAST, LPARAM param = 0) {
        TVINSERTSTRUCTA ins{};
        ins.hParent = under;
        ins.hInsertAfter = after;
        ins.item.mask = TVIF_TEXT | TVIF_PARAM;
        ins.item.pszText = const_cast<char*>(text);
        ins.item.lParam = param;
        return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
    }
    // The start node may be left out for relations that concern the whole tree, such as TVGN_ROOT
    // or TVGN_CARET.
    HTREEITEM Next(UINT code, HTREEITEM from = nullptr) {
        return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
    }
    std::string Text(HTREEITEM h) {
        char buf[64] = {};
        TVITEMA it{};
        it.mask = TVIF_TEXT;
        it.hItem = h;
        it.pszText = buf;
        it.cchTextMax = sizeof buf;
        if (!SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return "<none>";
        return buf;
    }
    // Follows the sibling chain, so it lists children whether or not the node is open; TVI_ROOT
    // gives the top level.
    std::vector<std::string> Children(HTREEITEM under) {
        std::vector<std::string> out;
        for (HTREEITEM c = Next(TVGN_CHILD, under); c; c = Next(TVGN_NEXT, c)) out.push_back(Text(c));
        return out;
    }
    // Walks the rows from the top in display order, leaving out the children of closed nodes, so
    // one comparison shows both the order and what is expanded.
    std::vector<std::string> VisibleRows() {
        std::vector<std::string> out;
        for (HTREEITEM c = Next(TVGN_ROOT); c; c = Next(TVGN_NEXTVISIBLE, c)) out.push_back(Text(c));
        return out;
    }
    RECT Label(HTREEITEM h) {
        RECT r{};
        // TVM_GETITEMRECT takes the node's handle in the first bytes of the same RECT it fills.
        // memcpy puts it there without aliasing trouble, also where a handle is wider than the
        // left field. TRUE asks for the label only and not the whole row.
        memcpy(&r, &h, sizeof h);
        EXPECT_TRUE(SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
        return r;
    }
    POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    bool Expanded(HTREEITEM h) { return SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(h), TVIS_EXPANDED) != 0; }
};

TEST_F(TreeViewTest, InsertPlacesNodesAndRelationsFollow) {
    Make(TVS_HASLINES);
    HTREEITEM a = Insert(TVI_ROOT, "beta");
    HTREEITEM b = Insert(TVI_ROOT, "alpha", TVI_FIRST);
    Insert(TVI_ROOT, "delta");
    HTREEITEM c = Insert(TVI_ROOT, "charlie", TVI_SORT);  // before the first greater text
    // At this point the order is alpha, beta, charlie, delta. Naming a as the node to follow puts
    // the new one between beta and charlie.
    Insert(TVI_ROOT, "after beta", a);
    EXPECT_EQ(Children(TVI_ROOT), (std::vector<std::string>{"alpha", "beta", "after beta", "charlie", "delta"}));
    EXPECT_EQ(Next(TVGN_ROOT), b);
    EXPECT_EQ(Next(TVGN_NEXT, b), a);
    EXPECT_EQ(Next(TVGN_PREVIOUS, a), b);
    EXPECT_EQ(Next(TVGN_PREVIOUS, b), nullptr);
    HTREEITEM kid = Insert(c, "kid", TVI_LAST, 42);
    EXPECT_EQ(Next(TVGN_PARENT, kid), c);
    EXPECT_EQ(Next(TVGN_PARENT, c), nullptr);
    EXPECT_EQ(Next(TVGN_CHILD, c), kid);
    // Five top-level nodes and one child; the count takes in nodes that are hidden in a closed
    // branch.
    EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 6);
    TVITEMA it{};
    it.mask = TVIF_PARAM | TVIF_CHILDREN;
    it.hItem = kid;
    ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_EQ(it.lParam, 42);
    it.hItem = c;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    // No insertion set this field, so the tree derived it from the child that c received.
    EXPECT_EQ(it.cChildren, 1);

    // Deleting a branch tells about each node; its handles are no longer accepted.
    g_notes.clear();
    EXPECT_TRUE(SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(c)));
    EXPECT_EQ(Codes(), (std::vector<UINT>{TVN_DELETEITEMA, TVN_DELETEITEMA}));
    // The child is reported before its parent, and its handle is found in oldItem.
    EXPECT_EQ(g_notes[0].oldItem, kid);
    EXPECT_EQ(Text(kid), "<none>");
    EXPECT_FALSE(SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(c)));
    EXPECT_EQ(Insert(kid, "orphan"), nullptr);
    // Six nodes less c and its child leave four, and the refused "orphan" added nothing.
    EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 4);
    SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(Next(TVGN_ROOT), nullptr);
}

TEST_F(TreeViewTest, ExpansionNotifiesAndChildrenCanBeListedOnDemand) {
    Make(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
    HTREEITEM folder = Insert(TVI_ROOT, "folder");
    Insert(folder, "");  // the empty child that shows the button
    Insert(TVI_ROOT, "file");
    EXPECT_EQ(VisibleRows(), (std::vector<std::string>{"folder", "file"}));
    // The handler replaces the placeholder by the real children while expanding.
    g_onExpanding = [this](HWND, NMTREEVIEWA* nm) {
        // The hook is called for collapsing too, where the children must stay as they are.
        if (nm->action != TVE_EXPAND) return;
        HTREEITEM dummy = Next(TVGN_CHILD, nm->itemNew.hItem);
        // The empty text marks the placeholder. Once "sub 1" is the first child the test fails, so
        // a second expansion would not list the children again.
        if (dummy && Text(dummy).empty()) {
            SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(dummy));
            Insert(nm->itemNew.hItem, "sub 1");
            Insert(nm->itemNew.hItem, "sub 2");
        }
    };
    EXPECT_TRUE(SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder)));
    // The filter leaves out the deletion of the placeholder, which the hook put in the log first.
    EXPECT_EQ(Codes({TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDEDA}), (std::vector<UINT>{TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDEDA}));
    EXPECT_EQ(VisibleRows(), (std::vector<std::string>{"folder", "sub 1", "sub 2", "file"}));

    // Later programmatic expansions are silent; the user's always ask.
    SendMessageA(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(folder));
    EXPECT_EQ(VisibleRows(), (std::vector<std::string>{"folder", "file"}));
    g_notes.clear();
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
    EXPECT_TRUE(g_notes.empty());
    RECT label = Label(folder);
    // Integer division makes 19 / 2 equal 9, so the two nines cancel and the click lands 8 pixels
    // left of the label, at half the row's height.
    ctltest::Click(tree, label.left - 8 - 19 / 2 + 9, (label.top + label.bottom) / 2);  // on the button
    EXPECT_FALSE(Expanded(folder));
    EXPECT_EQ(Codes({TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDEDA}), (std::vector<UINT>{TVN_ITEMEXPANDINGA, TVN_ITEMEXPANDEDA}));
    EXPECT_EQ(g_notes.back().action, UINT(TVE_COLLAPSE));

    // A refused expansion leaves the node closed; nodes without children do not open.
    g_vetoExpanding = TRUE;
    // The rectangle taken earlier still holds, because folder is the first row and does not move
    // when its children open or close.
    ctltest::Click(tree, label.left - 8 - 19 / 2 + 9, (label.top + label.bottom) / 2);
    EXPECT_FALSE(Expanded(folder));
    g_vetoExpanding = 0;
    HTREEITEM file = Next(TVGN_NEXT, folder);
    EXPECT_FALSE(SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(file)));

    // Collapsing the branch that holds the caret moves the caret to the branch.
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
    HTREEITEM sub2 = Next(TVGN_NEXT, Next(TVGN_CHILD, folder));
    // The caret has to be inside the branch before it closes, or nothing would force it to move.
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(sub2));
    g_notes.clear();
    SendMessageA(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(folder));
    EXPECT_EQ(Next(TVGN_CARET), folder);
    EXPECT_EQ(Codes({TVN_SELCHANGEDA}).size(), 1u);
}

TEST_F(TreeViewTest, CaretFollowsMouseAndKeysWithNotifications) {
    Make(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
    HTREEITEM a = Insert(TVI_ROOT, "a");
    HTREEITEM a1 = Insert(a, "a1");
    Insert(a, "a2");
    HTREEITEM b = Insert(TVI_ROOT, "b");
    ctltest::Click(tree, Centre(Label(b)).x, Centre(Label(b)).y);
    // The selection has already changed when NM_CLICK arrives. This exact order also makes index
    // 1, used below, the TVN_SELCHANGEDA note.
    EXPECT_EQ(Codes({TVN_SELCHANGINGA, TVN_SELCHANGEDA, NM_CLICK}),
              (std::vector<UINT>{TVN_SELCHANGINGA, TVN_SELCHANGEDA, NM_CLICK}));
    EXPECT_EQ(g_notes[1].action, UINT(TVC_BYMOUSE));
    EXPECT_EQ(g_notes[1].newItem, b);
    EXPECT_EQ(Next(TVGN_CARET), b);
    EXPECT_TRUE(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(b), TVIS_SELECTED));

    g_notes.clear();
    // Key names no window, so the input relies on the focus the tree got from the click on b. Up
    // lands on a and not on a2, because a is still closed.
    ctltest::Key(VK_UP);
    EXPECT_EQ(g_notes.front().code, TVN_KEYDOWN);
    EXPECT_EQ(Next(TVGN_CARET), a);
    EXPECT_EQ(g_notes.back().action, UINT(TVC_BYKEYBOARD));
    ctltest::Key(VK_RIGHT);  // opens
    EXPECT_TRUE(Expanded(a));
    ctltest::Key(VK_RIGHT);  // goes to the first child
    EXPECT_EQ(Next(TVGN_CARET), a1);
    ctltest::Key(VK_LEFT);  // to the parent
    EXPECT_EQ(Next(TVGN_CARET), a);
    ctltest::Key(VK_LEFT);  // closes
    EXPECT_FALSE(Expanded(a));
    ctltest::Key(VK_END);
    EXPECT_EQ(Next(TVGN_CARET), b);
    // A typed character looks for a node whose text begins with it, which takes the caret from b
    // back to a.
    SendMessageA(tree, WM_CHAR, 'a', 0);
    EXPECT_EQ(Next(TVGN_CARET), a);

    // The parent may keep the caret where it is.
    g_vetoSelChanging = TRUE;
    // Without the veto Down would go to b, as a is closed.
    ctltest::Key(VK_DOWN);
    EXPECT_EQ(Next(TVGN_CARET), a);
    g_vetoSelChanging = 0;

    // Deleting the selected node moves the caret to its next sibling.
    g_notes.clear();
    // The children go with a, yet the caret change is told once and leads straight to b.
    SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a));
    EXPECT_EQ(Next(TVGN_CARET), b);
    EXPECT_EQ(Codes({TVN_SELCHANGEDA}).size(), 1u);
}

TEST_F(TreeViewTest, HitTestsNameThePartUnderThePoint) {
    Make(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
    HTREEITEM a = Insert(TVI_ROOT, "parent");
    HTREEITEM kid = Insert(a, "child");
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
    RECT la = Label(a), lk = Label(kid);
    EXPECT_GT(lk.left, la.left);  // indented
    // A point in the tree's client area with the node and flags the hit test should give; a null
    // item means no row was hit.
    struct Case {
        POINT pt;
        HTREEITEM item;
        UINT flags;
    };
    int indent = int(SendMessageA(tree, TVM_GETINDENT, 0, 0));
    // The points are derived from the label rectangles and the indent, so they do not depend on
    // font size. Half an indent left of a label falls in the button column: a has a child and
    // reports its button, while the same offset at kid is plain indent.
    const Case cases[] = {
        {Centre(la), a, TVHT_ONITEMLABEL},
        {POINT{la.left - indent / 2, Centre(la).y}, a, TVHT_ONITEMBUTTON},
        {POINT{lk.left - indent / 2, Centre(lk).y}, kid, TVHT_ONITEMINDENT},  // no children: no button
        {POINT{lk.right + 20, Centre(lk).y}, kid, TVHT_ONITEMRIGHT},
        {POINT{20, lk.bottom + 40}, nullptr, TVHT_NOWHERE},
        {POINT{-3, 5}, nullptr, TVHT_TOLEFT},
    };
    for (const Case& c : cases) {
        TVHITTESTINFO hi{};
        hi.pt = c.pt;
        // The node comes back as the result, the part that was hit in hi.flags.
        HTREEITEM got = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi)));
        EXPECT_EQ(got, c.item) << c.pt.x << "," << c.pt.y;
        EXPECT_EQ(hi.flags, c.flags) << c.pt.x << "," << c.pt.y;
    }
    // A hidden node has no rectangle.
    SendMessageA(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(a));
    RECT r{};
    // Same handle-in-RECT call as in Label, made directly because Label expects it to succeed.
    memcpy(&r, &kid, sizeof kid);
    EXPECT_FALSE(SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
    // A node in a closed branch can only be made visible by opening its parent, which the next
    // check confirms.
    EXPECT_TRUE(SendMessageA(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(kid)));
    EXPECT_TRUE(Expanded(a));
}

TEST_F(TreeViewTest, LabelEditingAsksBeforeAndAfter) {
    Make(TVS_EDITLABELS);
    HTREEITEM a = Insert(TVI_ROOT, "Old");
    HWND edit = reinterpret_cast<HWND>(SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(a)));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(tree, TVM_GETEDITCONTROL, 0, 0)), edit);
    EXPECT_EQ(ctltest::TextOf(edit), "Old");
    SetWindowTextA(edit, "New");
    // Return ends the edit and offers the text to the parent, whose TRUE answer, set in SetUp,
    // lets it become the label.
    ctltest::Key(VK_RETURN);
    EXPECT_EQ(g_endEditText, "New");
    EXPECT_EQ(Text(a), "New");
    EXPECT_EQ(GetFocus(), tree);

    edit = reinterpret_cast<HWND>(SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(a)));
    SetWindowTextA(edit, "Gone");
    // Escape still sends the end notification, but with null text, and the label stays as it was.
    ctltest::Key(VK_ESCAPE);
    EXPECT_TRUE(g_endEditNull);
    EXPECT_EQ(Text(a), "New");

    g_endEditAnswer = FALSE;
    SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(a));
    SetWindowTextA(reinterpret_cast<HWND>(SendMessageA(tree, TVM_GETEDITCONTROL, 0, 0)), "Refused");
    // FALSE means the edit is ended without cancelling, so "Refused" does reach the parent; it is
    // the parent's FALSE answer that keeps the old label.
    EXPECT_TRUE(SendMessageA(tree, TVM_ENDEDITLABELNOW, FALSE, 0));
    EXPECT_EQ(g_endEditText, "Refused");
    EXPECT_EQ(Text(a), "New");

    g_beginEditAnswer = TRUE;
    // A nonzero answer to the begin notification means no edit control is made, so the message
    // returns 0.
    EXPECT_EQ(SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(a)), 0);
}

TEST_F(TreeViewTest, DragStartsFromANodeAndDropHighlightIsKept) {
    Make(TVS_HASLINES);
    HTREEITEM a = Insert(TVI_ROOT, "source");
    HTREEITEM b = Insert(TVI_ROOT, "target");
    POINT p = Centre(Label(a));
    ctltest::Press(tree, p.x, p.y);
    // The button is still down and the pointer has moved 15 pixels each way, enough to count as a
    // drag and not as a click. That is why no NM_CLICK follows the release.
    ctltest::MoveTo(tree, p.x + 15, p.y + 15);
    ctltest::Release(tree, p.x + 15, p.y + 15);
    ASSERT_EQ(Codes({TVN_BEGINDRAGA}).size(), 1u);
    auto it = std::find_if(g_notes.begin(), g_notes.end(), [](const Note& n) { return n.code == TVN_BEGINDRAGA; });
    EXPECT_EQ(it->newItem, a);
    EXPECT_TRUE(Codes({NM_CLICK}).empty());

    EXPECT_TRUE(SendMessageA(tree, TVM_SELECTITEM, TVGN_DROPHILITE, reinterpret_cast<LPARAM>(b)));
    EXPECT_EQ(Next(TVGN_DROPHILITE), b);
    EXPECT_TRUE(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(b), TVIS_DROPHILITED));
    // Lets the pending repaint happen before the pixels are read.
    kwtest::PumpMessages();
    std::vector<uint32_t> px;
    int w, h;
    kwplat::WinReadWindowPixels(tree, px, w, h);
    RECT lb = Label(b);
    COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
    // A COLORREF keeps red in the low byte, the pixel buffer keeps blue there, so red and blue
    // change places. RGB(0, 120, 215) is 0xD77800 as a COLORREF and becomes 0x0078D7.
    uint32_t want = ((hl & 0xFF) << 16) | (hl & 0xFF00) | ((hl >> 16) & 0xFF);
    // Pixels lie row by row, w to a row. One pixel inside the label's corner should show the
    // background and not a letter.
    EXPECT_EQ(px[size_t(lb.top + 1) * size_t(w) + size_t(lb.left + 1)], want);
    // A null node takes the highlight away without giving it to another.
    SendMessageA(tree, TVM_SELECTITEM, TVGN_DROPHILITE, 0);
    EXPECT_EQ(Next(TVGN_DROPHILITE), nullptr);
    EXPECT_FALSE(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(b), TVIS_DROPHILITED));
}

TEST_F(TreeViewTest, CheckBoxesToggleOnTheirStateImage) {
    Make(TVS_CHECKBOXES);
    HTREEITEM a = Insert(TVI_ROOT, "option");
    // The state image index sits in the bits above 12, so unchecked (1) reads 0x1000 and checked
    // (2) reads 0x2000.
    EXPECT_EQ(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_STATEIMAGEMASK),
              LRESULT(INDEXTOSTATEIMAGEMASK(1)));
    RECT lb = Label(a);
    ctltest::Click(tree, lb.left - 8, Centre(lb).y);
    EXPECT_EQ(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_STATEIMAGEMASK),
              LRESULT(INDEXTOSTATEIMAGEMASK(2)));
    EXPECT_EQ(Next(TVGN_CARET), nullptr);  // the check box does not select
    // Space acts on the caret node, so the node has to be selected first.
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a));
    ctltest::Key(VK_SPACE);
    EXPECT_EQ(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_STATEIMAGEMASK),
              LRESULT(INDEXTOSTATEIMAGEMASK(1)));
}

TEST_F(TreeViewTest, LargeTreesDrawOnlyTheVisibleRowsAndScroll) {
    Make(TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT);
    // Keeps the tree from redrawing for each of the 3000 insertions.
    SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
    HTREEITEM first = nullptr, last = nullptr;
    for (int i = 0; i < 3000; ++i) {
        TVINSERTSTRUCTA ins{};
        ins.hParent = TVI_ROOT;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT | TVIF_PARAM;
        // No text is stored; the tree asks the parent when it needs it, and ParentProc builds it
        // from lParam. This makes g_dispCalls a measure of how many rows were handled.
        ins.item.pszText = LPSTR_TEXTCALLBACKA;
        ins.item.lParam = i;
        last = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
        if (!first) first = last;
    }
    SendMessageA(tree, WM_SETREDRAW, TRUE, 0);
    // Requests made while inserting are dropped, so only the paint forced by the next line is
    // counted.
    g_dispCalls = 0;
    UpdateWindow(tree);
    int page = int(SendMessageA(tree, TVM_GETVISIBLECOUNT, 0, 0));
    EXPECT_GT(g_dispCalls, 0);
    // The extra row allows for one cut off at the bottom. With a page of 12 rows the limit is 39
    // requests, far below the 3000 nodes.
    EXPECT_LE(g_dispCalls, 3 * (page + 1));  // label measure and drawing, per visible row
    EXPECT_EQ(Text(last), "node 2999");
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(last));
    HTREEITEM top = Next(TVGN_FIRSTVISIBLE);
    // Selecting the last node scrolls just far enough to make it the bottom row. With 12 rows to a
    // page, node 2999 at the bottom puts node 2988 at the top, which is 3000 - 12.
    EXPECT_EQ(Text(top), "node " + std::to_string(3000 - page));
    // No click came before in this test, so the focus is set by hand for the key to reach the
    // tree.
    SetFocus(tree);
    ctltest::Key(VK_HOME);
    EXPECT_EQ(Next(TVGN_FIRSTVISIBLE), first);
    // TVGN_LASTVISIBLE means the last row not hidden by a closed parent, wherever the view is
    // scrolled; here the view is back at the top.
    EXPECT_EQ(Next(TVGN_LASTVISIBLE), last);
    SendMessageA(tree, WM_VSCROLL, SB_PAGEDOWN, 0);
    EXPECT_EQ(Text(Next(TVGN_FIRSTVISIBLE)), "node " + std::to_string(page));
}

}  // namespace
