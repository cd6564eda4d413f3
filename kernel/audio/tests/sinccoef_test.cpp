// The windowed-sinc tap weights: the processor variant against the portable loop, bit for bit,
// on both resamplers' tables, at distances inside and beyond the table's reach.
#include "kernel/audio/sinccoef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/audio/resample_kernels.h"
#include "kernel/foundation/cpuinfo.h"

namespace {

std::vector<double> Weights(bool portable, const double* table, double x0, double scale, double limit, int taps) {
    if (portable) KwCpu_SetTestLimit(0, FALSE);
    std::vector<double> w(size_t(taps), -7.0);
    kwaudio::SincWeights(table, x0, scale, limit, taps, w.data());
    KwCpu_SetTestLimit(-1, TRUE);
    return w;
}

TEST(SincWeights, VariantEqualsThePortableLoop) {
    // The first resampler's table, and a longer table like the second resampler's.
    std::vector<double> longTable(4003);
    for (size_t i = 0; i < longTable.size(); ++i) longTable[i] = std::cos(double(i) * 0.01) / (1.0 + double(i));
    struct Table {
        const double* data;
        double scale, limit;
    } tables[] = {{kwaudio::ResampleSincTable(), 1000.0 / 13.0, kwaudio::kSincTableSize - 1},
                  {longTable.data(), 4000.0 / 13.0, 4000}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> centre(11.0, 12.0), wide(-40.0, 40.0);
    for (const Table& t : tables)
        for (int taps : {25, 1, 3, 4, 7, 8}) {
            for (int n = 0; n < 400; ++n) {
                const double x0 = n < 4 ? 12.0 - n * 0.25 : (n % 3 ? centre(rng) : wide(rng));
                const auto want = Weights(true, t.data, x0, t.scale, t.limit, taps);
                const auto got = Weights(false, t.data, x0, t.scale, t.limit, taps);
                ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(double)))
                    << "x0 " << x0 << " taps " << taps;
            }
        }
}

TEST(SincWeights, CentreTapAtAWholePositionWeighsOne) {
    std::vector<double> w(25);
    kwaudio::SincWeights(kwaudio::ResampleSincTable(), 12.0, 1000.0 / 13.0, kwaudio::kSincTableSize - 1, 25, w.data());
    EXPECT_EQ(w[12], 1.0);
    for (int k = 0; k < 25; ++k) {
        if (k != 12) {
            EXPECT_LT(std::fabs(w[k]), 1e-3) << k;  // next to the kernel's zero crossings
        }
    }
    // Beyond the table's reach (13 crossings and more) a tap weighs nothing.
    kwaudio::SincWeights(kwaudio::ResampleSincTable(), 13.5, 1000.0 / 13.0, kwaudio::kSincTableSize - 1, 25, w.data());
    EXPECT_EQ(w[0], 0.0);
    EXPECT_NE(w[1], 0.0);
}

}  // namespace
