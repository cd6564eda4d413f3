// Little-endian stream helpers of the MIDI units: whole reads and writes with a byte counter,
// positions, the bytes left in a stream, and UTF-16 name fields. Private to app/midi.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/streampos.h"
#include "kernel/media/chunks/riff.h"
#include "platform/com.h"
#include "platform/types.h"

namespace kwmidi {

// The units' names for the kernel's little-endian fields.
inline constexpr auto& Put32 = kwbytes::PutLE32;
inline constexpr auto& Put64 = kwbytes::PutLE64;
inline constexpr auto& Get32 = kwbytes::GetLE32;
inline constexpr auto& Get64 = kwbytes::GetLE64;

// A short write is 0x8004E009, a short read 0x8004E008; counter grows only on success.
HRESULT WriteAll(IStream* s, const void* data, ULONG bytes, ULONG* counter);
HRESULT ReadAll(IStream* s, void* data, ULONG bytes, ULONG* counter);
HRESULT Write32(IStream* s, uint32_t v, ULONG* counter);
HRESULT Read32(IStream* s, uint32_t* v, ULONG* counter);
// Current position (-1 when the stream cannot tell) and moves: the kernel's.
inline constexpr auto& Tell = KwStream_Tell;
inline constexpr auto& SeekTo = KwStream_SeekTo;
// Bytes from the current position to the stream's end; a huge value when it cannot tell.
ULONGLONG Remaining(IStream* s);

// A name field of `fieldBytes` bytes: UTF-16, terminated, at most fieldBytes / 2 - 1
// characters, zero after the terminator. Reading gives ANSI text of at most destBytes - 1
// bytes, cut at a character boundary.
void EncodeName(const char* text, BYTE* field, ULONG fieldBytes);
void DecodeName(const BYTE* field, ULONG fieldBytes, char* dest, ULONG destBytes);

}  // namespace kwmidi
