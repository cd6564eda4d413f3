// Replays a fuzz target's saved inputs as a regression test (kw_fuzz in cmake/KwBuild.cmake
// generates one test per target). Each input is run once, in file-name order; the input's
// name is printed first, so a sanitizer report names the input that caused it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace kwtest {

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// Runs every file below <folder> through <entry>; fails when the folder holds no input.
void ReplayCorpus(const char* folder, FuzzEntry entry);

}  // namespace kwtest
