// Mixer records through the persistence dispatcher: written from the block or a bus state,
// read into a fresh record and applied to the project, so a restored snapshot replaces the
// mixer set-up exactly.
#include "app/render/mixer/mixerstate.h"

#include "app/project/files/persist.h"
#include "app/project/model/modeltypes.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixerdata.h"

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
        case KWPERSIST_BUSSTATE6:  // FX graphs and plug-ins are the plug-in host's
        case KWPERSIST_BUSSTATE7:
            return object ? E_NOTIMPL : E_INVALIDARG;
        default:
            return E_INVALIDARG;
    }
}

HRESULT ProjMixer_CreateState(DWORD code, tKWPROJECT* p, void* owner, IStream* s, BOOL deep) {
    if (!p || !s) return E_INVALIDARG;
    switch (code) {
        case KWPERSIST_MIXERPROPS: {
            _tmixerprops fresh{};
            ProjMixer_InitMixerProps(&fresh);
            HRESULT hr = ProjMixer_CreateBusStates(s, deep, &fresh);
            if (SUCCEEDED(hr)) hr = ProjMixer_ApplyMixerProps(p, &fresh, FALSE);
            ProjMixer_SetBusStateStream(&fresh, nullptr);
            return hr;
        }
        case KWPERSIST_BUSSTATE5: {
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
        case KWPERSIST_BUSSTATE7:
            return owner ? E_NOTIMPL : E_INVALIDARG;
        default:
            return E_INVALIDARG;
    }
}

void* ProjMixer_FindBusState(tKWPROJECT* p, LONG kind, LONG index) {
    if (kind == KWBUS_PREVIEW) return ProjMixer_GetPreviewBus(p);
    return ProjMixer_FindBusByKind(p, kind, kind == KWBUS_SUB ? index + 1 : index);
}
