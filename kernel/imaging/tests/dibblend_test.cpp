// KwDibBlend: the plain path (four at a time and singly, scaled), the feathered path's weights,
// and the refusals of modes and paths without operators.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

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
    b = Mode(4, 1);
    EXPECT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, KWDIBCOPY_FADE_LEFT), E_NOTIMPL);
    b = Mode(0, 1);
    b.bMatte = 1;
    EXPECT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, 0), E_NOTIMPL);
    EXPECT_EQ(KwDibBlend(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, nullptr, 0), E_POINTER);
    EXPECT_EQ(d.Bits()[0], 3);
}

}  // namespace
