// The program's plug-in list, and the forwarders of the track FX chain's automation calls to
// the table the engine side installs. UI thread.
#include "app/project/model/plugin_services.h"
#include "kernel/foundation/installcheck.h"

namespace {
tKWPLUGIN_LIST_NODE* g_plugIns = nullptr;
const tKWFXAUTOSERVICES* g_fxAuto = nullptr;
}  // namespace

tKWPLUGIN_LIST_NODE* PlugInList_Get() {
    return g_plugIns;
}

tKWPLUGIN_LIST_NODE* PlugInList_Set(tKWPLUGIN_LIST_NODE* list) {
    tKWPLUGIN_LIST_NODE* old = g_plugIns;
    g_plugIns = list;
    return old;
}

void FxAutoServices_Install(const tKWFXAUTOSERVICES* services) {
    g_fxAuto = services;
}
KW_INSTALL_TABLE("effect automation", g_fxAuto);
const tKWFXAUTOSERVICES* FxAutoServices_Installed() {
    return g_fxAuto;
}
LONG FxAuto_AttachTrackFxUiCallback(tKWTRACKFX* entry) {
    return g_fxAuto ? g_fxAuto->attachTrackFxUiCallback(entry) : 1;
}
LONG FxAuto_DetachTrackFx(tKWTRACKFX* entry) {
    return g_fxAuto ? g_fxAuto->detachTrackFx(entry) : 1;
}
