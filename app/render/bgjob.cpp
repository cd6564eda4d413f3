// The worker's progress value. It lives beside the job record, not with the worker, so that
// work code below the worker (the renderer's detector) can report progress without linking it.
#include "app/render/bgjob.h"

namespace {
std::atomic<LONG> g_progress{0};
}

void BgOps_SetProgress(BackgroundJob* job, LONG percent) {
    if (!job) return;
    g_progress.store(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

LONG BgOps_GetProgress() {
    return g_progress.load();
}
