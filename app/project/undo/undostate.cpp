// Capture and restore of the state behind each record id, through the persistence
// dispatcher where it has a record and directly where the model has none yet (the summary,
// track order). Keys: key[0] is entry +16, key[1] +20, key[2] +24. Restores run with recording
// suspended and the project write lock held by the undo store.
#include <cstring>
#include <new>
#include <vector>

#include "app/project/files/looprecords.h"
#include "app/project/files/mediaref.h"
#include "app/project/files/mixerlink.h"
#include "app/project/files/persist.h"
#include "app/project/files/projrecords.h"
#include "app/project/files/streamio.h"
#include "app/project/files/trackrecords.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/undo/undostore.h"
#include "app/render/stretchmarkers.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/streampos.h"
#include "kernel/plugins/fxgraph.h"
#include "platform/memory.h"

namespace {

constexpr auto& Pos = KwStream_Tell;

HRESULT PutI32(IStream* s, DWORD v) {
    KwRecord<4> r;
    r.I32(0, v);
    return r.Write(s);
}

HRESULT GetI32(IStream* s, DWORD* v) {
    KwRecord<4> r;
    HRESULT hr = r.Read(s);
    if (SUCCEEDED(hr)) *v = r.U32(0);
    return hr;
}

tKWLIST** ProjectMarkerList(tKWPROJECT* p, DWORD id) {
    if (id == UndoId("mark") || id == UndoId("mkls")) return &p->markers;
    if (id == UndoId("tmrk") || id == UndoId("tmls")) return &p->timeMarkers;
    if (id == UndoId("cmrk") || id == UndoId("cmls")) return &p->commandMarkers;
    return nullptr;
}

void ClearMarkers(tKWLIST* list) {
    if (!list) return;
    for (LONG i = list->nItems; i-- > 0;) {
        _kwtrelmarker* m = Marker_Get(list, i);
        if (m && m->comment) GlobalFree(m->comment);
        if (m) m->comment = nullptr;
    }
    KwList_DeleteList(list, 0, list->nItems, FALSE);
}

HRESULT CaptureMarkers(tKWLIST* list, IStream* s, LONG* count) {
    const LONG n = list ? list->nItems : 0;
    *count = n;
    HRESULT hr = S_OK;
    for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) hr = Marker_Persist(Marker_Get(list, i), s, TRUE);
    return hr;
}

HRESULT RestoreMarkers(tKWLIST* list, IStream* s, LONG count) {
    if (!list) return E_UNEXPECTED;
    ClearMarkers(list);
    HRESULT hr = S_OK;
    for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) hr = Marker_Create(s, TRUE, list, -1);
    return hr;
}

// The project summary: count, then per item its id and text (the file record writes nothing at
// all for an empty summary, which a snapshot could not tell from a missing one).
HRESULT CaptureSummary(tKWPROJECT* p, IStream* s) {
    const _summarylisttag& sum = p->summary;
    const DWORD n = sum.items ? sum.count : 0;
    HRESULT hr = PutI32(s, n);
    for (DWORD i = 0; i < n && SUCCEEDED(hr); ++i) {
        const char* text = sum.items[i].text ? sum.items[i].text : "";
        hr = PutI32(s, sum.items[i].id);
        if (SUCCEEDED(hr)) hr = PutI32(s, ProjFile_WideFieldBytes(text));
        if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, text, ProjFile_WideFieldBytes(text));
    }
    return hr;
}

HRESULT RestoreSummary(tKWPROJECT* p, IStream* s) {
    DWORD n = 0;
    HRESULT hr = GetI32(s, &n);
    if (FAILED(hr)) return hr;
    if (n > 1024) return KWERR_UNDOCORRUPT;
    KwSummary_Free(&p->summary);
    for (DWORD i = 0; i < n && SUCCEEDED(hr); ++i) {
        DWORD id = 0, bytes = 0;
        hr = GetI32(s, &id);
        if (SUCCEEDED(hr)) hr = GetI32(s, &bytes);
        if (FAILED(hr)) break;
        if (bytes > 2 * 4096 + 2) return KWERR_UNDOCORRUPT;
        std::vector<char> text(bytes / 2 + 2, 0);
        hr = ProjFile_ReadWideString(s, text.data(), static_cast<DWORD>(text.size()), bytes);
        if (SUCCEEDED(hr)) hr = KwSummary_SetItem(&p->summary, id, text.data());
    }
    return hr;
}

// The event snapshot: every field the model keeps of an event, so that an undone edit gives
// back the event exactly (the file record leaves out the derived and internal fields).
constexpr DWORD kEventRecord = 96;

HRESULT CaptureEvent(const tKWEVENT* e, IStream* s) {
    KwRecord<kEventRecord> r;
    r.I32(0, kEventRecord);
    r.I32(4, e->flags);
    r.I64(8, static_cast<uint64_t>(e->start));
    r.I64(16, static_cast<uint64_t>(e->length));
    r.I64(24, static_cast<uint64_t>(e->mediaOffset));
    r.F32(32, e->pitch);
    r.F32(36, e->rate);
    r.I64(40, static_cast<uint64_t>(e->snapOffset));
    r.F32(48, e->fades.gain);
    r.I32(52, e->fades.flags);
    r.I32(56, static_cast<uint32_t>(e->fades.curveIn));
    r.I32(60, static_cast<uint32_t>(e->fades.curveOut));
    r.I64(64, static_cast<uint64_t>(e->fades.fadeIn));
    r.I64(72, static_cast<uint64_t>(e->fades.fadeOut));
    r.I32(80, e->dataType);
    r.I64(88, e->objectId);
    return r.Write(s);
}

HRESULT ReadEventRecord(IStream* s, KwRecord<kEventRecord>* r) {
    HRESULT hr = r->Read(s);
    if (FAILED(hr)) return hr;
    return r->U32(0) == kEventRecord ? S_OK : KWERR_UNDOCORRUPT;
}

void ApplyEventRecord(tKWEVENT* e, const KwRecord<kEventRecord>& r) {
    e->flags = r.U32(4);
    e->start = r.S64(8);
    e->length = r.S64(16);
    e->mediaOffset = r.S64(24);
    e->pitch = r.GetF32(32);
    e->rate = r.GetF32(36);
    e->snapOffset = r.S64(40);
    e->fades.gain = r.GetF32(48);
    e->fades.flags = r.U32(52);
    e->fades.curveIn = r.S32(56);
    e->fades.curveOut = r.S32(60);
    e->fades.fadeIn = r.S64(64);
    e->fades.fadeOut = r.S64(72);
    e->dataType = r.U32(80);
    e->objectId = r.U64(88);
}

// Re-creates an event at list index `at` from its snapshot.
HRESULT RestoreEventAt(tKWPROJECT* p, tKWTRACK* t, LONG at, IStream* s) {
    KwRecord<kEventRecord> r;
    HRESULT hr = ReadEventRecord(s, &r);
    if (FAILED(hr)) return hr;
    tKWEVENT* e = nullptr;
    hr = Event_Create(&e, p, t, r.S64(8), r.S64(16), r.S64(24), FALSE);
    if (FAILED(hr) || !e) return FAILED(hr) ? hr : E_FAIL;
    ApplyEventRecord(e, r);
    // The list order is the captured one, ties between equal starts included.
    const LONG now = Event_GetIndex(e);
    if (now != at && at >= 0 && at < t->events->nItems) {
        void* word = e;
        KwList_DeleteList(t->events, now, 1, FALSE);
        KwList_InsertList(t->events, at, &word, 1);
    }
    return S_OK;
}

// Tempo map snapshots: the header and each change with every field (grid units and order
// marks included, which the file record does not keep).
HRESULT CaptureTempoChange(const KwTrel_TempoEvent* c, IStream* s) {
    KwRecord<56> r;
    r.I32(0, 56);
    r.I64(4, static_cast<uint64_t>(c->time));
    r.I64(12, static_cast<uint64_t>(c->tick));
    r.I32(20, c->tempo);
    r.I32(24, static_cast<uint32_t>(c->key));
    r.I32(28, c->timeSig);
    r.I32(32, c->reserved1);
    r.I32(36, c->orderMark);
    r.I32(40, c->reserved2);
    r.F64(44, c->gridUnit);
    return r.Write(s);
}

HRESULT ReadTempoChange(IStream* s, KwTrel_TempoEvent* c) {
    KwRecord<56> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    if (r.U32(0) != 56) return KWERR_UNDOCORRUPT;
    c->time = r.S64(4);
    c->tick = r.S64(12);
    c->tempo = r.U32(20);
    c->key = r.S32(24);
    c->timeSig = r.U32(28);
    c->reserved1 = r.U32(32);
    c->orderMark = r.U32(36);
    c->reserved2 = r.U32(40);
    c->gridUnit = r.GetF64(44);
    return S_OK;
}

HRESULT CaptureTempoHeader(const KwTrel_TempoMap* m, IStream* s) {
    KwRecord<56> r;
    r.I32(0, 56);
    r.I32(4, m->ticksPerQuarter);
    r.I32(8, m->defaultTempo);
    r.I32(12, static_cast<uint32_t>(m->defaultKey));
    r.I32(16, m->defaultTimeSig);
    r.I32(20, m->initialTempo);
    r.I32(24, static_cast<uint32_t>(m->initialKey));
    r.I64(28, static_cast<uint64_t>(m->tickOffset));
    r.I64(36, static_cast<uint64_t>(m->timeOffset));
    r.F64(44, m->defaultGridUnit);
    return r.Write(s);
}

HRESULT RestoreTempoHeader(KwTrel_TempoMap* m, IStream* s) {
    KwRecord<56> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    if (r.U32(0) != 56 || r.U32(4) == 0) return KWERR_UNDOCORRUPT;
    m->ticksPerQuarter = r.U32(4);
    m->defaultTempo = r.U32(8);
    m->defaultKey = r.S32(12);
    m->defaultTimeSig = r.U32(16);
    m->initialTempo = r.U32(20);
    m->initialKey = r.S32(24);
    m->tickOffset = r.S64(28);
    m->timeOffset = r.S64(36);
    m->defaultGridUnit = r.GetF64(44);
    return S_OK;
}

// A track's mix block and loop information, every field.
HRESULT CaptureMix(const tKWTRACK* t, IStream* s) {
    KwRecord<40 + 16 * (KWTRACK_FXSENDS + KWTRACK_BUSSENDS)> r;
    size_t at = 0;
    r.I32(at, t->mixTypeCode), at += 4;
    r.F32(at, t->volume), at += 4;
    r.F32(at, t->mixFloat2), at += 4;
    for (DWORD w : t->mixPrefs) r.I32(at, w), at += 4;
    for (DWORD w : t->mixPrefs2) r.I32(at, w), at += 4;
    r.I64(at, static_cast<uint64_t>(t->outputBus)), at += 8;
    for (const tKWTRACKSEND& x : t->fxSends) {
        r.I32(at, x.flags), r.F32(at + 4, x.level), r.I32(at + 8, x.reserved[0]), r.I32(at + 12, x.reserved[1]);
        at += 16;
    }
    for (const tKWTRACKSEND& x : t->busSends) {
        r.I32(at, x.flags), r.F32(at + 4, x.level), r.I32(at + 8, x.reserved[0]), r.I32(at + 12, x.reserved[1]);
        at += 16;
    }
    return r.Write(s);
}

HRESULT RestoreMix(tKWTRACK* t, IStream* s) {
    KwRecord<40 + 16 * (KWTRACK_FXSENDS + KWTRACK_BUSSENDS)> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    size_t at = 0;
    t->mixTypeCode = r.U32(at), at += 4;
    t->volume = r.GetF32(at), at += 4;
    t->mixFloat2 = r.GetF32(at), at += 4;
    for (DWORD& w : t->mixPrefs) w = r.U32(at), at += 4;
    for (DWORD& w : t->mixPrefs2) w = r.U32(at), at += 4;
    if (t->kind == KWTRACK_AUDIO) t->outputBus = static_cast<LONG_PTR>(r.S64(at));
    at += 8;
    for (tKWTRACKSEND& x : t->fxSends) {
        x.flags = r.U32(at), x.level = r.GetF32(at + 4), x.reserved[0] = r.U32(at + 8), x.reserved[1] = r.U32(at + 12);
        at += 16;
    }
    for (tKWTRACKSEND& x : t->busSends) {
        x.flags = r.U32(at), x.level = r.GetF32(at + 4), x.reserved[0] = r.U32(at + 8), x.reserved[1] = r.U32(at + 12);
        at += 16;
    }
    return S_OK;
}

// The loop head and the loop's number. The sample data, its format and the slices are
// rebuilt from the media at run time and are not part of an undo step.
HRESULT CaptureLoopInfo(const tKWLOOPINFO* li, IStream* s) {
    KwRecord<88> r;
    const tKWLOOPCHUNK& c = li->chunk;
    r.I32(0, c.flags);
    r.I32(4, LoopHead_RootWord(c));
    r.I32(8, c.beats);
    r.I32(12, c.beatsPerMeasure | (DWORD(c.beatUnit) << 16));
    r.F32(16, c.tempo);
    r.I32(20, li->id);
    r.F32(24, c.reserved);
    return r.Write(s);
}

HRESULT RestoreLoopInfo(tKWLOOPINFO* li, IStream* s) {
    KwRecord<88> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    tKWLOOPCHUNK& c = li->chunk;
    c.flags = r.U32(0);
    LoopHead_SetRootWord(c, r.U32(4));
    c.beats = r.U32(8);
    c.beatsPerMeasure = static_cast<WORD>(r.U32(12));
    c.beatUnit = static_cast<WORD>(r.U32(12) >> 16);
    c.tempo = r.GetF32(16);
    li->id = r.U32(20);
    c.reserved = r.GetF32(24);
    return S_OK;
}

// A loop's stretch words (and with `deep` its markers and beat points), read whole into a set
// of their own before they replace the track's; the segments are built again from them.
HRESULT RestoreStretchSet(tKWTRACK* t, IStream* s, bool deep) {
    tKWSTRETCHMARKERS read{};
    HRESULT hr = StretchMarkers_Create(s, &read, deep);
    if (FAILED(hr)) {
        Stretch_FreeMarkerLists(&read);
        return hr;
    }
    tKWSTRETCHMARKERS& set = t->loopInfo.markers;
    if (deep) {
        Stretch_FreeMarkerLists(&set);
        set = read;
    } else {
        set.paramA = read.paramA;
        set.paramB = read.paramB;
        set.stretchMode = read.stretchMode;
        set.sensitivity = read.sensitivity;
        set.gridResolution = read.gridResolution;
    }
    if (LoopInfo_Frames(&t->loopInfo) > 0) hr = Stretch_BuildMarkerSegments(&t->loopInfo, 0, nullptr);
    Track_FlagRebuild(t);
    return hr;
}

// A whole track: its record with mix block, FX and loop head (the file's form), then the
// exact mix block, loop information, events and markers.
HRESULT CaptureWholeTrack(tKWTRACK* t, IStream* s) {
    HRESULT hr = Track_Persist(t, s, TRUE, FALSE);
    if (SUCCEEDED(hr)) hr = CaptureMix(t, s);
    if (SUCCEEDED(hr)) hr = CaptureLoopInfo(&t->loopInfo, s);
    const LONG n = Track_GetEventCount(t);
    if (SUCCEEDED(hr)) hr = PutI32(s, static_cast<DWORD>(n));
    for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) hr = CaptureEvent(Track_GetEvent(t, i), s);
    LONG markers = 0;
    if (SUCCEEDED(hr)) hr = PutI32(s, static_cast<DWORD>(t->markers ? t->markers->nItems : 0));
    if (SUCCEEDED(hr)) hr = CaptureMarkers(t->markers, s, &markers);
    // The track record is written without its event part, so the envelopes follow on their own.
    if (SUCCEEDED(hr)) hr = Project_PersistObject(&t->envelopes, KWPERSIST_ENVELOPESET, t, s, TRUE, nullptr);
    return hr;
}

// Into `existing` (its own fields replaced) or as a new track at index.
HRESULT RestoreWholeTrack(tKWPROJECT* p, tKWTRACK* existing, LONG index, IStream* s) {
    tKWTRACK* t = existing;
    HRESULT hr = Track_Create(s, TRUE, p, existing ? nullptr : &t, index, existing != nullptr, FALSE);
    if (FAILED(hr) || !t) return FAILED(hr) ? hr : E_UNEXPECTED;
    hr = RestoreMix(t, s);
    if (SUCCEEDED(hr)) hr = RestoreLoopInfo(&t->loopInfo, s);
    DWORD n = 0;
    if (SUCCEEDED(hr)) hr = GetI32(s, &n);
    if (SUCCEEDED(hr) && n > 10000000) hr = KWERR_UNDOCORRUPT;
    for (DWORD i = 0; i < n && SUCCEEDED(hr); ++i) hr = RestoreEventAt(p, t, static_cast<LONG>(i), s);
    DWORD markers = 0;
    if (SUCCEEDED(hr)) hr = GetI32(s, &markers);
    if (SUCCEEDED(hr) && markers > 1000000) hr = KWERR_UNDOCORRUPT;
    if (SUCCEEDED(hr) && markers && !t->markers)
        hr = KwList_CreateExZ(&t->markers, sizeof(void*), 0, 0, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
    if (SUCCEEDED(hr) && t->markers) hr = RestoreMarkers(t->markers, s, static_cast<LONG>(markers));
    if (SUCCEEDED(hr)) hr = Project_CreateObject(KWPERSIST_ENVELOPESET, p, t, 0, s, TRUE, nullptr);
    t->flags |= KWTRACK_FLAG_REBUILD;
    return hr;
}

// A MIDI record goes to the MIDI library's handlers, with the entry's kind and its
// counterpart's.
HRESULT MidiRecord(tKWPROJECT* p, const UndoEntry* e, IStream* s, bool capture) {
    const tKWMIDIUNDOHANDLERS* m = UndoServices_MidiHandlers();
    if (!m) return E_UNEXPECTED;
    const LONG other = Undo_InvertEntryKind(e->id, e->kind);
    if (e->id == UndoId("mide")) {
        return capture ? m->writeRange(s, p, e->key[0], e->key[1], e->key[2], e->key[3], -1, -1, e->kind, other, nullptr)
                       : m->readRange(s, p, e->key[0], e->key[1], e->key[2], e->key[3], e->kind, other, nullptr);
    }
    return capture ? m->writeState(s, p, e->key[0], e->key[1], e->key[2], e->kind, other, nullptr)
                   : m->readState(s, p, e->key[0], e->key[1], e->key[2], e->kind, other, nullptr);
}

HRESULT CaptureTrack(tKWPROJECT* p, UndoEntry* e, IStream* s) {
    const DWORD id = e->id;
    tKWTRACK* t = Project_GetTrack(p, e->key[0]);
    if (id == UndoId("trak") || id == UndoId("trkm")) {
        if (e->kind == 2) return S_OK;
        if (!t) return E_UNEXPECTED;
        return CaptureWholeTrack(t, s);
    }
    if (id == UndoId("tklo")) {
        const LONG n = Project_GetTrackCount(p);
        e->key[0] = n;
        HRESULT hr = S_OK;
        for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) hr = PutI32(s, Project_GetTrack(p, i)->id);
        return hr;
    }
    if (!t) return E_UNEXPECTED;
    if (id == UndoId("tkls")) {
        const LONG n = Track_GetEventCount(t);
        e->key[1] = n;
        HRESULT hr = S_OK;
        for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) hr = CaptureEvent(Track_GetEvent(t, i), s);
        return hr;
    }
    if (id == UndoId("tkev")) {
        tKWEVENT* ev = Track_GetEvent(t, e->key[1]);
        return ev ? CaptureEvent(ev, s) : E_UNEXPECTED;
    }
    if (id == UndoId("tkhd")) return Project_PersistObject(t, KWPERSIST_TRACK, nullptr, s, FALSE, nullptr);
    if (id == UndoId("tkau")) return CaptureMix(t, s);
    if (id == UndoId("tkes")) return Project_PersistObject(&t->envelopes, KWPERSIST_ENVELOPESET, t, s, TRUE, nullptr);
    if (id == UndoId("tkac")) return CaptureLoopInfo(&t->loopInfo, s);
    if (id == UndoId("tksi")) return StretchMarkers_Persist(&t->loopInfo.markers, s, FALSE);
    if (id == UndoId("tksm")) return StretchMarkers_Persist(&t->loopInfo.markers, s, TRUE);
    if (id == UndoId("tkfl")) {
        const LONG n = t->kind == KWTRACK_AUDIO ? Track_GetFxCount(t) : 0;
        e->key[1] = n;
        HRESULT hr = S_OK;
        for (LONG i = 0; i < n && SUCCEEDED(hr); ++i)
            hr = Project_PersistObject(Track_GetFxEntry(t, i), KWPERSIST_FX, t, s, FALSE, nullptr);
        return hr;
    }
    if (id == UndoId("tkml")) {
        LONG n = 0;
        HRESULT hr = CaptureMarkers(t->markers, s, &n);
        e->key[1] = n;
        return hr;
    }
    return E_UNEXPECTED;
}

HRESULT RestoreTrack(tKWPROJECT* p, const UndoEntry* e, IStream* s) {
    const DWORD id = e->id;
    if (id == UndoId("trak") || id == UndoId("trkm")) {
        if (e->kind == 1) return RestoreWholeTrack(p, nullptr, e->key[0], s);
        tKWTRACK* t = Project_GetTrack(p, e->key[0]);
        if (!t) return E_UNEXPECTED;
        if (e->kind == 2) return Project_RemoveTrack(p, t, FALSE);
        Track_DeleteAllEvents(p, t);
        if (t->kind == KWTRACK_AUDIO) Track_ReleaseAllFx(t);
        return RestoreWholeTrack(p, t, e->key[0], s);
    }
    if (id == UndoId("tklo")) {
        const LONG n = e->key[0];
        if (n < 0 || n > 100000) return KWERR_UNDOCORRUPT;
        std::vector<DWORD> ids(static_cast<size_t>(n));
        for (LONG i = 0; i < n; ++i) {
            HRESULT hr = GetI32(s, &ids[static_cast<size_t>(i)]);
            if (FAILED(hr)) return hr;
        }
        tKWLIST* list = Project_GetTracks(p);
        for (LONG i = 0; i + 1 < n && i < list->nItems; ++i) {
            if (Project_GetTrack(p, i)->id == ids[static_cast<size_t>(i)]) continue;
            LONG j = i + 1;
            while (j < list->nItems && Project_GetTrack(p, j)->id != ids[static_cast<size_t>(i)]) ++j;
            if (j >= list->nItems) return E_UNEXPECTED;
            void** words = reinterpret_cast<void**>(list->pItems);
            void* tmp = words[i];
            words[i] = words[j];
            words[j] = tmp;
        }
        Project_RenumberTracks(p);
        return S_OK;
    }
    tKWTRACK* t = Project_GetTrack(p, e->key[0]);
    if (!t) return E_UNEXPECTED;
    if (id == UndoId("tkls")) {
        if (e->key[1] < 0 || e->key[1] > 10000000) return KWERR_UNDOCORRUPT;
        HRESULT hr = Track_DeleteAllEvents(p, t);
        Project_SetChanged(p, KWCHG_TIMELINE);
        for (LONG i = 0; i < e->key[1] && SUCCEEDED(hr); ++i) hr = RestoreEventAt(p, t, i, s);
        Track_FlagRebuild(t);
        return hr;
    }
    if (id == UndoId("tkev")) {
        // In place: the event object stays the one the views and the timeline point at.
        tKWEVENT* ev = Track_GetEvent(t, e->key[1]);
        if (!ev) return E_UNEXPECTED;
        KwRecord<kEventRecord> r;
        HRESULT hr = ReadEventRecord(s, &r);
        if (FAILED(hr)) return hr;
        ApplyEventRecord(ev, r);
        Track_SortEvents(t);
        Track_FlagRebuild(t);
        return hr;
    }
    if (id == UndoId("tkhd")) {
        BOOL rebuild = TRUE;
        HRESULT hr = Project_CreateObject(KWPERSIST_TRACK, p, &rebuild, e->key[0], s, FALSE, nullptr);
        t->flags |= KWTRACK_FLAG_REBUILD;
        return hr;
    }
    if (id == UndoId("tkau")) return RestoreMix(t, s);
    if (id == UndoId("tkes")) return Project_CreateObject(KWPERSIST_ENVELOPESET, p, t, 0, s, TRUE, nullptr);
    if (id == UndoId("tkac")) {
        HRESULT hr = RestoreLoopInfo(&t->loopInfo, s);
        Track_FlagRebuild(t);
        return hr;
    }
    if (id == UndoId("tksi") || id == UndoId("tksm")) return RestoreStretchSet(t, s, id == UndoId("tksm"));
    if (id == UndoId("tkfl")) {
        if (t->kind != KWTRACK_AUDIO) return E_INVALIDARG;
        Track_ReleaseAllFx(t);
        HRESULT hr = S_OK;
        if (e->key[1] > 0) hr = Track_CreateFxList(t);
        for (LONG i = 0; i < e->key[1] && SUCCEEDED(hr); ++i)
            hr = Project_CreateObject(KWPERSIST_FX, p, t, i, s, FALSE, nullptr);
        Track_BumpFxChainVersion(t);
        return hr;
    }
    if (id == UndoId("tkml")) {
        if (!t->markers) return E_UNEXPECTED;
        return RestoreMarkers(t->markers, s, e->key[1]);
    }
    return E_UNEXPECTED;
}

// While the store captures from its FX snapshot, the snapshot's bytes stand in for the live
// FX: S_FALSE when it does not, and the live FX is to be captured.
HRESULT CaptureFromSnapshot(tKWPROJECT* p, IStream* s) {
    const tKWUNDOSTORE* store = Project_GetUndoStore(p);
    if (!store || !store->captureFromSnapshot || !store->fxSnapshot) return S_FALSE;
    LARGE_INTEGER origin{};
    HRESULT hr = store->fxSnapshot->Seek(origin, STREAM_SEEK_SET, nullptr);
    ULARGE_INTEGER all{};
    all.QuadPart = ~0ull;
    return SUCCEEDED(hr) ? store->fxSnapshot->CopyTo(s, all, nullptr, nullptr) : hr;
}

// One FX of an audio track (+16 track, +20 FX index) in its file record.
HRESULT CaptureTrackFx(tKWPROJECT* p, const UndoEntry* e, IStream* s) {
    const HRESULT snapshot = CaptureFromSnapshot(p, s);
    if (snapshot != S_FALSE) return snapshot;
    tKWTRACK* t = Project_GetTrack(p, e->key[0]);
    if (!t) return E_UNEXPECTED;
    if (t->kind != KWTRACK_AUDIO) return S_OK;
    tKWTRACKFX* fx = Track_GetFxEntry(t, e->key[1]);
    return fx ? Project_PersistObject(fx, KWPERSIST_FX, t, s, FALSE, nullptr) : E_UNEXPECTED;
}

// The FX comes back at its own place in the chain: the new entry is made first, so a record
// that cannot be rebuilt leaves the FX there as it was.
HRESULT RestoreTrackFx(tKWPROJECT* p, const UndoEntry* e, IStream* s) {
    tKWTRACK* t = Project_GetTrack(p, e->key[0]);
    if (!t) return E_UNEXPECTED;
    if (t->kind != KWTRACK_AUDIO) return S_OK;
    const LONG at = e->key[1];
    const LONG before = Track_GetFxCount(t);
    if (at < 0 || at > before) return E_UNEXPECTED;
    HRESULT hr = Project_CreateObject(KWPERSIST_FX, p, t, at, s, FALSE, nullptr);
    if (FAILED(hr)) return hr;
    if (at < before) {
        const HRESULT removed = Track_RemoveFx(p, t, at);
        if (FAILED(removed)) return removed;
        Track_MoveFx(t, Track_GetFxCount(t) - 1, at);
    }
    return S_OK;
}

// Media references go through the project's pool: a media found there (or in the process-wide
// pool, which the pool's open consults) is taken as it is, any other is opened, offline when
// its file is gone. Either way it ends up in the project's pool.
HRESULT PoolReference(tKWPROJECT* p, IStream* s) {
    tKWMEDIA* m = nullptr;
    HRESULT hr = Media_CreateFromStream(s, &p->mediaPool, &m, p->fileName, p->movedFromBase, p->movedToBase, TRUE,
                                        TRUE);
    if (FAILED(hr)) return hr;
    if (!m) return E_UNEXPECTED;
    hr = MediaPool_InsertMedia(&p->mediaPool, m);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CaptureMedia(tKWPROJECT* p, UndoEntry* e, IStream* s) {
    if (e->id == UndoId("medp")) {
        LONG n = 0;
        HRESULT hr = S_OK;
        MediaPoolNode* node = MediaPool_FirstNode(&p->mediaPool);
        for (; node && !MediaPool_IsEnd(node) && SUCCEEDED(hr); node = MediaPool_NextNode(node), ++n)
            hr = Media_Persist(node->media, p, s);
        e->key[0] = n;
        return hr;
    }
    if (e->kind == 2) return S_OK;
    tKWMEDIA* m = nullptr;
    HRESULT hr = MediaPool_FindMediaById(&p->mediaPool, e->key[0], &m);
    return FAILED(hr) ? hr : Media_Persist(m, p, s);
}

// The whole pool as recorded: its media are pooled again, and a media the record does not
// hold leaves the pool unless something in the project still uses it (else undoing the
// addition of media, or redoing a removal, would change nothing).
HRESULT RestoreMediaPool(tKWPROJECT* p, const UndoEntry* e, IStream* s) {
    const LONG n = e->key[0];
    if (n < 0) return KWERR_UNDOCORRUPT;
    tKWMEDIAPOOL* pool = &p->mediaPool;
    for (MediaPoolNode* node = MediaPool_FirstNode(pool); node && !MediaPool_IsEnd(node);
         node = MediaPool_NextNode(node))
        node->media->flags |= KWMEDIA_UNDOMARK;
    HRESULT hr = S_OK;
    for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) hr = PoolReference(p, s);
    MediaPoolNode* node = MediaPool_FirstNode(pool);
    while (node && !MediaPool_IsEnd(node)) {
        MediaPoolNode* next = MediaPool_NextNode(node);
        const bool stale = (node->media->flags & KWMEDIA_UNDOMARK) != 0;
        node->media->flags &= ~KWMEDIA_UNDOMARK;
        if (stale && SUCCEEDED(hr) && MediaPool_GetNodeUseCount(node) == 0) hr = MediaPool_RemoveNode(pool, node);
        node = next;
    }
    return hr;
}

HRESULT RestoreMedia(tKWPROJECT* p, const UndoEntry* e, IStream* s) {
    if (e->id == UndoId("medp")) return RestoreMediaPool(p, e, s);
    if (e->kind != 2) return PoolReference(p, s);
    tKWMEDIA* m = nullptr;
    HRESULT hr = MediaPool_FindMediaById(&p->mediaPool, e->key[0], &m);
    return FAILED(hr) ? hr : MediaPool_Release(&p->mediaPool, m, FALSE, nullptr);
}

bool IsMediaId(DWORD id) {
    return id == UndoId("med ") || id == UndoId("medp");
}

bool IsMixerBusId(DWORD id) {
    static const DWORD kIds[] = {UndoId("mxrb"), UndoId("mxbl"), UndoId("mxrg"), UndoId("mxbc"),
                                 UndoId("mxf "), UndoId("mxfl"), UndoId("mxfc")};
    for (DWORD m : kIds)
        if (id == m) return true;
    return false;
}

// The index within its kind of an entry's bus (+16 holds a sub bus's number).
LONG BusIndexOf(const UndoEntry* e) {
    return e->key[1] == 3 ? e->key[0] - 1 : e->key[0];
}

// The plug-in +24 of the chain of bus (+20 kind, +16 index), with a reference; null when any of
// them is missing, which the dispatcher then refuses (E_INVALIDARG).
IKWFilterWrapper* BusFx(tKWPROJECT* p, const UndoEntry* e) {
    const tKWFILEMIXERSERVICES* mixer = ProjFile_GetMixerServices();
    return mixer && mixer->findBusFx ? mixer->findBusFx(p, e->key[1], BusIndexOf(e), e->key[2]) : nullptr;
}

// One FX of a bus as its FX object record: "mxf " its own switches, "mxfl" with its class and
// saved settings.
HRESULT CaptureBusFx(tKWPROJECT* p, const UndoEntry* e, IStream* s) {
    // The snapshot is taken in the short form only.
    if (e->id == UndoId("mxf ")) {
        const HRESULT snapshot = CaptureFromSnapshot(p, s);
        if (snapshot != S_FALSE) return snapshot;
    }
    IKWFilterWrapper* fx = BusFx(p, e);
    const HRESULT hr = Project_PersistObject(fx, KWPERSIST_BUSSTATE7, nullptr, s, e->id == UndoId("mxfl"), nullptr);
    if (fx) fx->Release();
    return hr;
}

HRESULT RestoreBusFx(tKWPROJECT* p, const UndoEntry* e, IStream* s) {
    IKWFilterWrapper* fx = BusFx(p, e);
    const HRESULT hr = Project_CreateObject(KWPERSIST_BUSSTATE7, p, fx, 0, s, e->id == UndoId("mxfl"), nullptr);
    if (fx) fx->Release();
    return hr;
}

// One bus of the mixer (+16 index, sub buses by number; +20 kind) as a bus state record; an
// added or removed bus ("mxrb" kinds 1 and 2) as the whole mixer with its bus states; one FX
// of a bus as its FX object record.
HRESULT CaptureMixerBus(tKWPROJECT* p, const UndoEntry* e, IStream* s) {
    const DWORD id = e->id;
    const tKWFILEMIXERSERVICES* mixer = ProjFile_GetMixerServices();
    auto bus = [&]() -> HRESULT {
        void* b = mixer ? mixer->findBus(p, e->key[1], BusIndexOf(e)) : nullptr;
        return b ? Project_PersistObject(b, KWPERSIST_BUSSTATE5, nullptr, s, FALSE, nullptr) : E_UNEXPECTED;
    };
    if (id == UndoId("mxrb")) {
        if (e->kind == 0) return bus();
        return Project_PersistObject(&p->mixerProps, KWPERSIST_MIXERPROPS, nullptr, s, TRUE, nullptr);
    }
    if (id == UndoId("mxbl")) return e->kind == 0 ? bus() : E_UNEXPECTED;
    if (id == UndoId("mxrg")) return bus();
    if (id == UndoId("mxbc")) return e->kind == 1 ? bus() : S_OK;
    if (id == UndoId("mxfc"))
        return e->kind == 1 ? Project_PersistObject(p, KWPERSIST_REFUSED, nullptr, s, FALSE, nullptr) : S_OK;
    return CaptureBusFx(p, e, s);
}

HRESULT RestoreMixerBus(tKWPROJECT* p, const UndoEntry* e, IStream* s) {
    const DWORD id = e->id;
    auto bus = [&] { return Project_CreateObject(KWPERSIST_BUSSTATE5, p, nullptr, e->key[0], s, FALSE, nullptr); };
    if (id == UndoId("mxrb")) {
        if (e->kind == 0) return bus();
        return Project_CreateObject(KWPERSIST_MIXERPROPS, p, nullptr, 0, s, TRUE, nullptr);
    }
    if (id == UndoId("mxbl")) return e->kind == 0 ? bus() : E_UNEXPECTED;
    if (id == UndoId("mxrg")) return bus();
    if (id == UndoId("mxbc")) return S_OK;
    if (id == UndoId("mxfc")) return Project_CreateObject(KWPERSIST_REFUSED, p, nullptr, 0, s, FALSE, nullptr);
    return RestoreBusFx(p, e, s);
}

}  // namespace

HRESULT Undo_CaptureState(tKWPROJECT* p, UndoEntry* e, IStream* s, DWORD* bytes) {
    if (!p || !e || !s) return E_POINTER;
    const LONGLONG before = Pos(s);
    HRESULT hr;
    const DWORD id = e->id;
    if (tKWLIST** list = ProjectMarkerList(p, id)) {
        if (id == UndoId("mark") || id == UndoId("tmrk") || id == UndoId("cmrk")) {
            _kwtrelmarker* m = *list ? Marker_Get(*list, e->key[0]) : nullptr;
            hr = m ? Marker_Persist(m, s, TRUE) : E_UNEXPECTED;
        } else {
            LONG n = 0;
            hr = CaptureMarkers(*list, s, &n);
            e->key[0] = n;
        }
    } else if (id == UndoId("tevt")) {
        KwTrel_TempoEvent* c = TempoMap_GetChange(&p->tempoMap, e->key[0]);
        hr = c ? CaptureTempoChange(c, s) : E_UNEXPECTED;
    } else if (id == UndoId("tels")) {
        const LONG n = TempoMap_GetChangeCount(&p->tempoMap);
        e->key[0] = n;
        hr = S_OK;
        for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) hr = CaptureTempoChange(TempoMap_GetChange(&p->tempoMap, i), s);
    } else if (id == UndoId("tmhd")) {
        hr = CaptureTempoHeader(&p->tempoMap, s);
    } else if (id == UndoId("prja")) {
        hr = Project_PersistObject(p, KWPERSIST_HEADER, nullptr, s, FALSE, nullptr);
    } else if (id == UndoId("prjs")) {
        hr = CaptureSummary(p, s);
    } else if (id == UndoId("prm ") || id == UndoId("prml")) {
        // The mixer properties; "prm " with the states of all buses, "prml" the layout only.
        hr = Project_PersistObject(&p->mixerProps, KWPERSIST_MIXERPROPS, nullptr, s, id == UndoId("prm "), nullptr);
    } else if (IsMixerBusId(id)) {
        hr = CaptureMixerBus(p, e, s);
    } else if (IsMediaId(id)) {
        hr = CaptureMedia(p, e, s);
    } else if (id == UndoId("prvm") || id == UndoId("prve")) {
        // A project without video is recorded in the record's empty form.
        tKWPROJECTVIDEO* v = p->projectVideo.media ? &p->projectVideo : nullptr;
        hr = Project_PersistObject(v, KWPERSIST_VIDEO, nullptr, s, TRUE, nullptr);
    } else if (id == UndoId("tkfx")) {
        hr = CaptureTrackFx(p, e, s);
    } else if (id == UndoId("mide") || id == UndoId("midt")) {
        hr = MidiRecord(p, e, s, true);
    } else {
        hr = CaptureTrack(p, e, s);
    }
    if (bytes) *bytes += static_cast<DWORD>(Pos(s) - before);
    return hr;
}

HRESULT Undo_RestoreState(tKWPROJECT* p, const UndoEntry* e, IStream* s, DWORD* bytes) {
    if (!p || !e || !s) return E_POINTER;
    const LONGLONG before = Pos(s);
    HRESULT hr;
    const DWORD id = e->id;
    if (tKWLIST** list = ProjectMarkerList(p, id)) {
        if (!*list) {
            hr = E_UNEXPECTED;
        } else if (id == UndoId("mark") || id == UndoId("tmrk") || id == UndoId("cmrk")) {
            hr = Marker_Create(s, TRUE, *list, e->key[0]);
        } else {
            hr = RestoreMarkers(*list, s, e->key[0]);
        }
    } else if (id == UndoId("tevt")) {
        KwTrel_TempoEvent* c = TempoMap_GetChange(&p->tempoMap, e->key[0]);
        hr = c ? ReadTempoChange(s, c) : E_UNEXPECTED;
        TempoMap_RecomputeTimes(&p->tempoMap);
    } else if (id == UndoId("tels")) {
        tKWLIST* list = Project_GetTempoChanges(p);
        hr = list ? KwList_DeleteList(list, 0, list->nItems, FALSE) : E_OUTOFMEMORY;
        if (e->key[0] < 0 || e->key[0] > 1000000) hr = KWERR_UNDOCORRUPT;
        for (LONG i = 0; i < e->key[0] && SUCCEEDED(hr); ++i) {
            KwTrel_TempoEvent c{};
            hr = ReadTempoChange(s, &c);
            if (SUCCEEDED(hr)) hr = KwList_InsertList(list, -1, &c, 1);
        }
    } else if (id == UndoId("tmhd")) {
        hr = RestoreTempoHeader(&p->tempoMap, s);
    } else if (id == UndoId("prja")) {
        hr = Project_CreateObject(KWPERSIST_HEADER, p, nullptr, 0, s, FALSE, nullptr);
    } else if (id == UndoId("prjs")) {
        hr = RestoreSummary(p, s);
    } else if (id == UndoId("prm ") || id == UndoId("prml")) {
        hr = Project_CreateObject(KWPERSIST_MIXERPROPS, p, nullptr, 0, s, id == UndoId("prm "), nullptr);
    } else if (IsMixerBusId(id)) {
        hr = RestoreMixerBus(p, e, s);
    } else if (IsMediaId(id)) {
        hr = RestoreMedia(p, e, s);
    } else if (id == UndoId("prvm") || id == UndoId("prve")) {
        // "prvm" makes the recorded media the project video again; "prve" only places it.
        hr = Project_CreateObject(KWPERSIST_VIDEO, p, nullptr, id == UndoId("prvm") ? 1 : 0, s, TRUE, nullptr);
    } else if (id == UndoId("tkfx")) {
        hr = RestoreTrackFx(p, e, s);
    } else if (id == UndoId("mide") || id == UndoId("midt")) {
        hr = MidiRecord(p, e, s, false);
    } else {
        hr = RestoreTrack(p, e, s);
    }
    Project_SetChanged(p, KWCHG_TIMELINE);
    if (bytes) *bytes += static_cast<DWORD>(Pos(s) - before);
    return hr;
}

DWORD Undo_EntryChangeMask(DWORD id, LONG action, LONG kind) {
    struct Row {
        const char* id;
        DWORD bits;
    };
    static const Row kRows[] = {
        {"mark", 0x1},      {"tmrk", 0x1},      {"cmrk", 0x1},      {"kmrk", 0x1},      {"mkls", 0x1},
        {"tmls", 0x1},      {"cmls", 0x1},      {"kmls", 0x1},      {"tkmk", 0x1},      {"tkml", 0x1},
        {"tkls", 0x2},      {"tkev", 0x2},      {"prja", 0x8},      {"prm ", 0x10},     {"prml", 0x10},
        {"mxbc", 0x10},     {"mxbl", 0x40},     {"mxf ", 0x80},     {"mxfl", 0x80},     {"mxrg", 0x100},
        {"mxrb", 0x140},    {"mxfc", 0x200},    {"tkfl", 0x400},    {"tkfx", 0x800},    {"prvm", 0x1000},
        {"tmhd", 0x8000},   {"tels", 0x8000},   {"tevt", 0x8000},   {"tkmi", 0x10004},  {"tksi", 0x40001},
        {"tksm", 0x40001},  {"tkac", 0x60006},  {"trak", 0x64006},  {"tklo", 0x64006},  {"tkhd", 0x200004},
        {"mide", 0x200000}, {"midt", 0x200000}, {"trkm", 0x214006}, {"med ", 0x202000}, {"medp", 0x202000},
        {"tkau", 0x400004}, {"tkes", 0x400800},
    };
    DWORD bits = 0;
    for (const Row& r : kRows) {
        const DWORD rid = kwbytes::GetLE32(reinterpret_cast<const BYTE*>(r.id));
        if (rid == id) bits |= r.bits;
    }
    const bool undo = kind == 1;
    if (undo && action == 51 && (id == UndoId("tkls") || id == UndoId("tkev"))) bits |= 0x80000;
    if (undo && action == 46 && id == UndoId("trak")) bits |= 0x100000;
    return bits;
}
