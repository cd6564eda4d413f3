// Rational approximation by the table of sample-rate quotients and by a continued fraction
// whose numerator is bounded by the caller's limit, with the last step taken as the best
// semiconvergent. Integer arithmetic on a 32-bit binary fraction of x, so results do not depend
// on floating-point rounding. Runs at open/reset time of the resamplers, never per sample.
#include "kernel/foundation/ratapprox.h"

#include <cmath>
#include <cstdint>

namespace ratapprox_detail {

constexpr LONG kRates[11] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

struct RateTable {
    double q[11][11];
    RateTable() {
        for (int a = 0; a < 11; ++a)
            for (int b = 0; b < 11; ++b) q[a][b] = static_cast<double>(kRates[a]) / static_cast<double>(kRates[b]);
    }
};

// A function-local static: built once, and safely when first callers race.
const RateTable& Rates() {
    static const RateTable table;
    return table;
}

// Develops y = a0 + r / d as a continued fraction h / k with h bounded by limit; xAtLeastOne
// picks which terms decide a tie between the semiconvergent and the last convergent.
void Develop(uint32_t a0, uint32_t r, uint32_t d, LONG limit, bool xAtLeastOne, uint32_t* hOut, uint32_t* kOut) {
    uint32_t h = a0, k = 1, h1 = 1, k1 = 0;
    while (r != 0) {
        const uint32_t h2 = h1, k2 = k1;
        const uint32_t a = d / r;
        h1 = h;
        k1 = k;
        const uint32_t nextR = d - a * r;
        d = r;
        r = nextR;
        const int64_t m = (static_cast<int64_t>(limit) - static_cast<int64_t>(h2)) / static_cast<int64_t>(h);
        if (m > static_cast<int64_t>(a)) {
            h = a * h + h2;
            k = a * k + k2;
            continue;
        }
        if (2 * m >= static_cast<int64_t>(a)) {
            bool semi = true;
            if (2 * m == static_cast<int64_t>(a)) {
                const uint64_t x1 = xAtLeastOne ? k1 : h1, x2 = xAtLeastOne ? k2 : h2;
                semi = x2 * static_cast<uint64_t>(d) > x1 * static_cast<uint64_t>(r);
            }
            if (semi) {
                h = static_cast<uint32_t>(m) * h1 + h2;
                k = static_cast<uint32_t>(m) * k1 + k2;
            } else {
                h = h1;
                k = k1;
            }
        }
        break;
    }
    *hOut = h;
    *kOut = k;
}

BOOL Store(double x, LONG num, LONG den, LONG* outNum, LONG* outDen, double* error) {
    *outNum = num;
    *outDen = den;
    *error = x - static_cast<double>(num) / static_cast<double>(den);
    return TRUE;
}

}  // namespace ratapprox_detail

using namespace ratapprox_detail;

BOOL KwRatApprox(double x, LONG maxTerm, LONG useRateTable, LONG* num, LONG* den, double* error) {
    *num = 0;
    *den = 1;
    *error = x;
    if (useRateTable) {
        const RateTable& t = Rates();
        for (int a = 0; a < 11; ++a)
            for (int b = 0; b < 11; ++b)
                if (t.q[a][b] == x) return Store(x, kRates[a], kRates[b], num, den, error);
    }
    if (maxTerm <= 0 || std::isnan(x)) return FALSE;
    const double ax = std::fabs(x);
    const LONG sign = x < 0 ? -1 : 1;
    *num = sign;
    *den = maxTerm;
    constexpr double kTwo31 = 2147483648.0;
    if (ax >= 1.0) {
        if (ax >= kTwo31 || std::trunc(ax) >= maxTerm) return Store(x, sign * maxTerm, 1, num, den, error);
        const auto a0 = static_cast<uint32_t>(ax);
        const auto r = static_cast<uint32_t>((ax - a0) * kTwo31);
        uint32_t h, k;
        Develop(a0, r, 0x80000000u, maxTerm, true, &h, &k);
        return Store(x, sign * static_cast<LONG>(h), static_cast<LONG>(k), num, den, error);
    }
    if (ax <= 1.0 / kTwo31) {
        if (ax <= 0.5 / kTwo31) return FALSE;
        if (maxTerm > static_cast<LONG>(0.5 / ax)) return Store(x, sign, maxTerm, num, den, error);
        return FALSE;
    }
    // y = 1/|x| from the 32-bit mantissa d of |x|: 2^s / d, exactly, in 64 bits (s <= 62 here).
    int e = 0;
    std::frexp(ax, &e);
    const int s = 32 - e;
    const auto d = static_cast<uint64_t>(std::ldexp(ax, s));
    const uint64_t whole = uint64_t{1} << s;
    const uint64_t a0 = whole / d;
    const auto r = static_cast<uint32_t>(whole % d);
    if (a0 >= static_cast<uint64_t>(maxTerm)) {
        if (a0 < 2 * static_cast<uint64_t>(maxTerm)) return Store(x, sign, maxTerm, num, den, error);
        return FALSE;
    }
    uint32_t h, k;
    Develop(static_cast<uint32_t>(a0), r, static_cast<uint32_t>(d), maxTerm, false, &h, &k);
    return Store(x, sign * static_cast<LONG>(k), static_cast<LONG>(h), num, den, error);
}
