// What a recorded audio take carries into its file before a track plays it: loop information
// at the project's tempo and key where the take starts (a one-shot for a one-shot track,
// beat-mapped otherwise) and regions over the recording: one per loop pass when the take was
// recorded looping over more than one pass, else one per whole measure. The record dialog's
// step that makes the take's track calls it on the UI thread, with the take in the project's
// pool.
#pragma once

#include "app/project/media/media.h"
#include "app/project/model/modeltypes.h"

// start and length: the take's place on the timeline (100 ns); trackType: 1 one-shot, 2
// beat-mapped; looping with the loop region's start and length (100 ns) when play looped.
// The loop information is written first; a format that cannot carry it keeps the markers.
HRESULT TakeRecord_WriteTakeMetadata(tKWPROJECT* project, tKWMEDIA* media, LONGLONG start, LONGLONG length,
                                     LONG trackType, BOOL looping, LONGLONG loopStart, LONGLONG loopLength);
