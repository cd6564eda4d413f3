// Rendering audio tracks into their render buffers and bus blocks from them. A track's
// timeline entries are rendered through a two-chain cache (an event and its successor keep
// their chains across blocks); fades are applied while the frames are written; the new frames
// go through the track's effect chain once; each bus then mixes the buffer at its own stream
// position.
#include "app/render/engine/trackrender.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "app/project/model/fxblocks.h"
#include "app/project/model/media_services.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/project/model/timeline.h"
#include "app/project/model/trackfx.h"
#include "app/render/engine/chainbuilder.h"
#include "app/render/engine/renderworkers.h"
#include "app/render/engine/trackfxgraph.h"
#include "app/render/engine/trackmix.h"
#include "app/render/gainramp.h"
#include "app/render/loopstretch.h"
#include "app/render/mixkernels.h"
#include "app/render/panlaw.h"
#include "kernel/audio/channellayout.h"
#include "kernel/audio/mix.h"
#include "kernel/audio/sampletype.h"
#include "kernel/engine/looppoint.h"
#include "kernel/plugins/comhelpers.h"
#include "kernel/plugins/trackgraph.h"
#include "platform/realtime.h"

namespace {

constexpr LONGLONG kOpenAhead = 0x7FFFFFFF;  // frames counted as an open end

// The state word of the block's track list handed over (RenderContext::tracksHandoff).
enum : LONG { KWHAND_EMPTY = 0, KWHAND_READY, KWHAND_RETIRED };

float FloatOf(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

LONGLONG EntryStartSamples(const tKWTIMELINEENTRY* e, DWORD rate) {
    return e->startTime >= KWTIMELINE_END_TIME ? KW_LENGTH_MAX : KwLoop_TimeToSamples(e->startTime, rate);
}

bool IsSecondHalf(const tKWTIMELINEENTRY* e) {
    return e && (e->continuation & KWTIMELINE_SECONDHALF) != 0;
}

// The entry playing at sample p: the last whose start is at or before p (the first when p
// lies before all), never the second half of an overlap. -1 without entries.
LONG FindEntry(const tKWTRACK* t, LONGLONG p, DWORD rate) {
    const LONG count = Track_GetTimelineCount(t);
    if (count <= 0) return -1;
    LONG lo = 0, hi = count;  // first entry starting after p is in [lo, hi]
    while (lo < hi) {
        const LONG mid = (lo + hi) / 2;
        if (EntryStartSamples(Track_GetTimelineEntry(t, mid), rate) <= p)
            lo = mid + 1;
        else
            hi = mid;
    }
    LONG index = lo > 0 ? lo - 1 : 0;
    while (index > 0 && IsSecondHalf(Track_GetTimelineEntry(t, index))) --index;
    return index;
}

// The entry after `index`, passing over the second half that shares its span.
LONG NextEntry(const tKWTRACK* t, LONG index) {
    ++index;
    while (IsSecondHalf(Track_GetTimelineEntry(t, index))) ++index;
    return index;
}

// The second half of the entry at `index` (the other event of an overlap), or null.
const tKWTIMELINEENTRY* SecondHalf(const tKWTRACK* t, LONG index) {
    const tKWTIMELINEENTRY* next = Track_GetTimelineEntry(t, index + 1);
    return IsSecondHalf(next) ? next : nullptr;
}

// Where the entry ends in samples: the next entry's start (entries cover the track without
// holes), open for the last.
LONGLONG EntryEndSamples(const tKWTRACK* t, LONG index, DWORD rate) {
    const tKWTIMELINEENTRY* next = Track_GetTimelineEntry(t, NextEntry(t, index));
    return next ? EntryStartSamples(next, rate) : KW_LENGTH_MAX;
}

IKwReadAudioStream* EntryStream(const tKWTIMELINEENTRY* e) {
    if (!e->event || !e->stream || (e->flags & (1u << 3)) || !e->stream->iface) return nullptr;
    return static_cast<IKwReadAudioStream*>(e->stream->iface);
}

ChainParams ParamsOf(const tKWTIMELINEENTRY* e, const WAVEFORMATEX* format) {
    ChainParams p;
    p.stream = EntryStream(e);
    p.startTime = Track_GetTimelineEntryMediaOffset(e);
    p.preset = Engine_Prefs().stretchPreset;
    p.wrap = (e->flags & 1u) ? TRUE : FALSE;
    p.format = *format;
    const tKWTRACK* t = e->event && e->event->track ? e->event->track : nullptr;
    if (e->loopInfo && t && t->trackType == KWTRACKTYPE_LOOP) {
        // A loop that follows the project: the pitch ratio turns the speed, the piece's tempo
        // (BPM) drives the stretch engine.
        p.loopInfo = e->loopInfo;
        p.rateDivisor = e->pitchRatio != 0.0 ? e->pitchRatio : 1.0;
        p.stretchValue = std::fabs(e->rate);
        return p;
    }
    const double sign = e->pitchRatio < 0.0 ? -1.0 : 1.0;
    const double rate = e->rate != 0.0 ? std::fabs(e->rate) : 1.0;
    switch ((e->flags >> 4) & 3u) {
    case 2: p.rateDivisor = sign * rate; break;
    case 1:
        p.rateDivisor = sign * rate;
        p.stretchValue = rate;
        break;
    case 3: p.rateDivisor = sign; break;
    default:
        p.rateDivisor = sign;
        p.stretchValue = rate == 1.0 ? 0.0 : 1.0 / rate;
        if (t && t->trackType == KWTRACKTYPE_BEATMAPPED && (e->flags & 0x400000u)) {
            p.rateDivisor = sign * rate;
            p.stretchValue = e->pitchRatio != 0.0 ? rate / std::fabs(e->pitchRatio) : 0.0;
        }
        break;
    }
    p.stretchValue = std::fabs(p.stretchValue);
    return p;
}

bool SameParams(const ChainParams& a, const ChainParams& b) {
    return a.stream == b.stream && a.loopInfo == b.loopInfo && a.loopVersion == b.loopVersion &&
           a.startTime == b.startTime &&
           a.rateDivisor == b.rateDivisor && a.stretchValue == b.stretchValue && a.preset == b.preset &&
           a.wrap == b.wrap && std::memcmp(&a.format, &b.format, sizeof a.format) == 0;
}

HRESULT Build(TrackRenderState* s, int slot, ULONGLONG key, const ChainParams& p) {
    s->params[slot] = p;
    return AudioChain_Build(&s->chains[slot], key, p.stream, p.loopInfo, KWREAD_IO_ASYNC, p.startTime, 0,
                            p.rateDivisor, p.stretchValue, p.preset, p.wrap, &p.format, KWREAD_PLAYBACK);
}

// The chain made ahead for event k with the parameters, swapped into the slot: the chain it
// replaces goes to the builder to be freed. A chain made ahead for k with other parameters
// (an edit since) is left to the builder too. False when none is ready; *hr is the build's
// result (a refused chain is swapped in like a built one, so that it is reported once).
bool TakePrepared(TrackRenderState* s, int slot, ULONGLONG k, const ChainParams& p, HRESULT* hr) {
    bool taken = false;
    for (PreparedChain& pc : s->prepared) {
        if (pc.state.load(std::memory_order_acquire) != KWPREP_READY || pc.key != k) continue;
        if (!taken && SameParams(pc.params, p)) {
            std::swap(s->chains[slot], pc.chain);
            s->params[slot] = pc.params;
            *hr = pc.result;
            taken = true;
        }
        pc.state.store(KWPREP_RETIRED, std::memory_order_release);
        ChainBuilder_Wake();
    }
    return taken;
}

// Asks the builder for the chain of event k playing at timeline sample `position`; with
// `evict`, a chain made ahead for another event gives its slot up when none is free. True
// when a request was made now.
bool WantChain(TrackRenderState* s, ULONGLONG k, LONGLONG position, bool evict) {
    PreparedChain* free = nullptr;
    for (PreparedChain& pc : s->prepared) {
        const LONG state = pc.state.load(std::memory_order_acquire);
        if (state == KWPREP_WANTED && pc.key == k) return false;
        if (state == KWPREP_FREE && !free) free = &pc;
    }
    if (!free) {
        // One slot given up at a time: the builder frees it before another goes.
        if (!evict) return false;
        for (const PreparedChain& pc : s->prepared)
            if (pc.state.load(std::memory_order_acquire) == KWPREP_RETIRED) return false;
        for (PreparedChain& pc : s->prepared)
            if (pc.state.load(std::memory_order_acquire) == KWPREP_READY && pc.key != k) {
                pc.state.store(KWPREP_RETIRED, std::memory_order_release);
                ChainBuilder_Wake();
                break;
            }
        return false;
    }
    free->key = k;
    free->position = position;
    free->state.store(KWPREP_WANTED, std::memory_order_release);
    ChainBuilder_Wake();
    return true;
}

// Hands a chain of more than the source stage to the builder to free, so that the slot can be
// built again without freeing on the audio thread (nothing is handed while no slot is free).
void RetireChain(TrackRenderState* s, int slot) {
    AudioChain& c = s->chains[slot];
    if (!c.built || c.stageCount <= 1) return;
    for (PreparedChain& pc : s->prepared) {
        if (pc.state.load(std::memory_order_acquire) != KWPREP_FREE) continue;
        std::swap(c, pc.chain);
        // The empty chain keeps a source stage for the next build.
        if (!c.spareSource) std::swap(c.spareSource, pc.chain.spareSource);
        pc.state.store(KWPREP_RETIRED, std::memory_order_release);
        ChainBuilder_Wake();
        return;
    }
}

// What a render on an audio thread gets for a chain it does not hold: the chain made ahead,
// else the source stage alone built from the kept one, else the builder's chain waited for as
// long as a late media block (*late when it did not come: the span plays as silence, and a
// later block takes the chain).
AudioChain* ChainOnAudioThread(TrackRenderState* s, int slot, ULONGLONG k, const ChainParams& p, LONGLONG position,
                               bool* late) {
    HRESULT hr = S_OK;
    if (TakePrepared(s, slot, k, p, &hr)) return SUCCEEDED(hr) ? &s->chains[slot] : nullptr;
    RetireChain(s, slot);
    s->params[slot] = p;
    hr = AudioChain_BuildWithoutAllocation(&s->chains[slot], k, p.stream, p.loopInfo, KWREAD_IO_ASYNC, p.startTime, 0,
                                           p.rateDivisor, p.stretchValue, p.preset, p.wrap, &p.format,
                                           KWREAD_PLAYBACK);
    if (hr != KW_E_CHAIN_NOT_READY) return SUCCEEDED(hr) ? &s->chains[slot] : nullptr;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ChainBuilder_WaitBound());
    for (;;) {
        WantChain(s, k, position, true);
        if (TakePrepared(s, slot, k, p, &hr)) return SUCCEEDED(hr) ? &s->chains[slot] : nullptr;
        if (Clock::now() >= until) break;
        std::this_thread::yield();
    }
    *late = true;
    return nullptr;
}

// The chain of the event with identity k; `partner` is the identity of the event that
// plays beside it in the same entry (-1 none), whose chain is kept. On an audio thread a chain
// that needs stages of its own is made by the chain builder (*late when it is not there in
// time); anywhere else it is built here.
AudioChain* ChainFor(TrackRenderState* s, ULONGLONG k, ULONGLONG partner, const ChainParams& p, LONGLONG position,
                     bool* late) {
    int slot = -1;
    for (int i = 0; i < 2 && slot < 0; ++i) {
        AudioChain& c = s->chains[i];
        if (c.built && c.key == k) {
            if (SameParams(s->params[i], p)) return &c;
            slot = i;
        }
    }
    if (slot < 0) slot = (partner != ~0ull && s->chains[0].built && s->chains[0].key == partner) ? 1 : 0;
    if (KwRealTimeIsMarked()) return ChainOnAudioThread(s, slot, k, p, position, late);
    return SUCCEEDED(Build(s, slot, k, p)) ? &s->chains[slot] : nullptr;
}

// The late blocks this thread met: a render worker counts only its own tracks' shortages.
LONG LateBlocks() {
    return AsyncRead_LateOnThisThread();
}

constexpr DWORD kHalfDisabled = 1u << 2;

// Renders F frames of one half of an entry at timeline sample p into out, replacing what is
// there or adding to it. False when the half delivered nothing.
bool RenderHalf(RenderContext* c, MixState* ms, TrackRenderState* s, const tKWTIMELINEENTRY* e, ULONGLONG partner,
                LONGLONG p, LONG frames, float* out, int add) {
    if (!e->event || (e->flags & kHalfDisabled)) return false;
    const DWORD rate = c->mixFormat.nSamplesPerSec;
    ChainParams params = ParamsOf(e, &c->mixFormat);
    if (!params.stream && !params.loopInfo) return false;
    if (params.loopInfo) params.loopVersion = s->loopInfoVersion;
    bool late = false;
    AudioChain* chain = ChainFor(s, e->event->objectId, partner, params, p, &late);
    if (!chain) {
        // A chain the builder did not make in time: this span is silence, counted like media
        // that came late. Refused media stays silent, reported once: the failed chain is kept,
        // so later blocks of the event neither build it again nor count it again.
        if (ms) InterlockedIncrement(late ? &ms->mediaShortage : &ms->unplayable);
        return false;
    }
    if (frames <= 0) return true;  // only made ready
    const LONGLONG anchor = KwLoop_TimeToSamples(Track_GetTimelineEntryStart(e), rate);
    const LONG lateBefore = LateBlocks();
    BYTE* data = nullptr;
    if (FAILED(AudioChain_Read(chain, p - anchor, frames, &data)) || !data) return false;
    if (LateBlocks() != lateBefore) {
        // Media that was not there in time played as silence: counted, and the track starts
        // over from the bus position at its next render.
        InterlockedIncrement(&ms->mediaShortage);
        s->resync = TRUE;
    }
    const float* src = reinterpret_cast<const float*>(data);
    const float gainIn = FloatOf(e->gainIn), gainOut = FloatOf(e->gainOut);
    const LONGLONG pieceStart = EntryStartSamples(e, rate);
    const LONGLONG pieceLength = KwLoop_TimeToSamples(e->length, rate);
    const bool fadeIn = gainOut == 0.0f && gainIn != 0.0f;
    const bool fadeOut = gainIn == 0.0f && gainOut != 0.0f;
    if ((fadeIn || fadeOut) && e->curve != 0 && pieceLength > 0) {
        EnvelopeRamp ramp{};
        ramp.curve = e->curve;
        ramp.startValue = fadeIn ? 0.0f : gainOut;
        ramp.endValue = fadeIn ? gainIn : 0.0f;
        ramp.position = p - pieceStart;
        ramp.length = static_cast<int32_t>(std::min<LONGLONG>(pieceLength, 0x7FFFFFFF));
        MixDsp_MixRampBoth(&ramp, src, out, frames, add);
    } else {
        const float g = fadeOut ? gainOut : gainIn;
        const float gains[2] = {g, g};
        MixDsp_MixTwoGainsSse(out, src, frames, gains, add);
    }
    return true;
}

// Renders F frames of the entry at `index` at timeline sample p into out: the first half
// written replaces the frames and the second adds to them, so overlapping events crossfade.
// False when neither half delivered anything.
bool RenderEntry(RenderContext* c, MixState* ms, TrackRenderState* s, const tKWTRACK* t, LONG index, LONGLONG p,
                 LONG frames, float* out) {
    const tKWTIMELINEENTRY* halves[2] = {Track_GetTimelineEntry(t, index), SecondHalf(t, index)};
    auto identity = [](const tKWTIMELINEENTRY* h) { return h && h->event ? h->event->objectId : ~0ull; };
    bool wrote = false;
    for (int h = 0; h < 2; ++h) {
        if (!halves[h]) continue;
        if (RenderHalf(c, ms, s, halves[h], identity(halves[1 - h]), p, frames, out, wrote ? 1 : 0)) wrote = true;
    }
    return wrote;
}

}  // namespace

namespace {

// The held block of the track's list that holds frame `at` of the stream, or null. A block the
// reader detached (its stream was purged) is never the answer: a new stream may have taken the
// old one's address.
// Forgets, without touching them, the blocks of a reader that is gone (made again while the
// track kept its list, or destroyed at shutdown before the track).
void DropStale(TrackRenderState* s) {
    const DWORD current = AsyncRead_GetGeneration(g_pAsyncReader);
    LONG kept = 0;
    for (LONG i = 0; i < s->readAheadCount; ++i)
        if (s->readAhead[i].generation == current) s->readAhead[kept++] = s->readAhead[i];
    s->readAheadCount = kept;
}

ReadAheadEntry* HeldBlock(TrackRenderState* s, const IKwReadAudioStream* stream, LONGLONG at) {
    for (LONG i = 0; i < s->readAheadCount; ++i) {
        tKWREADBLOCK* b = s->readAhead[i].block;
        if (b->stream == stream && b->list.load(std::memory_order_relaxed) != 2 && at >= b->firstFrame && at < b->firstFrame + b->frameCount)
            return &s->readAhead[i];
    }
    return nullptr;
}

// Holds every reader block of the stream's frames [from, to): blocks already held are marked
// wanted, the others requested and added (while the list has room and the reader a block).
void HoldSpan(TrackRenderState* s, IKwReadAudioStream* stream, DWORD blockAlign, LONGLONG from, LONGLONG to) {
    const LONGLONG step = std::max<LONGLONG>(AsyncRead_GetSettings(g_pAsyncReader)->blockBytes / blockAlign, 1);
    DropStale(s);
    for (LONGLONG at = from; at < to;) {
        tKWREADBLOCK* b = nullptr;
        if (ReadAheadEntry* held = HeldBlock(s, stream, at)) {
            held->wanted |= KWREAD_PLAYBACK;
            b = held->block;
        } else {
            if (s->readAheadCount >= kReadAheadBlocks) return;
            HRESULT hr = S_OK;
            b = AsyncRead_Request(KWREAD_PLAYBACK, g_pAsyncReader, stream, KWREAD_IO_ASYNC, at, &hr);
            if (!b) {
                // Nothing free now: the next block tries again, and the builder grows the
                // reader's pool when it ran out.
                ChainBuilder_Wake();
                return;
            }
            s->readAhead[s->readAheadCount++] =
                ReadAheadEntry{b, KWREAD_PLAYBACK, AsyncRead_GetGeneration(g_pAsyncReader)};
        }
        const LONGLONG next = b->firstFrame + std::max<LONGLONG>(b->frameCount, 1);
        at = next > at ? next : at + step;
    }
}

// Frames of an event about to start that are read ahead beyond its first block.
constexpr LONG kStartReadFrames = 16384;

// The read-ahead of one half of the entry playing at timeline sample p (of only its start
// with `startOnly`: an event about to start).
void ReadAheadHalf(RenderContext* c, TrackRenderState* s, const tKWTIMELINEENTRY* e, LONGLONG p, LONG frames,
                   bool startOnly = false) {
    if (!e->event || (e->flags & kHalfDisabled)) return;
    const DWORD rate = c->mixFormat.nSamplesPerSec;
    const LONGLONG anchor = KwLoop_TimeToSamples(Track_GetTimelineEntryStart(e), rate);
    tKWENGINEPREFS prefs = Engine_Prefs();
    if (startOnly) {
        // What the first reads of its chain take: a stretch stage's first window, a
        // resampler's filter.
        prefs.readBehindSamples = 0;
        prefs.readAheadSamples = kStartReadFrames;
    }
    const ChainParams params = ParamsOf(e, &c->mixFormat);
    if (params.loopInfo) {
        // A loop held in memory: the pages its stretch rendering will read are touched by the
        // reader's worker, so that the mixing thread does not fault them in.
        tKWLOOPINFO* info = e->loopInfo;
        const DWORD streamRate = info->format.nSamplesPerSec;
        const LONGLONG position = p - anchor;
        if (!prefs.loopMemoryManagement || !streamRate || !(params.stretchValue > 0.0) || position < 0 ||
            position > INT32_MAX - frames)
            return;
        const double speed = std::fabs(params.rateDivisor * double(streamRate) / double(rate));
        const int32_t tempo = int32_t(60000000.0 / params.stretchValue + 0.5);
        const LONGLONG source = LONGLONG(double(params.startTime) * 1e-7 * double(streamRate) + 0.5);
        if (source < 0 || source > INT32_MAX) return;
        // The bytes that `n` frames from the position read.
        const uint8_t* lowest = nullptr;
        const uint8_t* highest = nullptr;
        auto span = [&](LONGLONG n) {
            n = std::min<LONGLONG>(n, INT32_MAX - position);
            return SUCCEEDED(Stretch_RenderEventLoop(&lowest, &highest, info, int32_t(position), int32_t(n), 0,
                                                     int32_t(source), speed, &tempo, &params.format)) &&
                   lowest && highest > lowest;
        };
        // The reader touches whole pages. Those of the read-ahead span are asked for when a
        // block reads outside the pages asked for last, so that most blocks ask for nothing.
        constexpr uintptr_t kPage = 4096;
        auto pagesFrom = [&] { return reinterpret_cast<uintptr_t>(lowest) & ~(kPage - 1); };
        auto pagesTo = [&] { return (reinterpret_cast<uintptr_t>(highest) + kPage - 1) & ~(kPage - 1); };
        if (!span(frames) || (pagesFrom() >= s->touchedFrom && pagesTo() <= s->touchedTo)) return;
        if (prefs.readAheadSamples > 0 && !span(LONGLONG(frames) + prefs.readAheadSamples)) span(frames);
        if (SUCCEEDED(AsyncRead_QueueTouch(g_pAsyncReader, lowest, highest))) {
            s->touchedFrom = pagesFrom();
            s->touchedTo = pagesTo();
        }
        return;
    }
    IKwReadAudioStream* stream = params.stream;
    if (!stream) return;
    const WAVEFORMATEX f = KwAudioStream_Format(stream);
    if (!f.nSamplesPerSec || !f.nBlockAlign) return;
    // Media frames a frame of play takes, as the chain reads them: the rate divisor's speed,
    // and a stretch that takes more (or fewer) frames than it plays.
    const double stretch = params.stretchValue != 0.0 && params.stretchValue != 1.0 ? params.stretchValue : 1.0;
    const double speed = std::fabs(params.rateDivisor) * f.nSamplesPerSec / rate / stretch;
    const LONGLONG media = KwLoop_TimeToSamples(Track_GetTimelineEntryMediaOffset(e), f.nSamplesPerSec) +
                           LONGLONG(double(p - anchor) * speed);
    LONGLONG from = media - LONGLONG(prefs.readBehindSamples * speed);
    LONGLONG to = media + LONGLONG((prefs.readAheadSamples + frames) * speed);
    if (e->pitchRatio < 0.0) {
        // Played backwards: the media before the position comes next.
        from = media - LONGLONG((prefs.readAheadSamples + frames) * speed);
        to = media + LONGLONG(prefs.readBehindSamples * speed);
    }
    HoldSpan(s, stream, f.nBlockAlign, std::max<LONGLONG>(from, 0), std::min(to, KwAudioStream_Length(stream)));
}

// Whether the track is heard on no bus: no level on any FX bus, sub bus or the master (on a
// surround master, on none of its speaker pairs).
bool FeedsNoBus(const RenderContext* c, const tKWTRACK* t) {
    for (LONG i = 0; i < c->fxCount; ++i)
        if (TrackSendGain(t, KWSEND_FXBUS, 0, c->mixerType, 0, i) != 0.0f) return false;
    for (LONG i = 0; i < c->busCount; ++i) {
        if (i == 0 && c->mixerType == MIXERTYPE_SURROUND) {
            for (DWORD pair : {0x3u, 0xCu, 0x30u})
                if (TrackSendGain(t, KWSEND_BUS, 0, c->mixerType, pair, 0) != 0.0f) return false;
        } else if (TrackSendGain(t, KWSEND_BUS, 0, c->mixerType, 0, i) != 0.0f) {
            return false;
        }
    }
    return true;
}

// Releases the blocks whose wanted bit is clear, keeping the others in order.
void ReleaseUnwanted(TrackRenderState* s) {
    DropStale(s);
    LONG kept = 0;
    for (LONG i = 0; i < s->readAheadCount; ++i) {
        if (s->readAhead[i].wanted & KWREAD_PLAYBACK)
            s->readAhead[kept++] = s->readAhead[i];
        else
            AsyncRead_Release(s->readAhead[i].block);
    }
    s->readAheadCount = kept;
}

void ReleaseAll(TrackRenderState* s) {
    for (LONG i = 0; i < s->readAheadCount; ++i) s->readAhead[i].wanted = 0;
    ReleaseUnwanted(s);
}

}  // namespace

void Engine_PrebuildTrackChains(RenderContext* c, MixState* ms, tKWTRACK* t, LONGLONG p) {
    TrackRenderState* s = t ? static_cast<TrackRenderState*>(t->renderHook.state[0]) : nullptr;
    if (!s || !c->mixFormat.nSamplesPerSec) return;
    const LONG index = FindEntry(t, p, c->mixFormat.nSamplesPerSec);
    if (index < 0) return;
    // The chains of the events playing where play starts, as the render will ask for them
    // (nothing is read: zero frames).
    RenderEntry(c, ms, s, t, index, p, 0, nullptr);
}

void Engine_ReadAheadTrack(RenderContext* c, tKWTRACK* t, LONGLONG p, LONG frames) {
    TrackRenderState* s = t ? static_cast<TrackRenderState*>(t->renderHook.state[0]) : nullptr;
    if (!g_pAsyncReader || !s || frames <= 0) return;
    const LONG index = FindEntry(t, p, c->mixFormat.nSamplesPerSec);
    if (const tKWTIMELINEENTRY* e = Track_GetTimelineEntry(t, index)) {
        ReadAheadHalf(c, s, e, p, frames);
        if (const tKWTIMELINEENTRY* second = SecondHalf(t, index)) ReadAheadHalf(c, s, second, p, frames);
    }
    s->readAheadEnd = p + frames;
}

namespace {

// The most entries of a track one look ahead walks.
constexpr LONG kAheadEntries = 8;

// Asks the builder for the chain of one half of an entry about to play at timeline sample
// `at`, unless the track holds it, has asked for it, or builds it without allocating.
void AskAheadHalf(RenderContext* c, TrackRenderState* s, const tKWTIMELINEENTRY* e, LONGLONG at) {
    if (!e || !e->event || (e->flags & kHalfDisabled)) return;
    ChainParams params = ParamsOf(e, &c->mixFormat);
    if (!params.stream && !params.loopInfo) return;
    if (params.loopInfo) params.loopVersion = s->loopInfoVersion;
    if (AudioChain_IsPlainSource(params.stream, params.loopInfo, params.rateDivisor, params.stretchValue,
                                 &params.format))
        return;
    const ULONGLONG k = e->event->objectId;
    for (int i = 0; i < 2; ++i)
        if (s->chains[i].built && s->chains[i].key == k && SameParams(s->params[i], params)) return;
    for (PreparedChain& pc : s->prepared) {
        const LONG state = pc.state.load(std::memory_order_acquire);
        if (pc.key != k) continue;
        if (state == KWPREP_WANTED || (state == KWPREP_READY && SameParams(pc.params, params))) return;
        // Made before an edit changed the event: the builder frees it.
        if (state == KWPREP_READY) pc.state.store(KWPREP_RETIRED, std::memory_order_release);
    }
    WantChain(s, k, at, false);
}

// The most entries about to start whose first media blocks one look ahead holds: the reader's
// pool is sized for a few blocks a track.
constexpr LONG kAheadReads = 2;

// The chains of the events that start in [from, from + span) on the track, and the media of
// the first of them that start after `from` (their first block of `frames`), or that play at
// `from` when play comes there from the loop's end (`wrapped`).
void AskAheadSpan(RenderContext* c, tKWTRACK* t, TrackRenderState* s, LONGLONG from, LONGLONG span, LONG frames,
                  bool wrapped) {
    const DWORD rate = c->mixFormat.nSamplesPerSec;
    LONG index = FindEntry(t, from, rate);
    LONG reads = 0;
    for (LONG walked = 0; index >= 0 && walked < kAheadEntries; ++walked, index = NextEntry(t, index)) {
        const tKWTIMELINEENTRY* e = Track_GetTimelineEntry(t, index);
        if (!e || e->startTime >= KWTIMELINE_END_TIME) return;
        const LONGLONG start = EntryStartSamples(e, rate);
        if (start >= from + span) return;
        const LONGLONG at = std::max(start, from);
        const tKWTIMELINEENTRY* second = SecondHalf(t, index);
        if ((start > from || wrapped) && e->event && reads < kAheadReads && g_pAsyncReader) {
            ++reads;
            ReadAheadHalf(c, s, e, at, frames, true);
            if (second) ReadAheadHalf(c, s, second, at, frames, true);
        }
        AskAheadHalf(c, s, e, at);
        AskAheadHalf(c, s, second, at);
    }
}

// On an audio thread: the chains the track will need over the read-ahead span (across the
// loop's end from its start), asked of the builder before the render needs them.
void AskAhead(RenderContext* c, tKWTRACK* t, TrackRenderState* s, LONGLONG position, LONG frames) {
    const LONGLONG span = std::max<LONGLONG>(Engine_Prefs().readAheadSamples, frames);
    AskAheadSpan(c, t, s, position, span, frames, false);
    const _tag_looppoint& loop = c->loopPoint;
    const LONGLONG loopEnd = loop.sampleStart + loop.sampleLength;
    if (c->loopActive && loop.enabled && loop.sampleLength > 0 && position < loopEnd && position + span > loopEnd)
        AskAheadSpan(c, t, s, loop.sampleStart, std::min<LONGLONG>(position + span - loopEnd, loop.sampleLength),
                     frames, true);
}

// The read-ahead of one track for the span [position, position + frames): its blocks no
// longer wanted are released once the span's are held. A track heard on no bus is not
// rendered: once it is, it starts at the bus position instead of rendering everything it
// missed. `askAhead` (on an audio thread) asks the builder for the chains the track will need.
void ReadAheadOne(RenderContext* c, tKWTRACK* t, TrackRenderState* s, LONGLONG position, LONG frames, bool askAhead) {
    for (LONG i = 0; i < s->readAheadCount; ++i) s->readAhead[i].wanted &= ~KWREAD_PLAYBACK;
    if (FeedsNoBus(c, t)) {
        s->resync = TRUE;
    } else {
        Engine_ReadAheadTrack(c, t, position, frames);
        if (askAhead) AskAhead(c, t, s, position, frames);
    }
    ReleaseUnwanted(s);
}

// The read-ahead of the project's audio tracks from index `first` on.
void ReadAheadFrom(RenderContext* c, tKWPROJECT* p, LONG first, LONGLONG position, LONG frames) {
    const LONG tracks = Project_GetTrackCount(p);
    const bool askAhead = KwRealTimeIsMarked();
    for (LONG i = first; i < tracks; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t || t->kind != KWTRACK_AUDIO) continue;
        if (auto* s = static_cast<TrackRenderState*>(t->renderHook.state[0]))
            ReadAheadOne(c, t, s, position, frames, askAhead);
    }
}

}  // namespace

void ReadAhead_Schedule(RenderContext* c, tKWPROJECT* p, LONGLONG position, LONG frames) {
    ReadAheadFrom(c, p, 0, position, frames);
}

void ReadAhead_ResetTrack(tKWTRACK* t) {
    if (TrackRenderState* s = Track_GetRenderState(t)) {
        ReleaseAll(s);
        s->readAheadEnd = 0;
    }
}

HRESULT TrackChannel_Apply(LONG code, void* buffer, const WAVEFORMATEX* format, int frames) {
    switch (code) {
    case KWCHANOP_COPY_1_TO_2: return KwAudio_CopyChannelToChannel(buffer, format, 0, 1, frames);
    case KWCHANOP_COPY_2_TO_1: return KwAudio_CopyChannelToChannel(buffer, format, 1, 0, frames);
    case KWCHANOP_MUTE_1: return KwAudio_MuteChannel(buffer, format, 0, frames);
    case KWCHANOP_MUTE_2: return KwAudio_MuteChannel(buffer, format, 1, frames);
    case KWCHANOP_MONO: return KwAudio_MonoChannel(buffer, buffer, format, frames);
    case KWCHANOP_SWAP: return KwAudio_SwapStereoChannels(buffer, format, frames);
    default: return E_INVALIDARG;
    }
}

LONG TrackChannel_Kind(LONG code) {
    switch (code) {
    case KWCHANOP_MUTE_1:
    case KWCHANOP_MUTE_2:
    case KWCHANOP_SWAP: return 2;
    case KWCHANOP_COPY_1_TO_2:
    case KWCHANOP_COPY_2_TO_1:
    case KWCHANOP_MONO: return 1;
    default: return 0;
    }
}

void LoopInfo_BeginChange(tKWTRACK*) {}

void LoopInfo_EndChange(tKWTRACK* t) {
    if (auto* s = t ? static_cast<TrackRenderState*>(t->renderHook.state[0]) : nullptr)
        InterlockedIncrement(&s->loopInfoVersion);
}

namespace {

// The most plug-ins a track's chain takes.
constexpr LONG kTrackGraphMaxFilters = kTrackFxFeeds;

// The track's graph as the render path runs it: null without one, or while it is bypassed
// for holding its audio back.
IKwTrkGraph* RunningGraph(const tKWTRACK* t, const TrackRenderState* s) {
    return s && !s->fxBypassed ? static_cast<IKwTrkGraph*>(t->trackGraph) : nullptr;
}

// Stops and detaches the track's graph; detaching the chain takes its plug-ins' automation
// back through the callback, after which the feeds are freed.
void ReleaseTrackGraph(tKWTRACK* t, TrackRenderState* s) {
    ProjMixer_SetTrackFxGraph(t, nullptr);
    if (!s) return;
    s->fxBypassed = FALSE;
    for (FxAutoFeed& feed : s->fxFeeds) {
        FxAuto_FreeFeedCursors(&feed);
        FxAuto_DropUiCallback(&feed);
    }
}

// The track's `n` effects into the graph's chain in order, each with its bypass state.
HRESULT FillChain(IKWGraphBuilder* chain, tKWTRACK* t, LONG n) {
    HRESULT hr = chain->SetProperty(KWGRAPHPROP_MAXFILTERS, &kTrackGraphMaxFilters);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < n; ++i) {
        IUnknown* object = Track_GetFxFilter(t, i);
        if (!object) return E_NOINTERFACE;
        IBaseFilter* filter = nullptr;
        hr = object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        object->Release();
        if (FAILED(hr)) return hr;
        hr = chain->AddFilterObject(filter);
        filter->Release();
        if (FAILED(hr)) return hr;
    }
    IKwEnumFilterWrappers* wrappers = nullptr;
    hr = chain->EnumFilters(&wrappers);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) {
        IKWFilterWrapper* w = nullptr;
        ULONG got = 0;
        hr = wrappers->Next(1, &w, &got);
        if (hr != S_OK || got != 1 || !w) {
            hr = E_UNEXPECTED;
            break;
        }
        hr = w->SetBypass(Track_IsFxBypassed(Track_GetFxEntry(t, i)));
        w->Release();
    }
    wrappers->Release();
    return hr;
}

}  // namespace

HRESULT Engine_SetupTrackGraph(tKWTRACK* t, const WAVEFORMATEX* format, BOOL create) {
    if (!t || t->kind != KWTRACK_AUDIO) return E_INVALIDARG;
    TrackRenderState* s = create ? Track_GetRenderState(t) : static_cast<TrackRenderState*>(t->renderHook.state[0]);
    if (create && !s) return E_OUTOFMEMORY;
    // A chain edited while playing is rebuilt from the track's effects as they now stand; what
    // the old one held back is gone, so the track starts over at the bus position.
    ReleaseTrackGraph(t, s);
    if (s) {
        s->fxOutputEnd = s->fxLag = 0;
        s->resync = TRUE;
    }
    if (!create) {
        // Stopped: the blocks held for play go back to the reader.
        if (s) ReleaseAll(s);
        return S_OK;
    }
    // Counted before the track has a graph again: from then on the count is the graph's.
    const LONG n = Track_GetFxCount(t);
    if (!format || n <= 0) return S_FALSE;
    HRESULT hr = S_OK;
    IKwTrkGraph* graph = TrackGraph_Get(t, TRUE, &hr);
    if (!graph) return hr;
    // The chain buffers as much as the playback buffer setting says.
    hr = graph->Init(format, Engine_Prefs().playbackBufferTime, nullptr, FALSE);
    // Parameter envelopes reach the plug-ins through the graph's automation announcements.
    if (SUCCEEDED(hr)) hr = graph->SetAutomationCallback(&FxAuto_TrackGraphCallback, t);
    IKWGraphBuilder* chain = nullptr;
    if (SUCCEEDED(hr)) hr = graph->GetGraph(&chain);
    if (SUCCEEDED(hr)) hr = FillChain(chain, t, n);
    if (chain) chain->Release();
    if (SUCCEEDED(hr)) hr = graph->Start(0);
    // Without its graph the track plays dry rather than not at all.
    if (FAILED(hr)) ReleaseTrackGraph(t, s);
    return hr;
}

TrackRenderState::TrackRenderState() {
    AudioChain_Construct(&chains[0]);
    AudioChain_Construct(&chains[1]);
    for (PreparedChain& pc : prepared) AudioChain_Construct(&pc.chain);
}

TrackRenderState::~TrackRenderState() {
    ReleaseAll(this);
    AudioChain_Destruct(&chains[0]);
    AudioChain_Destruct(&chains[1]);
    for (PreparedChain& pc : prepared) AudioChain_Destruct(&pc.chain);
}

namespace {
void FreeRenderHook(tKWTRACK* t) {
    auto* s = static_cast<TrackRenderState*>(t->renderHook.state[0]);
    ReleaseTrackGraph(t, s);
    delete s;
    t->renderHook.state[0] = nullptr;
    t->renderHook.release = nullptr;
}
void ReleaseHook(void* owner) { FreeRenderHook(static_cast<tKWTRACK*>(owner)); }
}  // namespace

TrackRenderState* Track_GetRenderState(tKWTRACK* t) {
    if (!t) return nullptr;
    auto* s = static_cast<TrackRenderState*>(t->renderHook.state[0]);
    if (s) return s;
    s = new (std::nothrow) TrackRenderState;
    if (!s) return nullptr;
    t->renderHook.state[0] = s;
    t->renderHook.release = &ReleaseHook;
    return s;
}

namespace {

// Render states made ahead, buffers and source stages included, for tracks added while
// playing: the audio thread takes one instead of allocating, and the chain builder makes the
// pool up again (the prepare fills it first). A slot is taken and filled by an exchange.
constexpr LONG kSpareStates = 4;
std::atomic<TrackRenderState*> g_spareStates[kSpareStates] = {};

void ReserveChains(TrackRenderState* s) {
    AudioChain_ReserveSource(&s->chains[0]);
    AudioChain_ReserveSource(&s->chains[1]);
    for (PreparedChain& pc : s->prepared) AudioChain_ReserveSource(&pc.chain);
}

TrackRenderState* TakeSpare() {
    for (auto& slot : g_spareStates)
        if (TrackRenderState* s = slot.exchange(nullptr, std::memory_order_acq_rel)) return s;
    return nullptr;
}

bool PutSpare(TrackRenderState* s) {
    for (auto& slot : g_spareStates) {
        TrackRenderState* none = nullptr;
        if (slot.compare_exchange_strong(none, s, std::memory_order_acq_rel)) return true;
    }
    return false;
}

TrackRenderState* NewSpare(const WAVEFORMATEX* format, LONG capacityFrames) {
    auto* s = new (std::nothrow) TrackRenderState;
    if (!s) return nullptr;
    s->buffer.Init(format->nBlockAlign, std::max<LONG>(capacityFrames, 1));
    ReserveChains(s);
    return s;
}

// A spare render state given to a track that has none; with `wait`, on an audio thread, waited
// for as long as a late media block when the pool is empty (null when none came: the track
// joins at a later block).
TrackRenderState* SpareStateFor(tKWTRACK* t, bool wait) {
    TrackRenderState* s = TakeSpare();
    if (!s && wait && KwRealTimeIsMarked()) {
        ChainBuilder_Wake();
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ChainBuilder_WaitBound());
        while (!(s = TakeSpare()) && Clock::now() < until) std::this_thread::yield();
    }
    if (!s) return nullptr;
    // The builder reads the hook beside the audio threads.
    std::atomic_ref<void*>(t->renderHook.state[0]).store(s, std::memory_order_release);
    t->renderHook.release = &ReleaseHook;
    ChainBuilder_Wake();
    return s;
}

// The chain a track's render asked for, made from the entry where its event plays (nothing
// when the event no longer plays there).
void BuildWanted(const WAVEFORMATEX* format, tKWTRACK* t, TrackRenderState* s, PreparedChain& pc) {
    const LONG index = FindEntry(t, pc.position, format->nSamplesPerSec);
    const tKWTIMELINEENTRY* half = nullptr;
    if (index >= 0)
        for (const tKWTIMELINEENTRY* h : {static_cast<const tKWTIMELINEENTRY*>(Track_GetTimelineEntry(t, index)),
                                          SecondHalf(t, index)})
            if (h && h->event && h->event->objectId == pc.key) half = h;
    if (!half) {
        pc.state.store(KWPREP_FREE, std::memory_order_release);
        return;
    }
    ChainParams params = ParamsOf(half, format);
    if (params.loopInfo) params.loopVersion = s->loopInfoVersion;
    pc.params = params;
    pc.result = AudioChain_Build(&pc.chain, pc.key, params.stream, params.loopInfo, KWREAD_IO_ASYNC,
                                 params.startTime, 0, params.rateDivisor, params.stretchValue, params.preset,
                                 params.wrap, &params.format, KWREAD_PLAYBACK);
    AudioChain_ReserveSource(&pc.chain);
    pc.state.store(KWPREP_READY, std::memory_order_release);
}

}  // namespace

void Engine_ReserveTrackStates(const WAVEFORMATEX* format, LONG capacityFrames) {
    for (auto& slot : g_spareStates) {
        TrackRenderState* s = slot.exchange(nullptr, std::memory_order_acq_rel);
        if (s && s->buffer.FrameSize() != format->nBlockAlign)
            s->buffer.Init(format->nBlockAlign, std::max<LONG>(capacityFrames, 1));
        if (!s) s = NewSpare(format, capacityFrames);
        if (s) slot.store(s, std::memory_order_release);
    }
}

void Engine_FreeSpareTrackStates() {
    for (auto& slot : g_spareStates) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

bool Engine_BuildPreparedChains(tKWPROJECT* p, const WAVEFORMATEX* format, LONG capacityFrames) {
    bool did = false;
    for (const auto& slot : g_spareStates) {
        if (slot.load(std::memory_order_acquire)) continue;
        TrackRenderState* s = NewSpare(format, capacityFrames);
        if (s && !PutSpare(s)) delete s;
        did = true;
    }
    const LONG n = Project_GetTrackCount(p);
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t || t->kind != KWTRACK_AUDIO) continue;
        auto* s =
            static_cast<TrackRenderState*>(std::atomic_ref<void*>(t->renderHook.state[0]).load(std::memory_order_acquire));
        if (!s) continue;
        for (PreparedChain& pc : s->prepared) {
            const LONG state = pc.state.load(std::memory_order_acquire);
            if (state == KWPREP_RETIRED) {
                AudioChain_Reset(&pc.chain);
                AudioChain_ReserveSource(&pc.chain);
                pc.state.store(KWPREP_FREE, std::memory_order_release);
                did = true;
            } else if (state == KWPREP_WANTED) {
                BuildWanted(format, t, s, pc);
                did = true;
            }
        }
    }
    return did;
}

void Engine_GrowBlockTracks(RenderContext* c, LONG tracks) {
    if (!c) return;
    std::atomic_ref<LONG> handoff(c->tracksHandoff);
    if (handoff.load(std::memory_order_acquire) == KWHAND_RETIRED) {
        delete[] c->handedTracks;
        c->handedTracks = nullptr;
        handoff.store(KWHAND_EMPTY, std::memory_order_release);
    }
    if (handoff.load(std::memory_order_acquire) != KWHAND_EMPTY) return;
    if (2 * tracks <= std::atomic_ref<LONG>(c->blockTrackCapacity).load(std::memory_order_relaxed)) return;
    const LONG capacity = tracks * 2 + 16;
    c->handedTracks = new (std::nothrow) tKWTRACK*[size_t(capacity)];
    if (!c->handedTracks) return;
    c->handedTrackCapacity = capacity;
    handoff.store(KWHAND_READY, std::memory_order_release);
}

void Engine_DropHandedTracks(RenderContext* c) {
    delete[] c->handedTracks;
    c->handedTracks = nullptr;
    c->handedTrackCapacity = 0;
    c->tracksHandoff = KWHAND_EMPTY;
}

void Engine_ResetPreparedChains(tKWTRACK* t) {
    auto* s = t ? static_cast<TrackRenderState*>(t->renderHook.state[0]) : nullptr;
    if (!s) return;
    for (PreparedChain& pc : s->prepared) {
        AudioChain_Reset(&pc.chain);
        pc.params = ChainParams{};
        pc.state.store(KWPREP_FREE, std::memory_order_release);
    }
}

void Engine_FreeTrackRenderList(tKWTRACK* t) {
    if (t && t->renderHook.state[0]) FreeRenderHook(t);
}

TrackRenderView Track_ViewAt(const TrackRenderState* s, LONGLONG position) {
    TrackRenderView view{position, 0, nullptr};
    BYTE* p = nullptr;
    LONG avail = 0;
    if (position < s->buffer.StartPosition())
        view.firstFrame = s->buffer.StartPosition();
    else if (SUCCEEDED(s->buffer.GetReadPointer(position, &p, &avail)) && avail > 0)
        view = TrackRenderView{position, avail, reinterpret_cast<const float*>(p)};
    return view;
}

void Track_ResetRenderState(tKWTRACK* t, const WAVEFORMATEX* format, LONG capacity) {
    TrackRenderState* s = Track_GetRenderState(t);
    if (!s) return;
    if (!s->buffer.IsInit() || s->buffer.FrameSize() != format->nBlockAlign)
        s->buffer.Init(format->nBlockAlign, std::max<LONG>(capacity, 1));
    s->buffer.Reset(0);
    AudioChain_Reset(&s->chains[0]);
    AudioChain_Reset(&s->chains[1]);
    s->params[0] = s->params[1] = ChainParams{};
    s->gapStart = s->tailEnd = -1;
    s->resync = FALSE;
    ReadAhead_ResetTrack(t);
    s->fxOutputEnd = s->fxLag = 0;
    s->touchedFrom = s->touchedTo = 0;
}

LONG Track_ProcessEffects(tKWTRACK* t, const WAVEFORMATEX*, LONGLONG position, float* buffer, LONG frames,
                          BOOL restart, BOOL inputSilent) {
    const auto* s = t ? static_cast<const TrackRenderState*>(t->renderHook.state[0]) : nullptr;
    IKwTrkGraph* graph = t ? RunningGraph(t, s) : nullptr;
    if (!graph) return inputSilent ? 0 : 1;
    // An effect may sound on after its input ends (a tail), so a graph never reports silence.
    graph->ProcessInPlace(buffer, position, frames, restart);
    return 1;
}

namespace {

// Silence over the buffer positions [from, from + frames), which the buffer holds.
void SilenceRange(const RenderContext* c, TrackRenderBuffer& b, LONGLONG from, LONGLONG frames) {
    while (frames > 0) {
        BYTE* p = nullptr;
        LONG got = 0;
        if (FAILED(b.GetReadPointer(from, &p, &got)) || got <= 0) return;
        got = LONG(std::min<LONGLONG>(got, frames));
        KwAudio_FillSilence(&c->mixFormat, p, DWORD(got));
        from += got;
        frames -= got;
    }
}

// Renders `want` frames of the track's timeline from timeline sample P into the buffer
// positions [W, W + want), which the buffer already holds. A gap met there is noted from
// `gapBase` (the stream position of that input). Clears *inputSilent when an audio entry
// plays. False, with the track resynchronised and the frames not rendered silent, for a track
// without entries, a hole in the timeline or an entry of no length.
bool RenderTimeline(RenderContext* c, MixState* ms, tKWTRACK* t, TrackRenderState* s, LONGLONG P, LONGLONG W,
                    LONGLONG gapBase, LONGLONG want, bool* inputSilent) {
    const DWORD rate = c->mixFormat.nSamplesPerSec;
    LONGLONG done = 0;
    auto fail = [&](bool shortage) {
        // The track sits out and catches up at the bus position next time.
        if (shortage) InterlockedIncrement(&ms->mediaShortage);
        s->resync = TRUE;
        SilenceRange(c, s->buffer, W + done, want - done);
        return false;
    };
    LONG index = FindEntry(t, P, rate);
    if (index < 0) return fail(false);
    while (done < want) {
        const tKWTIMELINEENTRY* e = Track_GetTimelineEntry(t, index);
        if (!e || e->startTime >= KWTIMELINE_END_TIME) break;
        const LONGLONG start = EntryStartSamples(e, rate);
        if (start > P + done) return fail(true);  // a hole in the timeline
        if (e->event) {
            s->gapStart = s->tailEnd = -1;
            *inputSilent = false;
        } else if (s->gapStart < 0) {
            s->gapStart = gapBase + done;
            s->tailEnd = -1;
        }
        const LONGLONG end = EntryEndSamples(t, index, rate);
        const LONGLONG available = end - (P + done) >= kOpenAhead ? want - done : end - (P + done);
        if (available >= 1) {
            LONGLONG take = std::min(available, want - done);
            while (take > 0) {
                BYTE* w = nullptr;
                LONG got = 0;
                if (FAILED(s->buffer.GetReadPointer(W + done, &w, &got)) || got <= 0) return fail(false);
                got = LONG(std::min<LONGLONG>(got, take));
                const bool wrote =
                    e->event && RenderEntry(c, ms, s, t, index, P + done, got, reinterpret_cast<float*>(w));
                if (!wrote) {
                    // Inside a known silent tail, nothing is written beyond one buffer's
                    // capacity: those frames are never read as sound.
                    const LONGLONG at = W + done;
                    const bool skip = s->gapStart >= 0 && s->tailEnd >= 0 &&
                                      at > std::max(s->tailEnd, s->buffer.LastGrowPosition()) + s->buffer.Capacity();
                    if (!skip) KwAudio_FillSilence(&c->mixFormat, w, DWORD(got));
                }
                done += got;
                take -= got;
            }
        } else if (e->event && e->length <= 0 && start >= end) {
            return fail(true);
        }
        index = NextEntry(t, index);
    }
    if (done < want) {
        // Past the terminator: the rest is silence.
        SilenceRange(c, s->buffer, W + done, want - done);
        if (s->gapStart < 0) s->gapStart = gapBase + done;
    }
    return true;
}

// The effects pass over the buffer positions [from, from + frames) in the pieces the ring
// holds them in (timeline sample `timeline` at `from`; restart on the first piece only). With
// `notePieces` each silent piece after the gap marks the silent tail. -1 (resync) when the
// buffer cannot give a piece, else 1 when some piece may hold sound, 0 when all were silent.
LONG EffectsPass(RenderContext* c, tKWTRACK* t, TrackRenderState* s, LONGLONG timeline, LONGLONG from, LONGLONG frames,
                 bool restart, bool inputSilent, bool notePieces) {
    LONG sound = 0;
    for (LONGLONG off = 0; off < frames;) {
        BYTE* r = nullptr;
        LONG got = 0;
        if (FAILED(s->buffer.GetReadPointer(from + off, &r, &got)) || got <= 0) {
            s->resync = TRUE;
            return -1;
        }
        got = LONG(std::min<LONGLONG>(got, frames - off));
        const LONG piece = Track_ProcessEffects(t, &c->mixFormat, timeline + off, reinterpret_cast<float*>(r), got,
                                                restart && off == 0, inputSilent);
        if (piece) sound = 1;
        if (notePieces) {
            if (!piece) {
                if (s->gapStart >= 0 && s->tailEnd < 0 && from + off > s->gapStart) s->tailEnd = from + off;
            } else {
                s->tailEnd = -1;
            }
        }
        off += got;
    }
    return sound;
}

// Feeds the buffer positions [from, from + fed) through a graph whose output may lag its
// input; what comes out is written back from `from`. In place while the graph keeps pace;
// once it falls behind, the rest is fed without taking output and then what it holds (at most
// what was fed) is read out. The output frames, or -1 when the buffer cannot give a piece.
LONGLONG FeedLaggingGraph(IKwTrkGraph* g, TrackRenderBuffer& b, LONGLONG timeline, LONGLONG from, LONGLONG fed,
                          bool restart) {
    LONGLONG output = 0;
    bool behind = false;
    for (LONGLONG off = 0; off < fed;) {
        BYTE* p = nullptr;
        LONG got = 0;
        if (FAILED(b.GetReadPointer(from + off, &p, &got)) || got <= 0) return -1;
        got = LONG(std::min<LONGLONG>(got, fed - off));
        if (!behind) {
            // A failure gives nothing back, like a graph still filling up.
            const HRESULT back = g->ProcessInPlace(p, timeline + off, got, restart && off == 0);
            const LONG n = back > 0 ? std::min<LONG>(LONG(back), got) : 0;
            output += n;
            behind = n < got;
        } else {
            g->Process(p, 0, p, timeline + off, got, FALSE);
        }
        off += got;
    }
    if (!behind) return output;
    LONGLONG take = std::min<LONGLONG>(std::max<LONG>(g->GetAvailableFrames(), 0), fed - output);
    while (take > 0) {
        BYTE* p = nullptr;
        LONG got = 0;
        if (FAILED(b.GetReadPointer(from + output, &p, &got)) || got <= 0) break;
        got = LONG(std::min<LONGLONG>(got, take));
        const HRESULT n = g->Read(p, got);
        if (n <= 0) break;
        output += std::min<LONG>(LONG(n), got);
        take -= std::min<LONG>(LONG(n), got);
    }
    return output;
}

// The latency-compensating path: the buffer holds effects output up to fxOutputEnd, and the
// input is rendered fxLag frames ahead of it, so that a chain whose output lags its input
// still lines up with the timeline.
LONG RenderCompensated(RenderContext* c, MixState* ms, tKWTRACK* t, TrackRenderState* s, LONGLONG T, LONGLONG S, LONG n,
                       bool wasResync) {
    if (wasResync) {
        s->fxOutputEnd = S;
        s->fxLag = 0;
    }
    _tag_looppoint loop = c->loopPoint;
    if (!c->loopActive) loop.enabled = 0;
    // More than a second held back is a chain that never gives its audio back.
    const LONGLONG maxLag = std::max<LONGLONG>(c->mixFormat.nSamplesPerSec, 1);
    bool restart = wasResync;
    LONGLONG need = S + n - s->fxOutputEnd;
    LONGLONG feed = need;
    while (need > 0 && s->fxOutputEnd < S + n) {
        const LONGLONG I = s->fxOutputEnd + s->fxLag;
        const LONGLONG TI = T + (I - S);
        // The input is written from the output end; the buffer reaches at least I + feed.
        const LONGLONG grow = I + feed - s->buffer.EndPosition();
        if (grow > 0 && (grow > 0x7FFFFFFF || FAILED(s->buffer.Skip(LONG(grow))))) {
            s->resync = TRUE;
            return 0;
        }
        bool inputSilent = true;
        for (LONGLONG done = 0; done < feed;) {
            // Input running ahead of the block may cross the loop end: it continues from the
            // loop start like the block will.
            LONGLONG at = TI + done, count = feed - done;
            KWMixer_AdjustforLoop(loop, c->startPosition, at, 0);
            KWMixer_BoundbyLoop(loop, c->startPosition, at, count, 0);
            if (count <= 0) count = feed - done;
            if (!RenderTimeline(c, ms, t, s, at, s->fxOutputEnd + done, I + done, count, &inputSilent)) return 0;
            done += count;
        }
        const bool first = restart || I == 0;
        restart = false;
        IKwTrkGraph* g = RunningGraph(t, s);
        LONGLONG output = feed;
        bool sound = true;
        if (g) {
            output = FeedLaggingGraph(g, s->buffer, TI, s->fxOutputEnd, feed, first);
            if (output < 0) {
                s->resync = TRUE;
                return 0;
            }
        } else {
            const LONG pass = EffectsPass(c, t, s, TI, s->fxOutputEnd, feed, first, inputSilent, false);
            if (pass < 0) return 0;
            sound = pass != 0;
        }
        if (!sound) {
            if (s->gapStart >= 0 && s->tailEnd < 0 && s->fxOutputEnd + output > s->gapStart)
                s->tailEnd = s->fxOutputEnd + output;
        } else {
            s->tailEnd = -1;
        }
        s->fxLag += feed - output;
        s->fxOutputEnd += output;
        need -= output;
        if (s->fxLag > maxLag) {
            // Bypassed and counted rather than fed for ever into a growing ring; the track
            // starts over dry at the bus position.
            s->fxBypassed = TRUE;
            InterlockedIncrement(&ms->fxStalls);
            s->buffer.DiscardBefore(S);
            s->fxOutputEnd = S;
            s->fxLag = 0;
            need = feed = n;
            restart = true;
            continue;
        }
        feed = std::max<LONGLONG>({need, LONGLONG(n), 256});
    }
    return s->tailEnd >= 0 && S >= s->tailEnd ? 0 : 1;
}

}  // namespace

LONG Track_RenderForBus(RenderContext* c, MixState* ms, tKWTRACK* t, LONGLONG T, LONGLONG S, LONG n, BOOL silent) {
    TrackRenderState* s = t ? static_cast<TrackRenderState*>(t->renderHook.state[0]) : nullptr;
    if (!s || !s->buffer.IsInit() || silent) return 0;
    const LONG epoch = c->resyncEpoch;
    if (s->resyncEpoch != epoch) {
        s->resyncEpoch = epoch;
        s->resync = TRUE;
    }
    const bool wasResync = s->resync != FALSE;
    s->resync = FALSE;
    if (wasResync) s->buffer.DiscardBefore(S);
    if (c->accommodateAsymmetricFilters) return RenderCompensated(c, ms, t, s, T, S, n, wasResync);
    const LONGLONG E = s->buffer.EndPosition();
    if (E < S + n) {
        const LONGLONG want = S + n - E;
        if (want > 0x7FFFFFFF || FAILED(s->buffer.Skip(LONG(want)))) {
            s->resync = TRUE;
            return 0;
        }
        bool inputSilent = true;
        if (!RenderTimeline(c, ms, t, s, T + (E - S), E, E, want, &inputSilent)) return 0;
        // The effect chain over the new frames, piece by piece as the ring holds them.
        if (EffectsPass(c, t, s, T + (E - S), E, want, S == 0 || wasResync, inputSilent, true) < 0) return 0;
    }
    return s->tailEnd >= 0 && S >= s->tailEnd ? 0 : 1;
}

namespace {

// One block's track renders, handed to the render workers: each job reads ahead for one
// track and renders it into its own buffer (tracks share nothing), so any thread may take any
// track.
struct BlockJob {
    RenderContext* context;
    MixState* state;
    LONGLONG timeline;
    LONGLONG bus;
    LONG frames;
    int busType;
    LONG busIndex;
    DWORD channelMask;
    // The mixing thread's real-time mark, so that every thread reads ahead alike.
    bool askAhead;
};

// Trims the track's buffer to what the slowest bus it feeds still needs, keeping at most
// 524,288 frames behind its end. The thread that renders the track does it first: the buses'
// positions move only once their blocks are rendered, and no bus reads before its position.
void TrimTrackBuffer(const RenderContext* c, const tKWTRACK* t, TrackRenderState* s) {
    LONGLONG low = -1;
    auto consider = [&](const BusProgress& b, int type, LONG index) {
        if (b.finished || TrackSendGain(t, type, 0, c->mixerType, 0, index) == 0.0f) return;
        if (low < 0 || LONGLONG(b.framesDone) < low) low = LONGLONG(b.framesDone);
    };
    for (LONG k = 0; k < c->fxCount; ++k) consider(c->fxBuses[k], KWSEND_FXBUS, k);
    for (LONG k = 0; k < c->busCount; ++k) consider(c->buses[k], KWSEND_BUS, k);
    if (c->mixerType == MIXERTYPE_SURROUND)
        for (LONG k = 0; k < c->masterCount; ++k)
            if (!c->masterSlots[k].finished && TrackSendGain(t, KWSEND_BUS, 0, c->mixerType, 0x3F, 0) != 0.0f &&
                (low < 0 || LONGLONG(c->masterSlots[k].framesDone) < low))
                low = LONGLONG(c->masterSlots[k].framesDone);
    if (low < 0 || !s->buffer.IsInit()) return;
    s->buffer.DiscardBefore(std::max(low, s->buffer.EndPosition() - 0x80000));
}

void RenderTrackJob(LONG index, void* context) {
    const auto* job = static_cast<const BlockJob*>(context);
    RenderContext* c = job->context;
    tKWTRACK* t = c->blockTracks[index];
    auto* s = static_cast<TrackRenderState*>(t->renderHook.state[0]);
    TrimTrackBuffer(c, t, s);
    ReadAheadOne(c, t, s, job->timeline, job->frames, job->askAhead);
    const float level = TrackSendGain(t, job->busType, 0, c->mixerType, job->channelMask, job->busIndex);
    s->blockLevel = level;
    s->blockResult = Track_RenderForBus(c, job->state, t, job->timeline, job->bus, job->frames, level <= 0.0f);
}

// The bus mix by groups: the block's tracks in fixed groups of consecutive tracks
// (Engine_MixGroupSize), each group mixed in track order into a buffer of its own by whichever
// thread takes it, the sums then added in group order. The groups do not depend on the number
// of threads, so neither do the sums. A block of one piece is one job per track: the thread
// that renders a group's last track mixes the group (usually the one that rendered all of
// them, each thread starting on a run of consecutive tracks), and the mixing thread adds the
// sums of the first groups while the later ones still render. A block longer than the group
// buffers allow is mixed in pieces, its tracks rendered first.
struct GroupJob {
    BlockJob* block;
    LONG message;
    LONG tracks;
    LONG size;   // tracks per group
    LONG groups;
    LONG from;   // the piece's first frame in the block
    LONG count;  // its frames
    float* out;  // the piece in the bus block
    // The groups' sums added so far, in group order, and whether one was written (the mixing
    // thread's own).
    LONG added;
    bool written;
    // The kernel that adds a sum, looked up once a block rather than once a group.
    KWAUDIOMIXFUNC add;
};

// Mixes the group's tracks, rendered, in track order into the group's buffer.
void MixGroup(const GroupJob* job, LONG group) {
    const BlockJob* b = job->block;
    RenderContext* c = b->context;
    const LONG first = group * job->size, last = std::min(first + job->size, job->tracks);
    float* sum = c->groupScratch + size_t(group) * size_t(job->count) * 2;
    LONG mixed = 0;
    for (LONG k = first; k < last; ++k) {
        tKWTRACK* t = c->blockTracks[k];
        auto* s = static_cast<TrackRenderState*>(t->renderHook.state[0]);
        if (!s->blockResult) continue;
        // No shared second buffer: the thread's own, the same length on every thread.
        if (Engine_MixTrackToBuses(b->state, t, job->message, c->mixerType, 0, b->busIndex, &c->mixFormat, sum,
                                   nullptr, b->timeline + job->from, b->bus + job->from, job->count, s->blockLevel,
                                   mixed))
            mixed = 1;
    }
    c->groupMixed[group] = mixed;
}

void GroupJobRun(LONG group, void* context) {
    MixGroup(static_cast<const GroupJob*>(context), group);
}

std::atomic_ref<LONG> GroupPending(const RenderContext* c, LONG group) {
    return std::atomic_ref<LONG>(c->groupPending[size_t(group) * KWGROUP_PENDING_STRIDE]);
}

// One track of a block of one piece; the last of its group to finish mixes the group. The
// count's acquire-release steps hand every track of the group over to that thread.
void TrackThenGroupJob(LONG index, void* context) {
    const auto* job = static_cast<const GroupJob*>(context);
    RenderTrackJob(index, job->block);
    const LONG group = index / job->size;
    std::atomic_ref<LONG> pending = GroupPending(job->block->context, group);
    if (pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    MixGroup(job, group);
    pending.store(KWGROUP_SUMMED, std::memory_order_release);
}

// The frames of one piece of the grouped mix, or 0 when the groups cannot be mixed apart (a
// surround speaker pair, a mix that is not stereo, no group buffers, absurdly many groups): the
// block is then mixed on the mixing thread in track order.
LONG GroupPieceFrames(const RenderContext* c, DWORD mask, LONG frames, LONG groups) {
    if (mask || c->mixFormat.nChannels != 2 || !c->groupScratch || groups > c->groupCapacity) return 0;
    const LONG most = c->groupScratchFrames / std::max<LONG>(groups, 1);
    if (most >= frames) return frames;
    // Whole multiples of the track mix's own piece where they fit, so a longer block is cut
    // where the mix cuts it anyway; else multiples of 16 frames for the vector kernels.
    constexpr LONG kTrackMixPiece = KWTRACKMIX_OWN_SCRATCH_FRAMES;
    const LONG piece = most >= kTrackMixPiece ? most / kTrackMixPiece * kTrackMixPiece : most / 16 * 16;
    return piece >= 16 ? piece : 0;
}

// Adds the sums of the piece's groups before `upTo` not added yet into the bus block, in group
// order. The first group that mixed sound is copied, the others added at unity gain.
void AddGroupSums(GroupJob* job, LONG upTo) {
    static const double kUnity[2] = {1.0, 1.0};
    const RenderContext* c = job->block->context;
    for (; job->added < upTo; ++job->added) {
        const LONG g = job->added;
        if (!c->groupMixed[g]) continue;
        const float* sum = c->groupScratch + size_t(g) * size_t(job->count) * 2;
        if (!job->written)
            std::memcpy(job->out, sum, size_t(job->count) * 2 * sizeof(float));
        else if (job->add)
            job->add(job->out, sum, int(job->count) * 2, 2, kUnity);
        else
            KwAudio_Mix(&c->mixFormat, job->out, &c->mixFormat, sum, job->count, kUnity);
        job->written = true;
    }
}

// The mixing thread's work while tracks render elsewhere: the sums of the groups mixed so far
// that follow the ones added.
void AddSummedGroups(void* context) {
    auto* job = static_cast<GroupJob*>(context);
    const RenderContext* c = job->block->context;
    LONG ready = job->added;
    while (ready < job->groups && GroupPending(c, ready).load(std::memory_order_acquire) == KWGROUP_SUMMED) ++ready;
    AddGroupSums(job, ready);
}

// Swaps in the longer job list the builder made, leaving the old one for it to free; wakes
// the builder when the project fills more than half of the list, so the next is made before
// it is needed.
void TakeHandedTracks(RenderContext* c, LONG tracks) {
    std::atomic_ref<LONG> handoff(c->tracksHandoff);
    std::atomic_ref<LONG> capacity(c->blockTrackCapacity);
    if (handoff.load(std::memory_order_acquire) == KWHAND_READY) {
        std::swap(c->blockTracks, c->handedTracks);
        const LONG grown = c->handedTrackCapacity;
        c->handedTrackCapacity = capacity.load(std::memory_order_relaxed);
        capacity.store(grown, std::memory_order_relaxed);
        handoff.store(KWHAND_RETIRED, std::memory_order_release);
        ChainBuilder_Wake();
    }
    if (2 * tracks > capacity.load(std::memory_order_relaxed)) ChainBuilder_Wake();
}

// The block's audio tracks into the context's job list. A project that outgrew the list
// before the builder made a longer one lists the tracks it holds; the others join at a later
// block. The count listed, and in *unlisted the index of the project's first track not looked
// at.
LONG ListBlockTracks(RenderContext* c, tKWPROJECT* p, LONGLONG S, LONG* unlisted) {
    const LONG tracks = Project_GetTrackCount(p);
    TakeHandedTracks(c, tracks);
    LONG n = 0;
    // A block waits for the builder's render states once at most.
    bool wait = true;
    LONG i = 0;
    for (; i < tracks && n < c->blockTrackCapacity; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t || t->kind != KWTRACK_AUDIO) continue;
        auto* s = static_cast<TrackRenderState*>(t->renderHook.state[0]);
        const bool spare = !s && (s = SpareStateFor(t, wait)) != nullptr;
        if (!t->renderHook.state[0]) wait = false;
        // An audio thread never makes one: without a spare the track joins at a later block.
        if (!s && !KwRealTimeIsMarked()) s = Track_GetRenderState(t);
        if (!s) continue;
        if (spare || !s->listed) {
            if (spare || !s->buffer.IsInit()) {
                // A track added while playing joins at this bus position.
                Track_ResetRenderState(t, &c->mixFormat, Engine_Prefs().trackBufferFrames);
                s->buffer.Reset(S);
                s->fxOutputEnd = S;
            }
            s->listed = s->buffer.IsInit();
        }
        // Written only when it changed: the render workers read the list.
        if (c->blockTracks[n] != t) c->blockTracks[n] = t;
        ++n;
    }
    *unlisted = i;
    return n;
}

}  // namespace

// The ring ahead of the device holds more than the longest wait.
bool Engine_LockProjectForBlock(const RenderContext* c, tKWPROJECT* p, LONG n) {
    if (Project_TryLockRead(p)) return true;
    if (MixState* ms = Engine_GetMixState()) InterlockedIncrement(&ms->lockWaits);
    const DWORD rate = c->mixFormat.nSamplesPerSec ? c->mixFormat.nSamplesPerSec : 44100;
    const DWORD fixed = Engine_Prefs().blockLockWaitMs;
    const auto budget = std::chrono::microseconds(
        fixed ? LONGLONG(fixed) * 1000 : std::clamp<LONGLONG>(LONGLONG(n) * 1000000 / rate, 2000, 20000));
    const auto until = std::chrono::steady_clock::now() + budget;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (Project_TryLockRead(p)) return true;
    }
    return false;
}

namespace {

// What a block that took the lock leaves for one that cannot: its frames (silence as none),
// and after a faded-out block the first 5 ms of this one fade in.
void KeepBlock(const RenderContext* c, BusProgress* progress, float* buffer, LONG frames) {
    if (!progress || !progress->held) return;
    if (progress->fadeIn && frames > 0) {
        const LONG ramp = std::min<LONG>(frames, std::max<LONG>(LONG(c->mixFormat.nSamplesPerSec / 200), 1));
        for (LONG i = 0; i < ramp; ++i) {
            const float g = float(i) / float(ramp);
            buffer[2 * i] *= g;
            buffer[2 * i + 1] *= g;
        }
    }
    progress->fadeIn = 0;
    const LONG kept = std::min<LONG>(std::max<LONG>(frames, 0), KWENGINE_HELD_FRAMES);
    if (kept > 0) std::memcpy(progress->held, buffer + size_t(frames - kept) * 2, size_t(kept) * 2 * sizeof(float));
    progress->heldFrames = kept;
}

// A skipped block: the bus's last block played back from its end (so the first frame meets
// the last one heard) and faded out to silence over the block. Nothing held: silence.
LONG FadeOutHeld(BusProgress* progress, float* buffer, LONG n) {
    if (!progress || !progress->held || progress->heldFrames <= 0 || n <= 0) return KWMIXCB_NOTHING;
    const LONG m = progress->heldFrames;
    for (LONG j = 0; j < n; ++j) {
        // Back and forth over the held frames, never a jump.
        const LONG k = j % (2 * m);
        const LONG at = k < m ? m - 1 - k : k - m;
        const float g = float(n - 1 - j) / float(n);
        buffer[2 * j] = progress->held[2 * at] * g;
        buffer[2 * j + 1] = progress->held[2 * at + 1] * g;
    }
    progress->heldFrames = 0;
    progress->fadeIn = 1;
    return n;
}

}  // namespace

LONG Engine_RenderBusBlock(RenderContext* c, MixState* ms, _tmixercb* record, LONG message, LONG busIndex,
                           BusProgress* progress, float* buffer, LONG n, LONGLONG T) {
    if (!c->prepared || !c->project || !progress || n <= 0) return KWMIXCB_NOTHING;
    const LONGLONG S = LONGLONG(progress->framesDone);
    tKWPROJECT* p = c->project;
    LONG result = KWMIXCB_NOTHING;
    // An edit holds the lock for a few milliseconds at most: the mixing thread waits for it
    // a bounded time. Only an edit longer than that skips the block, which then plays the
    // bus's last block faded out (never a cut to silence), and every track catches up at the
    // bus position once the edit is done. The render workers work inside this one hold.
    if (!Engine_LockProjectForBlock(c, p, n)) {
        InterlockedIncrement(&ms->resyncs);
        InterlockedIncrement(&c->resyncEpoch);
        return FadeOutHeld(progress, buffer, n);
    }
    if (record->flags & KWMIX_SILENT_PASS) {
        ReadAhead_Schedule(c, p, T, n);
    } else {
        const int busType = message == MIXCB_RENDERFX ? KWSEND_FXBUS : KWSEND_BUS;
        // The surround master mixes one speaker pair a call, named by the block's mask.
        const DWORD mask = c->mixerType == MIXERTYPE_SURROUND && message == MIXCB_RENDERBUS && busIndex == 0
                               ? DWORD(record->extra) & 0x3Fu
                               : 0u;
        LONG unlisted = 0;
        const LONG count = ListBlockTracks(c, p, S, &unlisted);
        // The listed tracks read ahead in their jobs, on the thread that renders them.
        ReadAheadFrom(c, p, unlisted, T, n);
        BlockJob job{c, ms, T, S, n, busType, busIndex, mask, KwRealTimeIsMarked() != FALSE};
        const LONG size = Engine_MixGroupSize(count), groups = (count + size - 1) / size;
        // Whether the block holds sound is what any track wrote, not what the last one did: a
        // silent or empty track after others must neither overwrite nor zero their mix.
        LONG mixed = 0;
        if (const LONG piece = GroupPieceFrames(c, mask, n, groups)) {
            const KWAUDIOMIXFUNC add = KwAudio_GetMixFunction(&c->mixFormat, &c->mixFormat);
            GroupJob group{&job, message, count, size, groups, 0, n, buffer, 0, false, add};
            if (piece == n && groups <= c->groupPendingCount) {
                for (LONG g = 0; g < groups; ++g)
                    GroupPending(c, g).store(std::min(size, count - g * size), std::memory_order_relaxed);
                RenderWorkers_Run(count, TrackThenGroupJob, &group, AddSummedGroups);
                AddGroupSums(&group, groups);
                mixed = group.written ? 1 : 0;
            } else {
                RenderWorkers_Run(count, RenderTrackJob, &job);
                for (LONG from = 0; from < n; from += piece) {
                    group.from = from;
                    group.count = std::min(piece, n - from);
                    group.out = buffer + size_t(from) * 2;
                    group.added = 0;
                    group.written = false;
                    RenderWorkers_Run(groups, GroupJobRun, &group);
                    AddGroupSums(&group, groups);
                    if (group.written) {
                        // Pieces before the first that sounded are silence beside it.
                        if (!mixed) std::memset(buffer, 0, size_t(from) * 2 * sizeof(float));
                        mixed = 1;
                    } else if (mixed) {
                        std::memset(group.out, 0, size_t(group.count) * 2 * sizeof(float));
                    }
                }
            }
        } else {
            RenderWorkers_Run(count, RenderTrackJob, &job);
            // The mix in track order whichever thread rendered a track, so the sum is the same.
            for (LONG k = 0; k < count; ++k) {
                tKWTRACK* t = c->blockTracks[k];
                auto* s = static_cast<TrackRenderState*>(t->renderHook.state[0]);
                if (!s->blockResult) continue;
                if (Engine_MixTrackToBuses(ms, t, message, c->mixerType, mask, busIndex, &c->mixFormat, buffer,
                                           c->secondScratch, T, S, n, s->blockLevel, mixed))
                    mixed = 1;
            }
        }
        if (mixed) result = n;
    }
    Project_Unlock(p, 0);
    KeepBlock(c, progress, buffer, result > 0 ? n : 0);
    return result;
}
