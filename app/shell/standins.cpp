// Stand-ins of the subsystems the shell reaches that are not built yet (see standins.h).
#include "app/shell/standins.h"

#include <cstdint>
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
std::vector<std::string>& StandIns_Trace() {
    static std::vector<std::string> trace;
    return trace;
}

LONG_PTR TrackView_OnDrag(HWND trackView, OpenList* list, int, int, int code) {
    const char* names[] = {"over", "leave", "drop right", "drop left", "internal"};
    Record((std::string("TrackView_OnDrag ") + (code >= 0 && code <= 4 ? names[code] : "?")).c_str());
    if (code == 1 || code == 4 || !list) return 0;
    bool media = false;
    for (const OpenListEntry& e : list->entries) media = media || OpenList_IsMediaKind(e.kind);
    if (code == 0) return media ? 32512 : 32648;  // IDC_ARROW, IDC_NO
    for (OpenListEntry& e : list->entries)
        if (OpenList_IsMediaKind(e.kind)) TrkDropFile_AddFileToProject(&e, 1);
    App_SetUiChanged(0x20);
    if (trackView) InvalidateRect(trackView, nullptr, TRUE);
    return 1;
}

std::vector<std::string>& StandIns_OpenedFiles() {
    static std::vector<std::string> files;
    return files;
}

HRESULT TrkDropFile_AddFileToProject(OpenListEntry* entry, LONG) {
    if (!entry) return E_POINTER;
    StandIns_OpenedFiles().emplace_back(entry->path);
    tKWPROJECT* project = Project_GetCurrent();
    if (!project) return E_UNEXPECTED;
    const HRESULT hr = TrkDropFile_MakeNewTrackFromFile(project, entry->path, nullptr);
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT CdUI_OpenCdTrackFile(HWND, OpenListEntry* entry, char* path, int size) {
    if (path && size > 0) path[0] = 0;
    StandIns_Trace().push_back(std::string("CdUI_OpenCdTrackFile ") + (entry ? entry->path : ""));
    return E_NOTIMPL;
}

LONG KwShowFioInstallWizard(HWND, void*, const char* file, LONG, LONG) {
    StandIns_Trace().push_back(std::string("install wizard ") + (file ? file : ""));
    return 1;
}

namespace {
BackgroundJob* g_renderJob = nullptr;
HWND g_renderProgress = nullptr;
}  // namespace

HWND Render_GetJobProgressWindow(BackgroundJob* job) {
    return job && job == g_renderJob ? g_renderProgress : nullptr;
}
void StandIns_SetRenderProgress(BackgroundJob* job, HWND window) {
    g_renderJob = job;
    g_renderProgress = window;
}
void Cmd_OnTracksRemoved(HWND) {
    Record("Cmd_OnTracksRemoved");
}
void VideoDrv_CheckDevices() {
    Record("VideoDrv_CheckDevices");
}
void Chopper_OnUiChange(DWORD, DWORD) {
    Record("Chopper_OnUiChange");
}
void TrackProps_OnUiChange(DWORD, DWORD) {
    Record("TrackProps_OnUiChange");
}
void EventProps_OnUiChange(DWORD, DWORD) {
    Record("EventProps_OnUiChange");
}
void SynthProps_OnUiChange(DWORD, DWORD) {
    Record("SynthProps_OnUiChange");
}
void SynthProps_OnTimer(HWND, void*, LONG) {
    Record("SynthProps_OnTimer");
}
void VideoPreview_OnUiChanges(DWORD, DWORD) {
    Record("VideoPreview_OnUiChanges");
}
void Panner_OnUiChange(DWORD, DWORD) {
    Record("Panner_OnUiChange");
}
void FxChain_OnUiChange(DWORD, DWORD) {
    Record("FxChain_OnUiChange");
}
void BeatMapper_OnUiChange(DWORD, DWORD) {
    Record("BeatMapper_OnUiChange");
}
void BeatMapper_NotifyCurrentPage(LONG, LONG) {}

void TrackView_OnDisplaySettingsChange(HWND, LONG) {
    Record("TrackView_OnDisplaySettingsChange");
}
void Chopper_OnDisplaySettingsChange(LONG) {
    Record("Chopper_OnDisplaySettingsChange");
}
void TrackProps_OnDisplaySettingsChange(LONG) {
    Record("TrackProps_OnDisplaySettingsChange");
}
void Panner_OnDisplaySettingsChange(LONG) {
    Record("Panner_OnDisplaySettingsChange");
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

