// Test programs whose projects record undo steps, as the program's do: the undo store's answers
// are installed before the first test (the program's start-up installs them the same way).
#include <gtest/gtest.h>

#include "app/project/undo/undostore.h"

namespace {

class UndoStoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Undo_InstallServices(); }
};

[[maybe_unused]] ::testing::Environment* const kUndoStoreEnvironment =
    ::testing::AddGlobalTestEnvironment(new UndoStoreEnvironment);

}  // namespace
