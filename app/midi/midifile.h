// The new MIDI file the user asks for: a Standard MIDI File of format 1 with a conductor track
// and one track, each named and one bar long. Other MIDI files are written by the sequence
// writer, which is not part of this unit. UI thread.
#pragma once

#include "platform/types.h"

// Writes the file at the path (created or replaced); 0 or the first failure.
HRESULT MidiFile_WriteEmpty(const char* path);
