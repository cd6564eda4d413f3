// Tests of the MIDI effect events: the conversion table between engine events and plug-in
// records (both ways, hostile records masked, long events byte for byte), and the block and
// heap queues with a block of 10,000 events added, walked, sorted and taken out in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/plugins/midifx.h"

namespace {

// Packs the message with the status in the low byte and the data bytes above it, so Short(10,
// 0x93, 60, 100, 40) gives 0x28643C93. The fields not set here, such as owner and flags, stay
// zero.
KWMIDIEVENT Short(DWORD time, BYTE status, BYTE d1 = 0, BYTE d2 = 0, BYTE d3 = 0, DWORD duration = 0) {
    KWMIDIEVENT e{};
    e.time = time;
    e.message = status | DWORD(d1) << 8 | DWORD(d2) << 16 | DWORD(d3) << 24;
    e.duration = duration;
    return e;
}

// A long engine event with its bytes in place.
std::vector<DWORD> Long(DWORD time, const std::vector<BYTE>& bytes) {
    // A vector of DWORD gives the event its alignment and zeroed padding. Dividing by 4 relies on
    // the block size being a multiple of 4, as a remainder would be cut off.
    std::vector<DWORD> w(KwMidiEvent_BlockSize(static_cast<DWORD>(bytes.size())) / 4, 0);
    auto* e = reinterpret_cast<KWMIDIEVENT*>(w.data());
    e->time = time;
    // In a long event the message holds the long flag and the byte count. The status is the first
    // of the bytes that follow.
    e->message = KWMIDIEVENT_LONG | static_cast<DWORD>(bytes.size());
    std::memcpy(KwMidiEvent_Bytes(e), bytes.data(), bytes.size());
    return w;
}
// The pointer looks into the vector's own storage, so the vector must outlive it and must not be
// resized meanwhile.
const KWMIDIEVENT* AsEvent(const std::vector<DWORD>& w) { return reinterpret_cast<const KWMIDIEVENT*>(w.data()); }

// Time is fixed at 480, and length, data and flags start at zero. Tests that need a duration or
// long data set those fields afterwards.
tagMPEVENT Record(DWORD type, DWORD channel, BYTE d1 = 0, BYTE d2 = 0, BYTE d3 = 0, BYTE d4 = 0) {
    tagMPEVENT r{};
    r.type = type;
    r.channel = channel;
    r.time = 480;
    r.timeFormat = MPEVENT_TIMEFORMAT_TICKS;
    r.data1 = d1, r.data2 = d2, r.data3 = d3, r.data4 = d4;
    return r;
}

// Owns the array a conversion or GetMidiEvents allocates. The destructor also runs when an ASSERT
// leaves the test early, and CoTaskMemFree accepts null, so refused calls need no special case. A
// copy would free the array twice.
struct Events {
    KWMIDIEVENT* at = nullptr;
    LONG count = 0;
    ~Events() { CoTaskMemFree(at); }
};

TEST(MidiFxConversion, EngineEventsBecomeRecords) {
    // System rows expect channel 0 and the status itself in data1, so 0xF2 0x10 0x20 gives data1
    // 0xF2 and data2 0x10, with data3 zero. A duration becomes a length for a sounding note only:
    // the velocity 0 row goes in with 96 and expects 0.
    const struct {
        KWMIDIEVENT in;
        HRESULT hr;
        DWORD type, channel;
        BYTE d1, d2, d3;
        DWORD length;
    } cases[] = {
        {Short(10, 0x93, 60, 100, 40, 96), S_OK, MPEVENT_NOTE, 3, 60, 100, 40, 96},
        {Short(10, 0x93, 60, 0, 0, 96), S_OK, MPEVENT_NOTEOFF, 3, 60, 0, 0, 0},  // velocity 0 ends a note
        {Short(10, 0x81, 61, 64), S_OK, MPEVENT_NOTEOFF, 1, 61, 64, 0, 0},
        {Short(10, 0xA2, 62, 33), S_OK, MPEVENT_KEYAFTERTOUCH, 2, 62, 33, 0, 0},  // key and pressure
        {Short(10, 0xB0, 7, 90), S_OK, MPEVENT_CONTROLLER, 0, 7, 90, 0, 0},
        {Short(10, 0xCF, 5), S_OK, MPEVENT_PROGRAM, 15, 5, 0, 0, 0},
        {Short(10, 0xD4, 70), S_OK, MPEVENT_CHANAFTERTOUCH, 4, 70, 0, 0, 0},
        {Short(10, 0xE5, 0x11, 0x40), S_OK, MPEVENT_PITCHWHEEL, 5, 0x11, 0x40, 0, 0},
        {Short(10, 0xF8), S_OK, MPEVENT_SYSTEM, 0, 0xF8, 0, 0, 0},
        {Short(10, 0xF2, 0x10, 0x20), S_OK, MPEVENT_SYSTEM, 0, 0xF2, 0x10, 0, 0},
        {Short(10, 0xF4), 1, 0, 0, 0, 0, 0, 0},
        {Short(10, 0xF0), 1, 0, 0, 0, 0, 0, 0},  // a SysEx status without its bytes
        {Short(10, 0x40, 1, 2), 1, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        tagMPEVENT r;
        // The record starts full of 0xCD, so a field the conversion forgets to write fails its
        // comparison instead of passing as a leftover zero.
        std::memset(&r, 0xCD, sizeof r);
        ASSERT_EQ(OPT_MIDIEventToMPEvent(&c.in, &r), c.hr) << std::hex << c.in.message;
        // Refused events return 1 (S_FALSE), and their remaining columns are only placeholders, so
        // the record is not looked at.
        if (c.hr != S_OK) continue;
        EXPECT_EQ(r.type, c.type) << std::hex << c.in.message;
        EXPECT_EQ(r.channel, c.channel) << std::hex << c.in.message;
        EXPECT_EQ(r.data1, c.d1) << std::hex << c.in.message;
        EXPECT_EQ(r.data2, c.d2) << std::hex << c.in.message;
        EXPECT_EQ(r.data3, c.d3) << std::hex << c.in.message;
        EXPECT_EQ(r.data4, 0) << std::hex << c.in.message;
        EXPECT_EQ(r.length, c.length) << std::hex << c.in.message;
        EXPECT_EQ(r.time, 10);
        EXPECT_EQ(r.source, -1);
        EXPECT_EQ(r.timeFormat, MPEVENT_TIMEFORMAT_TICKS);
    }
    KWMIDIEVENT modified = Short(0, 0x90, 60, 1);
    // The engine's flag bit 0x2 has to arrive as the record's modified flag. The table above
    // leaves flags at zero and does not cover it.
    modified.flags = 0x2;
    tagMPEVENT r{};
    ASSERT_EQ(OPT_MIDIEventToMPEvent(&modified, &r), S_OK);
    EXPECT_EQ(r.flags, MPEVENT_F_MODIFIED);
}

TEST(MidiFxConversion, RecordsBecomeEngineEvents) {
    // Messages read from the low byte up: channel 2, key 60, velocity 100 and data3 30 give
    // 0x1E643C92. Parameter records unfold into controllers 0x63 and 0x62 (NRPN) or 0x65 and 0x64
    // (RPN), then 0x06 and 0x26. Receivers apply data entry to the parameter selected last, so the
    // order matters as much as the values.
    const struct {
        tagMPEVENT in;
        std::vector<DWORD> messages;
    } cases[] = {
        {Record(MPEVENT_NOTE, 2, 60, 100, 30), {0x1E643C92}},
        {Record(MPEVENT_NOTEOFF, 2, 60, 64), {0x00403C82}},
        {Record(MPEVENT_KEYAFTERTOUCH, 0, 61, 20), {0x00143DA0}},
        {Record(MPEVENT_CONTROLLER, 1, 10, 64), {0x00400AB1}},
        {Record(MPEVENT_PROGRAM, 9, 12), {0x00000CC9}},
        {Record(MPEVENT_CHANAFTERTOUCH, 3, 50), {0x000032D3}},
        {Record(MPEVENT_PITCHWHEEL, 4, 0, 0x40), {0x004000E4}},
        {Record(MPEVENT_SYSTEM, 0, 0xF2, 0x11), {0x000011F2}},
        // NRPN and RPN: parameter number then data entry, coarse and fine.
        {Record(MPEVENT_NRPN, 5, 1, 2, 3, 4), {0x000163B5, 0x000262B5, 0x000306B5, 0x000426B5}},
        {Record(MPEVENT_RPN, 0, 0, 0, 2, 0), {0x000065B0, 0x000064B0, 0x000206B0, 0x000026B0}},
        // Bank select MSB, LSB, then the program.
        {Record(MPEVENT_BANKPROGRAM, 1, 3, 4, 5), {0x000300B1, 0x000420B1, 0x000005C1}},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each case starts with a null pointer and count 0, and
        // its array is freed before the next one.
        Events out;
        ASSERT_EQ(OPT_MPEventToMIDIEvent(&c.in, &out.at, &out.count), S_OK) << std::hex << c.in.type;
        // Must be an ASSERT: the loop below indexes the expected messages by out.count and would
        // run past them if the conversion gave more.
        ASSERT_EQ(out.count, static_cast<LONG>(c.messages.size())) << std::hex << c.in.type;
        for (LONG i = 0; i < out.count; ++i) {
            EXPECT_EQ(out.at[i].message, c.messages[i]) << std::hex << c.in.type << " " << i;
            // Each event a record unfolds into carries the record's own time, so only their order
            // in the array keeps a bank select ahead of its program.
            EXPECT_EQ(out.at[i].time, 480u);
            EXPECT_EQ(out.at[i].owner, 0u);
            EXPECT_EQ(out.at[i].flags, 0u);
        }
    }
    // The table's records all have length 0, so the way from length to duration is checked here.
    tagMPEVENT note = Record(MPEVENT_NOTE, 0, 60, 90);
    note.length = 777;
    Events out;
    ASSERT_EQ(OPT_MPEventToMIDIEvent(&note, &out.at, &out.count), S_OK);
    EXPECT_EQ(out.at[0].duration, 777u);
}

TEST(MidiFxConversion, HostileRecordsAreMaskedOrRefused) {
    // A channel above 15 must never turn a channel message into a system one (0xFF resets
    // every device); data bytes are kept to 7 bits.
    for (DWORD type : {MPEVENT_NOTE, MPEVENT_NOTEOFF, MPEVENT_KEYAFTERTOUCH, MPEVENT_CONTROLLER, MPEVENT_PROGRAM,
                       MPEVENT_CHANAFTERTOUCH, MPEVENT_PITCHWHEEL, MPEVENT_NRPN, MPEVENT_RPN, MPEVENT_BANKPROGRAM}) {
        // These channels must come out as 0, 15 and 15. Without the mask, a pitch wheel on channel
        // 16 would give 0xE0 | 0x10 = 0xF0, a system status.
        for (DWORD channel : {16u, 0x1Fu, 0xFFFFFFFFu}) {
            // All four data bytes have bit 7 set.
            tagMPEVENT r = Record(type, channel, 0xFF, 0x80, 0xFE, 0xF7);
            Events out;
            ASSERT_EQ(OPT_MPEventToMIDIEvent(&r, &out.at, &out.count), S_OK) << std::hex << type;
            // Without this, an empty result would skip the loop and pass with nothing checked.
            ASSERT_GT(out.count, 0);
            for (LONG i = 0; i < out.count; ++i) {
                const DWORD m = out.at[i].message;
                EXPECT_LT(m & 0xF0, 0xF0u) << std::hex << type << " " << channel;
                EXPECT_EQ(m & 0x0F, channel & 0x0F) << std::hex << type;
                // The mask picks bit 7 of the three data bytes and leaves out the status byte,
                // where that bit has to be set.
                EXPECT_EQ(m & 0x80808000u, 0u) << std::hex << type << " " << m;
            }
        }
    }
    // System records pass only the valid statuses.
    for (BYTE status : {0x00, 0x90, 0xF0, 0xF4, 0xF5, 0xF7, 0xF9, 0xFD}) {
        // The refused values are a data byte, a channel status, the long event statuses 0xF0 and
        // 0xF7, and statuses MIDI leaves undefined.
        tagMPEVENT r = Record(MPEVENT_SYSTEM, 0, status, 0x01);
        Events out;
        EXPECT_EQ(OPT_MPEventToMIDIEvent(&r, &out.at, &out.count), 1) << std::hex << int(status);
        EXPECT_EQ(out.count, 0);
        EXPECT_EQ(out.at, nullptr);
    }
    // A song select is accepted, but its data byte 0xFF is cut to 0x7F.
    tagMPEVENT sys = Record(MPEVENT_SYSTEM, 0, 0xF3, 0xFF);
    Events song;
    ASSERT_EQ(OPT_MPEventToMIDIEvent(&sys, &song.at, &song.count), S_OK);
    EXPECT_EQ(song.at[0].message, 0x00007FF3u);
    // Unknown types and long records without data give nothing.
    for (DWORD type : {0u, 0x1u, 0x3u, MPEVENT_LONG3, MPEVENT_LONG4, 0x200000u, MPEVENT_SYSEX}) {
        tagMPEVENT r = Record(type, 0);
        r.data = nullptr;
        // The record claims five bytes while its pointer is null, so the length alone must not
        // lead to a read.
        r.length = 5;
        Events out;
        EXPECT_EQ(OPT_MPEventToMIDIEvent(&r, &out.at, &out.count), 1) << std::hex << type;
        EXPECT_EQ(out.count, 0);
    }
    // A long record's status byte and data must fit the 24-bit byte count: the size is checked
    // before anything is allocated or read.
    BYTE few[4] = {1, 2, 3, 0xF7};
    // One status byte is added to the data: 0x00FFFFFF + 1 is 0x01000000, the first count that
    // needs a 25th bit, and 0xFFFFFFFF + 1 wraps to 0 in 32 bits, so a check made after the
    // addition would let it through. Only four bytes stand behind the pointer, so copying by any
    // of these lengths would overrun them.
    for (DWORD length : {0x00FFFFFFu, 0x01000000u, 0xFFFFFFFFu}) {
        tagMPEVENT r = Record(MPEVENT_SYSEX, 0);
        r.data = few;
        r.length = length;
        Events out;
        EXPECT_EQ(OPT_MPEventToMIDIEvent(&r, &out.at, &out.count), E_INVALIDARG) << std::hex << length;
        EXPECT_EQ(out.count, 0);
        EXPECT_EQ(out.at, nullptr);
    }
}

TEST(MidiFxConversion, LongEventsRoundTripByteForByte) {
    const std::vector<std::vector<BYTE>> longs = {
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},  // a whole SysEx
        {0xF0, 0xF7},
        {0xF7, 0x01, 0x02, 0xF7},                // a continuation
        {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},    // a tempo meta event, type first
        {0xF0},
    };
    // Runs parallel to longs. The first byte decides the type: 0xF0 gives SYSEX, 0xF7 SYSEXCONT
    // and 0xFF META.
    const DWORD types[] = {MPEVENT_SYSEX, MPEVENT_SYSEX, MPEVENT_SYSEXCONT, MPEVENT_META, MPEVENT_SYSEX};
    for (size_t k = 0; k < longs.size(); ++k) {
        const auto image = Long(33, longs[k]);
        tagMPEVENT r{};
        ASSERT_EQ(OPT_MIDIEventToMPEvent(AsEvent(image), &r), S_OK) << k;
        EXPECT_EQ(r.type, types[k]);
        EXPECT_EQ(r.channel, 0u);
        // The type already stands for the status byte, so the record's data starts after it: the
        // 11-byte SysEx gives length 10. The way back has to put the status in front again.
        ASSERT_EQ(r.length, longs[k].size() - 1) << k;
        // A lone 0xF0 leaves no data. A record with null data is refused on the way back, and
        // there is nothing to free, so the rest of the loop is skipped.
        if (r.length == 0) {
            EXPECT_TRUE(r.data == nullptr);  // (a packed field: no reference to it)
            continue;  // nothing to send back
        }
        EXPECT_EQ(std::memcmp(r.data, longs[k].data() + 1, r.length), 0) << k;
        Events back;
        ASSERT_EQ(OPT_MPEventToMIDIEvent(&r, &back.at, &back.count), S_OK);
        ASSERT_EQ(back.count, 1);
        // Equal messages mean that both the long flag and the byte count survived, with the status
        // byte counted again.
        EXPECT_EQ(back.at->message, AsEvent(image)->message) << k;
        EXPECT_EQ(back.at->time, 33u);
        EXPECT_EQ(std::memcmp(KwMidiEvent_Bytes(back.at), longs[k].data(), longs[k].size()), 0) << k;
        // The conversion allocated this data for the caller, while Events frees only the event
        // array, so the record's bytes are released separately.
        CoTaskMemFree(r.data);
    }
    // A long event may not start with just any system status: 0xF2 has no long record type and is
    // refused with 1.
    const auto odd = Long(0, {0xF2, 1});
    tagMPEVENT r{};
    EXPECT_EQ(OPT_MIDIEventToMPEvent(AsEvent(odd), &r), 1);
}

// Gives each test a fresh queue of both kinds. They share an interface but not the meaning of a
// position: the block queue counts by index, while the heap queue uses the item handle itself.
// Tests that pass positions must tell them apart.
struct QueueFixture : ::testing::Test {
    IKwOMPSEventQueue* block = nullptr;
    IKwOMPSEventQueue* heap = nullptr;
    void SetUp() override {
        ASSERT_EQ(OPT_CreateEventQueue(&block, 7), S_OK);
        ASSERT_EQ(OPT_CreateEventQueue2(&heap, 64), S_OK);
    }
    void TearDown() override {
        // A count of 0 shows that the test gave back every reference it took, and that the queue
        // goes away here.
        EXPECT_EQ(block->Release(), 0u);
        EXPECT_EQ(heap->Release(), 0u);
    }
    // Every record a walk gives, from the first on.
    static std::vector<tagMPEVENT> WalkAll(IKwOMPSEventQueue* q, DWORD mask, std::vector<KWOMPSITEM>* items = nullptr) {
        std::vector<tagMPEVENT> out;
        KWOMPSITEM item = 0;
        tagMPEVENT r{};
        LONG_PTR pos = 0;
        HRESULT hr = q->GetFirstEvent(&item, &r, &pos, mask);
        while (hr == S_OK && item) {
            // The record is copied as it stands, so for long events the caller receives the data
            // pointer and has to free it.
            out.push_back(r);
            if (items) items->push_back(item);
            // Position 0 after an item marks it as the last one. The check comes after the push so
            // that this item is kept, and before the next call because the heap queue refuses
            // position 0.
            if (!pos) break;
            hr = q->GetNextEvent(&item, &r, &pos, mask);
        }
        return out;
    }
};

TEST_F(QueueFixture, QueuesAnswerBothInterfacesAndDescribeThemselves) {
    for (IKwOMPSEventQueue* q : {block, heap}) {
        IUnknown* plugInView = nullptr;
        ASSERT_EQ(q->QueryInterface(IID_IOMPSEventQueue, reinterpret_cast<void**>(&plugInView)), S_OK);
        // The plug-in interface must be the very same pointer, not a separate object.
        // QueryInterface added a reference, so it is released below or TearDown would see a count
        // above 0.
        EXPECT_EQ(plugInView, q);
        plugInView->Release();
        tKWOMPS_QUEUEINFO info{};
        ASSERT_EQ(q->GetInfo(&info), S_OK);
        EXPECT_EQ(info.queue, q);
        EXPECT_EQ(info.timeFormat, 2u);
    }
    // The later event goes in first, so lastTime has to be the maximum, 500, and not the time
    // added last, 300.
    KWMIDIEVENT e = Short(500, 0x90, 60, 1);
    block->AddRawEvent(&e, 0, 0);
    e.time = 300;
    block->AddRawEvent(&e, 0, 0);
    tKWOMPS_QUEUEINFO info{};
    block->GetInfo(&info);
    EXPECT_EQ(info.firstTime, 0);  // both ends start at 0
    EXPECT_EQ(info.lastTime, 500);
}

TEST_F(QueueFixture, BlockQueueFoldsBankSelectAndStoresItBackInOrder) {
    // Program change, bank LSB and bank MSB at one time, added out of order.
    KWMIDIEVENT program = Short(100, 0xC2, 9), lsb = Short(100, 0xB2, 32, 4), msb = Short(100, 0xB2, 0, 3);
    KWMIDIEVENT note = Short(100, 0x92, 60, 90, 0, 48), sysex = Short(50, 0xF8);
    // The three parts of the bank change go in exactly backwards, behind a note at the same time.
    // Sources 11 and 12 should reappear in the records.
    for (KWMIDIEVENT* e : {&note, &program, &lsb, &msb, &sysex}) ASSERT_EQ(block->AddRawEvent(e, 11, 12), S_OK);
    // Sorting by time alone would not do: four events share time 100, and the two bank controllers
    // must end up before the program change for the walk to fold them into it.
    ASSERT_EQ(block->Sort(), S_OK);
    const DWORD all = 0xFFFFFFFF;
    std::vector<KWOMPSITEM> items;
    const auto records = WalkAll(block, all, &items);
    // One bank-and-program record whose item is the program change; the walk meets the
    // program change itself again; the system message is never handed out.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].type, MPEVENT_BANKPROGRAM);
    EXPECT_EQ(records[0].data1, 3);
    EXPECT_EQ(records[0].data2, 4);
    EXPECT_EQ(records[0].data3, 9);
    EXPECT_EQ(records[0].channel, 2u);
    EXPECT_EQ(records[0].source, 11);
    EXPECT_EQ(records[0].source2, 12u);
    // A block queue item is the index plus one, which keeps 0 free to mean no item.
    EXPECT_EQ(items[0], 4u);  // index 3 after sorting: system message, MSB, LSB, program, note
    EXPECT_EQ(records.back().type, MPEVENT_NOTE);
    EXPECT_EQ(records.back().length, 48u);
    for (const auto& r : records) EXPECT_NE(r.type, MPEVENT_SYSTEM);

    // Added back as one record they are three events, bank MSB first.
    IKwOMPSEventQueue* other = nullptr;
    ASSERT_EQ(OPT_CreateEventQueue(&other, 0), S_OK);
    ASSERT_EQ(other->AddEvent(0, &records[0]), S_OK);
    KWMIDIEVENT e{};
    const DWORD expect[] = {0x000300B2, 0x000420B2, 0x000009C2};
    for (DWORD m : expect) {
        // TRUE takes the event out, so asking for position 0 again gives the next one.
        ASSERT_EQ(other->GetRawEvent(0, &e, TRUE), S_OK);
        EXPECT_EQ(e.message, m);
        EXPECT_EQ(e.state, KWOMPS_EV_ADDED);
    }
    // An empty queue answers 1, which is not an error code.
    EXPECT_EQ(other->GetRawEvent(0, &e, TRUE), 1);
    other->Release();

    // Without the bank bit a program change is a plain program record.
    const auto plain = WalkAll(block, MPEVENT_PROGRAM | MPEVENT_NOTE);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].type, MPEVENT_PROGRAM);
    EXPECT_EQ(plain[0].data1, 9);
}

// Differs from the direct conversion, where the same velocity 0 message becomes a note-off record.
TEST_F(QueueFixture, BlockQueueKeepsNoteOnWithVelocityZeroAsANote) {
    KWMIDIEVENT e = Short(0, 0x90, 60, 0, 0, 10);
    block->AddRawEvent(&e, 0, 0);
    const auto r = WalkAll(block, MPEVENT_NOTE | MPEVENT_NOTEOFF);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, MPEVENT_NOTE);
}

TEST_F(QueueFixture, BlockQueueUpdatesStayInsideTheQueue) {
    // A bank record written over the first item must not reach for items before it.
    KWMIDIEVENT program = Short(0, 0xC0, 1);
    block->AddRawEvent(&program, 0, 0);
    tagMPEVENT bank = Record(MPEVENT_BANKPROGRAM, 0, 5, 6, 7);
    // Item 1 is index 0, so the slots where the bank MSB and LSB would stand lie before the start
    // of the queue. Only the program change is rewritten: data3 7 gives 0x07C0, and the record's
    // time is taken over.
    ASSERT_EQ(block->UpdateEvent(1, &bank), S_OK);
    KWMIDIEVENT e{};
    ASSERT_EQ(block->GetRawEvent(0, &e, FALSE), S_OK);
    EXPECT_EQ(e.message, 0x07C0u);
    EXPECT_EQ(e.time, 480u);
    // Items are handles, not addresses: one taken before the queue grew still names an item
    // and unknown ones are refused.
    KWOMPSITEM item = 0;
    tagMPEVENT r{};
    LONG_PTR pos = 0;
    ASSERT_EQ(block->GetFirstEvent(&item, &r, &pos, 0xFFFF), S_OK);
    tagMPEVENT note = Record(MPEVENT_NOTE, 0, 60, 100);
    // A thousand additions make the storage grow after the item was taken, which would leave a raw
    // address dangling.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(block->AddEvent(0, &note), S_OK);
    EXPECT_EQ(block->UpdateEvent(item, &note), S_OK);
    EXPECT_EQ(block->DeleteEvent(0), KWOMPS_E_NOEVENT);
    // The queue holds 1,001 events, so this handle lies far beyond the end.
    EXPECT_EQ(block->DeleteEvent(100000), KWOMPS_E_NOEVENT);
    EXPECT_EQ(block->GetEvent(reinterpret_cast<KWOMPSITEM>(&note), &r, 0xFFFF), KWOMPS_E_NOEVENT);
    // The assignment yields r itself, so its address can be passed. Neither a system record nor an
    // unknown type can be added.
    EXPECT_EQ(block->AddEvent(0, &(r = Record(MPEVENT_SYSTEM, 0, 0xF8))), KWOMPS_E_WRONGTYPE);
    EXPECT_EQ(block->AddEvent(0, &(r = Record(0x1, 0))), KWOMPS_E_WRONGTYPE);
}

// 10,000 events a block: times shuffled, every tenth at the same time as another.
std::vector<KWMIDIEVENT> Shuffled(unsigned seed) {
    std::vector<KWMIDIEVENT> events;
    // Integer division comes first, so ten neighbours share a time: i = 57 gives 50 * 24 = 1200.
    // That makes 1,000 distinct times, 240 apart. Velocity is 1 because 0 could count as a
    // note-off.
    for (DWORD i = 0; i < 10000; ++i)
        events.push_back(Short(i / 10 * 10 * 24, static_cast<BYTE>(0x90 | (i % 16)), static_cast<BYTE>(i % 128), 1,
                               0, i));
    std::shuffle(events.begin(), events.end(), std::mt19937(seed));
    return events;
}

TEST_F(QueueFixture, TenThousandEventsAreAddedWalkedSortedAndTakenOutInOrder) {
    const auto events = Shuffled(42);
    for (IKwOMPSEventQueue* q : {block, heap})
        for (const KWMIDIEVENT& e : events) ASSERT_EQ(q->AddRawEvent(&e, 1, 2), S_OK);
    ASSERT_EQ(block->Sort(), S_OK);
    ASSERT_EQ(heap->Sort(), S_OK);
    for (IKwOMPSEventQueue* q : {block, heap}) {
        const auto walked = WalkAll(q, MPEVENT_NOTE);
        ASSERT_EQ(walked.size(), events.size());
        EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end(),
                                   [](const tagMPEVENT& a, const tagMPEVENT& b) { return a.time < b.time; }));
        // Backwards from the last item.
        KWOMPSITEM item = 0;
        tagMPEVENT r{};
        // The walk back returns the item at the starting position too. For the block queue that is
        // the last index, 9999; for the heap queue it is the last handle, which only a forward
        // walk can supply.
        LONG_PTR pos = q == block ? LONG_PTR(events.size() - 1) : 0;
        if (q == heap) {
            std::vector<KWOMPSITEM> items;
            WalkAll(q, MPEVENT_NOTE, &items);
            pos = static_cast<LONG_PTR>(items.back());
        }
        size_t back = 0;
        // The largest value lets the first comparison pass whatever time the last event has.
        LONGLONG previous = LLONG_MAX;
        while (q->GetPrevEvent(&item, &r, &pos, MPEVENT_NOTE) == S_OK && item) {
            EXPECT_LE(r.time, previous);
            previous = r.time;
            ++back;
            // In the heap queue position 0 means the front was reached. In the block queue 0 is a
            // valid index whose event is still to come, so there the call itself has to end the
            // loop.
            if (q == heap && !pos) break;
        }
        EXPECT_EQ(back, events.size());
    }
    // Taken out from the front in time order.
    DWORD last = 0;
    KWMIDIEVENT e{};
    for (size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(block->GetRawEvent(0, &e, TRUE), S_OK);
        // Equal times are allowed, since ten events share each one; their order among themselves
        // is not checked.
        EXPECT_GE(e.time, last);
        last = e.time;
    }
    EXPECT_EQ(block->GetRawEvent(0, &e, TRUE), 1);
    last = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        // Each call hands out one event in its own allocation, freed at the end of the pass.
        Events out;
        ASSERT_EQ(heap->GetMidiEvents(0, &out.at, &out.count, TRUE), S_OK);
        ASSERT_EQ(out.count, 1);
        EXPECT_GE(out.at->time, last);
        last = out.at->time;
    }
    Events none;
    EXPECT_EQ(heap->GetMidiEvents(0, &none.at, &none.count, TRUE), 1);
}

TEST_F(QueueFixture, HeapQueueFiltersBySourceAndChecksItsHandles) {
    KWMIDIEVENT note = Short(10, 0x90, 60, 100, 0, 20);
    heap->AddRawEvent(&note, 5, 1);
    note.time = 20;
    heap->AddRawEvent(&note, 6, 1);
    const LONG keys[] = {6};
    // With the single key 6, walks skip the event added with source 5. Passing null for the table
    // further down lifts the filter again.
    const tKWOMPS_FILTER table{1, keys};
    ASSERT_EQ(heap->SetFilter(&table, nullptr), S_OK);
    std::vector<KWOMPSITEM> items;
    auto walked = WalkAll(heap, MPEVENT_NOTE, &items);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0].source, 6);
    EXPECT_EQ(walked[0].time, 20);
    ASSERT_EQ(heap->SetFilter(nullptr, nullptr), S_OK);
    EXPECT_EQ(WalkAll(heap, MPEVENT_NOTE).size(), 2u);

    // Handles that are not the queue's are refused without being read.
    tagMPEVENT r = Record(MPEVENT_NOTE, 0);
    // A real but foreign address: the queue has to recognise its handles without following the
    // pointer.
    const KWOMPSITEM stranger = reinterpret_cast<KWOMPSITEM>(&r);
    EXPECT_EQ(heap->GetEvent(stranger, &r, 0xFFFF), KWOMPS_E_NOEVENT);
    EXPECT_EQ(heap->UpdateEvent(stranger, &r), KWOMPS_E_NOEVENT);
    EXPECT_EQ(heap->DeleteEvent(stranger), KWOMPS_E_NOEVENT);
    EXPECT_EQ(heap->AddEvent(static_cast<LONG_PTR>(stranger), &r), KWOMPS_E_NOEVENT);
    LONG_PTR pos = 0;
    KWOMPSITEM item = 0;
    EXPECT_EQ(heap->GetNextEvent(&item, &r, &pos, 0xFFFF), KWOMPS_E_NOEVENT);
    // A type change is refused; a deleted event is gone for the walks and for updates.
    tagMPEVENT cc = Record(MPEVENT_CONTROLLER, 0, 7, 1);
    // The handle comes from the filtered walk, so it names the event from source 6 at time 20.
    EXPECT_EQ(heap->UpdateEvent(items[0], &cc), KWOMPS_E_WRONGTYPE);
    EXPECT_EQ(heap->UpdateEvent(items[0], &r), S_OK);
    ASSERT_EQ(heap->GetEvent(items[0], &r, MPEVENT_NOTE), S_OK);
    // The record passed in had no flags, so the queue marks the event as modified by itself.
    EXPECT_EQ(r.flags, MPEVENT_F_MODIFIED);
    // An event whose type is not in the mask is reported as if it were not there.
    EXPECT_EQ(heap->GetEvent(items[0], &r, MPEVENT_CONTROLLER), KWOMPS_E_NOEVENT);
    ASSERT_EQ(heap->DeleteEvent(items[0]), S_OK);
    EXPECT_EQ(heap->UpdateEvent(items[0], &r), KWOMPS_E_NOEVENT);
    EXPECT_EQ(WalkAll(heap, MPEVENT_NOTE).size(), 1u);
}

TEST_F(QueueFixture, HeapQueueOwnsLongDataAndGivesItBack) {
    // Long events of any length are stored; updates replace the bytes with their length;
    // taking events out and flushing free everything (the leak checker watches).
    for (size_t n : {2u, 3u, 40u, 5000u}) {
        std::vector<BYTE> bytes(n, 0x11);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        // The image dies at the end of each pass, so the queue must hold its own copy of the
        // bytes. The size doubles as the time, which makes the 2-byte event the first one walked.
        const auto image = Long(static_cast<DWORD>(n), bytes);
        ASSERT_EQ(heap->AddRawEvent(AsEvent(image), 0, 0), S_OK) << n;
    }
    std::vector<KWOMPSITEM> items;
    auto walked = WalkAll(heap, MPEVENT_SYSEX, &items);
    ASSERT_EQ(walked.size(), 4u);
    // These are copies made for the walk; the queue keeps its own bytes, as the update and removal
    // below still use them.
    for (auto& r : walked) CoTaskMemFree(r.data);
    BYTE longer[100];
    std::memset(longer, 0x22, sizeof longer);
    tagMPEVENT update = Record(MPEVENT_SYSEX, 0);
    update.data = longer;
    update.length = sizeof longer;
    // Replaces one data byte with 100, so the old storage cannot simply be reused.
    ASSERT_EQ(heap->UpdateEvent(items[0], &update), S_OK);
    Events out;
    ASSERT_EQ(heap->GetMidiEvents(0, &out.at, &out.count, TRUE), S_OK);
    // The count is 101: the status byte plus 100 data bytes, the last of them at index 100. The
    // event is still expected at the front, although the update carries time 480 and the next
    // event has time 3.
    ASSERT_EQ(KwMidiEvent_ByteCount(*out.at), sizeof longer + 1);
    EXPECT_EQ(KwMidiEvent_Bytes(out.at)[sizeof longer], 0x22);
    KWMIDIEVENT unused{};
    // Only the removal matters here. It takes the 3-byte event and leaves the 40-byte and
    // 5,000-byte ones for Flush to free.
    EXPECT_EQ(heap->GetRawEvent(0, &unused, TRUE), S_OK);
    EXPECT_EQ(heap->Flush(0), S_OK);
    EXPECT_TRUE(WalkAll(heap, 0xFFFFFFFF).empty());
}

}  // namespace
