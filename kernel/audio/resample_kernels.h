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


inline bool IsFloatType(KWSAMPLETYPE t) { return t == KWST_FLOAT32 || t == KWST_FLOAT64; }

}  // namespace kwaudio
