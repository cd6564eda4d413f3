// Area processing: convolution with divisor and bias, the minimum, median and maximum picks,
// the window's alignment with memory rows, the scaled layout, and its refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Dib;

HRESULT Area(const Dib& d, const Dib& s, int kw, int kh, const float* k, float bias, float div, int op,
             DWORD flags = 0) {
    return KwDibAreaProcess(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, kw, kh, k, bias, div, op, flags);
}

TEST(AreaProcess, BoxBlurRepeatsTheBorder) {
    Dib s(KWPT_RGBA32, 5, 5), d(KWPT_RGBA32, 5, 5);
    s.Row(2)[2 * 4] = 90;  // blue of the centre
    s.Row(0)[0] = 90;      // blue of the top-left corner
    const float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(Area(d, s, 3, 3, ones, 0, 9, KWAREA_CONVOLVE), S_OK);
    // Around the centre each of the nine outputs sees it once: 90 / 9; (1, 1) sees the corner too.
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) EXPECT_EQ(d.Row(y)[x * 4], x == 1 && y == 1 ? 20 : 10) << x << "," << y;
    // The corner repeats into the window four times (clamped rows and columns).
    EXPECT_EQ(d.Row(0)[0], 40);
    EXPECT_EQ(d.Row(4)[4 * 4], 0);
}

TEST(AreaProcess, KernelRowsFollowThePicture) {
    Dib s(KWPT_GRAY8, 3, 4), d(KWPT_GRAY8, 3, 4);
    for (LONG y = 0; y < 4; ++y) std::memset(s.Row(y), int(10 * (y + 1)), 3);
    // The only weight sits in the middle of the kernel's top row: each output takes the pixel
    // above it in the picture, so the content moves down by one row.
    const float up[9] = {0, 1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(Area(d, s, 3, 3, up, 0, 1, KWAREA_CONVOLVE), S_OK);
    const int want[4] = {10, 10, 20, 30};
    for (LONG y = 0; y < 4; ++y) EXPECT_EQ(d.Row(y)[1], want[y]) << y;
}

TEST(AreaProcess, BiasIsAFractionOfFullScale) {
    Dib s(KWPT_RGBA64, 1, 1), d(KWPT_RGBA64, 1, 1);
    const float one = 1;
    for (const auto& [bias, want] : {std::pair{0.5f, 32768}, {1.0f, 0}, {0.25f, 16384}}) {
        ASSERT_EQ(Area(d, s, 1, 1, &one, bias, 1, KWAREA_CONVOLVE), S_OK);
        EXPECT_EQ(d.Bits()[0] | (d.Bits()[1] << 8), want) << bias;
    }
}

// Four pixels in a row of a 4 x 1 kernel window; the output is the window of the last column.
struct KeysCase {
    std::vector<int> grey;  // the window's keys are three times these (x 256)
    int op;
    int want;
};

TEST(AreaProcess, PicksByBrightness) {
    const KeysCase cases[] = {
        {{10, 20, 20, 30}, KWAREA_MEDIAN, 20}, {{10, 20, 30, 40}, KWAREA_MEDIAN, 30},
        {{30, 10, 40, 20}, KWAREA_MINIMUM, 10}, {{30, 10, 40, 20}, KWAREA_MAXIMUM, 40},
        {{0, 0, 0, 0}, KWAREA_MAXIMUM, 0},      {{30, 10, 40, 20}, 7, 20},
    };
    const float w[4] = {1, 1, 1, 1};
    for (const KeysCase& c : cases) {
        SCOPED_TRACE(c.op);
        Dib s(KWPT_GRAY8, 4, 1), d(KWPT_GRAY8, 4, 1);
        for (int i = 0; i < 4; ++i) s.Bits()[i] = BYTE(c.grey[size_t(i)]);
        ASSERT_EQ(Area(d, s, 4, 1, w, 0, 1, c.op), S_OK);
        // Output column 2's window is source columns 0 to 3.
        EXPECT_EQ(d.Bits()[2], c.want);
    }
    // Zero weights leave a cross: the corners of the window never count.
    Dib s(KWPT_GRAY8, 3, 3), d(KWPT_GRAY8, 3, 3);
    std::memset(s.Bits(), 200, s.h->biSizeImage);
    s.Row(0)[0] = 5;
    const float cross[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
    ASSERT_EQ(Area(d, s, 3, 3, cross, 0, 1, KWAREA_MINIMUM), S_OK);
    EXPECT_EQ(d.Row(1)[1], 200);
    EXPECT_EQ(d.Row(0)[1], 5);
}

TEST(AreaProcess, HalvingAveragesTwoByTwoBlocks) {
    Dib s(KWPT_GRAY16, 200, 100), d(KWPT_GRAY16, 100, 50);
    for (LONG y = 0; y < 100; ++y)
        for (LONG x = 0; x < 200; ++x) {
            const int v = (x % 2) * 4000 + (y % 2) * 8000;
            s.Row(y)[x * 2] = BYTE(v);
            s.Row(y)[x * 2 + 1] = BYTE(v >> 8);
        }
    const float one = 1;
    ASSERT_EQ(Area(d, s, 1, 1, &one, 0, 1, KWAREA_CONVOLVE, 3), S_OK);
    auto at = [&](LONG x, LONG y) { return d.Row(y)[x * 2] | (d.Row(y)[x * 2 + 1] << 8); };
    EXPECT_NEAR(at(10, 10), 6000, 2);
    // The last column mixes only vertically, the last row in memory (the top of the picture,
    // on source row 98 = picture row 1) only horizontally.
    EXPECT_NEAR(at(99, 10), 4000, 2);
    EXPECT_NEAR(at(10, 0), 2000 + 8000, 2);
}

TEST(AreaProcess, RefusalsAndMemory) {
    Dib s(KWPT_RGB24, 6, 6), d(KWPT_RGB24, 6, 6);
    const float k[36] = {1};
    EXPECT_EQ(Area(d, s, 0, 3, k, 0, 1, 0), E_INVALIDARG);
    EXPECT_EQ(Area(d, s, 3, 3, nullptr, 0, 1, 0), E_POINTER);
    EXPECT_EQ(Area(d, s, 3, 3, k, 0, 0, 0), E_INVALIDARG);
    BITMAPINFOHEADER odd = *s.h;
    odd.biBitCount = 12;
    EXPECT_EQ(KwDibAreaProcess(d.h, nullptr, nullptr, 0, &odd, s.Bits(), nullptr, 0, 3, 3, k, 0, 1, 0, 0), E_NOTIMPL);
    // 26 weights copy to the heap, 25 stay local; either way a missing block is reported.
    EXPECT_EQ(Area(d, s, 13, 2, k, 0, 1, 0), S_OK);
    for (int kw : {13, 5}) {
        kwimaging::FailBlockAllocAfter(0);
        EXPECT_EQ(Area(d, s, kw, kw == 13 ? 2 : 5, k, 0, 1, 0), E_OUTOFMEMORY) << kw;
        kwimaging::FailBlockAllocAfter(-1);
    }
}

}  // namespace
