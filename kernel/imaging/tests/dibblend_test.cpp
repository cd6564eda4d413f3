// KwDibBlend: the plain path (four at a time and singly, scaled), the feathered path's weights,
// the soft colour key's smoothed mask, the keyed matte's softening and mixing, and the refusals
// of modes and key types without operators.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/tests/expected_table.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Dib;
using kwimagingtest::Expected;

tKWDIBBLENDPARAMS Mode(LONG mode, float opacity) {
    tKWDIBBLENDPARAMS b = {};
    b.nMode = mode;
    b.fParam2 = opacity;
    return b;
}

// The engine's single-pixel blend applied by hand: what the rows must equal.
std::vector<BYTE> ByHand(const Dib& dst, const Dib& src, const tKWDIBBLENDPARAMS& b, DWORD flags) {
    std::vector<BYTE> out(dst.Bits(), dst.Bits() + dst.h->biSizeImage);
    tKWDIBXCHGOPTIONS o = {};
    o.nMode = DWORD(b.nMode);
    o.nOpacity16 = WORD(b.fParam2 * 65535);
    o.nOpacity8 = BYTE(b.fParam2 * 255);
    tKWDIBXCHGPARAMS s, d;
    const int st = int(KwGetPixelType(src.h)), dt = int(KwGetPixelType(dst.h));
    EXPECT_EQ(KwXCHGGetFunctionPointers(dt, st, flags, &s, &o), S_OK);
    EXPECT_EQ(KwXCHGGetFunctionPointers(st, dt, flags, &d, &o), S_OK);
    for (LONG y = 0; y < src.h->biHeight; ++y) {
        s.pSrc = src.Bits() + y * src.Stride();
        s.pDst = out.data() + y * dst.Stride();
        s.nSrcBit = s.nDstBit = 0;
        for (LONG i = 0; i < src.h->biWidth; ++i) {
            s.pfnReadPixel(&s);
            d.pSrc = s.pDst;
            d.nSrcBit = 0;
            d.pfnReadPixel(&d);
            d.aPixel[1] = s.aPixel[0];
            d.pfnBlendPixel(&d);
            s.aPixel[0] = d.aPixel[0];
            s.pfnWritePixel(&s);
        }
    }
    return out;
}

TEST(DibBlend, PlainRowsEqualTheSinglePixelBlend) {
    std::mt19937 rng(11);
    for (LONG mode : {0, 1, 3, 8, 12, 19}) {
        for (DWORD flags : {0u, 0x10u, 0x40u}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " flags " << flags);
            Dib s(KWPT_RGBA32, 10, 3), d(KWPT_RGBA32, 10, 3);
            for (DWORD i = 0; i < s.h->biSizeImage; ++i) {
                s.Bits()[i] = BYTE(rng());
                d.Bits()[i] = BYTE(rng());
            }
            const auto b = Mode(mode, 0.6f);
            const auto want = ByHand(d, s, b, flags);
            ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, flags), S_OK);
            EXPECT_EQ(std::vector<BYTE>(d.Bits(), d.Bits() + d.h->biSizeImage), want);
        }
    }
}

TEST(DibBlend, ScaledBlendsSampleTheSource) {
    // A uniform source keeps its value however it is sampled; mode 0 replaces the destination.
    Dib s(KWPT_RGB24, 3, 2), d(KWPT_RGBA32, 9, 5);
    std::memset(s.Bits(), 77, s.h->biSizeImage);
    const auto b = Mode(0, 1);
    for (DWORD flags : {2u, 3u}) {
        std::memset(d.Bits(), 5, d.h->biSizeImage);
        ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, flags), S_OK);
        for (LONG y = 0; y < 5; ++y)
            for (LONG x = 0; x < 9; ++x) ASSERT_EQ(d.Row(y)[x * 4], 77) << x << "," << y << " flags " << flags;
    }
}

TEST(DibBlend, FeatheredLeftEdge) {
    const auto& e = Expected().at("feather_w3_weights");
    Dib s(KWPT_RGBA64, 6, 1), d(KWPT_RGBA64, 6, 1);
    std::memset(d.Bits(), 0xFF, d.h->biSizeImage);
    const auto b = Mode(0, 1);
    ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, KWDIBCOPY_FADE_LEFT | (3 << 16)), S_OK);
    for (int c = 0; c < 6; ++c) {
        const int want = c < 3 ? int((65535LL * LONGLONG(e[size_t(c)])) >> 16) : 0;
        EXPECT_EQ(d.Bits()[c * 8] | (d.Bits()[c * 8 + 1] << 8), want) << c;
    }
    // Width 0: the plain blend.
    std::memset(d.Bits(), 0xFF, d.h->biSizeImage);
    ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, KWDIBCOPY_FADE_LEFT), S_OK);
    EXPECT_EQ(d.Bits()[0], 0);
}

TEST(DibBlend, RefusesWhatItHasNoOperatorsFor) {
    Dib s(KWPT_RGBA32, 2, 2), d(KWPT_RGBA32, 2, 2);
    std::memset(d.Bits(), 3, d.h->biSizeImage);
    auto b = Mode(20, 1);
    EXPECT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, 0), E_NOTIMPL);
    b = Mode(0, 1);
    b.bMatte = 1;
    b.nKeyType = 4;
    EXPECT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, 0), E_INVALIDARG);
    EXPECT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, nullptr, 0), E_POINTER);
    EXPECT_EQ(d.Bits()[0], 3);
}

// 16-bit channel c of pixel i of a 64-bit image, memory order.
int Word(const Dib& d, LONG i, int c) { return d.Bits()[i * 8 + c * 2] | (d.Bits()[i * 8 + c * 2 + 1] << 8); }
int Grey(const Dib& d, LONG x, LONG y) { return d.Bits()[y * d.Stride() + x * 2] | (d.Bits()[y * d.Stride() + x * 2 + 1] << 8); }

// The steepening cubic of the soft key applied to a smoothed mask value.
int Cubic(int v) { return v > 0 && v < 65535 ? int(double(v) / 65536.0 * (double(v) / 65536.0) * v) : v; }

// White (65535) moved from 0 toward by a mask weight.
int Mixed(int m) { return int((65535LL * m) >> 16); }

// A white 8 x 8 source with one black (key) pixel at (4, 4).
void KeySource(Dib& s) {
    std::memset(s.Bits(), 0xFF, s.h->biSizeImage);
    std::memset(s.Bits() + 4 * s.Stride() + 4 * 8, 0, 8);
}

TEST(DibBlend, SoftKeyBlendsByTheSmoothedMask) {
    // width, value of the pixel diagonal to the key before the cubic (3 x 3 below width 3: corner
    // weight 1 of 16; 5 x 5: inner diagonal weight 7 of 121), and whether (2, 2) is within reach.
    struct Case {
        DWORD width;
        int diagonal, twoAway;
    } cases[] = {{2, (15 * 65535) >> 4, 65535}, {3, 114 * 65535 / 121, 120 * 65535 / 121}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.width);
        Dib s(KWPT_RGBA64, 8, 8), d(KWPT_RGBA64, 8, 8);
        KeySource(s);
        for (LONG i = 0; i < 64; ++i) d.Bits()[i * 8] = 7;  // blue 7: the old destination
        const auto b = Mode(4, 1);                            // black key, tolerance 0
        ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b,
                             KWXCHG_GENERIC | KWDIBCOPY_FADE_LEFT | (k.width << 16)),
                  S_OK);
        auto at = [&](LONG x, LONG y) { return Word(d, y * 8 + x, 1); };
        EXPECT_EQ(Word(d, 4 * 8 + 4, 0), 7) << "keyed-out pixel keeps the destination";
        EXPECT_EQ(at(0, 0), 65535) << "the frame keeps full weight";
        EXPECT_EQ(at(3, 3), Mixed(Cubic(k.diagonal)));
        EXPECT_EQ(at(5, 5), Mixed(Cubic(k.diagonal)));
        EXPECT_EQ(at(2, 2), k.twoAway == 65535 ? 65535 : Mixed(Cubic(k.twoAway)));
    }
}

TEST(DibBlend, SoftKeyWidth255ShowsTheMask) {
    Dib s(KWPT_RGBA64, 8, 8), d(KWPT_GRAY16, 8, 8);
    KeySource(s);
    const auto b = Mode(4, 1);
    ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, KWDIBCOPY_FADE_LEFT | (255u << 16)),
              S_OK);
    const auto& e = Expected().at("key_mask_full_weight");
    EXPECT_EQ(Grey(d, 4, 4), 0);
    EXPECT_EQ(Grey(d, 3, 3), int(e[0]));
    EXPECT_EQ(Grey(d, 4, 2), int(e[1]));
    EXPECT_EQ(Grey(d, 1, 1), 65535);
}

// One smoothing pass as the matte path documents it, for the expectations.
std::vector<int> Pass(const std::vector<int>& in, int n, bool big) {
    static const int k3[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    static const int k5[25] = {1, 2, 3, 2, 1, 2, 7, 11, 7, 2, 3, 11, 17, 11, 3, 2, 7, 11, 7, 2, 1, 2, 3, 2, 1};
    const int f = big ? 2 : 1, w = 2 * f + 1;
    std::vector<int> out = in;
    for (int y = f; y < n - f; ++y)
        for (int x = f; x < n - f; ++x) {
            if (!in[size_t(y * n + x)]) continue;
            unsigned sum = 0;
            for (int j = 0; j < w; ++j)
                for (int i = 0; i < w; ++i)
                    sum += unsigned((big ? k5 : k3)[j * w + i] * in[size_t((y + j - f) * n + x + i - f)]);
            out[size_t(y * n + x)] = int(big ? sum / 121 : sum / 16);
        }
    return out;
}

TEST(DibBlend, MatteSoftensByWholeAndHalfPasses) {
    // Keyer 0 against a black key makes each grey source level its own matte value.
    constexpr int n = 9;
    std::vector<int> keyed(n * n);
    std::mt19937 rng(5);
    for (auto& v : keyed) v = rng() % 4 == 0 ? 0 : int(rng() % 65536);
    Dib s(KWPT_RGBA64, n, n);
    for (int i = 0; i < n * n; ++i)
        for (int c = 0; c < 3; ++c) {
            s.Bits()[i * 8 + c * 2] = BYTE(keyed[size_t(i)]);
            s.Bits()[i * 8 + c * 2 + 1] = BYTE(keyed[size_t(i)] >> 8);
        }
    struct Case {
        double soften;
        int big, small;
    } cases[] = {{0.4, 0, 0}, {0.5, 0, 1}, {1.0, 1, 0}, {2.4, 2, 0}, {2.5, 2, 1}, {2.499, 2, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.soften);
        std::vector<int> want = keyed;
        for (int i = 0; i < k.big; ++i) want = Pass(want, n, true);
        for (int i = 0; i < k.small; ++i) want = Pass(want, n, false);
        Dib d(KWPT_GRAY16, n, n);
        auto b = Mode(0, 1);
        b.bMatte = 1;
        b.bMatteOut = 1;
        b.dSoften = k.soften;
        ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, KWXCHG_GENERIC), S_OK);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) ASSERT_EQ(Grey(d, x, y), want[size_t(y * n + x)]) << x << "," << y;
    }
}

TEST(DibBlend, MatteMixesSourceIntoDestination) {
    // Grey source levels are their own matte: the black destination moves toward each by itself.
    const int levels[4] = {0, 16384, 40000, 65535};
    Dib s(KWPT_RGBA64, 4, 1), d(KWPT_RGBA64, 4, 1);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c) {
            s.Bits()[i * 8 + c * 2] = BYTE(levels[i]);
            s.Bits()[i * 8 + c * 2 + 1] = BYTE(levels[i] >> 8);
        }
    auto b = Mode(0, 1);
    b.bMatte = 1;
    b.bMixByMatte = 1;
    ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, KWXCHG_GENERIC), S_OK);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Word(d, i, 2), int((LONGLONG(levels[i]) * levels[i]) >> 16)) << i;
}

TEST(DibBlend, ScaledKeyAndMatteCoverTheWholeRectangle) {
    // A uniform source with no key colour: the soft key copies it everywhere (full mask), and a
    // white source mixed by its own matte reaches white less one everywhere.
    for (LONG cx : {1, 3}) {
        SCOPED_TRACE(cx);
        Dib s(KWPT_RGB24, cx, 2), d(KWPT_RGBA32, 9, 5);
        std::memset(s.Bits(), 200, s.h->biSizeImage);
        auto b = Mode(4, 1);
        ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, 3 | KWDIBCOPY_FADE_LEFT | (4u << 16)),
                  S_OK);
        for (LONG i = 0; i < 45; ++i) ASSERT_EQ(d.Bits()[i * 4 + 1], 200) << i;
        std::memset(s.Bits(), 255, s.h->biSizeImage);
        std::memset(d.Bits(), 0, d.h->biSizeImage);
        b = Mode(0, 1);
        b.bMatte = 1;
        b.bMixByMatte = 1;
        ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, 3), S_OK);
        for (LONG i = 0; i < 45; ++i) ASSERT_EQ(d.Bits()[i * 4 + 1], 254) << i;
    }
}

TEST(DibBlend, MatteKeyTypeThreeIsKeyTypeOne) {
    Dib s(KWPT_RGBA32, 5, 5);
    std::mt19937 rng(9);
    for (DWORD i = 0; i < s.h->biSizeImage; ++i) s.Bits()[i] = BYTE(rng());
    std::vector<BYTE> got[2];
    for (int t = 0; t < 2; ++t) {
        Dib d(KWPT_GRAY16, 5, 5);
        auto b = Mode(0, 1);
        b.bMatte = 1;
        b.bMatteOut = 1;
        b.nKeyType = t ? 3 : 1;
        ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, 0), S_OK);
        got[t].assign(d.Bits(), d.Bits() + d.h->biSizeImage);
    }
    EXPECT_EQ(got[0], got[1]);
}

// The keyed 2 x 2 read of the key modes has no right-hand neighbour in a one-column source: such
// a source is sampled as the other paths sample it, and spreads across the row.
TEST(DibBlend, KeyedScaleOfAOneColumnSource) {
    Dib s(KWPT_RGBA32, 1, 2), d(KWPT_RGBA32, 4, 2);
    const BYTE top[4] = {200, 10, 10, 255}, bottom[4] = {10, 200, 10, 255};
    std::memcpy(s.Row(0), top, 4);
    std::memcpy(s.Row(1), bottom, 4);
    tKWDIBBLENDPARAMS b = {};
    b.nMode = 4;
    b.fParam1 = 0.1f;  // key colour black, close tolerance: nothing here is keyed out
    b.fParam2 = 1;
    ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, 3), S_OK);
    for (LONG y = 0; y < 2; ++y)
        for (int c = 1; c < 4; ++c)
            EXPECT_EQ(std::vector<BYTE>(d.Row(y) + 4 * c, d.Row(y) + 4 * c + 4), std::vector<BYTE>(d.Row(y), d.Row(y) + 4))
                << y << "," << c;
}

// A palettised destination whose quantizer cannot be had is a failure, not a blend done.
TEST(DibBlend, NoMemoryForTheQuantizerIsReported) {
    RGBQUAD table[4] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}};
    Dib d(KWPT_PAL8, 2, 2, table, 4), s(KWPT_RGBA32, 2, 2);
    std::memset(s.Bits(), 255, s.h->biSizeImage);
    tKWDIBBLENDPARAMS b = {};
    b.fParam2 = 1;
    kwimaging::FailBlockAllocAfter(0);
    EXPECT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, 0), E_OUTOFMEMORY);
    kwimaging::FailBlockAllocAfter(-1);
    for (LONG y = 0; y < 2; ++y) EXPECT_EQ(d.Row(y)[0] | d.Row(y)[1], 0);
    ASSERT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, 0), S_OK);
    EXPECT_EQ(d.Row(0)[0], 1);  // white
}

}  // namespace
