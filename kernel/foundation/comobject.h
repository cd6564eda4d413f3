// IUnknown for the COM objects the kernel, its plug-ins and their tests make themselves: an
// interlocked count that starts at 0, destruction on the last Release (a Release at 0 does
// nothing), and the QueryInterface answer for the object's interfaces. Header only, so a
// plug-in library gets it without linking any kernel unit. Counts may move on any thread.
#pragma once

#include <atomic>

#include "platform/com.h"

template <class First, class...>
struct KwComFirst {
    using type = First;
};

// An object with the given interfaces, the first of which also answers IUnknown. The class
// that derives from it gives QueryInterface (usually one line over Answer) and the
// interfaces' own slots.
template <class... Interfaces>
class KwComObject : public Interfaces... {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = refs_.load();
        do {
            if (n <= 0) return 0;
        } while (!refs_.compare_exchange_weak(n, n - 1));
        if (n == 1) {
            Destroy();
            return 0;
        }
        return ULONG(n - 1);
    }

protected:
    KwComObject() = default;
    virtual ~KwComObject() = default;
    KwComObject(const KwComObject&) = delete;
    KwComObject& operator=(const KwComObject&) = delete;

    // What the last Release does. Objects whose interface has a destroying slot of its own
    // route it there.
    virtual void Destroy() { delete this; }

    // QueryInterface over the interfaces: ids name them in the order of the class's bases. A
    // match hands out that interface with a reference added; anything else is E_NOINTERFACE
    // with *out null.
    template <class... Ids>
    HRESULT Answer(REFIID iid, void** out, const Ids&... ids) {
        if (!out) return E_POINTER;
        *out = Interface(iid, ids...);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // The same, except that E_NOINTERFACE leaves *out as the caller had it (objects whose
    // callers rely on that).
    template <class... Ids>
    HRESULT AnswerKeeping(REFIID iid, void** out, const Ids&... ids) {
        if (!out) return E_POINTER;
        void* face = Interface(iid, ids...);
        if (!face) return E_NOINTERFACE;
        *out = face;
        AddRef();
        return S_OK;
    }
    // The interface iid names, no reference added; null when the object has none such.
    template <class... Ids>
    void* Interface(REFIID iid, const Ids&... ids) {
        static_assert(sizeof...(Ids) == sizeof...(Interfaces), "one interface id per interface");
        void* face = nullptr;
        if (iid == IID_IUnknown) face = static_cast<typename KwComFirst<Interfaces...>::type*>(this);
        ((!face && iid == ids ? void(face = static_cast<Interfaces*>(this)) : void()), ...);
        return face;
    }

    std::atomic<LONG> refs_{0};
};

// Hands a newly made object (count 0) out as iid: the caller's reference or, when the object
// lacks that interface, the object is gone again. A null object (failed allocation) is
// E_OUTOFMEMORY.
template <class T>
HRESULT KwComObject_HandOut(T* object, REFIID iid, void** out) {
    if (!object) {
        if (out) *out = nullptr;
        return E_OUTOFMEMORY;
    }
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}
