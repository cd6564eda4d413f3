// SSE2 variants of the two-gain mixing kernels: four floats (two frames) per step, in single
// precision, rounding exactly as the float reference does. Any alignment of source and
// output; source and output may be the same block.
#include "app/render/mixkernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "app/render/mixkernels_simd.h"

namespace {

struct Sse2Regs {
    static constexpr size_t kWidth = 4;
    static __m128 Gains(float even, float odd) { return _mm_setr_ps(even, odd, even, odd); }
    static __m128 Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
    static __m128 Mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
    static __m128 Swap(__m128 v) { return _mm_shuffle_ps(v, v, 0xB1); }
    static __m128 Plus(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
};

}  // namespace

void MixDsp_SseScaleCopy(float* out, const float* src, int frames, float gl, float gr) {
    MixDspScaleBlock<Sse2Regs, false>(out, src, frames, gl, gr);
}
void MixDsp_SseScaleAdd(float* out, const float* src, int frames, float gl, float gr) {
    MixDspScaleBlock<Sse2Regs, true>(out, src, frames, gl, gr);
}
void MixDsp_PanCopy_Sse2(float* out, const float* src, int frames, const PanGains* g) {
    MixDspPanBlock<Sse2Regs, false>(out, src, frames, *g);
}
void MixDsp_PanAdd_Sse2(float* out, const float* src, int frames, const PanGains* g) {
    MixDspPanBlock<Sse2Regs, true>(out, src, frames, *g);
}
#endif
