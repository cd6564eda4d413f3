// Shared between the exchange engine's table lookup, its blend operators and the operations that
// feather new pixels into old ones.
#pragma once

#include "kernel/imaging/kwxchg.h"

namespace kwimaging {

// Puts the blend operators of params->Options.nMode for blend variant `u` (0, 1 generic; 2, 3
// fast) of the normal or alternative set into the record; false when the mode has none.
bool XchgSelectBlend(tKWDIBXCHGPARAMS* params, int u, bool alternative);

// Reads the destination pixel at the write position of `x` through the destination reader `d`.
tKWXCHGPIXEL OldPixel(const tKWDIBXCHGPARAMS& x, tKWDIBXCHGPARAMS& d);
// Feathered edge: slot 0 of `x` moves towards the old pixel by weight / 65536 (16-bit channels)
// or by (weight / 256) / 256 (bytes), the divisions rounding toward minus infinity.
void Feather(tKWDIBXCHGPARAMS& x, const tKWXCHGPIXEL& old, int weight);

}  // namespace kwimaging
