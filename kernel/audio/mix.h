// Plain mix kernels: add one interleaved block into another with one gain per channel, one
// kernel for each of the 64 pairs of the eight little-endian and private sample types.
// Runs in the engine's real-time mixing path: no allocation, no locks, one pass, computed in
// double precision; the float and 16-bit pairs have SSE2/AVX2 variants with identical results.
#pragma once

#include "kernel/audio/sampletype.h"

// (destination, source, samples = frames x channels, channels, per-channel gains).
using KWAUDIOMIXFUNC = void (*)(void* dst, const void* src, int count, int channels, const double* gains);

// The kernel of a pair (destination first), or null when either type has none.
KWAUDIOMIXFUNC KwAudio_GetMixFunction(const WAVEFORMATEX* dst, const WAVEFORMATEX* src);

// Mixes frames x (source nChannels) samples. 0 frames: S_OK without looking at the formats;
// no kernel: E_NOTIMPL; more samples than a kernel can take: E_INVALIDARG.
HRESULT KwAudio_Mix(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                    int frames, const double* gains);
