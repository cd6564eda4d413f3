// The spread's selection model: the current cell, the anchor and the ranges, with setting the
// current cell (collapsing the selection or not), extending the active range, and adding or
// removing a cell with Ctrl. The keys, the mouse and the private messages all move the
// selection through these. UI thread only.
#include <algorithm>
#include <cstring>

#include "kernel/controls/spreadimpl.h"

namespace kwspr {
namespace {

// Ctrl+click on a selected cell (several ranges): the cell's row leaves its range.
void RemoveFromSelection(Spread* s, DWORD row, DWORD col) {
    // Changes the first range that holds the cell and returns; a later range that also holds it is
    // left alone.
    for (size_t i = 0; i < s->ranges.size(); ++i) {
        tKWSPREADRANGE& r = s->ranges[i];
        if (!InRange(r, row, col)) continue;
        const DWORD r0 = std::min(r.firstRow, r.lastRow), r1 = std::max(r.firstRow, r.lastRow);
        // A one-row range goes away whole. `active` is then pulled back into the vector: with
        // three ranges and `active` 2 it becomes 1, and erasing the last range leaves -1, which
        // ExtendTo reads as no active range.
        if (r0 == r1) {
            s->ranges.erase(s->ranges.begin() + long(i));
            if (s->active >= int(s->ranges.size())) s->active = int(s->ranges.size()) - 1;
        } else if (row == r0 || row == r1) {
            // The end that held the row moves one row towards the other end, whichever way the
            // range runs: firstRow 5 and lastRow 2, less row 5, gives firstRow 4.
            if (r.firstRow == row) r.firstRow += r.firstRow <= r.lastRow ? 1 : -1;
            else r.lastRow += r.lastRow <= r.firstRow ? 1 : -1;
        } else {
            const tKWSPREADRANGE beyond{row + 1, col, r1, col};
            // Splitting rows 2 to 8 at row 5 leaves 2 to 4 here and appends 6 to 8. `r` is written
            // before push_back, because a growing vector would leave the reference dangling.
            r = tKWSPREADRANGE{r0, col, row - 1, col};
            s->ranges.push_back(beyond);
        }
        return;
    }
}

}  // namespace

// The corners may come in either order. A corner with H in both places covers everything, H as the
// larger column covers whole rows, and H as the larger row covers whole columns.
bool InRange(const tKWSPREADRANGE& r, DWORD row, DWORD col) {
    if ((r.firstRow == H && r.firstColumn == H) || (r.lastRow == H && r.lastColumn == H)) return true;
    const DWORD r0 = std::min(r.firstRow, r.lastRow), r1 = std::max(r.firstRow, r.lastRow);
    const DWORD c0 = std::min(r.firstColumn, r.lastColumn), c1 = std::max(r.firstColumn, r.lastColumn);
    if (c1 == H) return row >= r0 && row <= r1;
    if (r1 == H) return col >= c0 && col <= c1;
    return row >= r0 && row <= r1 && col >= c0 && col <= c1;
}

bool InAnyRange(const Spread* s, DWORD row, DWORD col) {
    for (const auto& r : s->ranges)
        if (InRange(r, row, col)) return true;
    return false;
}

// Falls back to the first range when none holds the current cell; null means an empty selection.
// The pointer goes into the vector, so it must not be kept across a change to `ranges`.
const tKWSPREADRANGE* CurrentRange(const Spread* s) {
    for (const auto& r : s->ranges)
        if (InRange(r, s->curRow, s->curCol)) return &r;
    return s->ranges.empty() ? nullptr : &s->ranges.front();
}

tKWSPREADRANGE RangeForCommands(const Spread* s) {
    if (const tKWSPREADRANGE* r = CurrentRange(s)) return *r;
    return tKWSPREADRANGE{s->curRow, s->curCol, s->curRow, s->curCol};
}

DWORD ClampRow(const Spread* s, DWORD row) {
    if (HeaderRow(row, s->rowCount)) return (row == H && (s->style & KWSPS_MULTIROW)) ? H : 0;
    // With 10 rows the last index is 10 with kNewRow and 9 without. Zero rows are tested first,
    // since 0 - 1 would wrap round.
    const DWORD last = (s->flags & kNewRow) ? s->rowCount : (s->rowCount ? s->rowCount - 1 : 0);
    return std::min(row, last);
}
DWORD ClampCol(const Spread* s, DWORD col) {
    if (HeaderRow(col, s->colCount)) return (col == H && (s->style & KWSPS_MULTICOLUMN)) ? H : 0;
    return s->colCount ? std::min(col, s->colCount - 1) : 0;
}

void InvalidateRanges(Spread* s) { InvalidateAll(s); }

void SetCurrent(Spread* s, DWORD row, DWORD col, bool collapse) {
    if (s->state == kEditing) CommitEdit(s);
    if (row != H && col == H && !(s->style & KWSPS_ROWUNIT)) col = DWORD(s->hs.pos);
    else if (row == H && col != H && !(s->style & KWSPS_COLUMNUNIT)) row = DWORD(s->vs.pos);
    else if (row == H && col == H && !(s->exStyle & KWSPXS_DRAGSELECTION)) {
        // H in both places stands only if a multi style is set and no range already starts there;
        // otherwise the cell at the scroll positions is taken.
        bool held = false;
        for (const auto& r : s->ranges) held |= r.firstRow == H && r.firstColumn == H;
        if (!(s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) || held) row = DWORD(s->vs.pos), col = DWORD(s->hs.pos);
    }
    const DWORD unit = s->style & 0xF0;
    // Runs after the replacements above, so a row unit yields {row, H, row, H}, which InRange
    // reads as the whole row.
    if (unit == KWSPS_ROWUNIT) col = H;
    else if (unit == KWSPS_COLUMNUNIT) row = H;
    bool selChanged = false;
    if (collapse) {
        const tKWSPREADRANGE one{row, col, row, col};
        // An identical single range causes no redraw and no KWSPRN_SELCHANGED, yet the anchor and
        // `active` are still reset below.
        if (!(s->ranges.size() == 1 && std::memcmp(&s->ranges[0], &one, sizeof one) == 0)) {
            InvalidateRanges(s);
            s->ranges.assign(1, one);
            selChanged = true;
        }
        s->active = 0;
        s->anchorRow = row;
        s->anchorCol = col;
    }
    if (row != s->curRow || col != s->curCol) {
        // The old cell is invalidated before its coordinates are overwritten, and the parent hears
        // of the move after both are set.
        InvalidateCell(s, s->curRow, s->curCol);
        s->curRow = row;
        s->curCol = col;
        InvalidateCell(s, row, col);
        NotifyCurrent(s, KWSPRN_CURCELLCHANGED);
    }
    if (selChanged) NotifyCurrent(s, KWSPRN_SELCHANGED);
}

// Moves the active range's last corner and keeps its first. Without an active range, a new one
// starts at the anchor.
void ExtendTo(Spread* s, DWORD row, DWORD col) {
    if (s->active < 0 || s->active >= int(s->ranges.size())) {
        s->ranges.push_back(tKWSPREADRANGE{s->anchorRow, s->anchorCol, s->anchorRow, s->anchorCol});
        s->active = int(s->ranges.size()) - 1;
    }
    tKWSPREADRANGE& r = s->ranges[size_t(s->active)];
    // A direction that may not be extended keeps the first corner's value, so the range stays one
    // row or one column wide there.
    DWORD nr = (s->style & KWSPS_MULTIROW) ? row : r.firstRow;
    DWORD nc = ((s->style & KWSPS_MULTICOLUMN) && !(s->exStyle & KWSPXS_MULTIRANGE)) ? col : r.firstColumn;
    if (nr != H && nc == H && !(s->style & KWSPS_ROWUNIT)) nc = DWORD(s->hs.pos);
    else if (nr == H && nc != r.firstColumn && !(s->style & KWSPS_COLUMNUNIT)) nr = DWORD(s->vs.pos);
    if (nr == r.lastRow && nc == r.lastColumn) return;
    InvalidateRanges(s);
    r.lastRow = nr;
    r.lastColumn = nc;
    if ((r.firstRow != r.lastRow || r.firstColumn != r.lastColumn) && s->state == kEditing)
        CloseEditor(s, kEditClosedBySelection);
    NotifyCurrent(s, KWSPRN_SELCHANGED);
}

void KeepActiveRangeAlone(Spread* s) {
    if (s->active < 0 || s->active >= int(s->ranges.size())) {
        s->ranges.clear();
        s->active = -1;
        return;
    }
    // Copied out first, because assign would otherwise read from the element it replaces.
    const tKWSPREADRANGE keep = s->ranges[size_t(s->active)];
    s->ranges.assign(1, keep);
    s->active = 0;
}

// Needs H as a row at either end, so a block that merely reaches from the first to the last row
// does not count.
bool ColumnSelected(const Spread* s, DWORD col) {
    for (const auto& r : s->ranges)
        if ((r.firstRow == H || r.lastRow == H) && RangeCoversColumn(r, col)) return true;
    return false;
}
bool RowSelected(const Spread* s, DWORD row) {
    for (const auto& r : s->ranges)
        if ((r.firstColumn == H || r.lastColumn == H) && RangeCoversRow(r, row)) return true;
    return false;
}
bool AnyRangeSpansColumns(const Spread* s) {
    for (const auto& r : s->ranges)
        if (r.firstColumn != r.lastColumn) return true;
    return false;
}

bool RangeCoversColumn(const tKWSPREADRANGE& r, DWORD col) {
    const DWORD lo = std::min(r.firstColumn, r.lastColumn), hi = std::max(r.firstColumn, r.lastColumn);
    return hi == H || (col >= lo && col <= hi);
}
bool RangeCoversRow(const tKWSPREADRANGE& r, DWORD row) {
    const DWORD lo = std::min(r.firstRow, r.lastRow), hi = std::max(r.firstRow, r.lastRow);
    return hi == H || (row >= lo && row <= hi);
}

void ToggleInSelection(Spread* s, DWORD row, DWORD col, bool selected, bool makeCurrent, DWORD curRow,
                       DWORD curCol) {
    if (selected) {
        RemoveFromSelection(s, row, col);
    } else {
        // The added cell becomes the active range and the anchor, so a following ExtendTo grows
        // from it.
        s->ranges.push_back(tKWSPREADRANGE{row, col, row, col});
        s->active = int(s->ranges.size()) - 1;
        s->anchorRow = row;
        s->anchorCol = col;
    }
    // List mode: the cell under the pointer becomes current, the selection kept.
    if ((s->exStyle & KWSPXS_LISTMODE) && makeCurrent) SetCurrent(s, curRow, curCol, false);
    InvalidateAll(s);
    NotifyCurrent(s, KWSPRN_CURCELLCHANGED);
    NotifyCurrent(s, KWSPRN_SELCHANGED);
}

}  // namespace kwspr
