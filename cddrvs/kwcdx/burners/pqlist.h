// The track layout of an audio CD as a PQ list (tracks, indexes and markers in order of start,
// with names, copy and pre-emphasis flags and ISRC codes), its table of contents, and the
// PQ list file (RIFF form KWPQ, or a "pqls" list inside another RIFF file). UI thread; lists
// of at most a few hundred entries.
#pragma once

#include "cddrvs/kwcdx/kwcdx.h"
#include "kernel/foundation/kwlist.h"

constexpr DWORD PQTYPE_MARKER = 0;
constexpr DWORD PQTYPE_TRACK = 3;
constexpr DWORD PQTYPE_INDEX = 4;
constexpr DWORD PQFLAG_COPY = 1;
constexpr DWORD PQFLAG_PREEMPHASIS = 2;
constexpr DWORD PQFLAG_ISRC = 8;

// One entry: ten words then the name (nameLength characters, terminator included). Each is a
// heap item of the list.
struct KWPQENTRY {
    DWORD type;
    DWORD number;
    DWORD start;   // CD frames
    DWORD length;  // CD frames
    DWORD flags;
    DWORD reserved5;
    char isrc[12];
    DWORD nameLength;
    char name[4];
};
constexpr DWORD KWPQENTRY_WORDS = 40;  // bytes before the name

struct KWPQCATALOG {
    char text[14];
};

HRESULT PQList_Create(tKWLIST** list);
HRESULT PQList_Destroy(tKWLIST* list);
inline KWPQENTRY* PQList_Entry(tKWLIST* list, LONG i) { return static_cast<KWPQENTRY*>(KwList_Word(list, i)); }

LONG PQList_AddTrack(tKWLIST* list, const char* name, DWORD startSample, DWORD lengthSamples, LONG shiftSamples);
LONG PQList_InsertSorted(tKWLIST* list, const KWPQENTRY* entry, const char* name);
LONG PQList_InsertAt(tKWLIST* list, LONG index, const KWPQENTRY* entry, const char* name);
KWPQENTRY* PQList_SetName(tKWLIST* list, LONG index, const char* name);
int PQList_DefaultName(const KWPQENTRY* entry, char* buffer, size_t size);
void PQList_Renumber(tKWLIST* list);
LONG PQList_FindTrack(tKWLIST* list, DWORD number);
KWPQENTRY* PQList_LastTrack(tKWLIST* list);
DWORD PQList_TrackEnd(tKWLIST* list);
DWORD PQList_PregapStart(tKWLIST* list, DWORD number);
DWORD PQList_CountTracks(tKWLIST* list);
DWORD PQList_CountIndexes(tKWLIST* list, LONG index);
// Tracks must be numbered 1 to 99 in list order; otherwise KWERR_CDR_BADTOC and the table is
// left cleared.
HRESULT PQList_BuildToc(tKWLIST* list, _toc* toc);
// Frees what PQList_BuildToc allocated.
void PQList_FreeToc(_toc* toc);

HRESULT PQFile_Write(HANDLE file, BOOL catalogPresent, const KWPQCATALOG* catalog, tKWLIST* list, BOOL embedded);
// Reads into an empty list; on failure the list is left empty.
HRESULT PQFile_Read(HANDLE file, BOOL* catalogPresent, KWPQCATALOG* catalog, tKWLIST* list, BOOL embedded, DWORD version);
