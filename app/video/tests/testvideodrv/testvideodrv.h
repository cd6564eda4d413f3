// A video output driver library for the tests: its devices record what the program asks of
// them, and the tests set their answers through the state the library exports.
#pragma once

#include <vector>

#include "platform/types.h"

struct TestVideoDrvDevice {
    int present;         // what the presence check answers: non-zero present
    HRESULT openResult;  // what Open answers
    int latency;         // frames of delay
    int opens, closes, checks, draws, formats;
    int settings[4];  // the settings block (16 bytes)
    std::vector<unsigned char> lastFrame;
    LONG lastWidth, lastHeight;
};

struct TestVideoDrvState {
    TestVideoDrvDevice devices[3];
    LCID language;
};

using TestVideoDrvStateFn = TestVideoDrvState* (*)();
