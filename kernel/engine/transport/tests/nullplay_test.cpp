// Playing with no sound card: the transport over a mixer whose only port is the null port,
// paced by the millisecond clock and serviced by the transport's own monitor thread. A range
// stops only once the port has played it, and a client that fails when playback starts ends
// the run with the mixing time-out and the error box's "starting playback" text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/engine/drivers/audio/tests/drvtesthelp.h"
#include "kernel/engine/drivers/audio/tests/portdevice.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/engine/transport/transport.h"
#include "kernel/foundation/errors.h"

using namespace drvtest;

namespace {

constexpr DWORD kRate = 44100;
constexpr LONGLONG kRange = 2 * kRate;  // two seconds
constexpr LONGLONG k100ms = 1000000;
constexpr UINT kStartingPlayback = 11;  // the error box's operation

struct StopSeen {
    UINT code;  // 6 before the stop, 7 after it
    LONG reason;
    LONGLONG portFrames;  // where the null port's clock stood when the stop was told
};

class NullPlay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(WaveDrvClass_CreateSoundMapper(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&class_)), S_OK);
        ASSERT_EQ(class_->AcquireDevices(), S_OK);
        const std::vector<IKWAudioOutPort*> ports = WaveDrvClass_OutPortList(class_);
        ASSERT_EQ(ports.size(), 1u);
        port_ = ports[0];
        char name[64] = {};
        port_->GetName(name, sizeof name);
        ASSERT_STREQ(name, "Null Wave Mapper");

        device_ = new OnePortDevice(port_, 1102);
        device_->AddRef();
        mixer_ = KwMixer::ConstructForDevice(device_);
        mixer_->AddRef();
        ASSERT_EQ(mixer_->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
        const WAVEFORMATEX f = KwEngine_FloatFormat(2, kRate);
        mixer_->SetDeviceAudioFormat(&f, FALSE);
        LONGLONG latency = k100ms;
        mixer_->SetPref(6, &latency);
        WAVEFORMATEX asked = f;
        ASSERT_EQ(mixer_->PreparePlay(&NullPlay::Render, &asked, this), S_OK);

        void* made = nullptr;
        CoInitialize(nullptr);
        ASSERT_EQ(KwAudio_CreateTransport(&made), S_OK);
        transport_ = static_cast<KwTransport*>(static_cast<IKWTransport*>(made));
        DWORD period = 4;
        ASSERT_EQ(transport_->Init(&period, 20, 0x30000000u, 0x2 | 0x200, &NullPlay::Notify, reinterpret_cast<ULONG_PTR>(this),
                                   nullptr),
                  S_OK);
        Mixer_SetActive(mixer_);
        ASSERT_EQ(transport_->SetMixer(mixer_), S_OK);
    }
    void TearDown() override {
        if (transport_) {
            transport_->Close();
            Mixer_SetActive(nullptr);
            transport_->Release();
        }
        if (mixer_) {
            mixer_->UnprepareAll();
            mixer_->Release();
        }
        if (device_) device_->Release();
        if (class_) {
            class_->ReleaseDevices();
            class_->Release();
        }
    }

    HRESULT PlayRange(LONGLONG frames) {
        _tag_looppoint off{};
        off.timeStart = off.timeLength = -1;
        off.passLimit = 0xFFFFFFFFu;
        transport_->SetLoop(&off);
        transport_->SetLength(KwLoop_SamplesToTime(frames, kRate));
        return transport_->Start(TF_PLAY, 0);
    }
    std::vector<StopSeen> Stops() {
        std::lock_guard<std::mutex> hold(lock_);
        return stops_;
    }

    NoAudio none_;
    IKWAudioDriverClass* class_ = nullptr;
    IKWAudioOutPort* port_ = nullptr;
    OnePortDevice* device_ = nullptr;
    KwMixer* mixer_ = nullptr;
    KwTransport* transport_ = nullptr;
    std::atomic<bool> clientFails_{false};

private:
    static HRESULT Notify(IKWTransport* t, UINT code, DWORD* flags, ULONG_PTR context, LONGLONG* position, LONG extra) {
        auto* self = reinterpret_cast<NullPlay*>(context);
        if (code == 6 || code == 7) {
            LONGLONG frames = -1;
            self->port_->GetPosition(&frames);
            std::lock_guard<std::mutex> hold(self->lock_);
            self->stops_.push_back({code, extra, frames});
        }
        return TransportObj_OnNotify(t, code, flags, 0, position, extra);
    }
    // The master bus renders silence; a failing client times out instead.
    static LONG Render(_tmixercb* record, LONG message, void* context, ULONG_PTR, void* buffer, LONG frames,
                       LONGLONG) {
        auto* self = static_cast<NullPlay*>(context);
        if (message == MIXCB_RENDERBUS && record->busKind == BUSTYPE_MASTER) {
            if (self->clientFails_.load()) return KWMIXCB_TIMEOUT;
            std::fill_n(static_cast<float*>(buffer), size_t(frames) * record->format.nChannels, 0.0f);
            return frames;
        }
        return message == MIXCB_RENDERBUS || message == MIXCB_RENDERHARDWARE ? KWMIXCB_NOTHING : 0;
    }

    std::mutex lock_;
    std::vector<StopSeen> stops_;
};

TEST_F(NullPlay, ARangeStopsOnlyAfterThePortHasPlayedIt) {
    ASSERT_EQ(PlayRange(kRange), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Stops().size() >= 2; }));
    const std::vector<StopSeen> stops = Stops();
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].code, 6u);
    EXPECT_EQ(stops[1].code, 7u);
    EXPECT_EQ(stops[1].reason, 0);
    // The port's clock, not the mix running ahead of it, says the range has played.
    EXPECT_GE(stops[0].portFrames, kRange);
    DWORD status = 0;
    transport_->GetStatus(&status);
    EXPECT_EQ(status & TS_PLAYING, 0u);
}

TEST_F(NullPlay, AClientFailingAtStartEndsTheRunWithTheMixingTimeout) {
    clientFails_ = true;
    ASSERT_EQ(PlayRange(kRange), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Stops().size() >= 2; }));
    const StopSeen stop = Stops()[1];
    EXPECT_EQ(stop.code, 7u);
    EXPECT_EQ(stop.reason, static_cast<LONG>(0x8004E0A2u));
    // Stopped on the failure, long before the range could have played.
    EXPECT_LT(Stops()[0].portFrames, kRange);
    const std::string box = KwErrorHandler_GetErrorMessage(kStartingPlayback, stop.reason, nullptr);
    EXPECT_EQ(box.rfind("An error occurred while starting playback.", 0), 0u) << box;
    EXPECT_NE(box.find("Unable to mix audio.  The operation timed out."), std::string::npos) << box;

    // The failure belongs to that run: with the client well again the next range plays out.
    clientFails_ = false;
    ASSERT_EQ(PlayRange(kRate / 4), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Stops().size() >= 4; }));
    EXPECT_EQ(Stops()[3].reason, 0);
    EXPECT_GE(Stops()[2].portFrames, kRate / 4);
}

}  // namespace
