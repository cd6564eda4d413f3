// A small audio effect plug-in for the host's tests, linked once per behaviour (testfxmode.cpp
// names it; this file is compiled once for all of them):
// a gain on 16-bit samples with presets, pages, automation and saved state; one that takes
// only 16-bit mono; one that refuses every format; one that holds buffers back; one that
// faults in Receive; one that delivers from a thread of its own; a gain at 22,050 Hz only;
// one that leaves a marker file when it is made; one that puts out a constant; a gain whose
// buffers come back one byte short; a delay of one buffer.
// The gain variants work on 16-bit PCM and on 32-bit float samples.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "kernel/plugins/tests/plugins/testfx.h"
#include "platform/proppage.h"
#include "platform/sync.h"

// Builds a DirectShow filter with one input and one output pin, whose behaviour is picked by
// kMode. The host takes a Filter from the factory, lists its pins and offers formats, which
// Accepts records and Takes judges. Samples sent to the input pin go through Receive to Process,
// which changes, holds, queues or swallows them, and Deliver hands them to the pin connected
// downstream. Stop and EndOfStream call Drain, which sends on the samples in held_ or waits for
// the worker's queue to empty. The pins share the filter's reference count, and ITestFx lets a
// test steer the filter and read back what it saw.
#define TESTFX_EXPORT extern "C" __attribute__((visibility("default")))

// The behaviour of this library, from the one file built per library.
extern const int g_testFxMode;

namespace {

const int& kMode = g_testFxMode;
// Counts live Filter and Page objects. Enumerators and pins need no count here, since a reference
// on either one holds a reference on the filter.
std::atomic<LONG> g_live{0};

// Returns null for anything but an audio type with a WAVEFORMATEX block of at least 18 bytes, the
// size of that structure. The result points into the type's own block, so it is valid just as long
// as that block is.
const WAVEFORMATEX* Format(const AM_MEDIA_TYPE* t) {
    if (!t || !(t->majortype == MEDIATYPE_Audio) || !(t->formattype == FORMAT_WaveFormatEx) || !t->pbFormat ||
        t->cbFormat < 18)
        return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(t->pbFormat);
}

class Filter;

// The input side of the filter. It lives inside the Filter and forwards its references there, so a
// host that holds the pin keeps the whole filter alive.
class InPin final : public IPin, public IMemInputPin {
public:
    explicit InPin(Filter* f) : f_(f) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
        *dir = PINDIR_INPUT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

    // A plain back pointer without a reference: the pin is a member of the filter, and a counted
    // pointer would keep the filter from ever reaching zero.
    Filter* f_;
    IPin* peer_ = nullptr;
    // Kept with a reference until another allocator replaces it or the filter goes; Disconnect
    // leaves it in place.
    IMemAllocator* allocator_ = nullptr;
};

// The output side, which starts connections and refuses to receive them. It shares the filter's
// count in the same way as InPin.
class OutPin final : public IPin {
public:
    explicit OutPin(Filter* f) : f_(f) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Connect(IPin* receive, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
        *dir = PINDIR_OUTPUT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    Filter* f_;
    IPin* peer_ = nullptr;
    // The peer's sample interface, held with a reference next to peer_; Deliver sends through it.
    IMemInputPin* peerInput_ = nullptr;
};

// Walks the filter's two pins. It holds a reference on the filter, because the pins it hands out
// are members of that filter.
class PinEnum final : public KwComObject<IEnumPins> {
public:
    PinEnum(Filter* f);  // made with the one reference its creator hands out
    ~PinEnum();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IEnumPins);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins**) override { return E_NOTIMPL; }

private:
    Filter* f_;
    int pos_ = 0;
};

class Filter final : public IBaseFilter,
                     public IPersistStream,
                     public IKwPlugInPresets,
                     public ISpecifyPropertyPages,
                     public IMediaParams,
                     public IMediaParamInfo,
                     public IMediaParamsSetUICallback,
                     public ITestFx {
public:
    // The pins get this while the filter is still being built, which works because their
    // constructors do no more than store the pointer.
    Filter() : in_(this), out_(this) {
        ++g_live;
        // The class the host must never create from a saved chain leaves proof when it is.
        if (kMode == kFxMarker)
            if (const char* path = std::getenv("TESTFX_MARKER"))
                if (FILE* f = std::fopen(path, "w")) std::fclose(f);
    }
    // The worker is stopped first: it still delivers what is queued, and that needs the output
    // pin's connection, which is released further down. Samples left in held_ are released without
    // being delivered. graph_ is not released, since JoinFilterGraph took no reference on it.
    ~Filter() {
        StopWorker();
        for (IMediaSample* s : held_) s->Release();
        if (uiCallback_) uiCallback_->Release();
        if (in_.peer_) in_.peer_->Release();
        if (in_.allocator_) in_.allocator_->Release();
        if (out_.peer_) out_.peer_->Release();
        if (out_.peerInput_) out_.peerInput_->Release();
        --g_live;
    }

    // The host sees presets, property pages and automation in the kFxGain mode alone. The
    // persistence and ITestFx interfaces are there in every mode, so a test can reach any variant.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        void* face = nullptr;
        if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
            face = static_cast<IBaseFilter*>(this);
        else if (iid == IID_IPersistStream) face = static_cast<IPersistStream*>(this);
        else if (iid == IID_ITestFx) face = static_cast<ITestFx*>(this);
        else if (kMode == kFxGain && iid == IID_IKwPlugInPresets) face = static_cast<IKwPlugInPresets*>(this);
        else if (kMode == kFxGain && iid == IID_ISpecifyPropertyPages) face = static_cast<ISpecifyPropertyPages*>(this);
        else if (kMode == kFxGain && iid == IID_IMediaParams)
            face = static_cast<IMediaParams*>(this);
        else if (kMode == kFxGain && iid == IID_IMediaParamInfo)
            face = static_cast<IMediaParamInfo*>(this);
        else if (kMode == kFxGain && iid == IID_IMediaParamsSetUICallback)
            face = static_cast<IMediaParamsSetUICallback*>(this);
        *out = face;
        if (!face) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = --refs_;
        if (!n) delete this;
        return ULONG(n);
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = TestFx_ClassId(kMode);
        return S_OK;
    }
    // Sends on held buffers, or waits until the worker has delivered its queue, so none of those
    // are still in the filter when Stop returns.
    HRESULT STDMETHODCALLTYPE Stop() override {
        Drain();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
        *pins = new PinEnum(this);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
        *info = FILTER_INFO{};
        // Indexed by kMode, so the order must follow the mode numbers, with an empty name for the
        // unused 0. A new mode needs its entry here.
        const char16_t* names[] = {u"",           u"Test Gain",   u"Test Mono",      u"Test Refuser", u"Test Hold",
                                   u"Test Fault", u"Test Thread", u"Test Half Rate", u"Test Marker",  u"Test DC",
                                   u"Test Trim",  u"Test Delay",  u"Test Latency",   u"Test Sink",
                                   u"Test Slow Join"};
        // Two bytes per character and one more character for the terminator: "Test Gain" has 9
        // characters and copies 20 bytes.
        std::memcpy(info->achName, names[kMode], 2 * (std::char_traits<char16_t>::length(names[kMode]) + 1));
        info->pGraph = graph_;
        // The caller gets a reference of its own on the graph and has to release it.
        if (graph_) graph_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR) override {
        // A null graph means the filter is leaving, so the gate holds up joining and not removal.
        if (kMode == kFxSlowJoin && graph) WaitAtTheGate();
        // Stored without a reference: the graph holds its filters, and a counted pointer back
        // would make a cycle.
        graph_ = graph;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    // S_OK means there are unsaved changes, so a host that asks is told to save each time.
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Load(IStream* s) override {
        float g = 0;
        ULONG got = 0;
        // The state is one 4-byte float. A short read fails before gain_ is changed, so the former
        // gain stays.
        if (FAILED(s->Read(&g, 4, &got)) || got != 4) return E_FAIL;
        gain_ = g;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* s, BOOL) override {
        const float g = gain_;
        // A save that breaks off halfway: two of the gain's four bytes reach the stream before the
        // error is returned.
        if (extra_ == kTestFxSaveFails) {
            s->Write(&g, 2, nullptr);
            return E_FAIL;
        }
        // extra_ makes the state longer or shorter than the gain. With 3, seven bytes go out: the
        // gain and three of 0xEE. With -2, two bytes of 0xEE go out and no gain. With -4 or less,
        // nothing is written and the save still succeeds.
        const LONG total = 4 + extra_;
        std::vector<BYTE> bytes(size_t(total > 0 ? total : 0), 0xEE);
        if (total >= 4) std::memcpy(bytes.data(), &g, 4);
        return bytes.empty() ? S_OK : s->Write(bytes.data(), ULONG(bytes.size()), nullptr);
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        // Stays at 4 whatever SetSaveExtra was given, so a positive extra makes Save write more
        // than is announced here.
        size->QuadPart = 4;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Reserved() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresetName(LONG index, LPWSTR name, LONG capacity) override {
        const char16_t* names[] = {u"Unity", u"Half", u"Quiet"};
        // Indexes 0 to 2 exist, and S_FALSE past them ends a host's listing. The capacity is in
        // characters; 8 leaves room for the longest name, which takes 6 with its terminator.
        if (index < 0 || index > 2 || capacity < 8) return S_FALSE;
        std::memcpy(name, names[index], 2 * (std::char_traits<char16_t>::length(names[index]) + 1));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SelectPreset(LONG index) override {
        // In the same order as the names in GetPresetName: index 1 is "Half" and sets 0.5.
        const float gains[] = {1.0f, 0.5f, 0.1f};
        if (index < 0 || index > 2) return E_INVALIDARG;
        gain_ = gains[index];
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override {
        pages->cElems = 2;
        // The array is allocated with CoTaskMemAlloc because the caller takes it over and frees it
        // with CoTaskMemFree.
        pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
        pages->pElems[0] = TestFx_PageClassId(1);
        pages->pElems[1] = TestFx_PageClassId(2);
        return S_OK;
    }

    void STDMETHODCALLTYPE SetGain(float g) override { gain_ = g; }
    void STDMETHODCALLTYPE SetReceiveResult(HRESULT result) override { receiveResult_ = result; }
    // The gain effect's automation: one parameter (its gain, a real number) whose envelope
    // segments are queued as the host adds them and dropped as it flushes them.
    LONG STDMETHODCALLTYPE QueuedSegments(MP_ENVELOPE_SEGMENT* out, LONG max) override {
        std::lock_guard<std::mutex> lock(segmentLock_);
        const LONG n = LONG(segments_.size());
        for (LONG i = 0; i < std::min(n, max); ++i) out[i] = segments_[size_t(i)];
        return n;
    }

    HRESULT STDMETHODCALLTYPE GetParam(DWORD index, float* value) override {
        if (index != 0 || !value) return E_INVALIDARG;
        *value = gain_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetParam(DWORD index, float value) override {
        if (index != 0) return E_INVALIDARG;
        gain_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddEnvelope(DWORD index, DWORD count, MP_ENVELOPE_SEGMENT* segments) override {
        if (index != 0 || !segments) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(segmentLock_);
        // Segments are kept in the order they arrive. They are a record for QueuedSegments to
        // read; Process works with gain_ and does not look at them.
        segments_.insert(segments_.end(), segments, segments + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FlushEnvelope(DWORD index, REFERENCE_TIME start, REFERENCE_TIME end) override {
        if (index != 0) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(segmentLock_);
        // Drops the segments that lie wholly inside the span, both ends included. Flushing 100 to
        // 200 removes one from 120 to 200 and keeps one from 150 to 250, which reaches past the
        // end.
        std::erase_if(segments_, [&](const MP_ENVELOPE_SEGMENT& g) { return g.rtStart >= start && g.rtEnd <= end; });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(GUID, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD index, MP_PARAMINFO* info) override {
        if (index != 0 || !info) return E_INVALIDARG;
        *info = MP_PARAMINFO{};
        // The structure was cleared first, so the minimum stays 0 and the gain is described as
        // running from 0 to 2 with 1 as neutral. SetParam stores what it is given without holding
        // it to that range.
        info->mpType = MPT_FLOAT;
        info->mopCaps = MP_CURVE_JUMP | MP_CURVE_LINEAR | MP_CURVE_SQUARE | MP_CURVE_INVSQUARE;
        info->mpdMaxValue = 2.0f;
        info->mpdNeutralValue = 1.0f;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetParamText(DWORD, WCHAR**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE SetUICallback(IMediaParamsUICallback* callback) override {
        std::lock_guard<std::mutex> lock(uiLock_);
        // The new callback gets its reference before the old one loses its own, so registering the
        // same object twice can't destroy it in between. Null takes the callback out and is not
        // counted as a registration.
        if (callback) {
            callback->AddRef();
            ++uiRegistrations_;
        }
        if (uiCallback_) uiCallback_->Release();
        uiCallback_ = callback;
        return S_OK;
    }
    // The pointer comes back without a reference added for the caller, so it is good for
    // comparing, or for use while the registration stands.
    IMediaParamsUICallback* STDMETHODCALLTYPE UiCallback() override {
        std::lock_guard<std::mutex> lock(uiLock_);
        return uiCallback_;
    }
    LONG STDMETHODCALLTYPE UiRegistrations() override { return uiRegistrations_; }
    // Plays a user's edit: sets the gain, then has the given number of threads report it, each
    // with 200 rounds of begin, change and end. Four threads make 800 rounds. S_FALSE means no
    // callback was registered, though the gain is set even then; otherwise the first result other
    // than S_OK comes back.
    HRESULT STDMETHODCALLTYPE EditGain(float gain, LONG threads) override {
        IMediaParamsUICallback* callback = nullptr;
        {
            std::lock_guard<std::mutex> lock(uiLock_);
            callback = uiCallback_;
            // A reference taken under the lock keeps the callback alive if SetUICallback replaces
            // it meanwhile. The calls themselves run with the lock released, so the host may call
            // back into SetUICallback without a deadlock.
            if (callback) callback->AddRef();
        }
        gain_ = gain;
        if (!callback) return S_FALSE;
        std::atomic<HRESULT> first{S_OK};
        auto tell = [&] {
            for (int i = 0; i < 200; ++i) {
                DWORD index = 0;
                float value = gain;
                HRESULT hr = callback->ParamsBeginCapture(1, &index);
                if (hr == S_OK) hr = callback->ParamsChanged(1, &index, &value);
                if (hr == S_OK) hr = callback->ParamsEndCapture(1, &index);
                // The exchange succeeds just while first is still S_OK, so later failures don't
                // replace the earliest. ok is set afresh each round because a failed exchange
                // overwrites it with the value found.
                HRESULT ok = S_OK;
                if (hr != S_OK) first.compare_exchange_strong(ok, hr);
                // Holding the callback while telling it, as a plug-in's editor thread does.
                callback->AddRef();
                callback->Release();
            }
        };
        std::vector<std::thread> workers;
        for (LONG i = 0; i < threads; ++i) workers.emplace_back(tell);
        // The threads use this call's locals by reference, so they must have ended before the
        // callback is released and the function returns.
        for (std::thread& w : workers) w.join();
        callback->Release();
        return first.load();
    }
    HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID*, DWORD*) override { return E_NOTIMPL; }
    float STDMETHODCALLTYPE Gain() override { return gain_; }
    void STDMETHODCALLTYPE SetSaveExtra(LONG bytes) override { extra_ = bytes; }
    LONG STDMETHODCALLTYPE Received() override { return received_; }
    // Lists the well-formed formats the input pin was offered, refused ones included, and returns
    // how many there were even when max is smaller.
    LONG STDMETHODCALLTYPE Offers(WAVEFORMATEX* formats, LONG max) override {
        std::lock_guard<std::mutex> lock(lock_);
        for (LONG i = 0; i < max && i < LONG(offers_.size()); ++i) formats[i] = offers_[size_t(i)];
        return LONG(offers_.size());
    }
    // Unlike UiCallback, this adds a reference, which the caller has to release. Null when no
    // allocator was set.
    IMemAllocator* STDMETHODCALLTYPE InputAllocator() override {
        if (in_.allocator_) in_.allocator_->AddRef();
        return in_.allocator_;
    }
    void STDMETHODCALLTYPE Drain() override {
        if (kMode == kFxOwnThread) {
            std::unique_lock<std::mutex> lock(lock_);
            // An empty queue is not enough: the worker takes a sample off before delivering it,
            // and busy_ covers that gap. Drain must not be called from inside the worker's own
            // delivery, where busy_ stays set until the delivery returns.
            drained_.wait(lock, [&] { return queue_.empty() && !busy_; });
            return;
        }
        std::vector<IMediaSample*> held;
        // The list is emptied before anything is delivered, so a call back into the filter from
        // downstream finds no sample that is already on its way.
        held.swap(held_);
        for (IMediaSample* s : held) {
            Deliver(s);
            s->Release();
        }
    }

    bool Accepts(const AM_MEDIA_TYPE* type) {
        const WAVEFORMATEX* f = Format(type);
        if (!f) return false;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // Recorded before it is judged, so a test also sees the formats that were turned down.
            // QueryAccept and ReceiveConnection on the input pin both come through here, so one
            // format may be listed twice.
            offers_.push_back(*f);
        }
        return Takes(*f);
    }

    // The base rule is 16-bit PCM or 32-bit float, which refuses 24-bit PCM, for example. The mono
    // and half-rate modes narrow it to 16-bit PCM with one channel, or at 22,050 Hz with any
    // number of channels.
    static bool Takes(const WAVEFORMATEX& f) {
        const bool pcm16 = f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16;
        const bool float32 = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32;
        switch (kMode) {
        case kFxRefuseAll: return false;
        case kFxMono16: return pcm16 && f.nChannels == 1;
        case kFxHalfRate: return pcm16 && f.nSamplesPerSec == 22050;
        default: return pcm16 || float32;
        }
    }
    // Keeps what Process needs of the agreed format: which sample type to compute with, and the
    // bytes per frame for the look-ahead's length.
    void Connected(const WAVEFORMATEX& f) {
        isFloat_ = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
        blockAlign_ = f.nBlockAlign;
    }

    void Deliver(IMediaSample* s) {
        // With no connection downstream the sample goes nowhere. The peer's result is not passed
        // back to whoever sent the sample in.
        if (out_.peerInput_) out_.peerInput_->Receive(s);
    }

    HRESULT Process(IMediaSample* s) {
        // Counted before the set result is looked at, so refused samples are in the number too.
        // Only a failure code turns the sample away; a success code such as S_FALSE lets it be
        // processed.
        ++received_;
        if (FAILED(receiveResult_)) return receiveResult_;
        switch (kMode) {
        case kFxFaulting: {
            // The fault the host must survive: a write to an unmapped page.
            // The address is read at run time, so the compiler sees no constant bad pointer.
            volatile std::uintptr_t unmapped = 0x30;
            *reinterpret_cast<volatile int*>(unmapped) = 1;
            return S_OK;
        }
        case kFxHoldBack:
            // Two buffers of latency: the pool must grow while they are held.
            s->AddRef();
            held_.push_back(s);
            // With buffers A, B and C, the first two stay here and C sends A out. B and C leave
            // through Drain. The reference taken on arrival is given back after the delivery,
            // which lets the buffer return to its pool.
            if (held_.size() > 2) {
                IMediaSample* oldest = held_.front();
                held_.erase(held_.begin());
                Deliver(oldest);
                oldest->Release();
            }
            return S_OK;
        case kFxDc: {
            // A constant that never decays: the chain never falls silent.
            BYTE* p = nullptr;
            s->GetPointer(&p);
            // Both branches write a quarter of full scale: 0.25 as a float, and 8192 of 32768 as a
            // 16-bit sample.
            if (isFloat_) {
                auto* v = reinterpret_cast<float*>(p);
                for (LONG i = 0, n = s->GetActualDataLength() / 4; i < n; ++i) v[i] = 0.25f;
            } else {
                auto* v = reinterpret_cast<short*>(p);
                for (LONG i = 0, n = s->GetActualDataLength() / 2; i < n; ++i) v[i] = 8192;
            }
            Deliver(s);
            return S_OK;
        }
        case kFxDelay: {
            // A delay line of one buffer: each buffer goes out carrying the one before it.
            BYTE* p = nullptr;
            s->GetPointer(&p);
            const size_t n = size_t(s->GetActualDataLength());
            // On the first buffer, or when the length changes, the line starts again with zeros,
            // which are silence in both sample types. That buffer goes out silent, and what the
            // line held before is dropped.
            if (delayed_.size() != n) delayed_.assign(n, 0);
            // One swap does both halves of the work: the former buffer moves into the sample and
            // the new one into the line.
            for (size_t i = 0; i < n; ++i) std::swap(p[i], delayed_[i]);
            Deliver(s);
            return S_OK;
        }
        case kFxLatency: {
            // A look-ahead: the first frames are held back, then each buffer goes out as long
            // as it came in, carrying the frames that many frames earlier.
            BYTE* p = nullptr;
            s->GetPointer(&p);
            const size_t n = size_t(s->GetActualDataLength());
            pending_.insert(pending_.end(), p, p + n);
            const size_t hold = size_t(kTestFxLatencyFrames) * blockAlign_;
            // What goes out is the part beyond the held amount, and no more than came in, so it
            // fits the sample. With 400 bytes to hold and buffers of 300, the first gives 0, the
            // second 200 (600 less 400) and the third 300, with 400 staying behind.
            const size_t out = pending_.size() > hold ? std::min(n, pending_.size() - hold) : 0;
            std::memcpy(p, pending_.data(), out);
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(out));
            // The shortened length tells downstream how much is valid. A buffer with nothing to
            // give is still delivered, with a length of 0.
            s->SetActualDataLength(LONG(out));
            Deliver(s);
            return S_OK;
        }
        // Accepts the buffer and delivers nothing, so the input succeeds while the output stays
        // empty.
        case kFxSink:
            return S_OK;
        case kFxOwnThread: {
            // Receive returns before the worker is done, so the queue needs its own reference on
            // the sample; Work releases it.
            s->AddRef();
            std::lock_guard<std::mutex> lock(lock_);
            // The thread is started with the first sample. It needs lock_ before it can look at
            // the queue, and the lock is held here until the sample is in.
            if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
            queue_.push_back(s);
            wake_.notify_all();
            return S_OK;
        }
        // The gain, for the modes without a case of their own. It works in the incoming buffer and
        // passes that same buffer on.
        default: {
            BYTE* p = nullptr;
            s->GetPointer(&p);
            if (isFloat_) {
                auto* v = reinterpret_cast<float*>(p);
                const LONG n = s->GetActualDataLength() / 4;
                for (LONG i = 0; i < n; ++i) v[i] *= gain_;
            } else {
                auto* v = reinterpret_cast<short*>(p);
                const LONG n = s->GetActualDataLength() / 2;
                // The conversion cuts toward zero: with a gain of 0.5, 101 becomes 50 and -101
                // becomes -50.
                for (LONG i = 0; i < n; ++i) v[i] = short(float(v[i]) * gain_);
            }
            // Output that ends in part of a frame.
            if (kMode == kFxTrim && s->GetActualDataLength() > 1) s->SetActualDataLength(s->GetActualDataLength() - 1);
            Deliver(s);
            return S_OK;
        }
        }
    }

    // Holds the joining thread until the test opens a named event. Without that event there is no
    // wait, so the filter also works in tests that don't use the gate.
    static void WaitAtTheGate() {
        HANDLE gate = OpenEventA(0, FALSE, kTestFxJoinGate);
        if (!gate) return;
        // Signalled before the wait, so the test can tell that the filter is inside its join
        // before it opens the gate.
        if (HANDLE entered = OpenEventA(0, FALSE, kTestFxJoinEntered)) {
            SetEvent(entered);
            CloseHandle(entered);
        }
        // After 10 seconds the wait gives up and sets a further event, so the test can tell a
        // timeout from a gate that was opened.
        if (WaitForSingleObject(gate, 10000) != WAIT_OBJECT_0)
            if (HANDLE late = OpenEventA(0, FALSE, kTestFxJoinTimedOut)) {
                SetEvent(late);
                CloseHandle(late);
            }
        CloseHandle(gate);
    }

    void Work() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            // quit_ ends the loop once the queue is empty, so samples queued before StopWorker are
            // still delivered.
            if (queue_.empty() && quit_) return;
            IMediaSample* s = queue_.front();
            queue_.pop_front();
            // Set in the same locked stretch that takes the sample off, so Drain can't find an
            // empty queue and think the work done. The lock is then dropped for the delivery, so
            // that Receive can go on queueing.
            busy_ = true;
            lock.unlock();
            Deliver(s);
            s->Release();  // given back on this thread
            lock.lock();
            busy_ = false;
            // Drain checks its condition again at each wake-up, so it may be told after every
            // sample and not just after the last.
            drained_.notify_all();
        }
    }
    void StopWorker() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            // Changed under the lock, so the worker can't test its condition, miss the change and
            // then go to sleep. In modes that started no thread there is nothing to join.
            quit_ = true;
            wake_.notify_all();
        }
        if (worker_.joinable()) worker_.join();
    }

    // Members and not separate objects, so they live exactly as long as the filter. They are
    // public because the enumerator and the pins reach through the filter to them.
    InPin in_;
    OutPin out_;

private:
    std::atomic<LONG> refs_{0};
    IFilterGraph* graph_ = nullptr;
    // A fresh filter halves its samples until a preset, a parameter, a load or SetGain changes
    // this.
    float gain_ = 0.5f;
    std::vector<BYTE> delayed_;
    std::vector<BYTE> pending_;
    std::vector<MP_ENVELOPE_SEGMENT> segments_;
    std::mutex segmentLock_;
    IMediaParamsUICallback* uiCallback_ = nullptr;
    LONG uiRegistrations_ = 0;
    std::mutex uiLock_;
    // Bytes per frame of the connected format; 1 until a connection sets it.
    size_t blockAlign_ = 1;
    bool isFloat_ = false;
    HRESULT receiveResult_ = S_OK;
    LONG extra_ = 0;
    std::atomic<LONG> received_{0};
    std::vector<WAVEFORMATEX> offers_;
    std::vector<IMediaSample*> held_;
    // Guards offers_, queue_, quit_ and busy_, and is the lock both condition variables wait with.
    // Envelope segments and the callback have locks of their own.
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<IMediaSample*> queue_;
    std::thread worker_;
    bool quit_ = false;
    bool busy_ = false;
};

// The reference on the filter keeps the pins valid while the enumerator lives, even if the host
// has let go of the filter.
PinEnum::PinEnum(Filter* f) : f_(f) {
    AddRef();
    f_->AddRef();
}
PinEnum::~PinEnum() {
    f_->Release();
}
HRESULT PinEnum::Next(ULONG count, IPin** pins, ULONG* fetched) {
    ULONG n = 0;
    while (n < count && pos_ < 2) {
        // The output pin comes first and the input pin second. Asked for one at a time, the calls
        // give output, input and then S_FALSE with a count of 0.
        IPin* p = pos_ == 0 ? static_cast<IPin*>(&f_->out_) : static_cast<IPin*>(&f_->in_);
        p->AddRef();
        pins[n++] = p;
        ++pos_;
    }
    if (fetched) *fetched = n;
    return n ? S_OK : S_FALSE;
}

HRESULT InPin::QueryInterface(REFIID iid, void** out) {
    // The pin answers IUnknown with itself and not with the filter: it is an object of its own to
    // COM, though the two share one count.
    if (iid == IID_IUnknown || iid == IID_IPin) *out = static_cast<IPin*>(this);
    else if (iid == IID_IMemInputPin) *out = static_cast<IMemInputPin*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}
ULONG InPin::AddRef() {
    return f_->AddRef();
}
ULONG InPin::Release() {
    return f_->Release();
}
HRESULT InPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (!f_->Accepts(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    // Accepts has just shown that Format finds a block here, so the result can be used without a
    // null test.
    f_->Connected(*Format(type));
    connector->AddRef();
    peer_ = connector;
    return S_OK;
}
HRESULT InPin::Disconnect() {
    if (!peer_) return S_FALSE;
    peer_->Release();
    peer_ = nullptr;
    return S_OK;
}
HRESULT InPin::ConnectedTo(IPin** pin) {
    *pin = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
}
HRESULT InPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    return f_->Accepts(type) ? S_OK : S_FALSE;
}
HRESULT InPin::EndOfStream() {
    // What the filter still holds goes out before the end is announced; the other way round,
    // downstream would get samples after its stream had ended.
    f_->Drain();
    return f_->out_.peer_ ? f_->out_.peer_->EndOfStream() : S_OK;
}
HRESULT InPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    // The new allocator gets its reference before the old one is released, so being told the same
    // one twice does no harm. Null clears it.
    if (allocator) allocator->AddRef();
    if (allocator_) allocator_->Release();
    allocator_ = allocator;
    return S_OK;
}
HRESULT InPin::Receive(IMediaSample* sample) {
    return f_->Process(sample);
}
HRESULT InPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) {
    for (LONG i = 0; i < count; ++i) f_->Process(samples[i]);
    if (done) *done = count;
    return S_OK;
}

HRESULT OutPin::QueryInterface(REFIID iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_IPin) {
        *out = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG OutPin::AddRef() {
    return f_->AddRef();
}
ULONG OutPin::Release() {
    return f_->Release();
}
HRESULT OutPin::Connect(IPin* receive, const AM_MEDIA_TYPE* type) {
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    // The peer decides on the type. peer_ is set after it agrees, so a refusal leaves this pin
    // unconnected and free for another try.
    const HRESULT hr = receive->ReceiveConnection(this, type);
    if (FAILED(hr)) return hr;
    receive->AddRef();
    peer_ = receive;
    receive->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&peerInput_));
    return S_OK;
}
HRESULT OutPin::Disconnect() {
    if (!peer_) return S_FALSE;
    peer_->Release();
    peer_ = nullptr;
    // The connection holds two references on the peer, one as a pin and one as a sample input, and
    // both are given back.
    if (peerInput_) peerInput_->Release();
    peerInput_ = nullptr;
    return S_OK;
}
HRESULT OutPin::ConnectedTo(IPin** pin) {
    *pin = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
}
HRESULT OutPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    const WAVEFORMATEX* f = Format(type);
    if (!f) return S_FALSE;
    // Asks Takes directly and not Accepts, so queries on the output pin don't show up among the
    // offers a test reads.
    return Filter::Takes(*f) ? S_OK : S_FALSE;
}

// The property page behind the first page class: it has a title and a size but no window, and its
// calls succeed without drawing anything.
class Page final : public KwComObject<IPropertyPage> {
public:
    Page() { ++g_live; }
    ~Page() {
        if (site_) site_->Release();
        --g_live;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        // The new site gets its reference before the old one is released, which matters when both
        // are the same object. Null lets go of the site.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND, LPCRECT, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Deactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        // The title goes into CoTaskMemAlloc memory for the caller to free. sizeof counts the
        // terminator, so 10 bytes are copied for 4 characters.
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof u"Gain"));
        std::memcpy(info->pszTitle, u"Gain", sizeof u"Gain");
        info->size = SIZE{240, 120};
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    // Expects exactly one object, and keeps no pointer to it.
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown**) override { return count == 1 ? S_OK : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE Show(UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    IPropertyPageSite* site_ = nullptr;
};

// Makes either class of this library. Its instances are static, so the reference counts are fixed
// numbers and Release deletes nothing.
template <class T>
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        T* object = new T();
        // Holds the object through the query. If the interface is missing, the Release below
        // brings the count to zero and deletes it; otherwise the caller's reference remains.
        object->AddRef();
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory<Filter> g_filterFactory;
Factory<Page> g_pageFactory;

}  // namespace

TESTFX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid == TestFx_ClassId(kMode)) return g_filterFactory.QueryInterface(iid, out);
    // Page classes exist in the gain mode alone, and of the two that GetPages lists this library
    // makes the first.
    if (kMode == kFxGain && clsid == TestFx_PageClassId(1)) return g_pageFactory.QueryInterface(iid, out);
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

TESTFX_EXPORT HRESULT DllCanUnloadNow() {
    // S_OK allows the host to unload the library, so it has to wait until the last filter and page
    // are gone.
    return g_live.load() == 0 ? S_OK : S_FALSE;
}
