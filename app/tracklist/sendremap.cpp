// Send and port renumbering after a bus removal (see sendremap.h). A handful of calls per
// structural mixer edit, each a walk over the project's tracks.
#include "app/tracklist/sendremap.h"

#include <algorithm>
#include <cstring>

#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/envelopes/envelope.h"

namespace {

constexpr uint32_t kSendPostFader = KWTRACKSEND_FOLLOWS_VOLUME;
constexpr LONG kFirstFxSendId = KWENV_ID_FXSEND + 1;

// An entry as a new track has it: its kind bit kept, silent, centred, the default pan type.
void ClearSend(tKWTRACKSEND& s, bool postFader) {
    s.flags = (s.flags & ~kSendPostFader) | (postFader ? kSendPostFader : 0u);
    s.level = 0.0f;
    const float centre = 0.0f;
    std::memcpy(&s.reserved[0], &centre, sizeof centre);  // pan
    s.reserved[1] = Prefs_Get()->trackPanType;
}

// Entry `at` of `count` used entries leaves: the ones behind it move down, the last is cleared.
void DropSend(tKWTRACKSEND* sends, LONG count, LONG at, bool postFader) {
    if (at >= count) return;
    for (LONG i = at; i + 1 < count; ++i) sends[i] = sends[i + 1];
    ClearSend(sends[count - 1], postFader);
}

bool HasEnvelopeIn(const EnvelopeSet* set, LONG first, LONG last) {
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        const Envelope* e = Envelope_GetAt(set, i);
        if (e && e->id >= first && e->id <= last) return true;
    }
    return false;
}

// The send envelope `removed` leaves; the ids behind it, up to `last`, move down one.
void DropSendEnvelope(EnvelopeSet* set, LONG removed, LONG last) {
    Envelope_Remove(set, removed);
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        Envelope* e = Envelope_GetAt(set, i);
        if (e && e->id > removed && e->id <= last) --e->id;
    }
}

// One send kind's removal on every audio track: entry `at` of `count` entries and envelope
// `firstId` leave; a sub bus's removal also renumbers the output index. A track that changes is
// saved first.
void DropSendOnTracks(tKWPROJECT* p, bool busSends, LONG at, LONG count, LONG firstId, BOOL undo) {
    const LONG lastId = busSends ? KWENV_ID_BUSSEND + KWTRACK_BUSSENDS - 1 : kFirstFxSendId + KWTRACK_FXSENDS - 1;
    const LONG removedBus = at;
    ProjectWriteLock lock(p);
    const LONG n = Project_GetTrackCount(p);
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t || t->kind != KWTRACK_AUDIO) continue;
        tKWTRACKSEND* table = busSends ? t->busSends : t->fxSends;
        tKWTRACKSEND sends[KWTRACK_FXSENDS > KWTRACK_BUSSENDS ? KWTRACK_FXSENDS : KWTRACK_BUSSENDS];
        std::memcpy(sends, table, sizeof(tKWTRACKSEND) * size_t(count));
        DropSend(sends, count, at, !busSends);
        bool changed = std::memcmp(sends, table, sizeof(tKWTRACKSEND) * size_t(count)) != 0;
        LONG_PTR output = t->outputBus;
        if (busSends && output >= removedBus) {
            output = output == removedBus ? 0 : output - 1;
            changed = true;
        }
        const bool envelopes = HasEnvelopeIn(&t->envelopes, firstId, lastId);
        if (!changed && !envelopes) continue;
        if (undo) Undo_SaveTrack(p, t, KWUNDO_TRACKAUDIOENV, FALSE);
        std::memcpy(table, sends, sizeof(tKWTRACKSEND) * size_t(count));
        t->outputBus = output;
        if (envelopes) DropSendEnvelope(&t->envelopes, firstId, lastId);
    }
}

}  // namespace

HRESULT TrackList_RemapBusSends(tKWPROJECT* project, LONG removedBus, LONG busCount, BOOL undo) {
    if (!project) return E_POINTER;
    if (removedBus < 1 || removedBus > std::min<LONG>(busCount, KWTRACK_BUSSENDS)) return E_INVALIDARG;
    // The renderer reads the send to bus n from entry n (entry 0 would be the master's), so the
    // used entries are 1..busCount; the send envelope of bus n is id 3 + n.
    const LONG entries = std::min<LONG>(busCount + 1, KWTRACK_BUSSENDS);
    DropSendOnTracks(project, true, removedBus, entries, KWENV_ID_BUSSEND - 1 + removedBus, undo);
    // A fader that showed a bus send would now show another bus's: every header shows volume.
    TrackList_ResetFaderModesToVolume(nullptr);
    return S_OK;
}

HRESULT TrackList_RemapFxSends(tKWPROJECT* project, LONG removedFx, LONG fxCount, BOOL undo) {
    if (!project) return E_POINTER;
    fxCount = std::min<LONG>(fxCount, KWTRACK_FXSENDS);
    if (removedFx < 0 || removedFx >= fxCount) return E_INVALIDARG;
    DropSendOnTracks(project, false, removedFx, fxCount, kFirstFxSendId + removedFx, undo);
    return S_OK;
}

HRESULT TrackList_RemapMidiTrackPorts(tKWPROJECT* project, LONG removedPort, LONG lastPort, BOOL undo) {
    if (!project) return E_POINTER;
    if (removedPort < 0) return S_FALSE;
    ProjectWriteLock lock(project);
    const LONG n = Project_GetTrackCount(project);
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(project, i);
        if (!t || t->kind != KWTRACK_MIDI) continue;
        tKWMIDIOBJECT* o = Track_GetMidiObject(t);
        if (!o) continue;
        const LONG port = o->port;
        LONG target = port;
        if (port >= 0 && lastPort <= 0)
            target = -1;  // the removed port was the only one
        else if (port == removedPort)
            target = 0;
        else if (port > removedPort)
            target = port - 1;  // its port moved down the list
        if (target != port) {
            if (undo) Undo_SaveTrack(project, t, KWUNDO_TRACK, FALSE);
            o->ops->setOutputPort(o, target);
        }
        o->ops->release(o);
    }
    return S_OK;
}
