// The resource seam of string loading: string blocks and module strings through the
// platform's resource functions, and language libraries opened as data files so that a
// ".LNG" beside a module can never run code in the process.
#include "kernel/foundation/kwres.h"

#include <cstring>

#include "platform/module.h"
#include "platform/resource.h"

namespace kwf {

bool FindStringBlock(HMODULE module, WORD language, UINT blockId, const BYTE** data, DWORD* size) {
    if (!data || !size) return false;
    *data = nullptr;
    *size = 0;
    if (!module || blockId == 0 || blockId > 0xFFFF) return false;
    HRSRC info = FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(blockId), language);
    if (!info) return false;
    HGLOBAL loaded = LoadResource(module, info);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return false;
    *data = static_cast<const BYTE*>(bytes);
    *size = SizeofResource(module, info);
    return true;
}

int LoadModuleString(HMODULE module, UINT id, char* buffer, int size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    const int n = LoadStringA(module, id, buffer, size);
    if (n <= 0) {
        buffer[0] = 0;
        return 0;
    }
    return n;
}

HMODULE LoadLanguageLibrary(const char* path) {
    if (!path || !*path) return nullptr;
    return LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

bool LanguageLibraryPath(const char* modulePath, char* buffer, DWORD size) {
    if (!modulePath || !buffer || size == 0) return false;
    buffer[0] = 0;
    const size_t len = std::strlen(modulePath);
    const char* slash = std::strrchr(modulePath, '/');
    const char* name = slash ? slash + 1 : modulePath;
    const char* dot = std::strrchr(name, '.');
    // A leading point starts a hidden name, not an extension.
    const size_t stem = dot && dot != name ? static_cast<size_t>(dot - modulePath) : len;
    if (stem == 0 || stem + 5 > size) return false;
    std::memcpy(buffer, modulePath, stem);
    std::memcpy(buffer + stem, ".LNG", 5);
    return true;
}

}  // namespace kwf
