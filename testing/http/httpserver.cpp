/*
 * Runs a loopback HTTP/1.1 server inside the test process, and also reads the process's memory
 * figures from /proc and makes certificates with the openssl tool. The constructor binds the
 * socket and starts a thread that accepts connections. Each accepted connection gets a worker
 * thread, which reads one request, records it, calls the handler and writes the reply. The request
 * and worker lists are guarded by lock_, while the stop flag and abort count are atomics. The
 * handler runs on the worker threads, so overlapping connections call it concurrently.
 */
#include "testing/http/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kwtest {

namespace {

// One accepted connection, plain when ssl is null. It frees nothing itself: Serve releases both
// handles.
struct Conn {
    int fd;
    SSL* ssl;
    int Read(char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(recv(fd, buf, n, 0)); }
    // Loops because send may take only part of the data. The first failed write ends it with
    // false; n of 0 writes nothing and gives true.
    bool WriteAll(const char* data, size_t n) {
        while (n > 0) {
            const int w =
                ssl ? SSL_write(ssl, data, static_cast<int>(n)) : static_cast<int>(send(fd, data, n, MSG_NOSIGNAL));
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
};

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 304:
            return "Not Modified";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

HttpServer::HttpServer(HttpHandler handler, std::string certFile, std::string keyFile)
    : handler_(std::move(handler)), cert_(std::move(certFile)), key_(std::move(keyFile)) {
    // TLS writes depend on this, as SSL_write has no counterpart to MSG_NOSIGNAL. The setting
    // holds for the whole process.
    signal(SIGPIPE, SIG_IGN);  // a client that goes away is a failed write, not the end
    // A certificate name alone selects TLS. If loading fails, ctx_ stays null: Url still says
    // https, and Serve closes each connection without a reply.
    if (!cert_.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (ctx && SSL_CTX_use_certificate_chain_file(ctx, cert_.c_str()) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, key_.c_str(), SSL_FILETYPE_PEM) == 1) {
            ctx_ = ctx;
        } else if (ctx) {
            SSL_CTX_free(ctx);
        }
    }
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so the number is known only from getsockname after
    // bind.
    addr.sin_port = 0;
    bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listenFd_, 16);
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop and its workers read listenFd_ and ctx_ without a lock.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
    // The order matters: the flag ends the accept loop, and only after its join can no worker be
    // added. The descriptor is closed after that join, so the loop never polls a reused number.
    stop_ = true;
    shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    close(listenFd_);
    std::vector<std::thread> workers;
    {
        // The list is swapped out so that the joins run without lock_; a worker needs that lock to
        // record its request and would otherwise deadlock with the join.
        std::lock_guard<std::mutex> g(lock_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpServer::Url(const std::string& path) const {
    return std::string(cert_.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpServer::Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

void HttpServer::AcceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 100 ms limit makes the loop look at stop_ again even when no client connects.
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> g(lock_);
        // Finished threads stay in the list until the destructor joins them.
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void HttpServer::Serve(int fd) {
    Conn c{fd, nullptr};
    if (!cert_.empty()) {
        if (!ctx_) {
            close(fd);
            return;
        }
        c.ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(c.ssl, fd);
        if (SSL_accept(c.ssl) != 1) {
            SSL_free(c.ssl);
            close(fd);
            return;
        }
    }
    std::string data;
    char buf[16384];
    size_t headerEnd;
    bool ok = true;
    // Searches all the data after each read, so a blank line split between two reads is still
    // found. Body bytes may arrive in the same read and stay in data after headerEnd.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const int n = c.Read(buf, sizeof buf);
        if (n <= 0) {
            ok = false;
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    if (ok) {
        HttpRequest req;
        const std::string head = data.substr(0, headerEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t sp1 = requestLine.find(' ');
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // 4: "/a".
        const size_t sp2 = requestLine.rfind(' ');
        req.method = requestLine.substr(0, sp1);
        req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            // head stops before the blank line, so its last header line has no line break of its
            // own.
            if (e == std::string::npos) e = head.size();
            const std::string line = head.substr(pos, e - pos);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                std::string value = line.substr(colon + 1);
                // A value of nothing but spaces finds npos here, and the erase then empties it.
                value.erase(0, value.find_first_not_of(' '));
                // A repeated header keeps its last value.
                req.headers[name] = value;
            }
            pos = e + 2;
        }
        // Without the header the text is empty and want is 0, leaving just the body bytes that
        // came with the headers.
        const size_t want = static_cast<size_t>(std::strtoull(req.Header("content-length").c_str(), nullptr, 10));
        req.body = data.substr(headerEnd + 4);
        while (req.body.size() < want) {
            const int n = c.Read(buf, sizeof buf);
            // A client that stops early still has its shortened request recorded and answered.
            if (n <= 0) break;
            req.body.append(buf, static_cast<size_t>(n));
        }
        {
            // Recorded before the handler runs, and the lock is released first, so the handler may
            // take its time or call Requests itself.
            std::lock_guard<std::mutex> g(lock_);
            requests_.push_back(req);
        }
        HttpResponse resp = handler_(req);
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) + "\r\n";
        for (const auto& [name, value] : resp.headers) out += name + ": " + value + "\r\n";
        if (resp.contentLength && resp.status != 304)
            out += "Content-Length: " + std::to_string(resp.body.size() + resp.fillBytes) + "\r\n";
        out += "Connection: close\r\n\r\n";
        bool sent = c.WriteAll(out.data(), out.size());
        // With chunk 0 the body goes out in one piece. A body of 10 bytes and a chunk of 4 gives
        // pieces of 4, 4 and 2, with the pause before the second and third.
        const size_t step = resp.chunk ? resp.chunk : std::max<size_t>(resp.body.size(), 1);
        for (size_t at = 0; sent && at < resp.body.size(); at += step) {
            if (at > 0 && resp.chunkDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(resp.chunkDelayMs));
            if (stop_) {
                sent = false;
                break;
            }
            sent = c.WriteAll(resp.body.data() + at, std::min(step, resp.body.size() - at));
        }
        if (sent && resp.fillBytes) {
            // One block is sent repeatedly, so memory use doesn't grow with fillBytes: 100000
            // bytes go out as 65536 and then 34464.
            const std::string block(65536, 'x');
            for (unsigned long long left = resp.fillBytes; sent && left > 0 && !stop_;) {
                const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
                sent = c.WriteAll(block.data(), n);
                left -= n;
            }
            if (stop_) sent = false;
        }
        // Replies cut short by the server's own stop count here too, not just failed writes.
        if (!sent) ++aborted_;
    }
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        // SSL_set_fd leaves the descriptor with the caller, so it still has to be closed below.
        SSL_free(c.ssl);
    }
    close(fd);
}

namespace {

unsigned long long StatusKb(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    unsigned long long kb = 0;
    const size_t n = std::strlen(field);
    while (fgets(line, sizeof line, f)) {
        // The colon check keeps a field from matching a longer name that begins with it. A missing
        // file or field gives 0.
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::strtoull(line + n + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return kb;
}

}  // namespace

bool ResetPeakMemory() {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = fputs("5", f) >= 0;
    // fputs only fills the buffer; a refusal by the kernel shows up when fclose flushes it, so
    // both results count.
    return fclose(f) == 0 && ok;
}

unsigned long long PeakMemoryBytes() {
    return StatusKb("VmHWM") * 1024;
}

unsigned long long CurrentMemoryBytes() {
    return StatusKb("VmRSS") * 1024;
}

// Fills in the paths even when it fails. The folder must already exist. The steps are chained with
// &&, so the first failure decides the result. The subjectAltName is passed when signing because
// clients match an IP address against it.
bool MakeTestAuthority(const std::string& dir, TestAuthority* out) {
    out->caFile = dir + "/ca.pem";
    out->certFile = dir + "/server.pem";
    out->keyFile = dir + "/server.key";
    const std::string q = "'";
    const std::string ext = dir + "/san.ext";
    const std::string script =
        "cd " + q + dir + q +
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj /CN=TestAuthority >/dev/null 2>&1 && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj /CN=127.0.0.1 >/dev/null 2>&1 && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile san.ext >/dev/null 2>&1";
    return std::system(script.c_str()) == 0;
}

}  // namespace kwtest
