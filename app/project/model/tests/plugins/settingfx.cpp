// The test effect library of the track FX chain's tests: one in-process server for a range of
// class ids, each object keeping one 32-bit setting that it saves and loads, answering the
// kernel's track-FX interface, and from class 64 on the automation interfaces. It counts live
// objects and references so that tests see leaks and double releases.
#include <atomic>
#include <cstring>

#include "app/project/model/tests/plugins/settingfx.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/pluginlist.h"

// Serves small COM effect objects to a host that loads this library. DllGetClassObject checks the
// class id and hands out a factory for it, and the factory makes objects that remember that id,
// which decides the interfaces they answer. Every effect object adds itself and its references to
// two library-wide counters, which the last two exports report. This macro gives the entry points
// unmangled names and default visibility, so that a loader can find them by name.
#define SETTINGFX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Only effect objects are counted; a factory still held does not show in either number.
std::atomic<int> g_objects{0};
std::atomic<int> g_refs{0};

class SettingFx final : public IPersistStream, public ISettingFx {
public:
    explicit SettingFx(REFCLSID clsid) : clsid_(clsid) {
        ++g_objects;
        // Matches refs_ starting at 1, so the final Release brings the total back into balance.
        ++g_refs;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        const bool automated = clsid_.Data1 - 0x56780000u >= kSettingFxAutomated;
        // ISettingFx is the second base and has its own table of methods, so it needs its own
        // cast.
        if (iid == IID_ISettingFx) *out = static_cast<ISettingFx*>(this);
        else if (iid == IID_IUnknown || iid == IID_IKwTrackFx || iid == IID_IPersistStream || iid == IID_IPersist ||
                 (automated && (iid == IID_IMediaParams || iid == IID_IMediaParamInfo)))
            *out = static_cast<IPersistStream*>(this);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++g_refs;
        return ++refs_;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        --g_refs;
        // The count is kept in a local because the object may be gone by the return.
        const ULONG n = --refs_;
        if (!n) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = clsid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* s) override {
        DWORD v = 0;
        ULONG read = 0;
        // A stream that ends early can still report success, so the byte count is checked too. The
        // setting changes only after all checks, so a failed load keeps the old one.
        if (FAILED(s->Read(&v, 4, &read)) || read != 4 || v == 0xBAD) return E_FAIL;
        setting_ = v;
        return S_OK;
    }
    // 0x5AD refuses to save, after writing half of its setting.
    HRESULT STDMETHODCALLTYPE Save(IStream* s, BOOL) override {
        if (setting_ == 0x5AD) {
            s->Write(&setting_, 2, nullptr);
            return E_FAIL;
        }
        return s->Write(&setting_, 4, nullptr);
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        size->QuadPart = 4;
        return S_OK;
    }
    // The pointer leads into the object itself and is good only while a reference is held.
    DWORD* STDMETHODCALLTYPE Setting() override { return &setting_; }

private:
    ~SettingFx() { --g_objects; }
    std::atomic<ULONG> refs_{1};
    CLSID clsid_;
    DWORD setting_ = 0;
};

class Factory final : public IClassFactory {
public:
    explicit Factory(REFCLSID clsid) : clsid_(clsid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (!n) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* fx = new SettingFx(clsid_);
        const HRESULT hr = fx->QueryInterface(iid, out);
        // Drops the creator's reference. After a successful query the caller's one remains; after
        // a failed one this deletes the object.
        fx->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~Factory() = default;
    ULONG refs_ = 0;
    CLSID clsid_;
};

}  // namespace

SETTINGFX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    *out = nullptr;
    // The subtraction is unsigned, so numbers 1 to 127 pass: 127 gives 126, 128 gives 127 and is
    // refused, and 0 wraps to a huge value.
    const CLSID first = SettingFx_ClassId(0);
    if (clsid.Data2 != first.Data2 || clsid.Data3 != first.Data3 ||
        std::memcmp(clsid.Data4, first.Data4, 8) != 0 || clsid.Data1 - first.Data1 - 1 >= 127)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new Factory(clsid);
    // A factory starts with no references, so without this one the Release below would delete it
    // while the caller holds it.
    f->AddRef();
    const HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}

SETTINGFX_EXPORT HRESULT DllCanUnloadNow() {
    // S_FALSE keeps the library loaded, so the counters can still be read after the last object is
    // gone.
    return S_FALSE;
}

SETTINGFX_EXPORT int SettingFx_LiveObjects() {
    return g_objects.load();
}

SETTINGFX_EXPORT int SettingFx_LiveRefs() {
    return g_refs.load();
}
