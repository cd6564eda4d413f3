// Elapsed milliseconds and microseconds from the best clock of the platform: one process-wide
// time base chosen once (the performance counter when it can count microseconds, else the
// tick count), measured from the kernel's reference or from a caller's 64-bit counter.
// Written once at start-up; read by every thread without lock. Results wrap at 32 bits.
#pragma once

#include "kernel/foundation/kwbase.h"

KWAPI DWORD KwGetMillisec();
KWAPI DWORD KwGetMicrosec();
KWAPI DWORD KwGetMillisecEx(const LONGLONG* counter);
KWAPI DWORD KwGetMicrosecEx(const LONGLONG* counter);
KWAPI DWORD KwDeltaMillisecEx(LONGLONG* counter);
KWAPI DWORD KwDeltaMicrosecEx(LONGLONG* counter);
KWAPI void KwTimer_LateInitialize();

// Internal: the first set-up step (kernel start-up) and the clock choice.
void KwTimer_Initialize();
void KwTimer_SelectClock(DWORD level);
// Internal: counts per second of the time base (1,000 for the tick count).
DWORD KwTimer_CountsPerSecond();
// Internal: the clock level (0 tick count, 1 performance counter).
DWORD KwTimer_Level();

// The factors of a time base and the conversions of a counter difference.
struct KWCLOCKFACTORS {
    DWORD countsPerSecond;
    DWORD correction;  // 0, or the divisor of the microsecond correction
    DWORD countsPerMillisecond;
    DWORD countsPerMicrosecond;
};
// Factors of a performance counter of the given frequency; FALSE when it cannot count
// microseconds (below 1 MHz) and must not be chosen.
BOOL KwTimer_FactorsFor(LONGLONG frequency, KWCLOCKFACTORS* factors);
DWORD KwTimer_CountsToMillisec(ULONGLONG diff, const KWCLOCKFACTORS& f);
DWORD KwTimer_CountsToMicrosec(ULONGLONG diff, const KWCLOCKFACTORS& f);
