// The kernel's standard dialogs for its clients: the folder chooser over the layer's folder
// browser, Open and Save As over the common file dialogs with the kernel's hook (centred on the
// owner, context help, the file-type list hidden on request), and the texts that go with them:
// a drive's free space and a path shortened to a width. UI thread; one dialog at a time.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/gdi.h"

constexpr HRESULT KWDLG_E_CANCELLED = static_cast<HRESULT>(0x8004E00Cu);

// path (in/out, size bytes, at least MAX_PATH) holds the start folder and receives the chosen
// one with a trailing '/'. startAtPath > 0 opens at path, else at the current folder. The
// browser is rooted at the file system's root either way (the desktop and the computer are the
// same place here). 0, E_INVALIDARG (size too small, nothing shown), 0x8004E00C (cancelled,
// path unchanged), E_FAIL (no file-system path: path emptied), or a COM failure as it came.
KWAPI HRESULT KwSelectDirectoryDlgEx(HWND owner, const char* title, char* path, int size, int startAtPath,
                                     BOOL rootAtDesktop);
KWAPI HRESULT KwSelectDirectoryDlg(HWND owner, const char* title, char* path, int size);

// An Open dialog. path: folder part = initial folder, file part = initial name; the chosen path
// on success. filter: double-zero-terminated pairs; filterIndex in/out (may be null). metrics and
// reserved are unused; helpId and helpTopic go to context help; showTypes 0 hides the file-type
// list. flags are the dialog's own, passed as they are (the hook runs with OFN_ENABLEHOOK).
// 0, or E_FAIL for a cancel or a failure.
KWAPI HRESULT KwSelectFileDlgEx(HWND owner, const char* title, char* path, int size, const char* filter,
                                DWORD* filterIndex, void* metrics, DWORD helpId, DWORD helpTopic, void* reserved,
                                BOOL showTypes, DWORD flags);
// The same with resizable, Explorer style, file must exist, hook, read-only box hidden.
KWAPI HRESULT KwSelectFileDlg(HWND owner, const char* title, char* path, int size, const char* filter,
                              DWORD* filterIndex, void* metrics, DWORD helpId, DWORD helpTopic, void* reserved,
                              BOOL showTypes);
// A Save As dialog: resizable, Explorer style, hook, read-only box hidden, overwrite prompt.
KWAPI HRESULT KwGetFileNameForWriteDlg(HWND owner, const char* title, char* path, int size, const char* filter,
                                       DWORD* filterIndex, void* metrics, DWORD helpId, DWORD helpTopic,
                                       void* reserved, BOOL showTypes);
constexpr DWORD KWFILEDLG_OPEN_FLAGS = 0x881024u;
constexpr DWORD KWFILEDLG_SAVE_FLAGS = 0x880026u;

// Lines the hook dialog's control up (left and right edges) with the parent dialog's control
// (parent: the hook dialog's parent when null), keeping its top and height; extend widens it by
// that many pixels each side. The move's result; 0 when either control does not exist.
KWAPI BOOL KwSetPosHookControl(HWND hookDialog, HWND parentDialog, int parentControlId, int hookControlId,
                               int extend);

// "n.n Megabytes" (units of 1,024,000 bytes) free on the volume of path; "-- Megabytes" for an
// empty path or a failed query. buffer holds at least 64 bytes.
KWAPI void KwFormatDiskFreeSpace(const char* path, char* buffer);

// Shortens path in place until its extent in dc is at most width pixels, by putting "..." for
// the end of a head and then whole middle folders. 1, or 0 when measuring fails.
KWAPI BOOL KwCalcPathEllipsis(HDC dc, char* path, int width);
