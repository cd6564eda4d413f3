// The track host's side of playback: its resynchronisation request, the controller reset
// and volume/pan resend at a start, the note transformation and output filter each played
// event passes, and the readers of its timeline's entries. The scheduler's calls run on the
// port's worker under the project read lock and the engine lock and allocate nothing; the
// timeline's readers are made on the UI thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/midi/midisched.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/miditracksettings.h"
#include "app/project/model/modeltypes.h"

namespace {

// The offset counts bytes into the play state. The float is copied out with memcpy because the
// block is raw storage, where reading through a cast pointer could break alignment and aliasing
// rules.
float Offset(const MidiTrackHost* h, ULONG at) {
    float f = 0.0f;
    std::memcpy(&f, h->playState + at, sizeof f);
    return f;
}

// Has to run before a value is packed into a message: a bare cast would turn -5 into 251, which
// sets the top bit that MIDI data bytes must keep clear.
BYTE Clamp7(LONG v) {
    return static_cast<BYTE>(std::clamp<LONG>(v, 0, 127));
}

LONG Scaled(float offset) {
    return static_cast<LONG>(std::trunc(offset * 127.0f));
}

// Sums over every track of the sequence; no sequence counts as 0. A negative count is taken as 0,
// since converting it to size_t would give a huge number.
size_t EventCount(MidiSeqData* seq) {
    size_t n = 0;
    const LONG tracks = seq ? MidiSeq_GetTrackCount(seq) : 0;
    for (LONG i = 0; i < tracks; ++i) {
        MidiSeqTrack* t = nullptr;
        if (MidiSeq_GetTrack(seq, i, &t) == S_OK && t) n += size_t(std::max<LONG>(0, t->eventCount));
    }
    return n;
}

}  // namespace

void MidiTrackHost_SetResync(MidiTrackHost* h, DWORD value, DWORD bits, LONG port) {
    if (!h) return;
    if (value) {
        // Port first, then the reason bits, then resync: the flag that GetResync tests goes up
        // only after the details it announces are stored.
        if (bits & KWMIDIRS_PORT) h->resyncPort = port;
        h->resyncFlags |= bits;
        h->resync = 1;
    } else {
        // fetch_and returns the bits from before the change, so they are masked again to get what
        // remains. With flags 5 and bits 1 it returns 5, left becomes 4, and resync stays up for
        // the other reason.
        const DWORD left = h->resyncFlags.fetch_and(~bits) & ~bits;
        if (!(left & KWMIDIRS_PORT)) h->resyncPort = -1;
        if (!left) h->resync = 0;
    }
}

HRESULT MidiTrackHost_GetResync(MidiTrackHost* h, DWORD* flags, LONG* port) {
    if (!h || !h->resync) return S_FALSE;
    if (flags) *flags = h->resyncFlags;
    if (port) *port = h->resyncPort;
    return S_OK;
}

// Puts the playback state back to its starting values and arms both resends. It sends nothing
// itself; MidiTrackHost_SendControllerReset and MidiTrackHost_SendVolumePan do that afterwards.
// The host must not be null.
HRESULT MidiTrackHost_BeginControllerReset(MidiTrackHost* h) {
    MidiTrackHost_VolPanResend(h).store(1);
    h->cursor = -1;
    h->pending = 0;
    h->loopPasses = 0;
    h->loopTickOffset = 0;
    h->resetArmed = 1;
    MidiCtrlReset_Clear(&h->resets);
    // The channels the data uses now (edits since it was attached count).
    if (h->sequence) h->usedMask = MidiSeq_GetUsedChannels(h->sequence);
    return S_OK;
}

HRESULT MidiTrackHost_SendControllerReset(MidiTrackHost* h, tKWPROJECT* project) {
    h->resetArmed = 0;
    const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
    const KWMIDIEVENT* m = nullptr;
    // The list is walked to its end even when there is no port service to send with. The mask
    // keeps the three bytes of a short message.
    while (MidiCtrlReset_Next(&h->resets, &m) == S_OK && m)
        if (svc && svc->sendNow) svc->sendNow(project, h->portIndex, m->message & 0xFFFFFF);
    return S_OK;
}

// Adds one volume and one pan controller for each channel in usedMask, if the resend is armed.
// Without a stream it leaves the resend armed for a later call; with a stream but no used channels
// it disarms and still returns KWMIDIENG_S_NOTHING.
HRESULT MidiTrackHost_SendVolumePan(MidiTrackHost* h, MidiEventBuffer* stream, LONGLONG time) {
    if (!MidiTrackHost_VolPanResend(h).load() || !stream) return KWMIDIENG_S_NOTHING;
    HRESULT last = KWMIDIENG_S_NOTHING;
    const LONG trackVolume = Scaled(Offset(h, KWMIDIPS_TRACKVOLUME));
    const LONG trackPan = Scaled(Offset(h, KWMIDIPS_TRACKPAN));
    for (DWORD c = 0; c < 16; ++c) {
        if (!(h->usedMask & (1u << c))) continue;
        // Each offset is truncated separately, then the sum is clamped. A last volume of 100 with
        // a track offset of -0.25 (-31) and a channel offset of 0.1 (12) gives 81.
        const BYTE volume =
            Clamp7(h->lastVolume[c] + trackVolume + Scaled(Offset(h, KWMIDIPS_CHANNELVOLUME + 4 * c)));
        const BYTE pan = Clamp7(h->lastPan[c] + trackPan + Scaled(Offset(h, KWMIDIPS_CHANNELPAN + 4 * c)));
        // Status, controller number and value go in the low, middle and high byte: volume 81 on
        // channel 2 is 0x5107B2.
        stream->AddShortEvent(time, (0xB0 | c) | (7u << 8) | (DWORD(volume) << 16), 0);
        last = stream->AddShortEvent(time, (0xB0 | c) | (10u << 8) | (DWORD(pan) << 16), 0);
    }
    MidiTrackHost_VolPanResend(h).store(0);
    return last;
}

// Returns S_OK only if the message was rewritten; S_FALSE means it stands as it was and should
// still be used. Channel transposition and key shift are added up: 2 and -5 make -3, so 0x643C90
// (key 60) becomes 0x643990 (key 57).
HRESULT MidiTrackHost_TransformNote(MidiTrackHost* h, DWORD* message, LONG projectKey) {
    const DWORD m = *message;
    const DWORD kind = m & 0xF0;
    if ((m & KWMIDIEVENT_LONG) || (kind != 0x90 && kind != 0xA0)) return S_FALSE;
    const DWORD channel = m & 0x0F;
    const LONG semis = h->transpose[channel] + MidiTrackHost_KeyShift(h, LONG(channel), projectKey);
    if (semis == 0) return S_FALSE;
    // A note pushed out of range lands on the edge and is not dropped: key 126 raised by 5 plays
    // as 127.
    const BYTE key = Clamp7(LONG((m >> 8) & 0xFF) + semis);
    *message = (m & ~0xFF00u) | (DWORD(key) << 8);
    return S_OK;
}

HRESULT MidiTrackHost_FilterOutputEvent(MidiTrackHost* h, DWORD* message, BOOL allowMuted) {
    const tKWTRACK* t = h->head.track;
    if (t && (t->flags & KWTRACK_FLAG_REMOVED)) return S_FALSE;
    DWORD m = *message;
    if (m & KWMIDIEVENT_LONG) return S_OK;
    const DWORD kind = m & 0xF0, channel = m & 0x0F;
    // Mute stops 0x90 messages only. Controllers still pass and update the remembered volume and
    // pan, so these are current when the track sounds again.
    if (kind == 0x90 && h->head.mute && !allowMuted) return S_FALSE;
    if (kind == 0xB0) {
        const DWORD controller = (m >> 8) & 0x7F;
        const LONG value = LONG((m >> 16) & 0x7F);
        if (controller == 7) {
            // The value is remembered before the track offset is added, because SendVolumePan adds
            // the offsets itself; storing the adjusted value would count them twice. With 100 and
            // an offset of 0.25 (31), 100 is kept and 127 is sent, clamped from 131.
            h->lastVolume[channel] = BYTE(value);
            m = (m & ~0xFF0000u) | (DWORD(Clamp7(value + Scaled(Offset(h, KWMIDIPS_TRACKVOLUME)))) << 16);
        } else if (controller == 10) {
            h->lastPan[channel] = BYTE(value);
            m = (m & ~0xFF0000u) | (DWORD(Clamp7(value + Scaled(Offset(h, KWMIDIPS_TRACKPAN)))) << 16);
        }
    }
    *message = m & 0xFFFFFF;
    return S_OK;
}

tKWLIST* MidiTrackHost_GetEngineRecord(MidiTrackHost* h) {
    return h ? h->head.timeline : nullptr;
}

HRESULT MidiTrackHost_SetEngineRecord(MidiTrackHost* h, tKWLIST* record) {
    if (!h) return E_POINTER;
    h->head.timeline = record;
    return S_OK;
}

// Builds two tables in locals and swaps them in at the end. eventReaders owns one reader per
// distinct event, while entryReaders runs parallel to the timeline, so index i there belongs to
// entry i and is null where the entry has no event.
HRESULT MidiTrackHost_AttachTimeline(MidiTrackHost* h, tKWLIST* timeline) {
    if (!h) return E_POINTER;
    const LONG n = timeline ? timeline->nItems : 0;
    std::vector<MidiFilterView*> readers;
    std::vector<std::pair<const void*, MidiFilterView*>> kept;
    HRESULT hr = S_OK;
    try {
        readers.assign(size_t(n), nullptr);
        // The total over all tracks is an upper limit for one reader's chase, so the space can be
        // reserved here, on the UI thread, and not during playback.
        const size_t events = EventCount(h->sequence);
        for (LONG i = 0; i < n; ++i) {
            const auto* entry = static_cast<const tKWTIMELINEENTRY*>(KwList_ItemPtr(timeline, i));
            if (!entry->event) continue;
            // Events already handled in this pass are looked up first: two entries that share an
            // event share its reader, and it is listed once for release.
            auto mine = std::find_if(kept.begin(), kept.end(), [&](const auto& p) { return p.first == entry->event; });
            if (mine != kept.end()) {
                readers[size_t(i)] = mine->second;
                continue;
            }
            // One reader per event, kept across rebuilds while the event stays on the timeline.
            auto old = std::find_if(h->eventReaders.begin(), h->eventReaders.end(),
                                    [&](const auto& p) { return p.first == entry->event; });
            MidiFilterView* r = nullptr;
            if (old != h->eventReaders.end()) {
                r = old->second;
                // Taking the pair out of the old list moves ownership to this pass. Whatever is
                // still in that list after the loop is released.
                h->eventReaders.erase(old);
            } else {
                IKwMidiFilterView* made = nullptr;
                hr = MidiTrackHost_CreateView(h, &made);
                if (FAILED(hr)) break;
                r = static_cast<MidiFilterView*>(made);
            }
            MidiFilterView_ReserveChase(r, events);
            // The event's pitch transposes what its reader plays (whole semitones).
            MidiFilterView_SetTranspose(r, -1, LONG(std::lround(entry->event->pitch)));
            kept.emplace_back(entry->event, r);
            readers[size_t(i)] = r;
        }
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    // Readers of events that left the timeline go.
    for (auto& p : h->eventReaders) p.second->Release();
    // After the swap kept holds the old pairs, whose readers are already released; it only goes
    // out of scope and must not be used again.
    h->eventReaders.swap(kept);
    // A failed build leaves no entry readers and a null timeline, so a half-filled table is never
    // paired with the list. Readers already kept stay in eventReaders and can be reused by the
    // next attach.
    if (FAILED(hr)) readers.clear();
    h->entryReaders.swap(readers);
    MidiTrackHost_SetEngineRecord(h, FAILED(hr) ? nullptr : timeline);
    // A playing port reads the track anew from where it is.
    MidiTrackHost_SetResync(h, 1, KWMIDIRS_CHASE, -1);
    return hr;
}
