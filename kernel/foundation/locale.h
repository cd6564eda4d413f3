// The kernel's international record: the user's number and time separators, grouping and
// language names, read from the process locale, plus the kernel's fixed time-code and
// musical-time separators. Refreshing it registers the print tokens that name them. One
// record per module, written at start-up and on request from the UI thread, read without lock.
#pragma once

#include "kernel/foundation/kwbase.h"

struct tKWINTERNATIONAL {
    DWORD cbSize;  // 448
    DWORD systemLCID;
    DWORD languageId;  // the language id's hexadecimal digits read as decimal (0409 gives 409)
    char languageName[64];
    LONG languageNameLen;
    char englishLanguageName[64];
    LONG englishLanguageNameLen;
    DWORD countryCode;
    char countryName[64];
    LONG countryNameLen;
    char englishCountryName[64];
    LONG englishCountryNameLen;
    char negativeSign[8];
    LONG negativeSignLen;
    char minusSign[8];
    LONG minusSignLen;
    char thousandSep[8];
    LONG thousandSepLen;
    char decimalSep[8];
    LONG decimalSepLen;
    DWORD grouping;
    DWORD digits;
    DWORD leadingZero;
    char timeSep[8];
    LONG timeSepLen;
    char listSep[8];
    LONG listSepLen;
    DWORD measurement;
    char smpteSep[8];
    LONG smpteSepLen;
    char nonDropSep[8];
    LONG nonDropSepLen;
    char dropSep[8];
    LONG dropSepLen;
    char langAbbrev[4];
    LONG langAbbrevLen;
    DWORD reserved;
    char measureBeatSep[8];
    LONG measureBeatSepLen;
    char beatTickSep[8];
    LONG beatTickSepLen;
};
static_assert(sizeof(tKWINTERNATIONAL) == 448, "the record is copied out by size");

// The locale items the record is read from (what the platform's locale answers).
struct KWLOCALEITEMS {
    DWORD lcid = 1033;
    const char* languageName = "English";
    const char* englishLanguageName = "English";
    DWORD countryCode = 1;
    const char* countryName = "United States";
    const char* englishCountryName = "United States";
    const char* negativeSign = "-";
    const char* thousandSep = ",";
    const char* decimalSep = ".";
    const char* grouping = "3;0";
    DWORD digits = 2;
    DWORD leadingZero = 1;
    const char* timeSep = ":";
    const char* listSep = ",";
    DWORD measurement = 1;  // 0 metric, 1 U.S.
};

KWAPI HRESULT KwLang_GetInternationals(tKWINTERNATIONAL* out, DWORD size);
KWAPI int KwGetInat(int index, char* out);
KWAPI int KwSetLangID(const char* abbreviation);
KWAPI LCID KwLang_GetSystemLocale();

// Internal: the process-wide record, read from the process locale on first use.
const tKWINTERNATIONAL& KwLocale_Record();
// Internal: refreshes the record (and the tokens) from given items instead of the process locale.
void KwLocale_RefreshFrom(const KWLOCALEITEMS& items);
// Internal: the items of the process locale (LC_NUMERIC, LC_TIME, LC_MEASUREMENT, LANG).
KWLOCALEITEMS KwLocale_ReadProcessItems();
