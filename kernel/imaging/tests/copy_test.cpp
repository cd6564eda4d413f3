// KwDibCopy's feathered edges and its sub-pixel copy between pixel types: the weights and
// coverages an independent script worked out, both channel widths, and the edge cases of the
// sub-pixel mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/tests/expected_table.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Dib;
using kwimagingtest::Expected;

WORD WordAt(const BYTE* p) {
    return WORD(p[0] | (p[1] << 8));
}

void FillWords(const Dib& d, WORD v) {
    for (DWORD i = 0; i + 1 < d.h->biSizeImage; i += 2) {
        d.Bits()[i] = BYTE(v);
        d.Bits()[i + 1] = BYTE(v >> 8);
    }
}

constexpr DWORD Width(DWORD w) {
    return w << 16;
}

TEST(FeatheredCopy, LeftEdgeWeightsOnBothChannelWidths) {
    const auto& e = Expected().at("feather_w3_weights");
    // 16 bits: a black 64-bit source over a white destination, three columns feathered.
    {
        Dib s(KWPT_RGBA64, 6, 1), d(KWPT_RGBA64, 6, 1);
        FillWords(d, 65535);
        ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 2 | KWDIBCOPY_FADE_LEFT | Width(3)),
                  S_OK);
        for (int c = 0; c < 6; ++c) {
            const int want = c < 3 ? int((65535LL * LONGLONG(e[size_t(c)])) >> 16) : 0;
            for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(WordAt(d.Bits() + c * 8 + ch * 2), want) << c;
        }
    }
    // Bytes on the fast path: the weight is taken in 256ths.
    {
        Dib s(KWPT_RGB24, 6, 1), d(KWPT_RGBA32, 6, 1);
        std::memset(d.Bits(), 255, d.h->biSizeImage);
        ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 2 | KWDIBCOPY_FADE_LEFT | Width(3)),
                  S_OK);
        for (int c = 0; c < 6; ++c) {
            const int want = c < 3 ? (255 * int(e[size_t(c) + 3])) >> 8 : 0;
            for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(d.Bits()[c * 4 + ch], want) << c;
            // The source's alpha is 255: the feather moves alpha towards the old 255 too.
            EXPECT_EQ(d.Bits()[c * 4 + 3], 255) << c;
        }
    }
}

TEST(FeatheredCopy, EachEdgeAndZeroWidth) {
    struct Case {
        DWORD edge;
        int x, y;  // the outermost feathered pixel (image coordinates) of a 4 x 4 copy
    };
    const Case cases[] = {{KWDIBCOPY_FADE_LEFT, 0, 1},
                          {KWDIBCOPY_FADE_RIGHT, 3, 1},
                          {KWDIBCOPY_FADE_START_ROWS, 1, 3},  // first rows in memory: the bottom
                          {KWDIBCOPY_FADE_END_ROWS, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        Dib s(KWPT_GRAY8, 4, 4), d(KWPT_GRAY8, 4, 4);
        std::memset(d.Bits(), 200, d.h->biSizeImage);
        ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 2 | c.edge | Width(1)), S_OK);
        // W = 1: the edge keeps (32767 / 65536) of the old grey; every other pixel is the source.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool edge = (c.edge & (KWDIBCOPY_FADE_LEFT | KWDIBCOPY_FADE_RIGHT)) ? x == c.x : y == c.y;
                EXPECT_EQ(d.Row(y)[x], edge ? (200 * 257 * 32767 >> 16) / 257 : 0) << x << "," << y;
            }
        // Width 0 copies plainly.
        std::memset(d.Bits(), 200, d.h->biSizeImage);
        ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 2 | c.edge), S_OK);
        for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(d.Row(i)[i], 0);
    }
}

// A copy clipped at the bottom of the picture has lost rows at its start in memory: the feather
// there continues from the rows that were cut, not from the top cut.
TEST(FeatheredCopy, ClippedRectanglesContinueTheFeather) {
    Dib s(KWPT_GRAY8, 4, 4), d(KWPT_GRAY8, 4, 4);
    std::memset(d.Bits(), 200, d.h->biSizeImage);
    const RECT below = {0, 2, 4, 6};  // two rows hang below the picture
    ASSERT_EQ(KwDibCopy(d.h, nullptr, &below, 0, s.h, nullptr, nullptr, 0,
                        2 | KWDIBCOPY_FADE_START_ROWS | Width(3)),
              S_OK);
    // The picture's bottom row is the third row of the copy from its start: distance 1.
    const int s3 = 65535 / 4;
    EXPECT_EQ(d.Row(3)[0], ((200 << 8) * static_cast<long long>(s3) >> 16) >> 8);
    EXPECT_EQ(d.Row(2)[0], 0);
    EXPECT_EQ(d.Row(1)[0], 200);
}

TEST(FeatheredCopy, ScaledCopiesMeasureInSourcePixels) {
    // 4 to 8 columns: the fitted step is 3 x 16384 / 7, so a width of 8 feathers
    // 8 x step / 16384 = 3 source pixels, with the weight step 65535 / 4 as for W = 3.
    const auto& e = Expected().at("feather_w3_weights");
    Dib s(KWPT_RGB24, 4, 1), d(KWPT_RGB24, 8, 1);
    std::memset(d.Bits(), 240, d.h->biSizeImage);
    ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 3 | KWDIBCOPY_FADE_LEFT | Width(8)),
              S_OK);
    const LONG step = 3 * 16384 / 7;
    for (int k = 0; k < 8; ++k) {
        const LONG col = k * step / 16384;
        const int want = col < 3 ? (240 * int(e[size_t(3 + col)])) >> 8 : 0;
        EXPECT_EQ(d.Bits()[k * 3], want) << k;
    }
}

// --- sub-pixel copy between pixel types ------------------------------------------------------

TEST(SubPixelCopy, HalfCoveredColumnsBlendWithTheirCoverage) {
    const auto& e = Expected().at("subpixel_coverage");
    // 32-bit source into a 24-bit destination: not a direct-scaling pair.
    Dib s(KWPT_RGBA32, 2, 1);
    std::memset(s.Bits(), 200, s.h->biSizeImage);
    const RECT dr = {8192, 0, 40960, 16384};
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole);
        Dib d(KWPT_RGB24, 4, 1);
        const DWORD flags = 3 | KWDIBCOPY_SUBPIXEL | (whole ? KWDIBCOPY_EDGEWHOLE : 0);
        ASSERT_EQ(KwDibCopy(d.h, nullptr, &dr, 0, s.h, nullptr, nullptr, 0, flags), S_OK);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(d.Bits()[c * 3], whole ? 200 : 200 * int(e[size_t(c) + 3]) / 256) << c;
        EXPECT_EQ(d.Bits()[9], 0);
    }
    // 16-bit channels: the weight is the coverage in 65535ths.
    Dib w(KWPT_RGBA64, 2, 1);
    FillWords(w, 40000);
    Dib d(KWPT_RGBA64, 4, 1);
    ASSERT_EQ(KwDibCopy(d.h, nullptr, &dr, 0, w.h, nullptr, nullptr, 0, 3 | KWDIBCOPY_SUBPIXEL), S_OK);
    for (int c = 0; c < 3; ++c) {
        const LONGLONG weight = LONGLONG(e[size_t(c)]) * 65535 / 16384;
        EXPECT_EQ(WordAt(d.Bits() + c * 8), int(40000 * weight / 65536)) << c;
    }
}

TEST(SubPixelCopy, PrepareRefusesAndCleansUp) {
    Dib s(KWPT_RGB24, 4, 4), d(KWPT_GRAY8, 4, 4);
    tKWSUBPIXELPARAMS p;
    const RECT thin = {0, 0, 16000, 65536}, half = {8192, 8192, 40960, 40960};
    EXPECT_EQ(DibPrepareSubpixelParam(&p, d.h, nullptr, &thin, 0, s.h, nullptr, nullptr, 0, 3), 0);
    DibCleanupSubpixelParam(&p);
    EXPECT_EQ(DibPrepareSubpixelParam(&p, d.h, nullptr, &half, 0, s.h, nullptr, &thin, 0, 3), 0);
    DibCleanupSubpixelParam(&p);
    ASSERT_EQ(DibPrepareSubpixelParam(&p, d.h, nullptr, &half, 0, s.h, nullptr, nullptr, 0, 3), 1);
    // Top rows and negated strides, the copy's flags and no quantizer for a grey destination.
    EXPECT_EQ(p.pvDstBits, d.Row(0));
    EXPECT_EQ(p.lDstStride, -d.Stride());
    EXPECT_EQ(p.dwFlags, 3u);
    EXPECT_EQ(p.pQuantizer, nullptr);
    DibCleanupSubpixelParam(&p);
    DibCleanupSubpixelParam(nullptr);
    // A thin destination draws nothing.
    std::memset(d.Bits(), 9, d.h->biSizeImage);
    EXPECT_EQ(KwDibCopy(d.h, nullptr, &thin, 0, s.h, nullptr, nullptr, 0, 3 | KWDIBCOPY_SUBPIXEL), S_OK);
    EXPECT_EQ(d.Row(0)[0], 9);
}

TEST(SubPixelCopy, PalettisedAndSubByteDestinations) {
    const RGBQUAD table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Dib s(KWPT_RGB24, 3, 3);
    std::memset(s.Bits(), 255, s.h->biSizeImage);
    const RECT dr = {4096, 4096, 5 * 16384 + 8192, 3 * 16384};
    for (KWPIXELTYPE t : {KWPT_PAL8, KWPT_PAL4, KWPT_GRAY1}) {
        SCOPED_TRACE(t);
        Dib d(t, 8, 4, t == KWPT_GRAY1 ? nullptr : table, t == KWPT_GRAY1 ? 0 : 2);
        ASSERT_EQ(KwDibCopy(d.h, nullptr, &dr, 0, s.h, nullptr, nullptr, 0, 3 | KWDIBCOPY_SUBPIXEL), S_OK);
        // Fully covered pixels are white (index 1); untouched ones stay 0; nothing but 0 and 1.
        auto at = [&](int x, int y) {
            const BYTE* r = d.Row(y);
            if (t == KWPT_PAL8) return int(r[x]);
            if (t == KWPT_PAL4) return (r[x / 2] >> (x % 2 ? 0 : 4)) & 15;
            return (r[x / 8] >> (7 - x % 8)) & 1;
        };
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const int v = at(x, y);
                EXPECT_LE(v, 1) << x << "," << y;
                if (x >= 1 && x <= 4 && y >= 1 && y <= 2) {
                    EXPECT_EQ(v, 1) << x << "," << y;
                }
                if (x >= 6 || y == 3) {
                    EXPECT_EQ(v, 0) << x << "," << y;
                }
            }
    }
}

// Sampling modes below 3 step by source width over destination width, so an enlargement reaches
// the last source column before the last output column: that column has no right-hand
// neighbour and is read alone, as the feathered path does.
TEST(ScaledCopy, EnlargingWithoutFittedStepsPinsTheLastColumn) {
    Dib s(KWPT_RGBA32, 2, 1), d(KWPT_RGBA32, 5, 1);
    const BYTE left[4] = {0, 40, 80, 255}, right[4] = {200, 100, 50, 255};
    std::memcpy(s.Row(0), left, 4);
    std::memcpy(s.Row(0) + 4, right, 4);
    // Mode 0 with the engine's filtered sampling: columns at 0, 6553, 13106, 19659, 26212 in Q14.
    ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 0x20), S_OK);
    EXPECT_EQ(std::vector<BYTE>(d.Row(0), d.Row(0) + 4), std::vector<BYTE>(left, left + 4));
    for (int c : {3, 4}) EXPECT_EQ(std::vector<BYTE>(d.Row(0) + 4 * c, d.Row(0) + 4 * c + 4), std::vector<BYTE>(right, right + 4)) << c;
}

// Images wider than 131071 pixels have no 32-bit Q14 extent: whole images still copy in whole
// pixels, and a sub-pixel rectangle against such a whole image is refused.
TEST(SubPixelCopy, ImagesPastTheQ14RangeCopyInWholePixels) {
    const LONG w = 131073;
    Dib s(KWPT_RGBA32, w, 1), d(KWPT_RGBA32, w, 1);
    for (LONG x = 0; x < w; ++x) s.Row(0)[4 * x] = static_cast<BYTE>(x * 7);
    ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, KWDIBCOPY_SUBPIXEL | 3), S_OK);
    EXPECT_EQ(std::memcmp(d.Bits(), s.Bits(), s.h->biSizeImage), 0);
    const RECT half = {8192, 0, 5 * KWQ14_ONE, KWQ14_ONE};
    EXPECT_EQ(KwDibCopy(d.h, nullptr, &half, 0, s.h, nullptr, nullptr, 0, KWDIBCOPY_SUBPIXEL | 3), E_INVALIDARG);
}

}  // namespace
