// The spread's private messages (KWSPRM_): how owners configure the grid (columns, data source,
// layout, styles, the selection state) and query it (cells, the selection, sizes, the commands
// available). Called from the window procedure on the UI thread.
#include <algorithm>
#include <cstring>

#include "kernel/controls/spreadimpl.h"
#include "platform/arith.h"
#include "platform/controls.h"

namespace kwspr {
namespace {

// Answers one message at a time through a single switch. Plain settings are read from or written
// straight to the Spread's fields, while work on cells, layout and selection goes to shared
// helpers and the installed data source. Cases that need pixel sizes or scroll positions call
// EnsureLayout before reading them, and cases that touch cells mostly test HasData first. Rows
// usually arrive in wp and columns in the low word of lp, and a cell position is returned with the
// column in the high word and the row in the low word. CellInfo serves the one query that fills a
// whole record about a cell.
LRESULT CellInfo(Spread* s, tKWSPREADCELLINFO* info) {
    if (!info || !HasData(s)) return 0;
    // The row's own record is fetched before the cell's, the order in which Paint also works. A
    // missing row leaves rowText null with length 0, while a missing cell gives an empty string,
    // so a caller can print text but must test rowText.
    tKWSPREADCELL* r = s->data.GetRowInfo(&s->data, info->row);
    info->rowText = r ? r->text : nullptr;
    info->rowLength = r && r->text ? DWORD(std::strlen(r->text)) : 0;
    tKWSPREADCELL* c = CellText(s, info->row, info->column, info->purpose);
    info->text = c ? c->text : "";
    info->length = DWORD(std::strlen(info->text));
    info->filled = 1;
    return 0;
}

}  // namespace

// Dispatches a private message; a number it does not know returns 0, which is also a valid answer
// to many queries. Pointers in wp and lp are cast without a size check, so the caller must pass
// the structure that the message expects.
LRESULT Private(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case KWSPRM_SETUSERFLAG: {
            // The old setting is read before the flag changes, so the caller can put it back
            // later.
            const LRESULT was = (s->flags & kUserFlag) ? 1 : 0;
            if (wp) s->flags |= kUserFlag;
            else s->flags &= ~kUserFlag;
            return was;
        }
        case KWSPRM_MOVECOLUMNS: MoveColumns(s, DWORD(wp), reinterpret_cast<const tKWSPREADRANGE*>(lp)); return 0;
        case KWSPRM_GETCOLUMNCOUNT: return s->colCount;
        case KWSPRM_GETCOLUMNS:
            // With a null lp only the column array's address is returned. The filled set holds the
            // spread's own column and name pointers, not copies, so it describes live storage.
            if (auto* set = reinterpret_cast<tKWSPREADCOLSET*>(lp))
                *set = tKWSPREADCOLSET{s->colCount, s->capacity, s->frozen, s->cols, s->names, DWORD(s->namesSize)};
            return reinterpret_cast<LRESULT>(s->cols);
        case KWSPRM_SETCOLUMNS: {
            _spreadcol* old = s->cols;
            SetColumns(s, reinterpret_cast<const tKWSPREADCOLSET*>(lp));
            return reinterpret_cast<LRESULT>(old);
        }
        case KWSPRM_GETSELECTION: {
            const tKWSPREADRANGE* cur = CurrentRange(s);
            // Without a current range the current cell stands in as a range of one cell, so the
            // code below needs no separate case.
            tKWSPREADRANGE r = cur ? *cur : tKWSPREADRANGE{s->curRow, s->curCol, s->curRow, s->curCol};
            // A null lp asks for the packed current cell: row 5, column 2 gives 0x00020005. Both
            // parts are cut to 16 bits, so row 70000 comes back as 4464; large grids need one of
            // the structure forms.
            if (!lp) return LRESULT((DWORD(s->curCol & 0xFFFF) << 16) | (s->curRow & 0xFFFF));
            // Mode 0 hands out the range as stored, so its first corner may lie below or to the
            // right of its last. The result tells whether it spans more than one cell.
            if (wp == 0) {
                *reinterpret_cast<tKWSPREADRANGE*>(lp) = r;
                return r.firstRow != r.lastRow || r.firstColumn != r.lastColumn;
            }
            // Puts two ends in order and limits the upper one to the last index. Ends 7 and 3 with
            // a count of 5 give 3 to 4; if either end is H the result is the whole extent, 0 to 4.
            // An empty grid gives an upper end of 0 rather than wrapping below zero.
            auto norm = [&](DWORD a, DWORD b, DWORD count, DWORD* lo, DWORD* hi) {
                if (a == H || b == H) *lo = 0, *hi = count ? count - 1 : 0;
                else *lo = std::min(a, b), *hi = std::min(std::max(a, b), count ? count - 1 : 0);
            };
            DWORD r0, r1, c0, c1;
            norm(r.firstRow, r.lastRow, s->rowCount, &r0, &r1);
            norm(r.firstColumn, r.lastColumn, s->colCount, &c0, &c1);
            if (wp == 1) {
                *reinterpret_cast<tKWSPREADRANGE*>(lp) = tKWSPREADRANGE{r0, c0, r1, c1};
                return r0 != r1 || c0 != c1;
            }
            // Other modes write six DWORDs: current row and column, first row and column, then the
            // number of rows and of columns. Rows 3 to 4 count as 2 because both ends are
            // included. The caller's buffer must hold all six.
            auto* six = reinterpret_cast<DWORD*>(lp);
            six[0] = s->curRow, six[1] = s->curCol, six[2] = r0, six[3] = c0, six[4] = r1 - r0 + 1, six[5] = c1 - c0 + 1;
            return six[4] > 1 || six[5] > 1;
        }
        case KWSPRM_SETCURCELL: {
            const DWORD row = ClampRow(s, DWORD(wp)), col = ClampCol(s, LOWORD(lp));
            EnsureVisible(s, row, col);
            SetCurrent(s, row, col, true);
            // The answer is read back from the spread and not from the request, so the caller sees
            // the cell that really became current.
            return LRESULT((DWORD(s->curCol & 0xFFFF) << 16) | (s->curRow & 0xFFFF));
        }
        case KWSPRM_GETCURRENTTEXT: {
            if (!HasData(s)) return 0;
            const tKWSPREADRANGE r = RangeForCommands(s);
            s->data.GetRowInfo(&s->data, r.firstRow);
            tKWSPREADCELL* c = CellText(s, r.firstRow, r.firstColumn, KWSPP_DISPLAY);
            const char* t = c ? c->text : "";
            const size_t len = std::strlen(t);
            // A null buffer or zero size makes this a length query. Otherwise at most wp - 1
            // characters are copied and a terminator added: "Hello" into 4 bytes gives "Hel". The
            // result is still the full length, 5, so the caller can detect the cut.
            if (lp && wp) {
                const size_t n = std::min<size_t>(len, size_t(wp) - 1);
                std::memcpy(reinterpret_cast<char*>(lp), t, n);
                reinterpret_cast<char*>(lp)[n] = '\0';
            }
            return LRESULT(len);
        }
        case KWSPRM_SETCURRENTTEXT:
            if (HasData(s) && lp)
                ApplyUpdate(s, s->curRow, s->curCol,
                            s->data.SetCellText(&s->data, s->curRow, s->curCol, int(wp), reinterpret_cast<const char*>(lp)));
            return 0;
        case KWSPRM_GETROWINFO: {
            // Minus one means the current row, whether it was sent as a full-width value or as 32
            // bits extended with zeros. On a 64-bit build the first comparison alone would miss
            // the second form.
            const DWORD row = wp == WPARAM(-1) || int(wp) == -1 ? s->curRow : DWORD(wp);
            if (HasData(s) && row < s->rowCount) return reinterpret_cast<LRESULT>(s->data.GetRowInfo(&s->data, row));
            // Without data, or for a row past the end, the caller gets the empty cell's record in
            // place of a row's.
            return reinterpret_cast<LRESULT>(EmptyCell(&s->data));
        }
        case KWSPRM_GETEDITCMDS: return EditCommands(s);
        case KWSPRM_GETLAYOUT:
            if (auto* l = reinterpret_cast<tKWSPREADLAYOUT*>(lp)) {
                EnsureLayout(s);
                l->rowNumberHint = int(s->rowHint);
                l->rowHeaderWidth = s->rowHeaderW;
                l->columnHeaderHeight = s->colHeaderH;
            }
            return 0;
        case KWSPRM_NOTIFY: return NotifyCurrent(s, LOWORD(wp));
        case KWSPRM_GETDATA:
            // The data source structure is copied out. Its size is returned even for a null lp, so
            // a caller can ask for the size first.
            if (lp) *reinterpret_cast<tKWSPREADDATA*>(lp) = s->data;
            return sizeof(tKWSPREADDATA);
        case KWSPRM_SETDATA: InstallData(s, reinterpret_cast<const tKWSPREADDATA*>(lp)); return sizeof(tKWSPREADDATA);
        case KWSPRM_REFRESHROWS:
        case KWSPRM_REFRESHFROMROW: {
            // Both refresh messages run the same code. Clearing the flag first marks the queued
            // refresh as done, even when there is no data to refresh. The row count from before is
            // returned so the caller can compare.
            s->refreshQueued = false;
            const DWORD old = s->rowCount;
            if (HasData(s)) RefreshRows(s);
            return old;
        }
        case KWSPRM_GETROWCOUNT: return s->rowCount;
        case KWSPRM_GETTOPROW: return s->vs.pos;
        case KWSPRM_SETTOPROW: {
            const int old = s->vs.pos;
            EnsureLayout(s);
            // A header row, or a value too large for 32 bits such as a 64-bit minus one, scrolls
            // to row 0 and is not cut down to an arbitrary row.
            ScrollTo(s, HeaderRow(DWORD(wp), s->rowCount) || wp > 0xFFFFFFFF ? 0 : DWORD(wp), kKeep);
            return old;
        }
        case KWSPRM_CANUNDO: {
            // While the editor is open undo belongs to the edit control, so the question goes
            // there and the data source is not asked.
            if (s->state == kEditing) return SendMessageA(s->edit, EM_CANUNDO, 0, 0);
            if (s->state != kIdle && s->state != kEditClosedBySelection) return 0;
            const tKWSPREADRANGE r = RangeForCommands(s);
            // The undo question travels through the clipboard query: a null format list with count
            // 0, and WM_UNDO as the command. KWSPRM_UNDO runs the same command through
            // ClipCommand.
            return s->data.GetClipFormats(&s->data, &r, nullptr, 0, WM_UNDO);
        }
        case KWSPRM_UNDO: {
            if (s->state == kEditing) return SendMessageA(s->edit, EM_UNDO, 0, 0);
            if (!HasData(s)) return 0;
            const tKWSPREADRANGE r = RangeForCommands(s);
            const LONG_PTR f = s->data.ClipCommand(&s->data, &r, nullptr, nullptr, WM_UNDO);
            // The data source's result tells RepaintBy what changed, and the same value goes back
            // to the caller.
            RepaintBy(s, f);
            return f;
        }
        case KWSPRM_GETFROZENCOLS: return s->frozen;
        case KWSPRM_SETFROZENCOLS: {
            const DWORD old = s->frozen;
            s->frozen = std::min(DWORD(wp), s->colCount);
            // A scroll position equal to the old frozen count means that the grid stood at its
            // leftmost position, so it moves along with the count. Going from 0 to 2 frozen
            // columns turns position 0 into 2; otherwise the first scrolled column would be one
            // that is now frozen. A grid scrolled further right keeps its position.
            if (DWORD(s->hs.pos) == old) s->hs.pos = int(s->frozen);
            ComputeAreas(s);
            ComputeScroll(s);
            InvalidateAll(s);
            return old;
        }
        case KWSPRM_INVALIDATECELL: {
            const DWORD col = LOWORD(lp);
            // 0xFFFF in a low word is turned into H for the row or the column. A nonzero high word
            // of lp paints at once instead of waiting for the next WM_PAINT.
            InvalidateCell(s, LOWORD(wp) == 0xFFFF ? H : DWORD(wp), col == 0xFFFF ? H : col, 0);
            if (HIWORD(lp)) UpdateWindow(s->hwnd);
            return 0;
        }
        case KWSPRM_GETEDITWND: return reinterpret_cast<LRESULT>(s->edit);
        case KWSPRM_GETNOTIFYWND: return reinterpret_cast<LRESULT>(s->notify);
        case KWSPRM_SETNOTIFYWND: {
            HWND w = reinterpret_cast<HWND>(wp);
            // A handle that is not a window leaves the present target in place. Null fails this
            // test too, so the target can be replaced but not cleared.
            if (!IsWindow(w)) return 0;
            HWND old = s->notify;
            s->notify = w;
            return reinterpret_cast<LRESULT>(old);
        }
        case KWSPRM_GETVIEWSTATE:
            if (auto* v = reinterpret_cast<tKWSPREADVIEWSTATE*>(lp)) {
                // Where the style does not allow several rows or columns, the saved end is set
                // equal to the start, so the state never describes a selection that the style
                // forbids.
                const tKWSPREADRANGE r = RangeForCommands(s);
                *v = tKWSPREADVIEWSTATE{r.firstRow, r.firstColumn, (s->style & KWSPS_MULTIROW) ? r.lastRow : r.firstRow,
                                        (s->style & KWSPS_MULTICOLUMN) ? r.lastColumn : r.firstColumn, DWORD(s->vs.pos),
                                        DWORD(s->hs.pos)};
            }
            // The result is the size of the six DWORDs, and it is returned even when lp is null.
            return 24;
        case KWSPRM_SETVIEWSTATE:
            if (auto* v = reinterpret_cast<const tKWSPREADVIEWSTATE*>(lp)) {
                // Limits a saved index to the grid as it is now: row 25 becomes 9 when ten rows
                // are left. H passes through unchanged and an empty grid gives 0.
                auto row = [&](DWORD r) { return r == H ? H : std::min(r, s->rowCount ? s->rowCount - 1 : 0); };
                auto col = [&](DWORD c) { return c == H ? H : std::min(c, s->colCount ? s->colCount - 1 : 0); };
                SetCurrent(s, row(v->firstRow), col(v->firstColumn), true);
                if (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) ExtendTo(s, row(v->lastRow), col(v->lastColumn));
                EnsureLayout(s);
                // Scrolling comes after the selection steps, so the saved top row and first column
                // are what remain on screen.
                ScrollTo(s, row(v->topRow), col(v->firstScrolledColumn));
            }
            return 24;
        case KWSPRM_GETSELEND: {
            const tKWSPREADRANGE r = RangeForCommands(s);
            return LRESULT((DWORD(r.lastColumn & 0xFFFF) << 16) | (r.lastRow & 0xFFFF));
        }
        case KWSPRM_EXTENDSEL: {
            // A header position is taken as index 0 before the usual clamping, so extending onto a
            // header selects up to the first row or column.
            const DWORD row = HeaderRow(DWORD(wp), s->rowCount) ? 0 : ClampRow(s, DWORD(wp));
            const DWORD col = HeaderRow(LOWORD(lp), s->colCount) ? 0 : ClampCol(s, LOWORD(lp));
            EnsureVisible(s, row, col);
            ExtendTo(s, row, col);
            const tKWSPREADRANGE r = RangeForCommands(s);
            return LRESULT((DWORD(r.lastColumn & 0xFFFF) << 16) | (r.lastRow & 0xFFFF));
        }
        case KWSPRM_GETCELLINFO: return CellInfo(s, reinterpret_cast<tKWSPREADCELLINFO*>(lp));
        case KWSPRM_SETCELLTEXT:
            if (auto* info = reinterpret_cast<tKWSPREADCELLINFO*>(lp); info && HasData(s) && info->text)
                ApplyUpdate(s, info->row, info->column,
                            s->data.SetCellText(&s->data, info->row, info->column, info->purpose, info->text));
            return 0;
        case KWSPRM_FITCOLUMNS:
            if (auto* set = reinterpret_cast<tKWSPREADCOLSET*>(lp); set && set->columns) {
                // The widths go into the caller's column array and not the spread's own, and the
                // fitting needs current font and row measures.
                EnsureLayout(s);
                FitColumns(s, set->columns, set->count);
            }
            return 0;
        case KWSPRM_SETLAYOUTSIZE: {
            EnsureLayout(s);
            const int rowH = s->rowH, headerH = s->colHeaderH;
            RECT wr, cr;
            GetWindowRect(s->hwnd, &wr);
            GetClientRect(s->hwnd, &cr);
            // Window height minus client height is everything outside the client area, such as
            // borders. SetWindowPos takes the outer size, so this must be added back.
            const int frameH = (wr.bottom - wr.top) - (cr.bottom - cr.top);
            int rows = int(wp);
            // Zero rows means as many whole rows as fit now: a client height of 100 with a
            // 20-pixel header and 16-pixel rows gives 5. The height then set is 5 * 16 + 20 + 1
            // plus the frame. At least one row is kept.
            if (!rows) rows = std::max(1, (cr.bottom - headerH) / std::max(1, rowH));
            SetWindowPos(s->hwnd, nullptr, 0, 0, wr.right - wr.left, rows * rowH + headerH + 1 + frameH,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            ApplyLayout(s, reinterpret_cast<tKWSPREADLAYOUT*>(lp));
            return 0;
        }
        case KWSPRM_SETDLGCODE: s->dlgCode = DWORD(lp); return 0;
        case KWSPRM_BEGINEDIT:
            // An editor that was closed by a selection may be reopened even when HasData fails.
            if (HasData(s) || s->state == kEditClosedBySelection) OpenEditor(s);
            return 0;
        case KWSPRM_ENDEDIT: CommitEdit(s); return 0;
        case KWSPRM_UPDATECELL: {
            const DWORD col = LOWORD(lp) == 0xFFFF ? H : LOWORD(lp);
            ApplyUpdate(s, DWORD(wp), col, HIWORD(lp));
            return 0;
        }
        case KWSPRM_CANEDITCELL: {
            auto* info = reinterpret_cast<tKWSPREADCELLINFO*>(lp);
            if (!info || !HasData(s)) return 0;
            return s->data.CanEditCell(&s->data, info->row, info->column, info->purpose);
        }
        case KWSPRM_HITTEST: {
            EnsureLayout(s);
            // wp is the horizontal and lp the vertical position in client pixels, not a packed
            // point.
            const DWORD col = ColumnAt(s, int(wp)), row = RowAt(s, int(lp));
            return LRESULT((DWORD(col & 0xFFFF) << 16) | (row & 0xFFFF));
        }
        case KWSPRM_GETSTYLE: return s->style;
        case KWSPRM_SETSTYLE:
            // Only the low 16 bits are replaced; the high half keeps its present value whatever wp
            // holds.
            s->style = (s->style & 0xFFFF0000) | (DWORD(wp) & 0xFFFF);
            // The unit is a field under the mask 0x70, so it is compared as a whole and not tested
            // as one bit. The result is mirrored into kRowPaint, the flag that PaintCell reads.
            if ((s->style & 0x70) == KWSPS_ROWUNIT) s->flags |= kRowPaint;
            else s->flags &= ~kRowPaint;
            InvalidateAll(s);
            return 0;
        case KWSPRM_SETLAYOUT: ApplyLayout(s, reinterpret_cast<tKWSPREADLAYOUT*>(lp)); return 0;
        case KWSPRM_SUSPEND:
            if (wp) {
                // The edit is committed before the state is overwritten, because kSuspended
                // replaces the state that records an open editor. Resuming goes to idle and
                // repaints what was missed; it does not reopen the editor.
                CommitEdit(s);
                s->state = kSuspended;
            } else {
                s->state = kIdle;
                InvalidateAll(s);
            }
            return 0;
        case KWSPRM_INVALIDATERANGE:
            // The whole grid is invalidated and lp is not read. A nonzero wp paints immediately.
            InvalidateAll(s);
            if (wp) UpdateWindow(s->hwnd);
            return 0;
        case KWSPRM_ENSUREVISIBLE: EnsureVisible(s, ClampRow(s, DWORD(wp)), ClampCol(s, LOWORD(lp))); return 0;
        case KWSPRM_SETSORT:
            s->sortDir = int(wp);
            // A column beyond the end is held at colCount, which matches no column, so no header
            // shows the arrow. With 5 columns, 9 becomes 5.
            s->sortCol = LOWORD(lp) == 0xFFFF ? H : std::min<DWORD>(LOWORD(lp), s->colCount);
            InvalidateAll(s);
            return s->sortCol;
        case KWSPRM_SETEXSTYLE: s->exStyle = DWORD(wp); InvalidateAll(s); return 0;
        case KWSPRM_GETRANGES:
            // wp is the buffer's capacity in ranges. If it is too small nothing is copied and 0 is
            // returned; KWSPRM_GETRANGECOUNT gives the size needed.
            if (!lp || wp < s->ranges.size()) return 0;
            std::copy(s->ranges.begin(), s->ranges.end(), reinterpret_cast<tKWSPREADRANGE*>(lp));
            return 1;
        case KWSPRM_GETRANGECOUNT: return LRESULT(s->ranges.size());
        case KWSPRM_SETRANGES: {
            InvalidateAll(s);
            if (!(s->exStyle & KWSPXS_MULTIRANGE)) return 0;
            const auto* src = reinterpret_cast<const tKWSPREADRANGE*>(lp);
            // A null lp or a zero count empties the list. The ranges are stored as given, without
            // the clamping that KWSPRM_SETSELSTATE applies.
            s->ranges.assign(src ? src : nullptr, src ? src + wp : nullptr);
            if (s->ranges.empty()) {
                // An active index of -1 goes with an empty list, and the anchor then returns to
                // the current cell. Otherwise the first range is active and its first corner is
                // the anchor. Index, list and anchor must change together.
                s->active = -1;
                s->anchorRow = s->curRow, s->anchorCol = s->curCol;
            } else {
                s->active = 0;
                s->anchorRow = s->ranges[0].firstRow, s->anchorCol = s->ranges[0].firstColumn;
            }
            return 1;
        }
        case KWSPRM_GETSELSTATE: {
            auto* st = reinterpret_cast<tKWSPREADSELSTATE*>(lp);
            if (!st) return 0;
            // First half of a two-step query: with no range buffer only the count is written, so
            // the caller can allocate and ask again.
            if (!st->ranges) {
                st->rangeCount = DWORD(s->ranges.size());
                return 1;
            }
            if (st->rangeCount <= s->ranges.size()) return 0;
            *st = tKWSPREADSELSTATE{DWORD(s->vs.pos), DWORD(s->hs.pos), s->anchorRow, s->anchorCol, s->curRow,
                                    s->curCol, DWORD(s->ranges.size()), st->ranges};
            std::copy(s->ranges.begin(), s->ranges.end(), st->ranges);
            return 1;
        }
        case KWSPRM_SETSELSTATE: {
            auto* st = reinterpret_cast<const tKWSPREADSELSTATE*>(lp);
            if (!st) return 0;
            auto row = [&](DWORD r) { return r == H ? H : std::min(r, s->rowCount ? s->rowCount - 1 : 0); };
            auto col = [&](DWORD c) { return c == H ? H : std::min(c, s->colCount ? s->colCount - 1 : 0); };
            // The old ranges are dropped and each saved one is limited to the present grid before
            // it is stored. A state saved before rows were removed therefore cannot leave a range
            // end past the last row.
            s->ranges.clear();
            for (DWORD i = 0; st->ranges && i < st->rangeCount; ++i) {
                const tKWSPREADRANGE& r = st->ranges[i];
                s->ranges.push_back(tKWSPREADRANGE{row(r.firstRow), col(r.firstColumn), row(r.lastRow), col(r.lastColumn)});
            }
            // The active index and anchor are set before SetCurrent, so the restored list is
            // complete when the current cell changes.
            s->active = s->ranges.empty() ? -1 : 0;
            s->anchorRow = row(st->anchorRow);
            s->anchorCol = col(st->anchorColumn);
            SetCurrent(s, row(st->currentRow), col(st->currentColumn), false);
            EnsureLayout(s);
            ScrollTo(s, row(st->topRow), col(st->firstScrolledColumn));
            InvalidateAll(s);
            return 0;
        }
        case KWSPRM_GETIDEALSIZE: {
            EnsureLayout(s);
            const auto* avail = reinterpret_cast<const SIZE*>(wp);
            auto* out = reinterpret_cast<SIZE*>(lp);
            // Sums are kept in 64 bits because rows times height can exceed an int: 200 million
            // rows of 16 pixels make 3.2 billion. The values are cut to the largest LONG when they
            // are written out.
            long long w = s->rowHeaderW, h = (long long)s->rowCount * s->rowH + s->colHeaderH;
            for (DWORD c = 0; c < s->colCount; ++c)
                if (s->cols[c].width >= 0) w += MulDiv(s->cols[c].width, s->digitW, 8);
            if (s->rowHeaderW || s->colHeaderH) w += 4, h += 4;
            LRESULT bits = 0;
            if (avail) {
                // The order matters: a horizontal bar takes height and so can make a vertical one
                // necessary, and the vertical bar takes width, so the width is tested again
                // afterwards. Bit 1 reports the vertical bar and bit 0 the horizontal one. A
                // single row or column asks for no bar.
                if (avail->cx < w && s->colCount > 1) h += GetSystemMetrics(SM_CYHSCROLL);
                if (avail->cy < h && s->rowCount > 1) w += GetSystemMetrics(SM_CXVSCROLL), bits |= 2;
                if (avail->cx < w && s->colCount > 1) bits |= 1;
            }
            if (out) *out = SIZE{LONG(std::min<long long>(w, 0x7FFFFFFF)), LONG(std::min<long long>(h, 0x7FFFFFFF))};
            return bits;
        }
        case KWSPRM_SETSCROLLMODE:
            // Both bits are cleared and then set again for each argument that is zero: wp 1 with
            // lp 0 allows horizontal scrolling and blocks vertical.
            s->flags = (s->flags & ~(kNoHScroll | kNoVScroll)) | (wp ? 0 : kNoHScroll) | (lp ? 0 : kNoVScroll);
            return 0;
        case KWSPRM_FREECONTROLS: FreeAllHosted(s); return 0;
        case KWSPRM_GETROWHEIGHT: EnsureLayout(s); return s->rowH;
        case KWSPRM_ENABLESCROLLBAR: EnableScrollBar(s->hwnd, LOWORD(wp), UINT(lp)); return 0;
        default: return 0;
    }
}

}  // namespace kwspr
