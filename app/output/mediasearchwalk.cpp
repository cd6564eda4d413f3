// The missing-media search's walk (see mediasearchwalk.h). A folder is opened by path with
// O_NOFOLLOW and listed through its descriptor (fdopendir, fstatat), so a folder replaced by a
// link between listing and opening is refused rather than followed.
#include "app/output/mediasearchwalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <deque>
#include <unordered_set>

#include "platform/text.h"
#include "platform/types.h"

namespace {

// File systems of the kernel's own making (statfs magic numbers): nothing a user keeps there,
// and some of them never end (/proc/self/root...).
bool IsPseudoFileSystem(long type) {
    static const unsigned long kPseudo[] = {
        0x9fa0,      // proc
        0x62656572,  // sysfs
        0x1cd1,      // devpts
        0x27e0eb,    // cgroup
        0x63677270,  // cgroup2
        0x73636673,  // securityfs
        0x64626720,  // debugfs
        0x74726163,  // tracefs
        0x6165676c,  // pstore
        0xcafe4a11,  // bpf
        0x19800202,  // mqueue
        0x62656570,  // configfs
        0x65735543,  // fusectl
        0x42494e4d,  // binfmt_misc
        0x0187,      // autofs
        0xde5e81e4,  // efivarfs
        0x6e736673,  // nsfs
        0xf97cff8c,  // selinuxfs
        0x958458f6,  // hugetlbfs
    };
    for (unsigned long p : kPseudo)
        if (static_cast<unsigned long>(type) == p) return true;
    return false;
}

struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key& o) const { return dev == o.dev && ino == o.ino; }
};
struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<unsigned long long>()((unsigned long long)k.ino * 31u + k.dev); }
};

bool SameName(const char* a, const std::string& b) {
    if (strcasecmp(a, b.c_str()) == 0) return true;
    // Letters beyond ASCII fold through the layer's comparison, which knows them.
    bool wide = false;
    for (const char* p = a; *p && !wide; ++p) wide = (*p & 0x80) != 0;
    for (char c : b) wide = wide || (c & 0x80) != 0;
    return wide && lstrcmpiA(a, b.c_str()) == 0;
}

std::string Join(const std::string& folder, const char* name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name;
}

}  // namespace

MediaSearchWalkResult MediaSearch_Walk(const std::vector<std::string>& roots, const std::string& name,
                                       const std::atomic<bool>& stop, MediaSearchWalker* walker) {
    MediaSearchWalkResult result;
    std::unordered_set<Key, KeyHash> visited;
    // /dev is a memory file system like any other: it is known by its device.
    struct stat devStat{}, rootStat{};
    const bool devApart = ::stat("/dev", &devStat) == 0 && ::stat("/", &rootStat) == 0 && devStat.st_dev != rootStat.st_dev;
    std::deque<std::string> queue;
    std::vector<std::string> subfolders;
    std::vector<std::pair<std::string, struct stat>> found;
    for (const std::string& root : roots) {
        std::string start = root;
        while (start.size() > 1 && start.back() == '/') start.pop_back();
        if (start.empty() || start.size() >= MAX_PATH) continue;
        queue.push_back(start);
        bool isRoot = true;
        while (!queue.empty()) {
            if (stop.load(std::memory_order_relaxed)) {
                result.stopped = true;
                return result;
            }
            const std::string folder = std::move(queue.front());
            queue.pop_front();
            // The root may be a link to its volume; nothing below it is followed.
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
            isRoot = false;
            if (fd < 0) continue;
            struct stat st{};
            struct statfs fs{};
            if (::fstat(fd, &st) != 0 || !visited.insert(Key{st.st_dev, st.st_ino}).second ||
                (::fstatfs(fd, &fs) == 0 && IsPseudoFileSystem(long(fs.f_type))) || (devApart && st.st_dev == devStat.st_dev)) {
                ::close(fd);
                continue;
            }
            DIR* dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
                continue;
            }
            ++result.folders;
            walker->OnFolder(folder);
            // Listed in name order, as a user reads a folder, so the search's order does not
            // depend on how the file system happens to store its entries.
            subfolders.clear();
            found.clear();
            while (const dirent* e = ::readdir(dir)) {
                if (stop.load(std::memory_order_relaxed)) {
                    ::closedir(dir);
                    result.stopped = true;
                    return result;
                }
                const char* n = e->d_name;
                if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
                unsigned char type = e->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat est{};
                    if (::fstatat(fd, n, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISLNK(est.st_mode) ? DT_LNK : S_ISREG(est.st_mode) ? DT_REG : DT_UNKNOWN;
                }
                // A path that would not fit a path buffer is left alone, as the program could not
                // open it or what lies below it.
                if (folder.size() + 1 + std::strlen(n) >= MAX_PATH) continue;
                if (type == DT_DIR) {
                    subfolders.emplace_back(n);
                    continue;
                }
                if ((type != DT_REG && type != DT_LNK) || !SameName(n, name)) continue;
                struct stat fst{};
                if (::fstatat(fd, n, &fst, 0) != 0 || !S_ISREG(fst.st_mode)) continue;
                found.emplace_back(n, fst);
            }
            std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& f : found) {
                ++result.matches;
                walker->OnMatch(folder, f.first.c_str(), f.second);
            }
            std::sort(subfolders.begin(), subfolders.end());
            for (const std::string& sub : subfolders) queue.push_back(Join(folder, sub.c_str()));
            ::closedir(dir);
        }
    }
    return result;
}
