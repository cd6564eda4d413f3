// Custom resource lookup for the zip reader's resource archives: language library first,
// then the module. Called once per open; no state.
#include "kernel/media/archives/resload.h"

#include "platform/module.h"
#include "platform/resource.h"

namespace kwarc {

static const void* FromModule(HMODULE module, const char* name, const char* type, DWORD* size) {
    HRSRC res = FindResourceA(module, name, type);
    if (!res) return nullptr;
    const DWORD bytes = SizeofResource(module, res);
    HGLOBAL loaded = LoadResource(module, res);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || bytes == 0) return nullptr;
    if (size) *size = bytes;
    return data;
}

const void* LoadCustomResource(HKWLANG lang, const char* name, const char* type, DWORD* size) {
    if (size) *size = 0;
    if (lang && lang->useLanguageLibrary && lang->languageLibrary)
        if (const void* p = FromModule(lang->languageLibrary, name, type, size)) return p;
    return FromModule(lang ? lang->module : GetModuleHandleA(nullptr), name, type, size);
}

}  // namespace kwarc
