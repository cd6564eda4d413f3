// The clipboard: standard and registered formats, data as global-memory blocks, delayed
// rendering, and one clipboard shared by every process of the user (so that two running
// instances of the program copy to each other). Not drag and drop.
// Load: a few operations per user command on the UI thread.
#pragma once

#include "platform/window.h"

#define CF_TEXT 1u
#define CF_BITMAP 2u
#define CF_METAFILEPICT 3u
#define CF_SYLK 4u
#define CF_DIF 5u
#define CF_TIFF 6u
#define CF_OEMTEXT 7u
#define CF_DIB 8u
#define CF_PALETTE 9u
#define CF_PENDATA 10u
#define CF_RIFF 11u
#define CF_WAVE 12u
#define CF_UNICODETEXT 13u
#define CF_ENHMETAFILE 14u
#define CF_HDROP 15u
#define CF_LOCALE 16u
#define CF_DIBV5 17u
#define CF_PRIVATEFIRST 0x0200u
#define CF_PRIVATELAST 0x02FFu
#define CF_GDIOBJFIRST 0x0300u
#define CF_GDIOBJLAST 0x03FFu

#define WM_RENDERFORMAT 0x0305u
#define WM_RENDERALLFORMATS 0x0306u
#define WM_DESTROYCLIPBOARD 0x0307u

constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

extern "C" {
// Opening takes the user's clipboard for the calling thread until CloseClipboard; it fails
// while another thread or process has it open. 'owner' becomes the owner at EmptyClipboard.
PLATFORM_API BOOL OpenClipboard(HWND owner);
PLATFORM_API BOOL CloseClipboard();
PLATFORM_API BOOL EmptyClipboard();
// The clipboard owns 'data' (a global-memory block) from here on. Null data announces the
// format for delayed rendering: the owner gets WM_RENDERFORMAT when someone asks for it.
PLATFORM_API HANDLE SetClipboardData(UINT format, HANDLE data);
// The block stays the clipboard's; valid until the clipboard is next emptied.
PLATFORM_API HANDLE GetClipboardData(UINT format);
PLATFORM_API BOOL IsClipboardFormatAvailable(UINT format);
PLATFORM_API int CountClipboardFormats();
PLATFORM_API UINT EnumClipboardFormats(UINT format);
// Registered formats have ids from 0xC000; the same name gives the same id within a process
// and is matched by name between processes. Names compare without case.
PLATFORM_API UINT RegisterClipboardFormatA(LPCSTR name);
PLATFORM_API int GetClipboardFormatNameA(UINT format, LPSTR name, int size);
// The owner when it is a window of this process; null otherwise.
PLATFORM_API HWND GetClipboardOwner();
PLATFORM_API HWND GetOpenClipboardWindow();
PLATFORM_API DWORD GetClipboardSequenceNumber();
}
