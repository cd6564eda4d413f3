// Regions as banded rectangle lists: CombineRgn in every mode, offsets, hit tests, boxes,
// equality and the region painting calls (FillRgn, FrameRgn). Not clipping of DCs
// (gdi_clip.cpp), which reuses CombineRects. Load: tens of rectangles per region; each
// combine sweeps the bands of both inputs once per band (quadratic, fine at that size).
#include <cmath>
#include <algorithm>

#include "platform/src/gdi_internal.h"
#include "platform/src/gdi_region.h"

namespace kwplat::gdi {
namespace {

// Decides whether a point belongs to the result, given its membership in each input. An op not
// listed selects nothing, so the combined list comes out empty; RGN_COPY is handled earlier, in
// CombineRgn.
bool Inside(bool a, bool b, int op) {
    switch (op) {
        case RGN_AND:
            return a && b;
        case RGN_OR:
            return a || b;
        case RGN_XOR:
            return a != b;
        case RGN_DIFF:
            return a && !b;
        default:
            return false;
    }
}

// A change of coverage at x: +1 where a rectangle of one input starts, -1 where it ends. The field
// for the other input stays 0.
struct Edge {
    int x;
    int da, db;
};

// The x spans of one band [y0, y1) combined by op.
void BandSpans(const std::vector<RECT>& a, const std::vector<RECT>& b, int y0, int y1, int op, std::vector<Edge>& edges,
               std::vector<std::pair<int, int>>& out) {
    edges.clear();
    out.clear();
    // The band limits come from the tops and bottoms of these same rectangles, so each one either
    // spans the whole band or misses it; partial cover cannot occur.
    for (const RECT& r : a)
        if (r.top <= y0 && r.bottom >= y1 && r.left < r.right) {
            edges.push_back({r.left, 1, 0});
            edges.push_back({r.right, -1, 0});
        }
    for (const RECT& r : b)
        if (r.top <= y0 && r.bottom >= y1 && r.left < r.right) {
            edges.push_back({r.left, 0, 1});
            edges.push_back({r.right, 0, -1});
        }
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.x < r.x; });
    // Counts, not flags, because rectangles of one input may overlap: the input is left only when
    // its last open rectangle ends.
    int ca = 0, cb = 0;
    bool in = false;
    int start = 0;
    for (size_t i = 0; i < edges.size();) {
        int x = edges[i].x;
        // Take in every edge at this x before testing. For [0, 5) and [5, 10) under RGN_OR, the -1
        // and +1 at 5 cancel, so one span [0, 10) comes out. This also makes the sort order of
        // equal x irrelevant.
        while (i < edges.size() && edges[i].x == x) {
            ca += edges[i].da;
            cb += edges[i].db;
            ++i;
        }
        // For RGN_DIFF with a = [0, 10) and b = [4, 6), the state turns on at 0, off at 4, on at 6
        // and off at 10, giving [0, 4) and [6, 10). After the last edge both counts are 0, which
        // no op accepts, so an open span is always closed.
        bool now = Inside(ca > 0, cb > 0, op);
        if (now && !in) start = x;
        if (!now && in) out.emplace_back(start, x);
        in = now;
    }
}

}  // namespace

// Accepts overlapping, unsorted or empty rectangles and returns disjoint ones, ordered by band
// from the top and by x within a band. The same area gives the same list, which EqualRgn and
// RegionComplexity depend on. The result is a new vector, so callers may assign it over an input.
std::vector<RECT> CombineRects(const std::vector<RECT>& a, const std::vector<RECT>& b, int op) {
    std::vector<int> ys;
    for (const RECT& r : a)
        if (r.left < r.right && r.top < r.bottom) ys.insert(ys.end(), {r.top, r.bottom});
    for (const RECT& r : b)
        if (r.left < r.right && r.top < r.bottom) ys.insert(ys.end(), {r.top, r.bottom});
    std::sort(ys.begin(), ys.end());
    // Repeated values would produce bands of zero height.
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    std::vector<RECT> result;
    std::vector<Edge> edges;
    std::vector<std::pair<int, int>> spans, prevSpans;
    size_t prevStart = 0;  // index in result of the previous band
    int prevBottom = 0;
    bool havePrev = false;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        int y0 = ys[i], y1 = ys[i + 1];
        BandSpans(a, b, y0, y1, op, edges, spans);
        if (spans.empty()) {
            havePrev = false;
            continue;
        }
        // A band with the same spans directly below the previous one extends it instead of adding
        // rectangles. {0, 0, 10, 5} and {0, 5, 10, 10} under RGN_OR give bands 0-5 and 5-10,
        // merged into the single {0, 0, 10, 10}.
        if (havePrev && prevBottom == y0 && spans == prevSpans) {
            for (size_t k = prevStart; k < result.size(); ++k) result[k].bottom = y1;
        } else {
            // Remember where this band's rectangles begin, since a later merge must lower the
            // bottom of each of them, up to the end of result.
            prevStart = result.size();
            for (auto& s : spans) result.push_back(RECT{s.first, y0, s.second, y1});
            prevSpans = spans;
        }
        prevBottom = y1;
        havePrev = true;
    }
    return result;
}

// The count can stand for the shape only because the lists are merged: a rectangle stored as two
// halves would be reported as COMPLEXREGION.
int RegionComplexity(const std::vector<RECT>& rects) {
    if (rects.empty()) return NULLREGION;
    return rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT RegionBox(const std::vector<RECT>& rects) {
    if (rects.empty()) return RECT{0, 0, 0, 0};
    // Start from a real rectangle, not from zeros, or the box would always take in the origin.
    RECT box = rects.front();
    for (const RECT& r : rects) {
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    return box;
}

}  // namespace kwplat::gdi

using namespace kwplat::gdi;
using kwplat::Surface;

namespace {
std::shared_ptr<Region> Rgn(HRGN h) {
    return LookupAs<Region>(h, Kind::Region);
}
// A rectangle without area becomes an empty list, so the region reports NULLREGION instead of
// holding a degenerate entry.
std::vector<RECT> RectList(int l, int t, int r, int b) {
    RECT rc = Normalized(RECT{l, t, r, b});
    if (rc.left == rc.right || rc.top == rc.bottom) return {};
    return {rc};
}
}  // namespace

namespace kwplat {

// Returns the full count even when capacity is smaller, so a call with a null out gives the size
// to allocate. An empty region gives 0, a failed lookup -1.
int GdiGetRegionRects(HRGN region, RECT* out, int capacity) {
    auto r = Rgn(region);
    if (!r) return -1;
    int n = static_cast<int>(r->rects.size());
    for (int i = 0; i < n && i < capacity && out; ++i) out[i] = r->rects[static_cast<size_t>(i)];
    return n;
}

HRGN GdiCreateRegionFromRects(const RECT* rects, int count) {
    auto r = std::make_shared<Region>();
    // Combining with an empty list brings the caller's rectangles into banded form. Null or a
    // count of 0 or less still creates a region, an empty one.
    if (rects && count > 0) r->rects = CombineRects(std::vector<RECT>(rects, rects + count), {}, RGN_OR);
    return static_cast<HRGN>(Publish(r));
}

}  // namespace kwplat

extern "C" {

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
    const RECT box = Normalized(RECT{left, top, right, bottom});
    std::vector<RECT> rows;
    const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
    const double rx = (box.right - box.left) / 2.0, ry = (box.bottom - box.top) / 2.0;
    // The radius tests keep a flat box away from the division by ry and leave the region empty.
    // For the box {0, 0, 4, 4}, row 0 has dy = -0.75 and half = 1.32, so it spans 1 to 3; rows 1
    // and 2 span 0 to 4.
    for (int y = box.top; ry > 0 && rx > 0 && y < box.bottom; ++y) {
        // The row's span at its middle: one rectangle a pixel high.
        const double dy = (y + 0.5 - cy) / ry;
        if (dy * dy >= 1.0) continue;
        const double half = rx * std::sqrt(1.0 - dy * dy);
        const int x0 = int(std::lround(cx - half)), x1 = int(std::lround(cx + half));
        if (x0 < x1) rows.push_back(RECT{x0, y, x1, y + 1});
    }
    auto r = std::make_shared<Region>();
    // Joins neighbouring rows of equal span: the four rows of a 4 by 4 circle become three
    // rectangles.
    if (!rows.empty()) r->rects = CombineRects(rows, {}, RGN_OR);
    return static_cast<HRGN>(Publish(r));
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    auto r = std::make_shared<Region>();
    r->rects = RectList(left, top, right, bottom);
    return static_cast<HRGN>(Publish(r));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    if (!rect) return nullptr;
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
    auto r = Rgn(region);
    if (!r) return FALSE;
    r->rects = RectList(left, top, right, bottom);
    return TRUE;
}

// dst must already be a region, and its old contents are replaced. It may be the same handle as a
// or b. RGN_COPY never looks at b, so b may be null there. On ERROR dst is left as it was.
int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
    auto d = Rgn(dst), ra = Rgn(a);
    if (!d || !ra || mode < RGN_AND || mode > RGN_COPY) return ERROR;
    if (mode == RGN_COPY) {
        d->rects = ra->rects;
    } else {
        auto rb = Rgn(b);
        if (!rb) return ERROR;
        d->rects = CombineRects(ra->rects, rb->rects, mode);
    }
    return RegionComplexity(d->rects);
}

int OffsetRgn(HRGN region, int dx, int dy) {
    auto r = Rgn(region);
    if (!r) return ERROR;
    // Every rectangle moves by the same amount, so order and banding survive and no recombining is
    // needed.
    for (RECT& rc : r->rects) {
        rc.left += dx;
        rc.right += dx;
        rc.top += dy;
        rc.bottom += dy;
    }
    return RegionComplexity(r->rects);
}

int GetRgnBox(HRGN region, LPRECT box) {
    auto r = Rgn(region);
    if (!r || !box) return ERROR;
    *box = RegionBox(r->rects);
    return RegionComplexity(r->rects);
}

BOOL PtInRegion(HRGN region, int x, int y) {
    auto r = Rgn(region);
    if (!r) return FALSE;
    for (const RECT& rc : r->rects)
        if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) return TRUE;
    return FALSE;
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
    auto r = Rgn(region);
    if (!r || !rect) return FALSE;
    RECT q = Normalized(*rect), i;
    for (const RECT& rc : r->rects)
        if (Intersect(rc, q, &i)) return TRUE;
    return FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b) {
    auto ra = Rgn(a), rb = Rgn(b);
    if (!ra || !rb) return FALSE;
    if (ra->rects.size() != rb->rects.size()) return FALSE;
    // Comparing position by position is enough because equal areas are stored as identical lists.
    // Two empty regions are equal.
    for (size_t i = 0; i < ra->rects.size(); ++i)
        if (!EqualRect(&ra->rects[i], &rb->rects[i])) return FALSE;
    return TRUE;
}

BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush) {
    auto dc = GetDC(hdc);
    auto r = Rgn(region);
    auto b = LookupAs<Brush>(brush, Kind::Brush);
    if (!dc || !r || !b) return FALSE;
    for (const RECT& rc : r->rects) FillDeviceRect(*dc, ToSurface(*dc, rc), *b);
    return TRUE;
}

// The frame is the region minus the region shrunk by width/height on each side.
BOOL FrameRgn(HDC hdc, HRGN region, HBRUSH brush, int width, int height) {
    auto dc = GetDC(hdc);
    auto r = Rgn(region);
    auto b = LookupAs<Brush>(brush, Kind::Brush);
    if (!dc || !r || !b || width < 0 || height < 0) return FALSE;
    // Shrinking = the region minus its complement grown: intersect the region with copies
    // of itself moved by +-width and +-height.
    std::vector<RECT> inner = r->rects;
    // With {0, 0, 10, 10}, width 2 and height 1, the four intersections cut it to {2, 0, 10, 10},
    // {2, 0, 8, 10}, {2, 1, 8, 10} and {2, 1, 8, 9}.
    const int moves[4][2] = {{width, 0}, {-width, 0}, {0, height}, {0, -height}};
    for (auto& m : moves) {
        // Each copy starts from the untouched region, not from inner, so the moves do not add up.
        std::vector<RECT> moved = r->rects;
        for (RECT& rc : moved) {
            rc.left += m[0];
            rc.right += m[0];
            rc.top += m[1];
            rc.bottom += m[1];
        }
        inner = CombineRects(inner, moved, RGN_AND);
    }
    // If the frame is too thick for the region, inner is empty and the whole region is painted;
    // with width and height both 0, inner equals the region and nothing is.
    for (const RECT& rc : CombineRects(r->rects, inner, RGN_DIFF)) FillDeviceRect(*dc, ToSurface(*dc, rc), *b);
    return TRUE;
}

}  // extern "C"
