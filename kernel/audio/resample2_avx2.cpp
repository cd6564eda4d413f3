// AVX2/FMA inner products of the second resampler's float sinc: per output, the weights are
// interpolated between two phase rows and multiplied with the interleaved window in eight
// float lanes (a stereo row repeats each weight for the two channels, so the window needs no
// deinterleaving). The last vector of a window is loaded short (a frame or a sample, the rest
// zero), so nothing beyond the window is read. Audio-thread code: no allocation, no locks.
#include "kernel/audio/convert_internal.h"
#include "kernel/audio/resample2_kernels.h"

#if KW_AUDIO_X86
#include <immintrin.h>

#define KW_AVX2_FMA __attribute__((target("avx2,fma")))

namespace kwaudio {
namespace {

// Weights of row vector v at the output's fraction: a + frac x (b - a).
KW_AVX2_FMA inline __m256 Rs2Weights(const float* a, const float* b, __m256 frac, int v) {
    const __m256 lo = _mm256_load_ps(a + 8 * v);
    return _mm256_fmadd_ps(frac, _mm256_sub_ps(_mm256_load_ps(b + 8 * v), lo), lo);
}

// Two channels: 50 interleaved samples, six full vectors and one frame.
KW_AVX2_FMA inline void Rs2Stereo(const Rs2SincOut& o, float* dst) {
    const float* a = o.row;
    const float* b = a + kRs2StereoRow;
    const float* x = o.window;
    const __m256 f = _mm256_set1_ps(o.frac);
    __m256 acc0 = _mm256_mul_ps(Rs2Weights(a, b, f, 0), _mm256_loadu_ps(x));
    __m256 acc1 = _mm256_mul_ps(Rs2Weights(a, b, f, 1), _mm256_loadu_ps(x + 8));
    acc0 = _mm256_fmadd_ps(Rs2Weights(a, b, f, 2), _mm256_loadu_ps(x + 16), acc0);
    acc1 = _mm256_fmadd_ps(Rs2Weights(a, b, f, 3), _mm256_loadu_ps(x + 24), acc1);
    acc0 = _mm256_fmadd_ps(Rs2Weights(a, b, f, 4), _mm256_loadu_ps(x + 32), acc0);
    acc1 = _mm256_fmadd_ps(Rs2Weights(a, b, f, 5), _mm256_loadu_ps(x + 40), acc1);
    const __m256 last = _mm256_zextps128_ps256(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x + 48))));
    acc0 = _mm256_fmadd_ps(Rs2Weights(a, b, f, 6), last, acc0);
    const __m256 acc = _mm256_add_ps(acc0, acc1);  // lanes L R L R L R L R
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    _mm_store_sd(reinterpret_cast<double*>(dst), _mm_castps_pd(s));
}

// One channel: 25 samples, three full vectors and one sample.
KW_AVX2_FMA inline void Rs2Mono(const Rs2SincOut& o, float* dst) {
    const float* a = o.row;
    const float* b = a + kRs2MonoRow;
    const float* x = o.window;
    const __m256 f = _mm256_set1_ps(o.frac);
    __m256 acc0 = _mm256_mul_ps(Rs2Weights(a, b, f, 0), _mm256_loadu_ps(x));
    __m256 acc1 = _mm256_mul_ps(Rs2Weights(a, b, f, 1), _mm256_loadu_ps(x + 8));
    acc0 = _mm256_fmadd_ps(Rs2Weights(a, b, f, 2), _mm256_loadu_ps(x + 16), acc0);
    acc1 = _mm256_fmadd_ps(Rs2Weights(a, b, f, 3), _mm256_zextps128_ps256(_mm_load_ss(x + 24)), acc1);
    const __m256 acc = _mm256_add_ps(acc0, acc1);
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    _mm_store_ss(dst, s);
}

}  // namespace

KW_AVX2_FMA void Resample2SincRun_Avx2(const Rs2SincOut* outs, int count, int channels, float* dst) {
    if (channels == 2) {
        for (int i = 0; i < count; ++i) Rs2Stereo(outs[i], dst + 2 * i);
    } else {
        for (int i = 0; i < count; ++i) Rs2Mono(outs[i], dst + i);
    }
}

}  // namespace kwaudio

#endif  // KW_AUDIO_X86
