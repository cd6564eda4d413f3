// The formatter KwVPrintF with its '$' locale conversions and print tokens, and the locale
// number texts. Every write is bounded by the caller's room; conversion directives are
// checked before they reach the C library so that no format text can make it write through
// an argument. Called for nearly every user-visible text, on any thread.
#include "kernel/foundation/printf.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/kwsync.h"
#include "kernel/foundation/locale.h"

namespace {

// ---- locale forms of number texts ----------------------------------------------------------

struct NumberStyle {
    int decimals;       // -1: as many as the text has
    bool group;         // use the locale's group size
    bool decimalPoint;  // use the user's decimal separator (else none)
};

// The system's number formatter, for texts of an optional '-', digits and one '.': rounds to
// the decimals (half away from zero), groups, and writes the user's separators. Returns the
// length written, 0 for a text that is not such a number.
int FormatPlainNumber(const char* num, char* out, int size, const NumberStyle& style) {
    const tKWINTERNATIONAL& r = KwLocale_Record();
    const char* p = num;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    // The loops below stop at 120 digits in each part, which leaves room for the one extra digit
    // that a rounding carry can put in front of the integer part.
    char intDigits[128], fracDigits[128];
    int ni = 0, nf = 0;
    while (*p >= '0' && *p <= '9') {
        if (ni >= 120) return 0;
        intDigits[ni++] = *p++;
    }
    bool point = false;
    if (*p == '.') {
        point = true;
        ++p;
        while (*p >= '0' && *p <= '9') {
            if (nf >= 120) return 0;
            fracDigits[nf++] = *p++;
        }
    }
    if (*p || (ni == 0 && nf == 0)) return 0;
    (void)point;
    // A negative count keeps the text's own digits. The cap of 100 keeps the zero filling further
    // down inside fracDigits.
    const int decimals = style.decimals < 0 ? nf : std::min(style.decimals, 100);
    // Round at the requested decimals.
    if (nf > decimals && fracDigits[decimals] >= '5') {
        // The carry runs leftwards through the kept decimals and, if they were all nines or there
        // are none, on into the integer digits. "999.5" with 0 decimals starts with i at -1, turns
        // 999 into 000 and then gets a leading 1: 1000.
        int i = decimals - 1;
        for (; i >= 0; --i) {
            if (fracDigits[i] == '9') fracDigits[i] = '0';
            else {
                ++fracDigits[i];
                break;
            }
        }
        if (i < 0) {
            int j = ni - 1;
            for (; j >= 0; --j) {
                if (intDigits[j] == '9') intDigits[j] = '0';
                else {
                    ++intDigits[j];
                    break;
                }
            }
            // Every integer digit was a nine, or the text had no integer digits, as in ".5" with 0
            // decimals. Either way the number grows by a leading 1.
            if (j < 0) {
                std::memmove(intDigits + 1, intDigits, static_cast<size_t>(ni));
                intDigits[0] = '1';
                ++ni;
            }
        }
    }
    for (int i = nf; i < decimals; ++i) fracDigits[i] = '0';
    nf = decimals;
    // Leading zeros are dropped before grouping, since they would otherwise count as digits when
    // the separators are placed.
    int skip = 0;
    while (skip < ni && intDigits[skip] == '0') ++skip;
    // The sign is decided after rounding, so a value that rounds to nothing loses it: "-0.004"
    // with 2 decimals is written as zero without a minus.
    bool nonZero = skip < ni;
    for (int i = 0; i < nf; ++i) nonZero |= fracDigits[i] != '0';

    char text[512];
    int n = 0;
    if (neg && nonZero) text[n++] = '-';
    const int digits = ni - skip;
    const int groupSize = style.group && r.thousandSepLen > 0 ? static_cast<int>(r.grouping) : 0;
    // A zero integer part was skipped entirely. The locale decides whether it shows as 0 before
    // the decimals; without decimals the 0 is needed, or the text would be empty.
    if (digits == 0) {
        if (r.leadingZero || nf == 0) text[n++] = '0';
    } else {
        for (int i = 0; i < digits; ++i) {
            text[n++] = intDigits[skip + i];
            // Counting the digits still to come places separators from the right without a second
            // pass. With groups of 3, "1234567" gets one after the 1 (6 left) and one after the 4
            // (3 left), and none at the end.
            const int left = digits - 1 - i;
            if (groupSize > 0 && left > 0 && left % groupSize == 0)
                for (int k = 0; k < r.thousandSepLen; ++k) text[n++] = r.thousandSep[k];
        }
    }
    // The one style without a decimal separator, in KwFormatNumber, also asks for 0 decimals, so
    // fraction digits do not run into the integer part.
    if (nf > 0) {
        if (style.decimalPoint)
            for (int k = 0; k < r.decimalSepLen; ++k) text[n++] = r.decimalSep[k];
        for (int i = 0; i < nf; ++i) text[n++] = fracDigits[i];
    }
    text[n] = 0;
    if (size < 1) return 0;
    KwStrCopyN(out, text, size);
    // The length is taken from the copy, because a small buffer may have cut the text.
    return static_cast<int>(std::strlen(out));
}

// A zero counts as a start only when a '.' follows. The padding of "00042" therefore stays in the
// prefix and only "42" is formatted, and a lone "0" passes through whole as prefix. The terminator
// also counts, which ends the caller's scan.
bool StartsNumber(const char* p) {
    const char c = *p;
    return c == 0 || c == '-' || c == '.' || (c >= '1' && c <= '9') || (c == '0' && p[1] == '.');
}

// The last '.' counts, and everything behind it is taken as decimals; a text without one has 0.
int CountDecimals(const char* text) {
    const char* dot = std::strrchr(text, '.');
    return dot ? static_cast<int>(std::strlen(dot + 1)) : 0;
}

// The shared shape of the three locale routines: an unchanged prefix, then the number.
int FormatWithPrefix(const char* number, char* out, int size, NumberStyle style) {
    if (!out || size < 1) return 0;
    if (!number) {
        out[0] = 0;
        return 0;
    }
    int n = 0;
    const char* p = number;
    while (!StartsNumber(p) && n < size - 1) out[n++] = *p++;
    out[n] = 0;
    // Nothing is left to format, or the prefix filled the room up to the terminator.
    if (!*p || n >= size - 1) return n;
    if (style.decimals < 0) style.decimals = CountDecimals(p);
    const int len = FormatPlainNumber(p, out + n, size - n, style);
    // A refused number leaves just the prefix, terminated, and the returned length matches that.
    if (len == 0) out[n] = 0;
    return n + len;
}

// ---- bounded output --------------------------------------------------------------------

struct Out {
    char* buf;
    int size;
    int len = 0;
    void Put(char c) {
        // Characters beyond the room are dropped silently. The format scan carries on regardless,
        // and arguments are still consumed in order.
        if (len < size - 1) buf[len++] = c;
    }
    // Stops at n characters or at a zero byte, whichever comes first, so s needs a terminator only
    // if n is larger than its text.
    void Put(const char* s, size_t n) {
        for (size_t i = 0; i < n && s[i]; ++i) Put(s[i]);
    }
    void Put(const char* s) { Put(s, static_cast<size_t>(-1)); }
};

// ---- print tokens ----------------------------------------------------------------------

struct TokenRec {
    DWORD zero;
    char* name;
    DWORD valueLen;
    char* value;
    // name text padded to 4 bytes, then the value text, follow the record
};

// Guards only the creation and destruction of the list. Its contents are guarded by the list's own
// lock, and the pointer itself is read atomically without this mutex.
std::mutex g_tokensCreate;
tKWLIST* g_tokens = nullptr;

LONG CompareTokenName(ULONG_PTR, const void* key, const void* item) {
    return KwStrCompareNoCase(static_cast<const char*>(key), static_cast<const TokenRec*>(item)->name);
}

// Formatting, reading and deleting pass false, so no list is allocated until a token is added. The
// result is null if there is no list yet or its creation failed; callers must test for that.
tKWLIST* Tokens(bool create) {
    tKWLIST* list = __atomic_load_n(&g_tokens, __ATOMIC_ACQUIRE);
    if (list || !create) return list;
    KwPrintF_CreateTokens();
    return __atomic_load_n(&g_tokens, __ATOMIC_ACQUIRE);
}

// ---- conversions -----------------------------------------------------------------------

constexpr const char* kEndings = "!&*,:EGXcdefgiosuxz";

// A directive may hold only flags, width, precision and size prefixes between its '%'
// and its ending character; anything else (notably 'n' or a second '%') is written as text.
bool SafeSpec(const char* spec, size_t len) {
    for (size_t i = 1; i + 1 < len; ++i)
        if (!std::strchr("-+ #0123456789.hlLIq", spec[i])) return false;
    return true;
}

// Rewrites a collected directive for the C library: "I64" becomes "ll", single 'l' and
// 'h' prefixes of 32-bit integers are dropped (the arguments are 32-bit), '$' is '%'.
void CSpec(const char* spec, size_t len, bool wide64, char* out) {
    size_t n = 0;
    out[n++] = '%';
    for (size_t i = 1; i + 1 < len; ++i) {
        if (spec[i] == 'I' && spec[i + 1] == '6' && spec[i + 2] == '4') {
            i += 2;
            continue;
        }
        if (spec[i] == 'l' || spec[i] == 'h' || spec[i] == 'L' || spec[i] == 'q' || spec[i] == 'I') continue;
        out[n++] = spec[i];
    }
    if (wide64) {
        out[n++] = 'l';
        out[n++] = 'l';
    }
    out[n++] = spec[len - 1];
    out[n] = 0;
}

void PutSeparator(Out& o, int index) {
    char sep[16];
    KwGetInat(index, sep);
    o.Put(sep);
}

// The length comes with the field, so its text is written up to that count; zero or a negative
// length writes nothing.
void PutLocaleSeparatorField(Out& o, const char* field, LONG len) { o.Put(field, len > 0 ? static_cast<size_t>(len) : 0); }

// One conversion; 'f' points at the introducer, 'end' at the ending character. Returns the
// position behind what the conversion used.
const char* Convert(Out& o, const char* f, const char* end, va_list& args) {
    // The introducer is remembered before it is overwritten with '%' for the C library. That is
    // also why a '$' directive shown as text appears with '%'.
    const bool locale = *f == '$';
    // Counts both the introducer and the ending. KwVPrintFN passes at most 258 characters between
    // the two positions, so len is at most 259 and fits spec with its terminator.
    const size_t len = static_cast<size_t>(end - f) + 1;
    char spec[264];
    std::memcpy(spec, f, len);
    spec[0] = '%';
    spec[len] = 0;
    const char e = *end;
    const bool plain = len == 2;
    const tKWINTERNATIONAL& r = KwLocale_Record();
    char text[260];
    text[0] = 0;
    char cspec[300];

    // The separator directives take no argument and return before the check of the directive.
    // Since '*' is an ending here, it writes the decimal separator and can never act as a width
    // read from the arguments.
    switch (e) {
        case '*': PutLocaleSeparatorField(o, r.decimalSep, r.decimalSepLen); return end + 1;
        case ',': PutLocaleSeparatorField(o, r.listSep, r.listSepLen); return end + 1;
        case ':': PutLocaleSeparatorField(o, r.timeSep, r.timeSepLen); return end + 1;
        // The character behind picks the separator and is consumed with it, hence end + 2. Without
        // a known one the directive writes nothing and that character stays ordinary text.
        case '!':
            if (end[1] == ':' || end[1] == '.' || end[1] == ',') {
                PutSeparator(o, end[1] == ':' ? 100 : end[1] == '.' ? 101 : 102);
                return end + 2;
            }
            return end + 1;
        case '&':
            if (end[1] == ':' || end[1] == '.') {
                PutSeparator(o, end[1] == ':' ? 120 : 121);
                return end + 2;
            }
            return end + 1;
        default: break;
    }

    // The cases below fetch their argument before they act on this result. A refused directive
    // such as "%nd" still uses up its int, so the next directive reads the argument meant for it.
    const bool safe = SafeSpec(spec, len);
    switch (e) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
            // Only "I64" directly behind the introducer makes the argument 64 bits wide. Other
            // size prefixes leave it at 32 bits, and the caller's argument must match or every
            // later one is read wrongly.
            const bool i64 = spec[1] == 'I' && spec[2] == '6';
            if (i64) {
                const long long v = va_arg(args, long long);
                if (!safe) break;
                CSpec(spec, len, true, cspec);
                std::snprintf(text, sizeof text, cspec, v);
                // Only decimal output gets separators; hexadecimal and octal digits stay as the C
                // library wrote them.
                if (locale && (e == 'd' || e == 'i' || e == 'u')) {
                    char num[260];
                    KwFormatNumber(text, num, sizeof num);
                    o.Put(num);
                    return end + 1;
                }
            } else if (plain && (e == 'd' || e == 'i')) {
                // The bare forms are by far the simplest and skip the C library; the locale flag
                // becomes the grouping flag.
                KwLongToText(va_arg(args, int), text, locale);
            } else if (plain && e == 'u') {
                KwDWordToText(va_arg(args, unsigned), text, locale);
            } else {
                // Signed conversions arrive here too. The bits are the same, and the ending kept
                // in cspec decides how the C library reads them.
                const unsigned v = va_arg(args, unsigned);
                if (!safe) break;
                CSpec(spec, len, false, cspec);
                std::snprintf(text, sizeof text, cspec, v);
                if (locale && (e == 'd' || e == 'i' || e == 'u')) {
                    char num[260];
                    KwFormatNumber(text, num, sizeof num);
                    o.Put(num);
                    return end + 1;
                }
            }
            o.Put(text);
            return end + 1;
        }
        case 'f': case 'g': case 'G': case 'e': case 'E': {
            const double v = va_arg(args, double);
            if (!safe) break;
            CSpec(spec, len, false, cspec);
            std::snprintf(text, sizeof text, cspec, v);
            char num[260];
            if (locale && e == 'f') {
                // The -1 keeps as many decimals as the precision of the directive produced.
                KwFormatGroupDecimalNumber(text, num, sizeof num, -1);
                o.Put(num);
            } else if (locale && (e == 'g' || e == 'G') && !std::strpbrk(text, "eE")) {
                KwFormatDecimalNumber(text, num, sizeof num);
                o.Put(num);
            } else {
                o.Put(text);
            }
            return end + 1;
        }
        // An integer that counts fractions of a unit. "%.2z" with 12345 divides by 100 and writes
        // 123.45, with the user's decimal separator even in the '%' form; '$' adds grouping.
        // Without a precision above 0 it behaves like 'd'.
        case 'z': {
            const int v = va_arg(args, int);
            if (!safe) break;
            char num[260];
            if (len >= 4 && spec[1] == '.' && spec[len - 2] >= '0' && spec[len - 2] <= '9') {
                int decimals = 0;
                bool digitsOnly = true;
                for (size_t i = 2; i + 1 < len; ++i) {
                    if (spec[i] < '0' || spec[i] > '9') digitsOnly = false;
                    else decimals = std::min(decimals * 10 + (spec[i] - '0'), 100);
                }
                if (digitsOnly && decimals > 0) {
                    static const double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
                    // The table covers up to 15 decimals exactly; larger counts, capped at 100
                    // above, go through pow.
                    const double scale = decimals < 16 ? kPow10[decimals] : std::pow(10.0, decimals);
                    std::snprintf(text, sizeof text, "%.*f", std::min(decimals, 100), v / scale);
                    if (locale) KwFormatGroupDecimalNumber(text, num, sizeof num, decimals);
                    else KwFormatDecimalNumber(text, num, sizeof num);
                    o.Put(num);
                    return end + 1;
                }
            }
            char dspec[264];
            std::memcpy(dspec, spec, len + 1);
            dspec[len - 1] = 'd';
            CSpec(dspec, len, false, cspec);
            std::snprintf(text, sizeof text, cspec, v);
            if (locale) {
                KwFormatNumber(text, num, sizeof num);
                o.Put(num);
            } else {
                o.Put(text);
            }
            return end + 1;
        }
        case 'c': case 's': {
            const bool wide = std::memchr(spec, 'l', len) != nullptr;
            // Bounds one string or character conversion to 1023 bytes, however much room the
            // output still has.
            char big[1024];
            CSpec(spec, len, false, cspec);
            if (e == 'c') {
                const int c = va_arg(args, int);
                if (!safe) break;
                // The character is handed on as a string, because a wide one can take several
                // bytes in the output. Width and flags still apply. A zero character becomes an
                // empty string and cannot end the output early.
                char ch[8] = {static_cast<char>(c), 0};
                if (wide) {
                    const WCHAR w[2] = {static_cast<WCHAR>(c), 0};
                    KwWideToMultiByte(ch, w, sizeof ch);
                }
                cspec[std::strlen(cspec) - 1] = 's';
                std::snprintf(big, sizeof big, cspec, ch);
            } else {
                const void* p = va_arg(args, const void*);
                if (!safe) break;
                const char* s = static_cast<const char*>(p);
                char* conv = nullptr;
                if (p && wide) {
                    const int n = KwWideLength(static_cast<const WCHAR*>(p));
                    // Reserves three bytes for each wide unit plus the terminator. The block is
                    // freed right after snprintf has copied from it, so s must not be used later.
                    conv = new char[static_cast<size_t>(n) * 3 + 1];
                    conv[0] = 0;
                    KwWideToMultiByte(conv, static_cast<const WCHAR*>(p), n * 3 + 1);
                    s = conv;
                }
                std::snprintf(big, sizeof big, cspec, s ? s : "(null)");
                delete[] conv;
            }
            o.Put(big);
            return end + 1;
        }
        default: break;
    }
    // A directive that is not safe to hand on is shown as it was written.
    o.Put(spec, len);
    return end + 1;
}

// A token reference behind "$(" at f; returns where the scan goes on.
const char* PutToken(Out& o, const char* f) {
    const char* p = f + 2;
    // This branch decides by the first character and never falls through, so a token whose name
    // begins with a digit, '-' or '.' cannot be reached by a reference.
    if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
        const char* q = p + 1;
        while ((*q >= '0' && *q <= '9') || *q == '.' || *q == ',') ++q;
        const size_t n = static_cast<size_t>(q - p);
        // "$(1234.5)" is grouped with its one decimal kept. A number with commas, such as "1,234",
        // is refused by the formatter and written unchanged.
        if (*q == ')' && n < 260) {
            char num[260], formatted[300];
            std::memcpy(num, p, n);
            num[n] = 0;
            if (KwFormatGroupDecimalNumber(num, formatted, sizeof formatted, -1) > 0) o.Put(formatted);
            else o.Put(num);
            return q + 1;
        }
        o.Put("$(");
        o.Put(p, n);
        return q;
    }
    const char* close = std::strchr(p, ')');
    // No closing bracket near enough. The scan resumes at the bracket or at the terminator, which
    // is always behind f, so the main loop keeps moving.
    if (!close || close - p > 259) {
        const char* stop = close ? close : p + std::strlen(p);
        o.Put("$(");
        o.Put(p, static_cast<size_t>(stop - p));
        return stop;
    }
    char name[260];
    const size_t n = static_cast<size_t>(close - p);
    std::memcpy(name, p, n);
    name[n] = 0;
    tKWLIST* list = Tokens(false);
    if (list) {
        // Held until the value is in the output, because another thread could otherwise replace or
        // delete the item while it is being copied.
        kwf::LockHold hold(&list->lock);
        const LONG i = KwList_FindSortedItemRange(list, name, 0, -1, CompareTokenName);
        if (i >= 0) {
            o.Put(static_cast<const TokenRec*>(KwList_Word(list, i))->value);
            return close + 1;
        }
    }
    o.Put("$(");
    o.Put(name);
    o.Put(")");
    return close + 1;
}

}  // namespace

// Needs at least one byte of room; otherwise it returns 0 and writes nothing. A null format gives
// an empty text. The result is the length actually stored, so a cut text is not reported as
// longer.
int KwVPrintFN(char* out, int size, const char* format, va_list argsIn) {
    if (!out || size < 1) return 0;
    Out o{out, size};
    va_list args;
    // Convert advances the arguments through a reference. The local copy gives it a true va_list
    // to bind to, also where the type is an array, and leaves the caller's list where it was.
    va_copy(args, argsIn);
    const char* f = format ? format : "";
    while (*f) {
        const char c = *f;
        if (c != '%' && c != '$') {
            o.Put(c);
            ++f;
            continue;
        }
        if (c == '$' && f[1] == '$') {
            o.Put('$');
            f += 2;
            continue;
        }
        if (c == '$' && f[1] == '(') {
            f = PutToken(o, f);
            continue;
        }
        // Both "%%" and "$%" write one percent sign.
        if (f[1] == '%') {
            o.Put('%');
            f += 2;
            continue;
        }
        // The scan goes on to the first ending character, so a percent sign inside a text must be
        // doubled: in "50% of" it would stop at the 'o' and read an argument.
        const char* end = f + 1;
        while (*end && end - f <= 258 && !std::strchr(kEndings, *end)) ++end;
        // The text ended or the directive is too long for Convert's buffers. What was scanned is
        // written out without touching the arguments; "100%" therefore keeps its final sign.
        if (!*end || end - f > 258) {
            o.Put('%');
            o.Put(f + 1, static_cast<size_t>(end - f - 1));
            f = end;
            continue;
        }
        f = Convert(o, f, end, args);
    }
    va_end(args);
    out[o.len] = 0;
    return static_cast<int>(std::strlen(out));
}

int KwPrintFN(char* out, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = KwVPrintFN(out, size, format, args);
    va_end(args);
    return n;
}

// There is no size argument, so out must have room for KW_PRINTF_MAXTEXT bytes; use KwVPrintFN for
// smaller buffers.
int KwVPrintF(char* out, const char* format, va_list args) { return KwVPrintFN(out, KW_PRINTF_MAXTEXT, format, args); }

int KwPrintF(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = KwVPrintFN(out, KW_PRINTF_MAXTEXT, format, args);
    va_end(args);
    return n;
}

// Threads that arrive together queue on the mutex, and the later ones find the list made and
// return S_OK. The pointer is published last, with release order, so whoever loads it sees a
// finished list.
HRESULT KwPrintF_CreateTokens() {
    std::lock_guard<std::mutex> guard(g_tokensCreate);
    if (g_tokens) return S_OK;
    tKWLIST* list = nullptr;
    HRESULT hr = KwList_CreateExZ(&list, 4, 16, 16, KWLIST_LOCKED | KWLIST_HEAPITEMS, 0, 0, 0);
    if (SUCCEEDED(hr)) __atomic_store_n(&g_tokens, list, __ATOMIC_RELEASE);
    return hr;
}

// Other threads use the list after loading the pointer without this mutex, so call this only when
// none still formats or edits tokens. A later KwPrintF_AddToken creates a fresh list.
void KwPrintF_DestroyTokens() {
    std::lock_guard<std::mutex> guard(g_tokensCreate);
    tKWLIST* list = __atomic_exchange_n(&g_tokens, nullptr, __ATOMIC_ACQ_REL);
    KwList_Destroy(list);
}

// Names are compared without regard to case, so adding "NAME" replaces "name". The same comparison
// serves searching and inserting; the list must stay sorted by it, or lookups miss entries.
BOOL KwPrintF_AddToken(const char* name, const char* value) {
    if (!name || !value) return FALSE;
    tKWLIST* list = Tokens(true);
    if (!list) return FALSE;
    const size_t nameLen = std::strlen(name), valueLen = std::strlen(value);
    if (nameLen > 259) return FALSE;  // a reference could never name it
    // Rounds the name with its terminator up to a multiple of 4: a name of 5 characters takes 6
    // bytes and is padded to 8, where the value begins.
    const size_t namePadded = (nameLen + 1 + 3) & ~size_t{3};
    const size_t bytes = sizeof(TokenRec) + namePadded + valueLen + 1;
    kwf::LockHold hold(&list->lock);
    const LONG old = KwList_FindSortedItemRange(list, name, 0, -1, CompareTokenName);
    // Removal comes before the search for the insert position, because it shifts the items behind
    // it. If a later step fails, FALSE is returned and the old value is gone too.
    if (old >= 0) KwList_DeleteList(list, old, 1, FALSE);
    const LONG at = KwList_FindSortedInsertIndexRange(list, name, 0, -1, CompareTokenName);
    void* mem = nullptr;
    if (FAILED(KwList_AllocItem(list, bytes, &mem))) return FALSE;
    auto* rec = static_cast<TokenRec*>(mem);
    char* text = reinterpret_cast<char*>(rec + 1);
    std::memcpy(text, name, nameLen + 1);
    std::memcpy(text + namePadded, value, valueLen + 1);
    rec->zero = 0;
    rec->name = text;
    rec->valueLen = static_cast<DWORD>(valueLen);
    rec->value = text + namePadded;
    if (FAILED(KwList_InsertList(list, at, nullptr, -1))) {
        KwList_DeleteList(list, -1, -1, FALSE);
        return FALSE;
    }
    return TRUE;
}

// FALSE also covers a null name and a list that was never created.
BOOL KwPrintF_DeleteToken(const char* name) {
    tKWLIST* list = Tokens(false);
    if (!list || !name) return FALSE;
    kwf::LockHold hold(&list->lock);
    const LONG i = KwList_FindSortedItemRange(list, name, 0, -1, CompareTokenName);
    if (i < 0) return FALSE;
    return SUCCEEDED(KwList_DeleteList(list, i, 1, FALSE));
}

// The buffer is emptied first, so it holds a valid text even when FALSE comes back. A null out
// just tests whether the token exists.
BOOL KwPrintF_GetToken(const char* name, char* out, int size) {
    if (out && size > 0) out[0] = 0;
    tKWLIST* list = Tokens(false);
    if (!list || !name) return FALSE;
    kwf::LockHold hold(&list->lock);
    const LONG i = KwList_FindSortedItemRange(list, name, 0, -1, CompareTokenName);
    if (i < 0) return FALSE;
    if (out && size > 0) KwStrCopyN(out, static_cast<const TokenRec*>(KwList_Word(list, i))->value, size);
    return TRUE;
}

// A quick test for either introducer; it does not check that a valid directive follows.
BOOL KwHasFormatChars(const char* text) { return text && std::strpbrk(text, "%$") ? TRUE : FALSE; }

// Rounds to a whole number: "1234.5" becomes 1235 with the user's grouping.
int KwFormatNumber(const char* number, char* out, int size) {
    return FormatWithPrefix(number, out, size, {0, true, false});
}
// Keeps the decimals of the text and swaps in the user's decimal separator, without grouping.
int KwFormatDecimalNumber(const char* number, char* out, int size) {
    return FormatWithPrefix(number, out, size, {-1, false, true});
}
// Any negative count means the decimals the text already has; otherwise the text is rounded or
// filled with zeros to that count.
int KwFormatGroupDecimalNumber(const char* number, char* out, int size, int decimals) {
    return FormatWithPrefix(number, out, size, {decimals < 0 ? -1 : decimals, true, true});
}

namespace {
// Digits come out lowest first and are then reversed; the loop runs at least once so that 0 gives
// "0". With grouping the formatter is told out has 64 bytes, so callers must provide that much.
int DigitsToText(ULONGLONG magnitude, bool negative, char* out, BOOL group) {
    char digits[32];
    int n = 0;
    char rev[24];
    int k = 0;
    do {
        rev[k++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative) digits[n++] = '-';
    while (k) digits[n++] = rev[--k];
    digits[n] = 0;
    if (group) return KwFormatNumber(digits, out, 64);
    std::memcpy(out, digits, static_cast<size_t>(n) + 1);
    return n;
}
}  // namespace

int KwLongToText(LONG value, char* out, BOOL group) {
    const bool neg = value < 0;
    // Widening before the negation lets the smallest LONG, -2147483648, have its magnitude
    // 2147483648.
    const ULONGLONG mag = neg ? static_cast<ULONGLONG>(-static_cast<long long>(value)) : static_cast<ULONGLONG>(value);
    return DigitsToText(mag, neg, out, group);
}
int KwDWordToText(DWORD value, char* out, BOOL group) { return DigitsToText(value, false, out, group); }
int KwLongLongToText(LONGLONG value, char* out, BOOL group) {
    const bool neg = value < 0;
    // Subtracting in unsigned arithmetic yields the magnitude of the smallest LONGLONG too, where
    // a signed negation would overflow.
    const ULONGLONG mag = neg ? 0 - static_cast<ULONGLONG>(value) : static_cast<ULONGLONG>(value);
    return DigitsToText(mag, neg, out, group);
}
int KwDWordLongToText(ULONGLONG value, char* out, BOOL group) { return DigitsToText(value, false, out, group); }

// Rounds by adding half a unit of the last decimal and then cutting. 3.14159 with 2 decimals
// becomes about 3.14659, which splits into 3 and 14. Decimals are limited to 9, and out needs 64
// bytes when grouping. Without grouping the separator is a plain '.'.
int KwDoubleToText(char* out, double value, unsigned decimals, BOOL group) {
    const unsigned d = decimals > 9 ? 9 : decimals;
    static const float kInv[10] = {1e0f, 1e-1f, 1e-2f, 1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-7f, 1e-8f, 1e-9f};
    static const double kPow[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    double a = std::fabs(value) + 0.5 * static_cast<double>(kInv[d]);
    // Written as a negated comparison so that NaN, for which every ordering test is false, is also
    // replaced before the cast.
    if (!(a < 9.2e18)) a = 9.2e18;  // keeps the whole part inside 64 bits
    const LONGLONG whole = static_cast<LONGLONG>(a);
    const LONGLONG fraction = static_cast<LONGLONG>((a - static_cast<double>(whole)) * kPow[d]);
    char text[64];
    int n = 0;
    // The sign is left out when rounding leaves zero.
    if (value < 0 && (whole || fraction)) text[n++] = '-';
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%lld", static_cast<long long>(whole));
    if (d > 0) {
        char frac[16];
        // Adding the power of ten keeps leading zeros: a fraction of 5 with 2 decimals prints as
        // "105", and overwriting the first digit gives ".05".
        std::snprintf(frac, sizeof frac, "%lld", static_cast<long long>(kPow[d]) + static_cast<long long>(fraction));
        frac[0] = '.';
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s", frac);
    }
    if (group) return KwFormatGroupDecimalNumber(text, out, 64, static_cast<int>(d));
    std::memcpy(out, text, static_cast<size_t>(n) + 1);
    return n;
}
