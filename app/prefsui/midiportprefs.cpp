// MIDI port settings: stored per port name below "MIDI\Outputs" and "MIDI\Inputs".
#include "app/prefsui/midiportprefs.h"

#include <cstring>
#include <string>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/com.h"

namespace prefs_midiports {

// Saves and restores each MIDI port's enable state, identifier and thru link under a key made from
// the port's name. A port's place in the list picks its entry in the record's enable table, while
// its name picks the key, so stored settings follow a port when the driver's order changes.
// Loading handles outputs before inputs, because a link can be made only once the input carrying
// the wanted identifier is known. The argument-free entry points fetch the store and the live
// ports, run one step and release the ports.
constexpr LONG kValueState = 10, kValueId = 11, kValueThru = 12;
// Counted from the output table but used to bound the input table as well, so the two arrays must
// keep the same length.
constexpr size_t kTableEntries = sizeof(AppPrefs{}.midiOutputEnabled) / sizeof(LONG);

// The key of a port: its name below the group, with separators replaced so that a port's name
// can never reach another key.
std::string PortKey(const char* group, const char* name) {
    std::string key = std::string("MIDI\\") + group + "\\";
    // An output named "A\B" is kept under "MIDI\Outputs\A/B". Names that differ only in which
    // slash they use share one key.
    for (const char* p = name; *p; ++p) key += *p == '\\' ? '/' : *p;
    return key;
}

// An all-zero identifier stands for none, both for a port's id and for a thru source.
bool IsZero(const GUID& g) {
    static const GUID zero{};
    return std::memcmp(&g, &zero, sizeof g) == 0;
}

// The port's stored identifier, or a fresh one (given to the port either way).
GUID TakeId(HKWMETRIC key, HRESULT (*set)(void* port, const GUID* id), void* port) {
    GUID id{};
    DWORD got = 0;
    // A missing, wrongly sized or zero identifier is replaced by a new one. It is given to the
    // port but not written to the store here.
    if (FAILED(KwGetMetricBinaryEx(key, kValueId, &id, sizeof id, &got)) || got != sizeof id || IsZero(id))
        CoCreateGuid(&id);
    set(port, &id);
    return id;
}

// Saving writes an identifier for each port it reaches, so a full-sized one shows that the port
// was saved before. A zero one counts here too, although TakeId then replaces it.
bool HasSettings(HKWMETRIC key) {
    GUID id{};
    DWORD got = 0;
    return SUCCEEDED(KwGetMetricBinaryEx(key, kValueId, &id, sizeof id, &got)) && got == sizeof id;
}

HRESULT OpenPortKey(HKWMETRIC store, const char* group, const char* name, HKWMETRIC* out) {
    return KwMetric_OpenSubKey(out, store, PortKey(group, name).c_str());
}

// This and SetInId let TakeId serve both interfaces through an untyped pointer; the pointer passed
// must be of the interface the function casts to.
HRESULT SetOutId(void* port, const GUID* id) {
    return static_cast<IKWMIDIOutPort*>(port)->SetPortID(id);
}
HRESULT SetInId(void* port, const GUID* id) {
    return static_cast<IKWMIDIInPort*>(port)->SetPortID(id);
}

// The driver ports of the preferences' MIDI driver (one reference each, which the caller drops).
PrefsMidiPortList EnginePorts(EMIDIDRVMODEL model) {
    PrefsMidiPortList list;
    IKWMIDIDriverManager* manager = nullptr;
    // Without a driver manager the result is an empty list, so the callers' loops simply do
    // nothing.
    if (FAILED(Mixer_QueryAudioInterface(IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager))) || !manager)
        return list;
    IEnumKWMIDIDriverClass* classes = nullptr;
    if (SUCCEEDED(manager->EnumDriverClasses(&classes)) && classes) {
        IKWMIDIDriverClass* cls = nullptr;
        ULONG fetched = 0;
        // The inner loops reuse fetched, which works because Next sets it again before each test.
        while (classes->Next(1, &cls, &fetched) == S_OK && fetched == 1) {
            if (cls->GetModel() == model) {
                IEnumMIDIOut* outs = nullptr;
                if (SUCCEEDED(cls->EnumOut(&outs)) && outs) {
                    // The reference that Next hands out moves into the list and is therefore not
                    // released here; Prefs_ReleaseMidiPortList drops it.
                    IKWMIDIOutPort* port = nullptr;
                    while (outs->Next(1, &port, &fetched) == S_OK && fetched == 1) list.outs.push_back(port);
                    outs->Release();
                }
                IEnumMIDIIn* ins = nullptr;
                if (SUCCEEDED(cls->EnumIn(&ins)) && ins) {
                    IKWMIDIInPort* port = nullptr;
                    while (ins->Next(1, &port, &fetched) == S_OK && fetched == 1) list.ins.push_back(port);
                    ins->Release();
                }
            }
            cls->Release();
        }
        classes->Release();
    }
    manager->Release();
    return list;
}

PrefsMidiPortList CurrentEnginePorts() {
    return EnginePorts(static_cast<EMIDIDRVMODEL>(Prefs_Get()->midiDriverType));
}

}  // namespace prefs_midiports

PrefsMidiPortList (*Prefs_GetMidiPortList)() = prefs_midiports::CurrentEnginePorts;

// The list is emptied after the releases, so a second call on it releases nothing twice.
void Prefs_ReleaseMidiPortList(PrefsMidiPortList* list) {
    for (IKWMIDIOutPort* p : list->outs) p->Release();
    for (IKWMIDIInPort* p : list->ins) p->Release();
    *list = {};
}

HRESULT Prefs_SaveMidiPortList(HKWMETRIC store, const PrefsMidiPortList& ports, const AppPrefs* prefs) {
    using namespace prefs_midiports;
    for (size_t k = 0; k < ports.outs.size(); ++k) {
        IKWMIDIOutPort* port = ports.outs[k];
        char name[260] = {};
        port->GetName(name, sizeof name);
        HKWMETRIC key = nullptr;
        const HRESULT hr = OpenPortKey(store, "Outputs", name, &key);
        // Ports before this one have already been written and stay written.
        if (FAILED(hr)) return hr;
        KwSetMetric(key, kValueState, k < kTableEntries ? prefs->midiOutputEnabled[k] : 0);
        // The thru identifier stays zero when the output has no source, and loading reads zero as
        // no link.
        GUID id{}, thru{};
        port->GetPortID(&id);
        KwSetMetricBinary(key, kValueId, &id, sizeof id);
        IKWMIDIInPort* source = nullptr;
        if (SUCCEEDED(port->GetThruSource(&source)) && source) {
            source->GetPortID(&thru);
            // Only the identifier is needed, so the reference from GetThruSource is dropped at
            // once.
            source->Release();
        }
        KwSetMetricBinary(key, kValueThru, &thru, sizeof thru);
        KwMetric_Close(key);
    }
    for (size_t k = 0; k < ports.ins.size(); ++k) {
        IKWMIDIInPort* port = ports.ins[k];
        char name[260] = {};
        port->GetName(name, sizeof name);
        HKWMETRIC key = nullptr;
        const HRESULT hr = OpenPortKey(store, "Inputs", name, &key);
        if (FAILED(hr)) return hr;
        KwSetMetric(key, kValueState, k < kTableEntries ? prefs->midiInputEnabled[k] : 0);
        GUID id{};
        port->GetPortID(&id);
        KwSetMetricBinary(key, kValueId, &id, sizeof id);
        KwMetric_Close(key);
    }
    return S_OK;
}

HRESULT Prefs_LoadMidiPortList(HKWMETRIC store, const PrefsMidiPortList& ports, AppPrefs* prefs) {
    using namespace prefs_midiports;
    // Every output's stored thru source; as long as the port list, so no count of ports reaches
    // past it (the record's enable entries stop at 128).
    std::vector<GUID> thru(ports.outs.size());
    // The first pass only collects each output's wanted source. The links are made in the input
    // pass, where the identifiers to compare with become known.
    for (size_t k = 0; k < ports.outs.size(); ++k) {
        IKWMIDIOutPort* port = ports.outs[k];
        char name[260] = {};
        port->GetName(name, sizeof name);
        HKWMETRIC key = nullptr;
        // A key that cannot be opened skips just this port, whereas saving stops at the first such
        // failure.
        if (FAILED(OpenPortKey(store, "Outputs", name, &key)) || !key) continue;
        if (HasSettings(key)) {
            const LONG state = KwGetMetricEx(key, kValueState, 0, 0x7FFFFFFF, 0);
            if (k < kTableEntries) prefs->midiOutputEnabled[k] = state;
            TakeId(key, SetOutId, port);
            DWORD got = 0;
            // A partial read could leave a mixed identifier, so anything but a full one is reset
            // to zero.
            if (FAILED(KwGetMetricBinaryEx(key, kValueThru, &thru[k], sizeof thru[k], &got)) || got != sizeof(GUID))
                thru[k] = GUID{};
        } else {
            TakeId(key, SetOutId, port);  // seen for the first time: the next save keeps its new id
        }
        KwMetric_Close(key);
    }
    for (size_t k = 0; k < ports.ins.size(); ++k) {
        IKWMIDIInPort* port = ports.ins[k];
        char name[260] = {};
        port->GetName(name, sizeof name);
        HKWMETRIC key = nullptr;
        if (FAILED(OpenPortKey(store, "Inputs", name, &key)) || !key) continue;
        if (HasSettings(key)) {
            const LONG state = KwGetMetricEx(key, kValueState, 0, 0x7FFFFFFF, 0);
            if (k < kTableEntries) prefs->midiInputEnabled[k] = state;
        }
        // Taken for first-time inputs too. Their newly created identifier matches no stored thru
        // source, so they gain no link.
        const GUID id = TakeId(key, SetInId, port);
        KwMetric_Close(key);
        // One input can feed several outputs: if outputs 0 and 2 both stored its identifier, both
        // are connected. Zero entries are skipped so that unlinked outputs stay unlinked.
        for (size_t o = 0; o < ports.outs.size(); ++o)
            if (!IsZero(thru[o]) && !std::memcmp(&thru[o], &id, sizeof id)) ports.outs[o]->SetThruSource(port);
    }
    return S_OK;
}

namespace {

// Runs one store step over the live port list, released afterwards.
template <typename Step>
HRESULT WithLivePorts(Step step) {
    HKWMETRIC store = Prefs_GetStore();
    // Checked before the port list is fetched, so this early return holds no references.
    if (!store) return E_FAIL;
    PrefsMidiPortList ports = Prefs_GetMidiPortList();
    const HRESULT hr = step(store, ports);
    // Runs for failed steps as well, since the step's result is kept and returned afterwards.
    Prefs_ReleaseMidiPortList(&ports);
    return hr;
}

}  // namespace

HRESULT Prefs_SaveMidiPorts() {
    return WithLivePorts([](HKWMETRIC store, const PrefsMidiPortList& ports) {
        return Prefs_SaveMidiPortList(store, ports, Prefs_Get());
    });
}

HRESULT Prefs_LoadMidiPorts() {
    return WithLivePorts([](HKWMETRIC store, const PrefsMidiPortList& ports) {
        return Prefs_LoadMidiPortList(store, ports, Prefs_Get());
    });
}
