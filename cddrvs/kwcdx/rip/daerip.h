// Rip to WAV: helpers shared with the extraction dialog and the tests.
#pragma once

#include "cddrvs/kwcdx/kwcdx.h"

// "mm:ss (s.tx)": the time left and the reading speed as a multiple of real time; empty
// before any time or audio has passed.
void DaeRip_SpeedText(char* out, size_t size, ULONGLONG done, ULONGLONG total, DWORD elapsedMs);
