// Volumes as tests make them (files.h). Process-wide. Apart from files.h so that the few
// programs that arm them are all that see them.
//
// Too little room: GetDiskFreeSpaceExA on a path that begins with `pathPrefix` answers
// `freeBytes` as the free space, until a null prefix ends the fault.
#pragma once

#include "platform/types.h"

extern "C" {
PLATFORM_API void PlatformFiles_SetFreeSpaceFault(const char* pathPrefix, ULONGLONG freeBytes);
// Other mounts: the volume functions read the mount table from `mountInfo` (the format of
// /proc/self/mountinfo) and the ids of devices from the links in `uuidFolder` (the form of
// /dev/disk/by-uuid) instead of the system's; null for the system's own.
PLATFORM_API void PlatformFiles_SetMountTable(const char* mountInfo, const char* uuidFolder);
}
