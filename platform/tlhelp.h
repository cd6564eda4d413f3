// The process list: tool-help snapshots of the running processes and of a process's program
// module (its path), read from /proc. Processes of other users are listed; their program path
// is known only where the system lets this process read it. A snapshot is a handle, closed
// with CloseHandle. Load: crash recovery and diagnostics, a few calls per start.
#pragma once

#include "platform/types.h"

#define TH32CS_SNAPPROCESS 0x00000002u
#define TH32CS_SNAPMODULE 0x00000008u
#define MAX_MODULE_NAME32 255

constexpr DWORD ERROR_BAD_LENGTH = 24;

struct PROCESSENTRY32 {
    DWORD dwSize;  // set to sizeof(PROCESSENTRY32) before the first call
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    CHAR szExeFile[MAX_PATH];  // the program's file name (no folder)
};
using LPPROCESSENTRY32 = PROCESSENTRY32*;

struct MODULEENTRY32 {
    DWORD dwSize;  // set to sizeof(MODULEENTRY32) before the first call
    DWORD th32ModuleID;
    DWORD th32ProcessID;
    DWORD GlblcntUsage;
    DWORD ProccntUsage;
    BYTE* modBaseAddr;
    DWORD modBaseSize;
    HMODULE hModule;
    CHAR szModule[MAX_MODULE_NAME32 + 1];
    CHAR szExePath[MAX_PATH];  // the program's full path
};
using LPMODULEENTRY32 = MODULEENTRY32*;

extern "C" {

// TH32CS_SNAPPROCESS: every running process (`processId` ignored). TH32CS_SNAPMODULE: the
// program module of `processId` (0: this process), the one module listed; ERROR_ACCESS_DENIED
// when its program cannot be read, ERROR_INVALID_PARAMETER for a process that does not run.
// INVALID_HANDLE_VALUE on failure.
PLATFORM_API HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The snapshot's first and next entries; FALSE with ERROR_NO_MORE_FILES at the end, and with
// ERROR_BAD_LENGTH when dwSize is too small.
PLATFORM_API BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
PLATFORM_API BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);
PLATFORM_API BOOL Module32First(HANDLE snapshot, LPMODULEENTRY32 entry);
PLATFORM_API BOOL Module32Next(HANDLE snapshot, LPMODULEENTRY32 entry);
}
