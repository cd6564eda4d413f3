// The track render buffer's ring: positions survive wrapping and growth in order, discards
// past the end move the start, and reads outside what is held are refused.
#include <gtest/gtest.h>

#include <vector>

#include "app/render/engine/trackbuffer.h"

namespace {

// Writes frames whose single LONG value is their stream position.
void WritePositions(TrackRenderBuffer& b, LONGLONG from, LONG count) {
    std::vector<LONG> v(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) v[size_t(i)] = LONG(from + i);
    ASSERT_EQ(b.Write(v.data(), count), S_OK);
}

void ExpectPositions(const TrackRenderBuffer& b, LONGLONG from, LONG count) {
    std::vector<LONG> v(static_cast<size_t>(count), -1);
    ASSERT_EQ(b.Read(v.data(), from, count), S_OK);
    for (LONG i = 0; i < count; ++i) ASSERT_EQ(v[size_t(i)], LONG(from + i)) << i;
}

TEST(TrackRenderBuffer, WrapsAndGrowsKeepingFramesInOrder) {
    TrackRenderBuffer b;
    ASSERT_EQ(b.Init(sizeof(LONG), 8), S_OK);
    b.Reset(100);
    WritePositions(b, 100, 6);
    b.DiscardBefore(104);  // the oldest now sits at ring index 4
    WritePositions(b, 106, 5);  // wraps round the ring's end
    EXPECT_EQ(b.Capacity(), 8);
    EXPECT_EQ(b.StartPosition(), 104);
    EXPECT_EQ(b.EndPosition(), 111);
    ExpectPositions(b, 104, 7);
    // A read pointer gives the contiguous frames up to the wrap.
    BYTE* p = nullptr;
    LONG n = 0;
    ASSERT_EQ(b.GetReadPointer(104, &p, &n), S_OK);
    EXPECT_EQ(n, 4);
    // Growing while wrapped copies the held frames into the new block in order.
    WritePositions(b, 111, 10);
    EXPECT_GE(b.Capacity(), 17);
    EXPECT_EQ(b.LastGrowPosition(), 111);
    ExpectPositions(b, 104, 17);
    ASSERT_EQ(b.GetReadPointer(104, &p, &n), S_OK);
    EXPECT_EQ(n, 17);
}

TEST(TrackRenderBuffer, RefusesWhatItDoesNotHold) {
    TrackRenderBuffer b;
    EXPECT_EQ(b.Init(0, 8), E_INVALIDARG);
    EXPECT_EQ(b.Init(4, 0), E_INVALIDARG);
    BYTE* p = nullptr;
    LONG n = 0;
    EXPECT_EQ(b.GetWritePointer(4, &p, &n), E_UNEXPECTED);  // not initialised
    ASSERT_EQ(b.Init(4, 8), S_OK);
    WritePositions(b, 0, 4);
    LONG v[8];
    EXPECT_EQ(b.GetReadPointer(-1, &p, &n), E_INVALIDARG);
    EXPECT_EQ(b.GetReadPointer(4, &p, &n), E_INVALIDARG);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(b.Read(v, 2, 3), E_INVALIDARG);  // runs past the end
    EXPECT_EQ(b.Read(v, 0, -1), E_INVALIDARG);
    // A discard beyond the end leaves an empty buffer starting there.
    b.DiscardBefore(50);
    EXPECT_EQ(b.FramesHeld(), 0);
    EXPECT_EQ(b.StartPosition(), 50);
    EXPECT_EQ(b.EndPosition(), 50);
    // A discard before the start changes nothing.
    WritePositions(b, 50, 2);
    b.DiscardBefore(10);
    ExpectPositions(b, 50, 2);
    // Skip reserves frames at the end.
    ASSERT_EQ(b.Skip(3), S_OK);
    EXPECT_EQ(b.EndPosition(), 55);
}

}  // namespace
