// What the older-project conversion needs of the shell and the track view until those exist:
// free space in the temporary folder and the track area display option.
// Those subsystems replace these bodies; the names and meanings stay. Load worker or UI thread.
#pragma once

#include <vector>

#include "app/project/model/modeltypes.h"

// Whether the temporary folder's drive keeps at least 1000 KB free after writing `bytes`, and
// the same for a given number of free kilobytes.
BOOL App_HasDiskSpace(ULONGLONG bytes);
BOOL App_HasDiskSpaceIn(ULONGLONG freeKB, ULONGLONG bytes);

// The track area display option that a new track area reads at creation.
BOOL TrackView_GetTrackAreaOption();
void TrackView_SetTrackAreaOption(BOOL on);

