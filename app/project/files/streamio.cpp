// String fields and stream helpers of the persisted records. String field sizes come from
// files: they are bounded before any buffer is sized from them.
#include "app/project/files/streamio.h"

#include <cmath>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "platform/memory.h"

namespace {
// No string field of a record holds more than this; larger sizes are damage.
constexpr DWORD kMaxFieldBytes = 1u << 20;
}  // namespace

HRESULT ProjFile_CreateMemStream(HGLOBAL block, BOOL deleteOnRelease, IStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // On failure the caller finds null in `out`, since it is cleared before the call.
    return CreateStreamOnHGlobal(block, deleteOnRelease, out);
}

void ProjFile_ReleaseStream(IStream* stream) {
    if (stream) stream->Release();
}

HRESULT ProjFile_GetStreamPos(IStream* stream, DWORD* pos) {
    if (!stream || !pos) return E_POINTER;
    *pos = 0;
    // A seek by zero from the current position moves nothing and only reports where the stream
    // stands. If it fails, `pos` stays 0.
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &at);
    if (SUCCEEDED(hr)) *pos += static_cast<DWORD>(at.QuadPart);
    return hr;
}

// Reads the four size bytes and steps back over them, so the record reader still starts at its own
// size field. A result of 0 covers a null stream, a failed call and too few bytes as well as a
// stored zero.
DWORD ProjFile_PeekRecordSize(IStream* stream) {
    if (!stream) return 0;
    BYTE b[4];
    ULONG got = 0;
    if (FAILED(stream->Read(b, 4, &got))) return 0;
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(got);
    // Steps back by what was really read: with two bytes left it goes back 2, not 4, and the
    // answer is 0.
    if (got && FAILED(stream->Seek(back, STREAM_SEEK_CUR, nullptr))) return 0;
    if (got < 4) return 0;
    return kwbytes::GetLE32(b);
}

DWORD ProjFile_WideFieldBytes(const char* text) {
    // "ab" takes 2 * (2 + 1) = 6 bytes; null counts as empty and takes 2, the terminator alone.
    return 2 * static_cast<DWORD>(std::strlen(text ? text : "") + 1);
}

HRESULT ProjFile_ReadAll(IStream* s, void* data, ULONG bytes) {
    if (!s) return E_POINTER;
    // An empty transfer succeeds before the stream is touched, so `data` may be null here.
    if (!bytes) return S_OK;
    ULONG got = 0;
    HRESULT hr = s->Read(data, bytes, &got);
    if (FAILED(hr)) return hr;
    return got == bytes ? S_OK : KWERR_READFAILED;
}

HRESULT ProjFile_WriteAll(IStream* s, const void* data, ULONG bytes) {
    if (!s) return E_POINTER;
    if (!bytes) return S_OK;
    ULONG put = 0;
    HRESULT hr = s->Write(data, bytes, &put);
    if (FAILED(hr)) return hr;
    return put == bytes ? S_OK : KWERR_WRITEFAILED;
}

HRESULT ProjFile_WriteWideString(IStream* stream, const char* text, DWORD fieldBytes) {
    if (!fieldBytes) return S_OK;
    // An odd size would split a UTF-16 unit, so it is refused before anything is written.
    if (fieldBytes > kMaxFieldBytes || (fieldBytes & 1)) return E_INVALIDARG;
    std::vector<WCHAR> wide(fieldBytes / 2, 0);
    // Always terminated; a text longer than the field keeps the part that fits.
    KwMultiByteToWide(wide.data(), text ? text : "", static_cast<int>(wide.size()));
    std::vector<BYTE> bytes(fieldBytes, 0);
    for (size_t i = 0; i < wide.size(); ++i) {
        // Low byte first by hand, so the stored order does not depend on the machine.
        bytes[2 * i] = static_cast<BYTE>(wide[i]);
        bytes[2 * i + 1] = static_cast<BYTE>(wide[i] >> 8);
    }
    return ProjFile_WriteAll(stream, bytes.data(), fieldBytes);
}

namespace {
void WideToAnsi(const BYTE* bytes, DWORD count, char* dest, DWORD destChars) {
    // One unit more than the field holds, kept zero, ends text that was stored without a
    // terminator. Six bytes give four units, three of them filled; an odd last byte is dropped.
    std::vector<WCHAR> wide(count / 2 + 1, 0);
    for (DWORD i = 0; i + 1 < count; i += 2) wide[i / 2] = static_cast<WCHAR>(bytes[i] | bytes[i + 1] << 8);
    wide.back() = 0;
    dest[0] = 0;
    KwWideToMultiByte(dest, wide.data(), static_cast<int>(destChars));
    // Needs `destChars` of at least 1; both callers turn zero away first.
    dest[destChars - 1] = 0;
}
}  // namespace

HRESULT ProjFile_ReadWideString(IStream* stream, char* dest, DWORD destChars, DWORD fieldBytes) {
    if (!dest || !destChars) return E_POINTER;
    dest[0] = 0;
    if (!fieldBytes) return S_OK;
    // The destination caps the buffer, so a damaged field size cannot inflate it.
    const DWORD want = fieldBytes < 2 * destChars ? fieldBytes : 2 * destChars;
    std::vector<BYTE> bytes(want);
    ULONG got = 0;
    HRESULT hr = stream->Read(bytes.data(), want, &got);
    if (FAILED(hr)) return hr;
    if (got < want) return KWERR_READFAILED;
    WideToAnsi(bytes.data(), got, dest, destChars);
    if (got < fieldBytes) {
        // Moves past the unread rest so the next field starts in the right place: 1000 bytes into
        // 260 characters reads 520 and skips 480.
        hr = ProjFile_Skip(stream, fieldBytes - got);
        if (FAILED(hr)) return hr;
        dest[destChars - 1] = 0;
    }
    return S_OK;
}

// `dest` must have room for `fieldBytes` chars, as no separate capacity is passed. A zero-sized
// field leaves it untouched.
HRESULT ProjFile_ReadWideStringExact(IStream* stream, char* dest, DWORD fieldBytes) {
    if (!dest) return E_POINTER;
    if (!fieldBytes) return S_OK;
    dest[0] = 0;
    if (fieldBytes > kMaxFieldBytes) return KWERR_BADLENGTH;
    std::vector<BYTE> bytes(fieldBytes);
    HRESULT hr = ProjFile_ReadAll(stream, bytes.data(), fieldBytes);
    if (FAILED(hr)) return hr;
    WideToAnsi(bytes.data(), fieldBytes, dest, fieldBytes);
    return S_OK;
}

HRESULT ProjFile_GetFloatInRange(double stored, float low, float high, float* out) {
    if (!out) return E_POINTER;
    // NaN must be caught here: it fails both comparisons below and would be stored. The limits are
    // compared as doubles, so 1e300 becomes `high` without being narrowed first.
    if (!std::isfinite(stored)) return KWERR_READFAILED;
    *out = stored < low ? low : stored > high ? high : static_cast<float>(stored);
    return S_OK;
}
