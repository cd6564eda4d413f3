// The internet client against a server on 127.0.0.1 that the test starts: bodies with and
// without a length, empty bodies in memory and to a file, refused schemes, a request while
// busy, the two waits, cancel and release during a download, a request on an ended worker,
// a multipart upload of a 3 MiB file, and the limits of each kind of request.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "netshared/kwinternet.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "platform/files.h"
#include "testing/http/httpserver.h"
#include "testing/testenv.h"

namespace {

using kwtest::HttpRequest;
using kwtest::HttpResponse;
using kwtest::HttpServer;

std::string Bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed + i / 97) & 0xFF);
    return s;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A session opened for one test; released at the end unless the test did.
struct Session {
    CKwInet* inet = new CKwInet();
    Session() { EXPECT_EQ(inet->Open("nettest"), S_OK); }
    ~Session() {
        if (inet) inet->Release();
    }
    // Runs one GET to the end; the response (or null) is the caller's.
    HRESULT Get(const std::string& url, CKwHttpResponse** resp, const char* file = nullptr) {
        HRESULT hr = inet->Get(url.c_str(), "*/*", nullptr, file);
        if (hr != KWNET_S_QUEUED) return hr;
        EXPECT_EQ(inet->WaitForCompletion(20000), S_OK);
        HRESULT result = E_FAIL;
        EXPECT_EQ(inet->GetResult(&result, resp), S_OK);
        return result;
    }
};

template <typename Pred>
bool WaitUntil(Pred pred, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(InternetClient, BodiesInMemoryAndInFiles) {
    HttpServer server([](const HttpRequest& r) {
        HttpResponse resp;
        if (r.target == "/nolength") {
            resp.body = Bytes(20001, 1);
            resp.contentLength = false;
            resp.chunk = 4096;
        } else if (r.target == "/steps") {
            resp.body = Bytes(2 * 8192, 2);  // the terminator needs a third step
            resp.contentLength = false;
        } else if (r.target == "/sized") {
            resp.body = Bytes(100000, 3);
        } else if (r.target == "/missing") {
            resp.status = 404;
            resp.body = "no";
        }
        resp.headers.push_back({"Content-Type", "audio/wav"});
        return resp;
    });
    const std::string dir = kwtest::MakeTempDir("bodies");
    struct Case {
        const char* path;
        bool toFile;
        DWORD status;
        std::string body;
    };
    const Case cases[] = {
        {"/nolength", false, 200, Bytes(20001, 1)},
        {"/steps", false, 200, Bytes(2 * 8192, 2)},
        {"/sized", false, 200, Bytes(100000, 3)},
        {"/empty", false, 200, ""},
        {"/missing", false, 404, "no"},
        {"/nolength", true, 200, Bytes(20001, 1)},
        {"/sized", true, 200, Bytes(100000, 3)},
        {"/empty", true, 200, ""},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.path) + (c.toFile ? " to file" : " in memory");
        const std::string file = dir + "/out.bin";
        Session s;
        CKwHttpResponse* resp = nullptr;
        ASSERT_EQ(s.Get(server.Url(c.path), &resp, c.toFile ? file.c_str() : nullptr), S_OK) << what;
        ASSERT_NE(resp, nullptr) << what;
        EXPECT_EQ(resp->statusCode, c.status) << what;
        EXPECT_STREQ(resp->contentType, "audio/wav") << what;
        ASSERT_NE(resp->rawHeaders, nullptr);
        EXPECT_EQ(std::string(resp->rawHeaders).rfind("HTTP/1.1 ", 0), 0u) << what;
        DWORD length = 99;
        const BYTE* body = resp->GetBody(&length);
        EXPECT_EQ(length, c.body.size()) << what;
        if (c.toFile) {
            EXPECT_EQ(body, nullptr) << what;
            // An empty body leaves no file.
            EXPECT_EQ(Exists(file), !c.body.empty()) << what;
            if (!c.body.empty()) {
                EXPECT_TRUE(ReadAll(file) == c.body) << what;
            }
            DeleteFileA(file.c_str());
        } else if (c.body.empty()) {
            EXPECT_EQ(body, nullptr) << what;
        } else {
            ASSERT_NE(body, nullptr) << what;
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(body), length) == c.body) << what;
            EXPECT_EQ(body[length], 0) << what;
        }
        resp->Release();
    }
}

// Each kind of request carries its limits to the connection: a reply past the size, one that
// is too slow, and a redirect its rule refuses end with their own results (a file response
// leaves no file), while the progress counters read from this thread follow the worker's.
TEST(InternetClient, LimitsOfTheKindOfRequest) {
    HttpServer plain([](const HttpRequest&) {
        HttpResponse resp;
        resp.body = "elsewhere";
        return resp;
    });
    HttpServer server([&](const HttpRequest& r) {
        HttpResponse resp;
        if (r.target == "/huge") {
            resp.fillBytes = 1024ull * 1024 * 1024;
            resp.contentLength = false;
        } else if (r.target == "/slow") {
            resp.body = std::string(100, 's');
            resp.chunk = 1;
            resp.chunkDelayMs = 1000;
        } else if (r.target == "/away") {
            resp.status = 302;
            resp.headers.push_back({"Location", plain.Url("/page")});
        } else {
            resp.body = Bytes(300000, 4);
            resp.chunk = 4096;
        }
        return resp;
    });
    const std::string file = kwtest::MakeTempDir("limits") + "/out.bin";
    setenv("VANTOREL_NET_TIME_LIMIT_MS", "1500", 1);
    struct Case {
        const char* what;
        const char* path;
        KwInetLimits limits;
        bool toFile;
        HRESULT result;
    };
    const Case cases[] = {
        {"1 GiB list", "/huge", KWINET_LIMITS_LIST, false, KWNET_E_TOOLARGE},
        {"1 GiB archive", "/huge", KWINET_LIMITS_ARCHIVE, true, KWNET_E_TOOLARGE},
        {"a trickle", "/slow", KWINET_LIMITS_LIST, false, KWNET_E_SENDTIMEOUT},
        {"a redirect off the origin", "/away", KWINET_LIMITS_LIST, false, KWNET_E_REDIRECT},
        {"a redirect followed by default", "/away", KWINET_LIMITS_DEFAULT, false, S_OK},
        {"within the limits", "/fine", KWINET_LIMITS_LIST, true, S_OK},
    };
    for (const Case& c : cases) {
        Session s;
        ASSERT_EQ(s.inet->SetLimits(c.limits), S_OK);
        ULONGLONG seen = 0;
        bool decreased = false;
        ASSERT_EQ(s.inet->Get(server.Url(c.path).c_str(), "*/*", nullptr, c.toFile ? file.c_str() : nullptr),
                  KWNET_S_QUEUED);
        while (s.inet->WaitForCompletion(5) == KWNET_E_TIMEOUT) {
            ULONGLONG done = 0, expected = 0;
            ASSERT_EQ(s.inet->GetProgress(&done, &expected), S_OK);
            decreased = decreased || done < seen;
            seen = done;
        }
        HRESULT result = E_FAIL;
        CKwHttpResponse* resp = nullptr;
        ASSERT_EQ(s.inet->GetResult(&result, &resp), S_OK);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_FALSE(decreased) << c.what;
        if (SUCCEEDED(c.result)) {
            ASSERT_NE(resp, nullptr) << c.what;
            ULONGLONG done = 0;
            s.inet->GetProgress(&done, nullptr);
            EXPECT_EQ(done, resp->contentLength) << c.what;
            resp->Release();
        } else {
            EXPECT_EQ(resp, nullptr) << c.what;
        }
        EXPECT_EQ(Exists(file), SUCCEEDED(c.result) && c.toFile) << c.what;
        DeleteFileA(file.c_str());
    }
    unsetenv("VANTOREL_NET_TIME_LIMIT_MS");
    EXPECT_EQ(plain.Requests().size(), 1u) << "only the default rule went there";
}

TEST(InternetClient, RefusedRequests) {
    HttpServer server([](const HttpRequest&) {
        HttpResponse resp;
        resp.body = std::string(64 * 1024, 'x');
        resp.chunk = 8 * 1024;
        resp.chunkDelayMs = 40;
        return resp;
    });
    Session s;
    CKwHttpResponse* resp = nullptr;
    EXPECT_EQ(s.Get("ftp://127.0.0.1/file.zip", &resp), KWNET_E_SCHEME);
    EXPECT_EQ(resp, nullptr);
    EXPECT_EQ(s.Get("not a url", &resp), E_FAIL);
    EXPECT_EQ(s.inet->Get(nullptr, "*/*", nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(s.inet->Post(server.Url("/").c_str(), "*/*", nullptr, "x", 0, nullptr), E_INVALIDARG);
    // A second request while one runs is refused and the first goes on.
    ASSERT_EQ(s.inet->Get(server.Url("/slow").c_str(), "*/*", nullptr, nullptr), KWNET_S_QUEUED);
    EXPECT_EQ(s.inet->Get(server.Url("/other").c_str(), "*/*", nullptr, nullptr), KWNET_E_BUSY);
    HRESULT result = E_FAIL;
    EXPECT_EQ(s.inet->GetResult(&result, &resp), KWNET_E_BUSY);
    ASSERT_EQ(s.inet->WaitForCompletion(20000), S_OK);
    ASSERT_EQ(s.inet->GetResult(&result, &resp), S_OK);
    EXPECT_EQ(result, S_OK);
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(resp->contentLength, 64u * 1024);
    resp->Release();
    EXPECT_EQ(server.Requests().size(), 1u);
    // A session never opened takes nothing.
    CKwInet* closed = new CKwInet();
    EXPECT_EQ(closed->Get(server.Url("/").c_str(), "*/*", nullptr, nullptr), E_FAIL);
    EXPECT_EQ(closed->WaitForCompletion(10), E_FAIL);
    closed->Release();
}

TEST(InternetClient, WaitEndsAtAPulseWaitForCompletionAtTheEnd) {
    HttpServer server([](const HttpRequest&) {
        HttpResponse resp;
        resp.body = std::string(6 * 1024, 'y');
        resp.chunk = 1024;
        resp.chunkDelayMs = 60;
        return resp;
    });
    Session s;
    ASSERT_EQ(s.inet->Get(server.Url("/").c_str(), "*/*", nullptr, nullptr), KWNET_S_QUEUED);
    // The first chunk's pulse ends a Wait while the request still runs.
    EXPECT_EQ(s.inet->Wait(20000), S_OK);
    HRESULT result = E_FAIL;
    CKwHttpResponse* resp = nullptr;
    EXPECT_EQ(s.inet->GetResult(&result, &resp), KWNET_E_BUSY);
    ULONGLONG done = 0, expected = 0;
    EXPECT_EQ(s.inet->GetProgress(&done, &expected), S_OK);
    EXPECT_GT(done, 0u);
    EXPECT_EQ(expected, 6u * 1024);
    // A short WaitForCompletion runs out while the request goes on.
    EXPECT_EQ(s.inet->WaitForCompletion(1), KWNET_E_TIMEOUT);
    EXPECT_EQ(s.inet->WaitForCompletion(20000), S_OK);
    ASSERT_EQ(s.inet->GetResult(&result, &resp), S_OK);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(resp->contentLength, 6u * 1024);
    EXPECT_EQ(s.inet->GetProgress(&done, &expected), S_OK);
    EXPECT_EQ(done, 6u * 1024);
    resp->Release();
}

TEST(InternetClient, CancelAndReleaseStopADownload) {
    HttpServer server([](const HttpRequest&) {
        HttpResponse resp;
        resp.body = std::string(400 * 1024, 'z');
        resp.chunk = 4 * 1024;
        resp.chunkDelayMs = 20;
        return resp;
    });
    {
        Session s;
        ASSERT_EQ(s.inet->Get(server.Url("/a").c_str(), "*/*", nullptr, nullptr), KWNET_S_QUEUED);
        ASSERT_EQ(s.inet->Wait(20000), S_OK);
        EXPECT_EQ(s.inet->CancelRequest(), S_OK);
        ASSERT_EQ(s.inet->WaitForCompletion(20000), S_OK);
        HRESULT result = S_OK;
        CKwHttpResponse* resp = reinterpret_cast<CKwHttpResponse*>(1);
        ASSERT_EQ(s.inet->GetResult(&result, &resp), S_OK);
        EXPECT_EQ(result, KWNET_E_CANCELLED);
        EXPECT_EQ(resp, nullptr);
        // The worker has ended: a further request is refused at once instead of hanging.
        ASSERT_TRUE(WaitUntil(
            [&] { return s.inet->Get(server.Url("/b").c_str(), "*/*", nullptr, nullptr) == KWNET_E_CANCELLED; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return server.AbortedResponses() == 1; }));
    // Releasing the last reference during a download: the worker stops after its chunk and
    // frees the session (the leak check would see it otherwise).
    CKwInet* inet = new CKwInet();
    ASSERT_EQ(inet->Open("nettest"), S_OK);
    ASSERT_EQ(inet->Get(server.Url("/c").c_str(), "*/*", nullptr, nullptr), KWNET_S_QUEUED);
    ASSERT_EQ(inet->Wait(20000), S_OK);
    inet->Release();
    EXPECT_TRUE(WaitUntil([&] { return server.AbortedResponses() == 2; }));
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(InternetClient, MultipartUploadSendsTheFileAsAPart) {
    HttpServer server([](const HttpRequest& r) {
        HttpResponse resp;
        resp.body = "received " + std::to_string(r.body.size());
        return resp;
    });
    const std::string dir = kwtest::MakeTempDir("upload");
    const std::string path = dir + "/my \"loop\".wav";
    const std::string data = Bytes(3 * 1024 * 1024, 7);
    std::ofstream(path, std::ios::binary) << data;
    const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nA title";
    const std::string tail = "\r\n--XyZ--\r\n";
    const std::string body = head + tail;
    Session s;
    ASSERT_EQ(
        s.inet->PostMultipart(server.Url("/up").c_str(), "*/*", "Content-Type: multipart/form-data; boundary=XyZ\r\n",
                              body.data(), static_cast<DWORD>(body.size()), path.c_str(), "FILE1", nullptr),
        KWNET_S_QUEUED);
    ASSERT_EQ(s.inet->WaitForCompletion(30000), S_OK);
    HRESULT result = E_FAIL;
    CKwHttpResponse* resp = nullptr;
    ASSERT_EQ(s.inet->GetResult(&result, &resp), S_OK);
    ASSERT_EQ(result, S_OK);
    ASSERT_NE(resp, nullptr);
    const std::string part =
        "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"FILE1\"; "
        "filename=\"my %22loop%22.wav\"\r\nContent-Type: audio/x-wav\r\n\r\n";
    const std::string expected = head + part + data + tail;
    const HttpRequest seen = server.Requests().at(0);
    EXPECT_EQ(seen.Header("content-length"), std::to_string(expected.size()));
    EXPECT_EQ(seen.body.size(), expected.size());
    EXPECT_TRUE(seen.body == expected);
    EXPECT_EQ(seen.body.find(dir), std::string::npos) << "the local folder went out";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(resp->body)), "received " + std::to_string(expected.size()));
    ULONGLONG done = 0, total = 0;
    s.inet->GetProgress(&done, &total);
    EXPECT_EQ(done, expected.size());
    EXPECT_EQ(total, expected.size());
    resp->Release();
}

TEST(InternetClient, MultipartBodiesThatCannotBeSent) {
    HttpServer server([](const HttpRequest&) { return HttpResponse{}; });
    const std::string dir = kwtest::MakeTempDir("badparts");
    const std::string file = dir + "/x.bin";
    std::ofstream(file, std::ios::binary) << "data";
    struct Case {
        const char* what;
        std::string body;
        std::string file;
        HRESULT result;
    };
    const Case cases[] = {
        {"no leading dashes", "XyZ\r\n\r\n--XyZ--\r\n", file, E_INVALIDARG},
        {"no line feed", "--XyZ\rx\r\n--XyZ--", file, E_INVALIDARG},
        {"boundary too long", "--" + std::string(98, 'b') + "\r\n\r\n--" + std::string(98, 'b') + "--", file,
         KWNET_E_BUFFERSMALL},
        {"no closing boundary", "--XyZ\r\nfield\r\n--XyZ\r\n", file, KWNET_E_NOBOUNDARY},
        {"missing file", "--XyZ\r\n\r\n--XyZ--\r\n", dir + "/absent.bin", KWNET_E_FILEOPEN},
    };
    for (const Case& c : cases) {
        Session s;
        ASSERT_EQ(s.inet->PostMultipart(server.Url("/").c_str(), "*/*", nullptr, c.body.data(),
                                        static_cast<DWORD>(c.body.size()), c.file.c_str(), "FILE1", nullptr),
                  KWNET_S_QUEUED);
        ASSERT_EQ(s.inet->WaitForCompletion(20000), S_OK);
        HRESULT result = S_OK;
        CKwHttpResponse* resp = nullptr;
        ASSERT_EQ(s.inet->GetResult(&result, &resp), S_OK);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(resp, nullptr) << c.what;
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST(InternetClient, NoCredentialsInTheLog) {
    const std::string path = kwtest::MakeTempDir("credlog") + "/net.log";
    NetLog()->Close();
    ASSERT_EQ(NetLog()->Open(path.c_str(), KWLOG_COMPONENT_FLAGS, KWLOG_COMPONENT_MAXSIZE), S_OK);
    const char* urls[] = {"http://user:s3cret@127.0.0.1:1/x", "http://user:s3cret@[::1/x", "http://user:s3cret@/x"};
    for (const char* url : urls) {
        Session s;
        CKwHttpResponse* resp = nullptr;
        EXPECT_TRUE(FAILED(s.Get(url, &resp))) << url;
        EXPECT_EQ(resp, nullptr);
    }
    NetLog()->Close();
    const std::string log = ReadAll(path);
    EXPECT_NE(log.find("ERR "), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST(InternetClient, ContentTypesAndPartNames) {
    char type[64];
    EXPECT_EQ(ReadContentTypeForFile("/a/b/Loop.WAV", type, sizeof type), S_OK);
    EXPECT_STREQ(type, "audio/x-wav");
    EXPECT_EQ(ReadContentTypeForFile("/a/b/file.unknownext", type, sizeof type), S_OK);
    EXPECT_STREQ(type, "application/octet-stream");
    EXPECT_EQ(ReadContentTypeForFile("/a/noext", type, sizeof type), S_OK);
    EXPECT_STREQ(type, "application/octet-stream");
    char tiny[4];
    EXPECT_EQ(ReadContentTypeForFile("x.wav", tiny, sizeof tiny), KWNET_E_BUFFERSMALL);
    char name[64];
    MultipartFileName("/home/u/a\"b\r\n.wav", name, sizeof name);
    EXPECT_STREQ(name, "a%22b%0D%0A.wav");
}

}  // namespace
