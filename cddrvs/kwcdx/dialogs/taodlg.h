// The track-at-once burn dialog (KwTAOX_Dialog): drive, speed and action choice, what the disc
// holds, and the erase / write / close steps driven from the UI thread with a progress display.
// Internal helpers shared with the tests.
#pragma once

#include "cddrvs/kwcdx/kwcdx.h"

// Frames (1/75 s) the source needs on the disc: its track, at least 4 s, plus the 2-second pause.
DWORD TaoDlg_FramesNeeded(IKwCDAudioSource* source);
// "%d minute(s) %d second(s)" and the shorter forms.
void CdFormatCdTime(char* out, DWORD frames, BOOL round);
// The estimate text of the progress display from the progress of the first and this update.
void CdProgressBox_TimeLeftText(char* out, DWORD firstTick, ULONGLONG firstDone, DWORD now, DWORD done, DWORD total);
// The library's language handle, opened on first use when KwCdx_Initialize was not called.
struct tKWLANG;
tKWLANG* KwCdx_Lang();
HMODULE KwCdx_Module();
