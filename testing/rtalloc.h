// The real-time allocation trap of the test programs: every allocation made on a thread that
// carries the real-time mark (platform/realtime.h) is counted. KW_RT_ALLOC=trace prints the
// stack of the first ones, KW_RT_ALLOC=abort ends the program at the first.
#pragma once

namespace kwtest {

// Installs the hook; the test main calls it before any test runs.
void InstallRealTimeAllocationTrap();

// Allocations made under the mark since the program started.
long long RealTimeAllocations();

}  // namespace kwtest
