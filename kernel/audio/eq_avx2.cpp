// AVX2 runner of the equaliser for stereo blocks with up to four active bands: the bands of
// both channels sit in two registers of four double lanes ([band 0 L, band 0 R, band 1 L,
// band 1 R] and the same for bands 2 and 3). Band k works three samples behind band k - 1, so
// the value it reads was stored by the band before it three steps earlier: the long path from
// one band's input to the next band's input is spread over three steps, and each step is
// bounded only by a band's own recurrence. Every lane computes the portable step's operations
// in its order (no fused multiply-add), and the samples pass through the block rounded to its
// type as the portable runner leaves them, so the results are the same bit for bit.
#include "kernel/audio/convert_internal.h"
#include "kernel/audio/eq_kernels.h"

#if KW_AUDIO_X86
#include <immintrin.h>

#include <cstdint>

#define KW_AVX2 __attribute__((target("avx2")))

namespace kwaudio {
namespace {

constexpr int kEqSkew = 3;

// Two bands' sample pairs in and out, as doubles in four lanes (the block's type in memory).
KW_AVX2 inline __m256d EqLoadPairs(const float* lo, const float* hi) {
    const __m128 a = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(lo)));
    const __m128 b = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(hi)));
    return _mm256_cvtps_pd(_mm_movelh_ps(a, b));
}
KW_AVX2 inline void EqStorePairs(float* lo, float* hi, __m256d y) {
    const __m128d f = _mm_castps_pd(_mm256_cvtpd_ps(y));
    _mm_store_sd(reinterpret_cast<double*>(lo), f);
    _mm_storeh_pd(reinterpret_cast<double*>(hi), f);
}
KW_AVX2 inline __m256d EqLoadPairs(const double* lo, const double* hi) {
    return _mm256_set_m128d(_mm_loadu_pd(hi), _mm_loadu_pd(lo));
}
KW_AVX2 inline void EqStorePairs(double* lo, double* hi, __m256d y) {
    _mm_storeu_pd(lo, _mm256_castpd256_pd128(y));
    _mm_storeu_pd(hi, _mm256_extractf128_pd(y, 1));
}

// Coefficients and delay values of two bands (four lanes), with the lane masks of their types.
struct EqBandPair {
    __m256d ig, a0, a1, d0, d1, peak, shelf, neg;
};

KW_AVX2 inline __m256d EqLanes4(const double (*a)[2], int k) {
    return _mm256_setr_pd(a[k][0], a[k][1], a[k + 1][0], a[k + 1][1]);
}

// blendv looks at the sign bit only: a lane is set by -0.0.
KW_AVX2 inline __m256d EqMask(bool lo, bool hi) {
    const double l = lo ? -0.0 : 0.0, h = hi ? -0.0 : 0.0;
    return _mm256_setr_pd(l, l, h, h);
}

KW_AVX2 void EqLoadBandPair(const EqStereoLanes& v, int k, EqBandPair& p) {
    p.ig = EqLanes4(v.ig, k), p.a0 = EqLanes4(v.a0, k), p.a1 = EqLanes4(v.a1, k), p.d0 = EqLanes4(v.d0, k), p.d1 = EqLanes4(v.d1, k);
    const bool pk0 = v.type[k] == KWEQ_PEAK, pk1 = v.type[k + 1] == KWEQ_PEAK;
    p.peak = EqMask(pk0, pk1);
    p.shelf = EqMask(!pk0, !pk1);
    p.neg = EqMask(v.type[k] != KWEQ_LOWSHELF, v.type[k + 1] != KWEQ_LOWSHELF);
}

KW_AVX2 void EqStoreBandPair(EqStereoLanes& v, int k, const EqBandPair& p) {
    alignas(32) double d0[4], d1[4];
    _mm256_store_pd(d0, p.d0);
    _mm256_store_pd(d1, p.d1);
    v.d0[k][0] = d0[0], v.d0[k][1] = d0[1], v.d0[k + 1][0] = d0[2], v.d0[k + 1][1] = d0[3];
    v.d1[k][0] = d1[0], v.d1[k][1] = d1[1], v.d1[k + 1][0] = d1[2], v.d1[k + 1][1] = d1[3];
}

// peak:      w = ig x + a0 d0 + a1 d1, y = x + w - d1
// low shelf: w = ig x + a0 d0,         y = x + w + d0
// high shelf:w = ig x + a0 d0,         y = x + w - d0   (a - b is a + (-b) exactly)
KW_AVX2 inline __m256d EqVectorStep(EqBandPair& p, __m256d x) {
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(p.ig, x), _mm256_mul_pd(p.a0, p.d0));
    const __m256d w = _mm256_blendv_pd(t, _mm256_add_pd(t, _mm256_mul_pd(p.a1, p.d1)), p.peak);
    const __m256d e = _mm256_xor_pd(_mm256_blendv_pd(p.d1, p.d0, p.shelf), p.neg);
    const __m256d y = _mm256_add_pd(_mm256_add_pd(x, w), e);
    p.d1 = p.d0;
    p.d0 = w;
    return y;
}

// The portable step of every band that has a sample at step t (the first and last steps).
template <typename T>
void EqEdgeStep(EqStereoLanes& v, T* dst, int32_t frames, int64_t t) {
    for (int k = 0; k < v.bands; ++k) {
        const int64_t i = t - int64_t(kEqSkew) * k;
        if (i < 0 || i >= frames) continue;
        for (int c = 0; c < 2; ++c)
            EqStep(dst + i * 2 + c, v.type[k], v.ig[k][c], v.a0[k][c], v.a1[k][c], v.d0[k][c], v.d1[k][c]);
    }
}

template <typename T>
KW_AVX2 void EqRunStereoImpl(EqStereoLanes& v, T* dst, int32_t frames) {
    if (frames <= 0) return;
    const int bands = v.bands;
    const int64_t lag = int64_t(kEqSkew) * (bands - 1);
    const int64_t last = int64_t(frames) + lag;  // steps in all
    int64_t t = 0;
    for (; t < lag && t < last; ++t) EqEdgeStep(v, dst, frames, t);
    if (t < frames) {
        // Bands past the active ones run on a scratch pair with zero coefficients.
        for (int k = bands; k < 4; ++k) {
            v.type[k] = KWEQ_LOWSHELF;
            for (int c = 0; c < 2; ++c) v.ig[k][c] = v.a0[k][c] = v.a1[k][c] = v.d0[k][c] = v.d1[k][c] = 0.0;
        }
        T scratch[2] = {};
        T* p[4];
        int64_t inc[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = k < bands ? dst + (t - int64_t(kEqSkew) * k) * 2 : scratch;
            inc[k] = k < bands ? 2 : 0;
        }
        EqBandPair a, b;
        EqLoadBandPair(v, 0, a);
        EqLoadBandPair(v, 2, b);
        for (; t < frames; ++t) {
            const __m256d ya = EqVectorStep(a, EqLoadPairs(p[0], p[1]));
            const __m256d yb = EqVectorStep(b, EqLoadPairs(p[2], p[3]));
            EqStorePairs(p[0], p[1], ya);
            EqStorePairs(p[2], p[3], yb);
            for (int k = 0; k < 4; ++k) p[k] += inc[k];
        }
        EqStoreBandPair(v, 0, a);
        EqStoreBandPair(v, 2, b);
    }
    for (; t < last; ++t) EqEdgeStep(v, dst, frames, t);
}

}  // namespace

// The target attribute stays with a function defined without an earlier declaration, so the
// exported instances only call into the vector code.
template <>
void EqRunStereo_Avx2<float>(EqStereoLanes& v, float* dst, int32_t frames) {
    EqRunStereoImpl(v, dst, frames);
}
template <>
void EqRunStereo_Avx2<double>(EqStereoLanes& v, double* dst, int32_t frames) {
    EqRunStereoImpl(v, dst, frames);
}

}  // namespace kwaudio
#endif
