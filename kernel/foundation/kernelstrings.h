// Private to the foundation: the kernel's own texts by string id, from the kernel's string
// table (kernel/foundation/kernel.kwr, linked into the module that carries the kernel code):
// through the kernel's language handle once start-up opened it, else read from the module.
#pragma once

#include "kernel/foundation/kwbase.h"

struct tKWLANG;

namespace kwf {

// The kernel's own language handle (opened by kernel start-up), or null.
tKWLANG* KernelLang();
void SetKernelLang(tKWLANG* lang);

// The module that holds the kernel code (the kernel library, or a program it is linked into).
HMODULE KernelModule();

// The text of a kernel string id; never null (an empty text for an unknown id).
const char* KernelString(UINT id);

}  // namespace kwf
