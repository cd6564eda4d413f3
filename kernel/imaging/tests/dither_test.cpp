// Error-diffusion dithering, anti-aliased lines and the plug-in parameter record.
#include <gtest/gtest.h>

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

}  // namespace
