// The engine interface state (private to this module): one per process, written by the
// Transport_ and Mixer_ functions on the UI thread; the notification handler reads the
// client callback and context on other threads, so those two are atomic.
#pragma once

#include <atomic>

#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"

struct KwEngineState {
    DWORD mixerFlags = 0;
    KwMixerPrefs prefs = {};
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
