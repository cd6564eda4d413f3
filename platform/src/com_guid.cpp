// GUID identities and text of the COM runtime: the standard interface ids, the braced text
// form in UTF-16 and UTF-8, strict parsing, and fresh random GUIDs. Parsing is used on
// registry key names and settings, so it accepts exactly one form and nothing around it.
#include <sys/random.h>

#include <cstring>

#include "platform/com.h"

extern "C" {
// COM compares identities by value, so these must match the published ids bit for bit; a changed
// digit would make QueryInterface and class lookups fail without a compile error.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistStream = {0x00000109, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IGlobalInterfaceTable = {0x00000146, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const CLSID CLSID_StdGlobalInterfaceTable = {
    0x00000323, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
}

namespace {

// 32 hex digits, 4 hyphens and 2 braces.
constexpr int kGuidChars = 38;  // without the terminator

// Writes the 38 characters of the braced form.
template <typename Ch>
void Format(REFGUID g, Ch* out) {
    static const char hex[] = "0123456789ABCDEF";
    int n = 0;
    // Writes the highest digit first and keeps leading zeros, so the length is fixed: 0x0C733A30
    // with 8 digits gives 0C733A30.
    auto put = [&](unsigned long long v, int digits) {
        for (int i = digits - 1; i >= 0; --i) out[n++] = static_cast<Ch>(hex[(v >> (4 * i)) & 0xF]);
    };
    out[n++] = '{';
    put(g.Data1, 8);
    out[n++] = '-';
    put(g.Data2, 4);
    out[n++] = '-';
    put(g.Data3, 4);
    out[n++] = '-';
    // The first two bytes of Data4 form a group of their own; the other six follow the last
    // hyphen.
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    out[n++] = '-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    out[n++] = '}';
}

// Gives -1 for anything but a hex digit, the terminator included; that is what stops Parse at the
// end of a short text.
template <typename Ch>
int HexValue(Ch c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Parses exactly "{8-4-4-4-12}" followed by the terminator; reads no character past the
// first one that does not fit, so a short text is never overrun.
template <typename Ch>
bool Parse(const Ch* text, GUID* out) {
    if (!text) return false;
    int pos = 0;
    // Moves on only when the character matches, so a mismatch leaves the position where it is.
    auto expect = [&](char c) { return text[pos] == static_cast<Ch>(c) ? (++pos, true) : false; };
    auto hex = [&](int digits, unsigned long long* v) {
        *v = 0;
        for (int i = 0; i < digits; ++i) {
            const int d = HexValue(text[pos]);
            if (d < 0) return false;
            *v = (*v << 4) | static_cast<unsigned>(d);
            ++pos;
        }
        return true;
    };
    // Built in a local, so a text that fails halfway leaves the caller's GUID untouched by Parse.
    GUID g{};
    unsigned long long v = 0;
    if (!expect('{') || !hex(8, &v)) return false;
    g.Data1 = static_cast<DWORD>(v);
    if (!expect('-') || !hex(4, &v)) return false;
    g.Data2 = static_cast<WORD>(v);
    if (!expect('-') || !hex(4, &v)) return false;
    g.Data3 = static_cast<WORD>(v);
    if (!expect('-')) return false;
    for (int i = 0; i < 8; ++i) {
        // The hyphen after the second byte splits the last 16 digits into 4 and 12.
        if (i == 2 && !expect('-')) return false;
        if (!hex(2, &v)) return false;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    // Text after the closing brace is refused, even a single space.
    if (!expect('}') || text[pos] != 0) return false;
    *out = g;
    return true;
}

// The buffer comes from the COM task allocator, so the caller must free it with CoTaskMemFree.
HRESULT StringFromGuidAlloc(REFGUID guid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(CHARS_IN_GUID * sizeof(OLECHAR)));
    if (!*text) return E_OUTOFMEMORY;
    StringFromGUID2(guid, *text, CHARS_IN_GUID);
    return S_OK;
}

}  // namespace

extern "C" {

// The size counts characters, not bytes, with room for the terminator. Nothing is written if it is
// too small. The return value includes the terminator, unlike that of PlatformGuidToStringA.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int size) {
    if (!text || size < CHARS_IN_GUID) return 0;
    Format(guid, text);
    text[kGuidChars] = 0;
    return CHARS_IN_GUID;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    return StringFromGuidAlloc(clsid, text);
}
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) {
    return StringFromGuidAlloc(iid, text);
}

// A null text counts as malformed. On failure the output becomes GUID_NULL, so no earlier id stays
// in it.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (!clsid) return E_INVALIDARG;
    if (!Parse(text, clsid)) {
        *clsid = GUID_NULL;
        return CO_E_CLASSSTRING;
    }
    return S_OK;
}

// Parses like CLSIDFromString but reports malformed text as E_INVALIDARG.
HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
    if (!iid) return E_INVALIDARG;
    if (!Parse(text, iid)) {
        *iid = GUID_NULL;
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT CoCreateGuid(GUID* guid) {
    if (!guid) return E_INVALIDARG;
    BYTE bytes[16];
    size_t got = 0;
    // The call may deliver fewer bytes than asked for, so the rest is fetched until all 16 are
    // there. On failure the caller's GUID has not been touched.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) return E_FAIL;
        got += static_cast<size_t>(n);
    }
    // Replaces the top four bits with 4 and keeps the random rest: 0xFF becomes 0x4F. The next
    // line fixes the top two bits the same way, 0xFF to 0xBF.
    bytes[6] = static_cast<BYTE>((bytes[6] & 0x0F) | 0x40);  // version 4: random
    bytes[8] = static_cast<BYTE>((bytes[8] & 0x3F) | 0x80);  // standard variant
    // The fields are put together with the highest byte first, so byte 6 lands at the top of Data3
    // and the version digit opens the third group of the text.
    guid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                  static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
    guid->Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    guid->Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return S_OK;
}

// Returns 38, the length without the terminator, or 0 if the buffer is missing or too small;
// callers test for 0.
int PlatformGuidToStringA(REFGUID guid, LPSTR text, int size) {
    if (!text || size < CHARS_IN_GUID) return 0;
    Format(guid, text);
    text[kGuidChars] = 0;
    return kGuidChars;
}

HRESULT PlatformGuidFromStringA(LPCSTR text, GUID* guid) {
    if (!guid) return E_INVALIDARG;
    if (!Parse(text, guid)) {
        *guid = GUID_NULL;
        return CO_E_CLASSSTRING;
    }
    return S_OK;
}
}

extern "C" {

// Stores the id as 16 bytes with the low byte of each number first, whatever the byte order of the
// machine: Data1 0x0C733A30 is written as 30 3A 73 0C. ReadClassStm relies on this layout.
HRESULT WriteClassStm(LPSTREAM stream, REFCLSID clsid) {
    if (!stream) return E_INVALIDARG;
    BYTE bytes[16] = {
        static_cast<BYTE>(clsid.Data1),       static_cast<BYTE>(clsid.Data1 >> 8), static_cast<BYTE>(clsid.Data1 >> 16),
        static_cast<BYTE>(clsid.Data1 >> 24), static_cast<BYTE>(clsid.Data2),      static_cast<BYTE>(clsid.Data2 >> 8),
        static_cast<BYTE>(clsid.Data3),       static_cast<BYTE>(clsid.Data3 >> 8),
    };
    // Fills the second half, which the initialiser left at zero; Data4 is already bytes and needs
    // no reordering.
    std::memcpy(bytes + 8, clsid.Data4, 8);
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes, sizeof bytes, &written);
    if (FAILED(hr)) return hr;
    // A stream may report success after a partial write; a cut-off id is treated as a full medium.
    return written == sizeof bytes ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadClassStm(LPSTREAM stream, CLSID* clsid) {
    if (!stream || !clsid) return E_INVALIDARG;
    BYTE bytes[16];
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes, sizeof bytes, &read);
    if (FAILED(hr)) return hr;
    // A short read, such as at the end of the stream, is an error. The caller's id is first
    // written after this check, so it stays as it was, though the stream position may have moved.
    if (read != sizeof bytes) return STG_E_READFAULT;
    clsid->Data1 = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
                   static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
    clsid->Data2 = static_cast<WORD>(bytes[4] | bytes[5] << 8);
    clsid->Data3 = static_cast<WORD>(bytes[6] | bytes[7] << 8);
    std::memcpy(clsid->Data4, bytes + 8, 8);
    return S_OK;
}
}
