// Tests of the time code arithmetic: drop-frame labels, whole-day round trips at every
// format, day wrap, stepping, times and typed text.
#include <gtest/gtest.h>

#include <string>

#include "kernel/foundation/smpte.h"

namespace {
// Checks the conversions between time code labels, frame counts and times, and the arithmetic
// built on them. Tc makes a label for a format number, a KWSMPTE call changes or reads it, and Is
// compares the resulting fields. Formats 1 to 5 are run through whole days, while format 0 appears
// where a value is not a time code. Format 2 is the one whose labels skip numbers, so most of the
// special cases concern it.
_smpteval Tc(DWORD format, DWORD h, DWORD m, DWORD s, DWORD f) { return _smpteval{format, h, m, s, f, 0}; }

::testing::AssertionResult Is(const _smpteval& v, DWORD h, DWORD m, DWORD s, DWORD f) {
    // Format and reserved are left out of this comparison; the typed text test checks them
    // separately.
    if (v.hours == h && v.minutes == m && v.seconds == s && v.frames == f) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << v.hours << ":" << v.minutes << ":" << v.seconds << ":" << v.frames;
}
}  // namespace

TEST(Smpte, DropFrameLabels) {
    // Format 2 skips frames 0 and 1 of each minute except every tenth, so count 1800 is
    // 0:01:00:02. Ten minutes hold 18000 - 9 * 2 = 17982 frames, an hour 6 * 17982 = 107892 and a
    // day 24 * 107892 = 2589408, which is why that last count wraps to zero.
    const struct {
        DWORD count, h, m, s, f;
    } cases[] = {
        {1800, 0, 1, 0, 2}, {17982, 0, 10, 0, 0}, {107892, 1, 0, 0, 0}, {2589407, 23, 59, 59, 29}, {2589408, 0, 0, 0, 0},
        {1799, 0, 0, 59, 29},
    };
    for (const auto& c : cases) {
        _smpteval v = Tc(2, 0, 0, 0, 0);
        KWSMPTE_FrameCountToSMPTE(&v, c.count);
        EXPECT_TRUE(Is(v, c.h, c.m, c.s, c.f)) << c.count;
    }
    // 0:01:00:00 is a label that format 2 skips; it still converts, to the same count as
    // 0:01:00:02.
    _smpteval skipped = Tc(2, 0, 1, 0, 0);
    EXPECT_EQ(1800u, KWSMPTE_SMPTEToFrameCount(&skipped));
}

TEST(Smpte, EveryFrameOfADayRoundTripsInEveryFormat) {
    for (DWORD format = 1; format <= 5; ++format) {
        const DWORD day = KwSmpte_DayFrames(format);
        _smpteval prev = Tc(format, 0, 0, 0, 0);
        for (DWORD count = 0; count < day; ++count) {
            _smpteval v = Tc(format, 0, 0, 0, 0);
            KWSMPTE_FrameCountToSMPTE(&v, count);
            // A fatal check, so that one wrong rule stops the test instead of reporting millions
            // of frames.
            ASSERT_EQ(count, KWSMPTE_SMPTEToFrameCount(&v)) << "format " << format;
            if (count) {
                // consecutive counts are consecutive labels
                KWSMPTE_IncrementByFrame(&prev, 0);
                ASSERT_EQ(0, KWSMPTE_SMPTECompare(&prev, &v)) << "format " << format << " count " << count;
            }
            prev = v;
        }
        // prev now holds the last label of the day, and one more step must wrap to zero.
        KWSMPTE_IncrementByFrame(&prev, 0);
        EXPECT_TRUE(Is(prev, 0, 0, 0, 0)) << format;
    }
}

TEST(Smpte, AddSubtractWrapTheDay) {
    _smpteval a = Tc(1, 23, 59, 59, 29);
    const _smpteval one = Tc(1, 0, 0, 0, 1);
    KWSMPTE_AddSMPTE(&a, &one);
    EXPECT_TRUE(Is(a, 0, 0, 0, 0));
    KWSMPTE_SubtractSMPTE(&a, &one);
    EXPECT_TRUE(Is(a, 23, 59, 59, 29));
    // The sum is made on frame counts: 1799 + 1 = 1800, whose label is 0:01:00:02.
    _smpteval d = Tc(2, 0, 0, 59, 29);
    const _smpteval oneDrop = Tc(2, 0, 0, 0, 1);
    KWSMPTE_AddSMPTE(&d, &oneDrop);
    EXPECT_TRUE(Is(d, 0, 1, 0, 2));
    _smpteval none = Tc(0, 5, 5, 5, 5);
    const _smpteval noneToo = Tc(0, 1, 1, 1, 1);
    KWSMPTE_SubtractSMPTE(&none, &noneToo);  // neither is a time code: both count as 0
    EXPECT_TRUE(Is(none, 0, 0, 0, 0));
    EXPECT_EQ(-1, KWSMPTE_SMPTECompare(&one, &a));
    EXPECT_EQ(1, KWSMPTE_SMPTECompare(&a, &one));
}

TEST(Smpte, Stepping) {
    // The rows cover the carry at the last frame of a second, which is 29, 24 or 23 depending on
    // the format. Format 5 also ends at 29 but skips no labels, so 0:00:59:29 steps to 0:01:00:00.
    const struct {
        DWORD format, h, m, s, f;
        bool forward;
        DWORD wh, wm, ws, wf;
    } cases[] = {
        {2, 0, 0, 59, 29, true, 0, 1, 0, 2},  {2, 0, 9, 59, 29, true, 0, 10, 0, 0}, {2, 0, 1, 0, 2, false, 0, 0, 59, 29},
        {5, 0, 0, 59, 29, true, 0, 1, 0, 0},  {3, 0, 0, 0, 24, true, 0, 0, 1, 0},   {4, 23, 59, 59, 23, true, 0, 0, 0, 0},
        {1, 0, 0, 0, 0, false, 23, 59, 59, 29}, {2, 0, 10, 0, 0, false, 0, 9, 59, 29},
    };
    for (const auto& c : cases) {
        _smpteval v = Tc(c.format, c.h, c.m, c.s, c.f);
        if (c.forward) KWSMPTE_IncrementByFrame(&v, 0);
        else KWSMPTE_DeccrementByFrame(&v, 0);
        EXPECT_TRUE(Is(v, c.wh, c.wm, c.ws, c.wf)) << c.format << " " << c.m << ":" << c.s << ":" << c.f;
    }
}

TEST(Smpte, Times) {
    _smpteval v = Tc(2, 0, 0, 0, 0);
    // Times are in units of 100 ns, so this is one second. It holds about 29.97 frames, and the
    // unfinished frame is dropped, giving 29.
    KWSMPTE_NanoToSMPTE(10000000, &v);
    EXPECT_TRUE(Is(v, 0, 0, 0, 29));
    const _smpteval ebu = Tc(3, 0, 0, 1, 0);
    EXPECT_EQ(10000000, KWSMPTE_SMPTEToNanos(&ebu));
    const _smpteval ntsc = Tc(5, 0, 0, 1, 0);
    // Format 5 numbers 30 frames to a second but runs at 30000/1001 a second, so 30 frames last
    // 1.001 s.
    EXPECT_EQ(10010000, KWSMPTE_SMPTEToNanos(&ntsc));
    // Each label's time maps back to the same label, at every format.
    for (DWORD format = 1; format <= 5; ++format)
        for (DWORD count = 0; count < 200000; count += 997) {
            _smpteval a = Tc(format, 0, 0, 0, 0), b = Tc(format, 0, 0, 0, 0);
            KWSMPTE_FrameCountToSMPTE(&a, count);
            // The time of a label may not be a whole number of units, so the two conversions must
            // round in ways that fit together or the label would slip back by a frame.
            KWSMPTE_NanoToSMPTE(KWSMPTE_SMPTEToNanos(&a), &b);
            EXPECT_EQ(0, KWSMPTE_SMPTECompare(&a, &b)) << format << " " << count;
        }
    const _smpteval like = Tc(0, 0, 0, 2, 15);
    // The given rate also turns seconds into frames: 2 * 10 + 15 = 35, which lasts 3.5 s.
    EXPECT_EQ(35000000, KWSMPTE_SmpteLikeToNanos(10.0, &like));  // 35 frames at 10 a second
}

TEST(Smpte, TypedText) {
    // Without colons the digits are taken in pairs from the right: 10203 is 0:01:02:03. Fields
    // that are too large carry upwards: in 25:61:61:24 at 24 frames the seconds become 62, the
    // minutes 62 and the hours 26, which wraps to 2:02:02:00. A fifth field is not read, and the
    // result is then a space instead of 0.
    const struct {
        DWORD format;
        const char* text;
        DWORD h, m, s, f;
        int stop;
    } cases[] = {
        {3, "1:2:3:4", 1, 2, 3, 4, 0},   {1, "10203", 0, 1, 2, 3, 0},  {3, "0:0:0:30", 0, 0, 1, 5, 0},
        {1, "1:", 0, 0, 1, 0, 0},        {1, "123456", 0, 12, 34, 56 % 30, 0}, {1, "1:2:3:4:5", 1, 2, 3, 4, ' '},
        {4, "25:61:61:24", 2, 2, 2, 0, 0}, {1, "", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The nines and the 77 make a field that the parser fails to set show up, even for empty
        // text.
        _smpteval v = Tc(c.format, 9, 9, 9, 9);
        v.reserved = 77;
        EXPECT_EQ(c.stop, KWSMPTE_TextToSMPTE(c.text, &v)) << c.text;
        EXPECT_EQ(c.format, v.format);
        EXPECT_EQ(0u, v.reserved);
        // Frame 56 at 30 a second is one second and 26 frames, so 34 seconds become 35; this row
        // is compared with its own values, not with those in the table.
        if (std::string(c.text) == "123456") {
            EXPECT_TRUE(Is(v, 0, 12, 35, 26)) << c.text;  // 56 frames carry into the seconds
        } else {
            EXPECT_TRUE(Is(v, c.h, c.m, c.s, c.f)) << c.text;
        }
    }
}
