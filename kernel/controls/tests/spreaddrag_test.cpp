// The spread grid's pointer work beyond the cells: column and row dragging from the headers,
// the drag auto-scroll timers, the tooltip over cut-short cells, the middle button's
// auto-scroll, and the bitmap and image-button cells.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/controls/tests/spreadfix.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/winsys.h"
#include "testing/testenv.h"

namespace {

using spreadtest::SpreadFixture;

// One cell of the test table. CellText reads it afresh on each call, so a test may change the
// table after Install and the next paint or pointer move sees the new content.
struct Cell {
    std::string text;
    WORD state = 0;
    HANDLE bitmap = nullptr;
    int imageWidth = 0, imageHeight = 0, value = 0;
};
// The data source callbacks are plain functions without a link to the fixture, so they reach its
// table through this pointer. It is set only between SetUp and TearDown.
std::vector<std::vector<Cell>>* g_cells = nullptr;

DWORD RowCount(tKWSPREADDATA*) { return DWORD(g_cells->size()); }
tKWSPREADCELL* CellText(tKWSPREADDATA* d, DWORD row, DWORD col, int) {
    // The answer is built inside the data source itself, so each call overwrites the one before.
    tKWSPREADCELL* c = &d->cell;
    *c = tKWSPREADCELL{};
    c->text = d->textBuffer;
    c->size = 512;
    c->text[0] = '\0';
    // A row or column outside the table gets a blank cell: the record is already reset and its
    // text already ends at the first byte.
    if (row >= g_cells->size() || col >= (*g_cells)[row].size()) return c;
    const Cell& src = (*g_cells)[row][col];
    std::snprintf(c->text, 512, "%s", src.text.c_str());
    c->state = src.state;
    // Only the handle is passed on. The test that made the bitmap or image list keeps it and
    // deletes it after the spread is gone.
    c->bitmap = src.bitmap;
    c->imageWidth = src.imageWidth;
    c->imageHeight = src.imageHeight;
    c->value = src.value;
    return c;
}

// The columns point into this block by byte offset: "Name" at 0, "Level" at 5 (4 letters and a
// terminator), "Images" at 11 and "Buttons" at 18. Changing a name shifts the offsets in `cols`.
const char kNames[] = "Name\0Level\0Images\0Buttons";

// Fixture for the pointer tests. Install fills the table, makes the spread and hooks its
// notifications; the tests then drive the mouse through Drag, Click and the host, and read the
// results from `notes`, `moves` and the spread's own messages.
struct SpreadDragTest : ::testing::Test, SpreadFixture {
    std::vector<std::vector<Cell>> cells;
    // The spread is given a pointer to this array. Widths, controls and formats are mostly set
    // before Install, so that they are in place when the columns are handed over.
    _spreadcol cols[4] = {{80, 0, 0x0001, 0, 0, nullptr}, {80, 0, 0x0001, 5, 1, nullptr},
                          {120, 0, KWSPCF_BITMAP, 11, 2, nullptr}, {120, 0, 0x0001, 18, 3, nullptr}};
    std::vector<tKWSPREADNOTIFYCOL> moves;
    // What the owner answers to KWSPRN_BEGINDRAG and KWSPRN_PRESSIN. The handler reads them when
    // the notification arrives, so a test can set them after Install.
    LRESULT beginDragAnswer = 0, pressInAnswer = 0;
    void SetUp() override { g_cells = &cells; }
    void TearDown() override { g_cells = nullptr; }

    void Install(DWORD style, size_t rows, DWORD columns = 4, int width = 420, int height = 260) {
        // Each row gets four cells even when fewer columns are installed. Only column 0 has text,
        // "r0", "r1" and so on, which is short enough to fit its column.
        cells.assign(rows, std::vector<Cell>(4));
        for (size_t r = 0; r < rows; ++r) cells[r][0].text = "r" + std::to_string(r);
        Make(style, width, height);
        // Returning true makes `result` the answer to the message; false leaves the message to the
        // host. Only the two notifications whose answer steers the spread are answered here, the
        // others are just recorded.
        host->forward = [this](UINT msg, WPARAM, LPARAM lp, LRESULT& result) {
            if (msg != WM_NOTIFY) return false;
            const auto* n = reinterpret_cast<const tKWSPREADNOTIFY*>(lp);
            // Notifications from other windows must not get into the counts.
            if (n->hdr.hwndFrom != spread) return false;
            notes.push_back(*n);
            // `notes` keeps only the common part of a notification. A column move carries more,
            // the dragged column among it, so it is also kept whole.
            if (n->hdr.code == KWSPRN_COLUMNMOVED) moves.push_back(*reinterpret_cast<const tKWSPREADNOTIFYCOL*>(lp));
            if (n->hdr.code == KWSPRN_BEGINDRAG || n->hdr.code == KWSPRN_PRESSIN) {
                result = n->hdr.code == KWSPRN_BEGINDRAG ? beginDragAnswer : pressInAnswer;
                return true;
            }
            return false;
        };
        tKWSPREADCOLSET set{columns, columns, 0, cols, kNames, sizeof kNames};
        Send(KWSPRM_SETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
        tKWSPREADDATA d{};
        d.GetRowCount = RowCount;
        d.GetCellText = CellText;
        d.CanEditCell = [](tKWSPREADDATA*, DWORD, DWORD, int) { return 1; };
        Send(KWSPRM_SETDATA, 0, reinterpret_cast<LPARAM>(&d));
        SetFocus(spread);
        kwtest::PumpMessages();
    }
    // A point in the column header over `col`, in host coordinates.
    POINT HeaderPoint(DWORD col) {
        // CellPoint gives the middle of the cell in row 0, so half a row up is the top of the
        // cells and half a header more is the middle of the header. With rows of 20 and a header
        // of 24 pixels that is 10 + 12 = 22 up. Row 0 has to be the top row for this to hold.
        POINT p = CellPoint(0, col);
        tKWSPREADLAYOUT l{};
        Send(KWSPRM_GETLAYOUT, 0, reinterpret_cast<LPARAM>(&l));
        p.y -= int(Send(KWSPRM_GETROWHEIGHT)) / 2 + l.columnHeaderHeight / 2;
        return p;
    }
    // A point in the row header beside `row`: an offset of 0 is the left edge of column 0, and 6
    // pixels further left is inside the header.
    POINT RowHeaderPoint(DWORD row) {
        POINT p = CellPoint(row, 0, 0);
        p.x -= 6;
        return p;
    }
    // Presses, moves by way of the midpoint and ends at `to`. With `release` false the button
    // stays down, so that the caller can send timer ticks in the middle of the gesture, and the
    // caller has to release it.
    void Drag(POINT from, POINT to, bool release = true) {
        host->Press(from.x, from.y, time += 500);
        host->Move((from.x + to.x) / 2, (from.y + to.y) / 2, time += 30);
        host->Move(to.x, to.y, time += 30);
        if (release) host->Release(to.x, to.y, time += 30);
    }
    // Counts the notifications with this code since `notes` was last cleared; each comparison adds
    // 0 or 1.
    size_t Count(UINT code) const {
        size_t n = 0;
        for (const auto& note : notes) n += note.hdr.code == code;
        return n;
    }
    // The spread's tooltip window, when one is showing.
    HWND Tip() {
        struct Find {
            HWND owner, found;
        } f{GetAncestor(spread, GA_ROOT), nullptr};  // a pop-up's owner is a top-level window
        // The callback has to convert to a plain function pointer and so cannot capture; the owner
        // to look for and the window found travel through the LPARAM.
        EnumWindows(
            [](HWND w, LPARAM lp) -> BOOL {
                auto* f = reinterpret_cast<Find*>(lp);
                char cls[64] = "";
                GetClassNameA(w, cls, sizeof cls);
                // Class, owner and visibility must all match: other windows may have tooltips of
                // their own, and a hidden tip counts as none.
                if (!std::strcmp(cls, TOOLTIPS_CLASSA) && GetWindow(w, GW_OWNER) == f->owner && IsWindowVisible(w))
                    f->found = w;
                // TRUE continues the enumeration, so with several matches the last one is
                // returned.
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&f));
        return f.found;
    }
    std::string TipText(HWND tip) {
        char text[512] = "";
        // A tooltip control finds a tool by its window and id together. The spread's tip is
        // registered with the spread as both, so both must be filled in to get the text.
        TOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = spread;
        ti.uId = reinterpret_cast<UINT_PTR>(spread);
        ti.lpszText = text;
        SendMessageA(tip, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&ti));
        return text;
    }
};

// Each case drags or clicks a column header and checks which notification follows: a drag to
// another place reports one move and no click, a drag within the column reports neither, and a
// plain click reports only the click.
TEST_F(SpreadDragTest, ColumnHeaderDragsReportTheTargetAndClicksStayClicks) {
    struct Case {
        const char* what;
        DWORD from;
        int toColumn;  // -1: released right of the control
        size_t moves;
        DWORD target;
        size_t clicks;
    } cases[] = {
        {"onto another column", 0, 2, 1, 2, 0},
        {"back onto itself", 1, 1, 0, 0, 0},
        {"outside the control", 1, -1, 1, 0xFFFF, 0},
        {"a click without a move", 2, 2, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time += 5000;  // no double click with the case before
        Install(WS_HSCROLL | KWSPS_CELLUNIT | KWSPS_DRAGCOLUMNS, 5, 3);
        moves.clear();
        notes.clear();
        const POINT from = HeaderPoint(c.from);
        // Two cases end on the column they began on. The expected click tells them apart: the one
        // with `clicks` 1 is a plain click, the other goes on to Drag.
        if (c.toColumn == int(c.from) && c.clicks) {
            Click(from);
        } else {
            POINT to = c.toColumn >= 0 ? HeaderPoint(DWORD(c.toColumn)) : POINT{from.x, from.y};
            if (c.toColumn < 0) to.x = 438;  // the host's right margin
            // The start is the middle of a column about 70 pixels wide, so 35 + 12 = 47 is still
            // inside it.
            if (c.toColumn == int(c.from)) to.x += 12;  // moved, but within the same column
            Drag(from, to);
        }
        // An assertion rather than an expectation, because moves[0] is read below.
        ASSERT_EQ(moves.size(), c.moves);
        if (c.moves) {
            // The target is the column under the release, or 0xFFFF when the pointer was let go
            // outside the control.
            EXPECT_EQ(moves[0].base.column, c.target);
            EXPECT_EQ(moves[0].base.row, 0xFFFFu);
            EXPECT_EQ(moves[0].draggedColumn, c.from);
            EXPECT_EQ(moves[0].one, 1u);
        }
        EXPECT_EQ(Count(KWSPRN_HEADERCLICK), c.clicks);
        EXPECT_NE(GetCapture(), spread);
    }
}

// The answer to KWSPRN_BEGINDRAG decides who does the drag. After 0 the control carries on and
// reports KWSPRN_ROWMOVED at the release; after a nonzero answer it reports no move.
TEST_F(SpreadDragTest, RowHeaderDragMovesRowsOnlyWhenTheOwnerLeavesItToTheControl) {
    struct Case {
        const char* what;
        LRESULT answer;
        size_t moved;
    } cases[] = {{"the owner lets the control move the rows", 0, 1}, {"the owner drags them itself", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time += 5000;  // no double click with the case before
        Install(KWSPS_ROWUNIT | KWSPS_DRAGROWS | KWSPS_MULTIROW, 8);
        tKWSPREADLAYOUT layout{KWSPLO_NONEWROW, 100, 0, 0, 2, 0, 0};
        Send(KWSPRM_SETLAYOUTSIZE, 0, reinterpret_cast<LPARAM>(&layout));
        kwtest::PumpMessages();
        beginDragAnswer = c.answer;
        // The drag below starts on a row that is already selected. The notes are cleared after
        // this click so that the counts cover the drag alone.
        Click(RowHeaderPoint(1));  // row 1 selected
        notes.clear();
        Drag(RowHeaderPoint(1), RowHeaderPoint(4));
        // Drag moves the pointer twice, yet the owner is asked only once per gesture.
        EXPECT_EQ(Count(KWSPRN_BEGINDRAG), 1u);
        ASSERT_EQ(Count(KWSPRN_ROWMOVED), c.moved);
        for (const auto& n : notes) {
            if (n.hdr.code == KWSPRN_ROWMOVED) {
                EXPECT_EQ(n.row, 4u);
            }
        }
        EXPECT_EQ(CurRow(), 1u) << "the selection stays on the dragged row";
    }
}

// Selecting by dragging below the cells: each tick of timer 2 extends the selection one row
// and scrolls; back inside, the timer stops.
TEST_F(SpreadDragTest, DraggingBelowTheCellsScrollsAndExtendsTheSelectionByTimer) {
    // 200 rows are far more than fit into 260 pixels, so there is room to scroll.
    Install(KWSPS_CELLUNIT | KWSPS_MULTIROW | KWSPS_MULTICOLUMN, 200);
    const POINT start = CellPoint(2, 0);
    Drag(start, POINT{start.x, 276}, false);  // below the spread, inside the host
    const DWORD top0 = DWORD(Send(KWSPRM_GETTOPROW));
    tKWSPREADRANGE before{};
    // Read after the pointer has gone below the grid, because the drag itself has already extended
    // the selection. Only what the ticks add is compared: five ticks take a last row of 12, say,
    // to 17.
    Send(KWSPRM_GETSELECTION, 0, reinterpret_cast<LPARAM>(&before));
    // Ticks are sent by hand, so the result does not depend on the real clock.
    for (int i = 0; i < 5; ++i) Send(WM_TIMER, 2);
    tKWSPREADRANGE after{};
    Send(KWSPRM_GETSELECTION, 0, reinterpret_cast<LPARAM>(&after));
    EXPECT_EQ(after.firstRow, 2u);
    EXPECT_EQ(after.lastRow, before.lastRow + 5);
    const DWORD top1 = DWORD(Send(KWSPRM_GETTOPROW));
    EXPECT_GE(top1, top0 + 5) << "the free corner stays in view";
    host->Move(start.x, start.y + 20, time += 30);  // back over the cells
    // These messages arrive even if the timer has been killed, so the spread has to ignore them by
    // its own state as well.
    Send(WM_TIMER, 2);
    Send(WM_TIMER, 2);
    EXPECT_EQ(DWORD(Send(KWSPRM_GETTOPROW)), top1) << "the timer stopped";
    host->Release(start.x, start.y + 20, time += 30);
}

// Dragging a column border: the column keeps at least 4 pixels; a drag back to where it began
// changes nothing; with Shift the collapsed column after the border is pulled open.
TEST_F(SpreadDragTest, ColumnBorderDragsResizeTheColumnOrTheCollapsedOneAfterIt) {
    // An expected width of -2 stands for the width before plus `moveBy`: a column of 70 pixels
    // dragged by 30 should end near 100.
    struct Case {
        const char* what;
        bool collapsed, shift;
        int moveBy;
        bool andBack;
        DWORD column;  // the column whose width is checked
        int expected;  // pixels; -1 the width before
    } cases[] = {
        {"far to the left stops at 4 pixels", false, false, -200, false, 0, 4},
        {"a drag back to the start changes nothing", false, false, 40, true, 0, -1},
        {"Shift opens the collapsed column after the border", true, true, 30, false, 1, 30},
        {"without Shift the column before it grows", true, false, 30, false, 0, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time += 5000;
        // Set before Install, which hands the columns over. At width 0 column 1 takes no room, so
        // its right edge lies on column 0's right edge and only the Shift key tells which of the
        // two a drag resizes.
        cols[1].width = c.collapsed ? 0 : 80;
        Install(KWSPS_CELLUNIT | KWSPS_SIZECOLUMNS, 4);
        tKWSPREADCOLSET set{};
        Send(KWSPRM_GETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
        const int before = set.columns[c.column].pixelWidth, width0 = set.columns[0].pixelWidth;
        POINT edge = HeaderPoint(0);
        // HeaderPoint supplies only the height; x becomes the left edge of column 0 plus its width
        // in pixels.
        edge.x = CellPoint(0, 0, 0).x + width0;  // column 0's right edge
        // Shift goes down before the press and up after the release, so it is held for the whole
        // gesture.
        if (c.shift) host->Key(VK_SHIFT, true, time += 50);
        host->Press(edge.x, edge.y, time += 500);
        host->Move(edge.x + c.moveBy, edge.y, time += 30);
        // The pointer returns before the release, so this is a single gesture with a net change of
        // 0.
        if (c.andBack) host->Move(edge.x, edge.y, time += 30);
        host->Release(c.andBack ? edge.x : edge.x + c.moveBy, edge.y, time += 30);
        if (c.shift) host->Key(VK_SHIFT, false, time += 50);
        kwtest::PumpMessages();
        Send(KWSPRM_GETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
        const int after = set.columns[c.column].pixelWidth;
        if (c.expected == -1) {
            EXPECT_EQ(after, before);
        } else if (c.expected == -2) {
            EXPECT_NEAR(after, before + c.moveBy, 4);
        } else {
            EXPECT_NEAR(after, c.expected, 4);
        }
        if (c.shift) {
            EXPECT_EQ(set.columns[0].pixelWidth, width0) << "the column before stays";
        }
        EXPECT_NE(GetCapture(), spread);
        RECT clip{};
        GetClipCursor(&clip);
        // The drag confines the pointer with a clip rectangle. Once that is lifted the clip is the
        // whole screen, which is wider than the 420 pixels of the spread.
        EXPECT_GT(clip.right - clip.left, 420) << "the pointer is free again";
    }
    cols[1].width = 80;
}

// A spread destroyed while its column border is being dragged (its dialog closed by a key)
// leaves the pointer free.
TEST_F(SpreadDragTest, DestroyedWhileResizingAColumnTheSpreadFreesThePointer) {
    Install(KWSPS_CELLUNIT | KWSPS_SIZECOLUMNS, 4);
    tKWSPREADCOLSET set{};
    Send(KWSPRM_GETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
    POINT edge = HeaderPoint(0);
    edge.x = CellPoint(0, 0, 0).x + set.columns[0].pixelWidth;
    host->Press(edge.x, edge.y, time += 500);
    host->Move(edge.x + 30, edge.y, time += 30);
    RECT clip{};
    GetClipCursor(&clip);
    // Shows that the clip is in force first; without it the check after the destruction would pass
    // even if the drag had never begun.
    ASSERT_LT(clip.right - clip.left, 420) << "the drag confines the pointer";
    DestroyWindow(spread);
    // The handle is dead now, and Send and the fixture's other helpers work through `spread`.
    spread = nullptr;
    GetClipCursor(&clip);
    EXPECT_GT(clip.right - clip.left, 420);
    // The injected button is still down although its window is gone; releasing it keeps it from
    // reaching into later input.
    host->Release(edge.x + 30, edge.y, time += 30);
}

// List mode (extended style 0x04): moving over the cells never extends the selection, and a
// Ctrl click that adds a cell also makes it current.
TEST_F(SpreadDragTest, ListModeNeitherSelectsByMovingNorLeavesACtrlClickedCellBehind) {
    struct Case {
        const char* what;
        DWORD exStyle;
        DWORD lastRowAfterDrag;
    } cases[] = {{"plain", 0, 3}, {"list mode", KWSPXS_LISTMODE, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time += 5000;
        Install(KWSPS_CELLUNIT | KWSPS_MULTIROW | KWSPS_MULTICOLUMN, 8);
        // Both cases allow several ranges, since without that the Ctrl click could not add a
        // second one beside the first.
        Send(KWSPRM_SETEXSTYLE, c.exStyle | KWSPXS_MULTIRANGE);
        Drag(CellPoint(0, 0), CellPoint(3, 0));
        tKWSPREADRANGE r{};
        Send(KWSPRM_GETSELECTION, 0, reinterpret_cast<LPARAM>(&r));
        EXPECT_EQ(r.lastRow, c.lastRowAfterDrag);
        // Ctrl+click on row 5: a new one-cell range; in list mode also the current cell.
        const POINT p = CellPoint(5, 1);
        host->Key(VK_CONTROL, true, time += 50);
        Click(p);
        host->Key(VK_CONTROL, false, time += 50);
        // The range left by the drag and the new cell. They count as two in both modes; only the
        // current cell differs.
        EXPECT_EQ(Send(KWSPRM_GETRANGECOUNT), 2);
        if (c.exStyle) {
            EXPECT_EQ(CurRow(), 5u);
        } else {
            // In plain mode the current cell stays where the drag began.
            EXPECT_EQ(CurRow(), 0u);
        }
    }
}

// A row drag that the control does itself scrolls by timer 1 while the pointer is below.
TEST_F(SpreadDragTest, DraggingRowsBelowTheCellsScrollsByTimerOne) {
    // `beginDragAnswer` is left at 0, so the control does the drag itself and runs its scroll
    // timer.
    Install(KWSPS_ROWUNIT | KWSPS_DRAGROWS, 200);
    tKWSPREADLAYOUT layout{KWSPLO_NONEWROW, 1000, 0, 0, 3, 0, 0};
    Send(KWSPRM_SETLAYOUTSIZE, 0, reinterpret_cast<LPARAM>(&layout));
    kwtest::PumpMessages();
    Click(RowHeaderPoint(1));
    Drag(RowHeaderPoint(1), POINT{RowHeaderPoint(1).x, 276}, false);
    for (int i = 0; i < 3; ++i) Send(WM_TIMER, 1);
    // One row for each tick: from row 0, three ticks bring row 3 to the top.
    EXPECT_EQ(Send(KWSPRM_GETTOPROW), 3);
    // Only x is taken from the row header point, because row 1 has been scrolled out of view by
    // now.
    host->Release(RowHeaderPoint(1).x, 276, time += 30);
}

TEST_F(SpreadDragTest, TooltipShowsTheWholeTextOfACutShortCellOnly) {
    cols[0].format = KWSPCF_CANEDIT | KWSPCF_LEFT;
    Install(KWSPS_CELLUNIT | KWSPS_TOOLTIPS | KWSPS_EDIT, 4);
    SetActiveWindow(host->hwnd);  // tips show only in the active window
    // CellText reads the table on each call, so texts set after Install are the ones the spread
    // measures.
    cells[0][0].text = "ab";
    cells[1][0].text = "a name far too long for its narrow column";
    struct Case {
        const char* what;
        DWORD row;
        bool editing;
        const char* tip;  // null: none
    } cases[] = {
        {"a text that fits", 0, false, nullptr},
        {"a text cut short", 1, false, "a name far too long for its narrow column"},
        {"not while the editor is open", 1, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.editing) {
            Send(KWSPRM_SETCURCELL, c.row, 0);
            Send(KWSPRM_BEGINEDIT);
            ASSERT_TRUE(IsWindowVisible(reinterpret_cast<HWND>(Send(KWSPRM_GETEDITWND))));
        }
        const POINT p = CellPoint(c.row, 0);
        host->Move(p.x, p.y, time += 100);
        HWND tip = Tip();
        if (!c.tip) {
            EXPECT_FALSE(tip);
            continue;
        }
        ASSERT_TRUE(tip);
        EXPECT_EQ(TipText(tip), c.tip);
        RECT tr{}, cell{};
        GetWindowRect(tip, &tr);
        GetWindowRect(spread, &cell);
        // Column 0 is narrower than 80 pixels, so a tip wider than that has room for more than the
        // cell shows.
        EXPECT_GT(tr.right - tr.left, 80) << "the tip is wider than the column";
        kwtest::SaveScreenPng(kwtest::ScreenshotDir("kernel_controls") + "/spread_tooltip.png");
        // Besides hiding the tip, this takes the pointer off the cell, so that the next case
        // enters row 1 anew.
        host->Move(CellPoint(0, 1).x, CellPoint(0, 1).y, time += 100);  // a cell whose text fits
        EXPECT_FALSE(Tip());
    }
}

// While another window is active no tip shows, and the cell the pointer was on stays without
// one until the pointer has been on another cell.
TEST_F(SpreadDragTest, NoTooltipWhileInactiveUntilThePointerReachesAnotherCell) {
    cols[0].format = KWSPCF_LEFT;
    Install(KWSPS_CELLUNIT | KWSPS_TOOLTIPS, 4);
    cells[1][0].text = "a name far too long for its narrow column";
    HWND other = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 700, 500, 50, 50, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_TRUE(other);
    // SetActiveWindow works only on windows of the calling thread, which is why the test makes its
    // own second window.
    SetActiveWindow(other);
    const POINT p = CellPoint(1, 0), q = CellPoint(2, 0);
    host->Move(p.x, p.y, time += 100);
    EXPECT_FALSE(Tip()) << "inactive";
    SetActiveWindow(host->hwnd);
    // A small move inside the cell gives the spread a fresh mouse message without a change of
    // cell. The visit while inactive already counted, so no tip appears.
    host->Move(p.x + 2, p.y, time += 100);
    EXPECT_FALSE(Tip()) << "the same cell, now active";
    // Row 2 holds the short "r2" and shows no tip itself; it only makes the spread forget the cell
    // the pointer was on.
    host->Move(q.x, q.y, time += 100);
    host->Move(p.x, p.y, time += 100);
    EXPECT_TRUE(Tip()) << "back from another cell";
    DestroyWindow(other);
}

// The middle button starts the kernel's auto-scroll (its origin mark); another button or the
// wheel ends it.
TEST_F(SpreadDragTest, MiddleButtonStartsTheAutoScrollAndTheWheelEndsIt) {
    Install(KWSPS_CELLUNIT, 300);
    const POINT p = CellPoint(3, 1);
    // This input is injected in screen coordinates, so the host's origin is added to the point,
    // unlike with host->Press.
    kwplat::WinInjectMouseButton(2, true, host->origin.x + p.x, host->origin.y + p.y, time += 500);
    kwtest::PumpMessages();
    // GetCapture sees only windows of this thread, so a capture other than the spread is the
    // auto-scroll's own window.
    EXPECT_TRUE(GetCapture() && GetCapture() != spread) << "the origin mark holds the mouse";
    Send(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), MAKELPARAM(p.x, p.y));
    EXPECT_FALSE(GetCapture());
}

// A column of image buttons: a press on the button asks the owner (KWSPRN_PRESSIN); an owner
// that answers 0 gets the press at once, one that answers nonzero gets it at the release. With
// flag 0x2 only the image strip at the cell's right is the button.
TEST_F(SpreadDragTest, ImageButtonColumnsAskTheOwnerAndReportThePress) {
    struct Case {
        const char* what;
        LONG_PTR flags;
        bool onStrip;
        LRESULT answer;
        size_t pressIns;
        size_t pressedAtPress, pressedAtRelease;
    } cases[] = {
        {"the whole cell; the owner takes the press", 0, false, 0, 1, 1, 0},
        {"the whole cell; tracked to the release", 0, false, 1, 1, 0, 1},
        {"strip only, pressed beside it", 2, false, 1, 0, 1, 0},
        {"strip only, pressed on it", 2, true, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        time += 5000;
        // `desc` lives for one pass of the loop while the column points to it. The spread is
        // therefore destroyed and the pointer cleared before the pass ends.
        tKWSPREADCTRLDESC desc{0, KWSPREADCTRL_IMAGEBUTTONS, 0, 0, {c.flags, 0, 12, 0, 0, 0, 0}};
        cols[1].controls = &desc;
        Install(KWSPS_CELLUNIT, 4);
        pressInAnswer = c.answer;
        notes.clear();
        const POINT p = CellPoint(1, 1, c.onStrip ? 60 : 4);  // the column is 70 pixels wide
        host->Press(p.x, p.y, time += 500);
        EXPECT_EQ(Count(KWSPRN_PRESSIN), c.pressIns);
        EXPECT_EQ(Count(KWSPRN_PRESSED), c.pressedAtPress);
        host->Release(p.x, p.y, time += 20);
        // The notes are not cleared between press and release, so the count is the sum of both: 1
        // + 0 when the press is reported at once, 0 + 1 when it is tracked to the release.
        EXPECT_EQ(Count(KWSPRN_PRESSED), c.pressedAtPress + c.pressedAtRelease);
        EXPECT_NE(GetCapture(), spread);
        DestroyWindow(spread);
        spread = nullptr;
        cols[1].controls = nullptr;
    }
}

// Makes one bitmap with a solid image of w by h per colour, side by side: three colours at 8 by 8
// give 24 by 8, the second filling x 8 to 15. The caller has to delete it.
HBITMAP Strip(HDC dc, const std::vector<COLORREF>& colours, int w, int h) {
    // Made from the given DC and not from the memory DC, which starts with a monochrome bitmap and
    // would yield a monochrome strip.
    HBITMAP bm = CreateCompatibleBitmap(dc, w * int(colours.size()), h);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bm);
    for (size_t i = 0; i < colours.size(); ++i) {
        HBRUSH b = CreateSolidBrush(colours[i]);
        RECT r{int(i) * w, 0, int(i + 1) * w, h};
        FillRect(mem, &r, b);
        DeleteObject(b);
    }
    // The strip must be out of the memory DC before it is used elsewhere, as a bitmap can be
    // selected into only one DC at a time.
    SelectObject(mem, old);
    DeleteDC(mem);
    return bm;
}

// Bitmap cells show only the images their state bits name, each in its own slot; image-button
// cells show the up or down image of a toggle.
TEST_F(SpreadDragTest, BitmapAndImageButtonCellsDrawTheImagesTheirStateNames) {
    Install(KWSPS_CELLUNIT | KWSPS_TOOLTIPS, 4);
    SetActiveWindow(host->hwnd);
    cols[3].format = KWSPCF_IMAGEBUTTON | 0x0001;
    HDC screen = GetDC(nullptr);
    const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0), blue = RGB(0, 0, 255), gold = RGB(255, 200, 0),
                   teal = RGB(0, 128, 128);
    HBITMAP images = Strip(screen, {red, green, blue}, 8, 8);
    HIMAGELIST list = ImageList_Create(10, 10, ILC_COLOR24, 2, 0);
    HBITMAP faces = Strip(screen, {gold, teal}, 10, 10);
    // The list copies the images and cuts the 20-pixel strip by its own width of 10: gold becomes
    // image 0 and teal image 1.
    ImageList_Add(list, faces, nullptr);
    ReleaseDC(nullptr, screen);
    // The high byte of a bitmap cell's state has one bit per image: 0x0500 is 0x0100 + 0x0400,
    // images 0 and 2, and 0x0200 is image 1. Each case uses a row of its own, so one paint serves
    // them all.
    struct Case {
        const char* what;
        DWORD row;
        WORD bitmapState;
        WORD buttonState;
        std::vector<COLORREF> shown, hidden;
    } cases[] = {
        {"images 0 and 2", 0, 0x0500, KWSPCS_CHECKBOX, {red, blue, gold}, {green, teal}},
        {"image 1, a checked toggle shows its down image", 1, 0x0200, KWSPCS_CHECKBOX | KWSPCS_CHECKED, {green, teal},
         {red, blue, gold}},
        {"no bits: no bitmap images; a plain button shows the image its value names", 2, 0, 0, {teal},
         {red, green, blue, gold}},
    };
    for (const Case& c : cases) {
        cells[c.row][2] = Cell{"", c.bitmapState, images, 8, 8, 0};
        // A toggle's value holds its up image in the low word and its down image in the high word,
        // here 0 (gold) and 1 (teal). A plain button's value is the image index itself, 1 for
        // teal.
        cells[c.row][3] = Cell{"Button", c.buttonState, list, 10, 10, c.buttonState ? MAKELONG(0, 1) : 1};
    }
    cells[3][0].text = "a name far too long for its narrow column";
    // The spread is not told that the table changed, so it has to be made to repaint before the
    // pixels are read.
    InvalidateRect(spread, nullptr, TRUE);
    kwtest::PumpMessages();
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(spread, px, w, h));
    RECT sr{};
    GetWindowRect(spread, &sr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts the pixels of exactly this colour within one cell. `a` is the cell's left edge
        // and `b` its middle, so the right edge is 2 * b.x - a.x: with 100 and 135 that is 170.
        auto count = [&](DWORD col, COLORREF colour) {
            POINT a = CellPoint(c.row, col, 0), b = CellPoint(c.row, col);
            // The points are in host coordinates and the pixels are relative to the spread window,
            // so they go to screen coordinates first and the window's corner is subtracted below.
            MapWindowPoints(host->hwnd, nullptr, &a, 1);
            MapWindowPoints(host->hwnd, nullptr, &b, 1);
            const int rowH = int(Send(KWSPRM_GETROWHEIGHT));
            // A COLORREF has red in its low byte, the pixels read back have it in bits 16 to 23:
            // RGB(255, 0, 0) is 0x0000FF and becomes 0xFF0000.
            const uint32_t want = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
            int n = 0;
            for (int y = a.y - sr.top - rowH / 2; y < a.y - sr.top + rowH / 2; ++y)
                for (int x = a.x - sr.left; x < 2 * b.x - a.x - sr.left; ++x)
                    if (x >= 0 && y >= 0 && x < w && y < h) n += (px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF) == want;
            return n;
        };
        // Gold and teal are button faces in column 3, the other colours bitmap images in column 2.
        // A full image has 64 or 100 pixels, so more than 20 shows it was drawn even if part of it
        // is covered.
        for (COLORREF colour : c.shown) EXPECT_GT(count(colour == gold || colour == teal ? 3 : 2, colour), 20) << colour;
        for (COLORREF colour : c.hidden) EXPECT_EQ(count(colour == gold || colour == teal ? 3 : 2, colour), 0) << colour;
    }
    // The look of the cells and of a tooltip over a cut-short name, for the record.
    const POINT p = CellPoint(3, 0);
    host->Move(p.x, p.y, time += 100);
    kwtest::SaveScreenPng(kwtest::ScreenshotDir("kernel_controls") + "/spread_images.png");
    kwtest::SaveWindowPng(host->hwnd, kwtest::ScreenshotDir("kernel_controls") + "/spread_images_host.png");
    // The cells still hold the image handles, so the spread goes first and cannot paint with
    // deleted images.
    DestroyWindow(spread);
    spread = nullptr;
    ImageList_Destroy(list);
    DeleteObject(images);
    DeleteObject(faces);
}

}  // namespace
