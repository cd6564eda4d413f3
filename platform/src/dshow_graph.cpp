// The filter graph and the system device enumerator.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "com_internal.h"
#include "dshow_internal.h"
#include "platform/dshowgraph.h"

namespace {

// Keeps a set of filters, gives them a common clock and drives them together between stopped,
// paused and running. Further down, an enumerator lists the DV devices as monikers, and binding a
// moniker makes that device's filter. The graph owns one reference on each filter it holds and one
// on its clock. Callers add filters source first, connect pins while the graph is stopped, then
// call Run, which goes through Pause and so picks the clock before anything starts. The two
// functions at the end give out the class factories for the graph and the device enumerator.
class FilterGraph final : public IGraphBuilder, public IMediaControl {
public:
    ~FilterGraph() {
        // Stops the filters before any of them is told it has left the graph, so none leaves while
        // still running.
        Stop();
        for (IBaseFilter* f : filters_) {
            // Clears the filter's link to this graph before the reference goes, because another
            // holder may keep the filter alive after the graph is gone.
            f->JoinFilterGraph(nullptr, nullptr);
            f->Release();
        }
        if (clock_) clock_->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Both bases derive from IUnknown, so a plain cast would be ambiguous. IUnknown is
        // answered through IGraphBuilder each time, which keeps the pointer the same as COM
        // identity requires.
        if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
            *out = static_cast<IGraphBuilder*>(this);
        else if (iid == IID_IMediaControl)
            *out = static_cast<IMediaControl*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because refs_ can't be read once the object is deleted.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        if (!filter) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // A filter may be listed once only: a second entry would be started and stopped twice, and
        // one RemoveFilter would leave the other entry behind.
        if (std::find(filters_.begin(), filters_.end(), filter) != filters_.end()) return E_INVALIDARG;
        // The filter joins before it is referenced and listed, so one that refuses leaves the
        // graph unchanged.
        const HRESULT hr = filter->JoinFilterGraph(this, name);
        if (FAILED(hr)) return hr;
        filter->AddRef();
        filters_.push_back(filter);
        return S_OK;
    }
    // A null or unknown pointer ends in VFW_E_NOT_FOUND, since AddFilter lets no null into the
    // list. The graph's own reference keeps the filter alive until the last step here.
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        auto it = std::find(filters_.begin(), filters_.end(), filter);
        if (it == filters_.end()) return VFW_E_NOT_FOUND;
        if (state_ != State_Stopped) filter->Stop();
        filters_.erase(it);
        // If the graph's clock belongs to this filter, the graph lets go of it too. The query adds
        // a reference of its own, so c is released whether or not it is the same clock.
        IReferenceClock* c = nullptr;
        if (clock_ && SUCCEEDED(filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&c)))) {
            if (c == clock_) {
                clock_->Release();
                clock_ = nullptr;
            }
            c->Release();
        }
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
        if (!name || !filter) return E_POINTER;
        *filter = nullptr;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        for (IBaseFilter* f : filters_) {
            FILTER_INFO info{};
            if (FAILED(f->QueryFilterInfo(&info))) continue;
            // QueryFilterInfo returns pGraph with a reference added; without this release every
            // lookup would leak one on the graph.
            if (info.pGraph) info.pGraph->Release();
            if (std::u16string(info.achName) == std::u16string(name)) {
                f->AddRef();
                *filter = f;
                return S_OK;
            }
        }
        return VFW_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
        if (!out || !in) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // Pins are connected and disconnected only in the stopped state, so a paused or running
        // graph has to be stopped first.
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        return out->Connect(in, type);
    }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override {
        if (!pin) return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        return pin->Disconnect();
    }
    // The clock of the last filter added that has one (a renderer, added after its sources).
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        IReferenceClock* found = nullptr;
        // Walks from the newest filter back and ends at the first that answers. With a source,
        // then renderer A, then renderer B, where both renderers have clocks, B's is taken.
        for (auto it = filters_.rbegin(); it != filters_.rend() && !found; ++it)
            (*it)->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&found));
        // The old clock is released only after the search has taken its own reference, so finding
        // the same clock again can't drop its count to zero.
        if (clock_) clock_->Release();
        clock_ = found;
        // With no clock found this passes null, which tells the filters to run without one.
        for (IBaseFilter* f : filters_) f->SetSyncSource(clock_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) override { return ConnectDirect(out, in, nullptr); }
    HRESULT STDMETHODCALLTYPE Render(IPin*) override { return E_NOTIMPL; }

    // Filters change state downstream first: in the reverse of the order they were added, so
    // a renderer stops taking samples before its source waits for its own thread.
    HRESULT STDMETHODCALLTYPE Run() override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (state_ == State_Running) return S_OK;
        // A stopped graph has to be paused first: Pause chooses the clock, which is read below for
        // the start time.
        if (state_ == State_Stopped) {
            const HRESULT hr = Pause();
            if (FAILED(hr)) return hr;
        }
        // Every filter gets this one start time, so their stream times share an origin. It stays 0
        // when the graph has no clock.
        REFERENCE_TIME start = 0;
        if (clock_) clock_->GetTime(&start);
        for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
            const HRESULT hr = (*it)->Run(start);
            if (FAILED(hr)) {
                // One refusal stops all the filters, including those already running, so the graph
                // is never left half started.
                Stop();
                return hr;
            }
        }
        state_ = State_Running;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // The clock is chosen only when leaving the stopped state; pausing a running graph keeps
        // the one in use.
        if (state_ == State_Stopped) SetDefaultSyncSource();
        for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
            const HRESULT hr = (*it)->Pause();
            if (FAILED(hr)) {
                Stop();
                return hr;
            }
        }
        state_ = State_Paused;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) (*it)->Stop();
        state_ = State_Stopped;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState* state) override {
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StopWhenReady() override { return Stop(); }

private:
    std::atomic<ULONG> refs_{1};
    // Recursive because Run calls Pause and Stop, and Pause calls SetDefaultSyncSource and Stop,
    // while the lock is already held by the same thread.
    std::recursive_mutex lock_;
    // In the order added; the state changes and the clock search rely on it by walking backwards.
    // Each entry carries one reference.
    std::vector<IBaseFilter*> filters_;
    // Holds the reference its QueryInterface call added, or null when no filter offers a clock.
    IReferenceClock* clock_ = nullptr;
    FILTER_STATE state_ = State_Stopped;
};

// A moniker that makes a device's filter.
class DeviceMoniker final : public IMoniker {
public:
    explicit DeviceMoniker(int device) : device_(device) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IMoniker) return E_NOINTERFACE;
        *out = static_cast<IMoniker*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // The moniker keeps just the device number; the filter is made here, on each call, so listing
    // devices creates no filter.
    HRESULT STDMETHODCALLTYPE BindToObject(void*, IMoniker*, REFIID iid, void** out) override {
        return platform_dshow::CreateDvDevice(device_, iid, out);
    }

private:
    std::atomic<ULONG> refs_{1};
    int device_;
};

// Hands out monikers over a list of device numbers fixed at construction, so devices found later
// don't show up in it.
class MonikerList final : public IEnumMoniker {
public:
    explicit MonikerList(std::vector<int> devices) : devices_(std::move(devices)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IEnumMoniker) return E_NOINTERFACE;
        *out = static_cast<IEnumMoniker*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // Each moniker starts with one reference, which passes to the caller. With three devices,
    // Next(2) gives two and S_OK; a second Next(2) gives one and S_FALSE, with fetched set to 1.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
        if (!monikers) return E_POINTER;
        ULONG n = 0;
        while (n < count && next_ < devices_.size()) {
            monikers[n] = new (std::nothrow) DeviceMoniker(devices_[next_++]);
            if (!monikers[n]) break;
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        next_ = std::min(devices_.size(), next_ + count);
        return next_ < devices_.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** clone) override {
        if (!clone) return E_POINTER;
        *clone = new (std::nothrow) MonikerList(devices_);
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::atomic<ULONG> refs_{1};
    std::vector<int> devices_;
    size_t next_ = 0;
};

class DeviceEnum final : public ICreateDevEnum {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_ICreateDevEnum) return E_NOINTERFACE;
        *out = static_cast<ICreateDevEnum*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // S_FALSE still passes SUCCEEDED, so callers must test for S_OK or a non-null pointer
        // before using the enumerator. An empty device list is answered the same way.
        if (category != CLSID_VideoInputDeviceCategory) return S_FALSE;
        std::vector<int> devices = platform_dshow::ListDvDevices();
        if (devices.empty()) return S_FALSE;
        *out = new (std::nothrow) MonikerList(std::move(devices));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace

namespace platform_com {

HRESULT FilterGraphGetClassObject(REFIID riid, void** object) {
    static BuiltinFactory factory([](REFIID iid, void** made) {
        // The object starts with one reference. A successful query makes it two and Release brings
        // it back to the caller's one; a failed query leaves one, so Release deletes the object.
        auto* g = new (std::nothrow) FilterGraph();
        if (!g) return E_OUTOFMEMORY;
        const HRESULT hr = g->QueryInterface(iid, made);
        g->Release();
        return hr;
    });
    return factory.QueryInterface(riid, object);
}

HRESULT DeviceEnumGetClassObject(REFIID riid, void** object) {
    static BuiltinFactory factory([](REFIID iid, void** made) {
        auto* e = new (std::nothrow) DeviceEnum();
        if (!e) return E_OUTOFMEMORY;
        const HRESULT hr = e->QueryInterface(iid, made);
        e->Release();
        return hr;
    });
    return factory.QueryInterface(riid, object);
}

}  // namespace platform_com
