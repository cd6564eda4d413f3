// The surround master: a track's stereo frames mixed into one speaker pair of the master of a
// surround mixer through the surround drivers (the driver chosen by the track's envelopes and
// static pan), the pair's channels of the engine's wider block, and the LFE low-pass of the
// master's output. Mixing thread; no allocation or locks.
#pragma once

#include "platform/mmreg.h"
#include "platform/types.h"

struct tKWTRACK;
struct tKWPROJECT;

// The speaker pairs of a surround master: front, centre/LFE, rear.
constexpr DWORD KWSURROUND_FRONT = 0x3;
constexpr DWORD KWSURROUND_CENTRE_LFE = 0xC;
constexpr DWORD KWSURROUND_REAR = 0x30;
constexpr DWORD KWSURROUND_LFE_BIT = 0x8;

// The first channel of the block that the pair of the mask lands on (0, 2 or 4), -1 for a
// mask that names no pair.
int Surround_PairChannel(DWORD channelMask);
// The master slot of the render context that counts the pair's progress: 0 front, 1 rear, 2
// centre/LFE.
LONG Surround_MasterSlot(DWORD channelMask);

// Mixes frames frames of the track's render buffer from stream position busPosition into
// output (interleaved stereo) for the speaker pair of channelMask. `second` (secondFrames
// stereo frames) is the scratch of the two-stage drivers. 1 when mixed, 0 when the level is
// 0 or a driver delivered nothing; `accumulate` adds to what earlier tracks wrote.
LONG Engine_MixTrackToSurroundMaster(tKWTRACK* track, DWORD channelMask, const WAVEFORMATEX* format, float* output,
                                     float* second, LONG secondFrames, LONGLONG timelinePosition, LONGLONG busPosition,
                                     LONG frames, float level, LONG accumulate);

// Copies frames stereo frames into channels first and first + 1 of a block of `channels`
// channels, leaving its other channels alone.
void Surround_PlacePair(float* block, int channels, int first, const float* pair, LONG frames);

// The project's LFE low-pass over the LFE channel (channel 3) of a surround master block when
// it is on and the mask holds the LFE; the filter is designed again whenever the cut-off, the
// kind or the rate changed, and kept with its state in the project. 1 when it filtered.
LONG Surround_LowPassLfe(tKWPROJECT* project, const WAVEFORMATEX* format, float* block, LONG frames, DWORD channelMask);
