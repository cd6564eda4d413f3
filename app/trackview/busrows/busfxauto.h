// Effect parameter automation of the effects on buses: the bus effect callback of the mixer
// feeds each plug-in of a bus's chain from the bus's envelopes, which the track view's bus row
// record holds together with the chain's feeds (one per automatable plug-in, found by its
// position in the chain). Attach and detach come on the thread that builds the chain, the time
// announcements on the mixing thread, which only tries the project's read lock: a buffer whose
// automation would have to wait for an edit is passed on unfed.
#pragma once

#include "app/render/engine/fxautomation.h"
#include "app/trackview/busrows/busrows.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/mixer.h"

// The bus effect callback: (mixer, bus, operation, project, effect index, the plug-in's two
// automation interfaces, 64-bit stream time and length as two words each, flags). The mixer
// hands it the announcements of every bus's chain; the project's mixer registers it with the
// project as context when it configures the engine (installed at start-up by this unit).
LONG FxAuto_BusFxCallback(IKWMixer* mixer, IKWMixerIn* bus, DWORD code, void* context, LONG fxIndex,
                          IMediaParams* params, IMediaParamInfo* info, DWORD word1, DWORD word2, DWORD word3,
                          DWORD word4, DWORD word5);

// The feed of the effect at `fxIndex` of the engine bus in the project, or null.
FxAutoFeed* FxAuto_FindBusFxFeed(tKWPROJECT* project, IKWMixerIn* bus, LONG fxIndex);
// Builds and appends the effect's feed: 1 without a bus row record, else the build's result.
HRESULT FxAuto_AddBusFxFeed(tKWPROJECT* project, IMediaParamInfo* info, IMediaParams* params, LONG fxIndex,
                            IKWMixerIn* bus);
// Drops the effect's feed (nothing flushed in the plug-in); 1 when there was none. A list left
// empty is freed.
HRESULT FxAuto_RemoveBusFxFeed(tKWPROJECT* project, IKWMixerIn* bus, IMediaParams* params, LONG fxIndex);
// Frees every feed of the list and the list (the bus row record goes away).
void FxAuto_DetachBusFx(tKWLIST* feeds, IKWMixerIn* bus);

// Installs the bus effect automation callback that the project's mixer hands to the engine
// mixer; the program's start-up and the tests that need it call it.
void BusFxAuto_Install();
