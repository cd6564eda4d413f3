// The MIDI clock generator on a test port that records what is sent at once and what the fill
// requests queue (the test asks for the fills, so clock counts do not depend on the wall
// clock), and once on the virtual MIDI pair through the built-in output port.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/transport/midiclock.h"
#include "kernel/engine/transport/tests/midisink.h"
#include "kernel/foundation/comobject.h"

namespace {

struct Sent {
    bool queued;  // false: sent at once
    KWNANOTIME time;
    ULONG message;
    bool operator==(const Sent& o) const { return queued == o.queued && time == o.time && message == o.message; }
};

#define KW_UNUSED_SLOT(name, ...) \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// An event buffer that appends what is added to the port's log; full after `room` events.
class LogBuffer final : public KwComObject<MidiEventBuffer> {
public:
    LogBuffer(std::vector<Sent>* log, size_t room) : log_(log), room_(room) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_MidiEventBuffer);
    }
    HRESULT STDMETHODCALLTYPE AddShortEvent(KWNANOTIME time, ULONG event, ULONG) override {
        if (room_ == 0) return E_OUTOFMEMORY;
        --room_;
        log_->push_back({true, time, event});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStartTime(KWNANOTIME time) override {
        start = time;
        return S_OK;
    }
    KW_UNUSED_SLOT(GetFormatID, GUID*)
    KW_UNUSED_SLOT(Reserved5, ULONG, ULONG, ULONG, ULONG)
    KW_UNUSED_SLOT(Reserved6, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG)
    KW_UNUSED_SLOT(Clear, ULONG, ULONG)
    KW_UNUSED_SLOT(AddLongEvent, KWNANOTIME, ULONG, const void*, ULONG)
    KW_UNUSED_SLOT(Reserved10, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG)
    KW_UNUSED_SLOT(Reserved11, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG)
    KW_UNUSED_SLOT(Submit, KWNANOTIME)
    KW_UNUSED_SLOT(GetDuration, KWNANOTIME*)
    KW_UNUSED_SLOT(GetStartTime, KWNANOTIME*)
    KW_UNUSED_SLOT(SetTimeOffset, const KWNANOTIME*)
    KW_UNUSED_SLOT(GetTimeOffset, KWNANOTIME*)
    KWNANOTIME start = -1;

private:
    std::vector<Sent>* log_;
    size_t room_;
};

// A MIDI output port whose client is asked for fills by the test.
class TestPort final : public KwComObject<IKWMIDIOutPort> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIOutPort);
    }
    HRESULT STDMETHODCALLTYPE Open(LONG count, KWNANOTIME total, MidiOutCallback callback, void* context,
                                   ULONG) override {
        buffers = count;
        this->total = total;
        this->callback = callback;
        this->context = context;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        callback = nullptr;
        ++closes;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start(KWNANOTIME) override {
        ++starts;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        ++stops;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Preroll(KWNANOTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SendShortMsg(ULONG message, ULONG) override {
        log.push_back({false, 0, message});
        return S_OK;
    }
    // One fill request for a span; the buffer holds `room` events.
    HRESULT Fill(KWNANOTIME span, size_t room = 100000, KWNANOTIME* start = nullptr) {
        auto* b = new LogBuffer(&log, room);
        b->AddRef();
        const HRESULT hr = callback ? callback(this, MOM_DONE, context, b, span) : E_UNEXPECTED;
        if (start) *start = b->start;
        b->Release();
        return hr;
    }
    LONG STDMETHODCALLTYPE GetDeviceID() override { return 0; }
    KW_UNUSED_SLOT(QueryPortInterface, REFIID, void**)
    KW_UNUSED_SLOT(GetPortID, GUID*)
    KW_UNUSED_SLOT(SetPortID, const GUID*)
    KW_UNUSED_SLOT(GetName, char*, ULONG)
    KW_UNUSED_SLOT(GetModel, EMIDIDRVMODEL*)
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

    std::vector<Sent> log;
    MidiOutCallback callback = nullptr;
    void* context = nullptr;
    LONG buffers = 0;
    KWNANOTIME total = 0;
    int starts = 0, stops = 0, closes = 0;
};
#undef KW_UNUSED_SLOT

constexpr KWNANOTIME kQuarter = 5000000;  // at 120 BPM
constexpr ULONG F8 = 0xF8, FB = 0xFB, FC = 0xFC;

class MidiClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = new TestPort;
        port->AddRef();
        gen = new KwMidiClockGen(nullptr);
    }
    void TearDown() override {
        delete gen;
        port->Release();
    }
    KwMidiClockSettings Settings() {
        KwMidiClockSettings s{};
        s.port = port;
        s.tempo = 500000;
        s.bpm = 120.0;
        s.startMessage = FB;
        s.sendSongPosition = 0xF2;
        return s;
    }
    void Open(KwMidiClockSettings s) {
        ASSERT_EQ(gen->SetSettings(&s), S_OK);
        ASSERT_EQ(gen->OpenStream(), S_OK);
        port->log.clear();
    }
    size_t Count(ULONG message, size_t from = 0) {
        size_t n = 0;
        for (size_t i = from; i < port->log.size(); ++i) n += port->log[i].message == message;
        return n;
    }

    TestPort* port = nullptr;
    KwMidiClockGen* gen = nullptr;
};

TEST_F(MidiClockTest, TempoPeriodAndConversions) {
    EXPECT_EQ(gen->ClocksToTime(1), 208333);  // 500,000 x 10 / 24, truncated
    EXPECT_EQ(gen->TimeToClocks(kQuarter), 24);
    EXPECT_EQ(gen->TimeToClocks(10 * kQuarter), 240);  // whole numbers of clocks stay whole
    EXPECT_EQ(gen->SetTempo(0), S_FALSE);
    EXPECT_EQ(gen->SetTempo(461538), S_OK);  // 130.0001 BPM
    KwMidiClockSettings s{};
    gen->GetSettings(&s);
    EXPECT_DOUBLE_EQ(s.bpm, 130.0);
    EXPECT_EQ(s.tempo, 461538u);
    EXPECT_EQ(s.extra[0], 1u);
    EXPECT_EQ(gen->SetOffset(1), S_FALSE);  // a positive offset is refused
    EXPECT_EQ(gen->SetOffset(-kQuarter), S_OK);
    LONGLONG p = 0;
    EXPECT_EQ(gen->GetPosition(&p), S_OK);
    EXPECT_EQ(p, kQuarter);
}

TEST_F(MidiClockTest, OpenQueuesClocksAndAStartBetweenBeatsCountsFromTheNextBeat) {
    Open(Settings());
    EXPECT_EQ(port->buffers, 4);
    EXPECT_EQ(port->total, 5000000);
    EXPECT_EQ(gen->State() & (KwMidiClockGen::kPortSet | KwMidiClockGen::kStreamOpen | KwMidiClockGen::kStarted), 0xBu);
    // Not running: the port is not started, clocks are queued from time 0 all the same.
    EXPECT_EQ(port->starts, 0);
    KWNANOTIME start = -1;
    ASSERT_EQ(port->Fill(kQuarter / 2, 100000, &start), S_OK);
    EXPECT_EQ(start, 0);
    ASSERT_EQ(port->log.size(), 12u);
    EXPECT_EQ(port->log[1], (Sent{true, 208333, F8}));
    // 1.5 quarter notes = clock 36: the song position names clock 48 (beat 8 of sixteenths).
    ASSERT_EQ(gen->Start(kQuarter * 3 / 2, TRUE), S_OK);
    EXPECT_EQ(port->starts, 1);
    ASSERT_EQ(port->log.size(), 14u);
    EXPECT_EQ(port->log[12], (Sent{false, 0, 0x0008F2}));
    EXPECT_EQ(port->log[13], (Sent{false, 0, FB}));
    ASSERT_EQ(port->Fill(kQuarter, 100000, &start), S_OK);
    EXPECT_EQ(start, gen->ClocksToTime(12));
    EXPECT_EQ(Count(F8, 14), 24u);
    // A full buffer ends the fill with its answer; the count goes on from there next time.
    EXPECT_EQ(port->Fill(kQuarter, 5), E_OUTOFMEMORY);
    ASSERT_EQ(port->Fill(kQuarter / 2, 100000, &start), S_OK);
    EXPECT_EQ(start, gen->ClocksToTime(36 + 5));
}

TEST_F(MidiClockTest, ATwoBarLoopJumpsBackBeforeTheClockThatWouldPassItsEnd) {
    _tag_looppoint loop{};
    loop.timeStart = 0;
    loop.timeLength = 8 * kQuarter;  // two bars of 4/4: 192 clocks
    loop.enabled = 1;
    Open(Settings());
    ASSERT_EQ(gen->SetLoop(&loop), S_OK);
    ASSERT_EQ(gen->Start(0, TRUE), S_OK);
    port->log.clear();
    ASSERT_EQ(port->Fill(20 * kQuarter), S_OK);  // 480 clocks: two jumps
    std::vector<size_t> jumps;
    for (size_t i = 0; i < port->log.size(); ++i)
        if (port->log[i].message == FC) jumps.push_back(i);
    ASSERT_EQ(jumps.size(), 2u);
    // 191 clocks, then stop, song position 0 and continue at the time of the 192nd clock.
    EXPECT_EQ(Count(F8) - Count(F8, jumps[0]), 191u);
    const KWNANOTIME at = gen->ClocksToTime(191);
    EXPECT_EQ(port->log[jumps[0]], (Sent{true, at, FC}));
    EXPECT_EQ(port->log[jumps[0] + 1], (Sent{true, at, 0x0000F2}));
    EXPECT_EQ(port->log[jumps[0] + 2], (Sent{true, at, FB}));
    EXPECT_EQ(port->log[jumps[0] + 3], (Sent{true, at, F8}));
    // From then on a pass is the loop's 192 clocks.
    EXPECT_EQ(Count(F8, jumps[0]) - Count(F8, jumps[1]), 192u);
    EXPECT_EQ(Count(F8), 480u);
}

TEST_F(MidiClockTest, StopEndsClocksUnlessTheyAreContinuous) {
    Open(Settings());
    ASSERT_EQ(gen->Start(0, FALSE), S_OK);
    ASSERT_EQ(gen->Stop(), S_OK);
    EXPECT_EQ(port->stops, 1);
    EXPECT_EQ(port->log.back(), (Sent{false, 0, FC}));
    EXPECT_EQ(gen->State() & KwMidiClockGen::kRunning, 0u);

    KwMidiClockSettings s = Settings();
    s.continuousClock = 1;
    ASSERT_EQ(gen->SetSettings(&s), S_OK);  // the open stream is closed and opened again
    EXPECT_EQ(port->closes, 1);
    EXPECT_EQ(port->stops, 2);
    EXPECT_EQ(port->starts, 2);  // continuous clocks start with the stream
    ASSERT_EQ(gen->Start(0, FALSE), S_OK);
    EXPECT_EQ(port->starts, 2);
    ASSERT_EQ(gen->Stop(), S_OK);
    EXPECT_EQ(port->stops, 2);  // the port runs on
    const size_t from = port->log.size();
    ASSERT_EQ(port->Fill(kQuarter), S_OK);
    EXPECT_EQ(Count(F8, from), 24u);
    EXPECT_EQ(gen->CloseStream(), S_OK);
    EXPECT_EQ(gen->Stop(), HRESULT(0x0004E001));
}

}  // namespace
