// The output port's event buffer: tick conversion, ordering, capacity, and the delta times it
// hands to the stream. Expected ticks were computed by hand (exact fractions: tick =
// floor(t x 240 / 5,000,000)), not by the code under test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/engine/drivers/midi/midiinternal.h"

namespace {

// Drives the real event buffer with a fake port behind it and checks the bytes that reach that
// port. A test adds events with times in 100-ns units and calls Submit; the fake copies the
// header's recorded bytes, and Events() parses them back into delta, stream and word. Submit(0)
// makes deltas count from tick 0, while the tests passing -1 let the buffer derive its base from
// the previous buffer or its start time and offset. Both buffers of a test may share one owner,
// which keeps just the latest submission.
struct Event {
    DWORD delta, stream, word;
};

// Stands in for the port: keeps what each submission handed over.
class RecordingOwner final : public KwComObject<IKwMidiBufferOwner> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IUnknown); }
    HRESULT STDMETHODCALLTYPE SubmitBuffer(KwMidiEventBuffer*, MIDIHDR* header) override {
        submitted.assign(header->lpData, header->lpData + header->dwBytesRecorded);
        return S_OK;
    }
    std::vector<Event> Events() const {
        std::vector<Event> out;
        // Needs a whole 12-byte header left, so a short tail is never read as an event.
        for (size_t p = 0; p + 12 <= submitted.size();) {
            Event e;
            std::memcpy(&e, submitted.data() + p, 12);
            out.push_back(e);
            // A long event's data follows its header, padded to a multiple of 4: length 6 advances
            // p by 12 + 8 = 20.
            p += 12 + ((e.word & MEVT_F_LONG) ? ((MEVT_EVENTPARM(e.word) + 3) & ~3u) : 0);
        }
        return out;
    }
    std::vector<char> submitted;
};

class EventBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner = new RecordingOwner;
        // The fixture's own reference keeps the owner readable until TearDown has released the
        // buffer.
        owner->AddRef();
        ASSERT_EQ(KwMidiEventBuffer::Create(owner, kMidiBufferBytes, &buffer), S_OK);
    }
    void TearDown() override {
        buffer->Release();
        owner->Release();
    }
    RecordingOwner* owner = nullptr;
    KwMidiEventBuffer* buffer = nullptr;
};

TEST_F(EventBufferTest, TimesBecomeTicksAtSubmit) {
    struct Case {
        KWNANOTIME time;
        DWORD tick;
    };
    // Pairs straddle the rounding edges: 20833 x 240 / 5,000,000 = 0.99998, so tick 0, while 20834
    // gives 1.00003, so tick 1.
    const Case table[] = {{0, 0},       {20833, 0},      {20834, 1},          {41666, 1},
                          {41667, 2},   {62499, 2},      {62500, 3},          {100000, 4},
                          {5000000, 240}, {10000000, 480}, {123456789, 5925}};
    for (const Case& c : table) {
        buffer->Clear(0, 0);
        buffer->SetStartTime(0);
        ASSERT_EQ(buffer->AddShortEvent(c.time, 0x90, 0), S_OK);
        ASSERT_EQ(buffer->Submit(0), S_OK);
        ASSERT_EQ(owner->Events().size(), 1u);
        EXPECT_EQ(owner->Events()[0].delta, c.tick) << "time " << c.time;
    }
}

TEST_F(EventBufferTest, EventsAreSortedAndDeltasCountFromTheBase) {
    // Added out of order; equal ticks keep the later-added event in front.
    const KWNANOTIME times[] = {100000, 0, 50000, 62500, 62499, 10000000};
    // The index goes into the first data byte, which identifies each event after sorting.
    for (size_t i = 0; i < std::size(times); ++i)
        ASSERT_EQ(buffer->AddShortEvent(times[i], 0x90 | DWORD(i) << 8, 0), S_OK);
    ASSERT_EQ(buffer->Submit(0), S_OK);
    const std::vector<Event> ev = owner->Events();
    ASSERT_EQ(ev.size(), 6u);
    // Differences between neighbouring ticks, the first from 0; the last is 480 - 4 = 476.
    const DWORD deltas[] = {0, 2, 0, 1, 1, 476};
    const DWORD notes[] = {1, 4, 2, 3, 0, 5};  // ticks 0, 2 (62499), 2 (50000), 3, 4, 480
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ev[i].delta, deltas[i]) << i;
        EXPECT_EQ((ev[i].word >> 8) & 0xFF, notes[i]) << i;
        EXPECT_EQ(ev[i].stream, 0u);
    }
}

TEST_F(EventBufferTest, TheNextBufferContinuesFromThePreviousEnd) {
    KwMidiEventBuffer* second = nullptr;
    ASSERT_EQ(KwMidiEventBuffer::Create(owner, kMidiBufferBytes, &second), S_OK);
    buffer->SetStartTime(0);
    buffer->AddShortEvent(1000000, 0x90, 0);  // 48 ticks
    ASSERT_EQ(buffer->Submit(-1), S_OK);
    buffer->Clear(0, 0);  // its reference end is now 1,000,000
    second->SetStartTime(1000000);
    second->AddShortEvent(1500000, 0x80, 0);  // tick 72: 24 after the first buffer's end
    // The link must still yield tick 48 after the Clear above: 72 - 48 = 24.
    second->SetPrevious(buffer);
    ASSERT_EQ(second->Submit(-1), S_OK);
    ASSERT_EQ(owner->Events().size(), 1u);
    EXPECT_EQ(owner->Events()[0].delta, 24u);
    second->Release();
}

TEST_F(EventBufferTest, EarlyEventsMoveToTheStartAndDataBytesAreDropped) {
    buffer->SetStartTime(1000000);
    EXPECT_EQ(buffer->AddShortEvent(0, 0x90, 0), S_OK);
    // Dropping still answers S_OK, so the event count is what shows it.
    EXPECT_EQ(buffer->AddShortEvent(2000000, 0x3C, 0), S_OK);  // no status byte
    EXPECT_EQ(buffer->EventCount(), 1u);
    ASSERT_EQ(buffer->Submit(0), S_OK);
    // The event at 0 was raised to 1,000,000, tick 48, and Submit(0) counts from 0 rather than
    // from the start time.
    EXPECT_EQ(owner->Events()[0].delta, 48u);
    KWNANOTIME d = -1;
    EXPECT_EQ(buffer->GetDuration(&d), S_OK);
    // The duration is measured from the start time, where the sole event now sits.
    EXPECT_EQ(d, 0);
}

TEST_F(EventBufferTest, CapacityAndEmptyBuffers) {
    // The -1 shows that GetDuration writes 0 even when it reports nothing.
    KWNANOTIME d = -1;
    EXPECT_EQ(buffer->GetDuration(&d), KWMIDI_S_NOTHING);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(buffer->Submit(0), S_FALSE);
    // 1365 events x 12 bytes = 16,380; one more would need 16,392.
    for (int i = 0; i < 1365; ++i) ASSERT_EQ(buffer->AddShortEvent(i, 0x90, 0), S_OK) << i;
    EXPECT_EQ(buffer->AddShortEvent(0, 0x90, 0), S_FALSE);
    EXPECT_EQ(buffer->BytesUsed(), 16380u);
    // Even one data byte takes 12 + 4 bytes.
    EXPECT_EQ(buffer->AddLongEvent(0, 1, "x", 0), S_FALSE);
    buffer->Clear(0, 0);
    EXPECT_EQ(buffer->AddLongEvent(0, 0, "x", 0), E_INVALIDARG);
    EXPECT_EQ(buffer->AddLongEvent(0, 4, nullptr, 0), E_POINTER);
    // Header and data together would equal the full buffer size, which is refused. The source is
    // only two bytes long, so the check must come before the copy.
    EXPECT_EQ(buffer->AddLongEvent(0, kMidiBufferBytes - 12, "x", 0), S_FALSE);
}

TEST_F(EventBufferTest, LongEventsArePaddedAndKeptInOrder) {
    const BYTE sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    buffer->AddShortEvent(100000, 0x90, 0);
    ASSERT_EQ(buffer->AddLongEvent(0, sizeof sysex, sysex, 0), S_OK);
    EXPECT_EQ(buffer->BytesUsed(), 12u + 12u + 8u);
    ASSERT_EQ(buffer->Submit(0), S_OK);
    // The long event was added second but has time 0, so it comes before the short one at tick 4.
    const std::vector<Event> ev = owner->Events();
    ASSERT_EQ(ev.size(), 2u);
    // The word carries the true length, 6, not the padded 8.
    EXPECT_EQ(ev[0].word, MEVT_F_LONG | sizeof sysex);
    EXPECT_EQ(std::memcmp(owner->submitted.data() + 12, sysex, sizeof sysex), 0);
    EXPECT_EQ(ev[1].delta, 4u);
}

TEST_F(EventBufferTest, FormatAndOffset) {
    GUID id{};
    EXPECT_EQ(buffer->GetFormatID(&id), S_OK);
    EXPECT_TRUE(id == KWFORMAT_MidiEventBuffer);
    KWNANOTIME off = 0;
    // S_FALSE means no offset has been set.
    EXPECT_EQ(buffer->GetTimeOffset(&off), S_FALSE);
    const KWNANOTIME set = 62500;
    buffer->SetTimeOffset(&set);
    EXPECT_EQ(buffer->GetTimeOffset(&off), S_OK);
    EXPECT_EQ(off, 62500);
    // With an offset and no previous buffer the extra ticks count from the start time.
    buffer->SetStartTime(0);
    buffer->AddShortEvent(0, 0x90, 0);
    ASSERT_EQ(buffer->Submit(-1), S_OK);
    // The offset of 62500 is 3 ticks, added to an event at tick 0 with a base of 0.
    EXPECT_EQ(owner->Events()[0].delta, 3u);
}

}  // namespace
