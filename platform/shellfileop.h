// The shell's file operations: copy, move, rename and delete lists of files and folders by
// name, as the explorer and the program's file commands ask for them. Renames and moves never
// replace an existing name (an answer of ERROR_ALREADY_EXISTS, or a fresh name with
// FOF_RENAMEONCOLLISION); a folder is never copied or moved into itself; names with '/',
// control characters, "." or ".." are refused. A delete with FOF_ALLOWUNDO moves the files to
// the user's trash (the XDG trash); without it they are removed. Files whose folder is
// read-only stay where they are, also for the superuser. Any thread; blocking.
#pragma once

#include "platform/types.h"

#define FO_MOVE 0x0001u
#define FO_COPY 0x0002u
#define FO_DELETE 0x0003u
#define FO_RENAME 0x0004u

#define FOF_SILENT 0x0004u
#define FOF_RENAMEONCOLLISION 0x0008u
#define FOF_NOCONFIRMATION 0x0010u
#define FOF_ALLOWUNDO 0x0040u
#define FOF_SIMPLEPROGRESS 0x0100u
#define FOF_NOCONFIRMMKDIR 0x0200u
#define FOF_NOERRORUI 0x0400u

// A folder cannot be copied or moved into itself or below itself.
constexpr DWORD DE_DESTSUBTREE = 0x76;
// The user declined.
constexpr DWORD ERROR_CANCELLED = 1223;

using FILEOP_FLAGS = WORD;

struct SHFILEOPSTRUCTA {
    HWND hwnd;                   // owner of the delete confirmation
    UINT wFunc;                  // FO_*
    LPCSTR pFrom;                // zero-terminated paths, ended by an empty one
    LPCSTR pTo;                  // copy, move: the target folder; rename: the new path
    FILEOP_FLAGS fFlags;         // FOF_*
    BOOL fAnyOperationsAborted;  // out: the user declined the confirmation
    LPVOID hNameMappings;        // not used
    LPCSTR lpszProgressTitle;    // not used
};

extern "C" {
// Runs the operation on every path of pFrom; each path is tried even when an earlier one
// failed. 0 when all succeeded, else the error number of the first failure (ERROR_CANCELLED
// with fAnyOperationsAborted when the user said no to the delete confirmation).
PLATFORM_API int SHFileOperationA(SHFILEOPSTRUCTA* operation);
// Whether `name` may name a file: not empty, not "." or "..", no '/' and no control character.
PLATFORM_API BOOL PlatformShell_IsValidName(const char* name);
}
