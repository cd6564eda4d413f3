// The names the strips and the bus rows show for a bus: its own name, an assignable FX bus's
// chain caption (its plug-ins joined by " + "), or the default label the mixer model gave it.
// Below the project mixer (the console and the bus rows both call these). UI thread.
#pragma once

#include "platform/types.h"

struct IKWMixerIn;

// The name shown for a bus (empty for null or a size of 0).
void TrackList_GetBusDisplayName(IKWMixerIn* bus, char* text, int size);
// An assignable FX bus's caption: its own name, else its plug-ins' names (a leading "Vantorel "
// stripped) joined by " + ", ended by "(n)" for the n that do not fit, else its default label.
// A plug-in missing from the plug-in list is named neutrally.
void TrackList_GetFxBusCaption(IKWMixerIn* bus, char* text, int size);
// The label the mixer model names a bus with by kind and number (sub buses from 1, FX and
// synth buses from 0): "Master" ("Surround Master" for mixer type 2), "Bus A", "FX 1",
// "Synth 1", "Preview"; FALSE (empty text) for other kinds.
BOOL TrackList_DefaultBusLabel(LONG kind, LONG number, LONG mixerType, char* text, int size);
