// The colour picker's colour model (component vectors, the kept hue through greys, the field's
// own hue/lightness, value-pixel mapping, edit numbers, the broadcast check) and its creation
// geometry and drawing: the layout computed once from the client size and three text
// measurements, the icons and hue/lightness field rendered once, and the painting of bars,
// field, alpha column, warning, pointers and focus mark into an off-screen bitmap. UI thread.
#include "kernel/controls/colorpick.h"

#include <algorithm>
#include <cmath>

#include "kernel/controls/ctlshared.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"
#include "platform/memory.h"

namespace kwcp {

namespace {

// Keeps the picker's colour and turns it into pixels. The colour is stored as RGB with alpha; in
// HSL mode ReadVector and SetVector convert on the way out and in, while keptHue and
// keptSaturation supply what a grey, black or white cannot encode. Layout has to come first, since
// CreateImages sizes the field bitmap from its rectangles and Paint draws into them. Paint then
// composes a whole frame from that state, and FreeImages releases what CreateImages made.
float Clamp01(float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); }

// A grey has no hue, and black and white have no saturation either. Lightness 0.5 with saturation
// 0 takes the kept hue alone; lightness 0 or 1 takes both kept values. The tests are exact, so a
// nearly grey colour uses its computed hue.
void ApplyKeptHue(const tKWCOLORPICK* cp, KWHSL& hsl) {
    const bool dark = hsl.lightness == 0 || hsl.lightness == 1;
    if (hsl.saturation == 0 || dark) hsl.hue = cp->keptHue;
    if (dark) hsl.saturation = cp->keptSaturation;
}

}  // namespace

void GetHsl(const tKWCOLORPICK* cp, KWHSL* out) {
    KWDIBPIXEL_To_KWHSL(out, &cp->color);
    ApplyKeptHue(cp, *out);
}

// The order is hue, saturation, lightness, alpha or red, green, blue, alpha, matching SetVector.
// RGB components are copied unclamped, so a value above 1 can come out.
void ReadVector(const tKWCOLORPICK* cp, float out[4]) {
    if (cp->colorSpace == KWCS_HSL) {
        KWHSL hsl;
        GetHsl(cp, &hsl);
        out[0] = float(hsl.hue);
        out[1] = float(hsl.saturation);
        out[2] = float(hsl.lightness);
        out[3] = float(hsl.alpha);
        return;
    }
    out[0] = cp->color.red;
    out[1] = cp->color.green;
    out[2] = cp->color.blue;
    out[3] = cp->color.alpha;
}

// Hue and saturation are saved before the conversion to RGB can lose them. With hue 0.6 and
// lightness 0 the stored colour is black, but GetHsl still returns 0.6, so raising the lightness
// brings the old colour back.
void SetHsl(tKWCOLORPICK* cp, const KWHSL& hsl) {
    cp->keptHue = hsl.hue;
    cp->keptSaturation = hsl.saturation;
    KWHSL_To_KWDIBPIXEL(&cp->color, &hsl);
}

void SetVector(tKWCOLORPICK* cp, const float in[4]) {
    if (cp->colorSpace == KWCS_HSL) {
        double hue = in[0];
        // Hue goes round in a circle while the other components stop at their ends: -0.1 becomes
        // 0.9 and 1.2 becomes 0.2. One turn at most is corrected, and exactly 1 is left as 1.
        if (hue < 0) hue += 1;
        else if (hue > 1) hue -= 1;
        SetHsl(cp, KWHSL{hue, Clamp01(in[1]), Clamp01(in[2]), Clamp01(in[3])});
        return;
    }
    cp->color.red = Clamp01(in[0]);
    cp->color.green = Clamp01(in[1]);
    cp->color.blue = Clamp01(in[2]);
    cp->color.alpha = Clamp01(in[3]);
}

// Works from the RGB values alone and ignores the kept hue, so for a grey the field pointer and
// the hue bar can disagree. y is 0 at the top, where lightness is 1. A hue of -1 marks a colour
// without one.
void FieldPoint(const KWDIBPIXEL& c, double* hue, double* y) {
    const double r = c.red, g = c.green, b = c.blue;
    const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    const double l = (mx + mn) / 2;
    *y = 1 - l;
    const double d = mx - mn;
    // This also keeps the divisions by d below from dividing by zero.
    if (l <= 0 || d <= 0) {
        *hue = -1;
        return;
    }
    double h;
    // Hue is measured in sixths of the circle. Orange (1, 0.5, 0) gives (1 - 0.5) / 6 = 1/12. Pure
    // red has green equal to the minimum and so gives (5 + 1) / 6 = 1, not 0; DrawOverlays deals
    // with that case.
    if (r == mx) h = g != mn ? (1 - (mx - g) / d) / 6 : (5 + (mx - b) / d) / 6;
    else if (g == mx) h = b != mn ? (3 - (mx - b) / d) / 6 : (1 + (mx - r) / d) / 6;
    else h = r != mn ? (5 - (mx - r) / d) / 6 : (3 + (mx - g) / d) / 6;
    *hue = h;
}

// Takes the coordinates that FieldPoint produces, so a negative x means grey. Without
// KWCPF_KEEPALPHA the colour becomes opaque. The kept hue and saturation are not updated, unlike
// in SetHsl.
void SetFieldColor(tKWCOLORPICK* cp, double x, double y) {
    const bool grey = x < 0;
    const KWHSL hsl{grey ? 0.0 : x, grey ? 0.0 : 1.0, 1 - y, (cp->flags & KWCPF_KEEPALPHA) ? cp->color.alpha : 1.0};
    KWHSL_To_KWRGBAFLOAT(&cp->color, &hsl);
}

// hi is exclusive. With lo 5 and hi 105, 0.5 gives 55, and 1.0 gives 105, which is pulled back to
// 104. An empty range gives lo.
int ValueToPixel(double v, int lo, int hi) {
    const int p = int(lo + (hi - lo) * v);
    return std::max(lo, std::min(p, hi - 1));
}

// Not an exact inverse of ValueToPixel: with lo 5 and hi 105, pixel 104 gives 0.99, and 1 is
// reached at 105, just outside the box. Positions beyond either end are clamped, and an empty
// range gives 0 instead of a division by zero.
double PixelToValue(int p, int lo, int hi) {
    if (hi <= lo) return 0;
    const double v = double(p - lo) / (hi - lo);
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Colours set by message may lie outside [0, 1]; they are drawn at the nearest end rather
// than wrapping through the low byte (1.1 would otherwise paint as 24).
COLORREF ToColorRef(const KWDIBPIXEL& c) {
    const auto byte = [](float v) { return BYTE(int(double(Clamp01(v)) * 255.0)); };
    return RGB(byte(c.red), byte(c.green), byte(c.blue));
}

// Rounds where ToColorRef truncates: 0.5 is shown as 128 but painted as 127.
unsigned EditNumber(float v) { return unsigned(std::lround(double(Clamp01(v)) * 255.0)); }

// 64-bit sums: a band of white over 16.8 million pixels overflows 32 bits.
void MeanBgr(const BYTE* pixels, uint64_t count, BYTE out[3]) {
    uint64_t sum[3] = {0, 0, 0};
    for (uint64_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) sum[k] += pixels[i * 4 + k];
    // The fourth byte of a pixel is left out of the sums. The mean is cut down to a whole number,
    // so 10 and 21 give 15, and a count of 0 gives black.
    for (int k = 0; k < 3; ++k) out[k] = count ? BYTE(sum[k] / count) : 0;
}

void GamutCheck(tKWCOLORPICK* cp) {
    if (!(cp->flags & KWCPF_GAMUT)) return;
    KWDIBPIXEL c = cp->color;
    // Bit 2 stands for the NTSC check and bit 1 for PAL, so 3 means that both failed; DrawWarning
    // chooses its mark by this number. corrected is refreshed only on a failure, so it is
    // meaningful just while gamut is non-zero.
    cp->gamut = (HotCheckNTSCYUV(&c) ? 2u : 0u) + (HotCheckPALYUV(&c) ? 1u : 0u);
    if (cp->gamut) {
        cp->corrected = cp->color;
        HotCheckPALYUVReturn(&cp->corrected);
        HotCheckNTSCYUVReturn(&cp->corrected);
    }
}

void RefreshEdits(tKWCOLORPICK* cp) {
    if (!(cp->flags & KWCPF_EDITS)) return;
    float c[4];
    // The vector follows the current colour space, so in HSL mode the boxes show hue, saturation
    // and lightness on the same 0 to 255 scale.
    ReadVector(cp, c);
    HWND focus = GetFocus();
    for (int k = 0; k < 4; ++k) {
        HWND edit = cp->editWindows[k];
        if (!edit || edit == focus) continue;  // typing is never disturbed
        char text[16];
        KwPrintFN(text, int(sizeof text), "%u", EditNumber(c[k]));
        SetWindowTextA(edit, text);
    }
}

// Posting returns at once, and the owner handles the change later from its message queue. Unlike
// Notify, this does not depend on KWCPF_NOTIFY.
void PostChanged(tKWCOLORPICK* cp) {
    if (cp->owner)
        PostMessageA(cp->owner, WM_COMMAND, MAKEWPARAM(WORD(GetDlgCtrlID(cp->window)), KWCPN_CHANGED),
                     LPARAM(cp->window));
}

// SendMessageA returns after the owner has handled the message, so owner code runs inside this
// call and may have changed the picker by the time it returns.
void Notify(tKWCOLORPICK* cp, WORD code) {
    if ((cp->flags & KWCPF_NOTIFY) && cp->owner)
        SendMessageA(cp->owner, WM_COMMAND, MAKEWPARAM(WORD(cp->id), code), LPARAM(cp->window));
}

// ---- layout ----

namespace {

// The labels are single capitals, so one letter is enough to size them. DT_CALCRECT measures
// without drawing, and the DC gets its former font back.
SIZE MeasureR(HDC dc, int font) {
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(font));
    RECT r{0, 0, 0, 0};
    DrawTextA(dc, "R", 1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_CALCRECT);
    SelectObject(dc, old);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace

// Works upwards from the bottom edge: edit row, pick button, colour-space button, and the alpha
// column takes the height that is left. It may clear KWCPF_EDITS when the row does not fit, so
// code that depends on that flag must run afterwards.
void Layout(tKWCOLORPICK* cp, HDC dc) {
    const int L = cp->client.left, T = cp->client.top, R = cp->client.right, B = cp->client.bottom;
    const SIZE s110 = MeasureR(dc, 110), s100 = MeasureR(dc, 100), s130 = MeasureR(dc, 130);
    const bool alpha = (cp->flags & KWCPF_ALPHA) != 0;
    for (int k = 0; k < 4; ++k) cp->edits[k] = cp->editLabels[k] = RECT{};
    int bottom = B;
    if (cp->flags & KWCPF_EDITS) {
        // Each label takes one unit of width and its box two, so four pairs need 12 units and
        // three need 9. A width of 240 with alpha gives a unit of 20 and boxes 40 wide.
        const int U = int(unsigned(R - L) / (alpha ? 12u : 9u));
        // The row has to stay below a quarter of the height, and a box must hold three letter
        // widths plus 4 pixels, enough for numbers up to 255.
        if (4 * (s110.cy + 14) >= B - T || 2 * U < 3 * s110.cx + 4) {
            cp->flags &= ~KWCPF_EDITS;
        } else {
            cp->editFont = 110;
            int e = s110.cy + 14;
            if (16 * s100.cy < B - T && 2 * U >= 3 * s100.cx + 4) {
                cp->editFont = 100;
                e = s100.cy + 14;
            }
            const int top = B - 5 - e, bot = B - 5;
            for (int k = 0; k < (alpha ? 4 : 3); ++k) {
                const int x = L + 3 * k * U;
                cp->editLabels[k] = RECT{x, top, x + U, bot};
                cp->edits[k] = RECT{x + U, top, x + 3 * U, bot};
            }
            bottom = top;
        }
    }
    // A is the size that the height allows and Bw the one that the width allows. For 300 by 200
    // they are 19 and 9, so b is 9, the buttons are 23 pixels square, and the surplus d = 10 goes
    // into the vertical gaps.
    const int A = std::max(((bottom - T) / 3 - 28) / 2, 0);
    const int Bw = std::max(((R - L) / 9 - 14) / 2, 0);
    const int b = std::min(A, Bw), d = A - b;
    const int pickBottom = bottom - d - 5, pickTop = pickBottom - b - 14;
    // The fixed 2 here and the 5s below are measured from 0, so the client rectangle is expected
    // to start at the origin, as GetClientRect returns it.
    cp->pickButton = RECT{2, pickTop, b + 16, pickBottom};
    const int csBottom = pickTop - 2, csTop = csBottom - b - 14;
    cp->spaceButton = RECT{2, csTop, b + 16, csBottom};
    const int colBottom = csTop - d - 11;
    cp->alphaColumn = RECT{2, 5, b + 16, colBottom};
    const int avail = colBottom - 5;
    int lw = 0;
    SIZE ts{0, 0};
    // Tries fonts 110, 100 and 130 in turn and keeps the last one of which six lines fit, stopping
    // at the first that fails. The stored value is an index that DrawOverlays turns back into a
    // font; 0 means no bar labels.
    cp->labelFont = 0;
    if (6 * s110.cy <= avail) {
        cp->labelFont = 1;
        lw = s110.cx + 2;
        ts = s110;
        if (6 * s100.cy <= avail) {
            cp->labelFont = 2;
            lw = s100.cx + 3;
            ts = s100;
            if (6 * s130.cy <= avail) {
                cp->labelFont = 3;
                lw = s130.cx + 4;
                ts = s130;
            }
        }
    }
    // The bars share the column height less 25 pixels for gaps: a colBottom of 116 gives 91 / 3 =
    // 30 each. The floor of 1 keeps a bar visible in a tiny window.
    int hb = colBottom - 25 > 0 ? (colBottom - 25) / 3 : colBottom - 25;
    if (hb < 1) hb = 1;
    const int c = b + 21;
    int sw = 0;
    cp->swatch = cp->warning = RECT{};
    if (cp->flags & KWCPF_GAMUT) {
        cp->swatch = RECT{c, pickTop, c + b + 14, pickBottom};
        cp->warning = RECT{b + 22, csTop + 1, c + b + 13, csBottom - 1};
        // Narrows the warning to about 16 pixels: with b = 9 it is 21 wide, shrink is 2, and 17
        // remain.
        const int shrink = ((c + b + 13) - (b + 22) - 16) / 2;
        if (shrink > 0) InflateRect(&cp->warning, -shrink, -shrink);
        sw = b + 14;
    }
    const int lc = cp->labelFont ? (lw <= sw ? sw : lw) : 0;
    const int fieldLeft = sw + c + 5;
    // With the gamut flag the bars start level with the field, to the right of the swatch. Without
    // it they move right by the label width, while the field keeps its place at c + 5.
    const int barsLeft = (cp->flags & KWCPF_GAMUT) ? fieldLeft : c + lc + 5;
    cp->field = RECT{fieldLeft, csTop - d, R - 5, bottom - 5};
    // Centres the middle bar in the column. With colBottom 116 and hb 30 it runs from 45 to 75,
    // between bars at 5 to 35 and 86 to 116, which leaves room for the pointers below the first
    // two.
    const int t2 = (colBottom - 5) / 2 - hb / 2 + 5;
    cp->bars[0] = RECT{barsLeft, 5, R - 5, 5 + hb};
    cp->bars[1] = RECT{barsLeft, t2, R - 5, t2 + hb};
    cp->bars[2] = RECT{barsLeft, colBottom - hb, R - 5, colBottom};
    for (int k = 0; k < 3; ++k) {
        const RECT& bar = cp->bars[k];
        // The label ends 5 pixels left of its bar. Its top is worked out here because DrawOverlays
        // centres this text horizontally but not vertically.
        cp->barLabels[k] = cp->labelFont ? RECT{barsLeft - 5 - ts.cx, bar.top + (hb - ts.cy) / 2 - 2, barsLeft - 5,
                                                bar.bottom + 5}
                                         : RECT{};
    }
}

// ---- images ----

namespace {

// On failure im.dc is null, which is what the drawing code tests for. Old handles in im are
// overwritten without being released, so an image in use has to go through FreeImage first.
bool MakeImage(tKWCPIMAGE& im, int w, int h) {
    im = tKWCPIMAGE{};
    if (w <= 0 || h <= 0) return false;
    if (FAILED(KwVideo_InitBitmapInfo(&im.header, KWPT_RGBA32, w, h, nullptr, 0, nullptr))) return false;
    HDC screen = GetDC(nullptr);
    im.dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (!im.dc) return false;
    im.bitmap = CreateDIBSection(im.dc, reinterpret_cast<const BITMAPINFO*>(&im.header), DIB_RGB_COLORS, &im.bits,
                                 nullptr, 0);
    if (!im.bitmap || !im.bits) {
        DeleteDC(im.dc);
        im = tKWCPIMAGE{};
        return false;
    }
    im.previous = SelectObject(im.dc, im.bitmap);
    return true;
}

void FreeImage(tKWCPIMAGE& im) {
    if (im.dc) {
        // GDI does not delete a bitmap that is selected into a DC, so the original one goes back
        // in before the deletions. The reset at the end makes a second call do nothing.
        if (im.previous) SelectObject(im.dc, im.previous);
        DeleteDC(im.dc);
    }
    if (im.bitmap) DeleteObject(im.bitmap);
    im = tKWCPIMAGE{};
}

// The colour travels through the DC's background colour, which stays changed after the call.
void Fill(HDC dc, int x, int y, int w, int h, COLORREF c) {
    SetBkColor(dc, c);
    Controls_FillSolid(dc, x, y, w, h);
}

// The size of 14 is repeated in CreateImages, in DrawButton and in the button sizes in Layout, so
// these have to change together. An icon whose DC could not be created is skipped.
void DrawIcons(tKWCOLORPICK* cp) {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    if (HDC dc = cp->spaceIcon.dc) {
        Fill(dc, 0, 0, 14, 14, face);
        static const BYTE strips[12][3] = {{253, 53, 0},    {253, 255, 0},   {209, 255, 0},   {151, 255, 0},
                                           {3, 246, 36},    {74, 198, 207},  {84, 177, 201},  {95, 151, 190},
                                           {113, 115, 179}, {148, 125, 163}, {160, 132, 157}, {159, 138, 157}};
        for (int i = 0; i < 12; ++i) Fill(dc, 1, 1 + i, 5, 1, RGB(strips[i][0], strips[i][1], strips[i][2]));
        Fill(dc, 8, 1, 5, 4, RGB(255, 0, 0));
        Fill(dc, 8, 5, 5, 4, RGB(0, 255, 0));
        Fill(dc, 8, 9, 5, 4, RGB(0, 0, 255));
    }
    if (HDC dc = cp->pickIcon.dc) {
        Fill(dc, 0, 0, 14, 14, face);
        static const int black[][4] = {{10, 2, 2, 1}, {11, 3, 2, 2}, {10, 4, 1, 1}, {9, 3, 1, 6},
                                       {6, 4, 6, 1},  {7, 5, 2, 2},  {6, 6, 2, 2},  {5, 7, 2, 2},
                                       {4, 8, 2, 2},  {3, 9, 2, 2},  {2, 10, 2, 2}};
        for (const auto& r : black) Fill(dc, r[0], r[1], r[2], r[3], RGB(0, 0, 0));
        static const int white[][2] = {{7, 6}, {6, 7}, {5, 8}, {4, 9}, {3, 10}};
        // These pixels lie inside the black shapes, so they have to be drawn after them.
        for (const auto& p : white) Fill(dc, p[0], p[1], 1, 1, RGB(255, 255, 255));
    }
}

// Takes client coordinates and maps them with PixelToValue. RenderField and the fallback in
// DrawField both use it, so the field looks the same either way.
COLORREF FieldPixel(const tKWCOLORPICK* cp, int x, int y) {
    const RECT& f = cp->field;
    const KWHSL hsl{PixelToValue(x, f.left, f.right), 1.0, 1 - PixelToValue(y, f.top, f.bottom), 1.0};
    KWDIBPIXEL c;
    KWHSL_To_KWRGBAFLOAT(&c, &hsl);
    return ToColorRef(c);
}

void RenderField(tKWCOLORPICK* cp) {
    tKWCPIMAGE& im = cp->fieldImage;
    if (!im.bits) return;
    const int w = im.header.biWidth, h = std::abs(im.header.biHeight);
    auto* px = static_cast<BYTE*>(im.bits);
    for (int j = 0; j < h; ++j) {
        // A positive biHeight means that the bottom row is stored first, so in a field 100 high
        // the top line goes to row 99. Four bytes per pixel need no padding at the end of a row.
        BYTE* row = px + size_t(im.header.biHeight > 0 ? h - 1 - j : j) * size_t(w) * 4;
        for (int i = 0; i < w; ++i) {
            const COLORREF c = FieldPixel(cp, cp->field.left + i, cp->field.top + j);
            // The bytes are stored blue first, the reverse of the order in a COLORREF.
            row[i * 4] = GetBValue(c);
            row[i * 4 + 1] = GetGValue(c);
            row[i * 4 + 2] = GetRValue(c);
            row[i * 4 + 3] = 255;
        }
    }
}

}  // namespace

// Returns true even when an image could not be made, because painting copes: DrawField computes
// its pixels directly and DrawButton leaves the icon out. Rendering has to follow MakeImage, which
// supplies the bits.
bool CreateImages(tKWCOLORPICK* cp) {
    MakeImage(cp->fieldImage, cp->field.right - cp->field.left, cp->field.bottom - cp->field.top);
    MakeImage(cp->spaceIcon, 14, 14);
    MakeImage(cp->pickIcon, 14, 14);
    RenderField(cp);
    DrawIcons(cp);
    return true;
}

void FreeImages(tKWCOLORPICK* cp) {
    FreeImage(cp->fieldImage);
    FreeImage(cp->spaceIcon);
    FreeImage(cp->pickIcon);
}

// ---- painting ----

namespace {

RECT Grown(const RECT& r, int by) { return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

void Edge(HDC dc, const RECT& r, UINT edge) {
    // The edge is drawn one pixel outside the rectangle so that it covers none of the content.
    RECT g = Grown(r, 1);
    DrawEdge(dc, &g, edge, BF_RECT);
}

COLORREF Greyed(const KWDIBPIXEL& c) {
    const float m = (c.red + c.green + c.blue) / 3;
    return ToColorRef(KWDIBPIXEL{m, m, m, 1});
}

void DrawButton(HDC dc, const RECT& r, const tKWCPIMAGE& icon) {
    if (icon.dc)
        BitBlt(dc, r.left + (r.right - r.left - 14) / 2, r.top + (r.bottom - r.top - 14) / 2, 14, 14, icon.dc, 0, 0,
               SRCCOPY);
    Edge(dc, r, BDR_RAISEDINNER);
}

void DrawBar(tKWCOLORPICK* cp, HDC dc, int k) {
    const RECT& bar = cp->bars[k];
    const bool disabled = cp->flags & KWCPF_DISABLED;
    KWHSL hsl{};
    // Read once through GetHsl, so for black the saturation and lightness bars still show the kept
    // hue.
    if (cp->colorSpace == KWCS_HSL) GetHsl(cp, &hsl);
    // Each column shows the colour that would result if this component took the column's value and
    // the others stayed, so a bar has to be redrawn whenever another component changes. An empty
    // bar skips the loop and with it the division by its width.
    for (int x = bar.left; x < bar.right; ++x) {
        const double f = double(x - bar.left) / (bar.right - bar.left);
        KWDIBPIXEL c = cp->color;
        if (cp->colorSpace == KWCS_HSL) {
            KWHSL h = hsl;
            (k == 0 ? h.hue : k == 1 ? h.saturation : h.lightness) = f;
            KWHSL_To_KWDIBPIXEL(&c, &h);
        } else {
            (k == 0 ? c.red : k == 1 ? c.green : c.blue) = float(f);
        }
        Fill(dc, x, bar.top, 1, bar.bottom - bar.top, disabled ? Greyed(c) : ToColorRef(c));
    }
    Edge(dc, bar, BDR_SUNKENOUTER);
}

void DrawField(tKWCOLORPICK* cp, HDC dc) {
    const RECT& f = cp->field;
    if (cp->fieldImage.dc) {
        BitBlt(dc, f.left, f.top, f.right - f.left, f.bottom - f.top, cp->fieldImage.dc, 0, 0, SRCCOPY);
    } else {
        for (int y = f.top; y < f.bottom; ++y)
            for (int x = f.left; x < f.right; ++x) SetPixel(dc, x, y, FieldPixel(cp, x, y));
    }
    Edge(dc, f, BDR_SUNKENOUTER);
}

void DrawAlphaColumn(tKWCOLORPICK* cp, HDC dc) {
    const RECT& col = cp->alphaColumn;
    KWDIBPIXEL base = cp->color;
    if (cp->flags & KWCPF_DISABLED) {
        const float m = (base.red + base.green + base.blue) / 3;
        base = KWDIBPIXEL{m, m, m, 1};
    }
    if (!(cp->flags & KWCPF_ALPHA)) {
        Fill(dc, col.left, col.top, col.right - col.left, col.bottom - col.top, ToColorRef(base));
    } else {
        const int w = col.right - col.left;
        for (int y = col.top; y < col.bottom; ++y) {
            // f is the transparency, 0 at the top and close to 1 at the bottom. Halfway down, a
            // component of 1 stays 1 over the white squares and becomes 0.75 over the grey ones.
            const float f = float(y - col.top) / float(col.bottom - col.top);
            const auto mix = [&](float over) {
                return ToColorRef(KWDIBPIXEL{base.blue * (1 - f) + over * f, base.green * (1 - f) + over * f,
                                             base.red * (1 - f) + over * f, 1});
            };
            const COLORREF colours[2] = {mix(1.0f), mix(0.5f)};
            int which = ((y - col.top) / 5) % 2;  // rows of the checker start alternately
            for (int x = col.left; x < col.right; x += 5, which ^= 1) {
                // The last cell is cut at the column's edge: a width of 23 gives four cells of 5
                // and one of 3.
                const int cell = std::min(5, col.left + w - x);
                Fill(dc, x, y, cell, 1, colours[which]);
            }
        }
    }
    Edge(dc, col, BDR_SUNKENOUTER);
}

void DrawWarning(tKWCOLORPICK* cp, HDC dc) {
    if (!(cp->flags & KWCPF_GAMUT) || !cp->gamut) return;
    const RECT& s = cp->warning;
    const int l = s.left, t = s.top, r = s.right, b = s.bottom, w = r - l, h = b - t;
    HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
    HPEN rim = CreatePen(PS_SOLID, 1, RGB(64, 64, 0)), ink = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ oldBrush = SelectObject(dc, yellow), oldPen = SelectObject(dc, rim);
    const POINT tri[3] = {{l, b}, {l + w / 2, t}, {r, b}};
    Polygon(dc, tri, 3);
    SelectObject(dc, ink);
    // Both checks failing gives an exclamation mark; NTSC alone draws the strokes of an N and PAL
    // alone those of a P.
    if (cp->gamut == 3) {
        const int x = l + w / 2;
        MoveToEx(dc, x, t + (2 * h) / 5, nullptr);
        LineTo(dc, x, b - 4);
        Fill(dc, x, b - 3, 1, 2, RGB(0, 0, 0));
    } else if (cp->gamut == 2) {
        const POINT n[4] = {{l + 3 * w / 8, b - 2}, {l + 3 * w / 8, t + h / 2}, {l + 5 * w / 8, b - 2},
                            {l + 5 * w / 8, t + h / 2}};
        Polyline(dc, n, 4);
    } else {
        const POINT pp[5] = {{l + 3 * w / 8, b - 2}, {l + 3 * w / 8, t + h / 2}, {l + 5 * w / 8, t + h / 2},
                             {l + 5 * w / 8, t + 3 * h / 4}, {l + 3 * w / 8, t + 3 * h / 4}};
        Polyline(dc, pp, 5);
    }
    // The old brush and pen go back first, because GDI objects must not be deleted while they are
    // selected into a DC.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(yellow);
    DeleteObject(rim);
    DeleteObject(ink);
    // The early return above covers the swatch as well, so the corrected colour appears only
    // together with the warning.
    const RECT& sw = cp->swatch;
    const COLORREF fill = (cp->flags & KWCPF_DISABLED) ? Greyed(cp->corrected) : ToColorRef(cp->corrected);
    Fill(dc, sw.left, sw.top, sw.right - sw.left, sw.bottom - sw.top, fill);
    Edge(dc, sw, BDR_SUNKENINNER);
}

const RECT* FocusRect(const tKWCOLORPICK* cp) {
    switch (cp->focusPart) {
    case KWCPP_COLORSPACE: return &cp->spaceButton;
    case KWCPP_PICK: return &cp->pickButton;
    case KWCPP_BAR1:
    case KWCPP_BAR2:
    // Relies on the three bar constants being consecutive.
    case KWCPP_BAR3: return &cp->bars[cp->focusPart - KWCPP_BAR1];
    case KWCPP_ALPHA: return &cp->alphaColumn;
    case KWCPP_CORRECTED: return &cp->swatch;
    case KWCPP_FIELD: return &cp->field;
    default: return nullptr;
    }
}

void Triangle(HDC dc, POINT a, POINT b, POINT c) {
    const POINT pts[3] = {a, b, c};
    Polygon(dc, pts, 3);
}

void Label(HDC dc, const RECT& r, const char* text, UINT format) {
    // DrawTextA wants a rectangle it may modify, so the layout's own one is copied.
    RECT copy = r;
    DrawTextA(dc, text, 1, &copy, DT_SINGLELINE | format);
}

// Stock brushes and pens are used here, so nothing has to be deleted, but the DC's former objects
// are put back at the end.
void DrawOverlays(tKWCOLORPICK* cp, HDC dc) {
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    const bool hsl = cp->colorSpace == KWCS_HSL;
    static const char* const rgbNames[3] = {"R", "G", "B"};
    static const char* const hslNames[3] = {"H", "S", "L"};
    const char* const* names = hsl ? hslNames : rgbNames;
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    if (cp->labelFont) {
        static const int fonts[4] = {0, 110, 100, 130};
        HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(fonts[cp->labelFont]));
        for (int k = 0; k < 3; ++k) Label(dc, cp->barLabels[k], names[k], DT_CENTER);
        SelectObject(dc, oldFont);
    }
    if (cp->flags & KWCPF_EDITS) {
        HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(cp->editFont));
        for (int k = 0; k < 3; ++k) Label(dc, cp->editLabels[k], names[k], DT_CENTER | DT_VCENTER);
        if (cp->flags & KWCPF_ALPHA) Label(dc, cp->editLabels[3], "A", DT_CENTER | DT_VCENTER);
        SelectObject(dc, oldFont);
    }
    SetBkMode(dc, oldMode);
    float c[4];
    ReadVector(cp, c);
    for (int k = 0; k < 3; ++k) {
        const RECT& bar = cp->bars[k];
        const int x = ValueToPixel(c[k], bar.left, bar.right), y = bar.bottom;
        Triangle(dc, POINT{x, y}, POINT{x + 5, y + 5}, POINT{x - 5, y + 5});
    }
    // Marks a height with an inverted line across the box and a triangle at its right edge.
    // Inverting the same row twice would restore it, so the line needs a freshly drawn box
    // underneath and one call per frame.
    const auto sidePointer = [&](const RECT& box, int y) {
        PatBlt(dc, box.left, y, box.right - box.left, 1, DSTINVERT);
        const int r = box.right;
        Triangle(dc, POINT{r - 1, y}, POINT{r + 4, y + 5}, POINT{r + 4, y - 5});
    };
    if (cp->flags & KWCPF_ALPHA)
        sidePointer(cp->alphaColumn, ValueToPixel(1 - c[3], cp->alphaColumn.top, cp->alphaColumn.bottom));
    double hue = 0, fy = 0;
    FieldPoint(cp->color, &hue, &fy);
    // Hue 0 and 1 are the same red at opposite edges of the field. FieldPoint returns 1 for pure
    // red, and redAtLeft moves the pointer to the left edge.
    if (hue == 1.0 && cp->redAtLeft) hue = 0;
    const RECT& f = cp->field;
    const int y = ValueToPixel(fy, f.top, f.bottom);
    // A grey has no horizontal position, so its lightness is marked across the whole width.
    if (hue < 0) {
        sidePointer(f, y);
    } else {
        const int x = ValueToPixel(hue, f.left, f.right);
        // Four triangles surround the point at a distance of 2 pixels, so the chosen colour itself
        // stays visible.
        Triangle(dc, POINT{x + 2, y + 2}, POINT{x + 2, y + 6}, POINT{x + 6, y + 2});
        Triangle(dc, POINT{x + 2, y - 2}, POINT{x + 6, y - 2}, POINT{x + 2, y - 6});
        Triangle(dc, POINT{x - 2, y - 2}, POINT{x - 2, y - 6}, POINT{x - 6, y - 2});
        Triangle(dc, POINT{x - 2, y + 2}, POINT{x - 6, y + 2}, POINT{x - 2, y + 6});
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

}  // namespace

void Paint(tKWCOLORPICK* cp, HDC target) {
    const int w = cp->client.right - cp->client.left, h = cp->client.bottom - cp->client.top;
    // This function makes no copy to target itself and leaves that to mem, which therefore has to
    // outlive the last drawing call.
    kwctl::MemPaint mem(target, w, h);
    HDC dc = mem.Dc();
    FillRect(dc, &cp->client, GetSysColorBrush(COLOR_BTNFACE));
    if (cp->switching) DrawButton(dc, cp->spaceButton, cp->spaceIcon);
    DrawButton(dc, cp->pickButton, cp->pickIcon);
    for (int k = 0; k < 3; ++k) DrawBar(cp, dc, k);
    DrawField(cp, dc);
    DrawAlphaColumn(cp, dc);
    DrawWarning(cp, dc);
    const bool disabled = cp->flags & KWCPF_DISABLED;
    if (!disabled)
        if (const RECT* f = FocusRect(cp)) {
            const RECT g = Grown(*f, 2);
            DrawFocusRect(dc, &g);
        }
    // Comes last so that pointers and labels lie on top of the bars, the edges and the focus mark.
    // A disabled picker shows none of these, and its bars, alpha column and swatch are grey.
    if (!disabled) DrawOverlays(cp, dc);
}

// Draws at once instead of waiting for WM_PAINT. It does not validate the window, so a pending
// paint request still arrives later.
void RepaintNow(tKWCOLORPICK* cp) {
    HDC dc = GetDC(cp->window);
    if (!dc) return;
    Paint(cp, dc);
    ReleaseDC(cp->window, dc);
}

}  // namespace kwcp
