// Path services: temporary folder and names, full and long path names, the current folder,
// disk space and volume information, path splitting. No drives: paths start at '/'.
// Light load: called when files are named, not per transfer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/spacefault.h"
#include "platform/src/fileobj.h"
#include "platform/text.h"

namespace kwplat::files {
namespace {

// Win32-style path calls are answered here from POSIX ones: inputs are checked, the system is
// asked, the answer is shaped in a std::string, and text goes out through CopyOut or CopyCut, or
// by a plain copy after a length check. System failures are turned into a last error through
// FailErrno. GetFullPathNameA and GetCurrentDirectoryA share CurrentFolder, which returns an empty
// string on failure. The state kept between calls is the temp name counter and the mutex-guarded
// free space override that PlatformFiles_SetFreeSpaceFault sets and GetDiskFreeSpaceExA reads. The
// remaining calls work from their arguments and the live file system.
std::string CurrentFolder() {
    std::vector<char> buf(512);
    while (!::getcwd(buf.data(), buf.size())) {
        // Only ERANGE means the buffer was too small. Sizes double from 512, and the last attempt
        // is made with 2 MiB, because the limit is tested before the resize.
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// Absolute, with "." and ".." resolved by name (not through links) and '/' runs collapsed;
// a trailing '/' stays.
std::string Normalise(const std::string& name, const std::string& cwd) {
    const std::string abs = name[0] == '/' ? name : cwd + "/" + name;
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= abs.size()) {
        std::size_t j = abs.find('/', i);
        if (j == std::string::npos) j = abs.size();
        const std::string comp = abs.substr(i, j - i);
        if (comp == "..") {
            // A ".." at the root is dropped, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!comp.empty() && comp != ".") {
            parts.push_back(comp);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    // With no parts left the result is already the root; returning here keeps a trailing '/' from
    // making it "//".
    if (out.empty()) return "/";
    if (name.back() == '/') out += "/";
    return out;
}

std::atomic<unsigned> g_tempCounter{0};

// The first call moves the counter to a random 16-bit start, so that separate processes are
// unlikely to try the same names in step. The numbers are only candidates; GetTempFileNameA gets
// uniqueness from the exclusive create.
unsigned NextTempNumber() {
    static std::atomic<bool> seeded{false};
    if (!seeded.exchange(true)) g_tempCounter.store(std::random_device()() & 0xFFFFu);
    return g_tempCounter.fetch_add(1);
}

// Maps the f_type value of statfs to a name. GetVolumeInformationA compares the result with "FAT"
// and "exFAT" to choose its flags, so those two spellings must change in both places.
const char* FileSystemName(unsigned long type) {
    switch (type) {
        case 0xEF53:
            return "ext4";
        case 0x01021994:
            return "tmpfs";
        case 0x9123683E:
            return "btrfs";
        case 0x58465342:
            return "xfs";
        case 0x794C7630:
            return "overlay";
        case 0x6969:
            return "nfs";
        case 0x4D44:
            return "FAT";
        case 0x2011BAB0:
            return "exFAT";
        case 0x5346544E:
            return "NTFS";
        case 0x65735546:
            return "fuse";
        case 0x2FC12FC1:
            return "zfs";
        default:
            return "unknown";
    }
}

// A null out means the caller does not want this piece. The size includes the terminator, and
// longer text is cut without an error.
void CopyCut(char* out, const std::string& text, int size) {
    if (out) lstrcpynA(out, text.c_str(), size);
}

}  // namespace
}  // namespace kwplat::files

using namespace kwplat::files;

extern "C" {

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also guarantees that path.back() has a character to
    // read.
    std::string path = env && *env ? env : "/tmp";
    if (path.back() != '/') path += '/';
    return CopyOut(path, buffer, bufferLength);
}

UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    if (!path || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folder = *path ? path : ".";
    if (folder.back() != '/') folder += '/';
    // At most three whole characters of the prefix.
    std::string pre;
    if (prefix) {
        const char* p = prefix;
        // Steps by character rather than byte, so a multibyte character is not split and pre may
        // be longer than three bytes.
        for (int i = 0; i < 3 && *p; ++i) p = CharNextA(p);
        pre.assign(prefix, static_cast<std::size_t>(p - prefix));
    }
    auto nameFor = [&](unsigned number) {
        char hex[8];
        // The mask keeps the number to four digits, so hex always has room: 0x12345 gives "2345".
        std::snprintf(hex, sizeof hex, "%04X", number & 0xFFFFu);
        return folder + pre + hex + ".tmp";
    };
    // The 8 stands for four hex digits plus ".tmp". Using >= leaves a byte for the terminator, so
    // both copies below write at most MAX_PATH bytes to the caller's buffer.
    if (folder.size() + pre.size() + 8 >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    // A number chosen by the caller only builds the name: no file is created, and neither the
    // folder nor an existing file is checked.
    if (unique != 0) {
        const std::string name = nameFor(unique);
        std::memcpy(tempFileName, name.c_str(), name.size() + 1);
        return unique & 0xFFFFu;
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    for (unsigned tries = 0; tries < 0xFFFFu; ++tries) {
        // Counter 0xFFFE gives 0xFFFF and 0xFFFF gives 1, so a run of consecutive counter values
        // visits each number before repeating one.
        const unsigned number = NextTempNumber() % 0xFFFFu + 1;  // 1..0xFFFF; 0 means "make one"
        const std::string name = nameFor(number);
        // O_EXCL makes the existence check and the creation one step, so two processes cannot both
        // claim a name. The empty file stays on disk to hold the name, and removing it is left to
        // the caller.
        const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            std::memcpy(tempFileName, name.c_str(), name.size() + 1);
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        // Only a name collision is worth another number; a missing permission or a full disk would
        // fail the same way each time.
        if (errno != EEXIST) {
            FailErrno(errno, name.c_str());
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::string cwd;
    // The current folder is needed only for relative names, so absolute ones still resolve when it
    // cannot be read.
    if (fileName[0] != '/') {
        cwd = CurrentFolder();
        if (cwd.empty()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
    }
    const std::string full = Normalise(fileName, cwd);
    const DWORD n = CopyOut(full, buffer, bufferLength);
    if (n < bufferLength && buffer && filePart) {
        // filePart points into the caller's buffer, not to a copy. For "/a/b" it points at "b";
        // for a path ending in '/' it is null. When the length test fails it is left untouched.
        const char* slash = std::strrchr(buffer, '/');
        *filePart = slash && slash[1] ? const_cast<LPSTR>(slash + 1) : nullptr;
    }
    return n;
}

DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD bufferLength) {
    if (!shortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    struct stat st;
    // The stat call only proves that the path exists. The text is returned as given, without being
    // made absolute or normalised.
    if (::stat(shortPath, &st) != 0) {
        FailErrno(errno, shortPath);
        return 0;
    }
    return CopyOut(std::string(shortPath), longPath, bufferLength);
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    const std::string cwd = CurrentFolder();
    if (cwd.empty()) {
        // Relies on errno still holding the getcwd failure from CurrentFolder, so nothing that may
        // change it belongs in between.
        FailErrno(errno, nullptr);
        return 0;
    }
    return CopyOut(cwd, buffer, bufferLength);
}

BOOL SetCurrentDirectoryA(LPCSTR pathName) {
    if (!pathName || !*pathName) return Fail(ERROR_INVALID_PARAMETER);
    // The folder belongs to the whole process, so this changes how relative names resolve in every
    // thread.
    if (::chdir(pathName) != 0) return FailErrno(errno, pathName);
    return TRUE;
}

namespace {
// Guards the prefix and the byte count together, so that a reader never pairs a new prefix with an
// old count.
std::mutex g_spaceFaultLock;
std::string g_spaceFaultPrefix;
std::uint64_t g_spaceFaultBytes = 0;
}  // namespace

void PlatformFiles_SetFreeSpaceFault(const char* pathPrefix, ULONGLONG freeBytes) {
    std::lock_guard<std::mutex> guard(g_spaceFaultLock);
    // A null or empty prefix turns the override off.
    g_spaceFaultPrefix = pathPrefix ? pathPrefix : "";
    g_spaceFaultBytes = freeBytes;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                         PULARGE_INTEGER totalFree) {
    const char* path = directoryName && *directoryName ? directoryName : ".";
    struct statvfs vfs;
    if (::statvfs(path, &vfs) != 0) return FailErrno(errno, path);
    // The block counts are in f_frsize units; f_bsize stands in when that field is zero.
    const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    std::uint64_t available = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
    std::uint64_t freeAll = static_cast<std::uint64_t>(vfs.f_bfree) * unit;
    {
        std::lock_guard<std::mutex> guard(g_spaceFaultLock);
        // Compares the text as passed in, without resolving it, so a relative path does not match
        // an absolute prefix. Only the two free figures are replaced; the total stays real, and
        // statvfs must already have succeeded.
        if (!g_spaceFaultPrefix.empty() && std::strncmp(path, g_spaceFaultPrefix.c_str(), g_spaceFaultPrefix.size()) == 0)
            available = freeAll = g_spaceFaultBytes;
    }
    if (freeToCaller) freeToCaller->QuadPart = available;
    if (totalBytes) totalBytes->QuadPart = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
    if (totalFree) totalFree->QuadPart = freeAll;
    return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters) {
    const char* path = rootPathName && *rootPathName ? rootPathName : ".";
    struct statvfs vfs;
    if (::statvfs(path, &vfs) != 0) return FailErrno(errno, path);
    std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // A 4096-byte unit is reported as 8 sectors of 512. A unit that is not a multiple of 512
    // becomes one sector per cluster.
    const std::uint64_t sector = unit % 512 == 0 ? 512 : unit;
    std::uint64_t perCluster = unit / sector;
    std::uint64_t freeCount = vfs.f_bavail, totalCount = vfs.f_blocks;
    // Large volumes: bigger clusters first, then saturated counts.
    while (totalCount > 0xFFFFFFFFu && perCluster < 0x10000u) {
        perCluster *= 2;
        totalCount /= 2;
        freeCount /= 2;
    }
    if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(perCluster);
    if (bytesPerSector) *bytesPerSector = static_cast<DWORD>(sector);
    if (freeClusters) *freeClusters = static_cast<DWORD>(freeCount > 0xFFFFFFFFu ? 0xFFFFFFFFu : freeCount);
    if (totalClusters) *totalClusters = static_cast<DWORD>(totalCount > 0xFFFFFFFFu ? 0xFFFFFFFFu : totalCount);
    return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR rootPathName, LPSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPSTR fileSystemName,
                           DWORD fileSystemNameSize) {
    const char* path = rootPathName && *rootPathName ? rootPathName : ".";
    struct statfs fs;
    if (::statfs(path, &fs) != 0) return FailErrno(errno, path);
    const char* name = FileSystemName(static_cast<unsigned long>(fs.f_type));
    // Both length checks come before the first write, so a buffer that is too small leaves all
    // outputs unchanged.
    if (fileSystemName && std::strlen(name) >= fileSystemNameSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (volumeName && volumeNameSize > 0) {
        const std::string label = VolumeLabelOf(path);
        if (label.size() >= volumeNameSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(volumeName, label.c_str(), label.size() + 1);
    }
    if (fileSystemName) std::strcpy(fileSystemName, name);
    if (serialNumber) {
        int id[2];
        // Copied as raw bytes because the members of fsid_t are not portably accessible. The two
        // halves are folded by XOR into the one DWORD passed to VolumeSerialOf.
        std::memcpy(id, &fs.f_fsid, sizeof id);
        *serialNumber = VolumeSerialOf(path, static_cast<DWORD>(id[0]) ^ static_cast<DWORD>(id[1]));
    }
    if (maxComponentLength) *maxComponentLength = static_cast<DWORD>(fs.f_namelen);
    const bool fat = std::strcmp(name, "FAT") == 0 || std::strcmp(name, "exFAT") == 0;
    if (fileSystemFlags)
        *fileSystemFlags = (fat ? 0 : FILE_CASE_SENSITIVE_SEARCH) | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    return TRUE;
}

// "/a/b.tar.gz" splits into "/a/", "b.tar" and ".gz", and drive receives an empty string. The dot
// is sought only after the last '/', so dots in folder names do not count; ".profile" gives an
// empty fname and the extension ".profile".
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
    const std::string p = path ? path : "";
    const std::size_t slash = p.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    const std::string rest = slash == std::string::npos ? p : p.substr(slash + 1);
    const std::size_t dot = rest.find_last_of('.');
    CopyCut(drive, "", _MAX_DRIVE);
    CopyCut(dir, folder, _MAX_DIR);
    CopyCut(fname, dot == std::string::npos ? rest : rest.substr(0, dot), _MAX_FNAME);
    CopyCut(ext, dot == std::string::npos ? std::string() : rest.substr(dot), _MAX_EXT);
}

// Joins the pieces _splitpath produces, adding a '/' or '.' only where it is missing: "/a", "b",
// "txt" gives "/a/b.txt". The drive argument is ignored, and an empty dir adds no slash, so the
// name stays relative.
void _makepath(char* path, const char*, const char* dir, const char* fname, const char* ext) {
    if (!path) return;
    std::string out = dir ? dir : "";
    if (!out.empty() && out.back() != '/') out += '/';
    if (fname) out += fname;
    if (ext && *ext) {
        if (*ext != '.') out += '.';
        out += ext;
    }
    // The cut is at MAX_PATH, so path must have room for that many bytes.
    CopyCut(path, out, MAX_PATH);
}

}  // extern "C"
