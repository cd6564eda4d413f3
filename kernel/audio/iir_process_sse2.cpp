// SSE2 variant of the IIR block kernel: channels 0 and 1 of an interleaved block run in the two
// lanes of one register, with the same operations in the same order as the scalar reference,
// so the results are bit-identical. Audio-thread code: no allocation, no locks.
#include <emmintrin.h>

#include "kernel/audio/iir_kernels.h"

namespace {

// Channel 0 goes to the low lane and channel 1 to the high lane; Run relies on that placement
// throughout.
template <typename T>
inline __m128d LoadPair(const T* p);
template <>
inline __m128d LoadPair<double>(const double* p) { return _mm_loadu_pd(p); }
template <>
inline __m128d LoadPair<float>(const float* p) {
    // Loads exactly eight bytes, two floats. A full 16-byte load would run past the end of a
    // stereo block at its last frame.
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

template <typename T>
inline void StorePair(T* p, __m128d v);
template <>
inline void StorePair<double>(double* p, __m128d v) { _mm_storeu_pd(p, v); }
template <>
inline void StorePair<float>(float* p, __m128d v) {
    // Writes only two floats, leaving any further channels of the frame untouched.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// P is the pole count of both records, fixed at compile time so the inner loops have constant
// length. Delay values live in locals during the block and reach the records only at the end.
template <int P, typename T>
void Run(T* dst, const T* src, int32_t frames, int32_t channels, tKWIIR_FILTER* f) {
    __m128d fb[KWIIR_MAXPOLES], ff[KWIIR_MAXPOLES], d[KWIIR_MAXPOLES];
    for (int k = 0; k < P; ++k) {
        // _mm_set_pd takes the high lane first, so record 1 precedes record 0.
        fb[k] = _mm_set_pd(f[1].feedback[k], f[0].feedback[k]);
        ff[k] = _mm_set_pd(f[1].feedforward[k], f[0].feedforward[k]);
        d[k] = _mm_set_pd(f[1].delay[k], f[0].delay[k]);
    }
    const __m128d gain = _mm_set_pd(f[1].inputGain, f[0].inputGain);
    const __m128d now = _mm_set_pd(f[1].feedforwardNow, f[0].feedforwardNow);
    const __m128d dry = _mm_set_pd(f[1].dryGain, f[0].dryGain);
    const __m128d tiny = _mm_set1_pd(1e-32), ntiny = _mm_set1_pd(-1e-32);
    for (int32_t i = 0; i < frames; ++i) {
        const size_t at = static_cast<size_t>(i) * channels;
        // Both samples are read before the pair is stored, so dst may equal src.
        const __m128d x = LoadPair(src + at);
        __m128d w = _mm_mul_pd(gain, x);
        __m128d acc = _mm_setzero_pd();
        for (int k = 0; k < P; ++k) {
            w = _mm_add_pd(w, _mm_mul_pd(fb[k], d[k]));
            acc = _mm_add_pd(acc, _mm_mul_pd(ff[k], d[k]));
        }
        const __m128d y = _mm_add_pd(_mm_add_pd(acc, _mm_mul_pd(w, now)), _mm_mul_pd(x, dry));
        StorePair(dst + at, y);
        // The mask is set per lane, so one channel can be flushed to zero while the other keeps
        // its value. A NaN fails both comparisons and stays, as in the scalar step. The output has
        // already been computed from the unflushed w.
        const __m128d small = _mm_and_pd(_mm_cmpgt_pd(w, ntiny), _mm_cmplt_pd(w, tiny));
        w = _mm_andnot_pd(small, w);
        // Shifts from the oldest entry down, so each value is copied before it is replaced.
        for (int k = P - 1; k >= 1; --k) d[k] = d[k - 1];
        d[0] = w;
    }
    for (int k = 0; k < P; ++k) {
        f[0].delay[k] = _mm_cvtsd_f64(d[k]);
        // Moves the high lane down so channel 1 can be extracted.
        f[1].delay[k] = _mm_cvtsd_f64(_mm_unpackhi_pd(d[k], d[k]));
    }
}

template <typename T>
using Table = void (*)(T*, const T*, int32_t, int32_t, tKWIIR_FILTER*);

template <typename T>
void Dispatch(T* dst, const T* src, int32_t frames, int32_t channels, tKWIIR_FILTER* f) {
    // Indexed by pole count. Entry 0 is never called, because counts below 1 go to the scalar
    // reference.
    static constexpr Table<T> table[KWIIR_MAXPOLES + 1] = {nullptr,   Run<1, T>, Run<2, T>, Run<3, T>, Run<4, T>,
                                                           Run<5, T>, Run<6, T>, Run<7, T>, Run<8, T>};
    // Clamping comes before the comparison, so counts of 9 and 12 both become 8 and can still
    // share lanes.
    for (int c = 0; c < 2; ++c)
        if (f[c].poles > KWIIR_MAXPOLES) f[c].poles = KWIIR_MAXPOLES;
    if (f[0].poles < 1 || f[0].poles != f[1].poles) {
        // Channels with different pole counts cannot share lanes; the reference runs them in turn.
        if constexpr (sizeof(T) == 4) kwaudio::IirScalarKernels().stereoFloat(dst, src, frames, channels, f);
        else kwaudio::IirScalarKernels().stereoDouble(dst, src, frames, channels, f);
        return;
    }
    table[f[0].poles](dst, src, frames, channels, f);
}

}  // namespace

namespace kwaudio {

void IirStereoFloat_Sse2(float* dst, const float* src, int32_t frames, int32_t channels, tKWIIR_FILTER* filters) {
    Dispatch(dst, src, frames, channels, filters);
}

void IirStereoDouble_Sse2(double* dst, const double* src, int32_t frames, int32_t channels, tKWIIR_FILTER* filters) {
    Dispatch(dst, src, frames, channels, filters);
}

}  // namespace kwaudio
