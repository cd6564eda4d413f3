// In-process servers: the library path comes from the default value of
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32; the library is loaded once, kept loaded and
// asked for class objects through its DllGetClassObject. CoFreeUnusedLibraries unloads the
// ones whose DllCanUnloadNow says S_OK and that no thread is calling into at that moment.
#include <mutex>
#include <string>
#include <vector>

#include "com_internal.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace {

struct Server {
    std::string path;
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    int calls = 0;  // threads inside getClassObject right now
};

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}
std::vector<Server*>& Servers() {
    static auto* servers = new std::vector<Server*>();  // kept until exit: libraries stay loaded
    return *servers;
}

// The registered library path, or an empty text when the class has none.
std::string RegisteredPath(REFCLSID clsid) {
    char key[80] = "CLSID\\";
    PlatformGuidToStringA(clsid, key + 6, CHARS_IN_GUID);
    std::string name = std::string(key) + "\\InprocServer32";
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::string path;
    if (RegQueryValueExA(k, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        path.resize(size);
        if (RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path.data()), &size) != ERROR_SUCCESS)
            path.clear();
        else
            path.resize(std::min<size_t>(size, path.size()));
    }
    RegCloseKey(k);
    path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    return path;
}

}  // namespace

namespace platform_com {

HRESULT InprocServerGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    const std::string path = RegisteredPath(clsid);
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    Server* server = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        for (Server* s : Servers())
            if (s->path == path) server = s;
        if (!server) {
            HMODULE module = LoadLibraryA(path.c_str());
            if (!module) return CO_E_DLLNOTFOUND;
            auto get = ProcAddressAs<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
            if (!get) {
                FreeLibrary(module);
                return CO_E_ERRORINDLL;
            }
            server = new Server{path, module, get,
                                ProcAddressAs<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow")), 0};
            Servers().push_back(server);
        }
        ++server->calls;  // keeps CoFreeUnusedLibraries away while the library runs
    }
    // Called without the lock: the server may activate other classes from inside.
    const HRESULT hr = server->getClassObject(clsid, riid, object);
    std::lock_guard<std::mutex> guard(Lock());
    --server->calls;
    return hr;
}

}  // namespace platform_com

extern "C" void CoFreeUnusedLibraries() {
    std::vector<HMODULE> unload;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto& servers = Servers();
        for (auto it = servers.begin(); it != servers.end();) {
            Server* s = *it;
            // A library without DllCanUnloadNow cannot say it is unused: it stays.
            if (s->calls == 0 && s->canUnloadNow && s->canUnloadNow() == S_OK) {
                unload.push_back(s->module);
                delete s;
                it = servers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (HMODULE m : unload) FreeLibrary(m);
}
