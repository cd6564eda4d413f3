// Stand-ins of the subsystems the shell reaches that are not built yet (see standins.h).
#include "app/shell/standins.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "app/project/document/projopen.h"
#include "app/project/model/shell_services.h"
#include "app/shell/shell.h"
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
        RECT text = {list.right, ruler.bottom, rc.right, rc.bottom};
        DrawTextA(dc, "No tracks", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, oldFont);
        EndPaint(window, &ps);
        return 0;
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

BOOL TrackView_RegisterClass(HINSTANCE instance) {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = TrackViewProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kTrackViewClass;
    WNDCLASSA existing{};
    if (GetClassInfoA(instance, kTrackViewClass, &existing)) return TRUE;
    return RegisterClassA(&wc) != 0;
}

void TrackView_CleanupClasses() {
    UnregisterClassA(kTrackViewClass, g_app.instance);
}

HWND TrackView_CreateMainPane(HWND frame, UINT id) {
    return CreateWindowExA(0, kTrackViewClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, 0, 0, 0, 0,
                           frame, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), g_app.instance, nullptr);
}

void TrackView_OnUiChange(HWND, DWORD, DWORD) {
    Record("TrackView_OnUiChange");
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

void Prefs_Load() {
    Prefs_Get();  // the model's defaults
}

// The settings the shell itself reads, stored with their values so that they can be edited.
void Prefs_Save() {
    const LONG ids[] = {kSetOpenLastProject, kSetMeterRefreshMs, kSetMinSplashMs, kSetHideSplash,
                        kSetShowStatusCircbuf};
    const LONG defaults[] = {0, 33, 1500, 0, 0};
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i)
        KwSetMetric(g_app.settings, ids[i], KwGetMetricEx(g_app.settings, ids[i], INT32_MIN, INT32_MAX, defaults[i]));
}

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
void Mru_Save() {}
BOOL VideoPreview_RegisterStatusClass(HINSTANCE) {
    return TRUE;
}
void VideoPreview_UnregisterStatusClass(HINSTANCE) {}

BOOL AutoSave_IsDue() {
    return FALSE;
}
LONG AutoSave_OfferRecovery() {
    return 1;
}
void AutoSave_DeleteOwn() {}

std::vector<std::string>& StandIns_OpenedFiles() {
    static std::vector<std::string> files;
    return files;
}

HRESULT OpenList_AddFile(OpenList** list, const char* path) {
    if (!list || !path || !path[0]) return E_INVALIDARG;
    if (!*list) {
        *list = new (std::nothrow) OpenList;
        if (!*list) return E_OUTOFMEMORY;
    }
    (*list)->paths.emplace_back(path);
    return S_OK;
}

HRESULT OpenList_OpenFile(const char* path) {
    StandIns_OpenedFiles().emplace_back(path);
    const char* ext = KwGetFileNameExtensionPtrA(path);
    if (ext && (lstrcmpiA(ext, ".trd") == 0 || lstrcmpiA(ext, "trd") == 0)) return Project_OpenProjectFile(path, 0);
    return E_NOTIMPL;  // media files become tracks through the track view
}

HRESULT OpenList_OpenEntries(OpenList* list) {
    if (!list) return S_FALSE;
    HRESULT last = S_FALSE;
    for (const std::string& p : list->paths) last = OpenList_OpenFile(p.c_str());
    return last;
}

void OpenList_Free(OpenList* list) {
    delete list;
}
