// Private to the foundation: the resource lookups that string and resource loading through a
// language handle need, kept behind one seam over the platform's resource functions. Owns no
// state; language libraries are only ever read as data, never run.
#pragma once

#include "kernel/foundation/kwbase.h"

namespace kwf {

// The string block (RT_STRING, name blockId) of a module in a language; false when missing.
bool FindStringBlock(HMODULE module, WORD language, UINT blockId, const BYTE** data, DWORD* size);
// The module's own string (LoadStringA); the length, 0 when missing.
int LoadModuleString(HMODULE module, UINT id, char* buffer, int size);
// Loads a language library as data; null when missing or damaged.
HMODULE LoadLanguageLibrary(const char* path);
// The language library's path for a module file: the extension after the name's last point
// becomes "LNG" ("LNG" is appended to a name without one); false when it would not fit.
bool LanguageLibraryPath(const char* modulePath, char* buffer, DWORD size);

}  // namespace kwf
