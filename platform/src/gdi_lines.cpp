// Lines and shapes: MoveToEx/LineTo, Polyline, PolyPolyline, PolyBezier(To), Polygon, Rectangle, RoundRect
// and Ellipse, with cosmetic pens (solid and the dash styles, which carry their phase across
// LineTo calls; gaps painted in the background colour when the mode is OPAQUE) and wide
// solid pens. Every pixel is painted once per call, so exclusive-or outlines undo cleanly.
// Load: UI outlines and drag feedback; pixel-at-a-time through row spans.
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/src/gdi_internal.h"

namespace kwplat::gdi {
namespace {

// Dash patterns of cosmetic pens: alternating on/off run lengths in pixels.
const std::vector<int>& DashPattern(int style) {
    static const std::vector<int> dash{18, 6}, dot{3, 3}, dashdot{9, 6, 3, 6}, dashdotdot{9, 3, 3, 3, 3, 3}, none{};
    switch (style) {
        case PS_DASH:
            return dash;
        case PS_DOT:
            return dot;
        case PS_DASHDOT:
            return dashdot;
        case PS_DASHDOTDOT:
            return dashdotdot;
        default:
            return none;
    }
}

// Collects pixels (surface coordinates) split into pen pixels and gap pixels, each at most
// once, then paints them with the DC's binary raster operation.
struct PixelSet {
    std::map<std::pair<int, int>, bool> pixels;  // (y, x) -> on (pen) / off (gap)
    void Add(int x, int y, bool on) {
        auto [it, inserted] = pixels.emplace(std::make_pair(y, x), on);
        if (!inserted && on) it->second = true;
    }
    void Paint(DC& dc, uint32_t pen, bool paintGaps, uint32_t gap) {
        std::vector<Span> on, off;
        for (auto& [yx, isOn] : pixels) {
            auto& list = isOn ? on : off;
            if (!list.empty() && list.back().y == yx.first && list.back().x1 == yx.second)
                list.back().x1++;
            else
                list.push_back(Span{yx.first, yx.second, yx.second + 1});
        }
        PaintSpansPen(dc, on, pen);
        if (paintGaps) PaintSpansPen(dc, off, gap);
    }
};

uint32_t PenPixel(const DC& dc, const Pen& pen) {
    uint32_t c = ToPixel(pen.dcPen ? dc.st.dcPenColor : pen.color);
    return dc.monochrome() ? ToMono(c) : c;
}

// Adds the segment from a to b (surface coordinates), end point excluded.
void AddSegment(DC& dc, const Pen& pen, POINT a, POINT b, PixelSet& set) {
    const std::vector<int>& dashes = DashPattern(pen.style);
    int period = 0;
    for (int d : dashes) period += d;
    if (pen.width > 1) period = 0;  // wide pens draw solid
    int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    int x = a.x, y = a.y;
    int half = (pen.width - 1) / 2;
    while (!(x == b.x && y == b.y)) {
        bool on = true;
        if (period > 0) {
            int pos = dc.dashPhase % period, acc = 0;
            for (size_t i = 0; i < dashes.size(); ++i) {
                acc += dashes[i];
                if (pos < acc) {
                    on = (i % 2) == 0;
                    break;
                }
            }
            dc.dashPhase = (dc.dashPhase + 1) % period;
        }
        if (pen.width <= 1 || period > 0) {
            set.Add(x, y, on);
        } else {
            for (int yy = y - half; yy < y - half + pen.width; ++yy)
                for (int xx = x - half; xx < x - half + pen.width; ++xx) set.Add(xx, yy, true);
        }
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void PaintSet(DC& dc, const Pen& pen, PixelSet& set) {
    bool gaps = dc.st.bkMode == OPAQUE && !DashPattern(pen.style).empty();
    uint32_t bk = ToPixel(dc.st.bkColor);
    set.Paint(dc, PenPixel(dc, pen), gaps, dc.monochrome() ? ToMono(bk) : bk);
}

bool DrawPolyline(DC& dc, const POINT* pts, int n, bool close) {
    if (!pts || n < 2) return false;
    const Pen& pen = *dc.st.pen;
    if (pen.style == PS_NULL) return true;
    PixelSet set;
    for (int i = 0; i + 1 < n; ++i)
        AddSegment(dc, pen, ToSurface(dc, pts[i].x, pts[i].y), ToSurface(dc, pts[i + 1].x, pts[i + 1].y), set);
    if (close) AddSegment(dc, pen, ToSurface(dc, pts[n - 1].x, pts[n - 1].y), ToSurface(dc, pts[0].x, pts[0].y), set);
    PaintSet(dc, pen, set);
    return true;
}

// Row spans of the shape inside (l, t, r, b) (surface coordinates, right/bottom exclusive)
// with corner ellipses of size cw x ch (cw = width, ch = height for an ellipse).
std::vector<Span> ShapeSpans(int l, int t, int r, int b, int cw, int ch) {
    std::vector<Span> spans;
    cw = std::min(cw, r - l);
    ch = std::min(ch, b - t);
    double rx = cw / 2.0, ry = ch / 2.0;
    for (int y = t; y < b; ++y) {
        double inset = 0;
        double yc = y + 0.5;
        double dy = 0;
        if (ry > 0 && yc < t + ry)
            dy = t + ry - yc;
        else if (ry > 0 && yc > b - ry)
            dy = yc - (b - ry);
        if (dy > 0) {
            double q = 1.0 - (dy * dy) / (ry * ry);
            inset = rx - (q > 0 ? rx * std::sqrt(q) : 0);
        }
        int x0 = l + static_cast<int>(std::lround(inset)), x1 = r - static_cast<int>(std::lround(inset));
        if (x1 > x0) spans.push_back(Span{y, x0, x1});
    }
    return spans;
}

// Draws a closed shape: outline pixels (those with a 4-neighbour outside) with the pen,
// the rest with the brush.
void DrawShape(DC& dc, int left, int top, int right, int bottom, int cw, int ch) {
    POINT a = ToSurface(dc, left, top), c = ToSurface(dc, right, bottom);
    RECT r = Normalized(RECT{a.x, a.y, c.x, c.y});
    if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
    std::vector<Span> shape = ShapeSpans(r.left, r.top, r.right, r.bottom, cw, ch);
    const Pen& pen = *dc.st.pen;
    bool outline = pen.style != PS_NULL;
    std::vector<Span> inner, border;
    auto spanAt = [&](int y) -> const Span* {
        int i = y - r.top;
        if (i < 0 || i >= static_cast<int>(shape.size()) || shape[static_cast<size_t>(i)].y != y) return nullptr;
        return &shape[static_cast<size_t>(i)];
    };
    bool contiguous = static_cast<int>(shape.size()) == r.bottom - r.top;
    for (const Span& s : shape) {
        if (!outline || !contiguous) {
            inner.push_back(s);
            continue;
        }
        const Span* up = spanAt(s.y - 1);
        const Span* down = spanAt(s.y + 1);
        int ix0 = s.x0 + 1, ix1 = s.x1 - 1;  // interior must have neighbours left/right
        if (up) {
            ix0 = std::max(ix0, up->x0);
            ix1 = std::min(ix1, up->x1);
        } else {
            ix1 = ix0;
        }
        if (down) {
            ix0 = std::max(ix0, down->x0);
            ix1 = std::min(ix1, down->x1);
        } else {
            ix1 = ix0;
        }
        if (ix1 > ix0) {
            border.push_back(Span{s.y, s.x0, ix0});
            inner.push_back(Span{s.y, ix0, ix1});
            border.push_back(Span{s.y, ix1, s.x1});
        } else {
            border.push_back(s);
        }
    }
    if (outline && pen.width > 1) {
        // Wide pens: thicken the border inwards by repeating the outline test on shrunk shapes.
        // Kept simple: the border spans grow by width-1 pixels towards the inside.
        std::vector<Span> grown, rest;
        int wgrow = pen.width - 1;
        for (const Span& s : inner) {
            bool nearEdge = s.y - r.top < wgrow || r.bottom - 1 - s.y < wgrow;
            if (nearEdge) {
                grown.push_back(s);
                continue;
            }
            int x0 = std::min(s.x1, s.x0 + wgrow), x1 = std::max(x0, s.x1 - wgrow);
            if (x0 > s.x0) grown.push_back(Span{s.y, s.x0, x0});
            if (x1 > x0) rest.push_back(Span{s.y, x0, x1});
            if (s.x1 > x1) grown.push_back(Span{s.y, x1, s.x1});
        }
        border.insert(border.end(), grown.begin(), grown.end());
        inner = std::move(rest);
    }
    PaintSpansBrush(dc, inner, *dc.st.brush);
    if (outline) PaintSpansPen(dc, border, PenPixel(dc, pen));
}

}  // namespace
}  // namespace kwplat::gdi

using namespace kwplat::gdi;
using kwplat::Surface;

extern "C" {

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
    auto dc = GetDC(hdc);
    if (!dc) return FALSE;
    if (old) *old = dc->st.curPos;
    dc->st.curPos = POINT{x, y};
    dc->dashPhase = 0;
    return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, LPPOINT out) {
    auto dc = GetDC(hdc);
    if (!dc || !out) return FALSE;
    *out = dc->st.curPos;
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    auto dc = GetDC(hdc);
    if (!dc) return FALSE;
    POINT pts[2] = {dc->st.curPos, POINT{x, y}};
    DrawPolyline(*dc, pts, 2, false);
    dc->st.curPos = POINT{x, y};
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
    auto dc = GetDC(hdc);
    if (!dc || !points || count < 2) return FALSE;
    dc->dashPhase = 0;
    return DrawPolyline(*dc, points, count, false) ? TRUE : FALSE;
}

BOOL PolyPolyline(HDC hdc, const POINT* points, const DWORD* counts, DWORD polylines) {
    auto dc = GetDC(hdc);
    if (!dc || !points || !counts) return FALSE;
    size_t at = 0;
    for (DWORD i = 0; i < polylines; ++i) {
        if (counts[i] < 2) return FALSE;
        dc->dashPhase = 0;
        DrawPolyline(*dc, points + at, static_cast<int>(counts[i]), false);
        at += counts[i];
    }
    return TRUE;
}

namespace {

// The points of one cubic curve from p0 (excluded) to p3: halved (de Casteljau) until both
// control points lie within half a pixel of the chord, each piece's end rounded to the nearest
// pixel. A curve whose control points sit on its chord is one segment, as LineTo draws it.
struct BezierPoint {
    double x, y;
};

void FlattenPiece(BezierPoint a, BezierPoint b, BezierPoint c, BezierPoint d, int depth, std::vector<POINT>& out) {
    const double dx = d.x - a.x, dy = d.y - a.y;
    const double chord = std::hypot(dx, dy);
    auto off = [&](BezierPoint q) {
        if (chord < 1e-9) return std::hypot(q.x - a.x, q.y - a.y);
        return std::fabs((q.x - a.x) * dy - (q.y - a.y) * dx) / chord;
    };
    if (depth >= 16 || (off(b) <= 0.5 && off(c) <= 0.5)) {
        const POINT q{static_cast<int>(std::floor(d.x + 0.5)), static_cast<int>(std::floor(d.y + 0.5))};
        if (out.back().x != q.x || out.back().y != q.y) out.push_back(q);
        return;
    }
    auto mid = [](BezierPoint u, BezierPoint v) { return BezierPoint{(u.x + v.x) / 2, (u.y + v.y) / 2}; };
    const BezierPoint ab = mid(a, b), bc = mid(b, c), cd = mid(c, d);
    const BezierPoint abc = mid(ab, bc), bcd = mid(bc, cd), m = mid(abc, bcd);
    FlattenPiece(a, ab, abc, m, depth + 1, out);
    FlattenPiece(m, bcd, cd, d, depth + 1, out);
}

void FlattenBezier(POINT p0, POINT p1, POINT p2, POINT p3, std::vector<POINT>& out) {
    auto at = [](POINT p) { return BezierPoint{double(p.x), double(p.y)}; };
    FlattenPiece(at(p0), at(p1), at(p2), at(p3), 0, out);
    if (out.back().x != p3.x || out.back().y != p3.y) out.push_back(p3);
}

bool DrawBeziers(DC& dc, POINT start, const POINT* points, DWORD count) {
    if (!points || count % 3 != 0) return false;
    std::vector<POINT> line{start};
    for (DWORD i = 0; i < count; i += 3) FlattenBezier(line.back(), points[i], points[i + 1], points[i + 2], line);
    if (line.size() >= 2) DrawPolyline(dc, line.data(), static_cast<int>(line.size()), false);
    return true;
}

}  // namespace

BOOL PolyBezier(HDC hdc, const POINT* points, DWORD count) {
    auto dc = GetDC(hdc);
    if (!dc || !points || count < 4) return FALSE;
    dc->dashPhase = 0;
    return DrawBeziers(*dc, points[0], points + 1, count - 1) ? TRUE : FALSE;
}

BOOL PolyBezierTo(HDC hdc, const POINT* points, DWORD count) {
    auto dc = GetDC(hdc);
    if (!dc || !points || count < 3) return FALSE;
    if (!DrawBeziers(*dc, dc->st.curPos, points, count)) return FALSE;
    dc->st.curPos = points[count - 1];
    return TRUE;
}

// Even-odd fill through pixel centres, then the closed outline.
BOOL Polygon(HDC hdc, const POINT* points, int count) {
    auto dc = GetDC(hdc);
    if (!dc || !points || count < 2) return FALSE;
    std::vector<POINT> p(static_cast<size_t>(count));
    int ymin = INT32_MAX, ymax = INT32_MIN;
    for (int i = 0; i < count; ++i) {
        p[static_cast<size_t>(i)] = ToSurface(*dc, points[i].x, points[i].y);
        ymin = std::min(ymin, static_cast<int>(p[static_cast<size_t>(i)].y));
        ymax = std::max(ymax, static_cast<int>(p[static_cast<size_t>(i)].y));
    }
    ymin = std::max(ymin, static_cast<int>(dc->clipBox.top));
    ymax = std::min(ymax, static_cast<int>(dc->clipBox.bottom));
    std::vector<Span> spans;
    std::vector<double> xs;
    for (int y = ymin; y < ymax; ++y) {
        double yc = y + 0.5;
        xs.clear();
        for (int i = 0; i < count; ++i) {
            POINT a = p[static_cast<size_t>(i)], b = p[static_cast<size_t>((i + 1) % count)];
            if ((a.y <= yc) == (b.y <= yc)) continue;
            xs.push_back(a.x + (yc - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            int x0 = static_cast<int>(std::ceil(xs[k] - 0.5)), x1 = static_cast<int>(std::ceil(xs[k + 1] - 0.5));
            if (x1 > x0) spans.push_back(Span{y, x0, x1});
        }
    }
    PaintSpansBrush(*dc, spans, *dc->st.brush);
    dc->dashPhase = 0;
    DrawPolyline(*dc, points, count, true);
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = GetDC(hdc);
    if (!dc) return FALSE;
    if (!DashPattern(dc->st.pen->style).empty()) {
        // Styled outline: the brush inside, the dashes around (each corner once).
        POINT a = ToSurface(*dc, left, top), c = ToSurface(*dc, right, bottom);
        RECT r = Normalized(RECT{a.x, a.y, c.x, c.y});
        std::vector<Span> inner;
        for (int y = r.top + 1; y < r.bottom - 1; ++y)
            if (r.right - 1 > r.left + 1) inner.push_back(Span{y, r.left + 1, r.right - 1});
        PaintSpansBrush(*dc, inner, *dc->st.brush);
        int l = std::min(left, right), t = std::min(top, bottom), rr = std::max(left, right) - 1,
            bb = std::max(top, bottom) - 1;
        POINT pts[4] = {{l, t}, {rr, t}, {rr, bb}, {l, bb}};
        dc->dashPhase = 0;
        DrawPolyline(*dc, pts, 4, true);
        return TRUE;
    }
    DrawShape(*dc, left, top, right, bottom, 0, 0);
    return TRUE;
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    auto dc = GetDC(hdc);
    if (!dc) return FALSE;
    DrawShape(*dc, left, top, right, bottom, std::abs(width), std::abs(height));
    return TRUE;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    auto dc = GetDC(hdc);
    if (!dc) return FALSE;
    DrawShape(*dc, left, top, right, bottom, std::abs(right - left), std::abs(bottom - top));
    return TRUE;
}

}  // extern "C"
