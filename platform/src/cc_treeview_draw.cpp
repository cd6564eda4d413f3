// Tree view painting: the rows that meet the update rectangle, each with its dotted lines to
// the parent and siblings, its expand button, check box or state image, icon and label (the
// caret and the drop target highlighted). Reads the state; changes nothing.
// Load: one screenful of rows per paint, whatever the size of the tree.
#include <algorithm>

#include "platform/src/cc_treeview_internal.h"

namespace kwplat::views::tv {

namespace {

// Draws dots on even y only and stops short of y1. As the parity comes from the coordinate and not
// from y0, pieces drawn by separate rows join into one even pattern: a start at 17 puts its first
// dot at 18.
void DottedV(HDC dc, int x, int y0, int y1, COLORREF c) {
    for (int y = y0 + ((y0 & 1) ? 1 : 0); y < y1; y += 2) SetPixel(dc, x, y, c);
}
void DottedH(HDC dc, int x0, int x1, int y, COLORREF c) {
    for (int x = x0 + ((x0 & 1) ? 1 : 0); x < x1; x += 2) SetPixel(dc, x, y, c);
}

// The box is 9 by 9 pixels around (cx, cy), since the right and bottom edges of a RECT are
// exclusive. LineTo also leaves out its end point, so the stroke from cx - 2 to cx + 3 covers five
// pixels, centred on cx.
void DrawButton(HDC dc, int cx, int cy, bool expanded) {
    RECT box{cx - 4, cy - 4, cx + 5, cy + 5};
    FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, cx - 2, cy, nullptr);
    LineTo(dc, cx + 3, cy);
    if (!expanded) {
        MoveToEx(dc, cx, cy - 2, nullptr);
        LineTo(dc, cx, cy + 3);
    }
    // The pen has to leave the DC before DeleteObject, which fails on a selected object.
    SelectObject(dc, old);
    DeleteObject(pen);
}

void DrawRow(Tree& t, HDC dc, Node* n, int y, const RECT& client) {
    const int h = t.itemHeight, cy = y + h / 2, x = ItemX(t, n), half = t.indent / 2;
    const bool lines = t.style & TVS_HASLINES, atRoot = t.style & TVS_LINESATROOT;
    const COLORREF lineColor = GetSysColor(COLOR_GRAYTEXT);
    const bool connect = n->level > 0 || atRoot;  // top items have lines only with lines at root
    if (lines && connect) {
        int lx = x - half;
        DottedH(dc, lx, x - 1, cy, lineColor);
        // A first child still has a line going up, to its parent; only the first top item starts
        // at its own middle. The last sibling stops at cy + 1, which makes the corner.
        bool above = n->prev || n->level > 0;
        DottedV(dc, lx, above ? y : cy, n->next ? y + h : cy + 1, lineColor);
        // An ancestor with a later sibling needs its line carried through this row, in the
        // ancestor's own column, or the line down to that sibling would have a gap.
        for (Node* a = n->parent; a && a->level >= 0; a = a->parent)
            if (a->next && (a->level > 0 || atRoot)) DottedV(dc, ItemX(t, a) - half, y, y + h, lineColor);
    }
    // Drawn after the lines so that the filled box covers their crossing. An item marked expanded
    // but without a first child still shows a plus.
    if ((t.style & TVS_HASBUTTONS) && connect && HasChildren(t, n))
        DrawButton(dc, x - half, cy, (n->state & TVIS_EXPANDED) && n->first);
    int sx = x;
    if (int sw = StateWidth(t)) {
        UINT idx = (n->state & TVIS_STATEIMAGEMASK) >> 12;
        RECT sr{sx, y, sx + sw, y + h};
        if (t.images[TVSIL_STATE] && !(t.style & TVS_CHECKBOXES)) {
            if (idx > 0) DrawImage(t.images[TVSIL_STATE], int(idx) - 1, dc, sr.left, sr.top, false);
        } else if (idx > 0) {
            DrawCheckBox(dc, sr, idx == 2);
        }
        // The column is skipped even for index 0, so icons and labels stay aligned between rows.
        sx += sw;
    }
    const bool selected = n == t.caret;
    // While a drop target is set the caret gives up its highlight, so the two are not confused.
    const bool hot = (n->state & TVIS_DROPHILITED) || (selected && !t.dropHi && (t.focused || (t.style & TVS_SHOWSELALWAYS)));
    const bool active = t.focused || (n->state & TVIS_DROPHILITED);
    if (ImageWidth(t)) {
        int image = NodeImage(t, n, selected);
        // If n left the live set during the image lookup, the rest of the row is dropped, because
        // the code below reads n again.
        if (!t.live.count(n)) return;
        int cxImg, cyImg;
        ImageSize(t.images[TVSIL_NORMAL], &cxImg, &cyImg);
        if (image >= 0) DrawImage(t.images[TVSIL_NORMAL], image, dc, sx, y + (h - cyImg) / 2, hot);
    }
    RECT label = LabelRect(t, n);
    if (t.style & TVS_FULLROWSELECT) label.right = client.right;
    if (hot) FillRect(dc, &label, GetSysColorBrush(active ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(hot && active ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    if (n != t.editNode) {
        std::string text = NodeText(t, n);
        RECT tr{label.left + 3, label.top, label.right, label.bottom};
        DrawTextA(dc, text.c_str(), int(text.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (selected && t.focused) DrawFocusRect(dc, &label);
}

}  // namespace

void Paint(Tree& t, HDC dc, const RECT& update) {
    RECT client;
    GetClientRect(t.hwnd, &client);
    FillRect(dc, &update, GetSysColorBrush(COLOR_WINDOW));
    HGDIOBJ oldFont = SelectObject(dc, ViewFont(t.font));
    SetBkMode(dc, TRANSPARENT);
    Rows(t);
    const int h = std::max(1, t.itemHeight);
    int first = t.top + std::max(0, int(update.top) / h);
    // Rounds up so that a partly covered row is painted too: with h 16, top 10 and an update from
    // 20 to 40, first is 11 and last is 10 + 55 / 16 = 13, giving rows 11 and 12.
    int last = std::min(int(t.rows.size()), t.top + int(update.bottom + h - 1) / h);
    // A copy of the handle lets the loop ask whether the tree still exists without reading t.
    HWND hwnd = t.hwnd;
    for (int r = first; r < last; ++r) {
        if (Get(hwnd) != &t) break;
        // The row list is fetched again and r checked against its size on each pass, as drawing
        // the row before may have changed the tree.
        Rows(t);
        if (r >= int(t.rows.size())) break;
        DrawRow(t, dc, t.rows[size_t(r)], (r - t.top) * h, client);
    }
    SelectObject(dc, oldFont);
}

}  // namespace kwplat::views::tv
