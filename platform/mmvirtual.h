// The virtual audio device: a wave device listed like a sound card, for tests and for
// machines without one. Its output is captured (to memory or a WAV file), its input is
// played from a WAV file or a generator, and its clock runs in real time or is advanced by
// hand, so that playback and recording can be checked sample by sample.
//
// VANTOREL_VIRTUAL_AUDIO configures it; unset or empty, there is no virtual device. The value
// is a list of key=value items separated by ';' (unknown keys are ignored):
//   name=<text>         device name (default "Virtual Audio Device", cut to 31 characters)
//   channels=<n>        most channels of a stream, 1 to 64 (default 2)
//   formats=<kinds>     the sample kinds it takes, comma-separated, of u8, s16, s24 (packed),
//                       s24in32 (24 valid bits in 32-bit containers), s32, float
//                       (default all of them)
//   extensible=yes|no   whether it takes WAVE_FORMAT_EXTENSIBLE records (default yes)
//   rates=<list>|any    the frame rates it takes (default any from 8000 to 192000)
//   busy=out|in|yes|no  answer MMSYSERR_ALLOCATED to opens, as a card in use would
//   output=memory|none|file:<path>   where played audio goes (default memory)
//   input=silence|ramp|sine:<hz>|file:<path>   what recording hears (default silence); ramp
//                       gives sample k (counted over the interleaved samples since recording
//                       began) the 16-bit value k mod 32768, widened or narrowed to the
//                       format; a WAV file is played as its samples stand (no resampling),
//                       silence after its end
//   clock=realtime|manual   (default realtime)
//   alsa=yes|no         whether the ALSA devices are listed as well (default yes)
//
// The device's clock runs from open to close. Output hears silence while paused or when no
// buffer is queued, and the capture keeps that silence; the input source moves on only while
// the stream records. The real-time clock moves in 10 ms ticks, and a stream that was idle
// at one tick (nothing queued, paused, not recording) takes part from the next, so audio
// never plays before it was given (2 s of audio take at least 2 s from the write).
//
// The functions below are for tests.
#pragma once

#include "platform/mmwave.h"

extern "C" {
// Replaces the configuration (null: read VANTOREL_VIRTUAL_AUDIO again) and lists the
// devices anew. FALSE while any wave device is open.
PLATFORM_API BOOL VirtualAudio_Configure(LPCSTR spec);

// With clock=manual: moves every open virtual stream on by this many of its own frames,
// rendering or recording them, and returns after the buffers that completed were returned
// (flags, events and callbacks) on this thread. Returns the number of streams moved.
PLATFORM_API UINT VirtualAudio_Advance(DWORD frames);

// With clock=manual: the frames the output stream that owns the capture has queued and not
// yet played (what the next VirtualAudio_Advance can play without silence); -1 without one.
PLATFORM_API LONGLONG VirtualAudio_QueuedFrames();

// The device is unplugged: every open virtual stream loses it (its queued buffers come back,
// and buffers and positions are refused with MMSYSERR_NODRIVER until it is closed), and
// opens fail with MMSYSERR_NODRIVER until the next VirtualAudio_Configure. Returns the
// number of streams that lost it.
PLATFORM_API UINT VirtualAudio_Vanish();

// The audio the most recently opened output stream played (silence included), in its
// format, and no other stream's; the capture stays after the stream closed and is cleared
// by the next open and by a new configuration.
// Copies at most size bytes from offset and returns the bytes copied; null data returns
// the captured size.
PLATFORM_API SIZE_T VirtualAudio_ReadCapture(SIZE_T offset, void* data, SIZE_T size);
// The format of that capture (FALSE when nothing was opened yet).
PLATFORM_API BOOL VirtualAudio_CaptureFormat(WAVEFORMATEX* format);
}
