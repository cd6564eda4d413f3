// What the bus row tests share: memory streams as bytes and back, and envelope points.
#pragma once

#include <vector>

#include "app/project/files/streamio.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/tests/mixerstreams.h"
#include "app/trackview/envelopes/envelope.h"

namespace busrowstest {

using mixertest::Bytes;
using mixertest::BytesOf;
using mixertest::StreamOf;

inline EnvelopePoint Point(LONGLONG ticks, float value, LONG curve) {
    EnvelopePoint p{};
    p.time = ticks;
    p.value = value;
    p.curve = curve;
    return p;
}

}  // namespace busrowstest
