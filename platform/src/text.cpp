// Byte-string helpers of the ANSI (UTF-8) interface: lengths, copies that never break a
// character, comparisons, in-place case mapping, character classes and the multibyte
// string helpers. Does not own conversions (textconv.cpp) or formatting (wsprintf.cpp).
#include <cstdint>
#include <cstring>

#include "platform/src/utf8.h"
#include "platform/text.h"

namespace {

using kwplat::utf8::Decode;
using kwplat::utf8::Decoded;

// Maps every valid character of [p, p + n) whose other case has the same UTF-8 length.
void MapInPlace(char* p, std::size_t n, bool upper) {
    auto* s = reinterpret_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n;) {
        Decoded d = Decode(s + i, n - i);
        // An undecodable byte is stepped over by itself and left as it is, so the characters after
        // it are still mapped.
        if (!d.ok) {
            ++i;
            continue;
        }
        char32_t m = upper ? kwplat::utf8::ToUpper(d.cp) : kwplat::utf8::ToLower(d.cp);
        // A character is overwritten only when its other case takes equally many bytes. The text
        // therefore never shifts or changes length, and a mapping from two bytes to one is
        // skipped.
        if (m != d.cp && kwplat::utf8::EncodedLength(m) == d.len) kwplat::utf8::Encode(m, s + i);
        i += d.len;
    }
}

LPSTR MapCharOrString(LPSTR text, bool upper) {
    const auto value = reinterpret_cast<std::uintptr_t>(text);
    // A value below 0x10000 is taken as a character, not an address. Null also lands here, as
    // character 0, and so never reaches strlen.
    if ((value >> 16) == 0) {
        // A single character in the low byte; only ASCII bytes are whole characters.
        const auto c = static_cast<unsigned char>(value & 0xFF);
        // For example 0x0161 keeps only 0x61, 'a', and upper-casing returns 0x41 in the pointer.
        char32_t m = c < 0x80 ? (upper ? kwplat::utf8::ToUpper(c) : kwplat::utf8::ToLower(c)) : c;
        return reinterpret_cast<LPSTR>(static_cast<std::uintptr_t>(m));
    }
    MapInPlace(text, std::strlen(text), upper);
    return text;
}

// A comparison key of the character at p: the code point, or an invalid byte above all.
char32_t KeyAt(const unsigned char* p, std::size_t* len) {
    Decoded d = Decode(p, SIZE_MAX);
    *len = d.ok ? d.len : 1;
    // Code points end at 0x10FFFF, so a stray 0xFF becomes 0x1100FF, which equals no real
    // character and matches only the same stray byte.
    return d.ok ? d.cp : 0x110000 + p[0];
}

}  // namespace

extern "C" {

int lstrlenA(LPCSTR text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

LPSTR lstrcpyA(LPSTR dest, LPCSTR src) {
    if (!dest || !src) return nullptr;
    return std::strcpy(dest, src);
}

LPSTR lstrcpynA(LPSTR dest, LPCSTR src, int maxLength) {
    // Without room for even the terminator, dest is returned untouched.
    if (!dest || maxLength <= 0) return dest;
    const std::size_t room = static_cast<std::size_t>(maxLength) - 1;
    std::size_t n = 0;
    if (src) {
        while (src[n]) {
            const char* next = CharNextA(src + n);
            const auto step = static_cast<std::size_t>(next - (src + n));
            // Stops before a character that would be cut. With maxLength 3, room is 2: of "aé" the
            // 'a' fits, but the two bytes of 'é' would make 3, so the result is "a".
            if (n + step > room) break;
            n += step;
        }
        // The buffers may overlap, which memcpy would not allow. The length is settled before the
        // first write, and a null src leaves n at 0 and gives an empty string.
        std::memmove(dest, src, n);
    }
    dest[n] = 0;
    return dest;
}

LPSTR lstrcatA(LPSTR dest, LPCSTR src) {
    if (!dest || !src) return nullptr;
    return std::strcat(dest, src);
}

int lstrcmpA(LPCSTR a, LPCSTR b) {
    // Null sorts before every text, even an empty one, and two nulls are equal.
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    const int r = std::strcmp(a, b);  // UTF-8 byte order is code point order
    // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    return kwplat::utf8::CompareNoCase(a, std::strlen(a), b, std::strlen(b));
}

LPSTR CharUpperA(LPSTR text) {
    return MapCharOrString(text, true);
}
LPSTR CharLowerA(LPSTR text) {
    return MapCharOrString(text, false);
}

DWORD CharUpperBuffA(LPSTR text, DWORD length) {
    if (!text) return 0;
    // The count alone sets the range: a zero byte inside it does not end the mapping.
    MapInPlace(text, length, true);
    return length;
}

DWORD CharLowerBuffA(LPSTR text, DWORD length) {
    if (!text) return 0;
    MapInPlace(text, length, false);
    return length;
}

BOOL IsCharAlphaA(CHAR ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Only ASCII letters count, because a single byte from 0x80 up is just a fragment of a UTF-8
    // character.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? TRUE : FALSE;
}
BOOL IsCharAlphaNumericA(CHAR ch) {
    const auto c = static_cast<unsigned char>(ch);
    return IsCharAlphaA(ch) || (c >= '0' && c <= '9') ? TRUE : FALSE;
}
BOOL IsCharUpperA(CHAR ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 'A' && c <= 'Z' ? TRUE : FALSE;
}
BOOL IsCharLowerA(CHAR ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 'a' && c <= 'z' ? TRUE : FALSE;
}

unsigned char* _mbscpy(unsigned char* dest, const unsigned char* src) {
    if (!dest || !src) return nullptr;
    std::strcpy(reinterpret_cast<char*>(dest), reinterpret_cast<const char*>(src));
    return dest;
}

unsigned char* _mbscat(unsigned char* dest, const unsigned char* src) {
    if (!dest || !src) return nullptr;
    std::strcat(reinterpret_cast<char*>(dest), reinterpret_cast<const char*>(src));
    return dest;
}

unsigned char* _mbschr(const unsigned char* text, unsigned int ch) {
    if (!text) return nullptr;
    // Searching for 0 finds the terminator, as strchr does; the loop below stops before reaching
    // it.
    if (ch == 0) return const_cast<unsigned char*>(text + std::strlen(reinterpret_cast<const char*>(text)));
    for (const unsigned char* p = text; *p;) {
        Decoded d = Decode(p, SIZE_MAX);
        // Whole characters are compared, so a search for U+00A9 does not stop at the second byte
        // of 'é' (C3 A9).
        if (d.ok && d.cp == ch) return const_cast<unsigned char*>(p);
        p += d.ok ? d.len : 1;
    }
    return nullptr;
}

unsigned char* _mbspbrk(const unsigned char* text, const unsigned char* set) {
    if (!text || !set) return nullptr;
    for (const unsigned char* p = text; *p;) {
        std::size_t len;
        const char32_t key = KeyAt(p, &len);
        for (const unsigned char* q = set; *q;) {
            std::size_t qlen;
            // Comparing keys lets an invalid byte in the set match the same invalid byte in the
            // text, but never part of a valid character.
            if (KeyAt(q, &qlen) == key) return const_cast<unsigned char*>(p);
            q += qlen;
        }
        p += len;
    }
    return nullptr;
}

unsigned int _mbctoupper(unsigned int ch) {
    // Values beyond the last code point are no characters and come back unchanged.
    return ch > 0x10FFFF ? ch : kwplat::utf8::ToUpper(ch);
}

int _ismbcspace(unsigned int ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r') ? 1 : 0;
}

}  // extern "C"
