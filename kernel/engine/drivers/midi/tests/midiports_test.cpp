// The output and input ports on the platform's virtual MIDI pair ("Virtual MIDI Out" arrives,
// time-stamped, at "Virtual MIDI In"), found through the driver manager. Wall-clock times are
// checked for lower bounds only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/drivers/midi/midiinternal.h"
#include "kernel/engine/drivers/workerjoin.h"
#include "kernel/foundation/timers.h"
#include "platform/mmmidi.h"
#include "platform/sync.h"

namespace {

struct Received {
    DWORD message;
    DWORD stamp;  // ms since the input started
};

// What the input side reported, for the test thread to wait on.
struct InputLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Received> messages;
    std::vector<std::pair<ULONG, ULONG>> completed;  // buffer index, record count

    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return messages.size() >= count; });
    }
    std::vector<Received> Copy() {
        std::lock_guard<std::mutex> hold(lock);
        return messages;
    }
};

LONG InputCallback(IKWMIDIInPort*, ULONG message, void* context, ULONG data1, ULONG data2, ULONG index, void*,
                   ULONG value) {
    auto* log = static_cast<InputLog*>(context);
    std::lock_guard<std::mutex> hold(log->lock);
    if (message == MIM_DATA) log->messages.push_back({data1, data2});
    if (message == 2) log->completed.emplace_back(index, value);
    log->changed.notify_all();
    return 1;
}

// A fixed sequence in 100-ns times, handed out span by span as the port asks.
struct Sequence {
    struct Item {
        KWNANOTIME time;
        DWORD message;
    };
    std::vector<Item> items;
    HRESULT fillResult = S_OK;  // what the first fill with events answers (later ones: S_OK)
    int fills = 0;
};

HRESULT SequenceCallback(IKWMIDIOutPort*, ULONG message, void* context, MidiEventBuffer* buffer, KWNANOTIME span) {
    auto* seq = static_cast<Sequence*>(context);
    if (message != MOM_DONE) return S_OK;
    ++seq->fills;
    KWNANOTIME start = 0;
    buffer->GetStartTime(&start);
    bool added = false;
    for (const auto& item : seq->items) {
        if (item.time >= start && item.time < start + span) {
            buffer->AddShortEvent(item.time, item.message, 0);
            added = true;
        }
    }
    if (!added) return KWMIDI_S_NOTHING;
    return seq->fills == 1 ? seq->fillResult : S_OK;
}

class MidiPortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager), 0),
                  S_OK);
        ASSERT_EQ(manager->RegisterDrivers(KWMIDI_REG_MAPPER | KWMIDI_REG_MME), S_OK);
        ASSERT_EQ(manager->FindOutPort("Virtual MIDI Out", &out), S_OK);
        ASSERT_EQ(manager->FindInPort("Virtual MIDI In", &in), S_OK);
    }
    void TearDown() override {
        if (inOpen) {
            EXPECT_EQ(in->Close(inBuffers), S_OK);
        }
        if (in) in->Release();
        if (out) out->Release();
        if (manager) manager->Release();
    }
    void OpenInput(ULONG size = 64) {
        ULONG count = 2;
        ASSERT_EQ(in->Open(inBuffers, &size, &count, InputCallback, &log), S_OK);
        inOpen = true;
        ASSERT_EQ(in->Start(), S_OK);
        inStartMs = KwGetMillisec();
    }

    IKWMIDIDriverManager* manager = nullptr;
    IKWMIDIOutPort* out = nullptr;
    IKWMIDIInPort* in = nullptr;
    void* inBuffers[2] = {};
    bool inOpen = false;
    DWORD inStartMs = 0;  // no later than the input's time 0
    InputLog log;
};

TEST_F(MidiPortsTest, ASequenceArrivesInOrderWithItsTimes) {
    OpenInput();
    // Two buffers of one second each: the last note crosses into the second span.
    Sequence seq;
    seq.items = {{0, 0x403C90},          {1000000, 0x403E90},  {3000000, 0x003C80},
                 {6000000, 0x004090},    {12000000, 0x003E80}};
    ASSERT_EQ(out->Open(2, 20000000, SequenceCallback, &seq, 0), S_OK);
    const DWORD startMs = KwGetMillisec();
    ASSERT_EQ(out->Start(0), S_OK);
    ASSERT_TRUE(log.WaitFor(5));
    EXPECT_EQ(out->Stop(), S_OK);
    EXPECT_EQ(out->Close(), S_OK);

    const std::vector<Received> got = log.Copy();
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].message, seq.items[i].message) << i;
    // Nothing arrives before its time after Start (1 ms for the clocks' rounding).
    for (size_t i = 0; i < 5; ++i) {
        const DWORD wantMs = (startMs - inStartMs) + DWORD(seq.items[i].time / 10000);
        EXPECT_GE(got[i].stamp + 1, wantMs) << i;
    }
}

TEST_F(MidiPortsTest, ADelayedNoteOffFollowsItsNote) {
    OpenInput();
    Sequence seq;
    ASSERT_EQ(out->Open(2, 20000000, SequenceCallback, &seq, 0), S_OK);
    EXPECT_EQ(out->SendShortMsgDelayed(0x70403C91, 0), S_OK);        // delay 0: the message only
    EXPECT_EQ(out->SendShortMsgDelayed(0x25403E92, 5000000), S_OK);  // note off 0.5 s later
    ASSERT_TRUE(log.WaitFor(3));
    const std::vector<Received> got = log.Copy();
    EXPECT_EQ(out->Close(), S_OK);  // (stopping the stream turns the first note off)
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].message, 0x403C91u);  // a packed message has three bytes on the wire
    EXPECT_EQ(got[1].message, 0x403E92u);
    // Channel and note of the message, its highest byte as the release velocity.
    EXPECT_EQ(got[2].message, 0x00253E82u);
    EXPECT_GE(got[2].stamp - got[1].stamp + 1, 500u);
}

TEST_F(MidiPortsTest, InputIsRecordedInSixteenByteRecords) {
    OpenInput(64);
    Sequence seq;
    ASSERT_EQ(out->Open(1, 10000000, SequenceCallback, &seq, 0), S_OK);
    ASSERT_EQ(in->QueueBuffer(inBuffers[1], 64), S_OK);
    for (DWORD n = 0; n < 5; ++n) out->SendShortMsg(0x400090 | (0x30 + n) << 8, 0);
    ASSERT_TRUE(log.WaitFor(5));
    EXPECT_EQ(out->Close(), S_OK);
    std::lock_guard<std::mutex> hold(log.lock);
    ASSERT_EQ(log.completed.size(), 1u);
    EXPECT_EQ(log.completed[0], std::make_pair(ULONG(1), ULONG(4)));
    const auto* records = static_cast<const DWORD*>(inBuffers[1]);
    for (DWORD r = 0; r < 4; ++r) {
        EXPECT_EQ(records[r * 4 + 1], 1u);
        EXPECT_EQ(records[r * 4 + 2], 0x400090 | (0x30 + r) << 8);
        EXPECT_EQ(records[r * 4 + 3], 0u);
    }
}

TEST_F(MidiPortsTest, ResetCompletesQueuedBuffersInOrder) {
    OpenInput(64);
    ASSERT_EQ(in->QueueBuffer(inBuffers[0], 64), S_OK);
    ASSERT_EQ(in->QueueBuffer(inBuffers[1], 64), S_OK);
    EXPECT_EQ(in->QueueBuffer(inBuffers[1], 64), E_UNEXPECTED);  // every buffer is queued
    ASSERT_EQ(in->Reset(), S_OK);
    std::lock_guard<std::mutex> hold(log.lock);
    ASSERT_EQ(log.completed.size(), 2u);
    EXPECT_EQ(log.completed[0].first, 0u);
    EXPECT_EQ(log.completed[1].first, 1u);
}

class CountingSink final : public KwComObject<IKWMIDIInPortSink> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IUnknown); }
    HRESULT STDMETHODCALLTYPE OnOpen(IKWMIDIInPort*, ULONG) override { return ++opens, S_OK; }
    HRESULT STDMETHODCALLTYPE OnClose(IKWMIDIInPort*, ULONG) override { return ++closes, S_OK; }
    HRESULT STDMETHODCALLTYPE OnStart(IKWMIDIInPort*, ULONG, ULONG, ULONG) override { return ++starts, S_OK; }
    HRESULT STDMETHODCALLTYPE OnStop(IKWMIDIInPort*, ULONG, ULONG, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnReset(IKWMIDIInPort*, ULONG, ULONG, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyChanged(IKWMIDIInPort*, ULONG, ULONG, ULONG, ULONG) override {
        return ++changes, S_OK;
    }
    int opens = 0, closes = 0, starts = 0, changes = 0;
};

TEST_F(MidiPortsTest, SinksHearOfTheInputsLife) {
    auto* first = new CountingSink;
    auto* second = new CountingSink;
    ULONG c0 = 9, c1 = 9;
    EXPECT_EQ(in->AddSink(first, 0, &c0), S_OK);
    EXPECT_EQ(in->AddSink(second, 0, &c1), S_OK);
    EXPECT_EQ(c0, 0u);
    EXPECT_EQ(c1, 1u);
    EXPECT_EQ(in->RemoveSink(c0), S_OK);  // the first sink is released and gone
    EXPECT_EQ(in->RemoveSink(7), S_OK);
    ULONG size = 64, count = 1;
    EXPECT_EQ(in->Open(inBuffers, &size, &count, InputCallback, &log), E_INVALIDARG);
    OpenInput();
    const DWORD option = 0x1000;
    EXPECT_EQ(in->SetProperty(257, &option), S_OK);
    DWORD got = 0;
    EXPECT_EQ(in->GetProperty(257, &got), S_OK);
    EXPECT_EQ(got, 0x1000u);
    EXPECT_EQ(in->SetProperty(99, &option), E_NOTIMPL);
    EXPECT_EQ(second->opens, 1);
    EXPECT_EQ(second->starts, 1);
    EXPECT_EQ(second->changes, 1);
    EXPECT_EQ(in->Close(inBuffers), S_OK);
    inOpen = false;
    EXPECT_EQ(second->closes, 1);
    EXPECT_EQ(inBuffers[0], nullptr);
}

// An output port that only records what thru hands it.
class ThruTarget final : public KwComObject<IKWMIDIOutPort> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIOutPort);
    }
    HRESULT STDMETHODCALLTYPE SendShortMsg(ULONG message, ULONG) override {
        std::lock_guard<std::mutex> hold(lock);
        sent.push_back(message);
        return S_OK;
    }
#define KW_UNUSED_SLOT(name, ...) \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }
    KW_UNUSED_SLOT(QueryPortInterface, REFIID, void**)
    LONG STDMETHODCALLTYPE GetDeviceID() override { return 99; }
    KW_UNUSED_SLOT(GetPortID, GUID*)
    KW_UNUSED_SLOT(SetPortID, const GUID*)
    KW_UNUSED_SLOT(GetName, char*, ULONG)
    KW_UNUSED_SLOT(GetModel, EMIDIDRVMODEL*)
    KW_UNUSED_SLOT(Open, LONG, KWNANOTIME, MidiOutCallback, void*, ULONG)
    KW_UNUSED_SLOT(Close)
    KW_UNUSED_SLOT(Start, KWNANOTIME)
    KW_UNUSED_SLOT(Stop)
    KW_UNUSED_SLOT(Preroll, KWNANOTIME)
    KW_UNUSED_SLOT(StartImmediate)
    KW_UNUSED_SLOT(StopImmediate)
    KW_UNUSED_SLOT(SendLongMsg, const void*, ULONG)
    KW_UNUSED_SLOT(SendShortMsgDelayed, ULONG, KWNANOTIME)
    KW_UNUSED_SLOT(GetPosition, KWNANOTIME*)
    KW_UNUSED_SLOT(GetPositionTicks, ULONG*)
    KW_UNUSED_SLOT(Reserved22)
    KW_UNUSED_SLOT(GetOutPort2, IKWMIDIOutPort2**)
    KW_UNUSED_SLOT(SetOutPort2Object, IUnknown*)
    KW_UNUSED_SLOT(SetThruSource, IUnknown*)
    KW_UNUSED_SLOT(GetThruSource, IKWMIDIInPort**)
    KW_UNUSED_SLOT(IsEnabled)
    KW_UNUSED_SLOT(SetEnabled, BOOL)
    KW_UNUSED_SLOT(IsArmed)
    KW_UNUSED_SLOT(SetArmed, BOOL)
    KW_UNUSED_SLOT(IsThruDetached)
    KW_UNUSED_SLOT(SetThruDetached, BOOL)
    KW_UNUSED_SLOT(Reserved33)
#undef KW_UNUSED_SLOT
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return sent.size();
    }
    std::mutex lock;
    std::vector<ULONG> sent;
};

TEST_F(MidiPortsTest, ThruCopiesInputToTheChosenOutput) {
    OpenInput();
    auto* target = new ThruTarget;
    target->AddRef();
    EXPECT_EQ(in->AttachThruPort(target), S_OK);
    EXPECT_EQ(in->AttachThruPort(target), S_OK);  // listed once
    Sequence seq;
    ASSERT_EQ(out->Open(1, 10000000, SequenceCallback, &seq, 0), S_OK);
    out->SendShortMsg(0x7F3C90, 0);
    out->SendShortMsg(0x003C80, 0);
    ASSERT_TRUE(log.WaitFor(2));
    // The client hears of a message before thru passes it on.
    for (int i = 0; i < 1000 && target->Count() < 2; ++i) Sleep(10);
    EXPECT_EQ(in->DetachThruPort(target), S_OK);
    EXPECT_EQ(in->DetachThruPort(target), S_FALSE);
    out->SendShortMsg(0x7F3E90, 0);
    ASSERT_TRUE(log.WaitFor(3));
    EXPECT_EQ(out->Close(), S_OK);
    {
        std::lock_guard<std::mutex> hold(target->lock);
        EXPECT_EQ(target->sent, (std::vector<ULONG>{0x7F3C90, 0x003C80}));
    }
    target->Release();
}

// Stops and resets land right behind note-ons, some of them still on their way to the input:
// the note-offs that follow are not taken once input stops, so whatever thru turned on must be
// turned off by the stop, and a note-on the stop overtook must not be passed on after it.
TEST_F(MidiPortsTest, AStopRacingNoteOnsLeavesNoThruNoteSounding) {
    OpenInput();
    auto* target = new ThruTarget;
    target->AddRef();
    ASSERT_EQ(in->AttachThruPort(target), S_OK);
    Sequence seq;
    ASSERT_EQ(out->Open(1, 10000000, SequenceCallback, &seq, 0), S_OK);
    for (DWORD round = 0; round < 200; ++round) {
        if (round) {
            ASSERT_EQ(in->Start(), S_OK);
        }
        out->SendShortMsg(0x400090 | (0x30 + round % 16) << 8 | round % 3, 0);
        if (round % 4 == 1) Sleep(1);
        ASSERT_EQ(round % 2 ? in->Reset() : in->Stop(), S_OK);
    }
    Sleep(50);  // anything still on its way is delivered (stopped) by now
    EXPECT_EQ(out->Close(), S_OK);
    EXPECT_EQ(in->DetachThruPort(target), S_OK);
    std::vector<ULONG> sent;
    {
        std::lock_guard<std::mutex> hold(target->lock);
        sent = target->sent;
    }
    target->Release();
    bool sounding[16][128] = {};
    size_t ons = 0;
    for (ULONG m : sent) {
        const ULONG status = m & 0xF0, note = (m >> 8) & 0x7F;
        if (status == 0x90 && (m & 0x7F0000)) ++ons;
        if (status == 0x90 || status == 0x80) sounding[m & 0x0F][note] = status == 0x90 && (m & 0x7F0000);
    }
    EXPECT_GT(ons, 0u) << "thru passed note-ons while input ran";
    for (int c = 0; c < 16; ++c) {
        for (int n = 0; n < 128; ++n) {
            EXPECT_FALSE(sounding[c][n]) << "channel " << c << " note " << n;
        }
    }
}

// The output port's thru source attaches and detaches it on the input side.
TEST_F(MidiPortsTest, AThruSourceAttachesTheOutputPort) {
    EXPECT_EQ(out->IsThruDetached(), S_FALSE);
    EXPECT_EQ(out->SetThruSource(in), S_OK);
    EXPECT_EQ(in->DetachThruPort(out), S_OK);  // it was attached
    EXPECT_EQ(out->SetThruDetached(FALSE), S_OK);
    EXPECT_EQ(out->SetThruDetached(TRUE), S_OK);
    EXPECT_EQ(in->DetachThruPort(out), S_FALSE);
    EXPECT_EQ(out->IsThruDetached(), S_OK);
    IKWMIDIInPort* source = nullptr;
    EXPECT_EQ(out->GetThruSource(&source), S_OK);
    EXPECT_EQ(source, in);
    source->Release();
    EXPECT_EQ(out->SetThruSource(nullptr), S_OK);
    EXPECT_EQ(out->GetThruSource(&source), E_NOINTERFACE);
}

// Thru from the virtual input back to the virtual output keeps one message going round, so the
// input callback is busy (its lock held, calling the output) while the output port attaches
// and detaches itself: the output must not hold its own lock while it calls the input.
TEST_F(MidiPortsTest, ThruSwitchingWhileInputRunsDoesNotDeadlock) {
    OpenInput();
    Sequence seq;
    ASSERT_EQ(out->Open(1, 10000000, SequenceCallback, &seq, 0), S_OK);
    ASSERT_EQ(out->SetThruSource(in), S_OK);
    for (int i = 0; i < 32; ++i) out->SendShortMsg(0x7F3C90, 0);
    ASSERT_TRUE(log.WaitFor(100));
    for (int i = 0; i < 4000; ++i) {
        EXPECT_EQ(out->SetThruDetached(i % 2 ? FALSE : TRUE), S_OK);
        if (i % 2) out->SendShortMsg(0x7F3C90, 0);  // keep messages going round
    }
    EXPECT_EQ(out->SetThruDetached(TRUE), S_OK);
    EXPECT_EQ(out->SetThruSource(nullptr), S_OK);
    EXPECT_EQ(out->Close(), S_OK);
}

TEST_F(MidiPortsTest, OpenRefusesMoreBuffersThanThePortHolds) {
    Sequence seq;
    EXPECT_EQ(out->Open(17, 17000000, SequenceCallback, &seq, 0), E_INVALIDARG);
    EXPECT_EQ(out->Open(0, 1000000, SequenceCallback, &seq, 0), KWMIDI_E_ALLOCATED);
    EXPECT_EQ(out->Open(2, 1000000, nullptr, &seq, 0), E_INVALIDARG);
    ASSERT_EQ(out->Open(16, 16000000, SequenceCallback, &seq, 0), S_OK);
    EXPECT_EQ(out->Open(2, 1000000, SequenceCallback, &seq, 0), KWMIDI_E_ALLOCATED);
    EXPECT_EQ(out->Close(), S_OK);
    EXPECT_EQ(out->Close(), KWMIDI_E_WRONGSTATE);
}

TEST_F(MidiPortsTest, AnUnknownFillResultIsNotAskedAgainAtOnce) {
    Sequence seq;
    seq.items = {{0, 0x403C90}};
    seq.fillResult = 7;
    ASSERT_EQ(out->Open(2, 20000000, SequenceCallback, &seq, 0), S_OK);
    ASSERT_EQ(out->Preroll(0), S_OK);
    EXPECT_EQ(seq.fills, 1);
    EXPECT_EQ(out->Close(), S_OK);
}

TEST_F(MidiPortsTest, SendLongMsgDuringPlaybackIsRefusedNotStuck) {
    OpenInput();
    Sequence seq;
    ASSERT_EQ(out->Open(2, 20000000, SequenceCallback, &seq, 0), S_OK);
    const BYTE sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    EXPECT_EQ(out->SendLongMsg(sysex, sizeof sysex), S_OK);  // stopped: sent and returned
    ASSERT_EQ(out->Start(0), S_OK);
    EXPECT_EQ(out->SendLongMsg(sysex, sizeof sysex), KWMIDI_E_WRONGSTATE);
    EXPECT_EQ(out->Stop(), S_OK);
    EXPECT_EQ(out->StartImmediate(), S_OK);
    EXPECT_EQ(out->SendLongMsg(sysex, sizeof sysex), S_OK);
    EXPECT_EQ(out->StopImmediate(), S_OK);
    EXPECT_EQ(out->Close(), S_OK);
}

// A device that stops taking data keeps the immediate buffer: the send gives up after its
// bound (stopped and in immediate mode alike), the buffer comes back, and once the device
// takes data again the next send goes out. The send runs on a thread of its own so that a
// wait without a bound fails the test instead of hanging it.
TEST_F(MidiPortsTest, SendLongMsgToADeviceThatHoldsItsBufferFailsWithinItsBound) {
    OpenInput();
    Sequence seq;
    ASSERT_EQ(out->Open(2, 20000000, SequenceCallback, &seq, 0), S_OK);
    const BYTE sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const DWORD bound = kwdrv::g_workerJoinMs.exchange(200);
    for (const bool immediate : {false, true}) {
        SCOPED_TRACE(immediate ? "immediate mode" : "stopped");
        if (immediate) {
            ASSERT_EQ(out->StartImmediate(), S_OK);
        }
        VirtualMidi_HoldOutput(TRUE);
        std::atomic<HRESULT> result{S_OK};
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread sender([&] {
            result = out->SendLongMsg(sysex, sizeof sysex);
            SetEvent(done);
        });
        const bool returned = WaitForSingleObject(done, 5000) == WAIT_OBJECT_0;
        VirtualMidi_HoldOutput(FALSE);
        sender.join();
        CloseHandle(done);
        EXPECT_TRUE(returned) << "SendLongMsg waited past its bound";
        EXPECT_EQ(result.load(), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        EXPECT_EQ(out->SendLongMsg(sysex, sizeof sysex), S_OK);
        if (immediate) {
            EXPECT_EQ(out->StopImmediate(), S_OK);
        }
    }
    kwdrv::g_workerJoinMs = bound;
    EXPECT_EQ(out->Close(), S_OK);
}

// Close ends the worker before the buffers it reads go (the sanitiser sees any use after free).
TEST_F(MidiPortsTest, CloseWhilePlayingEndsTheWorkerFirst) {
    Sequence seq;
    seq.items = {{0, 0x403C90}, {200000, 0x003C80}};
    const ULONG idle = out->AddRef();
    out->Release();
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(out->Open(4, 400000, SequenceCallback, &seq, 0), S_OK);
        ASSERT_EQ(out->Start(0), S_OK);
        EXPECT_EQ(out->SendShortMsgDelayed(0x403C90, 10000), S_OK);
        EXPECT_EQ(out->Close(), S_OK);
        // The worker's and the buffers' references are gone when Close returns.
        EXPECT_EQ(out->AddRef(), idle) << round;
        out->Release();
    }
    KWNANOTIME pos = 0;
    EXPECT_EQ(out->GetPosition(&pos), KWMIDI_E_WRONGSTATE);
}

// Two buffers of very short spans change hands between the worker and the stream hundreds of
// times: each span carries a note of its own number, so a buffer the stream dropped leaves a
// gap in the numbers and one it played twice a repeat.
TEST_F(MidiPortsTest, ShortSpansOnTwoBuffersPlayEverySpanOnce) {
    OpenInput(64);
    constexpr KWNANOTIME kSpan = 20000;  // 2 ms
    auto client = [](IKWMIDIOutPort*, ULONG message, void*, MidiEventBuffer* buffer, KWNANOTIME span) -> HRESULT {
        if (message != MOM_DONE) return S_OK;
        KWNANOTIME start = 0;
        buffer->GetStartTime(&start);
        const DWORD note = DWORD(start / span) % 100 + 20;
        buffer->AddShortEvent(start, 0x400090 | note << 8, 0);
        buffer->AddShortEvent(start + span / 2, 0x80 | note << 8, 0);
        return S_OK;
    };
    ASSERT_EQ(out->Open(2, 2 * kSpan, client, nullptr, 0), S_OK);
    ASSERT_EQ(out->Start(0), S_OK);
    const bool enough = log.WaitFor(800);
    EXPECT_EQ(out->Stop(), S_OK);
    EXPECT_EQ(out->Close(), S_OK);
    ASSERT_TRUE(enough);
    const std::vector<Received> got = log.Copy();
    int faults = 0;
    for (size_t i = 0; i + 1 < got.size() && faults < 3; i += 2) {
        const DWORD note = (got[i].message >> 8) & 0x7F;
        const DWORD want = DWORD(i / 2) % 100 + 20;
        if ((got[i].message & 0xF0) != 0x90 || note != want || (got[i + 1].message & 0xFFF0) != (0x80 | note << 8)) {
            ADD_FAILURE() << "span " << i / 2 << ": " << std::hex << got[i].message << " " << got[i + 1].message;
            ++faults;
        }
    }
}

// A client whose fill does not come back: Close waits for the worker only a bounded time, the
// port lives on for the worker (its own reference) with all it reads, and is freed after the
// fill returns, on the worker, even when every other reference went first. The address
// sanitizer sees any read of what was freed.
TEST_F(MidiPortsTest, AFillThatHangsDoesNotHoldCloseAndThePortOutlivesIt) {
    struct Held {
        HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> fills{0};
    } held;
    auto client = [](IKWMIDIOutPort*, ULONG message, void* context, MidiEventBuffer* buffer, KWNANOTIME) -> HRESULT {
        auto* h = static_cast<Held*>(context);
        if (message != MOM_DONE) return S_OK;
        if (++h->fills == 2) {
            SetEvent(h->entered);
            WaitForSingleObject(h->release, INFINITE);
        }
        KWNANOTIME start = 0;
        buffer->GetStartTime(&start);
        buffer->AddShortEvent(start, 0x403C90, 0);
        return S_OK;
    };
    // Tells when the port itself is destroyed: it releases the object it was given.
    struct Probe final : IUnknown {
        std::atomic<LONG> refs{1};
        std::atomic<bool> gone{false};
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
        ULONG STDMETHODCALLTYPE Release() override {
            const LONG n = --refs;
            if (n == 0) gone = true;
            return ULONG(n);
        }
    } probe;
    // A port of the virtual device that only this test holds.
    IKWMIDIOutPort* port = MmeMidiOutPort_Create(out->GetDeviceID());
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->SetOutPort2Object(&probe), S_OK);
    probe.Release();  // the port holds the only reference now
    const DWORD bound = kwdrv::g_workerJoinMs.exchange(200);
    const LONG abandoned = kwdrv::g_abandonedWorkers.load();

    ASSERT_EQ(port->Open(2, 2000000, client, &held, 0), S_OK);
    ASSERT_EQ(port->Start(0), S_OK);
    ASSERT_EQ(WaitForSingleObject(held.entered, 10000), WAIT_OBJECT_0);
    const DWORD before = KwGetMillisec();
    EXPECT_EQ(port->Close(), S_OK);
    EXPECT_LT(KwGetMillisec() - before, 5000u);
    EXPECT_EQ(kwdrv::g_abandonedWorkers.load(), abandoned + 1);
    // Still held: the port cannot open again, and the last outside reference does not free it.
    EXPECT_EQ(port->Open(2, 2000000, client, &held, 0), KWMIDI_E_ALLOCATED);
    port->Release();
    Sleep(50);
    EXPECT_FALSE(probe.gone.load());

    const int fillsWhenClosed = held.fills.load();
    SetEvent(held.release);
    for (int i = 0; i < 500 && !probe.gone.load(); ++i) Sleep(10);
    EXPECT_TRUE(probe.gone.load()) << "the port was not freed after its worker ended";
    EXPECT_EQ(held.fills.load(), fillsWhenClosed) << "the client was asked again after its close";
    kwdrv::g_workerJoinMs = bound;
    CloseHandle(held.entered);
    CloseHandle(held.release);
}

// After a stuck worker has ended, the port opens and plays again.
TEST_F(MidiPortsTest, APortWhoseStuckWorkerEndedOpensAgain) {
    struct Held {
        HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> hang{true};
        std::atomic<int> fills{0};
    } held;
    auto client = [](IKWMIDIOutPort*, ULONG message, void* context, MidiEventBuffer*, KWNANOTIME) -> HRESULT {
        auto* h = static_cast<Held*>(context);
        if (message != MOM_DONE) return S_OK;
        // The first fill is the pre-roll's, on the caller's thread; the worker's come after.
        if (++h->fills >= 2 && h->hang) WaitForSingleObject(h->release, INFINITE);
        return KWMIDI_S_NOTHING;
    };
    const DWORD bound = kwdrv::g_workerJoinMs.exchange(100);
    ASSERT_EQ(out->Open(2, 2000000, client, &held, 0), S_OK);
    ASSERT_EQ(out->Start(0), S_OK);
    for (int i = 0; i < 500 && held.fills.load() < 2; ++i) Sleep(10);
    EXPECT_EQ(out->Close(), S_OK);
    held.hang = false;
    SetEvent(held.release);
    HRESULT hr = KWMIDI_E_ALLOCATED;
    for (int i = 0; i < 500 && hr == KWMIDI_E_ALLOCATED; ++i) {
        hr = out->Open(2, 2000000, client, &held, 0);
        if (hr == KWMIDI_E_ALLOCATED) Sleep(10);
    }
    ASSERT_EQ(hr, S_OK);
    const int fills = held.fills.load();
    ASSERT_EQ(out->Start(0), S_OK);
    for (int i = 0; i < 500 && held.fills.load() == fills; ++i) Sleep(10);
    EXPECT_GT(held.fills.load(), fills);
    EXPECT_EQ(out->Close(), S_OK);
    kwdrv::g_workerJoinMs = bound;
    CloseHandle(held.release);
}

TEST_F(MidiPortsTest, ClosingIsTheClientsToRefuse) {
    bool refuse = true;
    auto client = [](IKWMIDIOutPort*, ULONG message, void* context, MidiEventBuffer*, KWNANOTIME) -> HRESULT {
        if (message == 1 && *static_cast<bool*>(context)) return E_ACCESSDENIED;
        return KWMIDI_S_NOTHING;
    };
    ASSERT_EQ(out->Open(2, 20000000, client, &refuse, 0), S_OK);
    EXPECT_EQ(out->Close(), E_ACCESSDENIED);
    KWNANOTIME pos = -1;
    EXPECT_EQ(out->GetPosition(&pos), S_OK);  // still open
    refuse = false;
    EXPECT_EQ(out->Close(), S_OK);
}

}  // namespace
