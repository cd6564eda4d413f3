// The resource seam of string loading. The platform's resource functions (FindResourceExA,
// LoadResource, LockResource, SizeofResource, LoadStringA) are not part of the layer yet, so
// nothing is found here; language libraries are therefore not loaded either (a library file
// must only ever be mapped as data, never run).
#include "kernel/foundation/kwres.h"

namespace kwf {

bool FindStringBlock(HMODULE, WORD, UINT, const BYTE**, DWORD*) { return false; }

int LoadModuleString(HMODULE, UINT, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
}

HMODULE LoadLanguageLibrary(const char*) { return nullptr; }

}  // namespace kwf
