// The MIDI driver manager: registers the built-in classes and the soft-synth classes of the
// plug-in libraries in "MIDI Drivers" beside the kernel (the guarded scan of driverscan.h),
// and finds ports by name over them.
// Made and filled once on the thread that starts the engine; read-only afterwards.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/engine/drivers/driverscan.h"
#include "kernel/engine/drivers/midi/midienum.h"
#include "kernel/engine/drivers/midi/midiinternal.h"

namespace {

// Keeps one ordered list of driver classes and answers name lookups and enumerations from it.
// RegisterDrivers appends the built-in classes its flags select and then the plug-in classes that
// pass Admit, so registration order is also search order. SetSettings has to come first, because a
// class receives the settings through Init only at the moment it is added. A class in classes_
// holds one reference there; a plug-in class has a second one in plugIns_, next to the handle of
// the library it came from.
struct PlugInRecord {
    IKWMIDIDriverClass* driverClass;
    HMODULE library;
};

// The scan flag that admits a soft synth of each kind (kinds 1 and 2 are not in bit order).
DWORD KindFlag(LONG kind) {
    switch (kind) {
    case 0: return 0x100;
    case 1: return 0x400;
    case 2: return 0x200;
    case 3: return 0x800;
    // Zero makes Admit turn down a kind that is not listed here, whatever the flags are.
    default: return 0;
    }
}

class KwMIDIDriverManager final : public KwComObject<IKWMIDIDriverManager> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIDriverManager);
    }
    HRESULT STDMETHODCALLTYPE SetSettings(HKWMETRIC settings) override {
        settings_ = settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterDrivers(ULONG flags) override {
        if (flags & KWMIDI_REG_MAPPER) AddBuiltIn(MidiMme_CreateMapperClass);
        if (flags & KWMIDI_REG_MME) AddBuiltIn(MidiMme_CreateDeviceClass);
        ScanPlugIns(flags);
        return classes_.empty() ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindInPort(const char* name, IKWMIDIInPort** out) override {
        return Find(name, out, &IKWMIDIDriverClass::EnumIn);
    }
    HRESULT STDMETHODCALLTYPE FindOutPort(const char* name, IKWMIDIOutPort** out) override {
        return Find(name, out, &IKWMIDIDriverClass::EnumOut);
    }
    HRESULT STDMETHODCALLTYPE EnumDriverClasses(IEnumKWMIDIDriverClass** out) override {
        return KwMidiEnum_Create<IKWMIDIDriverClass*>(&classes_, IID_IEnumKWMIDIDriverClass, KwMidiEnumSkip::Next,
                                                      out);
    }
    HRESULT STDMETHODCALLTYPE EnumDriverModels(IEnumKWMIDIDriverModel** out) override {
        return KwMidiEnum_Create<EMIDIDRVMODEL, IKWMIDIDriverClass*>(&classes_, IID_IEnumKWMIDIDriverModel,
                                                                     KwMidiEnumSkip::Next, out);
    }

private:
    ~KwMIDIDriverManager() override {
        // Both references of a plug-in class go before its FreeLibrary, since Release may run code
        // inside that library.
        for (auto* c : classes_) c->Release();
        for (const PlugInRecord& r : plugIns_) {
            r.driverClass->Release();
            FreeLibrary(r.library);
        }
    }

    void AddBuiltIn(HRESULT (*create)(REFIID, void**)) {
        IKWMIDIDriverClass* c = nullptr;
        // A built-in class without ports answers S_FALSE and a null pointer, so it is left out
        // here without an error.
        if (create(IID_IKWMIDIDriverClass, reinterpret_cast<void**>(&c)) != S_OK || !c) return;
        c->Init(settings_);
        classes_.push_back(c);
    }

    // Letting a class in takes two flags: KWMIDI_REG_SOFTSYNTHS and the one for its kind. Kind 1,
    // for example, passes only if flags also contains 0x400.
    bool Admit(IKWMIDIDriverClass* c, ULONG flags) {
        if (c->GetModel() != MIDIDRV_SOFTSYNTH || !(flags & KWMIDI_REG_SOFTSYNTHS)) return false;
        IKWSoftSynthClass* synth = nullptr;
        if (FAILED(c->QueryInterface(IID_IKWSoftSynthClass, reinterpret_cast<void**>(&synth))) || !synth)
            return false;
        const DWORD need = KindFlag(synth->GetSynthKind());
        synth->Release();
        return need && (flags & need);
    }

    void ScanPlugIns(ULONG flags) {
        kwdrv::ScanDriverFolder(KWMIDI_PLUGIN_FOLDER, KWMIDI_PLUGIN_ENTRY, [&](HMODULE library, IUnknown* made) {
            auto* c = static_cast<IKWMIDIDriverClass*>(made);
            if (!Admit(c, flags)) return false;
            plugIns_.push_back({c, library});
            // The plugIns_ record keeps the reference that came with the object; this one is for
            // classes_.
            c->AddRef();
            classes_.push_back(c);
            c->Init(settings_);
            return true;
        });
    }

    // Searches the classes in registration order and returns the first port whose name matches
    // byte for byte, so of two ports with equal names the one in the earlier class wins. The
    // caller gets the reference that Next delivered and must release it.
    template <class Port, class Enum>
    HRESULT Find(const char* name, Port** out, HRESULT (STDMETHODCALLTYPE IKWMIDIDriverClass::*enumerate)(Enum**)) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!name) return S_FALSE;
        for (IKWMIDIDriverClass* c : classes_) {
            Enum* ports = nullptr;
            if (FAILED((c->*enumerate)(&ports)) || !ports) continue;
            Port* port = nullptr;
            while (ports->Next(1, &port, nullptr) == S_OK) {
                // Cleared for each port, so if GetName writes nothing the comparison sees an empty
                // name and not the previous port's.
                char portName[260] = {};
                port->GetName(portName, sizeof portName);
                if (std::strcmp(portName, name) == 0) {
                    ports->Release();
                    *out = port;
                    return S_OK;
                }
                port->Release();
            }
            ports->Release();
        }
        return S_FALSE;
    }

    HKWMETRIC settings_ = nullptr;
    std::vector<IKWMIDIDriverClass*> classes_;
    std::vector<PlugInRecord> plugIns_;
};

}  // namespace

HRESULT KwMIDIDriverManager_Create(IUnknown*, REFIID iid, void** out, ULONG) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IKWMIDIDriverManager)) return E_NOINTERFACE;
    return KwComObject_HandOut(new (std::nothrow) KwMIDIDriverManager, iid, out);
}
