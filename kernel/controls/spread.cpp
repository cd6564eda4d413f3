// The spread grid (see spread.h): the instance record's life from WM_CREATE to WM_DESTROY, the
// data source installed with its defaults for empty slots, the notifications, the middle
// button's auto-scroll and the window procedure that hands each message to its file. The
// class registration is here too. UI thread only.
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/controls/kwwheel.h"
#include "kernel/controls/spreadimpl.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/uilook.h"
#include "platform/clipboard.h"
#include "platform/controls.h"
#include "platform/module.h"
#include "platform/shellapi.h"

namespace kwspr {

// Window procedure of the system EDIT class, saved by SpreadInitialize before it puts EditProc in
// its place. It is null until then, and a later SpreadInitialize that finds the edit class
// registered leaves it as it is.
WNDPROC g_editClassProc = nullptr;

// Resets the one cell record inside `d` and returns its address, so each answer overwrites the one
// before and must be read first. Without a text buffer the text is a literal and size 0 says that
// nothing may be written there.
tKWSPREADCELL* EmptyCell(tKWSPREADDATA* d) {
    d->cell.text = d->textBuffer ? d->textBuffer : const_cast<char*>("");
    d->cell.size = d->textBuffer ? DWORD(kTextSize) : 0;
    if (d->textBuffer) d->textBuffer[0] = '\0';
    d->cell.length = 0;
    d->cell.state = 0;
    d->cell.format = 0;
    d->cell.bitmap = nullptr;
    d->cell.imageWidth = d->cell.imageHeight = 0;
    d->cell.value = 0;
    return &d->cell;
}

namespace {

DWORD DefGetRowCount(tKWSPREADDATA* d) { return d->rowCount; }
tKWSPREADCELL* DefGetCellText(tKWSPREADDATA* d, DWORD, DWORD, int) { return EmptyCell(d); }
int DefCanEditCell(tKWSPREADDATA*, DWORD, DWORD, int) { return 0; }
UINT DefSetCellText(tKWSPREADDATA*, DWORD, DWORD, int, const char*) { return 0; }
tKWSPREADCELL* DefGetRowInfo(tKWSPREADDATA* d, DWORD) { return EmptyCell(d); }
// The format list ends with a 0, so an empty list still needs its first slot written when the
// caller passes an array.
int DefGetClipFormats(tKWSPREADDATA*, const tKWSPREADRANGE*, UINT* formats, int, UINT) {
    if (formats) formats[0] = 0;
    return 0;
}
LONG_PTR DefClipCommand(tKWSPREADDATA*, const tKWSPREADRANGE*, const UINT*, const void*, UINT) { return 0; }
// The row's number in the control's own text buffer: the cell record is shared with the cells,
// so it keeps the buffer's whole size for the texts asked after it.
tKWSPREADCELL* DefGetRowHeaderText(tKWSPREADDATA* d, DWORD row, DWORD, int) {
    // Row 0 reads "1". A row past the end or a missing buffer leaves the empty text, and strlen
    // still works because EmptyCell does not leave the text null.
    tKWSPREADCELL* c = EmptyCell(d);
    if (row < d->rowCount && d->textBuffer) std::snprintf(d->textBuffer, kTextSize, "%u", unsigned(row + 1));
    c->length = DWORD(std::strlen(c->text));
    return c;
}
// Returns 0 only when the range starts on a real row and covers exactly one real column, otherwise
// 1. From row 3, columns 2 to 2 give 0 and columns 2 to 4 give 1; the last row plays no part.
int DefKeyFilter(tKWSPREADDATA*, const tKWSPREADRANGE* r, UINT, WPARAM, LPARAM) {
    const bool oneRealColumn = !IsHeader(r->firstColumn) && r->firstColumn == r->lastColumn;
    return !(!IsHeader(r->firstRow) && oneRealColumn);
}
UINT DefGetCellUpdate(tKWSPREADDATA*, DWORD, DWORD) { return KWSPU_ROW; }
int DefGetBestWidth(tKWSPREADDATA*, DWORD) { return 0; }

}  // namespace

// Fills the spread's single notification record and sends it to the parent taken at creation,
// returning the parent's answer. The send is synchronous, so the handler runs before this returns,
// and a notification raised inside it overwrites the same record. Without a parent the record is
// still filled and the answer is 0.
LRESULT Notify(Spread* s, UINT code, DWORD row, DWORD col, int x, int y) {
    s->nm.hdr.hwndFrom = s->hwnd;
    s->nm.hdr.idFrom = UINT_PTR(GetDlgCtrlID(s->hwnd));
    s->nm.hdr.code = code;
    s->nm.row = row;
    s->nm.column = col;
    s->nm.x = x;
    s->nm.y = y;
    if (!s->notify) return 0;
    return SendMessageA(s->notify, WM_NOTIFY, s->nm.hdr.idFrom, reinterpret_cast<LPARAM>(&s->nm));
}
LRESULT NotifyCurrent(Spread* s, UINT code) { return Notify(s, code, s->curRow, s->curCol); }

// Asks the data source for a cell and replaces a null text with an empty one, in the source's own
// record. A null record is passed on, so callers must test the result before reading it.
tKWSPREADCELL* CellText(Spread* s, DWORD row, DWORD col, int purpose) {
    tKWSPREADCELL* c = s->data.GetCellText(&s->data, row, col, purpose);
    if (c && !c->text) c->text = const_cast<char*>("");
    return c;
}

// Header text of a column, read within the names block only.
const char* ColumnName(const Spread* s, DWORD col) {
    if (!s->names || col >= s->colCount) return "";
    const size_t off = s->cols[col].nameOffset;
    // This test also keeps `namesSize - off` below from wrapping around, since both are unsigned.
    if (off >= s->namesSize) return "";
    // The last text of a sized block may lack its terminator: such a header reads empty.
    return std::memchr(s->names + off, 0, s->namesSize - off) ? s->names + off : "";
}

// The size of the names block: `count` NUL-terminated texts one after the other.
size_t MeasureNames(const char* names, DWORD count) {
    if (!names) return 0;
    size_t at = 0;
    // Each text adds its length plus its terminator: "A" and "Bc" give 2 + 3 = 5, and an empty
    // text adds 1. The block must really hold `count` texts, because strlen has no other limit
    // here.
    for (DWORD i = 0; i < count; ++i) at += std::strlen(names + at) + 1;
    return at;
}

// Takes over a data source, or suspends the grid when given null. Suspending closes an open editor
// without CommitEdit and leaves the previous table in `s->data`.
void InstallData(Spread* s, const tKWSPREADDATA* d) {
    if (!d) {
        if (s->state == kEditing) CloseEditor(s, kIdle);
        s->state = kSuspended;
        InvalidateAll(s);
        return;
    }
    // The table is copied, so the caller's record may go away after the call, but the functions it
    // points to must stay valid. Empty slots get defaults because callers such as CellText call
    // through them without a test.
    s->data = *d;
    tKWSPREADDATA& x = s->data;
    x.window = s->hwnd;
    if (!x.GetRowCount) x.GetRowCount = DefGetRowCount;
    if (!x.GetCellText) x.GetCellText = DefGetCellText;
    if (!x.CanEditCell) x.CanEditCell = DefCanEditCell;
    if (!x.SetCellText) x.SetCellText = DefSetCellText;
    if (!x.GetRowInfo) x.GetRowInfo = DefGetRowInfo;
    if (!x.GetClipFormats) x.GetClipFormats = DefGetClipFormats;
    if (!x.ClipCommand) x.ClipCommand = DefClipCommand;
    if (!x.GetRowHeaderText) x.GetRowHeaderText = DefGetRowHeaderText;
    if (!x.KeyFilter) x.KeyFilter = DefKeyFilter;
    if (!x.GetCellUpdate) x.GetCellUpdate = DefGetCellUpdate;
    if (!x.GetBestWidth) x.GetBestWidth = DefGetBestWidth;
    // The copy brought in the caller's buffer pointers; the spread's own buffer must replace them,
    // since the default row header writes up to kTextSize bytes there.
    x.textBuffer = s->buffer;
    x.cell.text = s->buffer;
    x.cell.size = kTextSize;
    if (s->state == kNoData) s->state = kIdle;
    // Forgets the old source's count before RefreshRows runs. DWORD(-1) is 4294967295, so a new
    // source with as many rows as the old one still differs from the stored count.
    s->rowCount = DWORD(-1);
    RefreshRows(s);
    InvalidateAll(s);
}

namespace {

// Null before Create has stored the record and again after Destroy has cleared it.
Spread* Get(HWND hwnd) { return reinterpret_cast<Spread*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)); }

// Builds the record for WM_CREATE. Only a failed allocation makes it return false, which becomes
// -1 and makes the window creation fail; a failed edit control leaves `s->edit` null instead.
bool Create(HWND hwnd, const CREATESTRUCTA* cs) {
    auto* s = new (std::nothrow) Spread;
    if (!s) return false;
    s->hwnd = hwnd;
    // The low 16 bits hold the control's own styles; the WS_ bits above them are read from
    // `cs->style` directly.
    s->style = DWORD(cs->style) & 0xFFFF;
    if ((s->style & 0x70) == KWSPS_ROWUNIT) s->flags |= kRowPaint;
    if (!(s->style & KWSPS_KEEPCURRECT)) s->flags |= 0x0001;
    if (cs->style & WS_BORDER) s->flags |= 0x0020;
    s->madeWithHBar = (cs->style & WS_HSCROLL) != 0;
    for (int i = 0; i < 4; ++i) s->builtin[i] = _spreadcol{80, 0, 0x8001, 0, DWORD(i), nullptr};
    // The columns start in an array inside the record, not in a heap block, so this pointer must
    // not be freed while it points there.
    s->cols = s->builtin;
    s->notify = cs->hwndParent;
    s->data.textBuffer = s->buffer;
    s->data.cell.text = s->buffer;
    s->data.cell.size = kTextSize;
    s->data.GetRowCount = DefGetRowCount;
    // Stored before the edit control is created, so that messages reaching the grid during that
    // call already find the record.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    s->ranges.push_back(tKWSPREADRANGE{0, 0, 0, 0});
    s->active = 0;
    if (s->style & KWSPS_EDIT) {
        // Created without WS_VISIBLE, so it stays hidden at first. For a child window the menu
        // argument is its id, which WM_COMMAND compares with kEditId.
        s->edit = CreateWindowExA(WS_EX_NOPARENTNOTIFY, KWSPREADEDIT_CLASSNAME, "",
                                  WS_CHILD | WS_BORDER | ES_AUTOHSCROLL | ES_WANTRETURN, s->rowHeaderW + 2,
                                  s->colHeaderH + 1, 77, s->rowH - 3, hwnd, reinterpret_cast<HMENU>(UINT_PTR(kEditId)),
                                  cs->hInstance, nullptr);
        if (s->edit) SendMessageA(s->edit, WM_SETFONT, reinterpret_cast<WPARAM>(Font(s)), 0);
    }
    return true;
}

void EndWheelScroll(HWND hwnd);

void Destroy(Spread* s) {
    // A gesture under way ends with the window: a column resize must not leave the pointer
    // confined to where the grid was.
    CaptureLost(s);
    EndWheelScroll(s->hwnd);
    s->autoScroll.Stop(s->hwnd);
    if (s->tipTimer) KillTimer(s->hwnd, kTimerTip);
    FreeAllHosted(s);
    if (s->imageDC) DeleteDC(s->imageDC);
    if (s->tip) DestroyWindow(s->tip);
    if (s->grid) DeleteObject(s->grid);
    // Cleared before the delete: messages that follow WM_DESTROY, such as WM_NCDESTROY, then find
    // no record and go to DefWindowProcA.
    SetWindowLongPtrA(s->hwnd, GWLP_USERDATA, 0);
    delete s;
}

// The middle button's auto-scroll: one record for every spread (one runs at a time); the kernel
// shows the origin mark, captures the mouse, times and scrolls through the scroll bars.
tKWAUTOSCROLL g_wheelScroll{};

// The record is shared, so a spread ends the scroll only if it is the one that started it;
// destroying another grid leaves it running.
void EndWheelScroll(HWND hwnd) {
    if (g_wheelScroll.window == hwnd && KwWheel_AutoScrollInProgress(&g_wheelScroll))
        KwWheel_AutoScrollTerminate(&g_wheelScroll);
}

void StartWheelScroll(HWND hwnd, POINT p) {
    // A scroll still running, in whichever spread, must end before the record is wiped, because
    // the kernel works on that same record.
    if (g_wheelScroll.window && KwWheel_AutoScrollInProgress(&g_wheelScroll)) KwWheel_AutoScrollTerminate(&g_wheelScroll);
    g_wheelScroll = tKWAUTOSCROLL{};
    g_wheelScroll.window = hwnd;
    g_wheelScroll.instance = reinterpret_cast<HINSTANCE>(kwf::KernelModule());
    if (!g_wheelScroll.instance) g_wheelScroll.instance = GetModuleHandleA(nullptr);
    g_wheelScroll.x = p.x;
    g_wheelScroll.y = p.y;
    g_wheelScroll.managed = 1;
    g_wheelScroll.halfSize = g_wheelScroll.period = g_wheelScroll.pixelsPerStep = g_wheelScroll.horizontalDivider =
        KWWHEEL_DEFAULT;
    g_wheelScroll.invalidateOrigin = 1;
    // After a failed start the window field is null again, so EndWheelScroll does not take the
    // record for a running scroll.
    if (!KwWheel_AutoScrollInit(&g_wheelScroll)) g_wheelScroll = tKWAUTOSCROLL{};
}

// Cases that return consume the message; those that break out of the switch end in DefWindowProcA.
LRESULT CALLBACK SpreadProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CREATE) return Create(hwnd, reinterpret_cast<const CREATESTRUCTA*>(lp)) ? 0 : -1;
    Spread* s = Get(hwnd);
    // Messages such as WM_NCCREATE arrive before WM_CREATE, when there is no record yet.
    if (!s) return DefWindowProcA(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_DESTROY: Destroy(s); return 0;
        case WM_SIZE:
            // A minimized window has an empty client area; fitting columns to it would spoil the
            // layout kept for the restore.
            if (wp == SIZE_MINIMIZED) return 0;
            GetClientRect(hwnd, &s->client);
            if (FitColumns(s, s->cols, s->colCount)) InvalidateAll(s);
            ComputeAreas(s);
            ComputeScroll(s);
            s->layoutDirty = true;
            return 0;
        case WM_SETFOCUS:
            if (s->state == kEditing && s->edit && IsWindowVisible(s->edit)) {
                // While a cell is edited the focus belongs to the edit control. `wp` is the window
                // losing the focus: when that is the edit itself, the focus is not thrown back to
                // it.
                if (reinterpret_cast<HWND>(wp) != s->edit) SetFocus(s->edit);
                return 0;
            }
            s->flags |= kFocused;
            NotifyCurrent(s, KWSPRN_SETFOCUS);
            InvalidateAll(s);
            return 0;
        case WM_KILLFOCUS:
            // Focus moving to the grid's own edit is not a loss. The second test matters when both
            // handles are null: no edit exists and no window gains the focus, which is a real
            // loss.
            if (reinterpret_cast<HWND>(wp) == s->edit && s->edit) return 0;
            InvalidateAll(s);
            NotifyCurrent(s, KWSPRN_KILLFOCUS);
            s->flags &= ~kFocused;
            return 0;
        case WM_MOUSEACTIVATE: {
            const LRESULT r = DefWindowProcA(hwnd, msg, wp, lp);
            // Unless the style allows it, a click that activates an inactive top-level window does
            // only that; the mouse message is eaten and selects nothing.
            if (!(s->exStyle & KWSPXS_CLICKACTIVATES) && GetActiveWindow() != GetAncestor(hwnd, GA_ROOT))
                return MA_ACTIVATEANDEAT;
            return r;
        }
        case WM_ENABLE:
            InvalidateAll(s);
            UpdateWindow(hwnd);
            return 0;
        case WM_SETTEXT:
            if (!lp) return 0;
            break;
        case WM_ERASEBKGND:
            // With a valid layout nothing is erased here, yet 1 is returned so that Windows takes
            // the background as done. Otherwise the parent sets the colour on the DC through
            // WM_CTLCOLOREDIT and GetBkColor reads it back.
            if (s->layoutDirty || !HasData(s)) {
                HDC dc = reinterpret_cast<HDC>(wp);
                if (HWND parent = GetParent(hwnd))
                    SendMessageA(parent, WM_CTLCOLOREDIT, wp, reinterpret_cast<LPARAM>(hwnd));
                RECT rc;
                GetClientRect(hwnd, &rc);
                FillSolid(dc, rc, HasData(s) ? GetBkColor(dc) : GetSysColor(COLOR_WINDOW));
            }
            return 1;
        case WM_PAINT: Paint(s); return 0;
        case WM_SYSCOLORCHANGE:
            s->layoutDirty = true;
            InvalidateAll(s);
            return 0;
        case WM_SHOWWINDOW:
            if (wp && HasData(s)) SetCurrent(s, s->curRow, s->curCol, false);
            break;
        case WM_CANCELMODE: CancelMouse(s); break;
        case WM_CAPTURECHANGED:
            // `lp` is the window gaining the capture; when it is this one, the gesture goes on.
            if (reinterpret_cast<HWND>(lp) != hwnd) CaptureLost(s);
            break;
        case WM_SETCURSOR:
            if (reinterpret_cast<HWND>(wp) == hwnd && LOWORD(lp) == HTCLIENT) {
                SetCursor(s->zone == kZoneBorder ? KwGetUICursor(9) : LoadCursorA(nullptr, IDC_ARROW));
                return TRUE;
            }
            break;
        case WM_SETFONT:
            // The font stays the property of whoever sent it, so Destroy does not delete it.
            s->font = reinterpret_cast<HFONT>(wp);
            if (s->edit) SendMessageA(s->edit, WM_SETFONT, reinterpret_cast<WPARAM>(Font(s)), 0);
            s->layoutDirty = true;
            InvalidateAll(s);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
        case WM_CONTEXTMENU: {
            EnsureLayout(s);
            RECT rc;
            POINT p{s->rowHeaderW + 3, s->colHeaderH + 3};
            // A current row or column of H is replaced by the scroll position. If the cell has no
            // rectangle or lies past the right or bottom edge, the point stays just inside the
            // headers: widths of 40 and 20 give (43, 23).
            if (CellRect(s, s->curRow == H ? DWORD(s->vs.pos) : s->curRow, s->curCol == H ? DWORD(s->hs.pos) : s->curCol, &rc) &&
                rc.top < s->client.bottom && rc.left < s->client.right)
                p = POINT{rc.left + 3, rc.top + 3};
            Notify(s, KWSPRN_CONTEXTMENU, s->curRow, s->curCol, p.x, p.y);
            return 0;
        }
        case WM_NCHITTEST: {
            const LRESULT r = DefWindowProcA(hwnd, msg, wp, lp);
            // Done at hit testing because Windows asks for the hit before the cursor, and
            // WM_SETCURSOR depends on `s->zone`. A captured or held gesture keeps its zone.
            if (r == HTCLIENT && GetCapture() != hwnd && !g_hold.spread) {
                // Screen coordinates can be negative on a monitor to the left or above: 0xFFF6
                // must become -10, not 65526.
                POINT p{SHORT(LOWORD(lp)), SHORT(HIWORD(lp))};
                ScreenToClient(hwnd, &p);
                EnsureLayout(s);
                ChooseZone(s, p);
            }
            return r;
        }
        case WM_GETDLGCODE: {
            LRESULT code = s->dlgCode & 0xFFFF;
            const auto* m = reinterpret_cast<const MSG*>(lp);
            if (m && m->message == WM_KEYDOWN) {
                if (m->wParam == VK_ESCAPE) {
                    // During a gesture the grid claims Escape so that it reaches WM_KEYDOWN and
                    // cancels the gesture, instead of closing the dialog.
                    if (GetCapture() == hwnd || g_hold.Holds(s)) code |= DLGC_WANTALLKEYS;
                    else if (s->dlgCode & 0x10000000) code &= ~LRESULT(DLGC_WANTALLKEYS);
                } else if (m->wParam == VK_RETURN && s->state != kEditing) {
                    // Outside editing, Enter is left to the dialog and its default button.
                    code &= ~LRESULT(DLGC_WANTALLKEYS);
                }
            }
            return code;
        }
        case WM_KEYDOWN:
            if (wp == VK_ESCAPE && (s->held != kHeldNone || g_hold.Holds(s))) {
                CancelMouse(s);
                return 0;
            }
            KeyDown(s, wp, lp);
            return 0;
        case WM_KEYUP: return 0;
        case WM_CHAR:
            // Passes on a character that reached the grid although the editor is open. Control
            // characters such as Backspace (0x08) and Enter (0x0D) are dropped.
            if (s->state == kEditing && wp >= 0x20) SendMessageA(s->edit, WM_CHAR, wp, lp);
            return 0;
        case WM_COMMAND:
            if (HIWORD(wp) == EN_CHANGE && LOWORD(wp) == kEditId) {
                s->editChanged = true;
                return 0;
            }
            if (LOWORD(wp) == IDOK && HIWORD(wp) == 0) {
                CommitEdit(s);
                // Posted rather than sent, so the step down is handled after this command has
                // returned.
                if (DWORD(lp) & 0x01000000) PostMessageA(hwnd, WM_KEYDOWN, VK_DOWN, 0);
                return 0;
            }
            if (LOWORD(wp) == IDCANCEL && HIWORD(wp) == 0) {
                CloseEditor(s, kIdle);
                return 0;
            }
            return 0;
        case WM_TIMER:
            if (wp == kTimerTip) {
                // Windows timers repeat, so this one is stopped at its first tick; the flag tells
                // Destroy whether one is still pending.
                KillTimer(hwnd, kTimerTip);
                s->tipTimer = false;
                UpdateTip(s);
            } else if (wp == kTimerDrag || wp == kTimerSelect) {
                s->autoScroll.Tick(s, UINT(wp));
            }
            return 0;
        case WM_HSCROLL:
        case WM_VSCROLL: {
            if (!HasData(s)) return 0;
            EnsureLayout(s);
            const bool vertical = msg == WM_VSCROLL;
            const int pos = ScrollRequest(vertical ? s->vs : s->hs, wp, hwnd, vertical ? SB_VERT : SB_HORZ);
            // kKeep leaves the other axis where it is.
            if (vertical) ScrollTo(s, DWORD(pos), kKeep);
            else ScrollTo(s, kKeep, DWORD(pos));
            return 0;
        }
        case WM_DROPFILES:
            PostMessageA(GetParent(hwnd), msg, wp, lp);
            return 0;
        case WM_MOUSEWHEEL:
            EndWheelScroll(hwnd);
            // The sign of the delta picks the direction code: -120 gives 2, 120 gives 1.
            KwWheel_ScrollWindow(hwnd, 9191, GET_WHEEL_DELTA_WPARAM(wp) < 0 ? 2 : 1, 9191);
            return 105;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP: {
            if (msg == WM_MBUTTONDOWN) StartWheelScroll(hwnd, PointOf(lp));
            else EndWheelScroll(hwnd);
            const LRESULT r = Mouse(s, msg, wp, lp);
            UpdateTip(s);
            return r;
        }
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK: {
            const LRESULT r = Mouse(s, msg, wp, lp);
            // Handling the mouse can run the parent's code, which may destroy the grid; `s` is
            // used again only if the window still holds it.
            if (Get(hwnd) == s) UpdateTip(s);
            return r;
        }
        case WM_CUT:
        case WM_COPY:
            if (HasData(s)) CopyOrCut(s, msg);
            return 0;
        case WM_PASTE:
            if (HasData(s)) Paste(s);
            return 0;
        case WM_CLEAR:
        case WM_UNDO:
        case WM_DESTROYCLIPBOARD:
        case KWSPRM_CMD_REDO:
        case KWSPRM_CMD_SELECTALL:
            if (HasData(s)) SimpleCommand(s, msg);
            return 0;
        default:
            // The range starts at WM_USER (1024). The redo and select-all commands have their own
            // case above and do not come here.
            if (msg >= 1024 && msg <= 2024) return Private(s, msg, wp, lp);
            break;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace
}  // namespace kwspr

using kwspr::EditProc;
using kwspr::SpreadProc;
using kwspr::g_editClassProc;

// Registers the edit class first, since Create needs it, then the grid class. Calling it again is
// harmless: classes already registered are kept and the result is TRUE.
BOOL SpreadInitialize(HMODULE module, LPCSTR className) {
    auto instance = reinterpret_cast<HINSTANCE>(module);
    WNDCLASSA probe{};
    if (!GetClassInfoA(instance, KWSPREADEDIT_CLASSNAME, &probe)) {
        WNDCLASSA edit{};
        if (!GetClassInfoA(nullptr, "EDIT", &edit)) return FALSE;
        g_editClassProc = edit.lpfnWndProc;
        // The rest of the system class is kept, including its extra window bytes, which the saved
        // procedure relies on.
        edit.lpfnWndProc = EditProc;
        edit.hInstance = instance;
        edit.lpszClassName = KWSPREADEDIT_CLASSNAME;
        // Create passes the host's instance, which may differ from this module; a global class is
        // found all the same.
        edit.style |= CS_GLOBALCLASS;
        if (!RegisterClassA(&edit)) return FALSE;
    }
    if (GetClassInfoA(instance, className, &probe)) return TRUE;
    WNDCLASSA wc{};
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = SpreadProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = className;
    return RegisterClassA(&wc) != 0;
}

// Fails while a window of the class still exists, so the grids must be destroyed first.
BOOL SpreadTerminate(HMODULE module, LPCSTR className) {
    return UnregisterClassA(className, reinterpret_cast<HINSTANCE>(module));
}
