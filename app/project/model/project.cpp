// The project record: creation with the new-project defaults, destruction, the change word,
// object ids, the length update, solo/mute and the project-wide queries and accessors. The
// lock is in its own unit. UI thread, except the change word and the read-only accessors.
#include "app/project/model/project.h"

#include <cstring>
#include <new>

#include "app/project/model/engine_services.h"
#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "platform/memory.h"

namespace {

// Builds, changes and tears down the project record, which owns its lists, tempo map, media pool
// and undo store. Project_Create fills a zeroed record stage by stage and passes a half-built one
// to Project_Destroy, so the teardown must cope with members that are still null. Edits to shared
// state mostly run under the counted writer lock, so a function holding it may call another that
// takes it. Work is announced through bits in the change word and through KWTRACK_FLAG_REBUILD on
// tracks, which Project_UpdateLength consumes when it rebuilds timelines and recomputes the end.
// The selection end below is 8 * 98304 ticks.
constexpr LONGLONG kDefaultSelectionEnd = 0xC0000;  // eight 4/4 bars

// Track lists pass no extra flag, since DestroyTrackList disposes of each track through
// Track_Destroy. Marker lists pass KWLIST_HEAPITEMS, and DestroyMarkerList frees just the comment
// of each marker before it destroys the list.
HRESULT CreatePointerList(tKWLIST** list, DWORD flags) {
    return KwList_CreateExZ(list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD | flags, 0, 0, 0);
}

void SetNewDefaults(tKWPROJECT* p) {
    const AppPrefs* prefs = Prefs_Get();
    p->lengthTicks = 0;
    MixerServices_InitMixerProps(&p->mixerProps);
    p->lfeLowPass = prefs->lfeLowPass;
    p->lfeCutoffHz = prefs->lfeCutoffHz;
    p->lfeQuality = prefs->lfeQuality;
    p->stretchQuality = prefs->stretchQuality;
    p->posFormat = prefs->posFormat;
    KwStrCopyN(p->recordFolder, App_GetTempFolder(), sizeof(p->recordFolder));
    // Tempo bounds from the preferences, each kept inside the other's limit.
    LONG lower = prefs->minTempo > 300 ? 300 : prefs->minTempo;
    LONG upper = prefs->maxTempo < 40 ? 40 : prefs->maxTempo;
    double bpm = prefs->posFormat.tempo;
    // Written as a negated range test so that a NaN tempo fails it too. The fallback is the middle
    // of the bounds: with 70 and 160, a tempo of 200 becomes 70 + 90 / 2 = 115.
    if (!(lower <= bpm && bpm <= upper)) bpm = lower + (upper - lower) / 2;
    // Bounds from the preferences may be zero or negative and let such a tempo through; this keeps
    // the division below valid.
    if (bpm <= 0.0) bpm = 120.0;
    // Microseconds per beat, rounded to nearest: 120 bpm gives 500000, 130 bpm gives 461538.
    const DWORD tempo = static_cast<DWORD>(60000000.0 / bpm + 0.5);
    DWORD sig = prefs->posFormat.timeSig;
    // Either half being zero makes the signature unusable, so the whole of it is replaced by 4/4.
    if ((sig & 0xFFFF) == 0 || (sig >> 16) == 0) sig = 4u | (4u << 16);
    TempoMap_Reset(&p->tempoMap, tempo, prefs->defaultKey, sig);
    p->selectionStart = 0;
    p->selectionEnd = kDefaultSelectionEnd;
    p->loopSwitch = 0;
}

// Walks from the last track to the first, so indices still to be visited stay valid if a track
// leaves the list. The list pointer is taken by reference and nulled, which makes a second call do
// nothing.
void DestroyTrackList(tKWPROJECT* p, tKWLIST*& list) {
    if (!list) return;
    for (LONG i = list->nItems - 1; i >= 0; --i) Track_Destroy(p, static_cast<tKWTRACK*>(KwList_Word(list, i)));
    KwList_Destroy(list);
    list = nullptr;
}

void DestroyMarkerList(tKWLIST*& list) {
    if (!list) return;
    for (LONG i = 0; i < list->nItems; ++i) {
        auto* m = static_cast<_kwtrelmarker*>(KwList_Word(list, i));
        if (m && m->comment) GlobalFree(m->comment);
    }
    KwList_Destroy(list);
    list = nullptr;
}

}  // namespace

// Creates just the lists that are missing, so it may be called again on a project that has some.
// After a failure the lists already made stay in the record for Project_Destroy to free.
HRESULT Project_CreateLists(tKWPROJECT* p) {
    if (!p) return E_INVALIDARG;
    HRESULT hr;
    if (!p->tracks && FAILED(hr = CreatePointerList(&p->tracks, 0))) return hr;
    if (!p->removedTracks && FAILED(hr = CreatePointerList(&p->removedTracks, 0))) return hr;
    if (!p->markers && FAILED(hr = CreatePointerList(&p->markers, KWLIST_HEAPITEMS))) return hr;
    if (!p->timeMarkers && FAILED(hr = CreatePointerList(&p->timeMarkers, KWLIST_HEAPITEMS))) return hr;
    if (!p->commandMarkers && FAILED(hr = CreatePointerList(&p->commandMarkers, KWLIST_HEAPITEMS))) return hr;
    return S_OK;
}

// Creates the list on first use. Unlike the pointer lists it stores the tempo events themselves,
// and the result is null when creation fails, which Project_Create treats as out of memory.
tKWLIST* Project_GetTempoChanges(tKWPROJECT* p) {
    if (!p) return nullptr;
    if (!p->tempoMap.changes) {
        ProjectWriteLock lock(p);
        KwList_CreateExZ(&p->tempoMap.changes, sizeof(KwTrel_TempoEvent), 16, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0,
                         0);
    }
    return p->tempoMap.changes;
}

tKWPROJECT* Project_Create() {
    // The zero fill matters: Project_CreateLists and the teardown both read a null pointer as "not
    // created yet". No constructors run.
    auto* p = static_cast<tKWPROJECT*>(GlobalAlloc(GPTR, sizeof(tKWPROJECT)));
    if (!p) return nullptr;
    // The lock fields must be set before the first lock is taken, which happens below in
    // Project_GetTempoChanges.
    p->lockOwnerThread = GetCurrentThreadId();
    p->lockTries = 10000;
    p->lockSleepMs = 10;
    // Project_SetChanged writes through this pointer and drops its bits while the pointer is null.
    p->changeFlags = &p->ownChangeFlags;
    HRESULT hr = MediaPool_Init(&p->mediaPool, p);
    if (SUCCEEDED(hr)) hr = Undo_CreateStore(p, App_GetTempFolder(), &p->undoStore);
    if (SUCCEEDED(hr)) {
        SetNewDefaults(p);
        if (!Project_GetTempoChanges(p)) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) hr = Project_CreateLists(p);
    if (FAILED(hr)) {
        Project_Destroy(p, FALSE);
        return nullptr;
    }
    // The name copied below is just a text for display; while this flag is set,
    // Project_GetFileName returns null instead of it.
    p->untitled = TRUE;
    KwStrCopyN(p->fileName, App_GetString(1752), sizeof(p->fileName));
    return p;
}

HRESULT Project_Destroy(tKWPROJECT* p, BOOL keepBusData) {
    if (!p) return S_OK;
    // The process's one lock belongs to the current project: a project that failed to open, or
    // one replaced by another, leaves the current project's lock alone.
    if (Project_GetCurrent() == p) App_ReleaseProjectFileLock();
    Undo_Suspend(p, TRUE);  // tearing down is no edit
    Project_Lock(p, 1);
    // Has to follow the file-lock test above, which needs the project to be current still, and
    // precede the frees below, so that Project_GetCurrent no longer hands out a record being
    // dismantled.
    if (Project_GetCurrent() == p) ProjectModel_SetCurrent(nullptr);
    // The buffer must therefore come from the malloc family, unlike the record itself, which is
    // freed with GlobalFree.
    std::free(p->mixerScratch);
    p->mixerScratch = nullptr;
    p->mixerScratchCount = 0;
    DestroyTrackList(p, p->removedTracks);
    DestroyTrackList(p, p->tracks);
    DestroyMarkerList(p->markers);
    DestroyMarkerList(p->timeMarkers);
    DestroyMarkerList(p->commandMarkers);
    TempoMap_FreeChanges(&p->tempoMap);
    KwSummary_Free(&p->summary);
    MixerServices_FreeMixer(p, keepBusData);
    Undo_DestroyStore(p->undoStore);
    p->undoStore = nullptr;
    Project_Unlock(p, 1);
    // The lock's counters are wiped after the unlock above, which still needs the owner and depth.
    if (p->lockTries) {
        p->lockTries = p->lockSleepMs = 0;
        p->readerCount = p->writerDepth = 0;
        p->writerThread = 0;
        std::memset(p->readerSlots, 0, sizeof(p->readerSlots));
    }
    if (p->tempFolder[0]) KwDeleteDirectory(p->tempFolder, nullptr, TRUE);
    // The pool is embedded in the record, so it must be torn down before the record is freed.
    MediaPool_Teardown(&p->mediaPool);
    GlobalFree(p);
    return S_OK;
}

void Project_SetChanged(tKWPROJECT* p, DWORD bits) {
    if (!p || !bits || !p->changeFlags) return;
    // The OR is atomic, so bits set by several threads at once are all kept.
    InterlockedOr(reinterpret_cast<volatile LONG*>(p->changeFlags), static_cast<LONG>(bits));
}

// Gives each object a distinct id: the counter is raised under the writer lock before use, so the
// first number in a zeroed project is 1 and 0 is left for a null project.
LONGLONG Project_NewObjectId(tKWPROJECT* p, DWORD kind) {
    if (!p) return 0;
    Project_Lock(p, 1);
    const LONGLONG n = ++p->nextObjectId;
    Project_Unlock(p, 1);
    // The kind takes the top 4 bits and the counter the lower 60: kind 2 with counter 5 gives
    // 0x2000000000000005. Kinds of 8 and above set the sign bit, so such ids are negative as
    // LONGLONG.
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(n) & 0x0FFFFFFFFFFFFFFFull) |
                                 (static_cast<ULONGLONG>(kind & 0xF) << 60));
}

// Rebuilds the timelines of flagged tracks, or of every track with `all`, then recomputes the
// project end from events, video and markers. Returns 1 when no track needed rebuilding, otherwise
// the result of the last rebuild.
HRESULT Project_UpdateLength(tKWPROJECT* p, BOOL all) {
    if (!p) return E_INVALIDARG;
    // Leaves the rebuild flags set during a drag, so the next call after it still finds the tracks
    // to rebuild.
    if (TempoSlider_DragActive) return 1;
    HRESULT result = 1;
    bool audioRebuilt = false;
    LONGLONG maxEnd = 0;
    const LONG n = Project_GetTrackCount(p);
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t) continue;
        if ((t->flags & KWTRACK_FLAG_REBUILD) || all) {
            result = Track_RebuildTimeline(t);
            if (FAILED(result)) break;
            if (t->kind == KWTRACK_AUDIO) audioRebuilt = true;
        }
        // Tracks that were not rebuilt count too, with the end they already have.
        if (t->endTicks > maxEnd) maxEnd = t->endTicks;
    }
    Project_Lock(p, 1);
    // Stored before video and markers are added, so this stays the end of the events alone. With
    // events to 98304, video to 120000 and a marker at 196608, it keeps 98304 while lengthTicks
    // becomes 196608.
    p->eventsEndTicks = maxEnd;
    const LONGLONG videoEnd = Project_GetVideoEndTicks(p);
    if (videoEnd >= maxEnd) maxEnd = videoEnd;
    const bool onUi = GetCurrentThreadId() == App_GetUiThreadId();
    if (onUi && Project_GetCurrent()) {
        const LONGLONG marker = MarkerBar_FindNearestMarker(p, KW_LENGTH_MAX);
        if (marker >= maxEnd) maxEnd = marker;
    }
    // The length itself is stored for the current project on the UI thread; other callers update
    // just the events' end.
    if (onUi && Project_GetCurrent() == p) {
        const LONGLONG oldTime = p->lengthTime;
        p->lengthTicks = maxEnd;
        p->lengthTime = TempoMap_TickToTime(&p->tempoMap, maxEnd);
        // Released here so that the view and transport calls below run without the writer lock.
        // Each branch unlocks exactly once.
        Project_Unlock(p, 1);
        LONGLONG origin = TrackView_GetPlaybackOrigin(p);
        // The larger value wins, so Transport_SetLength is never given less than
        // Transport_GetLength reported.
        if (Transport_GetLength() > origin) origin = Transport_GetLength();
        if (origin != oldTime) {
            Project_SetChanged(p, KWCHG_LENGTH);
            Transport_SetLength(origin);
        }
        // Must come before the loop that clears the rebuild flags, because those flags tell which
        // tracks to mark. One rebuilt audio track is enough to mark flagged tracks of any kind.
        if (audioRebuilt)
            for (LONG i = 0; i < n; ++i) {
                tKWTRACK* t = Project_GetTrack(p, i);
                if (t && (t->flags & KWTRACK_FLAG_REBUILD)) t->flags |= KWTRACK_FLAG_LENGTHCHANGED;
            }
    } else {
        Project_Unlock(p, 1);
    }
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (t) t->flags &= ~KWTRACK_FLAG_REBUILD;
    }
    return result;
}

// Derives the effective KWTRACK_FLAG_MUTED from the MUTE and SOLO flags and returns whether it
// changed on any track. MUTE and SOLO themselves are left alone, so clearing the last solo brings
// the earlier state back.
bool Project_ApplySoloMute(tKWPROJECT* p) {
    if (!p) return false;
    ProjectWriteLock lock(p);
    const LONG n = Project_GetTrackCount(p);
    // Needs its own pass, since a solo on the last track already decides about the first.
    bool anySolo = false;
    for (LONG i = 0; i < n; ++i)
        if (Project_GetTrack(p, i)->flags & KWTRACK_FLAG_SOLO) anySolo = true;
    bool changed = false;
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        // An explicit mute beats solo. With A soloed, B plain and C both soloed and muted, A
        // sounds while B and C are muted.
        const bool muted = (t->flags & KWTRACK_FLAG_MUTE) || (anySolo && !(t->flags & KWTRACK_FLAG_SOLO));
        if (muted != ((t->flags & KWTRACK_FLAG_MUTED) != 0)) {
            changed = true;
            if (muted)
                t->flags |= KWTRACK_FLAG_MUTED;
            else
                t->flags &= ~KWTRACK_FLAG_MUTED;
            // A MIDI object is told just when its state flips; a track without one merely gets the
            // flag.
            if (auto* o = static_cast<tKWMIDIOBJECT*>(t->kind == KWTRACK_MIDI ? t->midiObject : nullptr))
                o->ops->setMute(o, muted ? TRUE : FALSE);
        }
    }
    // Flushes even when no track changed, unless the engine suppresses it, and still inside the
    // write lock.
    if (!Engine_SuppressFlush) Mixer_FlushAll();
    return changed;
}

// Writes the position in the list into each track, index from 0 and number from 1. Both go stale
// when the list is reordered, so call this after any such change.
void Project_RenumberTracks(tKWPROJECT* p) {
    if (!p || !p->tracks) return;
    ProjectWriteLock lock(p);
    for (LONG i = 0; i < p->tracks->nItems; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        t->index = static_cast<DWORD>(i);
        t->number = static_cast<DWORD>(i + 1);
    }
}

LONG Project_RefreshTracks(tKWPROJECT* p) {
    if (!p) return 1;
    ProjectWriteLock lock(p);
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) Track_ClearEventMarks(Project_GetTrack(p, i));
    return 1;
}

// Does no rebuilding itself: it flags tracks for the next Project_UpdateLength. The media argument
// is unused, so every track with events is marked, whichever media it plays.
void Project_MarkTracksWithEvents(tKWPROJECT* p, tKWMEDIA*) {
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (t->events && t->events->nItems > 0) {
            t->flags |= KWTRACK_FLAG_REBUILD;
            Project_SetChanged(p, KWCHG_TIMELINE);
        }
    }
}

// Replaces the contents of the list with pointers to the matching events, in track order and then
// list order. They are not copies and stay valid only as long as the events do. A failed insert
// leaves the matches found so far in the list.
HRESULT Project_FindEventsByFlags(tKWPROJECT* p, tKWLIST* list, DWORD mask, DWORD value) {
    if (!p) return E_INVALIDARG;
    if (!list) return E_POINTER;
    KwList_DeleteList(list, 0, -1, FALSE);
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t->events) continue;
        for (LONG j = 0; j < t->events->nItems; ++j) {
            void* e = KwList_Word(t->events, j);
            // Bits outside the mask are ignored: with mask 3 and value 1, flags 5 match and flags
            // 3 do not. A mask of 0 matches every event.
            if ((mask & value) == (mask & static_cast<tKWEVENT*>(e)->flags)) {
                HRESULT hr = KwList_InsertList(list, -1, &e, 1);
                if (FAILED(hr)) return hr;
            }
        }
    }
    return S_OK;
}

LONG Project_CountTracksOfKind(tKWPROJECT* p, DWORD kind) {
    LONG n = 0;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i)
        if (Project_GetTrack(p, i)->kind == kind) ++n;
    return n;
}

bool Project_HasLoopTracks(tKWPROJECT* p) {
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        const tKWTRACK* t = Project_GetTrack(p, i);
        if (t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_LOOP) return true;
    }
    return false;
}

// Any one of three signs is enough: a nonzero modified count, an undo position away from the saved
// one, or the flag set by hand through Project_SetModifiedFlag.
bool Project_IsModified(tKWPROJECT* p) {
    if (!p) return false;
    return Undo_GetModifiedCount(p->undoStore) != 0 || Undo_IsAwayFromSaved(p->undoStore) || p->modifiedFlag;
}
bool Project_IsAutoSaveDirty(tKWPROJECT* p) {
    return p && Undo_IsAutoSaveDirty(p->undoStore);
}
void Project_ClearAutoSaveDirty(tKWPROJECT* p) {
    if (p) Undo_ClearAutoSaveDirty(p->undoStore);
}

double Project_GetStartBpm(tKWPROJECT* p) {
    if (!p) return 0.0;
    return TempoMap_BpmOf(TempoMap_GetTempoAt(&p->tempoMap, 0));
}

float TempoMap_GetKeyTranspose(LONG rootNote, LONGLONG position) {
    tKWPROJECT* p = Project_GetCurrent();
    return p ? TempoMap_GetKeyTransposeIn(&p->tempoMap, rootNote, position) : 0.0f;
}

// Returns the shortest way from the root note to the key in force at the position, in semitones
// from -6 to 5. Octaves are dropped first, so just the pitch classes count.
float TempoMap_GetKeyTransposeIn(const KwTrel_TempoMap* map, LONG rootNote, LONGLONG position) {
    if (!map || rootNote == 0) return 0.0f;
    const LONG key = TempoMap_GetKeyAt(map, position);
    if (key == KW_KEY_NONE) return 0.0f;
    LONG d = (key % 12) - (rootNote % 12);
    // Key 59 against root 60 gives 11 and becomes -1; key 48 against root 55 gives -7 and becomes
    // 5. A distance of exactly 6 goes down, to -6.
    if (d >= 6) d -= 12;
    if (d < -6) d += 12;
    return static_cast<float>(d);
}

// True for events on MIDI and loop tracks; an event not attached to a track counts as not
// tick-based.
bool Event_IsTickBased(const tKWEVENT* e) {
    return e && e->track && (e->track->kind == KWTRACK_MIDI || e->track->trackType == KWTRACKTYPE_LOOP);
}

tKWMEDIASTREAM* Track_FindMediaStream(tKWTRACK* t, DWORD streamType) {
    if (!t || !t->media || (t->media->flags & KWMEDIA_OFFLINE)) return nullptr;
    return Media_GetFirstStreamOfType(t->media, streamType);
}

tKWUNDOSTORE* Project_GetUndoStore(tKWPROJECT* p) {
    return p ? p->undoStore : nullptr;
}
// Swaps the pointer without destroying the previous store, which stays the caller's concern.
void Project_SetUndoStore(tKWPROJECT* p, tKWUNDOSTORE* store) {
    if (p) p->undoStore = store;
}
BOOL Project_GetModifiedFlag(tKWPROJECT* p) {
    return p ? p->modifiedFlag : FALSE;
}
void Project_SetModifiedFlag(tKWPROJECT* p, BOOL value) {
    if (p) p->modifiedFlag = value;
}
tKWLIST* Project_GetTracks(tKWPROJECT* p) {
    return p ? p->tracks : nullptr;
}
LONG Project_GetTrackCount(tKWPROJECT* p) {
    return p && p->tracks ? p->tracks->nItems : 0;
}
// Returns null for a null project and for any index out of range, so loops may pass an index
// without checking it first.
tKWTRACK* Project_GetTrack(tKWPROJECT* p, LONG index) {
    if (index < 0 || index >= Project_GetTrackCount(p)) return nullptr;
    return static_cast<tKWTRACK*>(KwList_Word(p->tracks, index));
}
tKWLIST* Project_GetRemovedTracks(tKWPROJECT* p) {
    return p ? p->removedTracks : nullptr;
}
tKWLIST* Project_GetMarkers(tKWPROJECT* p) {
    return p ? p->markers : nullptr;
}
tKWLIST* Project_GetTimeMarkers(tKWPROJECT* p) {
    return p ? p->timeMarkers : nullptr;
}
tKWLIST* Project_GetCommandMarkers(tKWPROJECT* p) {
    return p ? p->commandMarkers : nullptr;
}
KwTrel_TempoMap* Project_GetTempoMap(tKWPROJECT* p) {
    return p ? &p->tempoMap : nullptr;
}
LONGLONG Project_GetLengthTicks(tKWPROJECT* p) {
    return p ? p->lengthTicks : 0;
}
LONGLONG Project_GetLengthTime(tKWPROJECT* p) {
    return p ? p->lengthTime : 0;
}
LONGLONG Project_GetEventsEndTicks(tKWPROJECT* p) {
    return p ? p->eventsEndTicks : 0;
}
LONG Project_GetStretchQuality(tKWPROJECT* p) {
    return p ? p->stretchQuality : 0;
}
void Project_SetStretchQuality(tKWPROJECT* p, LONG quality) {
    // An unchanged value returns here, before an undo entry is made.
    if (!p || p->stretchQuality == quality) return;
    UndoEdit edit(p, KWACT_PROJECT_PROPERTIES);
    // The header must be saved before the assignment below, or undo would record the new value.
    // The lock is declared after the edit, so it is released before the edit ends.
    Undo_SaveProject(p, nullptr, KWUNDO_PROJECTHEADER, FALSE);
    ProjectWriteLock lock(p);
    p->stretchQuality = quality;
    Project_SetChanged(p, KWCHG_STRETCHQUALITY);
}
AppPosFormat* Project_GetPosFormat(tKWPROJECT* p) {
    return p ? &p->posFormat : nullptr;
}
// Applied at once, with neither an undo entry nor a change bit; only the user interface is marked
// dirty.
void Project_SetPosFormat(tKWPROJECT* p, const AppPosFormat* format) {
    if (!p || !format) return;
    p->posFormat = *format;
    UiDirty_Or(0x2);
}
const char* Project_GetFileName(tKWPROJECT* p) {
    return p && !p->untitled ? p->fileName : nullptr;
}
void Project_SetFileName(tKWPROJECT* p, const char* name) {
    if (!p || !name) return;
    KwStrCopyN(p->fileName, name, sizeof(p->fileName));
    p->untitled = FALSE;
}
// Not a pure read: the trailing slash is added to the stored path itself. The pointer leads into
// the record, so a later Project_SetRecordFolder changes the text under it.
const char* Project_GetRecordFolder(tKWPROJECT* p) {
    if (!p) return nullptr;
    KwAddSlashToPathName(p->recordFolder, sizeof(p->recordFolder));
    return p->recordFolder;
}
void Project_SetRecordFolder(tKWPROJECT* p, const char* folder) {
    if (!p || !folder || std::strcmp(p->recordFolder, folder) == 0) return;
    UndoEdit edit(p, KWACT_PROJECT_PROPERTIES);
    Undo_SaveProject(p, nullptr, KWUNDO_PROJECTHEADER, FALSE);
    ProjectWriteLock lock(p);
    KwStrCopyN(p->recordFolder, folder, sizeof(p->recordFolder));
}
_summarylisttag* Project_GetSummary(tKWPROJECT* p) {
    return p ? &p->summary : nullptr;
}
// Stored as given: start and end are neither ordered nor clamped to the project length.
void Project_SetSelection(tKWPROJECT* p, LONGLONG start, LONGLONG end) {
    if (!p) return;
    p->selectionStart = start;
    p->selectionEnd = end;
}
void Project_SetLoopSwitch(tKWPROJECT* p, DWORD state) {
    // Values above 2 fall back to 0, "not saved".
    if (p) p->loopSwitch = state <= 2 ? state : 0;
}
DWORD Project_GetLoopSwitch(tKWPROJECT* p) {
    return p ? p->loopSwitch : 0;
}
// Either pointer may be null when the caller wants one end only; a null project yields zeros.
void Project_GetSelection(tKWPROJECT* p, LONGLONG* start, LONGLONG* end) {
    if (start) *start = p ? p->selectionStart : 0;
    if (end) *end = p ? p->selectionEnd : 0;
}
tKWMEDIAPOOL* Project_GetMediaPool(tKWPROJECT* p) {
    return p ? &p->mediaPool : nullptr;
}
LONGLONG Project_GetVideoEnd(tKWPROJECT* p) {
    if (!p || !p->projectVideo.media) return 0;
    return p->projectVideo.start + p->projectVideo.length;
}
// The video's place is kept in time, so its tick end depends on the tempo map and moves when the
// tempo changes.
LONGLONG Project_GetVideoEndTicks(tKWPROJECT* p) {
    return p ? TempoMap_TimeToTick(&p->tempoMap, Project_GetVideoEnd(p)) : 0;
}

namespace {
// Equality counts as "key is greater", so a new item lands after existing ones at the same
// position: key 100 against 50, 100 and 150 gives 1, 1, -1. The memcpy reads the position without
// relying on the item's type or alignment.
LONG ComparePosAt(const void* key, const void* item, int slot) {
    const LONGLONG k = *static_cast<const LONGLONG*>(key);
    LONGLONG pos;
    std::memcpy(&pos, static_cast<const BYTE*>(item) + 8 * slot, sizeof(pos));
    return k >= pos ? 1 : -1;
}
}  // namespace

// Slot 1 is bytes 8 to 15 of the item; the two comparators below read bytes 16 to 23 and 24 to 31.
// Pick the one that matches the item's layout, since nothing checks its size.
LONG Project_ComparePos1(ULONG_PTR, const void* key, const void* item) {
    return ComparePosAt(key, item, 1);
}
LONG Project_ComparePos2(ULONG_PTR, const void* key, const void* item) {
    return ComparePosAt(key, item, 2);
}
LONG Project_ComparePos3(ULONG_PTR, const void* key, const void* item) {
    return ComparePosAt(key, item, 3);
}
