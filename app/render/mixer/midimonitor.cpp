// Real-time MIDI input monitoring (see midimonitor.h).
#include "app/render/mixer/midimonitor.h"

#include "app/project/model/project.h"
#include "app/render/engine/enginecb.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"

namespace {

// The active engine mixer (one reference), or null.
KwMixer* ActiveMixer() {
    IKWMixer* mixer = nullptr;
    if (FAILED(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)))) return nullptr;
    return static_cast<KwMixer*>(mixer);
}

void Store(tKWPROJECT* project, LONG on) {
    if (project) project->mixerProps.midiMonitoring = on;
}

}  // namespace

LONG ProjMixer_IsMidiInputMonitored(tKWPROJECT* project) {
    KwMixer* mixer = ActiveMixer();
    const LONG on = mixer && (mixer->State() & KWMIXER_MONITORING) ? 1 : 0;
    if (mixer) mixer->Release();
    Store(project, on);
    return on;
}

HRESULT ProjMixer_StartMidiInputMonitor(tKWPROJECT* project) {
    KwMixer* mixer = ActiveMixer();
    if (!mixer) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    if (!(mixer->State() & KWMIXER_MONITORING)) {
        Mixer_SetContext(Engine_GetClientContext());
        // The inputs stop with the monitoring: nothing asks them to outlive it.
        hr = mixer->StartMonitoring(0);
    }
    Store(project, (mixer->State() & KWMIXER_MONITORING) ? 1 : 0);
    mixer->Release();
    return hr;
}

HRESULT ProjMixer_StopMidiInputMonitor(tKWPROJECT* project) {
    KwMixer* mixer = ActiveMixer();
    if (!mixer) return S_OK;
    if (mixer->State() & KWMIXER_MONITORING) mixer->StopMonitoring(1);
    Store(project, 0);
    mixer->Release();
    return S_OK;
}
