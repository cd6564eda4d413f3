// The filter wrapper, the handle callers hold on one plug-in of a chain (or on a single plug-in
// outside any chain), and the enumerator of a chain's wrappers. A wrapper whose plug-in the
// chain removed answers E_UNEXPECTED to everything but its IUnknown slots. Chain thread only.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/plugins/fxgraphobj.h"

// The outer object goes unused, so aggregation is not offered. A wrapper made here holds no
// plug-in until Init succeeds on it.
HRESULT KwGraph_CreateFilterWrapperInstance(IUnknown*, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    return KwComObject_HandOut(new (std::nothrow) CKwFilterWrapper(nullptr), iid, out);
}

HRESULT KwAudio_CreateFilterWrapper(IKWFilterWrapper** out) {
    return KwGraph_CreateFilterWrapperInstance(nullptr, IID_IKWFilterWrapper, reinterpret_cast<void**>(out));
}

HRESULT KwGraph_ReplaceFilter(IKWFilterWrapper*, CLSID, LPCWSTR) {
    return S_FALSE;
}

// ---- wrapper ----

CKwFilterWrapper::~CKwFilterWrapper() {
    // A node that belongs to a chain is left alone; only one built by Init is torn down here. The
    // plug-in is taken out first, then its host object destroyed, and the node freed last because
    // the host object was reached through it.
    if (!standalone_ || !node_) return;
    CKwFxNode* fx = node_->filter;
    if (IBaseFilter* f = fx->Filter()) fx->RemoveFilter(f);
    fx->Destroy();
    std::free(node_);
    node_ = nullptr;
}

HRESULT CKwFilterWrapper::Init(IBaseFilter* filter) {
    if (!filter) return E_POINTER;
    // A second Init would overwrite node_ and lose the first node, which the destructor could then
    // no longer free.
    if (node_) return E_UNEXPECTED;  // a wrapper holds one plug-in
    auto* fx = new (std::nothrow) CKwFxNode(nullptr);
    if (!fx) return E_OUTOFMEMORY;
    fx->AddRef();
    const HRESULT hr = fx->AddFilter(filter, nullptr);
    // Anything but S_OK counts as failure here, success codes such as S_FALSE included. node_ is
    // still null at this point, so Init may be tried again.
    if (hr != S_OK) {
        fx->Destroy();
        return hr;
    }
    // Zeroed memory leaves the members not set below null or 0. It comes from calloc, so the
    // destructor returns it with free, not delete.
    auto* node = static_cast<tKWGRAPHNODE*>(std::calloc(1, sizeof(tKWGRAPHNODE)));
    if (!node) {
        fx->Destroy();
        return E_OUTOFMEMORY;
    }
    node->filter = fx;
    // The class is not asked of the plug-in, so GetClassID on a standalone wrapper succeeds with
    // GUID_NULL.
    node->clsid = GUID_NULL;
    node->wrapper = this;  // no reference: the wrapper owns the node
    standalone_ = TRUE;
    node_ = node;
    return S_OK;
}

HRESULT CKwFilterWrapper::QueryFilterInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    IBaseFilter* f = fx->Filter();
    if (!f) return E_NOINTERFACE;
    HRESULT hr = E_NOINTERFACE;
    // The query runs plug-in code, so it goes through the guard. After a fault the plug-in may
    // already have written to out, which is why the pointer is cleared again.
    if (!fx->Call([&] { hr = f->QueryInterface(iid, out); })) {
        *out = nullptr;
        return KWERR_EXCEPTION;
    }
    return hr;
}

HRESULT CKwFilterWrapper::GetClassID(CLSID* clsid) {
    if (!clsid) return E_INVALIDARG;
    if (!node_) return E_UNEXPECTED;
    *clsid = node_->clsid;
    return S_OK;
}

// The id decides how much is written: a DWORD for the bypass flag, 18 bytes for a format. The
// caller's buffer must be large enough, as no size is passed.
HRESULT CKwFilterWrapper::GetValue(DWORD id, void* out) {
    if (!out) return E_POINTER;
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    CKwSourceProxy* source = fx->GetSourceProxy();
    if (id == KWFILTERVALUE_BYPASS) {
        const DWORD bypass = source ? source->GetBypassFlag() : 0;
        std::memcpy(out, &bypass, sizeof bypass);
        return S_OK;
    }
    const CKwProxyFilterBase* object = nullptr;
    DWORD which = 0;
    // Each format group spans four consecutive ids, and the offset picks the entry in types below.
    // KWFILTERVALUE_INPUTFORMAT + 2, for example, gives which = 2, the input pin's candidate
    // format.
    if (id >= KWFILTERVALUE_SOURCEFORMAT && id < KWFILTERVALUE_SOURCEFORMAT + 4) {
        object = source;
        which = id - KWFILTERVALUE_SOURCEFORMAT;
    } else if (id >= KWFILTERVALUE_INPUTFORMAT && id < KWFILTERVALUE_INPUTFORMAT + 4) {
        object = fx->GetInputPinObject();
        which = id - KWFILTERVALUE_INPUTFORMAT;
    } else {
        return S_FALSE;
    }
    if (!object) return S_FALSE;
    const AM_MEDIA_TYPE* types[4] = {object->StreamFormat(), object->AlternativeFormat(), object->CandidateFormat(),
                                     object->ConversionTarget()};
    const AM_MEDIA_TYPE* type = types[which];
    // A format block shorter than 18 bytes would be read past its end by the copy, so it is
    // reported as absent.
    if (!type || !type->pbFormat || type->cbFormat < KW_WAVEFORMATEX_SIZE) return S_FALSE;
    std::memcpy(out, type->pbFormat, KW_WAVEFORMATEX_SIZE);
    return S_OK;
}

HRESULT CKwFilterWrapper::SetValue(DWORD id, const DWORD* value) {
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    if (!value) return E_POINTER;
    CKwSourceProxy* source = fx->GetSourceProxy();
    // Bypass is the one value that can be set; the format ids that GetValue accepts get S_FALSE
    // here.
    if (id != KWFILTERVALUE_BYPASS || !source) return S_FALSE;
    source->SetBypassFlag(*value ? TRUE : FALSE);
    return S_OK;
}

HRESULT CKwFilterWrapper::GetFilterName(LPWSTR name) {
    if (!name) return E_POINTER;
    name[0] = 0;
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    IBaseFilter* f = fx->Filter();
    if (!f) return E_UNEXPECTED;
    FILTER_INFO info{};
    HRESULT hr = E_FAIL;
    if (!fx->Call([&] {
            hr = f->QueryFilterInfo(&info);
            // QueryFilterInfo hands back a counted reference to the graph. It is not needed here,
            // and dropping it inside the guard covers that call too.
            if (SUCCEEDED(hr) && info.pGraph) info.pGraph->Release();
        }))
        return KWERR_EXCEPTION;
    if (FAILED(hr)) return hr;
    // The plug-in's text may lack its terminator: at most the record's size goes out.
    info.achName[MAX_FILTER_NAME - 1] = 0;
    // The whole array is copied whatever the length of the text, so name must have room for
    // MAX_FILTER_NAME wide characters.
    std::memcpy(name, info.achName, sizeof info.achName);
    return S_OK;
}

HRESULT CKwFilterWrapper::GetPages(tKWPROPPAGEENTRY** table, LONG* count) {
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    const LONG n = fx->GetPropertyPages(table);
    if (count) *count = n;
    return S_OK;
}

HRESULT CKwFilterWrapper::GetPresetCount(LONG* count) {
    if (!count) return E_POINTER;
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    *count = fx->GetPresetCount();
    return S_OK;
}

HRESULT CKwFilterWrapper::GetPresetName(LONG index, LPWSTR name, LONG size) {
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    return fx->GetPresetName(index, name, size) ? S_OK : S_FALSE;
}

HRESULT CKwFilterWrapper::SelectPreset(LONG index) {
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    // Refusal by the plug-in's host object becomes S_FALSE, which SUCCEEDED accepts, so callers
    // must compare with S_OK.
    return fx->SelectPreset(index) ? S_OK : S_FALSE;
}

HRESULT CKwFilterWrapper::GetCurrentPreset(LONG* index) {
    if (!index) return E_POINTER;
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    *index = fx->GetCurrentPreset();
    // A negative index means that no preset is current; it is still stored for the caller.
    return *index >= 0 ? S_OK : S_FALSE;
}

HRESULT CKwFilterWrapper::SavePreset(LPCWSTR name) {
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    return fx->SavePreset(name);
}

HRESULT CKwFilterWrapper::DeletePreset(LPCWSTR name) {
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    return fx->DeletePreset(name);
}

HRESULT CKwFilterWrapper::SetBypass(BOOL bypass) {
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    CKwSourceProxy* source = fx->GetSourceProxy();
    if (!source) return S_FALSE;
    source->SetBypassFlag(bypass ? TRUE : FALSE);
    return S_OK;
}

HRESULT CKwFilterWrapper::GetBypass() {
    CKwFxNode* fx = FxNode();
    if (!fx) return E_UNEXPECTED;
    CKwSourceProxy* source = fx->GetSourceProxy();
    // The flag is the result itself: S_OK when bypassed, S_FALSE when not or when there is no
    // source proxy. SUCCEEDED cannot tell these apart.
    return source && source->GetBypassFlag() ? S_OK : S_FALSE;
}

// ---- enumerator ----

CKwEnumFilterWrappers* CKwEnumFilterWrappers::Create(const tKWGRAPHNODE* first, LONG count) {
    auto* e = new (std::nothrow) CKwEnumFilterWrappers();
    if (!e) return nullptr;
    if (count > 0) {
        e->items_ = static_cast<IKWFilterWrapper**>(std::calloc(size_t(count), sizeof(IKWFilterWrapper*)));
        if (!e->items_) {
            delete e;
            return nullptr;
        }
    }
    // The limit counts stored wrappers, not visited nodes. With count 4 and five nodes, the second
    // without a wrapper, nodes 1, 3, 4 and 5 are stored. The list is a snapshot, so later changes
    // to the chain do not show in it.
    for (const tKWGRAPHNODE* n = first; n && e->count_ < ULONG(count); n = n->next) {
        IKWFilterWrapper* w = nullptr;
        if (n->wrapper && SUCCEEDED(n->wrapper->QueryInterface(IID_IKWFilterWrapper, reinterpret_cast<void**>(&w))))
            e->items_[e->count_++] = w;
    }
    return e;
}

CKwEnumFilterWrappers::~CKwEnumFilterWrappers() {
    // Drops the references that QueryInterface gave in Create. Slots from count_ on were never
    // filled.
    for (ULONG i = 0; i < count_; ++i) items_[i]->Release();
    std::free(items_);
}

HRESULT CKwEnumFilterWrappers::Next(ULONG count, IKWFilterWrapper** items, ULONG* fetched) {
    ULONG handed = 0;
    while (items && handed < count && position_ < count_) {
        // The caller gets a reference of its own and must release it; the enumerator keeps its
        // own, so the item can be handed out again after Reset.
        items_[position_]->AddRef();
        items[handed++] = items_[position_++];
    }
    if (fetched) *fetched = handed;
    // One item is enough for S_OK. Asking for 5 with 2 left gives S_OK and fetched = 2, and the
    // next call gives S_FALSE.
    return handed ? S_OK : S_FALSE;
}

HRESULT CKwEnumFilterWrappers::Skip(ULONG count) {
    // Comparing with what is left avoids overflow in position_ + count. With 5 items at position
    // 3, Skip(4) finds 4 > 2 and stops at 5, the end.
    position_ = count > count_ - position_ ? count_ : position_ + count;
    return S_OK;
}

HRESULT CKwEnumFilterWrappers::Reset() {
    position_ = 0;
    return S_OK;
}
