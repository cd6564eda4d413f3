// The kernel's ready-made about box (a property sheet of up to ten pages from the kernel's
// dialog resources), the tip-of-the-day dialog, version-resource strings, the label column of
// property listings and the system information text. Not the application's own dialogs.
// Load: a few opens per session on the UI thread.
#pragma once

#include "kernel/foundation/kwbase.h"

struct tKWLANG;
struct BITMAPINFOHEADER;

// The about record, filled by the caller; a null text shows as an empty text.
struct tKWABOUTINFO {
    DWORD startPage;  // 0 the page last shown, 1 main, 2 system information, 3 performance
    DWORD reserved0;
    const char* appName;  // also in the caption
    const char* version;
    const char* copyright;
    DWORD reserved1[3];
    const char* remarks;
    const char* linkText;
    const char* linkAddress;  // opened in the browser when the link is clicked
    DWORD reserved2;
    const char* componentTitle;
    const char* componentAuthor;
    const char* componentCopyright;
    const char* componentAbout;
    const char* extraText;         // appended to the system information, or null
    DWORD pageMask;                // 0 means 7
    const BITMAPINFOHEADER* logo;  // packed DIB or null
    int logoWidth;
    int logoHeight;
};

// Page bits and the dialog ids behind them.
constexpr DWORD KWABOUT_MAIN = 0x001;         // 30000
constexpr DWORD KWABOUT_SYSINFO = 0x002;      // 30001
constexpr DWORD KWABOUT_PERFORMANCE = 0x004;  // 30002
constexpr DWORD KWABOUT_COMPONENT = 0x080;    // 30007
constexpr DWORD KWABOUT_MAINALT = 0x200;      // 30008

// The tip record, kept by the caller between calls.
struct tKWTIPOFDAY {
    tKWLANG* lang;  // whose string table holds the tips
    UINT firstTip;
    UINT lastTip;
    UINT currentTip;
    BOOL showAtStartup;
    void* panelProc;  // used while the dialog is open
    HBITMAP panelBitmap;
};

// Shows the about sheet modally; returns 0.
KWAPI int KwAboutBox(HWND owner, const tKWABOUTINFO* info, DWORD size);
// Shows the tip dialog unless the show flag is off and force is FALSE (then 0); returns the
// tip shown plus one, and leaves the next tip in the record.
KWAPI int KwTipOfDay(HWND owner, tKWTIPOFDAY* tip, BOOL force);
// A string of a file's version resource; 0x8004E00A for every failure (buffer untouched).
KWAPI HRESULT KwVersion_GetString(const char* fileName, const char* valueName, char* buffer, int size);
// Four blanks, the label cut to width - 4 characters and ':', blanks up to width - 1; returns
// min(width, size).
KWAPI int KwFormatPropLabel(const char* label, int width, char* buffer, int size);

// Internal: fills a multi-line edit with the system information text (the Debug section only
// with debug), then the extra text when given.
void KwSysInfo_Fill(HWND edit, bool debug, const char* extraText);
// Internal: the dialog id of the about page active when the last about box closed (0 none).
WORD KwAboutBox_LastPageId();
