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
const char* const kTrackViewClass = "Trel.Class.TrackView";

void Record(const char* name) {
    StandIns_Trace().emplace_back(name);
}

// The placeholder of the track view: the area its track list and timeline will fill.
LRESULT CALLBACK TrackViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT rc;
        GetClientRect(window, &rc);
        HBRUSH back = CreateSolidBrush(RGB(0x5A, 0x5E, 0x66));
        FillRect(dc, &rc, back);
        DeleteObject(back);
        // The track list's column on the left, the timeline's ruler across the top.
        RECT list = {rc.left, rc.top, rc.left + 220, rc.bottom};
        HBRUSH listBrush = CreateSolidBrush(RGB(0x48, 0x4B, 0x52));
        FillRect(dc, &list, listBrush);
        DeleteObject(listBrush);
        RECT ruler = {list.right, rc.top, rc.right, rc.top + 24};
        HBRUSH rulerBrush = CreateSolidBrush(RGB(0x3A, 0x3D, 0x44));
        FillRect(dc, &ruler, rulerBrush);
        DeleteObject(rulerBrush);
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(0x70, 0x75, 0x7E));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        for (int x = list.right; x < rc.right; x += 80) {
            MoveToEx(dc, x, ruler.top + 12, nullptr);
            LineTo(dc, x, rc.bottom);
        }
        SelectObject(dc, oldPen);
        DeleteObject(pen);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0xE0, 0xE0, 0xE0));
        HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(100));
        tKWPROJECT* project = Project_GetCurrent();
        const LONG tracks = project ? Project_GetTrackCount(project) : 0;
        if (tracks <= 0) {
            RECT text = {list.right, ruler.bottom, rc.right, rc.bottom};
            DrawTextA(dc, "No tracks", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        // One row per track: its name in the list column, a bar across the timeline.
        HBRUSH rowBrush = CreateSolidBrush(RGB(0x6E, 0x8C, 0xB4));
        for (LONG i = 0; i < tracks; ++i) {
            const tKWTRACK* t = Project_GetTrack(project, i);
            RECT row = {list.left + 6, ruler.bottom + 4 + static_cast<int>(i) * 28, list.right - 6, 0};
            row.bottom = row.top + 24;
            if (row.top > rc.bottom) break;
            DrawTextA(dc, t && t->name ? t->name : "", -1, &row, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
            RECT bar = {list.right + 4, row.top + 2, rc.right - 4, row.bottom - 2};
            FillRect(dc, &bar, rowBrush);
        }
        DeleteObject(rowBrush);
        SelectObject(dc, oldFont);
        EndPaint(window, &ps);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        const TrackViewWnd* main = TrackView_GetMainView();
        if (main && main->hwnd == window) TrackView_SetMainView(nullptr);
    }
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_LBUTTONDOWN) SetFocus(window);
    return DefWindowProcA(window, message, wParam, lParam);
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

HWND TrackView_CreateMainPane(HWND frame, UINT id) {
    // The placeholder pane's own class, until the main view is set up in the real class.
    WNDCLASSA existing{};
    if (!GetClassInfoA(g_app.instance, kTrackViewClass, &existing)) {
        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = TrackViewProc;
        wc.hInstance = g_app.instance;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kTrackViewClass;
        RegisterClassA(&wc);
    }
    HWND pane = CreateWindowExA(0, kTrackViewClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, 0, 0, 0,
                                0, frame, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), g_app.instance, nullptr);
    // The pane is the main view the bus rows belong to.
    if (pane) TrackView_SetMainView(pane);
    return pane;
}

void TrackView_OnUiChange(HWND trackView, DWORD, DWORD) {
    Record("TrackView_OnUiChange");
    if (trackView) InvalidateRect(trackView, nullptr, TRUE);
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
void MixerWnd_OnUiChange(DWORD, DWORD) {
    Record("MixerWnd_OnUiChange");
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
void MixerWnd_OnMeterTick(LONGLONG, void*, LONG, void*) {
    Record("MixerWnd_OnMeterTick");
}
void VideoPreview_OnUiChanges(DWORD, DWORD) {
    Record("VideoPreview_OnUiChanges");
}
void Panner_OnMixerChange() {
    Record("Panner_OnMixerChange");
}
void Panner_RevalidateTarget() {
    Record("Panner_RevalidateTarget");
}
void Panner_OnUiChange(DWORD, DWORD) {
    Record("Panner_OnUiChange");
}
void Toolbar_UpdateButtonStates() {
    Record("Toolbar_UpdateButtonStates");
}
void TimeDisp_Reformat() {
    Record("TimeDisp_Reformat");
}
void FxChain_OnUiChange(DWORD, DWORD) {
    Record("FxChain_OnUiChange");
}
void BeatMapper_OnUiChange(DWORD, DWORD) {
    Record("BeatMapper_OnUiChange");
}
void BeatMapper_NotifyCurrentPage(LONG, LONG) {}

void Keys_Save() {}

HACCEL Keys_BuildAccelerators(LONG) {
    // The shortcuts the main menu shows, until the shortcut table and its overrides exist.
    static const ACCEL kKeys[] = {
        {FVIRTKEY | FCONTROL, 'N', 40100},     {FVIRTKEY | FCONTROL, 'O', 40101}, {FVIRTKEY | FCONTROL, VK_F4, 40102},
        {FVIRTKEY | FCONTROL, 'S', 40103},     {FVIRTKEY | FALT, VK_F4, 40113},   {FVIRTKEY | FCONTROL, 'Z', 40200},
        {FVIRTKEY | FCONTROL, 'Y', 40201},     {FVIRTKEY | FCONTROL, 'X', 40203}, {FVIRTKEY | FCONTROL, 'C', 40204},
        {FVIRTKEY | FCONTROL, 'V', 40205},     {FVIRTKEY, VK_DELETE, 40207},      {FVIRTKEY | FCONTROL, 'A', 40208},
        {FVIRTKEY | FALT, '3', 40413},
    };
    return CreateAcceleratorTableA(const_cast<ACCEL*>(kKeys), static_cast<int>(sizeof kKeys / sizeof kKeys[0]));
}
HRESULT Skin_Load(LONG) {
    return S_OK;
}
void Skin_Free() {}
void Skin_Refresh() {
    Record("Skin_Refresh");
}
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
void MixerWnd_OnDisplaySettingsChange(LONG) {
    Record("MixerWnd_OnDisplaySettingsChange");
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

