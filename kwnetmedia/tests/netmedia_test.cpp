// The media download component against a server on 127.0.0.1 that the test starts: link
// recognition and local names, downloads through a temporary file, the usage report with the
// test configuration manager, the component object's interface, and the browser dialog from
// the provider's page to a completed download handed to the host; an https provider's pages and
// downloads kept on https.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kwnetmedia/downloads.h"
#include "kwnetmedia/ikwnetmedia.h"
#include "kwnetmedia/netmedia.h"
#include "kwnetmedia/netmediadlg.h"
#include "kwnetmedia/stats.h"
#include "netshared/kwlog.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/tests/fakeopener.h"
#include "netshared/neterrors.h"
#include "netshared/tests/progressanimcheck.h"
#include "netshared/tests/zipfixture.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/dialog.h"
#include "platform/module.h"
#include "platform/pageview.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "platform/clock.h"
#include "platform/winsys.h"
#include "testing/http/httpserver.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace fs = std::filesystem;

namespace {

using kwtest::HttpRequest;
using kwtest::HttpResponse;
using kwtest::HttpServer;

// Drives the media component through its plain functions, its COM-style object and its dialogs,
// and judges it by three kinds of evidence: the requests the local servers recorded, the files
// left in the download folder, and the state, titles and captions read back from windows. The
// Component fixture gives each test its own folder, settings key, log and http server;
// BrowserDialog adds an open dialog over one provider. Dialogs work on the test's own thread, so a
// test either pumps messages until a condition holds or lets a timer callback act inside a modal
// call. Message boxes are taken by a hook that records the text and returns a preset answer.
const char* kExts = ".wav|.mid|.zip|";

// Builds 150004 bytes: the four letters RIFF and a pattern that includes zero bytes and all kinds
// of line-end values. Byte i is i*7 + i/13 cut to 8 bits, so i = 13 gives 91 + 1 = 92. The i/13
// term keeps the pattern from simply repeating every 256 bytes, so a lost or swapped block shows
// up in a comparison.
std::string Media() {
    std::string s(150000, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + i / 13) & 0xFF);
    return "RIFF" + s;
}

// Reads in binary mode so that the bytes come back unchanged. A file that cannot be opened gives
// an empty string, the same as an empty file, so a test that expects content fails on either.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Message boxes of the component: recorded, answered with the test's answer.
std::vector<std::string> g_boxes;
// Set this before the step that raises the box. The value stays in force for later boxes until it
// is set again.
int g_boxAnswer = IDOK;
// The hook stands in for the modal box: it returns at once with g_boxAnswer, so the code that
// asked carries on without a window that would block the test. The text is appended first, which
// makes g_boxes a record of boxes in the order they were raised.
int RecordBox(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.emplace_back(text);
    return g_boxAnswer;
}

// The condition is tested before the deadline, so one that already holds succeeds without pumping
// anything. Windows and page loads progress through this thread's messages, which is why the wait
// pumps them; a plain sleep would leave the dialog standing still. On timeout it returns false,
// and callers assert on the result.
bool PumpUntil(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        kwtest::PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(MediaLinks, RecognisedAndNamed) {
    struct Case {
        const char* url;
        bool media;
        const char* name;
    };
    // The expected names show the rules. A filename parameter wins over the path and over other
    // parameters, only the part after the last slash counts, also when the slash is written %2f,
    // and a colon becomes an underscore. A bare ".wav" gets the stem "download", ".." has no
    // listed extension and is no media link, and "type=.wav" without a filename parameter adds the
    // extension to the path's name, giving get.php.wav.
    const Case cases[] = {
        {"http://h.test/get.php?filename=loop1.wav", true, "loop1.wav"},
        {"http://h.test/loops/beat.wav?session=12", true, "beat.wav"},
        {"http://h.test/loops/beat.mid", true, "beat.mid"},
        {"http://h.test/page.html", false, ""},
        {"http://h.test/get.php?filename=..", false, ""},
        {"http://h.test/get.php?filename=../../etc/passwd.wav", true, "passwd.wav"},
        {"http://h.test/get.php?x=1&filename=.wav", true, "download.wav"},
        {"http://h.test/a/b/%2e%2e%2fx.wav", true, "x.wav"},
        {"http://h.test/dl?name=a.wav&filename=my:loop.wav", true, "my_loop.wav"},
        {"http://h.test/get.php?id=3&type=.wav", true, "get.php.wav"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Download_IsMediaLink(c.url, kExts), c.media) << c.url;
        // A local name is asked for only where the link is a media link; the empty names in the
        // table are placeholders and are not compared.
        if (c.media) {
            EXPECT_EQ(Download_LocalName(c.url, kExts), c.name) << c.url;
        }
    }
    // The name here has 304 characters, 300 letters and ".wav". The result must have exactly the
    // maximum length and still end in ".wav", so the cut has to come out of the stem and not off
    // the end.
    const std::string longName = "http://h.test/" + std::string(300, 'a') + ".wav";
    const std::string name = Download_LocalName(longName, kExts);
    EXPECT_EQ(name.size(), kDownloadNameMax);
    EXPECT_EQ(name.substr(name.size() - 4), ".wav");
}

// Fixture with everything a download needs: a private data folder, an http server with the
// provider's page, one loop and the statistics address, a settings key, the loaded configuration
// manager and an open log. The server's handler captures this fixture, so the server must be
// stopped before the members it reads are gone; TearDown resets it for that reason.
class Component : public ::testing::Test {
protected:
    void SetUp() override {
        root = kwtest::MakeTempDir("netmedia");
        // Points the per-user data folder into this test's temporary directory before the
        // component is used, so that provider files written by one test are not found by another.
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        // Filled before the server starts, because the handler copies media into its answer for
        // the loop.
        media = Media();
        server = std::make_unique<HttpServer>([this](const HttpRequest& r) {
            HttpResponse resp;
            // Targets are compared exactly, letter case and query included, so "Loop1.WAV" is
            // found and "loop1.wav" gets the 404 of the last branch. The page's links are later
            // followed by position: 0 is the loop, 1 the missing file, 2 the next page.
            if (r.target == "/acme/") {
                resp.headers.push_back({"Content-Type", "text/html"});
                resp.body =
                    "<html><head><title>Acme Loops</title></head><body><h2>Fresh loops</h2>"
                    "<p><a href='get.php?filename=Loop1.WAV'>Loop one</a></p>"
                    "<p><a href='missing.wav'>Missing loop</a></p>"
                    "<p><a href='next.html'>More pages</a></p></body></html>";
            } else if (r.target == "/acme/get.php?filename=Loop1.WAV") {
                resp.body = media;
                resp.chunk = 16384;
            } else if (r.target == "/stats/gatherstats.asp") {
                // Read at each request, so a test can change the answer between two posts without
                // starting a new server.
                resp.status = statsStatus;
            } else {
                resp.status = 404;
                resp.body = "<html><body>Not found</body></html>";
            }
            return resp;
        });
        ASSERT_EQ(KwMetric_Open(&settings, "NetMediaTest", 0x40000, "KwNetMedia"), S_OK);
        configMgr = LoadLibraryA(KW_TEST_CONFIGMGR);
        ASSERT_NE(configMgr, nullptr);
        logPath = root + "/netmedia.log";
        // NetLog() is shared by the whole process. Closing it first lets the Open below direct it
        // to this test's file, whatever it was writing to before.
        NetLog()->Close();
        ASSERT_EQ(NetLog()->Open(logPath.c_str(), KWLOG_COMPONENT_FLAGS, KWLOG_COMPONENT_MAXSIZE), S_OK);
        // Ends in a slash, since the tests form paths by adding the file name directly to it.
        downloads = root + "/Downloads/";
        fs::create_directories(downloads);
    }
    // Resetting the server here ends its use of the fixture's members while they still exist.
    // KW_TEST_CONFIGINFO is removed because an environment variable outlives the test and would
    // change the configuration the next one gets.
    void TearDown() override {
        NetLog()->Close();
        FreeLibrary(configMgr);
        KwMetric_CloseAndDeleteKey(settings);
        server.reset();
        unsetenv("KW_TEST_CONFIGINFO");
    }
    // Makes a record as a click on a link would need it, with the report going to this fixture's
    // server. The name is taken from the lowercased address, so "Loop1.WAV" is saved as
    // "loop1.wav", while url keeps its case for the server's exact match. The caller gives the
    // record up with Release().
    DownloadRecord* Record(const std::string& path) {
        auto* r = new DownloadRecord();
        r->url = server->Url(path);
        r->folder = downloads;
        r->fileName = Download_LocalName(Lower(r->url), kExts);
        r->localPath = downloads + r->fileName;
        r->providerName = "Acme";
        r->appId = 77;
        r->configMgr = configMgr;
        r->statsUrl = server->Url("/stats/gatherstats.asp");
        return r;
    }
    static std::string Lower(std::string s) {
        // The cast to unsigned char is needed because tolower is defined only for unsigned char
        // values and EOF; a plain char above 127 could be negative.
        for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    }

    std::string root, downloads, logPath, media;
    // The answer of the statistics address; 200 unless a test sets another before posting.
    int statsStatus = 200;
    // Declared after media and statsStatus, which its handler reads, so even plain destruction of
    // the fixture would end the server before them.
    std::unique_ptr<HttpServer> server;
    HKWMETRIC settings = nullptr;
    HMODULE configMgr = nullptr;
};

TEST_F(Component, DownloadKeepsOnlyWhatArrived) {
    // A link whose query names the file: saved under that name, byte for byte, and reported.
    DownloadRecord* ok = Record("/acme/get.php?filename=Loop1.WAV");
    ok->url = Lower(ok->url);
    ok->url = server->Url("/acme/get.php?filename=Loop1.WAV");
    EXPECT_EQ(ok->fileName, "loop1.wav");
    EXPECT_EQ(Download_Run(ok), S_OK);
    EXPECT_EQ(ok->localPath, downloads + "loop1.wav");
    // Compared inside EXPECT_TRUE, so a mismatch reports false and does not print two strings of
    // 150 KB of binary data.
    EXPECT_TRUE(Slurp(downloads + "loop1.wav") == media);
    ok->Release();
    // The report must be the last request the server saw, after the download itself, and must
    // already have arrived when Download_Run returns; there is no wait here.
    const HttpRequest report = server->Requests().back();
    EXPECT_EQ(report.target, "/stats/gatherstats.asp");
    EXPECT_EQ(report.Header("content-type"), "text/xml");
    // The product id is the record's appId, 77, and the provider its providerName. Of the file
    // only the extension is sent, not its name.
    EXPECT_NE(
        report.body.find("<configinfo><product id=\"77\">trel</product><downloadmediastats><provider>Acme</provider>"
                         "<mediafile>.wav</mediafile></downloadmediastats></configinfo>"),
        std::string::npos)
        << report.body;

    // A 404 over the user's file: the file stays as it was and nothing else is left behind.
    std::ofstream(downloads + "missing.wav") << "the user's own take";
    DownloadRecord* missing = Record("/acme/missing.wav");
    EXPECT_EQ(missing->fileName, "missing.wav");
    EXPECT_TRUE(FAILED(Download_Run(missing)));
    // An empty localPath is how a record says that nothing was saved. The failure is also kept in
    // result, so code that holds only the record can tell.
    EXPECT_TRUE(missing->localPath.empty());
    EXPECT_TRUE(FAILED(missing->result.load()));
    missing->Release();
    EXPECT_EQ(Slurp(downloads + "missing.wav"), "the user's own take");
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(downloads)) {
        (void)e;
        ++files;
    }
    // The two files are loop1.wav from the first download and the user's missing.wav. A third
    // would be a temporary file that the failed download had not removed.
    EXPECT_EQ(files, 2u);
}

TEST_F(Component, UsageReport) {
    // The list holds names that each end in a zero, with one more zero after the last. It is put
    // together from pieces because a literal with zeros inside, turned into a string through its
    // pointer, would stop at the first one.
    const std::u16string files = std::u16string(u"loop1.wav") + u'\0' + u"NoExtension" + u'\0' + u'\0';
    DWORD size = 0;
    BYTE* bytes = nullptr;
    // The XML comes back as a block with its length, and the caller frees it with free(). The
    // string is built from the length, so the check does not depend on a terminator.
    ASSERT_EQ(Stats_BuildXml(5, u"Acme", files.c_str(), configMgr, &size, &bytes), S_OK);
    const std::string xml(reinterpret_cast<char*>(bytes), size);
    free(bytes);
    EXPECT_NE(xml.find("<downloadmediastats><provider>Acme</provider><mediafile>.wav</mediafile>"), std::string::npos)
        << xml;
    // A file without an extension still gets an element, an empty one. Both spellings of an empty
    // element mean the same in XML, so either is accepted.
    EXPECT_TRUE(xml.find(".wav</mediafile><mediafile/></downloadmediastats>") != std::string::npos ||
                xml.find(".wav</mediafile><mediafile></mediafile></downloadmediastats>") != std::string::npos)
        << xml;
    const std::string url = server->Url("/stats/gatherstats.asp");
    struct Case {
        const char* what;
        const char* configinfo;
        int status;
        const char* statsUrl;
        HRESULT result;
        size_t requests;
    };
    // The rows separate failures before and after sending. The 500 is an error although the server
    // was asked, hence one request; two configinfo elements are refused before anything is sent;
    // and an empty address is no error but S_FALSE, again without a request.
    const Case cases[] = {
        {"accepted", "1", 200, url.c_str(), S_OK, 1},
        {"server error", "1", 500, url.c_str(), KWNET_E_NOCONNECTION, 1},
        {"two configinfo elements", "2", 200, url.c_str(), E_INVALIDARG, 0},
        {"no statistics address", "1", 200, "", S_FALSE, 0},
    };
    for (const Case& c : cases) {
        setenv("KW_TEST_CONFIGINFO", c.configinfo, 1);
        statsStatus = c.status;
        // The server keeps the requests of earlier rows, so each row looks at the difference. With
        // one request already recorded, a row that posts brings the total to 2 and the difference
        // to 1.
        const size_t before = server->Requests().size();
        EXPECT_EQ(Stats_Post(5, u"Acme", files.c_str(), configMgr, c.statsUrl), c.result) << c.what;
        EXPECT_EQ(server->Requests().size() - before, c.requests) << c.what;
    }
    // One log collects all four cases, so the lines are looked for after the loop. In the 500 line
    // hrResult is 0x0, because the exchange itself worked and only the HTTP status tells of the
    // refusal.
    const std::string log = Slurp(logPath);
    EXPECT_NE(log.find("Successfully posted download media stats."), std::string::npos);
    EXPECT_NE(log.find("Could not post download media stats - hrResult=0x0, HTTP status code=500"), std::string::npos);
    EXPECT_NE(log.find("CKwInet::Post failed"), std::string::npos);
    EXPECT_EQ(Stats_BuildXml(5, u"Acme", files.c_str(), nullptr, &size, &bytes), E_FAIL);
}

// A provider whose page is the test server's, unpacked as a refresh would leave it.
void InstallProvider(HKWMETRIC settings, const std::string& pageUrl) {
    char folder[MAX_PATH];
    ASSERT_TRUE(ProviderList_Folder(folder, sizeof folder));
    // The folder path already ends in a separator, so the provider's name is added directly.
    fs::create_directories(std::string(folder) + "acme");
    std::ofstream(std::string(folder) + "acme/KwMedia.ini")
        << "[PROVIDER]\nname=Acme\nURL=" << pageUrl << "\nmediaicon=acme.ico\n";
    const std::string ini = "[PROVIDER]\nname=Acme\nURL=" + pageUrl + "\nmediaicon=acme.ico\n";
    std::ofstream(std::string(folder) + "acme.zip", std::ios::binary)
        << kwtest::MakeZip({{"KwMedia.ini", ini}, {"acme.ico", "icon"}});
    HKWMETRIC ids = nullptr;
    ASSERT_EQ(KwMetric_OpenSubKey(&ids, settings, kNetMediaProvidersSubKey), S_OK);
    KwSetMetricString(ids, 1, "acme|");
    KwMetric_Close(ids);
}

// Walks the object through its life in the order a host would: calls before Init are refused, a
// failed Init leaves it ready for another try, a good one may not be repeated, and the module can
// be unloaded only after the last release.
TEST_F(Component, ObjectInterface) {
    InstallProvider(settings, server->Url("/acme/"));
    IKwNetMedia* media = nullptr;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(NetMedia_GetClassObject(CLSID_KwNetMedia, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKwNetMedia, reinterpret_cast<void**>(&media)), S_OK);
    int count = 0;
    EXPECT_EQ(media->GetMediaProviderCount(&count), KWNETMEDIA_E_NOTINIT);
    EXPECT_EQ(media->InitVersionInfo(4, 0, 215), S_OK);
    // The machine key must exist.
    EXPECT_EQ(media->Init(u"Software\\Vantorel\\NetMediaTest\\Absent", settings, u"trelpro", 9), E_INVALIDARG);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\NetMediaTest\\4.0", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The log named by the settings gets the start line.
    const std::string componentLog = root + "/component.log";
    // Must be set before Init, which opens the log and writes the start line during the call.
    KwSetMetricString(settings, kSetLogPath, componentLog.c_str());
    ASSERT_EQ(media->Init(u"Software\\Vantorel\\NetMediaTest\\4.0", settings, u"trelpro", 9), S_OK);
    const std::string started = Slurp(componentLog);
    // rfind with position 0 can match only at the very beginning, so this is a test for the prefix
    // "INFO ".
    EXPECT_EQ(started.rfind("INFO ", 0), 0u) << started;
    EXPECT_NE(started.find("): *** Net Media Component Started ***\n"), std::string::npos) << started;
    // A second Init on a running object is refused with the same code that calls before Init get,
    // so the code alone does not tell the two situations apart.
    EXPECT_EQ(media->Init(u"Software\\Vantorel\\NetMediaTest\\4.0", settings, u"trelpro", 9), KWNETMEDIA_E_NOTINIT);
    ASSERT_EQ(media->GetMediaProviderCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    int current = -1;
    EXPECT_EQ(media->GetMediaProviderCurrentIndex(&current), S_OK);
    EXPECT_EQ(current, 0);
    // A buffer of exactly the name's length has no room for the terminator.
    char16_t name[16];
    // The size counts characters and includes the terminator: "Acme" has four letters and needs 5.
    // Given 4, the call fails and stores 5, so a caller can allocate and ask again; on success it
    // stores 5 as well.
    DWORD size = 4;
    EXPECT_EQ(media->GetMediaProviderName(0, name, &size), KWNET_E_BUFFERSMALL);
    EXPECT_EQ(size, 5u);
    size = 16;
    EXPECT_EQ(media->GetMediaProviderName(0, name, &size), S_OK);
    EXPECT_EQ(std::u16string(name), u"Acme");
    EXPECT_EQ(size, 5u);
    // Indexes start at 0, so with one provider index 1 is already out of range.
    EXPECT_EQ(media->GetMediaProviderName(1, name, &size), E_INVALIDARG);
    EXPECT_EQ(media->GetMediaProviderURL(0, name, nullptr), E_INVALIDARG);
    IKwNetMediaWebBrowserExternal* external = nullptr;
    ASSERT_EQ(media->QueryInterface(IID_IKwNetMediaWebBrowserExternal, reinterpret_cast<void**>(&external)), S_OK);
    EXPECT_EQ(external->OnOK(), S_OK);
    external->Release();
    // The second interface has been released but media still holds the object, so the module must
    // say it is in use. Only the release below makes the answer S_OK.
    EXPECT_EQ(NetMedia_CanUnloadNow(), S_FALSE);
    media->Release();
    EXPECT_EQ(NetMedia_CanUnloadNow(), S_OK);
}

// Closes the browser dialog as soon as it shows the provider's page.
void CALLBACK CloseBrowserWhenShown(HWND, UINT, UINT_PTR, DWORD) {
    HWND dlg = FindWindowA(nullptr, "Get Media from the Web - Acme");
    if (!dlg) return;
    char title[64] = "";
    SendMessageA(GetDlgItem(dlg, 501), PVM_GETTITLE, sizeof title, reinterpret_cast<LPARAM>(title));
    if (std::string(title) == "Acme Loops") PostMessageA(dlg, WM_COMMAND, 1006, 0);
}

// Runs the modal dialog three times and counts the requests at the https server. A refresh costs
// two, the list and then the archive it names, so the totals 2, 2 and 4 show a refresh, none, and
// a refresh.
TEST_F(Component, ProvidersRefreshWhenDue) {
    // The provider list and archive over https, with an authority made for the test.
    kwtest::TestAuthority ca;
    ASSERT_TRUE(kwtest::MakeTestAuthority(root, &ca));
    // Has to be set before the first https request, as the server's certificate comes from an
    // authority made only for this test. It is removed at the end because the environment outlives
    // the test.
    setenv("VANTOREL_CA_BUNDLE", ca.caFile.c_str(), 1);
    // Declared before the server whose handler refers to it and filled afterwards. That works
    // because the handler reads it only when a request comes, and the first one comes from
    // ShowNetMediaDlg.
    std::string archive;
    kwtest::HttpServer secure(
        [&](const HttpRequest& r) {
            HttpResponse resp;
            // The list names the server's own port, which is known only once the server runs; the
            // handler asks for it at request time.
            if (r.target == "/list.txt")
                resp.body = "https://127.0.0.1:" + std::to_string(secure.Port()) + "/acme.zip\r\n";
            else if (r.target == "/acme.zip")
                resp.body = archive;
            else
                resp.status = 404;
            return resp;
        },
        ca.certFile, ca.keyFile);
    archive = kwtest::MakeZip(
        {{"KwMedia.ini", "[PROVIDER]\nname=Acme\nURL=" + server->Url("/acme/") + "\nmediaicon=a.ico\n"}});
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\NetMediaRefresh\\4.0", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string list = secure.Url("/list.txt");
    // The length of a REG_SZ value includes the terminating zero, hence the 1 added to the
    // string's size.
    RegSetValueExA(key, "NetMediaProviders", 0, REG_SZ, reinterpret_cast<const BYTE*>(list.c_str()),
                   static_cast<DWORD>(list.size() + 1));
    RegCloseKey(key);
    IKwNetMedia* media = nullptr;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(NetMedia_GetClassObject(CLSID_KwNetMedia, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKwNetMedia, reinterpret_cast<void**>(&media)), S_OK);
    ASSERT_EQ(media->Init(u"Software\\Vantorel\\NetMediaRefresh\\4.0", settings, u"trelpro", 9), S_OK);
    int count = -1;
    media->GetMediaProviderCount(&count);
    EXPECT_EQ(count, 0);
    // With no window the id passed in is ignored and a new one is returned; KillTimer needs that
    // returned id. One timer serves all three dialogs below.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, CloseBrowserWhenShown);
    // No list yet: the refresh runs, the provider comes, the dialog shows its page.
    std::u16string files(1024, u'\0');
    DWORD size = static_cast<DWORD>(files.size());
    EXPECT_EQ(media->ShowNetMediaDlg(nullptr, files.data(), &size, u".wav|", nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(secure.Requests().size(), 2u);
    media->GetMediaProviderCount(&count);
    EXPECT_EQ(count, 1);
    SYSTEMTIME last{};
    // The call returns the number of bytes it read, so a full SYSTEMTIME shows that the refresh
    // stored its time.
    EXPECT_EQ(KwGetMetricBinary(settings, kSetLastRefresh, &last, sizeof last), sizeof last);
    // Refreshed today with an interval of a day: no request this time; with 0 days, one again.
    EXPECT_EQ(media->ShowNetMediaDlg(nullptr, files.data(), &size, u".wav|", nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(secure.Requests().size(), 2u);
    KwSetMetric(settings, kSetRefreshDays, 0);
    EXPECT_EQ(media->ShowNetMediaDlg(nullptr, files.data(), &size, u".wav|", nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(secure.Requests().size(), 4u);
    // Index 3 is the archive request of the second refresh, after list, archive and list. Its
    // If-Modified-Since header lets a server answer that the archive on disk is still current.
    EXPECT_FALSE(secure.Requests()[3].Header("if-modified-since").empty());
    KillTimer(nullptr, timer);
    media->Release();
    unsetenv("VANTOREL_CA_BUNDLE");
}

// Follows one dialog from the posted provider page through a completed download, a declined
// overwrite and a failed one. Row states appear as numbers: 117 is pending, 116 running, 118
// completed and 119 failed.
TEST_F(Component, BrowserDialogDownloadsAClickedLoop) {
    InstallProvider(settings, server->Url("/acme/"));
    NetMediaProviderList list;
    ASSERT_EQ(ProviderList_Load(settings, &list, nullptr), S_OK);
    ASSERT_EQ(list.providers.size(), 1u);
    KwSetMetric(settings, kSetDetailsShown, TRUE);
    // Filled with ones, so that a zero found later must have been written by the dialog.
    std::u16string buffer(300, u'\x1');
    DWORD bufferSize = static_cast<DWORD>(buffer.size());
    NetMediaDlgArgs args;
    args.settings = settings;
    args.configMgr = configMgr;
    args.providers = &list;
    args.current = 0;
    args.version[0] = 4;
    args.version[2] = 215;
    args.fileBuffer = buffer.data();
    args.fileBufferSize = &bufferSize;
    args.extensions = kExts;
    args.defaultFolder = downloads;
    args.identity = "trel pro&x=1";
    args.registerValue = 2;
    HWND dlg = NetMediaDlg_CreateForTest(nullptr, &args);
    ASSERT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    NetMediaDlgState s = NetMediaDlg_GetState(dlg);
    // The wait page, then the provider's page posted with the product's identity.
    auto title = [&] {
        char t[256] = "";
        SendMessageA(s.view, PVM_GETTITLE, sizeof t, reinterpret_cast<LPARAM>(t));
        return std::string(t);
    };
    ASSERT_TRUE(PumpUntil([&] { return title() == "Acme Loops"; }));
    const HttpRequest page = server->Requests().at(0);
    EXPECT_EQ(page.method, "POST");
    // The identity is a form value: encoded, so that it cannot add fields of its own.
    EXPECT_EQ(page.body, "Product=trel+pro%26x%3D1&register=2&VerMajor=4&VerMinor=0&VerBuild=215");
    EXPECT_EQ(page.Header("content-type"), "application/x-www-form-urlencoded");
    char caption[256];
    GetWindowTextA(dlg, caption, sizeof caption);
    EXPECT_STREQ(caption, "Get Media from the Web - Acme");

    // The click on the loop is queued (details shown: pending) and the page stays.
    ASSERT_TRUE(SendMessageA(s.view, PVM_FOLLOWLINK, 0, 0) == FALSE);
    s = NetMediaDlg_GetState(dlg);
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].status, 117u);
    EXPECT_EQ(s.rows[0].localPath, downloads + "loop1.wav");
    EXPECT_EQ(title(), "Acme Loops");
    EXPECT_EQ(server->Requests().size(), 1u);
    // Start: the progress window runs it to completion.
    SendMessageA(dlg, WM_COMMAND, 605, 0);
    // Waits for the progress window and the running state together, because the window handle is
    // needed in the next steps.
    ASSERT_TRUE(PumpUntil([&] {
        s = NetMediaDlg_GetState(dlg);
        return s.progressWindow != nullptr && !s.rows.empty() && s.rows[0].status == 116;
    }));
    HWND progress = s.progressWindow;
    ASSERT_TRUE(PumpUntil([&] {
        char t[256] = "";
        GetWindowTextA(progress, t, sizeof t);
        return std::string(t) == "100% of loop1.wav Completed.";
    }));
    EXPECT_TRUE(Slurp(downloads + "loop1.wav") == media);
    const std::string shots = kwtest::ScreenshotDir("netmedia");
    EXPECT_EQ(netanimtest::State(progress, 506, 510, 511, 505), "ended");
    EXPECT_TRUE(kwtest::SaveWindowPng(progress, shots + "/progress.png"));
    // The completed window waits for its OK; closing it completes the row.
    SendMessageA(progress, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(PumpUntil([&] {
        s = NetMediaDlg_GetState(dlg);
        return !s.rows.empty() && s.rows[0].status == 118;
    }));
    // The host gets the full path followed by two zeros, the form of a list with one entry. The
    // second zero is a real check because the buffer was filled with ones.
    EXPECT_EQ(std::u16string(buffer.c_str()), fs::path(downloads + "loop1.wav").u16string());
    EXPECT_EQ(buffer[buffer.find(u'\0') + 1], u'\0');
    // The size now tells the room left: the path and its terminator are taken off. A path of 40
    // characters would leave 300 - 40 - 1 = 259; the closing second zero is not counted, as the
    // next entry would overwrite it.
    EXPECT_EQ(bufferSize, 300u - (downloads + "loop1.wav").size() - 1);

    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(dlg, shots + "/browser.png"));

    // The loop again: the file is there, and "No" keeps it without a download.
    KwMsgBoxSetAppData(nullptr, nullptr, "Vantorel Download Media");
    // The hook is set only now, since the steps before raise no box. From here each box adds one
    // entry to g_boxes, and the counts below rely on that.
    ASSERT_TRUE(KwMsgBoxSetHook(RecordBox, nullptr));
    g_boxAnswer = IDNO;
    ASSERT_TRUE(SendMessageA(s.view, PVM_FOLLOWLINK, 0, 0) == FALSE);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find("The file 'loop1.wav' already exists in"), std::string::npos) << g_boxes[0];
    EXPECT_EQ(NetMediaDlg_GetState(dlg).rows.size(), 1u);
    // A missing loop over the user's file of that name: "Yes" queues it; a second link to it
    // while it is pending is refused.
    std::ofstream(downloads + "missing.wav") << "the user's own take";
    g_boxAnswer = IDYES;
    ASSERT_TRUE(SendMessageA(s.view, PVM_FOLLOWLINK, 1, 0) == FALSE);
    ASSERT_EQ(NetMediaDlg_GetState(dlg).rows.size(), 2u);
    ASSERT_TRUE(SendMessageA(s.view, PVM_FOLLOWLINK, 1, 0) == FALSE);
    // The three boxes are the question about loop1.wav, the question about missing.wav, and the
    // refusal of the second click.
    ASSERT_EQ(g_boxes.size(), 3u);
    EXPECT_EQ(g_boxes[2], "The file 'missing.wav' is already in the download queue.");
    EXPECT_EQ(NetMediaDlg_GetState(dlg).rows.size(), 2u);
    // It fails: the row says so, the failure is shown, and the user's file is as it was.
    g_boxAnswer = IDOK;
    SendMessageA(dlg, WM_COMMAND, 605, 0);
    ASSERT_TRUE(PumpUntil([&] {
        s = NetMediaDlg_GetState(dlg);
        return s.rows.size() == 2 && s.rows[1].status == 119;
    }));
    EXPECT_EQ(g_boxes.back(), "File 'missing.wav' download failed.");
    EXPECT_EQ(Slurp(downloads + "missing.wav"), "the user's own take");
    KwMsgBoxSetHook(nullptr, nullptr);
    NetMediaDlg_DestroyForTest(dlg);
}

// A provider served over https keeps its downloads and pages on https: a loop whose address
// redirects to http is not kept, links to http are neither downloaded nor followed, and the
// http server is never asked.
TEST_F(Component, HttpsProvidersKeepDownloadsAndPagesOnHttps) {
    kwtest::TestAuthority ca;
    ASSERT_TRUE(kwtest::MakeTestAuthority(root, &ca));
    setenv("VANTOREL_CA_BUNDLE", ca.caFile.c_str(), 1);
    // The base address of the plain http server, with no path. The https page below uses it for
    // its links and its redirect, so a request that leaves https would be recorded there.
    const std::string plain = server->Url("");
    kwtest::HttpServer secure(
        [&](const HttpRequest& r) {
            HttpResponse resp;
            if (r.target == "/acme/") {
                resp.headers.push_back({"Content-Type", "text/html"});
                resp.body =
                    "<html><head><title>Acme Loops</title></head><body>"
                    "<p><a href='away.wav'>Moved loop</a></p>"
                    "<p><a href='" +
                    plain +
                    "/acme/get.php?filename=Loop1.WAV'>Plain loop</a></p>"
                    "<p><a href='" +
                    plain + "/acme/'>Plain page</a></p></body></html>";
            } else if (r.target == "/acme/away.wav") {
                resp.status = 302;
                resp.headers.push_back({"Location", plain + "/acme/get.php?filename=Loop1.WAV"});
            } else {
                resp.status = 404;
            }
            return resp;
        },
        ca.certFile, ca.keyFile);
    DownloadRecord* moved = Record("/acme/away.wav");
    // Only the address is replaced; the report address of the record still points at the http
    // server. The empty request list checked below therefore also shows that a failed download
    // sends no usage report.
    moved->url = secure.Url("/acme/away.wav");
    EXPECT_TRUE(FAILED(Download_Run(moved)));
    EXPECT_TRUE(moved->localPath.empty());
    moved->Release();
    EXPECT_TRUE(fs::is_empty(downloads));
    EXPECT_TRUE(server->Requests().empty());

    InstallProvider(settings, secure.Url("/acme/"));
    NetMediaProviderList list;
    ASSERT_EQ(ProviderList_Load(settings, &list, nullptr), S_OK);
    ASSERT_EQ(list.providers.size(), 1u);
    KwSetMetric(settings, kSetDetailsShown, TRUE);
    std::u16string buffer(300, u'\x1');
    DWORD bufferSize = static_cast<DWORD>(buffer.size());
    NetMediaDlgArgs args;
    args.settings = settings;
    args.configMgr = configMgr;
    args.providers = &list;
    args.current = 0;
    args.fileBuffer = buffer.data();
    args.fileBufferSize = &bufferSize;
    args.extensions = kExts;
    args.defaultFolder = downloads;
    args.identity = "trelpro";
    HWND dlg = NetMediaDlg_CreateForTest(nullptr, &args);
    ASSERT_NE(dlg, nullptr);
    NetMediaDlgState s = NetMediaDlg_GetState(dlg);
    auto title = [&] {
        char t[256] = "";
        SendMessageA(s.view, PVM_GETTITLE, sizeof t, reinterpret_cast<LPARAM>(t));
        return std::string(t);
    };
    ASSERT_TRUE(PumpUntil([&] { return title() == "Acme Loops"; }));
    // Link 1 is the loop on the http server and link 2 its page; link 0, the redirected one, was
    // already tried without the dialog. The pump gives a navigation or download started by mistake
    // the chance to show before rows and title are checked.
    for (WPARAM link : {1, 2}) {
        EXPECT_FALSE(SendMessageA(s.view, PVM_FOLLOWLINK, link, 0)) << link;
        kwtest::PumpMessages();
        EXPECT_TRUE(NetMediaDlg_GetState(dlg).rows.empty()) << link;
        EXPECT_EQ(title(), "Acme Loops") << link;
    }
    EXPECT_TRUE(server->Requests().empty());
    NetMediaDlg_DestroyForTest(dlg);
    unsetenv("VANTOREL_CA_BUNDLE");
}

// Only the provider's own pages queue downloads: a page on another https origin, reached by a
// link of the provider's page or by a redirect from it, has its loop links refused, whichever
// server they name; the provider's page keeps its right.
TEST_F(Component, OnlyTheProvidersOwnPagesQueueDownloads) {
    kwtest::TestAuthority ca;
    ASSERT_TRUE(kwtest::MakeTestAuthority(root, &ca));
    setenv("VANTOREL_CA_BUNDLE", ca.caFile.c_str(), 1);
    // Each server's page names the other, and neither address is known until its server runs. The
    // handlers hold these strings by reference and read them on request, so filling them in after
    // the start is enough, as long as no page is loaded earlier.
    std::string providerBase, otherBase;
    auto otherPage = [&](const HttpRequest& r) {
        HttpResponse resp;
        if (r.target == "/page.html") {
            resp.headers.push_back({"Content-Type", "text/html"});
            resp.body =
                "<html><head><title>Elsewhere</title></head><body>"
                "<p><a href='" +
                providerBase +
                "/acme/loop.wav'>Provider's loop</a></p>"
                "<p><a href='own.wav'>Own loop</a></p></body></html>";
        } else {
            resp.status = 404;
        }
        return resp;
    };
    // Both servers use the same host and the same authority and differ only in port, which is
    // enough to make them different origins.
    HttpServer other(otherPage, ca.certFile, ca.keyFile);
    otherBase = other.Url("");
    HttpServer provider(
        [&](const HttpRequest& r) {
            HttpResponse resp;
            if (r.target == "/acme/") {
                resp.headers.push_back({"Content-Type", "text/html"});
                resp.body =
                    "<html><head><title>Acme Loops</title></head><body>"
                    "<p><a href='loop.wav'>Loop</a></p>"
                    "<p><a href='" +
                    otherBase +
                    "/page.html'>Elsewhere</a></p>"
                    "<p><a href='moved.html'>Moved</a></p></body></html>";
            } else if (r.target == "/acme/moved.html") {
                resp.status = 302;
                resp.headers.push_back({"Location", otherBase + "/page.html"});
            } else {
                resp.status = 404;
            }
            return resp;
        },
        ca.certFile, ca.keyFile);
    providerBase = provider.Url("");

    InstallProvider(settings, provider.Url("/acme/"));
    NetMediaProviderList list;
    ASSERT_EQ(ProviderList_Load(settings, &list, nullptr), S_OK);
    ASSERT_EQ(list.providers.size(), 1u);
    KwSetMetric(settings, kSetDetailsShown, TRUE);
    std::u16string buffer(300, u'\x1');
    DWORD bufferSize = static_cast<DWORD>(buffer.size());
    NetMediaDlgArgs args;
    args.settings = settings;
    args.configMgr = configMgr;
    args.providers = &list;
    args.current = 0;
    args.fileBuffer = buffer.data();
    args.fileBufferSize = &bufferSize;
    args.extensions = kExts;
    args.defaultFolder = downloads;
    args.identity = "trelpro";
    HWND dlg = NetMediaDlg_CreateForTest(nullptr, &args);
    ASSERT_NE(dlg, nullptr);
    const HWND view = NetMediaDlg_GetState(dlg).view;
    auto text = [&](UINT msg) {
        char t[2100] = "";
        SendMessageA(view, msg, sizeof t, reinterpret_cast<LPARAM>(t));
        return std::string(t);
    };
    ASSERT_TRUE(PumpUntil([&] { return text(PVM_GETTITLE) == "Acme Loops"; }));
    // Taken from the view after loading, and used below both to return to the provider's page and
    // as the page whose right to queue is confirmed at the end.
    const std::string providerPage = text(PVM_GETURL);

    struct Case {
        const char* how;
        WPARAM link;  // on the provider's page
    };
    for (const Case& c : {Case{"a link", 1}, Case{"a redirect", 2}}) {
        SCOPED_TRACE(c.how);
        // The first round starts on the provider's page and skips this. The second finds the view
        // still on the foreign page, where link 2 does not exist, and has to go back first.
        if (text(PVM_GETTITLE) != "Acme Loops") {
            PageViewNavigate back{providerPage.c_str(), nullptr, 0, nullptr};
            SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&back));
            ASSERT_TRUE(PumpUntil([&] { return text(PVM_GETTITLE) == "Acme Loops"; }));
        }
        SendMessageA(view, PVM_FOLLOWLINK, c.link, 0);
        ASSERT_TRUE(PumpUntil([&] { return text(PVM_GETTITLE) == "Elsewhere"; }));
        // In the redirect round the link named the provider's own server, so this shows that the
        // view reports where the page finally came from, the address that decides whether its
        // links may queue.
        EXPECT_EQ(text(PVM_GETURL), otherBase + "/page.html");
        // Link 0 names a loop on the provider's server and link 1 one on the foreign server. Both
        // are refused, so it is the page holding the link that counts and not the link's target.
        for (WPARAM loop : {0, 1}) {
            EXPECT_FALSE(SendMessageA(view, PVM_FOLLOWLINK, loop, 0)) << loop;
            kwtest::PumpMessages();
            EXPECT_TRUE(NetMediaDlg_GetState(dlg).rows.empty()) << loop;
        }
    }
    // The provider's own page still queues its loop.
    PageViewNavigate back{providerPage.c_str(), nullptr, 0, nullptr};
    SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&back));
    ASSERT_TRUE(PumpUntil([&] { return text(PVM_GETTITLE) == "Acme Loops"; }));
    EXPECT_FALSE(SendMessageA(view, PVM_FOLLOWLINK, 0, 0));
    const NetMediaDlgState s = NetMediaDlg_GetState(dlg);
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].localPath, downloads + "loop.wav");
    // The last loop was queued but never started, so neither server may have been asked for any
    // .wav file.
    for (HttpServer* srv : {&provider, &other})
        for (const HttpRequest& r : srv->Requests()) EXPECT_EQ(r.target.find(".wav"), std::string::npos) << r.target;
    NetMediaDlg_DestroyForTest(dlg);
    unsetenv("VANTOREL_CA_BUNDLE");
}

// A picture file of one colour: a 32-bit .ico or a 24-bit .bmp, size x size.
std::string PictureFile(bool icon, int size, uint8_t r, uint8_t g, uint8_t b) {
    std::string out;
    auto put16 = [&](uint32_t v) { out += char(v & 0xFF), out += char((v >> 8) & 0xFF); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    const int bits = icon ? 32 : 24;
    // Rows are padded to a multiple of 4 bytes. At size 48 the icon needs 192 bytes a row and the
    // bitmap 144, both already multiples; a bitmap of size 5 would go from 15 to 16.
    const uint32_t stride = uint32_t((size * bits / 8 + 3) & ~3);
    // The icon's mask has one bit a pixel, with rows padded to 32 bits: at size 48 that is 2 * 4 *
    // 48 = 384 bytes. Together with header and pixels the icon's data is 40 + 9216 + 384 = 9640
    // bytes.
    const uint32_t maskBytes = icon ? uint32_t(((size + 31) / 32) * 4 * size) : 0;
    const uint32_t dibSize = 40 + stride * uint32_t(size) + maskBytes;
    if (icon) {
        put16(0), put16(1), put16(1);
        // The entry gives the length of the image data and its offset, 22, which is the 6-byte
        // file header and this one 16-byte entry.
        out += char(size), out += char(size), put16(0), put16(1), put16(32), put32(dibSize), put32(22);
    } else {
        // The pixel offset 54 is the 14 bytes of this file header and the 40 of the bitmap header.
        out += "BM", put32(14 + dibSize), put32(0), put32(54);
    }
    // An icon states twice its height here, because the pixel rows and the mask count as one image
    // of double height.
    put32(40), put32(uint32_t(size)), put32(uint32_t(icon ? size * 2 : size)), put16(1), put16(uint32_t(bits));
    for (int i = 0; i < 6; ++i) put32(0);
    for (int y = 0; y < size; ++y) {
        std::string row;
        for (int x = 0; x < size; ++x) {
            // Pixels are stored blue, green, red; in the icon a fourth byte of 0xFF makes them
            // opaque.
            row += char(b), row += char(g), row += char(r);
            if (icon) row += char(0xFF);
        }
        row.resize(stride, '\0');
        out += row;
    }
    out.append(maskBytes, '\0');
    return out;
}

// Four providers cover the outcomes for an icon file: an .ICO in capitals, a .bmp, an .ico whose
// content is no picture, and a .png that does not exist. The list is built by hand, so no provider
// has to be installed.
TEST_F(Component, ProviderColumnShowsEachProvidersIcon) {
    const std::string dir = kwtest::MakeTempDir("providericons") + "/";
    std::ofstream(dir + "acme.ICO", std::ios::binary) << PictureFile(true, 48, 0, 160, 0);
    std::ofstream(dir + "beta.bmp", std::ios::binary) << PictureFile(false, 48, 0, 0, 200);
    std::ofstream(dir + "gamma.ico", std::ios::binary) << "not a picture";
    NetMediaProviderList list;
    const char* icons[] = {"acme.ICO", "beta.bmp", "gamma.ico", "delta.png"};
    for (const char* icon : icons) {
        NetMediaProvider p;
        p.id = std::string(icon).substr(0, std::string(icon).find('.'));
        p.name = p.id;
        p.url = server->Url("/acme/");
        p.iconPath = dir + icon;
        list.providers.push_back(p);
    }
    std::u16string buffer(300, u'\x1');
    DWORD bufferSize = static_cast<DWORD>(buffer.size());
    NetMediaDlgArgs args;
    args.settings = settings;
    args.configMgr = configMgr;
    args.providers = &list;
    args.current = 0;
    args.fileBuffer = buffer.data();
    args.fileBufferSize = &bufferSize;
    args.extensions = kExts;
    args.defaultFolder = downloads;
    args.identity = "trel";
    HWND dlg = NetMediaDlg_CreateForTest(nullptr, &args);
    ASSERT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    HWND column = GetDlgItem(dlg, 1001);
    ASSERT_TRUE(IsWindowVisible(column)) << "two or more providers show the column";
    auto images = reinterpret_cast<HIMAGELIST>(SendMessageA(column, LVM_GETIMAGELIST, LVSIL_NORMAL, 0));
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(images), 2) << "only the readable .ico and .bmp files give images";
    // Image numbers count only the pictures that loaded, while rows count providers. Here the
    // readable ones come first, so rows 0 and 1 get images 0 and 1 and the other two must say
    // I_IMAGENONE.
    const int expected[] = {0, 1, I_IMAGENONE, I_IMAGENONE};
    for (int i = 0; i < 4; ++i) {
        LVITEMA item{};
        item.mask = LVIF_IMAGE;
        item.iItem = i;
        ASSERT_TRUE(SendMessageA(column, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        EXPECT_EQ(item.iImage, expected[i]) << icons[i];
    }
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(dlg, kwtest::ScreenshotDir("netmedia") + "/provider-icons.png"));
    NetMediaDlg_DestroyForTest(dlg);
}

// The provider refresh dialog over a list that cannot be had: the animation gives way to the
// end picture, the status says so and Cancel becomes Continue, which closes it as done.
std::string g_refreshSeen;
// Timer callback that inspects the modal refresh dialog from inside its message loop. It
// recognises the dialog by its status control, 100, and waits for another tick while the active
// window has none. What it saw is left in g_refreshSeen as state, status text and button text
// joined by bars, and it then closes the dialog so that the test's call can return.
void CALLBACK LookAtRefresh(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dlg = GetActiveWindow();
    if (!dlg || !GetDlgItem(dlg, 100)) return;
    // Stopped before anything else, because the pump below would otherwise deliver the next tick
    // and enter this callback again.
    KillTimer(nullptr, id);
    char status[256] = "", button[64] = "";
    GetDlgItemTextA(dlg, 100, status, sizeof status);
    GetDlgItemTextA(dlg, IDCANCEL, button, sizeof button);
    g_refreshSeen = netanimtest::State(dlg, 102, 103, 0, 101) + "|" + status + "|" + button;
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(dlg, kwtest::ScreenshotDir("netmedia") + "/refresh-failed.png"));
    SendMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
}

TEST_F(Component, ARefreshThatFailsShowsItsEndPictureAndContinues) {
    NetMediaProviderList list;
    g_refreshSeen.clear();
    SetTimer(nullptr, 0, 20, LookAtRefresh);
    // The fixture's server has no list under this path and would answer 404, so no provider
    // information can come from it.
    const std::string plain = "http://127.0.0.1:" + std::to_string(server->Port()) + "/list.txt";
    // The callback closes the dialog through IDCANCEL, yet the result must be IDOK: after a
    // failure that button means Continue and the caller goes on.
    EXPECT_EQ(ProviderRefreshDlg_Run(nullptr, plain.c_str(), false, settings, &list), IDOK);
    EXPECT_EQ(g_refreshSeen, "ended|Could not get provider information from server.|Continue");
    ProviderList_Destroy(&list);
}

// The browser dialog over one provider: its help topic on F1, Remove handing the selection to
// the row below, Remove All, and the expiry warning of a provider about to go, shown once.
class BrowserDialog : public Component {
protected:
    // The queue and box tests start here. The dialog gets pointers to list, buffer and bufferSize,
    // which is why these are members of the fixture and not locals of this method.
    void Open(const NetMediaProvider& provider) {
        list.providers.push_back(provider);
        args.settings = settings;
        args.configMgr = configMgr;
        args.providers = &list;
        args.current = 0;
        args.fileBuffer = buffer.data();
        args.fileBufferSize = &bufferSize;
        args.extensions = kExts;
        args.defaultFolder = downloads;
        args.identity = "trel";
        KwSetMetric(settings, kSetDetailsShown, TRUE);  // the folder is the combo's: no picker
        KwMsgBoxSetAppData(nullptr, nullptr, "Vantorel Download Media");
        ASSERT_TRUE(KwMsgBoxSetHook(RecordBox, nullptr));
        // g_boxes is global and may hold texts of an earlier test. It is emptied before the dialog
        // is created, so a box raised during creation is counted too.
        g_boxes.clear();
        g_boxAnswer = IDOK;
        dlg = NetMediaDlg_CreateForTest(nullptr, &args);
        ASSERT_NE(dlg, nullptr);
        ShowWindow(dlg, SW_SHOW);
    }
    // The dialog goes first, while the server, the settings key and the configuration manager it
    // was given still exist; the base class ends those. dlg is null when no dialog was made.
    void TearDown() override {
        if (dlg) NetMediaDlg_DestroyForTest(dlg);
        KwMsgBoxSetHook(nullptr, nullptr);
        Component::TearDown();
    }
    NetMediaProvider Acme() {
        NetMediaProvider p;
        p.id = "acme";
        p.name = "Acme";
        p.url = server->Url("/acme/");
        return p;
    }
    NetMediaProviderList list;
    NetMediaDlgArgs args;
    std::u16string buffer = std::u16string(300, u'\x1');
    // Must equal the length of buffer, as it tells the dialog how much it may write.
    DWORD bufferSize = 300;
    HWND dlg = nullptr;
};

TEST_F(BrowserDialog, F1OpensTheDialogsHelpTopic) {
    FakeOpeners fake({"xdg-open"});
    const std::string help = kwtest::MakeTempDir("netmediahelp") + "/kwnetmedia.html";
    std::ofstream(help) << "<html></html>";
    KwHelp_SetHelpFilePath(KWHELP_HTMLHELP, help.c_str());
    Open(Acme());
    // The injected key goes to the window that has the focus, so the dialog is brought forward and
    // one of its controls focused first. F1 is then handled as if typed there.
    SetForegroundWindow(dlg);
    SetFocus(GetDlgItem(dlg, 1006));
    kwplat::WinInjectKey(VK_F1, true, GetTickCount());
    kwplat::WinInjectKey(VK_F1, false, GetTickCount() + 10);
    std::vector<std::vector<std::string>> calls;
    // The condition stores the calls while it tests them, so when the wait ends the list is ready
    // for the checks below.
    ASSERT_TRUE(PumpUntil([&] { return !(calls = fake.Calls()).empty(); }, 10)) << "F1 opened nothing";
    const std::vector<std::string> call = calls.at(0);
    ASSERT_EQ(call.size(), 2u);
    // The page address ends in the topic, 1100, so the browser opens at this dialog's section and
    // not at the top of the help file.
    EXPECT_NE(call[1].find("kwnetmedia.html#1100"), std::string::npos) << call[1];
    // The help path is kept outside the fixture and would still name this test's temporary file in
    // later tests.
    KwHelp_SetHelpFilePath(KWHELP_HTMLHELP, "");
}

TEST_F(BrowserDialog, RemoveHandsTheSelectionDownAndRemoveAllEmptiesTheQueue) {
    Open(Acme());
    NetMediaDlgState s = NetMediaDlg_GetState(dlg);
    auto title = [&] {
        char t[256] = "";
        SendMessageA(s.view, PVM_GETTITLE, sizeof t, reinterpret_cast<LPARAM>(t));
        return std::string(t);
    };
    ASSERT_TRUE(PumpUntil([&] { return title() == "Acme Loops"; }));
    SendMessageA(s.view, PVM_FOLLOWLINK, 0, 0);  // the loop
    SendMessageA(s.view, PVM_FOLLOWLINK, 1, 0);  // the missing one
    s = NetMediaDlg_GetState(dlg);
    ASSERT_EQ(s.rows.size(), 2u);
    LVITEMA first{};
    first.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    first.state = LVIS_SELECTED | LVIS_FOCUSED;
    // Selects and focuses row 0 by message, as a click would; the mask limits the change to these
    // two state bits.
    SendMessageA(s.queue, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    SendMessageA(dlg, WM_COMMAND, 606, 0);
    s = NetMediaDlg_GetState(dlg);
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].localPath, downloads + "missing.wav");
    EXPECT_EQ(SendMessageA(s.queue, LVM_GETITEMSTATE, 0, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED)
        << "the row below took the selection and the focus";
    // No row is selected by the test this time. The command works only because the first Remove
    // handed the selection on, so this proves the handover by its effect.
    SendMessageA(dlg, WM_COMMAND, 606, 0);
    EXPECT_TRUE(NetMediaDlg_GetState(dlg).rows.empty()) << "the selected last row goes too";
    // Both links were queued and removed before. That they can be queued again shows that Remove
    // also clears them from the check for files already in the queue.
    SendMessageA(s.view, PVM_FOLLOWLINK, 0, 0);
    SendMessageA(s.view, PVM_FOLLOWLINK, 1, 0);
    ASSERT_EQ(NetMediaDlg_GetState(dlg).rows.size(), 2u);
    SendMessageA(dlg, WM_COMMAND, 607, 0);
    EXPECT_TRUE(NetMediaDlg_GetState(dlg).rows.empty());
    // The dialog's own rows and the list control are checked separately, so that one cannot be
    // emptied while the other still shows entries.
    EXPECT_EQ(SendMessageA(s.queue, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(BrowserDialog, AProviderAboutToGoIsWarnedOfOnce) {
    NetMediaProvider p = Acme();
    p.neverExpires = false;
    // Three days ahead, 3 * 86400 = 259200 seconds, with warnings starting 7 days before the end:
    // 3 is within 7, so the warning is due.
    p.expiration = static_cast<LONGLONG>(time(nullptr)) + 3 * 86400;
    p.warningDays = 7;
    Open(p);
    ASSERT_TRUE(PumpUntil([&] { return !g_boxes.empty(); }, 10));
    // Keeps the dialog running for another 1.5 seconds after the first warning, so that a second
    // one would have time to arrive before the count is checked.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        kwtest::PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].find("The Acme media provider will be unsupported for downloading media after "), 0u)
        << g_boxes[0];
}

}  // namespace
