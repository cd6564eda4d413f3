// The Global Interface Table: one per process, so an interface registered on one thread can
// be fetched on any other. Everything is in-process, so fetching is a QueryInterface on the
// registered object; the table holds one reference per cookie until it is revoked.
// Calls into objects (AddRef, QueryInterface, Release) happen outside the table's lock, so an
// object may use the table from inside those calls.
#include <mutex>
#include <new>
#include <unordered_map>

#include "com_internal.h"

namespace {

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
            *object = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The table lives as long as the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) override {
        if (!cookie) return E_INVALIDARG;
        *cookie = 0;
        if (!object) return E_INVALIDARG;
        object->AddRef();
        std::lock_guard<std::mutex> guard(lock_);
        do {
            if (++next_ == 0) ++next_;  // 0 is never a cookie
        } while (entries_.count(next_));
        entries_.emplace(next_, Entry{object, riid});
        *cookie = next_;
        return S_OK;
    }

    HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
        IUnknown* object = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = entries_.find(cookie);
            if (it == entries_.end()) return E_INVALIDARG;
            object = it->second.object;
            entries_.erase(it);
        }
        object->Release();
        return S_OK;
    }

    HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        IUnknown* held = nullptr;
        {
            // Keep the object alive past the lock in case another thread revokes it now.
            std::lock_guard<std::mutex> guard(lock_);
            auto it = entries_.find(cookie);
            if (it == entries_.end()) return E_INVALIDARG;
            held = it->second.object;
            held->AddRef();
        }
        const HRESULT hr = held->QueryInterface(riid, object);
        held->Release();
        return hr;
    }

private:
    struct Entry {
        IUnknown* object;
        IID riid;  // as registered; kept for diagnostics
    };
    std::mutex lock_;
    std::unordered_map<DWORD, Entry> entries_;
    DWORD next_ = 0;
};

GlobalInterfaceTable& Table() {
    static auto* table = new GlobalInterfaceTable();  // never destroyed: threads may outlive exit
    return *table;
}

// Every "new" instance is the one table.
HRESULT GitTableInstance(REFIID riid, void** object) {
    return Table().QueryInterface(riid, object);
}

}  // namespace

namespace platform_com {

HRESULT GitGetClassObject(REFIID riid, void** object) {
    static BuiltinFactory factory(GitTableInstance);
    return factory.QueryInterface(riid, object);
}

}  // namespace platform_com
