// The engine's track-host list and the model's service table. Hosts are appended as tracks
// are made and leave the list when their last reference goes, on the UI thread and on the
// worker that loads a project; the list's lock is held only while the list itself changes or
// is read. A handful to a few hundred hosts.
#include "app/midi/midiengine.h"

#include <algorithm>
#include <new>
#include <vector>

#include "app/midi/midifilereader.h"
#include "app/midi/midifilewriter.h"
#include "app/midi/miditrackhost.h"
#include "app/project/media/media.h"
#include "app/project/model/project.h"

struct MidiEngine {
    MidiEngine() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    std::vector<MidiTrackHost*> hosts;
};

namespace {

HRESULT CreateTrackObject(tKWMIDIOBJECT** out) {
    return Midi_CreateTrackHost(Midi_GetEngine(), out);
}

const tKWMIDISERVICES kServices = {CreateTrackObject, MidiFile_WriteEmpty};

// The media code opens every media file with the MIDI reader first, kept open, one stream.
HRESULT OpenMediaReader(const char* path, IKwMediaFile** out) {
    return MidiFile_OpenReader(path, out, TRUE, TRUE);
}

}  // namespace

MidiEngine* Midi_GetEngine() {
    static MidiEngine* engine = new (std::nothrow) MidiEngine();  // lives as long as the process
    return engine;
}

void Midi_InstallServices() {
    MidiServices_Install(&kServices);
    Media_SetMidiFileReader(OpenMediaReader);
}

HRESULT Midi_CreateTrackHost(MidiEngine* engine, tKWMIDIOBJECT** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!engine) return E_OUTOFMEMORY;
    MidiTrackHost* h = nullptr;
    HRESULT hr = MidiTrackHost_Create(engine, &h);
    if (FAILED(hr)) return hr;
    bool added = true;
    EnterCriticalSection(&engine->lock);
    try {
        engine->hosts.push_back(h);
    } catch (...) {
        added = false;
    }
    LeaveCriticalSection(&engine->lock);
    if (!added) {
        h->engine = nullptr;
        MidiTrackHost_Release(h);
        return E_OUTOFMEMORY;
    }
    *out = &h->head;
    return S_OK;
}

void Midi_RemoveTrackHost(MidiEngine* engine, MidiTrackHost* h) {
    if (!engine) return;
    EnterCriticalSection(&engine->lock);
    auto it = std::find(engine->hosts.begin(), engine->hosts.end(), h);
    if (it != engine->hosts.end()) engine->hosts.erase(it);
    LeaveCriticalSection(&engine->lock);
}

LONG Midi_GetTrackHostCount(MidiEngine* engine) {
    if (!engine) return 0;
    EnterCriticalSection(&engine->lock);
    const LONG n = static_cast<LONG>(engine->hosts.size());
    LeaveCriticalSection(&engine->lock);
    return n;
}

HRESULT Midi_FinishTrackLoading(MidiEngine* engine, tKWPROJECT* project) {
    if (!project) return E_INVALIDARG;
    if (!engine) engine = Midi_GetEngine();
    // The hosts are found through the project's own tracks, which belong to the thread that
    // reads it: no other project's host or track is touched, and none can go meanwhile.
    HRESULT hr = S_FALSE;
    const LONG n = Project_GetTrackCount(project);
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(project, i);
        if (!t || t->kind != KWTRACK_MIDI) continue;
        MidiTrackHost* h = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
        if (h && h->engine == engine) hr = MidiTrackHost_ApplyBlob(h);
    }
    return hr;
}
