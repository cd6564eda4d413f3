// The transport on the test driver: one output port pulled by hand at 48 kHz stereo float,
// a mixer prepared by the test (as the program prepares its own), and a client whose play
// source gives frame i the value i / 2^24 on both channels, so every sample names its frame.
// The preview source adds 0.25 + j / 2^24 on the right channel only. The monitor runs only
// when the test asks (MonitorPass), so every step happens at a known frame.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "kernel/engine/hwbus.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/tests/testdriver.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/engine/transport/transport.h"

constexpr DWORD kRate = 48000;
constexpr float kFrameUnit = 1.0f / 16777216.0f;  // 2^-24
constexpr float kPreviewBase = 0.25f;

inline LONGLONG Nano(LONGLONG samples) { return KwLoop_SamplesToTime(samples, kRate); }

// A loop record over sample positions, without a pass limit.
inline _tag_looppoint LoopOf(LONGLONG start, LONGLONG length, DWORD enabled = 1) {
    _tag_looppoint l{};
    l.timeStart = Nano(start);
    l.timeLength = Nano(length);
    l.passLimit = 0xFFFFFFFFu;
    l.enabled = l.enabled2 = enabled;
    return l;
}

struct NotifyRecord {
    UINT code;
    DWORD flags;
    LONG extra;
    LONGLONG position = -1;  // -1 when the message carries none
};

// What the audio system is set up with: the wave driver classes and the MIDI ports.
constexpr DWORD kRigAudioValue = 0x2 | 0x200;

class TransportRig {
public:
    explicit TransportRig(bool preparePlay = true) {
        // The program's threads run with COM initialised; the audio system needs it.
        CoInitialize(nullptr);
        device_ = new KwTestAudioDevice(1, 480);
        device_->AddRef();
        mixer_ = KwMixer::ConstructForDevice(device_);
        mixer_->AddRef();
        EXPECT_EQ(mixer_->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
        const WAVEFORMATEX f = KwEngine_FloatFormat(2, kRate);
        mixer_->SetDeviceAudioFormat(&f, FALSE);
        if (preparePlay) {
            WAVEFORMATEX asked = f;
            EXPECT_EQ(mixer_->PreparePlay(&TransportRig::Render, &asked, this), S_OK);
        }
        void* made = nullptr;
        EXPECT_EQ(KwAudio_CreateTransport(&made), S_OK);
        transport_ = static_cast<KwTransport*>(static_cast<IKWTransport*>(made));
        transport_->SetManualMonitor(true);
        DWORD period = 4;
        EXPECT_EQ(transport_->Init(&period, 20, 0x30000000u, kRigAudioValue, &TransportRig::Notify, reinterpret_cast<ULONG_PTR>(this),
                                   nullptr),
                  S_OK);
        Mixer_SetActive(mixer_);
        EXPECT_EQ(transport_->SetMixer(mixer_), S_OK);
        notes.clear();
    }
    ~TransportRig() {
        transport_->Close();
        Mixer_SetActive(nullptr);
        transport_->Release();
        mixer_->UnprepareAll();
        mixer_->Release();
        device_->Release();
    }
    TransportRig(const TransportRig&) = delete;
    TransportRig& operator=(const TransportRig&) = delete;

    KwTransport* T() const { return transport_; }
    KwMixer* Mixer() const { return mixer_; }
    KwTestOutPort* Port() const { return device_->Port(0); }
    KwTestAudioDevice* Device() const { return device_; }

    // Pulls times blocks of frames and returns what the device got.
    std::vector<float> Pull(DWORD frames, int times) {
        Port()->ClearCaptured();
        for (int i = 0; i < times; ++i) Port()->Advance(frames);
        return Port()->Captured();
    }
    std::vector<UINT> Codes() const {
        std::vector<UINT> out;
        for (const NotifyRecord& n : notes) out.push_back(n.code);
        return out;
    }
    // Plays from a sample position with the loop off and an end (samples; -1 none).
    HRESULT Play(LONGLONG from, LONGLONG end = -1, DWORD flags = TF_PLAY) {
        _tag_looppoint off{};
        off.timeStart = off.timeLength = -1;
        off.passLimit = 0xFFFFFFFFu;
        transport_->SetLoop(&off);
        transport_->SetLength(end < 0 ? KWTRANSPORT_DEFAULT_LENGTH : Nano(end));
        return transport_->Start(flags, Nano(from));
    }
    LONGLONG PositionSamples() {
        LONGLONG t = -1;
        transport_->GetPos(&t, 0);
        return KwLoop_TimeToSamples(t, kRate);
    }

    std::vector<NotifyRecord> notes;  // written under notesLock (the chase sends from its own thread)
    std::mutex notesLock;
    std::vector<NotifyRecord> Notes() {
        std::lock_guard<std::mutex> hold(notesLock);
        return notes;
    }
    // The sides a chase runs, as the program's handler fills them into locate and arm.
    DWORD chaseFlags = 0;
    // Answers for codes (0: the handler's own answer), and a hook run inside a notification.
    HRESULT failCode = 0;
    UINT failOn = 0xFFFFFFFFu;
    std::function<void(UINT)> inside;
    LONG previewRenders = 0;

    static HRESULT Notify(IKWTransport* t, UINT code, DWORD* flags, ULONG_PTR context, LONGLONG* position, LONG extra) {
        TransportRig* self = reinterpret_cast<TransportRig*>(context);
        if (flags && self->chaseFlags && (code == 0x400 || code == 0x4000)) *flags = self->chaseFlags;
        {
            std::lock_guard<std::mutex> hold(self->notesLock);
            self->notes.push_back({code, flags ? *flags : 0, extra, position ? *position : -1});
        }
        if (self->inside) self->inside(code);
        if (code == self->failOn) return self->failCode;
        return TransportObj_OnNotify(t, code, flags, 0, position, extra);
    }
    // The client's render callback (the mixer's context is the rig).
    static LONG Render(_tmixercb* record, LONG message, void* context, ULONG_PTR, void* buffer, LONG frames,
                       LONGLONG position) {
        TransportRig* self = static_cast<TransportRig*>(context);
        const int channels = record->format.nChannels;
        float* s = static_cast<float*>(buffer);
        if (message == MIXCB_RENDERBUS && record->busKind == BUSTYPE_MASTER) {
            for (LONG f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c) s[f * channels + c] = float(position + f) * kFrameUnit;
            return frames;
        }
        if (message == MIXCB_RENDERPREVIEW) {
            ++self->previewRenders;
            for (LONG f = 0; f < frames; ++f) {
                s[f * channels] = 0.0f;
                s[f * channels + 1] = kPreviewBase + float(position + f) * kFrameUnit;
            }
            return frames;
        }
        return message == MIXCB_RENDERBUS || message == MIXCB_RENDERHARDWARE ? KWMIXCB_NOTHING : 0;
    }

private:
    KwTestAudioDevice* device_ = nullptr;
    KwMixer* mixer_ = nullptr;
    KwTransport* transport_ = nullptr;
};

// The frame each left sample names.
inline std::vector<LONGLONG> Frames(const std::vector<float>& samples) {
    std::vector<LONGLONG> out;
    for (size_t i = 0; i < samples.size(); i += 2) out.push_back(LONGLONG(samples[i] * 16777216.0f));
    return out;
}
