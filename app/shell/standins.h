// Subsystems the shell calls that are not built yet, stood in behind their real names by the
// least that start-up, the frame and shutdown need: video (the preview, its status class, the
// render pipeline and the external output's devices), the media explorer, the CD front end, the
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

// The network publishing component: it is not part of this program, so there is no target
// (FALSE, `out` empty) unless a test names one with StandIns_SetPublishTarget (null: missing).
BOOL NetPub_GetPublishTarget(char* out, int size);
void StandIns_SetPublishTarget(const char* name);

// Receivers of the UI change words.
void VideoDrv_CheckDevices();
void VideoPreview_OnUiChanges(DWORD a, DWORD b);

// The receivers of a new look (the skin or the system's colours changed).
void VideoPreview_ApplySkinImages(LONG skin);
BOOL VideoPreview_RegisterStatusClass(HINSTANCE instance);
void VideoPreview_UnregisterStatusClass(HINSTANCE instance);

// The open list's neighbours not built yet. The CD front end's extraction of a CD track file into a wave file: not here (E_NOTIMPL).
struct OpenListEntry;
HRESULT CdUI_OpenCdTrackFile(HWND owner, OpenListEntry* entry, char* path, int size);

// The engine's front end is app/output's (transportui.h).
// Video: the frame cache, the device manager (its device-change test).
void VideoCache_Start();
void VideoCache_Stop();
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
