// The background worker that media jobs run on (peak builds, audio proxies, media loads): one
// worker thread taking queued jobs in order, the cancel bit and progress of each job, and the
// completion callbacks handed back to the UI thread. Owns the queue and the thread; not what
// the jobs do. Jobs run on the worker; completions run on the thread that calls
// BgOps_RunCompletions or BgOps_WaitUntilIdle (the UI thread).
#pragma once

#include "app/project/model/modeltypes.h"
#include "app/render/bgjob.h"

// Job flags.
constexpr DWORD KWBGJOB_MODAL = 0x2;
constexpr DWORD KWBGJOB_SYNC = 0x10;
constexpr DWORD KWBGJOB_PATH = 0x20;

constexpr HRESULT KWBGJOB_E_CANCELLED = static_cast<HRESULT>(0x8004E00C);

struct tKWBGJOB;
using KwBgWorkFn = HRESULT (*)(tKWBGJOB* job);
using KwBgCompleteFn = void (*)(tKWBGJOB* job, HRESULT result);

// A job record: the shared header (cancel bit in flags bit 0, progress), the two callbacks,
// the progress text and the path. A job's own fields follow it in the same block.
struct tKWBGJOB {
    BackgroundJob head;
    KwBgWorkFn work;
    KwBgCompleteFn complete;
    DWORD flags;
    UINT errorMessageId;
    char text[KW_NAME_MAX + 64];
    char path[KW_NAME_MAX];
    HRESULT result;
    SIZE_T size;
};

// A zero-filled job of `size` bytes (at least the header); freed by the worker after its
// completion, or by BgOps_FreeJob when it was never queued.
tKWBGJOB* BgOps_AllocJob(SIZE_T size);
void BgOps_FreeJob(tKWBGJOB* job);
HRESULT BgOps_QueueJob(tKWBGJOB* job);
// A job running or queued, or a completion not yet delivered.
BOOL BgOps_IsBusy();
// Asks every queued and running job to stop.
void BgOps_CancelAll();
BOOL BgOps_IsCancelled(const tKWBGJOB* job);
// Delivers the completions of finished jobs on the calling thread; returns how many.
LONG BgOps_RunCompletions();
// Waits until no job is queued or running, delivering completions meanwhile.
void BgOps_WaitUntilIdle();
// Whether the calling thread is the worker (which must never wait for itself).
BOOL BgOps_IsWorkerThread();
// Stops the worker thread after the queued jobs were cancelled (program exit).
void BgOps_Shutdown();
