// The two small objects around every plug-in of a chain: the source proxy (a filter that is its
// own output pin, pushing samples into the plug-in) and the input pin object (a filter that is
// its own input pin, taking the plug-in's output on to the next plug-in or back to the graph).
// Both negotiate a format the plug-in accepts and convert on the way in and out. Also the
// enumerators the proxies and the node hand out. Connection runs on the graph's thread;
// samples flow on the caller's thread (or a plug-in's own thread when it delivers from one).
#pragma once

#include <atomic>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/samplepool.h"

class CKwFxNode;
struct tKWRESAMPLEINSTANCE;

class CKwProxyFilterBase : public IBaseFilter, public IPin {
public:
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IBaseFilter: the plug-in only ever talks to these objects as pins.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

    virtual int SetConnection(const AM_MEDIA_TYPE* streamType, CKwMemAllocator* allocator) = 0;
    virtual void SetBypassFlag(BOOL bypass);
    BOOL GetBypassFlag() const { return bypass_.load(); }

    // A new sample (one reference) holding `sample` converted from one format to another;
    // with no destination the sample itself with a reference added; null when no sample can
    // be had or the formats cannot be converted.
    // A copy that fails leaves silence of the expected length in the new sample and counts a
    // dropout; a sample that cannot be had is reported as lost.
    IMediaSample* ConvertSample(IMediaSample* sample, const AM_MEDIA_TYPE* source, const AM_MEDIA_TYPE* destination);
    // The next buffer starts a new stream: the resampler forgets what came before.
    void ResetStream() { resetPending_ = true; }

    // What the connection left behind, for the node and the tests.
    const AM_MEDIA_TYPE* StreamFormat() const { return stream_; }
    const AM_MEDIA_TYPE* AlternativeFormat() const { return alternative_; }
    const AM_MEDIA_TYPE* CandidateFormat() const { return candidate_; }
    const AM_MEDIA_TYPE* ConversionTarget() const { return target_; }
    BOOL ConvertFlag() const { return convert_; }
    BOOL IsConnected() const { return connected_; }
    CKwMemAllocator* AllocatorObject() const { return allocator_; }
    IMemAllocator* Allocator() const { return memAllocator_; }
    CKwFxNode* Node() const { return node_; }

protected:
    CKwProxyFilterBase(CKwFxNode* node, PIN_DIRECTION dir);
    virtual ~CKwProxyFilterBase();
    // Searches a format the peer accepts, starting from `start`: S_OK with *winner null when it
    // takes `start` itself, S_OK with a new type in *winner, or S_FALSE when nothing is taken.
    HRESULT NegotiateFormat(IPin* peer, const AM_MEDIA_TYPE* start, AM_MEDIA_TYPE** winner);
    // A new allocator of the pool for buffers of the same frame count in another format.
    // Buffers of the same duration in another format, with room for every step of the
    // conversion into it (and for the extra frames of an upward rate change).
    void RebuildAllocator(const AM_MEDIA_TYPE* from, const AM_MEDIA_TYPE* to);
    void TakeAllocator(CKwMemAllocator* allocator);
    void ReleaseAllocator();
    static void Replace(AM_MEDIA_TYPE*& field, AM_MEDIA_TYPE* value);
    void Fault(HRESULT code, BOOL dropout);
    // The resampler for a rate change from src to dstRate, opened (or reopened for other
    // formats) on first use and cleared at a new run or a discontinuity.
    tKWRESAMPLEINSTANCE* Resampler(const WAVEFORMATEX& src, DWORD dstRate, bool discontinuity);

    std::atomic<LONG> refs_{0};
    BOOL connected_ = FALSE;
    std::atomic<BOOL> bypass_{FALSE};  // read by a plug-in's own delivering thread too
    PIN_DIRECTION dir_;
    WCHAR name_[MAX_FILTER_NAME] = {};
    AM_MEDIA_TYPE* stream_ = nullptr;
    AM_MEDIA_TYPE* alternative_ = nullptr;
    AM_MEDIA_TYPE* candidate_ = nullptr;
    BOOL convert_ = FALSE;
    AM_MEDIA_TYPE* target_ = nullptr;
    IPin* connectedPin_ = nullptr;
    CKwFxNode* node_;
    CKwMemAllocator* allocator_ = nullptr;
    IMemAllocator* memAllocator_ = nullptr;
    LONG frames_ = 0;  // frames per buffer of the allocator, in the format it was sized for
    tKWRESAMPLEINSTANCE* resampler_ = nullptr;
    std::vector<BYTE> resampleScratch_;  // the source of a downward rate change, filtered there
    DWORD resampleFrom_ = 0;
    DWORD resampleTo_ = 0;
    WORD resampleTag_ = 0;
    WORD resampleBits_ = 0;
    WORD resampleChannels_ = 0;
    std::atomic<bool> resetPending_{false};
};

class CKwSourceProxy;

class CKwInputPin final : public CKwProxyFilterBase, public IMemInputPin {
public:
    CKwInputPin(CKwFxNode* node, CKwSourceProxy* next);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return CKwProxyFilterBase::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return CKwProxyFilterBase::Release(); }

    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return E_NOTIMPL; }

    int SetConnection(const AM_MEDIA_TYPE* streamType, CKwMemAllocator* allocator) override;
    // Connects the plug-in's output pin to this pin; 1 when connected, else 0. With a chain
    // output format of its own, `type` receives the format the chain emits.
    int ConnectPluginOutput(AM_MEDIA_TYPE* type, IBaseFilter* filter);
    int DisconnectPluginOutput();
    void LinkNext(CKwSourceProxy* next);
    // Carries a sample past the plug-in, in the format this pin would have emitted.
    void BypassDeliver(IMediaSample* sample);

    BOOL OutputNegotiated() const { return outputNegotiated_; }
    CKwSourceProxy* NextSourceProxy() const { return next_; }

private:
    friend class CKwSourceProxy;
    ~CKwInputPin() override;
    void PassOn(IMediaSample* sample);
    HRESULT NegotiateOutputFormat(IPin* outputPin);
    void SetConnectionFormat(const AM_MEDIA_TYPE* type);

    WAVEFORMATEX connectionFormat_{};
    BOOL matchChannels_ = FALSE;
    BOOL flushing_ = FALSE;
    CKwSourceProxy* next_ = nullptr;
    CKwSourceProxy* pairedSource_ = nullptr;
    IPin* pluginOutput_ = nullptr;
    BOOL outputNegotiated_ = FALSE;
    AM_MEDIA_TYPE* savedStream_ = nullptr;
    CKwMemAllocator* previousAllocator_ = nullptr;
};

class CKwSourceProxy final : public CKwProxyFilterBase {
public:
    CKwSourceProxy(CKwFxNode* node, CKwInputPin* inputPin);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

    int SetConnection(const AM_MEDIA_TYPE* streamType, CKwMemAllocator* allocator) override;
    void SetBypassFlag(BOOL bypass) override;
    HRESULT NotifyPeerAllocator();
    // Pushes one sample into the plug-in (past it while bypassed); always S_OK.
    HRESULT DeliverSample(IMediaSample* sample);

    CKwInputPin* PairedInputPin() const { return paired_; }

private:
    friend class CKwInputPin;
    ~CKwSourceProxy() override;

    CKwInputPin* paired_;
    IMemInputPin* pluginInput_ = nullptr;
};

// Enumerators over what the node and the proxies hand out; each starts with no reference.
class CKwEnumFilters final : public KwComObject<IEnumFilters> {
public:
    // Holds its own reference on each filter.
    CKwEnumFilters(IBaseFilter** filters, ULONG count);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IEnumFilters);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumFilters**) override { return E_NOTIMPL; }

private:
    ~CKwEnumFilters() override;
    ULONG position_ = 0;
    ULONG count_ = 0;
    IBaseFilter** items_ = nullptr;
};

class CKwEnumMediaTypes final : public KwComObject<IEnumMediaTypes> {
public:
    // Keeps its own copy of the type; every Next hands out a further copy that the caller frees.
    explicit CKwEnumMediaTypes(const AM_MEDIA_TYPE* type);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IEnumMediaTypes);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes**) override { return E_NOTIMPL; }

private:
    ~CKwEnumMediaTypes() override;
    ULONG position_ = 0;
    ULONG count_ = 0;
    AM_MEDIA_TYPE** items_ = nullptr;
};
