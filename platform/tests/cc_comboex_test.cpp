// The extended combo box on the headless back end: entries with images, indents and data over
// the combo box, the combo's notifications re-addressed to the parent, the edit field's
// begin and end notifications, and entries drawn with their images at their indents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/commctrl_views.h"
#include "platform/tests/ctl_test_util.h"

namespace {

// One WM_NOTIFY flattened by ParentProc. why, changed, newSel and text are filled for
// CBEN_ENDEDITA, item for the insert and delete notes; for other codes they keep these defaults.
// The text is copied because the record behind lParam belongs to the sender.
struct Note {
    UINT code = 0;
    int why = 0;
    BOOL changed = FALSE;
    int newSel = 0;
    std::string text;
    INT_PTR item = 0;
};
std::vector<Note> g_notes;
std::vector<std::pair<int, int>> g_commands;  // (id, code)

// Records what the control sends its parent: WM_COMMAND as an id and code pair, WM_NOTIFY as a
// Note. The zero returned for CBEN_ENDEDITA accepts the edit. hdr->code decides which larger
// record lParam is cast to, so a code must be listed here before its extra fields may be read.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        g_commands.push_back({LOWORD(wParam), HIWORD(wParam)});
        return 0;
    }
    if (msg != WM_NOTIFY) return DefWindowProcA(hwnd, msg, wParam, lParam);
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    Note n;
    n.code = hdr->code;
    if (hdr->code == CBEN_ENDEDITA) {
        auto* e = reinterpret_cast<NMCBEENDEDITA*>(lParam);
        n.why = e->iWhy, n.changed = e->fChanged, n.newSel = e->iNewSelection, n.text = e->szText;
    } else if (hdr->code == CBEN_DELETEITEM || hdr->code == CBEN_INSERTITEM) {
        n.item = reinterpret_cast<NMCOMBOBOXEXA*>(lParam)->ceItem.iItem;
    }
    g_notes.push_back(n);
    return 0;
}

// Builds an image list of 16 x 16 squares, one per colour, so that image index i has the i-th
// colour. The caller owns the list and destroys it.
HIMAGELIST SolidImages(std::initializer_list<COLORREF> colours) {
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32, int(colours.size()), 0);
    HDC screen = GetDC(nullptr);
    for (COLORREF c : colours) {
        HBITMAP bmp = CreateCompatibleBitmap(screen, 16, 16);
        HDC dc = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(dc, bmp);
        HBRUSH b = CreateSolidBrush(c);
        RECT r{0, 0, 16, 16};
        FillRect(dc, &r, b);
        DeleteObject(b);
        // The bitmap has to leave the device context before ImageList_Add can use it and before
        // the context is deleted.
        SelectObject(dc, old);
        DeleteDC(dc);
        ImageList_Add(list, bmp, nullptr);
        // ImageList_Add copies the pixels, so the bitmap can go at once.
        DeleteObject(bmp);
    }
    ReleaseDC(nullptr, screen);
    return list;
}

struct ComboExTest : ::testing::Test {
    HWND parent = nullptr;
    HWND cbx = nullptr;
    HIMAGELIST images = nullptr;

    void SetUp() override {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ParentProc;
        // A system colour index plus one is the form a window class takes in place of a brush
        // handle.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = "CbxTestParent";
        RegisterClassExA(&wc);
        parent = CreateWindowExA(0, "CbxTestParent", "", WS_POPUP | WS_VISIBLE, 30, 30, 360, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        SetActiveWindow(parent);
        // The child id 2 is what the tests look for in g_commands. The height of 230 covers the
        // dropped list as well as the field.
        cbx =
            CreateWindowExA(0, WC_COMBOBOXEXA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                            10, 10, 220, 230, parent, reinterpret_cast<HMENU>(2), nullptr, nullptr);
        ASSERT_NE(cbx, nullptr);
        kwtest::PumpMessages();
        // Drops what creation and activation sent, so a test begins with empty records.
        g_notes.clear();
        g_commands.clear();
    }
    void TearDown() override {
        // Destroying the parent destroys the control with it. The image list follows, once nothing
        // draws with it any more.
        DestroyWindow(parent);
        if (images) ImageList_Destroy(images);
        kwtest::PumpMessages();
    }
    // Returns the index the control gave the entry; at = -1 appends. The selected image equals the
    // normal one, so an entry's colour does not depend on whether it is selected.
    int Insert(const char* text, int indent, int image, LPARAM data, INT_PTR at = -1) {
        COMBOBOXEXITEMA it{};
        it.mask = CBEIF_TEXT | CBEIF_INDENT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_LPARAM;
        it.iItem = at;
        it.pszText = const_cast<char*>(text);
        it.iIndent = indent;
        it.iImage = it.iSelectedImage = image;
        it.lParam = data;
        return int(SendMessageA(cbx, CBEM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    }
    HWND Edit() { return reinterpret_cast<HWND>(SendMessageA(cbx, CBEM_GETEDITCONTROL, 0, 0)); }
};

TEST_F(ComboExTest, EntriesKeepImagesIndentsAndData) {
    RECT r;
    GetWindowRect(cbx, &r);
    EXPECT_LT(r.bottom - r.top, 60);  // as high as the field, not the creation height
    HWND combo = reinterpret_cast<HWND>(SendMessageA(cbx, CBEM_GETCOMBOCONTROL, 0, 0));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(GetParent(combo), cbx);
    ASSERT_NE(Edit(), nullptr);

    EXPECT_EQ(Insert("Desktop", 0, 0, 100), 0);
    EXPECT_EQ(Insert("My Computer", 1, 1, 101), 1);
    // Inserting at 0 moves the others down: the order is now Top (99), Desktop (100), My Computer
    // (101), which is why index 2 is read below.
    EXPECT_EQ(Insert("Top", 0, 0, 99, 0), 0);
    EXPECT_EQ(SendMessageA(cbx, CB_GETCOUNT, 0, 0), 3);
    char buf[32] = {};
    COMBOBOXEXITEMA it{};
    it.mask = CBEIF_TEXT | CBEIF_INDENT | CBEIF_IMAGE | CBEIF_LPARAM;
    it.iItem = 2;
    it.pszText = buf;
    it.cchTextMax = sizeof buf;
    ASSERT_TRUE(SendMessageA(cbx, CBEM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_STREQ(buf, "My Computer");
    EXPECT_EQ(it.iIndent, 1);
    EXPECT_EQ(it.iImage, 1);
    EXPECT_EQ(it.lParam, 101);
    EXPECT_EQ(SendMessageA(cbx, CB_GETITEMDATA, 0, 0), 99);
    // Three entries make 0 to 2 the valid indexes, so 7 must be refused.
    it.iItem = 7;
    EXPECT_FALSE(SendMessageA(cbx, CBEM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)));

    // Changing an entry's text keeps the combo box's search in step.
    COMBOBOXEXITEMA set{};
    set.mask = CBEIF_TEXT;
    set.iItem = 1;
    set.pszText = const_cast<char*>("Desk");
    ASSERT_TRUE(SendMessageA(cbx, CBEM_SETITEMA, 0, reinterpret_cast<LPARAM>(&set)));
    EXPECT_EQ(SendMessageA(cbx, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>("Desk")), 1);

    g_notes.clear();
    // The result is the number of entries left, 3 - 1 = 2, not the index deleted.
    EXPECT_EQ(SendMessageA(cbx, CBEM_DELETEITEM, 0, 0), 2);
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].code, CBEN_DELETEITEM);
    // Desktop, renamed Desk, has moved up to 0. Its data is still 100 because the mask of the
    // change named the text alone.
    EXPECT_EQ(SendMessageA(cbx, CB_GETITEMDATA, 0, 0), 100);
    EXPECT_EQ(SendMessageA(cbx, CBEM_DELETEITEM, 5, 0), CB_ERR);
    g_notes.clear();
    SendMessageA(cbx, CB_RESETCONTENT, 0, 0);
    // Emptying the control reports a deletion for both remaining entries, which lets an owner free
    // data it keeps per entry.
    EXPECT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(SendMessageA(cbx, CB_GETCOUNT, 0, 0), 0);
}

TEST_F(ComboExTest, EditFieldReportsBeginAndEndOfTyping) {
    Insert("C:", 0, 0, 1);
    Insert("D:", 0, 0, 2);
    SendMessageA(cbx, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(ctltest::TextOf(Edit()), "D:");
    g_notes.clear();
    SetFocus(cbx);  // passes the keyboard to the field
    EXPECT_EQ(GetFocus(), Edit());
    ASSERT_FALSE(g_notes.empty());
    EXPECT_EQ(g_notes[0].code, CBEN_BEGINEDIT);

    // Typed text and Return: the text, changed, and no entry matches it.
    SetWindowTextA(Edit(), "");
    ctltest::Type(Edit(), "E:\\music");
    // The typing sends notes of its own; clearing them makes index 0 the first answer to Return.
    g_notes.clear();
    ctltest::Key(VK_RETURN);
    ASSERT_GE(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].code, CBEN_ENDEDITA);
    EXPECT_EQ(g_notes[0].why, CBENF_RETURN);
    EXPECT_TRUE(g_notes[0].changed);
    EXPECT_EQ(g_notes[0].text, "E:\\music");
    EXPECT_EQ(g_notes[0].newSel, -1);
    EXPECT_TRUE(std::find_if(g_commands.begin(), g_commands.end(),
                             [](auto& c) { return c.first == 2 && c.second == CBN_EDITCHANGE; }) != g_commands.end());

    // Typing an entry's text names that entry; Escape and leaving the field end the edit too.
    SetWindowTextA(Edit(), "");
    ctltest::Type(Edit(), "C:");
    g_notes.clear();
    ctltest::Key(VK_RETURN);
    // "C:" was inserted first, so the typed text resolves to index 0, where the unmatched path
    // above gave -1.
    EXPECT_EQ(g_notes[0].newSel, 0);
    g_notes.clear();
    ctltest::Key(VK_ESCAPE);
    EXPECT_EQ(g_notes[0].why, CBENF_ESCAPE);
    g_notes.clear();
    SetFocus(parent);
    // Exactly one note: losing the focus ends the edit once.
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].why, CBENF_KILLFOCUS);
}

TEST_F(ComboExTest, SelectionChangesReachTheParentUnderTheControlsId) {
    Insert("one", 0, 0, 1);
    Insert("two", 0, 0, 2);
    SetFocus(Edit());
    g_commands.clear();
    // Nothing is selected yet, so the first Down goes from -1 to entry 0, and the field takes over
    // its text.
    ctltest::Key(VK_DOWN);
    EXPECT_EQ(SendMessageA(cbx, CB_GETCURSEL, 0, 0), 0);
    bool sawSelChange = false;
    for (auto& c : g_commands) sawSelChange |= c.first == 2 && c.second == CBN_SELCHANGE;
    EXPECT_TRUE(sawSelChange);
    EXPECT_EQ(ctltest::TextOf(Edit()), "one");
}

TEST_F(ComboExTest, EntriesAreDrawnWithTheirImagesAtTheirIndents) {
    images = SolidImages({RGB(255, 0, 0), RGB(0, 0, 255)});
    SendMessageA(cbx, CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    Insert("root", 0, 0, 1);
    Insert("child", 1, 0, 2);
    // Uses the second image, blue, so this row is searched for another colour than the two red
    // ones above it.
    Insert("grandchild", 2, 1, 3);
    SendMessageA(cbx, CB_SETCURSEL, 0, 0);
    SendMessageA(cbx, CB_SHOWDROPDOWN, TRUE, 0);
    kwtest::PumpMessages();
    RECT list;
    SendMessageA(reinterpret_cast<HWND>(SendMessageA(cbx, CBEM_GETCOMBOCONTROL, 0, 0)), CB_GETDROPPEDCONTROLRECT, 0,
                 reinterpret_cast<LPARAM>(&list));
    std::vector<uint32_t> px;
    int w, h;
    kwplat::WinReadScreenPixels(px, w, h);
    int rowH = int(SendMessageA(cbx, CB_GETITEMHEIGHT, 0, 0));
    // A row must be at least 16 pixels high to hold a whole image.
    ASSERT_GT(rowH, 15);
    RECT cr;
    GetWindowRect(cbx, &cr);
    int listTop = cr.bottom;  // the list drops below the field
    // Scans one pixel line just under the middle of a row and returns the first screen x with that
    // colour, or -1. With rows 18 high, row 1 is read at listTop + 18 + 9 + 1. The test on y keeps
    // a row below the screen from being read past the buffer.
    auto firstColoured = [&](int row, uint32_t colour) {
        int y = listTop + row * rowH + rowH / 2 + 1;
        for (int x = cr.left; x < cr.right && y < h; ++x)
            if (px[size_t(y) * size_t(w) + size_t(x)] == colour) return x;
        return -1;
    };
    // The pixels hold red in the high byte, unlike a COLORREF, so RGB(255, 0, 0) is found as
    // 0xFF0000.
    int x0 = firstColoured(0, 0xFF0000), x1 = firstColoured(1, 0xFF0000), x2 = firstColoured(2, 0x0000FF);
    ASSERT_GE(x0, 0);
    // One indent level is 10 pixels: level 1 starts 10 and level 2 starts 20 right of the root's
    // image.
    EXPECT_EQ(x1 - x0, 10);
    EXPECT_EQ(x2 - x0, 20);
    SendMessageA(cbx, CB_SHOWDROPDOWN, FALSE, 0);
    kwtest::PumpMessages();
    // The field shows the selected entry's image left of the edit.
    std::vector<uint32_t> wpx;
    kwplat::WinReadWindowPixels(cbx, wpx, w, h);
    RECT er;
    GetWindowRect(Edit(), &er);
    int red = 0;
    // The difference of the two screen positions gives the edit's left edge within the window, so
    // the count covers just the strip before the edit. A whole 16 x 16 image would give 256 red
    // pixels.
    for (int x = 0; x < er.left - cr.left; ++x)
        for (int y = 0; y < h; ++y) red += wpx[size_t(y) * size_t(w) + size_t(x)] == 0xFF0000;
    EXPECT_GT(red, 50);
    (void)list;
}

}  // namespace
