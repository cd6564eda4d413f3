// The loop read stream: one loop rendered through the stretcher and pitch shifter at a fixed
// target tempo and key, read as a plain audio stream of the loop's exact length (what a loop
// is saved as for other programs). Also the two exports plug-ins read loops through, which
// take the position, length and loop record from the caller. Allocates: the background worker
// and the UI thread only, never an audio thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/render/loopinfo.h"

struct IKwReadAudioStream;

#define KW_PROGRAM_EXPORT __attribute__((visibility("default")))

// A key that asks for no pitch shift.
constexpr LONG KWLOOPREAD_NOKEY = 127;
// The target tempo of a stream made without one: 120 BPM.
constexpr LONG KWLOOPREAD_DEFAULT_TEMPO = 500000;

extern "C" {
// Moves `*current`: origin 0 or 0x100 sets it to `position`, 1 adds `position`, 2 sets it to
// `position` + `length`. The new position also goes to `newPosition` when given. 0.
KW_PROGRAM_EXPORT HRESULT KwAudioStream_SeekLoop(LONGLONG position, DWORD origin, LONGLONG* newPosition,
                                                 LONGLONG length, LONGLONG* current, const WAVEFORMATEX* format);
// Renders up to `frames` stereo frames of `loop` from `*position` into `buffer` in the
// output format's sample type (its channel count aside: always two), at `tempo` (microseconds
// a quarter) and `key` (127: no shift). Nothing at or past `length`; `*position` advances by
// the frames given, which `framesRead` reports. `floatFormat` (may be null) is the stereo
// float format the loop is rendered in first. E_OUTOFMEMORY when the working blocks cannot
// be had (the buffer is then silence and nothing is reported read).
KW_PROGRAM_EXPORT HRESULT KwAudioStream_ReadExLoop(void* buffer, LONGLONG frames, LONGLONG* framesRead,
                                                   LONG sampleType, const WAVEFORMATEX* outputFormat,
                                                   const WAVEFORMATEX* sourceFormat, LONGLONG length,
                                                   LONGLONG* position, tKWLOOPINFO* loop, LONG tempo, LONG key,
                                                   const WAVEFORMATEX* floatFormat);
}

// The pitch ratio of a loop played in `key`: 1 for key 127 or a loop without a root note;
// otherwise the shift from the root's pitch class to the key's, taken the short way
// (-6 to +5 semitones).
double LoopRead_PitchRatio(const tKWLOOPINFO* loop, LONG key);
// Frames of `beats` quarter notes at `tempo` microseconds each at `rate` frames a second,
// rounded to the nearest frame (64-bit: long loops at slow tempos pass 2^32 on the way).
LONGLONG LoopRead_LengthFrames(uint32_t beats, LONG tempo, DWORD rate);

// A stream over a private copy of `loop` (its samples shared, its slices its own) in
// `outputFormat` (any channel count: stereo is averaged or spread to it), at `tempo` and
// `key`; its length is the loop's beats at the tempo. The stream's ReadFrames answers S_FALSE
// with nothing read at or past the end. E_OUTOFMEMORY, E_POINTER, E_INVALIDARG.
HRESULT LoopRead_Create(const tKWLOOPINFO* loop, const WAVEFORMATEX* sourceFormat, const WAVEFORMATEX* outputFormat,
                        LONG tempo, LONG key, IKwReadAudioStream** out);

// The allocator of the exports' temporary render block (tests make it fail); null restores
// the heap.
using LoopReadBlockAllocFn = void* (*)(size_t bytes);
void LoopRead_SetBlockAllocator(LoopReadBlockAllocFn alloc);
