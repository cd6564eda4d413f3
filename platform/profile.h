// Profile (INI) files: private profiles read and written by name, and the per-user profile
// "win.ini". Section and key names compare without regard to case; values are trimmed and
// lose one pair of enclosing quotes. Writes keep every other line (comments, unknown lines)
// and replace the file atomically (temporary file, fsync, rename).
// A file name without a folder lives in the per-user folder $XDG_CONFIG_HOME/vantorel
// (else $HOME/.config/vantorel), in lower case, as such names live in the Windows folder.
// Load: settings reads at start-up and dialog changes; each call reads the file afresh.
#pragma once

#include "platform/types.h"

extern "C" {

// With a section and key: the value (or the default, trailing blanks removed) cut to
// size - 1 bytes between whole characters; returns the bytes copied. With a null key: the
// section's key names, with a null section: the section names, each terminated, the list
// ended by one more terminator; a list that does not fit is cut and ends with two
// terminators, and the result is size - 2.
PLATFORM_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size,
                                            LPCSTR fileName);
// Decimal, or hexadecimal after "0x"; a value that is present but not a number gives 0.
PLATFORM_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
// A null value deletes the key, a null key the whole section. Names and values that would
// change the file's structure (line breaks, '=' in a key, ']' in a section) are refused with
// ERROR_INVALID_PARAMETER.
PLATFORM_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

PLATFORM_API DWORD GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size);
PLATFORM_API UINT GetProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue);
PLATFORM_API BOOL WriteProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value);
}
