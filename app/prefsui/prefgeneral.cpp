// The General page: the option list (a list view with check boxes over 20 boolean fields, two
// of them shown inverted), the recent files menu, the temporary files folder and Restore all
// defaults; and the in-memory templates of every page.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app/base/appbase.h"
#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spinner.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/msgbox.h"
#include "platform/commctrl_views.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/files.h"
#include "platform/prsht.h"
#include "platform/text.h"

#define PREFS_FIELD(f) static_cast<DWORD>(offsetof(AppPrefs, f))

const PrefsOptionRow kPrefsOptions[20] = {
    {"Automatically open last project on startup", PREFS_FIELD(openLastProject), 5},
    {"Show logo splash screen on startup", PREFS_FIELD(noSplash), kPrefsOptionInverted},
    {"Show product news alerts", PREFS_FIELD(newsAlerts), 5},
    {"Draw contents of events", PREFS_FIELD(drawEventContents), 5},
    {"Create undos for FX parameter changes", PREFS_FIELD(fxParamUndo), 5},
    {"Confirm media file deletion when still in use", PREFS_FIELD(confirmMediaDelete), 5},
    {"Close media files when TREL is not the active application", PREFS_FIELD(closeMediaWhenInactive), 5},
    {"Close audio and MIDI ports when TREL is not the active application", PREFS_FIELD(keepAudioPortsOpen), 5},
    {"Enable multimedia keyboard support", PREFS_FIELD(multimediaKeys), 5},
    {"Automatically render large Wave files as Wave64", PREFS_FIELD(renderLargeAsWave64), 5},
    {"Prompt for region and marker names if not playing", PREFS_FIELD(promptMarkerNames), 5},
    {"Create project file backups on save (.trd-bak)", PREFS_FIELD(backupOnSave), 5},
    {"Preserve pitch for new Beatmapped tracks when tempo changes", PREFS_FIELD(preservePitchBeatmapped), 5},
    {"Automatically start the Beatmapper Wizard for long files", PREFS_FIELD(autoBeatmapper), 5},
    {"Use slower updates to prevent playback clicks during editing", PREFS_FIELD(slowEditUpdates), 5},
    {"Enable autosave", PREFS_FIELD(autosaveEnabled), 5},
    {"Allow floating windows to dock", PREFS_FIELD(floatingDock), 5},
    {"Use ASPI for CD burning and ripping", PREFS_FIELD(useAspi), 5},
    {"Use SPTI for CD burning", PREFS_FIELD(useSpti), 5},
    {"Autoname extracted CD tracks", PREFS_FIELD(autonameCdTracks), 5},
};

namespace {

BOOL* OptionField(AppPrefs* prefs, UINT i) {
    return reinterpret_cast<BOOL*>(reinterpret_cast<BYTE*>(prefs) + kPrefsOptions[i].offset);
}

constexpr char kRefusedFolder[] =
    "The folder that you selected is not a valid location for storing temporary files. Please select another "
    "folder.";
constexpr char kNewFolder[] =
    "You have chosen a new path for the temporary directory. You will need to restart application for these "
    "changes to take place.";
constexpr char kNoSpace[] =
    "The directory that you have chosen does not have enough space. Please select from a different location and try "
    "again";

// ---- templates ----------------------------------------------------------------------------

const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kEdit = MAKEINTRESOURCEA(0x81), kStatic = MAKEINTRESOURCEA(0x82);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kField = kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kListStyle =
    kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
constexpr short kPageW = 262, kPageH = 226;

const tKWDLGITEMDESC kGeneralItems[] = {
    {kListStyle, 0, 7, 7, 248, 124, kPrefsIdOptionList, WC_LISTVIEWA, nullptr},
    {kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 138, 120, 10, kPrefsIdRecentOn, kButton, "Enable recent files menu"},
    {kChild | SS_LEFT, 0, 134, 139, 80, 8, 0xFFFF, kStatic, "Files in menu (1-9):"},
    {kField | ES_NUMBER, 0, 214, 137, 24, 12, kPrefsIdRecentCount, kEdit, nullptr},
    {kChild, 0, 240, 137, 10, 12, kPrefsIdRecentSpin, "KwKrn_Spinner_Class", nullptr},
    {kChild | SS_LEFT, 0, 7, 156, 150, 8, 0xFFFF, kStatic, "Temporary files folder:"},
    {kField | ES_READONLY, 0, 7, 166, 190, 12, kPrefsIdTempFolder, kEdit, nullptr},
    {kChild | WS_TABSTOP, 0, 203, 165, 52, 14, kPrefsIdBrowse, kButton, "Browse..."},
    {kChild | SS_LEFT, 0, 7, 182, 190, 8, kPrefsIdFreeSpace, kStatic, nullptr},
    {kChild | WS_TABSTOP, 0, 163, 205, 92, 14, kPrefsIdDefaults, kButton, "Restore All Defaults"},
};

const tKWDLGITEMDESC kInternalItems[] = {
    {kChild | SS_LEFT, 0, 7, 9, 30, 8, 0xFFFF, kStatic, "Show:"},
    {kField, 0, 40, 7, 215, 12, kPrefsIdFilter, kEdit, nullptr},
    {kListStyle & ~LVS_NOCOLUMNHEADER, 0, 7, 24, 248, 170, kPrefsIdOptionList, WC_LISTVIEWA, nullptr},
    {kChild | SS_LEFT, 0, 7, 201, 30, 8, 0xFFFF, kStatic, "Value:"},
    {kField, 0, 40, 199, 215, 12, kPrefsIdValue, kEdit, nullptr},
};

const tKWDLGITEMDESC kPlaceholderItems[] = {
    {kChild | SS_LEFT, 0, 7, 7, 248, 24, 0xFFFF, kStatic, "The settings of this page are not built yet."},
};

// ---- General page -------------------------------------------------------------------------

bool g_filling = false;

void SetCheck(HWND list, int item, bool on) {
    LVITEMA it{};
    it.stateMask = LVIS_STATEIMAGEMASK;
    it.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}

void FillOptions(HWND page, const AppPrefs* prefs) {
    HWND list = GetDlgItem(page, kPrefsIdOptionList);
    g_filling = true;
    for (UINT i = 0; i < std::size(kPrefsOptions); ++i) SetCheck(list, static_cast<int>(i), PrefsOption_IsChecked(prefs, i));
    g_filling = false;
}

void MakeOptionList(HWND page, const AppPrefs* prefs) {
    HWND list = GetDlgItem(page, kPrefsIdOptionList);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    LVCOLUMNA col{};
    col.mask = LVCF_WIDTH;
    RECT rc{};
    GetClientRect(list, &rc);
    col.cx = rc.right - rc.left - GetSystemMetrics(SM_CXVSCROLL);
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
    g_filling = true;
    for (UINT i = 0; i < std::size(kPrefsOptions); ++i) {
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = static_cast<int>(i);
        it.pszText = const_cast<char*>(kPrefsOptions[i].text);
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    }
    g_filling = false;
    FillOptions(page, prefs);
}

void ShowFolder(HWND page, const AppPrefs* prefs) {
    SetDlgItemTextA(page, kPrefsIdTempFolder, prefs->tempFolder);
    ULARGE_INTEGER avail{};
    char text[96] = "";
    if (prefs->tempFolder[0] && GetDiskFreeSpaceExA(prefs->tempFolder, &avail, nullptr, nullptr))
        std::snprintf(text, sizeof text, "Free space: %.1f MB", static_cast<double>(avail.QuadPart) / (1024.0 * 1024.0));
    SetDlgItemTextA(page, kPrefsIdFreeSpace, text);
}

void Refresh(HWND page, PrefsSheetContext* ctx) {
    const AppPrefs* p = ctx->working;
    const BOOL saved = ctx->initialising;
    ctx->initialising = TRUE;  // what the page writes itself is no edit
    CheckDlgButton(page, kPrefsIdRecentOn, p->enableRecentFilesMenu ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(page, kPrefsIdRecentCount), p->enableRecentFilesMenu);
    EnableWindow(GetDlgItem(page, kPrefsIdRecentSpin), p->enableRecentFilesMenu);
    SetDlgItemInt(page, kPrefsIdRecentCount, p->maximumRecentFilesInMenu, FALSE);
    SendDlgItemMessageA(page, kPrefsIdRecentSpin, KWCM_SETPOS, FALSE, static_cast<LPARAM>(p->maximumRecentFilesInMenu));
    ShowFolder(page, p);
    FillOptions(page, p);
    ctx->initialising = saved;
}

DWORD TypedCount(HWND page) {
    char text[32] = {};
    GetDlgItemTextA(page, kPrefsIdRecentCount, text, sizeof text);
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

void StoreTypedCount(HWND page, PrefsSheetContext* ctx) {
    const DWORD typed = TypedCount(page);
    if (typed != ctx->working->maximumRecentFilesInMenu) {
        ctx->working->maximumRecentFilesInMenu = typed;  // validation clamps it to 1..9
        PrefsPage_MarkChanged(page);
    }
}

void BrowseTempFolder(HWND page, PrefsSheetContext* ctx) {
    char name[MAX_PATH] = {};
    BROWSEINFOA bi{};
    bi.hwndOwner = page;
    bi.pszDisplayName = name;
    bi.lpszTitle = "Temporary Files Folder";
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST chosen = SHBrowseForFolderA(&bi);
    if (!chosen) return;
    char path[MAX_PATH] = {};
    const BOOL got = SHGetPathFromIDListA(chosen, path);
    ILFree(chosen);
    if (!got || !lstrcmpiA(path, ctx->working->tempFolder)) return;
    ULARGE_INTEGER avail{};
    const ULONGLONG freeKB = GetDiskFreeSpaceExA(path, &avail, nullptr, nullptr) ? avail.QuadPart / 1024 : 0;
    switch (PrefsGeneral_CheckTempFolder(path, App_GetTempFolder(), freeKB)) {
        case 1372:
            KwMsgBox(page, MB_ICONEXCLAMATION, kRefusedFolder);
            return;
        case 1995:
            KwMsgBox(page, MB_ICONEXCLAMATION, kNoSpace);
            return;
        default:
            break;
    }
    lstrcpynA(ctx->working->tempFolder, path, sizeof ctx->working->tempFolder);
    ShowFolder(page, ctx->working);
    PrefsPage_MarkChanged(page);
    KwMsgBox(page, MB_ICONEXCLAMATION, kNewFolder);
}

void RestoreDefaults(HWND page, PrefsSheetContext* ctx) {
    AppPrefs* p = ctx->working;
    const AppPrefs* d = Prefs_GetDefaults();
    p->openLastProject = d->openLastProject;
    p->newsAlerts = d->newsAlerts;
    p->maximumAlertsPerSession = d->maximumAlertsPerSession;
    p->noSplash = d->noSplash;
    p->showTipOfTheDay = d->showTipOfTheDay;
    p->drawEventContents = d->drawEventContents;
    p->dragTransparency = d->dragTransparency;
    p->showPostRecordDialog = d->showPostRecordDialog;
    p->setting10346 = d->setting10346;
    p->fxParamUndo = d->fxParamUndo;
    p->confirmMediaDelete = d->confirmMediaDelete;
    p->closeMediaWhenInactive = d->closeMediaWhenInactive;
    p->maximumRecentFilesInMenu = d->maximumRecentFilesInMenu;
    p->enableRecentFilesMenu = d->enableRecentFilesMenu;
    p->multimediaKeys = d->multimediaKeys;
    p->renderLargeAsWave64 = d->renderLargeAsWave64;
    p->promptMarkerNames = d->promptMarkerNames;
    p->setting10243 = d->setting10243;
    p->backupOnSave = d->backupOnSave;
    p->setting10344 = d->setting10344;
    p->preservePitchBeatmapped = d->preservePitchBeatmapped;
    p->autoBeatmapper = d->autoBeatmapper;
    p->slowEditUpdates = d->slowEditUpdates;
    p->explorerMultiPreview = d->explorerMultiPreview;
    p->autosaveEnabled = d->autosaveEnabled;
    p->floatingDock = d->floatingDock;
    p->useNewMenus = d->useNewMenus;
    p->keepAudioPortsOpen = d->keepAudioPortsOpen;
    p->liveMonitorEnabled = d->liveMonitorEnabled;
    p->defaultAudioVolumeEnvelopeType = d->defaultAudioVolumeEnvelopeType;
    p->defaultAudioPanEnvelopeType = d->defaultAudioPanEnvelopeType;
    p->defaultFXAutomationEnvelopeType = d->defaultFXAutomationEnvelopeType;
    p->useAspi = d->useAspi;
    p->useSpti = d->useSpti;
    p->autonameCdTracks = d->autonameCdTracks;
    p->tempFolder[0] = '\0';  // validation puts the default folder back
    Prefs_Validate(p);
    Refresh(page, ctx);
    PrefsPage_MarkChanged(page);
}

void OnOptionChanged(HWND page, PrefsSheetContext* ctx, const NMLISTVIEW* n) {
    if (g_filling || n->iItem < 0 || n->iItem >= static_cast<int>(std::size(kPrefsOptions))) return;
    if (!(n->uChanged & LVIF_STATE) || !((n->uNewState ^ n->uOldState) & LVIS_STATEIMAGEMASK)) return;
    const bool checked = ((n->uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2;
    const UINT i = static_cast<UINT>(n->iItem);
    const BOOL value = kPrefsOptions[i].type == kPrefsOptionInverted ? !checked : checked;
    BOOL* field = OptionField(ctx->working, i);
    if (!*field == !value) return;
    *field = value;
    PrefsPage_MarkChanged(page);
}

void OnSpin(HWND page, PrefsSheetContext* ctx, int code, HWND spinner) {
    int value = static_cast<int>(ctx->working->maximumRecentFilesInMenu);
    if (code == 8 || code == 9) value = static_cast<int>(TypedCount(page));
    value = Spinner_DefScrollProc(WM_VSCROLL, code, spinner, 1, 2, value);
    if (value < 1) value = 1;
    if (value > 9) value = 9;
    if (static_cast<DWORD>(value) == ctx->working->maximumRecentFilesInMenu) return;
    ctx->working->maximumRecentFilesInMenu = static_cast<DWORD>(value);
    const BOOL saved = ctx->initialising;
    ctx->initialising = TRUE;
    SetDlgItemInt(page, kPrefsIdRecentCount, static_cast<UINT>(value), FALSE);
    ctx->initialising = saved;
    PrefsPage_MarkChanged(page);
}

}  // namespace

BOOL PrefsOption_IsChecked(const AppPrefs* prefs, UINT i) {
    const BOOL value = *reinterpret_cast<const BOOL*>(reinterpret_cast<const BYTE*>(prefs) + kPrefsOptions[i].offset);
    return kPrefsOptions[i].type == kPrefsOptionInverted ? !value : value != 0;
}

UINT PrefsGeneral_CheckTempFolder(const char* chosen, const char* workingFolder, ULONGLONG freeKB) {
    // Inside this run's working folder: compared over the working folder's length, so the
    // folder itself and everything below it are refused.
    const size_t n = workingFolder ? std::strlen(workingFolder) : 0;
    if (n) {
        size_t cmp = n;
        // The working folder's path ends with a separator; the folder chosen may not.
        if (std::strlen(chosen) + 1 == n && workingFolder[n - 1] == '/') cmp = n - 1;
        if (!App_StrCmpPrefixI(chosen, workingFolder, static_cast<int>(cmp))) return 1372;
    }
    return freeKB > 999 ? 0 : 1995;
}

DLGTEMPLATE* PrefsPages_CreateTemplate(UINT dialogId) {
    const tKWDLGITEMDESC* items = kPlaceholderItems;
    WORD count = static_cast<WORD>(std::size(kPlaceholderItems));
    if (dialogId == kPrefsPageGeneral) {
        items = kGeneralItems;
        count = static_cast<WORD>(std::size(kGeneralItems));
    } else if (dialogId == kPrefsPageInternal) {
        items = kInternalItems;
        count = static_cast<WORD>(std::size(kInternalItems));
    }
    const tKWDLGDESC desc = {WS_CHILD | WS_CAPTION | DS_SETFONT, 0, count, 0, 0, kPageW, kPageH, 0, 0, "", 8, nullptr};
    return KwCreateDialogTemplate(nullptr, &desc, items);
}

INT_PTR CALLBACK Prefs_GeneralPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            PrefsSheetContext* ctx = PrefsPage_Init(page, lParam);
            ctx->initialising = TRUE;
            SendDlgItemMessageA(page, kPrefsIdRecentSpin, KWSPM_SETBUDDY,
                                reinterpret_cast<WPARAM>(GetDlgItem(page, kPrefsIdRecentCount)), 2);
            SendDlgItemMessageA(page, kPrefsIdRecentSpin, KWCM_SETRANGE, FALSE, MAKELONG(1, 9));
            SendDlgItemMessageA(page, kPrefsIdRecentSpin, KWCM_SETDEFPOS, 0, 6);
            MakeOptionList(page, ctx->working);
            Refresh(page, ctx);
            ctx->initialising = FALSE;
            return TRUE;
        }
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            if (id == kPrefsIdRecentOn && code == BN_CLICKED) {
                ctx->working->enableRecentFilesMenu = IsDlgButtonChecked(page, id) == BST_CHECKED;
                EnableWindow(GetDlgItem(page, kPrefsIdRecentCount), ctx->working->enableRecentFilesMenu);
                EnableWindow(GetDlgItem(page, kPrefsIdRecentSpin), ctx->working->enableRecentFilesMenu);
                PrefsPage_MarkChanged(page);
            } else if (id == kPrefsIdRecentCount && code == EN_CHANGE) {
                if (!ctx->initialising && TypedCount(page) != ctx->working->maximumRecentFilesInMenu)
                    PrefsPage_MarkChanged(page);
            } else if (id == kPrefsIdRecentCount && code == EN_KILLFOCUS) {
                StoreTypedCount(page, ctx);
            } else if (id == kPrefsIdBrowse && code == BN_CLICKED) {
                BrowseTempFolder(page, ctx);
            } else if (id == kPrefsIdDefaults && code == BN_CLICKED) {
                RestoreDefaults(page, ctx);
            }
            return TRUE;
        }
        case WM_VSCROLL: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (ctx && reinterpret_cast<HWND>(lParam) == GetDlgItem(page, kPrefsIdRecentSpin))
                OnSpin(page, ctx, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        }
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom == kPrefsIdOptionList && hdr->code == LVN_ITEMCHANGED) {
                OnOptionChanged(page, ctx, reinterpret_cast<const NMLISTVIEW*>(lParam));
                return TRUE;
            }
            return PrefsPage_OnSheetNotify(page, ctx, hdr->code, StoreTypedCount, Refresh);
        }
        default:
            return FALSE;
    }
}

INT_PTR CALLBACK Prefs_PlaceholderPageProc(HWND page, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        PrefsPage_Init(page, lParam);
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        PrefsSheetContext* ctx = PrefsPage_Context(page);
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        if (ctx) return PrefsPage_OnSheetNotify(page, ctx, hdr->code, nullptr, nullptr);
    }
    return FALSE;
}
