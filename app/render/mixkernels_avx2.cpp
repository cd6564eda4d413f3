// AVX2 variants of the two-gain mixing kernels: eight floats (four frames) per step, in single
// precision, rounding exactly as the float reference does. Built with -mavx2 (and no fused
// multiply-add); only called after the processor test.
#include "app/render/mixkernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "app/render/mixkernels_simd.h"

namespace {

struct Avx2Regs {
    static constexpr size_t kWidth = 8;
    static __m256 Gains(float even, float odd) { return _mm256_setr_ps(even, odd, even, odd, even, odd, even, odd); }
    static __m256 Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
    static __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
    static __m256 Swap(__m256 v) { return _mm256_permute_ps(v, 0xB1); }
    static __m256 Plus(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
};

}  // namespace

void MixDsp_ScaleCopy_Avx2(float* out, const float* src, int frames, float gl, float gr) {
    MixDspScaleBlock<Avx2Regs, false>(out, src, frames, gl, gr);
}
void MixDsp_ScaleAdd_Avx2(float* out, const float* src, int frames, float gl, float gr) {
    MixDspScaleBlock<Avx2Regs, true>(out, src, frames, gl, gr);
}
void MixDsp_PanCopy_Avx2(float* out, const float* src, int frames, const PanGains* g) {
    MixDspPanBlock<Avx2Regs, false>(out, src, frames, *g);
}
void MixDsp_PanAdd_Avx2(float* out, const float* src, int frames, const PanGains* g) {
    MixDspPanBlock<Avx2Regs, true>(out, src, frames, *g);
}
#endif
