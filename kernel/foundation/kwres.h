// Private to the foundation: the resource lookups that string loading needs, kept behind one
// seam. The module's resources and language libraries are found by the platform's resource
// functions; until the platform offers them, nothing is found and the callers fall back.
#pragma once

#include "kernel/foundation/kwbase.h"

namespace kwf {

// The string block (RT_STRING, name blockId) of a module in a language; false when missing.
bool FindStringBlock(HMODULE module, WORD language, UINT blockId, const BYTE** data, DWORD* size);
// The module's own string (LoadStringA); the length, 0 when missing.
int LoadModuleString(HMODULE module, UINT id, char* buffer, int size);
// Loads a language library as data; null when missing.
HMODULE LoadLanguageLibrary(const char* path);

}  // namespace kwf
