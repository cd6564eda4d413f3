// The library's exports: the driver class the MIDI driver manager binds, and the probe the
// probing process runs ("RunDLL32 --run <this library> KwVstSynth_ProbeMain <library> fd:N").
#include <new>

#include "softsynths/vstsynths/vstsynth.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT HRESULT KwMIDIDriver_CreateDriverClass(IKWMIDIDriverClass** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* made = new (std::nothrow) vsti::VstSynthClass();
    if (!made) return E_OUTOFMEMORY;
    made->AddRef();
    const HRESULT hr = made->QueryInterface(IID_IKWMIDIDriverClass, reinterpret_cast<void**>(out));
    made->Release();
    return hr;
}

EXPORT int KwVstSynth_ProbeMain(int argc, char** argv) { return vsti::VstProbe_Main(argc, argv); }
