// The wave input port on the virtual device's hand-advanced clock, recording its ramp: blocks
// handed over gap-free while the client gives them back, each buffer once when it does not,
// a 24-bit client on a device of 32-bit words, the refusals of Open and the buffer count;
// and a whole recording through the mixer's record path that matches the ramp exactly.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/engine/drivers/audio/tests/drvtesthelp.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/record.h"
#include "kernel/engine/tests/testdriver.h"
#include "kernel/engine/transport/clocks.h"
#include "kernel/foundation/comobject.h"

using namespace drvtest;

namespace {

// Drives a wave input port with a clock that moves only when a test advances it, so each recorded
// sample can be predicted and compared. Blocks arrive in a callback on the port's worker thread,
// are stored under a lock, and raise an atomic frame count that the test thread waits on. A test
// therefore advances, waits for the count, stops the port and only then examines the samples. The
// longest runs take 40 buffers, 11,000 stereo frames or 22,000 samples, so the ramp never wraps
// and a lost or repeated block shows up at its exact index.
constexpr KWNANOTIME k100ms = 1000000;
constexpr DWORD kFpb = 275;  // 100 ms at 44.1 kHz over sixteen buffers

// The ramp the device records: interleaved sample k is k mod 32768.
LONG Ramp(LONGLONG sample) { return LONG(sample % 32768); }

// The answer and the sample width have to be set before the port is opened, because the callback
// reads them on the worker thread. The vectors are guarded by the lock; the frame count is atomic
// so that a wait can poll it without locking.
struct InClient {
    LONG answer = KWINPORTCB_REQUEUE;
    WORD bytesPerSample = 2;
    std::mutex lock;
    std::vector<LONG> samples;
    std::vector<DWORD> codes;
    std::atomic<LONGLONG> frames{0};

    static LONG Callback(IKWAudioInPort*, DWORD code, void* context, DWORD, void* data, DWORD n) {
        auto* self = static_cast<InClient*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->codes.push_back(code);
        // Notices such as opened, lost and closing are only logged; just the data blocks go
        // through the decoding below.
        if (code != KWINPORTCB_BLOCK) return 1;
        const auto* p = static_cast<const BYTE*>(data);
        // The count n is in frames and the client is taken to be stereo, hence two samples per
        // frame.
        for (DWORD i = 0; i < n * 2; ++i) {
            LONG v = 0;
            // Fills only the low bytes of v, which relies on a little-endian machine; the upper
            // bytes stay zero until the shifts extend the sign.
            std::memcpy(&v, p + i * self->bytesPerSample, self->bytesPerSample);
            const int shift = 32 - 8 * self->bytesPerSample;
            // Moves the sample's sign bit up to bit 31 and back. For 24 bits the shift is 8:
            // 0x800000 becomes 0x80000000, then -8388608. For 16 bits, 0xFFFE becomes -2.
            self->samples.push_back(LONG(ULONG(v) << shift) >> shift);  // sign-extended
        }
        // Raised after the samples are stored, so a test that sees the new count finds the data in
        // place once it takes the lock.
        self->frames += n;
        return self->answer;
    }
};

class WaveIn : public ::testing::Test {
protected:
    // Called by each test rather than from SetUp, since the virtual device's configuration differs
    // between tests. It must run before port_ is used.
    void Make(const std::string& extra = "") {
        audio_ = std::make_unique<VirtualAudio>("input=ramp;" + extra);
        ASSERT_EQ(WaveDrvClass_CreateClassic(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&class_)), S_OK);
        ASSERT_EQ(class_->AcquireDevices(), S_OK);
        IEnumKWAudioInPort* ports = nullptr;
        ASSERT_EQ(class_->EnumInPorts(&ports), S_OK);
        ULONG got = 0;
        ASSERT_EQ(ports->Next(1, &port_, &got), S_OK);
        ports->Release();
    }
    void TearDown() override {
        // The order matters: the port goes before its class, and the class before the virtual
        // audio beneath them. The null checks cover a Make that stopped half-way. Close may find
        // the port already closed by the test; its error is ignored.
        if (port_) {
            port_->Close();
            port_->Release();
        }
        if (class_) {
            class_->ReleaseDevices();
            class_->Release();
        }
        audio_.reset();
    }
    // Records buffers buffers, one at a time, waiting for the worker to hand each over.
    void Record(int buffers, LONGLONG expectFrames) {
        for (int i = 0; i < buffers; ++i) {
            // One buffer per step, then a wait, so the worker has delivered each block before the
            // clock moves again.
            VirtualAudio_Advance(kFpb);
            // The target is cumulative from the client's first block, so this expects a client
            // that has received nothing yet. It is capped at expectFrames: step i = 2 waits for
            // 825 frames unless the cap is lower.
            const LONGLONG want = std::min<LONGLONG>(expectFrames, LONGLONG(i + 1) * kFpb);
            ASSERT_TRUE(WaitFor([&] { return client_.frames.load() >= want; })) << i;
        }
    }

    std::unique_ptr<VirtualAudio> audio_;
    IKWAudioDriverClass* class_ = nullptr;
    IKWAudioInPort* port_ = nullptr;
    InClient client_;
};

TEST_F(WaveIn, AClientThatGivesEveryBufferBackRecordsGapFree) {
    Make();
    WAVEFORMATEX f = Pcm16();
    ASSERT_EQ(port_->Open(&f, k100ms, &InClient::Callback, &client_), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(), S_OK);
    // Forty blocks from sixteen buffers means that each buffer has to be queued again at least
    // once; a port that failed to do so would run dry after 4,400 frames.
    Record(40, 40 * kFpb);
    LONGLONG position = 0;
    ASSERT_EQ(port_->GetPosition(&position), S_OK);
    EXPECT_EQ(position, 40 * kFpb);
    ASSERT_EQ(port_->Stop(), S_OK);
    // Taken only after Stop, so no callback is left waiting on it, and released at the end of the
    // body, before TearDown closes the port.
    std::lock_guard<std::mutex> hold(client_.lock);
    ASSERT_EQ(client_.samples.size(), size_t(40 * kFpb * 2));
    for (size_t k = 0; k < client_.samples.size(); ++k) ASSERT_EQ(client_.samples[k], Ramp(LONGLONG(k))) << k;
    EXPECT_EQ(client_.codes.front(), KWINPORTCB_OPENED);
}

TEST_F(WaveIn, AClientThatKeepsItsBuffersGetsEachOnceAndStopStillEnds) {
    Make();
    // Anything but the requeue answer keeps the buffer with the client, so the device's queue
    // shrinks by one with each block.
    client_.answer = 0;
    WAVEFORMATEX f = Pcm16();
    ASSERT_EQ(port_->Open(&f, k100ms, &InClient::Callback, &client_), S_OK);
    ASSERT_EQ(port_->Start(), S_OK);
    Record(16, 16 * kFpb);
    // All sixteen buffers are used up by now. The clock moves on by four more, and the short sleep
    // gives the worker time to deliver a block wrongly; the count must stay at 4,400.
    for (int i = 0; i < 4; ++i) VirtualAudio_Advance(kFpb);
    Sleep(20);
    EXPECT_EQ(client_.frames.load(), 16 * kFpb);
    EXPECT_EQ(port_->Stop(), S_OK);
    EXPECT_EQ(port_->Close(), S_OK);
    EXPECT_EQ(port_->Close(), KWDRV_E_WRONGSTATE);
}

// The device goes away while recording: what it recorded before reaches the client (the
// ramp without a gap), then the loss, once; the port still stops and closes.
TEST_F(WaveIn, ADeviceThatGoesAwayHandsOverWhatItRecordedThenTheLossOnce) {
    Make();
    WAVEFORMATEX f = Pcm16();
    ASSERT_EQ(port_->Open(&f, k100ms, &InClient::Callback, &client_), S_OK);
    ASSERT_EQ(port_->Start(), S_OK);
    Record(4, 4 * kFpb);
    // 275 / 2 truncates to 137 frames, so the client should end with 1,100 + 137 = 1,237 frames,
    // or 2,474 samples.
    VirtualAudio_Advance(kFpb / 2);  // half a buffer that the loss hands back
    EXPECT_EQ(VirtualAudio_Vanish(), 1u);
    // Takes the client's lock itself, and the mutex is not recursive, so it must not be called
    // while the test holds that lock.
    auto lost = [&] {
        std::lock_guard<std::mutex> hold(client_.lock);
        return std::count(client_.codes.begin(), client_.codes.end(), KWINPORTCB_DEVICELOST);
    };
    ASSERT_TRUE(WaitFor([&] { return lost() == 1; }));
    // Time goes on after the loss, which must bring neither a second notice nor more samples; the
    // size check below covers the latter.
    VirtualAudio_Advance(4 * kFpb);
    Sleep(20);
    EXPECT_EQ(lost(), 1);
    EXPECT_EQ(port_->Stop(), S_OK);
    EXPECT_EQ(port_->Close(), S_OK);
    // Locked only after Close, because Close makes the port send its closing notice and the
    // callback needs this same lock.
    std::lock_guard<std::mutex> hold(client_.lock);
    ASSERT_EQ(client_.samples.size(), size_t((4 * kFpb + kFpb / 2) * 2));
    for (size_t k = 0; k < client_.samples.size(); ++k) ASSERT_EQ(client_.samples[k], Ramp(LONGLONG(k))) << k;
    EXPECT_EQ(client_.codes.back(), KWINPORTCB_CLOSING);
}

TEST_F(WaveIn, ATwentyFourBitClientOnADeviceOfThirtyTwoBitWords) {
    Make("formats=s32,s16;extensible=no");
    // Packed 24-bit stereo: 3 bytes per sample, 6 per frame, so 264,600 bytes per second.
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 44100 * 6, 6, 24, 0};
    client_.bytesPerSample = 3;
    ASSERT_EQ(port_->Open(&f, k100ms, &InClient::Callback, &client_), S_OK);
    ASSERT_EQ(port_->Start(), S_OK);
    Record(8, 8 * kFpb);
    port_->Stop();
    std::lock_guard<std::mutex> hold(client_.lock);
    ASSERT_EQ(client_.samples.size(), size_t(8 * kFpb * 2));
    // The 16-bit ramp value sits in the upper bits of the 24-bit sample, so sample 5 must read 5
    // << 8 = 1,280. Unshifted values would mean that the wrong bytes of the device's word were
    // kept.
    for (size_t k = 0; k < client_.samples.size(); ++k) ASSERT_EQ(client_.samples[k], Ramp(LONGLONG(k)) << 8) << k;
}

TEST_F(WaveIn, RefusalsOfOpenAndTheBufferCount) {
    Make();
    WAVEFORMATEX f = Pcm16();
    EXPECT_EQ(port_->Open(&f, 0, &InClient::Callback, &client_), E_INVALIDARG);
    // Property 66 holds the buffer count, and an out-of-range value is accepted but limited: 1 is
    // raised to 2, 40 is cut to 16, and 8 is kept. The last pair leaves 8 in force for the Open
    // that follows.
    for (auto [set, kept] : {std::pair<DWORD, DWORD>{1, 2}, {40, 16}, {8, 8}}) {
        ASSERT_EQ(port_->SetProperty(66, &set), S_OK);
        DWORD count = 0;
        port_->GetProperty(66, &count);
        EXPECT_EQ(count, kept);
    }
    ASSERT_EQ(port_->Open(&f, k100ms, &InClient::Callback, &client_), S_OK);
    EXPECT_EQ(port_->Open(&f, k100ms, &InClient::Callback, &client_), static_cast<HRESULT>(0x80040964u));
    // With the port open at 100 ms, a longer buffer time of 200 ms is refused while a shorter one
    // of 50 ms is accepted.
    EXPECT_EQ(port_->SetBufferTime(2 * k100ms), E_FAIL);
    EXPECT_EQ(port_->SetBufferTime(k100ms / 2), S_OK);
    EXPECT_EQ(port_->SetRateRatio(0.0), static_cast<HRESULT>(0x80030057u));
    char left[64] = {};
    char right[64] = {};
    ASSERT_EQ(port_->GetChannelNames(left, sizeof left, right, sizeof right), S_OK);
    EXPECT_STREQ(left, "Card A - Left");
    EXPECT_STREQ(right, "Card A - Right");
}

// A device of the test driver whose one input is the wave input port.
class WaveInDevice : public KwTestAudioDevice {
public:
    // Holds its own reference to the port, so the port stays alive while the mixer uses this
    // device, apart from the one the fixture releases in TearDown.
    explicit WaveInDevice(IKWAudioInPort* in) : KwTestAudioDevice(1, 256), in_(in) { in_->AddRef(); }
    ~WaveInDevice() override { in_->Release(); }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override {
        return PortEnum_ConstructIn({in_}, out);
    }

private:
    IKWAudioInPort* in_;
};

struct Recorded {
    std::mutex lock;
    std::vector<LONGLONG> positions;
    std::vector<DWORD> frames;
    std::vector<short> samples;
    std::atomic<LONGLONG> total{0};

    static LONG Callback(IKWMixer*, LONG message, void* context, const WAVEFORMATEX*, void* data, LONG, DWORD,
                         LONGLONG position, DWORD n, DWORD) {
        auto* self = static_cast<Recorded*>(context);
        if (message != KWREC_BLOCK) return 1;
        std::lock_guard<std::mutex> hold(self->lock);
        self->positions.push_back(position);
        self->frames.push_back(n);
        const auto* s = static_cast<const short*>(data);
        // Assumes 16-bit stereo, as the test's format is, so n frames are 2n shorts. The block is
        // copied because the data is compared only after recording has ended.
        self->samples.insert(self->samples.end(), s, s + n * 2);
        self->total += n;
        return 1;
    }
};

TEST_F(WaveIn, ARecordingThroughTheMixerHoldsTheRampAtItsTimelinePositions) {
    Make();
    auto* device = new WaveInDevice(port_);
    device->AddRef();
    KwMixer* mixer = KwMixer::ConstructForDevice(device);
    mixer->AddRef();
    ASSERT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
    ASSERT_EQ(mixer->RecordPorts().size(), 1u);
    const WAVEFORMATEX f = Pcm16();
    mixer->SetDeviceAudioFormat(&f, TRUE);
    LONGLONG bufferTime = k100ms;
    // The same 100 ms as in the tests that open the port directly, so the loop below can again
    // advance by kFpb frames at a time.
    mixer->SetPref(10, &bufferTime);
    DWORD automatic = 0;  // the test device's output does not move: no latency to measure
    mixer->SetPref(KWRECPROP_AUTO_LATENCY, &automatic);
    Recorded rec;
    // Recording is set up in steps: prepare with the callback, open the path, cue, then start at
    // the same time as the cue. The end undoes them in reverse, and rec has to live until then
    // because the mixer holds its address.
    ASSERT_EQ(mixer->PrepareRecord(&Recorded::Callback, &f, &rec), S_OK);
    ASSERT_EQ(mixer->OpenRecordPath(FALSE), S_OK);
    // Frame 88,200 at 44.1 kHz is two seconds into the timeline, so positions that wrongly began
    // at zero would be noticed.
    const LONGLONG start = KwLoop_SamplesToTime(88200, 44100);
    ASSERT_EQ(mixer->CueRecord(start), S_OK);
    ASSERT_EQ(mixer->StartRecord(start), S_OK);
    for (int i = 0; i < 40; ++i) {
        VirtualAudio_Advance(kFpb);
        ASSERT_TRUE(WaitFor([&] { return rec.total.load() >= LONGLONG(i + 1) * kFpb; })) << i;
    }
    mixer->StopRecord();
    mixer->CloseRecordPath();
    mixer->UnprepareRecord();
    {
        std::lock_guard<std::mutex> hold(rec.lock);
        LONGLONG at = 88200;
        for (size_t i = 0; i < rec.positions.size(); ++i) {
            // Each block must begin where the one before it ended, whatever the block sizes are.
            // Starting from 88,200, the 11,000 frames must end at 99,200, so a gap or an overlap
            // fails here even if the samples match.
            EXPECT_EQ(rec.positions[i], at) << i;
            at += rec.frames[i];
        }
        EXPECT_EQ(at, 88200 + 40 * kFpb);
        ASSERT_EQ(rec.samples.size(), size_t(40 * kFpb * 2));
        for (size_t k = 0; k < rec.samples.size(); ++k) ASSERT_EQ(rec.samples[k], Ramp(LONGLONG(k))) << k;
    }
    mixer->Release();
    device->Release();
}

// A port opened with the caller's buffers hands out one block per buffer, records into them
// and clears the caller's array when closed with CloseBuffers; its measured rate follows the
// reference clock it was given.
TEST_F(WaveIn, CallerBuffersAndTheReferenceClock) {
    Make();
    class HandClock final : public KwComObject<IKWClock> {
    public:
        // Atomic because the port may read the clock from another thread while the test sets it.
        // It counts milliseconds, and GetTime scales by 10,000 to 100-ns units: 5,000 ms gives
        // 50,000,000.
        std::atomic<ULONG> ms{5000};
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IKWClock); }
        HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* t) override {
            *t = KWNANOTIME(ms.load()) * 10000;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE GetTimeMs(ULONG* out) override {
            *out = ms;
            return S_OK;
        }
    };
    auto* clock = new HandClock;
    clock->AddRef();
    ASSERT_EQ(port_->SetClock(clock), S_OK);
    WAVEFORMATEX f = Pcm16();
    void* buffers[4] = {};
    DWORD frames = 0, count = 4;
    // A missing callback is refused, and so is a single buffer in the next call; neither may leave
    // the port open, as the third attempt has to succeed.
    EXPECT_EQ(port_->OpenWithBuffers(&f, buffers, &frames, &count, k100ms, nullptr, &client_), E_INVALIDARG);
    DWORD one = 1;
    EXPECT_EQ(port_->OpenWithBuffers(&f, buffers, &frames, &one, k100ms, &InClient::Callback, &client_), E_INVALIDARG);
    ASSERT_EQ(port_->OpenWithBuffers(&f, buffers, &frames, &count, k100ms, &InClient::Callback, &client_), S_OK);
    // 4,410 frames over four buffers is 1,102.5, truncated to 1,102. The port writes the size back
    // through frames, which started at 0.
    EXPECT_EQ(frames, 1102u);  // 100 ms at 44.1 kHz over four buffers
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(buffers[i], nullptr);
        for (int k = 0; k < i; ++k) EXPECT_NE(buffers[i], buffers[k]);
    }
    ASSERT_EQ(port_->Start(), S_OK);
    VirtualAudio_Advance(frames);
    ASSERT_TRUE(WaitFor([&] { return client_.frames.load() >= LONGLONG(frames); }));
    {
        std::lock_guard<std::mutex> hold(client_.lock);
        const auto* first = static_cast<const short*>(buffers[0]);
        // The block has already gone back to the port for reuse, but the clock stands still, so
        // its contents cannot be overwritten while they are compared.
        for (DWORD k = 0; k < 2 * frames; ++k) ASSERT_EQ(first[k], Ramp(k)) << "recorded into the caller's block";
    }
    clock->ms = 5000 + 50;  // 1,102 frames in 50 ms of the clock
    double rate = 0;
    ASSERT_EQ(port_->GetMeasuredRate(&rate, 0), S_OK);
    // This comes to 22,040 frames per second, half the nominal rate, which can only follow from
    // the hand clock and not from the format.
    EXPECT_DOUBLE_EQ(rate, 1102.0 / 50 * 1000);
    ASSERT_EQ(port_->Stop(), S_OK);
    EXPECT_EQ(port_->CloseBuffers(buffers), S_OK);
    // The blocks belong to the port and end with it, so cleared entries keep the caller from using
    // them after the close.
    for (void* b : buffers) EXPECT_EQ(b, nullptr);
    EXPECT_EQ(port_->CloseBuffers(buffers), KWDRV_E_WRONGSTATE);
    // The port must drop its reference first; otherwise the Release below would not reach zero.
    port_->SetClock(nullptr);
    EXPECT_EQ(clock->Release(), 0u) << "the port let its clock go";
}

}  // namespace
