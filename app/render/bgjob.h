// The background job fields the transient detector touches: cancel bit, step and progress.
// Owns only this stand-in until the application shell's job worker exists (same names);
// the detector runs on the worker thread and the UI reads the progress value.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t KWJOB_CANCEL = 1u;  // flags bit 0: cancel requested

struct BackgroundJob {
    std::atomic<uint32_t> flags{0};
    int32_t step = 0;   // current step of a multi-step job
    int32_t steps = 1;  // number of steps
    std::atomic<int32_t> progress{0};
};

inline void BgOps_SetProgress(BackgroundJob* job, int32_t value) {
    if (job) job->progress.store(value);
}
