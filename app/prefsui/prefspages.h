// What the sheet and its pages share inside this library: the in-memory dialog templates of
// the pages and the General page's option rows.
#pragma once

#include "app/base/prefs.h"
#include "platform/dialog.h"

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

// The General page's option rows: a boolean field of the record, shown inverted by type 12.
struct PrefsOptionRow {
    const char* text;
    DWORD offset;
    BYTE type;
};
constexpr BYTE kPrefsOptionInverted = 12;
extern const PrefsOptionRow kPrefsOptions[20];
// Whether row `i` shows checked for this record.
BOOL PrefsOption_IsChecked(const AppPrefs* prefs, UINT i);

// The General page's folder choice: 0 taken, else the id of the message that refused it (1372
// inside this run's working folder, 1995 too little space). `freeKB` is the drive's free space.
UINT PrefsGeneral_CheckTempFolder(const char* chosen, const char* workingFolder, ULONGLONG freeKB);

// The text of a setting row's value as the Internal page shows it, and the parse back (false
// when the text does not fit the row's type; the field is then left alone).
void PrefsField_GetText(const AppPrefs* prefs, const PrefTableRow& row, char* out, size_t size);
bool PrefsField_SetText(AppPrefs* prefs, const PrefTableRow& row, const char* text);
