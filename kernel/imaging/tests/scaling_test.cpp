// Scaled copies: the mapping record, the 1:1 row copy, bilinear and bicubic kernels (edge
// blending, pinned corners, clamping), area averaging, the vector form of the bilinear
// arithmetic against its scalar reference, and the raw-buffer bicubic copy and downsampling.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "kernel/foundation/cpuinfo.h"
#include "kernel/imaging/scale_internal.h"

namespace {

// A 4-byte or float image addressed from row 0 with a positive stride.
struct Image {
    LONG w, h;
    int size;
    std::vector<BYTE> bits;
    Image(LONG width, LONG height, int bytes = 4, BYTE fill = 0)
        : w(width), h(height), size(bytes), bits(static_cast<size_t>(width * height * bytes), fill) {}
    LONG Stride() const { return w * size; }
    SIZE Size() const { return {w, h}; }
    BYTE* At(LONG x, LONG y) { return bits.data() + (y * w + x) * size; }
    void Set(LONG x, LONG y, BYTE v) { std::memset(At(x, y), v, static_cast<size_t>(size)); }
    float F(LONG x, LONG y, int c) {
        float f;
        std::memcpy(&f, At(x, y) + c * 4, 4);
        return f;
    }
    void SetF(LONG x, LONG y, float v) {
        for (int c = 0; c < 4; ++c) std::memcpy(At(x, y) + c * 4, &v, 4);
    }
};

int Scale(Image& d, const RECT* dr, Image& s, const RECT* sr, BOOL average, BOOL hard, bool cubic = false) {
    const SIZE ds = d.Size(), ss = s.Size();
    return (cubic ? KwDibScale_BiCubic : KwDibScale_Bilinear)(d.bits.data(), &ds, d.Stride(), dr, s.bits.data(), &ss,
                                                             s.Stride(), sr, d.size, average, hard);
}

int ScaleQ14(Image& d, const RECT* dr, Image& s, const RECT* sr, BOOL average, BOOL hard, bool cubic = false) {
    const SIZE ds = d.Size(), ss = s.Size();
    return (cubic ? KwDibScale_BiCubicSubPixel : KwDibScale_BilinearSubPixel)(
        d.bits.data(), &ds, d.Stride(), dr, s.bits.data(), &ss, s.Stride(), sr, d.size, average, hard);
}

TEST(ScaleRecord, StepsClipsAndRefusals) {
    BYTE px[4] = {};
    const SIZE ten = {10, 10}, twenty = {20, 10};
    tKWSUBPIXELPARAMS p;
    ASSERT_EQ(KwPrepareSubpixelParam(&p, px, &ten, -40, nullptr, px, &ten, 40, nullptr), 1);
    EXPECT_EQ(p.xStep, 16384);
    EXPECT_EQ(p.yStep, 16384);
    EXPECT_EQ(p.lDstStride, -40);
    EXPECT_EQ(p.rcSrc.right, 10 * 16384);

    // A destination one pixel wide is drawn with a fit step of 0; 16383 units wide is refused.
    const RECT one = {0, 0, 16384, 16384 * 10}, under = {0, 0, 16383, 16384 * 10};
    ASSERT_EQ(KwPrepareSubpixelParam(&p, px, &ten, 40, &one, px, &ten, 40, nullptr), 1);
    EXPECT_EQ(p.xStepFit, 0);
    EXPECT_EQ(KwPrepareSubpixelParam(&p, px, &ten, 40, &under, px, &ten, 40, nullptr), 0);

    // Half the source rectangle outside its image: the inside half fills the destination.
    const RECT half = {16384 * 5, 0, 16384 * 15, 16384 * 10};
    ASSERT_EQ(KwPrepareSubpixelParam(&p, px, &ten, 40, nullptr, px, &ten, 40, &half), 1);
    EXPECT_EQ(p.xStep, 8192);
    EXPECT_EQ(p.rcSrc.left, 16384 * 5);
    EXPECT_EQ(p.rcSrc.right, 16384 * 10);

    // A destination partly outside: the source shrinks to what maps on the visible part.
    const RECT wide = {16384 * 5, 0, 16384 * 25, 16384 * 10};
    ASSERT_EQ(KwPrepareSubpixelParam(&p, px, &ten, 40, &wide, px, &twenty, 80, nullptr), 1);
    EXPECT_EQ(p.xStep, 16384);
    EXPECT_EQ(p.rcDstClip.right, 16384 * 10);
    EXPECT_EQ(p.rcSrc.right, 16384 * 5);

    // Images beyond Q14's reach and steps that truncate to 0 are refused, not wrapped.
    const SIZE huge = {200000, 1}, tiny = {1, 1}, many = {20000, 1};
    EXPECT_EQ(KwPrepareSubpixelParam(&p, px, &huge, 0, nullptr, px, &ten, 40, nullptr), 0);
    EXPECT_EQ(KwPrepareSubpixelParam(&p, px, &many, 0, nullptr, px, &tiny, 4, nullptr), 0);
}

TEST(ScaleCopy, EqualRectanglesCopyRowsOfAnyPixelSize) {
    for (int size : {1, 2, 3, 4, 16}) {
        Image s(5, 4, size), d(6, 5, size, 0xEE);
        for (size_t i = 0; i < s.bits.size(); ++i) s.bits[i] = static_cast<BYTE>(i * 7);
        const RECT sr = {1, 1, 4, 3}, dr = {2, 3, 5, 5};
        EXPECT_EQ(Scale(d, &dr, s, &sr, FALSE, FALSE), 0);
        for (LONG y = 0; y < 2; ++y)
            EXPECT_EQ(0, std::memcmp(d.At(2, 3 + y), s.At(1, 1 + y), static_cast<size_t>(3 * size))) << size;
        EXPECT_EQ(d.At(1, 3)[0], 0xEE);
        EXPECT_EQ(d.At(5, 3)[0], 0xEE);
    }
}

TEST(ScaleBilinear, TwoByTwoToThreeByThree) {
    Image s(2, 2);
    s.Set(0, 0, 0);
    s.Set(1, 0, 100);
    s.Set(0, 1, 200);
    s.Set(1, 1, 40);
    // The mapped source ends two units short of its second pixel (49152 x 10922 >> 14 = 32766),
    // so the fit step is 8191 and the far samples fall a hair before the last source pixel.
    tKWSUBPIXELPARAMS p;
    const SIZE s2 = s.Size(), s3 = {3, 3};
    ASSERT_EQ(KwPrepareSubpixelParam(&p, s.bits.data(), &s3, 12, nullptr, s.bits.data(), &s2, 8, nullptr), 1);
    EXPECT_EQ(p.xStep, 10922);
    EXPECT_EQ(p.rcSrc.right, 32766);
    EXPECT_EQ(p.xStepFit, 8191);
    Image d(3, 3);
    Scale(d, nullptr, s, nullptr, FALSE, TRUE);
    EXPECT_EQ(d.At(0, 0)[0], 0);
    EXPECT_EQ(d.At(2, 0)[0], 99);   // sampled at fraction 16382 of the first column
    EXPECT_EQ(d.At(0, 2)[0], 199);
    EXPECT_EQ(d.At(1, 0)[0], 49);   // 100 x 8191 / 16384
    EXPECT_EQ(d.At(0, 1)[0], 99);
    // The centre uses the vector arithmetic where the processor has it: within one step.
    EXPECT_NEAR(d.At(1, 1)[0], 85, 1);

    // Without hard edges the whole border is blended with alpha 255 into the zeros there.
    Image e(3, 3);
    Scale(e, nullptr, s, nullptr, FALSE, FALSE);
    EXPECT_EQ(e.At(2, 0)[0], 99 * 255 / 256);
    EXPECT_EQ(e.At(0, 2)[0], 199 * 255 / 256);
    EXPECT_EQ(e.At(0, 0)[0], 0);
}

TEST(ScaleBilinear, OneColumnRepeatsAndUniformImagesStayNearlyUniform) {
    Image s(1, 3);
    s.Set(0, 0, 10);
    s.Set(0, 1, 20);
    s.Set(0, 2, 30);
    Image d(7, 3);
    Scale(d, nullptr, s, nullptr, FALSE, TRUE);
    // Edge rows take the exact arithmetic: every column repeats the one source column.
    for (LONG x = 0; x < 7; ++x) {
        EXPECT_EQ(d.At(x, 0)[2], 10) << x;
        EXPECT_EQ(d.At(x, 2)[2], 30) << x;
    }

    Image w(4, 4, 4, 255), o(9, 9);
    Scale(o, nullptr, w, nullptr, FALSE, TRUE);
    for (LONG y = 1; y < 8; ++y)
        for (LONG x = 1; x < 8; ++x) EXPECT_GE(o.At(x, y)[0], 254) << x << "," << y;
}

TEST(ScaleBilinear, VectorFormEqualsItsScalarReference) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), frac(0, 16383);
    const kwscale::BilinearQuadFn vec = kwscale::BilinearQuad();
    for (int n = 0; n < 20000; ++n) {
        BYTE q[4][4];
        for (auto& px : q)
            for (BYTE& c : px) c = static_cast<BYTE>(n < 16 ? (n & 1 ? 255 : 0) : byte(rng));
        const int fx = n < 16 ? (n & 2 ? 16383 : 0) : frac(rng), fy = n < 16 ? (n & 4 ? 16383 : 0) : frac(rng);
        BYTE a[4], b[4];
        kwscale::BilinearQuad_Scalar(a, q[0], q[1], q[2], q[3], fx, fy);
        vec(b, q[0], q[1], q[2], q[3], fx, fy);
        ASSERT_EQ(0, std::memcmp(a, b, 4)) << n;
    }
    // A channel of 255 everywhere comes out as 254 in the 16383-based form.
    BYTE white[4] = {255, 255, 255, 255}, out[4];
    vec(out, white, white, white, white, 5000, 9000);
    EXPECT_EQ(out[0], 254);
}

TEST(ScaleBilinear, PartialEdgesBlendWithTheirCoverage) {
    Image s(4, 1, 4, 200), d(4, 1);
    // 0.25 to 3.75 pixels across: columns 0 and 3 blended with alpha 191.
    const RECT dr = {4096, 0, 61440, 16384};
    ScaleQ14(d, &dr, s, nullptr, FALSE, FALSE);
    EXPECT_EQ(d.At(0, 0)[0], 200 * 191 / 256);
    EXPECT_EQ(d.At(3, 0)[0], 200 * 191 / 256);
    Image h(4, 1);
    ScaleQ14(h, &dr, s, nullptr, FALSE, TRUE);
    EXPECT_EQ(h.At(0, 0)[0], 200);
    EXPECT_EQ(h.At(3, 0)[0], 200);
    // Half a pixel wide draws nothing.
    Image z(4, 1);
    const RECT thin = {0, 0, 8192, 16384};
    ScaleQ14(z, &thin, s, nullptr, FALSE, TRUE);
    for (BYTE b : z.bits) EXPECT_EQ(b, 0);
}

TEST(ScaleArea, ReductionsAverage) {
    // A uniform odd value halved both ways stays exactly that value.
    Image s(8, 6, 4, 77), d(4, 3);
    Scale(d, nullptr, s, nullptr, TRUE, FALSE);
    for (BYTE b : d.bits) EXPECT_EQ(b, 77);

    // Only the height reduced by 3: the truncated mean of three rows.
    Image t(2, 6);
    const BYTE rows[6] = {10, 20, 31, 100, 101, 103};
    for (LONG y = 0; y < 6; ++y)
        for (LONG x = 0; x < 2; ++x) t.Set(x, y, rows[y]);
    Image u(2, 2);
    Scale(u, nullptr, t, nullptr, TRUE, TRUE);
    EXPECT_EQ(u.At(0, 0)[0], (10 + 20 + 31) / 3);
    EXPECT_EQ(u.At(1, 1)[0], (100 + 101 + 103) / 3);

    // Without the reduce flag a 4:1 reduction samples.
    Image v(8, 1);
    for (LONG x = 0; x < 8; ++x) v.Set(x, 0, static_cast<BYTE>(x * 30));
    Image w(2, 1), a(2, 1);
    Scale(w, nullptr, v, nullptr, FALSE, TRUE);
    Scale(a, nullptr, v, nullptr, TRUE, TRUE);
    EXPECT_EQ(w.At(0, 0)[0], 0);
    EXPECT_EQ(a.At(0, 0)[0], (0 + 30 + 60 + 90) / 4);
}

TEST(ScaleArea, FloatImagesAverageToo) {
    Image s(4, 4, 16), d(2, 2, 16);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 4; ++x) s.SetF(x, y, static_cast<float>(x + y) / 8.0f);
    Scale(d, nullptr, s, nullptr, TRUE, FALSE);
    EXPECT_FLOAT_EQ(d.F(0, 0, 0), (0 + 1 + 1 + 2) / 32.0f);
    EXPECT_FLOAT_EQ(d.F(1, 1, 3), (4 + 5 + 5 + 6) / 32.0f);
}

TEST(ScaleBiCubic, TablesAndKernels) {
    KwBuildBiCubicTables();
    const LONG* q = KwBiCubicQ14Table();
    EXPECT_EQ(std::vector<LONG>(q + 1024 * 4, q + 1024 * 4 + 4), (std::vector<LONG>{-1152, 14208, 3712, -384}));
    EXPECT_EQ(std::vector<LONG>(q + 2048 * 4, q + 2048 * 4 + 4), (std::vector<LONG>{-1024, 9216, 9216, -1024}));
    EXPECT_EQ(std::vector<LONG>(q, q + 4), (std::vector<LONG>{0, 16384, 0, 0}));

    // Equal whole-pixel rectangles through the sub-pixel entry: phase 0, an exact copy.
    Image s(5, 4);
    for (size_t i = 0; i < s.bits.size(); ++i) s.bits[i] = static_cast<BYTE>(i * 13);
    Image d(5, 4);
    ScaleQ14(d, nullptr, s, nullptr, FALSE, TRUE, true);
    EXPECT_EQ(d.bits, s.bits);

    // A step edge enlarged overshoots in the weights; the output stays within 0..255, and
    // uniform regions stay uniform.
    Image e(6, 2);
    for (LONG x = 0; x < 6; ++x)
        for (LONG y = 0; y < 2; ++y) e.Set(x, y, x < 3 ? 0 : 255);
    Image big(24, 2);
    Scale(big, nullptr, e, nullptr, FALSE, TRUE, true);
    EXPECT_EQ(big.At(1, 0)[0], 0);
    EXPECT_EQ(big.At(22, 1)[0], 255);

    // Both axes reducing with the reduce flag: exactly the area average.
    Image r(8, 8);
    for (size_t i = 0; i < r.bits.size(); ++i) r.bits[i] = static_cast<BYTE>((i * 37) % 251);
    Image viaCubic(3, 3), viaLinear(3, 3);
    Scale(viaCubic, nullptr, r, nullptr, TRUE, FALSE, true);
    Scale(viaLinear, nullptr, r, nullptr, TRUE, FALSE);
    EXPECT_EQ(viaCubic.bits, viaLinear.bits);
}

TEST(ScaleBiCubic, FirstUseFromSeveralThreadsGivesTheSamePixels) {
    Image s(16, 16);
    for (size_t i = 0; i < s.bits.size(); ++i) s.bits[i] = static_cast<BYTE>(i * 11);
    std::vector<Image> outs(4, Image(23, 9));
    std::vector<std::thread> threads;
    for (Image& o : outs) threads.emplace_back([&s, &o] { Scale(o, nullptr, s, nullptr, TRUE, FALSE, true); });
    for (std::thread& t : threads) t.join();
    for (const Image& o : outs) EXPECT_EQ(o.bits, outs[0].bits);
}

TEST(ScaleRaw, BiCubicCopyAndDownSample) {
    // Equal sizes: a uniform image stays uniform, and refusals leave the destination alone.
    Image s(6, 3, 4, 90), d(6, 3);
    const RECT sb = {0, 0, 6, 3}, db = {0, 0, 6, 3};
    EXPECT_EQ(KwDibCopyBiCubic(d.bits.data(), &db, d.Stride(), nullptr, s.bits.data(), &sb, s.Stride(), nullptr, 4),
              0);
    for (BYTE b : d.bits) EXPECT_EQ(b, 90);
    EXPECT_EQ(KwDibCopyBiCubic(d.bits.data(), nullptr, d.Stride(), nullptr, s.bits.data(), &sb, s.Stride(), nullptr, 4),
              E_POINTER);

    Image r(3, 1);
    r.Set(0, 0, 30);
    r.Set(1, 0, 60);
    r.Set(2, 0, 90);
    Image two(2, 1);
    const RECT rb = {0, 0, 3, 1}, tb = {0, 0, 2, 1};
    EXPECT_EQ(KwDownSample(two.bits.data(), &tb, two.Stride(), nullptr, r.bits.data(), &rb, r.Stride(), nullptr, 4), 0);
    EXPECT_EQ(two.At(0, 0)[0], (30 * 2 + 60) / 3);
    EXPECT_EQ(two.At(1, 0)[0], (60 + 90 * 2) / 3);
    Image same(3, 1);
    KwDownSample(same.bits.data(), &rb, same.Stride(), nullptr, r.bits.data(), &rb, r.Stride(), nullptr, 4);
    EXPECT_EQ(same.bits, r.bits);
    Image wider(4, 1, 4, 5);
    const RECT wb = {0, 0, 4, 1};
    EXPECT_EQ(KwDownSample(wider.bits.data(), &wb, wider.Stride(), nullptr, r.bits.data(), &rb, r.Stride(), nullptr, 4),
              E_INVALIDARG);
    for (BYTE b : wider.bits) EXPECT_EQ(b, 5);
}

}  // namespace
