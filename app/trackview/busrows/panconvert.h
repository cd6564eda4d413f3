// The pan envelopes of tracks and of the bus rows when the project's mixer becomes surround:
// the surround panner moves by keyframes that need the pan, front/rear and smoothness envelopes
// together, so every set with pan automation is completed, and its lane made tall enough for
// the keyframe lane. UI thread; the mixer model calls it through its view hooks.
#pragma once

#include "app/trackview/envelopes/envelope.h"

struct tKWPROJECT;

// The height of the keyframe lane's label: 0 while pan envelopes are hidden; else the UI
// font's height + 1 rounded down to even, or (full 0) half of that + 1, made odd.
LONG Envelope_GetLabelHeight(LONG full);
// The track list's pan fader modes return to volume; every track with pan automation, and every
// bus row feeding the master with it, gets its missing front/rear envelope (starting at the
// owner's pan y) and smoothness envelope, a point of both at every pan point's time, and a lane
// at least label height + 24 high.
HRESULT Envelope_ConvertPanForMixerType(tKWPROJECT* project);
