// Handle-based files, directories, find-first/next, temporary files, full paths and disk
// space, on POSIX descriptors. Paths use '/' and are UTF-8; there are no drives.
// Each file handle keeps its own file pointer (pread/pwrite at it). Share modes are honoured
// between handles, of this process and of others using this layer (and by DeleteFileA,
// MoveFileExA and CopyFileA against them; see platform/filelocks.h). Overlapped reads complete
// on a worker thread.
// Does not own the clocks (platform/clock.h) or the generic CloseHandle (platform/handle.h).
#pragma once

#include "platform/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define DELETE 0x00010000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define FILE_TYPE_UNKNOWN 0u
#define FILE_TYPE_DISK 1u
#define FILE_TYPE_CHAR 2u
#define FILE_TYPE_PIPE 3u

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

#define FILE_CASE_SENSITIVE_SEARCH 0x00000001u
#define FILE_CASE_PRESERVED_NAMES 0x00000002u
#define FILE_UNICODE_ON_DISK 0x00000004u

// GetDriveTypeA's answers.
#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// Status words in OVERLAPPED::Internal.
#ifndef STATUS_PENDING
#define STATUS_PENDING 0x00000103u
#endif
// An acquire load: the request's worker stores the final status last, with release, so a
// caller that sees it done also sees the data and the byte count.
#define HasOverlappedIoCompleted(ov) (__atomic_load_n(&(ov)->Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING)

struct OVERLAPPED {
    ULONG_PTR Internal;      // status of the request: STATUS_PENDING while it runs
    ULONG_PTR InternalHigh;  // bytes transferred
    DWORD Offset;            // file position of the request, low and high halves
    DWORD OffsetHigh;
    HANDLE hEvent;  // set when the request completes (may be null)
};
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };

extern "C" {

// Creation dispositions give ERROR_FILE_EXISTS (CREATE_NEW), ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND (missing file or folder), and ERROR_ALREADY_EXISTS as the last
// error of a successful CREATE_ALWAYS / OPEN_ALWAYS on an existing file. Folders open only
// with FILE_FLAG_BACKUP_SEMANTICS. The DOS device name "NUL" opens /dev/null; the other
// device names (CON, AUX, PRN, COM1-9, LPT1-9) fail with ERROR_FILE_NOT_FOUND instead of
// making files of that name.
PLATFORM_API HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES sa,
                                DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Reads at the handle's file pointer; at or past the end: TRUE with 0 bytes. With an
// OVERLAPPED on an overlapped handle: FALSE + ERROR_IO_PENDING, completed by a worker.
PLATFORM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
// Writes at the file pointer; a pointer past the end extends the file with zeros.
PLATFORM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                            LPOVERLAPPED overlapped);
// Device control codes: no device of this system takes a Windows control code, so a valid
// handle answers FALSE with ERROR_NOT_SUPPORTED (and 0 bytes returned); a bad one
// ERROR_INVALID_HANDLE.
PLATFORM_API BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                  LPDWORD returned, LPOVERLAPPED overlapped);
// Without distanceHigh the distance is a signed 32-bit value and the result must fit in 32
// bits. INVALID_SET_FILE_POINTER is also a valid low half: check GetLastError() == NO_ERROR.
PLATFORM_API DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
PLATFORM_API BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);
PLATFORM_API DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
PLATFORM_API BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
// Cuts or extends the file at the file pointer.
PLATFORM_API BOOL SetEndOfFile(HANDLE file);
PLATFORM_API BOOL FlushFileBuffers(HANDLE file);
// For tests of what a full disk does: handles opened for writing after this call on a file
// whose name ends in `nameSuffix` write `afterBytes` bytes and then fail with `err` (an errno
// value: ENOSPC gives ERROR_DISK_FULL), as a full disk fails. A null suffix ends the fault.
// Process-wide; handles opened before keep what they had.
PLATFORM_API void PlatformFiles_SetWriteFault(const char* nameSuffix, int err, ULONGLONG afterBytes);
// As the write fault, but the writer stops after `afterBytes` bytes (written through to the
// file) and waits until the fault ends (a null suffix, here or above): a writer held mid-write,
// for tests of a process killed or a reader looking meanwhile.
PLATFORM_API void PlatformFiles_SetWriteHold(const char* nameSuffix, ULONGLONG afterBytes);
// Creation time is the birth time where the file system keeps one, else the write time.
PLATFORM_API BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
// The creation time cannot be set on Linux and is ignored.
PLATFORM_API BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                              const FILETIME* lastWrite);
PLATFORM_API DWORD GetFileType(HANDLE file);

PLATFORM_API BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
// Cancels the handle's requests that have not started; a running read finishes.
PLATFORM_API BOOL CancelIo(HANDLE file);

PLATFORM_API BOOL DeleteFileA(LPCSTR fileName);
PLATFORM_API BOOL MoveFileA(LPCSTR existing, LPCSTR newName);
PLATFORM_API BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags);
// Copies through a temporary file beside the target, so a failed copy never leaves a
// half-written or destroyed target.
PLATFORM_API BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists);

// Read-only is the absence of the owner's write permission; hidden is a name starting with '.'.
PLATFORM_API DWORD GetFileAttributesA(LPCSTR fileName);
PLATFORM_API BOOL GetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info);
// Only FILE_ATTRIBUTE_READONLY changes anything (the write permissions).
PLATFORM_API BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes);
PLATFORM_API BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES sa);
PLATFORM_API BOOL RemoveDirectoryA(LPCSTR pathName);

// '*' and '?' in the last component, matched without regard to case; a pattern ending in
// ".*" also matches names without an extension ("*.*" matches everything). "." and ".."
// come first when they match; the rest in name order.
PLATFORM_API HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
PLATFORM_API BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA findData);
PLATFORM_API BOOL FindClose(HANDLE find);

// Path functions answer the length without terminator when the buffer holds the result,
// else the size needed including the terminator (buffer untouched), or 0 on failure.
// GetTempPathA: $TMPDIR (else /tmp) with a trailing '/'.
PLATFORM_API DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer);
// path + prefix (up to 3 characters) + 4 hex digits + ".tmp"; with unique 0 a free number
// is found and the file is created, else the name is only formed. Returns the number.
PLATFORM_API UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName);
// Makes the path absolute against the current folder and resolves "." and ".." by name.
PLATFORM_API DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
// No short names on Linux: the path of an existing file or folder comes back as it is.
PLATFORM_API DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD bufferLength);
PLATFORM_API DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
PLATFORM_API BOOL SetCurrentDirectoryA(LPCSTR pathName);

PLATFORM_API BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                      PULARGE_INTEGER totalBytes, PULARGE_INTEGER totalFreeBytes);
// Cluster counts saturate at 0xFFFFFFFF after the cluster size has grown as far as it can.
PLATFORM_API BOOL GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                                    LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);
// The file system's name ("ext4", "tmpfs", ...), the volume label under which the system names the
// device (/dev/disk/by-label, or the "by-label" folder beside a test's id folder; empty without
// one), and as serial the
// first eight hex digits of the file system's id where the system names its device by one
// (/dev/disk/by-uuid: a disc or a FAT volume keeps its number wherever it is mounted), else the
// kernel's file system id.
PLATFORM_API BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeName, DWORD volumeNameSize,
                                        LPDWORD serialNumber, LPDWORD maxComponentLength, LPDWORD fileSystemFlags,
                                        LPSTR fileSystemName, DWORD fileSystemNameSize);

// The kind of the volume that holds a path (any path on it; there are no drive letters), from
// the mount table: CD-ROM for optical file systems and drives, RAM disk for memory file
// systems, remote for network file systems, removable for a device the kernel marks so, else
// fixed. DRIVE_NO_ROOT_DIR for a path that does not exist, DRIVE_UNKNOWN without a mount table.
PLATFORM_API UINT GetDriveTypeA(LPCSTR rootPathName);
// The mount point of the volume that holds the path (no trailing '/', except "/" itself).
PLATFORM_API BOOL GetVolumePathNameA(LPCSTR fileName, LPSTR volumePathName, DWORD bufferLength);
// The volumes as "drives": the mount point of every mounted file system that holds files (the
// system's own pseudo file systems such as proc, sysfs, devtmpfs and cgroup are left out), each
// once, in the mount table's order, each ended by a zero and the list by another. The length
// written without the last zero; when `bufferLength` is too small, the length needed with it
// (nothing written); 0 without a mount table.
PLATFORM_API DWORD GetLogicalDriveStringsA(DWORD bufferLength, LPSTR buffer);

// Path splitting and joining with '/' (the drive is always empty). Each output is cut to
// its _MAX_* size and terminated; null outputs are skipped.
PLATFORM_API void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
PLATFORM_API void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);
}
