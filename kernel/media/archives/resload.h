// Finds a custom resource through a language handle: the language library first, then the
// handle's module (the process's own image without a handle). Private to the archive code.
#pragma once

#include "kernel/foundation/lang.h"

namespace kwarc {

// The resource's bytes and size, or null when neither module holds a non-empty resource.
const void* LoadCustomResource(HKWLANG lang, const char* name, const char* type, DWORD* size);

}  // namespace kwarc
