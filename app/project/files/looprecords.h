// The loop records of an audio track: the loop information head (with, for loops, its stretch
// marker block), the stretch marker block with its two lists, one stretch marker and one beat
// point. Exact little-endian layouts shared by the project file (one chunk each, shallow), the
// undo snapshots and the clipboard (deep). Runs on the UI thread or the load worker; the
// caller holds the track's project as its lock owner.
#pragma once

#include "app/project/files/streamio.h"
#include "app/project/model/modeltypes.h"

constexpr DWORD KWREC_LOOPINFO_SIZE = 32;
constexpr DWORD KWREC_STRETCHBLOCK_SIZE = 28;
constexpr DWORD KWREC_STRETCHMARKER_SIZE = 32;
constexpr DWORD KWREC_BEATPOINT_SIZE = 12;

// `deep` writes and reads the stretch marker block with its lists behind the head; callers set
// it for loop tracks only (one-shot and beat-mapped tracks never carry markers).
HRESULT LoopInfo_Persist(const tKWLOOPINFO* info, IStream* stream, BOOL deep);
HRESULT LoopInfo_CreateFromStream(IStream* stream, tKWLOOPINFO* info, BOOL deep);
HRESULT StretchMarkers_Persist(const tKWSTRETCHMARKERS* block, IStream* stream, BOOL deep);
HRESULT StretchMarkers_Create(IStream* stream, tKWSTRETCHMARKERS* block, BOOL deep);
HRESULT StretchMarker_Persist(const StretchMarker* marker, IStream* stream);
// Appends the marker read to the block's marker list (created when missing).
HRESULT StretchMarker_Create(IStream* stream, tKWSTRETCHMARKERS* block);
HRESULT StretchMarker2_Persist(const BeatPoint* point, IStream* stream);
// Appends the beat point read to the block's beat point list (created when missing).
HRESULT StretchMarker2_Create(IStream* stream, tKWSTRETCHMARKERS* block);
