// Stand-ins of the subsystems the shell reaches that are not built yet (see standins.h): video,
// the media explorer, the CD front end and the network components. Nothing else belongs here.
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

// Every stand-in body sits in a section of its own, so that a check of the program's start-up
// can tell a slot that still points at a stand-in from one that points at the real thing.
#ifndef KW_STANDIN
#define KW_STANDIN __attribute__((section("kw_standins"), noinline))
#endif

namespace {

void Record(const char* name) {
    StandIns_Trace().emplace_back(name);
}

}  // namespace

namespace {
std::string g_publishTarget;
bool g_publishHost = false;
}  // namespace

// Replaced by the network publishing component's host.
KW_STANDIN BOOL NetPub_GetPublishTarget(char* out, int size) {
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

// Replaced by the CD front end's track extraction.
KW_STANDIN HRESULT CdUI_OpenCdTrackFile(HWND, OpenListEntry* entry, char* path, int size) {
    if (path && size > 0) path[0] = 0;
    StandIns_Trace().push_back(std::string("CdUI_OpenCdTrackFile ") + (entry ? entry->path : ""));
    return E_NOTIMPL;
}

// Replaced by the external video output's device manager.
KW_STANDIN void VideoDrv_CheckDevices() {
    Record("VideoDrv_CheckDevices");
}
// Replaced by the video preview window.
KW_STANDIN void VideoPreview_OnUiChanges(DWORD, DWORD) {
    Record("VideoPreview_OnUiChanges");
}

// Replaced by the video preview window.
KW_STANDIN void VideoPreview_ApplySkinImages(LONG) {
    Record("VideoPreview_ApplySkinImages");
}
// Replaced by the external video output's device manager.
KW_STANDIN void VideoDrv_SetOutputActive(BOOL active) {
    Record(active ? "VideoDrv_SetOutputActive 1" : "VideoDrv_SetOutputActive 0");
}
// Replaced by the external video output's device manager.
KW_STANDIN void VideoDrv_CloseSelected() {
    Record("VideoDrv_CloseSelected");
}
// Replaced by the video preview's exported status class.
KW_STANDIN BOOL VideoPreview_RegisterStatusClass(HINSTANCE) {
    return TRUE;
}
// Replaced by the video preview's exported status class.
KW_STANDIN void VideoPreview_UnregisterStatusClass(HINSTANCE) {}

