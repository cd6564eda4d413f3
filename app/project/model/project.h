// The project document: creation with the new-project defaults, destruction, the project
// lock, the change word, object ids, the project length and the small project-wide queries.
// Tracks, events, the tempo map and markers have their own units. The UI thread creates and
// edits the project (writer); render, MIDI, video and engine threads read under mode 0.
#pragma once

#include "app/project/model/modeltypes.h"

tKWPROJECT* Project_Create();
HRESULT Project_Destroy(tKWPROJECT* project, BOOL keepBusData);
HRESULT Project_CreateLists(tKWPROJECT* project);
tKWLIST* Project_GetTempoChanges(tKWPROJECT* project);

// Mode 1: the writer (counted depth); mode 0: a reader thread.
LONG Project_Lock(tKWPROJECT* project, LONG mode);
LONG Project_Unlock(tKWPROJECT* project, LONG mode);
// One attempt at the reader lock, never sleeping (the mixing thread): 1 when held, then
// released with Project_Unlock(project, 0); 0 while a writer is inside.
LONG Project_TryLockRead(tKWPROJECT* project);
// The same for a helper that a reader inside waits for (the chain builder, which a render
// thread holding the read lock waits for): also let in while a writer only waits for the
// readers to leave, never once the writer is inside. The writer then waits for it too.
LONG Project_TryLockReadBesideWaitingWriter(tKWPROJECT* project);
void Project_SetLockOwnerThread(tKWPROJECT* project, DWORD threadId);
// Whether this thread holds the project's writer lock.
bool Project_IsWritingThread(const tKWPROJECT* project);

// ORs change bits into the project's change word (atomic; any thread).
void Project_SetChanged(tKWPROJECT* project, DWORD bits);
LONGLONG Project_NewObjectId(tKWPROJECT* project, DWORD kind);

HRESULT Project_UpdateLength(tKWPROJECT* project, BOOL all);
bool Project_ApplySoloMute(tKWPROJECT* project);
void Project_RenumberTracks(tKWPROJECT* project);
LONG Project_RefreshTracks(tKWPROJECT* project);
void Project_MarkTracksWithEvents(tKWPROJECT* project, tKWMEDIA* media);
HRESULT Project_FindEventsByFlags(tKWPROJECT* project, tKWLIST* list, DWORD mask, DWORD value);
LONG Project_CountTracksOfKind(tKWPROJECT* project, DWORD kind);
bool Project_HasLoopTracks(tKWPROJECT* project);
bool Project_IsModified(tKWPROJECT* project);
bool Project_IsAutoSaveDirty(tKWPROJECT* project);
void Project_ClearAutoSaveDirty(tKWPROJECT* project);
double Project_GetStartBpm(tKWPROJECT* project);
float TempoMap_GetKeyTranspose(LONG rootNote, LONGLONG position);
// The same in a given tempo map (0 without a key or root note).
float TempoMap_GetKeyTransposeIn(const KwTrel_TempoMap* map, LONG rootNote, LONGLONG position);
bool Event_IsTickBased(const tKWEVENT* event);
tKWMEDIASTREAM* Track_FindMediaStream(tKWTRACK* track, DWORD streamType);

// Accessors.
tKWUNDOSTORE* Project_GetUndoStore(tKWPROJECT* project);
void Project_SetUndoStore(tKWPROJECT* project, tKWUNDOSTORE* store);
BOOL Project_GetModifiedFlag(tKWPROJECT* project);
void Project_SetModifiedFlag(tKWPROJECT* project, BOOL value);
tKWLIST* Project_GetTracks(tKWPROJECT* project);
LONG Project_GetTrackCount(tKWPROJECT* project);
tKWTRACK* Project_GetTrack(tKWPROJECT* project, LONG index);
tKWLIST* Project_GetRemovedTracks(tKWPROJECT* project);
tKWLIST* Project_GetMarkers(tKWPROJECT* project);
tKWLIST* Project_GetTimeMarkers(tKWPROJECT* project);
tKWLIST* Project_GetCommandMarkers(tKWPROJECT* project);
KwTrel_TempoMap* Project_GetTempoMap(tKWPROJECT* project);
LONGLONG Project_GetLengthTicks(tKWPROJECT* project);
LONGLONG Project_GetLengthTime(tKWPROJECT* project);
LONGLONG Project_GetEventsEndTicks(tKWPROJECT* project);
LONG Project_GetStretchQuality(tKWPROJECT* project);
void Project_SetStretchQuality(tKWPROJECT* project, LONG quality);
AppPosFormat* Project_GetPosFormat(tKWPROJECT* project);
void Project_SetPosFormat(tKWPROJECT* project, const AppPosFormat* format);
const char* Project_GetFileName(tKWPROJECT* project);
void Project_SetFileName(tKWPROJECT* project, const char* name);
const char* Project_GetRecordFolder(tKWPROJECT* project);
void Project_SetRecordFolder(tKWPROJECT* project, const char* folder);
_summarylisttag* Project_GetSummary(tKWPROJECT* project);
void Project_SetSelection(tKWPROJECT* project, LONGLONG start, LONGLONG end);
void Project_GetSelection(tKWPROJECT* project, LONGLONG* start, LONGLONG* end);
// Whether loop playback was on when the project was saved: 0 not saved (a project from a file
// without it, or a new one), 1 off, 2 on.
void Project_SetLoopSwitch(tKWPROJECT* project, DWORD state);
DWORD Project_GetLoopSwitch(tKWPROJECT* project);
tKWMEDIAPOOL* Project_GetMediaPool(tKWPROJECT* project);
LONGLONG Project_GetVideoEnd(tKWPROJECT* project);
LONGLONG Project_GetVideoEndTicks(tKWPROJECT* project);

// Comparators of a 64-bit key with the position in an item's second, third or fourth 8-byte
// slot: 1 when key >= position, else -1 (never 0), for sorted insert searches.
LONG Project_ComparePos1(ULONG_PTR criteria, const void* key, const void* item);
LONG Project_ComparePos2(ULONG_PTR criteria, const void* key, const void* item);
LONG Project_ComparePos3(ULONG_PTR criteria, const void* key, const void* item);

// RAII helper for a reader that must never wait (the mixing thread): the read lock tried once;
// Ok() also on the thread that holds the write lock, which may read what it edits.
struct ProjectTryReadLock {
    explicit ProjectTryReadLock(tKWPROJECT* p) : project(p), held(p ? Project_TryLockRead(p) : 0) {}
    ~ProjectTryReadLock() {
        if (held) Project_Unlock(project, 0);
    }
    ProjectTryReadLock(const ProjectTryReadLock&) = delete;
    ProjectTryReadLock& operator=(const ProjectTryReadLock&) = delete;
    bool Ok() const;
    tKWPROJECT* project;
    LONG held;
};

// RAII helper for the write lock inside the model's own units.
struct ProjectWriteLock {
    explicit ProjectWriteLock(tKWPROJECT* p) : project(p) { Project_Lock(project, 1); }
    ~ProjectWriteLock() { Project_Unlock(project, 1); }
    ProjectWriteLock(const ProjectWriteLock&) = delete;
    ProjectWriteLock& operator=(const ProjectWriteLock&) = delete;
    tKWPROJECT* project;
};
