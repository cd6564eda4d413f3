// Helpers for tests of windows: pumping a thread's messages, recording the messages a window
// procedure sees, and saving a window or the screen as a PNG file. Tests run on the headless
// back end (the test main selects it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

namespace kwtest {

// Dispatches every message waiting for the calling thread (painting and due timers included);
// returns how many were dispatched.
int PumpMessages();

// Writes 0x00RRGGBB pixels (rows top-down) as an 8-bit RGB PNG. False on any failure.
bool SavePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height);
bool SaveWindowPng(HWND hwnd, const std::string& path);
bool SaveScreenPng(const std::string& path);

}  // namespace kwtest
