// The bus render stream: the mixer's output read as an audio stream instead of heard, so that
// a render to a file can take the mix faster or slower than real time. Each read renders its
// span through the mixer's hardware buses (the same fill the output port pulls), into the
// client's format. Reads run on the client's thread while no port pulls (the mixer is
// prepared for rendering); the stream keeps no reference on the mixer, which must outlive it.
#pragma once

#include "kernel/engine/mixer.h"
#include "kernel/media/fileio/fileioifaces.h"

// Creation flags of a render stream: the low bits select the channel pairs of a surround
// mixer, bit 21 hands the mixer's channels over as they are, bit 28 seeks the mixer on the
// first read at frame 0.
constexpr DWORD KWRENDERSTREAM_AS_IS = 0x200000;
constexpr DWORD KWRENDERSTREAM_SEEK = 0x10000000;

// Makes a render stream over the mixer's output (one reference in *out). bus: the hardware
// bus, -1 for the mix (the only choice of a surround mixer); start and length in 100-ns units;
// format: the stream's format (float or PCM); clientValue is handed back by the stream.
HRESULT KwRenderStream_Create(KwMixer* mixer, IKwReadAudioStream** out, ULONG bus, ULONG flags, LONGLONG start,
                              LONGLONG length, const WAVEFORMATEX* format, LONGLONG clientValue);
// The client value a render stream was made with (E_NOINTERFACE for another stream).
HRESULT KwRenderStream_GetClientValue(IKwReadAudioStream* stream, LONGLONG* out);
