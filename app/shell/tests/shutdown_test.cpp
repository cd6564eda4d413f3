// Tests of the shell's teardown order: what the background worker's jobs use is still there
// when they see the cancel at shutdown.
#include <gtest/gtest.h>

#include <atomic>

#include "app/project/media/bgops.h"
#include "app/render/engine/enginecb.h"
#include "app/shell/tests/shellrig.h"

namespace {

using shelltest::RunningShell;

struct EngineJob : BackgroundJob {
    std::atomic<bool>* started;
    std::atomic<int>* engineAtCancel;  // 1: the render context was there when the cancel came
};

HRESULT EngineWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<EngineJob*>(base);
    if (phase != 0) return base->result;
    job->started->store(true);
    while (!BgOps_IsCancelRequested()) Sleep(1);
    // A render job reads the engine's render context until it sees the cancel.
    job->engineAtCancel->store(Engine_GetRenderContext() ? 1 : 0);
    return S_OK;
}

using ShellShutdown = RunningShell;

// A job that renders through the engine is cancelled and drained before the engine shuts down.
TEST_F(ShellShutdown, TheWorkersJobsEndBeforeTheEngineGoes) {
    ASSERT_NE(Engine_GetRenderContext(), nullptr);
    std::atomic<bool> started{false};
    std::atomic<int> engineAtCancel{-1};
    auto* job = BgOps_AllocJobOf<EngineJob>();
    job->work = EngineWork;
    job->started = &started;
    job->engineAtCancel = &engineAtCancel;
    ASSERT_EQ(BgOps_QueueJob(job), S_OK);
    while (!started.load()) Sleep(1);
    DestroyWindow(frame_);
    frame_ = nullptr;
    App_Shutdown(GetModuleHandleA(nullptr), 0);
    EXPECT_EQ(engineAtCancel.load(), 1);
    EXPECT_EQ(Engine_GetRenderContext(), nullptr);
}

}  // namespace
