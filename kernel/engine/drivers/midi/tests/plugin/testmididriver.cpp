// A MIDI driver plug-in for the manager's scan, built in two variants (MIDIDRV_MODE): 1 a
// class that is no soft synth (the scan loads it and lets it go), 2 an entry point that
// faults. Each counts its entry calls in an environment variable the test reads
// (KW_TESTMIDIDRIVER_CALLS_1 and _2).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/foundation/comobject.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class TestMidiClass final : public KwComObject<IKWMIDIDriverClass> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIDriverClass);
    }
    HRESULT STDMETHODCALLTYPE Init(HKWMETRIC) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryDriverInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override {
        if (!buf || !size) return E_POINTER;
        std::strncpy(buf, "Test MIDI Driver", size - 1);
        buf[size - 1] = 0;
        return S_OK;
    }
    EMIDIDRVMODEL STDMETHODCALLTYPE GetModel() override { return MIDIDRV_MME; }
    HRESULT STDMETHODCALLTYPE CreateSettingsObject(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDefaultObject(IUnknown** out) override {
        if (out) *out = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE EnumIn(IEnumMIDIIn** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumOut(IEnumMIDIOut** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace

EXPORT HRESULT KwMIDIDriver_CreateDriverClass(IKWMIDIDriverClass** out) {
    *out = nullptr;
    const char* name = MIDIDRV_MODE == 1 ? "KW_TESTMIDIDRIVER_CALLS_1" : "KW_TESTMIDIDRIVER_CALLS_2";
    const char* calls = std::getenv(name);
    setenv(name, std::to_string((calls ? std::atoi(calls) : 0) + 1).c_str(), 1);
#if MIDIDRV_MODE == 2
    // Faults at an address the optimiser cannot see through.
    volatile std::uintptr_t unmapped = 0x30;
    *reinterpret_cast<volatile int*>(unmapped) = 1;
    return E_FAIL;
#else
    auto* c = new (std::nothrow) TestMidiClass;
    if (!c) return E_OUTOFMEMORY;
    c->AddRef();
    *out = c;
    return S_OK;
#endif
}
