// The engine interface state (private to this module): one per process, written by the
// Transport_ and Mixer_ functions on the UI thread; the notification handler reads the
// client callback and context on other threads, so those two are atomic.
#pragma once

#include <atomic>

#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"

// The preferences every mixer gets until the client supplies its own.
constexpr KwMixerPrefs KWENGINE_DEFAULT_PREFS = {
    1, 0, 0, 1, 2500000, 2, 50000000, 2500000, 1, 1, 0, 100, 512, 1, 1, 0, -1, 0, 2500000, 0, 0, 0, 1, 3, 32,
};

struct KwEngineState {
    DWORD mixerFlags = 0;
    KwMixerPrefs prefs = KWENGINE_DEFAULT_PREFS;
    void* mixerSettings = nullptr;
    IUnknown* audioSystem = nullptr;
    IKWMixer* activeMixer = nullptr;
    KwAppliedConfig applied = {};
    DWORD creationFlags = 0;
    void* settings = nullptr;
    DWORD guiThreadId = 0;
    IKWTransport* transport = nullptr;
    std::atomic<TransportNotifyProc> clientCallback{nullptr};
    std::atomic<ULONG_PTR> clientContext{0};
};

KwEngineState& KwEngine_State();
