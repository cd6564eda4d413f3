// URLDownloadToFileA over the layer's internet calls (see platform/urlmon.h).
#include "platform/urlmon.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "platform/wininet.h"

namespace {

// Downloads an http or https URL into a local file, reporting to an optional callback.
// URLDownloadToFileA splits the URL, opens session, connection and request, checks the status and
// copies the body in blocks. One HRESULT, hr, steers the function: after the first failure the
// later steps are skipped and control falls through to the shared cleanup. Closer releases each
// internet handle on every return, and FromError turns internet error codes into the HRESULTs
// callers see.
struct Closer {
    HINTERNET h = nullptr;
    ~Closer() {
        if (h) InternetCloseHandle(h);
    }
};

HRESULT FromError(DWORD error) {
    switch (error) {
        case ERROR_INTERNET_CANNOT_CONNECT:
        case ERROR_INTERNET_NAME_NOT_RESOLVED:
            return INET_E_CANNOT_CONNECT;
        case ERROR_INTERNET_INVALID_URL:
        case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
            return INET_E_INVALID_URL;
        default:
            return INET_E_DOWNLOAD_FAILURE;
    }
}

}  // namespace

extern "C" HRESULT URLDownloadToFileA(IUnknown*, LPCSTR url, LPCSTR file, DWORD, IBindStatusCallback* callback) {
    if (!url || !file || !*file) return E_INVALIDARG;
    // Zero-filled buffers for the URL parts; they are read back through c_str(), which drops the
    // unused tail.
    std::string host(1024, '\0'), path(2084, '\0'), extra(2084, '\0');
    URL_COMPONENTSA uc{};
    uc.dwStructSize = sizeof uc;
    uc.lpszHostName = host.data();
    uc.dwHostNameLength = static_cast<DWORD>(host.size());
    uc.lpszUrlPath = path.data();
    uc.dwUrlPathLength = static_cast<DWORD>(path.size());
    uc.lpszExtraInfo = extra.data();
    uc.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!InternetCrackUrlA(url, 0, 0, &uc) ||
        (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS))
        return INET_E_INVALID_URL;
    const DWORD secure = uc.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
    // Earlier returns make no callbacks; from here on there is no return before OnStopBinding, so
    // the two calls stay paired.
    if (callback) callback->OnStartBinding(0, nullptr);
    // Destroyed in reverse order, so the request closes before its connection and the connection
    // before the session.
    Closer session, connect, request;
    session.h = InternetOpenA("Vantorel", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (session.h)
        connect.h =
            InternetConnectA(session.h, host.c_str(), uc.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, secure, 0);
    const std::string object = std::string(path.c_str()) + extra.c_str();
    LPCSTR accept[] = {"*/*", nullptr};
    if (connect.h)
        request.h = HttpOpenRequestA(connect.h, "GET", object.c_str(), "HTTP/1.1", nullptr, accept,
                                     INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | secure, 0);
    HRESULT hr = S_OK;
    // A null request also covers a failed open or connect, since each step runs only if the one
    // before it succeeded.
    if (!request.h || !HttpSendRequestA(request.h, nullptr, 0, nullptr, 0)) hr = FromError(GetLastError());
    DWORD status = 0, len = sizeof status;
    // If the query itself fails, status is still 0 and the result is the general download failure.
    if (SUCCEEDED(hr) &&
        (!HttpQueryInfoA(request.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr) ||
         status < 200 || status > 299))
        hr = status == 404 ? INET_E_RESOURCE_NOT_FOUND : INET_E_DOWNLOAD_FAILURE;
    DWORD total = 0;
    len = sizeof total;
    if (SUCCEEDED(hr) &&
        !HttpQueryInfoA(request.h, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &total, &len, nullptr))
        total = 0;
    FILE* out = nullptr;
    // Opened only after a 2xx status, so a refused request leaves an existing file as it was; "wb"
    // empties it.
    if (SUCCEEDED(hr) && !(out = fopen(file, "wb"))) hr = E_ACCESSDENIED;
    ULONG done = 0;
    std::vector<char> buffer(65536);
    if (SUCCEEDED(hr) && callback) {
        const HRESULT cb = callback->OnProgress(0, total, BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
        // Only E_ABORT stops the download; other results from the callback are ignored.
        if (cb == E_ABORT) hr = E_ABORT;
    }
    while (SUCCEEDED(hr)) {
        DWORD got = 0;
        if (!InternetReadFile(request.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            hr = FromError(GetLastError());
            break;
        }
        // A successful read of zero bytes marks the end of the body.
        if (got == 0) break;
        if (fwrite(buffer.data(), 1, got, out) != got) {
            hr = E_FAIL;
            break;
        }
        done += got;
        // Without a total the total is what has come so far.
        if (callback &&
            callback->OnProgress(done, total > done ? total : done, BINDSTATUS_DOWNLOADINGDATA, nullptr) == E_ABORT)
            hr = E_ABORT;
    }
    // fclose writes out buffered data and can fail, but it must not replace an earlier error. It
    // also has to come before the remove below.
    if (out && fclose(out) != 0 && SUCCEEDED(hr)) hr = E_FAIL;
    if (FAILED(hr) && out) remove(file);
    if (SUCCEEDED(hr) && callback)
        callback->OnProgress(done, total > done ? total : done, BINDSTATUS_ENDDOWNLOADDATA, nullptr);
    if (callback) callback->OnStopBinding(hr, nullptr);
    return hr;
}
