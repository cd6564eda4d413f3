// Threads: CreateThread over POSIX threads, thread ids, thread objects that signal on exit,
// suspension at start, priorities, pseudo handles, DuplicateHandle, Sleep. Threads the layer did
// not start (std::thread, the main thread) get an id and, on demand, an object as well.
// Owns the per-thread record; waits live in wait.cpp, TLS in tls.cpp.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/realtime.h"
#include "platform/src/sync_internal.h"
#include "platform/sync.h"

namespace kwplat {
namespace {

const HANDLE kCurrentProcessPseudo = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

std::atomic<DWORD> g_nextThreadId{1};

DWORD NewThreadId() {
    DWORD id;
    do id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    while (id == 0);
    return id;
}

// Trivially destructible, so both stay readable while other thread-local objects are torn down.
thread_local DWORD t_threadId = 0;
thread_local bool t_ending = false;

// Nice value for a priority level; raising above normal usually needs privileges and then
// simply does not happen.
int NiceFor(int priority) {
    switch (priority) {
        case THREAD_PRIORITY_IDLE:
            return 19;
        case THREAD_PRIORITY_TIME_CRITICAL:
            return -15;
        default:
            return -2 * priority;
    }
}

// The two top levels ask for real-time scheduling, which audio and time code threads need to
// keep their deadlines on a loaded machine; 0 for the levels that stay time-shared.
int RealTimePriorityFor(int priority) {
    switch (priority) {
        case THREAD_PRIORITY_TIME_CRITICAL:
            return 10;
        case THREAD_PRIORITY_HIGHEST:
            return 5;
        default:
            return 0;
    }
}

bool IsValidPriority(int priority) {
    return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
           priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

}  // namespace

class ThreadObject : public KernelObject, public Waitable {
public:
    ThreadObject(DWORD id, DWORD suspendCount)
        : KernelObject(ObjectKind::Thread), id_(id), suspendCount_(suspendCount) {}
    Waitable* AsWaitable() override { return this; }
    bool IsSignalledFor(DWORD) const override { return exited_; }
    bool Acquire(const WaitingThread&) override { return false; }

    DWORD Id() const { return id_; }

    void Started(pid_t tid) {
        std::lock_guard<std::mutex> guard(WaitLock());
        tid_ = tid;
        ApplyPriorityLocked();
    }

    void MarkExited(DWORD code) {
        std::lock_guard<std::mutex> guard(WaitLock());
        exited_ = true;
        exitCode_ = code;
        WakeWaiters();
    }

    DWORD ExitCode() {
        std::lock_guard<std::mutex> guard(WaitLock());
        return exited_ ? exitCode_ : STILL_ACTIVE;
    }

    void SetPriority(int priority) {
        std::lock_guard<std::mutex> guard(WaitLock());
        priority_ = priority;
        ApplyPriorityLocked();
    }

    int Priority() {
        std::lock_guard<std::mutex> guard(WaitLock());
        return priority_;
    }

    void WaitWhileSuspended() {
        std::unique_lock<std::mutex> lock(suspendLock_);
        resumed_.wait(lock, [&] { return suspendCount_ == 0; });
    }

    DWORD Resume() {
        std::lock_guard<std::mutex> guard(suspendLock_);
        DWORD previous = suspendCount_;
        if (suspendCount_ > 0 && --suspendCount_ == 0) resumed_.notify_all();
        return previous;
    }

private:
    // With the wait lock held: while the thread has not been marked exited its kernel id is
    // still its own, so the nice value cannot land on a reused id.
    // Real-time scheduling is tried first for the top levels; without the privilege it is
    // refused and the nice value stands in. Every other level returns to time sharing.
    void ApplyPriorityLocked() {
        if (tid_ == 0 || exited_) return;
        sched_param param{};
        param.sched_priority = RealTimePriorityFor(priority_);
        if (param.sched_priority == 0 || sched_setscheduler(tid_, SCHED_FIFO, &param) != 0) {
            param.sched_priority = 0;
            sched_setscheduler(tid_, SCHED_OTHER, &param);
        }
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), NiceFor(priority_));  // best effort
    }

    const DWORD id_;
    // Guarded by WaitLock().
    bool exited_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
    int priority_ = THREAD_PRIORITY_NORMAL;
    pid_t tid_ = 0;
    // Guarded by suspendLock_.
    std::mutex suspendLock_;
    std::condition_variable resumed_;
    DWORD suspendCount_;
};

namespace {

// Everything the layer keeps for one thread; torn down when the thread ends, which abandons the
// mutexes it still owns and signals its thread object.
struct ThreadState {
    ThreadState() { record.threadId = GetCurrentThreadId(); }
    ~ThreadState() {
        t_ending = true;
        AbandonOwnedMutexes(&record);
        if (record.self) {
            record.self->MarkExited(record.exitCode);
            record.self->Release();
            record.self = nullptr;
        }
    }
    ThreadRecord record;
};

ThreadState& State() {
    static thread_local ThreadState state;
    return state;
}

// The calling thread's object, referenced; made on first need for threads the layer did not start.
ThreadObject* CurrentThreadObject() {
    if (t_ending) return nullptr;
    ThreadRecord& rec = State().record;
    if (!rec.self) {
        rec.self = new ThreadObject(rec.threadId, 0);
        rec.self->Started(static_cast<pid_t>(gettid()));
    }
    rec.self->AddRef();
    return rec.self;
}

struct StartBlock {
    ThreadObject* thread;  // one reference, handed to the new thread's record
    LPTHREAD_START_ROUTINE start;
    LPVOID param;
};

void* ThreadEntry(void* arg) {
    StartBlock block = *static_cast<StartBlock*>(arg);
    delete static_cast<StartBlock*>(arg);
    t_threadId = block.thread->Id();
    ThreadRecord& rec = State().record;
    rec.self = block.thread;
    rec.exitCode = 0;
    block.thread->Started(static_cast<pid_t>(gettid()));
    block.thread->WaitWhileSuspended();
    rec.exitCode = block.start(block.param);
    return nullptr;
}

size_t StackSizeFor(SIZE_T requested) {
    // Never below the system default: sanitizers and deep plug-in calls need room.
    size_t size = 0;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t wanted = (requested + page - 1) / page * page;
    return std::max(size, wanted);
}

}  // namespace

ThreadRecord* CurrentThreadRecord() {
    return t_ending ? nullptr : &State().record;
}

WaitingThread CurrentWaitingThread() {
    return WaitingThread{GetCurrentThreadId(), CurrentThreadRecord()};
}

KernelObject* ReferenceObjectOrPseudo(HANDLE handle, ObjectKind kind) {
    if (handle == kCurrentThreadPseudo && (kind == ObjectKind::Other || kind == ObjectKind::Thread)) {
        KernelObject* self = CurrentThreadObject();
        if (!self) SetLastError(ERROR_INVALID_HANDLE);
        return self;
    }
    return ReferenceHandle(handle, kind);
}

}  // namespace kwplat

using namespace kwplat;

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                    LPDWORD threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* thread = new ThreadObject(NewThreadId(), (flags & CREATE_SUSPENDED) ? 1 : 0);
    thread->AddRef();  // the running thread's reference
    auto* block = new StartBlock{thread, start, param};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, StackSizeFor(stackSize));
    pthread_t pt;
    int rc = pthread_create(&pt, &attr, ThreadEntry, block);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete block;
        thread->Release();
        thread->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = thread->Id();
    return thread->Publish();
}

DWORD ResumeThread(HANDLE thread) {
    ObjectRef<ThreadObject> t(static_cast<ThreadObject*>(ReferenceObjectOrPseudo(thread, ObjectKind::Thread)));
    if (!t) return static_cast<DWORD>(-1);
    return t->Resume();
}

void ExitThread(DWORD exitCode) {
    if (ThreadRecord* rec = CurrentThreadRecord()) rec->exitCode = exitCode;
    pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    ObjectRef<ThreadObject> t(static_cast<ThreadObject*>(ReferenceObjectOrPseudo(thread, ObjectKind::Thread)));
    if (!t) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = t->ExitCode();
    return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    if (!IsValidPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ObjectRef<ThreadObject> t(static_cast<ThreadObject*>(ReferenceObjectOrPseudo(thread, ObjectKind::Thread)));
    if (!t) return FALSE;
    t->SetPriority(priority);
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    ObjectRef<ThreadObject> t(static_cast<ThreadObject*>(ReferenceObjectOrPseudo(thread, ObjectKind::Thread)));
    if (!t) return THREAD_PRIORITY_ERROR_RETURN;
    return t->Priority();
}

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = NewThreadId();
    return t_threadId;
}

HANDLE GetCurrentThread() {
    return kCurrentThreadPseudo;
}

DWORD GetThreadId(HANDLE thread) {
    ObjectRef<ThreadObject> t(static_cast<ThreadObject*>(ReferenceObjectOrPseudo(thread, ObjectKind::Thread)));
    return t ? t->Id() : 0;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

HANDLE GetCurrentProcess() {
    return kCurrentProcessPseudo;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD, BOOL,
                     DWORD options) {
    // Only this process exists for the layer.
    if (sourceProcess != kCurrentProcessPseudo || targetProcess != kCurrentProcessPseudo) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    KernelObject* obj = ReferenceObjectOrPseudo(source, ObjectKind::Other);
    if (!obj) return FALSE;
    if (target)
        *target = obj->PublishReference();
    else
        obj->Release();
    if ((options & DUPLICATE_CLOSE_SOURCE) && source != kCurrentThreadPseudo) CloseHandle(source);
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL SwitchToThread() {
    sched_yield();
    return TRUE;
}

}  // extern "C"

namespace {
// Read from inside the allocator's hooks: initial-exec, so that reading it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local int t_realTimeDepth = 0;
}  // namespace

void KwRealTimeEnter() {
    ++t_realTimeDepth;
}

void KwRealTimeLeave() {
    if (t_realTimeDepth > 0) --t_realTimeDepth;
}

BOOL KwRealTimeIsMarked() {
    return t_realTimeDepth > 0 ? TRUE : FALSE;
}
