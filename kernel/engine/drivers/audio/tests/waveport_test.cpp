// The wave output port on the virtual device with the hand-advanced clock: buffer sizes
// from the latency, the client's fill requests, pre-roll, start, pause, stop and close in the
// orders the port allows, served by its own thread and by its class's worker; positions
// exact and never going back; format fallbacks and refusals; a device in use; clients that
// give nothing; and the faults of a Close that closes nothing.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kernel/engine/drivers/audio/tests/drvtesthelp.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/timetext.h"

using namespace drvtest;

namespace {

constexpr KWNANOTIME k100ms = 1000000;
constexpr DWORD kFpb = 1102;  // 100 ms at 44.1 kHz over four buffers

// A classic class over the virtual device and its one port, with or without the class's
// worker serving the port.
class WavePort : public ::testing::Test {
protected:
    void Make(bool classWorker, const std::string& extra = "") {
        audio_ = std::make_unique<VirtualAudio>(extra);
        ASSERT_EQ(WaveDrvClass_CreateClassic(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&class_)), S_OK);
        ASSERT_EQ(class_->AcquireDevices(), S_OK);
        auto ports = WaveDrvClass_OutPortList(class_);
        ASSERT_EQ(ports.size(), 1u);
        port_ = ports[0];
        port_->AddRef();
        if (classWorker) {
            ASSERT_EQ(class_->SetUseClassThread(-1), S_OK);
            const WAVEFORMATEX f = Pcm16();
            ASSERT_EQ(class_->Open(&f, nullptr, nullptr), S_OK);
            ASSERT_EQ(class_->Start(), S_OK);
        }
    }
    void TearDown() override {
        if (port_) {
            port_->Close();
            port_->Release();
        }
        if (class_) {
            class_->Stop();
            class_->Close();
            class_->ReleaseDevices();
            class_->Release();
        }
        audio_.reset();
    }
    HRESULT Open(WAVEFORMATEX* f, KWNANOTIME latency = k100ms) {
        latency_ = latency;
        return port_->Open(f, nullptr, nullptr, nullptr, &latency_, &PortClient::Callback, &client_);
    }
    void OpenStereo16() {
        WAVEFORMATEX f = Pcm16();
        ASSERT_EQ(Open(&f), S_OK);
    }
    // Plays `buffers` device buffers after the pre-roll, letting the servicing thread refill
    // each before the next.
    void PlayBuffers(int buffers) {
        for (int i = 0; i < buffers; ++i) {
            const LONGLONG before = client_.Rendered();
            VirtualAudio_Advance(kFpb);
            ASSERT_TRUE(WaitFor([&] { return client_.Rendered() >= before + kFpb; }));
        }
    }
    LONGLONG Position() {
        LONGLONG p = -1;
        EXPECT_EQ(port_->GetPosition(&p), S_OK);
        return p;
    }

    std::unique_ptr<VirtualAudio> audio_;
    IKWAudioDriverClass* class_ = nullptr;
    IKWAudioOutPort* port_ = nullptr;
    PortClient client_;
    KWNANOTIME latency_ = 0;
};

class WavePortModes : public WavePort, public ::testing::WithParamInterface<bool> {};

TEST_P(WavePortModes, PlaysExactlyWhatTheClientRenderedWithExactPositions) {
    Make(GetParam());
    OpenStereo16();
    EXPECT_EQ(latency_, 999546);  // 4,408 frames
    DWORD frames = 0;
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_BUFFER_FRAMES, &frames), S_OK);
    EXPECT_EQ(frames, kFpb);
    ASSERT_EQ(port_->Pause(), S_OK);
    EXPECT_EQ(client_.Rendered(), 4 * kFpb);
    ASSERT_EQ(port_->Start(0), S_OK);
    EXPECT_EQ(Position(), 0);
    PlayBuffers(6);
    EXPECT_EQ(Position(), 6 * kFpb);
    VirtualAudio_Advance(100);
    EXPECT_EQ(Position(), 6 * kFpb + 100);
    KWNANOTIME t = 0;
    EXPECT_EQ(port_->GetPositionTime(&t), S_OK);
    EXPECT_EQ(t, KWNANOTIME((6.0 * kFpb + 100) / 44100 * 1e7 + 0.5));

    // Every fill asks for one buffer and offers room for two. The pre-roll marks each as a
    // buffer's first; so does the class's worker for the first port it serves in a pass.
    const std::vector<FillCall> fills = client_.Fills();
    ASSERT_EQ(fills.size(), 10u);
    for (size_t i = 0; i < fills.size(); ++i) {
        const FillCall& c = fills[i];
        EXPECT_EQ(c.code, KWPORTCB_FILL | (i < 4 || GetParam() ? KWPORTCB_FIRST : 0)) << i;
        EXPECT_EQ(c.wanted, kFpb);
        EXPECT_EQ(c.capacity, 2 * kFpb);
        EXPECT_EQ(c.index, 0u);
    }
    const std::vector<short> played = CapturedLeft();
    ASSERT_GE(played.size(), size_t(6 * kFpb));
    for (size_t i = 0; i < 6 * kFpb; ++i) ASSERT_EQ(played[i], SignalLeft(LONGLONG(i))) << i;

    EXPECT_EQ(port_->Stop(), S_OK);
    LONGLONG p = -1;
    EXPECT_EQ(port_->GetPosition(&p), S_OK);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(port_->Close(), S_OK);
    EXPECT_EQ(port_->GetPosition(&p), S_FALSE);
    EXPECT_EQ(client_.Codes(), (std::vector<DWORD>{KWPORTCB_OPEN, KWPORTCB_STARTED, KWPORTCB_STOPPED,
                                                   KWPORTCB_CLOSE}));
}

TEST_P(WavePortModes, PlaysAgainAfterAStopAndClosesWhilePlaying) {
    Make(GetParam());
    OpenStereo16();
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    PlayBuffers(2);
    ASSERT_EQ(port_->Stop(), S_OK);
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    PlayBuffers(2);
    EXPECT_EQ(Position(), 2 * kFpb);
    // A pause in the middle holds the clock; the next start goes on.
    ASSERT_EQ(port_->Pause(), S_OK);
    VirtualAudio_Advance(500);
    ASSERT_EQ(port_->Start(0), S_OK);
    EXPECT_EQ(port_->Close(), S_OK);  // stops first
}

TEST_P(WavePortModes, ACloseWhileTheClientsFillRunsLongWaitsForIt) {
    Make(GetParam());
    OpenStereo16();
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    PlayBuffers(1);
    ExpectCloseWaitsForALongFill(port_, &client_, kFpb);
}

// The card goes away while playing: the client hears of it once, the port asks it for
// nothing more, and a stop and close still end the port cleanly.
TEST_P(WavePortModes, ACardThatGoesAwayIsReportedOnceAndNoLongerPulled) {
    Make(GetParam());
    OpenStereo16();
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    PlayBuffers(2);
    auto lost = [&] {
        const std::vector<DWORD> codes = client_.Codes();
        return std::count(codes.begin(), codes.end(), KWPORTCB_DEVICELOST);
    };
    EXPECT_EQ(VirtualAudio_Vanish(), 1u);
    ASSERT_TRUE(WaitFor([&] { return lost() == 1; }));
    const LONGLONG asked = client_.FillCount();
    VirtualAudio_Advance(4 * kFpb);
    Sleep(20);
    EXPECT_EQ(client_.FillCount(), asked);
    EXPECT_EQ(lost(), 1);
    EXPECT_EQ(port_->Stop(), S_OK);
    EXPECT_EQ(port_->Close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(OwnThreadOrClassWorker, WavePortModes, ::testing::Bool());

TEST_F(WavePort, OrderErrorsAndArgumentErrors) {
    Make(false);
    WAVEFORMATEX f = Pcm16();
    EXPECT_EQ(port_->Pause(), static_cast<HRESULT>(0x8004E001u));
    EXPECT_EQ(port_->Start(0), static_cast<HRESULT>(0x8004E001u));
    EXPECT_EQ(port_->Stop(), static_cast<HRESULT>(0x8004E001u));
    // A Close that closes nothing says so.
    EXPECT_EQ(port_->Close(), static_cast<HRESULT>(0x8004E001u));
    KWNANOTIME latency = k100ms;
    void* buffers[4] = {};
    EXPECT_EQ(port_->Open(&f, buffers, nullptr, nullptr, &latency, &PortClient::Callback, &client_), E_INVALIDARG);
    EXPECT_EQ(port_->Open(&f, nullptr, nullptr, nullptr, nullptr, &PortClient::Callback, &client_), E_INVALIDARG);
    EXPECT_EQ(port_->Open(&f, nullptr, nullptr, nullptr, &latency, nullptr, nullptr), E_INVALIDARG);
    ASSERT_EQ(Open(&f), S_OK);
    EXPECT_EQ(Open(&f), static_cast<HRESULT>(0x8004E004u));
    EXPECT_EQ(port_->Write(nullptr, 0), E_NOTIMPL);
}

TEST_F(WavePort, ALatencyUnderFourFramesIsRefused) {
    Make(false);
    WAVEFORMATEX f = Pcm16();
    EXPECT_EQ(Open(&f, KwSamplesToNanoTime(3, 44100)), E_INVALIDARG);
    EXPECT_EQ(Open(&f, KwSamplesToNanoTime(4, 44100)), S_OK);
}

TEST_F(WavePort, AClientThatKeepsTheDeviceOpenMakesCloseFail) {
    Make(false);
    OpenStereo16();
    client_.closeAnswer = 0;
    EXPECT_EQ(port_->Close(), E_UNEXPECTED);
    DWORD state = 0;
    port_->GetProperty(KWPORTPROP_STATE, &state);
    EXPECT_TRUE(state & 1) << "the port stays open";
    client_.closeAnswer = 1;
    EXPECT_EQ(port_->Close(), S_OK);
}

TEST_F(WavePort, AClientThatRefusesTheOpenLeavesThePortClosed) {
    Make(false);
    client_.openAnswer = 0;
    WAVEFORMATEX f = Pcm16();
    EXPECT_EQ(Open(&f), E_UNEXPECTED);
    client_.openAnswer = 1;
    EXPECT_EQ(Open(&f), S_OK);
}

class WavePortClients : public WavePort, public ::testing::WithParamInterface<bool> {};

// A client with nothing to give leaves the servicing thread waiting between questions
// instead of asking again and again.
TEST_P(WavePortClients, AClientWithNothingToGiveIsNotAskedWithoutPause) {
    Make(GetParam());
    OpenStereo16();
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    client_.mode = PortClient::Mode::Nothing;
    PlayBuffers(0);
    VirtualAudio_Advance(4 * kFpb);  // every buffer played, none comes back filled
    ASSERT_TRUE(WaitFor([&] { return client_.FillCount() > 4; }));
    Sleep(100);
    // About one question per buffer duration (25 ms); a spinning thread asks millions.
    EXPECT_LT(client_.FillCount(), 1000);
    EXPECT_EQ(Position(), 4 * kFpb);
    client_.mode = PortClient::Mode::Signal;
    ASSERT_TRUE(WaitFor([&] { return client_.Rendered() > 4 * kFpb; }));
}

INSTANTIATE_TEST_SUITE_P(OwnThreadOrClassWorker, WavePortClients, ::testing::Bool());

TEST_F(WavePort, DoNotPreRollFillsTheBuffersAndWritesThemAtTheStart) {
    Make(false);
    const LONG on = 1;
    ASSERT_EQ(port_->SetProperty(KWPORTPROP_NO_PREROLL, &on), S_OK);
    LONG v = 0;
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_NO_PREROLL, &v), S_OK);
    EXPECT_EQ(v, -1);
    OpenStereo16();
    ASSERT_EQ(port_->Pause(), S_OK);
    EXPECT_EQ(client_.Rendered(), 4 * kFpb);
    VirtualAudio_Advance(kFpb);  // nothing queued yet: the device plays silence
    ASSERT_EQ(port_->Start(0), S_OK);
    PlayBuffers(1);
    const std::vector<short> played = CapturedLeft();
    ASSERT_GE(played.size(), size_t(2 * kFpb));
    for (size_t i = 0; i < kFpb; ++i) ASSERT_EQ(played[kFpb + i], SignalLeft(LONGLONG(i))) << i;
}

TEST_F(WavePort, APositionBiasMovesBackButNeverBelowZeroOrWhatWasReported) {
    Make(false);
    OpenStereo16();
    ASSERT_EQ(port_->Pause(), S_OK);
    ASSERT_EQ(port_->Start(0), S_OK);
    const LONG bias = -64;
    ASSERT_EQ(port_->SetProperty(KWPORTPROP_POSITION_BIAS, &bias), S_OK);
    VirtualAudio_Advance(1000);
    EXPECT_EQ(Position(), 0);  // 1,000 frames less 8,192 frames (32,768 bytes) of bias
    PlayBuffers(8);
    const LONGLONG played = 1000 + 8 * kFpb;
    EXPECT_EQ(Position(), played - 8192);
    const LONG none = 0;
    ASSERT_EQ(port_->SetProperty(KWPORTPROP_POSITION_BIAS, &none), S_OK);
    EXPECT_EQ(Position(), played);
    ASSERT_EQ(port_->SetProperty(KWPORTPROP_POSITION_BIAS, &bias), S_OK);
    EXPECT_EQ(Position(), played) << "a position once reported is not taken back";
}

TEST_F(WavePort, PropertiesOfAClosedPort) {
    Make(false);
    DWORD v = 7;
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_BUFFER_FRAMES, &v), S_FALSE);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_BUFFER_SETTING, &v), S_OK);
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_CONSTANT69, &v), S_OK);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_DEVICE_ID, &v), S_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(port_->GetProperty(12345, &v), S_FALSE);
    EXPECT_EQ(port_->GetProperty(KWPORTPROP_STATE, nullptr), E_POINTER);
    EXPECT_EQ(port_->SetProperty(KWPORTPROP_BUFFER_SETTING, &v), S_FALSE);
    KWNANOTIME t = 0;
    EXPECT_EQ(port_->GetStreamTime(&t), E_POINTER);  // no device handle
}

// --- formats ----------------------------------------------------------------------------------

struct FormatCase {
    const char* device;  // what the virtual device takes
    bool packedFirst;
    WORD asked;
    WORD opened;  // bits per sample the caller gets back
};

class WavePortFormats : public WavePort, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WavePortFormats, TwentyFourBitRequestsFallBackAsTheDeviceAllows) {
    const FormatCase& c = GetParam();
    Make(false, c.device);
    if (c.packedFirst) {
        const LONG on = 1;
        port_->SetProperty(KWPORTPROP_PREFER_PACKED24, &on);
    }
    WAVEFORMATEX f = Pcm16();
    f.wBitsPerSample = c.asked;
    f.nBlockAlign = WORD(2 * c.asked / 8);
    f.nAvgBytesPerSec = 44100 * f.nBlockAlign;
    ASSERT_EQ(port_->CheckFormat(&f), S_OK);
    ASSERT_EQ(Open(&f), S_OK);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.wBitsPerSample, c.opened);
    EXPECT_EQ(f.nBlockAlign, 2 * c.opened / 8);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, WavePortFormats,
    ::testing::Values(FormatCase{"formats=s16,s24,s32", false, 24, 24},  // the extensible form
                      FormatCase{"formats=s16,s24,s32;extensible=no", false, 24, 32},
                      FormatCase{"formats=s16,s24,s32;extensible=no", true, 24, 24},
                      FormatCase{"formats=s16,s24;extensible=no", false, 24, 24},
                      FormatCase{"formats=s16,s32;extensible=no", true, 24, 32},
                      FormatCase{"formats=s16", false, 16, 16}));

TEST_F(WavePort, ARefusedFormatFailsWithItsReasonAndTheDeviceLine) {
    Make(false, "formats=s16;extensible=no");
    WAVEFORMATEX f = Pcm16();
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 8;
    f.nAvgBytesPerSec = 44100 * 8;
    EXPECT_EQ(port_->CheckFormat(&f), static_cast<HRESULT>(0x8004E000u));
    KwErrorHandler_DetailsInit();
    EXPECT_EQ(Open(&f), static_cast<HRESULT>(0x8004E000u));
    const std::string text = KwErrorHandler_Details().text;
    EXPECT_NE(text.find("The playback device Card A does not support the current output format."), std::string::npos)
        << text;
    EXPECT_EQ(port_->CheckFormat(nullptr), E_POINTER);
}

class WavePortBusy : public WavePort, public ::testing::WithParamInterface<bool> {};

TEST_P(WavePortBusy, ADeviceInUseGivesTheReasonAndTheDeviceLine) {
    Make(GetParam(), "busy=out");
    WAVEFORMATEX f = Pcm16();
    KwErrorHandler_DetailsInit();
    EXPECT_EQ(Open(&f), static_cast<HRESULT>(0x80040964u));
    const std::string text = KwErrorHandler_Details().text;
    EXPECT_NE(text.find("The playback device Card A is in use by another application."), std::string::npos) << text;
    const std::string box = KwErrorHandler_GetErrorMessage(11, 0x80040964, nullptr);
    EXPECT_NE(box.find("The device specified is in use."), std::string::npos) << box;
    EXPECT_EQ(port_->Close(), static_cast<HRESULT>(0x8004E001u)) << "nothing was left open";
}

INSTANTIATE_TEST_SUITE_P(OwnThreadOrClassWorker, WavePortBusy, ::testing::Bool());

TEST(WavePositions, MillisecondsAreNotWholeSeconds) {
    EXPECT_EQ(WaveOutPort_FramesToMs(66150, 44100), 1500);
    EXPECT_EQ(WaveOutPort_FramesToMs(441, 44100), 10);
    EXPECT_EQ(WaveOutPort_FramesToMs(100, 0), 0);
}

}  // namespace
