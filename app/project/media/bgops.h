// The background worker: one thread that runs queued jobs (BackgroundJob, app/render/bgjob.h)
// one after another in queue order, and the completions handed back to the UI thread. Owns
// the queues, the thread and the worker's counters; not what the jobs do. The shell hands it
// the frame (BgOps_SetFrame): finished jobs and the idle worker are then posted to the frame,
// whose handlers deliver the completions (BgOps_RunCompletions); without a frame the UI
// thread takes them while it waits (BgOps_WaitUntilIdle). Queued from the UI thread.
#pragma once

#include <new>
#include <type_traits>

#include "app/project/model/modeltypes.h"
#include "app/render/bgjob.h"

// A zeroed record of `size` bytes (at least the header) with state 1, the default work (it
// returns the stored result) and the default text (string `text_id` with the file name part
// of `path`). Freed by the worker after its completion, or by BgOps_FreeJob when never queued.
BackgroundJob* BgOps_AllocJob(SIZE_T size);
void BgOps_FreeJob(BackgroundJob* job);
// The same for a job record of the caller's that derives from BackgroundJob (its own fields
// zeroed); such records hold plain data only, as they are freed without their destructor.
void* BgOps_AllocJobBlock(SIZE_T size);
void BgOps_InitJob(BackgroundJob* job, SIZE_T size);
template <typename T>
T* BgOps_AllocJobOf() {
    static_assert(std::is_base_of_v<BackgroundJob, T> && std::is_trivially_destructible_v<T>);
    void* block = BgOps_AllocJobBlock(sizeof(T));
    if (!block) return nullptr;
    T* job = new (block) T{};
    BgOps_InitJob(job, sizeof(T));
    return job;
}
HRESULT BgOps_DefaultWork(BackgroundJob* job, LONG phase);
void BgOps_DefaultJobText(BackgroundJob* job, char* buffer, int size);
HRESULT BgOps_QueueJob(BackgroundJob* job);

// A job running or queued, or a completion not yet delivered.
BOOL BgOps_IsBusy();
// The worker's cancel flag or the running job's cancel bit (work routines poll it).
BOOL BgOps_IsCancelRequested();
// Sets the worker's cancel flag and the running job's cancel bit; while no job runs yet, the
// cancel bit of the job that runs next.
void BgOps_CancelCurrentJob();
// Asks every queued and running job to stop (a queued job then completes unrun).
void BgOps_CancelAll();
// Not busy: 1. Otherwise asks whether to cancel the running job (string 1047, Yes/No with No
// as default); No gives 0, Yes cancels it, waits until the worker is idle and gives 1.
LONG BgOps_ConfirmCancelBusy();
// 0 when the last finished job succeeded, 1 when it was cancelled, 2 when it failed.
LONG BgOps_GetLastOutcome();
// 1 while work is under way. Any out pointer may be null.
LONG BgOps_GetStatus(BackgroundJob** running, LONG* progress, LONG* queued, LONG* done, HRESULT* lastResult);
// The tick count at which the running (or last) job started and the work time of the jobs
// finished in the current busy period (ms); 1 while a job runs. Either pointer may be null.
LONG BgOps_GetTimes(DWORD* runningStart, DWORD* finishedMs);

// Delivers the completions of finished jobs on the calling thread, and the UI step of a job
// whose work answered KWBGJOB_S_UISTEP (a step that succeeds puts the job back at the head of
// the queue; one that fails finishes the job with its result); returns how many finished.
// The completion of the failure that holds later jobs back decides about them: success runs
// them, anything else cancels them.
LONG BgOps_RunCompletions();
// Ends held mode: the held jobs run (requeue) or complete unrun with the cancel result.
void BgOps_FlushHeldJobs(BOOL requeue);
// Jobs are held back behind a failure whose completion is not delivered yet.
BOOL BgOps_IsHeld();
// Waits until no job is queued or running and every completion is delivered.
void BgOps_WaitUntilIdle();
// Whether the calling thread is the worker (which must never wait for itself).
BOOL BgOps_IsWorkerThread();
// Starts the worker thread unless it runs (queuing a job starts it too): 1 when it runs, 0
// when it could not be started.
LONG BgOps_StartWorker();
// Puts the job back at the head of the run queue (a job whose UI step succeeded runs again
// first) and starts the frame's status timer when none runs; 0.
LONG BgOps_RequeueJob(BackgroundJob* job);
// The worker's two queues: the run queue, and the held queue of jobs waiting behind a failure.
enum BgOpsQueue : LONG { kBgOpsRunQueue = 0, kBgOpsHeldQueue = 1 };
// Moves every job of one queue to the end of the other, in order; how many moved.
LONG BgOps_MoveQueue(BgOpsQueue from, BgOpsQueue to);
// A finished job's outcome: the worker's last result (BgOps_GetLastOutcome), one more job done
// in the period, and the progress back at 0.
void BgOps_SetLastResult(BackgroundJob* job, HRESULT result);
// Stops the worker thread: the running job is asked to cancel and waited for, queued jobs
// and undelivered completions are freed unrun (program exit). Forgets the frame.
LONG BgOps_StopWorker();

// The frame's side. Messages posted to the frame: a job finished (deliver the completions),
// the worker went idle; the frame's timer that refreshes the status text while busy.
constexpr UINT kBgOpsMsgJobDone = 0x608;
constexpr UINT kBgOpsMsgJobUiStep = 0x609;
constexpr UINT kBgOpsMsgWorkerIdle = 0x60B;
constexpr UINT_PTR kBgOpsStatusTimer = 1;
// What the frame does when the first modal job is queued and when the last one is delivered
// (called on the UI thread, without the worker lock), and its report of a finished job's
// outcome (the error box).
struct BgOpsFrameHooks {
    void (*suspend)();
    void (*resume)();
    void (*report)(BackgroundJob* job, HRESULT result);
};
void BgOps_SetFrame(HWND frame, const BgOpsFrameHooks* hooks);
// The status timer's end: TRUE (and the timer killed) when the worker is idle.
BOOL BgOps_StatusTimerDone();
// Jobs done in the current busy period, or at the last finish when idle, and their work time.
LONG BgOps_GetPeriod(DWORD* busyMs);
