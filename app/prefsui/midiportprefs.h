// The MIDI ports' stored settings: per port (a key named by the port below "MIDI\Outputs" or
// "MIDI\Inputs" of the program's settings) its enable state, its identifier, and for an output
// the identifier of the input it takes MIDI thru from. The transport front end loads them when
// it opens the MIDI ports and saves them when it closes them. UI thread.
#pragma once

#include <vector>

#include "app/base/prefs.h"
#include "kernel/foundation/metric.h"

struct IKWMIDIOutPort;
struct IKWMIDIInPort;

// The driver ports of the preferences' MIDI driver, in the driver's order.
struct PrefsMidiPortList {
    std::vector<IKWMIDIOutPort*> outs;
    std::vector<IKWMIDIInPort*> ins;
};

// Writes every port's state (the record's enable entry; ports past the record's 128 entries
// store 0), identifier and, for outputs, thru source. The first failure to open a group key
// ends the save with its error.
HRESULT Prefs_SaveMidiPortList(HKWMETRIC store, const PrefsMidiPortList& ports, const AppPrefs* prefs);
// Reads them back: enable entries into the record (the first 128 ports of each kind), the
// identifiers into the ports (a fresh one where none is stored), and each output's thru source
// connected again. A port without stored settings is left alone.
HRESULT Prefs_LoadMidiPortList(HKWMETRIC store, const PrefsMidiPortList& ports, AppPrefs* prefs);

// The driver ports of the current "MIDI Driver Type" (one reference each; tests replace the
// source), and their release.
extern PrefsMidiPortList (*Prefs_GetMidiPortList)();
void Prefs_ReleaseMidiPortList(PrefsMidiPortList* list);

// The same over the engine's ports of the current "MIDI Driver Type", the program's settings
// and record.
HRESULT Prefs_SaveMidiPorts();
HRESULT Prefs_LoadMidiPorts();
