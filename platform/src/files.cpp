// File handles: CreateFileA with its creation dispositions and share modes, synchronous
// reads and writes at the handle's own file pointer, the pointer and size functions, file
// times and types. Per call cost is one or two system calls; the share table is a small map
// consulted only when a handle opens or closes and by delete/move.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/filelocks.h"
#include "platform/src/fileobj.h"
#include "platform/src/utf8.h"

namespace kwplat::files {
namespace {

// Emulates Windows file handles on top of POSIX descriptors. CreateFileA opens a descriptor, wraps
// it in a FileObject, checks it against other opens, truncates if asked and publishes the handle;
// the other handle calls resolve it through RefFile. Sharing is enforced twice: a mutex-guarded
// table keyed by device and inode covers this process, and one-byte shared locks on the file cover
// other processes. Synchronous transfers and pointer moves take the handle's posLock, because the
// file pointer is kept in the object and not in the descriptor. A separate lock guards the test
// write fault.
std::mutex& ShareLock() {
    static std::mutex lock;
    return lock;
}
// Callers must hold ShareLock. Keying by device and inode brings two names of one file to the same
// entry. The pointers do not own their objects, so each object has to take itself out before it
// dies.
std::map<std::pair<dev_t, ino_t>, std::vector<FileObject*>>& ShareTable() {
    static auto* table = new std::map<std::pair<dev_t, ino_t>, std::vector<FileObject*>>();  // lives until exit
    return *table;
}

// Two opens fit together only if each shares every right the other holds. For example, a reader
// that shares only reading conflicts with a writer that shares everything: the writer's kWrite is
// denied by the reader's share mode.
bool Compatible(DWORD rightsA, DWORD shareA, DWORD rightsB, DWORD shareB) {
    auto denies = [](DWORD rights, DWORD share) {
        return ((rights & kRead) && !(share & FILE_SHARE_READ)) || ((rights & kWrite) && !(share & FILE_SHARE_WRITE)) ||
               ((rights & kDelete) && !(share & FILE_SHARE_DELETE));
    };
    // A handle without data rights (attributes only) neither conflicts nor constrains.
    if (rightsA == 0 || rightsB == 0) return true;
    return !denies(rightsA, shareB) && !denies(rightsB, shareA);
}

constexpr std::int64_t kFileTimeEpochOffset = 11644473600LL;  // seconds from 1601 to 1970

// DOS device names are reserved in every folder on Windows; here only the bare name counts.
bool IsDeviceName(const char* name, bool* isNul) {
    if (std::strchr(name, '/')) return false;
    // Only the part before the first dot counts, so "nul.txt" is the null device, while "null" has
    // a stem of four letters and is an ordinary name.
    std::size_t stem = std::strcspn(name, ".");
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* n : kNames) {
        if (stem == 3 && utf8::CompareNoCase(name, 3, n, 3) == 0) {
            *isNul = std::strcmp(n, "NUL") == 0;
            return true;
        }
    }
    // The digit must be 1 to 9, so "com1.log" matches and "COM0" does not.
    if (stem == 4 && (utf8::CompareNoCase(name, 3, "COM", 3) == 0 || utf8::CompareNoCase(name, 3, "LPT", 3) == 0) &&
        name[3] >= '1' && name[3] <= '9') {
        *isNul = false;
        return true;
    }
    return false;
}

// The result may be empty when the handle does not resolve to a file object, so callers test it
// before use.
kwplat::ObjectRef<FileObject> RefFile(HANDLE h) {
    return kwplat::ObjectRef<FileObject>(ReferenceHandleAs<FileObject>(h, ObjectKind::File));
}

// Moves the file pointer; a negative result is ERROR_NEGATIVE_SEEK, and with fit32 a result
// beyond 32 bits is refused. The pointer stays where it was on failure.
bool MovePointer(FileObject* obj, std::int64_t distance, DWORD method, bool fit32, std::int64_t* result) {
    // The lock keeps the base, the sum and the store together, so a transfer or another move
    // cannot change the position in between.
    std::lock_guard<std::mutex> guard(obj->posLock);
    std::int64_t base;
    switch (method) {
        case FILE_BEGIN:
            base = 0;
            break;
        case FILE_CURRENT:
            base = obj->position;
            break;
        case FILE_END: {
            struct stat st;
            if (::fstat(obj->fd, &st) != 0) return FailErrno(errno, nullptr);
            base = st.st_size;
            break;
        }
        default:
            return Fail(ERROR_INVALID_PARAMETER);
    }
    std::int64_t target;
    // Checked addition is needed because signed overflow is undefined. At position 100, a move of
    // -150 from FILE_CURRENT does not overflow but gives -50, which the next check refuses.
    if (__builtin_add_overflow(base, distance, &target)) return Fail(ERROR_INVALID_PARAMETER);
    if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
    if (fit32 && target > static_cast<std::int64_t>(0xFFFFFFFFu)) return Fail(ERROR_INVALID_PARAMETER);
    obj->position = target;
    *result = target;
    return true;
}

}  // namespace

FileObject::~FileObject() {
    // The table holds a bare pointer to this object, so the entry must go first. This also runs
    // for an object that was never registered, where shareRegistered makes it do nothing.
    ShareUnregister(this);
    if (lockFd >= 0) ::close(lockFd);
    if (fd >= 0) ::close(fd);  // its share locks go with the last descriptor of its open
}

// The share lock bytes: three marking the rights a handle holds, three those it denies.
namespace {
constexpr DWORD kRights[3] = {kRead, kWrite, kDelete};
constexpr DWORD kShareOf[3] = {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE};
// The six bytes are consecutive: held read, write, delete at offsets 0 to 2, then denied read,
// write, delete at 3 to 5. kRights and kShareOf use the same order, so one index serves all of
// them.
constexpr std::int64_t kHeldByte = kPlatformShareLockStart, kDeniedByte = kPlatformShareLockStart + 3;

bool LockByte(int fd, std::int64_t at, short type) {
    // Zeroing the struct matters: open file description locks require l_pid to be 0. These locks
    // belong to the open and not the process, so closing some other descriptor of the file does
    // not drop them.
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

// Another open holds a share mark on the byte. A write lock there is someone else's lock over
// our range, no mark of ours, and says nothing.
bool MarkedByOthers(int fd, std::int64_t at) {
    struct flock l {};
    // Asking about a write lock finds any lock held through another open, since a write lock
    // conflicts with both kinds. Nothing is taken, and the caller's own marks do not count.
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type == F_RDLCK;
}

void Unmark(int fd) {
    // The denied bytes directly follow the held ones, so six steps from kHeldByte clear both
    // groups.
    for (int i = 0; i < 6; ++i) LockByte(fd, kHeldByte + i, F_UNLCK);
}
}  // namespace

bool ShareMarkForOthers(FileObject* obj) {
    // A handle without data rights neither conflicts nor constrains, and a stream takes no part in
    // sharing.
    if (!obj->rights || obj->stream) return true;
    int fd = obj->fd;
    if (!(obj->rights & kRead)) {
        // Shared locks need a readable description: open one beside the write-only handle.
        const std::string self = "/proc/self/fd/" + std::to_string(obj->fd);
        fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return true;  // unreadable: the handle cannot be marked
        // Stored in the object because the marks last only as long as this second open; the
        // destructor closes it.
        obj->lockFd = fd;
    }
    // Mark first, then look: two opens racing each see the other, so at worst both refuse.
    for (int i = 0; i < 3; ++i) {
        const bool held = (obj->rights & kRights[i]) != 0, denied = !(obj->share & kShareOf[i]);
        // A mark that cannot be set means the range is locked by someone else or locking is not
        // available. The partial marks are removed and the open goes ahead unmarked, as true does
        // not promise that marks exist.
        if ((held && !LockByte(fd, kHeldByte + i, F_RDLCK)) || (denied && !LockByte(fd, kDeniedByte + i, F_RDLCK))) {
            Unmark(fd);
            return true;
        }
    }
    for (int i = 0; i < 3; ++i) {
        const bool held = (obj->rights & kRights[i]) != 0, denied = !(obj->share & kShareOf[i]);
        // Held rights are compared with what others deny, and denied rights with what others hold.
        // Say one open reads and shares only reading: it marks held read, denied write and denied
        // delete. A later writer finds the denied write mark and is refused.
        if ((held && MarkedByOthers(fd, kDeniedByte + i)) || (denied && MarkedByOthers(fd, kHeldByte + i))) {
            Unmark(fd);
            return false;
        }
    }
    return true;
}

bool ShareDeniedByOthers(int fd, DWORD rights) {
    // Looks only at the denied bytes and sets no marks, so it suits a brief operation that itself
    // shares everything.
    for (int i = 0; i < 3; ++i)
        if ((rights & kRights[i]) && MarkedByOthers(fd, kDeniedByte + i)) return true;
    return false;
}

bool ShareDeniedByOthersAt(const char* path, DWORD rights) {
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOFOLLOW makes a
    // symbolic link fail here and count as not denied.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    const bool denied = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ShareDeniedByOthers(fd, rights);
    ::close(fd);
    return denied;
}

bool ShareRegister(FileObject* obj) {
    std::lock_guard<std::mutex> guard(ShareLock());
    // Indexing creates an empty list for a file seen for the first time. The check and the
    // insertion share one lock hold, so two conflicting opens cannot both pass.
    auto& list = ShareTable()[{obj->dev, obj->ino}];
    for (FileObject* other : list) {
        if (!Compatible(obj->rights, obj->share, other->rights, other->share)) {
            if (list.empty()) ShareTable().erase({obj->dev, obj->ino});
            return false;
        }
    }
    list.push_back(obj);
    obj->shareRegistered = true;
    return true;
}

void ShareUnregister(FileObject* obj) {
    std::lock_guard<std::mutex> guard(ShareLock());
    // The flag makes a second call harmless and covers objects whose registration was refused.
    if (!obj->shareRegistered) return;
    obj->shareRegistered = false;
    auto it = ShareTable().find({obj->dev, obj->ino});
    if (it == ShareTable().end()) return;
    auto& list = it->second;
    for (auto i = list.begin(); i != list.end(); ++i) {
        if (*i == obj) {
            list.erase(i);
            break;
        }
    }
    // Empty entries are dropped, so the table holds only files that are open now; an inode number
    // can be reused later by another file.
    if (list.empty()) ShareTable().erase(it);
}

bool ShareAllows(dev_t dev, ino_t ino, DWORD rights, DWORD share) {
    std::lock_guard<std::mutex> guard(ShareLock());
    auto it = ShareTable().find({dev, ino});
    if (it == ShareTable().end()) return true;
    // Only asks and registers nothing, so the answer describes the moment of the call.
    for (FileObject* other : it->second)
        if (!Compatible(rights, share, other->rights, other->share)) return false;
    return true;
}

DWORD ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        // Several causes share one Windows error here, so the original errno cannot be recovered
        // from the result.
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case EBUSY:
            return ERROR_SHARING_VIOLATION;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case EIO:
            return ERROR_GEN_FAILURE;
        default:
            return ERROR_GEN_FAILURE;
    }
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    // "a/b.txt" gives "a", "/x" gives "/", and a bare "x" gives "." so that the result can always
    // be opened as a folder.
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

DWORD MissingError(const char* path) {
    struct stat st;
    const std::string folder = FolderOf(path);
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

BOOL FailErrno(int err, const char* path) {
    // With a null path, as in the handle calls, ENOENT cannot be resolved further and becomes
    // ERROR_FILE_NOT_FOUND through the table.
    SetLastError(err == ENOENT && path ? MissingError(path) : ErrorFromErrno(err));
    return FALSE;
}

DWORD AttributesOf(const struct stat& st, const char* name) {
    DWORD attrs = 0;
    if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
    if (IsReadOnly(st)) attrs |= FILE_ATTRIBUTE_READONLY;
    if (name) {
        const char* slash = std::strrchr(name, '/');
        const char* base = slash ? slash + 1 : name;
        // A leading dot marks a hidden file, except for "." and "..", which name folders and are
        // not hidden entries.
        if (base[0] == '.' && std::strcmp(base, ".") != 0 && std::strcmp(base, "..") != 0)
            attrs |= FILE_ATTRIBUTE_HIDDEN;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) attrs |= FILE_ATTRIBUTE_DEVICE;
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it appears just when no other bit is set.
    return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

FILETIME ToFileTime(const struct timespec& ts) {
    // FILETIME counts 100-nanosecond ticks from 1601. The Unix epoch, 0 seconds, gives
    // 116444736000000000 ticks, stored as high 0x019DB1DE and low 0xD53E8000. Times before 1601
    // are clamped to 0 because the result is unsigned.
    const std::int64_t ticks =
        (static_cast<std::int64_t>(ts.tv_sec) + kFileTimeEpochOffset) * 10000000LL + ts.tv_nsec / 100;
    const auto u = static_cast<std::uint64_t>(ticks < 0 ? 0 : ticks);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

struct timespec FromFileTime(const FILETIME& ft) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct timespec ts;
    // The division happens on the unsigned value and the offset is subtracted afterwards as
    // signed, so dates between 1601 and 1970 become negative seconds. The remainder is never
    // negative, as tv_nsec requires.
    ts.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(ticks / 10000000ULL) - kFileTimeEpochOffset);
    ts.tv_nsec = static_cast<long>((ticks % 10000000ULL) * 100);
    return ts;
}

DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD bufferLength) {
    // Text this long would make size plus terminator overflow a DWORD.
    if (text.size() >= 0xFFFFFFFFu) return 0;
    const auto need = static_cast<DWORD>(text.size() + 1);
    // The two results differ by the terminator: "abc" with a buffer of 3 returns 4, the size
    // needed, and copies nothing; with a buffer of 4 it returns 3, the length written.
    if (!buffer || bufferLength < need) return need;
    std::memcpy(buffer, text.c_str(), need);
    return need - 1;
}

namespace {

// The armed write fault of the tests (PlatformFiles_SetWriteFault).
std::mutex g_faultLock;
std::condition_variable g_faultEnded;  // a held writer goes on once the fault ends
std::string g_faultSuffix;
int g_faultErrno = 0;
std::uint64_t g_faultAfter = 0;

}  // namespace

void ArmWriteFault(FileObject* obj, const char* path) {
    std::lock_guard<std::mutex> guard(g_faultLock);
    // An empty suffix means no fault is armed; without this check it would match every path.
    if (g_faultSuffix.empty() || !path) return;
    const std::size_t n = std::strlen(path);
    if (n < g_faultSuffix.size() || std::strcmp(path + n - g_faultSuffix.size(), g_faultSuffix.c_str()) != 0) return;
    // The values are copied, so arming a different fault later does not alter handles that are
    // already open.
    obj->faultErrno = g_faultErrno;
    obj->faultAfter = g_faultAfter;
}

}  // namespace kwplat::files

using namespace kwplat::files;

extern "C" {

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const char* path = fileName;
    bool isNul = false;
    if (IsDeviceName(fileName, &isNul)) {
        if (!isNul) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        path = "/dev/null";
        // The null device always exists, so a creating disposition must become a plain open;
        // CREATE_NEW would otherwise fail.
        disposition = OPEN_EXISTING;
    }
    DWORD rights = 0;
    if (access & (GENERIC_READ | GENERIC_ALL | 0x1u /* FILE_READ_DATA */)) rights |= kRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL | 0x2u /* FILE_WRITE_DATA */ | 0x4u /* FILE_APPEND_DATA */))
        rights |= kWrite;
    if (access & (DELETE | GENERIC_ALL)) rights |= kDelete;
    // Truncation counts as writing, so it needs write access. Checking before the open means a bad
    // request creates nothing.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(rights & kWrite))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    int oflags = O_CLOEXEC;
    if ((rights & kRead) && (rights & kWrite))
        oflags |= O_RDWR;
    else if (rights & kWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    // This mode is limited by the umask and affects later opens only: a file created read-only can
    // still be written through the handle that created it.
    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    int fd = -1;
    bool existed = false;
    const bool mayCreate = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        if (mayCreate) {
            // O_EXCL shows whether this call made the file. That decides the read-only check, the
            // truncation and the last error further down.
            fd = ::open(path, oflags | O_CREAT | O_EXCL, mode);
            if (fd >= 0 || errno != EEXIST) break;
            if (disposition == CREATE_NEW) {
                SetLastError(ERROR_FILE_EXISTS);
                return INVALID_HANDLE_VALUE;
            }
        }
        fd = ::open(path, oflags);
        if (fd >= 0) existed = true;
        // If the file vanished between the two opens, a creating disposition starts over, for at
        // most eight rounds. Any other failure ends the loop.
        if (fd < 0 && (!mayCreate || errno != ENOENT)) break;  // else: removed meanwhile, try again
    }
    // A query for attributes needs no read permission on Windows. O_PATH gives a descriptor that
    // fstat accepts but that cannot transfer data, which is enough as no rights were asked for.
    if (fd < 0 && errno == EACCES && rights == 0 && !mayCreate) fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        SetLastError(err == ENOENT ? MissingError(path) : err == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        FailErrno(err, path);
        return INVALID_HANDLE_VALUE;
    }
    // Read-only is tested only for files that already existed, since one just created with the
    // read-only attribute must stay writable through this handle.
    if ((S_ISDIR(st.st_mode) && !(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) ||
        (existed && (rights & kWrite) && IsReadOnly(st)) ||
        (existed && disposition == CREATE_ALWAYS && IsReadOnly(st))) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    auto* obj = new FileObject();
    obj->fd = fd;
    obj->rights = rights;
    if (rights & kWrite) ArmWriteFault(obj, path);
    obj->share = shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    obj->flags = flagsAndAttributes;
    obj->stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
    obj->dev = st.st_dev;
    obj->ino = st.st_ino;
    // The table is asked first, then the locks. If only the second refuses, releasing the object
    // also takes it out of the table.
    if (!obj->stream && (!ShareRegister(obj) || !ShareMarkForOthers(obj))) {
        obj->Release();  // closes the descriptor; the file was not changed
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    // Truncate only after the share check, so a refused open leaves the file as it was.
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && S_ISREG(st.st_mode)) {
        // ftruncate needs a descriptor open for writing, so CREATE_ALWAYS without write access has
        // to truncate by name.
        const int rc = (rights & kWrite) ? ::ftruncate(fd, 0) : ::truncate(path, 0);
        if (rc != 0) {
            const int err = errno;
            obj->Release();
            FailErrno(err, path);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (S_ISREG(st.st_mode)) {
        if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    }
    // Publishing comes after the last step that can fail, so the error paths above only have to
    // release the object.
    HANDLE h = obj->Publish();
    // Success still sets the last error: CREATE_ALWAYS and OPEN_ALWAYS tell the caller in this way
    // that the file was already there.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
    if (bytesRead) *bytesRead = 0;
    auto obj = RefFile(file);
    if (!obj) return FALSE;
    if (!buffer && bytesToRead) return Fail(ERROR_NOACCESS);
    if (!(obj->rights & kRead)) return Fail(ERROR_ACCESS_DENIED);
    const bool async = (obj->flags & FILE_FLAG_OVERLAPPED) != 0;
    if (async && !overlapped) return Fail(ERROR_INVALID_PARAMETER);
    // An overlapped stream does not take this path; it is read below and completed before the call
    // returns.
    if (async && !obj->stream) return StartOverlappedRead(obj.get(), buffer, bytesToRead, overlapped);

    auto* dst = static_cast<char*>(buffer);
    std::size_t got = 0;
    std::lock_guard<std::mutex> guard(obj->posLock);
    std::int64_t at = obj->position;
    // An explicit offset replaces the file pointer as the start, and the pointer still ends up
    // after the bytes read.
    if (overlapped)
        at = static_cast<std::int64_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
    if (at < 0) return Fail(ERROR_INVALID_PARAMETER);
    // pread may return less than asked, so a file is read until the request is filled or the end
    // is reached. A zero-byte request skips the loop and succeeds.
    while (got < bytesToRead) {
        const ssize_t n = obj->stream
                              ? ::read(obj->fd, dst + got, bytesToRead - got)
                              : ::pread(obj->fd, dst + got, bytesToRead - got, at + static_cast<std::int64_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            if (bytesRead) *bytesRead = static_cast<DWORD>(got);
            if (!obj->stream) obj->position = at + static_cast<std::int64_t>(got);
            return FailErrno(err, nullptr);
        }
        if (n == 0) break;  // end of file
        got += static_cast<std::size_t>(n);
        // Waiting to fill the buffer could block for as long as the writer stays silent.
        if (obj->stream) break;  // a pipe answers what it has
    }
    if (!obj->stream) obj->position = at + static_cast<std::int64_t>(got);
    if (bytesRead) *bytesRead = static_cast<DWORD>(got);
    if (overlapped) {
        // A synchronous handle completes the request at once; at the end it reports EOF.
        const bool eof = got == 0 && bytesToRead > 0;
        CompleteOverlapped(overlapped, eof ? kStatusEndOfFile : kStatusSuccess, got);
        if (eof) return Fail(ERROR_HANDLE_EOF);
    }
    return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD returned, LPOVERLAPPED) {
    if (returned) *returned = 0;
    if (!RefFile(device)) return Fail(ERROR_INVALID_HANDLE);
    return Fail(ERROR_NOT_SUPPORTED);
}

void PlatformFiles_SetWriteFault(const char* nameSuffix, int err, ULONGLONG afterBytes) {
    std::lock_guard<std::mutex> guard(g_faultLock);
    g_faultSuffix = nameSuffix && err ? nameSuffix : "";
    g_faultErrno = err;
    g_faultAfter = afterBytes;
    // Held writers wait for an empty suffix, so replacing one fault with another leaves them
    // waiting.
    if (g_faultSuffix.empty()) g_faultEnded.notify_all();
}

void PlatformFiles_SetWriteHold(const char* nameSuffix, ULONGLONG afterBytes) {
    // Uses the same armed state as the errno faults, so a hold and an errno fault cannot be armed
    // at once.
    PlatformFiles_SetWriteFault(nameSuffix, nameSuffix ? kWriteHeld : 0, afterBytes);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
    if (bytesWritten) *bytesWritten = 0;
    auto obj = RefFile(file);
    if (!obj) return FALSE;
    if (!buffer && bytesToWrite) return Fail(ERROR_NOACCESS);
    if (!(obj->rights & kWrite)) return Fail(ERROR_ACCESS_DENIED);
    if ((obj->flags & FILE_FLAG_OVERLAPPED) && !overlapped) return Fail(ERROR_INVALID_PARAMETER);

    const auto* src = static_cast<const char*>(buffer);
    std::size_t put = 0;
    std::lock_guard<std::mutex> guard(obj->posLock);
    std::int64_t at = obj->position;
    if (overlapped)
        at = static_cast<std::int64_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
    // Checking the end of the range here means that adding put to the offset below cannot
    // overflow.
    if (at < 0 || at > INT64_MAX - static_cast<std::int64_t>(bytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
    while (put < bytesToWrite) {
        std::size_t chunk = bytesToWrite - put;
        bool faulted = false;
        if (obj->faultErrno) {
            // The limit counts bytes over the handle's lifetime, not per call. With faultAfter 10
            // and nothing written, a 16-byte write is cut to 10 and marked faulted; a write of
            // exactly 10 passes untouched.
            const std::uint64_t room = obj->written < obj->faultAfter ? obj->faultAfter - obj->written : 0;
            if (room < chunk) {
                chunk = static_cast<std::size_t>(room);
                faulted = true;
            }
        }
        ssize_t n = 0;
        if (chunk)
            n = obj->stream ? ::write(obj->fd, src + put, chunk)
                            : ::pwrite(obj->fd, src + put, chunk, at + static_cast<std::int64_t>(put));
        // Only a chunk written in full has reached the limit. After a short write the ordinary
        // accounting runs and the next round works out the room again.
        if (n >= 0 && faulted && static_cast<std::size_t>(n) == chunk && obj->faultErrno == kWriteHeld) {
            // Held mid-write until the test ends the fault (or the process is killed), then
            // the rest is written as usual.
            obj->written += static_cast<std::uint64_t>(n);
            put += static_cast<std::size_t>(n);
            // Cleared before waiting, so the rest of this write and later ones on the handle run
            // without a fault. posLock stays held during the wait, which holds back other
            // synchronous transfers and pointer moves on this handle too.
            obj->faultErrno = 0;
            std::unique_lock<std::mutex> wait(g_faultLock);
            g_faultEnded.wait(wait, [] { return g_faultSuffix.empty(); });
            continue;
        }
        if (n >= 0 && faulted && static_cast<std::size_t>(n) == chunk) {
            // The bytes up to the limit are counted first, then a failed write is imitated, so the
            // branch below reports them together with the chosen error.
            errno = obj->faultErrno;
            obj->written += static_cast<std::uint64_t>(n);
            put += static_cast<std::size_t>(n);
            n = -1;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            if (bytesWritten) *bytesWritten = static_cast<DWORD>(put);
            // The pointer moves past what was really written, so it agrees with the count given to
            // the caller.
            if (!obj->stream) obj->position = at + static_cast<std::int64_t>(put);
            return FailErrno(err, nullptr);
        }
        put += static_cast<std::size_t>(n);
        obj->written += static_cast<std::uint64_t>(n);
    }
    if (!obj->stream) obj->position = at + static_cast<std::int64_t>(put);
    if (bytesWritten) *bytesWritten = static_cast<DWORD>(put);
    // Writes on overlapped handles complete synchronously; the request reports at once.
    if (overlapped) CompleteOverlapped(overlapped, kStatusSuccess, put);
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
    auto obj = RefFile(file);
    if (!obj) return FALSE;
    std::int64_t target = 0;
    // No 32-bit limit applies because the whole position can be returned.
    if (!MovePointer(obj.get(), distance.QuadPart, moveMethod, false, &target)) return FALSE;
    if (newPosition) newPosition->QuadPart = target;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
    auto obj = RefFile(file);
    if (!obj) return INVALID_SET_FILE_POINTER;
    // With a high half the distance is 64-bit; without, a signed 32-bit value.
    const std::int64_t move =
        distanceHigh ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                 static_cast<DWORD>(distance))
                     : static_cast<std::int64_t>(distance);
    std::int64_t target = 0;
    // Without a place for the high half, a position above 0xFFFFFFFF could not be reported, so it
    // is refused and the pointer stays put.
    if (!MovePointer(obj.get(), move, moveMethod, distanceHigh == nullptr, &target)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
    SetLastError(NO_ERROR);  // INVALID_SET_FILE_POINTER can be a real low half
    return static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize) {
    auto obj = RefFile(file);
    if (!obj) return FALSE;
    if (!fileSize) return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (::fstat(obj->fd, &st) != 0) return FailErrno(errno, nullptr);
    fileSize->QuadPart = S_ISREG(st.st_mode) ? st.st_size : 0;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    LARGE_INTEGER size;
    // Failure leaves the last error set, while success clears it below; callers need this to tell
    // the two apart when the low half equals INVALID_FILE_SIZE.
    if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
    // A file of 5368709120 bytes gives high 1 and low 1073741824.
    if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) >> 32);
    SetLastError(NO_ERROR);  // INVALID_FILE_SIZE can be a real low half
    return static_cast<DWORD>(static_cast<std::uint64_t>(size.QuadPart) & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE file) {
    auto obj = RefFile(file);
    if (!obj) return FALSE;
    if (!(obj->rights & kWrite)) return Fail(ERROR_ACCESS_DENIED);
    std::lock_guard<std::mutex> guard(obj->posLock);
    // Cuts the file at the handle's pointer, or extends it with zero bytes when the pointer is
    // past the end. The lock keeps the pointer still meanwhile.
    if (::ftruncate(obj->fd, obj->position) != 0) return FailErrno(errno, nullptr);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto obj = RefFile(file);
    if (!obj) return FALSE;
    // Pipes and character devices have no file contents to sync, and fsync may reject them.
    if (obj->stream) return TRUE;
    if (::fsync(obj->fd) != 0) return FailErrno(errno, nullptr);
    return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
    auto obj = RefFile(file);
    if (!obj) return FALSE;
    struct statx stx;
    if (::statx(obj->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return FailErrno(errno, nullptr);
    auto conv = [](const struct statx_timestamp& t) {
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(t.tv_sec);
        ts.tv_nsec = t.tv_nsec;
        return ToFileTime(ts);
    };
    // Not every file system records a birth time; the mask tells whether it was filled in, and the
    // last-write time is used when it was not.
    if (creation) *creation = conv((stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime);
    if (lastAccess) *lastAccess = conv(stx.stx_atime);
    if (lastWrite) *lastWrite = conv(stx.stx_mtime);
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
    auto obj = RefFile(file);
    if (!obj) return FALSE;
    struct timespec times[2];
    // UTIME_OMIT leaves that time unchanged and makes its seconds field irrelevant, so a null
    // argument means "keep". The creation time is accepted but ignored, since futimens cannot set
    // one.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (lastAccess) times[0] = FromFileTime(*lastAccess);
    if (lastWrite) times[1] = FromFileTime(*lastWrite);
    if (::futimens(obj->fd, times) != 0) return FailErrno(errno, nullptr);
    return TRUE;
}

DWORD GetFileType(HANDLE file) {
    auto obj = RefFile(file);
    if (!obj) return FILE_TYPE_UNKNOWN;
    struct stat st;
    if (::fstat(obj->fd, &st) != 0) {
        FailErrno(errno, nullptr);
        return FILE_TYPE_UNKNOWN;
    }
    // FILE_TYPE_UNKNOWN is both an answer and the failure value, so a cleared last error marks it
    // as an answer.
    SetLastError(NO_ERROR);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

}  // extern "C"
