// Owner: the network component that makes the session. Threads: callers queue and collect on
// their own thread; one worker thread per session runs the requests, one at a time, under the
// session's lock. Load: pages and provider archives, uploads of single files in chunks.
#include "netshared/kwinternet.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "platform/wininet.h"

namespace {

// Runs HTTP requests on a worker thread and hands the outcome to the caller. Queue copies the
// request into the session and wakes WorkerThread, which calls RunRequest and stores a result and
// a response for GetResult to collect. The lock guards the hand-over fields, busy marks the
// request copy as the worker's, and the two byte counters are read without the lock. Open must
// succeed before anything can be queued. Cancelling sets a flag that is not cleared again, so it
// ends the session's worker and not just one request.
char* Dup(const char* text) {
    return text ? strdup(text) : nullptr;
}

// Nulls the pointer as well, so freeing the same field again, as FreeRequest and the destructor
// may do, has no effect.
void FreeText(char*& p) {
    free(p);
    p = nullptr;
}

// The result for a failed call of the internet client: the limits and the redirect rule have
// results of their own, so that the user is told what happened.
HRESULT LimitFailure(DWORD error) {
    switch (error) {
        case ERROR_INTERNET_TIMEOUT:
            return KWNET_E_SENDTIMEOUT;
        case ERROR_INTERNET_REPLY_TOO_LARGE:
            return KWNET_E_TOOLARGE;
        case ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR:
        case ERROR_HTTP_REDIRECT_FAILED:
            return KWNET_E_REDIRECT;
        default:
            // Here S_OK means that no limit was hit, not that the call succeeded; both callers
            // test with FAILED and then put in their own general error.
            return S_OK;
    }
}

HRESULT SendFailure(const char* what) {
    // Read first, because the logging below could change the thread's last error. For the same
    // reason this function has to be called directly after the failing call.
    const DWORD error = GetLastError();
    KWNETLOG(KWLOG_ERR, "%s failed GLE=%u", what, error);
    const HRESULT limit = LimitFailure(error);
    return FAILED(limit) ? limit : KWNET_E_NOCONNECTION;
}

// A read that failed: E_FAIL unless a limit ended it.
HRESULT ReadFailure() {
    const HRESULT limit = LimitFailure(GetLastError());
    return FAILED(limit) ? limit : E_FAIL;
}

// A URL as the log may show it: without a user name and password.
std::string Redacted(const char* url) {
    std::string u = url ? url : "";
    const size_t scheme = u.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = u.find_first_of("/?#", start);
    const size_t at = u.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= start) u.erase(start, at + 1 - start);
    return u;
}

// Closes the handle on every way out of the scope; a null handle, from a step never reached, is
// skipped.
struct CloseInternet {
    HINTERNET h;
    ~CloseInternet() {
        if (h) InternetCloseHandle(h);
    }
};

}  // namespace

// ---- CKwHttpResponse ----

CKwHttpResponse::CKwHttpResponse() = default;

CKwHttpResponse::~CKwHttpResponse() {
    free(rawHeaders);
    free(contentType);
    free(body);
    free(responseFile);
}

// The block stays owned by the response and goes with its last Release. The length is set even
// when the body is null, as it is for a response that was written to a file.
const BYTE* CKwHttpResponse::GetBody(DWORD* length) const {
    if (length) *length = contentLength;
    return body;
}

LONG CKwHttpResponse::AddRef() {
    return InterlockedIncrement(&refs_);
}

LONG CKwHttpResponse::Release() {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
}

// ---- CKwInet: caller side ----

CKwInet::CKwInet() {
    InitializeCriticalSection(&lock);
}

// Runs once the last reference is gone. The worker holds a reference of its own until its final
// step, so no thread is using these fields here and the lock is not taken. A response that was
// never collected is released too.
CKwInet::~CKwInet() {
    FreeRequest();
    free(agent_);
    if (response) response->Release();
    if (doneEvent) CloseHandle(doneEvent);
    if (commandEvent) CloseHandle(commandEvent);
    DeleteCriticalSection(&lock);
}

HRESULT CKwInet::Open(const char* agent) {
    EnterCriticalSection(&lock);
    HRESULT hr = S_OK;
    if (open_) {
        hr = E_FAIL;
    } else if (!agent) {
        hr = E_INVALIDARG;
    } else {
        agent_ = Dup(agent);
        // Both events are manual-reset. doneEvent stays set after a request until the next one is
        // queued, so a waiter that comes late still returns; commandEvent is reset by the worker
        // itself.
        doneEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        commandEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!agent_ || !doneEvent || !commandEvent) {
            hr = E_FAIL;
        } else {
            initialised = true;
            // Counted before the thread starts, since WorkerThread gives this reference back at
            // its end. If the thread cannot be created, it is taken off again here.
            ++refs;  // the worker's
            workerThread = CreateThread(nullptr, 0, WorkerThread, this, 0, &workerThreadId);
            if (!workerThread) {
                --refs;
                hr = E_FAIL;
            } else {
                open_ = true;
            }
        }
    }
    LeaveCriticalSection(&lock);
    return hr;
}

// Takes one request at a time and copies every argument, so the caller's buffers may go as soon as
// this returns. Success is KWNET_S_QUEUED, not S_OK, and says only that the worker has been woken;
// the outcome of the request comes from GetResult.
HRESULT CKwInet::Queue(DWORD cmd, const char* url, const char* acceptTypes, const char* headers, const void* body,
                       DWORD bodySize, const char* uploadFile, const char* field, const char* responseFile) {
    EnterCriticalSection(&lock);
    HRESULT hr = KWNET_S_QUEUED;
    if (!open_) {
        hr = E_FAIL;
    } else if (busy) {
        hr = KWNET_E_BUSY;
    } else if (!workerThread) {
        // The worker has ended (a cancelled session, or no internet handle): nothing would
        // ever run this request.
        hr = cancel ? KWNET_E_CANCELLED : E_FAIL;
    } else {
        FreeRequest();
        url_ = Dup(url);
        urlLength_ = url_ ? static_cast<DWORD>(strlen(url_)) : 0;
        acceptTypes_ = Dup(acceptTypes);
        headers_ = Dup(headers);
        responseFile_ = Dup(responseFile);
        uploadFile_ = Dup(uploadFile);
        field_ = Dup(field);
        if (body) {
            // At least one byte is asked for, because malloc(0) may return null, which the check
            // below would take for lack of memory.
            body_ = static_cast<BYTE*>(malloc(bodySize ? bodySize : 1));
            if (body_) memcpy(body_, body, bodySize);
            bodySize_ = bodySize;
        }
        // Optional arguments may be null, so a null copy counts as a failure only where the caller
        // passed something. A half-copied request is dropped and busy stays false, leaving the
        // session ready for the next call.
        if (!url_ || !acceptTypes_ || (headers && !headers_) || (responseFile && !responseFile_) ||
            (uploadFile && !uploadFile_) || (field && !field_) || (body && !body_)) {
            FreeRequest();
            hr = E_OUTOFMEMORY;
        } else {
            busy = true;
            command = cmd;
            // The worker uses this snapshot, so SetLimits during a request affects only the
            // requests queued later.
            runLimits_ = limits_;
            // The event is still set from the request before; left that way, a wait on this
            // request would go through without blocking.
            ResetEvent(doneEvent);
            SetEvent(commandEvent);
        }
    }
    LeaveCriticalSection(&lock);
    return hr;
}

HRESULT CKwInet::Get(const char* url, const char* acceptTypes, const char* headers, const char* responseFile) {
    if (!url || !acceptTypes) return E_INVALIDARG;
    return Queue(INET_CMD_GET, url, acceptTypes, headers, nullptr, 0, nullptr, nullptr, responseFile);
}

HRESULT CKwInet::Post(const char* url, const char* acceptTypes, const char* headers, const void* body, DWORD bodySize,
                      const char* responseFile) {
    if (!url || !acceptTypes || !body || bodySize == 0) return E_INVALIDARG;
    return Queue(INET_CMD_POST, url, acceptTypes, headers, body, bodySize, nullptr, nullptr, responseFile);
}

// The body must be a complete multipart text, from its first boundary line to the closing
// boundary. The file is not part of it: SendMultipart inserts it as one more part, named by field,
// just before the closing boundary.
HRESULT CKwInet::PostMultipart(const char* url, const char* acceptTypes, const char* headers, const void* body,
                               DWORD bodySize, const char* uploadFile, const char* field, const char* responseFile) {
    if (!url || !acceptTypes || !body || bodySize == 0 || !uploadFile || !field) return E_INVALIDARG;
    return Queue(INET_CMD_POST_MULTIPART, url, acceptTypes, headers, body, bodySize, uploadFile, field, responseFile);
}

HRESULT CKwInet::SetLimits(const KwInetLimits& limits) {
    EnterCriticalSection(&lock);
    limits_ = limits;
    LeaveCriticalSection(&lock);
    return S_OK;
}

HRESULT CKwInet::SetNotifyWindow(HWND window) {
    EnterCriticalSection(&lock);
    notifyWindow = window;
    LeaveCriticalSection(&lock);
    return S_OK;
}

// Waits until the request has really ended. Progress pulses doneEvent while the request runs, so
// waking up proves nothing; each round checks busy again and waits only for the time that is left.
// With 5000 ms and a pulse after 1200 ms, the next wait is for 3800 ms.
HRESULT CKwInet::WaitForCompletion(DWORD milliseconds) {
    if (!initialised) return E_FAIL;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        EnterCriticalSection(&lock);
        const bool running = busy;
        LeaveCriticalSection(&lock);
        if (!running) return S_OK;
        DWORD left = INFINITE;
        if (milliseconds != INFINITE) {
            const ULONGLONG spent = GetTickCount64() - start;
            // With a limit of 0 this returns before any wait, so the call becomes a plain query:
            // S_OK when idle, KWNET_E_TIMEOUT while a request runs.
            if (spent >= milliseconds) return KWNET_E_TIMEOUT;
            left = static_cast<DWORD>(milliseconds - spent);
        }
        const DWORD w = WaitForSingleObject(doneEvent, left);
        if (w == WAIT_TIMEOUT) return KWNET_E_TIMEOUT;
        if (w != WAIT_OBJECT_0) return E_FAIL;
    }
}

// Waits once, without the loop of WaitForCompletion. S_OK can therefore also mean that some bytes
// have moved, which lets a caller redraw its counters and call again.
HRESULT CKwInet::Wait(DWORD milliseconds) {
    if (!initialised) return E_FAIL;
    EnterCriticalSection(&lock);
    const bool running = busy;
    LeaveCriticalSection(&lock);
    if (!running) return S_OK;
    const DWORD w = WaitForSingleObject(doneEvent, milliseconds);
    if (w == WAIT_OBJECT_0) return S_OK;
    return w == WAIT_TIMEOUT ? KWNET_E_TIMEOUT : E_FAIL;
}

// Hands the response over: the caller now owns the reference and has to release it. A second call
// gives the same result code with a null response, and a failed request also leaves the response
// null.
HRESULT CKwInet::GetResult(HRESULT* out, CKwHttpResponse** outResponse) {
    EnterCriticalSection(&lock);
    HRESULT hr = S_OK;
    if (!open_ || !out || !outResponse) {
        hr = E_FAIL;
    } else if (busy) {
        hr = KWNET_E_BUSY;
    } else {
        *out = result;
        *outResponse = response;
        response = nullptr;
    }
    LeaveCriticalSection(&lock);
    return hr;
}

// Reads the two atomic counters without the lock. They keep the last request's values until the
// worker starts the next one, and expected stays 0 when the server gave no length.
HRESULT CKwInet::GetProgress(ULONGLONG* transferred, ULONGLONG* expected) {
    if (!initialised) return E_FAIL;
    if (transferred) *transferred = bytesTransferred.load();
    if (expected) *expected = bytesExpected.load();
    return S_OK;
}

// Only sets the flag and returns. The worker looks at it between its steps and chunks, so a
// network call in progress is finished first. If the session is idle, the next request queued ends
// with KWNET_E_CANCELLED.
HRESULT CKwInet::CancelRequest() {
    if (!initialised) return E_FAIL;
    KWNETLOG(KWLOG_INFO, "CancelRequest called");
    EnterCriticalSection(&lock);
    cancel = true;
    LeaveCriticalSection(&lock);
    return S_OK;
}

LONG CKwInet::AddRef() {
    EnterCriticalSection(&lock);
    const LONG n = ++refs;
    LeaveCriticalSection(&lock);
    return n;
}

LONG CKwInet::Release() {
    EnterCriticalSection(&lock);
    const LONG n = --refs;
    // A count of 1 with a live worker means that only the worker's reference is left. The thread
    // test keeps this branch out of the worker's own Release, which comes after it has cleared
    // workerThread.
    if (n == 1 && workerThread) {
        // The caller has let go: the worker finishes (a running request stops after its
        // chunk) and frees the session.
        if (busy) {
            cancel = true;
        } else {
            // An idle worker is blocked on commandEvent and would not see the cancel flag, so it
            // gets a quit command. Setting busy makes Queue refuse anything that would overwrite
            // the command.
            busy = true;
            command = INET_CMD_QUIT;
            ResetEvent(doneEvent);
            SetEvent(commandEvent);
        }
    }
    LeaveCriticalSection(&lock);
    // Done after leaving the lock, because the destructor deletes the critical section.
    if (n == 0) delete this;
    return n;
}

// ---- CKwInet: worker side ----

bool CKwInet::Cancelled() {
    EnterCriticalSection(&lock);
    const bool c = cancel;
    LeaveCriticalSection(&lock);
    return c;
}

// Drops the copied request. Called under the lock when a request is replaced or finished, and
// without it from the destructor.
void CKwInet::FreeRequest() {
    FreeText(url_);
    FreeText(acceptTypes_);
    FreeText(headers_);
    FreeText(responseFile_);
    FreeText(uploadFile_);
    FreeText(field_);
    free(body_);
    body_ = nullptr;
    bodySize_ = 0;
    urlLength_ = 0;
}

// Reports bytes moved in three ways: the counter, a message to the notify window, and a pulse of
// doneEvent. The pulse releases threads waiting at that moment but leaves the event unset, since
// the request is not done.
void CKwInet::Progress(DWORD bytes) {
    bytesTransferred += bytes;
    EnterCriticalSection(&lock);
    HWND w = notifyWindow;
    LeaveCriticalSection(&lock);
    if (w) PostMessageA(w, WM_KWINET_PROGRESS, 0, 0);
    PulseEvent(doneEvent);
}

// Runs commands until told to quit, until a cancel, or not at all when the internet handle cannot
// be opened. All three ways meet in the closing block, which ends a leftover request and returns
// the worker's reference.
DWORD WINAPI CKwInet::WorkerThread(LPVOID param) {
    auto* self = static_cast<CKwInet*>(param);
    HINTERNET internet = InternetOpenA(self->agent_, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (internet) {
        for (;;) {
            WaitForSingleObject(self->commandEvent, INFINITE);
            // The event is manual-reset; without this the next turn of the loop would run the same
            // command again.
            ResetEvent(self->commandEvent);
            EnterCriticalSection(&self->lock);
            const DWORD cmd = self->command;
            LeaveCriticalSection(&self->lock);
            HRESULT hr = E_FAIL;
            CKwHttpResponse* resp = nullptr;
            if (cmd == INET_CMD_QUIT) {
                hr = S_OK;
            } else if (cmd == INET_CMD_GET || cmd == INET_CMD_POST || cmd == INET_CMD_POST_MULTIPART) {
                hr = self->RunRequest(internet, cmd, &resp);
            }
            // The state changes in one locked step: busy is already false and the result stored
            // when the message goes out and doneEvent is set, so whoever reacts to either can call
            // GetResult without getting KWNET_E_BUSY.
            EnterCriticalSection(&self->lock);
            self->FreeRequest();
            self->busy = false;
            self->result = hr;
            // A response that no one collected is released here, before the new one takes its
            // place.
            if (self->response) self->response->Release();
            self->response = resp;
            if (self->notifyWindow && cmd != INET_CMD_QUIT) PostMessageA(self->notifyWindow, WM_KWINET_COMPLETE, 0, 0);
            SetEvent(self->doneEvent);
            // A cancel ends the worker for good; Queue then answers KWNET_E_CANCELLED because
            // workerThread is null.
            const bool stop = cmd == INET_CMD_QUIT || self->cancel;
            LeaveCriticalSection(&self->lock);
            if (stop) break;
        }
        InternetCloseHandle(internet);
    }
    // Open holds the lock until it has stored the thread handle, so even a worker that ends at
    // once finds the handle here to close. Between the loop's last unlock and this point busy is
    // false and the thread still looks alive, so Queue may have accepted a request in that gap.
    EnterCriticalSection(&self->lock);
    CloseHandle(self->workerThread);
    self->workerThread = nullptr;
    self->workerThreadId = 0;
    // A request queued but never to run ends here too, so that no one waits for it.
    if (self->busy) {
        self->busy = false;
        self->result = self->cancel ? KWNET_E_CANCELLED : E_FAIL;
        SetEvent(self->doneEvent);
    }
    LeaveCriticalSection(&self->lock);
    // Has to be the last use of self: this may be the final reference, and then the session is
    // deleted here.
    self->Release();
    return 0;
}

// Carries one request from URL to response. On success the caller owns the response in out; on
// failure out stays null. The HTTP status does not count as failure, so a 404 page comes back as a
// success with its statusCode.
HRESULT CKwInet::RunRequest(void* internet, DWORD cmd, CKwHttpResponse** out) {
    *out = nullptr;
    bytesTransferred = 0;
    bytesExpected = 0;
    // No part of a URL can be longer than the URL, so five slots of that length plus a terminator
    // hold the parts. A URL of 30 characters gives five slots of 31 bytes in one block of 155.
    const DWORD slot = urlLength_ + 1;
    char* crack = static_cast<char*>(calloc(5, slot));
    if (!crack) return E_OUTOFMEMORY;
    URL_COMPONENTSA uc{};
    uc.dwStructSize = sizeof uc;
    uc.lpszScheme = crack;
    uc.dwSchemeLength = slot;
    uc.lpszHostName = crack + slot;
    uc.dwHostNameLength = slot;
    uc.lpszPassword = crack + 2 * slot;
    uc.dwPasswordLength = slot;
    uc.lpszUrlPath = crack + 3 * slot;
    uc.dwUrlPathLength = slot;
    uc.lpszExtraInfo = crack + 4 * slot;
    uc.dwExtraInfoLength = slot;
    HRESULT hr = S_OK;
    // The request handle is declared after the connection and is therefore closed first, since
    // destructors run in reverse order.
    CloseInternet connect{nullptr}, request{nullptr};
    CKwHttpResponse* resp = nullptr;
    char** accept = nullptr;
    if (!InternetCrackUrlA(url_, urlLength_, 0, &uc)) {
        KWNETLOG(KWLOG_ERR, "InternetCrackUrl failed on %s  GLE=%u", Redacted(url_).c_str(), GetLastError());
        hr = E_FAIL;
    } else if (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS) {
        hr = KWNET_E_SCHEME;
    } else {
        const DWORD secure = uc.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
        // Credentials inside a URL never reach the connection.
        connect.h = InternetConnectA(internet, uc.lpszHostName, uc.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP,
                                     secure, reinterpret_cast<DWORD_PTR>(this));
        if (!connect.h) {
            // No credentials in the log.
            KWNETLOG(KWLOG_ERR, "InternetConnect failed to host '%s' port %d GLE=%u", uc.lpszHostName, uc.nPort,
                     GetLastError());
            hr = E_FAIL;
        }
    }
    // When this is skipped because of a cancel, hr is still a success and resp is null; the cancel
    // check near the end turns that into KWNET_E_CANCELLED.
    if (SUCCEEDED(hr) && !Cancelled()) {
        char object[2 * 2084];
        snprintf(object, sizeof object, "%s%s", uc.lpszUrlPath, uc.lpszExtraInfo);
        size_t types = 1;
        for (const char* p = acceptTypes_; *p; ++p) types += *p == ',';
        accept = static_cast<char**>(calloc(types + 1, sizeof(char*)));
        if (!accept) {
            hr = KWNET_E_ACCEPTTYPES;
        } else {
            size_t n = 0;
            // Splits acceptTypes_ in place and skips leading spaces. The list points into that
            // string, which stays allocated until the worker frees the request after this method
            // returns.
            for (char* tok = acceptTypes_; tok;) {
                char* comma = strchr(tok, ',');
                if (comma) *comma = '\0';
                while (*tok == ' ') ++tok;
                accept[n++] = tok;
                tok = comma ? comma + 1 : nullptr;
            }
            const DWORD secure = uc.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
            request.h = HttpOpenRequestA(connect.h, cmd == INET_CMD_GET ? "GET" : "POST", object, "HTTP/1.1", nullptr,
                                         const_cast<LPCSTR*>(accept),
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | secure,
                                         reinterpret_cast<DWORD_PTR>(this));
            if (!request.h) {
                KWNETLOG(KWLOG_ERR, "HttpOpenRequest failed to %s GLE=%u", Redacted(url_).c_str(), GetLastError());
                hr = E_FAIL;
            } else {
                // The limits are set on the request handle before anything is sent. If one of them
                // cannot be set, the request fails instead of running without it.
                ULONGLONG maxBody = runLimits_.maxBody;
                DWORD timeLimit = runLimits_.timeLimitMs;
                DWORD redirects = runLimits_.redirects;
                if (!InternetSetOptionA(request.h, INTERNET_OPTION_KW_MAX_BODY, &maxBody, sizeof maxBody) ||
                    !InternetSetOptionA(request.h, INTERNET_OPTION_KW_TIME_LIMIT, &timeLimit, sizeof timeLimit) ||
                    !InternetSetOptionA(request.h, INTERNET_OPTION_KW_REDIRECTS, &redirects, sizeof redirects))
                    hr = E_FAIL;
            }
        }
        if (SUCCEEDED(hr) && headers_ &&
            !HttpAddRequestHeadersA(request.h, headers_, static_cast<DWORD>(-1),
                                    HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
            KWNETLOG(KWLOG_ERR, "HttpAddRequestHeaders failed with '%s' GLE=%u", headers_, GetLastError());
            hr = E_FAIL;
        }
        if (SUCCEEDED(hr)) {
            resp = new (std::nothrow) CKwHttpResponse();
            if (!resp)
                hr = E_OUTOFMEMORY;
            else if (responseFile_ && !(resp->responseFile = Dup(responseFile_)))
                hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            if (cmd == INET_CMD_POST_MULTIPART) {
                hr = SendMultipart(request.h);
                // Passes false so that the counters keep showing the upload; counting the reply
                // too would push the transferred bytes past the expected total.
                if (SUCCEEDED(hr)) hr = FillResponse(resp, request.h, false);
            } else if (!HttpSendRequestA(request.h, nullptr, 0, cmd == INET_CMD_POST ? body_ : nullptr,
                                         cmd == INET_CMD_POST ? bodySize_ : 0)) {
                hr = SendFailure("HttpSendRequest");
            } else if (Cancelled()) {
                hr = KWNET_E_CANCELLED;
            } else {
                hr = FillResponse(resp, request.h, true);
            }
        }
    }
    free(accept);
    free(crack);
    // A cancel overrides whatever came out, even a complete response, which is then released
    // below.
    if (Cancelled()) hr = KWNET_E_CANCELLED;
    if (FAILED(hr)) {
        if (resp) resp->Release();
        return hr;
    }
    *out = resp;
    return hr;
}

// Sends the caller's multipart body with the file inserted before the closing boundary. Boundary,
// file and total size are checked before the first byte goes out, so a malformed body or an
// unreadable file fails without network traffic. The order on the wire is body up to the closing
// boundary, part header, file content, closing boundary.
HRESULT CKwInet::SendMultipart(void* request) {
    char contentType[256];
    HRESULT hr = ReadContentTypeForFile(uploadFile_, contentType, sizeof contentType);
    if (FAILED(hr)) {
        KWNETLOG(KWLOG_ERR, "ReadContentTypeForFile on file '%s' failed with hr=%x.", uploadFile_,
                 static_cast<unsigned>(hr));
        return hr;
    }
    // The delimiter: CR LF and the body's first line.
    char delimiter[100];
    const char* body = reinterpret_cast<const char*>(body_);
    const char* lineEnd = static_cast<const char*>(memchr(body, '\r', bodySize_));
    // The first line must start with "--" and end in CR LF. The length test before lineEnd[1]
    // makes sure there is a byte after the CR to look at.
    if (bodySize_ < 2 || body[0] != '-' || body[1] != '-' || !lineEnd ||
        static_cast<DWORD>(lineEnd - body) + 1 >= bodySize_ || lineEnd[1] != '\n') {
        KWNETLOG(KWLOG_ERR, "FindMultipartBoundaryDelimiter failed with hr=%x.", static_cast<unsigned>(E_INVALIDARG));
        return E_INVALIDARG;
    }
    const size_t firstLine = static_cast<size_t>(lineEnd - body);
    // Room is needed for the CR LF in front, the line itself and a terminator, so a first line of
    // up to 97 characters fits into the 100 bytes.
    if (firstLine + 3 > sizeof delimiter) {
        KWNETLOG(KWLOG_ERR, "FindMultipartBoundaryDelimiter failed with hr=%x.",
                 static_cast<unsigned>(KWNET_E_BUFFERSMALL));
        return KWNET_E_BUFFERSMALL;
    }
    delimiter[0] = '\r';
    delimiter[1] = '\n';
    memcpy(delimiter + 2, body, firstLine);
    const size_t delimiterLength = firstLine + 2;
    delimiter[delimiterLength] = '\0';
    // The closing boundary: the delimiter followed by "--".
    size_t closing = 0;
    bool found = false;
    // For a body starting "--XY" the first line is 4 long and the delimiter is CR LF plus "--XY",
    // 6 bytes. The search starts at the CR of the first line, and the bound keeps the two dashes
    // behind the delimiter inside the body. Boundaries between parts lack those dashes and are
    // passed over.
    for (size_t at = firstLine; at + delimiterLength + 2 <= bodySize_; ++at) {
        if (memcmp(body + at, delimiter, delimiterLength) == 0 && body[at + delimiterLength] == '-' &&
            body[at + delimiterLength + 1] == '-') {
            closing = at;
            found = true;
            break;
        }
    }
    if (!found) {
        KWNETLOG(KWLOG_ERR, "pEndingBoundary toast.");
        return KWNET_E_NOBOUNDARY;
    }
    HANDLE file = CreateFileA(uploadFile_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        KWNETLOG(KWLOG_ERR, "Could not open local file %s.", uploadFile_);
        return KWNET_E_FILEOPEN;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    // MultipartFileName may turn one character into three, hence three times the path length.
    char name[MAX_PATH * 3];
    MultipartFileName(uploadFile_, name, sizeof name);
    char* header = nullptr;
    // The part header opens with the delimiter, whose CR LF ends the part before it; the body is
    // cut just in front of the closing delimiter's own CR LF.
    const int headerLength = asprintf(&header,
                                      "%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                                      "Content-Type: %s\r\n\r\n",
                                      delimiter, field_, name, contentType);
    if (headerLength < 0) {
        CloseHandle(file);
        return E_OUTOFMEMORY;
    }
    // This is both the announced length and the progress total, so it must equal what is written
    // below: a 1000-byte file, a 200-byte body and a 150-byte header make 1350.
    const ULONGLONG total = static_cast<ULONGLONG>(size.QuadPart) + bodySize_ + static_cast<ULONGLONG>(headerLength);
    bytesExpected = total;
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = 40;
    buffers.dwBufferTotal = static_cast<DWORD>(total);
    // Carries the full size; the 32-bit field above holds only its low half. For 5368709120 bytes
    // that field would read 1073741824.
    buffers.qwBufferTotal = total;
    // Writes a memory block in pieces and carries on after a short write from where it stopped. A
    // write of zero bytes counts as a failure, as the loop would otherwise never end.
    auto writeAll = [&](const char* data, size_t n) -> bool {
        while (n > 0) {
            const DWORD piece = static_cast<DWORD>(n < KWINET_UPLOAD_PIECE ? n : KWINET_UPLOAD_PIECE);
            DWORD written = 0;
            if (!InternetWriteFile(request, data, piece, &written) || written == 0) {
                KWNETLOG(KWLOG_ERR, "InternetWriteFile failed with cbLeftToWrite=%u, GLE=%u.", static_cast<unsigned>(n),
                         GetLastError());
                return false;
            }
            Progress(written);
            data += written;
            n -= written;
        }
        return true;
    };
    hr = S_OK;
    if (!HttpSendRequestExA(request, &buffers, nullptr, HSR_INITIATE, reinterpret_cast<DWORD_PTR>(this))) {
        hr = SendFailure("HttpSendRequestEx");
    } else if (Cancelled()) {
        hr = KWNET_E_CANCELLED;
    } else if (!writeAll(body, closing) || !writeAll(header, static_cast<size_t>(headerLength))) {
        hr = E_FAIL;
    } else {
        BYTE* chunk = static_cast<BYTE*>(malloc(KWINET_UPLOAD_READ));
        if (!chunk) hr = E_OUTOFMEMORY;
        while (SUCCEEDED(hr)) {
            DWORD got = 0;
            if (!ReadFile(file, chunk, KWINET_UPLOAD_READ, &got, nullptr)) {
                KWNETLOG(KWLOG_ERR, "ReadFile failed - buffer size %u GLE=%u.", KWINET_UPLOAD_READ, GetLastError());
                hr = KWNET_E_FILEREAD;
                break;
            }
            // End of the file. An empty file gets here on the first read and is sent as a part
            // without content.
            if (got == 0) break;
            for (DWORD at = 0; at < got && SUCCEEDED(hr);) {
                const DWORD piece = got - at < KWINET_UPLOAD_PIECE ? got - at : KWINET_UPLOAD_PIECE;
                DWORD written = 0;
                // Unlike writeAll, this takes a short write as an error, because the position
                // moves on by the whole piece.
                if (!InternetWriteFile(request, chunk + at, piece, &written) || written != piece) {
                    KWNETLOG(KWLOG_ERR, "InternetWriteFile failed - tried to write %u bytes GLE=%u.", piece,
                             GetLastError());
                    hr = KWNET_E_FILEWRITE;
                    break;
                }
                Progress(written);
                at += piece;
                // Checked after each piece, so a cancel does not have to wait for the rest of the
                // chunk read from the file.
                if (Cancelled()) hr = KWNET_E_CANCELLED;
            }
        }
        free(chunk);
        // The closing boundary goes out only after the whole file, and only then is the request
        // ended, which completes the sending and makes the reply available.
        if (SUCCEEDED(hr) && !writeAll(body + closing, bodySize_ - closing)) hr = E_FAIL;
        if (SUCCEEDED(hr) && !HttpEndRequestA(request, nullptr, 0, 0)) {
            hr = ReadFailure();
            KWNETLOG(KWLOG_ERR, "HttpEndRequest failed hr=0x%x.", static_cast<unsigned>(hr));
        }
    }
    free(header);
    CloseHandle(file);
    return hr;
}

// Fills in status, headers, content type and body. A missing status or missing raw headers is an
// error; a missing content type or length is tolerated, since servers may leave them out.
HRESULT CKwInet::FillResponse(CKwHttpResponse* resp, void* request, bool countProgress) {
    DWORD status = 0, len = sizeof status;
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr)) {
        KWNETLOG(KWLOG_ERR, "HttpQueryInfo failed getting status code GLE=%u", GetLastError());
        return E_FAIL;
    }
    resp->statusCode = status;
    // Starts with a guessed size and, when told that the buffer is too small, tries again with the
    // size asked for: 512 bytes first, then 900 if the headers need 900. A demand that is not
    // larger than the last size ends the loop, so it cannot spin. The caller owns the text.
    auto queryText = [&](DWORD level, DWORD start, char** out) -> bool {
        DWORD size = start;
        for (;;) {
            char* buf = static_cast<char*>(malloc(size));
            if (!buf) return false;
            DWORD have = size;
            if (HttpQueryInfoA(request, level, buf, &have, nullptr)) {
                *out = buf;
                return true;
            }
            free(buf);
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || have <= size) return false;
            size = have;
        }
    };
    if (!queryText(HTTP_QUERY_RAW_HEADERS_CRLF, 512, &resp->rawHeaders)) {
        KWNETLOG(KWLOG_ERR, "HttpQueryInfo failed getting raw headers GLE=%u", GetLastError());
        return E_FAIL;
    }
    if (!queryText(HTTP_QUERY_CONTENT_TYPE, 128, &resp->contentType)) {
        resp->contentType = Dup("");
        KWNETLOG(KWLOG_INFO, "HttpQueryInfo could not get content type");
    }
    DWORD length = 0;
    len = sizeof length;
    // Kept apart from the value, because an announced length of 0 means an empty body, while an
    // unknown length means reading until the data ends.
    const bool lengthKnown =
        HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &len, nullptr) != FALSE;
    if (!lengthKnown) {
        length = 0;
        KWNETLOG(KWLOG_INFO, "HttpQueryInfo failed for content length - trying to work ahead anyway.");
    }
    resp->contentLength = length;
    // An unknown length leaves the expected count at 0, a value for which UploadDlg_UpdateAt draws
    // nothing.
    if (countProgress) bytesExpected = length;
    const HRESULT hr = resp->responseFile ? ReadBodyToFile(resp, request, lengthKnown, countProgress)
                                          : ReadBodyToMemory(resp, request, lengthKnown, countProgress);
    if (FAILED(hr)) {
        // The response object itself stays; RunRequest releases it, and its destructor finds null
        // pointers here.
        FreeText(resp->rawHeaders);
        FreeText(resp->contentType);
        KWNETLOG(KWLOG_ERR, "FillResponse() failing with hr=%x, status=%u", static_cast<unsigned>(hr), status);
    }
    return hr;
}

// Collects the body in one block with a zero byte behind it that is not counted in contentLength,
// so text can be read as a C string. An empty body gives success with a null block.
HRESULT CKwInet::ReadBodyToMemory(CKwHttpResponse* resp, void* request, bool lengthKnown, bool countProgress) {
    if (lengthKnown && resp->contentLength >= KWINET_MAX_MEMORY_BODY) {
        KWNETLOG(KWLOG_ERR, "GlobalAllocPtr failed to allocate %u bytes", resp->contentLength + 1);
        return E_OUTOFMEMORY;
    }
    // A known length is allocated once, with a byte for the terminator; an unknown one starts with
    // a single step and grows in the loop.
    DWORD capacity = lengthKnown ? resp->contentLength + 1 : KWINET_BODY_STEP;
    BYTE* block = static_cast<BYTE*>(malloc(capacity));
    if (!block) {
        KWNETLOG(KWLOG_ERR, "GlobalAllocPtr failed to allocate %u bytes", capacity);
        return E_OUTOFMEMORY;
    }
    DWORD have = 0;
    HRESULT hr = S_OK;
    // Ends at the announced length if there is one, otherwise when the connection has no more
    // data.
    while (!lengthKnown || have < resp->contentLength) {
        if (Cancelled()) {
            hr = KWNET_E_CANCELLED;
            break;
        }
        DWORD available = 0;
        if (!InternetQueryDataAvailable(request, &available, 0, 0)) {
            hr = ReadFailure();
            KWNETLOG(KWLOG_ERR, "InternetQueryDataAvailable failed hr=0x%x", static_cast<unsigned>(hr));
            break;
        }
        if (available == 0) break;
        // Room for what is available and the terminator: grow in steps, never past the cap,
        // and never past the announced length.
        if (lengthKnown) {
            const DWORD room = resp->contentLength - have;
            if (available > room) available = room;
        } else {
            // The extra 1 reserves the terminator's place, so the write after the loop stays
            // inside the block however the data arrives.
            while (have + available + 1 > capacity) {
                if (capacity >= KWINET_MAX_MEMORY_BODY) {
                    KWNETLOG(KWLOG_ERR, "GlobalAllocPtr failed to allocate %u bytes", capacity + KWINET_BODY_STEP);
                    hr = E_OUTOFMEMORY;
                    break;
                }
                // Kept in a separate pointer, because the old block remains allocated when realloc
                // fails and is freed at the end.
                BYTE* grown = static_cast<BYTE*>(realloc(block, capacity + KWINET_BODY_STEP));
                if (!grown) {
                    KWNETLOG(KWLOG_ERR, "GlobalAllocPtr failed to allocate %u bytes", capacity + KWINET_BODY_STEP);
                    hr = E_OUTOFMEMORY;
                    break;
                }
                block = grown;
                capacity += KWINET_BODY_STEP;
            }
            // The breaks above leave only the growing loop; this one leaves the reading loop.
            if (FAILED(hr)) break;
        }
        DWORD got = 0;
        if (!InternetReadFile(request, block + have, available, &got)) {
            hr = ReadFailure();
            KWNETLOG(KWLOG_ERR, "InternetReadFile failed - tried to read up to %u bytes - hr=0x%x", available,
                     static_cast<unsigned>(hr));
            break;
        }
        if (got == 0) break;
        have += got;
        if (countProgress) Progress(got);
    }
    if (SUCCEEDED(hr) && lengthKnown && have < resp->contentLength) {
        // The connection ended before the announced length.
        KWNETLOG(KWLOG_ERR, "InternetReadFile failed - tried to read up to %u bytes - GLE=%u",
                 resp->contentLength - have, static_cast<unsigned>(ERROR_INTERNET_CONNECTION_ABORTED));
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        if (!lengthKnown) resp->contentLength = have;
        block[have] = 0;
    }
    // Checked after contentLength has been set from the bytes received, so an empty body of
    // unknown length is dropped as well.
    if (FAILED(hr) || resp->contentLength == 0) {
        free(block);
        block = nullptr;
    }
    resp->body = block;
    return hr;
}

// Writes the body to the response file through a 64 KiB buffer and leaves a file behind only for a
// complete body with content. An existing file is emptied on opening and so is lost even if the
// download then fails.
HRESULT CKwInet::ReadBodyToFile(CKwHttpResponse* resp, void* request, bool lengthKnown, bool countProgress) {
    HANDLE file =
        CreateFileA(resp->responseFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return KWNET_E_FILEOPEN;
    constexpr DWORD kBlock = 65536;
    BYTE* buffer = static_cast<BYTE*>(malloc(kBlock));
    HRESULT hr = buffer ? S_OK : E_OUTOFMEMORY;
    DWORD filled = 0;
    ULONGLONG total = 0;
    // Empties the buffer into the file. With nothing buffered it succeeds without a write, so the
    // final call needs no test of its own.
    auto flush = [&]() -> bool {
        DWORD written = 0;
        if (filled && (!WriteFile(file, buffer, filled, &written, nullptr) || written != filled)) {
            KWNETLOG(KWLOG_ERR, "WriteFile failed - tried to write %u bytes - GLE=%u", filled, GetLastError());
            return false;
        }
        filled = 0;
        return true;
    };
    while (SUCCEEDED(hr) && (!lengthKnown || total < resp->contentLength)) {
        if (Cancelled()) {
            hr = KWNET_E_CANCELLED;
            break;
        }
        DWORD available = 0;
        if (!InternetQueryDataAvailable(request, &available, 0, 0)) {
            hr = ReadFailure();
            KWNETLOG(KWLOG_ERR, "InternetQueryDataAvailable failed hr=0x%x", static_cast<unsigned>(hr));
            break;
        }
        if (available == 0) break;
        // Never 0 here, because a full buffer is flushed at the end of the round and a failed
        // flush ends the loop. A read into no room would return 0 bytes and look like the end of
        // the body.
        const DWORD room = kBlock - filled;
        DWORD got = 0;
        if (!InternetReadFile(request, buffer + filled, available < room ? available : room, &got)) {
            hr = ReadFailure();
            KWNETLOG(KWLOG_ERR, "InternetReadFile failed - tried to read up to %u bytes - hr=0x%x", room,
                     static_cast<unsigned>(hr));
            break;
        }
        if (got == 0) break;
        filled += got;
        total += got;
        if (countProgress) Progress(got);
        if (filled == kBlock && !flush()) hr = KWNET_E_FILEWRITE;
    }
    // Writes the rest that did not fill a block: of 100000 bytes, 65536 were written in the loop
    // and 34464 go out here.
    if (SUCCEEDED(hr) && !flush()) hr = KWNET_E_FILEWRITE;
    if (SUCCEEDED(hr) && lengthKnown && total < resp->contentLength) hr = E_FAIL;
    if (SUCCEEDED(hr) && !lengthKnown) resp->contentLength = static_cast<DWORD>(total);
    free(buffer);
    CloseHandle(file);
    // The file is closed first, as it was opened without sharing. An empty body counts as success
    // but leaves no file, so callers cannot rely on its existence.
    if (FAILED(hr) || total == 0) DeleteFileA(resp->responseFile);
    return hr;
}

// ---- content types and part names ----

HRESULT ReadContentTypeForFile(const char* file, char* buffer, DWORD size) {
    const char* name = file ? file : "";
    // Finds the last path component first, so that a dot in a folder name is not taken for an
    // extension: "my.dir/readme" has none, while "a.tar.gz" gives ".gz".
    for (const char* p = name; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    const char* dot = strrchr(name, '.');
    char type[256] = "";
    if (dot && dot[1]) {
        HKEY key = nullptr;
        // The registry key includes the dot, while the list below is compared without it.
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, dot, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            DWORD kind = 0, bytes = sizeof type;
            // A value that is not a plain string may already have filled the buffer, so it is
            // cleared to let the next source be tried.
            if (RegQueryValueExA(key, "Content Type", nullptr, &kind, reinterpret_cast<LPBYTE>(type), &bytes) !=
                    ERROR_SUCCESS ||
                kind != REG_SZ)
                type[0] = '\0';
            RegCloseKey(key);
        }
        if (!type[0]) {
            // The system's list: "type ext ext ..." lines.
            if (FILE* f = fopen("/etc/mime.types", "r")) {
                char line[1024];
                while (!type[0] && fgets(line, sizeof line, f)) {
                    if (line[0] == '#') continue;
                    char* save = nullptr;
                    const char* t = strtok_r(line, " \t\r\n", &save);
                    if (!t) continue;
                    // The first word of the line was the type; the others are extensions, compared
                    // without regard to case. The first match fills type, which also ends the
                    // outer loop.
                    while (const char* ext = strtok_r(nullptr, " \t\r\n", &save)) {
                        if (strcasecmp(ext, dot + 1) == 0) {
                            snprintf(type, sizeof type, "%s", t);
                            break;
                        }
                    }
                }
                fclose(f);
            }
        }
    }
    if (!type[0]) {
        snprintf(type, sizeof type, "application/octet-stream");
        KWNETLOG(KWLOG_INFO, "Using generic application/octet-stream for content-type on request");
    }
    if (!buffer || strlen(type) + 1 > size) return KWNET_E_BUFFERSMALL;
    memcpy(buffer, type, strlen(type) + 1);
    return S_OK;
}

// Puts the last path component into a form that fits inside the quotes of filename="...". A quote
// would end the value early and a line break would end the header line, so those become percent
// codes. A null path gives an empty string.
void MultipartFileName(const char* path, char* buffer, DWORD size) {
    if (!buffer || size == 0) return;
    const char* name = path ? path : "";
    for (const char* p = name; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    DWORD at = 0;
    for (const char* p = name; *p; ++p) {
        const char* put = nullptr;
        char one[2] = {*p, 0};
        switch (*p) {
            case '"':
                put = "%22";
                break;
            case '\r':
                put = "%0D";
                break;
            case '\n':
                put = "%0A";
                break;
            default:
                put = one;
                break;
        }
        const size_t n = strlen(put);
        // Stops before a character or code that would not fit whole with the terminator, so no
        // code is cut in two. With size 8, ab"cd" becomes ab%22cd: seven characters and the zero,
        // and the last quote is dropped.
        if (at + n + 1 > size) break;
        memcpy(buffer + at, put, n);
        at += static_cast<DWORD>(n);
    }
    buffer[at] = '\0';
}
