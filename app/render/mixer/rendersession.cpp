// Render sessions of the project mixer.
#include "app/render/mixer/rendersession.h"

#include "app/project/model/modeltypes.h"
#include "app/render/engine/enginecb.h"
#include "app/render/mixer/mixersetup.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/transport/engineapi.h"

namespace {

// The sub buses a mask selects that feed the mix (their routing word is below 0), with f
// called for each with the bus and its index.
template <typename Fn>
void ForSelectedMixBuses(tKWPROJECT* p, IKWMixer* mixer, DWORD busMask, Fn&& f) {
    const _tmixerprops& m = p->mixerProps;
    for (LONG n = 0; n < m.busCount && n < 31; ++n) {
        if (!(busMask & (1u << (n + 1))) || m.busRouting[n] >= 0) continue;
        if (IKWMixerIn* bus = ProjMixer_EngineBus(mixer, KWBUS_SUB, n)) {
            f(bus, n);
            bus->Release();
        }
    }
}

// Both render paths: the audio one and the MIDI outputs (nothing to close is no failure).
void CloseRenderPaths(KwMixer* mixer) {
    mixer->UnprepareRendering();
    mixer->Midi().CloseMIDIOutputsOnly();
}

}  // namespace

HRESULT ProjMixer_BeginRenderSession(tKWPROJECT* p, IKWMixer* mixer, WAVEFORMATEX* format, DWORD busMask) {
    if (!p || !mixer) return E_POINTER;
    if (tKWMIXERCLIENT* c = Engine_GetClientContext()) {
        c->project = p;
        c->previewStream = nullptr;
        c->previewObject = nullptr;
        Mixer_SetContext(c);
    }
    _tmixerprops& m = p->mixerProps;
    if (!m.callbacks.mixerCallback) return E_UNEXPECTED;
    if (m.renderSessionOpen) return S_OK;
    auto* k = static_cast<KwMixer*>(mixer);
    HRESULT hr = k->PrepareRendering(reinterpret_cast<KWMIXERCALLBACK>(m.callbacks.mixerCallback), format,
                                     m.callbacks.mixerContext, busMask);
    // The MIDI tracks render through the mixer's MIDI outputs (the preview synth stays out).
    if (SUCCEEDED(hr) && m.callbacks.midiOutCallback) {
        hr = k->Midi().OpenMIDIOutputsOnly(reinterpret_cast<KWMIXERMIDIOUTCB>(m.callbacks.midiOutCallback),
                                           m.callbacks.midiOutContext);
    }
    if (FAILED(hr)) {
        CloseRenderPaths(k);
        m.renderSessionOpen = 0;
        return hr;
    }
    m.renderSessionOpen = 1;
    return hr;
}

HRESULT ProjMixer_PrepareRender(tKWPROJECT* p, WAVEFORMATEX* format, LONGLONG start, LONGLONG length,
                                DWORD busMask) {
    if (!p) return E_POINTER;
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    if (!mixer) return E_UNEXPECTED;
    ProjMixer_UnprepareMixer(mixer);
    if (busMask == KWRENDER_ALLBUSES) {
        for (LONG n = -1; n < mixer->NumBusTypePorts(KWBUS_SUB); ++n) {
            IKWMixerIn* bus = n < 0 ? ProjMixer_EngineBus(mixer, KWBUS_MASTER, 0) : ProjMixer_EngineBus(mixer, KWBUS_SUB, n);
            if (!bus) continue;
            bus->EnableMeter(FALSE);
            bus->Release();
        }
    } else {
        ForSelectedMixBuses(p, mixer, busMask, [](IKWMixerIn* bus, LONG) {
            bus->SetOutput(0, 0x3);
            bus->EnableMeter(FALSE);
        });
    }
    HRESULT hr = ProjMixer_BeginRenderSession(p, mixer, format, busMask);
    if (SUCCEEDED(hr)) hr = mixer->SetEndTime(start + length);
    _tag_looppoint loop{};
    if (SUCCEEDED(hr)) hr = mixer->GetLoopPoints(&loop);
    if (SUCCEEDED(hr)) {
        // A render runs with the loop switched off.
        loop.enabled = 0;
        hr = mixer->SetLoopPoints(-1, &loop);
    }
    // The run the stream's reads render: the play path and the soft synths' MIDI from the
    // start, so that a synth bus renders the notes play would send it.
    if (SUCCEEDED(hr)) hr = static_cast<KwMixer*>(mixer)->StartRenderRun(start);
    mixer->Release();
    if (FAILED(hr)) ProjMixer_EndRenderSession(p, busMask);
    return hr;
}

HRESULT ProjMixer_EndRenderSession(tKWPROJECT* p, DWORD busMask) {
    if (!p) return E_POINTER;
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    if (!mixer) return E_UNEXPECTED;
    // The render's run ends first (its MIDI outputs stop and disarm), then both paths close.
    static_cast<KwMixer*>(mixer)->PlayStop();
    CloseRenderPaths(static_cast<KwMixer*>(mixer));
    p->mixerProps.renderSessionOpen = 0;
    if (busMask != KWRENDER_ALLBUSES) {
        const _tmixerprops& m = p->mixerProps;
        ForSelectedMixBuses(p, mixer, busMask,
                            [&m](IKWMixerIn* bus, LONG n) { bus->SetOutput(static_cast<DWORD>(m.busRouting[n]), 0x3); });
    }
    const HRESULT hr = ProjMixer_ConfigureMixer(p, mixer);
    mixer->Release();
    return hr;
}

HRESULT ProjMixer_CreateBusRenderStream(tKWPROJECT* p, IKwReadAudioStream** out, DWORD bus, DWORD flags,
                                        LONGLONG start, LONGLONG length, const WAVEFORMATEX* format, DWORD reserved,
                                        LONGLONG clientValue) {
    if (out) *out = nullptr;
    if (!p || !out) return E_POINTER;
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    if (!mixer) return E_UNEXPECTED;
    auto* k = static_cast<KwMixer*>(mixer);
    HRESULT hr = E_UNEXPECTED;
    if (k->IsRenderingPrepared() == S_OK) {
        hr = k->CreateBusRenderStream(out, bus, flags, start, length,
                                      reinterpret_cast<KWMIXERCALLBACK>(p->mixerProps.callbacks.mixerCallback), format,
                                      reserved, clientValue);
    }
    mixer->Release();
    return hr;
}
