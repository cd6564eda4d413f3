// The instrument's per-block event list: order, frame offsets against the base, what a block
// delivers, advancing, and a full pool that must still let note-offs through.
#include <gtest/gtest.h>

#include <vector>

#include "softsynths/vstsynths/vsteventbuffer.h"

namespace {

using namespace vsti;

constexpr KWNANOTIME kMs = 10000;  // 100-ns units

WAVEFORMATEX Rate(DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = rate * 4;
    return f;
}

struct List {
    VstEventBuffer* list = nullptr;
    explicit List(LONG blockFrames, DWORD bytes = 65536, DWORD rate = 44100) {
        EXPECT_EQ(VstEventBuffer::Create(bytes, blockFrames, Rate(rate), &list), S_OK);
    }
    ~List() { list->Release(); }
    VstEventBuffer* operator->() const { return list; }
    // (deltaFrames, data 1) of every pending event in order.
    std::vector<std::pair<LONG, int>> Pending() const {
        std::vector<std::pair<LONG, int>> out;
        for (LONG i = 0; i < list->Count(); ++i) out.emplace_back(list->At(i).deltaFrames, list->At(i).midiData[1]);
        return out;
    }
};

ULONG NoteOn(int key, int velocity = 100) { return 0x90u | ULONG(key) << 8 | ULONG(velocity) << 16; }
ULONG NoteOff(int key) { return 0x80u | ULONG(key) << 8 | 64u << 16; }

struct Case {
    const char* what;
    LONG block;
    std::vector<std::pair<KWNANOTIME, int>> add;  // time, key
    KWNANOTIME advance;                           // 0: none
    std::vector<std::pair<LONG, int>> pending;
    LONG delivering;
};

TEST(VstEventBuffer, OrdersAndPlacesEventsByFrame) {
    const Case cases[] = {
        {"out of order comes out sorted", 4096, {{30 * kMs, 3}, {10 * kMs, 1}, {20 * kMs, 2}}, 0,
         {{441, 1}, {882, 2}, {1323, 3}}, 3},
        {"equal times keep their order", 4096, {{10 * kMs, 1}, {5 * kMs, 9}, {10 * kMs, 2}, {10 * kMs, 3}}, 0,
         {{221, 9}, {441, 1}, {441, 2}, {441, 3}}, 4},
        // 441 frames is the block: an event on it goes with the block, one frame on does not.
        {"an event a block after the base goes with the block", 441, {{10 * kMs, 1}, {10 * kMs + 227, 2}}, 0,
         {{441, 1}, {442, 2}}, 1},
        {"advancing a block takes the block off later events", 441, {{5 * kMs, 1}, {30 * kMs, 2}}, 10 * kMs,
         {{882, 2}}, 0},
        {"an event before the base goes to the first frame", 441, {{-50 * kMs, 1}, {2 * kMs, 2}}, 0,
         {{0, 1}, {88, 2}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List list(c.block);
        list->SetBase(0);
        for (const auto& [time, key] : c.add) EXPECT_EQ(list->AddEvent(time, NoteOn(key), 0), S_OK);
        if (c.advance) {
            EXPECT_EQ(list->Advance(c.advance), S_OK);
        }
        EXPECT_EQ(list.Pending(), c.pending);
        EXPECT_EQ(list->Delivering(), c.delivering);
        EXPECT_EQ(list->Events()->numEvents, c.delivering);
        EXPECT_EQ(list->Drops(), 0);
    }
}

// A render may process less than the prepared block: only what falls inside it is handed over,
// and an event on the end of what was processed is the next block's first.
TEST(VstEventBuffer, AShorterBlockDeliversOnlyWhatItHolds) {
    List list(4096);
    list->SetBase(0);
    list->AddEvent(0, NoteOn(1), 0);
    list->AddEvent(10 * kMs, NoteOn(2), 0);        // frame 441
    list->AddEvent(10 * kMs + 227, NoteOff(2), 0);  // frame 442
    EXPECT_EQ(list->Delivering(), 3);
    list->LimitDelivery(441);
    EXPECT_EQ(list->Delivering(), 1);
    list->Advance(10 * kMs);
    EXPECT_EQ(list.Pending(), (std::vector<std::pair<LONG, int>>{{0, 2}, {1, 2}}));
    list->LimitDelivery(1);
    EXPECT_EQ(list->Delivering(), 1);
}

TEST(VstEventBuffer, RecordsAreTheirPublishedLayout) {
    List list(1024);
    list->SetBase(1000 * kMs);
    ASSERT_EQ(list->AddEvent(1010 * kMs, 0x7F3C91u, 0), S_OK);
    const VstMidiEvent& e = list->At(0);
    EXPECT_EQ(e.type, kVstMidiType);
    EXPECT_EQ(e.byteSize, 24);
    EXPECT_EQ(e.deltaFrames, 441);
    EXPECT_EQ(BYTE(e.midiData[0]), 0x91);
    EXPECT_EQ(BYTE(e.midiData[1]), 0x3C);
    EXPECT_EQ(BYTE(e.midiData[2]), 0x7F);
    EXPECT_EQ(e.midiData[3], 0);
    EXPECT_EQ(e.noteLength | e.noteOffset | e.detune | e.noteOffVelocity | e.flags, 0);
    EXPECT_EQ(reinterpret_cast<const void*>(list->Events()->events[0]), reinterpret_cast<const void*>(&e));
    // The proxy, which sees the list through its interface, finds the base it set and is told
    // to advance by the span it asked for.
    IKWMIDIEventBuffer* proxySide = nullptr;
    ASSERT_EQ(list->QueryInterface(IID_IKWMIDIEventBuffer, reinterpret_cast<void**>(&proxySide)), S_OK);
    KWNANOTIME base = 0, span = 0;
    EXPECT_EQ(proxySide->GetStartTime(&base), S_OK);
    EXPECT_EQ(base, 1000 * kMs);
    EXPECT_EQ(proxySide->GetDuration(&span), kVstSpanUnknown);
    EXPECT_EQ(span, 10 * kMs);
    proxySide->Release();
}

// Records come back as soon as their events are delivered, not only when the list runs empty:
// a note-off far ahead keeps nothing else from being added.
TEST(VstEventBuffer, DeliveredRecordsAreReused) {
    List list(441);
    list->SetBase(0);
    ASSERT_EQ(list->AddEvent(60000 * kMs, NoteOff(1), 0), S_OK);  // a minute ahead
    for (int block = 0; block < 10; ++block) {
        for (int i = 0; i < 500; ++i) ASSERT_EQ(list->AddEvent(list->Base() + 5 * kMs, NoteOn(2), 0), S_OK);
        EXPECT_EQ(list->Delivering(), 500);
        list->Advance(10 * kMs);
        EXPECT_EQ(list->Count(), 1);
    }
    EXPECT_EQ(list->Drops(), 0);
}

TEST(VstEventBuffer, AFullPoolStillTakesNoteOffs) {
    List list(441);
    list->SetBase(0);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(list->AddEvent(KWNANOTIME(i) * kMs, NoteOn(i % 128), 0), S_OK);
    // Anything but a note-off is dropped and counted.
    EXPECT_EQ(list->AddEvent(0, 0xB0u | 7u << 8 | 100u << 16, 0), S_FALSE);
    EXPECT_EQ(list->Drops(), 1);
    // The note-off takes the place of the latest pending note-on.
    EXPECT_EQ(list->AddEvent(1 * kMs, NoteOff(5), 0), S_OK);
    EXPECT_EQ(list->Drops(), 2);
    EXPECT_EQ(list->Count(), 2048);
    bool delivered = false;
    for (LONG i = 0; i < list->Count(); ++i)
        if ((BYTE(list->At(i).midiData[0]) & 0xF0) == 0x80) {
            delivered = true;
            EXPECT_EQ(list->At(i).deltaFrames, 44);
            EXPECT_EQ(i, 2);  // after the events at 0 and 1 ms
        }
    EXPECT_TRUE(delivered);
    EXPECT_EQ(list->At(list->Count() - 1).deltaFrames, LONG(2046 * 44.1 + 0.5));  // the last (2047 ms) went
    // With nothing but note-offs pending, a note-off has nothing to take the place of.
    List offs(441);
    offs->SetBase(0);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(offs->AddEvent(0, NoteOff(i % 128), 0), S_OK);
    EXPECT_EQ(offs->AddEvent(0, NoteOff(1), 0), S_FALSE);
    EXPECT_EQ(offs->Drops(), 1);
}

TEST(VstEventBuffer, SmallCapacityDropsEverythingAndZeroAdvanceEmpties) {
    List tiny(441, 1000);
    EXPECT_EQ(tiny->Events(), nullptr);
    EXPECT_EQ(tiny->AddEvent(0, NoteOn(1), 0), S_FALSE);
    EXPECT_EQ(tiny->Drops(), 1);

    List list(441);
    list->SetBase(500 * kMs);
    list->AddEvent(600 * kMs, NoteOn(1), 0);
    EXPECT_EQ(list->Advance(0), S_OK);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->Base(), 500 * kMs);
    // Advancing past every event empties the list with the base moved.
    list->AddEvent(505 * kMs, NoteOn(1), 0);
    list->Advance(10 * kMs);
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->Base(), 510 * kMs);
}

}  // namespace
