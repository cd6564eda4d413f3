// Tests of time positions as text: every format code to text, typed texts read back to the
// same position, musical positions in ticks, limits and defaults, labelled values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/foundation/locale.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/timetext.h"

namespace {

// Time is counted in units of 100 nanoseconds, so ten million make a second.
constexpr KWNANOTIME kSec = 10000000;

// One set of settings serves all codes and keeps the sums easy: at 120 beats a minute a beat lasts
// half a second and a measure of four beats two seconds. With 960 ticks to the quarter, a measure
// has 3840 ticks. The offset stays 0.
_kwposfmt Format(DWORD code) {
    _kwposfmt f{};
    f.code = code;
    f.sampleRate = 44100;
    f.frameRate = 30;
    f.tempo = 120;
    f.beatValue = 4;
    f.beatsPerMeasure = 4;
    f.ticksPerQuarter = 960;
    return f;
}

// Besides returning the text, this checks in passing that the reported length is the real length
// of the string.
std::string Text(const _kwposfmt& f, KWNANOTIME t, DWORD flags = 0) {
    char out[KW_PRINTF_MAXTEXT];
    const int n = KwNanoTimeToTextEx(out, &f, t, flags);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(out));
    return out;
}

class TimeText : public ::testing::Test {
protected:
    // Starting from empty locale items keeps the separators in the expected texts independent of
    // the settings of the machine.
    void SetUp() override { KwLocale_RefreshFrom(KWLOCALEITEMS{}); }
};

}  // namespace

TEST_F(TimeText, FormatsToText) {
    // Some rows worked through: 3723.5 seconds are 1 hour, 2 minutes and 3.5 seconds, while 25
    // hours wrap round to 1. Code 5 turns 2.5 seconds into 5 beats, one measure and one beat,
    // shown as 2.2 counting from one; code 13 shows the same place as 1.1. For codes 15 and 16,
    // 100 seconds are 3000 frames, which is 75 times 40, or 187 times 16 with 8 left over.
    const struct {
        DWORD code;
        KWNANOTIME time;
        DWORD flags;
        const char* want;
    } cases[] = {
        {0, kSec, 0, "44,100"},
        {0, -kSec, 0, "-44,100"},
        {1, 37235 * kSec / 10, 0, "01:02:03.500"},
        {1, 37235 * kSec / 10, KWTIME_SHORT, "01:02:03"},
        {1, 25 * 3600 * kSec, 0, "01:00:00.000"},
        {2, 19 * kSec / 10, KWTIME_SHORT, "1"},
        {2, 15 * kSec / 10, 0, "1.500"},
        {3, 15 * kSec / 10, 0, "00:00:01.15"},
        {4, 2 * kSec, 0, "60.000"},
        {5, 0, 0, "1.1.000"},
        {5, 0, KWTIME_ABSOLUTE, "0.0.000"},
        {5, 25 * kSec / 10, 0, "2.2.000"},
        {13, 25 * kSec / 10, KWTIME_SHORT, "1.1"},
        {6, kSec, 0, "00:00:00:29"},
        {7, kSec, 0, "00:00:01:00"},
        {8, 60 * kSec, 0, "00:00:59;28"},
        {9, kSec, 0, "00:00:01:00"},
        {10, kSec / 2, 0, "00:00:00:12"},
        {11, 12345, 0, "12,345"},
        {12, 12345, 0, "1,235"},
        {14, 3 * kSec, 0, "6.000"},
        {15, 100 * kSec, 0, "75+0"},
        {16, 100 * kSec, 0, "187+8"},
        {17, kSec + kSec / 75, 0, "00:00:01:01"},
        {99, 42, 0, "42"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, Text(Format(c.code), c.time, c.flags)) << "code " << c.code;
    _kwposfmt film = Format(15);
    // The frame rate of the settings is used: 24 frames for 100 seconds are 2400, which is 60
    // times 40.
    film.frameRate = 24;
    EXPECT_EQ("60+0", Text(film, 100 * kSec));
}

TEST_F(TimeText, OffsetSubtractedUnlessAbsolute) {
    _kwposfmt f = Format(11);
    f.offset = 10;
    // Going to text subtracts the offset, 2 - 10 = -8. Reading adds it back, so "-2" becomes 8.
    EXPECT_EQ("-8", Text(f, 2));
    EXPECT_EQ("2", Text(f, 2, KWTIME_ABSOLUTE));
    EXPECT_EQ(8, KwTextToNanoTimeToken("-2", &f, FALSE, nullptr));
}

TEST_F(TimeText, TypedTextsReadBackToTheSamePosition) {
    // Codes 4, 14, 15 and 16 are not in the list. For the others the texts are compared and not
    // the times, because a text with few digits cannot hold the exact time.
    for (DWORD code : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 17u}) {
        const _kwposfmt f = Format(code);
        for (KWNANOTIME t : {KWNANOTIME{0}, kSec, 3723 * kSec + kSec / 2, 4 * kSec, 59 * kSec}) {
            const std::string text = Text(f, t);
            const KWNANOTIME back = KwTextToNanoTimeToken(text.c_str(), &f, FALSE, nullptr);
            // Shown and read again, the position shows the same text.
            EXPECT_EQ(text, Text(f, back)) << "code " << code << " text " << text;
        }
    }
}

TEST_F(TimeText, ParsingRules) {
    const _kwposfmt clock = Format(1);
    // The flag decides what the last field means. Without it "1:30" is 1 second and 30 hundredths;
    // with it, 1 minute and 30 seconds. A lone number is in seconds either way.
    EXPECT_EQ(13 * kSec / 10, KwTextToNanoTimeToken("1:30", &clock, FALSE, nullptr));
    EXPECT_EQ(90 * kSec, KwTextToNanoTimeToken("1:30", &clock, TRUE, nullptr));
    EXPECT_EQ(90 * kSec, KwTextToNanoTimeToken("90", &clock, FALSE, nullptr));
    EXPECT_EQ(90 * kSec, KwTextToNanoTimeToken("90", &clock, TRUE, nullptr));
    // The minus sign must apply to the whole time, since the fields it stands before are all zero
    // here.
    EXPECT_EQ(-(kSec / 2), KwTextToNanoTimeToken(" -0:0:0.5", &clock, FALSE, nullptr));
    // Digits after the point are a fraction, so .05 is 50 milliseconds and not 5.
    EXPECT_EQ(50 * 10000, KwTextToNanoTimeToken("0:0.05", &clock, FALSE, nullptr));
    const _kwposfmt frames = Format(3);
    EXPECT_EQ(kSec, KwTextToNanoTimeToken("1:", &frames, FALSE, nullptr));
    const _kwposfmt samples = Format(0);
    const char* text = "44,100 rest";
    const char* end = nullptr;
    EXPECT_EQ(kSec, KwTextToNanoTimeToken(text, &samples, FALSE, &end));
    // The end pointer stops right after the number, its grouping comma included, and before the
    // space.
    EXPECT_EQ(text + 6, end);
    // Enormous entries are clamped to what fits a time.
    EXPECT_GT(KwTextToNanoTimeToken("99999999999999999999", &samples, FALSE, nullptr), 0);
    const _kwposfmt secs = Format(2);
    // clamped to 230,584,300,921 seconds (exact up to the double's rounding)
    EXPECT_NEAR(2.30584300921e18, static_cast<double>(KwTextToNanoTimeToken("999999999999", &secs, FALSE, nullptr)), 1e4);
}

TEST_F(TimeText, DefaultsAndLimits) {
    _kwposfmt f = Format(0);
    EXPECT_EQ(777, KwTextToNanoTimeTokenEx("xyz", &f, FALSE, 777, 0, 1000, nullptr));
    EXPECT_EQ(777, KwTextToNanoTimeTokenEx("   ", &f, FALSE, 777, 0, 1000, nullptr));
    // The text means one second, or 10,000,000 units, and is cut to the upper limit of 1000.
    EXPECT_EQ(1000, KwTextToNanoTimeTokenEx("44100", &f, FALSE, 777, 0, 1000, nullptr));
    f.offset = 5;
    // Once the format has an offset, an unreadable text gives that offset and not the default
    // passed in.
    EXPECT_EQ(5, KwTextToNanoTimeTokenEx("xyz", &f, FALSE, 777, 0, 1000, nullptr));
    const _kwposfmt beats = Format(14);
    // Code 14 can be shown but not read back.
    EXPECT_EQ(0, KwTextToNanoTimeToken("12", &beats, FALSE, nullptr));
}

TEST_F(TimeText, MusicalPositionsInTicks) {
    const _kwposfmt f = Format(5);
    char out[KW_PRINTF_MAXTEXT];
    // Measures have no number 0 when counted from one: the tick just before 1.1.000 is the last
    // one of measure -1.
    KwTicksToText(out, &f, -1, TRUE, FALSE, 1);
    EXPECT_STREQ("-1.4.959", out);
    KwTicksToText(out, &f, 0, TRUE, FALSE, 1);
    EXPECT_STREQ("1.1.000", out);
    KwTicksToText(out, &f, 3840 + 960 + 5, FALSE, TRUE, 1);
    EXPECT_STREQ("1.1", out);
    LONGLONG m, b, t;
    // The text counts from one but the parts come back counted from zero, so 2.2.5 is 1 * 3840 + 1
    // * 960 + 5 = 4805 ticks.
    EXPECT_EQ(3840 + 960 + 5, KwTextToMeasuresBeatsTicks(" 2.2.5", &f, 1, 1, &m, &b, &t));
    EXPECT_EQ(1, m);
    EXPECT_EQ(1, b);
    EXPECT_EQ(5, t);
    EXPECT_EQ(-3840, KwTextToTicks("-1.1.0", &f, 1, 1));
    // Round trip through text, one-based, for a range of positions.
    for (LONGLONG ticks = -8000; ticks < 8000; ticks += 137) {
        KwTicksToText(out, &f, ticks, TRUE, FALSE, 1);
        // Negative positions are formatted too, but their texts are not compared after reading
        // back.
        if (ticks >= 0) {
            EXPECT_EQ(ticks, KwTextToTicks(out, &f, 1, 1)) << out;
        }
    }
    const _kwposfmt zero{};
    EXPECT_GT(KwTicksToText(out, &zero, 100, TRUE, FALSE, 0), 0);  // no meter: no division by zero
    EXPECT_EQ(0, KwTextToNanoTimeToken("1.1.0", &zero, FALSE, nullptr));
}

TEST_F(TimeText, LabelledValues) {
    EXPECT_STREQ("123.4 dB", KwGetLabeledStringFixed(1234, 1, 0, " dB"));
    // A value below the floor of -960 is shown as minus infinity, and the label is dropped.
    EXPECT_STREQ("-Inf.", KwGetLabeledStringFixed(-1000, 1, -960, " dB"));
    EXPECT_STREQ("1,234", KwGetLabeledStringFixed(1234, 0, 0, nullptr));
    EXPECT_STREQ("-6.02 dB", KwGetLabeledStringFloat(-6.02f, 2, -96.0f, " dB"));
    // The decimals are cut off and not rounded. A floor of 0 means no floor, or -6.9 would be
    // shown as minus infinity.
    EXPECT_STREQ("-6", KwGetLabeledStringFloat(-6.9f, 0, 0.0f, nullptr));
}

TEST(NanoTimeSamples, Conversions) {
    EXPECT_EQ(44100, KwNanoTimeToSamples(kSec, 44100));
    EXPECT_EQ(kSec, KwSamplesToNanoTime(44100, 44100));
    EXPECT_EQ(0, KwSamplesToNanoTime(44100, 0));
    // 114 units are 0.503 of a sample at this rate, just over the half that rounds up.
    EXPECT_EQ(1, KwNanoTimeToSamples(114, 44100));  // rounds to nearest
}
