// Internals of the file unit shared by its source files: the file kernel object, the
// in-process share-mode table, errno to Windows error mapping and FILETIME conversion.
// Private to platform/src.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/handle.h"

namespace kwplat::files {
// The write fault that holds a writer instead of failing it (no errno value is negative).
constexpr int kWriteHeld = -1;

// Access rights a handle holds, as share-mode checks see them.
constexpr DWORD kRead = 1, kWrite = 2, kDelete = 4;

class FileObject : public KernelObject {
public:
    FileObject() : KernelObject(ObjectKind::File) {}
    ~FileObject() override;

    int fd = -1;
    DWORD rights = 0;     // kRead | kWrite | kDelete
    DWORD share = 0;      // FILE_SHARE_*
    DWORD flags = 0;      // FILE_FLAG_*
    bool stream = false;  // pipe or character device: no file pointer
    dev_t dev = 0;
    ino_t ino = 0;
    bool shareRegistered = false;
    int lockFd = -1;  // a readable description for the share locks of a write-only handle

    std::mutex posLock;  // guards position and serialises synchronous transfers
    std::int64_t position = 0;
    // A test's write fault (PlatformFiles_SetWriteFault): writes past `faultAfter` bytes through
    // this handle fail with `faultErrno`; 0 = none.
    int faultErrno = 0;  // kWriteHeld: the write waits at `faultAfter` instead of failing
    std::uint64_t faultAfter = 0;
    std::uint64_t written = 0;
};

// Gives a handle opened for writing the write fault armed for its file's name, if any.
void ArmWriteFault(FileObject* obj, const char* path);
// Registers the handle's rights and share mode for its file; false (nothing registered)
// when they conflict with a handle already open on the same file in this process.
bool ShareRegister(FileObject* obj);
void ShareUnregister(FileObject* obj);
// Whether an operation needing 'rights' while sharing 'share' may run next to the handles
// open on the file (dev, ino) in this process.
bool ShareAllows(dev_t dev, ino_t ino, DWORD rights, DWORD share);
// The same between processes (platform/filelocks.h): marks what the handle holds and denies
// with shared locks, then looks for a handle of another open that conflicts; false (nothing
// marked) when one does. A file whose lock space is taken by someone else's lock over our
// range is not marked.
bool ShareMarkForOthers(FileObject* obj);
// Whether another open of the file behind `fd` (any process) denies one of `rights`.
bool ShareDeniedByOthers(int fd, DWORD rights);
// The same for a file by name (false when it cannot be opened for reading).
bool ShareDeniedByOthersAt(const char* path, DWORD rights);

// The serial of the volume holding `path` from the id its device is known by, else `fallback`.
DWORD VolumeSerialOf(const char* path, DWORD fallback);
// The label of the volume holding `path` from the name its device is known by, else empty.
std::string VolumeLabelOf(const char* path);

// The Windows error number for an errno value (ENOENT is left to MissingError).
DWORD ErrorFromErrno(int err);
// ERROR_FILE_NOT_FOUND when the folder of path exists, else ERROR_PATH_NOT_FOUND.
DWORD MissingError(const char* path);
// Sets the last error from errno (ENOENT resolved against path) and answers FALSE.
BOOL FailErrno(int err, const char* path);
inline BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Read-only means: a regular file without the owner's write permission.
inline bool IsReadOnly(const struct stat& st) {
    return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}
// The attributes of a file from its status and its name (for the hidden bit).
DWORD AttributesOf(const struct stat& st, const char* name);

FILETIME ToFileTime(const struct timespec& ts);
struct timespec FromFileTime(const FILETIME& ft);

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

// Copies text into a buffer under the path functions' length rule.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD bufferLength);

// Starts an overlapped read on an overlapped handle (overlapped.cpp).
BOOL StartOverlappedRead(FileObject* obj, LPVOID buffer, DWORD bytes, LPOVERLAPPED ov);
// Marks a request complete at once (synchronous handles): status, bytes, then the event.
void CompleteOverlapped(LPOVERLAPPED ov, ULONG_PTR status, ULONG_PTR bytes);

// NT status words kept in OVERLAPPED::Internal.
constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusEndOfFile = 0xC0000011u;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120u;
constexpr ULONG_PTR kStatusIoError = 0xC0000185u;

}  // namespace kwplat::files
