// Multimedia timers: one-shot and periodic callbacks on the layer's timer thread.
#pragma once

#include "platform/mmsystem.h"

// Kinds of event (the low bits of the timeSetEvent flags).
#define TIME_ONESHOT 0x0000u
#define TIME_PERIODIC 0x0001u
// How the timer reports; only function callbacks are offered.
#define TIME_CALLBACK_FUNCTION 0x0000u
// Accepted and implied: timeKillEvent always waits for a running callback.
#define TIME_KILL_SYNCHRONOUS 0x0100u

using LPTIMECALLBACK = void (*)(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR reserved1, DWORD_PTR reserved2);

extern "C" {
// Calls `callback` after `delay` ms (1 to 1,000,000), and with TIME_PERIODIC every `delay` ms
// after that, on absolute deadlines of the monotonic clock so periods do not drift. Every timer
// shares one thread. Returns the timer id, or 0 for bad arguments.
PLATFORM_API MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
// Cancels a timer. Waits until a running callback of it has returned, unless called from a
// timer callback itself. MMSYSERR_INVALPARAM for an unknown id (a one-shot timer that fired is
// gone).
PLATFORM_API MMRESULT timeKillEvent(UINT timerId);
}
