// Provider lists: the ini file's rules and expiry, and the refresh against an https server on
// 127.0.0.1 (with an authority made at test time): a first download stamped with its
// Last-Modified time, a conditional second request answered 304, a forced one, a hostile
// archive, a list answered 500 and a list over plain http; redirects off the origin or off
// https, replies of 1 GiB and trickles, and archives that unpack past their limits.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "netshared/kwinternet.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "netshared/providers.h"
#include "netshared/tests/zipfixture.h"
#include "testing/http/httpserver.h"
#include "testing/testenv.h"

namespace fs = std::filesystem;

namespace {

using kwtest::HttpRequest;
using kwtest::HttpResponse;
using kwtest::HttpServer;
using kwtest::MakeZip;
using kwtest::ZipEntry;

// The text has a name and a URL but no mediaicon, so it is not valid until extra supplies one.
// Extra lines land in the same [PROVIDER] section.
std::string Ini(const std::string& extra) {
    return "[PROVIDER]\r\nname=Acme\r\nURL=https://127.0.0.1/acme/\r\n" + extra;
}

// Binary mode keeps the \r\n line ends as given, and an existing file is replaced, so each case
// starts from its own text alone.
void PutFile(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// A missing file reads as empty text, so a comparison or a search on it fails as an ordinary
// check.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Gives the month/day/year order that ExpirationDate uses, without leading zeros: 2026, 3, 7
// becomes "3/7/2026".
std::string Date(int year, int month, int day) {
    return std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year);
}

TEST(ProviderIni, ValidityAndExpiry) {
    const std::string folder = kwtest::MakeTempDir("ini") + "/";
    const time_t now = time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    // The date is worked out from the present time so that the warning cases hold on whatever day
    // the test runs. tm counts years from 1900 and months from 0, hence the two additions.
    const std::string inTenDays = [&] {
        time_t t = now + 10 * 86400;
        struct tm m {};
        localtime_r(&t, &m);
        return Date(m.tm_year + 1900, m.tm_mon + 1, m.tm_mday);
    }();
    struct Case {
        const char* what;
        std::string ini;
        bool valid;
        bool expired;
        bool warning;
    };
    // The expired and warning columns count only where valid is true. The date ten days ahead lies
    // inside a warning period of 30 days and outside one of 5. Month 13 and the year 1999 make the
    // ini invalid, while February 30 is accepted, and an ini without a date does not expire.
    const Case cases[] = {
        {"plain", Ini("mediaicon=acme.ico\r\n"), true, false, false},
        {"no icon", Ini(""), false, false, false},
        {"icon outside its folder", Ini("mediaicon=../other.ico\r\n"), false, false, false},
        {"no name", "[PROVIDER]\r\nURL=https://x/\r\nmediaicon=a.ico\r\n", false, false, false},
        {"month 13", Ini("mediaicon=a.ico\r\nExpirationDate=13/1/2030\r\n"), false, false, false},
        {"year before 2000", Ini("mediaicon=a.ico\r\nExpirationDate=1/1/1999\r\n"), false, false, false},
        {"February 30", Ini("mediaicon=a.ico\r\nExpirationDate=2/30/3000\r\n"), true, false, false},
        {"negative warning period", Ini("mediaicon=a.ico\r\nExpirationWarningPeriod=-1\r\n"), false, false, false},
        {"expired", Ini("mediaicon=a.ico\r\nExpirationDate=1/1/2001\r\n"), true, true, false},
        {"in warning period",
         Ini("mediaicon=a.ico\r\nExpirationDate=" + inTenDays + "\r\nExpirationWarningPeriod=30\r\n"), true, false,
         true},
        {"before warning period",
         Ini("mediaicon=a.ico\r\nExpirationDate=" + inTenDays + "\r\nExpirationWarningPeriod=5\r\n"), true, false,
         false},
    };
    for (const Case& c : cases) {
        // The provider's id is also the name of its folder, so id "p" reads p/KwMedia.ini under
        // the folder passed in.
        PutFile(folder + "p/KwMedia.ini", c.ini);
        NetMediaProvider p;
        p.id = "p";
        ASSERT_EQ(Provider_ReadIni(&p, folder.c_str()), c.valid) << c.what;
        // An ini that was refused is not looked at further, since its fields need not hold
        // anything meaningful.
        if (!c.valid) continue;
        EXPECT_EQ(p.name, "Acme") << c.what;
        EXPECT_EQ(Provider_IsExpired(p, now), c.expired) << c.what;
        EXPECT_EQ(Provider_InWarningPeriod(p, now), c.warning) << c.what;
    }
    EXPECT_EQ(ProviderId_FromAddress("https://h/x/acme.zip"), "acme");
    EXPECT_EQ(ProviderId_FromAddress("https://h/x/acme.zip?v=2"), "acme");
    // The id becomes a folder name, so addresses that would give a path are refused with an empty
    // id. Without its ".zip" this one would be ".", and the next decodes to "../evil".
    EXPECT_EQ(ProviderId_FromAddress("https://h/x/..zip"), "");
    EXPECT_EQ(ProviderId_FromAddress("https://h/x/%2e%2e%2fevil.zip"), "");
    EXPECT_EQ(ProviderId_FromAddress("https://h/" + std::string(100, 'a') + ".zip"), "");
}

// One https server with the provider files; every test refreshes against it.
class Refresh : public ::testing::Test {
protected:
    void SetUp() override {
        root = kwtest::MakeTempDir("refresh");
        // The data folder is moved under the temp folder before anything asks for the providers
        // folder, so the refreshes write there and not in the user's own data.
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_TRUE(kwtest::MakeTestAuthority(root, &ca));
        // The servers' certificates come from the authority just made, so the client has to be
        // pointed at it before the first request.
        setenv("VANTOREL_CA_BUNDLE", ca.caFile.c_str(), 1);
        ASSERT_EQ(KwMetric_Open(&settings, "NetMediaTest", 0x40000, "KwNetMedia"), S_OK);
        acme = MakeZip({{"KwMedia.ini", Ini("mediaicon=acme.ico\r\n")}, {"acme.ico", "icon"}});
        // Beside a valid ini the archive carries a name that climbs out of its folder, an absolute
        // path, and an entry whose mode 0120777 marks it as a symbolic link to /etc.
        evil = MakeZip({{"KwMedia.ini", Ini("mediaicon=acme.ico\r\n")},
                        {"../x", "outside"},
                        {"/tmp/y", "absolute"},
                        {"link", "/etc", 0120777}});
        // The handler captures the fixture and reads listBody and extra when a request arrives, so
        // a test can change them between runs without a new server.
        server = std::make_unique<HttpServer>(
            [this](const HttpRequest& r) {
                HttpResponse resp;
                if (r.target == "/list.txt") {
                    resp.body = listBody;
                } else if (r.target == "/broken.txt") {
                    resp.status = 500;
                } else if (r.target == "/acme.zip") {
                    // The header must match the stamp character for character. A 304 therefore
                    // also shows that the client turned the archive's time back into the very date
                    // it was given.
                    if (r.Header("if-modified-since") == kStamp) {
                        resp.status = 304;
                    } else {
                        resp.body = acme;
                        resp.headers.push_back({"Last-Modified", kStamp});
                    }
                } else if (r.target == "/evil.zip") {
                    resp.body = evil;
                } else if (r.target.rfind("/to-", 0) == 0) {
                    // "/to-<server>/<path>": a redirect to that server.
                    const size_t slash = r.target.find('/', 4);
                    // For "/to-other/list.txt" the search from index 4 finds the slash at 9, so to
                    // is "other" and rest is "/list.txt".
                    const std::string to = r.target.substr(4, slash - 4), rest = r.target.substr(slash);
                    resp.status = 302;
                    // The two servers are created after this one. That works because the pointers
                    // are read only when a redirect is requested, which is after SetUp has
                    // finished.
                    resp.headers.push_back({"Location", (to == "other" ? other : plain)->Url(rest)});
                } else if (r.target == "/huge.txt" || r.target == "/huge-nolength.txt" ||
                           r.target == "/huge-nolength.zip") {
                    resp.fillBytes = 1024ull * 1024 * 1024;
                    // Only /huge.txt announces its length. The other two give the client nothing
                    // to refuse in advance, so it has to count what arrives.
                    resp.contentLength = r.target == "/huge.txt";
                } else if (r.target == "/trickle.txt" || r.target == "/trickle.zip") {
                    // Sent one byte a second, 600 bytes would take ten minutes, so only a limit on
                    // the whole time ends such a reply soon.
                    resp.body = std::string(600, 'x');
                    resp.chunk = 1;
                    resp.chunkDelayMs = 1000;
                } else if (extra.count(r.target)) {
                    // The count check above keeps operator[] from adding an empty entry for an
                    // unknown path, which goes on to the 404 instead.
                    resp.body = extra[r.target];
                } else {
                    resp.status = 404;
                }
                return resp;
            },
            ca.certFile, ca.keyFile);
        // Another https origin and a plain http server, each serving the list and the archive.
        auto copy = [this](const HttpRequest& r) {
            HttpResponse resp;
            // Both servers answer with usable content, so a redirect that was followed would yield
            // a provider and be noticed by the tests.
            resp.body = r.target == "/list.txt" ? listBody : acme;
            return resp;
        };
        // It uses the same certificate as the main server, so a redirect to it is not refused for
        // its certificate but for its different origin.
        other = std::make_unique<HttpServer>(copy, ca.certFile, ca.keyFile);
        plain = std::make_unique<HttpServer>(copy);
        logPath = root + "/net.log";
        // NetLog() is shared by the process, so TearDown has to close it before the next test
        // opens a log in another folder.
        ASSERT_EQ(NetLog()->Open(logPath.c_str(), KWLOG_COMPONENT_FLAGS, KWLOG_COMPONENT_MAXSIZE), S_OK);
        char f[MAX_PATH];
        ASSERT_TRUE(ProviderList_Folder(f, sizeof f));
        folder = f;
    }
    void TearDown() override {
        NetLog()->Close();
        // The main server goes first because its handler reaches through other and plain to build
        // redirects.
        server.reset();
        other.reset();
        plain.reset();
        // Deleting the key keeps settings stored by one test from being found by the next.
        KwMetric_CloseAndDeleteKey(settings);
        unsetenv("VANTOREL_CA_BUNDLE");
    }

    // Runs a refresh to its end, as the dialog does on each completion message.
    ProviderRefresh::State Run(const std::string& listUrl, bool force) {
        CKwInet* session = new CKwInet();
        EXPECT_EQ(session->Open("kwnetmedia"), S_OK);
        ProviderRefresh refresh(settings, session, &list, force);
        // When Start returns false there is nothing to wait for, and the state can be read at
        // once. Otherwise each completed request is handed to OnComplete until the refresh has
        // finished.
        if (refresh.Start(listUrl.c_str())) {
            while (!refresh.Finished()) {
                // EXPECT is used because the ASSERT macros return without a value, which a
                // function with a result does not allow.
                EXPECT_EQ(session->WaitForCompletion(20000), S_OK);
                refresh.OnComplete();
            }
        }
        // Checked in each run, so the text shown to the user cannot drift from the final state:
        // Complete goes with kUpToDate and anything else with kFailed.
        EXPECT_EQ(refresh.StatusId(), refresh.GetState() == ProviderRefresh::State::Complete
                                          ? ProviderRefresh::kUpToDate
                                          : ProviderRefresh::kFailed);
        lastError = refresh.LastError();
        session->Release();
        return refresh.GetState();
    }

    // The date built field by field in the first refresh test has to name the same moment, so
    // change both together.
    static constexpr const char* kStamp = "Wed, 21 Oct 2026 07:28:00 GMT";
    std::string root, folder, logPath, listBody, acme, evil;
    kwtest::TestAuthority ca;
    HKWMETRIC settings = nullptr;
    std::unique_ptr<HttpServer> server, other, plain;
    std::map<std::string, std::string> extra;  // more archives, by path
    // It is kept between runs of one test, so a refresh has to replace the earlier contents: a
    // second run that only added would leave two entries.
    NetMediaProviderList list;
    HRESULT lastError = S_OK;
};

TEST_F(Refresh, ArchiveStampedThenNotModifiedThenForced) {
    // The blank line after the address must not count as another archive.
    listBody = server->Url("/acme.zip") + "\r\n\r\n";
    ASSERT_EQ(Run(server->Url("/list.txt"), false), ProviderRefresh::State::Complete);
    const std::string archive = folder + "acme.zip";
    ASSERT_EQ(Slurp(archive), acme);
    const auto stamp = fs::last_write_time(archive);
    struct tm t {};
    t.tm_year = 2026 - 1900;
    // Months count from 0, so 9 is October.
    t.tm_mon = 9;
    t.tm_mday = 21;
    t.tm_hour = 7;
    t.tm_min = 28;
    struct stat st {};
    ASSERT_EQ(stat(archive.c_str(), &st), 0);
    // timegm reads the fields as UTC, as the GMT stamp requires. mktime would be off by the
    // machine's time zone.
    EXPECT_EQ(st.st_mtime, timegm(&t));
    ASSERT_EQ(list.providers.size(), 1u);
    EXPECT_EQ(list.providers[0].name, "Acme");
    EXPECT_EQ(list.providers[0].iconPath, folder + "acme/acme.ico");
    EXPECT_EQ(ProviderList_DefaultIndex(settings, list), 0);
    // Each run asks for the list and then the archive, so requests 0 and 1 belong to the first
    // run, 2 and 3 to the second, and 4 and 5 to the forced one. With no archive on disk yet,
    // there is no date to send.
    EXPECT_FALSE(server->Requests()[1].HasHeader("if-modified-since"));

    ASSERT_EQ(Run(server->Url("/list.txt"), false), ProviderRefresh::State::Complete);
    std::vector<HttpRequest> seen = server->Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].Header("if-modified-since"), kStamp);
    // A 304 must leave the archive's bytes and its time as they were, since that time is what the
    // next conditional request is made from.
    EXPECT_EQ(fs::last_write_time(archive), stamp);
    EXPECT_EQ(Slurp(archive), acme);
    EXPECT_FALSE(fs::exists(archive + ".tmp"));
    ASSERT_EQ(list.providers.size(), 1u);
    EXPECT_NE(Slurp(logPath).find("INFO"), std::string::npos);
    EXPECT_NE(Slurp(logPath).find("unnecessary as file on server is not newer."), std::string::npos);

    ASSERT_EQ(Run(server->Url("/list.txt"), true), ProviderRefresh::State::Complete);
    seen = server->Requests();
    ASSERT_EQ(seen.size(), 6u);
    // The archive is still on disk with its stamp, so only the force flag explains the missing
    // header.
    EXPECT_FALSE(seen[5].HasHeader("if-modified-since"));
    EXPECT_EQ(list.providers.size(), 1u);
}

TEST_F(Refresh, HostileArchiveWritesNothingOutsideAndIsDropped) {
    listBody = server->Url("/acme.zip") + "\n" + server->Url("/evil.zip") + "\n";
    // One bad archive does not fail the refresh: it still ends as Complete, and the good provider
    // listed before it stays.
    ASSERT_EQ(Run(server->Url("/list.txt"), false), ProviderRefresh::State::Complete);
    ASSERT_EQ(list.providers.size(), 1u);
    EXPECT_EQ(list.providers[0].id, "acme");
    EXPECT_FALSE(fs::exists(folder + "x"));
    // The folder ends in a slash, so the first parent_path only removes that slash and the second
    // goes up one level.
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path().parent_path() / "x"));
    EXPECT_FALSE(fs::exists("/tmp/y"));
    EXPECT_FALSE(fs::exists(folder + "evil"));
    for (const auto& e : fs::recursive_directory_iterator(folder)) EXPECT_FALSE(e.is_symlink()) << e.path();
}

TEST_F(Refresh, FailedListsShowTheFailedState) {
    listBody = server->Url("/acme.zip") + "\r\n";
    struct Case {
        const char* what;
        std::string url;
        size_t requests;
    };
    // The last two cases must fail without the server seeing a request. The plain http address
    // uses the server's real port, so the absence of a request there is not due to a wrong port.
    const Case cases[] = {
        {"answered 500", server->Url("/broken.txt"), 1},
        {"plain http", "http://127.0.0.1:" + std::to_string(server->Port()) + "/list.txt", 0},
        {"nothing listening", "https://127.0.0.1:1/list.txt", 0},
    };
    size_t before = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.url, false), ProviderRefresh::State::Failed) << c.what;
        // Requests() keeps growing over the cases, so only the difference since the last case is
        // compared.
        EXPECT_EQ(server->Requests().size() - before, c.requests) << c.what;
        before = server->Requests().size();
        EXPECT_TRUE(list.providers.empty()) << c.what;
    }
    EXPECT_FALSE(fs::exists(folder + "acme.zip"));
}

TEST_F(Refresh, BlankListGivesAnEmptyProviderList) {
    listBody = "\r\n\r\n";
    // A list that arrives but names nothing is a success with no providers, unlike a list that
    // could not be fetched. The default index is then -1.
    EXPECT_EQ(Run(server->Url("/list.txt"), false), ProviderRefresh::State::Complete);
    EXPECT_TRUE(list.providers.empty());
    EXPECT_EQ(ProviderList_DefaultIndex(settings, list), -1);
}

// A list or an archive that a redirect would take off the provider's origin or off https is
// refused with its own result, and the other servers are never asked.
TEST_F(Refresh, RedirectsOffTheOriginOrOffHttpsAreRefused) {
    struct Case {
        const char* what;
        std::string list;     // the list's address
        std::string archive;  // the archive named in the list
        ProviderRefresh::State state;
    };
    // A refused list fails the whole refresh. With a refused archive the list itself has arrived,
    // so the refresh ends as Complete and merely lacks the provider.
    const Case cases[] = {
        {"list to another origin", server->Url("/to-other/list.txt"), "", ProviderRefresh::State::Failed},
        {"list to http", server->Url("/to-plain/list.txt"), "", ProviderRefresh::State::Failed},
        {"archive to another origin", server->Url("/list.txt"), server->Url("/to-other/acme.zip"),
         ProviderRefresh::State::Complete},
        {"archive to http", server->Url("/list.txt"), server->Url("/to-plain/acme.zip"),
         ProviderRefresh::State::Complete},
    };
    for (const Case& c : cases) {
        listBody = c.archive + "\r\n";
        EXPECT_EQ(Run(c.list, false), c.state) << c.what;
        if (c.state == ProviderRefresh::State::Failed) {
            EXPECT_EQ(lastError, KWNET_E_REDIRECT) << c.what;
        }
        EXPECT_TRUE(list.providers.empty()) << c.what;
        // Empty request lists show that the redirect is refused before it is followed, not after
        // the reply has been read.
        EXPECT_TRUE(other->Requests().empty()) << c.what;
        EXPECT_TRUE(plain->Requests().empty()) << c.what;
    }
    EXPECT_NE(Slurp(logPath).find("hr=0x8004e0f8"), std::string::npos);
    // Each entry found is a failure, so a partly written download counts as well as a finished
    // archive.
    for (const auto& e : fs::recursive_directory_iterator(folder)) ADD_FAILURE() << "left behind: " << e.path();
}

// Lists and archives of 1 GiB (with and without a length) and ones that trickle end at their
// kind's limits: the refresh fails or drops the provider, nothing is left in the providers
// folder, and the process's memory stays far below the replies.
TEST_F(Refresh, LargeAndTricklingRepliesEndAtTheirLimits) {
    // The shorter limit ends the trickling replies after about a second and a half, well inside
    // the 20 seconds that Run waits for each completion.
    setenv("VANTOREL_NET_TIME_LIMIT_MS", "1500", 1);
    struct Case {
        const char* what;
        std::string list, archive;
        ProviderRefresh::State state;
        HRESULT error;
    };
    // S_OK in the error column means that the last error is not compared, because a dropped
    // archive leaves the refresh Complete.
    const Case cases[] = {
        {"list of 1 GiB", "/huge.txt", "", ProviderRefresh::State::Failed, KWNET_E_TOOLARGE},
        {"list of 1 GiB without a length", "/huge-nolength.txt", "", ProviderRefresh::State::Failed, KWNET_E_TOOLARGE},
        {"list that trickles", "/trickle.txt", "", ProviderRefresh::State::Failed, KWNET_E_SENDTIMEOUT},
        {"archive of 1 GiB without a length", "/list.txt", "/huge-nolength.zip", ProviderRefresh::State::Complete,
         S_OK},
        {"archive that trickles", "/list.txt", "/trickle.zip", ProviderRefresh::State::Complete, S_OK},
    };
    const bool peakMeasured = kwtest::ResetPeakMemory();
    // Taken after the peak is reset and before the first run, so the later difference covers only
    // what the refreshes add.
    const unsigned long long base = kwtest::CurrentMemoryBytes();
    for (const Case& c : cases) {
        listBody = c.archive.empty() ? "" : server->Url(c.archive) + "\r\n";
        EXPECT_EQ(Run(server->Url(c.list), false), c.state) << c.what;
        if (FAILED(c.error)) {
            EXPECT_EQ(lastError, c.error) << c.what;
        }
        EXPECT_TRUE(list.providers.empty()) << c.what;
        for (const auto& e : fs::recursive_directory_iterator(folder)) ADD_FAILURE() << c.what << ": " << e.path();
    }
    // Only checks that let the test continue stand before this line, so a failed one does not
    // leave the short limit set for later tests.
    unsetenv("VANTOREL_NET_TIME_LIMIT_MS");
    if (peakMeasured) {
        // A reply of 1 GiB held whole in memory would pass this bound four times over.
        EXPECT_LT(kwtest::PeakMemoryBytes() - base, 256ull * 1024 * 1024);
    }
}

// Archives that unpack past the limits (one entry too large, all of them together too large) or
// that are no archive at all are refused: no file of theirs stays, not even the archive.
TEST_F(Refresh, ArchivesPastTheLimitsLeaveNothing) {
    const std::string ini = Ini("mediaicon=acme.ico\r\n");
    std::vector<ZipEntry> many{{"KwMedia.ini", ini}, {"acme.ico", "icon"}};
    // Six entries of 12 MiB make 72 MiB. A single entry of that size unpacks at the end of this
    // test, so it is the sum that gets the archive refused.
    for (int i = 0; i < 6; ++i) many.push_back({"part" + std::to_string(i), "", 0, 12u << 20});
    extra["/bomb.zip"] = MakeZip({{"KwMedia.ini", ini}, {"acme.ico", "icon"}, {"big.wav", "", 0, 200u << 20}});
    extra["/many.zip"] = MakeZip(many);
    // This one downloads normally but is no zip, so it fails only when it is opened.
    extra["/junk.zip"] = std::string(100000, 'j');
    // The 200 MiB entry packs into less than 1 MiB. The archive's download size therefore gives no
    // hint of what it unpacks to.
    ASSERT_LT(extra["/bomb.zip"].size(), 1u << 20);
    const bool peakMeasured = kwtest::ResetPeakMemory();
    const unsigned long long base = kwtest::CurrentMemoryBytes();
    for (const char* path : {"/bomb.zip", "/many.zip", "/junk.zip"}) {
        listBody = server->Url(path) + "\r\n";
        EXPECT_EQ(Run(server->Url("/list.txt"), false), ProviderRefresh::State::Complete) << path;
        EXPECT_TRUE(list.providers.empty()) << path;
        for (const auto& e : fs::recursive_directory_iterator(folder)) ADD_FAILURE() << path << ": " << e.path();
    }
    if (peakMeasured) {
        // The bound is below the 200 MiB of the large entry, so unpacking that entry whole in
        // memory would be noticed.
        EXPECT_LT(kwtest::PeakMemoryBytes() - base, 128ull * 1024 * 1024);
    }
    // Within the limits the same entries unpack.
    extra["/fine.zip"] = MakeZip({{"KwMedia.ini", ini}, {"acme.ico", "icon"}, {"big.wav", "", 0, 12u << 20}});
    // This run shows that the refusals above come from the sizes and not from the kind of entry,
    // and the file's full length shows that nothing was cut off.
    listBody = server->Url("/fine.zip") + "\r\n";
    EXPECT_EQ(Run(server->Url("/list.txt"), false), ProviderRefresh::State::Complete);
    ASSERT_EQ(list.providers.size(), 1u);
    EXPECT_EQ(fs::file_size(folder + "fine/big.wav"), 12u << 20);
}

}  // namespace
