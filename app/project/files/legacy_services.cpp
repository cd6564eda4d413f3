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

BOOL TrackView_GetTrackAreaOption() {
    return g_trackAreaOption;
}
void TrackView_SetTrackAreaOption(BOOL on) {
    g_trackAreaOption = on ? TRUE : FALSE;
}
