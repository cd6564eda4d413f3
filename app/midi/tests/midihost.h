// A track host made by the process's engine for a test, released at the end of its scope.
// Test helper only.
#pragma once

#include <gtest/gtest.h>

#include "app/midi/midiengine.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/miditrackhost.h"

namespace miditest {

struct Host {
    MidiTrackHost* h = nullptr;
    Host() {
        tKWMIDIOBJECT* o = nullptr;
        EXPECT_EQ(Midi_CreateTrackHost(Midi_GetEngine(), &o), S_OK);
        h = MidiTrackHost_FromObject(o);
    }
    ~Host() { MidiTrackHost_Release(h); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    MidiTrackHost* operator->() const { return h; }
};

// The plug-in position of a sequence track with its block current.
inline MidiPlugInPos BlockOf(MidiTrackHost* h, LONG track) {
    MidiPlugInPos pos{};
    MidiPlugInTrackInfo ti{};
    ULONG_PTR cursor = 0;
    EXPECT_EQ(MidiHost_GetFirst(h, &pos, KWMIDIHOST_TRACK, &ti, &cursor, KWMIDIHOST_REQ_OBJECTS), S_OK);
    for (LONG i = 0; i < track; ++i)
        EXPECT_EQ(MidiHost_GetNext(h, &pos, KWMIDIHOST_TRACK, &ti, &cursor, KWMIDIHOST_REQ_OBJECTS), S_OK);
    MidiPlugInBlockInfo bi{};
    EXPECT_EQ(MidiHost_GetFirst(h, &pos, KWMIDIHOST_BLOCK, &bi, &cursor, KWMIDIHOST_REQ_OBJECTS), S_OK);
    return pos;
}

}  // namespace miditest
