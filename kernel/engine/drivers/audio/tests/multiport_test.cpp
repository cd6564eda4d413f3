// The multi-port and surround output devices on the virtual card with the hand-advanced
// clock: a six-channel card as three stereo ports whose blocks come out interleaved at their
// channel pairs; ports that stop or give short blocks heard as silence there; Play that keeps
// the card fed; the card's input pairs recorded as stereo ports; the surround layouts (5.1 and
// quad) with their port names and channels.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/engine/drivers/audio/tests/drvtesthelp.h"
#include "kernel/engine/drivers/audio/waveoutdev.h"
#include "kernel/foundation/timetext.h"

using namespace drvtest;

namespace {

constexpr KWNANOTIME k100ms = 1000000;
constexpr DWORD kTotal = 4410;  // 100 ms at 44.1 kHz
constexpr DWORD kFpb = kTotal / 2;

// Port p's signal: frame k is p * 10000 + k mod 5000 on the left, its negative on the right.
short PortSample(UINT pair, LONGLONG frame) { return short(pair * 10000 + frame % 5000 + 1); }

// The client of one port: renders its pair's signal until it has given `budget` frames
// (then answers 0: it ran dry), counting what it gave.
struct PairClient {
    UINT pair = 0;
    std::atomic<bool> failing{false};  // answers -2 (a failure) to every fill
    std::atomic<LONGLONG> budget{1LL << 40};
    std::atomic<LONGLONG> rendered{0};
    std::atomic<int> firstMarks{0};

    static LONG Callback(IKWAudioOutPort*, DWORD code, void* context, DWORD, void* destination, DWORD wanted,
                         DWORD) {
        auto* self = static_cast<PairClient*>(context);
        if ((code & 0x7FFF) == KWPORTCB_OPEN || (code & 0x7FFF) == KWPORTCB_CLOSE) return 1;
        if ((code & 0x7FFF) != KWPORTCB_FILL) return 0;
        if (code & KWPORTCB_FIRST) ++self->firstMarks;
        if (self->failing) return -2;
        const DWORD n = DWORD(std::min<LONGLONG>(wanted, self->budget - self->rendered));
        auto* s = static_cast<short*>(destination);
        const LONGLONG from = self->rendered;
        for (DWORD f = 0; f < n; ++f) {
            s[2 * f] = PortSample(self->pair, from + f);
            s[2 * f + 1] = short(-PortSample(self->pair, from + f));
        }
        self->rendered += n;
        return LONG(n);
    }
};

HRESULT DeviceEvents(IKWAudioDevice*, DWORD, void*, ULONG_PTR, ULONG_PTR) { return S_OK; }

class MultiPort : public ::testing::Test {
protected:
    // The class's one device over a virtual card.
    void Make(bool surround, const std::string& extra) {
        audio_ = std::make_unique<VirtualAudio>(extra);
        const auto create = surround ? WaveDrvClass_CreateSurroundMapper : WaveDrvClass_CreateMultiPort;
        ASSERT_EQ(create(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&class_)), S_OK);
        IEnumKWAudioDevice* devices = nullptr;
        ASSERT_EQ(class_->EnumDevices(&devices), S_OK);
        ASSERT_EQ(devices->Next(1, &device_, nullptr), S_OK);
        IKWAudioDevice* more = nullptr;
        EXPECT_EQ(devices->Next(1, &more, nullptr), S_FALSE);
        devices->Release();
    }
    void TearDown() override {
        for (IKWAudioOutPort* p : ports_) {
            p->Close();
            p->Release();
        }
        if (device_) {
            device_->Stop();
            device_->FreeBuffers();
            device_->Close();
            device_->Unacquire();
            device_->Release();
        }
        if (class_) class_->Release();
        audio_.reset();
    }
    std::vector<std::string> Names() {
        IEnumKWAudioOutPort* e = nullptr;
        EXPECT_EQ(device_->EnumOutPorts(&e), S_OK);
        std::vector<std::string> names = PortNames(e);
        e->Release();
        return names;
    }
    // Opens the device and every port (each with its own client), prepares and pre-rolls.
    void OpenAll() {
        ASSERT_EQ(device_->Acquire(), S_OK);
        ASSERT_EQ(device_->SetBufferDuration(k100ms), S_OK);
        const WAVEFORMATEX f = Pcm16();
        ASSERT_EQ(device_->Open(&f, &DeviceEvents, nullptr), S_OK);
        IEnumKWAudioOutPort* e = nullptr;
        ASSERT_EQ(device_->EnumOutPorts(&e), S_OK);
        IKWAudioOutPort* p = nullptr;
        while (e->Next(1, &p, nullptr) == S_OK) ports_.push_back(p);
        e->Release();
        clients_ = std::vector<PairClient>(ports_.size());
        for (size_t i = 0; i < ports_.size(); ++i) {
            clients_[i].pair = UINT(i);
            WAVEFORMATEX pf = Pcm16();
            KWNANOTIME latency = k100ms;
            ASSERT_EQ(ports_[i]->Open(&pf, nullptr, nullptr, nullptr, &latency, &PairClient::Callback, &clients_[i]),
                      S_OK);
        }
        ASSERT_EQ(device_->AllocateBuffers(), S_OK);
        for (IKWAudioOutPort* port : ports_) ASSERT_EQ(port->Pause(), S_OK);
    }
    void StartAll() {
        ASSERT_EQ(device_->PreRoll(0, 0), S_OK);
        for (IKWAudioOutPort* port : ports_) ASSERT_EQ(port->Start(0), S_OK);
        ASSERT_EQ(device_->Start(0, 0), S_OK);
    }
    // Plays `buffers` card buffers, waiting for the worker to refill each.
    void PlayBuffers(int buffers) {
        for (int i = 0; i < buffers; ++i) {
            const LONGLONG before = clients_[0].rendered;
            VirtualAudio_Advance(kFpb);
            ASSERT_TRUE(WaitFor([&] { return clients_[0].rendered >= before + kFpb; })) << "buffer " << i;
        }
    }
    // The captured stream's samples and its channel count.
    std::vector<short> Captured(WORD* channels) {
        WAVEFORMATEX f{};
        EXPECT_TRUE(VirtualAudio_CaptureFormat(&f));
        *channels = f.nChannels;
        EXPECT_EQ(f.wBitsPerSample, 16);
        std::vector<short> all(VirtualAudio_ReadCapture(0, nullptr, 0) / 2);
        VirtualAudio_ReadCapture(0, all.data(), all.size() * 2);
        return all;
    }

    std::unique_ptr<VirtualAudio> audio_;
    IKWAudioDriverClass* class_ = nullptr;
    IKWAudioDevice* device_ = nullptr;
    std::vector<IKWAudioOutPort*> ports_;
    std::vector<PairClient> clients_;
};

TEST_F(MultiPort, ASixChannelCardIsThreeStereoPortsInterleavedOnTheirPairs) {
    Make(false, "channels=6");
    AUDIODRVMODEL model = -1;
    EXPECT_EQ(device_->GetModel(&model), S_OK);
    EXPECT_EQ(model, AUDIODRV_MULTIPORT);
    int outs = -1, ins = -1;
    EXPECT_EQ(device_->GetPortCounts(&outs, &ins), S_OK);
    EXPECT_EQ(outs, 3);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Card A 1/2", "Card A 3/4", "Card A 5/6"}));
    int preferred = 0;
    EXPECT_EQ(device_->GetBufferSizes(nullptr, nullptr, &preferred, nullptr), E_UNEXPECTED);

    OpenAll();
    StartAll();
    PlayBuffers(6);
    LONGLONG position = -1;
    EXPECT_EQ(device_->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 6 * kFpb);
    EXPECT_EQ(ports_[2]->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 6 * kFpb);

    WORD channels = 0;
    const std::vector<short> played = Captured(&channels);
    ASSERT_EQ(channels, 6);
    ASSERT_GE(played.size(), size_t(6) * 6 * kFpb);
    for (LONGLONG k = 0; k < 6 * kFpb; ++k)
        for (UINT pair = 0; pair < 3; ++pair) {
            ASSERT_EQ(played[6 * k + 2 * pair], PortSample(pair, k)) << "frame " << k << " pair " << pair;
            ASSERT_EQ(played[6 * k + 2 * pair + 1], -PortSample(pair, k)) << "frame " << k << " pair " << pair;
        }
    // Only the first port rendered into a buffer is told it is the buffer's first render:
    // the pre-roll marks its first buffer, the worker every buffer it refills.
    EXPECT_EQ(clients_[0].firstMarks, 7);
    EXPECT_EQ(clients_[1].firstMarks, 0);
}

// The card's input device of six channels gives three stereo ports named like the outputs;
// the port of pair 3/4 records exactly channels 2 and 3 of the card's frames. The card records
// the four channels that pair needs, and its input ramp gives interleaved sample k the value
// k mod 32768, so frame f of the pair holds 4f + 2 and 4f + 3.
TEST_F(MultiPort, TheCardsInputPairsAreStereoPortsOfTheirOwnChannels) {
    Make(false, "channels=6;input=ramp");
    int outs = -1, ins = -1;
    EXPECT_EQ(device_->GetPortCounts(&outs, &ins), S_OK);
    EXPECT_EQ(ins, 3);
    IEnumKWAudioInPort* e = nullptr;
    ASSERT_EQ(device_->EnumInPorts(&e), S_OK);
    std::vector<IKWAudioInPort*> inputs;
    IKWAudioInPort* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) inputs.push_back(p);
    e->Release();
    ASSERT_EQ(inputs.size(), 3u);
    std::vector<std::string> names;
    for (IKWAudioInPort* in : inputs) {
        char name[260] = {};
        in->GetName(name, sizeof name);
        names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Card A 1/2", "Card A 3/4", "Card A 5/6"}));

    struct Recorder {
        std::mutex lock;
        std::vector<short> samples;
        static LONG Callback(IKWAudioInPort*, DWORD code, void* context, DWORD, void* data, DWORD n) {
            if (code != KWINPORTCB_BLOCK) return 1;
            auto* self = static_cast<Recorder*>(context);
            std::lock_guard<std::mutex> hold(self->lock);
            const size_t at = self->samples.size();
            self->samples.resize(at + 2 * n);
            std::memcpy(self->samples.data() + at, data, 4 * size_t(n));
            return KWINPORTCB_REQUEUE;
        }
        size_t Count() {
            std::lock_guard<std::mutex> hold(lock);
            return samples.size();
        }
    } recorder;
    constexpr DWORD kInFrames = kTotal / 16;  // the port's sixteen buffers of 100 ms
    WAVEFORMATEX f = Pcm16();
    IKWAudioInPort* pair1 = inputs[1];
    ASSERT_EQ(pair1->Open(&f, k100ms, &Recorder::Callback, &recorder), S_OK);
    EXPECT_EQ(f.nChannels, 2);
    ASSERT_EQ(pair1->Start(), S_OK);
    for (int i = 1; i <= 8; ++i) {
        VirtualAudio_Advance(kInFrames);
        ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= size_t(2 * kInFrames * i); })) << i;
    }
    float peaks[2] = {};
    EXPECT_EQ(pair1->GetPeaks(peaks), S_OK);
    EXPECT_GT(peaks[0], 0.0f);
    ASSERT_EQ(pair1->Stop(), S_OK);
    ASSERT_EQ(pair1->Close(), S_OK);
    std::lock_guard<std::mutex> hold(recorder.lock);
    ASSERT_EQ(recorder.samples.size(), size_t(2 * 8 * kInFrames));
    for (LONGLONG k = 0; k < 8 * kInFrames; ++k) {
        ASSERT_EQ(recorder.samples[2 * k], short((4 * k + 2) % 32768)) << "frame " << k;
        ASSERT_EQ(recorder.samples[2 * k + 1], short((4 * k + 3) % 32768)) << "frame " << k;
    }
    for (IKWAudioInPort* in : inputs) in->Release();
}

// A stopped port and a port that gives less than the buffer are silence there, and the
// other ports lose nothing: the card plays whole buffers.
TEST_F(MultiPort, AStoppedOrShortPortIsSilenceAndTheOthersKeepTheirPlace) {
    Make(false, "channels=6");
    OpenAll();
    clients_[2].budget = 3000;  // pair 2 runs dry within the second buffer
    StartAll();
    PlayBuffers(2);
    ASSERT_EQ(ports_[1]->Stop(), S_OK);
    const LONGLONG stoppedAt = clients_[1].rendered;
    PlayBuffers(4);
    EXPECT_EQ(clients_[1].rendered, stoppedAt);

    WORD channels = 0;
    const std::vector<short> played = Captured(&channels);
    ASSERT_EQ(channels, 6);
    ASSERT_GE(played.size(), size_t(6) * 6 * kFpb);
    for (LONGLONG k = 0; k < 6 * kFpb; ++k) {
        ASSERT_EQ(played[6 * k], PortSample(0, k)) << k;
        // Pair 1 played until its stop took effect (the two pre-rolled and two refilled
        // buffers), then silence.
        ASSERT_EQ(played[6 * k + 2], k < 4 * kFpb ? PortSample(1, k) : 0) << k;
        // Pair 2: what it gave, then silence, never a replay of an earlier buffer.
        ASSERT_EQ(played[6 * k + 4], k < 3000 ? PortSample(2, k) : 0) << k;
        ASSERT_EQ(played[6 * k + 5], k < 3000 ? -PortSample(2, k) : 0) << k;
    }
}

// One port whose client fails its fills: its pair is silent, and the card goes on feeding
// the other ports.
TEST_F(MultiPort, AFailingPortIsSilenceAndDoesNotStallTheOthers) {
    Make(false, "channels=6");
    OpenAll();
    StartAll();
    PlayBuffers(1);
    clients_[0].failing = true;
    const LONGLONG before = clients_[1].rendered;
    for (int i = 0; i < 3; ++i) {
        const LONGLONG at = clients_[1].rendered;
        VirtualAudio_Advance(kFpb);
        ASSERT_TRUE(WaitFor([&] { return clients_[1].rendered >= at + kFpb; })) << "buffer " << i;
    }
    EXPECT_EQ(clients_[1].rendered, before + 3 * LONGLONG(kFpb));
    // The card fills its pairs one after another: the third port may still be in the fill
    // that fed the second, but it is fed as far.
    EXPECT_TRUE(WaitFor([&] { return clients_[2].rendered == clients_[1].rendered; }))
        << clients_[2].rendered << " against " << clients_[1].rendered;
}

// Monitoring starts the card with Play: it must go on refilling after the two pre-rolled
// buffers, not fall silent.
TEST_F(MultiPort, PlayKeepsTheCardFedAfterThePreroll) {
    Make(false, "channels=6");
    OpenAll();
    for (IKWAudioOutPort* port : ports_) ASSERT_EQ(port->Start(0), S_OK);
    ASSERT_EQ(device_->Play(), S_OK);
    PlayBuffers(5);
    EXPECT_EQ(clients_[0].rendered, 7 * LONGLONG(kFpb));
    LONGLONG position = 0;
    EXPECT_EQ(device_->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 5 * kFpb);
    WORD channels = 0;
    const std::vector<short> played = Captured(&channels);
    ASSERT_GE(played.size(), size_t(6) * 5 * kFpb);
    EXPECT_EQ(played[6 * (5 * kFpb - 1)], PortSample(0, 5 * kFpb - 1));
}

TEST_F(MultiPort, OnlyTheHighestOpenPairDecidesTheCardsChannels) {
    Make(false, "channels=6");
    ASSERT_EQ(device_->Acquire(), S_OK);
    ASSERT_EQ(device_->SetBufferDuration(k100ms), S_OK);
    const WAVEFORMATEX f = Pcm16();
    ASSERT_EQ(device_->Open(&f, &DeviceEvents, nullptr), S_OK);
    EXPECT_EQ(device_->Open(&f, nullptr, nullptr), S_OK) << "open twice keeps the first";
    // No port open: nothing to play.
    EXPECT_EQ(device_->AllocateBuffers(), E_UNEXPECTED);
    IEnumKWAudioOutPort* e = nullptr;
    ASSERT_EQ(device_->EnumOutPorts(&e), S_OK);
    IKWAudioOutPort* p = nullptr;
    ASSERT_EQ(e->Skip(1), S_OK);
    ASSERT_EQ(e->Next(1, &p, nullptr), S_OK);
    e->Release();
    ports_.push_back(p);
    clients_ = std::vector<PairClient>(1);
    clients_[0].pair = 1;
    WAVEFORMATEX pf = Pcm16();
    ASSERT_EQ(p->Open(&pf, nullptr, nullptr, nullptr, nullptr, &PairClient::Callback, &clients_[0]), S_OK);
    EXPECT_EQ(p->Open(&pf, nullptr, nullptr, nullptr, nullptr, &PairClient::Callback, &clients_[0]),
              static_cast<HRESULT>(0x8004E004u));
    ASSERT_EQ(device_->AllocateBuffers(), S_OK);
    EXPECT_EQ(device_->Start(0, 0), static_cast<HRESULT>(0x8004E001u)) << "not pre-rolled";
    ASSERT_EQ(p->Pause(), S_OK);
    ASSERT_EQ(device_->PreRoll(0, 0), S_OK);
    ASSERT_EQ(p->Start(0), S_OK);
    ASSERT_EQ(device_->Start(0, 0), S_OK);
    PlayBuffers(1);
    WORD channels = 0;
    const std::vector<short> played = Captured(&channels);
    ASSERT_EQ(channels, 4);
    for (LONGLONG k = 0; k < kFpb; ++k) {
        ASSERT_EQ(played[4 * k], 0) << "the idle pair is silent";
        ASSERT_EQ(played[4 * k + 2], PortSample(1, k));
    }
    ASSERT_EQ(device_->Stop(), S_OK);
    EXPECT_EQ(device_->Start(0, 0), static_cast<HRESULT>(0x8004E001u)) << "stopped, not pre-rolled";
}

// A pair's port passes an extensible format on whole: the card answers by the format's own
// valid bits (more than the container holds is refused), not by whatever lies past its header.
TEST_F(MultiPort, APortChecksAnExtensibleFormatByItsValidBits) {
    Make(false, "channels=6");
    IEnumKWAudioOutPort* e = nullptr;
    ASSERT_EQ(device_->EnumOutPorts(&e), S_OK);
    IKWAudioOutPort* p = nullptr;
    ASSERT_EQ(e->Next(1, &p, nullptr), S_OK);
    e->Release();
    ports_.push_back(p);
    WAVEFORMATEXTENSIBLE f{};
    f.Format = Pcm16();
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    f.dwChannelMask = 0x3;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    const struct {
        WORD valid;
        bool taken;
    } cases[] = {{16, true}, {12, true}, {24, false}};
    for (const auto& c : cases) {
        f.Samples.wValidBitsPerSample = c.valid;
        EXPECT_EQ(SUCCEEDED(p->CheckFormat(&f.Format)), c.taken) << c.valid << " valid bits";
    }
}

TEST(MultiPortClass, IsMadeOnlyForCardsOfMoreThanTwoChannels) {
    {
        VirtualAudio audio("channels=2");
        IKWAudioDriverClass* c = nullptr;
        EXPECT_EQ(WaveDrvClass_CreateMultiPort(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&c)),
                  E_OUTOFMEMORY);
    }
    VirtualAudio audio("channels=5");
    IKWAudioDriverClass* c = nullptr;
    ASSERT_EQ(WaveDrvClass_CreateMultiPort(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&c)), S_OK);
    IEnumKWAudioDevice* devices = nullptr;
    ASSERT_EQ(c->EnumDevices(&devices), S_OK);
    IKWAudioDevice* d = nullptr;
    ASSERT_EQ(devices->Next(1, &d, nullptr), S_OK);
    int outs = 0;
    d->GetPortCounts(&outs, nullptr);
    EXPECT_EQ(outs, 2) << "the fifth channel is not used";
    d->Release();
    devices->Release();
    c->Release();
}

// --- surround ------------------------------------------------------------------------------------------

TEST_F(MultiPort, SurroundPlaysFivePointOneOnTheMasksChannels) {
    Make(true, "channels=6");
    AUDIODRVMODEL model = -1;
    EXPECT_EQ(device_->GetModel(&model), S_OK);
    EXPECT_EQ(model, AUDIODRV_SURROUND);
    EXPECT_EQ(device_->GetDeviceValue(), 0x3Fu);
    char name[64] = {};
    device_->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Surround Mapper");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Left/Right Front", "Center/LFE", "Left/Right Rear"}));
    OpenAll();
    StartAll();
    PlayBuffers(3);
    WAVEFORMATEX f{};
    ASSERT_TRUE(VirtualAudio_CaptureFormat(&f));
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    WORD channels = 0;
    const std::vector<short> played = Captured(&channels);
    ASSERT_EQ(channels, 6);
    for (LONGLONG k = 0; k < 3 * kFpb; ++k)
        for (UINT pair = 0; pair < 3; ++pair) ASSERT_EQ(played[6 * k + 2 * pair], PortSample(pair, k)) << k;
    // In a pass only the first buffer refilled carries the first mark: the pre-roll's first
    // and each refill pass have one, and a worker running late refills two buffers in one pass.
    EXPECT_GE(clients_[0].firstMarks, 2);
    EXPECT_LE(clients_[0].firstMarks, 4);
}

// The quad layout's rear pair is the second pair of a four-channel frame.
TEST_F(MultiPort, SurroundQuadPutsTheRearPairOnChannelsTwoAndThree) {
    Make(true, "channels=6");
    ASSERT_EQ(device_->SetDeviceValue(0x33), S_OK);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Left/Right Front", "Left/Right Rear"}));
    OpenAll();
    StartAll();
    PlayBuffers(2);
    WORD channels = 0;
    const std::vector<short> played = Captured(&channels);
    ASSERT_EQ(channels, 4);
    for (LONGLONG k = 0; k < 2 * kFpb; ++k) {
        ASSERT_EQ(played[4 * k], PortSample(0, k)) << k;
        ASSERT_EQ(played[4 * k + 2], PortSample(1, k)) << k;
        ASSERT_EQ(played[4 * k + 3], -PortSample(1, k)) << k;
    }
}

TEST_F(MultiPort, SurroundLayoutsNameTheirCompletePairs) {
    Make(true, "channels=8");
    struct Case {
        DWORD mask;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0x3, {"Left/Right Front"}},
        {0x7, {"Left/Right Front"}},  // a lone centre is no pair
        {0xFF, {"Left/Right Front", "Center/LFE", "Left/Right Rear", "Left/Right of Center"}},
        {0x3C, {"Center/LFE", "Left/Right Rear"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device_->SetDeviceValue(c.mask), S_OK);
        EXPECT_EQ(Names(), c.names) << std::hex << c.mask;
    }
    // The same mask again keeps the ports.
    IEnumKWAudioOutPort* e = nullptr;
    ASSERT_EQ(device_->EnumOutPorts(&e), S_OK);
    IKWAudioOutPort* before = nullptr;
    e->Next(1, &before, nullptr);
    e->Release();
    ASSERT_EQ(device_->SetDeviceValue(0x3C), S_OK);
    ASSERT_EQ(device_->EnumOutPorts(&e), S_OK);
    IKWAudioOutPort* after = nullptr;
    e->Next(1, &after, nullptr);
    e->Release();
    EXPECT_EQ(before, after);
    before->Release();
    after->Release();
}

// Two users of one card, one of them acquiring while the other has it open: neither release
// takes the card from under the other, and the last one frees it (after the close, when it
// comes while open). The surround device counts the same way.
TEST_F(MultiPort, UsesTakenWhileOpenAreCountedAndTheLastReleaseWaitsForTheClose) {
    for (const bool surround : {false, true}) {
        SCOPED_TRACE(surround);
        TearDown();
        ports_.clear();
        device_ = nullptr;
        class_ = nullptr;
        Make(surround, "channels=6");
        const WAVEFORMATEX f = Pcm16();
        ASSERT_EQ(device_->Acquire(), S_OK);
        ASSERT_EQ(device_->Open(&f, &DeviceEvents, nullptr), S_OK);
        ASSERT_EQ(device_->Acquire(), S_OK);  // a second user while open
        ASSERT_EQ(device_->Close(), S_OK);
        ASSERT_EQ(device_->Unacquire(), S_OK);
        EXPECT_EQ(device_->IsFree(), 0) << "the second user still holds it";
        ASSERT_EQ(device_->Open(&f, &DeviceEvents, nullptr), S_OK);
        ASSERT_EQ(device_->Unacquire(), S_OK);  // the last release, while open
        EXPECT_EQ(device_->IsFree(), 0) << "not taken from under the open";
        ASSERT_EQ(device_->Close(), S_OK);
        EXPECT_EQ(device_->IsFree(), 1);
    }
}

}  // namespace
