// Stand-ins for the shell and track view services the older-project conversion
// calls. Kept to what the conversion needs; the owning subsystems replace them.
#include "app/project/files/legacy_services.h"

#include <cstring>
#include <new>

#include "app/project/model/shell_services.h"
#include "kernel/foundation/kwlist.h"
#include "platform/files.h"

namespace {
BOOL g_trackAreaOption = FALSE;
}  // namespace

// Whole kilobytes in 64 bits: volumes of any size pass (counted in signed 32-bit kilobytes,
// 2 TB free looked like none).
BOOL App_HasDiskSpaceIn(ULONGLONG freeKB, ULONGLONG bytes) {
    const ULONGLONG needKB = bytes / 1024;
    return freeKB >= needKB && freeKB - needKB >= 1000 ? TRUE : FALSE;
}

BOOL App_HasDiskSpace(ULONGLONG bytes) {
    ULARGE_INTEGER avail{}, total{}, freeBytes{};
    if (!GetDiskFreeSpaceExA(App_GetTempFolder(), &avail, &total, &freeBytes)) return FALSE;
    return App_HasDiskSpaceIn(avail.QuadPart / 1024, bytes);
}

BOOL TrackView_GetTrackAreaOption() {
    return g_trackAreaOption;
}
void TrackView_SetTrackAreaOption(BOOL on) {
    g_trackAreaOption = on ? TRUE : FALSE;
}
