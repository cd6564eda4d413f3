// Open-file-description locks on lock files: released by the system when the last descriptor
// goes, so when the owning process ends however it ends, which is what makes a crashed run's
// files recognisable; unlike process record locks they conflict within one process too.
#include "app/base/ownerlock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/filelocks.h"

namespace {

std::mutex g_heldLock;
std::map<std::string, int>& Held() {
    static std::map<std::string, int> held;
    return held;
}

// The owner's lock covers the file up to the platform's share range (platform/filelocks.h), so
// the file's own handles neither refuse it nor look like an owner.
struct flock OwnerRange() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = kPlatformShareLockStart;
    return lock;
}

bool TryLock(int fd) {
    struct flock lock = OwnerRange();
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The locked descriptor is still the file at path: another process's sweep may have removed
// an unlocked file between our open and our lock.
bool StillThere(int fd, const char* path) {
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_ino == named.st_ino &&
           held.st_dev == named.st_dev;
}

}  // namespace

bool OwnerLock_Hold(const char* path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        if (!TryLock(fd)) {
            close(fd);
            return false;
        }
        if (!StillThere(fd, path)) {
            close(fd);
            continue;
        }
        std::lock_guard<std::mutex> hold(g_heldLock);
        Held()[path] = fd;  // the descriptor stays open: closing it would drop the lock
        return true;
    }
    return false;
}

void OwnerLock_Release(const char* path) {
    std::lock_guard<std::mutex> hold(g_heldLock);
    auto it = Held().find(path);
    if (it == Held().end()) return;
    unlink(path);
    close(it->second);
    Held().erase(it);
}

bool OwnerLock_IsAbandoned(const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool abandoned = TryLock(fd);
    if (abandoned) unlink(path);
    close(fd);
    return abandoned;
}

bool OwnerLock_IsHeld(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock = OwnerRange();
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held;
}
