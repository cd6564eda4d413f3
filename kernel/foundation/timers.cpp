// The clock table: tick count (level 0) or performance counter (level 1). The choice is made
// once, by kernel start-up or else on the first measurement, so that every counter of the
// process uses the same time base. A counter below 1 MHz is never chosen: it could not
// count microseconds and would divide by zero.
#include "kernel/foundation/timers.h"

#include <atomic>

#include "platform/clock.h"

namespace {

// Turns differences of a raw counter into milliseconds or microseconds. Each public call first
// makes sure a clock has been chosen, then reads it through Now, forms the difference in Diff and
// converts it in Millis or Micros according to the level. The level, factors and reference are
// shared by all callers and are written before g_chosen is set. Counters kept by callers hold raw
// counts of the chosen clock, so they mean nothing under another level.
struct ClockState {
    // Factors of the tick count: 1000 counts a second and 1 a millisecond.
    KWCLOCKFACTORS f{1000, 0, 1, 0};
    DWORD level = 0;
    LONGLONG reference = 0;
    bool lateDone = false;
};
ClockState g_clock;
std::atomic<bool> g_chosen{false};

LONGLONG Now() {
    if (g_clock.level == 1) {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        return c.QuadPart;
    }
    return GetTickCount();
}

void EnsureChosen() {
    if (!g_chosen.load(std::memory_order_acquire)) KwTimer_Initialize();
}

ULONGLONG Diff(LONGLONG now, LONGLONG counter) {
    // Subtracting in 32 bits carries the difference across the wrap of the tick count: from
    // 0xFFFFFFF0 to 0x10 gives 32.
    if (g_clock.level == 0) return static_cast<DWORD>(static_cast<DWORD>(now) - static_cast<DWORD>(counter));
    return static_cast<ULONGLONG>(now - counter);
}

DWORD Millis(ULONGLONG diff) {
    return g_clock.level == 0 ? static_cast<DWORD>(diff) : KwTimer_CountsToMillisec(diff, g_clock.f);
}
DWORD Micros(ULONGLONG diff) {
    return g_clock.level == 0 ? static_cast<DWORD>(diff * 1000) : KwTimer_CountsToMicrosec(diff, g_clock.f);
}

}  // namespace

BOOL KwTimer_FactorsFor(LONGLONG frequency, KWCLOCKFACTORS* f) {
    if (frequency < 1000000) return FALSE;
    f->countsPerSecond = static_cast<DWORD>(frequency);
    f->countsPerMillisecond = static_cast<DWORD>(frequency / 1000);
    f->countsPerMicrosecond = static_cast<DWORD>(frequency / 1000000);
    // The whole counts per microsecond drop a fraction, which this ratio makes good. At 3,579,545
    // Hz they are 3, and the ratio is 1,193,181 instead of 1,000,000.
    const LONGLONG corr = frequency / f->countsPerMicrosecond;
    f->correction = corr == 1000000 ? 0 : static_cast<DWORD>(corr);
    return TRUE;
}

DWORD KwTimer_CountsToMillisec(ULONGLONG diff, const KWCLOCKFACTORS& f) {
    return f.countsPerMillisecond ? static_cast<DWORD>(diff / f.countsPerMillisecond) : 0;
}

DWORD KwTimer_CountsToMicrosec(ULONGLONG diff, const KWCLOCKFACTORS& f) {
    if (!f.countsPerMicrosecond) return 0;
    const DWORD q = static_cast<DWORD>(diff / f.countsPerMicrosecond);
    if (!f.correction) return q;
    // At that frequency one second gives q = 1,193,181, which is scaled back to 1,000,000. Half
    // the divisor is added to round.
    return static_cast<DWORD>((static_cast<ULONGLONG>(q) * 1000000 + f.correction / 2) / f.correction);
}

void KwTimer_SelectClock(DWORD level) {
    if (level != 0 && g_clock.level == 0 && !g_chosen.load(std::memory_order_acquire)) {
        LARGE_INTEGER freq;
        KWCLOCKFACTORS f;
        if (QueryPerformanceFrequency(&freq) && KwTimer_FactorsFor(freq.QuadPart, &f)) {
            g_clock.f = f;
            g_clock.level = 1;
        }
        // Read after the level is set, so the reference is in counts of the chosen clock; the
        // release store then publishes everything written before it.
        g_clock.reference = Now();
        g_chosen.store(true, std::memory_order_release);
    }
}

void KwTimer_Initialize() { KwTimer_SelectClock(4); }
void KwTimer_LateInitialize() {
    EnsureChosen();
    g_clock.lateDone = true;
}
DWORD KwTimer_CountsPerSecond() {
    EnsureChosen();
    return g_clock.f.countsPerSecond;
}
DWORD KwTimer_Level() {
    EnsureChosen();
    return g_clock.level;
}

DWORD KwGetMillisec() { return KwGetMillisecEx(&(EnsureChosen(), g_clock.reference)); }
DWORD KwGetMicrosec() { return KwGetMicrosecEx(&(EnsureChosen(), g_clock.reference)); }

DWORD KwGetMillisecEx(const LONGLONG* counter) {
    EnsureChosen();
    return Millis(Diff(Now(), *counter));
}

DWORD KwGetMicrosecEx(const LONGLONG* counter) {
    EnsureChosen();
    return Micros(Diff(Now(), *counter));
}

DWORD KwDeltaMillisecEx(LONGLONG* counter) {
    EnsureChosen();
    // One reading ends this interval and starts the next, so no gap lies between them.
    const LONGLONG now = Now();
    const DWORD r = Millis(Diff(now, *counter));
    *counter = now;
    return r;
}

DWORD KwDeltaMicrosecEx(LONGLONG* counter) {
    EnsureChosen();
    const LONGLONG now = Now();
    const DWORD r = Micros(Diff(now, *counter));
    *counter = now;
    return r;
}
