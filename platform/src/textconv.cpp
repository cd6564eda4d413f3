// UTF-8 <-> UTF-16 conversion and character stepping: the ANSI code page of the layer is
// UTF-8, so every "A" text is UTF-8 and conversions only exist towards UTF-16 (char16_t)
// for COM boundaries and wide file formats. Called per text, not per sample: clarity first.
#include <climits>
#include <cstring>

#include "platform/src/utf8.h"
#include "platform/text.h"

namespace {

using kwplat::utf8::Decode;
using kwplat::utf8::Encode;

// These page numbers all mean UTF-8 here; the callers refuse other pages with
// ERROR_INVALID_PARAMETER.
bool IsUtf8Page(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Returns 0 so that callers can fail in one statement. Zero is unambiguous, since both conversions
// refuse empty input.
int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

extern "C" {

UINT GetACP() {
    return CP_UTF8;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide, int wideCount) {
    // The only negative count accepted is -1, for zero-terminated text. A null output buffer is
    // fine while its count is 0, and converting a text onto itself is refused because the output
    // would overwrite input not yet read.
    if (!IsUtf8Page(codePage) || !multiByte || multiByteCount == 0 || multiByteCount < -1 || wideCount < 0 ||
        (wideCount > 0 && !wide) || (wideCount > 0 && static_cast<const void*>(multiByte) == wide))
        return Fail(ERROR_INVALID_PARAMETER);
    const auto* src = reinterpret_cast<const unsigned char*>(multiByte);
    // With -1 the terminator is converted and counted too; with an explicit count none is added.
    const std::size_t len =
        multiByteCount == -1 ? std::strlen(multiByte) + 1 : static_cast<std::size_t>(multiByteCount);
    std::size_t out = 0;
    for (std::size_t i = 0; i < len;) {
        kwplat::utf8::Decoded d = Decode(src + i, len - i);
        i += d.len;
        char32_t cp = d.cp;
        if (!d.ok) {
            // The flag turns malformed input into an error; without it, U+FFFD takes the place of
            // what could not be decoded.
            if (flags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
            cp = 0xFFFD;
        }
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        // With wideCount 0 nothing is written but units are still counted, so a first call can
        // measure the buffer that a second call fills.
        if (wideCount > 0) {
            // Checked for the whole character before writing, so a surrogate pair is never split.
            // Units already written stay in the buffer on failure.
            if (out + units > static_cast<std::size_t>(wideCount)) return Fail(ERROR_INSUFFICIENT_BUFFER);
            if (units == 2) {
                // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give 0xD83D and its low
                // ten bits, 0x200, give 0xDE00.
                wide[out] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                wide[out + 1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                wide[out] = static_cast<char16_t>(cp);
            }
        }
        out += units;
        // The result is an int, so the total is checked after each character, while measuring as
        // well.
        if (out > static_cast<std::size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
    }
    return static_cast<int>(out);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte, int multiByteCount,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    if (!IsUtf8Page(codePage) || !wide || wideCount == 0 || wideCount < -1 || multiByteCount < 0 ||
        (multiByteCount > 0 && !multiByte) || (multiByteCount > 0 && static_cast<const void*>(multiByte) == wide))
        return Fail(ERROR_INVALID_PARAMETER);
    // The replacement for an unpaired surrogate: the default character's first whole
    // character when given, else U+FFFD.
    unsigned char replacement[4];
    std::size_t replacementLen;
    if (defaultChar && *defaultChar) {
        kwplat::utf8::Decoded d = Decode(reinterpret_cast<const unsigned char*>(defaultChar), std::strlen(defaultChar));
        // A default character that is not valid UTF-8 is itself replaced by '?'.
        replacementLen = d.ok ? Encode(d.cp, replacement) : Encode(U'?', replacement);
    } else {
        replacementLen = Encode(0xFFFD, replacement);
    }
    if (usedDefaultChar) *usedDefaultChar = FALSE;

    const std::size_t len =
        wideCount == -1 ? static_cast<std::size_t>(lstrlenW(wide)) + 1 : static_cast<std::size_t>(wideCount);
    auto* dst = reinterpret_cast<unsigned char*>(multiByte);
    std::size_t out = 0;
    for (std::size_t i = 0; i < len;) {
        char32_t cp = wide[i++];
        bool invalid = false;
        // i already points past the first unit, so i < len keeps a high surrogate at the very end
        // from reading beyond the input.
        if (cp >= 0xD800 && cp <= 0xDBFF && i < len && wide[i] >= 0xDC00 && wide[i] <= 0xDFFF) {
            // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The second i++ consumes the
            // low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i++] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high surrogate without a low one after it, or a low one alone. Only this unit is
            // consumed, so the next is judged on its own.
            invalid = true;
        }
        unsigned char buf[4];
        const unsigned char* bytes = buf;
        std::size_t n;
        if (invalid) {
            if (flags & WC_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
            // Also reported when only measuring.
            if (usedDefaultChar) *usedDefaultChar = TRUE;
            bytes = replacement;
            n = replacementLen;
        } else {
            n = Encode(cp, buf);
        }
        if (multiByteCount > 0) {
            if (out + n > static_cast<std::size_t>(multiByteCount)) return Fail(ERROR_INSUFFICIENT_BUFFER);
            std::memcpy(dst + out, bytes, n);
        }
        out += n;
        if (out > static_cast<std::size_t>(INT_MAX)) return Fail(ERROR_INVALID_PARAMETER);
    }
    return static_cast<int>(out);
}

LPSTR CharNextA(LPCSTR current) {
    if (!current) return nullptr;
    // Stays on the terminator, so a stepping loop cannot run past the end.
    if (*current == 0) return const_cast<LPSTR>(current);
    // The terminator is never a continuation byte, so decoding stops in front of it.
    kwplat::utf8::Decoded d = Decode(reinterpret_cast<const unsigned char*>(current), SIZE_MAX);
    return const_cast<LPSTR>(current + (d.ok ? d.len : 1));
}

LPSTR CharPrevA(LPCSTR start, LPCSTR current) {
    if (!start || !current || current <= start) return const_cast<LPSTR>(start ? start : current);
    const auto* s = reinterpret_cast<const unsigned char*>(start);
    const auto* c = reinterpret_cast<const unsigned char*>(current);
    // Tries ever longer endings, up to the four bytes a UTF-8 character can have. Behind "€" (E2
    // 82 AC), AC and 82 AC fail, then all three bytes decode.
    for (std::size_t back = 1; back <= 4 && c - back >= s; ++back) {
        const unsigned char* q = c - back;
        kwplat::utf8::Decoded d = Decode(q, back);
        // The character must end exactly at current. After C3 A9 80, the three bytes decode as a
        // two-byte 'é', which does not match, so the stray 80 is stepped over alone below.
        if (d.ok && d.len == back) return const_cast<LPSTR>(reinterpret_cast<const char*>(q));
        if (*q < 0x80 || *q > 0xBF) break;  // not a continuation byte: nothing longer can end here
    }
    return const_cast<LPSTR>(current - 1);
}

BOOL IsDBCSLeadByte(BYTE testChar) {
    // Bytes C2 to F4 start the multi-byte characters of UTF-8; C0, C1 and F5 upwards never occur
    // in valid text.
    return testChar >= 0xC2 && testChar <= 0xF4 ? TRUE : FALSE;
}

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE testChar) {
    if (!IsUtf8Page(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return IsDBCSLeadByte(testChar);
}

int lstrlenW(LPCWSTR text) {
    if (!text) return 0;
    std::size_t n = 0;
    while (text[n]) ++n;
    // Capped rather than wrapped to a negative length.
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

}  // extern "C"
