// The tempo map: cumulative times, edits, lookups and tick/time conversions, checked against
// hand-computed values and, on many random maps, converted there and back.
#include <gtest/gtest.h>

#include <random>

#include "app/project/model/tempomap.h"

namespace {

// Exercises the tempo map on small maps with hand-worked results, then on randomly built ones.
// Ticks run 24576 to a quarter, times are in 100 ns units and a tempo is microseconds per quarter,
// so time = ticks * tempo * 10 / 24576. A map holds defaults plus a tick-ordered list of changes,
// each with its cumulative time. MapFixture resets and frees one map per test; a test that fills a
// further map frees it itself. A signature packs the numerator in the low 16 bits and the
// denominator in the high 16.
constexpr DWORD kSig44 = 4u | (4u << 16);

struct MapFixture : ::testing::Test {
    void SetUp() override { TempoMap_Reset(&map, 500000, KW_KEY_NONE, kSig44); }
    void TearDown() override { TempoMap_FreeChanges(&map); }
    LONGLONG ToTime(LONGLONG tick) const { return TempoMap_TickToTime(&map, tick); }
    LONGLONG ToTick(LONGLONG time) const { return TempoMap_TimeToTick(&map, time); }
    KwTrel_TempoMap map{};
};

// The change at tick 0 repeats the default tempo, so it alters no time but takes index 0 and
// pushes the one at 98304 to index 1. Four quarters of 5000000 give 20000000; four more at 2500000
// reach 30000000 at tick 196608.
TEST_F(MapFixture, ConvertsAcrossTempoChanges) {
    EXPECT_EQ(ToTime(24576), 5000000);  // a quarter at 120 BPM
    ASSERT_EQ(TempoMap_InsertChange(&map, 0, 500000, 0, 0), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&map, 98304, 250000, 0, 0), S_OK);
    EXPECT_EQ(TempoMap_GetChange(&map, 1)->time, 20000000);
    EXPECT_EQ(ToTime(196608), 30000000);
    EXPECT_EQ(ToTick(30000000), 196608);
    // The change at the position governs it.
    EXPECT_EQ(TempoMap_GetTempoAt(&map, 98304), 250000u);
    EXPECT_EQ(TempoMap_GetTempoAt(&map, 98303), 500000u);
    LONGLONG d = 0;
    TempoMap_DoubleTicksToTime(&map, 98304.0 + 12288.0, &d);
    EXPECT_EQ(d, 21250000);
}

TEST_F(MapFixture, RoundingAddsHalfAndTruncates) {
    // One tick at 120 BPM is 203.45... units: 1 tick -> 203, 3 ticks -> 610.35 -> 610, 5 -> 1017.25 -> 1017.
    EXPECT_EQ(ToTime(1), 203);
    EXPECT_EQ(ToTime(3), 610);
    EXPECT_EQ(ToTime(5), 1017);
    // -203.45 plus a half is -202.95, which truncates to -202; rounding down would give -203.
    EXPECT_EQ(ToTime(-1), -202);  // negative values move toward zero
    LONGLONG t = -1;
    // Starting t at -1 shows that a BPM of zero writes 0 instead of leaving the output untouched.
    TempoMap_TicksToTimeAtBpm(0.0, 24576, &t);
    EXPECT_EQ(t, 0);
    TempoMap_TicksToTimeAtBpm(120.0, 24576, &t);
    EXPECT_EQ(t, 5000000);
    TempoMap_TimeToTicksAtBpm(60.0, 10000000, &t);
    EXPECT_EQ(t, 24576);
}

// A second insert at an occupied tick merges: zero arguments keep the stored fields, so tempo
// 400000 and key 50 survive the call that brings only 3/4.
TEST_F(MapFixture, InsertMergesAndSetFieldsClearsOnlyChanges) {
    TempoMap_InsertChange(&map, 1000, 400000, 50, 0);
    TempoMap_InsertChange(&map, 1000, 0, 0, 3u | (4u << 16));
    ASSERT_EQ(TempoMap_GetChangeCount(&map), 1);
    const KwTrel_TempoEvent* c = TempoMap_GetChange(&map, 0);
    EXPECT_EQ(c->tempo, 400000u);
    EXPECT_EQ(c->key, 50);
    EXPECT_EQ(c->timeSig, 3u | (4u << 16));
    // -1 clears a change's field ...
    TempoMap_SetChangeFields(&map, 2000, 0, -1, 0);
    EXPECT_EQ(c->key, 0);
    EXPECT_EQ(TempoMap_GetKeyAt(&map, 2000), KW_KEY_NONE);
    // ... but never a default before the first change.
    TempoMap_SetChangeFields(&map, 10, -1, -1, -1);
    EXPECT_EQ(map.defaultTempo, 500000u);
    TempoMap_SetChangeFields(&map, 10, 600000, 0, 0);
    EXPECT_EQ(map.defaultTempo, 600000u);
    KwTrel_TempoMap empty{};
    EXPECT_EQ(TempoMap_InsertChange(&empty, 0, 1, 0, 0), E_INVALIDARG);
}

// Index and tick go in by address because a move re-sorts the list: the change from tick 100 lands
// at 250, between 200 and 300, and its index goes from 0 to 1. An index kept from before a move
// may then name another change.
TEST_F(MapFixture, MoveChangeResortsAndReturnsTheNewIndex) {
    TempoMap_InsertChange(&map, 100, 400000, 0, 0);
    TempoMap_InsertChange(&map, 200, 300000, 0, 0);
    TempoMap_InsertChange(&map, 300, 200000, 0, 0);
    LONG index = 0;
    LONGLONG tick = 250;
    ASSERT_EQ(TempoMap_MoveChange(&map, &index, &tick), S_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(TempoMap_GetChange(&map, 0)->tempo, 300000u);
    EXPECT_EQ(TempoMap_GetChange(&map, 1)->tempo, 400000u);
    EXPECT_EQ(TempoMap_GetChange(&map, 1)->tick, 250);
    index = 5;
    EXPECT_EQ(TempoMap_MoveChange(&map, &index, &tick), E_INVALIDARG);
    EXPECT_EQ(TempoMap_DeleteChange(&map, 7), E_INVALIDARG);
    EXPECT_EQ(TempoMap_DeleteChange(&map, 0), S_OK);
    EXPECT_EQ(TempoMap_NextChangeTick(&map, 0), 250);
    EXPECT_EQ(TempoMap_NextChangeTick(&map, 301), -1);
}

TEST_F(MapFixture, MeasuresAndBpmRange) {
    // For GetTicksPerMeasure, 0 is the default signature and n is the change at list index n - 1.
    // A 7/8 measure is 7 * 12288 = 86016 ticks.
    TempoMap_InsertChange(&map, 98304, 0, 0, 5u | (4u << 16));
    TempoMap_InsertChange(&map, 98304 * 3, 0, 0, 7u | (8u << 16));
    EXPECT_EQ(TempoMap_GetTicksPerMeasure(&map, 0, nullptr, FALSE), 98304.0);
    EXPECT_EQ(TempoMap_GetTicksPerMeasure(&map, 1, nullptr, FALSE), 5 * 24576.0);
    EXPECT_EQ(TempoMap_GetTicksPerMeasure(&map, 2, nullptr, FALSE), 86016.0);
    LONG index = 9;
    // Here the index is the plain list index: tick 196608 lies between the two changes, so the
    // first one, 0, governs it.
    EXPECT_EQ(TempoMap_GetTimeSigAt(&map, 98304 * 2, &index), 5u | (4u << 16));
    EXPECT_EQ(index, 0);
    struct Case {
        DWORD tempo;
        LONG low, high;
    };
    // The range is rounded outward to whole BPM and held within 40..300: 500 BPM reports 300, 20
    // reports 40, and 493827, just over 121.5 BPM, reports 121 and 122.
    const Case cases[] = {{500000, 120, 120}, {60000000 / 500, 300, 300}, {60000000 / 20, 40, 40}, {493827, 121, 122}};
    for (const Case& c : cases) {
        KwTrel_TempoMap m{};
        TempoMap_Reset(&m, c.tempo, KW_KEY_NONE, kSig44);
        if (c.tempo == 500000) TempoMap_InsertChange(&m, 10, 500000, 0, 0);
        LONG lo = 0, hi = 0;
        TempoMap_GetBpmRange(&m, &lo, &hi);
        EXPECT_EQ(lo, c.low) << c.tempo;
        EXPECT_EQ(hi, c.high) << c.tempo;
        EXPECT_LE(lo, hi);
        TempoMap_FreeChanges(&m);
    }
}

TEST_F(MapFixture, ScaleClampAndRangeQueries) {
    TempoMap_InsertChange(&map, 1000, 250000, 0, 0);
    TempoMap_ScaleTempo(&map, 2.0);
    EXPECT_EQ(map.defaultTempo, 1000000u);  // half the BPM
    EXPECT_EQ(TempoMap_GetChange(&map, 0)->tempo, 500000u);
    EXPECT_EQ(TempoMap_ScaleTempo(&map, 0.0), E_INVALIDARG);
    // The limits are in tenths of a BPM. The default, now 60 BPM, rises to 70 (857142) and the
    // change, now 120, falls to 100 (600000).
    TempoMap_ClampTempos(&map, 700, 1000);  // 70..100 BPM
    EXPECT_EQ(map.defaultTempo, 600000000u / 700);
    EXPECT_EQ(TempoMap_GetChange(&map, 0)->tempo, 600000000u / 1000);
    EXPECT_EQ(TempoMap_TempoChangesInRange(&map, 0, 1000), 0);  // a change at the end does not count
    EXPECT_EQ(TempoMap_TempoChangesInRange(&map, 0, 1001), 1);
    EXPECT_EQ(TempoMap_TempoChangesInRange(&map, 1000, 50), 0);
}

// Changes at the ends of the 64-bit tick range (as a damaged or hostile file can hold them):
// the cumulative times and every conversion saturate, keep their order and never wrap.
TEST_F(MapFixture, ChangesFarOutSaturateInsteadOfOverflowing) {
    constexpr LONGLONG kMax = 0x7FFFFFFFFFFFFFFFll;
    constexpr LONGLONG kMin = -kMax - 1;
    ASSERT_EQ(TempoMap_InsertChange(&map, 98304, 500000, 0, 0), S_OK);
    // 2^62 ticks at over 200 units each pass the 64-bit limit, so this change and the next share
    // the time kMax.
    ASSERT_EQ(TempoMap_InsertChange(&map, 1ll << 62, 0xFFFFFFFFu, 0, 0), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&map, kMax, 250000, 0, 0), S_OK);
    EXPECT_EQ(TempoMap_GetChange(&map, 0)->time, 20000000);
    EXPECT_EQ(TempoMap_GetChange(&map, 1)->time, kMax);
    EXPECT_EQ(TempoMap_GetChange(&map, 2)->time, kMax);
    EXPECT_EQ(ToTime(kMax), kMax);
    EXPECT_EQ(ToTime(kMax - 1), kMax);
    // Negative saturation stops at -kMax, one above kMin, so a saturated time can be negated
    // without overflow.
    EXPECT_EQ(ToTime(kMin), -kMax);
    EXPECT_EQ(ToTick(kMax), kMax);
    EXPECT_LT(ToTick(kMin), 0);
    EXPECT_EQ(TempoMap_TimeSpan(&map, kMin, kMax), kMax);
    LONGLONG t = 0;
    // 1e300 does not fit a LONGLONG and C++ leaves that cast undefined, so the value must be
    // limited before it is converted.
    ASSERT_EQ(TempoMap_DoubleTicksToTime(&map, 1e300, &t), S_OK);
    EXPECT_EQ(t, kMax);

    // Changes at both ends: the tick distance between them leaves the 64-bit range.
    KwTrel_TempoMap ends{};
    TempoMap_Reset(&ends, 500000, KW_KEY_NONE, kSig44);
    ASSERT_EQ(TempoMap_InsertChange(&ends, kMin, 500000, 0, 0), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&ends, kMax, 400000, 0, 0), S_OK);
    EXPECT_EQ(TempoMap_GetChange(&ends, 0)->time, -kMax);
    EXPECT_EQ(TempoMap_GetChange(&ends, 1)->time, kMax);
    EXPECT_EQ(TempoMap_TimeToTick(&ends, kMax), kMax);
    TempoMap_FreeChanges(&ends);
}

// Random maps: tempo, key and signature changes at random ticks; every tick converts to a
// time and back to itself, and times keep their order.
TEST(TempoMapProperty, TicksRoundTripThroughRandomMaps) {
    std::mt19937_64 rng(1234);
    for (int m = 0; m < 200; ++m) {
        KwTrel_TempoMap map{};
        // Tempos span 40 to 300 BPM. Even at 300 a tick lasts about 81 time units, so rounding to
        // a whole unit cannot reach a neighbouring tick; the exact round trip depends on this.
        std::uniform_int_distribution<DWORD> tempoDist(60000000 / 300, 60000000 / 40);
        TempoMap_Reset(&map, tempoDist(rng), KW_KEY_NONE, kSig44);
        const int changes = static_cast<int>(rng() % 12);
        for (int c = 0; c < changes; ++c) {
            const LONGLONG tick = static_cast<LONGLONG>(rng() % (98304ull * 200));
            const int kind = static_cast<int>(rng() % 3);
            const DWORD tempo = kind == 0 ? tempoDist(rng) : 0;
            const LONG key = kind == 1 ? 48 + static_cast<LONG>(rng() % 12) : 0;
            const DWORD sig = kind == 2 ? (2u + rng() % 7) | ((rng() % 2 ? 4u : 8u) << 16) : 0;
            ASSERT_EQ(TempoMap_InsertChange(&map, tick, tempo, key, sig), S_OK);
        }
        std::uniform_int_distribution<LONGLONG> tickDist(0, 98304ll * 220);
        LONGLONG prevTick = -1, prevTime = -1;
        for (int k = 0; k < 300; ++k) {
            LONGLONG tick = tickDist(rng);
            // Every tenth probe sits one tick before, on or after a change, where picking the
            // wrong governing tempo would show.
            if (k % 10 == 0 && TempoMap_GetChangeCount(&map) > 0)
                tick = TempoMap_GetChange(&map, static_cast<LONG>(rng() % TempoMap_GetChangeCount(&map)))->tick +
                       static_cast<LONGLONG>(rng() % 3) - 1;
            if (tick < 0) tick = 0;
            const LONGLONG time = TempoMap_TickToTime(&map, tick);
            ASSERT_EQ(TempoMap_TimeToTick(&map, time), tick) << "map " << m << " tick " << tick;
            // Probes come in random order, so only a tick later than the previous one is compared,
            // and its time must be strictly greater.
            if (prevTick >= 0 && tick > prevTick) {
                ASSERT_GT(time, prevTime);
            }
            prevTick = tick;
            prevTime = time;
        }
        // Times back to ticks land within one tick of where they started.
        for (int k = 0; k < 100; ++k) {
            const LONGLONG time = static_cast<LONGLONG>(rng() % 2000000000ull);
            const LONGLONG tick = TempoMap_TimeToTick(&map, time);
            const LONGLONG back = TempoMap_TickToTime(&map, tick);
            // The length of one tick in time units; at 120 BPM it is 203.45, which allows a
            // difference of 204.
            const double tickTime = 10.0 * TempoMap_GetTempoAt(&map, tick) / 24576;
            ASSERT_LE(std::llabs(back - time), static_cast<LONGLONG>(tickTime) + 1) << "map " << m;
        }
        TempoMap_FreeChanges(&map);
    }
}

}  // namespace
