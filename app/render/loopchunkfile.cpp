// Byte access for the loop chunk code: positioned POSIX reads and writes with fsync, and a
// memory image with failure injection. Called from the loader or save paths, never on a
// rendering thread.
#include "app/render/loopchunkfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Gives the chunk code a byte cursor over a descriptor or a vector. Each object keeps its own
// position, which successful reads and writes advance and Seek merely sets, so a bad position
// shows up only at the next access. The descriptor variant uses positioned calls and leaves the
// descriptor's own offset alone, looping over partial transfers and interrupted calls.
bool LoopChunkFdFile::Read(void* buf, uint32_t n, uint32_t* got) {
    uint32_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, static_cast<uint8_t*>(buf) + done, n - done, static_cast<off_t>(pos_ + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            *got = done;
            pos_ += done;
            return false;
        }
        // End of file is not an error: the call succeeds with fewer bytes.
        if (r == 0) break;
        done += static_cast<uint32_t>(r);
    }
    *got = done;
    pos_ += done;
    return true;
}

bool LoopChunkFdFile::Write(const void* buf, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        const ssize_t r =
            ::pwrite(fd_, static_cast<const uint8_t*>(buf) + done, n - done, static_cast<off_t>(pos_ + done));
        if (r < 0 && errno == EINTR) continue;
        // The position stays put on failure, although earlier passes may already have stored
        // bytes.
        if (r <= 0) return false;
        done += static_cast<uint32_t>(r);
    }
    pos_ += done;
    return true;
}

bool LoopChunkFdFile::Seek(uint64_t pos) {
    pos_ = pos;
    return true;
}

uint64_t LoopChunkFdFile::Size() const {
    struct stat st {};
    // A failed fstat reads as an empty file.
    return ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool LoopChunkFdFile::Truncate(uint64_t size) { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

bool LoopChunkFdFile::Sync() { return ::fsync(fd_) == 0; }

bool LoopChunkMemFile::Read(void* buf, uint32_t n, uint32_t* got) {
    const uint64_t avail = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
    uint64_t take = std::min<uint64_t>(n, avail);
    bool ok = true;
    // With a budget of 10, a read of 16 available bytes delivers 10 and returns false.
    if (take > readBudget) {
        take = readBudget;
        ok = false;
    }
    readBudget -= take;
    if (take) std::memcpy(buf, bytes_.data() + pos_, take);
    pos_ += take;
    *got = static_cast<uint32_t>(take);
    return ok;
}

bool LoopChunkMemFile::Write(const void* buf, uint32_t n) {
    if (n > writeBudget) return false;
    writeBudget -= n;
    // Writing past the end fills any gap with zeros.
    if (pos_ + n > bytes_.size()) bytes_.resize(pos_ + n);
    std::memcpy(bytes_.data() + pos_, buf, n);
    pos_ += n;
    return true;
}

bool LoopChunkMemFile::Seek(uint64_t pos) {
    pos_ = pos;
    return true;
}

bool LoopChunkMemFile::Truncate(uint64_t size) {
    bytes_.resize(size);
    return true;
}
