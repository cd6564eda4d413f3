// Private to the foundation: the recursive lock (the platform's critical section) and thread
// id that its units use, with a scope holder. Not for use outside kernel/foundation.
#pragma once

#include "platform/sync.h"

namespace kwf {

void LockInit(CRITICAL_SECTION* cs);
void LockDelete(CRITICAL_SECTION* cs);
void LockEnter(CRITICAL_SECTION* cs);
void LockLeave(CRITICAL_SECTION* cs);

// The calling thread's id (the kernel thread id of Linux).
DWORD CurrentThreadId();

// Holds a lock for a scope; a null lock pointer holds nothing.
class LockHold {
public:
    explicit LockHold(CRITICAL_SECTION* cs) : cs_(cs) {
        if (cs_) LockEnter(cs_);
    }
    ~LockHold() {
        if (cs_) LockLeave(cs_);
    }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

}  // namespace kwf
