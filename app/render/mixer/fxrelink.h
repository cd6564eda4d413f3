// A bus's effect parameter envelopes bound again to the plug-ins of its chain after the chain
// was put back (a project read, an undo): an envelope follows its plug-in by class id, through
// the two families under which the same effect may be registered, to wherever the plug-in now
// sits; an envelope whose plug-in is gone goes with it. UI thread, under the project's write
// lock (the envelopes change).
#pragma once

#include "app/render/mixer/busstate.h"

struct EnvelopeSet;
struct IKWGraphBuilder;

// The set's effect parameter envelopes against the chain's plug-ins, given by class id in
// chain order. S_OK; S_FALSE without a set.
HRESULT ProjMixer_RelinkFxEnvelopes(EnvelopeSet* set, const CLSID* plugIns, LONG count);
// The bus's envelopes (its track view record's) against the plug-ins of `graph`.
HRESULT ProjMixer_RelinkBusFxEnvelopes(IKWMixerIn* bus, IKWGraphBuilder* graph);
