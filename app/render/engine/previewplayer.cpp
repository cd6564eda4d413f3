// The preview's objects live under one lock: the engine's callbacks open, close and render the
// preview on their threads, and the UI reaches them only through the engine. A render on an
// audio thread never builds a chain: the chain builder makes the chain of new parameters and
// hands it over (the preview's hand-over record), the render swaps it in.
#include "app/render/engine/previewplayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/render/engine/chainbuilder.h"
#include "app/render/engine/enginecb.h"
#include "app/render/engine/trackrender.h"
#include "app/render/loopinfo.h"
#include "kernel/audio/convert.h"
#include "kernel/engine/looppoint.h"
#include "platform/realtime.h"
#include "platform/sync.h"

namespace {

CRITICAL_SECTION g_lock;
bool g_lockMade = false;
AudioChain* g_chain = nullptr;
IKwReadAudioStream* g_stream = nullptr;
tKWPREVIEWPARAMS g_params{};
LONG g_builds = 0;
BOOL g_beatmappedFollowsKey = FALSE;

// The chain of new parameters, made off the audio threads: the render asks for it (Wanted,
// with the parameters), the chain builder makes it (Ready), the render swaps it in and leaves
// the chain it replaced (Retired) for the builder to empty. The audio thread owns Free and
// Ready, the builder Wanted and Retired. The build lock is held by the builder's work and by a
// start or stop that takes the record's chain, never by an audio thread.
struct PreviewHandoff {
    std::atomic<LONG> state{KWPREP_FREE};
    tKWPREVIEWPARAMS params{};
    AudioChain* chain = nullptr;  // made and freed with the preview's own
    HRESULT result = S_OK;
};
PreviewHandoff g_handoff;
std::mutex g_buildLock;

// The play grid a loop or beat-mapped preview follows while the transport plays: the measure
// it anchored to, the tempo of the last block and the preview's offset since the anchor.
constexpr LONGLONG kGridMeasureTicks = 98304;  // four quarter notes of 24,576 ticks
LONGLONG g_anchorTick = -1;
double g_gridBpm = 0.0;
LONGLONG g_gridOffset = 0;  // 100 ns

void ClearGrid() {
    g_anchorTick = -1;
    g_gridBpm = 0.0;
    g_gridOffset = 0;
}

// Holds the preview lock for a scope (nothing to hold before start-up).
class PreviewGuard {
public:
    PreviewGuard() {
        if (g_lockMade) EnterCriticalSection(&g_lock);
    }
    ~PreviewGuard() {
        if (g_lockMade) LeaveCriticalSection(&g_lock);
    }
    PreviewGuard(const PreviewGuard&) = delete;
    PreviewGuard& operator=(const PreviewGuard&) = delete;
};

// What a preview that ends leaves behind: taken off under the lock, freed after it, since
// cancelling the stream's reads waits for a read in flight and the mixing thread must not wait
// on the disk for the lock.
struct PreviewLeftovers {
    AudioChain* chain = nullptr;
    AudioChain* handed = nullptr;
    IKwReadAudioStream* stream = nullptr;
};

// With the build lock and the preview lock held.
PreviewLeftovers DetachLocked() {
    PreviewLeftovers left{g_chain, g_handoff.chain, g_stream};
    g_chain = nullptr;
    g_stream = nullptr;
    std::memset(&g_params, 0, sizeof(g_params));
    g_handoff.chain = nullptr;
    g_handoff.state.store(KWPREP_FREE, std::memory_order_release);
    return left;
}

void FreeChain(AudioChain* chain) {
    if (!chain) return;
    AudioChain_Destruct(chain);
    delete chain;
}

AudioChain* NewChain() {
    auto* chain = new (std::nothrow) AudioChain;
    if (chain) AudioChain_Construct(chain);
    return chain;
}

void FreeLeftovers(const PreviewLeftovers& left) {
    FreeChain(left.chain);
    FreeChain(left.handed);
    if (left.stream) {
        if (g_pAsyncReader) AsyncRead_CancelOwnerRequests(g_pAsyncReader, left.stream);
        left.stream->Release();
    }
}

// Ends the preview: detached under the locks (no chain is being built for it then), freed
// outside them.
void ClearPreview() {
    PreviewLeftovers left;
    {
        std::lock_guard<std::mutex> build(g_buildLock);
        PreviewGuard hold;
        left = DetachLocked();
    }
    FreeLeftovers(left);
}

HRESULT BuildFrom(AudioChain* chain, const tKWPREVIEWPARAMS& p) {
    AudioChain_Reset(chain);
    return AudioChain_Build(chain, p.key, p.stream, p.loopInfo, int(p.ioMode), p.startTime, p.offsetTime, p.rate,
                            p.stretchValue, int(p.preset), BOOL(p.wrap), &p.format, p.requestClass);
}

// On an audio thread: the chain the builder made for `next`, swapped in, asked for and waited
// for as long as a late media block. S_FALSE when it did not come in time: the chain in use
// (made for the parameters before) goes on meanwhile, and a later block takes the new one.
HRESULT TakeHandedChain(const tKWPREVIEWPARAMS& next) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ChainBuilder_WaitBound());
    for (;;) {
        const LONG state = g_handoff.state.load(std::memory_order_acquire);
        if (state == KWPREP_READY) {
            const bool match = std::memcmp(&g_handoff.params, &next, sizeof(next)) == 0;
            if (match) {
                std::swap(g_chain, g_handoff.chain);
                g_params = next;
                ++g_builds;
            }
            const HRESULT hr = g_handoff.result;
            g_handoff.state.store(KWPREP_RETIRED, std::memory_order_release);
            ChainBuilder_Wake();
            if (match) return hr;
        } else if (state == KWPREP_FREE) {
            g_handoff.params = next;
            g_handoff.state.store(KWPREP_WANTED, std::memory_order_release);
            ChainBuilder_Wake();
        }
        if (Clock::now() >= until) return S_FALSE;
        std::this_thread::yield();
    }
}

// The chain for the parameters `next`, under the preview lock: built here off the audio
// threads, made by the builder on them.
HRESULT UseChainFor(const tKWPREVIEWPARAMS& next) {
    if (KwRealTimeIsMarked()) return TakeHandedChain(next);
    g_params = next;
    ++g_builds;
    return BuildFrom(g_chain, g_params);
}

// The source frame a read at `position` needs next, rounded up to whole frames of the stream.
LONGLONG SourceFrame(const tKWPREVIEWPARAMS& p, LONGLONG position) {
    double scale = p.rate;
    if (p.stretchValue > 0.0) scale *= p.stretchValue;
    const double at = double(position) * scale;
    const LONGLONG whole = LONGLONG(at);
    return double(whole) < at ? whole + 1 : whole;
}

}  // namespace

void Preview_Startup() {
    if (g_lockMade) return;
    InitializeCriticalSection(&g_lock);
    g_lockMade = true;
}

void Preview_Shutdown() {
    if (!g_lockMade) return;
    ClearPreview();
    DeleteCriticalSection(&g_lock);
    g_lockMade = false;
}

LONG Preview_Start(tKWPROJECT* project, IKwReadAudioStream* stream, const WAVEFORMATEX* format, LONGLONG) {
    // The old preview's reads are cancelled before the new one asks for any.
    ClearPreview();
    if (!stream || !format) return 0;
    AudioChain* chain = NewChain();
    AudioChain* handed = NewChain();
    if (!chain || !handed) {
        FreeChain(chain);
        FreeChain(handed);
        return 0;
    }
    std::lock_guard<std::mutex> build(g_buildLock);
    PreviewGuard hold;
    g_handoff.chain = handed;
    stream->AddRef();
    g_stream = stream;
    if (RenderContext* c = Engine_GetRenderContext(); c && !c->format) {
        c->project = project;
        c->mixFormat = *format;
        c->mixFormat.cbSize = 0;
        c->format = &c->mixFormat;
    }
    ClearGrid();
    g_chain = chain;
    g_builds = 0;
    return 0;
}

void Preview_SetBeatmappedFollowsKey(BOOL on) { g_beatmappedFollowsKey = on; }

LONG Preview_Stop() {
    ClearPreview();
    return 0;
}

namespace {

// What the preview follows of the project at one position: a track's fields or a media
// file's loop information, turned into the chain's rate, stretch value, loop and offsets.
struct PreviewFollow {
    double rate = 1.0;
    double stretchValue = 0.0;
    const tKWLOOPINFO* loopInfo = nullptr;
    LONGLONG offsetTime = 0;
    bool tempoLoop = false;       // the loop stretch engine renders it at the project's tempo
    bool beatmappedFile = false;  // a beat-mapped media file
    bool onGrid = false;          // loops and beat-mapped files follow the play grid
};

double Round3(double bpm) { return std::floor(bpm * 1000.0 + 0.5) / 1000.0; }

double Transpose(const KwTrel_TempoMap* map, const tKWLOOPINFO* info, LONGLONG tick) {
    if (!info || !(info->chunk.flags & KWLOOP_ROOTNOTE) || (info->chunk.flags & KWLOOP_ONESHOT)) return 0.0;
    return TempoMap_GetKeyTransposeIn(map, LONG(info->chunk.rootNote & 0xFF), tick);
}

PreviewFollow FollowTrack(const KwTrel_TempoMap* map, const tKWTRACK* t, double bpm, LONGLONG tick) {
    PreviewFollow f;
    const tKWLOOPINFO* info = &t->loopInfo;
    const double loopTempo = info->chunk.tempo;
    switch (t->trackType) {
    case KWTRACKTYPE_BEATMAPPED: {
        const double b = loopTempo > 0.0 ? bpm / loopTempo : 1.0;
        if (t->flags & KWTRACK_FLAG_PRESERVEPITCH) {
            f.rate = Track_SemitonesToRatio(Transpose(map, info, tick) + t->pitch);
            f.stretchValue = f.rate / b;
        } else {
            f.rate = b;
        }
        f.onGrid = true;
        break;
    }
    case KWTRACKTYPE_LOOP:
        f.rate = Track_SemitonesToRatio(Transpose(map, info, tick) + t->pitch);
        f.stretchValue = bpm;
        f.loopInfo = info;
        f.tempoLoop = f.onGrid = true;
        break;
    case KWTRACKTYPE_ONESHOT: f.rate = Track_SemitonesToRatio(t->pitch); break;
    default: break;
    }
    return f;
}

PreviewFollow FollowFile(const KwTrel_TempoMap* map, const tKWPREVIEWSOURCE& source, double bpm, LONGLONG tick) {
    PreviewFollow f;
    const tKWLOOPINFO* info = source.loopInfo;
    if (!info) return f;
    const double loopTempo = info->chunk.tempo;
    if (source.kind == KWPREVIEW_MEDIA_LOOP) {
        f.rate = Track_SemitonesToRatio(Transpose(map, info, tick));
        f.stretchValue = bpm;
        f.loopInfo = info;
        f.tempoLoop = f.onGrid = true;
    } else if (source.kind == KWPREVIEW_MEDIA_BEATMAPPED && loopTempo > 0.0) {
        const double b = bpm / loopTempo;
        if (g_beatmappedFollowsKey) {
            f.rate = 1.0 / Track_SemitonesToRatio(Transpose(map, info, tick));
            f.stretchValue = 1.0 / b;
        } else {
            f.rate = b;
            const LONGLONG offsetUs =
                (info->chunk.flags & KWLOOP_BEATMAPOFFSET) ? LONGLONG(LONG(info->chunk.beats)) : 0;
            f.offsetTime = LONGLONG(double(offsetUs) * 10.0 * loopTempo / bpm);
        }
        f.beatmappedFile = f.onGrid = true;
    }
    return f;
}

// Follows the play grid for the block at tick: anchors to its measure on the first block (or
// when the position falls before the anchor) and recomputes the offset when the tempo changes.
LONGLONG GridOffset(LONGLONG tick, double bpm) {
    if (g_anchorTick < 0 || tick < g_anchorTick) {
        g_anchorTick = (tick < 0 ? 0 : tick) / kGridMeasureTicks * kGridMeasureTicks;
        g_gridBpm = 0.0;
    }
    if (bpm != g_gridBpm) {
        LONGLONG offset = 0;
        if (SUCCEEDED(TempoMap_TicksToTimeAtBpm(bpm, tick - g_anchorTick, &offset))) g_gridOffset = offset;
        g_gridBpm = bpm;
    }
    return g_gridOffset;
}

}  // namespace

HRESULT Engine_ComputePreviewRate(tKWPROJECT* project, IKwReadAudioStream* stream, const WAVEFORMATEX* format,
                                  LONGLONG blockPosition, LONGLONG previewPosition, LONG frames,
                                  tKWMIXERCLIENT* client, tKWPREVIEWPARAMS* out, LONG* framesOut) {
    if (!stream || !format || !out || !framesOut) return E_POINTER;
    std::memset(out, 0, sizeof(*out));
    out->valid = 1;
    out->stream = stream;
    out->rate = 1.0;
    out->preset = 3;
    out->wrap = 1;  // previews loop
    out->format.wFormatTag = format->wFormatTag;
    out->format.nChannels = format->nChannels;
    out->format.nSamplesPerSec = format->nSamplesPerSec;
    out->format.nAvgBytesPerSec = format->nAvgBytesPerSec;
    out->format.nBlockAlign = format->nBlockAlign;
    out->format.wBitsPerSample = format->wBitsPerSample;
    out->requestClass = KWREAD_PREVIEW;
    *framesOut = frames;

    const auto* source = client ? static_cast<const tKWPREVIEWSOURCE*>(client->previewObject) : nullptr;
    tKWTRACK* track = source ? source->track : nullptr;
    if (!project || !source || !format->nSamplesPerSec || (!track && !source->loopInfo)) return S_OK;
    // A track's fields are read under the project's read lock; the mixing thread never waits
    // for it: while an edit holds it the preview keeps the parameters it has.
    if (track && !Project_TryLockRead(project)) {
        if (g_params.valid && g_params.stream == stream) *out = g_params;
        return S_OK;
    }
    const KwTrel_TempoMap* map = &project->tempoMap;
    const RenderContext* c = Engine_GetRenderContext();
    const bool playing = c && c->prepared;
    const LONGLONG time = KwLoop_SamplesToTime(playing ? blockPosition : previewPosition, format->nSamplesPerSec);
    const LONGLONG tick = TempoMap_TimeToTick(map, time);
    const double bpm = Round3(TempoMap_BpmOf(TempoMap_GetTempoAt(map, tick)));
    const PreviewFollow f = track ? FollowTrack(map, track, bpm, tick) : FollowFile(map, *source, bpm, tick);
    const tKWLOOPINFO* info = track ? &track->loopInfo : source->loopInfo;
    const LONGLONG elapsed = playing && f.onGrid ? GridOffset(tick, bpm) : 0;
    out->rate = f.rate;
    out->stretchValue = f.stretchValue;
    out->loopInfo = f.loopInfo;
    out->offsetTime = f.offsetTime;
    if (f.tempoLoop && info->chunk.beats && info->format.nSamplesPerSec) {
        const double minutes = double(LoopInfo_Frames(info)) / info->format.nSamplesPerSec / 60.0;
        out->startTime = LONGLONG(double(elapsed) * (minutes / info->chunk.beats * bpm));
    } else if (f.beatmappedFile) {
        out->startTime = LONGLONG(double(elapsed) / info->chunk.tempo * bpm);
    }
    if (track) Project_Unlock(project, 0);
    return S_OK;
}

LONG Preview_Render(const WAVEFORMATEX* format, void* buffer, LONG frames, LONGLONG position) {
    if (!format || !format->nBlockAlign || !buffer || frames <= 0) return 0;
    PreviewGuard hold;
    if (!g_chain) {
        KwAudio_FillSilence(format, buffer, DWORD(frames));
        return frames;
    }
    const WORD align = format->nBlockAlign;
    LONG written = 0;
    while (written < frames) {
        tKWPREVIEWPARAMS next;
        LONG allowed = 0;
        RenderContext* c = Engine_GetRenderContext();
        // While the transport plays, the block's place on the play timeline.
        const LONGLONG block = c && c->prepared ? c->startPosition + LONGLONG(c->renderedFrames) : position + written;
        if (FAILED(Engine_ComputePreviewRate(c ? c->project : nullptr, g_stream, format, block, position + written,
                                             frames - written, Engine_GetClientContext(), &next, &allowed)) ||
            allowed <= 0)
            break;
        allowed = std::min(allowed, frames - written);
        if (std::memcmp(&next, &g_params, sizeof(next)) != 0) {
            const HRESULT hr = UseChainFor(next);
            if (FAILED(hr)) break;
            if (hr == S_FALSE && !g_params.valid) {
                // The first chain is not there yet: silence until it is.
                KwAudio_FillSilence(format, static_cast<BYTE*>(buffer) + size_t(written) * align,
                                    DWORD(frames - written));
                return frames;
            }
        }
        if (!g_params.loopInfo && g_pAsyncReader) {
            // Ask for the block after this one so that the reader caches ahead of the preview.
            HRESULT hr = S_OK;
            const LONGLONG ahead = SourceFrame(g_params, position + frames);
            const LONGLONG length = KwAudioStream_Length(g_stream);
            if (tKWREADBLOCK* b = AsyncRead_Request(KWREAD_PREVIEW, g_pAsyncReader, g_stream, KWREAD_IO_ASYNC,
                                                    length > 0 ? ahead % length : ahead, &hr))
                AsyncRead_Release(b);
        }
        BYTE* data = nullptr;
        if (FAILED(AudioChain_Read(g_chain, position + written, allowed, &data)) || !data) break;
        if (FAILED(KwAudio_Copy(format, static_cast<BYTE*>(buffer) + size_t(written) * align, &g_chain->outFormat,
                                data, DWORD(allowed), 1.0f)))
            break;
        written += allowed;
    }
    return written;
}

void Preview_BuildWanted() {
    std::lock_guard<std::mutex> build(g_buildLock);
    if (!g_handoff.chain) return;
    const LONG state = g_handoff.state.load(std::memory_order_acquire);
    if (state == KWPREP_RETIRED) {
        AudioChain_Reset(g_handoff.chain);
        g_handoff.state.store(KWPREP_FREE, std::memory_order_release);
    } else if (state == KWPREP_WANTED) {
        g_handoff.result = BuildFrom(g_handoff.chain, g_handoff.params);
        g_handoff.state.store(KWPREP_READY, std::memory_order_release);
    }
}

BOOL Preview_IsOpen() {
    PreviewGuard hold;
    return g_chain != nullptr;
}

LONG Preview_BuildCount() {
    PreviewGuard hold;
    return g_builds;
}
