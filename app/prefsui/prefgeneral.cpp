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

// Runs the General preferences page and builds the dialog templates for the pages of the sheet.
// Page edits go into ctx->working, the record being edited, and PrefsPage_MarkChanged then tells
// the sheet. The check list reads and writes that same record through g_optionRows, which must be
// filled before the list is created. Writes the page makes to its own controls are bracketed by
// ctx->initialising, so that the edit notifications they raise are not taken for typing. Templates
// are static item tables picked by dialog id; where a table holds a bare static for a custom
// control, PrefsPage_ReplacePlaceholder swaps in the real window.
#define PREFS_FIELD(f) static_cast<DWORD>(offsetof(AppPrefs, f))

namespace {

// One check list row before it becomes a tKWVIEWFIELD. The field is named by its byte offset in
// AppPrefs, not by a pointer, so the same row works on whichever record the list is given.
struct OptionText {
    const char* text;
    DWORD offset;
    BYTE type;
    BYTE flags;
};
// Row order here is display order. The array size is fixed by kPrefsOptionCount: an extra row
// fails to compile, but a missing one leaves a zeroed row with null text at the end. With
// KWVF_BOOL_INVERTED the tick is the opposite of the field: noSplash = 1 shows "Show logo splash
// screen on startup" without a tick. A new option also needs its line in RestoreDefaults.
const OptionText kOptionTexts[kPrefsOptionCount] = {
    {"Automatically open last project on startup", PREFS_FIELD(openLastProject), KWVF_BOOL, 0},
    {"Show logo splash screen on startup", PREFS_FIELD(noSplash), KWVF_BOOL_INVERTED, 0},
    {"Show product news alerts", PREFS_FIELD(newsAlerts), KWVF_BOOL, 0},
    {"Draw contents of events", PREFS_FIELD(drawEventContents), KWVF_BOOL, 0},
    {"Create undos for FX parameter changes", PREFS_FIELD(fxParamUndo), KWVF_BOOL, 0},
    {"Confirm media file deletion when still in use", PREFS_FIELD(confirmMediaDelete), KWVF_BOOL, 0},
    {"Close media files when TREL is not the active application", PREFS_FIELD(closeMediaWhenInactive), KWVF_BOOL, 0},
    {"Close audio and MIDI ports when TREL is not the active application", PREFS_FIELD(keepAudioPortsOpen), KWVF_BOOL, 0},
    {"Enable multimedia keyboard support", PREFS_FIELD(multimediaKeys), KWVF_BOOL, 0},
    {"Automatically render large Wave files as Wave64", PREFS_FIELD(renderLargeAsWave64), KWVF_BOOL, 0x10},
    {"Prompt for region and marker names if not playing", PREFS_FIELD(promptMarkerNames), KWVF_BOOL, 0},
    {"Create project file backups on save (.trd-bak)", PREFS_FIELD(backupOnSave), KWVF_BOOL, 0},
    {"Preserve pitch for new Beatmapped tracks when tempo changes", PREFS_FIELD(preservePitchBeatmapped), KWVF_BOOL, 0},
    {"Automatically start the Beatmapper Wizard for long files", PREFS_FIELD(autoBeatmapper), KWVF_BOOL, 0},
    {"Use slower updates to prevent playback clicks during editing", PREFS_FIELD(slowEditUpdates), KWVF_BOOL, 0},
    {"Enable autosave", PREFS_FIELD(autosaveEnabled), KWVF_BOOL, 0},
    {"Allow floating windows to dock", PREFS_FIELD(floatingDock), KWVF_BOOL, 0},
    {"Use ASPI for CD burning and ripping", PREFS_FIELD(useAspi), KWVF_BOOL, 0},
    {"Use SPTI for CD burning", PREFS_FIELD(useSpti), KWVF_BOOL, 0},
    {"Autoname extracted CD tracks", PREFS_FIELD(autonameCdTracks), KWVF_BOOL, 0},
};
// Static because the check list is handed a pointer to these rows and toggling uses them again
// later; they have to outlive every opening of the page.
tKWVIEWFIELD g_optionRows[kPrefsOptionCount];
bool g_optionRowsMade = false;

// Shown for result 1372 of PrefsGeneral_CheckTempFolder; kNoSpace goes with 1995. In both cases
// the record keeps its old folder.
constexpr char kRefusedFolder[] =
    "The folder that you selected is not a valid location for storing temporary files. Please select another "
    "folder.";
// Shown after the new folder is already in the record. Accepting it changes the preference, not
// the folder the running program works in.
constexpr char kNewFolder[] =
    "You have chosen a new path for the temporary directory. You will need to restart application for these "
    "changes to take place.";
constexpr char kNoSpace[] =
    "The directory that you have chosen does not have enough space. Please select from a different location and try "
    "again";

// ---- templates ----------------------------------------------------------------------------

const LPCSTR kButton = MAKEINTRESOURCEA(0x80), kEdit = MAKEINTRESOURCEA(0x81), kStatic = MAKEINTRESOURCEA(0x82);
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// A spinner stands right of its edit, vertical with a grip between its arrows.
constexpr DWORD kSpin = kChild | 0x31;
// Common style of the edit fields; tables add ES_NUMBER or ES_READONLY where needed. Read-only
// fields keep their tab stop, so their text can still be reached and copied.
constexpr DWORD kField = kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
// Page size in dialog units, shared by all templates. Items have to fit in it: the Restore All
// Defaults button ends at 163 + 92 = 255 across and 205 + 14 = 219 down, which leaves a margin of
// 7 on both sides.
constexpr short kPageW = 262, kPageH = 226;

// Each row gives style, extended style, x, y, width, height, id, class and text. Table order is
// creation order and so also tab order; moving a row changes how the keyboard walks the page.
// Labels that no code addresses have the id 0xFFFF. The spinner class must be registered before
// the dialog is created, or creation fails.
const tKWDLGITEMDESC kGeneralItems[] = {
    {kChild | SS_LEFT, 0, 7, 7, 248, 124, kPrefsIdOptionList, kStatic, nullptr},  // the check list's place
    {kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 138, 120, 10, kPrefsIdRecentOn, kButton, "Enable recent files menu"},
    {kChild | SS_LEFT, 0, 134, 139, 80, 8, 0xFFFF, kStatic, "Files in menu (1-9):"},
    {kField | ES_NUMBER, 0, 214, 137, 24, 12, kPrefsIdRecentCount, kEdit, nullptr},
    {kSpin, 0, 240, 137, 10, 12, kPrefsIdRecentSpin, "KwKrn_Spinner_Class", nullptr},
    {kChild | SS_LEFT, 0, 7, 156, 150, 8, 0xFFFF, kStatic, "Temporary files folder:"},
    {kField | ES_READONLY, 0, 7, 166, 190, 12, kPrefsIdTempFolder, kEdit, nullptr},
    {kChild | WS_TABSTOP, 0, 203, 165, 52, 14, kPrefsIdBrowse, kButton, "Browse..."},
    {kChild | SS_LEFT, 0, 7, 182, 190, 8, kPrefsIdFreeSpace, kStatic, nullptr},
    {kChild | WS_TABSTOP, 0, 163, 205, 92, 14, kPrefsIdDefaults, kButton, "Restore All Defaults"},
};

// Reuses kPrefsIdOptionList for its own large view. Ids have to be unique within one page, not
// across pages, since GetDlgItem searches the children of the page it is given.
const tKWDLGITEMDESC kInternalItems[] = {
    {kChild | SS_LEFT, 0, 7, 9, 30, 8, 0xFFFF, kStatic, "Show:"},
    {kField, 0, 40, 7, 215, 12, kPrefsIdFilter, kEdit, nullptr},
    {kChild | SS_LEFT, 0, 7, 24, 248, 170, kPrefsIdOptionList, kStatic, nullptr},  // the field view's place
    {kChild | SS_LEFT, 0, 7, 201, 30, 8, 0xFFFF, kStatic, "Value:"},
    {kField, 0, 40, 199, 215, 12, kPrefsIdValue, kEdit, nullptr},
};

// Three editor blocks with the same layout: path, Browse, name and Clear. The path fields are
// read-only, so a path cannot be typed there, while the name fields take free text. The bare
// numbers are control ids and must agree with the code that handles this page.
const tKWDLGITEMDESC kEditingItems[] = {
    {kChild | SS_LEFT, 0, 7, 9, 150, 8, kPrefsIdTempoCaption, kStatic, nullptr},
    {kField | ES_NUMBER, 0, 158, 7, 30, 12, kPrefsIdTempoMin, kEdit, nullptr},
    {kSpin, 0, 189, 7, 10, 12, kPrefsIdTempoMinSpin, "KwKrn_Spinner_Class", nullptr},
    {kChild | SS_CENTER, 0, 200, 9, 12, 8, 1695, kStatic, "to"},
    {kField | ES_NUMBER, 0, 213, 7, 30, 12, kPrefsIdTempoMax, kEdit, nullptr},
    {kSpin, 0, 244, 7, 10, 12, kPrefsIdTempoMaxSpin, "KwKrn_Spinner_Class", nullptr},
    {kChild | SS_LEFT, 0, 7, 28, 248, 8, 0xFFFF, kStatic, "External editors:"},
    {kChild | SS_LEFT, 0, 7, 42, 60, 8, 1696, kStatic, "Audio editor:"},
    {kField | ES_READONLY, 0, 7, 52, 190, 12, 1092, kEdit, nullptr},
    {kChild | WS_TABSTOP, 0, 203, 51, 52, 14, 1054, kButton, "Browse..."},
    {kChild | SS_LEFT, 0, 7, 69, 30, 8, 1698, kStatic, "Name:"},
    {kField, 0, 40, 67, 157, 12, 20818, kEdit, nullptr},
    {kChild | WS_TABSTOP, 0, 203, 66, 52, 14, 20834, kButton, "Clear"},
    {kChild | SS_LEFT, 0, 7, 88, 90, 8, 1670, kStatic, "Second editor:"},
    {kField | ES_READONLY, 0, 7, 98, 190, 12, 1093, kEdit, nullptr},
    {kChild | WS_TABSTOP, 0, 203, 97, 52, 14, 1055, kButton, "Browse..."},
    {kChild | SS_LEFT, 0, 7, 115, 30, 8, 1699, kStatic, "Name:"},
    {kField, 0, 40, 113, 157, 12, 20819, kEdit, nullptr},
    {kChild | WS_TABSTOP, 0, 203, 112, 52, 14, 20835, kButton, "Clear"},
    {kChild | SS_LEFT, 0, 7, 134, 90, 8, 1697, kStatic, "Third editor:"},
    {kField | ES_READONLY, 0, 7, 144, 190, 12, 20822, kEdit, nullptr},
    {kChild | WS_TABSTOP, 0, 203, 143, 52, 14, 20820, kButton, "Browse..."},
    {kChild | SS_LEFT, 0, 7, 161, 30, 8, 1700, kStatic, "Name:"},
    {kField, 0, 40, 159, 157, 12, 20821, kEdit, nullptr},
    {kChild | WS_TABSTOP, 0, 203, 158, 52, 14, 20836, kButton, "Clear"},
    {kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 180, 200, 10, 20838, kButton, "Automatically detect installed audio editors"},
    {kChild | WS_TABSTOP, 0, 163, 205, 92, 14, kPrefsIdDefaults, kButton, "Restore All Defaults"},
};

const LPCSTR kCombo = MAKEINTRESOURCEA(0x85);
// For a drop-down list the height in the template covers the opened list as well, which is why
// these rows are 80 to 150 units high although the closed box takes one line.
constexpr DWORD kDropList = kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;

// WS_GROUP on "Default" starts the radio group and "Custom" follows without it, so checking one
// clears the other. A control with WS_GROUP put between them would split the pair. Each colour bar
// has a caption on its left and an empty static on its right for the value.
const tKWDLGITEMDESC kOtherItems[] = {
    {kChild | SS_LEFT, 0, 7, 7, 248, 8, 0xFFFF, kStatic, "Envelope colors:"},
    {kDropList, 0, 7, 19, 120, 150, kPrefsIdEnvelopeKind, kCombo, nullptr},
    {kChild | WS_TABSTOP | BS_AUTORADIOBUTTON | WS_GROUP, 0, 135, 19, 60, 10, kPrefsIdColourDefault, kButton, "Default"},
    {kChild | BS_AUTORADIOBUTTON, 0, 195, 19, 60, 10, kPrefsIdColourCustom, kButton, "Custom"},
    {kChild | SS_LEFT, 0, 7, 40, 30, 8, 3665, kStatic, "Red:"},
    {kChild | WS_TABSTOP, 0, 40, 37, 150, 14, kPrefsIdRed, "KwKrn_Trackbar_Class", nullptr},
    {kChild | SS_RIGHT, 0, 192, 40, 20, 8, 3671, kStatic, nullptr},
    {kChild | SS_LEFT, 0, 7, 58, 30, 8, 3666, kStatic, "Green:"},
    {kChild | WS_TABSTOP, 0, 40, 55, 150, 14, kPrefsIdGreen, "KwKrn_Trackbar_Class", nullptr},
    {kChild | SS_RIGHT, 0, 192, 58, 20, 8, 3672, kStatic, nullptr},
    {kChild | SS_LEFT, 0, 7, 76, 30, 8, 3667, kStatic, "Blue:"},
    {kChild | WS_TABSTOP, 0, 40, 73, 150, 14, kPrefsIdBlue, "KwKrn_Trackbar_Class", nullptr},
    {kChild | SS_RIGHT, 0, 192, 76, 20, 8, 3673, kStatic, nullptr},
    {kChild | SS_LEFT | WS_BORDER, 0, 220, 37, 35, 50, kPrefsIdSwatch, kStatic, nullptr},
    {kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 102, 248, 10, kPrefsIdMultiPreview, kButton,
     "Preview several files in the media explorer"},
    {kChild | SS_LEFT, 0, 17, 120, 130, 8, 1680, kStatic, "Repeat loops (times):"},
    {kField | ES_NUMBER, 0, 150, 118, 30, 12, kPrefsIdLoopRepeats, kEdit, nullptr},
    {kSpin, 0, 181, 118, 10, 12, 1159, "KwKrn_Spinner_Class", nullptr},
    {kChild | SS_LEFT, 0, 17, 136, 130, 8, 1678, kStatic, "Play one-shots for (seconds):"},
    {kField | ES_NUMBER, 0, 150, 134, 30, 12, kPrefsIdOneShotSeconds, kEdit, nullptr},
    {kSpin, 0, 181, 134, 10, 12, 1682, "KwKrn_Spinner_Class", nullptr},
    {kChild | SS_LEFT, 0, 17, 152, 130, 8, 1679, kStatic, "Play Beatmapped files (measures):"},
    {kField | ES_NUMBER, 0, 150, 150, 30, 12, kPrefsIdBeatmappedMeasures, kEdit, nullptr},
    {kSpin, 0, 181, 150, 10, 12, 1158, "KwKrn_Spinner_Class", nullptr},
};

// The defaults button here has its own id, kPrefsIdVideoDefaults, unlike the kPrefsIdDefaults used
// on the other pages that have such a button.
const tKWDLGITEMDESC kVideoItems[] = {
    {kChild | SS_LEFT, 0, 7, 9, 90, 8, 0xFFFF, kStatic, "Show frame numbers:"},
    {kDropList, 0, 100, 7, 155, 80, kPrefsIdFrameNumbers, kCombo, nullptr},
    {kChild | SS_LEFT, 0, 7, 30, 248, 8, 0xFFFF, kStatic, "External monitor device:"},
    {kDropList, 0, 7, 41, 248, 80, kPrefsIdVideoDevice, kCombo, nullptr},
    {kChild | SS_LEFT | WS_BORDER, 0, 7, 60, 248, 40, kPrefsIdVideoDetails, kStatic, nullptr},
    {kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 180, 200, 10, kPrefsIdRecompress, kButton, "Recompress edited frames"},
    {kChild | WS_TABSTOP, 0, 163, 205, 92, 14, kPrefsIdVideoDefaults, kButton, "Restore All Defaults"},
};

// The two loop length fields leave out ES_NUMBER, which would shut out a decimal point; the quick
// fade time keeps it and takes whole milliseconds.
const tKWDLGITEMDESC kAudioItems[] = {
    {kChild | SS_LEFT, 0, 7, 9, 70, 8, 1686, kStatic, "Audio device type:"},
    {kDropList, 0, 80, 7, 175, 100, kPrefsIdDeviceType, kCombo, nullptr},
    {kChild | SS_LEFT, 0, 7, 26, 70, 8, 1674, kStatic, "Stereo/front:"},
    {kDropList, 0, 80, 24, 175, 100, kPrefsIdDefaultPort, kCombo, nullptr},
    {kChild | SS_LEFT, 0, 7, 42, 70, 8, 1707, kStatic, "Rear:"},
    {kDropList, 0, 80, 40, 175, 100, kPrefsIdRearPort, kCombo, nullptr},
    {kChild | SS_LEFT, 0, 7, 58, 70, 8, 1687, kStatic, "Center/LFE:"},
    {kDropList, 0, 80, 56, 175, 100, kPrefsIdCenterPort, kCombo, nullptr},
    {kChild | SS_LEFT, 0, 7, 78, 70, 8, kPrefsIdBufferCaption, kStatic, "Playback buffer (s):"},
    {kChild | WS_TABSTOP, 0, 80, 75, 140, 14, kPrefsIdBufferBar, "KwKrn_Trackbar_Class", nullptr},
    {kChild | SS_RIGHT, 0, 222, 78, 33, 8, kPrefsIdBufferText, kStatic, nullptr},
    {kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 96, 200, 10, kPrefsIdAutoLatency, kButton,
     "Use automatic recording latency compensation"},
    {kChild | SS_LEFT, 0, 7, 112, 70, 8, 1504, kStatic, "Latency offset (ms):"},
    {kChild | WS_TABSTOP, 0, 80, 109, 140, 14, kPrefsIdLatencyBar, "KwKrn_Trackbar_Class", nullptr},
    {kChild | SS_RIGHT, 0, 222, 112, 33, 8, kPrefsIdLatencyText, kStatic, nullptr},
    {kChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 132, 150, 10, kPrefsIdQuickFade, kButton,
     "Quick fade edges of audio events"},
    {kChild | SS_LEFT, 0, 160, 133, 50, 8, 1689, kStatic, "Time (ms):"},
    {kField | ES_NUMBER, 0, 212, 131, 32, 12, kPrefsIdQuickFadeTime, kEdit, nullptr},
    {kSpin, 0, 245, 131, 10, 12, kPrefsIdQuickFadeSpin, "KwKrn_Spinner_Class", nullptr},
    {kChild | SS_LEFT, 0, 7, 152, 150, 8, 1688, kStatic, "Open files as loops when between (s):"},
    {kField, 0, 150, 150, 38, 12, kPrefsIdLoopMin, kEdit, nullptr},
    {kSpin, 0, 189, 150, 10, 12, kPrefsIdLoopMinSpin, "KwKrn_Spinner_Class", nullptr},
    {kField, 0, 206, 150, 38, 12, kPrefsIdLoopMax, kEdit, nullptr},
    {kSpin, 0, 245, 150, 10, 12, kPrefsIdLoopMaxSpin, "KwKrn_Spinner_Class", nullptr},
    {kChild | WS_TABSTOP, 0, 7, 205, 60, 14, kPrefsIdAudioAdvanced, kButton, "Advanced..."},
    {kChild | WS_TABSTOP, 0, 163, 205, 92, 14, kPrefsIdDefaults, kButton, "Restore All Defaults"},
};

// The lists are common controls, so their window class must be registered before the page is
// created. In report view a list shows no rows until columns have been inserted. LVS_SHOWSELALWAYS
// keeps the selected row visible when the focus moves to the other list.
const tKWDLGITEMDESC kMidiItems[] = {
    {kChild | SS_LEFT, 0, 7, 7, 248, 8, 1708, kStatic, "Make these devices available for MIDI track playback and MIDI clock:"},
    {kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 7, 18, 248, 80,
     kPrefsIdMidiOutputs, WC_LISTVIEWA, nullptr},
    {kChild | SS_LEFT, 0, 7, 104, 248, 8, 1691, kStatic, "Make these devices available for MIDI track input:"},
    {kChild | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 7, 115, 248, 80,
     kPrefsIdMidiInputs, WC_LISTVIEWA, nullptr},
    {kChild | WS_TABSTOP, 0, 163, 205, 92, 14, kPrefsIdDefaults, kButton, "Restore All Defaults"},
};

// The VST Instruments page holds only the soft-synth driver's own page.
const tKWDLGITEMDESC kVstiItems[] = {
    {kChild | SS_LEFT, 0, 7, 212, 248, 8, 0xFFFF, kStatic, ""},
};

// Fallback for a dialog id that PrefsPages_CreateTemplate does not know: the page comes up blank.
const tKWDLGITEMDESC kPlaceholderItems[] = {
    {kChild | SS_LEFT, 0, 7, 7, 248, 24, 0xFFFF, kStatic, ""},
};

// ---- General page -------------------------------------------------------------------------

void ShowFolder(HWND page, const AppPrefs* prefs) {
    SetDlgItemTextA(page, kPrefsIdTempFolder, prefs->tempFolder);
    ULARGE_INTEGER avail{};
    // Stays empty when there is no folder or the query fails, and is written out all the same, so
    // that a figure for an earlier folder does not remain on the page.
    char text[96] = "";
    // The first output of GetDiskFreeSpaceExA is the space available to the calling user, which
    // can be less than the free space of the disk under a quota. 1572864 bytes appear as "1.5 MB".
    if (prefs->tempFolder[0] && GetDiskFreeSpaceExA(prefs->tempFolder, &avail, nullptr, nullptr))
        std::snprintf(text, sizeof text, "Free space: %.1f MB", static_cast<double>(avail.QuadPart) / (1024.0 * 1024.0));
    SetDlgItemTextA(page, kPrefsIdFreeSpace, text);
}

// Brings the page's controls in line with the working record. Used when the page opens, after
// RestoreDefaults, and as the refresh callback given to the sheet's notification handler.
void Refresh(HWND page, PrefsSheetContext* ctx) {
    const AppPrefs* p = ctx->working;
    // The old value is put back at the end instead of FALSE, because WM_INITDIALOG calls this with
    // the flag already set and still needs it set on return.
    const BOOL saved = ctx->initialising;
    ctx->initialising = TRUE;  // what the page writes itself is no edit
    CheckDlgButton(page, kPrefsIdRecentOn, p->enableRecentFilesMenu ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(page, kPrefsIdRecentCount), p->enableRecentFilesMenu);
    EnableWindow(GetDlgItem(page, kPrefsIdRecentSpin), p->enableRecentFilesMenu);
    // Setting the text sends EN_CHANGE before the call returns, so the flag has to be up at this
    // moment.
    SetDlgItemInt(page, kPrefsIdRecentCount, p->maximumRecentFilesInMenu, FALSE);
    SendDlgItemMessageA(page, kPrefsIdRecentSpin, KWCM_SETPOS, FALSE, static_cast<LPARAM>(p->maximumRecentFilesInMenu));
    ShowFolder(page, p);
    InvalidateRect(GetDlgItem(page, kPrefsIdOptionList), nullptr, FALSE);  // the list reads the record
    ctx->initialising = saved;
}

// Reads the count as it stands in the edit, without a range check. Empty text gives 0, and reading
// stops at the first character that is not a digit, which matters because ES_NUMBER does not stop
// pasted text. A number too large for an unsigned long gives 4294967295.
DWORD TypedCount(HWND page) {
    char text[32] = {};
    GetDlgItemTextA(page, kPrefsIdRecentCount, text, sizeof text);
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

// Puts the typed count into the record when the edit loses the focus, and serves as the store
// callback for the sheet's notifications. Comparing first means that passing through the field
// without changing it does not mark the page as changed.
void StoreTypedCount(HWND page, PrefsSheetContext* ctx) {
    const DWORD typed = TypedCount(page);
    if (typed != ctx->working->maximumRecentFilesInMenu) {
        ctx->working->maximumRecentFilesInMenu = typed;  // validation clamps it to 1..9
        PrefsPage_MarkChanged(page);
    }
}

// Lets the user pick a folder and takes it over after two tests, on place and on free space.
// Cancelling, a choice without a file system path, the folder already set and a refused folder all
// leave the record and the changed mark as they were.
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
    // The shell allocated the item list and the caller has to free it. This is done before the
    // result is tested, so that the early return below does not leak it.
    ILFree(chosen);
    // The comparison ignores case, as Windows paths do, so picking the current folder again brings
    // up neither the restart message nor a changed mark.
    if (!got || !lstrcmpiA(path, ctx->working->tempFolder)) return;
    ULARGE_INTEGER avail{};
    // A failed query counts as 0 KB and so ends in the "not enough space" message. The division
    // rounds down: 1023999 bytes give 999 KB.
    const ULONGLONG freeKB = GetDiskFreeSpaceExA(path, &avail, nullptr, nullptr) ? avail.QuadPart / 1024 : 0;
    // The place is tested against the folder this run works in, not against the one in the record,
    // which may already have been changed on this page without being in use yet.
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
    // Copies at most the size of the field with its terminator; a longer path would be cut off,
    // not overrun the record.
    lstrcpynA(ctx->working->tempFolder, path, sizeof ctx->working->tempFolder);
    ShowFolder(page, ctx->working);
    PrefsPage_MarkChanged(page);
    KwMsgBox(page, MB_ICONEXCLAMATION, kNewFolder);
}

// Copies field by field instead of the whole record, so that settings not listed here keep the
// user's edits. The list covers every row of kOptionTexts, the recent files settings, the
// temporary folder and some fields that have no control on this page. The result stays in the
// working record, like any other edit.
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
    // Has to come before Prefs_Validate, which fills in the empty folder. Refresh comes after it
    // and so shows the final path.
    p->tempFolder[0] = '\0';  // validation puts the default folder back
    Prefs_Validate(p);
    Refresh(page, ctx);
    PrefsPage_MarkChanged(page);
}

// A click, Space or double click on a row's check box flips its field.
void OnOptionNotify(HWND page, PrefsSheetContext* ctx, const NMHDR* hdr) {
    if (KwCheckList_Toggle(hdr->hwndFrom, hdr, ctx->working, g_optionRows, kPrefsOptionCount))
        PrefsPage_MarkChanged(page);
}

// Moves the recent files count by the spinner and keeps record and edit in step. The start value
// is normally the stored count.
void OnSpin(HWND page, PrefsSheetContext* ctx, int code, HWND spinner) {
    int value = static_cast<int>(ctx->working->maximumRecentFilesInMenu);
    // For these two codes the text in the edit is the start value, so a number typed but not yet
    // stored is taken up.
    if (code == 8 || code == 9) value = static_cast<int>(TypedCount(page));
    value = Spinner_DefScrollProc(WM_VSCROLL, code, spinner, 1, 2, value);
    // Typed text can bring in a value outside the range, so the limits are applied here as well: 0
    // becomes 1 and 25 becomes 9.
    if (value < 1) value = 1;
    if (value > 9) value = 9;
    if (static_cast<DWORD>(value) == ctx->working->maximumRecentFilesInMenu) return;
    ctx->working->maximumRecentFilesInMenu = static_cast<DWORD>(value);
    const BOOL saved = ctx->initialising;
    // Keeps the EN_CHANGE raised by the next line from being handled as typing. The page is marked
    // once, below, after the flag has been put back.
    ctx->initialising = TRUE;
    SetDlgItemInt(page, kPrefsIdRecentCount, static_cast<UINT>(value), FALSE);
    ctx->initialising = saved;
    PrefsPage_MarkChanged(page);
}

}  // namespace

// Builds g_optionRows from kOptionTexts on the first call; later calls return at once. It needs no
// window, so Prefs_OptionRows can use it before the page has ever been opened.
void Prefs_InitCheckList() {
    if (g_optionRowsMade) return;
    for (UINT i = 0; i < kPrefsOptionCount; ++i) {
        tKWVIEWFIELD& r = g_optionRows[i];
        r = tKWVIEWFIELD{kOptionTexts[i].text, kOptionTexts[i].offset, sizeof(BOOL), kOptionTexts[i].type,
                         kOptionTexts[i].flags, 0, 0, 0};
        // The settings id is the table's for the same field.
        for (const PrefTableRow* t = PrefTable; t->name || t->metricId; ++t)
            if (t->offset == r.offset && t->size == sizeof(BOOL)) {
                r.id = t->metricId;
                break;
            }
    }
    g_optionRowsMade = true;
}

// The rows are static and shared with the check list, so the caller must not free them.
const tKWVIEWFIELD* Prefs_OptionRows() {
    Prefs_InitCheckList();
    return g_optionRows;
}

// Swaps a static from the template for a control that the make callback creates in the same place.
// The callback runs before this returns, so it may capture locals by reference. If the id is not
// on the page, nothing is created.
void PrefsPage_ReplacePlaceholder(HWND page, int id, const std::function<HWND(const RECT&)>& make) {
    HWND placeholder = GetDlgItem(page, id);
    if (!placeholder) return;
    RECT rc{};
    GetWindowRect(placeholder, &rc);
    // GetWindowRect gives screen coordinates, while a child window is placed in its parent's
    // client coordinates. The rectangle is converted as two points.
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&rc), 2);
    SetWindowLongPtrA(placeholder, GWLP_ID, 0);  // the new control takes the id
    HWND control = make(rc);
    // Placing the control directly behind the placeholder gives it that place in the z-order,
    // which is the tab order of a dialog. Without this a new child would not keep the template's
    // order. It must happen while the placeholder still exists.
    if (control) SetWindowPos(control, placeholder, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Also done when make returned null; the page then has no control with this id, and GetDlgItem
    // returns null for it.
    DestroyWindow(placeholder);
}

// Returns 0 when the folder can be used, 1372 when it lies in the folder of the running program
// and 1995 when space is short. The place is tested first, so a folder that fails both tests gives
// 1372. It shows no messages itself; BrowseTempFolder turns the codes into them.
UINT PrefsGeneral_CheckTempFolder(const char* chosen, const char* workingFolder, ULONGLONG freeKB) {
    // Inside this run's working folder: compared over the working folder's length, so the
    // folder itself and everything below it are refused.
    const size_t n = workingFolder ? std::strlen(workingFolder) : 0;
    // With a null or empty working folder there is nothing to compare; a prefix of length 0 would
    // match every path.
    if (n) {
        size_t cmp = n;
        // The working folder's path ends with a separator; the folder chosen may not.
        if (std::strlen(chosen) + 1 == n && workingFolder[n - 1] == '/') cmp = n - 1;
        if (!App_StrCmpPrefixI(chosen, workingFolder, static_cast<int>(cmp))) return 1372;
    }
    // The limit is in whole KB: 999 is refused and 1000, which is 1024000 bytes, is accepted.
    return freeKB > 999 ? 0 : 1995;
}

// Picks the item table for a page and builds its template in memory. Table and count have to be
// changed together, because the builder gets the number of items from the count alone. The Sync
// page supplies its own table and writes the count through the pointer.
DLGTEMPLATE* PrefsPages_CreateTemplate(UINT dialogId) {
    const tKWDLGITEMDESC* items = kPlaceholderItems;
    WORD count = static_cast<WORD>(std::size(kPlaceholderItems));
    if (dialogId == kPrefsPageGeneral) {
        items = kGeneralItems;
        count = static_cast<WORD>(std::size(kGeneralItems));
    } else if (dialogId == kPrefsPageAudio) {
        items = kAudioItems;
        count = static_cast<WORD>(std::size(kAudioItems));
    } else if (dialogId == kPrefsPageMidi) {
        items = kMidiItems;
        count = static_cast<WORD>(std::size(kMidiItems));
    } else if (dialogId == kPrefsPageVsti) {
        items = kVstiItems;
        count = static_cast<WORD>(std::size(kVstiItems));
    } else if (dialogId == kPrefsPageVideo) {
        items = kVideoItems;
        count = static_cast<WORD>(std::size(kVideoItems));
    } else if (dialogId == kPrefsPageOther) {
        items = kOtherItems;
        count = static_cast<WORD>(std::size(kOtherItems));
    } else if (dialogId == kPrefsPageEditing) {
        items = kEditingItems;
        count = static_cast<WORD>(std::size(kEditingItems));
    } else if (dialogId == kPrefsPageSync) {
        items = PrefsSync_TemplateItems(&count);
    } else if (dialogId == kPrefsPageInternal) {
        items = kInternalItems;
        count = static_cast<WORD>(std::size(kInternalItems));
    }
    // WS_CHILD is needed because the sheet hosts each page as a child window. The item count and
    // the common page size go in here, so all pages have the same size.
    const tKWDLGDESC desc = {WS_CHILD | WS_CAPTION | DS_SETFONT, 0, count, 0, 0, kPageW, kPageH, 0, 0, "", 8, nullptr};
    return KwCreateDialogTemplate(nullptr, &desc, items);
}

// Dialog procedure of the General page. The check box, the spinner and the option list change the
// record at once; the count edit does so when it is left.
INT_PTR CALLBACK Prefs_GeneralPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            PrefsSheetContext* ctx = PrefsPage_Init(page, lParam);
            // Set before the first message to a control, because setting up the spinner and
            // filling the edit can raise EN_CHANGE while the page is half built.
            ctx->initialising = TRUE;
            // Ties the spinner to the count edit, which must exist by now; the template has
            // created both before WM_INITDIALOG arrives.
            SendDlgItemMessageA(page, kPrefsIdRecentSpin, KWSPM_SETBUDDY,
                                reinterpret_cast<WPARAM>(GetDlgItem(page, kPrefsIdRecentCount)), 2);
            // Low word 1 is the minimum and high word 9 the maximum, matching the limits in OnSpin
            // and the caption "(1-9)".
            SendDlgItemMessageA(page, kPrefsIdRecentSpin, KWCM_SETRANGE, FALSE, MAKELONG(1, 9));
            SendDlgItemMessageA(page, kPrefsIdRecentSpin, KWCM_SETDEFPOS, 0, 6);
            Prefs_InitCheckList();
            // The list is given the working record itself, so later changes to the record need a
            // repaint, not a refill. It has to be created before Refresh, which looks it up by id.
            PrefsPage_ReplacePlaceholder(page, kPrefsIdOptionList, [&](const RECT& rc) {
                return KwCheckList_Create(page, &rc, kPrefsIdOptionList, ctx->working, g_optionRows,
                                          kPrefsOptionCount);
            });
            Refresh(page, ctx);
            ctx->initialising = FALSE;
            return TRUE;
        }
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            if (id == kPrefsIdRecentOn && code == BN_CLICKED) {
                // An automatic check box has already changed its state when BN_CLICKED arrives, so
                // the state read here is the new one.
                ctx->working->enableRecentFilesMenu = IsDlgButtonChecked(page, id) == BST_CHECKED;
                EnableWindow(GetDlgItem(page, kPrefsIdRecentCount), ctx->working->enableRecentFilesMenu);
                EnableWindow(GetDlgItem(page, kPrefsIdRecentSpin), ctx->working->enableRecentFilesMenu);
                PrefsPage_MarkChanged(page);
            } else if (id == kPrefsIdRecentCount && code == EN_CHANGE) {
                // While typing goes on the page is marked but nothing is stored, so a half-typed
                // number does not reach the record. With 6 stored, clearing the edit reads as 0
                // and marks the page; the value goes in on EN_KILLFOCUS.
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
            // For a scroll message from a control lParam is its window handle, so messages from
            // other windows are ignored here.
            if (ctx && reinterpret_cast<HWND>(lParam) == GetDlgItem(page, kPrefsIdRecentSpin))
                OnSpin(page, ctx, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        }
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            // The option list reports clicks and keys here. Other notifications go to the handler
            // shared by the pages, which is given this page's own functions for storing the typed
            // count and for showing the record again.
            if (hdr->idFrom == kPrefsIdOptionList) {
                OnOptionNotify(page, ctx, hdr);
                return TRUE;
            }
            return PrefsPage_OnSheetNotify(page, ctx, hdr->code, StoreTypedCount, Refresh);
        }
        default:
            return FALSE;
    }
}
