// UTF-8 decoding and simple case mapping shared by the text, find and profile units of the
// platform layer. Private to platform/src. Strict decoding: overlong forms, surrogates and
// values above U+10FFFF are invalid, and an invalid sequence is reported by the length of
// its maximal valid prefix so that callers replace or step over exactly that much.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwplat::utf8 {

struct Decoded {
    char32_t cp;      // the code point, valid only when ok
    std::size_t len;  // bytes consumed: the sequence, or the invalid subpart (at least 1)
    bool ok;
};

// Decodes the character at s (at most avail bytes, avail > 0).
inline Decoded Decode(const unsigned char* s, std::size_t avail) {
    const unsigned b0 = s[0];
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    char32_t cp;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return {0, 1, false};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= avail) return {0, i, false};
        const unsigned b = s[i];
        const unsigned l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return {0, i, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true};
}

// Bytes of cp in UTF-8 (cp must be a scalar value).
inline std::size_t EncodedLength(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Writes cp, returns the bytes written (out must have room for EncodedLength(cp)).
inline std::size_t Encode(char32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Simple one-to-one case mapping: ASCII, Latin-1, Latin Extended-A, basic Greek and
// Cyrillic. Characters outside those blocks map to themselves.
char32_t ToLower(char32_t cp);
char32_t ToUpper(char32_t cp);

// Case-insensitive comparison of two UTF-8 texts of the given byte lengths (-1, 0, 1).
// Invalid bytes compare by value, apart from every valid character.
int CompareNoCase(const char* a, std::size_t alen, const char* b, std::size_t blen);

}  // namespace kwplat::utf8
