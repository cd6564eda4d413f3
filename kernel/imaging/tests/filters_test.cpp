// Neighbourhood filters, pixelation, the channel blur and the recursive Gaussian: values from
// the independent script (block steps, a constant image through the Gaussian), truncation and
// clamping, edge repetition inside the rectangle, refusals (divisor 0, pixel sizes, enlarging
// pixelation), and the SSE2 line filter against its portable reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/imaging/gaussian_internal.h"
#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/tests/expected_table.h"

namespace {

using kwimagingtest::Expected;

struct Buf {
    int w, h, size;
    std::vector<BYTE> bits;
    RECT bounds;
    Buf(int width, int height, int bytes = 4, BYTE fill = 0)
        : w(width), h(height), size(bytes), bits(static_cast<size_t>(width * height * bytes), fill), bounds{0, 0, width, height} {}
    LONG Stride() const { return w * size; }
    BYTE* At(int x, int y) { return bits.data() + (y * w + x) * size; }
    void Fill(int x, int y, BYTE v) { std::memset(At(x, y), v, 4); }
};

TEST(ImageFilters, BlurAndConvolution) {
    Buf s(6, 3), d(6, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) s.Fill(x, y, x % 2 ? 255 : 0);
    ASSERT_EQ(KwDibBlur(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(), nullptr, 4),
              S_OK);
    EXPECT_EQ(d.At(2, 1)[0], 127);  // 2040 / 16 truncated
    Buf one(1, 1), oneOut(1, 1);
    one.Fill(0, 0, 201);
    KwDibBlur(oneOut.bits.data(), &oneOut.bounds, 4, nullptr, one.bits.data(), &one.bounds, 4, nullptr, 4);
    EXPECT_EQ(oneOut.At(0, 0)[3], 201);

    // A rectangle inside a larger buffer repeats its own edge, not the buffer's pixels around it.
    Buf big(5, 5, 4, 200), out(5, 5);
    for (int y = 1; y < 4; ++y)
        for (int x = 1; x < 4; ++x) big.Fill(x, y, 8);
    const RECT inner = {1, 1, 4, 4};
    KwDibBlur(out.bits.data(), &out.bounds, out.Stride(), &inner, big.bits.data(), &big.bounds, big.Stride(), &inner, 4);
    EXPECT_EQ(out.At(1, 1)[0], 8);

    const LONG identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0}, edge[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
    KwDib3x3Convolution(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(), nullptr, 4,
                        identity, 1);
    EXPECT_EQ(d.bits, s.bits);
    Buf flat(3, 3, 4, 90), fo(3, 3, 4, 9);
    KwDib3x3Convolution(fo.bits.data(), &fo.bounds, fo.Stride(), nullptr, flat.bits.data(), &flat.bounds, flat.Stride(),
                        nullptr, 4, edge, 1);
    for (BYTE b : fo.bits) EXPECT_EQ(b, 0);
    // A divisor of 0 is refused before anything is written.
    Buf untouched(3, 3, 4, 9);
    EXPECT_EQ(KwDib3x3Convolution(untouched.bits.data(), &untouched.bounds, untouched.Stride(), nullptr, flat.bits.data(),
                                  &flat.bounds, flat.Stride(), nullptr, 4, identity, 0),
              E_INVALIDARG);
    for (BYTE b : untouched.bits) EXPECT_EQ(b, 9);

    // Float: no clamping in the blur, clamping to 0..1 in the convolution.
    Buf fs(2, 2, 16), fd(2, 2, 16);
    for (int i = 0; i < 16; ++i) kwimaging::SetFloat(fs.bits.data(), i, 2.0);
    KwDibBlur(fd.bits.data(), &fd.bounds, fd.Stride(), nullptr, fs.bits.data(), &fs.bounds, fs.Stride(), nullptr, 16);
    EXPECT_EQ(kwimaging::FloatAt(fd.bits.data(), 5), 2.0f);
    KwDib3x3Convolution(fd.bits.data(), &fd.bounds, fd.Stride(), nullptr, fs.bits.data(), &fs.bounds, fs.Stride(),
                        nullptr, 16, identity, 1);
    EXPECT_EQ(kwimaging::FloatAt(fd.bits.data(), 5), 1.0f);
    EXPECT_EQ(KwDibBlur(fd.bits.data(), &fd.bounds, fd.Stride(), nullptr, fs.bits.data(), &fs.bounds, fs.Stride(),
                        nullptr, 3),
              E_NOTIMPL);
}

TEST(ImageFilters, Pixelate) {
    const auto& e = Expected().at("pixelate_10_to_3");
    Buf s(10, 10), d(3, 3);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) s.Fill(x, y, static_cast<BYTE>(x + 10 * y));
    ASSERT_EQ(KwPixelate(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(), nullptr, 4),
              S_OK);
    // Each block of 3 x 3 starting at the script's offsets: its mean is the centre value.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const int x0 = static_cast<int>(e[2 + static_cast<size_t>(i)]), y0 = static_cast<int>(e[2 + static_cast<size_t>(j)]);
            EXPECT_EQ(d.At(i, j)[0], (x0 + 1) + 10 * (y0 + 1)) << i << "," << j;
        }
    Buf pair(2, 1), half(1, 1);
    pair.Fill(0, 0, 1);
    pair.Fill(1, 0, 2);
    KwPixelate(half.bits.data(), &half.bounds, 4, nullptr, pair.bits.data(), &pair.bounds, 8, nullptr, 4);
    EXPECT_EQ(half.At(0, 0)[0], 1);
    Buf wide(11, 5, 4, 3);
    EXPECT_EQ(KwPixelate(wide.bits.data(), &wide.bounds, wide.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(),
                         nullptr, 4),
              E_INVALIDARG);
    for (BYTE b : wide.bits) EXPECT_EQ(b, 3);
}

TEST(ImageFilters, ChannelBlur) {
    Buf s(100, 80), d(100, 80, 4, 77);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) s.At(x, y)[2] = 120;
    ASSERT_EQ(KwDibChannelBlur(d.bits.data(), &d.bounds, d.Stride(), nullptr, KWDIBCHANNEL_ALPHA, s.bits.data(),
                               &s.bounds, s.Stride(), nullptr, KWDIBCHANNEL_RED, 4, 0.75),
              S_OK);
    // A uniform red channel blurs to itself in alpha (less what the truncated bilinear weights,
    // 16381 in all here, lose); the colour channels are black.
    EXPECT_EQ(std::vector<int>(d.At(50, 40), d.At(50, 40) + 4), std::vector<int>({0, 0, 0, 120 * 16381 >> 14}));
    EXPECT_EQ(d.At(0, 0)[3], 120);
    Buf small(3, 3);
    EXPECT_EQ(KwDibChannelBlur(small.bits.data(), &small.bounds, small.Stride(), nullptr, 0, s.bits.data(), &s.bounds,
                               s.Stride(), nullptr, 0, 4, 0.5),
              E_INVALIDARG);  // different sizes
}

TEST(ImageGaussian, ConstantImagesAndChannels) {
    for (int radius : {0, 2, 10, 50}) {
        Buf s(12, 12, 4, 77), d(12, 12);
        ASSERT_EQ(KwDibGaussianBlur(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(),
                                    nullptr, radius, radius, 4),
                  S_OK);
        const auto& e = Expected().at("gaussian_constant_r" + std::to_string(radius));
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                ASSERT_EQ(d.At(x, y)[1], e[static_cast<size_t>(y * 12 + x)]) << radius << " " << x << "," << y;
    }

    // Alpha blurred in place; colours untouched. A spot spreads, and its total is kept.
    Buf img(9, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            img.At(x, y)[0] = static_cast<BYTE>(x * 20);
            img.At(x, y)[3] = 0;
        }
    img.At(4, 4)[3] = 255;
    ASSERT_EQ(KwDibGaussianChannelBlur(img.bits.data(), &img.bounds, img.Stride(), nullptr, img.bits.data(), &img.bounds,
                                       img.Stride(), nullptr, 2, 2, KWDIBCHANNEL_ALPHA, 4),
              S_OK);
    EXPECT_LT(img.At(4, 4)[3], 255);
    EXPECT_GT(img.At(5, 4)[3], 0);
    EXPECT_EQ(img.At(4, 3)[3], img.At(4, 5)[3]);
    EXPECT_EQ(img.At(7, 2)[0], 140);

    Buf from(4, 4), to(4, 4, 4, 33);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) from.At(x, y)[0] = 60;
    KwDibGaussianChannelToChannelBlur(to.bits.data(), &to.bounds, to.Stride(), nullptr, KWDIBCHANNEL_ALPHA,
                                      from.bits.data(), &from.bounds, from.Stride(), nullptr, KWDIBCHANNEL_BLUE, 3, 3, 4);
    EXPECT_EQ(std::vector<int>(to.At(1, 1), to.At(1, 1) + 4), std::vector<int>({33, 33, 33, 60}));

    Buf f(2, 2, 16, 7), g(2, 2, 16, 7);
    EXPECT_EQ(KwDibGaussianBlur(g.bits.data(), &g.bounds, g.Stride(), nullptr, f.bits.data(), &f.bounds, f.Stride(),
                                nullptr, 3, 3, 16),
              S_OK);
    for (BYTE b : g.bits) EXPECT_EQ(b, 7);
    const RECT r2 = {0, 0, 2, 2}, r3 = {0, 0, 3, 3};
    EXPECT_EQ(KwDibGaussianBlur(to.bits.data(), &to.bounds, to.Stride(), &r2, from.bits.data(), &from.bounds,
                                from.Stride(), &r3, 3, 3, 4),
              E_INVALIDARG);
}

// A constant frame comes out unchanged at every radius, in every channel and up to its edges,
// through the vector worker and the channel forms alike; radius 0 still softens a spot.
TEST(ImageGaussian, ConstantFramesStayConstantAtEveryRadius) {
    for (double radius : {0.0, 0.25, 0.5, 1.0, 2.0, 10.0, 50.0})
        for (int value : {1, 77, 128, 200, 254, 255}) {
            Buf s(37, 5, 4, static_cast<BYTE>(value)), d(37, 5, 4, 9), c(37, 5, 4, 9);
            ASSERT_EQ(KwDibGaussianBlur(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds,
                                        s.Stride(), nullptr, radius, radius, 4),
                      S_OK);
            ASSERT_EQ(d.bits, s.bits) << "radius " << radius << " value " << value;
            ASSERT_EQ(KwDibGaussianChannelBlur(c.bits.data(), &c.bounds, c.Stride(), nullptr, s.bits.data(), &s.bounds,
                                               s.Stride(), nullptr, radius, 0, KWDIBCHANNEL_ALPHA, 4),
                      S_OK);
            for (int x = 0; x < 37; ++x) ASSERT_EQ(c.At(x, 4)[3], value) << "radius " << radius << " x " << x;
        }
    Buf spot(9, 9, 4, 0), out(9, 9);
    spot.Fill(4, 4, 255);
    ASSERT_EQ(KwDibGaussianBlur(out.bits.data(), &out.bounds, out.Stride(), nullptr, spot.bits.data(), &spot.bounds,
                                spot.Stride(), nullptr, 0, 0, 4),
              S_OK);
    EXPECT_LT(out.At(4, 4)[0], 255);
    EXPECT_GT(out.At(5, 4)[0], 0);
    EXPECT_EQ(out.At(6, 4)[0], 0);
}

TEST(ImageGaussian, VectorLineFilterEqualsTheReference) {
#if defined(__SSE2__)
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> v(0, 255);
    for (double radius : {0.0, 2.0, 10.0, 50.0}) {
        const kwgauss::Coeffs c = kwgauss::CoeffsForRadius(radius);
        for (int n : {1, 2, 3, 4, 5, 17, 300}) {
            std::vector<double> x(static_cast<size_t>(2 * n)), p(x.size()), m(x.size()), a(x.size()), b(x.size());
            for (double& e : x) e = v(rng);
            kwgauss::FilterPair_Scalar(c, x.data(), n, p.data(), m.data(), a.data());
            kwgauss::FilterPair_Sse2(c, x.data(), n, p.data(), m.data(), b.data());
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double))) << radius << " " << n;
        }
    }
#else
    GTEST_SKIP() << "no SSE2 form on this processor";
#endif
}

// A NaN radius has no Gaussian: refused, the destination untouched. An infinite one degenerates
// the recursion, but what it writes is still limited to bytes, never an undefined conversion.
TEST(ImageGaussian, NaNRadiusIsRefused) {
    Buf s(6, 6, 4, 90), d(6, 6, 4, 3);
    for (auto radii : {std::pair{std::nan(""), 1.0}, std::pair{1.0, std::nan("")}}) {
        EXPECT_EQ(KwDibGaussianBlur(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds,
                                    s.Stride(), nullptr, radii.first, radii.second, 4),
                  E_INVALIDARG);
        EXPECT_EQ(KwDibGaussianChannelBlur(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds,
                                           s.Stride(), nullptr, radii.first, radii.second, KWDIBCHANNEL_ALPHA, 4),
                  E_INVALIDARG);
        EXPECT_EQ(d.bits, std::vector<BYTE>(d.bits.size(), 3));
    }
    ASSERT_EQ(KwDibGaussianBlur(d.bits.data(), &d.bounds, d.Stride(), nullptr, s.bits.data(), &s.bounds, s.Stride(),
                                nullptr, 1e300, HUGE_VAL, 4),
              S_OK);
}

// The two standard deviations the independent script lists: radius 0 and radius 5.
TEST(ImageGaussian, SigmaOfTheRadius) {
    const auto& e = Expected().at("gaussian_sigma");
    EXPECT_DOUBLE_EQ(kwgauss::SigmaForRadius(0), e[0]);
    EXPECT_DOUBLE_EQ(kwgauss::SigmaForRadius(5), e[1]);
    EXPECT_DOUBLE_EQ(kwgauss::SigmaForRadius(-5), e[1]);  // the sign is ignored
}

// Out of memory for the reduced picture comes after the black fill, as the blur's steps say;
// nothing stays allocated.
TEST(ImageFilters, ChannelBlurWithoutMemory) {
    Buf s(20, 20, 4, 120), d(20, 20, 4, 7);
    kwimaging::FailBlockAllocAfter(0);
    EXPECT_EQ(KwDibChannelBlur(d.bits.data(), &d.bounds, d.Stride(), nullptr, KWDIBCHANNEL_ALPHA, s.bits.data(),
                               &s.bounds, s.Stride(), nullptr, KWDIBCHANNEL_RED, 4, 0.5),
              E_OUTOFMEMORY);
    kwimaging::FailBlockAllocAfter(-1);
    EXPECT_EQ(std::vector<int>(d.At(5, 5), d.At(5, 5) + 4), (std::vector<int>{0, 0, 0, 255}));
}

}  // namespace
