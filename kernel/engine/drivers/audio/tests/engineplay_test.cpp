// The engine's mixer playing through the wave port on the virtual device hears exactly what
// it hears through the engine's test driver: the same generated client, the same latency,
// compared sample by sample.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kernel/engine/drivers/audio/tests/drvtesthelp.h"
#include "kernel/engine/drivers/audio/tests/portdevice.h"
#include "kernel/engine/tests/enginerig.h"

using namespace drvtest;

namespace {

constexpr LONGLONG k100ms = 1000000;
constexpr DWORD kFpb = 1102;

// A port that passes everything to the wave port and counts the frames its client handed
// over, so the test knows when the servicing thread has refilled a buffer.
class CountingPort : public KwComObject<IKWAudioOutPort> {
public:
    explicit CountingPort(IKWAudioOutPort* inner) : inner_(inner) { inner_->AddRef(); }
    ~CountingPort() override { inner_->Release(); }
    LONGLONG Handed() const { return handed_.load(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioOutPort);
    }
    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* s, DWORD d, DWORD* c) override { return inner_->Advise(s, d, c); }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD c) override { return inner_->Unadvise(c); }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD v) override { return inner_->ReservedA(v); }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD v) override { return inner_->ReservedB(v); }
    HRESULT STDMETHODCALLTYPE GetName(char* b, DWORD n) override { return inner_->GetName(b, n); }
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* f) override { return inner_->CheckFormat(f); }
    HRESULT STDMETHODCALLTYPE Open(WAVEFORMATEX* f, void** b, DWORD* fr, DWORD* c, KWNANOTIME* l, KWAUDIOPORTCB cb,
                                   void* ctx) override {
        callback_ = cb;
        context_ = ctx;
        return inner_->Open(f, b, fr, c, l, &CountingPort::Relay, this);
    }
    HRESULT STDMETHODCALLTYPE Close() override { return inner_->Close(); }
    HRESULT STDMETHODCALLTYPE Start(DWORD ms) override { return inner_->Start(ms); }
    HRESULT STDMETHODCALLTYPE Stop() override { return inner_->Stop(); }
    HRESULT STDMETHODCALLTYPE Pause() override { return inner_->Pause(); }
    HRESULT STDMETHODCALLTYPE Write(void* d, DWORD f) override { return inner_->Write(d, f); }
    HRESULT STDMETHODCALLTYPE GetDevicePosition(LONGLONG* f) override { return inner_->GetDevicePosition(f); }
    HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* t) override { return inner_->GetPositionTime(t); }
    HRESULT STDMETHODCALLTYPE GetStreamTime(KWNANOTIME* t) override { return inner_->GetStreamTime(t); }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* f) override { return inner_->GetPosition(f); }
    HRESULT STDMETHODCALLTYPE SetRate(double r) override { return inner_->SetRate(r); }
    HRESULT STDMETHODCALLTYPE GetMeasuredRate(double* r, LONGLONG* f) override { return inner_->GetMeasuredRate(r, f); }
    HRESULT STDMETHODCALLTYPE SetLatency(KWNANOTIME t) override { return inner_->SetLatency(t); }
    HRESULT STDMETHODCALLTYPE GetLatency(KWNANOTIME* t) override { return inner_->GetLatency(t); }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* v) override { return inner_->GetProperty(id, v); }
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* v) override { return inner_->SetProperty(id, v); }
    HRESULT STDMETHODCALLTYPE LinkPort(IUnknown* p) override { return inner_->LinkPort(p); }
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock* c) override { return inner_->SetClock(c); }

private:
    static LONG Relay(IKWAudioOutPort*, DWORD code, void* context, DWORD a, void* b, DWORD c, DWORD d) {
        auto* self = static_cast<CountingPort*>(context);
        const LONG r = self->callback_(self, code, self->context_, a, b, c, d);
        if ((code & 0x7FFF) == KWPORTCB_FILL && r > 0) self->handed_ += r;
        return r;
    }
    IKWAudioOutPort* inner_;
    KWAUDIOPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    std::atomic<LONGLONG> handed_{0};
};

// A mixer over a device, prepared and started at sample 0 with the master bus rendering the
// generated signal.
struct Player {
    KwMixer* mixer;
    TestClient client;

    explicit Player(IKWAudioDevice* device) {
        mixer = KwMixer::ConstructForDevice(device);
        mixer->AddRef();
        EXPECT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
        mixer->InstallCallbacks(&TestClient::Callback, &client, nullptr);
        const WAVEFORMATEX f = TestFloatFormat(2);
        mixer->SetDeviceAudioFormat(&f, FALSE);
        LONGLONG latency = k100ms;
        mixer->SetPref(6, &latency);
        device->Open(&f, &MixerObj_OnDeviceEvent, mixer);
        client.weights[mixer->MasterBuses()[0]] = 1.0f;
        EXPECT_EQ(mixer->PrepareBuses(), S_OK);
        for (KwHardwareBus* h : mixer->HardwareBuses()) {
            EXPECT_EQ(h->Open(0), S_OK);
            EXPECT_EQ(h->Cue(0), S_OK);
            EXPECT_EQ(h->Start(0), S_OK);
        }
    }
    ~Player() {
        for (KwHardwareBus* h : mixer->HardwareBuses()) {
            h->Stop();
            h->Close();
        }
        mixer->UnprepareBuses();
        mixer->Release();
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
};

TEST(EnginePlay, TheWavePortPlaysExactlyWhatTheTestDriverPlays) {
    constexpr int kBuffers = 12;
    std::vector<float> throughTestDriver;
    {
        auto* device = new KwTestAudioDevice(1, int(kFpb));
        device->AddRef();
        {
            Player player(device);
            for (int i = 0; i < kBuffers; ++i) device->Port(0)->Advance(kFpb);
            throughTestDriver = device->Port(0)->Captured();
        }
        device->Release();
    }
    ASSERT_EQ(throughTestDriver.size(), size_t(kBuffers) * kFpb * 2);
    EXPECT_EQ(throughTestDriver, Expected(Range(0, LONGLONG(kBuffers) * kFpb), 1.0f));

    VirtualAudio audio("formats=float");
    IKWAudioDriverClass* c = nullptr;
    ASSERT_EQ(WaveDrvClass_CreateClassic(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&c)), S_OK);
    ASSERT_EQ(c->AcquireDevices(), S_OK);
    auto* port = new CountingPort(WaveDrvClass_OutPortList(c).at(0));
    port->AddRef();
    auto* device = new OnePortDevice(port, int(kFpb));
    device->AddRef();
    {
        Player player(device);
        // The port took four buffers of 1,102 frames in its pre-roll; each buffer played
        // brings one more fill.
        for (int i = 0; i < kBuffers; ++i) {
            VirtualAudio_Advance(kFpb);
            ASSERT_TRUE(WaitFor([&] { return port->Handed() >= LONGLONG(4 + i + 1) * kFpb; }));
        }
        const SIZE_T bytes = size_t(kBuffers) * kFpb * 2 * sizeof(float);
        std::vector<float> played(bytes / sizeof(float));
        ASSERT_EQ(VirtualAudio_ReadCapture(0, played.data(), bytes), bytes);
        EXPECT_EQ(played, throughTestDriver);
    }
    device->Release();
    port->Release();
    c->ReleaseDevices();
    c->Release();
}

// The card goes away under a playing mixer: the wave port's report reaches the mixer within a
// second (the transport's monitor ends the run from there), and the user's next choice, the
// null port, plays on.
TEST(EnginePlay, ACardThatGoesAwayReachesTheMixerAndTheNullPortPlaysOn) {
    VirtualAudio audio("formats=float");
    IKWAudioDriverClass* c = nullptr;
    ASSERT_EQ(WaveDrvClass_CreateClassic(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&c)), S_OK);
    ASSERT_EQ(c->AcquireDevices(), S_OK);
    auto* port = new CountingPort(WaveDrvClass_OutPortList(c).at(0));
    port->AddRef();
    auto* device = new OnePortDevice(port, int(kFpb));
    device->AddRef();
    {
        Player player(device);
        VirtualAudio_Advance(kFpb);
        ASSERT_TRUE(WaitFor([&] { return port->Handed() >= 5 * LONGLONG(kFpb); }));
        EXPECT_FALSE(player.mixer->TakeDeviceLost());
        const DWORD lostAt = GetTickCount();
        EXPECT_EQ(VirtualAudio_Vanish(), 1u);
        bool heard = false;
        while (!(heard = player.mixer->TakeDeviceLost()) && GetTickCount() - lostAt < 1000) Sleep(1);
        EXPECT_TRUE(heard) << "within a second";
    }
    device->Release();
    port->Release();
    c->ReleaseDevices();
    c->Release();

    IKWAudioOutPort* nullPort = NullOutPort_Create(WAVE_MAPPER);
    ASSERT_NE(nullPort, nullptr);
    auto* null = new CountingPort(nullPort);
    null->AddRef();
    nullPort->Release();
    auto* nullDevice = new OnePortDevice(null, int(kFpb));
    nullDevice->AddRef();
    {
        Player player(nullDevice);
        // Paced by the clock: more than the pre-roll comes within a second or so.
        EXPECT_TRUE(WaitFor([&] { return null->Handed() >= 6 * LONGLONG(kFpb); }));
        EXPECT_FALSE(player.mixer->TakeDeviceLost());
    }
    nullDevice->Release();
    null->Release();
}

}  // namespace

// A mixer over a whole wave class opens it with the class's worker serving the ports (its
// default options), not a worker per port.
TEST(EnginePlay, AMixerOverAWaveClassHasTheClassWorkerServeItsPorts) {
    VirtualAudio audio;
    IKWAudioDriverClass* waveClass = nullptr;
    ASSERT_EQ(WaveDrvClass_CreateClassic(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&waveClass)), S_OK);
    EXPECT_EQ(waveClass->GetClassFlag(), 1) << "a class on its own lets its ports serve themselves";
    KwMixer* mixer = KwMixer::ConstructForClass(waveClass);
    ASSERT_NE(mixer, nullptr);
    mixer->AddRef();
    EXPECT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
    EXPECT_EQ(waveClass->GetClassFlag(), 0);
    mixer->Release();
    waveClass->Release();
}
