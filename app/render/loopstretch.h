// The loop stretch engine: renders a loop at the project's tempo slice by slice, fitting
// each slice to its length with copy, crossfade and resample segments, pitch-shifting by
// rendering slices longer or shorter into a scratch buffer and interpolating back; one-shot
// loops are only resampled. Also answers which source bytes a render will read.
// Not the slice division (stretchmarkers.h) nor the segment kernels (segment_dispatch.h).
// Real-time: called on a mixing thread; allocates only when a slice's segment list is
// (re)built for a new target. One renderer per record at a time (the record has no lock).
#pragma once

#include <cstdint>

#include "app/render/loopinfo.h"
#include "platform/sync.h"

// Samples of the shared scratch buffer the pitch path renders into.
constexpr uint32_t KWSTRETCH_SCRATCH_SAMPLES = 0x60000;
// A scratch block of that size, 16-byte aligned (null when out of memory); freed with
// Stretch_FreeScratch. Allocates: never on an audio thread.
float* Stretch_AllocScratch();
void Stretch_FreeScratch(float* scratch);

constexpr uint32_t KWSTRETCH_OVERWRITE = 1;  // flags bit 0: overwrite and silence what is not rendered

// F: four times the output frames of a quarter note at `tempo` (microseconds per quarter).
// L: output frames of one loop pass (F x beats / 4, at least F when below 500 frames).
int64_t Stretch_LoopOutputLength(const tKWLOOPINFO* info, int32_t tempo, uint32_t outputRate);
// Output span [begin, end) of slice `index` within a loop pass of `loopLength` frames.
void Stretch_SliceOutputSpan(const tKWLOOPINFO* info, int32_t index, int64_t loopLength, int64_t* begin,
                             int64_t* end);
int32_t Stretch_FindSliceAtPosition(const tKWLOOPINFO* info, int32_t tempo, uint32_t outputRate, double x);
int64_t Stretch_SliceOffsetAt(const tKWLOOPINFO* info, int32_t index, int32_t tempo, uint32_t outputRate, double x);
int32_t Stretch_StretchOverlapRatio(int32_t d, int32_t a);

// Rebuilds the slice's segment list for `target` output frames under the record's mode.
// E_INVALIDARG (empty list) for an unknown stretch mode.
HRESULT Stretch_BuildSegments(StretchSlice* slice, int32_t target, int ignored);

// Renders frames [start, start + frames) of the slice fitted to `target` frames into `out`
// at frame `outputOffset`, at a constant gain; rebuilds the segment list when needed.
HRESULT Stretch_MixSegments(float* out, StretchSlice* slice, int32_t start, int32_t frames, int32_t target,
                            int32_t outputOffset, int channels, float gain, uint32_t flags);

// `tempo` points to the project tempo in microseconds per quarter note; `lock` guards the
// scratch buffer when several renderers share it (may be null).
HRESULT Stretch_RenderLoop(tKWLOOPINFO* info, int32_t position, float* out, int32_t frames, int32_t origin,
                           int32_t sourceOffset, int channels, float gain, float gain2, double rate,
                           const int32_t* tempo, float* scratch, CRITICAL_SECTION* lock, uint32_t spare, uint32_t flags,
                           const WAVEFORMATEX* outputFormat);
HRESULT Stretch_RenderOneShot(tKWLOOPINFO* info, int32_t position, float* out, int32_t frames, int32_t origin,
                              int32_t sourceOffset, int channels, float gain, float gain2, double rate,
                              const int32_t* tempo, float* scratch, CRITICAL_SECTION* lock, uint32_t spare, uint32_t flags,
                              const WAVEFORMATEX* outputFormat);

// Linear interpolation of `n` output frames from `t` float source frames, from position `x`
// by `step`; channels 2 is interleaved stereo, anything else mono.
void Stretch_InterpolateTo(const float* src, uint32_t t, float* out, uint32_t n, int channels, double x, double step);
void Stretch_InterpolateAdd(const float* src, uint32_t t, float* out, uint32_t n, int channels, double x,
                            double step);

// The lowest and highest byte address of sample data that the same Stretch_RenderLoop call
// would read (both null when it reads nothing). Never changes the record: a segment list
// that does not fit the request is built privately for the answer.
HRESULT Stretch_RenderEventLoop(const uint8_t** lowest, const uint8_t** highest, tKWLOOPINFO* info,
                                int32_t position, int32_t frames, int32_t origin, int32_t sourceOffset, double rate,
                                const int32_t* tempo, const WAVEFORMATEX* outputFormat);
HRESULT Stretch_RenderSlice(const StretchSlice* slice, int32_t start, int32_t frames, int32_t target,
                            const uint8_t** lowest, const uint8_t** highest);
