// Guarded calls: run a function (typically a call into a plug-in) so that a fault signal inside
// it (SIGSEGV, SIGBUS, SIGFPE, SIGILL, a stack overflow included) returns to the caller on the
// same thread as a failed call instead of ending the process; the caller then treats the callee
// as broken. Faults outside any guarded call go on to the handler that was installed before
// ours (a crash reporter, the sanitizers, or the default action).
#pragma once

#include "platform/types.h"

struct PlatformFaultInfo {
    int signal;     // SIGSEGV, SIGBUS, SIGFPE or SIGILL
    int code;       // the signal's si_code (SEGV_MAPERR, FPE_INTDIV...; <= 0 when sent by a process)
    void* address;  // faulting address for signals the hardware raised, else null
};

extern "C" {
// Calls fn(context). Answers TRUE when fn returned normally (info zeroed) and FALSE when a fault
// signal interrupted it (info describes the fault) or fn is null. After a fault the thread's
// floating-point control words are reset (PlatformResetFloatingPoint): the callee may have left
// exceptions unmasked or another rounding mode behind. Calls nest: a fault goes to the
// innermost guarded call of its thread. Each thread gets an alternate signal stack on its first
// guarded call so that a stack overflow can be reported too. What fn left half-done (locks it
// held, memory it allocated) stays as it was: the caller must not trust the callee afterwards.
//
// The handler is installed on the first guarded call and passes every fault outside a guarded
// call to the handler it replaced. A handler installed later must likewise pass on the faults it
// does not handle, or guarded calls stop working.
PLATFORM_API BOOL PlatformGuardedCall(void (*fn)(void* context), void* context, PlatformFaultInfo* info);

// Resets the calling thread's floating-point unit: the x87 control word to its default (all
// exceptions masked, extended precision, round to nearest) with its pending exceptions cleared,
// and the SSE control and status word (MXCSR) to its default (all exceptions masked, round to
// nearest, no flush to zero). Plug-in hosts call it after plug-in code ran; it allocates nothing
// and takes no lock.
PLATFORM_API void PlatformResetFloatingPoint(void);
}
