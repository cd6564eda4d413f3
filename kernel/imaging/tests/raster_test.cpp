// The polygon rasteriser: coverage of known polygons against their exact areas, the scan
// conversion's splits and even-odd fill, the span stepping's edge cases, the six samplers and the
// pixel compositor against hand-computed pixels, and the calls' refusals and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/raster.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Dib;

struct Pt {
    double x, y;
};

// Exact area of a polygon inside pixel (px, py): the polygon clipped to the pixel square.
double AreaInPixel(std::vector<Pt> poly, int px, int py) {
    auto clip = [&](auto inside, auto cross) {
        std::vector<Pt> out;
        for (size_t i = 0; i < poly.size(); ++i) {
            const Pt a = poly[i], b = poly[(i + 1) % poly.size()];
            const bool ia = inside(a), ib = inside(b);
            if (ia) out.push_back(a);
            if (ia != ib) out.push_back(cross(a, b));
        }
        poly = out;
    };
    auto atX = [](Pt a, Pt b, double x) { return Pt{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
    auto atY = [](Pt a, Pt b, double y) { return Pt{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
    clip([&](Pt p) { return p.x >= px; }, [&](Pt a, Pt b) { return atX(a, b, px); });
    clip([&](Pt p) { return p.x <= px + 1; }, [&](Pt a, Pt b) { return atX(a, b, px + 1); });
    clip([&](Pt p) { return p.y >= py; }, [&](Pt a, Pt b) { return atY(a, b, py); });
    clip([&](Pt p) { return p.y <= py + 1; }, [&](Pt a, Pt b) { return atY(a, b, py + 1); });
    double s = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Pt a = poly[i], b = poly[(i + 1) % poly.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return std::fabs(s) / 2;
}

// A destination and a texture of 32-bit pixels with a rasteriser over them.
struct Frame {
    Dib dst;
    Dib tex;
    std::unique_ptr<A_Buffer> ab = std::make_unique<A_Buffer>();
    tA_BUFFER_PARAM p{};
    Frame(LONG dw, LONG dh, LONG tw = 1, LONG th = 1, KWPIXELTYPE dt = KWPT_RGBA32, KWPIXELTYPE tt = KWPT_RGBA32)
        : dst(dt, dw, dh), tex(tt, tw, th) {
        ab->Init();
        p.pDst = dst.h;
        p.pTexture[0] = tex.h;
        p.nTextures = 1;
        p.nRenderMode = KW3DRS_AFFINE;
        p.dwFlags = 1;
        p.Composite = {16, 0, 1.0f, nullptr};
    }
    void FillTexture(BYTE b, BYTE g, BYTE r, BYTE a) {
        for (LONG y = 0; y < tex.h->biHeight; ++y)
            for (LONG x = 0; x < tex.h->biWidth; ++x) SetTexel(x, y, b, g, r, a);
    }
    void SetTexel(LONG x, LONG y, BYTE b, BYTE g, BYTE r, BYTE a) {
        BYTE* q = tex.Row(y) + 4 * x;
        q[0] = b, q[1] = g, q[2] = r, q[3] = a;
    }
    void FillDst(BYTE b, BYTE g, BYTE r, BYTE a) {
        for (LONG y = 0; y < dst.h->biHeight; ++y)
            for (LONG x = 0; x < dst.h->biWidth; ++x) {
                BYTE* q = Px(x, y);
                q[0] = b, q[1] = g, q[2] = r, q[3] = a;
            }
    }
    BYTE* Px(LONG x, LONG y) const { return dst.Row(y) + 4 * x; }
    int Begin() { return ab->BeginFrame(&p); }
};

KW3DPOLY Polygon(std::initializer_list<Pt> pts, std::initializer_list<Pt> uv = {}) {
    KW3DPOLY poly{};
    int i = 0;
    for (Pt q : pts) poly.v[i++] = {float(q.x), float(q.y), 1, 1, 0, 0, 1};
    poly.nVertices = i;
    i = 0;
    for (Pt t : uv) {
        poly.v[i].u = float(t.x);
        poly.v[i].v = float(t.y);
        ++i;
    }
    return poly;
}

// Pieces in the scanline list of row y.
int PiecesIn(const A_Buffer& ab, int y) {
    int n = 0;
    for (CScanlineIntersect* r = ab.m_heads[size_t(y)]; r; r = r->link) ++n;
    return n;
}

// A white picture drawn onto black through `pts`: each pixel's blue is its coverage x 255.
TEST(Rasteriser, CoverageMatchesTheExactAreaInEachPixel) {
    struct Case {
        const char* name;
        std::vector<Pt> pts;
    };
    const Case cases[] = {
        {"half-pixel square", {{1.5, 1.5}, {4.5, 1.5}, {4.5, 4.5}, {1.5, 4.5}}},
        {"triangle", {{0.3, 0.2}, {9.7, 1.1}, {4.2, 8.9}}},
        {"rotated square", {{5, 0.5}, {9.5, 5}, {5, 9.5}, {0.5, 5}}},
        {"thin sliver", {{0.25, 2.1}, {9.75, 2.6}, {9.75, 3.0}, {0.25, 2.4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(12, 12);
        f.FillTexture(255, 255, 255, 255);
        ASSERT_EQ(f.Begin(), 1);
        KW3DPOLY poly{};
        for (size_t i = 0; i < c.pts.size(); ++i) poly.v[i] = {float(c.pts[i].x), float(c.pts[i].y), 1, 1, 0, 0, 1};
        poly.nVertices = int(c.pts.size());
        ASSERT_TRUE(f.ab->DrawPoly(&poly, 1, 1));
        f.ab->EndFrame();
        double drawn = 0, exact = 0, worst = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const double a = AreaInPixel(c.pts, x, y), got = f.Px(x, y)[0] / 255.0;
                drawn += got;
                exact += a;
                worst = std::max(worst, std::fabs(got - a));
            }
        // Sub-samples of 1/1024 a pixel, the colour truncated to a byte.
        EXPECT_LT(worst, 0.035);
        EXPECT_NEAR(drawn, exact, 0.01 * exact + 0.05);
    }
    // The half-pixel square exactly: corners a quarter, sides a half, inside whole.
    Frame f(6, 6);
    f.FillTexture(255, 255, 255, 255);
    ASSERT_EQ(f.Begin(), 1);
    KW3DPOLY sq = Polygon({{1.5, 1.5}, {4.5, 1.5}, {4.5, 4.5}, {1.5, 4.5}});
    f.ab->DrawPoly(&sq, 1, 1);
    f.ab->EndFrame();
    const BYTE want[6][6] = {{0, 0, 0, 0, 0, 0},      {0, 63, 127, 127, 63, 0},   {0, 127, 255, 255, 127, 0},
                             {0, 127, 255, 255, 127, 0}, {0, 63, 127, 127, 63, 0}, {0, 0, 0, 0, 0, 0}};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(f.Px(x, y)[0], want[y][x]) << x << "," << y;
}

TEST(Rasteriser, ScanConversionSplitsAndFill) {
    // Vertices within 1/64 of one y: every edge is dropped and nothing is drawn.
    {
        Frame f(8, 8);
        f.FillTexture(255, 255, 255, 255);
        ASSERT_EQ(f.Begin(), 1);
        KW3DPOLY flat = Polygon({{1, 3.25}, {6, 3.26}, {4, 3.25 + 1.0 / 64}});
        f.ab->DrawPoly(&flat, 1, 1);
        for (int y = 0; y < 8; ++y) EXPECT_EQ(PiecesIn(*f.ab, y), 0);
    }
    // A vertex on an integer y keeps its scanline whole; one inside a scanline splits it there.
    {
        Frame f(8, 8);
        ASSERT_EQ(f.Begin(), 1);
        KW3DPOLY onBorder = Polygon({{1, 1}, {6, 1}, {6, 4}, {3.5, 3}, {1, 4}});
        f.ab->DrawPoly(&onBorder, 1, 1);
        EXPECT_EQ(PiecesIn(*f.ab, 1), 1);
        EXPECT_EQ(PiecesIn(*f.ab, 2), 1);
        EXPECT_EQ(PiecesIn(*f.ab, 3), 2);  // two pieces beside the notch
        ASSERT_EQ(f.Begin(), 1);
        KW3DPOLY inside = Polygon({{1, 1}, {6, 1}, {6, 4}, {3.5, 2.5}, {1, 4}});
        f.ab->DrawPoly(&inside, 1, 1);
        EXPECT_EQ(PiecesIn(*f.ab, 1), 1);
        EXPECT_EQ(PiecesIn(*f.ab, 2), 3);  // above the notch's tip, then its two sides
        // Equal keys: the piece inserted later comes first.
        const CScanlineIntersect* first = f.ab->m_heads[2];
        EXPECT_EQ(first->y0, 2 * 16384 + 8192);
        EXPECT_EQ(first->y1, 3 * 16384);
        EXPECT_EQ(first->link->y0, 2 * 16384);
        EXPECT_EQ(first->link->y1, 2 * 16384 + 8192);
    }
    // Even-odd: a polygon that runs round two overlapping squares leaves their overlap empty.
    {
        Frame f(10, 10);
        f.FillTexture(255, 255, 255, 255);
        ASSERT_EQ(f.Begin(), 1);
        KW3DPOLY twice = Polygon({{1, 1}, {5, 1}, {5, 5}, {1, 5}, {1, 1}, {3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}});
        f.ab->DrawPoly(&twice, 1, 1);
        f.ab->EndFrame();
        EXPECT_EQ(f.Px(4, 4)[0], 0);
        EXPECT_EQ(f.Px(3, 1)[0], 255);
        EXPECT_EQ(f.Px(1, 4)[0], 255);
        EXPECT_EQ(f.Px(6, 6)[0], 255);
        EXPECT_EQ(f.Px(8, 8)[0], 0);
    }
}

TEST(Rasteriser, PiecesMeetingInAPixel) {
    // Texture: blue on the left texel, red on the right one, sampled nearest.
    Frame f(10, 4, 2, 1);
    f.SetTexel(0, 0, 255, 0, 0, 255);
    f.SetTexel(1, 0, 0, 0, 255, 255);
    ASSERT_EQ(f.Begin(), 1);
    // A blue piece over the top half of pixels 1..3, then a red one over pixels 2..7 whole.
    KW3DPOLY blue = Polygon({{1.5, 1}, {3.5, 1}, {3.5, 1.5}, {1.5, 1.5}}, {{0, 0}, {0.4, 0}, {0.4, 0}, {0, 0}});
    KW3DPOLY red = Polygon({{2, 1}, {7, 1}, {7, 2}, {2, 2}}, {{0.6, 0}, {0.9, 0}, {0.9, 0}, {0.6, 0}});
    f.ab->DrawPoly(&blue, 1, 1);
    f.ab->DrawPoly(&red, 1, 1);
    // The whole-pixel piece at pixel 3 walks without a mask.
    SCANLINESTEP s{};
    CScanlineIntersect* redPiece = f.ab->m_heads[1]->link;
    ASSERT_NE(redPiece, nullptr);
    redPiece->PreStep(&s, 1, nullptr, KW3DRS_AFFINE);
    EXPECT_NE(s.segments, -1);  // its left edge lies on pixel 2's border
    redPiece->Step(&s, KW3DRS_AFFINE, 0);
    EXPECT_EQ(s.segments, -1);
    f.ab->EndFrame();
    // Pixel 1: half of it blue (a quarter coverage: half across, half down).
    EXPECT_EQ(f.Px(1, 1)[0], (255 * 256) >> 10);
    // Pixel 3: the blue half first, then the whole red piece replaces the sums; the coverage
    // sum 512 + 1024 is held at 1024, so the red is written as it is.
    EXPECT_EQ(f.Px(3, 1)[0], 0);
    EXPECT_EQ(f.Px(3, 1)[2], 255);
    // Pixel 2: the red piece starts on its border, so it has a mask: it keeps the lower half.
    EXPECT_EQ(f.Px(2, 1)[0], 127);
    EXPECT_EQ(f.Px(2, 1)[2], 127);
    EXPECT_EQ(f.Px(7, 1)[2], 0);  // the right edge on pixel 7's border covers nothing of it
}

TEST(Rasteriser, AlphaTableAndPartialCoverage) {
    Frame f(4, 2);
    EXPECT_EQ(f.ab->m_alpha[0], 0);
    EXPECT_EQ(f.ab->m_alpha[256], 512);
    EXPECT_EQ(f.ab->m_alpha[512], 724);
    EXPECT_EQ(f.ab->m_alpha[1024], 1024);
    // A half-covered pixel over grey 200: half the white plus about 29 % of the grey.
    f.FillTexture(255, 255, 255, 255);
    f.FillDst(200, 200, 200, 200);
    ASSERT_EQ(f.Begin(), 1);
    KW3DPOLY half = Polygon({{0.5, 0}, {2, 0}, {2, 1}, {0.5, 1}});
    f.ab->DrawPoly(&half, 1, 1);
    f.ab->EndFrame();
    EXPECT_EQ(f.Px(0, 0)[0], ((255 * 512) >> 10) + ((200 * (1024 - 724)) >> 10));
    EXPECT_EQ(f.Px(1, 0)[0], 255);
    EXPECT_EQ(f.Px(2, 0)[0], 200);
    EXPECT_EQ(f.Px(0, 1)[0], 200);
}

TEST(Rasteriser, ClippedAtTheBordersWithTheTextureFollowing) {
    // Texture texels 0..11 in blue; a quad from x = -3 to 9 maps texel i onto pixel i - 3.
    Frame f(6, 4, 12, 1);
    for (LONG i = 0; i < 12; ++i) f.SetTexel(i, 0, BYTE(10 * i + 5), 0, 0, 255);
    ASSERT_EQ(f.Begin(), 1);
    KW3DPOLY wide = Polygon({{-3, -1.5}, {9, -1.5}, {9, 2.5}, {-3, 2.5}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    f.ab->DrawPoly(&wide, 12.0 / 12, 1.0 / 4);
    f.ab->EndFrame();
    for (LONG x = 0; x < 5; ++x) {
        EXPECT_EQ(f.Px(x, 0)[0], 10 * (x + 3) + 5) << x;
        EXPECT_EQ(f.Px(x, 1)[0], 10 * (x + 3) + 5) << x;
    }
    // Row 2 is half covered; row 3 not at all.
    EXPECT_EQ(f.Px(1, 2)[0], ((10 * 4 + 5) * 512) >> 10);
    EXPECT_EQ(f.Px(1, 3)[0], 0);
}

TEST(Rasteriser, PerspectiveIsCorrectedByW) {
    // A texture whose texel i holds i, across a quad whose right side is twice as far (w = 2):
    // halfway across the screen lies a third of the way into the texture, not half.
    Frame f(100, 10, 256, 1);
    for (LONG i = 0; i < 256; ++i) f.SetTexel(i, 0, BYTE(i), 0, 0, 255);
    f.p.nRenderMode = KW3DRS_PERSPECTIVE;
    f.p.dwFlags = 3;
    ASSERT_EQ(f.Begin(), 1);
    KW3DPOLY quad = Polygon({{0, 0}, {100, 0}, {100, 10}, {0, 10}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    quad.v[1].w = quad.v[2].w = 2;
    f.ab->DrawPoly(&quad, 1, 1);
    EXPECT_EQ(f.ab->m_heads[5]->sampler, ABuf_SamplePerspective);
    f.ab->EndFrame();
    EXPECT_NEAR(f.Px(50, 5)[0], 256 / 3, 2);
    EXPECT_NEAR(f.Px(25, 5)[0], 256 * (0.25 * 0.5) / (1 - 0.25 * 0.5), 2);  // u/w over 1/w
    EXPECT_NEAR(f.Px(1, 5)[0], 1, 2);
    // The same quad with w = 1 everywhere: linear.
    ASSERT_EQ(f.Begin(), 1);
    quad = Polygon({{0, 0}, {100, 0}, {100, 10}, {0, 10}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    f.ab->DrawPoly(&quad, 1, 1);
    f.ab->EndFrame();
    EXPECT_NEAR(f.Px(50, 5)[0], 128, 2);
}

TEST(Rasteriser, SpanSteppingEdgeCases) {
    A_Buffer ab;
    ab.Init();
    SCANLINESTEP s{};
    SUBPIXELMASK m{};
    // An edge on the pixel's left border covers whole rows.
    s.segments = 1;
    s.segStart[0] = {0, 0};
    s.segEnd[0] = {0, 16384};
    A_Buffer::GetSubPixelCoverage(&s, &m);
    EXPECT_EQ(ab.CountBits(&m), 1024);
    // A crossing at lx = 16384 sets no bits.
    s.segStart[0] = {16384, 0};
    s.segEnd[0] = {16384, 16384};
    A_Buffer::GetSubPixelCoverage(&s, &m);
    EXPECT_EQ(ab.CountBits(&m), 0);
    // A piece that covers the lower half of the scanline: full rows 16..31 strictly inside.
    s.segments = 2;
    s.segStart[0] = {0, 8192};
    s.segEnd[0] = {0, 16384};
    s.segStart[1] = {16384, 8192};
    s.segEnd[1] = {16384, 16384};
    A_Buffer::GetSubPixelCoverage(&s, &m);
    EXPECT_EQ(m.row[15], 0u);
    EXPECT_EQ(m.row[16], 0xFFFFFFFFu);
    EXPECT_EQ(ab.CountBits(&m), 512);
    // The same slanted edge's two halves add up to the pixel.
    s.segments = 1;
    s.segStart[0] = {0, 0};
    s.segEnd[0] = {16384, 16384};
    A_Buffer::GetSubPixelCoverage(&s, &m);
    EXPECT_NEAR(ab.CountBits(&m), 512, 32);

    tSCANEDGE left{}, right{};
    left.top = {2, 0, 1, 1, 0, 0, 1};
    left.bottom = {2, 4, 1, 1, 0, 0, 1};
    left.nX = 2 * 16384;
    right = left;
    right.top.x = right.bottom.x = 2.00001f;
    right.nX = 2 * 16384;  // the same x in Q14: a piece no wider than 1/16384
    left.a.u = 0;
    right.a.u = 5 * 16384;
    CScanlineIntersect piece;
    // Affine: the width for the x gradients is at least 1/16384.
    piece.SetCurVal(&left, &right, KW3DRS_AFFINE, 1, 2);
    piece.PreStep(&s, 1, nullptr, KW3DRS_AFFINE);
    EXPECT_EQ(s.finished, 1);  // the right edge ends in the first pixel
    EXPECT_EQ(piece.Step(&s, KW3DRS_AFFINE, 0), 0);
    s.finished = 0;
    piece.Step(&s, KW3DRS_AFFINE, 0);
    EXPECT_EQ(s.dudx.i, KwFixedDivQ14(5 * 16384, 1));
    // Perspective: narrower than 0.00001 pixel gives zero gradients.
    left.p = {0, 0, 0, 0, 1, 0};
    right.p = {0, 3, 0, 4, 2, 0};
    piece.SetCurVal(&left, &right, KW3DRS_PERSPECTIVE, 1, 2);
    EXPECT_EQ(piece.p.duwdx, 0.0f);
    EXPECT_EQ(piece.p.dwdx, 0.0f);
    right.nX = 4 * 16384;
    piece.SetCurVal(&left, &right, KW3DRS_PERSPECTIVE, 1, 2);
    EXPECT_FLOAT_EQ(piece.p.duwdx, 1.5f);
    EXPECT_EQ(ABuf_YAtX(0, 0, 16384, 16384, 8192), 8192);
}

// A sampler entry over the frame's texture with the position and scales given.
struct SamplerCase {
    const char* name;
    ABUF_SAMPLER sampler;
    LONG u, v;  // Q14 texels
    LONG sx, sy;
    BYTE want;  // blue
};

TEST(Rasteriser, SamplersAgainstHandComputedPixels) {
    // One row of four texels, blue 10, 50, 200, 90.
    Frame f(4, 4, 4, 1);
    const BYTE blues[4] = {10, 50, 200, 90};
    for (LONG i = 0; i < 4; ++i) f.SetTexel(i, 0, blues[i], 0, 0, 255);
    ASSERT_EQ(f.Begin(), 1);
    KwBuildBiCubicTables();
    const LONG one = 16384;
    const SamplerCase cases[] = {
        {"nearest past the right edge repeats the last texel", ABuf_SampleNearest, 7 * one, 0, one, one, 90},
        {"nearest before the left edge", ABuf_SampleNearest, -3 * one, 0, one, one, 10},
        {"bilinear past the right edge: texel size - 2, fraction 0", ABuf_SampleBilinear, 9 * one, 0, one, one,
         200},
        {"bilinear halfway", ABuf_SampleBilinear, one + one / 2, 0, one, one, 125},
        {"cubic on a texel", ABuf_SampleBicubic, 2 * one, 0, one, one, 200},
        {"cubic halfway: -1/16, 9/16, 9/16, -1/16", ABuf_SampleBicubic, one + one / 2, 0, one, one, 134},
        {"cubic taps past the border repeat it", ABuf_SampleBicubic, 3 * one + one / 2, 0, one, one, 83},
        {"cubic far left (floor phase)", ABuf_SampleBicubic, -20000, 0, one, one, 10},
        {"area two texels", ABuf_SampleBox, 2 * one, one / 2, 2 * one, one, 125},
        {"area half outside: the inside area + 1", ABuf_SampleBox, 0, one / 2, one, one, 9},
        {"mixed: cubic across, area down", ABuf_SampleMixed, 2 * one, one / 2, one, 2 * one, 200},
        {"mixed: area across, cubic down", ABuf_SampleMixed, 2 * one, 0, 2 * one, one, 125},
    };
    for (const SamplerCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScanlineIntersect piece;
        piece.texture = 0;
        piece.sx = c.sx;
        piece.sy = c.sy;
        tACTIVEREGIONLIST e{};
        e.piece = &piece;
        e.step.u.i = c.u;
        e.step.v.i = c.v;
        tKWPIXEL32 out{};
        c.sampler(&e, &out, &f.ab->m_param);
        EXPECT_EQ(out.b, c.want);
        EXPECT_EQ(out.a, c.sampler == ABuf_SampleBox && c.u == 0 ? 254 : 255);
    }
    // Perspective: u/w and 1/w, rounded to Q14; past the edge as bilinear.
    CScanlineIntersect piece;
    piece.texture = 0;
    tACTIVEREGIONLIST e{};
    e.piece = &piece;
    e.step.w = 0.5f;
    e.step.u.f = 0.75f;  // u = 1.5 texels
    tKWPIXEL32 out{};
    ABuf_SamplePerspective(&e, &out, &f.ab->m_param);
    EXPECT_EQ(out.b, 125);
    e.step.u.f = 4.0f;
    ABuf_SamplePerspective(&e, &out, &f.ab->m_param);
    EXPECT_EQ(out.b, 200);
}

TEST(Rasteriser, SamplersOnSmallAndLargeTextures) {
    // Bilinear on a one-texel texture reads only that texel.
    {
        Frame f(2, 2, 1, 1);
        f.SetTexel(0, 0, 77, 0, 0, 255);
        ASSERT_EQ(f.Begin(), 1);
        CScanlineIntersect piece;
        piece.texture = 0;
        tACTIVEREGIONLIST e{};
        e.piece = &piece;
        e.step.u.i = 8192;
        e.step.v.i = 8192;
        tKWPIXEL32 out{};
        ABuf_SampleBilinear(&e, &out, &f.ab->m_param);
        EXPECT_EQ(out.b, 77);
        e.step.w = 1;
        e.step.u.f = 0.5f;
        e.step.v.f = 0.5f;
        ABuf_SamplePerspective(&e, &out, &f.ab->m_param);
        EXPECT_EQ(out.b, 77);
    }
    // An area footprint of 1000 texels: the sums stay exact past 32 bits.
    {
        Frame f(2, 2, 1024, 1);
        f.FillTexture(255, 255, 255, 255);
        ASSERT_EQ(f.Begin(), 1);
        CScanlineIntersect piece;
        piece.texture = 0;
        piece.sx = 1000 * 16384;
        piece.sy = 16384;
        tACTIVEREGIONLIST e{};
        e.piece = &piece;
        e.step.u.i = 512 * 16384;
        e.step.v.i = 8192;
        tKWPIXEL32 out{};
        ABuf_SampleBox(&e, &out, &f.ab->m_param);
        EXPECT_EQ(out.b, 255);
    }
}

TEST(Rasteriser, SamplerChoice) {
    struct Case {
        DWORD flags;
        KW3DRENDERSTATE mode;
        double sx, sy;
        ABUF_SAMPLER want;
    };
    const DWORD both = KW3DFLAG_AREA | KW3DFLAG_CUBIC;
    const Case cases[] = {
        {3 | both, KW3DRS_PERSPECTIVE, 1, 1, ABuf_SamplePerspective},
        {2 | both, KW3DRS_AFFINE, 0.5, 0.5, ABuf_SampleNearest},
        {3 | both, KW3DRS_AFFINE, 1.0, 1.0, ABuf_SampleBilinear},  // DrawTriangle's scales
        {3 | both, KW3DRS_AFFINE, 2.0, 1.0, ABuf_SampleBox},
        {3 | KW3DFLAG_AREA, KW3DRS_AFFINE, 1.2, 1.0, ABuf_SampleBilinear},
        {3 | both, KW3DRS_AFFINE, 0.5, 0.5, ABuf_SampleBicubic},
        {3 | both, KW3DRS_AFFINE, 0.5, 1.2, ABuf_SampleMixed},
        {3 | KW3DFLAG_CUBIC, KW3DRS_AFFINE, 0.5, 1.2, ABuf_SampleBilinear},
    };
    for (const Case& c : cases) {
        Frame f(4, 4, 2, 2);
        f.p.dwFlags = c.flags;
        f.p.nRenderMode = c.mode;
        ASSERT_EQ(f.Begin(), 1);
        KW3DPOLY sq = Polygon({{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        f.ab->DrawPoly(&sq, c.sx, c.sy);
        ASSERT_NE(f.ab->m_heads[0], nullptr);
        EXPECT_EQ(f.ab->m_heads[0]->sampler, c.want) << c.flags << " " << c.sx << " " << c.sy;
    }
    // A triangle at sx = sy = 1: bilinear from quality 3, nearest below, whatever the bits.
    for (DWORD q : {1u, 2u, 3u, 4u}) {
        Frame f(4, 4, 2, 2);
        f.p.dwFlags = q | KW3DFLAG_AREA | KW3DFLAG_CUBIC;
        ASSERT_EQ(f.Begin(), 1);
        KW3DTRIANGLE t{};
        t.v[0] = {0, 0, 1, 1, 0, 0, 1};
        t.v[1] = {3, 0, 1, 1, 1, 0, 1};
        t.v[2] = {0, 3, 1, 1, 0, 1, 1};
        f.ab->DrawTriangle(&t);
        EXPECT_EQ(f.ab->m_heads[0]->sampler, q >= 3 ? ABuf_SampleBilinear : ABuf_SampleNearest) << q;
    }
}

void MarkOverlay(BYTE* dst, const BYTE*, BYTE opacity) {
    dst[0] = opacity;
}

TEST(Rasteriser, CompositorModes) {
    // Destination (B, G, R, A) 100, 150, 200, 128; source sums 80, 120, 60, 200.
    struct Case {
        LONG mode;
        LONG opacity, alpha;
        BYTE want[4];
    };
    const LONG full = 16384, half = 8192;
    const Case cases[] = {
        {0, full, 1024, {80, 120, 60, 200}},
        {0, half, 1024, {80, 120, 60, 200}},  // mode 0 ignores the opacity
        {0, full, 724, {109, 163, 118, 237}},
        {1, full, 1024, {180, 255, 255, 255}},
        {1, half, 1024, {140, 210, 230, 228}},
        {1, full, 512, {140, 210, 230, 228}},
        {2, full, 1024, {20, 30, 140, 128}},
        {2, half, 1024, {60, 90, 170, 128}},
        {3, full, 1024, {31, 70, 47, 100}},
        {3, half, 1024, {15, 35, 23, 50}},
        {4, full, 1024, {101, 152, 103, 255}},
        {4, half, 1024, {100, 150, 150, 228}},
        {5, full, 1024, {133, 172, 211, 183}},
        {5, half, 1024, {116, 161, 205, 155}},
        {12, full, 1024, {38, 58, 56, 128}},
        {12, full, 512, {69, 103, 127, 128}},
        {6, full, 1024, {100, 150, 200, 128}},
        {9, half, 512, {100, 150, 200, 128}},
        {11, full, 1024, {100, 150, 200, 128}},
        {-1, full, 1024, {255, 150, 200, 128}},
        {-1, half, 1024, {127, 150, 200, 128}},
    };
    const tKWOVERLAY overlay{MarkOverlay, nullptr, nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " opacity " << c.opacity << " alpha " << c.alpha);
        BYTE pixel[4] = {100, 150, 200, 128};
        tKWDIBXCHGPARAMS t{}, d{};
        ASSERT_EQ(KwXCHGGetFunctionPointers(28, 28, 0x23, &t, nullptr), S_OK);
        ASSERT_EQ(KwXCHGGetFunctionPointers(28, 28, 0x23, &d, nullptr), S_OK);
        t.pDst = pixel;
        const tKWCOMPOSITEPARAMS cp{16, c.mode, 1.0f, &overlay};
        ABuf_CompositePixel(&cp, c.opacity, &t, &d, c.alpha, 60, 120, 80, 200);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(pixel[k], c.want[k]) << "channel " << k;
        EXPECT_EQ(t.pDst, pixel + 4);
    }
    // Mode 12 with a transparent destination leaves it alone; an opaque source blacks it.
    BYTE pixel[4] = {100, 150, 200, 0};
    tKWDIBXCHGPARAMS t{}, d{};
    KwXCHGGetFunctionPointers(28, 28, 0x23, &t, nullptr);
    KwXCHGGetFunctionPointers(28, 28, 0x23, &d, nullptr);
    t.pDst = pixel;
    const tKWCOMPOSITEPARAMS cp{16, 12, 1.0f, nullptr};
    ABuf_CompositePixel(&cp, 16384, &t, &d, 1024, 60, 120, 80, 255);
    EXPECT_EQ(pixel[0], 100);
    pixel[3] = 90;
    t.pDst = pixel;
    ABuf_CompositePixel(&cp, 16384, &t, &d, 1024, 60, 120, 80, 255);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[3], 90);
}

TEST(Rasteriser, CallsAndRefusals) {
    // DrawPoly scales the caller's u and v to texels; DrawTriangle leaves its record alone.
    {
        Frame f(8, 8, 10, 20);
        ASSERT_EQ(f.Begin(), 1);
        KW3DPOLY sq = Polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        EXPECT_TRUE(f.ab->DrawPoly(&sq, 1, 1));
        EXPECT_EQ(sq.v[2].u, 10.0f);
        EXPECT_EQ(sq.v[2].v, 20.0f);
        f.p.dwFlags = 3;  // bilinear: width - 1, height - 1
        ASSERT_EQ(f.Begin(), 1);
        sq = Polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        f.ab->DrawPoly(&sq, 1, 1);
        EXPECT_EQ(sq.v[2].u, 9.0f);
        KW3DTRIANGLE t{};
        t.v[0] = {0, 0, 1, 1, 0, 0, 1};
        t.v[1] = {3, 0, 1, 1, 1, 0, 1};
        t.v[2] = {0, 3, 1, 1, 0, 1, 1};
        const KW3DTRIANGLE before = t;
        EXPECT_TRUE(f.ab->DrawTriangle(&t));
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    }
    // Refusals: textures of two types, 37 vertices, a texture index past the count.
    {
        Frame f(8, 8, 2, 2);
        Dib other(KWPT_RGB24, 2, 2);
        f.p.pTexture[1] = other.h;
        f.p.nTextures = 2;
        EXPECT_EQ(f.Begin(), 0);
        f.p.nTextures = 1;
        ASSERT_EQ(f.Begin(), 1);
        KW3DPOLY many{};
        many.nVertices = 37;
        for (int i = 0; i < 36; ++i)
            many.v[i] = {float(4 + 3 * std::cos(i * 0.17)), float(4 + 3 * std::sin(i * 0.17)), 1, 1, 0, 0, 1};
        EXPECT_FALSE(f.ab->DrawPoly(&many, 1, 1));
        KW3DPOLY sq = Polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
        sq.nTexture = 1;
        EXPECT_FALSE(f.ab->DrawPoly(&sq, 1, 1));
        sq.nTexture = -1;
        EXPECT_FALSE(f.ab->DrawPoly(&sq, 1, 1));
        sq.nVertices = 2;
        sq.nTexture = 0;
        EXPECT_FALSE(f.ab->DrawPoly(&sq, 1, 1));
        for (int y = 0; y < 8; ++y) EXPECT_EQ(PiecesIn(*f.ab, y), 0);
    }
    // Type pairs without the 8-bit exchange path are refused.
    {
        Frame f(4, 4, 2, 2, KWPT_RGBA32, KWPT_RGBA64);
        EXPECT_EQ(f.Begin(), 0);
        Frame g(4, 4, 2, 2, KWPT_RGBAFLOAT, KWPT_RGBA32);
        EXPECT_EQ(g.Begin(), 0);
        Frame h(4, 4, 2, 2, KWPT_RGB24, KWPT_RGBA32);
        EXPECT_EQ(h.Begin(), 1);
    }
    // Opacity 1.0: both exchange opacity fields 0 and the Q14 opacity 16384.
    {
        Frame f(4, 4);
        ASSERT_EQ(f.Begin(), 1);
        EXPECT_EQ(f.ab->m_param.xchgTexture.Options.nOpacity16, 0);
        EXPECT_EQ(f.ab->m_param.xchgTexture.Options.nOpacity8, 0);
        EXPECT_EQ(f.ab->m_opacity, 16384);
        EXPECT_EQ(f.ab->m_param.xchgTexture.Options.nMode, 1u);
    }
    // No pool (a failed Init): the frame is refused.
    {
        A_Buffer ab;
        kwimaging::FailBlockAllocAfter(0);
        ab.Init();
        kwimaging::FailBlockAllocAfter(-1);
        Dib d(KWPT_RGBA32, 4, 4), t(KWPT_RGBA32, 2, 2);
        tA_BUFFER_PARAM p{};
        p.pDst = d.h;
        p.pTexture[0] = t.h;
        p.nTextures = 1;
        p.nRenderMode = KW3DRS_AFFINE;
        EXPECT_EQ(ab.BeginFrame(&p), 0);
        EXPECT_EQ(ab.BeginFrame(nullptr), 0);
    }
    // A top-down destination draws nothing.
    {
        Frame f(4, 4);
        f.FillTexture(255, 255, 255, 255);
        f.dst.h->biHeight = -4;
        f.Begin();
        KW3DPOLY sq = Polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
        f.ab->DrawPoly(&sq, 1, 1);
        f.ab->EndFrame();
        f.dst.h->biHeight = 4;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(f.Px(x, y)[0], 0);
    }
}

TEST(Rasteriser, HostileCoordinatesAreHarmless) {
    // Vertices far outside the frame, infinite or not a number: clipped or dropped, never a
    // trap or a write outside the destination.
    const float nan = std::nanf(""), inf = INFINITY;
    const std::vector<std::vector<Pt>> cases = {
        {{-1e30, -1e30}, {1e30, -1e30}, {1e30, 1e30}, {-1e30, 1e30}},
        {{0, 0}, {double(inf), 2}, {3, double(inf)}},
        {{double(nan), 1}, {5, 1}, {5, 5}},
        {{1, 1}, {5, double(nan)}, {5, 5}, {1, 5}},
    };
    for (const auto& pts : cases) {
        for (KW3DRENDERSTATE mode : {KW3DRS_AFFINE, KW3DRS_PERSPECTIVE}) {
            Frame f(8, 8);
            f.FillTexture(255, 255, 255, 255);
            f.p.nRenderMode = mode;
            f.p.dwFlags = 3;
            ASSERT_EQ(f.Begin(), 1);
            KW3DPOLY poly{};
            for (size_t i = 0; i < pts.size(); ++i)
                poly.v[i] = {float(pts[i].x), float(pts[i].y), 1, 1, float(i % 2), float(i / 2), 1};
            poly.nVertices = int(pts.size());
            f.ab->DrawPoly(&poly, 1, 1);
            f.ab->EndFrame();
        }
    }
    // The frame-filling square of the first case covers every pixel.
    Frame f(8, 8);
    f.FillTexture(255, 255, 255, 255);
    ASSERT_EQ(f.Begin(), 1);
    KW3DPOLY huge = Polygon({{-1e6, -1e6}, {1e6, -1e6}, {1e6, 1e6}, {-1e6, 1e6}});
    f.ab->DrawPoly(&huge, 1, 1);
    f.ab->EndFrame();
    EXPECT_EQ(f.Px(0, 0)[0], 255);
    EXPECT_EQ(f.Px(6, 7)[0], 255);
}

TEST(Rasteriser, LimitsGrowWithTheFrame) {
    // A 2160-row destination: rows past 2,047 have their lists and are drawn.
    {
        Frame f(3840, 2160);
        f.FillTexture(255, 255, 255, 255);
        ASSERT_EQ(f.Begin(), 1);
        KW3DPOLY band = Polygon({{10, 2100}, {20, 2100}, {20, 2150}, {10, 2150}});
        f.ab->DrawPoly(&band, 1, 1);
        f.ab->EndFrame();
        EXPECT_EQ(f.Px(15, 2120)[0], 255);
        EXPECT_EQ(f.Px(15, 2159)[0], 0);
    }
    // More than 4,000 pieces in a frame: the pool grows instead of relinking pieces in use. Each
    // row samples its own texture row, so a record taken over by another row shows.
    {
        Frame f(4, 4500, 1, 256);
        for (LONG j = 0; j < 256; ++j) f.SetTexel(0, j, BYTE(j), 0, 0, 255);
        ASSERT_EQ(f.Begin(), 1);
        KW3DPOLY tall = Polygon({{0, 0}, {3, 0}, {3, 4500}, {0, 4500}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        f.ab->DrawPoly(&tall, 1, 1);
        f.ab->EndFrame();
        int wrong = 0;
        for (int y = 0; y < 4500; ++y) wrong += std::abs(f.Px(1, y)[0] - (y * 256) / 4500) > 1 || f.Px(3, y)[3] != 0;
        EXPECT_EQ(wrong, 0);
    }
    // Three hundred pieces active at once in one scanline.
    {
        Frame f(8, 2);
        f.FillTexture(0, 0, 255, 255);
        ASSERT_EQ(f.Begin(), 1);
        for (int i = 0; i < 300; ++i) {
            KW3DPOLY sq = Polygon({{1.25, 0}, {6.5, 0}, {6.5, 1}, {1.25, 1}});
            ASSERT_TRUE(f.ab->DrawPoly(&sq, 1, 1));
        }
        EXPECT_EQ(PiecesIn(*f.ab, 0), 300);
        f.ab->EndFrame();
        EXPECT_EQ(f.Px(3, 0)[2], 255);
        EXPECT_EQ(f.Px(1, 0)[2], (255 * 768) >> 10);
        EXPECT_EQ(f.Px(7, 0)[2], 0);
    }
}

}  // namespace
