// The media download component's one object (IKwNetMedia), its class factory and the
// library's exports.
#include <string.h>
#include <strings.h>

#include <atomic>
#include <new>
#include <string>

#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kwnetmedia/ikwnetmedia.h"
#include "kwnetmedia/netmedia.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "netshared/providers.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/handle.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/wininet.h"

namespace {

// Serves the host a COM object that keeps the provider list and settings and runs the browser
// dialog over them. A class request goes to the static factory, which makes a CKwNetMedia; Init
// must then succeed before the list can be read or the dialog shown. Each dialog call may first
// refresh the list, then hands the dialog pointers into the object's own state. The global object
// and lock counts decide when the library may be unloaded.
std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

// The first conversion asks for the length with its terminator, the second fills the buffer, and
// strlen then drops the terminator. A failed conversion gives an empty text, as null does. The
// result holds at most max - 1 bytes, 259 by default, like a C buffer of max bytes.
std::string Narrow(LPCWSTR text, size_t max = 260) {
    if (!text) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    if (out.size() >= max) out.resize(max - 1);
    return out;
}

// Copies an ANSI text to a caller's UTF-16 buffer by the rules of the provider getters.
HRESULT CopyOut(const std::string& text, LPWSTR buffer, DWORD* size) {
    const DWORD need = static_cast<DWORD>(text.size()) + 1;
    // The size is tested before the buffer, so a caller can pass a null buffer with size 0 to
    // learn the length. It counts UTF-8 bytes, which are never fewer than the UTF-16 units needed:
    // a text of 5 bytes asks for 6.
    if (*size < need) {
        *size = need;
        return KWNET_E_BUFFERSMALL;
    }
    if (!buffer) return E_INVALIDARG;
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer, static_cast<int>(*size));
    if (n <= 0) buffer[0] = 0;
    *size = need;
    return S_OK;
}

class CKwNetMedia final : public IKwNetMedia, public IKwNetMediaWebBrowserExternal {
public:
    CKwNetMedia() { ++g_objects; }
    ~CKwNetMedia() {
        FreeState();
        --g_objects;
    }

    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // IUnknown is a base twice, so it is answered through IKwNetMedia each time: COM compares
        // these pointers to tell whether two interfaces belong to one object.
        if (riid == IID_IUnknown || riid == IID_IKwNetMedia) {
            *out = static_cast<IKwNetMedia*>(this);
        } else if (riid == IID_IKwNetMediaWebBrowserExternal) {
            *out = static_cast<IKwNetMediaWebBrowserExternal*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        const LONG n = --refs_;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    // initialised_ is set last, so a failure on the way leaves the getters and the dialog refusing
    // calls, and the host may call Init again. The settings handle stays the host's: it is kept
    // but not closed here.
    HRESULT Init(LPCWSTR hive, void* baseKey, LPCWSTR identity, DWORD appId) override {
        if (initialised_) return KWNETMEDIA_E_NOTINIT;
        // The component's boxes carry its own caption and belong to the host's UI thread.
        KwMsgBoxSetAppData(NetMedia_Module(), nullptr, "Vantorel Download Media");
        const std::string hiveA = Narrow(hive);
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, hiveA.c_str(), 0, KEY_READ, &machineKey_) != ERROR_SUCCESS) {
            machineKey_ = nullptr;
            return E_INVALIDARG;
        }
        settings_ = static_cast<HKWMETRIC>(baseKey);
        char logPath[MAX_PATH] = "";
        if (KwGetMetricStringEx(settings_, kSetLogPath, logPath, sizeof logPath, nullptr, FALSE) > 0 &&
            SUCCEEDED(NetLog()->Open(logPath, KWLOG_COMPONENT_FLAGS, KWLOG_COMPONENT_MAXSIZE)))
            KWNETLOG(KWLOG_INFO, "*** Net Media Component Started ***");
        if (!identity) {
            FreeState();
            return E_INVALIDARG;
        }
        identity_ = Narrow(identity, 101);
        appId_ = appId;
        const HRESULT hr = ProviderList_Load(settings_, &providers_, nullptr);
        if (FAILED(hr)) {
            FreeState();
            return hr;
        }
        current_ = ProviderList_DefaultIndex(settings_, providers_);
        initialised_ = true;
        return S_OK;
    }

    HRESULT ShowNetMediaDlg(HWND parent, LPWSTR file, DWORD* fileSize, LPCWSTR extensions, LPCWSTR localPath, IUnknown*,
                            DWORD flags) override {
        if (!initialised_) return KWNETMEDIA_E_NOTINIT;
        if (InternetAttemptConnect(0) != ERROR_SUCCESS) return KWNET_E_NOCONNECTION;
        // The refresh can replace the list, so the index is looked up again afterwards; an earlier
        // one could point at another provider or past the end.
        RefreshProviders(parent);
        current_ = ProviderList_DefaultIndex(settings_, providers_);
        if (providers_.providers.empty() || current_ < 0) return KWNET_E_NOPROVIDERS;
        HRESULT missing = S_OK;
        // The library is loaded once and kept for later calls; after a failed load the next call
        // tries again.
        if (!configMgr_) {
            char path[MAX_PATH];
            const DWORD n = KwGetModulePath(nullptr, path, sizeof path);
            if (n > 0 && n + 16 < sizeof path) {
                strcat(path, "kwconfigmgr.so");
                configMgr_ = LoadLibraryA(path);
            }
            if (!configMgr_) missing = KWNET_E_FILEOPEN;
        }
        registerValue_ = static_cast<int>(flags & KWNETMEDIA_REGISTER_MASK);
        NetMediaDlgArgs args;
        args.settings = settings_;
        args.configMgr = configMgr_;
        args.icon = icon_;
        args.version[0] = version_[0];
        args.version[1] = version_[1];
        args.version[2] = version_[2];
        args.flags = flags;
        args.providers = &providers_;
        args.current = current_;
        args.fileBuffer = file;
        args.fileBufferSize = fileSize;
        std::string ext = Narrow(extensions, 4096);
        // The link functions work on lower-case URLs, so the extensions must match. The cast
        // matters because tolower is undefined for negative values, which bytes of non-ASCII text
        // can be.
        for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        args.extensions = ext;
        args.defaultFolder = Narrow(localPath);
        args.identity = identity_;
        args.appId = appId_;
        args.registerValue = registerValue_;
        args.offlimits = offlimits_;
        args.statsUrl = StatsUrl();
        // Reset before each run, so an OnOK from an earlier dialog is not taken for one in this
        // dialog.
        ok_ = -1;
        args.okResult = &ok_;
        const INT_PTR result = NetMediaDlg_Run(parent, &args);
        current_ = ProviderList_DefaultIndex(settings_, providers_);
        // A missing configuration manager only costs the usage reports.
        if (result == 0) return S_OK;
        return FAILED(missing) ? missing : KWNETMEDIA_E_NOTINIT;
    }

    HRESULT GetMediaProviderCount(int* count) override {
        if (!initialised_) return KWNETMEDIA_E_NOTINIT;
        if (!count) return E_INVALIDARG;
        *count = static_cast<int>(providers_.providers.size());
        return S_OK;
    }
    HRESULT GetMediaProviderCurrentIndex(int* index) override {
        if (!initialised_) return KWNETMEDIA_E_NOTINIT;
        if (!index) return E_INVALIDARG;
        *index = current_ = ProviderList_DefaultIndex(settings_, providers_);
        return S_OK;
    }
    HRESULT GetMediaProviderName(int index, LPWSTR name, DWORD* size) override {
        return Getter(index, name, size, true);
    }
    HRESULT GetMediaProviderURL(int index, LPWSTR url, DWORD* size) override { return Getter(index, url, size, false); }
    // Works before Init as well, like SetOfflimitsFolder and InitVersionInfo: the value is only
    // stored, survives FreeState and reaches the dialog at the next ShowNetMediaDlg.
    HRESULT ImportParentIcon(HICON icon) override {
        icon_ = icon;
        return S_OK;
    }
    HRESULT SetDialogSize(SIZE) override { return S_OK; }
    HRESULT UpdateKernelLCID(LCID) override { return S_OK; }
    HRESULT SetOfflimitsFolder(LPCWSTR folder) override {
        offlimits_ = Narrow(folder);
        return S_OK;
    }
    HRESULT InitVersionInfo(int major, int minor, int build) override {
        version_[0] = major;
        version_[1] = minor;
        version_[2] = build;
        return S_OK;
    }
    HRESULT OnOK() override {
        InterlockedExchange(&ok_, 0);
        return S_OK;
    }

private:
    HRESULT Getter(int index, LPWSTR buffer, DWORD* size, bool name) {
        if (!initialised_) return KWNETMEDIA_E_NOTINIT;
        if (providers_.providers.empty()) return KWNET_E_NOPROVIDERS;
        // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
        // With 3 providers, 0 to 2 pass.
        if (!size || index < 0 || index >= static_cast<int>(providers_.providers.size())) return E_INVALIDARG;
        const NetMediaProvider& p = providers_.providers[static_cast<size_t>(index)];
        return CopyOut(name ? p.name : p.url, buffer, size);
    }

    // The statistics page: the machine setting "NetMediaStats" (a base address); empty by
    // default, and then no report leaves the machine.
    std::string StatsUrl() const {
        char base[INTERNET_MAX_URL_LENGTH + 1] = "";
        // One byte less than the buffer is offered, so the zeroed last byte ends the text even
        // when the registry value was stored without a terminator. A longer value makes the query
        // fail, and no report is sent.
        DWORD type = 0, bytes = sizeof base - 1;
        if (!machineKey_ ||
            RegQueryValueExA(machineKey_, "NetMediaStats", nullptr, &type, reinterpret_cast<LPBYTE>(base), &bytes) !=
                ERROR_SUCCESS ||
            type != REG_SZ || !base[0])
            return {};
        std::string url = base;
        if (url.back() != '/') url += '/';
        return url + "gatherstats.asp";
    }

    void RefreshProviders(HWND parent) {
        HANDLE guard = CreateMutexA(nullptr, FALSE, "KwNetMedia Shared Refresh Guard");
        if (!guard) return;
        // The mutex is named, so other processes can hold it too. If it is not free within three
        // seconds, the refresh is skipped and the dialog goes on with the list it has.
        if (WaitForSingleObject(guard, 3000) != WAIT_OBJECT_0) {
            CloseHandle(guard);
            return;
        }
        const LONG days = KwGetMetricEx(settings_, kSetRefreshDays, 0, 365, 1);
        SYSTEMTIME last{};
        // Read under the guard, so an instance that waited sees the date stored by one that
        // refreshed the same settings before it.
        const DWORD got = KwGetMetricBinary(settings_, kSetLastRefresh, &last, sizeof last);
        SYSTEMTIME now{};
        GetSystemTime(&now);
        bool run = true;
        bool force = false;
        // Without a full stored date, or with no providers, a refresh is tried and the keys are
        // not looked at. Otherwise Ctrl+Shift forces one, Ctrl skips it, Shift runs it whatever
        // the age, and no key leaves it to the age.
        if (got == sizeof last && !providers_.providers.empty()) {
            const bool ctrl = GetKeyState(VK_CONTROL) < 0;
            const bool shift = GetKeyState(VK_SHIFT) < 0;
            if (ctrl && shift) {
                force = true;
            } else if (ctrl) {
                run = false;
            } else if (!shift) {
                FILETIME a{}, b{};
                SystemTimeToFileTime(&last, &a);
                SystemTimeToFileTime(&now, &b);
                const ULONGLONG ta = (static_cast<ULONGLONG>(a.dwHighDateTime) << 32) | a.dwLowDateTime;
                const ULONGLONG tb = (static_cast<ULONGLONG>(b.dwHighDateTime) << 32) | b.dwLowDateTime;
                // FILETIME counts 100 ns units, 864000000000 to a day, and the division drops the
                // part day: 47 hours gives 1, which meets a limit of 1, while 23 hours gives 0 and
                // does not. A last date in the future also gives 0, where the unsigned subtraction
                // would wrap to a huge age. A limit of 0 refreshes each time.
                const LONGLONG wholeDays = tb > ta ? static_cast<LONGLONG>((tb - ta) / (86400ull * 10000000ull)) : 0;
                run = wholeDays >= days;
            }
        }
        if (run) {
            char listUrl[INTERNET_MAX_URL_LENGTH + 1] = "";
            DWORD type = 0, bytes = sizeof listUrl - 1;
            const LONG ev = RegQueryValueExA(machineKey_, "NetMediaProviders", nullptr, &type,
                                             reinterpret_cast<LPBYTE>(listUrl), &bytes);
            if (ev != ERROR_SUCCESS || type != REG_SZ || !listUrl[0]) {
                KWNETLOG(KWLOG_ERR, "Could not read NetMediaProviders key from registry.  ev = %d  type = %u  cb = %u",
                         ev, type, bytes);
            } else if (ProviderRefreshDlg_Run(parent, listUrl, force, settings_, &providers_) == IDOK) {
                current_ = ProviderList_DefaultIndex(settings_, providers_);
                // The clock is read again because the dialog may have been open for a while. The
                // date is stored only after IDOK, so a refresh that did not complete is tried
                // again at the next dialog.
                GetSystemTime(&now);
                KwSetMetricBinary(settings_, kSetLastRefresh, &now, sizeof now);
            }
        }
        ReleaseMutex(guard);
        CloseHandle(guard);
    }

    // Pointers are nulled as they are released, so this can run after a failed Init and again in
    // the destructor.
    void FreeState() {
        ProviderList_Destroy(&providers_);
        identity_.clear();
        if (configMgr_) FreeLibrary(configMgr_);
        configMgr_ = nullptr;
        if (machineKey_) RegCloseKey(machineKey_);
        machineKey_ = nullptr;
        initialised_ = false;
    }

    std::atomic<LONG> refs_{1};
    bool initialised_ = false;
    HKWMETRIC settings_ = nullptr;
    HKEY machineKey_ = nullptr;
    NetMediaProviderList providers_;
    int current_ = -1;
    std::string identity_;
    DWORD appId_ = 0;
    int registerValue_ = 0;
    HICON icon_ = nullptr;
    std::string offlimits_;
    int version_[3] = {};
    HMODULE configMgr_ = nullptr;
    volatile LONG ok_ = -1;
};

// The one instance is static and has no state, so its reference counts are fixed numbers and
// Release never deletes it.
class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) CKwNetMedia();
        if (!object) return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(riid, out);
        // Drops the creator's reference. After a successful QueryInterface the caller holds the
        // one left; after a failed one the count reaches 0 and the object is deleted here.
        object->Release();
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

}  // namespace

HMODULE NetMedia_Module() {
    // Found from the address of a function in this library, since a null module name would give
    // the host program. The flags leave the module's count alone, so this handle does not keep the
    // library loaded.
    static HMODULE self = [] {
        HMODULE m = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&NetMedia_Module), &m);
        return m;
    }();
    return self;
}

std::string NetMedia_Text(UINT id) {
    char text[512] = "";
    LoadStringA(NetMedia_Module(), id, text, sizeof text);
    return text;
}

HRESULT NetMedia_GetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_KwNetMedia) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

HRESULT NetMedia_CanUnloadNow() {
    // References to the factory are not counted, so a host that keeps only the factory must hold
    // the library with LockServer(TRUE).
    return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}
