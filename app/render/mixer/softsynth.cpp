// Soft synths and MIDI port switches (see softsynth.h).
#include "app/project/undo/undostore.h"
#include "app/render/mixer/softsynth.h"

#include <cstring>
#include <vector>

#include "app/project/model/dlscollections.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/render/mixer/midimonitor.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/synthchooser.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/uilook.h"
#include "kernel/plugins/fxgraph.h"
#include "platform/window.h"

namespace {

// Calls visit(class) for every soft-synth class of the engine's MIDI driver system until it
// answers true; the query's failure when there is no driver system.
template <class Visit>
HRESULT ForSoftSynthClasses(Visit visit) {
    // Nothing gets past a failed query or a null manager, so a failing return here means that no
    // class was visited. Once the manager is found the result is S_OK, whether or not a visit
    // answered true; callers that look for one class therefore keep a result of their own that
    // starts at E_FAIL.
    IKWMIDIDriverManager* manager = nullptr;
    HRESULT hr = Mixer_QueryAudioInterface(IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager));
    if (FAILED(hr) || !manager) return FAILED(hr) ? hr : E_FAIL;
    IEnumKWMIDIDriverClass* classes = nullptr;
    hr = manager->EnumDriverClasses(&classes);
    if (SUCCEEDED(hr) && classes) {
        IKWMIDIDriverClass* c = nullptr;
        bool done = false;
        while (!done && classes->Next(1, &c, nullptr) == S_OK && c) {
            IKWSoftSynthClass* synths = nullptr;
            // A driver class without the soft-synth interface is passed over. The pointer is
            // released right after the visit, so a visitor must not keep it without a reference of
            // its own.
            if (SUCCEEDED(c->QueryInterface(IID_IKWSoftSynthClass, reinterpret_cast<void**>(&synths))) && synths) {
                done = visit(synths);
                synths->Release();
            }
            c->Release();
        }
        classes->Release();
    }
    manager->Release();
    return S_OK;
}

// Gives the caller one reference to release. Null and objects without the port interface both come
// back as null, so callers need only the one test.
IKWMIDIOutPort* PortOf(IUnknown* object) {
    IKWMIDIOutPort* port = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port)))) return nullptr;
    return port;
}

// The synth of a bus as its MIDI port (one reference), or null.
IKWMIDIOutPort* SynthPortOf(IKWMixerIn* bus) {
    IKWSoftSynth* synth = nullptr;
    if (!bus || FAILED(bus->QuerySoftSynth(&synth)) || !synth) return nullptr;
    // The port is an interface of the synth itself and holds its own reference, so the synth's can
    // go before the return.
    IKWMIDIOutPort* port = PortOf(synth);
    synth->Release();
    return port;
}

// Only S_OK means on. S_FALSE also passes SUCCEEDED, so that macro would take a switched-off port
// for one that is on.
bool IsOn(IKWMIDIOutPort* port) { return port->IsArmed() == S_OK; }

// The 16-byte id of the device of a port's paired input; false without one.
bool DeviceOf(IKWMIDIOutPort* port, GUID* id) {
    IKWMIDIInPort* in = nullptr;
    if (FAILED(port->GetThruSource(&in)) || !in) return false;
    const bool ok = SUCCEEDED(in->GetPortID(id));
    in->Release();
    return ok;
}

// The other ports of the mixer on the same device as `port` (references held by the caller's
// vector, released by it).
std::vector<IKWMIDIOutPort*> SameDevice(IKWMIDIOutPort* port, const GUID& device) {
    // An enumeration that cannot start gives an empty list, and Toggle then treats the port as
    // alone on its device.
    std::vector<IKWMIDIOutPort*> found;
    IEnumMIDIMixerIn* e = nullptr;
    if (FAILED(MIDIMixer_EnumMixerMIDIIn(&e)) || !e) return found;
    IKWMIDIMixerOut* proxy = nullptr;
    while (e->Next(1, &proxy, nullptr) == S_OK && proxy) {
        // The port interface carries its own reference, so the proxy goes at once, whether or not
        // it had one.
        IKWMIDIOutPort* other = PortOf(proxy);
        proxy->Release();
        if (!other) continue;
        GUID id{};
        // The port itself is left out by pointer and ports without a paired input by DeviceOf.
        // Whatever is not put in the vector is released here, since Toggle releases only what it
        // finds there.
        if (other != port && DeviceOf(other, &id) && id == device)
            found.push_back(other);
        else
            other->Release();
    }
    e->Release();
    return found;
}

// Flips one port and then sets the detached mark on the ports that share its device: while at
// least one is on, those that are off are marked. With A and B both off, turning A on clears A's
// mark and sets B's. With both on, turning A off marks A and clears B. With only A on, turning it
// off clears B's mark and leaves A's alone.
HRESULT Toggle(IKWMIDIOutPort* port) {
    const bool turnOn = !IsOn(port);
    GUID device{};
    // Without a device id there is nothing to match other ports against, so the switch stays as it
    // was and S_FALSE says so.
    if (!DeviceOf(port, &device)) return S_FALSE;
    std::vector<IKWMIDIOutPort*> others = SameDevice(port, device);
    // True when some port of the device will be on after the flip: this one if it is being turned
    // on, or else one of the others. It must be complete before the marks are set, because each of
    // them depends on it.
    bool shared = turnOn;
    for (IKWMIDIOutPort* o : others) shared = shared || IsOn(o);
    HRESULT hr = port->SetArmed(turnOn ? TRUE : FALSE);
    if (turnOn)
        hr = port->SetThruDetached(FALSE);
    else if (shared)
        hr = port->SetThruDetached(TRUE);
    // The others keep their own switch; only their mark changes. Each reference taken by
    // SameDevice ends here. The result is that of the last call made, so an earlier failure does
    // not show in it.
    for (IKWMIDIOutPort* o : others) {
        hr = o->SetThruDetached(!IsOn(o) && shared ? TRUE : FALSE);
        o->Release();
    }
    return hr;
}

// Below 0 means not counted. A failed count is stored as its HRESULT, which is negative too, so
// the next request counts again.
LONG g_synthCount = -1;

}  // namespace

// The first class of the wanted kind decides: its failure is the result and no later class is
// tried. On any result but S_OK, *out stays null.
HRESULT ProjMixer_CreateSoftSynth(const tKWSYNTHCHOICE* choice, IKWSoftSynth** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!choice) return E_POINTER;
    HCURSOR old = SetCursor(KwGetUICursor(32514));
    HRESULT result = E_FAIL;
    const HRESULT hr = ForSoftSynthClasses([&](IKWSoftSynthClass* c) {
        if (c->GetSynthKind() != choice->synthKind) return false;
        // The texts are only lent to the class for the call. They stay the record's, so there is
        // no FreeInfoTexts here. The order of the four strings and two numbers is the one
        // ChoiceFromInfo writes, and the two must change together.
        SoftSynthInfo info{};
        info.kind = DWORD(choice->synthKind);
        info.mask = choice->flags;
        info.firstText = choice->strings[0];
        info.name = choice->strings[1];
        info.product = choice->strings[2];
        info.vendor = choice->strings[3];
        info.firstNumber = DWORD(choice->words[0]);
        info.secondNumber = DWORD(choice->words[1]);
        IKWSoftSynth* synth = nullptr;
        result = c->CreateSynth(&info, &synth);
        if (result == S_OK && synth)
            *out = synth;
        else if (synth)
            synth->Release();
        return true;
    });
    SetCursor(old);
    return FAILED(hr) ? hr : result;
}

// The search ends at the first class of kind 0, even if that class refuses the interface; its
// refusal is then the result.
HRESULT ProjMixer_GetDlsSynth(void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The DLS synth's collection manager, a driver interface of the built-in synth class.
    HRESULT result = E_FAIL;
    const HRESULT hr = ForSoftSynthClasses([&](IKWSoftSynthClass* c) {
        if (c->GetSynthKind() != 0) return false;
        result = c->QueryDriverInterface(IID_IKwDlsCollections, out);
        return true;
    });
    return FAILED(hr) ? hr : result;
}

namespace {

// A class's text (task memory) as a text of a chooser record (global memory, as the records
// read from files hold theirs); the class's copy is freed.
char* TakeText(char* text) {
    if (!text) return nullptr;
    // The count includes the terminating zero: "abc" takes 4 bytes.
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(GlobalAlloc(GPTR, n));
    if (copy) std::memcpy(copy, text, n);
    // The class's copy is freed even when the allocation failed. The text is then lost and the
    // record holds null, which the chooser shows as an empty cell.
    CoTaskMemFree(text);
    return copy;
}

// A description (its texts taken over) as a chooser record.
tKWSYNTHCHOICE ChoiceFromInfo(SoftSynthInfo& info) {
    tKWSYNTHCHOICE choice{};
    choice.size = KWSYNTHCHOICE_SIZE;
    choice.synthKind = LONG(info.kind);
    choice.flags = info.mask;
    char* texts[4] = {info.firstText, info.name, info.product, info.vendor};
    for (int k = 0; k < 4; ++k) choice.strings[k] = TakeText(texts[k]);
    choice.words[0] = LONG(info.firstNumber);
    choice.words[1] = LONG(info.secondNumber);
    // The texts were freed by TakeText, so the pointers are cleared to keep a later FreeInfoTexts
    // from freeing them twice.
    info.firstText = info.name = info.product = info.vendor = nullptr;
    return choice;
}

// For descriptions that do not become a record: a call that did not succeed may still have filled
// in some of the texts.
void FreeInfoTexts(SoftSynthInfo& info) {
    for (char* text : {info.firstText, info.name, info.product, info.vendor})
        if (text) CoTaskMemFree(text);
    info.firstText = info.name = info.product = info.vendor = nullptr;
}

}  // namespace

HRESULT ProjMixer_ListSoftSynths(std::vector<tKWSYNTHCHOICE>* out) {
    if (!out) return E_POINTER;
    return ForSoftSynthClasses([&](IKWSoftSynthClass* c) {
        // Each class is asked for index 0, 1, 2 and so on until it answers something other than
        // S_OK, which ends that class only. The visitor then answers false so that the next class
        // is visited too. Records are appended, and what the vector held before stays.
        for (ULONG i = 0;; ++i) {
            SoftSynthInfo info{};
            info.mask = 0xF;
            if (c->GetSynthInfo(i, &info) != S_OK) {
                FreeInfoTexts(info);
                break;
            }
            out->push_back(ChoiceFromInfo(info));
        }
        return false;
    });
}

HRESULT ProjMixer_GetSynthChoice(IKWSoftSynth* synth, tKWSYNTHCHOICE* out) {
    if (!synth || !out) return E_POINTER;
    // The old texts are freed first, so *out must be a valid record on entry, zeroed or filled
    // before; an uninitialised one would have stray pointers freed.
    FxChain_FreePlugInInfoStrings(out);
    SoftSynthInfo info{};
    info.mask = 0xF;
    const HRESULT hr = synth->GetInstanceInfo(&info);
    if (FAILED(hr)) {
        FreeInfoTexts(info);
        return hr;
    }
    *out = ChoiceFromInfo(info);
    return S_OK;
}

HRESULT ProjMixer_SaveSynthState(IKWSoftSynth* synth, IStream** out) {
    if (!synth || !out) return E_POINTER;
    *out = nullptr;
    IStream* s = nullptr;
    HRESULT hr = ProjMixer_NewMemStream(&s);
    if (FAILED(hr)) return hr;
    hr = synth->SaveState(s);
    // Saving leaves the position behind the written data, and a reader would start there without
    // the rewind.
    if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(s);
    if (FAILED(hr)) {
        s->Release();
        // E_NOTIMPL means that the synth keeps no settings, which is no error for the caller.
        // S_FALSE passes SUCCEEDED, so the stream must be tested as well.
        return hr == E_NOTIMPL ? S_FALSE : hr;
    }
    *out = s;
    return S_OK;
}

HRESULT ProjMixer_LoadSynthState(IKWSoftSynth* synth, IStream* state) {
    if (!synth || !state) return E_POINTER;
    const HRESULT hr = ProjMixer_Rewind(state);
    return FAILED(hr) ? hr : synth->LoadState(state);
}

// Counts synths, not classes: a class that offers three adds 3. The whole list is built for this
// and its texts are freed again. A failure comes back as a negative number, which no count can be.
LONG ProjMixer_CountSoftSynthClasses() {
    std::vector<tKWSYNTHCHOICE> list;
    const HRESULT hr = ProjMixer_ListSoftSynths(&list);
    for (tKWSYNTHCHOICE& c : list) FxChain_FreePlugInInfoStrings(&c);
    return FAILED(hr) ? LONG(hr) : LONG(list.size());
}

LONG ProjMixer_GetSoftSynthClassCount(tKWPROJECT*, BOOL recount) {
    if (recount || g_synthCount < 0) g_synthCount = ProjMixer_CountSoftSynthClasses();
    return g_synthCount;
}

HRESULT ProjMixer_SetSynthPlugIn(tKWPROJECT* project, IKWMixerIn* bus, const tKWSYNTHCHOICE* choice) {
    if (!bus) return E_POINTER;
    IKWSoftSynth* synth = nullptr;
    // The synth is made before anything is stopped, so a record that cannot be met leaves
    // transport, monitoring and mixer untouched.
    HRESULT hr = ProjMixer_CreateSoftSynth(choice, &synth);
    if (hr != S_OK) return hr;
    const bool suspended = Transport_IsAnyOpen() != FALSE;
    if (suspended) Transport_Suspend();
    const LONG monitoring = ProjMixer_IsMidiInputMonitored(project);
    ProjMixer_StopMidiInputMonitor(project);
    // The mixer is prepared again with the project's callbacks, as its set-up prepares it.
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    // S_FALSE is read as "was not prepared", and such a mixer is not configured afterwards.
    // Without an active mixer the synth is still attached to the bus.
    const bool prepared = mixer && ProjMixer_UnprepareMixer(mixer) != S_FALSE;
    hr = bus->AttachSynth(synth);
    // Ends this function's own reference, whether or not the bus accepted the synth.
    synth->Release();
    if (hr == S_OK) {
        // The bus list is rebuilt before the mixer is configured and monitoring starts, so both
        // work with the list as it is after the change.
        if (project) ProjMixer_RebuildBusList(project, 0);
        if (prepared && project) hr = ProjMixer_ConfigureMixer(project, mixer);
        if (SUCCEEDED(hr) && monitoring) ProjMixer_StartMidiInputMonitor(project);
    }
    if (mixer) mixer->Release();
    if (suspended) Transport_Resume(0);
    return hr;
}

HRESULT ProjMixer_GetSynthPortState(tKWPROJECT*, IKWMixerIn* bus) {
    IKWMIDIOutPort* port = SynthPortOf(bus);
    if (!port) return E_NOINTERFACE;
    const HRESULT hr = port->IsArmed();
    port->Release();
    return hr;
}

HRESULT ProjMixer_SetSynthInputPort(tKWPROJECT* project, IKWMixerIn* bus, IKWMIDIInPort* in) {
    IKWMIDIOutPort* synth = SynthPortOf(bus);
    if (!synth) return E_NOINTERFACE;
    IKWMIDIInPort* current = nullptr;
    if (FAILED(synth->GetThruSource(&current))) current = nullptr;
    // Linking the same input again, or unlinking where nothing is linked, changes nothing. Going
    // on would only flip the switch back and forth.
    if (current == in) {
        if (current) current->Release();
        synth->Release();
        return S_OK;
    }
    const bool wasOn = IsOn(synth);
    // A synth that is on is toggled off while still linked to the old input, because Toggle finds
    // the ports to update through that link. After SetThruSource the old device's ports could no
    // longer be reached from here.
    if (current && wasOn) ProjMixer_ReconnectSynthInputs(project, bus);
    if (current) current->Release();
    HRESULT hr = synth->SetThruSource(in);
    if (in) {
        // One more toggle brings the synth back to its former state on the new device.
        synth->SetArmed(wasOn ? FALSE : TRUE);
        hr = ProjMixer_ReconnectSynthInputs(project, bus);
    } else {
        // Without an input there is no device for Toggle to work on, so mark and switch are
        // cleared directly.
        synth->SetThruDetached(FALSE);
        synth->SetArmed(FALSE);
    }
    synth->Release();
    return hr;
}

LONG ProjMixer_IsMidiInPortOff(tKWPROJECT*, IUnknown* object) {
    IKWMIDIOutPort* port = PortOf(object);
    if (!port) return 1;
    const LONG off = IsOn(port) ? 0 : 1;
    port->Release();
    return off;
}

LONG ProjMixer_EnableMidiInPort(tKWPROJECT*, IUnknown* object, BOOL on) {
    IKWMIDIOutPort* port = PortOf(object);
    if (!port) return 1;
    // The port is switched off first even when it is being enabled. Unlike Toggle, this leaves
    // other ports of the same device alone, and the result is 1 in every case.
    if (IsOn(port)) port->SetArmed(FALSE);
    port->SetEnabled(on);
    port->SetThruDetached(on);
    port->Release();
    return 1;
}

HRESULT ProjMixer_ToggleMidiInPort(tKWPROJECT*, IUnknown* object) {
    IKWMIDIOutPort* port = PortOf(object);
    if (!port) return S_FALSE;
    const HRESULT hr = Toggle(port);
    port->Release();
    return hr;
}

// Accepts a synth bus or a port proxy. It flips the switch rather than setting it, so a caller
// that wants a certain state must know the present one.
HRESULT ProjMixer_ReconnectSynthInputs(tKWPROJECT* project, IUnknown* object) {
    if (!object) return S_FALSE;
    IKWMIDIMixerOut* proxy = nullptr;
    // A synth bus stands for the proxy in front of its synth.
    IKWMixerIn* bus = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IKWMixerIn, reinterpret_cast<void**>(&bus))) && bus) {
        bus->QueryMidiPort(IID_IKWMIDIMixerOut, reinterpret_cast<void**>(&proxy));
        bus->Release();
    } else {
        object->QueryInterface(IID_IKWMIDIMixerOut, reinterpret_cast<void**>(&proxy));
    }
    if (!proxy) return S_FALSE;
    const HRESULT hr = ProjMixer_ToggleMidiInPort(project, proxy);
    proxy->Release();
    return hr;
}

// --- inserting a soft synth ---------------------------------------------------------------------

void ProjMixer_SetDefaultBusPan(IKWMixerIn* bus) {
    const AppPrefs* prefs = Prefs_Get();
    // Carries a float's bit pattern in a LONG without converting the value: 1.0f becomes
    // 0x3F800000, where a cast would give 1.
    const auto bits = [](float v) {
        LONG w = 0;
        std::memcpy(&w, &v, sizeof(w));
        return w;
    };
    bus->SetPan(prefs->busPan[0], bits(prefs->busPan[1]), bits(1.0f), 0, bits(prefs->busPan[2]),
                LONG(prefs->busChannelMask), LONG(prefs->trackPanType));
}

HRESULT ProjMixer_PutBusEffects(IKWMixerIn* bus, IUnknown* fx) {
    IKWGraphBuilder* graph = nullptr;
    const HRESULT hr = fx->QueryInterface(IID_IKWGraphBuilder, reinterpret_cast<void**>(&graph));
    if (FAILED(hr) || !graph) return FAILED(hr) ? hr : E_NOINTERFACE;
    // The cast is unchecked, so the bus must be one of the engine's own nodes. fx must not be null
    // either, as it is queried without a test.
    const HRESULT set = static_cast<KwBusNode*>(bus)->SetEffectGraph(graph);
    graph->Release();
    return set;
}

HRESULT ProjMixer_AddSynthBus(tKWPROJECT* project, IUnknown* fx, IKWSoftSynth* synth, BOOL undo) {
    if (!project) return E_POINTER;
    _tmixerprops& m = project->mixerProps;
    // The limit is tested before anything is made or stopped, and no undo step is opened. S_FALSE
    // passes SUCCEEDED, so callers must compare with S_OK to know that a bus was added.
    if (m.synthBusCount >= KWMIXER_MAX_SYNTHBUSES) {
        m.savedMonitoring = 0;
        return S_FALSE;
    }
    IKWSoftSynth* made = nullptr;
    if (!synth) {
        tKWSYNTHCHOICE choice{};
        choice.size = KWSYNTHCHOICE_SIZE;  // kind 0: the built-in synth
        const HRESULT hr = ProjMixer_CreateSoftSynth(&choice, &made);
        // S_FALSE already means that the limit is reached, so a creation that ended in another
        // success code is reported as E_FAIL.
        if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
        // Only a synth made here is released at the end, through made. One passed in stays the
        // caller's to release.
        synth = made;
    }
    IKWMixer* mixer = nullptr;
    if (FAILED(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer))) || !mixer) {
        if (made) made->Release();
        return E_UNEXPECTED;
    }
    const bool suspended = Transport_IsAnyOpen() != FALSE;
    if (suspended) Transport_Suspend();
    m.savedMonitoring = ProjMixer_IsMidiInputMonitored(project);
    ProjMixer_StopMidiInputMonitor(project);
    const bool prepared = ProjMixer_UnprepareMixer(mixer) != S_FALSE;
    if (undo) {
        Undo_Begin(project, 271, nullptr);  // "Insert Bus"
        // Saved while the count is still the old one, which is also the index the new bus will
        // get: with two synth buses, slot 2.
        Undo_SaveBus(project, KWBUS_SYNTH, m.synthBusCount, 26);
    }
    IKWMixerIn* bus = nullptr;
    HRESULT hr = mixer->AddSynthBus(synth, 0, &bus);
    if (hr == S_OK) {
        // The routing goes into the first free slot and the count then takes it in: with a count
        // of 2, synthRouting[2] is set and the count becomes 3. The rollback below only lowers the
        // count again.
        m.synthRouting[m.synthBusCount++] = 0;
        ProjMixer_SetDefaultBusPan(bus);
        if (fx) hr = ProjMixer_PutBusEffects(bus, fx);
        if (SUCCEEDED(hr)) hr = ProjMixer_RebuildBusList(project, 0);
        if (SUCCEEDED(hr) && prepared) hr = ProjMixer_ConfigureMixer(project, mixer);
        if (FAILED(hr)) {
            // The engine keeps no bus the project does not list, nor the project one the
            // engine lost (a transaction that recorded no change rolls nothing back).
            mixer->RemoveBus(bus->GetId());
            --m.synthBusCount;
        }
    } else if (SUCCEEDED(hr)) {
        hr = E_FAIL;  // the mixer ran and made nothing
    }
    if (SUCCEEDED(hr)) {
        // Monitoring stopped for the change comes back only when the change is made.
        if (m.savedMonitoring) ProjMixer_StartMidiInputMonitor(project);
        // MIDI tracks that play nowhere play through the new synth.
        const LONG port = ProjMixer_FindSynthMidiOutIndex(project, m.synthBusCount - 1);
        if (port >= 0) ProjMixer_RemapTrackMidiPort(port, project, -1, TRUE, undo);
    }
    if (undo) {
        // The change is marked only on success. The flag given to Undo_End is true on failure and
        // asks for the step to be rolled back.
        if (SUCCEEDED(hr)) Undo_SetChanged(project);
        Undo_End(project, FAILED(hr));
    }
    if (bus) bus->Release();
    if (made) made->Release();
    mixer->Release();
    if (suspended) Transport_Resume(FAILED(hr) ? 1 : 0);
    m.savedMonitoring = 0;
    if (SUCCEEDED(hr)) Project_SetChanged(project, 0x1000);
    return hr;
}

HRESULT ProjMixer_InsertSoftSynth(tKWPROJECT* project, BOOL showPage) {
    if (!project) return E_POINTER;
    tKWSYNTHCHOICE choice{};
    choice.size = KWSYNTHCHOICE_SIZE;
    HRESULT hr = FxChain_ChooseSoftSynthDlg(GetActiveWindow(), &choice);
    if (hr == S_OK) {
        IKWSoftSynth* synth = nullptr;
        hr = ProjMixer_CreateSoftSynth(&choice, &synth);
        if (hr == S_OK) {
            hr = ProjMixer_AddSynthBus(project, nullptr, synth, TRUE);
            synth->Release();
        }
    }
    // Runs on every path, also after a cancelled dialog, since the record owns any texts the
    // chooser moved into it. S_FALSE from this function can mean a cancelled dialog or a full set
    // of synth buses.
    FxChain_FreePlugInInfoStrings(&choice);
    // The soft synth's properties pane is not part of this program yet: showPage asks for
    // nothing more.
    (void)showPage;
    return hr;
}

BOOL ProjMixer_HasSynthOutput(tKWPROJECT* project) {
    // Any synth bus is enough by itself. Otherwise the mixer's port proxies are searched up to the
    // first enabled one, and an enumeration that cannot start counts as no output.
    if (project && project->mixerProps.synthBusCount > 0) return TRUE;
    IEnumMIDIMixerIn* e = nullptr;
    if (FAILED(MIDIMixer_EnumMixerMIDIIn(&e)) || !e) return FALSE;
    BOOL any = FALSE;
    IKWMIDIMixerOut* proxy = nullptr;
    while (!any && e->Next(1, &proxy, nullptr) == S_OK && proxy) {
        any = proxy->IsEnabled() == S_OK;
        proxy->Release();
    }
    e->Release();
    return any;
}

HRESULT ProjMixer_AddDefaultSynthBus(tKWPROJECT* project) {
    return ProjMixer_AddSynthBus(project, nullptr, nullptr, TRUE);
}
