// The spread grid: instance record, data-source defaults, layout, painting, hosted controls,
// private messages, selection, keyboard, mouse, the in-place editor and the clipboard.
#include "kernel/controls/spread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/controls/fader.h"
#include "kernel/controls/kwwheel.h"
#include "kernel/controls/spinner.h"
#include "kernel/controls/trackbar.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/uilook.h"
#include "platform/arith.h"
#include "platform/clipboard.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/shellapi.h"
#include "platform/text.h"

namespace {
namespace spr {

constexpr DWORD H = KWSPREAD_HEADER;
constexpr UINT kEditId = 98;
constexpr int kBuiltinColumns = 66;
constexpr size_t kTextSize = 512;

// State word.
enum : int { kIdle = 0, kEditing = 1, kEditClosedBySelection = 2, kSuspended = 3, kNoData = 4 };
// State flags.
constexpr DWORD kFocused = 0x0002, kRowPaint = 0x0004, kDigitsFollowCount = 0x0100, kNewRow = 0x0800,
                kNoColumnHeader = 0x2000, kUserFlag = 0x4000, kNoVScroll = 0x10000, kNoHScroll = 0x20000;
// Mouse state bits.
constexpr DWORD kMsSelected = 0x01, kMsShift = 0x02, kMsCtrl = 0x04, kMsMoved = 0x08, kMsDragAnnounced = 0x10,
                kMsOwnDrag = 0x20, kMsTracking = 0x40, kMsInside = 0x80;
// Timers: drag auto-scroll while dragging rows or in the column header (1), while selecting by
// dragging (2); the tooltip's re-evaluation (3).
constexpr UINT kTimerDrag = 1, kTimerSelect = 2, kTimerTip = 3;
// Pointer zones.
enum : int { kZoneCells = 0, kZoneBorder = 1, kZoneColumnHeader = 2, kZoneRowHeader = 3 };

WNDPROC g_editClassProc = nullptr;

// One hosted-control column. A single instance serves every row: it is moved to a row's cell
// and fed the row's value when that cell is painted or receives the mouse, and `row` says whom
// it speaks for.
struct Hosted {
    LONG_PTR kind = 0;
    KWSPREADVALUETEXT toText = nullptr;
    int textWidth = 0;
    int lineStep = 1, pageStep = 10;
    void* instance = nullptr;
    DWORD row = 0;
    LONG_PTR image[5]{};
};

struct Spread {
    HWND hwnd = nullptr;
    int state = kNoData;
    HWND edit = nullptr;
    bool editChanged = false;
    DWORD rowHint = 10000;
    DWORD curRow = 0, curCol = 0;
    std::vector<tKWSPREADRANGE> ranges;
    int active = -1;
    DWORD anchorRow = 0, anchorCol = 0;
    DWORD sortCol = H;
    int sortDir = 1;
    DWORD rowCount = 0, colCount = 4, frozen = 0, capacity = kBuiltinColumns;
    int rowHeaderW = 48, colHeaderH = 36;
    RECT client{}, scrolled{};
    struct Scroll {
        int min = 0, max = 0, pos = 0, page = 1;
    } hs, vs;
    int digits = -1, extraRowHeaderW = 0, extraRowH = 0;
    bool layoutDirty = true;
    int digitW = 7, textH = 13;
    HBRUSH grid = nullptr;
    HFONT font = nullptr;
    COLORREF bk = RGB(255, 255, 255), text = RGB(0, 0, 0);
    COLORREF face = 0, hilite = 0, shadow = 0, frame = 0, sel = 0, selText = 0, btnText = 0;
    DWORD dlgCode = 0x81;
    HWND notify = nullptr;
    tKWSPREADNOTIFY nm{};
    tKWSPREADNOTIFYCOL nmCol{};
    DWORD flags = 0x800, style = 4, exStyle = 0;
    int rowH = 18;
    int zone = kZoneCells;
    DWORD zoneCol = 0;
    int borderOffset = 0;
    // Mouse.
    DWORD mouse = 0;
    POINT press{};
    RECT dragRect{};
    DWORD pressRow = 0, pressCol = 0;
    bool capturing = false;
    int resizeCol = -1, resizeStartX = 0, resizeLineX = -1, resizeMinX = 0;
    bool refreshQueued = false;
    RECT autoArea{};      // leaving it starts the drag auto-scroll
    DWORD timers = 0;     // bit 1 << id for each running drag timer
    bool colDragArmed = false;
    bool pressOnStrip = false;  // an image-button press on the image strip
    HWND tip = nullptr;
    bool tipAdded = false, tipTimer = false, tipHeld = false;
    DWORD tipRow = 0xFFFFFFFF, tipCol = 0xFFFFFFFF;
    char tipText[kTextSize]{};
    HDC imageDC = nullptr;  // selects a cell's bitmap while painting
    bool hBarShown = false, madeWithHBar = false;
    const char* names = nullptr;
    size_t namesSize = 0;
    _spreadcol* cols = nullptr;
    _spreadcol builtin[kBuiltinColumns]{};
    std::vector<Hosted> hosted;
    tKWSPREADDATA data{};
    char buffer[kTextSize]{};
};

// The hosted instance that holds the mouse (one in the process).
struct Holder {
    Spread* spread = nullptr;
    DWORD column = 0;
} g_holder;

Spread* Get(HWND hwnd) { return reinterpret_cast<Spread*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)); }

bool IsHeader(DWORD v) { return v > 0xFF00 && v <= 0xFFFF; }

// The header values 0xFF00 to 0xFFFF are real rows of a grid that long (70,000 rows and more):
// they name a header only beyond the row count.
bool HeaderRow(DWORD row, DWORD count) { return row >= 0xFF00 && row <= 0xFFFF && row >= count; }

// "Keep the present position" for ScrollTo.
constexpr DWORD kKeep = 0xFFFFFFFF;

// ---- data-source defaults ----

DWORD DefGetRowCount(tKWSPREADDATA* d) { return d->rowCount; }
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
tKWSPREADCELL* DefGetCellText(tKWSPREADDATA* d, DWORD, DWORD, int) { return EmptyCell(d); }
int DefCanEditCell(tKWSPREADDATA*, DWORD, DWORD, int) { return 0; }
UINT DefSetCellText(tKWSPREADDATA*, DWORD, DWORD, int, const char*) { return 0; }
tKWSPREADCELL* DefGetRowInfo(tKWSPREADDATA* d, DWORD) { return EmptyCell(d); }
int DefGetClipFormats(tKWSPREADDATA*, const tKWSPREADRANGE*, UINT* formats, int, UINT) {
    if (formats) formats[0] = 0;
    return 0;
}
LONG_PTR DefClipCommand(tKWSPREADDATA*, const tKWSPREADRANGE*, const UINT*, const void*, UINT) { return 0; }
// The row's number in the control's own text buffer: the cell record is shared with the cells,
// so it keeps the buffer's whole size for the texts asked after it.
tKWSPREADCELL* DefGetRowHeaderText(tKWSPREADDATA* d, DWORD row, DWORD, int) {
    tKWSPREADCELL* c = EmptyCell(d);
    if (row < d->rowCount && d->textBuffer) std::snprintf(d->textBuffer, kTextSize, "%u", unsigned(row + 1));
    c->length = DWORD(std::strlen(c->text));
    return c;
}
int DefKeyFilter(tKWSPREADDATA*, const tKWSPREADRANGE* r, UINT, WPARAM, LPARAM) {
    const bool oneRealColumn = !IsHeader(r->firstColumn) && r->firstColumn == r->lastColumn;
    return !(!IsHeader(r->firstRow) && oneRealColumn);
}
UINT DefGetCellUpdate(tKWSPREADDATA*, DWORD, DWORD) { return KWSPU_ROW; }
int DefGetBestWidth(tKWSPREADDATA*, DWORD) { return 0; }

// ---- small helpers ----

LRESULT Notify(Spread* s, UINT code, DWORD row, DWORD col, int x = -1, int y = -1) {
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

bool HasData(const Spread* s) { return s->state != kNoData && s->state != kSuspended; }

const tKWSPREADRANGE* CurrentRange(const Spread* s);

tKWSPREADCELL* CellText(Spread* s, DWORD row, DWORD col, int purpose) {
    tKWSPREADCELL* c = s->data.GetCellText(&s->data, row, col, purpose);
    if (c && !c->text) c->text = const_cast<char*>("");
    return c;
}

// Header text of a column, read within the names block only.
const char* ColumnName(const Spread* s, DWORD col) {
    if (!s->names || col >= s->colCount) return "";
    const size_t off = s->cols[col].nameOffset;
    if (off >= s->namesSize) return "";
    // The last text of a sized block may lack its terminator: such a header reads empty.
    return std::memchr(s->names + off, 0, s->namesSize - off) ? s->names + off : "";
}

// The size of the names block: `count` NUL-terminated texts one after the other.
size_t MeasureNames(const char* names, DWORD count) {
    if (!names) return 0;
    size_t at = 0;
    for (DWORD i = 0; i < count; ++i) at += std::strlen(names + at) + 1;
    return at;
}

int Lines(const char* text) {
    int n = 1;
    for (; *text; ++text)
        if (*text == '\n') ++n;
    return n;
}

// ---- geometry ----

// Columns in display order: frozen ones, then from the first scrolled column on.
template <typename F>
void ForDisplayed(const Spread* s, F&& f) {
    for (DWORD c = 0; c < std::min(s->frozen, s->colCount); ++c)
        if (!f(c)) return;
    for (DWORD c = std::max<DWORD>(DWORD(s->hs.pos), s->frozen); c < s->colCount; ++c)
        if (!f(c)) return;
}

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

DWORD RowAt(const Spread* s, int y) {
    if (y - s->colHeaderH < 1) return H;
    return DWORD((y - s->colHeaderH) / std::max(1, s->rowH)) + DWORD(s->vs.pos);
}

void InvalidateCell(Spread* s, DWORD row, DWORD col, int grow = 2) {
    RECT rc;
    if (col == H && row != H) {
        int t, b;
        if (!RowRect(s, row, &t, &b)) return;
        rc = RECT{0, t, s->client.right, b + 1};
    } else {
        if (!CellRect(s, row, col, &rc)) return;
        ++rc.right;
        ++rc.bottom;
    }
    InflateRect(&rc, grow, grow);
    InvalidateRect(s->hwnd, &rc, FALSE);
}

void InvalidateAll(Spread* s) { InvalidateRect(s->hwnd, nullptr, FALSE); }

// ---- layout ----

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
            DeleteObject(bits);
        }
    }
}

HFONT Font(const Spread* s) { return s->font ? s->font : KwGetUIFont(100); }

int DigitsOf(DWORD n) {
    int d = 1;
    for (unsigned long long limit = 10; d < 10 && n >= limit; limit *= 10) ++d;
    return d;
}

// Pixel widths for `cols` in the present client; true when any width changed.
bool FitColumns(Spread* s, _spreadcol* cols, DWORD count) {
    bool changed = false;
    auto set = [&](_spreadcol& c, int px) {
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
    const int share = std::max(0, left);
    int rest = left;
    for (DWORD i = 0; i < count; ++i)
        if (cols[i].width < 0) {
            set(cols[i], MulDiv(share, -cols[i].width, 1000));
            rest -= cols[i].pixelWidth;
        }
    if (stretch >= 0 && rest > 0) set(cols[stretch], cols[stretch].pixelWidth + rest);
    if (stretch >= 0 && rest < 0 && !(s->exStyle & KWSPXS_NOFIT)) {
        // Fit as many columns as possible from the end; the stretch column takes what is left so
        // that the last page ends exactly at the right edge.
        int used = 0;
        for (int i = int(count) - 1; i >= int(s->frozen) && i >= 0; --i) {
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
    si.nMax = st.max + st.page - 1;
    si.nPage = UINT(st.page);
    si.nPos = st.pos;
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
    s->scrolled.left = std::min<LONG>(s->client.right, s->rowHeaderW + frozenW);
    s->scrolled.top = std::min<LONG>(s->client.bottom, s->colHeaderH);
}

void ComputeScroll(Spread* s) {
    if (!(s->flags & kNoVScroll)) {
        auto& v = s->vs;
        long long rows = s->rowCount;
        if (!(s->flags & kNewRow) && rows) --rows;
        const int height = s->scrolled.bottom - s->scrolled.top;
        int page = s->rowH > 0 ? height / s->rowH : 0;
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
        h.min = int(std::min(s->frozen, s->colCount));
        const int width = s->scrolled.right - s->scrolled.left;
        int page = 0, used = 0;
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

void Layout(Spread* s) {
    ReadColours(s);
    int digits = s->digits;
    if (digits < 0) digits = DigitsOf((s->flags & kDigitsFollowCount) ? s->rowCount : s->rowHint);
    int imageW = 0;
    if (HasData(s)) {
        if (tKWSPREADCELL* c = s->data.GetRowHeaderText(&s->data, 0, H, KWSPP_HEADERIMAGE); c && c->bitmap) {
            BITMAP bm{};
            if (GetObjectA(c->bitmap, sizeof bm, &bm)) {
                const int w = bm.bmWidth, n = c->imageWidth;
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
    s->digitW = std::max<int>(1, zero.cx);
    s->textH = std::max<int>(1, zero.cy);
    s->rowHeaderW = digits ? std::max(s->digitW, s->digitW * digits + s->extraRowHeaderW + imageW + 8) : 0;
    int lines = 1;
    for (DWORD c = 0; c < s->colCount; ++c) lines = std::max(lines, Lines(ColumnName(s, c)));
    s->colHeaderH = (s->flags & kNoColumnHeader) ? 0 : s->textH * lines + 4;
    s->rowH = s->extraRowH + s->textH + 3;
    GetClientRect(s->hwnd, &s->client);
    FitColumns(s, s->cols, s->colCount);
    ComputeAreas(s);
    ComputeScroll(s);
    s->layoutDirty = false;
}

void EnsureLayout(Spread* s) {
    if (s->layoutDirty) Layout(s);
}

// ---- hosted controls ----

LRESULT StoreHostedValue(Spread* s, DWORD col, int value) {
    Hosted& h = s->hosted[col];
    char text[260] = "";
    if (h.toText) h.toText(&s->data, h.row, value, text, sizeof text);
    const UINT flags = s->data.SetCellText(&s->data, h.row, col, KWSPP_EDIT, text);
    if (flags) InvalidateCell(s, h.row, col);
    return value;
}

LRESULT FaderScroll(void* record, UINT id, LPARAM data, int, int* positions, UINT) {
    auto* s = reinterpret_cast<Spread*>(data);
    if (!s || id >= s->hosted.size()) return 0;
    return StoreHostedValue(s, id, positions ? positions[0] : FaderInst_DefScrollProc(static_cast<tKWFADER*>(record), 0, 0, 1, 10));
}
LRESULT SpinnerScroll(void* record, UINT id, LPARAM data, int code, int position) {
    auto* s = reinterpret_cast<Spread*>(data);
    if (!s || id >= s->hosted.size()) return 0;
    const Hosted& h = s->hosted[id];
    const int v = (code == SB_THUMBPOSITION || code == SB_THUMBTRACK)
                      ? position
                      : SpinnerInst_DefScrollProc(static_cast<tKWSPINNER*>(record), code, 0, h.lineStep, h.pageStep);
    return StoreHostedValue(s, id, v);
}
LRESULT TrackbarScroll(void* record, UINT id, LPARAM data, int code, int position) {
    auto* s = reinterpret_cast<Spread*>(data);
    if (!s || id >= s->hosted.size()) return 0;
    if (code == 8 || code == 9) return code;
    const int v = (code == 4 || code == 5) ? position
                                           : TrackbarInst_DefScrollProc(static_cast<tKWTRACKBAR*>(record), code, 0, 1, 10);
    return StoreHostedValue(s, id, v);
}

void FreeHosted(Spread* s, DWORD col) {
    Hosted& h = s->hosted[col];
    if (g_holder.spread == s && g_holder.column == col) g_holder = {};
    if (h.instance) {
        if (h.kind == KWSPREADCTRL_FADER) FaderInst_Deinit(static_cast<tKWFADER*>(h.instance));
        if (h.kind == KWSPREADCTRL_SPINNER) SpinnerInst_Deinit(static_cast<tKWSPINNER*>(h.instance));
        GlobalFree(h.instance);
    }
    h = Hosted{};
}

void FreeAllHosted(Spread* s) {
    for (DWORD c = 0; c < s->hosted.size(); ++c) FreeHosted(s, c);
}

void MakeHosted(Spread* s) {
    if (s->hosted.size() < s->colCount) s->hosted.resize(s->colCount);
    const RECT empty{};
    for (DWORD c = 0; c < s->colCount; ++c) {
        FreeHosted(s, c);
        const tKWSPREADCTRLDESC* d = s->cols[c].controls;
        if (!d) continue;
        Hosted& h = s->hosted[c];
        h.kind = d->kind;
        const LONG_PTR* w = d->word;
        switch (d->kind) {
            case KWSPREADCTRL_FADER: {
                auto* f = static_cast<tKWFADER*>(GlobalAlloc(GPTR, FaderInst_GetSize()));
                if (!f || !FaderInst_Init(f, DWORD(w[3]), &empty, s->hwnd, c, FaderScroll, LPARAM(s))) {
                    if (f) GlobalFree(f);
                    h = Hosted{};
                    continue;
                }
                FaderInst_Message(f, KWCM_SETRANGEMIN, 0, w[0]);
                FaderInst_Message(f, KWCM_SETRANGEMAX, 0, w[1]);
                FaderInst_Message(f, KWCM_SETDEFPOS, 0, w[2]);
                h.instance = f;
                h.textWidth = w[4] > 0 ? int(w[4]) + 20 : 0;
                h.toText = reinterpret_cast<KWSPREADVALUETEXT>(w[5]);
                break;
            }
            case KWSPREADCTRL_SPINNER: {
                auto* p = static_cast<tKWSPINNER*>(GlobalAlloc(GPTR, SpinnerInst_GetSize()));
                if (!p || !SpinnerInst_Init(p, DWORD(w[2]), &empty, s->hwnd, c, SpinnerScroll, LPARAM(s))) {
                    if (p) GlobalFree(p);
                    h = Hosted{};
                    continue;
                }
                SpinnerInst_Message(p, KWCM_SETRANGEMIN, 0, w[0]);
                SpinnerInst_Message(p, KWCM_SETRANGEMAX, 0, w[1]);
                h.instance = p;
                h.textWidth = int(w[3]);
                h.lineStep = int(w[4]);
                h.pageStep = int(w[5]);
                h.toText = reinterpret_cast<KWSPREADVALUETEXT>(w[6]);
                break;
            }
            case KWSPREADCTRL_TRACKBAR: {
                auto* t = static_cast<tKWTRACKBAR*>(GlobalAlloc(GPTR, TrackbarInst_GetSize()));
                if (!t || !TrackbarInst_Init(t, DWORD(w[3]) | 0x4000, &empty, s->hwnd, c, TrackbarScroll, LPARAM(s))) {
                    if (t) GlobalFree(t);
                    h = Hosted{};
                    continue;
                }
                TrackbarInst_Message(t, KWCM_SETRANGEMIN, 0, w[0]);
                TrackbarInst_Message(t, KWCM_SETRANGEMAX, 0, w[1]);
                TrackbarInst_Message(t, KWCM_SETDEFPOS, 0, w[2]);
                TrackbarInst_Message(t, KWTBM_SETFILLFROMDEF, 0, w[5]);
                h.instance = t;
                h.textWidth = w[4] > 0 ? int(w[4]) + 20 : 0;
                h.toText = reinterpret_cast<KWSPREADVALUETEXT>(w[6]);
                break;
            }
            case KWSPREADCTRL_IMAGEBUTTONS:
                for (int i = 0; i < 5; ++i) h.image[i] = w[i];
                break;
            default: h = Hosted{}; break;
        }
    }
}

bool HostsInstance(const Spread* s, DWORD col) {
    return col < s->hosted.size() && s->hosted[col].instance;
}

// Where the column's control sits in a cell of rectangle `rc` (format's alignment `align`).
RECT HostedRect(const Hosted& h, const RECT& rc, int align, RECT* textRc) {
    RECT r{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
    *textRc = rc;
    if (h.kind == KWSPREADCTRL_SPINNER) {
        r.left = rc.right - 1 - h.textWidth;
        textRc->right = r.left;
        return r;
    }
    if (align == 1) {
        r.left = rc.left + h.textWidth + 2;
        textRc->right = rc.left + h.textWidth;
    } else {
        r.right = rc.right - h.textWidth;
        textRc->left = r.right;
        textRc->right = rc.right - 2;
    }
    return r;
}

void Bind(Spread* s, DWORD col, DWORD row, const RECT& rc, int value, bool repaintFlag) {
    Hosted& h = s->hosted[col];
    h.row = row;
    switch (h.kind) {
        case KWSPREADCTRL_FADER:
            FaderInst_Move(static_cast<tKWFADER*>(h.instance), &rc);
            FaderInst_Message(static_cast<tKWFADER*>(h.instance), KWCM_SETPOS, repaintFlag, value);
            break;
        case KWSPREADCTRL_SPINNER:
            SpinnerInst_Move(static_cast<tKWSPINNER*>(h.instance), &rc);
            SpinnerInst_Message(static_cast<tKWSPINNER*>(h.instance), KWCM_SETPOS, repaintFlag, value);
            break;
        case KWSPREADCTRL_TRACKBAR:
            TrackbarInst_Move(static_cast<tKWTRACKBAR*>(h.instance), &rc);
            TrackbarInst_Message(static_cast<tKWTRACKBAR*>(h.instance), KWCM_SETPOS, repaintFlag, value);
            break;
        default: break;
    }
}

void DrawHosted(Spread* s, DWORD col, HDC dc) {
    const Hosted& h = s->hosted[col];
    switch (h.kind) {
        case KWSPREADCTRL_FADER: FaderInst_Draw(static_cast<tKWFADER*>(h.instance), dc); break;
        case KWSPREADCTRL_SPINNER: SpinnerInst_Draw(static_cast<tKWSPINNER*>(h.instance), dc); break;
        case KWSPREADCTRL_TRACKBAR: TrackbarInst_Draw(static_cast<tKWTRACKBAR*>(h.instance), dc); break;
        default: break;
    }
}

LRESULT RouteHosted(Spread* s, DWORD col, UINT msg, WPARAM wp, LPARAM lp) {
    const Hosted& h = s->hosted[col];
    switch (h.kind) {
        case KWSPREADCTRL_FADER: return FaderInst_Message(static_cast<tKWFADER*>(h.instance), msg, wp, lp);
        case KWSPREADCTRL_SPINNER: return SpinnerInst_Message(static_cast<tKWSPINNER*>(h.instance), msg, wp, lp);
        case KWSPREADCTRL_TRACKBAR: return TrackbarInst_Message(static_cast<tKWTRACKBAR*>(h.instance), msg, wp, lp);
        default: return 0;
    }
}

// Puts the column's instance on `row` (its cell's place and value) before it gets the mouse.
bool BindForMouse(Spread* s, DWORD col, DWORD row) {
    RECT rc;
    if (!CellRect(s, row, col, &rc)) return false;
    tKWSPREADCELL* c = CellText(s, row, col, KWSPP_DISPLAY);
    const int align = (c && (c->state & KWSPCS_ALIGN)) ? (c->format & 3) : (s->cols[col].format & 3);
    RECT textRc;
    const RECT at = HostedRect(s->hosted[col], rc, align, &textRc);
    Bind(s, col, row, at, c ? c->value : 0, false);
    return true;
}

// ---- painting ----

void FillSolid(HDC dc, const RECT& rc, COLORREF colour) {
    const COLORREF old = SetBkColor(dc, colour);
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
    SetBkColor(dc, old);
}

void Raised(Spread* s, HDC dc, const RECT& rc, bool sunken) {
    FillSolid(dc, rc, s->face);
    const COLORREF tl = sunken ? s->shadow : s->hilite;
    const COLORREF br = sunken ? s->face : s->shadow;
    FillSolid(dc, RECT{rc.left, rc.top, rc.right, rc.top + 1}, tl);
    FillSolid(dc, RECT{rc.left, rc.top, rc.left + 1, rc.bottom}, tl);
    FillSolid(dc, RECT{rc.left, rc.bottom - 1, rc.right, rc.bottom}, br);
    FillSolid(dc, RECT{rc.right - 1, rc.top, rc.right, rc.bottom}, br);
}

// Draws text in `rc`, shortened with "..." when it does not fit (centred text is clipped).
void DrawCellText(HDC dc, const RECT& rc, const char* text, int align, int baseline, bool opaque) {
    const int len = int(std::strlen(text));
    SIZE ext{};
    GetTextExtentPoint32A(dc, text, len, &ext);
    const int width = rc.right - rc.left;
    UINT options = ETO_CLIPPED | (opaque ? ETO_OPAQUE : 0);
    if (align == 3) {
        SetTextAlign(dc, TA_BASELINE | TA_CENTER);
        ExtTextOutA(dc, (rc.left + rc.right) / 2, baseline, options, &rc, text, UINT(len), nullptr);
        return;
    }
    const bool right = align != 1;
    SetTextAlign(dc, TA_BASELINE | (right ? TA_RIGHT : TA_LEFT));
    const int x = right ? rc.right : rc.left;
    if (ext.cx <= width) {
        ExtTextOutA(dc, x, baseline, options, &rc, text, UINT(len), nullptr);
        return;
    }
    SIZE dots{};
    GetTextExtentPoint32A(dc, "...", 3, &dots);
    int keep = len;
    while (keep > 0) {
        --keep;
        SIZE part{};
        GetTextExtentPoint32A(dc, text, keep, &part);
        if (part.cx + dots.cx < width) break;
    }
    char shortened[kTextSize + 4];
    keep = std::min<int>(keep, int(kTextSize) - 1);
    std::memcpy(shortened, text, size_t(keep));
    std::memcpy(shortened + keep, "...", 4);
    ExtTextOutA(dc, x, baseline, options, &rc, shortened, UINT(keep + 3), nullptr);
}

bool InAnyRange(const Spread* s, DWORD row, DWORD col);

bool PressInside(const Spread* s, DWORD row, DWORD col) {
    return (s->mouse & kMsTracking) && (s->mouse & kMsInside) && s->pressRow == row && s->pressCol == col;
}

void DrawCheckBox(Spread* s, HDC dc, const RECT& box, const tKWSPREADCELL* c, DWORD row, DWORD col) {
    RECT b = box;
    FillSolid(dc, b, GetSysColor(COLOR_WINDOW));
    UINT state = (c->state & 0x0700) | ((c->state >> 11) & 0x1F);
    if (PressInside(s, row, col) && !(state & DFCS_INACTIVE)) {
        state |= DFCS_PUSHED;
        if ((state & 0x1F) == 0) state ^= DFCS_CHECKED;
        else if ((state & 0x1F) == DFCS_BUTTONRADIO) state |= DFCS_CHECKED;
    }
    DrawFrameControl(dc, &b, DFC_BUTTON, state);
}

void SunkenEdge(HDC dc, RECT rc) { DrawEdge(dc, &rc, BDR_SUNKENOUTER, BF_RECT); }

// The images of a bitmap cell: images of imageWidth x imageHeight side by side (one image of the
// whole bitmap when the width is 0), one bitmap row per look (0 plain, 1 selected with the
// focus, 2 without); image i (at most eight) in its fixed slot only when state bit 8 + i is set.
// The strip stands right (alignment 0), centred (3) or left, clipped to `rc`.
void DrawImageStrip(Spread* s, HDC dc, const RECT& rc, const tKWSPREADCELL* c, int align, int look) {
    BITMAP bm{};
    if (!c->bitmap || !GetObjectA(c->bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return;
    const int iw = c->imageWidth > 0 ? c->imageWidth : bm.bmWidth;
    const int ih = c->imageHeight > 0 ? std::min<int>(c->imageHeight, bm.bmHeight) : bm.bmHeight;
    const int count = std::min(8, std::max(1, bm.bmWidth / iw));
    if ((look + 1) * ih > bm.bmHeight) look = 0;
    const int strip = count * (iw + 2) - 2;
    int x = align == 0 ? rc.right - strip - 1 : align == 3 ? (rc.left + rc.right - strip) / 2 : rc.left + 2;
    const int y = rc.top + std::max(0, int(rc.bottom - rc.top + 1 - ih) / 2);
    if (!s->imageDC) s->imageDC = CreateCompatibleDC(dc);
    if (!s->imageDC) return;
    HGDIOBJ old = SelectObject(s->imageDC, c->bitmap);
    for (int i = 0; i < count; ++i, x += iw + 2) {
        if (!(c->state & (0x100 << i))) continue;
        const int left = std::max<int>(x, rc.left), right = std::min<int>(x + iw, rc.right + 1);
        const int bottom = std::min<int>(y + ih, rc.bottom + 1);
        if (right <= left || bottom <= y) continue;
        BitBlt(dc, left, y, right - left, bottom - y, s->imageDC, i * iw + (left - x), look * ih, SRCCOPY);
    }
    SelectObject(s->imageDC, old);
}

// An image-button cell: the text, then a button square a little larger than the image, whose
// image and up/down look follow the cell's state and value.
void DrawImageButtonCell(Spread* s, HDC dc, const RECT& rc, const tKWSPREADCELL* c, int align, int baseline,
                         DWORD row, DWORD col) {
    const int iw = c->imageWidth;
    RECT t{rc.left + 2, rc.top, rc.right - 2, rc.bottom};
    if (align == 0) t.right = rc.right - iw - 4;
    else t.left = rc.left + iw + 4;
    if (c->text[0]) DrawCellText(dc, t, c->text, 1, baseline, false);
    const int side = std::min<int>(iw + 2, rc.bottom - rc.top);
    if (side <= 0) return;
    int left = align == 0 ? rc.right - iw - 2 : align == 3 ? (rc.left + rc.right - side) / 2 : rc.left + 2;
    const int top = rc.top + (rc.bottom - rc.top - side + 1) / 2;
    RECT square{left, top, left + side, top + side};
    const bool pressed = PressInside(s, row, col);
    int image = c->value;
    bool down = false, shift = false;
    if ((c->state & KWSPCS_CHECKBOX) && !(c->state & 0xF000)) {  // a toggle button
        down = (c->state & KWSPCS_CHECKED) || pressed || LOWORD(c->value) == HIWORD(c->value);
        image = down ? HIWORD(c->value) : LOWORD(c->value);
        shift = down;
        if (c->state & KWSPCS_CHECKED) {
            const COLORREF oldText = SetTextColor(dc, s->hilite), oldBk = SetBkColor(dc, s->face);
            FillRect(dc, &square, KwGetUIBrush(10001));
            SetTextColor(dc, oldText);
            SetBkColor(dc, oldBk);
            RECT inner = square;
            InflateRect(&inner, -1, -1);
            FrameRect(dc, &inner, KwGetUIBrush(15));
        }
    } else if (c->state & KWSPCS_CHECKBOX) {
        down = pressed;
    }
    if (c->bitmap)
        ImageList_Draw(static_cast<HIMAGELIST>(c->bitmap), image, dc, square.left + 1 + (shift ? 1 : 0),
                       square.top + 1 + (shift ? 1 : 0), ILD_TRANSPARENT);
    if (down) SunkenEdge(dc, square);
}

// A column of image buttons: the column's image at the cell's right, the text by the flags
// (0x4 always, 0x2 unless 0x1 and current), a sunken edge while a press is held on the button.
void DrawImageButtonColumn(Spread* s, HDC dc, const RECT& rc, const Hosted& h, const tKWSPREADCELL* c, int baseline,
                           bool isCurrent, DWORD row, DWORD col) {
    const DWORD flags = DWORD(h.image[0]);
    const int iw = int(h.image[2]);
    if (auto* list = reinterpret_cast<HIMAGELIST>(h.image[1])) {
        int w = iw, ih = iw;
        ImageList_GetIconSize(list, &w, &ih);
        ImageList_Draw(list, int(h.image[4]), dc, rc.right - iw - 2, rc.top + std::max(0, int(rc.bottom - rc.top - ih) / 2),
                       ILD_TRANSPARENT);
    }
    if ((flags & 0x4) || ((flags & 0x2) && !((flags & 0x1) && isCurrent))) {
        const RECT t{rc.left + 4, rc.top, rc.right - iw - 4, rc.bottom};
        DrawCellText(dc, t, c->text, 1, baseline, false);
    }
    if (PressInside(s, row, col) && (!(flags & 0x2) || s->pressOnStrip)) {
        RECT edge{rc.left, rc.top, rc.right + 1, rc.bottom + 1};
        SunkenEdge(dc, edge);
    }
}

void PaintCell(Spread* s, HDC dc, DWORD row, DWORD col, RECT rc) {
    const _spreadcol& column = s->cols[col];
    const bool focused = (s->flags & kFocused) != 0;
    const bool isCurrent = row == s->curRow && (col == s->curCol || s->curCol == H);
    bool selected;
    if (s->flags & kRowPaint) selected = focused && isCurrent;
    else selected = InAnyRange(s, row, col) && (!isCurrent || (s->exStyle & KWSPXS_LISTMODE) || !focused);
    if ((s->style & (KWSPS_HGRID | KWSPS_VGRID)) == (KWSPS_HGRID | KWSPS_VGRID)) --rc.right;
    tKWSPREADCELL* c = CellText(s, row, col, KWSPP_DISPLAY);
    tKWSPREADCELL empty{};
    empty.text = const_cast<char*>("");
    if (!c) c = &empty;
    WORD format = column.format;
    if (c->state & KWSPCS_ALIGN) format = WORD((format & ~3) | (c->format & 3));
    const int align = format & 3;
    COLORREF fg = selected ? (focused ? s->selText : s->btnText) : s->text;
    const COLORREF bg = selected ? (focused ? s->sel : s->face) : s->bk;
    if (c->state & KWSPCS_COLOR) fg = c->color;
    RECT inner = rc;
    ++inner.right;
    ++inner.bottom;
    FillSolid(dc, inner, bg);
    const bool frame = isCurrent && focused && !(s->flags & kRowPaint) && s->curCol != H;
    if (frame) {
        FillSolid(dc, inner, s->frame);
        InflateRect(&inner, -2, -2);
        FillSolid(dc, inner, bg);
    }
    SetTextColor(dc, fg);
    SetBkColor(dc, bg);
    HGDIOBJ oldFont = (c->state & KWSPCS_FONT) && c->font ? SelectObject(dc, c->font) : nullptr;
    const int baseline = rc.bottom - s->extraRowH / 2 - 2;
    RECT textRc{inner.left + 2, inner.top, inner.right - 2, inner.bottom};
    const Hosted* h = col < s->hosted.size() ? &s->hosted[col] : nullptr;
    const bool hosted = h && h->instance && (h->kind != KWSPREADCTRL_SPINNER || (isCurrent && focused));
    if (hosted) {
        RECT t;
        RECT at = HostedRect(*h, rc, align, &t);
        const bool held = g_holder.spread == s && g_holder.column == col;
        if (!held || h->row == row) {
            if (!held) Bind(s, col, row, at, c->value, false);
            DrawHosted(s, col, dc);
        }
        if (t.right > t.left) DrawCellText(dc, t, c->text, h->kind == KWSPREADCTRL_SPINNER ? align : 0, baseline, false);
    } else if (h && h->kind == KWSPREADCTRL_IMAGEBUTTONS) {
        DrawImageButtonColumn(s, dc, inner, *h, c, baseline, isCurrent, row, col);
    } else if ((format & KWSPCF_CHECKBOX) && (c->state & KWSPCS_CHECKBOX) && !(format & KWSPCF_BITMAP)) {
        const int box = s->rowH - 4;
        RECT b{rc.left + s->rowH / 2, rc.top + 2, rc.left + s->rowH / 2 + box, rc.top + 2 + box};
        DrawCheckBox(s, dc, b, c, row, col);
        RECT t = textRc;
        t.left = rc.left + 2 * s->rowH;
        DrawCellText(dc, t, c->text, 1, baseline, false);
    } else if ((format & KWSPCF_BITMAP) && (format & KWSPCF_CHECKBOX) && (c->state & KWSPCS_CHECKBOX)) {
        const int box = s->rowH - 4;
        const int x = (rc.left + rc.right - box) / 2;
        DrawCheckBox(s, dc, RECT{x, rc.top + 2, x + box, rc.top + 2 + box}, c, row, col);
    } else if (format & KWSPCF_BITMAP) {
        const int look = selected ? (focused ? 1 : 2) : 0;
        DrawImageStrip(s, dc, inner, c, align, look);
        if (align == 1 && c->text[0]) {
            RECT t = textRc;
            t.left = inner.left + (c->imageWidth > 0 ? c->imageWidth : 0) + 3;
            DrawCellText(dc, t, c->text, 1, baseline, false);
        }
    } else if (format & KWSPCF_IMAGEBUTTON) {
        DrawImageButtonCell(s, dc, inner, c, align, baseline, row, col);
    } else {
        DrawCellText(dc, textRc, c->text, align, baseline, false);
    }
    if (oldFont) SelectObject(dc, oldFont);
    if ((s->flags & kRowPaint) && isCurrent && focused) DrawFocusRect(dc, &inner);
}

void PaintRow(Spread* s, HDC dc, DWORD row, const RECT& update) {
    int top, bottom;
    if (!RowRect(s, row, &top, &bottom)) return;
    int x = s->rowHeaderW;
    ForDisplayed(s, [&](DWORD c) {
        const int w = s->cols[c].pixelWidth;
        if (!w) return true;
        RECT rc{x + 1, top, x + w, bottom};
        x += w;
        if (rc.left < update.right && rc.right >= update.left) PaintCell(s, dc, row, c, rc);
        return x < s->client.right;
    });
    if (x + 1 < s->client.right) FillSolid(dc, RECT{x + 1, top, s->client.right, bottom + 1}, s->bk);
}

void PaintEmptyRow(Spread* s, HDC dc, int top) {
    const bool focused = (s->flags & kFocused) != 0;
    const DWORD row = DWORD(s->vs.pos) + DWORD((top - s->colHeaderH) / std::max(1, s->rowH));
    int x = s->rowHeaderW;
    ForDisplayed(s, [&](DWORD c) {
        const int w = s->cols[c].pixelWidth;
        RECT rc{x + 1, top, x + w + 1, top + s->rowH};
        x += w;
        const bool sel = InAnyRange(s, row, c);
        FillSolid(dc, rc, sel ? (focused ? s->sel : s->face) : s->bk);
        if (focused && row == s->curRow && c == s->curCol && row == s->rowCount) {
            FillSolid(dc, rc, s->frame);
            InflateRect(&rc, -2, -2);
            FillSolid(dc, rc, s->bk);
        }
        return x < s->client.right;
    });
    if (x + 1 < s->client.right) FillSolid(dc, RECT{x + 1, top, s->client.right, top + s->rowH}, s->bk);
    if (s->rowHeaderW) Raised(s, dc, RECT{0, top, s->rowHeaderW, top + s->rowH}, false);
}

bool RangeCoversColumn(const tKWSPREADRANGE& r, DWORD col) {
    const DWORD lo = std::min(r.firstColumn, r.lastColumn), hi = std::max(r.firstColumn, r.lastColumn);
    return hi == H || (col >= lo && col <= hi);
}
bool RangeCoversRow(const tKWSPREADRANGE& r, DWORD row) {
    const DWORD lo = std::min(r.firstRow, r.lastRow), hi = std::max(r.firstRow, r.lastRow);
    return hi == H || (row >= lo && row <= hi);
}

void PaintColumnHeaders(Spread* s, HDC dc) {
    if (!s->colHeaderH) return;
    const bool sinks = (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) != 0;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsWindowEnabled(s->hwnd) ? s->btnText : GetSysColor(COLOR_GRAYTEXT));
    if (s->rowHeaderW) {
        bool all = false;
        for (const auto& r : s->ranges) all |= r.lastRow == H && r.lastColumn == H;
        Raised(s, dc, RECT{0, 0, s->rowHeaderW, s->colHeaderH}, sinks && all);
    }
    int x = s->rowHeaderW;
    ForDisplayed(s, [&](DWORD c) {
        const int w = s->cols[c].pixelWidth;
        if (!w) return true;
        RECT rc{x + 1, 0, x + w + 1, s->colHeaderH};
        x += w;
        bool sunk = false;
        if (sinks)
            for (const auto& r : s->ranges) sunk |= RangeCoversColumn(r, c);
        FillSolid(dc, RECT{rc.left - 1, 0, rc.left, s->colHeaderH}, s->frame);
        Raised(s, dc, rc, sunk);
        if (s->cols[c].format & KWSPCF_GRAYHEADER) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        RECT t = rc;
        InflateRect(&t, -2, -1);
        if (sunk) OffsetRect(&t, 0, 1);
        if (c == s->sortCol) t.right -= 13;
        DrawTextA(dc, ColumnName(s, c), -1, &t, DT_CENTER | DT_NOPREFIX);
        if (c == s->sortCol && s->colHeaderH > 10 && t.right > t.left) {
            const int cx = t.right + 6, cy = s->colHeaderH / 2;
            POINT tri[3];
            if (s->sortDir == 0) tri[0] = {cx - 3, cy + 3}, tri[1] = {cx + 4, cy + 3}, tri[2] = {cx, cy - 3};
            else tri[0] = {cx - 3, cy - 3}, tri[1] = {cx + 4, cy - 3}, tri[2] = {cx, cy + 3};
            HGDIOBJ old = SelectObject(dc, KwGetUIPen(16));
            Polyline(dc, tri, 3);
            SelectObject(dc, old);
        }
        SetTextColor(dc, IsWindowEnabled(s->hwnd) ? s->btnText : GetSysColor(COLOR_GRAYTEXT));
        return x < s->client.right;
    });
    if (x + 1 < s->client.right) Raised(s, dc, RECT{x + 1, 0, s->client.right, s->colHeaderH}, false);
    SetBkMode(dc, OPAQUE);
}

void PaintRowHeader(Spread* s, HDC dc, DWORD row, int top) {
    const bool sinks = (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) != 0;
    bool sunk = false;
    if (sinks)
        for (const auto& r : s->ranges) sunk |= RangeCoversRow(r, row);
    RECT rc{0, top, s->rowHeaderW, top + s->rowH};
    Raised(s, dc, rc, sunk);
    if (row >= s->rowCount || row > s->rowHint) return;
    tKWSPREADCELL* c = s->data.GetRowHeaderText(&s->data, row, H, KWSPP_DISPLAY);
    if (!c || !c->text) return;
    if (c->state & 0xFF00) DrawImageStrip(s, dc, rc, c, 1, 0);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsWindowEnabled(s->hwnd) ? s->btnText : GetSysColor(COLOR_GRAYTEXT));
    RECT t{rc.left + 2, rc.top, rc.right - 1, rc.bottom};
    DrawCellText(dc, t, c->text, 0, rc.bottom - s->extraRowH / 2 - 2, false);
    SetBkMode(dc, OPAQUE);
}

void PaintGrid(Spread* s, HDC dc, const RECT& update, int rowsBottom) {
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0)), oldBk = SetBkColor(dc, RGB(255, 255, 255));
    SetBrushOrgEx(dc, 0, 0, nullptr);
    if (s->style & KWSPS_HGRID) {
        for (int y = s->colHeaderH - 1 + s->rowH; y < update.bottom && y < rowsBottom; y += s->rowH) {
            if (y < update.top) continue;
            RECT line{s->rowHeaderW + 1, y, update.right, y + 1};
            FillRect(dc, &line, s->grid);
        }
    }
    if (s->style & KWSPS_VGRID) {
        int x = s->rowHeaderW;
        ForDisplayed(s, [&](DWORD c) {
            x += s->cols[c].pixelWidth;
            RECT line{x, s->colHeaderH, x + 1, rowsBottom};
            if (s->cols[c].pixelWidth) FillRect(dc, &line, s->grid);
            return x < s->client.right;
        });
    }
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBk);
}

// ---- tooltip ----

void HideTip(Spread* s) {
    if (s->tip) {
        DestroyWindow(s->tip);
        s->tip = nullptr;
        s->tipAdded = false;
    }
}

// Shows the full text of the cell under the pointer over the cell's own text when the cell
// cuts it short (style KWSPS_TOOLTIPS); re-evaluated on every mouse message and paint.
void UpdateTip(Spread* s) {
    if (!(s->style & KWSPS_TOOLTIPS) || !HasData(s)) return;
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(s->hwnd, &p);
    const bool inside = p.x >= 0 && p.y >= 0 && p.x < s->client.right && p.y < s->client.bottom;
    const DWORD row = inside ? RowAt(s, p.y) : H, col = inside ? ColumnAt(s, p.x) : H;
    if (row == H || col == H || row >= s->rowCount || col >= s->colCount || s->state == kEditing ||
        GetCapture() == s->hwnd || g_holder.spread == s) {
        HideTip(s);
        s->tipHeld = false;
        return;
    }
    if (GetActiveWindow() != GetAncestor(s->hwnd, GA_ROOT)) {
        // Inactive: this cell shows no tip, not even once the window is active again.
        HideTip(s);
        s->tipRow = row, s->tipCol = col, s->tipHeld = true;
        return;
    }
    if (s->tipHeld && row == s->tipRow && col == s->tipCol) return;
    s->tipHeld = false;
    s->tipRow = row, s->tipCol = col;
    tKWSPREADCELL* c = CellText(s, row, col, KWSPP_DISPLAY);
    if (!c || !c->text || !c->text[0]) {
        HideTip(s);
        return;
    }
    HFONT font = (c->state & KWSPCS_FONT) && c->font ? c->font : Font(s);
    HDC dc = GetDC(s->hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE ext{};
    GetTextExtentPoint32A(dc, c->text, int(std::strlen(c->text)), &ext);
    SelectObject(dc, old);
    ReleaseDC(s->hwnd, dc);
    const int image = std::max(0, c->imageWidth);
    int need = ext.cx + image + 6;
    if ((s->cols[col].format & KWSPCF_CHECKBOX) && (c->state & KWSPCS_CHECKBOX)) need += 2 * s->rowH;
    if (need <= s->cols[col].pixelWidth) {
        HideTip(s);
        return;
    }
    RECT rc;
    if (!CellRect(s, row, col, &rc)) return;
    lstrcpynA(s->tipText, c->text, int(sizeof s->tipText));
    if (!s->tip) {
        s->tip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP, 0, 0, 0, 0, s->hwnd, nullptr,
                                 reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(s->hwnd, GWLP_HINSTANCE)), nullptr);
        if (!s->tip) return;
    }
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE | TTF_TRANSPARENT;
    ti.hwnd = s->hwnd;
    ti.uId = reinterpret_cast<UINT_PTR>(s->hwnd);
    ti.lpszText = s->tipText;
    SendMessageA(s->tip, s->tipAdded ? TTM_SETTOOLINFOA : TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    s->tipAdded = true;
    SendMessageA(s->tip, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    POINT at{rc.left + image, rc.bottom - s->textH - 3 - ((s->style & KWSPS_HGRID) ? 1 : 0)};
    ClientToScreen(s->hwnd, &at);
    SendMessageA(s->tip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageA(s->tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    if (!s->tipTimer) s->tipTimer = SetTimer(s->hwnd, kTimerTip, 5000, nullptr) != 0;
}

void Paint(Spread* s) {
    UpdateTip(s);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(s->hwnd, &ps);
    if (!HasData(s)) {
        EndPaint(s->hwnd, &ps);
        return;
    }
    EnsureLayout(s);
    HGDIOBJ oldFont = SelectObject(dc, Font(s));
    SetTextColor(dc, s->text);
    SetBkColor(dc, s->bk);
    if (HWND parent = GetParent(s->hwnd)) {
        SendMessageA(parent, 0x13F, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(s->hwnd));
        s->text = GetTextColor(dc);
        s->bk = GetBkColor(dc);
    }
    const RECT& u = ps.rcPaint;
    if (u.top < s->colHeaderH) PaintColumnHeaders(s, dc);
    int y = s->colHeaderH;
    DWORD row = DWORD(s->vs.pos);
    for (; y < s->client.bottom && y <= u.bottom; y += s->rowH, ++row) {
        if (y + s->rowH <= u.top) continue;
        if (row >= s->rowCount) break;
        tKWSPREADCELL* info = s->data.GetRowInfo(&s->data, row);
        if (info && info->text) PaintRow(s, dc, row, u);
        if (s->rowHeaderW && u.left < s->rowHeaderW) PaintRowHeader(s, dc, row, y);
    }
    const int rowsBottom = y;
    for (; y < s->client.bottom && y <= u.bottom; y += s->rowH) PaintEmptyRow(s, dc, y);
    PaintGrid(s, dc, u, std::max(rowsBottom, y));
    SelectObject(dc, oldFont);
    EndPaint(s->hwnd, &ps);
}

// ---- selection ----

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
    const DWORD last = (s->flags & kNewRow) ? s->rowCount : (s->rowCount ? s->rowCount - 1 : 0);
    return std::min(row, last);
}
DWORD ClampCol(const Spread* s, DWORD col) {
    if (HeaderRow(col, s->colCount)) return (col == H && (s->style & KWSPS_MULTICOLUMN)) ? H : 0;
    return s->colCount ? std::min(col, s->colCount - 1) : 0;
}

void InvalidateRanges(Spread* s) { InvalidateAll(s); }

void CommitEdit(Spread* s);

void EnsureVisible(Spread* s, DWORD row, DWORD col);

void SetCurrent(Spread* s, DWORD row, DWORD col, bool collapse) {
    if (s->state == kEditing) CommitEdit(s);
    if (row != H && col == H && !(s->style & KWSPS_ROWUNIT)) col = DWORD(s->hs.pos);
    else if (row == H && col != H && !(s->style & KWSPS_COLUMNUNIT)) row = DWORD(s->vs.pos);
    else if (row == H && col == H && !(s->exStyle & KWSPXS_DRAGSELECTION)) {
        bool held = false;
        for (const auto& r : s->ranges) held |= r.firstRow == H && r.firstColumn == H;
        if (!(s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) || held) row = DWORD(s->vs.pos), col = DWORD(s->hs.pos);
    }
    const DWORD unit = s->style & 0xF0;
    if (unit == KWSPS_ROWUNIT) col = H;
    else if (unit == KWSPS_COLUMNUNIT) row = H;
    bool selChanged = false;
    if (collapse) {
        const tKWSPREADRANGE one{row, col, row, col};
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
        InvalidateCell(s, s->curRow, s->curCol);
        s->curRow = row;
        s->curCol = col;
        InvalidateCell(s, row, col);
        NotifyCurrent(s, KWSPRN_CURCELLCHANGED);
    }
    if (selChanged) NotifyCurrent(s, KWSPRN_SELCHANGED);
}

void CloseEditor(Spread* s, int newState);

void ExtendTo(Spread* s, DWORD row, DWORD col) {
    if (s->active < 0 || s->active >= int(s->ranges.size())) {
        s->ranges.push_back(tKWSPREADRANGE{s->anchorRow, s->anchorCol, s->anchorRow, s->anchorCol});
        s->active = int(s->ranges.size()) - 1;
    }
    tKWSPREADRANGE& r = s->ranges[size_t(s->active)];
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
    const tKWSPREADRANGE keep = s->ranges[size_t(s->active)];
    s->ranges.assign(1, keep);
    s->active = 0;
}

// Ctrl+click on a selected cell (several ranges): the cell's row leaves its range.
void RemoveFromSelection(Spread* s, DWORD row, DWORD col) {
    for (size_t i = 0; i < s->ranges.size(); ++i) {
        tKWSPREADRANGE& r = s->ranges[i];
        if (!InRange(r, row, col)) continue;
        const DWORD r0 = std::min(r.firstRow, r.lastRow), r1 = std::max(r.firstRow, r.lastRow);
        if (r0 == r1) {
            s->ranges.erase(s->ranges.begin() + long(i));
            if (s->active >= int(s->ranges.size())) s->active = int(s->ranges.size()) - 1;
        } else if (row == r0 || row == r1) {
            if (r.firstRow == row) r.firstRow += r.firstRow <= r.lastRow ? 1 : -1;
            else r.lastRow += r.lastRow <= r.firstRow ? 1 : -1;
        } else {
            const tKWSPREADRANGE beyond{row + 1, col, r1, col};
            r = tKWSPREADRANGE{r0, col, row - 1, col};
            s->ranges.push_back(beyond);
        }
        return;
    }
}

void ScrollTo(Spread* s, DWORD top, DWORD first) {
    int nv = s->vs.pos, nh = s->hs.pos;
    if (top != kKeep) nv = int(std::clamp<long long>(top, s->vs.min, s->vs.max));
    if (first != kKeep) nh = int(std::clamp<long long>(first, s->hs.min, s->hs.max));
    if (nv == s->vs.pos && nh == s->hs.pos) return;
    if (s->state == kEditing) ShowWindow(s->edit, SW_HIDE);
    s->vs.pos = nv;
    s->hs.pos = nh;
    if (!(s->flags & kNoVScroll)) UpdateScrollBar(s, SB_VERT, s->vs);
    if (!(s->flags & kNoHScroll) && s->hBarShown) UpdateScrollBar(s, SB_HORZ, s->hs);
    InvalidateAll(s);
}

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

// ---- rows ----

void RefreshRows(Spread* s) {
    const DWORD old = s->rowCount;
    DWORD n = s->data.GetRowCount(&s->data);
    if ((s->flags & kDigitsFollowCount) && DigitsOf(n) != DigitsOf(old)) s->layoutDirty = true;
    s->rowCount = n;
    s->data.rowCount = n;
    InvalidateAll(s);
    if (n != old) {
        EnsureLayout(s);
        ComputeScroll(s);
        DWORD row = s->curRow;
        if (row != H) row = (s->flags & kNewRow) ? std::min(row, n) : (n ? std::min(row, n - 1) : 0);
        const DWORD col = s->curCol;
        s->curRow = row;
        s->ranges.clear();
        s->curRow = DWORD(-2);  // force the notifications of a new current cell
        SetCurrent(s, row, col, true);
        EnsureVisible(s, row, col);
    }
    MakeHosted(s);
}

void PostRefresh(Spread* s) {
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
            return !(f & KWSPU_ROW);
        });
    }
    RECT rc;
    if (!CellRect(s, row, col, &rc)) {
        int t, b;
        if (flags & (KWSPU_ROW | KWSPU_COLUMN)) InvalidateAll(s);
        else if (col == H && RowRect(s, row, &t, &b)) InvalidateRect(s->hwnd, nullptr, FALSE);
        return;
    }
    ++rc.right;
    ++rc.bottom;
    InflateRect(&rc, 2, 2);
    if (flags & KWSPU_ROW) rc.left = s->rowHeaderW, rc.right = s->client.right;
    if (flags & KWSPU_COLUMN) rc.top = s->colHeaderH, rc.bottom = s->client.bottom;
    if (flags & KWSPU_FROMLEFT) rc.left = 0;
    if (flags & KWSPU_FROMTOP) rc.top = 0;
    InvalidateRect(s->hwnd, &rc, FALSE);
}

// ---- editor ----

bool CanEdit(Spread* s) {
    if (!s->edit) return false;
    if (!(s->curRow < s->rowCount || s->curRow == H) || s->curCol >= s->colCount) return false;
    const WORD format = s->cols[s->curCol].format;
    if ((format & KWSPCF_CANEDIT) || (s->style & KWSPS_ASKEDITALL))
        return s->data.CanEditCell(&s->data, s->curRow, s->curCol, KWSPP_DISPLAY) == 1;
    return (format & KWSPCF_EDIT) != 0;
}

void CloseEditor(Spread* s, int newState) {
    if (!s->edit) return;
    const bool hadFocus = GetFocus() == s->edit;
    ShowWindow(s->edit, SW_HIDE);
    if (hadFocus) SetFocus(s->hwnd);
    if (s->state < kSuspended) s->state = newState;
    InvalidateCell(s, s->curRow, s->curCol);
}

bool OpenEditor(Spread* s) {
    if (s->state == kEditClosedBySelection) {
        InvalidateRanges(s);
        s->state = kIdle;
    }
    if (s->state != kIdle) return s->state == kEditing;
    if (!CanEdit(s)) {
        CloseEditor(s, kIdle);
        return false;
    }
    const DWORD row = s->curRow == H ? 0 : s->curRow;
    EnsureVisible(s, row, s->curCol);
    UpdateWindow(s->hwnd);
    RECT rc;
    if (!CellRect(s, row, s->curCol, &rc)) return false;
    InflateRect(&rc, 1, 1);
    SetWindowPos(s->edit, nullptr, rc.left, rc.top, rc.right - rc.left + 1, rc.bottom - rc.top + 1,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (NotifyCurrent(s, KWSPRN_BEGINEDIT) == -1) {
        s->state = kIdle;
        return false;
    }
    tKWSPREADCELL* c = CellText(s, row, s->curCol, KWSPP_EDIT);
    SetWindowTextA(s->edit, c ? c->text : "");
    SendMessageA(s->edit, EM_SETSEL, 0, -1);
    ShowWindow(s->edit, SW_SHOW);
    SetFocus(s->edit);
    s->editChanged = false;
    s->state = kEditing;
    return true;
}

void CommitEdit(Spread* s) {
    if (s->state == kEditing && s->editChanged) {
        char text[1024];
        GetWindowTextA(s->edit, text, sizeof text);
        s->editChanged = false;
        const UINT flags = s->data.SetCellText(&s->data, s->curRow, s->curCol, KWSPP_EDIT, text);
        ApplyUpdate(s, s->curRow, s->curCol, flags);
        if (flags) NotifyCurrent(s, KWSPRN_EDITCOMMITTED);
    }
    if (s->state < kSuspended) CloseEditor(s, kIdle);
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    HWND spread = GetParent(hwnd);
    const bool hidden = !IsWindowVisible(hwnd);
    switch (msg) {
        case WM_GETDLGCODE:
            return CallWindowProcA(g_editClassProc, hwnd, msg, wp, lp) | DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
            switch (wp) {
                case VK_TAB:
                case VK_PRIOR:
                case VK_NEXT:
                case VK_UP:
                case VK_DOWN: return SendMessageA(spread, WM_KEYDOWN, wp, lp);
                case VK_HOME:
                case VK_END:
                case VK_LEFT:
                case VK_RIGHT:
                    if (hidden) return SendMessageA(spread, WM_KEYDOWN, wp, lp);
                    break;
                case VK_RETURN: return SendMessageA(spread, WM_COMMAND, IDOK, lp);
                case VK_ESCAPE: return SendMessageA(spread, WM_COMMAND, IDCANCEL, 0);
                default: break;
            }
            break;
        case WM_KEYUP:
            switch (wp) {
                case VK_TAB:
                case VK_PRIOR:
                case VK_NEXT:
                case VK_UP:
                case VK_DOWN:
                case VK_RETURN:
                case VK_ESCAPE: return 0;
                case VK_HOME:
                case VK_END:
                case VK_LEFT:
                case VK_RIGHT:
                    if (hidden) return 0;
                    break;
                default: break;
            }
            break;
        case WM_CHAR:
            if (hidden || wp == '\r' || wp == 27 || wp == '\t') return 0;
            break;
        default: break;
    }
    return CallWindowProcA(g_editClassProc, hwnd, msg, wp, lp);
}

// ---- clipboard ----

void CommandDone(Spread* s) {
    PostMessageA(s->hwnd, KWSPRM_NOTIFY, KWSPRN_CMDDONE, 0);
    PostMessageA(s->hwnd, KWSPRM_NOTIFY, KWSPRN_CHANGED, 0);
}

void RepaintBy(Spread* s, const tKWSPREADRANGE& r, LONG_PTR flags) {
    if (!flags) return;
    if (flags & KWSPU_ROWCOUNT) PostRefresh(s);
    (void)r;
    InvalidateAll(s);
}

void CopyOrCut(Spread* s, UINT command) {
    const tKWSPREADRANGE r = RangeForCommands(s);
    UINT formats[10]{};
    const int n = std::clamp(s->data.GetClipFormats(&s->data, &r, formats, 10, command), 0, 10);
    if (!n || !OpenClipboard(s->hwnd)) return;
    bool emptied = false;
    for (int i = n - 1; i >= 0; --i) {
        auto h = reinterpret_cast<HANDLE>(s->data.ClipCommand(&s->data, &r, &formats[i], nullptr, command));
        if (!h) continue;
        if (!emptied) EmptyClipboard(), emptied = true;
        SetClipboardData(formats[i], h);
    }
    if (command == WM_CUT && emptied) {
        RepaintBy(s, r, s->data.ClipCommand(&s->data, &r, formats, nullptr, WM_CLEAR));
        CommandDone(s);
    }
    CloseClipboard();
}

void Paste(Spread* s) {
    const tKWSPREADRANGE r = RangeForCommands(s);
    UINT formats[10]{};
    const int n = std::clamp(s->data.GetClipFormats(&s->data, &r, formats, 10, WM_PASTE), 0, 10);
    if (!n || !OpenClipboard(s->hwnd)) return;
    LONG_PTR flags = 0;
    for (int i = 0; i < n; ++i) {
        HANDLE h = GetClipboardData(formats[i]);
        if (!h) continue;
        // The block's own size bounds every read: the data may come from another program.
        const tKWSPREADPASTE paste{GlobalLock(h), GlobalSize(h)};
        if (paste.data) flags = s->data.ClipCommand(&s->data, &r, &formats[i], &paste, WM_PASTE);
        GlobalUnlock(h);
        PostMessageA(s->hwnd, KWSPRM_NOTIFY, KWSPRN_CMDDONE, 0);
        break;
    }
    CloseClipboard();
    RepaintBy(s, r, flags);
    CommandDone(s);
}

void SimpleCommand(Spread* s, UINT command) {
    const tKWSPREADRANGE r = RangeForCommands(s);
    const LONG_PTR flags = s->data.ClipCommand(&s->data, &r, nullptr, nullptr, command);
    RepaintBy(s, r, flags);
    if (flags && command != WM_DESTROYCLIPBOARD) CommandDone(s);
}

LRESULT EditCommands(Spread* s) {
    if (s->state == kEditing) {
        LRESULT out = 0;
        if (SendMessageA(s->edit, EM_CANUNDO, 0, 0)) out |= 0x10;
        DWORD a = 0, b = 0;
        SendMessageA(s->edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        if (a != b) out |= 0x0A;
        if (IsClipboardFormatAvailable(CF_TEXT)) out |= 0x04;
        return out;
    }
    if (!HasData(s)) return 0;
    const tKWSPREADRANGE r = RangeForCommands(s);
    LRESULT out = 0;
    const struct {
        UINT command;
        LRESULT bit;
    } kBits[] = {{WM_UNDO, 0x10}, {WM_CLEAR, 0x08}, {WM_COPY, 0x02}, {WM_CUT, 0x01}};
    for (const auto& b : kBits) {
        UINT formats[10]{};
        if (s->data.GetClipFormats(&s->data, &r, formats, 10, b.command)) out |= b.bit;
    }
    UINT formats[10]{};
    const int n = std::clamp(s->data.GetClipFormats(&s->data, &r, formats, 10, WM_PASTE), 0, 10);
    for (int i = 0; i < n; ++i)
        if (IsClipboardFormatAvailable(formats[i])) out |= 0x04;
    return out;
}

// ---- keyboard ----

void MoveCell(Spread* s, DWORD row, DWORD col, bool shift, bool ctrl, bool tab) {
    const bool multi = (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) != 0;
    if (shift && multi && !tab) {
        if (s->exStyle & KWSPXS_LISTMODE) {
            if (row == s->curRow && col == s->curCol) return;
            InvalidateRanges(s);
            SetCurrent(s, row, col, false);
            KeepActiveRangeAlone(s);
            ExtendTo(s, row, col);
        } else {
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
        EnsureVisible(s, s->curRow, s->curCol);
    }
}

void KeyDown(Spread* s, WPARAM key, LPARAM keyData) {
    if (!HasData(s) && s->state != kEditing) return;
    const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    const bool multi = (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) != 0;
    DWORD row = s->curRow, col = s->curCol;
    if (shift && multi && !(s->exStyle & KWSPXS_LISTMODE)) {
        if (s->active >= 0 && s->active < int(s->ranges.size()))
            row = s->ranges[size_t(s->active)].lastRow, col = s->ranges[size_t(s->active)].lastColumn;
        else
            row = s->anchorRow, col = s->anchorCol;
    }
    const tKWSPREADRANGE range = RangeForCommands(s);
    const DWORD lastRow = (s->flags & kNewRow) ? s->rowCount : (s->rowCount ? s->rowCount - 1 : 0);
    const DWORD lastCol = s->colCount ? s->colCount - 1 : 0;
    const DWORD page = DWORD(std::max(1, s->vs.page));
    bool tab = false;
    switch (key) {
        case VK_RETURN:
        case VK_SPACE:
        case VK_F2:
            if (!s->data.KeyFilter(&s->data, &range, WM_KEYDOWN, key, keyData)) OpenEditor(s);
            return;
        case VK_ESCAPE: return;
        case VK_UP:
        case VK_PRIOR: {
            const DWORD step = key == VK_UP ? 1 : page;
            if (row == H) break;
            if (row == 0) {
                if ((s->style & KWSPS_COLUMNUNIT) || (multi && col == H)) row = H;
            } else {
                row = row > step ? row - step : 0;
            }
            break;
        }
        case VK_DOWN:
        case VK_NEXT: {
            const DWORD step = key == VK_DOWN ? 1 : page;
            row = row == H ? 0 : std::min<DWORD>(lastRow, row + step);
            break;
        }
        case VK_HOME: row = 0, col = 0; break;
        case VK_END:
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
                col = (col == H || col == 0) ? 0 : col - 1;
            } else if (col == H) {
                col = 0;
            } else if (col < lastCol) {
                ++col;
            } else {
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
        case VK_APPS: SendMessageA(s->hwnd, WM_CONTEXTMENU, WPARAM(s->hwnd), -1); return;
        case VK_F10:
            if (shift) SendMessageA(s->hwnd, WM_CONTEXTMENU, WPARAM(s->hwnd), -1);
            return;
        case VK_NUMLOCK: break;
        default:
            if (ctrl) {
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
            if (((key >= 0x30 && key <= 0x6F) || (key >= 0x80 && key <= 0xEF)) && (s->style & KWSPS_EDIT)) {
                if (OpenEditor(s)) SendMessageA(s->edit, WM_KEYDOWN, key, keyData);
            }
            return;
    }
    MoveCell(s, row, col, shift, ctrl, tab);
}

// ---- mouse ----

POINT PointOf(LPARAM lp) { return POINT{SHORT(LOWORD(lp)), SHORT(HIWORD(lp))}; }

void SetDragRect(Spread* s, POINT p) {
    const int cx = (GetSystemMetrics(SM_CXDRAG) + 1) / 2, cy = (GetSystemMetrics(SM_CYDRAG) + 1) / 2;
    s->dragRect = RECT{p.x - cx, p.y - cy, p.x + cx, p.y + cy};
}

void StopDragTimers(Spread* s) {
    for (UINT id : {kTimerDrag, kTimerSelect})
        if (s->timers & (1u << id)) KillTimer(s->hwnd, id);
    s->timers = 0;
}

// Starts a drag auto-scroll timer once, when the pointer has left the auto-scroll area.
void StartDragTimer(Spread* s, UINT id, POINT p) {
    if (PtInRect(&s->autoArea, p) || (s->timers & (1u << id))) return;
    if (SetTimer(s->hwnd, id, 100, nullptr)) s->timers |= 1u << id;
}

// The cell area (with a header strip: 1 the column header, 2 the row header) shrunk by a pixel.
void SetAutoArea(Spread* s, int headers) {
    s->autoArea = RECT{headers == 2 ? 0 : s->rowHeaderW, headers == 1 ? 0 : s->colHeaderH, s->client.right,
                       s->client.bottom};
    InflateRect(&s->autoArea, -1, -1);
}

void EndCapture(Spread* s) {
    s->capturing = false;
    s->mouse = 0;
    StopDragTimers(s);
    if (GetCapture() == s->hwnd) ReleaseCapture();
}

bool MultiSelect(const Spread* s) { return (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) != 0; }

bool PressOnImageStrip(const Spread* s, DWORD row, DWORD col, POINT p) {
    const Hosted& h = s->hosted[col];
    if (!(h.image[0] & 0x2)) return true;
    RECT rc;
    return CellRect(s, row, col, &rc) && p.x >= rc.right - int(h.image[2]) - 4;
}

LRESULT CellsMouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    const POINT p = PointOf(lp);
    const DWORD row = RowAt(s, p.y), col = ColumnAt(s, p.x);
    // Hosted controls: a holder gets everything until its release.
    if (g_holder.spread == s && !(s->exStyle & KWSPXS_LISTMODE)) {
        const DWORD hc = g_holder.column;
        const LRESULT r = RouteHosted(s, hc, msg, wp, lp);
        const bool spinner = s->hosted[hc].kind == KWSPREADCTRL_SPINNER;
        if (msg == WM_LBUTTONUP || (!spinner && msg == WM_RBUTTONUP)) g_holder = {};
        return r;
    }
    if (!(s->exStyle & KWSPXS_LISTMODE) && row < s->rowCount && col < s->colCount && HostsInstance(s, col)) {
        const bool spinner = s->hosted[col].kind == KWSPREADCTRL_SPINNER;
        const bool press = msg == WM_LBUTTONDOWN || (!spinner && msg == WM_RBUTTONDOWN);
        if (press) {
            SetFocus(s->hwnd);
            SetCurrent(s, row, col, true);
            s->mouse = 0;
            UpdateWindow(s->hwnd);
            g_holder = Holder{s, col};
        }
        if (!BindForMouse(s, col, row)) return 0;
        return RouteHosted(s, col, msg, wp, lp);
    }
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            SetFocus(s->hwnd);
            SetCapture(s->hwnd);
            s->capturing = true;
            s->mouse = 0;
            s->press = p;
            SetAutoArea(s, 0);
            if (row == H || col == H || col >= s->colCount) return 0;
            const bool selected = InAnyRange(s, row, col);
            if (selected) s->mouse |= kMsSelected;
            const bool shift = (wp & MK_SHIFT) != 0, ctrl = (wp & MK_CONTROL) != 0;
            if (ctrl) s->mouse |= kMsCtrl;
            bool done = false;
            if (shift) {
                s->mouse |= kMsShift;
                if (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) {
                    InvalidateRanges(s);
                    KeepActiveRangeAlone(s);
                    ExtendTo(s, row, col);
                    done = true;
                }
            }
            if (!done && !(ctrl && (s->exStyle & KWSPXS_MULTIRANGE))) {
                if (selected && msg == WM_RBUTTONDOWN) SetCurrent(s, row, col, false);
                else if (!(selected && (s->exStyle & KWSPXS_DRAGSELECTION))) SetCurrent(s, row, col, true);
            }
            SetDragRect(s, p);
            s->pressRow = row;
            s->pressCol = col;
            if (msg != WM_LBUTTONDOWN || row >= s->rowCount) return 0;
            // The list-mode handler tracks check boxes only.
            const bool buttons = !(s->exStyle & KWSPXS_LISTMODE) && col < s->hosted.size() &&
                                 s->hosted[col].kind == KWSPREADCTRL_IMAGEBUTTONS;
            if (s->cols[col].format & KWSPCF_CHECKBOX) {
                s->mouse |= kMsTracking | kMsInside;
                InvalidateCell(s, row, col);
                RECT rc{};
                if ((s->cols[col].format & KWSPCF_IMAGEBUTTON) && CellRect(s, row, col, &rc))
                    Notify(s, KWSPRN_PRESSIN, row, col, rc.left, rc.bottom);
                else
                    Notify(s, KWSPRN_PRESSIN, row, col, p.x, p.y);
            } else if (buttons) {
                // The owner answers the press (a menu, say); tracking goes on only while it
                // answers nonzero, and then keeps the capture so that the release comes back.
                s->pressOnStrip = PressOnImageStrip(s, row, col, p);
                RECT rc{};
                CellRect(s, row, col, &rc);
                LRESULT answer = 0;
                if (s->pressOnStrip) {
                    s->mouse |= kMsTracking | kMsInside;
                    InvalidateCell(s, row, col);
                    answer = Notify(s, KWSPRN_PRESSIN, row, col, rc.left + 3, rc.bottom - 2);
                }
                if (!answer) {
                    const DWORD m = s->mouse;
                    EndCapture(s);
                    Notify(s, (m & kMsMoved) ? KWSPRN_PRESSEDMOVED : KWSPRN_PRESSED, row, col, p.x, p.y);
                    InvalidateCell(s, row, col);
                }
            }
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (!s->capturing) return 0;
            if (!(s->mouse & kMsMoved) && !PtInRect(&s->dragRect, p)) {
                s->mouse |= kMsMoved;
                if ((s->mouse & kMsSelected) && (s->exStyle & KWSPXS_DRAGSELECTION) && !(s->mouse & kMsTracking)) {
                    s->mouse |= kMsDragAnnounced;
                    const UINT code = (wp & MK_LBUTTON) ? KWSPRN_BEGINDRAG : KWSPRN_BEGINRDRAG;
                    if (!Notify(s, code, s->pressRow, s->pressCol, p.x, p.y)) s->mouse |= kMsOwnDrag;
                }
            }
            if (!(s->mouse & kMsMoved) || (s->mouse & kMsDragAnnounced)) return 0;
            if (s->mouse & kMsTracking) {
                const bool inside = row == s->pressRow && col == s->pressCol;
                if (inside != bool(s->mouse & kMsInside)) {
                    s->mouse ^= kMsInside;
                    InvalidateCell(s, s->pressRow, s->pressCol);
                    Notify(s, inside ? KWSPRN_PRESSIN : KWSPRN_PRESSOUT, row, col, p.x, p.y);
                }
                return 0;
            }
            if (s->exStyle & KWSPXS_LISTMODE) return 0;  // list mode: moving never selects
            if (wp & (MK_LBUTTON | MK_RBUTTON)) StartDragTimer(s, kTimerSelect, p);
            if (MultiSelect(s) && (wp & (MK_LBUTTON | MK_RBUTTON))) {
                const DWORD limit = (s->flags & kNewRow) ? s->rowCount : s->rowCount - 1;
                if (row != H && row <= limit && col < s->colCount) ExtendTo(s, row, col);
            }
            return 0;
        }
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
            if (msg == WM_LBUTTONDBLCLK) Notify(s, KWSPRN_DBLCLK, row, col, p.x, p.y);
            return 0;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP: {
            if (!s->capturing) return 0;
            const DWORD m = s->mouse;
            if (!(m & kMsMoved)) {
                if ((m & kMsCtrl) && (s->exStyle & KWSPXS_MULTIRANGE)) {
                    if (m & kMsSelected) {
                        RemoveFromSelection(s, s->pressRow, s->pressCol);
                    } else {
                        s->ranges.push_back(tKWSPREADRANGE{s->pressRow, s->pressCol, s->pressRow, s->pressCol});
                        s->active = int(s->ranges.size()) - 1;
                        s->anchorRow = s->pressRow;
                        s->anchorCol = s->pressCol;
                    }
                    // List mode: the toggled cell becomes current, the selection kept.
                    if ((s->exStyle & KWSPXS_LISTMODE) && row < s->rowCount && col < s->colCount)
                        SetCurrent(s, row, col, false);
                    InvalidateAll(s);
                    NotifyCurrent(s, KWSPRN_CURCELLCHANGED);
                    NotifyCurrent(s, KWSPRN_SELCHANGED);
                } else if ((m & kMsSelected) && (s->exStyle & KWSPXS_DRAGSELECTION) && !(m & kMsShift)) {
                    SetCurrent(s, s->pressRow, s->pressCol, true);
                }
            }
            if (msg == WM_LBUTTONUP && (m & kMsTracking) && (m & kMsInside)) {
                Notify(s, (m & kMsMoved) ? KWSPRN_PRESSEDMOVED : KWSPRN_PRESSED, s->pressRow, s->pressCol, p.x, p.y);
                InvalidateCell(s, s->pressRow, s->pressCol);
            }
            const POINT pressed = s->press;
            const DWORD pr = s->pressRow, pc = s->pressCol;
            EndCapture(s);
            if (msg == WM_RBUTTONUP) Notify(s, KWSPRN_RCLICK, pr, pc, pressed.x, pressed.y);
            return 0;
        }
        default: return 0;
    }
}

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

void SetDragCursor(Spread* s, POINT p, int cursor) {
    if (PtInRect(&s->client, p)) SetCursor(KwGetUICursor(cursor));
    else if (s->exStyle & KWSPXS_DRAGCURSOR) SetCursor(KwGetUICursor(26));
    else SetCursor(LoadCursorA(nullptr, IDC_NO));
}

void NotifyColumnMoved(Spread* s, DWORD target, POINT p, DWORD dragged) {
    s->nmCol.base = tKWSPREADNOTIFY{{s->hwnd, UINT_PTR(GetDlgCtrlID(s->hwnd)), KWSPRN_COLUMNMOVED}, H, target, p.x, p.y};
    s->nmCol.draggedColumn = dragged;
    s->nmCol.one = 1;
    if (s->notify)
        SendMessageA(s->notify, WM_NOTIFY, s->nmCol.base.hdr.idFrom, reinterpret_cast<LPARAM>(&s->nmCol));
}

// The column header: clicks, selecting whole columns, and dragging columns (style 0x0800).
LRESULT ColumnHeaderMouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    const POINT p = PointOf(lp);
    const DWORD col = ColumnAt(s, p.x);
    const bool columnUnit = (s->style & KWSPS_COLUMNUNIT) != 0;
    switch (msg) {
        case WM_LBUTTONDOWN: {
            SetFocus(s->hwnd);
            s->pressCol = col;
            s->press = p;
            s->mouse = 0;
            bool arm = false;
            if (!columnUnit) {
                arm = (s->style & KWSPS_DRAGCOLUMNS) != 0;
            } else if ((wp & MK_SHIFT) && MultiSelect(s)) {
                if (col < s->colCount) ExtendTo(s, H, col);
            } else if ((s->style & KWSPS_DRAGCOLUMNS) && col < s->colCount && ColumnSelected(s, col)) {
                arm = true;
            } else if (col < s->colCount) {
                SetCurrent(s, H, col, true);
            }
            s->colDragArmed = arm && col < s->colCount;
            if (s->colDragArmed) {
                SetCursor(KwGetUICursor(AnyRangeSpansColumns(s) ? 19 : 18));
                SetDragRect(s, p);
            } else {
                SetRectEmpty(&s->dragRect);
            }
            SetAutoArea(s, 1);
            SetCapture(s->hwnd);
            s->capturing = true;
            return 0;
        }
        case WM_MOUSEMOVE:
            if (!s->capturing || !(wp & MK_LBUTTON)) return 0;
            if (s->colDragArmed && !(s->mouse & kMsMoved)) {
                if (PtInRect(&s->dragRect, p)) return 0;
                SetRectEmpty(&s->dragRect);
                s->mouse |= kMsMoved;
            }
            if (s->mouse & kMsMoved) {
                SetDragCursor(s, p, AnyRangeSpansColumns(s) ? 19 : 18);
                StartDragTimer(s, kTimerDrag, p);
            } else if (MultiSelect(s) && columnUnit && col < s->colCount) {
                ExtendTo(s, H, col);
            }
            return 0;
        case WM_LBUTTONUP: {
            if (!s->capturing) return 0;
            const bool dragged = (s->mouse & kMsMoved) && (s->style & KWSPS_DRAGCOLUMNS);
            const DWORD pressed = s->pressCol;
            EndCapture(s);
            SetRectEmpty(&s->dragRect);
            s->colDragArmed = false;
            if (dragged) {
                if (PtInRect(&s->client, p)) {
                    const DWORD target = col == H ? 0 : col;
                    if (columnUnit) {
                        if (!ColumnSelected(s, target)) Notify(s, KWSPRN_COLUMNMOVED, H, target, p.x, p.y);
                    } else if (target != pressed) {
                        NotifyColumnMoved(s, target, p, pressed);
                    }
                } else if (!columnUnit) {
                    NotifyColumnMoved(s, H, p, pressed);
                }
            } else if (col == pressed) {
                Notify(s, KWSPRN_HEADERCLICK, H, col, p.x, p.y);
            } else if (MultiSelect(s) && columnUnit && col < s->colCount) {
                ExtendTo(s, H, col);
            }
            return 0;
        }
        case WM_RBUTTONDOWN:
            if ((wp & MK_LBUTTON) || s->capturing) return 0;
            SetFocus(s->hwnd);
            SetCapture(s->hwnd);
            s->capturing = true;
            s->press = p;
            s->pressCol = col;
            s->mouse = 0;
            SetRectEmpty(&s->dragRect);
            if (columnUnit && col < s->colCount && !ColumnSelected(s, col)) SetCurrent(s, H, col, true);
            return 0;
        case WM_RBUTTONUP: {
            if (!s->capturing || (wp & MK_LBUTTON)) return 0;
            const DWORD pressed = s->pressCol;
            const POINT at = s->press;
            EndCapture(s);
            Notify(s, KWSPRN_RCLICK, H, pressed, at.x, at.y);
            return 0;
        }
        case WM_LBUTTONDBLCLK: Notify(s, KWSPRN_COLHDRDBLCLK, H, col, p.x, p.y); return 0;
        default: return 0;
    }
}

// The row headers: selecting whole rows (style 0x0020) and dragging rows (style 0x0400).
LRESULT RowHeaderMouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    const POINT p = PointOf(lp);
    const DWORD row = RowAt(s, p.y);
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            SetFocus(s->hwnd);
            if (!(s->style & KWSPS_ROWUNIT) || row == H || row >= s->rowCount) return 0;
            SetCapture(s->hwnd);
            s->capturing = true;
            s->press = p;
            s->pressRow = row;
            s->mouse = 0;
            const bool shift = (wp & MK_SHIFT) != 0, ctrl = (wp & MK_CONTROL) != 0;
            if (ctrl) s->mouse |= kMsCtrl;
            if (shift) s->mouse |= kMsShift;
            const bool selected = RowSelected(s, row);
            if (selected) s->mouse |= kMsSelected;
            if (shift && MultiSelect(s)) {
                InvalidateRanges(s);
                KeepActiveRangeAlone(s);
                ExtendTo(s, row, H);
            }
            const bool keep = (shift && (s->style & KWSPS_MULTIROW)) || (ctrl && (s->exStyle & KWSPXS_MULTIRANGE));
            if (s->exStyle & KWSPXS_LISTMODE) {
                // List mode: the pressed row always becomes current (kept within a Shift
                // extension) and then counts as selected.
                SetCurrent(s, row, H, !(shift && MultiSelect(s)) && !keep);
                if (!(ctrl && (s->exStyle & KWSPXS_MULTIRANGE))) s->mouse |= kMsSelected;
            } else if (!keep && !(selected && (s->exStyle & KWSPXS_DRAGSELECTION))) {
                SetCurrent(s, row, H, true);
            }
            if (s->style & KWSPS_DRAGROWS) SetCursor(KwGetUICursor(AnyRangeSpansColumns(s) ? 21 : 20));
            SetDragRect(s, p);
            SetAutoArea(s, 2);
            return 0;
        }
        case WM_MOUSEMOVE: {
            if (!s->capturing || !(wp & (MK_LBUTTON | MK_RBUTTON))) return 0;
            if (!(s->mouse & kMsMoved)) {
                if (PtInRect(&s->dragRect, p)) return 0;
                s->mouse |= kMsMoved;
                if ((s->mouse & kMsSelected) && ((s->style & KWSPS_DRAGROWS) || (s->exStyle & KWSPXS_DRAGSELECTION))) {
                    s->mouse |= kMsDragAnnounced;
                    const UINT code = (wp & MK_LBUTTON) ? KWSPRN_BEGINDRAG : KWSPRN_BEGINRDRAG;
                    if (!Notify(s, code, s->pressRow, H, p.x, p.y)) s->mouse |= kMsOwnDrag;
                }
            }
            if ((s->mouse & kMsOwnDrag) && (s->style & KWSPS_DRAGROWS)) {
                if (PtInRect(&s->client, p)) SetCursor(KwGetUICursor(AnyRangeSpansColumns(s) ? 21 : 20));
                else SetCursor(LoadCursorA(nullptr, IDC_NO));
                StartDragTimer(s, kTimerDrag, p);
            } else if (!(s->mouse & kMsDragAnnounced) && MultiSelect(s) && !(s->exStyle & KWSPXS_LISTMODE)) {
                if (!PtInRect(&s->autoArea, p)) StartDragTimer(s, kTimerSelect, p);
                else if (row != H && row < s->rowCount) ExtendTo(s, row, H);
            }
            return 0;
        }
        case WM_LBUTTONUP:
        case WM_RBUTTONUP: {
            if (!s->capturing) return 0;
            const POINT at = s->press;
            const DWORD pr = s->pressRow, m = s->mouse;
            if (m & kMsMoved) {
                if ((m & kMsDragAnnounced) && (m & kMsOwnDrag) && (s->style & KWSPS_DRAGROWS)) {
                    if (PtInRect(&s->client, p) && row != H && row != pr) Notify(s, KWSPRN_ROWMOVED, row, H, p.x, p.y);
                } else if (!(m & kMsDragAnnounced) && MultiSelect(s) && !(s->exStyle & KWSPXS_LISTMODE) && row != H &&
                           row < s->rowCount) {
                    ExtendTo(s, row, H);
                }
            } else if ((m & kMsCtrl) && (s->exStyle & KWSPXS_MULTIRANGE)) {
                if (m & kMsSelected) {
                    RemoveFromSelection(s, pr, H);
                } else {
                    s->ranges.push_back(tKWSPREADRANGE{pr, H, pr, H});
                    s->active = int(s->ranges.size()) - 1;
                    s->anchorRow = pr;
                    s->anchorCol = H;
                }
                if ((s->exStyle & KWSPXS_LISTMODE) && row != H && row < s->rowCount) SetCurrent(s, row, H, false);
                InvalidateAll(s);
                NotifyCurrent(s, KWSPRN_CURCELLCHANGED);
                NotifyCurrent(s, KWSPRN_SELCHANGED);
            } else if ((m & kMsSelected) && (s->exStyle & KWSPXS_DRAGSELECTION) && !(m & kMsShift)) {
                SetCurrent(s, pr, H, true);
            }
            EndCapture(s);
            SetRectEmpty(&s->dragRect);
            if (msg == WM_RBUTTONUP) Notify(s, KWSPRN_RCLICK, pr, H, at.x, at.y);
            return 0;
        }
        case WM_LBUTTONDBLCLK: Notify(s, KWSPRN_ROWHDRDBLCLK, row, H, p.x, p.y); return 0;
        default: return 0;
    }
}

// A drag auto-scroll tick: one row or column on in the direction in which the pointer has left
// the auto-scroll area; timer 2 extends the selection, timer 1 only scrolls.
void DragScrollTick(Spread* s, UINT id) {
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(s->hwnd, &p);
    if (!(s->timers & (1u << id)) || PtInRect(&s->autoArea, p) || !HasData(s)) {
        KillTimer(s->hwnd, id);
        s->timers &= ~(1u << id);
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
    if (p.y >= s->autoArea.bottom && (s->style & (KWSPS_MULTIROW | KWSPS_DRAGROWS))) {
        const DWORD from = id == kTimerDrag ? DWORD(s->vs.pos + s->vs.page - 1) : (row == H ? DWORD(s->vs.pos) : row);
        row = std::min(from + 1, lastRow);
    } else if (p.y < s->autoArea.top) {
        row = (row == H || row == 0) ? H : row - 1;
    }
    if (p.x >= s->autoArea.right && (s->style & (KWSPS_MULTICOLUMN | KWSPS_DRAGCOLUMNS))) {
        const DWORD from = id == kTimerDrag ? DWORD(s->hs.pos + s->hs.page - 1) : (col == H ? DWORD(s->hs.pos) : col);
        col = std::min(from + 1, s->colCount ? s->colCount - 1 : 0);
    } else if (p.x < s->autoArea.left) {
        if (col != H && col > s->frozen) {
            --col;
        } else {
            KillTimer(s->hwnd, id);
            s->timers &= ~(1u << id);
            if (id == kTimerSelect && (s->style & KWSPS_MULTICOLUMN)) {
                SetRectEmpty(&s->autoArea);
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
    if (id == kTimerSelect && MultiSelect(s) && (row != cornerRow || col != cornerCol)) ExtendTo(s, row, col);
}

void StoreColumnWidth(Spread* s, DWORD col, int px) {
    _spreadcol& c = s->cols[col];
    if (c.width >= 0) {
        c.width = SHORT(std::min(0x7FFF, px * 8 / s->digitW));
        c.pixelWidth = SHORT(MulDiv(c.width, s->digitW, 8));
    } else {
        c.width = SHORT(c.pixelWidth ? std::max(-0x7FFF, c.width * px / c.pixelWidth) : -1);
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
    for (DWORD r = 0; r < s->rowCount && best < avail; ++r) {
        tKWSPREADCELL* c = CellText(s, r, col, KWSPP_DISPLAY);
        if (!c) continue;
        int w = 0;
        BITMAP bm{};
        if ((s->cols[col].format & KWSPCF_BITMAP) && c->bitmap && GetObjectA(c->bitmap, sizeof bm, &bm))
            w = c->imageWidth > 0 ? bm.bmWidth + 2 * (bm.bmWidth / c->imageWidth) + 5 : bm.bmWidth + 5;
        else if (s->cols[col].format & KWSPCF_IMAGEBUTTON) w = c->imageWidth;
        if (col < s->hosted.size() && s->hosted[col].instance) {
            const Hosted& h = s->hosted[col];
            SIZE least{};
            if (h.kind == KWSPREADCTRL_FADER) FaderInst_GetMinSize(static_cast<tKWFADER*>(h.instance), &least);
            else if (h.kind == KWSPREADCTRL_TRACKBAR) TrackbarInst_GetMinSize(static_cast<tKWTRACKBAR*>(h.instance), &least);
            w = h.kind == KWSPREADCTRL_SPINNER ? h.textWidth : int(least.cx);
        }
        if (c->text[0]) {
            GetTextExtentPoint32A(dc, c->text, int(std::strlen(c->text)), &ext);
            w += ext.cx + 6;
        }
        best = std::max(best, w);
    }
    SelectObject(dc, old);
    ReleaseDC(s->hwnd, dc);
    return std::min(best, avail);
}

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

LRESULT BorderMouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    const POINT p = PointOf(lp);
    switch (msg) {
        case WM_LBUTTONDOWN: {
            if (s->zoneCol >= s->colCount) return 0;
            CommitEdit(s);
            SetCapture(s->hwnd);
            s->capturing = true;
            const bool shift = (wp & MK_SHIFT) != 0;
            s->resizeCol = int(ColumnToResize(s, s->zoneCol, shift));
            s->resizeStartX = p.x;
            s->resizeLineX = p.x;
            // The pointer stays where the column keeps 4 pixels (none for a collapsed one).
            s->resizeMinX = p.x - s->cols[s->resizeCol].pixelWidth + (shift ? 0 : 4);
            POINT lo{s->resizeMinX, 0}, hi{s->client.right, s->client.bottom};
            ClientToScreen(s->hwnd, &lo);
            ClientToScreen(s->hwnd, &hi);
            const RECT confine{lo.x, lo.y, hi.x, hi.y};
            ClipCursor(&confine);
            InvertLine(s, p.x);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (!s->capturing || s->resizeCol < 0) return 0;
            {
                const int x = std::max(s->resizeMinX, int(p.x));
                InvertLine(s, s->resizeLineX);
                s->resizeLineX = x;
                InvertLine(s, x);
            }
            return 0;
        case WM_LBUTTONUP:
            if (!s->capturing || s->resizeCol < 0) return 0;
            InvertLine(s, s->resizeLineX);
            ClipCursor(nullptr);
            if (s->resizeLineX != s->resizeStartX) {
                const int px = std::max(0, s->cols[s->resizeCol].pixelWidth + s->resizeLineX - s->resizeStartX);
                StoreColumnWidth(s, DWORD(s->resizeCol), px);
                s->layoutDirty = true;
                InvalidateAll(s);
            }
            s->resizeCol = -1;
            EndCapture(s);
            return 0;
        case WM_LBUTTONDBLCLK: {
            const DWORD col = s->zoneCol;
            if (col >= s->colCount) return 0;
            int w = s->data.GetBestWidth(&s->data, col);
            if (!w) w = BestWidth(s, col);
            StoreColumnWidth(s, col, std::max(8, w));
            s->layoutDirty = true;
            InvalidateAll(s);
            return 0;
        }
        default: return 0;
    }
}

void CancelMouse(Spread* s) {
    if (g_holder.spread == s) {
        RouteHosted(s, g_holder.column, WM_KEYDOWN, VK_ESCAPE, 0);
        return;
    }
    if (!s->capturing) return;
    if (s->resizeCol >= 0) InvertLine(s, s->resizeLineX), s->resizeCol = -1;
    ClipCursor(nullptr);
    EndCapture(s);
    SetRectEmpty(&s->dragRect);
    InvalidateAll(s);
}

LRESULT Mouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    if (!HasData(s)) return 0;
    EnsureLayout(s);
    if (g_holder.spread == s) return CellsMouse(s, msg, wp, lp);
    switch (s->zone) {
        case kZoneBorder: return BorderMouse(s, msg, wp, lp);
        case kZoneColumnHeader: return ColumnHeaderMouse(s, msg, wp, lp);
        case kZoneRowHeader: return RowHeaderMouse(s, msg, wp, lp);
        default: return CellsMouse(s, msg, wp, lp);
    }
}

void ChooseZone(Spread* s, POINT p) {
    s->zoneCol = ColumnAt(s, p.x);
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
        if (!s->cols[c].pixelWidth) return true;
        right += s->cols[c].pixelWidth;
        if (p.x >= right - 2 && p.x <= right + 4) {
            s->zone = kZoneBorder;
            s->zoneCol = c;
            s->borderOffset = p.x - right;
            return false;
        }
        return right < p.x + 8;
    });
}

// ---- messages ----

void InstallData(Spread* s, const tKWSPREADDATA* d) {
    if (!d) {
        if (s->state == kEditing) CloseEditor(s, kIdle);
        s->state = kSuspended;
        InvalidateAll(s);
        return;
    }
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
    x.textBuffer = s->buffer;
    x.cell.text = s->buffer;
    x.cell.size = kTextSize;
    if (s->state == kNoData) s->state = kIdle;
    s->rowCount = DWORD(-1);
    RefreshRows(s);
    InvalidateAll(s);
}

void SetColumns(Spread* s, const tKWSPREADCOLSET* set) {
    if (!set) return;
    const DWORD count = set->columns ? set->count : 0;
    if (count < s->colCount) {
        ScrollTo(s, kKeep, 0);
        SetCurrent(s, s->curRow == H ? 0 : s->curRow, 0, true);
    }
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
        if (!cur || !(cur->firstRow == H || cur->lastRow == H)) return;
        r = *cur;
        if (r.firstColumn > r.lastColumn) std::swap(r.firstColumn, r.lastColumn);
    }
    if (!s->colCount || r.firstColumn >= s->colCount || r.lastColumn < r.firstColumn) return;
    const DWORD first = r.firstColumn, last = std::min(r.lastColumn, s->colCount - 1);
    target = std::min(target, s->colCount);
    if (target >= first && target <= last + 1) return;
    _spreadcol* c = s->cols;
    if (target < first) std::rotate(c + target, c + first, c + last + 1);
    else std::rotate(c + first, c + last + 1, c + target);
    FreeAllHosted(s);
    MakeHosted(s);
    s->layoutDirty = true;
    InvalidateAll(s);
}

void ApplyLayout(Spread* s, tKWSPREADLAYOUT* l) {
    if (!l) {
        InvalidateAll(s);
        return;
    }
    bool taken = false;
    if (l->extraRowHeaderWidth != s->extraRowHeaderW || l->rowNumberHint != -1) {
        s->digits = l->rowHeaderDigits;
        s->extraRowHeaderW = l->extraRowHeaderWidth;
        s->extraRowH = l->extraRowHeight;
        if (l->rowNumberHint != -1) s->rowHint = DWORD(l->rowNumberHint);
        s->layoutDirty = true;
        taken = true;
    }
    if (l->options & KWSPLO_NONEWROW) s->flags &= ~kNewRow;
    if (l->options & KWSPLO_NEWROW) s->flags |= kNewRow;
    if (l->options & KWSPLO_DIGITSFOLLOWCOUNT) s->flags |= kDigitsFollowCount, s->layoutDirty = true;
    if (l->options & KWSPLO_NOCOLUMNHEADER) s->flags |= kNoColumnHeader, s->layoutDirty = true;
    if (!taken) {
        ComputeAreas(s);
        FitColumns(s, s->cols, s->colCount);
        ComputeScroll(s);
    }
    EnsureLayout(s);
    InvalidateAll(s);
    l->rowNumberHint = int(s->rowHint);
    l->rowHeaderWidth = s->rowHeaderW;
    l->columnHeaderHeight = s->colHeaderH;
}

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

LRESULT CellInfo(Spread* s, tKWSPREADCELLINFO* info) {
    if (!info || !HasData(s)) return 0;
    tKWSPREADCELL* r = s->data.GetRowInfo(&s->data, info->row);
    info->rowText = r ? r->text : nullptr;
    info->rowLength = r && r->text ? DWORD(std::strlen(r->text)) : 0;
    tKWSPREADCELL* c = CellText(s, info->row, info->column, info->purpose);
    info->text = c ? c->text : "";
    info->length = DWORD(std::strlen(info->text));
    info->filled = 1;
    return 0;
}

LRESULT Private(Spread* s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case KWSPRM_SETUSERFLAG: {
            const LRESULT was = (s->flags & kUserFlag) ? 1 : 0;
            if (wp) s->flags |= kUserFlag;
            else s->flags &= ~kUserFlag;
            return was;
        }
        case KWSPRM_MOVECOLUMNS: MoveColumns(s, DWORD(wp), reinterpret_cast<const tKWSPREADRANGE*>(lp)); return 0;
        case KWSPRM_GETCOLUMNCOUNT: return s->colCount;
        case KWSPRM_GETCOLUMNS:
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
            tKWSPREADRANGE r = cur ? *cur : tKWSPREADRANGE{s->curRow, s->curCol, s->curRow, s->curCol};
            if (!lp) return LRESULT((DWORD(s->curCol & 0xFFFF) << 16) | (s->curRow & 0xFFFF));
            if (wp == 0) {
                *reinterpret_cast<tKWSPREADRANGE*>(lp) = r;
                return r.firstRow != r.lastRow || r.firstColumn != r.lastColumn;
            }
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
            auto* six = reinterpret_cast<DWORD*>(lp);
            six[0] = s->curRow, six[1] = s->curCol, six[2] = r0, six[3] = c0, six[4] = r1 - r0 + 1, six[5] = c1 - c0 + 1;
            return six[4] > 1 || six[5] > 1;
        }
        case KWSPRM_SETCURCELL: {
            const DWORD row = ClampRow(s, DWORD(wp)), col = ClampCol(s, LOWORD(lp));
            EnsureVisible(s, row, col);
            SetCurrent(s, row, col, true);
            return LRESULT((DWORD(s->curCol & 0xFFFF) << 16) | (s->curRow & 0xFFFF));
        }
        case KWSPRM_GETCURRENTTEXT: {
            if (!HasData(s)) return 0;
            const tKWSPREADRANGE r = RangeForCommands(s);
            s->data.GetRowInfo(&s->data, r.firstRow);
            tKWSPREADCELL* c = CellText(s, r.firstRow, r.firstColumn, KWSPP_DISPLAY);
            const char* t = c ? c->text : "";
            const size_t len = std::strlen(t);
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
            const DWORD row = wp == WPARAM(-1) || int(wp) == -1 ? s->curRow : DWORD(wp);
            if (HasData(s) && row < s->rowCount) return reinterpret_cast<LRESULT>(s->data.GetRowInfo(&s->data, row));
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
            if (lp) *reinterpret_cast<tKWSPREADDATA*>(lp) = s->data;
            return sizeof(tKWSPREADDATA);
        case KWSPRM_SETDATA: InstallData(s, reinterpret_cast<const tKWSPREADDATA*>(lp)); return sizeof(tKWSPREADDATA);
        case KWSPRM_REFRESHROWS:
        case KWSPRM_REFRESHFROMROW: {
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
            ScrollTo(s, HeaderRow(DWORD(wp), s->rowCount) || wp > 0xFFFFFFFF ? 0 : DWORD(wp), kKeep);
            return old;
        }
        case KWSPRM_CANUNDO: {
            if (s->state == kEditing) return SendMessageA(s->edit, EM_CANUNDO, 0, 0);
            if (s->state != kIdle && s->state != kEditClosedBySelection) return 0;
            const tKWSPREADRANGE r = RangeForCommands(s);
            return s->data.GetClipFormats(&s->data, &r, nullptr, 0, WM_UNDO);
        }
        case KWSPRM_UNDO: {
            if (s->state == kEditing) return SendMessageA(s->edit, EM_UNDO, 0, 0);
            if (!HasData(s)) return 0;
            const tKWSPREADRANGE r = RangeForCommands(s);
            const LONG_PTR f = s->data.ClipCommand(&s->data, &r, nullptr, nullptr, WM_UNDO);
            RepaintBy(s, r, f);
            return f;
        }
        case KWSPRM_GETFROZENCOLS: return s->frozen;
        case KWSPRM_SETFROZENCOLS: {
            const DWORD old = s->frozen;
            s->frozen = std::min(DWORD(wp), s->colCount);
            if (DWORD(s->hs.pos) == old) s->hs.pos = int(s->frozen);
            ComputeAreas(s);
            ComputeScroll(s);
            InvalidateAll(s);
            return old;
        }
        case KWSPRM_INVALIDATECELL: {
            const DWORD col = LOWORD(lp);
            InvalidateCell(s, LOWORD(wp) == 0xFFFF ? H : DWORD(wp), col == 0xFFFF ? H : col, 0);
            if (HIWORD(lp)) UpdateWindow(s->hwnd);
            return 0;
        }
        case KWSPRM_GETEDITWND: return reinterpret_cast<LRESULT>(s->edit);
        case KWSPRM_GETNOTIFYWND: return reinterpret_cast<LRESULT>(s->notify);
        case KWSPRM_SETNOTIFYWND: {
            HWND w = reinterpret_cast<HWND>(wp);
            if (!IsWindow(w)) return 0;
            HWND old = s->notify;
            s->notify = w;
            return reinterpret_cast<LRESULT>(old);
        }
        case KWSPRM_GETVIEWSTATE:
            if (auto* v = reinterpret_cast<tKWSPREADVIEWSTATE*>(lp)) {
                const tKWSPREADRANGE r = RangeForCommands(s);
                *v = tKWSPREADVIEWSTATE{r.firstRow, r.firstColumn, (s->style & KWSPS_MULTIROW) ? r.lastRow : r.firstRow,
                                        (s->style & KWSPS_MULTICOLUMN) ? r.lastColumn : r.firstColumn, DWORD(s->vs.pos),
                                        DWORD(s->hs.pos)};
            }
            return 24;
        case KWSPRM_SETVIEWSTATE:
            if (auto* v = reinterpret_cast<const tKWSPREADVIEWSTATE*>(lp)) {
                auto row = [&](DWORD r) { return r == H ? H : std::min(r, s->rowCount ? s->rowCount - 1 : 0); };
                auto col = [&](DWORD c) { return c == H ? H : std::min(c, s->colCount ? s->colCount - 1 : 0); };
                SetCurrent(s, row(v->firstRow), col(v->firstColumn), true);
                if (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) ExtendTo(s, row(v->lastRow), col(v->lastColumn));
                EnsureLayout(s);
                ScrollTo(s, row(v->topRow), col(v->firstScrolledColumn));
            }
            return 24;
        case KWSPRM_GETSELEND: {
            const tKWSPREADRANGE r = RangeForCommands(s);
            return LRESULT((DWORD(r.lastColumn & 0xFFFF) << 16) | (r.lastRow & 0xFFFF));
        }
        case KWSPRM_EXTENDSEL: {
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
            const int frameH = (wr.bottom - wr.top) - (cr.bottom - cr.top);
            int rows = int(wp);
            if (!rows) rows = std::max(1, (cr.bottom - headerH) / std::max(1, rowH));
            SetWindowPos(s->hwnd, nullptr, 0, 0, wr.right - wr.left, rows * rowH + headerH + 1 + frameH,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            ApplyLayout(s, reinterpret_cast<tKWSPREADLAYOUT*>(lp));
            return 0;
        }
        case KWSPRM_SETDLGCODE: s->dlgCode = DWORD(lp); return 0;
        case KWSPRM_BEGINEDIT:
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
            const DWORD col = ColumnAt(s, int(wp)), row = RowAt(s, int(lp));
            return LRESULT((DWORD(col & 0xFFFF) << 16) | (row & 0xFFFF));
        }
        case KWSPRM_GETSTYLE: return s->style;
        case KWSPRM_SETSTYLE:
            s->style = (s->style & 0xFFFF0000) | (DWORD(wp) & 0xFFFF);
            if ((s->style & 0x70) == KWSPS_ROWUNIT) s->flags |= kRowPaint;
            else s->flags &= ~kRowPaint;
            InvalidateAll(s);
            return 0;
        case KWSPRM_SETLAYOUT: ApplyLayout(s, reinterpret_cast<tKWSPREADLAYOUT*>(lp)); return 0;
        case KWSPRM_SUSPEND:
            if (wp) {
                CommitEdit(s);
                s->state = kSuspended;
            } else {
                s->state = kIdle;
                InvalidateAll(s);
            }
            return 0;
        case KWSPRM_INVALIDATERANGE:
            InvalidateAll(s);
            if (wp) UpdateWindow(s->hwnd);
            return 0;
        case KWSPRM_ENSUREVISIBLE: EnsureVisible(s, ClampRow(s, DWORD(wp)), ClampCol(s, LOWORD(lp))); return 0;
        case KWSPRM_SETSORT:
            s->sortDir = int(wp);
            s->sortCol = LOWORD(lp) == 0xFFFF ? H : std::min<DWORD>(LOWORD(lp), s->colCount);
            InvalidateAll(s);
            return s->sortCol;
        case KWSPRM_SETEXSTYLE: s->exStyle = DWORD(wp); InvalidateAll(s); return 0;
        case KWSPRM_GETRANGES:
            if (!lp || wp < s->ranges.size()) return 0;
            std::copy(s->ranges.begin(), s->ranges.end(), reinterpret_cast<tKWSPREADRANGE*>(lp));
            return 1;
        case KWSPRM_GETRANGECOUNT: return LRESULT(s->ranges.size());
        case KWSPRM_SETRANGES: {
            InvalidateAll(s);
            if (!(s->exStyle & KWSPXS_MULTIRANGE)) return 0;
            const auto* src = reinterpret_cast<const tKWSPREADRANGE*>(lp);
            s->ranges.assign(src ? src : nullptr, src ? src + wp : nullptr);
            if (s->ranges.empty()) {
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
            s->ranges.clear();
            for (DWORD i = 0; st->ranges && i < st->rangeCount; ++i) {
                const tKWSPREADRANGE& r = st->ranges[i];
                s->ranges.push_back(tKWSPREADRANGE{row(r.firstRow), col(r.firstColumn), row(r.lastRow), col(r.lastColumn)});
            }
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
            long long w = s->rowHeaderW, h = (long long)s->rowCount * s->rowH + s->colHeaderH;
            for (DWORD c = 0; c < s->colCount; ++c)
                if (s->cols[c].width >= 0) w += MulDiv(s->cols[c].width, s->digitW, 8);
            if (s->rowHeaderW || s->colHeaderH) w += 4, h += 4;
            LRESULT bits = 0;
            if (avail) {
                if (avail->cx < w && s->colCount > 1) h += GetSystemMetrics(SM_CYHSCROLL);
                if (avail->cy < h && s->rowCount > 1) w += GetSystemMetrics(SM_CXVSCROLL), bits |= 2;
                if (avail->cx < w && s->colCount > 1) bits |= 1;
            }
            if (out) *out = SIZE{LONG(std::min<long long>(w, 0x7FFFFFFF)), LONG(std::min<long long>(h, 0x7FFFFFFF))};
            return bits;
        }
        case KWSPRM_SETSCROLLMODE:
            s->flags = (s->flags & ~(kNoHScroll | kNoVScroll)) | (wp ? 0 : kNoHScroll) | (lp ? 0 : kNoVScroll);
            return 0;
        case KWSPRM_FREECONTROLS: FreeAllHosted(s); return 0;
        case KWSPRM_GETROWHEIGHT: EnsureLayout(s); return s->rowH;
        case KWSPRM_ENABLESCROLLBAR: EnableScrollBar(s->hwnd, LOWORD(wp), UINT(lp)); return 0;
        default: return 0;
    }
}

bool Create(HWND hwnd, const CREATESTRUCTA* cs) {
    auto* s = new (std::nothrow) Spread;
    if (!s) return false;
    s->hwnd = hwnd;
    s->style = DWORD(cs->style) & 0xFFFF;
    if ((s->style & 0x70) == KWSPS_ROWUNIT) s->flags |= kRowPaint;
    if (!(s->style & KWSPS_KEEPCURRECT)) s->flags |= 0x0001;
    if (cs->style & WS_BORDER) s->flags |= 0x0020;
    s->madeWithHBar = (cs->style & WS_HSCROLL) != 0;
    for (int i = 0; i < 4; ++i) s->builtin[i] = _spreadcol{80, 0, 0x8001, 0, DWORD(i), nullptr};
    s->cols = s->builtin;
    s->notify = cs->hwndParent;
    s->data.textBuffer = s->buffer;
    s->data.cell.text = s->buffer;
    s->data.cell.size = kTextSize;
    s->data.GetRowCount = DefGetRowCount;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    s->ranges.push_back(tKWSPREADRANGE{0, 0, 0, 0});
    s->active = 0;
    if (s->style & KWSPS_EDIT) {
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
    EndWheelScroll(s->hwnd);
    StopDragTimers(s);
    if (s->tipTimer) KillTimer(s->hwnd, kTimerTip);
    FreeAllHosted(s);
    if (s->imageDC) DeleteDC(s->imageDC);
    if (s->tip) DestroyWindow(s->tip);
    if (s->grid) DeleteObject(s->grid);
    SetWindowLongPtrA(s->hwnd, GWLP_USERDATA, 0);
    delete s;
}

// The middle button's auto-scroll: one record for every spread (one runs at a time); the kernel
// shows the origin mark, captures the mouse, times and scrolls through the scroll bars.
tKWAUTOSCROLL g_wheelScroll{};

void EndWheelScroll(HWND hwnd) {
    if (g_wheelScroll.window == hwnd && KwWheel_AutoScrollInProgress(&g_wheelScroll))
        KwWheel_AutoScrollTerminate(&g_wheelScroll);
}

void StartWheelScroll(HWND hwnd, POINT p) {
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
    if (!KwWheel_AutoScrollInit(&g_wheelScroll)) g_wheelScroll = tKWAUTOSCROLL{};
}

LRESULT CALLBACK SpreadProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CREATE) return Create(hwnd, reinterpret_cast<const CREATESTRUCTA*>(lp)) ? 0 : -1;
    Spread* s = Get(hwnd);
    if (!s) return DefWindowProcA(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_DESTROY: Destroy(s); return 0;
        case WM_SIZE:
            if (wp == SIZE_MINIMIZED) return 0;
            GetClientRect(hwnd, &s->client);
            if (FitColumns(s, s->cols, s->colCount)) InvalidateAll(s);
            ComputeAreas(s);
            ComputeScroll(s);
            s->layoutDirty = true;
            return 0;
        case WM_SETFOCUS:
            if (s->state == kEditing && s->edit && IsWindowVisible(s->edit)) {
                if (reinterpret_cast<HWND>(wp) != s->edit) SetFocus(s->edit);
                return 0;
            }
            s->flags |= kFocused;
            NotifyCurrent(s, KWSPRN_SETFOCUS);
            InvalidateAll(s);
            return 0;
        case WM_KILLFOCUS:
            if (reinterpret_cast<HWND>(wp) == s->edit && s->edit) return 0;
            InvalidateAll(s);
            NotifyCurrent(s, KWSPRN_KILLFOCUS);
            s->flags &= ~kFocused;
            return 0;
        case WM_MOUSEACTIVATE: {
            const LRESULT r = DefWindowProcA(hwnd, msg, wp, lp);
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
        case WM_SETCURSOR:
            if (reinterpret_cast<HWND>(wp) == hwnd && LOWORD(lp) == HTCLIENT) {
                SetCursor(s->zone == kZoneBorder ? KwGetUICursor(9) : LoadCursorA(nullptr, IDC_ARROW));
                return TRUE;
            }
            break;
        case WM_SETFONT:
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
            if (CellRect(s, s->curRow == H ? DWORD(s->vs.pos) : s->curRow, s->curCol == H ? DWORD(s->hs.pos) : s->curCol, &rc) &&
                rc.top < s->client.bottom && rc.left < s->client.right)
                p = POINT{rc.left + 3, rc.top + 3};
            Notify(s, KWSPRN_CONTEXTMENU, s->curRow, s->curCol, p.x, p.y);
            return 0;
        }
        case WM_NCHITTEST: {
            const LRESULT r = DefWindowProcA(hwnd, msg, wp, lp);
            if (r == HTCLIENT && GetCapture() != hwnd && !g_holder.spread) {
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
                    if (GetCapture() == hwnd || g_holder.spread == s) code |= DLGC_WANTALLKEYS;
                    else if (s->dlgCode & 0x10000000) code &= ~LRESULT(DLGC_WANTALLKEYS);
                } else if (m->wParam == VK_RETURN && s->state != kEditing) {
                    code &= ~LRESULT(DLGC_WANTALLKEYS);
                }
            }
            return code;
        }
        case WM_KEYDOWN:
            if (wp == VK_ESCAPE && (s->capturing || g_holder.spread == s)) {
                CancelMouse(s);
                return 0;
            }
            KeyDown(s, wp, lp);
            return 0;
        case WM_KEYUP: return 0;
        case WM_CHAR:
            if (s->state == kEditing && wp >= 0x20) SendMessageA(s->edit, WM_CHAR, wp, lp);
            return 0;
        case WM_COMMAND:
            if (HIWORD(wp) == EN_CHANGE && LOWORD(wp) == kEditId) {
                s->editChanged = true;
                return 0;
            }
            if (LOWORD(wp) == IDOK && HIWORD(wp) == 0) {
                CommitEdit(s);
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
                KillTimer(hwnd, kTimerTip);
                s->tipTimer = false;
                UpdateTip(s);
            } else if (wp == kTimerDrag || wp == kTimerSelect) {
                DragScrollTick(s, UINT(wp));
            }
            return 0;
        case WM_HSCROLL:
        case WM_VSCROLL: {
            if (!HasData(s)) return 0;
            EnsureLayout(s);
            const bool vertical = msg == WM_VSCROLL;
            const int pos = ScrollRequest(vertical ? s->vs : s->hs, wp, hwnd, vertical ? SB_VERT : SB_HORZ);
            if (vertical) ScrollTo(s, DWORD(pos), kKeep);
            else ScrollTo(s, kKeep, DWORD(pos));
            return 0;
        }
        case WM_DROPFILES:
            PostMessageA(GetParent(hwnd), msg, wp, lp);
            return 0;
        case WM_MOUSEWHEEL:
            EndWheelScroll(hwnd);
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
            if (msg >= 1024 && msg <= 2024) return Private(s, msg, wp, lp);
            break;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace spr
}  // namespace

using spr::EditProc;
using spr::SpreadProc;
using spr::g_editClassProc;

BOOL SpreadInitialize(HMODULE module, LPCSTR className) {
    auto instance = reinterpret_cast<HINSTANCE>(module);
    WNDCLASSA probe{};
    if (!GetClassInfoA(instance, KWSPREADEDIT_CLASSNAME, &probe)) {
        WNDCLASSA edit{};
        if (!GetClassInfoA(nullptr, "EDIT", &edit)) return FALSE;
        g_editClassProc = edit.lpfnWndProc;
        edit.lpfnWndProc = EditProc;
        edit.hInstance = instance;
        edit.lpszClassName = KWSPREADEDIT_CLASSNAME;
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

BOOL SpreadTerminate(HMODULE module, LPCSTR className) {
    return UnregisterClassA(className, reinterpret_cast<HINSTANCE>(module));
}
