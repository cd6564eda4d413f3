// Rational approximation: exact sample-rate quotients, bounded continued fractions with the
// semiconvergent rule, signs, and the values too small or too large for the limit.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/foundation/ratapprox.h"

namespace {

struct Case {
    double x;
    LONG limit;
    LONG table;
    BOOL ok;
    LONG num, den;
};

TEST(RatApprox, KnownFractions) {
    const double pi = 3.14159265358979323846;
    const Case cases[] = {
        {44100.0 / 48000.0, 0, 1, TRUE, 44100, 48000},  // table first, limit not applied
        {2.0, 5, 1, TRUE, 16000, 8000},                 // first equal entry
        {pi, 1000, 0, TRUE, 355, 113},
        {pi, 100, 0, TRUE, 22, 7},
        {0.3, 10, 0, TRUE, 3, 10},                        // semiconvergent beats 2/7
        {-0.75, 10, 0, TRUE, -3, 4},
        {48000.0 / 44100.0, 22, 0, TRUE, 12, 11},
        {48000.0 / 44100.0, 1048576, 0, TRUE, 160, 147},
        {0.004, 100, 0, FALSE, 0, 0},
        {1e-10, 1000, 0, FALSE, 0, 0},
        {0.5, 0, 0, FALSE, 0, 0},
        {1e12, 50, 0, TRUE, 50, 1},
        {-7.9, 5, 0, TRUE, -5, 1},
        {std::nan(""), 10, 1, FALSE, 0, 0},
    };
    for (const Case& c : cases) {
        LONG num = 99, den = 99;
        double err = 99;
        const BOOL ok = KwRatApprox(c.x, c.limit, c.table, &num, &den, &err);
        EXPECT_EQ(ok, c.ok) << c.x << " " << c.limit;
        if (!c.ok) continue;
        EXPECT_EQ(num, c.num) << c.x << " " << c.limit;
        EXPECT_EQ(den, c.den) << c.x << " " << c.limit;
        EXPECT_DOUBLE_EQ(err, c.x - static_cast<double>(num) / den);
    }
}

TEST(RatApprox, TermsStayWithinTheLimit) {
    for (LONG limit : {7, 22, 100, 1000, 65536}) {
        for (double x = 0.2; x < 40; x *= 1.37) {
            LONG num = 0, den = 0;
            double err = 0;
            ASSERT_TRUE(KwRatApprox(x, limit, 0, &num, &den, &err)) << x << " " << limit;
            EXPECT_LE(num, limit);
            EXPECT_LE(den, limit);
            EXPECT_GT(den, 0);
            // Below the limit a convergent or semiconvergent of x lies within 1/den of it.
            if (x < limit) {
                EXPECT_LE(std::fabs(err), 1.0 / den) << x << " " << limit;
            }
        }
    }
}

}  // namespace
