// Undo transactions: the outermost Undo_Begin/Undo_End pair makes one history record, nested
// pairs add to it; each save names its object by record id and change kind and is taken once
// per transaction, so the record holds the state from before the first change. A failure
// inside a transaction resets the store and is reported once; the model edit goes on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/undo/undoactions.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/bytefields.h"
#include "platform/sync.h"

namespace {

tKWUNDOSTORE* Active(tKWPROJECT* p) {
    tKWUNDOSTORE* s = Project_GetUndoStore(p);
    return (s && s->suspended == 0) ? s : nullptr;
}

void ClearTransaction(tKWUNDOSTORE* s) {
    for (auto& list : s->saved) list.clear();
    s->changed = 0;
    s->otherSaved = 0;
    s->mediaPoolSaved = 0;
    Undo_ReleaseFxSnapshot(s);
    s->captureFromSnapshot = 0;
}

// Resets the store after a failure inside the open transaction; the transaction's own
// Undo_End still comes and then only closes the nesting.
HRESULT Fail(tKWUNDOSTORE* s, HRESULT hr) {
    const LONG depth = s->depth;
    Undo_Reset(s);
    s->depth = depth;
    s->failedBegin = depth > 0 ? 1 : 0;
    Undo_ReportError(hr);
    return hr;
}

bool Listed(const tKWUNDOSTORE* s, int list, const std::vector<LONG>& key) {
    const auto& l = s->saved[list];
    return std::find(l.begin(), l.end(), key) != l.end();
}

HRESULT AddEntry(tKWUNDOSTORE* s, const char (&id)[5], LONG kind, LONG k16, LONG k20, LONG k24 = 0) {
    UndoEntry e{};
    e.id = UndoId(id);
    e.kind = kind;
    e.key[0] = k16;
    e.key[1] = k20;
    e.key[2] = k24;
    HRESULT hr = Undo_AddRecordEntry(s, &e);
    return FAILED(hr) ? Fail(s, hr) : S_OK;
}

// Common checks of every save: no store or suspended = nothing to do; no open record = fail.
HRESULT Precheck(tKWPROJECT* p, tKWUNDOSTORE** out) {
    *out = Active(p);
    if (!*out) return S_FALSE;
    if ((*out)->failedBegin) return S_FALSE;
    if (!(*out)->undo.recordOpen) return Fail(*out, E_FAIL);
    return S_OK;
}

LONG TrackKey(LONG index, LONG type) {
    return index | (type << 24);
}

// A track whose whole state is already saved in this transaction needs no partial save.
bool WholeTrackSaved(const tKWUNDOSTORE* s, LONG index) {
    for (LONG type : {9, 10, 11})
        if (Listed(s, KWSAVED_TRACKS, {TrackKey(index, type)})) return true;
    return false;
}

HRESULT SaveTrackParts(tKWUNDOSTORE* s, LONG index, LONG type, BOOL force, bool midi) {
    const std::vector<LONG> key{TrackKey(index, type)};
    if (!force && Listed(s, KWSAVED_TRACKS, key)) return S_OK;
    if (type != 9 && type != 10 && type != 11 && WholeTrackSaved(s, index)) return S_OK;
    if (type == 35 && !force && Listed(s, KWSAVED_TRACKS, {TrackKey(index, 36)})) return S_OK;
    s->saved[KWSAVED_TRACKS].push_back(key);
    switch (type) {
        case 1:
            return AddEntry(s, "tkls", 0, index, 0);
        case 9:
            return AddEntry(s, midi ? "trkm" : "trak", 2, index, 0);
        case 10:
            return AddEntry(s, midi ? "trkm" : "trak", 1, index, 0);
        case 11:
            return AddEntry(s, midi ? "trkm" : "trak", 0, index, 0);
        case 12:
            return AddEntry(s, "tkhd", 0, index, 0);
        case 13:
            return AddEntry(s, "tkau", 0, index, 0);
        case 14:
            return AddEntry(s, "tkac", 0, index, 0);
        case 15:
            return AddEntry(s, "tksi", 0, index, 0);
        case 16:
            return AddEntry(s, "tksm", 0, index, 0);
        case 17:
            return AddEntry(s, "tkes", 0, index, 0);
        case 32: {
            HRESULT hr = AddEntry(s, "tkau", 0, index, 0);
            return SUCCEEDED(hr) ? AddEntry(s, "tkes", 0, index, 0) : hr;
        }
        case 35:
            return AddEntry(s, "tkfl", 0, index, 0);
        default:  // MIDI sequences have no owner code yet
            return Fail(s, E_FAIL);
    }
}

// A track's audio block (13), envelopes (17) or both (32), for the project or an FX chain
// edit: kept with the track's own saves and keyed by change type, so that an audio block saved
// first does not keep the envelopes out of the step.
HRESULT SaveTrackMix(tKWUNDOSTORE* s, tKWPROJECT* p, tKWTRACK* t, LONG type) {
    if (t->typeCode != KWTYPE_TRACK) return Fail(s, E_INVALIDARG);
    if (type != 13 && type != 17 && type != 32) return Fail(s, E_FAIL);
    return UndoStore_SaveTrack(p, t, type, FALSE);
}

}  // namespace

void Undo_BuildActionName(LONG action, const char* name, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    const UndoActionName* row = Undo_FindActionName(action);
    if (action >= 886 && action <= 890 && name) {
        std::snprintf(buffer, static_cast<size_t>(size < 128 ? size : 128), "%s", name);
        return;
    }
    if (!row) {
        if (name) std::snprintf(buffer, static_cast<size_t>(size < 128 ? size : 128), "%s", name);
        return;
    }
    struct Base {
        LONG first, last, base;
    };
    static const Base kBases[] = {{96, 127, 95},   {128, 153, 64},  {273, 298, 208}, {300, 325, 235}, {330, 355, 265},
                                  {357, 382, 292}, {384, 409, 319}, {411, 436, 346}, {439, 470, 438}, {471, 502, 470},
                                  {503, 534, 502}, {535, 566, 534}, {567, 598, 566}, {599, 630, 598}, {631, 662, 630},
                                  {665, 696, 664}, {697, 728, 696}, {729, 760, 728}, {761, 792, 760}, {793, 824, 792},
                                  {825, 856, 824}};
    LONG number = -1;
    for (const Base& b : kBases)
        if (action >= b.first && action <= b.last) number = action - b.base;
    std::string out;
    for (const char* c = row->text; *c; ++c) {
        if (number >= 0 && c[0] == '$' && c[1] == 'd') {
            out += std::to_string(number);
            ++c;
        } else if (number >= 0 && c[0] == '%' && c[1] == 'c') {
            out += static_cast<char>(number);
            ++c;
        } else if (c[0] == '%' && c[1] == 's') {
            out += name ? name : "";
            ++c;
        } else {
            out += *c;
        }
    }
    const size_t cap = static_cast<size_t>(size < 128 ? size : 128);
    std::snprintf(buffer, cap, "%s", out.c_str());
}

HRESULT UndoStore_Begin(tKWPROJECT* p, LONG action, const char* name) {
    tKWUNDOSTORE* s = Active(p);
    if (!s) return S_OK;
    // A plug-in edit still open in the FX chain window ends before anything else changes.
    if (s->depth == 0) Undo_DropFxSnapshot(s);
    if (++s->depth > 1) return S_OK;
    s->failedBegin = 0;
    if (s->undo.recordOpen) return Fail(s, E_FAIL);
    ClearTransaction(s);
    ++s->sequence;
    char text[128];
    Undo_BuildActionName(action, name, text, sizeof(text));
    HRESULT hr = Undo_BeginRecord(s, action, text);
    return FAILED(hr) ? Fail(s, hr) : S_OK;
}

HRESULT UndoStore_End(tKWPROJECT* p, BOOL failed) {
    tKWUNDOSTORE* s = Active(p);
    if (!s) return S_OK;
    if (s->depth <= 0) return Fail(s, E_FAIL);
    if (--s->depth > 0) return S_OK;
    if (s->failedBegin) {
        s->failedBegin = 0;
        return E_FAIL;
    }
    if (!s->undo.recordOpen) return Fail(s, E_FAIL);
    bool saved = s->otherSaved != 0 || s->mediaPoolSaved != 0;
    for (const auto& list : s->saved) saved = saved || !list.empty();
    const bool changed = s->changed != 0;
    ClearTransaction(s);
    HRESULT hr = Undo_EndRecord(s);
    if (FAILED(hr)) return Fail(s, hr);
    if (failed && changed && saved) {
        hr = Undo_RollBackOpen(s, &s->undo);
    } else if (!failed && changed && saved) {
        hr = Undo_ClearHistory(&s->redo);
        Undo_SetModified(p, 1);
    } else {
        hr = Undo_DiscardTopRecord(s, &s->undo);
    }
    return FAILED(hr) ? Fail(s, hr) : S_OK;
}

tKWUNDOSTORE* UndoStore_SetChanged(tKWPROJECT* p) {
    tKWUNDOSTORE* s = Active(p);
    if (s && s->depth > 0) s->changed = 1;
    return s;
}

HRESULT UndoStore_SaveTrack(tKWPROJECT* p, tKWTRACK* t, LONG type, BOOL force) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    // A track outside the project's list (being built, or removed) is no part of its state.
    const LONG index = Project_FindTrackIndex(p, t);
    if (index < 0) return S_OK;
    return SaveTrackParts(s, index, type, force == 1, t->kind == KWTRACK_MIDI);
}

// The MIDI records: keys are the track's index, the sequence track and the event range (or
// the caller's reference word); the kind says what a restore does with the state captured now.
HRESULT UndoStore_SaveMidiEvents(tKWPROJECT* p, tKWTRACK* t, LONG seqTrack, LONG first, LONG last, LONG recordKind) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    const LONG index = Project_FindTrackIndex(p, t);
    if (index < 0 || first < 0 || last < first) return S_OK;
    // Events about to go come back on undo (insert); events just made go (delete).
    const LONG kind = recordKind == 50 ? 1 : recordKind == 49 ? 2 : -1;
    if (kind < 0) return Fail(s, E_INVALIDARG);
    UndoEntry e{};
    e.id = UndoId("mide");
    e.kind = kind;
    e.key[0] = index;
    e.key[1] = seqTrack;
    e.key[2] = first;
    e.key[3] = last;
    hr = Undo_AddRecordEntry(s, &e);
    if (FAILED(hr)) return Fail(s, hr);
    s->otherSaved = 1;
    return S_OK;
}

HRESULT UndoStore_SaveMidiTrack(tKWPROJECT* p, tKWTRACK* t, LONG seqTrack, LONG reference, LONG recordKind) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    const LONG index = Project_FindTrackIndex(p, t);
    if (index < 0 || seqTrack < 0) return S_OK;
    const LONG kind = recordKind == 56 ? 0 : recordKind == 54 ? 1 : recordKind == 53 ? 2 : -1;
    if (kind < 0) return Fail(s, E_INVALIDARG);
    hr = AddEntry(s, "midt", kind, index, seqTrack, reference);
    if (SUCCEEDED(hr)) s->otherSaved = 1;
    return hr;
}

HRESULT UndoStore_SaveEvent(tKWPROJECT* p, tKWEVENT* e, LONG type, BOOL force) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    if (type != 2 || !e || !e->track) return Fail(s, E_FAIL);
    const LONG index = Project_FindTrackIndex(p, e->track);
    const LONG eventIndex = Event_GetIndex(e);
    if (index < 0 || eventIndex < 0) return S_OK;
    // The whole event list or track saved before already holds this event's older state.
    if (Listed(s, KWSAVED_TRACKS, {TrackKey(index, 1)}) || WholeTrackSaved(s, index)) return S_OK;
    const std::vector<LONG> key{TrackKey(index, 2), eventIndex};
    if (!force && Listed(s, KWSAVED_EVENTS, key)) return S_OK;
    s->saved[KWSAVED_EVENTS].push_back(key);
    return AddEntry(s, "tkev", 0, index, eventIndex);
}

HRESULT Undo_SaveTrackFx(tKWPROJECT* p, tKWTRACK* t, LONG, LONG type) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    if (type != 36) return Fail(s, E_FAIL);
    // One FX is kept with its whole chain: the chain's own record restores it exactly.
    return UndoStore_SaveTrack(p, t, 35, FALSE);
}

HRESULT UndoStore_SaveProject(tKWPROJECT* p, tKWTRACK* t, LONG type, BOOL force) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    if (t) return SaveTrackMix(s, p, t, type);
    if (type < 19 || type > 22) return Fail(s, E_FAIL);
    if (!force && Listed(s, KWSAVED_PROJECT, {type})) return S_OK;
    s->saved[KWSAVED_PROJECT].push_back({type});
    static const char kIds[4][5] = {"prja", "prjs", "prm ", "prml"};
    return AddEntry(s, kIds[type - 19], 0, 0, 0);
}

HRESULT Undo_SaveBus(tKWPROJECT* p, LONG kind, LONG index, LONG type) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    const std::vector<LONG> key{index | (type << 24), kind};
    if (Listed(s, KWSAVED_BUSES, key)) return S_OK;
    s->saved[KWSAVED_BUSES].push_back(key);
    switch (type) {
        case 23:
        case 31:
            return AddEntry(s, "mxrb", 0, index, kind);
        case 24:
        case 25:
            return AddEntry(s, "mxbl", 0, index, kind);
        case 26:
        case 33:
            return AddEntry(s, "mxrb", 2, index, kind);
        case 27:
        case 34:
            return AddEntry(s, "mxrb", 1, index, kind);
        case 30:
            return AddEntry(s, "mxrg", 0, index, kind);
        default:
            return Fail(s, E_INVALIDARG);
    }
}

HRESULT Undo_SaveMixerFx(tKWPROJECT* p, LONG kind, LONG index, LONG fx, LONG type) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    if (type != KWUNDO_BUSFX && type != KWUNDO_BUSFXFULL) return Fail(s, E_FAIL);
    // The bus kind belongs to the key: FX n of the master and FX n of FX bus 0 share an index
    // and are still two FX, each saved before its first change.
    const std::vector<LONG> key{index | (type << 24), fx, kind};
    if (Listed(s, KWSAVED_MIXERFX, key)) return S_OK;
    s->saved[KWSAVED_MIXERFX].push_back(key);
    return AddEntry(s, type == KWUNDO_BUSFX ? "mxf " : "mxfl", 0, index, kind, fx);
}

HRESULT Undo_SaveMixerFxChain(tKWPROJECT* p, tKWTRACK* t, LONG fxBus, LONG type) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    if (t) return SaveTrackMix(s, p, t, type);
    if (type != KWUNDO_FXBUSADDED && type != KWUNDO_FXBUSREMOVED) return Fail(s, E_FAIL);
    const std::vector<LONG> key{0, fxBus};
    if (Listed(s, KWSAVED_FXCHAINS, key)) return S_OK;
    s->saved[KWSAVED_FXCHAINS].push_back(key);
    return AddEntry(s, "mxfc", type == KWUNDO_FXBUSADDED ? 2 : 1, fxBus, 0);
}

HRESULT UndoStore_SaveMarkers(tKWPROJECT* p, _kwtrelmarker* marker, LONG type) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    if (Listed(s, KWSAVED_MARKERS, {type})) return S_OK;
    tKWLIST* list = nullptr;
    const char* id = nullptr;
    switch (type) {
        case 3:
            id = "mkls";
            break;
        case 5:
            id = "cmls";
            break;
        case 46:
            id = "tmls";
            break;
        case 4:
            id = "mark";
            list = p->markers;
            break;
        case 6:
            id = "cmrk";
            list = p->commandMarkers;
            break;
        case 47:
            id = "tmrk";
            list = p->timeMarkers;
            break;
        default:
            return Fail(s, E_FAIL);
    }
    LONG index = 0;
    if (list) {
        index = KwList_FindSpecificItemRange(list, 0, list->nItems, marker);
        if (index < 0) return Fail(s, E_INVALIDARG);
    }
    s->saved[KWSAVED_MARKERS].push_back({type});
    UndoEntry e{};
    e.id = kwbytes::GetLE32(reinterpret_cast<const BYTE*>(id));
    e.key[0] = index;
    hr = Undo_AddRecordEntry(s, &e);
    return FAILED(hr) ? Fail(s, hr) : S_OK;
}

HRESULT UndoStore_SaveTrackMarkers(tKWPROJECT* p, tKWTRACK* t, _kwtrelmarker*, LONG type) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    if (type != 7 && type != 8) return Fail(s, E_FAIL);
    const LONG index = Project_FindTrackIndex(p, t);
    if (index < 0) return S_OK;
    // A single track marker is kept with its whole list.
    if (Listed(s, KWSAVED_TRACKMARKERS, {index}) || WholeTrackSaved(s, index)) return S_OK;
    s->saved[KWSAVED_TRACKMARKERS].push_back({index});
    return AddEntry(s, "tkml", 0, index, 0);
}

HRESULT UndoStore_SaveTempoMap(tKWPROJECT* p, LONG index, LONG type) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    if (type != 41 && type != 42 && type != 43) return Fail(s, E_FAIL);
    if (Listed(s, KWSAVED_TEMPO, {type})) return S_OK;
    if (type == 42 && Listed(s, KWSAVED_TEMPO, {41})) return S_OK;
    s->saved[KWSAVED_TEMPO].push_back({type});
    if (type == 41) return AddEntry(s, "tels", 0, 0, 0);
    if (type == 42) return AddEntry(s, "tevt", 0, index, 0);
    return AddEntry(s, "tmhd", 0, 0, 0);
}

HRESULT Undo_SaveTrackLoop(tKWPROJECT* p, LONG type) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    if (type != 18) return Fail(s, E_FAIL);
    s->otherSaved = 1;
    return AddEntry(s, "tklo", 0, 0, 0);
}

HRESULT Undo_SaveMedia(tKWPROJECT* p, LONG type, tKWMEDIA* media) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    s->otherSaved = 1;
    if (type == 38) {
        if (s->mediaPoolSaved) return S_OK;
        s->mediaPoolSaved = 1;
        return AddEntry(s, "medp", 0, 0, 0);
    }
    LONG kind;
    switch (type) {
        case 37:
            kind = 0;
            break;
        case 39:
            kind = 2;
            break;
        case 40:
            kind = 1;
            break;
        default:
            return Fail(s, E_FAIL);
    }
    if (!media) return Fail(s, E_POINTER);
    // Never skipped: each save of one media is an entry of its own.
    return AddEntry(s, "med ", kind, media->id, 0);
}

HRESULT Undo_SaveProjectVideo(tKWPROJECT* p, LONG type) {
    tKWUNDOSTORE* s;
    HRESULT hr = Precheck(p, &s);
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    if (type != 44 && type != 45) return Fail(s, E_FAIL);
    if (Listed(s, KWSAVED_MARKERS, {type})) return S_OK;
    s->saved[KWSAVED_MARKERS].push_back({type});
    return AddEntry(s, type == 44 ? "prvm" : "prve", 0, 0, 0);
}
