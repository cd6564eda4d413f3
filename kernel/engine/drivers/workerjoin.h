// The bounded join of a device-layer worker thread (wave classes, ports and devices, the MIDI
// output port, the engine's MIDI sources): a control thread that stops or closes one waits for
// its worker only so long, because the worker may be held inside a client's callback that the
// control thread cannot see into. A worker that does not end in time is left running on its
// own: it holds a reference to the object it serves (taken before it started), so nothing it
// reads is freed under it, and the object's last release, from the worker, frees the rest.
// Control threads only; each abandonment is counted and written to the error output.
//
// The audio workers (wave class, wave and MME output ports, multi-port and surround devices,
// wave input ports) are joined without a bound: they wait only on their own events and on
// their client's fill or record call, which the engine answers under the real-time mark (no
// allocation, no lock that UI or disk work holds, no unbounded wait), and they hold the
// port's or class's buffer lock across it, so a bound could not free anything sooner anyway
// (the port tests close a port while its client's fill runs long: the close waits for that
// fill, and the client is asked nothing after).
// The MIDI output port's fill and the MIDI source's delivery reach the program unchecked, so
// those two are the ones joined here.
#pragma once

#include <atomic>
#include <cstdio>

#include "platform/sync.h"

namespace kwdrv {

// How long a stop or close waits for a worker; tests shorten it.
inline std::atomic<DWORD> g_workerJoinMs{2000};
inline std::atomic<LONG> g_abandonedWorkers{0};

// Waits for the thread to end, as long as the bound. false: it is still running.
inline bool WaitWorker(HANDLE thread) {
    return !thread || WaitForSingleObject(thread, g_workerJoinMs.load()) == WAIT_OBJECT_0;
}

// Counts and reports a worker left to finish on its own.
inline void ReportAbandoned(const char* what) {
    g_abandonedWorkers.fetch_add(1);
    std::fprintf(stderr, "%s: a worker did not end within %lu ms and was left to finish on its own\n", what,
                 static_cast<unsigned long>(g_workerJoinMs.load()));
}

// Whether a worker left running has ended since.
inline bool WorkerEnded(HANDLE thread) { return !thread || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

}  // namespace kwdrv
