// A bus's own output processing on the mixing thread: after the bus has pulled its tracks,
// sources and effects, its block takes the bus's volume and pan, walked sample-accurately
// along the bus's envelopes where it has them (held by the mixer model, which installs the
// source below), its static channel gains otherwise; an FX bus's input gains; and the bus mix
// callback's volume envelope on a surround master's speaker pairs. Mixing thread: no allocation; the project's
// envelopes are read only under a read lock that is tried, never waited for.
#pragma once

#include "app/render/engine/enginecb.h"

struct EnvelopeSet;

// The envelope set of an engine bus of the project (a master, sub or FX bus), or null. Read
// under the project's read lock.
using KWBUSENVELOPESOURCE = const EnvelopeSet* (*)(tKWPROJECT* project, IKWMixerIn* bus);
void Engine_InstallBusEnvelopeSource(KWBUSENVELOPESOURCE source);

// Messages 29 and 31: silence for a silenced bus (-2); otherwise the block is processed in
// place (-4): a stereo block with a volume or pan envelope through the envelope walkers from
// the block's timeline `position`, else by the bus's channel gains (each channel by its own,
// whatever the block's width); 0 for an empty block.
LONG Engine_ProcessBusOutput(_tmixercb* record, float* block, LONG frames, LONGLONG position);
// Message 30: an FX bus's block scaled in place by the bus's two gains (left and right
// channels alternately on a block of another width); -4.
LONG Engine_ScaleFxBus(IKWMixerIn* bus, const WAVEFORMATEX* format, float* block, LONG frames);
// The bus mix callback's work for the master (kind 2) as it is mixed from `source` into
// `destination`: -2 for a silenced master. A speaker pair of a surround master (the record's
// channel mask) takes the master's volume envelope there (-4), which the master's wide output
// block could not walk; otherwise the output message applied the master's level and the
// answer is the frame count (the engine mixes the block unchanged).
LONG Engine_MixMasterBus(_tmixercb* record, const WAVEFORMATEX* destFormat, float* destination,
                         const WAVEFORMATEX* srcFormat, const float* source, LONG frames);
