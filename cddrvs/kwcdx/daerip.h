// Rip to WAV and its progress box: helpers shared with the extraction dialog and the tests.
#pragma once

#include "cddrvs/kwcdx/kwcdx.h"

// The modeless extraction progress box (template 900) with a bar of the given range; null
// when it cannot be made.
HWND DaeRip_OpenProgress(HWND owner, const char* title, DWORD range, BOOL showCancel);
void DaeRip_CloseProgress(HWND box);
// Sets the box's bar to done with "%d %%" of its range; answers the box's cancel flag (TRUE
// without a box).
BOOL CdUI_SetProgress(HWND box, DWORD done);
// "mm:ss (s.tx)": the time left and the reading speed as a multiple of real time; empty
// before any time or audio has passed.
void DaeRip_SpeedText(char* out, size_t size, ULONGLONG done, ULONGLONG total, DWORD elapsedMs);
