// Test environment shared by every test program (set up by testing/test_main.cpp).
#pragma once

#include <string>

namespace kwtest {

// The private root folder of this test program run (registry, config and temp live below).
const std::string& TestRoot();

// A fresh, empty folder below the test root.
std::string MakeTempDir(const std::string& name);

}  // namespace kwtest
