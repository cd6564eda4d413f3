// The foundation's lock shim: a recursive mutex built in place inside a CRITICAL_SECTION
// record, and the thread id. Called on every locked list, queue and handle operation, so
// it adds nothing beyond the mutex itself.
#include "kernel/foundation/kwsync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <new>

namespace kwf {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION), "lock does not fit its record");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION), "lock alignment");

static std::recursive_mutex* AsMutex(CRITICAL_SECTION* cs) {
    return std::launder(reinterpret_cast<std::recursive_mutex*>(cs->opaque));
}

void LockInit(CRITICAL_SECTION* cs) { new (cs->opaque) std::recursive_mutex(); }
void LockDelete(CRITICAL_SECTION* cs) { AsMutex(cs)->~recursive_mutex(); }
void LockEnter(CRITICAL_SECTION* cs) { AsMutex(cs)->lock(); }
void LockLeave(CRITICAL_SECTION* cs) { AsMutex(cs)->unlock(); }

DWORD CurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }

}  // namespace kwf
