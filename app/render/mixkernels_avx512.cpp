// AVX-512 variants of the two-gain mixing kernels: sixteen floats (eight frames) per step, in
// single precision, rounding exactly as the float reference does. Built with -mavx512f (and
// no fused multiply-add); only called after the processor test.
#include "app/render/mixkernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "app/render/mixkernels_simd.h"

namespace {

struct Avx512Regs {
    static constexpr size_t kWidth = 16;
    static __m512 Gains(float even, float odd) {
        return _mm512_setr_ps(even, odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd, even, odd);
    }
    static __m512 Load(const float* p) { return _mm512_loadu_ps(p); }
    static void Store(float* p, __m512 v) { _mm512_storeu_ps(p, v); }
    static __m512 Mul(__m512 a, __m512 b) { return _mm512_mul_ps(a, b); }
    static __m512 Swap(__m512 v) { return _mm512_maskz_permute_ps(0xFFFF, v, 0xB1); }
    static __m512 Plus(__m512 a, __m512 b) { return _mm512_add_ps(a, b); }
};

}  // namespace

void MixDsp_ScaleCopy_Avx512(float* out, const float* src, int frames, float gl, float gr) {
    MixDspScaleBlock<Avx512Regs, false>(out, src, frames, gl, gr);
}
void MixDsp_ScaleAdd_Avx512(float* out, const float* src, int frames, float gl, float gr) {
    MixDspScaleBlock<Avx512Regs, true>(out, src, frames, gl, gr);
}
void MixDsp_PanCopy_Avx512(float* out, const float* src, int frames, const PanGains* g) {
    MixDspPanBlock<Avx512Regs, false>(out, src, frames, *g);
}
void MixDsp_PanAdd_Avx512(float* out, const float* src, int frames, const PanGains* g) {
    MixDspPanBlock<Avx512Regs, true>(out, src, frames, *g);
}
#endif
