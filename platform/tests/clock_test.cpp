// Clocks and calendar conversions: known dates, leap days and range limits of the FILETIME and
// SYSTEMTIME conversions (checked against the C library's own calendar), local-zone shifts,
// comparisons, DOS dates and the behaviour of the counters.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/clock.h"
#include "platform/sync.h"

namespace {

// Joins the two halves into one count of 100 ns units. The high half is widened before the shift,
// because shifting a 32-bit value by 32 bits is undefined.
ULONGLONG Ticks(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Inverse of Ticks: the first cast keeps the low 32 bits and the shift moves the rest down, so
// 0x180000000 becomes low 0x80000000 and high 1.
FILETIME Ft(ULONGLONG t) {
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// Builds a SYSTEMTIME without range checks, so the tests can also make impossible dates with it.
// The day of the week stays 0, and conversions to FILETIME are expected to succeed regardless:
// 1601-01-01 was a Monday, yet it goes in with 0.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

// Runs a block with the process's time zone set to `zone`, then restores it.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        // The text is copied before setenv runs, since the pointer from getenv may no longer hold
        // the old value once the variable changes.
        if (had_) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again. The environment belongs to the whole process, so
        // other threads must not be using the zone while a scope is open.
        tzset();
    }
    ~ZoneScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Keeps "TZ was not set" apart from "TZ was empty". The two can mean different zones, so the
    // destructor unsets the variable in the first case instead of writing an empty string.
    bool had_ = false;
    std::string old_;
};

TEST(FileTimes, KnownDatesConvertBothWays) {
    struct Case {
        SYSTEMTIME st;
        // Expected 100 ns units since 1601. One millisecond is 10000 units, so the row for
        // 2000-02-29 23:59:59.999 lies exactly 10000 below the one for 2000-03-01. The 2038 row is
        // 2^31 seconds after 1970, just past the range of a signed 32-bit time.
        ULONGLONG ticks;
        // Counted from Sunday as 0, so Monday 1601-01-01 is 1. It is compared with the result of
        // the way back, as the input carries no weekday.
        WORD dayOfWeek;
    } cases[] = {
        {St(1601, 1, 1), 0, 1},
        {St(1970, 1, 1), 116444736000000000ULL, 4},
        {St(1601, 1, 1, 0, 0, 0, 1), 10000, 1},
        {St(1980, 1, 1), 119600064000000000ULL, 2},
        {St(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ULL, 2},
        {St(2000, 3, 1), 125963424000000000ULL, 3},
        {St(2038, 1, 19, 3, 14, 8), 137919572480000000ULL, 2},
    };
    for (const auto& c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
        EXPECT_EQ(Ticks(ft), c.ticks) << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMinute, c.st.wMinute);
        EXPECT_EQ(back.wSecond, c.st.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.st.wYear;
    }
}

TEST(FileTimes, EveryDayAgreesWithTheCLibraryCalendar) {
    // Days from 1601 to 2401 in steps that visit every month and leap-day position.
    for (long long day = 0; day < 292000; day += 13) {
        // 11644473600 is the number of seconds from 1601 to 1970, so day 0 gives -11644469877.
        // Dates before 1970 need a signed time_t that is wide enough for such values.
        const long long secs = day * 86400 - 11644473600LL + 3723;  // 01:02:03 of that day
        const time_t t = static_cast<time_t>(secs);
        tm ref{};
        ASSERT_NE(gmtime_r(&t, &ref), nullptr);
        // The same instant in 100 ns units: 86400 s a day gives 864000000000, and 3723 s gives
        // 37230000000. It is worked out separately from secs, so the C library's calendar serves
        // as an independent reference.
        const ULONGLONG ticks = static_cast<ULONGLONG>(day) * 864000000000ULL + 37230000000ULL;
        FILETIME ft = Ft(ticks);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        // The C library counts years from 1900 and months from 0, so 1601 arrives as tm_year -299
        // and January as tm_mon 0.
        ASSERT_EQ(st.wYear, ref.tm_year + 1900) << day;
        ASSERT_EQ(st.wMonth, ref.tm_mon + 1) << day;
        ASSERT_EQ(st.wDay, ref.tm_mday) << day;
        ASSERT_EQ(st.wDayOfWeek, ref.tm_wday) << day;
        ASSERT_EQ(st.wHour, 1);
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        ASSERT_EQ(Ticks(back), ticks) << day;
    }
}

TEST(FileTimes, InvalidSystemTimesAndOutOfRangeFileTimesFail) {
    struct Case {
        const char* what;
        SYSTEMTIME st;
    } cases[] = {
        {"month 0", St(2000, 0, 1)},
        {"month 13", St(2000, 13, 1)},
        {"day 0", St(2000, 1, 0)},
        {"Feb 29 1900", St(1900, 2, 29)},
        {"Feb 30 2000", St(2000, 2, 30)},
        {"Apr 31", St(2001, 4, 31)},
        {"hour 24", St(2000, 1, 1, 24)},
        {"minute 60", St(2000, 1, 1, 0, 60)},
        {"second 60", St(2000, 1, 1, 0, 0, 60)},
        {"ms 1000", St(2000, 1, 1, 0, 0, 0, 1000)},
        {"year 1600", St(1600, 12, 31)},
        {"year 30828", St(30828, 1, 1)},
    };
    for (const auto& c : cases) {
        FILETIME ft{123, 456};
        // Clears the thread's error code, so that a value left by the previous row cannot pass for
        // the one this call should set.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&c.st, &ft)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    }
    // The last millisecond of 30827 is the upper end that SystemTimeToFileTime accepts; the table
    // above has the first day of 30828 refused.
    SYSTEMTIME last = St(30827, 12, 31, 23, 59, 59, 999);
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&last, &ft));
    SYSTEMTIME leap = St(2024, 2, 29);
    EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));

    // Values with the top bit set are refused, and the largest value below that still converts. It
    // falls in 30828, a year the opposite conversion refuses, so a round trip does not hold at the
    // very top of the range.
    FILETIME tooBig = Ft(0x8000000000000000ULL);
    SYSTEMTIME st{};
    EXPECT_FALSE(FileTimeToSystemTime(&tooBig, &st));
    FILETIME biggest = Ft(0x7FFFFFFFFFFFFFFFULL);
    EXPECT_TRUE(FileTimeToSystemTime(&biggest, &st));
    EXPECT_EQ(st.wYear, 30828);
}

TEST(FileTimes, SubMillisecondPartIsDroppedBySystemTime) {
    // 12345678 units are 1234.5678 ms. Expecting 234 and not 235 below pins down that the
    // remainder is cut off, not rounded.
    FILETIME ft = Ft(116444736000000000ULL + 12345678);  // 1.2345678 s after 1970
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_EQ(st.wMilliseconds, 234);
}

TEST(FileTimes, LocalShiftsUseTheZoneOffsetAndAreInverse) {
    struct Case {
        const char* zone;
        // The sign is the reverse of the one in the TZ text, where the number is what must be
        // added to local time to get UTC: "XYZ-2" is two hours ahead (7200) and "ABC+5:30" is
        // behind (-19800).
        long long offsetSeconds;  // local minus UTC
    } cases[] = {{"UTC0", 0}, {"XYZ-2", 7200}, {"ABC+5:30", -19800}};
    for (const auto& c : cases) {
        ZoneScope zone(c.zone);
        FILETIME utc = Ft(133000000000000000ULL);
        FILETIME local{}, back{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local)) << c.zone;
        // For a zone behind UTC the unsigned subtraction wraps, and the cast to a signed type
        // turns it back into the negative shift, here -198000000000 for "ABC+5:30".
        EXPECT_EQ(static_cast<long long>(Ticks(local) - Ticks(utc)), c.offsetSeconds * 10000000LL) << c.zone;
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(Ticks(back), Ticks(utc)) << c.zone;
    }
    // This zone is ahead of UTC, so going from local time to UTC subtracts two hours, or
    // 72000000000 units, from a value of only 1000.
    ZoneScope zone("XYZ-2");
    FILETIME early = Ft(1000), out{};
    SetLastError(0);
    EXPECT_FALSE(LocalFileTimeToFileTime(&early, &out)) << "a shift below 1601 must not wrap";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(FileTimes, CompareOrdersByFullValue) {
    struct Case {
        ULONGLONG a, b;
        LONG expected;
    } cases[] = {
        {0, 0, 0},
        {1, 2, -1},
        {0x100000000ULL, 0xFFFFFFFFULL, 1},  // high part decides, not the low part
        {0x180000000ULL, 0x100000001ULL, 1},
        {0x7FFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, -1},  // unsigned comparison
    };
    for (const auto& c : cases) {
        FILETIME a = Ft(c.a), b = Ft(c.b);
        EXPECT_EQ(CompareFileTime(&a, &b), c.expected) << c.a << " vs " << c.b;
        // Swapping the operands must flip the sign. As both checks test for equality, the results
        // have to be exactly -1, 0 or 1, not just of the right sign.
        EXPECT_EQ(CompareFileTime(&b, &a), -c.expected);
    }
}

TEST(FileTimes, DosDatesBecomeFileTimesAndBadOnesFail) {
    FILETIME ft{}, expected{};
    // 2024-01-01 12:34:56
    const WORD date = static_cast<WORD>((44 << 9) | (1 << 5) | 1);
    // Seconds are stored in steps of two, so 28 stands for 56. In the date above, the year counts
    // from 1980, so 44 is 2024.
    const WORD time = static_cast<WORD>((12 << 11) | (34 << 5) | 28);
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &ft));
    SYSTEMTIME st = St(2024, 1, 1, 12, 34, 56);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &expected));
    EXPECT_EQ(Ticks(ft), Ticks(expected));
    struct Bad {
        // The bit fields can hold more than the calendar allows: four bits of month reach 15 and
        // five bits of hour reach 31. The last three rows use the valid date 1980-01-01, so it is
        // the time that must cause the refusal.
        WORD date, time;
    } bad[] = {{0, 0},                                                          // day 0, month 0
               {static_cast<WORD>((1 << 5) | 0), 0},                            // day 0
               {static_cast<WORD>((13 << 5) | 1), 0},                           // month 13
               {static_cast<WORD>((20 << 9) | (2 << 5) | 30), 0},               // Feb 30 2000
               {static_cast<WORD>((1 << 5) | 1), static_cast<WORD>(24 << 11)},  // hour 24
               {static_cast<WORD>((1 << 5) | 1), static_cast<WORD>(60 << 5)},   // minute 60
               {static_cast<WORD>((1 << 5) | 1), static_cast<WORD>(30)}};       // second 60
    for (const auto& b : bad) EXPECT_FALSE(DosDateTimeToFileTime(b.date, b.time, &ft)) << b.date << " " << b.time;
}

TEST(Clocks, SystemTimeAgreesWithTheCLibrary) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const long long unixNow = static_cast<long long>(time(nullptr));
    // Moves the start from 1601 to 1970 and then reduces 100 ns units to whole seconds. The two
    // clocks are read one after the other, hence the five seconds of tolerance.
    const long long fromFt = static_cast<long long>((Ticks(now) - 116444736000000000ULL) / 10000000ULL);
    EXPECT_LE(std::llabs(fromFt - unixNow), 5);

    SYSTEMTIME st{};
    GetSystemTime(&st);
    FILETIME back{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
    // 50000000 units are the same five seconds.
    EXPECT_LE(std::llabs(static_cast<long long>(Ticks(back) - Ticks(now))), 50000000LL);

    // Set after the UTC readings, so it is GetLocalTime that has to pick up the new zone. Three
    // hours are 108000000000 units, which the last check takes off before applying the tolerance.
    ZoneScope zone("XYZ-3");
    SYSTEMTIME local{};
    GetLocalTime(&local);
    FILETIME localFt{};
    ASSERT_TRUE(SystemTimeToFileTime(&local, &localFt));
    const long long diff = static_cast<long long>(Ticks(localFt) - Ticks(now));
    EXPECT_LE(std::llabs(diff - 3 * 3600 * 10000000LL), 50000000LL) << "local time is three hours ahead";
}

TEST(Clocks, CountersRunForwardAtTheDocumentedRate) {
    LARGE_INTEGER freq{}, a{}, b{};
    ASSERT_TRUE(QueryPerformanceFrequency(&freq));
    // At this rate one count is 100 ns, so the 30 ms checked below amount to 300000 counts.
    EXPECT_EQ(freq.QuadPart, 10000000);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    const ULONGLONG tick64 = GetTickCount64();
    const DWORD tick = GetTickCount();
    const DWORD mm = timeGetTime();
    Sleep(30);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_GE(b.QuadPart - a.QuadPart, 30 * freq.QuadPart / 1000) << "Sleep(30) spans at least 30 ms of counter";
    EXPECT_GE(GetTickCount64() - tick64, 30u);
    // For example, a start of 0xFFFFFFF0 and an end of 0x10 still give 32.
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - tick), 30u);  // unsigned difference survives the wrap
    EXPECT_GE(static_cast<DWORD>(timeGetTime() - mm), 30u);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));

    // Each successful begin needs an end with the same period. The refused period of 0 at the end
    // changes nothing, so it has no matching end.
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
}

}  // namespace
