// The process-wide rendering objects and the engine's callbacks into the program. The
// prepare and unprepare messages come from the engine's own start, stop and seek steps while
// no block renders; the render, pump and bus-output messages come on the mixing thread.
#include "app/render/engine/enginecb.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/project/model/engine_services.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/engine/busoutput.h"
#include "app/render/engine/chainbuilder.h"
#include "app/render/engine/previewplayer.h"
#include "app/render/engine/renderworkers.h"
#include "app/render/engine/surroundmaster.h"
#include "app/render/engine/trackmix.h"
#include "app/render/engine/trackfxgraph.h"
#include "app/render/engine/trackrender.h"
#include "app/render/panlaw.h"
#include "kernel/audio/mix.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/plugins/comhelpers.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Frames of the stereo scratch a prepare makes: a longer block is rendered in pieces of it.
constexpr LONG kScratchFrames = 8192;

RenderContext* g_context = nullptr;
const tKWENGINERECORDHOOKS* g_recordHooks = nullptr;
MixState* g_state = nullptr;
tKWMIXERCLIENT g_client{};

// The shared scratch block: its use count, the program's own reference flag.
HGLOBAL g_scratch = nullptr;
void* g_scratchAligned = nullptr;
LONG g_scratchUsers = 0;
bool g_scratchHeld = false;

template <typename T>
T* NewZeroed() {
    HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(T));
    return static_cast<T*>(h ? GlobalLock(h) : nullptr);
}

void FreeBlock(void* p) {
    if (!p) return;
    HGLOBAL h = GlobalHandle(p);
    if (!h) return;
    GlobalUnlock(h);
    GlobalFree(h);
}

void FreeScratch(RenderContext* c) {
    delete[] c->pairScratch;
    delete[] c->secondScratch;
    c->pairScratch = c->secondScratch = nullptr;
    c->scratchFrames = 0;
}

void FreeGroupScratch(RenderContext* c) {
    delete[] c->groupScratch;
    delete[] c->groupMixed;
    delete[] c->groupPending;
    c->groupScratch = nullptr;
    c->groupMixed = nullptr;
    c->groupPending = nullptr;
    c->groupScratchFrames = 0;
    c->groupCapacity = 0;
    c->groupPendingCount = 0;
}

// The group sums' buffers for the track list's capacity, made at the prepare: a block of the
// scratch's length mixes every group at once. A project that outgrows them while playing
// mixes its block in shorter pieces.
void ReserveGroupScratch(RenderContext* c) {
    // Below 64 tracks a block has at most 31 groups; beyond, a quarter of its tracks.
    const LONG groups = std::max<LONG>((c->blockTrackCapacity + 3) / 4, 32);
    if (groups <= c->groupCapacity) return;
    FreeGroupScratch(c);
    const LONG frames = groups * kScratchFrames;
    // One flag per group of the shortest piece (16 frames), so the flags never run out first.
    const LONG flags = frames / 16;
    c->groupScratch = new (std::nothrow) float[size_t(frames) * 2];
    c->groupMixed = new (std::nothrow) LONG[size_t(flags)];
    c->groupPending = new (std::nothrow) LONG[size_t(groups) * KWGROUP_PENDING_STRIDE]();
    if (!c->groupScratch || !c->groupMixed || !c->groupPending) {
        FreeGroupScratch(c);
        return;
    }
    c->groupScratchFrames = frames;
    c->groupCapacity = flags;
    c->groupPendingCount = groups;
}

void FreeHeld(BusProgress* list, LONG count) {
    for (LONG i = 0; list && i < count; ++i) {
        delete[] list[i].held;
        list[i].held = nullptr;
        list[i].heldFrames = 0;
    }
}

bool MakeHeld(BusProgress* list, LONG count) {
    for (LONG i = 0; list && i < count; ++i) {
        list[i].held = new (std::nothrow) float[size_t(KWENGINE_HELD_FRAMES) * 2];
        if (!list[i].held) return false;
    }
    return true;
}

void FreeProgress(RenderContext* c) {
    FreeHeld(c->masterSlots, c->masterCount);
    FreeHeld(c->buses, c->busCount);
    FreeHeld(c->fxBuses, c->fxCount);
    FreeBlock(c->masterSlots);
    FreeBlock(c->buses);
    FreeBlock(c->fxBuses);
    c->masterSlots = c->buses = c->fxBuses = nullptr;
    c->masterCount = c->busCount = c->fxCount = 0;
}

BusProgress* NewProgress(LONG count) {
    if (count <= 0) return nullptr;
    HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(BusProgress) * size_t(count));
    return static_cast<BusProgress*>(h ? GlobalLock(h) : nullptr);
}

LONG MasterSlotsFor(LONG mixerType) {
    switch (mixerType) {
    case 1: return 1;
    case 4: return 4;
    case 2:
    case 3: return 3;
    default: return 0;
    }
}

// The index of the bus among the mixer's main and sub buses (message 19) or FX buses (22).
LONG BusIndexOf(_tmixercb* record, LONG message) {
    if (!record->mixer || !record->bus) return -1;
    auto* mixer = static_cast<KwMixer*>(record->mixer);
    const auto& list = message == MIXCB_RENDERFX ? mixer->FxBuses() : mixer->MasterBuses();
    for (size_t i = 0; i < list.size(); ++i)
        if (static_cast<IKWMixerIn*>(list[i]) == record->bus) return LONG(i);
    return -1;
}

BusProgress* ProgressFor(RenderContext* c, LONG message, LONG index, DWORD mask) {
    if (index < 0) return nullptr;
    if (message == MIXCB_RENDERFX) return index < c->fxCount ? &c->fxBuses[index] : nullptr;
    if (c->mixerType == MIXERTYPE_SURROUND && index == 0 && (mask & 0x3F)) {
        const LONG slot = Surround_MasterSlot(mask);
        return slot < c->masterCount ? &c->masterSlots[slot] : nullptr;
    }
    return index < c->busCount ? &c->buses[index] : nullptr;
}

LONG LoopWordLoad(LONG& word) {
    return std::atomic_ref<LONG>(word).load(std::memory_order_acquire);
}

void RefreshLoop(RenderContext* c, IKWMixer* mixer, LONGLONG position) {
    if (!mixer) return;
    _tag_looppoint loop{};
    mixer->GetLoopPoints(&loop);
    LONG active = loop.enabled ? 1 : 0;
    if (active && position > loop.sampleStart + loop.sampleLength) active = 0;
    if (!c->prepared) {
        c->loopPoint = loop;
        c->loopActive = active;
        return;
    }
    // Playing: the mixing thread holds the word only for a copy.
    std::atomic_ref<LONG> handoff(c->loopHandoff);
    for (LONG idle = 0; !handoff.compare_exchange_weak(idle, 1, std::memory_order_acquire); idle = 0)
        SwitchToThread();
    c->pendingLoop = loop;
    c->pendingLoopActive = active;
    std::atomic_ref<LONG>(c->loopPendingSeq).fetch_add(1, std::memory_order_relaxed);
    handoff.store(0, std::memory_order_release);
}

// On the mixing thread before a block: the loop handed over since the last one, when the
// word is free (else at a later block).
void TakeHandedLoop(RenderContext* c) {
    if (LoopWordLoad(c->loopPendingSeq) == c->loopTakenSeq) return;
    std::atomic_ref<LONG> handoff(c->loopHandoff);
    LONG idle = 0;
    if (!handoff.compare_exchange_strong(idle, 1, std::memory_order_acquire)) return;
    c->loopPoint = c->pendingLoop;
    c->loopActive = c->pendingLoopActive;
    c->loopSuspended = 0;
    c->loopTakenSeq = LoopWordLoad(c->loopPendingSeq);
    handoff.store(0, std::memory_order_release);
}

// Every audio track of the project under the read lock (any thread but the mixing one).
template <typename F>
void ForAudioTracks(tKWPROJECT* p, F&& f) {
    if (!p) return;
    const LONG held = Project_Lock(p, 0);
    const LONG n = Project_GetTrackCount(p);
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (t && t->kind == KWTRACK_AUDIO) f(t);
    }
    if (held) Project_Unlock(p, 0);
}

// The tracks removed from the project that still hold an engine graph (they are kept for
// undo until destroyed): their graphs go with the playback that built them.
template <typename F>
void ForRemovedTracks(tKWPROJECT* p, F&& f) {
    tKWLIST* removed = p ? Project_GetRemovedTracks(p) : nullptr;
    if (!removed) return;
    const LONG held = Project_Lock(p, 0);
    for (LONG i = 0; i < removed->nItems; ++i) {
        auto* t = static_cast<tKWTRACK*>(KwList_Word(removed, i));
        if (t && t->kind == KWTRACK_AUDIO && t->renderHook.state[0]) f(t);
    }
    if (held) Project_Unlock(p, 0);
}

// Schedules the reads of the first span of play from `position` for every audio track of the
// project; with `wait`, waits (bounded) until the reader has done them.
// Schedules the read-ahead from the position on every track and waits up to `waitMs` for it;
// what is not read by then goes on on the reader's thread.
void RestartReadAhead(RenderContext* c, tKWPROJECT* project, LONGLONG position, DWORD waitMs) {
    const tKWENGINEPREFS& prefs = Engine_Prefs();
    if (!project || !c->mixFormat.nSamplesPerSec) return;
    ForAudioTracks(project, [&](tKWTRACK* t) { Engine_ReadAheadTrack(c, t, position, prefs.prebufferSamples); });
    if (waitMs && g_pAsyncReader) AsyncRead_WaitIdle(g_pAsyncReader, waitMs);
}

void Pump(RenderContext* c, MixState* ms) {
    const LONGLONG count = ++ms->blockCount;
    if (count <= 2 || !c->prepared) return;
    auto tick = [](BusProgress* list, LONG n, bool mayStartLate) {
        for (LONG i = 0; i < n; ++i) {
            if (list[i].hadData) {
                ++list[i].blocksWithData;
                list[i].hadData = 0;
            }
            if (list[i].blocksWithData == 0 && !mayStartLate) list[i].finished = 1;
        }
    };
    // The speaker pairs of a surround master play on outputs that fill their rings one after
    // the other: a pair that has not rendered yet is not done, or the trim would drop the
    // frames it is about to read. The trim's cap still bounds what a pair never played holds.
    tick(c->masterSlots, c->masterCount, c->mixerType == MIXERTYPE_SURROUND);
    tick(c->buses, c->busCount, false);
    tick(c->fxBuses, c->fxCount, false);
}

// Renders one bus block into the stereo buffer and counts it on the bus's progress.
LONG RenderStereo(RenderContext* c, _tmixercb* record, LONG message, LONG index, BusProgress* progress, float* buffer,
                  LONG frames, LONGLONG position) {
    const LONG result = Engine_RenderBusBlock(c, g_state, record, message, index, progress, buffer, frames, position);
    progress->hadData = 1;
    if (message == MIXCB_RENDERBUS && index == 0 && result > 0) c->renderedFrames += ULONGLONG(result);
    return result;
}

// A block of a surround mixer, wider than the tracks' stereo: the master's speaker pairs (the
// one of the block's mask, or all of them for a block without one), or any other bus's mix
// on its front pair. Rendered in pieces of the stereo scratch.
LONG RenderWide(RenderContext* c, _tmixercb* record, LONG message, LONG index, float* block, LONG frames,
                LONGLONG position) {
    const int channels = c->blockFormat.nChannels;
    frames = std::min(frames, c->scratchFrames);
    if (frames <= 0) return KWMIXCB_NOTHING;
    const DWORD blockMask = DWORD(record->extra) & 0x3Fu;
    const bool master = message == MIXCB_RENDERBUS && index == 0 && c->mixerType == MIXERTYPE_SURROUND;
    const DWORD pairs[3] = {KWSURROUND_FRONT, KWSURROUND_CENTRE_LFE, KWSURROUND_REAR};
    LONG result = KWMIXCB_NOTHING;
    bool cleared = false;
    for (const DWORD pair : pairs) {
        const DWORD mask = master ? (blockMask ? blockMask : pair) : KWSURROUND_FRONT;
        const int first = Surround_PairChannel(mask);
        if (first < 0 || first + 2 > channels) break;
        record->extra = LONG(mask);
        BusProgress* progress = ProgressFor(c, message, index, master ? mask : 0);
        if (!progress) break;
        const LONG r = RenderStereo(c, record, message, index, progress, c->pairScratch, frames, position);
        if (r > 0) {
            if (!cleared) KwAudio_FillSilence(&c->blockFormat, block, DWORD(frames));
            cleared = true;
            Surround_PlacePair(block, channels, first, c->pairScratch, frames);
            result = frames;
        }
        progress->framesDone += ULONGLONG(frames);
        if (!master || blockMask) break;
    }
    record->extra = LONG(blockMask);
    return result;
}

LONG RenderBus(_tmixercb* record, LONG message, void* buffer, LONG frames, LONGLONG position) {
    RenderContext* c = g_context;
    if (!c || !g_state || !buffer) return KWMIXCB_NOTHING;
    TakeHandedLoop(c);
    if (message == MIXCB_RENDERBUS) {
        // Backward play leaves the loop while it runs before it; forward play brings it back.
        if (record->rate < 0.0 && c->loopActive && position < c->loopPoint.sampleStart) {
            c->loopActive = 0;
            c->loopSuspended = 1;
        } else if (record->rate >= 0.0 && !c->loopActive && c->loopSuspended) {
            c->loopActive = 1;
            c->loopSuspended = 0;
        }
    }
    const LONG index = BusIndexOf(record, message);
    if (c->prepared && c->blockFormat.nChannels > 2 && c->pairScratch)
        return RenderWide(c, record, message, index, static_cast<float*>(buffer), frames, position);
    BusProgress* progress = ProgressFor(c, message, index, 0);
    if (!progress) return KWMIXCB_NOTHING;
    const LONG result =
        RenderStereo(c, record, message, index, progress, static_cast<float*>(buffer), frames, position);
    progress->framesDone += ULONGLONG(std::max<LONG>(frames, 0));
    return result;
}

// The metronome's clicks (silence without the record side); a wider block gets them on its
// front pair.
LONG RenderMetronome(_tmixercb* record, void* buffer, LONG frames, LONGLONG position) {
    RenderContext* c = g_context;
    if (!g_recordHooks || !g_recordHooks->renderMetronome || !buffer || frames <= 0) return KWMIXCB_NOTHING;
    _tag_looppoint loop{};
    if (c) {
        TakeHandedLoop(c);
        loop = c->loopPoint;
        loop.enabled = c->loopActive ? 1 : 0;
    }
    const WAVEFORMATEX& format = record->format;
    if (format.nChannels <= 2) return g_recordHooks->renderMetronome(position, buffer, frames, &format, &loop);
    if (!c || !c->pairScratch) return KWMIXCB_NOTHING;
    WAVEFORMATEX stereo = format;
    stereo.nChannels = 2;
    stereo.nBlockAlign = WORD(format.nBlockAlign / format.nChannels * 2);
    stereo.nAvgBytesPerSec = stereo.nBlockAlign * stereo.nSamplesPerSec;
    frames = std::min(frames, c->scratchFrames);
    const LONG n = g_recordHooks->renderMetronome(position, c->pairScratch, frames, &stereo, &loop);
    if (n <= 0) return n;
    KwAudio_FillSilence(&format, buffer, DWORD(n));
    Surround_PlacePair(static_cast<float*>(buffer), format.nChannels, 0, c->pairScratch, n);
    return n;
}

}  // namespace

tKWENGINEPREFS& Engine_Prefs() {
    static tKWENGINEPREFS prefs;
    return prefs;
}

void Engine_ResetFpu() {
    if (Engine_Prefs().resetFpuParanoia) KwPlugIn_ResetFpu();
}

RenderContext* Engine_GetRenderContext() { return g_context; }
MixState* Engine_GetMixState() { return g_state; }
tKWMIXERCLIENT* Engine_GetClientContext() { return &g_client; }

HRESULT Engine_AcquireScratch() {
    if (g_scratchHeld) return E_UNEXPECTED;
    if (g_scratchUsers == 0) {
        g_scratch = GlobalAlloc(GMEM_MOVEABLE, KWENGINE_SCRATCH_BYTES + 16);
        if (!g_scratch) return E_OUTOFMEMORY;
        auto* p = static_cast<BYTE*>(GlobalLock(g_scratch));
        g_scratchAligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
    }
    ++g_scratchUsers;
    g_scratchHeld = true;
    return S_OK;
}

void Engine_ReleaseScratch() {
    if (!g_scratchHeld) return;
    g_scratchHeld = false;
    if (--g_scratchUsers > 0) return;
    GlobalUnlock(g_scratch);
    GlobalFree(g_scratch);
    g_scratch = nullptr;
    g_scratchAligned = nullptr;
    g_scratchUsers = 0;
}

void* Engine_GetScratch() { return g_scratchAligned; }

void Engine_InstallRecordHooks(const tKWENGINERECORDHOOKS* hooks) {
    g_recordHooks = hooks;
}
KW_INSTALL_TABLE("engine side's record hooks", g_recordHooks);

HRESULT Engine_Startup() {
    g_context = NewZeroed<RenderContext>();
    Preview_Startup();
    if (!g_context) return E_OUTOFMEMORY;
    tKWASYNCREADER* reader = nullptr;
    HRESULT hr = AsyncRead_Create(&reader, &Engine_Prefs().reader);
    if (FAILED(hr)) return hr;
    g_pAsyncReader = reader;
    g_state = NewZeroed<MixState>();
    if (!g_state) return E_OUTOFMEMORY;
    hr = ChainBuilder_Startup();
    if (FAILED(hr)) return hr;
    if (g_recordHooks && g_recordHooks->createMetronome) {
        hr = g_recordHooks->createMetronome();
        if (FAILED(hr)) return hr;
    }
    return Engine_AcquireScratch();
}

void Engine_Shutdown() {
    Engine_ReleaseScratch();
    ChainBuilder_Shutdown();
    Engine_FreeSpareTrackStates();
    RenderWorkers_SetCount(1);
    if (g_context) {
        FreeProgress(g_context);
        FreeScratch(g_context);
        FreeGroupScratch(g_context);
        delete[] g_context->blockTracks;
        Engine_DropHandedTracks(g_context);
        FreeBlock(g_context);
        g_context = nullptr;
    }
    if (g_pAsyncReader) {
        AsyncRead_Destroy(g_pAsyncReader);
        g_pAsyncReader = nullptr;
    }
    FreeBlock(g_state);
    g_state = nullptr;
    if (g_recordHooks && g_recordHooks->destroyMetronome) g_recordHooks->destroyMetronome();
    Preview_Shutdown();
}

namespace {

DWORD RenderThreadId() { return g_context ? g_context->ownerThreadId : DWORD(-1); }
void* ActiveGraphContext() { return g_context ? g_context->format : nullptr; }

// The model's rebuild of one track's graph when its effects change while playing; it holds
// the project write lock, so the mixing thread is not inside the track's effects.
HRESULT CreateTrackGraph(tKWPROJECT*, tKWTRACK* t, void* context) {
    if (!context || !g_context || !g_context->prepared) return S_FALSE;
    return Engine_SetupTrackGraph(t, static_cast<const WAVEFORMATEX*>(context), TRUE);
}

const tKWENGINESERVICES kEngineServices = {RenderThreadId, ActiveGraphContext, CreateTrackGraph,
                                           ProjMixer_CountTrackFx, ProjMixer_SetGraphFxBypass};

}  // namespace

LONG Engine_GetPreviewFault() { return g_state ? g_state->writeFault : 0; }
void Engine_OnPlaybackStopped() { Engine_Unprepare(); }
LONG Engine_OnTempoChangeHook() { return 0; }
LONG Engine_OnStopHook(tKWPROJECT*) { return 0; }

HRESULT AsyncRead_Restart() {
    // Blocks held by a prepared playback's chains would outlive the pool they came from.
    if (g_context && g_context->prepared) return KWE_NOCHANGE;
    if (g_pAsyncReader) {
        AsyncRead_Destroy(g_pAsyncReader);
        g_pAsyncReader = nullptr;
    }
    tKWASYNCREADER* reader = nullptr;
    const HRESULT hr = AsyncRead_Create(&reader, &Engine_Prefs().reader);
    if (SUCCEEDED(hr)) g_pAsyncReader = reader;
    return hr;
}

namespace {
void UnprepareFor(bool seek);
// On the thread that starts, seeks and stops play: whether play runs, and whether the last
// stop ended a running play (a seek stops play first, then prepares at its place).
bool g_playRunning = false;
bool g_stopEndedPlay = false;
HRESULT PrepareAt(tKWPROJECT* project, IKWMixer* mixer, const WAVEFORMATEX* format, LONGLONG position,
                  DWORD readWaitMs);
}  // namespace

HRESULT Engine_Prepare(tKWPROJECT* project, IKWMixer* mixer, const WAVEFORMATEX* format, LONGLONG position) {
    return PrepareAt(project, mixer, format, position, Engine_Prefs().seekWaitMs);
}

namespace {

// Prepares play from the position, waiting up to `readWaitMs` for the first reads.
HRESULT PrepareAt(tKWPROJECT* project, IKWMixer* mixer, const WAVEFORMATEX* format, LONGLONG position,
                  DWORD readWaitMs) {
    RenderContext* c = g_context;
    if (!c || !format || !format->nSamplesPerSec || !format->nBlockAlign) return E_UNEXPECTED;
    // Prepared again at another place: only that place is read.
    if (c->prepared) UnprepareFor(true);
    const tKWENGINEPREFS& prefs = Engine_Prefs();
    LONG type = MIXERTYPE_STEREO;
    if (mixer) mixer->GetType(&type);
    c->mixerType = type;
    c->masterCount = MasterSlotsFor(type);
    c->busCount = mixer ? std::max<LONG>(mixer->NumBusTypePorts(BUSTYPE_MASTER), 0) +
                              std::max<LONG>(mixer->NumBusTypePorts(BUSTYPE_SUB), 0)
                        : 1;
    c->fxCount = mixer ? std::max<LONG>(mixer->NumBusTypePorts(BUSTYPE_FX), 0) : 0;
    c->masterSlots = NewProgress(c->masterCount);
    c->buses = NewProgress(c->busCount);
    c->fxBuses = NewProgress(c->fxCount);
    if ((c->masterCount && !c->masterSlots) || (c->busCount && !c->buses) || (c->fxCount && !c->fxBuses) ||
        !MakeHeld(c->masterSlots, c->masterCount) || !MakeHeld(c->buses, c->busCount) ||
        !MakeHeld(c->fxBuses, c->fxCount)) {
        FreeProgress(c);
        return E_OUTOFMEMORY;
    }
    c->blockFormat = *format;
    c->blockFormat.cbSize = 0;
    c->mixFormat = c->blockFormat;
    if (format->nChannels > 2) {
        // Tracks render in stereo whatever the mixer's width.
        c->mixFormat.nChannels = 2;
        c->mixFormat.nBlockAlign = WORD(format->nBlockAlign / format->nChannels * 2);
        c->mixFormat.nAvgBytesPerSec = c->mixFormat.nBlockAlign * format->nSamplesPerSec;
    }
    FreeScratch(c);
    c->pairScratch = new (std::nothrow) float[size_t(kScratchFrames) * 2];
    c->secondScratch = new (std::nothrow) float[size_t(kScratchFrames) * 2];
    if (!c->pairScratch || !c->secondScratch) {
        FreeScratch(c);
        FreeProgress(c);
        return E_OUTOFMEMORY;
    }
    c->scratchFrames = kScratchFrames;
    c->monoFormat = c->mixFormat;
    c->monoFormat.nChannels = 1;
    c->monoFormat.nBlockAlign = WORD(format->nBlockAlign / std::max<WORD>(format->nChannels, 1));
    c->monoFormat.nAvgBytesPerSec = c->monoFormat.nBlockAlign * format->nSamplesPerSec;
    c->format = &c->mixFormat;
    c->project = project;
    c->renderedFrames = 0;
    // A render to a file waits for the media reader; play never does.
    c->renderToFile = mixer && mixer->IsRenderingPrepared() == S_OK ? 1 : 0;
    AsyncRead_SetRenderToFile(c->renderToFile);
    RenderWorkers_SetCount(prefs.renderThreads);
    // A longer list the builder made meanwhile is not needed: the prepare makes its own.
    Engine_DropHandedTracks(c);
    if (project) {
        const LONG tracks = Project_GetTrackCount(project);
        if (tracks > c->blockTrackCapacity) {
            delete[] c->blockTracks;
            c->blockTracks = new (std::nothrow) tKWTRACK*[size_t(tracks) * 2 + 16];
            c->blockTrackCapacity = c->blockTracks ? tracks * 2 + 16 : 0;
        }
    }
    ReserveGroupScratch(c);
    Engine_ReserveTrackStates(&c->mixFormat, prefs.trackBufferFrames);
    ForAudioTracks(project, [&](tKWTRACK* t) {
        Track_ResetRenderState(t, &c->mixFormat, prefs.trackBufferFrames);
        if (TrackRenderState* s = Track_GetRenderState(t)) {
            // Events that start while playing build their chains from these.
            AudioChain_ReserveSource(&s->chains[0]);
            AudioChain_ReserveSource(&s->chains[1]);
            for (PreparedChain& pc : s->prepared) AudioChain_ReserveSource(&pc.chain);
        }
        Engine_SetupTrackGraph(t, &c->mixFormat, TRUE);
        Engine_PrebuildTrackChains(c, g_state, t, position);
    });
    if (g_recordHooks && g_recordHooks->prepareMetronome) g_recordHooks->prepareMetronome(&c->mixFormat);
    // The reader's blocks for every track's read-ahead are made now, not by the audio threads
    // (the chain builder grows the pool for tracks added while playing).
    if (project) AsyncRead_ReserveForTracks(g_pAsyncReader, Project_GetTrackCount(project));
    // Read ahead what the first second of play needs, and wait (bounded) for it.
    c->prepared = 1;
    RestartReadAhead(c, project, position, readWaitMs);
    c->startPosition = position;
    c->accommodateAsymmetricFilters = prefs.accommodateAsymmetric;
    // From here the chains of events about to play are made ahead, off the audio threads.
    ChainBuilder_Start(project, &c->mixFormat, prefs.trackBufferFrames);
    return S_OK;
}

// Unprepares; after a stop, the reads for where play started again are scheduled, not waited
// for (the next prepare waits for what it needs). A seek reads nothing here: its prepare reads
// from the new position right after.
void UnprepareFor(bool seek) {
    RenderContext* c = g_context;
    if (!c || !c->prepared) return;
    ChainBuilder_Stop();
    ForAudioTracks(c->project, [&](tKWTRACK* t) {
        if (auto* s = static_cast<TrackRenderState*>(t->renderHook.state[0])) {
            AudioChain_Reset(&s->chains[0]);
            AudioChain_Reset(&s->chains[1]);
            Engine_ResetPreparedChains(t);
        }
        Engine_SetupTrackGraph(t, nullptr, FALSE);
    });
    ForRemovedTracks(c->project, [](tKWTRACK* t) { Engine_SetupTrackGraph(t, nullptr, FALSE); });
    if (!seek) RestartReadAhead(c, Project_GetCurrent(), c->startPosition, 0);
    FreeProgress(c);
    FreeScratch(c);
    if (c->renderToFile) AsyncRead_SetRenderToFile(FALSE);
    c->renderToFile = 0;
    c->prepared = 0;
}

}  // namespace

void Engine_Unprepare() {
    UnprepareFor(false);
}

LONG Engine_MixerCallback(_tmixercb* record, LONG message, void* context, ULONG_PTR, void* buffer, LONG frames,
                          LONGLONG position) {
    if (!record) return 0;
    RenderContext* c = g_context;
    tKWPROJECT* project = context ? static_cast<tKWMIXERCLIENT*>(context)->project : nullptr;
    switch (message) {
    case MIXCB_UNPREPARE:
        g_playRunning = g_stopEndedPlay = false;
        Engine_Unprepare();
        return 0;
    case MIXCB_STOP:
        g_stopEndedPlay = g_playRunning;
        g_playRunning = false;
        Engine_Unprepare();
        return 0;
    case MIXCB_PLAYSTARTED:
        g_playRunning = true;
        return 0;
    case MIXCB_START:
        // The start carries no position of its own: play begins where the mixer last started.
        if (!c) return 0;
        RefreshLoop(c, record->mixer, record->startPosition);
        if (g_state) g_state->blockCount = 0;
        Engine_Prepare(project, record->mixer, &record->format, record->startPosition);
        return 0;
    case MIXCB_SEEK:
        if (!c) return 0;
        UnprepareFor(true);
        if (g_state) g_state->blockCount = 0;
        RefreshLoop(c, record->mixer, position);
        // A seek of running play comes from the user's thread: it waits for the reader no
        // longer than about a block, and play takes counted silence for what comes later. A
        // start from stillness waits as any start does.
        PrepareAt(project, record->mixer, &record->format, position,
                  g_stopEndedPlay ? Engine_Prefs().seekWaitMs : Engine_Prefs().prepareWaitMs);
        g_stopEndedPlay = false;
        return 0;
    case MIXCB_LOOP:
        if (c) RefreshLoop(c, record->mixer, position);
        return 0;
    case MIXCB_POSITION:
        if (c && g_state) Pump(c, g_state);
        return 0;
    case MIXCB_RENDERBUS:
    case MIXCB_RENDERFX: return RenderBus(record, message, buffer, frames, position);
    case MIXCB_PREVIEWSTOP:
    case 11: return Preview_Stop();
    case MIXCB_PREVIEWSTART:
    case 15: {
        auto* client = static_cast<tKWMIXERCLIENT*>(context);
        return Preview_Start(project, client ? static_cast<IKwReadAudioStream*>(client->previewStream) : nullptr,
                             &record->format, position);
    }
    case MIXCB_RENDERPREVIEW: {
        // Only an audio stream previews here (a MIDI preview plays through the preview synth).
        auto* client = static_cast<tKWMIXERCLIENT*>(context);
        if (!client || !client->previewStream) return KWMIXCB_NOTHING;
        if (record->mixer) {
            LONGLONG clock = 0;
            static_cast<KwMixer*>(record->mixer)->GetClockPosition(&clock);
            record->clockPosition = clock;
        }
        return Preview_Render(&record->format, buffer, frames, position);
    }
    case MIXCB_RENDERHARDWARE:
    case 21:
        return KWMIXCB_NOTHING;
    case MIXCB_METRONOME:
        return RenderMetronome(record, buffer, frames, position);
    case MIXCB_BUSDONE: return frames;
    case MIXCB_BUSOUTPUT:
    case MIXCB_FXOUTPUT: {
        const LONG result = Engine_ProcessBusOutput(record, static_cast<float*>(buffer), frames, position);
        if (result == KWMIXCB_INPLACE && message == MIXCB_BUSOUTPUT && record->mixerType == MIXERTYPE_SURROUND &&
            record->busKind == BUSTYPE_MASTER && c && c->prepared)
            Surround_LowPassLfe(c->project, &record->format, static_cast<float*>(buffer), frames, DWORD(record->extra));
        return result;
    }
    case MIXCB_FXDONE: return Engine_ScaleFxBus(record->bus, &record->format, static_cast<float*>(buffer), frames);
    case 40:
        if (tKWPROJECT* current = Project_GetCurrent()) Project_SetChanged(current, 0x1000);
        return 0;
    default: return 0;
    }
}

LONG Engine_MixBusCallback(_tmixercb* record, const WAVEFORMATEX* destFormat, void* destination,
                           const WAVEFORMATEX* srcFormat, const void* source, LONG frames, const double*,
                           const double* gains, LONG, LONG, LONG) {
    if (!record) return 0;
    // Every bus but the master mixes at the gains the engine hands on (its own level went on
    // with its output message); the master takes its volume and pan here.
    if (record->busKind != BUSTYPE_MASTER) {
        KwAudio_Mix(destFormat, destination, srcFormat, source, frames, gains);
        return 0;
    }
    return Engine_MixMasterBus(record, destFormat, static_cast<float*>(destination), srcFormat,
                               static_cast<const float*>(source), frames);
}

void EngineCallbacks_InstallServices() {
    EngineServices_Install(&kEngineServices);
}
