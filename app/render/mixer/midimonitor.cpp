// Real-time MIDI input monitoring (see midimonitor.h).
#include "app/render/mixer/midimonitor.h"

#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/engine/enginecb.h"
#include "app/render/mixer/mixersetup.h"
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

LONG ProjMixer_CanMonitorMidiInput() {
    return Transport_IsAnyPlaying() || Transport_IsRecording() ? 0 : 1;
}

HRESULT ProjMixer_ToggleMidiInputMonitor(tKWPROJECT* project) {
    const HRESULT hr = ProjMixer_IsMidiInputMonitored(project) ? ProjMixer_StopMidiInputMonitor(project)
                                                              : ProjMixer_StartMidiInputMonitor(project);
    UiDirty_Or(0x8000);
    return hr;
}

HRESULT ProjMixer_RefreshMidiInputMonitor(tKWPROJECT* project, BOOL reopen) {
    HRESULT hr = S_FALSE;
    // The engine closes idle audio ports unless "Keep Audio Ports Open" is on.
    // The project's own preparation: the engine's would prepare with the configuration it was
    // last handed, not with this project's callbacks.
    KwMixer* mixer = !Transport_IsAnyOpen() && Mixer_Prefs().closeIdlePorts == 0 ? ActiveMixer() : nullptr;
    if (mixer) {
        if (reopen) {
            const bool was = project && project->mixerProps.midiMonitoring;
            hr = ProjMixer_ConfigureMixer(project, mixer);
            if (SUCCEEDED(hr) && was) hr = ProjMixer_StartMidiInputMonitor(project);
        } else {
            ProjMixer_StopMidiInputMonitor(project);
            hr = ProjMixer_UnprepareMixer(mixer);
        }
        mixer->Release();
    }
    UiDirty_Or(0x4);
    return hr;
}
