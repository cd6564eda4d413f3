// Test programs with the bus rows get what they install in the project's mixer as the program
// does (the bus effect automation callback, the rows' client kind and view hooks), before the
// first test.
#include <gtest/gtest.h>

#include "app/trackview/busrows/busfxauto.h"
#include "app/trackview/busrows/busrows.h"

namespace {

class BusRowsServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        BusFxAuto_Install();
        BusRows_Install();
    }
};

[[maybe_unused]] ::testing::Environment* const kBusRowsServicesEnvironment =
    ::testing::AddGlobalTestEnvironment(new BusRowsServicesEnvironment);

}  // namespace
