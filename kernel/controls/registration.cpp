// The control classes' registration at kernel attach, the plexiglas cover window, and the
// done bar (the kernel's progress bar).
#include <cstdio>
#include <cstring>

#include "kernel/controls/colorpick.h"
#include "kernel/controls/ctlshared.h"
#include "kernel/controls/envelope.h"
#include "kernel/controls/fader.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/kwstatic.h"
#include "kernel/controls/meter.h"
#include "kernel/controls/pan.h"
#include "kernel/controls/placement.h"
#include "kernel/controls/spinner.h"
#include "kernel/controls/spread.h"
#include "kernel/controls/tabctl.h"
#include "kernel/controls/trackbar.h"
#include "kernel/foundation/uilook.h"
#include "platform/memory.h"

namespace {

// One row per control class. Both loops pass the same name string to a row's two functions, so a
// class is unregistered under the name it was registered with.
struct ClassEntry {
    const char* name;
    BOOL (*initialize)(HMODULE, LPCSTR);
    BOOL (*terminate)(HMODULE, LPCSTR);
};

// In registration order; the classes of controls not built yet join as they land.
const ClassEntry kClasses[] = {
    {KWFADER_CLASSNAME, FaderInitialize, FaderTerminate},
    {KWTRACKBAR_CLASSNAME, TrackbarInitialize, TrackbarTerminate},
    {KWSPINNER_CLASSNAME, SpinnerInitialize, SpinnerTerminate},
    {KWPAN_CLASSNAME, PanInitialize, PanTerminate},
    {KWENVELOPE_CLASSNAME, EnvelopeInitialize, EnvelopeTerminate},
    {KWTABCONTROL_CLASSNAME, TabControlInitialize, TabControlTerminate},
    {KWMETER_CLASSNAME, MeterRegisterClass, MeterTerminate},
    {KWDONEBAR_CLASSNAME, DoneBarInitialize, DoneBarTerminate},
    {KWSTATIC_CLASSNAME, StaticInitialize, StaticTerminate},
    {KWPLEXIGLAS_CLASSNAME, PlexiglasInitialize, PlexiglasTerminate},
    {KWSPREAD_CLASSNAME, SpreadInitialize, SpreadTerminate},
    {KWCOLORPICK_CLASSNAME, KwColorPickInitialize, KwColorPickTerminate},
    {KWPLACEMENT_CLASSNAME, KwPlacementInitialize, KwPlacementTerminate},
};

// ---- plexiglas ----

struct PlexRecord {
    HWND window;
    DWORD style, exStyle;
};

LRESULT CALLBACK PlexiglasProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        auto* r = static_cast<PlexRecord*>(LocalAlloc(LPTR, sizeof(PlexRecord)));
        // Returning -1 from WM_CREATE makes the window's creation fail.
        if (!r) return -1;
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        r->window = hwnd;
        r->style = DWORD(cs->style);
        r->exStyle = cs->dwExStyle;
        // Slot 0 lies in the window's extra bytes, which PlexiglasInitialize reserves with
        // sizeof(void*).
        SetWindowLongPtrA(hwnd, 0, LONG_PTR(r));
        return 0;
    }
    case WM_DESTROY:
        if (auto* r = reinterpret_cast<PlexRecord*>(GetWindowLongPtrA(hwnd, 0))) LocalFree(r);
        // The slot is cleared because messages such as WM_NCDESTROY still arrive after the record
        // is freed.
        SetWindowLongPtrA(hwnd, 0, 0);
        break;
    case WM_KEYDOWN:
        // Escape reaches the parent as IDCANCEL, as if a dialog's Cancel button had been pressed.
        // The key then still goes to the default processing.
        if (wParam == VK_ESCAPE)
            if (HWND parent = GetParent(hwnd)) SendMessageA(parent, WM_COMMAND, IDCANCEL, 0);
        break;
    default: break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// ---- done bar ----

struct DoneBar {
    HWND window;
    HFONT font;
    BOOL percent;
    int range;
    int position;
};

// Draws the same text twice at the same spot, each time clipped to one part of the bar, so that
// letters change colour exactly where the done part ends. With range 200, position 50 and a width
// of 300, the split is at x = 75 and the percentage reads 25.
void DbPaint(HWND hwnd, DoneBar* d) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    // KWDBM_SETPOS limits the position only at zero and the range may shrink later, so the upper
    // limit is applied here and written back to the record.
    if (d->range < 1) d->range = 1;
    if (d->position > d->range) d->position = d->range;
    RECT rc{};
    GetClientRect(hwnd, &rc);
    // The product is formed in 64 bits, since position times width can exceed an int.
    const int x = int(int64_t(d->position) * (rc.right - rc.left) / d->range);
    const RECT done{rc.left, rc.top, rc.left + x, rc.bottom}, rest{rc.left + x, rc.top, rc.right, rc.bottom};
    char text[256] = {};
    // At most 244 characters are read, which leaves 12 bytes of the buffer for the percentage and
    // the terminator.
    GetWindowTextA(hwnd, text, 245);
    if (!text[0] || d->percent) {
        // Bounded append: the text may already fill most of the buffer.
        const size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, "%d %%", int(int64_t(d->position) * 100 / d->range));
    }
    HGDIOBJ oldFont = d->font ? SelectObject(dc, d->font) : nullptr;
    const int len = int(std::strlen(text));
    SIZE ext{};
    GetTextExtentPoint32A(dc, text, len, &ext);
    // Centred, but never closer than 3 pixels to the left edge, so an overlong text loses its end
    // and not its beginning.
    int tx = (rc.right - ext.cx) / 2;
    if (tx < 3) tx = 3;
    const int ty = (rc.bottom - ext.cy) / 2;
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    // ETO_OPAQUE fills the rectangle with the background colour as well, so the two calls together
    // cover the client area. That is why WM_ERASEBKGND can do nothing.
    ExtTextOutA(dc, tx, ty, ETO_OPAQUE | ETO_CLIPPED, &done, text, UINT(len), nullptr);
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    ExtTextOutA(dc, tx, ty, ETO_OPAQUE | ETO_CLIPPED, &rest, text, UINT(len), nullptr);
    if (oldFont) SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK DoneBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null before WM_CREATE and again after WM_DESTROY, hence the checks below.
    auto* d = reinterpret_cast<DoneBar*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE: {
        d = static_cast<DoneBar*>(LocalAlloc(LPTR, sizeof(DoneBar)));
        if (!d) return -1;
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        d->window = hwnd;
        d->percent = (cs->style & 0x8000) != 0;
        d->range = 100;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, LONG_PTR(d));
        if (cs->lpszName) SetWindowTextA(hwnd, cs->lpszName);
        return 0;
    }
    case WM_DESTROY:
        if (d) LocalFree(d);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        break;
    // This only marks the window for painting. The default processing stores the new text
    // afterwards, and the later WM_PAINT reads it.
    case WM_SETTEXT: InvalidateRect(hwnd, nullptr, TRUE); break;
    case WM_PAINT:
        if (!d) break;
        DbPaint(hwnd, d);
        return 0;
    case WM_ERASEBKGND: return 0;
    case WM_SETFONT:
        if (d) d->font = reinterpret_cast<HFONT>(wParam);
        break;
    case WM_GETFONT: return d ? LRESULT(d->font) : 0;
    // Mouse input passes through to the window of the same thread that lies underneath.
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case KWDBM_GETPOS: return d ? d->position : 0;
    case KWDBM_GETRANGE: return d ? d->range : 0;
    case KWDBM_SETPOS:
    case KWDBM_SETRANGE: {
        if (!d) return 0;
        int v = int(lParam);
        // A position of -5 is stored as 0, while 150 on a range of 100 is kept until the next
        // paint lowers it. The range is never stored below 1, because painting divides by it.
        if (message == KWDBM_SETPOS) d->position = v < 0 ? 0 : v;
        else d->range = v < 2 ? 1 : v;
        // A nonzero wParam paints at once, so the bar advances even while the caller is busy and
        // handles no messages. On a visible window the returned position is then already limited
        // to the range.
        if (wParam) {
            InvalidateRect(hwnd, nullptr, TRUE);
            UpdateWindow(hwnd);
        }
        return message == KWDBM_SETPOS ? d->position : d->range;
    }
    default: break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

// Every class is tried even if an earlier one fails, and the result is 1 in either case.
int KwControls_Initialize(HMODULE module) {
    for (const ClassEntry& c : kClasses) c.initialize(module, c.name);
    return 1;
}

// Windows of these classes must be gone by now, as UnregisterClass fails while one still exists.
int KwControls_Terminate(HMODULE module) {
    for (const ClassEntry& c : kClasses) c.terminate(module, c.name);
    return 1;
}

// The spinner keeps its glyphs in a bitmap drawn with the system colours, which goes stale when
// they change.
void KwControls_UserPrefChanges(LPARAM, UINT message) {
    if (message == WM_SYSCOLORCHANGE) Spinner_RebuildGlyphs();
}

// The null brush leaves the background unpainted, so what lies beneath the window stays visible.
BOOL PlexiglasInitialize(HMODULE module, LPCSTR className) {
    return kwctl::RegisterControlClass(module, className, PlexiglasProc, CS_GLOBALCLASS, sizeof(void*),
                                       KwGetUICursor(32650), static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)));
}

BOOL PlexiglasTerminate(HMODULE module, LPCSTR className) { return UnregisterClassA(className, module); }

// No extra bytes are needed, as the record hangs on GWLP_USERDATA. A change of size must repaint
// the whole bar, because both the centred text and the split depend on the width.
BOOL DoneBarInitialize(HMODULE module, LPCSTR className) {
    return kwctl::RegisterControlClass(module, className, DoneBarProc, CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW, 0,
                                       KwGetUICursor(32512), kwctl::SysColorClassBrush(COLOR_WINDOW));
}

BOOL DoneBarTerminate(HMODULE module, LPCSTR className) { return UnregisterClassA(className, module); }
