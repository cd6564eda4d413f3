// What the project model needs of the MIDI engine: a track's MIDI object with the operations
// the model calls (track, mute, transposition, data, output port, the timeline and its
// refresh, its persisted data and parts) and the attach/lookup of a track's object. The MIDI
// library (app/midi) installs the table that makes the real objects; without it a track gets
// a stand-in that only keeps what it is told and saves nothing. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/com.h"

struct tKWMIDIOBJECT;
struct IKwMidiSequence;
struct tKWMIDIOBJECTOPS {
    ULONG (*addRef)(tKWMIDIOBJECT* object);
    ULONG (*release)(tKWMIDIOBJECT* object);
    HRESULT (*setTrack)(tKWMIDIOBJECT* object, tKWTRACK* track);
    HRESULT (*setMute)(tKWMIDIOBJECT* object, BOOL mute);
    HRESULT (*setTransposition)(tKWMIDIOBJECT* object, LONG semitones);
    HRESULT (*setData)(tKWMIDIOBJECT* object, tKWMEDIASTREAM* midiStream);
    HRESULT (*setOutputPort)(tKWMIDIOBJECT* object, LONG port);
    // The port state of the object's output (3: the port renders).
    LONG (*getPortState)(tKWMIDIOBJECT* object);
    // Hands over the track's rebuilt timeline; mode 2 refreshes everything, 1 the playback.
    HRESULT (*refresh)(tKWMIDIOBJECT* object, tKWLIST* timeline, LONG mode);
    // The MIDI track data (type 34): written at the stream's position; read in two steps, the
    // record first (held by the object), applied later (apply, with the deep flag) once the
    // track and its media are in place.
    HRESULT (*persist)(tKWMIDIOBJECT* object, IStream* stream, BOOL deep);
    HRESULT (*read)(tKWMIDIOBJECT* object, IStream* stream, tKWMEDIA* media);
    HRESULT (*apply)(tKWMIDIOBJECT* object, BOOL deep);
    // One part of the object's state (part 0, 2 or 3).
    HRESULT (*writePart)(tKWMIDIOBJECT* object, IStream* stream, LONG part);
    HRESULT (*readPart)(tKWMIDIOBJECT* object, IStream* stream, LONG part);
    // A view of the object's sequence with its own position and filter (one reference for the
    // caller), for the pictures of the notes; S_FALSE and null without data.
    HRESULT (*getSequenceView)(tKWMIDIOBJECT* object, IKwMidiSequence** out);
};

// The head every track MIDI object begins with; the model reads these fields directly.
struct tKWMIDIOBJECT {
    const tKWMIDIOBJECTOPS* ops;
    ULONG refs;
    tKWTRACK* track;
    BOOL mute;
    LONG transposition;
    tKWMEDIASTREAM* data;
    LONG port;
    LONG portState;
    tKWLIST* timeline;
    LONG refreshMode;
};

// What the MIDI library hands the model at start-up.
struct tKWMIDISERVICES {
    // A new track object with one reference for the caller.
    HRESULT (*createTrackObject)(tKWMIDIOBJECT** out);
    // Writes a new, empty Standard MIDI File at the path.
    HRESULT (*createEmptyFile)(const char* path);
};
// Installed once by the MIDI library before any project exists; null goes back to stand-ins.
void MidiServices_Install(const tKWMIDISERVICES* services);
// The table installed (null: none), for the start-up check.
const tKWMIDISERVICES* MidiServices_Installed();

// Writes an empty Standard MIDI File (the MIDI library's writer; E_NOTIMPL without it).
HRESULT MidiFile_CreateEmpty(const char* path);

// The MIDI engine makes a track's object (one reference for the caller).
HRESULT Midi_CreateTrackObject(tKWMIDIOBJECT** out);

// A view of the object's sequence (one reference), or S_FALSE and null without one.
HRESULT MidiObject_GetSequenceView(tKWMIDIOBJECT* object, IKwMidiSequence** out);

// Creates the track's object when it has none and attaches the track; hands it the MIDI
// data of the media's MIDI stream when there is one.
HRESULT Track_AttachMidiObject(tKWTRACK* track);
// The object with a reference added (the caller releases it); null when none.
tKWMIDIOBJECT* Track_GetMidiObject(const tKWTRACK* track);
// Detaches the track from its object and releases the track's reference.
void Track_ReleaseMidiObject(tKWTRACK* track);
