// A stand-in for the outside configuration manager, built with the tests: its version XML is
// a small document with one configinfo element ($KW_TEST_CONFIGINFO=2: two of them).
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kwnetmedia/stats.h"

namespace {

using IConfigMgr = IKwConfigMgr;
const GUID& CLSID_TestConfigMgr = CLSID_KwConfigMgr;
const GUID& IID_TestConfigMgr = IID_IKwConfigMgr;

// Gives the usage report a small version document to extend, so the tests need no real
// configuration manager. It is made by the factory below and deletes itself at the last Release.
class ConfigMgr final : public IConfigMgr {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_TestConfigMgr) {
            *out = static_cast<IConfigMgr*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetXMLVersionData(LPCWSTR, DWORD appId, DWORD, DWORD* count, BYTE** bytes) override {
        // Read on each call, so a test can change it between reports. The value 2 repeats the
        // configinfo element, which leaves the report without a body to post; any other value, or
        // none, gives one element.
        const char* two = getenv("KW_TEST_CONFIGINFO");
        std::string info = "<configinfo><product id=\"" + std::to_string(appId) + "\">trel</product></configinfo>";
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><versiondata>" + info +
                                (two && std::string(two) == "2" ? info : "") + "</versiondata>";
        *bytes = static_cast<BYTE*>(CoTaskMemAlloc(xml.size()));
        // The terminator is not copied: count tells the caller where the XML ends. The block comes
        // from CoTaskMemAlloc, so CoTaskMemFree is what releases it.
        memcpy(*bytes, xml.data(), xml.size());
        *count = static_cast<DWORD>(xml.size());
        return S_OK;
    }

private:
    ULONG refs_ = 1;
};

class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        *out = riid == IID_IUnknown || riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** out) override {
        auto* m = new ConfigMgr();
        const HRESULT hr = m->QueryInterface(riid, out);
        // After the query the caller holds the remaining reference, or the object is deleted here
        // when riid was not supported.
        m->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

// Must stay exported under this unmangled name, which is how a loader finds the factory.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
    if (clsid != CLSID_TestConfigMgr) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}
