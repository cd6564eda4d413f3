// Page reservations: reserve, commit in place, decommit and release.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.h"

namespace {

TEST(VirtualMemory, ReserveCommitDecommitRelease) {
    const SIZE_T page = KwPageSize();
    BYTE* base = static_cast<BYTE*>(VirtualAlloc(nullptr, 16 * page, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(uintptr_t(base) % page, 0u);
    // Commit the first two pages, then two more after them in place.
    ASSERT_EQ(VirtualAlloc(base, 2 * page, MEM_COMMIT, PAGE_READWRITE), base);
    std::memset(base, 0x5A, 2 * page);
    ASSERT_EQ(VirtualAlloc(base + 2 * page, 2 * page, MEM_COMMIT, PAGE_READWRITE), base + 2 * page);
    std::memset(base + 2 * page, 0x33, 2 * page);
    EXPECT_EQ(base[0], 0x5A);  // earlier contents stay
    EXPECT_EQ(base[4 * page - 1], 0x33);
    // A commit outside any reservation fails; so does one running past the end.
    EXPECT_EQ(VirtualAlloc(base + 15 * page, 2 * page, MEM_COMMIT, PAGE_READWRITE), nullptr);
    // Decommitted pages come back zero when committed again.
    ASSERT_TRUE(VirtualFree(base + 2 * page, 2 * page, MEM_DECOMMIT));
    ASSERT_EQ(VirtualAlloc(base + 2 * page, page, MEM_COMMIT, PAGE_READWRITE), base + 2 * page);
    EXPECT_EQ(base[2 * page], 0);
    EXPECT_EQ(base[0], 0x5A);
    // Release needs the reservation's own address and size 0.
    EXPECT_FALSE(VirtualFree(base + page, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(base, page, MEM_RELEASE));
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(base, 0, MEM_RELEASE));

    // Reserve and commit at once.
    BYTE* both = static_cast<BYTE*>(VirtualAlloc(nullptr, 3 * page + 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(both, nullptr);
    both[4 * page - 1] = 7;  // rounded up to whole pages
    EXPECT_TRUE(VirtualFree(both, 0, MEM_RELEASE));
}

}  // namespace
