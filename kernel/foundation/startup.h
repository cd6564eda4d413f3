// Kernel start-up and shutdown: what the kernel library does when it is loaded into a process
// (clock, processor features, monitor functions, print tokens, its own language handle and
// locale tokens; then, except in the plug-in probing host, its settings and window classes)
// and undoes at unload or exit; the kernel's globals; the version handshake with its client.
// Attach and detach run once each, before and after every other kernel call.
#pragma once

#include "kernel/foundation/kwbase.h"

constexpr DWORD KW_KERNEL_VERSION = 0x040000D7;  // 4.0, build 215
constexpr DWORD KW_KERNEL_INTERFACE = 2;
// The program the plug-in host starts to probe plug-ins runs the kernel with base services only.
constexpr const char* KW_PROBING_HOST = "RunDLL32.exe";

// The kernel's globals, one set per module that carries the kernel code.
struct KWKERNELGLOBALS {
    HINSTANCE instance;  // the kernel's own module, from initialisation to detach
    HMODULE hostModule;  // the process's executable
    DWORD cursorBase;    // first id of the application's cursors
    HWND splash;         // the application's splash window
    BOOL probing;        // running inside the probing host
    LONG threadCount;    // attached threads
    BOOL win95;
    BOOL settingsOpened;  // the kernel settings were opened by attach
    BOOL attached;
};

KWAPI BOOL KwKernel_DllMain(HINSTANCE instance, DWORD reason, void* reserved);
// Per-thread buffers of a module above the base services (the peak reader's): the module sets
// what frees the ending thread's buffer and the whole list when it makes its list, and the
// thread and process detach call them.
KWAPI void KwKernel_SetThreadBufferHooks(void (*freeCurrent)(), void (*destroyList)());
// The kernel's control classes (KwControls_Initialize and KwControls_Terminate of the unit that
// carries them): process attach registers them and detach unregisters them, outside the
// probing host, once that unit has installed its two calls here (before attach). Without them
// the kernel starts with the platform's controls alone.
KWAPI void KwKernel_SetControlHooks(int (*initialize)(HMODULE module), int (*terminate)(HMODULE module));
KWAPI BOOL KwKernel_ProcessAttach(HINSTANCE instance);
KWAPI BOOL KwKernel_ProcessDetach(HINSTANCE instance);
KWAPI BOOL KwKernel_Initialize(HINSTANCE instance);
KWAPI void KwKernel_Terminate(HINSTANCE instance);

KWAPI DWORD KwKernel_GetVersion();
KWAPI HRESULT KwKernel_CheckVersion(HWND owner, const char* clientName, DWORD clientVersion, DWORD interfaceVersion,
                                    DWORD reserved);
KWAPI LONG KwKernelGetThreadCount();
KWAPI HWND KwKernel_SetSplash(HWND window);
KWAPI LRESULT KwKernel_UserPrefChanges(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Internal: the globals, and whether an executable path names the probing host.
const KWKERNELGLOBALS& KwKernel_Globals();
BOOL KwKernel_IsProbingHost(const char* executablePath);
// Internal (tests): the executable path process attach looks at (null: the real one).
void KwKernel_SetHostPathForTest(const char* path);
