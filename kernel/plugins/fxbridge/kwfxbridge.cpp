// The effect bridge: an in-process server beside the program ("Audio Effects") that offers
// each installed LV2 and LADSPA effect to the host as an audio effect filter. A filter takes
// 32-bit float audio at any rate, mono or stereo (a mono plug-in on a stereo stream runs once
// per channel), runs the plug-in in place on the caller's thread in blocks of a fixed size
// (nothing is allocated while streaming), keeps its control values in its saved state, shows
// its control inputs as automatable parameters and drops the first frames a plug-in reports as
// its latency, so its output lines up with its input as the chain expects of a delaying filter.
//
// DllRegisterServer gives every runnable plug-in a class of its own (its id from the plug-in's
// URI, or its library's file name and label), registered as a filter with one audio input and
// one audio output; it does nothing when the plug-in folders have not changed since it last ran.
#include <dlfcn.h>
#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/fxbridge/bridgeplugins.h"
#include "kernel/plugins/fxbridge/bridgepage.h"
#include "platform/filtermapper.h"
#include "platform/mmreg.h"
#include "platform/registry.h"
#include "platform/text.h"

#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

using fxbridge::Description;
using fxbridge::Instance;
using fxbridge::Kind;
using fxbridge::PortRole;

namespace {

std::atomic<long> g_live{0};
constexpr const char* kStampKey = "Software\\Vantorel\\Audio Plug-In Adapters\\fxbridge";
constexpr const char* kKindValue = "BridgeKind";
constexpr const char* kUriValue = "BridgeUri";
constexpr const char* kLibraryValue = "BridgeLibrary";
constexpr const char* kLabelValue = "BridgeLabel";
constexpr const char* kMakerValue = "Maker";
constexpr uint32_t kStateMagic = 0x4246574B;  // "KWFB"
constexpr uint32_t kStateVersion = 1;       // the control values
constexpr uint32_t kStateVersionOwn = 2;    // ... then the plug-in's own state: its length and text
constexpr uint32_t kOwnStateLimit = 16 << 20;
constexpr size_t kSegmentRoom = 256;  // envelope segments held per parameter

std::string ClassKey(REFCLSID clsid) {
    char id[40];
    PlatformGuidToStringA(clsid, id, sizeof id);
    return std::string("CLSID\\") + id;
}

std::string ReadValue(HKEY root, const std::string& key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::string text;
    if (RegQueryValueExA(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size > 0) {
        text.resize(size);
        if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
            size = 0;
        text.resize(std::min<size_t>(size, text.size()));
        while (!text.empty() && text.back() == '\0') text.pop_back();
    }
    RegCloseKey(k);
    return text;
}

// The descriptions of the classes made in this process, by class id; kept while the library is.
std::mutex g_descLock;
std::map<std::string, std::shared_ptr<const Description>> g_descriptions;

std::shared_ptr<const Description> DescriptionOf(REFCLSID clsid) {
    const std::string key = ClassKey(clsid);
    std::lock_guard<std::mutex> guard(g_descLock);
    if (auto it = g_descriptions.find(key); it != g_descriptions.end()) return it->second;
    const std::string kind = ReadValue(HKEY_CLASSES_ROOT, key, kKindValue);
    auto d = std::make_shared<Description>();
    bool ok = false;
    if (kind == "lv2") ok = fxbridge::DescribeOne(Kind::kLv2, ReadValue(HKEY_CLASSES_ROOT, key, kUriValue), {}, d.get());
    else if (kind == "ladspa")
        ok = fxbridge::DescribeOne(Kind::kLadspa, ReadValue(HKEY_CLASSES_ROOT, key, kLibraryValue),
                                   ReadValue(HKEY_CLASSES_ROOT, key, kLabelValue), d.get());
    if (!ok || !IsEqualGUID(d->clsid, clsid)) return nullptr;
    g_descriptions[key] = d;
    return d;
}

void Widen(const std::string& text, WCHAR* out, int size) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out, size);
    if (n <= 0) out[0] = 0;
    out[size - 1] = 0;
}

// An enumeration the host can show by label: its values the whole numbers from its minimum to
// its maximum, each with a label (others are shown as numbers).
bool Enumerated(const fxbridge::Port& p) {
    if (!p.enumeration || p.points.empty() || p.points.size() > 256) return false;
    for (size_t i = 0; i < p.points.size(); ++i)
        if (p.points[i].value != p.min + float(i)) return false;
    return p.points.back().value == p.max;
}

const WAVEFORMATEX* Format(const AM_MEDIA_TYPE* t) {
    if (!t || !(t->majortype == MEDIATYPE_Audio) || !(t->formattype == FORMAT_WaveFormatEx) || !t->pbFormat ||
        t->cbFormat < 18)
        return nullptr;
    return reinterpret_cast<const WAVEFORMATEX*>(t->pbFormat);
}

// Interleaved stereo to two channels and back, four frames a step: the bridge does this for
// every plug-in on every block, so it is most of what the bridge adds to the plug-in's own work.
void Split(const float* from, float* left, float* right, uint32_t frames) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_loadu_ps(from + 2 * size_t(i));
        const __m128 b = _mm_loadu_ps(from + 2 * size_t(i) + 4);
        _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; i < frames; ++i) {
        left[i] = from[2 * size_t(i)];
        right[i] = from[2 * size_t(i) + 1];
    }
}

void Join(const float* left, const float* right, float* to, uint32_t frames) {
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= frames; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        _mm_storeu_ps(to + 2 * size_t(i), _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(to + 2 * size_t(i) + 4, _mm_unpackhi_ps(l, r));
    }
#endif
    for (; i < frames; ++i) {
        to[2 * size_t(i)] = left[i];
        to[2 * size_t(i) + 1] = right[i];
    }
}

// The two channel buffers the bridged plug-ins of one graph run on, one after another: split
// into by one filter, joined from, and split into again by the next, they stay in the cache
// however many chains play. A filter that finds them taken (a plug-in between two bridged
// ones delivering from a thread of its own) runs on its instance's own buffers for that block.
struct SharedChannels {
    // Apart by a little more than a page, so that the two channels' addresses do not alias.
    alignas(64) float channel[2][Instance::kMaxFrames + 16] = {};
    std::atomic<bool> busy{false};
};

std::mutex g_sharedLock;
std::map<const void*, std::weak_ptr<SharedChannels>> g_shared;  // by graph

std::shared_ptr<SharedChannels> SharedChannelsOf(const void* graph) {
    std::lock_guard<std::mutex> guard(g_sharedLock);
    std::erase_if(g_shared, [](const auto& e) { return e.second.expired(); });
    auto& slot = g_shared[graph];
    auto shared = slot.lock();
    if (!shared) {
        shared = std::make_shared<SharedChannels>();
        slot = shared;
    }
    return shared;
}

class Filter;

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
        if (!dir) return E_POINTER;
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
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

    Filter* f_;
    IPin* peer_ = nullptr;
};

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
        if (!dir) return E_POINTER;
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
    IMemInputPin* peerInput_ = nullptr;
};

class PinEnum final : public KwComObject<IEnumPins> {
public:
    explicit PinEnum(Filter* f);
    ~PinEnum() override;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IEnumPins);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
        pos_ += int(n);
        return pos_ <= 2 ? S_OK : S_FALSE;
    }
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
                     public ISpecifyPropertyPages,
                     public IMediaParams,
                     public IMediaParamInfo {
public:
    explicit Filter(std::shared_ptr<const Description> d) : in_(this), out_(this), d_(std::move(d)) {
        ++g_live;
        controls_ = d_->Controls();
        values_ = std::make_unique<std::atomic<float>[]>(controls_.size());
        for (size_t i = 0; i < controls_.size(); ++i) values_[i] = d_->ports[controls_[i]].def;
        envelopes_.resize(controls_.size());
        for (auto& e : envelopes_) e.reserve(kSegmentRoom);
        for (const fxbridge::Port& p : d_->ports)
            if (p.latency) latencyPort_ = int(p.index);
    }
    ~Filter() {
        if (in_.peer_) in_.peer_->Release();
        if (out_.peer_) out_.peer_->Release();
        if (out_.peerInput_) out_.peerInput_->Release();
        --g_live;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        void* face = nullptr;
        if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
            face = static_cast<IBaseFilter*>(this);
        else if (iid == IID_IPersistStream) face = static_cast<IPersistStream*>(this);
        else if (iid == IID_ISpecifyPropertyPages && !controls_.empty())
            face = static_cast<ISpecifyPropertyPages*>(this);
        else if (iid == IID_IMediaParams) face = static_cast<IMediaParams*>(this);
        else if (iid == IID_IMediaParamInfo) face = static_cast<IMediaParamInfo*>(this);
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

    // ---- filter ----
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = d_->clsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        // A new run's first frames are again the plug-in's latency. The plug-in stays active:
        // some allocate anew on every activation and free only their last.
        skip_ = latency_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
        if (!pins) return E_POINTER;
        *pins = new PinEnum(this);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
        if (!info) return E_POINTER;
        *info = FILTER_INFO{};
        Widen(d_->name, info->achName, MAX_FILTER_NAME);
        info->pGraph = graph_;
        if (graph_) graph_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR) override {
        graph_ = graph;  // not counted: the graph holds the filter
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    // ---- saved state: the control values ----
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Load(IStream* s) override {
        if (!s) return E_POINTER;
        uint32_t head[3] = {};
        ULONG got = 0;
        if (FAILED(s->Read(head, sizeof head, &got)) || got != sizeof head || head[0] != kStateMagic ||
            (head[1] != kStateVersion && head[1] != kStateVersionOwn) || head[2] > 65536)
            return E_FAIL;
        std::vector<float> values(head[2]);
        for (float& v : values)
            if (FAILED(s->Read(&v, 4, &got)) || got != 4) return E_FAIL;
        std::string own;
        if (head[1] == kStateVersionOwn) {
            uint32_t length = 0;
            if (FAILED(s->Read(&length, 4, &got)) || got != 4 || length > kOwnStateLimit) return E_FAIL;
            own.resize(length);
            if (length && (FAILED(s->Read(own.data(), length, &got)) || got != length)) return E_FAIL;
        }
        // A plug-in updated since the save may have fewer controls: the rest is read past.
        for (size_t i = 0; i < values.size() && i < controls_.size(); ++i)
            if (std::isfinite(values[i])) values_[i] = Clamp(i, values[i]);
        // The plug-in's own state reaches its instances when they are next made (never into
        // one that may be running).
        if (d_->hasState) {
            std::lock_guard<std::mutex> guard(ownLock_);
            ownState_ = std::move(own);
            ownLoaded_ = true;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* s, BOOL) override {
        if (!s) return E_POINTER;
        const std::string own = OwnState();
        const uint32_t head[3] = {kStateMagic, d_->hasState ? kStateVersionOwn : kStateVersion,
                                  uint32_t(controls_.size())};
        HRESULT hr = s->Write(head, sizeof head, nullptr);
        for (size_t i = 0; SUCCEEDED(hr) && i < controls_.size(); ++i) {
            const float v = values_[i];
            hr = s->Write(&v, 4, nullptr);
        }
        if (SUCCEEDED(hr) && d_->hasState) {
            const uint32_t length = uint32_t(std::min<size_t>(own.size(), kOwnStateLimit));
            hr = s->Write(&length, 4, nullptr);
            if (SUCCEEDED(hr) && length) hr = s->Write(own.data(), length, nullptr);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        if (!size) return E_POINTER;
        size->QuadPart = 12 + 4 * controls_.size() + (d_->hasState ? 4 + OwnState().size() : 0);
        return S_OK;
    }

    // ---- pages ----
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override {
        if (!pages) return E_POINTER;
        pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
        if (!pages->pElems) return E_OUTOFMEMORY;
        pages->cElems = 1;
        pages->pElems[0] = CLSID_FxBridgePage;
        return S_OK;
    }

    // ---- parameters ----
    HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = DWORD(controls_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD index, MP_PARAMINFO* info) override {
        if (!info) return E_POINTER;
        if (index >= controls_.size()) return E_INVALIDARG;
        const fxbridge::Port& p = d_->ports[controls_[index]];
        *info = MP_PARAMINFO{};
        info->mpType = p.toggled ? MPT_BOOL : Enumerated(p) ? MPT_ENUM : p.integer ? MPT_INT : MPT_FLOAT;
        info->mopCaps = MP_CURVE_JUMP | MP_CURVE_LINEAR | MP_CURVE_SQUARE | MP_CURVE_INVSQUARE | MP_CURVE_SINE;
        info->mpdMinValue = p.min;
        info->mpdMaxValue = p.max;
        info->mpdNeutralValue = p.def;
        Widen(p.units, info->szUnitText, 32);
        Widen(p.name, info->szLabel, 32);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetParamText(DWORD index, WCHAR** text) override {
        if (!text) return E_POINTER;
        *text = nullptr;
        if (index >= controls_.size()) return E_INVALIDARG;
        const fxbridge::Port& p = d_->ports[controls_[index]];
        std::vector<std::string> parts{p.name, p.units};
        if (Enumerated(p))
            for (const fxbridge::ScalePoint& sp : p.points) parts.push_back(sp.label);
        std::vector<WCHAR> all;
        for (const std::string& part : parts) {
            std::vector<WCHAR> w(part.size() + 1);
            Widen(part, w.data(), int(w.size()));
            for (WCHAR c : w) {
                if (!c) break;
                all.push_back(c);
            }
            all.push_back(0);
        }
        all.push_back(0);
        *text = static_cast<WCHAR*>(CoTaskMemAlloc(all.size() * sizeof(WCHAR)));
        if (!*text) return E_OUTOFMEMORY;
        std::memcpy(*text, all.data(), all.size() * sizeof(WCHAR));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParam(DWORD index, float* value) override {
        if (!value) return E_POINTER;
        if (index >= controls_.size()) return E_INVALIDARG;
        *value = values_[index];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetParam(DWORD index, float value) override {
        if (index >= controls_.size() || !std::isfinite(value)) return E_INVALIDARG;
        values_[index] = Clamp(index, value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddEnvelope(DWORD index, DWORD count, MP_ENVELOPE_SEGMENT* segments) override {
        if (index >= controls_.size() || (count && !segments)) return E_INVALIDARG;
        // The automation feeds segments from the mixing thread: nothing here allocates. The
        // list keeps its room; a full one first lets go of the segments played past (those
        // before the one in force at the last block).
        std::lock_guard<std::mutex> guard(envelopeLock_);
        auto& e = envelopes_[index];
        for (DWORD q = 0; q < count; ++q) {
            const MP_ENVELOPE_SEGMENT& g = segments[q];
            if (e.size() == e.capacity()) {
                const REFERENCE_TIME played = lastAt_.load(std::memory_order_relaxed);
                auto current = std::upper_bound(e.begin(), e.end(), played,
                                                [](REFERENCE_TIME t, const MP_ENVELOPE_SEGMENT& s) { return t < s.rtStart; });
                if (current != e.begin()) e.erase(e.begin(), current - 1);
                if (e.size() == e.capacity()) return E_OUTOFMEMORY;
            }
            // In start order; a segment starting with one already there comes after it.
            auto at = std::upper_bound(e.begin(), e.end(), g.rtStart,
                                       [](REFERENCE_TIME t, const MP_ENVELOPE_SEGMENT& s) { return t < s.rtStart; });
            e.insert(at, g);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FlushEnvelope(DWORD index, REFERENCE_TIME start, REFERENCE_TIME end) override {
        if (index >= controls_.size()) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(envelopeLock_);
        std::erase_if(envelopes_[index],
                      [&](const MP_ENVELOPE_SEGMENT& g) { return g.rtStart >= start && g.rtEnd <= end; });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(GUID, DWORD) override { return S_OK; }

    // ---- streaming ----
    bool Takes(const WAVEFORMATEX& f) const {
        if (f.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || f.wBitsPerSample != 32 || f.nSamplesPerSec == 0) return false;
        if (f.nChannels == 1) return d_->audioIns == 1;
        return f.nChannels == 2;
    }
    HRESULT Connect(const WAVEFORMATEX& f) {
        instances_.clear();
        channels_ = f.nChannels;
        rate_ = f.nSamplesPerSec;
        // A mono plug-in on a stereo stream: one instance per channel.
        const int count = d_->audioIns == 1 ? channels_ : 1;
        for (int i = 0; i < count; ++i) {
            auto inst = fxbridge::Instantiate(*d_, double(rate_));
            if (!inst) {
                instances_.clear();
                return E_FAIL;
            }
            instances_.push_back(std::move(inst));
        }
        // The values first: a plug-in may size what it needs from them when it is activated.
        ApplyControls(0, false);
        {
            // The plug-in's own state as last saved, loaded or left by the instances before.
            std::lock_guard<std::mutex> guard(ownLock_);
            if (!ownState_.empty())
                for (auto& inst : instances_) inst->RestoreState(ownState_);
            ownLoaded_ = false;
        }
        for (auto& inst : instances_) inst->Activate();
        latency_ = CurrentLatency();
        skip_ = latency_;
        shared_ = graph_ && d_->inPlace ? SharedChannelsOf(graph_) : nullptr;
        bound_ = false;
        return S_OK;
    }
    void Disconnect() {
        // What the plug-in kept while it ran comes back when it is made again.
        // (A state loaded since they were made is newer: it stays.)
        if (d_->hasState && !instances_.empty()) {
            std::string own = instances_[0]->SaveState();
            std::lock_guard<std::mutex> guard(ownLock_);
            if (!ownLoaded_) ownState_ = std::move(own);
        }
        instances_.clear();
        shared_.reset();
        bound_ = false;
    }
    // The plug-in's own state now: the running instance's (the first channel's) when there is
    // one, else what was loaded or left.
    std::string OwnState() {
        if (!d_->hasState) return {};
        {
            std::lock_guard<std::mutex> guard(ownLock_);
            if (ownLoaded_ || instances_.empty()) return ownState_;
        }
        return instances_[0]->SaveState();
    }

    HRESULT Process(IMediaSample* s) {
        if (instances_.empty()) return VFW_E_NOT_CONNECTED;
        BYTE* bytes = nullptr;
        if (FAILED(s->GetPointer(&bytes)) || !bytes) return E_POINTER;
        const uint32_t frameBytes = uint32_t(channels_) * 4;
        uint32_t frames = uint32_t(std::max<LONG>(0, s->GetActualDataLength())) / frameBytes;
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = SUCCEEDED(s->GetTime(&start, &stop));
        auto* data = reinterpret_cast<float*>(bytes);
        const bool perChannel = instances_.size() > 1;
        SharedChannels* shared = shared_ && !shared_->busy.exchange(true, std::memory_order_acquire) ? shared_.get() : nullptr;
        // The instances' ports move only when the buffers they run on change (not once a block:
        // their objects stay out of the cache until their plug-in runs).
        if (shared != boundTo_ || !bound_) {
            if (shared) {
                float* const both[2] = {shared->channel[0], shared->channel[1]};
                if (perChannel) {
                    instances_[0]->UseChannels(&both[0]);
                    instances_[1]->UseChannels(&both[1]);
                } else {
                    instances_[0]->UseChannels(both);
                }
            } else {
                for (auto& inst : instances_) inst->UseChannels(nullptr);
            }
            boundTo_ = shared;
            bound_ = true;
        }
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = std::min(frames - done, Instance::kMaxFrames);
            ApplyControls(start + REFERENCE_TIME(double(done) * 1e7 / rate_), timed);
            float* block = data + size_t(done) * channels_;
            if (channels_ == 2) {
                // Stereo: one pass splits the frames, one joins them again, whether one stereo
                // instance or one mono instance per channel runs.
                Instance& first = *instances_[0];
                Instance& second = perChannel ? *instances_[1] : first;
                Split(block, first.In(0), perChannel ? second.In(0) : first.In(1), n);
                first.Run(n);
                if (perChannel) second.Run(n);
                Join(first.Out(0), perChannel ? second.Out(0) : first.Out(1), block, n);
            } else {
                // Mono: a mono plug-in only (a stereo one is refused a mono stream).
                Instance& inst = *instances_[0];
                std::memcpy(inst.In(0), block, n * sizeof(float));
                inst.Run(n);
                std::memcpy(block, inst.Out(0), n * sizeof(float));
            }
            done += n;
        }
        if (shared) shared->busy.store(false, std::memory_order_release);
        // The plug-in's latency: its first frames are dropped, so what follows lines up.
        if (skip_ > 0 && frames > 0) {
            const uint32_t drop = std::min<uint32_t>(skip_, frames);
            std::memmove(data, data + size_t(drop) * channels_, size_t(frames - drop) * frameBytes);
            frames -= drop;
            skip_ -= drop;
            s->SetActualDataLength(LONG(frames * frameBytes));
        }
        if (out_.peerInput_) out_.peerInput_->Receive(s);
        return S_OK;
    }

    InPin in_;
    OutPin out_;

private:
    float Clamp(size_t index, float v) const {
        const fxbridge::Port& p = d_->ports[controls_[index]];
        return std::clamp(v, std::min(p.min, p.max), std::max(p.min, p.max));
    }
    uint32_t CurrentLatency() {
        if (latencyPort_ < 0 || instances_.empty()) return 0;
        // A plug-in reports its latency through its port after a run; a silent block asks it.
        Instance& inst = *instances_[0];
        for (int c = 0; c < d_->audioIns; ++c) std::fill_n(inst.In(c), 16, 0.0f);
        inst.Run(16);
        const float l = inst.ControlOut(uint32_t(latencyPort_));
        return l > 0 && l < 1e7f ? uint32_t(l) : 0;
    }
    // The control values into every instance, the automation's first: never waits for the UI
    // (a busy envelope list leaves the values as they are for this block).
    void ApplyControls(REFERENCE_TIME at, bool timed) {
        if (timed) lastAt_.store(at, std::memory_order_relaxed);
        if (timed && envelopeLock_.try_lock()) {
            for (size_t i = 0; i < controls_.size(); ++i) {
                const auto& e = envelopes_[i];
                const MP_ENVELOPE_SEGMENT* current = nullptr;
                for (const MP_ENVELOPE_SEGMENT& g : e) {
                    if (g.rtStart > at) break;
                    current = &g;
                }
                if (!current) continue;
                float v = current->valEnd;
                if (at < current->rtEnd && current->rtEnd > current->rtStart) {
                    const double t = double(at - current->rtStart) / double(current->rtEnd - current->rtStart);
                    double k = t;
                    switch (current->iCurve) {
                    case MP_CURVE_JUMP: k = 1; break;
                    case MP_CURVE_SQUARE: k = t * t; break;
                    case MP_CURVE_INVSQUARE: k = std::sqrt(t); break;
                    case MP_CURVE_SINE: k = (1 - std::cos(t * 3.14159265358979)) / 2; break;
                    default: break;
                    }
                    v = float(current->valStart + (current->valEnd - current->valStart) * k);
                }
                values_[i] = Clamp(i, v);
            }
            envelopeLock_.unlock();
        }
        for (auto& inst : instances_)
            for (size_t i = 0; i < controls_.size(); ++i)
                *inst->Control(d_->ports[controls_[i]].index) = values_[i].load(std::memory_order_relaxed);
    }

    std::shared_ptr<const Description> d_;
    std::atomic<LONG> refs_{0};
    IFilterGraph* graph_ = nullptr;
    std::vector<size_t> controls_;
    std::unique_ptr<std::atomic<float>[]> values_;
    std::mutex envelopeLock_;
    std::vector<std::vector<MP_ENVELOPE_SEGMENT>> envelopes_;  // each with kSegmentRoom reserved
    std::atomic<REFERENCE_TIME> lastAt_{0};                       // the last block's time
    std::vector<std::unique_ptr<Instance>> instances_;
    std::shared_ptr<SharedChannels> shared_;  // null: the instances' own buffers only
    SharedChannels* boundTo_ = nullptr;        // what the instances' audio ports are on (null: their own)
    bool bound_ = false;                       // boundTo_ holds for the instances there are
    std::mutex ownLock_;                       // guards ownState_ (never taken while streaming)
    std::string ownState_;                     // the plug-in's own state for the next instances
    bool ownLoaded_ = false;                   // ownState_ was loaded after the instances were made
    int channels_ = 0;
    DWORD rate_ = 0;
    int latencyPort_ = -1;
    uint32_t latency_ = 0;
    uint32_t skip_ = 0;
};

PinEnum::PinEnum(Filter* f) : f_(f) {
    AddRef();
    f_->AddRef();
}
PinEnum::~PinEnum() {
    f_->Release();
}
HRESULT PinEnum::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    ULONG n = 0;
    while (n < count && pos_ < 2) {
        IPin* p = pos_ == 0 ? static_cast<IPin*>(&f_->in_) : static_cast<IPin*>(&f_->out_);
        p->AddRef();
        pins[n++] = p;
        ++pos_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT InPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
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
    if (!connector) return E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    const WAVEFORMATEX* f = Format(type);
    if (!f || !f_->Takes(*f)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (FAILED(f_->Connect(*f))) return VFW_E_TYPE_NOT_ACCEPTED;
    connector->AddRef();
    peer_ = connector;
    return S_OK;
}
HRESULT InPin::Disconnect() {
    if (!peer_) return S_FALSE;
    peer_->Release();
    peer_ = nullptr;
    f_->Disconnect();
    return S_OK;
}
HRESULT InPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
}
HRESULT InPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    const WAVEFORMATEX* f = Format(type);
    return f && f_->Takes(*f) ? S_OK : S_FALSE;
}
HRESULT InPin::EndOfStream() {
    return f_->out_.peer_ ? f_->out_.peer_->EndOfStream() : S_OK;
}
HRESULT InPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    return f_->Process(sample);
}
HRESULT InPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) {
    LONG n = 0;
    for (; samples && n < count; ++n)
        if (FAILED(f_->Process(samples[n]))) break;
    if (done) *done = n;
    return S_OK;
}

HRESULT OutPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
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
    if (!receive) return E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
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
    if (peerInput_) peerInput_->Release();
    peerInput_ = nullptr;
    return S_OK;
}
HRESULT OutPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
}
HRESULT OutPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    const WAVEFORMATEX* f = Format(type);
    return f && f_->Takes(*f) ? S_OK : S_FALSE;
}

class Factory final : public KwComObject<IClassFactory> {
public:
    explicit Factory(std::shared_ptr<const Description> d) : d_(std::move(d)) { ++g_live; }
    ~Factory() override { --g_live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IClassFactory);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* f = new Filter(d_);
        f->AddRef();
        const HRESULT hr = f->QueryInterface(iid, out);
        f->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::shared_ptr<const Description> d_;
};

// ---- registration ---------------------------------------------------------------------------

std::string SelfPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&SelfPath), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

std::string Stamp(const std::vector<std::string>& inputs) {
    uint64_t h = 14695981039346656037ull;
    auto mix = [&](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<const unsigned char*>(p)[i];
            h *= 1099511628211ull;
        }
    };
    for (const std::string& f : inputs) {
        mix(f.data(), f.size());
        struct stat st {};
        if (stat(f.c_str(), &st) == 0) {
            mix(&st.st_mtim, sizeof st.st_mtim);
            mix(&st.st_size, sizeof st.st_size);
        }
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016llX:%zu", static_cast<unsigned long long>(h), inputs.size());
    return text;
}

bool SetValue(HKEY root, const std::string& key, const char* name, const std::string& text) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   DWORD(text.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// Deletes a key with everything below it (the store deletes only keys without sub keys).
void DeleteTree(HKEY root, const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
    std::vector<std::string> subs;
    char name[300];
    for (DWORD i = 0; RegEnumKeyA(k, i, name, sizeof name) == ERROR_SUCCESS; ++i) subs.push_back(name);
    RegCloseKey(k);
    for (const std::string& s : subs) DeleteTree(root, key + "\\" + s);
    RegDeleteKeyA(root, key.c_str());
}

// A filter with one audio input and one audio output, never picked for a connection on its own.
HRESULT RegisterFilter(IFilterMapper* mapper, REFCLSID clsid, const std::string& name) {
    WCHAR wide[64];
    Widen(name, wide, 64);
    HRESULT hr = mapper->RegisterFilter(clsid, wide, MERIT_DO_NOT_USE);
    if (SUCCEEDED(hr)) hr = mapper->RegisterPin(clsid, u"Input", FALSE, FALSE, FALSE, FALSE, GUID_NULL, nullptr);
    if (SUCCEEDED(hr)) hr = mapper->RegisterPinType(clsid, u"Input", MEDIATYPE_Audio, GUID_NULL);
    if (SUCCEEDED(hr)) hr = mapper->RegisterPin(clsid, u"Output", FALSE, TRUE, FALSE, FALSE, GUID_NULL, nullptr);
    if (SUCCEEDED(hr)) hr = mapper->RegisterPinType(clsid, u"Output", MEDIATYPE_Audio, GUID_NULL);
    return hr;
}

// The classes registered last time, one braced id after another.
std::vector<std::string> Registered() {
    std::vector<std::string> ids;
    const std::string all = ReadValue(HKEY_LOCAL_MACHINE, kStampKey, "Classes");
    for (size_t at = 0; at + 38 <= all.size(); at += 38) ids.push_back(all.substr(at, 38));
    return ids;
}

}  // namespace

BRIDGE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(clsid, CLSID_FxBridgePage)) return FxBridgePage_GetClassObject(iid, out);
    std::shared_ptr<const Description> d = DescriptionOf(clsid);
    if (!d) return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new Factory(std::move(d));
    f->AddRef();
    const HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}

// Plug-in libraries stay loaded once used (their own unloading is not safe to repeat).
BRIDGE_EXPORT HRESULT DllCanUnloadNow() {
    return S_FALSE;
}

// Registers a filter class per runnable plug-in, and drops the classes of plug-ins gone since;
// nothing when the plug-in folders are as they were. What was left out, and why, is kept in
// the stamp key's "Skipped" value (one line each).
BRIDGE_EXPORT HRESULT DllRegisterServer() {
    const std::string self = SelfPath();
    const std::string stamp = Stamp(fxbridge::ScanInputs()) + "@" + self;
    if (ReadValue(HKEY_LOCAL_MACHINE, kStampKey, nullptr) == stamp) return S_OK;
    IFilterMapper* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                  reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) return hr;
    std::vector<std::string> skipped;
    const std::vector<Description> found = fxbridge::ScanAll(&skipped);
    RegBeginWriteGroup();
    for (const std::string& id : Registered()) {
        CLSID old{};
        if (SUCCEEDED(PlatformGuidFromStringA(id.c_str(), &old))) mapper->UnregisterFilter(old);
        DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + id);
    }
    std::string ids, skippedText;
    std::map<std::string, bool> seen;
    for (const Description& d : found) {
        char id[40];
        PlatformGuidToStringA(d.clsid, id, sizeof id);
        if (seen[id]) continue;  // the same plug-in twice on the path: the first one counts
        seen[id] = true;
        ids += id;
        const std::string key = std::string("CLSID\\") + id;
        const std::string name = d.name.substr(0, 63);
        SetValue(HKEY_CLASSES_ROOT, key, nullptr, name);
        SetValue(HKEY_CLASSES_ROOT, key, kMakerValue, d.maker);
        if (d.kind == Kind::kLv2) {
            SetValue(HKEY_CLASSES_ROOT, key, kKindValue, "lv2");
            SetValue(HKEY_CLASSES_ROOT, key, kUriValue, d.uri);
        } else {
            SetValue(HKEY_CLASSES_ROOT, key, kKindValue, "ladspa");
            SetValue(HKEY_CLASSES_ROOT, key, kLibraryValue, d.library);
            SetValue(HKEY_CLASSES_ROOT, key, kLabelValue, d.label);
        }
        SetValue(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr, self);
        if (FAILED(RegisterFilter(mapper, d.clsid, name))) hr = E_FAIL;
    }
    mapper->Release();
    for (const std::string& line : skipped) skippedText += line + "\n";
    char page[40];
    PlatformGuidToStringA(CLSID_FxBridgePage, page, sizeof page);
    SetValue(HKEY_CLASSES_ROOT, std::string("CLSID\\") + page + "\\InprocServer32", nullptr, self);
    SetValue(HKEY_LOCAL_MACHINE, kStampKey, "Classes", ids);
    SetValue(HKEY_LOCAL_MACHINE, kStampKey, "Skipped", skippedText);
    SetValue(HKEY_LOCAL_MACHINE, kStampKey, nullptr, stamp);
    if (RegEndWriteGroup() != ERROR_SUCCESS) return E_FAIL;
    return hr;
}

// The class id the bridge gives an LV2 plug-in (its URI) or a LADSPA plug-in ("file.so:label").
BRIDGE_EXPORT void KwFxBridge_ClassOf(BOOL lv2, const char* key, CLSID* out) {
    *out = fxbridge::ClassIdFor(lv2 ? Kind::kLv2 : Kind::kLadspa, key ? key : "");
}
