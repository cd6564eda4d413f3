// What the sheet and its pages share inside this library: the in-memory dialog templates of
// the pages and the General page's option rows.
#pragma once

#include "app/base/prefs.h"
#include "kernel/controls/fieldview.h"
#include "platform/dialog.h"

#include <cstddef>
#include <functional>

// The template of the page with this dialog id (a new global block the caller frees); null
// when no memory.
DLGTEMPLATE* PrefsPages_CreateTemplate(UINT dialogId);

// Control ids the tests drive.
constexpr int kPrefsIdOptionList = 1005;  // the General page's option list, the Internal page's rows
constexpr int kPrefsIdRecentOn = 1150;
constexpr int kPrefsIdRecentCount = 1151;
constexpr int kPrefsIdRecentSpin = 1152;
constexpr int kPrefsIdTempFolder = 1093;
constexpr int kPrefsIdFreeSpace = 1154;
constexpr int kPrefsIdBrowse = 1055;
constexpr int kPrefsIdDefaults = 1053;
constexpr int kPrefsIdFilter = 1006;
constexpr int kPrefsIdValue = 1007;
// The Editing page's tempo range.
constexpr int kPrefsIdTempoMin = 1042;
constexpr int kPrefsIdTempoMinSpin = 1134;
constexpr int kPrefsIdTempoMax = 1044;
constexpr int kPrefsIdTempoMaxSpin = 1135;
constexpr int kPrefsIdTempoCaption = 1043;
// The Other page.
constexpr int kPrefsIdEnvelopeKind = 3662;
constexpr int kPrefsIdColourDefault = 3663;
constexpr int kPrefsIdColourCustom = 3664;
constexpr int kPrefsIdRed = 3668;
constexpr int kPrefsIdGreen = 3669;
constexpr int kPrefsIdBlue = 3670;
constexpr int kPrefsIdSwatch = 3674;
constexpr int kPrefsIdMultiPreview = 1677;
constexpr int kPrefsIdLoopRepeats = 1642;
constexpr int kPrefsIdOneShotSeconds = 1681;
constexpr int kPrefsIdBeatmappedMeasures = 1641;
// The MIDI page's port lists, and the thru menu's tracking (tests replace it): the chosen
// command, 0 for none.
constexpr int kPrefsIdMidiOutputs = 1659;
constexpr int kPrefsIdMidiInputs = 1663;
extern UINT (*Prefs_TrackMidiMenu)(HMENU menu, POINT screen, HWND owner);
// The Audio page.
constexpr int kPrefsIdDeviceType = 1201;
constexpr int kPrefsIdDefaultPort = 1634;
constexpr int kPrefsIdRearPort = 1635;
constexpr int kPrefsIdCenterPort = 1636;
constexpr int kPrefsIdBufferBar = 1077;
constexpr int kPrefsIdBufferText = 1078;
constexpr int kPrefsIdBufferCaption = 1676;
constexpr int kPrefsIdAutoLatency = 1501;
constexpr int kPrefsIdLatencyBar = 1502;
constexpr int kPrefsIdLatencyText = 1503;
constexpr int kPrefsIdQuickFade = 1153;
constexpr int kPrefsIdQuickFadeTime = 1155;
constexpr int kPrefsIdQuickFadeSpin = 1156;
constexpr int kPrefsIdLoopMin = 1640;
constexpr int kPrefsIdLoopMinSpin = 1157;
constexpr int kPrefsIdLoopMax = 1641;
constexpr int kPrefsIdLoopMaxSpin = 1158;
constexpr int kPrefsIdAudioAdvanced = 1087;
// The Video page.
constexpr int kPrefsIdFrameNumbers = 1267;
constexpr int kPrefsIdVideoDevice = 1295;
constexpr int kPrefsIdVideoDetails = 1298;
constexpr int kPrefsIdRecompress = 1299;
constexpr int kPrefsIdVideoDefaults = 1297;
constexpr int kPrefsIdVideoSite = 1296;
constexpr int kPrefsIdVideoTabs = 1300;

// The Sync page's lists and buttons, and its template's items.
constexpr int kPrefsIdSyncMtcOut = 1106;
constexpr int kPrefsIdSyncMtcOutRate = 1095;
constexpr int kPrefsIdSyncClock = 1108;
constexpr int kPrefsIdSyncMtcIn = 1167;
constexpr int kPrefsIdSyncMtcInRate = 1094;
constexpr int kPrefsIdSyncAdvanced = 1168;
constexpr int kPrefsIdSyncDefaults = 1179;
const struct tKWDLGITEMDESC* PrefsSync_TemplateItems(WORD* count);

// The General page's option rows (made by Prefs_InitCheckList): boolean fields of the record,
// two of them shown inverted.
constexpr UINT kPrefsOptionCount = 20;
const tKWVIEWFIELD* Prefs_OptionRows();

// The General page's folder choice: 0 taken, else the id of the message that refused it (1372
// inside this run's working folder, 1995 too little space). `freeKB` is the drive's free space.
UINT PrefsGeneral_CheckTempFolder(const char* chosen, const char* workingFolder, ULONGLONG freeKB);

// A settings table row is the kernel's field row (the same layout).
static_assert(sizeof(PrefTableRow) == sizeof(tKWVIEWFIELD));
static_assert(offsetof(PrefTableRow, offset) == offsetof(tKWVIEWFIELD, offset));
static_assert(offsetof(PrefTableRow, size) == offsetof(tKWVIEWFIELD, size));
static_assert(offsetof(PrefTableRow, type) == offsetof(tKWVIEWFIELD, type));
static_assert(offsetof(PrefTableRow, metricId) == offsetof(tKWVIEWFIELD, id));
static_assert(kPrefTypeText == KWVF_TEXT && kPrefTypeBool == KWVF_BOOL && kPrefTypeTime == KWVF_TIME);
inline const tKWVIEWFIELD* PrefsRow_AsField(const PrefTableRow* row) {
    return reinterpret_cast<const tKWVIEWFIELD*>(row);
}

// Puts the control `make` creates in place of the template's placeholder `id`: the same
// rectangle, the same place in the tab order, the same id.
void PrefsPage_ReplacePlaceholder(HWND page, int id, const std::function<HWND(const RECT&)>& make);
