// The record every background job begins with, and the two things a job's work does with it
// below the worker: polling its cancel bit and reporting progress. Callers allocate a larger
// record that starts with this one (deriving from it); the worker that queues and runs jobs
// lives above (app/project/media/bgops.h). Work runs on the worker thread; the UI thread sets
// the cancel bit and reads the progress.
#pragma once

#include <atomic>

#include "kernel/foundation/queue.h"

// Flag bits of a job.
constexpr DWORD KWBGJOB_CANCEL = 0x01;      // the user asked to cancel
constexpr DWORD KWBGJOB_MODAL = 0x02;       // the UI is suspended while it is queued or running
constexpr DWORD KWBGJOB_SUPERSEDED = 0x04;  // queuing any job cancels this one while it runs
constexpr DWORD KWBGJOB_FLUSH = 0x08;       // starts a new generation, discarding held jobs
constexpr DWORD KWBGJOB_SYNC = 0x10;        // its completion is delivered before the next job runs
constexpr DWORD KWBGJOB_PATH = 0x20;        // `path` is valid

// Job states: any other value runs too (callers keep their job kind there).
constexpr LONG KWBGJOB_STATE_RUN = 1;
constexpr LONG KWBGJOB_STATE_SKIP = 0;
constexpr LONG KWBGJOB_STATE_QUIT = -1;

// The result of a cancelled job.
constexpr HRESULT KWBGJOB_E_CANCELLED = static_cast<HRESULT>(0x8004E00C);
// A work routine's answer that it needs the UI thread: its phase 1 runs there (the UI step),
// then the job runs again.
constexpr HRESULT KWBGJOB_S_UISTEP = static_cast<HRESULT>(0x0004E002);

struct BackgroundJob;
// phase 0 on the worker; phase 1 (the completion, `result` holding the work's result) on the
// UI thread.
using KwBgWorkFn = HRESULT (*)(BackgroundJob* job, LONG phase);
// code 1 when a modal job is queued, 2 when it is gone, 0x113 at every status-text update.
using KwBgNotifyFn = void (*)(void* worker, BackgroundJob* job, UINT code);
using KwBgTextFn = void (*)(BackgroundJob* job, char* buffer, int size);

struct BackgroundJob {
    tKWQELM link;
    DWORD size;  // of the whole record as allocated
    LONG state;
    DWORD sequence;
    HRESULT result;
    DWORD error_op;  // operation of the error box
    std::atomic<DWORD> flags;
    KwBgWorkFn work;
    KwBgNotifyFn notify;
    KwBgTextFn text;
    UINT text_id;
    char path[260];
    // A multi-step job (the transient detector) maps its own progress into the current
    // step's share of the whole.
    LONG step;
    LONG steps;
};

inline BOOL BgOps_IsCancelled(const BackgroundJob* job) {
    return job && (job->flags.load() & KWBGJOB_CANCEL) ? TRUE : FALSE;
}

// The running job's progress in whole percent (0 to 100), read by the status bar. A null job
// (a reader run outside any job) reports nothing.
void BgOps_SetProgress(BackgroundJob* job, LONG percent);
LONG BgOps_GetProgress();
