// Enveloped and channel-mapped mixing: a source block added into a float block under an
// attack-sustain-release envelope (48 extended kernels: 2 float destinations x 3 layouts x 8
// source types), and a channel-mapped mix with one gain per source channel. Real-time safe:
// no allocation, no locks; the caller's envelope record is the only state.
#pragma once

#include "kernel/audio/asr.h"
#include "kernel/audio/sampletype.h"

// (destination, source, frames, source channels, envelope placed at the first frame).
using KWAUDIOMIXEXFUNC = void (*)(void* dst, const void* src, int frames, int channels, const tKWASRCOOKED* env);

KWAUDIOMIXEXFUNC KwAudio_GetMixExFunction(const WAVEFORMATEX* dst, const WAVEFORMATEX* src);

// S_OK mixed (or nothing to do); S_FALSE envelope given but no extended kernel, mixed at
// unit gain; E_NOTIMPL no kernel at all; E_INVALIDARG source and destination channel counts
// differ.
HRESULT KwAudio_MixEx(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                      int frames, tKWASRCOOKED* env);

// Adds source channel i into destination channel map[i] with gains[i]; a null map or equal
// channel counts is the plain mix with per-channel gains.
HRESULT KwAudio_MixChannels(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                            int frames, const int* map, const double* gains);
