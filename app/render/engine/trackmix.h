// Mixing a track's rendered frames into a bus block: the track's level for the bus, its
// volume, send and pan envelopes walked across the block (envelopemix.h), its static pan
// through the pan law, overwriting the block for the first track mixed and adding for the
// others. Mixing thread.
#pragma once

#include "app/render/engine/enginecb.h"

struct tKWTRACK;

// A track's placement as its mix block holds it: the pan (the block's second float), the
// front/back position and centre amount (the first two of its three settings words, float
// bits), the speaker enable bits of `PanInput` (the first of the two words behind the sends)
// and the pan law (the second). Values a damaged block could hold are brought into range: the
// positions to -1..1, the centre to 0..1 (not a number: 0), a law outside 0..4 to linear.
struct TrackMixPan {
    float pan;
    float frontBack;
    float centre;
    uint32_t flags;
    int32_t law;
};
TrackMixPan Track_GetMixPan(const tKWTRACK* track);

// Bus types of the send-gain lookup.
enum : int {
    KWSEND_BUS = 19,
    KWSEND_FXBUS = 22,
};
// How loud `track` feeds a bus (KWSEND_BUS) or an FX bus (KWSEND_FXBUS) with index
// `busIndex`: its volume for its own bus (and the surround master's pairs), a send's level,
// or the send's level times the volume when the send follows it; 0 when muted or unrouted.
float TrackSendGain(const tKWTRACK* track, int busType, int ignored, int mixerType, uint32_t channelMask,
                    int busIndex);

// True when every sample of the track's mix into that bus depends on that sample alone: no
// send, volume or pan envelope applies, so the block may be mixed in pieces by frame range,
// on several threads, with the bytes of one whole-block mix.
bool Engine_TrackMixIsStatic(const tKWTRACK* track, LONG message, LONG busIndex);

// 1 when the block was mixed (also for frames <= 0), 0 when the level is 0 or a driver
// handled nothing; a send to the master (bus 0 when it is not the track's own bus) mixes
// nothing and answers `accumulate`. `accumulate` adds to what earlier tracks wrote; otherwise
// the block is overwritten, silence where the track's buffer holds nothing. `secondBuffer`
// is the scratch of two-stage drivers, the render context's second scratch (its scratchFrames
// frames; a longer block is mixed in pieces of that); null uses the calling thread's own, of
// KWTRACKMIX_OWN_SCRATCH_FRAMES frames.
// Envelope times go through the current project's tempo map; `timelinePosition` is the
// block's timeline sample.
constexpr LONG KWTRACKMIX_OWN_SCRATCH_FRAMES = 2048;
LONG Engine_MixTrackToBuses(MixState* state, tKWTRACK* track, LONG message, LONG mixerType, DWORD channelMask,
                            LONG busIndex, const WAVEFORMATEX* format, float* output, float* secondBuffer,
                            LONGLONG timelinePosition, LONGLONG busPosition, LONG frames, float level,
                            LONG accumulate);

// Envelope times of the current project: ticks through its tempo map.
struct MixTrackClock;
const MixTrackClock* Engine_ProjectClock();
