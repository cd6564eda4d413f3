// Platform answers of the kernel: which system version runs, whether the displays show at
// least 16 bits per pixel, and the version requirement test. Processor features live in
// cpuinfo.h. Each answer is computed on first use and kept; no lock (recomputing gives the
// same answer).
#pragma once

#include "kernel/foundation/kwbase.h"

// Platform ids of the version record.
constexpr DWORD KW_PLATFORM_WIN9X = 1;
constexpr DWORD KW_PLATFORM_NT = 2;

// The version the kernel reports: this system answers as the newest version it knows.
struct KWOSVERSION {
    DWORD platform;
    DWORD major;
    DWORD minor;
    char servicePack[128];
};

KWAPI BOOL KwIsWin95();
KWAPI BOOL KwIsHighColor();
KWAPI BOOL KwIsAllMonitorsHighColor();
KWAPI BOOL KwGetOS(char* buffer, int size);
KWAPI BOOL KwOSVersionOK(int code);

// Internal: the version record the answers come from, and the two decisions on a given record.
const KWOSVERSION& KwPlatform_Version();
BOOL KwPlatform_NameOS(const KWOSVERSION& v, char* buffer, int size);
BOOL KwPlatform_VersionOK(const KWOSVERSION& v, int code);
// Internal: asks the colour depth again (display or system-colour change).
void KwPlatform_RefreshColorDepth();
