// Constant-gain mixing kernels: interleaved stereo float into a bus block at two channel
// gains or through a 2 x 2 pan-gain matrix, overwriting or adding. The portable reference
// computes in double and rounds once per stored value. The vector variants (the hot path of
// every static track and bus) compute in float: the product rounded to float, then the sum
// rounded to float, never fused; every variant equals the float reference bit for bit, so a
// mix does not depend on alignment or block size, and stays within single-precision accuracy
// of the double reference. A gain of exactly 1 copies or adds the source unchanged either way.
// Real-time: no allocation or locking.
#pragma once

#include <cstdint>

#include "kernel/audio/cpuvariant.h"
#include "app/render/panlaw.h"

// One family table: out = src * (gl, gr) per frame, written or added. `src` may equal `out`.
struct MixDspTwoGainsTable {
    void (*scaleCopy)(float* out, const float* src, int frames, float gl, float gr);
    void (*scaleAdd)(float* out, const float* src, int frames, float gl, float gr);
};

// This family has one level beyond the shared ones (KWAUDIOISA): 512-bit registers, which
// pay here because the mix is bound by loads and stores.
constexpr int MIXDSP_ISA_AVX512 = KWAUDIO_ISA_COUNT;
constexpr int MIXDSP_ISA_COUNT = KWAUDIO_ISA_COUNT + 1;

// The table built for `isa` (a KWAUDIOISA or MIXDSP_ISA_AVX512; the double reference for the
// scalar one), or null when this processor cannot run it.
const MixDspTwoGainsTable* MixDsp_TwoGainsTableFor(int isa);
// The table the kernels use: the double reference overwritten once by the best variant.
const MixDspTwoGainsTable& MixDsp_TwoGainsActive();

// The pan-matrix family: out left = g0 L + g3 R, out right = g1 R + g2 L, written or added.
// The portable reference computes in double; the vector variants in float (each product
// rounded, then their sum, then the sum added into the output; never fused), equal to the
// float reference bit for bit. `src` may equal `out`.
struct MixDspPanGainsTable {
    void (*panCopy)(float* out, const float* src, int frames, const PanGains* g);
    void (*panAdd)(float* out, const float* src, int frames, const PanGains* g);
};
const MixDspPanGainsTable* MixDsp_PanGainsTableFor(int isa);
const MixDspPanGainsTable& MixDsp_PanGainsActive();

// The portable reference, in double.
void MixDsp_MixTwoGains(float* out, const float* src, int frames, const float gains[2], int add);
// The same mix through the fastest variant (in float; the double reference on a processor
// without vector variants or an output not aligned to a float); what every caller uses.
void MixDsp_MixTwoGainsSse(float* out, const float* src, int frames, const float gains[2], int add);
// out left = g0 L + g3 R, out right = g1 R + g2 L: the two-gain mix when g2 and g3 are 0, else
// the pan-matrix family's fastest variant (the double reference for an output not aligned to a
// float).
void MixDsp_MixWithPanGains(float* out, const float* src, int frames, const PanGains* gains, int add);

// Table entries. The double reference:
void MixDsp_ScaleCopy(float* out, const float* src, int frames, float gl, float gr);
void MixDsp_ScaleAdd(float* out, const float* src, int frames, float gl, float gr);
// The float reference every vector variant equals, float by float:
void MixDsp_FloatScaleCopy(float* out, const float* src, int frames, float gl, float gr);
void MixDsp_FloatScaleAdd(float* out, const float* src, int frames, float gl, float gr);
// The vector variants:
void MixDsp_SseScaleCopy(float* out, const float* src, int frames, float gl, float gr);
void MixDsp_SseScaleAdd(float* out, const float* src, int frames, float gl, float gr);
void MixDsp_ScaleCopy_Avx2(float* out, const float* src, int frames, float gl, float gr);
void MixDsp_ScaleAdd_Avx2(float* out, const float* src, int frames, float gl, float gr);
void MixDsp_ScaleCopy_Avx512(float* out, const float* src, int frames, float gl, float gr);
void MixDsp_ScaleAdd_Avx512(float* out, const float* src, int frames, float gl, float gr);

// Pan-matrix table entries: the double reference, the float reference and the vector variants.
void MixDsp_PanCopy(float* out, const float* src, int frames, const PanGains* g);
void MixDsp_PanAdd(float* out, const float* src, int frames, const PanGains* g);
void MixDsp_FloatPanCopy(float* out, const float* src, int frames, const PanGains* g);
void MixDsp_FloatPanAdd(float* out, const float* src, int frames, const PanGains* g);
void MixDsp_PanCopy_Sse2(float* out, const float* src, int frames, const PanGains* g);
void MixDsp_PanAdd_Sse2(float* out, const float* src, int frames, const PanGains* g);
void MixDsp_PanCopy_Avx2(float* out, const float* src, int frames, const PanGains* g);
void MixDsp_PanAdd_Avx2(float* out, const float* src, int frames, const PanGains* g);
void MixDsp_PanCopy_Avx512(float* out, const float* src, int frames, const PanGains* g);
void MixDsp_PanAdd_Avx512(float* out, const float* src, int frames, const PanGains* g);
