// The layer's small printf (wsprintfA / wvsprintfA): integers, characters, texts and
// pointers with flags, width and precision; no floating point. The destination is the
// classic 1024-byte buffer, so the output is cut at 1023 characters and always terminated.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace {

// Expands a printf-style format into the caller's buffer and leaves the formatting of numbers,
// characters and texts to snprintf. wsprintfA packs its variable arguments for wvsprintfA, which
// walks the format, copies plain runs and rebuilds each conversion as a small spec string. The
// pieces reach the destination through Out, which holds the write position and enforces the limit.
// The terminator is written once, after the loop, so kMaxOutput leaves one byte for it.
constexpr std::size_t kMaxOutput = 1023;

// Bounded writer over the caller's buffer, which it does not own. n never exceeds kMaxOutput, so
// the subtraction in Put cannot wrap. A piece that does not fit is cut: with n at 1020, a 10-byte
// piece adds 3.
struct Out {
    char* dst;
    std::size_t n = 0;
    void Put(const char* s, std::size_t len) {
        if (n >= kMaxOutput) return;
        if (len > kMaxOutput - n) len = kMaxOutput - n;
        std::memcpy(dst + n, s, len);
        n += len;
    }
};

}  // namespace

extern "C" {

int wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
    if (!out || !format) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Out o{out};
    const char* f = format;
    while (*f) {
        if (*f != '%') {
            const char* start = f;
            while (*f && *f != '%') ++f;
            o.Put(start, static_cast<std::size_t>(f - start));
            continue;
        }
        const char* specStart = f++;
        // Rebuild one conversion for snprintf from the parts we accept.
        char spec[32];
        std::size_t sl = 0;
        spec[sl++] = '%';
        // The end of the format is tested first because strchr also matches the NUL that ends its
        // set. Flags past the seventh are read but not copied, which keeps spec within its 32
        // bytes.
        while (*f && std::strchr("-0+ #", *f)) {
            if (sl < 8) spec[sl++] = *f;
            ++f;
        }
        int width = -1, precision = -1;
        if (*f == '*') {
            width = va_arg(args, int);
            ++f;
        } else {
            // Growth stops once the value reaches 1000, so a long digit run cannot overflow:
            // 123456 stays at 1234 and is limited to 1023 below. A leading 0 was already taken as
            // a flag.
            for (width = 0; *f >= '0' && *f <= '9'; ++f) width = width < 1000 ? width * 10 + (*f - '0') : width;
            if (width == 0) width = -1;
        }
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                precision = va_arg(args, int);
                ++f;
            } else {
                // A dot without digits means precision 0, which stays distinct from -1, no
                // precision given.
                for (precision = 0; *f >= '0' && *f <= '9'; ++f)
                    precision = precision < 1000 ? precision * 10 + (*f - '0') : precision;
            }
        }
        // The limits also bound values taken through '*', so an integer with its sign or 0x prefix
        // still fits in buf.
        if (width > static_cast<int>(kMaxOutput)) width = kMaxOutput;
        if (precision > static_cast<int>(kMaxOutput)) precision = kMaxOutput;
        int size = 0;  // 0 int, 1 long, 2 long long / I64, -1 short
        if (*f == 'h') {
            size = -1;
            ++f;
        } else if (f[0] == 'l' && f[1] == 'l') {
            size = 2;
            f += 2;
        } else if (*f == 'l') {
            size = 1;
            ++f;
        } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            size = 2;
            f += 3;
        }
        const char conv = *f;
        if (conv) ++f;
        char buf[1100];
        int len = 0;
        if (width >= 0) sl += static_cast<std::size_t>(std::snprintf(spec + sl, sizeof spec - sl, "%d", width));
        if (precision >= 0)
            sl += static_cast<std::size_t>(std::snprintf(spec + sl, sizeof spec - sl, ".%d", precision));
        switch (conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X': {
                const bool isSigned = conv == 'd' || conv == 'i';
                std::memcpy(spec + sl, "ll", 2);
                spec[sl + 2] = conv == 'i' ? 'd' : conv;
                spec[sl + 3] = 0;
                long long v;
                if (size == 2) {
                    v = va_arg(args, long long);
                } else if (size == 1) {
                    v = isSigned ? static_cast<long long>(va_arg(args, long))
                                 : static_cast<long long>(va_arg(args, unsigned long));
                } else {
                    // Short and int arguments are both read as int-sized values, and the casts
                    // then choose the extension: 0xFFFFFFFF gives -1 with %d but ffffffff with %x,
                    // and 0xFFFF with %hd gives -1.
                    const unsigned raw = va_arg(args, unsigned);
                    if (size == -1)
                        v = isSigned ? static_cast<short>(raw) : static_cast<unsigned short>(raw);
                    else
                        v = isSigned ? static_cast<int>(raw) : static_cast<long long>(raw);
                }
                len = std::snprintf(buf, sizeof buf, spec, v);
                break;
            }
            case 'c': {
                const char c = static_cast<char>(va_arg(args, int));
                std::memcpy(spec + sl, "c", 2);
                len = std::snprintf(buf, sizeof buf, spec, c);
                break;
            }
            case 's': {
                const char* s = va_arg(args, const char*);
                if (!s) s = "(null)";
                std::memcpy(spec + sl, "s", 2);
                // The text itself may be longer than the buffer; only what fits is kept.
                len = std::snprintf(buf, sizeof buf, spec, s);
                break;
            }
            case 'p': {
                void* p = va_arg(args, void*);
                // Flags, width and precision have no effect here; 8-byte pointers give 16
                // zero-padded digits.
                len = std::snprintf(buf, sizeof buf, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                                    reinterpret_cast<std::uintptr_t>(p));
                break;
            }
            case '%':
                buf[0] = '%';
                len = 1;
                break;
            default:
                // Unknown conversion: shown as written.
                o.Put(specStart, static_cast<std::size_t>(f - specStart));
                continue;
        }
        // snprintf reports the length it wanted, not what it stored, so a longer result is cut to
        // the 1099 characters buf can hold.
        if (len > 0) o.Put(buf, len < static_cast<int>(sizeof buf) ? static_cast<std::size_t>(len) : sizeof buf - 1);
    }
    out[o.n] = 0;
    // Counts the characters stored, without the terminator; a cut output returns 1023.
    return static_cast<int>(o.n);
}

int wsprintfA(LPSTR out, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    const int n = wvsprintfA(out, format, args);
    va_end(args);
    return n;
}

}  // extern "C"
