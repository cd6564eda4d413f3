// Peak finding for level meters: per channel, the largest magnitude, where it lies and
// whether the channel clipped (a run of full-scale samples). One kernel per sample type.
// Runs on every meter update in the drivers' and the engine's real-time paths: no
// allocation, one pass per channel. NaN samples are ignored (never a peak, never full scale).
#pragma once

#include "kernel/audio/sampletype.h"

struct tKWPEAKINFO {
    float peak;        // largest magnitude on the nominal scale (full scale 1.0)
    int32_t position;  // frame of the last sample with that magnitude, less the full-scale run in progress
    int32_t clipped;   // 1 when the channel clipped
};

// (channels, clipRun, samples, frames, one record per channel).
using KWAUDIOFINDPEAKSFUNC = void (*)(int channels, int clipRun, const void* samples, int frames, tKWPEAKINFO* peaks);

KWAUDIOFINDPEAKSFUNC KwAudio_GetFindPeaksFunction(const WAVEFORMATEX* format);

// 0 frames: S_OK, records untouched; no kernel: E_NOTIMPL.
HRESULT KwAudio_FindPeaks(const WAVEFORMATEX* format, int clipRun, const void* samples, int frames, tKWPEAKINFO* peaks);
