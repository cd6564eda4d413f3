// The kernel library's own composition: before the library's attach runs (start-up's
// constructor, default priority), hand start-up the window classes' registration (the controls
// and the explorer window), so that attach registers them and detach unregisters them.
#include "kernel/controls/kwcontrols.h"
#include "kernel/explorer/explorer.h"
#include "kernel/foundation/startup.h"

namespace {

int InitializeClasses(HMODULE module) {
    KwControls_Initialize(module);
    ExplorerExInitialize(module, kExplorerClassName);
    return 1;
}

int TerminateClasses(HMODULE module) {
    ExplorerExTerminate(module, kExplorerClassName);
    return KwControls_Terminate(module);
}

__attribute__((constructor(101))) void InstallKernelHooks() { KwKernel_SetControlHooks(InitializeClasses, TerminateClasses); }

}  // namespace
