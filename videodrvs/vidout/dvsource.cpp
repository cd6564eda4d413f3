// The DV source filter, its output pin, allocator and samples.
#include "videodrvs/vidout/dvsource.h"

#include <chrono>
#include <cstring>
#include <new>

#include "kernel/foundation/debug.h"
#include "platform/mmreg.h"
#include "videodrvs/vidout/vidoutdrv.h"

namespace {

constexpr DWORD AM_GBF_NOWAIT = 4;
// The failure codes are written as unsigned hex and cast, because their top bit is set and the
// value would not fit a positive HRESULT; FAILED tests that same bit.
constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211u);
constexpr HRESULT VFW_E_SIZENOTSET = static_cast<HRESULT>(0x80040212u);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020Fu);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210u);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020Du);
constexpr HRESULT VFW_E_TIMEOUT = static_cast<HRESULT>(0x8004022Eu);
constexpr HRESULT VFW_E_NOT_INPUT_PIN = static_cast<HRESULT>(0x80040208u);
constexpr HRESULT VFW_E_NO_TYPES = static_cast<HRESULT>(0x80040207u);
constexpr HRESULT VFW_E_NO_TRANSPORT = static_cast<HRESULT>(0x80040215u);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = static_cast<HRESULT>(0x80040251u);
// The top bit is clear, so this is a success code: FAILED is false for it, and a caller that needs
// to know the stop time is missing has to compare against it explicitly.
constexpr HRESULT VFW_S_NO_STOP_TIME = static_cast<HRESULT>(0x00040270u);

}  // namespace

// One pooled buffer with its per-frame metadata. A sample does not delete itself at zero
// references; it goes back to the allocator's free list and is handed out again, so its address
// and buffer stay fixed while its metadata changes with each use.
class CKwMiniSample final : public IMediaSample {
public:
    CKwMiniSample(CKwMiniAllocator* allocator, BYTE* buffer, LONG size) : allocator_(allocator), buffer_(buffer), size_(size) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IMediaSample) return E_NOINTERFACE;
        *out = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // Defined after CKwMiniAllocator, because it calls into that class and needs the full
    // definition.
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = buffer_;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetSize() override { return size_; }
    // The flags decide what is reported, not the stored numbers, which may be left over from an
    // earlier use. With a start but no stop, the stop is given as start + 1: a start of 400000
    // yields 400001 and the success code VFW_S_NO_STOP_TIME.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        if (!hasStart_) return VFW_E_SAMPLE_TIME_NOT_SET;
        if (start) *start = start_;
        if (!hasStop_) {
            if (stop) *stop = start_ + 1;
            return VFW_S_NO_STOP_TIME;
        }
        if (stop) *stop = stop_;
        return S_OK;
    }
    // A null start clears both times, even when a stop is passed, so a stop without a start is
    // never recorded.
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
        hasStart_ = start != nullptr;
        hasStop_ = start && stop;
        if (start) start_ = *start;
        if (start && stop) stop_ = *stop;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL sync) override {
        sync_ = sync != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) override {
        preroll_ = preroll != FALSE;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return length_; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override {
        // Keeps length_ within 0..size_, so a reader that trusts the actual length stays inside
        // the buffer. A rejected value leaves the old length in place.
        if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
        length_ = length;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
        // S_FALSE with a null type is the DirectShow way of saying that the media type has not
        // changed since the connection was made.
        if (!type) return E_POINTER;
        *type = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL d) override {
        discontinuity_ = d != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override {
        if (!hasMediaTime_) return VFW_E_MEDIA_TIME_NOT_SET;
        if (start) *start = mediaStart_;
        if (stop) *stop = mediaStop_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) override {
        // Media times are kept as a pair: if either pointer is null, the sample is marked as
        // having none.
        hasMediaTime_ = start && stop;
        if (hasMediaTime_) mediaStart_ = *start, mediaStop_ = *stop;
        return S_OK;
    }

    // Called by the allocator's Take on each hand-out, so times, flags and length from the
    // previous frame do not leak into the next. The time values themselves stay behind, hidden by
    // the cleared has-flags.
    void Reset() {
        hasStart_ = hasStop_ = hasMediaTime_ = sync_ = preroll_ = discontinuity_ = false;
        length_ = 0;
    }

private:
    // Zero means the sample is in the pool. Take raises it to 1 for the receiver, and the drop
    // back to zero is what returns the sample.
    std::atomic<ULONG> refs_{0};
    CKwMiniAllocator* allocator_;
    BYTE* buffer_;
    LONG size_;
    LONG length_ = 0;
    REFERENCE_TIME start_ = 0, stop_ = 0;
    LONGLONG mediaStart_ = 0, mediaStop_ = 0;
    bool hasStart_ = false, hasStop_ = false, hasMediaTime_ = false;
    bool sync_ = false, preroll_ = false, discontinuity_ = false;
};

// A fixed pool of samples carved out of one page block. Commit builds the pool, Take and
// ReleaseBuffer move samples out and back, and Decommit tears it down, at once or when the last
// outstanding sample returns. lock_ guards the pool state, and available_ wakes waiters when a
// sample comes back or the pool is decommitted.
class CKwMiniAllocator final : public IMemAllocator {
public:
    CKwMiniAllocator() { VidOut_ObjectCreated(); }
    ~CKwMiniAllocator() {
        FreeSamples();
        // The block outlives a decommit and is given back here, so that a later Commit can offer
        // it for reuse.
        VidOut_ReleasePages(block_);
        VidOut_ObjectDestroyed();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IMemAllocator) return E_NOINTERFACE;
        *out = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        if (!request || !actual) return E_POINTER;
        std::lock_guard<std::mutex> lock(lock_);
        if (request->cbAlign < 1) return E_INVALIDARG;
        // Sizes may change only while the pool is decommitted and no sample is out, since Commit
        // lays the samples out from these values.
        if (committed_) return VFW_E_ALREADY_COMMITTED;
        if (out_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
        props_ = *request;
        // Makes the next Commit rebuild the pool even if samples from the previous layout still
        // exist.
        changed_ = true;
        *actual = props_;
        actual->cbBuffer = props_.cbBuffer - props_.cbPrefix;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) override {
        if (!props) return E_POINTER;
        std::lock_guard<std::mutex> lock(lock_);
        *props = props_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        std::lock_guard<std::mutex> lock(lock_);
        if (committed_) return S_OK;
        // A commit that arrives while samples are still out cancels the pending teardown. If the
        // properties have not changed, the old pool is kept and the outstanding samples return to
        // it as usual.
        decommitPending_ = false;
        if (props_.cBuffers < 1 || props_.cbBuffer < 1 || props_.cbAlign < 1) return VFW_E_SIZENOTSET;
        if (changed_ || samples_.empty()) {
            if (out_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
            FreeSamples();
            // Each sample's slot is its prefix followed by its data. With cbBuffer 144000 and
            // cbPrefix 16 the stride is 144016, and sample 2 has its data at 16 + 2 * 144016 =
            // 288048 from the start of the block.
            const size_t stride = size_t(props_.cbBuffer) + size_t(props_.cbPrefix);
            const size_t total = stride * size_t(props_.cBuffers);
            // The current block is passed in and the same pointer may come back, so the old one is
            // released only when the result differs. On failure block_ is left unchanged and the
            // pool stays uncommitted.
            void* b = VidOut_ReservePages(block_, total, 0, FALSE, nullptr, nullptr);
            if (!b) return E_OUTOFMEMORY;
            if (b != block_) VidOut_ReleasePages(block_);
            block_ = static_cast<BYTE*>(b);
            for (LONG k = 0; k < props_.cBuffers; ++k) {
                auto* s = new (std::nothrow)
                    CKwMiniSample(this, block_ + size_t(props_.cbPrefix) + size_t(k) * stride, props_.cbBuffer);
                if (!s) return E_OUTOFMEMORY;
                samples_.push_back(s);
                free_.push_back(s);
            }
            changed_ = false;
        }
        committed_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Decommit() override {
        std::lock_guard<std::mutex> lock(lock_);
        if (!committed_) return S_OK;
        committed_ = false;
        // Samples in use cannot be deleted under their holders, so the teardown is left to the
        // ReleaseBuffer call that brings out_ to zero.
        if (out_ > 0)
            decommitPending_ = true;
        else
            FreeSamples();
        // Threads blocked in Take must wake now; they see committed_ false and return
        // VFW_E_NOT_COMMITTED instead of waiting for a sample that will not be handed out.
        available_.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) override {
        return Take(sample, (flags & AM_GBF_NOWAIT) ? 0 : -1);
    }
    // Reached from CKwMiniSample::Release at zero references. It can delete the very sample being
    // released, when that is the last one out and a decommit is pending.
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override {
        std::lock_guard<std::mutex> lock(lock_);
        auto* s = static_cast<CKwMiniSample*>(sample);
        --out_;
        free_.push_back(s);
        if (decommitPending_ && out_ == 0) {
            FreeSamples();
            decommitPending_ = false;
        }
        available_.notify_all();
        return S_OK;
    }

    // The timeout has three meanings: negative waits without limit, zero just looks, and positive
    // waits that many milliseconds. GetBuffer uses -1 or 0, while the filter passes its own limits
    // through MiniAllocator_GetBuffer.
    HRESULT Take(IMediaSample** sample, int timeoutMs) {
        if (!sample) return E_POINTER;
        *sample = nullptr;
        std::unique_lock<std::mutex> lock(lock_);
        // Being decommitted also ends the wait, which is why committed_ has to be tested again
        // before the free list is used.
        auto ready = [&] { return !committed_ || !free_.empty(); };
        if (timeoutMs < 0)
            available_.wait(lock, ready);
        else if (timeoutMs > 0)
            available_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        // Tested before the free list, because while a decommit is pending free_ can still hold
        // samples that must not go out.
        if (!committed_) return VFW_E_NOT_COMMITTED;
        if (free_.empty()) return VFW_E_TIMEOUT;
        CKwMiniSample* s = free_.back();  // last in, first out
        free_.pop_back();
        ++out_;
        s->Reset();
        s->AddRef();
        *sample = s;
        return S_OK;
    }

private:
    // Deletes the sample objects but not the page block. The caller holds lock_ or is the
    // destructor, and no sample may be out, since samples_ lists outstanding ones as well.
    void FreeSamples() {
        for (CKwMiniSample* s : samples_) delete s;
        samples_.clear();
        free_.clear();
    }

    std::atomic<ULONG> refs_{1};
    std::mutex lock_;
    std::condition_variable available_;
    ALLOCATOR_PROPERTIES props_{};
    bool committed_ = false, decommitPending_ = false, changed_ = false;
    std::vector<CKwMiniSample*> samples_;
    std::vector<CKwMiniSample*> free_;
    int out_ = 0;
    BYTE* block_ = nullptr;
};

ULONG CKwMiniSample::Release() {
    // The count is kept in a local because ReleaseBuffer may delete this object; no member may be
    // touched after that call.
    const ULONG n = --refs_;
    if (n == 0) allocator_->ReleaseBuffer(this);
    return n;
}

HRESULT MiniAllocator_GetBuffer(CKwMiniAllocator* allocator, IMediaSample** sample, int timeoutMs) {
    return allocator->Take(sample, timeoutMs);
}

// --- the output pin ----------------------------------------------------------------------

namespace {

const char16_t kPinName[] = u"Output";

// Enumerates at most one media type: the pin's connected type, or nothing when it was given a null
// pointer.
class OneType final : public IEnumMediaTypes {
public:
    explicit OneType(const AM_MEDIA_TYPE* type) : type_(type) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IEnumMediaTypes) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (!types) return E_POINTER;
        ULONG n = 0;
        if (type_ && count > 0 && !done_) {
            // The structure and its format block are separate task-memory allocations that the
            // caller owns and frees. The format is copied so that the caller never frees the pin's
            // own info_.
            auto* t = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
            if (!t) return E_OUTOFMEMORY;
            *t = *type_;
            t->pUnk = nullptr;
            t->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(type_->cbFormat));
            if (t->pbFormat) std::memcpy(t->pbFormat, type_->pbFormat, type_->cbFormat);
            types[n++] = t;
            done_ = true;
        }
        if (fetched) *fetched = n;
        // S_OK means the full count was delivered. Asking for 2 returns one type and S_FALSE, and
        // asking again returns none and S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        if (count) done_ = true;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        done_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes**) override { return E_NOTIMPL; }

private:
    std::atomic<ULONG> refs_{1};
    const AM_MEDIA_TYPE* type_;
    bool done_ = false;
};

}  // namespace

CKwMiniPin::CKwMiniPin(CKwMiniFilter* filter) : filter_(filter) {}

CKwMiniPin::~CKwMiniPin() {
    if (peer_) Disconnect();
}

HRESULT CKwMiniPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IPin) return E_NOINTERFACE;
    *out = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
}
// The pin has no count of its own. A reference to the pin is a reference to the filter, which owns
// the pin and deletes it in its destructor, so the pin lives as long as anyone holds either of
// them.
ULONG CKwMiniPin::AddRef() { return filter_->AddRef(); }
ULONG CKwMiniPin::Release() { return filter_->Release(); }

// The size test must be exact: Connect copies sizeof(DVINFO) bytes from pbFormat on the strength
// of this check. A mismatch gives S_FALSE, which is a success code, so callers compare with S_OK
// rather than use FAILED.
HRESULT CKwMiniPin::QueryAccept(const AM_MEDIA_TYPE* t) {
    return t && t->majortype == MEDIATYPE_Interleaved && t->subtype == MEDIASUBTYPE_dvsd &&
                   t->formattype == FORMAT_DvInfo && t->cbFormat == sizeof(DVINFO) && t->pbFormat
               ? S_OK
               : S_FALSE;
}

// Connects in stages: check state, direction and type, let the peer accept, then agree on an
// allocator. Members are assigned only after every step has succeeded, so a failed attempt leaves
// this pin unconnected. There is no type negotiation; the caller must supply the type.
HRESULT CKwMiniPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) return E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    FILTER_STATE state = State_Stopped;
    filter_->GetState(0, &state);
    if (state != State_Stopped) return VFW_E_NOT_STOPPED;
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    if (FAILED(receivePin->QueryDirection(&dir)) || dir != PINDIR_INPUT) return VFW_E_NOT_INPUT_PIN;
    if (!type) return VFW_E_NO_TYPES;
    if (QueryAccept(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = receivePin->ReceiveConnection(this, type);
    if (FAILED(hr)) return hr;
    IMemInputPin* input = nullptr;
    if (FAILED(receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
        // The peer has already accepted the connection, so from here on each failure must also
        // disconnect it, or it would believe it is still connected to this pin.
        receivePin->Disconnect();
        return VFW_E_NO_TRANSPORT;
    }
    ALLOCATOR_PROPERTIES want{};
    hr = input->GetAllocatorRequirements(&want);
    CKwMiniAllocator* allocator = nullptr;
    if (SUCCEEDED(hr)) {
        // Zero is taken as no alignment wish; SetProperties refuses anything below 1.
        if (want.cbAlign == 0) want.cbAlign = 1;
        allocator = new (std::nothrow) CKwMiniAllocator();
        if (!allocator) hr = E_OUTOFMEMORY;
    }
    ALLOCATOR_PROPERTIES got{};
    if (SUCCEEDED(hr)) hr = allocator->SetProperties(&want, &got);
    // FALSE tells the receiver that the samples are not read-only, so it may modify them in place.
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
    if (FAILED(hr)) {
        if (allocator) allocator->Release();
        input->Release();
        receivePin->Disconnect();
        return hr;
    }
    peer_ = receivePin;
    peer_->AddRef();
    // The interface pointer from QueryInterface and the allocator's initial reference pass to the
    // members here; Disconnect releases both.
    input_ = input;
    allocator_ = allocator;
    // The shallow copy still points at the caller's format block, which may go away after the
    // call. The block is therefore copied into info_, and pbFormat is redirected there.
    type_ = *type;
    type_.pUnk = nullptr;
    std::memcpy(&info_, type->pbFormat, sizeof info_);
    type_.pbFormat = reinterpret_cast<BYTE*>(&info_);
    sampleSize_ = type->lSampleSize;
    return S_OK;
}

HRESULT CKwMiniPin::Disconnect() {
    KwDebugString(const_cast<char*>("CKwMiniPin::Disconnect\n"), FALSE, KWDEBUG_TOFILE);
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->Release();
    peer_ = nullptr;
    if (input_) input_->Release();
    input_ = nullptr;
    if (allocator_) allocator_->Release();
    allocator_ = nullptr;
    type_ = AM_MEDIA_TYPE{};
    return S_OK;
}

HRESULT CKwMiniPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = peer_;
    // The caller's pointer has already been set to null in this case, so it is valid to read even
    // on failure.
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
}

HRESULT CKwMiniPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    *type = type_;
    // The struct copy carries a pointer to the pin's info_. It is replaced by a fresh allocation,
    // because the caller is expected to free the format block.
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof info_));
    if (!type->pbFormat) return E_OUTOFMEMORY;
    std::memcpy(type->pbFormat, &info_, sizeof info_);
    return S_OK;
}

HRESULT CKwMiniPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    std::memset(info, 0, sizeof *info);
    info->pFilter = filter_;
    // The reference belongs to the caller, who releases info->pFilter when done.
    filter_->AddRef();
    info->dir = PINDIR_OUTPUT;
    std::memcpy(info->achName, kPinName, sizeof kPinName);
    return S_OK;
}

HRESULT CKwMiniPin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = PINDIR_OUTPUT;
    return S_OK;
}

HRESULT CKwMiniPin::QueryId(LPWSTR* id) {
    // The id is returned in task memory that the caller frees. The 256 bytes hold 128 UTF-16
    // units, and zeroing them leaves the rest of the buffer after the name blank.
    if (!id) return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(256));
    if (!*id) return E_OUTOFMEMORY;
    std::memset(*id, 0, 256);
    std::memcpy(*id, kPinName, sizeof kPinName);
    return S_OK;
}

HRESULT CKwMiniPin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    *types = new (std::nothrow) OneType(peer_ ? &type_ : nullptr);
    return *types ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKwMiniPin::QueryInternalConnections(IPin**, ULONG* count) {
    if (count) *count = 0;
    return E_NOTIMPL;
}

HRESULT CKwMiniPin::BeginFlush() {
    flushing_ = true;
    return S_OK;
}
HRESULT CKwMiniPin::EndFlush() {
    flushing_ = false;
    return S_OK;
}

// Links the filter's state to the buffer pool: Pause commits it before any frame can be taken, and
// Stop decommits it.
HRESULT CKwMiniPin::Active(BOOL active) {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return active ? allocator_->Commit() : allocator_->Decommit();
}

// --- the filter --------------------------------------------------------------------------

CKwMiniFilter::CKwMiniFilter() {
    VidOut_ObjectCreated();
    ResetFormat();
    const char16_t name[] = u"DV Source Filter";
    std::memcpy(name_, name, sizeof name);
}

CKwMiniFilter::~CKwMiniFilter() {
    // The streaming thread uses pin_ and clock_, so it has to be joined before either is released.
    Stop();
    if (clock_) clock_->Release();
    delete pin_;
    VidOut_ObjectDestroyed();
}

// Separate from the constructor so that a failed pin allocation can be reported. Calling it again
// is harmless and keeps the existing pin.
HRESULT CKwMiniFilter::Init() {
    if (pin_) return S_OK;
    pin_ = new (std::nothrow) CKwMiniPin(this);
    return pin_ ? S_OK : E_OUTOFMEMORY;
}

void CKwMiniFilter::ResetFormat() {
    frameSize_ = 0;
    duration_ = 0;
    sequencesPerHalf_ = 0;
    bytesPerHalf_ = 0;
    is625_ = FALSE;
    sampleRate_ = 0;
    minimumSamples_ = 0;
    // The four words are two pairs, one for each audio block: source at 0 and 2, control at 1 and
    // 3. Pause overwrites these defaults with the connected format's values.
    aaux_[0] = aaux_[2] = DV_AAUX_SOURCE;
    aaux_[1] = aaux_[3] = DV_AAUX_CONTROL;
    streamTime_ = 0;
    frameCounter_ = 0;
    delivered_ = 0;
}

HRESULT CKwMiniFilter::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IPersist && iid != IID_IMediaFilter && iid != IID_IBaseFilter)
        return E_NOINTERFACE;
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
}
ULONG CKwMiniFilter::AddRef() { return ++refs_; }
ULONG CKwMiniFilter::Release() {
    const ULONG n = --refs_;
    if (n == 0) {
        // Destroying the pin releases its peer, which may in turn add and release references on
        // the pin and thereby on this filter. Starting from 1, such a pair goes to 2 and back to 1
        // instead of reaching zero and deleting twice.
        refs_ = 1;
        delete this;
    }
    return n;
}

HRESULT CKwMiniFilter::GetClassID(CLSID* id) {
    if (!id) return E_POINTER;
    *id = GUID_NULL;
    return S_OK;
}

// Leaving Stopped is where the work is done: commit the pool, derive the frame layout from the
// connected DVINFO, zero the counters and start the thread. From Running it merely changes the
// state; the streaming thread does not look at state_ and keeps sending queued frames.
HRESULT CKwMiniFilter::Pause() {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (state_ != State_Stopped) {
        state_ = State_Paused;
        return S_OK;
    }
    if (!pin_ || !pin_->IsConnected() || !pin_->Allocator()) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = pin_->Active(TRUE);
    if (FAILED(hr)) return hr;
    const DVINFO& info = pin_->ConnectionInfo();
    aaux_[0] = info.dwDVAAuxSrc;
    aaux_[1] = info.dwDVAAuxCtl;
    aaux_[2] = info.dwDVAAuxSrc1;
    aaux_[3] = info.dwDVAAuxCtl1;
    // Bit 21 of the audio source word selects the system: 0x00200000 gives 625/50 and a clear bit
    // gives 525/60. Duration, sequence count and byte count all follow from it.
    is625_ = (info.dwDVAAuxSrc >> 21) & 1;
    // In 100-nanosecond units: 400000 is 40 ms, or 25 frames a second, and 333666 is about 33.37
    // ms, or 29.97 frames a second.
    duration_ = is625_ ? 400000 : 333666;
    sequencesPerHalf_ = is625_ ? 6 : 5;
    bytesPerHalf_ = is625_ ? 72000 : 60000;
    // A connection type without a sample size falls back to two halves: 144000 bytes for 625/50,
    // 120000 for 525/60.
    frameSize_ = int(pin_->SampleSize() ? pin_->SampleSize() : ULONG(2 * bytesPerHalf_));
    // Bits 27 to 29 carry the sampling code. For example 0x08000000 gives 1 and so 44100 Hz; codes
    // of 2 and above are treated as 32000 Hz.
    const DWORD smp = (info.dwDVAAuxSrc >> 27) & 7;
    sampleRate_ = smp == 0 ? 48000 : smp == 1 ? 44100 : 32000;
    DvFrame_SampleLimits(sampleRate_, is625_, &minimumSamples_, nullptr);
    streamTime_ = 0;
    frameCounter_ = 0;
    delivered_ = 0;
    if (!threadStarted_) {
        // Cleared before the thread starts, because the previous Stop left it set and the new
        // thread would exit on its first wake.
        quit_ = false;
        thread_ = std::thread([this] { StreamingThread(); });
        threadStarted_ = true;
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT CKwMiniFilter::Run(REFERENCE_TIME) {
    if (state_ == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    state_ = State_Running;
    return S_OK;
}

HRESULT CKwMiniFilter::Stop() {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (state_ == State_Stopped) return S_OK;
    state_ = State_Stopped;
    // Wake anyone waiting for a sample: the allocator is decommitted below.
    if (threadStarted_) {
        {
            std::lock_guard<std::mutex> q(queueLock_);
            quit_ = true;
            // The thread waits on wakeSignalled_, not on quit_, so setting quit_ alone would leave
            // it asleep and the join below would never return.
            wakeSignalled_ = true;
        }
        wake_.notify_all();
        thread_.join();
        threadStarted_ = false;
    }
    ReleaseQueue();
    // Follows the join and the queue release, so the queued samples are already back in the pool.
    // The decommit can then free it at once, unless the receiver still holds some.
    if (pin_) pin_->Active(FALSE);
    ResetFormat();
    return S_OK;
}

HRESULT CKwMiniFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT CKwMiniFilter::SetSyncSource(IReferenceClock* clock) {
    IReferenceClock* c = nullptr;
    // QueryInterface supplies the reference that clock_ keeps. It is taken before the old clock is
    // released, so setting the same clock again cannot destroy it in between. A null clock simply
    // removes the current one.
    if (clock && FAILED(clock->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&c)))) return E_UNEXPECTED;
    if (clock_) clock_->Release();
    clock_ = c;
    return S_OK;
}

HRESULT CKwMiniFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    *clock = clock_;
    if (clock_) clock_->AddRef();
    return S_OK;
}

HRESULT CKwMiniFilter::EnumPins(IEnumPins**) { return E_NOTIMPL; }

HRESULT CKwMiniFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    // The id is compared with the same name that QueryId hands out, so an id from there finds the
    // pin again.
    if (!id || std::u16string(id) != kPinName || !pin_) return VFW_E_NOT_FOUND;
    return pin_->QueryInterface(IID_IPin, reinterpret_cast<void**>(pin));
}

HRESULT CKwMiniFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    std::memcpy(info->achName, name_, sizeof name_);
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
}

HRESULT CKwMiniFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR) {
    graph_ = graph;  // not referenced: the graph holds the filter
    return S_OK;
}

HRESULT CKwMiniFilter::QueryVendorInfo(LPWSTR* info) {
    if (!info) return E_POINTER;
    const char16_t vendor[] = u"Vantorel";
    *info = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof vendor));
    if (!*info) return E_OUTOFMEMORY;
    std::memcpy(*info, vendor, sizeof vendor);
    return S_OK;
}

HRESULT CKwMiniFilter::GetPinCount(int* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CKwMiniFilter::GetPin(int index, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (index != 0 || !pin_) return E_NOINTERFACE;
    return pin_->QueryInterface(IID_IPin, reinterpret_cast<void**>(pin));
}

// Drops the frames not yet sent and also withdraws a pending wake. Releasing a sample takes the
// allocator's lock while queueLock_ is held, so code under the allocator's lock must not take
// queueLock_.
HRESULT CKwMiniFilter::Flush() {
    std::lock_guard<std::mutex> q(queueLock_);
    for (IMediaSample* s : queue_) s->Release();
    queue_.clear();
    wakeSignalled_ = false;
    return S_OK;
}

// Unlike Flush, this leaves wakeSignalled_ alone.
void CKwMiniFilter::ReleaseQueue() {
    std::lock_guard<std::mutex> q(queueLock_);
    for (IMediaSample* s : queue_) s->Release();
    queue_.clear();
}

// Copies one frame into a pooled sample, patches its date, video and audio data there, and queues
// it for StreamingThread. The caller's frame is not altered. stateLock_ is held throughout, so
// Stop cannot decommit the pool or reset the format midway, and may have to wait for this call.
HRESULT CKwMiniFilter::DeliverFrame(const BYTE* frame, int size, DWORD flags, DvClock* clock,
                                    const DvVauxOverride* vaux, IKwDVAudioSource* audio, const WAVEFORMATEX* format,
                                    LONGLONG start, int count) {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
    if (!frame || size < frameSize_) return VFW_E_BUFFER_OVERFLOW;
    CKwMiniAllocator* allocator = pin_->Allocator();
    IMediaSample* sample = nullptr;
    // A zero timeout tries first without blocking; VFW_E_TIMEOUT then means that every sample is
    // queued or still with the receiver.
    HRESULT hr = MiniAllocator_GetBuffer(allocator, &sample, 0);
    if (hr == VFW_E_TIMEOUT) {
        if (flags & DVDELIVER_NOWAIT) return S_FALSE;
        {
            std::lock_guard<std::mutex> q(queueLock_);
            // The pool may be exhausted by frames queued with DVDELIVER_NOWAKE that the thread has
            // not been told about. It must be woken here, or no sample would come free during the
            // wait.
            wakeSignalled_ = true;
        }
        wake_.notify_all();
        // A device that stopped taking frames must not hold the caller (the host's render and
        // user-interface threads wait on this call under their own locks): wait two frame
        // durations at most, then drop the frame.
        const int waitMs = int(2 * duration_ / 10000) + 1;
        hr = MiniAllocator_GetBuffer(allocator, &sample, waitMs);
        if (hr == VFW_E_TIMEOUT) {
            ++dropped_;
            return VIDOUT_E_FRAMEDROPPED;
        }
    }
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The frame size comes from the connection type and the buffer size from the receiver's
    // requirements, so the two can disagree; this check protects the copy below.
    if (sample->GetSize() < frameSize_) {
        sample->Release();
        return VFW_E_BUFFER_OVERFLOW;
    }
    std::memcpy(data, frame, size_t(frameSize_));
    sample->SetActualDataLength(frameSize_);
    if (clock) DvFrame_WriteDateTime(clock, data);
    if (vaux) DvFrame_OverrideVaux(vaux, data);
    // Silence takes precedence over audio when both flags are set. With neither, or without a
    // source or format, the sound already in the frame is left as it is.
    if (flags & DVDELIVER_SILENCE) {
        // Counted by delivery: the streaming thread's frame counter lags behind the frames
        // queued ahead of it, and the 525/60 sample pattern must run on frame by frame.
        hr = DvFrame_WriteSilence(data, delivered_, sampleRate_, minimumSamples_,
                                  sequencesPerHalf_, aaux_[0], aaux_[1], aaux_[2], aaux_[3]);
    } else if ((flags & DVDELIVER_AUDIO) && audio && format) {
        hr = S_OK;
        if (format->nChannels == 0 || format->nBlockAlign == 0) hr = VIDOUT_E_AUDIOFORMAT;
        const size_t bytes = size_t(count) * format->nBlockAlign;
        if (SUCCEEDED(hr) && audioBuffer_.size() < bytes) audioBuffer_.resize(bytes);
        int copied = 0;
        if (SUCCEEDED(hr)) {
            // Zeroed first so that a source that fills less than count leaves silence after its
            // data rather than sound from an earlier frame.
            std::memset(audioBuffer_.data(), 0, bytes);
            hr = audio->Read(start, count, audioBuffer_.data(), &copied);
        }
        DvAudioBuffer buffers[2];
        if (SUCCEEDED(hr)) {
            const int n = DvFrame_PrepareAudio(format, audioBuffer_.data(), count, buffers);
            // Zero buffers means the format cannot be used. A second buffer is passed on only when
            // two were prepared.
            hr = n == 0 ? VIDOUT_E_AUDIOFORMAT
                        : DvFrame_WriteAudio(&buffers[0], n == 2 ? &buffers[1] : nullptr, data, frameSize_);
        }
    }
    if (FAILED(hr)) {
        sample->Release();
        return hr;
    }
    // Advanced only once the frame is complete, so a failed frame does not use up a step of the
    // sample pattern.
    ++delivered_;
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(FALSE);
    {
        std::lock_guard<std::mutex> q(queueLock_);
        queue_.push_back(sample);
        // A caller can queue several frames with DVDELIVER_NOWAKE and start them together with a
        // later call that omits it. The flag is set under queueLock_ so the thread cannot miss the
        // wake between its test and its wait.
        if (!(flags & DVDELIVER_NOWAKE)) wakeSignalled_ = true;
    }
    if (!(flags & DVDELIVER_NOWAKE)) wake_.notify_all();
    return S_OK;
}

// Sends one queued frame per pass, stamped with stream and media time. It takes queueLock_ only to
// fetch the frame, so DeliverFrame can go on queueing while the receiver is busy, and it never
// takes stateLock_, which Stop holds while joining it.
void CKwMiniFilter::StreamingThread() {
    for (;;) {
        IMediaSample* sample = nullptr;
        {
            std::unique_lock<std::mutex> q(queueLock_);
            wake_.wait(q, [&] { return wakeSignalled_; });
            wakeSignalled_ = false;
            // Tested before the queue, so frames still waiting at shutdown are released below
            // rather than sent.
            if (quit_) break;
            // A wake need not mean a frame: DeliverFrame also signals when the pool is exhausted,
            // and all samples may be with the receiver then.
            if (queue_.empty()) continue;
            sample = queue_.front();
            queue_.pop_front();
            // One signal may stand for several frames. Setting it again makes the next pass run
            // without waiting for another delivery.
            if (!queue_.empty()) wakeSignalled_ = true;
        }
        REFERENCE_TIME now = 0;
        if (clock_) clock_->GetTime(&now);
        REFERENCE_TIME t = streamTime_.load();
        // Behind the clock: the stream jumps to the clock's time, one frame number is skipped,
        // and the sample says so.
        if (clock_ && now > t) {
            t = now;
            streamTime_ = t;
            ++frameCounter_;
            sample->SetDiscontinuity(TRUE);
        } else {
            sample->SetDiscontinuity(FALSE);
        }
        REFERENCE_TIME stop = t + duration_;
        sample->SetTime(&t, &stop);
        LONGLONG mediaStart = LONGLONG(frameCounter_.load()), mediaStop = mediaStart + 1;
        sample->SetMediaTime(&mediaStart, &mediaStop);
        ++frameCounter_;
        IMemInputPin* input = pin_->Input();
        // Counts only frames the receiver took with S_OK; S_FALSE and errors are not counted, and
        // the loop goes on after either.
        if (input && input->Receive(sample) == S_OK) ++sent_;
        // Gives up the queue's reference. If the receiver kept one of its own, the sample returns
        // to the pool when that is released.
        sample->Release();
        streamTime_ = t + duration_;
    }
    ReleaseQueue();
}
