// Crossfade segment kernels of the loop stretch engine: two runs of the same loop audio
// (outgoing A, incoming B) mixed into a float render buffer under the parabolic crossfade
// law, at a constant or ramped gain per output channel, overwriting or adding.
// Not the choice of segments (the stretch engine) nor the dispatch by format (segments.h).
// Real-time: reentrant loops over caller buffers, no allocation; any rendering thread.
#pragma once

#include <cstdint>

#include "kernel/audio/cpuvariant.h"
#include "app/render/gainramp.h"

// Members: source A, start, end, ramp position x0 of frame `start`, ramp total L, output
// (frame i at index i), source B, gainA, gainB (either may be null; gainB only with gainA),
// overwrite flag. Frames start..end-1 are processed; each returns 1.
#define MIXDSP_CROSSFADE_ARGS(T)                                                                          \
    const T *a, uint32_t start, uint32_t end, uint32_t x0, uint32_t total, float *out, const T *b,        \
        const GainRamp *gainA, const GainRamp *gainB, int overwrite

uint32_t MixDsp_Crossfade16MonoToStereo(MIXDSP_CROSSFADE_ARGS(int16_t));
uint32_t MixDsp_Crossfade16StereoToStereo(MIXDSP_CROSSFADE_ARGS(int16_t));
uint32_t MixDsp_CrossfadeFloatMonoToStereo(MIXDSP_CROSSFADE_ARGS(float));
uint32_t MixDsp_CrossfadeFloatStereoToStereo(MIXDSP_CROSSFADE_ARGS(float));
uint32_t MixDsp_Crossfade16MonoToMono(MIXDSP_CROSSFADE_ARGS(int16_t));
uint32_t MixDsp_Crossfade16StereoToMono(MIXDSP_CROSSFADE_ARGS(int16_t));
uint32_t MixDsp_CrossfadeFloatMonoToMono(MIXDSP_CROSSFADE_ARGS(float));
uint32_t MixDsp_CrossfadeFloatStereoToMono(MIXDSP_CROSSFADE_ARGS(float));

// Any member by its source format and layout, with the crossfade's shape: 1 is the parabolic
// law above; 0 the linear law, whose weights sum to c at every frame, so that two partners in
// phase keep their level through the crossfade; between, the linear law plus that share of
// the parabolic law's bulge (c u (1 - u) on each weight, u = x / L). The loop stretch shapes
// each crossfade by how alike its partners are.
uint32_t MixDsp_CrossfadeShaped(const void* a, const void* b, uint32_t start, uint32_t end, uint32_t x0, uint32_t total,
                                float* out, bool sixteenBit, bool stereoSource, bool stereoOutput,
                                const GainRamp* gainA, const GainRamp* gainB, int overwrite, double shape);

// The inner loops of the stereo layout at a constant gain already folded into the weights:
// output at frame start, B and A at frame start, the weights of that frame with their first
// and second differences, the frame count. One table per instruction set; every entry
// computes exactly what the scalar entry computes.
using MixDspFoldedCrossfade16 = void (*)(float* out, const int16_t* b, const int16_t* a, double wB, double dB,
                                         double ddB, double wA, double dA, double ddA, int32_t count);
using MixDspFoldedCrossfadeFloat = void (*)(float* out, const float* b, const float* a, double wB, double dB,
                                            double ddB, double wA, double dA, double ddA, int32_t count);

struct MixDspCrossfadeTable {
    MixDspFoldedCrossfade16 mono16[2];  // [0] overwrite, [1] add
    MixDspFoldedCrossfade16 stereo16[2];
    MixDspFoldedCrossfadeFloat monoFloat[2];
    MixDspFoldedCrossfadeFloat stereoFloat[2];
};

const MixDspCrossfadeTable* MixDsp_CrossfadeTableFor(int isa);
const MixDspCrossfadeTable& MixDsp_CrossfadeActive();
