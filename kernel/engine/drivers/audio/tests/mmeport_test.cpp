// The MME wave output port on the virtual card with the hand-advanced clock: buffer sizes from
// the latency and the minimum ratio, the blocking and the asynchronous pre-roll, clients that
// fail, run dry or give nothing, the ratio's limits, and drift compensation against a
// reference clock that the card outruns by 0.5 %.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "kernel/engine/drivers/audio/tests/drvtesthelp.h"
#include "kernel/engine/transport/clocks.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/timetext.h"

using namespace drvtest;

namespace {

constexpr KWNANOTIME k100ms = 1000000;
constexpr LONGLONG kTarget = 4410;
constexpr DWORD kPerFill = 1102;
constexpr HRESULT kPrerollFailed = static_cast<HRESULT>(0x8004E0A1u);

// A reference clock the test moves by hand.
class HandClock final : public KwComObject<IKWClock> {
public:
    std::atomic<ULONG> ms{1000};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWClock);
    }
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* t) override {
        *t = KWNANOTIME(ms.load()) * 10000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTimeMs(ULONG* out) override {
        *out = ms;
        return S_OK;
    }
};

// Counts the worker's passes.
class TickSink final : public KwComObject<IKWAudioPortSink> {
public:
    std::atomic<int> ticks{0};
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IUnknown);
    }
    HRESULT STDMETHODCALLTYPE OnOpen(IUnknown*, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnClose(IUnknown*, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStart(IUnknown*, LONGLONG, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPause(IUnknown*, DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStop(IUnknown*, DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyChange(IUnknown*, DWORD, DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnWorkerTick(IUnknown*, DWORD, DWORD) override {
        ++ticks;
        return S_OK;
    }
};

class MmePort : public ::testing::Test {
protected:
    void SetUp() override {
        audio_ = std::make_unique<VirtualAudio>();
        port_ = MmeOutPort_Create(0);
        ASSERT_NE(port_, nullptr);
        clock_.AddRef();
        sink_.AddRef();
    }
    void TearDown() override {
        if (port_) {
            port_->Close();
            port_->Release();
        }
        audio_.reset();
    }
    HRESULT Open() {
        WAVEFORMATEX f = Pcm16();
        latency_ = k100ms;
        return port_->Open(&f, nullptr, nullptr, nullptr, &latency_, &PortClient::Callback, &client_);
    }
    // Plays card frames in steps of one fill, the reference clock following at the card's
    // pace divided by `fast`, each step giving the worker its pass.
    void Play(LONGLONG frames, double fast) {
        for (LONGLONG done = 0; done < frames; done += kPerFill) {
            played_ += kPerFill;
            clock_.ms = ULONG(1000 + double(played_) / 44.1 / fast);
            const int before = sink_.ticks;
            VirtualAudio_Advance(kPerFill);
            // Not every step completes a buffer; one that does is refilled before the next.
            for (int i = 0; i < 50 && sink_.ticks == before; ++i) Sleep(1);
        }
    }
    double Ratio() {
        KWNANOTIME stream = 0, position = 0;
        EXPECT_EQ(port_->GetStreamTime(&stream), S_OK);
        EXPECT_EQ(port_->GetPositionTime(&position), S_OK);
        return position ? double(stream) / double(position) : 0;
    }

    std::unique_ptr<VirtualAudio> audio_;
    IKWAudioOutPort* port_ = nullptr;
    PortClient client_;
    HandClock clock_;
    TickSink sink_;
    KWNANOTIME latency_ = 0;
    LONGLONG played_ = 0;
    DWORD cookie_ = 0;
};

TEST_F(MmePort, PullModeSizesItsBuffersFromTheLatencyAndTheMinimumRatio) {
    ASSERT_EQ(Open(), S_OK);
    DWORD value = 0;
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_BUFFER_COUNT, &value), S_OK);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_BUFFER_FRAMES, &value), S_OK);
    EXPECT_EQ(value, kPerFill);
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_MIN_REQUEST, &value), S_OK);
    EXPECT_EQ(value, 1024u);
    ASSERT_EQ(port_->Pause(), S_OK);
    const std::vector<FillCall> fills = client_.Fills();
    ASSERT_EQ(fills.size(), 4u);
    EXPECT_EQ(fills[0].wanted, kPerFill);
    EXPECT_EQ(fills[0].capacity, 32768u) << "8,192 frames per buffer over a minimum ratio of 0.25";
    EXPECT_EQ(port_->SetRate(0.1), static_cast<HRESULT>(0x80030100u)) << "below what the buffers hold";
    EXPECT_EQ(port_->SetRate(0.0), static_cast<HRESULT>(0x80030057u));
    ASSERT_EQ(port_->Close(), S_OK);

    // A lower ratio set while closed sizes the next open's buffers for it.
    EXPECT_EQ(port_->SetRate(0.2), S_OK);
    ASSERT_EQ(port_->SetRate(1.0), S_OK);
    PortClient second;
    WAVEFORMATEX f = Pcm16();
    latency_ = k100ms;
    ASSERT_EQ(port_->Open(&f, nullptr, nullptr, nullptr, &latency_, &PortClient::Callback, &second), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_FALSE(second.Fills().empty());
    EXPECT_EQ(second.Fills()[0].capacity, 40960u);
    EXPECT_EQ(port_->Close(), S_OK);
}

TEST_F(MmePort, PlaysWhatTheClientRenderedAfterABlockingPreroll) {
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    EXPECT_EQ(client_.Rendered(), 4 * LONGLONG(kPerFill));
    ASSERT_EQ(port_->Advise(&sink_, 0, &cookie_), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    Play(8 * kPerFill, 1.0);
    LONGLONG position = 0;
    EXPECT_EQ(port_->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 8 * LONGLONG(kPerFill));
    const std::vector<short> left = CapturedLeft();
    ASSERT_GE(left.size(), size_t(8 * kPerFill));
    for (size_t i = 0; i < 8 * kPerFill; ++i) ASSERT_EQ(left[i], SignalLeft(LONGLONG(i))) << i;
    EXPECT_EQ(port_->Stop(), S_OK);
    EXPECT_EQ(port_->Close(), S_OK);
    EXPECT_EQ(client_.Codes(),
              (std::vector<DWORD>{KWPORTCB_OPEN, KWPORTCB_STARTED, KWPORTCB_STOPPED, KWPORTCB_CLOSE}));
}

TEST_F(MmePort, ACloseWhileTheClientsFillRunsLongWaitsForIt) {
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    Play(2 * kPerFill, 1.0);
    ExpectCloseWaitsForALongFill(port_, &client_, 4 * kPerFill);
}

// A stop that lands while the client's fill runs long (longer than any bound a stop might
// give up after) returns only once the fill has: the buffer it renders into is never taken
// from under it.
TEST_F(MmePort, AStopWhileTheClientsFillRunsLongWaitsForIt) {
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    Play(2 * kPerFill, 1.0);
    client_.fillDelayMs = 2500;
    VirtualAudio_Advance(4 * kPerFill);  // a buffer comes back: the worker fills it, slowly
    ASSERT_TRUE(WaitFor([&] { return client_.InFill(); }));
    EXPECT_EQ(port_->Stop(), S_OK);
    EXPECT_FALSE(client_.InFill()) << "the stop returned while the fill still ran";
    client_.fillDelayMs = 0;
    EXPECT_EQ(port_->Close(), S_OK);
}

// A client stuck in its fill must not hold Pause for ever.
TEST_F(MmePort, APrerollThatNeverCompletesEndsThePauseWithAFailure) {
    struct Stuck {
        HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        static LONG Callback(IKWAudioOutPort*, DWORD code, void* context, DWORD, void*, DWORD, DWORD) {
            if ((code & 0x7FFF) != KWPORTCB_FILL) return 1;
            WaitForSingleObject(static_cast<Stuck*>(context)->release, INFINITE);
            return -1;
        }
    } stuck;
    WAVEFORMATEX f = Pcm16();
    latency_ = k100ms;
    ASSERT_EQ(port_->Open(&f, nullptr, nullptr, nullptr, &latency_, &Stuck::Callback, &stuck), S_OK);
    EXPECT_EQ(port_->Pause(), kPrerollFailed);
    DWORD state = 0;
    port_->GetProperty(KWPORTPROP_STATE, &state);
    EXPECT_EQ(state & 0x6, 0u) << "neither started nor paused";
    SetEvent(stuck.release);
    EXPECT_EQ(port_->Close(), S_OK);
    CloseHandle(stuck.release);
}

// A client with nothing to give ends the pre-roll with what it gave.
TEST_F(MmePort, AClientWithNothingToGiveEndsThePrerollAtOnce) {
    client_.mode = PortClient::Mode::Nothing;
    ASSERT_EQ(Open(), S_OK);
    EXPECT_EQ(port_->Pause(), S_OK);
    EXPECT_EQ(client_.FillCount(), 1);
}

TEST_F(MmePort, AFailingClientFailsThePreroll) {
    client_.mode = PortClient::Mode::Fail;
    ASSERT_EQ(Open(), S_OK);
    EXPECT_EQ(port_->Pause(), kPrerollFailed);
}

// Start alone pre-rolls on the worker, which then starts the port; a client that runs out
// of audio starts it with what it gave.
TEST_F(MmePort, StartWithoutPauseStartsWhenTheWorkersPrerollEnds) {
    client_.limit = 2000;
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<DWORD> codes = client_.Codes();
        return codes.size() >= 2 && codes[1] == KWPORTCB_STARTED;
    }));
    EXPECT_EQ(client_.Rendered(), 2000);
    DWORD state = 0;
    port_->GetProperty(KWPORTPROP_STATE, &state);
    EXPECT_EQ(state & 0x86, 0x82u) << "started, no more audio";
}

// The card runs 0.5 % fast against the reference clock: the port settles on a ratio near
// 0.995 and asks its client for the clock's worth of audio, within two blocks, over a minute.
TEST_F(MmePort, DriftAgainstAReferenceClockSettlesNearTheClocksPace) {
    ASSERT_EQ(port_->SetClock(&clock_), S_OK);
    ASSERT_EQ(port_->Advise(&sink_, 0, &cookie_), S_OK);
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    Play(60LL * 44100 * 1005 / 1000, 1.005);
    const double r = Ratio();
    EXPECT_NEAR(r, 0.995, 0.002);
    // What the client gave is the clock's time since the start plus what is queued ahead
    // of the card, in the client's frames: within two blocks, as a worker pass that a loaded
    // machine delays past a step measures the card one block later than the clock.
    const double clockFrames = double(clock_.ms - 1000) * 44.1;
    const double expected = clockFrames + double(kTarget) / (2.0 - r);
    EXPECT_NEAR(double(client_.Rendered()), expected, 2.0 * double(kPerFill));
}

// The clock's measurement at Stop is taken when the card's position and the clock agree
// within 200 ms, whatever fraction of a second the position ends on; the next pre-roll then
// starts at the clock's pace.
TEST_F(MmePort, StopMeasuresTheCardAgainstTheClockMidSecond) {
    ASSERT_EQ(port_->SetClock(&clock_), S_OK);
    ASSERT_EQ(port_->Advise(&sink_, 0, &cookie_), S_OK);
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    Play(60 * LONGLONG(kPerFill), 1.005);  // 1.5 s of the card
    ASSERT_EQ(port_->Stop(), S_OK);
    const size_t before = client_.Fills().size();
    ASSERT_EQ(port_->Pause(), S_OK);
    const std::vector<FillCall> fills = client_.Fills();
    ASSERT_GT(fills.size(), before);
    // 1,102 / (2 - r) with r = 2 - 1.005.
    EXPECT_NEAR(double(fills[before].wanted), 1096.0, 3.0);
}

// Stops and seeks (a stop and a start at once) that land while the worker is in its client,
// 1,000 times: every block is marked with its run, and nothing of a run is heard after the
// stop that ended it, nor does the client get a fill after its stop notice. Every other run
// waits for its start: a start the worker misses (its wake-up lost in a pass) fails here.
TEST_F(MmePort, NoAudioFromBeforeAStopOrSeekIsPlayedAfterIt) {
    struct Marked {
        std::atomic<int> run{0};
        std::atomic<bool> live{false};
        std::atomic<int> lateFills{0};
        std::atomic<int> starts{0};
        static LONG Callback(IKWAudioOutPort*, DWORD code, void* context, DWORD, void* destination, DWORD wanted,
                             DWORD) {
            auto* self = static_cast<Marked*>(context);
            switch (code & 0x7FFF) {
            case KWPORTCB_OPEN:
            case KWPORTCB_CLOSE: return 1;
            case KWPORTCB_STOPPED: self->live = false; return 0;
            case KWPORTCB_STARTED: ++self->starts; return 0;
            case KWPORTCB_FILL: break;
            default: return 0;
            }
            if (!self->live) ++self->lateFills;
            const short mark = short(self->run.load());
            auto* s = static_cast<short*>(destination);
            for (DWORD f = 0; f < wanted; ++f) {
                s[2 * f] = mark;
                s[2 * f + 1] = short(-mark);
            }
            // Some time in the client, so that stops land inside fills.
            std::atomic<int> spin{0};
            while (spin.fetch_add(1, std::memory_order_relaxed) < int(wanted) * 20) {
            }
            return LONG(wanted);
        }
    } client;
    // The port calls back into the client above: it is closed before the client goes, also
    // when an assertion leaves the test early.
    struct CloseFirst {
        IKWAudioOutPort* port;
        ~CloseFirst() { port->Close(); }
    } closeFirst{port_};
    WAVEFORMATEX f = Pcm16();
    latency_ = k100ms;
    ASSERT_EQ(port_->Open(&f, nullptr, nullptr, nullptr, &latency_, &Marked::Callback, &client), S_OK);
    constexpr int kRuns = 1000;
    std::vector<size_t> stoppedAt;  // captured frames when each run's stop returned
    for (int run = 1; run <= kRuns; ++run) {
        client.run = run;
        client.live = true;
        const int started = client.starts;
        ASSERT_EQ(port_->Start(0), S_OK);
        // Every other run is heard for sure: its pre-roll ends before the card moves.
        if (run % 2 == 0) {
            ASSERT_TRUE(WaitFor([&] { return client.starts > started; }));
        }
        for (int step = 0; step < 1 + run % 4; ++step) {
            VirtualAudio_Advance(kPerFill);
            if (run % 3 == 0) Sleep(0);
        }
        ASSERT_EQ(port_->Stop(), S_OK);
        stoppedAt.push_back(VirtualAudio_ReadCapture(0, nullptr, 0) / 4);
        if (run % 2) VirtualAudio_Advance(kPerFill);  // a stop that stays a while; else a seek
    }
    VirtualAudio_Advance(4 * kPerFill);
    ASSERT_EQ(port_->Close(), S_OK);
    EXPECT_EQ(client.lateFills.load(), 0);
    const std::vector<short> left = CapturedLeft();
    size_t stops = 0;  // runs whose stop came before frame i
    int stale = 0, heard = 0, lastHeard = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        while (stops < stoppedAt.size() && stoppedAt[stops] <= i) ++stops;
        const int mark = left[i];
        if (mark != 0 && mark <= int(stops)) {
            if (++stale <= 3) ADD_FAILURE() << "frame " << i << " plays run " << mark << " after " << stops << " stops";
        }
        if (mark != 0 && mark != lastHeard) {
            ++heard;
            lastHeard = mark;
        }
    }
    EXPECT_EQ(stale, 0);
    EXPECT_GE(heard, kRuns / 2) << "the runs that waited for their start are heard";
}

// The card goes away while playing: the client hears of it once and is asked for nothing
// more; the port still stops and closes.
TEST_F(MmePort, ACardThatGoesAwayIsReportedOnceAndNoLongerPulled) {
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Advise(&sink_, 0, &cookie_), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    Play(4 * kPerFill, 1.0);
    auto lost = [&] {
        const std::vector<DWORD> codes = client_.Codes();
        return std::count(codes.begin(), codes.end(), KWPORTCB_DEVICELOST);
    };
    EXPECT_EQ(VirtualAudio_Vanish(), 1u);
    ASSERT_TRUE(WaitFor([&] { return lost() == 1; }));
    const LONGLONG asked = client_.FillCount();
    VirtualAudio_Advance(4 * kPerFill);
    Sleep(20);
    EXPECT_EQ(client_.FillCount(), asked);
    EXPECT_EQ(lost(), 1);
    EXPECT_EQ(port_->Stop(), S_OK);
    EXPECT_EQ(port_->Close(), S_OK);
}

TEST(MmePortClass, AMapperMadeWithoutDevicesPlaysThroughTheMmePort) {
    IKWAudioDriverClass* c = nullptr;
    {
        NoAudio none;
        ASSERT_EQ(WaveDrvClass_CreateSoundMapper(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&c)), S_OK);
    }
    VirtualAudio audio;
    ASSERT_EQ(c->AcquireDevices(), S_OK);
    const std::vector<IKWAudioOutPort*> ports = WaveDrvClass_OutPortList(c);
    ASSERT_EQ(ports.size(), 1u);
    double rate = 0;
    LONGLONG frames = 0;
    EXPECT_EQ(ports[0]->GetMeasuredRate(&rate, &frames), S_FALSE) << "the MME port measures; closed: nothing yet";
    c->ReleaseDevices();
    c->Release();
}

}  // namespace
