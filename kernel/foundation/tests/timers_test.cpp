// Tests of the clock factors, the conversions of counter differences and the counters.
#include <gtest/gtest.h>

#include "kernel/foundation/timers.h"
#include "platform/sync.h"

TEST(Timers, FactorsAndConversions) {
    KWCLOCKFACTORS f;
    ASSERT_TRUE(KwTimer_FactorsFor(3579545, &f));
    EXPECT_EQ(3579u, f.countsPerMillisecond);
    EXPECT_EQ(3u, f.countsPerMicrosecond);
    EXPECT_EQ(1193181u, f.correction);
    EXPECT_EQ(1000u, KwTimer_CountsToMillisec(3579545, f));
    EXPECT_EQ(1000000u, KwTimer_CountsToMicrosec(3579545, f));

    ASSERT_TRUE(KwTimer_FactorsFor(2000000, &f));
    EXPECT_EQ(0u, f.correction);
    EXPECT_EQ(12345u, KwTimer_CountsToMicrosec(24690, f));

    ASSERT_TRUE(KwTimer_FactorsFor(10000000, &f));
    EXPECT_EQ(0u, f.correction);
    EXPECT_EQ(1500u, KwTimer_CountsToMillisec(15000000, f));
    // Results wrap at 32 bits.
    EXPECT_EQ(static_cast<DWORD>(5000000000ull), KwTimer_CountsToMicrosec(50000000000ull, f));

    // A counter that cannot count microseconds is never chosen (no division by zero).
    EXPECT_FALSE(KwTimer_FactorsFor(999999, &f));
    EXPECT_FALSE(KwTimer_FactorsFor(0, &f));
    const KWCLOCKFACTORS zero{1000, 0, 0, 0};
    EXPECT_EQ(0u, KwTimer_CountsToMicrosec(1000, zero));
}

TEST(Timers, CountersAdvanceOnTheChosenBase) {
    KwTimer_Initialize();
    KwTimer_LateInitialize();
    EXPECT_EQ(1u, KwTimer_Level());
    EXPECT_GE(KwTimer_CountsPerSecond(), 1000000u);
    LONGLONG counter = 0;
    KwDeltaMicrosecEx(&counter);
    const LONGLONG start = counter;
    Sleep(20);
    const DWORD us = KwGetMicrosecEx(&counter);
    const DWORD ms = KwGetMillisecEx(&counter);
    EXPECT_GE(us, 20000u);
    EXPECT_GE(ms, 20u);
    EXPECT_LE(ms, us / 1000 + 1);
    const DWORD delta = KwDeltaMillisecEx(&counter);
    EXPECT_GE(delta, 20u);
    EXPECT_GT(counter, start);  // the delta call moves the counter
    EXPECT_LE(KwGetMillisec(), KwGetMicrosec() / 1000 + 1);
}
