// The track list of the main track view as the rest of the program reaches it: the fader mode
// that all audio headers share and the one all MIDI headers share, and the lane height of a
// track. The pane with its headers and faders is not built yet: its state here is only what
// the mixer's and the envelopes' edits change, and no window is told. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

// Multipurpose fader modes (the others: sends and MIDI channels).
constexpr LONG KWFADERMODE_VOLUME = 0;
constexpr LONG KWFADERMODE_PAN = 1;

// Track flag of a lane shown minimised (24 pixels high whatever its stored height).
constexpr DWORD KWTRACK_FLAG_MINIMIZED = 1u << 25;
constexpr LONG KWTL_MINIMIZED_HEIGHT = 24;

struct TrackListState {
    LONG audioFaderMode;
    LONG midiFaderMode;
    LONG largestLaneHeight;  // of the audio tracks, as last laid out
    DWORD changed;           // bit 0x1: the list must be refreshed
};

// The main view's track list state (stand-in: one per process until the pane holds it).
TrackListState* TrackList_GetMainState();
// After the mixer type changed: a pan fader mode returns to volume, for both kinds of header.
// Null: the main view's.
void TrackList_ResetFaderMode(TrackListState* view);
// Stores a track's lane height as given and marks the track layout changed (project change
// bit 0x2000000). Null view: the main view's.
void TrackList_SetTrackHeight(TrackListState* view, tKWTRACK* track, LONG height);
// Redraws the tempo, key and time signature the list shows at the cursor (stand-in: nothing
// is shown yet). Null: the main view's.
void TrackList_RefreshTempoKeyTimeSig(TrackListState* view);
