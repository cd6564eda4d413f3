// Private to the audio module: the first resampler's interpolation kernels, the shared sinc
// table and the small helpers the block driver and the kernels share.
#pragma once

#include "kernel/audio/resample.h"

namespace kwaudio {

// Linear kernels (every layout with a kernel; others fall back and write nothing). Return D.
int32_t ResampleLinear(KWSAMPLETYPE type, int32_t channels, void* dst, int32_t D, const void* src, int32_t S,
                       tKWRESAMPLEINSTANCE* inst);

// The process-wide window-sinc table (1000 entries), built once under a lock on first use and
// kept for the life of the process, so it outlives every instance that reads it.
const double* ResampleSincTable();
constexpr int kSincTableSize = 1000;

// The instance's tap weights by output phase: rebuilt for its current rates and step (dropped
// when the step is not a ratio of whole numbers with at most kSincMaxPhases outputs a cycle, or
// the memory is not there; the kernels then compute the weights per output). Open/reset time.
constexpr int kSincMaxPhases = 1024;
void RefreshSincPhases(tKWRESAMPLEINSTANCE* inst);
void FreeSincPhases(tKWRESAMPLEINSTANCE* inst);

// The AVX2 sinc kernels (x86 builds; callers check the processor first): one block after the
// filter and priming, as the portable block does it.
bool SincAvx2Usable();
int32_t SincBlockAvx2(int ch, float* dst, int32_t D, const float* src, int32_t S, tKWRESAMPLEINSTANCE* inst);
int32_t SincBlockAvx2(int ch, double* dst, int32_t D, const double* src, int32_t S, tKWRESAMPLEINSTANCE* inst);


inline bool IsFloatType(KWSAMPLETYPE t) { return t == KWST_FLOAT32 || t == KWST_FLOAT64; }

}  // namespace kwaudio
