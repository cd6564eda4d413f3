// The meter's drawing (see meter.h): the cached background image with its lit and unlit copies,
// the colour tables and gradients, the scale, the readouts and the per-frame copies. A frame
// costs a few block transfers per channel; colours, gradients, ticks and labels are rendered
// only when a change discarded the images. UI thread only, through one shared memory DC.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/controls/meterdraw.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"

namespace {

// Text is measured and drawn with this one UI font. Box sizes, label spacing and the centring of
// digits are computed from its extents, so a different font in one place would clip or shift the
// text.
constexpr int kMtFont = 110;
constexpr COLORREF kMtOverRed = 0x0000FF;
constexpr COLORREF kMtFailBlue = 0xFF0000;

// COLORREF is 0xBBGGRR, so 0x0000FF is red. 0.70794576 is -3 dB and 0.5 about -6 dB: red above -3
// dB, yellow down to half scale, green below. A row's level is where its band ends on the quiet
// side.
const tKWMETERCOLOR kMtFlat[3] = {
    {0.70794576f, 0x0000FF, 0x000080},
    {0.5f, 0x00FFFF, 0x008080},
    {0.0f, 0x00FF00, 0x008000},
};
// A gradient runs from one row's colour to the next, so four rows give three segments: down to
// 0.5, down to 0.1 (-20 dB) and on to the quiet end. The repeated last row makes that final
// segment a single colour.
const tKWMETERCOLOR kMtGradient[4] = {
    {0.5f, 0x0023FF, 0x5B5D6F},
    {0.1f, 0x00FCFE, 0x98AAA9},
    {0.0f, 0x55FF00, 0x808C76},
    {0.0f, 0x55FF00, 0x808C76},
};

bool MtdHas(const tKWMETER* m, DWORD bit) { return (m->state & bit) != 0; }

// An opaque ExtTextOut without text fills the rectangle with the background colour, so no brush
// has to be created or freed. The DC keeps the new background colour, and code that later draws
// opaque text must set its own.
void MtdFill(HDC dc, const RECT& r, COLORREF color) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    SetBkColor(dc, color);
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

// Fills with the painter, or with the button face when there is none.
void MtdBackdrop(tKWMETER* m, HDC dc, const RECT& r, KWMETER_PAINTPROC painter, void* context) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    if (painter) painter(m, dc, &r, 1, context);
    else MtdFill(dc, r, GetSysColor(COLOR_BTNFACE));
}

// The scale's levels: 0 dB down to -138 dB in 3 dB steps.
float MtdScaleLevel(int k) { return float(std::pow(10.0, -3.0 * k / 20.0)); }

// Measures with whatever font is selected in dc, so callers select the meter's font first.
SIZE MtdExtent(HDC dc, const char* text) {
    SIZE s{};
    GetTextExtentPoint32A(dc, text, int(std::strlen(text)), &s);
    return s;
}

// The readout format applied to the widest value a readout shows.
void MtdWidestReadout(const tKWMETER* m, char* out) {
    // The buffer behind out must hold at least 64 bytes. A range above 32768 measures with -138.0,
    // other ranges with -90.0, so the box has room for three digits where the scale is that deep.
    KwPrintFN(out, 64, m->format, m->range > 32768 ? -138.0 : -90.0);
}

// Falls back to the built-in word both when no language handle is open and when the string table
// returns an empty text, so the clip text cannot measure as zero wide.
const char* MtdClipText() {
    const char* t = Meter_Lang() ? KwGetString(Meter_Lang(), 48188) : "";
    return *t ? t : "Clip";
}

const char* MtdString(UINT id, const char* fallback) {
    const char* t = Meter_Lang() ? KwGetString(Meter_Lang(), id) : "";
    return *t ? t : fallback;
}

// A host's table counts only with at least two rows. MtdColors relies on that: it reads rows[1]
// for an inverted meter and rows[i + 1] for gradients. With fewer rows the built-in table stands
// in.
const tKWMETERCOLOR* MtdTable(const tKWMETER* m, int& count) {
    if (MtdHas(m, KWMSTATE_MANYCOLORS)) {
        if (m->gradientColors && m->gradientCount > 1) {
            count = m->gradientCount;
            return m->gradientColors;
        }
        count = 4;
        return kMtGradient;
    }
    if (m->flatColors && m->flatCount > 1) {
        count = m->flatCount;
        return m->flatColors;
    }
    count = 3;
    return kMtFlat;
}

// Positions along the bars as rows (vertical) or columns (horizontal) of the image, counted
// from the loud end: q = L - pixels.
struct MtdAxis {
    bool vertical;
    int barsW, barsH;  // the bar area with its edge, in the image
    RECT Span(int q0, int q1) const {
        // q0..q1 (exclusive) from the loud end; the loud end is the top, or the right.
        if (vertical) return RECT{1, q0, barsW - 1, q1};
        return RECT{barsW - q1, 1, barsW - q0, barsH - 1};
    }
};

// The colour table into the lit copy and, offset, the unlit one.
void MtdColors(tKWMETER* m, HDC mem, const MtdAxis& ax) {
    int count = 0;
    const tKWMETERCOLOR* rows = MtdTable(m, count);
    const RECT area{1, 1, ax.barsW - 1, ax.barsH - 1};
    const int along = ax.vertical ? area.bottom : area.right;  // the quiet end (exclusive)
    // Paints the same band twice, first with the lit colours and then, shifted by the unlit
    // offset, with the unlit ones. The rectangle is taken by value, so the shift does not reach
    // the caller's copy.
    const auto both = [&](RECT r, COLORREF litFrom, COLORREF litTo, COLORREF unFrom, COLORREF unTo, bool gradient,
                          UINT edges) {
        if (gradient) Meter_GradientFill(mem, r, litFrom, litTo, ax.vertical, edges);
        else MtdFill(mem, r, litFrom);
        OffsetRect(&r, m->unlitX, m->unlitY);
        if (gradient) Meter_GradientFill(mem, r, unFrom, unTo, ax.vertical, edges);
        else MtdFill(mem, r, unFrom);
    };
    const bool gradient = MtdHas(m, KWMSTATE_MANYCOLORS);
    // An inverted meter ignores the levels in the table: the whole area is one band, either a
    // gradient from row 0 to row 1 or the solid colour of row 0. Edge value 15 sets all four edge
    // bits, since there is just one segment.
    if (m->style & KWMS_INVERTED) {
        both(area, rows[0].lit, rows[1].lit, rows[0].unlit, rows[1].unlit, gradient, 15);
        return;
    }
    // q counts from the loud end of the area; q = 1 is its first row inside the edge.
    int prev = 1;
    // Gradient segments join neighbouring rows, so there is one fewer than there are rows; flat
    // bands are one per row.
    const int last = gradient ? count - 1 : count;
    for (int i = 0; i < last && prev < along; ++i) {
        // Turns a level into a distance from the loud end. With a bar length of 100, a level worth
        // 80 pixels gives 20, and the band covers rows prev to 19.
        int pos = m->barLength - Meter_LevelToPixels(m, double(rows[i].level));
        if (gradient && ax.vertical) pos &= ~1;
        // The last band runs to the quiet end whatever its level says, so no part of the bar is
        // left without a colour.
        if (pos > along || i == last - 1) pos = along;
        // Levels that fall on the same pixel, or rows out of order, give an empty band. It is
        // skipped without moving prev, so the next band starts where the last painted one ended
        // and no hole appears.
        if (pos <= prev) continue;
        const bool first = prev == 1, reachesEnd = pos >= along;
        RECT r = ax.vertical ? RECT{area.left, prev, area.right, pos}
                             : RECT{ax.barsW - pos, area.top, ax.barsW - prev, area.bottom};
        if (gradient) {
            // Edge bits are 1 left, 2 top, 4 right and 8 bottom. Every segment gets the two edges
            // along the bar, but the edges across it belong to the first and last segment alone;
            // otherwise a light or dark line would cut the bar at each colour stop.
            UINT edges = ax.vertical ? (1 | 4) : (2 | 8);
            if (first) edges |= ax.vertical ? 2 : 4;
            if (reachesEnd) edges |= ax.vertical ? 8 : 1;
            both(r, rows[i].lit, rows[i + 1].lit, rows[i].unlit, rows[i + 1].unlit, true, edges);
        } else {
            both(r, rows[i].lit, rows[i].lit, rows[i].unlit, rows[i].unlit, false, 0);
        }
        prev = pos;
    }
}

// Ticks and labels into the background image (or the scale image beside channel strips).
void MtdScale(tKWMETER* m, HDC mem, const MtdAxis& ax, HBITMAP oldForScale) {
    const bool vertical = ax.vertical;
    const bool channelReadouts = (m->style & KWMS_CHANNELREADOUTS) != 0;
    int width = m->stripWidth, height = m->stripHeight;
    int ux = m->unlitX, uy = m->unlitY;
    // With channel readouts the scale stands between the strips in its own image of three equal
    // parts: black marks on white, white marks on black, and a scratch part that MtdGaps composes
    // in. The offsets ux and uy then lead to the second part instead of the unlit copy. Without
    // that image the marks go straight onto the bars, black on lit and white on unlit.
    if (m->scale) {
        SelectObject(mem, m->scale);
        width = m->scaleWidth;
        height = m->scaleHeight;
        ux = vertical ? width : 0;
        uy = vertical ? 0 : height;
        MtdFill(mem, RECT{0, 0, vertical ? 3 * width : width, vertical ? height : 3 * height}, 0xFFFFFF);
        MtdFill(mem, RECT{ux, uy, ux + width, uy + height}, 0x000000);
    }
    const bool inner = (m->style & KWMS_INNERLABELS) != 0;
    // The alignment decides what the coordinates passed to label mean: the right end of the text
    // beside vertical ticks, its left end for inner vertical labels, its bottom for inner
    // horizontal ones, and its top centre otherwise.
    UINT align = TA_TOP | TA_CENTER;
    if (inner) align = vertical ? (TA_LEFT | TA_TOP) : (TA_CENTER | TA_BOTTOM);
    else if (vertical && !channelReadouts) align = TA_RIGHT | TA_TOP;
    SetTextAlign(mem, align);
    SetBkMode(mem, TRANSPARENT);
    // Ticks go on both sides when a horizontal strip is tall enough for the digits and six more
    // pixels (19 for 13-pixel digits), or when one scale serves the channels on either side of it.
    bool both = !vertical && height >= m->digitHeight + 6;
    if (channelReadouts && m->channels > 1 && (m->style & KWMS_SHAREDSTRIP)) both = true;
    m->state = both ? (m->state | KWMSTATE_BOTHSIDES) : (m->state & ~KWMSTATE_BOTHSIDES);
    const int dw = m->digitWidth, dh = m->digitHeight;
    // T is the room one label needs along the axis, S the length of the axis without the readout,
    // and D the depth of the scale in whole decibels. A range of 32768 gives 90.3, cut to 90. A
    // range of 0 means the full scale.
    const int T = vertical ? dh : 3 * dw;
    const int S = vertical ? m->stripHeight - m->readoutHeight : m->stripWidth - m->readoutWidth - 2;
    const double top = m->range ? double(m->range) : double(m->fullScale);
    const int D = int(std::trunc(20.0 * std::log10(top)));
    // Ticks drawn on the bars start one pixel in, because the sunken edge is already painted
    // there; the separate scale image has no edge.
    const int E = channelReadouts ? 0 : 1;
    const bool labelsFit = width > 2 * dw + 5 && height > dh;
    const auto mark = [&](int x, int y, int cx, int cy) {
        PatBlt(mem, x, y, cx, cy, BLACKNESS);
        PatBlt(mem, x + ux, y + uy, cx, cy, WHITENESS);
    };
    // Labels show the decibels below full scale without a sign: k = 4 prints 12. The same text
    // goes into both copies, black and then white, so it reads on lit and unlit colours alike.
    const auto label = [&](int x, int y, int k) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", 3 * k);
        SetTextColor(mem, 0x000000);
        TextOutA(mem, x, y, text, int(std::strlen(text)));
        SetTextColor(mem, 0xFFFFFF);
        TextOutA(mem, x + ux, y + uy, text, int(std::strlen(text)));
    };
    // Labels go on the labelled ticks in every variant: one on each 3 dB tick would overlap
    // its neighbours wherever the digits are wider than the tick spacing.
    for (const MeterTick& t : Meter_ScaleTicks(D, S, T)) {
        // Positions come from Meter_LevelToPixels, the function that also places the colour bands,
        // so ticks and colour stops agree. Rows count from the loud end with no readout band,
        // because Meter_BuildImages moves the bars below the band only after this.
        const int p = Meter_LevelToPixels(m, double(MtdScaleLevel(t.k)));
        const int q = m->barLength - p;
        if (vertical) {
            const int row = q;
            if (inner) {
                mark(0, row, 2, 1);
                const int y = row - 1 - dh / 2;
                // Only a label that lies wholly within the image is drawn, as part of a number
                // would be misread. The tick itself stays either way.
                if (t.labelled && labelsFit && y > 0 && y <= height - dh) label(4, y, t.k);
            } else {
                const int len = t.labelled ? 2 : 1;
                mark(width - len - E, row, len, 1);
                if (both) mark(E, row, len, 1);
                if (t.labelled && labelsFit) label(channelReadouts ? width / 2 : width - 4, row - dh / 2 + 1, t.k);
            }
        } else {
            // The loud end is at the right, so the distance is taken from the last bar column:
            // with 200 columns, q = 10 lands on column 189. Columns below 1 would fall on the left
            // edge and are skipped.
            const int col = (ax.barsW - 1) - q;
            if (col < 1) continue;
            // A centred label needs about two digit widths on each side. Ticks nearer the ends
            // than that lose their label and are drawn one pixel long.
            const bool roomy = col >= 2 * dw && col <= width - 2 * dw;
            if (inner) {
                mark(col, height - 2, 1, 2);
                if (t.labelled && roomy && labelsFit) label(col, height - 2, t.k);
            } else {
                const int len = roomy ? 2 : 1;
                mark(col, E, 1, len);
                if (both) mark(col, height - E - len, 1, len);
                if (t.labelled && roomy && labelsFit) label(col, 3, t.k);
            }
        }
    }
    // The caller goes on working on the background image through this DC, so that bitmap has to be
    // selected again before returning.
    if (m->scale) SelectObject(mem, oldForScale);
}

// The box of text of one readout value (see Meter_DrawReadout).
struct MtdReadoutText {
    char text[64];
    bool over;
};

MtdReadoutText MtdReadoutFor(const tKWMETER* m, LONG value) {
    MtdReadoutText r{};
    const double v = Meter_Fraction(m, value);
    if (m->style & KWMS_INVERTED) {
        // Written as a negated comparison so that a NaN also takes this branch. It keeps zero away
        // from log10 as long as smallest is above zero, which MeterInst_Draw sees to when there is
        // no full scale.
        if (!(v >= m->smallest)) {
            std::snprintf(r.text, sizeof r.text, "%s", MtdString(48187, "-Inf."));
        } else {
            // The reduction in tenths of a decibel, rounded half away from zero: a fraction of 0.5
            // gives 60.2 and is passed on as 60. The sign is flipped, so a reduction is a positive
            // number.
            const double a = -200.0 * std::log10(v);
            KwPrintFN(r.text, sizeof r.text, "$.1z", int(a < 0 ? std::ceil(a - 0.5) : std::floor(a + 0.5)));
        }
        return r;
    }
    // Compares the raw value, which works for float bits too because positive floats keep their
    // order as signed integers. Whole-number levels cannot tell how far an over went, so they show
    // the clip text; float levels can show the decibels above full scale.
    if (value > m->maxLevel) {
        r.over = true;
        if (MtdHas(m, KWMSTATE_ALWAYSCLIP) || !MtdHas(m, KWMSTATE_FLOAT)) {
            std::snprintf(r.text, sizeof r.text, "%s", MtdClipText());
        } else {
            const double db = 20.0 * std::log10(v);
            if (std::isfinite(db)) KwPrintFN(r.text, sizeof r.text, m->format, db);
            else std::snprintf(r.text, sizeof r.text, "%s", MtdString(48436, "+Inf."));
        }
        return r;
    }
    if (!(v >= m->smallest)) std::snprintf(r.text, sizeof r.text, "%s", MtdString(48187, "-Inf."));
    else KwPrintFN(r.text, sizeof r.text, m->format, 20.0 * std::log10(v));
    return r;
}

struct MtdStrip {
    int start, size;  // along the axis across the channels, in the meter
    int src;          // where its pixels lie in the image
};

// Without channel readouts the strips divide the width by rounding, and each one ends where the
// next begins. Three channels in 50 pixels give 0 to 17, 17 to 33 and 33 to 50. A strip is at
// least one pixel wide. A shared image holds a single strip, so its source is 0 for all channels.
MtdStrip MtdStripOf(const tKWMETER* m, int i, int total) {
    if (m->style & KWMS_CHANNELREADOUTS) {
        const int start = std::max(m->readoutInset, 0) + m->firstOffset + i * m->stripPitch;
        return {start, Meter_Vertical(m) ? m->stripWidth : m->stripHeight, 0};
    }
    const int n = m->channels;
    const int s = i == 0 ? 0 : std::max(int(double(i) * total / n + 0.49), 0);
    int e = i + 1 >= n ? total : int(double(i + 1) * total / n + 0.49);
    if (e < s + 1) e = s + 1;
    return {s, e - s, (m->style & KWMS_SHAREDSTRIP) ? 0 : s};
}

// Copies the q range [q0, q1) of a strip's bar out of the lit or unlit copy.
void MtdCopyBar(const tKWMETER* m, HDC dc, HDC mem, const MtdStrip& s, int q0, int q1, bool lit) {
    const int r = m->readoutHeight;
    const int w = m->rect.right - m->rect.left, h = m->rect.bottom - m->rect.top;
    const int ux = lit ? 0 : m->unlitX, uy = lit ? 0 : m->unlitY;
    if (Meter_Vertical(m)) {
        q0 = std::max(q0, 0);
        q1 = std::min(q1, h - r);
        if (q1 <= q0) return;
        BitBlt(dc, m->rect.left + s.start, m->rect.top + r + q0, s.size, q1 - q0, mem, s.src + ux, r + q0 + uy,
               SRCCOPY);
    } else {
        const int barsW = w - m->readoutWidth;
        q0 = std::max(q0, 0);
        q1 = std::min(q1, barsW);
        if (q1 <= q0) return;
        BitBlt(dc, m->rect.left + barsW - q1, m->rect.top + s.start, q1 - q0, s.size, mem, barsW - q1 + ux,
               s.src + uy, SRCCOPY);
    }
}

// The bar is copied in pieces: background, a black line at its top, then the bar. With a bar
// length of 100 and 70 bar pixels, rows 0 to 29 come from the unlit copy, row 30 is the line and
// the rest is lit. An inverted meter swaps the two copies.
void MtdDrawBar(tKWMETER* m, HDC dc, HDC mem, const MtdStrip& s, const tKWMETERCHANNEL& c) {
    const bool lit = !(m->style & KWMS_INVERTED);  // which copy the bar itself comes from
    const int L = m->barLength;
    const int qTop = std::max(0, L - c.barPixels);
    const int w = m->rect.right - m->rect.left, h = m->rect.bottom - m->rect.top;
    const int end = Meter_Vertical(m) ? h - m->readoutHeight : w - m->readoutWidth;
    MtdCopyBar(m, dc, mem, s, 0, qTop, !lit);
    // The line stops one pixel short on either side so that the strip's sunken edge stays whole,
    // and it is left out when the top falls past the end of the bar.
    if (qTop < end) {
        if (Meter_Vertical(m))
            PatBlt(dc, m->rect.left + s.start + 1, m->rect.top + m->readoutHeight + qTop, s.size - 2, 1, BLACKNESS);
        else
            PatBlt(dc, m->rect.left + (w - m->readoutWidth) - 1 - qTop, m->rect.top + s.start + 1, 1, s.size - 2,
                   BLACKNESS);
    }
    MtdCopyBar(m, dc, mem, s, qTop + 1, end, lit);
    // The hold lines are drawn last, since the copies above would cover them. A peak shows only
    // above the bar, as a lit row among unlit ones, and a valley only inside it, as an unlit row
    // among lit ones. The "none" values, -1 and bar length + 1, fail these tests by themselves.
    if (c.peakLine > c.barPixels && L - c.peakLine >= 0) MtdCopyBar(m, dc, mem, s, L - c.peakLine, L - c.peakLine + 1, lit);
    if (c.valleyLine < c.barPixels && L - c.valleyLine >= 0)
        MtdCopyBar(m, dc, mem, s, L - c.valleyLine, L - c.valleyLine + 1, !lit);
}

// The rows [q0, q1) of a strip's bar exactly as MtdDrawBar leaves them.
void MtdDrawBarRows(tKWMETER* m, HDC dc, HDC mem, const MtdStrip& s, const tKWMETERCHANNEL& c, int q0, int q1) {
    const bool lit = !(m->style & KWMS_INVERTED);
    const int L = m->barLength;
    const int qTop = std::max(0, L - c.barPixels);
    const int w = m->rect.right - m->rect.left, h = m->rect.bottom - m->rect.top;
    const int end = Meter_Vertical(m) ? h - m->readoutHeight : w - m->readoutWidth;
    // The three pieces of MtdDrawBar cut down to the asked rows: with the top at 30 and rows 25 to
    // 35 asked for, 25 to 29 are background, 30 is the black line and 31 to 35 are bar. Any change
    // to how MtdDrawBar composes a strip has to be made here too, or partial and full draws will
    // differ.
    MtdCopyBar(m, dc, mem, s, q0, std::min(q1, qTop), !lit);
    if (qTop < end && qTop >= q0 && qTop < q1) {
        if (Meter_Vertical(m))
            PatBlt(dc, m->rect.left + s.start + 1, m->rect.top + m->readoutHeight + qTop, s.size - 2, 1, BLACKNESS);
        else
            PatBlt(dc, m->rect.left + (w - m->readoutWidth) - 1 - qTop, m->rect.top + s.start + 1, 1, s.size - 2,
                   BLACKNESS);
    }
    MtdCopyBar(m, dc, mem, s, std::max(q0, qTop + 1), q1, lit);
    const int peak = c.peakLine > c.barPixels && L - c.peakLine >= 0 ? L - c.peakLine : -1;
    const int valley = c.valleyLine < c.barPixels && L - c.valleyLine >= 0 ? L - c.valleyLine : -1;
    if (peak >= q0 && peak < q1) MtdCopyBar(m, dc, mem, s, peak, peak + 1, lit);
    if (valley >= q0 && valley < q1) MtdCopyBar(m, dc, mem, s, valley, valley + 1, !lit);
}

// Remembers what a channel's bar shows now.
void MtdNoteDrawn(const tKWMETER* m, tKWMETERCHANNEL& c) {
    const int L = m->barLength;
    // These conditions must match those of MtdDrawBar. MeterInst_DrawChanges erases old lines from
    // the rows stored here, so a line that was drawn but not noted would stay on the screen.
    c.drawnTop = std::max(0, L - c.barPixels);
    c.drawnPeakRow = c.peakLine > c.barPixels && L - c.peakLine >= 0 ? L - c.peakLine : -1;
    c.drawnValleyRow = c.valleyLine < c.barPixels && L - c.valleyLine >= 0 ? L - c.valleyLine : -1;
    c.drawnClip = c.clip;
}

// The rectangle of a strip in the meter from the readout band on (a well, a gap).
RECT MtdAlong(const tKWMETER* m, int start, int size) {
    const RECT& r = m->rect;
    if (Meter_Vertical(m)) return RECT{r.left + start, r.top + m->readoutHeight, r.left + start + size, r.bottom};
    return RECT{r.left, r.top + start, r.right - m->readoutWidth, r.top + start + size};
}

// An off channel shows an empty sunken well with the backdrop inside it, and nothing comes from
// the cached image. Its readout and the gaps are still drawn by the caller.
void MtdDrawOff(tKWMETER* m, HDC dc, const MtdStrip& s, KWMETER_PAINTPROC painter, void* context) {
    RECT well = MtdAlong(m, s.start, s.size);
    DrawEdge(dc, &well, BDR_SUNKENOUTER, BF_RECT);
    InflateRect(&well, -1, -1);
    MtdBackdrop(m, dc, well, painter, context);
}

// The readout band's box of a strip in the image, and where it goes in the meter.
void MtdBandBoxes(const tKWMETER* m, const MtdStrip& s, RECT& image, RECT& target) {
    const int w = m->rect.right - m->rect.left;
    if (Meter_Vertical(m)) {
        image = RECT{s.src, 0, s.src + s.size, m->readoutHeight};
        target = RECT{m->rect.left + s.start, m->rect.top, m->rect.left + s.start + s.size, m->rect.top + m->readoutHeight};
    } else {
        const int bx = m->stripWidth - m->readoutWidth;
        image = RECT{bx, s.src, bx + m->readoutWidth, s.src + s.size};
        target = RECT{m->rect.left + w - m->readoutWidth, m->rect.top + s.start, m->rect.right, m->rect.top + s.start + s.size};
    }
}

void MtdReadout(tKWMETER* m, HDC dc, HDC mem, int i, const MtdStrip& s, int total, KWMETER_PAINTPROC painter,
                void* context) {
    if (!(m->style & KWMS_READOUT) || m->readoutHeight <= 0 || m->readoutWidth <= 0) return;
    const bool text = (m->style & KWMS_TEXTREADOUT) != 0;
    const bool channelReadouts = (m->style & KWMS_CHANNELREADOUTS) != 0;
    // A combined readout is one box for all channels, drawn in the turn of channel 0 with the
    // highest clip value among them. The later channels return at once.
    const bool combined = MtdHas(m, KWMSTATE_COMBINED) && m->channels > 1 && text;
    if (combined && i != 0) return;
    LONG value = m->ch[i].clip;
    if (combined)
        for (int k = 1; k < m->channels; ++k) value = std::max(value, m->ch[k].clip);
    const bool over = value > m->maxLevel && !(m->style & KWMS_INVERTED);
    // Beside channel readouts a box can be wider than its strip, so it is composed in a bitmap of
    // its own rather than in the band of the strip image.
    if (channelReadouts && m->readout) {
        HGDIOBJ old = SelectObject(mem, m->readout);
        const RECT box{0, 0, m->readoutWidth, m->readoutHeight};
        MtdBackdrop(m, mem, box, painter, context);
        Meter_DrawReadout(m, mem, box, value);
        if (Meter_Vertical(m)) {
            // Taking the inset off the strip's start centres the box on the strip. With a 40-pixel
            // box over a 31-pixel strip the inset is 4, so the box begins 4 pixels before the
            // strip. A negative inset moves it inwards.
            const int x = combined ? (m->rect.right - m->rect.left - m->readoutWidth) / 2 : s.start - m->readoutInset;
            BitBlt(dc, m->rect.left + x, m->rect.top, m->readoutWidth, m->readoutHeight - 1, mem, 0, 0, SRCCOPY);
        } else {
            const int y = combined ? (m->rect.bottom - m->rect.top - m->readoutHeight) / 2 : s.start - m->readoutInset;
            BitBlt(dc, m->rect.right - m->readoutWidth, m->rect.top + y, m->readoutWidth - 1, m->readoutHeight, mem, 0, 0,
                   SRCCOPY);
        }
        // The strips and readouts that follow copy from the background through this DC, so it must
        // be selected again before returning.
        SelectObject(mem, old);
        return;
    }
    // A clip patch lights up on an over; the lit copy's band holds the loud colour.
    const bool fromLit = text ? !over : over;
    const int ux = fromLit ? 0 : m->unlitX, uy = fromLit ? 0 : m->unlitY;
    RECT image{}, target{};
    MtdBandBoxes(m, s, image, target);
    if (combined) {
        // One value across every strip: the whole band when the image spans the meter.
        const MtdStrip whole{0, total, 0};
        if (!(m->style & KWMS_SHAREDSTRIP)) MtdBandBoxes(m, whole, image, target);
    }
    OffsetRect(&image, ux, uy);
    if (text) {
        if (painter) painter(m, mem, &image, 1, context);
        else MtdFill(mem, image, m->readoutBackground);
        Meter_DrawReadout(m, mem, image, value);
    }
    BitBlt(dc, target.left, target.top, target.right - target.left, target.bottom - target.top, mem, image.left,
           image.top, SRCCOPY);
    // The shared image is one strip wide, so the box is composed once and the same pixels are
    // copied above every other strip.
    if (combined && (m->style & KWMS_SHAREDSTRIP))
        for (int k = 1; k < m->channels; ++k) {
            const MtdStrip o = MtdStripOf(m, k, total);
            RECT im2{}, t2{};
            MtdBandBoxes(m, o, im2, t2);
            BitBlt(dc, t2.left, t2.top, t2.right - t2.left, t2.bottom - t2.top, mem, image.left, image.top, SRCCOPY);
        }
}

// With channel readouts: the spaces outside the strips and the scale between them.
void MtdGaps(tKWMETER* m, HDC dc, HDC mem, int i, const MtdStrip& s, int total, KWMETER_PAINTPROC painter,
             void* context) {
    if (!(m->style & KWMS_CHANNELREADOUTS)) return;
    // A positive inset means the boxes are wider than the strips, which leaves room outside the
    // first and the last strip. No bar covers it, so it is filled here.
    if (m->readoutInset > 0) {
        if (i == 0) MtdBackdrop(m, dc, MtdAlong(m, 0, s.start), painter, context);
        if (i == m->channels - 1) MtdBackdrop(m, dc, MtdAlong(m, s.start + s.size, total - s.start - s.size), painter, context);
    }
    if (i >= m->channels - 1) return;
    const int gap = m->stripPitch - s.size;
    const RECT target = MtdAlong(m, s.start + s.size, gap);
    if ((m->style & KWMS_LABELS) && m->scale) {
        const bool vertical = Meter_Vertical(m);
        const int cx = target.right - target.left, cy = target.bottom - target.top;
        const int sx = vertical ? 2 * m->scaleWidth : 0, sy = vertical ? 0 : 2 * m->scaleHeight;
        HGDIOBJ old = SelectObject(mem, m->scale);
        const RECT scratch{sx, sy, sx + cx, sy + cy};
        if (painter) {
            m->state |= KWMSTATE_TRANSPARENT;
            // The painter is about to overwrite the scratch part. Clearing the flag makes a later
            // draw without a painter compose it again instead of showing old skin.
            m->scaleComposed = FALSE;
            RECT there = target;
            // The painter paints what lies behind the gap; shift it into the scratch strip.
            POINT org{};
            // The painter draws in the meter's own coordinates, and moving the window origin lands
            // them in the scratch part. With the gap at x = 140 and the scratch at 60, the origin
            // is 80 and 140 maps to 60. The old origin must come back before the copies below,
            // which use plain image coordinates.
            SetWindowOrgEx(mem, target.left - sx, target.top - sy, &org);
            painter(m, mem, &there, 1, context);
            SetWindowOrgEx(mem, org.x, org.y, nullptr);
        } else {
            m->state &= ~KWMSTATE_TRANSPARENT;
        }
        // On the plain face the composed gap is the same every frame: compose it once.
        if (painter || !m->scaleComposed) {
            if (!painter) MtdFill(mem, scratch, GetSysColor(COLOR_BTNFACE));
            // ANDing with the black-on-white part keeps the backdrop where the mask is white and
            // puts the ticks and labels in black over it.
            BitBlt(mem, sx, sy, cx, cy, mem, 0, 0, SRCAND);
            // One composed gap serves all the others, because the pitch and the strip size are the
            // same for every channel. With a painter the backdrop differs from gap to gap, so it
            // is composed each time.
            m->scaleComposed = !painter;
        }
        BitBlt(dc, target.left, target.top, cx, cy, mem, sx, sy, SRCCOPY);
        SelectObject(mem, old);
    } else {
        MtdBackdrop(m, dc, target, painter, context);
    }
}

}  // namespace

// Picks tick and label steps in multiples of 3 dB for D decibels over S pixels, with labels T
// pixels long. For D = 90, S = 200, T = 12 the tick step is 3 and the label step 9; labels fall on
// 6, 15, 24 and so on to 87. A scale without depth or length gives no ticks.
std::vector<MeterTick> Meter_ScaleTicks(int D, int S, int T) {
    std::vector<MeterTick> out;
    if (D <= 0 || S <= 0) return out;
    // Ticks stay at least about three pixels apart: up to 1 dB per pixel the step is 3 dB, and at
    // 1.5 dB per pixel it becomes 6. The small subtraction keeps rounding noise on a whole ratio
    // from adding a step.
    const int s1 = 3 * int(std::ceil(std::max(1.0, double(D) / S) - 0.000001));
    // The decibels covered by a label and two pixels of air, rounded up to 3 dB: 14 pixels at 0.45
    // dB each are 6.3 dB, which becomes 9. Half of it is kept free before the first label, and s4
    // rounds it to whole tick steps so that a label always meets a tick.
    const int s2 = 3 * int(std::ceil(double(T + 2) * D / (3.0 * S)));
    const int mm = std::max(s1, s2 / 2);
    const int s3 = s1 * int(std::ceil(double(mm) / s1));
    const int s4 = std::max(s1, s1 * int(std::ceil(double(s2) / s1)));
    const int e = s1 * int(std::floor(double(D - mm) / s1));
    int next = s3 / 3;
    // Ticks begin one step below 0 dB and end at least one step above the bottom, which leaves
    // both ends of the bar free.
    const int lastK = int(std::floor(double(D - s1) / 3.0));
    for (int k = s1 / 3; k <= lastK; k += s1 / 3) {
        const bool labelled = k == next;
        if (labelled && next < e / 3) next += s4 / 3;
        out.push_back({k, labelled});
    }
    return out;
}

// Steps each colour channel in 16.16 fixed point, starting exactly at from. The last line stays
// one step short of to: 0 to 255 over 10 lines ends at 229. The next segment of the bar starts
// with that colour, so the blend goes on without a doubled line.
void Meter_GradientFill(HDC dc, const RECT& r, COLORREF from, COLORREF to, bool vertical, UINT edges) {
    const int cx = r.right - r.left, cy = r.bottom - r.top;
    const int len = vertical ? cy : cx;
    // This also keeps len from being zero in the divisions below.
    if (cx <= 0 || cy <= 0) return;
    int c[3] = {int(GetRValue(from)) << 16, int(GetGValue(from)) << 16, int(GetBValue(from)) << 16};
    const int step[3] = {((int(GetRValue(to)) - int(GetRValue(from))) << 16) / len,
                         ((int(GetGValue(to)) - int(GetGValue(from))) << 16) / len,
                         ((int(GetBValue(to)) - int(GetBValue(from))) << 16) / len};
    for (int i = 0; i < len; ++i) {
        const int red = c[0] >> 16, green = c[1] >> 16, blue = c[2] >> 16;
        const COLORREF color = RGB(red, green, blue);
        const COLORREF light = RGB((red + 255) / 2, (green + 255) / 2, (blue + 255) / 2);
        const COLORREF dark = RGB(red / 2, green / 2, blue / 2);
        if (vertical) {
            const int y = r.top + i;
            COLORREF row = color;
            if ((edges & 2) && i == 0) row = light;
            if ((edges & 8) && i == len - 1) row = dark;
            MtdFill(dc, RECT{r.left, y, r.right, y + 1}, row);
            // The side pixels are left off a line already drawn as a light or dark end, so that
            // end keeps one colour across its full width, corners included.
            if ((edges & 1) && row == color) MtdFill(dc, RECT{r.left, y, r.left + 1, y + 1}, light);
            if ((edges & 4) && row == color) MtdFill(dc, RECT{r.right - 1, y, r.right, y + 1}, dark);
        } else {
            const int x = r.right - 1 - i;  // from the loud end at the right
            COLORREF col = color;
            if ((edges & 4) && i == 0) col = dark;
            if ((edges & 1) && i == len - 1) col = light;
            MtdFill(dc, RECT{x, r.top, x + 1, r.bottom}, col);
            if ((edges & 2) && col == color) MtdFill(dc, RECT{x, r.top, x + 1, r.top + 1}, light);
            if ((edges & 8) && col == color) MtdFill(dc, RECT{x, r.bottom - 1, x + 1, r.bottom}, dark);
        }
        for (int k = 0; k < 3; ++k) c[k] += step[k];
    }
}

SIZE Meter_MeasureReadout(const tKWMETER* m, HDC dc) {
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(kMtFont));
    char text[64];
    MtdWidestReadout(m, text);
    const SIZE v = MtdExtent(dc, text);
    SIZE clip{};
    // The clip text takes part only when MtdReadoutFor can show it, so this condition has to
    // follow the one there.
    if (MtdHas(m, KWMSTATE_ALWAYSCLIP) || !MtdHas(m, KWMSTATE_FLOAT)) clip = MtdExtent(dc, MtdClipText());
    SelectObject(dc, old);
    if (Meter_Vertical(m)) return SIZE{std::max(v.cx, clip.cx) + 2, v.cy + 2};
    return SIZE{v.cx + 2, std::max(v.cy, clip.cy) + 2};
}

// Room for the labels and ticks between two strips. With digits 6 wide, a vertical scale takes 2 *
// 6 + 7 = 19 pixels, or 25 for ranges above 32768, whose labels reach three digits. Fixed digit
// sizes step in when the font's size is not available.
int Meter_GetScaleThickness(const tKWMETER* m) {
    const SIZE* ref = KwGetUIFontSize(kMtFont);
    const int cx = ref ? ref->cx : 6, cy = ref ? ref->cy : 12;
    const bool shared = m->channels > 1 && (m->style & KWMS_SHAREDSTRIP);
    if (Meter_Vertical(m)) return (m->range > 32768 ? 3 : 2) * cx + (shared ? 9 : 7);
    return cy + (shared ? 5 : 7);
}

void Meter_LayoutReadouts(tKWMETER* m, HDC dc) {
    const SIZE box = Meter_MeasureReadout(m, dc);
    const bool vertical = Meter_Vertical(m);
    const int g = Meter_GetScaleThickness(m), n = m->channels;
    const int W = vertical ? m->rect.right - m->rect.left : m->rect.bottom - m->rect.top;
    const int bw = vertical ? box.cx : box.cy;
    m->readoutWidth = box.cx;
    m->readoutHeight = box.cy;
    int t = 0;
    // When boxes and gaps do not fit side by side, the boxes set the spacing and the strips
    // shrink. For two channels, W = 90, gap 19 and box 40, the strip is 31, the pitch 50 and the
    // inset 4: boxes at 0 and 50, strips at 4 and 54. With more room the strips share what the
    // gaps leave, and the inset can turn negative.
    if (W <= (n - 1) * g + n * bw) {
        // A single channel has no gaps; counting at least one keeps the divisor from being zero.
        const int d = std::max(n - 1, 1);
        t = std::max(1, (W - d * g - bw) / d);
        m->firstOffset = (W - (t + g) * d - bw) / 2;
    } else {
        t = std::max(1, (W - (n - 1) * g) / n);
        m->firstOffset = (W - (t + g) * (n - 1) - t) / 2;
    }
    m->readoutInset = (bw - t) / 2;
    m->stripPitch = t + g;
    if (vertical) {
        m->stripWidth = t;
        m->stripHeight = m->rect.bottom - m->rect.top;
    } else {
        m->stripWidth = m->rect.right - m->rect.left;
        m->stripHeight = t;
    }
}

bool Meter_BuildImages(tKWMETER* m, int w, int h) {
    Meter_DiscardImages(m);
    HDC mem = Meter_MemDc();
    if (!mem || w < 1 || h < 1) return false;
    const bool vertical = Meter_Vertical(m);
    m->readoutBackground = GetSysColor(COLOR_BTNFACE);
    m->stripWidth = w;
    m->stripHeight = h;
    // The unlit copy lies beside the lit one for vertical meters and below it for horizontal ones,
    // so one offset leads from any lit pixel to its unlit twin.
    m->unlitX = vertical ? w : 0;
    m->unlitY = vertical ? 0 : h;
    HDC screen = GetDC(nullptr);
    // Made compatible with the screen, because a memory DC that still holds its default bitmap
    // would yield a monochrome one.
    m->background = CreateCompatibleBitmap(screen, w + m->unlitX, h + m->unlitY);
    if (!m->background) {
        ReleaseDC(nullptr, screen);
        return false;
    }
    HGDIOBJ oldBitmap = SelectObject(mem, m->background);
    HGDIOBJ oldFont = SelectObject(mem, KwGetUIFont(kMtFont));
    MtdFill(mem, RECT{0, 0, w + m->unlitX, h + m->unlitY}, m->readoutBackground);
    m->state = (m->style & KWMS_COMBINEDREADOUT) ? (m->state | KWMSTATE_COMBINED) : (m->state & ~KWMSTATE_COMBINED);
    const bool channelReadouts = (m->style & KWMS_CHANNELREADOUTS) != 0;
    const bool text = (m->style & KWMS_TEXTREADOUT) != 0;
    int bw = 0, bh = 0;
    if (m->style & KWMS_READOUT) {
        SIZE box{4, 4};
        if (text) box = MtdExtent(mem, " -00.0");
        box.cx += 2;
        box.cy += 2;
        const int inset = channelReadouts ? m->readoutInset : 0;
        bool combine = false;
        if (vertical) {
            bw = w + 2 * inset;
            // A band that would take more than half the height is dropped, so a small meter keeps
            // its bars: a box of 15 fits a height of 30 but not one of 29. In the tall state the
            // box is kept and only limited to the full height.
            bh = MtdHas(m, KWMSTATE_TALLREADOUT) ? std::min<int>(box.cy, h) : (box.cy > h / 2 ? 0 : box.cy);
            combine = (m->style & KWMS_SHAREDSTRIP) ? w < bw / 2 : w < m->channels * bw;
        } else {
            bh = h + 2 * inset;
            bw = box.cx > w / 2 ? 0 : box.cx;
            combine = (m->style & KWMS_SHAREDSTRIP) ? h < bh : h < m->channels * bh;
        }
        if (!channelReadouts && combine) m->state |= KWMSTATE_COMBINED;
        if (bw > 0 && bh > 0) m->readout = CreateCompatibleBitmap(screen, bw, bh);
    }
    m->readoutWidth = bw;
    m->readoutHeight = bh;
    // The bars are built at the top (left) and moved below the band afterwards.
    const int barsW = vertical ? w : w - bw, barsH = vertical ? h - bh : h;
    // The strip and readout sizes must be in the meter by now, since they decide how much is left
    // for the bar. Colours, ticks and bar tops are all placed by this length.
    m->barLength = Meter_CalcBarLength(m);
    const MtdAxis ax{vertical, barsW, barsH};
    MtdColors(m, mem, ax);
    for (const POINT o : {POINT{0, 0}, POINT{m->unlitX, m->unlitY}}) {
        RECT edge{o.x, o.y, o.x + barsW, o.y + barsH};
        DrawEdge(mem, &edge, BDR_SUNKENOUTER, BF_RECT);
    }
    const SIZE digit = MtdExtent(mem, "0");
    m->digitWidth = digit.cx;
    m->digitHeight = digit.cy;
    // Very short bars get no scale, neither here nor on the bars themselves. The image is three
    // gaps thick to hold the parts that MtdScale and MtdGaps use.
    if (channelReadouts && m->channels > 1 && m->barLength > 31) {
        const int g = Meter_GetScaleThickness(m);
        m->scale = vertical ? CreateCompatibleBitmap(screen, 3 * g, h) : CreateCompatibleBitmap(screen, w, 3 * g);
        m->scaleWidth = vertical ? g : w;
        m->scaleHeight = vertical ? h : g;
    }
    if ((m->style & KWMS_LABELS) && m->barLength > 31) MtdScale(m, mem, ax, m->background);
    if (m->style & KWMS_READOUT) {
        if (vertical && bh > 0) {
            // Move both copies down below the band.
            HDC tmpDc = CreateCompatibleDC(screen);
            // Source and target overlap when the bars move down by less than their own height, so
            // they travel through a temporary bitmap. The band is filled only afterwards, because
            // until then its rows still hold the loud end of the bars.
            HBITMAP tmp = CreateCompatibleBitmap(screen, w + m->unlitX, h);
            HGDIOBJ tmpOld = SelectObject(tmpDc, tmp);
            BitBlt(tmpDc, 0, 0, w + m->unlitX, barsH, mem, 0, 0, SRCCOPY);
            BitBlt(mem, 0, bh, w + m->unlitX, barsH, tmpDc, 0, 0, SRCCOPY);
            SelectObject(tmpDc, tmpOld);
            DeleteObject(tmp);
            DeleteDC(tmpDc);
            MtdFill(mem, RECT{0, 0, w + m->unlitX, bh}, m->readoutBackground);
            // Without text the readout is a patch: the loudest rows of the lit bars are copied
            // into the lit band only. The unlit band keeps the plain background, so MtdReadout
            // turns the patch on and off by choosing the copy.
            if (!text && bh > 2) BitBlt(mem, 0, 1, w, bh - 2, mem, 0, bh, SRCCOPY);
        } else if (!vertical && bw > 0) {
            MtdFill(mem, RECT{barsW, 0, w, h + m->unlitY}, m->readoutBackground);
            if (!text)
                for (int col : {1, 2, 4, 5})
                    if (col < bw) BitBlt(mem, barsW + col, 0, 1, h, mem, barsW - 2, 0, SRCCOPY);
        }
    }
    // A bitmap that is still selected can be neither deleted nor selected into another DC, and
    // this DC serves every meter.
    SelectObject(mem, oldFont);
    SelectObject(mem, oldBitmap);
    ReleaseDC(nullptr, screen);
    return true;
}

void Meter_DrawReadout(tKWMETER* m, HDC dc, const RECT& box, LONG value) {
    MtdReadoutText t = MtdReadoutFor(m, value);
    const int boxW = box.right - box.left, boxH = box.bottom - box.top;
    int len = int(std::strlen(t.text));
    // Drops the last two characters when the text is too wide for its box. With 6-pixel digits and
    // a 20-pixel box, "-12.3" needs more than 24 and becomes "-12". Texts of one or two characters
    // are kept whole.
    if (MtdHas(m, KWMSTATE_SHORTEN) && (len - 1) * m->digitWidth > boxW && len > 2) len -= 2;
    const int x = box.left + boxW / 2;
    const int y = box.top + std::max(0, (boxH - m->digitHeight) / 2);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(kMtFont));
    const UINT oldAlign = SetTextAlign(dc, TA_CENTER | TA_TOP);
    // Over a painted backdrop only the glyphs are drawn, in the text colour the caller selected,
    // so the skin shows through. An over still fills its box in red with white text, to stand out
    // on any skin.
    if (MtdHas(m, KWMSTATE_TRANSPARENT) && !t.over) {
        ExtTextOutA(dc, x, y, ETO_CLIPPED, &box, t.text, UINT(len), nullptr);
    } else {
        const COLORREF oldText = SetTextColor(dc, t.over ? 0xFFFFFF : 0x000000);
        SetBkColor(dc, t.over ? kMtOverRed : m->readoutBackground);
        ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &box, t.text, UINT(len), nullptr);
        SetTextColor(dc, oldText);
    }
    SetTextAlign(dc, oldAlign);
    SelectObject(dc, oldFont);
}

// The thickness at which everything fits across the channels. With channel readouts it mirrors
// Meter_LayoutReadouts: two channels, digits 6 wide, gap 19 and box 40 give (19 + 12) + 40 = 71,
// and the layout of 71 pixels arrives at the same 12-pixel strip.
int Meter_Thickness(tKWMETER* m) {
    HDC dc = GetDC(m->window);
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(kMtFont));
    int result = 0;
    if (m->style & KWMS_CHANNELREADOUTS) {
        const SIZE digit = MtdExtent(dc, "0");
        const int g = Meter_GetScaleThickness(m);
        const SIZE box = Meter_MeasureReadout(m, dc);
        const int n = m->channels;
        if (Meter_Vertical(m)) {
            const int t = 9 * digit.cx / 5 + 2;
            result = (g + t) * (n - 1) + std::max<int>(t, box.cx);
        } else {
            const int t = 9 * digit.cy / 11 + 2;
            result = (g + t) * (n - 1) + std::max<int>(t, box.cy);
        }
    } else {
        char text[64];
        MtdWidestReadout(m, text);
        int w = MtdExtent(dc, text).cx;
        if (MtdHas(m, KWMSTATE_ALWAYSCLIP) || !MtdHas(m, KWMSTATE_FLOAT)) w = std::max<int>(w, MtdExtent(dc, MtdClipText()).cx);
        result = (w + 2) * m->channels;
    }
    SelectObject(dc, old);
    ReleaseDC(m->window, dc);
    return result;
}

void MeterInst_Draw(tKWMETER* m, HDC dc, KWMETER_PAINTPROC painter, void* context) {
    if (!m || !dc) return;
    const int w = m->rect.right - m->rect.left, h = m->rect.bottom - m->rect.top;
    if (w < 1 || h < 1) return;
    // Without a usable full scale the threshold is raised to 1.0, so fractions below it read as
    // minus infinity and never reach the logarithm.
    if (m->fullScale < 1) m->smallest = 1.0;
    HDC mem = Meter_MemDc();
    if (!mem) return;
    Meter_RestartHolds(m, GetTickCount());
    if (painter) m->state |= KWMSTATE_TRANSPARENT;
    const bool vertical = Meter_Vertical(m);
    if (!m->background) {
        int sw = w, sh = h;
        if (m->style & KWMS_SHAREDSTRIP) {
            const int n = std::max(m->channels, 1);
            // Rounded up, so the shared image is as wide as the widest strip MtdStripOf can hand
            // out: 50 pixels for three channels give 17.
            if (vertical) sw = std::max(1, (w + n - 1) / n);
            else sh = std::max(1, (h + n - 1) / n);
        }
        if (m->style & KWMS_CHANNELREADOUTS) {
            Meter_LayoutReadouts(m, dc);
            sw = m->stripWidth;
            sh = m->stripHeight;
        }
        // On failure the meter is filled with a plain colour and no background remains, so the
        // next draw tries to build the images again.
        if (!Meter_BuildImages(m, sw, sh)) {
            MtdFill(dc, m->rect, kMtFailBlue);
            return;
        }
    }
    HGDIOBJ oldBitmap = SelectObject(mem, m->background);
    // Comes after the images are built, because the pixel positions of bars and hold lines depend
    // on the bar length set there.
    Meter_UpdateBars(m);
    HGDIOBJ oldFont = nullptr;
    if (m->style & KWMS_TEXTREADOUT) {
        oldFont = SelectObject(mem, KwGetUIFont(kMtFont));
        SetTextAlign(mem, TA_CENTER | TA_TOP);
        SetTextColor(mem, GetSysColor(COLOR_WINDOWTEXT));
    }
    const int total = vertical ? w : h;
    const bool off = MtdHas(m, KWMSTATE_OFF);
    for (int i = 0; i < m->channels; ++i) {
        const MtdStrip s = MtdStripOf(m, i, total);
        if (off) MtdDrawOff(m, dc, s, painter, context);
        else MtdDrawBar(m, dc, mem, s, m->ch[i]);
        MtdReadout(m, dc, mem, i, s, total, painter, context);
        MtdGaps(m, dc, mem, i, s, total, painter, context);
        MtdNoteDrawn(m, m->ch[i]);
    }
    // An off meter leaves this empty. The first MeterInst_DrawChanges after it is switched on then
    // draws everything, as the wells hold no bar rows to build on.
    m->drawnRect = off ? RECT{} : m->rect;
    if (oldFont) SelectObject(mem, oldFont);
    SelectObject(mem, oldBitmap);
}

void MeterInst_DrawChanges(tKWMETER* m, HDC dc, KWMETER_PAINTPROC painter, void* context) {
    if (!m || !dc) return;
    const RECT& r = m->drawnRect;
    // Any of these means the surface does not show this meter's last bars at this place: images
    // discarded, meter off, nothing drawn yet, or a rectangle moved or resized.
    if (!m->background || MtdHas(m, KWMSTATE_OFF) || r.right <= r.left || r.left != m->rect.left ||
        r.top != m->rect.top || r.right != m->rect.right || r.bottom != m->rect.bottom) {
        MeterInst_Draw(m, dc, painter, context);
        return;
    }
    HDC mem = Meter_MemDc();
    if (!mem) return;
    Meter_RestartHolds(m, GetTickCount());
    if (painter) m->state |= KWMSTATE_TRANSPARENT;
    HGDIOBJ oldBitmap = SelectObject(mem, m->background);
    Meter_UpdateBars(m);
    const int total = Meter_Vertical(m) ? m->rect.right - m->rect.left : m->rect.bottom - m->rect.top;
    bool readouts = false;
    for (int i = 0; i < m->channels; ++i) {
        tKWMETERCHANNEL& c = m->ch[i];
        const MtdStrip s = MtdStripOf(m, i, total);
        // Read before MtdNoteDrawn overwrites them; afterwards the old rows that need erasing
        // would be lost.
        const int oldTop = c.drawnTop, oldPeak = c.drawnPeakRow, oldValley = c.drawnValleyRow;
        const LONG oldClip = c.drawnClip;
        MtdNoteDrawn(m, c);
        // The rows between the two tops (each top's black line included), and the hold lines
        // that went or came.
        if (c.drawnTop != oldTop)
            MtdDrawBarRows(m, dc, mem, s, c, std::min(oldTop, c.drawnTop), std::max(oldTop, c.drawnTop) + 1);
        // If either hold line moved, its old and new rows are drawn afresh from the current state,
        // which wipes the old line and sets the new one. When the bar's top passes a line, its
        // noted row becomes -1 and counts as a change too. The gaps do not depend on the levels
        // and are left alone.
        for (int row : {oldPeak, c.drawnPeakRow, oldValley, c.drawnValleyRow})
            if (row >= 0 && (oldPeak != c.drawnPeakRow || oldValley != c.drawnValleyRow))
                MtdDrawBarRows(m, dc, mem, s, c, row, row + 1);
        if (c.drawnClip != oldClip) readouts = true;
    }
    if (readouts) {
        HGDIOBJ oldFont = nullptr;
        if (m->style & KWMS_TEXTREADOUT) {
            oldFont = SelectObject(mem, KwGetUIFont(kMtFont));
            SetTextAlign(mem, TA_CENTER | TA_TOP);
            SetTextColor(mem, GetSysColor(COLOR_WINDOWTEXT));
        }
        // One changed value redraws all readouts, since a combined box is drawn only in the turn
        // of channel 0 yet depends on every channel.
        for (int i = 0; i < m->channels; ++i) MtdReadout(m, dc, mem, i, MtdStripOf(m, i, total), total, painter, context);
        if (oldFont) SelectObject(mem, oldFont);
    }
    SelectObject(mem, oldBitmap);
}
