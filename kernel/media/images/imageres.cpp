// Resource lookup and small shared pieces of the JPEG and PNG code: the language library
// first, then the module. One call per picture load.
#include <cstring>

#include "kernel/media/images/kwimage.h"
#include "platform/module.h"
#include "platform/resource.h"

namespace kwimg {

static const void* FromModule(HMODULE module, const char* name, const char* type, DWORD* size) {
    HRSRC res = FindResourceA(module, name, type);
    if (!res) return nullptr;
    const DWORD bytes = SizeofResource(module, res);
    HGLOBAL loaded = ::LoadResource(module, res);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || bytes == 0) return nullptr;
    *size = bytes;
    return data;
}

const void* LoadResource(HKWLANG lang, const char* name, const char* type, DWORD* size) {
    *size = 0;
    if (lang && lang->useLanguageLibrary && lang->languageLibrary)
        if (const void* p = FromModule(lang->languageLibrary, name, type, size)) return p;
    return FromModule(lang ? lang->module : GetModuleHandleA(nullptr), name, type, size);
}

}  // namespace kwimg

void KwBitAttribs_Init(void* record, LONG a, LONG b, LONG c, double factor) {
    BYTE* p = static_cast<BYTE*>(record);
    std::memset(p, 0, 64);
    const LONG head[6] = {64, -1, 0, c, a, b};
    std::memcpy(p, head, sizeof head);
    const double f = factor > 0 ? factor : 1.0;
    std::memcpy(p + 24, &f, sizeof f);
}
