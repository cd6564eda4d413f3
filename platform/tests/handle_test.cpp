/*
 * Tests the lifetime of kernel objects behind handles, and the rounding and limits of MulDiv. An
 * object lives until its open handles are closed and its direct references released, in either
 * order, and a probe reports its destruction through a flag owned by the test.
 */
#include <gtest/gtest.h>

#include "platform/arith.h"
#include "platform/handle.h"

namespace {
// The flag outlives the object, so it can be read after the last release has deleted the probe.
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
    // Adds a reference that the Release below gives back; the handle holds the other one.
    kwplat::KernelObject* ref = kwplat::ReferenceHandle(h);
    ASSERT_EQ(ref, probe);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(gone);  // still referenced
    EXPECT_EQ(kwplat::ReferenceHandle(h), nullptr);
    ref->Release();
    EXPECT_TRUE(gone);
    // Clears the error so that the code read below can only come from the failed close.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, DuplicatedHandleStaysValidUntilEveryCloseAndKindsAreChecked) {
    bool gone = false;
    auto* probe = new Probe(&gone);
    HANDLE h = probe->Publish();
    // Publishing again returns the same handle value but needs a close of its own.
    EXPECT_EQ(probe->Publish(), h);
    // A kind mismatch must not leave a reference behind, or the second close would not destroy the
    // probe.
    EXPECT_EQ(kwplat::ReferenceHandle(h, kwplat::ObjectKind::Event), nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(gone);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(gone);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

namespace {

// MulDiv rounds half away from zero through a 64-bit product; -1 for a zero divisor or a result
// beyond 32 bits.
TEST(Arithmetic, MulDivRoundsHalfAwayFromZero) {
    // For example, 10 * 1 / 4 = 2.5 gives 3, while 9 * 1 / 4 = 2.25 gives 2.
    struct Row {
        int a, b, c, want;
    } rows[] = {
        {10, 1, 4, 3},   {-10, 1, 4, -3},  {10, -1, 4, -3},   {10, 1, -4, -3},  {9, 1, 4, 2},
        {7, 1, 2, 4},    {-7, 1, 2, -4},   {5, 3, 0, -1},     {0, 0, 0, -1},    {0, 5, 3, 0},
        {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},    {0x7FFFFFFF, 2, 1, -1},              {-0x7FFFFFFF - 1, 1, 1, -0x7FFFFFFF - 1},
        {65536, 65536, 65536, 65536},      {1000000, 1000000, 3, -1},           {1000000, 1000000, 1000000, 1000000},
    };
    for (const Row& r : rows) EXPECT_EQ(MulDiv(r.a, r.b, r.c), r.want) << r.a << " * " << r.b << " / " << r.c;
}

}  // namespace
