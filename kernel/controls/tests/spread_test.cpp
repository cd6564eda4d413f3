// The spread grid over test data sources: defaults, column moves, selection and keys, the
// in-place editor, hosted faders over 70,000 rows and the clipboard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/controls/fader.h"
#include "kernel/controls/tests/spreadfix.h"
#include "platform/clipboard.h"
#include "platform/controls.h"
#include "platform/memory.h"

namespace {

using spreadtest::SpreadFixture;

// A table of texts the data source serves and stores; rows x 3 columns.
struct Table {
    std::vector<std::vector<std::string>> cells;
    std::vector<DWORD> storedRows;  // rows SetCellText wrote, in order
    std::vector<SIZE_T> pastedSizes;
    std::string pasted;
};
Table* g_table = nullptr;

DWORD TRowCount(tKWSPREADDATA*) { return DWORD(g_table->cells.size()); }
tKWSPREADCELL* TCellText(tKWSPREADDATA* d, DWORD row, DWORD col, int) {
    tKWSPREADCELL* c = &d->cell;
    c->state = 0;
    c->value = 0;
    c->text = d->textBuffer;
    c->text[0] = '\0';
    if (row < g_table->cells.size() && col < g_table->cells[row].size())
        std::snprintf(c->text, 512, "%s", g_table->cells[row][col].c_str());
    if (col == 3 && row < g_table->cells.size()) c->value = std::atoi(g_table->cells[row][3].c_str());
    return c;
}
UINT TSetText(tKWSPREADDATA*, DWORD row, DWORD col, int, const char* text) {
    if (row >= g_table->cells.size() || col >= g_table->cells[row].size()) return 0;
    g_table->storedRows.push_back(row);
    if (g_table->cells[row][col] == text) return 0;
    g_table->cells[row][col] = text;
    return KWSPU_CELL;
}
int TFormats(tKWSPREADDATA*, const tKWSPREADRANGE*, UINT* formats, int, UINT command) {
    if (command != WM_COPY && command != WM_PASTE) return 0;
    if (formats) formats[0] = CF_TEXT;
    return 1;
}
LONG_PTR TClip(tKWSPREADDATA*, const tKWSPREADRANGE* r, const UINT*, const void* data, UINT command) {
    if (command == WM_COPY) {
        const std::string& t = g_table->cells[r->firstRow][r->firstColumn];
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, t.size() + 1);
        std::memcpy(GlobalLock(h), t.c_str(), t.size() + 1);
        GlobalUnlock(h);
        return reinterpret_cast<LONG_PTR>(h);
    }
    if (command == WM_PASTE && data) {
        const auto* p = static_cast<const tKWSPREADPASTE*>(data);
        g_table->pastedSizes.push_back(p->size);
        const char* text = static_cast<const char*>(p->data);
        g_table->pasted.assign(text, strnlen(text, p->size));
        g_table->cells[r->firstRow][r->firstColumn] = g_table->pasted;
        return KWSPU_CELL;
    }
    return 0;
}

_spreadcol g_cols[3] = {{80, 0, 0x0001, 0, 0, nullptr}, {80, 0, 0x8001, 2, 1, nullptr}, {80, 0, 0x4001, 4, 2, nullptr}};
const char g_names[] = "A\0B\0C\0Level";

void ValueText(tKWSPREADDATA*, DWORD, int value, char* text, int size) { std::snprintf(text, size_t(size), "%d", value); }

struct SpreadTest : ::testing::Test, SpreadFixture {
    Table table;
    _spreadcol cols[3];
    void SetUp() override { g_table = &table; }
    void TearDown() override { g_table = nullptr; }
    void Fill(size_t rows) {
        table.cells.assign(rows, {"a", "b", "c"});
        for (size_t r = 0; r < rows; ++r) table.cells[r][0] = "r" + std::to_string(r);
    }
    void Install(DWORD style, size_t rows) {
        Fill(rows);
        Make(style);
        std::memcpy(cols, g_cols, sizeof cols);
        tKWSPREADCOLSET set{3, 3, 0, cols, g_names, 0};
        Send(KWSPRM_SETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
        tKWSPREADDATA d{};
        d.GetRowCount = TRowCount;
        d.GetCellText = TCellText;
        d.SetCellText = TSetText;
        d.CanEditCell = [](tKWSPREADDATA*, DWORD, DWORD, int) { return 1; };
        d.GetClipFormats = TFormats;
        d.ClipCommand = TClip;
        Send(KWSPRM_SETDATA, 0, reinterpret_cast<LPARAM>(&d));
        SetFocus(spread);
        kwtest::PumpMessages();
    }
    // The three columns and a fourth of faders (0 to 1,000, each row at 100).
    tKWSPREADCTRLDESC fader{};
    _spreadcol four[4]{};
    void InstallWithFaders(DWORD style, size_t rows) {
        Install(style, rows);
        fader = tKWSPREADCTRLDESC{};
        fader.kind = KWSPREADCTRL_FADER;
        fader.word[0] = 0;     // minimum
        fader.word[1] = 1000;  // maximum
        fader.word[2] = 500;   // default
        fader.word[5] = reinterpret_cast<LONG_PTR>(&ValueText);
        for (auto& row : table.cells) row.push_back("100");
        const _spreadcol cols4[4] = {g_cols[0], g_cols[1], g_cols[2], {240, 0, 0x0001, 6, 3, &fader}};
        std::memcpy(four, cols4, sizeof four);
        tKWSPREADCOLSET set{4, 4, 0, four, g_names, 0};
        Send(KWSPRM_SETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
        Send(KWSPRM_REFRESHROWS);
        UpdateWindow(spread);
    }
};

TEST_F(SpreadTest, EmptyDataSourceShowsNumberedRowsAndRefusesEditsAndCommands) {
    Make(KWSPS_EDIT | 0x8000);
    tKWSPREADDATA d{};
    d.rowCount = 3;
    Send(KWSPRM_SETDATA, 0, reinterpret_cast<LPARAM>(&d));
    kwtest::PumpMessages();
    EXPECT_EQ(Send(KWSPRM_GETROWCOUNT), 3);
    tKWSPREADDATA out{};
    EXPECT_EQ(Send(KWSPRM_GETDATA, 0, reinterpret_cast<LPARAM>(&out)), LRESULT(sizeof out));
    ASSERT_TRUE(out.GetRowHeaderText);
    for (DWORD r = 0; r < 3; ++r)
        EXPECT_STREQ(out.GetRowHeaderText(&out, r, 0xFFFF, 0)->text, std::to_string(r + 1).c_str());
    EXPECT_EQ(Send(KWSPRM_GETEDITCMDS), 0);
    // The built-in columns may open the editor, but the empty data source stores nothing.
    Send(KWSPRM_BEGINEDIT);
    SetWindowTextA(HWND(Send(KWSPRM_GETEDITWND)), "typed");
    Send(KWSPRM_ENDEDIT);
    EXPECT_FALSE(Has(KWSPRN_EDITCOMMITTED));
    EXPECT_FALSE(IsWindowVisible(HWND(Send(KWSPRM_GETEDITWND))));
}

TEST_F(SpreadTest, MoveColumnsStopsAtTheLastColumnAndRefusesTargetsInsideTheBlock) {
    Install(KWSPS_EDIT, 4);
    struct Case {
        DWORD target;
        tKWSPREADRANGE range;
        const char* order;  // data indexes after the move
    };
    const Case cases[] = {
        {0, {0, 1, 0, 99}, "120"},   // a range past the end stops at the last column
        {3, {0, 0, 0, 0}, "120"},    // column 0 to the end
        {1, {0, 0, 0, 0}, "012"},    // right after itself: nothing
        {0, {0, 2, 0, 1}, "012"},    // empty block
        {2, {0, 1, 0, 1}, "012"},    // target right after the block
    };
    for (const Case& c : cases) {
        std::memcpy(cols, g_cols, sizeof cols);
        Send(KWSPRM_MOVECOLUMNS, c.target, reinterpret_cast<LPARAM>(&c.range));
        std::string order;
        for (const auto& col : cols) order += char('0' + col.dataIndex);
        EXPECT_EQ(order, c.order) << c.target;
    }
}

TEST_F(SpreadTest, HeaderNamesAreReadWithinTheNamesBlock) {
    Install(0, 2);
    cols[1].nameOffset = 4000;  // far past the block
    cols[2].nameOffset = 2;     // its size says where it ends: "B" lacks its terminator
    tKWSPREADCOLSET set{3, 3, 0, cols, g_names, 3};
    Send(KWSPRM_SETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
    InvalidateRect(spread, nullptr, TRUE);
    UpdateWindow(spread);  // paints the headers: the sanitizer watches the read
    SUCCEED();
}

TEST_F(SpreadTest, KeysMoveTheCurrentCell) {
    Install(KWSPS_EDIT, 5);
    struct Step {
        UINT key;
        DWORD row, col;
    };
    const Step steps[] = {
        {VK_DOWN, 1, 0}, {VK_RIGHT, 1, 1}, {VK_END, 4, 2}, {VK_RIGHT, 4, 2},
        {VK_TAB, 4, 0},   // the last column of the last row: column 0 of that row
        {VK_DOWN, 5, 0},  // the new row
        {VK_DOWN, 5, 0}, {VK_HOME, 0, 0}, {VK_UP, 0, 0}, {VK_TAB, 0, 1},
    };
    for (const Step& s : steps) {
        Key(s.key);
        EXPECT_EQ(CurRow(), s.row) << s.key;
        EXPECT_EQ(CurCol(), s.col) << s.key;
    }
    EXPECT_TRUE(Has(KWSPRN_CURCELLCHANGED));
}

TEST_F(SpreadTest, TypingOpensTheEditorAndEnterCommitsNumpadEnterAlsoMovesDown) {
    Install(KWSPS_EDIT, 5);
    Send(KWSPRM_SETCURCELL, 1, 1);
    Key('X');
    HWND edit = HWND(Send(KWSPRM_GETEDITWND));
    ASSERT_TRUE(IsWindowVisible(edit));
    EXPECT_TRUE(Has(KWSPRN_BEGINEDIT));
    Key(VK_RETURN);
    EXPECT_FALSE(IsWindowVisible(edit));
    EXPECT_EQ(table.cells[1][1], "x");
    EXPECT_TRUE(Has(KWSPRN_EDITCOMMITTED));
    EXPECT_EQ(CurRow(), 1u) << "the main Enter only commits";

    Key(VK_F2);
    ASSERT_TRUE(IsWindowVisible(edit));
    SetWindowTextA(edit, "typed");
    host->Key(VK_RETURN, true, time += 50, true);  // numpad Enter, as the keyboard delivers it
    host->Key(VK_RETURN, false, time += 20, true);
    EXPECT_EQ(table.cells[1][1], "typed");
    EXPECT_EQ(CurRow(), 2u);

    notes.clear();
    Key(VK_F2);
    Key(VK_ESCAPE);
    EXPECT_FALSE(IsWindowVisible(edit));
    EXPECT_FALSE(Has(KWSPRN_EDITCOMMITTED));
}

TEST_F(SpreadTest, BeginEditAnsweredMinusOneKeepsTheEditorClosed) {
    Install(KWSPS_EDIT, 3);
    host->forward = [](UINT msg, WPARAM, LPARAM lp, LRESULT& r) {
        if (msg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lp)->code == KWSPRN_BEGINEDIT) {
            r = -1;
            return true;
        }
        return false;
    };
    Send(KWSPRM_SETCURCELL, 0, 1);
    Send(KWSPRM_BEGINEDIT);
    EXPECT_FALSE(IsWindowVisible(HWND(Send(KWSPRM_GETEDITWND))));
}

TEST_F(SpreadTest, SelectionExtendsByShiftClickAndSelectionStateNeedsRoom) {
    Install(KWSPS_MULTIROW | KWSPS_MULTICOLUMN, 6);
    Click(CellPoint(1, 0));
    POINT p = CellPoint(3, 2);
    host->Key(VK_SHIFT, true, time += 10);
    Click(p);
    host->Key(VK_SHIFT, false, time += 10);
    tKWSPREADRANGE r{};
    EXPECT_EQ(Send(KWSPRM_GETSELECTION, 1, reinterpret_cast<LPARAM>(&r)), 1);
    EXPECT_EQ(r.firstRow, 1u);
    EXPECT_EQ(r.lastRow, 3u);
    EXPECT_EQ(r.lastColumn, 2u);
    EXPECT_TRUE(Has(KWSPRN_SELCHANGED));

    tKWSPREADRANGE buf[2];
    tKWSPREADSELSTATE st{};
    st.ranges = buf;
    st.rangeCount = 1;  // equal to the number of ranges: too small
    EXPECT_EQ(Send(KWSPRM_GETSELSTATE, 0, reinterpret_cast<LPARAM>(&st)), 0);
    st.rangeCount = 2;
    EXPECT_EQ(Send(KWSPRM_GETSELSTATE, 0, reinterpret_cast<LPARAM>(&st)), 1);
    EXPECT_EQ(st.rangeCount, 1u);
}

TEST_F(SpreadTest, WheelAnswers105AndTopRowMessagesClamp) {
    Install(0, 200);
    EXPECT_EQ(Send(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), 0), 105);
    Send(KWSPRM_SETTOPROW, 50);
    EXPECT_EQ(Send(KWSPRM_GETTOPROW), 50);
    Send(KWSPRM_SETTOPROW, 0xFF00);
    EXPECT_EQ(Send(KWSPRM_GETTOPROW), 0);
}

// ---- hosted faders over 70,000 rows ----

TEST_F(SpreadTest, SeventyThousandRowsWithAFaderColumnEditTheirOwnRow) {
    InstallWithFaders(0, 70000);

    // The thumb: the scroll bar's track position reaches past 65,535, the message's 16 bits not.
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 69989, 0};
    SetScrollInfo(spread, SB_VERT, &si, FALSE);
    Send(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, WORD(69989 & 0xFFFF)), 0);
    ASSERT_EQ(Send(KWSPRM_GETTOPROW), 69989);
    UpdateWindow(spread);

    // Row 70,000 (index 69,999): a click on its fader stores into that row.
    const POINT p = CellPoint(69999, 3, 28);  // on the thumb near the left
    table.storedRows.clear();
    host->Press(p.x, p.y, time += 500);
    host->Move(p.x + 30, p.y, time += 30);
    host->Move(p.x + 60, p.y, time += 30);
    host->Release(p.x + 60, p.y, time += 30);
    ASSERT_FALSE(table.storedRows.empty());
    for (DWORD r : table.storedRows) EXPECT_EQ(r, 69999u);
    EXPECT_NE(table.cells[69999][3], "100");
    EXPECT_EQ(table.cells[4464][3], "100") << "16-bit ids would have written row 4,464";
    EXPECT_EQ(CurRow(), 69999u);
    kwtest::SaveWindowPng(host->hwnd, ctltest::ShotPath("spread_faders_70000.png"));
}

// ---- a gesture cut short ----

// Another window takes the capture in the middle of a gesture (a pop-up, a drag elsewhere): the
// release will never reach the spread, so the gesture ends there. The pointer is free again, no
// drag timer runs on, and the next click selects its own cell instead of reaching a fader that
// held the mouse.
TEST_F(SpreadTest, ALostCaptureEndsTheGestureAndTheNextClickSelectsItsCell) {
    enum Gesture { kFader, kBorder, kSelectDrag };
    struct Case {
        const char* what;
        Gesture gesture;
        DWORD style;
    } cases[] = {
        {"a fader holding the mouse", kFader, 0},
        {"a column border being dragged", kBorder, KWSPS_CELLUNIT | KWSPS_SIZECOLUMNS},
        {"cells selected by dragging below the grid", kSelectDrag, KWSPS_CELLUNIT | KWSPS_MULTIROW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time += 5000;
        InstallWithFaders(c.style, 40);
        const DWORD top0 = DWORD(Send(KWSPRM_GETTOPROW));
        const int width0 = four[0].pixelWidth;
        POINT from = CellPoint(2, 3, 28), to = POINT{from.x + 40, from.y};
        if (c.gesture == kBorder) {
            from = CellPoint(0, 0, width0);
            from.y -= int(Send(KWSPRM_GETROWHEIGHT));  // in the column header, on column 0's edge
            to = POINT{from.x + 30, from.y};
        } else if (c.gesture == kSelectDrag) {
            from = CellPoint(2, 0);
            to = POINT{from.x, 276};  // below the spread, inside the host
        }
        host->Press(from.x, from.y, time += 500);
        host->Move((from.x + to.x) / 2, (from.y + to.y) / 2, time += 30);
        host->Move(to.x, to.y, time += 30);

        SetCapture(host->hwnd);  // the release goes elsewhere
        host->Release(to.x, to.y, time += 30);
        ReleaseCapture();
        for (int i = 0; i < 3; ++i) Send(WM_TIMER, 2);
        EXPECT_EQ(DWORD(Send(KWSPRM_GETTOPROW)), top0) << "no drag timer runs on";
        RECT clip{};
        GetClipCursor(&clip);
        EXPECT_GT(clip.right - clip.left, 420) << "the pointer is free again";
        EXPECT_EQ(four[0].pixelWidth, width0) << "a resize without its release stores nothing";

        table.storedRows.clear();
        Click(CellPoint(5, 1));
        EXPECT_EQ(CurRow(), 5u);
        EXPECT_EQ(CurCol(), 1u);
        EXPECT_TRUE(table.storedRows.empty()) << "the click reached no fader";
        EXPECT_NE(GetCapture(), spread);
    }
}

// ---- clipboard ----

TEST_F(SpreadTest, CopyPastesIntoASecondSpreadAndAForeignBlockIsReadWithinItsSize) {
    Install(KWSPS_EDIT, 3);
    Send(KWSPRM_SETCURCELL, 2, 0);
    Send(WM_COPY);

    // A second spread over the same table pastes into its own current cell.
    HWND second = CreateWindowExA(0, KWSPREAD_CLASSNAME, "", WS_CHILD | WS_VISIBLE | KWSPS_EDIT, 10, 280, 300, 100,
                                  host->hwnd, nullptr, nullptr, nullptr);
    ASSERT_TRUE(second);
    tKWSPREADCOLSET set{3, 3, 0, cols, g_names, 0};
    SendMessageA(second, KWSPRM_SETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
    tKWSPREADDATA d{};
    d.GetRowCount = TRowCount;
    d.GetCellText = TCellText;
    d.GetClipFormats = TFormats;
    d.ClipCommand = TClip;
    SendMessageA(second, KWSPRM_SETDATA, 0, reinterpret_cast<LPARAM>(&d));
    SendMessageA(second, KWSPRM_SETCURCELL, 0, 1);
    SendMessageA(second, WM_PASTE, 0, 0);
    EXPECT_EQ(table.cells[0][1], "r2");
    EXPECT_EQ(SendMessageA(second, KWSPRM_GETEDITCMDS, 0, 0) & 0x04, 0x04);

    // A foreign block of 6 bytes with no terminator: the data source hears the block's size.
    ASSERT_TRUE(OpenClipboard(second));
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 6);
    std::memcpy(GlobalLock(h), "ABCDEF", 6);
    GlobalUnlock(h);
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();
    table.pastedSizes.clear();
    SendMessageA(second, WM_PASTE, 0, 0);
    ASSERT_EQ(table.pastedSizes.size(), 1u);
    EXPECT_EQ(table.pastedSizes[0], 6u);
    EXPECT_EQ(table.pasted, "ABCDEF");
    kwtest::PumpMessages();
    DestroyWindow(second);
}

}  // namespace
