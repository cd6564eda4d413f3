// What the plug-in list's tests know of the probing test plug-ins: one small source built once
// per behaviour (PROBEFX_MODE), each a class of its own with its own name.
#pragma once

#include "platform/com.h"

enum ProbeFxMode {
    kProbeChorus = 1,   // the maker's by name: track effect and automation
    kProbeBooster = 2,  // the maker's by its vendor string: automation only
    kProbeOutside = 3,  // another maker's, with automation interfaces it is never asked for
    kProbeSynth = 4,    // a soft synth
    kProbeVideo = 5,    // a video filter
    kProbeCrash = 6,    // crashes when created
    kProbeHang = 7,     // never returns from its creation
};

inline CLSID ProbeFx_ClassId(int mode) {
    return CLSID{0x7E57F300, 0, 0, {0, 0, 0, 0, 0, 0, 0, BYTE(mode)}};
}

inline const char* ProbeFx_Name(int mode) {
    const char* names[] = {"", "Vantorel Chorus", "bass Booster", "Outside Delay", "Vantorel Synth",
                           "Vantorel Video", "Vantorel Crasher", "Vantorel Hang"};
    return names[mode];
}
