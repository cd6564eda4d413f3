// One block of a port's MIDI stream: the tracks' resynchronisation requests, then every
// queued event and note-off that falls into the block handed to the stream at the time the
// tempo map gives its own tick. Runs on the port stream's worker under the real-time mark: it
// waits for the project's read lock and the engine lock no longer than its span lasts, and
// allocates nothing.
#include <algorithm>

#include "app/midi/midiplugchain.h"
#include "app/midi/midisched.h"
#include "app/midi/miditrackhost.h"
#include "app/project/model/project.h"

namespace {


// The next queued event that is still worth sending: late note-ons are dropped (a note
// started late would sound out of time), everything else that came late goes out at the
// block's start.
bool NextToSend(MidiEngine* e, tKWPROJECT* p, LONG port, ULONGLONG S, MidiQueued* out, bool refill = true) {
    // The note-ons of spans whose fill waited in vain for an edit go out late, not never.
    const ULONGLONG late = std::min(S, e->ports[size_t(port)].keepLateFrom);
    while (Midi_NextQueuedEvent(e, p, port, out, refill))
        if (out->tick >= late || !Midi_IsNoteOn(out->message) || (out->processed & KWMIDIQ_KEPT)) return true;
    return false;
}

// A port's tracks that asked to be repositioned (an edit, a port or loop change) drop what
// they queued from the block's start and read on from there.
void Resync(MidiEngine* e, tKWPROJECT* p, LONG port, MidiTrackHost* h, bool firstPlaying, LONGLONG S,
            bool* allRepositioned) {
    DWORD F = 0;
    LONG O = -1;
    if (MidiTrackHost_GetResync(h, &F, &O) != S_OK) return;
    MidiPortState& s = e->ports[port];
    const ULONGLONG from = ULONGLONG(S);
    if (F & KWMIDIRS_PORT) {
        if (O >= 0 && O < e->portCount && O != port) {
            Midi_DropQueuedEvents(e, O, h->id, nullptr);
            Midi_CutNotes(e, O, h->id, ULONGLONG(S));
        }
        Midi_DropQueuedEvents(e, port, h->id, &from);
        Midi_CutNotes(e, port, h->id, from);
        MidiTrackHost_SetResync(h, 0, ~0u, -1);
        Midi_RepositionTracks(e, p, h, port, Midi_StreamTickToProjectTick(e, port, S), false);
        return;
    }
    if (!(F & (KWMIDIRS_CHASE | KWMIDIRS_LOOP | KWMIDIRS_NOCHASE))) {
        MidiTrackHost_SetResync(h, 0, ~0u, -1);
        return;
    }
    const bool chase = (F & (KWMIDIRS_CHASE | KWMIDIRS_LOOP)) != 0;
    const bool alone = port == e->portCount || s.startedTracks < 2 || !firstPlaying || *allRepositioned;
    // A new loop region takes over once what was queued under the old one is dropped.
    const bool newLoop = (F & KWMIDIRS_LOOP) && (s.startedTracks == 1 || (s.startedTracks > 1 && firstPlaying));
    if (alone) {
        Midi_DropQueuedEvents(e, port, h->id, &from);
        if (F & KWMIDIRS_CUT) Midi_CutNotes(e, port, h->id, from);
        if (newLoop) Midi_ApplyPendingLoop(e, port, S, false);
        MidiTrackHost_SetResync(h, 0, ~0u, -1);
        Midi_RepositionTracks(e, p, h, port, Midi_StreamTickToProjectTick(e, port, S), chase);
        return;
    }
    // The first playing track's request repositions the whole port: every track reads on from
    // the block's start, and the others' requests are answered with it.
    Midi_DropQueuedEvents(e, port, -1, &from);
    if (F & KWMIDIRS_CUT) Midi_CutNotes(e, port, -1, from);
    if (newLoop) Midi_ApplyPendingLoop(e, port, S, false);
    for (MidiTrackHost* other : e->hosts)
        if (Midi_HostPlays(other, port)) MidiTrackHost_SetResync(other, 0, ~0u, -1);
    Midi_RepositionTracks(e, p, nullptr, port, Midi_StreamTickToProjectTick(e, port, S), chase);
    *allRepositioned = true;
}

}  // namespace

namespace {

bool IsBankSelect(DWORD m) {
    return !(m & KWMIDIEVENT_LONG) && (m & 0xF0) == 0xB0 && (((m >> 8) & 0xFF) == 0 || ((m >> 8) & 0xFF) == 32);
}

// The track's plug-in queue an entry goes through, or null when it skips the plug-ins: the
// engine's own entries, those that already went through, a removed track's, and long events
// (the plug-in queue keeps no bytes). On the preview port every other entry goes through the
// previewed track's plug-ins.
IKwOMPSEventQueue* PlugInQueueOf(MidiEngine* e, const MidiQueued& q, MidiTrackHost* previewed) {
    if ((q.processed & KWMIDIQ_PROCESSED) || (q.message & KWMIDIEVENT_LONG)) return nullptr;
    if (previewed) return q.host == KWMIDIHOST_PREVIEW ? MidiTrackHost_GetPlugInQueue(previewed) : nullptr;
    if (q.host < 0) return nullptr;
    MidiTrackHost* h = Midi_FindHost(e, q.host);
    return h ? MidiTrackHost_GetPlugInQueue(h) : nullptr;
}

// The plug-ins see 32-bit tick times; the block's own tick gives each its 64-bit place back.
LONGLONG TickNear(LONGLONG S, DWORD time) {
    return std::max<LONGLONG>(0, S + LONGLONG(int32_t(time - DWORD(S))));
}

}  // namespace

namespace {

// Stream time and tick of a port's blocks: the preview port has a time base of its own.
LONGLONG BlockTick(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG time) {
    return port == e->portCount ? Midi_PreviewStreamTimeToTick(e, p, time) : Midi_StreamTimeToTick(e, p, port, time);
}
LONGLONG BlockTime(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG tick) {
    return port == e->portCount ? Midi_PreviewStreamTickToTime(e, p, tick) : Midi_StreamTickToTime(e, p, port, tick);
}

// The block's entries [S, E] through the tracks' MIDI plug-ins: those of every host on the
// port, or on the preview port those of the previewed host; what comes out is queued in
// order with the host id it belongs to. A pass takes only what is queued when it starts (the
// tracks are not read meanwhile), so that all it takes fits back into the queue: on a crowded
// block the tracks' further entries come in as the pass's are sent, and the next pass takes
// them (RenderInPasses). KWMIDIENG_S_NOTHING when the port's tracks have no plug-in queue.
HRESULT RunThroughPlugIns(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG S, LONGLONG E, MidiTrackHost* previewed) {
    // Without a plug-in on the port the entries stay where they are.
    bool any = false;
    for (MidiTrackHost* h : e->hosts)
        if ((previewed ? h == previewed : h->portIndex == port) && MidiTrackHost_GetPlugInQueue(h)) any = true;
    if (!any) return KWMIDIENG_S_NOTHING;
    MidiQueued q;
    bool have = NextToSend(e, p, port, ULONGLONG(S), &q, false);
    if (!have) return S_OK;
    e->aside.clear();
    // An entry set aside after one of its tick went through comes back behind what the
    // plug-ins give back; the others in front of it, so that a tick's entries keep their order
    // (a system exclusive message before the chord of its tick stays before it).
    constexpr DWORD kAfterThrough = 0x80000000u;  // the pass's own mark, never queued
    ULONGLONG throughTick = ~0ull;
    for (; have; have = NextToSend(e, p, port, ULONGLONG(S), &q, false)) {
        // A bank select beyond the block still goes with the program change it belongs to.
        if (q.tick > ULONGLONG(E) && !IsBankSelect(q.message)) {
            Midi_QueueEvent(e, port, q, 0, KWMIDI_NO_END, nullptr, nullptr, true);
            break;
        }
        KWMIDIEVENT ev{};
        ev.time = DWORD(q.tick);
        ev.message = q.message;
        ev.duration = q.duration;
        IKwOMPSEventQueue* queue = PlugInQueueOf(e, q, previewed);
        if (queue && queue->AddRawEvent(&ev, q.host, 0) == S_OK) {
            throughTick = q.tick;
            continue;
        }
        if (e->aside.size() >= e->aside.capacity()) {
            // No room to keep it aside: it and the rest of the block wait for the next pass.
            Midi_QueueEvent(e, port, q, 0, KWMIDI_NO_END, nullptr, nullptr, true);
            break;
        }
        if (q.tick == throughTick) q.processed |= kAfterThrough;
        e->aside.push_back(q);
    }
    for (const MidiQueued& a : e->aside)
        if (!(a.processed & kAfterThrough)) Midi_QueueEvent(e, port, a, 0, KWMIDI_NO_END, nullptr, nullptr, false);
    tKWOMPS_PROCESS_REC record{};
    for (MidiTrackHost* h : e->hosts) {
        const bool runs = previewed ? h == previewed : h->portIndex == port;
        IKwOMPSEventQueue* queue = runs ? MidiTrackHost_GetPlugInQueue(h) : nullptr;
        if (!queue) continue;
        record = {S, E, KWMIDIPLAY_KIND_PLAY, nullptr, KWMIDIPLAY_BLOCK, 0};
        MidiTrackHost_RunPlugIns(h, &record);
        // What the plug-ins left, in their order, whether they ran or not (a chain being
        // edited lets the block through as it came).
        KWMIDIEVENT ev{};
        for (LONG i = 0; queue->GetRawEvent(i, &ev, FALSE) == S_OK; ++i) {
            MidiQueued out{};
            out.tick = ULONGLONG(TickNear(S, ev.time));
            out.host = previewed ? KWMIDIHOST_PREVIEW : h->id;
            out.message = ev.message;
            out.duration = ev.duration;
            out.processed = KWMIDIQ_PROCESSED;
            Midi_QueueProcessedEvent(e, port, out);
        }
        queue->Flush(0);
    }
    for (MidiQueued& a : e->aside)
        if (a.processed & kAfterThrough) {
            a.processed &= ~kAfterThrough;
            Midi_QueueEvent(e, port, a, 0, KWMIDI_NO_END, nullptr, nullptr, false);
        }
    e->aside.clear();
    return S_OK;
}

// A note-on about to go out needs a place for its note-off beside the one held back (`o`).
// The port keeps a fixed number of them (the block fill allocates nothing): when they are all
// taken, the notes due to end first end now, at the note-on's time, rather than a note-off
// being lost and its note sounding for good. S_OK, or the stream's refusal.
HRESULT MakeNoteOffRoom(MidiEngine* e, tKWPROJECT*, MidiEventBuffer* stream, LONG port, LONGLONG at, MidiNoteOff* o,
                        bool* haveO) {
    const std::vector<MidiNoteOff>& offs = e->ports[size_t(port)].noteOffs;
    while (!offs.empty() && offs.size() + (*haveO ? 2 : 1) > offs.capacity()) {
        if (!*haveO) {
            *haveO = Midi_PopNoteOff(e, port, o);
            continue;
        }
        const HRESULT hr = stream->AddShortEvent(at, o->message & 0xFFFFFF, 0);
        if (hr != S_OK) return hr;
        *haveO = Midi_PopNoteOff(e, port, o);
    }
    return S_OK;
}

// Sends the queued entries and note-offs that fall into the block. With `filterHost` (the
// preview's track) every entry is asked of that host's output filter, `allowMuted` keeping a
// muted track's note-ons.
HRESULT SendQueued(MidiEngine* e, tKWPROJECT* p, MidiEventBuffer* stream, LONG port, LONGLONG blockStart,
                   LONGLONG blockEnd, MidiTrackHost* filterHost, BOOL allowMuted, bool* stoppedUnprocessed = nullptr) {
    if (stoppedUnprocessed) *stoppedUnprocessed = false;
    const LONGLONG S = BlockTick(e, p, port, blockStart);
    const LONGLONG E = BlockTick(e, p, port, blockEnd);
    MidiQueued r;
    MidiNoteOff o;
    bool haveR = NextToSend(e, p, port, ULONGLONG(S), &r);
    bool haveO = Midi_PopNoteOff(e, port, &o);
    if (!haveR && !haveO) return KWMIDIENG_S_NOTHING;
    HRESULT result = KWMIDIENG_S_NOTHING;
    bool beyond = false;
    while (haveR || haveO) {
        if (haveO && (!haveR || o.tick <= r.tick)) {
            // At one tick the note-off goes first.
            if (o.tick > ULONGLONG(E)) {
                beyond = true;
                break;
            }
            const LONGLONG t = std::max(BlockTime(e, p, port, LONGLONG(o.tick)), blockStart);
            if (t > blockEnd) {
                beyond = true;
                break;
            }
            const HRESULT hr = stream->AddShortEvent(t, o.message & 0xFFFFFF, 0);
            if (hr != S_OK) {
                Midi_PushBackNoteOff(e, port, o);
                if (haveR) {
                    r.processed |= KWMIDIQ_KEPT;
                    Midi_QueueEvent(e, port, r, 0, KWMIDI_NO_END, nullptr, nullptr, true);
                }
                return hr;
            }
            result = S_OK;
            haveO = Midi_PopNoteOff(e, port, &o);
            continue;
        }
        if (r.tick > ULONGLONG(E)) {
            beyond = true;
            break;
        }
        if (stoppedUnprocessed && PlugInQueueOf(e, r, filterHost)) {
            // The plug-ins have not seen it yet: the next pass takes it through them first.
            *stoppedUnprocessed = true;
            beyond = true;
            break;
        }
        MidiTrackHost* h = filterHost ? filterHost : r.host >= 0 ? Midi_FindHost(e, r.host) : nullptr;
        DWORD message = r.message;
        // A removed host's events, those of a track moved to another port since they were
        // queued and those its output filter refuses are dropped.
        const bool moved = h && !filterHost && port < e->portCount && h->portIndex != port;
        if ((r.host >= 0 && !h) || moved ||
            (h && MidiTrackHost_FilterOutputEvent(h, &message, allowMuted) != S_OK)) {
            haveR = NextToSend(e, p, port, ULONGLONG(S), &r);
            continue;
        }
        HRESULT hr = S_OK;
        const LONGLONG at = BlockTime(e, p, port, LONGLONG(r.tick));
        if (message & KWMIDIEVENT_LONG) {
            // A message longer than an entry is gathered whole from the entries it came in.
            const DWORD count = Midi_GatherLongMessage(e, port, r);
            const BYTE* bytes = e->ports[size_t(port)].longBytes.data();
            // Only system exclusive messages go out; meta events stay in the data.
            if (count && (bytes[0] == 0xF0 || bytes[0] == 0xF7))
                hr = stream->AddLongEvent(std::clamp(at, blockStart, blockEnd), count, bytes, 0);
            if (hr != S_OK) {
                Midi_RequeueLongMessage(e, port, r);
                if (haveO) Midi_PushBackNoteOff(e, port, o);
                return hr;
            }
        } else {
            if (at > blockEnd) {
                beyond = true;
                break;
            }
            if (Midi_IsNoteOn(message)) hr = MakeNoteOffRoom(e, p, stream, port, std::max(at, blockStart), &o, &haveO);
            if (hr == S_OK) hr = stream->AddShortEvent(std::max(at, blockStart), message & 0xFFFFFF, 0);
            if (hr == S_OK && Midi_IsNoteOn(message)) {
                MidiQueued sent = r;
                sent.message = (message & 0xFFFFFF) | (r.message & 0xFF000000u);
                Midi_PushNoteOff(e, port, sent);
                if (haveO) {
                    Midi_PushBackNoteOff(e, port, o);
                    haveO = Midi_PopNoteOff(e, port, &o);
                } else {
                    haveO = Midi_PopNoteOff(e, port, &o);
                }
            }
        }
        if (hr != S_OK) {
            r.processed |= KWMIDIQ_KEPT;
            Midi_QueueEvent(e, port, r, 0, KWMIDI_NO_END, nullptr, nullptr, true);
            if (haveO) Midi_PushBackNoteOff(e, port, o);
            return hr;
        }
        result = S_OK;
        haveR = NextToSend(e, p, port, ULONGLONG(S), &r);
    }
    if (beyond && result != KWMIDIENG_S_NOTHING) result = KWMIDIENG_S_MORE;
    if (haveO) Midi_PushBackNoteOff(e, port, o);
    if (haveR) Midi_QueueEvent(e, port, r, 0, KWMIDI_NO_END, nullptr, nullptr, true);
    return result;
}

}  // namespace

HRESULT Midi_RunPortThroughPlugIns(MidiEngine* e, tKWPROJECT* p, LONG port, LONGLONG blockStart, LONGLONG blockEnd) {
    return RunThroughPlugIns(e, p, port, Midi_StreamTimeToTick(e, p, port, blockStart),
                             Midi_StreamTimeToTick(e, p, port, blockEnd), nullptr);
}

namespace {

// Passes of the plug-ins and sends, until the block's entries have all gone through (a crowded
// block takes several: each pass takes out only what fits back into the queue).
HRESULT RenderInPasses(MidiEngine* e, tKWPROJECT* p, MidiEventBuffer* stream, LONG port, LONGLONG S, LONGLONG E,
                       LONGLONG blockStart, LONGLONG blockEnd, MidiTrackHost* previewed, BOOL allowMuted) {
    constexpr int kMaxPasses = 64;  // a bound: each pass sends what the one before took through
    bool sent = false;
    HRESULT hr = KWMIDIENG_S_NOTHING;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool cut = false;
        const bool plugIns = RunThroughPlugIns(e, p, port, S, E, previewed) != KWMIDIENG_S_NOTHING;
        hr = SendQueued(e, p, stream, port, blockStart, blockEnd, previewed, allowMuted, plugIns ? &cut : nullptr);
        // The last pass answers for the block; a refusal of the stream ends it there.
        if (!cut || (hr != S_OK && hr != KWMIDIENG_S_MORE && hr != KWMIDIENG_S_NOTHING)) break;
        sent = sent || hr != KWMIDIENG_S_NOTHING;
    }
    return hr == KWMIDIENG_S_NOTHING && sent ? S_OK : hr;
}

}  // namespace

HRESULT Midi_RenderQueuedEvents(MidiEngine* e, tKWPROJECT* p, MidiEventBuffer* stream, LONG port, LONGLONG blockStart,
                                LONGLONG blockEnd) {
    return RenderInPasses(e, p, stream, port, Midi_StreamTimeToTick(e, p, port, blockStart),
                          Midi_StreamTimeToTick(e, p, port, blockEnd), blockStart, blockEnd, nullptr, FALSE);
}

// The previewed track's plug-ins see the block on the preview's own time base, the one its
// entries are queued on.
HRESULT Midi_RunPreviewThroughPlugIns(MidiEngine* e, tKWPROJECT* p, LONGLONG blockStart, LONGLONG blockEnd) {
    if (!e->preview.host) return S_FALSE;
    return RunThroughPlugIns(e, p, e->portCount, Midi_PreviewStreamTimeToTick(e, p, blockStart),
                             Midi_PreviewStreamTimeToTick(e, p, blockEnd), e->preview.host);
}

HRESULT Midi_RenderPreviewEvents(MidiEngine* e, tKWPROJECT* p, MidiEventBuffer* stream, LONGLONG blockStart,
                                 LONGLONG blockEnd) {
    if (!e->preview.host) return SendQueued(e, p, stream, e->portCount, blockStart, blockEnd, nullptr, TRUE);
    return RenderInPasses(e, p, stream, e->portCount, Midi_PreviewStreamTimeToTick(e, p, blockStart),
                          Midi_PreviewStreamTimeToTick(e, p, blockEnd), blockStart, blockEnd, e->preview.host, TRUE);
}

HRESULT Midi_RenderPortBlock(MidiEngine* e, tKWPROJECT* p, LONG port, MidiEventBuffer* stream, LONGLONG position,
                             LONGLONG length) {
    if (!p) return KWMIDIENG_S_NOTHING;
    // An edit that holds the project or the engine longer than the span lasts: this block
    // stays empty and what it would have sent goes out at the next block's start.
    MidiBlockLocks locks(e, p, length);
    if (!locks.Ok()) {
        Midi_DeferSpan(e, port, false, position);
        return KWMIDIENG_S_NOTHING;
    }
    HRESULT result = KWMIDIENG_S_NOTHING;
    if (e->prepared && port < e->portCount) {
        Midi_TakeDeferredSpan(e, p, port, false);
        // The tempo changed under a looping port: the loop's ticks follow its times, taking
        // over at this block as a changed loop does.
        MidiPortState& ls = e->ports[size_t(port)];
        if (ls.loop.enabled && !ls.hasPending) {
            MidiLoop L = ls.loop;
            Midi_SetLoopTicks(p, &L);
            if (L.startTick != ls.loop.startTick || L.lengthTick != ls.loop.lengthTick) {
                ls.pendingLoop = L;
                ls.hasPending = true;
                Midi_SetHostResyncFlags(e, 1, KWMIDIRS_LOOP, port);
            }
        }
        const LONGLONG end = position + length;
        const LONGLONG S = Midi_StreamTimeToTick(e, p, port, position);
        bool playing = false, allRepositioned = false;
        for (MidiTrackHost* h : e->hosts) {
            if (!Midi_HostPlays(h, port)) continue;
            MidiTrackHost_SendVolumePan(h, stream, position);
            Resync(e, p, port, h, !playing, S, &allRepositioned);
            playing = true;
        }
        MidiPortState& s = e->ports[port];
        if (playing || Midi_IsClockPort(e, port)) {
            result = Midi_RenderQueuedEvents(e, p, stream, port, position, end);
        } else if (!s.noteOffs.empty()) {
            // The port's tracks went away: their notes stop at the block's start.
            for (MidiNoteOff& off : s.noteOffs) off.tick = ULONGLONG(S);
            result = Midi_RenderQueuedEvents(e, p, stream, port, position, end);
        }
        // The quarter frames go in last: the stream puts an event it is given out of time order
        // in front of those of its tick, so events of one tick handed in after a later quarter
        // frame would go out in reverse (a bank select behind its program change, a timing
        // clock before the start message).
        Midi_RenderTimecodeBlock(e, port, stream, position, length);
        if (result == S_FALSE) result = S_OK;
        Midi_ApplyPendingLoop(e, port, S, false);
        Midi_EndDeferredSpan(e, port);
    }
    return result;
}
