// A small HTTP/1.1 server for tests: it listens on 127.0.0.1 at a free port, answers each
// connection with one response from the test's handler and closes it. With a certificate and
// key it speaks TLS. MakeTestAuthority writes a certificate authority and a server certificate
// for 127.0.0.1 (made with the openssl tool at test time).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kwtest {

struct HttpRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string Header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
    bool HasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool contentLength = true;  // false: the body ends where the connection closes
    size_t chunk = 0;           // send the body in pieces of this size...
    int chunkDelayMs = 0;       // ...with this pause between them
    // This many bytes of 'x' after the body, made as they are sent (replies too large to
    // hold); the length counts them. Sending stops when the client goes away.
    unsigned long long fillBytes = 0;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
public:
    // certFile and keyFile empty: plain HTTP.
    explicit HttpServer(HttpHandler handler, std::string certFile = {}, std::string keyFile = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://..." followed by path.
    std::string Url(const std::string& path) const;
    std::vector<HttpRequest> Requests();
    // Connections whose client went away before the whole body was sent.
    int AbortedResponses() const { return aborted_.load(); }

private:
    void AcceptLoop();
    void Serve(int fd);

    HttpHandler handler_;
    std::string cert_, key_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> aborted_{0};
    std::thread acceptThread_;
    std::mutex lock_;
    std::vector<std::thread> workers_;
    std::vector<HttpRequest> requests_;
};

struct TestAuthority {
    std::string caFile;    // the authority's certificate (PEM), to be trusted by the client
    std::string certFile;  // the server's certificate for 127.0.0.1
    std::string keyFile;
};

// The process's resident memory: its peak since the last reset, and now (bytes). Tests of
// replies too large to hold measure what reading them cost. Reset is false where the system
// cannot reset the peak (the peak then counts from the start of the process).
bool ResetPeakMemory();
unsigned long long PeakMemoryBytes();
unsigned long long CurrentMemoryBytes();

// Makes the files in dir; false when the openssl tool failed.
bool MakeTestAuthority(const std::string& dir, TestAuthority* out);

}  // namespace kwtest
