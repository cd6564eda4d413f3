// Text primitives and UTF-8 / UTF-16 conversions. Texts are UTF-8 where the system speaks of
// the ANSI code page, so a "character" is a UTF-8 sequence; malformed bytes convert to
// U+FFFD rather than failing. No state, any thread.
#include "kernel/foundation/kwstring.h"

#include <cstring>

namespace {

// Length in bytes of the UTF-8 character starting with lead byte c (1 for stray bytes).
int Utf8Len(unsigned char c) {
    // ASCII bytes and stray continuation bytes (0x80 to 0xBF) both count as one byte, so a scan
    // moves forward on malformed text too.
    if (c < 0xC0) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    if (c < 0xF8) return 4;
    return 1;
}

// Folds A to Z only; bytes of multi-byte characters pass unchanged, so É and é stay different.
int Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Decodes one code point and advances p; malformed input gives U+FFFD.
char32_t Decode(const unsigned char*& p) {
    const unsigned char c = *p;
    const int n = Utf8Len(c);
    if (n == 1) {
        ++p;
        return c < 0x80 ? c : 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F,
    // leaving 2; the two continuation bytes then shift in six bits each to give 0x20AC.
    char32_t cp = c & (0xFF >> (n + 1));
    for (int i = 1; i < n; ++i) {
        // A terminating zero also fails this test, so a sequence cut off by the end of the text is
        // not read past it. p stops on the offending byte, which is decoded next as a character of
        // its own.
        if ((p[i] & 0xC0) != 0x80) {
            p += i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    p += n;
    // Smallest code point allowed for each sequence length. C0 80 decodes to 0, below 0x80, so
    // this overlong form is rejected; p has already moved past it, giving one U+FFFD for the whole
    // sequence.
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

// Writes one to four bytes without a terminator and returns their number, so out needs room for
// four. Surrogates are not checked here; KwWideToMultiByte replaces lone ones first.
int Encode(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Converts UTF-8 to UTF-16; returns the characters written without the terminator, or -1
// when the whole text did not fit (the part that fitted is written and terminated).
int ToWide(WCHAR* buffer, const char* text, int size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int n = 0;
    while (*p) {
        const char32_t cp = Decode(p);
        const int need = cp >= 0x10000 ? 2 : 1;
        // One unit is kept back for the terminator, and a surrogate pair is tested as a whole so
        // that it is never split.
        if (n + need > size - 1) {
            buffer[n] = 0;
            return -1;
        }
        if (need == 2) {
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower
            // ten, 0x200, give DE00.
            buffer[n++] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
            buffer[n++] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            buffer[n++] = static_cast<WCHAR>(cp);
        }
    }
    buffer[n] = 0;
    return n;
}

}  // namespace

char* KwStrCopy(char* dest, const char* src) { return std::strcpy(dest, src); }

// n is the size of dest in bytes, terminator included, and the cut falls between characters. With
// n = 3, "a" followed by C3 A9 would need four bytes, so only "a" is copied. A null src gives an
// empty text.
char* KwStrCopyN(char* dest, const char* src, int n) {
    if (!dest || n < 1) return dest;
    int i = 0;
    if (src) {
        while (src[i]) {
            const int len = Utf8Len(static_cast<unsigned char>(src[i]));
            int k = 0;
            while (k < len && src[i + k]) ++k;
            if (i + k > n - 1) break;
            std::memcpy(dest + i, src + i, static_cast<size_t>(k));
            i += k;
        }
    }
    dest[i] = 0;
    return dest;
}

char* KwStrCat(char* out, const char* text) { return std::strcat(out, text); }

namespace {

// The code of the UTF-8 character at text (its length in len); a broken sequence is its byte.
unsigned int StrCharAt(const char* text, int& len) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    len = Utf8Len(p[0]);
    unsigned int code = p[0];
    if (len == 1) return code;
    code = p[0] & (0xFFu >> (len + 1));
    for (int k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) {
            // Resetting the length makes the callers step over this one byte and look at the
            // following byte afresh.
            len = 1;
            return p[0];
        }
        code = (code << 6) | (p[k] & 0x3Fu);
    }
    return code;
}

}  // namespace

const char* KwStrChr(const char* text, unsigned int c) {
    if (!text) return nullptr;
    for (const char* p = text;;) {
        int len = 1;
        const unsigned int here = *p ? StrCharAt(p, len) : 0;
        // A character given as its bytes (a lead byte alone) matches too.
        if (here == c || (len == 1 && static_cast<unsigned char>(*p) == c)) return p;
        // Tested after the comparison, so searching for 0 returns the address of the terminator
        // instead of null.
        if (!*p) return nullptr;
        p += len;
    }
}

const char* KwStrPBrk(const char* text, const char* set) {
    if (!text || !set) return nullptr;
    for (const char* p = text; *p;) {
        int len = 1;
        const unsigned int here = StrCharAt(p, len);
        for (const char* q = set; *q;) {
            int qlen = 1;
            // Whole characters are compared, so é (C3 A9) does not match © (C2 A9) through their
            // common last byte.
            if (StrCharAt(q, qlen) == here) return p;
            q += qlen;
        }
        p += len;
    }
    return nullptr;
}

// n counts bytes, not characters. Comparing them unsigned places every non-ASCII character after
// ASCII.
int KwStrNCompare(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

int KwStrNCompareNoCase(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        const int x = Lower(static_cast<unsigned char>(a[i])), y = Lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

// The limit is the largest int, so in practice the terminator or the first difference ends the
// comparison.
int KwStrCompareNoCase(const char* a, const char* b) { return KwStrNCompareNoCase(a, b, 0x7FFFFFFF); }

BOOL KwIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r') ? TRUE : FALSE; }

const char* KwSkipSpaces(const char* text) {
    while (text && KwIsSpace(*text)) ++text;
    return text;
}

int KwWideLength(const WCHAR* wide) {
    int n = 0;
    while (wide && wide[n]) ++n;
    return n;
}

// Returns 0 when the text does not fit, although the characters that fitted stay in buffer,
// terminated. Empty text returns 0 as well.
int KwWideToMultiByte(char* buffer, const WCHAR* wide, int size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    if (!wide) return 0;
    int n = 0;
    for (int i = 0; wide[i]; ++i) {
        char32_t cp = wide[i];
        // wide[i + 1] may be the terminator, which fails the range test, so a high surrogate at
        // the end falls through to U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        char tmp[4];
        const int len = Encode(cp, tmp);
        if (n + len > size - 1) {
            buffer[n] = 0;
            return 0;
        }
        std::memcpy(buffer + n, tmp, static_cast<size_t>(len));
        n += len;
    }
    buffer[n] = 0;
    return n;
}

int KwMultiByteToWide(WCHAR* buffer, const char* text, int size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    if (!text) return 0;
    const int n = ToWide(buffer, text, size);
    return n < 0 ? 0 : n;
}

// The count includes the terminator, so empty text gives 1 and 0 is left for failure, which
// KwMultiByteToWide cannot tell apart.
int KwMultiByteToWideCount(WCHAR* buffer, const char* text, int size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    if (!text) return 0;
    const int n = ToWide(buffer, text, size);
    return n < 0 ? 0 : n + 1;
}
