// The owner-drawn menu manager: which items a pop-up's opening converts and how closing puts
// them back exactly; the owner's own owner-drawn items and unconverted ones going back to the
// owner; texts bounded to their records; measuring; the image column, check marks, embossed and
// disabled images, label and accelerator text in drawn items; fonts shared by copies; and a
// picture of a pop-up with images and accelerators ($KW_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/menuman.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

constexpr UINT kOpen = 100, kRender = 101, kPlain = 102, kRadio = 103, kCheck = 104, kGray = 105, kOwn = 106;

// The owner: images for two commands, Ctrl+O (a character) and Ctrl+Shift+F5 as accelerators.
class TestManager : public CKwMenuManager {
public:
    std::vector<HMENU> prepared;
    int MenuMan_GetImageIndex(UINT id) override { return id == kOpen ? 0 : id == kRender ? 1 : -1; }
    void MenuMan_InitMenuState(HWND, HMENU menu) override { prepared.push_back(menu); }
    BOOL MenuMan_GetAcceleratorInfo(UINT id, ACCEL* accel) override {
        if (id == kOpen) *accel = ACCEL{FCONTROL, 'o', WORD(id)};
        else if (id == kRender) *accel = ACCEL{FVIRTKEY | FCONTROL | FSHIFT, VK_F5, WORD(id)};
        else return FALSE;
        return TRUE;
    }
    HFONT Font(BOOL bold) { return GetMenuFont(bold); }
    using CKwMenuManager::OnDrawItem;
};

// A list of solid squares: image i has colour colours[i].
HIMAGELIST SolidList(std::vector<COLORREF> colours, int size = 16) {
    HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, int(colours.size()), 1);
    HDC screen = GetDC(nullptr);
    for (COLORREF c : colours) {
        HBITMAP bm = CreateCompatibleBitmap(screen, size, size);
        HDC mem = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(mem, bm);
        RECT all{0, 0, size, size}, inner{2, 2, size - 2, size - 2};
        HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255)), fill = CreateSolidBrush(c);
        FillRect(mem, &all, magenta);
        FillRect(mem, &inner, fill);
        DeleteObject(magenta);
        DeleteObject(fill);
        SelectObject(mem, old);
        DeleteDC(mem);
        ImageList_AddMasked(list, bm, RGB(255, 0, 255));
        DeleteObject(bm);
    }
    ReleaseDC(nullptr, screen);
    return list;
}

// A host whose messages go through the manager first; what it leaves reaches the owner.
struct Owner {
    ctltest::Host host{300, 200};
    TestManager manager;
    std::vector<ULONG_PTR> ownerMeasured, ownerDrawn;
    explicit Owner(DWORD ownerDraw = 1) {
        _kwmenuman_info info{};
        info.ownerDraw = ownerDraw;
        manager.MenuMan_SetInfo(&info);
        host.forward = [this](UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
            if (manager.MenuMan_HandleMessage(host.hwnd, msg, wParam, lParam, &result)) return true;
            if (msg == WM_MEASUREITEM) ownerMeasured.push_back(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemData);
            if (msg == WM_DRAWITEM) ownerDrawn.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->itemData);
            return false;
        };
        EXPECT_EQ(manager.MenuMan_Init(), S_OK);
    }
    ~Owner() {
        host.forward = nullptr;
        manager.MenuMan_DeInit();
    }
    void Open(HMENU m, WORD windowMenu = 0) {
        SendMessageA(host.hwnd, WM_INITMENUPOPUP, WPARAM(m), MAKELPARAM(0, windowMenu));
    }
    void Close(HMENU m, WORD windowMenu = 0) {
        SendMessageA(host.hwnd, WM_UNINITMENUPOPUP, WPARAM(m), MAKELPARAM(0, windowMenu));
    }
};

struct ItemState {
    UINT type;
    ULONG_PTR data;
    std::string text;
    HMENU sub;
};

ItemState Read(HMENU m, int pos) {
    char text[300] = {};
    MENUITEMINFOA mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_TYPE | MIIM_DATA | MIIM_SUBMENU;
    mii.dwTypeData = text;
    mii.cch = sizeof text;
    GetMenuItemInfoA(m, UINT(pos), TRUE, &mii);
    return ItemState{mii.fType, mii.dwItemData, text, mii.hSubMenu};
}

const _kwmenuman_item* Record(HMENU m, int pos) {
    const ItemState s = Read(m, pos);
    return MenuMan_IsLiveRecord(s.data) ? reinterpret_cast<const _kwmenuman_item*>(s.data) : nullptr;
}

struct Sample {
    HMENU menu, sub;
    HBITMAP picture;
};

// Open (Ctrl+O), Render (Ctrl+Shift+F5), a separator, a plain item with a tab, a pop-up, the
// owner's own owner-drawn item, a bitmap item.
Sample MakeMenu() {
    Sample s{};
    s.sub = CreatePopupMenu();
    AppendMenuA(s.sub, MF_STRING, 200, "Inner");
    s.menu = CreatePopupMenu();
    AppendMenuA(s.menu, MF_STRING, kOpen, "&Open\tCtrl+O");
    AppendMenuA(s.menu, MF_STRING, kRender, "&Render");
    AppendMenuA(s.menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(s.menu, MF_STRING, kPlain, "Plain\tP");
    AppendMenuA(s.menu, MF_POPUP, UINT_PTR(s.sub), "&More");
    AppendMenuA(s.menu, MF_OWNERDRAW, kOwn, reinterpret_cast<LPCSTR>(UINT_PTR(0x1234)));
    HDC screen = GetDC(nullptr);
    s.picture = CreateCompatibleBitmap(screen, 8, 8);
    ReleaseDC(nullptr, screen);
    AppendMenuA(s.menu, MF_BITMAP, 107, reinterpret_cast<LPCSTR>(s.picture));
    return s;
}

TEST(MenuManager, OpeningConvertsEveryItemButBitmapsAndClosingPutsThemBackAsTheyWere) {
    Owner o;
    Sample s = MakeMenu();
    std::vector<ItemState> before;
    for (int i = 0; i < GetMenuItemCount(s.menu); ++i) before.push_back(Read(s.menu, i));

    o.Open(s.menu);
    ASSERT_EQ(o.manager.prepared, std::vector<HMENU>{s.menu});
    const struct {
        int pos;
        const char* text;  // the record's display text
        int image;
    } converted[] = {
        {0, "&Open\bCtrl+O", 0},  // the label is cut at the tab: one accelerator text
        {1, "&Render\bCtrl+Shift+F5", 1},
        {2, "", -1},
        {3, "Plain\tP", -1},
        {4, "&More", -1},
        {5, "", -1},
    };
    for (const auto& c : converted) {
        const _kwmenuman_item* r = Record(s.menu, c.pos);
        ASSERT_NE(r, nullptr) << c.pos;
        EXPECT_NE(Read(s.menu, c.pos).type & MFT_OWNERDRAW, 0u) << c.pos;
        EXPECT_STREQ(r->text, c.text) << c.pos;
        EXPECT_EQ(r->image, c.image) << c.pos;
    }
    EXPECT_EQ(Read(s.menu, 4).sub, s.sub);
    EXPECT_EQ(Read(s.menu, 6).type & MFT_OWNERDRAW, 0u);  // the bitmap item
    EXPECT_EQ(Record(s.menu, 6), nullptr);

    // A second announcement while open keeps the first records.
    const _kwmenuman_item* first = Record(s.menu, 0);
    o.Open(s.menu);
    EXPECT_EQ(Record(s.menu, 0), first);

    o.Close(s.menu);
    for (int i = 0; i < GetMenuItemCount(s.menu); ++i) {
        const ItemState now = Read(s.menu, i);
        EXPECT_EQ(now.type, before[size_t(i)].type) << i;
        EXPECT_EQ(now.data, before[size_t(i)].data) << i;
        EXPECT_EQ(now.text, before[size_t(i)].text) << i;  // never "label\bkeys"
        EXPECT_EQ(now.sub, before[size_t(i)].sub) << i;
        EXPECT_FALSE(MenuMan_IsLiveRecord(now.data)) << i;
    }
    DestroyMenu(s.menu);
    DeleteObject(s.picture);
}

// Converted items are drawn by the owner, so the menu cannot see their mnemonics: Alt+letter
// and letters in an open pop-up come to the owner as WM_MENUCHAR, which the manager answers.
TEST(MenuManager, MnemonicsOfConvertedItemsAnswerMenuChar) {
    Owner o;
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, kOpen, "&Open\tCtrl+O");
    AppendMenuA(menu, MF_STRING, kRender, "&Render");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kPlain, "Plain && &Rest");
    AppendMenuA(menu, MF_STRING, kCheck, "Save &As");
    AppendMenuA(menu, MF_OWNERDRAW, kOwn, reinterpret_cast<LPCSTR>(UINT_PTR(0x1234)));
    o.Open(menu);
    const struct {
        char key;
        BOOL handled;
        LRESULT result;
    } cases[] = {
        {'o', TRUE, MAKELONG(0, MNC_EXECUTE)},
        {'A', TRUE, MAKELONG(4, MNC_EXECUTE)},  // without regard to case
        {'r', TRUE, MAKELONG(1, MNC_SELECT)},   // two items share it: the first is selected
        {'p', FALSE, 0},                        // "&&" is no mnemonic
        {'x', FALSE, 0},                        // nobody's: the menu beeps as usual
    };
    for (const auto& c : cases) {
        LRESULT result = -1;
        EXPECT_EQ(o.manager.MenuMan_HandleMessage(o.host.hwnd, WM_MENUCHAR, MAKEWPARAM(c.key, MF_POPUP),
                                                  reinterpret_cast<LPARAM>(menu), &result),
                  c.handled)
            << c.key;
        if (c.handled) { EXPECT_EQ(result, c.result) << c.key; }
    }
    o.Close(menu);
    DestroyMenu(menu);
}

TEST(MenuManager, OnlyItsOwnRecordsAreReadEverythingElseGoesBackToTheOwner) {
    Owner o;
    Sample s = MakeMenu();
    auto measure = [&](ULONG_PTR data) {
        MEASUREITEMSTRUCT mis{ODT_MENU, 0, kOwn, 0, 0, data};
        return SendMessageA(o.host.hwnd, WM_MEASUREITEM, 0, LPARAM(&mis));
    };
    auto draw = [&](ULONG_PTR data) {
        HDC dc = GetDC(o.host.hwnd);
        DRAWITEMSTRUCT dis{ODT_MENU, 0, kOwn, ODA_DRAWENTIRE, 0, HWND(s.menu), dc, RECT{0, 0, 100, 20}, data};
        SendMessageA(o.host.hwnd, WM_DRAWITEM, 0, LPARAM(&dis));
        ReleaseDC(o.host.hwnd, dc);
    };

    // Open: the owner's item is converted, and its requests return to the owner with its data.
    o.Open(s.menu);
    measure(Read(s.menu, 5).data);
    draw(Read(s.menu, 5).data);
    EXPECT_EQ(o.ownerMeasured, std::vector<ULONG_PTR>{0x1234});
    EXPECT_EQ(o.ownerDrawn, std::vector<ULONG_PTR>{0x1234});
    o.Close(s.menu);

    // Items left unconverted (switch off, the window menu) carry the owner's data, which the
    // manager must not take for a record; nor an arbitrary block the owner points at.
    std::vector<char> block(600, 'x');
    o.ownerMeasured.clear();
    o.ownerDrawn.clear();
    const ULONG_PTR foreign = reinterpret_cast<ULONG_PTR>(block.data());
    for (ULONG_PTR data : {ULONG_PTR(0x1234), foreign}) {
        measure(data);
        draw(data);
    }
    EXPECT_EQ(o.ownerMeasured, (std::vector<ULONG_PTR>{0x1234, foreign}));
    EXPECT_EQ(o.ownerDrawn, (std::vector<ULONG_PTR>{0x1234, foreign}));
    DestroyMenu(s.menu);
    DeleteObject(s.picture);
}

TEST(MenuManager, WhenItemsAreLeftAlone) {
    const struct {
        const char* what;
        DWORD ownerDraw;
        WORD windowMenu;
        bool viaAccelerator;
    } cases[] = {
        {"switch off", 0, 0, false},
        {"window menu", 1, 1, false},
        {"announced by an accelerator", 1, 0, true},
    };
    for (const auto& c : cases) {
        Owner o(c.ownerDraw);
        Sample s = MakeMenu();
        if (c.viaAccelerator) {
            // Ctrl+O runs command 100 of the window's menu bar: the pop-up holding it is
            // announced and updated, but not converted.
            HMENU bar = CreateMenu();
            AppendMenuA(bar, MF_POPUP, UINT_PTR(s.menu), "&File");
            SetMenu(o.host.hwnd, bar);
            ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'O', kOpen}};
            HACCEL table = CreateAcceleratorTableA(keys, 1);
            kwplat::WinInjectKey(VK_CONTROL, true, 0);
            kwtest::PumpMessages();
            MSG m{o.host.hwnd, WM_KEYDOWN, 'O', 0, 0, {}};
            EXPECT_EQ(o.manager.MenuMan_TranslateAccelerator(o.host.hwnd, table, &m), 1);
            kwplat::WinInjectKey(VK_CONTROL, false, 0);
            kwtest::PumpMessages();
            DestroyAcceleratorTable(table);
            SetMenu(o.host.hwnd, nullptr);
            RemoveMenu(bar, 0, MF_BYPOSITION);
            DestroyMenu(bar);
        } else {
            LRESULT result = 99;
            EXPECT_TRUE(o.manager.MenuMan_HandleMessage(o.host.hwnd, WM_INITMENUPOPUP, WPARAM(s.menu),
                                                       MAKELPARAM(0, c.windowMenu), &result))
                << c.what;
            EXPECT_EQ(result, 0) << c.what;
        }
        EXPECT_EQ(o.manager.prepared, std::vector<HMENU>{s.menu}) << c.what;
        for (int i = 0; i < GetMenuItemCount(s.menu); ++i)
            EXPECT_FALSE(MenuMan_IsLiveRecord(Read(s.menu, i).data)) << c.what << " " << i;
        EXPECT_EQ(Read(s.menu, 0).type & MFT_OWNERDRAW, 0u) << c.what;
        DestroyMenu(s.menu);
        DeleteObject(s.picture);
    }
}

TEST(MenuManager, TextsStayInsideTheirRecords) {
    Owner o;
    const std::string longLabel(300, 'L');
    HMENU m = CreatePopupMenu();
    AppendMenuA(m, MF_STRING, kRender, longLabel.c_str());  // with an accelerator
    AppendMenuA(m, MF_STRING, kPlain, longLabel.c_str());   // without
    o.Open(m);
    const _kwmenuman_item* keyed = Record(m, 0);
    const _kwmenuman_item* plain = Record(m, 1);
    ASSERT_TRUE(keyed && plain);
    const std::string k = keyed->text, p = plain->text;
    EXPECT_EQ(k.size(), 259u);
    const std::string keys = "\bCtrl+Shift+F5";
    EXPECT_EQ(k.substr(k.size() - keys.size()), keys);
    EXPECT_EQ(p, std::string(259, 'L'));
    o.Close(m);
    // What comes back is what the item held (the menu kept up to 259 of its 300 bytes).
    EXPECT_EQ(Read(m, 1).text, std::string(259, 'L'));
    DestroyMenu(m);
}

TEST(MenuManager, SeparatorsAndTextItemsAreMeasuredAsTheOwnerDrawnColumnsNeed) {
    Owner o;
    Sample s = MakeMenu();
    o.Open(s.menu);
    MEASUREITEMSTRUCT sep{ODT_MENU, 0, 0, 5, 5, Read(s.menu, 2).data};
    EXPECT_EQ(SendMessageA(o.host.hwnd, WM_MEASUREITEM, 0, LPARAM(&sep)), 0);
    EXPECT_EQ(sep.itemHeight, UINT(GetSystemMetrics(SM_CYMENU) / 2));
    EXPECT_EQ(sep.itemWidth, 0u);

    MEASUREITEMSTRUCT item{ODT_MENU, 0, kPlain, 0, 0, Read(s.menu, 3).data};
    SendMessageA(o.host.hwnd, WM_MEASUREITEM, 0, LPARAM(&item));
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, o.manager.Font(TRUE));
    RECT text{};
    DrawTextA(dc, "Plain\tP", -1, &text, DT_CALCRECT | DT_SINGLELINE | DT_VCENTER);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    const int height = std::max({19, GetSystemMetrics(SM_CYMENU), int(text.bottom - text.top)});
    const int column = std::max(20, height);
    EXPECT_EQ(int(item.itemHeight), height);
    EXPECT_EQ(int(item.itemWidth), text.right + 2 * column + 6 - GetSystemMetrics(SM_CXMENUCHECK));
    o.Close(s.menu);
    DestroyMenu(s.menu);
    DeleteObject(s.picture);
}

TEST(MenuManager, CopiesShareTheFontsAndTheLastToLetGoDeletesThem) {
    TestManager a;
    ASSERT_EQ(a.MenuMan_Init(), S_OK);
    EXPECT_EQ(a.MenuMan_Init(), HRESULT(0x8004E01B));
    HFONT font = a.Font(FALSE), bold = a.Font(TRUE);
    LOGFONTA lf{};
    ASSERT_GT(GetObjectA(bold, sizeof lf, &lf), 0);
    EXPECT_EQ(lf.lfWeight, 700);
    {
        TestManager b(a);
        TestManager c;
        c = a;
        EXPECT_EQ(b.Font(FALSE), font);
        b.MenuMan_DeInit();
        c.MenuMan_DeInit();
        EXPECT_EQ(b.Font(FALSE), nullptr);
    }
    EXPECT_GT(GetObjectA(font, sizeof lf, &lf), 0);  // still alive for the original
    EXPECT_GT(GetObjectA(bold, sizeof lf, &lf), 0);
    a.MenuMan_DeInit();
    EXPECT_EQ(GetObjectA(font, sizeof lf, &lf), 0);
}

TEST(MenuManager, ASystemChangeOnAChildWindowIsNotHandled) {
    ctltest::Host parent(100, 100);
    HWND child = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent.hwnd, nullptr, nullptr,
                                 nullptr);
    TestManager m;
    ASSERT_EQ(m.MenuMan_Init(), S_OK);
    HFONT before = m.Font(FALSE);
    LRESULT result = 0;
    EXPECT_FALSE(m.MenuMan_HandleMessage(child, WM_SYSCOLORCHANGE, 0, 0, &result));
    EXPECT_EQ(m.Font(FALSE), before);
    m.MenuMan_DeInit();
    DestroyWindow(child);
}

// ---- drawing ----

constexpr COLORREF kRed = RGB(200, 0, 0), kBlue = RGB(0, 0, 200), kGreen = RGB(0, 160, 0);

struct Canvas {
    HDC dc;
    HBITMAP bm;
    HGDIOBJ old;
    Canvas(int w, int h) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bm = CreateCompatibleBitmap(screen, w, h);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bm);
        RECT all{0, 0, w, h};
        FillRect(dc, &all, GetSysColorBrush(COLOR_MENU));
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
    }
    int Count(RECT r, COLORREF c) const {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += (GetPixel(dc, x, y) & 0xFFFFFF) == c;
        return n;
    }
    // Columns holding any pixel other than the menu colour.
    std::vector<int> Inked(RECT r) const {
        std::vector<int> cols;
        for (int x = r.left; x < r.right; ++x)
            for (int y = r.top; y < r.bottom; ++y)
                if ((GetPixel(dc, x, y) & 0xFFFFFF) != GetSysColor(COLOR_MENU)) {
                    cols.push_back(x);
                    break;
                }
        return cols;
    }
};

// Draws the item at position `pos` of an open menu into a 200 x 24 canvas.
void DrawInto(Owner& o, Canvas& c, HMENU m, int pos, UINT state, UINT action = ODA_DRAWENTIRE) {
    const ItemState s = Read(m, pos);
    MENUITEMINFOA mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_ID;
    GetMenuItemInfoA(m, UINT(pos), TRUE, &mii);
    DRAWITEMSTRUCT dis{ODT_MENU, 0, mii.wID, action, state, HWND(m), c.dc, RECT{0, 0, 200, 24}, s.data};
    ASSERT_TRUE(o.manager.OnDrawItem(&dis));
}

TEST(MenuManagerDrawing, LabelLeftAcceleratorRightWhetherSplitByTabOrBackspace) {
    Owner o;
    HMENU m = CreatePopupMenu();
    AppendMenuA(m, MF_STRING, kOpen, "Open");  // with its accelerator: "Open\bCtrl+O"
    AppendMenuA(m, MF_STRING, kPlain, "Open\tCtrl+O");
    AppendMenuA(m, MF_STRING, kCheck, "Open");
    o.Open(m);
    Canvas backspace(200, 24), tab(200, 24), single(200, 24);
    // The command's image is in the way for position 0: compare text columns only.
    DrawInto(o, backspace, m, 0, 0);
    DrawInto(o, tab, m, 1, 0);
    DrawInto(o, single, m, 2, 0);
    const RECT text{24, 0, 200, 24};
    EXPECT_EQ(backspace.Inked(text), tab.Inked(text));
    const std::vector<int> s = single.Inked(text);
    const std::vector<int> t = tab.Inked(text);
    ASSERT_FALSE(s.empty());
    EXPECT_LT(s.back(), 100);   // the label alone stays at the left
    EXPECT_GT(t.back(), 150);   // the accelerator text reaches the right
    o.Close(m);
    DestroyMenu(m);
}

TEST(MenuManagerDrawing, ImagesChecksAndGrayedItems) {
    Owner o;
    HIMAGELIST commands = SolidList({kRed, kBlue});
    HIMAGELIST disabled = SolidList({kGreen, kGreen});
    HIMAGELIST checks = SolidList({kRed, kBlue});
    HMENU m = CreatePopupMenu();
    AppendMenuA(m, MF_STRING, kRadio, "Radio");
    AppendMenuA(m, MF_STRING, kCheck, "Check");
    AppendMenuA(m, MF_STRING, kOpen, "Open");
    CheckMenuRadioItem(m, 0, 0, 0, MF_BYPOSITION);
    CheckMenuItem(m, kCheck, MF_CHECKED);
    const RECT cell{0, 0, 24, 24};
    const struct {
        const char* what;
        bool checkImages;
        HIMAGELIST disabledList;
        int pos;
        UINT state;
        COLORREF expect;  // a colour filling the image (0: none of the test colours)
    } cases[] = {
        {"checked radio item with check images", true, nullptr, 0, ODS_CHECKED, kBlue},
        {"checked item with check images", true, nullptr, 1, ODS_CHECKED, kRed},
        {"checked item without check images or bitmaps", false, nullptr, 1, ODS_CHECKED, 0},
        {"command image", false, nullptr, 2, 0, kRed},
        {"grayed with a disabled list", false, disabled, 2, ODS_GRAYED, kGreen},
        {"grayed without a disabled list", false, nullptr, 2, ODS_GRAYED, 0},
    };
    for (const auto& c : cases) {
        _kwmenuman_info info{};
        info.ownerDraw = 1;
        info.commands = {0, 16, 16, commands, nullptr, c.disabledList};
        if (c.checkImages) info.checks = {0, 16, 16, checks, nullptr, nullptr};
        o.manager.MenuMan_SetInfo(&info);
        o.Open(m);
        Canvas canvas(200, 24);
        DrawInto(o, canvas, m, c.pos, c.state);
        for (COLORREF colour : {kRed, kBlue, kGreen})
            EXPECT_EQ(canvas.Count(cell, colour) >= 100, colour == c.expect) << c.what;
        if (c.disabledList && (c.state & ODS_GRAYED)) {
            // No edge around a disabled image: the cell's border stays the menu colour.
            EXPECT_EQ(canvas.Count(RECT{0, 0, 24, 1}, GetSysColor(COLOR_MENU)), 24) << c.what;
        }
        if (!c.disabledList && (c.state & ODS_GRAYED)) {
            EXPECT_GT(canvas.Count(cell, GetSysColor(COLOR_3DSHADOW)), 50) << c.what;  // embossed
        }
        o.Close(m);
    }
    DestroyMenu(m);
    for (HIMAGELIST l : {commands, disabled, checks}) ImageList_Destroy(l);
}

// The picture: the menu open with command images, a check, a radio mark, a grayed item and
// accelerator texts, the second item selected.
void ShootThenLeave(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    if (HWND popup = FindWindowA("KwMenuPopup", nullptr)) {
        UpdateWindow(popup);
        kwtest::SaveWindowPng(popup, ctltest::ShotPath("menuman_popup.png"));
    }
    EndMenu();
}
// The keys go to the menu loop, which selects the second item before the picture is taken.
void SelectSecondThenShoot(HWND hwnd, UINT, UINT_PTR id, DWORD) {
    KillTimer(hwnd, id);
    for (int i = 0; i < 2; ++i) {
        kwplat::WinInjectKey(VK_DOWN, true, 0);
        kwplat::WinInjectKey(VK_DOWN, false, 0);
    }
    SetTimer(hwnd, 6, 1, ShootThenLeave);
}

TEST(MenuManagerDrawing, APictureOfAnOpenPopup) {
    Owner o;
    HIMAGELIST commands = SolidList({RGB(40, 110, 200), RGB(210, 120, 30)});
    HIMAGELIST checks = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 1);
    {
        // The check and radio marks drawn by the platform.
        HDC screen = GetDC(nullptr);
        for (UINT kind : {UINT(DFCS_MENUCHECK), UINT(DFCS_MENUBULLET)}) {
            HBITMAP bm = CreateCompatibleBitmap(screen, 16, 16);
            HDC mem = CreateCompatibleDC(screen);
            HGDIOBJ old = SelectObject(mem, bm);
            RECT r{0, 0, 16, 16};
            HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
            FillRect(mem, &r, magenta);
            DeleteObject(magenta);
            RECT mark{2, 2, 14, 14};
            DrawFrameControl(mem, &mark, DFC_MENU, kind);
            SelectObject(mem, old);
            DeleteDC(mem);
            ImageList_AddMasked(checks, bm, RGB(255, 0, 255));
            DeleteObject(bm);
        }
        ReleaseDC(nullptr, screen);
    }
    _kwmenuman_info info{};
    info.ownerDraw = 1;
    info.commands = {0, 16, 16, commands, nullptr, nullptr};
    info.checks = {0, 16, 16, checks, nullptr, nullptr};
    o.manager.MenuMan_SetInfo(&info);
    HMENU m = CreatePopupMenu();
    AppendMenuA(m, MF_STRING, kOpen, "&Open...\tCtrl+O");
    AppendMenuA(m, MF_STRING, kRender, "&Render As...");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_STRING | MF_CHECKED, kCheck, "&Snap to Grid");
    AppendMenuA(m, MF_STRING, kRadio, "Snap to &Markers");
    AppendMenuA(m, MF_STRING | MF_GRAYED, kGray, "&Properties");
    CheckMenuRadioItem(m, 4, 4, 4, MF_BYPOSITION);
    SetTimer(o.host.hwnd, 5, 1, SelectSecondThenShoot);
    TrackPopupMenuEx(m, TPM_RETURNCMD, o.host.origin.x + 10, o.host.origin.y + 10, o.host.hwnd, nullptr);
    kwtest::PumpMessages();
    // Closing gave every item back.
    EXPECT_EQ(Read(m, 0).text, "&Open...\tCtrl+O");
    EXPECT_EQ(Read(m, 0).type & MFT_OWNERDRAW, 0u);
    DestroyMenu(m);
    ImageList_Destroy(commands);
    ImageList_Destroy(checks);
}

}  // namespace
