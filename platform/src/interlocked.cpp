// Interlocked operations: sequentially consistent atomic read-modify-write on plain integers
// and pointers shared between threads. Each answers what the interface defines: the new value
// for increment/decrement, the previous value for the others.
#include "platform/sync.h"

#define KW_SEQ __ATOMIC_SEQ_CST

extern "C" {

LONG InterlockedIncrement(LONG volatile* value) {
    return __atomic_add_fetch(value, 1, KW_SEQ);
}
LONG InterlockedDecrement(LONG volatile* value) {
    return __atomic_sub_fetch(value, 1, KW_SEQ);
}
LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, KW_SEQ);
}
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
    return __atomic_fetch_add(target, value, KW_SEQ);
}
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, KW_SEQ, KW_SEQ);
    return comparand;  // the value found, whether or not it was replaced
}
LONG InterlockedOr(LONG volatile* target, LONG value) {
    return __atomic_fetch_or(target, value, KW_SEQ);
}
LONG InterlockedAnd(LONG volatile* target, LONG value) {
    return __atomic_fetch_and(target, value, KW_SEQ);
}

LONGLONG InterlockedIncrement64(LONGLONG volatile* value) {
    return __atomic_add_fetch(value, 1, KW_SEQ);
}
LONGLONG InterlockedDecrement64(LONGLONG volatile* value) {
    return __atomic_sub_fetch(value, 1, KW_SEQ);
}
LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value) {
    return __atomic_exchange_n(target, value, KW_SEQ);
}
LONGLONG InterlockedCompareExchange64(LONGLONG volatile* target, LONGLONG exchange, LONGLONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, KW_SEQ, KW_SEQ);
    return comparand;
}

PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, KW_SEQ);
}
PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, KW_SEQ, KW_SEQ);
    return comparand;
}

}  // extern "C"
