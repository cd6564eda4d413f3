// Clocks and calendar conversions of the platform layer over clock_gettime and the C library's
// time zone. Owns no state besides the zone lookup; calendar arithmetic is the proleptic
// Gregorian calendar on day counts, exact for every year a FILETIME can hold.
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace {

// Calendar and performance times here count in 100-ns ticks, the unit of a FILETIME, so one second
// is 10,000,000 ticks and one day 864,000,000,000.
constexpr LONGLONG kTicksPerSecond = 10000000;
constexpr LONGLONG kTicksPerDay = kTicksPerSecond * 86400;
// 1601-01-01 to 1970-01-01 in 100-ns units.
constexpr LONGLONG kUnixEpochTicks = 116444736000000000LL;
// The largest file time the conversions accept (it falls in the year 30828).
constexpr LONGLONG kMaxTicks = 0x7FFFFFFFFFFFFFFFLL;

// Reads a clock as ticks, dropping the last two digits of the nanoseconds. The zeroed timespec
// makes a failed read come out as 0 rather than as garbage.
LONGLONG ClockTicks(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<LONGLONG>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100;
}

// What tests have moved the millisecond clock forward by, and where it stands while a test
// holds it (0: running).
std::atomic<ULONGLONG> g_testAdvance{0};
std::atomic<ULONGLONG> g_testHeldAt{0};

// Milliseconds of the monotonic clock plus the test offset. The offset is unsigned and may stand
// for a negative amount modulo 2^64; the addition wraps back to the right value.
ULONGLONG RunningMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000 + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000 +
           g_testAdvance.load(std::memory_order_relaxed);
}

// The source of all three tick functions, so they agree with each other. A held value of 0 means
// the clock runs.
ULONGLONG MonotonicMs() {
    const ULONGLONG held = g_testHeldAt.load(std::memory_order_relaxed);
    return held ? held : RunningMs();
}

// Joins the halves by shifting instead of casting the pointer, since a FILETIME need only be
// aligned for 32 bits.
ULONGLONG ToTicks(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void FromTicks(ULONGLONG ticks, LPFILETIME ft) {
    ft->dwLowDateTime = static_cast<DWORD>(ticks);
    ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

bool IsLeap(LONGLONG y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be 1 to 12, because it indexes the table directly.
int DaysInMonth(LONGLONG y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given civil date (negative before it).
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day falls at the very end: January and February
    // belong to the year before.
    y -= m <= 2;
    // Rounds towards minus infinity, where plain division would round towards zero: year -1 gives
    // (-1 - 399) / 400 = -1, not 0. This keeps the year within the era between 0 and 399.
    const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 0 for
    // March, 155 / 5 = 31 for April.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. That date becomes
    // year 1969 of the shifted count: era 4, year 369, day 306, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras. Day 0 becomes
// day 135080 of era 4, then year 369 and day 306 of it, which is month 10 after March: 1 January
// 1970.
void CivilFromDays(LONGLONG z, LONGLONG* y, unsigned* m, unsigned* d) {
    z += 719468;
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era
    // even on the last day of a leap year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<LONGLONG>(yoe) + era * 400 + (*m <= 2);
}

constexpr LONGLONG kDays1601To1970 = 134774;

// Splits the ticks into whole days for the date and a remainder for the time of day. Ticks below a
// millisecond are cut off, not rounded. Callers keep the value within kMaxTicks, or the year would
// not be one the conversions accept.
void TicksToSystemTime(ULONGLONG ticks, LPSYSTEMTIME st) {
    const LONGLONG days = static_cast<LONGLONG>(ticks / kTicksPerDay);
    ULONGLONG rest = ticks % kTicksPerDay;
    LONGLONG y;
    unsigned m, d;
    CivilFromDays(days - kDays1601To1970, &y, &m, &d);
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    st->wHour = static_cast<WORD>(rest / (kTicksPerSecond * 3600));
    rest %= kTicksPerSecond * 3600;
    st->wMinute = static_cast<WORD>(rest / (kTicksPerSecond * 60));
    rest %= kTicksPerSecond * 60;
    st->wSecond = static_cast<WORD>(rest / kTicksPerSecond);
    st->wMilliseconds = static_cast<WORD>(rest % kTicksPerSecond / 10000);
}

// The local zone's offset from UTC right now, in 100-ns units (east positive).
LONGLONG LocalBiasTicks() {
    time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local)) return 0;
    return static_cast<LONGLONG>(local.tm_gmtoff) * kTicksPerSecond;
}

// Adds a signed zone offset to a file time. Input and output may be the same object, because the
// input is read in full before the output is written.
BOOL Shift(const FILETIME* in, LPFILETIME out, LONGLONG delta) {
    if (!in || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ULONGLONG t = ToTicks(*in);
    // A shift that would leave the representable range is refused rather than wrapped.
    if ((delta < 0 && t < static_cast<ULONGLONG>(-delta)) ||
        (delta > 0 && t > static_cast<ULONGLONG>(kMaxTicks) - static_cast<ULONGLONG>(delta))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A negative delta becomes its value modulo 2^64, so this unsigned addition subtracts; the
    // range check above has ruled out a true wrap.
    FromTicks(t + static_cast<ULONGLONG>(delta), out);
    return TRUE;
}

}  // namespace

extern "C" {

// Counts in the ticks that QueryPerformanceFrequency reports, so a difference divided by the
// frequency is in seconds. The test advance and hold do not reach this counter.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    count->QuadPart = ClockTicks(CLOCK_MONOTONIC);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = kTicksPerSecond;
    return TRUE;
}

// Keeps the low 32 bits, so the value returns to 0 after 2^32 ms, about 49.7 days. Unsigned
// differences between two readings stay right across one such wrap.
DWORD GetTickCount() {
    return static_cast<DWORD>(MonotonicMs());
}
ULONGLONG GetTickCount64() {
    return MonotonicMs();
}
DWORD timeGetTime() {
    return static_cast<DWORD>(MonotonicMs());
}

// Changes no timer resolution and keeps no count of the calls; a period of 0 is refused, as in
// timeEndPeriod.
MMRESULT timeBeginPeriod(UINT period) {
    return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}
MMRESULT timeEndPeriod(UINT period) {
    return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
    if (time) FromTicks(static_cast<ULONGLONG>(ClockTicks(CLOCK_REALTIME) + kUnixEpochTicks), time);
}

void GetSystemTime(LPSYSTEMTIME time) {
    if (!time) return;
    TicksToSystemTime(static_cast<ULONGLONG>(ClockTicks(CLOCK_REALTIME) + kUnixEpochTicks), time);
}

void GetLocalTime(LPSYSTEMTIME time) {
    if (!time) return;
    // The offset of this very moment, so the clock on screen matches the system's.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t secs = ts.tv_sec;
    // Without zone data the offset is 0 and the result is UTC. Clock and offset come from the same
    // reading, so a zone change cannot fall between them.
    LONGLONG offset = localtime_r(&secs, &local) ? static_cast<LONGLONG>(local.tm_gmtoff) * kTicksPerSecond : 0;
    LONGLONG ticks = static_cast<LONGLONG>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100 + kUnixEpochTicks + offset;
    TicksToSystemTime(static_cast<ULONGLONG>(ticks), time);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    if (!fileTime || !systemTime || ToTicks(*fileTime) > static_cast<ULONGLONG>(kMaxTicks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TicksToSystemTime(ToTicks(*fileTime), systemTime);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime) {
    // The month is tested before DaysInMonth uses it as an index. The year stops at 30827 because
    // the largest file time falls within 30828. The day of the week is ignored.
    if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Moves the day count from 1970 to 1601: 1601-01-01 is -134774 + 134774 = 0.
    const LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDays1601To1970;
    const LONGLONG secs = ((days * 24 + st->wHour) * 60 + st->wMinute) * 60 + st->wSecond;
    FromTicks(static_cast<ULONGLONG>(secs * kTicksPerSecond + st->wMilliseconds * 10000LL), fileTime);
    return TRUE;
}

// Uses the offset in force now, not the one at the date given: a summer file time converted in
// winter gets the winter offset. LocalFileTimeToFileTime undoes it exactly while the offset stays
// the same.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
    return Shift(fileTime, localFileTime, LocalBiasTicks());
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
    return Shift(localFileTime, fileTime, -LocalBiasTicks());
}

// Compares as unsigned 64-bit numbers. Both pointers must be valid.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second) {
    const ULONGLONG a = ToTicks(*first), b = ToTicks(*second);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Unpacks the bit fields of a FAT time stamp: 0x5A21 is year 1980 + 45, month 1, day 1. No zone
// shift is applied, and SystemTimeToFileTime does the range checks.
BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, LPFILETIME fileTime) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(1980 + (fatDate >> 9));
    st.wMonth = static_cast<WORD>((fatDate >> 5) & 0x0F);
    st.wDay = static_cast<WORD>(fatDate & 0x1F);
    st.wHour = static_cast<WORD>(fatTime >> 11);
    st.wMinute = static_cast<WORD>((fatTime >> 5) & 0x3F);
    // Seconds are stored in steps of two, so 29 means 58; 30 and 31 give 60 and 62, which are
    // refused.
    st.wSecond = static_cast<WORD>((fatTime & 0x1F) * 2);
    return SystemTimeToFileTime(&st, fileTime);  // an impossible date from a damaged entry fails
}

}  // extern "C"

namespace kwplat {

void ClockAdvanceForTest(DWORD milliseconds) {
    g_testAdvance.fetch_add(milliseconds, std::memory_order_relaxed);
    // A held clock has to move as well. The loop retries if another thread changed the held value,
    // and stops if the hold ended meanwhile.
    ULONGLONG held = g_testHeldAt.load(std::memory_order_relaxed);
    while (held && !g_testHeldAt.compare_exchange_weak(held, held + milliseconds, std::memory_order_relaxed)) {
    }
}

void ClockHoldForTest(BOOL hold) {
    if (hold) {
        // A second hold keeps the first stopping point.
        if (!g_testHeldAt.load(std::memory_order_relaxed)) g_testHeldAt.store(RunningMs(), std::memory_order_relaxed);
        return;
    }
    const ULONGLONG held = g_testHeldAt.exchange(0, std::memory_order_relaxed);
    if (!held) return;
    // Run on from where it stood: take back the real time that passed while it was held.
    const ULONGLONG running = RunningMs();
    // Held at 5000 with the running clock at 5300, the offset drops by 300 and the next reading is
    // about 5000 again.
    if (running > held) g_testAdvance.fetch_sub(running - held, std::memory_order_relaxed);
}

// Moves the clock forward, through the 32-bit wrap if need be: from 200 to 100 it advances by 2^32
// - 100, so GetTickCount gives 100 while GetTickCount64 grows by nearly 2^32.
void ClockSetTickForTest(DWORD tick) {
    ClockAdvanceForTest(tick - static_cast<DWORD>(MonotonicMs()));
}

}  // namespace kwplat
