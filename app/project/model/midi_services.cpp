// Track MIDI objects as the model makes them: through the MIDI library's table when it is
// installed, else stand-ins that keep the values the model hands them and refuse to save, so
// a program without the MIDI library never writes a MIDI track it cannot read back. UI thread.
#include "app/project/model/midi_services.h"

#include <new>

#include "app/project/model/media_services.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Creation reads this pointer at each call, but an object keeps the `ops` table it was made with,
// so a later install changes new objects only. The pointer is borrowed, so the table must outlive
// its use here.
const tKWMIDISERVICES* g_services = nullptr;

ULONG AddRef(tKWMIDIOBJECT* o) {
    return ++o->refs;
}
ULONG Release(tKWMIDIOBJECT* o) {
    // The count is copied first because `o` no longer exists after the delete.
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
    // Only the pointer is kept: no reference is taken here and none is given back in Release.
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

HRESULT Persist(tKWMIDIOBJECT*, IStream*, BOOL) {
    return E_NOTIMPL;
}
HRESULT Read(tKWMIDIOBJECT*, IStream*, tKWMEDIA*) {
    return E_NOTIMPL;
}
HRESULT Apply(tKWMIDIOBJECT*, BOOL) {
    // S_FALSE is a success code, so a FAILED test lets it pass, unlike the E_NOTIMPL of Read.
    return S_FALSE;
}
HRESULT Part(tKWMIDIOBJECT*, IStream*, LONG) {
    return E_NOTIMPL;
}

// The stand-in holds no sequence.
HRESULT SequenceView(tKWMIDIOBJECT*, IKwMidiSequence** out) {
    if (out) *out = nullptr;
    return S_FALSE;
}

// Filled by position, so the order must match tKWMIDIOBJECTOPS. Part appears twice, for writePart
// and readPart.
constexpr tKWMIDIOBJECTOPS kOps = {AddRef,  Release,       SetTrack,     SetMute, SetTransposition,
                                   SetData, SetOutputPort, GetPortState, Refresh, Persist,
                                   Read,    Apply,         Part,         Part,    SequenceView};

}  // namespace

HRESULT MidiObject_GetSequenceView(tKWMIDIOBJECT* o, IKwMidiSequence** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // SUCCEEDED accepts S_FALSE, so a caller has to test the returned pointer as well.
    if (!o || !o->ops || !o->ops->getSequenceView) return S_FALSE;
    return o->ops->getSequenceView(o, out);
}

void MidiServices_Install(const tKWMIDISERVICES* services) {
    g_services = services;
}
KW_INSTALL_TABLE("MIDI track objects", g_services);
const tKWMIDISERVICES* MidiServices_Installed() {
    return g_services;
}

HRESULT MidiFile_CreateEmpty(const char* path) {
    if (!path || !path[0]) return E_INVALIDARG;
    return g_services && g_services->createEmptyFile ? g_services->createEmptyFile(path) : E_NOTIMPL;
}

HRESULT Midi_CreateTrackObject(tKWMIDIOBJECT** out) {
    if (!out) return E_POINTER;
    if (g_services) return g_services->createTrackObject(out);
    *out = new (std::nothrow) tKWMIDIOBJECT{&kOps, 1, nullptr, FALSE, 0, nullptr, 0, 0, nullptr, 0};
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Track_AttachMidiObject(tKWTRACK* t) {
    // The kind test must come before `midiObject` is read: the field shares a union with
    // `outputBus`, so an audio track on bus 2 would yield 2 as a pointer.
    if (!t || t->kind != KWTRACK_MIDI) return E_INVALIDARG;
    auto* o = static_cast<tKWMIDIOBJECT*>(t->midiObject);
    if (!o) {
        HRESULT hr = Midi_CreateTrackObject(&o);
        if (FAILED(hr)) return hr;
        // The creation reference passes to the track without an addRef; Track_ReleaseMidiObject
        // gives it back.
        t->midiObject = o;
        o->ops->setTrack(o, t);
    }
    // Also runs for an object that already existed, so a repeated call hands over the current
    // stream; with no MIDI stream the object keeps its earlier data.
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
    // Another holder, such as a caller of Track_GetMidiObject, may keep the object alive past the
    // release (count 2 to 1), so its track pointer is cleared while the track's reference still
    // holds it.
    o->ops->setTrack(o, nullptr);
    o->ops->release(o);
}
