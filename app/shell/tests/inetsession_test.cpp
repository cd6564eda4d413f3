// The exported internet session functions against a server on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/shell/inetsession.h"
#include "platform/wininet.h"
#include "testing/http/httpserver.h"
#include "testing/testenv.h"

namespace {

TEST(InternetSession, OpensReadsAndRefuses) {
    std::string file(1024 * 1024, '\0');
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 131 + i / 1021) & 0xFF);
    kwtest::HttpServer server([&](const kwtest::HttpRequest&) {
        kwtest::HttpResponse r;
        r.body = file;
        r.chunk = 65536;
        return r;
    });
    inetsession_tag s;
    // A very long agent name is cut to the record's room.
    const std::string agent(5000, 'a');
    ASSERT_EQ(INet_Create(&s, agent.c_str()), S_OK);
    EXPECT_EQ(strlen(s.agent), 259u);
    ASSERT_NE(s.session, nullptr);

    void* url = nullptr;
    ASSERT_EQ(INet_OpenURL(&s, &url, server.Url("/big.bin").c_str(), 0), S_OK);
    std::string got;
    char buffer[8192];
    DWORD read = 0;
    while (InternetReadFile(url, buffer, sizeof buffer, &read) && read > 0) got.append(buffer, read);
    EXPECT_EQ(INet_CloseURL(url), S_OK);
    unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(got.data()), got.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(file.data()), file.size(), b);
    EXPECT_EQ(got.size(), file.size());
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);

    // A closed port and a local file are failed requests.
    for (const std::string& bad : {std::string("http://127.0.0.1:1/x"), std::string("file:///etc/passwd"),
                                   std::string("ftp://127.0.0.1/x")}) {
        url = reinterpret_cast<void*>(1);
        EXPECT_EQ(INet_OpenURL(&s, &url, bad.c_str(), 0), KWINET_E_REQUEST) << bad;
        EXPECT_EQ(url, nullptr) << bad;
    }
    EXPECT_EQ(INet_Destroy(&s), S_OK);
    EXPECT_EQ(s.session, nullptr);
    EXPECT_EQ(INet_Destroy(&s), S_OK) << "a closed session stays closed";
}

// An https address the server redirects to http is refused with a result of its own, so that
// the caller can tell the user why; a redirect that stays on https is followed.
TEST(InternetSession, ARedirectOffHttpsIsToldApart) {
    kwtest::TestAuthority ca;
    ASSERT_TRUE(kwtest::MakeTestAuthority(kwtest::MakeTempDir("inetsession"), &ca));
    setenv("VANTOREL_CA_BUNDLE", ca.caFile.c_str(), 1);
    kwtest::HttpServer plain([](const kwtest::HttpRequest&) {
        kwtest::HttpResponse r;
        r.body = "plain";
        return r;
    });
    std::string base;
    kwtest::HttpServer secure(
        [&](const kwtest::HttpRequest& q) {
            kwtest::HttpResponse r;
            if (q.target == "/down") {
                r.status = 302;
                r.headers.push_back({"Location", plain.Url("/x")});
            } else if (q.target == "/along") {
                r.status = 302;
                r.headers.push_back({"Location", base + "/here"});
            } else {
                r.body = "secure";
            }
            return r;
        },
        ca.certFile, ca.keyFile);
    base = secure.Url("");
    inetsession_tag s;
    ASSERT_EQ(INet_Create(&s, "agent"), S_OK);
    void* url = reinterpret_cast<void*>(1);
    EXPECT_EQ(INet_OpenURL(&s, &url, secure.Url("/down").c_str(), 0), KWINET_E_REDIRECT);
    EXPECT_EQ(url, nullptr);
    EXPECT_TRUE(plain.Requests().empty());
    ASSERT_EQ(INet_OpenURL(&s, &url, secure.Url("/along").c_str(), 0), S_OK);
    char buffer[64];
    DWORD read = 0;
    std::string got;
    while (InternetReadFile(url, buffer, sizeof buffer, &read) && read > 0) got.append(buffer, read);
    EXPECT_EQ(got, "secure");
    INet_CloseURL(url);
    INet_Destroy(&s);
    unsetenv("VANTOREL_CA_BUNDLE");
}

// Without a network (a namespace of its own holding only a loopback interface that is down)
// the session is not made and the caller's record keeps what it held.
TEST(InternetSession, WithoutAConnectionTheRecordIsUntouched) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
        unsetenv("VANTOREL_LOOPBACK_NETWORK");  // the suite's own servers aside
        inetsession_tag s;
        memset(&s, 0x5A, sizeof s);
        const HRESULT hr = INet_Create(&s, "agent");
        bool untouched = true;
        for (size_t i = 0; i < sizeof s; ++i) untouched = untouched && reinterpret_cast<BYTE*>(&s)[i] == 0x5A;
        _exit(hr == KWINET_E_NOCONNECTION && untouched ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0x8004E0EC and the record as it was";
}

}  // namespace
