// The background worker: one thread over a FIFO of jobs, and a second FIFO of finished jobs
// whose completions (phase 1 of the job's work) the UI thread delivers. A job whose cancel bit
// is set before it starts completes with the cancel result unrun; a synchronous job's
// completion is delivered before the worker takes the next job. A failed job holds back the
// jobs behind it until its completion decides: success runs them, failure cancels them. A job
// whose work asks for the UI thread has its UI step run there and then runs again first.
// Once the shell has handed over its frame, finished jobs and the idle worker are announced
// to it by posted messages and modal jobs suspend its UI while they are queued or running.
#include "app/project/media/bgops.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include <pthread.h>

#include "app/project/model/shell_services.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "platform/com.h"
#include "platform/dialog.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace {

struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<BackgroundJob*> queued;
    std::deque<BackgroundJob*> finished;
    std::deque<BackgroundJob*> held;  // queued behind a failure whose completion is not delivered
    BackgroundJob* running = nullptr;
    BackgroundJob* syncPending = nullptr;  // finished synchronous job not yet delivered
    BackgroundJob* delivering = nullptr;   // the job whose completion runs now
    BackgroundJob* uiStep = nullptr;       // waits for its step on the UI thread; the worker waits too
    bool uiStepRunning = false;            // its step is running (a message box in it may deliver others)
    BackgroundJob* stepOrphan = nullptr;   // a running step's job the worker stopped under: the step frees it
    BackgroundJob* failed = nullptr;       // the failure that switched held mode on
    bool heldMode = false;
    std::thread thread;
    bool stop = false;
    bool cancel = false;  // the worker's cancel flag: the running job is to stop
    LONG queuedCount = 0;  // jobs queued in the current busy period
    LONG doneCount = 0;
    HRESULT lastResult = S_OK;
    DWORD generation = 0;
    HWND frame = nullptr;
    BgOpsFrameHooks hooks{};
    bool timer = false;     // the frame's status timer runs
    LONG modalPending = 0;  // modal jobs queued, running or not yet delivered
    DWORD startTick = 0;    // of the running job
    DWORD busyMs = 0;       // work time of the current busy period
    LONG lastDone = 0;      // done count and work time at the last finish
    DWORD lastBusyMs = 0;

    ~Worker() { Stop(); }

    void Stop() {
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
            cancel = true;
            if (running) running->flags.fetch_or(KWBGJOB_CANCEL);
        }
        wake.notify_all();
        idle.notify_all();
        if (thread.joinable()) thread.join();
        // Jobs never delivered are freed without their completion: nobody is left to take it.
        std::lock_guard<std::mutex> g(lock);
        for (BackgroundJob* j : queued) BgOps_FreeJob(j);
        for (BackgroundJob* j : finished) BgOps_FreeJob(j);
        for (BackgroundJob* j : held) BgOps_FreeJob(j);
        // A step that is running (the stop came from inside it) still reads its record: it is
        // freed when the step returns.
        if (uiStep && uiStepRunning)
            stepOrphan = uiStep;
        else if (uiStep)
            BgOps_FreeJob(uiStep);
        queued.clear();
        finished.clear();
        held.clear();
        syncPending = uiStep = failed = nullptr;
        uiStepRunning = false;
        heldMode = false;
        stop = false;
        cancel = false;
    }

    void Run() {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            wake.wait(g, [&] { return stop || (!queued.empty() && !syncPending && !uiStep); });
            if (stop) return;
            BackgroundJob* job = queued.front();
            queued.pop_front();
            if (job->state == KWBGJOB_STATE_QUIT) return;
            if (job->state == KWBGJOB_STATE_SKIP) continue;  // dropped, not ours to free
            running = job;
            const bool skip = cancel || (job->flags.load() & KWBGJOB_CANCEL);
            const DWORD start = GetTickCount();
            startTick = start;
            g.unlock();
            HRESULT hr = KWBGJOB_E_CANCELLED;
            if (!skip) hr = job->work ? job->work(job, 0) : job->result;
            g.lock();
            busyMs += GetTickCount() - start;
            if (!skip && cancel) {
                cancel = false;
                if (SUCCEEDED(hr)) hr = KWBGJOB_E_CANCELLED;
            }
            if (SUCCEEDED(hr) && (job->flags.load() & KWBGJOB_CANCEL)) hr = KWBGJOB_E_CANCELLED;
            job->result = hr;
            running = nullptr;
            if (hr == KWBGJOB_S_UISTEP) {
                // Not done yet: the UI thread runs its step, then it runs again from the head.
                uiStep = job;
                if (frame) PostMessageA(frame, kBgOpsMsgJobUiStep, 0, 0);
                idle.notify_all();
                continue;
            }
            // The user's cancel ends only the job it was meant for; a failure holds the rest.
            if (FAILED(hr) && hr != KWBGJOB_E_CANCELLED && !heldMode) {
                heldMode = true;
                failed = job;
                MoveLocked(kBgOpsRunQueue, kBgOpsHeldQueue);
            }
            SetLastResultLocked(job, hr);
            if (job->flags.load() & KWBGJOB_SYNC) syncPending = job;
            finished.push_back(job);
            lastDone = doneCount;
            lastBusyMs = busyMs;
            if (frame) {
                PostMessageA(frame, kBgOpsMsgJobDone, 0, 0);
                if (queued.empty()) PostMessageA(frame, kBgOpsMsgWorkerIdle, 0, 0);
            }
            idle.notify_all();
        }
    }

    // Under the lock: the thread is started unless it runs; false when it could not start.
    bool StartLocked() {
        if (thread.joinable()) return true;
        try {
            thread = std::thread([this] {
                // The name a crash report and the program's crash box give this thread.
                pthread_setname_np(pthread_self(), "ProgMan");
                // Jobs make COM objects (a project's plug-ins while it is read): the thread has
                // its apartment for as long as it runs.
                const HRESULT com = CoInitialize(nullptr);
                Run();
                if (SUCCEEDED(com)) CoUninitialize();
            });
        } catch (...) {
            return false;
        }
        return true;
    }
    std::deque<BackgroundJob*>& Queue(BgOpsQueue which) { return which == kBgOpsHeldQueue ? held : queued; }
    // Under the lock: every job of one queue to the end of the other, in order; how many moved.
    LONG MoveLocked(BgOpsQueue from, BgOpsQueue to) {
        std::deque<BackgroundJob*>& a = Queue(from);
        std::deque<BackgroundJob*>& b = Queue(to);
        if (&a == &b) return 0;
        const LONG n = static_cast<LONG>(a.size());
        while (!a.empty()) {
            b.push_back(a.front());
            a.pop_front();
        }
        return n;
    }
    // Under the lock: a job's outcome becomes the worker's last result and counts as done.
    void SetLastResultLocked(BackgroundJob* job, HRESULT result) {
        lastResult = result;
        ++doneCount;
        if (job) BgOps_SetProgress(job, 0);
    }
    // Under the lock: the job goes back to the head of the run queue; true when the caller
    // is to start the frame's status timer.
    bool RequeueLocked(BackgroundJob* job) {
        queued.push_front(job);
        const bool startTimer = frame && !timer;
        if (startTimer) timer = true;
        return startTimer;
    }

    bool Idle() const { return !running && queued.empty() && finished.empty() && !uiStep && !heldMode; }
    bool StepWaiting() const { return uiStep && !uiStepRunning; }
};

Worker& TheWorker() {
    static Worker w;
    return w;
}

}  // namespace

void* BgOps_AllocJobBlock(SIZE_T size) {
    if (size < sizeof(BackgroundJob) || size > 0xFFFFFFFFu) return nullptr;
    return std::calloc(1, size);
}

void BgOps_InitJob(BackgroundJob* job, SIZE_T size) {
    job->size = static_cast<DWORD>(size);
    job->state = KWBGJOB_STATE_RUN;
    job->work = BgOps_DefaultWork;
    job->text = BgOps_DefaultJobText;
    job->steps = 1;
}

BackgroundJob* BgOps_AllocJob(SIZE_T size) {
    if (size < sizeof(BackgroundJob)) size = sizeof(BackgroundJob);
    void* block = BgOps_AllocJobBlock(size);
    if (!block) return nullptr;
    auto* job = new (block) BackgroundJob{};
    BgOps_InitJob(job, size);
    return job;
}

void BgOps_FreeJob(BackgroundJob* job) {
    std::free(job);
}

HRESULT BgOps_DefaultWork(BackgroundJob* job, LONG) {
    return job ? job->result : E_POINTER;
}

void BgOps_DefaultJobText(BackgroundJob* job, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (!job || !job->text_id) return;
    const char* name = (job->flags.load() & KWBGJOB_PATH) ? KwGetFileNamePtrA(job->path) : "";
    KwPrintFN(buffer, size, App_GetString(job->text_id), name);
}

HRESULT BgOps_QueueJob(BackgroundJob* job) {
    if (!job) return E_POINTER;
    Worker& w = TheWorker();
    std::unique_lock<std::mutex> g(w.lock);
    if (!w.StartLocked()) return E_OUTOFMEMORY;
    if ((job->flags.load() & KWBGJOB_FLUSH) && w.heldMode) {
        // A flush job starts afresh: what waits behind a failure is cancelled first.
        g.unlock();
        BgOps_FlushHeldJobs(FALSE);
        g.lock();
    }
    if (job->flags.load() & KWBGJOB_FLUSH) ++w.generation;
    job->sequence = w.generation;
    if (w.running && (w.running->flags.load() & KWBGJOB_SUPERSEDED)) w.running->flags.fetch_or(KWBGJOB_CANCEL);
    if (w.Idle()) {
        w.queuedCount = w.doneCount = 0;
        w.busyMs = 0;
    }
    ++w.queuedCount;
    if (w.heldMode)
        w.held.push_back(job);
    else
        w.queued.push_back(job);
    w.wake.notify_one();
    const bool modal = (job->flags.load() & KWBGJOB_MODAL) != 0;
    const bool suspend = modal && w.frame && ++w.modalPending == 1;
    const bool startTimer = w.frame && !w.timer;
    if (startTimer) w.timer = true;
    g.unlock();
    // The frame's handlers run without the worker lock: they may ask the worker again.
    if (suspend && w.hooks.suspend) w.hooks.suspend();
    if (modal && job->notify) job->notify(nullptr, job, 1);
    if (startTimer) SetTimer(w.frame, kBgOpsStatusTimer, 250, nullptr);
    return S_OK;
}

BOOL BgOps_IsBusy() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    return w.Idle() ? FALSE : TRUE;
}

BOOL BgOps_IsCancelRequested() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    return w.cancel || (w.running && (w.running->flags.load() & KWBGJOB_CANCEL)) ? TRUE : FALSE;
}

void BgOps_CancelCurrentJob() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    if (w.running) {
        w.cancel = true;
        w.running->flags.fetch_or(KWBGJOB_CANCEL);
    } else if (!w.queued.empty()) {
        // Not taken yet: the job about to run is the current one. The worker's flag is not
        // set here: left set while nothing runs, it would skip the job after it as well.
        w.queued.front()->flags.fetch_or(KWBGJOB_CANCEL);
    }
}

void BgOps_CancelAll() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    for (BackgroundJob* j : w.queued) j->flags.fetch_or(KWBGJOB_CANCEL);
    for (BackgroundJob* j : w.held) j->flags.fetch_or(KWBGJOB_CANCEL);
    if (w.running) w.running->flags.fetch_or(KWBGJOB_CANCEL);
}

LONG BgOps_ConfirmCancelBusy() {
    if (!BgOps_IsBusy()) return 1;
    if (KwMsgBox(nullptr, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, App_GetString(1047)) != IDYES) return 0;
    BgOps_CancelCurrentJob();
    BgOps_WaitUntilIdle();
    return 1;
}

LONG BgOps_GetLastOutcome() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    if (SUCCEEDED(w.lastResult)) return 0;
    return w.lastResult == KWBGJOB_E_CANCELLED ? 1 : 2;
}

LONG BgOps_GetStatus(BackgroundJob** running, LONG* progress, LONG* queued, LONG* done, HRESULT* lastResult) {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    if (running) *running = w.running;
    if (progress) *progress = BgOps_GetProgress();
    if (queued) *queued = w.queuedCount;
    if (done) *done = w.doneCount;
    if (lastResult) *lastResult = w.lastResult;
    return w.Idle() ? 0 : 1;
}

LONG BgOps_GetTimes(DWORD* runningStart, DWORD* finishedMs) {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    if (runningStart) *runningStart = w.startTick;
    if (finishedMs) *finishedMs = w.busyMs;
    return w.running ? 1 : 0;
}

namespace {

// A job leaves the worker's books: the modal count, the frame's report, the job itself.
void FinishJob(Worker& w, BackgroundJob* job, HRESULT r) {
    bool resume = false;
    const bool modal = (job->flags.load() & KWBGJOB_MODAL) != 0;
    void (*report)(BackgroundJob*, HRESULT) = nullptr;
    {
        std::lock_guard<std::mutex> g(w.lock);
        if (w.syncPending == job) w.syncPending = nullptr;
        if (modal && w.modalPending > 0) resume = --w.modalPending == 0;
        if (w.frame) report = w.hooks.report;
    }
    if (modal && job->notify) job->notify(nullptr, job, 2);
    if (resume && w.hooks.resume) w.hooks.resume();
    if (report) report(job, r);
    BgOps_FreeJob(job);
    w.wake.notify_one();
    w.idle.notify_all();
}

}  // namespace

LONG BgOps_RunCompletions() {
    Worker& w = TheWorker();
    LONG n = 0;
    for (;;) {
        BackgroundJob* job = nullptr;
        bool step = false;
        {
            std::lock_guard<std::mutex> g(w.lock);
            // A step already running is never started again from a completion delivered
            // inside it: it would run, queue and be freed twice.
            if (w.uiStep && !w.uiStepRunning) {
                job = w.uiStep;
                step = true;
                w.uiStepRunning = true;
            } else if (!w.finished.empty()) {
                job = w.finished.front();
                w.finished.pop_front();
            } else {
                break;
            }
        }
        HRESULT r;
        if (step) {
            r = job->work ? job->work(job, 1) : E_UNEXPECTED;
            bool startTimer = false;
            bool orphan = false;
            {
                std::lock_guard<std::mutex> g(w.lock);
                orphan = w.stepOrphan == job;
                if (orphan) w.stepOrphan = nullptr;
            }
            if (orphan) {
                // The worker stopped while the step ran: nothing is left to run it again.
                BgOps_FreeJob(job);
                continue;
            }
            {
                std::lock_guard<std::mutex> g(w.lock);
                w.uiStep = nullptr;
                w.uiStepRunning = false;
                if (job->work && SUCCEEDED(r)) {
                    // Its step is done: the job goes on from the head of the queue.
                    startTimer = w.RequeueLocked(job);
                } else {
                    job->result = r;
                    w.SetLastResultLocked(job, r);
                    w.lastDone = w.doneCount;
                    w.lastBusyMs = w.busyMs;
                }
            }
            w.wake.notify_one();
            if (startTimer) SetTimer(w.frame, kBgOpsStatusTimer, 250, nullptr);
            if (job->work && SUCCEEDED(r)) continue;
        } else {
            // The completion's answer is the job's outcome (a completion may fail what the work did).
            BackgroundJob* outer = nullptr;
            {
                std::lock_guard<std::mutex> g(w.lock);
                outer = w.delivering;
                w.delivering = job;
            }
            r = job->work ? job->work(job, 1) : job->result;
            std::lock_guard<std::mutex> g(w.lock);
            w.delivering = outer;
        }
        bool flush = false;
        {
            std::lock_guard<std::mutex> g(w.lock);
            w.lastResult = r;
            flush = w.heldMode && w.failed == job;
        }
        if (flush) BgOps_FlushHeldJobs(SUCCEEDED(r) ? TRUE : FALSE);
        FinishJob(w, job, r);
        ++n;
    }
    return n;
}

void BgOps_FlushHeldJobs(BOOL requeue) {
    Worker& w = TheWorker();
    std::deque<BackgroundJob*> cancelled;
    {
        std::lock_guard<std::mutex> g(w.lock);
        if (requeue) {
            w.queuedCount = w.doneCount + w.MoveLocked(kBgOpsHeldQueue, kBgOpsRunQueue);
        } else {
            cancelled.swap(w.held);
        }
        w.heldMode = false;
        w.failed = nullptr;
        w.cancel = false;
    }
    w.wake.notify_one();
    for (BackgroundJob* job : cancelled) {
        job->result = KWBGJOB_E_CANCELLED;
        if (job->work) job->work(job, 1);
        FinishJob(w, job, KWBGJOB_E_CANCELLED);
    }
}

BOOL BgOps_IsHeld() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    return w.heldMode ? TRUE : FALSE;
}

namespace {

// The frame's thread waits with its window alive: messages keep flowing (the frame repaints,
// its overlay swallows input), Escape cancels the running job, and a quit ends the wait and
// is kept for the main loop.
void WaitPumping(Worker& w) {
    bool quit = false;
    int exitCode = 0;
    for (;;) {
        BgOps_RunCompletions();
        {
            std::lock_guard<std::mutex> g(w.lock);
            if (w.Idle()) break;
        }
        MSG m;
        bool any = false;
        while (!quit && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            if (m.message == WM_QUIT) {
                BgOps_CancelCurrentJob();
                quit = true;
                exitCode = static_cast<int>(m.wParam);
                break;
            }
            if ((m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) || m.message == WM_CANCELMODE)
                BgOps_CancelCurrentJob();
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        if (quit) {
            // The frame is gone: nothing is left to deliver completions to; wait plainly.
            std::unique_lock<std::mutex> g(w.lock);
            w.idle.wait_for(g, std::chrono::milliseconds(20), [&] { return !w.finished.empty() || w.StepWaiting() || w.Idle(); });
            if (w.Idle()) break;
            continue;
        }
        if (!any) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    if (quit) PostQuitMessage(exitCode);
}

}  // namespace

void BgOps_WaitUntilIdle() {
    Worker& w = TheWorker();
    // Work queued behind the worker's own job can only run after it returns.
    if (BgOps_IsWorkerThread()) return;
    HWND frame = nullptr;
    {
        std::lock_guard<std::mutex> g(w.lock);
        frame = w.frame;
        // A synchronous job's completion that waits for the jobs behind it (a cancel asked from
        // it, say) lets them run: held until it returned, they would never come.
        if (w.syncPending && w.syncPending == w.delivering) {
            w.syncPending = nullptr;
            w.wake.notify_one();
        }
    }
    if (frame && GetWindowThreadProcessId(frame, nullptr) == GetCurrentThreadId()) {
        WaitPumping(w);
        return;
    }
    for (;;) {
        BgOps_RunCompletions();
        std::unique_lock<std::mutex> g(w.lock);
        if (w.Idle()) return;
        w.idle.wait(g, [&] { return !w.finished.empty() || w.StepWaiting() || w.Idle(); });
    }
}

LONG BgOps_StartWorker() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    return w.StartLocked() ? 1 : 0;
}

LONG BgOps_RequeueJob(BackgroundJob* job) {
    if (!job) return 0;
    Worker& w = TheWorker();
    bool startTimer = false;
    {
        std::lock_guard<std::mutex> g(w.lock);
        startTimer = w.RequeueLocked(job);
    }
    w.wake.notify_one();
    if (startTimer) SetTimer(w.frame, kBgOpsStatusTimer, 250, nullptr);
    return 0;
}

LONG BgOps_MoveQueue(BgOpsQueue from, BgOpsQueue to) {
    Worker& w = TheWorker();
    LONG n = 0;
    {
        std::lock_guard<std::mutex> g(w.lock);
        n = w.MoveLocked(from, to);
    }
    w.wake.notify_one();
    return n;
}

void BgOps_SetLastResult(BackgroundJob* job, HRESULT result) {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    w.SetLastResultLocked(job, result);
}

BOOL BgOps_IsWorkerThread() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    return w.thread.joinable() && w.thread.get_id() == std::this_thread::get_id() ? TRUE : FALSE;
}

LONG BgOps_StopWorker() {
    Worker& w = TheWorker();
    w.Stop();
    BgOps_SetFrame(nullptr, nullptr);
    return 0;
}

void BgOps_SetFrame(HWND frame, const BgOpsFrameHooks* hooks) {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    w.frame = frame;
    w.hooks = hooks ? *hooks : BgOpsFrameHooks{};
    w.timer = false;
    w.modalPending = 0;
    // Jobs that finished before the frame existed are delivered through it now.
    if (frame && (!w.finished.empty() || w.StepWaiting())) PostMessageA(frame, kBgOpsMsgJobDone, 0, 0);
}

BOOL BgOps_StatusTimerDone() {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    if (!w.Idle()) return FALSE;
    const bool had = w.timer;
    w.timer = false;
    if (had && w.frame) KillTimer(w.frame, kBgOpsStatusTimer);
    return TRUE;
}

LONG BgOps_GetPeriod(DWORD* busyMs) {
    Worker& w = TheWorker();
    std::lock_guard<std::mutex> g(w.lock);
    const bool idle = w.Idle();
    if (busyMs) *busyMs = idle ? w.lastBusyMs : w.busyMs;
    return idle ? w.lastDone : w.doneCount;
}
