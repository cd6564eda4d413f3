// Error-diffusion dithering, anti-aliased lines and the plug-in parameter record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/imaging/kwdibops.h"

namespace {

TEST(ImageDither, UniformGreyDiffusesItsError) {
    std::vector<BYTE> src(5 * 2 * 4, 127), dst(5 * 2 * 4, 9);
    const RECT b = {0, 0, 5, 2};
    ASSERT_EQ(KwDibBiLevelDither(dst.data(), &b, 20, nullptr, src.data(), &b, 20, nullptr, 4), S_OK);
    EXPECT_EQ(dst[4], 255);   // (1, 0): error -128
    EXPECT_EQ(dst[8], 0);     // (2, 0): 127 - 56 = 71
    EXPECT_EQ(dst[12], 255);  // (3, 0): 127 + 31 = 158
    EXPECT_EQ(dst[0], 9);     // first column, last column and last row keep their contents
    EXPECT_EQ(dst[16], 9);
    EXPECT_EQ(dst[24], 9);
    std::vector<BYTE> f(5 * 2 * 16, 9);
    EXPECT_EQ(KwDibBiLevelDither(f.data(), &b, 80, nullptr, f.data(), &b, 80, nullptr, 16), S_OK);
    for (BYTE v : f) EXPECT_EQ(v, 9);
}

TEST(ImageLine, ThicknessCoverage) {
    std::vector<BYTE> px(12 * 4 * 4, 0);
    const int size[2] = {12, 4};
    const BYTE white[4] = {255, 255, 255, 255};
    ASSERT_EQ(KwAntiAliasedLine_Float(px.data(), size, 48, 0, 1, 10, 1, 1.0f, white), S_OK);
    const auto at = [&](int x, int y) { return px[static_cast<size_t>(y * 48 + x * 4)]; };
    EXPECT_EQ(at(5, 1), 254);           // k = 255: 255 x 255 / 256
    EXPECT_EQ(at(5, 0), 255 * 127 / 256);  // one pixel off: k = 127
    EXPECT_EQ(at(5, 2), 255 * 127 / 256);
    EXPECT_EQ(at(5, 3), 0);              // two pixels off: nothing
    EXPECT_EQ(at(11, 1), 0);
    EXPECT_EQ(KwAntiAliasedLine_Float(px.data(), size, 48, 3, 3, 3, 3, 1.0f, white), S_OK);
    EXPECT_EQ(at(3, 3), 0);
    EXPECT_EQ(KwAntiAliasedLine_Float(px.data(), size, 48, 0, 0, 5, 5, 1.0f, nullptr), E_INVALIDARG);
    // An enormous thickness stops at the buffer instead of walking on.
    EXPECT_EQ(KwAntiAliasedLine_Float(px.data(), size, 48, 0, 0, 11, 3, 1e30f, white), S_OK);
    EXPECT_EQ(KwDibLine(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), E_NOTIMPL);
}

TEST(ImagePluginParams, PrepareRecord) {
    BITMAPINFOHEADER *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(KwDibAlloc(&a, KWPT_DEEP32, 4, 4, nullptr, 0, 0), S_OK);
    ASSERT_EQ(KwDibAlloc(&b, KWPT_RGBA32, 4, 4, nullptr, 0, 0), S_OK);
    ASSERT_EQ(KwDibAlloc(&c, KWPT_RGB24, 4, 4, nullptr, 0, 0), S_OK);
    tKWDIBPLUGINPARAMS p;
    BOOL isFloat = TRUE, none = TRUE;
    EXPECT_EQ(DibPreparePluginParam(&p, a, KwDibGetBits(a), nullptr, 0, b, KwDibGetBits(b), nullptr, 0, 0, &isFloat, &none),
              E_INVALIDARG);
    EXPECT_EQ(DibPreparePluginParam(&p, c, KwDibGetBits(c), nullptr, 0, c, KwDibGetBits(c), nullptr, 0, 0, &isFloat, &none),
              E_INVALIDARG);
    const RECT away = {10, 10, 12, 12};
    EXPECT_EQ(DibPreparePluginParam(&p, a, KwDibGetBits(a), &away, 0, a, KwDibGetBits(a), nullptr, 0, 0, &isFloat, &none),
              S_OK);
    EXPECT_TRUE(none);
    const RECT part = {1, 1, 3, 4};
    ASSERT_EQ(DibPreparePluginParam(&p, a, KwDibGetBits(a), &part, 0, a, KwDibGetBits(a), &part, 0, 5, &isFloat, &none),
              S_OK);
    EXPECT_FALSE(none);
    EXPECT_FALSE(isFloat);
    EXPECT_EQ(p.cxDst, 2);
    EXPECT_EQ(p.cyDst, 3);
    EXPECT_EQ(p.pbDstFirst, KwDibGetBits(a) + 4);  // bottom row of the rectangle is memory row 0
    EXPECT_EQ(p.prcDst->left, 1);
    EXPECT_EQ(p.dwUser, 5u);
    EXPECT_EQ(DibPreparePluginParam(nullptr, a, nullptr, nullptr, 0, a, nullptr, nullptr, 0, 0, nullptr, nullptr), E_POINTER);
    KwDibFree(a, 0);
    KwDibFree(b, 0);
    KwDibFree(c, 0);
}

// A line reaching far outside the buffer is walked only where it crosses the buffer, and draws
// there what the whole line draws: the same line, moved, in a buffer wide enough to hold it.
TEST(ImageLine, FarEndsAreClippedBeforeTheWalk) {
    const BYTE ink[4] = {200, 100, 50, 255};
    struct Case {
        int x0, y0, x1, y1;
    };
    // x-major across, y-major downwards and upwards, a steep one entering from below.
    const Case cases[] = {{-3000, 5, 3000, 40}, {10, -2000, 30, 2000}, {50, 2500, 20, -2500}, {-700, 900, 40, -20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
        const int small[2] = {64, 48};
        std::vector<BYTE> a(64 * 48 * 4, 0);
        ASSERT_EQ(KwAntiAliasedLine_Float(a.data(), small, 64 * 4, c.x0, c.y0, c.x1, c.y1, 3.0f, ink), S_OK);
        // The reference holds the whole line, moved by (dx, dy) so that all of it lies inside.
        const int dx = 5 - std::min({c.x0, c.x1, 0}), dy = 5 - std::min({c.y0, c.y1, 0});
        const int big[2] = {std::max({c.x0, c.x1, 63}) + dx + 5, std::max({c.y0, c.y1, 47}) + dy + 5};
        std::vector<BYTE> r(static_cast<size_t>(big[0]) * static_cast<size_t>(big[1]) * 4, 0);
        ASSERT_EQ(KwAntiAliasedLine_Float(r.data(), big, big[0] * 4, c.x0 + dx, c.y0 + dy, c.x1 + dx, c.y1 + dy, 3.0f,
                                          ink),
                  S_OK);
        int drawn = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const BYTE* p = &a[static_cast<size_t>(y * 64 + x) * 4];
                const BYTE* q = &r[(static_cast<size_t>(y + dy) * static_cast<size_t>(big[0]) + static_cast<size_t>(x + dx)) * 4];
                ASSERT_EQ(std::vector<BYTE>(p, p + 4), std::vector<BYTE>(q, q + 4)) << x << "," << y;
                drawn += p[3] != 0;
            }
        EXPECT_GT(drawn, 0);
    }
    // Ends at the far corners of the 32-bit range: a few thousand steps, not 2^32.
    const int size[2] = {16, 8};
    std::vector<BYTE> px(16 * 8 * 4, 0);
    ASSERT_EQ(KwAntiAliasedLine_Float(px.data(), size, 64, INT32_MIN, 3, INT32_MAX, 3, 1.0f, ink), S_OK);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px[static_cast<size_t>(3 * 64 + x * 4)], 200 * 255 / 256) << x;
    ASSERT_EQ(KwAntiAliasedLine_Float(px.data(), size, 64, 5, INT32_MIN, 5, INT32_MAX, 1.0f, ink), S_OK);
    EXPECT_EQ(KwAntiAliasedLine_Float(px.data(), size, 64, INT32_MIN, INT32_MIN, INT32_MIN + 5, INT32_MAX, 1.0f, ink),
              S_OK);  // wholly outside
}

// No bits are the images' own: the record addresses the images' rows, never a null pointer's.
TEST(ImagePluginParams, NoBitsAreTheImagesOwn) {
    BITMAPINFOHEADER* a = nullptr;
    ASSERT_EQ(KwDibAlloc(&a, KWPT_RGBA32, 4, 3, nullptr, 0, KWDIBALLOC_ZEROINIT), S_OK);
    tKWDIBPLUGINPARAMS p;
    BOOL isFloat = TRUE, none = TRUE;
    const RECT part = {1, 1, 3, 2};
    ASSERT_EQ(DibPreparePluginParam(&p, a, nullptr, &part, 0, a, nullptr, &part, 0, 0, &isFloat, &none), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(p.pvDstBits, KwDibGetBits(a));
    EXPECT_EQ(p.pbDstFirst, KwDibGetBits(a) + 1 * 16 + 1 * 4);  // bottom row of the rectangle: memory row 1
    EXPECT_EQ(p.pbSrcFirst, p.pbDstFirst);
    KwDibFree(a, 0);
}

}  // namespace
