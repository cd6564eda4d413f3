// The project mixer's MIDI output ports: the port preferences that switch the mixer's MIDI
// ports on and off (MIDI tracks follow their port to its new index), moving MIDI tracks
// between output ports, and the output port of a soft-synth bus. UI thread only.
#pragma once

#include "platform/windows.h"

struct tKWPROJECT;
struct IKWMixer;
struct IKWMIDIMixerOut;
struct IKWMixerMIDIOut;
struct BusClientRecord;

// The enable words of the MIDI ports of the project's MIDI driver model, in the driver's port
// order: output ports (the program sends to) and input ports (it records from).
constexpr LONG KWMIDIPORT_PREF_PORTS = 128;
struct tKWMIDIPORTPREFS {
    LONG outEnabled[KWMIDIPORT_PREF_PORTS];
    LONG inEnabled[KWMIDIPORT_PREF_PORTS];
};
tKWMIDIPORTPREFS* MidiPortPrefs_Get();

// Enables the mixer's MIDI ports of the project's MIDI driver model from the preferences.
// With `remap`, MIDI tracks follow: a port switched off gives its tracks port 0 while any
// output port remains (else no port), tracks without a port take a port switched on, and the
// tracks of ports that stay on follow them to their new index. Soft-synth ports stay on. 0.
HRESULT ProjMixer_ApplyMidiPortPrefs(tKWPROJECT* project, IKWMixer* mixer, BOOL remap);
// Moves MIDI tracks between output ports; returns 1.
//   newIndex < 0, oldIndex >= 0: tracks on oldIndex go to port 0 when ports remain, else to none;
//   newIndex >= 0, oldIndex < 0: tracks without a port take newIndex (saved for undo when asked);
//   both >= 0: tracks on oldIndex take newIndex.
LONG ProjMixer_RemapTrackMidiPort(LONG newIndex, tKWPROJECT* project, LONG oldIndex, BOOL portsRemain, BOOL undo);
// The index, among the enabled MIDI output ports, of the port that drives the synth of
// soft-synth bus `synthBus`; -1 when none does.
LONG ProjMixer_FindSynthMidiOutIndex(tKWPROJECT* project, LONG synthBus);

// The project's enabled MIDI ports as its lists hold them (the mixer's order): the counts, and
// the port at an index (the list's pointer, no reference added; null when the index is not
// below the count). Outputs are the ports the program sends to, inputs those it records from.
LONG ProjMixer_GetNumMidiOuts(tKWPROJECT* project);
LONG ProjMixer_GetNumMidiIns(tKWPROJECT* project);
IKWMIDIMixerOut* ProjMixer_GetMidiOut(tKWPROJECT* project, LONG index);
// Sends a short message at once on the project's output port `index` (S_FALSE without one).
HRESULT ProjMixer_SendMidiNow(tKWPROJECT* project, LONG index, DWORD message);
IKWMixerMIDIOut* ProjMixer_GetMidiIn(tKWPROJECT* project, LONG index);
// The record with the key in a MIDI port's client list (the engine port keeps the list for
// the program, as a bus keeps its own); null without one, and for keys 0 and 3, which no port
// record may use.
BusClientRecord* ProjMixer_FindPortClient(IKWMIDIMixerOut* port, LONG key);
BusClientRecord* ProjMixer_FindPortClient(IKWMixerMIDIOut* port, LONG key);
