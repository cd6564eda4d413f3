// What the bus area's files share inside the module. UI thread.
#pragma once

#include "app/trackview/busarea/busarea.h"

const BusAreaHeaderHooks* BusArea_HeaderHooks();
const BusAreaShellHooks* BusArea_ShellHooks();
// The keyframe strip under a point of a row: 1 on a keyframe, 2 elsewhere in the strip, 0 off it.
LONG BusArea_KeyframeHitTest(TrackViewWnd* view, TrackViewBusClient* client, int x, int y);
// The project of the view (the current one for the main view).
tKWPROJECT* BusArea_Project(TrackViewWnd* view);
// A surround project (mixer type 2).
bool BusArea_IsSurround(tKWPROJECT* project);
// The bus of the focus row (null without).
IKWMixerIn* BusArea_FocusBus(TrackViewWnd* view);
// The row's layout changed: the view is marked changed, the project's track layout bit set.
void BusArea_LayoutChanged(TrackViewWnd* view);
