// Clocks: the performance counter, tick counts, multimedia time, system and local time, and
// conversions between FILETIME (100-ns units since 1601-01-01 UTC) and SYSTEMTIME.
// The performance counter runs on CLOCK_MONOTONIC at 10,000,000 counts per second, the same
// 100-ns unit as FILETIME, so counter differences convert to file-time spans without scaling.
// Tick counts and timeGetTime are milliseconds of the same monotonic clock.
#pragma once

#include "platform/types.h"

using MMRESULT = UINT;

#define TIMERR_NOERROR 0u
#define TIMERR_BASE 96u
#define TIMERR_NOCANDO (TIMERR_BASE + 1)
#define TIMERR_STRUCT (TIMERR_BASE + 33)

extern "C" {
PLATFORM_API BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
PLATFORM_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
PLATFORM_API DWORD GetTickCount();  // wraps after 49.7 days, as callers expect
PLATFORM_API ULONGLONG GetTickCount64();
PLATFORM_API DWORD timeGetTime();
// The scheduler's resolution is not adjustable here; both answer TIMERR_NOERROR for a valid period.
PLATFORM_API MMRESULT timeBeginPeriod(UINT period);
PLATFORM_API MMRESULT timeEndPeriod(UINT period);

PLATFORM_API void GetSystemTime(LPSYSTEMTIME time);
PLATFORM_API void GetLocalTime(LPSYSTEMTIME time);
PLATFORM_API void GetSystemTimeAsFileTime(LPFILETIME time);
// Years 1601 to 30827; out-of-range fields fail with ERROR_INVALID_PARAMETER. wDayOfWeek is
// ignored on input and filled on output (0 = Sunday).
PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// Shift by the local zone's current offset from UTC (daylight saving as it is now), so the two
// are exact inverses of each other.
PLATFORM_API BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
PLATFORM_API BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
// -1, 0 or 1 as the first time is earlier than, equal to or later than the second.
PLATFORM_API LONG CompareFileTime(const FILETIME* first, const FILETIME* second);
// A DOS date and time (as stored in archive entries) as a file time in the same zone.
PLATFORM_API BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, LPFILETIME fileTime);
}

namespace kwplat {
// Moves the millisecond clock (tick counts, timeGetTime, window timers and the times of
// messages, which double clicks compare) forward, for tests of timed behaviour. The clock keeps
// running; it never goes back. Threads already waiting for a timer notice at their next wake.
PLATFORM_API void ClockAdvanceForTest(DWORD milliseconds);
// Holds the millisecond clock where it stands (TRUE), so that only ClockAdvanceForTest moves
// it and a test can look at exact milliseconds; FALSE lets it run on from there, never back.
// While it is held a wait with a timeout ends only when what it waits for arrives: hold it
// around code that pumps messages without waiting.
PLATFORM_API void ClockHoldForTest(BOOL hold);
// Moves the clock forward until GetTickCount reads `tick` (through the wrap at 2^32 when tick
// lies behind); exact while the clock is held.
PLATFORM_API void ClockSetTickForTest(DWORD tick);
}  // namespace kwplat
