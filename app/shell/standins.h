// Subsystems the shell calls that are not built yet, stood in behind their real names by the
// least that start-up, the frame and shutdown need: video (the preview, its status class, the
// render pipeline and the external output's devices), the media explorer, the
// network publishing component and the marketplace host. Each body records its call. UI thread
// unless a function says otherwise.
#pragma once

#include <string>
#include <vector>

#include "app/beatmap/beatmapper.h"
#include "app/output/transportui.h"
#include "app/project/model/modeltypes.h"
#include "platform/window.h"

// The calls the stood-in receivers recorded, in order. For tests.
std::vector<std::string>& StandIns_Trace();

// Receivers of the UI change words.
void VideoDrv_CheckDevices();

// The receivers of a new look (the skin or the system's colours changed).

// The engine's front end is app/output's (transportui.h).
// Video: the device manager (its device-change test).
void VideoDrv_Init(HWND frame, const char* monitorDevice);
void VideoDrv_Cleanup();
// The external video output takes over from the preview while the program is inactive, and
// the selected video device is closed then.
void VideoDrv_SetOutputActive(BOOL active);
void VideoDrv_CloseSelected();
void VideoDrv_ClearNotify();
BOOL VideoDrv_IsInterfaceChange(WPARAM event, LPARAM data);
// The optional marketplace component's host: absent, so nothing of it runs.
void* Market_CreateHost();
void Market_LoadComponent(void* host);
void Market_ReleaseHost(void* host);
void Market_WaitAlertsThread(void* host);
