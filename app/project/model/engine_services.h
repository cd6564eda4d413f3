// What the project model needs of loop rendering and the audio engine until they exist: the
// playback flag, the render thread, the transport length, the mixer flush, the mixer
// properties defaults and bus lists and the track graph queries. The engine subsystem replaces
// these bodies; names and meanings stay. Loop information records come from the renderer
// (app/render/loopinfo.h).
#pragma once

#include "app/project/model/modeltypes.h"

BOOL Engine_IsPlaybackActive();
void Engine_SetPlaybackActive(BOOL active);
DWORD Engine_GetRenderThreadId();
void* Engine_GetActiveGraphContext();
HRESULT Engine_CreateTrackGraph(tKWPROJECT* project, tKWTRACK* track, void* context);

LONGLONG Transport_GetLength();
void Transport_SetLength(LONGLONG time);
void Mixer_FlushAll();
// Set by the render side to keep the solo/mute update from flushing the mixer.
extern BOOL Engine_SuppressFlush;

void ProjMixer_InitMixerProps(BYTE* mixerProps);
void ProjMixer_FreeBusLists(tKWPROJECT* project, BOOL keep);
LONG ProjMixer_CountTrackFx(tKWTRACK* track);
void ProjMixer_SetGraphFxBypass(tKWTRACK* track, LONG index, BOOL on);
