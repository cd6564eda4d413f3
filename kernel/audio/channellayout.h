// Channel layout edits of interleaved blocks in their own sample type: change the channel count
// (fold to mono by sum or average, spread mono out), copy one channel into every channel,
// extract a channel, replace every channel by the frame's average, and copy, silence or swap
// channels in place. Stateless, no allocation; used by the engine, the plug-in host and editors.
// Records without channels, channel indexes beyond the last channel and block alignments that
// disagree with the sample width are refused with E_INVALIDARG before anything is written.
#pragma once

#include "kernel/audio/sampletype.h"

// Source nChannels -> dstChannels: equal counts copy, n -> 1 sums the channels (truncated and
// clamped back to the type), 1 -> m repeats the sample. Other changes: E_FAIL. Destination and
// source may be the same buffer (or overlap in any other way).
HRESULT KwAudio_ChannelChange(void* dst, int dstChannels, const void* src, const WAVEFORMATEX* srcFormat, int frames);
// As KwAudio_ChannelChange, but n -> 1 writes the average of the channels.
HRESULT KwAudio_ChannelChangeAvg(void* dst, int dstChannels, const void* src, const WAVEFORMATEX* srcFormat,
                                 int frames);

// Every destination frame gets source channel `channel` in all its channels; both formats must
// have the same sample type.
HRESULT KwAudio_CopyChannelToMultiMono(void* dst, const WAVEFORMATEX* dstFormat, const void* src,
                                       const WAVEFORMATEX* srcFormat, DWORD channel, int frames);

// Copies channel `channel` of every source frame into a mono destination of the same type.
HRESULT KwAudio_ExtractChannel(void* dst, DWORD channel, const void* src, const WAVEFORMATEX* srcFormat, int frames);

// Replaces every channel of every frame by the average of the frame's channels (same layout).
HRESULT KwAudio_MonoChannel(void* dst, const void* src, const WAVEFORMATEX* format, int frames);

// In place: copy one channel onto another, silence one channel, exchange channels 0 and 1.
HRESULT KwAudio_CopyChannelToChannel(void* buffer, const WAVEFORMATEX* format, DWORD srcChannel, DWORD dstChannel,
                                     int frames);
HRESULT KwAudio_MuteChannel(void* buffer, const WAVEFORMATEX* format, DWORD channel, int frames);
HRESULT KwAudio_SwapStereoChannels(void* buffer, const WAVEFORMATEX* format, int frames);
