// The FX graph object and its chain model: creation and destruction, the chain's names,
// properties, presets and package record, adding, inserting, removing and moving plug-ins,
// chain-wide bypass and the automation callback. Streaming is in fxstream.cpp. Edits run on
// the thread that owns the chain and take its lock (see fxgraphobj.h).
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/plugins/fxgraphobj.h"

namespace {

// Their order in MakePresets gives the preset ids 0, 1 and 2. SelectPreset switches bypass on for
// id 2, so reordering these would change what a preset does.
constexpr UINT kPresetDefault = 48295;
constexpr UINT kPresetDefaultAll = 48296;
constexpr UINT kPresetBypassAll = 48297;

// Copies a zero-ended UTF-16 text into a buffer of `size` units, cut to fit and terminated.
void CopyText(WCHAR* to, const WCHAR* from, LONG size) {
    // `size` counts the terminator: with size 4, "abcdef" becomes "abc" and a zero. A null source
    // gives an empty text, and a null or empty buffer is left alone.
    if (!to || size <= 0) return;
    LONG n = 0;
    if (from)
        while (n < size - 1 && from[n]) {
            to[n] = from[n];
            ++n;
        }
    to[n] = 0;
}

}  // namespace

// ---- creation ----

HRESULT KwGraph_CreateInstance(IUnknown*, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // A refused interface destroys the object again.
    return KwComObject_HandOut(new (std::nothrow) CKwGraphBuilder(), iid, out);
}

HRESULT KwAudio_CreateGraphObject(IKWGraphBuilder** out) {
    return KwGraph_CreateInstance(nullptr, IID_IKWGraphBuilder, reinterpret_cast<void**>(out));
}

// editLock_ keeps edits apart from each other, and lock_ keeps an edit apart from a stream block.
// Methods here that need both take editLock_ first; the opposite order could deadlock. Slow
// plug-in work is done under editLock_ alone, so that blocks can still pass.
CKwGraphBuilder::CKwGraphBuilder() {
    InitializeCriticalSection(&lock_);
    InitializeCriticalSection(&editLock_);
}

// A critical section is re-entrant, so this refuses only while another thread holds lock_. After
// TRUE the same thread must call EndStreamBlock; after FALSE it must not, since it owns nothing.
BOOL CKwGraphBuilder::TryBeginStreamBlock() {
    if (TryEnterCriticalSection(&lock_)) return TRUE;
    ++busyBlocks_;
    return FALSE;
}

BOOL KwGraph_TryBeginStreamBlock(IKWGraphBuilder* graph) {
    auto* own = dynamic_cast<CKwGraphBuilder*>(graph);
    return own ? own->TryBeginStreamBlock() : TRUE;
}

// Does nothing for a graph that is not a CKwGraphBuilder. KwGraph_TryBeginStreamBlock answered
// TRUE for it without taking a lock, so the pair stays balanced.
void KwGraph_EndStreamBlock(IKWGraphBuilder* graph) {
    if (auto* own = dynamic_cast<CKwGraphBuilder*>(graph)) own->EndStreamBlock();
}

LONG KwGraph_BusyBlockCount(IKWGraphBuilder* graph) {
    auto* own = dynamic_cast<CKwGraphBuilder*>(graph);
    return own ? own->BusyBlockCount() : 0;
}

// The chain is taken apart before the objects it uses: links first, then plug-ins, then the pins
// and the allocator, and the pool last of these.
CKwGraphBuilder::~CKwGraphBuilder() {
    Disconnect();
    RemoveAllFilters();
    KwReleaseAndClear(headInput_);
    KwReleaseAndClear(tailOutput_);
    KwReleaseAndClear(poolAllocator_);
    if (pool_) pool_->Destroy();
    pool_ = nullptr;
    // Both pointers may name the same media type, which must be deleted once only. The comparison
    // has to come before inputType_ is freed.
    if (outputType_ != inputType_) KwMediaType_Delete(outputType_);
    KwMediaType_Delete(inputType_);
    for (tKWGRAPHPRESET* p = presets_; p;) {
        tKWGRAPHPRESET* next = p->next;
        std::free(p->data);
        std::free(p);
        p = next;
    }
    std::free(packageInfo_);
    KwReleaseAndClear(syncSource_);
    // The locks go last, because RemoveAllFilters above still enters both.
    DeleteCriticalSection(&editLock_);
    DeleteCriticalSection(&lock_);
}

HRESULT CKwGraphBuilder::QueryInterface(REFIID iid, void** out) {
    // One table serves the chain and its persistence (IPersistStream itself is not answered).
    if (iid == IID_IPersistStreamInit || iid == IID_IPersist) return Answer(IID_IKWGraphBuilder, out, IID_IKWGraphBuilder);
    return Answer(iid, out, IID_IKWGraphBuilder);
}

HRESULT CKwGraphBuilder::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_KwGraphBuilder;
    return S_OK;
}

// InitNew and loading are alternatives in IPersistStreamInit, so a chain marked as loaded refuses
// to be initialised as new.
HRESULT CKwGraphBuilder::InitNew() {
    if (loaded_) return E_UNEXPECTED;
    Configure();
    return S_OK;
}

// The callback is stored before Configure runs, and KWGRAPHNOTIFY_INITIALIZED is sent last, when
// the setup is over. A loaded chain keeps its name. KWGRAPHPROP_NOINITCONFIG must be set before
// this call to have an effect on it.
HRESULT CKwGraphBuilder::Init(DWORD allocatorMode, KWGRAPHNOTIFYPROC notify, void* context) {
    allocatorMode_ = allocatorMode;
    notify_ = notify;
    notifyContext_ = context;
    if (!loaded_) SetName(u"New Graph");
    if (!skipInitConfig_) Configure();
    Notify(KWGRAPHNOTIFY_INITIALIZED);
    return S_OK;
}

// The client is called directly on the current thread, and its answer is ignored.
void CKwGraphBuilder::Notify(DWORD code, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c, ULONG_PTR d) {
    if (notify_) notify_(this, code, notifyContext_, a, b, c, d);
}

// ---- names and properties ----

void CKwGraphBuilder::SetName(const WCHAR* name) {
    CopyText(name_, name, KWGRAPH_NAME_SIZE);
}

HRESULT CKwGraphBuilder::GetName(LPWSTR name) {
    if (!name) return E_POINTER;
    CopyText(name, name_, KWGRAPH_NAME_SIZE);
    return S_OK;
}

HRESULT CKwGraphBuilder::GetDescription(LPWSTR description) {
    if (!description) return E_POINTER;
    CopyText(description, description_, KWGRAPH_DESCRIPTION_SIZE);
    return S_OK;
}

HRESULT CKwGraphBuilder::SetSyncSource(IReferenceClock* clock) {
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it in between. A null clock clears the source.
    if (clock) clock->AddRef();
    KwReleaseAndClear(syncSource_);
    syncSource_ = clock;
    for (tKWGRAPHNODE* n = filters_; n; n = n->next) {
        CKwFxNode* node = n->filter;
        // Nodes without a plug-in are passed over, and what a plug-in answers does not stop the
        // others from getting the clock.
        if (IBaseFilter* f = node->Filter()) node->Call([&] { f->SetSyncSource(clock); });
    }
    return S_OK;
}

HRESULT CKwGraphBuilder::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    *clock = syncSource_;
    // The caller's pointer has already been set to null here. On success the caller owns the
    // reference added below.
    if (!syncSource_) return E_NOINTERFACE;
    syncSource_->AddRef();
    return S_OK;
}

// An unknown id answers 0, which looks the same as a flag that is off.
LONG CKwGraphBuilder::GetGraphProperty(DWORD id) {
    if (id == KWGRAPHPROP_BYPASSALL) return bypassAll_;
    if (id == KWGRAPHPROP_SEPARATEOUTPUT) return separateOutput_;
    return 0;
}

// The id decides what `value` points to: a LONGLONG for the duration, a LONG for the limit, a
// DWORD for flags and a zero-ended text for the name. Numbers are copied with memcpy, so the
// pointer needs no alignment.
HRESULT CKwGraphBuilder::SetProperty(DWORD id, const void* value) {
    if (!value) return E_POINTER;
    switch (id) {
    case KWGRAPHPROP_BUFFERDURATION: {
        LONGLONG d;
        std::memcpy(&d, value, sizeof d);
        // At least one frame at any rate, and no more than the pool grants at 768 kHz.
        if (d < 1 || d > 10000000) return E_INVALIDARG;
        bufferDuration_ = d;
        if (inputType_) Configure();
        return S_OK;
    }
    case KWGRAPHPROP_MAXFILTERS: {
        LONG m;
        std::memcpy(&m, value, sizeof m);
        // Any negative limit is stored as -1, meaning no limit: AddPlugIn tests the count for
        // equality with it, and a count is never -1.
        if (m < 0) {
            maxFilters_ = -1;
            return S_OK;
        }
        // A limit below the present count would never be met by the equality test in AddPlugIn:
        // with 3 plug-ins and a limit of 2, 3 == 2 fails and adding would go on. A limit equal to
        // the count is accepted and stops the next addition.
        if (m < filterCount_.load()) return S_FALSE;
        maxFilters_ = m;
        return S_OK;
    }
    case KWGRAPHPROP_NAME: SetName(static_cast<const WCHAR*>(value)); return S_OK;
    case KWGRAPHPROP_BYPASSALL: {
        DWORD f;
        std::memcpy(&f, value, sizeof f);
        // The flag is reduced to TRUE or FALSE because SetBypassAll compares it by value with the
        // flag of each source proxy.
        return SetBypassAll(f ? TRUE : FALSE);
    }
    case KWGRAPHPROP_SEPARATEOUTPUT: {
        DWORD f;
        std::memcpy(&f, value, sizeof f);
        separateOutput_ = f ? TRUE : FALSE;
        return S_OK;
    }
    case KWGRAPHPROP_NOINITCONFIG: {
        DWORD f;
        std::memcpy(&f, value, sizeof f);
        skipInitConfig_ = f ? TRUE : FALSE;
        return S_OK;
    }
    default: return E_NOTIMPL;
    }
}

// The buffer must suit the id: 8 bytes for the duration, 4 for counts and flags, KWGRAPH_NAME_SIZE
// units for the name. KWGRAPHPROP_NOINITCONFIG can be set but not read, and answers E_NOTIMPL.
HRESULT CKwGraphBuilder::GetProperty(DWORD id, void* value) {
    if (!value) return E_POINTER;
    switch (id) {
    case KWGRAPHPROP_BUFFERDURATION: std::memcpy(value, &bufferDuration_, sizeof bufferDuration_); return S_OK;
    case KWGRAPHPROP_MAXFILTERS: std::memcpy(value, &maxFilters_, sizeof maxFilters_); return S_OK;
    case KWGRAPHPROP_FILTERCOUNT: {
        const LONG n = filterCount_.load();
        std::memcpy(value, &n, sizeof n);
        return S_OK;
    }
    case KWGRAPHPROP_NAME: CopyText(static_cast<WCHAR*>(value), name_, KWGRAPH_NAME_SIZE); return S_OK;
    case KWGRAPHPROP_BYPASSALL: {
        const DWORD f = bypassAll_;
        std::memcpy(value, &f, sizeof f);
        return S_OK;
    }
    case KWGRAPHPROP_SEPARATEOUTPUT: {
        const DWORD f = separateOutput_;
        std::memcpy(value, &f, sizeof f);
        return S_OK;
    }
    default: return E_NOTIMPL;
    }
}

HRESULT CKwGraphBuilder::Reserved(DWORD, void** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

// The HRESULT carries a BOOL and is not a status: a previous TRUE comes back as 1, the same number
// as S_FALSE.
HRESULT CKwGraphBuilder::SetClearOnLoadError(BOOL clear) {
    const BOOL old = clearOnLoadError_;
    clearOnLoadError_ = clear;
    return old;
}

HRESULT CKwGraphBuilder::SetReportLoadErrors(BOOL report) {
    const BOOL old = reportLoadErrors_;
    reportLoadErrors_ = report;
    return old;
}

// ---- presets and the package record ----

void CKwGraphBuilder::MakePresets() {
    // The list is built once; a later call keeps the presets and the current choice.
    if (presets_) return;
    const UINT ids[3] = {kPresetDefault, kPresetDefaultAll, kPresetBypassAll};
    tKWGRAPHPRESET** tail = &presets_;
    for (LONG i = 0; i < 3; ++i) {
        auto* p = static_cast<tKWGRAPHPRESET*>(std::calloc(1, sizeof(tKWGRAPHPRESET)));
        // When memory runs out the list stays shorter but valid, because presetCount_ counts only
        // presets that were linked in.
        if (!p) break;
        p->id = i;
        KwMultiByteToWide(p->name, kwf::KernelString(ids[i]), KWGRAPH_NAME_SIZE);
        p->name[KWGRAPH_NAME_SIZE - 1] = 0;
        *tail = p;
        // `tail` points at the link to fill next, so presets keep the order of their ids and the
        // first needs no special case.
        tail = &p->next;
        ++presetCount_;
    }
    currentPreset_ = 0;
}

HRESULT CKwGraphBuilder::GetPresetCount(LONG* count) {
    if (!count) return E_POINTER;
    *count = presetCount_;
    return S_OK;
}

// An unknown id answers S_FALSE and leaves the buffer untouched. A name too long for `size` is
// cut.
HRESULT CKwGraphBuilder::GetPresetName(LONG id, LPWSTR name, LONG size) {
    if (!name || size <= 0) return E_POINTER;
    for (const tKWGRAPHPRESET* p = presets_; p; p = p->next)
        if (p->id == id) {
            CopyText(name, p->name, std::min<LONG>(size, KWGRAPH_NAME_SIZE));
            return S_OK;
        }
    return S_FALSE;
}

HRESULT CKwGraphBuilder::SelectPreset(LONG id) {
    if (!presets_) return E_UNEXPECTED;
    if (id < 0 || id >= presetCount_) return S_FALSE;
    // Choosing the current preset again returns before SetBypassAll, so a bypass switched by other
    // means since then stays as it is.
    if (id == currentPreset_) return S_OK;
    currentPreset_ = id;
    // Preset 2 bypasses every plug-in that has a source proxy; presets 0 and 1 both switch that
    // bypass off.
    SetBypassAll(id == 2);
    return S_OK;
}

HRESULT CKwGraphBuilder::GetCurrentPreset(LONG* id) {
    if (!id) return E_POINTER;
    *id = currentPreset_;
    return S_OK;
}

// Without a record only Guid is written, as GUID_NULL. The caller must check it before reading the
// other fields.
HRESULT CKwGraphBuilder::GetPackageInfo(tKWFXPACKAGEINFO* info) {
    if (!info) return E_POINTER;
    if (packageInfo_) *info = *packageInfo_;
    else info->Guid = GUID_NULL;
    return S_OK;
}

HRESULT CKwGraphBuilder::SetPackageInfo(const tKWFXPACKAGEINFO* info) {
    if (!info) return E_POINTER;
    // The block is allocated on the first call, reused by later ones and freed in the destructor.
    if (!packageInfo_) packageInfo_ = static_cast<tKWFXPACKAGEINFO*>(std::calloc(1, sizeof(tKWFXPACKAGEINFO)));
    if (!packageInfo_) return E_FAIL;
    *packageInfo_ = *info;
    // The caller's name may fill all 260 bytes, so the last one is forced to zero.
    packageInfo_->Name[sizeof packageInfo_->Name - 1] = 0;
    return S_OK;
}

// ---- the chain ----

void CKwGraphBuilder::Renumber() {
    LONG i = 0;
    for (tKWGRAPHNODE* n = filters_; n; n = n->next) n->filter->index = i++;
}

// A null wrapper never matches, and `index` is written only when the node is found.
tKWGRAPHNODE* CKwGraphBuilder::FindNode(IKWFilterWrapper* wrapper, LONG* index) {
    LONG i = 0;
    for (tKWGRAPHNODE* n = filters_; n; n = n->next, ++i)
        if (wrapper && static_cast<IKWFilterWrapper*>(n->wrapper) == wrapper) {
            if (index) *index = i;
            return n;
        }
    return nullptr;
}

// Undoes the Stop and Disconnect of an edit in reverse order. The two flags must be read before
// the chain is stopped, or they would always be false.
void CKwGraphBuilder::Restore(bool wasConnected, bool wasRunning) {
    if (wasConnected) Connect();
    if (wasRunning) Run(0);
}

HRESULT CKwGraphBuilder::AddPlugIn(IBaseFilter* given, const CLSID& clsid, LPCWSTR name, IKWFilterWrapper** out,
                                   LONG position, bool insert) {
    if (out) *out = nullptr;
    // S_FALSE is a success code, so callers must compare with S_OK to know that a plug-in was
    // added.
    if (filterCount_.load() == maxFilters_) return S_FALSE;
    CKwGraphLock edit(&editLock_);
    // The plug-in is made before the chain is held: its load time never holds up the audio.
    IBaseFilter* filter = given;
    CLSID id = clsid;
    if (given) {
        given->AddRef();  // the caller keeps its own reference
        IPersist* persist = nullptr;
        id = GUID_NULL;
        // A plug-in that has no IPersist, fails or raises an exception is still added, with
        // GUID_NULL as its class. The id is cleared again after an exception because it may have
        // been partly written.
        if (KwPlugIn_Guarded([&] {
                if (SUCCEEDED(given->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist))) && persist) {
                    if (FAILED(persist->GetClassID(&id))) id = GUID_NULL;
                    persist->Release();
                }
            }) == FALSE)
            id = GUID_NULL;
    } else {
        KwPlugIn_ResetFpu();
        HRESULT made = E_FAIL;
        if (!KwPlugIn_Guarded([&] {
                made = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&filter));
            }))
            made = KWERR_EXCEPTION;
        // A creation that reports success but gives no object counts as a failure.
        if (FAILED(made) || !filter) return FAILED(made) ? made : E_FAIL;
    }
    CKwGraphLock lock(&lock_);
    const bool wasRunning = running_;
    const bool wasConnected = connected_ & 1;
    if (wasRunning) Stop(FALSE);
    if (wasConnected) Disconnect();

    // Whether the plug-in was given or created, this method holds one reference of its own, and
    // every way out from here must drop it. The call is guarded because a last release runs the
    // plug-in's own code.
    auto releaseFilter = [&] { KwPlugIn_Guarded([&] { filter->Release(); }); };

    auto* fx = new (std::nothrow) CKwFxNode(this);
    if (!fx) {
        releaseFilter();
        Restore(wasConnected, wasRunning);
        return E_OUTOFMEMORY;
    }
    fx->AddRef();
    // A provisional index; Renumber sets the final one once the node is in the list.
    fx->index = filterCount_.load();
    if (inputType_) {
        CKwMemAllocator* allocator = pool_ ? pool_->CreateAllocator(allocatorMode_, &bufferProps_) : nullptr;
        if (!allocator) {
            fx->Destroy();
            releaseFilter();
            Restore(wasConnected, wasRunning);
            return E_OUTOFMEMORY;
        }
        const int prepared = fx->PreparePins(inputType_, allocator);
        // Released before the result is tested, so that success and failure both give up this
        // reference.
        allocator->Release();
        if (!prepared) {
            fx->Destroy();
            releaseFilter();
            Restore(wasConnected, wasRunning);
            return E_FAIL;
        }
    }
    const HRESULT joined = fx->AddFilter(filter, name);
    // Anything but S_OK undoes the addition, including success codes such as S_FALSE.
    if (joined != S_OK) {
        fx->Destroy();
        releaseFilter();
        Restore(wasConnected, wasRunning);
        return joined;
    }
    if (inputType_ && !fx->Connect(inputType_, poolAllocator_)) {
        // The plug-in refuses the chain's format: the chain goes on as it was, connected and
        // running, so the track does not fall silent over a plug-in that was never added.
        fx->RemoveFilter(filter);
        fx->Destroy();
        releaseFilter();
        Restore(wasConnected, wasRunning);
        return E_FAIL;
    }
    auto* node = static_cast<tKWGRAPHNODE*>(std::calloc(1, sizeof(tKWGRAPHNODE)));
    auto* wrapper = node ? new (std::nothrow) CKwFilterWrapper(node) : nullptr;
    if (!node || !wrapper) {
        // The wrapper is null in either case, so only the list node may need freeing, and free
        // accepts null.
        std::free(node);
        fx->Destroy();
        releaseFilter();
        Restore(wasConnected, wasRunning);
        return E_OUTOFMEMORY;
    }
    // This reference belongs to the chain and is dropped in FreeNode. The client gets its own
    // through QueryInterface below.
    wrapper->AddRef();
    node->filter = fx;
    node->clsid = id;
    node->wrapper = wrapper;
    CopyText(node->name, name, KWGRAPH_NAME_SIZE);
    tKWGRAPHNODE** at = &filters_;
    // Walks to the link that will point at the new node. In A B C, inserting at 1 stops at A's
    // link and gives A X B C. Without `insert`, with a negative position or with one past the end,
    // the plug-in goes last.
    for (LONG i = 0; *at && (!insert || position < 0 || i < position); ++i) at = &(*at)->next;
    node->next = *at;
    *at = node;
    ++filterCount_;
    releaseFilter();  // the plug-in node holds its own
    if (out) wrapper->QueryInterface(IID_IKWFilterWrapper, reinterpret_cast<void**>(out));
    // A plug-in added with a name also renames the chain; without one the chain keeps its name.
    if (name && name[0]) SetName(name);
    Renumber();
    Restore(wasConnected, wasRunning);
    return S_OK;
}

HRESULT CKwGraphBuilder::AddFilterObject(IBaseFilter* filter) {
    if (!filter) return E_POINTER;
    return AddPlugIn(filter, GUID_NULL, nullptr, nullptr, -1, false);
}

HRESULT CKwGraphBuilder::AddFilter(CLSID clsid, LPCWSTR name, IKWFilterWrapper** out) {
    return AddPlugIn(nullptr, clsid, name, out, -1, false);
}

HRESULT CKwGraphBuilder::InsertFilter(CLSID clsid, LPCWSTR name, IKWFilterWrapper** out, LONG position) {
    return AddPlugIn(nullptr, clsid, name, out, position, true);
}

// The node must already be out of the list, with editLock_ held. filterCount_ falls only here, so
// for a moment after unlinking it is higher than the length of the list.
void CKwGraphBuilder::FreeNode(tKWGRAPHNODE* node) {
    node->filter->Destroy();
    node->filter = nullptr;
    CKwFilterWrapper* wrapper = node->wrapper;
    node->wrapper = nullptr;
    // A client may hold the wrapper longer than the chain does, so its pointer to the node is cut
    // before the node is freed.
    wrapper->ClearNode();
    wrapper->Release();
    std::free(node);
    --filterCount_;
}

// Removing or moving a plug-in of a connected chain would leave its neighbours linked to proxies
// that are gone or out of order: the chain is stopped and disconnected around the change and
// put back as it was.
HRESULT CKwGraphBuilder::RemoveFilter(IKWFilterWrapper* wrapper) {
    CKwGraphLock edit(&editLock_);
    tKWGRAPHNODE* node = nullptr;
    HRESULT result = S_OK;
    {
        CKwGraphLock lock(&lock_);
        tKWGRAPHNODE** at = &filters_;
        while (*at && static_cast<IKWFilterWrapper*>((*at)->wrapper) != wrapper) at = &(*at)->next;
        if (!*at) return S_FALSE;  // removed before, or of another chain
        const bool wasRunning = running_;
        const bool wasConnected = connected_ & 1;
        if (wasRunning) Stop(FALSE);
        if (wasConnected) Disconnect();
        node = *at;
        // If the plug-in does not leave its node cleanly, the caller gets S_FALSE, but the node is
        // still removed and freed.
        if (IBaseFilter* f = node->filter->Filter())
            if (node->filter->RemoveFilter(f) != S_OK) result = S_FALSE;
        *at = node->next;
        if (!filters_) SetName(u"New Graph");
        Configure();
        Renumber();
        // An emptied chain is not connected again, though it is run again if it was running.
        Restore(wasConnected && filters_, wasRunning);
    }
    // Out of the chain: the plug-in goes (its last release may take a while) without holding
    // up the audio.
    FreeNode(node);
    return result;
}

HRESULT CKwGraphBuilder::RemoveAllFilters() {
    CKwGraphLock edit(&editLock_);
    tKWGRAPHNODE* gone = nullptr;
    {
        CKwGraphLock lock(&lock_);
        if (running_) Stop(FALSE);
        if (connected_ & 1) Disconnect();
        // The whole list is detached in one step under lock_ and freed after the lock is let go,
        // so slow plug-in releases do not hold up stream blocks.
        gone = filters_;
        filters_ = nullptr;
        SetName(u"Empty Graph");
    }
    while (tKWGRAPHNODE* node = gone) {
        // The next link is read first, because FreeNode frees the node.
        gone = node->next;
        FreeNode(node);
    }
    return S_OK;
}

HRESULT CKwGraphBuilder::MoveFilter(IKWFilterWrapper* wrapper, LONG offset) {
    CKwGraphLock edit(&editLock_);
    CKwGraphLock lock(&lock_);
    const LONG count = filterCount_.load();
    if (count < 2) return S_FALSE;
    LONG index = 0;
    tKWGRAPHNODE* node = FindNode(wrapper, &index);
    if (!node) return E_INVALIDARG;
    // Added in 64 bits: index 1 with an offset of 2147483647 would overflow a LONG. A target
    // outside the chain is refused before anything is stopped.
    const LONGLONG to = LONGLONG(index) + offset;
    if (to < 0 || to >= count) return E_INVALIDARG;
    const bool wasRunning = running_;
    const bool wasConnected = connected_ & 1;
    if (wasRunning) Stop(FALSE);
    if (wasConnected) Disconnect();
    tKWGRAPHNODE** at = &filters_;
    while (*at != node) at = &(*at)->next;
    *at = node->next;
    at = &filters_;
    // `to` counts places in the list without the moved node. In A B C D, moving B by 2 gives 3: A
    // C D remains, three links are walked and the result is A C D B. `to` is at most count - 1, so
    // the walk cannot pass the end.
    for (LONGLONG i = 0; i < to; ++i) at = &(*at)->next;
    node->next = *at;
    *at = node;
    Renumber();
    Restore(wasConnected, wasRunning);
    return S_OK;
}

// The flags change under lock_ without stopping the chain, so no stream block that holds the lock
// sees it half switched. Plug-ins without a source proxy are skipped.
HRESULT CKwGraphBuilder::SetBypassAll(BOOL bypass) {
    CKwGraphLock edit(&editLock_);
    CKwGraphLock lock(&lock_);
    for (tKWGRAPHNODE* n = filters_; n; n = n->next)
        if (CKwSourceProxy* proxy = n->filter->GetSourceProxy())
            if (proxy->GetBypassFlag() != bypass) proxy->SetBypassFlag(bypass);
    bypassAll_ = bypass;
    return S_OK;
}

HRESULT CKwGraphBuilder::EnumFilters(IKwEnumFilterWrappers** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return KwComObject_HandOut(CKwEnumFilterWrappers::Create(filters_, filterCount_.load()),
                               IID_IKwEnumFilterWrappers, reinterpret_cast<void**>(out));
}

// ---- automation ----

KWFXAUTOMATIONPROC CKwGraphBuilder::GetAutomationCallback(void** context) {
    if (context) *context = automationContext_.load();
    return automation_.load();
}

HRESULT CKwGraphBuilder::SetAutomationCallback(KWFXAUTOMATIONPROC callback, void* context) {
    CKwGraphLock edit(&editLock_);
    CKwGraphLock lock(&lock_);
    // Nodes are detached only when an existing callback is being taken away, and while it is still
    // stored. Replacing one callback with another goes straight to attaching.
    if (automation_.load() && !callback)
        for (tKWGRAPHNODE* n = filters_; n; n = n->next) n->filter->DetachAutomation();
    automationContext_ = context;
    automation_ = callback;
    // This also runs when the callback is null, so AttachAutomation has to cope with a chain that
    // has none.
    for (tKWGRAPHNODE* n = filters_; n; n = n->next) n->filter->AttachAutomation();
    return S_OK;
}
