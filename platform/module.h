// Modules: shared libraries loaded by name or path, procedure lookup, module file names,
// and pseudo modules for the system libraries that code looks up by name at run time.
// A module handle (HMODULE) stays valid until its last FreeLibrary.
#pragma once

#include "platform/types.h"

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// A file that exists but is no loadable library.
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// The version record a library's "DllGetVersion" fills (cbSize set by the caller).
struct DLLVERSIONINFO {
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
};
#define DLLVER_PLATFORM_WINDOWS 0x00000001u
#define DLLVER_PLATFORM_NT 0x00000002u
using DLLGETVERSIONPROC = HRESULT (*)(DLLVERSIONINFO* info);

// The entry point a library may export to learn of process attach and detach.
using DLLMAIN_PROC = BOOL (*)(HINSTANCE module, DWORD reason, LPVOID reserved);

extern "C" {
PLATFORM_API HMODULE LoadLibraryA(LPCSTR fileName);
PLATFORM_API HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags);
PLATFORM_API BOOL FreeLibrary(HMODULE module);
PLATFORM_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
PLATFORM_API HMODULE GetModuleHandleA(LPCSTR moduleName);
PLATFORM_API BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleNameOrAddress, HMODULE* module);
PLATFORM_API DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
PLATFORM_API BOOL DisableThreadLibraryCalls(HMODULE module);
}

// Gives a looked-up procedure its real type. Going through the generic function type keeps
// GCC's cast-function-type warning quiet, which a direct cast from FARPROC would raise.
template <class F>
F ProcAddressAs(FARPROC proc) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
}
