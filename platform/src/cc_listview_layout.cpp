// List view geometry: where each item, icon, label and sub-item lies in the report, list and
// icon views, hit testing, the header's place, scroll positions and the window's scroll bars.
// All of it is arithmetic on the item index, so a lookup costs the same for row 10 and row 10,000.
// Load: several calls per drawn row and per mouse message.
#include <algorithm>

#include "platform/src/cc_listview_internal.h"

namespace kwplat::views::lv {

namespace {
constexpr int kDefaultListColumn = 120;
constexpr int kCheckWidth = 16;
constexpr int kLargeIcon = 32;
}  // namespace

RECT ListArea(ListView& lv) {
    RECT c;
    GetClientRect(lv.hwnd, &c);
    // The cap keeps the top from passing the bottom when the window is lower than the header, so
    // the height is never negative.
    if (lv.Report()) c.top = std::min(c.bottom, LONG(lv.headerHeight));
    return c;
}

int TotalColumnWidth(const ListView& lv) {
    int w = 0;
    for (const Column& c : lv.cols) w += c.width;
    return w;
}

// Adds the widths of the columns displayed before col. With order {2, 0, 1} and widths 100, 50 and
// 30 for columns 0, 1 and 2, column 1 starts at 30 + 100 = 130. A column absent from the order
// gets the sum of all those widths.
int ColumnLeft(const ListView& lv, int col) {
    int x = 0;
    for (int idx : lv.order) {
        if (idx == col) return x;
        if (idx >= 0 && idx < int(lv.cols.size())) x += lv.cols[size_t(idx)].width;
    }
    return x;
}

int RowsPerPage(ListView& lv) {
    RECT a = ListArea(lv);
    // A row cut off at the bottom does not count: 205 pixels with rows of 20 give 10. The result
    // is at least 1, so callers can divide by it.
    return std::max(1, int(a.bottom - a.top) / std::max(1, lv.rowHeight));
}

int ListRows(ListView& lv) { return RowsPerPage(lv); }

int ListColumnWidth(ListView& lv) { return lv.listColumnWidth > 0 ? lv.listColumnWidth : kDefaultListColumn; }

int SmallImageWidth(ListView& lv) {
    int cx, cy;
    ImageSize(lv.images[LVSIL_SMALL], &cx, &cy);
    return cx;
}

int StateWidth(ListView& lv) {
    // With check boxes on, the width is fixed and the state image list is not consulted.
    if (lv.Checkboxes()) return kCheckWidth;
    int cx, cy;
    ImageSize(lv.images[LVSIL_STATE], &cx, &cy);
    return cx;
}

static void LargeIconSize(ListView& lv, int* cx, int* cy) {
    ImageSize(lv.images[LVSIL_NORMAL], cx, cy);
    if (*cx <= 0 || *cy <= 0) *cx = *cy = kLargeIcon;
}

// Spacing set on the list wins over the computed size. Otherwise a large icon 32 wide gives a cell
// of max(75, 48) = 75, one 64 wide gives 80, and the height leaves room for two lines of text.
void IconCell(ListView& lv, int* cx, int* cy) {
    if (lv.View() == LVS_SMALLICON) {
        *cx = lv.iconSpacingX > 0 ? lv.iconSpacingX : ListColumnWidth(lv);
        *cy = lv.iconSpacingY > 0 ? lv.iconSpacingY : lv.rowHeight;
        return;
    }
    int ix, iy;
    LargeIconSize(lv, &ix, &iy);
    *cx = lv.iconSpacingX > 0 ? lv.iconSpacingX : std::max(75, ix + 16);
    *cy = lv.iconSpacingY > 0 ? lv.iconSpacingY : iy + 2 * RowHeightFor(lv.font) + 6;
}

int PerRow(ListView& lv) {
    int cx, cy;
    IconCell(lv, &cx, &cy);
    RECT a = ListArea(lv);
    return std::max(1, int(a.right) / std::max(1, cx));
}

// Measures with the font selected into the window's DC and puts the old object back before the
// release. ItemText may ask the parent for the text, so outside report view a rectangle from
// ItemRect can cost a notification.
static int LabelTextWidth(ListView& lv, int i) {
    HDC dc = GetDC(lv.hwnd);
    HGDIOBJ old = SelectObject(dc, ViewFont(lv.font));
    int w = TextWidth(dc, ItemText(lv, i, 0)) + 4;
    SelectObject(dc, old);
    ReleaseDC(lv.hwnd, dc);
    return w;
}

// The cell of item i before it is split into state icon, icon and label.
static RECT Cell(ListView& lv, int i) {
    RECT a = ListArea(lv);
    switch (lv.View()) {
        case LVS_REPORT: {
            // Rows above the first shown one get a y above the area. With a header of 20, rows of
            // 16 and top 10, item 12 lies at 20 + 2 * 16 = 52.
            int y = int(a.top) + (i - lv.top) * lv.rowHeight;
            return RECT{-lv.scrollX, y, TotalColumnWidth(lv) - lv.scrollX, y + lv.rowHeight};
        }
        case LVS_LIST: {
            int rows = ListRows(lv), w = ListColumnWidth(lv);
            // Items run down a column and then on to the next, and top counts columns here. With
            // 10 rows, width 120 and top 1, item 23 is in column 2, row 3, so x is 120.
            int x = (i / rows - lv.top) * w, y = (i % rows) * lv.rowHeight;
            return RECT{x, y, x + w, y + lv.rowHeight};
        }
        default: {
            int cx, cy, per = PerRow(lv);
            IconCell(lv, &cx, &cy);
            // Items run across and then down: with 4 per row, item 9 is in column 1 of row 2.
            int x = (i % per) * cx, y = (i / per) * cy - lv.scrollY;
            return RECT{x, y, x + cx, y + cy};
        }
    }
}

RECT ItemRect(ListView& lv, int i, int kind) {
    RECT cell = Cell(lv, i);
    if (lv.View() == LVS_ICON) {
        int ix, iy;
        LargeIconSize(lv, &ix, &iy);
        int cx = cell.right - cell.left;
        // The icon is centred in the cell: 32 in a cell of 75 starts 21 pixels in. The label is
        // centred below it, and a long text is limited to the cell width less 4.
        RECT icon{cell.left + (cx - ix) / 2, cell.top + 2, cell.left + (cx - ix) / 2 + ix, cell.top + 2 + iy};
        int tw = std::min(cx - 4, LabelTextWidth(lv, i));
        RECT label{cell.left + (cx - tw) / 2, icon.bottom + 2, cell.left + (cx - tw) / 2 + tw, cell.bottom - 2};
        RECT both;
        UnionRect(&both, &icon, &label);
        switch (kind) {
            case LVIR_ICON: return icon;
            case LVIR_LABEL: return label;
            case LVIR_SELECTBOUNDS: return both;
            default: return cell;
        }
    }
    int left = cell.left;
    // The user may have moved column 0 away from the left edge, so the item's parts start where
    // that column is displayed, not at the row's edge.
    if (lv.Report()) left = ColumnLeft(lv, 0) - lv.scrollX;
    int col0 = lv.Report() ? (lv.cols.empty() ? 0 : lv.cols[0].width) : cell.right - cell.left;
    int stateRight = left + StateWidth(lv);
    // Indent counts in small image widths and shifts the icon and label, while the state image
    // stays at the left. HitTest takes the same amount off again.
    int iconLeft = stateRight + (lv.Report() ? lv.items[size_t(i)].indent * SmallImageWidth(lv) : 0);
    RECT icon{iconLeft, cell.top, iconLeft + SmallImageWidth(lv), cell.bottom};
    int labelRight = left + col0;
    // Outside report view the label ends with its text or at the cell's edge, whichever comes
    // first. In report view it fills the column.
    if (!lv.Report()) labelRight = std::min(labelRight, int(icon.right) + LabelTextWidth(lv, i));
    // When the column is narrower than the state image and icon, the label becomes empty instead
    // of getting a right edge before its left.
    RECT label{icon.right, cell.top, std::max(labelRight, int(icon.right)), cell.bottom};
    switch (kind) {
        case LVIR_ICON: return icon;
        case LVIR_LABEL: return label;
        case LVIR_SELECTBOUNDS:
            if (lv.Report() && (lv.exStyle & LVS_EX_FULLROWSELECT)) return cell;
            return RECT{icon.left, cell.top, label.right, cell.bottom};
        default: return lv.Report() ? cell : RECT{left, cell.top, label.right, cell.bottom};
    }
}

RECT SubItemRect(ListView& lv, int i, int sub, int kind) {
    if (sub == 0) return ItemRect(lv, i, kind == LVIR_BOUNDS ? LVIR_BOUNDS : kind);
    RECT cell = Cell(lv, i);
    // Other views and sub-items out of range get a rectangle of zero width at the cell's left
    // edge.
    if (!lv.Report() || sub < 0 || sub >= int(lv.cols.size())) return RECT{cell.left, cell.top, cell.left, cell.bottom};
    int x = ColumnLeft(lv, sub) - lv.scrollX;
    RECT r{x, cell.top, x + lv.cols[size_t(sub)].width, cell.bottom};
    // Without LVS_EX_SUBITEMIMAGES a sub-item has an icon part of zero width, and its label covers
    // the whole column.
    if (kind == LVIR_ICON) r.right = r.left + ((lv.exStyle & LVS_EX_SUBITEMIMAGES) ? SmallImageWidth(lv) : 0);
    if (kind == LVIR_LABEL && (lv.exStyle & LVS_EX_SUBITEMIMAGES)) r.left += SmallImageWidth(lv);
    return r;
}

// Returns the item index, or -1 with flags telling on which side of the client area the point
// lies. An index alone does not mean a hit: in report view it can come with LVHT_NOWHERE, so
// callers must test the flags as well.
int HitTest(ListView& lv, POINT p, UINT* flags, int* sub) {
    RECT c;
    GetClientRect(lv.hwnd, &c);
    *flags = 0;
    *sub = 0;
    if (p.y < 0) *flags |= LVHT_ABOVE;
    if (p.y >= c.bottom) *flags |= LVHT_BELOW;
    if (p.x < 0) *flags |= LVHT_TOLEFT;
    if (p.x >= c.right) *flags |= LVHT_TORIGHT;
    if (*flags) return -1;
    *flags = LVHT_NOWHERE;
    RECT a = ListArea(lv);
    int i = -1;
    switch (lv.View()) {
        case LVS_REPORT: {
            if (p.y < a.top) return -1;
            // The reverse of the row formula in Cell: y 52 under a header of 20 with rows of 16
            // and top 10 gives 10 + 2 = 12.
            i = lv.top + (p.y - int(a.top)) / std::max(1, lv.rowHeight);
            if (!lv.Valid(i)) return -1;
            // ColumnLeft knows nothing of scrolling, so the point is moved into unscrolled
            // coordinates first.
            int x = p.x + lv.scrollX, col = -1;
            for (int idx : lv.order) {
                int left = ColumnLeft(lv, idx);
                if (x >= left && x < left + lv.cols[size_t(idx)].width) col = idx;
            }
            if (col < 0) return -1;
            *sub = lv.cols[size_t(col)].subItem;
            // Only column 0 holds the check box, icon and label tested below. Elsewhere the row
            // and sub-item are returned, but it counts as a hit only with full row selection.
            if (col != 0) {
                if (lv.exStyle & LVS_EX_FULLROWSELECT) *flags = LVHT_ONITEMLABEL;
                return i;
            }
            break;
        }
        case LVS_LIST: {
            int rows = ListRows(lv);
            int row = p.y / std::max(1, lv.rowHeight);
            // The strip below the last whole row holds no item; without this test it would map to
            // the top of the next column.
            if (row >= rows) return -1;
            i = (lv.top + p.x / std::max(1, ListColumnWidth(lv))) * rows + row;
            break;
        }
        default: {
            int cx, cy, per = PerRow(lv);
            IconCell(lv, &cx, &cy);
            int col = p.x / std::max(1, cx);
            // Space to the right of the last cell would otherwise count as the first item of the
            // next row.
            if (col >= per) return -1;
            i = ((p.y + lv.scrollY) / std::max(1, cy)) * per + col;
            break;
        }
    }
    if (!lv.Valid(i)) return -1;
    RECT icon = ItemRect(lv, i, LVIR_ICON), label = ItemRect(lv, i, LVIR_LABEL);
    RECT state = icon;
    // Steps back over the indent to find the state image: indent 2 with images 16 wide puts its
    // right edge 32 pixels before the icon.
    state.right = icon.left - (lv.Report() ? lv.items[size_t(i)].indent * SmallImageWidth(lv) : 0);
    state.left = state.right - StateWidth(lv);
    if (lv.View() != LVS_ICON && StateWidth(lv) && PtInRect(&state, p))
        *flags = LVHT_ONITEMSTATEICON;
    else if (PtInRect(&icon, p))
        *flags = LVHT_ONITEMICON;
    else if (PtInRect(&label, p))
        *flags = LVHT_ONITEMLABEL;
    else if (lv.Report() && (lv.exStyle & LVS_EX_FULLROWSELECT))
        *flags = LVHT_ONITEMLABEL;
    return i;
}

// ---- Scrolling ------------------------------------------------------------------------------

static int ListColumns(ListView& lv) {
    int rows = ListRows(lv);
    // Rounds up, so 21 items in columns of 10 take 3 columns.
    return (lv.Count() + rows - 1) / rows;
}

static int IconContentHeight(ListView& lv) {
    int cx, cy, per = PerRow(lv);
    IconCell(lv, &cx, &cy);
    return ((lv.Count() + per - 1) / per) * cy;
}

// The range includes max, so callers pass the count less one. Windows hides a bar whose page
// covers the whole range: 10 items with a page of 10 give 0 to 9 and no bar.
static void SetBar(HWND hwnd, int bar, int max, int page, int pos) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, max), UINT(std::max(0, page)), pos, 0};
    SetScrollInfo(hwnd, bar, &si, TRUE);
}

void UpdateScrollBars(ListView& lv) {
    // Showing or hiding a bar resizes the client area, and the size message arrives inside
    // SetScrollInfo; the flag stops that nested call.
    if (lv.updatingBars || !lv.redraw) return;
    lv.updatingBars = true;
    // One bar takes space that may make the other necessary, so a second pass measures again. The
    // limit of two keeps bars that affect each other from switching back and forth forever.
    for (int pass = 0; pass < 2; ++pass) {
        RECT before;
        GetClientRect(lv.hwnd, &before);
        RECT a = ListArea(lv);
        int w = a.right - a.left, h = a.bottom - a.top;
        if (lv.style & LVS_NOSCROLL) {
            SetBar(lv.hwnd, SB_VERT, 0, 0, 0);
            SetBar(lv.hwnd, SB_HORZ, 0, 0, 0);
        } else if (lv.Report()) {
            SetBar(lv.hwnd, SB_VERT, lv.Count() - 1, RowsPerPage(lv), lv.top);
            SetBar(lv.hwnd, SB_HORZ, TotalColumnWidth(lv) - 1, w, lv.scrollX);
        } else if (lv.View() == LVS_LIST) {
            SetBar(lv.hwnd, SB_VERT, 0, 0, 0);
            SetBar(lv.hwnd, SB_HORZ, ListColumns(lv) - 1, std::max(1, w / std::max(1, ListColumnWidth(lv))), lv.top);
        } else {
            SetBar(lv.hwnd, SB_HORZ, 0, 0, 0);
            SetBar(lv.hwnd, SB_VERT, IconContentHeight(lv) - 1, h, lv.scrollY);
        }
        RECT after;
        GetClientRect(lv.hwnd, &after);
        if (EqualRect(&before, &after)) break;
    }
    lv.updatingBars = false;
}

void Layout(ListView& lv) {
    RECT c;
    GetClientRect(lv.hwnd, &c);
    bool showHeader = lv.Report() && !(lv.style & LVS_NOCOLUMNHEADER);
    if (showHeader) {
        RECT r = c;
        WINDOWPOS wp{};
        HDLAYOUT lay{&r, &wp};
        // The header proposes its own height for this client area. It must be known before the
        // scroll bars are set, because ListArea subtracts it.
        SendMessageA(lv.header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&lay));
        lv.headerHeight = wp.cy;
    } else {
        lv.headerHeight = 0;
    }
    UpdateScrollBars(lv);
    // The scroll bars may just have changed the client width, so it is read again.
    GetClientRect(lv.hwnd, &c);
    // The header is moved left by the scroll amount and widened by the same, so it still reaches
    // the right edge: scrollX 50 in a client of 300 gives x -50 and width 350.
    MoveWindow(lv.header, -lv.scrollX, 0, int(c.right) + lv.scrollX, lv.headerHeight, TRUE);
    ShowWindow(lv.header, showHeader ? SW_SHOWNA : SW_HIDE);
    // Passing the current value clamps it again, as a taller window or fewer items can leave top
    // too far down.
    SetTop(lv, lv.top);
}

void SetTop(ListView& lv, int top) {
    int maxTop = 0;
    if (lv.Report())
        maxTop = lv.Count() - RowsPerPage(lv);
    else if (lv.View() == LVS_LIST)
        maxTop = ListColumns(lv) - std::max(1, int(ListArea(lv).right) / std::max(1, ListColumnWidth(lv)));
    // The last page stays full: 100 rows with 10 on a page allow top up to 90. When everything
    // fits, or in an icon view, only 0 is left.
    top = std::clamp(top, 0, std::max(0, maxTop));
    if (top == lv.top) return;
    lv.top = top;
    UpdateScrollBars(lv);
    Invalidate(lv);
    // The editor is a window at a fixed place and would no longer cover its item, so the edit is
    // closed and its text kept. This comes last because EndEdit notifies the parent.
    if (lv.edit) EndEdit(lv, true);
}

void SetScrollX(ListView& lv, int x) {
    RECT a = ListArea(lv);
    // The area starts at x 0, so its right edge is its width.
    x = std::clamp(x, 0, std::max(0, TotalColumnWidth(lv) - int(a.right)));
    if (x == lv.scrollX) return;
    lv.scrollX = x;
    RECT c;
    GetClientRect(lv.hwnd, &c);
    MoveWindow(lv.header, -lv.scrollX, 0, int(c.right) + lv.scrollX, lv.headerHeight, TRUE);
    UpdateScrollBars(lv);
    Invalidate(lv);
}

void SetScrollY(ListView& lv, int y) {
    RECT a = ListArea(lv);
    y = std::clamp(y, 0, std::max(0, IconContentHeight(lv) - int(a.bottom - a.top)));
    if (y == lv.scrollY) return;
    lv.scrollY = y;
    UpdateScrollBars(lv);
    Invalidate(lv);
}

// Scrolls no further than needed. With 10 rows and top 0, item 12 sets top to 3 and becomes the
// last row shown. partialOk matters only in the icon views.
bool EnsureVisible(ListView& lv, int i, bool partialOk) {
    if (!lv.Valid(i)) return false;
    if (lv.Report()) {
        int rows = RowsPerPage(lv);
        if (i < lv.top) SetTop(lv, i);
        else if (i >= lv.top + rows) SetTop(lv, i - rows + 1);
        return true;
    }
    if (lv.View() == LVS_LIST) {
        int col = i / ListRows(lv);
        int shown = std::max(1, int(ListArea(lv).right) / std::max(1, ListColumnWidth(lv)));
        if (col < lv.top) SetTop(lv, col);
        else if (col >= lv.top + shown) SetTop(lv, col - shown + 1);
        return true;
    }
    RECT cell = Cell(lv, i), a = ListArea(lv);
    if (partialOk && cell.bottom > a.top && cell.top < a.bottom) return true;
    // The top edge is tested first, so a cell taller than the area that starts above it is aligned
    // by its top.
    if (cell.top < a.top) SetScrollY(lv, lv.scrollY + int(cell.top - a.top));
    else if (cell.bottom > a.bottom) SetScrollY(lv, lv.scrollY + int(cell.bottom - a.bottom));
    return true;
}

void OnScroll(ListView& lv, bool vertical, int code, int pos) {
    SCROLLINFO si{sizeof si, SIF_TRACKPOS | SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(lv.hwnd, vertical ? SB_VERT : SB_HORZ, &si);
    // The position carried by a scroll message has only 16 bits; nTrackPos gives the full one for
    // long lists.
    if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) pos = si.nTrackPos;
    RECT a = ListArea(lv);
    if (lv.Report() && vertical) {
        int page = RowsPerPage(lv);
        // Targets may lie out of range, as Count() for SB_BOTTOM does, because SetTop clamps them.
        // Codes not listed keep the current value, and SetTop then returns early.
        int t = code == SB_LINEUP ? lv.top - 1 : code == SB_LINEDOWN ? lv.top + 1 : code == SB_PAGEUP ? lv.top - page
              : code == SB_PAGEDOWN ? lv.top + page : code == SB_TOP ? 0 : code == SB_BOTTOM ? lv.Count()
              : (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) ? pos : lv.top;
        SetTop(lv, t);
    } else if (lv.Report()) {
        int page = int(a.right);
        // The horizontal codes have the same values as SB_LINEUP and its relatives, so the
        // vertical names serve here too.
        int x = code == SB_LINEUP ? lv.scrollX - 16 : code == SB_LINEDOWN ? lv.scrollX + 16 : code == SB_PAGEUP ? lv.scrollX - page
              : code == SB_PAGEDOWN ? lv.scrollX + page : (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) ? pos : lv.scrollX;
        SetScrollX(lv, x);
    } else if (lv.View() == LVS_LIST && !vertical) {
        int page = std::max(1, int(a.right) / std::max(1, ListColumnWidth(lv)));
        int t = code == SB_LINEUP ? lv.top - 1 : code == SB_LINEDOWN ? lv.top + 1 : code == SB_PAGEUP ? lv.top - page
              : code == SB_PAGEDOWN ? lv.top + page : (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) ? pos : lv.top;
        SetTop(lv, t);
    } else if (vertical) {
        int page = int(a.bottom - a.top);
        int y = code == SB_LINEUP ? lv.scrollY - lv.rowHeight : code == SB_LINEDOWN ? lv.scrollY + lv.rowHeight
              : code == SB_PAGEUP ? lv.scrollY - page : code == SB_PAGEDOWN ? lv.scrollY + page
              : (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) ? pos : lv.scrollY;
        SetScrollY(lv, y);
    }
}

int NeighbourOf(ListView& lv, int i, UINT direction) {
    int n = -1;
    switch (lv.View()) {
        case LVS_REPORT:
            if (direction & LVNI_ABOVE) n = i - 1;
            if (direction & LVNI_BELOW) n = i + 1;
            break;
        case LVS_LIST: {
            int rows = ListRows(lv);
            // The first and last rows of a column are edges: with 10 rows, item 10 has nothing
            // above it, although item 9 comes before it in order.
            if ((direction & LVNI_ABOVE) && i % rows != 0) n = i - 1;
            if ((direction & LVNI_BELOW) && i % rows != rows - 1) n = i + 1;
            if (direction & LVNI_TOLEFT) n = i - rows;
            if (direction & LVNI_TORIGHT) n = i + rows;
            break;
        }
        default: {
            int per = PerRow(lv);
            if (direction & LVNI_ABOVE) n = i - per;
            // With 4 per row and 10 items, going down from item 7 gives 11, which the final check
            // turns into -1; the focus does not jump to the end of a short last row.
            if (direction & LVNI_BELOW) n = i + per;
            if ((direction & LVNI_TOLEFT) && i % per != 0) n = i - 1;
            if ((direction & LVNI_TORIGHT) && (i + 1) % per != 0) n = i + 1;
            break;
        }
    }
    return lv.Valid(n) ? n : -1;
}

}  // namespace kwplat::views::lv
