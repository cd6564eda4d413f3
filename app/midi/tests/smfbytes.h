// Standard MIDI File bytes for the MIDI file tests: a header chunk, track chunks from event
// bytes, and an RMID wrapping. Test helper only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/types.h"

namespace miditest {

using Bytes = std::vector<BYTE>;

inline void Be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(BYTE(v >> s));
}

inline Bytes Header(WORD format, WORD tracks, WORD division, uint32_t length = 6) {
    Bytes b = {'M', 'T', 'h', 'd'};
    Be32(b, length);
    for (WORD w : {format, tracks, division}) {
        b.push_back(BYTE(w >> 8));
        b.push_back(BYTE(w));
    }
    return b;
}

// A track chunk holding the events as given (no end of track is added).
inline Bytes Track(const Bytes& events, const char* id = "MTrk") {
    Bytes b(id, id + 4);
    Be32(b, static_cast<uint32_t>(events.size()));
    b.insert(b.end(), events.begin(), events.end());
    return b;
}

inline const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

inline Bytes Rmid(const Bytes& smf, uint32_t dataSize) {
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'};
    const uint32_t riff = 4 + 8 + static_cast<uint32_t>(smf.size());
    for (int i = 0; i < 4; ++i) b[4 + i] = BYTE(riff >> (8 * i));
    for (int i = 0; i < 4; ++i) b.push_back(BYTE(dataSize >> (8 * i)));
    b.insert(b.end(), smf.begin(), smf.end());
    return b;
}

}  // namespace miditest
