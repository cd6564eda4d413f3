// Constant-gain mixing kernels: interleaved stereo float into a bus block at two channel
// gains or through a 2 x 2 pan-gain matrix, overwriting or adding. Every processor variant
// computes exactly what the scalar reference computes (double arithmetic, one rounding to
// float per stored value), so a mix never depends on alignment, block size or processor.
// Real-time: no allocation or locking; the hot path of every static track and bus.
#pragma once

#include <cstdint>

#include "kernel/audio/cpuvariant.h"
#include "app/render/panlaw.h"

// One family table: out = src * (gl, gr) per frame, written or added. `src` may equal `out`.
struct MixDspTwoGainsTable {
    void (*scaleCopy)(float* out, const float* src, int frames, double gl, double gr);
    void (*scaleAdd)(float* out, const float* src, int frames, double gl, double gr);
};

// The table built for `isa`, or null when this processor cannot run it.
const MixDspTwoGainsTable* MixDsp_TwoGainsTableFor(int isa);
// The table the kernels use: the scalar reference overwritten once by the best variant.
const MixDspTwoGainsTable& MixDsp_TwoGainsActive();

// The scalar reference.
void MixDsp_MixTwoGains(float* out, const float* src, int frames, const float gains[2], int add);
// The same result through the fastest variant; what every caller uses.
void MixDsp_MixTwoGainsSse(float* out, const float* src, int frames, const float gains[2], int add);
// out left = g0 L + g3 R, out right = g1 R + g2 L.
void MixDsp_MixWithPanGains(float* out, const float* src, int frames, const PanGains* gains, int add);

// Variants (same signatures as the table entries).
void MixDsp_ScaleCopy(float* out, const float* src, int frames, double gl, double gr);
void MixDsp_ScaleAdd(float* out, const float* src, int frames, double gl, double gr);
void MixDsp_SseScaleCopy(float* out, const float* src, int frames, double gl, double gr);
void MixDsp_SseScaleAdd(float* out, const float* src, int frames, double gl, double gr);
void MixDsp_ScaleCopy_Avx2(float* out, const float* src, int frames, double gl, double gr);
void MixDsp_ScaleAdd_Avx2(float* out, const float* src, int frames, double gl, double gr);
