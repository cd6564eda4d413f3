// The built-in DLS soft synth's collection manager as the program sees it: the 560-byte record
// of one loaded voice set (DLS file) and the manager's operations, in the order of its table.
// The synth lives in a driver plug-in, which the mixer model finds among the engine's driver
// classes; the layers below reach it through the source the mixer installs here.
#pragma once

#include "kernel/engine/drivers/midi/dlscollections.h"

// The collection manager (one reference in *out): the installed source's answer; E_FAIL when
// none is installed (a program without the mixer) or the synth is not there.
using DlsSynthSourceFn = HRESULT (*)(void** out);
void DlsServices_Install(DlsSynthSourceFn source);
HRESULT DlsServices_GetSynth(void** out);
