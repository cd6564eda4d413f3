// The host's transform factory (the site every transform gets), its surface factory and its
// task manager, which runs each task at once on the calling thread.
#include <atomic>
#include <new>

#include "kernel/imaging/vfx/vfx_internal.h"

namespace kwvfx {
HRESULT NewSurface(const GUID& format, const DXBNDS& bounds, IDXSurface** out);
}

namespace {

// Has no threads and no queue: ScheduleTasks calls the task procedure itself, so a task has ended
// by the time the call returns. The count starts at 0, so whoever creates one must AddRef it
// before use.
class CKwDXTaskManager final : public IDXTaskManager {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDXTaskManager) return E_NOINTERFACE;
        *out = static_cast<IDXTaskManager*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE QueryNumProcessors(ULONG* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetThreadPoolSize(ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetThreadPoolSize(ULONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetConcurrencyLimit(ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetConcurrencyLimit(ULONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ScheduleTasks(DXTMTASKINFO* tasks, HANDLE*, DWORD*, ULONG count,
                                            ULONG wait) override {
        // Just the simplest request is taken: one task and a wait of 0xFFFFFFFF, which running the
        // task in place satisfies. Everything else gets E_NOTIMPL before the task pointer is
        // looked at, so a count of 2 runs neither task.
        if (count != 1 || wait != 0xFFFFFFFFu) return E_NOTIMPL;
        if (!tasks || !tasks->pfnTaskProc) return E_POINTER;
        BOOL keepGoing = TRUE;
        tasks->pfnTaskProc(tasks->pTaskData, &keepGoing);
        return S_OK;
    }
    // No task outlives ScheduleTasks, so there is nothing left to stop.
    HRESULT STDMETHODCALLTYPE TerminateTasks(DWORD*, ULONG, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TerminateRequest(REFIID, ULONG) override { return S_OK; }

private:
    ~CKwDXTaskManager() = default;
    std::atomic<long> refs_{0};
};

class CKwDXSurfaceFactory final : public IDXSurfaceFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDXSurfaceFactory) return E_NOINTERFACE;
        *out = static_cast<IDXSurfaceFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE CreateSurface(IUnknown*, const void*, const GUID* format, const DXBNDS* bounds, DWORD,
                                            IUnknown*, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IDXSurface && riid != IID_IUnknown) return E_NOINTERFACE;
        if (!format || !bounds) return E_POINTER;
        IDXSurface* s = nullptr;
        // The reference NewSurface returns passes straight to the caller, so no AddRef follows.
        const HRESULT hr = kwvfx::NewSurface(*format, *bounds, &s);
        if (FAILED(hr)) return hr;
        *out = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateFromDDSurface(IUnknown*, const GUID*, DWORD, IUnknown*, REFIID,
                                                  void** out) override {
        // Calls that are not supported still clear the result, so a caller that ignores the code
        // finds null and no stale pointer.
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    // No picture is made up in place of a file: the host reads none.
    HRESULT STDMETHODCALLTYPE LoadImage(const LPWSTR, IUnknown*, const void*, const GUID*, REFIID,
                                        void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE LoadImageFromStream(IStream*, IUnknown*, const void*, const GUID*, REFIID,
                                                  void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopySurfaceToNewFormat(IDXSurface*, IUnknown*, const void*, const GUID*,
                                                     IDXSurface** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateD3DRMTexture(IDXSurface*, IUnknown*, IUnknown*, REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SaveToStream(IDXSurface*, IStream*) override { return E_NOTIMPL; }

private:
    ~CKwDXSurfaceFactory() = default;
    std::atomic<long> refs_{0};
};

HRESULT NewSurfaceFactory(void** out) {
    auto* f = new (std::nothrow) CKwDXSurfaceFactory();
    if (!f) return E_OUTOFMEMORY;
    f->AddRef();
    *out = static_cast<IDXSurfaceFactory*>(f);
    return S_OK;
}

// Ties the host's services together: a transform made here gets this object as its site and can
// come back through QueryService for the task manager or a surface factory. The task manager is
// shared and held for life, while a surface factory is made anew on each request.
class CKwDXTransformFactory final : public IDXTransformFactory {
public:
    explicit CKwDXTransformFactory(tKWLIST* map) : map_(map) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // A separate object with its own count, so holding it does not keep this factory alive and
        // querying it does not lead back here.
        if (riid == IID_IDXSurfaceFactory) return NewSurfaceFactory(out);
        if (riid != IID_IUnknown && riid != IID_IDXTransformFactory && riid != IID_IKwDXTransformFactory &&
            riid != IID_IServiceProvider)
            return E_NOINTERFACE;
        // The task manager is built on the first query for an interface other than IUnknown,
        // before that query succeeds; QueryService hands out what exists and does not build one.
        // Running out of memory here fails the query.
        if (riid != IID_IUnknown && !tasks_) {
            auto* t = new (std::nothrow) CKwDXTaskManager();
            if (!t) return E_OUTOFMEMORY;
            t->AddRef();
            tasks_ = t;
        }
        *out = static_cast<IDXTransformFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE QueryService(REFGUID, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == IID_IDXTaskManager) {
            // Null until a query has built the task manager; CreateHostFactory sees to that before
            // handing the factory out.
            if (!tasks_) return E_NOINTERFACE;
            tasks_->AddRef();
            *out = tasks_;
            return S_OK;
        }
        // The service id is ignored: the interface id alone picks the answer.
        if (riid == IID_IDXSurfaceFactory || riid == IID_IDXTransformFactory || riid == IID_IKwDXTransformFactory)
            return QueryInterface(riid, out);
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE SetService(REFGUID, IUnknown*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CreateTransform(IUnknown**, ULONG, IUnknown**, ULONG, IPropertyBag*, IErrorLog*,
                                              REFCLSID clsid, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Starting from S_FALSE makes a factory without a map fall through to CoCreateInstance
        // below.
        HRESULT hr = S_FALSE;
        if (map_) hr = KwCoCreateInstanceFromObjectMap(clsid, nullptr, 3, riid, out, map_);
        // The object map counts only if it gives S_OK and an object; any other outcome, another
        // success code included, moves on to the classes registered with COM.
        if (hr != S_OK || !*out) {
            // An object that came with another code is released first, or the next call would
            // overwrite its pointer and leak it.
            if (*out) kwvfx::Release(reinterpret_cast<IUnknown*&>(*out));
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, riid, out);
        }
        if (FAILED(hr)) {
            *out = nullptr;
            return hr;
        }
        if (!*out) return E_NOINTERFACE;
        auto* made = static_cast<IUnknown*>(*out);
        IObjectWithSite* site = nullptr;
        // A site is mandatory: when the transform has no IObjectWithSite the failed code stays in
        // hr, and the block below drops the transform just as it does when SetSite refuses.
        hr = kwvfx::Query(made, IID_IObjectWithSite, &site);
        if (SUCCEEDED(hr)) {
            hr = site->SetSite(static_cast<IDXTransformFactory*>(this));
            site->Release();
        }
        if (FAILED(hr)) {
            // A transform that cannot take its site is not handed out.
            made->Release();
            *out = nullptr;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE InitializeTransform(IDXTransform*, IUnknown**, ULONG, IUnknown**, ULONG, IPropertyBag*,
                                                  IErrorLog*) override {
        return S_OK;
    }

private:
    ~CKwDXTransformFactory() {
        if (tasks_) tasks_->Release();
    }
    std::atomic<long> refs_{0};
    IDXTaskManager* tasks_ = nullptr;
    // Borrowed: it is never freed here, so the map must outlive the factory.
    tKWLIST* map_;
};

}  // namespace

namespace kwvfx {

HRESULT CreateHostFactory(tKWLIST* objectMap, IDXTransformFactory** out) {
    *out = nullptr;
    auto* f = new (std::nothrow) CKwDXTransformFactory(objectMap);
    if (!f) return E_OUTOFMEMORY;
    // Holds the object through the query. On success the count goes 1, 2, 1 and the caller owns
    // what remains; on failure the Release below takes it from 1 to 0 and deletes the factory.
    f->AddRef();
    void* p = nullptr;
    // Asking for this id and not IUnknown is what makes the factory build its task manager.
    const HRESULT hr = f->QueryInterface(IID_IKwDXTransformFactory, &p);
    f->Release();
    if (SUCCEEDED(hr)) *out = static_cast<IDXTransformFactory*>(p);
    return hr;
}

}  // namespace kwvfx

HRESULT KwVideoPlugin_CreateInstance(IUnknown** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    IDXTransformFactory* f = nullptr;
    const HRESULT hr = kwvfx::CreateHostFactory(kwvfx::NonSharedObjectMap(), &f);
    *out = f;
    return hr;
}

// With no host factory a temporary one is made for this call. made holds its reference until the
// end; after that the factory lives on only as long as something else, such as a transform keeping
// its site, holds a reference. A factory passed in is borrowed and not released.
HRESULT KwVideoPlugin_CreateTransform(IUnknown** out, IUnknown* hostFactory, const CLSID* clsid) {
    if (!out || !clsid) return E_POINTER;
    *out = nullptr;
    IUnknown* made = nullptr;
    if (!hostFactory) {
        const HRESULT hr = KwVideoPlugin_CreateInstance(&made);
        if (FAILED(hr)) return hr;
        hostFactory = made;
    }
    IDXTransformFactory* f = nullptr;
    HRESULT hr = kwvfx::Query(hostFactory, IID_IKwDXTransformFactory, &f);
    if (SUCCEEDED(hr)) {
        hr = f->CreateTransform(nullptr, 0, nullptr, 0, nullptr, nullptr, *clsid, IID_IDXTransform,
                                reinterpret_cast<void**>(out));
        f->Release();
    }
    if (made) made->Release();
    return hr;
}

HRESULT KwVideoPlugin_GetInterface(REFIID riid, void** out, IUnknown* object) {
    // The result is cleared before the object is checked, so a null object gives E_INVALIDARG and
    // a null result.
    if (out) *out = nullptr;
    if (!out) return E_POINTER;
    if (!object) return E_INVALIDARG;
    IUnknown* p = nullptr;
    const HRESULT hr = kwvfx::Query(object, riid, &p);
    *out = p;
    return hr;
}
