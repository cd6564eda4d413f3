// MIDI devices and streams over the virtual port pair: the device list (names, the mapper, a
// sequencer that cannot be opened), short and long messages arriving in order with their time
// stamps, system-exclusive buffers, and streams whose events arrive no earlier than the times
// computed from tempo and time division, with positions in milliseconds, ticks and SMPTE.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mmsystem.h"
#include "platform/src/mm_midi_internal.h"
#include "platform/sync.h"

namespace {

using kwplat::midi::NowNs;

constexpr auto kGuard = std::chrono::seconds(10);  // only against hangs; nothing is timed

// Everything a device reported, in order.
struct Log {
    // What p1 and p2 hold depends on msg: for MIM_DATA the packed message and its time stamp, for
    // MIM_LONGDATA, MOM_DONE and MOM_POSITIONCB the header's address in p1. atNs is this log's own
    // clock reading as the report came in, separate from the device's stamp.
    struct Entry {
        UINT msg;
        DWORD_PTR p1, p2;
        std::int64_t atNs;
        std::thread::id thread;  // that reported it
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Entry> entries;

    // One function serves inputs, outputs and streams, because the instance value given at open
    // carries the Log's address. Reports may come on a delivery thread, so the entry is added
    // under the lock and waiters are woken. The Log has to outlive the handle opened with it.
    static void CALLBACK Callback(HANDLE, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
        auto* log = reinterpret_cast<Log*>(instance);
        std::lock_guard<std::mutex> guard(log->lock);
        log->entries.push_back(Entry{msg, p1, p2, NowNs(), std::this_thread::get_id()});
        log->changed.notify_all();
    }
    DWORD_PTR Self() { return reinterpret_cast<DWORD_PTR>(this); }

    // Takes no lock, so the caller must hold it. WaitFor calls this from its predicate with the
    // mutex already held, and locking again here would deadlock, as std::mutex is not recursive.
    size_t Count(UINT msg) {
        size_t n = 0;
        for (const auto& e : entries) n += e.msg == msg;
        return n;
    }
    // Waits until `count` messages of kind `msg` have come.
    bool WaitFor(UINT msg, size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate is tested before the first sleep, so messages that came earlier count too.
        // The result is false only if the guard time runs out with too few.
        return changed.wait_for(guard, kGuard, [&] { return Count(msg) >= count; });
    }
    // Returns copies, so a test can look at them without the lock while further reports are still
    // being added.
    std::vector<Entry> Of(UINT msg) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Entry> out;
        for (const auto& e : entries)
            if (e.msg == msg) out.push_back(e);
        return out;
    }
    // Keeps the order across all kinds, which Of loses by picking a single one; the tests use it
    // to check how messages interleave.
    std::vector<UINT> Kinds() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<UINT> out;
        for (const auto& e : entries) out.push_back(e.msg);
        return out;
    }
};

UINT FindOut(const char* name) {
    for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && std::string(caps.szPname) == name) return i;
    }
    // Not found gives the value just below the mapper's id: larger than any real index, so a
    // comparison with the device count fails, and different from the mapper, so it cannot open
    // that by accident.
    return MIDI_MAPPER - 1;
}

UINT FindIn(const char* name) {
    for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && std::string(caps.szPname) == name) return i;
    }
    return MIDI_MAPPER - 1;
}

// The lowest time stamp (ms since the input's start) that something sent at `sentNs` or later
// can carry, given a time read just after midiInStart returned.
DWORD EarliestStamp(std::int64_t sentNs, std::int64_t inStartedNs) {
    // The start was read after midiInStart returned, so the input's own zero lies no later and the
    // difference can only understate the stamp. Sent 30.5 ms after the reading gives 30. Anything
    // sent before the reading gives 0, since a negative difference would wrap in a DWORD.
    return sentNs > inStartedNs ? static_cast<DWORD>((sentNs - inStartedNs) / 1000000) : 0;
}

// The virtual pair, opened with function callbacks, input started.
class VirtualPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        outId_ = FindOut("Virtual MIDI Out");
        inId_ = FindIn("Virtual MIDI In");
        // Both ids are checked before anything is opened, as a failed search returns an id beyond
        // the list.
        ASSERT_LT(outId_, midiOutGetNumDevs());
        ASSERT_LT(inId_, midiInGetNumDevs());
        ASSERT_EQ(midiInOpen(&in_, inId_, reinterpret_cast<DWORD_PTR>(&Log::Callback), inLog_.Self(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
        // Read after the start, not before it: EarliestStamp relies on this order for its lower
        // bound.
        inStartedNs_ = NowNs();
    }
    void TearDown() override {
        // A test that closes the input itself sets in_ to null, which skips this. The reset comes
        // first because closing is refused while buffers are still queued.
        if (in_) {
            midiInReset(in_);
            EXPECT_EQ(midiInClose(in_), MMSYSERR_NOERROR);
        }
    }
    // The header is neither prepared nor queued yet, and the caller deletes it. It points into the
    // vector's storage, so the vector must stay alive and unresized for as long as the input may
    // write to it.
    MIDIHDR* Sysex(std::vector<char>& data) {
        auto* h = new MIDIHDR{};
        h->lpData = data.data();
        h->dwBufferLength = static_cast<DWORD>(data.size());
        return h;
    }

    UINT outId_ = 0, inId_ = 0;
    HMIDIIN in_ = nullptr;
    Log inLog_;
    std::int64_t inStartedNs_ = 0;
};

TEST(MidiDevices, NamesAreShortUniqueAndTheVirtualPairIsListed) {
    std::vector<std::string> names;
    for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
        MIDIOUTCAPSA caps{};
        ASSERT_EQ(midiOutGetDevCapsA(i, &caps, sizeof caps), MMSYSERR_NOERROR);
        // Strictly less, to leave room for the terminating zero.
        ASSERT_LT(strlen(caps.szPname), static_cast<size_t>(MAXPNAMELEN));
        EXPECT_EQ(caps.wTechnology, MOD_MIDIPORT);
        EXPECT_TRUE(caps.dwSupport & MIDICAPS_STREAM);
        // Each name is compared with those before it, so after the loop every pair has been
        // checked.
        for (const auto& n : names) EXPECT_NE(n, caps.szPname);
        names.push_back(caps.szPname);
    }
    EXPECT_LT(FindOut("Virtual MIDI Out"), midiOutGetNumDevs());
    EXPECT_LT(FindIn("Virtual MIDI In"), midiInGetNumDevs());

    MIDIOUTCAPSA mapper{};
    EXPECT_EQ(midiOutGetDevCapsA(MIDI_MAPPER, &mapper, sizeof mapper), MMSYSERR_NOERROR);
    EXPECT_STREQ(mapper.szPname, "MIDI Mapper");
    // The id parameter is pointer-sized, so the mapper must also be recognised when -1 is widened
    // to all ones at that width.
    EXPECT_EQ(midiOutGetDevCapsA(static_cast<UINT_PTR>(-1), &mapper, sizeof mapper), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutGetDevCapsA(midiOutGetNumDevs(), &mapper, sizeof mapper), MMSYSERR_BADDEVICEID);
    MIDIINCAPSA inCaps{};
    EXPECT_EQ(midiInGetDevCapsA(midiInGetNumDevs(), &inCaps, sizeof inCaps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiInGetDevCapsA(MIDI_MAPPER, &inCaps, sizeof inCaps), MMSYSERR_BADDEVICEID) << "inputs have no mapper";
    HMIDIIN in = nullptr;
    EXPECT_EQ(midiInOpen(&in, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutGetDevCapsA(0, nullptr, sizeof mapper), MMSYSERR_INVALPARAM);

    // A record shorter than the layer's gets what fits and nothing beyond.
    BYTE shortRecord[12];
    // The fill value shows which bytes the call left alone. Of the 10 bytes offered, 8 go to the
    // ids and driver version ahead of the name, leaving two for its first letters; byte 10 must
    // still hold the fill.
    memset(shortRecord, 0xAB, sizeof shortRecord);
    ASSERT_EQ(midiOutGetDevCapsA(FindOut("Virtual MIDI Out"), reinterpret_cast<LPMIDIOUTCAPSA>(shortRecord), 10),
              MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(shortRecord) + 8, 2), "Vi");
    EXPECT_EQ(shortRecord[10], 0xAB);
}

TEST(MidiDevices, ASequencerThatCannotBeOpenedAddsNoDevicesAndNoError) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    // A list local to the test, so the shared one behind the midiOut and midiIn calls is not
    // touched.
    kwplat::midi::DeviceList list;
    kwplat::midi::SequencerAddDevices(list);
    EXPECT_TRUE(list.outs.empty());
    EXPECT_TRUE(list.ins.empty());
    // Only the virtual pair is left, and the mapper reaches it.
    EXPECT_EQ(midiOutGetNumDevs(), 1u);
    EXPECT_EQ(midiInGetNumDevs(), 1u);
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, MIDI_MAPPER, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

TEST(MidiDevices, NamesAreCutAtCharacterBoundariesAndMadeUnique) {
    using kwplat::midi::UniqueDeviceName;
    const std::string longName(40, 'x');
    // A name field holds 32 bytes with its terminator, so 31 characters remain of the 40.
    EXPECT_EQ(UniqueDeviceName(longName, {}), std::string(31, 'x'));
    // The suffix counts towards the limit: 28 characters and the 3 of the suffix make 31. Cutting
    // after adding it would lose the very part that makes the name unique.
    EXPECT_EQ(UniqueDeviceName(longName, {std::string(31, 'x')}), std::string(28, 'x') + " #2");
    // The number goes up until the name is free: 2 is taken here, so 3 is used.
    EXPECT_EQ(UniqueDeviceName("Port", {"Port", "Port #2"}), "Port #3");
    // 30 ASCII bytes and a two-byte character would end inside the character at 31.
    const std::string accented = std::string(30, 'a') + "\xC3\xA9";
    // The whole name is 32 bytes, one too many. Dropping only the last byte would leave half a
    // UTF-8 character, so both of its bytes go and 30 remain.
    EXPECT_EQ(UniqueDeviceName(accented, {}), std::string(30, 'a'));
}

TEST(MidiDevices, TheParserSplitsAByteStreamIntoMessages) {
    const BYTE stream[] = {0x90, 0x3C, 0x40, 0x3E, 0x41,        // running status
                           0xF0, 0x01, 0xF8, 0x02, 0xF7,        // a clock inside exclusive data
                           0xC1, 0x05, 0x80, 0x3C, 0xFE, 0x00,  // active sensing inside a message
                           0xF0, 0x03, 0x92, 0x40, 0x00};       // exclusive data cut short
    std::vector<std::vector<BYTE>> got;
    kwplat::midi::MessageParser parser;
    // Feeding one byte per call makes the parser keep its running status and half-built messages
    // between calls, as it must when a read ends inside a message.
    for (BYTE b : stream) parser.Feed(&b, 1, [&](const BYTE* m, size_t n) { got.emplace_back(m, m + n); });
    // Real-time bytes come out at once, ahead of the message they interrupt: 0xF8 before the
    // exclusive block, 0xFE before the note-off. The pair 0x3E 0x41 gets the earlier 0x90 put in
    // front. The block cut short by 0x92 is passed on as it stands, without an 0xF7.
    const std::vector<std::vector<BYTE>> want = {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x41}, {0xF8},
                                                 {0xF0, 0x01, 0x02, 0xF7}, {0xC1, 0x05}, {0xFE},
                                                 {0x80, 0x3C, 0x00}, {0xF0, 0x03}, {0x92, 0x40, 0x00}};
    EXPECT_EQ(got, want);
}

TEST_F(VirtualPairTest, ShortAndLongMessagesArriveInOrderWithTheirTimeStamps) {
    Log outLog;
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, outId_, reinterpret_cast<DWORD_PTR>(&Log::Callback), outLog.Self(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // The exclusive message below has 10 bytes, so it must fill the first buffer with 6 and leave
    // 4 for the second.
    std::vector<char> room1(6), room2(16);
    MIDIHDR* in1 = Sysex(room1);
    MIDIHDR* in2 = Sysex(room2);
    for (MIDIHDR* h : {in1, in2}) {
        ASSERT_EQ(midiInPrepareHeader(in_, h, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(midiInAddBuffer(in_, h, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    // A header already in the queue is refused, so one buffer cannot be filled twice over.
    EXPECT_EQ(midiInAddBuffer(in_, in1, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);

    // A short message is packed with its status in the lowest byte: 0x90 is the status, 0x3C the
    // note and 0x40 the velocity.
    EXPECT_EQ(midiOutShortMsg(out, 0x00403C90), MMSYSERR_NOERROR);
    Sleep(30);
    // Taken just before the send, so the second message's stamp can be held against it; the sleep
    // keeps that bound well away from zero.
    const std::int64_t secondSent = NowNs();
    EXPECT_EQ(midiOutShortMsg(out, 0x00007FB1), MMSYSERR_NOERROR);
    char bytes[] = {char(0xF0), 0x7F, 0x7F, 0x01, 0x01, 0x20, 0x00, 0x00, 0x00, char(0xF7)};
    MIDIHDR longMsg{};
    longMsg.lpData = bytes;
    longMsg.dwBufferLength = sizeof bytes;
    EXPECT_EQ(midiOutLongMsg(out, &longMsg, sizeof longMsg), MIDIERR_UNPREPARED);
    ASSERT_EQ(midiOutPrepareHeader(out, &longMsg, sizeof longMsg), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutLongMsg(out, &longMsg, sizeof longMsg), MMSYSERR_NOERROR);
    // Sent after the exclusive block, so its place at the end of the log shows that short messages
    // do not overtake long ones.
    EXPECT_EQ(midiOutShortMsg(out, 0x000000F8), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(out, 0x00003C40), MMSYSERR_INVALPARAM) << "no status byte";

    ASSERT_TRUE(inLog_.WaitFor(MIM_DATA, 3));
    ASSERT_TRUE(inLog_.WaitFor(MIM_LONGDATA, 2));
    // The block did not fit the first buffer and went on in the second, between the messages.
    const std::vector<UINT> kinds = inLog_.Kinds();
    EXPECT_EQ(kinds, (std::vector<UINT>{MIM_OPEN, MIM_DATA, MIM_DATA, MIM_LONGDATA, MIM_LONGDATA, MIM_DATA}));
    auto data = inLog_.Of(MIM_DATA);
    EXPECT_EQ(data[0].p1, 0x00403C90u);
    EXPECT_EQ(data[1].p1, 0x00007FB1u);
    EXPECT_EQ(data[2].p1, 0x000000F8u);
    EXPECT_GE(data[1].p2, EarliestStamp(secondSent, inStartedNs_));
    EXPECT_LE(data[0].p2, data[1].p2);
    EXPECT_LE(data[1].p2, data[2].p2);
    auto longs = inLog_.Of(MIM_LONGDATA);
    EXPECT_EQ(longs[0].p1, reinterpret_cast<DWORD_PTR>(in1));
    EXPECT_EQ(longs[1].p1, reinterpret_cast<DWORD_PTR>(in2));
    EXPECT_EQ(in1->dwBytesRecorded, 6u);
    EXPECT_EQ(in2->dwBytesRecorded, 4u);
    EXPECT_EQ(std::string(room1.data(), 6) + std::string(room2.data(), 4), std::string(bytes, sizeof bytes));
    // The mask looks at two flags together: done must be set and in-queue cleared.
    EXPECT_EQ(in1->dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);

    // The long message's header came back at once.
    EXPECT_EQ(longMsg.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    // Only the long message reports back to the output's callback; the short ones add nothing
    // between open and done.
    EXPECT_EQ(outLog.Kinds(), (std::vector<UINT>{MOM_OPEN, MOM_DONE}));
    EXPECT_EQ(midiOutUnprepareHeader(out, &longMsg, sizeof longMsg), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(outLog.Kinds().back(), MOM_CLOSE);
    EXPECT_EQ(midiOutShortMsg(out, 0x00403C90), MMSYSERR_INVALHANDLE) << "a closed handle";
    delete in1;
    delete in2;
}

TEST_F(VirtualPairTest, ResetReturnsQueuedBuffersAndCloseRefusesWhileAnyIsQueued) {
    std::vector<char> room(32);
    MIDIHDR* h = Sysex(room);
    EXPECT_EQ(midiInAddBuffer(in_, h, sizeof(MIDIHDR)), MIDIERR_UNPREPARED);
    ASSERT_EQ(midiInPrepareHeader(in_, h, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInAddBuffer(in_, h, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInUnprepareHeader(in_, h, sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
    // The refusal must leave the handle open, as the reset and the calls after it go on using it.
    EXPECT_EQ(midiInClose(in_), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiInReset(in_), MMSYSERR_NOERROR);
    // The wait is needed because the buffer comes back on another thread, perhaps after
    // midiInReset has returned.
    ASSERT_TRUE(inLog_.WaitFor(MIM_LONGDATA, 1));
    EXPECT_EQ(inLog_.Of(MIM_LONGDATA)[0].p1, reinterpret_cast<DWORD_PTR>(h));
    // Handed back on the delivery thread, in line with the data before it, not on the caller's.
    EXPECT_NE(inLog_.Of(MIM_LONGDATA)[0].thread, std::this_thread::get_id());
    EXPECT_EQ(h->dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    // Zero recorded bytes tell the owner that the buffer came back empty and not filled with data.
    EXPECT_EQ(h->dwBytesRecorded, 0u);
    EXPECT_EQ(midiInUnprepareHeader(in_, h, sizeof(MIDIHDR)), MMSYSERR_NOERROR);

    // After the reset input is stopped: nothing sent now is kept.
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, outId_, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // Sent while input is stopped. The two messages differ in their note, 0x3C here and 0x3D after
    // the restart, so the first logged entry shows which one was kept.
    EXPECT_EQ(midiOutShortMsg(out, 0x00403C90), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(out, 0x00403D90), MMSYSERR_NOERROR);
    ASSERT_TRUE(inLog_.WaitFor(MIM_DATA, 1));
    EXPECT_EQ(inLog_.Of(MIM_DATA)[0].p1, 0x00403D90u);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);

    HMIDIIN second = nullptr;
    // in_ still holds the device at this point, so a second open has to fail.
    EXPECT_EQ(midiInOpen(&second, inId_, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED) << "one owner per input";
    EXPECT_EQ(midiInClose(in_), MMSYSERR_NOERROR);
    EXPECT_EQ(inLog_.Kinds().back(), MIM_CLOSE);
    // Keeps TearDown from resetting and closing the handle a second time.
    in_ = nullptr;
    delete h;
}

TEST_F(VirtualPairTest, AnEventCallbackIsSetForEveryMessage) {
    // Auto-reset and initially unset: each successful wait clears it, so the second wait succeeds
    // only if closing set it again. The zero timeouts require it to be set before open and close
    // return.
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, outId_, reinterpret_cast<DWORD_PTR>(ev), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "set on open";
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "set on close";
    // Window and thread callbacks are not offered; a kind that is none is a bad flag.
    EXPECT_EQ(midiOutOpen(&out, outId_, 1, 0, CALLBACK_WINDOW), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(midiOutOpen(&out, outId_, 1, 0, CALLBACK_THREAD), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(midiOutOpen(&out, outId_, 1, 0, 0x00040000ul), MMSYSERR_INVALFLAG);
    // A function callback with a null address is refused at open.
    EXPECT_EQ(midiOutOpen(&out, outId_, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiOutOpen(&out, midiOutGetNumDevs(), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    CloseHandle(ev);
}

// Stream events: {delta, stream id, event} and for long events the bytes, padded to 4.
struct Events {
    std::vector<DWORD> words;
    std::vector<DWORD> offsets;
    void Add(DWORD delta, DWORD event, const std::vector<BYTE>& bytes = {}) {
        // The byte position of the event's first word, taken before its words are added. The timed
        // test compares it with the offset reported for a callback event.
        offsets.push_back(static_cast<DWORD>(words.size() * 4));
        words.insert(words.end(), {delta, 0, event});
        std::vector<BYTE> padded(bytes);
        // Rounds up to whole words: 6 bytes become (6 + 3) / 4 * 4 = 8, filled with zeros. The
        // length inside the event word is the caller's and stays at 6, so the padding is not sent.
        padded.resize((bytes.size() + 3) / 4 * 4);
        for (size_t i = 0; i < padded.size(); i += 4) {
            DWORD w;
            // Copying keeps the bytes in memory order whatever the machine's byte order, so the
            // stream reads them back as they were given.
            memcpy(&w, padded.data() + i, 4);
            words.push_back(w);
        }
    }
    MIDIHDR Header() {
        MIDIHDR h{};
        // The header points into the vector, so nothing may be added after this call and the
        // object must outlive the header's time in the queue.
        h.lpData = reinterpret_cast<LPSTR>(words.data());
        h.dwBufferLength = h.dwBytesRecorded = static_cast<DWORD>(words.size() * 4);
        return h;
    }
};

class StreamTest : public VirtualPairTest {
protected:
    void SetUp() override {
        // The base comes first, since it finds the output's id and starts the input that will
        // receive what the stream plays.
        VirtualPairTest::SetUp();
        UINT id = outId_;
        ASSERT_EQ(midiStreamOpen(&stream_, &id, 1, reinterpret_cast<DWORD_PTR>(&Log::Callback), streamLog_.Self(),
                                 CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    void TearDown() override {
        // The stream is closed before the input it feeds. A test that closes the stream itself
        // leaves null here.
        if (stream_) {
            EXPECT_EQ(midiStreamClose(stream_), MMSYSERR_NOERROR);
        }
        VirtualPairTest::TearDown();
    }
    void SetProperty(DWORD which, DWORD value) {
        // Both properties share one layout: the structure's size, here 8, and then the value.
        DWORD prop[2] = {sizeof prop, value};
        ASSERT_EQ(midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(prop), MIDIPROP_SET | which), MMSYSERR_NOERROR);
    }
    MMTIME Position(UINT type) {
        MMTIME t{};
        t.wType = type;
        EXPECT_EQ(midiStreamPosition(stream_, &t, sizeof t), MMSYSERR_NOERROR);
        // The caller has to look at wType in the result, as a form that is not offered is answered
        // in another.
        return t;
    }

    HMIDISTRM stream_ = nullptr;
    Log streamLog_;
};

TEST_F(StreamTest, PropertiesAreKeptAndBadOnesRefused) {
    DWORD prop[2] = {sizeof prop, 0};
    ASSERT_EQ(midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(prop), MIDIPROP_GET | MIDIPROP_TIMEDIV),
              MMSYSERR_NOERROR);
    // A new stream starts with 96 ticks a quarter and 500,000 us a quarter, that is 120 quarters a
    // minute.
    EXPECT_EQ(prop[1], 96u);
    ASSERT_EQ(midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(prop), MIDIPROP_GET | MIDIPROP_TEMPO), MMSYSERR_NOERROR);
    EXPECT_EQ(prop[1], 500000u);
    SetProperty(MIDIPROP_TIMEDIV, 240);
    SetProperty(MIDIPROP_TEMPO, 600000);
    midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(prop), MIDIPROP_GET | MIDIPROP_TIMEDIV);
    EXPECT_EQ(prop[1], 240u);
    midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(prop), MIDIPROP_GET | MIDIPROP_TEMPO);
    EXPECT_EQ(prop[1], 600000u);

    // Each row breaks one rule: a zero value, a division with its top bit set, a size too small
    // for the value, neither or both of get and set, or a property number that is not one of the
    // two.
    struct Case {
        DWORD size, value, property;
    } bad[] = {
        {8, 0, MIDIPROP_SET | MIDIPROP_TIMEDIV},      {8, 0x8000, MIDIPROP_SET | MIDIPROP_TIMEDIV},
        {8, 0, MIDIPROP_SET | MIDIPROP_TEMPO},        {4, 96, MIDIPROP_SET | MIDIPROP_TIMEDIV},
        {8, 96, MIDIPROP_TIMEDIV},                    {8, 96, MIDIPROP_GET | MIDIPROP_SET | MIDIPROP_TIMEDIV},
        {8, 96, MIDIPROP_SET | 3},
    };
    for (const auto& c : bad) {
        DWORD p[2] = {c.size, c.value};
        EXPECT_EQ(midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(p), c.property), MMSYSERR_INVALPARAM)
            << std::hex << c.property << " " << c.value;
    }
    EXPECT_EQ(midiStreamProperty(stream_, nullptr, MIDIPROP_GET | MIDIPROP_TEMPO), MMSYSERR_INVALPARAM);
}

TEST_F(StreamTest, TimedEventsArriveInOrderNoEarlierThanTheirComputedTimes) {
    // 100 ticks per quarter at 100,000 us per quarter: 1 ms a tick, then 2 ms after the tempo event.
    SetProperty(MIDIPROP_TIMEDIV, 100);
    // Time per tick is tempo over division: 100,000 / 100 = 1,000 us. After the tempo event it is
    // 200,000 / 100 = 2,000 us, so the next 10 ticks take 20 ms and lead from 30 to 50.
    SetProperty(MIDIPROP_TEMPO, 100000);
    const std::vector<BYTE> sysex = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    Events first, second;
    first.Add(0, MEVT_F_CALLBACK | 0x00403C90);                // at 0 ms
    first.Add(20, 0x00003C80);                                 // 20
    first.Add(10, MEVT_F_CALLBACK | (MEVT_TEMPO << 24) | 200000);  // 30, then 2 ms a tick
    first.Add(10, 0x00403E90);                                 // 50
    first.Add(5, MEVT_F_LONG | static_cast<DWORD>(sysex.size()), sysex);  // 60
    first.Add(5, MEVT_F_CALLBACK | (MEVT_NOP << 24));          // 70
    // The second header's delta counts on from the end of the first: 70 + 10 ticks of 2 ms = 90,
    // with the changed tempo still in force.
    second.Add(10, 0x00004090);                                // 90
    // Only events that reach the input are listed, so the tempo change at 30 and the no-op at 70
    // are left out.
    const std::vector<std::int64_t> dueMs = {0, 20, 50, 60, 90};
    std::vector<char> room(16);
    MIDIHDR* in = Sysex(room);
    ASSERT_EQ(midiInPrepareHeader(in_, in, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    // Queued before the stream runs, as the exclusive message needs a buffer waiting for it when
    // it arrives.
    ASSERT_EQ(midiInAddBuffer(in_, in, sizeof(MIDIHDR)), MMSYSERR_NOERROR);

    MIDIHDR h1 = first.Header(), h2 = second.Header();
    EXPECT_EQ(midiStreamOut(stream_, &h1, sizeof h1), MIDIERR_UNPREPARED);
    for (MIDIHDR* h : {&h1, &h2}) {
        ASSERT_EQ(midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(stream_), h, sizeof *h), MMSYSERR_NOERROR);
        ASSERT_EQ(midiStreamOut(stream_, h, sizeof *h), MMSYSERR_NOERROR);
        EXPECT_TRUE(h->dwFlags & MHDR_INQUEUE);
    }
    EXPECT_EQ(midiStreamOut(stream_, &h1, sizeof h1), MIDIERR_STILLPLAYING);
    // Gives a stream that wrongly ran from the start time to show a position other than 0.
    Sleep(20);
    EXPECT_EQ(Position(TIME_MS).u.ms, 0u) << "a stream opens paused";

    // Read before the restart, so the stream's zero cannot lie earlier and every due time counted
    // from here is a true lower bound.
    const std::int64_t restartedNs = NowNs();
    ASSERT_EQ(midiStreamRestart(stream_), MMSYSERR_NOERROR);
    ASSERT_TRUE(streamLog_.WaitFor(MOM_DONE, 2));
    // The headers being done does not mean the input has reported everything, as it delivers on a
    // thread of its own; both logs are waited for.
    ASSERT_TRUE(inLog_.WaitFor(MIM_DATA, 4));
    ASSERT_TRUE(inLog_.WaitFor(MIM_LONGDATA, 1));

    // What arrived, in order, each no earlier than its time.
    const std::vector<DWORD_PTR> want = {0x00403C90, 0x00003C80, 0x00403E90, 0 /* sysex */, 0x00004090};
    std::vector<Log::Entry> got;
    {
        // Reads the entries directly, because the order between short and long messages matters
        // here and Of returns one kind at a time.
        std::lock_guard<std::mutex> guard(inLog_.lock);
        for (const auto& e : inLog_.entries)
            if (e.msg == MIM_DATA || e.msg == MIM_LONGDATA) got.push_back(e);
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i]) {
            EXPECT_EQ(got[i].msg, MIM_DATA) << i;
            EXPECT_EQ(got[i].p1, want[i]) << i;
        } else {
            EXPECT_EQ(got[i].msg, MIM_LONGDATA) << i;
            EXPECT_EQ(std::vector<BYTE>(room.begin(), room.begin() + in->dwBytesRecorded), sysex);
        }
        // For the event due at 50 ms this is the restart plus 50 ms, turned into the input's time
        // base. The check below allows one millisecond of slack.
        const DWORD earliest = EarliestStamp(restartedNs + dueMs[i] * 1000000, inStartedNs_);
        EXPECT_GE(got[i].p2 + 1, earliest) << "event " << i << " came before its time";
    }

    // Position callbacks name the header and the event's offset; the headers come back in order.
    const auto kinds = streamLog_.Kinds();
    EXPECT_EQ(kinds, (std::vector<UINT>{MOM_OPEN, MOM_POSITIONCB, MOM_POSITIONCB, MOM_POSITIONCB, MOM_DONE, MOM_DONE}));
    const auto positions = streamLog_.Of(MOM_POSITIONCB);
    const auto done = streamLog_.Of(MOM_DONE);
    EXPECT_EQ(positions[0].p1, reinterpret_cast<DWORD_PTR>(&h1));
    EXPECT_EQ(done[0].p1, reinterpret_cast<DWORD_PTR>(&h1));
    EXPECT_EQ(done[1].p1, reinterpret_cast<DWORD_PTR>(&h2));
    // The header has a single offset field that each callback event overwrites, so after playing
    // it holds the last one: five events of 12 bytes and 8 bytes of exclusive data put it at 68.
    EXPECT_EQ(h1.dwOffset, first.offsets[5]) << "the last callback event";
    EXPECT_GE(positions[1].atNs - restartedNs, 30 * 1000000);
    EXPECT_GE(positions[2].atNs - restartedNs, 70 * 1000000);
    EXPECT_EQ(h2.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);

    // With no data left the position stands still: every form reads the same twice.
    const MMTIME ms = Position(TIME_MS), ticks = Position(TIME_TICKS), smpte = Position(TIME_SMPTE);
    EXPECT_GE(ms.u.ms, 90u);
    // The deltas add up to 20 + 10 + 10 + 5 + 5 + 10 = 60 ticks. At 90 ms the formula below
    // agrees: 30 + (90 - 30) / 2 = 60.
    EXPECT_GE(ticks.u.ticks, 60u);
    EXPECT_EQ(Position(TIME_MS).u.ms, ms.u.ms);
    EXPECT_EQ(Position(TIME_TICKS).u.ticks, ticks.u.ticks);
    // Ticks follow from the time: 30 at 1 ms, then one per 2 ms.
    EXPECT_EQ(ticks.u.ticks, 30 + (ms.u.ms - 30) / 2) << ms.u.ms;
    EXPECT_EQ(smpte.wType, static_cast<UINT>(TIME_SMPTE));
    EXPECT_EQ(smpte.u.smpte.fps, 30);
    EXPECT_EQ(smpte.u.smpte.hour * 3600000u + smpte.u.smpte.min * 60000u + smpte.u.smpte.sec * 1000u,
              ms.u.ms / 1000 * 1000);
    // Whole frames only, rounded down: 90 ms gives 90 * 30 / 1000 = 2.
    EXPECT_EQ(smpte.u.smpte.frame, ms.u.ms % 1000 * 30 / 1000);
    MMTIME bytes = Position(TIME_BYTES);
    EXPECT_EQ(bytes.wType, static_cast<UINT>(TIME_MS)) << "other forms are answered in milliseconds";
    EXPECT_EQ(bytes.u.ms, ms.u.ms);
    MMTIME small{};
    EXPECT_EQ(midiStreamPosition(stream_, &small, 4), MMSYSERR_INVALPARAM);
    delete in;
}

TEST_F(StreamTest, PauseHoldsThePositionAndStopReturnsBuffersAndSilencesNotes) {
    SetProperty(MIDIPROP_TIMEDIV, 100);
    SetProperty(MIDIPROP_TEMPO, 100000);
    Events events;
    events.Add(0, 0x00403C90);
    events.Add(100000, 0x00003C80);  // 100 s away: still queued when stopped
    MIDIHDR h = events.Header();
    ASSERT_EQ(midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(stream_), &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamOut(stream_, &h, sizeof h), MMSYSERR_NOERROR);
    const std::int64_t restartedNs = NowNs();
    ASSERT_EQ(midiStreamRestart(stream_), MMSYSERR_NOERROR);
    ASSERT_TRUE(inLog_.WaitFor(MIM_DATA, 1));
    // Starts after the note has arrived, so the stream has run for at least these 30 ms before the
    // pause.
    Sleep(30);
    ASSERT_EQ(midiStreamPause(stream_), MMSYSERR_NOERROR);
    const std::int64_t pausedNs = NowNs();
    const MMTIME paused = Position(TIME_MS);
    // The restart was read before its call and the pause after it, so the span between them is the
    // longest the stream can have run.
    EXPECT_LE(paused.u.ms, static_cast<DWORD>((pausedNs - restartedNs) / 1000000));
    EXPECT_GE(paused.u.ms, 30u);
    Sleep(30);
    EXPECT_EQ(Position(TIME_MS).u.ms, paused.u.ms) << "a paused stream's position moved";
    // Pausing keeps the header in the queue, so it cannot be unprepared yet.
    EXPECT_EQ(midiOutUnprepareHeader(reinterpret_cast<HMIDIOUT>(stream_), &h, sizeof h), MIDIERR_STILLPLAYING);
    ASSERT_EQ(midiStreamRestart(stream_), MMSYSERR_NOERROR);
    Sleep(10);
    EXPECT_GE(Position(TIME_MS).u.ms, paused.u.ms);

    ASSERT_EQ(midiStreamStop(stream_), MMSYSERR_NOERROR);
    // Checked without waiting: the stop hands the header back and reports it done before it
    // returns, unlike the input's reset.
    EXPECT_EQ(h.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    EXPECT_EQ(streamLog_.Of(MOM_DONE).size(), 1u);
    EXPECT_EQ(Position(TIME_MS).u.ms, 0u);
    EXPECT_EQ(Position(TIME_TICKS).u.ticks, 0u);
    ASSERT_TRUE(inLog_.WaitFor(MIM_DATA, 2));
    // The block's own note-off has the same bytes but lay 100 s away, so this one can only come
    // from the stop.
    EXPECT_EQ(inLog_.Of(MIM_DATA)[1].p1, 0x00003C80u) << "the sounding note was turned off";
    EXPECT_EQ(midiOutUnprepareHeader(reinterpret_cast<HMIDIOUT>(stream_), &h, sizeof h), MMSYSERR_NOERROR);

    // The stream handle takes short messages too.
    EXPECT_EQ(midiOutShortMsg(reinterpret_cast<HMIDIOUT>(stream_), 0x000000FE), MMSYSERR_NOERROR);
    ASSERT_TRUE(inLog_.WaitFor(MIM_DATA, 3));
    EXPECT_EQ(midiStreamClose(stream_), MMSYSERR_NOERROR);
    EXPECT_EQ(streamLog_.Kinds().back(), MOM_CLOSE);
    EXPECT_EQ(midiStreamRestart(stream_), MMSYSERR_INVALHANDLE);
    // The handle is already closed, and TearDown must not close it again.
    stream_ = nullptr;
}

TEST_F(StreamTest, DamagedEventBlocksEndTheirHeaderWithoutReadingPastIt) {
    Events events;
    events.Add(0, 0x00403C90);
    events.Add(0, MEVT_F_LONG | 0x00FFFFFF);  // claims far more bytes than the header holds
    events.Add(0, 0x00403D90);
    MIDIHDR h = events.Header();
    // Both headers share the same words; only the recorded length differs. An event needs 12
    // bytes, so with 6 this one has nothing to play and must still come back as done.
    MIDIHDR tail = events.Header();
    tail.dwBytesRecorded = 6;  // not even one whole event
    for (MIDIHDR* p : {&h, &tail}) {
        ASSERT_EQ(midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(stream_), p, sizeof *p), MMSYSERR_NOERROR);
        ASSERT_EQ(midiStreamOut(stream_, p, sizeof *p), MMSYSERR_NOERROR);
    }
    MIDIHDR over = events.Header();
    // Set by hand so that the header passes as prepared and the refusal comes from its length, 4
    // bytes more than the buffer holds.
    over.dwFlags = MHDR_PREPARED;
    over.dwBytesRecorded = over.dwBufferLength + 4;
    EXPECT_EQ(midiStreamOut(stream_, &over, sizeof over), MMSYSERR_INVALPARAM);
    ASSERT_EQ(midiStreamRestart(stream_), MMSYSERR_NOERROR);
    ASSERT_TRUE(streamLog_.WaitFor(MOM_DONE, 2));
    ASSERT_TRUE(inLog_.WaitFor(MIM_DATA, 1));
    // Leaves time for a message that should not have been played to reach the input before the
    // count is taken.
    Sleep(20);
    const auto data = inLog_.Of(MIM_DATA);
    ASSERT_EQ(data.size(), 1u) << "nothing after the damaged event was played";
    EXPECT_EQ(data[0].p1, 0x00403C90u);
}

}  // namespace
