// Copy and resampling segment kernels of the loop stretch engine: a run of one source's
// frames copied at a gain, or a whole slice played at another length by linear
// interpolation, into a float render buffer, overwriting or adding.
// Same frame addressing and gain records as the crossfade kernels (crossfade.h).
// Real-time: reentrant loops over caller buffers, no allocation; any rendering thread.
#pragma once

#include <cstdint>

#include "app/render/gainramp.h"

// Copy members: source, start, end, ramp position and total (unused), output, gainA,
// gainB, overwrite. Frames start..end-1; returns 1.
#define MIXDSP_COPY_ARGS(T)                                                                                \
    const T *src, uint32_t start, uint32_t end, uint32_t rampPos, uint32_t rampTotal, float *out,          \
        const GainRamp *gainA, const GainRamp *gainB, int overwrite

uint32_t MixDsp_Copy16MonoToStereo(MIXDSP_COPY_ARGS(int16_t));
uint32_t MixDsp_Copy16StereoToStereo(MIXDSP_COPY_ARGS(int16_t));
uint32_t MixDsp_CopyFloatMonoToStereo(MIXDSP_COPY_ARGS(float));
uint32_t MixDsp_CopyFloatStereoToStereo(MIXDSP_COPY_ARGS(float));
uint32_t MixDsp_Copy16MonoToMono(MIXDSP_COPY_ARGS(int16_t));
uint32_t MixDsp_Copy16StereoToMono(MIXDSP_COPY_ARGS(int16_t));
uint32_t MixDsp_CopyFloatMonoToMono(MIXDSP_COPY_ARGS(float));
uint32_t MixDsp_CopyFloatStereoToMono(MIXDSP_COPY_ARGS(float));

// Resampling members (stereo output only): source (the slice's frame 0), start, end, the
// span position of frame start, the span's output length, the source frames it plays,
// output, gainA, gainB, overwrite. Output frame p of the span reads the source at
// p x srcLen / spanLen; frames k and k + 1 around that position must be readable.
#define MIXDSP_RESAMPLE_ARGS(T)                                                                            \
    const T *src, uint32_t start, uint32_t end, uint32_t spanPos, uint32_t spanLen, uint32_t srcLen,       \
        float *out, const GainRamp *gainA, const GainRamp *gainB, int overwrite

uint32_t MixDsp_Resample16MonoToStereo(MIXDSP_RESAMPLE_ARGS(int16_t));
uint32_t MixDsp_Resample16StereoToStereo(MIXDSP_RESAMPLE_ARGS(int16_t));
uint32_t MixDsp_ResampleFloatMonoToStereo(MIXDSP_RESAMPLE_ARGS(float));
uint32_t MixDsp_ResampleFloatStereoToStereo(MIXDSP_RESAMPLE_ARGS(float));
