// The renumbering of the tracks after the project's mixer lost a bus: audio tracks' output
// index, bus send and FX send entries with their send envelopes, and MIDI tracks' output ports.
// Called by the mixer model's bus removal (on the UI thread), each under the project's write
// lock; with `undo` every track that changes is saved into the caller's open undo step first.
#pragma once

#include "app/project/model/modeltypes.h"

// Sub bus `removedBus` (1-based) of `busCount` is gone: tracks that played into it play into
// the master, those on later buses follow them down one; the bus send entries (entry n for bus
// n) and send envelopes (id 3 + n) behind it move down one and the freed last entry is cleared
// (level 0, pan 0, pre-fader, the default pan type). Both shared fader modes of the main track list return to
// volume. E_INVALIDARG for a bus outside 1..busCount.
HRESULT TrackList_RemapBusSends(tKWPROJECT* project, LONG removedBus, LONG busCount, BOOL undo);
// FX bus `removedFx` (0-based) of `fxCount` is gone: the FX send entries and their envelopes
// (ids 65 + entry) behind it move down one, the freed last entry is cleared (level 0, pan 0,
// post-fader, the default pan type). E_INVALIDARG for an index outside 0..fxCount - 1.
HRESULT TrackList_RemapFxSends(tKWPROJECT* project, LONG removedFx, LONG fxCount, BOOL undo);
// The MIDI output port `removedPort` is gone from the list of `lastPort` + 1 ports: its tracks
// go to port 0 (to no port, -1, when it was the only one) and the tracks of later ports follow
// their port down one, so every other track stays on its device. S_FALSE for no port.
HRESULT TrackList_RemapMidiTrackPorts(tKWPROJECT* project, LONG removedPort, LONG lastPort, BOOL undo);
