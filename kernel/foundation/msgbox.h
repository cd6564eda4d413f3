// The kernel's message boxes: the application's box settings (caption, main window), the hook
// that answers instead of a user, the unattended answerer, the plain box (the platform's
// MessageBoxA) and the kernel's own drawn box with extra button sets, an unfolding details
// area and a check box. Boxes are modal on the calling thread; hooks belong to the UI thread.
#pragma once

#include <cstdarg>

#include "kernel/foundation/kwbase.h"

// Flag word of the kernel's boxes: button set in bits 0-3, icon in bits 4-7, default button
// index in bits 8-11, check box bit 12, details bits 14 and 15.
using KWMSGBOXFLAGS = unsigned;
constexpr unsigned KWMB_BUTTONMASK = 0x000Fu;
constexpr unsigned KWMB_ICONMASK = 0x00F0u;
constexpr unsigned KWMB_DEFMASK = 0x0F00u;
constexpr unsigned KWMB_CHECKBOX = 0x1000u;
constexpr unsigned KWMB_DETAILS = 0xC000u;

// Button result ids beyond the system's (OK 1 ... No 7).
constexpr int KWID_YESTOALL = 100;
constexpr int KWID_DELETE = 101;
constexpr int KWID_NOTOALL = 102;

// hook(data, owner, text, caption, flags): the box's result, or -1 to show the box after all.
using KWMSGBOXHOOK = int (*)(void* data, HWND owner, const char* text, const char* caption, unsigned flags);
// Receives each text the unattended answerer answers for.
using KWMSGBOXNOUICALLBACK = void (*)(const char* text);

KWAPI int KwMsgBoxSetAppData(HINSTANCE instance, HWND mainWindow, const char* caption);
KWAPI int KwMsgBoxSetHook(KWMSGBOXHOOK hook, void* data);
KWAPI int KwMsgBoxSetNoUIHook(KWMSGBOXNOUICALLBACK callback);
// The application's caption ("" when none was set).
KWAPI const char* KwMsgBoxGetCaption();
// Internal: the thread that set the application data (the UI thread), 0 when none did.
DWORD KwMsgBox_AppThread();

KWAPI int KwMessageBox(HWND owner, const char* text, const char* caption, unsigned flags);
KWAPI int KwMsgBox(HWND owner, unsigned flags, const char* format, ...);
KWAPI int KwMsgBox_Custom(HWND owner, unsigned flags, const char* details, const char* format, ...);
KWAPI int KwMsgBox_CustomEx(HWND owner, unsigned flags, const char* details, const char* checkText, BOOL* checkState,
                            const char* format, ...);

// Internal: what the drawn box shows (text already formatted).
struct KWCUSTOMBOX {
    HINSTANCE instance;
    unsigned flags;
    const char* caption;
    const char* text;
    const char* details;    // shown only when both details bits are set
    const char* checkText;  // null: the kernel's "don't show again" text
    BOOL* checkState;       // the check box is shown only with a state to write back
};
// Internal: runs the drawn box; the id of the button that closed it (0 when it could not show).
int KwMsgBox_RunCustomBox(HWND owner, const KWCUSTOMBOX& box);

// Internal: the unattended answer for a flag word (-1 when its default index names no button).
int KwMsgBox_UnattendedAnswer(unsigned flags);

// Boxes and window texts from format strings or string-table ids (msgbox_text.cpp). Texts
// with '%' or '$' are formatted, any other text is used as it stands.
struct tKWLANG;
KWAPI int KwMsgBoxId(tKWLANG* lang, HWND owner, unsigned flags, unsigned stringId, ...);
KWAPI int KwSetWindowText(HWND window, const char* format, ...);
KWAPI int KwSetWindowTextId(tKWLANG* lang, HWND window, unsigned stringId, ...);
KWAPI int KwSetDlgItemText(HWND dialog, int controlId, const char* format, ...);
KWAPI int KwSetDlgItemTextId(tKWLANG* lang, HWND dialog, int controlId, unsigned stringId, ...);
// Appends a line to a multi-line edit; leading '~' keeps the line open. A null format empties it.
KWAPI int KwMEditPrintF(HWND edit, const char* format, ...);
// Fills "%1".."%99" inserts (default type s, or "%n!fmt!" with a printf conversion).
KWAPI int KwComposeStr(char* buffer, unsigned size, const char* format, ...);
// Sound events: 1 exclamation, 2 asterisk, 3 question, 4 end of a long operation, other default.
KWAPI BOOL KwBeep(int kind);
KWAPI int KwSetDlgFont(HWND dialog, HFONT font);
KWAPI int KwSetEditCtrlFont(HWND dialog, HFONT font);
// Shorten the text in place to fit width pixels (less 2), with "..." at the end or the front.
KWAPI BOOL KwCalcStringEllipsis(HDC dc, char* text, int size, int width);
KWAPI BOOL KwCalcStringEllipsisFromEnd(HDC dc, char* text, int size, int width);
