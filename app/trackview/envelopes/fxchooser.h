// The model of the FX automation chooser: the plug-ins of a track's FX chain or a bus's FX graph
// with their automatable parameters and a checked word each, the marks of the envelopes that
// exist, and applying the checks to the owner's effect-parameter envelopes (removed, kept,
// renumbered densely from 128, created). UI thread; Apply under the project lock.
#pragma once

#include "app/trackview/envelopes/envelope.h"
#include "kernel/controls/fieldview.h"
#include "kernel/plugins/dshow.h"

// One parameter of a plug-in.
struct FxChooserParam {
    LONG existingId;  // its envelope's id, 0 none
    LONG newId;
    Envelope* envelope;  // while applying
    char label[32];
    MP_PARAMINFO info;
};

// One plug-in of the chain, in chain order.
struct FxChooserPlugIn {
    char name[260];
    GUID classId;
    LONG plugInIndex;
    tKWLIST* params;        // FxChooserParam*, null without IMediaParamInfo
    tKWVIEWFIELD* fields;   // one check-list row per parameter over `checked`
    LONG* checked;          // one word per parameter
    IMediaParamInfo* info;  // released with the list
};

struct FxChooserList {
    tKWLIST* plugIns;  // FxChooserPlugIn*
    char title[260];
    EnvelopeSet* set;
    LONG fxSelection;
};

// At most this many parameters can be automated: ids 128 to 227.
constexpr LONG kFxChooserMaxChecked = KWENV_ID_FXPARAM_LAST - KWENV_ID_FXPARAM_FIRST + 1;

HRESULT FxChooser_InitList(FxChooserList* list, EnvelopeSet* set, const char* title);
// Adds a plug-in: its name from the filter's class id (IPersist) or `classId`; its parameters
// when the filter answers IMediaParamInfo. E_OUTOFMEMORY when the tables cannot be made.
HRESULT FxChooser_AddPlugIn(FxChooserList* list, IUnknown* filter, const GUID* classId, LONG plugInIndex);
// Checks the parameters that have an envelope in the set and remembers its id.
void FxChooser_MarkExisting(EnvelopeSet* set, FxChooserList* list);
LONG FxChooser_CountChecked(const FxChooserList* list);
// Makes the set's effect-parameter envelopes follow the checks. More checked parameters than
// ids 128 to 227 can hold are refused (E_INVALIDARG) before anything changes.
HRESULT FxChooser_Apply(FxChooserList* list, EnvelopeSet* set);
void FxChooser_FreeList(FxChooserList* list);
FxChooserPlugIn* FxChooser_GetPlugIn(const FxChooserList* list, LONG index);

// A new effect-parameter envelope `id` bound to a plug-in's parameter, its default the neutral
// value clamped into the range.
HRESULT Envelope_CreateFxParamEnvelope(void* project, EnvelopeSet* set, LONG id, LONG paramIndex, LONG plugInIndex,
                                       REFGUID classId, const MP_PARAMINFO* info);
