// The foundation's lock shim over the platform's critical sections and thread ids, kept as
// one place so that the units of the foundation share one locking style.
#include "kernel/foundation/kwsync.h"

namespace kwf {

void LockInit(CRITICAL_SECTION* cs) { InitializeCriticalSection(cs); }
void LockDelete(CRITICAL_SECTION* cs) { DeleteCriticalSection(cs); }
void LockEnter(CRITICAL_SECTION* cs) { EnterCriticalSection(cs); }
void LockLeave(CRITICAL_SECTION* cs) { LeaveCriticalSection(cs); }
DWORD CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace kwf
