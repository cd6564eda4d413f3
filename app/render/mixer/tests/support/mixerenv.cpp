// Test programs with the project's mixer get its table in the model as the program does, before
// the first test.
#include <gtest/gtest.h>

#include "app/render/mixer/projmixer.h"

namespace {

class MixerServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ProjMixer_InstallServices();
    }
};

[[maybe_unused]] ::testing::Environment* const kMixerServicesEnvironment =
    ::testing::AddGlobalTestEnvironment(new MixerServicesEnvironment);

}  // namespace
