// The shared library's load and unload.
#include "platform/module.h"
#include "videodrvs/vidout/vidoutdrv.h"

// Hands process attach and detach to the module's own handlers; other reasons do nothing, and
// loading is never refused.
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) VidOut_ProcessAttach(reinterpret_cast<HMODULE>(instance));
    if (reason == DLL_PROCESS_DETACH) VidOut_ProcessDetach();
    return TRUE;
}
