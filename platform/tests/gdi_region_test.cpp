// Regions as rectangle lists: every combine mode against a pixel-set model, canonical form
// (equal regions compare equal however they were built), hit tests and boxes.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "platform/gdi.h"
#include "platform/src/gdi_surface.h"

namespace {

using PixelSet = std::set<std::pair<int, int>>;

// The count comes from a first call with a null buffer, the rectangles from a second. A pixel
// inserted twice means two rectangles overlap, so each region read through here is also checked
// for disjoint rectangles.
PixelSet Pixels(HRGN rgn) {
    PixelSet s;
    int n = kwplat::GdiGetRegionRects(rgn, nullptr, 0);
    std::vector<RECT> rects(static_cast<size_t>(n));
    kwplat::GdiGetRegionRects(rgn, rects.data(), n);
    for (const RECT& r : rects)
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) EXPECT_TRUE(s.insert({x, y}).second) << "rectangles overlap";
    return s;
}

// An empty vector passes a count of zero, which the empty rows below use to build a region without
// pixels.
HRGN FromRects(std::vector<RECT> rects) {
    return kwplat::GdiCreateRegionFromRects(rects.data(), static_cast<int>(rects.size()));
}

struct CombineCase {
    const char* name;
    std::vector<RECT> a, b;
};

TEST(GdiRegion, CombineMatchesPixelModelInEveryMode) {
    // Some inputs overlap on purpose: the two rectangles of the L share the 3x3 block from (0, 6)
    // to (2, 8), so the region must hold 27 + 27 - 9 = 45 pixels, each listed once.
    const CombineCase cases[] = {
        {"disjoint", {{0, 0, 4, 4}}, {{6, 6, 9, 9}}},
        {"overlap", {{0, 0, 6, 6}}, {{3, 3, 9, 9}}},
        {"nested", {{0, 0, 10, 10}}, {{3, 3, 5, 5}}},
        {"touching", {{0, 0, 4, 4}}, {{4, 0, 8, 4}}},
        {"L and bar", {{0, 0, 3, 9}, {0, 6, 9, 9}}, {{1, 2, 8, 4}}},
        {"empty b", {{1, 1, 5, 5}}, {}},
        {"both empty", {}, {}},
        {"ring", {{0, 0, 10, 2}, {0, 8, 10, 10}, {0, 2, 2, 8}, {8, 2, 10, 8}}, {{1, 1, 9, 9}}},
    };
    const int modes[] = {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY};
    for (const auto& c : cases) {
        for (int mode : modes) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            // CombineRgn writes into an existing region, so d starts as an empty one.
            HRGN a = FromRects(c.a), b = FromRects(c.b), d = CreateRectRgn(0, 0, 0, 0);
            PixelSet pa = Pixels(a), pb = Pixels(b), want;
            // The grid runs from -1 to 11, one pixel or more beyond the inputs, which span 0 to 9.
            // A stray pixel outside the grid still fails the comparison, since want cannot contain
            // it.
            for (int y = -1; y < 12; ++y)
                for (int x = -1; x < 12; ++x) {
                    bool ia = pa.count({x, y}) > 0, ib = pb.count({x, y}) > 0;
                    // RGN_COPY is the last branch: it takes a and ignores b.
                    bool in = mode == RGN_AND    ? ia && ib
                              : mode == RGN_OR   ? ia || ib
                              : mode == RGN_XOR  ? ia != ib
                              : mode == RGN_DIFF ? ia && !ib
                                                 : ia;
                    if (in) want.insert({x, y});
                }
            // The returned kind must agree with the rectangle count: none is NULLREGION, one is
            // SIMPLEREGION, more is COMPLEXREGION. Cutting the nested 2x2 block out of its 10x10
            // square, for example, cannot leave a single rectangle.
            int kind = CombineRgn(d, a, b, mode);
            EXPECT_EQ(Pixels(d), want);
            int n = kwplat::GdiGetRegionRects(d, nullptr, 0);
            EXPECT_EQ(kind, n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION);
            DeleteObject(a);
            DeleteObject(b);
            DeleteObject(d);
        }
    }
}

TEST(GdiRegion, EqualRegionsBuiltDifferentlyCompareEqual) {
    // A 6x4 block built from two halves, from four quarters and from one rectangle.
    HRGN whole = CreateRectRgn(0, 0, 6, 4);
    HRGN halves = FromRects({{0, 0, 3, 4}, {3, 0, 6, 4}});
    // The quarters are listed out of order, so neither input order nor the inner seams may
    // survive; the count of 1 below confirms the merge.
    HRGN quarters = FromRects({{0, 2, 3, 4}, {3, 0, 6, 2}, {0, 0, 3, 2}, {3, 2, 6, 4}});
    EXPECT_TRUE(EqualRgn(whole, halves));
    EXPECT_TRUE(EqualRgn(whole, quarters));
    EXPECT_EQ(kwplat::GdiGetRegionRects(quarters, nullptr, 0), 1);
    HRGN other = CreateRectRgn(0, 0, 6, 5);
    EXPECT_FALSE(EqualRgn(whole, other));
    for (HRGN r : {whole, halves, quarters, other}) DeleteObject(r);
}

TEST(GdiRegion, HitTestsBoxesAndOffsets) {
    // Two squares with a gap between them: the box spans 0 to 12 both ways, yet (6, 6) lies inside
    // the box and outside the region.
    HRGN r = FromRects({{0, 0, 4, 4}, {10, 10, 12, 12}});
    RECT box;
    EXPECT_EQ(GetRgnBox(r, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.bottom, 12);
    EXPECT_TRUE(PtInRegion(r, 3, 3));
    EXPECT_FALSE(PtInRegion(r, 4, 3));  // right edges are outside
    EXPECT_FALSE(PtInRegion(r, 6, 6));
    // The first rectangle reaches the second square only at pixel (10, 10). The second lies wholly
    // in the gap, so a test against the box alone would wrongly report a hit.
    RECT probe{5, 5, 11, 11}, miss{5, 5, 9, 9};
    EXPECT_TRUE(RectInRegion(r, &probe));
    EXPECT_FALSE(RectInRegion(r, &miss));
    // The first square now covers x 5 to 8 and y -1 to 2, so its top left pixel is (5, -1).
    OffsetRgn(r, 5, -1);
    EXPECT_TRUE(PtInRegion(r, 5, -1));
    EXPECT_FALSE(PtInRegion(r, 0, 0));
    SetRectRgn(r, 3, 3, 1, 1);  // reversed corners are ordered
    EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 1);
    EXPECT_EQ(box.right, 3);
    DeleteObject(r);
}

TEST(GdiRegion, StaleAndWrongHandlesFail) {
    HRGN r = CreateRectRgn(0, 0, 2, 2);
    DeleteObject(r);
    RECT box;
    EXPECT_EQ(GetRgnBox(r, &box), ERROR);
    EXPECT_EQ(CombineRgn(r, r, r, RGN_OR), ERROR);
    HRGN d = CreateRectRgn(0, 0, 1, 1);
    // The brush is a live handle of another kind, and d is valid, so the failure must come from
    // the kind check on the source.
    EXPECT_EQ(CombineRgn(d, reinterpret_cast<HRGN>(GetStockObject(WHITE_BRUSH)), d, RGN_OR), ERROR);
    EXPECT_EQ(CombineRgn(d, d, d, 9), ERROR);
    DeleteObject(d);
}

TEST(GdiRect, HelpersFollowHalfOpenRectangles) {
    RECT a{0, 0, 10, 10}, b{5, 5, 15, 15}, out;
    EXPECT_TRUE(IntersectRect(&out, &a, &b));
    EXPECT_TRUE(out.left == 5 && out.right == 10);
    // Shares only the edge x = 10 with a, a column that a excludes and c includes.
    RECT c{10, 0, 20, 10};
    EXPECT_FALSE(IntersectRect(&out, &a, &c));  // touching is not intersecting
    EXPECT_TRUE(IsRectEmpty(&out));
    EXPECT_TRUE(UnionRect(&out, &a, &b));
    EXPECT_TRUE(out.right == 15 && out.bottom == 15);
    // Covers the full width of a, so removing rows 0 to 3 leaves one rectangle. Removing b would
    // leave an L.
    RECT top{0, 0, 10, 4};
    EXPECT_TRUE(SubtractRect(&out, &a, &top));
    EXPECT_TRUE(out.top == 4 && out.bottom == 10);
    EXPECT_TRUE(SubtractRect(&out, &a, &b));  // not a rectangle: unchanged
    EXPECT_TRUE(EqualRect(&out, &a));
    EXPECT_TRUE(PtInRect(&a, POINT{0, 9}));
    EXPECT_FALSE(PtInRect(&a, POINT{10, 9}));
}

}  // namespace
