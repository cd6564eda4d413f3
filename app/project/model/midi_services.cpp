// Minimal MIDI track objects: reference-counted records that keep the values the model hands
// them. The MIDI engine replaces the creation and the operations. UI thread.
#include "app/project/model/midi_services.h"

#include <new>

#include "app/project/model/media_services.h"

namespace {

ULONG AddRef(tKWMIDIOBJECT* o) {
    return ++o->refs;
}
ULONG Release(tKWMIDIOBJECT* o) {
    const ULONG n = --o->refs;
    if (n == 0) delete o;
    return n;
}
HRESULT SetTrack(tKWMIDIOBJECT* o, tKWTRACK* t) {
    o->track = t;
    return S_OK;
}
HRESULT SetMute(tKWMIDIOBJECT* o, BOOL mute) {
    o->mute = mute;
    return S_OK;
}
HRESULT SetTransposition(tKWMIDIOBJECT* o, LONG semitones) {
    o->transposition = semitones;
    return S_OK;
}
HRESULT SetData(tKWMIDIOBJECT* o, tKWMEDIASTREAM* s) {
    o->data = s;
    return S_OK;
}
HRESULT SetOutputPort(tKWMIDIOBJECT* o, LONG port) {
    o->port = port;
    return S_OK;
}
LONG GetPortState(tKWMIDIOBJECT* o) {
    return o->portState;
}

HRESULT Refresh(tKWMIDIOBJECT* o, tKWLIST* timeline, LONG mode) {
    o->timeline = timeline;
    o->refreshMode = mode;
    return S_OK;
}

constexpr tKWMIDIOBJECTOPS kOps = {AddRef,  Release,       SetTrack,     SetMute, SetTransposition,
                                   SetData, SetOutputPort, GetPortState, Refresh};

}  // namespace

HRESULT Midi_CreateTrackObject(tKWMIDIOBJECT** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) tKWMIDIOBJECT{&kOps, 1, nullptr, FALSE, 0, nullptr, 0, 0, nullptr, 0};
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Track_AttachMidiObject(tKWTRACK* t) {
    if (!t || t->kind != KWTRACK_MIDI) return E_INVALIDARG;
    auto* o = static_cast<tKWMIDIOBJECT*>(t->midiObject);
    if (!o) {
        HRESULT hr = Midi_CreateTrackObject(&o);
        if (FAILED(hr)) return hr;
        t->midiObject = o;
        o->ops->setTrack(o, t);
    }
    if (tKWMEDIASTREAM* s = t->media ? Media_GetFirstStreamOfType(t->media, KWSTREAM_MIDI) : nullptr)
        o->ops->setData(o, s);
    return S_OK;
}

tKWMIDIOBJECT* Track_GetMidiObject(const tKWTRACK* t) {
    if (!t || t->kind != KWTRACK_MIDI || !t->midiObject) return nullptr;
    auto* o = static_cast<tKWMIDIOBJECT*>(t->midiObject);
    o->ops->addRef(o);
    return o;
}

void Track_ReleaseMidiObject(tKWTRACK* t) {
    if (!t || t->kind != KWTRACK_MIDI || !t->midiObject) return;
    auto* o = static_cast<tKWMIDIOBJECT*>(t->midiObject);
    t->midiObject = nullptr;
    o->ops->setTrack(o, nullptr);
    o->ops->release(o);
}
