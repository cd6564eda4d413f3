// AVX2 variant of the first resampler's sinc kernels: each output is one inner product per
// channel of 25 frames (side by side in the instance's line) with a row of weights, four
// doubles a step with fused multiply-adds. Where the step is a ratio of whole numbers the
// weights come from the instance's phase table and the clock counts whole phases; otherwise
// the weights are computed per output and the clock runs as the portable kernel's does. The
// sums are taken in another order than the portable kernel's, and a counted clock lacks the
// rounding the portable one adds up, so results agree with it to rounding, not bit for bit.
// Audio-thread code: no allocation, no locks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/audio/convert_internal.h"
#include "kernel/audio/resample_kernels.h"
#include "kernel/audio/sinccoef.h"

#if KW_AUDIO_X86
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include "kernel/audio/resample_sinc_block.h"

namespace kwaudio {
namespace {

// Sum of w[k] x r[k] over the 25 taps in four lanes; the last group reads one frame only, so
// the padding never meets a sample (an infinite one would turn 0 x inf into NaN). Four short
// chains rather than two long ones: each output's sum is ready sooner.
inline __m256d SincDot(const __m256d (&w)[7], const double* r) {
    const __m256i first = _mm256_setr_epi64x(-1, 0, 0, 0);
    __m256d a = _mm256_mul_pd(w[0], _mm256_loadu_pd(r));
    __m256d b = _mm256_mul_pd(w[1], _mm256_loadu_pd(r + 4));
    __m256d c = _mm256_mul_pd(w[2], _mm256_loadu_pd(r + 8));
    const __m256d d = _mm256_mul_pd(w[3], _mm256_loadu_pd(r + 12));
    a = _mm256_fmadd_pd(w[4], _mm256_loadu_pd(r + 16), a);
    b = _mm256_fmadd_pd(w[5], _mm256_loadu_pd(r + 20), b);
    c = _mm256_fmadd_pd(w[6], _mm256_maskload_pd(r + 24, first), c);
    return _mm256_add_pd(_mm256_add_pd(a, b), _mm256_add_pd(c, d));
}

// Four interleaved stereo frames as doubles: frames 0 and 1 in `a`, 2 and 3 in `b`.
inline void LoadFourPairs(const float* p, __m256d* a, __m256d* b) {
    const __m256 v = _mm256_loadu_ps(p);
    *a = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
    *b = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}
inline void LoadFourPairs(const double* p, __m256d* a, __m256d* b) {
    *a = _mm256_loadu_pd(p);
    *b = _mm256_loadu_pd(p + 4);
}

inline void StorePair(float* p, __m128d v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(p), _mm_cvtpd_ps(v));
}
inline void StorePair(double* p, __m128d v) { _mm_storeu_pd(p, v); }

// The frames the taps read, per channel in the instance's line, newest first: the 25 at
// line[n .. n + 24], the source frames still to come converted below them a stretch at a time,
// so that an output never reads a value stored a moment before (which would stall the load).
// Mono and stereo get their own copies with the channel count fixed (0: any count).
template <typename T, int kCh>
struct Avx2Line {
    static constexpr int kTop = KWRESAMPLE_SINCLINE;
    static constexpr int kKeep = kSincTaps - 1;  // frames that stay under the taps when one comes in

    int ch;
    tKWRESAMPLEINSTANCE* inst;
    const T* end;  // one past the block's last source frame
    double* line = inst->sincLine;
    int n = kTop - kSincTaps;
    int lo = n;  // line[lo .. n - 1] are converted and not yet taken in

    int Channels() const { return kCh ? kCh : ch; }
    double* Line(int c) const { return line + int64_t(c) * kTop; }

    void Start() {
        for (int c = 0; c < Channels(); ++c)
            std::memcpy(Line(c) + n, inst->sincRings[c] + inst->sincHead, sizeof(double) * kSincTaps);
    }
    void Push(const T* frame) {
        if (n == lo) Refill(frame);
        --n;
    }
    void Take(const T* frame, int64_t k) {
        if (n - k >= lo) {
            n -= static_cast<int>(k);
            return;
        }
        for (int64_t i = 0; i < k; ++i) Push(frame + i * Channels());
    }
    void Refill(const T* frame) {
        const int chs = Channels();
        for (int c = 0; c < chs; ++c) std::memmove(Line(c) + kTop - kKeep, Line(c) + n, sizeof(double) * kKeep);
        n = kTop - kKeep;
        const int64_t count = frame ? std::min<int64_t>(n, (end - frame) / chs) : 1;
        int64_t done = 0;
        if constexpr (kCh == 2) {
            if (frame) {
                // Four frames a step, split into the channels' lines in falling order.
                double* left = Line(0) + n - 1;
                double* right = Line(1) + n - 1;
                for (; done + 4 <= count; done += 4) {
                    __m256d a, b;
                    LoadFourPairs(frame + 2 * done, &a, &b);
                    // [L0 L2 L1 L3] and [R0 R2 R1 R3], each turned round to [3 2 1 0].
                    _mm256_storeu_pd(left - done - 3, _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0x27));
                    _mm256_storeu_pd(right - done - 3, _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), 0x27));
                }
            }
        }
        for (int c = 0; c < chs; ++c) {
            double* to = Line(c) + n - 1;
            if (!frame) {
                *to = 0.0;
                continue;
            }
            for (int64_t i = done; i < count; ++i) to[-i] = static_cast<double>(frame[i * chs + c]);
        }
        lo = n - static_cast<int>(count);
    }
    void Output(const double* coef, T* out) const {
        __m256d w[7];
        for (int g = 0; g < 7; ++g) w[g] = _mm256_loadu_pd(coef + 4 * g);
        const int chs = Channels();
        int c = 0;
        for (; c + 2 <= chs; c += 2) {
            // [a0 + a1, b0 + b1, a2 + a3, b2 + b3], then the halves added: both channels' sums.
            const __m256d a = SincDot(w, Line(c) + n), b = SincDot(w, Line(c + 1) + n);
            const __m256d h = _mm256_add_pd(_mm256_unpacklo_pd(a, b), _mm256_unpackhi_pd(a, b));
            StorePair(out + c, _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1)));
        }
        if (c < chs) {
            const __m256d a = SincDot(w, Line(c) + n);
            const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1));
            out[c] = static_cast<T>(_mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s))));
        }
    }
    // The rings as the portable kernel leaves them: the newest frame at slot 0, and the repeat.
    void Finish() const {
        for (int c = 0; c < Channels(); ++c) {
            std::memcpy(inst->sincRings[c], Line(c) + n, sizeof(double) * kSincTaps);
            std::memcpy(inst->sincRings[c] + kSincTaps, Line(c) + n, sizeof(double) * kSincTaps);
        }
        inst->sincHead = 0;
    }
};

template <int kCh, typename T>
int32_t Walk(int ch, T* dst, int32_t D, const T* src, int32_t S, tKWRESAMPLEINSTANCE* inst) {
    Avx2Line<T, kCh> frames{ch, inst, src + int64_t(S) * ch};
    frames.Start();
    double weights[kSincRow] = {};
    SincPhaseClock phases{};
    if (SincPhaseClockOf(inst, weights, &phases)) return SincWalk(dst, D, src, S, inst, phases, frames);
    SincRealClock real{ResampleSincTable(), SincPerCrossing(inst), inst->step, inst->sincClock, weights};
    return SincWalk(dst, D, src, S, inst, real, frames);
}

template <typename T>
int32_t Block(int ch, T* dst, int32_t D, const T* src, int32_t S, tKWRESAMPLEINSTANCE* inst) {
    if (ch == 2) return Walk<2>(ch, dst, D, src, S, inst);
    if (ch == 1) return Walk<1>(ch, dst, D, src, S, inst);
    return Walk<0>(ch, dst, D, src, S, inst);
}

}  // namespace

int32_t SincBlockAvx2(int ch, float* dst, int32_t D, const float* src, int32_t S, tKWRESAMPLEINSTANCE* inst) {
    return Block(ch, dst, D, src, S, inst);
}

int32_t SincBlockAvx2(int ch, double* dst, int32_t D, const double* src, int32_t S, tKWRESAMPLEINSTANCE* inst) {
    return Block(ch, dst, D, src, S, inst);
}

}  // namespace kwaudio

#pragma GCC pop_options

namespace kwaudio {

// The AVX2 feature word says nothing of fused multiply-add; ask the processor once.
bool SincAvx2Usable() {
    static const bool fma = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("fma") != 0;
    }();
    return fma;
}

}  // namespace kwaudio

#endif
