// Private to the audio module: the IIR block kernel table (scalar reference first, processor
// variants installed over it once).
#pragma once

#include <cstdint>

#include "kernel/audio/iir.h"

namespace kwaudio {

// Runs channels 0 and 1 of an interleaved buffer together; both must be filtered.
using IirStereoFloatFn = void (*)(float* dst, const float* src, int32_t frames, int32_t channels,
                                  tKWIIR_FILTER* filters);
using IirStereoDoubleFn = void (*)(double* dst, const double* src, int32_t frames, int32_t channels,
                                   tKWIIR_FILTER* filters);

struct IirKernels {
    IirStereoFloatFn stereoFloat;
    IirStereoDoubleFn stereoDouble;
};

// The table in use (resolved on first call); IirScalarKernels() is the reference.
const IirKernels& IirActiveKernels();
const IirKernels& IirScalarKernels();

void IirStereoFloat_Sse2(float* dst, const float* src, int32_t frames, int32_t channels, tKWIIR_FILTER* filters);
void IirStereoDouble_Sse2(double* dst, const double* src, int32_t frames, int32_t channels, tKWIIR_FILTER* filters);

}  // namespace kwaudio
