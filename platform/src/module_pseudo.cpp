// Pseudo modules for the system libraries that code loads by name to bind optional
// functions at run time. Such a module answers GetProcAddress with the platform layer's own
// function of that name, or null when the layer has none, so the caller's fallback runs.
// A library's own version query is per library, so those few answers live in a table of
// their own. Does not own real libraries (module.cpp). Load: a few look-ups at start-up.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/module.h"
#include "platform/src/module_internal.h"

namespace kwplat::mod {
namespace {

// The system libraries whose functions the program looks up by name.
constexpr std::string_view kSystemLibraries[] = {
    "kernel32.dll", "user32.dll",   "gdi32.dll",    "advapi32.dll", "shell32.dll", "shlwapi.dll",  "shfolder.dll",
    "ole32.dll",    "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "winmm.dll",   "version.dll",  "hhctrl.ocx",
    "mapi32.dll",   "wtsapi32.dll", "psapi.dll",    "msvfw32.dll",  "wininet.dll", "urlmon.dll",   "mpr.dll",
    "imm32.dll",    "msimg32.dll",  "msacm32.dll",  "ntdll.dll",    "rpcrt4.dll",  "winspool.drv",
};

struct PseudoModule {
    int unused = 0;  // the record's address is the module handle
};

PseudoModule g_pseudo[std::size(kSystemLibraries)];

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The layer library's own handle, taken without loading anything new.
void* LayerHandle() {
    static void* handle = [] {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) || !info.dli_fname)
            return static_cast<void*>(nullptr);
        return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    }();
    return handle;
}

// The shell answers as the version whose folder browser has the new dialog style.
HRESULT Shell32DllGetVersion(DLLVERSIONINFO* info) {
    if (!info || info->cbSize < sizeof(DLLVERSIONINFO)) return E_INVALIDARG;
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 0;
    info->dwPlatformID = DLLVER_PLATFORM_NT;
    return S_OK;
}

struct PseudoFunction {
    std::string_view library;
    const char* name;
    FARPROC proc;
};

const PseudoFunction kPseudoFunctions[] = {
    {"shell32.dll", "DllGetVersion", reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&Shell32DllGetVersion))},
};

}  // namespace

FARPROC FindPseudoFunction(HMODULE module, const char* name) {
    if (!IsPseudoModule(module) || !name) return nullptr;
    const size_t index = static_cast<size_t>(reinterpret_cast<PseudoModule*>(module) - g_pseudo);
    for (const PseudoFunction& f : kPseudoFunctions)
        if (kSystemLibraries[index] == f.library && std::string_view(name) == f.name) return f.proc;
    return nullptr;
}

HMODULE FindPseudoModule(std::string_view name) {
    for (size_t i = 0; i < std::size(kSystemLibraries); ++i) {
        std::string_view lib = kSystemLibraries[i];
        std::string_view stem = lib.substr(0, lib.rfind('.'));
        if (EqualNoCase(name, lib) || EqualNoCase(name, stem)) return reinterpret_cast<HMODULE>(&g_pseudo[i]);
    }
    return nullptr;
}

bool IsPseudoModule(HMODULE module) {
    auto* p = reinterpret_cast<PseudoModule*>(module);
    return p >= std::begin(g_pseudo) && p < std::end(g_pseudo);
}

FARPROC FindLayerFunction(const char* name) {
    void* handle = LayerHandle();
    if (!handle || !name) return nullptr;
    void* sym = dlsym(handle, name);
    if (!sym) return nullptr;
    // dlsym also searches the layer's own dependencies (the C library...): only a function
    // defined in the layer itself counts.
    Dl_info info{};
    void* extra = nullptr;
    Dl_info self{};
    if (!dladdr1(sym, &info, &extra, RTLD_DL_SYMENT) || !extra) return nullptr;
    const auto* entry = static_cast<const ElfW(Sym)*>(extra);
    if (!dladdr(reinterpret_cast<void*>(&LoadLibraryA), &self) || info.dli_fbase != self.dli_fbase) return nullptr;
    int type = ELF64_ST_TYPE(entry->st_info);
    if (type != STT_FUNC && type != STT_GNU_IFUNC) return nullptr;
    return reinterpret_cast<FARPROC>(sym);
}

const std::string& LayerLibraryPath() {
    static const std::string path = [] {
        Dl_info info{};
        std::string p;
        if (dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) && info.dli_fname) p = info.dli_fname;
        if (!p.empty() && p[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
        }
        return p;
    }();
    return path;
}

}  // namespace kwplat::mod
