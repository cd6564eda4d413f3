// What the older-project conversion needs of the track view until it exists: the track area
// display option (the free-space test is app/base's).
// Those subsystems replace these bodies; the names and meanings stay. Load worker or UI thread.
#pragma once

#include <vector>

#include "app/base/appbase.h"
#include "app/project/model/modeltypes.h"

// The track area display option that a new track area reads at creation.
BOOL TrackView_GetTrackAreaOption();
void TrackView_SetTrackAreaOption(BOOL on);

