// "Publish..." as a user reaches it: the program starts with a publishing target whose pages
// are served on 127.0.0.1 over https, the command renders the project, the publish wizard
// shows the target's page, its form's file goes up with the upload window showing progress,
// and the target's answer ends the wizard. The server receives the rendered file unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/shell/netpubhost.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/tests/fakeopener.h"
#include "kernel/media/chunks/summary.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kwpublish/ikwpublish.h"
#include "netshared/publishproviders.h"
#include "platform/commdlg.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/mmreg.h"
#include "platform/mmvirtual.h"
#include "platform/pageview.h"
#include "platform/text.h"
#include "testing/http/httpserver.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace fs = std::filesystem;

namespace {

// One beat in the positions and lengths passed to Event_Create and TrackView_SetLoopRegion. At the
// tempo MakeProject sets (500000 microseconds a beat) a beat lasts half a second, so an event of 4
// * kPubBeat makes a two-second project.
constexpr LONGLONG kPubBeat = 24576;

// Global because the server's handler and the timer callbacks are plain functions that can capture
// nothing. The handler also asks it for its own address, and the tests read the received requests
// from it until TearDown resets it.
std::unique_ptr<kwtest::HttpServer> g_pubServer;
// Read anew for each restrictions request, so a test can change the target's limits between two
// publishes without restarting the server. A test that changes it mid-way and then needs the usual
// limits has to put them back.
std::string g_pubRestrictions;
std::string g_pubRestrictMovedTo;  // where the restrictions address sends the request, when set
// How far PublishSteps has got: -1 waits for the publish dialog, 0 for the wizard's first page, 1
// for the upload window, 2 for the answer page, and 3 means nothing is left to do. A test sets the
// start value before it starts the timer.
int g_pubStep = 0;
// The folder for the pictures, set by each test before its timer starts, because both PublishSteps
// and SetupSteps write there.
std::string g_pubShots;

// The buffer starts empty, so a view that writes no title gives an empty string. That equals none
// of the titles the steps wait for, and the step is simply tried again at the next tick.
std::string PubTitle(HWND view) {
    char t[256] = "";
    SendMessageA(view, PVM_GETTITLE, sizeof t, reinterpret_cast<LPARAM>(t));
    return t;
}

// Finds the first child window whose whole text equals `text`, or gives null. The enumeration's
// callback cannot capture, so the wanted text and the result travel through the LPARAM in `Find`;
// returning FALSE ends the enumeration at the first match.
HWND PubButton(HWND view, const char* text) {
    struct Find {
        const char* text;
        HWND found;
    } f{text, nullptr};
    EnumChildWindows(
        view,
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<Find*>(p);
            char t[64] = "";
            GetWindowTextA(w, t, sizeof t);
            if (std::string(t) == f->text) {
                f->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.found;
}

// The publish dialog's OK, once it shows the target's name.
bool PressPublishOk() {
    // Until the dialog exists and is visible the answer is false, and the caller tries again at
    // its next tick.
    HWND dialog = FindWindowA(nullptr, "Publish to Acme");
    if (!dialog || !IsWindowVisible(dialog)) return false;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    return true;
}

// The user's part while the wizard runs its own loops.
void CALLBACK PublishSteps(HWND, UINT, UINT_PTR, DWORD) {
    // Only a press that happened moves the step on. The return leaves the wizard to a later tick,
    // since it cannot be up before the dialog's OK has been handled.
    if (g_pubStep == -1) {
        if (PressPublishOk()) g_pubStep = 0;
        return;
    }
    HWND wizard = FindWindowA(nullptr, "Publishing Wizard");
    if (!wizard) return;
    HWND view = GetDlgItem(wizard, 500);
    switch (g_pubStep) {
        case 0:
            // The window can be there before its page is, so the title is what tells that the
            // target's page has loaded.
            if (PubTitle(view) != "Publish to Acme") return;
            if (HWND button = PubButton(view, "Publish")) {
                // The step moves on before the message is sent. If handling the click runs a
                // message loop, the timer fires inside it, and with the step still 0 the button
                // would be pressed a second time.
                g_pubStep = 1;
                SendMessageA(view, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            }
            return;
        case 1: {
            HWND upload = FindWindowA(nullptr, "Uploading");
            // The upload window is first looked for by its starting caption. When that finds
            // nothing, the top-level windows are walked for a caption containing "Completed.", so
            // an upload that ended between two ticks is still found. The loop stops as soon as
            // `upload` is set.
            for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); !upload && w; w = GetWindow(w, GW_HWNDNEXT)) {
                char t[512] = "";
                GetWindowTextA(w, t, sizeof t);
                if (std::string(t).find("Completed.") != std::string::npos) upload = w;
            }
            // The picture waits for control 519 to be visible; until then the step stays 1 and the
            // next tick looks again.
            if (!upload || !IsWindowVisible(GetDlgItem(upload, 519))) return;
            kwtest::SaveScreenPng(g_pubShots + "/upload.png");
            g_pubStep = 2;
            // Posted rather than sent, so this callback returns before the window handles its
            // closing.
            PostMessageA(upload, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        case 2:
            if (PubTitle(view) != "Published") return;
            kwtest::SaveScreenPng(g_pubShots + "/answer.png");
            // Set before the link is followed, because following it ends the wizard. The test
            // waits for step 3 together with the wizard's disappearance, so neither alone ends the
            // wait.
            g_pubStep = 3;
            // The view names its links by index only, so each one's text is fetched and compared.
            // Following "Done" leads to kwexternal:OnOK, the address with which the page tells the
            // wizard to finish.
            for (int i = 0, n = static_cast<int>(SendMessageA(view, PVM_GETLINKCOUNT, 0, 0)); i < n; ++i) {
                PageViewLink link{};
                SendMessageA(view, PVM_GETLINK, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&link));
                if (std::string(link.text) == "Done") SendMessageA(view, PVM_FOLLOWLINK, static_cast<WPARAM>(i), 0);
            }
            return;
        default:
            return;
    }
}

// The running program with one publishing target, "Acme", whose pages come from a local https
// server, and one account, "alice". SeedSettings lays down all that the program reads about the
// target; MakeProject then gives the current project something to render. The other fixtures for
// publishing build on this one, so a change to the seeded names or addresses reaches their tests
// too.
class PublishCommand : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        // The virtual card is configured before the shell starts, so the program comes up with
        // this card and not with one of the machine's.
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        RunningShell::SetUp();
        // A fatal assertion inside the base's SetUp returns only from that function. Without this
        // check the next line would run on a shell that did not come up.
        if (HasFatalFailure()) return;
        // PublishSteps has no step for a render dialog, so one that stayed open after rendering
        // would keep the wizard from appearing and the wait would run out.
        Prefs_Get()->closeRenderDialogOnComplete = TRUE;
    }
    void SeedSettings() override {
        // The order matters here: the certificate authority comes first because the server needs
        // its certificate and key, and the server comes before KwPublish.ini because the addresses
        // written there are taken from the running server.
        root = kwtest::MakeTempDir("publishcmd");
        g_pubRestrictions =
            "<mediarestrictions><audiomedia><maxfilesize>50000000</maxfilesize>"
            "<maxtimeduration>0:10:00</maxtimeduration></audiomedia></mediarestrictions>";
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_TRUE(kwtest::MakeTestAuthority(root, &ca));
        setenv("VANTOREL_CA_BUNDLE", ca.caFile.c_str(), 1);
        // Plays the target's site by the request's path: the page with the form, the restrictions,
        // the upload and the closing page. Type text/html is preset, and the branches with another
        // type overwrite headers[0], so that header has to stay the first one. An unknown path
        // gets 404.
        g_pubServer = std::make_unique<kwtest::HttpServer>(
            [](const kwtest::HttpRequest& r) {
                kwtest::HttpResponse resp;
                resp.headers.push_back({"Content-Type", "text/html"});
                // The form's action is relative, so from /acme/publish it posts to /acme/upload.
                // That path is the one the tests count to learn whether something was uploaded.
                if (r.target == "/acme/publish") {
                    resp.body =
                        "<html><head><title>Publish to Acme</title></head><body><h2>Your song</h2>"
                        "<form method='post' enctype='multipart/form-data' action='upload'>"
                        "<input type='hidden' name='PublishWizardTakeOverFormPost' value='Yes'>"
                        "<input type='submit' value='Publish'></form></body></html>";
                } else if (r.target.rfind("/acme/restrict", 0) == 0 && !g_pubRestrictMovedTo.empty()) {
                    // This branch has to come before the plain restrictions answer, since both
                    // test the same prefix and the other would take each such request. The prefix
                    // match (rfind at 0) lets the address carry a query after "restrict".
                    resp.status = 302;
                    resp.headers.push_back({"Location", g_pubRestrictMovedTo});
                } else if (r.target.rfind("/acme/restrict", 0) == 0) {
                    resp.headers[0].second = "text/xml";
                    resp.body = g_pubRestrictions;
                } else if (r.target == "/acme/upload") {
                    resp.headers[0].second = "text/plain";
                    // The answer to the upload is plain text holding the address of the next page,
                    // which is how the wizard gets to "Published". The server's own address is
                    // asked for at the time of the request, when g_pubServer has long been
                    // assigned.
                    resp.body = g_pubServer->Url("/acme/done");
                } else if (r.target == "/acme/done") {
                    resp.body = "<html><head><title>Published</title></head><body><p>Your song is online.</p>"
                                "<p><a href='kwexternal:OnOK'>Done</a></p></body></html>";
                } else {
                    resp.status = 404;
                }
                return resp;
            },
            ca.certFile, ca.keyFile);
        char folder[MAX_PATH];
        ASSERT_TRUE(PublishProviderList_Folder(folder, sizeof folder));
        // The folder's text is used as a bare prefix, so it has to end in a separator: "acme" is
        // appended to it directly, here and for the ini file.
        fs::create_directories(std::string(folder) + "acme");
        const std::string base = g_pubServer->Url("/acme/");
        std::ofstream(std::string(folder) + "acme/KwPublish.ini")
            << "[PROVIDER]\nshortname=acme\nlongname=Acme\n[URL]\nmediarestrictions=" << base
            << "restrict\npublishsetup=" << base << "setup\npublish=" << base
            << "publish\n[PROVIDER_IMAGE]\nbannerbitmap=b.bmp\npublishericon=i.bmp\n[TOOLBAR_BITMAP]\nupicon=u.bmp\n"
            << "hoticon=h.bmp\ndisicon=d.bmp\n";
        // The provider's id and its account list are stored separately: StoreIds makes "acme"
        // known, and SaveAccounts writes the accounts under the id set in `acme.id`. The id has to
        // match the folder name above for the two halves to meet.
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", 0x040000D7, "KwPublish"), S_OK);
        ASSERT_EQ(PublishProviderList_StoreIds(settings, {"acme"}), S_OK);
        PublishProvider acme;
        acme.id = "acme";
        PublishProvider_AddAccount(&acme, "alice");
        PublishProvider_SetAccountPassword(&acme, "alice", "NO PASSWORD");
        ASSERT_EQ(PublishProvider_SaveAccounts(settings, acme), S_OK);
        SYSTEMTIME now{};
        GetSystemTime(&now);
        KwSetMetricBinary(settings, 1001, &now, sizeof now);
        KwMetric_Close(settings);
        NetPub_SetLibraryFolderForTests(KW_PROGRAM_DIR "/");
    }
    // Runs after a skipped or failed SetUp as well, so each step has to bear having nothing to
    // undo. The shell goes down first, because it may still use the media, the card and the server
    // that are taken away after it.
    void TearDown() override {
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
        NetPub_SetLibraryFolderForTests(nullptr);
        g_pubServer.reset();
        unsetenv("VANTOREL_CA_BUNDLE");
    }
    // Fills the current project with one loop track and gives null on the first failure, since the
    // || chain stops there and each step needs the one before it. The source tone lasts one second
    // and the event four beats, which is two seconds at this tempo, so the loop sounds twice.
    tKWPROJECT* MakeProject() {
        tKWPROJECT* p = Project_GetCurrent();
        tKWTRACK* t = nullptr;
        const std::string wav = root + "/Loop.wav";
        tKWMEDIA* media = nullptr;
        tKWEVENT* e = nullptr;
        if (TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)) != S_OK ||
            Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "Loop") != S_OK ||
            !kwtest::SoxMake(wav, "-n -r 44100 -c 2 -b 16", "synth 1 sine 330 gain -6") ||
            MediaPool_OpenMedia(&p->mediaPool, wav.c_str(), &media, 0, nullptr) != S_OK ||
            Cmd_ReplaceTrackMedia(t, media, KWTRACKTYPE_LOOP, nullptr, FALSE, FALSE) != S_OK)
            return nullptr;
        // Opening the file can leave work running in the background. The event is created only
        // once that has ended, so the project is complete when a test publishes it.
        BgOps_WaitUntilIdle();
        if (Event_Create(&e, p, t, 0, 4 * kPubBeat, 0, FALSE) != S_OK) return nullptr;
        Project_UpdateLength(p, TRUE);
        return p;
    }
    std::string root;
    kwtest::TestAuthority ca;
};

TEST_F(PublishCommand, TheRenderedProjectReachesTheTargetUnchanged) {
    // Proves that the seeded settings and the real component work together before any window
    // opens; a failure here points to the set-up and not to the wizard.
    ASSERT_TRUE(NetPub_HasPublishComponent());
    char target[260] = "";
    ASSERT_TRUE(NetPub_GetPublishTarget(target, sizeof target));
    EXPECT_STREQ(target, "Acme");
    // A two-second project with a title and an artist whose text holds a separator.
    tKWPROJECT* p = MakeProject();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(KwSummary_SetItem(&p->summary, FOURCC('I' | 'N' << 8 | 'A' << 16 | 'M' << 24), "Demo"), S_OK);
    // The literal is split because a hex escape takes all hex digits that follow: "\xA7B" would be
    // read as one character. The bytes C2 A7 are the UTF-8 form of U+00A7, the sign that parts a
    // name from its value in the metadata.
    ASSERT_EQ(KwSummary_SetItem(&p->summary, FOURCC('I' | 'A' << 8 | 'R' << 16 | 'T' << 24), "A\xC2\xA7" "B"), S_OK);
    // Each field is a name, U+00A7, its value, then U+00C4. The artist is stored as "A", U+00A7,
    // "B" and comes out as "AB": the sign is dropped from the value, or it would be taken for the
    // end of a name.
    EXPECT_EQ(NetPub_BuildMetadata(p), u"title\u00A7Demo\u00C4artist\u00A7AB\u00C4");

    // Set before the timer starts, so that the first tick waits for the publish dialog.
    g_pubStep = -1;
    g_pubShots = kwtest::ScreenshotDir("publish");
    // A timer without a window is served by whichever message loop is running, including the modal
    // loops of the dialogs. That is how the user's part can go on while the command has not
    // returned.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, PublishSteps);
    // Posted, not sent: a sent command would come back only after the wizard had closed, and
    // PumpUntil with its time limit would not get its turn.
    PostMessageA(frame_, WM_COMMAND, 40129, 0);
    ASSERT_TRUE(shelltest::PumpUntil([] { return g_pubStep == 3 && !FindWindowA(nullptr, "Publishing Wizard"); }))
        << "step " << g_pubStep;
    KillTimer(nullptr, timer);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(shelltest::Boxes().empty()) << shelltest::Boxes().front();

    // The restrictions were asked with the account's version document, the metadata posted.
    std::string metadata, upload;
    for (const kwtest::HttpRequest& r : g_pubServer->Requests()) {
        if (r.target == "/acme/publish") metadata = r.body;
        if (r.target == "/acme/upload") upload = r.body;
    }
    // The same title and artist in the XML form posted with the first page request. The artist
    // again lacks the separator, and fields that were not set are sent as empty elements.
    EXPECT_NE(metadata.find("<title>Demo</title><artist>AB</artist><engineer/><copyright/>"), std::string::npos)
        << metadata;
    const std::string rendered = NetPub_LastRenderedFile();
    ASSERT_FALSE(rendered.empty());
    std::ifstream f(rendered, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    // The floor of 44,000 bytes keeps the comparison below from passing on a file that holds
    // little more than a header.
    ASSERT_GT(bytes.size(), 44u * 1000);
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    const size_t at = upload.find("name=\"FILE1\"");
    ASSERT_NE(at, std::string::npos);
    // In a multipart body a blank line ends a part's headers. The search starts at the FILE1 part,
    // and the 4 added skip the two line ends, so `data` is the first byte of the file itself.
    const size_t data = upload.find("\r\n\r\n", at) + 4;
    // compare over the file's length, because the part is followed by the closing boundary. A
    // plain truth check also keeps a failure from printing the whole binary text.
    EXPECT_TRUE(upload.compare(data, bytes.size(), bytes) == 0) << "the rendered file arrives unchanged";
}

}  // namespace

namespace {

// 0 until the accounts page has been used, then 1. The test waits for 1 and for the wizard to be
// gone.
int g_setupStep = 0;

void CALLBACK SetupSteps(HWND, UINT, UINT_PTR, DWORD) {
    HWND wizard = FindWindowA(nullptr, "Publishing Accounts");
    if (!wizard) return;
    HWND view = GetDlgItem(wizard, 500);
    if (g_setupStep != 0 || PubTitle(view) != "Acme accounts") return;
    kwtest::SaveScreenPng(g_pubShots + "/setup.png");
    // Moved on before the links are followed, so that a tick arriving while a link is handled
    // returns at the check above and does not create the account again.
    g_setupStep = 1;
    // The page reports a new account, then ends the wizard.
    for (const char* text : {"Create", "Done"}) {
        // "Create" has to be followed before "Done", which ends the wizard. The count is asked for
        // anew for each text, so a page that changed after the first link is read as it then
        // stands.
        for (int i = 0, n = static_cast<int>(SendMessageA(view, PVM_GETLINKCOUNT, 0, 0)); i < n; ++i) {
            PageViewLink link{};
            SendMessageA(view, PVM_GETLINK, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&link));
            if (std::string(link.text) == text) SendMessageA(view, PVM_FOLLOWLINK, static_cast<WPARAM>(i), 0);
        }
    }
}

// Adds the page of the account wizard to the publishing target. The base seeds the target first,
// and its KwPublish.ini is then written over with addresses of a second server; the account
// "alice" and the certificate authority are kept from the base.
class SetupCommand : public PublishCommand {
protected:
    void SeedSettings() override {
        PublishCommand::SeedSettings();
        setupServer = std::make_unique<kwtest::HttpServer>(
            [](const kwtest::HttpRequest& r) {
                kwtest::HttpResponse resp;
                resp.headers.push_back({"Content-Type", "text/html"});
                // Each request gets this page whatever its path. The request's body is echoed in
                // it, so a picture of the page shows what the program posted.
                resp.body = "<html><head><title>Acme accounts</title></head><body>"
                            "<p><a href='kwexternal:AccountCreated?bob&pw'>Create</a></p>"
                            "<p><a href='kwexternal:OnOK'>Done</a></p><pre>" +
                            r.body + "</pre></body></html>";
                return resp;
            },
            ca.certFile, ca.keyFile);
        // The setup pages live at the target's own origin: the same server's "setup" page.
        char folder[MAX_PATH];
        ASSERT_TRUE(PublishProviderList_Folder(folder, sizeof folder));
        const std::string base = setupServer->Url("/acme/");
        // Opening the stream truncates the file, so the addresses of the base's server are gone
        // and those of setupServer take their place.
        std::ofstream(std::string(folder) + "acme/KwPublish.ini")
            << "[PROVIDER]\nshortname=acme\nlongname=Acme\n[URL]\nmediarestrictions=" << base
            << "restrict\npublishsetup=" << base << "setup\npublish=" << base
            << "publish\n[PROVIDER_IMAGE]\nbannerbitmap=b.bmp\npublishericon=i.bmp\n[TOOLBAR_BITMAP]\nupicon=u.bmp\n"
            << "hoticon=h.bmp\ndisicon=d.bmp\n";
    }
    // The base stops the shell first; only then does the server go, because the program may hold a
    // page from it till the end.
    void TearDown() override {
        PublishCommand::TearDown();
        setupServer.reset();
    }
    std::unique_ptr<kwtest::HttpServer> setupServer;
};

TEST_F(SetupCommand, ANewAccountFromTheTargetsPageIsKept) {
    g_setupStep = 0;
    g_pubShots = kwtest::ScreenshotDir("publish");
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, SetupSteps);
    PostMessageA(frame_, WM_COMMAND, 40130, 0);
    ASSERT_TRUE(shelltest::PumpUntil([] { return g_setupStep == 1 && !FindWindowA(nullptr, "Publishing Accounts"); }));
    KillTimer(nullptr, timer);
    // The page received the account list; the new account is saved with the marker password.
    bool listed = false;
    // The wizard may make more than one request, so it is enough that one of them carried the list
    // with "alice".
    for (const kwtest::HttpRequest& r : setupServer->Requests())
        listed = listed || r.body.find("<accountlist><account>alice</account></accountlist>") != std::string::npos;
    EXPECT_TRUE(listed);
    HKWMETRIC settings = nullptr;
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", 0x040000D7, "KwPublish"), S_OK);
    PublishProvider acme;
    acme.id = "acme";
    ASSERT_EQ(PublishProvider_LoadAccounts(settings, &acme), S_OK);
    KwMetric_Close(settings);
    // Two accounts: the seeded "alice" and the new "bob". The link passed "pw" as the second
    // value, yet the stored password is the marker, so what the page hands over is not written to
    // the settings.
    ASSERT_EQ(PublishProvider_AccountCount(acme), 2);
    EXPECT_STREQ(PublishProvider_AccountPassword(acme, "bob"), "NO PASSWORD");
}

// Without the publishing component neither component is there, and the commands say so.
class NoComponents : public shelltest::RunningShell {
protected:
    void SeedSettings() override {
        // Used as a prefix, hence the trailing slash. The folder gets the media component alone,
        // so the test can tell whether that one is refused when the publishing component is
        // absent.
        folder = kwtest::MakeTempDir("nocomponents") + "/";
        fs::copy_file(KW_PROGRAM_DIR "/kwnetmedia.so", folder + "kwnetmedia.so");
        NetPub_SetLibraryFolderForTests(folder.c_str());
    }
    void TearDown() override {
        RunningShell::TearDown();
        NetPub_SetLibraryFolderForTests(nullptr);
    }
    std::string folder;
};

TEST_F(NoComponents, TheCommandsSayTheComponentsFailed) {
    EXPECT_FALSE(NetPub_HasPublishComponent());
    EXPECT_FALSE(NetPub_HasMediaComponent());
    // Starts with a text, so the check for an empty string below proves that the failing call
    // clears the buffer and does not merely leave it alone.
    char target[260] = "x";
    EXPECT_FALSE(NetPub_GetPublishTarget(target, sizeof target));
    EXPECT_STREQ(target, "");
    // Sent, so each command has shown its box before the next one begins; the boxes can then be
    // checked by position: publish, accounts, download.
    for (UINT command : {40129u, 40130u, 40131u}) SendMessageA(frame_, WM_COMMAND, command, 0);
    ASSERT_EQ(shelltest::Boxes().size(), 3u);
    EXPECT_NE(shelltest::Boxes()[0].find("The publishing component failed to initialize."), std::string::npos);
    EXPECT_NE(shelltest::Boxes()[1].find("The publishing component failed to initialize."), std::string::npos);
    EXPECT_NE(shelltest::Boxes()[2].find("Download Media component failed to initialize."), std::string::npos);
}

}  // namespace

namespace {

// A 24-bit bitmap file whose pixels come from colour(x, y) (0x00RRGGBB, top row first).
void WritePictureBmp(const std::string& path, int w, int h, const std::function<uint32_t(int, int)>& colour) {
    // Rows in a bitmap file are padded to a multiple of four bytes: at width 10 the 30 bytes of
    // pixels take 32, while at width 40 the 120 bytes need no padding.
    const int stride = (w * 3 + 3) / 4 * 4;
    // The pixels begin at 54, after the 14-byte file header and the 40-byte info header; the same
    // number is stored at offset 10.
    const uint32_t size = 54 + static_cast<uint32_t>(stride * h);
    std::string f(size, '\0');
    // Writes a value low byte first, as the format wants it, whatever the machine's own byte order
    // is. Fields left out stay zero from the string's filling.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A positive height means that the rows are stored from the bottom up, which is why the loop
    // below asks for the colour of row h - 1 - y.
    put32(22, static_cast<uint32_t>(h));
    f[26] = 1;
    f[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = colour(x, h - 1 - y);
            const size_t at = 54 + static_cast<size_t>(y * stride + x * 3);
            // A pixel is stored as blue, green, red, the reverse of reading 0x00RRGGBB from the
            // left.
            f[at] = static_cast<char>(c & 0xFF);
            f[at + 1] = static_cast<char>((c >> 8) & 0xFF);
            f[at + 2] = static_cast<char>((c >> 16) & 0xFF);
        }
    std::ofstream(path, std::ios::binary) << f;
}

TEST(PublishButton, PicturesAreCentredClippedAndOnlyFromFiles) {
    const std::string dir = kwtest::MakeTempDir("publishbutton");
    // 40 x 40: its middle 18 x 17 fills the cell; left half red, right half blue, a dark
    // frame one pixel inside the part that shows.
    WritePictureBmp(dir + "/big.bmp", 40, 40, [](int x, int y) -> uint32_t {
        // The middle 18 x 17 of 40 x 40 starts at (40 - 18) / 2 = 11 and (40 - 17) / 2 = 11,
        // rounded down, and so ends at x 28 and y 27. The dark lines lie exactly on these edges: a
        // cut that is off by one pixel loses a line and fails the corner checks.
        if (x == 11 || x == 28 || y == 11 || y == 27) return 0x202020;
        return x < 20 ? 0xD02020 : 0x2020D0;
    });
    // Row by row from the top, so the pixel (x, y) is cell[x + y * 18].
    DWORD cell[18 * 17];
    ASSERT_TRUE(NetPub_MakeButtonCell((dir + "/big.bmp").c_str(), cell));
    EXPECT_EQ(cell[0], 0x202020u) << "the cell starts at the picture's (11, 11)";
    EXPECT_EQ(cell[17 + 16 * 18], 0x202020u) << "and ends at (28, 27)";
    EXPECT_EQ(cell[1 + 1 * 18], 0xD02020u);
    EXPECT_EQ(cell[16 + 1 * 18], 0x2020D0u);
    std::vector<uint32_t> shot;
    // Each pixel is drawn as a block of 8 x 8, so that the tiny picture can be looked at; the
    // added top byte makes it opaque.
    for (int y = 0; y < 17 * 8; ++y)
        for (int x = 0; x < 18 * 8; ++x) shot.push_back(0xFF000000u | cell[(y / 8) * 18 + x / 8]);
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("publish") + "/button-big.png", shot, 18 * 8, 17 * 8));
    // 10 x 10: centred on magenta.
    WritePictureBmp(dir + "/small.bmp", 10, 10, [](int, int) -> uint32_t { return 0x20A020; });
    ASSERT_TRUE(NetPub_MakeButtonCell((dir + "/small.bmp").c_str(), cell));
    EXPECT_EQ(cell[0], 0xFF00FFu);
    EXPECT_EQ(cell[17 + 16 * 18], 0xFF00FFu);
    // (18 - 10) / 2 is 4 and (17 - 10) / 2 is 3, rounded down. The picture therefore covers x 4 to
    // 13 and y 3 to 12, and the checks look at its two opposite corners and at the pixel just
    // outside each.
    EXPECT_EQ(cell[4 + 3 * 18], 0x20A020u) << "the picture starts at (4, 3)";
    EXPECT_EQ(cell[3 + 3 * 18], 0xFF00FFu);
    EXPECT_EQ(cell[13 + 12 * 18], 0x20A020u);
    EXPECT_EQ(cell[14 + 12 * 18], 0xFF00FFu);
    // Nothing but regular picture files is read.
    const std::string fifo = dir + "/pipe.bmp";
    // Nobody writes to this pipe, so opening it for reading in the usual way would wait for ever,
    // and /dev/zero has no end. A loader that opens or reads before it looks at the kind of file
    // would hang the test and not just fail it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir + "/text.bmp") << "BM not a picture at all, but long enough to look like a header......";
    for (const std::string& bad : {fifo, std::string("/dev/zero"), dir, dir + "/text.bmp", dir + "/missing.bmp"})
        EXPECT_FALSE(NetPub_MakeButtonCell(bad.c_str(), cell)) << bad;
}

}  // namespace

namespace {

// The target's limits: a project longer than it takes is refused before rendering, a rendered
// file larger than it takes is refused and its temporary deleted; nothing is uploaded.
// The target's restrictions refused: a redirect off its https origin and an answer past its size
// limit each say what happened, never that there is no Internet connection; nothing is uploaded.
TEST_F(PublishCommand, ARefusedAnswerSaysWhy) {
    // No timer plays the user here. A refused restrictions request has to come back by itself
    // after its box, before any dialog opens that would wait for an answer.
    ASSERT_NE(MakeProject(), nullptr);
    // Uses the certificate of the same authority, so a refusal is due to the address and not to
    // the certificate. Its port differs from the target's, which alone makes it another origin.
    kwtest::HttpServer elsewhere([](const kwtest::HttpRequest&) { return kwtest::HttpResponse{}; }, ca.certFile,
                                 ca.keyFile);
    struct Case {
        const char* what;
        std::string movedTo;
        std::string restrictions;
        HRESULT result;
        const char* message;
    };
    // Kept to be put back after the loop, since the last case leaves a document of two megabytes
    // in the global.
    const std::string small = g_pubRestrictions;
    const Case cases[] = {
        {"another origin", elsewhere.Url("/restrict"), small, static_cast<HRESULT>(0x8004E0F8u), "to another site"},
        {"plain http", "http://127.0.0.1:" + std::to_string(elsewhere.Port()) + "/restrict", small,
         static_cast<HRESULT>(0x8004E0F8u), "address without a secure connection"},
        {"too large", "", "<mediarestrictions>" + std::string(2u * 1024 * 1024, ' ') + "</mediarestrictions>",
         static_cast<HRESULT>(0x8004E0F7u), "accepts for this request"},
    };
    for (const Case& c : cases) {
        // An empty address makes the server answer with the document itself; that is how the "too
        // large" case reaches the size limit and not the redirect.
        g_pubRestrictMovedTo = c.movedTo;
        g_pubRestrictions = c.restrictions;
        shelltest::Boxes().clear();
        EXPECT_EQ(NetPub_PublishProject(frame_), c.result) << c.what;
        ASSERT_EQ(shelltest::Boxes().size(), 1u) << c.what;
        EXPECT_NE(shelltest::Boxes()[0].find(c.message), std::string::npos) << shelltest::Boxes()[0];
        EXPECT_EQ(shelltest::Boxes()[0].find("Internet connection"), std::string::npos) << shelltest::Boxes()[0];
        EXPECT_EQ(shelltest::Boxes()[0].find("$("), std::string::npos) << "the program's name is filled in";
    }
    g_pubRestrictMovedTo.clear();
    g_pubRestrictions = small;
    // The other server has seen nothing: the redirect was refused before a request went to the new
    // address, not after its answer came.
    EXPECT_TRUE(elsewhere.Requests().empty());
    for (const kwtest::HttpRequest& r : g_pubServer->Requests()) EXPECT_NE(r.target, "/acme/upload");
}

TEST_F(PublishCommand, TheTargetsLimitsAreKept) {
    ASSERT_NE(MakeProject(), nullptr);
    struct Case {
        const char* what;
        const char* limits;
        const char* message;
    };
    // The project lasts two seconds, so a limit of one second is known to be broken before
    // rendering. The size is only known once the file exists, so the 1,000-byte limit is met after
    // the render.
    const Case cases[] = {
        {"too long", "<maxtimeduration>0:00:01</maxtimeduration>", "The project is too long."},
        {"too large", "<maxfilesize>1000</maxfilesize>", "Your selection is too large for publishing."},
    };
    for (const Case& c : cases) {
        g_pubRestrictions = std::string("<mediarestrictions><audiomedia>") + c.limits + "</audiomedia></mediarestrictions>";
        shelltest::Boxes().clear();
        // OK; a refusal before the render keeps the dialog open, and the user cancels it.
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
            HWND dialog = FindWindowA(nullptr, "Publish to Acme");
            if (!dialog) return;
            // The count of boxes tells where the user stands: with none shown yet OK is pressed,
            // and after the refusal Cancel. The list is cleared for each case above, or the second
            // case would cancel at once.
            const UINT id = shelltest::Boxes().empty() ? IDOK : IDCANCEL;
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
        });
        EXPECT_EQ(NetPub_PublishProject(frame_), E_ABORT) << c.what;
        KillTimer(nullptr, timer);
        ASSERT_EQ(shelltest::Boxes().size(), 1u) << c.what;
        EXPECT_NE(shelltest::Boxes()[0].find(c.message), std::string::npos) << shelltest::Boxes()[0];
        // A refused render must not be remembered either, or a later publish could offer a file
        // that has been deleted.
        EXPECT_STREQ(NetPub_LastRenderedFile(), "") << c.what;
    }
    size_t uploads = 0;
    std::string leftovers;
    for (const kwtest::HttpRequest& r : g_pubServer->Requests()) uploads += r.target == "/acme/upload";
    EXPECT_EQ(uploads, 0u);
    for (const auto& e : fs::directory_iterator(App_GetTempFolder()))
        if (e.path().extension() == ".wav") leftovers += e.path().filename().string() + " ";
    EXPECT_EQ(leftovers, "") << "the refused render's file is gone";
}

TEST(PublishLimits, HostileDocumentsGiveNothing) {
    const std::string dir = kwtest::MakeTempDir("limits");
    // Holds a number, so that reading it would show: were the entity filled in from this file, the
    // size would come out as 123 and not as 0.
    std::ofstream(dir + "/secret") << "123";
    struct Case {
        const char* what;
        std::string xml;
        LONGLONG size, duration;
    };
    std::string deep;
    // A hundred thousand opened elements that are not closed. A reader that calls itself for each
    // level could run out of stack here.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    // Durations are in units of 100 nanoseconds: 1:02:03 is 3600 + 120 + 3 = 3723 seconds, times
    // 10,000,000. The limit of 9 stands under videomedia and must not replace the audio limit of
    // 2048. In 1:99:00 the minutes are out of range, so the whole value counts as no limit.
    const Case cases[] = {
        {"plain", "<r><audiomedia><maxfilesize>2048</maxfilesize><maxtimeduration>1:02:03</maxtimeduration>"
                  "</audiomedia><videomedia><maxfilesize>9</maxfilesize></videomedia></r>",
         2048, 3723LL * 10000000},
        {"an external entity reads no file",
         "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + dir + "/secret\">]><r><audiomedia><maxfilesize>&e;</maxfilesize>"
         "</audiomedia></r>",
         0, 0},
        {"nesting past any sane depth", deep, 0, 0},
        {"numbers out of range", "<r><audiomedia><maxfilesize>-5</maxfilesize><maxtimeduration>1:99:00</maxtimeduration>"
                                 "</audiomedia></r>",
         0, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that both results are written even when the document gives no
        // limit; 0 is the answer for "none".
        LONGLONG size = -1, duration = -1;
        NetPub_ReadPublishLimits(reinterpret_cast<const BYTE*>(c.xml.data()), static_cast<DWORD>(c.xml.size()), FALSE,
                                 &size, &duration);
        EXPECT_EQ(size, c.size) << c.what;
        EXPECT_EQ(duration, c.duration) << c.what;
    }
}

}  // namespace

namespace {

// A publishing component the test answers for: a target "Acme" with a logo, the restrictions
// the test sets, and the files and metadata handed to its publish wizard.
class FakePublisher : public IKwPublish {
public:
    // Answers only for IUnknown and its own interface, and clears the result first, so a caller
    // that asked for another one is left with null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IKwPublish)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Counts but does not delete: the object is a member of the fixture and ends with it, so a
    // Release down to zero must not free it.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE Init(LPCWSTR, void*, LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReadConfiguration(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WriteConfiguration(IUnknown*) override { return E_NOTIMPL; }
    // Fills in only the name and the banner's path, each when both its buffer and its size are
    // given; the other outputs are left as the caller set them.
    HRESULT STDMETHODCALLTYPE GetCurrentProviderInfo(LPWSTR name, DWORD* nameSize, LPWSTR, DWORD*, LPWSTR, DWORD*,
                                                     LPWSTR, DWORD*, LPWSTR banner, DWORD* bannerSize) override {
        if (name && nameSize) Copy(u"Acme", name, *nameSize);
        if (banner && bannerSize) Copy(logo, banner, *bannerSize);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentAccountInfo(LPWSTR name, DWORD* size, LPWSTR, DWORD*) override {
        // The first of two calls: without a buffer the needed size is reported with an error code,
        // 6 for the five letters of "alice" and the terminator. The second call then gets the
        // text.
        if (!name) {
            *size = 6;
            return static_cast<HRESULT>(0x8004E03Cu);
        }
        Copy(u"alice", name, *size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentAccountMediaRestrictions(HWND, DWORD* size, BYTE** xml) override {
        *size = static_cast<DWORD>(restrictions.size());
        *xml = static_cast<BYTE*>(CoTaskMemAlloc(restrictions.size() + 1));
        // The text goes out with its terminator, which the reported size does not count. The
        // memory comes from CoTaskMemAlloc because by COM's rules the caller frees it with
        // CoTaskMemFree.
        memcpy(*xml, restrictions.c_str(), restrictions.size() + 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowPublishWizard(HWND, LPCWSTR file, LPCWSTR metadata) override {
        char path[MAX_PATH] = "";
        WideCharToMultiByte(CP_UTF8, 0, file, -1, path, sizeof path, nullptr, nullptr);
        published.push_back(path);
        std::ifstream f(path, std::ios::binary);
        // The bytes are read during the call, because a later publish may replace or delete the
        // file. `published` and `publishedBytes` grow together, so one index names the path and
        // the contents of the same publish.
        publishedBytes.push_back(std::string((std::istreambuf_iterator<char>(f)), {}));
        lastMetadata = metadata;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowPublishSetupWizard(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ShowEmailWizard(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ImportParentIcon(HICON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSetupDialogSize(SIZE) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetPublishDialogSize(SIZE) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateKernelLCID(LCID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InitVersionInfo(int, int, int) override { return S_OK; }

    // `size` counts characters, the terminator included: a longer text is cut to size - 1
    // characters so that the terminator still fits.
    static void Copy(const std::u16string& text, LPWSTR out, DWORD size) {
        const size_t n = std::min<size_t>(text.size(), size ? size - 1 : 0);
        std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
        out[n] = 0;
    }
    ULONG refs = 1;
    std::u16string logo;
    std::string restrictions;
    std::vector<std::string> published, publishedBytes;
    std::u16string lastMetadata;
};

// The wave plug-in's class (its renderer and reader belong to it), and an id equal to it in its
// first 10 bytes only.
constexpr char kWave[] = "{BB9E52AD-A6A5-11D3-8CCB-00AA006BA2BA}";
constexpr char kWaveLookAlike[] = "{BB9E52AD-A6A5-11D3-8CCB-FFFFFFFFFFFF}";

// Restrictions that allow one format. `range` is placed inside the format element, so bounds given
// here belong to the format; left empty, those of the audiomedia element can apply.
std::string Enabled(const std::string& id, const std::string& range = "") {
    return "<enabledformats><format><id>" + id + "</id>" + range + "</format></enabledformats>";
}

// What the user does in the publish dialog (a timer while it runs) and answers in boxes.
struct DialogUser {
    // `qualities` and `selected` are filled in by DialogSteps at each tick and hold what the
    // dialog showed last; `shot`, `loopOnly` and `answers` are set by the test before it
    // publishes.
    std::vector<std::string> qualities;
    LRESULT selected = -1;
    std::string shot;        // a picture of the dialog, when named
    bool loopOnly = false;
    std::vector<int> answers;  // to the reuse question, in turn (then Yes)
    int seen = 0;
};
// Global because both the timer callback and the message box hook work on it. The fixture's SetUp
// puts a fresh one here, so answers left by one test do not reach the next.
DialogUser g_user;

void CALLBACK DialogSteps(HWND, UINT, UINT_PTR, DWORD) {
    static bool inside = false;  // the picture's pumping runs timers too
    HWND dialog = FindWindowA(nullptr, "Publish to Acme");
    if (inside || !dialog || !IsWindowVisible(dialog)) return;
    inside = true;
    ++g_user.seen;
    HWND combo = GetDlgItem(dialog, 1076);
    g_user.qualities.clear();
    // The list is read before OK is pressed, since the dialog may be gone once the message
    // returns.
    for (LRESULT i = 0, n = SendMessageA(combo, CB_GETCOUNT, 0, 0); i < n; ++i) {
        char text[300] = "";
        SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        g_user.qualities.push_back(text);
    }
    g_user.selected = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (!g_user.shot.empty()) {
        // The details shown, to be looked at.
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1081, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, 1081)));
        kwtest::PumpMessages();
        kwtest::SaveScreenPng(g_user.shot);
        g_user.shot.clear();
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1081, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, 1081)));
    }
    CheckDlgButton(dialog, 5130, g_user.loopOnly ? BST_CHECKED : BST_UNCHECKED);
    // Pressed at each tick for as long as the dialog stays visible, which is why a Cancel in the
    // reuse question leads to the same question again. `inside` stays set while the message is
    // handled, so ticks during the render or the wizard do nothing.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    inside = false;
}

int AnswerReuse(void*, HWND, const char* text, const char*, unsigned flags) {
    shelltest::Boxes().emplace_back(text);
    // The low four bits of the flags name the set of buttons. Only the reuse question has Yes, No
    // and Cancel; other boxes get the answer meant for unattended runs, and so do not use up an
    // entry of `answers`.
    if ((flags & 0xF) == MB_YESNOCANCEL) {
        if (g_user.answers.empty()) return IDYES;
        const int answer = g_user.answers.front();
        g_user.answers.erase(g_user.answers.begin());
        return answer;
    }
    return KwMsgBox_UnattendedAnswer(flags);
}

// Publishing against FakePublisher and not the real component: the dialog, the render and the
// reuse of files are the program's own, while the target's answers come from `fake` and need no
// server.
class PublishDialogTest : public PublishCommand {
protected:
    void SetUp() override {
        PublishCommand::SetUp();
        // Skipping or failing in the base's SetUp does not end this one by itself, and `root`
        // would be unset and the shell not running.
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string logo = root + "/logo.bmp";
        WritePictureBmp(logo, 120, 24, [](int x, int) -> uint32_t { return x < 60 ? 0x1060C0 : 0xE0A020; });
        // Copies byte by byte into UTF-16, which is right only as long as the folder's path is
        // plain ASCII.
        fake.logo = std::u16string(logo.begin(), logo.end());
        NetPub_SetPublishComponentForTests(&fake);
        // Installed after the shell has started, so that it takes the place of a hook set up
        // there. It still adds to shelltest::Boxes(), where the tests look.
        App_SetMsgBoxHook(AnswerReuse, nullptr);
        g_user = DialogUser{};
    }
    void TearDown() override {
        // Taken out before the shell goes down, so that the program does not hold a pointer to
        // `fake` when the fixture is destroyed.
        NetPub_SetPublishComponentForTests(nullptr);
        PublishCommand::TearDown();
    }
    HRESULT Publish() {
        // NetPub_PublishProject returns only when the dialog has ended, so the timer has to be
        // running before the call; it is stopped right after, before a test changes g_user.
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, DialogSteps);
        const HRESULT hr = NetPub_PublishProject(frame_);
        KillTimer(nullptr, timer);
        return hr;
    }
    FakePublisher fake;
};

// The wave file's rate, channels and bits from its header.
std::string WaveFormatOf(const std::string& bytes) {
    // 44 bytes is the length of the usual wave header, so the shorter text of a failed read is
    // turned away before fixed offsets are used.
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return "not a wave file";
    auto le = [&](size_t at, int n) {
        // Takes the bytes from the last to the first, as the file stores the low byte first: 44 AC
        // 00 00 gives 0xAC44, which is 44100.
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
        return v;
    };
    // The chunk is searched for, because others may stand before it. Counted from its name, the
    // channels are at 10, the rate at 12 and the bits at 22, past the 4-byte name and the 4-byte
    // size.
    const size_t fmt = bytes.find("fmt ");
    if (fmt == std::string::npos) return "no format";
    return std::to_string(le(fmt + 12, 4)) + "/" + std::to_string(le(fmt + 10, 2)) + "/" + std::to_string(le(fmt + 22, 2));
}

TEST_F(PublishDialogTest, TheTargetsQualitiesAreOfferedAndTheChosenOneRenderedOnceThenReused) {
    tKWPROJECT* p = MakeProject();
    ASSERT_NE(p, nullptr);
    // The wave format from 1,000 to 3,000 kbps, preferred at 1,400 kbps.
    fake.restrictions = "<r><audiomedia><id>" + std::string(kWave) + "</id><bitrate>1400</bitrate></audiomedia>" +
                        Enabled(kWave, "<minbitrate>1000</minbitrate><maxbitrate>3000</maxbitrate>") + "</r>";
    g_user.shot = kwtest::ScreenshotDir("publish") + "/dialog955.png";
    EXPECT_EQ(Publish(), S_OK);
    // A kbps here is 1,024 bits/s: 48,000 x 32 x 2 is 3,072,000, shown as 3000, and 44,100 x 16 x
    // 2 is 1,411,200, shown as 1378. The preferred 1400 is 1,433,600 bits/s, so the second entry
    // is the highest that does not exceed it.
    const std::vector<std::string> expected = {
        "48,000 Hz 32 Bit Float Stereo -- Best Quality (3000 kbps)",
        "44,100 Hz 16 Bit Stereo, PCM -- Better Quality (1378 kbps)",
        "44,100 Hz 16 Bit Mono, PCM -- Good Quality (689 kbps)",
    };
    EXPECT_EQ(g_user.qualities, expected);
    EXPECT_EQ(g_user.selected, 1) << "the preferred format's entry at or below 1,400 kbps";
    ASSERT_EQ(fake.published.size(), 1u);
    EXPECT_EQ(WaveFormatOf(fake.publishedBytes[0]), "44100/2/16") << "rendered as the chosen entry";
    EXPECT_TRUE(shelltest::Boxes().empty()) << shelltest::Boxes().front();

    // Unchanged, same quality: the previous render is offered; Yes publishes that file as it
    // is (marked here, so that a new render would show).
    std::string marked = fake.publishedBytes[0];
    // Overwrites the last four bytes without changing the length, so the file keeps its size and
    // header and differs only in the mark.
    marked.replace(marked.size() - 4, 4, "MARK");
    std::ofstream(fake.published[0], std::ios::binary) << marked;
    // Cancel keeps the dialog open: its OK asks again.
    g_user.answers = {IDCANCEL, IDYES};
    EXPECT_EQ(Publish(), S_OK);
    ASSERT_EQ(shelltest::Boxes().size(), 2u);
    for (const std::string& box : shelltest::Boxes())
        EXPECT_NE(box.find("has not changed since you last attempted to publish"), std::string::npos) << box;
    ASSERT_EQ(fake.published.size(), 2u);
    EXPECT_EQ(fake.published[1], fake.published[0]);
    EXPECT_TRUE(fake.publishedBytes[1] == marked) << "the previous file, not a new render";
    EXPECT_EQ(g_user.selected, 1) << "the last choice is selected again";

    // No renders anew in place of the old file.
    shelltest::Boxes().clear();
    g_user.answers = {IDNO};
    EXPECT_EQ(Publish(), S_OK);
    EXPECT_EQ(shelltest::Boxes().size(), 1u);
    ASSERT_EQ(fake.published.size(), 3u);
    // Nothing in the project or the quality has changed, so a fresh render has the same bytes as
    // the first one; the old file would still carry the mark.
    EXPECT_TRUE(fake.publishedBytes[2] == fake.publishedBytes[0]) << "a new render";
    for (const auto& e : fs::directory_iterator(App_GetTempFolder())) {
        if (e.path().extension() != ".wav") continue;
        EXPECT_EQ(e.path().string(), fake.published[2]) << "one upload file only";
    }

    // A changed project is rendered without asking.
    shelltest::Boxes().clear();
    tKWEVENT* e = nullptr;
    tKWTRACK* t = Project_GetTrack(p, 0);
    // A second event from beat 4 for four beats makes the project four seconds long, twice the
    // first. The check below asks for more than one and a half times the size, which leaves room
    // for the header.
    ASSERT_EQ(Event_Create(&e, p, t, 4 * kPubBeat, 4 * kPubBeat, 0, FALSE), S_OK);
    Project_UpdateLength(p, TRUE);
    EXPECT_EQ(Publish(), S_OK);
    EXPECT_TRUE(shelltest::Boxes().empty());
    ASSERT_EQ(fake.published.size(), 4u);
    EXPECT_GT(fake.publishedBytes[3].size(), fake.publishedBytes[2].size() * 3 / 2) << "the longer project";

    // The loop region alone (one second of the four) when the box is checked.
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    // Start and length, not start and end: from beat 2 for two beats, which is one second. At
    // 44,100 frames of 4 bytes that is 176,400 bytes, and the 512 allowed on top are for the
    // header.
    TrackView_SetLoopRegion(view, 2 * kPubBeat, 2 * kPubBeat);
    g_user.loopOnly = true;
    EXPECT_EQ(Publish(), S_OK);
    EXPECT_TRUE(shelltest::Boxes().empty()) << "the range changed: nothing to reuse";
    ASSERT_EQ(fake.published.size(), 5u);
    EXPECT_EQ(WaveFormatOf(fake.publishedBytes[4]), "44100/2/16");
    EXPECT_GE(fake.publishedBytes[4].size(), 176400u);
    EXPECT_LT(fake.publishedBytes[4].size(), 176400u + 512) << "one second of 16-bit stereo";
}

TEST_F(PublishDialogTest, QualityListRules) {
    ASSERT_NE(MakeProject(), nullptr);
    struct Case {
        const char* what;
        std::string xml;
        std::vector<std::string> first;  // the first entries
        bool waveOffered;
        HRESULT result;
    };
    // `first` compares only the head of the list, since entries of other formats may follow. The
    // kind's range of 600 to 1500 shuts out the 3000 kbps entry, so the 1378 one moves up to "Best
    // Quality"; with a range of 2000 alone it remains the only entry and loses its label.
    const Case cases[] = {
        {"no range of its own and no maxbitrate: no minimum",
         "<r>" + Enabled(kWave) + "</r>",
         {"48,000 Hz 32 Bit Float Stereo -- Best Quality (3000 kbps)",
          "44,100 Hz 16 Bit Stereo, PCM -- Better Quality (1378 kbps)"},
         true, S_OK},
        {"the kind's range when the format has none",
         "<r><audiomedia><minbitrate>600</minbitrate><maxbitrate>1500</maxbitrate></audiomedia>" + Enabled(kWave) +
             "</r>",
         {"44,100 Hz 16 Bit Stereo, PCM -- Best Quality (1378 kbps)"}, true, S_OK},
        {"a single entry reads the template name alone",
         "<r>" + Enabled(kWave, "<minbitrate>2000</minbitrate><maxbitrate>2000</maxbitrate>") + "</r>",
         {"44,100 Hz 16 Bit Stereo, PCM (1378 kbps)"}, true, S_OK},
        {"enabledformats empty: a disabled format is not offered",
         "<r><enabledformats/><disabledformats><format><id>" + std::string(kWave) +
             "</id></format></disabledformats></r>",
         {}, false, S_OK},
        {"an id equal in its first 10 bytes only names no format",
         "<r>" + Enabled(kWaveLookAlike) + "</r>", {}, false, static_cast<HRESULT>(0x8004E0A5u)},
    };
    for (const Case& c : cases) {
        PublishRestrictions rules;
        ASSERT_EQ(Publish_ReadRestrictions(reinterpret_cast<const BYTE*>(c.xml.data()), static_cast<DWORD>(c.xml.size()),
                                           &rules),
                  S_OK)
            << c.what;
        std::vector<PublishQualityEntry> entries;
        LONG selected = -1;
        EXPECT_EQ(NetPub_FillQualityList(rules, FALSE, -1, &entries, &selected), c.result) << c.what;
        bool wave = false;
        // The type's name is tested by its start, so the file pattern in brackets after "Wave"
        // plays no part.
        for (const PublishQualityEntry& e : entries) wave = wave || e.typeName.rfind("Wave (", 0) == 0;
        EXPECT_EQ(wave, c.waveOffered) << c.what;
        for (size_t i = 0; i < c.first.size(); ++i) {
            ASSERT_LT(i, entries.size()) << c.what;
            EXPECT_EQ(entries[i].text, c.first[i]) << c.what;
        }
        if (c.result == S_OK) {
            // None of these cases names a preferred bitrate and no earlier choice is passed in
            // (-1), so the best entry is selected.
            EXPECT_EQ(selected, 0) << c.what;
        }
    }

    // Without a range the maximum is 10,000,000 bits/s: of two user templates of the wave
    // format, 12,288,000 bits/s is above it and 9,216,000 the best.
    IKwFileIOManager* m = Media_GetFileIOManager();
    ASSERT_NE(m, nullptr);
    LONG wave = -1;
    // Renderers are created by position, and the position is not fixed, so each is asked for its
    // display name until the wave one turns up. A renderer that cannot be created is passed over,
    // and each created one is released again.
    for (DWORD i = 0; i < m->GetRendererCount() && wave < 0; ++i) {
        IKwRenderFileClass* r = nullptr;
        if (FAILED(m->CreateRendererById(&r, i)) || !r) continue;
        WCHAR ext[64] = {}, name[64] = {};
        r->GetInfo(nullptr, 0, ext, 64, name, 64);
        char narrow[64] = "";
        WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
        if (std::string(narrow) == "Wave (*.wav)") wave = static_cast<LONG>(i);
        r->Release();
    }
    ASSERT_GE(wave, 0);
    // Two 32-bit float stereo templates that differ only in rate: 192,000 x 64 is 12,288,000
    // bits/s and 144,000 x 64 is 9,216,000, one on each side of the default maximum.
    for (const auto& [text, rate] : {std::pair<std::u16string, DWORD>{u"Hi-Res 192k", 192000}, {u"Hi-Res 144k", 144000}}) {
        IKwRenderFileClass* r = nullptr;
        ASSERT_EQ(m->CreateRendererById(&r, static_cast<DWORD>(wave)), S_OK);
        tKWFIOFORMAT* f = nullptr;
        ASSERT_EQ(r->GetFormat(&f), S_OK);
        // The format comes with a name already in it. Without the clearing, the end of a longer
        // old name would stay behind the new one, as the copy writes no terminator.
        std::fill(std::begin(f->name), std::end(f->name), 0);
        std::copy(text.begin(), text.end(), f->name);
        f->audio->wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        f->audio->wfx.nChannels = 2;
        f->audio->wfx.wBitsPerSample = 32;
        f->audio->wfx.nBlockAlign = 8;
        f->audio->wfx.nSamplesPerSec = rate;
        // Has to agree with the other fields: a frame is two channels of 4 bytes, the 8 in
        // nBlockAlign, so the rate times 8 is the bytes per second.
        f->audio->wfx.nAvgBytesPerSec = rate * 8;
        r->SetFormat(f);
        r->FreeFormat(f);
        ASSERT_EQ(m->SaveTemplate(r, nullptr, 0), S_OK);
        r->Release();
    }
    PublishRestrictions rules;
    const std::string xml = "<r>" + Enabled(kWave) + "</r>";
    ASSERT_EQ(Publish_ReadRestrictions(reinterpret_cast<const BYTE*>(xml.data()), static_cast<DWORD>(xml.size()), &rules),
              S_OK);
    std::vector<PublishQualityEntry> entries;
    LONG selected = -1;
    ASSERT_EQ(NetPub_FillQualityList(rules, FALSE, -1, &entries, &selected), S_OK);
    ASSERT_FALSE(entries.empty());
    // 9,216,000 / 1,024 is 9000 kbps. That this entry comes first also shows that the 192k
    // template was left out, since it would rank above it.
    EXPECT_EQ(entries[0].text, "Hi-Res 144k -- Best Quality (9000 kbps)");
    // The templates go: later tests see the built-in ones only.
    IKwRenderFileClass* r = nullptr;
    ASSERT_EQ(m->CreateRendererById(&r, static_cast<DWORD>(wave)), S_OK);
    EXPECT_EQ(m->DeleteTemplate(r, "Hi-Res 192k"), S_OK);
    EXPECT_EQ(m->DeleteTemplate(r, "Hi-Res 144k"), S_OK);
    r->Release();
}

TEST_F(PublishDialogTest, AChosenFileIsCheckedAgainstTheTargetsRange) {
    // 8,000 Hz 8-bit mono: 64,000 bits/s.
    const std::string wav = root + "/small.wav";
    ASSERT_TRUE(kwtest::SoxMake(wav, "-n -r 8000 -c 1 -b 8", "synth 0.5 sine 440"));
    const std::string text = root + "/notes.txt";
    std::ofstream(text) << "not a sound file at all\n";
    struct Case {
        const char* what;
        std::string xml, file;
        const char* message;  // null: passes
    };
    // The limits count 1,024 bits/s per kbps against the file's 64,000. A minimum of 72 is 73,728,
    // which is 9,728 more and still passes; 80 is 81,920, which is 17,920 more and is refused.
    // Above there is no such room: a maximum of 62 is 63,488, only 512 less, and the file is
    // turned away.
    const Case cases[] = {
        {"9,728 below the minimum passes", "<r>" + Enabled(kWave, "<minbitrate>72</minbitrate>") + "</r>", wav, nullptr},
        {"17,920 below the minimum (the maximum the kind's)",
         "<r><audiomedia><maxbitrate>100</maxbitrate></audiomedia>" + Enabled(kWave, "<minbitrate>80</minbitrate>") +
             "</r>",
         wav,
         "This file has a bitrate that is too low. Acme, where you want to publish allows files with bitrates of 80 - "
         "100 kbps"},
        {"just above the maximum",
         "<r>" + Enabled(kWave, "<minbitrate>10</minbitrate><maxbitrate>62</maxbitrate>") + "</r>", wav,
         "This file has a bitrate that is too high. Acme, where you want to publish allows files with bitrates of 10 - "
         "62 kbps for this media format."},
        {"equal bounds", "<r>" + Enabled(kWave, "<minbitrate>50</minbitrate><maxbitrate>50</maxbitrate>") + "</r>", wav,
         "allows files with bitrates of 50 kbps for this media format."},
        {"a disabled format",
         "<r><disabledformats><format><id>" + std::string(kWave) + "</id></format></disabledformats></r>", wav,
         "File is not the proper format for publishing."},
        {"a file no reader opens", "<r/>", text, "File is not the proper format for publishing."},
    };
    for (const Case& c : cases) {
        const std::string& xml = c.xml;
        PublishRestrictions rules;
        ASSERT_EQ(Publish_ReadRestrictions(reinterpret_cast<const BYTE*>(xml.data()), static_cast<DWORD>(xml.size()),
                                           &rules),
                  S_OK);
        shelltest::Boxes().clear();
        const HRESULT hr = NetPub_CheckFile(frame_, c.file.c_str(), rules, "Acme");
        // A file that passes gives S_OK and shows nothing; a refusal gives S_FALSE, not an error
        // code, with exactly one box.
        if (!c.message) {
            EXPECT_EQ(hr, S_OK) << c.what;
            EXPECT_TRUE(shelltest::Boxes().empty()) << c.what;
            continue;
        }
        EXPECT_EQ(hr, S_FALSE) << c.what;
        ASSERT_EQ(shelltest::Boxes().size(), 1u) << c.what;
        EXPECT_NE(shelltest::Boxes()[0].find(c.message), std::string::npos) << c.what << ": " << shelltest::Boxes()[0];
    }
}

}  // namespace

namespace {

// A user's steps in the publish dialog and the windows it opens, one per timer tick: a step
// returns true when it is done. The picture's pumping and the nested dialogs run the timer
// too, so a step runs once at a time.
std::vector<std::function<bool()>> g_steps;
// The step to run next. It reaches the size of g_steps only when each step has returned true,
// which PublishScripted checks at the end.
size_t g_stepAt = 0;

void CALLBACK ScriptedSteps(HWND, UINT, UINT_PTR, DWORD) {
    static bool inside = false;
    if (inside || g_stepAt >= g_steps.size()) return;
    inside = true;
    // A step that returns false is run again at the next tick, so it has to do nothing lasting
    // before it is sure that its window is there.
    if (g_steps[g_stepAt]()) ++g_stepAt;
    inside = false;
}

// Null both before the dialog opens and while it is hidden, so the steps can use the result as
// their test for being ready.
HWND PublishDialogWindow() {
    HWND d = FindWindowA(nullptr, "Publish to Acme");
    return d && IsWindowVisible(d) ? d : nullptr;
}

void Click(HWND dialog, int id) {
    // Posted, because a sent click would return only when the dialog it opens had closed. `inside`
    // would stay set for all that time, and the step meant for the opened dialog would not run.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

class PublishScriptTest : public PublishDialogTest {
protected:
    // Runs one publish with `steps` played by the timer. The steps may hold references to the
    // caller's locals, because the timer is stopped before this returns and nothing calls them
    // afterwards. The final check catches a dialog that closed before the script was through.
    HRESULT PublishScripted(std::vector<std::function<bool()>> steps) {
        g_steps = std::move(steps);
        g_stepAt = 0;
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, ScriptedSteps);
        const HRESULT hr = NetPub_PublishProject(frame_);
        KillTimer(nullptr, timer);
        EXPECT_EQ(g_stepAt, g_steps.size()) << "every step ran";
        return hr;
    }
};

// An empty project offers only another file; a chosen file is checked when OK is pressed: one
// outside the target's range keeps the dialog open, one inside goes to the wizard as it is.
TEST_F(PublishScriptTest, AChosenFileIsCheckedBeforeItIsPublished) {
    const std::string wav = root + "/Small Take.wav";
    ASSERT_TRUE(kwtest::SoxMake(wav, "-n -r 48000 -c 2 -b 24", "synth 0.5 sine 440"));  // 2,250 kbps
    // 48,000 x 2 x 24 is 2,304,000 bits/s or 2250 kbps, well above the maximum of 1400, so this
    // file is refused as too high.
    fake.restrictions = "<r>" + Enabled(kWave, "<minbitrate>700</minbitrate><maxbitrate>1400</maxbitrate>") + "</r>";
    // Each starts at the opposite of what is expected, so a step that did not run cannot make the
    // checks below pass.
    bool otherChosen = false, okEnabled = true, previewEnabled = true;
    std::string listed;
    EXPECT_EQ(PublishScripted({
                  [&] {
                      HWND d = PublishDialogWindow();
                      if (!d) return false;
                      otherChosen = IsDlgButtonChecked(d, 1135) == BST_CHECKED;
                      okEnabled = IsWindowEnabled(GetDlgItem(d, IDOK));
                      previewEnabled = IsWindowEnabled(GetDlgItem(d, 1274));
                      Click(d, 1082);
                      return true;
                  },
                  [&] {
                      HWND browse = FindWindowA(nullptr, "Browse for file");
                      if (!browse || !IsWindowVisible(browse)) return false;
                      // edt1 is the file name field of the common file dialog; the full path typed
                      // there chooses the file whatever folder is shown.
                      SetDlgItemTextA(browse, edt1, wav.c_str());
                      Click(browse, IDOK);
                      return true;
                  },
                  [&] {
                      HWND d = PublishDialogWindow();
                      // The browse window has to be gone first: the chosen name reaches the
                      // publish dialog only when that window has closed.
                      if (!d || FindWindowA(nullptr, "Browse for file")) return false;
                      char text[260] = "";
                      GetDlgItemTextA(d, 1078, text, sizeof text);
                      listed = text;
                      kwtest::SaveScreenPng(kwtest::ScreenshotDir("publish") + "/dialog955-file.png");
                      Click(d, IDOK);
                      return true;
                  },
                  [&] {
                      HWND d = PublishDialogWindow();
                      // Waits for the refusal's box, which proves that the check came on OK, then
                      // finds the dialog still open and cancels it. The cancel is what gives
                      // S_FALSE as the result.
                      if (!d || shelltest::Boxes().empty()) return false;
                      Click(d, IDCANCEL);
                      return true;
                  },
              }),
              S_FALSE);
    EXPECT_TRUE(otherChosen);
    EXPECT_FALSE(okEnabled);
    EXPECT_FALSE(previewEnabled);
    EXPECT_EQ(listed, "Small Take.wav");
    EXPECT_EQ(std::string(Prefs_Get()->openFolder), root) << "the chosen file's folder is the last open folder";
    ASSERT_EQ(shelltest::Boxes().size(), 1u);
    EXPECT_NE(shelltest::Boxes()[0].find("bitrate that is too high. Acme, where you want to publish allows files with "
                                         "bitrates of 700 - 1400 kbps"),
              std::string::npos)
        << shelltest::Boxes()[0];
    EXPECT_TRUE(fake.published.empty());

    // Inside the range: published as it is, and kept.
    shelltest::Boxes().clear();
    // The maximum of 2500 now lies above the file's 2250 kbps. The script below does not choose a
    // file again, so the dialog has to come up with the last one still chosen.
    fake.restrictions = "<r>" + Enabled(kWave, "<minbitrate>700</minbitrate><maxbitrate>2500</maxbitrate>") + "</r>";
    EXPECT_EQ(PublishScripted({[&] {
                  HWND d = PublishDialogWindow();
                  if (!d) return false;
                  Click(d, IDOK);
                  return true;
              }}),
              S_OK);
    ASSERT_EQ(fake.published.size(), 1u);
    // The wizard is given the user's own path and not a copy, so the check that the file still
    // exists afterwards guards the user's data.
    EXPECT_EQ(fake.published[0], wav);
    EXPECT_TRUE(fs::exists(wav)) << "a chosen file is never deleted";
    EXPECT_TRUE(shelltest::Boxes().empty());
}

// Preview renders at most four seconds from the middle of the project and opens the file with
// the desktop's program for it.
TEST_F(PublishScriptTest, PreviewRendersThePartAndOpensIt) {
    ASSERT_NE(MakeProject(), nullptr);
    // Only the 1378 kbps entry, 44,100 Hz 16-bit stereo, lies between 1300 and 1400, so the format
    // and the size expected below are settled by the range.
    fake.restrictions = "<r>" + Enabled(kWave, "<minbitrate>1300</minbitrate><maxbitrate>1400</maxbitrate>") + "</r>";
    // Stands in for the desktop's opener and records its calls, so no real player is started.
    FakeOpeners opener({"xdg-open"});
    EXPECT_EQ(PublishScripted({
                  [&] {
                      HWND d = PublishDialogWindow();
                      if (!d) return false;
                      Click(d, 1274);
                      return true;
                  },
                  [&] {
                      HWND d = PublishDialogWindow();
                      // The dialog is cancelled only when no background work is running, so that
                      // the preview's render is not cut off by the closing dialog.
                      if (!d || BgOps_IsBusy()) return false;
                      Click(d, IDCANCEL);
                      return true;
                  },
              }),
              S_FALSE);
    const auto calls = opener.Calls();
    ASSERT_EQ(calls.size(), 1u);
    // The program's name and one argument, the file to open.
    ASSERT_EQ(calls[0].size(), 2u);
    const std::string preview = calls[0][1];
    EXPECT_NE(preview.find("__@TempMedia@"), std::string::npos) << preview;
    std::ifstream f(preview, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(WaveFormatOf(bytes), "44100/2/16");
    // The whole two-second project: shorter than a preview.
    EXPECT_GE(bytes.size(), 2u * 176400);
    EXPECT_LT(bytes.size(), 2u * 176400 + 512);
    EXPECT_TRUE(fake.published.empty());
}

}  // namespace
