// Private to the foundation: the kernel's own texts by string id, taken from the kernel's
// language handle when one is open and from the built-in English texts otherwise.
#pragma once

#include "kernel/foundation/kwbase.h"

struct tKWLANG;

namespace kwf {

// The kernel's own language handle (opened by kernel start-up), or null.
tKWLANG* KernelLang();
void SetKernelLang(tKWLANG* lang);

// The text of a kernel string id; never null (an empty text for an unknown id).
const char* KernelString(UINT id);

}  // namespace kwf
