// Rotation and perspective rotation: the half-pixel sample positions, background and overlay,
// clamped scales, feathered edges, one-column perspective, and palettised destinations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/tests/expected_table.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Dib;
using kwimagingtest::Expected;

tKWROTATEPARAMS Identity() {
    tKWROTATEPARAMS p = {};
    p.fScaleX = p.fScaleY = p.fScaleXDiv = p.fPixelAspect = 1;
    return p;
}

// Pixel (x, y) of a 32-bit image in memory order (row 0 first in memory).
BYTE* At(const Dib& d, int x, int y) {
    return d.Bits() + static_cast<ptrdiff_t>(y) * d.Stride() + x * 4;
}

TEST(Rotation, AngleZeroSamplesHalfAPixelIn) {
    Dib s(KWPT_RGBA32, 4, 4);
    std::mt19937 rng(5);
    for (DWORD i = 0; i < s.h->biSizeImage; ++i) s.Bits()[i] = BYTE(rng());
    const tKWROTATEPARAMS p = Identity();
    // Nearest: pixel for pixel.
    Dib d(KWPT_RGBA32, 4, 4);
    ASSERT_EQ(KwDibRotate(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &p, 0), S_OK);
    EXPECT_EQ(std::memcmp(d.Bits(), s.Bits(), s.h->biSizeImage), 0);
    // Bilinear: each 2 x 2 block averaged, the last row and column read as they are.
    const BYTE block[4][4] = {{10, 0, 0, 0}, {20, 0, 0, 0}, {30, 0, 0, 0}, {41, 0, 0, 0}};
    std::memcpy(At(s, 0, 0), block[0], 4);
    std::memcpy(At(s, 1, 0), block[1], 4);
    std::memcpy(At(s, 0, 1), block[2], 4);
    std::memcpy(At(s, 1, 1), block[3], 4);
    ASSERT_EQ(KwDibRotate(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &p, 3), S_OK);
    EXPECT_EQ(At(d, 0, 0)[0], Expected().at("rotate_half_pixel_block")[0]);
    EXPECT_EQ(At(d, 3, 3)[1], At(s, 3, 3)[1]);
}

TEST(Rotation, BackgroundOverlayAndPivots) {
    Dib s(KWPT_RGBA32, 2, 2);
    std::memset(s.Bits(), 200, s.h->biSizeImage);
    tKWROTATEPARAMS p = Identity();
    p.ptDstPivot = {3, 3};
    p.afBackColor[0] = 1;  // red
    p.afBackColor[3] = 1;
    for (LONG overlay : {0, 1}) {
        SCOPED_TRACE(overlay);
        p.bOverlay = overlay;
        Dib d(KWPT_RGBA32, 6, 6);
        std::memset(d.Bits(), 9, d.h->biSizeImage);
        ASSERT_EQ(KwDibRotate(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &p, 0), S_OK);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool inside = x >= 3 && x < 5 && y >= 3 && y < 5;
                const BYTE want = inside ? 200 : overlay ? 9 : 0;
                EXPECT_EQ(At(d, x, y)[0], want) << x << "," << y;
                if (!inside && !overlay) {
                    EXPECT_EQ(At(d, x, y)[2], 255);
                }
            }
    }
}

TEST(Rotation, TinyScalesAndQuarterTurns) {
    Dib s(KWPT_GRAY8, 8, 8);
    for (int i = 0; i < 64; ++i) s.Bits()[i / 8 * s.Stride() + i % 8] = BYTE(i + 1);
    // A scale of 0 counts as 0.001: only the pivot pixel still comes from the source.
    tKWROTATEPARAMS p = Identity();
    p.fScaleX = 0;
    p.fScaleY = 0;
    p.ptDstPivot = p.ptSrcPivot = {2, 2};
    Dib d(KWPT_GRAY8, 8, 8);
    ASSERT_EQ(KwDibRotate(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &p, 0), S_OK);
    EXPECT_EQ(d.Bits()[2 * d.Stride() + 2], s.Bits()[2 * s.Stride() + 2]);
    EXPECT_EQ(d.Bits()[2 * d.Stride() + 3], 0);
    // A quarter turn about the centre maps columns onto rows.
    p = Identity();
    p.fAngle = float(M_PI / 2);
    p.ptDstPivot = p.ptSrcPivot = {4, 4};
    ASSERT_EQ(KwDibRotate(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &p, 0), S_OK);
    int moved = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) moved += d.Bits()[y * d.Stride() + x] != s.Bits()[y * s.Stride() + x];
    EXPECT_GT(moved, 40);
    tKWROTATEPARAMS* none = nullptr;
    EXPECT_EQ(KwDibRotate(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, none, 0), E_POINTER);
    BITMAPINFOHEADER odd = *s.h;
    odd.biBitCount = 12;
    EXPECT_EQ(KwDibRotate(d.h, nullptr, nullptr, 0, &odd, s.Bits(), nullptr, 0, &p, 0), E_NOTIMPL);
}

TEST(Rotation, FeatheredLeftEdge) {
    Dib s(KWPT_RGBA64, 4, 1);
    Dib d(KWPT_RGBA64, 4, 1);
    std::memset(d.Bits(), 0xFF, d.h->biSizeImage);
    tKWROTATEPARAMS p = Identity();
    p.bOverlay = 1;
    // E = 4 over equal sizes: F = 4, the step 65535 / 4; the left column is 4 steps in.
    ASSERT_EQ(KwDibRotate(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &p, 0x4000 | (4 << 16)), S_OK);
    for (int x = 0; x < 4; ++x) {
        const long long w = (4 - x) * (65535 / 4);
        EXPECT_EQ(d.Bits()[x * 8] | (d.Bits()[x * 8 + 1] << 8), int((65535 * w) >> 16)) << x;
    }
    // Width 0 feathers nothing.
    std::memset(d.Bits(), 0xFF, d.h->biSizeImage);
    ASSERT_EQ(KwDibRotate(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &p, 0x4000), S_OK);
    EXPECT_EQ(d.Bits()[0], 0);
}

TEST(PerspectiveRotation, WithoutTiltsItIsTheRotation) {
    Dib s(KWPT_RGB24, 9, 7);
    std::mt19937 rng(9);
    for (DWORD i = 0; i < s.h->biSizeImage; ++i) s.Bits()[i] = BYTE(rng());
    // Coefficients and origins that are whole in Q14, so that the two origin roundings agree, and
    // no position between -1 and 0 pixels, which the division truncates to 0 and the shift does not.
    tKWROTATEPARAMS r = Identity();
    r.fScaleX = r.fScaleY = 0.5f;
    r.ptDstPivot = {4, 4};
    r.ptSrcPivot = {4, 4};
    tKWPERSPROTATEPARAMS q = {};
    q.ptDstPivot = r.ptDstPivot;
    q.ptSrcPivot = r.ptSrcPivot;
    q.fScaleX = q.fScaleY = 0.5f;
    q.fScaleXMul = 1;
    Dib a(KWPT_RGB24, 9, 7), b(KWPT_RGB24, 9, 7);
    ASSERT_EQ(KwDibRotate(a.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &r, 0), S_OK);
    ASSERT_EQ(KwDibPerspRotate(b.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &q, 0), S_OK);
    EXPECT_EQ(std::memcmp(a.Bits(), b.Bits(), a.h->biSizeImage), 0);
}

// A one-column destination has no half width to divide by; a tilt of a quarter turn has a
// cosine of 0. Both are drawn, not divided by zero.
TEST(PerspectiveRotation, OneColumnAndRightAngleTilts) {
    Dib s(KWPT_RGBA32, 4, 4);
    std::memset(s.Bits(), 120, s.h->biSizeImage);
    tKWPERSPROTATEPARAMS q = {};
    q.fScaleX = q.fScaleY = q.fScaleXMul = 1;
    q.ptCenter = {2, 2};
    q.fTiltCols = 0.2f;
    Dib one(KWPT_RGBA32, 1, 4);
    ASSERT_EQ(KwDibPerspRotate(one.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &q, 0), S_OK);
    EXPECT_EQ(one.Bits()[0], 120);
    q.fTiltRows = float(M_PI / 2);
    Dib d(KWPT_RGBA32, 4, 4);
    EXPECT_EQ(KwDibPerspRotate(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &q, 0), S_OK);
}

TEST(Rotation, PalettisedDestinationsGetNearestEntries) {
    const RGBQUAD table[2] = {{0, 0, 0, 0}, {250, 250, 250, 0}};
    Dib s(KWPT_RGB24, 2, 2);
    std::memset(s.Bits(), 240, s.h->biSizeImage);
    Dib d(KWPT_PAL8, 2, 2, table, 2);
    const tKWROTATEPARAMS p = Identity();
    ASSERT_EQ(KwDibRotate(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &p, 0), S_OK);
    EXPECT_EQ(d.Bits()[0], 1);
    Dib bare(KWPT_PAL8, 2, 2);
    bare.h->biClrUsed = 0;
    BYTE bits[8] = {};
    EXPECT_EQ(KwDibRotate(bare.h, bits, nullptr, 4, s.h, nullptr, nullptr, 0, &p, 0), E_INVALIDARG);
}

}  // namespace
