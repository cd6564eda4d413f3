// Inserting MIDI tracks: a track made from a MIDI file already in the project's pool, and a
// new MIDI track on a new, empty MIDI file in the project's record folder. UI thread; each
// takes the project write lock for its changes.
#pragma once

#include "app/project/model/modeltypes.h"

constexpr UINT KWTEXT_NEWMIDITRACK = 2348;  // "New MIDI track %d.%s"

// Makes a MIDI track of the media at min(position, track count) (a negative position
// appends). 0x8004E007 when the media is offline (the track stays, without data).
HRESULT Project_InsertMidiFileTrack(tKWPROJECT* project, tKWMEDIA* media, LONG position, tKWTRACK** out);
// Writes "New MIDI track <n>.mid" (the first n from 1 whose file does not exist) in the
// record folder and makes a track of it at the end; 1 when the project has no record folder.
HRESULT Project_InsertNewMidiTrack(tKWPROJECT* project);
