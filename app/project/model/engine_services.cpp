// The rendering and engine services the project model calls: whether the engine's transport
// plays and the stop of everything it runs, the media-in-use count, and the forwarders to the
// tables the mixer model and the engine side install.
#include "app/project/model/engine_services.h"
#include "kernel/foundation/installcheck.h"

BOOL Engine_SuppressFlush = FALSE;
volatile LONG MediaBusyCount = 0;

namespace {
const tKWMIXERSERVICES* g_mixer = nullptr;
const tKWENGINESERVICES* g_engine = nullptr;
const tKWTRANSPORTSERVICES* g_transport = nullptr;
// The front end's stop of play (every side of the run) and of a preview.
constexpr DWORD kStopAllFlags = 0xAC000000u;
constexpr DWORD kStopPreviewFlags = 0x20000000u;
}  // namespace

BOOL Engine_IsPlaybackActive() {
    return Transport_IsPlaying();
}
void EngineServices_Install(const tKWENGINESERVICES* services) {
    g_engine = services;
}
KW_INSTALL_TABLE("engine side", g_engine);
const tKWENGINESERVICES* EngineServices_Installed() {
    return g_engine;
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
LONG Engine_CountTrackFx(tKWTRACK* track) {
    return g_engine ? g_engine->countTrackFx(track) : 0;
}
void Engine_SetGraphFxBypass(tKWTRACK* track, LONG index, BOOL on) {
    if (g_engine) g_engine->setGraphFxBypass(track, index, on);
}

void EngineServices_InstallTransport(const tKWTRANSPORTSERVICES* services) {
    g_transport = services;
}
KW_INSTALL_TABLE("model's transport", g_transport);

LONG TransportUI_StopAll(LONG unused) {
    if (g_transport && g_transport->stopAll) return g_transport->stopAll(unused);
    // A recording stops alone (its stop ends the play beside it); otherwise whatever runs
    // stops: playback, the preview, input monitoring. The last stop's result; 1 when nothing ran.
    if (Transport_IsRecording()) return Transport_StopRec(1, 0, 0);
    LONG result = 1;
    if (Transport_IsPlaying()) result = Transport_Stop(kStopAllFlags, -1);
    if (Transport_IsPreviewPlaying()) result = Transport_StopPreview(kStopPreviewFlags, 0);
    if (Transport_IsRecMonitoring()) result = Transport_StopRecMonitor(0);
    return result;
}

void MixerServices_Install(const tKWMIXERSERVICES* services) {
    g_mixer = services;
}
KW_INSTALL_TABLE("project mixer", g_mixer);
const tKWMIXERSERVICES* MixerServices_Installed() {
    return g_mixer;
}
void MixerServices_InitMixerProps(_tmixerprops* props) {
    if (g_mixer && props) g_mixer->initMixerProps(props);
}
void MixerServices_FreeMixer(tKWPROJECT* project, BOOL keep) {
    if (g_mixer && project) g_mixer->freeMixer(project, keep);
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
