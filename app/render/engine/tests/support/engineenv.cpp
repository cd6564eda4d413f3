// Test programs that play projects get the engine side's tables as the program does: its answers
// to the model and the automation feed, before the first test.
#include <gtest/gtest.h>

#include "app/render/engine/enginecb.h"
#include "app/render/engine/fxautomation.h"

namespace {

class EngineServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        EngineCallbacks_InstallServices();
        FxAutomation_InstallServices();
    }
};

[[maybe_unused]] ::testing::Environment* const kEngineServicesEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineServicesEnvironment);

}  // namespace
