// The objects behind the FX graph's interfaces: the chain (CKwGraphBuilder), the wrapper of one
// plug-in (CKwFilterWrapper) and the enumerator of a chain's wrappers. Private to the plug-in
// host and its tests.
//
// Threads: edits (add, insert, remove, move, connect, disconnect, stop) run on the thread that
// owns the chain and take the chain's lock; Deliver holds the same lock while a buffer streams
// through, so an edit from another thread waits for the buffer instead of freeing a node under
// it. A plug-in that delivers from its own thread carries the rest of the chain there; the
// output handler and the fault report take no lock. No allocation on the streaming path once
// the pool has grown to what the chain holds (resamplers open on their first buffer).
#pragma once

#include <atomic>

#include "kernel/foundation/comobject.h"
#include "kernel/plugins/chaindlg.h"
#include "kernel/plugins/fxgraph.h"
#include "platform/sync.h"

class CKwFilterWrapper;
class CKwGraphBuilder;

// The chain as its dialogs see it: a view of one graph object, living as long as the graph so
// that a modeless properties dialog can keep it.
class CKwChainDlgGraph final : public IKwChainDlgGraph {
public:
    explicit CKwChainDlgGraph(CKwGraphBuilder* graph) : graph_(graph) {}
    BOOL IsConnected() override;
    LONG GetMaxFilters() override;
    HRESULT GetName(LPWSTR name, LONG capacity) override;
    HRESULT SetName(LPCWSTR name) override;
    LONG GetBypassAll() override;
    HRESULT SetBypassAll(LONG bypass) override;
    LONG GetEntryCount() override;
    IKwChainDlgEntry* GetEntry(LONG index) override;
    CLSID GetEntryClassId(LONG index) override;
    HRESULT AddFilter(REFCLSID clsid, LPCWSTR name, IKwChainDlgEntry** out) override;
    HRESULT RemoveFilter(IKwChainDlgEntry* entry) override;
    HRESULT MoveFilter(IKwChainDlgEntry* entry, LONG offset) override;
    HRESULT ReplaceFilter(IKwChainDlgEntry* entry, REFCLSID clsid, LPCWSTR name) override;
    HRESULT GetPresetCount(LONG* count) override;
    HRESULT GetPresetName(LONG index, LPWSTR name, LONG capacity) override;
    LONG GetCurrentPreset() override;
    HRESULT SelectPreset(LONG index) override;
    BOOL IsDialogOpen() override;
    void SetDialogOpen(BOOL open) override;
    void NotifyDialogClosed() override;

    // The plug-in's wrapper behind an entry these dialogs were given (no new reference).
    static IKWFilterWrapper* Wrapper(IKwChainDlgEntry* entry);

private:
    CKwGraphBuilder* graph_;
};

// Holds the chain's (recursive) lock for a scope.
class CKwGraphLock {
public:
    explicit CKwGraphLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~CKwGraphLock() { LeaveCriticalSection(cs_); }
    CKwGraphLock(const CKwGraphLock&) = delete;
    CKwGraphLock& operator=(const CKwGraphLock&) = delete;

private:
    CRITICAL_SECTION* cs_;
};

struct tKWGRAPHNODE {
    CKwFxNode* filter;
    WCHAR name[KWGRAPH_NAME_SIZE];
    CLSID clsid;
    CKwFilterWrapper* wrapper;
    tKWGRAPHNODE* next;
};

struct tKWGRAPHPRESET {
    LONG id;
    WCHAR name[KWGRAPH_NAME_SIZE];
    DWORD dataSize;
    BYTE* data;
    tKWGRAPHPRESET* next;
};

class CKwGraphBuilder final : public KwComObject<IKWGraphBuilder>, public IKwFxGraphHost {
public:
    CKwGraphBuilder();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
    HRESULT STDMETHODCALLTYPE GetName(LPWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR description) override;
    HRESULT STDMETHODCALLTYPE EditChain(HWND parent, IKWFilterWrapper** out, DWORD reserved) override;
    HRESULT STDMETHODCALLTYPE CallWithChainState(KWCHAINSTATEPROC callback, void* context, DWORD, DWORD) override;
    HRESULT STDMETHODCALLTYPE GetChainState(void** block) override;
    HRESULT STDMETHODCALLTYPE SetChainState(void* block) override;
    HRESULT STDMETHODCALLTYPE ShowChainDialog(DWORD flags, HWND parent, HWND* out) override;
    HRESULT STDMETHODCALLTYPE Init(DWORD allocatorMode, KWGRAPHNOTIFYPROC notify, void* context) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
    HRESULT STDMETHODCALLTYPE Connect() override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Stop(BOOL sendEndOfStream) override;
    HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format, BOOL separateOutput) override;
    HRESULT STDMETHODCALLTYPE GetInputFormat(WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE GetOutputFormat(WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) override;
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, LONG* size) override;
    HRESULT STDMETHODCALLTYPE ReleaseOutput(BYTE* data, IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE Deliver(BYTE* data, LONG bytes, REFERENCE_TIME start, REFERENCE_TIME duration,
                                      BOOL discontinuity) override;
    HRESULT STDMETHODCALLTYPE Reserved(DWORD value, void** out) override;
    HRESULT STDMETHODCALLTYPE AddFilterObject(IBaseFilter* filter) override;
    HRESULT STDMETHODCALLTYPE AddFilter(CLSID clsid, LPCWSTR name, IKWFilterWrapper** out) override;
    HRESULT STDMETHODCALLTYPE InsertFilter(CLSID clsid, LPCWSTR name, IKWFilterWrapper** out, LONG position) override;
    HRESULT STDMETHODCALLTYPE RemoveFilter(IKWFilterWrapper* wrapper) override;
    HRESULT STDMETHODCALLTYPE RemoveAllFilters() override;
    HRESULT STDMETHODCALLTYPE MoveFilter(IKWFilterWrapper* wrapper, LONG offset) override;
    HRESULT STDMETHODCALLTYPE SetBypassAll(BOOL bypass) override;
    HRESULT STDMETHODCALLTYPE GetPresetCount(LONG* count) override;
    HRESULT STDMETHODCALLTYPE GetPresetName(LONG id, LPWSTR name, LONG size) override;
    HRESULT STDMETHODCALLTYPE SelectPreset(LONG id) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG* id) override;
    HRESULT STDMETHODCALLTYPE GetPackageInfo(tKWFXPACKAGEINFO* info) override;
    HRESULT STDMETHODCALLTYPE SetPackageInfo(const tKWFXPACKAGEINFO* info) override;
    HRESULT STDMETHODCALLTYPE EnumFilters(IKwEnumFilterWrappers** out) override;
    HRESULT STDMETHODCALLTYPE SetClearOnLoadError(BOOL clear) override;
    HRESULT STDMETHODCALLTYPE SetReportLoadErrors(BOOL report) override;
    HRESULT STDMETHODCALLTYPE SetAutomationCallback(KWFXAUTOMATIONPROC callback, void* context) override;

    // What the plug-in nodes ask of their chain.
    LONG GetGraphProperty(DWORD id) override;
    void ClearBypassAll() override { bypassAll_ = FALSE; }
    IReferenceClock* GetReferenceClock() override { return syncSource_; }
    KWFXAUTOMATIONPROC GetAutomationCallback(void** context) override;
    IKWGraphBuilder* GraphObject() override { return this; }
    void ReportStreamFault(HRESULT code, BOOL dropout) override;
    // The end of the chain: a finished sample goes to the client (notification 3).
    void OnOutputSample(IMediaSample* sample) override;

    CRITICAL_SECTION* StreamLock() override { return &lock_; }

    // The render path's per-block hold (never waited for) and the blocks it found held.
    BOOL TryBeginStreamBlock();
    void EndStreamBlock() { LeaveCriticalSection(&lock_); }
    LONG BusyBlockCount() const { return busyBlocks_.load(); }

    // Buffers lost or replaced by silence since the graph was made.
    LONG DropoutCount() const { return dropouts_.load(); }
    CKwSamplePool* Pool() const { return pool_; }
    const tKWGRAPHNODE* FirstNode() const { return filters_; }
    // The chain as its dialogs see it.
    IKwChainDlgGraph* DialogView() { return &dialogGraph_; }

private:
    friend class CKwChainDlgGraph;
    ~CKwGraphBuilder() override;
    void Configure();
    // The pool's buffer size from the input format and the buffer duration.
    void ComputeBufferProps();
    void MakePresets();
    void Notify(DWORD code, ULONG_PTR a = 0, ULONG_PTR b = 0, ULONG_PTR c = 0, ULONG_PTR d = 0);
    HRESULT AddPlugIn(IBaseFilter* filter, const CLSID& clsid, LPCWSTR name, IKWFilterWrapper** out, LONG position,
                      bool insert);
    void Restore(bool wasConnected, bool wasRunning);
    void Renumber();
    void SetName(const WCHAR* name);
    void FreeNode(tKWGRAPHNODE* node);
    tKWGRAPHNODE* FindNode(IKWFilterWrapper* wrapper, LONG* index);

    DWORD version_ = 3;
    std::atomic<DWORD> connected_{0};
    std::atomic<BOOL> running_{FALSE};
    BOOL dialogOpen_ = FALSE;
    BOOL loaded_ = FALSE;
    BOOL startPending_ = FALSE;
    std::atomic<BOOL> outputStartPending_{FALSE};
    std::atomic<BOOL> startMarkLost_{FALSE};
    BOOL clearOnLoadError_ = TRUE;
    BOOL reportLoadErrors_ = FALSE;
    BOOL skipInitConfig_ = FALSE;
    LONGLONG mediaTime_ = 0;
    LONGLONG framesDelivered_ = 0;
    WCHAR description_[KWGRAPH_DESCRIPTION_SIZE] = {};
    // Two locks: lock_ is held while a buffer streams and while an edit changes what streams
    // (the render path only ever tries it); editLock_ keeps edits, saves and loads apart, and
    // is what they hold while they call into plug-ins that are not streaming yet (creating
    // one, saving its settings). Taken in that order: editLock_, then lock_.
    CRITICAL_SECTION lock_;
    CRITICAL_SECTION editLock_;
    std::atomic<LONG> busyBlocks_{0};
    WCHAR name_[KWGRAPH_NAME_SIZE] = {};
    LONGLONG bufferDuration_ = 3000000;
    AM_MEDIA_TYPE* inputType_ = nullptr;
    AM_MEDIA_TYPE* outputType_ = nullptr;
    ALLOCATOR_PROPERTIES bufferProps_{};
    CKwSamplePool* pool_ = nullptr;
    CKwMemAllocator* poolAllocator_ = nullptr;
    CKwSourceProxy* headInput_ = nullptr;
    CKwInputPin* tailOutput_ = nullptr;
    tKWGRAPHNODE* filters_ = nullptr;
    std::atomic<LONG> filterCount_{0};
    LONG maxFilters_ = -1;
    DWORD allocatorMode_ = 0;
    KWGRAPHNOTIFYPROC notify_ = nullptr;
    void* notifyContext_ = nullptr;
    BOOL bypassAll_ = FALSE;
    BOOL separateOutput_ = FALSE;
    LONG presetCount_ = 0;
    LONG currentPreset_ = 0;
    tKWGRAPHPRESET* presets_ = nullptr;
    tKWFXPACKAGEINFO* packageInfo_ = nullptr;
    IReferenceClock* syncSource_ = nullptr;
    std::atomic<KWFXAUTOMATIONPROC> automation_{nullptr};
    std::atomic<void*> automationContext_{nullptr};
    // The first fault of the buffer being delivered, and every dropout ever.
    std::atomic<HRESULT> streamFault_{S_OK};
    std::atomic<LONG> dropouts_{0};
    CKwChainDlgGraph dialogGraph_{this};
};

class CKwFilterWrapper final : public KwComObject<IKWFilterWrapper> {
public:
    // In a chain: the graph's node, which holds the first reference. Stand-alone: no node until
    // Init makes its own.
    explicit CKwFilterWrapper(tKWGRAPHNODE* node) : node_(node) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWFilterWrapper);
    }
    HRESULT STDMETHODCALLTYPE Init(IBaseFilter* filter) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE Reserved6(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(DWORD id, void* out) override;
    HRESULT STDMETHODCALLTYPE SetValue(DWORD id, const DWORD* value) override;
    HRESULT STDMETHODCALLTYPE GetFilterName(LPWSTR name) override;
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPages(tKWPROPPAGEENTRY** table, LONG* count) override;
    HRESULT STDMETHODCALLTYPE GetPresetCount(LONG* count) override;
    HRESULT STDMETHODCALLTYPE GetPresetName(LONG index, LPWSTR name, LONG size) override;
    HRESULT STDMETHODCALLTYPE SelectPreset(LONG index) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG* index) override;
    HRESULT STDMETHODCALLTYPE SavePreset(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE DeletePreset(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE SetBypass(BOOL bypass) override;
    HRESULT STDMETHODCALLTYPE GetBypass() override;

    tKWGRAPHNODE* Node() const { return node_; }
    // The graph removed the plug-in: every later call answers E_UNEXPECTED.
    void ClearNode() { node_ = nullptr; }

private:
    ~CKwFilterWrapper() override;
    CKwFxNode* FxNode() const { return node_ ? node_->filter : nullptr; }

    BOOL standalone_ = FALSE;
    tKWGRAPHNODE* node_;
};

// The chain's wrappers as they stood when the enumerator was made (each with a reference), so
// that a plug-in removed meanwhile cannot leave the enumerator on a freed node.
class CKwEnumFilterWrappers final : public KwComObject<IKwEnumFilterWrappers> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwEnumFilterWrappers);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWFilterWrapper** items, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IKwEnumFilterWrappers**) override { return E_NOTIMPL; }

    // Null when memory for the item list cannot be had.
    static CKwEnumFilterWrappers* Create(const tKWGRAPHNODE* first, LONG count);

private:
    CKwEnumFilterWrappers() = default;
    ~CKwEnumFilterWrappers() override;
    ULONG position_ = 0;
    ULONG count_ = 0;
    IKWFilterWrapper** items_ = nullptr;
};
