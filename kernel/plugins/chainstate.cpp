// The chain state block: an in-memory copy of a chain's plug-ins (class id, name, saved
// settings, bypass) that callers keep, compare or hand to another chain. Building it asks each
// plug-in to save itself; importing rebuilds the chain from it and tells the user about every
// plug-in that could not be made. UI thread, like the other edits of a chain.
#include <cstring>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/plugins/fxgraphobj.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

constexpr UINT kNotRegisteredText = 48299;
constexpr UINT kNotLoadedText = 48300;
constexpr unsigned kWarningBox = 0x30;
constexpr LONG kItemQuantum = 8;

// A locked global block of `bytes` (moveable, as holders of the block expect to unlock it).
void* LockedBlock(SIZE_T bytes, UINT flags) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | flags, bytes ? bytes : 1);
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) GlobalFree(h);
    return p;
}

void FreeLockedBlock(void* p) {
    if (!p) return;
    HGLOBAL h = GlobalHandle(p);
    GlobalUnlock(h);
    GlobalFree(h);
}

void FreeItem(tKWCHAINSTATEITEM* item) {
    FreeLockedBlock(item->state);
    FreeLockedBlock(item->flags);
    item->state = item->flags = nullptr;
}

// What the plug-in saves of itself, as a locked block; S_OK with no block when the plug-in keeps
// no state.
HRESULT SaveState(CKwFxNode* fx, tKWCHAINSTATEITEM* item) {
    IBaseFilter* filter = fx ? fx->Filter() : nullptr;
    if (!filter) return S_OK;
    IPersistStream* persist = nullptr;
    HRESULT hr = E_NOINTERFACE;
    if (!fx->Call([&] { hr = filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)); }))
        return KWERR_EXCEPTION;
    if (FAILED(hr) || !persist) return S_OK;
    IStream* stream = nullptr;
    hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(hr)) {
        HRESULT saved = E_FAIL;
        if (!fx->Call([&] { saved = persist->Save(stream, FALSE); })) saved = KWERR_EXCEPTION;
        LARGE_INTEGER zero{};
        ULARGE_INTEGER end{};
        if (SUCCEEDED(saved) && SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &end))) {
            if (end.QuadPart > 0x7FFFFFFFull) {
                hr = E_OUTOFMEMORY;
            } else if (!(item->state = LockedBlock(SIZE_T(end.QuadPart), 0))) {
                hr = E_OUTOFMEMORY;
            } else {
                ULONG got = 0;
                stream->Seek(zero, STREAM_SEEK_SET, nullptr);
                if (end.QuadPart) stream->Read(item->state, ULONG(end.QuadPart), &got);
                item->stateSize = got;
            }
        } else {
            hr = FAILED(saved) ? saved : E_FAIL;
        }
        stream->Release();
    }
    fx->Call([&] { persist->Release(); });
    return hr;
}

// Builds the block from the chain as it stands; null and the failure code when anything could
// not be made (nothing is left behind then).
HRESULT BuildState(LONG maxFilters, const tKWGRAPHNODE* head, tKWCHAINSTATE** out) {
    *out = nullptr;
    auto* state = static_cast<tKWCHAINSTATE*>(LockedBlock(sizeof(tKWCHAINSTATE), GMEM_ZEROINIT));
    if (!state) return E_OUTOFMEMORY;
    state->maxFilters = maxFilters;
    HRESULT hr = KwList_CreateExZ(&state->items, sizeof(void*), kItemQuantum, kItemQuantum, KWLIST_HEAPITEMS, 0, 0, 0);
    if (FAILED(hr) || !state->items) {
        FreeLockedBlock(state);
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    for (const tKWGRAPHNODE* n = head; n && SUCCEEDED(hr); n = n->next) {
        tKWCHAINSTATEITEM item{};
        item.clsid = n->clsid;
        if (n->name[0] &&
            WideCharToMultiByte(CP_ACP, 0, n->name, -1, item.name, sizeof item.name, nullptr, nullptr) <= 0)
            item.name[0] = 0;
        item.name[sizeof item.name - 1] = 0;
        hr = SaveState(n->filter, &item);
        if (SUCCEEDED(hr)) {
            auto* flags = static_cast<DWORD*>(LockedBlock(sizeof(DWORD), GMEM_ZEROINIT));
            if (!flags) {
                hr = E_OUTOFMEMORY;
            } else {
                CKwSourceProxy* source = n->filter ? n->filter->GetSourceProxy() : nullptr;
                *flags = source && source->GetBypassFlag() ? 1u : 0u;
                item.flags = flags;
                item.flagsSize = sizeof(DWORD);
            }
        }
        if (SUCCEEDED(hr)) hr = KwList_AllocAndInsertItem(state->items, &item, sizeof item, -1, nullptr);
        if (FAILED(hr)) {
            FreeItem(&item);
            break;
        }
        ++state->count;
    }
    if (FAILED(hr)) {
        KwGraph_FreeChainState(state);
        return hr;
    }
    *out = state;
    return S_OK;
}

// Gives a freshly added plug-in the settings and bypass flag of its item.
HRESULT RestoreItem(IKWFilterWrapper* wrapper, const tKWCHAINSTATEITEM* item) {
    HRESULT result = S_OK;
    if (item->state && item->stateSize) {
        IPersistStream* persist = nullptr;
        HRESULT hr = wrapper->QueryFilterInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
        if (SUCCEEDED(hr) && persist) {
            IStream* stream = nullptr;
            hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
            if (SUCCEEDED(hr)) {
                hr = stream->Write(item->state, item->stateSize, nullptr);
                LARGE_INTEGER zero{};
                stream->Seek(zero, STREAM_SEEK_SET, nullptr);
                if (SUCCEEDED(hr)) hr = persist->Load(stream);
                stream->Release();
            }
            persist->Release();
        }
        if (hr != S_OK) result = hr;
    }
    if (item->flags && item->flagsSize >= sizeof(DWORD)) {
        DWORD flags = 0;
        std::memcpy(&flags, item->flags, sizeof flags);
        const HRESULT hr = wrapper->SetBypass((flags & 1) ? TRUE : FALSE);
        if (FAILED(hr)) result = hr;
    }
    return result;
}

}  // namespace

void KwGraph_FreeChainStateItems(tKWLIST* items) {
    if (!items) return;
    for (LONG i = 0; i < items->nItems; ++i)
        if (auto* item = static_cast<tKWCHAINSTATEITEM*>(KwList_Word(items, i))) FreeItem(item);
    KwList_Destroy(items);
}

void KwGraph_FreeChainState(void* block) {
    auto* state = static_cast<tKWCHAINSTATE*>(block);
    if (!state) return;
    KwGraph_FreeChainStateItems(state->items);
    FreeLockedBlock(state);
}

HRESULT CKwGraphBuilder::GetChainState(void** block) {
    if (!block) return E_POINTER;
    *block = nullptr;
    // The plug-ins save their settings while they stream: only edits wait.
    CKwGraphLock hold(&editLock_);
    tKWCHAINSTATE* state = nullptr;
    const HRESULT hr = BuildState(maxFilters_, filters_, &state);
    *block = state;
    return hr;
}

HRESULT CKwGraphBuilder::CallWithChainState(KWCHAINSTATEPROC callback, void* context, DWORD, DWORD) {
    if (!callback) return E_POINTER;
    tKWCHAINSTATE* state = nullptr;
    {
        CKwGraphLock hold(&editLock_);
        const HRESULT hr = BuildState(maxFilters_, filters_, &state);
        if (FAILED(hr)) return hr;
    }
    // The callback owns the item list from here; only the header goes back.
    const HRESULT result = callback(context, state);
    FreeLockedBlock(state);
    return result;
}

HRESULT CKwGraphBuilder::SetChainState(void* block) {
    auto* state = static_cast<const tKWCHAINSTATE*>(block);
    if (!state) return E_POINTER;
    RemoveAllFilters();
    HRESULT result = S_OK;
    const LONG count = state->items ? state->items->nItems : 0;
    for (LONG i = 0; i < count; ++i) {
        const auto* item = static_cast<const tKWCHAINSTATEITEM*>(KwList_Word(state->items, i));
        if (!item) continue;
        char name[sizeof item->name];
        std::memcpy(name, item->name, sizeof name);
        name[sizeof name - 1] = 0;
        WCHAR wide[260] = {};
        if (name[0] && MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 260) <= 0) wide[0] = 0;
        wide[259] = 0;
        IKWFilterWrapper* wrapper = nullptr;
        HRESULT hr = AddFilter(item->clsid, wide, &wrapper);
        if (FAILED(hr)) {
            const UINT text = hr == REGDB_E_CLASSNOTREG ? kNotRegisteredText : kNotLoadedText;
            KwMsgBox(nullptr, kWarningBox, kwf::KernelString(text), name);
        }
        if (wrapper) {
            const HRESULT restored = RestoreItem(wrapper, item);
            if (SUCCEEDED(hr) && restored != S_OK) hr = restored;
            wrapper->Release();
        }
        if (hr != S_OK) result = hr;
    }
    return result;
}
