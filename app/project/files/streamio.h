// Stream operations shared by every persisted record: memory streams, positions, the size
// peek, UTF-16 string fields, and a little-endian record builder/parser so each record is
// written and read field by field. Used by the records, the project file and the undo store.
// Stateless; the stream belongs to the caller.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/errors.h"  // KWERR_CANCELLED
#include "kernel/foundation/streampos.h"
#include "kernel/media/chunks/riff.h"
#include "platform/com.h"
#include "platform/types.h"

constexpr HRESULT KWERR_NEWERVERSION = static_cast<HRESULT>(0x8004E089u);
constexpr HRESULT KWERR_FXLOAD = static_cast<HRESULT>(0x8004E084u);
constexpr HRESULT KWS_MEDIAMISSING = static_cast<HRESULT>(0x0004E002u);
constexpr HRESULT KWS_MEDIANOTFOUND = static_cast<HRESULT>(0x0004E003u);
constexpr HRESULT KWS_OLDERFORMAT = static_cast<HRESULT>(0x0004E00Eu);
constexpr HRESULT KWS_STREAMPROPS = static_cast<HRESULT>(0x0004E007u);

HRESULT ProjFile_CreateMemStream(HGLOBAL block, BOOL deleteOnRelease, IStream** out);
void ProjFile_ReleaseStream(IStream* stream);
HRESULT ProjFile_GetStreamPos(IStream* stream, DWORD* pos);
// The stream's whole size and the bytes between its position and its end; the position is kept.
// Readers bound their counts by what is left before they allocate.
inline constexpr auto& ProjFile_GetStreamExtent = KwStream_GetExtent;
DWORD ProjFile_PeekRecordSize(IStream* stream);
// Field size of a string: 2 x (ANSI bytes + 1).
DWORD ProjFile_WideFieldBytes(const char* text);
HRESULT ProjFile_WriteWideString(IStream* stream, const char* text, DWORD fieldBytes);
HRESULT ProjFile_ReadWideString(IStream* stream, char* dest, DWORD destChars, DWORD fieldBytes);
HRESULT ProjFile_ReadWideStringExact(IStream* stream, char* dest, DWORD fieldBytes);

// Whole reads and writes: a short read is 0x8004E008, a short write 0x8004E009.
HRESULT ProjFile_ReadAll(IStream* stream, void* data, ULONG bytes);
HRESULT ProjFile_WriteAll(IStream* stream, const void* data, ULONG bytes);
inline constexpr auto& ProjFile_Skip = KwStream_SeekBy;

// A float field of a stored record: NaN and infinities are damage (0x8004E008, *out kept); a
// finite value is held to [low, high] as the matching setter holds it.
HRESULT ProjFile_GetFloatInRange(double stored, float low, float high, float* out);
// The whole float range: the field only has to be finite.
constexpr float KWREC_ANYFLOAT = 3.40282347e38f;

// A fixed record laid out by offset, little-endian.
template <size_t N>
struct KwRecord {
    BYTE b[N] = {};
    void I32(size_t at, uint32_t v) { kwbytes::PutLE32(b + at, v); }
    void I64(size_t at, uint64_t v) { kwbytes::PutLE64(b + at, v); }
    void F32(size_t at, float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        I32(at, u);
    }
    void F64(size_t at, double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        I64(at, u);
    }
    void Guid(size_t at, const GUID& g) { kwbytes::GuidToBytes(g, b + at); }
    uint32_t U32(size_t at) const { return kwbytes::GetLE32(b + at); }
    int32_t S32(size_t at) const { return static_cast<int32_t>(U32(at)); }
    uint64_t U64(size_t at) const { return kwbytes::GetLE64(b + at); }
    int64_t S64(size_t at) const { return static_cast<int64_t>(U64(at)); }
    float GetF32(size_t at) const {
        const uint32_t u = U32(at);
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    double GetF64(size_t at) const {
        const uint64_t u = U64(at);
        double v;
        std::memcpy(&v, &u, 8);
        return v;
    }
    GUID GetGuid(size_t at) const { return kwbytes::GuidFromBytes(b + at); }
    HRESULT Write(IStream* s, size_t bytes = N) const { return ProjFile_WriteAll(s, b, static_cast<ULONG>(bytes)); }
    HRESULT Read(IStream* s, size_t bytes = N) { return ProjFile_ReadAll(s, b, static_cast<ULONG>(bytes)); }
};
