// Tracks: creation, attachment, naming, numbering, ids, flags, pitch and volume, removal to
// and restoring from the removed list, duplication, destruction, type conversions of event
// lengths and the track-level media time conversions. UI thread under the project write lock
// (re-entrant); render threads read tracks under the read lock. Undo recording is the caller's.
#pragma once

#include "app/project/model/modeltypes.h"

HRESULT Track_Alloc(tKWPROJECT* project, DWORD kind, tKWTRACK** out);
HRESULT Track_Insert(tKWTRACK** out, tKWPROJECT* project, DWORD kind, tKWLIST* list, LONG index, const char* name);
HRESULT Project_InsertTrack(tKWTRACK** out, tKWPROJECT* project, DWORD kind, LONG index, const char* name);
HRESULT Track_Attach(tKWPROJECT* project, tKWTRACK* track, BOOL addDefaultFx);
HRESULT Project_CreateTrackInList(tKWTRACK** out, tKWPROJECT* project, DWORD kind, tKWLIST* list, LONG index,
                                  const char* name);
HRESULT Project_CreateTrack(tKWTRACK** out, tKWPROJECT* project, DWORD kind, LONG index, const char* name);
HRESULT Track_InitRenderState(tKWTRACK* track);
HRESULT Track_AddDefaultFx(tKWPROJECT* project, tKWTRACK* track, BOOL add);

HRESULT Track_MoveToRemoved(tKWPROJECT* project, tKWTRACK* track);
HRESULT Project_RemoveTrack(tKWPROJECT* project, tKWTRACK* track, BOOL shrink);
// Brings a removed track back into the track list at the index (what undo of a removal does).
HRESULT Project_RestoreTrack(tKWPROJECT* project, tKWTRACK* track, LONG index);
HRESULT Project_DeleteItems(tKWPROJECT* project, tKWLIST* selection);
HRESULT Project_DestroyRemovedTracks(tKWPROJECT* project);
HRESULT Track_Destroy(tKWPROJECT* project, tKWTRACK* track);
HRESULT Project_DuplicateTrack(tKWPROJECT* project, tKWTRACK* track, tKWTRACK** out, LONG index);

HRESULT Track_SetName(tKWPROJECT* project, tKWTRACK* track, const char* text);
const char* Track_GetDisplayName(tKWTRACK* track);
void Track_AssignNewId(tKWPROJECT* project, tKWTRACK* track);
tKWTRACK* Project_FindTrackById(tKWPROJECT* project, DWORD id);
LONG Project_FindTrackIndex(tKWPROJECT* project, const tKWTRACK* track);
tKWTRACK* Project_FindTrackByMediaName(tKWPROJECT* project, const char* name, LONG start);

LONG Track_SetFlags(tKWTRACK* track, DWORD value, DWORD mask);
LONG Track_SetPitch(tKWTRACK* track, float semitones);
// A track's or event's transposition held to -24..+24 semitones (NaN gives -24). Taking a
// double lets stored values of any size be held before they become floats.
float Track_ClampPitch(double semitones);
float Track_GetVolume(const tKWTRACK* track);
void Track_SetVolume(tKWTRACK* track, float volume);
float Track_GetOriginalTempo(const tKWTRACK* track);
LONG Track_SetOriginalTempo(tKWTRACK* track, float bpm);
LONGLONG Track_GetBeatmapOffset(const tKWTRACK* track);
LONG Track_SetBeatmapOffset(tKWTRACK* track, LONGLONG time, BOOL moveVideo);
void Track_SlipLinkedVideo(tKWTRACK* track, LONGLONG delta);
void Track_ClearEventMarks(tKWTRACK* track);
// Deletes the three drawing objects the track view caches on the track.
void Track_FreeDrawCache(tKWTRACK* track);

HRESULT Track_ChangeType(tKWTRACK* track, DWORD oldType, DWORD newType);
HRESULT Track_EventLengthsToTime(tKWTRACK* track);
HRESULT Track_EventLengthsToTicks(tKWTRACK* track);
LONGLONG Track_AddBeatmapOffsetToEvents(tKWTRACK* track);
void Track_SubtractFromEventOffsets(tKWTRACK* track, LONGLONG value);

double Track_GetTempo(const tKWTRACK* track);
// FALSE when nothing tells the track's own tempo: its media is offline (the file is missing),
// so the figures it was stored with cannot be checked against the file. Shown as unknown.
BOOL Track_IsTempoKnown(const tKWTRACK* track);
LONGLONG Track_TicksToTimeAtOwnTempo(const tKWTRACK* track, LONGLONG tick);
LONGLONG Track_TimeToTicksAtOwnTempo(const tKWTRACK* track, LONGLONG time);
LONGLONG Track_GetMediaLengthTicks(const tKWTRACK* track);
LONGLONG Track_GetMediaLengthAt(const tKWTRACK* track, LONGLONG tick, BOOL flag);
LONGLONG Track_GetOneShotMediaTicks(const tKWTRACK* track, const tKWEVENT* event, LONGLONG tick, BOOL forward);
LONGLONG Event_GetOneShotOffsetTicks(const tKWEVENT* event, LONGLONG tick);

HRESULT Track_CreateTakeList(tKWLIST** list);
HRESULT Track_BuildTakeList(LONGLONG recStart, LONGLONG recLength, LONGLONG loopStart, LONGLONG loopLength,
                            tKWLIST* list);

// Helpers of the model: the project's tempo map of a track, and the rebuild request.
KwTrel_TempoMap* Track_GetTempoMap(const tKWTRACK* track);
void Track_FlagRebuild(tKWTRACK* track);
