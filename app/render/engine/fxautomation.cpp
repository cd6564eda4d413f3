// Effect parameter automation of track graphs (see fxautomation.h).
#include "app/render/engine/fxautomation.h"

#include <algorithm>
#include <climits>
#include <new>

#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/trackfx.h"
#include "app/render/engine/enginecb.h"
#include "app/render/engine/trackrender.h"
#include "kernel/foundation/comobject.h"

// The object a plug-in tells about parameter changes made in its own editor. The program does
// not follow those changes; the notifications only need to exist and succeed. The plug-in may
// call from any of its threads, so the count is interlocked (KwComObject).
class FxAutoUiCallback final : public KwComObject<IMediaParamsUICallback> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IMediaParamsUICallback);
    }
    HRESULT STDMETHODCALLTYPE ParamsBeginCapture(DWORD, DWORD*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ParamsChanged(DWORD, DWORD*, float*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ParamsEndCapture(DWORD, DWORD*) override { return S_OK; }
};

namespace {

// A failed conversion is not reported: the tick count comes back unchanged as the time.
// TimeToTicks below falls back the same way.
LONGLONG TicksToTime(LONGLONG ticks) {
    LONGLONG time = 0;
    if (FAILED(TempoMap_CurrentTicksToTime(ticks, &time))) return ticks;
    return time;
}

LONGLONG TimeToTicks(LONGLONG time) {
    LONGLONG ticks = 0;
    if (FAILED(TempoMap_CurrentTimeToTicks(time, &ticks))) return time;
    return ticks;
}

// The segment that starts at point k: to the next point (open to the end of time after the
// last), holding its own value on a jump.
MP_ENVELOPE_SEGMENT SegmentAt(const Envelope* e, LONG k, LONGLONG offset) {
    const EnvelopePoint* pts = Envelope_GetPoints(e);
    const bool next = k + 1 < Envelope_GetPointCount(e);
    MP_ENVELOPE_SEGMENT g{};
    g.rtStart = TicksToTime(pts[k].time) + offset;
    // After the last point the end stays LLONG_MAX without the offset, since adding a positive
    // offset would overflow. The value then holds: with a last point of 0.5, both valStart and
    // valEnd are 0.5.
    g.rtEnd = next ? TicksToTime(pts[k + 1].time) + offset : LLONG_MAX;
    g.valStart = pts[k].value;
    g.iCurve = FxAuto_MapCurve(pts[k].curve);
    g.valEnd = next && g.iCurve != MP_CURVE_JUMP ? pts[k + 1].value : pts[k].value;
    return g;
}

// Exact float comparison works here because both sides come from SegmentAt, which gives identical
// results for unchanged points and offset. Since the times include the offset, a loop pass that
// moves the offset makes the segments differ just as an edit does, and FxAuto_FeedParam then
// flushes and feeds afresh.
bool SameSegment(const MP_ENVELOPE_SEGMENT& a, const MP_ENVELOPE_SEGMENT& b) {
    return a.rtStart == b.rtStart && a.rtEnd == b.rtEnd && a.valStart == b.valStart && a.valEnd == b.valEnd &&
           a.iCurve == b.iCurve;
}

// Forgets what was queued but leaves info and envelopeIndex alone, so a flushed cursor can be fed
// again without rebuilding. It calls nothing in the plug-in; a flush must come before it while the
// range is still known.
void ClearCursor(FxAutoParamCursor* c) {
    c->flushStart = c->flushEnd = 0;
    c->hasSegments = c->open = FALSE;
    c->segment = c->handOver = MP_ENVELOPE_SEGMENT{};
    c->lastPoint = -1;
}

// The high word is widened before the shift, as shifting a 32-bit DWORD by 32 is undefined.
// Example: low 1, high 1 gives 4294967297.
LONGLONG Words(DWORD low, DWORD high) {
    return LONGLONG((ULONGLONG(high) << 32) | low);
}

// The render context's loop as the feed follows it.
void LoopFromContext(FxAutoFeed* feed, LONGLONG t) {
    const RenderContext* c = Engine_GetRenderContext();
    if (!c) return;
    _tag_looppoint loop = c->loopPoint;
    // A loop that is switched off is passed on as disabled rather than skipped, so that
    // FxAuto_AdjustForLoop also disarms the feed.
    if (!c->loopActive) loop.enabled = 0;
    FxAuto_AdjustForLoop(feed, loop, t, c->mixFormat.nSamplesPerSec);
}

// The feed's cursors, one per parameter the plug-in reports.
HRESULT BuildCursors(FxAutoFeed* feed, LONG fxIndex, REFCLSID classId, IMediaParamInfo* info,
                     const EnvelopeSet* envelopes) {
    // This must come before the assignments, because it resets envelopes and offset. It leaves
    // uiCallback as it is, so a callback shared beforehand survives the build.
    FxAuto_FreeFeedCursors(feed);
    feed->envelopes = envelopes;
    feed->loopArmed = FALSE;
    feed->classId = classId;
    feed->fxIndex = fxIndex;
    DWORD count = 0;
    HRESULT hr = info->GetParamCount(&count);
    if (FAILED(hr)) return hr;
    // A plug-in answering an absurd count is not given a cursor per claimed parameter.
    if (count > 4096) return E_FAIL;
    if (count == 0) return hr;
    // Allocating the full count up front means FxAuto_AddParamCursor does not have to grow the
    // list in the loop below.
    feed->cursors = new (std::nothrow) FxAutoParamCursor[count];
    if (!feed->cursors) return E_OUTOFMEMORY;
    feed->cursorCapacity = LONG(count);
    // Cursor i must belong to parameter i, since feeding and flushing pass the cursor's position
    // as the parameter index. The first failure ends the loop for that reason, and the cursors
    // added so far stay in the feed.
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        MP_PARAMINFO paramInfo{};
        hr = info->GetParamInfo(i, &paramInfo);
        if (SUCCEEDED(hr)) hr = FxAuto_AddParamCursor(feed, paramInfo);
    }
    return hr;
}

}  // namespace

// The segment curve values are bit flags, which lets FxAuto_FeedParam test them against a
// parameter's mopCaps. Codes without a case of their own become linear.
DWORD FxAuto_MapCurve(LONG curve) {
    switch (curve) {
        case KWENV_CURVE_HOLD:
            return MP_CURVE_JUMP;
        case KWENV_CURVE_FAST:
            return MP_CURVE_INVSQUARE;
        case KWENV_CURVE_SLOW:
            return MP_CURVE_SQUARE;
        default:
            return MP_CURVE_LINEAR;
    }
}

HRESULT FxAuto_AddParamCursor(FxAutoFeed* feed, const MP_PARAMINFO& info) {
    if (!feed) return E_POINTER;
    if (feed->cursorCount >= feed->cursorCapacity) {
        // Capacity goes 0, 4, 8, 16 and so on. The old array is freed after the copy, so a failed
        // allocation leaves the feed as it was.
        const LONG capacity = feed->cursorCapacity ? feed->cursorCapacity * 2 : 4;
        auto* grown = new (std::nothrow) FxAutoParamCursor[capacity];
        if (!grown) return E_OUTOFMEMORY;
        for (LONG i = 0; i < feed->cursorCount; ++i) grown[i] = feed->cursors[i];
        delete[] feed->cursors;
        feed->cursors = grown;
        feed->cursorCapacity = capacity;
    }
    // Taken after the growth step, which may have moved the array.
    FxAutoParamCursor* c = &feed->cursors[feed->cursorCount];
    *c = FxAutoParamCursor{};
    ClearCursor(c);
    c->info = info;
    c->envelopeIndex = -1;
    // The count before the increment is the new cursor's parameter index. The envelope set and
    // fxIndex must already be in the feed, as the lookup reads both.
    FxAuto_FindParamEnvelope(feed, c, feed->cursorCount);
    ++feed->cursorCount;
    return S_OK;
}

// The envelope of the effect's parameter p (not marked for removal): the cached index first,
// then the set from the start.
const Envelope* FxAuto_FindParamEnvelope(const FxAutoFeed* feed, FxAutoParamCursor* c, LONG p) {
    const EnvelopeSet* set = feed->envelopes;
    const LONG n = Envelope_GetCount(set);
    auto matches = [&](LONG i) {
        const Envelope* e = Envelope_GetAt(set, i);
        return e && e->plugInIndex == feed->fxIndex && e->paramIndex == p && e->removalMark == 0;
    };
    // The cached index is a hint: envelopes may have been added, removed or reordered since, so it
    // is range-checked and matched again before use.
    if (c->envelopeIndex >= 0 && c->envelopeIndex < n && matches(c->envelopeIndex))
        return Envelope_GetAt(set, c->envelopeIndex);
    for (LONG i = 0; i < n; ++i)
        if (matches(i)) {
            c->envelopeIndex = i;
            return Envelope_GetAt(set, i);
        }
    c->envelopeIndex = -1;
    return nullptr;
}

// Feeds parameter p over the timeline range [ts, te): takes back the segments that lie wholly
// before the open one (all of them after an edit) and adds those the range reaches.
HRESULT FxAuto_FeedParam(FxAutoFeed* feed, FxAutoParamCursor* c, LONG p, IMediaParams* params, LONGLONG ts,
                         LONGLONG te) {
    // ts and te are timeline times, while the segments and the flush bounds are stream times,
    // which are timeline times plus this offset. Mixing the two shifts automation by the offset
    // after a reset or loop pass.
    const LONGLONG offset = feed->offset;
    const Envelope* e = FxAuto_FindParamEnvelope(feed, c, p);
    const LONG n = Envelope_GetPointCount(e);
    // With no usable envelope, everything still queued is taken back once; clearing hasSegments
    // makes later calls return at once until an envelope applies again.
    if (!e || n <= 0 || (e->flags & KWENV_FLAG_BYPASSFX)) {
        if (!c->hasSegments) return 0;
        if (c->open) c->flushEnd = c->segment.rtEnd;
        const HRESULT hr = params->FlushEnvelope(DWORD(p), c->flushStart, c->flushEnd);
        c->flushStart = c->flushEnd = 0;
        c->hasSegments = c->open = FALSE;
        c->lastPoint = -1;
        return hr;
    }
    const EnvelopePoint* pts = Envelope_GetPoints(e);
    const LONGLONG tsTicks = TimeToTicks(ts), teTicks = TimeToTicks(te);
    // Finds the last point at or before the range start, or point 0 when all lie later. Starting
    // from lastPoint keeps the walk short in steady playback, and walking both ways copes with
    // jumps and edits. Example: points at ticks 0, 480 and 960 with a start of 500 give k = 1. Of
    // several points at the same tick, the last one wins.
    LONG k = std::min(std::max<LONG>(c->lastPoint, 0), n - 1);
    while (k > 0 && pts[k].time > tsTicks) --k;
    while (k + 1 < n && pts[k + 1].time <= tsTicks) ++k;
    bool more = true;
    if (c->open) {
        // An open segment that is unchanged must not be added twice. If it reaches the range end
        // there is nothing to add; otherwise adding resumes at the next point.
        if (SameSegment(SegmentAt(e, k, offset), c->segment)) {
            if (k + 1 >= n || pts[k + 1].time >= teTicks)
                more = false;
            else
                ++k;  // the open segment already covers the stretch up to that point
        } else {
            c->open = FALSE;  // the envelope was edited
        }
    }
    HRESULT hr = S_OK;
    if (c->hasSegments && c->open) {
        // Takes back what ends before the open segment and keeps the open one queued. Example with
        // points at 0, 15 and 30, offset 0 and ranges of 10: the first range adds 0 to 15, the
        // second adds 15 to 30 and flushes nothing, and the third, starting at 20, flushes 0 to 15
        // and adds nothing.
        if (c->flushStart < c->segment.rtStart) {
            hr = params->FlushEnvelope(DWORD(p), c->flushStart, c->segment.rtStart);
            c->flushStart = c->segment.rtStart;
            c->flushEnd = c->segment.rtEnd;
        }
    } else if (c->hasSegments) {
        // No open segment remains, because the last one ended with the previous range or no longer
        // matches the envelope. The whole queued stretch goes before new segments are added, or
        // old and new ones would overlap in the plug-in.
        hr = params->FlushEnvelope(DWORD(p), c->flushStart, c->flushEnd);
        c->flushStart = c->flushEnd = 0;
        c->hasSegments = FALSE;
    }
    while (more) {
        MP_ENVELOPE_SEGMENT g = SegmentAt(e, k, offset);
        bool last = false;
        if (!(c->info.mopCaps & g.iCurve) || (c->info.mpType == MPT_FLOAT && c->info.mopCaps == MP_CURVE_JUMP)) {
            // A curve the parameter cannot follow: its value at the range start, held over
            // the range, renewed every range.
            const float v = Envelope_ValueAt(e, tsTicks, -1);
            g.rtStart = ts + offset;
            // A float parameter that can only jump gets a segment of zero length; the others hold
            // the value to the range end. Example with ts 1000, te 1500 and offset 0: 1000 to 1000
            // against 1000 to 1500.
            g.rtEnd = c->info.mpType == MPT_FLOAT && c->info.mopCaps == MP_CURVE_JUMP ? g.rtStart : te + offset;
            g.valStart = g.valEnd = v;
            g.iCurve = MP_CURVE_JUMP;
            last = true;
        }
        // Two copies are kept because the plug-in receives a writable pointer to handOver. The
        // next feed compares against segment, which must stay as it was computed.
        c->segment = g;
        c->handOver = g;
        hr = params->AddEnvelope(DWORD(p), 1, &c->handOver);
        // What is queued starts at the first segment added, which may lie before stream time 0
        // after a reset inside a segment: the next flush must reach back to it.
        if (!c->hasSegments) c->flushStart = g.rtStart;
        c->hasSegments = TRUE;
        c->flushEnd = g.rtEnd;
        // A segment ending exactly at the range end finishes the feed but is not open, so the next
        // feed flushes it and starts with a new one. One reaching further stays open and is kept.
        // This is also how a value held over one range gets renewed.
        if (g.rtEnd >= te + offset) {
            c->lastPoint = k;
            c->open = g.rtEnd > te + offset;
            break;
        }
        if (last || k + 1 >= n) break;
        ++k;
    }
    return hr;
}

HRESULT FxAuto_BuildFeed(FxAutoFeed* feed, LONG fxIndex, REFCLSID classId, IMediaParamInfo* info,
                         IMediaParams* params, const EnvelopeSet* envelopes) {
    HRESULT hr = BuildCursors(feed, fxIndex, classId, info, envelopes);
    // The callback is attached even when building the cursors failed; the result returned is that
    // of the cursors. When the feed already holds an object, the call registers nothing.
    if (params) FxAuto_AttachUiCallback(feed, params);
    return hr;
}

namespace {

// The interface through which the plug-in takes the callback object, or null.
IMediaParamsSetUICallback* Registration(IMediaParams* params, HRESULT* result) {
    // A non-null result carries the reference QueryInterface added, so the caller must release it.
    IMediaParamsSetUICallback* reg = nullptr;
    *result = params->QueryInterface(IID_IMediaParamsSetUICallback, reinterpret_cast<void**>(&reg));
    if (FAILED(*result)) reg = nullptr;
    return reg;
}

// The project model's calls for a track FX entry, whose slot keeps the entry's object.
LONG AttachTrackFxUiCallback(tKWTRACKFX* entry) {
    if (!entry || entry->automation || !entry->mediaParams) return 1;
    // A temporary feed lets the entry use the same attach code as a graph's feed. The object's
    // reference passes from the slot to the entry without another AddRef, as the slot releases
    // nothing when it goes out of scope.
    FxAutoFeed slot{};
    const HRESULT hr = FxAuto_AttachUiCallback(&slot, static_cast<IMediaParams*>(entry->mediaParams));
    entry->automation = slot.uiCallback;
    return hr;
}

LONG DetachTrackFx(tKWTRACKFX* entry) {
    if (!entry || !entry->mediaParams || !entry->automation) return 1;
    FxAutoFeed slot{};
    slot.uiCallback = static_cast<FxAutoUiCallback*>(entry->automation);
    // Ownership moves back to the temporary feed, whose detach releases the object. Clearing the
    // entry's pointer lets a second detach return early and a later attach register a new object.
    entry->automation = nullptr;
    return FxAuto_DetachUiCallback(&slot, static_cast<IMediaParams*>(entry->mediaParams));
}

const tKWFXAUTOSERVICES kFxAutoServices = {AttachTrackFxUiCallback, DetachTrackFx};

}  // namespace

HRESULT FxAuto_AttachUiCallback(FxAutoFeed* feed, IMediaParams* params) {
    if (!feed || !params) return E_POINTER;
    if (feed->uiCallback) return S_FALSE;
    HRESULT hr = S_OK;
    IMediaParamsSetUICallback* reg = Registration(params, &hr);
    if (!reg) return hr;
    auto* object = new (std::nothrow) FxAutoUiCallback;
    if (!object) {
        reg->Release();
        return E_OUTOFMEMORY;
    }
    // This is the feed's own reference, given back by FxAuto_DropUiCallback. Taking it before
    // registration keeps the object alive whatever the plug-in does with its own references during
    // the call.
    object->AddRef();
    hr = reg->SetUICallback(object);
    feed->uiCallback = object;
    reg->Release();
    return hr;
}

LONG FxAuto_DetachUiCallback(FxAutoFeed* feed, IMediaParams* params) {
    if (!feed || !feed->uiCallback) return S_FALSE;
    // The plug-in is told to forget the object before the feed releases it. Without params or the
    // registration interface, the feed's reference is simply dropped.
    if (params) {
        HRESULT hr = S_OK;
        if (IMediaParamsSetUICallback* reg = Registration(params, &hr)) {
            reg->SetUICallback(nullptr);
            reg->Release();
        }
    }
    FxAuto_DropUiCallback(feed);
    return S_FALSE;
}

void FxAuto_DropUiCallback(FxAutoFeed* feed) {
    if (!feed || !feed->uiCallback) return;
    feed->uiCallback->Release();
    feed->uiCallback = nullptr;
}

LONG FxAuto_FreeFeedCursors(FxAutoFeed* feed) {
    feed->offset = 0;
    feed->envelopes = nullptr;
    // Deleting a null array is allowed, so the call also works on a feed whose cursors were
    // already freed. uiCallback is untouched, and its reference has to be dropped separately.
    delete[] feed->cursors;
    feed->cursors = nullptr;
    feed->cursorCount = 0;
    feed->cursorCapacity = 0;
    return 0;
}

LONG FxAuto_FlushFeed(FxAutoFeed* feed, IMediaParams* params) {
    feed->loopArmed = FALSE;
    feed->offset = 0;
    for (LONG i = 0; i < feed->cursorCount; ++i) {
        FxAutoParamCursor* c = &feed->cursors[i];
        // The cursor's bounds are stream times that already include the offset they were queued
        // with, so clearing the feed's offset first does not change what is flushed.
        if (c->hasSegments && params) params->FlushEnvelope(DWORD(i), c->flushStart, c->flushEnd);
        ClearCursor(c);
    }
    return 0;
}

HRESULT FxAuto_ResetFeed(FxAutoFeed* feed, IMediaParams* params, LONGLONG t, LONGLONG length, LONGLONG amount) {
    FxAuto_FlushFeed(feed, params);
    // Must follow the flush, which zeroes the offset. Example: t 0, length 100000 and amount
    // 20000000 feed the timeline from 20000000 to 20100000, and with the offset of -20000000 the
    // segments are placed from stream time 0.
    feed->offset = -amount;
    HRESULT hr = S_FALSE;
    for (LONG i = 0; i < feed->cursorCount; ++i)
        hr = FxAuto_FeedParam(feed, &feed->cursors[i], i, params, t + amount, t + amount + length);
    return hr;
}

// Subtracting the offset turns stream time into timeline time. Example: after one pass of a loop
// of 40000000 the offset is 40000000, and stream time 60000000 reads the envelope at 20000000.
HRESULT FxAuto_FeedStreamRange(FxAutoFeed* feed, IMediaParams* params, LONGLONG t, LONGLONG length) {
    return FxAuto_FeedRange(feed, params, t - feed->offset, t - feed->offset + length);
}

HRESULT FxAuto_FeedRange(FxAutoFeed* feed, IMediaParams* params, LONGLONG start, LONGLONG end) {
    HRESULT hr = S_OK;
    for (LONG i = 0; i < feed->cursorCount; ++i) hr = FxAuto_FeedParam(feed, &feed->cursors[i], i, params, start, end);
    return hr;
}

namespace {

// A 100-ns time quantised to whole samples of `rate` (0 without a rate).
LONGLONG QuantiseToSamples(LONGLONG x, DWORD rate) {
    if (rate == 0) return 0;
    // Adding 0.5 before the cast rounds times from zero up to the nearest sample. Example at
    // 48000: 1000 is 4.8 samples, becomes 5, and comes back as 1042.
    const LONGLONG samples = LONGLONG(double(x) * 1e-7 * rate + 0.5);
    return LONGLONG(double(samples) / rate * 1e7 + 0.5);
}

}  // namespace

void FxAuto_AdjustForLoop(FxAutoFeed* feed, const _tag_looppoint& loop, LONGLONG t, DWORD rate) {
    if (!loop.enabled) {
        feed->loopArmed = FALSE;
        return;
    }
    const LONGLONG qs = QuantiseToSamples(loop.timeStart, rate);
    const LONGLONG qe = QuantiseToSamples(loop.timeStart + loop.timeLength, rate);
    const LONGLONG t1 = t - feed->offset;
    if (!feed->loopArmed) {
        // Arming needs a position past the loop start and no later than its end, so a stream that
        // starts beyond the loop plays on without wrapping. A first sighting exactly at the end
        // arms and wraps in one step.
        if (qs < t1 && t1 <= qe) {
            feed->loopArmed = TRUE;
            if (t1 == qe) feed->offset += qe - qs;
        }
    } else if (t1 >= qe) {
        // Example with a loop from 100 to 500 and offset 0: stream time 300 arms the feed, then
        // 520 makes the offset 420, so 520 maps to timeline 100. The overshoot of 20 is not
        // carried into the next pass.
        feed->offset += t1 - qs;  // this stream time maps to the loop start
    }
}

void FxAuto_AdjustForLoopAtPosition(FxAutoFeed* feed, const _tag_looppoint& loop, LONGLONG position, DWORD rate) {
    if (!loop.enabled) {
        feed->loopArmed = FALSE;
        return;
    }
    const LONGLONG qs = QuantiseToSamples(loop.timeStart, rate);
    const LONGLONG qe = QuantiseToSamples(loop.timeStart + loop.timeLength, rate);
    if (!feed->loopArmed) {
        // The start counts as inside here, unlike in FxAuto_AdjustForLoop. The first block at the
        // loop start therefore arms the feed without moving the offset, and a later block at that
        // position counts as a new pass.
        if (qs <= position && position < qe) feed->loopArmed = TRUE;
    } else if (position == qs) {
        // Example with a loop from 100 to 500: when position returns to 100, the offset goes from
        // 0 to 400, so timeline 100 lands at stream time 500, where the previous pass ended. The
        // exact comparison requires a block to begin on the loop's first sample.
        feed->offset += qe - qs;
    }
}

FxAutoFeed* FxAuto_GetTrackFxFeed(tKWTRACK* track, LONG fxIndex) {
    auto* s = track ? static_cast<TrackRenderState*>(track->renderHook.state[0]) : nullptr;
    return s && fxIndex >= 0 && fxIndex < kTrackFxFeeds ? &s->fxFeeds[fxIndex] : nullptr;
}

namespace {

bool HasAutomation(const tKWTRACKFX* entry) {
    return entry && entry->mediaParams && entry->mediaParamInfo;
}

// Builds a track FX's feed sharing the callback object the chain entry registered.
HRESULT BuildTrackFeed(FxAutoFeed* feed, tKWTRACK* track, const tKWTRACKFX* entry, LONG fxIndex, REFCLSID classId,
                       IMediaParamInfo* info, IMediaParams* params) {
    // The old reference goes first, so rebuilding does not leak it. The entry holds a reference of
    // its own, which keeps the object alive even when the feed was sharing the same one.
    FxAuto_DropUiCallback(feed);
    if (entry->automation) {
        feed->uiCallback = static_cast<FxAutoUiCallback*>(entry->automation);
        feed->uiCallback->AddRef();
    }
    return FxAuto_BuildFeed(feed, fxIndex, classId, info, params, &track->envelopes);
}

}  // namespace

HRESULT FxAuto_InitTrackFxFeed(tKWTRACK* track, tKWTRACKFX* entry, LONG fxIndex) {
    FxAutoFeed* feed = FxAuto_GetTrackFxFeed(track, fxIndex);
    if (!feed || !HasAutomation(entry)) return S_FALSE;
    return BuildTrackFeed(feed, track, entry, fxIndex, CLSID{}, static_cast<IMediaParamInfo*>(entry->mediaParamInfo),
                          static_cast<IMediaParams*>(entry->mediaParams));
}

HRESULT FxAuto_PrepareTrackFxFeed(tKWTRACK* track, tKWTRACKFX* entry, LONG fxIndex, LONGLONG position,
                                  LONG count, DWORD rate, const _tag_looppoint* loop, BOOL reset) {
    FxAutoFeed* feed = FxAuto_GetTrackFxFeed(track, fxIndex);
    if (!feed || !HasAutomation(entry)) return S_FALSE;
    auto* params = static_cast<IMediaParams*>(entry->mediaParams);
    auto toTime = [rate](LONGLONG samples) -> LONGLONG {
        // Must round exactly like the last step of QuantiseToSamples:
        // FxAuto_AdjustForLoopAtPosition detects a new pass by comparing this time with the loop
        // start for equality.
        return rate ? LONGLONG(double(samples) / rate * 1e7 + 0.5) : 0;
    };
    const LONGLONG start = toTime(position), length = toTime(count);
    // The plug-in's time counts from the reset position (stream 0 = timeline start), and the
    // first range fed is this block's own, not one twice as far along the timeline.
    if (reset) return FxAuto_ResetFeed(feed, params, 0, length, start);
    // The offset must be moved before feeding, as the segments of this block are placed with it.
    // The range passed on is timeline time already, so no offset is subtracted.
    if (loop) FxAuto_AdjustForLoopAtPosition(feed, *loop, start, rate);
    return FxAuto_FeedRange(feed, params, start, start + length);
}

HRESULT FxAuto_ClearTrackFxFeed(tKWTRACK* track, tKWTRACKFX* entry, LONG fxIndex) {
    FxAutoFeed* feed = FxAuto_GetTrackFxFeed(track, fxIndex);
    if (!feed || !HasAutomation(entry)) return S_FALSE;
    // The flush comes first because the cursors hold the record of what is queued; once they are
    // freed it could no longer be taken back.
    FxAuto_FlushFeed(feed, static_cast<IMediaParams*>(entry->mediaParams));
    return FxAuto_FreeFeedCursors(feed);
}

LONG FxAuto_TrackGraphCallback(IKWGraphBuilder*, DWORD code, void* context, LONG fxIndex, IMediaParams* params,
                               IMediaParamInfo* info, DWORD w1, DWORD w2, DWORD w3, DWORD w4, DWORD w5) {
    auto* t = static_cast<tKWTRACK*>(context);
    FxAutoFeed* feed = FxAuto_GetTrackFxFeed(t, fxIndex);
    // Both 64-bit values arrive as pairs of words, low word first. The time is stream time, which
    // the loop handling and FxAuto_FeedStreamRange convert with the feed's offset.
    const LONGLONG time = Words(w1, w2), length = Words(w3, w4);
    switch (code) {
        case KWFXAUTO_ATTACH: {
            if (!feed || !info || !params) return S_FALSE;
            // If the lock is not obtained, the entry stays null and the attach is declined without
            // building a feed.
            ProjectTryReadLock lock(t->project);
            const tKWTRACKFX* entry = lock.Ok() ? Track_GetFxEntry(t, fxIndex) : nullptr;
            if (!entry) return S_FALSE;
            // The chain entry registered the plug-in's callback object: the feed shares it, so
            // building registers no second one.
            return BuildTrackFeed(feed, t, entry, fxIndex, entry->clsid, info, params);
        }
        case KWFXAUTO_DETACH:
            if (!feed) return S_FALSE;
            // Releases this feed's reference without unregistering, since the object shared with
            // the chain entry stays in use there.
            FxAuto_DropUiCallback(feed);
            return FxAuto_FreeFeedCursors(feed);
        case KWFXAUTO_OPEN:
            return 0;
        case KWFXAUTO_CLOSE: {
            ProjectTryReadLock lock(t ? t->project : nullptr);
            if (feed) FxAuto_FreeFeedCursors(feed);
            return 0;
        }
        case KWFXAUTO_RUN:
        case KWFXAUTO_STOP:
        case KWFXAUTO_TIME:
        case KWFXAUTO_TIMEDURATION: {
            // A non-null feed implies a non-null track, because FxAuto_GetTrackFxFeed gives null
            // without one; this is what allows t->project to be read below.
            if (!feed || !feed->cursors || !params) return S_FALSE;
            // The mixing thread skips a buffer's automation rather than wait for an edit.
            ProjectTryReadLock lock(t->project);
            if (!lock.Ok()) return S_FALSE;
            if (code == KWFXAUTO_STOP) return FxAuto_FlushFeed(feed, params);
            // A time announcement without a duration moves the loop offset but feeds nothing.
            if (code == KWFXAUTO_TIME) {
                LoopFromContext(feed, time);
                return S_FALSE;
            }
            if (code == KWFXAUTO_RUN) {
                LoopFromContext(feed, time);
                return FxAuto_ResetFeed(feed, params, time, length, 0);
            }
            // Bit 0 of the last word restarts the feed with offset 0, making stream and timeline
            // time equal. The feed below then covers the same range again, and a segment left open
            // by the reset is recognised and not added twice.
            if (w5 & 1u) {
                FxAuto_ResetFeed(feed, params, time, length, 0);
            } else {
                LoopFromContext(feed, time);
            }
            return FxAuto_FeedStreamRange(feed, params, time, length);
        }
        case 8:
            return S_FALSE;
        default:
            return E_UNEXPECTED;
    }
}

// The table is a constant with static lifetime, so its address remains valid for as long as the
// program runs.
void FxAutomation_InstallServices() {
    FxAutoServices_Install(&kFxAutoServices);
}
