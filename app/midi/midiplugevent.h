// How a MIDI track's plug-ins see its events: the engine's records of a track converted to
// plug-in records and back, where a group of messages that belong together is one plug-in
// event (an NRPN or RPN change: four controllers; a patch: bank select MSB, LSB and the
// program change), the event kind mask that selects events, and the immediate send of a
// plug-in event on the track's output port.
//
// Groups are found by index: an NRPN or RPN is its parameter controller (99/98 or 101/100)
// with the partner, 6 and 38 following it on its channel; a patch is a program change with
// the bank selects directly in front of it. Changing, moving or deleting an event takes its
// whole group along, so no member is left behind as a stray controller.
//
// UI thread, under the host's lock (the callers in midihostsvc.cpp take it).
#pragma once

#include "app/midi/miditrackhost.h"
#include "kernel/plugins/midifxevent.h"

// Every kind a plug-in event can have.
constexpr DWORD KWMIDIPLUG_KINDS_ALL = 0x3F0FFF;
// Mask bit: only selected events pass, whatever their kind.
constexpr DWORD KWMIDIPLUG_SELECTED_ONLY = 0x80000000u;
// The selected flag of a stored event.
constexpr DWORD KWMIDIEV_SELECTED = 0x2;
// The result of a change whose kind differs from the stored event's (nothing written).
constexpr HRESULT KWMIDIPLUG_S_PARTIAL = 0x00041203;

// 0 when the stored event passes the mask, 1 when it does not.
HRESULT MidiPlugInEventKindTest(const MidiTrackHost* host, const KWMIDIEVENT* event, DWORD mask);

// The plug-in record of the event at *index (and of the group it starts, or ends when read
// backward): *index comes back on the group's last member read (its first when backward).
// A long event's bytes are a new task-memory block the record points to. 0, or S_FALSE for
// an index outside the track.
HRESULT MidiPlugInEventFromMidi(MidiTrackHost* host, MPEVENT* out, MidiSeqTrack* track, DWORD mask, LONG* index,
                                BOOL backward);

// The indexes of the group the event at `index` belongs to (first to last); a single event
// is its own group. S_FALSE outside the track.
HRESULT MidiPlugInEventGroup(MidiTrackHost* host, MidiSeqTrack* track, LONG index, LONG* first, LONG* last);

// With `change` false inserts the record's messages in time order (the group kept together
// and in its order); with `change` true rewrites the group at *index (the stored kind must be
// the record's, else KWMIDIPLUG_S_PARTIAL). *index comes back on the main event (the
// parameter controller, the program change). 1 when a long record has no data.
HRESULT MidiPlugInEventStore(MidiTrackHost* host, const MPEVENT* event, MidiSeqTrack* track, BOOL change, LONG* index);

// Moves the group of the event at *index to a new time (its members keep their distances);
// *index follows the main event.
HRESULT MidiPlugInEventMove(MidiTrackHost* host, LONGLONG time, MidiSeqTrack* track, LONG* index);

// Deletes the group of the event at `index`; S_FALSE when there is no such event.
HRESULT MidiPlugInEventDelete(MidiTrackHost* host, MidiSeqTrack* track, LONG index);

// Sends the record's messages at once on the track's output port (a note with its duration
// as 100-ns time, unless the duration is 0x7FFFFFFF); 0. Meta events send nothing.
HRESULT MidiTrackHost_SendPlugInEvent(MidiTrackHost* host, const MPEVENT* event, DWORD reserved);
