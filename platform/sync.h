// Threads, synchronisation objects, waits, interlocked operations, TLS and Sleep.
// Events, mutexes, semaphores and threads are kernel objects (platform/handle.h) and can be
// waited on, alone or several at once; named objects are local to the process.
#pragma once

#include "platform/handle.h"  // CloseHandle
#include "platform/types.h"

// Declares a Win32-style threading interface with C linkage, built on handles, caller-owned lock
// records and plain integers. A kernel object is created or opened, passed to a wait, signalled or
// released by its own call and finally closed with CloseHandle. Critical sections stay outside
// that path: they are not handles and cannot be given to a wait function. Locks and TLS slots need
// their setup call before use and their matching delete or free call afterwards.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
// GetExitCodeThread reports this while the thread runs, so a thread that itself exits with 259
// looks as if it were still running.
#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
// Failure result of TlsAlloc. Index 0 can be a real slot, so test against this value and not
// against zero.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define TLS_MINIMUM_AVAILABLE 64

constexpr DWORD ERROR_TOO_MANY_POSTS = 298;

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID param);

// Recursive lock owned by one thread at a time. The record is opaque here; its storage is
// big enough for the layer's implementation and must not be copied once initialised.
struct CRITICAL_SECTION {
    // Callers compile this size and alignment into their own data, so changing either means
    // rebuilding them together with the layer.
    alignas(16) BYTE opaque[96];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

extern "C" {
PLATFORM_API void InitializeCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
PLATFORM_API void DeleteCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API void EnterCriticalSection(LPCRITICAL_SECTION cs);
// Returns at once, with FALSE when another thread owns the lock. Each TRUE needs its own
// LeaveCriticalSection.
PLATFORM_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
PLATFORM_API void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// With manualReset the event stays signalled until ResetEvent; without it, a satisfied wait lets
// one thread through and clears the event.
PLATFORM_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
PLATFORM_API HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
PLATFORM_API BOOL SetEvent(HANDLE event);
PLATFORM_API BOOL ResetEvent(HANDLE event);
PLATFORM_API BOOL PulseEvent(HANDLE event);

PLATFORM_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);
PLATFORM_API HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
PLATFORM_API BOOL ReleaseMutex(HANDLE mutex);

PLATFORM_API HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCSTR name);
PLATFORM_API HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
PLATFORM_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

PLATFORM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// With waitAll false, the result minus WAIT_OBJECT_0 is the index of the handle that ended the
// wait, so 2 means handles[2]. count is limited to MAXIMUM_WAIT_OBJECTS.
PLATFORM_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

PLATFORM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                                 DWORD flags, LPDWORD threadId);
PLATFORM_API DWORD ResumeThread(HANDLE thread);
PLATFORM_API void ExitThread(DWORD exitCode);
PLATFORM_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
PLATFORM_API BOOL SetThreadPriority(HANDLE thread, int priority);
PLATFORM_API int GetThreadPriority(HANDLE thread);
PLATFORM_API DWORD GetCurrentThreadId();
PLATFORM_API HANDLE GetCurrentThread();
PLATFORM_API DWORD GetThreadId(HANDLE thread);
PLATFORM_API DWORD GetCurrentProcessId();
PLATFORM_API HANDLE GetCurrentProcess();
PLATFORM_API BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                                  DWORD access, BOOL inherit, DWORD options);
PLATFORM_API void Sleep(DWORD milliseconds);
PLATFORM_API BOOL SwitchToThread();

PLATFORM_API DWORD TlsAlloc();
PLATFORM_API BOOL TlsFree(DWORD index);
PLATFORM_API LPVOID TlsGetValue(DWORD index);
PLATFORM_API BOOL TlsSetValue(DWORD index, LPVOID value);

// Increment and decrement return the new value, so a reference count has reached its end when the
// decrement returns 0.
PLATFORM_API LONG InterlockedIncrement(LONG volatile* value);
PLATFORM_API LONG InterlockedDecrement(LONG volatile* value);
PLATFORM_API LONG InterlockedExchange(LONG volatile* target, LONG value);
// Returns the value from before the addition: adding 5 to 10 returns 10 and leaves 15.
PLATFORM_API LONG InterlockedExchangeAdd(LONG volatile* target, LONG value);
// Stores exchange only if the target equals comparand and returns the old value either way; a
// result equal to comparand means the store took place.
PLATFORM_API LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
PLATFORM_API LONG InterlockedOr(LONG volatile* target, LONG value);
PLATFORM_API LONG InterlockedAnd(LONG volatile* target, LONG value);
PLATFORM_API LONGLONG InterlockedIncrement64(LONGLONG volatile* value);
PLATFORM_API LONGLONG InterlockedDecrement64(LONGLONG volatile* value);
PLATFORM_API LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value);
PLATFORM_API LONGLONG InterlockedCompareExchange64(LONGLONG volatile* target, LONGLONG exchange, LONGLONG comparand);
PLATFORM_API PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
PLATFORM_API PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand);
}
