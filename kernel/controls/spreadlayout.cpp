// The spread's geometry and layout: the rectangles of rows, columns and cells, the header sizes
// from the font, the column widths (fixed, shares of the leftover, the stretch column), the
// scroll ranges and scrolling, refreshing the rows, repainting by update flags, and the column
// and layout records the owner installs. UI thread only; nothing here paints.
#include <algorithm>
#include <cstring>

#include "kernel/controls/spreadimpl.h"
#include "kernel/foundation/uilook.h"
#include "platform/arith.h"
#include "platform/controls.h"

namespace kwspr {
namespace {

int Lines(const char* text) {
    int n = 1;
    for (; *text; ++text)
        if (*text == '\n') ++n;
    return n;
}

// The colours are read again at each layout, but the grid brush is made once and kept for as long
// as s->grid is set. A change of grid style takes effect only after that brush has been dropped.
void ReadColours(Spread* s) {
    s->face = GetSysColor(COLOR_3DFACE);
    s->hilite = GetSysColor(COLOR_3DHILIGHT);
    s->shadow = GetSysColor(COLOR_3DSHADOW);
    s->frame = GetSysColor(COLOR_WINDOWFRAME);
    s->sel = GetSysColor(COLOR_HIGHLIGHT);
    s->selText = GetSysColor(COLOR_HIGHLIGHTTEXT);
    s->btnText = GetSysColor(COLOR_BTNTEXT);
    s->text = GetSysColor(COLOR_WINDOWTEXT);
    s->bk = GetSysColor(COLOR_WINDOW);
    if (!s->grid) {
        if (s->style & KWSPS_SOLIDGRID) {
            s->grid = CreateSolidBrush(RGB(0xC0, 0xC0, 0xC0));
        } else {
            static const WORD kDots[8] = {0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555};
            HBITMAP bits = CreateBitmap(16, 8, 1, 1, kDots);
            s->grid = CreatePatternBrush(bits);
            // The pattern brush keeps its own copy of the pattern, so the bitmap can go at once.
            DeleteObject(bits);
        }
    }
}

// Counts decimal digits: 0 to 9 give 1, 10 gives 2 and 12345 gives 5. The limit is 64 bits wide
// because for ten-digit numbers it grows to 10,000,000,000, more than a DWORD holds.
int DigitsOf(DWORD n) {
    int d = 1;
    for (unsigned long long limit = 10; d < 10 && n >= limit; limit *= 10) ++d;
    return d;
}

// Measures from the inside out, and the order matters. The font gives the digit and text size,
// those give the header sizes, FitColumns needs the row header's width and the client,
// ComputeAreas needs the column widths, and ComputeScroll needs the areas.
void Layout(Spread* s) {
    ReadColours(s);
    int digits = s->digits;
    // A negative digit count means automatic: enough for the row count, or for the owner's hint
    // when kDigitsFollowCount is off.
    if (digits < 0) digits = DigitsOf((s->flags & kDigitsFollowCount) ? s->rowCount : s->rowHint);
    int imageW = 0;
    if (HasData(s)) {
        if (tKWSPREADCELL* c = s->data.GetRowHeaderText(&s->data, 0, H, KWSPP_HEADERIMAGE); c && c->bitmap) {
            BITMAP bm{};
            if (GetObjectA(c->bitmap, sizeof bm, &bm)) {
                const int w = bm.bmWidth, n = c->imageWidth;
                // Leaves 2 extra pixels for each image in the strip. A bitmap 48 wide with images
                // 16 wide gives 48 + 6 + 4 = 58, and without an image width 52.
                imageW = n ? w + 2 * (w / n) + 4 : w + 4;
            }
        }
    }
    HDC dc = GetDC(s->hwnd);
    HGDIOBJ old = SelectObject(dc, Font(s));
    SIZE zero{};
    GetTextExtentPoint32A(dc, "0", 1, &zero);
    SelectObject(dc, old);
    ReleaseDC(s->hwnd, dc);
    // Kept at 1 or more because StoreColumnWidth divides by it.
    s->digitW = std::max<int>(1, zero.cx);
    s->textH = std::max<int>(1, zero.cy);
    // Zero digits hide the row header altogether. Otherwise 3 digits of 7 pixels with no image and
    // no extra width give 21 + 8 = 29.
    s->rowHeaderW = digits ? std::max(s->digitW, s->digitW * digits + s->extraRowHeaderW + imageW + 8) : 0;
    int lines = 1;
    // The name with the most lines sets the header height for the whole spread.
    for (DWORD c = 0; c < s->colCount; ++c) lines = std::max(lines, Lines(ColumnName(s, c)));
    s->colHeaderH = (s->flags & kNoColumnHeader) ? 0 : s->textH * lines + 4;
    s->rowH = s->extraRowH + s->textH + 3;
    GetClientRect(s->hwnd, &s->client);
    FitColumns(s, s->cols, s->colCount);
    ComputeAreas(s);
    ComputeScroll(s);
    s->layoutDirty = false;
}

}  // namespace

// Gives the inclusive left and right pixels of a column, walking the displayed columns from the
// header's edge. A header 40 wide and a first column of 64 give 41 to 104. For a column that is
// not displayed it returns false and leaves the outputs unset.
bool ColumnRect(const Spread* s, DWORD col, int* left, int* right) {
    if (col == H) {
        *left = 0;
        *right = s->rowHeaderW;
        return true;
    }
    int x = s->rowHeaderW;
    bool found = false;
    ForDisplayed(s, [&](DWORD c) {
        x += s->cols[c].pixelWidth;
        if (c == col) {
            *right = x;
            *left = x - s->cols[c].pixelWidth + 1;
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

bool RowRect(const Spread* s, DWORD row, int* top, int* bottom) {
    if (row == H) {
        *top = 0;
        *bottom = s->colHeaderH;
        return true;
    }
    if (row < DWORD(s->vs.pos)) return false;
    // Computed in 64 bits, since a distant row times the row height can overflow an int. With
    // header 20, row height 18 and position 5, row 7 spans 56 to 73. Rows below the client still
    // succeed, while rows above the scroll position do not.
    const long long t = (long long)(row - DWORD(s->vs.pos)) * s->rowH + s->colHeaderH;
    if (t > 0x7FFF0000) return false;
    *top = int(t);
    *bottom = *top + s->rowH - 1;
    return true;
}

bool CellRect(const Spread* s, DWORD row, DWORD col, RECT* rc) {
    int l, r, t, b;
    if (!ColumnRect(s, col, &l, &r) || !RowRect(s, row, &t, &b)) return false;
    *rc = RECT{l, t, r, b};
    return true;
}

// Answers H over the row header and colCount to the right of the last displayed column, so callers
// must compare with colCount before using the result as an index.
DWORD ColumnAt(const Spread* s, int x) {
    if (x - s->rowHeaderW < 1) return H;
    int right = s->rowHeaderW;
    DWORD hit = s->colCount;
    ForDisplayed(s, [&](DWORD c) {
        if (!s->cols[c].pixelWidth) return true;
        right += s->cols[c].pixelWidth;
        if (x <= right) {
            hit = c;
            return false;
        }
        return true;
    });
    return hit;
}

// Does not check the row count: below the last row the result is simply larger, and callers have
// to test it.
DWORD RowAt(const Spread* s, int y) {
    if (y - s->colHeaderH < 1) return H;
    return DWORD((y - s->colHeaderH) / std::max(1, s->rowH)) + DWORD(s->vs.pos);
}

void InvalidateCell(Spread* s, DWORD row, DWORD col, int grow) {
    RECT rc;
    if (col == H && row != H) {
        int t, b;
        if (!RowRect(s, row, &t, &b)) return;
        // For a row header cell the strip across the whole client is repainted, not just the
        // header.
        rc = RECT{0, t, s->client.right, b + 1};
    } else {
        if (!CellRect(s, row, col, &rc)) return;
        // CellRect's edges are inclusive while Windows leaves out a rectangle's right and bottom,
        // hence one more pixel each.
        ++rc.right;
        ++rc.bottom;
    }
    InflateRect(&rc, grow, grow);
    InvalidateRect(s->hwnd, &rc, FALSE);
}

HFONT Font(const Spread* s) { return s->font ? s->font : KwGetUIFont(100); }

// Pixel widths for `cols` in the present client; true when any width changed.
bool FitColumns(Spread* s, _spreadcol* cols, DWORD count) {
    bool changed = false;
    auto set = [&](_spreadcol& c, int px) {
        // The pixel width is stored as a SHORT, so it is held to what that can carry.
        px = std::clamp(px, 0, 0x7FFF);
        if (c.pixelWidth != px) changed = true;
        c.pixelWidth = SHORT(px);
    };
    int avail = std::max(0, int(s->client.right - s->client.left) - s->rowHeaderW);
    int left = avail;
    for (DWORD i = 0; i < count; ++i)
        if (cols[i].width >= 0) {
            set(cols[i], MulDiv(cols[i].width, s->digitW, 8));
            left -= cols[i].pixelWidth;
        }
    int stretch = -1;
    if (count && (s->style & KWSPS_LASTCOLUMNFILLS)) stretch = int(count) - 1;
    else
        for (DWORD i = 0; i < count; ++i)
            if (cols[i].format & KWSPCF_STRETCH) stretch = int(i);
    // Fixed before the shares are dealt out, so a column's share does not depend on its place.
    // With 400 pixels left, a width of -250 gets 100.
    const int share = std::max(0, left);
    int rest = left;
    for (DWORD i = 0; i < count; ++i)
        if (cols[i].width < 0) {
            set(cols[i], MulDiv(share, -cols[i].width, 1000));
            rest -= cols[i].pixelWidth;
        }
    // The remainder also holds the pixels lost to rounding the shares, so the columns end exactly
    // at the right edge.
    if (stretch >= 0 && rest > 0) set(cols[stretch], cols[stretch].pixelWidth + rest);
    if (stretch >= 0 && rest < 0 && !(s->exStyle & KWSPXS_NOFIT)) {
        // Fit as many columns as possible from the end; the stretch column takes what is left so
        // that the last page ends exactly at the right edge.
        int used = 0;
        for (int i = int(count) - 1; i >= int(s->frozen) && i >= 0; --i) {
            // With 300 available and 260 used by the last columns, a next one of 80 does not fit,
            // and the stretch column grows by the 40 left over.
            if (used + cols[i].pixelWidth > avail) {
                set(cols[stretch], cols[stretch].pixelWidth + (avail - used));
                break;
            }
            used += cols[i].pixelWidth;
        }
    }
    return changed;
}

void UpdateScrollBar(Spread* s, int bar, const Spread::Scroll& st) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
    SCROLLINFO old{sizeof old, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    si.nMin = st.min;
    // Windows lets the thumb reach nMax - nPage + 1, so the page is added for st.max to be the
    // last position. A maximum of 90 and a page of 11 give 100.
    si.nMax = st.max + st.page - 1;
    si.nPage = UINT(st.page);
    si.nPos = st.pos;
    // Setting equal values would redraw the bar for nothing.
    if (GetScrollInfo(s->hwnd, bar, &old) && old.nMin == si.nMin && old.nMax == si.nMax && old.nPage == si.nPage &&
        old.nPos == si.nPos)
        return;
    SetScrollInfo(s->hwnd, bar, &si, TRUE);
}

void ComputeAreas(Spread* s) {
    GetClientRect(s->hwnd, &s->client);
    s->scrolled = s->client;
    int frozenW = 0;
    for (DWORD c = 0; c < std::min(s->frozen, s->colCount); ++c) frozenW += s->cols[c].pixelWidth;
    // Limited to the client, so headers and frozen columns wider than the window leave an empty
    // area and not a reversed one.
    s->scrolled.left = std::min<LONG>(s->client.right, s->rowHeaderW + frozenW);
    s->scrolled.top = std::min<LONG>(s->client.bottom, s->colHeaderH);
}

void ComputeScroll(Spread* s) {
    if (!(s->flags & kNoVScroll)) {
        auto& v = s->vs;
        long long rows = s->rowCount;
        // From here rows is the index of the last row, counting the new row where there is one.
        if (!(s->flags & kNewRow) && rows) --rows;
        const int height = s->scrolled.bottom - s->scrolled.top;
        int page = s->rowH > 0 ? height / s->rowH : 0;
        // A page is one row less than fits, but at least 1. A height of 200 with rows of 18 fits
        // 11 and gives 10, so 100 rows without a new row scroll to a maximum of 90.
        if (page > 0) --page;
        if (page <= 0) page = 1;
        v.page = page;
        if (rows + 1 > page) {
            v.max = int(std::min<long long>(rows + 1 - page, 0x7FFFFFFF));
        } else {
            v.max = 0;
            v.pos = 0;
        }
        v.pos = std::clamp(v.pos, 0, v.max);
        UpdateScrollBar(s, SB_VERT, v);
    }
    if (!(s->flags & kNoHScroll)) {
        auto& h = s->hs;
        // Frozen columns do not scroll, so the first column after them is the lowest position.
        h.min = int(std::min(s->frozen, s->colCount));
        const int width = s->scrolled.right - s->scrolled.left;
        int page = 0, used = 0;
        // Counts the page from the last column backwards, since that page decides the furthest
        // position. With 10 columns, the last ones 100 wide, and room for 250, the page is 2 and
        // the maximum 8.
        for (int c = int(s->colCount) - 1; c >= h.min; --c) {
            used += s->cols[c].pixelWidth;
            if (used > width) break;
            ++page;
        }
        h.page = std::max(1, page);
        h.max = std::max(h.min, int(s->colCount) - h.page);
        h.pos = std::clamp(h.pos, h.min, h.max);
        // A grid made without a horizontal bar shows one only when its columns overflow.
        if (s->madeWithHBar || h.max > h.min) {
            s->hBarShown = true;
            UpdateScrollBar(s, SB_HORZ, h);
        } else if (s->hBarShown) {
            s->hBarShown = false;
            ShowScrollBar(s->hwnd, SB_HORZ, FALSE);
        }
    }
}

void EnsureLayout(Spread* s) {
    if (s->layoutDirty) Layout(s);
}

// Sets one or both scroll positions within their ranges, where kKeep leaves a direction alone. It
// returns early when nothing changes, so callers need not check first.
void ScrollTo(Spread* s, DWORD top, DWORD first) {
    int nv = s->vs.pos, nh = s->hs.pos;
    if (top != kKeep) nv = int(std::clamp<long long>(top, s->vs.min, s->vs.max));
    if (first != kKeep) nh = int(std::clamp<long long>(first, s->hs.min, s->hs.max));
    if (nv == s->vs.pos && nh == s->hs.pos) return;
    // The editor is a window placed over its cell and would stay behind when the cells move.
    if (s->state == kEditing) ShowWindow(s->edit, SW_HIDE);
    s->vs.pos = nv;
    s->hs.pos = nh;
    if (!(s->flags & kNoVScroll)) UpdateScrollBar(s, SB_VERT, s->vs);
    if (!(s->flags & kNoHScroll) && s->hBarShown) UpdateScrollBar(s, SB_HORZ, s->hs);
    InvalidateAll(s);
}

// Scrolls as little as needed. H asks for no scrolling in that direction, and neither does a
// frozen column, which is always in view.
void EnsureVisible(Spread* s, DWORD row, DWORD col) {
    EnsureLayout(s);
    DWORD top = kKeep, first = kKeep;
    if (row != H) {
        const long long r = std::clamp<long long>(row, s->vs.min, (long long)s->vs.max + s->vs.page);
        if (r < s->vs.pos) top = DWORD(r);
        else if (r >= (long long)s->vs.pos + s->vs.page) top = DWORD(r - s->vs.page + 1);
    }
    if (col != H && col >= s->frozen) {
        if (int(col) < s->hs.pos) first = col;
        else {
            // Scroll right until the column's right edge is inside the client.
            int l, r;
            int pos = s->hs.pos;
            while (pos < s->hs.max) {
                const int save = s->hs.pos;
                // ColumnRect measures from the current scroll position, so each candidate is put
                // in place for the call and taken out again. Left in, it would make ScrollTo see
                // no change and skip the repaint.
                s->hs.pos = pos;
                const bool ok = ColumnRect(s, col, &l, &r) && r <= s->client.right;
                s->hs.pos = save;
                if (ok) break;
                ++pos;
            }
            if (pos != s->hs.pos) first = DWORD(pos);
        }
    }
    ScrollTo(s, top, first);
}

void RefreshRows(Spread* s) {
    const DWORD old = s->rowCount;
    DWORD n = s->data.GetRowCount(&s->data);
    // Only a change in the number of digits alters the header's width: going from 99 to 100 rows
    // needs a new layout, from 100 to 500 does not.
    if ((s->flags & kDigitsFollowCount) && DigitsOf(n) != DigitsOf(old)) s->layoutDirty = true;
    s->rowCount = n;
    s->data.rowCount = n;
    InvalidateAll(s);
    if (n != old) {
        EnsureLayout(s);
        // The scroll range must match the new count before the current cell is set and scrolled
        // to.
        ComputeScroll(s);
        DWORD row = s->curRow;
        // Keeps the current row inside the new count. With 10 rows row 12 becomes 9, or 10 when
        // the new row is shown.
        if (row != H) row = (s->flags & kNewRow) ? std::min(row, n) : (n ? std::min(row, n - 1) : 0);
        const DWORD col = s->curCol;
        s->curRow = row;
        // The old ranges may name rows that are gone.
        s->ranges.clear();
        s->curRow = DWORD(-2);  // force the notifications of a new current cell
        SetCurrent(s, row, col, true);
        EnsureVisible(s, row, col);
    }
    MakeHosted(s);
}

void PostRefresh(Spread* s) {
    // Many changes in a row lead to a single queued message. Nothing more is posted until
    // refreshQueued is cleared again.
    if (s->refreshQueued) return;
    s->refreshQueued = true;
    PostMessageA(s->hwnd, KWSPRM_REFRESHROWS, 0, 0);
}

void ApplyUpdate(Spread* s, DWORD row, DWORD col, UINT flags) {
    if (!flags) return;
    if (flags & KWSPU_ROWCOUNT) PostRefresh(s);
    if ((flags & KWSPU_ASKCELLS) && !(flags & KWSPU_ROW)) {
        ForDisplayed(s, [&](DWORD c) {
            const UINT f = s->data.GetCellUpdate(&s->data, row, c);
            if (f & KWSPU_CELL) InvalidateCell(s, row, c);
            flags |= f;
            // Once a column asks for the whole row, the answers of the others no longer matter.
            return !(f & KWSPU_ROW);
        });
    }
    RECT rc;
    if (!CellRect(s, row, col, &rc)) {
        int t, b;
        // The cell itself is out of view, but parts of its row or column may still show, so
        // everything is repainted.
        if (flags & (KWSPU_ROW | KWSPU_COLUMN)) InvalidateAll(s);
        else if (col == H && RowRect(s, row, &t, &b)) InvalidateRect(s->hwnd, nullptr, FALSE);
        return;
    }
    ++rc.right;
    ++rc.bottom;
    InflateRect(&rc, 2, 2);
    if (flags & KWSPU_ROW) rc.left = s->rowHeaderW, rc.right = s->client.right;
    if (flags & KWSPU_COLUMN) rc.top = s->colHeaderH, rc.bottom = s->client.bottom;
    // Comes after the row and column cases on purpose, since it widens the left edge that
    // KWSPU_ROW has just set to the header's end.
    if (flags & KWSPU_FROMLEFT) rc.left = 0;
    if (flags & KWSPU_FROMTOP) rc.top = 0;
    InvalidateRect(s->hwnd, &rc, FALSE);
}

// Installs the owner's column array by pointer, without copying it. The layout writes pixel widths
// into that array and MoveColumns reorders it, so it has to stay alive and writable while it is
// installed.
void SetColumns(Spread* s, const tKWSPREADCOLSET* set) {
    if (!set) return;
    const DWORD count = set->columns ? set->count : 0;
    // With fewer columns, the scroll position and the current cell go back to the start while the
    // old columns are still in place, so neither is left on a column that will be gone.
    if (count < s->colCount) {
        ScrollTo(s, kKeep, 0);
        SetCurrent(s, s->curRow == H ? 0 : s->curRow, 0, true);
    }
    // The hosted controls were made for the old columns, so they are freed before the array
    // changes.
    FreeAllHosted(s);
    if (s->hosted.size() < count) s->hosted.resize(count);
    s->cols = set->columns ? set->columns : s->builtin;
    s->colCount = count;
    s->capacity = set->capacity;
    s->names = set->names;
    s->namesSize = set->namesSize ? set->namesSize : MeasureNames(set->names, count);
    s->frozen = std::min(set->frozen, count);
    if (HasData(s)) MakeHosted(s);
    s->layoutDirty = true;
    InvalidateAll(s);
}

// Moves the columns first..last (inclusive) so that they stand before `target`.
void MoveColumns(Spread* s, DWORD target, const tKWSPREADRANGE* given) {
    tKWSPREADRANGE r;
    if (given) {
        r = *given;
    } else {
        const tKWSPREADRANGE* cur = CurrentRange(s);
        // Without a given range the current one is used, but only if it reaches the column header,
        // meaning whole columns are selected. It is put in order here, whereas a given range that
        // runs backwards is refused below.
        if (!cur || !(cur->firstRow == H || cur->lastRow == H)) return;
        r = *cur;
        if (r.firstColumn > r.lastColumn) std::swap(r.firstColumn, r.lastColumn);
    }
    if (!s->colCount || r.firstColumn >= s->colCount || r.lastColumn < r.firstColumn) return;
    const DWORD first = r.firstColumn, last = std::min(r.lastColumn, s->colCount - 1);
    target = std::min(target, s->colCount);
    // A target inside the block or directly behind it would leave the order as it is.
    if (target >= first && target <= last + 1) return;
    _spreadcol* c = s->cols;
    // Rotating shifts the columns in between without a second array. Moving columns 1 to 2 of A B
    // C D E before 4 gives A D B C E.
    if (target < first) std::rotate(c + target, c + first, c + last + 1);
    else std::rotate(c + first, c + last + 1, c + target);
    // Hosted controls are kept by column index, so after the reorder they would belong to the
    // wrong columns.
    FreeAllHosted(s);
    MakeHosted(s);
    s->layoutDirty = true;
    InvalidateAll(s);
}

// Takes the owner's layout record and writes the resulting header sizes back into it. A null
// record just repaints.
void ApplyLayout(Spread* s, tKWSPREADLAYOUT* l) {
    if (!l) {
        InvalidateAll(s);
        return;
    }
    bool taken = false;
    // The digits and the extra sizes are taken together, when the extra header width differs or a
    // row number hint is given. A hint of -1 leaves rowHint as it was.
    if (l->extraRowHeaderWidth != s->extraRowHeaderW || l->rowNumberHint != -1) {
        s->digits = l->rowHeaderDigits;
        s->extraRowHeaderW = l->extraRowHeaderWidth;
        s->extraRowH = l->extraRowHeight;
        if (l->rowNumberHint != -1) s->rowHint = DWORD(l->rowNumberHint);
        s->layoutDirty = true;
        taken = true;
    }
    if (l->options & KWSPLO_NONEWROW) s->flags &= ~kNewRow;
    // Tested after KWSPLO_NONEWROW, so when both options are set the new row is shown.
    if (l->options & KWSPLO_NEWROW) s->flags |= kNewRow;
    if (l->options & KWSPLO_DIGITSFOLLOWCOUNT) s->flags |= kDigitsFollowCount, s->layoutDirty = true;
    if (l->options & KWSPLO_NOCOLUMNHEADER) s->flags |= kNoColumnHeader, s->layoutDirty = true;
    if (!taken) {
        // The new row option changes the scroll range without marking the layout dirty, so the
        // areas, widths and ranges are brought up to date here.
        ComputeAreas(s);
        FitColumns(s, s->cols, s->colCount);
        ComputeScroll(s);
    }
    EnsureLayout(s);
    InvalidateAll(s);
    // Read only after EnsureLayout, so the owner gets the sizes now in force.
    l->rowNumberHint = int(s->rowHint);
    l->rowHeaderWidth = s->rowHeaderW;
    l->columnHeaderHeight = s->colHeaderH;
}

// Works out the position a scroll bar message asks for and returns it, leaving the spread as it
// is. Codes not listed here give the present position back.
int ScrollRequest(const Spread::Scroll& st, WPARAM wp, HWND hwnd, int bar) {
    int pos = st.pos;
    switch (LOWORD(wp)) {
        case SB_LINEUP:
            if (pos > st.min) --pos;
            break;
        case SB_LINEDOWN:
            if (pos < st.max) ++pos;
            break;
        case SB_PAGEUP: pos = std::max(0, pos - std::max(1, st.page)); break;
        case SB_PAGEDOWN: pos = std::min(st.max, pos + std::max(1, st.page)); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: {
            // The message's 16-bit position cannot reach past 65,535: the scroll bar's track
            // position can.
            SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
            const int p = GetScrollInfo(hwnd, bar, &si) ? si.nTrackPos : int(HIWORD(wp));
            pos = std::clamp(p, st.min, st.max);
            break;
        }
        default: break;
    }
    return pos;
}

// Turns a width in pixels back into the stored unit, so that later layouts reproduce it. With
// digits of 7 pixels, 100 pixels are stored as 114, which rounds back to 100.
void StoreColumnWidth(Spread* s, DWORD col, int px) {
    _spreadcol& c = s->cols[col];
    if (c.width >= 0) {
        c.width = SHORT(std::min(0x7FFF, px * 8 / s->digitW));
        c.pixelWidth = SHORT(MulDiv(c.width, s->digitW, 8));
    } else {
        // A share is scaled in proportion: -250 shown at 100 pixels and dragged to 150 becomes
        // -375.
        c.width = SHORT(c.pixelWidth ? std::max(-0x7FFF, c.width * px / c.pixelWidth) : -1);
        // Zero would turn the share into a fixed column, so the smallest share stands for it.
        if (!px) c.width = -1;
        c.pixelWidth = SHORT(px);
    }
}

int BestWidth(Spread* s, DWORD col) {
    HDC dc = GetDC(s->hwnd);
    HGDIOBJ old = SelectObject(dc, Font(s));
    const int avail = s->client.right > 4 ? s->client.right - 2 : s->client.right;
    SIZE ext{};
    const char* name = ColumnName(s, col);
    GetTextExtentPoint32A(dc, name, int(std::strlen(name)), &ext);
    int best = ext.cx + 19;
    // Asks the data for one row after another, and stops early once the width reaches the
    // client's, beyond which the result is cut off anyway.
    for (DWORD r = 0; r < s->rowCount && best < avail; ++r) {
        tKWSPREADCELL* c = CellText(s, r, col, KWSPP_DISPLAY);
        if (!c) continue;
        int w = 0;
        BITMAP bm{};
        if ((s->cols[col].format & KWSPCF_BITMAP) && c->bitmap && GetObjectA(c->bitmap, sizeof bm, &bm))
            w = c->imageWidth > 0 ? bm.bmWidth + 2 * (bm.bmWidth / c->imageWidth) + 5 : bm.bmWidth + 5;
        else if (s->cols[col].format & KWSPCF_IMAGEBUTTON) w = c->imageWidth;
        // Replaces the bitmap or button width found above, and any text is then added to it.
        if (HostsInstance(s, col)) w = HostedMinWidth(s, col);
        if (c->text[0]) {
            GetTextExtentPoint32A(dc, c->text, int(std::strlen(c->text)), &ext);
            w += ext.cx + 6;
        }
        best = std::max(best, w);
    }
    // The font must leave the device context before the context is given back.
    SelectObject(dc, old);
    ReleaseDC(s->hwnd, dc);
    return std::min(best, avail);
}

}  // namespace kwspr
