// Shared by the library's tests: COM on the test's thread, as the host's threads have it.
#pragma once

#include <gtest/gtest.h>

#include "platform/com.h"

namespace vidouttest {

class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace vidouttest
