// Render workers: threads that render tracks beside the mixing thread, so that one block's
// tracks spread over several cores. The mixing thread hands out a block's jobs, takes its own
// share and returns when all are done; the workers run inside the mixing thread's one hold of
// the project's read lock and take no lock of their own, and they wait only for work (a
// bounded spin of a fraction of a millisecond, then asleep until the next block). Each thread
// starts on a share of the block's jobs of its own and then takes what the others left, so
// the mixing thread never waits for a worker that has not started.
// Set-up on the UI thread while no block renders (prepare, shutdown); Run on the mixing
// thread, which allocates nothing there.
#pragma once

#include "platform/types.h"

using KWRENDERJOB = void (*)(LONG index, void* context);
// Work of the calling thread's own while the others' jobs run (see RenderWorkers_Run).
using KWRENDERIDLE = void (*)(void* context);

// Threads that render a block, the mixing thread included (1: the mixing thread alone; at
// most KWRENDER_MAX_THREADS). Starts or stops workers; E_OUTOFMEMORY when a thread cannot be
// started (the workers that did start stay).
constexpr LONG KWRENDER_MAX_THREADS = 16;
HRESULT RenderWorkers_SetCount(LONG threads);
LONG RenderWorkers_GetCount();
// Runs job(i, context) for every i in [0, count) on the workers and the calling thread, and
// returns when every job is done. Jobs must not depend on each other's order. Once no job is
// left to take, the calling thread calls idle(context) (when given) again and again while it
// waits for the jobs still running elsewhere: short work that never waits, such as taking up
// results the jobs already gave (the caller finishes it after the return).
void RenderWorkers_Run(LONG count, KWRENDERJOB job, void* context, KWRENDERIDLE idle = nullptr);
// Jobs the workers (not the calling thread) ran since start-up.
LONG RenderWorkers_JobsOnWorkers();
