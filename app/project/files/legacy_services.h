// What the older-project conversion needs of the shell, the track view and the envelope code
// until those exist: free space in the temporary folder, copying off removable drives, the
// track area display option and envelopes with their points (bus states: app/render/mixer).
// Those subsystems replace these bodies; the names and meanings stay. Load worker or UI thread.
#pragma once

#include <vector>

#include "app/project/model/modeltypes.h"

// Whether the temporary folder's drive keeps at least 1000 KB free after writing `bytes`.
BOOL App_HasDiskSpace(ULONGLONG bytes);
// When the path lies on a removable (CD-ROM) drive, copies the file and gives the copy's path;
// otherwise `out` is left empty. No drive here is told apart as removable, so `out` stays empty.
HRESULT OpenList_CopyFromRemovable(const char* path, char* out, DWORD flags);

// The track area display option that a new track area reads at creation.
BOOL TrackView_GetTrackAreaOption();
void TrackView_SetTrackAreaOption(BOOL on);

// Envelopes of a track's envelope set: a pointer list of these records, owned by the set.
struct tKWENVPOINT {
    LONGLONG time;  // ticks
    float value;
    LONG curve;
};
struct tKWENVELOPE {
    DWORD id;
    float minimum;
    float maximum;
    float defaultValue;
    std::vector<tKWENVPOINT> points;
};
tKWENVELOPE* Envelope_Find(EnvelopeSet* set, DWORD id);
// Creates an envelope with a value range and default and adds it to the set (null on failure).
tKWENVELOPE* Envelope_AddNew(EnvelopeSet* set, float minimum, float maximum, float defaultValue, DWORD id);
HRESULT Envelope_AppendPoint(tKWENVELOPE* envelope, LONGLONG time, float value, LONG curve);
// Frees every envelope of the set and its list.
void Envelope_FreeSet(EnvelopeSet* set);
