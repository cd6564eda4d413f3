// Raw-buffer blends, alpha preparation, channel operations and the frame filters: the values
// an independent script computed from the formulas, the rounding toward zero of the byte
// blend, clipping and refusals (pixel sizes, callbacks, modes).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/tests/expected_table.h"

namespace {

using kwimagingtest::Expected;

// A raw buffer of w x h pixels of 4 bytes or 4 floats.
struct Buf {
    int w, h, size;
    std::vector<BYTE> bits;
    RECT bounds;
    // The vector starts zeroed, so a fresh buffer is transparent black. Rows are packed without
    // padding, top row first.
    Buf(int width, int height, int bytes = 4)
        : w(width), h(height), size(bytes), bits(static_cast<size_t>(width * height * bytes)), bounds{0, 0, width, height} {}
    LONG Stride() const { return w * size; }
    BYTE* At(int x, int y) { return bits.data() + (y * w + x) * size; }
    // For 4-byte pixels only: it stores one byte per channel in memory order blue, green, red,
    // alpha, and v must hold four values.
    void Set(int x, int y, std::vector<int> v) {
        for (int c = 0; c < 4; ++c) At(x, y)[c] = static_cast<BYTE>(v[c]);
    }
    // Both pixel sizes come back as doubles so that one comparison works against literals and the
    // expected table alike.
    std::vector<double> Get(int x, int y) {
        std::vector<double> v;
        for (int c = 0; c < 4; ++c) v.push_back(size == 4 ? At(x, y)[c] : kwimaging::FloatAt(At(x, y), c));
        return v;
    }
    // Copies 16 bytes, so the buffer must have been made with 16-byte pixels and v must hold four
    // floats.
    void SetF(int x, int y, std::vector<float> v) { std::memcpy(At(x, y), v.data(), 16); }
};

TEST(ImageBlend, OverAndUnder) {
    Buf d(1, 1), s(1, 1);
    s.Set(0, 0, {200, 100, 50, 255});
    ASSERT_EQ(KwDibOver(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(), nullptr, 4,
                        nullptr),
              S_OK);
    EXPECT_EQ(d.Get(0, 0), Expected().at("over_opaque_on_black"));

    d.Set(0, 0, {255, 255, 255, 255});
    s.Set(0, 0, {0, 0, 0, 128});
    KwDibOver(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(), nullptr, 4, nullptr);
    EXPECT_EQ(d.Get(0, 0)[0], Expected().at("over_half_rounds_toward_zero")[0]);

    // A black matte and a transparent source: the colours add up, clamped.
    const double black[3] = {0, 0, 0};
    // Blue gives 100 + 100 = 200, green 200 + 100 stops at 255, red 0 + 30 = 30. The destination
    // alpha of 7 must survive.
    d.Set(0, 0, {100, 200, 0, 7});
    s.Set(0, 0, {100, 100, 30, 0});
    KwDibOver(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(), nullptr, 4, black);
    EXPECT_EQ(d.Get(0, 0), (std::vector<double>{200, 255, 30, 7}));

    // Under keeps the destination over the source, by the destination alpha.
    d.Set(0, 0, {0, 0, 0, 0});
    // The destination alpha is 0, so nothing covers the source and all four of its channels, alpha
    // included, must come through.
    s.Set(0, 0, {10, 20, 30, 40});
    KwDibUnder(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(), nullptr, 4);
    EXPECT_EQ(d.Get(0, 0), (std::vector<double>{10, 20, 30, 40}));

    // Float: an opaque source replaces the colour.
    Buf fd(1, 1, 16), fs(1, 1, 16);
    // The destination alpha of 0.5 differs from the source's 1.0, so the last check shows that
    // alpha is written as well as colour.
    fd.SetF(0, 0, {0.2f, 0.2f, 0.2f, 0.5f});
    fs.SetF(0, 0, {0.9f, 0.1f, 0.4f, 1.0f});
    KwDibOver(fd.bits.data(), &fd.bounds, fd.Stride(), nullptr, fs.bits.data(), &fs.bounds, fs.Stride(), nullptr, 16,
              nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(fd.Get(0, 0)[0]), 0.9f);
    EXPECT_FLOAT_EQ(static_cast<float>(fd.Get(0, 0)[3]), 1.0f);
}

TEST(ImageBlend, CrossFadesAndConstantBlends) {
    Buf d(1, 1), s(1, 1);
    // Both pixels are set again on every call because the fade writes its result into d; without
    // that each case would start from the previous one's output. The alphas differ, 100 and 200,
    // so the two weights can be told apart.
    const auto fade = [&](double wd, double ws) {
        d.Set(0, 0, {255, 255, 0, 100});
        s.Set(0, 0, {255, 255, 0, 200});
        return KwDibWeightedCrossFade(d.bits.data(), &d.bounds, d.Stride(), nullptr, wd, s.bits.data(), &s.bounds,
                                      s.Stride(), nullptr, ws, 4);
    };
    // The weights add up to 1.5, so the result is not normalised: 0.75 is 12288 in Q14 and alpha
    // becomes 300 x 12288 / 16384 = 225.
    ASSERT_EQ(fade(0.75, 0.75), S_OK);
    EXPECT_EQ(d.Get(0, 0)[0], Expected().at("crossfade")[0]);
    EXPECT_EQ(d.Get(0, 0)[3], (200 + 100) * 12288 / 16384);
    fade(0.5, 0.5);
    EXPECT_EQ(d.Get(0, 0)[0], Expected().at("crossfade")[1]);
    EXPECT_EQ(d.Get(0, 0)[3], 150);
    // A NaN weight counts as 0 instead of an undefined conversion.
    fade(std::nan(""), 1.0);
    // Only the source is left: 200 x 1.0, with nothing added from the destination's 100.
    EXPECT_EQ(d.Get(0, 0)[3], 200);

    Buf fd(1, 1, 16), fs(1, 1, 16);
    fd.SetF(0, 0, {0.6f, 0, 0, 0});
    fs.SetF(0, 0, {0.7f, 0, 0, 0});
    KwDibWeightedCrossFade(fd.bits.data(), &fd.bounds, fd.Stride(), nullptr, 1.0, fs.bits.data(), &fs.bounds,
                           fs.Stride(), nullptr, 1.0, 16);
    // 0.6 + 0.7 would be 1.3; the float form also stops at 1.0.
    EXPECT_EQ(fd.Get(0, 0)[0], 1.0);

    d.Set(0, 0, {0, 0, 0, 0});
    s.Set(0, 0, {255, 255, 255, 255});
    KwDibAbsoluteAlphaValueBlend(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(),
                                 nullptr, 4, 1.0);
    // Full strength does not quite reach the source: a weight of 255 over a divisor of 256 gives
    // 255 x 255 / 256 = 254 after truncation.
    EXPECT_EQ(d.Get(0, 0), (std::vector<double>{254, 254, 254, 254}));
    d.Set(0, 0, {0, 0, 0, 0});
    s.Set(0, 0, {200, 200, 200, 128});
    KwDibRelativeAlphaValueBlend(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(),
                                 nullptr, 4, 1.0);
    // The source alpha scales the constant first: (128 x 255) >> 8 = 127, then 200 x 127 / 256 =
    // 99.
    EXPECT_EQ(d.Get(0, 0)[0], 200 * ((128 * 255) >> 8) / 256);

    // The colour is in blue, green, red, alpha order, and its alpha of 0.5 becomes the weight 127.
    // Blue is 255 x 127 / 256 = 126, green 200 - 99 = 101 (the step truncates toward zero), red
    // 127 x 127 / 256 = 63. The destination's own alpha of 9 stays.
    const double colour[4] = {1.0, 0.0, 0.5, 0.5};
    d.Set(0, 0, {0, 200, 0, 9});
    KwDibBlendWithColor(d.bits.data(), &d.bounds, d.Stride(), nullptr, 4, colour);
    EXPECT_EQ(d.Get(0, 0), (std::vector<double>{126, 101, 63, 9}));
}

TEST(ImageBlend, CopyClipsAndRefuses) {
    // Pixel size 3, width 5: 15 bytes a row.
    std::vector<BYTE> src(15 * 2), dst(16 * 2, 0xAA);
    // Each source byte is different, 1 to 30, so a row taken from the wrong offset cannot compare
    // equal.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i + 1);
    const RECT sb = {0, 0, 5, 2}, db = {0, 0, 5, 2};
    ASSERT_EQ(KwDibCopyUnscaled(dst.data(), &db, 16, nullptr, src.data(), &sb, 15, nullptr, 3), S_OK);
    EXPECT_EQ(0, std::memcmp(dst.data(), src.data(), 15));
    // The destination stride is 16 for 15 bytes of pixels; the padding byte keeps its fill, which
    // shows that the copy goes by pixel width and not by stride.
    EXPECT_EQ(dst[15], 0xAA);
    EXPECT_EQ(0, std::memcmp(dst.data() + 16, src.data() + 15, 15));

    Buf d(4, 4), s(4, 4);
    // A 2 x 2 destination against a 3 x 3 source: unequal sizes are refused, since this blend does
    // not scale.
    const RECT small = {0, 0, 2, 2}, big = {0, 0, 3, 3};
    EXPECT_EQ(KwDibOver(d.bits.data(), &d.bounds, d.Stride(), &small, s.bits.data(), &s.bounds, s.Stride(), &big, 4,
                        nullptr),
              E_INVALIDARG);
    // Pixel sizes other than 4 and 16 are refused and touch nothing.
    s.Set(0, 0, {9, 9, 9, 255});
    EXPECT_EQ(KwDibOver(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(), nullptr, 3,
                        nullptr),
              E_NOTIMPL);
    EXPECT_EQ(KwDibPremultiply(d.bits.data(), &d.bounds, d.Stride(), nullptr, 8), E_NOTIMPL);
    // Checked after both refusals. The opaque source pixel set above would have shown here if
    // anything had been drawn.
    EXPECT_EQ(d.Get(0, 0), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(KwDibCustomBlend(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(),
                               nullptr, 4, nullptr, 0),
              E_POINTER);
    int calls = 0;
    // The callback is a plain function pointer, so the lambda may not capture and reaches the
    // local count through this static. It is assigned separately because a static initialiser runs
    // only once and would leave a dangling pointer if the test were repeated.
    static int* counter;
    counter = &calls;
    KwDibCustomBlend(d.bits.data(), &d.bounds, d.Stride(), &small, s.bits.data(), &s.bounds, s.Stride(), &small, 4,
                     [](BYTE*, const BYTE*, DWORD user) { *counter += static_cast<int>(user); }, 2);
    // Four pixels in the 2 x 2 rectangle times the user value 2: the sum checks the number of
    // calls and the value handed through together.
    EXPECT_EQ(calls, 8);
}

TEST(ImageAlpha, PremultiplyPatchAndUnmatte) {
    Buf b(2, 1);
    b.Set(0, 0, {200, 100, 50, 128});
    b.Set(1, 0, {255, 255, 255, 255});
    ASSERT_EQ(KwDibPremultiply(b.bits.data(), &b.bounds, b.Stride(), nullptr, 4), S_OK);
    EXPECT_EQ(b.Get(0, 0), Expected().at("premultiply"));
    EXPECT_EQ(b.Get(1, 0), Expected().at("premultiply_white"));

    // The buffer is edited in place, so the pixel is loaded again. Only blue exceeds the alpha:
    // 200 drops to 128, while 100 and 50 stay.
    b.Set(0, 0, {200, 100, 50, 128});
    KwDibPatchPreMultiplied(b.bits.data(), &b.bounds, b.Stride(), nullptr, 4);
    EXPECT_EQ(b.Get(0, 0), (std::vector<double>{128, 100, 50, 128}));

    const float white[3] = {1, 1, 1};
    // White on a white matte at alpha 0 is all matte, so removing it leaves nothing. The opaque
    // pixel next to it keeps its alpha and loses one step of colour in the byte arithmetic.
    b.Set(0, 0, {255, 255, 255, 0});
    b.Set(1, 0, {255, 255, 255, 255});
    KwDibPrepAlphaImage(b.bits.data(), &b.bounds, b.Stride(), nullptr, FALSE, white, 4);
    EXPECT_EQ(b.Get(0, 0), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(b.Get(1, 0), (std::vector<double>{254, 254, 254, 255}));

    b.Set(0, 0, {1, 2, 3, 4});
    // Mode -1 makes the picture opaque, replacing the alpha of 4 by 255. This form takes width and
    // height instead of a rectangle; mode 4 is refused below.
    EXPECT_EQ(KwDibPrepAlpha(b.bits.data(), 2, 1, b.Stride(), nullptr, -1, nullptr, 4), S_OK);
    EXPECT_EQ(b.Get(0, 0)[3], 255);
    EXPECT_EQ(KwDibPrepAlpha(b.bits.data(), 2, 1, b.Stride(), nullptr, 4, nullptr, 4), E_NOTIMPL);

    // The values are given as red, green, blue, alpha, the reverse of the colour order in memory:
    // red 1.0 lands in byte 2 and blue 0.0 in byte 0. 0.5 x 255 truncates to 127.
    KwDibSetUnscaled(b.bits.data(), &b.bounds, b.Stride(), nullptr, 4, 1.0, 0.5, 0.0, 1.0);
    EXPECT_EQ(b.Get(1, 0), (std::vector<double>{0, 127, 255, 255}));
    // Red 1.7 is clamped to 1, and both the NaN green and the negative blue end as 0.
    KwDibSetUnscaled(b.bits.data(), &b.bounds, b.Stride(), nullptr, 4, 1.7, std::nan(""), -3, 1.0);
    EXPECT_EQ(b.Get(1, 0), (std::vector<double>{0, 0, 255, 255}));

    Buf f(1, 1, 16);
    f.SetF(0, 0, {0.9f, 0.2f, 0.3f, 0.5f});
    KwDibPatchPreMultiplied(f.bits.data(), &f.bounds, f.Stride(), nullptr, 16);
    EXPECT_FLOAT_EQ(static_cast<float>(f.Get(0, 0)[0]), 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(f.Get(0, 0)[1]), 0.2f);
}

TEST(ImageChannels, SetCopyAndDownsample) {
    // The offset is the channel number times the channel's size: 2 x 4 bytes for floats, 3 x 1 for
    // bytes. A number that is no channel gives offset 0.
    EXPECT_EQ(GetByteOffsetFromChannelEnum(2, 16), 8);
    EXPECT_EQ(GetByteOffsetFromChannelEnum(3, 4), 3);
    EXPECT_EQ(GetByteOffsetFromChannelEnum(7, 16), 0);
    Buf b(2, 1), s(2, 1);
    KwDibChannelSet(b.bits.data(), &b.bounds, b.Stride(), nullptr, 4, KWDIBCHANNEL_GREEN, 0.5);
    EXPECT_EQ(b.Get(1, 0), (std::vector<double>{0, 127, 0, 0}));
    s.Set(0, 0, {1, 2, 3, 4});
    s.Set(1, 0, {5, 6, 7, 8});
    // Source and destination channels may differ: the source's alpha 8 goes to blue, while the
    // green 127 set before must stay.
    KwDibChannelCopyUnscaled(b.bits.data(), &b.bounds, b.Stride(), nullptr, KWDIBCHANNEL_BLUE, s.bits.data(),
                             &s.bounds, s.Stride(), nullptr, KWDIBCHANNEL_ALPHA, 4);
    EXPECT_EQ(b.Get(1, 0), (std::vector<double>{8, 127, 0, 0}));

    Buf src(4, 4);
    // Every 2 x 2 block holds 1, 2, 2, 2. The mean 7 / 4 = 1.75 must come out as 1, so the average
    // truncates; rounding would give 2.
    const int values[4] = {1, 2, 2, 2};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) src.At(x, y)[1] = static_cast<BYTE>(values[(y % 2) * 2 + x % 2]);
    // Filled with 9 so that an output byte that is never written shows up.
    BYTE out[4] = {9, 9, 9, 9};
    const RECT size = {0, 0, 2, 2};
    EXPECT_EQ(KwDibChannelBoxDownsample(&size, out, 2, src.bits.data(), &src.bounds, src.Stride(), nullptr, 1, 4), S_OK);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{1, 1, 1, 1}));
    // Larger than the source: no whole block, nothing written (no division by a zero block).
    const RECT bigger = {0, 0, 8, 8};
    BYTE many[64] = {};
    EXPECT_EQ(KwDibChannelBoxDownsample(&bigger, many, 8, src.bits.data(), &src.bounds, src.Stride(), nullptr, 1, 4),
              S_OK);
    EXPECT_EQ(many[0], 0);
}

TEST(ImageFieldFilters, InterlaceFieldBlendAndAccumulate) {
    Buf col(1, 4);
    const int rows[4] = {0, 255, 0, 255};
    for (int y = 0; y < 4; ++y) col.Set(0, y, {rows[y], rows[y], rows[y], rows[y]});
    ASSERT_EQ(KwDibInterlaceFilter(col.bits.data(), 1, 4, col.Stride(), nullptr, FALSE, 4), S_OK);
    const auto& e = Expected().at("interlace_column");
    for (int y = 0; y < 4; ++y) EXPECT_EQ(col.Get(0, y)[2], e[static_cast<size_t>(y)]) << y;
    EXPECT_EQ(KwDibInterlaceFilter(col.bits.data(), 1, 4, col.Stride(), nullptr, FALSE, 16), E_NOTIMPL);

    // Rows wider than the stack scratch take heap rows and give the same result.
    Buf wide(1200, 3);
    // Only the middle row is lit. The weights 1, 2, 1 over 4 give it 400 / 4 = 100 and its
    // neighbours 200 / 4 = 50. The last row reaches 50 only if it reads the middle row's original
    // 200, not the 100 already written in place, which is why the filter needs scratch rows.
    for (int x = 0; x < 1200; ++x) wide.Set(x, 1, {200, 200, 200, 200});
    ASSERT_EQ(KwDibInterlaceFilter(wide.bits.data(), 1200, 3, wide.Stride(), nullptr, FALSE, 4), S_OK);
    EXPECT_EQ(wide.Get(1199, 0)[0], 50);
    EXPECT_EQ(wide.Get(0, 1)[0], 100);
    EXPECT_EQ(wide.Get(600, 2)[0], 50);

    Buf spot(5, 5), out(5, 5);
    // A single lit pixel exposes the filter's weights: the table holds the centre, the direct
    // neighbours and the diagonal ones, and two pixels away must stay 0. Each check reads a
    // different channel so that all four are covered.
    spot.Set(2, 2, {160, 160, 160, 160});
    ASSERT_EQ(KwDibFieldBlend(out.bits.data(), &out.bounds, out.Stride(), nullptr, spot.bits.data(), &spot.bounds,
                              spot.Stride(), nullptr, 4),
              S_OK);
    const auto& f = Expected().at("field_blend_spot");
    EXPECT_EQ(out.Get(2, 2)[0], f[0]);
    EXPECT_EQ(out.Get(1, 2)[1], f[1]);
    EXPECT_EQ(out.Get(2, 3)[2], f[1]);
    EXPECT_EQ(out.Get(3, 3)[3], f[2]);
    EXPECT_EQ(out.Get(0, 0)[0], 0);

    Buf acc(2, 1), src(2, 1);
    // Blue starts near the top so that the sum must clamp: 250 + 40 ends at 255.
    acc.Set(0, 0, {250, 0, 0, 0});
    src.Set(0, 0, {20, 40, 0, 0});
    src.Set(1, 0, {60, 80, 0, 0});
    EXPECT_EQ(KwDibAccumulate(acc.bits.data(), &acc.bounds, acc.Stride(), nullptr, src.bits.data(), &src.bounds,
                              src.Stride(), nullptr, 4, 1.0, 0, 0, 4),
              E_NOTIMPL);
    EXPECT_EQ(KwDibAccumulate(acc.bits.data(), &acc.bounds, acc.Stride(), nullptr, src.bits.data(), &src.bounds,
                              src.Stride(), nullptr, 2, 1.0, 0, 0, 4),
              E_NOTIMPL);
    // The offset of 0.5 samples halfway to the right neighbour: green is (40 + 80) / 2 = 60. The
    // weight of 1.5 counts as 1, as the last column shows by receiving exactly 60 and 80.
    ASSERT_EQ(KwDibAccumulate(acc.bits.data(), &acc.bounds, acc.Stride(), nullptr, src.bits.data(), &src.bounds,
                              src.Stride(), nullptr, 3, 1.5, 0.5, 0, 4),
              S_OK);
    EXPECT_EQ(acc.Get(0, 0), (std::vector<double>{255, 60, 0, 0}));
    EXPECT_EQ(acc.Get(1, 0), (std::vector<double>{60, 80, 0, 0}));  // last column: no right neighbour
}

// Rows of 4096 bytes or more take the interlace filter's three scratch rows from the heap; when
// any of them cannot be had the filter fails, frees what it took and leaves the picture alone.
TEST(ImageFieldFilters, InterlaceFilterWithoutMemory) {
    // 1100 pixels are 4400 bytes a row, just past the stack limit.
    Buf b(1100, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 1100; ++x) b.Set(x, y, {y * 100, 0, 0, 0});
    const std::vector<BYTE> before = b.bits;
    // The hook lets this many block allocations succeed before one fails, so the three rounds make
    // the first, second and third scratch row fail in turn.
    for (int failing = 0; failing < 3; ++failing) {
        kwimaging::FailBlockAllocAfter(failing);
        EXPECT_EQ(KwDibInterlaceFilter(b.bits.data(), 1100, 3, b.Stride(), nullptr, FALSE, 4), E_OUTOFMEMORY) << failing;
        // The failure setting outlasts the call; left on, it would also break the successful run
        // below and later tests.
        kwimaging::FailBlockAllocAfter(-1);
        EXPECT_EQ(b.bits, before);
    }
    // The same picture now succeeds, which shows that the refusals came from memory and not from
    // the arguments.
    ASSERT_EQ(KwDibInterlaceFilter(b.bits.data(), 1100, 3, b.Stride(), nullptr, FALSE, 4), S_OK);
    EXPECT_EQ(b.At(500, 1)[0], 100);  // (0 + 2 x 100 + 200) / 4
}

}  // namespace
