// Volumes: the mount that holds a path (read from the process's mount table), what kind of
// drive it is, its mount point and its serial number. Linux has no drive letters; a "root
// path" here is any path on the volume. Load: a file open or a save asks a few times; each
// call reads the mount table once.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/spacefault.h"
#include "platform/src/fileobj.h"

namespace kwplat::files {
namespace {

std::mutex g_tableLock;
std::string g_mountTable, g_uuidFolder;  // empty: the system's own

struct Mount {
    std::string point, fsType, source;
    unsigned major = 0;
};

// Mount table fields escape blanks and backslashes as \ooo.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool Contains(const std::string& point, const std::string& path) {
    if (point == "/") return true;
    return path.compare(0, point.size(), point) == 0 && (path.size() == point.size() || path[point.size()] == '/');
}

enum class Found { Yes, NoPath, NoTable };

// The mount that holds `path`: the longest matching mount point of the canonical path; of equal
// ones the last mounted, which hides the earlier.
Found FindMount(const char* path, Mount* out) {
    char canon[PATH_MAX];
    if (!path || !*path || !::realpath(path, canon)) return Found::NoPath;
    std::string table;
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        table = g_mountTable;
    }
    std::ifstream in(table.empty() ? "/proc/self/mountinfo" : table.c_str());
    if (!in) return Found::NoTable;
    bool found = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string w;
        while (fields >> w) f.push_back(w);
        // id parent major:minor root point options [optional...] - type source super
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 5 || dash + 2 >= f.size()) continue;
        Mount m;
        m.point = Unescape(f[4]);
        if (!Contains(m.point, canon)) continue;
        m.fsType = f[dash + 1];
        m.source = Unescape(f[dash + 2]);
        m.major = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 10));
        if (!found || m.point.size() >= out->point.size()) *out = m;
        found = true;
    }
    return found ? Found::Yes : Found::NoTable;
}

std::string DeviceName(const std::string& source) {
    return source.compare(0, 5, "/dev/") == 0 ? source.substr(5) : std::string();
}

bool IsOptical(const Mount& m) {
    if (m.fsType == "iso9660" || m.fsType == "udf" || m.major == 11) return true;  // 11: SCSI CD-ROM drives
    const std::string dev = DeviceName(m.source);
    if (dev.size() < 3 || dev.compare(0, 2, "sr") != 0) return false;
    for (std::size_t i = 2; i < dev.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(dev[i]))) return false;
    return true;
}

bool IsRemote(const std::string& type) {
    static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "fuse.sshfs", "davfs"};
    for (const char* r : kRemote)
        if (type == r) return true;
    return false;
}

// A block device the kernel marks removable (the disk's flag also counts for its partitions).
bool IsRemovable(const Mount& m) {
    const std::string dev = DeviceName(m.source);
    if (dev.empty() || dev.find('/') != std::string::npos) return false;
    for (const std::string& flag : {"/sys/class/block/" + dev + "/removable", "/sys/class/block/" + dev + "/../removable"}) {
        std::ifstream in(flag);
        char c = 0;
        if (in >> c) return c == '1';
    }
    return false;
}

UINT DriveTypeOf(const Mount& m) {
    if (IsOptical(m)) return DRIVE_CDROM;
    if (m.fsType == "tmpfs" || m.fsType == "ramfs" || m.major == 1) return DRIVE_RAMDISK;  // 1: RAM disks
    if (IsRemote(m.fsType)) return DRIVE_REMOTE;
    if (IsRemovable(m)) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

// The serial of a file system with an id of its own: the first eight hex digits of the id under
// which /dev/disk/by-uuid names the mount's device (a FAT or disc id "1A2B-3C4D" gives
// 0x1A2B3C4D), so a disc keeps its number in any drive and at any mount point.
bool SerialFromUuid(const Mount& m, DWORD* serial) {
    const std::string dev = DeviceName(m.source);
    if (dev.empty()) return false;
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        folder = g_uuidFolder.empty() ? "/dev/disk/by-uuid" : g_uuidFolder;
    }
    const std::string base = dev.substr(dev.find_last_of('/') + 1);
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA data;
    find = FindFirstFileA((folder + "/*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((folder + "/" + data.cFileName).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        const char* slash = std::strrchr(target, '/');
        if (std::strcmp(slash ? slash + 1 : target, base.c_str()) != 0) continue;
        DWORD value = 0;
        int digits = 0;
        for (const char* p = data.cFileName; *p && digits < 8; ++p) {
            if (!std::isxdigit(static_cast<unsigned char>(*p))) continue;
            value = value * 16 + static_cast<DWORD>(std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0'
                                                                                            : std::tolower(*p) - 'a' + 10);
            ++digits;
        }
        if (digits == 0) continue;
        *serial = value;
        found = true;
    } while (!found && FindNextFileA(find, &data));
    FindClose(find);
    return found;
}

// File systems of the kernel's own making: nothing a user keeps files on.
bool IsPseudoFileSystem(const std::string& type) {
    static const char* const kPseudo[] = {"proc",     "sysfs",     "devtmpfs", "devpts",     "cgroup",    "cgroup2",
                                          "securityfs", "debugfs", "tracefs",  "pstore",     "bpf",       "mqueue",
                                          "hugetlbfs", "configfs", "fusectl",  "binfmt_misc", "autofs",   "efivarfs",
                                          "nsfs",      "rpc_pipefs", "selinuxfs"};
    for (const char* p : kPseudo)
        if (type == p) return true;
    return false;
}

// Every mount point of the table that holds files, first mount first, each once.
bool ListMountPoints(std::vector<std::string>* points) {
    std::string table;
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        table = g_mountTable;
    }
    std::ifstream in(table.empty() ? "/proc/self/mountinfo" : table.c_str());
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string w;
        while (fields >> w) f.push_back(w);
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 5 || dash + 2 >= f.size()) continue;
        if (IsPseudoFileSystem(f[dash + 1])) continue;
        const std::string point = Unescape(f[4]);
        bool seen = false;
        for (const std::string& p : *points) seen = seen || p == point;
        if (!seen) points->push_back(point);
    }
    return true;
}

// The label under which /dev/disk/by-label names the mount's device (udev writes "\x20" and the
// like for characters it escapes); empty when it has none.
std::string LabelOf(const Mount& m) {
    const std::string dev = DeviceName(m.source);
    if (dev.empty()) return {};
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(g_tableLock);
        folder = g_uuidFolder.empty() ? "/dev/disk/by-label" : g_uuidFolder.substr(0, g_uuidFolder.find_last_of('/') + 1) + "by-label";
    }
    const std::string base = dev.substr(dev.find_last_of('/') + 1);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "/*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return {};
    std::string label;
    do {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((folder + "/" + data.cFileName).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        const char* slash = std::strrchr(target, '/');
        if (std::strcmp(slash ? slash + 1 : target, base.c_str()) != 0) continue;
        for (const char* p = data.cFileName; *p; ++p) {
            if (p[0] == '\\' && p[1] == 'x' && std::isxdigit(static_cast<unsigned char>(p[2])) &&
                std::isxdigit(static_cast<unsigned char>(p[3]))) {
                label += static_cast<char>(std::strtol(std::string(p + 2, 2).c_str(), nullptr, 16));
                p += 3;
            } else {
                label += *p;
            }
        }
    } while (label.empty() && FindNextFileA(find, &data));
    FindClose(find);
    return label;
}

}  // namespace

std::string VolumeLabelOf(const char* path) {
    Mount m;
    return FindMount(path, &m) == Found::Yes ? LabelOf(m) : std::string();
}

DWORD VolumeSerialOf(const char* path, DWORD fallback) {
    Mount m;
    DWORD serial = 0;
    if (FindMount(path, &m) == Found::Yes && SerialFromUuid(m, &serial)) return serial;
    return fallback;
}

}  // namespace kwplat::files

using namespace kwplat::files;

extern "C" {

void PlatformFiles_SetMountTable(const char* mountInfo, const char* uuidFolder) {
    std::lock_guard<std::mutex> guard(g_tableLock);
    g_mountTable = mountInfo ? mountInfo : "";
    g_uuidFolder = uuidFolder ? uuidFolder : "";
}

UINT GetDriveTypeA(LPCSTR rootPathName) {
    Mount m;
    switch (FindMount(rootPathName, &m)) {
        case Found::Yes:
            return DriveTypeOf(m);
        case Found::NoPath:
            return DRIVE_NO_ROOT_DIR;
        default:
            return DRIVE_UNKNOWN;
    }
}

BOOL GetVolumePathNameA(LPCSTR fileName, LPSTR volumePathName, DWORD bufferLength) {
    Mount m;
    const Found found = FindMount(fileName, &m);
    if (found == Found::NoPath) return FailErrno(errno, fileName);
    if (found != Found::Yes) return Fail(ERROR_NOT_SUPPORTED);
    if (!volumePathName || m.point.size() >= bufferLength) return Fail(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(volumePathName, m.point.c_str(), m.point.size() + 1);
    return TRUE;
}

DWORD GetLogicalDriveStringsA(DWORD bufferLength, LPSTR buffer) {
    std::vector<std::string> points;
    if (!ListMountPoints(&points)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    std::size_t length = 0;
    for (const std::string& p : points) length += p.size() + 1;
    if (!buffer || length + 1 > bufferLength) return static_cast<DWORD>(length + 1);
    char* at = buffer;
    for (const std::string& p : points) {
        std::memcpy(at, p.c_str(), p.size() + 1);
        at += p.size() + 1;
    }
    *at = 0;
    return static_cast<DWORD>(length);
}

}  // extern "C"
