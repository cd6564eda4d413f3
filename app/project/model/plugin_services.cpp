// The program's plug-in list, and the automation calls of the track FX chain until the mixing
// console has them. UI thread.
#include "app/project/model/plugin_services.h"

namespace {
tKWPLUGIN_LIST_NODE* g_plugIns = nullptr;
}  // namespace

tKWPLUGIN_LIST_NODE* PlugInList_Get() {
    return g_plugIns;
}

tKWPLUGIN_LIST_NODE* PlugInList_Set(tKWPLUGIN_LIST_NODE* list) {
    tKWPLUGIN_LIST_NODE* old = g_plugIns;
    g_plugIns = list;
    return old;
}

void FxAuto_DetachTrackFx(tKWTRACKFX* entry) {
    if (entry) entry->automation = nullptr;
}
void FxAuto_ReleaseTrackFxFeed(tKWTRACKFX* entry) {
    if (entry) entry->automation = nullptr;
}
// Without the FX chain window no plug-in edit is ever open.
void FxChain_CommitUndo() {}
