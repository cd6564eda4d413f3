// BSTR strings: a 32-bit byte count in front of UTF-16 characters and a NUL after them,
// allocated from one heap of the layer so any module may free what another made.
// The count is authoritative: embedded NULs are kept and counted.
#include <cstdlib>
#include <cstring>

#include "platform/oleauto.h"

namespace {

// The count sits directly before the characters; the header is 8 bytes so the characters
// stay 8-byte aligned.
constexpr size_t kHeader = 8;
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

BYTE* RawOf(BSTR s) {
    return reinterpret_cast<BYTE*>(s) - kHeader;
}

// Room for `bytes` bytes plus a NUL character; copies `source` when given, else zeroes.
BSTR AllocBytes(const void* source, UINT bytes) {
    if (bytes > kMaxBytes) return nullptr;
    auto* raw = static_cast<BYTE*>(std::malloc(kHeader + bytes + sizeof(OLECHAR)));
    if (!raw) return nullptr;
    const DWORD count = bytes;
    std::memset(raw, 0, kHeader);
    std::memcpy(raw + kHeader - sizeof count, &count, sizeof count);
    if (source)
        std::memcpy(raw + kHeader, source, bytes);
    else
        std::memset(raw + kHeader, 0, bytes);
    std::memset(raw + kHeader + bytes, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(raw + kHeader);
}

UINT Length(const OLECHAR* text) {
    UINT n = 0;
    while (text[n]) ++n;
    return n;
}

}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return SysAllocStringLen(text, Length(text));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
    return AllocBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) {
    return AllocBytes(bytes, length);
}

INT SysReAllocStringLen(BSTR* string, const OLECHAR* text, UINT length) {
    if (!string) return FALSE;
    // The source may lie inside the old string: copy before freeing.
    BSTR fresh = SysAllocStringLen(text, length);
    if (!fresh) return FALSE;
    SysFreeString(*string);
    *string = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* string, const OLECHAR* text) {
    if (!string) return FALSE;
    if (!text) {
        SysFreeString(*string);
        *string = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(string, text, Length(text));
}

void SysFreeString(BSTR string) {
    if (string) std::free(RawOf(string));
}

UINT SysStringByteLen(BSTR string) {
    if (!string) return 0;
    DWORD count = 0;
    std::memcpy(&count, RawOf(string) + kHeader - sizeof count, sizeof count);
    return count;
}

UINT SysStringLen(BSTR string) {
    return SysStringByteLen(string) / sizeof(OLECHAR);
}
}
