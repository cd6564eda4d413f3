// Bus states taken from the engine buses and put back onto them: a capture reads a bus's
// names, gains, switches, pan, client records and effect chain into a BusStateRecord; an
// apply routes, re-creates or updates the engine bus the record names. Routing words the
// device cannot carry fall back as the mixer's set-up does (outputs to 0, buses to the master).
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "app/project/files/streamio.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/fxrelink.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/softsynth.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/graphstreams.h"

namespace {

// The block's routing word of a bus, and the slot it is stored back into.
LONG* RoutingSlot(_tmixerprops* m, LONG kind, LONG index) {
    if (index < 0) return nullptr;
    switch (kind) {
        case KWBUS_MASTER:
            return &m->masterOutputs[0];
        case KWBUS_PREVIEW:
            return &m->previewOutput;
        case KWBUS_SUB:
            return index < KWMIXER_BUS_WORDS ? &m->busRouting[index] : nullptr;
        case KWBUS_FX:
            return index < KWMIXER_FX_WORDS ? &m->fxRouting[index] : nullptr;
        case KWBUS_SYNTH:
            return index < KWMIXER_SYNTH_WORDS ? &m->synthRouting[index] : nullptr;
        default:
            return nullptr;
    }
}

// The index within its kind of a bus's number (sub buses count from 1).
LONG IndexOf(LONG kind, LONG number) {
    return kind == KWBUS_SUB ? number - 1 : (kind == KWBUS_FX || kind == KWBUS_SYNTH ? number : 0);
}

DWORD FloatBits(float v) {
    DWORD w = 0;
    std::memcpy(&w, &v, sizeof w);
    return w;
}

float BitsFloat(DWORD w) {
    float v = 0;
    std::memcpy(&v, &w, sizeof v);
    return v;
}

// The synth a soft-synth bus plays (one reference), or null.
IKWSoftSynth* SynthOf(IKWMixerIn* bus) {
    IKWSoftSynth* synth = nullptr;
    if (FAILED(bus->QuerySoftSynth(&synth))) synth = nullptr;
    return synth;
}

// The synth's choice and settings; while a stand-in plays for a synth that is not installed
// (or nothing does), the kept ones of that synth instead.
HRESULT CaptureSynth(IKWMixerIn* bus, BusStateRecord* r) {
    IKWSoftSynth* synth = SynthOf(bus);
    HRESULT hr = ProjMixer_CopyKeptBusSynth(bus, synth, &r->synthChoice, &r->synthState);
    if (hr == S_FALSE && synth) {
        // A synth that cannot describe itself is stored with the empty choice, which brings
        // the built-in synth back.
        hr = ProjMixer_GetSynthChoice(synth, &r->synthChoice);
        if (hr != E_OUTOFMEMORY) hr = ProjMixer_SaveSynthState(synth, &r->synthState);
    }
    if (synth) synth->Release();
    return FAILED(hr) ? hr : S_OK;
}

// Whether the bus plays the saved synth already: its synth's choice, or the kept choice while
// a stand-in plays (*standIn then set).
bool PlaysChoice(IKWMixerIn* bus, const tKWSYNTHCHOICE& saved, bool* standIn) {
    IKWSoftSynth* synth = SynthOf(bus);
    tKWSYNTHCHOICE current{};
    current.size = KWSYNTHCHOICE_SIZE;
    IStream* keptState = nullptr;
    bool same = false;
    if (ProjMixer_CopyKeptBusSynth(bus, synth, &current, &keptState) == S_OK) {
        same = ProjMixer_SameSynthChoice(&current, &saved) != FALSE;
        *standIn = same;
    } else if (synth) {
        same = SUCCEEDED(ProjMixer_GetSynthChoice(synth, &current)) && ProjMixer_SameSynthChoice(&current, &saved);
    }
    FxChain_FreePlugInInfoStrings(&current);
    if (keptState) keptState->Release();
    if (synth) synth->Release();
    return same;
}

// The saved synth on a soft-synth bus (made with the saved routing when missing): a bus that
// plays it keeps it; otherwise it is made from the saved choice. For a synth that is not
// installed the built-in synth stands in (*standIn set), or no synth when that cannot be made
// either, so that the bus and the user's choice are not lost.
HRESULT PutSynth(IKWMixer* mixer, BusStateRecord* r, IKWMixerIn** bus, bool* standIn) {
    if (*bus && PlaysChoice(*bus, r->synthChoice, standIn)) return S_OK;
    IKWSoftSynth* synth = nullptr;
    if (ProjMixer_CreateSoftSynth(&r->synthChoice, &synth) != S_OK) {
        *standIn = true;
        tKWSYNTHCHOICE builtIn{};
        builtIn.size = KWSYNTHCHOICE_SIZE;
        if (ProjMixer_CreateSoftSynth(&builtIn, &synth) != S_OK) synth = nullptr;
    }
    HRESULT hr;
    if (*bus) {
        hr = (*bus)->AttachSynth(synth);
    } else {
        hr = mixer->AddSynthBus(synth, std::max<LONG>(r->routing, 0), bus);
        hr = hr == S_OK ? S_OK : (FAILED(hr) ? hr : S_FALSE);
    }
    if (synth) synth->Release();
    return hr;
}

// The saved settings go to the synth made from the saved choice; while a stand-in plays, the
// bus keeps them with the choice. The record's state stream is used up.
void ApplySynth(IKWMixerIn* bus, BusStateRecord* r, bool standIn) {
    IKWSoftSynth* synth = SynthOf(bus);
    if (standIn)
        ProjMixer_KeepBusSynth(bus, synth, &r->synthChoice, &r->synthState);
    else if (synth && r->synthState)
        ProjMixer_LoadSynthState(synth, r->synthState);  // refused data leaves the synth as it is
    if (r->synthState) r->synthState->Release();
    r->synthState = nullptr;
    if (synth) synth->Release();
}

HRESULT CaptureGraph(IKWMixerIn* bus, BusStateRecord* r) {
    auto* node = static_cast<KwBusNode*>(bus);
    LONG plugIns = 0;
    if (node->GetCaptureInfo(&plugIns) != S_OK || plugIns <= 0) return S_OK;
    IKWGraphBuilder* graph = nullptr;
    HRESULT hr = node->GetCaptureStream(reinterpret_cast<void**>(&graph));
    if (FAILED(hr) || !graph) return FAILED(hr) ? hr : S_OK;
    hr = ProjMixer_NewMemStream(&r->fxGraphStream);
    if (SUCCEEDED(hr)) hr = KwGraph_SaveToStream(graph, r->fxGraphStream);
    if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(r->fxGraphStream);
    if (SUCCEEDED(hr)) r->fxGraph = 1;
    graph->Release();
    return hr;
}

// The record's effect chain onto the bus: a raw block of the previous format ({size, bytes})
// or a saved graph.
HRESULT ApplyGraph(IKWMixerIn* bus, BusStateRecord* r) {
    auto* node = static_cast<KwBusNode*>(bus);
    IKWGraphBuilder* graph = nullptr;
    HRESULT hr = S_OK;
    if (r->fxGraph && r->fxGraphStream) {
        ProjMixer_Rewind(r->fxGraphStream);
        if (r->fxGraph == KWBUS_FXRAW) {
            KwRecord<4> size;
            ULONGLONG left = 0;
            hr = size.Read(r->fxGraphStream);
            if (SUCCEEDED(hr)) hr = ProjMixer_BytesLeft(r->fxGraphStream, &left);
            if (SUCCEEDED(hr) && size.U32(0) > left) hr = KWERR_READFAILED;
            BYTE* data = nullptr;
            if (SUCCEEDED(hr)) {
                data = new (std::nothrow) BYTE[size.U32(0) ? size.U32(0) : 1];
                if (!data) hr = E_OUTOFMEMORY;
            }
            if (SUCCEEDED(hr)) hr = ProjFile_ReadAll(r->fxGraphStream, data, size.U32(0));
            if (SUCCEEDED(hr)) hr = KwGraph_CreateFromMem(&graph, data, size.U32(0), FALSE);
            delete[] data;
        } else {
            hr = KwGraph_CreateFromStream(&graph, r->fxGraphStream, FALSE);
        }
        if (SUCCEEDED(hr) && graph) hr = node->SetEffectGraph(graph);
        r->fxGraphStream->Release();
        r->fxGraphStream = nullptr;
    } else if (r->clearFx && node->GetCaptureInfo(nullptr) == S_OK) {
        hr = node->SetEffectGraph(nullptr);
    }
    ProjMixer_RelinkBusFxEnvelopes(bus, graph);
    if (graph) graph->Release();
    return hr;
}

// The record's routing for the engine bus of its kind, made when it is missing.
HRESULT RouteOrCreate(IKWMixer* mixer, BusStateRecord* r, LONG outputs, IKWMixerIn** bus, bool* standIn) {
    *bus = nullptr;
    *standIn = false;
    switch (r->kind) {
        case KWBUS_MASTER:
            *bus = ProjMixer_EngineBus(mixer, KWBUS_MASTER, 0);
            if (!*bus) return E_UNEXPECTED;
            r->routing = std::clamp<LONG>(r->routing, 0, std::max<LONG>(0, outputs - 1));
            return (*bus)->SetOutput(static_cast<DWORD>(r->routing), 0x3);
        case KWBUS_SUB:
        case KWBUS_FX: {
            if (r->kind == KWBUS_SUB && r->routing >= outputs) r->routing = KWMIXER_TO_MASTER;
            if (r->kind == KWBUS_FX && r->routing < 0) r->routing = 0;
            *bus = ProjMixer_EngineBus(mixer, r->kind, r->index);
            if (*bus) {
                if (SUCCEEDED((*bus)->SetOutput(static_cast<DWORD>(r->routing), 0x3))) return S_OK;
                // A word naming a bus that is not there: the bus feeds the master.
                r->routing = r->kind == KWBUS_SUB ? KWMIXER_TO_MASTER : 0;
                return (*bus)->SetOutput(static_cast<DWORD>(r->routing), 0x3);
            }
            HRESULT hr = r->kind == KWBUS_SUB ? mixer->AddMainBus(static_cast<DWORD>(r->routing), bus)
                                              : mixer->AddFXBus(r->routing, bus);
            if (FAILED(hr)) {
                r->routing = r->kind == KWBUS_SUB ? KWMIXER_TO_MASTER : 0;
                hr = r->kind == KWBUS_SUB ? mixer->AddMainBus(static_cast<DWORD>(r->routing), bus)
                                          : mixer->AddFXBus(r->routing, bus);
            }
            // A made bus is the last of its kind: its routing word is stored there.
            if (SUCCEEDED(hr)) r->index = mixer->NumBusTypePorts(r->kind) - 1;
            return hr;
        }
        case KWBUS_SYNTH: {
            *bus = ProjMixer_EngineBus(mixer, KWBUS_SYNTH, r->index);
            if (r->settingsOnly) return *bus ? S_OK : S_FALSE;
            return PutSynth(mixer, r, bus, standIn);
        }
        case KWBUS_PREVIEW:
            *bus = ProjMixer_EngineBus(mixer, KWBUS_PREVIEW, 0);
            return *bus ? S_OK : E_UNEXPECTED;
        default:
            return E_UNEXPECTED;
    }
}

}  // namespace

HRESULT ProjMixer_CaptureBusState(tKWPROJECT* p, BusStateRecord* r, LONG kind, LONG number, LONG routing,
                                  BOOL settingsOnly, IKWMixerIn* bus) {
    if (!r) return E_POINTER;
    r->kind = kind;
    r->number = number;
    r->index = IndexOf(kind, number);
    r->routing = routing;
    r->settingsOnly = settingsOnly;
    if (bus) {
        bus->AddRef();
    } else {
        if (kind != KWBUS_PREVIEW && kind != KWBUS_MASTER && kind != KWBUS_SUB && kind != KWBUS_FX &&
            kind != KWBUS_SYNTH)
            return E_UNEXPECTED;
        IKWMixer* mixer = ProjMixer_ActiveMixer();
        bus = ProjMixer_EngineBus(mixer, kind, kind == KWBUS_PREVIEW || kind == KWBUS_MASTER ? 0 : r->index);
        if (mixer) mixer->Release();
        if (!bus) return E_UNEXPECTED;
    }
    if (p && kind == KWBUS_FX && r->index >= 0 && r->index < KWMIXER_FX_WORDS)
        r->routing = p->mixerProps.fxRouting[r->index];
    if (p && kind == KWBUS_PREVIEW) r->routing = p->mixerProps.previewOutput;
    if (r->routing >= 0 && kind != KWBUS_PREVIEW)
        static_cast<KwBusNode*>(bus)->GetDevicePortName(r->outputName, sizeof r->outputName);
    bus->GetName(r->busName, sizeof r->busName);
    bus->GetLabel(r->busLabel, sizeof r->busLabel);
    bus->GetChannelGains(r->channelGains[0], 0x3);
    bus->GetGains(r->gains);
    r->option = bus->IsOptionFlag() == S_OK ? 1 : 0;
    r->mute = bus->IsMuted() == S_OK ? 1 : 0;
    r->solo = bus->IsSolo() == S_OK ? 1 : 0;
    float x = 0;
    LONG w[6] = {};
    if (SUCCEEDED(bus->GetPan(&x, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]))) {
        r->pan[0] = FloatBits(x);
        for (int i = 0; i < 6; ++i) r->pan[i + 1] = static_cast<DWORD>(w[i]);
        r->pan[2] = FloatBits(1.0f);  // the record's third pan value is always 1.0
    }
    r->number = bus->GetNumber();
    HRESULT hr = S_OK;
    if (!settingsOnly) {
        hr = ProjMixer_CaptureBusClients(bus, &r->clientStreams);
        if (SUCCEEDED(hr) && kind == KWBUS_SYNTH) hr = CaptureSynth(bus, r);
        if (SUCCEEDED(hr)) hr = CaptureGraph(bus, r);
    }
    bus->Release();
    if (FAILED(hr)) {
        ProjMixer_ClearBusState(r);
        ProjMixer_InitBusState(r);
    }
    return hr;
}

HRESULT ProjMixer_CaptureMasterState(tKWPROJECT* p, BusStateRecord* r, DWORD channels, const LONG* outputs,
                                     IKWMixerIn* master) {
    if (!r || !outputs) return E_POINTER;
    HRESULT hr = ProjMixer_CaptureBusState(p, r, KWBUS_MASTER, 0, outputs[0], FALSE, master);
    if (FAILED(hr)) return hr;
    IKWMixerIn* bus = master;
    if (!bus) {
        IKWMixer* mixer = ProjMixer_ActiveMixer();
        bus = ProjMixer_EngineBus(mixer, KWBUS_MASTER, 0);
        if (mixer) mixer->Release();
    } else {
        bus->AddRef();
    }
    if (bus) {
        const DWORD masks[3] = {0x3, 0x30, 0xC};
        for (int k = 0; k < 3 && k < LONG((channels + 1) / 2); ++k) bus->GetChannelGains(r->channelGains[k], masks[k]);
        bus->Release();
    }
    return S_OK;
}

HRESULT ProjMixer_ApplyBusState(tKWPROJECT* p, BusStateRecord* r) {
    if (!p || !r) return E_POINTER;
    if (r->kind == KWBUS_NONE) return S_OK;
    IKWMixer* mixer = ProjMixer_ActiveMixer();
    if (!mixer) return E_UNEXPECTED;
    IKWMixerIn* bus = nullptr;
    bool standIn = false;
    HRESULT hr = RouteOrCreate(mixer, r, ProjMixer_HardwareOutputs(mixer), &bus, &standIn);
    mixer->Release();
    if (hr != S_OK || !bus) {
        if (bus) bus->Release();
        return FAILED(hr) ? hr : S_OK;
    }
    if (LONG* slot = RoutingSlot(&p->mixerProps, r->kind, r->index)) *slot = r->routing;
    // The tracks that used the bus take back their routing and sends; the data has served.
    if (r->trackData) {
        ProjMixer_ApplyTrackData(p, r->trackData);
        r->trackData->Release();
        r->trackData = nullptr;
    }
    if (r->busName[0]) bus->SetName(r->busName);
    bus->SetLabel(r->busLabel);
    ProjMixer_ApplyBusClients(r, bus);
    const DWORD masks[3] = {0x3, 0x30, 0xC};
    for (int k = 0; k < (r->kind == KWBUS_MASTER ? 3 : 1); ++k) bus->SetChannelGains(r->channelGains[k], masks[k]);
    bus->SetGains(r->gains);
    bus->SetOptionFlag(r->option != 0);
    bus->SetMute(r->mute != 0);
    bus->SetSolo(r->solo != 0);
    bus->SetPan(BitsFloat(r->pan[0]), LONG(r->pan[1]), LONG(r->pan[2]), LONG(r->pan[3]), LONG(r->pan[4]),
                LONG(r->pan[5]), LONG(r->pan[6]));
    if (r->kind == KWBUS_SYNTH && !r->settingsOnly) ApplySynth(bus, r, standIn);
    hr = ApplyGraph(bus, r);
    bus->Release();
    return hr;
}

HRESULT ProjMixer_PersistEngineBus(_tmixerprops* props, IKWMixerIn* bus, IStream* s, BOOL withTrackData,
                                   BOOL settingsOnly) {
    if (!props || !bus || !s) return E_POINTER;
    _tmixerprops& m = *props;
    const LONG kind = bus->GetKind();
    const LONG number = bus->GetNumber();
    BusStateRecord r;
    ProjMixer_InitBusState(&r);
    HRESULT hr;
    if (kind == KWBUS_MASTER) {
        hr = ProjMixer_CaptureMasterState(nullptr, &r, m.channelCount, m.masterOutputs, bus);
    } else {
        const LONG* slot = RoutingSlot(&m, kind, IndexOf(kind, number));
        hr = ProjMixer_CaptureBusState(nullptr, &r, kind, number, slot ? *slot : 0, settingsOnly, bus);
    }
    // The buses' track data comes from the project whose block this is.
    tKWPROJECT* current = Project_GetCurrent();
    if (SUCCEEDED(hr) && withTrackData && current && &current->mixerProps == props && !r.trackData) {
        IStream* data = nullptr;
        hr = ProjMixer_CaptureTrackData(current, kind, IndexOf(kind, number), &data);
        if (SUCCEEDED(hr)) r.trackData = data;
    }
    if (SUCCEEDED(hr)) hr = ProjMixer_PersistBusState(&r, s, withTrackData, settingsOnly);
    ProjMixer_ClearBusState(&r);
    return hr;
}

HRESULT ProjMixer_PersistSavedStates(_tmixerprops* m, IStream* s, LONG filter, BOOL settingsOnly) {
    if (!m || !s) return E_POINTER;
    const bool byKind = filter == KWBUS_SUB || filter == KWBUS_FX || filter == KWBUS_SYNTH;
    std::vector<BusStateRecord> states;
    HRESULT hr = S_OK;
    if (IStream* saved = m->callbacks.busStates) {
        KwRecord<4> count;
        hr = ProjMixer_Rewind(saved);
        if (SUCCEEDED(hr)) hr = count.Read(saved);
        ULONGLONG left = 0;
        if (SUCCEEDED(hr)) hr = ProjMixer_BytesLeft(saved, &left);
        // Each record takes at least its header; a count beyond that is damage.
        if (SUCCEEDED(hr) && count.U32(0) > left / KWBUSSTATE_HEADER) hr = KWERR_READFAILED;
        try {
            for (DWORD i = 0; SUCCEEDED(hr) && i < count.U32(0); ++i) {
                states.emplace_back();
                ProjMixer_InitBusState(&states.back());
                hr = ProjMixer_CreateBusState(saved, TRUE, &states.back());
                if (SUCCEEDED(hr) && states.back().kind == KWBUS_NONE) states.pop_back();
            }
        } catch (...) {
            hr = E_OUTOFMEMORY;
        }
        ProjMixer_Rewind(saved);
    }
    DWORD kept = 0;
    for (const BusStateRecord& r : states)
        if (!byKind || r.kind == filter) ++kept;
    KwRecord<4> n;
    n.I32(0, kept);
    if (SUCCEEDED(hr)) hr = n.Write(s);
    for (const BusStateRecord& r : states)
        if (SUCCEEDED(hr) && (!byKind || r.kind == filter)) hr = ProjMixer_PersistBusState(&r, s, TRUE, settingsOnly);
    for (BusStateRecord& r : states) ProjMixer_ClearBusState(&r);
    return hr;
}
