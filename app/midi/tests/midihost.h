// A track host made by the process's engine for a test, released at the end of its scope.
// Test helper only.
#pragma once

#include <gtest/gtest.h>

#include "app/midi/midiengine.h"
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

}  // namespace miditest
