// The plug-in node: the one-filter graph that a plug-in of an FX chain joins. It keeps the
// plug-in's interfaces, owns the source proxy and input pin object around it, connects, runs
// and stops it, reports stream states to the chain's automation callback, lists and selects
// its presets, writes and reads its record in the chain's stream and builds the catalogue of
// its property pages. Every call into the plug-in is guarded: a plug-in that faults is marked
// failed, bypassed and never called again. One thread at a time (the chain's).
#pragma once

#include "kernel/foundation/errors.h"
#include "kernel/foundation/pagesite.h"
#include "kernel/plugins/comhelpers.h"
#include "kernel/plugins/proxypins.h"
#include "platform/proppage.h"

// Chain properties the node and its proxies ask of their chain.
constexpr DWORD KWGRAPHPROP_BYPASSALL = 4;
constexpr DWORD KWGRAPHPROP_SEPARATEOUTPUT = 5;

// Automation announcement codes.
constexpr DWORD KWFXAUTO_ATTACH = 0;
constexpr DWORD KWFXAUTO_DETACH = 1;
constexpr DWORD KWFXAUTO_OPEN = 2;
constexpr DWORD KWFXAUTO_CLOSE = 3;
constexpr DWORD KWFXAUTO_RUN = 4;
constexpr DWORD KWFXAUTO_STOP = 5;
constexpr DWORD KWFXAUTO_TIME = 6;          // a buffer of zero duration enters the plug-in
constexpr DWORD KWFXAUTO_TIMEDURATION = 7;  // a buffer with a duration enters the plug-in

// Kernel result codes of a plug-in record's load.
constexpr HRESULT KWERR_PLUGINNOTINSTALLED = static_cast<HRESULT>(0x8004E084u);
constexpr HRESULT KWERR_PLUGINPRESETNOTLOADED = static_cast<HRESULT>(0x0004E009);

struct IKWGraphBuilder;
using KWFXAUTOMATIONPROC = LONG (*)(IKWGraphBuilder* graph, DWORD code, void* context, LONG nodeIndex,
                                    IMediaParams* params, IMediaParamInfo* info, DWORD word1, DWORD word2,
                                    DWORD word3, DWORD word4, DWORD word5);

// What a node needs of the chain that owns it. The chain implements it; a node made without a
// chain (the stand-alone filter wrapper) has none and does without.
class IKwFxGraphHost {
public:
    virtual LONG GetGraphProperty(DWORD id) = 0;
    virtual void ClearBypassAll() = 0;
    virtual IReferenceClock* GetReferenceClock() = 0;
    virtual KWFXAUTOMATIONPROC GetAutomationCallback(void** context) = 0;
    // The chain object the automation callback is told about (null for a stand-in chain).
    virtual IKWGraphBuilder* GraphObject() = 0;
    // A plug-in refused a buffer (code) or a buffer was lost or silenced on the way (dropout).
    // Called on whichever thread carries the audio.
    virtual void ReportStreamFault(HRESULT code, BOOL dropout) = 0;
    // The last node's finished samples; the chain adds its own reference when it keeps one.
    virtual void OnOutputSample(IMediaSample* sample) = 0;
    // The lock a buffer streams through the chain under (null: none), for what the streaming
    // thread reads per buffer (the bypass flags).
    virtual CRITICAL_SECTION* StreamLock() { return nullptr; }

protected:
    ~IKwFxGraphHost() = default;
};

class CKwPropPageSite;

struct tKWPROPPAGEENTRY {
    PROPPAGEINFO info;
    IBaseFilter* object;  // no reference held
    LONG index;           // -1 until set up
    IPropertyPage* page;
    CLSID clsid;
    BOOL active;
    BOOL show;
    CKwPropPageSite* site;
};

class CKwPropPageSite final : public KwPageSiteAnswers<KwComObject<IPropertyPageSite>> {
public:
    explicit CKwPropPageSite(IKwFxGraphHost* graph) : graph_(graph) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPageSite);
    }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD) override { return S_OK; }

private:
    ~CKwPropPageSite() override = default;
    IKwFxGraphHost* graph_;  // kept, not used
};

class CKwFxNode final : public IFilterGraph {
public:
    explicit CKwFxNode(IKwFxGraphHost* graph);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override;
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) override;
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }

    int PreparePins(const AM_MEDIA_TYPE* type, CKwMemAllocator* allocator);
    int Connect(AM_MEDIA_TYPE* type, void* unused);
    int Disconnect();
    int Open(const AM_MEDIA_TYPE* type, CKwFxNode* next);
    int Close(BOOL hadNext);
    int Run(REFERENCE_TIME start);
    int Pause();
    int Stop();
    // Before a buffer enters the plug-in: tells the chain's automation callback its start,
    // duration and discontinuity. The callback's result, or S_FALSE when nothing was called.
    LONG AnnounceTime(REFERENCE_TIME start, REFERENCE_TIME duration, BOOL discontinuity);
    // Offers the plug-in's automation interfaces to the chain's callback (kept only when it
    // accepts them), and takes them back.
    void AttachAutomation();
    void DetachAutomation();
    CKwSourceProxy* GetSourceProxy() const { return sourceProxy_; }
    CKwInputPin* GetInputPinObject() const { return inputPin_; }

    LONG GetPresetCount();
    int GetPresetName(LONG index, LPWSTR buffer, LONG capacity);
    int SelectPreset(LONG index);
    LONG GetCurrentPreset() const { return currentPreset_; }
    HRESULT SavePreset(LPCWSTR name);
    HRESULT DeletePreset(LPCWSTR name);

    LONG GetPropertyPages(tKWPROPPAGEENTRY** table);
    int ShowPage(HWND parent, POINT topLeft, LONG index);

    HRESULT Save(IStream* stream);
    HRESULT GetSizeMax(ULARGE_INTEGER* size);
    HRESULT Load(IStream* stream);

    // For the chain that owns the node, which took the first reference when it made it: tears
    // the plug-in down and gives that reference back. (A node whose count stayed 0 would be
    // destroyed by any plug-in that adds and releases a reference on its graph.)
    void Destroy();

    LONG index = 0;  // position in the chain, kept by the chain
    IKwFxGraphHost* Graph() const { return graph_; }
    IBaseFilter* Filter() const { return filter_; }
    const WCHAR* Name() const { return info_.achName; }
    BOOL IsConnected() const { return connected_; }
    BOOL HasAutomation() const { return params_ != nullptr; }
    // The plug-in's automation interfaces as the automation callback receives them (the plug-in
    // answered their ids, so the pointers are those interfaces).
    IMediaParams* Params() const { return reinterpret_cast<IMediaParams*>(params_); }
    IMediaParamInfo* ParamInfo() const { return reinterpret_cast<IMediaParamInfo*>(paramInfo_); }
    // A plug-in that faulted: bypassed for good and never called again.
    BOOL IsFailed() const { return failed_; }
    // Runs f (a call into the plug-in) guarded; false, with the node failed, when it faulted,
    // and false without calling when the node failed before.
    template <class F>
    bool Call(F&& f);

private:
    ~CKwFxNode();
    void MarkFailed();
    void TearDown();
    void Announce(DWORD code, LONGLONG time);
    LONG BuiltInPresetCount();
    void FreePages();
    friend class CKwSourceProxy;

    std::atomic<LONG> refs_{0};
    IKwFxGraphHost* graph_;
    CKwSourceProxy* sourceProxy_ = nullptr;
    IPin* sourcePin_ = nullptr;
    CKwInputPin* inputPin_ = nullptr;
    IPin* inputPinPin_ = nullptr;
    IBaseFilter* filter_ = nullptr;
    IMediaFilter* mediaFilter_ = nullptr;
    IKwPlugInPresets* presets_ = nullptr;
    IPersistStream* persist_ = nullptr;
    LONG currentPreset_ = -1;
    IPin* pluginInput_ = nullptr;
    FILTER_INFO info_{};
    tKWPROPPAGEENTRY* pages_ = nullptr;
    LONG pageCount_ = 0;
    LONG pageWidth_ = 0;
    LONG pageHeight_ = 0;
    BOOL connected_ = FALSE;
    IUnknown* params_ = nullptr;  // IMediaParams
    IUnknown* paramInfo_ = nullptr;  // IMediaParamInfo
    REFERENCE_TIME runStart_ = 0;
    BOOL failed_ = FALSE;
};

template <class F>
bool CKwFxNode::Call(F&& f) {
    if (failed_) return false;
    if (KwPlugIn_Guarded(f)) return true;
    MarkFailed();
    return false;
}
