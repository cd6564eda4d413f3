// The pixel exchange engine: its table of flags and variants, every type's readers and writers,
// the blend operators on both paths, and the copy built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "expected_table.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Expected;

tKWDIBXCHGPARAMS Record(int dst, int src, DWORD flags, const tKWDIBXCHGOPTIONS* options = nullptr) {
    tKWDIBXCHGPARAMS p;
    EXPECT_EQ(KwXCHGGetFunctionPointers(dst, src, flags, &p, options), S_OK) << dst << " " << src;
    return p;
}

bool AllZero(const tKWDIBXCHGPARAMS& p) {
    const auto* b = reinterpret_cast<const BYTE*>(&p);
    for (size_t i = 0; i < sizeof p; ++i)
        if (b[i]) return false;
    return true;
}

TEST(ExchangeTable, FlagsAndVariants) {
    struct Case {
        int dst, src;
        DWORD flags, effective;
        bool fast, filtered;
    };
    const Case cases[] = {
        {28, 27, 1, 0x180, true, false},   {28, 27, 4, 0x1F0, false, true}, {20, 27, 1, 0x190, false, false},
        {27, 27, 0x25, 0x25, true, true},  {27, 27, 3 | 0xE00 | 0xF8000000u, 0x1E0, true, true},
        {24, 29, 0, 0, true, false},       {31, 32, 0, 0x10, false, false},
    };
    const auto plainFast = Record(28, 28, 0).pfnReadPixel;
    const auto plainGeneric = Record(28, 28, 0x10).pfnReadPixel;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dst << "," << c.src << "," << c.flags);
        const auto p = Record(c.dst, c.src, c.flags);
        EXPECT_EQ(p.dwFlags, c.effective);
        EXPECT_EQ(p.nDstType, DWORD(c.dst));
        EXPECT_EQ(p.nSrcType, DWORD(c.src));
        ASSERT_NE(p.pfnReadPixel, nullptr);
        ASSERT_NE(p.pfnWrite4, nullptr);
        // Without the filtered bit the interpolating fields are the plain reader.
        EXPECT_EQ(p.pfnReadPixelBilinear == p.pfnReadPixel, !c.filtered);
        EXPECT_EQ(p.pfnReadPixelVertical == p.pfnReadPixel, !c.filtered);
        if (c.src == 28 && !c.filtered) {
            EXPECT_EQ(p.pfnReadPixel, c.fast ? plainFast : plainGeneric);
        }
        EXPECT_EQ(p.pfnBlendPixel, nullptr);
    }
    EXPECT_EQ(Record(28, 27, 2 | 0xAB0000).nUserByte, 0xABu);
    // Types 16 and 17, and 28 and 29, are handled alike.
    EXPECT_EQ(Record(16, 16, 0x30).pfnReadPixelBilinear, Record(17, 17, 0x30).pfnReadPixelBilinear);
    EXPECT_EQ(Record(16, 16, 0x30).pfnWrite4, Record(17, 17, 0x30).pfnWrite4);
    EXPECT_NE(Record(28, 28, 0x20).pfnRead2x2, nullptr);
}

TEST(ExchangeTable, RefusesBadTypesAndModes) {
    tKWDIBXCHGPARAMS p;
    for (const auto& [d, s] : {std::pair{15, 27}, {33, 27}, {27, 33}, {27, 0}}) {
        std::memset(&p, 0x5A, sizeof p);
        EXPECT_EQ(KwXCHGGetFunctionPointers(d, s, 3, &p, nullptr), E_INVALIDARG);
        EXPECT_TRUE(AllZero(p));
    }
    tKWDIBXCHGOPTIONS o = {};
    o.nMode = 16;
    ASSERT_EQ(KwXCHGGetFunctionPointers(28, 28, 3, &p, &o), S_OK);
    EXPECT_NE(p.pfnBlendPixel, nullptr);
    EXPECT_EQ(p.pfnKeyMask, nullptr);
    o.nMode = 4;
    ASSERT_EQ(KwXCHGGetFunctionPointers(28, 28, 3, &p, &o), S_OK);
    EXPECT_NE(p.pfnKeyMask, nullptr);
    EXPECT_NE(p.pfnKeyResolve2x2, nullptr);
    // A mode past the twenty has no operators: refused, no readers handed out.
    for (DWORD mode : {20u, 255u, 0x80000000u}) {
        o.nMode = mode;
        EXPECT_EQ(KwXCHGGetFunctionPointers(28, 28, 3, &p, &o), E_NOTIMPL);
        EXPECT_EQ(p.pfnReadPixel, nullptr);
        EXPECT_EQ(p.pfnBlendPixel, nullptr);
        EXPECT_EQ(p.Options.nMode, mode);
    }
}

// --- readers and writers -----------------------------------------------------------------------

int Bits(int t) {
    static const int bits[] = {1, 1, 2, 4, 8, 16, 32, 4, 8, 16, 16, 24, 32, 32, 32, 64, 128};
    return bits[t - 16];
}

// A 16-colour table at 5-bit levels and its inverse map, so palette pixels round-trip.
struct PaletteFixture {
    RGBQUAD table[256] = {};
    std::vector<BYTE> inverse = std::vector<BYTE>(KWXCHG_INVERSEMAPSIZE, 0);
    PaletteFixture() {
        for (int i = 0; i < 16; ++i) {
            table[i] = {BYTE(i * 8), BYTE(255 - i * 8), BYTE((i * 40) & 0xF8), 0};
            inverse[((table[i].rgbRed >> 3) << 10) | ((table[i].rgbGreen >> 3) << 5) | (table[i].rgbBlue >> 3)] = BYTE(i);
        }
    }
};

// Stored bytes of n pixels of type t that the type's reader and writer carry unchanged.
std::vector<BYTE> Representable(int t, int n, std::mt19937& rng) {
    std::vector<BYTE> v(size_t(Bits(t) * n + 7) / 8 + 2);
    for (auto& b : v) b = BYTE(rng());
    if (t == 22 || t == 32) {
        // Floats: k / 65535 for whole k does not survive a ×65535 truncation; zero and one do.
        for (size_t i = 0; i + 4 <= v.size(); i += 4) {
            const float f = rng() & 1 ? 1.0f : 0.0f;
            std::memcpy(&v[i], &f, 4);
        }
    }
    if (t == 23 || t == 24)
        for (int i = 0; i < n; ++i) {
            if (t == 24) v[size_t(i)] = BYTE(v[size_t(i)] & 15);
        }
    if (t == 25)
        for (size_t i = 1; i < v.size(); i += 2) v[i] &= 0x7F;
    return v;
}

class PixelRoundTrip : public testing::TestWithParam<int> {};

// Every type read and written back, one pixel at a time and four at a time, from every bit
// offset the type allows, through both generic variants (and the fast ones where they exist):
// the stored pixels come back, and the bits around the span are left alone.
TEST_P(PixelRoundTrip, ReadsAndWritesBack) {
    const int t = GetParam();
    const int bits = Bits(t);
    PaletteFixture pal;
    std::mt19937 rng{static_cast<unsigned>(t)};
    const int n = 11;  // spans bytes for the sub-byte types, and leaves a remainder after fours
    for (DWORD flags : {0x10u, 0x30u, 0x00u, 0x20u}) {
        const auto x0 = Record(t, t, flags);
        for (int offset = 0; offset < (bits < 8 ? 8 : 1); offset += bits) {
            SCOPED_TRACE(testing::Message() << "type " << t << " flags " << flags << " offset " << offset);
            const std::vector<BYTE> src = Representable(t, n + 1, rng);
            for (bool four : {false, true}) {
                std::vector<BYTE> dst(src.size(), 0xA5);
                auto x = x0;
                x.pSrcColors = pal.table;
                x.pInverseMap = pal.inverse.data();
                x.pSrc = src.data();
                x.nSrcBit = offset;
                x.pDst = dst.data();
                x.nDstBit = offset;
                int left = n;
                while (left > 0) {
                    if (four && left >= 4) {
                        x.pfnRead4(&x);
                        x.pfnWrite4(&x);
                        left -= 4;
                    } else {
                        x.pfnReadPixel(&x);
                        x.pfnWritePixel(&x);
                        --left;
                    }
                }
                // The positions advanced by n pixels.
                const int endBit = offset + n * bits;
                EXPECT_EQ(x.pSrc, src.data() + (bits < 8 ? endBit / 8 : n * bits / 8));
                EXPECT_EQ(x.nSrcBit, bits < 8 ? endBit % 8 : offset);
                // Stored bits inside the span equal the source's; outside they keep 0xA5.
                for (int b = 0; b < int(dst.size()) * 8; ++b) {
                    const int byte = b / 8, shift = 7 - b % 8;
                    const int got = (dst[size_t(byte)] >> shift) & 1;
                    const bool inside = b >= offset && b < endBit;
                    const int want = inside ? (src[size_t(byte)] >> shift) & 1 : (0xA5 >> shift) & 1;
                    ASSERT_EQ(got, want) << "bit " << b << (four ? " (fours)" : "");
                }
            }
        }
        if (t != 24 && t != 27 && t != 28 && t != 29) {
            EXPECT_TRUE(x0.dwFlags & KWXCHG_GENERIC);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, PixelRoundTrip, testing::Range(16, 33));

tKWXCHGPIXEL ReadOne(int t, const void* bytes, DWORD flags, const RGBQUAD* table = nullptr) {
    auto x = Record(t, t, flags);
    x.pSrc = static_cast<const BYTE*>(bytes);
    x.pSrcColors = table;
    x.pfnReadPixel(&x);
    return x.aPixel[0];
}

std::vector<int> Channels(const tKWXCHGPIXEL& p) {
    return {p.c[0], p.c[1], p.c[2], p.c[3]};
}

TEST(PixelReaders, ExpandAsGiven) {
    const BYTE g = 0x80;
    EXPECT_EQ(Channels(ReadOne(20, &g, 0x10)), (std::vector<int>{0x8000, 0x8000, 0x8000, 0xFFFF}));
    EXPECT_EQ(Channels(ReadOne(20, &g, 0x30)), (std::vector<int>{0x8080, 0x8080, 0x8080, 0xFFFF}));
    const RGBQUAD table[2] = {{1, 2, 3, 99}, {0x10, 0x20, 0x30, 0}};
    const BYTE i = 1;
    for (DWORD f : {0x10u, 0x30u})
        EXPECT_EQ(Channels(ReadOne(24, &i, f, table)), (std::vector<int>{0x1000, 0x2000, 0x3000, 0xFFFF}));
    const auto& e555 = Expected().at("rgb555_white");
    const WORD white = 0xFFFF;
    EXPECT_EQ(Channels(ReadOne(25, &white, 0x10)), (std::vector<int>{int(e555[0]), int(e555[1]), int(e555[2]), int(e555[3])}));
    auto w = Record(25, 25, 0x10);
    WORD out = 0;
    w.aPixel[0] = ReadOne(25, &white, 0x10);
    w.pDst = reinterpret_cast<BYTE*>(&out);
    w.pfnWritePixel(&w);
    EXPECT_EQ(out, e555[4]);
    const DWORD ones = 0xFFFFFFFF;
    const auto& e30 = Expected().at("rgb101010_ones");
    EXPECT_EQ(Channels(ReadOne(30, &ones, 0x10)), (std::vector<int>{int(e30[0]), int(e30[0]), int(e30[0]), int(e30[1])}));
}

// Floats below 0, above 1 and not numbers at all come in clamped; NaN as 0.
TEST(PixelReaders, FloatsClampAndNaNIsZero) {
    const float samples[] = {-0.5f, 0.999f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
    const auto& want = Expected().at("float_read_to_words");
    for (int k = 0; k < 5; ++k) {
        const float grey = samples[k];
        EXPECT_EQ(ReadOne(22, &grey, 0x10).c[0], want[size_t(k)]) << k;
        const float px[4] = {samples[k], samples[k], samples[k], samples[k]};
        EXPECT_EQ(Channels(ReadOne(32, px, 0x30)), std::vector<int>(4, int(want[size_t(k)]))) << k;
        // The interpolating readers see the same clamped values.
        const float quad[4] = {samples[k], samples[k], samples[k], samples[k]};
        auto x = Record(22, 22, 0x30);
        x.pSrc = reinterpret_cast<const BYTE*>(quad);
        x.nSrcRowStep = 8;
        x.nFracX = x.nFracY = 8192;
        x.pfnReadPixelBilinear(&x);
        EXPECT_NEAR(x.aPixel[0].c[0], want[size_t(k)], 1) << k;
    }
}

TEST(PixelWriters, GreyAndOneBitThresholds) {
    const auto& grey = Expected().at("grey_of_full_blue");
    tKWXCHGPIXEL blue = {{65535, 0, 0, 0}};
    WORD g16 = 0;
    BYTE g8 = 0;
    auto w16 = Record(21, 21, 0x10);
    w16.aPixel[0] = blue;
    w16.pDst = reinterpret_cast<BYTE*>(&g16);
    w16.pfnWritePixel(&w16);
    EXPECT_EQ(g16, grey[0]);
    auto w8 = Record(20, 20, 0x10);
    w8.aPixel[0] = blue;
    w8.pDst = &g8;
    w8.pfnWritePixel(&w8);
    EXPECT_EQ(g8, grey[1]);
    // B + G + R = 98303: the single writer stores 1, the four-pixel writer (grey 32767) 0.
    auto w1 = Record(16, 16, 0x10);
    BYTE one = 0, four = 0;
    w1.aPixel[0] = {{32768, 32768, 32767, 0}};
    w1.pDst = &one;
    w1.pfnWritePixel(&w1);
    EXPECT_EQ(one, 0x80);
    for (auto& s : w1.aPixel) s = {{32768, 32768, 32767, 0}};
    w1.pDst = &four;
    w1.nDstBit = 0;
    w1.pfnWrite4(&w1);
    EXPECT_EQ(four, 0);
}

TEST(PixelReaders, FourAndNeighboursAcrossBytes) {
    // 1-bit Read4 at bit 6: bits 1, 0 of the first byte and 7, 6 of the next.
    const BYTE mono[2] = {0b00000010, 0b01000000};
    auto x = Record(16, 16, 0x10);
    x.pSrc = mono;
    x.nSrcBit = 6;
    x.pfnRead4(&x);
    EXPECT_EQ(x.aPixel[0].c[0], 65535);
    EXPECT_EQ(x.aPixel[1].c[0], 0);
    EXPECT_EQ(x.aPixel[2].c[0], 0);
    EXPECT_EQ(x.aPixel[3].c[0], 65535);
    EXPECT_EQ(x.nSrcBit, 2);
    EXPECT_EQ(x.pSrc, mono + 1);
    // 2-bit 2x2 at the last pixel of a byte takes the neighbour from the next byte.
    const BYTE grey2[4] = {0b00000011, 0b10000000, 0b00000001, 0b01000000};
    auto q = Record(18, 18, 0x30);
    q.pSrc = grey2;
    q.nSrcBit = 6;
    q.nSrcRowStep = 2;
    q.pfnRead2x2(&q);
    EXPECT_EQ(q.aPixel[0].c[0], 0xFFFF);
    EXPECT_EQ(q.aPixel[1].c[0], 0xAAAA);
    EXPECT_EQ(q.aPixel[2].c[0], 0x5555);
    EXPECT_EQ(q.aPixel[3].c[0], 0x5555);
    EXPECT_EQ(q.pSrc, grey2);
    // 2x2 on 24-bit leaves the position a row lower; on 8-bit palette where it was.
    BYTE rgb[12] = {};
    auto r = Record(27, 27, 0x20);
    r.pSrc = rgb;
    r.nSrcRowStep = 6;
    r.pfnRead2x2(&r);
    EXPECT_EQ(r.pSrc, rgb + 6);
    const RGBQUAD table[1] = {};
    auto pal = Record(24, 24, 0x20);
    pal.pSrc = rgb;
    pal.pSrcColors = table;
    pal.nSrcRowStep = 6;
    pal.pfnRead2x2(&pal);
    EXPECT_EQ(pal.pSrc, rgb);
}

TEST(PixelReaders, InterpolatingReaders) {
    // Four 16-bit grey pixels 0, 4000 / 8000, 12000: the centre and the corner.
    const WORD g[4] = {0, 4000, 8000, 12000};
    auto x = Record(21, 21, 0x30);
    x.pSrc = reinterpret_cast<const BYTE*>(g);
    x.nSrcRowStep = 4;
    x.nFracX = x.nFracY = 8192;
    x.pfnReadPixelBilinear(&x);
    EXPECT_EQ(x.aPixel[0].c[0], Expected().at("key_resolve_centre")[0]);
    EXPECT_EQ(x.aPixel[0].c[3], 65535);
    x.nFracX = x.nFracY = 0;
    x.pfnReadPixelBilinear(&x);
    EXPECT_EQ(x.aPixel[0].c[0], 0);
    // Each neighbour alone at 16384 (one in Q14) shows its weight at the centre: the top-left
    // pixel, its right-hand neighbour, the pixel below, the one below-right.
    const auto& weights = Expected().at("bilinear_centre_weights");
    for (int k = 0; k < 4; ++k) {
        WORD one[4] = {};
        one[k] = 16384;
        x.pSrc = reinterpret_cast<const BYTE*>(one);
        x.nFracX = x.nFracY = 8192;
        x.pfnReadPixelBilinear(&x);
        EXPECT_EQ(x.aPixel[0].c[0], weights[static_cast<size_t>(k)]) << k;
    }
    // Type 20 vertical: weighted at 8 bits, times 257.
    const BYTE g8[2] = {100, 200};
    auto v = Record(20, 20, 0x30);
    v.pSrc = g8;
    v.nSrcRowStep = 1;
    v.nFracY = 4096;
    v.pfnReadPixelVertical(&v);
    EXPECT_EQ(v.aPixel[0].c[0], Expected().at("gray8_vertical_quarter")[0]);
    // Type 31 vertical returns the upper pixel whatever the fraction.
    const WORD deep[8] = {1, 2, 3, 4, 100, 200, 300, 400};
    auto d = Record(31, 31, 0x30);
    d.pSrc = reinterpret_cast<const BYTE*>(deep);
    d.nSrcRowStep = 8;
    d.nFracY = 12000;
    d.pfnReadPixelVertical(&d);
    EXPECT_EQ(Channels(d.aPixel[0]), (std::vector<int>{1, 2, 3, 4}));
    // Fast 24-bit box average over 2 x 1 whole pixels; the row step counts pixels.
    const BYTE px[6] = {10, 20, 30, 20, 40, 61};
    auto a = Record(27, 27, 0x20);
    a.pSrc = px;
    a.nSrcRowStep = 2;
    a.nFracX = 0;
    a.nFracY = 0;
    a.nExtentX = 2 * 16384;
    a.nExtentY = 16384;
    a.pfnReadPixelArea(&a);
    const BYTE* out = reinterpret_cast<const BYTE*>(a.aPixel[0].c);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{15, 30, 45, 0}));
    a.nExtentX = 8000;  // no whole pixel inside: all zero
    a.pfnReadPixelArea(&a);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, 0, 0}));
}

// --- blend operators -------------------------------------------------------------------------

tKWDIBXCHGOPTIONS Options(DWORD mode) {
    tKWDIBXCHGOPTIONS o = {};
    o.nMode = mode;
    const WORD key[4] = {30000, 20000, 10000, 0};
    std::memcpy(o.KeyColor16, key, sizeof key);
    o.nTolerance16 = 3000;
    o.nOpacity16 = 40000;
    o.nLevel16 = 20000;
    const BYTE key8[4] = {117, 78, 39, 0};
    std::memcpy(o.KeyColor8, key8, 4);
    o.nTolerance8 = 12;
    o.nOpacity8 = 156;
    o.nLevel8 = 78;
    return o;
}

// Every mode on both paths: the four-pixel form gives the single-pixel form's pixels (modes 15
// and 17 exist in the single form only, and their four-pixel form leaves A alone).
TEST(BlendOperators, FourPixelFormMatchesSinglePixel) {
    std::mt19937 rng(7);
    for (DWORD flags : {0x10u, 0x50u, 0x90u, 0x00u, 0x40u, 0x80u, 0xC0u}) {
        for (DWORD mode = 0; mode < 20; ++mode) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " mode " << mode);
            const auto o = Options(mode);
            auto s = Record(28, 28, flags, &o);
            auto d = Record(28, 28, flags, &o);
            tKWXCHGPIXEL a[4], b[4];
            for (int i = 0; i < 4; ++i)
                for (auto* p : {&a[i], &b[i]})
                    for (auto& c : p->c) c = WORD(rng());
            b[1] = {{30000, 20000, 10000, 5}};  // inside the key on the generic path
            std::memcpy(reinterpret_cast<BYTE*>(b[2].c), o.KeyColor8, 4);
            for (int i = 0; i < 4; ++i) {
                d.aPixel[i] = a[i];
                s.aPixel[i] = b[i];
            }
            s.pfnBlend4(&d, &s);
            const bool alt4 = (flags & 0xC0) == 0x80 && mode == 3;  // alternative set: forms differ
            for (int i = 0; i < 4; ++i) {
                auto one = s;
                one.aPixel[0] = a[i];
                one.aPixel[1] = b[i];
                one.pfnBlendPixel(&one);
                const tKWXCHGPIXEL want = mode == 15 || mode == 17 || alt4 ? a[i] : one.aPixel[0];
                if (alt4) continue;
                EXPECT_EQ(std::memcmp(&d.aPixel[i], &want, flags & 0x10 ? 8 : 4), 0) << "pixel " << i;
            }
        }
    }
}

tKWXCHGPIXEL Blend16(const tKWDIBXCHGOPTIONS& o, tKWXCHGPIXEL a, tKWXCHGPIXEL b, DWORD flags = 0x10) {
    auto x = Record(28, 28, flags, &o);
    x.aPixel[0] = a;
    x.aPixel[1] = b;
    x.pfnBlendPixel(&x);
    return x.aPixel[0];
}

TEST(BlendOperators, ModeFormulas) {
    auto o = Options(1);
    const auto& m1 = Expected().at("mode1_full_alpha");
    EXPECT_EQ(Blend16(o, {{100, 1000, 7, 9}}, {{1000, 100, 7, 65535}}).c[0], m1[0]);
    EXPECT_EQ(Blend16(o, {{100, 1000, 7, 9}}, {{1000, 100, 7, 65535}}).c[1], m1[1]);
    EXPECT_EQ(Channels(Blend16(o, {{100, 1000, 7, 9}}, {{1000, 100, 7, 0}})), (std::vector<int>{100, 1000, 7, 9}));
    o.nMode = 2;
    const auto& m2 = Expected().at("mode2_full_alpha");
    EXPECT_EQ(Blend16(o, {{40000, 10, 0, 0}}, {{50000, 65535, 0, 65535}}).c[0], m2[0]);
    EXPECT_EQ(Blend16(o, {{40000, 10, 0, 0}}, {{50000, 65535, 0, 65535}}).c[1], m2[1]);
    // Mode 3, fast path, normal set, exact bit clear: four bits of precision.
    o.nMode = 3;
    o.nOpacity8 = 255;
    tKWXCHGPIXEL white8;
    std::memset(white8.c, 0xFF, sizeof white8.c);
    const auto packed = Blend16(o, white8, white8, 0x00);
    EXPECT_EQ(reinterpret_cast<const BYTE*>(packed.c)[1], Expected().at("mode3_packed_white")[0]);
    // Mode 4 with tolerance 0: exactly the key leaves A; one unit off copies B.
    o = Options(4);
    o.nTolerance16 = 0;
    EXPECT_EQ(Channels(Blend16(o, {{1, 2, 3, 4}}, {{30000, 20000, 10000, 77}})), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(Channels(Blend16(o, {{1, 2, 3, 4}}, {{30000, 20001, 10000, 77}})), (std::vector<int>{30000, 20001, 10000, 77}));
    // Mode 6 inside the key, white over white, stays white.
    o = Options(6);
    o.KeyColor16[0] = o.KeyColor16[1] = o.KeyColor16[2] = 65535;
    o.nLevel16 = 65535;
    EXPECT_EQ(Blend16(o, {{65535, 65535, 65535, 0}}, {{65535, 65535, 65535, 0}}).c[0], 65535);
    // Mode 7 with a bright first pixel over a dark second one: clamped to full scale, not wrapped.
    o = Options(7);
    o.nLevel16 = 65535;
    EXPECT_EQ(Blend16(o, {{60000, 60000, 60000, 0}}, {{100, 100, 100, 0}}).c[0], Expected().at("mode7_overshoot_clamped")[0]);
    o.nLevel8 = 255;
    tKWXCHGPIXEL bright8 = {}, dark8 = {};
    std::memset(&bright8, 250, 4);
    std::memset(&dark8, 2, 4);
    EXPECT_EQ(reinterpret_cast<const BYTE*>(Blend16(o, bright8, dark8, 0x40).c)[0], 2 + (255 - 2) * 255 / 256);
    // Mode 8 of identical pixels is all zero.
    o.nMode = 8;
    EXPECT_EQ(Channels(Blend16(o, {{5, 6, 7, 8}}, {{5, 6, 7, 8}})), (std::vector<int>{0, 0, 0, 0}));
    // Mode 15: distance to the key; at the key 0.
    o = Options(15);
    EXPECT_EQ(Blend16(o, {{33000, 23000, 13000, 1}}, {}).c[2], Expected().at("mode15_distance")[0]);
    EXPECT_EQ(Blend16(o, {{30000, 20000, 10000, 1}}, {}).c[0], 0);
    // Mode 17: the ramp between V and V + T; V = T divides by nothing.
    o = Options(17);
    o.nLevel16 = 20000;
    o.nTolerance16 = 20000;
    EXPECT_EQ(Blend16(o, {{30000, 30000, 30000, 9}}, {}).c[0], Expected().at("mode17_ramp")[0]);
    EXPECT_EQ(Blend16(o, {{10000, 10000, 10000, 9}}, {}).c[0], 0);
    EXPECT_EQ(Blend16(o, {{50000, 50000, 50000, 9}}, {}).c[0], 65535);
    o.nTolerance16 = 0;
    EXPECT_EQ(Blend16(o, {{20000, 20000, 20000, 9}}, {}).c[0], 0);
    EXPECT_EQ(Blend16(o, {{20001, 20001, 20001, 9}}, {}).c[0], 65535);
    // Mode 19 wraps.
    o = Options(19);
    o.nOpacity16 = 65535;
    EXPECT_EQ(Blend16(o, {{100, 0, 0, 0}}, {{65535, 0, 0, 0}}).c[0], Expected().at("mode19_wrap")[0]);
}

TEST(BlendOperators, KeyMaskAndResolve) {
    auto o = Options(5);
    auto x = Record(28, 28, 0x10, &o);
    x.aPixel[1] = {{30000, 20000, 10000, 0}};
    x.pfnKeyMask(&x);
    EXPECT_EQ(Channels(x.aPixel[0]), (std::vector<int>{0, 0, 0, 0}));
    x.aPixel[1] = {{0, 0, 0, 0}};
    x.pfnKeyMask(&x);
    EXPECT_EQ(Channels(x.aPixel[0]), (std::vector<int>{65535, 65535, 0, 0}));
    // Key in slot 2 only: slot 0 takes the pixel below.
    x.aPixel[0] = {{1, 1, 1, 1}};
    x.aPixel[1] = {{2, 2, 2, 2}};
    x.aPixel[2] = {{30000, 20000, 10001, 3}};
    x.aPixel[3] = {{4, 4, 4, 4}};
    x.pfnKeyResolve2x2(&x);
    EXPECT_EQ(Channels(x.aPixel[0]), (std::vector<int>{30000, 20000, 10001, 3}));
    // No key: the bilinear blend of the four.
    x.aPixel[0] = {{0, 0, 0, 0}};
    x.aPixel[1] = {{4000, 4000, 4000, 4000}};
    x.aPixel[2] = {{8000, 8000, 8000, 8000}};
    x.aPixel[3] = {{12000, 12000, 12000, 12000}};
    x.nFracX = x.nFracY = 8192;
    x.pfnKeyResolve2x2(&x);
    EXPECT_EQ(x.aPixel[0].c[3], Expected().at("key_resolve_centre")[0]);
}

// --- the copy --------------------------------------------------------------------------------

using kwimagingtest::Dib;

// The per-pixel path a copy must equal: the engine's single reader and writer, row by row.
std::vector<BYTE> PerPixel(const Dib& src, KWPIXELTYPE dt, DWORD flags) {
    Dib dst(dt, src.h->biWidth, src.h->biHeight);
    auto x = Record(int(dt), int(KwGetPixelType(src.h)), flags);
    for (LONG y = 0; y < src.h->biHeight; ++y) {
        x.pSrc = src.Bits() + y * KwDibGetStride(src.h, 0);
        x.pDst = dst.Bits() + y * KwDibGetStride(dst.h, 0);
        x.nSrcBit = x.nDstBit = 0;
        for (LONG i = 0; i < src.h->biWidth; ++i) {
            x.pfnReadPixel(&x);
            x.pfnWritePixel(&x);
        }
    }
    return std::vector<BYTE>(dst.Bits(), dst.Bits() + dst.h->biSizeImage);
}

TEST(ImageCopyEngine, RowPathsEqualThePerPixelPath) {
    struct Pair {
        KWPIXELTYPE src, dst;
    };
    const Pair pairs[] = {{KWPT_RGB24, KWPT_RGBA32}, {KWPT_RGB24, KWPT_DEEP32}, {KWPT_RGBA64, KWPT_RGBA64},
                          {KWPT_RGB565, KWPT_RGB24}, {KWPT_GRAY1, KWPT_GRAY4}, {KWPT_GRAY2, KWPT_RGBA64},
                          {KWPT_RGB101010, KWPT_GRAY16}, {KWPT_RGBA32, KWPT_RGB555}, {KWPT_GRAY8, KWPT_RGB24}};
    std::mt19937 rng(3);
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << p.src << " -> " << p.dst);
        Dib s(p.src, 13, 3);
        for (DWORD i = 0; i < s.h->biSizeImage; ++i) s.Bits()[i] = BYTE(rng());
        Dib d(p.dst, 13, 3);
        ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 2), S_OK);
        EXPECT_EQ(std::vector<BYTE>(d.Bits(), d.Bits() + d.h->biSizeImage), PerPixel(s, p.dst, 2));
    }
}

TEST(ImageCopyEngine, FloatToBytesClampsAndNaNIsZero) {
    Dib s(KWPT_RGBAFLOAT, 5, 1);
    const float v[5] = {-0.5f, 0.999f, 1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 4; ++c) std::memcpy(s.Bits() + (i * 4 + c) * 4, &v[i], 4);
    Dib d(KWPT_RGBA32, 5, 1);
    ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 2), S_OK);
    const auto& want = Expected().at("float_copy_to_bytes");
    for (int i = 0; i < 5; ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(d.Bits()[i * 4 + c], want[size_t(i)]) << i;
}

TEST(ImageCopyEngine, ScalesFourToSeven) {
    Dib s(KWPT_GRAY8, 4, 1);
    for (int i = 0; i < 4; ++i) s.Bits()[i] = BYTE(10 * (i + 1));
    // Mode 2: nearest pixels at the truncated step, the last column pinned.
    const auto& picks = Expected().at("scale_4_to_7_mode2");
    Dib d(KWPT_GRAY8, 7, 1);
    ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 2), S_OK);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(d.Bits()[k], 10 * (picks[size_t(k) + 1] + 1)) << k;
    // Mode 3: the fitted step lands on whole pixels at even columns and halfway between at odd.
    const auto& fitted = Expected().at("scale_4_to_7_mode3");
    ASSERT_EQ(KwDibCopy(d.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 3), S_OK);
    for (int k = 0; k < 7; k += 2) EXPECT_EQ(d.Bits()[k], 10 * (fitted[size_t(k) + 1] + 1)) << k;
    for (int k = 1; k < 7; k += 2) EXPECT_EQ(d.Bits()[k], 10 * (fitted[size_t(k) + 1] + 1) + 5) << k;
}

TEST(ImageCopyEngine, SubByteRectanglesKeepTheirNeighbours) {
    // Columns 3..10 of a 1-bit image into columns 5..12 of another: bits around stay.
    Dib s(KWPT_GRAY1, 16, 1), d(KWPT_GRAY1, 16, 1);
    s.Bits()[0] = 0b10110110;
    s.Bits()[1] = 0b01101101;
    d.Bits()[0] = 0xFF;
    d.Bits()[1] = 0x00;
    const RECT sr = {3, 0, 11, 1}, dr = {5, 0, 13, 1};
    ASSERT_EQ(KwDibCopy(d.h, nullptr, &dr, 0, s.h, nullptr, &sr, 0, 2), S_OK);
    // Source bits 3..10: 1,0,1,1,0 | 0,1,1 -> destination bits 5..12.
    const unsigned srcBits = (s.Bits()[0] << 8) | s.Bits()[1];
    unsigned want = 0xFF00;
    for (int i = 0; i < 8; ++i) {
        const unsigned bit = (srcBits >> (15 - (3 + i))) & 1;
        want = (want & ~(1u << (15 - (5 + i)))) | (bit << (15 - (5 + i)));
    }
    EXPECT_EQ((d.Bits()[0] << 8) | d.Bits()[1], int(want));
}

}  // namespace
