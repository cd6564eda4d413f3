// Minimal bodies of the rendering and engine services the project model calls: a playback
// flag, a transport length word and counters for mixer flushes. No
// graph is ever built here, so track graph queries answer "none". Replaced by the engine side.
#include "app/project/model/engine_services.h"

#include <atomic>

BOOL Engine_SuppressFlush = FALSE;

namespace {
std::atomic<BOOL> g_playing{FALSE};
std::atomic<LONGLONG> g_transportLength{0};
}  // namespace

BOOL Engine_IsPlaybackActive() {
    return g_playing.load();
}
void Engine_SetPlaybackActive(BOOL active) {
    g_playing.store(active);
}
DWORD Engine_GetRenderThreadId() {
    return static_cast<DWORD>(-1);
}
void* Engine_GetActiveGraphContext() {
    return nullptr;
}
HRESULT Engine_CreateTrackGraph(tKWPROJECT*, tKWTRACK*, void*) {
    return S_FALSE;
}

LONGLONG Transport_GetLength() {
    return g_transportLength.load();
}
void Transport_SetLength(LONGLONG time) {
    g_transportLength.store(time);
}
void Mixer_FlushAll() {}

void ProjMixer_InitMixerProps(BYTE*) {}
void ProjMixer_FreeBusLists(tKWPROJECT*, BOOL) {}
LONG ProjMixer_CountTrackFx(tKWTRACK*) {
    return 0;
}
void ProjMixer_SetGraphFxBypass(tKWTRACK*, LONG, BOOL) {}
