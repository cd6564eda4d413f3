// The MIDI preview: a MIDI file or a MIDI track's data played on the preview port outside the
// project's timeline. Its entries share the scheduler's queue, note-offs and block sending
// with the project's ports; its time base, chase list and loop passes are its own. Start, stop
// and seek run under the project read lock and the engine lock (they may allocate: the chase
// list's room is reserved there); block fills wait for both no longer than their span and
// allocate nothing.
#include <algorithm>
#include <climits>
#include <cmath>

#include "app/midi/midisched.h"
#include "app/midi/miditrackhost.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "kernel/engine/midimixer.h"
#include "platform/realtime.h"

namespace {

constexpr DWORD kPreviewKinds = KWMIDIKIND_CHANNEL | KWMIDIKIND_SYSEX;
constexpr LONG kPreviewStartEvents = 25;
constexpr double kTicksPer100ns = 24576.0 / 600000000.0;  // per beat a minute

MidiPortState& PreviewPort(MidiEngine* e) {
    return e->ports[size_t(e->portCount)];
}

// The track host of the context's previewed track, or null.
MidiTrackHost* ContextHost(const tKWMIDICONTEXT* c) {
    const tKWTRACK* t = c ? c->previewTrack : nullptr;
    if (!t || t->kind != KWTRACK_MIDI) return nullptr;
    return MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
}

// A MIDI track with a host, or no track and a MIDI preview.
bool Previewable(const tKWMIDICONTEXT* c) {
    if (!c) return false;
    if (c->previewTrack) return ContextHost(c) != nullptr;
    return c->previewKind == KWMIDIPREVIEW_MIDI;
}

// A view of the MIDI data that the context's media holds, looping its window.
HRESULT MediaSequence(const tKWMIDICONTEXT* c, IKwMidiSequence** out) {
    *out = nullptr;
    const tKWMEDIASTREAM* s = c->previewMedia ? Media_GetFirstStreamOfType(c->previewMedia, KWSTREAM_MIDI) : nullptr;
    IKwMidiSequence* source = nullptr;
    if (!s || !s->iface || FAILED(s->iface->QueryInterface(IID_IKwMidiSequence, reinterpret_cast<void**>(&source))))
        return S_FALSE;
    IKwMediaStream* view = nullptr;
    HRESULT hr = source->Derive(&view);
    source->Release();
    if (FAILED(hr) || !view) return FAILED(hr) ? hr : S_FALSE;
    hr = view->QueryInterface(IID_IKwMidiSequence, reinterpret_cast<void**>(out));
    view->Release();
    if (*out) (*out)->SetWindow(TRUE, nullptr, nullptr);
    return hr;
}

// Events of one pass over the sequence's window: the room a chase of it needs.
size_t SequenceEventCount(IKwMidiSequence* seq) {
    const BOOL looping = seq->IsNotLooping() == S_OK;
    seq->SetWindow(FALSE, nullptr, nullptr);
    seq->Seek(0, kPreviewKinds);
    size_t n = 0;
    const KWMIDIEVENT* e = nullptr;
    LONGLONG offset = 0;
    while (seq->NextEvent(&e, &offset, TRUE, kPreviewKinds) == S_OK && e) ++n;
    seq->SetWindow(looping, nullptr, nullptr);
    return n;
}

// Room for any chase of the preview sequence, so that chases inside block fills (a wrap, a
// replaced sequence) do not allocate.
void ReserveChase(MidiPreviewState& v) {
    if (!v.sequence) return;
    const size_t n = SequenceEventCount(v.sequence) + KWMIDICHASE_SLOTS;
    try {
        if (v.chase.capacity() < n) v.chase.reserve(n);
        v.collector.Reserve(n);
    } catch (...) {
    }
}

void DropPreviewChase(MidiPreviewState& v) {
    v.chase.clear();
    v.chasePosition = 0;
    v.chaseRead = 0;
}

void ReleaseSequence(MidiPreviewState& v) {
    DropPreviewChase(v);
    if (v.sequence) v.sequence->Release();
    v.sequence = nullptr;
}

// Sequence time to preview tick: the sequence's start tick plays at the start, shifted so
// that the bar phase is kept.
LONGLONG SequenceBase(const MidiPreviewState& v) {
    return v.startTick - v.barPhase;
}

// The event at a preview tick (a note no longer than to `endTick`), under the preview's id.
void QueuePreviewEvent(MidiEngine* e, LONG port, const KWMIDIEVENT& ev, LONGLONG tick, LONGLONG endTick) {
    MidiQueued q;
    const LONG parts = Midi_EntryCount(ev);
    for (LONG i = 0; i < parts && Midi_EntryOf(ev, KWMIDIHOST_PREVIEW, &q, i); ++i) {
        if (Midi_IsNoteOn(q.message) && endTick - tick < LONGLONG(q.duration))
            q.duration = DWORD(std::max<LONGLONG>(0, endTick - tick));
        Midi_QueueEvent(e, port, q, tick - LONGLONG(ev.time), endTick, nullptr, nullptr, false);
    }
}

// The next event is read only when any event fits: none is read and then left out.
bool QueueFull(const MidiPortState& s) {
    return !Midi_HasRoomForEvent(s);
}

}  // namespace

LONGLONG Midi_PreviewStreamTimeToTick(MidiEngine* e, tKWPROJECT* p, LONGLONG time) {
    const MidiPreviewState& v = e->preview;
    if (v.synced) return Midi_ProjectTicks(p, time + v.timeOffset) - v.tickAnchor;
    return LONGLONG(std::floor(double(time) * v.lastTempo * kTicksPer100ns));
}

LONGLONG Midi_PreviewStreamTickToTime(MidiEngine* e, tKWPROJECT* p, LONGLONG tick) {
    const MidiPreviewState& v = e->preview;
    if (v.synced) return Midi_ProjectTime(p, tick + v.tickAnchor) - v.timeOffset;
    const double rate = v.lastTempo * kTicksPer100ns;
    return rate > 0 ? std::llround(double(tick) / rate) : 0;
}

HRESULT Midi_ChasePreview(MidiEngine* e, LONGLONG position) {
    MidiPreviewState& v = e->preview;
    v.chaseRead = 0;
    const HRESULT hr = MidiChase_Collect(v.sequence, position, &v.collector, &v.chase);
    v.chasePosition = SUCCEEDED(hr) ? position : 0;
    return hr;
}

HRESULT Midi_WrapPreview(MidiEngine* e) {
    MidiPreviewState& v = e->preview;
    MidiPortState& s = PreviewPort(e);
    // The loop start's place in the sequence (the loop is measured in preview ticks).
    const LONGLONG at = s.loop.startTick - SequenceBase(v);
    Midi_ChasePreview(e, at);
    v.chaseRead = 0;
    if (v.sequence) v.sequence->Seek(at, kPreviewKinds);
    ++v.loopPasses;
    v.loopTickOffset += s.loop.lengthTick;
    ++s.wrapCount;
    return S_OK;
}

HRESULT Midi_FillPreviewQueue(MidiEngine* e, tKWPROJECT*, LONG count) {
    MidiPreviewState& v = e->preview;
    if (!v.sequence) return S_FALSE;
    const LONG port = e->portCount;
    MidiPortState& s = PreviewPort(e);
    const MidiLoop& L = s.loop;
    const bool loops = L.enabled && L.lengthTick > 0;
    const LONGLONG loopEnd = L.startTick + L.lengthTick;
    const LONGLONG base = SequenceBase(v);
    for (LONG queued = 0; queued < count && !QueueFull(s);) {
        if (v.chaseRead < v.chase.size()) {
            // The chased state goes out where the sequence is read on from.
            const KWMIDIEVENT* ev = v.chase[v.chaseRead++];
            if (loops && base + v.chasePosition >= loopEnd) continue;
            QueuePreviewEvent(e, port, *ev, base + v.chasePosition + v.loopTickOffset, KWMIDI_NO_END);
            continue;
        }
        const KWMIDIEVENT* ev = nullptr;
        LONGLONG offset = 0;
        if (v.sequence->NextEvent(&ev, &offset, TRUE, kPreviewKinds) != S_OK || !ev) break;
        const LONGLONG u = base + LONGLONG(ev->time) + offset;
        if (u - v.startTick > v.endBound) break;
        if (loops && u >= loopEnd) {
            Midi_WrapPreview(e);
            break;
        }
        QueuePreviewEvent(e, port, *ev, u + v.loopTickOffset, v.endBound == LLONG_MAX ? KWMIDI_NO_END : v.startTick + v.endBound + v.loopTickOffset);
        ++queued;
    }
    return S_OK;
}

LONG Midi_DropPreviewEvents(MidiEngine* e, ULONGLONG tick) {
    MidiPreviewState& v = e->preview;
    MidiPortState& s = PreviewPort(e);
    const MidiLoop& L = s.loop;
    LONG removed = 0;
    while (!s.queue.empty() && s.queue.back().tick >= tick) {
        if (s.queue.back().host == KWMIDIHOST_PREVIEW) --v.pending;
        s.queue.pop_back();
        ++removed;
    }
    // Passes that begin at or after the tick are taken back: the sequence is read on from the
    // tick within the pass it lies in.
    while (L.enabled && v.loopPasses > 0 && LONGLONG(tick) <= SequenceBase(v) + L.startTick + v.loopTickOffset) {
        --v.loopPasses;
        v.loopTickOffset -= L.lengthTick;
        --s.wrapCount;
    }
    return removed;
}

bool Midi_CutPreviewNotes(MidiEngine* e, ULONGLONG tick) {
    return Midi_CutNotes(e, e->portCount, -1, tick);
}

HRESULT Midi_SendPreviewInitialMix(MidiEngine* e, MidiEventBuffer* stream, LONGLONG time) {
    MidiPreviewState& v = e->preview;
    if (!v.initialMix) return S_FALSE;
    for (DWORD c = 0; c < 16; ++c)
        for (DWORD m : {0x7F0700u | 0xB0u | c, 0x400A00u | 0xB0u | c}) {
            // A refused send leaves the mix to be sent again with the next block.
            const HRESULT hr = stream->AddShortEvent(time, m, 0);
            if (hr != S_OK) return hr;
        }
    v.initialMix = false;
    return S_OK;
}

HRESULT Midi_StartPreview(MidiEngine* e, tKWPROJECT* p, const tKWMIDICONTEXT* c, LONGLONG mixerPosition,
                          LONGLONG position, LONG port) {
    if (!e) return E_POINTER;
    if (!Previewable(c) || port < 0) return S_FALSE;
    if (!e->prepared || port != e->portCount) return E_UNEXPECTED;
    MidiPreviewState& v = e->preview;
    MidiPortState& s = PreviewPort(e);
    ReleaseSequence(v);
    v.project = p;
    s.wrapCount = 0;
    s.startedTracks = 1;

    // The time base: a file previewed while the project plays follows the project's tempo map
    // from where playback stands (fixed for this start, so a stop of the project does not
    // move it); otherwise the tempo at the reference tick, constant.
    MidiTrackHost* host = ContextHost(c);
    const KwTrel_TempoMap* map = p ? Project_GetTempoMap(p) : nullptr;
    v.lastTempo = map ? TempoMap_BpmOf(TempoMap_GetTempoAt(map, c->previewTempoTick)) : 120.0;
    if (e->playing.load()) {
        v.timeOffset = std::max<LONGLONG>(0, mixerPosition);
        v.tickAnchor = Midi_ProjectTicks(p, v.timeOffset);
        const LONGLONG q = KWMIDI_TICKS_PER_QUARTER;
        v.barPhase = v.tickAnchor % q + ((v.tickAnchor / q) % 4) * q;
    } else {
        v.timeOffset = v.tickAnchor = v.barPhase = 0;
    }
    v.synced = !host && e->playing.load();
    const LONGLONG t0 = position >= 0 ? Midi_PreviewStreamTimeToTick(e, p, position) : 0;

    v.host = host;
    HRESULT hr = S_OK;
    if (host) {
        hr = MidiTrackHost_GetSequence(host, &v.sequence, 1);
        MidiTrackHost_BeginControllerReset(host);
        Midi_TellPlugIns(host, t0, 0, KWMIDIPLAY_KIND_PLAY, KWMIDIPLAY_START);
    } else {
        hr = MediaSequence(c, &v.sequence);
    }
    if (FAILED(hr)) return hr;
    v.initialMix = true;
    v.pending = 0;
    v.loopPasses = 0;
    v.loopTickOffset = 0;
    v.chaseNeeded = false;
    v.startTick = 0;
    if (v.sequence) v.sequence->GetStartTicks(&v.startTick);
    v.endBound = LLONG_MAX;

    const LONGLONG q = t0 <= v.startTick ? v.barPhase : v.barPhase + (t0 - v.startTick);
    ReserveChase(v);
    Midi_ChasePreview(e, q);
    if (v.sequence) v.sequence->Seek(q, kPreviewKinds);
    v.chaseRead = 0;
    // Notes a seek leaves sounding end at the first block; nothing else of the old run stays.
    s.queue.clear();
    Midi_CutPreviewNotes(e, 0);
    Midi_FillPreviewQueue(e, p, kPreviewStartEvents);
    return S_OK;
}

HRESULT Midi_StopPreview(MidiEngine* e) {
    if (!e) return E_POINTER;
    MidiPreviewState& v = e->preview;
    v.host = nullptr;
    ReleaseSequence(v);
    // What was queued goes; the notes that sound end with the next block.
    if (e->prepared && size_t(e->portCount) < e->ports.size()) {
        Midi_DropPreviewEvents(e, 0);
        Midi_CutPreviewNotes(e, 0);
    }
    return S_OK;
}

HRESULT Midi_SeekPreview(MidiEngine* e, tKWPROJECT* p, const tKWMIDICONTEXT* c, LONGLONG mixerPosition, LONG port,
                         LONGLONG position) {
    if (!e) return E_POINTER;
    ReleaseSequence(e->preview);
    return Midi_StartPreview(e, p, c, mixerPosition, position, port);
}

namespace {
// The notes a stop left sounding (it made them due at once) end at the block's start: true
// when one went out.
bool EndStoppedNotes(MidiEngine* e, LONG port, MidiEventBuffer* stream, LONGLONG position) {
    if (!e->prepared || port != e->portCount || e->preview.sequence) return false;
    bool sent = false;
    MidiNoteOff off;
    while (Midi_PopNoteOff(e, port, &off)) {
        if (stream->AddShortEvent(position, off.message & 0xFFFFFF, 0) != S_OK) {
            Midi_PushBackNoteOff(e, port, off);
            break;
        }
        sent = true;
    }
    return sent;
}
}  // namespace

HRESULT Midi_RenderPreviewBlock(MidiEngine* e, tKWPROJECT* p, const tKWMIDICONTEXT* c, LONG port,
                                MidiEventBuffer* stream, LONGLONG position, LONGLONG length) {
    if (!c || !e || !stream) return KWMIDIENG_S_NOTHING;
    if (!Previewable(c)) {
        // A stopped preview's notes still end, whatever the context says now.
        MidiBlockLocks locks(e, p, length);
        if (locks.Ok()) EndStoppedNotes(e, port, stream, position);
        return S_FALSE;
    }
    // An edit that holds the project or the engine longer than the span lasts: the block stays
    // empty, the next one sends what it held back.
    MidiBlockLocks locks(e, p, length);
    if (!locks.Ok()) {
        Midi_DeferSpan(e, port, true, position);
        return KWMIDIENG_S_NOTHING;
    }
    HRESULT result = KWMIDIENG_S_NOTHING;
    MidiPreviewState& v = e->preview;
    if (e->prepared && port == e->portCount && v.sequence) {
        Midi_TakeDeferredSpan(e, p, port, true);
        const LONGLONG T = Midi_PreviewStreamTimeToTick(e, p, position);
        if (v.chaseNeeded.exchange(false)) {
            // New data: what was queued from here on goes, the sounding notes end now, and the
            // new data is chased and read on from the same place.
            Midi_DropPreviewEvents(e, ULONGLONG(T));
            Midi_CutPreviewNotes(e, ULONGLONG(T));
            const LONGLONG at = T - SequenceBase(v) - v.loopTickOffset;
            Midi_ChasePreview(e, at);
            v.sequence->Seek(at, kPreviewKinds);
            v.chaseRead = 0;
        }
        if (v.host)
            MidiTrackHost_SendVolumePan(v.host, stream, position);
        else
            Midi_SendPreviewInitialMix(e, stream, position);
        result = Midi_RenderPreviewEvents(e, p, stream, position, position + length);
        if (result == S_FALSE) result = S_OK;
        Midi_EndDeferredSpan(e, port);
    } else if (EndStoppedNotes(e, port, stream, position)) {
        result = S_OK;
    }
    return result;
}

HRESULT Midi_OnTrackSequenceReplaced(MidiTrackHost* h) {
    MidiEngine* e = h ? h->engine : nullptr;
    if (!e) return S_FALSE;
    MidiPreviewState& v = e->preview;
    tKWPROJECT* p = Midi_Project(h->head.track ? h->head.track->project : e->context.project);
    if (p) Project_Lock(p, 1);
    // Block fills hold the read lock: none runs while the sequence is swapped.
    if (v.host == h) {
        IKwMidiSequence* fresh = nullptr;
        MidiTrackHost_GetSequence(h, &fresh, 1);
        ReleaseSequence(v);
        v.sequence = fresh;
        ReserveChase(v);
        if (v.sequence) v.sequence->GetStartTicks(&v.startTick);
        v.chaseNeeded = true;
    }
    if (p) Project_Unlock(p, 1);
    return S_FALSE;
}

HRESULT Midi_OnPreviewMessage(MidiEngine* e, tKWPROJECT* p, const tKWMIDICONTEXT* c, DWORD code, LONG port,
                              MidiEventBuffer* stream, LONGLONG mixerPosition, LONGLONG time, LONGLONG length) {
    if (!e) return E_POINTER;
    if (code == 27) {
        KwRealTimeScope realTime;
        return Midi_RenderPreviewBlock(e, p, c, port, stream, time, length);
    }
    if (code != 16 && code != 19 && code != 25) return S_OK;
    if (p) Project_Lock(p, 0);
    EnterCriticalSection(&e->lock);
    HRESULT hr = S_OK;
    if (code == 19)
        hr = Midi_StopPreview(e);
    else if (code == 16)
        hr = Midi_StartPreview(e, p, c, mixerPosition, time, port);
    else
        hr = Midi_SeekPreview(e, p, c, mixerPosition, port, time);
    LeaveCriticalSection(&e->lock);
    if (p) Project_Unlock(p, 0);
    return hr;
}
