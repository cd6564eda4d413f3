// In-process servers: the library path comes from the default value of
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32; the library is loaded once, kept loaded and
// asked for class objects through its DllGetClassObject. CoFreeUnusedLibraries unloads the
// ones whose DllCanUnloadNow says S_OK and that no thread is calling into at that moment,
// and the auto-free libraries of CoLoadLibrary under the same rule.
#include <mutex>
#include <string>
#include <vector>

#include "com_internal.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

struct Server {
    std::string path;
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    int calls = 0;  // threads inside getClassObject right now
    bool registered = false;  // found through the registry (else loaded by CoLoadLibrary)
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
            if (s->registered && s->path == path) server = s;
        if (!server) {
            HMODULE module = LoadLibraryA(path.c_str());
            if (!module) return CO_E_DLLNOTFOUND;
            auto get = ProcAddressAs<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
            if (!get) {
                FreeLibrary(module);
                return CO_E_ERRORINDLL;
            }
            server = new Server{path, module, get,
                                ProcAddressAs<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow")), 0, true};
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

extern "C" HINSTANCE CoLoadLibrary(LPOLESTR path, BOOL autoFree) {
    if (!path) return nullptr;
    char name[MAX_PATH * 3];
    if (!WideCharToMultiByte(CP_ACP, 0, path, -1, name, int(sizeof name), nullptr, nullptr)) return nullptr;
    HMODULE module = LoadLibraryA(name);
    if (!module || !autoFree) return module;
    // Each auto-free load holds its own library reference, given back by one unload.
    auto* server = new Server{name, module,
                              ProcAddressAs<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject")),
                              ProcAddressAs<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow")), 0};
    std::lock_guard<std::mutex> guard(Lock());
    Servers().push_back(server);
    return module;
}

extern "C" void CoFreeLibrary(HINSTANCE library) {
    if (!library) return;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto& servers = Servers();
        for (auto it = servers.begin(); it != servers.end(); ++it)
            if ((*it)->module == library && !(*it)->registered) {
                delete *it;
                servers.erase(it);
                break;
            }
    }
    FreeLibrary(library);
}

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
