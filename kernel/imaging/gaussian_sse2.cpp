// SSE2 form of the Gaussian line filter: the two interleaved channels in one packed double
// register, with the same operations in the same order as the portable reference.
#include "kernel/imaging/gaussian_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kwgauss {

namespace {

// -0.0 has just the sign bit set, so the first and-not yields the magnitude. The comparison gives
// an all-ones mask in each lane below 1e-17, and the second and-not clears those lanes to zero. A
// NaN lane compares false and is kept.
__m128d FlushPair(__m128d v) {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
    return _mm_andnot_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(1e-17)), v);
}

}  // namespace

// Each register holds both channels of one position, so the lane loop of the portable form
// disappears. n must be at least 1. The loads and stores are the unaligned kind, so the buffers
// need no 16-byte alignment.
void FilterPair_Sse2(const Coeffs& c, const double* x, int n, double* plus, double* minus, double* out) {
    const __m128d first = _mm_loadu_pd(x), last = _mm_loadu_pd(x + 2 * (n - 1));
    for (int t = 0; t < n; ++t) {
        __m128d acc = _mm_mul_pd(_mm_set1_pd(c.p[0]), _mm_loadu_pd(x + 2 * t));
        for (int i = 1; i < 5; ++i) {
            const __m128d term =
                t - i >= 0 ? _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(c.p[i]), _mm_loadu_pd(x + 2 * (t - i))),
                                        _mm_mul_pd(_mm_set1_pd(c.d[i]), _mm_loadu_pd(plus + 2 * (t - i))))
                           : _mm_mul_pd(_mm_set1_pd(c.pe[i]), first);
            // Terms are added one by one in rising i, as in FilterPair_Scalar; regrouping the sum
            // could change the last bits of the result.
            acc = _mm_add_pd(acc, term);
        }
        _mm_storeu_pd(plus + 2 * t, FlushPair(acc));
    }
    for (int t = n - 1; t >= 0; --t) {
        __m128d acc = _mm_setzero_pd();
        for (int i = 1; i < 5; ++i) {
            const __m128d term =
                t + i < n ? _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(c.m[i]), _mm_loadu_pd(x + 2 * (t + i))),
                                       _mm_mul_pd(_mm_set1_pd(c.d[i]), _mm_loadu_pd(minus + 2 * (t + i))))
                          : _mm_mul_pd(_mm_set1_pd(c.mf[i]), last);
            acc = _mm_add_pd(acc, term);
        }
        _mm_storeu_pd(minus + 2 * t, FlushPair(acc));
    }
    for (int t = 0; t < n; ++t)
        _mm_storeu_pd(out + 2 * t, _mm_add_pd(_mm_loadu_pd(plus + 2 * t), _mm_loadu_pd(minus + 2 * t)));
}

}  // namespace kwgauss
#endif
