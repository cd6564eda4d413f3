// File name and path utilities: name parts, separators, extensions, roots, relative bases,
// wildcard matching, file and folder tests, temporary files, folder creation and deletion,
// full and long names, disk space and size texts. Paths are UTF-8 with '/' separators in
// buffers of MAX_PATH bytes; truncated copies are always terminated. No state; any thread.
#pragma once

#include "kernel/foundation/kwbase.h"

KWAPI char* KwGetFileNamePtrA(const char* path);
KWAPI WCHAR* KwGetFileNamePtrW(const WCHAR* path);
KWAPI char* KwGetFileNameExtensionPtrA(const char* name);
KWAPI WCHAR* KwGetFileNameExtensionPtrW(const WCHAR* name);
KWAPI BOOL KwValidateFileName(char* name, BOOL fix);
KWAPI BOOL KwIsMatchWildCard(const char* pattern, const char* name);
KWAPI int KwAddSlashToPathName(char* path, int size);
KWAPI int KwRemoveSlashFromPathNameEnd(char* path, int size);
KWAPI int KwAddExtensionToPathName(char* path, int size, const char* extension);
KWAPI int KwGetPathNameFromFilePath(const char* path, char* buffer, int size);
KWAPI int KwGetRootPathFromFilePath(const char* path, char* buffer, int size);

KWAPI const char* KwGetFileNamePtrRelative(const char* other, const char* path);
KWAPI HRESULT KwGetBasePathRelative(const char* other, const char* path, char* buffer, int size);
KWAPI HRESULT KwReplaceBasePathRelative(const char* path, const char* oldBase, const char* newBase, char* buffer,
                                        int size);

KWAPI BOOL KwDoesFileExist(const char* name);
KWAPI DWORD KwDosGetDateTime(const char* name);
KWAPI HRESULT KwGetDateTime(DWORD out[2]);
KWAPI HRESULT KwCreateTempFileAndNameEx(const char* folder, const char* prefix, const char* suffix,
                                        const char* numberFormat, char* outName, int size);
KWAPI HRESULT KwCreateTempFileAndName(const char* folder, const char* suffix, char* outName, int size);
KWAPI BOOL KwCreateDirectory(const char* path, LPSECURITY_ATTRIBUTES sa);
KWAPI HRESULT KwDeleteDirectory(const char* folder, const char* pattern, BOOL recurse);
KWAPI BOOL KwIsDirectoryWritable(const char* folder);

KWAPI DWORD KwGetLongPathName(const char* path, char* buffer, DWORD size);
KWAPI DWORD KwGetFullPathName(const char* path, DWORD size, char* buffer, char** filePart);
KWAPI DWORD KwGetTempPath(DWORD size, char* buffer);
KWAPI DWORD KwGetModuleFileName(HMODULE module, char* buffer, DWORD size);
KWAPI DWORD KwGetModulePath(HMODULE module, char* buffer, DWORD size);
KWAPI BOOL KwQualifyPath(const char* path, char* buffer, DWORD size);
KWAPI DWORD KwGetDiskFreeSpace(const char* path, DWORD divisor);
KWAPI DWORD KwGetDiskTotalSpace(const char* path, DWORD divisor);

KWAPI int KwGetByteSizeText(LONGLONG size, char* buffer);
KWAPI int KwGetByteSizeText2(LONGLONG size, char* buffer);
