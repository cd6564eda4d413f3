// Requests between processes about the shared clipboard: a process that owns it listens on a
// local socket in the store folder; another process asks it to render a delayed format (and
// waits for the bytes) or tells it that the clipboard was emptied (no answer). Only processes
// of the same user are served. Not the store (clipboard_store.cpp). Load: one request per paste.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/src/clipboard_internal.h"

namespace kwplat::clip {

const std::string& StoreDir();

namespace {

constexpr uint64_t kMaxRendered = uint64_t(1) << 30;
// How long a reader waits for the owner's whole answer. The owner itself gives its window
// 10 s to render; a little more covers the transfer.
std::atomic<int> g_answerLimitMs{15000};
using Clock = std::chrono::steady_clock;

std::string SocketPath(uint32_t pid) { return StoreDir() + "/o" + std::to_string(pid) + ".sock"; }

bool SendAll(int fd, const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    while (n) {
        ssize_t k = send(fd, b, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        b += k;
        n -= size_t(k);
    }
    return true;
}

bool RecvAll(int fd, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        ssize_t k = recv(fd, b, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        b += k;
        n -= size_t(k);
    }
    return true;
}

bool PeerIsUs(int fd) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

int Connect(uint32_t pid) {
    std::string path = SocketPath(pid);
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A hung owner must not freeze the asking program: give up after a while.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !PeerIsUs(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Request: kind (u8: 'R' render, 'D' lost ownership), standard id (u32), name length (u32), name.
// Answer to 'R': found (u8), length (u32 low, u32 high), bytes.
void Serve(int fd) {
    uint8_t head[9];
    if (!PeerIsUs(fd) || !RecvAll(fd, head, sizeof head)) return;
    uint32_t id = GetU32(head + 1), nameLen = GetU32(head + 5);
    if (nameLen > 255) return;
    std::string name(nameLen, '\0');
    if (nameLen && !RecvAll(fd, name.data(), nameLen)) return;
    if (head[0] == 'D') {
        ServeLostOwnership();
        return;
    }
    if (head[0] != 'R') return;
    UINT local = name.empty() ? id : FormatIdOfName(name);
    std::vector<uint8_t> bytes;
    bool ok = local && ServeRender(local, bytes);
    uint8_t answer[9] = {uint8_t(ok ? 1 : 0)};
    PutU32(answer + 1, uint32_t(bytes.size()));
    PutU32(answer + 5, uint32_t(uint64_t(bytes.size()) >> 32));
    if (SendAll(fd, answer, sizeof answer)) SendAll(fd, bytes.data(), bytes.size());
}

void ListenLoop(int listener) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        Serve(fd);
        close(fd);
    }
}

// Receives n bytes before the deadline: an owner that hangs, or that hands its answer out a byte
// at a time, is given up on as a whole, not per call.
bool RecvBefore(int fd, void* p, size_t n, Clock::time_point deadline) {
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        const int r = poll(&pfd, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t k = recv(fd, b, n, MSG_DONTWAIT);
        if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (k <= 0) return false;
        b += k;
        n -= size_t(k);
    }
    return true;
}

bool Exchange(uint32_t pid, char kind, const std::string& name, UINT id, std::vector<uint8_t>* out) {
    int fd = Connect(pid);
    if (fd < 0) return false;
    std::vector<uint8_t> req(9 + name.size());
    req[0] = uint8_t(kind);
    PutU32(req.data() + 1, id);
    PutU32(req.data() + 5, uint32_t(name.size()));
    memcpy(req.data() + 9, name.data(), name.size());
    bool ok = SendAll(fd, req.data(), req.size());
    if (ok && out) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(g_answerLimitMs.load());
        uint8_t answer[9];
        ok = RecvBefore(fd, answer, sizeof answer, deadline) && answer[0] == 1;
        uint64_t size = ok ? (uint64_t(GetU32(answer + 1)) | uint64_t(GetU32(answer + 5)) << 32) : 0;
        ok = ok && size <= kMaxRendered;
        // The buffer grows with what arrives, never to a size the owner only announced.
        out->clear();
        constexpr size_t kPiece = size_t(1) << 20;
        while (ok && out->size() < size) {
            const size_t have = out->size();
            const size_t piece = std::min<uint64_t>(kPiece, size - have);
            out->resize(have + piece);
            ok = RecvBefore(fd, out->data() + have, piece, deadline);
        }
        if (!ok) out->clear();
    }
    close(fd);
    return ok;
}

}  // namespace

void EnsureListener() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (StoreDir().empty()) return;
        std::string path = SocketPath(uint32_t(getpid()));
        sockaddr_un addr{};
        if (path.size() >= sizeof addr.sun_path) return;
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        unlink(path.c_str());  // left by an earlier process with the same id
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
            close(fd);
            return;
        }
        std::thread(ListenLoop, fd).detach();
    });
}

bool RemoteRender(uint32_t pid, const std::string& formatName, UINT standardId, std::vector<uint8_t>& out) {
    return Exchange(pid, 'R', formatName, formatName.empty() ? standardId : 0, &out);
}

void RemoteLostOwnership(uint32_t pid) { Exchange(pid, 'D', std::string(), 0, nullptr); }

void SetRemoteAnswerLimit(int milliseconds) { g_answerLimitMs = milliseconds; }

}  // namespace kwplat::clip
