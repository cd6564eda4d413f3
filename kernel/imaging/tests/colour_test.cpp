// Broadcast-legal checks and their corrections, HSL conversions both ways with their byte
// rounding, and desaturation, against values an independent script computed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/tests/expected_table.h"

namespace {

using kwimagingtest::Expected;

TEST(ImageHotCheck, LimitsAndCorrections) {
    // The fields are in blue, green, red, alpha order, so the 1 in third place is red.
    KWDIBPIXEL red = {0, 0, 1, 0.5f};
    EXPECT_EQ(HotCheckNTSCYIQ(&red), Expected().at("hot_ntsc_yiq_red")[0]);
    KWDIBPIXEL cyan = {1, 1, 0, 1};
    EXPECT_EQ(HotCheckNTSCYUV(&cyan), Expected().at("hot_ntsc_yuv_cyan")[0]);
    for (const KWDIBPIXEL legal : {KWDIBPIXEL{0, 0, 0, 1}, KWDIBPIXEL{1, 1, 1, 1}, KWDIBPIXEL{0.4f, 0.4f, 0.4f, 1},
                                   KWDIBPIXEL{0, 0, 1, 1}, KWDIBPIXEL{1, 0, 0, 1}, KWDIBPIXEL{1, 0, 1, 1}}) {
        // The functions take a non-const pointer and the Return forms may write, so a copy is
        // passed and the original is kept for the byte comparison.
        KWDIBPIXEL c = legal;
        EXPECT_FALSE(HotCheckNTSCYUV(&c));
        EXPECT_FALSE(HotCheckNTSCYUVReturn(&c));
        EXPECT_FALSE(HotCheckPALYUVReturn(&c));
        EXPECT_FALSE(HotCheckNTSCYIQReturn(&c));
        EXPECT_EQ(0, std::memcmp(&c, &legal, sizeof c));  // bit for bit unchanged
    }
    const struct {
        BOOL (*check)(KWDIBPIXEL*);
        BOOL (*fix)(KWDIBPIXEL*);
        const char* name;
    } cases[] = {{HotCheckNTSCYUV, HotCheckNTSCYUVReturn, "hot_ntsc_yuv_yellow"},
                 {HotCheckPALYUV, HotCheckPALYUVReturn, "hot_pal_yuv_yellow"}};
    for (const auto& c : cases) {
        // Table entry 0 is the check's result, 1 to 3 the corrected blue, green and red. The
        // unusual alpha of 0.25 would reveal a correction that touches it.
        KWDIBPIXEL yellow = {0, 1, 1, 0.25f};
        const auto& e = Expected().at(c.name);
        EXPECT_EQ(c.check(&yellow), e[0]) << c.name;
        ASSERT_TRUE(c.fix(&yellow)) << c.name;
        EXPECT_FLOAT_EQ(yellow.blue, static_cast<float>(e[1])) << c.name;
        EXPECT_FLOAT_EQ(yellow.green, static_cast<float>(e[2])) << c.name;
        EXPECT_FLOAT_EQ(yellow.red, static_cast<float>(e[3])) << c.name;
        EXPECT_EQ(yellow.alpha, 0.25f);
        // The corrected colour must pass the same check, so the correction may not stop short of
        // the limit.
        EXPECT_FALSE(c.check(&yellow)) << c.name;
    }
    EXPECT_FALSE(HotCheckPALYUV(nullptr));
}

TEST(ImageHsl, ConversionsBothWays) {
    const KWRGBA red = {0, 0, 255, 255};
    KWHSL hsl;
    KWRGBA_To_KWHSL(&hsl, &red);
    EXPECT_EQ((std::vector<double>{hsl.hue, hsl.saturation, hsl.lightness, hsl.alpha}), Expected().at("hsl_pure_red"));
    KWRGBA back = {};
    KWHSL_To_KWRGBA(&back, &hsl);
    EXPECT_EQ(std::vector<int>({back.blue, back.green, back.red, back.alpha}), std::vector<int>({0, 0, 255, 255}));

    // Hue is a fraction of a full turn: yellow 1/6, green 1/3, blue 2/3. Grey has no hue and
    // reports 0.
    const struct {
        KWRGBA px;
        double hue;
    } hues[] = {{{0, 255, 255, 255}, 1.0 / 6}, {{0, 255, 0, 255}, 1.0 / 3}, {{255, 0, 0, 255}, 2.0 / 3},
                {{90, 90, 90, 255}, 0}};
    for (const auto& h : hues) {
        KWRGBA_To_KWHSL(&hsl, &h.px);
        EXPECT_NEAR(hsl.hue, h.hue, 1e-12);
    }
    // Reads the result of the loop's last entry, so grey must stay last in the table.
    EXPECT_EQ(hsl.saturation, 0);

    // 0.5 x 255 = 127.5 is truncated to 127, not rounded to 128.
    const KWHSL grey = {0, 0, 0.5, 1.0};
    KWHSL_To_KWRGBA(&back, &grey);
    EXPECT_EQ(std::vector<int>({back.blue, back.green, back.red, back.alpha}), std::vector<int>({127, 127, 127, 255}));

    // A hue outside every sextant writes only alpha; NaN likewise, and no undefined conversion.
    KWRGBAFLOAT f = {0.1f, 0.2f, 0.3f, 0.4f};
    const KWHSL off = {-0.5, 1, 0.5, 0.75};
    KWHSL_To_KWRGBAFLOAT(&f, &off);
    EXPECT_EQ(std::vector<float>({f.blue, f.green, f.red, f.alpha}), std::vector<float>({0.1f, 0.2f, 0.3f, 0.75f}));
    const KWHSL nan = {std::nan(""), 1, 0.5, std::nan("")};
    KWHSL_To_KWRGBA(&back, &nan);
    // The previous conversion left 255 here, so a 0 proves that the NaN alpha was written.
    EXPECT_EQ(back.alpha, 0);
    // -0.1 x 6 = -0.6 truncates to sextant 0 and still draws a colour, whereas -0.5 above gives
    // -3, outside every sextant.
    const KWHSL slightlyNegative = {-0.1, 1, 0.5, 1};
    KWHSL_To_KWDIBPIXEL(&f, &slightlyNegative);
    EXPECT_NEAR(f.red, 1.0, 1e-6);  // sextant 0: red is v
    EXPECT_NEAR(f.blue, 0.0, 1e-6);
}

TEST(ImageHsl, Desaturate) {
    BYTE px[3][4] = {{30, 60, 90, 255}, {200, 200, 200, 100}, {100, 200, 50, 255}};
    const RECT bounds = {0, 0, 3, 1};
    ASSERT_EQ(KwDibDesaturate(px, &bounds, 12, nullptr, 4, FALSE), S_OK);
    EXPECT_EQ(std::vector<int>(px[0], px[0] + 4), std::vector<int>({60, 60, 60, 255}));
    // Already grey at 200, but the colour is held down to the pixel's alpha of 100.
    EXPECT_EQ(std::vector<int>(px[1], px[1] + 4), std::vector<int>({100, 100, 100, 100}));
    BYTE q[2][4] = {{100, 200, 50, 255}, {33, 33, 33, 33}};
    const RECT two = {0, 0, 2, 1};
    ASSERT_EQ(KwDibDesaturate(q, &two, 8, nullptr, 4, TRUE), S_OK);
    // With TRUE the grey is the midpoint of the largest and smallest channel, (200 + 50) / 2 =
    // 125; the mean of all three would be 116.
    EXPECT_EQ(std::vector<int>(q[0], q[0] + 4), std::vector<int>({125, 125, 125, 255}));
    // An odd value loses one, as when two truncated halves are added: 16 + 16 = 32. The alpha byte
    // changes with it.
    EXPECT_EQ(std::vector<int>(q[1], q[1] + 4), std::vector<int>({32, 32, 32, 32}));
    EXPECT_EQ(KwDibDesaturate(q, &two, 8, nullptr, 5, TRUE), E_NOTIMPL);
}

}  // namespace
