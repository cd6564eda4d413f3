// Minimal plug-in list and automation calls for the track FX chain; replaced by plug-in hosting
// and the mixing console. UI thread.
#include "app/project/model/plugin_services.h"

#include <vector>

const IID IID_IKwDxPlugIn = {0x8568D2A1, 0x2A86, 0x11D3, {0x9E, 0x94, 0x00, 0xC0, 0x4F, 0x68, 0xBE, 0x44}};

namespace {
std::vector<tKWPLUGINNODE>& Nodes() {
    static std::vector<tKWPLUGINNODE> nodes;
    return nodes;
}
struct FamilyPair {
    CLSID original;
    CLSID twin;
};
std::vector<FamilyPair>& Pairs() {
    static std::vector<FamilyPair> pairs;
    return pairs;
}
}  // namespace

tKWPLUGINNODE* KwPlugIn_FindNode(tKWLIST*, REFCLSID clsid) {
    for (tKWPLUGINNODE& n : Nodes())
        if (n.clsid == clsid) return &n;
    return nullptr;
}

HRESULT KwPlugIn_AddNode(const tKWPLUGINNODE* node) {
    if (!node) return E_POINTER;
    if (tKWPLUGINNODE* old = KwPlugIn_FindNode(nullptr, node->clsid)) {
        *old = *node;
        return S_FALSE;
    }
    Nodes().push_back(*node);
    return S_OK;
}

void KwPlugIn_ClearNodes() {
    Nodes().clear();
}

void FxAuto_DetachTrackFx(tKWTRACKFX* entry) {
    if (entry) entry->automation = nullptr;
}
void FxAuto_ReleaseTrackFxFeed(tKWTRACKFX* entry) {
    if (entry) entry->automation = nullptr;
}
// Without the FX chain window no plug-in edit is ever open.
void FxChain_CommitUndo() {}

HRESULT KwGraph_MapFxGUID_OriginalToMeridVideo(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    for (const FamilyPair& p : Pairs())
        if (p.original == *clsid) {
            *clsid = p.twin;
            return S_OK;
        }
    return S_FALSE;
}

HRESULT KwGraph_MapFxGUID_MeridVideoToOriginal(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    for (const FamilyPair& p : Pairs())
        if (p.twin == *clsid) {
            *clsid = p.original;
            return S_OK;
        }
    return S_FALSE;
}

HRESULT KwGraph_SetFxGUIDVariantBits(CLSID* clsid) {
    return clsid ? S_FALSE : E_POINTER;
}

HRESULT KwGraph_AddFxFamilyPair(REFCLSID original, REFCLSID twin) {
    Pairs().push_back({original, twin});
    return S_OK;
}

void KwGraph_ClearFxFamilyPairs() {
    Pairs().clear();
}
