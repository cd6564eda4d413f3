// Tracks of a project: allocation with the new-track defaults, insertion and attachment,
// naming, numbering, ids, flags, pitch, volume, removal and restoring, duplication and
// destruction, event length conversions between ticks and time, and media time at the
// track's own tempo. UI thread, under the project write lock, which nests.
#include "app/project/model/track.h"

#include <cmath>
#include <cstring>
#include <new>

#include "app/project/model/engine_services.h"
#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/musictext.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/numparse.h"
#include "kernel/foundation/printf.h"
#include "platform/gdi.h"
#include "platform/memory.h"

namespace {

// Ids come from this one running counter, advanced in Track_AssignNewId, so a number is not handed
// out again before the counter wraps, even when the track that had it is gone.
DWORD g_nextTrackId = 1;  // shared by all projects; values in use in a project are skipped

// What the envelope model reaches of the project: change words, the lock and the track FX
// behind effect-parameter envelopes. Installed with the first track unless the program set
// its own table.
HRESULT EnvelopeFxFilter(void* owner, LONG index, IUnknown** out) {
    auto* t = static_cast<tKWTRACK*>(owner);
    // The owner arrives untyped, so its type code is tested before it is used as a track; any
    // other owner, or an index without an entry, ends in E_FAIL.
    tKWTRACKFX* fx = t->typeCode == KWTYPE_TRACK ? Track_GetFxEntry(t, index) : nullptr;
    if (!fx) return E_FAIL;
    if (fx->filter) {
        // The caller receives a reference of its own. This AddRef matches the one QueryInterface
        // takes on the path below, so the caller releases the result the same way in both cases.
        fx->filter->AddRef();
        *out = fx->filter;
        return S_OK;
    }
    return fx->plugIn ? fx->plugIn->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(out)) : E_FAIL;
}

const EnvelopeHooks kEnvelopeHooks = {
    [](DWORD bits) { Project_SetChanged(Project_GetCurrent(), bits); },
    UiDirty_Or,
    [](void* p, int mode) { Project_Lock(static_cast<tKWPROJECT*>(p), mode); },
    [](void* p, int mode) { Project_Unlock(static_cast<tKWPROJECT*>(p), mode); },
    nullptr,
    EnvelopeFxFilter,
    [](REFCLSID clsid, char* name, int size) -> BOOL {
        const tKWPLUGIN_LIST_NODE* node = KwPlugIn_FindNode(PlugInList_Get(), clsid);
        if (!node) return FALSE;
        KwStrCopyN(name, node->name, size);
        return TRUE;
    },
};

// Adds a half and cuts off the fraction, which rounds zero and positive values to the nearest
// whole number with halves going up: 2.5 becomes 3 and 2.4 becomes 2.
LONGLONG Round(double x) {
    return static_cast<LONGLONG>(x + 0.5);
}

// Compares the stored pointers themselves, not what they point to, and gives the first match. A
// null list and a missing item both give -1.
LONG FindInList(tKWLIST* list, const void* item) {
    if (!list) return -1;
    for (LONG i = 0; i < list->nItems; ++i)
        if (KwList_Word(list, i) == item) return i;
    return -1;
}

}  // namespace

// The map is a member of the project, so the pointer holds only as long as the project does. A
// track without a project gives null, which the conversions below test for.
KwTrel_TempoMap* Track_GetTempoMap(const tKWTRACK* t) {
    return t && t->project ? &t->project->tempoMap : nullptr;
}

// Only requests a rebuild: it marks the track and posts the timeline change word. The entries stay
// as they were when this returns, so a caller must not expect fresh ones yet.
void Track_FlagRebuild(tKWTRACK* t) {
    if (!t) return;
    t->flags |= KWTRACK_FLAG_REBUILD;
    Project_SetChanged(t->project, KWCHG_TIMELINE);
}

// On success the caller owns a track that is in no list yet; on failure out is null. Fields not
// set here are zero from the value initialisation, among them the name, the media, the timeline
// and the render state.
HRESULT Track_Alloc(tKWPROJECT* p, DWORD kind, tKWTRACK** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* t = new (std::nothrow) tKWTRACK{};
    if (!t) return E_OUTOFMEMORY;
    t->typeCode = KWTYPE_TRACK;
    t->kind = kind;
    t->project = p;
    t->height = TrackList_LastTrackHeight ? TrackList_LastTrackHeight : Prefs_Get()->trackHeight;
    // Times are in units of 100 ns, so this is one minute, the same 600000000 by which
    // Track_GetTempo turns a media length into minutes.
    t->mediaLength = 600000000;
    t->loopInfo.chunk.flags = KWLOOP_ONESHOT;
    LoopHead_SetRootWord(t->loopInfo.chunk, 0x8000003C);
    t->loopInfo.chunk.beatsPerMeasure = 4;
    t->loopInfo.chunk.beatUnit = 4;
    t->loopInfo.chunk.tempo = 120.0f;
    LoopInfo_AssignId(&t->loopInfo);
    if (!Envelope_GetHooks()) Envelope_SetHooks(&kEnvelopeHooks);
    Envelope_InitSet(&t->envelopes, t);
    // Both lists must exist before the track is handed out. If the second one fails, the first has
    // to be destroyed by hand, because deleting the track does not free its lists.
    if (FAILED(KwList_CreateExZ(&t->events, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0)) ||
        FAILED(KwList_CreateExZ(&t->markers, sizeof(void*), 0, 0, KWLIST_ANYTHREAD | KWLIST_HEAPITEMS, 0, 0, 0))) {
        if (t->events) KwList_Destroy(t->events);
        delete t;
        return E_OUTOFMEMORY;
    }
    // Without a project there is nothing to check an id against, so the track keeps id 0, a value
    // Track_AssignNewId does not give out.
    if (p) Track_AssignNewId(p, t);
    *out = t;
    return S_OK;
}

// Allocates before the undo edit is opened, so running out of memory there leaves no edit behind.
// The new track has no effects list or render state yet; Track_Attach adds those, and
// Project_CreateTrackInList runs both steps.
HRESULT Track_Insert(tKWTRACK** out, tKWPROJECT* p, DWORD kind, tKWLIST* list, LONG index, const char* name) {
    if (out) *out = nullptr;
    if (!p || !list) return E_INVALIDARG;
    tKWTRACK* t = nullptr;
    HRESULT hr = Track_Alloc(p, kind, &t);
    if (FAILED(hr)) return hr;
    UndoEdit edit(p, KWACT_ADD_TRACK);
    ProjectWriteLock lock(p);
    // Colours cycle through 0 to 7 by the item count before the insertion: the first track gets 0,
    // the eighth gets 7 and the ninth gets 0 again.
    t->colourIndex = static_cast<DWORD>(list->nItems % 8);
    void* word = t;
    hr = KwList_InsertList(list, index, &word, 1);
    if (FAILED(hr)) {
        // The track did not get into the list, so nothing else refers to it and it can be
        // destroyed here.
        Track_Destroy(p, t);
        return hr;
    }
    // Recorded as added before anything else touches it: undo removes the whole track.
    Undo_SaveTrack(p, t, KWUNDO_TRACKADDED, FALSE);
    Track_SetName(p, t, name);
    Project_RenumberTracks(p);
    Project_SetChanged(p, KWCHG_TRACKLIST | KWCHG_SOLOMUTE);
    Track_FlagRebuild(t);
    if (out) *out = t;
    return S_OK;
}

// A null project passes a null list on, and Track_Insert turns that into E_INVALIDARG.
HRESULT Project_InsertTrack(tKWTRACK** out, tKWPROJECT* p, DWORD kind, LONG index, const char* name) {
    return Track_Insert(out, p, kind, p ? p->tracks : nullptr, index, name);
}

// Creates what an audio track needs for rendering, once. A second call gives S_FALSE, which is not
// a failure, so Track_Attach can run again on the same track.
HRESULT Track_InitRenderState(tKWTRACK* t) {
    if (!t) return E_INVALIDARG;
    if (t->renderStateCreated) return S_FALSE;
    HRESULT hr = KwList_CreateExZ(&t->renderEvents, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
    if (FAILED(hr)) return hr;
    // The list is handed to the render thread here. Track_Destroy has to take the ownership back
    // before it destroys the list.
    KwList_SetThreadOwner(t->renderEvents, Engine_GetRenderThreadId());
    t->renderBuffer = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 262144);
    if (!t->renderBuffer) {
        KwList_Destroy(t->renderEvents);
        t->renderEvents = nullptr;
        return E_OUTOFMEMORY;
    }
    // The lock comes after the steps that can fail, so renderStateCreated is TRUE exactly when the
    // critical section exists. Track_Destroy relies on this to decide whether to delete it.
    InitializeCriticalSection(&t->renderLock);
    t->renderStateCreated = TRUE;
    return S_OK;
}

// Makes an inserted track usable according to its kind. A MIDI track leaves early with its MIDI
// object, an audio track gets mix defaults, render state, a fresh effects list and, if asked, the
// default effects; other kinds give E_UNEXPECTED. An existing timeline is dropped in each case.
HRESULT Track_Attach(tKWPROJECT* p, tKWTRACK* t, BOOL addDefaultFx) {
    if (!t) return E_INVALIDARG;
    ProjectWriteLock lock(p);
    if (t->timeline) {
        KwList_Destroy(t->timeline);
        t->timeline = nullptr;
    }
    if (t->kind == KWTRACK_MIDI) return Track_AttachMidiObject(t);
    if (t->kind != KWTRACK_AUDIO) return E_UNEXPECTED;
    const AppPrefs* prefs = Prefs_Get();
    t->mixTypeCode = KWTYPE_MIXBLOCK;
    t->volume = prefs->defaultTrackVolume;
    HRESULT hr = Track_InitRenderState(t);
    if (FAILED(hr)) return hr;
    // The two kinds of send get opposite settings of the low three bits while the higher bits are
    // kept: an effect send with flags 9 becomes 14, and a bus send with flags 14 becomes 9.
    for (tKWTRACKSEND& s : t->fxSends) s.flags = (s.flags & ~1u) | 6u;
    for (tKWTRACKSEND& s : t->busSends) s.flags = (s.flags & ~6u) | 1u;
    t->fxFilterCount = 0;
    t->trackGraph = nullptr;
    Track_ReleaseAllFx(t);
    hr = Track_CreateFxList(t);
    if (FAILED(hr)) return hr;
    return Track_AddDefaultFx(p, t, addDefaultFx);
}

HRESULT Project_CreateTrackInList(tKWTRACK** out, tKWPROJECT* p, DWORD kind, tKWLIST* list, LONG index,
                                  const char* name) {
    tKWTRACK* t = nullptr;
    UndoEdit edit(p, KWACT_ADD_TRACK);
    HRESULT hr = Track_Insert(&t, p, kind, list, index, name);
    // Set before the attachment, so a failure code together with a non-null track means that the
    // insertion worked and Track_Attach failed.
    if (out) *out = t;
    if (FAILED(hr)) return edit.Finish(hr);
    return edit.Finish(Track_Attach(p, t, TRUE));
}

HRESULT Project_CreateTrack(tKWTRACK** out, tKWPROJECT* p, DWORD kind, LONG index, const char* name) {
    return Project_CreateTrackInList(out, p, kind, p ? p->tracks : nullptr, index, name);
}

HRESULT Track_AddDefaultFx(tKWPROJECT* p, tKWTRACK* t, BOOL add) {
    if (!t || !t->fxList || !add) return S_OK;
    for (const char* text : Prefs_Get()->defaultFx) {
        CLSID id{};
        // Slots that are blank, do not parse as a GUID or hold the null GUID are passed over, so
        // one bad preference does not keep the later ones from being added.
        if (!text[0] || FAILED(PlatformGuidFromStringA(text, &id)) || id == GUID_NULL) continue;
        // The result is not looked at: an effect that cannot be created is left out and the track
        // still gets the others.
        Track_AddFxByClsid(p, t, id);
    }
    return Track_BuildGraphIfPlaying(p, t);
}

// Adds the track to the removed list and marks it, but does not take it out of the track list.
// Project_RemoveTrack does that afterwards.
HRESULT Track_MoveToRemoved(tKWPROJECT* p, tKWTRACK* t) {
    if (!p || !t) return E_INVALIDARG;
    ProjectWriteLock lock(p);
    void* word = t;
    HRESULT hr = KwList_InsertList(p->removedTracks, -1, &word, 1);
    if (FAILED(hr)) return hr;
    t->flags |= KWTRACK_FLAG_REMOVED;
    Project_SetChanged(p, KWCHG_TRACKREMOVED);
    return S_OK;
}

// Removal moves the track and frees nothing, so pointers to it and its events stay valid and
// Project_RestoreTrack can bring it back. The memory goes when Project_DestroyRemovedTracks runs.
HRESULT Project_RemoveTrack(tKWPROJECT* p, tKWTRACK* t, BOOL shrink) {
    if (!p || !t) return E_INVALIDARG;
    UndoEdit edit(p, KWACT_DELETE_TRACK);
    Undo_SaveTrack(p, t, KWUNDO_TRACKDELETED, FALSE);
    ProjectWriteLock lock(p);
    const LONG i = FindInList(p->tracks, t);
    if (i < 0) return edit.Finish(E_UNEXPECTED, false);
    // Into the removed list first, so a failure leaves the track where it was.
    HRESULT hr = Track_MoveToRemoved(p, t);
    if (FAILED(hr)) return edit.Finish(hr);
    // The index found above is still right, because the write lock is held and the step in between
    // changed only the removed list.
    KwList_DeleteList(p->tracks, i, 1, shrink);
    Project_RenumberTracks(p);
    Project_SetChanged(p, KWCHG_TRACKLIST);
    return edit.Finish(S_OK);
}

HRESULT Project_RestoreTrack(tKWPROJECT* p, tKWTRACK* t, LONG index) {
    if (!p || !t) return E_INVALIDARG;
    UndoEdit edit(p, KWACT_ADD_TRACK);
    ProjectWriteLock lock(p);
    const LONG i = FindInList(p->removedTracks, t);
    if (i < 0) return edit.Finish(E_UNEXPECTED, false);
    void* word = t;
    // Inserted before it leaves the removed list, so a failure here keeps the track reachable
    // there. The undo record is made only once the insertion has worked.
    HRESULT hr = KwList_InsertList(p->tracks, index, &word, 1);
    if (FAILED(hr)) return edit.Finish(hr, false);
    Undo_SaveTrack(p, t, KWUNDO_TRACKADDED, FALSE);
    KwList_DeleteList(p->removedTracks, i, 1, FALSE);
    t->flags &= ~KWTRACK_FLAG_REMOVED;
    Project_RenumberTracks(p);
    Track_FlagRebuild(t);
    Project_SetChanged(p, KWCHG_TRACKLIST | KWCHG_SOLOMUTE);
    return S_OK;
}

HRESULT Project_DeleteItems(tKWPROJECT* p, tKWLIST* selection) {
    if (!p || !selection) return E_INVALIDARG;
    for (LONG i = 0; i < selection->nItems; ++i) {
        void* item = KwList_Word(selection, i);
        if (!item) continue;
        // The kind of an item is read from its first DWORD, so each type that can be selected must
        // begin with its type code.
        const DWORD type = *static_cast<DWORD*>(item);
        if (type == KWTYPE_TRACK)
            Project_RemoveTrack(p, static_cast<tKWTRACK*>(item), FALSE);
        else if (type == KWTYPE_EVENT)
            Event_Delete(p, static_cast<tKWEVENT*>(item), FALSE, FALSE);
    }
    // The length is brought up to date once after the whole selection, not per item.
    return Project_UpdateLength(p, TRUE);
}

HRESULT Project_DestroyRemovedTracks(tKWPROJECT* p) {
    if (!p || !p->removedTracks) return E_INVALIDARG;
    ProjectWriteLock lock(p);
    // Runs from the end so that taking out an entry does not shift those still to be visited. Each
    // entry leaves the list before its track is destroyed, so the list does not hold a dangling
    // pointer.
    for (LONG i = p->removedTracks->nItems - 1; i >= 0; --i) {
        auto* t = static_cast<tKWTRACK*>(KwList_Word(p->removedTracks, i));
        KwList_DeleteList(p->removedTracks, i, 1, FALSE);
        Track_Destroy(p, t);
    }
    return S_OK;
}

// Frees the track and what hangs on it, but does not look for it in the project's lists. The
// caller must have taken it out first, as Project_DestroyRemovedTracks does.
HRESULT Track_Destroy(tKWPROJECT* p, tKWTRACK* t) {
    if (!t) return E_INVALIDARG;
    ProjectWriteLock lock(p);
    // The hook runs first, while the track is still complete, since it receives the track itself.
    if (t->renderHook.release) t->renderHook.release(t);
    if (t->events) {
        Track_DeleteAllEvents(p, t);
        KwList_Destroy(t->events);
    }
    if (t->markers) {
        for (LONG i = 0; i < t->markers->nItems; ++i) {
            auto* m = static_cast<_kwtrelmarker*>(KwList_Word(t->markers, i));
            // The comment text is a separate global memory block reachable only through its
            // marker, so it has to go before the list is destroyed.
            if (m && m->comment) GlobalFree(m->comment);
        }
        KwList_Destroy(t->markers);
    }
    Envelope_FreeAll(&t->envelopes);
    if (t->timeline) KwList_Destroy(t->timeline);
    Track_FreeDrawCache(t);
    if (t->kind == KWTRACK_AUDIO) {
        Track_ReleaseAllFx(t);
        if (t->renderEvents) {
            // The list belongs to the render thread since Track_InitRenderState; ownership moves
            // to the calling thread so that it may destroy the list.
            KwList_SetThreadOwner(t->renderEvents, GetCurrentThreadId());
            KwList_Destroy(t->renderEvents);
        }
        if (t->trackType == KWTRACKTYPE_LOOP) LoopInfo_Free(&t->loopInfo);
        if (t->renderBuffer) GlobalFree(t->renderBuffer);
        if (t->renderStateCreated) DeleteCriticalSection(&t->renderLock);
    }
    Track_ReleaseMidiObject(t);
    if (t->media && p) MediaPool_Release(&p->mediaPool, t->media);
    delete[] t->name;
    delete t;
    return S_OK;
}

// The old name is dropped before the new text is examined. Null text, or text KwPrepareName turns
// down, therefore leaves the track unnamed, and Track_GetDisplayName then shows a name made from
// its number.
HRESULT Track_SetName(tKWPROJECT* p, tKWTRACK* t, const char* text) {
    if (!t) return E_INVALIDARG;
    if (!p) p = t->project;
    UndoEdit edit(p, KWACT_TRACK_NAME);
    Undo_SaveTrack(p, t, KWUNDO_TRACKHEADER, FALSE);
    ProjectWriteLock lock(p);
    delete[] t->name;
    t->name = nullptr;
    if (!text) return S_OK;
    // The trimmed text is cut to 127 bytes (never inside a character).
    char trimmed[KW_NAME_MAX * 4];
    if (!KwPrepareName(text, trimmed, sizeof(trimmed))) return S_OK;
    char* copy = new (std::nothrow) char[KWTRACK_NAME_MAX];
    if (!copy) return E_OUTOFMEMORY;
    KwStrCopyN(copy, trimmed, KWTRACK_NAME_MAX);
    t->name = copy;
    Project_SetChanged(p ? p : t->project, KWCHG_TRACKNAME);
    return S_OK;
}

// For an unnamed track the result lies in one buffer per thread, which the next such call on that
// thread overwrites. For a named track it is the track's own string, valid until the name changes.
// Copy it to keep it.
const char* Track_GetDisplayName(tKWTRACK* t) {
    static thread_local char buffer[KW_PRINTF_MAXTEXT];
    if (!t) return "";
    if (t->name) return t->name;
    KwPrintF(buffer, App_GetString(1016), static_cast<int>(t->number));
    return buffer;
}

void Track_AssignNewId(tKWPROJECT* p, tKWTRACK* t) {
    for (;;) {
        const DWORD id = g_nextTrackId++;
        if (id == 0) continue;
        bool used = false;
        for (LONG i = 0; i < Project_GetTrackCount(p) && !used; ++i) {
            const tKWTRACK* other = Project_GetTrack(p, i);
            // The track itself is left out of the comparison, so this also works for one already
            // in the list. With the counter at 5 and the ids 5 and 6 taken by others, the track
            // gets 7.
            used = other != t && other->id == id;
        }
        if (!used) {
            t->id = id;
            return;
        }
    }
}

tKWTRACK* Project_FindTrackById(tKWPROJECT* p, DWORD id) {
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i)
        if (Project_GetTrack(p, i)->id == id) return Project_GetTrack(p, i);
    return nullptr;
}

LONG Project_FindTrackIndex(tKWPROJECT* p, const tKWTRACK* t) {
    return p ? FindInList(p->tracks, t) : -1;
}

tKWTRACK* Project_FindTrackByMediaName(tKWPROJECT* p, const char* name, LONG start) {
    const LONG n = Project_GetTrackCount(p);
    if (!name || n == 0) return nullptr;
    if (start < 0) start = 0;
    for (LONG k = 0; k < n; ++k) {
        // Searches in a circle so that each track is tried once: with four tracks and start 2 the
        // order is 2, 3, 0, 1. A negative start is raised to 0 above because the remainder would
        // be negative too.
        tKWTRACK* t = Project_GetTrack(p, (start + k) % n);
        if (t->media && std::strcmp(t->media->fileName, name) == 0) return t;
    }
    return nullptr;
}

// Returns 0 when something changed and 1 when nothing did, the reverse of Track_SetPitch and the
// other setters here that return a LONG.
LONG Track_SetFlags(tKWTRACK* t, DWORD value, DWORD mask) {
    if (!t) return 1;
    if ((t->flags & mask) == (value & mask)) return 1;
    // Of the flags only the pitch preservation is an edit; mute, solo and selection are not
    // undo steps (the saved-state mark notices mute and solo).
    UndoEdit edit((mask & KWTRACK_FLAG_PRESERVEPITCH) ? t->project : nullptr, KWACT_PRESERVE_PITCH);
    if (mask & KWTRACK_FLAG_PRESERVEPITCH) Undo_SaveTrack(t->project, t, KWUNDO_TRACKHEADER, FALSE);
    ProjectWriteLock lock(t->project);
    // Has to be taken before the flags are overwritten. With flags 0101, value 0010 and mask 0011
    // in binary, changed is 0011 and the new flags are 0110: bits outside the mask stay.
    const DWORD changed = (t->flags ^ value) & mask;
    t->flags = (t->flags & ~mask) | (value & mask);
    DWORD bits = KWCHG_TRACKFLAGS;
    if (changed & (KWTRACK_FLAG_SOLO | KWTRACK_FLAG_MUTE)) bits |= KWCHG_SOLOMUTE;
    if (changed & KWTRACK_FLAG_RENUMBER) {
        Project_RenumberTracks(t->project);
        bits |= KWCHG_TRACKLIST;
    }
    Project_SetChanged(t->project, bits);
    return 0;
}

float Track_ClampPitch(double semitones) {
    if (!(semitones >= -24.0)) return -24.0f;  // NaN too
    if (semitones > 24.0) return 24.0f;
    return static_cast<float>(semitones);
}

LONG Track_SetPitch(tKWTRACK* t, float semitones) {
    if (!t) return 0;
    semitones = Track_ClampPitch(semitones);
    // MIDI tracks transpose by whole semitones, with halves rounded away from zero: 2.5 gives 3.
    // This comes before the comparison, so asking for 2.3 on a track already at 2 changes nothing
    // and records no undo.
    if (t->kind == KWTRACK_MIDI) semitones = std::round(semitones);
    if (semitones == t->pitch) return 0;
    UndoEdit edit(t->project, KWACT_TRACK_PITCH);
    Undo_SaveTrack(t->project, t, KWUNDO_TRACKHEADER, FALSE);
    ProjectWriteLock lock(t->project);
    t->pitch = semitones;
    // A MIDI track that has no MIDI object yet just stores the pitch; otherwise the object is told
    // at once.
    if (auto* o = static_cast<tKWMIDIOBJECT*>(t->kind == KWTRACK_MIDI ? t->midiObject : nullptr))
        o->ops->setTransposition(o, static_cast<LONG>(semitones));
    Project_SetChanged(t->project, KWCHG_TRACKFLAGS | KWCHG_TRACKPITCH);
    Track_FlagRebuild(t);
    return 1;
}

float Track_GetVolume(const tKWTRACK* t) {
    if (!t || (t->kind != KWTRACK_AUDIO && t->kind != KWTRACK_MIDI)) return 1.0f;
    return t->volume;
}

void Track_SetVolume(tKWTRACK* t, float volume) {
    if (!t || (t->kind != KWTRACK_AUDIO && t->kind != KWTRACK_MIDI) || t->volume == volume) return;
    UndoEdit edit(t->project, KWACT_TRACK_VOLUME);
    Undo_SaveTrack(t->project, t, KWUNDO_TRACKAUDIO, FALSE);
    ProjectWriteLock lock(t->project);
    t->volume = volume;
}

float Track_GetOriginalTempo(const tKWTRACK* t) {
    return t ? t->loopInfo.chunk.tempo : 0.0f;
}

LONG Track_SetOriginalTempo(tKWTRACK* t, float bpm) {
    if (!t || t->loopInfo.chunk.tempo == bpm) return 0;
    UndoEdit edit(t->project, KWACT_BEATMAP_TEMPO);
    Undo_SaveTrack(t->project, t, KWUNDO_TRACKLOOPINFO, FALSE);
    ProjectWriteLock lock(t->project);
    t->loopInfo.chunk.tempo = bpm;
    t->loopInfo.chunk.flags |= KWLOOP_TEMPOCHANGED;
    Track_FlagRebuild(t);
    return 1;
}

// With the offset flag set, the beats word holds a signed offset in microseconds instead of a beat
// count. The cast to LONG keeps the sign, and the factor 10 returns to 100 ns units: a stored -5
// gives -50.
LONGLONG Track_GetBeatmapOffset(const tKWTRACK* t) {
    if (!t || !(t->loopInfo.chunk.flags & KWLOOP_BEATMAPOFFSET)) return 0;
    return static_cast<LONGLONG>(static_cast<LONG>(t->loopInfo.chunk.beats)) * 10;
}

LONG Track_SetBeatmapOffset(tKWTRACK* t, LONGLONG time, BOOL moveVideo) {
    if (!t) return 0;
    const LONGLONG old = Track_GetBeatmapOffset(t);
    const DWORD word = static_cast<DWORD>(static_cast<LONG>(time / 10));
    // The flag must be tested too: without it the word is a beat count that might equal the new
    // offset by chance.
    if ((t->loopInfo.chunk.flags & KWLOOP_BEATMAPOFFSET) && t->loopInfo.chunk.beats == word) return 0;
    UndoEdit edit(t->project, KWACT_BEATMAP_TEMPO);
    Undo_SaveTrack(t->project, t, KWUNDO_TRACKLOOPINFO, FALSE);
    ProjectWriteLock lock(t->project);
    t->loopInfo.chunk.beats = word;
    t->loopInfo.chunk.flags |= KWLOOP_BEATMAPOFFSET;
    if (moveVideo) {
        const bool beatmapped = t->trackType == KWTRACKTYPE_BEATMAPPED;
        // Uses the offset as read back, not the time passed in, because storing drops what is
        // below a microsecond: from 0, a time of 1239 moves the video by 1230. For other track
        // types the difference is 0 and the call does nothing.
        Track_SlipLinkedVideo(t, (beatmapped ? Track_GetBeatmapOffset(t) : 0) - (beatmapped ? old : 0));
    }
    Track_FlagRebuild(t);
    return 1;
}

void Track_SlipLinkedVideo(tKWTRACK* t, LONGLONG delta) {
    if (!t || !delta || !t->project) return;
    tKWPROJECTVIDEO& v = t->project->projectVideo;
    if (!v.media || v.media != t->media || Track_GetEventCount(t) == 0) return;
    const tKWMEDIASTREAM* s = Track_FindMediaStream(t, KWSTREAM_VIDEO);
    const LONGLONG offset = v.mediaOffset + delta;
    // An offset outside the video stream is refused, not clamped, so the media offset and the
    // start change together or not at all.
    if (!s || offset < 0 || offset >= s->length) return;
    v.mediaOffset = offset;
    v.start -= delta;
    UiDirty_Or(0x1000);
}

void Track_ClearEventMarks(tKWTRACK* t) {
    for (LONG i = 0; i < Track_GetEventCount(t); ++i) Track_GetEvent(t, i)->fades.flags &= ~((1u << 7) | (1u << 8));
}

// Converts only the event lengths and leaves trackType to the caller. One-shot tracks keep lengths
// in time and the other types in ticks, so a change between two types that are not one-shot needs
// no conversion.
HRESULT Track_ChangeType(tKWTRACK* t, DWORD oldType, DWORD newType) {
    if (!t) return E_INVALIDARG;
    if (oldType == newType) return S_FALSE;
    UndoEdit edit(t->project, KWACT_TRACK_TYPE);
    Undo_SaveTrack(t->project, t, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(t->project);
    if (oldType == KWTRACKTYPE_ONESHOT) return edit.Finish(Track_EventLengthsToTicks(t));
    if (newType == KWTRACKTYPE_ONESHOT) return edit.Finish(Track_EventLengthsToTime(t));
    return S_OK;
}

HRESULT Track_EventLengthsToTime(tKWTRACK* t) {
    const KwTrel_TempoMap* map = Track_GetTempoMap(t);
    if (!map) return E_INVALIDARG;
    for (LONG i = 0; i < Track_GetEventCount(t); ++i) {
        tKWEVENT* e = Track_GetEvent(t, i);
        // The two special lengths stand for no real span and have to survive the conversion
        // unchanged.
        if (e->length == KW_LENGTH_MAX || e->length == KW_LENGTH_ENDLESS) continue;
        // The span depends on where the event starts, as the tempo may change along the way. At a
        // constant 120 BPM, 49152 ticks (two beats) become 10000000, one second.
        e->length = TempoMap_TimeSpan(map, e->start, e->start + e->length);
    }
    return S_OK;
}

HRESULT Track_EventLengthsToTicks(tKWTRACK* t) {
    const KwTrel_TempoMap* map = Track_GetTempoMap(t);
    if (!map) return E_INVALIDARG;
    for (LONG i = 0; i < Track_GetEventCount(t); ++i) {
        tKWEVENT* e = Track_GetEvent(t, i);
        if (e->length == KW_LENGTH_MAX || e->length == KW_LENGTH_ENDLESS) continue;
        // The way back: the start goes to time, the length is added there, and the end returns to
        // ticks. Adding in time is what makes tempo changes inside the event count.
        e->length = TempoMap_TimeToTick(map, TempoMap_TickToTime(map, e->start) + e->length) - e->start;
    }
    return S_OK;
}

// Returns the amount added, so a caller can later take the same value off with
// Track_SubtractFromEventOffsets even if the track's offset has changed in between.
LONGLONG Track_AddBeatmapOffsetToEvents(tKWTRACK* t) {
    const LONGLONG offset = Track_GetBeatmapOffset(t);
    for (LONG i = 0; i < Track_GetEventCount(t); ++i) Track_GetEvent(t, i)->mediaOffset += offset;
    return offset;
}

void Track_SubtractFromEventOffsets(tKWTRACK* t, LONGLONG value) {
    for (LONG i = 0; i < Track_GetEventCount(t); ++i) Track_GetEvent(t, i)->mediaOffset -= value;
}

double Track_GetTempo(const tKWTRACK* t) {
    if (!t) return 120.0;
    // The tempo of a loop is its beats divided by its length in minutes: 8 beats in 40000000 units
    // (4 seconds) give 120. A zero length or beat count would make this meaningless and falls
    // through to the default of 120.
    if (t->trackType == KWTRACKTYPE_LOOP && t->kind == KWTRACK_AUDIO && t->mediaLength > 0 && t->loopInfo.chunk.beats)
        return t->loopInfo.chunk.beats / (static_cast<double>(t->mediaLength) / 600000000.0);
    if (t->trackType == KWTRACKTYPE_BEATMAPPED) return t->loopInfo.chunk.tempo;
    return 120.0;
}

BOOL Track_IsTempoKnown(const tKWTRACK* t) {
    if (!t || (t->media && (t->media->flags & KWMEDIA_OFFLINE))) return FALSE;
    // A beatmapped track returns its stored tempo as it is, so an infinite or NaN value can arrive
    // here and counts as unknown.
    return std::isfinite(Track_GetTempo(t)) ? TRUE : FALSE;
}

LONGLONG Track_TicksToTimeAtOwnTempo(const tKWTRACK* t, LONGLONG tick) {
    // A one-shot track has no tempo of its own, so both conversions give 0 for it.
    if (!t || t->trackType == KWTRACKTYPE_ONESHOT) return 0;
    LONGLONG time = 0;
    TempoMap_TicksToTimeAtBpm(Track_GetTempo(t), tick, &time);
    return time;
}

LONGLONG Track_TimeToTicksAtOwnTempo(const tKWTRACK* t, LONGLONG time) {
    if (!t || t->trackType == KWTRACKTYPE_ONESHOT) return 0;
    LONGLONG tick = 0;
    TempoMap_TimeToTicksAtBpm(Track_GetTempo(t), time, &tick);
    return tick;
}

LONGLONG Track_GetMediaLengthTicks(const tKWTRACK* t) {
    if (!t) return 0;
    // A loop's length follows from its beat count alone at 24576 ticks per beat, so 8 beats are
    // 196608 ticks whatever the media length says.
    if (t->trackType == KWTRACKTYPE_LOOP) return static_cast<LONG>(t->loopInfo.chunk.beats * 24576u);
    return Track_TimeToTicksAtOwnTempo(t, t->mediaLength);
}

LONGLONG Track_GetMediaLengthAt(const tKWTRACK* t, LONGLONG tick, BOOL flag) {
    const LONGLONG len = Track_GetMediaLengthTicks(t);
    if (!t || t->trackType != KWTRACKTYPE_BEATMAPPED) return len;
    const LONGLONG p = flag ? tick : tick - len;
    // Converts the position to time, takes off the beatmap offset and goes back to ticks; the
    // position then cancels out and the length less the offset remains. With 196608 ticks, 120 BPM
    // and an offset of 5000000 (one beat), the result is 172032.
    const LONGLONG r =
        len + Track_TimeToTicksAtOwnTempo(t, Track_TicksToTimeAtOwnTempo(t, p) - Track_GetBeatmapOffset(t)) - p;
    // At least one tick, so a beatmapped track does not report an empty or negative length.
    return r > 0 ? r : 1;
}

LONGLONG Track_GetOneShotMediaTicks(const tKWTRACK* t, const tKWEVENT* e, LONGLONG tick, BOOL forward) {
    const KwTrel_TempoMap* map = Track_GetTempoMap(t);
    if (!map) return 0;
    const double rate = Track_SemitonesToRatio(t->pitch + (e ? e->pitch : 0.0f));
    const double inv = rate == 0.0 ? 1.0 : 1.0 / rate;
    const LONGLONG at = TempoMap_TickToTime(map, tick);
    // Finds how many ticks the media covers from this position on the project map, then divides by
    // the pitch ratio, as faster playback ends sooner. One second at a constant 120 BPM is 49152
    // ticks, and at ratio 2 it is 24576.
    if (forward) return Round((TempoMap_TimeToTick(map, at + t->mediaLength) - tick) * inv);
    const LONGLONG back = Round((tick - TempoMap_TimeToTick(map, at - t->mediaLength)) * inv);
    return back > 0 ? back : 0;
}

LONGLONG Event_GetOneShotOffsetTicks(const tKWEVENT* e, LONGLONG tick) {
    if (!e || !e->track) return 0;
    const KwTrel_TempoMap* map = Track_GetTempoMap(e->track);
    if (!map) return 0;
    const double rate = Track_SemitonesToRatio(e->track->pitch + e->pitch);
    const double inv = rate == 0.0 ? 1.0 : 1.0 / rate;
    // The media offset is first turned into playing time and then measured in ticks from the given
    // position. An offset of 10000000 at ratio 2 is 5000000 of playing time, or 24576 ticks at 120
    // BPM.
    return TempoMap_TimeToTick(map, TempoMap_TickToTime(map, tick) + Round(e->mediaOffset * inv)) - tick;
}

// Uses the same flags as the marker list in Track_Alloc, since the takes are stored as marker
// regions too.
HRESULT Track_CreateTakeList(tKWLIST** list) {
    return KwList_CreateExZ(list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD | KWLIST_HEAPITEMS, 0, 0, 0);
}

HRESULT Track_BuildTakeList(LONGLONG recStart, LONGLONG recLength, LONGLONG loopStart, LONGLONG loopLength,
                            tKWLIST* list) {
    if (!list) return E_POINTER;
    // Returns 1, a success code, when the loop ends before recording began or has no length; the
    // list is then untouched. A length of zero would also keep the loop below from advancing.
    if (loopStart + loopLength <= recStart || loopLength <= 0) return 1;
    const LONGLONG from = loopStart > recStart ? loopStart : recStart;
    const LONGLONG end = recStart + recLength;
    DWORD number = 0;
    // Cuts the recording into one region per pass of the loop. A recording of length 10 from 0
    // over a loop of length 4 from 0 gives takes at 0, 4 and 8 with lengths 4, 4 and 2.
    for (LONGLONG at = from; at < end; ++number) {
        const LONGLONG rest = end - at;
        const LONGLONG len =
            number == 0 ? (recLength < loopLength ? recLength : loopLength) : (rest < loopLength ? rest : loopLength);
        char name[KW_PRINTF_MAXTEXT];
        // The visible number continues from what the list already holds, while the number passed
        // to Marker_Insert starts at 0 on each call.
        KwPrintF(name, App_GetString(1554), static_cast<int>(list->nItems + 1));
        HRESULT hr = Marker_Insert(list, -1, at - recStart, len, number, KWMARKER_REGION, name, nullptr, nullptr);
        // Regions inserted before the failure stay in the list; the caller has to discard them.
        if (FAILED(hr)) return hr;
        at += len;
    }
    return S_OK;
}

void Track_FreeDrawCache(tKWTRACK* t) {
    if (!t) return;
    for (void*& o : t->drawCache) {
        if (o) DeleteObject(static_cast<HGDIOBJ>(o));
        // Clearing the slot makes a second call harmless and keeps a deleted handle from being
        // used again.
        o = nullptr;
    }
}
