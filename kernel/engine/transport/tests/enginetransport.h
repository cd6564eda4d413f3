// The engine's one transport (the exported Transport_ functions) over a mixer a test made, set
// up as the program's front end sets it up: every start may proceed, play and stop go through
// the exported functions, the mixer plays the test's callback, and the transport's monitor
// runs only when the test asks, so the test pulls the device by hand.
#pragma once

#include <gtest/gtest.h>

#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/engine/transport/transport.h"

struct KwTestEngineTransport {
    // The transport without an audio system of its own (the test brings the mixer): only the
    // device list, which plays nothing here.
    static constexpr DWORD kDeviceListOnly = 0x40000000u;
    IKWTransport* transport = nullptr;
    KwMixer* mixer;

    KwTestEngineTransport(KwMixer* m, KWMIXERCALLBACK callback, void* context, DWORD rate) : mixer(m) {
        CoInitialize(nullptr);
        EXPECT_EQ(Transport_Init(&Notify, 0, kDeviceListOnly, 0, nullptr), S_OK);
        EXPECT_EQ(Transport_QueryInternalInterface(IID_IKWTransport, reinterpret_cast<void**>(&transport)), S_OK);
        if (transport) static_cast<KwTransport*>(transport)->SetManualMonitor(true);
        KwAppliedConfig& applied = Mixer_AppliedConfig();
        applied.sampleRate = rate;
        applied.bitDepth = 32;
        applied.mixerCallback = callback;
        applied.mixerContext = context;
        Mixer_SetActive(mixer);
        if (transport) {
            EXPECT_EQ(transport->SetMixer(mixer), S_OK);
        }
        if (mixer->IsPlayPrepared() != S_OK) {
            WAVEFORMATEX f = KwEngine_FloatFormat(2, rate);
            EXPECT_EQ(mixer->PreparePlay(callback, &f, context), S_OK);
        }
    }
    ~KwTestEngineTransport() {
        if (transport) transport->Release();
        Transport_Cleanup();
        Mixer_SetActive(static_cast<IKWMixer*>(nullptr));
        Mixer_AppliedConfig() = KwAppliedConfig{};
        CoUninitialize();
    }
    KwTestEngineTransport(const KwTestEngineTransport&) = delete;
    KwTestEngineTransport& operator=(const KwTestEngineTransport&) = delete;

    // Play from a time (100-ns units), the loop off; stop at a time (-1: where it is).
    static HRESULT Play(LONGLONG time) { return Transport_Start(TF_PLAY, time, -1, -1, -1, 0, 1.0); }
    static HRESULT Stop(LONGLONG time = -1) { return Transport_Stop(TF_PLAY, time); }
    static HRESULT Notify(IKWTransport*, UINT, DWORD*, ULONG_PTR, LONGLONG*, LONG) { return S_OK; }
};
