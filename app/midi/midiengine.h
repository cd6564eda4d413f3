// The MIDI engine as far as tracks need it: the process's one engine with its list of track
// hosts, the creation of a track's host (the project model's MIDI object) and the second
// loading step after a project file was read. Installs the model's MIDI service table.
// Hosts are made and released on the UI thread and on the load worker (for the project it
// reads): the list has a lock of its own.
#pragma once

#include "app/project/model/midi_services.h"

struct MidiEngine;
struct MidiTrackHost;

// The process's engine, made on first use.
MidiEngine* Midi_GetEngine();
// A new host for a MIDI track, kept in the engine's list; one reference for the caller.
HRESULT Midi_CreateTrackHost(MidiEngine* engine, tKWMIDIOBJECT** out);
void Midi_RemoveTrackHost(MidiEngine* engine, MidiTrackHost* host);
LONG Midi_GetTrackHostCount(MidiEngine* engine);
// Applies the held records of the hosts whose tracks belong to the project (the one just
// read; other projects' hosts are not touched): the last host's result, 1 when it has none.
HRESULT Midi_FinishTrackLoading(MidiEngine* engine, tKWPROJECT* project);
// Installs the service table (the program's start-up and the tests that need it).
void Midi_InstallServices();
