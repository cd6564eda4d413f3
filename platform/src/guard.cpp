// Guarded calls over sigsetjmp/siglongjmp: the fault handler jumps back to the innermost guard
// frame of the faulting thread, running on an alternate signal stack so that a stack overflow
// is caught as well. Owns the fault handler and the per-thread guard frames and signal stacks.
// Load: one guarded call per plug-in entry; the hot path is a sigsetjmp and two stores.
#include "platform/guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <csetjmp>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define KW_GUARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KW_GUARD_ASAN 1
#endif
#endif
#ifdef KW_GUARD_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kAltStackSize = 256 * 1024;

struct GuardFrame {
    sigjmp_buf env;
    GuardFrame* prev;
    PlatformFaultInfo fault;
};

// Read by the signal handler: initial-exec keeps the access free of allocation.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* t_top = nullptr;

struct sigaction g_previous[NSIG];
std::once_flag g_installOnce;

// Hands a fault that no guarded call claims to the handler we replaced.
void PassOn(int sig, siginfo_t* info, void* ucontext) {
    const struct sigaction& prev = g_previous[sig];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) {
            prev.sa_sigaction(sig, info, ucontext);
            return;
        }
    } else if (prev.sa_handler == SIG_IGN) {
        return;
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != nullptr) {
        prev.sa_handler(sig);
        return;
    }
    // Default action: restore it and re-raise; the signal stays blocked until this handler
    // returns and then ends the process (a hardware fault also recurs on return).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

void OnFault(int sig, siginfo_t* info, void* ucontext) {
    GuardFrame* frame = t_top;
    if (!frame) {
        PassOn(sig, info, ucontext);
        return;
    }
    t_top = frame->prev;  // a fault from here on belongs to the enclosing guard
    frame->fault.signal = sig;
    frame->fault.code = info ? info->si_code : 0;
    frame->fault.address = info && info->si_code > 0 ? info->si_addr : nullptr;
    // The guard saved no signal mask (that costs a system call on every guarded call), so the
    // jump would leave the mask as the handler has it: the fault signal blocked, and every
    // other signal too where a runtime wraps the handler. The thread gets back the mask it had
    // when the fault came; without that record, the fault signal is at least unblocked, or
    // the next fault of its kind would end the process.
    if (ucontext) {
        pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(ucontext)->uc_sigmask, nullptr);
    } else {
        sigset_t self;
        sigemptyset(&self);
        sigaddset(&self, sig);
        pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
    }
    siglongjmp(frame->env, 1);
}

void Install() {
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, &g_previous[sig]);
}

// The thread's own alternate signal stack, when it had none; removed when the thread ends.
struct AltStack {
    void* memory = nullptr;
    ~AltStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
#ifdef KW_GUARD_ASAN
        ASAN_UNPOISON_MEMORY_REGION(memory, kAltStackSize);
#endif
        munmap(memory, kAltStackSize);
    }
    void Ensure() {
        if (memory) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
            return;  // one is there already (the sanitizer runtime gives each thread one)
        }
        void* mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) return;  // faults are still caught, only not a stack overflow
        stack_t ss{};
        ss.ss_sp = mem;
        ss.ss_size = kAltStackSize;
        if (sigaltstack(&ss, nullptr) != 0) {
            munmap(mem, kAltStackSize);
            return;
        }
        memory = mem;
    }
};

AltStack& ThreadAltStack() {
    static thread_local AltStack stack;
    return stack;
}

}  // namespace

extern "C" {

BOOL PlatformGuardedCall(void (*fn)(void* context), void* context, PlatformFaultInfo* info) {
    if (info) *info = PlatformFaultInfo{};
    if (!fn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::call_once(g_installOnce, Install);
    ThreadAltStack().Ensure();

    GuardFrame frame;
    frame.prev = t_top;
    frame.fault = PlatformFaultInfo{};
    if (sigsetjmp(frame.env, 0) == 0) {
        t_top = &frame;
        try {
            fn(context);
        } catch (...) {
            t_top = frame.prev;  // leave the frame list sound for whoever catches it
            throw;
        }
        t_top = frame.prev;
        return TRUE;
    }
    // Back from the fault handler (which already unlinked the frame).
#ifdef KW_GUARD_ASAN
    // The jump skipped the callee's epilogues: clear their stale stack poisoning.
    __asan_handle_no_return();
#endif
    PlatformResetFloatingPoint();
    if (info) *info = frame.fault;
    return FALSE;
}

void PlatformResetFloatingPoint(void) {
#if defined(__x86_64__) || defined(__i386__)
    const unsigned short control = 0x037F;
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(control));
    const unsigned int csr = 0x1F80;
    __asm__ volatile("ldmxcsr %0" : : "m"(csr));
#else
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetenv(FE_DFL_ENV);
#endif
}

}  // extern "C"
