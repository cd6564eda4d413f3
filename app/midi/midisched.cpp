// The scheduler: per-port state, positions across loop passes, the event queue and note-off
// heap, start, stop, seek and loop messages, and the refill of a port's queue from its
// tracks' timelines. Start, stop, seek and loop messages run on the mixer's control thread
// under the project read lock and the engine lock (they may allocate: the chase lists are
// built here); the refill also runs inside block fills, where it does not allocate.
#include <algorithm>
#include <cstring>

#include "app/midi/midifilterview.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midisched.h"
#include "app/midi/miditrackhost.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"

LONG Midi_EntryCount(const KWMIDIEVENT& ev) {
    if (!KwMidiEvent_IsLong(ev)) return 1;
    const DWORD count = KwMidiEvent_ByteCount(ev);
    const DWORD parts = std::max<DWORD>(1, (count + KWMIDIQ_LONG_BYTES - 1) / KWMIDIQ_LONG_BYTES);
    return parts > KWMIDIQ_LONG_CHUNKS ? 0 : LONG(parts);
}

bool Midi_EntryOf(const KWMIDIEVENT& ev, LONG host, MidiQueued* q, LONG part) {
    q->tick = ev.time;
    q->host = host;
    q->processed = 0;
    q->message = ev.message;
    q->duration = 0;
    if (KwMidiEvent_IsLong(ev)) {
        const LONG parts = Midi_EntryCount(ev);
        if (part < 0 || part >= parts) return false;
        const DWORD count = KwMidiEvent_ByteCount(ev);
        const DWORD from = DWORD(part) * KWMIDIQ_LONG_BYTES;
        const DWORD n = std::min<DWORD>(count - std::min(count, from), KWMIDIQ_LONG_BYTES);
        if (n) std::memcpy(q->bytes, static_cast<const BYTE*>(KwMidiEvent_Bytes(&ev)) + from, n);
        q->message = (ev.message & ~KWMIDIEVENT_COUNT_MASK) | n;
        if (part + 1 < parts) q->processed = KWMIDIQ_MORE;
    } else {
        if (part != 0) return false;
        q->duration = ev.duration;
    }
    return true;
}

LONGLONG Midi_ProjectTicks(tKWPROJECT* p, LONGLONG time) {
    LONGLONG t = 0;
    if (const KwTrel_TempoMap* map = p ? Project_GetTempoMap(p) : nullptr)
        TempoMap_TimeToTicks(map, time, &t);
    else
        TempoMap_TimeToTicksAtBpm(120.0, time, &t);
    return t;
}

LONGLONG Midi_ProjectTime(tKWPROJECT* p, LONGLONG tick) {
    LONGLONG t = 0;
    if (const KwTrel_TempoMap* map = p ? Project_GetTempoMap(p) : nullptr)
        TempoMap_TicksToTime(map, tick, &t);
    else
        TempoMap_TicksToTimeAtBpm(120.0, tick, &t);
    return t;
}

namespace {

constexpr LONG kStartEvents = 5;   // events per track queued at a start
constexpr LONG kMaxSteps = 4096;   // reads of one track in one refill (a bound, never reached in play)

LONGLONG Ticks(tKWPROJECT* p, LONGLONG time) {
    return Midi_ProjectTicks(p, time);
}

LONGLONG Time(tKWPROJECT* p, LONGLONG tick) {
    return Midi_ProjectTime(p, tick);
}

tKWTIMELINEENTRY* Entry(tKWLIST* timeline, LONG i) {
    return static_cast<tKWTIMELINEENTRY*>(KwList_ItemPtr(timeline, i));
}

// The last entry that starts at or before the tick; 0 when none does.
LONG EntryAt(tKWLIST* timeline, LONGLONG tick) {
    LONG found = 0;
    for (LONG i = 0; i < timeline->nItems; ++i) {
        if (Entry(timeline, i)->startTick > tick) break;
        found = i;
    }
    return found;
}


KWMIDIEVENT AsEvent(DWORD message) {
    KWMIDIEVENT e{};
    e.message = message;
    return e;
}

bool LaterTick(const MidiNoteOff& a, const MidiNoteOff& b) {
    return a.tick > b.tick;
}

// The number of whole loop lengths to take off `excess` (> 0) so that it is no longer beyond.
LONGLONG Passes(LONGLONG excess, LONGLONG length) {
    return (excess + length - 1) / length;
}

// The queue keeps equal ticks in arrival order: a new entry goes behind them.
bool Insert(MidiPortState& s, const MidiQueued& q, bool front) {
    if (s.queue.size() >= s.queue.capacity()) return false;
    auto at = front ? s.queue.begin()
                    : std::upper_bound(s.queue.begin(), s.queue.end(), q.tick,
                                       [](ULONGLONG t, const MidiQueued& e) { return t < e.tick; });
    s.queue.insert(at, q);
    return true;
}

// Where a bank select, its fine part and a program change stand among events of one tick.
int BankRank(DWORD m) {
    if (m & KWMIDIEVENT_LONG) return 3;
    if ((m & 0xF0) == 0xB0 && ((m >> 8) & 0xFF) == 0) return 0;
    if ((m & 0xF0) == 0xB0 && ((m >> 8) & 0xFF) == 32) return 1;
    return (m & 0xF0) == 0xC0 ? 2 : 3;
}

void CountPending(MidiEngine* e, LONG host, LONG delta) {
    if (host == KWMIDIHOST_ENGINE)
        e->clock.queued += delta;
    else if (host == KWMIDIHOST_PREVIEW)
        e->preview.pending += delta;
    else if (MidiTrackHost* h = Midi_FindHost(e, host))
        h->pending += delta;
}

// A track's event at a project tick (the track's loop offset comes on top), placed and
// transformed by Midi_QueueEvent. False when the queue is full or a long event does not fit
// an entry.
bool QueueTrackEvent(MidiEngine* e, LONG port, MidiTrackHost* h, const KWMIDIEVENT& read, LONGLONG projectTick,
                     LONGLONG endTick, MidiFilterView* reader) {
    // The sequence track's own settings: a silenced track's notes do not start, and a track
    // with a channel plays all its channel messages on it. (A long event's bytes follow its
    // record: it is passed on as it is.)
    KWMIDIEVENT moved;
    const KWMIDIEVENT* use = &read;
    MidiSeqTrack* st = nullptr;
    const DWORD kind = read.message & 0xF0;
    if (!(read.message & KWMIDIEVENT_LONG) && kind >= 0x80 && kind < 0xF0 && h->sequence &&
        MidiSeq_GetTrack(h->sequence, LONG(read.owner), &st) == S_OK && st) {
        if (Midi_IsNoteOn(read.message) && (st->flags & KWMIDITRK_SILENCED)) return true;
        if (st->channel >= 0 && st->channel <= 15) {
            moved = read;
            moved.message = (read.message & ~0x0Fu) | DWORD(st->channel);
            use = &moved;
        }
    }
    const KWMIDIEVENT& ev = *use;
    const LONG parts = Midi_EntryCount(ev);
    MidiQueued q;
    for (LONG i = 0; i < parts; ++i) {
        if (!Midi_EntryOf(ev, h->id, &q, i)) return false;
        if (!Midi_QueueEvent(e, port, q, projectTick - LONGLONG(ev.time), endTick, h, reader, false)) return false;
    }
    // A long message beyond what the queue carries is left out; the track reads on.
    return true;
}

// The loop start is where a wrap reads on: each reader there has its chase list built ahead.
void PrepareWrapChases(MidiEngine* e, LONG port, MidiTrackHost* h) {
    const MidiLoop& L = e->ports[port].loop;
    tKWLIST* tl = MidiTrackHost_GetEngineRecord(h);
    if (!L.enabled || !tl) return;
    const LONGLONG ls = L.startTick, le = L.startTick + L.lengthTick;
    for (LONG j = EntryAt(tl, ls); j + 1 < tl->nItems; ++j) {
        const tKWTIMELINEENTRY* E = Entry(tl, j);
        MidiFilterView* r = h->entryReaders[j];
        if (!E->event || !r) continue;
        if (E->startTick >= le) break;
        MidiFilterView_PrepareChase(r, E->mediaOffset + (ls > E->startTick ? ls - E->startTick : 0));
    }
}

// Reads up to `count` ordinary events of the track into the port's queue (chased events and
// controller resets come on top).
void FillTrack(MidiEngine* e, LONG port, MidiTrackHost* h, bool hasStart, LONGLONG startTick, LONG count,
               LONG cap) {
    MidiPortState& s = e->ports[port];
    const MidiLoop& L = s.loop;
    const LONGLONG loopEnd = L.startTick + L.lengthTick;
    tKWLIST* tl = MidiTrackHost_GetEngineRecord(h);
    const LONG n = tl->nItems;
    bool useStart = hasStart;
    LONGLONG st = hasStart ? startTick : 0;
    LONG cur = h->cursor;
    if (cur < 0 || cur >= n) cur = EntryAt(tl, st);
    LONG queued = 0;
    for (LONG step = 0; queued < count && step < kMaxSteps; ++step) {
        // An event is read only when it can be queued: the reader never passes one left out.
        // Nor does a track take more than its share of the room.
        if (!Midi_HasRoomForEvent(s) || h->pending >= cap) return;
        if (cur + 1 >= n) {
            // The timeline's end: a looping port plays the loop again from its start.
            if (L.enabled) Midi_WrapTrack(e, port, h);
            return;
        }
        const tKWTIMELINEENTRY* E = Entry(tl, cur);
        const tKWTIMELINEENTRY* F = Entry(tl, cur + 1);
        MidiFilterView* r = h->entryReaders[cur];
        if (!E->event || !r || (useStart && F->startTick <= st)) {
            ++cur;
            continue;
        }
        const KWMIDIEVENT* ev = nullptr;
        LONGLONG offset = 0, chasePos = 0;
        bool chased = false;
        if (r->NextChased(&ev, &chasePos) == S_OK && ev) {
            chased = true;
        } else {
            if (cur != h->cursor) {
                r->Seek(E->mediaOffset + (useStart && st > E->startTick ? st - E->startTick : 0));
                h->cursor = cur;
            }
            if (r->NextEvent(&ev, &offset) != S_OK) ev = nullptr;
        }
        if (!ev) {
            ++cur;  // the reader ran out: the entry ends here
            continue;
        }
        if (chased) {
            LONGLONG tick = useStart ? std::max(E->startTick, st)
                                     : E->startTick + std::max<LONGLONG>(0, chasePos - E->mediaOffset);
            // After a gap the controllers are set during the gap.
            if (cur > 0 && !Entry(tl, cur - 1)->event && E->startTick >= st)
                tick = std::max(Entry(tl, cur - 1)->startTick, st);
            if (L.enabled && tick >= loopEnd) {
                Midi_WrapTrack(e, port, h);
                return;
            }
            if (!QueueTrackEvent(e, port, h, *ev, tick, F->startTick, nullptr)) return;
            continue;
        }
        const LONGLONG tick = E->startTick + (LONGLONG(ev->time) - E->mediaOffset) + offset;
        if (tick >= F->startTick) {
            // The entry is exhausted: the controllers its events moved go back to rest.
            const KWMIDIEVENT* reset = nullptr;
            for (;;) {
                // Without room the rest of the resets wait for the next refill, the entry too.
                if (!Midi_HasRoomForEvent(s) || h->pending >= cap) return;
                if (r->NextReset(&reset) != S_OK || !reset) break;
                if (!QueueTrackEvent(e, port, h, *reset, F->startTick, F->startTick, nullptr)) break;
            }
            ++cur;
            continue;
        }
        if (L.enabled && tick >= loopEnd) {
            if (Midi_WrapTrack(e, port, h) != S_OK) return;
            cur = h->cursor;
            st = L.startTick;
            useStart = true;
            ++queued;
            continue;
        }
        if (!QueueTrackEvent(e, port, h, *ev, tick, F->startTick, r)) return;
        ++queued;
    }
}

}  // namespace

// The track wraps at the loop end: its readers from the loop start on are positioned (with
// their chase lists) and it takes one more pass. 0, else the last seek's failure or 1 when no
// entry was positioned.
HRESULT Midi_WrapTrack(MidiEngine* e, LONG port, MidiTrackHost* h) {
    MidiPortState& s = e->ports[port];
    const MidiLoop& L = s.loop;
    tKWLIST* tl = MidiTrackHost_GetEngineRecord(h);
    const LONGLONG ls = L.startTick, le = L.startTick + L.lengthTick;
    const LONG first = EntryAt(tl, ls);
    h->cursor = first;
    HRESULT result = S_FALSE;
    for (LONG j = first; j + 1 < tl->nItems; ++j) {
        const tKWTIMELINEENTRY* E = Entry(tl, j);
        MidiFilterView* r = h->entryReaders[j];
        if (!E->event || !r) continue;
        if (E->startTick >= le) break;
        const LONGLONG pos = E->mediaOffset + (ls > E->startTick ? ls - E->startTick : 0);
        if (!MidiFilterView_UsePreparedChase(r, pos)) r->BuildChase(pos, FALSE);
        r->RewindChase();
        result = r->Seek(pos);
    }
    if (result == S_OK) {
        ++h->loopPasses;
        h->loopTickOffset += L.lengthTick;
        ++s.wrapCount;
    }
    return result;
}


bool Midi_HostPlays(MidiTrackHost* h, LONG port) {
    if (!h || h->portIndex != port || !h->sequence) return false;
    tKWLIST* tl = MidiTrackHost_GetEngineRecord(h);
    if (!tl || tl->nItems <= 0 || LONG(h->entryReaders.size()) != tl->nItems) return false;
    if (const tKWTRACK* t = h->head.track) {
        if (t->flags & KWTRACK_FLAG_REMOVED) return false;
        if (t->media && (t->media->flags & KWMEDIA_OFFLINE)) return false;
    }
    return true;
}

HRESULT Midi_AllocPortStates(MidiEngine* e, tKWPROJECT* p) {
    const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
    const LONG n = svc && svc->count ? std::max<LONG>(0, svc->count(p)) : 0;
    e->prepared = false;
    e->portCount = 0;
    try {
        e->ports.clear();
        e->ports.resize(size_t(n) + 1);
        e->aside.clear();
        e->aside.reserve(KWMIDIQ_CAPACITY);
        for (MidiPortState& s : e->ports) {
            s.queue.reserve(KWMIDIQ_CAPACITY);
            s.noteOffs.reserve(KWMIDIQ_NOTEOFFS);
            s.longBytes.reserve(KWMIDIQ_LONG_CHUNKS * KWMIDIQ_LONG_BYTES);
            s.ready = true;
        }
    } catch (...) {
        e->ports.clear();
        return E_OUTOFMEMORY;
    }
    e->portCount = n;
    e->prepared = true;
    return S_OK;
}

HRESULT Midi_FreePortStates(MidiEngine* e) {
    if (!e->prepared) return E_UNEXPECTED;
    e->ports.clear();
    e->ports.shrink_to_fit();
    e->portCount = 0;
    e->prepared = false;
    return S_OK;
}

LONGLONG Midi_StreamTimeToTick(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG time) {
    const MidiPortState& s = e->ports[port];
    const MidiLoop& L = s.loop;
    const LONGLONG t = time - s.loopTimeOffset;
    const LONGLONG endTime = L.startTime + L.lengthTime;
    if (L.enabled && L.lengthTime > 0 && t > endTime && endTime >= s.startTime) {
        const LONGLONG m = Passes(t - endTime, L.lengthTime);
        const LONGLONG endTick = Ticks(p, endTime);
        const LONGLONG U = endTick + (m - 1) * (endTick - Ticks(p, L.startTime));
        return s.loopTickOffset + U + Ticks(p, t - m * L.lengthTime) - L.startTick;
    }
    return s.loopTickOffset + Ticks(p, t);
}

LONGLONG Midi_StreamTickToTime(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG tick) {
    const MidiPortState& s = e->ports[port];
    const MidiLoop& L = s.loop;
    const LONGLONG k = tick - s.loopTickOffset;
    const LONGLONG endTick = L.startTick + L.lengthTick;
    if (L.enabled && L.lengthTick > 0 && k > endTick && endTick >= s.startTick) {
        const LONGLONG m = Passes(k - endTick, L.lengthTick);
        return s.loopTimeOffset + L.startTime + L.lengthTime + (m - 1) * L.lengthTime +
               Time(p, k - m * L.lengthTick) - L.startTime;
    }
    return s.loopTimeOffset + Time(p, k);
}

LONGLONG Midi_StreamTickToProjectTick(MidiEngine* e, LONG port, LONGLONG tick) {
    const MidiPortState& s = e->ports[port];
    const MidiLoop& L = s.loop;
    LONGLONG x = tick - s.loopTickOffset;
    const LONGLONG endTick = L.startTick + L.lengthTick;
    if (L.enabled && L.lengthTick > 0 && x >= endTick) x -= (((x - endTick) / L.lengthTick) + 1) * L.lengthTick;
    return x;
}

LONG Midi_LoopPosition(MidiEngine* e, LONG port, LONGLONG tick) {
    const MidiLoop& L = e->ports[port].loop;
    if (!L.enabled) return -2;
    if (tick < L.startTick) return -1;
    return tick >= L.startTick + L.lengthTick ? 1 : 0;
}

void Midi_SetLoopTicks(tKWPROJECT* p, MidiLoop* L) {
    L->startTick = Ticks(p, L->startTime);
    L->lengthTick = Ticks(p, L->startTime + L->lengthTime) - L->startTick;
}

LONG Midi_KeyAtStreamTick(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG tick) {
    const KwTrel_TempoMap* map = p ? Project_GetTempoMap(p) : nullptr;
    return map ? TempoMap_GetKeyAt(map, Midi_StreamTickToProjectTick(e, port, tick)) : KW_KEY_NONE;
}

double Midi_TempoAtStreamTime(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG time) {
    LONGLONG t = time;
    if (port >= 0 && port <= e->portCount && e->prepared) {
        const MidiPortState& s = e->ports[port];
        const MidiLoop& L = s.loop;
        const LONGLONG endTime = L.startTime + L.lengthTime;
        if (L.enabled && L.lengthTime > 0 && t > endTime && endTime >= s.startTime)
            t -= Passes(t - endTime, L.lengthTime) * L.lengthTime;
    }
    const KwTrel_TempoMap* map = p ? Project_GetTempoMap(p) : nullptr;
    return map ? TempoMap_BpmOf(TempoMap_GetTempoAt(map, Ticks(p, t))) : 120.0;
}

void Midi_ApplyPendingLoop(MidiEngine* e, LONG port, LONGLONG streamTick, bool reset) {
    MidiPortState& s = e->ports[port];
    if (reset) s.loopTickOffset = s.loopTimeOffset = 0;
    if (!s.hasPending) return;
    if (!reset && s.loop.enabled && s.loop.lengthTick > 0) {
        // The passes made under the old region stay in the stream's position.
        const LONGLONG x = streamTick - s.loopTickOffset;
        const LONGLONG endTick = s.loop.startTick + s.loop.lengthTick;
        if (x > endTick) {
            const LONGLONG m = Passes(x - endTick, s.loop.lengthTick);
            s.loopTickOffset += m * s.loop.lengthTick;
            s.loopTimeOffset += m * s.loop.lengthTime;
        }
    }
    s.loop = s.pendingLoop;
    s.hasPending = false;
}

HRESULT Midi_SetLoopRecord(MidiEngine* e, tKWPROJECT* p, LONG port, const _tag_looppoint* rec) {
    if (port >= e->portCount) return E_UNEXPECTED;
    const LONG from = port < 0 ? 0 : port, to = port < 0 ? e->portCount : port + 1;
    for (LONG i = from; i < to; ++i) {
        MidiPortState& s = e->ports[i];
        const MidiLoop& now = s.hasPending ? s.pendingLoop : s.loop;
        const bool changed = now.startTime != rec->timeStart || now.lengthTime != rec->timeLength ||
                             now.enabled != (rec->enabled ? 1u : 0u);
        if (changed) {
            MidiLoop L;
            L.startTime = rec->timeStart;
            L.lengthTime = rec->timeLength;
            L.enabled = rec->enabled ? 1 : 0;
            Midi_SetLoopTicks(p, &L);
            s.pendingLoop = L;
            s.hasPending = true;
        }
        Midi_SetHostResyncFlags(e, changed ? 1 : 0, KWMIDIRS_LOOP, i);
        for (MidiTrackHost* h : e->hosts) {
            if (!Midi_HostPlays(h, i)) continue;
            if (changed) {
                // The wrap under the new region reads its chase lists ready-made.
                const MidiLoop keep = s.loop;
                s.loop = s.pendingLoop;
                PrepareWrapChases(e, i, h);
                s.loop = keep;
            }
        }
    }
    return S_OK;
}

// The preview's region takes over at once: the preview restarts its reading on its own.
HRESULT Midi_SetPreviewLoop(MidiEngine* e, tKWPROJECT* p, const _tag_looppoint* rec) {
    if (!e->prepared || !rec) return E_UNEXPECTED;
    MidiPortState& s = e->ports[size_t(e->portCount)];
    MidiLoop L;
    L.startTime = rec->timeStart;
    L.lengthTime = rec->timeLength;
    L.enabled = rec->enabled ? 1 : 0;
    // As the project ports do: a length converted from 0 would be measured at the tempo of
    // the project's start, not of the region.
    Midi_SetLoopTicks(p, &L);
    s.loop = L;
    s.hasPending = false;
    return S_OK;
}

void Midi_SendPendingNoteOffs(MidiEngine* e, tKWPROJECT* p, LONG port) {
    MidiPortState& s = e->ports[port];
    const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
    MidiNoteOff off;
    while (Midi_PopNoteOff(e, port, &off))
        if (svc && svc->sendNow) svc->sendNow(p, port, off.message & 0xFFFFFF);
    s.noteOffs.clear();
}

HRESULT Midi_StartPort(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG position) {
    MidiPortState& s = e->ports[port];
    const LONGLONG startTick = Ticks(p, position);
    // A seek while notes sound: they end before the port plays on from elsewhere.
    Midi_SendPendingNoteOffs(e, p, port);
    s.startTime = position;
    s.startTick = startTick;
    s.startedTracks = 0;
    s.wrapCount = 0;
    Midi_ApplyPendingLoop(e, port, startTick, true);
    for (MidiTrackHost* h : e->hosts) {
        if (!Midi_HostPlays(h, port)) continue;
        MidiTrackHost_BeginControllerReset(h);
        Midi_TellPlugIns(h, startTick, 0, KWMIDIPLAY_KIND_PLAY, KWMIDIPLAY_START);
        MidiTrackHost_SetResync(h, 0, ~0u, -1);
        tKWLIST* tl = MidiTrackHost_GetEngineRecord(h);
        for (LONG j = EntryAt(tl, startTick); j < tl->nItems; ++j) {
            const tKWTIMELINEENTRY* E = Entry(tl, j);
            MidiFilterView* r = h->entryReaders[j];
            if (!E->event || !r) continue;
            r->BuildChase(E->mediaOffset + (startTick > E->startTick ? startTick - E->startTick : 0), FALSE);
            r->RewindChase();
            MidiCtrlReset_Clear(&r->resets);
        }
        PrepareWrapChases(e, port, h);
        h->cursor = -1;
        ++s.startedTracks;
    }
    s.queue.clear();
    s.noteOffs.clear();
    e->clock.queued = 0;
    if (Midi_IsClockPort(e, port)) Midi_StartClock(e, port, startTick);
    if (e->timecode.on && e->timecode.port == port) Midi_StartTimecode(e, position);
    if (s.startedTracks > 0) Midi_FillPortQueue(e, p, port, &position, kStartEvents, true);
    e->playing = 1;
    return S_OK;
}

HRESULT Midi_StopPorts(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG position) {
    const LONG from = port < 0 ? 0 : port, to = port < 0 ? e->portCount : port + 1;
    for (MidiTrackHost* h : e->hosts) {
        if (port >= 0 && h->portIndex != port) continue;
        MidiTrackHost_SendControllerReset(h, p);
        // The stop's record carries the stream position as it came (100-ns units).
        Midi_TellPlugIns(h, e->ports[std::clamp<LONG>(h->portIndex, 0, e->portCount)].startTick, position,
                         KWMIDIPLAY_KIND_STOP, KWMIDIPLAY_STOP);
    }
    for (LONG i = from; i < to; ++i) {
        // The notes still sounding end now: the stream that would have sent their note-offs
        // is stopping.
        Midi_SendPendingNoteOffs(e, p, i);
        e->ports[i].hasPending = false;
    }
    const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
    if (port >= 0 && Midi_IsClockPort(e, port) && svc && svc->sendNow) svc->sendNow(p, port, 0xFC);
    e->playing = 0;
    return S_OK;
}

HRESULT Midi_SeekPort(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG position) {
    const HRESULT hr = Midi_StartPort(e, p, port, position);
    // The clock's receiver moves to where the clock starts again.
    const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
    if (Midi_IsClockPort(e, port) && svc && svc->sendNow)
        svc->sendNow(p, port, Midi_SongPositionMessage(e->clock.startTick));
    return hr;
}

HRESULT Midi_FillPortQueue(MidiEngine* e, tKWPROJECT*, LONG port, const LONGLONG* startTime, LONG count, bool forced) {
    const LONGLONG startTick = startTime ? e->ports[port].startTick : 0;
    // The room the tracks fill is shared out: with many tracks each keeps fewer entries
    // queued, so that the first tracks' later events never keep the last tracks' earlier
    // ones out of the queue (they would come too late to be sent).
    size_t playing = 0;
    for (MidiTrackHost* h : e->hosts) playing += Midi_HostPlays(h, port) ? 1 : 0;
    const size_t room = e->ports[port].queue.capacity() / 2 - KWMIDIQ_LONG_CHUNKS;
    const LONG cap = LONG(std::clamp<size_t>(playing ? room / playing : room, 1, KWMIDI_REFILL_LIMIT + 2));
    const LONG limit = std::max<LONG>(cap - 2, 0);
    for (MidiTrackHost* h : e->hosts) {
        if (!Midi_HostPlays(h, port)) continue;
        if (!forced && h->pending > limit) continue;
        FillTrack(e, port, h, startTime != nullptr, startTick, count, cap);
    }
    return S_OK;
}

bool Midi_NextQueuedEvent(MidiEngine* e, tKWPROJECT* p, LONG port, MidiQueued* out, bool refill) {
    if (!refill) {
        // Only what is queued now.
    } else if (port == e->portCount) {
        if (e->preview.pending <= KWMIDI_REFILL_LIMIT) Midi_FillPreviewQueue(e, p, 2);
    } else {
        Midi_FillPortQueue(e, p, port, nullptr, 2, false);
        MidiQueued clock;
        if (Midi_NextClockEvent(e, port, &clock)) Midi_QueueEvent(e, port, clock, 0, KWMIDI_NO_END, nullptr, nullptr, false);
    }
    MidiPortState& s = e->ports[port];
    while (!s.queue.empty()) {
        *out = s.queue.front();
        s.queue.pop_front();
        CountPending(e, out->host, -1);
        if (out->message) return true;
    }
    return false;
}

namespace {

// The project's key at a project tick, which a track with a key of its own follows.
LONG KeyAt(const MidiTrackHost* h, LONGLONG tick) {
    if (h->key == KWMIDI_KEY_NONE) return KWMIDI_KEY_NONE;
    tKWPROJECT* p = h->head.track ? h->head.track->project : nullptr;
    return p ? TempoMap_GetKeyAt(Project_GetTempoMap(p), tick) : KWMIDI_KEY_NONE;
}

}  // namespace

bool Midi_QueueEvent(MidiEngine* e, LONG port, const MidiQueued& entry, LONGLONG offset, LONGLONG endTick,
                     MidiTrackHost* h, MidiFilterView* reader, bool reinsert) {
    MidiQueued q = entry;
    if (!reinsert) {
        const LONGLONG tick = std::clamp<LONGLONG>(LONGLONG(entry.tick) + offset, 0, std::max<LONGLONG>(endTick, 0));
        q.tick = ULONGLONG(tick);
        if (h && !(q.message & KWMIDIEVENT_LONG)) {
            // No note sounds past the end of its entry.
            if (Midi_IsNoteOn(q.message) && LONGLONG(q.duration) > endTick - tick) q.duration = DWORD(endTick - tick);
            MidiTrackHost_TransformNote(h, &q.message, KeyAt(h, tick));
            KWMIDIEVENT played = AsEvent(q.message);
            if (reader) {
                MidiFilterView_Transpose(reader, &played);
                q.message = played.message;
                MidiCtrlReset_Note(&reader->resets, &played);
            }
            MidiCtrlReset_Note(&h->resets, &played);
        }
        if (h) q.tick += ULONGLONG(h->loopTickOffset.load());
    }
    if (!Insert(e->ports[port], q, reinsert)) return false;
    if (h && h->id == q.host)
        ++h->pending;
    else
        CountPending(e, q.host, +1);
    return true;
}

void Midi_TellPlugIns(MidiTrackHost* h, LONGLONG start, LONGLONG end, DWORD kind, DWORD flags) {
    IKwOMPSEventQueue* queue = MidiTrackHost_GetPlugInQueue(h);
    if (!queue) return;
    queue->Flush(0);
    tKWOMPS_PROCESS_REC record{start, end, kind, nullptr, flags, 0};
    MidiTrackHost_RunPlugIns(h, &record);
    queue->Flush(0);
}

bool Midi_QueueProcessedEvent(MidiEngine* e, LONG port, const MidiQueued& q) {
    MidiPortState& s = e->ports[port];
    if (s.queue.size() >= s.queue.capacity()) return false;
    // Behind the entries it equals, so events of one tick keep the order the plug-ins left.
    const int rank = BankRank(q.message);
    const auto at = std::upper_bound(s.queue.begin(), s.queue.end(), q, [rank](const MidiQueued& a, const MidiQueued& b) {
        return a.tick != b.tick ? a.tick < b.tick : rank < BankRank(b.message);
    });
    s.queue.insert(at, q);
    CountPending(e, q.host, +1);
    return true;
}

bool Midi_PushNoteOff(MidiEngine* e, LONG port, const MidiQueued& on) {
    MidiPortState& s = e->ports[port];
    MidiNoteOff off;
    off.host = on.host;
    off.tick = on.duration ? on.tick + on.duration : KWMIDI_NEVER;
    off.message = 0x80 | (on.message & 0x0F) | (on.message & 0xFF00) | (((on.message >> 24) & 0x7F) << 16);
    // A note without an end played again (each pass of a loop) still needs only the one
    // note-off that a cut or the stop sends: the heap keeps no second one.
    if (off.tick == KWMIDI_NEVER)
        for (const MidiNoteOff& o : s.noteOffs)
            if (o.tick == KWMIDI_NEVER && o.host == off.host && (o.message & 0xFFFF) == (off.message & 0xFFFF)) return true;
    if (s.noteOffs.size() >= s.noteOffs.capacity()) return false;
    s.noteOffs.push_back(off);
    std::push_heap(s.noteOffs.begin(), s.noteOffs.end(), LaterTick);
    return true;
}

void Midi_PushBackNoteOff(MidiEngine* e, LONG port, const MidiNoteOff& off) {
    MidiPortState& s = e->ports[port];
    if (s.noteOffs.size() >= s.noteOffs.capacity()) return;
    s.noteOffs.push_back(off);
    std::push_heap(s.noteOffs.begin(), s.noteOffs.end(), LaterTick);
}

bool Midi_PopNoteOff(MidiEngine* e, LONG port, MidiNoteOff* out) {
    MidiPortState& s = e->ports[port];
    if (s.noteOffs.empty()) return false;
    std::pop_heap(s.noteOffs.begin(), s.noteOffs.end(), LaterTick);
    *out = s.noteOffs.back();
    s.noteOffs.pop_back();
    return out->message != 0;
}

LONG Midi_DropQueuedEvents(MidiEngine* e, LONG port, LONG host, const ULONGLONG* fromTick) {
    MidiPortState& s = e->ports[port];
    LONG removed = 0;
    for (size_t i = s.queue.size(); i-- > 0;) {
        const MidiQueued& q = s.queue[i];
        if (fromTick && q.tick < *fromTick) break;
        // Timing clocks go with the track's events and are made again from the first of them.
        const bool clock = q.host == KWMIDIHOST_ENGINE && (q.message & 0xFF) == 0xF8;
        if (host != -1 && q.host != host && !clock) continue;
        if (q.host == KWMIDIHOST_ENGINE) {
            --e->clock.queued;
            if (clock) e->clock.nextTick = LONGLONG(q.tick);
        } else if (MidiTrackHost* h = Midi_FindHost(e, q.host)) {
            --h->pending;
            // Dropping back across the start of the track's last pass takes that pass back.
            const MidiLoop& L = s.loop;
            if (L.enabled && h->loopPasses > 0 && h->loopTickOffset >= L.lengthTick &&
                LONGLONG(q.tick) <= L.startTick + h->loopTickOffset) {
                --h->loopPasses;
                h->loopTickOffset -= L.lengthTick;
            }
        }
        s.queue.erase(s.queue.begin() + LONG(i));
        ++removed;
    }
    return removed;
}

bool Midi_CutNotes(MidiEngine* e, LONG port, LONG host, ULONGLONG tick) {
    MidiPortState& s = e->ports[port];
    bool changed = false;
    for (MidiNoteOff& off : s.noteOffs) {
        if ((host == -1 || off.host == host) && off.tick >= tick) {
            off.tick = tick;
            changed = true;
        }
    }
    if (changed) std::make_heap(s.noteOffs.begin(), s.noteOffs.end(), LaterTick);
    return changed;
}

HRESULT Midi_RepositionTracks(MidiEngine* e, tKWPROJECT*, MidiTrackHost* only, LONG port, LONGLONG projectTick,
                              bool chase) {
    const MidiLoop& L = e->ports[port].loop;
    bool any = false;
    for (MidiTrackHost* h : e->hosts) {
        if ((only && h != only) || !Midi_HostPlays(h, port)) continue;
        // The host's lock is held by its edits on the UI thread: a busy host keeps its request
        // for the next block instead of being waited for.
        if (!TryEnterCriticalSection(&h->lock)) {
            MidiTrackHost_SetResync(h, 1, chase ? KWMIDIRS_CHASE : KWMIDIRS_NOCHASE, -1);
            continue;
        }
        tKWLIST* tl = MidiTrackHost_GetEngineRecord(h);
        const LONG first = EntryAt(tl, projectTick);
        h->cursor = first;
        for (LONG j = first; j < tl->nItems; ++j) {
            const tKWTIMELINEENTRY* E = Entry(tl, j);
            MidiFilterView* r = h->entryReaders[j];
            if (!E->event || !r) continue;
            if (L.enabled && E->startTick >= L.startTick + L.lengthTick) break;
            const LONGLONG pos = E->mediaOffset + (projectTick > E->startTick ? projectTick - E->startTick : 0);
            if (chase) {
                r->BuildChase(pos, FALSE);
                r->RewindChase();
            }
            r->Seek(pos);
        }
        LeaveCriticalSection(&h->lock);
        any = true;
    }
    return any ? S_OK : S_FALSE;
}

// --- block fill locks ---------------------------------------------------------------------------

MidiBlockLocks::MidiBlockLocks(MidiEngine* engine, tKWPROJECT* project, LONGLONG span)
    : engine_(engine), project_(project) {
    // One try, then a millisecond's pause, for as many milliseconds as the span lasts.
    const LONG rounds = LONG(std::clamp<LONGLONG>(span / 10000, 1, 100));
    bool projectOk = !project_;
    for (LONG i = 0; i <= rounds; ++i) {
        if (!projectOk) {
            readHeld_ = Project_TryLockRead(project_);
            projectOk = readHeld_ != 0 || Project_IsWritingThread(project_);
        }
        if (projectOk && TryEnterCriticalSection(&engine_->lock)) {
            engineHeld_ = true;
            return;
        }
        if (i < rounds) Sleep(1);
    }
}

MidiBlockLocks::~MidiBlockLocks() {
    if (engineHeld_) LeaveCriticalSection(&engine_->lock);
    if (readHeld_) Project_Unlock(project_, 0);
}

namespace {
std::atomic<LONGLONG>& DeferSlot(MidiEngine* e, LONG port, bool preview) {
    const size_t last = MidiEngine::kDeferSlots - 1;
    return e->deferredFrom[preview ? last : std::min<size_t>(size_t(std::max<LONG>(port, 0)), last - 1)];
}
}  // namespace

void Midi_DeferSpan(MidiEngine* e, LONG port, bool preview, LONGLONG position) {
    LONGLONG none = 0;
    // The first span held back is where the late note-ons begin.
    DeferSlot(e, port, preview).compare_exchange_strong(none, std::max<LONGLONG>(position, 0) + 1);
}

void Midi_TakeDeferredSpan(MidiEngine* e, tKWPROJECT* p, LONG port, bool preview) {
    const LONGLONG from = DeferSlot(e, port, preview).exchange(0) - 1;
    if (from < 0 || port < 0 || size_t(port) >= e->ports.size()) return;
    const LONGLONG tick = preview ? Midi_PreviewStreamTimeToTick(e, p, from) : Midi_StreamTimeToTick(e, p, port, from);
    e->ports[size_t(port)].keepLateFrom = ULONGLONG(std::max<LONGLONG>(tick, 0));
}

void Midi_EndDeferredSpan(MidiEngine* e, LONG port) {
    if (port >= 0 && size_t(port) < e->ports.size()) e->ports[size_t(port)].keepLateFrom = ~0ull;
}

// --- long messages in several entries ------------------------------------------------------------

DWORD Midi_GatherLongMessage(MidiEngine* e, LONG port, const MidiQueued& first) {
    MidiPortState& s = e->ports[size_t(port)];
    s.longBytes.clear();
    const DWORD n0 = first.message & KWMIDIEVENT_COUNT_MASK;
    s.longBytes.insert(s.longBytes.end(), first.bytes, first.bytes + std::min<DWORD>(n0, KWMIDIQ_LONG_BYTES));
    bool more = (first.processed & KWMIDIQ_MORE) != 0;
    while (more) {
        // The next part: the first long entry of the host at the tick (another track's entry
        // of the tick may have come between them).
        auto it = s.queue.begin();
        for (; it != s.queue.end() && it->tick == first.tick; ++it)
            if (it->host == first.host && (it->message & KWMIDIEVENT_LONG)) break;
        if (it == s.queue.end() || it->tick != first.tick) return 0;
        const MidiQueued part = *it;
        s.queue.erase(it);
        CountPending(e, part.host, -1);
        const DWORD n = part.message & KWMIDIEVENT_COUNT_MASK;
        if (s.longBytes.size() + n > s.longBytes.capacity()) return 0;
        s.longBytes.insert(s.longBytes.end(), part.bytes, part.bytes + std::min<DWORD>(n, KWMIDIQ_LONG_BYTES));
        more = (part.processed & KWMIDIQ_MORE) != 0;
    }
    return DWORD(s.longBytes.size());
}

void Midi_RequeueLongMessage(MidiEngine* e, LONG port, const MidiQueued& first) {
    MidiPortState& s = e->ports[size_t(port)];
    const size_t total = s.longBytes.size();
    const size_t parts = std::max<size_t>(1, (total + KWMIDIQ_LONG_BYTES - 1) / KWMIDIQ_LONG_BYTES);
    // Last part first: each goes in front of the others.
    for (size_t i = parts; i-- > 0;) {
        MidiQueued q = first;
        const size_t from = i * KWMIDIQ_LONG_BYTES;
        const size_t n = std::min<size_t>(total - std::min(total, from), KWMIDIQ_LONG_BYTES);
        if (n) std::memcpy(q.bytes, s.longBytes.data() + from, n);
        q.message = (first.message & ~KWMIDIEVENT_COUNT_MASK) | DWORD(n);
        q.processed = (first.processed & ~KWMIDIQ_MORE) | KWMIDIQ_KEPT | (i + 1 < parts ? KWMIDIQ_MORE : 0);
        Midi_QueueEvent(e, port, q, 0, KWMIDI_NO_END, nullptr, nullptr, true);
    }
}
