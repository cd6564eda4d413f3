// The MIDI mixer functions: counts, names and enumerators of the active mixer's MIDI ports, the
// active-port flags the audio system keeps per MIDI driver model, the MIDI thru setting, and
// the store and restore of the active ports in the settings store. UI thread.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/engine/midimixer.h"
#include "kernel/engine/transport/enginestate.h"
#include "kernel/engine/system/audiosystem.h"

namespace {

KwEngineState& MidiState() { return KwEngine_State(); }
KwMixer* ActiveMixer() { return static_cast<KwMixer*>(MidiState().activeMixer); }
IKWAudioSystem* AudioSystem() { return static_cast<IKWAudioSystem*>(MidiState().audioSystem); }

constexpr LONG kPrefVersion = 1006;
constexpr LONG kPrefSize = 1009;
constexpr LONG kPrefNames = 1010;
constexpr DWORD kMaxPorts = KWAUDIOSYS_MAX_MIDI_PORTS;

// Walks the usable MIDI input ports (the proxies) of the active mixer, one at a time; visit
// answers true to stop. False when the mixer gives no enumerator.
template <class Visit>
bool ForUsableProxies(Visit visit) {
    KwMixer* mixer = ActiveMixer();
    IEnumMIDIMixerIn* e = nullptr;
    if (!mixer || FAILED(mixer->Midi().EnumMIDIIn(&e)) || !e) return false;
    IKWMIDIMixerOut* port = nullptr;
    while (e->Next(1, &port, nullptr) == S_OK && port) {
        const bool usable = port->IsEnabled() == S_OK;
        // The walk's reference ends right after the visit, so a visitor that keeps the port must
        // add its own, as UsableProxy does.
        const bool stop = usable && visit(port);
        port->Release();
        if (stop) break;
    }
    e->Release();
    return true;
}

// The n-th usable proxy, with a reference; null when there is none.
IKWMIDIMixerOut* UsableProxy(LONG n) {
    IKWMIDIMixerOut* found = nullptr;
    LONG i = 0;
    ForUsableProxies([&](IKWMIDIMixerOut* p) {
        // Counts the usable ports of all driver models together, so n is not an index within one
        // model; a negative n matches nothing.
        if (i++ != n) return false;
        p->AddRef();
        found = p;
        return true;
    });
    return found;
}

}  // namespace

LONG MIDIMixer_NumInPorts(EMIDIDRVMODEL model) {
    LONG count = 0;
    ForUsableProxies([&](IKWMIDIMixerOut* p) {
        EMIDIDRVMODEL m = EMIDIDRVMODEL(-1);
        if (SUCCEEDED(p->GetModel(&m)) && m == model) ++count;
        return false;
    });
    return count;
}

LONG MIDIMixer_NumOutPorts(EMIDIDRVMODEL model) {
    KwMixer* mixer = ActiveMixer();
    IEnumMIDIMixerOut* e = nullptr;
    if (!mixer || FAILED(mixer->Midi().EnumMIDIOut(&e)) || !e) return 0;
    LONG count = 0;
    IKWMixerMIDIOut* source = nullptr;
    while (e->Next(1, &source, nullptr) == S_OK && source) {
        DWORD value = 0;
        source->GetPortValue(&value);
        // GetPortValue's number is matched against the driver model, and IsDisabled must answer 0
        // for the source to count.
        if (LONG(value) == LONG(model) && source->IsDisabled() == 0) ++count;
        source->Release();
    }
    e->Release();
    return count;
}

HRESULT MIDIMixer_GetOutPortName(LONG n, char* name, DWORD size) {
    IKWMIDIMixerOut* p = UsableProxy(n);
    if (!p) return S_FALSE;
    const HRESULT hr = p->GetName(name, size);
    p->Release();
    return hr;
}

HRESULT MIDIMixer_GetOutPortProps(LONG n, EMIDIDRVMODEL* model, char* name, DWORD size) {
    IKWMIDIMixerOut* p = UsableProxy(n);
    if (!p) return S_FALSE;
    // Either pointer may be null, and the answer is S_OK once the port exists, whatever these two
    // calls return.
    if (name) p->GetName(name, size);
    if (model) p->GetModel(model);
    p->Release();
    return S_OK;
}

HRESULT Mixer_MIDISetInputThru(DWORD value) {
    KwMixer* mixer = ActiveMixer();
    return mixer ? mixer->Midi().MIDISetInputThru(value) : S_FALSE;
}

HRESULT MIDIMixer_GetActiveMIDIPorts(EMIDIDRVMODEL model, int option, int* flags, LONG* count) {
    IKWAudioSystem* system = AudioSystem();
    if (!system) return E_UNEXPECTED;
    return system->GetActiveMIDIPorts(model, option, reinterpret_cast<DWORD*>(flags), reinterpret_cast<DWORD*>(count));
}

HRESULT MIDIMixer_SetActiveMIDIPorts(EMIDIDRVMODEL model, int option, const int* flags, LONG count) {
    IKWAudioSystem* system = AudioSystem();
    if (!system) return E_UNEXPECTED;
    return system->SetActiveMIDIPorts(model, option, reinterpret_cast<const DWORD*>(flags), DWORD(count));
}

// Without a mixer the result is a null enumerator, with E_NOINTERFACE here but E_UNEXPECTED from
// the output enumerator below.
HRESULT MIDIMixer_EnumMixerMIDIIn(IEnumMIDIMixerIn** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    KwMixer* mixer = ActiveMixer();
    return mixer ? mixer->Midi().EnumMIDIIn(out) : E_NOINTERFACE;
}

HRESULT MIDIMixer_EnumMixerMIDIOut(IEnumMIDIMixerOut** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    KwMixer* mixer = ActiveMixer();
    return mixer ? mixer->Midi().EnumMIDIOut(out) : E_UNEXPECTED;
}

// --- MIDI port preferences ----------------------------------------------------------------

namespace {

// Runs step(model, key) for every MIDI driver model with its sub key "MIDI\<name>" open (key
// null when it would not open).
template <class Step>
void ForMidiModels(IKWAudioSystem* system, HKWMETRIC midi, Step step) {
    IEnumKWMIDIDriverModel* models = nullptr;
    if (!system || FAILED(system->EnumMIDIDriverModels(&models)) || !models) return;
    EMIDIDRVMODEL model = MIDIDRV_MAPPER;
    while (models->Next(1, &model, nullptr) == S_OK) {
        char name[261] = {};
        system->GetMIDIDriverName(model, name, 260);
        HKWMETRIC key = nullptr;
        if (FAILED(KwMetric_OpenSubKey(&key, midi, name))) key = nullptr;
        // The key is closed as soon as the step returns, so a step must not keep it. The step runs
        // even without a key, and both callers then do nothing for that model.
        step(model, key);
        if (key) KwMetric_Close(key);
    }
    models->Release();
}

}  // namespace

// Answers 1 when the store was reached and 0 when it was not. Both count as success to FAILED and
// SUCCEEDED, so compare the value itself.
HRESULT Mixer_SaveMIDIPortPrefs() {
    HKWMETRIC midi = nullptr;
    if (FAILED(KwMetric_OpenSubKey(&midi, static_cast<HKWMETRIC>(MidiState().mixerSettings), "MIDI")) || !midi)
        return 0;
    // Mixer_LoadMIDIPortPrefs ignores the stored ports unless it reads this 1; a change of format
    // needs a change in both places.
    KwSetMetric(midi, kPrefVersion, 1);
    IKWAudioSystem* system = AudioSystem();
    ForMidiModels(system, midi, [&](EMIDIDRVMODEL model, HKWMETRIC key) {
        if (!key) return;
        std::vector<DWORD> flags(kMaxPorts, 0);
        DWORD count = 0;
        if (system->GetActiveMIDIPorts(model, 0, flags.data(), &count) != S_OK) return;
        std::vector<char> names;
        for (DWORD i = 0; i < count && i < kMaxPorts; ++i) {
            if (!flags[i]) continue;
            char name[260] = {};
            system->GetMIDIPortName(model, LONG(i), 0, name, 259);
            // Each name keeps its zero and one more ends the list: ports A and BC make A, 0, B, C,
            // 0, 0, six bytes. Without active ports the list is the single closing zero.
            names.insert(names.end(), name, name + std::strlen(name) + 1);
        }
        names.push_back('\0');
        KwSetMetricMultiString(key, kPrefNames, names.data(), DWORD(names.size()));
        // The loader sizes its buffer from this count before it reads the names.
        KwSetMetric(key, kPrefSize, LONG(names.size()));
    });
    KwMetric_Close(midi);
    return 1;
}

// Each driver model's active flags are replaced as a whole by the ports found again by name. With
// another stored version, or no key, the model's flags are left as they are, even with
// defaultFirst.
HRESULT Mixer_LoadMIDIPortPrefs(BOOL defaultFirst) {
    HKWMETRIC midi = nullptr;
    if (FAILED(KwMetric_OpenSubKey(&midi, static_cast<HKWMETRIC>(MidiState().mixerSettings), "MIDI")) || !midi)
        return 0;
    const LONG version = KwDoesMetricExist(midi, kPrefVersion, KWMETRIC_DWORD) == S_OK ? KwGetMetric(midi, kPrefVersion) : 0;
    IKWAudioSystem* system = AudioSystem();
    ForMidiModels(system, midi, [&](EMIDIDRVMODEL model, HKWMETRIC key) {
        if (version != 1 || !key) return;
        std::vector<DWORD> flags(kMaxPorts, 0);
        bool matched = false;
        const LONG size = KwDoesMetricExist(key, kPrefSize, KWMETRIC_DWORD) == S_OK ? KwGetMetric(key, kPrefSize) : 0;
        // The stored size is outside input: bounded before anything is allocated for it.
        if (size > 0 && size <= 0x100000 && KwDoesMetricExist(key, kPrefNames, KWMETRIC_MULTISTRING) == S_OK) {
            // The two spare zero bytes stay out of the size passed on, so the list ends in zeros
            // even if the stored one does not.
            std::vector<char> names(size_t(size) + 2, '\0');
            KwGetMetricMultiStringEx(key, kPrefNames, names.data(), DWORD(size), "", TRUE);
            size_t at = 0;
            const size_t end = size_t(size);
            // One byte left is only the closing zero. For A, 0, B, C, 0, 0 the size is 6: at goes
            // from 0 to 2 to 5, and the loop ends with 1 left.
            while (end - at > 1) {
                const char* name = names.data() + at;
                const size_t length = strnlen(name, end - at);
                int index = -1;
                // A port whose name is no longer found is dropped; matching by name lets a port's
                // index change between runs.
                if (length && system->FindMIDIPortIndex(model, &index, 0, name) == S_OK && index >= 0 &&
                    DWORD(index) < kMaxPorts) {
                    flags[size_t(index)] = 1;
                    matched = true;
                }
                at += length + 1;
                // at can step past end when the last name has no zero; both are unsigned, so end -
                // at would then wrap to a huge number.
                if (at >= end) break;
            }
        }
        if (!matched && defaultFirst) flags[0] = 1;
        // The whole array is passed, so ports absent from the stored list go in as 0.
        system->SetActiveMIDIPorts(model, 0, flags.data(), kMaxPorts);
    });
    KwMetric_Close(midi);
    return 1;
}
