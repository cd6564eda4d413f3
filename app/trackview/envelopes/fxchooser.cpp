// The FX automation chooser's list and how its checks become effect-parameter envelopes.
#include "app/trackview/envelopes/fxchooser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/trackview/envelopes/envelope_params.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "kernel/foundation/kwlist.h"
#include "platform/memory.h"

namespace {
namespace fxch {

// Writes at most size - 1 characters and the end mark, so size must be at least 1. Each unit from
// 0x80 up becomes one '?', and a null source gives an empty string.
void ToAnsi(const WCHAR* wide, char* out, int size) {
    int n = 0;
    for (; wide && wide[n] && n < size - 1; ++n) out[n] = wide[n] < 0x80 ? char(wide[n]) : '?';
    out[n] = '\0';
}

// The lists hold pointers, so the item's address is read once more to get the object. An index
// outside the list gives null, which FxChooser_MarkExisting relies on for a paramIndex the plug-in
// does not have.
template <typename T>
T* At(tKWLIST* list, LONG i) {
    return list && i >= 0 && i < list->nItems ? *static_cast<T**>(KwList_ItemPtr(list, i)) : nullptr;
}

// Also takes a plug-in that FxChooser_AddPlugIn left half built: its memory came zeroed, so
// whatever was not reached is null and skipped.
void FreePlugIn(FxChooserPlugIn* p) {
    if (!p) return;
    if (p->params) {
        for (LONG i = 0; i < p->params->nItems; ++i) GlobalFree(At<FxChooserParam>(p->params, i));
        KwList_Destroy(p->params);
    }
    if (p->fields) GlobalFree(p->fields);
    if (p->checked) GlobalFree(p->checked);
    if (p->info) p->info->Release();
    GlobalFree(p);
}

// Visits plug-ins in list order and each one's parameters in index order. FxChooser_Apply numbers
// the envelopes in this order. The list pointer itself must not be null.
template <typename F>
void ForEachParam(const FxChooserList* list, F&& f) {
    for (LONG i = 0; list->plugIns && i < list->plugIns->nItems; ++i) {
        FxChooserPlugIn* p = At<FxChooserPlugIn>(list->plugIns, i);
        for (LONG k = 0; p && p->params && k < p->params->nItems; ++k) f(p, k, At<FxChooserParam>(p->params, k));
    }
}

}  // namespace fxch
}  // namespace

// Overwrites the whole struct without freeing anything, so a list already in use must go through
// FxChooser_FreeList first. The set is only borrowed.
HRESULT FxChooser_InitList(FxChooserList* list, EnvelopeSet* set, const char* title) {
    if (!list) return E_POINTER;
    *list = FxChooserList{};
    list->set = set;
    list->fxSelection = set ? set->fxSelection : -1;
    std::snprintf(list->title, sizeof list->title, "%s", title ? title : "");
    return KwList_CreateExZ(&list->plugIns, sizeof(void*), 0, 16, 0, 0, 0, 0);
}

FxChooserPlugIn* FxChooser_GetPlugIn(const FxChooserList* list, LONG index) {
    return list ? fxch::At<FxChooserPlugIn>(list->plugIns, index) : nullptr;
}

HRESULT FxChooser_AddPlugIn(FxChooserList* list, IUnknown* filter, const GUID* classId, LONG plugInIndex) {
    using namespace fxch;
    if (!list || !list->plugIns) return E_POINTER;
    auto* p = static_cast<FxChooserPlugIn*>(GlobalAlloc(GPTR, sizeof(FxChooserPlugIn)));
    if (!p) return E_OUTOFMEMORY;
    p->plugInIndex = plugInIndex;
    if (classId) p->classId = *classId;
    IPersist* persist = nullptr;
    // The class id the filter reports replaces the one passed in, and this has to happen before
    // the name lookup below, which goes by class id.
    if (filter && SUCCEEDED(filter->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)))) {
        CLSID actual{};
        if (SUCCEEDED(persist->GetClassID(&actual))) p->classId = actual;
        persist->Release();
    }
    const EnvelopeHooks* hooks = Envelope_GetHooks();
    if (!hooks || !hooks->getPlugInName || !hooks->getPlugInName(p->classId, p->name, sizeof p->name)) p->name[0] = 0;
    HRESULT hr = S_OK;
    // The reference obtained here is kept in the plug-in and released by FreePlugIn. A filter
    // without this interface is no error: the plug-in is still listed, with no parameters.
    if (filter && SUCCEEDED(filter->QueryInterface(IID_KwEnvelopeParamInfo, reinterpret_cast<void**>(&p->info)))) {
        DWORD count = 0;
        hr = p->info->GetParamCount(&count);
        if (SUCCEEDED(hr) && count > 0x10000) hr = E_OUTOFMEMORY;
        if (SUCCEEDED(hr)) hr = KwList_CreateExZ(&p->params, sizeof(void*), LONG(count), LONG(std::max<DWORD>(count, 1)), 0, 0, 0, 0);
        // With no parameters the list exists but fields and checked stay null, so checked may be
        // indexed only after a parameter was found in params.
        if (SUCCEEDED(hr) && count) {
            p->fields = static_cast<tKWVIEWFIELD*>(GlobalAlloc(GPTR, sizeof(tKWVIEWFIELD) * count));
            p->checked = static_cast<LONG*>(GlobalAlloc(GPTR, sizeof(LONG) * count));
            if (!p->fields || !p->checked) hr = E_OUTOFMEMORY;
        }
        for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
            auto* param = static_cast<FxChooserParam*>(GlobalAlloc(GPTR, sizeof(FxChooserParam)));
            if (!param) {
                hr = E_OUTOFMEMORY;
                break;
            }
            // A failure ends the whole loop instead of skipping the parameter, because a
            // parameter's position in the list must equal its index: checked, fields and
            // paramIndex all count on it. Until the insertion succeeds the list does not own
            // param, so each early exit frees it by hand.
            hr = p->info->GetParamInfo(i, &param->info);
            if (FAILED(hr)) {
                GlobalFree(param);
                break;
            }
            ToAnsi(param->info.szLabel, param->label, sizeof param->label);
            void* word = param;
            hr = KwList_InsertList(p->params, -1, &word, 1);
            if (FAILED(hr)) {
                GlobalFree(param);
                break;
            }
            // The row borrows the label inside param, which stays put because the list holds only
            // a pointer to it. The offset picks the parameter's word in checked: parameter 3 reads
            // the LONG at byte 12.
            p->fields[i] = tKWVIEWFIELD{param->label, DWORD(i * sizeof(LONG)), sizeof(LONG), KWVF_BOOL, 0, 0, 0, 0};
        }
    }
    if (SUCCEEDED(hr)) {
        void* word = p;
        hr = KwList_InsertList(list->plugIns, -1, &word, 1);
    }
    if (FAILED(hr)) FreePlugIn(p);
    return hr;
}

void FxChooser_MarkExisting(EnvelopeSet* set, FxChooserList* list) {
    if (!set || !list) return;
    for (LONG i = 0; i < Envelope_GetCount(set); ++i) {
        const Envelope* e = Envelope_GetAt(set, i);
        if (!Envelope_IsFxParamId(e->id)) continue;
        for (LONG k = 0; list->plugIns && k < list->plugIns->nItems; ++k) {
            FxChooserPlugIn* p = FxChooser_GetPlugIn(list, k);
            // An envelope belongs to a parameter when plug-in index and parameter index both
            // agree; the class id is not compared. Checks are only set here, never cleared.
            if (!p || p->plugInIndex != e->plugInIndex || !p->params) continue;
            if (auto* param = fxch::At<FxChooserParam>(p->params, e->paramIndex)) {
                param->existingId = e->id;
                p->checked[e->paramIndex] = 1;
            }
        }
    }
}

LONG FxChooser_CountChecked(const FxChooserList* list) {
    LONG n = 0;
    fxch::ForEachParam(list, [&](FxChooserPlugIn* p, LONG k, FxChooserParam*) { n += p->checked[k] ? 1 : 0; });
    return n;
}

HRESULT FxChooser_Apply(FxChooserList* list, EnvelopeSet* set) {
    using namespace fxch;
    if (!list || !set) return E_INVALIDARG;
    // Ids past 227 are no effect parameters: the model would lose such envelopes.
    if (FxChooser_CountChecked(list) > kFxChooserMaxChecked) return E_INVALIDARG;
    // Unchecked envelopes go first, while the remembered ids still match the set, so the steps
    // below deal only with those that stay.
    ForEachParam(list, [&](FxChooserPlugIn* p, LONG k, FxChooserParam* param) {
        if (!p->checked[k] && param->existingId) {
            Envelope_Remove(set, param->existingId);
            param->existingId = 0;
        }
    });
    LONG next = KWENV_ID_FXPARAM_FIRST;
    // Gives the checked parameters their new ids and looks up all kept envelopes by their old ids
    // before any id changes. If one envelope goes from 129 to 128 and another from 128 to 129,
    // renumbering at once would make the lookup of 128 find the wrong one.
    ForEachParam(list, [&](FxChooserPlugIn* p, LONG k, FxChooserParam* param) {
        param->envelope = nullptr;
        if (!p->checked[k]) return;
        param->newId = next++;
        if (param->existingId) param->envelope = Envelope_Find(set, param->existingId);
    });
    ForEachParam(list, [&](FxChooserPlugIn*, LONG, FxChooserParam* param) {
        if (param->envelope) param->envelope->id = param->newId;
    });
    HRESULT result = S_OK;
    // New envelopes come after the renumbering, because Envelope_AddToSet refuses an id in use.
    // When a new parameter takes 128 and the old 128 becomes 129, the old one must have moved
    // already.
    ForEachParam(list, [&](FxChooserPlugIn* p, LONG k, FxChooserParam* param) {
        if (!p->checked[k] || param->envelope) return;
        const HRESULT hr = Envelope_CreateFxParamEnvelope(nullptr, set, param->newId, k, p->plugInIndex, p->classId,
                                                          &param->info);
        // Keeps the first failure and goes on, so one parameter that fails does not stop the rest.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        param->existingId = param->newId;
    });
    // Kept parameters now remember their new id, so that a further Apply finds them. The envelope
    // pointers are dropped, since they are valid only during this call.
    ForEachParam(list, [&](FxChooserPlugIn*, LONG, FxChooserParam* param) {
        if (param->envelope) param->existingId = param->newId;
        param->envelope = nullptr;
    });
    set->fxSelection = -1;
    return result;
}

void FxChooser_FreeList(FxChooserList* list) {
    if (!list || !list->plugIns) return;
    for (LONG i = 0; i < list->plugIns->nItems; ++i) fxch::FreePlugIn(FxChooser_GetPlugIn(list, i));
    KwList_Destroy(list->plugIns);
    list->plugIns = nullptr;
}

HRESULT Envelope_CreateFxParamEnvelope(void* project, EnvelopeSet* set, LONG id, LONG paramIndex, LONG plugInIndex,
                                       REFGUID classId, const MP_PARAMINFO* info) {
    if (!set || !info) return E_INVALIDARG;
    // The upper limit is raised to the lower one if need be, because std::clamp requires ordered
    // limits: 5 and 2 become 5 and 5.
    const float lo = info->mpdMinValue, hi = std::max(info->mpdMinValue, info->mpdMaxValue);
    const float def = std::clamp(info->mpdNeutralValue, lo, hi);
    const EnvelopeHooks* hooks = Envelope_GetHooks();
    // A null project skips the lock and the unlock alike; FxChooser_Apply passes null and runs
    // under its caller's lock.
    if (hooks && hooks->lockProject && project) hooks->lockProject(project, 1);
    BOOL found = FALSE;
    // Asked before the new envelope is added, so the answer cannot be about that envelope itself.
    const BOOL active = Envelope_FindForPlugIn(set, plugInIndex, &found);
    HRESULT hr = Envelope_AddNew(set, 0, 0x7FFFFFFFFFFFFFFFLL, lo, hi, def, id, 1, nullptr);
    Envelope* e = SUCCEEDED(hr) ? Envelope_Find(set, id) : nullptr;
    if (e) {
        if (found && !active) e->flags |= KWENV_FLAG_BYPASSFX;
        e->paramIndex = paramIndex;
        e->plugInIndex = plugInIndex;
        e->classId = classId;
        Envelope_UpdateParamInfo(e);
        // Has to follow Envelope_UpdateParamInfo, so that the single point is built from the
        // default value and curve as that call leaves them.
        Envelope_ResetPoints(e);
    }
    if (hooks && hooks->unlockProject && project) hooks->unlockProject(project, 1);
    // Raised after the unlock, and only if the lookup found nothing for this plug-in beforehand.
    if (SUCCEEDED(hr) && !found && hooks && hooks->projectChanged) hooks->projectChanged(0x2000);
    return hr;
}
