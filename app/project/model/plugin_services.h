// What the track FX chain needs beside plug-in hosting: the program's plug-in list (the
// plug-in explorer builds it at frame creation), and FX automation's two calls on an entry.
// The automation feeds themselves live with the engine's track render state, built and freed
// as the track graph takes a plug-in in and lets it go, so these two only clear the entry's
// slot for the plug-in's parameter-change callback object, which nothing registers yet.
// UI thread.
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

void FxAuto_DetachTrackFx(tKWTRACKFX* entry);
void FxAuto_ReleaseTrackFxFeed(tKWTRACKFX* entry);
// The FX chain window finishes the plug-in edit it has open, before the undo store drops the
// FX snapshot taken for it.
void FxChain_CommitUndo();
