// What the project model needs of the MIDI engine until it exists: a track's MIDI object
// with the operations the model calls (track, mute, transposition, data, output port, the
// timeline and its refresh) and the attach/lookup of a track's object. The MIDI subsystem
// replaces the object's body; the operation names and meanings stay. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

struct tKWMIDIOBJECT;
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
};

// The stand-in object keeps what it was told.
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

// The MIDI engine makes a track's object (one reference for the caller).
HRESULT Midi_CreateTrackObject(tKWMIDIOBJECT** out);

// Creates the track's object when it has none and attaches the track; hands it the MIDI
// data of the media's MIDI stream when there is one.
HRESULT Track_AttachMidiObject(tKWTRACK* track);
// The object with a reference added (the caller releases it); null when none.
tKWMIDIOBJECT* Track_GetMidiObject(const tKWTRACK* track);
// Detaches the track from its object and releases the track's reference.
void Track_ReleaseMidiObject(tKWTRACK* track);
