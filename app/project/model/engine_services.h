// What the project model needs of loop rendering and the audio engine: whether the transport
// plays, the render thread, the transport length and the mixer flush. The mixer model
// (app/render/mixer) links the model, so the model reaches it through a table it installs.
// Loop information records come from the renderer (app/render/loopinfo.h).
#pragma once

#include "app/project/model/modeltypes.h"
#include "kernel/engine/transport/engineapi.h"

// Whether the engine's transport plays (its playing state, not a request to play).
BOOL Engine_IsPlaybackActive();
// The render context's owner thread (-1 without a render context) and its mix format while
// playback is prepared (null otherwise): answered by the engine side's table.
DWORD Engine_GetRenderThreadId();
void* Engine_GetActiveGraphContext();
HRESULT Engine_CreateTrackGraph(tKWPROJECT* project, tKWTRACK* track, void* context);

// The transport front end's stop of recording, playback, preview and monitoring (the
// argument is ignored): the last stop's result, 1 when nothing ran. The front end installs
// it; without one (programs of the lower layers) the transport is stopped here directly.
LONG TransportUI_StopAll(LONG unused);
struct tKWTRANSPORTSERVICES {
    LONG (*stopAll)(LONG unused);
};
void EngineServices_InstallTransport(const tKWTRANSPORTSERVICES* services);
// Long media operations that need the media files open (renders, chasing time code) count
// themselves here with interlocked increments; while it is above 0 media stay open.
extern volatile LONG MediaBusyCount;
// Set by the render side to keep the solo/mute update from flushing the mixer.
extern BOOL Engine_SuppressFlush;

// The mixer model's calls of the model. Without the mixer library (a program that links
// none) a block keeps its zero fill and nothing is freed.
struct tKWMIXERSERVICES {
    void (*initMixerProps)(_tmixerprops* props);
    void (*freeMixer)(tKWPROJECT* project, BOOL keep);  // the project is being destroyed
    HRESULT (*applyMixerProps)(tKWPROJECT* project, _tmixerprops* props, BOOL reset);
    BOOL (*hasMidiOutput)(tKWPROJECT* project);
    HRESULT (*addSynthBus)(tKWPROJECT* project);
};
void MixerServices_Install(const tKWMIXERSERVICES* services);
// The table installed (null: none), for the start-up check.
const tKWMIXERSERVICES* MixerServices_Installed();
void MixerServices_InitMixerProps(_tmixerprops* props);
void MixerServices_FreeMixer(tKWPROJECT* project, BOOL keep);
// Without the mixer library the block is copied as it stands.
HRESULT MixerServices_ApplyMixerProps(tKWPROJECT* project, _tmixerprops* props, BOOL reset);

// The engine side's answers to the model (app/render/engine installs them when linked;
// without it there is no render context).
struct tKWENGINESERVICES {
    DWORD (*renderThreadId)();
    void* (*activeGraphContext)();
    HRESULT (*createTrackGraph)(tKWPROJECT* project, tKWTRACK* track, void* context);
    // The plug-ins of the FX graph of a track's audio graph, and their bypass switches.
    LONG (*countTrackFx)(tKWTRACK* track);
    void (*setGraphFxBypass)(tKWTRACK* track, LONG index, BOOL on);
};
void EngineServices_Install(const tKWENGINESERVICES* services);
const tKWENGINESERVICES* EngineServices_Installed();
// A track's audio graph as the engine side runs it: its plug-in count (0 without the engine
// side) and the bypass of one of its plug-ins.
LONG Engine_CountTrackFx(tKWTRACK* track);
void Engine_SetGraphFxBypass(tKWTRACK* track, LONG index, BOOL on);

// Whether the project's mixer has a MIDI output for tracks, and setting one up (a soft-synth
// bus with the built-in synth): the mixer library answers; without it there is none, and
// none can be made (S_FALSE).
BOOL ProjMixer_HasMidiOutput(tKWPROJECT* project);
HRESULT ProjMixer_AddSynthBus(tKWPROJECT* project);
