// For tests of what too little room does: GetDiskFreeSpaceExA (files.h) on a path that begins
// with `pathPrefix` answers `freeBytes` as the free space, until a null prefix ends the fault.
// Process-wide. Apart from files.h so that the few programs that arm it are all that see it.
#pragma once

#include "platform/types.h"

extern "C" {
PLATFORM_API void PlatformFiles_SetFreeSpaceFault(const char* pathPrefix, ULONGLONG freeBytes);
}
