// An in-process server library for the COM runtime's tests: one class (a widget), its class
// factory, self-registration into the registry store and the unload query. It counts live
// objects and server locks so the tests can see when the runtime may unload it.
#include <atomic>
#include <cstring>
#include <new>

#include "platform/module.h"
#include "platform/registry.h"
#include "test_com_server.h"

namespace {

// Serves one widget class over COM from a shared library. DllGetClassObject hands out the one
// static factory, whose CreateInstance makes widgets on the heap. Widget's constructor and
// destructor move g_objects and LockServer moves g_locks; DllCanUnloadNow answers from the two.
// Registering and unregistering both build their key through ServerKey, so they work on the same
// one.
std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

class Widget final : public ITestWidget {
public:
    Widget() { ++g_objects; }
    ~Widget() { --g_objects; }
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITestWidget) {
            *object = static_cast<ITestWidget*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The new count is kept in a local because refs_ is gone once the widget deletes itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    LONG Answer() override { return 42 + g_objects.load(); }

private:
    // Starts at one, the creator's own reference, which CreateInstance gives back.
    std::atomic<ULONG> refs_{1};
};

class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static and never deleted, so the counts are constants. Holding it does not
    // stop DllCanUnloadNow from answering S_OK; only a lock or a live widget does.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* w = new (std::nothrow) Widget;
        if (!w) return E_OUTOFMEMORY;
        const HRESULT hr = w->QueryInterface(riid, object);
        // Drops the creation reference. After a successful query the count goes from 2 to 1 and
        // the caller owns the widget; after a failed one it goes from 1 to 0, which deletes it and
        // lowers g_objects again.
        w->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            ++g_locks;
        else
            --g_locks;
        return S_OK;
    }
};

Factory g_factory;

void ServerKey(char* key) {
    std::strcpy(key, "CLSID\\");
    PlatformGuidToStringA(CLSID_TestWidget, key + 6, CHARS_IN_GUID);
    std::strcat(key, "\\InprocServer32");
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_TestWidget) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HMODULE self = nullptr;
    // Finds the library by an address inside it. Its reference count stays as it was, so no
    // FreeLibrary is owed.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&DllRegisterServer), &self))
        return E_FAIL;
    char path[MAX_PATH * 4];
    const DWORD len = GetModuleFileNameA(self, path, sizeof path);
    // A length equal to the buffer size means the path was cut short.
    if (len == 0 || len >= sizeof path) return E_FAIL;
    char key[128];
    ServerKey(key);
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    const LONG rc = RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), len + 1);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? S_OK : E_FAIL;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    char key[128];
    ServerKey(key);
    // The subkey goes first, since RegDeleteKeyA does not remove a key that still has subkeys.
    // Cutting at the last backslash then leaves the class key.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, key);
    *std::strrchr(key, '\\') = 0;
    RegDeleteKeyA(HKEY_CLASSES_ROOT, key);
    return S_OK;
}
}
