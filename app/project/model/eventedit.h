// Event edits over ranges and selections: clearing a range for a painted or dropped event,
// keeping media offsets inside the media, the media span of an event in ticks, MIDI offsets,
// flags over a selection, and the lookups the clip editors use (single selection, "$t$e"
// references, selection order). UI thread, under the project write lock.
#pragma once

#include "app/project/model/modeltypes.h"

LONG Event_CompareStart(const tKWEVENT* a, const tKWEVENT* b);
// 1 when anything changed, 0 otherwise.
LONG Track_ClearRange(tKWPROJECT* project, tKWTRACK* track, LONGLONG start, LONGLONG end, LONG spared, BOOL deleteOnly);
void Track_ClampEventOffsets(tKWTRACK* track);
HRESULT Event_GetMediaOffsetAndLength(tKWPROJECT* project, const tKWEVENT* event, LONGLONG* offset, LONGLONG* length,
                                      BOOL whole);
// 0 when unchanged, 1 when stored; E_INVALIDARG for an event not on a MIDI track.
HRESULT Event_SetMidiOffset(tKWEVENT* event, LONGLONG ticks);
HRESULT Project_SetItemFlags(tKWPROJECT* project, tKWLIST* selection, DWORD value, DWORD mask);
tKWEVENT* Track_GetSingleSelectedEvent(const tKWTRACK* track, LONG* count);
tKWEVENT* Project_FindEventByRef(tKWPROJECT* project, const char* text);
HRESULT Event_SortByTrackAndStart(tKWLIST* list, BOOL ascending);
