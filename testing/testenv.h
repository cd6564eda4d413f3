// Test environment shared by every test program (set up by testing/test_main.cpp).
#pragma once

#include <string>

namespace kwtest {

// The private root folder of this test program run (registry, config and temp live below).
const std::string& TestRoot();

// A fresh, empty folder below the test root.
std::string MakeTempDir(const std::string& name);
// Where a test saves the pictures it takes: $KW_SCREENSHOT_DIR when set (kept, to be looked
// at), else a fresh folder under the test root (removed at exit).
std::string ScreenshotDir(const std::string& name);

}  // namespace kwtest
