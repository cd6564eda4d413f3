// A mixer on the test driver with a generated client: every bus the test gives a signal
// renders value(position, channel) x its weight, so the device's output says exactly which
// buses were heard at which positions.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "kernel/engine/hwbus.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/tests/testdriver.h"

// The generated signal: whole numbers, so that sums of buses are exact in float.
inline float TestSignal(LONGLONG position, int channel, float weight) {
    return weight * float(position % 100000 + 1) + 0.5f * weight * float(channel);
}

// A sine at 44.1 kHz by sample position, for what the ear hears at a seam.
inline float TestSine(LONGLONG position, double hz, float weight) {
    return float(weight * std::sin(2.0 * 3.14159265358979323846 * hz * double(position) / 44100.0));
}

struct TestRenderCall {
    LONG message;
    LONG kind;
    LONGLONG position;
    LONG frames;
    double rate;
};

class TestClient {
public:
    std::map<IKWMixerIn*, float> weights;  // buses that render a signal
    float offset = 0;                      // added to every rendered sample
    double sineHz = 0;                     // when set, buses render a sine of this frequency instead
    // Replaces the reply of every render of the given message (0: none).
    LONG faultMessage = 0;
    std::function<LONG(LONG frames)> faultReply;
    // Replies at most this many frames per render (0: all).
    LONG partial = 0;
    std::vector<TestRenderCall> calls;
    std::vector<LONG> messages;
    std::map<IKWMixerIn*, int> outputs;  // bus-output messages per bus

    static LONG Callback(_tmixercb* record, LONG message, void* context, ULONG_PTR, void* buffer, LONG frames,
                         LONGLONG position) {
        return static_cast<TestClient*>(context)->Answer(record, message, buffer, frames, position);
    }

private:
    LONG Answer(_tmixercb* record, LONG message, void* buffer, LONG frames, LONGLONG position) {
        messages.push_back(message);
        if (message == MIXCB_BUSOUTPUT) {
            outputs[record->bus]++;
            // The program's bus processing: the bus's pan position scales its left channel.
            float x = 0;
            record->bus->GetPan(&x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (x != 0) {
                float* s = static_cast<float*>(buffer);
                for (LONG f = 0; f < frames; ++f) s[f * record->format.nChannels] *= x;
            }
            return frames;
        }
        if (message != MIXCB_RENDERBUS && message != MIXCB_RENDERHARDWARE && message != MIXCB_RENDERFX &&
            message != MIXCB_RENDERPREVIEW)
            return 0;
        calls.push_back({message, record->busKind, position, frames, record->rate});
        if (faultMessage == message && faultReply) return faultReply(frames);
        auto it = weights.find(record->bus);
        if (it == weights.end()) return KWMIXCB_NOTHING;
        const LONG n = partial ? std::min(partial, frames) : frames;
        const int channels = record->format.nChannels;
        float* s = static_cast<float*>(buffer);
        for (LONG f = 0; f < n; ++f)
            for (int c = 0; c < channels; ++c)
                s[f * channels + c] = (sineHz > 0 ? TestSine(position + f, sineHz, it->second)
                                                  : TestSignal(position + f, c, it->second)) +
                                      offset;
        return n;
    }
};

inline LONGLONG SamplesToTime(LONGLONG samples) { return KwLoop_SamplesToTime(samples, 44100); }

// A loop record of sample positions at 44.1 kHz.
inline _tag_looppoint TestLoop(LONGLONG start, LONGLONG length) {
    _tag_looppoint l{};
    l.timeStart = SamplesToTime(start);
    l.timeLength = SamplesToTime(length);
    l.passLimit = 0xFFFFFFFFu;
    l.enabled = l.enabled2 = 1;
    return l;
}

struct EngineRig {
    KwTestAudioDevice* device;
    KwMixer* mixer;
    TestClient client;

    explicit EngineRig(int outputs = 1, int bufferFrames = 256, LONG channels = 2, DWORD subBuses = 0,
                       LONG type = MIXERTYPE_STEREO, int inputs = 0) {
        device = new KwTestAudioDevice(outputs, bufferFrames, inputs);
        device->AddRef();
        mixer = KwMixer::ConstructForDevice(device);
        mixer->AddRef();
        EXPECT_EQ(mixer->Init(type, channels, subBuses), S_OK);
        mixer->InstallCallbacks(&TestClient::Callback, &client, nullptr);
        const WAVEFORMATEX deviceFormat = TestFloatFormat(2);
        mixer->SetDeviceAudioFormat(&deviceFormat, FALSE);
        device->Open(&deviceFormat, &MixerObj_OnDeviceEvent, mixer);
    }
    ~EngineRig() {
        for (KwHardwareBus* h : mixer->HardwareBuses()) {
            h->Stop();
            h->Close();
        }
        mixer->UnprepareBuses();
        mixer->Release();
        device->Release();
    }
    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    KwHardwareBus* Hw(size_t i = 0) const { return mixer->HardwareBuses()[i]; }
    KwBusNode* Master() const { return mixer->MasterBuses()[0]; }
    KwBusNode* Sub(size_t k) const { return mixer->MasterBuses()[k]; }
    KwTestOutPort* Port(size_t i = 0) const { return device->Port(i); }

    void Prepare() { ASSERT_EQ(mixer->PrepareBuses(), S_OK); }
    // Opens, cues and starts every prepared output at a sample position.
    void Start(LONGLONG sample = 0) {
        const LONGLONG t = SamplesToTime(sample);
        // FX buses are pulled by the bus they feed, not registered with it: they are started
        // on their own, as the mixer's start does.
        for (KwBusNode* fx : mixer->FxBuses()) {
            fx->Open(t);
            fx->Cue(t);
            fx->Start(t);
        }
        for (KwHardwareBus* h : mixer->HardwareBuses()) {
            if (!h->Has(KWBUS_PREPARED)) continue;
            ASSERT_EQ(h->Open(t), S_OK);
            ASSERT_EQ(h->Cue(t), S_OK);
            ASSERT_EQ(h->Start(t), S_OK);
        }
    }
    void Play(LONGLONG sample = 0) {
        Prepare();
        Start(sample);
    }
    // Advances port i by frames, times times; returns what it played.
    std::vector<float> Pull(DWORD frames, int times = 1, size_t i = 0) {
        Port(i)->ClearCaptured();
        for (int k = 0; k < times; ++k) Port(i)->Advance(frames);
        return Port(i)->Captured();
    }
};

// The expected output of a run of positions with the given bus weights summed.
inline std::vector<float> Expected(const std::vector<LONGLONG>& positions, float weight, int channels = 2) {
    std::vector<float> out;
    for (LONGLONG p : positions)
        for (int c = 0; c < channels; ++c) out.push_back(TestSignal(p, c, weight));
    return out;
}

inline std::vector<LONGLONG> Range(LONGLONG from, LONGLONG to) {
    std::vector<LONGLONG> r;
    for (LONGLONG p = from; p < to; ++p) r.push_back(p);
    return r;
}

// The position each left sample was generated for (weight 1, no offset).
inline std::vector<LONGLONG> PositionsOf(const std::vector<float>& samples) {
    std::vector<LONGLONG> out;
    for (size_t i = 0; i < samples.size(); i += 2) out.push_back(LONGLONG(samples[i]) - 1);
    return out;
}
