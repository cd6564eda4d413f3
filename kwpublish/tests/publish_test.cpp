// The publishing component against servers on 127.0.0.1 over https with an authority made at
// test time: the publish wizard from the metadata post through the taken-over upload to the
// server's answer, the setup wizard with its provider column and the pages' calls, the upload
// progress and wait windows, the component object, and the e-mail hand-off.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "kernel/foundation/metric.h"
#include "kwpublish/ikwpublish.h"
#include "kwpublish/mail.h"
#include "kwpublish/publish.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/tests/fakeopener.h"
#include "kwpublish/uploaddlg.h"
#include "platform/clock.h"
#include "platform/winsys.h"
#include "netshared/tests/progressanimcheck.h"
#include "netshared/kwinternet.h"
#include "netshared/neterrors.h"
#include "netshared/publishproviders.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/dialog.h"
#include "platform/module.h"
#include "platform/pageview.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "testing/http/httpserver.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace fs = std::filesystem;

namespace {

using kwtest::HttpRequest;
using kwtest::HttpResponse;
using kwtest::HttpServer;

// Drives the publishing component in-process against two local https servers, one playing the
// provider and one a foreign site. The Publishing fixture makes the certificates, servers,
// provider folders and media file; its members decide what the servers answer and are changed by a
// test before the request is made. The Wizard fixture adds an open publish dialog. Dialogs and
// page loads need the message loop, so tests wait with PumpUntil, which pumps until a condition
// holds or the time is up, and they mostly recognise a page by its title. Modal windows are
// operated by timer callbacks that share globals with the tests.
bool PumpUntil(const std::function<bool()>& done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        kwtest::PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The page's title is how the tests tell which page is showing. It stays empty if the view gives
// none.
std::string Title(HWND view) {
    char t[256] = "";
    SendMessageA(view, PVM_GETTITLE, sizeof t, reinterpret_cast<LPARAM>(t));
    return t;
}

std::string Text(HWND w) {
    char t[512] = "";
    GetWindowTextA(w, t, sizeof t);
    return t;
}

// Clicks the page's submit button with that text.
bool ClickButton(HWND view, const char* text) {
    // The enumeration callback must be a lambda without captures, so the wanted text and the
    // result travel together through the LPARAM.
    struct Find {
        const char* text;
        HWND found;
    } f{text, nullptr};
    EnumChildWindows(
        view,
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<Find*>(p);
            char cls[32] = "";
            GetClassNameA(w, cls, sizeof cls);
            // The class is compared without regard to case, the caption exactly. Returning FALSE
            // ends the enumeration, so the first match wins.
            if (strcasecmp(cls, "BUTTON") == 0 && Text(w) == f->text) {
                f->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    if (!f.found) return false;
    // No mouse input is made: the view gets the click notification a button would send, with the
    // button's handle in lParam.
    SendMessageA(view, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(f.found));
    return true;
}

// Follows the page's link with that text.
bool FollowLink(HWND view, const char* text) {
    const int n = static_cast<int>(SendMessageA(view, PVM_GETLINKCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        PageViewLink link{};
        SendMessageA(view, PVM_GETLINK, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&link));
        if (std::string(link.text) == text) {
            // True means only that a link with this text was there and was followed. Whether the
            // view went anywhere has to be checked by the page's title or the server's requests.
            SendMessageA(view, PVM_FOLLOWLINK, static_cast<WPARAM>(i), 0);
            return true;
        }
    }
    return false;
}

// A 48 x 48 24-bit bitmap file of one colour.
void WriteBmp(const std::string& path, unsigned char r, unsigned char g, unsigned char b) {
    // A row is 144 bytes, a multiple of four, so the format needs no padding at the row ends. The
    // whole file is 54 + 144 * 48 = 6966 bytes.
    const int w = 48, h = 48, row = w * 3;
    const uint32_t size = 54 + row * h;
    std::string f(size, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        // Numbers are written with the low byte first: 54 becomes 0x36 followed by three zero
        // bytes.
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, size);
    // The pixels start after the 14-byte file header and the 40-byte info header, at 54.
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    f[26] = 1;
    f[28] = 24;
    // The format stores each pixel as blue, green, red.
    for (int i = 0; i < w * h; ++i) {
        f[54 + i * 3] = static_cast<char>(b);
        f[55 + i * 3] = static_cast<char>(g);
        f[56 + i * 3] = static_cast<char>(r);
    }
    std::ofstream(path, std::ios::binary) << f;
}

// The pages' calls end up here when a test drives a wizard without the component.
struct TestSite final : IPublishExternalSite {
    // Not owned: it points into the test's provider list and must be set before a page makes a
    // call.
    PublishProvider* provider = nullptr;
    // Filled by the dialog, not by the test: its address is handed over as openDialog.
    HWND dialog = nullptr;
    int created = 0;
    std::vector<std::string> mails;
    PublishProvider* CurrentProvider() override { return provider; }
    HWND OpenDialog() override { return dialog; }
    void ReportAccountCreated(const PublishProvider&) override { ++created; }
    HRESULT ShowEmailWizard(HWND, const char* url, const char*, const char*, const char* message) override {
        // Message and address are joined into one string, so a test can compare what the page's
        // call delivered in one go.
        mails.push_back(std::string(message) + "|" + url);
        return S_OK;
    }
};

// Gives each test its own temporary folder, certificates, servers and settings key, so that
// nothing of one test's accounts or requests shows up in the next.
class Publishing : public ::testing::Test {
protected:
    // The order counts: the data folder variable is set before the provider folder is asked for,
    // the certificates exist before the servers use them, and the servers run before AddProvider
    // writes their addresses into the provider files.
    void SetUp() override {
        root = kwtest::MakeTempDir("publish");
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_TRUE(kwtest::MakeTestAuthority(root, &ca));
        setenv("VANTOREL_CA_BUNDLE", ca.caFile.c_str(), 1);
        server = std::make_unique<HttpServer>([this](const HttpRequest& r) { return Serve(r); }, ca.certFile,
                                              ca.keyFile);
        other = std::make_unique<HttpServer>([this](const HttpRequest& r) { return ServeOther(r); }, ca.certFile,
                                             ca.keyFile);
        ASSERT_EQ(KwMetric_Open(&settings, "PublishTest", 0x40000, "KwPublish"), S_OK);
        configMgr = LoadLibraryA(KW_TEST_CONFIGMGR);
        ASSERT_NE(configMgr, nullptr);
        char folder[MAX_PATH];
        ASSERT_TRUE(PublishProviderList_Folder(folder, sizeof folder));
        providersFolder = folder;
        AddProvider("acme", "Acme Publishing", "icon.bmp");
        AddProvider("beta", "Beta Hosting", "icon.png");
        file = root + "/my \"song\".wav";
        media.resize(3 * 1024 * 1024);
        // The second term shifts the pattern, which would otherwise repeat after 256 bytes, so
        // misplaced blocks are noticed. Byte 10 is 310 + 1 = 311, kept as 55.
        for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>((i * 31 + i / 7) & 0xFF);
        std::ofstream(file, std::ios::binary) << media;
    }
    void TearDown() override {
        FreeLibrary(configMgr);
        KwMetric_CloseAndDeleteKey(settings);
        // The servers' handlers read the fixture's answer members. Those are declared after the
        // servers and would be destroyed before them, so the servers are ended here while the
        // members still exist.
        server.reset();
        other.reset();
        unsetenv("VANTOREL_CA_BUNDLE");
    }

    // Writes a provider the way the list expects it on disk: a folder named after the id with a
    // KwPublish.ini in it. The page addresses are made from the same id, for example
    // /acme/publish.
    void AddProvider(const std::string& id, const std::string& name, const std::string& icon) {
        // The id is appended directly, so the folder name has to end with a separator.
        const std::string dir = providersFolder + id;
        fs::create_directories(dir);
        const std::string base = server->Url("/" + id + "/");
        std::ofstream(dir + "/KwPublish.ini") << "[PROVIDER]\nshortname=" << id << "\nlongname=" << name
                                              << "\n[URL]\nmediarestrictions=" << base << "restrict\npublishsetup="
                                              << base << "setup\npublish=" << base
                                              << "publish\n[PROVIDER_IMAGE]\nbannerbitmap=banner.bmp\npublishericon="
                                              << icon << "\n[TOOLBAR_BITMAP]\nupicon=up.bmp\nhoticon=hot.bmp\n"
                                              << "disicon=dis.bmp\n";
        if (icon == "icon.bmp") WriteBmp(dir + "/icon.bmp", 0x20, 0x60, 0xC0);
        // Written for both providers, but only the one whose ini names icon.png refers to it. It
        // serves as an icon of a type the setup wizard does not load.
        std::ofstream(dir + "/icon.png") << "not a picture";
        ids.push_back(id);
    }

    void LoadList() {
        // The ids are passed in and compared by count, so a provider that failed to load stops the
        // test here, before providers[0] is used.
        ASSERT_EQ(PublishProviderList_Load(settings, &list, &ids), S_OK);
        ASSERT_EQ(list.providers.size(), ids.size());
    }

    // Built anew for each request from the members, so a test can change the form's target, the
    // take-over mark or the announced space up to the moment the page is opened. An empty
    // takeOverValue leaves the mark's field out altogether.
    std::string PublishPage() {
        return "<html><head><title>Publish to Acme</title></head><body><h2>Describe your song</h2>"
               "<form method='post' enctype='multipart/form-data' action='" +
               takeOverAction + "'>" +
               (takeOverValue.empty() ? std::string()
                                      : "<input type='hidden' name='PublishWizardTakeOverFormPost' value='" +
                                            takeOverValue + "'>") +
               "<input type='hidden' name='PublishWizardAvailableDiskSpaceInBytes' value='" +
               std::to_string(space) +
               "'>"
               "<input type='text' name='songtitle' value='Night Drive'>"
               "<input type='submit' name='go' value='Publish'></form>"
               "<p><a href='kwexternal:OnOK'>Done</a></p></body></html>";
    }

    // The provider's side. Pages are picked by their exact target, apart from the restrictions,
    // whose target is matched by its beginning because of the query. An unknown target gets 404.
    HttpResponse Serve(const HttpRequest& r) {
        HttpResponse resp;
        // This must stay the first header: the branches for the upload and the restrictions change
        // the content type through headers[0].
        resp.headers.push_back({"Content-Type", "text/html"});
        if (r.target == "/acme/publish") {
            resp.body = PublishPage();
        } else if (r.target == "/acme/upload") {
            resp.status = uploadStatus;
            // For "binary" the body is still the good address of the next page and only the
            // content type is wrong, so a refusal can come from nothing but the type.
            resp.headers[0].second = uploadAnswer == "binary" ? "application/octet-stream" : "text/plain";
            resp.body = uploadAnswer.empty() || uploadAnswer == "binary" ? server->Url("/acme/done") : uploadAnswer;
        } else if (r.target == "/acme/away") {
            // A provider address that sends the page elsewhere: to another origin, or off https.
            resp.status = 302;
            resp.headers.push_back({"Location", other->Url("/page")});
        } else if (r.target == "/acme/plain") {
            resp.status = 302;
            resp.headers.push_back({"Location", "http://127.0.0.1:" + std::to_string(other->Port()) + "/page"});
        } else if (r.target == "/acme/links") {
            resp.body =
                "<html><head><title>Links</title></head><body>"
                "<p><a href='file:///etc/passwd'>Passwords</a></p>"
                "<p><a href='" +
                other->Url("/page") +
                "'>Elsewhere</a></p>"
                "<p><a href='http://127.0.0.1:" +
                std::to_string(server->Port()) +
                "/acme/done'>Plain</a></p>"
                "<p><a href='/acme/done'>Done</a></p></body></html>";
        } else if (r.target == "/acme/done") {
            resp.body = "<html><head><title>Published</title></head><body>Your song is online.</body></html>";
        } else if (r.target == "/acme/setup" || r.target == "/beta/setup") {
            // Characters 1 to 4 of the target are the provider's id: /beta/setup gives "beta".
            // This works because both ids have four letters.
            resp.body = "<html><head><title>Accounts at " + r.target.substr(1, 4) +
                        "</title></head><body><h2>Your accounts</h2>"
                        "<p><a href='kwexternal:AccountCreated?new%7Cbie&secret'>Create</a></p>"
                        "<p><a href='kwexternal:DeleteAccount?alice'>Delete alice</a></p>"
                        "<p><a href='kwexternal:SetCurrentAccount?bob'>Use bob</a></p>"
                        "<p><a href='kwexternal:EmailURL?https%3A%2F%2Fx%2Fs&to%40x&Hi&Listen'>Tell</a></p>"
                        "<p><a href='kwexternal:OnOK'>Done</a></p></body></html>";
        } else if (r.target.rfind("/acme/restrict?VerMajor=4&VerMinor=0&VerBuild=215", 0) == 0 &&
                   !restrictAnswer.empty()) {
            // The provider's answer going wrong: sent elsewhere, off https, too long, or an error.
            if (restrictAnswer == "elsewhere" || restrictAnswer == "plain") {
                // Both answers redirect to the second server's port, one over https and one over
                // http, so the test can see from that server's requests whether either was
                // followed.
                resp.status = 302;
                resp.headers.push_back(
                    {"Location", restrictAnswer == "plain"
                                     ? "http://127.0.0.1:" + std::to_string(other->Port()) + "/restrict"
                                     : other->Url("/restrict")});
            } else if (restrictAnswer == "large") {
                resp.headers[0].second = "text/xml";
                // Over 2 MB of blanks inside one element: well-formed XML that is refused for its
                // length alone.
                resp.body = "<mediarestrictions>" + std::string(2u * 1024 * 1024, ' ') + "</mediarestrictions>";
            } else {
                resp.status = 500;
            }
        } else if (r.target.rfind("/acme/restrict?VerMajor=4&VerMinor=0&VerBuild=215", 0) == 0) {
            resp.headers[0].second = "text/xml";
            resp.body = "<mediarestrictions/>";
            resp.chunk = 1;
            // Zero answers without an added delay. The component test sets 1500 so that the wait
            // window has time to come up and be cancelled.
            resp.chunkDelayMs = restrictDelayMs;
        } else if (r.target == "/stats/gatherstats.asp") {
            resp.body = "ok";
        } else {
            resp.status = 404;
            resp.body = "<html><body>Not found</body></html>";
        }
        return resp;
    }

    // Another site: its links and forms must reach nothing of the user's.
    HttpResponse ServeOther(const HttpRequest&) {
        // The request is not looked at, so whatever path is asked for gets this page. It offers
        // what a provider's page could: an account call and a form marked for take-over.
        HttpResponse resp;
        resp.headers.push_back({"Content-Type", "text/html"});
        resp.body = "<html><head><title>Elsewhere</title></head><body>"
                    "<p><a href='kwexternal:DeleteAccount?alice'>Delete alice</a></p>"
                    "<form method='post' enctype='multipart/form-data' action='/grab'>"
                    "<input type='hidden' name='PublishWizardTakeOverFormPost' value='Yes'>"
                    "<input type='submit' value='Send'></form></body></html>";
        return resp;
    }

    // Compares the whole target, query included, so /acme/restrict with a query is not counted
    // under the bare path. Tests take the count before and after a step when earlier requests are
    // in the list.
    size_t Count(HttpServer& s, const std::string& target) {
        size_t n = 0;
        for (const HttpRequest& r : s.Requests()) n += r.target == target;
        return n;
    }

    std::string root, providersFolder, file, media;
    std::vector<std::string> ids;
    kwtest::TestAuthority ca;
    std::unique_ptr<HttpServer> server, other;
    HKWMETRIC settings = nullptr;
    HMODULE configMgr = nullptr;
    PublishProviderList list;
    // Status and body for /acme/upload. An empty answer stands for the address of the provider's
    // closing page.
    int uploadStatus = 200;
    std::string uploadAnswer;
    // Relative by default, so the form posts to the provider's own server; an absolute address
    // sends it elsewhere.
    std::string takeOverAction = "upload";
    std::string takeOverValue = "Yes";
    int restrictDelayMs = 0;
    // Empty gives the good restrictions. "elsewhere", "plain" and "large" pick a refused redirect
    // or an overlong reply; another text gives status 500.
    std::string restrictAnswer;
    // Announced by the publish page and compared with the 3 MB media file; 100 MB by default, so
    // the file fits.
    unsigned long long space = 100ull * 1024 * 1024;
};

// ---- the upload windows ----

struct NoCallback final : UploadDlgCallback {
    // Each callback closes the window with its own code, so the return value of the run tells
    // which of the two was called.
    void OK(HWND w) override { EndDialog(w, IDOK); }
    void Cancel(HWND w) override { EndDialog(w, IDCANCEL); }
};

// A timer callback has no parameter for a context, so the dialog under test and the observations
// pass through globals. g_seen also serves the component test, and each user clears it first.
UploadDlg* g_probe = nullptr;
std::vector<std::string> g_seen;

// Runs inside the modal loop of UploadDlg_Run, steps the window through its states and notes seven
// observations in the order the test checks them. It returns and waits for the next tick as long
// as the window is not up.
void CALLBACK ProbeUpload(HWND, UINT, UINT_PTR id, DWORD) {
    HWND w = UploadDlg_Current();
    if (!w) return;
    // Stopped before the steps begin, because messages are pumped further down and another tick
    // would run the whole sequence again.
    KillTimer(nullptr, id);
    g_seen.push_back(netanimtest::State(w, kUploadAnimation, kUploadEndPicture, kUploadEndText, kUploadBar));
    // Before any byte: nothing changes.
    const std::string before = Text(w);
    // Both sizes are zero here, so there is no percentage to form, and the caption must stay as it
    // was.
    UploadDlg_UpdateAt(g_probe, 0, 0, 100);
    g_seen.push_back(Text(w) == before ? "unchanged" : "changed");
    // Within the first millisecond: the percent, but no time left or rate.
    UploadDlg_UpdateAt(g_probe, 512, 1024, 0);
    // 512 of 1024 bytes give the 50 percent expected in the caption.
    g_seen.push_back(Text(w));
    g_seen.push_back(Text(GetDlgItem(w, kUploadTimeLeft)) + "|" + Text(GetDlgItem(w, kUploadRate)));
    // One second has passed now, so a rate can be formed and its field must be filled.
    UploadDlg_UpdateAt(g_probe, 768, 1024, 1000);
    g_seen.push_back(Text(GetDlgItem(w, kUploadRate)));
    // Finished without success: the closing text says so and the Cancel button now reads OK.
    UploadDlg_Finish(g_probe, false);
    g_seen.push_back(Text(GetDlgItem(w, kUploadEndText)) + "|" + Text(GetDlgItem(w, IDCANCEL)));
    g_seen.push_back(netanimtest::State(w, kUploadAnimation, kUploadEndPicture, kUploadEndText, kUploadBar));
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(w, kwtest::ScreenshotDir("publish") + "/upload-finished.png"));
    // The command is still IDCANCEL, but after the finish the window passes it to the callback's
    // OK, so the run returns IDOK.
    SendMessageA(w, WM_COMMAND, IDCANCEL, 0);
}

TEST(UploadWindows, ProgressDisplayAndWait) {
    UploadDlg dlg;
    NoCallback cb;
    // The refused call must leave the object unused, since the next line sets up the same one
    // successfully.
    EXPECT_EQ(UploadDlg_Setup(&dlg, nullptr, "x", &cb), E_INVALIDARG);
    ASSERT_EQ(UploadDlg_Setup(&dlg, "/tmp/song.wav", "Acme", &cb), S_OK);
    EXPECT_EQ(UploadDlg_Setup(&dlg, "/tmp/song.wav", "Acme", &cb), E_INVALIDARG) << "set up once";
    g_probe = &dlg;
    g_seen.clear();
    // A timer without a window is dispatched by whatever loop is running, here the modal one the
    // next call enters.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, ProbeUpload);
    EXPECT_EQ(UploadDlg_Run(&dlg, nullptr), IDOK) << "finished: the close is the callback's OK";
    // The probe normally stopped the timer already; this covers a run that ended before the probe
    // found the window.
    KillTimer(nullptr, timer);
    // An assertion, so that the indexes below are not used on a shorter list.
    ASSERT_EQ(g_seen.size(), 7u);
    EXPECT_EQ(g_seen[0], "playing");
    EXPECT_EQ(g_seen[1], "unchanged");
    EXPECT_EQ(g_seen[2], "50% of /tmp/song.wav Completed.");
    EXPECT_EQ(g_seen[3], "|");
    EXPECT_NE(g_seen[4].find("/Sec."), std::string::npos) << g_seen[4];
    EXPECT_EQ(g_seen[5], "File upload not complete.|OK");
    EXPECT_EQ(g_seen[6], "ended");

    // A request that ended before the wait window came up closes it at once.
    HttpServer plain([](const HttpRequest&) {
        HttpResponse r;
        r.body = "<x/>";
        return r;
    });
    CKwInet* inet = new CKwInet();
    ASSERT_EQ(inet->Open("KwPublish"), S_OK);
    ASSERT_EQ(inet->Get(plain.Url("/").c_str(), "*/*", nullptr, nullptr), KWNET_S_QUEUED);
    // Waiting here makes certain that the request is over before the wait window is opened, which
    // is the case under test.
    ASSERT_EQ(inet->WaitForCompletion(20000), S_OK);
    EXPECT_EQ(RequestWaitDlg_Run(nullptr, "Getting publishing configuration from Acme...", inet), IDOK);
    EXPECT_EQ(RequestWaitDlg_Current(), nullptr);
    inet->Release();
}

// ---- the publish wizard ----

struct UploadWatch {
    // Empty means that the upload window has not been closed yet; it doubles as the guard against
    // handling the same window twice.
    std::string endText;
    bool shot = false;
    std::string shotPath;
};
UploadWatch g_watch;

// Ticks while the modal upload window is open. The closing text becomes visible only when the
// upload has ended; until then the tick does nothing. It then notes the text, takes the picture if
// one is wanted, and closes the window so that the wizard can go on.
void CALLBACK CloseFinishedUpload(HWND, UINT, UINT_PTR, DWORD) {
    HWND w = UploadDlg_Current();
    if (!w || !IsWindowVisible(GetDlgItem(w, kUploadEndText))) return;
    if (g_watch.endText.empty()) {
        g_watch.endText = Text(GetDlgItem(w, kUploadEndText));
        if (!g_watch.shotPath.empty()) g_watch.shot = kwtest::SaveScreenPng(g_watch.shotPath);
        SendMessageA(w, WM_COMMAND, IDCANCEL, 0);
    }
}

// Opens the publish dialog over the first provider, without a modal loop, and takes it down again.
// Tests change the fixture's answers first and then call Open, since the publish page is requested
// there.
class Wizard : public Publishing {
protected:
    void Open() {
        LoadList();
        site.provider = &list.providers[0];
        // One known account, so that a test can show that a foreign page's call to delete it had
        // no effect.
        PublishProvider_AddAccount(site.provider, "alice");
        ASSERT_EQ(PublishBrowserExternal_Create(&site, &external), S_OK);
        args.settings = settings;
        args.provider = site.provider;
        args.file = file;
        args.metadata = u"title\u00A7Night Drive\u00C4engineer\u00A7Jo\u00C4\r\n";
        args.identity = "trelpro";
        args.appId = 40;
        args.configMgr = configMgr;
        args.statsUrl = server->Url("/stats/gatherstats.asp");
        args.external = external;
        args.openDialog = &site.dialog;
        dlg = PublishWizard_CreateForTest(nullptr, &args);
        ASSERT_NE(dlg, nullptr);
        ShowWindow(dlg, SW_SHOW);
        view = PublishDialog_View(dlg);
        // Open returns only when the provider's page has replaced the wait page; before that there
        // is no form to submit.
        ASSERT_TRUE(PumpUntil([&] { return Title(view) == "Publish to Acme"; })) << Title(view);
    }
    void TearDown() override {
        // The timer and the dialog go first, because the dialog still uses the external object,
        // the settings and the servers that are released after it.
        if (timer) KillTimer(nullptr, timer);
        if (dlg && IsWindow(dlg)) PublishDialog_DestroyForTest(dlg);
        if (external) external->Release();
        Publishing::TearDown();
    }
    // Submits the take-over form and waits for the page after the upload.
    void Submit(const std::string& shot = {}) {
        // A closing text left from an earlier upload would keep the timer callback from closing
        // the next window.
        g_watch = UploadWatch();
        g_watch.shotPath = shot;
        timer = SetTimer(nullptr, 0, 20, CloseFinishedUpload);
        ASSERT_TRUE(ClickButton(view, "Publish"));
    }
    std::string ErrorTitle() { return "Page could not be loaded"; }

    TestSite site;
    IKwWebBrowserExternal* external = nullptr;
    PublishWizardArgs args;
    HWND dlg = nullptr;
    HWND view = nullptr;
    UINT_PTR timer = 0;
};

TEST_F(Wizard, MetadataThenTakenOverUploadArrivesWhole) {
    Open();
    // The metadata XML opened the publish page; a missing artist is an empty element.
    const HttpRequest first = server->Requests().front();
    // The provider's server has seen nothing before this: the wizard's first page is a local one.
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.Header("content-type"), "text/xml");
    EXPECT_NE(first.body.find("<metadata><filename>my \"song\".wav</filename><application>trelpro</application>"
                              "<title>Night Drive</title><artist/><engineer>Jo</engineer><copyright/></metadata>"),
              std::string::npos)
        << first.body;

    Submit(kwtest::ScreenshotDir("kwpublish") + "/publish-upload.png");
    ASSERT_TRUE(PumpUntil([&] { return Title(view) == "Published"; })) << Title(view);
    EXPECT_EQ(g_watch.endText, "File upload complete.");
    EXPECT_TRUE(g_watch.shot);
    HttpRequest upload;
    // The loop keeps the last matching request. If there was none, the method is empty and the
    // following assertion fails.
    for (const HttpRequest& r : server->Requests())
        if (r.target == "/acme/upload") upload = r;
    ASSERT_EQ(upload.method, "POST");
    // The length was announced before the file was sent, so it has to match what arrived to the
    // byte.
    EXPECT_EQ(std::to_string(upload.body.size()), upload.Header("content-length"));
    // The file name contains quotes, which would end the quoted parameter early; they have to
    // arrive as %22.
    const std::string head = "name=\"FILE1\"; filename=\"my %22song%22.wav\"";
    const size_t at = upload.body.find(head);
    ASSERT_NE(at, std::string::npos);
    // The part's content starts after the blank line, four characters past where that is found.
    const size_t data = upload.body.find("\r\n\r\n", at) + 4;
    EXPECT_TRUE(upload.body.compare(data, media.size(), media) == 0) << "the file's bytes arrive unchanged";
    EXPECT_NE(upload.body.find("name=\"songtitle\"\r\n\r\nNight Drive\r\n"), std::string::npos);
    // One statistic, naming the published file's type.
    ASSERT_EQ(Count(*server, "/stats/gatherstats.asp"), 1u);
    for (const HttpRequest& r : server->Requests()) {
        if (r.target != "/stats/gatherstats.asp") continue;
        EXPECT_NE(r.body.find("<publishstats><provider>Acme Publishing</provider><filepublished>.wav"
                              "</filepublished></publishstats>"),
                  std::string::npos)
            << r.body;
    }
    // The page's OK ends the wizard through the external object.
    ASSERT_TRUE(PumpUntil([&] { return site.dialog == dlg; }));
}

TEST_F(Wizard, F1OpensTheWizardsHelpTopic) {
    // Stands in for the program that opens documents, so no browser starts and its arguments can
    // be read back.
    FakeOpeners fake({"xdg-open"});
    const std::string help = kwtest::MakeTempDir("publishhelp") + "/kwpublish.html";
    std::ofstream(help) << "<html></html>";
    KwHelp_SetHelpFilePath(KWHELP_HTMLHELP, help.c_str());
    Open();
    // Injected keys go to the window with the focus, so the dialog must have it before F1 is
    // pressed.
    SetForegroundWindow(dlg);
    SetFocus(dlg);
    kwplat::WinInjectKey(VK_F1, true, GetTickCount());
    kwplat::WinInjectKey(VK_F1, false, GetTickCount() + 10);
    std::vector<std::vector<std::string>> calls;
    ASSERT_TRUE(PumpUntil([&] { return !(calls = fake.Calls()).empty(); })) << "F1 opened nothing";
    // The program's name and one argument: the help file's address together with the topic.
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_NE(calls[0][1].find("kwpublish.html#1050"), std::string::npos) << calls[0][1];
    // The help path is shared by the whole process and must not stay pointed at this test's
    // folder.
    KwHelp_SetHelpFilePath(KWHELP_HTMLHELP, "");
}

TEST_F(Wizard, FailuresShowTheErrorPageAndCountNothing) {
    struct Case {
        const char* what;
        int status;
        std::string answer;
        const char* endText;
        size_t statistics;  // a file the server took counts, whatever page it names next
    };
    const Case cases[] = {
        {"a server error is no success", 500, "", "File upload not complete.", 0},
        {"an answer naming a local file is not followed", 200, "file:///etc/passwd", "File upload complete.", 1},
        {"an answer naming another site is not followed", 200, "https://127.0.0.1:1/x", "File upload complete.", 1},
        {"an answer that is no text is not followed", 200, "binary", "File upload complete.", 1},
    };
    // All rows share one dialog. The first starts from the page Open has loaded; each later one
    // starts on the error page the previous row ended with.
    Open();
    for (const Case& c : cases) {
        uploadStatus = c.status;
        uploadAnswer = c.answer;
        if (Title(view) != "Publish to Acme") {
            // Brings the publish page back with a small XML body of four bytes; the server does
            // not look at it.
            PageViewNavigate n{site.provider->publishUrl.c_str(), "<x/>", 4, "Content-Type: text/xml\r\n"};
            SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n));
            ASSERT_TRUE(PumpUntil([&] { return Title(view) == "Publish to Acme"; })) << c.what;
        }
        // Counted per row, since the server's request list keeps growing over the loop.
        const size_t before = Count(*server, "/stats/gatherstats.asp");
        Submit();
        ASSERT_TRUE(PumpUntil([&] { return Title(view) == ErrorTitle(); })) << c.what << ": " << Title(view);
        EXPECT_EQ(g_watch.endText, c.endText) << c.what;
        EXPECT_EQ(Count(*server, "/stats/gatherstats.asp") - before, c.statistics) << c.what;
        // Submit starts a new timer for each row, so the old one is stopped first.
        KillTimer(nullptr, timer);
        timer = 0;
    }
    // The upload itself reached the server in all four rows, so the failures come from the answer
    // and not from the sending.
    EXPECT_EQ(Count(*server, "/acme/upload"), 4u);
}

TEST_F(Wizard, FormsThatAreNotTakenOverGoToTheServer) {
    // "No" keeps the field with another value; the empty string drops it from the page.
    for (const std::string value : {"No", ""}) {
        takeOverValue = value;
        const size_t before = Count(*server, "/acme/upload");
        // Open makes a new dialog and external object, so those of the first round are released
        // before they are overwritten.
        if (dlg) {
            PublishDialog_DestroyForTest(dlg);
            dlg = nullptr;
            external->Release();
            external = nullptr;
        }
        Open();
        ASSERT_TRUE(ClickButton(view, "Publish"));
        // The count rises by one without an upload window having to be closed, because the page
        // view sends the form itself.
        ASSERT_TRUE(PumpUntil([&] { return Count(*server, "/acme/upload") == before + 1; })) << "the page view posts it";
        HttpRequest post;
        for (const HttpRequest& r : server->Requests())
            if (r.target == "/acme/upload") post = r;
        EXPECT_EQ(post.body.find("FILE1"), std::string::npos) << "the user's file did not go with it";
        EXPECT_EQ(UploadDlg_Current(), nullptr);
    }
}

TEST_F(Wizard, TooLittleSpaceUploadsNothing) {
    // One byte short: the file has 3145728 bytes and the page announces room for 3145727. This
    // checks the limit itself, not just a clearly full server.
    space = media.size() - 1;
    Open();
    // Clicked without the closing timer, as no upload window is expected to come up.
    ASSERT_TRUE(ClickButton(view, "Publish"));
    ASSERT_TRUE(PumpUntil([&] { return Title(view) == "File too big"; })) << Title(view);
    EXPECT_EQ(Count(*server, "/acme/upload"), 0u);
}

TEST_F(Wizard, AnotherSitesPagesReachNothing) {
    // The form that carries the file posts elsewhere: nothing is uploaded anywhere.
    takeOverAction = other->Url("/grab");
    // The form's target was changed before this, because the page is built when the dialog asks
    // for it.
    Open();
    ASSERT_TRUE(ClickButton(view, "Publish"));
    ASSERT_TRUE(PumpUntil([&] { return Title(view) == ErrorTitle(); })) << Title(view);
    EXPECT_EQ(Count(*server, "/acme/upload"), 0u);
    EXPECT_EQ(Count(*other, "/grab"), 0u);
    // Another origin's kwexternal link changes nothing, also when a provider address redirected
    // the page there: the page's rights are those of where it came from.
    const std::string url = server->Url("/acme/away");
    PageViewNavigate n{url.c_str(), nullptr, 0, nullptr};
    SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n));
    // Reaching this page is allowed here; what follows checks that its calls and its form have no
    // rights.
    ASSERT_TRUE(PumpUntil([&] { return Title(view) == "Elsewhere"; }));
    char shown[512] = "";
    // The view must report the address the redirect led to, since that is the one the page is
    // judged by.
    SendMessageA(view, PVM_GETURL, sizeof shown, reinterpret_cast<LPARAM>(shown));
    EXPECT_EQ(std::string(shown), other->Url("/page"));
    ASSERT_TRUE(FollowLink(view, "Delete alice"));
    kwtest::PumpMessages();
    // The link was found and followed, yet the one account added in Open is still there.
    EXPECT_EQ(PublishProvider_AccountCount(*site.provider), 1);
    EXPECT_EQ(Title(view), "Elsewhere");
    // This form carries the take-over mark, so only the page's origin can be the reason that no
    // file is sent.
    ASSERT_TRUE(ClickButton(view, "Send"));
    kwtest::PumpMessages();
    EXPECT_EQ(Count(*server, "/acme/upload"), 0u);
}

// The wizard's pages go only to https addresses of the provider: not to another origin, not to
// http (not even through a redirect), not to local files.
TEST_F(Wizard, PagesStayOnTheProvidersHttpsOrigin) {
    Open();
    const std::string links = server->Url("/acme/links");
    PageViewNavigate n{links.c_str(), nullptr, 0, nullptr};
    ASSERT_TRUE(SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n)));
    ASSERT_TRUE(PumpUntil([&] { return Title(view) == "Links"; })) << Title(view);
    // All three links exist on the page, so an unchanged title means that the navigation was
    // refused and not that the link was missing.
    for (const char* link : {"Passwords", "Elsewhere", "Plain"}) {
        ASSERT_TRUE(FollowLink(view, link)) << link;
        kwtest::PumpMessages();
        EXPECT_EQ(Title(view), "Links") << link;
    }
    EXPECT_TRUE(other->Requests().empty());
    // The Plain link names this page on the same port but over http, so it too must not have led
    // to a request.
    EXPECT_EQ(Count(*server, "/acme/done"), 0u);
    const std::string elsewhere = other->Url("/page");
    n.url = elsewhere.c_str();
    // Refused at once: the message returns zero for an address outside the provider's origin. The
    // redirect below starts on an allowed address, so its refusal can only show later, as the
    // error page.
    EXPECT_FALSE(SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n)));
    // A redirect off https ends in the error page; the http server is never asked.
    const std::string plain = server->Url("/acme/plain");
    n.url = plain.c_str();
    ASSERT_TRUE(SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n)));
    ASSERT_TRUE(PumpUntil([&] { return Title(view) == ErrorTitle(); })) << Title(view);
    EXPECT_TRUE(other->Requests().empty());
    // The provider's own pages still open.
    n.url = links.c_str();
    ASSERT_TRUE(SendMessageA(view, PVM_NAVIGATE, 0, reinterpret_cast<LPARAM>(&n)));
    ASSERT_TRUE(PumpUntil([&] { return Title(view) == "Links"; })) << Title(view);
    // The same target that Plain asked for over http opens over https, which shows that the scheme
    // made the difference.
    ASSERT_TRUE(FollowLink(view, "Done"));
    ASSERT_TRUE(PumpUntil([&] { return Title(view) == "Published"; })) << Title(view);
}

// ---- the setup wizard ----

TEST_F(Publishing, SetupWizardListsProvidersAndServesTheirPages) {
    LoadList();
    TestSite site;
    // The index of the chosen provider; the dialog reads and writes it through args, so it must
    // outlive the dialog.
    int current = 0;
    site.provider = &list.providers[0];
    PublishProvider_AddAccount(site.provider, "alice");
    PublishProvider_AddAccount(site.provider, "bob");
    IKwWebBrowserExternal* external = nullptr;
    ASSERT_EQ(PublishBrowserExternal_Create(&site, &external), S_OK);
    PublishSetupArgs args;
    args.settings = settings;
    args.providers = &list;
    args.current = &current;
    args.external = external;
    args.openDialog = &site.dialog;
    HWND dlg = PublishSetup_CreateForTest(nullptr, &args);
    ASSERT_NE(dlg, nullptr);
    // Wide enough for the provider column and the page side by side in the picture taken below.
    MoveWindow(dlg, 0, 0, 1000, 640, TRUE);
    ShowWindow(dlg, SW_SHOW);
    HWND view = PublishDialog_View(dlg);
    // This title comes from the provider's server, so the wait page is over and the account list
    // has been posted.
    ASSERT_TRUE(PumpUntil([&] { return Title(view) == "Accounts at acme"; })) << Title(view);
    // The account list went with the page's request.
    bool posted = false;
    for (const HttpRequest& r : server->Requests())
        if (r.target == "/acme/setup")
            posted = r.body.find("<accountlist><account>alice</account><account>bob</account></accountlist>") !=
                     std::string::npos;
    EXPECT_TRUE(posted);
    // Two providers: the column shows both; the one whose icon is no .ico or .bmp has none.
    HWND column = GetDlgItem(dlg, kPubProviders);
    EXPECT_TRUE(IsWindowVisible(column));
    // An assertion, because the loop below asks for exactly two items.
    ASSERT_EQ(SendMessageA(column, LVM_GETITEMCOUNT, 0, 0), 2);
    int images[2];
    for (int i = 0; i < 2; ++i) {
        LVITEMA item{};
        item.mask = LVIF_IMAGE;
        item.iItem = i;
        SendMessageA(column, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        images[i] = item.iImage;
    }
    // The first provider has a real bitmap and gets an image index; the second names a .png file
    // and gets none.
    EXPECT_GE(images[0], 0);
    EXPECT_EQ(images[1], I_IMAGENONE);
    EXPECT_TRUE(kwtest::SaveScreenPng(kwtest::ScreenshotDir("kwpublish") + "/setup-two-providers.png"));

    // The page's calls: a new account with the marker password, a deletion, a choice.
    ASSERT_TRUE(FollowLink(view, "Create"));
    ASSERT_TRUE(FollowLink(view, "Delete alice"));
    ASSERT_TRUE(FollowLink(view, "Use bob"));
    ASSERT_TRUE(FollowLink(view, "Tell"));
    // Two accounts, one created and one deleted leave two: bob, now at index 0, and the new one at
    // index 1.
    ASSERT_EQ(PublishProvider_AccountCount(*site.provider), 2);
    // The link held new%7Cbie, so the page's arguments are decoded, and a bar inside a name does
    // not split it.
    EXPECT_STREQ(PublishProvider_AccountName(*site.provider, 1), "new|bie");
    // The link also carried a password; what is stored is the marker and not the page's text.
    EXPECT_STREQ(PublishProvider_AccountPassword(*site.provider, "new|bie"), "NO PASSWORD");
    EXPECT_STREQ(PublishProvider_CurrentAccountName(*site.provider), "bob");
    EXPECT_EQ(site.created, 1);
    ASSERT_EQ(site.mails.size(), 1u);
    // The arguments are separated by & and decoded one by one, so the encoded colon and slashes of
    // the address arrive as plain characters.
    EXPECT_EQ(site.mails[0], "Listen|https://x/s");
    // The dialog uses args until it is destroyed, so it has to go before the list and the index
    // are replaced.
    PublishDialog_DestroyForTest(dlg);

    // One provider: no column, the page takes the width.
    PublishProviderList one;
    // A copy of the second provider, so index 0 now means beta, and its page title proves that the
    // new list is in use.
    one.providers.push_back(list.providers[1]);
    args.providers = &one;
    current = 0;
    dlg = PublishSetup_CreateForTest(nullptr, &args);
    ASSERT_NE(dlg, nullptr);
    view = PublishDialog_View(dlg);
    ASSERT_TRUE(PumpUntil([&] { return Title(view) == "Accounts at beta"; })) << Title(view);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, kPubProviders)));
    RECT page;
    GetWindowRect(view, &page);
    // The page must start less than 20 pixels from the dialog's left edge, which leaves room for
    // the frame but not for a column of at least 64.
    EXPECT_LT(page.left - [&] {
        RECT d;
        GetWindowRect(dlg, &d);
        return d.left;
    }(), 20);
    PublishDialog_DestroyForTest(dlg);
    external->Release();
}

// ---- the component object ----

TEST_F(Publishing, ComponentObject) {
    ASSERT_EQ(PublishProviderList_Load(settings, &list, &ids), S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\PublishTest\\4.0", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Only the key has to be there for Init; its handle is not used again.
    RegCloseKey(key);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(Publish_GetClassObject(CLSID_KwPublish, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IKwPublish* pub = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKwPublish, reinterpret_cast<void**>(&pub)), S_OK);
    DWORD size = 10;
    // Called before Init on purpose: the object exists but must refuse to answer.
    EXPECT_EQ(pub->GetCurrentProviderInfo(nullptr, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr),
              KWPUBLISH_E_NOTINIT);
    ASSERT_EQ(pub->Init(u"Software\\Vantorel\\PublishTest\\4.0", settings, u"trelpro", 40), S_OK);
    // A second Init is refused too, with the same code, and must not replace the first one's
    // values.
    EXPECT_EQ(pub->Init(u"Software\\Vantorel\\PublishTest\\4.0", settings, u"other", 1), KWPUBLISH_E_NOTINIT);
    // All buffers null, sizes given: too small, and every size filled.
    DWORD sizes[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(pub->GetCurrentProviderInfo(nullptr, &sizes[0], nullptr, &sizes[1], nullptr, &sizes[2], nullptr,
                                          &sizes[3], nullptr, &sizes[4]),
              KWNET_E_BUFFERSMALL);
    const PublishProvider& acme = list.providers[0];
    // The sizes are in characters and include the terminator, so they can be used directly to
    // allocate the buffers.
    EXPECT_EQ(sizes[0], acme.longName.size() + 1);
    EXPECT_EQ(sizes[1], acme.toolbarNormal.size() + 1);
    EXPECT_EQ(sizes[2], acme.toolbarHot.size() + 1);
    EXPECT_EQ(sizes[3], acme.toolbarDisabled.size() + 1);
    EXPECT_EQ(sizes[4], acme.bannerBitmap.size() + 1);
    std::u16string name(sizes[0], u'\0');
    // Values that are not wanted are passed as null for both the buffer and the size; only the
    // name is filled.
    EXPECT_EQ(pub->GetCurrentProviderInfo(name.data(), &sizes[0], nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(std::u16string(name.c_str()), u"Acme Publishing");
    // The list has providers but no account yet, which is an answer of its own and not a missing
    // buffer.
    EXPECT_EQ(pub->GetCurrentAccountInfo(nullptr, &size, nullptr, nullptr), KWPUBLISH_E_NOACCOUNT);
    // A page's AccountCreated: the marker password, whatever the page sent.
    IKwWebBrowserExternal* external = nullptr;
    // The same object offers the pages' interface, so an account a page reports shows up in the
    // account query below.
    ASSERT_EQ(pub->QueryInterface(IID_IKwWebBrowserExternal, reinterpret_cast<void**>(&external)), S_OK);
    BSTR user = SysAllocString(u"carol");
    BSTR pw = SysAllocString(u"hunter2");
    EXPECT_EQ(external->AccountCreated(user, pw), S_OK);
    SysFreeString(user);
    SysFreeString(pw);
    std::u16string account(64, u'\0'), password(64, u'\0');
    DWORD an = 64, pn = 64;
    ASSERT_EQ(pub->GetCurrentAccountInfo(account.data(), &an, password.data(), &pn), S_OK);
    // The strings are 64 characters long with zeros behind the text; going through c_str()
    // compares only up to the terminator.
    EXPECT_EQ(std::u16string(account.c_str()), u"carol");
    EXPECT_EQ(std::u16string(password.c_str()), u"NO PASSWORD");
    external->Release();
    // Wizards need a parent window and a file that exists.
    EXPECT_EQ(pub->ShowPublishWizard(nullptr, u"/x.wav", u""), E_INVALIDARG);

    // The account's restrictions: the provider's answer in task memory; a slow one shows the
    // wait window, whose Cancel ends the request.
    pub->InitVersionInfo(4, 0, 215);
    DWORD count = 0;
    BYTE* xml = nullptr;
    // The version numbers set just before are part of the address: the server answers only a
    // target beginning with 4, 0 and 215 in its query.
    ASSERT_EQ(pub->GetCurrentAccountMediaRestrictions(nullptr, &count, &xml), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(xml), count), "<mediarestrictions/>");
    CoTaskMemFree(xml);
    restrictDelayMs = 1500;
    // The call below blocks in the wait window's loop, so the timer has to cancel it. The lambda
    // cannot capture, hence the global list.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        if (HWND wait = RequestWaitDlg_Current()) {
            g_seen.push_back(Text(GetDlgItem(wait, kWaitText)));
            SendMessageA(wait, WM_COMMAND, IDCANCEL, 0);
        }
    });
    g_seen.clear();
    EXPECT_EQ(pub->GetCurrentAccountMediaRestrictions(nullptr, &count, &xml), KWNET_E_CANCELLED);
    KillTimer(nullptr, timer);
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0], "Getting publishing configuration from Acme Publishing...");
    // The pointer was already freed above, so it must come back as null and not with its old
    // value.
    EXPECT_EQ(xml, nullptr);
    // An answer that is refused says why: a refused redirect or a reply past its limit is not
    // "no connection"; the other server is never asked.
    restrictDelayMs = 0;
    struct Case {
        const char* answer;
        HRESULT result;
    };
    for (const Case& c : {Case{"elsewhere", KWNET_E_REDIRECT}, Case{"plain", KWNET_E_REDIRECT},
                          Case{"large", KWNET_E_TOOLARGE}, Case{"error", KWNET_E_NOCONNECTION}}) {
        restrictAnswer = c.answer;
        // Failures must stay distinguishable: the two redirects, the overlong reply and the server
        // error are reported with three different codes.
        EXPECT_EQ(pub->GetCurrentAccountMediaRestrictions(nullptr, &count, &xml), c.result) << c.answer;
        EXPECT_EQ(xml, nullptr) << c.answer;
    }
    EXPECT_TRUE(other->Requests().empty());
    restrictAnswer.clear();
    pub->Release();
}

// ---- e-mail ----

TEST_F(Publishing, EmailGoesToTheLauncherAsArguments) {
    // The launcher is replaced by a script found first in PATH, so the test sees the arguments and
    // no mail program starts.
    const std::string bin = root + "/bin";
    fs::create_directories(bin);
    const std::string record = root + "/mail.args";
    {
        std::ofstream s(bin + "/xdg-email");
        // Each argument is followed by a line of two dashes. That keeps an argument with a line
        // break in it, such as the body, apart from two arguments.
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\" >> '" << record << "'; done\nexit 0\n";
    }
    chmod((bin + "/xdg-email").c_str(), 0755);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    std::vector<std::string> boxes;
    // KwMapi_ShowError takes a plain function, so the lambda reaches the local list through a
    // static pointer. Messages are collected here and no window opens that would block the test.
    static std::vector<std::string>* s_boxes;
    s_boxes = &boxes;
    KwMapi_ShowError = [](HWND, const char* text) { s_boxes->push_back(text); };
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\PublishMail\\4.0", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    RegCloseKey(key);
    IClassFactory* factory = nullptr;
    Publish_GetClassObject(CLSID_KwPublish, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    IKwPublish* pub = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKwPublish, reinterpret_cast<void**>(&pub)), S_OK);
    ASSERT_EQ(pub->Init(u"Software\\Vantorel\\PublishMail\\4.0", settings, u"trelpro", 40), S_OK);
    const std::string cwd = fs::current_path();
    // If a shell did interpret the subject, its touch command would create x in this folder, where
    // the test looks for it afterwards.
    fs::current_path(root);
    EXPECT_EQ(pub->ShowEmailWizard(nullptr, nullptr, u"https://x/s", u"to@x", u"Hi \"$(touch x)\" `touch x`",
                                   u"message"),
              S_OK);
    fs::current_path(cwd);
    std::ifstream in(record);
    const std::string args((std::istreambuf_iterator<char>(in)), {});
    // The subject arrives as one argument with its quotes, dollar sign and backquotes unchanged.
    EXPECT_NE(args.find("--subject\n--\nHi \"$(touch x)\" `touch x`\n--\n"), std::string::npos) << args;
    // The address is added to the message on a line of its own, inside the same argument.
    EXPECT_NE(args.find("--body\n--\nmessage\nhttps://x/s\n--\n"), std::string::npos) << args;
    EXPECT_NE(args.find("to@x\n--\n"), std::string::npos) << args;
    // An address was given but no file, so there is nothing to attach.
    EXPECT_EQ(args.find("--attach"), std::string::npos);
    EXPECT_FALSE(fs::exists(root + "/x")) << "nothing ran through a shell";
    EXPECT_TRUE(boxes.empty());
    // Neither a file nor an address: nothing is sent.
    EXPECT_EQ(pub->ShowEmailWizard(nullptr, nullptr, nullptr, u"to@x", u"s", u"m"), E_INVALIDARG);
    // No launcher: the missing-library answer and its message.
    setenv("PATH", "/nonexistent", 1);
    // With this PATH the script cannot be found. The user is told once, and the call returns 2, a
    // positive number that SUCCEEDED would take for success.
    EXPECT_EQ(pub->ShowEmailWizard(nullptr, nullptr, u"https://x/s", nullptr, u"s", u"m"), 2);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Could not launch MAPI E-Mail application.");
    // The environment belongs to the whole process; later tests need the real search path back.
    setenv("PATH", oldPath.c_str(), 1);
    pub->Release();
}

}  // namespace
