// What a browse window built from the common controls relies on beyond their own tests: a tree
// item's callback images kept once the parent answers with TVIF_DI_SETITEM, a list item's drop
// highlight moved from item to item, and a toolbar check button toggled by clicks. Headless.
#include <gtest/gtest.h>

#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/tests/ctl_test_util.h"

namespace {

// Checks three controls under one kind of parent window: a tree's callback images, a list's drop
// highlight and a toolbar's check button. ViewParentProc answers the tree's requests for item
// details itself and hands other messages to ctltest::ParentProc. The tree test steers those
// answers through g_keepImages and counts image requests in g_imageAsks, while the toolbar test
// reads its clicks from ctltest::g_notes, which SetUp empties.
int g_imageAsks = 0;
// A global that outlives the test, so the tree test sets it back to false when it is done.
bool g_keepImages = false;

LRESULT ViewParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == TVN_GETDISPINFOA) {
        auto* di = reinterpret_cast<NMTVDISPINFOA*>(lParam);
        if (di->item.mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE)) {
            ++g_imageAsks;
            // Both images are filled in whichever was asked for. The tree test uses this to show
            // that the one not asked for is not stored.
            di->item.iImage = 5;
            di->item.iSelectedImage = 6;
            // Tells the tree to store the answer in the item, so it need not ask again.
            if (g_keepImages) di->item.mask |= TVIF_DI_SETITEM;
        }
        return 0;
    }
    return ctltest::ParentProc(hwnd, msg, wParam, lParam);
}

struct ViewCallbacks : ::testing::Test {
    HWND parent = nullptr;
    void SetUp() override {
        InitCommonControls();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ViewParentProc;
        wc.lpszClassName = "ViewCallbacksParent";
        RegisterClassExA(&wc);
        parent = CreateWindowExA(0, "ViewCallbacksParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        SetActiveWindow(parent);
        kwtest::PumpMessages();
        // Comes after pumping, so messages from creating the parent do not count in a test.
        ctltest::g_notes.clear();
    }
    void TearDown() override {
        DestroyWindow(parent);
        kwtest::PumpMessages();
    }
};

TEST_F(ViewCallbacks, TreeImagesAskedOnceWhenTheParentKeepsThem) {
    HWND tree = CreateWindowExA(0, WC_TREEVIEWA, "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 200, parent,
                                reinterpret_cast<HMENU>(3), nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR24, 8, 8);
    SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    // The pass without keeping goes first. Each pass inserts its own item and deletes it at the
    // end, so the requests counted come from a single item.
    for (bool keep : {false, true}) {
        g_keepImages = keep;
        TVINSERTSTRUCTA ins{};
        ins.hParent = TVI_ROOT;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        ins.item.pszText = const_cast<char*>("folder");
        ins.item.iImage = ins.item.iSelectedImage = I_IMAGECALLBACK;
        auto* item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
        ASSERT_NE(item, nullptr);
        // Set to zero after the insertion, so requests made by inserting do not count.
        g_imageAsks = 0;
        // UpdateWindow inside the loop forces a paint each time; three invalidations alone would
        // merge into one.
        for (int i = 0; i < 3; ++i) {  // each paint draws the item's icon
            InvalidateRect(tree, nullptr, TRUE);
            UpdateWindow(tree);
        }
        TVITEMA tv{};
        tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_HANDLE;
        tv.hItem = item;
        ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv)));
        if (keep) {
            // Three paints but one request: the first answer replaced I_IMAGECALLBACK with 5. The
            // item is not selected, so its selected image was never needed and still holds the
            // callback value.
            EXPECT_EQ(g_imageAsks, 1);  // asked once, then kept
            EXPECT_EQ(tv.iImage, 5);
            EXPECT_EQ(tv.iSelectedImage, I_IMAGECALLBACK);  // only what was asked is kept
        } else {
            EXPECT_GE(g_imageAsks, 3);  // asked at every paint
            EXPECT_EQ(tv.iImage, I_IMAGECALLBACK);
        }
        SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item));
    }
    g_keepImages = false;
    // The tree goes first, because it uses the image list for as long as it exists.
    DestroyWindow(tree);
    ImageList_Destroy(images);
}

TEST_F(ViewCallbacks, ListDropHighlightMovesFromItemToItem) {
    HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_LIST, 0, 0, 300, 200, parent,
                                reinterpret_cast<HMENU>(4), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 3; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "f%d", i);
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = i;
        it.pszText = text;
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    }
    // Reads one item's drop highlight; the mask keeps other state bits out of the result.
    auto lit = [&](int i) { return (SendMessageA(list, LVM_GETITEMSTATE, WPARAM(i), LVIS_DROPHILITED) & LVIS_DROPHILITED) != 0; };
    LVITEMA on{};
    // stateMask picks the bits to change and state gives their new values. The same mask with
    // state left at 0, as in off, clears the highlight.
    on.stateMask = on.state = LVIS_DROPHILITED;
    LVITEMA off{};
    off.stateMask = LVIS_DROPHILITED;
    SendMessageA(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&on));
    EXPECT_TRUE(lit(1));
    EXPECT_FALSE(lit(0));
    // Moving the highlight takes two steps, clearing item 1 and then setting item 2; the checks
    // below look at both ends.
    SendMessageA(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&off));
    SendMessageA(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&on));
    EXPECT_FALSE(lit(1));
    EXPECT_TRUE(lit(2));
    // The highlight is no selection.
    EXPECT_EQ(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
}

TEST_F(ViewCallbacks, ACheckButtonTogglesOnEachClick) {
    HWND tb = CreateWindowExA(0, TOOLBARCLASSNAMEA, nullptr, WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_NORESIZE, 0, 0,
                              300, 30, parent, reinterpret_cast<HMENU>(1), nullptr, nullptr);
    ASSERT_NE(tb, nullptr);
    // Tells the toolbar the size of the button structure, which it must know before buttons are
    // added.
    SendMessageA(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // The plain button stands first, so the check button's index (1) and its command id (40038)
    // differ and a mix-up of the two would show.
    TBBUTTON b[2] = {};
    b[0].idCommand = 40031;
    b[0].fsState = TBSTATE_ENABLED;
    b[0].fsStyle = BYTE(TBSTYLE_BUTTON);
    b[1].iBitmap = 1;
    b[1].idCommand = 40038;
    b[1].fsState = TBSTATE_ENABLED;
    b[1].fsStyle = BYTE(TBSTYLE_CHECK);
    SendMessageA(tb, TB_ADDBUTTONSA, 2, reinterpret_cast<LPARAM>(b));
    SendMessageA(tb, TB_AUTOSIZE, 0, 0);
    RECT r{};
    // TB_GETRECT takes the command id, not the index. The click point is the middle of the
    // rectangle it returns.
    ASSERT_TRUE(SendMessageA(tb, TB_GETRECT, 40038, reinterpret_cast<LPARAM>(&r)));
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    EXPECT_FALSE(SendMessageA(tb, TB_ISBUTTONCHECKED, 40038, 0));
    ctltest::Click(tb, x, y);
    EXPECT_TRUE(SendMessageA(tb, TB_ISBUTTONCHECKED, 40038, 0));
    ctltest::Click(tb, x, y);
    EXPECT_FALSE(SendMessageA(tb, TB_ISBUTTONCHECKED, 40038, 0));
    // A click sends WM_COMMAND both when it checks the button and when it releases it, so two
    // clicks give two commands.
    int commands = 0;
    for (const ctltest::Note& n : ctltest::g_notes)
        if (n.msg == WM_COMMAND && n.id == 40038) ++commands;
    EXPECT_EQ(commands, 2);
}

}  // namespace
