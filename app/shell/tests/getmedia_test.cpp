// "Get Media from the Web..." as a user reaches it: the program starts with a provider whose
// page is served on 127.0.0.1, the command opens the component's dialog, a click on the loop
// downloads it, and closing the dialog opens the loop as a track of the project.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/project/model/project.h"
#include "app/shell/netpubhost.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/metric.h"
#include "kwnetmedia/netmedia.h"
#include "netshared/providers.h"
#include "netshared/tests/zipfixture.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/pageview.h"
#include "testing/http/httpserver.h"

namespace fs = std::filesystem;

namespace {

// A short stereo 16-bit wave file.
std::string GetMediaWave() {
    // A frame is two 16-bit samples, 4 bytes, so 4410 frames make 17640 bytes, a tenth of a second
    // at 44100 Hz.
    const unsigned frames = 4410, bytes = frames * 4;
    std::string w = "RIFF";
    // RIFF fields are little-endian, so the lowest byte goes out first: 44100 (0xAC44) becomes 44
    // AC 00 00.
    auto put32 = [&](unsigned v) {
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [&](unsigned v) {
        for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The RIFF size leaves out its own 8-byte chunk header: 36 header bytes and 17640 of samples
    // give 17676, in a file of 17684.
    put32(36 + bytes);
    w += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    w += "data";
    put32(bytes);
    for (unsigned i = 0; i < frames; ++i) {
        // A sawtooth with a period of 100 frames, from -15000 up to 14700, so it stays within 16
        // bits. The mask keeps the two's complement pattern: -15000 is written as 0xC568.
        const int v = static_cast<int>((i % 100) * 300) - 15000;
        put16(static_cast<unsigned>(v) & 0xFFFF);
        put16(static_cast<unsigned>(v) & 0xFFFF);
    }
    return w;
}

std::unique_ptr<kwtest::HttpServer> g_getMediaServer;
// The timer callback is a lambda without captures, so its progress and the dialog it found are
// kept in globals.
int g_getMediaStep = 0;
HWND g_getMediaDialog = nullptr;

class GetMedia : public shelltest::RunningShell {
protected:
    void SeedSettings() override {
        const std::string root = kwtest::MakeTempDir("getmedia");
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        // Filled before the server exists, because the handler reads it through the captured
        // fixture.
        media = GetMediaWave();
        g_getMediaServer = std::make_unique<kwtest::HttpServer>([this](const kwtest::HttpRequest& r) {
            kwtest::HttpResponse resp;
            if (r.target == "/acme/") {
                resp.body =
                    "<html><head><title>Acme Loops</title></head><body>"
                    "<a href='get.php?filename=Loop1.WAV'>Loop one</a></body></html>";
            } else if (r.target == "/acme/get.php?filename=Loop1.WAV") {
                resp.body = media;
            } else {
                resp.status = 404;
            }
            return resp;
        });
        char folder[MAX_PATH];
        ASSERT_TRUE(ProviderList_Folder(folder, sizeof folder));
        // Built after the server has started, since the provider's URL comes from it.
        const std::string ini =
            "[PROVIDER]\nname=Acme\nURL=" + g_getMediaServer->Url("/acme/") + "\nmediaicon=acme.ico\n";
        // The name is appended without a separator, so the folder has to end in one. The temporary
        // stream closes at the end of the statement, leaving the archive complete on disk.
        std::ofstream(std::string(folder) + "acme.zip", std::ios::binary)
            << kwtest::MakeZip({{"KwMedia.ini", ini}, {"acme.ico", "icon"}});
        HKWMETRIC settings = nullptr, ids = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", 0x040000D7, "KwNetMedia"), S_OK);
        ASSERT_EQ(KwMetric_OpenSubKey(&ids, settings, kNetMediaProvidersSubKey), S_OK);
        KwSetMetricString(ids, 1, "acme|");
        KwMetric_Close(ids);
        // Refreshed today; the details panel shown, so the download goes to the media folder.
        SYSTEMTIME now{};
        GetSystemTime(&now);
        KwSetMetricBinary(settings, kSetLastRefresh, &now, sizeof now);
        KwSetMetric(settings, kSetDetailsShown, TRUE);
        KwMetric_Close(settings);
        NetPub_SetLibraryFolderForTests(KW_PROGRAM_DIR "/");
    }
    void TearDown() override {
        // The program goes down first, while its server still answers; the server goes before the
        // fixture its handler points into.
        RunningShell::TearDown();
        NetPub_SetLibraryFolderForTests(nullptr);
        g_getMediaServer.reset();
    }
    std::string media;
};

TEST_F(GetMedia, TheClickedLoopOpensAsATrack) {
    ASSERT_TRUE(NetPub_HasMediaComponent());
    tKWPROJECT* project = Project_GetCurrent();
    ASSERT_NE(project, nullptr);
    const LONG tracksBefore = Project_GetTrackCount(project);
    g_getMediaStep = 0;
    g_getMediaDialog = nullptr;
    // The user's part, while the dialog runs its own loop.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        // Ticks do nothing until the dialog exists; its handle is then kept for the later steps.
        if (!g_getMediaDialog) g_getMediaDialog = FindWindowA(nullptr, "Get Media from the Web - Acme");
        if (!g_getMediaDialog) return;
        HWND view = GetDlgItem(g_getMediaDialog, 501);
        char text[256] = "";
        switch (g_getMediaStep) {
            case 0:
                SendMessageA(view, PVM_GETTITLE, sizeof text, reinterpret_cast<LPARAM>(text));
                // Until the served page has loaded its title differs, and the next tick tries
                // again.
                if (std::string(text) != "Acme Loops") return;
                SendMessageA(view, PVM_FOLLOWLINK, 0, 0);
                // Posted, so the callback returns before the dialog handles the command.
                PostMessageA(g_getMediaDialog, WM_COMMAND, 605, 0);
                g_getMediaStep = 1;
                return;
            case 1:
                // The link asks for Loop1.WAV, but the caption, like the saved file, has the name
                // in lower case.
                if (HWND progress = FindWindowA(nullptr, "100% of loop1.wav Completed.")) {
                    kwtest::SaveWindowPng(progress, kwtest::ScreenshotDir("getmedia") + "/progress.png");
                    PostMessageA(progress, WM_COMMAND, IDCANCEL, 0);
                    g_getMediaStep = 2;
                }
                return;
            case 2:
                // The browser is pictured and closed only once the progress window is gone.
                if (FindWindowA(nullptr, "100% of loop1.wav Completed.")) return;
                kwtest::SaveWindowPng(g_getMediaDialog, kwtest::ScreenshotDir("getmedia") + "/browser.png");
                PostMessageA(g_getMediaDialog, WM_COMMAND, 1006, 0);
                g_getMediaStep = 3;
                return;
            default:
                return;
        }
    });
    PostMessageA(frame_, WM_COMMAND, 40131, 0);
    // Step 3 only means that the closing command was posted, so the wait also needs the window
    // destroyed.
    ASSERT_TRUE(shelltest::PumpUntil([] { return g_getMediaStep == 3 && !IsWindow(g_getMediaDialog); }));
    KillTimer(nullptr, timer);
    // The streamed text is evaluated only on failure, when the list has a first entry.
    EXPECT_TRUE(shelltest::Boxes().empty()) << shelltest::Boxes().front();
    // The loop is in the media folder, as served, and open as a new track.
    ASSERT_TRUE(shelltest::PumpUntil([&] { return Project_GetTrackCount(Project_GetCurrent()) > tracksBefore; }));
    // The wait above ends on any increase; this check rules out more than one new track.
    EXPECT_EQ(Project_GetTrackCount(Project_GetCurrent()), tracksBefore + 1);
    bool found = false;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(getenv("HOME")))) {
        if (e.path().filename() == "loop1.wav") {
            std::ifstream f(e.path(), std::ios::binary);
            // Compared byte for byte with what the server sent, so a truncated or altered download
            // fails.
            found = std::string(std::istreambuf_iterator<char>(f), {}) == media;
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
