// The MIDI event heap: buffer growth, block sizes and first-fit reuse of freed blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/engine/midiheap/midiheap.h"

namespace {

class MidiHeapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MIDIHeap_Create(&heap, 100), S_OK); }
    void TearDown() override { EXPECT_EQ(MIDIHeap_Destroy(heap), S_OK); }
    void* Alloc(LONG size) {
        void* p = nullptr;
        EXPECT_EQ(MIDIHeap_Alloc(heap, &p, size), S_OK);
        EXPECT_NE(p, nullptr);
        return p;
    }
    tKWLIST* heap = nullptr;
};

TEST_F(MidiHeapTest, AHeapStartsWithOneBufferOf64KiB) {
    EXPECT_EQ(heap->nItems, 1);
    EXPECT_EQ(MIDIHeap_GetTotalMemoryUsed(heap), 65536);
    EXPECT_EQ(MIDIHeap_GetTotalMemoryUsed(nullptr), 0);
}

TEST_F(MidiHeapTest, SmallBlocksAreWholeWordsAndPointerAligned) {
    BYTE* prev = nullptr;
    for (LONG size : {1, 2, 7, 8}) {
        auto* p = static_cast<BYTE*>(Alloc(size));
        EXPECT_EQ(MIDIHeap_GetSize(heap, p), 8) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void*), 0u) << size;
        if (prev) {
            EXPECT_EQ(p - prev, 8 + kMidiHeapBlockHeader) << size;
        }
        prev = p;
    }
    EXPECT_EQ(MIDIHeap_GetSize(heap, Alloc(9)), 16);
}

TEST_F(MidiHeapTest, AFullBufferMakesTheHeapGrowByOneBuffer) {
    const LONG perBuffer = 65536 / (8 + kMidiHeapBlockHeader);
    for (LONG i = 0; i < perBuffer; ++i) Alloc(8);
    EXPECT_EQ(heap->nItems, 1);
    Alloc(8);
    EXPECT_EQ(heap->nItems, 2);
    EXPECT_EQ(MIDIHeap_GetTotalMemoryUsed(heap), 2 * 65536);
}

TEST_F(MidiHeapTest, ALargeBlockGetsABufferOfItsOwnSize) {
    void* p = Alloc(100000);
    EXPECT_EQ(heap->nItems, 2);
    EXPECT_EQ(MIDIHeap_GetTotalMemoryUsed(heap), 65536 + 100000 + kMidiHeapBlockHeader);
    EXPECT_EQ(MIDIHeap_GetSize(heap, p), 100000);
}

TEST_F(MidiHeapTest, FreedBlocksAreReusedFirstFitAndKeepTheirSize) {
    void* big = Alloc(40);
    void* small = Alloc(8);
    EXPECT_EQ(MIDIHeap_Free(heap, big), S_OK);
    EXPECT_EQ(Alloc(16), big);  // fits: handed out whole
    EXPECT_EQ(MIDIHeap_GetSize(heap, big), 40);
    EXPECT_EQ(MIDIHeap_Free(heap, small), S_OK);
    void* other = Alloc(16);  // too big for the freed 8-byte block: cut anew
    EXPECT_NE(other, small);
    EXPECT_EQ(Alloc(8), small);
}

TEST_F(MidiHeapTest, ALaterBufferIsSearchedOnlyWhenNoEarlierFreedBlockFits) {
    void* first = Alloc(8);
    void* large = Alloc(70000);  // in buffer 1
    void* second = Alloc(8);
    ASSERT_EQ(heap->nItems, 2);
    EXPECT_EQ(MIDIHeap_Free(heap, large), S_OK);
    EXPECT_EQ(MIDIHeap_Free(heap, first), S_OK);
    EXPECT_EQ(Alloc(8), first);
    EXPECT_EQ(Alloc(8), large);  // a freed block in any buffer comes before a new cut
    (void)second;
}

// The first buffer with room takes a cut, even when later buffers exist: 24 bytes left at the
// end of the first buffer (1,169 blocks of 40 bytes and 2 of 8, each with its header) take the
// next 8-byte block after a 40-byte one has opened a second buffer; the one after goes there.
TEST_F(MidiHeapTest, AnEarlierBufferWithRoomIsCutBeforeALaterOne) {
    for (int i = 0; i < 1169; ++i) Alloc(40);
    Alloc(8);
    auto* lastInFirst = static_cast<BYTE*>(Alloc(8));
    auto* inSecond = static_cast<BYTE*>(Alloc(40));
    ASSERT_EQ(heap->nItems, 2);
    EXPECT_EQ(Alloc(8), lastInFirst + 8 + kMidiHeapBlockHeader);
    EXPECT_EQ(Alloc(8), inSecond + 40 + kMidiHeapBlockHeader);
    // Many full buffers later the freed blocks are still found first, in buffer order.
    void* early = Alloc(8);
    for (int i = 0; i < 20000; ++i) Alloc(40);
    ASSERT_GT(heap->nItems, 15);
    void* late = Alloc(40);  // in the last buffer: the others have at most 24 bytes left
    EXPECT_EQ(MIDIHeap_Free(heap, late), S_OK);
    EXPECT_EQ(MIDIHeap_Free(heap, early), S_OK);
    EXPECT_EQ(Alloc(8), early);
    EXPECT_EQ(Alloc(8), late);
}

TEST_F(MidiHeapTest, BadArgumentsAreRefused) {
    void* p = this;
    EXPECT_EQ(MIDIHeap_Alloc(heap, nullptr, 8), E_POINTER);
    EXPECT_EQ(MIDIHeap_Alloc(heap, &p, -1), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(MIDIHeap_Alloc(nullptr, &p, 8), E_INVALIDARG);
    EXPECT_EQ(MIDIHeap_Free(heap, nullptr), E_POINTER);
    tKWLIST* none = reinterpret_cast<tKWLIST*>(this);
    EXPECT_EQ(MIDIHeap_Create(nullptr, 100), E_POINTER);
    EXPECT_EQ(MIDIHeap_Create(&none, 100), S_OK);
    EXPECT_EQ(MIDIHeap_Destroy(none), S_OK);
}

}  // namespace
