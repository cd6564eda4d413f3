// Operations on files by name: delete, move, copy, attributes, folders. Each respects the
// share modes of the handles open on the file, in this process or another, and the read-only
// attribute (checked by us, so it also holds for a superuser). Copies never destroy the target
// on failure.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/src/fileobj.h"

namespace kwplat::files {
namespace {

// Carries out Windows-style file calls by name with POSIX calls and reports failure through the
// last error. Delete, move and copy look at the names first, then ask ShareAllows about this
// process's handles and the lock-mark queries about other opens, and only then change anything on
// disk. Copies, and moves between file systems, go through CopyThroughTemp, which fills a
// temporary file and renames it into place. The attribute and folder calls do no share checks.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Makes the folder's entry changes durable (after a rename or a new file).
void SyncFolder(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the entry change has already happened, so a folder that cannot be opened is not
    // reported as a failure.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Renames without replacing: atomic where the file system supports it.
int RenameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL means the file system lacks the no-replace flag and ENOSYS that the kernel lacks the
    // call; only these two take the link route.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::link(from, to) != 0) return -1;  // fails with EEXIST when the target appeared
    ::unlink(from);
    return 0;
}

// Checks that an existing target may be replaced: not a folder, not read-only, not denied
// by a handle of this process. Sets the last error and answers false when not.
bool TargetReplaceable(const char* path, const struct stat& st) {
    if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
    // The replacement itself shares everything, so only what the open handles refuse to share can
    // block it.
    if (!ShareAllows(st.st_dev, st.st_ino, kWrite | kDelete, kShareAll) || ShareDeniedByOthersAt(path, kWrite | kDelete))
        return Fail(ERROR_SHARING_VIOLATION);
    return true;
}

// Copies src to dst through a temporary file in dst's folder; the target appears complete or
// not at all. Keeps the permission bits and the last-write time of the source.
BOOL CopyThroughTemp(const char* src, const char* dst, bool replace, bool writeThrough) {
    const int in = ::open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) return FailErrno(errno, src);
    struct stat st;
    // The checks use the open descriptor, so they describe the very file whose bytes are read
    // below.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (!ShareAllows(st.st_dev, st.st_ino, kRead, kShareAll) || ShareDeniedByOthers(in, kRead)) {
        ::close(in);
        return Fail(ERROR_SHARING_VIOLATION);
    }
    // The temporary must sit in the target's folder, because rename cannot cross file systems.
    // mkostemp writes the final name into this string, which the rename and unlink below use.
    std::string tmp = FolderOf(dst) + "/.kwcopy-XXXXXX";
    const int out = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        // The error is saved first because close may overwrite errno.
        const int err = errno;
        ::close(in);
        return FailErrno(err, dst);
    }
    std::vector<char> buf(256 * 1024);
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) err = errno;
            break;
        }
        // A write may take less than asked: if 262144 bytes were read and 100000 written, the next
        // round writes the remaining 162144 from offset 100000.
        for (ssize_t done = 0; done < n && !err;) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0)
                err = errno;
            else
                done += w;
        }
        if (err) break;
    }
    ::close(in);
    if (!err) {
        ::fchmod(out, st.st_mode & 07777);
        // Times are set after the last write, which would otherwise move the modification time
        // again.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        // The data must reach the disk before the rename, or a crash could leave the target's name
        // on incomplete contents.
        if (::fsync(out) != 0) err = errno;
    }
    // Close can report a late write error; an earlier error is kept because it came first.
    if (::close(out) != 0 && !err) err = errno;
    if (!err && (replace ? ::rename(tmp.c_str(), dst) : RenameNoReplace(tmp.c_str(), dst)) != 0) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        if (err == EEXIST) return Fail(replace ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
        return FailErrno(err, dst);
    }
    if (writeThrough) SyncFolder(dst);
    return TRUE;
}

}  // namespace
}  // namespace kwplat::files

using namespace kwplat::files;

extern "C" {

BOOL DeleteFileA(LPCSTR fileName) {
    if (!fileName || !*fileName) return Fail(ERROR_PATH_NOT_FOUND);
    struct stat st;
    // lstat does not follow a symbolic link, which matches unlink: the link goes, not the file it
    // points to.
    if (::lstat(fileName, &st) != 0) return FailErrno(errno, fileName);
    // POSIX unlink looks at the folder's permissions, not the file's, so the read-only rule has to
    // be applied here.
    if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
    if (!ShareAllows(st.st_dev, st.st_ino, kDelete, kShareAll) || ShareDeniedByOthersAt(fileName, kDelete))
        return Fail(ERROR_SHARING_VIOLATION);
    if (::unlink(fileName) != 0) return FailErrno(errno, fileName);
    return TRUE;
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
    if (!existing || !newName || !*existing || !*newName) return Fail(ERROR_INVALID_PARAMETER);
    struct stat src;
    if (::lstat(existing, &src) != 0) return FailErrno(errno, existing);
    if (!ShareAllows(src.st_dev, src.st_ino, kDelete, kShareAll) || ShareDeniedByOthersAt(existing, kDelete))
        return Fail(ERROR_SHARING_VIOLATION);
    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    struct stat dst;
    const bool targetExists = ::lstat(newName, &dst) == 0;
    // An equal device and inode mean the target is the source itself, so the checks for replacing
    // another file do not apply.
    const bool sameFile = targetExists && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
    if (targetExists && !sameFile) {
        if (!replace) return Fail(ERROR_ALREADY_EXISTS);
        if (!TargetReplaceable(newName, dst)) return FALSE;
    }
    // Without the replace flag the rename itself must refuse a target that appeared after the
    // lstat above.
    const int rc = (replace || sameFile) ? ::rename(existing, newName) : RenameNoReplace(existing, newName);
    if (rc != 0) {
        const int err = errno;
        if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
        if (err != EXDEV) return FailErrno(err, newName);
        // Another file system: a file may be copied and the original removed.
        if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(src.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
        if (!CopyThroughTemp(existing, newName, replace, true)) return FALSE;
        // The original is removed only once the copy is complete and its folder has been synced.
        if (::unlink(existing) != 0) return FailErrno(errno, existing);
        return TRUE;
    }
    if (flags & MOVEFILE_WRITE_THROUGH) SyncFolder(newName);
    return TRUE;
}

BOOL MoveFileA(LPCSTR existing, LPCSTR newName) {
    return MoveFileExA(existing, newName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileA(LPCSTR existing, LPCSTR newName, BOOL failIfExists) {
    if (!existing || !newName || !*existing || !*newName) return Fail(ERROR_INVALID_PARAMETER);
    struct stat src;
    if (::stat(existing, &src) != 0) return FailErrno(errno, existing);
    struct stat dst;
    if (::stat(newName, &dst) == 0) {
        if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return Fail(ERROR_SHARING_VIOLATION);
        if (failIfExists) return Fail(ERROR_FILE_EXISTS);
        if (!TargetReplaceable(newName, dst)) return FALSE;
    }
    // Passing replace as false makes the final rename refuse a target created since the check
    // above.
    return CopyThroughTemp(existing, newName, !failIfExists, false);
}

DWORD GetFileAttributesA(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st;
    // The lstat fallback lets a symbolic link whose target is missing still report attributes.
    if (::stat(fileName, &st) != 0 && ::lstat(fileName, &st) != 0) {
        FailErrno(errno, fileName);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st, fileName);
}

BOOL GetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (level != GetFileExInfoStandard || !info) return Fail(ERROR_INVALID_PARAMETER);
    if (!fileName || !*fileName) return Fail(ERROR_PATH_NOT_FOUND);
    struct stat st;
    if (::stat(fileName, &st) != 0 && ::lstat(fileName, &st) != 0) return FailErrno(errno, fileName);
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    data->dwFileAttributes = AttributesOf(st, fileName);
    // struct stat carries no creation time, so the last-write time stands in for it.
    data->ftCreationTime = ToFileTime(st.st_mtim);
    data->ftLastAccessTime = ToFileTime(st.st_atim);
    data->ftLastWriteTime = ToFileTime(st.st_mtim);
    const auto size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    return TRUE;
}

BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
    if (!fileName || !*fileName) return Fail(ERROR_PATH_NOT_FOUND);
    struct stat st;
    if (::stat(fileName, &st) != 0) return FailErrno(errno, fileName);
    if (!S_ISREG(st.st_mode)) return TRUE;
    mode_t mode = st.st_mode & 07777;
    // Setting read-only drops all three write bits (0644 becomes 0444); clearing it gives back
    // only the owner's (0444 becomes 0644).
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    // chmod is skipped when nothing changes, so a caller who may not change the mode still
    // succeeds.
    if (mode != (st.st_mode & 07777) && ::chmod(fileName, mode) != 0) return FailErrno(errno, fileName);
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    if (!pathName || !*pathName) return Fail(ERROR_PATH_NOT_FOUND);
    if (::mkdir(pathName, 0777) != 0) {
        const int err = errno;
        if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
        // For mkdir a missing name can only be a parent folder, so no further lookup is needed.
        if (err == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
        return FailErrno(err, pathName);
    }
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
    if (!pathName || !*pathName) return Fail(ERROR_PATH_NOT_FOUND);
    if (::rmdir(pathName) != 0) {
        const int err = errno;
        if (err == ENOTDIR) return Fail(ERROR_DIRECTORY);
        // POSIX lets rmdir report a non-empty folder with either value.
        if (err == EEXIST || err == ENOTEMPTY) return Fail(ERROR_DIR_NOT_EMPTY);
        return FailErrno(err, pathName);
    }
    return TRUE;
}

}  // extern "C"
