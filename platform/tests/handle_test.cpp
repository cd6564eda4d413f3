#include <gtest/gtest.h>

#include "platform/handle.h"

namespace {
struct Probe : kwplat::KernelObject {
    explicit Probe(bool* gone) : KernelObject(kwplat::ObjectKind::Other), gone_(gone) {}
    ~Probe() override { *gone_ = true; }
    bool* gone_;
};
}  // namespace

TEST(Handles, CloseDestroysOnLastReferenceAndRefusesDoubleClose) {
    bool gone = false;
    auto* probe = new Probe(&gone);
    HANDLE h = probe->Publish();
    kwplat::KernelObject* ref = kwplat::ReferenceHandle(h);
    ASSERT_EQ(ref, probe);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(gone);  // still referenced
    EXPECT_EQ(kwplat::ReferenceHandle(h), nullptr);
    ref->Release();
    EXPECT_TRUE(gone);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, DuplicatedHandleStaysValidUntilEveryCloseAndKindsAreChecked) {
    bool gone = false;
    auto* probe = new Probe(&gone);
    HANDLE h = probe->Publish();
    EXPECT_EQ(probe->Publish(), h);
    EXPECT_EQ(kwplat::ReferenceHandle(h, kwplat::ObjectKind::Event), nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(gone);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(gone);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}
