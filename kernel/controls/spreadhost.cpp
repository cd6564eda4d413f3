// The windowless faders, spinners and trackbars that a spread hosts in its cells: one instance
// per column, moved to a row's cell and fed its value when that cell is painted or gets the
// mouse; the values they report are stored through the data source. Made when columns or rows
// are installed, never while painting. UI thread only.
#include "kernel/controls/fader.h"
#include "kernel/controls/spinner.h"
#include "kernel/controls/spreadimpl.h"
#include "kernel/controls/trackbar.h"
#include "platform/memory.h"

namespace kwspr {

// It starts empty, and FreeHosted empties it again when the held column's instance is destroyed,
// so a later mouse message can't be routed to freed memory.
HostedHold g_hold;

namespace {

// The scroll callbacks below end here. The value goes to h.row, the row named by the last Bind,
// because the instance itself knows only its column. A column without a toText routine hands the
// data source an empty text along with the value.
LRESULT StoreHostedValue(Spread* s, DWORD col, int value) {
    Hosted& h = s->hosted[col];
    char text[260] = "";
    if (h.toText) h.toText(&s->data, h.row, value, text, sizeof text);
    // A zero result means nothing to redraw; any other result repaints the cell.
    const UINT flags = s->data.SetCellText(&s->data, h.row, col, KWSPP_EDIT, text);
    if (flags) InvalidateCell(s, h.row, col);
    return value;
}

// `id` and `data` are the column number and the Spread that MakeHosted gave to Init. The first
// reported position is used; when none is passed, the fader's default procedure works one out.
LRESULT FaderScroll(void* record, UINT id, LPARAM data, int, int* positions, UINT) {
    auto* s = reinterpret_cast<Spread*>(data);
    if (!s || id >= s->hosted.size()) return 0;
    return StoreHostedValue(s, id, positions ? positions[0] : FaderInst_DefScrollProc(static_cast<tKWFADER*>(record), 0, 0, 1, 10));
}
LRESULT SpinnerScroll(void* record, UINT id, LPARAM data, int code, int position) {
    auto* s = reinterpret_cast<Spread*>(data);
    if (!s || id >= s->hosted.size()) return 0;
    const Hosted& h = s->hosted[id];
    // Only the two thumb codes bring a usable position. For the others the default procedure
    // computes it from the column's own steps.
    const int v = (code == SB_THUMBPOSITION || code == SB_THUMBTRACK)
                      ? position
                      : SpinnerInst_DefScrollProc(static_cast<tKWSPINNER*>(record), code, 0, h.lineStep, h.pageStep);
    return StoreHostedValue(s, id, v);
}
LRESULT TrackbarScroll(void* record, UINT id, LPARAM data, int code, int position) {
    auto* s = reinterpret_cast<Spread*>(data);
    if (!s || id >= s->hosted.size()) return 0;
    // These two codes go straight back and store nothing, so the cell keeps its value.
    if (code == 8 || code == 9) return code;
    const int v = (code == 4 || code == 5) ? position
                                           : TrackbarInst_DefScrollProc(static_cast<tKWTRACKBAR*>(record), code, 0, 1, 10);
    return StoreHostedValue(s, id, v);
}

void FreeHosted(Spread* s, DWORD col) {
    Hosted& h = s->hosted[col];
    // The hold must go before the instance does, and only if it is on this very column; a hold on
    // another column or spread survives.
    if (g_hold.Holds(s) && g_hold.column == col) g_hold = HostedHold{};
    if (h.instance) {
        if (h.kind == KWSPREADCTRL_FADER) FaderInst_Deinit(static_cast<tKWFADER*>(h.instance));
        if (h.kind == KWSPREADCTRL_SPINNER) SpinnerInst_Deinit(static_cast<tKWSPINNER*>(h.instance));
        GlobalFree(h.instance);
    }
    // Back to defaults with a null instance, so freeing the same column twice does nothing the
    // second time.
    h = Hosted{};
}

}  // namespace

void FreeAllHosted(Spread* s) {
    // Runs over the whole table, not colCount, so it also reaches records beyond the present
    // column count.
    for (DWORD c = 0; c < s->hosted.size(); ++c) FreeHosted(s, c);
}

// Rebuilds each column from its descriptor and can be called again, as the old instance is freed
// first. Instances keep the column number and the Spread, not the address of their Hosted record,
// so the table may move when it grows.
void MakeHosted(Spread* s) {
    if (s->hosted.size() < s->colCount) s->hosted.resize(s->colCount);
    // Instances are created without a place; Bind gives them one.
    const RECT empty{};
    for (DWORD c = 0; c < s->colCount; ++c) {
        FreeHosted(s, c);
        const tKWSPREADCTRLDESC* d = s->cols[c].controls;
        if (!d) continue;
        Hosted& h = s->hosted[c];
        h.kind = d->kind;
        // The meaning of a word depends on the kind: w[3] goes to Init for a fader or trackbar but
        // is the strip width of a spinner.
        const LONG_PTR* w = d->word;
        switch (d->kind) {
            case KWSPREADCTRL_FADER: {
                auto* f = static_cast<tKWFADER*>(GlobalAlloc(GPTR, FaderInst_GetSize()));
                if (!f || !FaderInst_Init(f, DWORD(w[3]), &empty, s->hwnd, c, FaderScroll, LPARAM(s))) {
                    if (f) GlobalFree(f);
                    // The kind is cleared too, because Bind, DrawHosted and RouteHosted choose by
                    // kind alone and would otherwise use a null instance.
                    h = Hosted{};
                    continue;
                }
                FaderInst_Message(f, KWCM_SETRANGEMIN, 0, w[0]);
                FaderInst_Message(f, KWCM_SETRANGEMAX, 0, w[1]);
                FaderInst_Message(f, KWCM_SETDEFPOS, 0, w[2]);
                h.instance = f;
                // A width of 60 reserves 80 pixels for the text; zero or less reserves none.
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
                // For a spinner this is the width of the control's strip, not of the text.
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
            // Image buttons have no instance, so HostsInstance answers false for them.
            case KWSPREADCTRL_IMAGEBUTTONS:
                for (int i = 0; i < 5; ++i) h.image[i] = w[i];
                break;
            default: h = Hosted{}; break;
        }
    }
}

// Checks the column against the table, which Bind, DrawHosted, RouteHosted and HostedMinWidth
// index unchecked.
bool HostsInstance(const Spread* s, DWORD col) {
    return col < s->hosted.size() && s->hosted[col].instance;
}

// Where the column's control sits in a cell of rectangle `rc` (format's alignment `align`).
RECT HostedRect(const Hosted& h, const RECT& rc, int align, RECT* textRc) {
    RECT r{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
    *textRc = rc;
    if (h.kind == KWSPREADCTRL_SPINNER) {
        // In a cell from 100 to 200 with a strip of 30, the spinner spans 169 to 199 and the text
        // 100 to 169.
        r.left = rc.right - 1 - h.textWidth;
        textRc->right = r.left;
        return r;
    }
    // With a cell from 100 to 200 and textWidth 80, alignment 1 puts text at 100 to 180 and the
    // control at 182 to 199. Other alignments put the control at 101 to 120 and text at 120 to
    // 198.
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
    // Set before the position, so that a value reported from here on is stored for this row.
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

// Draws with the place and value of the last Bind, which must therefore come first for each cell.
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

int HostedMinWidth(const Spread* s, DWORD col) {
    const Hosted& h = s->hosted[col];
    // Stays zero for a column without a control, which then asks for no width.
    SIZE least{};
    if (h.kind == KWSPREADCTRL_FADER) FaderInst_GetMinSize(static_cast<tKWFADER*>(h.instance), &least);
    else if (h.kind == KWSPREADCTRL_TRACKBAR) TrackbarInst_GetMinSize(static_cast<tKWTRACKBAR*>(h.instance), &least);
    return h.kind == KWSPREADCTRL_SPINNER ? h.textWidth : int(least.cx);
}

// Puts the column's instance on `row` (its cell's place and value) before it gets the mouse.
bool BindForMouse(Spread* s, DWORD col, DWORD row) {
    RECT rc;
    // A cell without a rectangle leaves the instance bound where it was.
    if (!CellRect(s, row, col, &rc)) return false;
    tKWSPREADCELL* c = CellText(s, row, col, KWSPP_DISPLAY);
    // The cell's own alignment wins only if its state says it has one; a missing cell takes the
    // column's alignment and the value 0.
    const int align = (c && (c->state & KWSPCS_ALIGN)) ? (c->format & 3) : (s->cols[col].format & 3);
    RECT textRc;
    const RECT at = HostedRect(s->hosted[col], rc, align, &textRc);
    Bind(s, col, row, at, c ? c->value : 0, false);
    return true;
}

void HostedHold::Start(Spread* s, DWORD col) {
    spread = s;
    column = col;
    routing = false;
}

LRESULT HostedHold::Route(UINT msg, WPARAM wp, LPARAM lp) {
    // Copies, because handling the message may empty this hold.
    Spread* s = spread;
    const DWORD col = column;
    // Restoring the old flag instead of clearing it keeps an outer message protected when calls
    // nest.
    const bool was = routing;
    routing = true;
    const LRESULT r = RouteHosted(s, col, msg, wp, lp);
    routing = was;
    const bool spinner = s->hosted[col].kind == KWSPREADCTRL_SPINNER;
    // A right release ends the hold of a fader or trackbar, but a spinner stays held until the
    // left one.
    if (msg == WM_LBUTTONUP || (!spinner && msg == WM_RBUTTONUP)) *this = HostedHold{};
    return r;
}

// Needs an active hold, as `spread` is used unchecked. The flag is raised so that a capture change
// caused by the key doesn't end the hold through CaptureLost.
void HostedHold::Escape() {
    const bool was = routing;
    routing = true;
    RouteHosted(spread, column, WM_KEYDOWN, VK_ESCAPE, 0);
    routing = was;
}

void HostedHold::CaptureLost() {
    if (!routing) *this = HostedHold{};
}

}  // namespace kwspr
