// Shared between the exchange engine's table lookup and its blend operators.
#pragma once

#include "kernel/imaging/kwxchg.h"

namespace kwimaging {

// Puts the blend operators of params->Options.nMode for blend variant `u` (0, 1 generic; 2, 3
// fast) of the normal or alternative set into the record; false when the mode has none.
bool XchgSelectBlend(tKWDIBXCHGPARAMS* params, int u, bool alternative);

}  // namespace kwimaging
