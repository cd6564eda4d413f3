// The spread's keys and mouse zones: moving the current cell and extending the selection with
// the keyboard, choosing the pointer zone at each hit test and handing each mouse message to the
// zone's gesture (or to the hosted control that holds the mouse), ending gestures on Escape, a
// cancelled mouse mode or a lost capture, and the drag auto-scroll timers. UI thread only.
#include <algorithm>

#include "kernel/controls/spreadimpl.h"
#include "platform/controls.h"

namespace kwspr {
namespace {

// Applies the target that KeyDown worked out, in one of three ways. Shift in a multi-select spread
// extends the active range, Ctrl with KWSPXS_MULTIRANGE moves the current cell with SetCurrent's
// last argument false, and the rest is a plain move. The tab flag keeps Shift+Tab out of the
// extending branch, so it moves back instead of selecting.
void MoveCell(Spread* s, DWORD row, DWORD col, bool shift, bool ctrl, bool tab) {
    const bool multi = (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) != 0;
    if (shift && multi && !tab) {
        if (s->exStyle & KWSPXS_LISTMODE) {
            // In list mode the current cell travels with the selection, so "no change" is judged
            // against it. The other branch compares with the range's last corner, because there
            // the current cell stays put while the corner moves.
            if (row == s->curRow && col == s->curCol) return;
            InvalidateRanges(s);
            SetCurrent(s, row, col, false);
            KeepActiveRangeAlone(s);
            ExtendTo(s, row, col);
        } else {
            // The active index can point at no range, so it is checked before use. The reference
            // taken next points into the vector and is read only before the calls that work on the
            // ranges.
            if (s->active < 0 || s->active >= int(s->ranges.size())) return;
            const tKWSPREADRANGE& r = s->ranges[size_t(s->active)];
            if (row == r.lastRow && col == r.lastColumn) return;
            InvalidateRanges(s);
            KeepActiveRangeAlone(s);
            ExtendTo(s, row, col);
        }
        EnsureVisible(s, row, col);
        return;
    }
    if (ctrl && (s->exStyle & KWSPXS_MULTIRANGE)) {
        SetCurrent(s, row, col, false);
        EnsureVisible(s, row, col);
        return;
    }
    if (row != s->curRow || col != s->curCol) {
        SetCurrent(s, row, col, true);
        // Scrolls to the position SetCurrent left in curRow and curCol, which need not be the one
        // that was asked for.
        EnsureVisible(s, s->curRow, s->curCol);
    }
}

// Cells: over a hosted control the row's instance answers, and a press makes it hold the mouse
// until its release; otherwise the cell gesture.
LRESULT CellsMouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    const POINT p = PointOf(lp);
    const DWORD row = RowAt(s, p.y), col = ColumnAt(s, p.x);
    const bool listMode = (s->exStyle & KWSPXS_LISTMODE) != 0;
    // A hold takes the message wherever the pointer is now, so a drag that leaves the control's
    // cell still reaches the same instance.
    if (g_hold.Holds(s) && !listMode) return g_hold.Route(msg, wp, lp);
    if (!listMode && row < s->rowCount && col < s->colCount && HostsInstance(s, col)) {
        const bool spinner = s->hosted[col].kind == KWSPREADCTRL_SPINNER;
        // A spinner is pressed by the left button alone. A right press over one is passed on like
        // a move, without changing the focus, the current cell or the hold.
        const bool press = msg == WM_LBUTTONDOWN || (!spinner && msg == WM_RBUTTONDOWN);
        if (press) {
            SetFocus(s->hwnd);
            SetCurrent(s, row, col, true);
            s->press.bits = 0;
            // Paints the new current cell at once, before the control begins to handle the press.
            UpdateWindow(s->hwnd);
            g_hold.Start(s, col);
        }
        // The column's instance serves whichever row it is bound to, so it has to be bound to the
        // row under the pointer before it gets the message.
        if (!BindForMouse(s, col, row)) return 0;
        return press ? g_hold.Route(msg, wp, lp) : RouteHosted(s, col, msg, wp, lp);
    }
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: s->cells.Start(s, msg, wp, p, row, col); return 0;
        case WM_MOUSEMOVE:
            // Moves and releases count only while the cell gesture is under way. A button pressed
            // elsewhere and let go over the cells therefore ends nothing here.
            if (s->held == kHeldCells) s->cells.Move(s, wp, p, row, col);
            return 0;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            if (s->held == kHeldCells) s->cells.End(s, msg, p, row, col);
            return 0;
        case WM_LBUTTONDBLCLK: Notify(s, KWSPRN_DBLCLK, row, col, p.x, p.y); return 0;
        default: return 0;
    }
}

// Works on zoneCol, which ChooseZone stored, and not on the column under the pointer. The border
// band reaches 4 pixels past the edge, where ColumnAt would already name the next column.
LRESULT BorderMouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    const POINT p = PointOf(lp);
    switch (msg) {
        case WM_LBUTTONDOWN:
            if (s->zoneCol < s->colCount) s->resize.Start(s, wp, p);
            return 0;
        case WM_MOUSEMOVE:
            if (s->held == kHeldResize) s->resize.Move(s, p);
            return 0;
        case WM_LBUTTONUP:
            if (s->held == kHeldResize) s->resize.End(s);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (s->zoneCol < s->colCount) s->resize.Fit(s);
            return 0;
        default: return 0;
    }
}

LRESULT ColumnHeaderMouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    const POINT p = PointOf(lp);
    const DWORD col = ColumnAt(s, p.x);
    switch (msg) {
        case WM_LBUTTONDOWN: s->columnHeader.Start(s, msg, wp, p, col); return 0;
        case WM_RBUTTONDOWN:
            // Only while the left button is up and no drag is under way.
            if (!(wp & MK_LBUTTON) && s->held == kHeldNone) s->columnHeader.Start(s, msg, wp, p, col);
            return 0;
        case WM_MOUSEMOVE:
            // Needs the left button, so a gesture begun with the right button ignores movement and
            // goes straight from Start to End.
            if (s->held == kHeldColumnHeader && (wp & MK_LBUTTON)) s->columnHeader.Move(s, wp, p, col);
            return 0;
        case WM_LBUTTONUP:
            if (s->held == kHeldColumnHeader) s->columnHeader.End(s, msg, wp, p, col);
            return 0;
        case WM_RBUTTONUP:
            // While the left button is still down, letting go of the right one must not end the
            // left button's drag.
            if (s->held == kHeldColumnHeader && !(wp & MK_LBUTTON)) s->columnHeader.End(s, msg, wp, p, col);
            return 0;
        case WM_LBUTTONDBLCLK: Notify(s, KWSPRN_COLHDRDBLCLK, H, col, p.x, p.y); return 0;
        default: return 0;
    }
}

LRESULT RowHeaderMouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    const POINT p = PointOf(lp);
    const DWORD row = RowAt(s, p.y);
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: s->rowHeader.Start(s, wp, p, row); return 0;
        case WM_MOUSEMOVE:
            if (s->held == kHeldRowHeader && (wp & (MK_LBUTTON | MK_RBUTTON))) s->rowHeader.Move(s, wp, p, row);
            return 0;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            if (s->held == kHeldRowHeader) s->rowHeader.End(s, msg, p, row);
            return 0;
        case WM_LBUTTONDBLCLK: Notify(s, KWSPRN_ROWHDRDBLCLK, row, H, p.x, p.y); return 0;
        default: return 0;
    }
}

// Ends the gesture that holds the capture without finishing it.
void AbortGesture(Spread* s) {
    if (s->held == kHeldNone) return;
    if (s->held == kHeldResize) s->resize.Abort(s);
    // The cursor clip applies to the whole desktop, so it has to be lifted even when the gesture
    // is dropped half way.
    ClipCursor(nullptr);
    EndCapture(s);
    InvalidateAll(s);
}

}  // namespace

// Works out a target row and column for the navigation keys and leaves the switch with break,
// which leads to MoveCell. Cases that return are finished there and move nothing.
void KeyDown(Spread* s, WPARAM key, LPARAM keyData) {
    if (!HasData(s) && s->state != kEditing) return;
    const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    const bool multi = (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) != 0;
    DWORD row = s->curRow, col = s->curCol;
    // Extending starts from the range's far corner instead of the current cell. With the current
    // cell on row 2 and the range reaching row 5, Shift+Down aims at row 6 and not at row 3.
    if (shift && multi && !(s->exStyle & KWSPXS_LISTMODE)) {
        if (s->active >= 0 && s->active < int(s->ranges.size()))
            row = s->ranges[size_t(s->active)].lastRow, col = s->ranges[size_t(s->active)].lastColumn;
        else
            row = s->anchorRow, col = s->anchorCol;
    }
    const tKWSPREADRANGE range = RangeForCommands(s);
    // With kNewRow the row after the data can be reached too: 10 rows give a last row of 10,
    // otherwise 9. An empty spread gives 0, which keeps the unsigned subtraction from wrapping.
    const DWORD lastRow = (s->flags & kNewRow) ? s->rowCount : (s->rowCount ? s->rowCount - 1 : 0);
    const DWORD lastCol = s->colCount ? s->colCount - 1 : 0;
    const DWORD page = DWORD(std::max(1, s->vs.page));
    bool tab = false;
    switch (key) {
        case VK_RETURN:
        case VK_SPACE:
        case VK_F2:
            // The data source sees the key first, and a nonzero answer keeps the editor closed.
            if (!s->data.KeyFilter(&s->data, &range, WM_KEYDOWN, key, keyData)) OpenEditor(s);
            return;
        case VK_ESCAPE: return;
        case VK_UP:
        case VK_PRIOR: {
            const DWORD step = key == VK_UP ? 1 : page;
            if (row == H) break;
            if (row == 0) {
                // From row 0 the step up goes to the column header only where whole columns are
                // the unit, or in a multi-select spread when the column is already H.
                if ((s->style & KWSPS_COLUMNUNIT) || (multi && col == H)) row = H;
            } else {
                // Compares before subtracting, since the row is unsigned: Page Up from row 5 with
                // a page of 8 gives 0. The header then takes a further key press.
                row = row > step ? row - step : 0;
            }
            break;
        }
        case VK_DOWN:
        case VK_NEXT: {
            const DWORD step = key == VK_DOWN ? 1 : page;
            // From the header both keys land on row 0, whatever the step.
            row = row == H ? 0 : std::min<DWORD>(lastRow, row + step);
            break;
        }
        case VK_HOME: row = 0, col = 0; break;
        case VK_END:
            // End goes to the last data row, not to the new row that Down can reach. With no rows
            // or no columns that coordinate stays as it was.
            if (s->rowCount) row = s->rowCount - 1;
            if (s->colCount) col = lastCol;
            break;
        case VK_LEFT:
            if (col == H) break;
            if (col == 0) {
                if ((s->style & KWSPS_ROWUNIT) || (multi && row == H)) col = H;
            } else {
                --col;
            }
            break;
        case VK_RIGHT: col = col == H ? 0 : std::min(lastCol, col + 1); break;
        case VK_TAB:
            tab = true;
            if (shift) {
                // Going back stops at column 0 and does not wrap to the row above.
                col = (col == H || col == 0) ? 0 : col - 1;
            } else if (col == H) {
                col = 0;
            } else if (col < lastCol) {
                ++col;
            } else {
                // Past the last column Tab wraps to the next row. With 3 columns and 5 rows, row 1
                // column 2 leads to row 2 column 0, while row 4 column 2 leads back to row 4
                // column 0.
                const DWORD last = s->rowCount ? s->rowCount - 1 : 0;
                if (row == H) row = 0, col = 0;
                else if (row < last) ++row, col = 0;
                else col = 0;
            }
            break;
        case VK_DELETE:
            if (shift) {
                SendMessageA(s->hwnd, WM_CUT, 0, 0);
                return;
            }
            if (!ctrl) {
                SendMessageA(s->hwnd, WM_CLEAR, 0, 0);
                // The row and column were read before the clear was sent, so MoveCell returns to
                // that cell if handling WM_CLEAR moved the current one.
                break;
            }
            return;
        case VK_INSERT:
            if (shift) SendMessageA(s->hwnd, WM_PASTE, 0, 0);
            else if (ctrl) SendMessageA(s->hwnd, WM_COPY, 0, 0);
            return;
        case VK_BACK:
            if (keyData & 0x02000000) SendMessageA(s->hwnd, WM_UNDO, 0, 0);
            return;
        // A position of -1 is how Windows marks a context menu asked for by keyboard, with no
        // pointer position to use.
        case VK_APPS: SendMessageA(s->hwnd, WM_CONTEXTMENU, WPARAM(s->hwnd), -1); return;
        case VK_F10:
            if (shift) SendMessageA(s->hwnd, WM_CONTEXTMENU, WPARAM(s->hwnd), -1);
            return;
        case VK_NUMLOCK: break;
        default:
            if (ctrl) {
                // The shortcuts go out as messages to the spread's own window, so keyboard and
                // outside senders share one handler. A Ctrl combination that is not listed is
                // dropped here and does not reach KeyFilter.
                UINT cmd = 0;
                if (key == 0x43) cmd = WM_COPY;
                else if (key == 0x58) cmd = WM_CUT;
                else if (key == 0x56) cmd = WM_PASTE;
                else if (key == 0x5A) cmd = shift ? KWSPRM_CMD_REDO : WM_UNDO;
                else if (key == 0x41) cmd = KWSPRM_CMD_SELECTALL;
                if (cmd) SendMessageA(s->hwnd, cmd, 0, 0);
                return;
            }
            if (s->data.KeyFilter(&s->data, &range, WM_KEYDOWN, key, keyData)) return;
            // The gap from 0x70 to 0x7F leaves out F1 to F16, so those keys do not open the
            // editor. The key that opens it is then passed on to the edit window, or it would be
            // lost.
            if (((key >= 0x30 && key <= 0x6F) || (key >= 0x80 && key <= 0xEF)) && (s->style & KWSPS_EDIT)) {
                if (OpenEditor(s)) SendMessageA(s->edit, WM_KEYDOWN, key, keyData);
            }
            return;
    }
    MoveCell(s, row, col, shift, ctrl, tab);
}

// Halves the system drag size, rounding up, on both sides of the press point. A drag width of 4
// gives 2 pixels each way, and 5 gives 3.
void Press::SetDragRect(POINT p) {
    const int cx = (GetSystemMetrics(SM_CXDRAG) + 1) / 2, cy = (GetSystemMetrics(SM_CYDRAG) + 1) / 2;
    dragRect = RECT{p.x - cx, p.y - cy, p.x + cx, p.y + cy};
}

// Sets the area inside which a drag does not scroll. A value of 2 for headers takes in the row
// headers, 1 the column headers, and other values leave the cells alone.
void DragAutoScroll::SetArea(const Spread* s, int headers) {
    area = RECT{headers == 2 ? 0 : s->rowHeaderW, headers == 1 ? 0 : s->colHeaderH, s->client.right, s->client.bottom};
    // The inset makes the outermost pixels count as outside. With a client 200 wide the area ends
    // at 199, so a pointer resting on pixel 199 already scrolls, even if the screen ends there.
    InflateRect(&area, -1, -1);
}

// Starts a timer once, when the pointer has left the area.
void DragAutoScroll::Start(HWND hwnd, UINT id, POINT p) {
    if (PtInRect(&area, p) || (timers & (1u << id))) return;
    // The bit is set only when the timer was really created, so after a failure the next call
    // tries again. Ids serve as bit numbers and must stay below 32.
    if (SetTimer(hwnd, id, 100, nullptr)) timers |= 1u << id;
}

void DragAutoScroll::Stop(HWND hwnd) {
    for (UINT id : {kTimerDrag, kTimerSelect})
        if (timers & (1u << id)) KillTimer(hwnd, id);
    timers = 0;
}

// A tick: one row or column on in the direction in which the pointer has left the area; timer 2
// extends the selection, timer 1 only scrolls.
void DragAutoScroll::Tick(Spread* s, UINT id) {
    POINT p{};
    // A timer message carries no pointer position, and a still pointer sends no moves, so the
    // position is read afresh at each tick.
    GetCursorPos(&p);
    ScreenToClient(s->hwnd, &p);
    // Clearing the bit along with the timer lets Start set it going again when the pointer next
    // leaves the area.
    if (!(timers & (1u << id)) || PtInRect(&area, p) || !HasData(s)) {
        KillTimer(s->hwnd, id);
        timers &= ~(1u << id);
        return;
    }
    DWORD row, col;
    if (id == kTimerSelect) {
        const tKWSPREADRANGE* r = CurrentRange(s);
        row = r ? r->lastRow : s->curRow;
        col = r ? r->lastColumn : s->curCol;
    } else {
        row = DWORD(s->vs.pos);
        col = DWORD(s->hs.pos);
    }
    const DWORD cornerRow = row, cornerCol = col;
    const DWORD lastRow = (s->flags & kNewRow) ? s->rowCount : (s->rowCount ? s->rowCount - 1 : 0);
    if (p.y >= area.bottom && (s->style & (KWSPS_MULTIROW | KWSPS_DRAGROWS))) {
        // The drag timer steps on from the last row of the page. With position 10 and page 5 that
        // is row 14, so row 15 is requested and EnsureVisible moves the top to 11, one row on.
        const DWORD from = id == kTimerDrag ? DWORD(s->vs.pos + s->vs.page - 1) : (row == H ? DWORD(s->vs.pos) : row);
        row = std::min(from + 1, lastRow);
    } else if (p.y < area.top) {
        row = (row == H || row == 0) ? H : row - 1;
    }
    if (p.x >= area.right && (s->style & (KWSPS_MULTICOLUMN | KWSPS_DRAGCOLUMNS))) {
        const DWORD from = id == kTimerDrag ? DWORD(s->hs.pos + s->hs.page - 1) : (col == H ? DWORD(s->hs.pos) : col);
        col = std::min(from + 1, s->colCount ? s->colCount - 1 : 0);
    } else if (p.x < area.left) {
        // Columns up to and including the first unfrozen one have nothing further left to scroll
        // to, so the timer ends here, and this tick's vertical step is dropped with it.
        if (col != H && col > s->frozen) {
            --col;
        } else {
            KillTimer(s->hwnd, id);
            timers &= ~(1u << id);
            if (id == kTimerSelect && (s->style & KWSPS_MULTICOLUMN)) {
                SetRectEmpty(&area);
                // Keeps x right of the row header so that ColumnAt cannot answer H. With a header
                // 40 wide, an x of -15 becomes 41, the first pixel after it.
                const DWORD r = RowAt(s, p.y), c = ColumnAt(s, std::max<int>(p.x, s->rowHeaderW + 1));
                if (r != H && r <= lastRow && c < s->colCount) ExtendTo(s, r, c);
            }
            return;
        }
    }
    if (row == H && col == H) {
        if (!MultiSelect(s)) row = 0, col = s->frozen;
    } else if (col == H && !(s->style & KWSPS_COLUMNUNIT)) {
        col = s->frozen;
    } else if (row == H && !(s->style & KWSPS_ROWUNIT)) {
        row = 0;
    }
    EnsureVisible(s, row, col);
    // Extends only when the corner moved. At the last row or column the ticks go on without
    // touching the selection.
    if (id == kTimerSelect && MultiSelect(s) && (row != cornerRow || col != cornerCol)) ExtendTo(s, row, col);
}

void BeginCapture(Spread* s, int gesture) {
    SetCapture(s->hwnd);
    // Set after SetCapture, so messages sent during that call do not yet see the new gesture.
    s->held = gesture;
}

void EndCapture(Spread* s) {
    // Cleared before the release, because ReleaseCapture sends WM_CAPTURECHANGED at once. An
    // AbortGesture reached from there finds nothing held and returns.
    s->held = kHeldNone;
    s->press = Press{};
    s->autoScroll.Stop(s->hwnd);
    // The capture may already belong to another window, which must keep it.
    if (GetCapture() == s->hwnd) ReleaseCapture();
}

void CancelMouse(Spread* s) {
    // A hosted control that holds the mouse gets the Escape itself, and the spread's own gesture
    // state is left alone.
    if (g_hold.Holds(s)) {
        g_hold.Escape();
        return;
    }
    AbortGesture(s);
}

// Another window took the capture: the release will not come back, so the gesture (or the
// hosted control's hold) ends here rather than waiting for a click that belongs elsewhere.
void CaptureLost(Spread* s) {
    if (g_hold.Holds(s)) g_hold.CaptureLost();
    AbortGesture(s);
}

LRESULT Mouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    if (!HasData(s)) return 0;
    // The hit tests below read header sizes, row height and column widths, so a pending layout has
    // to be done first.
    EnsureLayout(s);
    if (g_hold.Holds(s)) return CellsMouse(s, msg, wp, lp);
    // The zone is the one ChooseZone last stored, not one derived from this message's point. That
    // is how a drag begun in a header can keep its handler after leaving it.
    switch (s->zone) {
        case kZoneBorder: return BorderMouse(s, msg, wp, lp);
        case kZoneColumnHeader: return ColumnHeaderMouse(s, msg, wp, lp);
        case kZoneRowHeader: return RowHeaderMouse(s, msg, wp, lp);
        default: return CellsMouse(s, msg, wp, lp);
    }
}

void ChooseZone(Spread* s, POINT p) {
    s->zoneCol = ColumnAt(s, p.x);
    // The row header is tested first, so the corner where both headers meet counts as row header.
    if (p.x < s->rowHeaderW) {
        s->zone = kZoneRowHeader;
        return;
    }
    if (p.y > s->colHeaderH) {
        s->zone = kZoneCells;
        return;
    }
    s->zone = kZoneColumnHeader;
    if (!(s->style & KWSPS_SIZECOLUMNS)) return;
    int right = s->rowHeaderW;
    ForDisplayed(s, [&](DWORD c) {
        // Hidden columns have no edge to grab. The callback returns true to go on to the next
        // column and false to stop.
        if (!s->cols[c].pixelWidth) return true;
        right += s->cols[c].pixelWidth;
        // An edge at x 100 is grabbed from 98 to 104. Where narrow columns make these bands
        // overlap, the leftmost edge wins.
        if (p.x >= right - 2 && p.x <= right + 4) {
            s->zone = kZoneBorder;
            s->zoneCol = c;
            s->borderOffset = p.x - right;
            return false;
        }
        // Edges only move right from here, so once one lies 8 pixels or more past the pointer no
        // later one can match.
        return right < p.x + 8;
    });
}

}  // namespace kwspr
