// The spread's mouse gestures, each from its press to its release: the cell gesture (clicks,
// selecting by dragging, announcing a drag of selected cells, tracking a press on a check box
// or image button), resizing a column at its border, and the column and row header gestures
// (clicks, selecting whole columns or rows, dragging them). Each message's zone handler
// (spreadinput.cpp) calls them; Escape or a lost capture abort them there. UI thread only.
#include <algorithm>

#include "kernel/controls/spreadimpl.h"
#include "kernel/foundation/uilook.h"
#include "platform/controls.h"

namespace kwspr {
namespace {

// Without bit 0x2 the whole cell counts as the strip. With it only the right end does: for a right
// edge of 200 and image[2] of 16, x must be at least 180.
bool PressOnImageStrip(const Spread* s, DWORD row, DWORD col, POINT p) {
    const Hosted& h = s->hosted[col];
    if (!(h.image[0] & 0x2)) return true;
    RECT rc;
    return CellRect(s, row, col, &rc) && p.x >= rc.right - int(h.image[2]) - 4;
}

// Leaving the drag rectangle over selected cells or rows announces a drag; the owner's answer of
// 0 leaves the drag to the control.
void AnnounceDrag(Spread* s, WPARAM wp, POINT p, DWORD row, DWORD col) {
    // Set before the owner is called, so that moves arriving while it runs its own drag loop do
    // not announce the drag again.
    s->press.bits |= kMsDragAnnounced;
    const UINT code = (wp & MK_LBUTTON) ? KWSPRN_BEGINDRAG : KWSPRN_BEGINRDRAG;
    if (!Notify(s, code, row, col, p.x, p.y)) s->press.bits |= kMsOwnDrag;
}

void SetDragCursor(Spread* s, POINT p, int cursor) {
    if (PtInRect(&s->client, p)) SetCursor(KwGetUICursor(cursor));
    else if (s->exStyle & KWSPXS_DRAGCURSOR) SetCursor(KwGetUICursor(26));
    else SetCursor(LoadCursorA(nullptr, IDC_NO));
}

// Only tells the owner, which has to reorder the columns itself. A target of H means that the
// column was dropped outside the client area.
void NotifyColumnMoved(Spread* s, DWORD target, POINT p, DWORD dragged) {
    s->nmCol.base = tKWSPREADNOTIFY{{s->hwnd, UINT_PTR(GetDlgCtrlID(s->hwnd)), KWSPRN_COLUMNMOVED}, H, target, p.x, p.y};
    s->nmCol.draggedColumn = dragged;
    s->nmCol.one = 1;
    if (s->notify)
        SendMessageA(s->notify, WM_NOTIFY, s->nmCol.base.hdr.idFrom, reinterpret_cast<LPARAM>(&s->nmCol));
}

// PATINVERT undoes itself: a second call with the same x restores the pixels. Each line drawn must
// therefore be erased at the same place before anything beneath it is repainted.
void InvertLine(Spread* s, int x) {
    HDC dc = GetDC(s->hwnd);
    HGDIOBJ old = SelectObject(dc, s->grid ? s->grid : GetStockObject(GRAY_BRUSH));
    PatBlt(dc, x - 1, 0, 3, s->client.bottom, PATINVERT);
    SelectObject(dc, old);
    ReleaseDC(s->hwnd, dc);
}

// With Shift, a border press resizes the last of the collapsed columns (narrower than 2 pixels)
// that follow `col` in display order, so that a hidden column can be pulled open again.
DWORD ColumnToResize(const Spread* s, DWORD col, bool shift) {
    // With widths A 40, B 0, C 0, D 50, a Shift press on A's border returns C: B and C are
    // collapsed, and D ends the walk.
    if (!shift) return col;
    DWORD last = col;
    bool after = false;
    ForDisplayed(s, [&](DWORD c) {
        if (c == col) {
            after = true;
            return true;
        }
        if (!after) return true;
        if (s->cols[c].pixelWidth >= 2) return false;
        last = c;
        return true;
    });
    return last;
}

}  // namespace

// ---- cells ----

void CellGesture::Start(Spread* s, UINT msg, WPARAM wp, POINT p, DWORD row, DWORD col) {
    SetFocus(s->hwnd);
    BeginCapture(s, kHeldCells);
    Press& pr = s->press;
    pr.bits = 0;
    pr.at = p;
    s->autoScroll.SetArea(s, 0);
    if (row == H || col == H || col >= s->colCount) return;
    // Read before the selection changes below, because Move and End decide from kMsSelected
    // whether the press may become a drag or a toggle.
    const bool selected = InAnyRange(s, row, col);
    if (selected) pr.bits |= kMsSelected;
    const bool shift = (wp & MK_SHIFT) != 0, ctrl = (wp & MK_CONTROL) != 0;
    if (ctrl) pr.bits |= kMsCtrl;
    bool done = false;
    if (shift) {
        pr.bits |= kMsShift;
        // Without multiple selection a Shift press falls through and selects like a plain one.
        if (MultiSelect(s)) {
            InvalidateRanges(s);
            KeepActiveRangeAlone(s);
            ExtendTo(s, row, col);
            done = true;
        }
    }
    // A Ctrl press with multiple ranges changes nothing yet; End toggles the cell if the pointer
    // has not left the drag rectangle.
    if (!done && !(ctrl && (s->exStyle & KWSPXS_MULTIRANGE))) {
        // A left press on a selected cell under KWSPXS_DRAGSELECTION also waits, since it may
        // begin a drag; End makes the cell current if it did not.
        if (selected && msg == WM_RBUTTONDOWN) SetCurrent(s, row, col, false);
        else if (!(selected && (s->exStyle & KWSPXS_DRAGSELECTION))) SetCurrent(s, row, col, true);
    }
    pr.SetDragRect(p);
    pr.row = row;
    pr.col = col;
    // Only left presses on existing rows are tracked, which leaves out the new row at index
    // rowCount.
    if (msg != WM_LBUTTONDOWN || row >= s->rowCount) return;
    // The list-mode handler tracks check boxes only.
    const bool buttons = !(s->exStyle & KWSPXS_LISTMODE) && col < s->hosted.size() &&
                         s->hosted[col].kind == KWSPREADCTRL_IMAGEBUTTONS;
    if (s->cols[col].format & KWSPCF_CHECKBOX) {
        pr.track.Start(s, row, col);
        RECT rc{};
        // An image button reports the cell's lower left corner instead of the pointer, a place
        // where the owner can drop a menu.
        if ((s->cols[col].format & KWSPCF_IMAGEBUTTON) && CellRect(s, row, col, &rc))
            Notify(s, KWSPRN_PRESSIN, row, col, rc.left, rc.bottom);
        else
            Notify(s, KWSPRN_PRESSIN, row, col, p.x, p.y);
    } else if (buttons) {
        // The owner answers the press (a menu, say); tracking goes on only while it answers
        // nonzero, and then keeps the capture so that the release comes back.
        pr.track.onStrip = PressOnImageStrip(s, row, col, p);
        RECT rc{};
        CellRect(s, row, col, &rc);
        LRESULT answer = 0;
        // A press beside the strip leaves the answer at 0, so it is reported as a finished press
        // at once, without waiting for the release.
        if (pr.track.onStrip) {
            pr.track.Start(s, row, col);
            answer = Notify(s, KWSPRN_PRESSIN, row, col, rc.left + 3, rc.bottom - 2);
        }
        if (!answer) {
            // Read after the owner's answer, as moves handled meanwhile may have set kMsMoved, and
            // before the capture ends.
            const DWORD m = pr.bits;
            EndCapture(s);
            Notify(s, (m & kMsMoved) ? KWSPRN_PRESSEDMOVED : KWSPRN_PRESSED, row, col, p.x, p.y);
            InvalidateCell(s, row, col);
        }
    }
}

// Leaving the drag rectangle sets kMsMoved for the rest of the gesture, even if the pointer
// returns. From then on the press is exactly one thing: an announced drag, a tracked button or a
// selection being extended.
void CellGesture::Move(Spread* s, WPARAM wp, POINT p, DWORD row, DWORD col) {
    Press& pr = s->press;
    if (!(pr.bits & kMsMoved) && !PtInRect(&pr.dragRect, p)) {
        pr.bits |= kMsMoved;
        if ((pr.bits & kMsSelected) && (s->exStyle & KWSPXS_DRAGSELECTION) && !pr.track.active)
            AnnounceDrag(s, wp, p, pr.row, pr.col);
    }
    if (!(pr.bits & kMsMoved) || (pr.bits & kMsDragAnnounced)) return;
    if (pr.track.active) {
        pr.track.Move(s, p, row, col);
        return;
    }
    if (s->exStyle & KWSPXS_LISTMODE) return;  // list mode: moving never selects
    if (wp & (MK_LBUTTON | MK_RBUTTON)) s->autoScroll.Start(s->hwnd, kTimerSelect, p);
    if (MultiSelect(s) && (wp & (MK_LBUTTON | MK_RBUTTON))) {
        // With ten rows the last selectable index is 9, or 10 when the new row is shown.
        const DWORD limit = (s->flags & kNewRow) ? s->rowCount : s->rowCount - 1;
        if (row != H && row <= limit && col < s->colCount) ExtendTo(s, row, col);
    }
}

// Finishes what Start put off, which applies only if the pointer never left the drag rectangle. It
// works on a copy of the press, so ending the capture cannot change what is reported afterwards.
void CellGesture::End(Spread* s, UINT msg, POINT p, DWORD row, DWORD col) {
    const Press pr = s->press;
    const DWORD m = pr.bits;
    if (!(m & kMsMoved)) {
        if ((m & kMsCtrl) && (s->exStyle & KWSPXS_MULTIRANGE)) {
            ToggleInSelection(s, pr.row, pr.col, (m & kMsSelected) != 0, row < s->rowCount && col < s->colCount, row,
                              col);
        } else if ((m & kMsSelected) && (s->exStyle & KWSPXS_DRAGSELECTION) && !(m & kMsShift)) {
            // The press on a selected cell did not become a drag, so it now acts as a plain click
            // and selects that cell alone.
            SetCurrent(s, pr.row, pr.col, true);
        }
    }
    // A button released outside its cell is not reported as pressed, which lets the user back out.
    if (msg == WM_LBUTTONUP && pr.track.active && pr.track.inside) pr.track.End(s, (m & kMsMoved) != 0, p);
    EndCapture(s);
    // Sent after the capture is gone, so the owner can run a menu. It carries the cell and point
    // of the press, not of the release.
    if (msg == WM_RBUTTONUP) Notify(s, KWSPRN_RCLICK, pr.row, pr.col, pr.at.x, pr.at.y);
}

// ---- press tracking ----

void PressTrack::Start(Spread* s, DWORD r, DWORD c) {
    active = inside = true;
    row = r;
    col = c;
    InvalidateCell(s, row, col);
}

// Over the pressed cell again: inside; elsewhere: outside; each change repaints and is reported.
void PressTrack::Move(Spread* s, POINT p, DWORD r, DWORD c) {
    const bool in = r == row && c == col;
    // Only a change of side is reported, so moving about within the pressed cell sends nothing.
    if (in == inside) return;
    inside = in;
    InvalidateCell(s, row, col);
    // The notification names the cell now under the pointer, so KWSPRN_PRESSOUT does not carry the
    // pressed cell.
    Notify(s, in ? KWSPRN_PRESSIN : KWSPRN_PRESSOUT, r, c, p.x, p.y);
}

// Released inside the pressed cell.
void PressTrack::End(Spread* s, bool moved, POINT p) const {
    // The caller has checked that the pointer is inside. The tracking state is left as it is,
    // since CellGesture::End calls this on a copy.
    Notify(s, moved ? KWSPRN_PRESSEDMOVED : KWSPRN_PRESSED, row, col, p.x, p.y);
    InvalidateCell(s, row, col);
}

// ---- column border ----

void ColumnResize::Start(Spread* s, WPARAM wp, POINT p) {
    // An open editor is committed first, because it was placed over the cell at the old width.
    CommitEdit(s);
    BeginCapture(s, kHeldResize);
    const bool shift = (wp & MK_SHIFT) != 0;
    column = int(ColumnToResize(s, s->zoneCol, shift));
    startX = p.x;
    lineX = p.x;
    // The pointer stays where the column keeps 4 pixels (none for a collapsed one).
    minX = p.x - s->cols[column].pixelWidth + (shift ? 0 : 4);
    // A press at x 200 on a 60-pixel column gives a minX of 144, or 140 with Shift. ClipCursor
    // takes screen coordinates, hence the conversion, and confines the pointer until End releases
    // it.
    POINT lo{minX, 0}, hi{s->client.right, s->client.bottom};
    ClientToScreen(s->hwnd, &lo);
    ClientToScreen(s->hwnd, &hi);
    const RECT confine{lo.x, lo.y, hi.x, hi.y};
    ClipCursor(&confine);
    InvertLine(s, p.x);
}

void ColumnResize::Move(Spread* s, POINT p) {
    const int x = std::max(minX, int(p.x));
    // The old line is inverted away before lineX changes; afterwards its position would be lost
    // and the line would stay on screen.
    InvertLine(s, lineX);
    lineX = x;
    InvertLine(s, x);
}

void ColumnResize::End(Spread* s) {
    InvertLine(s, lineX);
    ClipCursor(nullptr);
    // A click that did not move the border stores nothing, so the column keeps its width setting.
    if (lineX != startX) {
        // A 60-pixel column dragged from x 200 to 230 becomes 90 pixels wide.
        const int px = std::max(0, s->cols[column].pixelWidth + lineX - startX);
        StoreColumnWidth(s, DWORD(column), px);
        s->layoutDirty = true;
        InvalidateAll(s);
    }
    // Cleared before the capture ends, so that an Abort arriving through the lost capture finds no
    // line to invert again.
    column = -1;
    EndCapture(s);
}

void ColumnResize::Abort(Spread* s) {
    // A column of -1 means that no line is on screen; inverting then would draw one. The width is
    // left unchanged.
    if (column >= 0) InvertLine(s, lineX);
    column = -1;
}

// A double click on the border: the data source's best width, else the widest cell's.
void ColumnResize::Fit(Spread* s) {
    const DWORD col = s->zoneCol;
    int w = s->data.GetBestWidth(&s->data, col);
    if (!w) w = BestWidth(s, col);
    // At least 8 pixels are kept, so fitting a column of empty cells does not collapse it.
    StoreColumnWidth(s, col, std::max(8, w));
    s->layoutDirty = true;
    InvalidateAll(s);
}

// ---- column header ----

void ColumnHeaderGesture::Start(Spread* s, UINT msg, WPARAM wp, POINT p, DWORD col) {
    const bool columnUnit = (s->style & KWSPS_COLUMNUNIT) != 0;
    Press& pr = s->press;
    SetFocus(s->hwnd);
    // A right press never drags. It selects the column only if it is not selected already, which
    // keeps a selection of several columns for the owner's menu.
    if (msg == WM_RBUTTONDOWN) {
        BeginCapture(s, kHeldColumnHeader);
        pr.at = p;
        pr.col = col;
        pr.bits = 0;
        SetRectEmpty(&pr.dragRect);
        if (columnUnit && col < s->colCount && !ColumnSelected(s, col)) SetCurrent(s, H, col, true);
        return;
    }
    pr.col = col;
    pr.at = p;
    pr.bits = 0;
    bool arm = false;
    // Without KWSPS_COLUMNUNIT a header press selects nothing and can only begin a drag. With it,
    // Shift extends the selection, a press on a selected column arms a drag and a press on another
    // selects it, so dragging such a column takes a second press.
    if (!columnUnit) {
        arm = (s->style & KWSPS_DRAGCOLUMNS) != 0;
    } else if ((wp & MK_SHIFT) && MultiSelect(s)) {
        if (col < s->colCount) ExtendTo(s, H, col);
    } else if ((s->style & KWSPS_DRAGCOLUMNS) && col < s->colCount && ColumnSelected(s, col)) {
        arm = true;
    } else if (col < s->colCount) {
        SetCurrent(s, H, col, true);
    }
    armed = arm && col < s->colCount;
    if (armed) {
        SetCursor(KwGetUICursor(AnyRangeSpansColumns(s) ? 19 : 18));
        pr.SetDragRect(p);
    } else {
        SetRectEmpty(&pr.dragRect);
    }
    s->autoScroll.SetArea(s, 1);
    BeginCapture(s, kHeldColumnHeader);
}

void ColumnHeaderGesture::Move(Spread* s, WPARAM, POINT p, DWORD col) {
    Press& pr = s->press;
    // While an armed press stays inside the drag rectangle, nothing happens, so a slightly shaky
    // click still counts as a click.
    if (armed && !(pr.bits & kMsMoved)) {
        if (PtInRect(&pr.dragRect, p)) return;
        SetRectEmpty(&pr.dragRect);
        pr.bits |= kMsMoved;
    }
    if (pr.bits & kMsMoved) {
        SetDragCursor(s, p, AnyRangeSpansColumns(s) ? 19 : 18);
        s->autoScroll.Start(s->hwnd, kTimerDrag, p);
    } else if (MultiSelect(s) && (s->style & KWSPS_COLUMNUNIT) && col < s->colCount) {
        // Reached only by presses that armed no drag; these extend the selection across the
        // columns instead.
        ExtendTo(s, H, col);
    }
}

void ColumnHeaderGesture::End(Spread* s, UINT msg, WPARAM, POINT p, DWORD col) {
    const Press pr = s->press;
    // The capture ends before the owner is notified, so its handler can open a menu or a dialog.
    EndCapture(s);
    if (msg == WM_RBUTTONUP) {
        Notify(s, KWSPRN_RCLICK, H, pr.col, pr.at.x, pr.at.y);
        return;
    }
    const bool columnUnit = (s->style & KWSPS_COLUMNUNIT) != 0;
    const bool dragged = (pr.bits & kMsMoved) && (s->style & KWSPS_DRAGCOLUMNS);
    armed = false;
    if (dragged) {
        if (PtInRect(&s->client, p)) {
            // A drop over the row headers counts as a drop on the first column.
            const DWORD target = col == H ? 0 : col;
            if (columnUnit) {
                // Several columns may be moving here, so the plain record is sent and the owner
                // takes the columns from the selection. Dropping on one of the selected columns
                // does nothing.
                if (!ColumnSelected(s, target)) Notify(s, KWSPRN_COLUMNMOVED, H, target, p.x, p.y);
            } else if (target != pr.col) {
                NotifyColumnMoved(s, target, p, pr.col);
            }
        } else if (!columnUnit) {
            NotifyColumnMoved(s, H, p, pr.col);
        }
    } else if (col == pr.col) {
        // A click counts only if the release is over the column that was pressed.
        Notify(s, KWSPRN_HEADERCLICK, H, col, p.x, p.y);
    } else if (MultiSelect(s) && columnUnit && col < s->colCount) {
        ExtendTo(s, H, col);
    }
}

// ---- row headers ----

void RowHeaderGesture::Start(Spread* s, WPARAM wp, POINT p, DWORD row) {
    SetFocus(s->hwnd);
    // Without whole-row selection, on the corner or below the last row, the press only takes the
    // focus; no capture begins.
    if (!(s->style & KWSPS_ROWUNIT) || row == H || row >= s->rowCount) return;
    BeginCapture(s, kHeldRowHeader);
    Press& pr = s->press;
    pr.at = p;
    pr.row = row;
    pr.bits = 0;
    const bool shift = (wp & MK_SHIFT) != 0, ctrl = (wp & MK_CONTROL) != 0;
    if (ctrl) pr.bits |= kMsCtrl;
    if (shift) pr.bits |= kMsShift;
    const bool selected = RowSelected(s, row);
    if (selected) pr.bits |= kMsSelected;
    if (shift && MultiSelect(s)) {
        InvalidateRanges(s);
        KeepActiveRangeAlone(s);
        ExtendTo(s, row, H);
    }
    // True when the usual reselection must not run: Shift has already extended the range, or End
    // will toggle the row for Ctrl.
    const bool keep = (shift && (s->style & KWSPS_MULTIROW)) || (ctrl && (s->exStyle & KWSPXS_MULTIRANGE));
    if (s->exStyle & KWSPXS_LISTMODE) {
        // List mode: the pressed row always becomes current (kept within a Shift extension) and
        // then counts as selected.
        SetCurrent(s, row, H, !(shift && MultiSelect(s)) && !keep);
        // The row just made current can be dragged with this same press. A Ctrl press keeps its
        // real state, which End needs to know which way to toggle.
        if (!(ctrl && (s->exStyle & KWSPXS_MULTIRANGE))) pr.bits |= kMsSelected;
    } else if (!keep && !(selected && (s->exStyle & KWSPXS_DRAGSELECTION))) {
        SetCurrent(s, row, H, true);
    }
    if (s->style & KWSPS_DRAGROWS) SetCursor(KwGetUICursor(AnyRangeSpansColumns(s) ? 21 : 20));
    pr.SetDragRect(p);
    s->autoScroll.SetArea(s, 2);
}

void RowHeaderGesture::Move(Spread* s, WPARAM wp, POINT p, DWORD row) {
    Press& pr = s->press;
    if (!(pr.bits & kMsMoved)) {
        if (PtInRect(&pr.dragRect, p)) return;
        pr.bits |= kMsMoved;
        // A drag needs a row that counted as selected at the press; a press on another row goes on
        // to extend the selection.
        if ((pr.bits & kMsSelected) && ((s->style & KWSPS_DRAGROWS) || (s->exStyle & KWSPXS_DRAGSELECTION)))
            AnnounceDrag(s, wp, p, pr.row, H);
    }
    if ((pr.bits & kMsOwnDrag) && (s->style & KWSPS_DRAGROWS)) {
        if (PtInRect(&s->client, p)) SetCursor(KwGetUICursor(AnyRangeSpansColumns(s) ? 21 : 20));
        else SetCursor(LoadCursorA(nullptr, IDC_NO));
        s->autoScroll.Start(s->hwnd, kTimerDrag, p);
    } else if (!(pr.bits & kMsDragAnnounced) && MultiSelect(s) && !(s->exStyle & KWSPXS_LISTMODE)) {
        // Outside the scroll area the timer takes over; inside it the row under the pointer
        // becomes the free end of the range.
        if (!PtInRect(&s->autoScroll.area, p)) s->autoScroll.Start(s->hwnd, kTimerSelect, p);
        else if (row != H && row < s->rowCount) ExtendTo(s, row, H);
    }
}

void RowHeaderGesture::End(Spread* s, UINT msg, POINT p, DWORD row) {
    const Press pr = s->press;
    const DWORD m = pr.bits;
    if (m & kMsMoved) {
        if ((m & kMsDragAnnounced) && (m & kMsOwnDrag) && (s->style & KWSPS_DRAGROWS)) {
            // The control moves no rows itself: it reports the target, and only for a drop inside
            // the client area on a row other than the pressed one.
            if (PtInRect(&s->client, p) && row != H && row != pr.row) Notify(s, KWSPRN_ROWMOVED, row, H, p.x, p.y);
        } else if (!(m & kMsDragAnnounced) && MultiSelect(s) && !(s->exStyle & KWSPXS_LISTMODE) && row != H &&
                   row < s->rowCount) {
            ExtendTo(s, row, H);
        }
    } else if ((m & kMsCtrl) && (s->exStyle & KWSPXS_MULTIRANGE)) {
        // Runs only when the pointer stayed within the drag rectangle; the row's state at the
        // press tells which way to toggle.
        ToggleInSelection(s, pr.row, H, (m & kMsSelected) != 0, row != H && row < s->rowCount, row, H);
    } else if ((m & kMsSelected) && (s->exStyle & KWSPXS_DRAGSELECTION) && !(m & kMsShift)) {
        // The click on a selected row that Start left undecided now selects that row alone.
        SetCurrent(s, pr.row, H, true);
    }
    EndCapture(s);
    if (msg == WM_RBUTTONUP) Notify(s, KWSPRN_RCLICK, pr.row, H, pr.at.x, pr.at.y);
}

}  // namespace kwspr
