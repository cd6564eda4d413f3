// Compact-disc table-of-contents records as the CD device library fills them: tracks with
// their index lists, the track list and the table with its lead-out, and the checks and
// derived lengths built on them. Does not read discs. Called when a CD track is opened or a
// track layout is edited: a few hundred records at most, no locks.
#pragma once

#include "kernel/foundation/kwbase.h"

constexpr HRESULT KWERR_CDR_BADTOC = static_cast<HRESULT>(0x8004E0CEu);  // tracks out of order or count

constexpr DWORD CDRTRACK_FLAG_DATA = 0x4;
constexpr DWORD CDRTRACK_FLAG_COPY = 0x2;          // digital copy permitted
constexpr DWORD CDRTRACK_FLAG_PREEMPHASIS = 0x1;
constexpr int CDR_MAX_TRACKS = 99;

struct _indexlist {
    DWORD count;
    DWORD* indexes;  // count addresses; moveable global memory, locked, owned by the list
};

struct _track {
    DWORD number;  // 1 to 99
    DWORD tao;     // 1 for a track written on its own (track-at-once), else 0
    DWORD flags;   // control bits: CDRTRACK_FLAG_DATA, CDRTRACK_FLAG_COPY, CDRTRACK_FLAG_PREEMPHASIS
    DWORD mode;    // 1 for mode 1
    DWORD pregapStart;  // block address where the track's pause (index 0) begins
    DWORD start;   // block address
    DWORD length;  // blocks
    DWORD isrcPresent;
    char isrc[12];  // not terminated
    BYTE reserved44[20];
    _indexlist indexList;
    DWORD bytesPerFrame;  // 2,048 or 2,352
};

struct _tracklist {
    DWORD count;
    _track* tracks;  // always the inline room below, or null
    _track room[CDR_MAX_TRACKS];
};

struct _toc {
    DWORD firstTrack;
    DWORD lastTrack;
    DWORD reserved8;
    _tracklist trackList;
    DWORD catalogPresent;
    char catalog[16];  // 13 digits, terminated
    DWORD leadOut;     // the address just after the last track
};

KWAPI HRESULT cdrtrack_FillBytesPerFrame(_track* track);
KWAPI DWORD cdrtrack_GetIndexCount(const _track* track);
KWAPI DWORD* cdrtrack_GetIndex(_track* track, DWORD i);
// Grows the index list to hold entry i when needed (new entries 0) and sets it. E_OUTOFMEMORY
// when the list cannot grow; the list is then unchanged.
KWAPI HRESULT cdrtrack_SetIndex(_track* track, DWORD i, DWORD address);

KWAPI HRESULT cdrtoc_AllocIndexList(_indexlist* list);
KWAPI HRESULT cdrtoc_ReAllocIndexList(_indexlist* list);
KWAPI HRESULT cdrtoc_FreeIndexList(_indexlist* list);
KWAPI HRESULT cdrtoc_AllocTrackList(_tracklist* list);
KWAPI HRESULT cdrtoc_ReAllocTrackList(_tracklist* list);
KWAPI HRESULT cdrtoc_FreeTrackList(_tracklist* list);

KWAPI DWORD cdrtoc_GetTrackCount(const _toc* toc);
KWAPI _track* cdrtoc_GetTrack(_toc* toc, DWORD i);
KWAPI int cdrtoc_FindTrack(const _toc* toc, DWORD number);
KWAPI BOOL cdrtoc_HasDataTracks(const _toc* toc);
KWAPI BOOL cdrtoc_HasAudioTracks(const _toc* toc);
KWAPI BOOL cdrtoc_IsMixedMode(const _toc* toc);
KWAPI HRESULT cdrtoc_FillBytesPerFrame(_toc* toc);
KWAPI HRESULT cdrtoc_FillTrackLengths(_toc* toc);
// Checks the count (1 to 99) and the order of the starts and the lead-out, writing each
// track's length as it goes; KWERR_CDR_BADTOC at the first fault.
KWAPI HRESULT cdrtoc_Validate(_toc* toc);
