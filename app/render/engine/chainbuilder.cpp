// The chain builder's thread. A flag and a semaphore carry the wakes: an audio thread's wake
// is an exchange of the flag, and a release of the semaphore only when the flag was clear, so
// a wake is never lost and the semaphore never counts past one. The control mutex is held by a
// pass, and by the prepare and unprepare that hand the project over, never by an audio thread.
#include "app/render/engine/chainbuilder.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>

#include "app/project/model/project.h"
#include "app/render/asyncreader.h"
#include "app/render/engine/previewplayer.h"
#include "app/render/engine/trackrender.h"

namespace {

struct ChainBuilder {
    std::binary_semaphore wake{0};
    std::atomic<bool> pending{false};
    std::atomic<bool> quit{false};
    std::atomic<LONG> passes{0};
    std::mutex control;
    // Guarded by control.
    tKWPROJECT* project = nullptr;
    WAVEFORMATEX format{};
    LONG capacityFrames = 0;
    std::thread thread;
};

// Set and cleared while no render runs; read by the audio threads' wakes.
std::atomic<ChainBuilder*> g_builder{nullptr};

void BuilderMain(ChainBuilder* b) {
    using namespace std::chrono_literals;
    for (;;) {
        // Every wake asks for a pass; the ones that come during a pass are served by the next.
        b->wake.acquire();
        b->pending.exchange(false, std::memory_order_acq_rel);
        if (b->quit.load(std::memory_order_acquire)) return;
        // The preview's chain, whether play is prepared or not.
        Preview_BuildWanted();
        bool retry = false;
        {
            std::lock_guard<std::mutex> hold(b->control);
            if (!b->project) continue;
            // While an edit holds the project, the pass is tried again shortly. An edit that
            // only waits for the readers does not keep it out: a render thread inside may be
            // waiting for this pass, and the edit for that render.
            if (Project_TryLockReadBesideWaitingWriter(b->project)) {
                // The reader's pool for the tracks there are now, and for what the audio
                // threads found missing.
                const LONG tracks = Project_GetTrackCount(b->project);
                AsyncRead_ReserveForTracks(g_pAsyncReader, tracks);
                // The block's track list, longer before the tracks added need it.
                Engine_GrowBlockTracks(Engine_GetRenderContext(), tracks);
                Engine_BuildPreparedChains(b->project, &b->format, b->capacityFrames);
                Project_Unlock(b->project, 0);
                b->passes.fetch_add(1, std::memory_order_relaxed);
            } else {
                retry = true;
            }
        }
        if (retry) {
            std::this_thread::sleep_for(1ms);
            ChainBuilder_Wake();
        }
    }
}

}  // namespace

HRESULT ChainBuilder_Startup() {
    if (g_builder.load()) return S_OK;
    auto* b = new (std::nothrow) ChainBuilder;
    if (!b) return E_OUTOFMEMORY;
    try {
        b->thread = std::thread(BuilderMain, b);
    } catch (...) {
        delete b;
        return E_OUTOFMEMORY;
    }
    g_builder.store(b);
    return S_OK;
}

void ChainBuilder_Shutdown() {
    ChainBuilder* b = g_builder.load();
    if (!b) return;
    b->quit.store(true, std::memory_order_release);
    ChainBuilder_Wake();
    b->thread.join();
    g_builder.store(nullptr);
    delete b;
}

void ChainBuilder_Start(tKWPROJECT* project, const WAVEFORMATEX* format, LONG capacityFrames) {
    ChainBuilder* b = g_builder.load(std::memory_order_acquire);
    if (!b || !format) return;
    {
        std::lock_guard<std::mutex> hold(b->control);
        b->project = project;
        b->format = *format;
        b->capacityFrames = capacityFrames;
    }
    ChainBuilder_Wake();
}

void ChainBuilder_Stop() {
    ChainBuilder* b = g_builder.load(std::memory_order_acquire);
    if (!b) return;
    std::lock_guard<std::mutex> hold(b->control);
    b->project = nullptr;
}

void ChainBuilder_Wake() {
    ChainBuilder* b = g_builder.load(std::memory_order_acquire);
    if (b && !b->pending.exchange(true, std::memory_order_acq_rel)) b->wake.release();
}

DWORD ChainBuilder_WaitBound() {
    return g_pAsyncReader ? AsyncRead_GetSettings(g_pAsyncReader)->lateWaitMs : 0;
}

LONG ChainBuilder_Passes() {
    ChainBuilder* b = g_builder.load(std::memory_order_acquire);
    return b ? b->passes.load(std::memory_order_relaxed) : 0;
}
