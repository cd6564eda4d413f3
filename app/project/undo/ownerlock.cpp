// Open-file-description locks on lock files: released by the system when the last descriptor
// goes, so when the owning process ends however it ends, which is what makes a crashed run's
// files recognisable; unlike process record locks they conflict within one process too.
#include "app/project/undo/ownerlock.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

bool TryLock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

bool OwnerLock_Hold(const char* path) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (!TryLock(fd)) {
        close(fd);
        return false;
    }
    return true;  // the descriptor stays open: closing it would drop the lock
}

bool OwnerLock_IsAbandoned(const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool abandoned = TryLock(fd);
    if (abandoned) unlink(path);
    close(fd);
    return abandoned;
}
