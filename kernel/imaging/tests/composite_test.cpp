// Compositing one image over another: the built-in modes and the overlay compositors against
// hand-computed pixels, the choice between the unscaled and the sub-pixel path, the sub-pixel
// path's coverage and sampling, and the refusals that leave the destination untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/foundation/cpuinfo.h"
#include "kernel/imaging/kwcomposite.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Dib;

struct Px {
    BYTE b, g, r, a;
};

void Put(const Dib& dib, LONG x, LONG y, Px p) {
    BYTE* at = dib.Row(y) + 4 * x;
    at[0] = p.b;
    at[1] = p.g;
    at[2] = p.r;
    at[3] = p.a;
}
Px Get(const Dib& dib, LONG x, LONG y) {
    const BYTE* at = dib.Row(y) + 4 * x;
    return {at[0], at[1], at[2], at[3]};
}
void FillDib(const Dib& dib, Px p) {
    for (LONG y = 0; y < dib.h->biHeight; ++y)
        for (LONG x = 0; x < dib.h->biWidth; ++x) Put(dib, x, y, p);
}
std::vector<BYTE> Bytes(const Dib& dib) {
    const BYTE* b = dib.Bits();
    return std::vector<BYTE>(b, b + static_cast<size_t>(dib.Stride()) * dib.h->biHeight);
}
testing::AssertionResult SamePx(Px g, Px w) {
    if (g.b == w.b && g.g == w.g && g.r == w.r && g.a == w.a) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got (" << int(g.b) << "," << int(g.g) << "," << int(g.r) << "," << int(g.a)
                                       << ") want (" << int(w.b) << "," << int(w.g) << "," << int(w.r) << ","
                                       << int(w.a) << ")";
}
#define EXPECT_PX(got, want) EXPECT_TRUE(SamePx((got), (want)))

// A compositor that records the opacity bytes its two blends receive.
std::vector<int> g_pixelWeights, g_rowWeights;
void RecordPixel(BYTE*, const BYTE*, BYTE o) {
    g_pixelWeights.push_back(o);
}
void RecordRow(BYTE*, const BYTE*, BYTE o, int) {
    g_rowWeights.push_back(o);
}
const tKWOVERLAY kRecorder{RecordPixel, RecordRow, nullptr};

TEST(CompositeModes, OnePixelThroughTheEntryMatchesTheHandComputedTable) {
    struct Case {
        LONG mode;
        float opacity;
        Px src, dst, want;
    };
    const Case cases[] = {
        // Over at half opacity: o 127, coverage 49.
        {KWCOMPOSITE_OVER, 0.5f, {100, 100, 100, 100}, {10, 20, 30, 40}, {56, 64, 73, 49}},
        // Over at full opacity with a clear source still adds its colour and clears the alpha.
        {KWCOMPOSITE_OVER, 1.0f, {10, 0, 0, 0}, {100, 100, 100, 100}, {110, 100, 100, 0}},
        {KWCOMPOSITE_INVSRCALPHA, 1.0f, {100, 100, 100, 100}, {10, 20, 30, 40}, {103, 107, 111, 195}},
        // The blend step truncates toward zero (a floor would give 50 for blue).
        {KWCOMPOSITE_DSTALPHA, 1.0f, {50, 60, 70, 128}, {200, 150, 100, 255}, {51, 61, 71, 255}},
        {KWCOMPOSITE_DSTALPHA, 1.0f, {50, 60, 70, 128}, {200, 150, 100, 0}, {200, 150, 100, 0}},
        {KWCOMPOSITE_MULTIPLY, 0.0f, {100, 100, 100, 100}, {10, 20, 30, 40}, {0, 0, 0, 0}},
        {KWCOMPOSITE_MULTIPLY, 1.0f, {255, 128, 0, 255}, {10, 200, 30, 40}, {10, 100, 0, 40}},
        {KWCOMPOSITE_SUBTRACT, 1.0f, {5, 50, 5, 99}, {10, 20, 30, 40}, {5, 0, 25, 40}},
        {KWCOMPOSITE_SUBTRACT, 0.5f, {20, 20, 20, 99}, {10, 20, 30, 40}, {0, 10, 20, 40}},
        {KWCOMPOSITE_ADD, 1.0f, {200, 10, 20, 200}, {100, 10, 20, 100}, {255, 20, 40, 255}},
        {KWCOMPOSITE_ADD, 0.5f, {200, 10, 20, 200}, {100, 10, 20, 100}, {200, 15, 30, 200}},
        // Over-add at full opacity: an opaque source is copied, a clear one leaves the pixel.
        {KWCOMPOSITE_OVERADD, 1.0f, {1, 2, 3, 255}, {100, 100, 100, 100}, {1, 2, 3, 255}},
        {KWCOMPOSITE_OVERADD, 1.0f, {1, 2, 3, 0}, {100, 100, 100, 100}, {100, 100, 100, 100}},
        {KWCOMPOSITE_OVERADD, 1.0f, {50, 50, 50, 128}, {100, 100, 100, 100}, {100, 100, 100, 228}},
        {KWCOMPOSITE_MAXALPHA, 1.0f, {0, 0, 0, 100}, {100, 100, 100, 200}, {22, 22, 22, 255}},
        {KWCOMPOSITE_MINALPHA, 0.0f, {0, 0, 0, 100}, {100, 100, 100, 200}, {100, 100, 100, 200}},
        // Opacities outside 0..1 are clamped.
        {KWCOMPOSITE_ADD, 3.0f, {100, 10, 20, 100}, {100, 10, 20, 100}, {200, 20, 40, 200}},
        {KWCOMPOSITE_ADD, -2.0f, {100, 10, 20, 100}, {100, 10, 20, 100}, {100, 10, 20, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " opacity " << c.opacity);
        Dib dst(KWPT_RGBA32, 1, 1), src(KWPT_DEEP32, 1, 1);
        Put(dst, 0, 0, c.dst);
        Put(src, 0, 0, c.src);
        const tKWCOMPOSITEPARAMS params{16, c.mode, c.opacity, nullptr};
        ASSERT_EQ(KwDibComposite(dst.h, nullptr, nullptr, 0, src.h, nullptr, nullptr, 0, &params, 0), S_OK);
        EXPECT_PX(Get(dst, 0, 0), c.want);
    }
}

TEST(CompositeModes, VectorRowsGiveTheScalarRowsBytes) {
    // Random pixels (colours not above their alpha and above it), rows of 37 so that the vector
    // part and the scalar rest both run; every mode at full and at partial opacity.
    Dib src(KWPT_RGBA32, 37, 9), start(KWPT_RGBA32, 37, 9);
    unsigned seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (BYTE* b : {src.Bits(), start.Bits()})
        for (LONG i = 0; i < 37 * 9 * 4; ++i) b[i] = BYTE(next());
    for (LONG mode = 0; mode < 12; ++mode)
        for (float opacity : {1.0f, 0.7f}) {
            std::vector<BYTE> results[2];
            for (int scalar = 0; scalar < 2; ++scalar) {
                KwCpu_SetTestLimit(scalar ? 5 : -1, scalar ? FALSE : TRUE);
                Dib dst(KWPT_RGBA32, 37, 9);
                std::memcpy(dst.Bits(), start.Bits(), size_t(37) * 9 * 4);
                const tKWCOMPOSITEPARAMS params{16, mode, opacity, nullptr};
                ASSERT_EQ(KwDibComposite(dst.h, nullptr, nullptr, 0, src.h, nullptr, nullptr, 0, &params, 0), S_OK);
                results[scalar] = Bytes(dst);
            }
            KwCpu_SetTestLimit(-1, TRUE);
            EXPECT_EQ(results[0], results[1]) << "mode " << mode << " opacity " << opacity;
        }
}

TEST(CompositeModes, TheCoverageBlendDividesExactlyForEveryColourAndCoverage) {
    // Mode 5 at full opacity takes the coverage 255 - As: every source colour over every
    // coverage against the truncated quotient written out here.
    for (int cs = 0; cs < 256; ++cs)
        for (int as = 0; as < 255; ++as) {
            const int k = 255 - as;
            const BYTE src[4] = {BYTE(cs), BYTE(cs), BYTE(cs), BYTE(as)};
            BYTE dst[4] = {17, 17, 17, 0};
            KwComposite_BlendPixelFull(KWCOMPOSITE_INVSRCALPHA, dst, src);
            const int s = std::min(cs * 255 / k, 255);
            ASSERT_EQ(dst[0], 17 + (s - 17) * k / 256) << "colour " << cs << " coverage " << k;
        }
}

TEST(CompositeModes, RowKernelsCoverEveryPixelOfARectangleAndNoOther) {
    Dib dst(KWPT_RGBA32, 6, 4), src(KWPT_RGBA32, 3, 3);
    FillDib(dst, {10, 10, 10, 10});
    FillDib(src, {1, 2, 3, 4});
    const RECT d{2, 1, 5, 3}, s{0, 1, 3, 3};
    const tKWCOMPOSITEPARAMS params{16, KWCOMPOSITE_ADD, 1.0f, nullptr};
    ASSERT_EQ(KwDibComposite(dst.h, nullptr, &d, 0, src.h, nullptr, &s, 0, &params, 0), S_OK);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 6; ++x) {
            const bool in = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_PX(Get(dst, x, y), (in ? Px{11, 12, 13, 14} : Px{10, 10, 10, 10}));
        }
    // A rectangle wholly outside the destination draws nothing and succeeds.
    const RECT away{10, 10, 13, 12};
    const std::vector<BYTE> before = Bytes(dst);
    EXPECT_EQ(KwDibComposite(dst.h, nullptr, &away, 0, src.h, nullptr, &s, 0, &params, 0), S_OK);
    EXPECT_EQ(Bytes(dst), before);
}

TEST(OverlayCompositors, PixelBlendsMatchTheHandComputedTable) {
    struct Case {
        const char* name;
        int opacity;
        Px src, dst, want;
    };
    const Case cases[] = {
        {"Cut", 255, {60, 60, 60, 100}, {200, 100, 50, 150}, {50, 40, 0, 50}},
        {"Cut", 0, {60, 60, 60, 255}, {200, 100, 50, 150}, {0, 0, 0, 0}},
        {"Screen", 0, {9, 9, 9, 200}, {10, 20, 30, 100}, {10, 20, 30, 255}},
        {"Screen", 255, {255, 0, 255, 0}, {10, 20, 30, 0}, {255, 20, 255, 0}},
        {"Overlay", 255, {100, 100, 100, 60}, {127, 128, 200, 50}, {99, 101, 189, 110}},
        {"Hard Light", 255, {127, 128, 100, 60}, {100, 100, 127, 50}, {99, 101, 99, 110}},
        {"Burn", 255, {100, 100, 100, 7}, {200, 200, 200, 33}, {116, 116, 116, 33}},
        {"Dodge", 255, {200, 200, 200, 10}, {100, 100, 100, 20}, {255, 255, 255, 30}},
        {"Darken", 255, {50, 200, 50, 10}, {100, 100, 100, 20}, {50, 100, 50, 10}},
        {"Lighten", 255, {50, 200, 50, 10}, {100, 100, 100, 20}, {100, 200, 100, 20}},
        {"Difference", 255, {50, 200, 100, 10}, {100, 100, 100, 20}, {50, 100, 0, 30}},
        {"Difference Squared", 255, {50, 200, 100, 10}, {100, 100, 100, 20}, {9, 39, 0, 30}},
        // Half opacity mixes toward the unchanged destination.
        {"Difference", 128, {0, 0, 0, 0}, {200, 100, 50, 0}, {200, 100, 50, 0}},
        {"Darken", 128, {0, 0, 0, 0}, {200, 100, 50, 0}, {99, 49, 24, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.opacity);
        const tKWOVERLAY* overlay = nullptr;
        for (int i = 0; i < KwOverlay_GetCompositorCount(); ++i) {
            char name[32];
            KwOverlay_GetCompositor(i)->pfnGetInfo(name, sizeof name, nullptr);
            if (std::strcmp(name, c.name) == 0) overlay = KwOverlay_GetCompositor(i);
        }
        ASSERT_NE(overlay, nullptr);
        BYTE d[4] = {c.dst.b, c.dst.g, c.dst.r, c.dst.a};
        const BYTE s[4] = {c.src.b, c.src.g, c.src.r, c.src.a};
        overlay->pfnBlendPixel(d, s, static_cast<BYTE>(c.opacity));
        EXPECT_PX((Px{d[0], d[1], d[2], d[3]}), c.want);
        // The row blend gives the same pixel at every position, the four-at-a-time part and the rest.
        BYTE rowD[7 * 4], rowS[7 * 4];
        const BYTE d0[4] = {c.dst.b, c.dst.g, c.dst.r, c.dst.a};
        for (int i = 0; i < 7; ++i) {
            std::memcpy(rowD + 4 * i, d0, 4);
            std::memcpy(rowS + 4 * i, s, 4);
        }
        overlay->pfnBlendRow(rowD, rowS, static_cast<BYTE>(c.opacity), 7);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(std::memcmp(rowD + 4 * i, d, 4), 0) << "pixel " << i;
    }
}

TEST(OverlayCompositors, LookupsByIndexAndGuid) {
    EXPECT_EQ(KwOverlay_GetCompositorCount(), 10);
    EXPECT_EQ(KwOverlay_GetCompositor(10), nullptr);
    EXPECT_EQ(KwOverlay_GetCompositor(-1), nullptr);
    GUID burn = {0xF7382D2C, 0xFDC9, 0x4E71, {0x8A, 0xB2, 0x91, 0x4D, 0x41, 0x5A, 0x84, 0x54}};
    EXPECT_EQ(KwOverlay_GetCompositorIndex(&burn), 5);
    EXPECT_EQ(KwOverlay_GetCompositor(&burn), KwOverlay_GetCompositor(5));
    GUID unknown = burn;
    unknown.Data4[7] ^= 1;
    EXPECT_EQ(KwOverlay_GetCompositorIndex(&unknown), -1);
    EXPECT_EQ(KwOverlay_GetCompositor(&unknown), nullptr);
    GUID got{};
    ASSERT_EQ(KwOverlay_GetCompositorGUID(0, &got), 1);
    const GUID cut = {0x41BBF5A0, 0x1A37, 0x41D9, {0xBA, 0x9E, 0xE9, 0xDD, 0x0B, 0x01, 0xDE, 0xC9}};
    EXPECT_EQ(std::memcmp(&got, &cut, sizeof got), 0);
    GUID untouched = burn;
    EXPECT_EQ(KwOverlay_GetCompositorGUID(10, &untouched), 0);
    EXPECT_EQ(std::memcmp(&untouched, &burn, sizeof burn), 0);
    // A short name buffer keeps the first characters and its terminator.
    char name[8];
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(KwOverlay_GetCompositor(3)->pfnGetInfo(name, 4, nullptr), S_OK);
    EXPECT_STREQ(name, "Har");
    const char* names[] = {"Cut",    "Screen",  "Overlay",    "Hard Light", "Dodge",
                           "Burn",   "Darken",  "Lighten",    "Difference", "Difference Squared"};
    for (int i = 0; i < 10; ++i) {
        char full[32];
        KwOverlay_GetCompositor(i)->pfnGetInfo(full, sizeof full, nullptr);
        EXPECT_STREQ(full, names[i]);
    }
}

TEST(CompositePaths, WholeQ14RectanglesTakeTheRowPathAndFractionalOnesThePixelPath) {
    Dib dst(KWPT_RGBA32, 8, 4), src(KWPT_RGBA32, 4, 2);
    const tKWCOMPOSITEPARAMS params{16, KWCOMPOSITE_OVERLAY, 0.2f, &kRecorder};
    const RECT s{0, 0, 4 * KWQ14_ONE, 2 * KWQ14_ONE};
    RECT d{2 * KWQ14_ONE, KWQ14_ONE, 6 * KWQ14_ONE, 3 * KWQ14_ONE};
    g_pixelWeights.clear();
    g_rowWeights.clear();
    ASSERT_EQ(KwDibComposite(dst.h, nullptr, &d, 0, src.h, nullptr, &s, 0, &params, KWDIB_SUBPIXELRECTS), S_OK);
    // Multiples of one pixel: the unscaled path, one row blend per row with trunc(0.2 x 255).
    EXPECT_TRUE(g_pixelWeights.empty());
    EXPECT_EQ(g_rowWeights, (std::vector<int>{51, 51}));
    // One Q14 unit off: the sub-pixel path, one pixel blend per touched pixel.
    d.left += 1;
    d.right += 1;
    g_rowWeights.clear();
    ASSERT_EQ(KwDibComposite(dst.h, nullptr, &d, 0, src.h, nullptr, &s, 0, &params, KWDIB_SUBPIXELRECTS), S_OK);
    EXPECT_TRUE(g_rowWeights.empty());
    ASSERT_EQ(g_pixelWeights.size(), 10u);  // 5 columns x 2 rows
    // Whole pixels take trunc(trunc(0.2 x 16384) x 255 / 16384) = 50; the right column covers
    // one unit of its pixel and gets 0.
    EXPECT_EQ(g_pixelWeights[1], 50);
    EXPECT_EQ(g_pixelWeights[4], 0);
}

TEST(CompositeSubPixel, ColumnsCoveredInPartAreWeightedByTheirCoverage) {
    // L = 1.25 px, R = 3.5 px: columns 1 to 3 covered by 12288, 16384 and 8192; Add at full
    // opacity of 128 onto 0 gives 96, 128, 64 in every row (the middle one interior on row 1).
    Dib dst(KWPT_RGBA32, 5, 4), src(KWPT_RGBA32, 3, 3);
    FillDib(src, {128, 128, 128, 128});
    const RECT d{20480, 0, 57344, 3 * KWQ14_ONE};
    const tKWCOMPOSITEPARAMS params{16, KWCOMPOSITE_ADD, 1.0f, nullptr};
    ASSERT_EQ(KwDibComposite(dst.h, nullptr, &d, 0, src.h, nullptr, nullptr, 0, &params, KWDIB_SUBPIXELRECTS), S_OK);
    const BYTE want[5] = {0, 96, 128, 64, 0};
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 5; ++x) {
            const BYTE v = y < 3 ? want[x] : 0;
            EXPECT_PX(Get(dst, x, y), (Px{v, v, v, v})) << "at " << x << "," << y;
        }
}

TEST(CompositeSubPixel, SamplesAreBilinearAndStayInsideTheSourceArea) {
    // Half a pixel to the right: the second column samples halfway between 0 and 255 (127), the
    // last repeats the last source column under its half coverage.
    {
        Dib dst(KWPT_RGBA32, 3, 1), src(KWPT_RGBA32, 2, 1);
        Put(src, 1, 0, {255, 255, 255, 255});
        const RECT d{8192, 0, 8192 + 2 * KWQ14_ONE, KWQ14_ONE};
        const tKWCOMPOSITEPARAMS params{16, KWCOMPOSITE_ADD, 1.0f, nullptr};
        ASSERT_EQ(KwDibComposite(dst.h, nullptr, &d, 0, src.h, nullptr, nullptr, 0, &params, KWDIB_SUBPIXELRECTS),
                  S_OK);
        EXPECT_PX(Get(dst, 0, 0), (Px{0, 0, 0, 0}));
        EXPECT_PX(Get(dst, 1, 0), (Px{127, 127, 127, 127}));
        EXPECT_PX(Get(dst, 2, 0), (Px{127, 127, 127, 127}));
    }
    // One source pixel spread over 640 x 2: every destination pixel is that pixel, none of its
    // neighbours (all white) leaks in.
    {
        Dib dst(KWPT_RGBA32, 640, 2), src(KWPT_RGBA32, 3, 3);
        FillDib(src, {255, 255, 255, 255});
        Put(src, 1, 1, {7, 77, 177, 200});
        const RECT s{KWQ14_ONE, KWQ14_ONE, 2 * KWQ14_ONE, 2 * KWQ14_ONE};
        const tKWCOMPOSITEPARAMS params{16, KWCOMPOSITE_ADD, 1.0f, nullptr};
        ASSERT_EQ(KwDibComposite(dst.h, nullptr, nullptr, 0, src.h, nullptr, &s, 0, &params, KWDIB_SUBPIXELRECTS),
                  S_OK);
        for (LONG y = 0; y < 2; ++y)
            for (LONG x = 0; x < 640; ++x) {
                const Px p = Get(dst, x, y);
                ASSERT_TRUE(p.b == 7 && p.g == 77 && p.r == 177 && p.a == 200) << "at " << x << "," << y;
            }
    }
    // Half of the destination rectangle outside the image: only the clipped part, from the
    // matching half of the source.
    {
        Dib dst(KWPT_RGBA32, 2, 1), src(KWPT_RGBA32, 4, 1);
        for (LONG x = 0; x < 4; ++x) Put(src, x, 0, {BYTE(10 * (x + 1)), 0, 0, 0});
        const RECT d{-2 * KWQ14_ONE, 0, 2 * KWQ14_ONE, KWQ14_ONE};
        const RECT s{0, 0, 4 * KWQ14_ONE, KWQ14_ONE + 1};  // a hair taller: the sub-pixel path
        const tKWCOMPOSITEPARAMS params{16, KWCOMPOSITE_ADD, 1.0f, nullptr};
        ASSERT_EQ(KwDibComposite(dst.h, nullptr, &d, 0, src.h, nullptr, &s, 0, &params, KWDIB_SUBPIXELRECTS), S_OK);
        EXPECT_EQ(Get(dst, 0, 0).b, 30);
        EXPECT_EQ(Get(dst, 1, 0).b, 40);
    }
}

TEST(CompositeSubPixel, FullOpacityOverTakesTheGeneralFormOnTheBorderOnly) {
    // Equal whole-pixel rectangles through the sub-pixel entry: the interior equals the unscaled
    // path, the border takes the general form, which differs in mode 0 at full opacity.
    Dib a(KWPT_RGBA32, 3, 3), b(KWPT_RGBA32, 3, 3), src(KWPT_RGBA32, 3, 3);
    FillDib(a, {100, 100, 100, 100});
    FillDib(b, {100, 100, 100, 100});
    FillDib(src, {60, 60, 60, 128});
    const tKWCOMPOSITEPARAMS params{16, KWCOMPOSITE_OVER, 1.0f, nullptr};
    ASSERT_EQ(KwDibComposite(a.h, nullptr, nullptr, 0, src.h, nullptr, nullptr, 0, &params, 0), S_OK);
    const RECT bounds{0, 0, 3, 3}, whole{0, 0, 3 * KWQ14_ONE, 3 * KWQ14_ONE};
    BYTE* top = b.Row(0);
    ASSERT_EQ(KwDibCompositeSP(top, &bounds, -b.Stride(), &whole, src.Row(0), &bounds, -src.Stride(), &whole, 4,
                               &params, 0),
              S_OK);
    EXPECT_PX(Get(a, 1, 1), Get(b, 1, 1));
    EXPECT_PX(Get(a, 0, 0), (Px{110, 110, 110, 128}));  // full form: 60 + ((127 x 100 + 127) >> 8)
    EXPECT_PX(Get(b, 0, 0), (Px{109, 109, 109, 128}));  // general form: coverage 128, colour 119 moved by half
}

TEST(CompositeRefusals, FailuresLeaveTheDestinationUntouched) {
    Dib dst(KWPT_RGBA32, 4, 4), src(KWPT_RGBA32, 4, 4), srcBig(KWPT_RGBA32, 8, 8);
    FillDib(dst, {1, 2, 3, 4});
    FillDib(src, {200, 200, 200, 200});
    FillDib(srcBig, {200, 200, 200, 200});
    const std::vector<BYTE> before = Bytes(dst);
    struct Case {
        const tKWCOMPOSITEPARAMS* params;
        const Dib* source;
        HRESULT want;
    };
    const tKWCOMPOSITEPARAMS mode12{16, 12, 1.0f, nullptr}, modeMinus2{16, -2, 1.0f, nullptr},
        noOverlay{16, KWCOMPOSITE_OVERLAY, 1.0f, nullptr};
    const Case cases[] = {
        {nullptr, &src, E_INVALIDARG},    {nullptr, &srcBig, E_INVALIDARG}, {&mode12, &src, E_NOTIMPL},
        {&mode12, &srcBig, E_NOTIMPL},    {&modeMinus2, &src, E_NOTIMPL},   {&modeMinus2, &srcBig, E_NOTIMPL},
        {&noOverlay, &src, E_INVALIDARG}, {&noOverlay, &srcBig, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KwDibComposite(dst.h, nullptr, nullptr, 0, c.source->h, nullptr, nullptr, 0, c.params, 0), c.want);
        EXPECT_EQ(Bytes(dst), before);
    }
    // Float pictures have no kernels: refused, not drawn-nothing-and-succeeded; other pairs of
    // types are not composited at all.
    Dib f1(KWPT_RGBAFLOAT, 4, 4), f2(KWPT_RGBAFLOAT, 4, 4), rgb(KWPT_RGB24, 4, 4);
    const tKWCOMPOSITEPARAMS over{16, KWCOMPOSITE_OVER, 1.0f, nullptr};
    EXPECT_EQ(KwDibComposite(f1.h, nullptr, nullptr, 0, f2.h, nullptr, nullptr, 0, &over, 0), E_NOTIMPL);
    EXPECT_EQ(KwDibComposite(f1.h, nullptr, nullptr, 0, f2.h, nullptr, nullptr, 0, &over, KWDIB_SUBPIXELRECTS),
              E_NOTIMPL);
    EXPECT_EQ(KwDibComposite(dst.h, nullptr, nullptr, 0, rgb.h, nullptr, nullptr, 0, &over, 0), E_INVALIDARG);
    const RECT bounds{0, 0, 4, 4};
    EXPECT_EQ(KwDibCompositeSP(f1.Row(0), &bounds, -f1.Stride(), nullptr, f2.Row(0), &bounds, -f2.Stride(), nullptr,
                               16, &over, 0),
              E_NOTIMPL);
    EXPECT_EQ(Bytes(dst), before);
}

}  // namespace
