// Marker items of the project's and tracks' marker lists (markers, regions, time and command
// markers) and their persistent record: 40 bytes, then the name and the comment as UTF-16.
// The lists own their items (heap items with the name inline). UI thread; the project file,
// undo store and clipboard write and read markers through these two operations.
#pragma once

#include "app/project/model/modeltypes.h"
#include "kernel/media/chunks/riff.h"  // KWERR_READFAILED, shared with the chunk readers
#include "platform/com.h"

constexpr DWORD KWMARKER_RECORD_SIZE = 40;
constexpr HRESULT KWERR_BADSTREAM = static_cast<HRESULT>(0x8004E035u);

// Appends (index outside the list) or inserts a marker item holding the name and a copy of the
// comment text.
HRESULT Marker_Insert(tKWLIST* list, LONG index, LONGLONG position, LONGLONG length, DWORD number, DWORD flags,
                      const char* name, const char* comment, LONG* outIndex);
// Removes the marker at index; moves it (its position and length).
HRESULT Marker_Delete(tKWLIST* list, LONG index);
HRESULT Marker_Move(tKWLIST* list, LONG index, LONGLONG position, LONGLONG length);
_kwtrelmarker* Marker_Get(tKWLIST* list, LONG index);
// The comment text of a marker (empty when none).
const char* Marker_GetComment(const _kwtrelmarker* marker);

HRESULT Marker_Persist(const _kwtrelmarker* marker, IStream* stream, BOOL deep);
HRESULT Marker_Create(IStream* stream, BOOL deep, tKWLIST* list, LONG index);

// The type and parameter of a command marker's label (its comment): the type with every tab
// written as two tabs and every colon as a tab and a colon, a colon, the parameter. Each part
// is cut between characters to its capacity.
void MarkerBar_ParseMarkerLabel(char* type, size_t typeCapacity, char* parameter, size_t parameterCapacity,
                                const char* label);
