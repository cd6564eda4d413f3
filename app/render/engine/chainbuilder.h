// The chain builder: one thread beside play that makes, off the audio threads, what their
// renders would otherwise allocate - the stage chains of events about to start (resamplers,
// stretch stages, a loop's private copy for the stretch engine), asked for ahead by the
// read-ahead and, when one is needed sooner, by the render itself; and the spare render states
// that tracks added while playing take. It runs a pass over the project (under the project's
// read lock, tried, never waited for) whenever it is woken; the audio threads only wake it,
// which takes no lock, and wait for its work no longer than for a late media block.
// Made with the engine's start-up, given the project at each prepare, taken off it at the
// unprepare; ended with the shutdown.
#pragma once

#include "platform/mmreg.h"
#include "platform/types.h"

struct tKWPROJECT;

HRESULT ChainBuilder_Startup();
void ChainBuilder_Shutdown();
// Playback prepared: passes run over the project, making chains and render states in the mix
// format with render buffers of `capacityFrames`.
void ChainBuilder_Start(tKWPROJECT* project, const WAVEFORMATEX* format, LONG capacityFrames);
// Playback over: returns once no pass runs; none runs until the next start.
void ChainBuilder_Stop();
// Asks for a pass (any thread; never blocks).
void ChainBuilder_Wake();
// The longest an audio thread waits for the builder's work, in milliseconds: the reader's wait
// for a late block.
DWORD ChainBuilder_WaitBound();
// Passes run since the start-up (for tests).
LONG ChainBuilder_Passes();
