// The FX graph object's dialogs: the chain editor, the plug-in chooser and the chain properties
// dialog, run over the graph through its dialog view and its plug-ins' wrappers.
#include <algorithm>
#include <new>

#include "kernel/foundation/kwstring.h"
#include "kernel/plugins/fxgraphobj.h"

namespace {

// One plug-in as the dialogs see it: holds a reference to the plug-in's wrapper.
class CKwChainDlgEntry final : public IKwChainDlgEntry {
public:
    // Takes over the caller's reference to `wrapper`.
    explicit CKwChainDlgEntry(IKWFilterWrapper* wrapper) : wrapper_(wrapper) {}

    // The count is not atomic, so an entry must not be shared between threads.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The new count is kept in a local, because the member is gone once the object has deleted
        // itself.
        const ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    HRESULT GetFilterName(LPWSTR name, LONG capacity) override {
        if (!name || capacity <= 0) return E_POINTER;
        // The wrapper's call takes no buffer size, so the name is first read into a full-size
        // buffer and then cut to fit: "Reverb" with a capacity of 4 becomes "Rev". The name is
        // terminated even when the wrapper fails.
        WCHAR full[KWGRAPH_NAME_SIZE] = {};
        const HRESULT hr = wrapper_->GetFilterName(full);
        const LONG n = std::min(LONG(KwWideLength(full)), capacity - 1);
        std::copy(full, full + n, name);
        name[n] = 0;
        return hr;
    }
    HRESULT GetPresetCount(LONG* count) override { return wrapper_->GetPresetCount(count); }
    HRESULT GetPresetName(LONG index, LPWSTR name, LONG capacity) override {
        return wrapper_->GetPresetName(index, name, capacity);
    }
    LONG GetCurrentPreset() override {
        // -1 stands for "no current preset" and for a failed call alike; KwChainDlg_FillPresets
        // turns it into preset 0.
        LONG index = -1;
        return SUCCEEDED(wrapper_->GetCurrentPreset(&index)) ? index : -1;
    }
    HRESULT SelectPreset(LONG index) override { return wrapper_->SelectPreset(index); }
    // Gives 1 only for S_OK, so S_FALSE and errors both read as not bypassed.
    LONG GetBypass() override { return wrapper_->GetBypass() == S_OK; }
    HRESULT SetBypass(LONG bypass) override { return wrapper_->SetBypass(bypass != 0); }
    LONG GetPages(tKWPROPPAGEENTRY** table) override {
        LONG count = 0;
        // On failure the count is 0, and `table` should then not be read.
        if (FAILED(wrapper_->GetPages(table, &count))) return 0;
        return count;
    }

    IKWFilterWrapper* Wrapper() const { return wrapper_; }

private:
    // Private, so an entry lives on the heap and ends through Release, which also gives back the
    // wrapper reference it took over.
    ~CKwChainDlgEntry() { wrapper_->Release(); }
    IKWFilterWrapper* wrapper_;
    // Starts at 1, the reference of whoever created the entry.
    ULONG refs_ = 1;
};

// An entry for a wrapper the caller holds a reference to, which the entry takes over; null
// (the reference dropped) when memory runs out.
IKwChainDlgEntry* MakeEntry(IKWFilterWrapper* wrapper) {
    if (!wrapper) return nullptr;
    auto* entry = new (std::nothrow) CKwChainDlgEntry(wrapper);
    if (!entry) wrapper->Release();
    return entry;
}

// Walks the linked list and gives null for a negative index or one past the end: index 2 in a list
// of two nodes steps off the end.
const tKWGRAPHNODE* NodeAt(const tKWGRAPHNODE* node, LONG index) {
    if (index < 0) return nullptr;
    for (; node && index > 0; --index) node = node->next;
    return node;
}

}  // namespace

// The cast relies on the entry having been made by MakeEntry; another implementation of the
// interface must not be passed in. The wrapper comes back without an added reference.
IKWFilterWrapper* CKwChainDlgGraph::Wrapper(IKwChainDlgEntry* entry) {
    return entry ? static_cast<CKwChainDlgEntry*>(entry)->Wrapper() : nullptr;
}

BOOL CKwChainDlgGraph::IsConnected() {
    // Only bit 0 of the field counts as connected.
    return (graph_->connected_ & 1) != 0;
}
LONG CKwChainDlgGraph::GetMaxFilters() {
    return graph_->maxFilters_;
}
HRESULT CKwChainDlgGraph::GetName(LPWSTR name, LONG capacity) {
    if (!name || capacity <= 0) return E_POINTER;
    // Cuts a long name to the buffer and leaves room for the terminator.
    const LONG n = std::min(LONG(KwWideLength(graph_->name_)), capacity - 1);
    std::copy(graph_->name_, graph_->name_ + n, name);
    name[n] = 0;
    return S_OK;
}
HRESULT CKwChainDlgGraph::SetName(LPCWSTR name) {
    if (!name) return E_POINTER;
    graph_->SetName(name);
    return S_OK;
}
LONG CKwChainDlgGraph::GetBypassAll() {
    return graph_->bypassAll_;
}
HRESULT CKwChainDlgGraph::SetBypassAll(LONG bypass) {
    return graph_->SetBypassAll(bypass != 0);
}
LONG CKwChainDlgGraph::GetEntryCount() {
    return graph_->filterCount_.load();
}
IKwChainDlgEntry* CKwChainDlgGraph::GetEntry(LONG index) {
    const tKWGRAPHNODE* node = NodeAt(graph_->filters_, index);
    if (!node || !node->wrapper) return nullptr;
    IKWFilterWrapper* wrapper = node->wrapper;
    // MakeEntry takes over a reference, so one is added for it first. A new entry is made on each
    // call: two entries for the same plug-in differ as pointers but share the wrapper.
    wrapper->AddRef();
    return MakeEntry(wrapper);
}
CLSID CKwChainDlgGraph::GetEntryClassId(LONG index) {
    const tKWGRAPHNODE* node = NodeAt(graph_->filters_, index);
    // A position outside the chain gives the empty class id, the same value the chooser uses for
    // "none"; FillChooser therefore checks the entry count first.
    return node ? node->clsid : CLSID{};
}
HRESULT CKwChainDlgGraph::AddFilter(REFCLSID clsid, LPCWSTR name, IKwChainDlgEntry** out) {
    if (out) *out = nullptr;
    IKWFilterWrapper* wrapper = nullptr;
    // The wrapper is requested only when the caller wants an entry, so otherwise there is no
    // reference to give back.
    const HRESULT hr = graph_->AddFilter(clsid, name, out ? &wrapper : nullptr);
    // Success codes other than S_OK also return here, with `*out` still null; callers need to test
    // the entry as well as the result.
    if (hr != S_OK || !out) return hr;
    *out = MakeEntry(wrapper);
    return *out ? S_OK : E_OUTOFMEMORY;
}
HRESULT CKwChainDlgGraph::RemoveFilter(IKwChainDlgEntry* entry) {
    return entry ? graph_->RemoveFilter(Wrapper(entry)) : E_POINTER;
}
HRESULT CKwChainDlgGraph::MoveFilter(IKwChainDlgEntry* entry, LONG offset) {
    return entry ? graph_->MoveFilter(Wrapper(entry), offset) : E_POINTER;
}
HRESULT CKwChainDlgGraph::ReplaceFilter(IKwChainDlgEntry* entry, REFCLSID clsid, LPCWSTR name) {
    if (!entry) return E_POINTER;
    LONG index = 0;
    // The position has to be read before the removal, since the plug-in can't be found afterwards.
    // Replacing B in A, B, C gives index 1; removal leaves A, C, and inserting at 1 puts the new
    // plug-in between them.
    if (!graph_->FindNode(Wrapper(entry), &index)) return E_INVALIDARG;
    const HRESULT hr = graph_->RemoveFilter(Wrapper(entry));
    if (FAILED(hr)) return hr;
    if (clsid == CLSID{}) return S_OK;  // the chooser's "none"
    return graph_->InsertFilter(clsid, name, nullptr, index);
}
HRESULT CKwChainDlgGraph::GetPresetCount(LONG* count) {
    return graph_->GetPresetCount(count);
}
HRESULT CKwChainDlgGraph::GetPresetName(LONG index, LPWSTR name, LONG capacity) {
    return graph_->GetPresetName(index, name, capacity);
}
LONG CKwChainDlgGraph::GetCurrentPreset() {
    LONG id = -1;
    return SUCCEEDED(graph_->GetCurrentPreset(&id)) ? id : -1;
}
HRESULT CKwChainDlgGraph::SelectPreset(LONG index) {
    return graph_->SelectPreset(index);
}
BOOL CKwChainDlgGraph::IsDialogOpen() {
    return graph_->dialogOpen_;
}
void CKwChainDlgGraph::SetDialogOpen(BOOL open) {
    graph_->dialogOpen_ = open;
}
void CKwChainDlgGraph::NotifyDialogClosed() {
    graph_->Notify(KWGRAPHNOTIFY_DIALOGCLOSED);
}

HRESULT CKwGraphBuilder::EditChain(HWND parent, IKWFilterWrapper** out, DWORD) {
    // `*out` is cleared on this early return too, so the caller doesn't read an old pointer.
    if (dialogOpen_) {
        if (out) *out = nullptr;
        return S_FALSE;
    }
    IKwChainDlgEntry* first = nullptr;
    const HRESULT hr = KwChainDlg_EditChain(&dialogGraph_, parent, out ? &first : nullptr);
    if (!out) return S_FALSE;  // nowhere to report the chooser's plug-in
    *out = nullptr;
    // Stays null after the chain editor, or when the chooser leaves the chain empty. The wrapper
    // gets its own reference for the caller before the entry is released, because that release
    // drops the entry's reference to it.
    if (first) {
        *out = CKwChainDlgGraph::Wrapper(first);
        (*out)->AddRef();
        first->Release();
    }
    // Results other than S_OK, errors included, reach the caller as S_FALSE.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CKwGraphBuilder::ShowChainDialog(DWORD flags, HWND parent, HWND* out) {
    // An empty chain has nothing to show, so no dialog is opened.
    if (!filters_) return S_FALSE;
    return KwChainDlg_ShowChainDialog(&dialogGraph_, flags, parent, out);
}
