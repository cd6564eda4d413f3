// An audio system for tests: every operation answers E_NOTIMPL (QueryInterface answers the
// interface itself), so a test's fake answers only the few operations it uses.
#pragma once

#include "kernel/engine/system/audiosystem.h"
#include "kernel/foundation/comobject.h"

// Serves as a base for test doubles of the audio system: a test derives from it and overrides just
// the calls its subject makes. The calls not overridden fail with E_NOTIMPL, so code that strays
// into one gets an ordinary COM failure instead of made-up data. The class holds no state of its
// own and the calls have no required order; object identity comes from the KwComObject base.
class KwFakeAudioSystemBase : public KwComObject<IKWAudioSystem> {
public:
    // Delegates to Answer, naming IID_IKWAudioSystem as the interface this object stands for. A
    // fake that also implements another interface has to override this as well.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioSystem);
    }
    HRESULT STDMETHODCALLTYPE SetSettings(HKWMETRIC) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Init(DWORD) override { return E_NOTIMPL; }
    // The out pointer is cleared before failing, so a caller that tests the pointer instead of the
    // HRESULT does not use a stale one. A null out is tolerated.
    HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetValue(DWORD, DWORD) override { return E_NOTIMPL; }
    // Unlike the two calls that clear their out pointer, this one leaves the caller's DWORD
    // untouched, so its earlier value survives the failure.
    HRESULT STDMETHODCALLTYPE GetValue(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBusRouting(DWORD, DWORD*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBusRouting(DWORD, const DWORD*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPortName(LONG, BOOL, char*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindPortIndex(int*, BOOL, const char*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreviewPort(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPreviewPort(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateMixer(IKWMixer**, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SelectDevice(const char*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDeviceName(char*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateMixerPreset(IKWMixer**, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    // Follows the same rule as QueryAudioInterface: a non-null out is set to null and the call
    // still fails.
    HRESULT STDMETHODCALLTYPE GetDriverModel(AUDIODRVMODEL, const char*, IMixerDriverModel** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    // The enumerator pointer is not written here, so callers must go by the HRESULT.
    HRESULT STDMETHODCALLTYPE EnumDriverModels(IEnumDriverModel**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumMIDIDriverModels(IEnumKWMIDIDriverModel**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMIDIDriverName(EMIDIDRVMODEL, char*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetActiveMIDIPorts(EMIDIDRVMODEL, BOOL, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveMIDIPorts(EMIDIDRVMODEL, BOOL, const DWORD*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetMIDIPortName(EMIDIDRVMODEL, LONG, BOOL, char*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindMIDIPortIndex(EMIDIDRVMODEL, int*, BOOL, const char*) override { return E_NOTIMPL; }
};
