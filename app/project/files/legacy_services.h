// What the older-project conversion needs of the shell, the track view and the mixer model
// until those exist: free space in the temporary folder, the track area display option and FX
// bus state records.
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
