// What the older-project conversion needs of the shell, the track view, the mixer model and the
// envelope code until those exist: free space in the temporary folder, the track area display
// option, FX bus state records and envelopes with their points.
// Those subsystems replace these bodies; the names and meanings stay. Load worker or UI thread.
#pragma once

#include <vector>

#include "app/project/model/modeltypes.h"

// Whether the temporary folder's drive keeps at least 1000 KB free after writing `bytes`.
BOOL App_HasDiskSpace(ULONGLONG bytes);

// The track area display option that a new track area reads at creation.
BOOL TrackView_GetTrackAreaOption();
void TrackView_SetTrackAreaOption(BOOL on);

// One bus state of the mixer: index, optional FX data, two levels and two switches.
struct tKWBUSSTATE {
    LONG index;
    float levels[2];
    BOOL switches[2];
    const BYTE* fxData;  // not owned
    DWORD fxBytes;
};
constexpr float KWBUS_DEFAULT_LEVEL = 1.0f;
void ProjMixer_InitBusState(tKWBUSSTATE* state);
// Appends the record: int32 size of the fixed part (28), int32 index, two float levels, two
// int32 switches, int32 FX byte count, then the FX data.
HRESULT ProjMixer_PersistBusState(const tKWBUSSTATE* state, std::vector<BYTE>* stream, DWORD, DWORD);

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
