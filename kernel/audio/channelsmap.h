// Channel routing between interleaved blocks of different channel counts and types: the
// channel-copy and channel-mix kernels (one per pair of the eight little-endian and private
// types), the channel-map copy, and time reversal of a block. Real-time safe: no allocation,
// no locks; one pass per channel.
#pragma once

#include "kernel/audio/sampletype.h"

// (destination, its channels, destination channel, source, its channels, source channel, frames).
using KWAUDIOCOPYCHANNELSFUNC = void (*)(void* dst, int dstChannels, int dstIndex, const void* src, int srcChannels,
                                         int srcIndex, int frames);
// The same, adding the source channel into the destination channel with a gain.
using KWAUDIOMIXCHANNELSFUNC = void (*)(void* dst, int dstChannels, int dstIndex, const void* src, int srcChannels,
                                        int srcIndex, int frames, double gain);

KWAUDIOCOPYCHANNELSFUNC KwAudio_GetCopyChannelsFunction(const WAVEFORMATEX* dst, const WAVEFORMATEX* src);
KWAUDIOMIXCHANNELSFUNC KwAudio_GetMixChannelsFunction(const WAVEFORMATEX* dst, const WAVEFORMATEX* src);

// Copies source channel c into destination channel map[c] (skipped when out of range),
// converting at unit gain. A null map or equal channel counts is a plain KwAudio_Copy.
HRESULT KwAudio_CopyChannels(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                             unsigned frames, const int* map);

// Converts the block (unless it is already in place at unit gain) and reverses its frames.
// Formats without channels: E_INVALIDARG.
HRESULT KwAudio_Reverse(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                        unsigned frames, float gain);
