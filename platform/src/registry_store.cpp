// The hive store: keeps each hive's key tree in step with its file under the store folder
// ($VANTOREL_REGISTRY_DIR, else $XDG_CONFIG_HOME/vantorel/registry, else ~/.config/...).
// Changes run under an exclusive lock file per hive, re-read the file when another process
// replaced it, and save by writing a temporary file, syncing it and renaming it over the
// old one, so a crash leaves either the old or the new content. Does not own handles.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/registry.h"
#include "platform/src/registry_internal.h"

namespace kwplat::reg {
namespace {

const char* const kHiveFiles[kHiveCount] = {"classes-root", "current-user", "local-machine", "users"};

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const FileId& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileId IdOf(const struct stat& st) {
    FileId id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

struct HiveState {
    std::string dir;  // the store folder the tree was read from
    std::unique_ptr<Key> root;
    bool haveFile = false;  // the tree mirrors an existing file with identity 'id'
    bool stale = true;      // the next access must read the file
    FileId id;
};

HiveState g_hives[kHiveCount];
void (*g_saveHook)(const char*) = nullptr;
unsigned g_tempCounter = 0;


std::string StoreDir() {
    if (const char* dir = std::getenv("VANTOREL_REGISTRY_DIR"); dir && *dir) return dir;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        base = "/tmp";
    }
    return base + "/vantorel/registry";
}

bool MakeDirs(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string HivePath(const std::string& dir, Hive hive) {
    return dir + "/" + kHiveFiles[hive] + ".txt";
}

// Moves the volatile keys of the old tree into the new one, so that reloading a hive that
// another process saved keeps this process's volatile keys (they never reach the file).
void GraftVolatile(Key& from, Key& to) {
    for (auto& sub : from.subkeys) {
        if (sub->isVolatile) {
            if (!to.FindSub(sub->name)) {
                Key* place = to.AddSub(sub->name);
                *place = std::move(*sub);
            }
        } else if (Key* match = to.FindSub(sub->name)) {
            GraftVolatile(*sub, *match);
        }
    }
}

void InstallTree(HiveState& st, std::unique_ptr<Key> fresh) {
    if (st.root) GraftVolatile(*st.root, *fresh);
    st.root = std::move(fresh);
}

// Holds the cross-process lock of one hive for a scope.
class HiveLock {
public:
    HiveLock(const std::string& dir, Hive hive) {
        if (!MakeDirs(dir)) return;
        std::string path = dir + "/" + kHiveFiles[hive] + ".lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        int rc;
        do rc = flock(fd_, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~HiveLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
// An open write group: changes apply to the trees at once and each changed hive is saved
// once when the outermost group ends. The cross-process lock of a hive is taken at its first
// change in the group and held to the end, so no other process can replace the file between
// the change and the save (nothing to merge), and readers elsewhere see the old file whole
// until the one rename.
struct WriteGroup {
    int depth = 0;
    std::unique_ptr<HiveLock> locks[kHiveCount];
    bool dirty[kHiveCount] = {};
    std::string dirs[kHiveCount];  // the store folder each lock belongs to
};
WriteGroup g_group;

bool ReadWhole(int fd, std::string* out) {
    out->clear();
    char buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buf, static_cast<size_t>(n));
    }
}

bool WriteWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A file that does not parse is kept for the user under a new name and reported; the hive
// then starts empty. Runs under the hive lock so that only one process moves it.
void SetAside(const std::string& path, const std::string& reason) {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string target = path + ".corrupt-" + stamp;
    struct stat st {};
    for (int n = 2; lstat(target.c_str(), &st) == 0; ++n) target = path + ".corrupt-" + stamp + "-" + std::to_string(n);
    if (rename(path.c_str(), target.c_str()) == 0) {
        std::fprintf(stderr, "settings store: %s is damaged (%s); kept as %s, starting empty\n", path.c_str(),
                     reason.c_str(), target.c_str());
    } else {
        std::fprintf(stderr, "settings store: %s is damaged (%s) and could not be set aside\n", path.c_str(),
                     reason.c_str());
    }
}

enum class LoadResult { Ok, Unreadable, Corrupt };

// Reads the hive file when it differs from what the tree mirrors.
LoadResult Load(HiveState& st, Hive hive, bool locked) {
    std::string path = HivePath(st.dir, hive);
    struct stat sb {};
    if (stat(path.c_str(), &sb) != 0) {
        if (errno != ENOENT) return LoadResult::Unreadable;
        if (st.haveFile || st.stale || !st.root) InstallTree(st, std::make_unique<Key>());
        st.haveFile = false;
        st.stale = false;
        return LoadResult::Ok;
    }
    if (!st.stale && st.haveFile && st.id == IdOf(sb)) return LoadResult::Ok;

    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Load(st, hive, locked) : LoadResult::Unreadable;
    std::string text;
    bool ok = ReadWhole(fd, &text) && fstat(fd, &sb) == 0;
    close(fd);
    if (!ok) return LoadResult::Unreadable;

    auto fresh = std::make_unique<Key>();
    std::string reason;
    if (!ParseHive(text, *fresh, &reason)) {
        if (!locked) return LoadResult::Corrupt;
        SetAside(path, reason);
        InstallTree(st, std::make_unique<Key>());
        st.haveFile = false;
        st.stale = false;
        return LoadResult::Ok;
    }
    InstallTree(st, std::move(fresh));
    st.haveFile = true;
    st.stale = false;
    st.id = IdOf(sb);
    return LoadResult::Ok;
}

HiveState& StateFor(Hive hive) {
    HiveState& st = g_hives[hive];
    std::string dir = StoreDir();
    if (dir != st.dir) {  // the store was pointed elsewhere: forget the old tree entirely
        st.dir = dir;
        st.root.reset();
        st.haveFile = false;
        st.stale = true;
    }
    return st;
}

LONG Refresh(HiveState& st, Hive hive, bool locked) {
    switch (Load(st, hive, locked)) {
        case LoadResult::Ok:
            return ERROR_SUCCESS;
        case LoadResult::Unreadable:
            return static_cast<LONG>(ERROR_CANTREAD);
        case LoadResult::Corrupt: {
            HiveLock lock(st.dir, hive);
            if (!lock.Held()) return static_cast<LONG>(ERROR_CANTREAD);
            return Refresh(st, hive, true);
        }
    }
    return static_cast<LONG>(ERROR_CANTREAD);
}

// Temporary files left by a save that never finished. Only called under the hive lock, when
// no save of any process is in flight, so every one of them is stale. A directory read is
// small beside the syncs of a save, so it runs before each one.
void SweepTemps(HiveState& st, Hive hive) {
    std::string prefix = std::string(kHiveFiles[hive]) + ".txt.tmp-";
    DIR* d = opendir(st.dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        if (std::string_view(e->d_name).substr(0, prefix.size()) == prefix) unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

bool Save(HiveState& st, Hive hive) {
    if (!MakeDirs(st.dir)) return false;
    std::string path = HivePath(st.dir, hive);
    std::string temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(++g_tempCounter);
    std::string text = SerializeHive(*st.root);

    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteWhole(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && g_saveHook) g_saveHook(temp.c_str());
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    // The rename itself must reach the disk before the change counts as saved.
    if (int dfd = open(st.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    struct stat sb {};
    if (stat(path.c_str(), &sb) != 0) return false;
    st.id = IdOf(sb);
    st.haveFile = true;
    return true;
}

}  // namespace

std::mutex& StoreLock() {
    static std::mutex lock;
    return lock;
}

Key* ReadHive(Hive hive, LONG* error) {
    HiveState& st = StateFor(hive);
    LONG rc = Refresh(st, hive, false);
    if (rc != ERROR_SUCCESS) {
        *error = rc;
        return nullptr;
    }
    return st.root.get();
}

namespace {

// A change inside a write group: under the group's hold of the hive lock, saved at the end.
LONG ChangeInGroup(HiveState& st, Hive hive, HiveChange& change) {
    if (g_group.locks[hive] && g_group.dirs[hive] != st.dir) return static_cast<LONG>(ERROR_CANTWRITE);
    if (!g_group.locks[hive]) {
        auto lock = std::make_unique<HiveLock>(st.dir, hive);
        if (!lock->Held()) return static_cast<LONG>(ERROR_CANTWRITE);
        g_group.locks[hive] = std::move(lock);
        g_group.dirs[hive] = st.dir;
        SweepTemps(st, hive);
    }
    if (LONG rc = Refresh(st, hive, true); rc != ERROR_SUCCESS) return rc;
    bool persist = false;
    LONG rc = change.Apply(*st.root, &persist);
    if (rc == ERROR_SUCCESS && persist) g_group.dirty[hive] = true;
    return rc;
}

}  // namespace

void BeginWriteGroup() {
    ++g_group.depth;
}

LONG EndWriteGroup() {
    if (g_group.depth <= 0) return static_cast<LONG>(ERROR_INVALID_FUNCTION);
    if (--g_group.depth > 0) return ERROR_SUCCESS;
    LONG result = ERROR_SUCCESS;
    for (int h = 0; h < kHiveCount; ++h) {
        const Hive hive = static_cast<Hive>(h);
        if (g_group.dirty[h]) {
            HiveState& st = g_hives[h];
            // The folder moved under the group: the tree no longer belongs to the held file.
            if (st.dir != g_group.dirs[h] || !Save(st, hive)) {
                st.stale = true;  // memory holds changes the file lacks: read the file again
                result = static_cast<LONG>(ERROR_CANTWRITE);
            }
        }
        g_group.dirty[h] = false;
        g_group.locks[h].reset();
        g_group.dirs[h].clear();
    }
    return result;
}

LONG ChangeHiveImpl(Hive hive, HiveChange& change) {
    HiveState& st = StateFor(hive);
    if (g_group.depth > 0) return ChangeInGroup(st, hive, change);
    HiveLock lock(st.dir, hive);
    if (!lock.Held()) return static_cast<LONG>(ERROR_CANTWRITE);
    SweepTemps(st, hive);
    if (LONG rc = Refresh(st, hive, true); rc != ERROR_SUCCESS) return rc;
    bool persist = false;
    LONG rc = change.Apply(*st.root, &persist);
    if (rc == ERROR_SUCCESS && persist && !Save(st, hive)) {
        st.stale = true;  // memory holds a change the file lacks: read the file again
        return static_cast<LONG>(ERROR_CANTWRITE);
    }
    return rc;
}

void SetSaveHookForTesting(void (*hook)(const char*)) {
    std::lock_guard<std::mutex> guard(StoreLock());
    g_saveHook = hook;
}

void ForgetHivesForTesting() {
    std::lock_guard<std::mutex> guard(StoreLock());
    // A forked child starts outside its parent's write group (the parent keeps its locks).
    g_group.depth = 0;
    for (int h = 0; h < kHiveCount; ++h) {
        g_group.locks[h].reset();
        g_group.dirty[h] = false;
        g_group.dirs[h].clear();
    }
    for (HiveState& st : g_hives) {
        st.root.reset();
        st.haveFile = false;
        st.stale = true;
    }
}

}  // namespace kwplat::reg
