// "Publish..." as a user reaches it: the program starts with a publishing target whose pages
// are served on 127.0.0.1 over https, the command renders the project, the publish wizard
// shows the target's page, its form's file goes up with the upload window showing progress,
// and the target's answer ends the wizard. The server receives the rendered file unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "app/shell/netpubhost.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/metric.h"
#include "kernel/media/chunks/summary.h"
#include "netshared/publishproviders.h"
#include "platform/dialog.h"
#include "platform/mmvirtual.h"
#include "platform/pageview.h"
#include "testing/http/httpserver.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace fs = std::filesystem;

namespace {

constexpr LONGLONG kPubBeat = 24576;

std::unique_ptr<kwtest::HttpServer> g_pubServer;
std::string g_pubRestrictions;
int g_pubStep = 0;
std::string g_pubShots;

std::string PubTitle(HWND view) {
    char t[256] = "";
    SendMessageA(view, PVM_GETTITLE, sizeof t, reinterpret_cast<LPARAM>(t));
    return t;
}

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

// The user's part while the wizard runs its own loops.
void CALLBACK PublishSteps(HWND, UINT, UINT_PTR, DWORD) {
    HWND wizard = FindWindowA(nullptr, "Publishing Wizard");
    if (!wizard) return;
    HWND view = GetDlgItem(wizard, 500);
    switch (g_pubStep) {
        case 0:
            if (PubTitle(view) != "Publish to Acme") return;
            if (HWND button = PubButton(view, "Publish")) {
                g_pubStep = 1;
                SendMessageA(view, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            }
            return;
        case 1: {
            HWND upload = FindWindowA(nullptr, "Uploading");
            for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); !upload && w; w = GetWindow(w, GW_HWNDNEXT)) {
                char t[512] = "";
                GetWindowTextA(w, t, sizeof t);
                if (std::string(t).find("Completed.") != std::string::npos) upload = w;
            }
            if (!upload || !IsWindowVisible(GetDlgItem(upload, 519))) return;
            kwtest::SaveScreenPng(g_pubShots + "/upload.png");
            g_pubStep = 2;
            PostMessageA(upload, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        case 2:
            if (PubTitle(view) != "Published") return;
            kwtest::SaveScreenPng(g_pubShots + "/answer.png");
            g_pubStep = 3;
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

class PublishCommand : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        Prefs_Get()->closeRenderDialogOnComplete = TRUE;
    }
    void SeedSettings() override {
        root = kwtest::MakeTempDir("publishcmd");
        g_pubRestrictions =
            "<mediarestrictions><audiomedia><maxfilesize>50000000</maxfilesize>"
            "<maxtimeduration>0:10:00</maxtimeduration></audiomedia></mediarestrictions>";
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ASSERT_TRUE(kwtest::MakeTestAuthority(root, &ca));
        setenv("VANTOREL_CA_BUNDLE", ca.caFile.c_str(), 1);
        g_pubServer = std::make_unique<kwtest::HttpServer>(
            [](const kwtest::HttpRequest& r) {
                kwtest::HttpResponse resp;
                resp.headers.push_back({"Content-Type", "text/html"});
                if (r.target == "/acme/publish") {
                    resp.body =
                        "<html><head><title>Publish to Acme</title></head><body><h2>Your song</h2>"
                        "<form method='post' enctype='multipart/form-data' action='upload'>"
                        "<input type='hidden' name='PublishWizardTakeOverFormPost' value='Yes'>"
                        "<input type='submit' value='Publish'></form></body></html>";
                } else if (r.target.rfind("/acme/restrict", 0) == 0) {
                    resp.headers[0].second = "text/xml";
                    resp.body = g_pubRestrictions;
                } else if (r.target == "/acme/upload") {
                    resp.headers[0].second = "text/plain";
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
        fs::create_directories(std::string(folder) + "acme");
        const std::string base = g_pubServer->Url("/acme/");
        std::ofstream(std::string(folder) + "acme/KwPublish.ini")
            << "[PROVIDER]\nshortname=acme\nlongname=Acme\n[URL]\nmediarestrictions=" << base
            << "restrict\npublishsetup=" << base << "setup\npublish=" << base
            << "publish\n[PROVIDER_IMAGE]\nbannerbitmap=b.bmp\npublishericon=i.bmp\n[TOOLBAR_BITMAP]\nupicon=u.bmp\n"
            << "hoticon=h.bmp\ndisicon=d.bmp\n";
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
    void TearDown() override {
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
        NetPub_SetLibraryFolderForTests(nullptr);
        g_pubServer.reset();
        unsetenv("VANTOREL_CA_BUNDLE");
    }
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
        BgOps_WaitUntilIdle();
        if (Event_Create(&e, p, t, 0, 4 * kPubBeat, 0, FALSE) != S_OK) return nullptr;
        Project_UpdateLength(p, TRUE);
        return p;
    }
    std::string root;
    kwtest::TestAuthority ca;
};

TEST_F(PublishCommand, TheRenderedProjectReachesTheTargetUnchanged) {
    ASSERT_TRUE(NetPub_HasPublishComponent());
    char target[260] = "";
    ASSERT_TRUE(NetPub_GetPublishTarget(target, sizeof target));
    EXPECT_STREQ(target, "Acme");
    // A two-second project with a title and an artist whose text holds a separator.
    tKWPROJECT* p = MakeProject();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(KwSummary_SetItem(&p->summary, FOURCC('I' | 'N' << 8 | 'A' << 16 | 'M' << 24), "Demo"), S_OK);
    ASSERT_EQ(KwSummary_SetItem(&p->summary, FOURCC('I' | 'A' << 8 | 'R' << 16 | 'T' << 24), "A\xC2\xA7" "B"), S_OK);
    EXPECT_EQ(NetPub_BuildMetadata(p), u"title\u00A7Demo\u00C4artist\u00A7AB\u00C4");

    g_pubStep = 0;
    g_pubShots = kwtest::ScreenshotDir("publish");
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, PublishSteps);
    PostMessageA(frame_, WM_COMMAND, 40129, 0);
    ASSERT_TRUE(shelltest::PumpUntil([] { return g_pubStep == 3 && !FindWindowA(nullptr, "Publishing Wizard"); }))
        << "step " << g_pubStep;
    KillTimer(nullptr, timer);
    EXPECT_TRUE(shelltest::Boxes().empty()) << shelltest::Boxes().front();

    // The restrictions were asked with the account's version document, the metadata posted.
    std::string metadata, upload;
    for (const kwtest::HttpRequest& r : g_pubServer->Requests()) {
        if (r.target == "/acme/publish") metadata = r.body;
        if (r.target == "/acme/upload") upload = r.body;
    }
    EXPECT_NE(metadata.find("<title>Demo</title><artist>AB</artist><engineer/><copyright/>"), std::string::npos)
        << metadata;
    const std::string rendered = NetPub_LastRenderedFile();
    ASSERT_FALSE(rendered.empty());
    std::ifstream f(rendered, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    ASSERT_GT(bytes.size(), 44u * 1000);
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    const size_t at = upload.find("name=\"FILE1\"");
    ASSERT_NE(at, std::string::npos);
    const size_t data = upload.find("\r\n\r\n", at) + 4;
    EXPECT_TRUE(upload.compare(data, bytes.size(), bytes) == 0) << "the rendered file arrives unchanged";
}

}  // namespace

namespace {

int g_setupStep = 0;

void CALLBACK SetupSteps(HWND, UINT, UINT_PTR, DWORD) {
    HWND wizard = FindWindowA(nullptr, "Publishing Accounts");
    if (!wizard) return;
    HWND view = GetDlgItem(wizard, 500);
    if (g_setupStep != 0 || PubTitle(view) != "Acme accounts") return;
    kwtest::SaveScreenPng(g_pubShots + "/setup.png");
    g_setupStep = 1;
    // The page reports a new account, then ends the wizard.
    for (const char* text : {"Create", "Done"}) {
        for (int i = 0, n = static_cast<int>(SendMessageA(view, PVM_GETLINKCOUNT, 0, 0)); i < n; ++i) {
            PageViewLink link{};
            SendMessageA(view, PVM_GETLINK, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&link));
            if (std::string(link.text) == text) SendMessageA(view, PVM_FOLLOWLINK, static_cast<WPARAM>(i), 0);
        }
    }
}

class SetupCommand : public PublishCommand {
protected:
    void SeedSettings() override {
        PublishCommand::SeedSettings();
        setupServer = std::make_unique<kwtest::HttpServer>(
            [](const kwtest::HttpRequest& r) {
                kwtest::HttpResponse resp;
                resp.headers.push_back({"Content-Type", "text/html"});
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
        std::ofstream(std::string(folder) + "acme/KwPublish.ini")
            << "[PROVIDER]\nshortname=acme\nlongname=Acme\n[URL]\nmediarestrictions=" << base
            << "restrict\npublishsetup=" << base << "setup\npublish=" << base
            << "publish\n[PROVIDER_IMAGE]\nbannerbitmap=b.bmp\npublishericon=i.bmp\n[TOOLBAR_BITMAP]\nupicon=u.bmp\n"
            << "hoticon=h.bmp\ndisicon=d.bmp\n";
    }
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
    for (const kwtest::HttpRequest& r : setupServer->Requests())
        listed = listed || r.body.find("<accountlist><account>alice</account></accountlist>") != std::string::npos;
    EXPECT_TRUE(listed);
    HKWMETRIC settings = nullptr;
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", 0x040000D7, "KwPublish"), S_OK);
    PublishProvider acme;
    acme.id = "acme";
    ASSERT_EQ(PublishProvider_LoadAccounts(settings, &acme), S_OK);
    KwMetric_Close(settings);
    ASSERT_EQ(PublishProvider_AccountCount(acme), 2);
    EXPECT_STREQ(PublishProvider_AccountPassword(acme, "bob"), "NO PASSWORD");
}

// Without the publishing component neither component is there, and the commands say so.
class NoComponents : public shelltest::RunningShell {
protected:
    void SeedSettings() override {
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
    char target[260] = "x";
    EXPECT_FALSE(NetPub_GetPublishTarget(target, sizeof target));
    EXPECT_STREQ(target, "");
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
    const int stride = (w * 3 + 3) / 4 * 4;
    const uint32_t size = 54 + static_cast<uint32_t>(stride * h);
    std::string f(size, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    f[26] = 1;
    f[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = colour(x, h - 1 - y);
            const size_t at = 54 + static_cast<size_t>(y * stride + x * 3);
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
        if (x == 11 || x == 28 || y == 11 || y == 27) return 0x202020;
        return x < 20 ? 0xD02020 : 0x2020D0;
    });
    DWORD cell[18 * 17];
    ASSERT_TRUE(NetPub_MakeButtonCell((dir + "/big.bmp").c_str(), cell));
    EXPECT_EQ(cell[0], 0x202020u) << "the cell starts at the picture's (11, 11)";
    EXPECT_EQ(cell[17 + 16 * 18], 0x202020u) << "and ends at (28, 27)";
    EXPECT_EQ(cell[1 + 1 * 18], 0xD02020u);
    EXPECT_EQ(cell[16 + 1 * 18], 0x2020D0u);
    std::vector<uint32_t> shot;
    for (int y = 0; y < 17 * 8; ++y)
        for (int x = 0; x < 18 * 8; ++x) shot.push_back(0xFF000000u | cell[(y / 8) * 18 + x / 8]);
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("publish") + "/button-big.png", shot, 18 * 8, 17 * 8));
    // 10 x 10: centred on magenta.
    WritePictureBmp(dir + "/small.bmp", 10, 10, [](int, int) -> uint32_t { return 0x20A020; });
    ASSERT_TRUE(NetPub_MakeButtonCell((dir + "/small.bmp").c_str(), cell));
    EXPECT_EQ(cell[0], 0xFF00FFu);
    EXPECT_EQ(cell[17 + 16 * 18], 0xFF00FFu);
    EXPECT_EQ(cell[4 + 3 * 18], 0x20A020u) << "the picture starts at (4, 3)";
    EXPECT_EQ(cell[3 + 3 * 18], 0xFF00FFu);
    EXPECT_EQ(cell[13 + 12 * 18], 0x20A020u);
    EXPECT_EQ(cell[14 + 12 * 18], 0xFF00FFu);
    // Nothing but regular picture files is read.
    const std::string fifo = dir + "/pipe.bmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir + "/text.bmp") << "BM not a picture at all, but long enough to look like a header......";
    for (const std::string& bad : {fifo, std::string("/dev/zero"), dir, dir + "/text.bmp", dir + "/missing.bmp"})
        EXPECT_FALSE(NetPub_MakeButtonCell(bad.c_str(), cell)) << bad;
}

}  // namespace

namespace {

// The target's limits: a project longer than it takes is refused before rendering, a rendered
// file larger than it takes is refused and its temporary deleted; nothing is uploaded.
TEST_F(PublishCommand, TheTargetsLimitsAreKept) {
    ASSERT_NE(MakeProject(), nullptr);
    struct Case {
        const char* what;
        const char* limits;
        const char* message;
    };
    const Case cases[] = {
        {"too long", "<maxtimeduration>0:00:01</maxtimeduration>", "The project is too long."},
        {"too large", "<maxfilesize>1000</maxfilesize>", "Your selection is too large for publishing."},
    };
    for (const Case& c : cases) {
        g_pubRestrictions = std::string("<mediarestrictions><audiomedia>") + c.limits + "</audiomedia></mediarestrictions>";
        shelltest::Boxes().clear();
        EXPECT_EQ(NetPub_PublishProject(frame_), E_ABORT) << c.what;
        ASSERT_EQ(shelltest::Boxes().size(), 1u) << c.what;
        EXPECT_NE(shelltest::Boxes()[0].find(c.message), std::string::npos) << shelltest::Boxes()[0];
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
    std::ofstream(dir + "/secret") << "123";
    struct Case {
        const char* what;
        std::string xml;
        LONGLONG size, duration;
    };
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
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
        LONGLONG size = -1, duration = -1;
        NetPub_ReadPublishLimits(reinterpret_cast<const BYTE*>(c.xml.data()), static_cast<DWORD>(c.xml.size()), FALSE,
                                 &size, &duration);
        EXPECT_EQ(size, c.size) << c.what;
        EXPECT_EQ(duration, c.duration) << c.what;
    }
}

}  // namespace
