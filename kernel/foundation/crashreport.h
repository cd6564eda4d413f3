// Crash reports: memory dumps that never fault on unreadable memory, the readable report of a
// fatal fault (exception line, module, thread, registers, code bytes, stack dump, backtrace),
// and the process-wide handler of fatal signals that writes the report to a file and shows it
// in the error box when a display exists. The dumps and the report are safe inside a failing
// process: no allocation, no locks, memory read only through the kernel.
#pragma once

#include "kernel/foundation/kwbase.h"

// A fatal fault as the report describes it.
struct KWFAULTRECORD {
    DWORD code;           // exception code (0xC0000005 access violation ...)
    int signal;           // the signal that reported it, 0 when none
    int signalCode;       // its si_code
    int paramCount;       // 2 when the access kind and the address are known
    ULONG_PTR params[2];  // access (1 write, 0 read), faulting address
    const void* address;  // the instruction address
    const void* context;  // the signal's ucontext_t, or null (no registers then)
};

// Report parts (bits of `parts`; 0 means all).
constexpr unsigned KWCRASH_EXCEPTION = 0x01;
constexpr unsigned KWCRASH_MODULE = 0x02;
constexpr unsigned KWCRASH_REGISTERS = 0x04;
constexpr unsigned KWCRASH_CODEBYTES = 0x08;
constexpr unsigned KWCRASH_STACK = 0x10;
constexpr unsigned KWCRASH_THREAD = 0x20;
constexpr unsigned KWCRASH_BACKTRACE = 0x40;

// Stack dump flags: an unreadable word; a word into one of the system's own modules (the
// program and the libraries of its folder); a word into any other module.
constexpr DWORD KWSTACK_UNREADABLE = 0x1;
constexpr DWORD KWSTACK_OWNMODULE = 0x2;
constexpr DWORD KWSTACK_OTHERMODULE = 0x4;

// Each returns the number of characters written (the text is always terminated when size > 0).
KWAPI unsigned KwErrorHandler_DumpHex(char* out, unsigned size, const void* address, unsigned count);
KWAPI unsigned KwErrorHandler_DumpHexDWords(char* out, unsigned size, const DWORD* address, long count);
KWAPI unsigned KwErrorHandler_DumpStack(char* out, unsigned size, const ULONG_PTR* address, long count, DWORD* flags,
                                        long* moduleWords);
KWAPI unsigned KwErrorHandler_DumpExceptionRecord(char* out, int size, const char* threadName,
                                                  const KWFAULTRECORD* fault, unsigned parts);

// What the program adds to the handling of a fatal fault (its own box, its own choice to pass
// the fault on), set by the program above the kernel. Called on the faulting thread after the
// report file is written, with the fault and the thread's name. 1: the fault was handled (the
// process ends with exit code 99); 0: it is passed on (no box, the signal's own action, so a
// debugger or a core dump sees it). Without a filter the kernel shows its own box.
using KWCRASHFILTER = int (*)(const KWFAULTRECORD* fault, const char* threadName);
KWAPI void KwCrashReport_SetFilter(KWCRASHFILTER filter);
// Whether a box shown inside the handler can be seen (a display exists).
KWAPI BOOL KwCrashReport_HasDisplay();
// The exit code of a process whose fault the program's filter handled.
constexpr int KWCRASH_HANDLED_EXIT = 99;

// Installs the fatal-signal handler for the process (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT)
// and an alternate signal stack for the calling thread. Idempotent; S_OK or E_FAIL.
KWAPI HRESULT KwCrashReport_Install(const char* threadName);
// Restores the handlers that were there before (the kernel's detach).
KWAPI void KwCrashReport_Uninstall();
// The folder crash reports are written to (made on first report).
KWAPI const char* KwCrashReport_GetFolder();

// Internal: reads memory that may be unmapped without faulting; FALSE when any byte is unreadable.
BOOL KwCrashReport_SafeRead(void* dst, const void* src, size_t count);
// Internal: turns a signal into a fault record.
KWFAULTRECORD KwCrashReport_RecordFromSignal(int signal, const void* siginfo, const void* ucontext);
// Internal (tests): called inside the handler after the report is written, before the box.
extern void (*g_kwCrashReportTestHook)();
