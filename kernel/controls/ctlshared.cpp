// The value controls' shared rules and drawing (see ctlshared.h).
#include "kernel/controls/ctlshared.h"

#include <utility>

#include "kernel/foundation/langres.h"
#include "kernel/foundation/winutil.h"

namespace kwctl {

namespace {

// One breakpoint of a taper: x is the untapered magnitude, y the tapered one. Curve swaps the two
// for the inverse, so both columns must rise strictly, or a segment would divide by zero.
struct CurvePoint {
    int64_t x, y;
};
// Steep near zero and flatter further up: inputs 0 to 30 already cover outputs 0 to 250. The last
// point lies on y = x, so the identity beyond it joins without a jump.
constexpr CurvePoint kFaderCurve[] = {{0, 0},     {30, 250},  {60, 400}, {120, 500},
                                      {250, 600}, {400, 800}, {700, 950}, {1000, 1000}};
// From 20 upwards, doubling x adds 1000 to y; below 20 the curve is a straight line to zero.
constexpr CurvePoint kOctaveCurve[] = {{0, 0},         {20, 1000},    {40, 2000},    {80, 3000},   {160, 4000},
                                       {320, 5000},    {640, 6000},   {1280, 7000},  {2560, 8000}, {5120, 9000},
                                       {10240, 10000}, {20480, 11000}, {40960, 12000}, {81920, 13000},
                                       {163840, 14000}};

// Takes the first segment whose end reaches the magnitude and interpolates in it. Fader 45 lies
// between 30 and 60: 250 + 15 * 150 / 30 = 325, and the inverse of 325 is 30 + 75 * 30 / 150 = 45.
// Division truncates, so a round trip can lose a unit: 61 gives 401, which comes back as 60.
template <size_t N>
int Curve(const CurvePoint (&pts)[N], int v, bool inverse) {
    // Widened before negating, because the magnitude of INT_MIN does not fit an int.
    const int64_t a = v < 0 ? -int64_t(v) : int64_t(v);
    const auto X = [&](size_t k) { return inverse ? pts[k].y : pts[k].x; };
    const auto Y = [&](size_t k) { return inverse ? pts[k].x : pts[k].y; };
    int64_t r = a;  // identity beyond the last point
    if (a <= X(N - 1)) {
        for (size_t k = 1; k < N; ++k) {
            if (a <= X(k)) {
                r = Y(k - 1) + (a - X(k - 1)) * (Y(k) - Y(k - 1)) / (X(k) - X(k - 1));
                break;
            }
        }
    }
    return int(v < 0 ? -r : r);
}

}  // namespace

int TaperApply(Taper taper, int v) {
    switch (taper) {
    case Taper::Fader: return Curve(kFaderCurve, v, false);
    case Taper::Octave: return Curve(kOctaveCurve, v, false);
    default: return v;
    }
}

int TaperInverse(Taper taper, int v) {
    switch (taper) {
    case Taper::Fader: return Curve(kFaderCurve, v, true);
    case Taper::Octave: return Curve(kOctaveCurve, v, true);
    default: return v;
    }
}

void NormaliseRange(int& minimum, int& maximum) {
    if (minimum > maximum) std::swap(minimum, maximum);
}

// A range reaching from below zero to above it rests at 0, and one that ends at 0 rests at its
// minimum, so -50..0 gives -50. Otherwise the midpoint is taken: 0..100 gives 50.
int DefaultPosition(int minimum, int maximum, bool spinnerRule) {
    if (minimum < 0 && maximum >= 0) return maximum == 0 ? minimum : 0;
    // 64-bit, so that neither the sum nor the difference of two large bounds overflows.
    const int64_t lo = minimum, hi = maximum;
    // The two forms round differently on negative ranges of odd width: for -5..-2 the spinner rule
    // gives -5 + 3 / 2 = -4, the other -7 / 2 = -3.
    return int(spinnerRule ? lo + (hi - lo) / 2 : (lo + hi) / 2);
}

// GetKeyState sets the high bit of its SHORT while the key is down, which makes the value
// negative.
bool CtrlDown() { return GetKeyState(VK_CONTROL) < 0; }
bool ShiftDown() { return GetKeyState(VK_SHIFT) < 0; }

// Works in 64 bits and clamps at the end, so large steps cannot wrap. The range is put in order on
// local copies; the caller's bounds stay as they are.
int StepRule(StepKind kind, bool vertical, int code, int position, int minimum, int maximum, int line, int page) {
    NormaliseRange(minimum, maximum);
    int64_t pageStep = page;
    // A page of 0 means a tenth of the range, rounded to nearest and at least 1: 0..100 gives 105
    // / 10 = 10, while 0..3 gives 0 and is raised to 1.
    if (pageStep == 0) {
        pageStep = (int64_t(maximum) - minimum + 5) / 10;
        if (pageStep == 0) pageStep = 1;
    }
    const bool ctrl = CtrlDown();
    if (ctrl) pageStep *= 10;
    int64_t p = position;
    // Directions as "up adds": the fader always, vertical trackbars and spinners.
    const bool upAdds = kind == StepKind::Fader || vertical;
    // With -1, SB_LINEUP and SB_PAGEUP lower the value, as horizontal trackbars and spinners need,
    // where those codes mean a move to the left.
    const int64_t sign = upAdds ? 1 : -1;
    const bool spansZero = maximum > 0 && minimum < 0;
    switch (code) {
    case SB_LINEUP: p += sign * line; break;
    case SB_LINEDOWN: p -= sign * line; break;
    case SB_PAGEUP: p += sign * pageStep; break;
    case SB_PAGEDOWN: p -= sign * pageStep; break;
    // Faders and vertical spinners stop at 0 when the range spans it, and Ctrl goes on to the real
    // maximum: with -60..12, SB_TOP gives 0 and Ctrl with SB_TOP gives 12.
    case SB_TOP:
        if (kind == StepKind::Trackbar) p = vertical ? maximum : minimum;
        else if (kind == StepKind::Spinner && !vertical) p = minimum;
        else p = (!ctrl && spansZero) ? 0 : maximum;
        break;
    case SB_BOTTOM:
        if (kind == StepKind::Trackbar) p = vertical ? minimum : maximum;
        else if (kind == StepKind::Spinner && !vertical) p = maximum;
        else p = minimum;
        break;
    default: break;  // thumb reports, the end and the begin of a burst keep the position
    }
    // Runs for codes that keep the position too, so a position stored outside the range is pulled
    // back in.
    if (p < minimum) p = minimum;
    if (p > maximum) p = maximum;
    return int(p);
}

// Finds the offset and span that map the tapered bounds back onto minimum and maximum. Fader with
// -60..120: the tapered ends are -400 and 500, so span is 900 and offset is 120 - 500 * 180 / 900
// = 20. Run it again after a change of bounds or taper, since Pixels and ValueAt rely on both
// results.
void Travel::ComputeTaper() {
    if (taper == Taper::None) {
        offset = 0;
        span = 1;
        return;
    }
    const int64_t tmax = TaperApply(taper, maximum), tmin = TaperApply(taper, minimum);
    int64_t s = tmax - tmin;
    // Pixels divides by span, so it must not be 0 when both bounds taper to the same value.
    if (s < 1) s = 1;
    span = int(s);
    offset = int(int64_t(maximum) - tmax * (int64_t(maximum) - minimum) / s);
}

// Bends the value by the taper, then scales it linearly to the travel. Fader, -60..120, travel 90,
// value 0: v = 20 + 0, and (20 + 60) * 90 / 180 = 40 pixels. The value is not clamped here;
// PixelOf does that first.
int Travel::Pixels(int value) const {
    const int64_t range = int64_t(maximum) - minimum;
    if (range <= 0) return 0;
    int64_t v = value;
    if (taper != Taper::None) v = offset + int64_t(TaperApply(taper, value)) * range / span;
    return int((v - minimum) * travel / range);
}

// Undoes Pixels in reverse order: pixel to linear value, then out of the taper. In the same
// example p = 40 gives v = -60 + 40 * 180 / 90 = 20, t = 0 and value 0.
int Travel::ValueAt(int p) const {
    const int64_t range = int64_t(maximum) - minimum;
    // Leaves early where the divisions by travel and range below would have a zero divisor.
    if (travel < 2 || range <= 0) return minimum;
    p = Clamp(p, 0, travel);
    int64_t v = minimum + int64_t(p) * range / travel;
    if (taper != Taper::None) {
        const int64_t t = (v - offset) * span / range;
        // TaperInverse takes an int, so t is saturated instead of being cut to its low bits.
        v = TaperInverse(taper, int(t < INT32_MIN ? INT32_MIN : (t > INT32_MAX ? INT32_MAX : t)));
    }
    // Truncation in offset and the curve can land slightly outside the range.
    if (v < minimum) v = minimum;
    if (v > maximum) v = maximum;
    return int(v);
}

WindowValue ReadWindowValue(HWND window) {
    return {int(SendMessageA(window, KWCM_GETRANGEMIN, 0, 0)), int(SendMessageA(window, KWCM_GETRANGEMAX, 0, 0)),
            int(SendMessageA(window, KWCM_GETPOS, 0, 0))};
}

// Returns FALSE when the module has already registered the name, because RegisterClassA refuses
// duplicates; RegisterRecordClass checks for that beforehand.
BOOL RegisterControlClass(HMODULE module, LPCSTR className, WNDPROC proc, UINT style, int windowExtra, HCURSOR cursor,
                          HBRUSH background) {
    WNDCLASSA wc{};
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = windowExtra;
    wc.hInstance = module;
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.lpszClassName = className;
    return RegisterClassA(&wc) != 0;
}

BOOL RegisterRecordClass(HMODULE module, LPCSTR className, WNDPROC proc) {
    WNDCLASSA wc{};
    if (GetClassInfoA(module, className, &wc)) return TRUE;
    // Starts again from zeros, so nothing the failed query may have written gets into the
    // registration.
    wc = WNDCLASSA{};
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = sizeof(void*);
    wc.hInstance = module;
    wc.hCursor = KwLoadCursor(nullptr, MAKEINTRESOURCEA(32512));
    wc.hbrBackground = SysColorClassBrush(COLOR_WINDOW);
    wc.lpszClassName = className;
    return KwRegisterClass(&wc) != 0;
}

HWND OwnerOf(HWND window, HWND ownerOverride) { return ownerOverride ? ownerOverride : GetParent(window); }

// WM_COMMAND carries the id in 16 bits, so higher bits are dropped. Without an owner nothing is
// sent.
void SendCommand(HWND window, HWND ownerOverride, UINT id, WORD code) {
    if (HWND owner = OwnerOf(window, ownerOverride))
        SendMessageA(owner, WM_COMMAND, MAKEWPARAM(WORD(id), code), LPARAM(window));
}

// The structure can live on the stack because SendMessageA returns after the owner has handled it;
// the owner must not keep the pointer.
void SendKeyNotify(HWND window, HWND ownerOverride, UINT id, WPARAM key, LPARAM keyData) {
    HWND owner = OwnerOf(window, ownerOverride);
    if (!owner) return;
    KWKEYNOTIFY n{};
    n.hdr.hwndFrom = window;
    n.hdr.idFrom = id;
    n.hdr.code = UINT(KWN_KEY);
    n.virtualKey = UINT(key);
    // The low word of a key message's lParam is the repeat count, the high word the scan code and
    // key flags.
    n.repeat = LOWORD(keyData);
    n.flags = HIWORD(keyData);
    SendMessageA(owner, WM_NOTIFY, id, LPARAM(&n));
}

// Goes to the parent window and takes no owner override, unlike the two senders above.
void SendKillFocusNotify(HWND window, UINT id) {
    HWND owner = GetParent(window);
    if (!owner) return;
    NMHDR n{};
    n.hwndFrom = window;
    n.idFrom = id;
    n.code = NM_KILLFOCUS;
    SendMessageA(owner, WM_NOTIFY, id, LPARAM(&n));
}

COLORREF FourFifths(COLORREF c) {
    // Multiplies before dividing to keep precision: 192 becomes 768 / 5 = 153.
    return RGB(GetRValue(c) * 4 / 5, GetGValue(c) * 4 / 5, GetBValue(c) * 4 / 5);
}

void FillColor(HDC dc, const RECT& r, COLORREF color) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    // The opaque fill paints in the DC's background colour, so that is set for the call and then
    // restored.
    const COLORREF old = SetBkColor(dc, color);
    KwFillRectOpaque(dc, &r);
    SetBkColor(dc, old);
}

void DrawSunkenLines(HDC dc, const RECT& r) {
    const COLORREF hi = GetSysColor(COLOR_BTNHIGHLIGHT), sh = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF old = GetBkColor(dc);
    SetBkColor(dc, hi);
    Controls_FillSolid(dc, r.right - 1, r.top, 1, r.bottom - r.top);
    Controls_FillSolid(dc, r.left, r.bottom - 1, r.right - r.left, 1);
    SetBkColor(dc, sh);
    // The shadow lines stop one pixel short, leaving the top right and bottom left corners in the
    // highlight colour.
    Controls_FillSolid(dc, r.left, r.top, 1, r.bottom - r.top - 1);
    Controls_FillSolid(dc, r.left, r.top, r.right - r.left - 1, 1);
    SetBkColor(dc, old);
}

namespace {

// A t of 1 gives b and 0 gives a. The gradient loops below count t down from 1, so they begin at
// their second colour.
COLORREF Mix(COLORREF a, COLORREF b, float t) {  // a + (b - a) * t per component, truncated
    const auto c = [t](int x, int y) { return int(float(x) + float(y - x) * t); };
    return RGB(c(GetRValue(a), GetRValue(b)), c(GetGValue(a), GetGValue(b)), c(GetBValue(a), GetBValue(b)));
}

void FrameColor(HDC dc, const RECT& r, COLORREF color) {
    const COLORREF old = SetBkColor(dc, color);
    const int w = r.right - r.left, h = r.bottom - r.top;
    Controls_FillSolid(dc, r.left, r.top, w, 1);
    Controls_FillSolid(dc, r.left, r.bottom - 1, w, 1);
    Controls_FillSolid(dc, r.left, r.top, 1, h);
    Controls_FillSolid(dc, r.right - 1, r.top, 1, h);
    SetBkColor(dc, old);
}

}  // namespace

// The insets shrink the face fill alone; the frame and shading use the full thumb rectangle. The
// frame is drawn after the face so that zero insets do not cover it.
void DrawDefaultThumb(HDC dc, const RECT& thumb, int insetX, int insetY, bool manyColors) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), frame = GetSysColor(COLOR_WINDOWFRAME);
    RECT body{thumb.left + insetX, thumb.top + insetY, thumb.right - insetX, thumb.bottom - insetY};
    FillColor(dc, body, face);
    FrameColor(dc, thumb, frame);
    const int width = thumb.right - thumb.left, n = thumb.bottom - thumb.top - 2;
    // No interior is left inside the frame, so the shading is skipped.
    if (n <= 0 || width <= 2) return;
    const COLORREF old = GetBkColor(dc);
    if (manyColors) {
        const COLORREF S = RGB(GetRValue(shadow) / 2, GetGValue(shadow) / 2, GetBValue(shadow) / 2);
        const COLORREF H =
            RGB((GetRValue(light) + 255) / 2, (GetGValue(light) + 255) / 2, (GetBValue(light) + 255) / 2);
        for (int i = 0; i < n; ++i) {
            // Falls from 1 to 1 / n, never reaching 0: with n = 4 the rows use 1, 0.75, 0.5 and
            // 0.25. The outer pixels go from the face towards half shadow, the inner strip from
            // near highlight towards shadow.
            const float t = 1.0f - float(i) / float(n);
            const int y = thumb.top + 1 + i;
            SetBkColor(dc, Mix(S, face, t));
            Controls_FillSolid(dc, thumb.left + 1, y, width - 2, 1);
            // Keeps the inner strip off the first and last rows and one pixel in from each side,
            // so the outer gradient stays visible as a bevel.
            if (i >= 1 && i <= n - 2 && width > 4) {
                SetBkColor(dc, Mix(shadow, H, t));
                Controls_FillSolid(dc, thumb.left + 2, y, width - 4, 1);
            }
        }
        SetBkColor(dc, light);
        Controls_FillSolid(dc, thumb.left + 1, thumb.top + 1, 1, n - 1);
        Controls_FillSolid(dc, thumb.left + 1, thumb.top + 1, width - 2, 1);
    } else {
        SetBkColor(dc, shadow);
        Controls_FillSolid(dc, thumb.right - 2, thumb.top + 1, 1, n);
        Controls_FillSolid(dc, thumb.left + 1, thumb.bottom - 2, width - 2, 1);
        // Drawn after the shadow, so the highlight owns the two corners where they meet.
        SetBkColor(dc, light);
        Controls_FillSolid(dc, thumb.left + 1, thumb.top + 1, 1, n);
        Controls_FillSolid(dc, thumb.left + 1, thumb.top + 1, width - 2, 1);
    }
    SetBkColor(dc, old);
}

void DrawClassicChannel(HDC dc, const RECT& channel, int marginX, int marginY, bool vertical, bool manyColors) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW);
    RECT in{channel.left + marginX, channel.top + marginY, channel.right - marginX, channel.bottom - marginY};
    if (in.right <= in.left || in.bottom <= in.top) return;
    if (manyColors) {
        const COLORREF M = RGB((GetRValue(shadow) + GetRValue(face)) / 2, (GetGValue(shadow) + GetGValue(face)) / 2,
                               (GetBValue(shadow) + GetBValue(face)) / 2);
        // Colour steps run along the travel: rows for a vertical channel, columns for a horizontal
        // one.
        const int n = vertical ? in.bottom - in.top : in.right - in.left;
        const COLORREF old = GetBkColor(dc);
        for (int i = 0; i < n; ++i) {
            const float t = 1.0f - float(i) / float(n);
            // Both branches put the darker mean at the low end of the travel, which PixelOf places
            // at the bottom when vertical and at the left when horizontal.
            if (vertical) {
                SetBkColor(dc, Mix(M, face, t));
                Controls_FillSolid(dc, in.left, in.top + i, in.right - in.left, 1);
            } else {
                SetBkColor(dc, Mix(face, M, t));
                Controls_FillSolid(dc, in.left + i, in.top, 1, in.bottom - in.top);
            }
        }
        SetBkColor(dc, old);
    } else {
        FillRect(dc, &in, GetSysColorBrush(COLOR_SCROLLBAR));
    }
    // Frame: window frame outside, highlight and shadow inside it.
    RECT outer{in.left - 1, in.top - 1, in.right + 1, in.bottom + 1};
    FrameColor(dc, outer, GetSysColor(COLOR_WINDOWFRAME));
    // These lines lie two pixels outside the groove, so smaller margins would push them out of the
    // channel rectangle.
    if (marginX >= 2 && marginY >= 2)
        DrawSunkenLines(dc, RECT{outer.left - 1, outer.top - 1, outer.right + 1, outer.bottom + 1});
}

void DrawClassicThumb(HDC dc, const RECT& r) {
    FillColor(dc, r, GetSysColor(COLOR_BTNFACE));
    FrameColor(dc, r, GetSysColor(COLOR_WINDOWFRAME));
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w < 4 || h < 4) return;
    const COLORREF old = GetBkColor(dc);
    SetBkColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    Controls_FillSolid(dc, r.left + 1, r.top + 1, w - 2, 1);
    Controls_FillSolid(dc, r.left + 1, r.top + 1, 1, h - 2);
    // Drawn last, so here the shadow takes the shared corners, the reverse of the plain default
    // thumb.
    SetBkColor(dc, GetSysColor(COLOR_BTNSHADOW));
    Controls_FillSolid(dc, r.left + 1, r.bottom - 2, w - 2, 1);
    Controls_FillSolid(dc, r.right - 2, r.top + 1, 1, h - 2);
    SetBkColor(dc, old);
}

// Copies one to one from the bitmap's top left corner, without scaling. Both bitmaps stay the
// caller's to delete.
void DrawThumbBitmap(HDC dc, const RECT& r, HBITMAP bitmap, HBITMAP mask) {
    HDC mem = CreateCompatibleDC(dc);
    if (!mem) return;
    const int w = r.right - r.left, h = r.bottom - r.top;
    HGDIOBJ old = nullptr;
    if (mask) {
        // Blitting a monochrome mask turns 0 bits into the text colour and 1 bits into the
        // background colour. Black and white make SRCAND clear the thumb's pixels and keep the
        // rest; SRCINVERT then adds the image, which must be black wherever the mask is white.
        const COLORREF text = SetTextColor(dc, RGB(0, 0, 0)), bk = SetBkColor(dc, RGB(255, 255, 255));
        old = SelectObject(mem, mask);
        BitBlt(dc, r.left, r.top, w, h, mem, 0, 0, SRCAND);
        // The return value is ignored because old already holds the DC's original bitmap, which
        // has to go back before DeleteDC.
        SelectObject(mem, bitmap);
        BitBlt(dc, r.left, r.top, w, h, mem, 0, 0, SRCINVERT);
        SetTextColor(dc, text);
        SetBkColor(dc, bk);
    } else {
        old = SelectObject(mem, bitmap);
        BitBlt(dc, r.left, r.top, w, h, mem, 0, 0, SRCCOPY);
    }
    SelectObject(mem, old);
    DeleteDC(mem);
}

bool ManyColors() {
    HDC screen = GetDC(nullptr);
    // NUMCOLORS is -1 for devices with more than 8 bits per pixel.
    const bool many = GetDeviceCaps(screen, NUMCOLORS) == -1;
    ReleaseDC(nullptr, screen);
    return many;
}

// On an empty size or a failed allocation dc stays null, Dc() hands out the target and painting
// goes straight to it.
MemPaint::MemPaint(HDC t, int w, int h) : target(t), width(w), height(h) {
    if (w <= 0 || h <= 0) return;
    dc = CreateCompatibleDC(t);
    // Made compatible with the target, because a new memory DC holds a monochrome bitmap and would
    // yield a monochrome one.
    if (dc) bitmap = CreateCompatibleBitmap(t, w, h);
    if (!bitmap) {
        if (dc) DeleteDC(dc);
        dc = nullptr;
        return;
    }
    old = HBITMAP(SelectObject(dc, bitmap));
}

// Copies the whole bitmap to the target's origin, unpainted pixels included, so the painter must
// cover the full area. The object has to be destroyed while the target DC is still valid.
MemPaint::~MemPaint() {
    if (!dc) return;
    BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

}  // namespace kwctl

// ETO_OPAQUE with no text fills the rectangle with the current background colour and needs no
// brush; callers set that colour first. The right and bottom edges are exclusive.
BOOL Controls_FillSolid(HDC dc, int x, int y, int width, int height) {
    RECT r{x, y, x + width, y + height};
    return ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

BOOL KwFillRectOpaque(HDC dc, const RECT* rect) { return ExtTextOutA(dc, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr); }
