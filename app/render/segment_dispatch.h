// Dispatch of a stretch segment to its kernel by output layout, source sample format and
// source channel count (copy, crossfade and resample segments of the loop stretch engine).
// Owns only the choice and the output offset; the kernels are crossfade.h and
// segment_resample.h. Real-time, reentrant; every call returns 0.
#pragma once

#include <cstdint>

#include "app/render/gainramp.h"
#include "platform/types.h"

// The two fields of the source's wave format that the choice reads. The audio kernel's
// wave format record will stand here once it exists.
struct MixDspSourceFormat {
    uint16_t channels;       // 1 mono, anything else stereo
    uint16_t bitsPerSample;  // 16, anything else float
};

// Output frames of the call land at out + (outputOffset - start) frames, so that frame i of
// the segment is written at index i; `outputChannels` 2 is the stereo layout, any other
// value the mono layout.
HRESULT MixDsp_MixCopySegment(const void* src, uint32_t start, uint32_t count, uint32_t rampPos, uint32_t rampTotal,
                              const MixDspSourceFormat* format, float* out, uint32_t outputOffset, int outputChannels,
                              int ignored, const GainRamp* gainA, const GainRamp* gainB, int overwrite);
HRESULT MixDsp_MixCrossfadeSegment(const void* srcA, const void* srcB, uint32_t start, uint32_t count,
                                   uint32_t rampPos, uint32_t rampTotal, const MixDspSourceFormat* format, float* out,
                                   uint32_t outputOffset, int outputChannels, int ignored, const GainRamp* gainA,
                                   const GainRamp* gainB, int overwrite);
// A crossfade segment under the shaped law (crossfade.h: 1 parabolic, 0 linear).
HRESULT MixDsp_MixShapedCrossfadeSegment(const void* srcA, const void* srcB, uint32_t start, uint32_t count,
                                         uint32_t rampPos, uint32_t rampTotal, const MixDspSourceFormat* format,
                                         float* out, uint32_t outputOffset, int outputChannels, const GainRamp* gainA,
                                         const GainRamp* gainB, int overwrite, double shape);
// Stereo outputs only; other layouts are left untouched.
HRESULT MixDsp_MixResampledSegment(const void* src, uint32_t start, uint32_t count, uint32_t rampPos,
                                   uint32_t rampTotal, uint32_t sliceLength, const MixDspSourceFormat* format,
                                   float* out, uint32_t outputOffset, int outputChannels, int ignored,
                                   const GainRamp* gainA, const GainRamp* gainB, int overwrite);
