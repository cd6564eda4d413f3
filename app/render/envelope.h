// Envelopes as the track mixing reads them: point lists (tick time, value, curve code), the
// lookup by id in an envelope set, and evaluation of the pan, front/rear pan and volume
// envelopes at a tick. Only what the mixer reads; editing and drawing belong to the timeline.
// Read on the mixing thread under the project read lock; no allocation.
#pragma once

#include <cstdint>

#include "platform/types.h"

struct EnvelopePoint {
    int64_t ticks;
    float value;
    int32_t curve;  // 1 linear, 0 hold, 2 fast, -2 slow, 4 smooth, -4 sharp (gainramp.h)
};

// Ids: 0 volume, 1 pan, 2 front/rear pan, 30 surround volume, 3 + n bus send n, 65 + n FX send n.
struct Envelope {
    int32_t id;
    int32_t count;
    const EnvelopePoint* points;  // sorted by time
};

struct EnvelopeSet {
    int32_t count;
    const Envelope* items;
};

const Envelope* Envelope_Find(const EnvelopeSet* set, int32_t id);

// The value of one envelope at a tick: the segment's curve between its two points, the first
// value before the first point and the last value after the last one. 0 for an empty envelope.
double Envelope_ValueAt(const Envelope* envelope, int64_t ticks);

// Evaluates the envelopes at a tick; a null envelope or a null output is skipped.
void Envelope_EvalPanAndVolume(const Envelope* pan, const Envelope* frontRear, const Envelope* volume, float* panOut,
                               float* frontRearOut, float* volumeOut, int64_t ticks);
