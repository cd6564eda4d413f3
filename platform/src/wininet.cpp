// HTTP client calls over libcurl (see platform/wininet.h). Each request owns an easy handle
// and a multi handle; the calls of the request drive the multi handle on the caller's thread
// until what they wait for has happened: the first body bytes, the end of the transfer, the
// room for more upload bytes. Received bytes queue in the request up to a cap; beyond it the
// transfer is paused until the reader has taken some. Every request has a redirect rule (https
// never falls back to http), and may have a size limit and an overall time limit; a redirect
// or an answer past them ends the transfer with an error of its own.
#include "platform/wininet.h"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr DWORD kSessionMagic = 0x4b574953;  // per handle kind, to refuse a wrong handle
constexpr DWORD kConnectMagic = 0x4b574943;
constexpr DWORD kRequestMagic = 0x4b574952;
// The cap is tested before a chunk is added, so the queue can pass it by one chunk: with one byte
// less than 262144 unread, the next chunk is still accepted whole.
constexpr size_t kReceiveCap = 256 * 1024;

// Common head of the three handle kinds; As and InternetCloseHandle read the magic before they
// know the real type. There is no virtual destructor, so a handle must be cast to its own type
// before it is deleted.
struct InetHandle {
    DWORD magic;
};

struct Session : InetHandle {
    std::string agent;
};

// Holds only copied settings, no socket. The session may be closed once this exists, and this may
// be closed once its requests are open.
struct Connect : InetHandle {
    std::string agent;
    std::string host;
    INTERNET_PORT port = 0;
    std::string user;
    std::string password;
    bool secure = false;
};

// One HTTP exchange, sent at most once. The handle calls fill in the settings, Setup turns them
// into curl options, and Drive runs curl, whose callbacks write their results back here. There is
// no lock, so use a request from one thread at a time. InternetCloseHandle frees the curl objects
// and the header list.
struct Request : InetHandle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    std::string verb;
    std::string url;
    std::string agent;
    std::string user;  // credentials of the connection, sent when the server asks
    std::string password;
    std::vector<std::string> headers;  // "Name: value" lines of the request
    // Set just before Setup and not cleared again. From then on headers and options are refused,
    // because curl has already been given them.
    bool started = false;
    bool done = false;
    CURLcode doneCode = CURLE_OK;
    // Response.
    std::string rawHeaders;  // the last header block, CR LF lines, ended by an empty line
    bool headerBlockEnded = false;
    std::string received;
    // Bytes before this index have been handed to the reader, so the unread amount is
    // received.size() - receivedPos. It does not exceed the size.
    size_t receivedPos = 0;
    bool writePaused = false;
    // Limits (InternetSetOptionA) and what the callbacks saw of them.
    ULONGLONG maxBody = 0;
    // Zero means the request sets no limit of its own; Setup may still apply one from the
    // environment.
    DWORD timeLimitMs = 0;
    DWORD redirects = KW_REDIRECT_SECURE;
    // Counts body bytes over the whole transfer. The queue's size cannot serve for that, since the
    // reader keeps emptying it.
    ULONGLONG bodyTaken = 0;
    int blockStatus = 0;
    DWORD refusal = 0;  // the error of a callback that stopped the transfer
    // Upload through InternetWriteFile.
    bool streaming = false;
    // Turns true the first time curl asks for upload bytes and stays true; HttpSendRequestExA
    // waits for it.
    bool readWanted = false;
    bool readPaused = false;
    bool bodyEnded = false;
    // Borrowed from the caller of InternetWriteFile and set only during that call.
    const BYTE* pending = nullptr;
    size_t pendingLeft = 0;
};

std::once_flag g_curlInit;

void TrimSpaces(std::string& s);
bool FindHeader(const Request* r, const char* name, std::string* value);

// Run by InternetOpenA, which comes before any connection or request; call_once keeps two threads
// opening sessions together from initializing curl twice.
void InitCurl() {
    std::call_once(g_curlInit, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // TLS writes to a peer that has gone raise SIGPIPE; the process must live on and see
        // the failed write instead. A handler the program installed stays.
        struct sigaction old {};
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    });
}

// Turns an opaque handle into its type, or sets the error and returns null: an invalid-handle
// error for null, a wrong-type error when the magic differs. Callers only need to test the result.
template <typename T>
T* As(HINTERNET h, DWORD magic) {
    auto* base = static_cast<InetHandle*>(h);
    if (!base || base->magic != magic) {
        SetLastError(base ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<T*>(base);
}

DWORD ErrorFromCurl(CURLcode code) {
    switch (code) {
        case CURLE_TOO_MANY_REDIRECTS:
            return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_OK:
            return ERROR_SUCCESS;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_COULDNT_RESOLVE_HOST:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_ABORTED_BY_CALLBACK:
            return ERROR_INTERNET_OPERATION_CANCELLED;
        case CURLE_PEER_FAILED_VERIFICATION:
            return ERROR_INTERNET_INVALID_CA;
        case CURLE_SSL_CONNECT_ERROR:
            return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        case CURLE_WEIRD_SERVER_REPLY:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        // Also reached when one of the callbacks here stops the transfer, as curl reports that as
        // a write error. RequestError puts the recorded refusal ahead of this mapping.
        default:
            return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

// The three parts compared for the same-origin rule. With ok false the address could not be
// parsed, and RedirectRefusal then refuses it.
struct Origin {
    std::string scheme, host, port;
    bool ok = false;
};

// Scheme, host and port of an address, the address resolved against base when relative.
Origin OriginOf(const char* base, const std::string& address) {
    Origin o;
    CURLU* u = curl_url();
    if (!u) return o;
    // Setting a second URL on a handle that already holds one resolves it against the first. A
    // base of https on host Shop with the location "/x" gives https, shop and 443.
    if ((!base || curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK) &&
        curl_url_set(u, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) o.scheme = part;
        curl_free(part);
        part = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) o.host = part;
        curl_free(part);
        part = nullptr;
        // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none, so an https
        // address with :443 and one without compare equal.
        if (curl_url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK && part) o.port = part;
        curl_free(part);
        for (char& c : o.scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        for (char& c : o.host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        o.ok = !o.scheme.empty();
    }
    curl_url_cleanup(u);
    return o;
}

// 0 when the request's rule lets it follow a redirect from `from` to `location`.
DWORD RedirectRefusal(const Request* r, const char* from, const std::string& location) {
    const Origin here = OriginOf(nullptr, from ? from : r->url);
    const Origin there = OriginOf(from ? from : r->url.c_str(), location);
    if (!here.ok || !there.ok || (there.scheme != "http" && there.scheme != "https")) return ERROR_HTTP_REDIRECT_FAILED;
    // Judged against the hop that is answering, so a request that began on http and moved up to
    // https cannot drop back either.
    if (here.scheme == "https" && there.scheme != "https") return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
    if (r->redirects == KW_REDIRECT_SAME_ORIGIN) {
        // Compared with the request's first address, not the current hop, so a chain of redirects
        // cannot drift away from it. A move from port 443 to 8443 on the same host is refused, and
        // so is a change from http to https.
        const Origin first = OriginOf(nullptr, r->url);
        if (first.scheme != there.scheme || first.host != there.host || first.port != there.port)
            return ERROR_HTTP_REDIRECT_FAILED;
    }
    return 0;
}

// Curl calls this once for each header line. Returning anything but the line's length ends the
// transfer, so the refusals below record their error and return 0.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    const size_t n = size * count;
    // A status line starts a new block: the headers of a redirect or of an interim answer
    // give way to the final one.
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        r->rawHeaders.clear();
        r->headerBlockEnded = false;
        const char* sp = static_cast<const char*>(std::memchr(data, ' ', n));
        // For "HTTP/1.1 302 Found" the first space is at index 8 and the number after it is 302.
        // The length test makes sure that three characters follow the space, as the data has no
        // terminator.
        r->blockStatus = sp && sp + 4 <= data + n ? std::atoi(sp + 1) : 0;
    }
    // 304 lies in the 3xx range but answers a conditional request and leads nowhere. When
    // redirects are switched off, a 3xx answer is an ordinary reply for the caller to read.
    const bool redirect =
        r->redirects != KW_REDIRECT_NONE && r->blockStatus >= 300 && r->blockStatus < 400 && r->blockStatus != 304;
    if (redirect && n > 9 && strncasecmp(data, "Location:", 9) == 0) {
        // Checked before the redirect is followed: a refused one is never asked for.
        std::string location(data + 9, n - 9);
        TrimSpaces(location);
        char* from = nullptr;
        // The effective URL is the address that sent this header, which after an earlier redirect
        // is no longer the request's own.
        curl_easy_getinfo(r->easy, CURLINFO_EFFECTIVE_URL, &from);
        if (const DWORD refusal = RedirectRefusal(r, from, location)) {
            r->refusal = refusal;
            return 0;
        }
    }
    r->rawHeaders.append(data, n);
    // An empty line, CR LF or a bare LF, closes the header block.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        r->headerBlockEnded = true;
        // An announced length past the limit ends the request before its body is read.
        std::string length;
        // A HEAD reply may announce a length without sending a body, and neither interim answers
        // nor redirects being followed carry the final body, so these are exempt. With a limit of
        // 1000, a length of 1001 is refused and 1000 passes. Replies that announce no length are
        // caught by the count in OnWrite.
        if (r->maxBody && !redirect && r->blockStatus >= 200 && strcasecmp(r->verb.c_str(), "HEAD") != 0 &&
            FindHeader(r, "Content-Length", &length) && std::strtoull(length.c_str(), nullptr, 10) > r->maxBody) {
            r->refusal = ERROR_INTERNET_REPLY_TOO_LARGE;
            return 0;
        }
    }
    return n;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    const size_t n = size * count;
    // Pausing takes nothing: curl keeps this chunk and delivers it again after Resume. The test
    // must therefore come before the byte count, or the chunk would be counted twice.
    if (r->received.size() - r->receivedPos >= kReceiveCap) {
        r->writePaused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    r->bodyTaken += n;
    if (r->maxBody && r->bodyTaken > r->maxBody) {
        r->refusal = ERROR_INTERNET_REPLY_TOO_LARGE;
        return 0;
    }
    // Once everything has been read the buffer starts again from zero, so it does not grow with
    // the total size of the body.
    if (r->receivedPos > 0 && r->receivedPos == r->received.size()) {
        r->received.clear();
        r->receivedPos = 0;
    }
    r->received.append(data, n);
    return n;
}

// Supplies the bytes that InternetWriteFile has lent. With none at hand it pauses the upload until
// the next write, or returns 0 after HttpEndRequestA, which tells curl that the body is complete.
size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* r = static_cast<Request*>(user);
    const size_t room = size * count;
    r->readWanted = true;
    if (r->pendingLeft == 0) {
        if (r->bodyEnded) return 0;
        r->readPaused = true;
        return CURL_READFUNC_PAUSE;
    }
    // Curl's buffer may be smaller than the write. For 100000 pending bytes and room for 65536,
    // the first call copies 65536 and the next the other 34464.
    const size_t n = room < r->pendingLeft ? room : r->pendingLeft;
    std::memcpy(buffer, r->pending, n);
    r->pending += n;
    r->pendingLeft -= n;
    return n;
}

// Runs the transfer until `until` holds or the transfer has ended.
template <typename Pred>
void Drive(Request* r, Pred until) {
    // The condition is tested before any work, so a call whose data is already queued returns
    // without touching the network. Each round lets curl run, collects its result and then waits
    // for activity.
    while (!r->done && !until()) {
        int running = 0;
        if (curl_multi_perform(r->multi, &running) != CURLM_OK) {
            // A failure of the multi handle itself ends the transfer as well; otherwise the loop
            // would keep running on a broken handle.
            r->done = true;
            r->doneCode = CURLE_OUT_OF_MEMORY;
            break;
        }
        int left = 0;
        // The result of a transfer arrives only through this message queue. It holds at most this
        // request's message, because one easy handle is attached.
        while (CURLMsg* msg = curl_multi_info_read(r->multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                r->done = true;
                r->doneCode = msg->data.result;
            }
        }
        // Tested again before waiting: the callbacks may just have met the condition, and the poll
        // could then hold the caller for up to 200 ms.
        if (r->done || until()) break;
        curl_multi_poll(r->multi, nullptr, 0, 200, nullptr);
    }
}

// Restarts whichever directions are paused and can move again: receiving when the queue is below
// its cap, sending when there are bytes or the body has ended. The calls that read or write run it
// before Drive, as a paused direction makes no progress by itself.
void Resume(Request* r) {
    int mask = 0;
    if (r->writePaused && r->received.size() - r->receivedPos < kReceiveCap) {
        // The flag is cleared before curl is told, because curl_easy_pause may run the callback at
        // once, and that callback may need to set it again.
        r->writePaused = false;
        mask |= CURLPAUSE_RECV;
    }
    if (r->readPaused && (r->pendingLeft > 0 || r->bodyEnded)) {
        r->readPaused = false;
        mask |= CURLPAUSE_SEND;
    }
    if (mask) {
        // Unpausing one direction while the other stays paused keeps that one paused.
        int keep = (r->writePaused ? CURLPAUSE_RECV : 0) | (r->readPaused ? CURLPAUSE_SEND : 0);
        curl_easy_pause(r->easy, keep);
    }
}

// Translates the request into curl options and attaches it to the multi handle; traffic starts
// with the first Drive. On failure, what was created stays in the request until
// InternetCloseHandle frees it.
bool Setup(Request* r, const void* body, curl_off_t bodySize, bool streaming) {
    r->easy = curl_easy_init();
    r->multi = curl_multi_init();
    if (!r->easy || !r->multi) return false;
    CURL* e = r->easy;
    curl_easy_setopt(e, CURLOPT_URL, r->url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The header callback checks each redirect against the request's rule; the protocol list
    // keeps https requests on https should a redirect slip past it.
    const bool secure = strncasecmp(r->url.c_str(), "https:", 6) == 0;
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r->redirects == KW_REDIRECT_NONE ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Names a certificate file to use in place of curl's default; peer and host name checks stay
    // on either way.
    if (const char* ca = getenv("VANTOREL_CA_BUNDLE"); ca && *ca) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that moves almost nothing for a minute has timed out, whatever its limit.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 512L);
    // Together with the line above: an average below 512 bytes a second for 60 seconds ends the
    // transfer as timed out.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
    DWORD limit = r->timeLimitMs;
    // The environment can shorten the limit but not lengthen it. With 5000 set there, a request
    // limit of 9000 becomes 5000, 3000 stays 3000, and a request without a limit gets 5000. Zero
    // or text that is not a number changes nothing.
    if (const char* cap = getenv("VANTOREL_NET_TIME_LIMIT_MS"); cap && *cap) {
        const unsigned long ms = std::strtoul(cap, nullptr, 10);
        if (ms > 0 && (limit == 0 || ms < limit)) limit = static_cast<DWORD>(ms);
    }
    if (limit) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, r);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r);
    if (!r->agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, r->agent.c_str());
    if (!r->user.empty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, r->user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, r->password.c_str());
    }
    // Decompression is left to the caller's headers: the body arrives as the server sent it.
    for (const std::string& h : r->headers) r->headerList = curl_slist_append(r->headerList, h.c_str());
    // An empty "Expect:" removes the header curl may add to larger uploads, and with it the wait
    // for an interim 100 answer.
    r->headerList = curl_slist_append(r->headerList, "Expect:");
    // Curl keeps a pointer to this list and does not copy it, so it must live until the easy
    // handle is cleaned up.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headerList);
    const bool post = strcasecmp(r->verb.c_str(), "POST") == 0;
    if (streaming) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, OnRead);
        curl_easy_setopt(e, CURLOPT_READDATA, r);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
    } else if (post) {
        // The size has to be set before the body: CURLOPT_COPYPOSTFIELDS copies at once and would
        // otherwise measure the data as a string, cutting a binary body at its first zero byte.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, bodySize);
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body ? static_cast<const char*>(body) : "");
    } else if (strcasecmp(r->verb.c_str(), "GET") == 0) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (strcasecmp(r->verb.c_str(), "HEAD") == 0) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r->verb.c_str());
    }
    r->streaming = streaming;
    return curl_multi_add_handle(r->multi, e) == CURLM_OK;
}

// A refusal recorded by a callback says more than curl's code for the same event, so it wins.
DWORD RequestError(const Request* r) {
    return r->refusal ? r->refusal : ErrorFromCurl(r->doneCode);
}

// Sets the error only for a transfer that has ended badly; one still running, or one that ended
// well, returns false. An HTTP status such as 404 is not a failure here.
bool FailIfTransferFailed(Request* r) {
    if (r->done && r->doneCode != CURLE_OK) {
        SetLastError(RequestError(r));
        return true;
    }
    return false;
}

// Strips blanks and line ends at the back, but only spaces and tabs at the front.
void TrimSpaces(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    s.erase(0, i);
}

// Value of the named header in the final block; false when absent.
bool FindHeader(const Request* r, const char* name, std::string* value) {
    // Walks the block line by line and returns the first match. The colon must stand right after
    // the name, so "Content" does not match "Content-Type"; case is ignored. "Content-Length: 42"
    // yields "42".
    const size_t nameLen = std::strlen(name);
    size_t pos = r->rawHeaders.find('\n');  // past the status line
    while (pos != std::string::npos && pos + 1 < r->rawHeaders.size()) {
        const size_t start = pos + 1;
        const size_t end = r->rawHeaders.find('\n', start);
        std::string line = r->rawHeaders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.size() > nameLen && line[nameLen] == ':' && strncasecmp(line.c_str(), name, nameLen) == 0) {
            *value = line.substr(nameLen + 1);
            TrimSpaces(*value);
            return true;
        }
        pos = end;
    }
    return false;
}

// The length means two things on return: the space needed including the terminator on failure, the
// text length without it on success. For "text/html" a 9-byte buffer fails and reports 10, and a
// 10-byte buffer succeeds and reports 9.
BOOL AnswerText(const std::string& text, LPVOID buffer, LPDWORD length) {
    const DWORD need = static_cast<DWORD>(text.size() + 1);
    if (!buffer || *length < need) {
        *length = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), need);
    *length = need - 1;
    return TRUE;
}

bool ParseHttpDate(const char* text, SYSTEMTIME* st) {
    // Curl parses the text and gives -1 when it cannot. The result is broken down in UTC, as HTTP
    // dates are.
    const time_t t = curl_getdate(text, nullptr);
    if (t == -1) return false;
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return false;
    *st = SYSTEMTIME{};
    // struct tm counts years from 1900 and months from 0, while SYSTEMTIME holds the real year and
    // months from 1.
    st->wYear = static_cast<WORD>(tm.tm_year + 1900);
    st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st->wDay = static_cast<WORD>(tm.tm_mday);
    st->wHour = static_cast<WORD>(tm.tm_hour);
    st->wMinute = static_cast<WORD>(tm.tm_min);
    st->wSecond = static_cast<WORD>(tm.tm_sec);
    return true;
}

// Copies or points one URL component (see InternetCrackUrlA).
bool PutComponent(const char* url, const std::string& value, LPSTR* slot, DWORD* length) {
    if (*slot) {
        // The buffer must hold the text and its terminator: a host of 3 characters needs a length
        // of at least 4. On success the length comes back as 3, on failure as the 4 that would do.
        if (*length <= value.size()) {
            *length = static_cast<DWORD>(value.size() + 1);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        std::memcpy(*slot, value.c_str(), value.size() + 1);
        *length = static_cast<DWORD>(value.size());
    } else if (*length) {
        const char* at = value.empty() ? nullptr : std::strstr(url, value.c_str());
        *slot = const_cast<LPSTR>(at);
        *length = at ? static_cast<DWORD>(value.size()) : 0;
    }
    return true;
}

// Copies the part into a string and releases curl's buffer, so callers have nothing to free. A
// missing part comes back as an empty string.
std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(u, part, &text, flags) == CURLUE_OK && text) out = text;
    curl_free(text);
    return out;
}

}  // namespace

extern "C" {

// The unnamed access and proxy parameters have no effect. The returned object belongs to the
// caller and is released through InternetCloseHandle.
HINTERNET InternetOpenA(LPCSTR agent, DWORD, LPCSTR, LPCSTR, DWORD) {
    InitCurl();
    auto* s = new Session();
    s->magic = kSessionMagic;
    if (agent) s->agent = agent;
    return s;
}

// Nothing is sent here: the host and login are only noted down, and curl connects when a request
// is sent. Services other than HTTP are refused.
HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT port, LPCSTR userName, LPCSTR password,
                           DWORD service, DWORD flags, DWORD_PTR) {
    Session* s = As<Session>(internet, kSessionMagic);
    if (!s) return nullptr;
    if (!serverName || !*serverName || service != INTERNET_SERVICE_HTTP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* c = new Connect();
    c->magic = kConnectMagic;
    c->agent = s->agent;
    c->host = serverName;
    c->secure = (flags & INTERNET_FLAG_SECURE) != 0;
    // Port 0 asks for the default: 443 with the secure flag, 80 without it.
    c->port = port != INTERNET_INVALID_PORT_NUMBER
                  ? port
                  : (c->secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    if (userName) c->user = userName;
    if (password) c->password = password;
    return c;
}

// Builds the full URL and copies agent and credentials, so the request no longer needs its
// connection. The verb defaults to GET and the object to "/".
HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR, LPCSTR referrer,
                           LPCSTR* acceptTypes, DWORD flags, DWORD_PTR) {
    Connect* c = As<Connect>(connect, kConnectMagic);
    if (!c) return nullptr;
    auto* r = new Request();
    r->magic = kRequestMagic;
    r->verb = verb && *verb ? verb : "GET";
    r->agent = c->agent;
    const bool secure = c->secure || (flags & INTERNET_FLAG_SECURE);
    std::string host = c->host;
    // An IPv6 address contains colons and needs brackets in a URL, or its last group would be
    // taken for the port.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string object = objectName && *objectName ? objectName : "/";
    if (object.front() != '/') object.insert(object.begin(), '/');
    // The port is written out even when it is the default. Host "shop", port 443 and object
    // "a?b=1" give shop:443/a?b=1 behind the https scheme.
    r->url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(c->port) + object;
    if (acceptTypes && acceptTypes[0]) {
        std::string accept = "Accept: ";
        // The array ends with a null pointer. "text/html" and "image/png" become one header,
        // "Accept: text/html, image/png".
        for (LPCSTR* t = acceptTypes; *t; ++t) {
            if (t != acceptTypes) accept += ", ";
            accept += *t;
        }
        r->headers.push_back(accept);
    }
    if (referrer && *referrer) r->headers.push_back(std::string("Referer: ") + referrer);
    r->user = c->user;
    r->password = c->password;
    return r;
}

BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD length, DWORD modifiers) {
    Request* r = As<Request>(request, kRequestMagic);
    if (!r) return FALSE;
    if (!headers || r->started) {
        SetLastError(headers ? ERROR_INTERNET_INCORRECT_HANDLE_STATE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A length of -1 marks a zero-terminated string.
    const std::string text = length == static_cast<DWORD>(-1) ? std::string(headers) : std::string(headers, length);
    size_t pos = 0;
    while (pos < text.size()) {
        // Splits at LF and lets TrimSpaces drop the CR, so both line endings work. Empty lines are
        // skipped. A line without a name and colon fails the call, but the lines before it have
        // already been added.
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        TrimSpaces(line);
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos || colon == 0) {
            if (line.empty()) continue;
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        bool replaced = false;
        if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
            for (std::string& h : r->headers) {
                // The names match when the colon sits at the same index and the text before it is
                // equal, ignoring case. Each header of that name is overwritten; if there is none,
                // the line is added instead.
                if (h.size() > colon && h[colon] == ':' && strncasecmp(h.c_str(), line.c_str(), colon) == 0) {
                    h = line;
                    replaced = true;
                }
            }
        }
        if (!replaced) r->headers.push_back(line);
    }
    return TRUE;
}

BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength) {
    Request* r = As<Request>(request, kRequestMagic);
    if (!r) return FALSE;
    if (r->started) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    // The extra headers must go in before started is set, as HttpAddRequestHeadersA refuses a
    // request that has started.
    if (headers && !HttpAddRequestHeadersA(request, headers, headersLength, HTTP_ADDREQ_FLAG_ADD)) return FALSE;
    r->started = true;
    if (!Setup(r, optional, optional ? optionalLength : 0, false)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Returns at the first body bytes or at the end of the transfer. Either way the final headers
    // have arrived, so HttpQueryInfoA can be called next.
    Drive(r, [r] { return r->received.size() > r->receivedPos; });
    return FailIfTransferFailed(r) ? FALSE : TRUE;
}

BOOL HttpSendRequestExA(HINTERNET request, INTERNET_BUFFERSA* in, INTERNET_BUFFERSA*, DWORD, DWORD_PTR) {
    Request* r = As<Request>(request, kRequestMagic);
    if (!r) return FALSE;
    if (r->started) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    ULONGLONG total = 0;
    // The 64-bit total takes precedence, for uploads too large for the 32-bit field.
    if (in) total = in->qwBufferTotal ? in->qwBufferTotal : in->dwBufferTotal;
    if (in && in->lpcszHeader &&
        !HttpAddRequestHeadersA(request, in->lpcszHeader,
                                in->dwHeadersLength ? in->dwHeadersLength : static_cast<DWORD>(-1),
                                HTTP_ADDREQ_FLAG_ADD))
        return FALSE;
    r->started = true;
    if (!Setup(r, nullptr, static_cast<curl_off_t>(total), true)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Connected and asking for the body, or failed.
    Drive(r, [r] { return r->readWanted; });
    return FailIfTransferFailed(r) ? FALSE : TRUE;
}

BOOL InternetWriteFile(HINTERNET file, LPCVOID buffer, DWORD count, LPDWORD written) {
    Request* r = As<Request>(file, kRequestMagic);
    if (!r) return FALSE;
    if (written) *written = 0;
    // A null buffer is fine only with a count of 0, and such a write succeeds without sending
    // anything.
    if (!r->streaming || r->bodyEnded || (!buffer && count)) {
        SetLastError(r->streaming ? ERROR_INVALID_PARAMETER : ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (FailIfTransferFailed(r)) return FALSE;
    // The data is lent, not copied. The call therefore stays in Drive until curl has taken all of
    // it or the transfer has ended, and then drops the pointer, since the caller may reuse the
    // buffer.
    r->pending = static_cast<const BYTE*>(buffer);
    r->pendingLeft = count;
    Resume(r);
    Drive(r, [r] { return r->pendingLeft == 0; });
    const size_t left = r->pendingLeft;
    r->pending = nullptr;
    r->pendingLeft = 0;
    if (left > 0) {
        // The transfer ended before taking everything: the server closed or refused it.
        SetLastError(r->doneCode != CURLE_OK ? RequestError(r) : ERROR_INTERNET_CONNECTION_ABORTED);
        // Reports how much curl took: 1000 bytes with 400 left over gives 600.
        if (written) *written = count - static_cast<DWORD>(left);
        return FALSE;
    }
    if (written) *written = count;
    return TRUE;
}

BOOL HttpEndRequestA(HINTERNET request, INTERNET_BUFFERSA*, DWORD, DWORD_PTR) {
    Request* r = As<Request>(request, kRequestMagic);
    if (!r) return FALSE;
    if (!r->streaming || r->bodyEnded) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    // Must be set before Resume, which restarts an upload with no pending bytes only if the body
    // has ended. OnRead then answers 0 and curl waits for the reply.
    r->bodyEnded = true;
    Resume(r);
    Drive(r, [r] { return r->received.size() > r->receivedPos; });
    if (FailIfTransferFailed(r)) return FALSE;
    // The transfer can end without an error and without a single header line; that is no usable
    // HTTP answer.
    if (r->rawHeaders.empty()) {
        SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        return FALSE;
    }
    return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD length, LPDWORD) {
    Request* r = As<Request>(request, kRequestMagic);
    if (!r) return FALSE;
    if (!length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!r->started || r->rawHeaders.empty()) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    // The low 16 bits choose the item, the high ones how it is delivered: as a number, a date or
    // text.
    const DWORD level = infoLevel & 0xFFFF;
    std::string value;
    bool found = false;
    switch (level) {
        case HTTP_QUERY_STATUS_CODE: {
            const size_t sp = r->rawHeaders.find(' ');
            if (sp != std::string::npos) {
                // Takes the three characters after the first space of the status line: "HTTP/1.1
                // 404 Not Found" gives "404".
                value = r->rawHeaders.substr(sp + 1, 3);
                found = value.size() == 3;
            }
            break;
        }
        case HTTP_QUERY_RAW_HEADERS_CRLF:
            value = r->rawHeaders;
            found = true;
            break;
        case HTTP_QUERY_CONTENT_TYPE:
            found = FindHeader(r, "Content-Type", &value);
            break;
        case HTTP_QUERY_CONTENT_LENGTH:
            found = FindHeader(r, "Content-Length", &value);
            break;
        case HTTP_QUERY_LAST_MODIFIED:
            found = FindHeader(r, "Last-Modified", &value);
            break;
        case HTTP_QUERY_CUSTOM:
            // For a custom header the buffer holds the name on entry and receives the value on
            // return. The name is copied out first, with the given length as the limit of the
            // search for its terminator.
            if (buffer) {
                const std::string name(static_cast<const char*>(buffer),
                                       strnlen(static_cast<const char*>(buffer), *length));
                found = FindHeader(r, name.c_str(), &value);
            }
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    if (!found) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
    }
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        // Refuses text without leading digits and values beyond 32 bits: 4294967295 passes and
        // 4294967296 does not.
        if (end == value.c_str() || n > 0xFFFFFFFFull) {
            SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
            return FALSE;
        }
        if (!buffer || *length < sizeof(DWORD)) {
            *length = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        const DWORD d = static_cast<DWORD>(n);
        std::memcpy(buffer, &d, sizeof d);
        *length = sizeof d;
        return TRUE;
    }
    if (infoLevel & HTTP_QUERY_FLAG_SYSTEMTIME) {
        SYSTEMTIME st;
        if (!ParseHttpDate(value.c_str(), &st)) {
            SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
            return FALSE;
        }
        if (!buffer || *length < sizeof st) {
            *length = sizeof st;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(buffer, &st, sizeof st);
        *length = sizeof st;
        return TRUE;
    }
    return AnswerText(value, buffer, length);
}

BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD available, DWORD, DWORD_PTR) {
    Request* r = As<Request>(file, kRequestMagic);
    if (!r) return FALSE;
    if (!available || !r->started) {
        SetLastError(available ? ERROR_INTERNET_INCORRECT_HANDLE_STATE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The reader may have made room since the transfer was paused, and without this call it would
    // stay paused.
    Resume(r);
    Drive(r, [r] { return r->received.size() > r->receivedPos; });
    const size_t have = r->received.size() - r->receivedPos;
    // Queued bytes are reported even if the transfer has failed since; the error appears once they
    // are used up. TRUE with 0 available means the body has ended.
    if (have == 0 && FailIfTransferFailed(r)) return FALSE;
    *available = static_cast<DWORD>(have < 0xFFFFFFFFu ? have : 0xFFFFFFFFu);
    return TRUE;
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read) {
    Request* r = As<Request>(file, kRequestMagic);
    if (!r) return FALSE;
    // Checked before the count is written, as the read pointer itself may be null.
    if (!read || (!buffer && toRead) || !r->started) {
        SetLastError(r->started ? ERROR_INVALID_PARAMETER : ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    *read = 0;
    Resume(r);
    Drive(r, [r] { return r->received.size() > r->receivedPos; });
    size_t have = r->received.size() - r->receivedPos;
    // TRUE with a count of 0 marks the normal end of the body.
    if (have == 0) return FailIfTransferFailed(r) ? FALSE : TRUE;
    // Gives what is queued and does not wait to fill the buffer: with 300 bytes waiting and 1000
    // asked for, 300 are returned. Callers loop until the count is 0.
    const size_t n = have < toRead ? have : toRead;
    std::memcpy(buffer, r->received.data() + r->receivedPos, n);
    r->receivedPos += n;
    if (r->receivedPos == r->received.size()) {
        r->received.clear();
        r->receivedPos = 0;
    }
    *read = static_cast<DWORD>(n);
    return TRUE;
}

// Does open, connect and send in one call: splits the URL into local buffers, opens a short-lived
// connection for its host, and sends a GET. The caller closes only the returned request.
HINTERNET InternetOpenUrlA(HINTERNET internet, LPCSTR url, LPCSTR headers, DWORD headersLength, DWORD flags,
                           DWORD_PTR context) {
    if (!internet || !url) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    char host[256] = "";
    char path[INTERNET_MAX_URL_LENGTH + 1] = "";
    char extra[INTERNET_MAX_URL_LENGTH + 1] = "";
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = sizeof extra;
    if (!InternetCrackUrlA(url, 0, 0, &parts)) return nullptr;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    HINTERNET connect = InternetConnectA(internet, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (!connect) return nullptr;
    // The query belongs to the object asked for, so it is joined to the path again; an empty path
    // becomes "/".
    const std::string object = std::string(path[0] ? path : "/") + extra;
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
    HINTERNET request =
        HttpOpenRequestA(connect, "GET", object.c_str(), nullptr, nullptr, nullptr, flags | secure, context);
    // The request keeps what it needs of the connection.
    InternetCloseHandle(connect);
    if (!request) return nullptr;
    if (!HttpSendRequestA(request, headers, headersLength, nullptr, 0)) {
        // The reason for the failed send is saved and set again, so that cleaning up cannot
        // replace it.
        const DWORD error = GetLastError();
        InternetCloseHandle(request);
        SetLastError(error);
        return nullptr;
    }
    return request;
}

// Reads the magic to find the real type, because each kind must be deleted as itself. Closing one
// handle does not close those opened from it.
BOOL InternetCloseHandle(HINTERNET handle) {
    auto* base = static_cast<InetHandle*>(handle);
    if (!base) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    switch (base->magic) {
        case kSessionMagic:
            base->magic = 0;
            delete static_cast<Session*>(base);
            return TRUE;
        case kConnectMagic:
            base->magic = 0;
            delete static_cast<Connect*>(base);
            return TRUE;
        case kRequestMagic: {
            auto* r = static_cast<Request*>(base);
            r->magic = 0;
            // The easy handle leaves the multi handle before either is cleaned up, and the header
            // list goes last because curl still refers to it. A request that was never sent has
            // null pointers here, hence the tests.
            if (r->multi && r->easy) curl_multi_remove_handle(r->multi, r->easy);
            if (r->easy) curl_easy_cleanup(r->easy);
            if (r->multi) curl_multi_cleanup(r->multi);
            curl_slist_free_all(r->headerList);
            delete r;
            return TRUE;
        }
        default:
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
    }
}

// Sets the limits and the redirect rule of a request that has not been sent, since Setup reads
// them only once.
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    Request* r = As<Request>(handle, kRequestMagic);
    if (!r) return FALSE;
    if (r->started) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    const bool wide = option == INTERNET_OPTION_KW_MAX_BODY;
    // The size must match the option exactly: the body limit is a 64-bit value, the others are
    // 32-bit.
    if (!buffer || length != (wide ? sizeof(ULONGLONG) : sizeof(DWORD))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD value = 0;
    if (!wide) std::memcpy(&value, buffer, sizeof value);
    switch (option) {
        case INTERNET_OPTION_KW_MAX_BODY:
            std::memcpy(&r->maxBody, buffer, sizeof r->maxBody);
            return TRUE;
        case INTERNET_OPTION_KW_TIME_LIMIT:
            r->timeLimitMs = value;
            return TRUE;
        case INTERNET_OPTION_KW_REDIRECTS:
            // Relies on KW_REDIRECT_NONE being the highest of the rule values; a new rule above it
            // would be refused here.
            if (value > KW_REDIRECT_NONE) break;
            r->redirects = value;
            return TRUE;
        default:
            break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length) {
    Request* r = As<Request>(handle, kRequestMagic);
    if (!r) return FALSE;
    if (option != INTERNET_OPTION_URL || !length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char* effective = nullptr;
    // After redirects this is the address that was finally reached. Before the request is sent
    // there is no easy handle, and its own URL is the answer.
    if (r->easy) curl_easy_getinfo(r->easy, CURLINFO_EFFECTIVE_URL, &effective);
    return AnswerText(effective && *effective ? std::string(effective) : r->url, buffer, length);
}

BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* c) {
    if (!url || !c) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string text = urlLength ? std::string(url, strnlen(url, urlLength)) : std::string(url);
    CURLU* u = curl_url();
    if (!u) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Schemes curl cannot transfer are still split up and reported as INTERNET_SCHEME_UNKNOWN,
    // leaving the caller to decide.
    unsigned setFlags = CURLU_NON_SUPPORT_SCHEME;
    if (flags & ICU_ESCAPE) setFlags |= CURLU_URLENCODE;
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), setFlags) != CURLUE_OK) {
        curl_url_cleanup(u);
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    const std::string scheme = UrlPart(u, CURLUPART_SCHEME, 0);
    // Decoding applies to user, password and path. The query and fragment stay escaped, as a
    // decoded "&" or "#" would change their meaning.
    const unsigned decode = (flags & ICU_DECODE) ? CURLU_URLDECODE : 0;
    const std::string host = UrlPart(u, CURLUPART_HOST, 0);
    const std::string user = UrlPart(u, CURLUPART_USER, decode);
    const std::string password = UrlPart(u, CURLUPART_PASSWORD, decode);
    const std::string path = UrlPart(u, CURLUPART_PATH, decode);
    std::string extra;
    // The separators are put back: query "x=1" and fragment "top" give "?x=1#top". This is why
    // InternetOpenUrlA can simply append the text to the path.
    if (const std::string q = UrlPart(u, CURLUPART_QUERY, 0); !q.empty()) extra = "?" + q;
    if (const std::string f = UrlPart(u, CURLUPART_FRAGMENT, 0); !f.empty()) extra += "#" + f;
    const std::string port = UrlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    curl_url_cleanup(u);

    INTERNET_SCHEME kind = INTERNET_SCHEME_UNKNOWN;
    if (strcasecmp(scheme.c_str(), "http") == 0)
        kind = INTERNET_SCHEME_HTTP;
    else if (strcasecmp(scheme.c_str(), "https") == 0)
        kind = INTERNET_SCHEME_HTTPS;
    else if (strcasecmp(scheme.c_str(), "ftp") == 0)
        kind = INTERNET_SCHEME_FTP;
    else if (strcasecmp(scheme.c_str(), "file") == 0)
        kind = INTERNET_SCHEME_FILE;
    c->nScheme = kind;
    // The scheme's default port is used when the URL names none; where curl knows no default
    // either, the port is 0.
    c->nPort = static_cast<INTERNET_PORT>(port.empty() ? 0 : std::atoi(port.c_str()));
    // Stops at the first component whose buffer is too small, with that component's length set to
    // the size it needs. Scheme, port and the components before it are already filled in by then.
    if (!PutComponent(text.c_str(), scheme, &c->lpszScheme, &c->dwSchemeLength) ||
        !PutComponent(text.c_str(), host, &c->lpszHostName, &c->dwHostNameLength) ||
        !PutComponent(text.c_str(), user, &c->lpszUserName, &c->dwUserNameLength) ||
        !PutComponent(text.c_str(), password, &c->lpszPassword, &c->dwPasswordLength) ||
        !PutComponent(text.c_str(), path, &c->lpszUrlPath, &c->dwUrlPathLength) ||
        !PutComponent(text.c_str(), extra, &c->lpszExtraInfo, &c->dwExtraInfoLength))
        return FALSE;
    return TRUE;
}

BOOL InternetTimeFromSystemTimeA(const SYSTEMTIME* st, DWORD rfc, LPSTR buffer, DWORD size) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The month indexes kMonths below, so it must be within 1 to 12.
    if (!st || !buffer || rfc != INTERNET_RFC1123_FORMAT || st->wMonth < 1 || st->wMonth > 12) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (size < INTERNET_RFC1123_BUFSIZE) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The weekday is worked out from the date rather than trusted.
    struct tm tm {};
    tm.tm_year = st->wYear - 1900;
    tm.tm_mon = st->wMonth - 1;
    tm.tm_mday = st->wDay;
    // Converting to seconds and back fills in the weekday; the other fields are printed as the
    // caller gave them.
    const time_t t = timegm(&tm);
    struct tm out {};
    gmtime_r(&t, &out);
    snprintf(buffer, size, "%s, %02u %s %04u %02u:%02u:%02u GMT", kDays[out.tm_wday % 7], st->wDay,
             kMonths[st->wMonth - 1], st->wYear, st->wHour, st->wMinute, st->wSecond);
    return TRUE;
}

// Shares its parser with the date form of HttpQueryInfoA, so both accept the same texts.
BOOL InternetTimeToSystemTimeA(LPCSTR text, SYSTEMTIME* st, DWORD) {
    if (!text || !st || !ParseHttpDate(text, st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

DWORD InternetAttemptConnect(DWORD) {
    // A connection needs an interface that is up and carries an address a peer can reach: the
    // loopback interface and IPv6 link-local addresses alone reach no other machine.
    // VANTOREL_LOOPBACK_NETWORK=1 counts the loopback interface too: a machine whose servers
    // all run on itself (the test suite's, on 127.0.0.1) whatever other interfaces it has.
    const char* loopback = getenv("VANTOREL_LOOPBACK_NETWORK");
    // Only the exact value "1" switches this on.
    const bool loopbackCounts = loopback && std::strcmp(loopback, "1") == 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return ERROR_INTERNET_DISCONNECTED;
    bool connected = false;
    // The list has one entry per address, so an interface can appear several times; the first
    // address that qualifies ends the search. Nothing is sent, so the result speaks of this
    // machine's interfaces and not of any server.
    for (const ifaddrs* i = list; i && !connected; i = i->ifa_next) {
        // An entry may have no address at all, so the pointer is tested before its family is read.
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
        if (i->ifa_flags & IFF_LOOPBACK) {
            connected = loopbackCounts;
            continue;
        }
        if (!(i->ifa_flags & IFF_RUNNING)) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            connected = true;
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* a6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            connected = !IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&a6->sin6_addr);
        }
    }
    freeifaddrs(list);
    // The result is an error code, not a BOOL: ERROR_SUCCESS, which is 0, means connected.
    return connected ? ERROR_SUCCESS : ERROR_INTERNET_DISCONNECTED;
}

}  // extern "C"
