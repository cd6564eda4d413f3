// Rational approximation by the table of sample-rate quotients and by continued fractions
// with numerator and denominator bounded by a caller's limit. Runs at open/reset time of the
// resamplers, never per sample. The quotient table is built once under a lock.
#include "kernel/audio/ratapprox.h"

#include <cmath>
#include <mutex>

namespace {

constexpr int32_t kRates[11] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

const double (&RateTable())[11][11] {
    static double table[11][11];
    static std::once_flag once;
    std::call_once(once, [] {
        for (int a = 0; a < 11; ++a)
            for (int b = 0; b < 11; ++b) table[a][b] = static_cast<double>(kRates[a]) / static_cast<double>(kRates[b]);
    });
    return table;
}

}  // namespace

int32_t KwRatApprox(double x, int32_t maxTerm, int32_t useRateTable, int32_t* num, int32_t* den, double* error) {
    *num = 0;
    *den = 1;
    *error = x;
    if (useRateTable) {
        const auto& t = RateTable();
        for (int a = 0; a < 11; ++a) {
            for (int b = 0; b < 11; ++b) {
                if (t[a][b] == x) {
                    *num = kRates[a];
                    *den = kRates[b];
                    *error = x - t[a][b];
                    return 1;
                }
            }
        }
    }
    if (maxTerm < 1 || !std::isfinite(x)) return 0;
    const double ax = std::fabs(x);
    const int sign = x < 0 ? -1 : 1;
    if (ax >= 1.0 && std::trunc(ax) >= maxTerm) {
        *num = sign * maxTerm;
        *den = 1;
        *error = x - *num;
        return 1;
    }
    // Convergents h/k of the continued fraction of |x|, kept while both stay within maxTerm.
    long long h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    double rest = ax;
    bool found = false;
    long long bh = 0, bk = 1;
    for (int iter = 0; iter < 64; ++iter) {
        const double a = std::floor(rest);
        if (a > 4.0e18) break;
        const auto ai = static_cast<long long>(a);
        const long long h2 = ai * h1 + h0, k2 = ai * k1 + k0;
        if (h2 > maxTerm || k2 > maxTerm) break;
        bh = h2;
        bk = k2;
        found = true;
        if (static_cast<double>(h2) / static_cast<double>(k2) == ax) break;
        const double frac = rest - a;
        if (frac <= 0.0) break;
        rest = 1.0 / frac;
        h0 = h1;
        h1 = h2;
        k0 = k1;
        k1 = k2;
    }
    if (!found || bk == 0) return 0;
    *num = static_cast<int32_t>(sign * bh);
    *den = static_cast<int32_t>(bk);
    *error = x - static_cast<double>(*num) / static_cast<double>(*den);
    return 1;
}
