// What the MIDI input tests share: a project at 120 BPM in 4/4 (a quarter note, 24,576 ticks,
// lasts half a second) and the record dialog's answer for the device a test arms.
#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"

namespace midiinput {

inline std::atomic<LONG> g_armed{-1};
inline HRESULT ArmedDevice(LONG device) {
    return device == g_armed.load() ? S_OK : S_FALSE;
}

inline tKWPROJECT* ProjectAt120() {
    tKWPROJECT* p = Project_Create();
    EXPECT_NE(p, nullptr);
    if (p) {
        EXPECT_EQ(TempoMap_Reset(Project_GetTempoMap(p), 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
    }
    return p;
}

}  // namespace midiinput
