// The engine mixer on the test driver for the project mixer's tests: an audio system whose
// driver models are test devices with a given number of outputs (by device name), installed
// as the engine's audio system with no active mixer, so that a project's ProjMixer_OpenMixer
// makes the mixer exactly as the program does (a test may give it a MIDI driver system, whose
// soft-synth classes then make the synths). A project opened through the rig has the engine's
// buses in its bus list; the rig lets the mixer go at the end.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/mixersetup.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/system/audiosystem.h"
#include "kernel/engine/tests/fakeaudiosystem.h"
#include "kernel/engine/tests/testdriver.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/engine/transport/enginestate.h"

class TestDriverModel : public KwComObject<IMixerDriverModel> {
public:
    TestDriverModel(IKWAudioSystem* root, KwTestAudioDevice* device) : root_(root), device_(device) {
        device_->AddRef();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IMixerDriverModel);
    }
    HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IKWAudioDevice) return E_NOINTERFACE;
        device_->AddRef();
        *out = static_cast<IKWAudioDevice*>(device_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* b, ULONG n) override { return TestCopyName("Test", b, n); }
    HRESULT STDMETHODCALLTYPE SetEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsDisabled() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* m) override {
        if (m) *m = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPortCounts(int*, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreviewPort(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPreviewPort(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPortName(LONG, BOOL, char*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindPortIndex(LONG*, BOOL, const char*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SelectMIDIDriver(EMIDIDRVMODEL) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetSelectedMIDIDriver(EMIDIDRVMODEL*, char*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMIDIDriver(LONG, EMIDIDRVMODEL*, char*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateMixer(IKWMixer** out, LONG kind, LONG a, LONG b) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        KwMixer* mixer = KwMixer::ConstructForDevice(device_);
        mixer->AddRef();
        mixer->SetAudioSystem(root_);
        HRESULT hr = mixer->Init(kind, a, DWORD(b));
        if (SUCCEEDED(hr)) hr = mixer->QueryInterface(IID_IKWMixer, reinterpret_cast<void**>(out));
        mixer->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort**) override { return E_NOTIMPL; }

private:
    ~TestDriverModel() override { device_->Release(); }
    IKWAudioSystem* root_;  // not counted: the system outlives its models in the tests
    KwTestAudioDevice* device_;
};

// Devices by name; the empty name is the one a default block asks for.
class TestAudioSystem : public KwFakeAudioSystemBase {
public:
    void AddDevice(const std::string& name, int outputs) {
        auto* d = new KwTestAudioDevice(outputs, 256);
        d->AddRef();
        if (devices_.count(name)) devices_[name]->Release();
        devices_[name] = d;
    }
    KwTestAudioDevice* Device(const std::string& name) { return devices_.count(name) ? devices_[name] : nullptr; }
    int models = 0;  // driver models handed out
    // The MIDI driver system the engine hands out (one reference; null: none, as by default).
    void SetMidiDrivers(IKWMIDIDriverManager* drivers) {
        if (drivers) drivers->AddRef();
        if (midi_) midi_->Release();
        midi_ = drivers;
    }

    HRESULT STDMETHODCALLTYPE SetSettings(HKWMETRIC) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Init(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IKWMIDIDriverManager || !midi_) return E_NOINTERFACE;
        midi_->AddRef();
        *out = midi_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDriverModel(AUDIODRVMODEL, const char* name, IMixerDriverModel** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        KwTestAudioDevice* d = Device(name ? name : "");
        if (!d) return static_cast<HRESULT>(0x8004E00Au);
        auto* m = new TestDriverModel(this, d);
        m->AddRef();
        *out = m;
        ++models;
        return S_OK;
    }

private:
    ~TestAudioSystem() override {
        for (auto& d : devices_) d.second->Release();
        if (midi_) midi_->Release();
    }
    std::map<std::string, KwTestAudioDevice*> devices_;
    IKWMIDIDriverManager* midi_ = nullptr;
};

// The record callback the program installs at start-up, here one that takes nothing: a
// surround mixer prepares play only together with record.
inline LONG MixerRig_NoRecord(IKWMixer*, LONG, void*, const WAVEFORMATEX*, void*, LONG, DWORD, LONGLONG, DWORD,
                              DWORD) {
    return 0;
}
// Installed before any test makes its project, whose mixer block takes the callbacks.
inline const bool g_mixerRigRecordInstalled = (ProjMixer_InstallRecordCallback(&MixerRig_NoRecord), true);

// The engine with the test audio system and no mixer; a default device of `outputs` outputs.
struct MixerRig {
    TestAudioSystem* system = new TestAudioSystem;
    IUnknown* previousSystem = nullptr;

    explicit MixerRig(int outputs = 2) {
        system->AddRef();
        system->AddDevice("", outputs);
        previousSystem = KwEngine_State().audioSystem;
        KwEngine_State().audioSystem = static_cast<IKWAudioSystem*>(system);
        Mixer_SetActive(nullptr);
    }
    ~MixerRig() {
        if (IKWMixer* m = ProjMixer_ActiveMixer()) {
            ProjMixer_UnprepareMixer(m);
            m->Release();
        }
        Mixer_SetActive(nullptr);
        KwEngine_State().audioSystem = previousSystem;
        system->Release();
    }
    MixerRig(const MixerRig&) = delete;
    MixerRig& operator=(const MixerRig&) = delete;

    // Opens the engine mixer for the project as a project that becomes current does.
    static HRESULT Open(tKWPROJECT* project) { return ProjMixer_TakeOverEngine(project, nullptr); }
    static KwMixer* Mixer() {
        IKWMixer* m = ProjMixer_ActiveMixer();
        if (m) m->Release();  // the engine keeps its own reference
        return static_cast<KwMixer*>(m);
    }
};

// What the tests read of an engine bus.
namespace rig {
inline std::string Name(IKWMixerIn* bus) {
    char text[KWMIXER_NAME_MAX] = {};
    if (bus) bus->GetName(text, sizeof text);
    return text;
}
inline std::string Label(IKWMixerIn* bus) {
    char text[KWMIXER_NAME_MAX] = {};
    if (bus) bus->GetLabel(text, sizeof text);
    return text;
}
inline bool Muted(IKWMixerIn* bus) { return bus && bus->IsMuted() == S_OK; }
inline bool Soloed(IKWMixerIn* bus) { return bus && bus->IsSolo() == S_OK; }
inline double Gain(IKWMixerIn* bus, int i = 0) {
    double g[2] = {-1, -1};
    if (bus) bus->GetGains(g);
    return g[i];
}
inline void SetGain(IKWMixerIn* bus, double value) {
    const double g[2] = {value, value};
    bus->SetGains(g);
}
// Where a sub bus plays: 0x80000000 | position in the master list for a bus, else the output.
inline DWORD SubRouting(LONG index) {
    DWORD words[64] = {};
    DWORD n = 64;
    IKWMixer* m = ProjMixer_ActiveMixer();
    if (!m) return 0xFFFFFFFFu;
    m->GetSubBusRouting(words, &n);
    m->Release();
    return index >= 0 && DWORD(index) < n ? words[index] : 0xFFFFFFFFu;
}
}  // namespace rig

// The bus states a block keeps in its saved bus-state stream (a project not opened into the
// engine), read for a look.
struct SavedStates {
    std::vector<BusStateRecord> states;
    explicit SavedStates(const _tmixerprops& m) {
        IStream* s = m.callbacks.busStates;
        if (!s || FAILED(ProjMixer_Rewind(s))) return;
        BYTE count[4] = {};
        ULONG got = 0;
        if (FAILED(s->Read(count, 4, &got)) || got != 4) return;
        const DWORD n = count[0] | count[1] << 8 | count[2] << 16 | DWORD(count[3]) << 24;
        for (DWORD i = 0; i < n && i < 256; ++i) {
            states.emplace_back();
            ProjMixer_InitBusState(&states.back());
            if (FAILED(ProjMixer_CreateBusState(s, TRUE, &states.back()))) break;
        }
        ProjMixer_Rewind(s);
    }
    ~SavedStates() {
        for (BusStateRecord& r : states) ProjMixer_ClearBusState(&r);
    }
    SavedStates(const SavedStates&) = delete;
    SavedStates& operator=(const SavedStates&) = delete;
    BusStateRecord* Find(LONG kind, LONG index) {
        for (BusStateRecord& r : states)
            if (r.kind == kind && (kind == KWBUS_MASTER || kind == KWBUS_PREVIEW || r.index == index)) return &r;
        return nullptr;
    }
};
