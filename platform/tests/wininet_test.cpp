// The HTTP client calls against a server on 127.0.0.1 that the test starts: bodies read in
// pieces (with and without a length, larger than the receive queue), headers and their query
// forms, POST bodies and added headers, uploads written in pieces, TLS with an authority made
// at test time and refused without it, connection failures, URL cracking and HTTP dates;
// redirects held to https and to their rule, and the size and time limits of a request.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/urlmon.h"
#include "platform/wininet.h"
#include "testing/http/httpserver.h"
#include "testing/testenv.h"

namespace {

using kwtest::HttpRequest;
using kwtest::HttpResponse;
using kwtest::HttpServer;

// Fills n bytes from a fixed formula, so two calls with the same n give the same body for sending
// and comparing. The i / 251 term keeps the run from repeating every 256 bytes: index 0 gives 0,
// while index 256 gives 0 + 1 = 1. A lost, doubled or swapped piece therefore changes the
// comparison. Zero bytes occur in it, so lengths must be carried along.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

// Closes from the inside out, the request before its connection and the connection before its
// session. Members still null are skipped, so an Open that stopped half way is cleaned up too.
struct Handles {
    HINTERNET session = nullptr, connect = nullptr, request = nullptr;
    ~Handles() {
        if (request) InternetCloseHandle(request);
        if (connect) InternetCloseHandle(connect);
        if (session) InternetCloseHandle(session);
    }
};

// Opens a request to path on the server's port.
void Open(Handles& h, int port, const char* verb, const char* path, DWORD flags = 0) {
    // The ASSERT macros need a function that returns void, which is why the handles go out through
    // h. A failed one leaves Open but not the calling test. The agent name given here is what the
    // server later sees as User-Agent.
    h.session = InternetOpenA("layertest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(h.session, nullptr);
    // The flags go to the connection and again to the request below, so INTERNET_FLAG_SECURE
    // reaches both levels.
    h.connect = InternetConnectA(h.session, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                 INTERNET_SERVICE_HTTP, flags, 0);
    ASSERT_NE(h.connect, nullptr);
    // The list ends at the null entry. Its items reach the server as one Accept header joined with
    // a comma and a space.
    LPCSTR accept[] = {"text/*", "application/zip", nullptr};
    h.request = HttpOpenRequestA(h.connect, verb, path, "HTTP/1.1", nullptr, accept,
                                 INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | flags, 0);
    ASSERT_NE(h.request, nullptr);
}

// Reads the whole body the way the components do: ask what is there, read that much.
std::string ReadBody(HINTERNET request, int* reads = nullptr) {
    std::string body;
    std::vector<char> buf;
    // Runs until nothing more is available, which for a body without a length is the sign of its
    // end. avail starts at 0 in each round, so a query that fails without writing it also ends the
    // loop.
    for (;;) {
        DWORD avail = 0;
        EXPECT_TRUE(InternetQueryDataAvailable(request, &avail, 0, 0));
        if (avail == 0) break;
        buf.resize(avail);
        DWORD got = 0;
        EXPECT_TRUE(InternetReadFile(request, buf.data(), avail, &got));
        EXPECT_GT(got, 0u);
        body.append(buf.data(), got);
        // Counts the non-final rounds, so a caller can tell a body that came in several pieces
        // from one that came at once.
        if (reads) ++*reads;
    }
    return body;
}

// The number flag makes the query write a DWORD instead of text, so len is the size of that DWORD.
// If the query fails without writing, the result stays 0, which matches no status the tests
// expect.
DWORD Status(HINTERNET request) {
    DWORD status = 0, len = sizeof status;
    EXPECT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr));
    return status;
}

// Sends one request per case, each on its own handles, and checks status, length header, body and
// behaviour past the end. The expected bodies are rebuilt or shared from the same Pattern calls
// the server uses.
TEST(InternetRequests, BodiesArriveWholeWithAndWithoutALength) {
    const std::string big = Pattern(1536 * 1024 + 17);  // beyond the receive queue's cap
    HttpServer server([&](const HttpRequest& r) {
        HttpResponse resp;
        if (r.target == "/big") resp.body = big;
        if (r.target == "/nolength") {
            // 20000 bytes in chunks of 3000 make six full chunks and one of 2000, with a pause
            // between them, so the client has to wait for data in the middle of the body and find
            // the end without a Content-Length.
            resp.body = Pattern(20000);
            resp.contentLength = false;
            resp.chunk = 3000;
            resp.chunkDelayMs = 5;
        }
        if (r.target == "/empty") resp.body.clear();
        if (r.target == "/missing") {
            resp.status = 404;
            resp.body = "<html>gone</html>";
        }
        resp.headers.push_back({"Content-Type", "application/octet-stream"});
        return resp;
    });
    struct Case {
        const char* path;
        DWORD status;
        std::string body;
        bool hasLength;
    };
    // The order matters: the checks on server.Requests() after the loop take the first entry to be
    // the /big request.
    const Case cases[] = {
        {"/big", 200, big, true},
        {"/nolength", 200, Pattern(20000), false},
        {"/empty", 200, "", true},
        {"/missing", 404, "<html>gone</html>", true},
    };
    for (const Case& c : cases) {
        Handles h;
        Open(h, server.Port(), "GET", c.path);
        ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) << c.path << " " << GetLastError();
        EXPECT_EQ(Status(h.request), c.status) << c.path;
        DWORD length = 0, len = sizeof length;
        // The query itself is expected to fail when the server sent no length, so its result is
        // compared with hasLength rather than asserted.
        EXPECT_EQ(HttpQueryInfoA(h.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &len, nullptr),
                  c.hasLength ? TRUE : FALSE)
            << c.path;
        if (c.hasLength) {
            EXPECT_EQ(length, c.body.size()) << c.path;
        } else {
            // Has to be read before another API call can replace the last error left by the failed
            // query.
            EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND) << c.path;
        }
        int reads = 0;
        const std::string body = ReadBody(h.request, &reads);
        // Compared as a bool so that a mismatch prints the two sizes and not more than a megabyte
        // of bytes.
        EXPECT_TRUE(body == c.body) << c.path << ": " << body.size() << " bytes, wanted " << c.body.size();
        // Just /big passes this threshold, at 1572881 bytes against 262144. The smaller bodies may
        // arrive in a single read, so their count is left open.
        if (c.body.size() > 256 * 1024) {
            EXPECT_GT(reads, 1) << c.path;
        }
        // The end stays the end.
        DWORD got = 1;
        char byte;
        // Reading past the end succeeds with zero bytes. got was set to 1 beforehand, so the 0
        // checked next must come from the call.
        EXPECT_TRUE(InternetReadFile(h.request, &byte, 1, &got));
        EXPECT_EQ(got, 0u);
    }
    const std::vector<HttpRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].Header("accept"), "text/*, application/zip");
    EXPECT_EQ(seen[0].Header("user-agent"), "layertest");
}

// Asks for the same reply's headers as text, as raw lines, as a SYSTEMTIME and by name. Each query
// overwrites len with its result, so len is set to the buffer's size again before the next one.
TEST(InternetRequests, HeadersAnswerInTheirQueryForms) {
    HttpServer server([](const HttpRequest&) {
        HttpResponse resp;
        resp.body = "x";
        resp.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
        // The name is in lower case here and asked for as Last-Modified further down, so the
        // lookup has to ignore case while the raw form has to keep the server's spelling.
        resp.headers.push_back({"last-modified", "Tue, 15 Nov 1994 08:12:31 GMT"});
        return resp;
    });
    Handles h;
    Open(h, server.Port(), "GET", "/a?b=c");
    ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
    // Too small a buffer answers the size needed with the terminator.
    char small[4];
    DWORD len = sizeof small;
    EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_CONTENT_TYPE, small, &len, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The value has 25 characters, so the size asked for is 26. After the successful call below,
    // len is 25, because success reports the length without the terminator.
    EXPECT_EQ(len, sizeof("text/plain; charset=utf-8"));
    char type[64];
    len = sizeof type;
    ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_CONTENT_TYPE, type, &len, nullptr));
    EXPECT_STREQ(type, "text/plain; charset=utf-8");
    EXPECT_EQ(len, std::string(type).size());
    std::string raw(1024, '\0');
    len = static_cast<DWORD>(raw.size());
    ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &len, nullptr));
    // Cuts the string to the length reported, so the searches below don't run over the unused zero
    // bytes.
    raw.resize(len);
    // rfind with position 0 matches at the very start or not at all, which makes this a prefix
    // test.
    EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
    EXPECT_NE(raw.find("last-modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n"), std::string::npos) << raw;
    SYSTEMTIME st{};
    len = sizeof st;
    ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &st, &len, nullptr));
    EXPECT_EQ(st.wYear, 1994);
    EXPECT_EQ(st.wMonth, 11);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wHour, 8);
    EXPECT_EQ(st.wSecond, 31);
    // A custom query uses one buffer both ways: the header's name goes in and its value comes out
    // over it. len is therefore the size of the whole buffer and not the length of the name.
    char custom[64] = "Last-Modified";
    len = sizeof custom;
    ASSERT_TRUE(HttpQueryInfoA(h.request, HTTP_QUERY_CUSTOM, custom, &len, nullptr));
    EXPECT_STREQ(custom, "Tue, 15 Nov 1994 08:12:31 GMT");
    char none[64] = "X-Absent";
    len = sizeof none;
    EXPECT_FALSE(HttpQueryInfoA(h.request, HTTP_QUERY_CUSTOM, none, &len, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
    EXPECT_EQ(server.Requests().at(0).target, "/a?b=c");
}

// The server answers with the number of body bytes it received, so the reply checks the length
// sent and the recorded request checks the content.
TEST(InternetRequests, PostSendsItsBodyAndHeaders) {
    HttpServer server([](const HttpRequest& r) {
        HttpResponse resp;
        resp.body = "got " + std::to_string(r.body.size());
        return resp;
    });
    Handles h;
    Open(h, server.Port(), "POST", "/form");
    const char* headers = "Content-Type: text/plain\r\nX-One: 1\r\n";
    // A length of -1 means the string ends at its terminator. Add together with replace sets a
    // header whether or not it is already there.
    ASSERT_TRUE(HttpAddRequestHeadersA(h.request, headers, static_cast<DWORD>(-1),
                                       HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE));
    // The same header in another case must replace text/plain and not add a second line, so the
    // server is expected to see text/xml alone while X-One stays.
    ASSERT_TRUE(HttpAddRequestHeadersA(h.request, "content-type: text/xml\r\n", static_cast<DWORD>(-1),
                                       HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE));
    std::string body = "a=1&b=2";
    // Makes the body 7 + 1 + 4 = 12 bytes, which is the "got 12" expected below. Taken as a
    // terminated string it would be cut to 7.
    body.push_back('\0');  // the length decides, not a terminator
    body += "tail";
    ASSERT_TRUE(HttpSendRequestA(h.request, nullptr, 0, body.data(), static_cast<DWORD>(body.size())));
    EXPECT_EQ(ReadBody(h.request), "got 12");
    const HttpRequest seen = server.Requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_TRUE(seen.body == body);
    EXPECT_EQ(seen.Header("content-type"), "text/xml");
    EXPECT_EQ(seen.Header("x-one"), "1");
    // The body must go out without an Expect header, that is, without first asking the server for
    // leave to send it.
    EXPECT_FALSE(seen.HasHeader("expect"));
}

// The order of calls is fixed: HttpSendRequestExA opens the upload, InternetWriteFile supplies the
// bytes, and HttpEndRequestA finishes it. The status and reply are read after that last call.
TEST(InternetRequests, UploadWrittenInPiecesArrivesWhole) {
    HttpServer server([](const HttpRequest& r) {
        HttpResponse resp;
        resp.body = std::to_string(r.body.size());
        return resp;
    });
    const std::string data = Pattern(3 * 1024 * 1024 + 5);
    Handles h;
    Open(h, server.Port(), "POST", "/upload");
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    // Announces the full size before the first byte is written. The server must see it as
    // Content-Length, so the pieces have to add up to exactly this number.
    buffers.dwBufferTotal = static_cast<DWORD>(data.size());
    ASSERT_TRUE(HttpSendRequestExA(h.request, &buffers, nullptr, HSR_INITIATE, 0));
    for (size_t at = 0; at < data.size(); at += 7300) {
        // 3145733 bytes in steps of 7300 make 430 full pieces and a last one of 6733, which min
        // cuts to what is left.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(7300, data.size() - at));
        DWORD written = 0;
        ASSERT_TRUE(InternetWriteFile(h.request, data.data() + at, piece, &written)) << at << " " << GetLastError();
        ASSERT_EQ(written, piece);
    }
    ASSERT_TRUE(HttpEndRequestA(h.request, nullptr, 0, 0)) << GetLastError();
    EXPECT_EQ(Status(h.request), 200u);
    EXPECT_EQ(ReadBody(h.request), std::to_string(data.size()));
    const HttpRequest seen = server.Requests().at(0);
    EXPECT_EQ(seen.Header("content-length"), std::to_string(data.size()));
    EXPECT_TRUE(seen.body == data);
}

// Runs the same request against one TLS server twice, changing just the authority bundle, so the
// difference in outcome comes from the trust decision.
TEST(InternetRequests, TlsNeedsATrustedAuthority) {
    const std::string dir = kwtest::MakeTempDir("tls");
    kwtest::TestAuthority ca;
    ASSERT_TRUE(kwtest::MakeTestAuthority(dir, &ca));
    HttpServer server(
        [](const HttpRequest&) {
            HttpResponse resp;
            resp.body = "secret";
            return resp;
        },
        ca.certFile, ca.keyFile);
    struct Case {
        const char* what;
        std::string bundle;
        bool ok;
    };
    // The second bundle path is the certificate's path with its last four characters replaced by
    // ".missing", so it doesn't name the authority's file.
    const Case cases[] = {
        {"trusted", ca.caFile, true},
        {"unknown authority", ca.certFile.substr(0, ca.certFile.size() - 4) + ".missing", false},
    };
    for (const Case& c : cases) {
        // Set before the request is opened and sent, and overwriting the previous case's value
        // because of the last argument.
        setenv("VANTOREL_CA_BUNDLE", c.bundle.c_str(), 1);
        Handles h;
        Open(h, server.Port(), "GET", "/", INTERNET_FLAG_SECURE);
        const BOOL sent = HttpSendRequestA(h.request, nullptr, 0, nullptr, 0);
        EXPECT_EQ(sent, c.ok ? TRUE : FALSE) << c.what;
        if (c.ok) {
            EXPECT_EQ(ReadBody(h.request), "secret");
        } else {
            EXPECT_NE(GetLastError(), ERROR_SUCCESS);
        }
    }
    // The variable belongs to the whole process, so it is removed to keep this authority out of
    // later tests.
    unsetenv("VANTOREL_CA_BUNDLE");
    // The same server over plain http gets nowhere.
    Handles h;
    Open(h, server.Port(), "GET", "/");
    EXPECT_FALSE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
}

TEST(InternetRequests, RefusedConnectionAndWrongHandles) {
    int port;
    {
        // The server lives until the end of this block. Its port number outlives it, which gives
        // an address on this machine where nothing listens any more.
        HttpServer gone([](const HttpRequest&) { return HttpResponse{}; });
        port = gone.Port();
    }
    Handles h;
    Open(h, port, "GET", "/");
    EXPECT_FALSE(HttpSendRequestA(h.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
    DWORD avail;
    // A request whose send failed has no reply, so asking for data must fail and not report an
    // empty body.
    EXPECT_FALSE(InternetQueryDataAvailable(h.request, &avail, 0, 0));
    // A session handle is not a request.
    EXPECT_FALSE(InternetReadFile(h.session, &avail, 1, &avail));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    // A request can be opened on a connection handle but not straight on a session, so null is
    // expected.
    EXPECT_EQ(HttpOpenRequestA(h.session, "GET", "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
}

// Each component gets its own buffer, and its length field works both ways: buffer size in, length
// without terminator out. The cases cover default ports (80 and 21) and an explicit one, escapes
// decoded on demand, and a bare file name that is no full URL.
TEST(InternetUrls, CrackIntoBuffers) {
    struct Case {
        const char* url;
        DWORD flags;
        BOOL ok;
        INTERNET_SCHEME scheme;
        const char* host;
        INTERNET_PORT port;
        const char* path;
        const char* extra;
    };
    const Case cases[] = {
        {"http://example.test/a/b.wav", 0, TRUE, INTERNET_SCHEME_HTTP, "example.test", 80, "/a/b.wav", ""},
        {"https://127.0.0.1:8443/list.txt?x=1#top", 0, TRUE, INTERNET_SCHEME_HTTPS, "127.0.0.1", 8443, "/list.txt",
         "?x=1#top"},
        {"ftp://files.test/pub/x.zip", 0, TRUE, INTERNET_SCHEME_FTP, "files.test", 21, "/pub/x.zip", ""},
        {"http://h.test/My%20Loop.wav", ICU_DECODE, TRUE, INTERNET_SCHEME_HTTP, "h.test", 80, "/My Loop.wav", ""},
        {"http://h.test/My%20Loop.wav", 0, TRUE, INTERNET_SCHEME_HTTP, "h.test", 80, "/My%20Loop.wav", ""},
        {"Loop1.wav", ICU_DECODE | ICU_ESCAPE, FALSE, INTERNET_SCHEME_UNKNOWN, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        char scheme[32], host[64], path[64], extra[64], user[16], pass[16];
        // Built afresh for each case, since a call replaces the length fields and the next one
        // needs the buffer sizes there.
        URL_COMPONENTSA uc{};
        uc.dwStructSize = sizeof uc;
        uc.lpszScheme = scheme;
        uc.dwSchemeLength = sizeof scheme;
        uc.lpszHostName = host;
        uc.dwHostNameLength = sizeof host;
        uc.lpszUrlPath = path;
        uc.dwUrlPathLength = sizeof path;
        uc.lpszExtraInfo = extra;
        uc.dwExtraInfoLength = sizeof extra;
        uc.lpszUserName = user;
        uc.dwUserNameLength = sizeof user;
        uc.lpszPassword = pass;
        uc.dwPasswordLength = sizeof pass;
        ASSERT_EQ(InternetCrackUrlA(c.url, 0, c.flags, &uc), c.ok) << c.url;
        // After a refused URL the buffers hold nothing to rely on, so they are not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(uc.nScheme, c.scheme) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(uc.nPort, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
        EXPECT_EQ(uc.dwUrlPathLength, std::string(c.path).size()) << c.url;
        EXPECT_STREQ(extra, c.extra) << c.url;
    }
    // A buffer too small for its component fails.
    char tiny[4];
    URL_COMPONENTSA uc{};
    uc.dwStructSize = sizeof uc;
    // The host has 13 characters and needs 14 with its terminator, against 4 here. The other
    // components stay null and zero and so are not asked for.
    uc.lpszHostName = tiny;
    uc.dwHostNameLength = sizeof tiny;
    EXPECT_FALSE(InternetCrackUrlA("http://longhost.test/", 0, 0, &uc));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(InternetUrls, HttpDatesRoundTrip) {
    // wDayOfWeek is left at 0, which would be Sunday. The text must still say Tue, so the weekday
    // has to be worked out from the date.
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 2;
    st.wDay = 3;
    st.wHour = 4;
    st.wMinute = 5;
    st.wSecond = 6;
    char text[INTERNET_RFC1123_BUFSIZE];
    ASSERT_TRUE(InternetTimeFromSystemTimeA(&st, INTERNET_RFC1123_FORMAT, text, sizeof text));
    EXPECT_STREQ(text, "Tue, 03 Feb 2026 04:05:06 GMT");
    SYSTEMTIME back{};
    ASSERT_TRUE(InternetTimeToSystemTimeA(text, &back, 0));
    EXPECT_EQ(back.wYear, 2026);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDay, 3);
    EXPECT_EQ(back.wHour, 4);
    EXPECT_EQ(back.wMinute, 5);
    EXPECT_EQ(back.wSecond, 6);
    // 2 is Tuesday, counted from Sunday as 0.
    EXPECT_EQ(back.wDayOfWeek, 2);
    char small[10];
    // The text has 29 characters plus its terminator, so 10 bytes must be refused and not filled
    // with a cut-off date.
    EXPECT_FALSE(InternetTimeFromSystemTimeA(&st, INTERNET_RFC1123_FORMAT, small, sizeof small));
    EXPECT_FALSE(InternetTimeToSystemTimeA("not a date", &back, 0));
}

// Counts progress calls and stops the transfer after `stopAfter` of them (0: never).
class Progress : public IBindStatusCallback {
public:
    // The object is created on the test's stack and read after the download returns.
    explicit Progress(int stopAfter = 0) : stopAfter_(stopAfter) {}
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed answers instead of a count: the object's lifetime belongs to the test, so Release must
    // never delete it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnStartBinding(DWORD, IBinding*) override { return S_OK; }
    HRESULT GetPriority(LONG*) override { return E_NOTIMPL; }
    HRESULT OnLowResource(DWORD) override { return S_OK; }
    HRESULT OnProgress(ULONG progress, ULONG max, ULONG status, LPCWSTR) override {
        // Other status codes are let through uncounted, so calls, last and lastMax speak about
        // received data alone. With a limit of 2 the first report returns S_OK and the second
        // E_ABORT.
        if (status == BINDSTATUS_DOWNLOADINGDATA) {
            ++calls;
            last = progress;
            lastMax = max;
            if (stopAfter_ && calls >= stopAfter_) return E_ABORT;
        }
        return S_OK;
    }
    HRESULT OnStopBinding(HRESULT hr, LPCWSTR) override {
        stopped = hr;
        return S_OK;
    }
    HRESULT GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
    HRESULT OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
    HRESULT OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
    int calls = 0;
    ULONG last = 0, lastMax = 0;
    // Starts as S_FALSE so that a later S_OK shows that OnStopBinding was really called.
    HRESULT stopped = S_FALSE;

private:
    int stopAfter_;
};

// A file may remain after S_OK and must not after any other result, including a transfer that had
// already received data when it was stopped.
TEST(UrlDownload, OnlyASuccessfulAnswerLeavesAFile) {
    const std::string media = Pattern(300000);
    HttpServer server([&](const HttpRequest& r) {
        HttpResponse resp;
        resp.body = media;
        // 300000 bytes make nine chunks of 32768 and one of 5088, so there is still data to come
        // when the callback stops the transfer early.
        resp.chunk = 32768;
        if (r.target == "/nolength/get.php?filename=Loop1.WAV") resp.contentLength = false;
        if (r.target == "/missing.wav") {
            resp.status = 404;
            resp.body = "<html>not found</html>";
        }
        return resp;
    });
    const std::string dir = kwtest::MakeTempDir("urldl");
    struct Case {
        const char* what;
        std::string url;
        int stopAfter;
        HRESULT result;
    };
    const Case cases[] = {
        {"with a length", server.Url("/loop.wav"), 0, S_OK},
        {"without a length", server.Url("/nolength/get.php?filename=Loop1.WAV"), 0, S_OK},
        {"not found", server.Url("/missing.wav"), 0, INET_E_RESOURCE_NOT_FOUND},
        {"stopped by the callback", server.Url("/loop.wav"), 2, E_ABORT},
        {"not http", "ftp://127.0.0.1/loop.wav", 0, INET_E_INVALID_URL},
    };
    for (const Case& c : cases) {
        // All cases share this name. A successful one deletes its file at the end, so the next
        // check for a file isn't answered by an old one.
        const std::string file = dir + "/out.wav";
        Progress progress(c.stopAfter);
        EXPECT_EQ(URLDownloadToFileA(nullptr, c.url.c_str(), file.c_str(), 0, &progress), c.result) << c.what;
        const bool kept = GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(kept, c.result == S_OK) << c.what;
        if (c.result == S_OK) {
            FILE* f = fopen(file.c_str(), "rb");
            // Ten bytes more than expected, so a file that is too long is seen as a difference and
            // not cut to fit.
            std::string got(media.size() + 10, '\0');
            got.resize(fread(got.data(), 1, got.size(), f));
            fclose(f);
            EXPECT_TRUE(got == media) << c.what;
            EXPECT_EQ(progress.last, media.size()) << c.what;
            // Also holds for the reply without a length: whatever maximum was reported on the way,
            // the last report must give the true size.
            EXPECT_EQ(progress.lastMax, media.size()) << c.what;
            EXPECT_EQ(progress.stopped, S_OK) << c.what;
            DeleteFileA(file.c_str());
        }
    }
}

// Three servers as a provider's world has them: the provider's https origin, another https
// origin and a plain http server, all trusted by an authority made for the test.
class InternetRedirects : public ::testing::Test {
protected:
    // Makes the authority and publishes it first, then the servers, which need its certificate and
    // key. Both https servers use the same certificate, so they differ as origins by their port.
    void SetUp() override {
        const std::string dir = kwtest::MakeTempDir("redirects");
        ASSERT_TRUE(kwtest::MakeTestAuthority(dir, &ca));
        setenv("VANTOREL_CA_BUNDLE", ca.caFile.c_str(), 1);
        // Builds one handler per server, told apart by name. It reaches the servers through this
        // when a request comes in, so it can be made before the server it redirects to exists.
        auto handler = [this](const char* name) {
            return [this, name](const HttpRequest& r) {
                HttpResponse resp;
                resp.headers.push_back({"Content-Type", "text/plain"});
                const std::string where = r.target.substr(1);
                const size_t slash = where.find('/');
                // Splits the target into an instruction and the address to redirect to.
                // "/to-b/page" gives "to-b" and "/page", hence a redirect to /page on the second
                // server. Asked for "/page", that server finds no instruction and answers
                // "b/page".
                const std::string to = where.substr(0, slash),
                                  rest = slash == std::string::npos ? "" : where.substr(slash);
                std::string target;
                if (to == "to-a") target = provider->Url(rest);
                if (to == "to-b") target = other->Url(rest);
                if (to == "to-http") target = plain->Url(rest);
                if (to == "to-file") target = "file:///etc/passwd";
                // Sends a bare path as Location, which the client has to resolve against the
                // address it asked.
                if (to == "to-relative") target = rest;
                if (!target.empty()) {
                    resp.status = 302;
                    resp.headers.push_back({"Location", target});
                    resp.body = "moved";
                } else {
                    resp.body = std::string(name) + r.target;
                }
                return resp;
            };
        };
        provider = std::make_unique<HttpServer>(handler("a"), ca.certFile, ca.keyFile);
        other = std::make_unique<HttpServer>(handler("b"), ca.certFile, ca.keyFile);
        plain = std::make_unique<HttpServer>(handler("c"));
    }
    // Keeps the authority of one test from being trusted in the next.
    void TearDown() override { unsetenv("VANTOREL_CA_BUNDLE"); }

    kwtest::TestAuthority ca;
    std::unique_ptr<HttpServer> provider, other, plain;
};

// Each case sets a redirect rule on a request and checks either the error or where the answer came
// from. The table uses the servers' addresses with their ports, so it has to be built after SetUp.
TEST_F(InternetRedirects, HttpsStaysHttpsAndTheRuleHolds) {
    struct Case {
        const char* what;
        std::string url;
        DWORD rule;
        DWORD error;        // 0: the request goes through
        std::string final;  // where the answer came from
        DWORD status;
        std::string body;
    };
    const Case cases[] = {
        {"https to another https origin", provider->Url("/to-b/page"), KW_REDIRECT_SECURE, 0, other->Url("/page"), 200,
         "b/page"},
        {"https to http", provider->Url("/to-http/page"), KW_REDIRECT_SECURE, ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, "",
         0, ""},
        {"https to http on the same origin rule", provider->Url("/to-http/page"), KW_REDIRECT_SAME_ORIGIN,
         ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, "", 0, ""},
        {"https to a file", provider->Url("/to-file/"), KW_REDIRECT_SECURE, ERROR_HTTP_REDIRECT_FAILED, "", 0, ""},
        {"another origin on the same origin rule", provider->Url("/to-b/page"), KW_REDIRECT_SAME_ORIGIN,
         ERROR_HTTP_REDIRECT_FAILED, "", 0, ""},
        {"the same origin on its rule", provider->Url("/to-a/page"), KW_REDIRECT_SAME_ORIGIN, 0, provider->Url("/page"),
         200, "a/page"},
        {"a relative address", provider->Url("/to-relative/page"), KW_REDIRECT_SAME_ORIGIN, 0, provider->Url("/page"),
         200, "a/page"},
        {"http up to https", plain->Url("/to-a/page"), KW_REDIRECT_SECURE, 0, provider->Url("/page"), 200, "a/page"},
        {"no redirects", provider->Url("/to-b/page"), KW_REDIRECT_NONE, 0, provider->Url("/to-b/page"), 302, "moved"},
    };
    for (const Case& c : cases) {
        // Taken before each case because the counts grow over the loop. An unchanged count
        // afterwards shows that the refused address was not contacted.
        const size_t otherBefore = other->Requests().size(), plainBefore = plain->Requests().size();
        HINTERNET session = InternetOpenA("layertest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        char host[64], path[256];
        URL_COMPONENTSA uc{};
        uc.dwStructSize = sizeof uc;
        uc.lpszHostName = host;
        uc.dwHostNameLength = sizeof host;
        uc.lpszUrlPath = path;
        uc.dwUrlPathLength = sizeof path;
        ASSERT_TRUE(InternetCrackUrlA(c.url.c_str(), 0, 0, &uc));
        // The scheme of the starting address decides on TLS, so the case that begins on plain http
        // opens without the secure flag.
        const DWORD secure = uc.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0;
        HINTERNET connect =
            InternetConnectA(session, host, uc.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, secure, 0);
        HINTERNET request = HttpOpenRequestA(connect, "GET", path, nullptr, nullptr, nullptr, secure, 0);
        DWORD rule = c.rule;
        // The rule has to be set between opening the request and sending it, since the redirects
        // are followed inside the send.
        ASSERT_TRUE(InternetSetOptionA(request, INTERNET_OPTION_KW_REDIRECTS, &rule, sizeof rule));
        const BOOL sent = HttpSendRequestA(request, nullptr, 0, nullptr, 0);
        const DWORD error = sent ? 0 : GetLastError();
        EXPECT_EQ(error, c.error) << c.what;
        if (sent) {
            EXPECT_EQ(Status(request), c.status) << c.what;
            EXPECT_EQ(ReadBody(request), c.body) << c.what;
            char where[512];
            DWORD whereLen = sizeof where;
            // Gives the address the answer came from, after redirects. With redirects turned off
            // it is still the first address, and the 302 itself with its body "moved" is the
            // answer.
            ASSERT_TRUE(InternetQueryOptionA(request, INTERNET_OPTION_URL, where, &whereLen)) << c.what;
            EXPECT_EQ(std::string(where), c.final) << c.what;
            // Options belong to a request not yet sent.
            EXPECT_FALSE(InternetSetOptionA(request, INTERNET_OPTION_KW_REDIRECTS, &rule, sizeof rule));
        } else {
            // A refused redirect is never asked for.
            EXPECT_EQ(other->Requests().size(), otherBefore) << c.what;
            EXPECT_EQ(plain->Requests().size(), plainBefore) << c.what;
        }
        InternetCloseHandle(request);
        InternetCloseHandle(connect);
        InternetCloseHandle(session);
    }

    // A download leaves no file when its redirect would leave https.
    const size_t plainBefore = plain->Requests().size();
    const std::string file = kwtest::MakeTempDir("redirdl") + "/loop.wav";
    // No rule is given here, so the refusal to leave https must come from the download call
    // itself.
    EXPECT_FALSE(
        SUCCEEDED(URLDownloadToFileA(nullptr, provider->Url("/to-http/loop.wav").c_str(), file.c_str(), 0, nullptr)));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(plain->Requests().size(), plainBefore);
}

// Replies past a request's size limit, with and without a length, end at the limit: the
// process's memory stays far below the reply's size. A reply that trickles ends at the time
// limit, set on the request or shortened for every request through the environment.
TEST(InternetLimits, LargeAndSlowRepliesEndAtTheirLimits) {
    constexpr unsigned long long kGiB = 1024ull * 1024 * 1024;
    HttpServer server([](const HttpRequest& r) {
        HttpResponse resp;
        resp.headers.push_back({"Content-Type", "application/octet-stream"});
        if (r.target == "/huge" || r.target == "/huge-nolength") {
            // The server is given a byte count and not a body, so the test doesn't have to build a
            // 1 GiB string itself.
            resp.fillBytes = kGiB;
            resp.contentLength = r.target == "/huge";
        } else if (r.target == "/trickle") {
            // 600 bytes sent one at a time, a second apart, would take about ten minutes. Data
            // keeps coming, so the limit has to cover the whole request and not just a silent gap.
            resp.body = std::string(600, 'x');
            resp.chunk = 1;
            resp.chunkDelayMs = 1000;
        } else {
            resp.body = std::string(4096, 'y');
        }
        return resp;
    });
    constexpr ULONGLONG kCap = 2 * 1024 * 1024;
    struct Case {
        const char* what;
        const char* path;
        ULONGLONG maxBody;
        DWORD timeLimitMs;
        const char* envLimit;
        DWORD error;  // of the send or of the reads
        bool sendFails;
    };
    // With a Content-Length the excess is known from the headers, so the send fails. Without one
    // the send succeeds and a read fails later. A maxBody of 0 sets no cap, as the trickle must
    // end by time. The last case is exactly as large as its limit, 4096 bytes, and must pass.
    const Case cases[] = {
        {"1 GiB with a length", "/huge", kCap, 0, nullptr, ERROR_INTERNET_REPLY_TOO_LARGE, true},
        {"1 GiB without a length", "/huge-nolength", kCap, 0, nullptr, ERROR_INTERNET_REPLY_TOO_LARGE, false},
        {"a trickle past the request's time", "/trickle", 0, 1500, nullptr, ERROR_INTERNET_TIMEOUT, false},
        {"a trickle past the environment's time", "/trickle", 0, 600000, "1500", ERROR_INTERNET_TIMEOUT, false},
        {"within the limits", "/small", 4096, 60000, nullptr, 0, false},
    };
    const bool peakMeasured = kwtest::ResetPeakMemory();
    const unsigned long long base = kwtest::CurrentMemoryBytes();
    for (const Case& c : cases) {
        // Here the request allows 600000 ms and the environment 1500, and the shorter of the two
        // has to win.
        if (c.envLimit) setenv("VANTOREL_NET_TIME_LIMIT_MS", c.envLimit, 1);
        Handles h;
        Open(h, server.Port(), "GET", c.path);
        ULONGLONG maxBody = c.maxBody;
        DWORD limit = c.timeLimitMs;
        ASSERT_TRUE(InternetSetOptionA(h.request, INTERNET_OPTION_KW_MAX_BODY, &maxBody, sizeof maxBody));
        ASSERT_TRUE(InternetSetOptionA(h.request, INTERNET_OPTION_KW_TIME_LIMIT, &limit, sizeof limit));
        // Taken before the send, so the time covers waiting for the headers as well as the reads.
        const ULONGLONG start = GetTickCount64();
        const BOOL sent = HttpSendRequestA(h.request, nullptr, 0, nullptr, 0);
        EXPECT_EQ(sent, c.sendFails ? FALSE : TRUE) << c.what;
        DWORD error = sent ? 0 : GetLastError();
        ULONGLONG taken = 0;
        std::vector<char> buf(65536);
        // Ends on a failed read, which leaves the error to compare, or on zero bytes, which is a
        // normal end. After a failed send it doesn't run and error keeps the send's code.
        while (sent) {
            DWORD got = 0;
            if (!InternetReadFile(h.request, buf.data(), static_cast<DWORD>(buf.size()), &got)) {
                error = GetLastError();
                break;
            }
            if (got == 0) break;
            taken += got;
        }
        unsetenv("VANTOREL_NET_TIME_LIMIT_MS");
        EXPECT_EQ(error, c.error) << c.what;
        // Bytes handed out before the limit struck still count, and may not exceed it. Where there
        // is no cap, the bound is the trickle's full 600 bytes.
        EXPECT_LE(taken, c.maxBody ? c.maxBody : 600) << c.what;
        if (c.error == 0) {
            EXPECT_EQ(taken, 4096u);
        }
        // Ended by the limit, long before the reply would have: 600 s of trickle or 1 GiB.
        EXPECT_LT(GetTickCount64() - start, 1500u + 60000u) << c.what;
    }
    // The peak is compared only if it could be reset, since an older, higher peak would say
    // nothing about these requests. The bound of 256 MiB is a quarter of one huge reply, so
    // holding a whole one in memory would break it.
    if (peakMeasured) {
        EXPECT_LT(kwtest::PeakMemoryBytes() - base, 256ull * 1024 * 1024);
    }
    EXPECT_LT(kwtest::CurrentMemoryBytes(), base + 256ull * 1024 * 1024);
}

// A network namespace of its own has only its loopback interface: no connection.
TEST(InternetConnection, NoNetworkIsReported) {
    // The namespace change is made in a child process, so the test process keeps its network for
    // the tests that follow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new user namespace is what lets an ordinary user create a network namespace. Where
        // the system forbids it, 77 tells the parent to skip and not to fail.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
        unsetenv("VANTOREL_LOOPBACK_NETWORK");  // the suite's own servers aside
        // Leaves through _exit so the child doesn't run the exit handlers or flush the buffered
        // output copied from the test process. The result travels as the exit code, 0 for the
        // expected error.
        _exit(InternetAttemptConnect(0) == ERROR_INTERNET_DISCONNECTED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
