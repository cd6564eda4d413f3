// The small modeless progress box of the disc work (template 900): a text line, a done bar with
// its percentage, an optional remaining-time line, an optional write-buffer bar and Cancel. Every
// setter answers the box's cancel flag, so a loop that reports its progress learns of a cancel
// at the same call. UI thread.
#pragma once

#include "cddrvs/kwcdx/kwcdx.h"

// Makes and shows the box, centred on its owner, with the done bar's range set to `total`;
// null without memory or template.
KWCDX_API HWND CdUI_ProgressBox(HWND owner, const char* text, DWORD total, BOOL showCancel);
KWCDX_API void CdUI_ProgressBoxClose(HWND box);
KWCDX_API void CdUI_ProgressBoxSetText(HWND box, const char* text);
KWCDX_API void CdUI_ProgressBoxShowTimeLeft(HWND box, BOOL show);
KWCDX_API void CdUI_ProgressBoxShowBuffer(HWND box, BOOL show);
KWCDX_API void CdUI_ProgressBoxSetTimeLeft(HWND box, const char* text);
// The done count: the bar and "%d %%" of the total (a total of 0 counts as 1); with the time
// left shown, the count still to do. TRUE without a box: nothing can show the work.
KWCDX_API BOOL CdUI_SetProgress(HWND box, DWORD done);
// A new total starts the count again from 0.
KWCDX_API BOOL CdUI_SetProgressTotal(HWND box, DWORD total);
KWCDX_API BOOL CdUI_SetBufferTotal(HWND box, DWORD total);
KWCDX_API BOOL CdUI_SetBuffer(HWND box, DWORD done);
