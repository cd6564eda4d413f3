// Events: the clips of a track, kept in one list sorted by start (equal starts: the longer
// first). Creation, deletion, moving, trimming, splitting, fades, media offsets, pitch, rate,
// flags and position queries. UI thread under the project write lock; every change flags the
// track's timeline for rebuilding and ORs change bits. Undo recording is the caller's.
#pragma once

#include "app/project/model/modeltypes.h"

HRESULT Event_Create(tKWEVENT** out, tKWPROJECT* project, tKWTRACK* track, LONGLONG start, LONGLONG length,
                     LONGLONG mediaOffset, BOOL probeFirst);
HRESULT Event_CreateSimple(tKWEVENT** out, tKWPROJECT* project, tKWTRACK* track, LONGLONG start, LONGLONG length);
HRESULT Event_Init(tKWEVENT* event, tKWPROJECT* project, tKWTRACK* track, DWORD kind, LONGLONG start);
HRESULT Event_DeleteAt(tKWPROJECT* project, tKWTRACK* track, LONG index, BOOL shrink, BOOL rebuild);
HRESULT Event_Delete(tKWPROJECT* project, tKWEVENT* event, BOOL shrink, BOOL rebuild);
HRESULT Track_DeleteAllEvents(tKWPROJECT* project, tKWTRACK* track);
HRESULT Event_Detach(tKWPROJECT* project, tKWEVENT* event, BOOL shrink);
HRESULT Event_MoveToTrack(tKWPROJECT* project, tKWTRACK* track, tKWEVENT* event, LONGLONG start, BOOL shrink);
void Event_ReleaseRender(tKWPROJECT* project, tKWTRACK* track, tKWEVENT* event);

HRESULT Event_Move(tKWPROJECT* project, tKWEVENT* event, LONGLONG start, LONG* outIndex);
HRESULT Event_SetLength(tKWEVENT* event, LONGLONG length);
HRESULT Event_SetRange(tKWEVENT* event, LONGLONG* start, LONGLONG* length, BOOL keepMedia, LONG* outIndex);
HRESULT Event_TrimStartTo(tKWPROJECT* project, tKWEVENT* event, LONGLONG position);
HRESULT Event_TrimEndTo(tKWPROJECT* project, tKWEVENT* event, LONGLONG position);
HRESULT Event_Split(tKWPROJECT* project, tKWEVENT* event, LONGLONG position, LONGLONG gap, BOOL shiftLater,
                    tKWEVENT** out);
HRESULT Track_ShiftEvents(tKWPROJECT* project, tKWTRACK* track, LONG first, LONGLONG delta);
HRESULT Track_SortEvents(tKWTRACK* track);

HRESULT Event_SetStartOffset(tKWEVENT* event, LONGLONG delta);
LONGLONG Event_MediaOffsetAt(const tKWEVENT* event, LONGLONG position);
HRESULT Event_ToggleReverse(tKWEVENT* event);
HRESULT Event_SetPitch(tKWEVENT* event, float semitones);
HRESULT Event_SetRate(tKWEVENT* event, float rate);
// A playback rate held to 0.25..4 (NaN gives 0.25), a hair from 1 made exactly 1.
float Event_ClampRate(double rate);
HRESULT Event_SetFades(tKWEVENT* event, const tKWFADEBLOCK* fades);
HRESULT Event_SetFadeCurves(tKWEVENT* event, const tKWFADEBLOCK* fades);
HRESULT Event_SetFlags(tKWEVENT* event, DWORD value, DWORD mask);

// Fitting and splitting of fade blocks.
void Fade_FitToLength(tKWFADEBLOCK* fades, LONGLONG length);
void Fade_Split(const tKWFADEBLOCK* source, LONGLONG at, LONGLONG length, tKWFADEBLOCK* left, tKWFADEBLOCK* right);

LONG Event_GetIndex(const tKWEVENT* event);
tKWEVENT* Track_GetEvent(const tKWTRACK* track, LONG index);
LONG Track_GetEventCount(const tKWTRACK* track);
LONG Track_FindEventIndexAt(const tKWTRACK* track, LONGLONG position);
LONG Track_FindEventInsertIndex(const tKWTRACK* track, const tKWEVENT* probe);
LONG Track_FindEventAt(const tKWTRACK* track, LONGLONG position);
LONG Track_HasEventAt(const tKWTRACK* track, LONGLONG position);
LONG Track_FindEventInRange(tKWPROJECT* project, const tKWTRACK* track, LONG from, LONGLONG start, LONGLONG length,
                            LONGLONG overlap[2]);
LONG Range_Intersect(LONGLONG out[2], const LONGLONG a[2], const LONGLONG b[2]);
LONGLONG Track_GetEventsEnd(const tKWTRACK* track);
LONGLONG Event_GetEndTicks(const tKWEVENT* event);
LONGLONG Event_GetLengthTicks(const tKWEVENT* event);
float Event_GetEffectivePitch(const tKWEVENT* event);

// The event's media offset as shown (plus the beat-mapped offset, not below 0) and its setter.
LONGLONG EventProps_GetStartOffset(const tKWEVENT* event);
void EventProps_SetStartOffset(tKWEVENT* event, LONGLONG offset);
