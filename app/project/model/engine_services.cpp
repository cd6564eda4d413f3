// The rendering and engine services the project model calls: a playback flag (which the
// transport's state and stop follow), the media-in-use count, and the forwarders to the
// tables the mixer model and the engine side install.
#include "app/project/model/engine_services.h"

#include <atomic>

BOOL Engine_SuppressFlush = FALSE;
volatile LONG MediaBusyCount = 0;

namespace {
std::atomic<BOOL> g_playing{FALSE};
const tKWMIXERSERVICES* g_mixer = nullptr;
const tKWENGINESERVICES* g_engine = nullptr;
}  // namespace

BOOL Engine_IsPlaybackActive() {
    return g_playing.load();
}
void Engine_SetPlaybackActive(BOOL active) {
    g_playing.store(active);
}
void EngineServices_Install(const tKWENGINESERVICES* services) {
    g_engine = services;
}
DWORD Engine_GetRenderThreadId() {
    return g_engine ? g_engine->renderThreadId() : static_cast<DWORD>(-1);
}
void* Engine_GetActiveGraphContext() {
    return g_engine ? g_engine->activeGraphContext() : nullptr;
}
HRESULT Engine_CreateTrackGraph(tKWPROJECT* project, tKWTRACK* track, void* context) {
    return g_engine ? g_engine->createTrackGraph(project, track, context) : S_FALSE;
}

LONG TransportUI_StopAll(LONG) {
    return g_playing.exchange(FALSE) ? 0 : 1;
}

void MixerServices_Install(const tKWMIXERSERVICES* services) {
    g_mixer = services;
}
void MixerServices_InitMixerProps(_tmixerprops* props) {
    if (g_mixer && props) g_mixer->initMixerProps(props);
}
void MixerServices_FreeMixer(tKWPROJECT* project, BOOL keep) {
    if (g_mixer && project) g_mixer->freeMixer(project, keep);
}
LONG MixerServices_CountTrackFx(tKWTRACK* track) {
    return g_mixer ? g_mixer->countTrackFx(track) : 0;
}
void MixerServices_SetGraphFxBypass(tKWTRACK* track, LONG index, BOOL on) {
    if (g_mixer) g_mixer->setGraphFxBypass(track, index, on);
}
HRESULT MixerServices_ApplyMixerProps(tKWPROJECT* project, _tmixerprops* props, BOOL reset) {
    if (!project || !props) return E_POINTER;
    if (g_mixer) return g_mixer->applyMixerProps(project, props, reset);
    project->mixerProps = *props;
    return S_OK;
}

BOOL ProjMixer_HasMidiOutput(tKWPROJECT* project) {
    return g_mixer && g_mixer->hasMidiOutput ? g_mixer->hasMidiOutput(project) : FALSE;
}

HRESULT ProjMixer_AddSynthBus(tKWPROJECT* project) {
    if (!project) return E_POINTER;
    return g_mixer && g_mixer->addSynthBus ? g_mixer->addSynthBus(project) : S_FALSE;
}
