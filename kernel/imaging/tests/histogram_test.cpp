// Histograms, statistics and equalization: counts per channel, the colour sum (folded green of
// 5:6:5), luminance only where the type has one, refusals of palettised and float images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/imaging/kwdibops.h"

namespace {

struct Dib {
    BITMAPINFOHEADER* h = nullptr;
    ~Dib() { KwDibFree(h, 0); }
};

TEST(ImageHistogram, CountsSumsAndLuminance) {
    Dib d;
    ASSERT_EQ(KwDibAlloc(&d.h, KWPT_RGBA32, 2, 1, nullptr, 0, 0), S_OK);
    const BYTE px[8] = {10, 20, 30, 255, 30, 20, 10, 255};
    std::memcpy(KwDibGetBits(d.h), px, 8);
    std::vector<DWORD> r(256, 7), g(256, 7), b(256, 7), a(256, 7), sum(256, 7), lum(256, 7);
    ASSERT_EQ(KwDibHistogram(d.h, nullptr, nullptr, 0, r.data(), g.data(), b.data(), a.data(), sum.data(), lum.data()),
              S_OK);
    EXPECT_EQ(r[30] + r[10], 2u);
    EXPECT_EQ(g[20], 2u);
    EXPECT_EQ(b[10] + b[30], 2u);
    EXPECT_EQ(a[255], 2u);
    EXPECT_EQ(std::vector<DWORD>({sum[10], sum[20], sum[30], sum[0]}), std::vector<DWORD>({2, 2, 2, 0}));
    EXPECT_EQ(lum[20], 2u);
    EXPECT_EQ(lum[0], 0u);

    Dib f;
    ASSERT_EQ(KwDibAlloc(&f.h, KWPT_RGB565, 1, 1, nullptr, 0, 0), S_OK);
    const WORD green = 63 << 5;
    std::memcpy(KwDibGetBits(f.h), &green, 2);
    std::vector<DWORD> g64(64), s32(32, 9), r32(32), b32(32), l32(32, 5);
    ASSERT_EQ(KwDibHistogram(f.h, nullptr, nullptr, 0, r32.data(), g64.data(), b32.data(), nullptr, s32.data(), l32.data()),
              S_OK);
    EXPECT_EQ(s32[31], 1u);
    EXPECT_EQ(s32[0], 2u);  // red 0 and blue 0
    EXPECT_EQ(l32[0], 0u);  // no luminance for this type: cleared

    Dib p;
    ASSERT_EQ(KwDibAlloc(&p.h, KWPT_PAL8, 1, 1, nullptr, 0, 0), S_OK);
    std::vector<DWORD> pr(256, 3);
    EXPECT_EQ(KwDibHistogram(p.h, nullptr, nullptr, 0, pr.data(), nullptr, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(pr[0], 0u);  // cleared before the refusal
}

TEST(ImageHistogram, StatsAndEqualize) {
    Dib d;
    ASSERT_EQ(KwDibAlloc(&d.h, KWPT_RGBA32, 3, 2, nullptr, 0, 0), S_OK);
    for (int i = 0; i < 6; ++i) {
        const BYTE px[4] = {51, 102, 153, 255};  // blue, green, red, alpha
        std::memcpy(KwDibGetBits(d.h) + i * 4, px, 4);
    }
    float s[12];
    ASSERT_EQ(KwDibStats(d.h, nullptr, nullptr, 0, s), S_OK);
    EXPECT_EQ(std::vector<float>(s, s + 12),
              std::vector<float>({0.6f, 0.6f, 0.6f, 0.4f, 0.4f, 0.4f, 0.2f, 0.2f, 0.2f, 1, 1, 1}));
    Dib rgb;
    ASSERT_EQ(KwDibAlloc(&rgb.h, KWPT_RGB24, 2, 2, nullptr, 0, KWDIBALLOC_ZEROINIT), S_OK);
    ASSERT_EQ(KwDibStats(rgb.h, nullptr, nullptr, 0, s), S_OK);
    EXPECT_EQ(std::vector<float>(s + 9, s + 12), std::vector<float>({0, 0, 0}));

    EXPECT_EQ(KwDibEqualize(d.h, nullptr, nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(KwDibGetBits(d.h)[0], 51);

    Dib deep;
    ASSERT_EQ(KwDibAlloc(&deep.h, KWPT_RGBA64, 2, 2, nullptr, 0, 0), S_OK);
    for (int i = 0; i < 4; ++i) {
        const WORD px[4] = {1000, 1000, 1000, 500};
        std::memcpy(KwDibGetBits(deep.h) + i * 8, px, 8);
    }
    const RECT all = {0, 0, 2, 2};
    ASSERT_EQ(KwDibEqualize(deep.h, nullptr, &all, 0), S_OK);
    WORD out[4];
    std::memcpy(out, KwDibGetBits(deep.h), 8);
    // Four pixels at luminance 1000 of an area of 4: entry 1001 = 4 x 65536 / 5 = 52428.
    EXPECT_EQ(out[0], 52428ull * 1000 / 1001);
    EXPECT_EQ(out[3], 500);

    // The identity table keeps grey pixels as they are; white reads the last entry (its index
    // lies one past the table) and loses one step, without reading past the table.
    std::vector<WORD> identity(65536);
    for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<WORD>(i);
    const WORD px2[8] = {1234, 1234, 1234, 9, 65535, 65535, 65535, 9};
    std::memcpy(KwDibGetBits(deep.h), px2, 16);
    ASSERT_EQ(KwDibLUT(deep.h, nullptr, nullptr, 0, identity.data(), 0), S_OK);
    WORD two[8];
    std::memcpy(two, KwDibGetBits(deep.h), 16);
    EXPECT_EQ(two[0], 1234);
    EXPECT_EQ(two[4], 65535ull * 65535 / 65536);
    EXPECT_EQ(KwDibLUT(d.h, nullptr, nullptr, 0, identity.data(), 0), E_NOTIMPL);
}

}  // namespace
