// The kernel library's own composition: before the library's attach runs (start-up's
// constructor, default priority), hand start-up the control classes' registration, so that
// attach registers them and detach unregisters them.
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/startup.h"

namespace {

__attribute__((constructor(101))) void InstallKernelHooks() {
    KwKernel_SetControlHooks(KwControls_Initialize, KwControls_Terminate);
}

}  // namespace
