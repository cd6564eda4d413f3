// What the track FX chain needs beside plug-in hosting: the program's plug-in list (the
// plug-in explorer builds it at frame creation), and FX automation's registration of its
// parameter-change callback object on an entry's plug-in. The automation feeds themselves live
// with the engine's track render state, built and freed as the track graph takes a plug-in in
// and lets it go; the entry's `automation` slot keeps the registered object. The engine side
// answers through the table it installs. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/fxpersist.h"
#include "kernel/plugins/pluginlist.h"
#include "platform/com.h"

// The program's one plug-in list (from KwPlugIn_CreateList), looked up with KwPlugIn_FindNode;
// null until the frame has built it. Set returns the list it replaces, for the caller to free.
tKWPLUGIN_LIST_NODE* PlugInList_Get();
tKWPLUGIN_LIST_NODE* PlugInList_Set(tKWPLUGIN_LIST_NODE* list);

// Registers the callback object on the entry's plug-in, called right after the entry's
// interfaces were obtained: 1 when the entry has one already or no IMediaParams, the plug-in's
// answer otherwise. Detach unregisters and frees it (1 when there is none), called before the
// entry's interfaces go. Without the engine library nothing is registered (1).
LONG FxAuto_AttachTrackFxUiCallback(tKWTRACKFX* entry);
LONG FxAuto_DetachTrackFx(tKWTRACKFX* entry);
struct tKWFXAUTOSERVICES {
    LONG (*attachTrackFxUiCallback)(tKWTRACKFX* entry);
    LONG (*detachTrackFx)(tKWTRACKFX* entry);
};
void FxAutoServices_Install(const tKWFXAUTOSERVICES* services);
// The table installed (null: none), for the start-up check.
const tKWFXAUTOSERVICES* FxAutoServices_Installed();
