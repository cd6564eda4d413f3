// Fills, the row flip, single-pixel access, the fade towards a colour, and the gamma tables and
// transfer curves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/tests/expected_table.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Dib;
using kwimagingtest::Expected;

TEST(ImageFill, ColoursClipsAndSubPixelRectangles) {
    Dib d(KWPT_RGBA32, 3, 3);
    // The structure lists its channels in memory order, so the first value lands in byte 0 of each
    // pixel.
    const KWDIBPIXEL c = {1.0f, 0.5f, 0.0f, 1.0f};
    ASSERT_EQ(KwDibFillRect(d.h, nullptr, nullptr, 0, &c, 0), S_OK);
    // Channels are truncated, not rounded: 0.5 * 255 = 127.5 becomes 127.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(std::vector<BYTE>(d.Bits() + i * 4, d.Bits() + i * 4 + 4), (std::vector<BYTE>{255, 127, 0, 255}));
    // Partly outside: only the inside part.
    std::memset(d.Bits(), 0, d.h->biSizeImage);
    // Cut to the 3 x 3 image, this leaves column 2 of rows 0 and 1.
    const RECT out = {2, -5, 9, 2};
    ASSERT_EQ(KwDibSet(d.h, nullptr, &out, 0, 1, 1, 1, 1, 0), S_OK);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(d.Row(y)[x * 4], x == 2 && y < 2 ? 255 : 0) << x << "," << y;
    // Q14: (0.5, 0.5, 2.5, 2.5) truncates to pixels 0 and 1.
    std::memset(d.Bits(), 0, d.h->biSizeImage);
    const RECT q = {8192, 8192, 40960, 40960};
    ASSERT_EQ(KwDibSet(d.h, nullptr, &q, 0, 1, 1, 1, 1, KWDIB_SUBPIXELRECTS), S_OK);
    // A fill has no partial coverage: pixel 0 is only half inside the rectangle yet gets the full
    // colour, while pixel 2, also half inside, gets nothing.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(d.Row(y)[x * 4], x < 2 && y < 2 ? 255 : 0) << x << "," << y;
    // 16-bit channels on request, sub-byte types keep their neighbours, and refusals.
    Dib w(KWPT_RGBA64, 1, 1);
    // Unlike the structure, the separate arguments start with red, so the first one lands in the
    // third word, bytes 4 and 5. 0.5 * 65535 = 32767.5 is truncated to 32767.
    ASSERT_EQ(KwDibSet(w.h, nullptr, nullptr, 0, 0.5f, 0, 0, 1, 0x10), S_OK);
    EXPECT_EQ(w.Bits()[4] | (w.Bits()[5] << 8), 32767);
    Dib g(KWPT_GRAY2, 8, 1);
    const RECT mid = {1, 0, 6, 1};
    ASSERT_EQ(KwDibSet(g.h, nullptr, &mid, 0, 1, 1, 1, 1, 0), S_OK);
    // Two bits a pixel with the leftmost in the top bits: pixels 1 to 5 are set, so pixel 0 keeps
    // the top pair of the first byte and pixels 6 and 7 the low half of the second.
    EXPECT_EQ(g.Bits()[0], 0b00111111);
    EXPECT_EQ(g.Bits()[1], 0b11110000);
    EXPECT_EQ(KwDibFillRectChannel(d.h, nullptr, nullptr, 0, &c, 0, 0), E_NOTIMPL);
    BITMAPINFOHEADER odd = *d.h;
    odd.biBitCount = 12;
    EXPECT_EQ(KwDibSet(&odd, d.Bits(), nullptr, 0, 1, 1, 1, 1, 0), E_NOTIMPL);
}

TEST(ImageFill, PalettesGetTheirNearestEntry) {
    // Entries are stored blue, green, red, so entry 1 is a red of 250. It is the closest to the
    // requested red of 1.0 with green 0.1.
    const RGBQUAD table[3] = {{0, 0, 0, 0}, {0, 0, 250, 0}, {255, 255, 255, 0}};
    Dib p(KWPT_PAL4, 3, 1, table, 3);
    ASSERT_EQ(KwDibSet(p.h, nullptr, nullptr, 0, 1.0f, 0.1f, 0.0f, 1, 0), S_OK);
    // Two pixels share a byte, so index 1 twice reads 0x11. The third pixel sits in the high half
    // of the next byte, and the low half is padding, which the check shifts away.
    EXPECT_EQ(p.Bits()[0], 0x11);
    EXPECT_EQ(p.Bits()[1] >> 4, 1);
    Dib none(KWPT_PAL8, 1, 1);
    // With no colours counted in the header there is no entry to choose, so the fill is refused.
    none.h->biClrUsed = 0;
    BYTE b[4] = {};
    EXPECT_EQ(KwDibSet(none.h, b, nullptr, 4, 1, 1, 1, 1, 0), E_INVALIDARG);
}

TEST(ImageFlip, RowsSwapEndForEnd) {
    Dib d(KWPT_RGB24, 2, 5);
    for (LONG y = 0; y < 5; ++y) std::memset(d.Row(y), int(y + 1), 6);
    // With FALSE as the last argument the call succeeds and leaves the rows where they are.
    ASSERT_EQ(KwDibFlip(d.h, nullptr, nullptr, 0, 0, FALSE), S_OK);
    EXPECT_EQ(d.Row(0)[0], 1);
    ASSERT_EQ(KwDibFlip(d.h, nullptr, nullptr, 0, 0, TRUE), S_OK);
    // Reading the last of the six bytes shows that the whole width of the row moved, not just its
    // start.
    for (LONG y = 0; y < 5; ++y) EXPECT_EQ(d.Row(y)[5], 5 - y) << y;
    // A rectangle selects its rows.
    const RECT rows = {0, 1, 2, 3};
    ASSERT_EQ(KwDibFlip(d.h, nullptr, &rows, 0, 0, TRUE), S_OK);
    // The rows stood at 5, 4, 3, 2, 1 after the full flip; swapping only rows 1 and 2 gives 5, 3,
    // 4, 2, 1.
    const int want[5] = {5, 3, 4, 2, 1};
    for (LONG y = 0; y < 5; ++y) EXPECT_EQ(d.Row(y)[0], want[y]) << y;
    for (KWPIXELTYPE t : {KWPT_RGB101010, KWPT_RGBAFLOAT, KWPT_GRAY8}) {
        Dib o(t, 1, 2);
        EXPECT_EQ(KwDibFlip(o.h, nullptr, nullptr, 0, 0, TRUE), E_NOTIMPL) << t;
    }
    Dib g(KWPT_RGBA64, 1, 1);
    EXPECT_EQ(KwDibSwapRB(g.h, nullptr, nullptr, 0), E_NOTIMPL);
}

// A row wider than any stack: the scratch row is a heap block, and its absence is reported.
TEST(ImageFlip, WideRowsUseTheHeap) {
    Dib d(KWPT_DEEP32, 600000, 2);  // 2.4 MB a row
    d.Row(0)[0] = 1;
    d.Row(1)[0] = 2;
    ASSERT_EQ(KwDibFlip(d.h, nullptr, nullptr, 0, 0, TRUE), S_OK);
    EXPECT_EQ(d.Row(0)[0], 2);
    // This makes the next block allocation fail and stays in force until it is reset with -1. The
    // check between the two calls is an EXPECT so that a failure can't skip the reset and upset
    // later tests.
    kwimaging::FailBlockAllocAfter(0);
    EXPECT_EQ(KwDibFlip(d.h, nullptr, nullptr, 0, 0, TRUE), E_OUTOFMEMORY);
    kwimaging::FailBlockAllocAfter(-1);
    // The failed flip must leave the rows unswapped; after the first flip row 0 holds 2.
    EXPECT_EQ(d.Row(0)[0], 2);
}

TEST(ImagePixel, GetAndSetThroughTheEngine) {
    Dib d(KWPT_RGBA32, 3, 2);
    d.Row(0)[2] = 255;  // red of the top-left pixel
    tKWXCHGPIXEL px;
    ASSERT_EQ(KwDibGetPixel(d.h, nullptr, 0, 0, 0, &px), S_OK);
    // A byte channel widens by 257, so 255 reaches the full 65535.
    EXPECT_EQ(px.c[2], 65535);
    EXPECT_EQ(px.c[0], 0);
    // Outside coordinates are refused with E_NOTIMPL when reading but with E_INVALIDARG when
    // writing, so callers can't test both for the same code.
    EXPECT_EQ(KwDibGetPixel(d.h, nullptr, 0, 3, 0, &px), E_NOTIMPL);
    EXPECT_EQ(KwDibGetPixel(d.h, nullptr, 0, 0, -1, &px), E_NOTIMPL);
    // Channels are in blue, green, red, alpha order. Pixel (2, 1) therefore starts at byte 8 of
    // its row with blue and ends at byte 11 with alpha.
    const tKWXCHGPIXEL blue = {{65535, 0, 0, 65535}};
    EXPECT_EQ(KwDibSetPixel(d.h, nullptr, 0, 3, 0, &blue), E_INVALIDARG);
    ASSERT_EQ(KwDibSetPixel(d.h, nullptr, 0, 2, 1, &blue), S_OK);
    EXPECT_EQ(d.Row(1)[8], 255);
    EXPECT_EQ(d.Row(1)[11], 255);
    // Palette entries widen by 256 with full alpha.
    const RGBQUAD table[2] = {{0, 0, 0, 0}, {10, 20, 30, 0}};
    Dib p(KWPT_PAL8, 2, 1, table, 2);
    p.Bits()[1] = 1;
    ASSERT_EQ(KwDibGetPixel(p.h, nullptr, 0, 1, 0, &px), S_OK);
    // Because of the factor 256 instead of 257, a palette channel of 255 would read 65280 and not
    // 65535. The fourth byte of the entry is 0 here, yet alpha reads as full.
    EXPECT_EQ(px.c[0], 10 * 256);
    EXPECT_EQ(px.c[2], 30 * 256);
    EXPECT_EQ(px.c[3], 65535);
}

// Writing a colour into a palette image stores the nearest entry's index, never a byte the
// colour table does not have.
TEST(ImagePixel, PaletteWritesStayInsideThePalette) {
    const RGBQUAD table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Dib p(KWPT_PAL8, 2, 1, table, 2);
    // Neither colour is in the table: 60000 of 65535 lies near white, entry 1, and the other near
    // black, entry 0.
    const tKWXCHGPIXEL light = {{60000, 60000, 60000, 65535}}, dark = {{9000, 0, 100, 65535}};
    ASSERT_EQ(KwDibSetPixel(p.h, nullptr, 0, 0, 0, &light), S_OK);
    ASSERT_EQ(KwDibSetPixel(p.h, nullptr, 0, 1, 0, &dark), S_OK);
    EXPECT_EQ(p.Bits()[0], 1);
    EXPECT_EQ(p.Bits()[1], 0);
}

TEST(ImageFade, WholeAndPartialPixels) {
    const KWDIBPIXEL white = {1, 1, 1, 1};
    Dib d(KWPT_RGBA32, 2, 1);
    // An amount above 1 acts as 1. Even then the weight is 255 / 256, so black fades to 254 and
    // not quite to 255.
    ASSERT_EQ(KwDibFadeToColor(d.h, nullptr, nullptr, 0, &white, 2.0f, 0, 0), S_OK);
    EXPECT_EQ(d.Bits()[0], 0 + (255 * 255) / 256);
    // Half a pixel wide, one pixel high: half the amount, k' = 127.
    std::memset(d.Bits(), 0, 8);
    const RECT half = {0, 0, 8192, 16384};
    ASSERT_EQ(KwDibFadeToColor(d.h, nullptr, &half, 0, &white, 1.0f, 0, KWDIB_SUBPIXELRECTS), S_OK);
    // This is 126. The second pixel lies outside the rectangle and stays 0.
    EXPECT_EQ(d.Bits()[0], 255 * 127 / 256);
    EXPECT_EQ(d.Bits()[4], 0);
    // NaN and negative amounts change nothing; other types are refused.
    ASSERT_EQ(KwDibFadeToColor(d.h, nullptr, nullptr, 0, &white, std::nanf(""), 0, 0), S_OK);
    ASSERT_EQ(KwDibFadeToColor(d.h, nullptr, nullptr, 0, &white, -1.0f, 0, 0), S_OK);
    // Pixel 1 has not been written since the buffer was cleared, so any effect of the two calls
    // would show here.
    EXPECT_EQ(d.Bits()[4], 0);
    Dib r(KWPT_RGB24, 1, 1);
    EXPECT_EQ(KwDibFadeToColor(r.h, nullptr, nullptr, 0, &white, 1, 0, 0), E_NOTIMPL);
    // Floats: the weight is amount x coverage.
    Dib f(KWPT_RGBAFLOAT, 2, 1);
    // The right edge, 24576 / 16384 = 1.5, covers pixel 0 fully and pixel 1 by half. The weights
    // are 0.5 * 1 and 0.5 * 0.5, without the 255 / 256 loss of the byte path.
    const RECT q = {0, 0, 24576, 16384};
    ASSERT_EQ(KwDibFadeToColor(f.h, nullptr, &q, 0, &white, 0.5f, 0, KWDIB_SUBPIXELRECTS), S_OK);
    EXPECT_FLOAT_EQ(kwimaging::FloatAt(f.Bits(), 0), 0.5f);
    EXPECT_FLOAT_EQ(kwimaging::FloatAt(f.Bits(), 4), 0.25f);
}

// --- gamma and transfer curves ---------------------------------------------------------------

TEST(TransferCurves, VideoCurvesAtTheirThresholds) {
    // The samples sit around the point where the straight segment near black meets the power
    // segment: 0.081 for encoded values, 0.018 for linear ones.
    const auto& dec = Expected().at("bt709_decode");
    EXPECT_DOUBLE_EQ(kwimaging::TransferCurve(KWTRANSFER_BT709, 0.08, 1), dec[0]);
    EXPECT_DOUBLE_EQ(kwimaging::TransferCurve(KWTRANSFER_BT709, 0.081, 1), dec[1]);
    EXPECT_DOUBLE_EQ(kwimaging::TransferCurve(KWTRANSFER_BT709, 1.0, 1), dec[2]);
    // Adding 6 to a decoding curve's id selects the matching encoding curve. The round trip below
    // passes 0.5 one way and 2.0 the other because the power curve raises to 1 / gamma, so the two
    // exponents must be reciprocal.
    const auto& enc = Expected().at("bt709_encode");
    EXPECT_DOUBLE_EQ(kwimaging::TransferCurve(6 + KWTRANSFER_BT709, 0.018, 1), enc[0]);
    EXPECT_DOUBLE_EQ(kwimaging::TransferCurve(6 + KWTRANSFER_BT709, 0.0181, 1), enc[1]);
    // Each curve decodes what it encodes.
    for (int id = 0; id < 6; ++id)
        for (double x : {0.01, 0.3, 0.9})
            EXPECT_NEAR(kwimaging::TransferCurve(id, kwimaging::TransferCurve(id + 6, x, 0.5), 2.0), x, 1e-9) << id;
}

TEST(TransferCurves, LinearizeAndEncodeImages) {
    Dib s(KWPT_RGBA32, 2, 1), f(KWPT_RGBAFLOAT, 2, 1);
    s.Bits()[0] = 255;
    // 51 / 255 is exactly 0.2, and this is the alpha byte.
    s.Bits()[3] = 51;
    ASSERT_EQ(KwDibLinearize_KWRGBAFLOAT_From_RGBA(f.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0,
                                                   KWTRANSFER_LINEAR, 0),
              S_OK);
    EXPECT_FLOAT_EQ(kwimaging::FloatAt(f.Bits(), 0), 1.0f);
    EXPECT_FLOAT_EQ(kwimaging::FloatAt(f.Bits(), 3), 0.2f);
    // One pixel can't take a source of two, and the call refuses instead of cutting the source
    // down.
    Dib small(KWPT_RGBAFLOAT, 1, 1);
    EXPECT_EQ(KwDibLinearize_KWRGBAFLOAT_From_RGBA(small.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0,
                                                   KWTRANSFER_LINEAR, 0),
              E_INVALIDARG);
    // Id 6 is the first encoding curve, and linearizing takes only the six decoding ones, 0 to 5.
    EXPECT_EQ(KwDibLinearize_KWRGBAFLOAT_From_RGBA(f.h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, 6, 0),
              E_INVALIDARG);
    // Power with gamma 2 takes the square root; the table form clamps its index.
    const float v[4] = {0.25f, 1.2f, -0.5f, std::nanf("")};
    std::memcpy(f.Bits(), v, 16);
    ASSERT_EQ(KwDibApplyTransferFunc_KWRGBAFLOAT(f.h, nullptr, nullptr, 0, KWTRANSFER_POWER, 2.0, FALSE), S_OK);
    EXPECT_FLOAT_EQ(kwimaging::FloatAt(f.Bits(), 0), 0.5f);
    // The transfer works in place, so the input has to be restored before the table form runs.
    std::memcpy(f.Bits(), v, 16);
    ASSERT_EQ(KwDibApplyTransferFunc_KWRGBAFLOAT(f.h, nullptr, nullptr, 0, KWTRANSFER_POWER, 2.0, TRUE), S_OK);
    EXPECT_FLOAT_EQ(kwimaging::FloatAt(f.Bits(), 1), 1.0f);
    EXPECT_FLOAT_EQ(kwimaging::FloatAt(f.Bits(), 2), 0.0f);
    // The fourth channel goes through the curve like the other three, and NaN must come out as 0
    // instead of becoming a wild table index.
    EXPECT_FLOAT_EQ(kwimaging::FloatAt(f.Bits(), 3), 0.0f);
}

TEST(GammaTables, BuildAndApply) {
    std::vector<BYTE> b(256);
    std::vector<WORD> w(65536);
    EXPECT_FALSE(KwBuildGammaTables(nullptr, w.data(), 1));
    ASSERT_TRUE(KwBuildGammaTables(b.data(), w.data(), 1.0));
    // Gamma 1.0 does not give identity tables; the identity lies at 1 / 0.45, so the values wanted
    // here come from the table of expected results.
    const auto& e = Expected().at("gamma_1_tables");
    EXPECT_EQ(b[128], e[0]);
    EXPECT_EQ(w[0], e[1]);
    EXPECT_EQ(w[65535], e[2]);
    // Applied on the fast path (bytes) and the generic one (words); alpha kept.
    Dib d(KWPT_RGBA32, 1, 1);
    const BYTE px[4] = {128, 0, 255, 100};
    std::memcpy(d.Bits(), px, 4);
    ASSERT_EQ(KwDibGammaCorrect(d.h, nullptr, nullptr, 0, b.data(), w.data(), 0), S_OK);
    EXPECT_EQ(d.Bits()[0], b[128]);
    EXPECT_EQ(d.Bits()[3], 100);
    Dib g(KWPT_GRAY16, 1, 1);
    // Channels are little-endian, so 0x80 in the second byte makes 0x8000.
    g.Bits()[1] = 0x80;  // 32768
    ASSERT_EQ(KwDibGammaCorrect(g.h, nullptr, nullptr, 0, b.data(), w.data(), 0), S_OK);
    EXPECT_EQ(g.Bits()[0] | (g.Bits()[1] << 8), w[32768]);
    const RECT empty = {1, 1, 1, 1};
    // An empty rectangle reports S_FALSE here, so a caller that compares with S_OK would take it
    // for a failure.
    EXPECT_EQ(KwDibGammaCorrect(d.h, nullptr, &empty, 0, b.data(), w.data(), 0), S_FALSE);
    EXPECT_EQ(KwDibGammaCorrect(d.h, nullptr, nullptr, 0, nullptr, w.data(), 0), E_INVALIDARG);
}

}  // namespace

namespace {

TEST(ChannelIsolation, ModesAndChannels) {
    struct Case {
        int channel, mode;
        BYTE want[4];
    };
    // Mode 0 keeps the channel in its place and zeroes the rest; mode 1 copies it into all four.
    // Alpha, channel 3, is spread in both modes. A channel of 4 or a mode of 2 changes nothing and
    // still returns S_OK.
    const Case cases[] = {{2, 0, {0, 0, 30, 0}},   {1, 1, {20, 20, 20, 20}}, {3, 0, {40, 40, 40, 40}},
                          {3, 1, {40, 40, 40, 40}}, {0, 0, {10, 0, 0, 0}},    {4, 0, {10, 20, 30, 40}},
                          {1, 2, {10, 20, 30, 40}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " mode " << c.mode);
        kwimagingtest::Dib d(KWPT_RGBA32, 2, 1);
        const BYTE px[8] = {10, 20, 30, 40, 10, 20, 30, 40};
        std::memcpy(d.Bits(), px, 8);
        EXPECT_EQ(KwDibIsolateChannel(d.h, nullptr, nullptr, 0, c.channel, c.mode, 0), S_OK);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(d.Bits()[i], c.want[i % 4]) << i;
    }
    // 16-bit working pixels: a 5-6-5 image through the generic path keeps only red.
    kwimagingtest::Dib w(KWPT_RGB565, 1, 1);
    w.Bits()[0] = 0xFF;
    w.Bits()[1] = 0xFF;
    ASSERT_EQ(KwDibIsolateChannel(w.h, nullptr, nullptr, 0, 2, 0, 0), S_OK);
    // Red is the top five bits of a 5-6-5 pixel, so white reduces to 0xF800.
    EXPECT_EQ(w.Bits()[0] | (w.Bits()[1] << 8), 0xF800);
}

}  // namespace

namespace {

using kwimagingtest::Dib;

struct ShadowCase {
    double dx, dy;
};

TEST(DropShadow, OpaqueSourceOnWhite) {
    // The first offset pushes the shadow past the right and bottom edges, the second past the top,
    // so clipping is exercised on three sides.
    for (const ShadowCase& c : {ShadowCase{5, 5}, ShadowCase{0, -4}}) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        Dib d(KWPT_RGBA32, 12, 12), s(KWPT_RGBA32, 12, 12);
        std::memset(d.Bits(), 255, d.h->biSizeImage);
        std::memset(s.Bits(), 255, s.h->biSizeImage);
        const tKWDROPSHADOWPARAMS p = {c.dx, c.dy, {0, 0, 0}, 0};
        ASSERT_EQ(KwDropShadow(d.h, d.Bits(), 0, nullptr, s.h, s.Bits(), 0, 0, 0, 0, 0, 0, &p), S_OK);
        for (LONG y = 0; y < 12; ++y)
            for (LONG x = 0; x < 12; ++x) {
                // The shadow is the 12 x 12 source moved by the offset. There is no right-hand
                // limit because dx is never negative here, so that edge falls at or beyond the
                // image's own.
                const bool shaded = x >= c.dx && y >= c.dy && y < 12 + c.dy;
                // Full alpha weighs 255 / 256, so white loses 255 * 255 / 256 = 254 and ends at 1,
                // not 0. The source itself is not drawn, or its white would cover the shadow.
                ASSERT_EQ(d.Row(y)[x * 4], shaded ? 1 : 255) << x << "," << y;
                ASSERT_EQ(d.Row(y)[x * 4 + 3], 255) << x << "," << y;
            }
    }
}

TEST(DropShadow, TransparentSourcesBlurAndFloats) {
    Dib d(KWPT_RGBA32, 8, 8), s(KWPT_RGBA32, 8, 8);
    std::memset(d.Bits(), 100, d.h->biSizeImage);
    const std::vector<BYTE> before(d.Bits(), d.Bits() + d.h->biSizeImage);
    // A white shadow over grey 100 would brighten it, so an unchanged buffer shows that a source
    // with no alpha casts nothing.
    tKWDROPSHADOWPARAMS p = {1, 1, {1, 1, 1}, 0};
    ASSERT_EQ(KwDropShadow_Pixel(d.h, d.Bits(), 0, nullptr, s.h, s.Bits(), 0, 0, nullptr, 4, &p), S_OK);
    EXPECT_EQ(std::vector<BYTE>(d.Bits(), d.Bits() + d.h->biSizeImage), before);
    // A blurred shadow of one opaque pixel reaches its neighbours, less than fully.
    Dib one(KWPT_RGBA32, 8, 8), clear(KWPT_RGBA32, 8, 8);
    // Only the alpha byte is set, since the shadow takes its shape from alpha and its colour from
    // the parameters.
    one.Row(3)[3 * 4 + 3] = 255;
    p = {0, 0, {0, 0, 0}, 2.0};
    ASSERT_EQ(KwDropShadow_Pixel(clear.h, clear.Bits(), 0, nullptr, one.h, one.Bits(), 0, 0, nullptr, 4, &p), S_OK);
    EXPECT_GT(clear.Row(3)[4 * 4 + 3], 0);
    // The blur spreads the pixel's alpha over its neighbours, so the centre itself falls below
    // full.
    EXPECT_LT(clear.Row(3)[3 * 4 + 3], 255);
    // Floats: a white shadow at full alpha.
    Dib fd(KWPT_RGBAFLOAT, 2, 2), fs(KWPT_RGBA32, 2, 2);
    std::memset(fs.Bits(), 255, fs.h->biSizeImage);
    p = {0, 0, {1, 1, 1}, 0};
    // The 16 is the destination's pixel size in bytes. On this path full alpha reaches exactly
    // 1.0.
    ASSERT_EQ(KwDropShadow_Pixel(fd.h, fd.Bits(), 0, nullptr, fs.h, fs.Bits(), 0, 0, nullptr, 16, &p), S_OK);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(kwimaging::FloatAt(fd.Bits(), c), 1.0f) << c;
}

// A 24-bit destination would hand 3 as the pixel size to loops that step 4 bytes; it is refused.
TEST(DropShadow, RefusesLayoutsItCannotWalk) {
    Dib d(KWPT_RGB24, 4, 4), s(KWPT_RGBA32, 4, 4);
    std::memset(d.Bits(), 7, d.h->biSizeImage);
    const tKWDROPSHADOWPARAMS p = {0, 0, {0, 0, 0}, 0};
    EXPECT_EQ(KwDropShadow(d.h, d.Bits(), 0, nullptr, s.h, s.Bits(), 0, 0, 0, 0, 0, 0, &p), E_NOTIMPL);
    EXPECT_EQ(d.Bits()[0], 7);
    Dib d32(KWPT_RGBA32, 4, 4);
    // The pixel size has to agree with the destination header, so 16 for a 4-byte pixel is
    // refused.
    EXPECT_EQ(KwDropShadow_Pixel(d32.h, d32.Bits(), 0, nullptr, s.h, s.Bits(), 0, 0, nullptr, 16, &p), E_NOTIMPL);
    // Null bits are an error here, not a request for the image's own pixels as in the fills.
    EXPECT_EQ(KwDropShadow_Pixel(d32.h, nullptr, 0, nullptr, s.h, s.Bits(), 0, 0, nullptr, 4, &p), E_POINTER);
    EXPECT_EQ(KwDropShadow_Pixel(d32.h, d32.Bits(), 0, nullptr, s.h, s.Bits(), 0, 0, nullptr, 4, nullptr), E_POINTER);
}

// A gamma at or below 0, or NaN, makes no tone curve: the tables are refused and left as they
// were. Out of memory for a palette's quantizer is a failure, not nothing to do.
TEST(GammaTables, RefusalsAndMemory) {
    std::vector<BYTE> b(256, 0xAB);
    std::vector<WORD> w(65536, 0xABCD);
    // -0.0 compares equal to 0. NaN fails every ordered comparison, so a plain gamma <= 0 test
    // would let it through.
    for (double gamma : {0.0, -1.0, -0.0, std::nan("")}) {
        EXPECT_FALSE(KwBuildGammaTables(b.data(), w.data(), gamma)) << gamma;
        EXPECT_EQ(b, std::vector<BYTE>(256, 0xAB));
        EXPECT_EQ(w, std::vector<WORD>(65536, 0xABCD));
    }
    // The identity curve maps white onto white, so index 1 is also the right answer after the
    // successful call below.
    ASSERT_TRUE(KwBuildGammaTables(b.data(), w.data(), 1.0 / 0.45));
    EXPECT_EQ(b[77], 77);  // the identity
    RGBQUAD table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    Dib d(KWPT_PAL8, 2, 1, table, 2);
    d.Row(0)[1] = 1;
    kwimaging::FailBlockAllocAfter(0);
    EXPECT_EQ(KwDibGammaCorrect(d.h, nullptr, nullptr, 0, b.data(), w.data(), 0), E_OUTOFMEMORY);
    kwimaging::FailBlockAllocAfter(-1);
    // The index must survive the failed call.
    EXPECT_EQ(d.Row(0)[1], 1);
    EXPECT_EQ(KwDibGammaCorrect(d.h, nullptr, nullptr, 0, b.data(), w.data(), 0), S_OK);
    EXPECT_EQ(d.Row(0)[1], 1);
}

// A destination wider than 131071 pixels has no 32-bit Q14 extent: a whole-pixel offset places
// the shadow in whole pixels; a fractional one cannot be placed and is refused.
TEST(DropShadow, ImagesPastTheQ14Range) {
    // This is two past the limit: 131071 * 16384 still fits a signed 32-bit value, while 131072 *
    // 16384 is 2^31 and does not.
    const LONG w = 131073;
    Dib d(KWPT_RGBA32, w, 1), s(KWPT_RGBA32, w, 1);
    std::memset(d.Bits(), 255, d.h->biSizeImage);
    for (LONG x = 0; x < w; ++x) s.Row(0)[4 * x + 3] = 255;
    // Zeroed parameters mean a black shadow with no blur, so shaded pixels end at 1 as in the
    // small images.
    tKWDROPSHADOWPARAMS p = {};
    p.dOffsetX = 1;
    ASSERT_EQ(KwDropShadow(d.h, d.Bits(), 0, nullptr, s.h, s.Bits(), 0, 0, 0, 0, 0, 0, &p), S_OK);
    EXPECT_EQ(std::vector<BYTE>(d.Row(0), d.Row(0) + 4), std::vector<BYTE>(4, 255));  // the shadow starts one pixel in
    // The first two shaded pixels, the middle and the last one are sampled, so an extent that
    // wrapped or was cut short would show.
    for (LONG x : {LONG{1}, LONG{2}, w / 2, w - 1})
        EXPECT_EQ(std::vector<BYTE>(d.Row(0) + 4 * x, d.Row(0) + 4 * x + 4), (std::vector<BYTE>{1, 1, 1, 255})) << x;
    p.dOffsetX = 0.5;
    EXPECT_EQ(KwDropShadow(d.h, d.Bits(), 0, nullptr, s.h, s.Bits(), 0, 0, 0, 0, 0, 0, &p), E_INVALIDARG);
}

}  // namespace
