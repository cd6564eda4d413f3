// The panner's speaker field drawing (see pannerdraw.h).
#include "app/console/panner/pannerdraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/render/panlaw.h"
#include "app/trackview/envelopes/envelope.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/kwbase.h"
#include "kernel/foundation/uilook.h"

// The kernel's labelled number text (its header's position format clashes with the model's).
KWAPI const char* KwGetLabeledStringFixed(int value, int decimals, int limit, const char* label);

namespace {

// Paints the panner's field: a pie for each shown speaker sized by its gain, grid lines where the
// pan law reaches set levels, the law's name, and a dotted trail of the pan envelopes round the
// cursor. Panner_DrawField drives the rest; it turns the pan state into gains once, and those feed
// both the pies and their decibel labels. Pan positions run from -1 to +1 and are scaled to the
// field rectangle, with y growing upward while pixels grow downward. Drawing goes in layers, so
// the order of the steps decides what lies on top.
constexpr double kPi = 3.14159265358979323846;
constexpr COLORREF kPieColour = 0x808C76;  // red 0x76, green 0x8C, blue 0x80
constexpr LONG kEnvPan = 1, kEnvFrontRear = 2;

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3; a plain cast would pull both toward
// zero.
int Round(double v) {
    return int(std::lround(v));
}

// The point at `angle` (screen angles: toward the bottom) on a circle round c.
POINT At(POINT c, double r, double angle) {
    // Adding the sine moves down the screen: radius 10 at pi/4 gives the offset (7, 7).
    return POINT{c.x + Round(r * std::cos(angle)), c.y + Round(r * std::sin(angle))};
}

// The radial points lie four radii out, so rounding them to whole pixels bends the angle less on
// small circles. The unfilled form draws the curve without a pie's straight edges.
void Slice(HDC dc, POINT c, int r, double from, double to, COLORREF colour, bool filled) {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HBRUSH brush = filled ? CreateSolidBrush(colour) : nullptr;
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, brush ? static_cast<HGDIOBJ>(brush) : GetStockObject(NULL_BRUSH));
    // The platform draws counter-clockwise on the screen: from the far end back to the near one.
    const POINT start = At(c, r * 4.0, to), end = At(c, r * 4.0, from);
    if (filled)
        Pie(dc, c.x - r, c.y - r, c.x + r, c.y + r, start.x, start.y, end.x, end.y);
    else
        Arc(dc, c.x - r, c.y - r, c.x + r, c.y + r, start.x, start.y, end.x, end.y);
    // The old objects go back first, because a pen or brush must be out of the device context
    // before DeleteObject.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    if (brush) DeleteObject(brush);
}

// A pair's gains: the first speaker (g0 + g3) / 2, the second (g1 + g2) / 2.
void PairGains(const PanInput& in, LONG law, DWORD pair, double* first, double* second) {
    PanGains g{};
    MixDsp_GetPanGains(&in, &g, int(law), pair);
    *first = (double(g.g0) + g.g3) / 2;
    *second = (double(g.g1) + g.g2) / 2;
}

void HollowDot(HDC dc, POINT p, COLORREF colour) {
    HPEN pen = CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Ellipse(dc, p.x - 2, p.y - 2, p.x + 2, p.y + 2);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

void DrawTrail(HDC dc, const RECT* f, const EnvelopeSet* set, LONGLONG cursor) {
    const Envelope* pan = Envelope_Find(set, kEnvPan);
    const Envelope* frontRear = Envelope_Find(set, kEnvFrontRear);
    const LONG n = Envelope_GetPointCount(pan);
    if (n <= 0) return;
    const EnvelopePoint* pts = Envelope_GetPoints(pan);
    const double pos = Panner_TrailPosition(set, cursor);
    // The trail covers 1.8 points on each side of the cursor's position, clipped to the envelope.
    // With 10 points and position 4.5 the range is floor(2.7) = 2 to ceil(6.3) = 7, so segments 2
    // to 6 are drawn. A single point has no segment and shows no dots.
    const LONG first = LONG(std::floor(std::max(pos - 1.8, 0.0)));
    const LONG last = LONG(std::ceil(std::min(pos + 1.8, double(n - 1))));
    const double w = f->right - f->left, h = f->bottom - f->top;
    auto pixel = [&](float x, float y) {
        return POINT{f->left + Round(w * (x + 1) / 2), f->top + Round(h * (1 - y) / 2)};
    };
    // Without a front/rear envelope y is 0, the middle of the field's height.
    auto yAt = [&](LONGLONG t) { return frontRear ? Envelope_ValueAt(frontRear, t, -1) : 0.0f; };
    const COLORREF face = GetSysColor(COLOR_BTNFACE), text = GetSysColor(COLOR_BTNTEXT);
    const COLORREF near = Panner_BlendColor(face, text, 0.8);
    for (LONG k = first; k < last && k + 1 < n; ++k) {
        const POINT a = pixel(pts[k].value, yAt(pts[k].time)), b = pixel(pts[k + 1].value, yAt(pts[k + 1].time));
        const double length = std::hypot(double(b.x - a.x), double(b.y - a.y));
        // One dot for about 7.6 pixels (24 / pi) of the straight line between the points: 100
        // pixels give 13. The minimum of 1 still marks a segment whose ends coincide.
        const LONG dots = std::max<LONG>(1, LONG(length * kPi / 24));
        const LONGLONG t0 = pts[k].time, span = pts[k + 1].time - t0;
        for (LONG j = 0; j < dots; ++j) {
            // Dots are evenly spaced in time, so they crowd where the pan moves slowly. j stops
            // before dots because the segment's end is the first dot of the next one.
            const LONGLONG t = t0 + span * j / dots;
            float x = 0, y = 0;
            if (FAILED(Envelope_EvalSetPanAndVolume(set, &x, &y, nullptr, t))) continue;
            // Distance from the cursor as a share of the 1.8 reach: 0 gives the full dot colour, 1
            // the face colour, which hides the dot. Position 4.5 and point 5 give 0.28, so 0.72 of
            // the colour remains.
            const double fade = std::min(1.0, std::fabs(pos - (k + double(j) / dots)) / 1.8);
            HollowDot(dc, pixel(x, y), Panner_BlendColor(face, near, 1 - fade));
        }
    }
}

}  // namespace

// t has to lie in 0 to 1, since the byte mask wraps larger values: 1.01 becomes step 1 of 256.
// Even t = 1 stops just short of b, and a channel going from 0 to 255 ends at 254.
COLORREF Panner_BlendColor(COLORREF a, COLORREF b, double t) {
    const int k = int(t * 255) & 0xFF;
    COLORREF out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = int((a >> shift) & 0xFF), cb = int((b >> shift) & 0xFF);
        out |= COLORREF((ca + (cb - ca) * k / 256) & 0xFF) << shift;
    }
    return out;
}

// Runs the pan law once per speaker pair with both input gains at 1, so the results show the
// effect of the pan settings alone.
void Panner_ComputeSpeakerGains(const SurroundPanState* st, LONG law, double gains[KWPANSPK_COUNT]) {
    const float unity = 1.0f;
    PanInput in{};
    in.gain1 = in.gain2 = 1.0f;
    in.pan = st->x;
    in.frontBack = st->y;
    in.centre = st->centre;
    std::memcpy(&in.unused, &unity, sizeof in.unused);
    in.channelFlags = st->speakerMask;
    law = Panner_NormalizeLaw(law);
    double partner = 0;
    PairGains(in, law, 0x3, &gains[KWPANSPK_FL], &gains[KWPANSPK_FR]);
    PairGains(in, law, 0x30, &gains[KWPANSPK_BL], &gains[KWPANSPK_BR]);
    // The pair 0xC is centre and LFE; the LFE's share lands in partner and is dropped.
    PairGains(in, law, 0xC, &gains[KWPANSPK_C], &partner);
}

// The pie's area follows the gain, not its radius: 0.25 gives half the radius and a quarter of the
// area. A gain above 1 reaches past the full pie, and 2 gives 1.41 times its radius.
void Panner_DrawGainPie(HDC dc, POINT c, double radius, double gain, double direction, double sweep, COLORREF face) {
    const double from = direction - sweep / 2, to = direction + sweep / 2;
    const int r1 = Round(radius);
    // The max keeps a negative gain out of sqrt, which would return NaN.
    const int r2 = Round(std::sqrt(radius * radius * std::max(gain, 0.0)));
    // Marks a gain of 0.5 for comparison: radius 100 gives 71. This arc is drawn last so that the
    // gain pie cannot cover it.
    const int r3 = Round(std::sqrt(radius * radius * 0.5));
    const COLORREF c1 = Panner_BlendColor(face, kPieColour, 0.125);
    if (r1) Slice(dc, c, r1, from, to, c1, true);
    if (r2) Slice(dc, c, r2, from, to, Panner_BlendColor(c1, kPieColour, 0.2), true);
    if (r3) Slice(dc, c, r3, from, to, Panner_BlendColor(face, kPieColour, 0.4), false);
}

void Panner_DrawGrid(HDC dc, const RECT* f, LONG law, float centre) {
    const int w = f->right - f->left, h = f->bottom - f->top;
    HGDIOBJ oldPen = SelectObject(dc, KwGetUIPenWithStyle(130, 1));
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    auto vertical = [&](int x) {
        MoveToEx(dc, x, f->top, nullptr);
        LineTo(dc, x, f->bottom);
    };
    auto horizontal = [&](int y) {
        MoveToEx(dc, f->left, y, nullptr);
        LineTo(dc, f->right, y);
    };
    // A law in range gets a line for each level, unless the search fails or lands outside the
    // field. Another law gets quarter lines and two ellipses; Panner_DrawField passes a normalised
    // law and so takes the first branch.
    if (law >= 0 && law < KWPANNER_LAW_COUNT) {
        for (double level : {6.0, 0.0, -6.0}) {
            float x = 0, y = 0;
            if (SUCCEEDED(MixDsp_FindPanForLevel(int(law), level, centre, &x)) && x >= -1 && x <= 1)
                vertical(f->left + Round(w * (x + 1) / 2));
            if (SUCCEEDED(MixDsp_FindSurroundPanForLevel(int(law), level, centre, &y)) && y >= -1 && y <= 1)
                horizontal(f->top + Round(h * (0.5 - y / 2)));
        }
    } else {
        for (int q = 1; q <= 3; ++q) {
            vertical(f->left + w * q / 4);
            horizontal(f->top + h * q / 4);
        }
        // The pen returned here is not kept, because oldPen already holds the one to restore.
        SelectObject(dc, KwGetUIPenWithStyle(131, 1));
        // Both insets come from the width and apply to all four sides: width 90 gives 10 and 30.
        for (int inset : {w / 9, w / 3}) Ellipse(dc, f->left + inset, f->top + inset, f->right - inset, f->bottom - inset);
    }
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
}

// Gives the cursor as a fractional point index. With times 0, 100 and 300 and the cursor at 150,
// the scan stops at i = 2 and the result is 1 + 50 / 200 = 1.25. A cursor before the first point
// gives 0, one at or past the last gives n - 1.
double Panner_TrailPosition(const EnvelopeSet* set, LONGLONG cursor) {
    const Envelope* pan = Envelope_Find(set, kEnvPan);
    const LONG n = Envelope_GetPointCount(pan);
    if (n <= 0) return 0;
    const EnvelopePoint* pts = Envelope_GetPoints(pan);
    LONG i = 0;
    while (i < n && pts[i].time <= cursor) ++i;
    if (i == n) return n - 1;
    if (i == 0) return 0;
    // The scan leaves point i - 1 at or before the cursor and point i after it, so the span is at
    // least 1 and the division is never by zero.
    double span = double(pts[i].time - pts[i - 1].time);
    if (span < 2) span = 1;
    return i - 1 + double(cursor - pts[i - 1].time) / span;
}

void Panner_DrawField(HDC dc, const RECT* f, const PannerFieldInput* in) {
    const LONG law = Panner_NormalizeLaw(in->law);
    double gains[KWPANSPK_COUNT] = {};
    Panner_ComputeSpeakerGains(&in->state, law, gains);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const double radius = 0.2 * (f->right - f->left);
    // Ties a ring bit to a gain index, an anchor on the field's edge and a label position.
    // Directions point into the field: pi/4 at the top left corner runs down and right. Corner
    // pies sweep a quarter circle, the centre's on the top edge a half.
    struct Speaker {
        DWORD ring;
        int gain;
        POINT at;
        double direction, sweep;
        UINT align;
        POINT text;
    } speakers[] = {
        {0x1, KWPANSPK_FL, {f->left, f->top}, kPi / 4, kPi / 2, TA_LEFT | TA_TOP, {f->left + 5, f->top + 4}},
        {0x4, KWPANSPK_FR, {f->right, f->top}, 3 * kPi / 4, kPi / 2, TA_RIGHT | TA_TOP, {f->right - 5, f->top + 4}},
        {0x10, KWPANSPK_BR, {f->right, f->bottom}, 5 * kPi / 4, kPi / 2, TA_RIGHT | TA_BOTTOM,
         {f->right - 5, f->bottom - 4}},
        {0x40, KWPANSPK_BL, {f->left, f->bottom}, 7 * kPi / 4, kPi / 2, TA_LEFT | TA_BOTTOM,
         {f->left + 5, f->bottom - 4}},
        {0x2, KWPANSPK_C, {(f->left + f->right) / 2, f->top}, kPi / 2, kPi, TA_CENTER | TA_TOP,
         {(f->left + f->right) / 2, f->top + 4}},
    };
    for (const Speaker& s : speakers) {
        // Ring bits 0x8, 0x20 and 0x80 have no entry in the table, so they draw nothing.
        if (!(in->ringMask & s.ring)) continue;
        Panner_DrawGainPie(dc, s.at, radius, gains[s.gain], s.direction, s.sweep, face);
        char text[32] = {};
        // The conversion and the text share the limit -960, so a silent speaker is passed on as
        // exactly that limit. A gain of 0.5 is passed as -60 with one decimal.
        std::snprintf(text, sizeof text, "%s",
                      KwGetLabeledStringFixed(Panner_GainToDbTenths(gains[s.gain], -960), 1, -960, nullptr));
        const UINT oldAlign = SetTextAlign(dc, s.align);
        TextOutA(dc, s.text.x, s.text.y, text, int(std::strlen(text)));
        SetTextAlign(dc, oldAlign);
    }
    Panner_DrawGrid(dc, f, law, in->state.centre);
    // The law's name at the bottom, shortened to the field less ten characters.
    char name[64] = {};
    // Copied into a buffer because the shortening takes a writable one and the law texts are
    // constants.
    std::snprintf(name, sizeof name, "%s", Panner_LawText(law));
    const SIZE* ch = KwGetUIFontSize(110);
    // A field 300 wide with characters of 7 leaves 230 pixels; one narrower than ten characters
    // gives 0 instead of a negative width.
    const int room = std::max(0, int(f->right - f->left) - 10 * (ch ? int(ch->cx) : 7));
    KwCalcStringEllipsis(dc, name, sizeof name, room);
    SetTextColor(dc, KwGetUIColor(18));
    const UINT oldAlign = SetTextAlign(dc, TA_CENTER | TA_BOTTOM);
    TextOutA(dc, (f->left + f->right) / 2, f->bottom - 2, name, int(std::strlen(name)));
    SetTextAlign(dc, oldAlign);
    // Comes last so that the dots lie over pies, grid and name; a null set has no trail.
    if (in->set) DrawTrail(dc, f, in->set, in->cursor);
    SetBkMode(dc, oldMode);
    // oldText dates from before the first colour change, so one call undoes both.
    SetTextColor(dc, oldText);
    SelectObject(dc, oldFont);
}
