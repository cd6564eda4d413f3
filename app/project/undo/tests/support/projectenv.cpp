// Test programs of the project's layers get the tables their libraries install in the program:
// the undo store, the media pools and the MIDI track objects, before the first test (the
// program's start-up, App_InstallServices, installs them the same way).
#include <gtest/gtest.h>

#include "app/midi/midiengine.h"
#include "app/project/media/mediapool.h"
#include "app/project/undo/undostore.h"

namespace {

class ProjectServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Undo_InstallServices();
        MediaPool_InstallServices();
        Midi_InstallServices();
    }
};

[[maybe_unused]] ::testing::Environment* const kProjectServicesEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProjectServicesEnvironment);

}  // namespace
