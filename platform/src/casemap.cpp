// Simple case mapping and the case-insensitive comparison behind lstrcmpiA, the find
// patterns and the profile names. Covers the blocks the program's texts use (ASCII,
// Latin-1, Latin Extended-A, basic Greek and Cyrillic); full Unicode folding is not needed.
#include "platform/src/utf8.h"

namespace kwplat::utf8 {

char32_t ToLower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x178) return 0xFF;
        if ((c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && (c % 2) == 0) return c + 1;
        if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c % 2) == 1) return c + 1;
        return c;
    }
    if (c >= 0x386 && c <= 0x3AB) {
        if (c >= 0x391 && c != 0x3A2) return c + 32;
        if (c == 0x386) return 0x3AC;
        if (c >= 0x388 && c <= 0x38A) return c + 37;
        if (c == 0x38C) return 0x3CC;
        if (c == 0x38E || c == 0x38F) return c + 63;
        return c;
    }
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    return c;
}

char32_t ToUpper(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x17F) {
        if ((c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && (c % 2) == 1) return c - 1;
        if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c % 2) == 0) return c - 1;
        return c;
    }
    if (c >= 0x3AC && c <= 0x3CE) {
        if (c == 0x3C2) return 0x3A3;  // final sigma
        if (c >= 0x3B1 && c <= 0x3CB) return c - 32;
        if (c == 0x3AC) return 0x386;
        if (c >= 0x3AD && c <= 0x3AF) return c - 37;
        if (c == 0x3CC) return 0x38C;
        if (c == 0x3CD || c == 0x3CE) return c - 63;
        return c;
    }
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    return c;
}

int CompareNoCase(const char* a, std::size_t alen, const char* b, std::size_t blen) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    std::size_t ia = 0, ib = 0;
    while (ia < alen && ib < blen) {
        // Valid characters fold; an invalid byte sorts after every character, by its value.
        Decoded da = Decode(pa + ia, alen - ia);
        Decoded db = Decode(pb + ib, blen - ib);
        char32_t ka = da.ok ? ToLower(ToUpper(da.cp)) : 0x110000 + pa[ia];
        char32_t kb = db.ok ? ToLower(ToUpper(db.cp)) : 0x110000 + pb[ib];
        if (ka != kb) return ka < kb ? -1 : 1;
        ia += da.ok ? da.len : 1;
        ib += db.ok ? db.len : 1;
    }
    if (ia < alen) return 1;
    if (ib < blen) return -1;
    return 0;
}

}  // namespace kwplat::utf8
