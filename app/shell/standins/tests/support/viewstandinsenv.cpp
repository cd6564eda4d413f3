// Test programs of the project's layers get the stand-ins of the views and commands the model
// calls, before the first test, as the program's start-up (App_InstallServices) installs them.
#include <gtest/gtest.h>

#include "app/shell/standins/viewstandins.h"

namespace {

class ViewStandInsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ViewStandIns_Install(); }
};

[[maybe_unused]] ::testing::Environment* const kViewStandInsEnvironment =
    ::testing::AddGlobalTestEnvironment(new ViewStandInsEnvironment);

}  // namespace
