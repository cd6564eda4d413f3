// The 64-byte pixel attribute record that travels with a packed DIB: its header words and
// scale factor. Filled by the image model and by the picture readers above it.
#pragma once

#include "kernel/foundation/kwbase.h"

// Fills a 64-byte pixel attribute record: size 64, -1, 0, c, a, b, the factor (1.0 unless
// above 0), zeros.
KWAPI void KwBitAttribs_Init(void* record, LONG a, LONG b, LONG c, double factor);
