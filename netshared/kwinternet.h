// The internet client of the network components: an HTTP session (CKwInet) with one worker
// thread that runs one request at a time (GET, POST, multipart upload of a local file) and
// its response (CKwHttpResponse: status, headers, content type, length, body in memory or in
// a file). Callers queue a request, then wait for it or take WM_KWINET_COMPLETE, and collect
// the result with GetResult. Progress goes out through two byte counters, WM_KWINET_PROGRESS
// and pulses of the done event; cancel takes effect after the chunk in progress.
#pragma once

#include <atomic>

#include "platform/sync.h"
#include "platform/types.h"

constexpr UINT WM_KWINET_COMPLETE = 0x0F00;
constexpr UINT WM_KWINET_PROGRESS = 0x0F01;

constexpr DWORD INET_CMD_QUIT = 100;
constexpr DWORD INET_CMD_GET = 300;
constexpr DWORD INET_CMD_POST = 301;
constexpr DWORD INET_CMD_POST_MULTIPART = 302;

// Largest body taken into memory; larger ones fail with E_OUTOFMEMORY (a file response has
// no such limit).
constexpr DWORD KWINET_MAX_MEMORY_BODY = 64u * 1024 * 1024;
// What each kind of request may take: its body's size, its whole time, and where its redirects
// may go (KW_REDIRECT_ of the internet calls). A request past them fails with
// KWNET_E_TOOLARGE, KWNET_E_SENDTIMEOUT or KWNET_E_REDIRECT.
struct KwInetLimits {
    ULONGLONG maxBody;
    DWORD timeLimitMs;
    DWORD redirects;
};
// Provider lists and the answers of provider services: small, on the provider's origin.
constexpr KwInetLimits KWINET_LIMITS_LIST = {1024 * 1024, 60000, 1};
// Provider archives: pictures and pages of one provider.
constexpr KwInetLimits KWINET_LIMITS_ARCHIVE = {16u * 1024 * 1024, 180000, 1};
// Usage reports: the answer is not read.
constexpr KwInetLimits KWINET_LIMITS_REPORT = {64 * 1024, 30000, 1};
// The answer to an upload: a page address; the upload itself is bounded by its file.
constexpr KwInetLimits KWINET_LIMITS_UPLOAD = {1024 * 1024, 0, 1};
// Without a setting (no limit of size or time; https stays https).
constexpr KwInetLimits KWINET_LIMITS_DEFAULT = {0, 0, 0};
// Steps in which a memory body of unknown length grows.
constexpr DWORD KWINET_BODY_STEP = 8192;
// Upload pieces handed to the connection, and the file reads that feed them.
constexpr DWORD KWINET_UPLOAD_PIECE = 7300;
constexpr DWORD KWINET_UPLOAD_READ = 131072;

class CKwHttpResponse {
public:
    CKwHttpResponse();
    virtual ~CKwHttpResponse();
    CKwHttpResponse(const CKwHttpResponse&) = delete;
    CKwHttpResponse& operator=(const CKwHttpResponse&) = delete;

    // The body (null when none) and the content length.
    const BYTE* GetBody(DWORD* length) const;
    LONG AddRef();
    LONG Release();

    DWORD statusCode = 0;
    char* rawHeaders = nullptr;
    char* contentType = nullptr;
    DWORD contentLength = 0;
    BYTE* body = nullptr;
    char* responseFile = nullptr;

private:
    LONG refs_ = 1;
};

struct CKwInetBase {
    virtual ~CKwInetBase() = default;
    CRITICAL_SECTION lock{};
    HRESULT result = E_FAIL;
    CKwHttpResponse* response = nullptr;
    HWND notifyWindow = nullptr;
    HANDLE doneEvent = nullptr;
    HANDLE commandEvent = nullptr;
    bool cancel = false;
    bool busy = false;
    DWORD command = 0;
    HANDLE workerThread = nullptr;
    DWORD workerThreadId = 0;
    LONG refs = 1;
    // Written by the worker, read by the caller's thread.
    std::atomic<ULONGLONG> bytesTransferred{0};
    std::atomic<ULONGLONG> bytesExpected{0};
    bool initialised = false;
};

class CKwInet : public CKwInetBase {
public:
    CKwInet();
    ~CKwInet() override;
    CKwInet(const CKwInet&) = delete;
    CKwInet& operator=(const CKwInet&) = delete;

    HRESULT Open(const char* agent);
    HRESULT Get(const char* url, const char* acceptTypes, const char* headers, const char* responseFile);
    HRESULT Post(const char* url, const char* acceptTypes, const char* headers, const void* body, DWORD bodySize,
                 const char* responseFile);
    // body: a whole multipart/form-data body whose first line is the boundary line; the file
    // goes in as one more part (field `field`) in front of the closing boundary.
    HRESULT PostMultipart(const char* url, const char* acceptTypes, const char* headers, const void* body,
                          DWORD bodySize, const char* uploadFile, const char* field, const char* responseFile);
    HRESULT SetNotifyWindow(HWND window);
    // The limits of the requests queued from now on.
    HRESULT SetLimits(const KwInetLimits& limits);
    // Waits until the request has finished (progress pulses do not end the wait).
    HRESULT WaitForCompletion(DWORD milliseconds);
    // Waits once: the end of the request or the next progress pulse.
    HRESULT Wait(DWORD milliseconds);
    // The caller takes over the response.
    HRESULT GetResult(HRESULT* result, CKwHttpResponse** response);
    HRESULT GetProgress(ULONGLONG* transferred, ULONGLONG* expected);
    HRESULT CancelRequest();
    LONG AddRef();
    LONG Release();

private:
    static DWORD WINAPI WorkerThread(LPVOID self);
    HRESULT Queue(DWORD command, const char* url, const char* acceptTypes, const char* headers, const void* body,
                  DWORD bodySize, const char* uploadFile, const char* field, const char* responseFile);
    HRESULT RunRequest(void* internet, DWORD command, CKwHttpResponse** out);
    HRESULT SendMultipart(void* request);
    HRESULT FillResponse(CKwHttpResponse* response, void* request, bool countProgress);
    HRESULT ReadBodyToMemory(CKwHttpResponse* response, void* request, bool lengthKnown, bool countProgress);
    HRESULT ReadBodyToFile(CKwHttpResponse* response, void* request, bool lengthKnown, bool countProgress);
    void Progress(DWORD bytes);
    void FreeRequest();
    bool Cancelled();

    bool open_ = false;
    char* agent_ = nullptr;
    char* url_ = nullptr;
    DWORD urlLength_ = 0;
    char* acceptTypes_ = nullptr;
    char* headers_ = nullptr;
    char* responseFile_ = nullptr;
    BYTE* body_ = nullptr;
    DWORD bodySize_ = 0;
    char* uploadFile_ = nullptr;
    char* field_ = nullptr;
    KwInetLimits limits_ = KWINET_LIMITS_DEFAULT;     // for the next request
    KwInetLimits runLimits_ = KWINET_LIMITS_DEFAULT;  // of the request queued
};

// The content type that goes with a file's extension: the classes key's "Content Type" value,
// else the system's list of types (/etc/mime.types), else "application/octet-stream".
// 0x8004E03C when it does not fit the buffer.
HRESULT ReadContentTypeForFile(const char* file, char* buffer, DWORD size);
// The name a multipart part carries for a local file: its base name with '"', CR and LF
// escaped as %22, %0D and %0A.
void MultipartFileName(const char* path, char* buffer, DWORD size);
