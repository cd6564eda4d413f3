// Rebuilding a track's render timeline from its events and the tempo map. The entry array is
// sized once per rebuild from the number of events and tempo changes; each conversion is one
// tempo map lookup. UI thread, under the project write lock.
#include "app/project/model/timeline.h"

#include <cmath>
#include <cstring>

#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"

namespace {

// Gives the float's bit pattern, not its rounded value: 1.0f becomes 0x3F800000. The copy through
// memcpy avoids an aliasing violation.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof(d));
    return d;
}

bool IsOneShot(const tKWTRACK* t) {
    return t->trackType == KWTRACKTYPE_ONESHOT;
}
bool IsBeatmapped(const tKWTRACK* t) {
    return t->trackType == KWTRACKTYPE_BEATMAPPED;
}

// Writes entries one after another into a list already sized to capacity. Once it is full, Next
// returns null and further entries are dropped instead of written past the end. FinishTrack later
// cuts the list to count.
struct Builder {
    tKWTRACK* track;
    const KwTrel_TempoMap* map;
    LONG capacity;
    LONG count = 0;

    tKWTIMELINEENTRY* Next() {
        if (count >= capacity) return nullptr;
        auto* e = static_cast<tKWTIMELINEENTRY*>(KwList_ItemPtr(track->timeline, count++));
        // The array is reused from the previous rebuild, so old contents have to be cleared; a gap
        // relies on this for its null event.
        std::memset(e, 0, sizeof(*e));
        return e;
    }
    // An entry without an event marks a stretch where nothing plays. It stores no length and lasts
    // until the next entry starts.
    void Gap(LONGLONG tick) {
        tKWTIMELINEENTRY* e = Next();
        if (!e) return;
        e->startTick = tick;
        e->startTime = TempoMap_TickToTime(map, tick);
        TempoMap_TicksToTimeOffset(map, tick, &e->playTime);
        e->pitchRatio = 1.0;
    }
    void Terminator() {
        tKWTIMELINEENTRY* e = Next();
        if (!e) return;
        e->startTick = KWTIMELINE_END_TICK;
        e->startTime = e->playTime = KWTIMELINE_END_TIME;
        e->pitchRatio = 1.0;
    }
};

// The list is created on the first rebuild and kept afterwards. It is set to the worst-case count
// up front so that Builder can fill it by index without growing it.
HRESULT PrepareList(tKWTRACK* t, LONG capacity) {
    if (!t->timeline) {
        HRESULT hr = KwList_CreateExZ(&t->timeline, sizeof(tKWTIMELINEENTRY), capacity, 16,
                                      KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    }
    return KwList_ArrayForceItemCount(t->timeline, capacity, FALSE);
}

// A change is audible when it sets a tempo of another BPM (three decimals) or another key than
// what is in force one tick before it.
bool IsAudible(const KwTrel_TempoMap* map, const KwTrel_TempoEvent* c) {
    if (c->tempo && TempoMap_BpmOf(c->tempo) != TempoMap_BpmOf(TempoMap_GetTempoAt(map, c->tick - 1))) return true;
    return c->key && c->key != TempoMap_GetKeyAt(map, c->tick - 1);
}

// Media time used up per unit of timeline time. A loop of 120 BPM in a project at 150 gives 1.25.
// A loop without usable media counts as 120 BPM, and a tempo of zero or less gives 1.0, which
// avoids the division. One-shots ignore the tempo and follow their pitch.
double TempoRatio(const tKWTRACK* t, const tKWEVENT* e, const KwTrel_TempoMap* map, LONGLONG cursor) {
    const double bpm = TempoMap_BpmOf(TempoMap_GetTempoAt(map, cursor));
    if (t->trackType == KWTRACKTYPE_LOOP) {
        const bool usable = t->media && !(t->media->flags & KWMEDIA_OFFLINE);
        const double own = usable ? Track_GetTempo(t) : 120.0;
        return own > 0.0 ? bpm / own : 1.0;
    }
    if (IsBeatmapped(t)) return t->loopInfo.chunk.tempo > 0.0f ? bpm / t->loopInfo.chunk.tempo : 1.0;
    return Track_SemitonesToRatio(t->pitch + e->pitch);
}

// Closes the timeline with a gap and an end marker, then cuts the list to what was written. If no
// pass moved the cursor, the list ends up empty and has no end marker.
void FinishTrack(tKWTRACK* t, Builder& b, LONGLONG cursor) {
    if (cursor > 0) {
        b.Gap(cursor);
        b.Terminator();
    }
    KwList_ArrayForceItemCount(t->timeline, b.count, FALSE);
    if (cursor >= KWTIMELINE_END_TIME)
        t->endTicks = Track_GetEventsEnd(t);
    else
        t->endTicks = cursor;
}

// Index of the event to visit after the pass that ended at the cursor: a selected event that
// ended there lets the events it covered resume (not on one-shot tracks).
LONG NextIndex(tKWTRACK* t, const tKWEVENT* e, LONG i, LONGLONG end, LONGLONG cursor) {
    // Say A runs from 0 to 16 and a selected B from 4 to 8. A is laid to 4, B to 8, and the search
    // from index 0 then finds A again, so A goes on from 8 to 16. Going to i + 1 would leave that
    // part silent.
    if ((e->flags & KWEVENT_FLAG_SELECTED) && i > 0 && !IsOneShot(t) && end == cursor) {
        const LONG j = Track_FindEventInRange(t->project, t, 0, cursor, -1, nullptr);
        if (j >= 0) return j;
    }
    return i + 1;
}

}  // namespace

// Fills one entry from scratch. pieceKind is 0 for a fade-in, 1 for the body and 2 for a fade-out;
// the body ignores the curve. mediaOffset is the media position at startTick, while anchorTick is
// where the pass began, so the pieces of one pass share an anchor.
void Track_BuildTimelineEntry(tKWTIMELINEENTRY* en, tKWTRACK* t, tKWEVENT* e, LONGLONG startTick, LONGLONG mediaOffset,
                              LONGLONG anchorTick, LONGLONG length, double tempoRatio, LONG pieceKind, LONG curve) {
    const KwTrel_TempoMap* map = Track_GetTempoMap(t);
    std::memset(en, 0, sizeof(*en));
    en->event = e;
    en->startTick = startTick;
    en->startTime = TempoMap_TickToTime(map, startTick);
    TempoMap_TicksToTimeOffset(map, startTick, &en->playTime);
    en->anchorTime = TempoMap_TickToTime(map, anchorTick);
    en->anchorOffset = en->anchorTime - TempoMap_TickToTime(map, e->start);
    en->mediaOffset = mediaOffset;
    en->stream = Track_FindMediaStream(t, t->kind == KWTRACK_MIDI ? KWSTREAM_MIDI : KWSTREAM_AUDIO);
    // Points into the track instead of copying, so the entry must not outlive the track and sees
    // later changes to its loop information.
    en->loopInfo = t->trackType == KWTRACKTYPE_LOOP ? &t->loopInfo : nullptr;
    en->curve = pieceKind == 1 ? 0 : curve;
    const DWORD gain = FloatBits(e->fades.gain);
    // A fade-in piece carries the gain in gainIn alone, a fade-out piece in gainOut alone, and the
    // body in both.
    en->gainIn = pieceKind == 2 ? 0 : gain;
    en->gainOut = pieceKind == 0 ? 0 : gain;
    en->length = length;
    const bool preserve = (t->flags & KWTRACK_FLAG_PRESERVEPITCH) != 0;
    // Without pitch preservation a beat-mapped track changes pitch with the tempo, so the ratio
    // goes in here. Otherwise the pitch comes from semitones, and media with a root note that is
    // not marked one-shot is also transposed to the key at this tick.
    if (IsBeatmapped(t) && !preserve) {
        en->pitchRatio = tempoRatio;
    } else {
        double shift = 0.0;
        if ((t->loopInfo.chunk.flags & KWLOOP_ROOTNOTE) && !(t->loopInfo.chunk.flags & KWLOOP_ONESHOT))
            shift = TempoMap_GetKeyTranspose(static_cast<LONG>(t->loopInfo.chunk.rootNote & 0xFF), startTick);
        en->pitchRatio = Track_SemitonesToRatio(shift + t->pitch + e->pitch);
    }
    // The sign carries the direction, so readers that want the speed must take the absolute value,
    // as Track_GetTimelineEntryMediaOffset does.
    if (e->flags & KWEVENT_FLAG_REVERSE) en->pitchRatio = -en->pitchRatio;
    // The unit of rate depends on the track type: project BPM for a loop, a tempo ratio for
    // beat-mapped, the event's own rate otherwise.
    if (t->trackType == KWTRACKTYPE_LOOP)
        en->rate = TempoMap_BpmOf(TempoMap_GetTempoAt(map, startTick));
    else if (IsBeatmapped(t))
        en->rate = tempoRatio;
    else
        en->rate = e->rate;
    en->beatmapOffset = IsBeatmapped(t) ? Track_GetBeatmapOffset(t) : 0;
    DWORD f = 0;
    if (t->kind == KWTRACK_MIDI || t->trackType == KWTRACKTYPE_LOOP) f |= 1u;
    if (e->flags & KWEVENT_FLAG_TIMELINE) f |= 1u << 2;
    if (Media_IsStreamOffline(en->stream)) f |= 1u << 3;
    if (!IsBeatmapped(t) || !preserve) f |= 1u << 5;
    // Moves bits 22 to 24 of the event's flags to bits 6 to 8: 0x00C00000 becomes 0xC0.
    f |= ((e->flags >> 22) & 7u) << 6;
    en->flags = f;
}

LONGLONG Track_GetTimelineEntryStart(const tKWTIMELINEENTRY* en) {
    return en ? en->anchorTime : 0;
}

// Works back from the entry's start to the media position at its anchor, then rounds to a whole
// sample. Times are in 100 ns units: an offset of 15,000,100 with 5,000,000 since the anchor at
// ratio 1 gives 10,000,100, which at 8000 Hz is sample 8000 and returns 10,000,000. An entry
// without a stream or sample rate, such as a gap, gives 0.
LONGLONG Track_GetTimelineEntryMediaOffset(const tKWTIMELINEENTRY* en) {
    if (!en || !en->stream || !en->stream->sampleRate) return 0;
    const double since = static_cast<double>(en->startTime - en->anchorTime);
    // Takes out the beat-mapped offset that Track_RebuildTimeline added to the media offset.
    const double base = static_cast<double>(en->mediaOffset - en->beatmapOffset);
    double value;
    const tKWEVENT* e = en->event;
    const DWORD type = e && e->track ? e->track->trackType : KWTRACKTYPE_ONESHOT;
    if (type == KWTRACKTYPE_BEATMAPPED) {
        const bool preserve = e->track->flags & KWTRACK_FLAG_PRESERVEPITCH;
        // The tempo ratio is in rate when pitch is preserved and in pitchRatio when it is not. One
        // of c and x stays 1, so the ratio is applied once.
        const double c = preserve ? (en->rate != 0.0 ? en->rate : 1.0) : 1.0;
        const double x = preserve ? 1.0 : en->pitchRatio;
        value = static_cast<double>(static_cast<LONGLONG>(base - c * std::fabs(x) * since + 0.5));
    } else if (type == KWTRACKTYPE_LOOP && en->loopInfo && en->loopInfo->chunk.beats && en->stream->length) {
        // Despite its name this is the loop's own BPM, as 600,000,000 is one minute in 100 ns
        // units: 4 beats over 20,000,000 give 120. Dividing the project's BPM in rate by it gives
        // the stretch ratio.
        const double beatTime = en->loopInfo->chunk.beats / static_cast<double>(en->stream->length) * 600000000.0;
        value = static_cast<double>(static_cast<LONGLONG>(en->mediaOffset - en->rate * (since / beatTime)));
    } else {
        value = static_cast<double>(static_cast<LONGLONG>(base - std::fabs(en->pitchRatio) * since + 0.5));
    }
    const double rate = en->stream->sampleRate;
    const LONGLONG samples = static_cast<LONGLONG>(value * 1e-7 * rate + 0.5);
    return static_cast<LONGLONG>(samples / rate * 10000000.0 + 0.5);
}

LONG Track_GetTimelineCount(const tKWTRACK* t) {
    return t && t->timeline ? t->timeline->nItems : 0;
}

tKWTIMELINEENTRY* Track_GetTimelineEntry(const tKWTRACK* t, LONG index) {
    // A null track counts zero entries, so it is turned away here as well.
    if (index < 0 || index >= Track_GetTimelineCount(t)) return nullptr;
    return static_cast<tKWTIMELINEENTRY*>(KwList_ItemPtr(t->timeline, index));
}

// Sweeps a cursor along the track. Each pass lays one event from the cursor to its end, the start
// of the next event or the first audible tempo or key change, whichever applies first, and writes
// up to three pieces: fade-in, body, fade-out. A pass cut by a change stays on the same event;
// otherwise NextIndex chooses where to go on.
HRESULT Track_RebuildTimeline(tKWTRACK* t) {
    if (!t || !t->project) return E_INVALIDARG;
    // 1 counts as success for SUCCEEDED although the timeline was left as it was.
    if (!Project_GetCurrent()) return 1;
    if (t->kind == KWTRACK_MIDI) return Track_RebuildMidiTimeline(t);
    tKWPROJECT* p = t->project;
    const KwTrel_TempoMap* map = &p->tempoMap;
    ProjectWriteLock lock(p);
    // The background job publishes the copy's fields before it marks it held (with release).
    if (t->trackType == KWTRACKTYPE_LOOP && t->media && __atomic_load_n(&t->media->memHeld, __ATOMIC_ACQUIRE)) {
        // The loop's samples are the media's memory copy: without them its stretch renders
        // nothing (silence reported as played).
        t->loopInfo.data = &t->media->memAddress;
        t->loopInfo.dataSize = t->media->memSize;
        t->loopInfo.format = t->media->memFormat;
    }
    const LONG events = Track_GetEventCount(t);
    // A pass writes at most four entries, a gap and three pieces. Events count twice because one
    // that was covered can resume, and the 5 leaves room for the closing gap and end marker. One
    // change and ten events give 89.
    const LONG capacity = (TempoMap_GetChangeCount(map) + 2 * events) * 4 + 5;
    HRESULT hr = PrepareList(t, capacity);
    if (FAILED(hr)) return hr;
    t->endTicks = KWTIMELINE_END_TICK;
    Builder b{t, map, capacity};
    // cursor is in ticks and cursorTime is the same point in time. acc is the media time the
    // current event has used since its own media offset.
    LONGLONG cursor = 0, cursorTime = 0, acc = 0;
    // True after a pass that was split by a tempo or key change, which means acc already holds the
    // right value for the next pass.
    bool continuation = false;
    LONG i = 0;
    while (i < events && b.count < capacity) {
        tKWEVENT* e = Track_GetEvent(t, i);
        const LONGLONG end = Event_GetEndTicks(e);
        if (end <= cursor) {
            continuation = false;
            ++i;
            continue;
        }
        const LONG nextIndex = Track_FindEventInRange(p, t, i + 1, cursor, -1, nullptr);
        const tKWEVENT* next = Track_GetEvent(t, nextIndex);
        LONGLONG m = e->mediaOffset;
        if (IsBeatmapped(t)) {
            m += Track_GetBeatmapOffset(t);
            if (m < 0) m = 0;
        }
        // Automatic fades have their stored length cleared in the event itself, so a rebuild
        // writes to the events as well as to the timeline.
        if (e->fades.flags & KWFADE_AUTOIN) e->fades.fadeIn = 0;
        if (e->fades.flags & KWFADE_AUTOOUT) e->fades.fadeOut = 0;
        if (e->start > cursor) {
            b.Gap(cursor);
            cursor = e->start;
            cursorTime = TempoMap_TickToTime(map, cursor);
        }
        const double ratio = TempoRatio(t, e, map, cursor);
        LONGLONG anchor = cursor;
        // An event met at its start begins at its media offset. One entered midway, after another
        // covered it, skips what would have played: 20,000,000 since its start at ratio 1.5 makes
        // acc 30,000,000. After a split acc is kept, because the earlier part ran at another
        // ratio.
        if (e->start >= cursor)
            acc = 0;
        else if (!continuation)
            acc = static_cast<LONGLONG>((cursorTime - TempoMap_TickToTime(map, e->start)) * ratio);
        if (e->start >= cursor) anchor = e->start;
        const bool passFromStart = e->start == cursor;
        LONGLONG passEnd = end;
        // A selected event is not cut by the one after it, except on one-shot tracks, where the
        // later event wins regardless.
        if (next && (!(e->flags & KWEVENT_FLAG_SELECTED) || IsOneShot(t))) {
            // The next event starts right here and takes over, so this one would have an empty
            // pass.
            if (next->start == cursor) {
                continuation = false;
                ++i;
                continue;
            }
            if (next->start < passEnd) passEnd = next->start;
        }
        // Split the pass at the first audible tempo or key change inside it.
        bool split = false;
        LONG k = -1;
        // k is the change already in force at the cursor, so the scan starts with the one after
        // it. The scan can stop at passEnd because the changes are in tick order.
        TempoMap_FindChangeIndex(map, cursor, &k);
        for (LONG c = k + 1; c < TempoMap_GetChangeCount(map); ++c) {
            const KwTrel_TempoEvent* ch = TempoMap_GetChange(map, c);
            if (ch->tick >= passEnd) break;
            if (ch->tick > cursor && IsAudible(map, ch)) {
                passEnd = ch->tick;
                split = true;
                break;
            }
        }
        const LONGLONG t0 = cursorTime, t1 = TempoMap_TickToTime(map, passEnd);
        LONGLONG fadeInLen = 0;
        // The fade-in belongs to the pass that begins at the event's start; a resumed or split
        // event does not fade in again. It is cut to the pass if it is longer.
        if (passFromStart && !(e->fades.flags & KWFADE_AUTOIN) && e->fades.fadeIn) {
            fadeInLen = TempoMap_TickToTime(map, cursor + e->fades.fadeIn) - t0;
            if (fadeInLen > t1 - t0) fadeInLen = t1 - t0;
        }
        LONGLONG fadeOutAt = t1;
        if (passEnd == end && !(e->fades.flags & KWFADE_AUTOOUT) && e->fades.fadeOut)
            fadeOutAt = TempoMap_TickToTime(map, passEnd - e->fades.fadeOut);
        // Where the fades overlap the fade-in wins. In a pass of 10,000,000 with a fade-in of
        // 7,000,000 and a fade-out of 5,000,000, the fade-out moves from 5,000,000 to 7,000,000
        // and keeps 3,000,000.
        if (fadeOutAt < t0 + fadeInLen) fadeOutAt = t0 + fadeInLen;
        bool first = true;
        auto piece = [&](LONGLONG at, LONGLONG len, LONG kind, LONG curve) {
            tKWTIMELINEENTRY* en = b.Next();
            if (!en) return;
            // The first piece takes the cursor itself, which avoids a rounding error from
            // converting time back to ticks.
            const LONGLONG tick = first ? cursor : TempoMap_TimeToTick(map, at);
            first = false;
            Track_BuildTimelineEntry(en, t, e, tick, m + acc, anchor, len, ratio, kind, curve);
            acc += static_cast<LONGLONG>(len * ratio);
        };
        if (fadeInLen > 0) piece(t0, fadeInLen, 0, e->fades.curveIn);
        const LONGLONG bodyLen = fadeOutAt - (t0 + fadeInLen);
        // An empty body is still written when the pass has no fades, so that the pass leaves at
        // least one entry.
        if (bodyLen > 0 || (fadeInLen == 0 && fadeOutAt == t1)) piece(t0 + fadeInLen, bodyLen, 1, 0);
        if (t1 > fadeOutAt) piece(fadeOutAt, t1 - fadeOutAt, 2, e->fades.curveOut);
        cursor = passEnd;
        cursorTime = t1;
        continuation = split;
        // After a split i stays put, and the next pass continues this event at the new tempo or
        // key.
        if (!split) i = NextIndex(t, e, i, end, cursor);
    }
    FinishTrack(t, b, cursor);
    return S_OK;
}

// The same sweep for MIDI, with one entry per pass, no fades and no split at tempo changes. The
// track and its project must not be null; Track_RebuildTimeline checks both and calls this before
// taking its own lock.
HRESULT Track_RebuildMidiTimeline(tKWTRACK* t) {
    tKWPROJECT* p = t->project;
    const KwTrel_TempoMap* map = &p->tempoMap;
    ProjectWriteLock lock(p);
    const LONG events = Track_GetEventCount(t);
    const LONG capacity = (TempoMap_GetChangeCount(map) + events) * 4 + 5;
    HRESULT hr = PrepareList(t, capacity);
    if (FAILED(hr)) return hr;
    t->endTicks = KWTIMELINE_END_TICK;
    Builder b{t, map, capacity};
    LONGLONG cursor = 0;
    LONG i = 0;
    while (i < events && b.count < capacity) {
        tKWEVENT* e = Track_GetEvent(t, i);
        const LONGLONG end = Event_GetEndTicks(e);
        if (end <= cursor) {
            ++i;
            continue;
        }
        const tKWEVENT* next = Track_GetEvent(t, Track_FindEventInRange(p, t, i + 1, cursor, -1, nullptr));
        e->fades.fadeIn = e->fades.fadeOut = 0;
        e->fades.curveIn = 0;
        e->fades.curveOut = -2;
        if (e->start > cursor) {
            b.Gap(cursor);
            cursor = e->start;
        }
        LONGLONG passEnd = end;
        if (next && !(e->flags & KWEVENT_FLAG_SELECTED)) {
            if (next->start == cursor) {
                ++i;
                continue;
            }
            if (next->start < passEnd) passEnd = next->start;
        }
        const LONGLONG shown = EventProps_GetStartOffset(e);
        tKWTIMELINEENTRY* en = b.Next();
        if (!en) break;
        // The span is measured across the tempo map, so tempo changes inside the pass are already
        // part of the length.
        const LONGLONG len = TempoMap_TimeSpan(map, cursor, passEnd);
        Track_BuildTimelineEntry(en, t, e, cursor, shown + (cursor - e->start), e->start > cursor ? e->start : cursor,
                                 len, 1.0, 1, 0);
        // Must follow Track_BuildTimelineEntry, which clears the entry and sets this field itself.
        en->beatmapOffset = shown;
        cursor = passEnd;
        i = NextIndex(t, e, i, end, cursor);
    }
    FinishTrack(t, b, cursor);
    // The object is told after the list has its final size, and before the flags are cleared,
    // because the refresh flag decides between 2 and 1.
    if (auto* o = static_cast<tKWMIDIOBJECT*>(t->midiObject))
        o->ops->refresh(o, t->timeline, (t->flags & KWTRACK_FLAG_MIDIREFRESH) ? 2 : 1);
    t->flags &= ~(KWTRACK_FLAG_MIDIREFRESH | KWTRACK_FLAG_REBUILD);
    return S_OK;
}
