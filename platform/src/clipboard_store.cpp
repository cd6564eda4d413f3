// The clipboard store shared by the user's processes: a folder only the user can enter
// ($XDG_RUNTIME_DIR/vantorel-clipboard, else vantorel-clipboard-<uid> in the temporary folder),
// a lock file held while a process has the clipboard open, and the clipboard file, replaced
// whole by rename so that a reader never sees half of it. Not the clipboard's rules (clipboard.cpp)
// nor the requests between processes (clipboard_link.cpp). Load: a few calls per user command.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/src/clipboard_internal.h"

namespace kwplat::clip {
namespace {

constexpr uint32_t kMagic = 0x4243574Bu;  // "KWCB"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxEntries = 4096;
constexpr size_t kMaxName = 255;

int g_lockFd = -1;

// A folder that is ours alone: a real directory (not a link), owned by us, closed to others.
bool SafeDir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    return (st.st_mode & 077) == 0;
}

}  // namespace

const std::string& StoreDir() {
    static const std::string dir = [] {
        std::string d;
        if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
            d = std::string(run) + "/vantorel-clipboard";
        } else {
            const char* tmp = std::getenv("TMPDIR");
            d = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantorel-clipboard-" + std::to_string(getuid());
        }
        return SafeDir(d) ? d : std::string();
    }();
    return dir;
}

bool StoreLock() {
    const std::string& dir = StoreDir();
    if (dir.empty()) return true;  // process-local clipboard: nothing to share
    if (g_lockFd < 0) {
        g_lockFd = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (g_lockFd < 0) return false;
    }
    // Another process holds the clipboard only for the length of one command; wait that long.
    for (int tries = 0; tries < 100; ++tries) {
        if (flock(g_lockFd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void StoreUnlock() {
    if (g_lockFd >= 0) flock(g_lockFd, LOCK_UN);
}

static bool ReadAll(const std::string& path, std::vector<uint8_t>& out) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return true;
}

bool StoreRead(Snapshot& out) {
    out = Snapshot{};
    const std::string& dir = StoreDir();
    if (dir.empty()) return false;
    std::vector<uint8_t> bytes;
    if (!ReadAll(dir + "/clip", bytes)) return true;  // nothing copied yet
    Snapshot s;
    if (Decode(bytes.data(), bytes.size(), s)) out = std::move(s);
    return true;
}

bool StoreWrite(const Snapshot& snap) {
    const std::string& dir = StoreDir();
    if (dir.empty()) return false;
    std::vector<uint8_t> bytes = Encode(snap);
    std::string tmp = dir + "/clip." + std::to_string(getpid()) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += size_t(n);
    }
    bool ok = at == bytes.size() && close(fd) == 0;
    if (!ok || rename(tmp.c_str(), (dir + "/clip").c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

uint32_t StoreSequence() {
    const std::string& dir = StoreDir();
    if (dir.empty()) return 0;
    std::vector<uint8_t> bytes;
    if (!ReadAll(dir + "/clip", bytes) || bytes.size() < 12) return 0;
    return uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 | uint32_t(bytes[11]) << 24;
}

// ---- File layout ------------------------------------------------------------------------------
// magic, version, sequence, owner pid (u32 each), owner window (u64), desktop text (u32 length,
// bytes), entry count (u32); per entry: standard id or 0 (u32), name (u16 length, bytes), flags
// (u32, 1 = delayed), data (u64 length, bytes).

namespace {

class Writer {
public:
    void U16(uint32_t v) { for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i))); }
    void U32(uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
    void U64(uint64_t v) { for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i))); }
    void Bytes(const void* p, size_t n) { b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); }
    std::vector<uint8_t> b;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool U(uint64_t& v, int bytes) {
        if (n_ - at_ < size_t(bytes)) return false;
        v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(p_[at_ + i]) << (8 * i);
        at_ += size_t(bytes);
        return true;
    }
    bool Bytes(size_t n, const uint8_t*& out) {
        if (n_ - at_ < n) return false;
        out = p_ + at_;
        at_ += n;
        return true;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

}  // namespace

std::vector<uint8_t> Encode(const Snapshot& s) {
    Writer w;
    w.U32(kMagic);
    w.U32(kVersion);
    w.U32(s.seq);
    w.U32(s.ownerPid);
    w.U64(s.ownerHwnd);
    w.U32(uint32_t(s.desktopText.size()));
    w.Bytes(s.desktopText.data(), s.desktopText.size());
    w.U32(uint32_t(s.entries.size()));
    for (const Entry& e : s.entries) {
        w.U32(e.name.empty() ? e.id : 0);
        w.U16(uint32_t(e.name.size()));
        w.Bytes(e.name.data(), e.name.size());
        w.U32(e.delayed ? 1 : 0);
        w.U64(e.bytes.size());
        w.Bytes(e.bytes.data(), e.bytes.size());
    }
    return std::move(w.b);
}

bool Decode(const uint8_t* p, size_t n, Snapshot& out) {
    Reader r(p, n);
    uint64_t magic, version, seq, pid, hwnd, textLen, count;
    const uint8_t* at;
    if (!r.U(magic, 4) || magic != kMagic || !r.U(version, 4) || version != kVersion || !r.U(seq, 4) ||
        !r.U(pid, 4) || !r.U(hwnd, 8) || !r.U(textLen, 4) || !r.Bytes(textLen, at))
        return false;
    out.seq = uint32_t(seq);
    out.ownerPid = uint32_t(pid);
    out.ownerHwnd = hwnd;
    out.desktopText.assign(reinterpret_cast<const char*>(at), textLen);
    if (!r.U(count, 4) || count > kMaxEntries) return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t id, nameLen, flags, size;
        Entry e;
        if (!r.U(id, 4) || !r.U(nameLen, 2) || nameLen > kMaxName || !r.Bytes(nameLen, at)) return false;
        e.name.assign(reinterpret_cast<const char*>(at), nameLen);
        if (!r.U(flags, 4) || !r.U(size, 8) || !r.Bytes(size, at)) return false;
        if (e.name.empty()) {
            if (id == 0 || id >= 0xC000) return false;  // a standard id, or a name
            e.id = UINT(id);
        } else {
            e.id = FormatIdOfName(e.name);
            if (!e.id) return false;
        }
        e.delayed = (flags & 1) != 0;
        e.bytes.assign(at, at + size);
        out.entries.push_back(std::move(e));
    }
    return true;
}

}  // namespace kwplat::clip
