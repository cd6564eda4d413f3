// What the shell says about a file, folder or volume: its icon in the process-wide image list of
// small system icons, its display name and its type's name. The list is made on first use and
// lives as long as the process; callers share it (list views with LVS_SHAREIMAGELISTS) and never
// destroy it. Types come from the name's extension; nothing is read from the file.
// Load: a dialog asks for a few dozen items; any thread may ask once the list exists.
#pragma once

#include "platform/commctrl.h"
#include "platform/files.h"

struct SHFILEINFOA {
    HICON hIcon;  // not made here: always null
    int iIcon;    // SHGFI_SYSICONINDEX: the index in the system image list
    DWORD dwAttributes;
    char szDisplayName[MAX_PATH];
    char szTypeName[80];
};

#define SHGFI_LARGEICON 0x00000000u
#define SHGFI_SMALLICON 0x00000001u
#define SHGFI_USEFILEATTRIBUTES 0x00000010u  // the path need not exist: fileAttributes says what it is
#define SHGFI_DISPLAYNAME 0x00000200u
#define SHGFI_TYPENAME 0x00000400u
#define SHGFI_SYSICONINDEX 0x00004000u

extern "C" {
// With SHGFI_SYSICONINDEX the system image list (small icons, 16 pixels) as the result, else
// non-zero; 0 when the path does not exist (without SHGFI_USEFILEATTRIBUTES) or info is missing.
// A volume's mount point is named by its path and typed by its drive type ("Local Disk", "CD
// Drive", ...); a folder "File Folder"; a file "<EXT> File" or "File".
PLATFORM_API DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD fileAttributes, SHFILEINFOA* info, UINT infoSize, UINT flags);
}
