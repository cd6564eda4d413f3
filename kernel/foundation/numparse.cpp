// Number token readers and small text helpers. Typed numbers are normalized first (the
// user's separators removed or turned into '.'), then converted by the C library; the end
// position lets callers reject trailing text. Any thread; reads the international record.
#include "kernel/foundation/numparse.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/locale.h"

namespace {

// Characters kept at most; with the terminator they fill the 64-byte buffers of the readers below.
constexpr int kNormMax = 63;

template <class T>
T Clamp(T v, T min, T max) {
    return v < min ? min : v > max ? max : v;
}

// Tells the Ex readers that a zero came from a stop at foreign text: "abc" selects the default,
// while an empty text or one ending at a blank keeps its 0.
bool NothingRead(const char* end) { return *end && !KwIsSpace(*end); }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const char* ReadHex(const char* text, ULONGLONG& value) {
    value = 0;
    const char* p = KwSkipSpaces(text ? text : "");
    if (KwStrNCompareNoCase(p, "0x", 2) == 0) p += 2;
    // Each digit shifts the value by four bits, so "0x1F" gives 1, then 16 + 15 = 31. Beyond 16
    // significant digits the upper ones fall out and the last 16 remain.
    for (int d; (d = HexDigit(*p)) >= 0; ++p) value = (value << 4) | static_cast<ULONGLONG>(d);
    return p;
}

// Reads the leading digits only: "12.7" gives 12, and a normalized text that starts with '-' gives
// 0. Values past 64 bits wrap.
ULONGLONG DigitsValue(const char* norm) {
    ULONGLONG v = 0;
    for (const char* p = norm; *p >= '0' && *p <= '9'; ++p) v = v * 10 + static_cast<ULONGLONG>(*p - '0');
    return v;
}

void SetEnd(const char** end, const char* at) {
    if (end) *end = at;
}

}  // namespace

// Separators are taken wherever they stand, without checking groups of three. With ',' for
// thousands and '.' for decimals, "-1,234.5x" becomes "-1234.5" and the result points at the x.
// Null text leaves out empty and returns null.
const char* KwNormalizeNumberText(const char* text, char* out) {
    out[0] = 0;
    if (!text) return text;
    const tKWINTERNATIONAL& r = KwLocale_Record();
    const char* p = KwSkipSpaces(text);
    int n = 0;
    if (*p == '-') {
        out[n++] = '-';
        ++p;
    }
    // A negative length in the record is treated as no separator.
    const int tl = r.thousandSepLen > 0 ? r.thousandSepLen : 0;
    const int dl = r.decimalSepLen > 0 ? r.decimalSepLen : 0;
    for (;;) {
        // An empty separator never matches: it would not move the scan.
        if (tl && KwStrNCompare(p, r.thousandSep, tl) == 0) {
            // Thousands are tested before decimals, so if both separators are the same text it is
            // dropped as grouping.
            p += tl;
        } else if (dl && KwStrNCompare(p, r.decimalSep, dl) == 0) {
            // When out is full the scan still goes on, so the returned position lies behind the
            // whole number and not at the cut.
            if (n < kNormMax) out[n++] = '.';
            p += dl;
        } else if (*p >= '0' && *p <= '9') {
            if (n < kNormMax) out[n++] = *p;
            ++p;
        } else {
            break;
        }
    }
    out[n] = 0;
    return p;
}

DWORD KwTextToDWordToken(const char* text, const char** end) {
    char norm[64];
    SetEnd(end, KwNormalizeNumberText(text, norm));
    // Only the low 32 bits are kept: 4294967296 reads as 0.
    return static_cast<DWORD>(DigitsValue(norm));
}

ULONGLONG KwTextToDWordLongToken(const char* text, const char** end) {
    char norm[64];
    SetEnd(end, KwNormalizeNumberText(text, norm));
    return DigitsValue(norm);
}

LONG KwTextToLongToken(const char* text, const char** end) {
    char norm[64];
    SetEnd(end, KwNormalizeNumberText(text, norm));
    // strtoll limits the value to 64 bits, then the low 32 bits are taken as signed: 3000000000
    // becomes -1294967296. Digits behind a '.' are ignored.
    return static_cast<LONG>(static_cast<DWORD>(std::strtoll(norm, nullptr, 10)));
}

LONGLONG KwTextToLongLongToken(const char* text, const char** end) {
    char norm[64];
    SetEnd(end, KwNormalizeNumberText(text, norm));
    return std::strtoll(norm, nullptr, 10);
}

double KwTextToDoubleToken(const char* text, const char** end) {
    char norm[64];
    SetEnd(end, KwNormalizeNumberText(text, norm));
    return std::strtod(norm, nullptr);
}

DWORD KwHexToDWordToken(const char* text, const char** end) {
    ULONGLONG v;
    SetEnd(end, ReadHex(text, v));
    // Keeps the last eight hex digits: "123456789" gives 0x23456789.
    return static_cast<DWORD>(v);
}

ULONGLONG KwHexToDWordLongToken(const char* text, const char** end) {
    ULONGLONG v;
    SetEnd(end, ReadHex(text, v));
    return v;
}

// Builds each Ex reader on its plain one. The default replaces a zero only when the scan stopped
// at a character that is neither blank nor the end, and it is limited like a typed value: def 5
// with min 10 returns 10. A null stop, from null decimal text, keeps the 0.
#define KW_TOKEN_EX(Name, Plain, T)                                                         \
    T Name(const char* text, T def, T min, T max, const char** end) {                       \
        const char* stop = text;                                                            \
        T v = Plain(text, &stop);                                                           \
        if (v == 0 && stop && NothingRead(stop)) v = def;                                   \
        SetEnd(end, stop);                                                                  \
        return Clamp<T>(v, min, max);                                                       \
    }
KW_TOKEN_EX(KwTextToDWordTokenEx, KwTextToDWordToken, DWORD)
KW_TOKEN_EX(KwTextToDWordLongTokenEx, KwTextToDWordLongToken, ULONGLONG)
KW_TOKEN_EX(KwTextToLongTokenEx, KwTextToLongToken, LONG)
KW_TOKEN_EX(KwTextToLongLongTokenEx, KwTextToLongLongToken, LONGLONG)
KW_TOKEN_EX(KwTextToDoubleTokenEx, KwTextToDoubleToken, double)
KW_TOKEN_EX(KwHexToDWordTokenEx, KwHexToDWordToken, DWORD)
KW_TOKEN_EX(KwHexToDWordLongTokenEx, KwHexToDWordLongToken, ULONGLONG)
#undef KW_TOKEN_EX

int KwStringReplaceChars(char* text, char from, char to) {
    if (!text || !*text) return 0;
    char* p = text;
    while (*p) {
        const auto c = static_cast<unsigned char>(*p);
        // The lead byte tells the character's length in UTF-8; only that byte is compared with
        // from, so trailing bytes are never replaced.
        const int len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (*p == from) *p = to;
        // The check for the terminator keeps a character cut off at the end of the text from
        // carrying p past it.
        for (int i = 0; i < len && *p; ++i) ++p;
    }
    return static_cast<int>(p - text);
}

void KwFourCCToString(DWORD code, char* out) {
    for (int i = 0; i < 4; ++i) {
        // The lowest byte comes first: 0x34324142 gives "BA24". Out needs five bytes.
        const BYTE b = static_cast<BYTE>(code >> (8 * i));
        out[i] = b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
    }
    out[4] = 0;
}

const char* KwFindTrailingWhiteSpace(const char* text) {
    const char* end = text + std::strlen(text);
    while (end > text && KwIsSpace(end[-1])) --end;
    // For a text of blanks only, this is its start, which makes the callers' trimmed length 0.
    return end;
}

int KwStripWhiteSpace(char* text) {
    if (!text) return 0;
    const char* start = KwSkipSpaces(text);
    const size_t len = static_cast<size_t>(KwFindTrailingWhiteSpace(start) - start);
    // Source and target overlap in the same buffer, hence memmove: "  ab " has start 2 and len 2
    // and becomes "ab".
    std::memmove(text, start, len);
    text[len] = 0;
    return static_cast<int>(len);
}

char* KwPrepareName(const char* text, char* buffer, int size) {
    if (!text || !buffer || size < 1) return nullptr;
    KwStrCopyN(buffer, KwSkipSpaces(text), size);
    // Trimming happens on the copy, so the caller's text stays unchanged and blanks left at a cut
    // are removed too.
    buffer[KwFindTrailingWhiteSpace(buffer) - buffer] = 0;
    return buffer[0] ? buffer : nullptr;
}

int KwFixNameForMenu(char* out, const char* name, int size) {
    if (!out || size < 1) return 0;
    char doubled[260];
    int n = 0;
    for (const char* p = name ? name : ""; *p && n < 259; ++p) {
        if (*p == '&') {
            // A doubled ampersand must stay whole, since a single one would mark a menu shortcut;
            // "R&D" becomes "R&&D".
            if (n + 2 > 259) break;
            doubled[n++] = '&';
        }
        doubled[n++] = *p;
    }
    doubled[n] = 0;
    KwStrCopyN(out, doubled, size);
    return static_cast<int>(std::strlen(out));
}

int KwSplitNumberFieldsMap(const char* text, char* work, int* map) {
    if (!text) text = "";
    const int len = static_cast<int>(std::strlen(text));
    // Without any digit this ends at -1, and the whole text is then handled as tail.
    int lastDigit = len - 1;
    while (lastDigit >= 0 && !(text[lastDigit] >= '0' && text[lastDigit] <= '9')) --lastDigit;
    int n = 0;
    auto put = [&](char c, int from) {
        work[n] = c;
        if (map) map[n] = from;
        ++n;
    };
    // Up to the last digit the copy is one to one, so "1:23" becomes "1 23" with unchanged
    // positions.
    for (int i = 0; i <= lastDigit; ++i) put(text[i] >= '0' && text[i] <= '9' ? text[i] : ' ', i);
    // The tail behind the last digit, read backwards: blanks are dropped until a separator has
    // made an empty field.
    bool fieldMade = false;
    char tail[1024];
    int tailFrom[1024];
    int t = 0;
    // For "1:2: " the last blank is dropped, then the ':' adds an empty field, giving "1 2 0 ".
    // The limit of 1020 leaves room for the three characters one separator adds.
    for (int i = len - 1; i > lastDigit && t < 1020; --i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            if (fieldMade) {
                tail[t] = ' ';
                tailFrom[t++] = i;
            }
        } else {
            // reversed " 0 "
            for (char f : {' ', '0', ' '}) {
                tail[t] = f;
                tailFrom[t++] = i;
            }
            fieldMade = true;
        }
    }
    // The tail was gathered from the end, so taking it off backwards restores text order.
    while (t > 0) {
        --t;
        put(tail[t], tailFrom[t]);
    }
    work[n] = 0;
    if (map) map[n] = len;
    return n;
}

BOOL KwNextNumberField(const char* work, int* pos, char* field) {
    int p = *pos;
    while (work[p] == ' ') ++p;
    while (work[p] && work[p] != ' ' && !(work[p] >= '0' && work[p] <= '9')) ++p;
    int n = 0;
    while (work[p] >= '0' && work[p] <= '9') {
        // Digits past the 31st are stepped over but not stored; otherwise they would come back as
        // a field of their own.
        if (n < 31) field[n++] = work[p];
        ++p;
    }
    field[n] = 0;
    *pos = p;
    return n > 0;
}
