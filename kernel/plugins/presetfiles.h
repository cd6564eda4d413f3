// The files behind filter presets and FX packages: the user's preset folders (under the user's
// data folder, never the program's), preset names made into file names, files written whole
// through a temporary file, and files named by the registry read or deleted only when they
// lie inside a preset folder, are regular files and are not too large. UI thread.
#pragma once

#include <string>
#include <vector>

#include "kernel/foundation/kwbase.h"

// The user's default folder for a kind of preset file, ending in '/': "Presets/" or
// "Presets/FX Packages/" under the user's data folder; empty when that cannot be had.
std::string KwPresets_UserFolder(bool packages);

// The folder stored as "DefLocation" under a key of the current user: E_POINTER for null, 0,
// or 1 when the registry fails (or, reading, the value is missing, not REG_EXPAND_SZ, empty or
// larger than `size`).
HRESULT KwPresets_SetLocation(const char* key, const char* folder);
HRESULT KwPresets_GetLocation(const char* key, char* buffer, DWORD size);

// A preset's or package's name as a file name: characters a file name may not hold become
// '_'. FALSE (KWERR_BADFILENAME for the caller) for an empty name, "." and "..".
BOOL KwPresets_FileName(const char* name, std::string* file);

// The file's real path when `path` names a regular file inside one of the folders (symbolic
// links resolved); empty otherwise.
std::string KwPresets_Confined(const char* path, const std::vector<std::string>& folders);

// Reads a whole confined file of at most `cap` bytes. S_OK; 0x8004E007 when it cannot be
// opened or lies outside the folders; E_OUTOFMEMORY when it is larger than `cap` or memory is
// short; 0x8004E008 for a short read.
HRESULT KwPresets_ReadFile(const char* path, const std::vector<std::string>& folders, ULONGLONG cap,
                           std::vector<BYTE>* data);

// Writes `data` as the whole content of `path`: into a temporary file beside it, then renamed
// over it, so a failed write leaves the old file as it was. S_OK, or 0x8004E006.
HRESULT KwPresets_WriteFile(const std::string& path, const BYTE* data, size_t size);

constexpr HRESULT KWERR_CANNOTCREATEFILE = static_cast<HRESULT>(0x8004E006u);
constexpr HRESULT KWERR_CANNOTOPENFILE = static_cast<HRESULT>(0x8004E007u);
constexpr HRESULT KWERR_SHORTREAD = static_cast<HRESULT>(0x8004E008u);
