// A test plug-in for discovery, linked once per behaviour (probefxmode.cpp names it and carries
// the vendor string; this file is compiled once for all of them): it only has to be created and
// asked for interfaces, so its filter operations are empty.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/plugins/dshow.h"
#include "kernel/plugins/pluginlist.h"
#include "kernel/plugins/tests/plugins/probefx.h"

#define PROBEFX_EXPORT extern "C" __attribute__((visibility("default")))

// The behaviour of this library, from the one file built per library.
extern const int g_probeFxMode;

namespace {

const int& kMode = g_probeFxMode;
std::atomic<long> g_live{0};

struct Face : IUnknown {};

class Filter final : public IBaseFilter, public Face {
public:
    Filter() { ++g_live; }
    ~Filter() { --g_live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        const bool track = kMode == kProbeChorus;
        const bool automation = kMode == kProbeChorus || kMode == kProbeBooster || kMode == kProbeOutside;
        if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
            *out = static_cast<IBaseFilter*>(this);
        else if ((track && iid == IID_IKwTrackFx) ||
                 (automation && (iid == IID_IMediaParams || iid == IID_IMediaParamInfo)))
            *out = static_cast<Face*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (!n) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = ProbeFx_ClassId(kMode);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

private:
    std::atomic<long> refs_{0};
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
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
        if (kMode == kProbeCrash) {
            // The address is read at run time, so the compiler sees no constant bad pointer.
            volatile std::uintptr_t unmapped = 0x30;
            *reinterpret_cast<volatile int*>(unmapped) = 1;
        }
        if (kMode == kProbeHang) {
            for (;;) pause();
        }
        // Asked for by a test: as some installed libraries do when loaded, a word on the
        // output and a cache file dropped into the home folder.
        if (kMode == kProbeChorus && std::getenv("KW_PROBEFX_CHATTY")) {
            std::printf("chorus server running on 4242\n");
            std::fflush(stdout);
            if (const char* home = std::getenv("HOME")) {
                if (FILE* f = std::fopen((std::string(home) + "/.chorus-bank-cache.xml").c_str(), "w")) std::fclose(f);
            }
        }
        Filter* f = new Filter();
        f->AddRef();
        const HRESULT hr = f->QueryInterface(iid, out);
        f->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

PROBEFX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid == ProbeFx_ClassId(kMode)) return g_factory.QueryInterface(iid, out);
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

PROBEFX_EXPORT HRESULT DllCanUnloadNow() {
    return g_live.load() == 0 ? S_OK : S_FALSE;
}
