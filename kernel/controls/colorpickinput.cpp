// The colour picker's window procedure: creation and destruction, the mouse on each part with
// Escape to undo a drag, the keys and the Tab walk through the parts and the edit fields, the
// four numeric edit fields, the tooltip naming each part and its value, and sampling a colour
// from the screen with an eyedropper in a modal loop of its own. UI thread only.
#include <cstdint>
#include <cstring>

#include "kernel/controls/colorpick.h"
#include "kernel/controls/ctlshared.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/numparse.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/controls.h"
#include "platform/memory.h"
#include "platform/winsys.h"

using namespace kwcp;

namespace kwcpin {

// Window property under which CreateEdits keeps an edit field's own window procedure. EditProc
// reads it on every message and removes it on WM_DESTROY.
constexpr char kOrigProp[] = "OrigWndProc";
constexpr char kSamplerClass[] = "GetColorFromScreen";

// The record pointer lives in the window's extra bytes at offset 0. It is null until Create stores
// it, and again after a failed creation or WM_NCDESTROY, so callers have to check it.
tKWCOLORPICK* RecordOf(HWND hwnd) { return reinterpret_cast<tKWCOLORPICK*>(GetWindowLongPtrA(hwnd, 0)); }
// The casts to SHORT keep the sign: with the mouse captured, a point left of or above the client
// area is negative, so a low word of 0xFFFB must come out as -5, not 65531.
POINT PointOf(LPARAM lParam) { return POINT{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))}; }
// Right and bottom are exclusive, so an empty rectangle never matches.
bool In(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
bool Alpha(const tKWCOLORPICK* cp) { return cp->flags & KWCPF_ALPHA; }
bool Disabled(const tKWCOLORPICK* cp) { return cp->flags & KWCPF_DISABLED; }

// Tells whether focus stays within the control when it moves to w: the picker itself, the running
// sampler or one of the edit fields. A null w counts as outside, so the owner then gets its
// kill-focus notification.
bool OwnWindow(const tKWCOLORPICK* cp, HWND w) {
    if (!w) return false;
    if (w == cp->window || w == cp->sampler) return true;
    for (HWND e : cp->editWindows)
        if (e && e == w) return true;
    return false;
}

// Common tail of a finished user change. The edit texts and the gamut bits are brought in line
// with the colour before the change is announced.
void AfterUserChange(tKWCOLORPICK* cp) {
    RefreshEdits(cp);
    GamutCheck(cp);
    PostChanged(cp);
}

// ---- Tab walk ----

int TabStep(tKWCOLORPICK* cp, bool backward, bool apply) {
    // Finds the part after or before focusPart in KWCPP order, where 0 means outside the control
    // and 12 is the alpha edit. With apply false it only answers where Tab would lead, which the
    // WM_GETDLGCODE handlers use to decide who gets the key.
    if (Disabled(cp)) return 0;
    const bool noGamut = !(cp->flags & KWCPF_GAMUT) || !cp->gamut;
    const bool edits = cp->flags & KWCPF_EDITS;
    int next;
    if (!backward) {
        // The skips run in rising order because one can land on the next. From bar 3 (5) without
        // alpha and with no gamut warning, 6 becomes 7 and then 8, the field. From edit 3 (11)
        // without alpha, 12 becomes 0 and the walk leaves the control.
        next = cp->focusPart >= 12 ? 0 : cp->focusPart + 1;
        if (next == 1 && !cp->switching) next = 2;
        if (!Alpha(cp) && next == 6) next = 7;
        if (!Alpha(cp) && next == 12) next = 0;
        if (next == 7 && noGamut) next = 8;
        if (!edits && next >= 9) next = 0;
    } else {
        // Going back, the skips run in falling order for the same reason: from the field (8)
        // without warning or alpha, 7 becomes 6 and then 5. From 0 without alpha or edits, 12
        // becomes 11 and then 8.
        next = cp->focusPart <= 0 ? 12 : cp->focusPart - 1;
        if (next == 7 && noGamut) next = 6;
        if (!Alpha(cp) && next == 6) next = 5;
        if (!Alpha(cp) && next == 12) next = 11;
        if (!edits && next >= 9) next = 8;
        if (next == 1 && !cp->switching) next = 0;
    }
    if (apply) {
        // The part is stored before SetFocus because the picker's WM_SETFOCUS handler runs inside
        // that call. If it still found 0 there, it would take a Tab step of its own.
        cp->focusPart = next;
        if (next == 0) SetFocus(GetParent(cp->window));
        else if (next >= 9) SetFocus(cp->editWindows[next - 9]);
        else if (GetFocus() != cp->window) SetFocus(cp->window);
        RepaintNow(cp);
    }
    return next;
}

// ---- tooltip ----

int TipHitTest(tKWCOLORPICK* cp, POINT p) {
    // Returns the KWCPP number of the part under a client point, or 0. The slider handles come
    // first: they lie outside the bars and the alpha column, reaching 6 pixels below or to the
    // right, and win over whatever they overlap.
    float c[4];
    ReadVector(cp, c);
    for (int k = 0; k < 3; ++k) {
        const RECT& bar = cp->bars[k];
        const int x = ValueToPixel(c[k], bar.left, bar.right);
        if (std::abs(p.x - x) <= 6 && p.y >= bar.bottom && p.y <= bar.bottom + 6) return 3 + k;
    }
    if (Alpha(cp)) {
        const RECT& col = cp->alphaColumn;
        // Alpha runs upwards: 1 is at the top of the column and 0 at the bottom, hence 1 - c[3]
        // here and in Press and Drag.
        const int y = ValueToPixel(1 - c[3], col.top, col.bottom);
        if (In(RECT{col.right, y - 6, col.right + 6, y + 6}, p)) return 6;
    }
    for (int k = 0; k < 3; ++k)
        if (In(cp->barLabels[k], p) || In(cp->bars[k], p)) return 3 + k;
    if (In(cp->field, p)) return 8;
    if (In(cp->alphaColumn, p)) return Alpha(cp) ? 6 : 0;
    if (In(cp->spaceButton, p)) return cp->switching ? 1 : 0;
    if (In(cp->pickButton, p)) return 2;
    for (int k = 0; k < 4; ++k)
        if (In(cp->edits[k], p) || In(cp->editLabels[k], p)) return 9 + k;
    if (In(cp->swatch, p) || In(cp->warning, p)) return 7;
    return 0;
}

// The tooltip's text for a part; false for a part without one.
bool TipText(tKWCOLORPICK* cp, int part, char* out, int size) {
    // An edit field shares the value of its bar, so parts 9, 10 and 11 read the same components as
    // 3, 4 and 5, and 12 the same as 6. Names and units follow the current colour space.
    float c[4];
    ReadVector(cp, c);
    const bool hsl = cp->colorSpace == KWCS_HSL;
    switch (part) {
    case 1: KwPrintFN(out, size, hsl ? "Change Color Space to RGB" : "Change Color Space to HSL"); return true;
    case 2: KwPrintFN(out, size, "Pick Color from Screen"); return true;
    case 3:
    case 9:
        if (hsl) KwPrintFN(out, size, "Hue: %0.2f deg.", double(c[0]) * 360);
        else KwPrintFN(out, size, "Red: %0.2f%%", double(c[0]) * 100);
        return true;
    case 4:
    case 10: KwPrintFN(out, size, hsl ? "Saturation: %0.2f%%" : "Green: %0.2f%%", double(c[1]) * 100); return true;
    case 5: KwPrintFN(out, size, hsl ? "Luminance: %0.2f%%" : "Blue: %0.2f%%", double(c[2]) * 100); return true;
    case 11: KwPrintFN(out, size, hsl ? "Luminance: %0.2f%%" : "Blue %0.2f%%", double(c[2]) * 100); return true;
    case 6:
    case 12: KwPrintFN(out, size, "Alpha: %0.2f%%", double(c[3]) * 100); return true;
    case 7: {
        // The two gamut bits give 1 for PAL, 2 for NTSC and 3 for both. With 0 there is nothing to
        // correct and so no text.
        const char* which = cp->gamut == 2 ? "NTSC" : cp->gamut == 1 ? "PAL" : cp->gamut == 3 ? "NTSC and PAL" : nullptr;
        if (!which) return false;
        KwPrintFN(out, size, "Color Outside %s Gamut - Click Swatch to Correct", which);
        return true;
    }
    case 8: {
        double hue = 0, y = 0;
        FieldPoint(cp->color, &hue, &y);
        // FieldPoint reports hue -1 for a grey, which then shows its luminance alone. The y value
        // counts down from the top, so y 0.25 reads as 75%.
        if (hue >= 0) KwPrintFN(out, size, "Hue: %0.2f deg. : Luminance: %0.2f%%", hue * 360, (1 - y) * 100);
        else KwPrintFN(out, size, "Luminance: %0.2f%%", (1 - y) * 100);
        return true;
    }
    default: return false;
    }
}

void ShowTip(tKWCOLORPICK* cp, int part) {
    // The text is formed when the tip appears or moves to another part; repeated calls for the
    // part already shown return here.
    if (cp->tipActive && cp->tipPart == part) return;
    if (!TipText(cp, part, cp->tipText, int(sizeof cp->tipText))) {
        cp->tipPart = part;
        return;
    }
    cp->tipActive = TRUE;
    if (!cp->tooltip) {
        cp->tipPart = part;
        return;
    }
    SendMessageA(cp->tooltip, TTM_ACTIVATE, TRUE, 0);
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = cp->window;
    // Window and id 1 together name the tool that CreateTooltip added, and both must match. That
    // single tool covers the whole client area, and its text is exchanged as the mouse goes from
    // part to part.
    ti.uId = 1;
    ti.rect = cp->client;
    ti.lpszText = cp->tipText;
    SendMessageA(cp->tooltip, TTM_NEWTOOLRECTA, 0, LPARAM(&ti));
    SendMessageA(cp->tooltip, TTM_UPDATETIPTEXTA, 0, LPARAM(&ti));
    cp->tipPart = part;
}

void TrackTip(tKWCOLORPICK* cp) {
    // While another window holds the capture, such as the sampler, the tip is left alone.
    HWND capture = GetCapture();
    if (capture && capture != cp->window) return;
    POINT p{};
    GetCursorPos(&p);
    ScreenToClient(cp->window, &p);
    // Hit tests also arrive when the mouse has not moved, so an unchanged position ends here,
    // before any part is looked up.
    if (p.x == cp->lastMouse.x && p.y == cp->lastMouse.y) return;
    cp->lastMouse = p;
    // During a drag the tip stays with the dragged part, wherever the pointer has gone.
    const int part = cp->dragPart ? cp->dragPart : TipHitTest(cp, p);
    if (!part) {
        cp->tipPart = 0;
        if (cp->tipActive) {
            cp->tipActive = FALSE;
            if (cp->tooltip) SendMessageA(cp->tooltip, TTM_ACTIVATE, FALSE, 0);
        }
        return;
    }
    ShowTip(cp, part);
}

void CreateTooltip(tKWCOLORPICK* cp) {
    cp->tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, cp->window, nullptr, nullptr, nullptr);
    // The picker works without a tooltip window: the handle stays null, and the code that sends to
    // it tests for that.
    if (!cp->tooltip) return;
    SendMessageA(cp->tooltip, TTM_SETDELAYTIME, TTDT_INITIAL, 500);
    SendMessageA(cp->tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 5000);
    SendMessageA(cp->tooltip, TTM_SETDELAYTIME, TTDT_RESHOW, 0);
    // The tip starts switched off. ShowTip turns it on over a part that has a text, and TrackTip
    // turns it off over empty ground.
    SendMessageA(cp->tooltip, TTM_ACTIVATE, FALSE, 0);
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = cp->window;
    ti.uId = 1;
    ti.lpszText = cp->tipText;
    SendMessageA(cp->tooltip, TTM_ADDTOOLA, 0, LPARAM(&ti));
    SendMessageA(cp->tooltip, WM_SETFONT, WPARAM(KwGetUIFont(100)), FALSE);
}

// ---- screen sampling ----

struct SampleState {
    // Both corners of the selection, in screen coordinates, as is the band made from them.
    POINT start, end;
    // The flags steer the modal loop in SampleScreen: done ends it, and cancelled means that no
    // colour is taken. shown records whether the band is on the screen at the moment, because the
    // same call draws and erases it.
    BOOL down, cancelled, done, shown;
    RECT band;
};

// Orders the corners so that a drag in any direction gives a proper rectangle: (30, 40) to (10,
// 90) becomes left 10, top 40, right 30, bottom 90. A click without movement gives zero width and
// height.
RECT Normalised(POINT a, POINT b) {
    return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// DrawFocusRect inverts pixels, so drawing the same rectangle twice removes it. The band must
// therefore not change between the call that shows it and the call that erases it.
void ToggleBand(HWND hwnd, SampleState* s) {
    HDC dc = GetDC(hwnd);
    RECT r = s->band;
    // The left/top and right/bottom pairs of a RECT are laid out like two POINTs, so each can be
    // converted in place.
    ScreenToClient(hwnd, reinterpret_cast<POINT*>(&r.left));
    ScreenToClient(hwnd, reinterpret_cast<POINT*>(&r.right));
    DrawFocusRect(dc, &r);
    ReleaseDC(hwnd, dc);
    s->shown = !s->shown;
}

LRESULT CALLBACK SamplerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null while CreateWindowExA is still running, because SampleScreen stores the state only
    // afterwards. The mouse, key and focus cases check for that.
    auto* s = reinterpret_cast<SampleState*>(GetWindowLongPtrA(hwnd, 0));
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);  // never draws: the screen stays visible through it
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SIZE:
    case WM_ERASEBKGND: return 0;
    case WM_CREATE: SetCursor(KwGetUICursor(53)); return 0;
    case WM_SETCURSOR: SetCursor(KwGetUICursor(53)); return TRUE;
    case WM_LBUTTONDOWN:
        if (!s) break;
        s->start = PointOf(lParam);
        ClientToScreen(hwnd, &s->start);
        s->end = s->start;
        s->down = TRUE;
        return 0;
    case WM_MOUSEMOVE:
        if (!s || !s->down) break;
        // The old band is erased at its old place before s->band is overwritten.
        if (s->shown) ToggleBand(hwnd, s);
        s->end = PointOf(lParam);
        ClientToScreen(hwnd, &s->end);
        s->band = Normalised(s->start, s->end);
        ToggleBand(hwnd, s);
        return 0;
    case WM_LBUTTONUP:
        if (!s || !s->down) break;
        // The band comes off the screen before the loop ends, so that its inverted pixels do not
        // get into the sample.
        if (s->shown) ToggleBand(hwnd, s);
        s->end = PointOf(lParam);
        ClientToScreen(hwnd, &s->end);
        s->band = Normalised(s->start, s->end);
        s->done = TRUE;
        return 0;
    case WM_KEYDOWN:
    case WM_KILLFOCUS:
        // Pressing a key or losing the focus ends the sampling without a colour.
        if (s) s->cancelled = s->done = TRUE;
        return 0;
    default: break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Samples the screen with the eyedropper; true with the mean colour (blue, green, red).
bool SampleScreen(tKWCOLORPICK* cp, BYTE bgr[3]) {
    // Runs its own message loop and returns only when the user has picked or cancelled. On false,
    // bgr has not been written.
    HDC screen = GetDC(nullptr);
    RECT clip{};
    const int kind = screen ? GetClipBox(screen, &clip) : ERROR;
    if (kind == ERROR || IsRectEmpty(&clip)) {
        if (screen) ReleaseDC(nullptr, screen);
        return false;
    }
    HINSTANCE module = HINSTANCE(GetWindowLongPtrA(cp->window, GWLP_HINSTANCE));
    WNDCLASSA wc{};
    if (!GetClassInfoA(module, kSamplerClass, &wc)) {
        wc = WNDCLASSA{};
        wc.style = CS_VREDRAW | CS_HREDRAW;
        wc.lpfnWndProc = SamplerProc;
        // Room for one pointer, the SampleState that SamplerProc reads at offset 0.
        wc.cbWndExtra = sizeof(void*);
        wc.hInstance = module;
        wc.hCursor = KwLoadCursor(nullptr, MAKEINTRESOURCEA(32512));
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = kSamplerClass;
        if (!RegisterClassA(&wc)) {
            ReleaseDC(nullptr, screen);
            return false;
        }
    }
    // Where the display shows other programs (SDL), a window over the whole screen would hide
    // them behind an opaque surface: the sampler then only holds the capture, and what can be
    // sampled is what our own windows show.
    const bool covers = std::strcmp(kwplat::WinBackendName(), "headless") == 0;
    const RECT area = covers ? clip : RECT{clip.left, clip.top, clip.left + 1, clip.top + 1};
    // Zeroed memory, so all four flags start out FALSE.
    auto* state = static_cast<SampleState*>(LocalAlloc(LPTR, sizeof(SampleState)));
    HWND sampler = state ? CreateWindowExA(WS_EX_TOPMOST | WS_EX_NOPARENTNOTIFY, kSamplerClass, "", WS_POPUP, area.left,
                                           area.top, area.right - area.left, area.bottom - area.top, cp->window,
                                           nullptr, module, nullptr)
                         : nullptr;
    bool got = false;
    if (sampler) {
        // Set before the sampler takes the focus: the picker's WM_KILLFOCUS handler then
        // recognises it through OwnWindow and does not tell the owner that the focus has left.
        cp->sampler = sampler;
        SetWindowLongPtrA(sampler, 0, LONG_PTR(state));
        ShowWindow(sampler, covers ? SW_SHOW : SW_SHOWNA);
        SetCapture(sampler);
        SetFocus(sampler);
        MSG msg;
        while (!state->done) {
            // The filter fetches only the sampler's messages, so messages posted to other windows
            // of the thread wait until the loop ends. WM_QUIT gets through in spite of the filter.
            const int r = GetMessageA(&msg, sampler, 0, 0);
            if (r == 0) {  // quitting: end as a cancel and leave the quit for the main loop
                state->cancelled = TRUE;
                PostQuitMessage(int(msg.wParam));
                break;
            }
            if (r < 0) {  // the window is gone or the queue failed: nothing to wait for
                state->cancelled = TRUE;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!state->cancelled) {
            RECT band = state->band;
            const LONG W = clip.right - clip.left, H = clip.bottom - clip.top;
            // Width and height are held between 1 and the size of the screen area. A plain click
            // has width 0 and samples one pixel, while a drag from x 100 to x 140 takes the 40
            // columns 100 to 139.
            LONG w = std::max<LONG>(1, std::min<LONG>(band.right - band.left, W));
            LONG h = std::max<LONG>(1, std::min<LONG>(band.bottom - band.top, H));
            ShowWindow(sampler, SW_HIDE);  // what lies under the sampler, not the sampler
            BITMAPINFOHEADER hdr{};
            void* bits = nullptr;
            HBITMAP dib = nullptr;
            HDC mem = CreateCompatibleDC(screen);
            if (SUCCEEDED(KwVideo_InitBitmapInfo(&hdr, KWPT_RGBA32, w, h, nullptr, 0, nullptr)) && mem)
                dib = CreateDIBSection(mem, reinterpret_cast<const BITMAPINFO*>(&hdr), DIB_RGB_COLORS, &bits, nullptr,
                                       0);
            if (dib && bits) {
                HGDIOBJ old = SelectObject(mem, dib);
                BitBlt(mem, 0, 0, w, h, screen, band.left, band.top, SRCCOPY);
                // Rows of 32-bit pixels need no padding, so the bitmap is one unbroken run of w x
                // h pixels, and the row order does not matter for a mean.
                MeanBgr(static_cast<const BYTE*>(bits), uint64_t(w) * uint64_t(h), bgr);
                got = true;
                // A bitmap cannot be deleted while it is selected into a DC, so the old one goes
                // back first.
                SelectObject(mem, old);
            }
            if (dib) DeleteObject(dib);
            if (mem) DeleteDC(mem);
        }
        if (GetCapture() == sampler) ReleaseCapture();
        cp->sampler = nullptr;
        DestroyWindow(sampler);
    }
    // Freed only after DestroyWindow, because hiding or destroying the window can still send it
    // WM_KILLFOCUS, and SamplerProc then writes to the state.
    if (state) LocalFree(state);
    // A class can be unregistered only once its windows are gone, so this follows DestroyWindow.
    // The next sampling registers it again.
    UnregisterClassA(kSamplerClass, module);
    ReleaseDC(nullptr, screen);
    return got;
}

// ---- mouse ----

void ApplyCorrection(tKWCOLORPICK* cp) {
    // Takes over the corrected colour that belongs to the current warning. Clearing the gamut bits
    // makes the Tab walk skip the swatch, so the focus moves on to the field.
    cp->color = cp->corrected;
    RefreshEdits(cp);
    cp->gamut = 0;
    cp->focusPart = KWCPP_FIELD;
    PostChanged(cp);
}

// Changes one component and keeps the others, in whichever colour space is current; k 3 is alpha.
// SetVector does the clamping, so v may lie outside 0 to 1.
void SetComponent(tKWCOLORPICK* cp, int k, float v) {
    float c[4];
    ReadVector(cp, c);
    c[k] = v;
    SetVector(cp, c);
}

// Looks for a target in a fixed order: first the handles, which are grabbed without moving the
// value, then the bars, field and alpha column, where the value jumps to the pointer, and last the
// buttons and the swatch. A hit in the first two groups starts a drag.
void Press(tKWCOLORPICK* cp, POINT p) {
    cp->dragOffset = POINT{0, 0};
    SetFocus(cp->window);
    if (Disabled(cp)) {
        RepaintNow(cp);
        return;
    }
    float c[4];
    ReadVector(cp, c);
    const KWDIBPIXEL before = cp->color;
    int drag = 0;
    for (int k = 0; k < 3 && !drag; ++k) {
        const RECT& bar = cp->bars[k];
        const int x = ValueToPixel(c[k], bar.left, bar.right);
        if (std::abs(p.x - x) <= 6 && p.y >= bar.bottom && p.y <= bar.bottom + 6) {
            drag = 3 + k;
            // Remembers how far from the handle's centre it was caught. With the handle at x 100
            // and a press at 103 the offset is 3, and Drag subtracts it, so the value does not
            // jump.
            cp->dragOffset = POINT{p.x - x, 0};
        }
    }
    if (!drag && Alpha(cp)) {
        const RECT& col = cp->alphaColumn;
        const int y = ValueToPixel(1 - c[3], col.top, col.bottom);
        if (In(RECT{col.right, y - 6, col.right + 6, y + 6}, p)) {
            drag = 6;
            cp->dragOffset = POINT{0, p.y - y};
        }
    }
    if (!drag) {
        double hue = 0, fy = 0;
        FieldPoint(cp->color, &hue, &fy);
        const RECT& f = cp->field;
        const int y = ValueToPixel(fy, f.top, f.bottom);
        const int x = hue < 0 ? 0 : ValueToPixel(hue, f.left, f.right);
        // A grey has no hue and so no single point in the field: its handle is caught along the
        // whole width at its lightness, plus 6 pixels to the right. Other colours are caught in a
        // 16 pixel square around their point.
        const RECT hit = hue < 0 ? RECT{f.left, y - 6, f.right + 6, y + 6} : RECT{x - 8, y - 8, x + 8, y + 8};
        if (In(hit, p)) {
            drag = 8;
            // Remembered for the whole drag, so that moving a grey changes its lightness alone and
            // gives it no hue.
            cp->greyDrag = hue < 0;
            cp->dragOffset = POINT{hue < 0 ? 0 : p.x - x, p.y - y};
        }
    }
    if (!drag) {
        for (int k = 0; k < 3 && !drag; ++k)
            if (In(cp->bars[k], p)) {
                SetComponent(cp, k, float(PixelToValue(p.x, cp->bars[k].left, cp->bars[k].right)));
                drag = 3 + k;
            }
    }
    if (!drag && In(cp->field, p)) {
        SetFieldColor(cp, PixelToValue(p.x, cp->field.left, cp->field.right),
                      PixelToValue(p.y, cp->field.top, cp->field.bottom));
        cp->greyDrag = FALSE;
        drag = 8;
    }
    if (!drag && Alpha(cp) && In(cp->alphaColumn, p)) {
        SetComponent(cp, 3, float(1 - PixelToValue(p.y, cp->alphaColumn.top, cp->alphaColumn.bottom)));
        drag = 6;
    }
    if (drag) {
        cp->saved = before;  // Escape goes back to the colour from before the press
        cp->dragPart = drag;
        cp->focusPart = drag;
        // The capture keeps mouse messages coming when the pointer leaves the window; Release
        // gives it back.
        SetCapture(cp->window);
        Notify(cp, KWCN_BUTTONDOWN);
        AfterUserChange(cp);
    } else if (In(cp->spaceButton, p)) {
        if (cp->switching) {
            // Switching the space leaves the colour itself alone. Only the components read from it
            // differ, so the edit fields need new numbers.
            cp->colorSpace = cp->colorSpace == KWCS_RGB ? KWCS_HSL : KWCS_RGB;
            RefreshEdits(cp);
        }
        cp->focusPart = KWCPP_COLORSPACE;
    } else if (In(cp->pickButton, p)) {
        cp->focusPart = KWCPP_PICK;
        BYTE bgr[3];
        if (SampleScreen(cp, bgr)) {
            // One 255th, turning a sampled byte into a channel value: 0 stays 0 and 255 becomes 1.
            // The screen supplies no alpha, so it becomes opaque unless the keep-alpha style is
            // set.
            constexpr float kByte = 0.00392156862745098f;
            cp->color = KWDIBPIXEL{bgr[0] * kByte, bgr[1] * kByte, bgr[2] * kByte,
                                   (cp->flags & KWCPF_KEEPALPHA) ? cp->color.alpha : 1.0f};
            AfterUserChange(cp);
        }
    } else if ((cp->flags & KWCPF_GAMUT) && cp->gamut && In(cp->swatch, p)) {
        ApplyCorrection(cp);
    }
    RepaintNow(cp);
}

// Follows the pointer while a part is held. Each move repaints and announces the change, but the
// edit texts and the gamut check wait for Release.
void Drag(tKWCOLORPICK* cp, POINT m) {
    if (!cp->dragPart) return;
    const POINT q{m.x - cp->dragOffset.x, m.y - cp->dragOffset.y};
    if (cp->dragPart >= 3 && cp->dragPart <= 5) {
        const RECT& bar = cp->bars[cp->dragPart - 3];
        SetComponent(cp, cp->dragPart - 3, float(PixelToValue(q.x, bar.left, bar.right)));
        if (cp->dragPart == 3 && !(cp->tipActive && cp->tipPart == 3)) ShowTip(cp, 3);
    } else if (cp->dragPart == 6) {
        SetComponent(cp, 3, float(1 - PixelToValue(q.y, cp->alphaColumn.top, cp->alphaColumn.bottom)));
    } else if (cp->dragPart == 8) {
        double fx = PixelToValue(q.x, cp->field.left, cp->field.right);
        const double fy = PixelToValue(q.y, cp->field.top, cp->field.bottom);
        // Hue 0 and hue 1 are the same red, so the colour alone cannot tell the left edge of the
        // field from the right. This records whether the pointer is at the left one.
        cp->redAtLeft = fx <= 0;
        if (cp->greyDrag) fx = -1;
        SetFieldColor(cp, fx, fy);
    }
    RepaintNow(cp);
    PostChanged(cp);
}

void Release(tKWCOLORPICK* cp) {
    if (GetCapture() == cp->window) ReleaseCapture();
    cp->dragOffset = POINT{0, 0};
    // No drag is running: the press hit no draggable part, or Escape has already ended the drag.
    // Giving back the capture and repainting is all that is left.
    if (!cp->dragPart) {
        InvalidateRect(cp->window, nullptr, FALSE);
        return;
    }
    cp->focusPart = cp->dragPart;
    cp->dragPart = 0;
    // Catches up on what Drag left out, before the final change and the button-up are reported.
    RefreshEdits(cp);
    GamutCheck(cp);
    RepaintNow(cp);
    PostChanged(cp);
    Notify(cp, KWCN_BUTTONUP);
}

// ---- keys ----

void Key(tKWCOLORPICK* cp, WPARAM key) {
    // While a part is held, Escape alone has an effect. It restores the colour from before the
    // press and ends the drag; the capture stays until the button comes up.
    if (cp->dragPart) {
        if (key == VK_ESCAPE) {
            cp->color = cp->saved;
            cp->dragPart = 0;
            RepaintNow(cp);
        }
        return;
    }
    if (key == VK_TAB) {
        TabStep(cp, kwctl::ShiftDown(), true);
        return;
    }
    if (key == VK_SPACE) {
        if (cp->focusPart == KWCPP_COLORSPACE && cp->switching) {
            cp->colorSpace = cp->colorSpace == KWCS_RGB ? KWCS_HSL : KWCS_RGB;
            RefreshEdits(cp);
            RepaintNow(cp);
        } else if (cp->focusPart == KWCPP_CORRECTED && (cp->flags & KWCPF_GAMUT) && cp->gamut) {
            ApplyCorrection(cp);
            RepaintNow(cp);
        }
        return;
    }
    int dx = 0, dy = 0;
    switch (key) {
    case VK_LEFT: dx = -1; break;
    case VK_RIGHT: dx = 1; break;
    case VK_UP: dy = 1; break;
    case VK_DOWN: dy = -1; break;
    default: return;
    }
    const int part = cp->focusPart;
    if (part >= 3 && part <= 6) {
        float c[4];
        ReadVector(cp, c);
        // Alpha answers to Up and Down, the bars to Left and Right, each by one hundredth, so 0.50
        // becomes 0.51. SetVector clamps at the ends.
        if (part == 6) c[3] += float(dy) * 0.01f;
        else c[part - 3] += float(dx) * 0.01f;
        SetVector(cp, c);
    } else if (part == 8) {
        double h = 0, y = 0;
        FieldPoint(cp->color, &h, &y);
        // The hue goes round: 0.995 plus 0.01 gives 1.005 and becomes 0.005. A grey keeps its -1,
        // so Left and Right do not colour it.
        if (h >= 0) {
            h += dx * 0.01;
            if (h < 0) h += 1;
            else if (h > 1) h -= 1;
        }
        // y is 1 - lightness, so Up has to lower it to make the colour lighter. Unlike the hue, it
        // stops at the ends.
        y -= dy * 0.01;
        y = y < 0 ? 0 : (y > 1 ? 1 : y);
        SetFieldColor(cp, h, y);
    } else {
        RepaintNow(cp);
        return;
    }
    AfterUserChange(cp);
    RepaintNow(cp);
}

// ---- edit fields ----

void EditChanged(tKWCOLORPICK* cp, int k, bool killFocus) {
    HWND edit = cp->editWindows[k];
    if (!edit) return;
    char text[40] = {};
    GetWindowTextA(edit, text, int(sizeof text));
    float c[4];
    ReadVector(cp, c);
    // Compares whole numbers so that an untouched field does not round the colour. A value of 0.5
    // shows as 128; taking 128 back would make it 0.502. This also ends the EN_CHANGE that follows
    // when the picker writes the current number into the field itself.
    const LONG shown = LONG(EditNumber(c[k]));
    const LONG typed = KwTextToLongTokenEx(text, shown, 0, 255, nullptr);
    if (typed != shown) {
        c[k] = float(typed) * 0.003921569f;
        SetVector(cp, c);
        RepaintNow(cp);
        GamutCheck(cp);
        PostChanged(cp);
    }
    // The texts are rewritten only when the focus leaves the field, not while the user is still
    // typing in it.
    if (killFocus) RefreshEdits(cp);
}

// Sends an edit field's event to the picker as WM_NOTIFY. NMKEY begins with an NMHDR, so one
// structure serves all the codes, and the control id tells the picker which field it was.
void SendEditNotify(HWND picker, HWND edit, UINT code, UINT key) {
    NMKEY nm{};
    nm.hdr.hwndFrom = edit;
    nm.hdr.idFrom = UINT_PTR(GetDlgCtrlID(edit));
    nm.hdr.code = code;
    nm.nVKey = key;
    SendMessageA(picker, WM_NOTIFY, nm.hdr.idFrom, LPARAM(&nm));
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read before the switch because the WM_DESTROY case removes the property and still needs the
    // procedure.
    auto previous = reinterpret_cast<WNDPROC>(GetPropA(hwnd, kOrigProp));
    HWND picker = GetParent(hwnd);
    tKWCOLORPICK* cp = picker ? RecordOf(picker) : nullptr;
    if (!previous) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_GETDLGCODE: {
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (cp && msg && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
            // Claims Tab as long as the walk has another part to visit. At its end the dialog gets
            // the key, and focusPart goes back to 0 so that the next entry starts from the
            // beginning.
            if (TabStep(cp, kwctl::ShiftDown(), false)) return DLGC_WANTTAB | DLGC_WANTALLKEYS;
            cp->focusPart = 0;
        }
        break;
    }
    case WM_KEYDOWN:
        if (wParam == VK_TAB) {
            // The picker makes the Tab step, since it knows the order of the parts. The edit
            // control's own procedure does not see the key.
            SendEditNotify(picker, hwnd, NM_KEYDOWN, VK_TAB);
            return DefWindowProcA(hwnd, message, wParam, lParam);
        }
        if (wParam == VK_ADD || wParam == VK_SUBTRACT) {
            char text[8] = {};
            GetWindowTextA(hwnd, text, 5);
            // Plus and minus on the number pad step the value by one and stop at the ends, so 255
            // stays 255. Setting the text raises EN_CHANGE, and through that EditChanged applies
            // the number to the colour.
            LONG v = KwTextToLongTokenEx(text, 0, 0, 255, nullptr) + (wParam == VK_ADD ? 1 : -1);
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            KwPrintFN(text, int(sizeof text), "%u", unsigned(v));
            SetWindowTextA(hwnd, text);
            const int len = int(std::strlen(text));
            SendMessageA(hwnd, EM_SETSEL, WPARAM(len), LPARAM(len));
            return 0;
        }
        break;
    case WM_CHAR:
        // Swallows the character that follows the Tab key press, which has already been dealt
        // with.
        if (wParam == VK_TAB) return 0;
        break;
    case WM_SETFOCUS:
        SendEditNotify(picker, hwnd, NM_SETFOCUS, 0);
        SendMessageA(hwnd, EM_SETSEL, 0, -1);
        break;
    case WM_KILLFOCUS:
        // Moving to another field or to the picker itself is not reported, as the control as a
        // whole still has the focus.
        if (cp && !OwnWindow(cp, HWND(wParam))) SendEditNotify(picker, hwnd, NM_KILLFOCUS, 0);
        break;
    case WM_DESTROY:
        RemovePropA(hwnd, kOrigProp);
        // The original procedure is put back and then gets WM_DESTROY itself, so the control can
        // do its own teardown.
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, LONG_PTR(previous));
        return CallWindowProcA(previous, hwnd, message, wParam, lParam);
    default: break;
    }
    return CallWindowProcA(previous, hwnd, message, wParam, lParam);
}

bool CreateEdits(tKWCOLORPICK* cp) {
    HINSTANCE module = HINSTANCE(GetWindowLongPtrA(cp->window, GWLP_HINSTANCE));
    for (int k = 0; k < 4; ++k) {
        const RECT& r = cp->edits[k];
        // Needs the rectangles from Layout. A field without one gets no window, and its entry in
        // editWindows stays null.
        if (IsRectEmpty(&r)) continue;
        HWND e = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", 0x50802002, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, cp->window, HMENU(UINT_PTR(KWCP_EDITID + k)), module, nullptr);
        // Fields made so far are destroyed along with the picker when WM_CREATE fails. EditProc
        // copes with the record being gone by then.
        if (!e) return false;
        cp->editWindows[k] = e;
        // The property must be in place before the procedure is swapped, as EditProc falls back to
        // DefWindowProcA without it.
        SetPropA(e, kOrigProp, HANDLE(GetWindowLongPtrA(e, GWLP_WNDPROC)));
        SetWindowLongPtrA(e, GWLP_WNDPROC, LONG_PTR(EditProc));
        // Three digits are enough for 0 to 255.
        SendMessageA(e, EM_LIMITTEXT, 3, 0);
        SendMessageA(e, WM_SETFONT, WPARAM(KwGetUIFont(cp->editFont)), TRUE);
    }
    return true;
}

// ---- creation ----

bool Create(HWND hwnd, const CREATESTRUCTA* cs) {
    auto* cp = static_cast<tKWCOLORPICK*>(LocalAlloc(LPTR, sizeof(tKWCOLORPICK)));
    if (!cp) return false;
    // Stored at once, for two reasons: messages sent during the rest of the creation find the
    // record, and ColorPickProc can free it if a later step fails.
    SetWindowLongPtrA(hwnd, 0, LONG_PTR(cp));
    cp->window = hwnd;
    cp->style = DWORD(cs->style);
    cp->owner = GetParent(hwnd);
    GetClientRect(hwnd, &cp->client);
    cp->switching = !(cp->style & KWCPS_NOCOLORSPACE);
    if (cp->style & KWCPS_ALPHA) cp->flags |= KWCPF_ALPHA;
    if (cp->style & KWCPS_NOTIFYFOCUS) cp->flags |= KWCPF_NOTIFY;
    if (cp->style & KWCPS_EDITS) cp->flags |= KWCPF_EDITS;
    if (cp->style & KWCPS_GAMUTCHECK) cp->flags |= KWCPF_GAMUT;
    if (cp->style & KWCPS_KEEPALPHA) cp->flags |= KWCPF_KEEPALPHA;
    HDC dc = GetDC(hwnd);
    Layout(cp, dc);
    ReleaseDC(hwnd, dc);
    if (cp->flags & KWCPF_EDITS) {
        // Keeps the picker's own painting off the edit fields, which are child windows.
        SetWindowLongPtrA(hwnd, GWL_STYLE, GetWindowLongPtrA(hwnd, GWL_STYLE) | WS_CLIPCHILDREN);
        if (!CreateEdits(cp)) return false;
    }
    cp->color = KWDIBPIXEL{0.1f, 0.8f, 1.0f, 1.0f};
    GamutCheck(cp);
    cp->saved = KWDIBPIXEL{0.5f, 0.5f, 0.5f, 1.0f};
    cp->colorSpace = KWCS_RGB;
    CreateTooltip(cp);
    cp->id = UINT(GetDlgCtrlID(hwnd));
    CreateImages(cp);
    RefreshEdits(cp);
    RepaintNow(cp);
    return true;
}

// Releases the images and the tooltip but not the record. The edit fields are destroyed after the
// picker's WM_DESTROY and still look the record up, so it lives on until WM_NCDESTROY.
void DestroyParts(tKWCOLORPICK* cp) {
    FreeImages(cp);
    if (cp->tooltip) DestroyWindow(cp->tooltip);
    cp->tooltip = nullptr;
}

LRESULT Private(tKWCOLORPICK* cp, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case KWCPM_GETCOLOR:
        if (auto* out = reinterpret_cast<KWDIBPIXEL*>(lParam)) *out = cp->color;
        return 0;
    // A colour set by message refreshes the fields and the gamut check but is not announced,
    // unlike a change made by the user.
    case KWCPM_SETCOLOR:
    case KWCPM_SETHSL:
        if (!lParam) return 0;
        if (message == KWCPM_SETHSL) SetHsl(cp, *reinterpret_cast<const KWHSL*>(lParam));
        else cp->color = *reinterpret_cast<const KWDIBPIXEL*>(lParam);
        RefreshEdits(cp);
        GamutCheck(cp);
        InvalidateRect(cp->window, nullptr, FALSE);
        return 0;
    case KWCPM_GETHSL:
        if (auto* out = reinterpret_cast<KWHSL*>(lParam)) GetHsl(cp, out);
        return 0;
    case KWCPM_GETCOLORSPACE:
        if (auto* out = reinterpret_cast<int*>(lParam)) *out = cp->colorSpace;
        return 0;
    case KWCPM_SETCOLORSPACE:
        // Ignored when switching is not allowed. Any value other than KWCS_HSL means RGB.
        if (cp->switching) cp->colorSpace = lParam == KWCS_HSL ? KWCS_HSL : KWCS_RGB;
        RefreshEdits(cp);
        return 0;
    case KWCPM_ALLOWCOLORSPACE:
        cp->switching = wParam ? TRUE : FALSE;
        // Without the switch the user could not get back from HSL, so the picker returns to RGB.
        if (!wParam) cp->colorSpace = KWCS_RGB;
        return 0;
    case KWCPM_SHOWALPHA:
        if (wParam & 1) cp->flags |= KWCPF_ALPHA;
        else cp->flags &= ~KWCPF_ALPHA;
        if (cp->editWindows[3]) EnableWindow(cp->editWindows[3], (wParam & 1) ? TRUE : FALSE);
        return 0;
    default: return 0;
    }
}

LRESULT CALLBACK ColorPickProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    tKWCOLORPICK* cp = RecordOf(hwnd);
    if (cp && cp->tooltip) {
        // The tooltip learns of mouse movement only through these relayed messages, and picks out
        // the ones it needs itself.
        MSG relay{hwnd, message, wParam, lParam, 0, {}};
        SendMessageA(cp->tooltip, TTM_RELAYEVENT, 0, LPARAM(&relay));
    }
    if (message == WM_CREATE) {
        if (Create(hwnd, reinterpret_cast<const CREATESTRUCTA*>(lParam))) return 0;
        if ((cp = RecordOf(hwnd))) {
            DestroyParts(cp);
            LocalFree(cp);
            // A return of -1 makes Windows destroy the window, which still sends WM_NCDESTROY.
            // With the pointer cleared, the record is not freed a second time.
            SetWindowLongPtrA(hwnd, 0, 0);
        }
        return -1;
    }
    if (message == WM_NCDESTROY) {
        if (cp) LocalFree(cp);
        SetWindowLongPtrA(hwnd, 0, 0);
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    if (!cp) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY: DestroyParts(cp); break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // This pair only marks the window as painted, without which WM_PAINT would keep coming.
        // RepaintNow does the drawing.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        RepaintNow(cp);
        return 0;
    }
    case WM_ERASEBKGND: return 0;
    case WM_SETFOCUS:
        // Focus from outside starts the walk at the first part, or at the last one with Shift
        // held. With a part already set, as after a click or a Tab step, that part stays.
        if (cp->focusPart == 0) TabStep(cp, kwctl::ShiftDown(), true);
        else RepaintNow(cp);
        Notify(cp, KWCN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        if (!OwnWindow(cp, HWND(wParam))) Notify(cp, KWCN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        if (wParam) cp->flags &= ~KWCPF_DISABLED;
        else cp->flags |= KWCPF_DISABLED;
        RepaintNow(cp);
        // The fields are windows of their own and do not follow the picker's enabled state by
        // themselves.
        for (HWND e : cp->editWindows)
            if (e) EnableWindow(e, wParam ? TRUE : FALSE);
        return 0;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (!hdr || hdr->idFrom < KWCP_EDITID || hdr->idFrom > KWCP_EDITID + 3) break;
        if (hdr->code == NM_SETFOCUS) {
            // Ids 1000 to 1003 map to parts 9 to 12.
            cp->focusPart = int(KWCPP_EDIT1 + (hdr->idFrom - KWCP_EDITID));
            RepaintNow(cp);
        } else if (hdr->code == NM_KILLFOCUS) {
            cp->focusPart = 0;
            Notify(cp, KWCN_KILLFOCUS);
        } else if (hdr->code == NM_KEYDOWN && reinterpret_cast<const NMKEY*>(lParam)->nVKey == VK_TAB) {
            TabStep(cp, kwctl::ShiftDown(), true);
        }
        return 0;
    }
    case WM_HELP: {
        const auto* hi = reinterpret_cast<const HELPINFO*>(lParam);
        if (hi && hi->iCtrlId >= KWCP_EDITID && hi->iCtrlId <= KWCP_EDITID + 3 && cp->owner) {
            HELPINFO copy = *hi;
            // Help asked for on an edit field is passed on as if it were for the picker, with its
            // id and window, because the owner does not know the inner fields.
            copy.iCtrlId = int(cp->id);
            copy.hItemHandle = hwnd;
            SendMessageA(cp->owner, WM_HELP, 0, LPARAM(&copy));
        }
        return 1;
    }
    // Arrives with mouse activity over the window, which makes it a handy place to follow the
    // pointer. The default handling still gives the result.
    case WM_NCHITTEST: TrackTip(cp); break;
    case WM_GETDLGCODE: {
        const auto* msg = reinterpret_cast<const MSG*>(lParam);
        if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
            // The same agreement as in EditProc: Tab is claimed while there is a part left to
            // visit, otherwise the dialog moves on and the walk is reset.
            if (TabStep(cp, kwctl::ShiftDown(), false)) return DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTALLKEYS;
            cp->focusPart = 0;
            RepaintNow(cp);
            return DLGC_WANTARROWS;
        }
        return DLGC_WANTARROWS | DLGC_WANTTAB;
    }
    case WM_KEYDOWN: Key(cp, wParam); return 0;
    case WM_COMMAND: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (id >= KWCP_EDITID && id <= KWCP_EDITID + 3 && (code == EN_CHANGE || code == EN_KILLFOCUS))
            EditChanged(cp, id - KWCP_EDITID, code == EN_KILLFOCUS);
        return 0;
    }
    case WM_LBUTTONDOWN:
    // The second press of a double click counts as a press of its own, so quick clicking on a bar
    // or button loses nothing.
    case WM_LBUTTONDBLCLK: Press(cp, PointOf(lParam)); return 0;
    case WM_MOUSEMOVE: Drag(cp, PointOf(lParam)); return 0;
    case WM_LBUTTONUP: Release(cp); return 0;
    default:
        // Messages from WM_USER up to 0x7FFF belong to the control. Unknown ones return 0 and do
        // not reach DefWindowProcA.
        if (message >= WM_USER && message <= 0x7FFF) return Private(cp, message, wParam, lParam);
        break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace kwcpin

BOOL KwColorPickInitialize(HMODULE module, LPCSTR className) {
    // ColorPickProc relies on the class having extra window bytes for the record pointer at offset
    // 0.
    return kwctl::RegisterRecordClass(module, className, kwcpin::ColorPickProc);
}

BOOL KwColorPickTerminate(HMODULE module, LPCSTR className) { return KwUnregisterClass(className, module); }
