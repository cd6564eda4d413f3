// Relinking a bus's effect parameter envelopes to its chain's plug-ins.
#include "app/render/mixer/fxrelink.h"

#include <vector>

#include "app/render/mixer/busclient.h"
#include "app/trackview/envelopes/envelope.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/fxpersist.h"

namespace {

// The plug-in's class id is the envelope's under the other registration family.
bool SameEffectInOtherFamily(const GUID& envelope, const CLSID& plugIn) {
    GUID id = envelope;
    if (KwGraph_MapFxGUID_OriginalToMeridVideo(&id) == S_OK && IsEqualGUID(id, plugIn)) return true;
    id = envelope;
    return KwGraph_MapFxGUID_MeridVideoToOriginal(&id) == S_OK && IsEqualGUID(id, plugIn);
}

}  // namespace

HRESULT ProjMixer_RelinkFxEnvelopes(EnvelopeSet* set, const CLSID* plugIns, LONG count) {
    if (!set) return S_FALSE;
    if (count < 0 || (count > 0 && !plugIns)) return E_INVALIDARG;
    const CLSID none{};
    // Searches go on from where the last envelope that moved was found, so that two envelopes
    // of two copies of one effect land on the two copies in order.
    LONG searchFrom = 0;
    for (LONG i = 0; i < Envelope_GetCount(set);) {
        Envelope* e = Envelope_GetAt(set, i);
        const LONG at = e->plugInIndex;
        if (at == -1) {
            ++i;
            continue;
        }
        if (at >= 0 && at < count && IsEqualGUID(plugIns[at], e->classId)) {
            Envelope_UpdateParamInfo(e);
            ++i;
            continue;
        }
        if (at >= 0 && at < count && !IsEqualGUID(plugIns[at], none) && SameEffectInOtherFamily(e->classId, plugIns[at])) {
            e->classId = plugIns[at];
            Envelope_UpdateParamInfo(e);
            ++i;
            continue;
        }
        LONG found = -1;
        for (LONG k = 0; k < count && found < 0; ++k) {
            const LONG candidate = (searchFrom + k) % count;
            if (IsEqualGUID(plugIns[candidate], e->classId)) found = candidate;
        }
        if (found < 0) {
            Envelope_Remove(set, e->id);  // the set closes up behind it
            continue;
        }
        e->plugInIndex = found;
        searchFrom = found + 1;
        Envelope_UpdateParamInfo(e);
        ++i;
    }
    return S_OK;
}

HRESULT ProjMixer_RelinkBusFxEnvelopes(IKWMixerIn* bus, IKWGraphBuilder* graph) {
    EnvelopeSet* set = ProjMixer_GetBusEnvelopes(bus);
    if (!set) return S_FALSE;
    std::vector<CLSID> plugIns;
    IKwEnumFilterWrappers* e = nullptr;
    if (graph && graph->EnumFilters(&e) == S_OK && e) {
        IKWFilterWrapper* w = nullptr;
        while (e->Next(1, &w, nullptr) == S_OK && w) {
            CLSID id{};
            if (FAILED(w->GetClassID(&id))) id = CLSID{};
            w->Release();
            try {
                plugIns.push_back(id);
            } catch (...) {
                e->Release();
                return E_OUTOFMEMORY;
            }
        }
        e->Release();
    }
    return ProjMixer_RelinkFxEnvelopes(set, plugIns.data(), LONG(plugIns.size()));
}
