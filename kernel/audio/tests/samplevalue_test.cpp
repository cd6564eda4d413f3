// One-sample helpers: truncation toward zero before clamping, the 24-bit placements, the
// per-type reads and writes (types without a path read -1.0 and write nothing), the two MulDivs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kernel/audio/samplevalue.h"

namespace {

// Checks the single-sample conversions and the two integer scalings against literal results.
// Doubles are first converted to the integer widths; then put, get and copy are chained, so that
// what one call writes the next one reads. The left-aligned integer helpers and both MulDiv
// variants follow, the latter on the same operands. Comparisons are exact, because the expected
// values already include the rounding.
TEST(SampleValue, DoubleToIntegerTruncatesThenClamps) {
    struct Case { double x; int16_t i16; uint8_t u8; int32_t i32; int32_t i24; } cases[] = {
        {0.99999, 32767, 0xFF, 2147462173, 8388524},
        {-1.0, -32768, 0x00, INT32_MIN, -8388608},
        {1.0, 32767, 0xFF, INT32_MAX, 8388607},
        {2.0, 32767, 0xFF, INT32_MAX, 8388607},
        {-1.5, -32768, 0x00, INT32_MIN, -8388608},
        {-0.00002, 0, 0x80, -42949, -167},  // toward zero, never to -1
        {0.0, 0, 0x80, 0, 0},
        {NAN, 0, 0x80, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KwAudio_DoubleToInt16(c.x), c.i16) << c.x;
        EXPECT_EQ(KwAudio_DoubleToUInt8(c.x), c.u8) << c.x;
        EXPECT_EQ(KwAudio_DoubleToInt32(c.x), c.i32) << c.x;
        EXPECT_EQ(KwAudio_DoubleToInt24In32(c.x), c.i24) << c.x;
        uint8_t b[4] = {0, 0, 0, 0xEE};
        EXPECT_EQ(KwAudio_DoubleToInt24(b, c.x), b);
        // The bytes go into the top 24 bits and come back down by 8, so that bit 23 becomes the
        // sign: 00 00 80 gives 0x80000000, then -8388608.
        const int32_t packed = static_cast<int32_t>((b[0] << 8) | (b[1] << 16) | (uint32_t(b[2]) << 24)) >> 8;
        EXPECT_EQ(packed, c.i24) << c.x;
        EXPECT_EQ(b[3], 0xEE);
    }
}

TEST(SampleValue, Int24ToDouble) {
    EXPECT_EQ(KwAudio_Int24ToDouble(0x800000), -1.0);
    EXPECT_EQ(KwAudio_Int24ToDouble(0x7FFFFF), 0.99999988079071044921875);
    // The low 24 bits hold 1, and 1 / 8388608 equals 2 / 16777216.
    EXPECT_EQ(KwAudio_Int24ToDouble(0xFF000001), 2.0 / 16777216.0);  // the top byte is ignored
}

TEST(SampleValue, ReadsAndWritesEveryType) {
    struct Case { KWSAMPLETYPE type; double value; double readBack; } cases[] = {
        {KWST_PCM8, -0.5, -0.5},      {KWST_PCM16, 0.25, 0.25},        {KWST_PCM24, -0.75, -0.75},
        {KWST_PCM32, 0.125, 0.125},   {KWST_FLOAT32, 0.1, double(0.1f)}, {KWST_FLOAT64, 0.1, 0.1},
        {KWST_PCM24IN32, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        uint8_t buf[32];
        std::memset(buf, 0xAB, sizeof buf);
        // The index counts samples, not bytes: a 24-bit sample 2 starts at byte 6, and bytes 0 to
        // 5 must keep the prefill.
        KwAudio_PutSampleFromDouble(c.type, buf, 2, c.value);
        EXPECT_EQ(KwAudio_GetSampleAsDouble(c.type, buf, 2), c.readBack) << c.type;
        const DWORD bytes = KwAudio_BytesFromSampleType(c.type);
        for (DWORD i = 0; i < 2 * bytes; ++i) EXPECT_EQ(buf[i], 0xAB) << "sample 0/1 of type " << c.type;
        uint8_t copy[8] = {};
        KwAudio_CopyOneSample(c.type, copy, buf + 2 * bytes);
        EXPECT_EQ(KwAudio_GetSampleAsDouble(c.type, copy, 0), c.readBack);
    }
    // -1.0 is also the value of a full-scale negative sample, so a caller has to check the type
    // and cannot rely on the result to detect an unreadable one.
    for (KWSAMPLETYPE t : {KWST_PCM8S, KWST_PCM16BE, KWST_PCM24BE, KWST_PCM32BE, KWST_NONE}) {
        uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(KwAudio_GetSampleAsDouble(t, buf, 0), -1.0);
        KwAudio_PutSampleFromDouble(t, buf, 0, 0.5);
        EXPECT_EQ(buf[0], 1);
        EXPECT_EQ(buf[1], 2);
    }
    uint8_t a[3] = {9, 9, 9}, b[3] = {1, 2, 3};
    // Copying works for this type although get and put have no path for it. KWST_NONE copies
    // nothing, so a[0] below stays 1 and does not become 2.
    KwAudio_CopyOneSample(KWST_PCM24BE, a, b);
    EXPECT_EQ(a[2], 3);
    KwAudio_CopyOneSample(KWST_NONE, a, b + 1);
    EXPECT_EQ(a[0], 1);
}

TEST(SampleValue, IntegerSampleValuesAndRounding) {
    const uint8_t u8 = 0x00;
    EXPECT_EQ(kwaudio::GetIntSample(KWST_PCM8, &u8, 0), -128);
    const uint8_t p24[3] = {0x01, 0x00, 0x80};
    // 24-bit samples are left-aligned in the 32-bit result, bytes 01 00 80 giving 0x80000100,
    // while 8-bit ones keep their own range, 0x00 giving -128.
    EXPECT_EQ(kwaudio::GetIntSample(KWST_PCM24, p24, 0), static_cast<int32_t>(0x80000100u));
    uint8_t out[3];
    kwaudio::PutIntSample(KWST_PCM24, out, 0, static_cast<int32_t>(0x80000100u));
    EXPECT_EQ(std::memcmp(out, p24, 3), 0);
    // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    EXPECT_EQ(kwaudio::RoundToInt32(2.5), 2);
    EXPECT_EQ(kwaudio::RoundToInt32(3.5), 4);
    EXPECT_EQ(kwaudio::RoundToInt32(-1.5), -2);
    EXPECT_EQ(kwaudio::RoundToInt32(-7.2), -7);
}

// The two scalings side by side: they differ exactly where a caller would notice (halves,
// negative quotients, a zero divisor, quotients outside 32 bits).
TEST(SampleValue, MulDivTruncatingAndRounding) {
    // The two report failure differently. A quotient too large gives INT32_MAX when truncating and
    // -1 when rounding; a zero divisor gives 0 and -1. These are also ordinary quotients, so a
    // caller must check the operands beforehand to tell them apart.
    struct Case {
        int32_t a, b, c;
        int32_t truncated, rounded;
    } cases[] = {
        {3, 5, 2, 7, 8},                                 // 7.5
        {-3, 5, 2, -7, -8},                              // halves away from zero, not to even
        {3, 1, 2, 1, 2},
        {-3, 1, 2, -1, -2},
        {5, 1, -2, -2, -3},                              // negative divisor
        {7, 1, 3, 2, 2},                                 // below a half: both down
        {8, 1, 3, 2, 3},                                 // above a half
        {600000, 48000, 250000, 115200, 115200},         // four beats at 100 BPM, 48 kHz
        {500000, 44100, 250000, 88200, 88200},
        {44100, 25, 1000, 1102, 1103},                   // 25 ms at 44.1 kHz: 1102.5
        {70000, 70000, 70000, 70000, 70000},             // the product needs 64 bits
        {2000000000, 2000000000, 1000000000, INT32_MAX, -1},  // quotient beyond 32 bits
        {INT32_MIN, 1, -1, INT32_MAX, -1},
        {5, 5, 0, 0, -1},                                // zero divisor
        {0, 7, 0, 0, -1},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.truncated, KwMulDiv(k.a, k.b, k.c)) << k.a << " " << k.b << " " << k.c;
        EXPECT_EQ(k.rounded, KwMulDivRound(k.a, k.b, k.c)) << k.a << " " << k.b << " " << k.c;
    }
}

}  // namespace
