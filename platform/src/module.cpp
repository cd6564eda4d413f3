// Real modules over the dynamic loader: LoadLibraryA's search (the given folder, else the
// program's folder, the platform library's folder, then the system), the mapping of
// ".dll" names to ".so" files, DllMain on first load and last free, reference counts, and
// the module handle, which is the module's load address as dladdr reports it, so that a
// handle can also be found from any address inside the module. Pseudo system modules live
// in module_pseudo.cpp. Load: plug-in scans at start-up, look-ups now and then.
#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/src/module_internal.h"
#include "platform/src/resource_internal.h"

namespace kwplat::mod {
namespace {

struct Module {
    void* base = nullptr;  // the handle value
    std::string path;      // absolute
    void* dl = nullptr;    // the loader's handle, once this layer opened it
    long loads = 0;        // LoadLibrary and counting GetModuleHandleEx references not yet freed
    bool pinned = false;   // loaded by someone else: never unloaded here and gets no DllMain
    DLLMAIN_PROC dllMain = nullptr;
};

// DllMain runs under this lock, so attach and detach never overlap; it is recursive because
// a DllMain may load or look up modules itself.
std::recursive_mutex& LoaderLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::map<void*, std::unique_ptr<Module>>& Modules() {
    static auto* modules = new std::map<void*, std::unique_ptr<Module>>();  // lives until exit
    return *modules;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && LowerCase(s.substr(s.size() - tail.size())) == tail;
}

std::string AbsolutePath(const std::string& p) {
    if (p.empty() || p[0] == '/') return p;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return p;
    std::string rel = p.rfind("./", 0) == 0 ? p.substr(2) : p;
    return std::string(cwd) + "/" + rel;
}

std::string_view FilePart(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const std::string& ExecutablePath() {
    static const std::string path = [] {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }();
    return path;
}

link_map* MainLinkMap() {
    static link_map* map = [] {
        link_map* lm = nullptr;
        void* self = dlopen(nullptr, RTLD_NOW);
        if (self && dlinfo(self, RTLD_DI_LINKMAP, &lm) != 0) lm = nullptr;
        return lm;
    }();
    return map;
}

// The load address of a loaded object: where dladdr says the object containing its dynamic
// section begins.
void* BaseOf(const link_map* lm) {
    Dl_info info{};
    if (!lm || !lm->l_ld || !dladdr(lm->l_ld, &info)) return nullptr;
    return info.dli_fbase;
}

void* ExecutableBase() {
    static void* base = BaseOf(MainLinkMap());
    return base;
}

// The absolute path of the loaded object at 'base', or "" when no object starts there.
std::string LoadedPathAt(void* base) {
    if (!base) return {};
    if (base == ExecutableBase()) return ExecutablePath();
    Dl_info info{};
    if (!dladdr(base, &info) || info.dli_fbase != base || !info.dli_fname) return {};
    return AbsolutePath(info.dli_fname);
}

// The record of the module at 'base'. A module this layer did not load (the program, a
// library it links) gets a pinned record the first time it is asked for.
Module* Lookup(void* base) {
    auto& modules = Modules();
    auto it = modules.find(base);
    if (it != modules.end()) {
        Module* m = it->second.get();
        if (!m->pinned || m->loads > 0) return m;
        // Someone else may have unloaded it since; the address may now hold another library.
        std::string now = LoadedPathAt(base);
        if (now.empty()) {
            modules.erase(it);
            return nullptr;
        }
        m->path = now;
        return m;
    }
    std::string path = LoadedPathAt(base);
    if (path.empty()) return nullptr;
    auto m = std::make_unique<Module>();
    m->base = base;
    m->path = path;
    m->pinned = true;
    return modules.emplace(base, std::move(m)).first->second.get();
}

// A symbol that the module itself defines: the loader's look-up also searches the module's
// dependencies, and a plug-in must not bind its host's or the layer's functions by mistake.
void* OwnSymbol(Module* m, const char* name) {
    void* handle = m->dl;
    bool temporary = false;
    if (!handle) {
        handle = dlopen(m->base == ExecutableBase() ? nullptr : m->path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        temporary = handle != nullptr;
    }
    if (!handle) return nullptr;
    void* sym = dlsym(handle, name);
    if (temporary) dlclose(handle);
    Dl_info info{};
    if (!sym || !dladdr(sym, &info) || info.dli_fbase != m->base) return nullptr;
    return sym;
}

HMODULE AsHandle(const Module* m) {
    return static_cast<HMODULE>(m->base);
}

// Loads one file (a path, or a bare name for the system's own search, where a name the
// system does not know is simply not found).
HMODULE LoadOne(const std::string& file, bool systemSearch = false) {
    void* probe = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    bool loadedBefore = probe != nullptr;
    if (probe) dlclose(probe);

    void* dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl && systemSearch) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!dl) {
        const char* why = dlerror();
        std::fprintf(stderr, "module loader: cannot load %s: %s\n", file.c_str(), why ? why : "unknown error");
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    link_map* lm = nullptr;
    void* base = dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 ? BaseOf(lm) : nullptr;
    if (!base) {
        dlclose(dl);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto& modules = Modules();
    if (auto it = modules.find(base); it != modules.end()) {
        Module* m = it->second.get();
        // A pinned record made while this very load ran the library's start-up code (which
        // asked for its own module by address) is not someone else's load: the library is
        // ours, gets its DllMain and is unloaded at its last FreeLibrary.
        const bool madeDuringThisLoad = m->pinned && m->loads == 0 && !loadedBefore;
        if (!madeDuringThisLoad) {
            if (!m->dl) m->dl = dl;
            ++m->loads;
            return AsHandle(m);
        }
        modules.erase(it);
    }
    auto owned = std::make_unique<Module>();
    Module* m = owned.get();
    m->base = base;
    m->path = (lm->l_name && *lm->l_name) ? AbsolutePath(lm->l_name) : AbsolutePath(file);
    m->dl = dl;
    m->loads = 1;
    m->pinned = loadedBefore;
    modules.emplace(base, std::move(owned));
    if (!m->pinned) m->dllMain = reinterpret_cast<DLLMAIN_PROC>(OwnSymbol(m, "DllMain"));
    if (m->dllMain && !m->dllMain(AsHandle(m), DLL_PROCESS_ATTACH, nullptr)) {
        // A refused attach is followed by a detach, then the library goes away.
        m->dllMain(AsHandle(m), DLL_PROCESS_DETACH, nullptr);
        modules.erase(base);
        dlclose(dl);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return AsHandle(m);
}

// The file names tried for a requested name: as given, with ".dll" as ".so", and as
// "lib<name>.so", which is how our own libraries are built.
std::vector<std::string> Candidates(std::string_view fileName) {
    std::string stem(fileName);
    if (EndsWithNoCase(stem, ".dll")) stem.resize(stem.size() - 4);
    std::vector<std::string> out{std::string(fileName)};
    for (std::string c : {stem + ".so", "lib" + stem + ".so"}) {
        if (EndsWithNoCase(fileName, ".so") && c != fileName) continue;  // already a Linux name
        bool seen = false;
        for (const std::string& o : out) seen = seen || o == c;
        if (!seen) out.push_back(c);
    }
    return out;
}

bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// A found file: a language library (a resource container) or a file asked for as data is
// read for its resources only; anything else is loaded as a library.
HMODULE LoadFound(const std::string& path, DWORD flags) {
    if ((flags & LOAD_LIBRARY_AS_DATAFILE) || EndsWithNoCase(path, ".lng") || IsDataFile(path))
        return LoadDataModule(path);
    return LoadOne(path);
}

// The comparison key of a module file name: lower case, without ".dll"/".so" and "lib".
std::string NameKey(std::string_view name) {
    std::string key = LowerCase(name);
    if (EndsWithNoCase(key, ".dll"))
        key.resize(key.size() - 4);
    else if (EndsWithNoCase(key, ".so"))
        key.resize(key.size() - 3);
    if (key.rfind("lib", 0) == 0 && key.size() > 3) key.erase(0, 3);
    return key;
}

// A loaded object whose file (or path, when the name has a folder) matches.
Module* FindLoaded(std::string_view name) {
    bool byPath = name.find('/') != std::string_view::npos;
    std::string wanted = byPath ? AbsolutePath(std::string(name)) : LowerCase(name);
    std::string wantedKey = NameKey(name);
    for (link_map* lm = MainLinkMap(); lm; lm = lm->l_next) {
        void* base = BaseOf(lm);
        std::string path = lm == MainLinkMap() ? ExecutablePath() : AbsolutePath(lm->l_name ? lm->l_name : "");
        if (!base || path.empty()) continue;
        bool match =
            byPath ? path == wanted : (LowerCase(FilePart(path)) == wanted || NameKey(FilePart(path)) == wantedKey);
        if (match) return Lookup(base);
    }
    return nullptr;
}

Module* FindByName(LPCSTR name) {
    if (!name) return Lookup(ExecutableBase());
    return FindLoaded(name);
}

void AddReference(Module* m) {
    void* dl = dlopen(m->base == ExecutableBase() ? nullptr : m->path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!dl) return;
    if (!m->dl) m->dl = dl;
    ++m->loads;
}

}  // namespace
}  // namespace kwplat::mod

using namespace kwplat::mod;

extern "C" {

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE /*reserved*/, DWORD flags) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    std::string name(fileName);
    if (name.find('/') != std::string::npos) {
        std::string folder = FolderOf(AbsolutePath(name));
        for (const std::string& c : Candidates(FilePart(name))) {
            std::string path = folder + "/" + c;
            if (FileExists(path)) return LoadFound(path, flags);
        }
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (HMODULE pseudo = FindPseudoModule(name)) return pseudo;

    std::vector<std::string> folders{FolderOf(ExecutablePath())};
    if (std::string layer = FolderOf(LayerLibraryPath()); layer != folders[0]) folders.push_back(layer);
    std::vector<std::string> candidates = Candidates(name);
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        for (const std::string& c : candidates) {
            std::string path = folder + "/" + c;
            if (FileExists(path)) return LoadFound(path, flags);
        }
    }
    // The system's own search (its library path and cache) loads code, which a data file
    // request must never do.
    if (flags & LOAD_LIBRARY_AS_DATAFILE) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    for (const std::string& c : candidates)
        if (HMODULE m = LoadOne(c, true)) return m;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE LoadLibraryA(LPCSTR fileName) {
    return LoadLibraryExA(fileName, nullptr, 0);
}

BOOL FreeLibrary(HMODULE module) {
    if (IsPseudoModule(module)) return TRUE;
    if (IsDataModule(module)) return FreeDataModule(module);
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    auto& modules = Modules();
    auto it = modules.find(module);
    if (!module || it == modules.end()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    Module* m = it->second.get();
    if (m->loads <= 0) return TRUE;  // a module this layer never counted (the program...)
    void* dl = m->dl;
    if (--m->loads == 0 && !m->pinned) {
        if (m->dllMain) m->dllMain(module, DLL_PROCESS_DETACH, nullptr);
        kwplat::res::ForgetModule(module);
        modules.erase(it);
    }
    if (dl) dlclose(dl);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!procName || IS_INTRESOURCE(procName)) {
        // Our libraries export by name only.
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (IsPseudoModule(module)) {
        FARPROC f = FindPseudoFunction(module, procName);
        if (!f) f = FindLayerFunction(procName);
        if (!f) SetLastError(ERROR_PROC_NOT_FOUND);
        return f;
    }
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    Module* m = module ? Lookup(module) : nullptr;
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* sym = OwnSymbol(m, procName);
    if (!sym) SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(sym);
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName)
        if (HMODULE pseudo = FindPseudoModule(moduleName)) return pseudo;
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    Module* m = FindByName(moduleName);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return AsHandle(m);
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleNameOrAddress, HMODULE* module) {
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    Module* m = nullptr;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info{};
        if (moduleNameOrAddress && dladdr(moduleNameOrAddress, &info)) m = Lookup(info.dli_fbase);
    } else {
        if (moduleNameOrAddress) {
            if (HMODULE pseudo = FindPseudoModule(moduleNameOrAddress)) {
                *module = pseudo;
                return TRUE;
            }
        }
        m = FindByName(moduleNameOrAddress);
    }
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) AddReference(m);
    *module = AsHandle(m);
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    std::string path;
    if (IsPseudoModule(module)) {
        path = LayerLibraryPath();               // the file that really answers its functions
    } else if (!DataModulePath(module, path)) {  // a language library keeps its own path
        std::lock_guard<std::recursive_mutex> guard(LoaderLock());
        Module* m = Lookup(module ? static_cast<void*>(module) : ExecutableBase());
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = m->path;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() < size) {
        std::memcpy(fileName, path.c_str(), path.size() + 1);
        return static_cast<DWORD>(path.size());
    }
    // Cut to the buffer, still terminated, and say so.
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
    // Thread notifications are never sent; the call only checks the handle.
    if (IsPseudoModule(module)) return TRUE;
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    if (!module || !Lookup(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
