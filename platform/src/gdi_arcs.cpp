// Elliptic arcs and the shapes cut from an ellipse: Arc (outline only), Pie (a slice bounded
// by two radii) and Chord (a segment bounded by the line between the arc's ends). The ends
// are where the radials through the two given points meet the ellipse; the arc runs
// counter-clockwise (as seen on the screen) from the first to the second, all the way round
// when both radials coincide. Pixel-exact like the other shapes: the pen paints the outline,
// the brush the rest, each pixel once. Load: a few shapes per paint (meters, panners).
#include <algorithm>
#include <cmath>
#include <set>

#include "platform/gdi.h"
#include "platform/src/gdi_internal.h"

namespace kwplat::gdi {
namespace {

constexpr double kTwoPi = 6.283185307179586;

enum class ArcKind { Arc, Pie, Chord };

// Angle of a vector in screen coordinates, counter-clockwise as seen (y grows downwards).
double Angle(double dx, double dy) {
    double a = std::atan2(-dy, dx);
    return a < 0 ? a + kTwoPi : a;
}

struct Ellipse {
    int l, t, r, b;  // surface coordinates, right and bottom exclusive
    double cx, cy;   // centre
    double rx, ry;   // radii
    // Row spans as the Ellipse call fills them (pixel centres inside, edges rounded).
    std::vector<std::pair<int, int>> rows;
    void Build() {
        cx = (l + r) / 2.0, cy = (t + b) / 2.0, rx = (r - l) / 2.0, ry = (b - t) / 2.0;
        rows.clear();
        for (int y = t; y < b; ++y) {
            double dy = std::fabs(y + 0.5 - cy);
            double q = 1.0 - (dy * dy) / (ry * ry);
            double inset = rx - (q > 0 ? rx * std::sqrt(q) : 0);
            int x0 = l + static_cast<int>(std::lround(inset)), x1 = r - static_cast<int>(std::lround(inset));
            rows.emplace_back(x0, x1);
        }
    }
    bool Inside(int x, int y) const {
        if (y < t || y >= b) return false;
        const auto& row = rows[static_cast<size_t>(y - t)];
        return x >= row.first && x < row.second;
    }
    bool OnEdge(int x, int y) const {
        return Inside(x, y) && (!Inside(x - 1, y) || !Inside(x + 1, y) || !Inside(x, y - 1) || !Inside(x, y + 1));
    }
    // The pixel where the radial at angle 'a' leaves the ellipse.
    POINT EndPixel(double a) const {
        double ex = rx > 0.5 ? rx - 0.5 : 0, ey = ry > 0.5 ? ry - 0.5 : 0;
        double x = cx + ex * std::cos(a), y = cy - ey * std::sin(a);
        return POINT{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y))};
    }
};

void AddLine(POINT a, POINT b, std::set<std::pair<int, int>>& out) {
    int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    int x = a.x, y = a.y;
    for (;;) {
        out.emplace(y, x);
        if (x == b.x && y == b.y) break;
        int e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
    }
}

std::vector<Span> ToSpans(const std::set<std::pair<int, int>>& pixels) {
    std::vector<Span> spans;
    for (const auto& [y, x] : pixels) {
        if (!spans.empty() && spans.back().y == y && spans.back().x1 == x)
            spans.back().x1++;
        else
            spans.push_back(Span{y, x, x + 1});
    }
    return spans;
}

BOOL DrawArcShape(HDC hdc, ArcKind kind, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
    auto dc = GetDC(hdc);
    if (!dc) return FALSE;
    POINT a = ToSurface(*dc, left, top), c = ToSurface(*dc, right, bottom);
    RECT box = Normalized(RECT{a.x, a.y, c.x, c.y});
    if (box.right - box.left < 1 || box.bottom - box.top < 1) return TRUE;
    Ellipse e{box.left, box.top, box.right, box.bottom, 0, 0, 0, 0, {}};
    e.Build();
    POINT s = ToSurface(*dc, xs, ys), f = ToSurface(*dc, xe, ye);
    double a0 = Angle(s.x - e.cx, s.y - e.cy), a1 = Angle(f.x - e.cx, f.y - e.cy);
    double sweep = a1 - a0;
    if (sweep <= 0) sweep += kTwoPi;  // equal radials: the whole ellipse
    auto inSweep = [&](double px, double py) {
        if (std::fabs(px) < 1e-9 && std::fabs(py) < 1e-9) return true;
        double d = Angle(px, py) - a0;
        if (d < 0) d += kTwoPi;
        return d <= sweep + 1e-9;
    };
    POINT p0 = e.EndPixel(a0), p1 = e.EndPixel(a0 + sweep);
    // The chord's side: where the middle of the arc lies relative to the line p0 -> p1.
    double mx = e.cx + e.rx * std::cos(a0 + sweep / 2), my = e.cy - e.ry * std::sin(a0 + sweep / 2);
    double lx0 = p0.x + 0.5, ly0 = p0.y + 0.5, lx1 = p1.x + 0.5, ly1 = p1.y + 0.5;
    auto side = [&](double x, double y) { return (lx1 - lx0) * (y - ly0) - (ly1 - ly0) * (x - lx0); };
    const double arcSide = side(mx, my);
    auto inChord = [&](double x, double y) {
        if (sweep >= kTwoPi - 1e-9) return true;
        double v = side(x, y);
        return arcSide >= 0 ? v >= 0 : v <= 0;
    };
    std::set<std::pair<int, int>> outline, fill;
    for (int y = e.t; y < e.b; ++y)
        for (int x = e.rows[static_cast<size_t>(y - e.t)].first; x < e.rows[static_cast<size_t>(y - e.t)].second; ++x) {
            double px = x + 0.5 - e.cx, py = y + 0.5 - e.cy;
            bool edge = e.OnEdge(x, y);
            bool in = kind == ArcKind::Chord ? inChord(x + 0.5, y + 0.5) : inSweep(px, py);
            if (edge && inSweep(px, py))
                outline.emplace(y, x);
            else if (in && kind != ArcKind::Arc)
                fill.emplace(y, x);
        }
    if (sweep < kTwoPi - 1e-9) {
        // The arc's two ends belong to it even where their pixel centres fall just outside the sweep.
        outline.emplace(p0.y, p0.x);
        outline.emplace(p1.y, p1.x);
        if (kind == ArcKind::Pie) {
            POINT centre{static_cast<LONG>(std::floor(e.cx)), static_cast<LONG>(std::floor(e.cy))};
            AddLine(centre, p0, outline);
            AddLine(centre, p1, outline);
        } else if (kind == ArcKind::Chord) {
            AddLine(p0, p1, outline);
        }
    }
    const Pen& pen = *dc->st.pen;
    bool drawOutline = pen.style != PS_NULL;
    if (drawOutline && pen.width > 1) {
        // Wide pens: each outline pixel grows into a square of the pen's width.
        std::set<std::pair<int, int>> wide;
        int half = (pen.width - 1) / 2;
        for (const auto& [y, x] : outline)
            for (int yy = y - half; yy < y - half + pen.width; ++yy)
                for (int xx = x - half; xx < x - half + pen.width; ++xx) wide.emplace(yy, xx);
        outline.swap(wide);
    }
    if (kind != ArcKind::Arc) {
        if (drawOutline)
            for (const auto& p : outline) fill.erase(p);
        else
            fill.insert(outline.begin(), outline.end());
        PaintSpansBrush(*dc, ToSpans(fill), *dc->st.brush);
    }
    if (drawOutline) {
        uint32_t color = ToPixel(pen.dcPen ? dc->st.dcPenColor : pen.color);
        PaintSpansPen(*dc, ToSpans(outline), dc->monochrome() ? ToMono(color) : color);
    }
    return TRUE;
}

}  // namespace
}  // namespace kwplat::gdi

using namespace kwplat::gdi;

extern "C" {

BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
    return DrawArcShape(dc, ArcKind::Arc, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
}

BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
    return DrawArcShape(dc, ArcKind::Pie, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
}

BOOL Chord(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
    return DrawArcShape(dc, ArcKind::Chord, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
}

}  // extern "C"
