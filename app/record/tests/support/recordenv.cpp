// Test programs with the record side get its hooks as the program does: the metronome's clicks,
// the record callback and the take recovery, before the first test.
#include <gtest/gtest.h>

#include "app/record/metronome.h"
#include "app/record/recordcallback.h"
#include "app/record/takerecord.h"

namespace {

class RecordServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Metronome_InstallRecordHooks();
        RecordCallback_Install();
        TakeRecord_InstallRecovery();
    }
};

[[maybe_unused]] ::testing::Environment* const kRecordServicesEnvironment =
    ::testing::AddGlobalTestEnvironment(new RecordServicesEnvironment);

}  // namespace
