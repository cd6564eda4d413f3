// Stand-ins of the subsystems the shell reaches that are not built yet (see standins.h).
#include "app/shell/standins.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/project/document/projopen.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/trackview/busrows/busrows.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/resource.h"
#include "platform/text.h"

namespace {

DWORD g_open = 0;

void Record(const char* name) {
    StandIns_Trace().emplace_back(name);
}

}  // namespace

void StandIns_SetOpen(DWORD mask) {
    g_open = mask;
}
BOOL StandIns_IsOpen(int id) {
    return (g_open >> id) & 1u ? TRUE : FALSE;
}
namespace {
std::string g_publishTarget;
bool g_publishHost = false;
}  // namespace

BOOL NetPub_GetPublishTarget(char* out, int size) {
    if (!out || size <= 0) return FALSE;
    out[0] = 0;
    if (!g_publishHost) return FALSE;
    std::snprintf(out, static_cast<size_t>(size), "%s", g_publishTarget.c_str());
    return TRUE;
}
void StandIns_SetPublishTarget(const char* name) {
    g_publishHost = name != nullptr;
    g_publishTarget = name ? name : "";
}

std::vector<std::string>& StandIns_Trace() {
    static std::vector<std::string> trace;
    return trace;
}

void TrackList_OpenTrackFx(TrackViewWnd*, tKWTRACK* track, BOOL) {
    StandIns_Trace().push_back(std::string("TrackList_OpenTrackFx ") + (track && track->name ? track->name : ""));
}

HRESULT CdUI_OpenCdTrackFile(HWND, OpenListEntry* entry, char* path, int size) {
    if (path && size > 0) path[0] = 0;
    StandIns_Trace().push_back(std::string("CdUI_OpenCdTrackFile ") + (entry ? entry->path : ""));
    return E_NOTIMPL;
}

void Cmd_OnTracksRemoved(HWND) {
    Record("Cmd_OnTracksRemoved");
}
void VideoDrv_CheckDevices() {
    Record("VideoDrv_CheckDevices");
}
void VideoPreview_OnUiChanges(DWORD, DWORD) {
    Record("VideoPreview_OnUiChanges");
}

void TrackView_OnDisplaySettingsChange(HWND, LONG) {
    Record("TrackView_OnDisplaySettingsChange");
}
void VideoPreview_ApplySkinImages(LONG) {
    Record("VideoPreview_ApplySkinImages");
}
void MediaExplorer_ApplySkinImages(LONG) {
    Record("MediaExplorer_ApplySkinImages");
}
void TimeDisp_OnDisplaySettingsChange(LONG) {
    Record("TimeDisp_OnDisplaySettingsChange");
}
void VideoDrv_SetOutputActive(BOOL active) {
    Record(active ? "VideoDrv_SetOutputActive 1" : "VideoDrv_SetOutputActive 0");
}
void VideoDrv_CloseSelected() {
    Record("VideoDrv_CloseSelected");
}
BOOL VideoPreview_RegisterStatusClass(HINSTANCE) {
    return TRUE;
}
void VideoPreview_UnregisterStatusClass(HINSTANCE) {}

