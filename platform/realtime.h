// The real-time mark of a thread: the mixing thread, the render workers and the device
// callbacks carry it while they render, where nothing may allocate, touch a file or wait on a
// lock that UI or disk work can hold. Marks nest. Test programs count (or trap) allocations
// made under it; the product only keeps the mark.
#pragma once

#include "platform/types.h"

void KwRealTimeEnter();
void KwRealTimeLeave();
BOOL KwRealTimeIsMarked();

// Marks the calling thread for a scope.
class KwRealTimeScope {
public:
    KwRealTimeScope() { KwRealTimeEnter(); }
    ~KwRealTimeScope() { KwRealTimeLeave(); }
    KwRealTimeScope(const KwRealTimeScope&) = delete;
    KwRealTimeScope& operator=(const KwRealTimeScope&) = delete;
};
