// Mixer records through the persistence dispatcher: written from the block or a bus state,
// read into a fresh record and applied to the project, so a restored snapshot replaces the
// mixer set-up exactly; and the records of one FX graph and one FX object.
#include "app/render/mixer/mixerstate.h"

#include "app/project/files/persist.h"
#include "app/project/files/streamio.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixerdata.h"
#include "kernel/foundation/errors.h"
#include "kernel/plugins/graphstreams.h"
#include "platform/guard.h"

namespace {

// Runs a call into a plug-in guarded: a fault becomes KWERR_EXCEPTION.
template <class F>
HRESULT PlugInCall(F&& f) {
    HRESULT hr = E_FAIL;
    auto run = [&] { hr = f(); };
    auto trampoline = [](void* context) { (*static_cast<decltype(run)*>(context))(); };
    PlatformFaultInfo info{};
    if (!PlatformGuardedCall(trampoline, &run, &info)) return KWERR_EXCEPTION;
    return hr;
}

// The plug-in's own persistence, or null with the reason.
HRESULT PersistOf(IKWFilterWrapper* plugin, IPersistStream** out) {
    *out = nullptr;
    HRESULT hr = plugin->QueryFilterInterface(IID_IPersistStream, reinterpret_cast<void**>(out));
    if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
    return hr;
}

}  // namespace

HRESULT ProjMixer_PersistFxObject(IStream* s, BOOL withData, IKWFilterWrapper* plugin) {
    if (!s || !plugin) return E_INVALIDARG;
    KwRecord<8> r;
    r.I32(0, plugin->GetBypass() == S_OK ? 1u : 0u);
    // The host keeps no level of its own for a plug-in: the word is stored as 0.
    r.I32(4, 0);
    HRESULT hr = r.Write(s);
    if (FAILED(hr) || !withData) return hr;
    IPersistStream* persist = nullptr;
    hr = PersistOf(plugin, &persist);
    if (FAILED(hr)) return hr;
    CLSID clsid = GUID_NULL;
    hr = PlugInCall([&] { return persist->GetClassID(&clsid); });
    if (SUCCEEDED(hr)) hr = WriteClassStm(s, clsid);
    if (SUCCEEDED(hr)) hr = PlugInCall([&] { return persist->Save(s, FALSE); });
    PlugInCall([&] { return static_cast<HRESULT>(persist->Release()); });
    return hr;
}

HRESULT ProjMixer_CreateFxObject(IStream* s, BOOL withData, IKWFilterWrapper* plugin) {
    if (!s || !plugin) return E_INVALIDARG;
    KwRecord<8> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    hr = plugin->SetBypass(r.U32(0) ? TRUE : FALSE);
    if (FAILED(hr) || !withData) return hr;
    // The level word has no place in the host's plug-ins; it is read past.
    IPersistStream* persist = nullptr;
    hr = PersistOf(plugin, &persist);
    if (FAILED(hr)) return hr;
    CLSID stored = GUID_NULL, own = GUID_NULL;
    hr = ReadClassStm(s, &stored);
    if (hr == STG_E_READFAULT) hr = KWERR_READFAILED;
    if (SUCCEEDED(hr)) hr = PlugInCall([&] { return persist->GetClassID(&own); });
    // Another plug-in's saved state is never handed to this one.
    if (SUCCEEDED(hr) && !IsEqualGUID(stored, own)) hr = KWERR_READFAILED;
    if (SUCCEEDED(hr)) hr = PlugInCall([&] { return persist->Load(s); });
    PlugInCall([&] { return static_cast<HRESULT>(persist->Release()); });
    return hr;
}

HRESULT ProjMixer_SaveGraphToStream(IStream* s, IKWGraphBuilder* graph) {
    if (!s) return E_INVALIDARG;
    KwRecord<4> presence;
    presence.I32(0, graph ? 1u : 0u);
    HRESULT hr = presence.Write(s);
    if (SUCCEEDED(hr) && graph) hr = KwGraph_SaveToStream(graph, s);
    return hr;
}

HRESULT ProjMixer_LoadGraphFromStream(IStream* s, IKWGraphBuilder** graph) {
    if (!s || !graph) return E_INVALIDARG;
    *graph = nullptr;
    KwRecord<4> presence;
    HRESULT hr = presence.Read(s);
    if (FAILED(hr) || !presence.U32(0)) return hr;
    return KwGraph_CreateFromStream(graph, s, FALSE);
}

HRESULT ProjMixer_PersistState(void* object, DWORD code, IStream* s, BOOL deep) {
    if (!s) return E_INVALIDARG;
    switch (code) {
        case KWPERSIST_MIXERPROPS:
            return object ? ProjMixer_PersistBusStates(static_cast<_tmixerprops*>(object), s, deep, FALSE)
                          : E_INVALIDARG;
        case KWPERSIST_BUSSTATE5:
            // Buses are the current project's engine buses; their routing is in its block.
            return object && Project_GetCurrent()
                       ? ProjMixer_PersistEngineBus(&Project_GetCurrent()->mixerProps, static_cast<IKWMixerIn*>(object),
                                                    s, TRUE, FALSE)
                       : E_INVALIDARG;
        case KWPERSIST_BUSSTATE6:
            return ProjMixer_SaveGraphToStream(s, static_cast<IKWGraphBuilder*>(object));
        case KWPERSIST_BUSSTATE7:
            return ProjMixer_PersistFxObject(s, deep, static_cast<IKWFilterWrapper*>(object));
        default:
            return E_INVALIDARG;
    }
}

HRESULT ProjMixer_CreateState(DWORD code, tKWPROJECT* p, void* owner, IStream* s, BOOL deep) {
    if (!s) return E_INVALIDARG;
    switch (code) {
        case KWPERSIST_MIXERPROPS: {
            if (!p) return E_INVALIDARG;
            _tmixerprops fresh{};
            ProjMixer_InitMixerProps(&fresh);
            HRESULT hr = ProjMixer_CreateBusStates(s, deep, &fresh);
            if (SUCCEEDED(hr)) hr = ProjMixer_ApplyMixerProps(p, &fresh, FALSE);
            ProjMixer_SetBusStateStream(&fresh, nullptr);
            return hr;
        }
        case KWPERSIST_BUSSTATE5: {
            if (!p) return E_INVALIDARG;
            BusStateRecord r;
            ProjMixer_InitBusState(&r);
            HRESULT hr = ProjMixer_CreateBusState(s, TRUE, &r);
            // Only the project that has the engine mixer open has buses to restore.
            if (SUCCEEDED(hr) && !p->mixerProps.busList) hr = E_UNEXPECTED;
            if (SUCCEEDED(hr)) hr = ProjMixer_ApplyBusState(p, &r);
            ProjMixer_ClearBusState(&r);
            if (SUCCEEDED(hr)) hr = ProjMixer_RebuildBusList(p, KWBUSCHANGE_NAME);
            return FAILED(hr) ? hr : S_OK;
        }
        case KWPERSIST_BUSSTATE6:
            return ProjMixer_LoadGraphFromStream(s, static_cast<IKWGraphBuilder**>(owner));
        case KWPERSIST_BUSSTATE7:
            return ProjMixer_CreateFxObject(s, deep, static_cast<IKWFilterWrapper*>(owner));
        default:
            return E_INVALIDARG;
    }
}

void* ProjMixer_FindBusState(tKWPROJECT* p, LONG kind, LONG index) {
    if (kind == KWBUS_PREVIEW) return ProjMixer_GetPreviewBus(p);
    return ProjMixer_FindBusByKind(p, kind, kind == KWBUS_SUB ? index + 1 : index);
}
