// The MIDI data of an event on a MIDI track as it is saved after the event's fade record.
// The event reads the track's sequence through its own reader at play time and keeps no
// MIDI data of its own yet, so the record holds only its size; readers accept its absence
// (records written before it existed). Stateless.
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/com.h"

constexpr DWORD KWMIDI_EVENTDATA_SIZE = 8;

HRESULT MidiEventData_Persist(const tKWEVENT* event, IStream* stream);
// S_FALSE when the stream holds no event data; 0x8004E083 (nothing consumed) for an unknown
// record size. The event's pitch, rounded, is what its reader transposes by.
HRESULT MidiEventData_Create(IStream* stream, tKWEVENT* event);
