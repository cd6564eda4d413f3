// The plug-in over the JACK bridge and a JACK server of the test's own: the device the bridge
// gives, what the test's client hears of an output port and what an input port hands over of
// the client's ramp, an input worker that falls behind, a port closed while the switch runs,
// a period change and a server that dies while playing.
#include <cmath>
#include <random>

#include "audiodrvs/asio/tests/asiotest.h"
#include "testing/rtalloc.h"

namespace {

using namespace asiotest;

constexpr HRESULT kFormatRefused = static_cast<HRESULT>(0x8004E000u);

// A 1 kHz sine of 16-bit samples (a phase where no sample is 0), handed out as float s/32768
// until its frames are done; then nothing more.
struct SineSource {
    static constexpr int kPeriod = 48;
    float table[kPeriod];
    long total;
    std::atomic<long> given{0};
    std::atomic<int> fills{0};
    std::atomic<int> lost{0};
    std::atomic<int> largest{0};
    std::atomic<int> spinMicroseconds{0};

    explicit SineSource(long frames) : total(frames) {
        for (int i = 0; i < kPeriod; ++i)
            table[i] = float(std::lround(20000.0 * std::sin(2 * M_PI * i / kPeriod + 0.3))) / 32768.0f;
    }
    float Sample(long n) const { return table[n % kPeriod]; }
    static LONG Callback(IKWAudioOutPort*, DWORD message, void* context, DWORD, void* buffer, DWORD frames, DWORD) {
        auto* self = static_cast<SineSource*>(context);
        const DWORD code = message & ~KWPORTCB_FIRST;
        if (code == KWPORTCB_DEVICELOST) self->lost.fetch_add(1);
        if (code != KWPORTCB_FILL) return code == KWPORTCB_OPEN || code == KWPORTCB_CLOSE ? 1 : 0;
        self->fills.fetch_add(1);
        if (int(frames) > self->largest.load()) self->largest.store(int(frames));
        if (const int spin = self->spinMicroseconds.load()) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        const long at = self->given.load();
        const long n = std::min<long>(long(frames), self->total - at);
        auto* out = static_cast<float*>(buffer);
        for (long i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = self->Sample(at + i);
        self->given.store(at + std::max(0L, n));
        return LONG(std::max(0L, n));
    }
};

// What an input port hands over: the left channel's frames in order (room fixed up front) and
// whether each right sample sat half a unit above its left one.
struct RampSink {
    std::vector<float> left;
    std::atomic<size_t> count{0};
    std::atomic<bool> rightOk{true};
    std::atomic<long> rightChecked{0};
    std::atomic<int> holdFirstMs{0};
    explicit RampSink(size_t room) : left(room) {}
    static LONG Callback(IKWAudioInPort*, DWORD message, void* context, DWORD, void* data, DWORD frames) {
        auto* self = static_cast<RampSink*>(context);
        if (message != KWINPORTCB_BLOCK) return 1;
        if (const int hold = self->holdFirstMs.exchange(0))
            std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        const auto* in = static_cast<const float*>(data);
        size_t at = self->count.load();
        for (DWORD i = 0; i < frames && at < self->left.size(); ++i, ++at) {
            self->left[at] = in[2 * i];
            // A right sample is never 0 once wired (it sits half a unit up); a 0 on either side
            // is a frame from before the server took both connections, or the left ramp's wrap.
            if (in[2 * i] == 0.0f || in[2 * i + 1] == 0.0f) continue;
            self->rightChecked.fetch_add(1);
            if (std::fabs(in[2 * i + 1] - in[2 * i] - 0.5f) > 1e-6f) self->rightOk.store(false);
        }
        self->count.store(at);
        return 0;
    }
};

class AsioJack : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveJackd()) GTEST_SKIP() << "jackd is not installed";
        Uninstall();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_TRUE(server_.Start()) << "the JACK server " << server_.Name() << " did not start:\n" << server_.Said();
        InstallBridge(server_.Name());
    }
    void TearDown() override { CoUninitialize(); }

    // The device opened and prepared at 48 kHz with the client; its first output port and
    // input port (one reference each).
    void Open(IKWAudioDevice* d, DeviceClient* client) {
        const WAVEFORMATEX mix = Pcm(48000, 16);
        ASSERT_EQ(d->Acquire(), S_OK);
        ASSERT_EQ(d->Open(&mix, &DeviceClient::Callback, client), S_OK);
    }
    static IKWAudioOutPort* FirstOut(IKWAudioDevice* d) {
        IEnumKWAudioOutPort* e = nullptr;
        IKWAudioOutPort* p = nullptr;
        if (FAILED(d->EnumOutPorts(&e))) return nullptr;
        if (e->Next(1, &p, nullptr) != S_OK) p = nullptr;
        e->Release();
        return p;
    }
    static IKWAudioInPort* FirstIn(IKWAudioDevice* d) {
        IEnumKWAudioInPort* e = nullptr;
        IKWAudioInPort* p = nullptr;
        if (FAILED(d->EnumInPorts(&e))) return nullptr;
        if (e->Next(1, &p, nullptr) != S_OK) p = nullptr;
        e->Release();
        return p;
    }
    static HRESULT OpenOut(IKWAudioOutPort* port, SineSource* source) {
        WAVEFORMATEX f = Pcm(48000, 16);
        KWNANOTIME buffering = 1000000;
        const HRESULT hr = port->Open(&f, nullptr, nullptr, nullptr, &buffering, &SineSource::Callback, source);
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        return hr;
    }
    // Where the sine starts in a recording and how many frames follow it exactly: the
    // recording's first sound must be the source's frame `first` (a whole period at most into
    // it) and every frame after it the next one.
    static void Check(const TestClient& tester, const SineSource& source, long* first, long* run, long* tail) {
        const std::vector<float>& r = tester.Channel(0);
        const long n = long(tester.Recorded());
        long start = 0;
        while (start < n && r[size_t(start)] == 0.0f) ++start;
        *first = -1;
        for (long o = 0; o < 2 * 256 + SineSource::kPeriod && *first < 0; ++o) {
            bool match = true;
            for (long k = 0; k < SineSource::kPeriod && match; ++k)
                match = start + k < n && r[size_t(start + k)] == source.Sample(o + k);
            if (match) *first = o;
        }
        *run = 0;
        if (*first < 0) return;
        while (start + *run < n && *first + *run < source.total &&
               r[size_t(start + *run)] == source.Sample(*first + *run) &&
               tester.Channel(1)[size_t(start + *run)] == r[size_t(start + *run)])
            ++*run;
        *tail = 0;
        while (start + *run + *tail < n && r[size_t(start + *run + *tail)] == 0.0f) ++*tail;
    }

    JackServer server_;
};

TEST_F(AsioJack, TheBridgeIsOneDeviceAtTheServersRateAndPeriod) {
    PlugIn plugIn;
    ASSERT_EQ(plugIn.Names(), (std::vector<std::string>{"JACK Audio Connection Kit"}));
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    KWNANOTIME time = 0;
    EXPECT_EQ(d->GetBufferTime(&time), E_UNEXPECTED);
    ASSERT_EQ(d->Acquire(), S_OK);
    int mn = 0, mx = 0, preferred = 0, granularity = -5;
    ASSERT_EQ(d->GetBufferSizes(&mn, &mx, &preferred, &granularity), S_OK);
    EXPECT_EQ(mn, 512);
    EXPECT_EQ(mx, 512);
    EXPECT_EQ(preferred, 512);
    EXPECT_EQ(granularity, 0);
    ASSERT_EQ(d->GetBufferTime(&time), S_OK);
    EXPECT_EQ(time, 53333);
    int outputs = 0, inputs = 0;
    d->GetPortCounts(&outputs, &inputs);
    EXPECT_EQ(outputs, 1);
    EXPECT_EQ(inputs, 1);
    IKWAudioOutPort* port = FirstOut(d);
    ASSERT_NE(port, nullptr);
    char name[64] = {};
    port->GetName(name, sizeof name);
    EXPECT_STREQ(name, "out_1/out_2");
    port->Release();

    DeviceClient client;
    const WAVEFORMATEX mix = Pcm(48000, 16);
    ASSERT_EQ(d->Open(&mix, &DeviceClient::Callback, &client), S_OK);
    const WAVEFORMATEX cd = Pcm(44100, 16);
    EXPECT_EQ(d->CheckFormat(&cd, TRUE), kFormatRefused);
    EXPECT_EQ(d->CheckFormat(&mix, TRUE), S_OK);
    {
        std::lock_guard<std::mutex> hold(client.lock);
        ASSERT_EQ(client.texts.size(), 1u);
        EXPECT_EQ(client.texts[0],
                  "The ASIO device JACK Audio Connection Kit does not support the current sample rate.");
        EXPECT_EQ(client.messages, (std::vector<DWORD>{0, 1, 15}));
    }
    EXPECT_EQ(d->Close(), S_OK);
    // The open count: two opens and one close leave it open.
    ASSERT_EQ(d->Acquire(), S_OK);
    EXPECT_EQ(d->Unacquire(), S_OK);
    EXPECT_EQ(d->IsFree(), 0);
    EXPECT_EQ(d->Shutdown(), E_UNEXPECTED);
    EXPECT_EQ(d->IsFree(), 1);
    EXPECT_EQ(d->GetBufferTime(&time), E_UNEXPECTED);
    d->Release();
}

// The ramp values of a recording, after the silence before it began, that do not follow the
// one before them.
long RampBreaks(const std::vector<float>& left, size_t n) {
    size_t i = 0;
    while (i < n && left[i] == 0.0f) ++i;
    long breaks = 0;
    for (++i; i < n; ++i) {
        const long a = std::lround(double(left[i - 1]) * 1048576.0), b = std::lround(double(left[i]) * 1048576.0);
        if (b != (a + 1) % 262144) ++breaks;
    }
    return breaks;
}

// The ramp values missing at its breaks (a repeat counts as a whole lap missing).
long long RampSkipped(const std::vector<float>& left, size_t n) {
    size_t i = 0;
    while (i < n && left[i] == 0.0f) ++i;
    long long skipped = 0;
    for (++i; i < n; ++i) {
        const long a = std::lround(double(left[i - 1]) * 1048576.0), b = std::lround(double(left[i]) * 1048576.0);
        skipped += ((b - a - 1) % 262144 + 262144) % 262144;
    }
    return skipped;
}

// The server's own lateness (an xrun: a cycle some client missed) skips or repeats a period
// whoever is to blame; a run that saw one is tried again, at most three times in all, and the
// last one is judged by what an xrun can do.
constexpr int kAttempts = 3;

// One second of the sine through an output port: the tester hears every frame the source
// gave, exactly and in order from its first frame (the pre-rolled half goes out first), and
// silence after it. The switch allocates nothing.
TEST_F(AsioJack, AnOutputPortIsHeardExactly) {
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    DeviceClient client;
    Open(d, &client);
    IKWAudioOutPort* port = FirstOut(d);
    ASSERT_NE(port, nullptr);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SineSource source(48000);
        ASSERT_EQ(OpenOut(port, &source), S_OK);
        TestClient tester(server_.Name(), 48000 * 3);
        ASSERT_TRUE(tester.Ok());
        ASSERT_TRUE(tester.Wire(true));
        ASSERT_EQ(d->AllocateBuffers(), S_OK);
        ASSERT_EQ(port->Pause(), 0);
        ASSERT_EQ(port->Start(0), 0);
        tester.Record(true);
        const long long allocations = kwtest::RealTimeAllocations();
        ASSERT_EQ(d->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return source.given.load() >= source.total; }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        tester.Record(false);
        EXPECT_EQ(kwtest::RealTimeAllocations(), allocations) << "the buffer switch allocated";
        EXPECT_EQ(d->Stop(), S_OK);
        EXPECT_EQ(port->Stop(), 0);
        EXPECT_EQ(port->Close(), S_OK);
        EXPECT_EQ(d->FreeBuffers(), S_OK);
        long first = 0, run = 0, tail = 0;
        Check(tester, source, &first, &run, &tail);
        if (tester.Xruns() && attempt < kAttempts) continue;
        if (tester.Xruns()) {
            EXPECT_GE(first, 0);
            EXPECT_GE(run, 256) << "nothing heard in order";
            break;
        }
        // The sound starts at the source's frame 0.
        EXPECT_EQ(first, 0);
        EXPECT_EQ(first + run, source.total) << "a gap or a repeat after frame " << first + run;
        EXPECT_GE(tail, 256) << "the end is not followed by silence";
        break;
    }
    EXPECT_EQ(port->Close(), S_FALSE);
    EXPECT_EQ(port->Start(0), static_cast<HRESULT>(0x8004E001u));
    port->Release();
    d->Close();
    d->Unacquire();
    d->Release();
}

// The tester's ramp into our inputs arrives through message 960 whole and in order.
TEST_F(AsioJack, AnInputPortHandsOverTheRampInOrder) {
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    DeviceClient client;
    Open(d, &client);
    IKWAudioInPort* port = FirstIn(d);
    ASSERT_NE(port, nullptr);
    const WAVEFORMATEX f = Float32(48000);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        RampSink sink(48000);
        ASSERT_EQ(port->Open(&f, 2000000, &RampSink::Callback, &sink), S_OK);
        EXPECT_EQ(port->Open(&f, 2000000, &RampSink::Callback, &sink), static_cast<HRESULT>(0x80040964u));
        TestClient tester(server_.Name());
        ASSERT_TRUE(tester.Ok());
        ASSERT_TRUE(tester.Wire(false));
        ASSERT_EQ(d->AllocateBuffers(), S_OK);
        ASSERT_EQ(port->Start(), 0);
        ASSERT_EQ(d->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return sink.count.load() >= sink.left.size(); }, 5000));
        EXPECT_EQ(d->Stop(), S_OK);
        LONGLONG dropped = -1;
        EXPECT_EQ(port->GetProperty(KWPORTPROP_DROPPED_FRAMES, &dropped), S_OK);
        EXPECT_EQ(dropped, 0);
        float peaks[2] = {-1, -1};
        EXPECT_EQ(port->GetPeaks(peaks), S_OK);
        EXPECT_GT(peaks[1], 0.5f);
        EXPECT_EQ(port->Close(), S_OK);
        EXPECT_EQ(d->FreeBuffers(), S_OK);
        const long breaks = RampBreaks(sink.left, sink.left.size());
        if (tester.Xruns() && attempt < kAttempts) continue;
        // A cycle the server ran past a late client can pair one port's new buffer with the
        // other's old one: the sides are judged in a run kept in time.
        if (!tester.Xruns()) {
            EXPECT_TRUE(sink.rightOk.load());
        }
        EXPECT_LE(breaks, 2 * tester.Xruns()) << tester.Xruns() << " xruns";
        break;
    }
    port->Release();
    d->Close();
    d->Unacquire();
    d->Release();
}

// An input worker held for 100 ms by its client behind a ring of 20 ms: the switch goes on
// (the output is heard without a gap), the frames that did not fit are dropped and counted,
// and what arrives is in order on both sides of the drop.
TEST_F(AsioJack, AHeldInputWorkerNeverStallsTheSwitch) {
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    DeviceClient client;
    Open(d, &client);
    IKWAudioOutPort* out = FirstOut(d);
    IKWAudioInPort* in = FirstIn(d);
    ASSERT_TRUE(out && in);
    const WAVEFORMATEX f = Float32(48000);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        SineSource source(24000);
        ASSERT_EQ(OpenOut(out, &source), S_OK);
        RampSink sink(48000 * 2);
        sink.holdFirstMs.store(100);
        ASSERT_EQ(in->Open(&f, 200000, &RampSink::Callback, &sink), S_OK);
        TestClient tester(server_.Name(), 48000 * 2);
        TestClient player(server_.Name(), 1, "player");
        ASSERT_TRUE(tester.Ok() && player.Ok());
        ASSERT_TRUE(tester.Wire(true));
        ASSERT_TRUE(player.Wire(false));
        ASSERT_EQ(d->AllocateBuffers(), S_OK);
        out->Pause();
        out->Start(0);
        in->Start();
        tester.Record(true);
        ASSERT_EQ(d->Play(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return source.given.load() >= source.total && sink.count.load() >= 4800; }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        tester.Record(false);
        d->Stop();
        out->Stop();
        EXPECT_EQ(out->Close(), S_OK);
        LONGLONG dropped = 0;
        EXPECT_EQ(in->GetProperty(KWPORTPROP_DROPPED_FRAMES, &dropped), S_OK);
        EXPECT_EQ(in->Close(), S_OK);
        EXPECT_EQ(d->FreeBuffers(), S_OK);
        EXPECT_GT(dropped, 0);
        EXPECT_GT(sink.rightChecked.load(), 0);
        long first = 0, run = 0, tail = 0;
        Check(tester, source, &first, &run, &tail);
        const long breaks = RampBreaks(sink.left, sink.count.load());
        const int xruns = tester.Xruns() + player.Xruns();
        if (xruns && attempt < kAttempts) continue;
        if (!xruns) {
            EXPECT_EQ(first + run, source.total) << "the output stalled after frame " << first + run;
            EXPECT_TRUE(sink.rightOk.load());
        }
        EXPECT_GE(breaks, 1) << "no drop seen in the frames handed over";
        if (!xruns) {
            // No frame the switch took goes missing uncounted: the ramp misses no more than
            // the dropped ones (frames dropped after the last one handed over do not show).
            const long long skipped = RampSkipped(sink.left, sink.count.load());
            EXPECT_GE(skipped, 1);
            EXPECT_LE(skipped, dropped);
        }
        EXPECT_LE(breaks, 1 + 2 * xruns) << "frames out of order besides the one drop";
        break;
    }
    out->Release();
    in->Release();
    d->Close();
    d->Unacquire();
    d->Release();
}

// Ports closed while the switch is filling them, many times over at random moments: the
// close waits for the switch to leave the port before its memory goes.
TEST_F(AsioJack, APortClosedDuringASwitchIsSafe) {
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    DeviceClient client;
    Open(d, &client);
    IKWAudioOutPort* out = FirstOut(d);
    IKWAudioInPort* in = FirstIn(d);
    ASSERT_TRUE(out && in);
    TestClient tester(server_.Name());
    ASSERT_TRUE(tester.Ok());
    std::mt19937 random(7);
    SineSource source(1L << 30);
    source.spinMicroseconds.store(800);  // the switch stays inside the port a while
    RampSink sink(1);
    const WAVEFORMATEX f = Float32(48000);
    for (int round = 0; round < 12; ++round) {
        ASSERT_EQ(OpenOut(out, &source), S_OK);
        ASSERT_EQ(in->Open(&f, 1000000, &RampSink::Callback, &sink), S_OK);
        ASSERT_EQ(d->AllocateBuffers(), S_OK);
        out->Start(0);
        in->Start();
        const int fills = source.fills.load();
        ASSERT_EQ(d->Start(0, 0), S_OK);
        ASSERT_TRUE(WaitFor([&] { return source.fills.load() > fills; }, 2000));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
        EXPECT_EQ(out->Close(), S_OK);
        EXPECT_EQ(in->Close(), S_OK);
        d->Stop();
        d->FreeBuffers();
    }
    out->Release();
    in->Release();
    d->Close();
    d->Unacquire();
    d->Release();
}

// The server's period changed to 512 while playing: the device runs its reset (12, then 13)
// and play goes on at the new period.
TEST_F(AsioJack, APeriodChangeWhilePlayingResetsAndPlayGoesOn) {
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    DeviceClient client;
    Open(d, &client);
    IKWAudioOutPort* port = FirstOut(d);
    ASSERT_NE(port, nullptr);
    SineSource source(1L << 30);
    ASSERT_EQ(OpenOut(port, &source), S_OK);
    TestClient tester(server_.Name());
    ASSERT_TRUE(tester.Ok());
    ASSERT_EQ(d->AllocateBuffers(), S_OK);
    port->Pause();
    port->Start(0);
    ASSERT_EQ(d->Play(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return source.fills.load() > 4; }, 2000));
    EXPECT_EQ(source.largest.load(), 256);
    ASSERT_EQ(jack_set_buffer_size(tester.Client(), 512), 0);
    ASSERT_TRUE(WaitFor([&] { return client.Has(KWDEVCB_FORMATCHANGED); }, 3000)) << "no reset";
    {
        std::lock_guard<std::mutex> hold(client.lock);
        const auto twelve = std::find(client.messages.begin(), client.messages.end(), 12u);
        const auto thirteen = std::find(client.messages.begin(), client.messages.end(), 13u);
        EXPECT_LT(twelve - client.messages.begin(), thirteen - client.messages.begin());
    }
    const int fills = source.fills.load();
    ASSERT_TRUE(WaitFor([&] { return source.fills.load() > fills + 4; }, 2000)) << "play did not go on";
    EXPECT_EQ(source.largest.load(), 512);
    int mn = 0, mx = 0, preferred = 0;
    ASSERT_EQ(d->GetBufferSizes(&mn, &mx, &preferred, nullptr), S_OK);
    EXPECT_EQ(preferred, 1024);
    d->Stop();
    port->Stop();
    port->Close();
    port->Release();
    d->FreeBuffers();
    d->Close();
    d->Unacquire();
    d->Release();
}

// A server killed while playing: the port's client hears of the lost device within a second.
TEST_F(AsioJack, AServerKilledWhilePlayingIsReportedLost) {
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    DeviceClient client;
    Open(d, &client);
    IKWAudioOutPort* port = FirstOut(d);
    ASSERT_NE(port, nullptr);
    SineSource source(1L << 30);
    ASSERT_EQ(OpenOut(port, &source), S_OK);
    ASSERT_EQ(d->AllocateBuffers(), S_OK);
    port->Pause();
    port->Start(0);
    ASSERT_EQ(d->Play(), S_OK);
    ASSERT_TRUE(WaitFor([&] { return source.fills.load() > 4; }, 2000));
    const auto killed = std::chrono::steady_clock::now();
    server_.Kill(SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return source.lost.load() > 0; }, 3000)) << "the loss was not reported";
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(1));
    EXPECT_EQ(source.lost.load(), 1);
    d->Stop();
    port->Stop();
    port->Close();
    port->Release();
    d->FreeBuffers();
    d->Close();
    d->Unacquire();
    d->Release();
}

}  // namespace
