// What the bus row tests share: memory streams as bytes and back, and envelope points.
#pragma once

#include <vector>

#include "app/project/files/streamio.h"
#include "app/render/mixer/busstate.h"
#include "app/trackview/envelopes/envelope.h"

namespace busrowstest {

using Bytes = std::vector<BYTE>;

inline IStream* StreamOf(const Bytes& b) {
    IStream* s = nullptr;
    ProjMixer_NewMemStream(&s);
    ProjFile_WriteAll(s, b.data(), static_cast<ULONG>(b.size()));
    ProjMixer_Rewind(s);
    return s;
}

// A stream's whole content; the stream is left rewound.
inline Bytes BytesOf(IStream* s) {
    ULONGLONG size = 0;
    ProjMixer_StreamSize(s, &size);
    Bytes b(static_cast<size_t>(size));
    ProjMixer_Rewind(s);
    if (!b.empty()) ProjFile_ReadAll(s, b.data(), static_cast<ULONG>(b.size()));
    ProjMixer_Rewind(s);
    return b;
}

inline EnvelopePoint Point(LONGLONG ticks, float value, LONG curve) {
    EnvelopePoint p{};
    p.time = ticks;
    p.value = value;
    p.curve = curve;
    return p;
}

}  // namespace busrowstest
