// The "FX Automation Chooser" dialog: one tab per plug-in of the list, each showing the
// plug-in's automatable parameters as a check list; OK applies nothing itself (the caller runs
// FxChooser_Apply) and refuses more checked parameters than effect-parameter ids exist.
#pragma once

#include "app/project/model/modeltypes.h"
#include "app/trackview/envelopes/fxchooser.h"
#include "platform/window.h"

struct IKWGraphBuilder;
struct IKWMixerIn;

// Modal: 0 for OK, 1 for Cancel.
INT_PTR FxChooser_Show(HWND owner, FxChooserList* list, LONG focusPlugIn);
// The same dialog modeless (its OK and Cancel destroy it and store the answer in *result).
HWND FxChooser_Create(HWND owner, FxChooserList* list, LONG focusPlugIn, INT_PTR* result);

// The list over a track's FX chain (each entry's cached filter or plug-in object, with its
// class id); titled with the track's name.
HRESULT FxChooser_BuildForTrack(tKWTRACK* track, FxChooserList* list);
// The list over a bus's FX graph (each filter's IBaseFilter); titled with the bus's name.
HRESULT FxChooser_BuildForBus(IKWGraphBuilder* graph, FxChooserList* list, IKWMixerIn* bus);

// The chooser over a track's FX chain: on OK the checks become the set's effect-parameter
// envelopes in one "Modify Track FX Automation" undo step. 0 after OK, 1 after Cancel, or the
// failure (nothing changed).
HRESULT Envelope_ChooseTrackFxParams(HWND owner, tKWTRACK* track, EnvelopeSet* set, LONG focusPlugIn);
// The same for a bus and its FX graph; the bus's state is saved for undo.
HRESULT Envelope_ChooseBusFxParams(HWND owner, IKWGraphBuilder* graph, EnvelopeSet* set, LONG focusPlugIn,
                                   IKWMixerIn* bus);
// The bus area's FX automation command: the chooser over the bus's FX graph; 1 when OK changed
// the set, 0 otherwise.
int FxChooser_ChooseForBusRow(HWND frame, IKWMixerIn* bus, EnvelopeSet* set);
