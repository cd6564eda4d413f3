// The engine's track-host list and the model's service table. Hosts are appended as tracks
// are made and leave the list when their last reference goes. A handful to a few hundred
// hosts; UI thread.
#include "app/midi/midiengine.h"

#include <algorithm>
#include <new>
#include <vector>

#include "app/midi/midifile.h"
#include "app/midi/miditrackhost.h"

struct MidiEngine {
    std::vector<MidiTrackHost*> hosts;
};

namespace {

HRESULT CreateTrackObject(tKWMIDIOBJECT** out) {
    return Midi_CreateTrackHost(Midi_GetEngine(), out);
}

const tKWMIDISERVICES kServices = {CreateTrackObject, MidiFile_WriteEmpty};

// The model makes MIDI track objects through this table; installed before main() whenever
// this unit is linked, which it is in every program that reads or writes project files.
struct Registrar {
    Registrar() { MidiServices_Install(&kServices); }
} g_registrar;

}  // namespace

MidiEngine* Midi_GetEngine() {
    static MidiEngine* engine = new (std::nothrow) MidiEngine();  // lives as long as the process
    return engine;
}

void Midi_InstallServices() {
    MidiServices_Install(&kServices);
}

HRESULT Midi_CreateTrackHost(MidiEngine* engine, tKWMIDIOBJECT** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!engine) return E_OUTOFMEMORY;
    MidiTrackHost* h = nullptr;
    HRESULT hr = MidiTrackHost_Create(engine, &h);
    if (FAILED(hr)) return hr;
    try {
        engine->hosts.push_back(h);
    } catch (...) {
        h->engine = nullptr;
        MidiTrackHost_Release(h);
        return E_OUTOFMEMORY;
    }
    *out = &h->head;
    return S_OK;
}

void Midi_RemoveTrackHost(MidiEngine* engine, MidiTrackHost* h) {
    if (!engine) return;
    auto it = std::find(engine->hosts.begin(), engine->hosts.end(), h);
    if (it != engine->hosts.end()) engine->hosts.erase(it);
}

LONG Midi_GetTrackHostCount(MidiEngine* engine) {
    return engine ? static_cast<LONG>(engine->hosts.size()) : 0;
}

HRESULT Midi_FinishTrackLoading(MidiEngine* engine) {
    if (!engine) engine = Midi_GetEngine();
    if (!engine || engine->hosts.empty()) return S_FALSE;
    HRESULT hr = S_FALSE;
    const std::vector<MidiTrackHost*> hosts = engine->hosts;
    for (MidiTrackHost* h : hosts) hr = MidiTrackHost_ApplyBlob(h);
    return hr;
}
