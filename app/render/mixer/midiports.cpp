// MIDI port preferences and MIDI track port moves (see midiports.h).
#include "app/render/mixer/midiports.h"

#include <algorithm>
#include <vector>

#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busedit.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"

namespace {

// Static storage starts zeroed, so every enable word reads as off until something fills the table
// through MidiPortPrefs_Get.
tKWMIDIPORTPREFS g_portPrefs;

// Moves the MIDI tracks of one remap. Tracks listed in `claimed` already took their port in
// this pass and are left alone, so the remaps of one pass never chain (tracks moved from port
// a to b are not moved on by a later remap of port b); the tracks a remap matched are added.
void Remap(tKWPROJECT* p, LONG to, LONG from, BOOL remain, BOOL undo, std::vector<tKWTRACK*>* claimed) {
    // Two negative indices name neither a port to leave nor one to take.
    if (to < 0 && from < 0) return;
    const LONG n = p ? Project_GetTrackCount(p) : 0;
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t || t->kind != KWTRACK_MIDI) continue;
        if (claimed && std::find(claimed->begin(), claimed->end(), t) != claimed->end()) continue;
        tKWMIDIOBJECT* o = Track_GetMidiObject(t);
        if (!o) continue;
        // The MIDI object fetched above is held from here on, so every path below has to reach the
        // release at the end of the loop body.
        const LONG port = o->port;
        LONG target = port;
        bool match = false;
        if (to < 0) {
            match = port == from;
            // When no output port remains, index 0 would name a port that is not there, so the
            // track gets -1, which the other functions here treat as no port.
            target = remain ? 0 : -1;
        } else if (from < 0) {
            match = port < 0;
            target = to;
        } else {
            match = port == from;
            target = to;
        }
        if (match) {
            // A matched track is claimed even when its port does not change. Otherwise a track
            // that rightly stays on its port could still be caught by a later remap of the same
            // pass that names that port as its source.
            if (claimed) claimed->push_back(t);
            if (target != port) {
                // The track is saved before the port is set, so the undo state holds the old port.
                if (undo) Undo_SaveTrack(p, t, KWUNDO_TRACK, FALSE);
                o->ops->setOutputPort(o, target);
            }
        }
        o->ops->release(o);
    }
}

EMIDIDRVMODEL ModelOf(IKWMIDIMixerOut* port) {
    EMIDIDRVMODEL model = MIDIDRV_MAPPER;
    // A failed query yields -1 rather than the initial mapper value, so a port that cannot name
    // its model is not mistaken for a mapper port.
    if (FAILED(port->GetModel(&model))) return EMIDIDRVMODEL(-1);
    return model;
}

EMIDIDRVMODEL ModelOf(IKWMixerMIDIOut* source) {
    IKWMIDIInPort* in = nullptr;
    if (FAILED(source->QueryPort(IID_IKWMIDIInPort, reinterpret_cast<void**>(&in))) || !in) return EMIDIDRVMODEL(-1);
    EMIDIDRVMODEL model = MIDIDRV_MAPPER;
    if (FAILED(in->GetModel(&model))) model = EMIDIDRVMODEL(-1);
    in->Release();
    return model;
}

// The record with the key in a port's client list; keys 0 and 3 are never a port's.
BusClientRecord* FindClient(void* list, LONG key) {
    auto* clients = static_cast<tKWLIST*>(list);
    if (!clients || key == 0 || key == 3) return nullptr;
    for (LONG i = 0; i < clients->nItems; ++i) {
        auto* r = static_cast<BusClientRecord*>(KwList_Word(clients, i));
        if (r && r->key == key) return r;
    }
    return nullptr;
}

// An index below the result is always inside the list: a count of 5 over 3 items gives 3, and a
// negative count or a missing list gives 0.
LONG ListedCount(tKWLIST* list, LONG count) {
    return list ? std::clamp<LONG>(count, 0, list->nItems) : 0;
}

}  // namespace

LONG ProjMixer_GetNumMidiOuts(tKWPROJECT* project) {
    return project ? ListedCount(project->mixerProps.midiOutList, project->mixerProps.midiOutCount) : 0;
}

LONG ProjMixer_GetNumMidiIns(tKWPROJECT* project) {
    return project ? ListedCount(project->mixerProps.midiInList, project->mixerProps.midiInCount) : 0;
}

IKWMIDIMixerOut* ProjMixer_GetMidiOut(tKWPROJECT* project, LONG index) {
    // A null project has a count of 0, so this test also keeps the line below from reading through
    // it.
    if (index < 0 || index >= ProjMixer_GetNumMidiOuts(project)) return nullptr;
    return static_cast<IKWMIDIMixerOut*>(KwList_Word(project->mixerProps.midiOutList, index));
}

HRESULT ProjMixer_SendMidiNow(tKWPROJECT* project, LONG index, DWORD message) {
    IKWMIDIMixerOut* port = ProjMixer_GetMidiOut(project, index);
    return port ? port->SendShortMsg(0, message) : S_FALSE;
}

IKWMixerMIDIOut* ProjMixer_GetMidiIn(tKWPROJECT* project, LONG index) {
    if (index < 0 || index >= ProjMixer_GetNumMidiIns(project)) return nullptr;
    return static_cast<IKWMixerMIDIOut*>(KwList_Word(project->mixerProps.midiInList, index));
}

// Every output port of the mixer is its port proxy and every input port its MIDI source.
BusClientRecord* ProjMixer_FindPortClient(IKWMIDIMixerOut* port, LONG key) {
    return port ? FindClient(static_cast<KwMidiPortProxy*>(port)->ClientList(), key) : nullptr;
}

BusClientRecord* ProjMixer_FindPortClient(IKWMixerMIDIOut* port, LONG key) {
    return port ? FindClient(static_cast<KwMidiSource*>(port)->ClientList(), key) : nullptr;
}

tKWMIDIPORTPREFS* MidiPortPrefs_Get() {
    return &g_portPrefs;
}

// Without a claimed list each call stands alone: a remap of port 0 to 1 followed by one of port 1
// to 2 leaves the tracks of both on port 2.
LONG ProjMixer_RemapTrackMidiPort(LONG newIndex, tKWPROJECT* project, LONG oldIndex, BOOL portsRemain, BOOL undo) {
    Remap(project, newIndex, oldIndex, portsRemain, undo, nullptr);
    return 1;
}

HRESULT ProjMixer_ApplyMidiPortPrefs(tKWPROJECT* project, IKWMixer* mixer, BOOL remap) {
    if (!project || !mixer) return E_POINTER;
    const tKWMIDIPORTPREFS* prefs = MidiPortPrefs_Get();
    const EMIDIDRVMODEL model = EMIDIDRVMODEL(project->mixerProps.midiDriverModel);
    KwMixerMidi& midi = static_cast<KwMixer*>(mixer)->Midi();
    LONG n = 0;
    for (LONG entry : prefs->outEnabled) n += entry ? 1 : 0;
    // This has to be known before the walk, because the tracks of a port switched off are moved at
    // once, before the later ports have been seen.
    const BOOL remain = n + project->mixerProps.synthCount > 0;
    std::vector<tKWTRACK*> claimed;
    // All moves of the walk share one claimed list and save no undo. Without `remap` the ports are
    // still switched, but the tracks keep their numbers.
    const auto move = [&](LONG to, LONG from) {
        if (remap) Remap(project, to, from, remain, FALSE, &claimed);
    };
    IEnumMIDIMixerIn* outs = nullptr;
    if (SUCCEEDED(midi.EnumMIDIIn(&outs)) && outs) {
        // Example with three ports, enabled 1,0,1 before and 0,1,1 wanted. Port one goes off: its
        // tracks on index 0 get port 0, and i becomes 1. Port two comes on: tracks without a port
        // take index 0, and j becomes 1. Port three stays on: its index is 1 both before and
        // after, so its tracks keep it.
        LONG k = 0, i = 0, j = 0;  // table entry, index before, index after
        IKWMIDIMixerOut* port = nullptr;
        while (outs->Next(1, &port, nullptr) == S_OK && port) {
            const bool enabled = port->IsEnabled() == S_OK;
            const EMIDIDRVMODEL m = ModelOf(port);
            if (m == model && k < KWMIDIPORT_PREF_PORTS) {
                const bool wanted = prefs->outEnabled[k] != 0;
                // Suppose enabled 0,1 becomes 1,1. Tracks without a port take index 0 here, then
                // the second port moves its tracks from 0 to 1. The claimed list keeps the
                // newcomers from going along.
                if (!enabled && wanted) move(j, -1);
                if (enabled) move(wanted ? j : -1, i);
                port->SetEnabled(wanted ? TRUE : FALSE);
                ++k;
                i += enabled ? 1 : 0;
                j += wanted ? 1 : 0;
            } else if (m == MIDIDRV_SOFTSYNTH && enabled) {
                // A synth port is not switched, but ports ahead of it may have been, so its tracks
                // still need the new index.
                move(j, i);
                ++i;
                ++j;
            }
            port->Release();
        }
        outs->Release();
    }
    IEnumMIDIMixerOut* ins = nullptr;
    if (SUCCEEDED(midi.EnumMIDIOut(&ins)) && ins) {
        LONG k = 0;
        IKWMixerMIDIOut* source = nullptr;
        while (ins->Next(1, &source, nullptr) == S_OK && source) {
            // The increment sits behind the model and range tests, so k counts only the sources of
            // this model, matching the order of the table.
            if (ModelOf(source) == model && k < KWMIDIPORT_PREF_PORTS) source->SetEnabled(prefs->inEnabled[k++] ? 1 : 0);
            source->Release();
        }
        ins->Release();
    }
    return S_OK;
}

LONG ProjMixer_FindSynthMidiOutIndex(tKWPROJECT* project, LONG synthBus) {
    IKWMixerIn* bus = ProjMixer_FindBusByKind(project, KWBUS_SYNTH, synthBus);
    IKWSoftSynth* synth = nullptr;
    if (!bus || FAILED(bus->QuerySoftSynth(&synth)) || !synth) return -1;
    // The project's MIDI output list holds the enabled outputs in the mixer's order.
    LONG found = -1;
    const LONG ports = ProjMixer_GetMidiOutListCount(project);
    for (LONG index = 0; index < ports && found < 0; ++index) {
        auto* port = static_cast<IKWMIDIMixerOut*>(ProjMixer_GetMidiOutListItem(project, index));
        IKWSoftSynth* other = nullptr;
        // The query adds a reference, given back right after the comparison. Only the identity of
        // the synth object matters, and the reference held on the bus's synth keeps its address
        // valid throughout the search.
        if (port && SUCCEEDED(port->QueryAudioInterface(IID_IKWSoftSynth, reinterpret_cast<void**>(&other))) && other) {
            if (other == synth) found = index;
            other->Release();
        }
    }
    synth->Release();
    return found;
}
