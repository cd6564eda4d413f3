// Soft synths and MIDI port switches of the project mixer: synth instances made from a chooser
// record by the soft-synth driver classes, the count of synths they offer, a synth bus's synth
// replaced, and the record, open and shared-device switches of the MIDI ports the record
// dialog and the soft-synth page use (ports of one physical device are kept consistent). UI
// thread only.
#pragma once

#include <vector>

#include "app/render/mixer/busstate.h"
#include "kernel/engine/midimixer.h"

struct tKWPROJECT;

// A new instance of the synth the record names: E_FAIL when no soft-synth class has its kind,
// the class's answer otherwise (one reference in out on S_OK).
HRESULT ProjMixer_CreateSoftSynth(const tKWSYNTHCHOICE* choice, IKWSoftSynth** out);
// The chooser record of a synth instance, all four texts asked for (*out is cleared first; its
// texts are the caller's): the instance's answer (E_UNEXPECTED from one that holds no synth).
HRESULT ProjMixer_GetSynthChoice(IKWSoftSynth* synth, tKWSYNTHCHOICE* out);
// The synth's settings saved into a new memory stream (rewound): S_FALSE and a null stream
// from a synth that keeps none; the synth's failure otherwise.
HRESULT ProjMixer_SaveSynthState(IKWSoftSynth* synth, IStream** out);
// Settings saved by ProjMixer_SaveSynthState given back to a synth (from the stream's start):
// the synth's answer; one that refuses the data keeps the settings it has.
HRESULT ProjMixer_LoadSynthState(IKWSoftSynth* synth, IStream* state);
// The descriptions of the synths all soft-synth classes offer, appended to out (their texts
// are the caller's: FxChain_FreePlugInInfoStrings); a failing query of the driver system is
// returned.
HRESULT ProjMixer_ListSoftSynths(std::vector<tKWSYNTHCHOICE>* out);
// The synths all soft-synth classes offer; a failing query of the driver system is returned.
LONG ProjMixer_CountSoftSynthClasses();
// The count above, kept from the last time it was taken (recount first when asked).
LONG ProjMixer_GetSoftSynthClassCount(tKWPROJECT* project, BOOL recount);
// Gives a synth bus the synth the record names, with the transport suspended, MIDI input
// monitoring stopped and the mixer unprepared around it (monitoring comes back on success);
// the bus relinks its MIDI port.
HRESULT ProjMixer_SetSynthPlugIn(tKWPROJECT* project, IKWMixerIn* bus, const tKWSYNTHCHOICE* choice);

// The record switch of the synth of a synth bus (0 = on).
HRESULT ProjMixer_GetSynthPortState(tKWPROJECT* project, IKWMixerIn* bus);
// Links a MIDI input port to the synth of a bus (null unlinks); the synth keeps its record
// state and the shared marks of the old and the new device follow.
HRESULT ProjMixer_SetSynthInputPort(tKWPROJECT* project, IKWMixerIn* bus, IKWMIDIInPort* port);
// 1 when the port's record switch is off or it is no MIDI port.
LONG ProjMixer_IsMidiInPortOff(tKWPROJECT* project, IUnknown* port);
// Record switch off, then the open switch and the shared mark as asked; 1.
LONG ProjMixer_EnableMidiInPort(tKWPROJECT* project, IUnknown* port, BOOL on);
// Flips the record switch and keeps the shared marks of the port's device consistent: the
// last interface query's result, 1 when nothing was done.
HRESULT ProjMixer_ToggleMidiInPort(tKWPROJECT* project, IUnknown* port);
// The same toggle for the MIDI port behind an engine port proxy (or a synth bus's proxy).
HRESULT ProjMixer_ReconnectSynthInputs(tKWPROJECT* project, IUnknown* object);

// Adds a soft-synth bus for synth (null: the built-in synth) to the active mixer and the
// project's mixer, with the transport suspended, MIDI input monitoring stopped and the mixer
// unprepared around it, as one undo step "Insert Bus" when asked. The bus gets the default pan
// of the preferences and fx (an effect chain, IKWGraphBuilder) when given; MIDI tracks without
// an output port get the new synth's port. S_FALSE with 32 soft-synth buses already;
// E_UNEXPECTED without an active mixer; an fx the bus cannot run takes the bus out again and
// its failure is returned. Monitoring comes back only on success.
HRESULT ProjMixer_AddSynthBus(tKWPROJECT* project, IUnknown* fx, IKWSoftSynth* synth, BOOL undo);
// Runs the soft synth chooser and inserts a soft-synth bus for the chosen synth.
HRESULT ProjMixer_InsertSoftSynth(tKWPROJECT* project, BOOL showPage);
// A new bus's pan state from the preferences (the words after the first value hold float
// bits, as the bus state record keeps them).
void ProjMixer_SetDefaultBusPan(IKWMixerIn* bus);
// Puts fx, an effect chain (IKWGraphBuilder), on a bus: E_NOINTERFACE for anything else.
HRESULT ProjMixer_PutBusEffects(IKWMixerIn* bus, IUnknown* fx);
// The built-in DLS soft synth: the first soft-synth class of kind 0 asked for the synth
// interface into out; E_FAIL when no class is of that kind.
HRESULT ProjMixer_GetDlsSynth(void** out);
// The project model's MIDI output services (engine_services.h): whether the project's mixer
// has an output MIDI tracks can play through, and a built-in synth bus added for them.
BOOL ProjMixer_HasSynthOutput(tKWPROJECT* project);
HRESULT ProjMixer_AddDefaultSynthBus(tKWPROJECT* project);
