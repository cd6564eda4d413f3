// Private to the audio module: the second resampler's interpolation kernels (one per mode and
// work type) and the sinc table builder they share with open and reset.
#pragma once

#include "kernel/audio/resample2.h"

namespace kwaudio {

// (instance, destination, destination frames, out produced, source, source frames, out consumed)
using Resample2Kernel = HRESULT (*)(tKWRESAMPLE2INSTANCE*, void*, uint32_t, uint32_t*, const void*, uint32_t,
                                    uint32_t*);

Resample2Kernel Resample2LinearKernel(KWSAMPLETYPE workType);
Resample2Kernel Resample2BSplineKernel(KWSAMPLETYPE workType);
Resample2Kernel Resample2SincKernel(KWSAMPLETYPE workType);

// Builds (or rebuilds) the instance's 4,001-entry kernel table; false when out of memory.
bool Resample2BuildSincTable(tKWRESAMPLE2INSTANCE* inst);

constexpr int kRs2SincEntries = 4000;
constexpr int kRs2SincHalf = 13;

}  // namespace kwaudio
