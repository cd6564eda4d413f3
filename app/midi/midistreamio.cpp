// Stream and name helpers of the MIDI units (see the header). Stateless.
#include "app/midi/midistreamio.h"

#include <vector>

#include "platform/text.h"

namespace kwmidi {

HRESULT WriteAll(IStream* s, const void* data, ULONG bytes, ULONG* counter) {
    if (!s) return E_POINTER;
    ULONG put = 0;
    HRESULT hr = s->Write(data, bytes, &put);
    if (FAILED(hr)) return hr;
    // A stream may report success for a partial write, so the count is checked too. The stream may
    // have moved on by then, though the counter has not.
    if (put != bytes) return KWERR_WRITEFAILED;
    if (counter) *counter += bytes;
    return S_OK;
}

HRESULT ReadAll(IStream* s, void* data, ULONG bytes, ULONG* counter) {
    if (!s) return E_POINTER;
    ULONG got = 0;
    HRESULT hr = s->Read(data, bytes, &got);
    if (FAILED(hr)) return hr;
    if (got != bytes) return KWERR_READFAILED;
    if (counter) *counter += bytes;
    return S_OK;
}

HRESULT Write32(IStream* s, uint32_t v, ULONG* counter) {
    BYTE b[4];
    Put32(b, v);
    return WriteAll(s, b, 4, counter);
}

HRESULT Read32(IStream* s, uint32_t* v, ULONG* counter) {
    BYTE b[4];
    HRESULT hr = ReadAll(s, b, 4, counter);
    // On failure the caller's value stays as it was, so callers initialise it first.
    if (SUCCEEDED(hr)) *v = Get32(b);
    return hr;
}

ULONGLONG Remaining(IStream* s) {
    ULONGLONG left = 0;
    // With the extent unknown, the largest value lets size checks such as MidiTrackHost_LoadBlob's
    // pass, leaving a short read to report the end.
    return SUCCEEDED(KwStream_GetExtent(s, nullptr, &left)) ? left : ~0ull;
}

void EncodeName(const char* text, BYTE* field, ULONG fieldBytes) {
    // Clearing first supplies the terminator and padding, and leaves an empty name on every early
    // return.
    std::memset(field, 0, fieldBytes);
    if (!text || !text[0] || fieldBytes < 2) return;
    // One unit is kept for the terminator: 64 bytes hold 32 units, so 31 of text.
    const int room = static_cast<int>(fieldBytes / 2) - 1;
    std::vector<WCHAR> wide(std::strlen(text) + 1);
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), static_cast<int>(wide.size()));
    if (n <= 0) return;
    n -= 1;  // without the terminator
    if (n > room) {
        n = room;
        if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;  // keep pairs whole
    }
    for (int i = 0; i < n; ++i) {
        field[2 * i] = static_cast<BYTE>(wide[i]);
        field[2 * i + 1] = static_cast<BYTE>(wide[i] >> 8);
    }
}

void DecodeName(const BYTE* field, ULONG fieldBytes, char* dest, ULONG destBytes) {
    if (!dest || destBytes == 0) return;
    dest[0] = 0;
    const ULONG units = fieldBytes / 2;
    // The extra unit ends a name that fills its field without a terminator.
    std::vector<WCHAR> wide(units + 1, 0);
    ULONG n = 0;
    for (; n < units; ++n) {
        wide[n] = static_cast<WCHAR>(field[2 * n] | field[2 * n + 1] << 8);
        if (!wide[n]) break;
    }
    wide[n] = 0;
    if (n == 0) return;
    // UTF-8 takes at most three bytes per UTF-16 unit; a surrogate pair takes four for two.
    std::vector<char> text(static_cast<size_t>(n) * 3 + 1);
    const int got =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
    if (got <= 0) return;
    size_t len = std::strlen(text.data());
    // text[len] is the first byte dropped; while it is a UTF-8 continuation byte, the cut moves
    // back. With destBytes 5, "abc" followed by C3 A9 is cut at 4, then at 3, leaving "abc".
    if (len > destBytes - 1) {
        len = destBytes - 1;
        while (len > 0 && (static_cast<BYTE>(text[len]) & 0xC0) == 0x80) --len;  // no broken character
    }
    std::memcpy(dest, text.data(), len);
    dest[len] = 0;
}

}  // namespace kwmidi
