// The Video page: how frame numbers are drawn, and the external monitor's video output device
// (chosen by its class id, with a summary of what the device can do).
#include <cstdio>
#include <cstring>
#include <string>

#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/prsht.h"
#include "platform/text.h"

namespace prefs_video {

const char* const kFrameChoices[] = {"None", "Frame numbers", "Time ruler format", "Media format"};
constexpr char kNoDeviceGuid[] = "{00000000-0000-0000-0000-000000000000}";
// The class of the program's own preview window, which is no external monitor.
constexpr char kPreviewClass[] = "{8637B6A2-792E-4DA4-BDAD-40BB5A36F0DD}";

UINT DeviceCount() {
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    return hooks->videoDeviceCount ? hooks->videoDeviceCount() : 0;
}
bool Device(UINT i, PrefsVideoDevice* out) {
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    *out = PrefsVideoDevice{};
    return hooks->videoDevice && hooks->videoDevice(i, out);
}

// The device of the combo's selection (its index among the devices as item data; -1 none).
int SelectedDevice(HWND page) {
    const LRESULT sel = SendDlgItemMessageA(page, kPrefsIdVideoDevice, CB_GETCURSEL, 0, 0);
    return sel <= 0 ? -1 : static_cast<int>(SendDlgItemMessageA(page, kPrefsIdVideoDevice, CB_GETITEMDATA, sel, 0));
}

void ShowDetails(HWND page) {
    std::string text;
    PrefsVideoDevice d{};
    const int device = SelectedDevice(page);
    if (device >= 0 && Device(static_cast<UINT>(device), &d)) {
        text += d.flags & 0x2 ? "This device supports recompression"
                              : "Recompression of edited frames is not available for this device";
        text += "\r\n";
        if (d.flags & 0x1) {
            text += "Hot pluggable device\r\n";
            text += d.flags & 0x200 ? "Device connected\r\n" : "Device unavailable\r\n";
        }
        if (d.flags & 0x400) text += "Something is wrong with the device\r\n";
    }
    SetDlgItemTextA(page, kPrefsIdVideoDetails, text.c_str());
    // Recompression is the device's own business while one is chosen.
    if (device >= 0) CheckDlgButton(page, kPrefsIdRecompress, BST_UNCHECKED);
    EnableWindow(GetDlgItem(page, kPrefsIdRecompress), device < 0);
}

void RefreshVideo(HWND page, PrefsSheetContext* ctx) {
    const BOOL saved = ctx->initialising;
    ctx->initialising = TRUE;
    const AppPrefs* p = ctx->working;
    SendDlgItemMessageA(page, kPrefsIdFrameNumbers, CB_SETCURSEL,
                        p->drawVideoFrameNums ? static_cast<WPARAM>(p->videoFrameNumFormat + 1) : 0, 0);
    HWND combo = GetDlgItem(page, kPrefsIdVideoDevice);
    const LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    LRESULT select = 0;
    for (LRESULT i = 1; i < n; ++i) {
        PrefsVideoDevice d{};
        if (Device(static_cast<UINT>(SendMessageA(combo, CB_GETITEMDATA, i, 0)), &d) &&
            !lstrcmpiA(d.classId, p->externalMonitorDeviceGUID))
            select = i;
    }
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(select), 0);
    ShowDetails(page);
    ctx->initialising = saved;
}

void InitVideo(HWND page, PrefsSheetContext* ctx) {
    for (const char* c : kFrameChoices)
        SendDlgItemMessageA(page, kPrefsIdFrameNumbers, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
    HWND combo = GetDlgItem(page, kPrefsIdVideoDevice);
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("(None)"));
    const UINT count = DeviceCount();
    for (UINT i = 0; i < count; ++i) {
        PrefsVideoDevice d{};
        if (!Device(i, &d) || !lstrcmpiA(d.classId, kPreviewClass)) continue;
        const LRESULT item = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(d.name));
        SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(i));
    }
    RefreshVideo(page, ctx);
}

void OnVideoCommand(HWND page, PrefsSheetContext* ctx, int id, UINT code) {
    AppPrefs* p = ctx->working;
    if (id == kPrefsIdVideoDevice && code == CBN_SELCHANGE) {
        PrefsVideoDevice d{};
        const int device = SelectedDevice(page);
        const char* guid = device >= 0 && Device(static_cast<UINT>(device), &d) ? d.classId : kNoDeviceGuid;
        lstrcpynA(p->externalMonitorDeviceGUID, guid, sizeof p->externalMonitorDeviceGUID);
        ShowDetails(page);
        PrefsPage_MarkChanged(page);
    } else if (id == kPrefsIdFrameNumbers && code == CBN_SELCHANGE) {
        const LRESULT sel = SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0);
        p->drawVideoFrameNums = sel > 0;
        if (sel > 0) p->videoFrameNumFormat = static_cast<LONG>(sel - 1);
        PrefsPage_MarkChanged(page);
    } else if (id == kPrefsIdVideoDefaults && code == BN_CLICKED) {
        p->videoFrameNumFormat = Prefs_GetDefaults()->videoFrameNumFormat;
        Prefs_Validate(p);
        RefreshVideo(page, ctx);
        PrefsPage_MarkChanged(page);
    } else if (code == EN_CHANGE) {
        PrefsPage_MarkChanged(page);
    }
}

}  // namespace prefs_video

INT_PTR CALLBACK Prefs_VideoPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace prefs_video;
    switch (message) {
        case WM_INITDIALOG: {
            PrefsSheetContext* ctx = PrefsPage_Init(page, lParam);
            ctx->initialising = TRUE;
            InitVideo(page, ctx);
            ctx->initialising = FALSE;
            return TRUE;
        }
        case WM_COMMAND:
            if (PrefsSheetContext* ctx = PrefsPage_Context(page)) OnVideoCommand(page, ctx, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            return PrefsPage_OnSheetNotify(page, ctx, reinterpret_cast<const NMHDR*>(lParam)->code, nullptr, RefreshVideo);
        }
        default:
            return FALSE;
    }
}
