/*
 * Exercises the Win32-style global memory and heap calls purely through their return values, last
 * error and block contents. The global tests follow a handle from allocation through locking and
 * resizing to release, contrasting fixed blocks, whose handle is the pointer, with moveable ones,
 * which must be locked to get an address. The heap test checks that blocks stay tied to the heap
 * that made them. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.h"

TEST(GlobalMemory, FixedBlockIsItsOwnHandleAndZeroFilled) {
    HGLOBAL h = GlobalAlloc(GPTR, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalLock(h), h);
    EXPECT_EQ(GlobalHandle(h), h);
    EXPECT_EQ(GlobalSize(h), 100u);
    auto* bytes = static_cast<BYTE*>(h);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, MoveableBlockLocksCountAndHandleMapsBack) {
    HGLOBAL h = GlobalAlloc(GHND, 16);
    ASSERT_NE(h, nullptr);
    void* p = GlobalLock(h);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, h);
    EXPECT_EQ(GlobalHandle(p), h);
    EXPECT_EQ(GlobalLock(h), p);
    // The low byte of the flags is the lock count: the two GlobalLock calls above make it 2.
    EXPECT_EQ(GlobalFlags(h) & 0xFF, 2u);
    EXPECT_TRUE(GlobalUnlock(h));    // still locked once
    EXPECT_FALSE(GlobalUnlock(h));   // now unlocked
    // FALSE from GlobalUnlock means either "count reached zero" or "failed"; only the last error
    // tells them apart.
    EXPECT_EQ(GetLastError(), NO_ERROR);
    EXPECT_FALSE(GlobalUnlock(h));   // not locked at all
    EXPECT_NE(GetLastError(), NO_ERROR);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, ReAllocKeepsContentAndZeroFillsGrowth) {
    HGLOBAL h = GlobalAlloc(GHND, 4);
    std::memcpy(GlobalLock(h), "abcd", 4);
    GlobalUnlock(h);
    HGLOBAL h2 = GlobalReAlloc(h, 4096, GMEM_ZEROINIT);
    ASSERT_EQ(h2, h);  // moveable blocks keep their handle
    auto* p = static_cast<char*>(GlobalLock(h2));
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    // Growth from 4 to 4096 bytes must leave bytes 4 to 4095 zero.
    for (int i = 4; i < 4096; ++i) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(GlobalHandle(p), h);
    GlobalUnlock(h2);
    GlobalFree(h2);

    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 8);
    EXPECT_EQ(GlobalReAlloc(fixed, 1 << 20, 0), nullptr);  // a fixed block may not move
    // The refused resize left the old block valid, so it can be resized again, this time with
    // permission to move.
    HGLOBAL moved = GlobalReAlloc(fixed, 1 << 20, GMEM_MOVEABLE);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(GlobalSize(moved), static_cast<SIZE_T>(1 << 20));
    GlobalFree(moved);
}

TEST(GlobalMemory, StaleAndForeignHandlesAreRefused) {
    HGLOBAL h = GlobalAlloc(GHND, 8);
    EXPECT_EQ(GlobalFree(h), nullptr);
    // GlobalFree returns null on success and the handle itself on failure.
    EXPECT_EQ(GlobalFree(h), h);  // double free reports failure, does not crash
    EXPECT_EQ(GlobalLock(h), nullptr);
    int local = 0;
    EXPECT_EQ(GlobalHandle(&local), nullptr);
    EXPECT_EQ(GlobalSize(&local), 0u);
}

TEST(PrivateHeap, DestroyFreesEveryBlockAndRefusesForeignPointers) {
    HANDLE heap = HeapCreate(0, 0, 0);
    ASSERT_NE(heap, nullptr);
    auto* a = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 32));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[31], 0);
    a = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, a, 64));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[63], 0);
    EXPECT_EQ(HeapSize(heap, 0, a), 64u);
    // Failure leaves the 64-byte block allocated, so HeapDestroy releases it too.
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, a, 1 << 20), nullptr);
    void* other = HeapAlloc(GetProcessHeap(), 0, 8);
    EXPECT_FALSE(HeapFree(heap, 0, other));  // belongs to another heap
    EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, other));
    HeapAlloc(heap, 0, 100);  // left for HeapDestroy
    EXPECT_TRUE(HeapDestroy(heap));
    EXPECT_FALSE(HeapDestroy(heap));
}
