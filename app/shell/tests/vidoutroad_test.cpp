// The video output driver library in the running program, as a user meets it: the program's
// start-up finds the library in its "Video Hardware Drivers" folder, Preferences > Video lists
// its devices, and choosing the DV device shows the device's own page (format, sync offset, the
// library's picture; F1 over the sync offset opens the library's help). A project whose video
// plays with External Monitor on goes out to the virtual DV deck, which writes every frame it
// receives to a raw DV file: the file's frames decode, follow the play in order, and the file's
// frame halfway through the play matches the film's frame the preview sent as it (PSNR
// printed). Screenshots are kept to be looked at. Skipped without ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/shell/tests/shellrig.h"
#include "app/shell/videopane.h"
#include "app/trackview/trackview.h"
#include "app/video/videodrv.h"
#include "app/video/videopreview.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/tests/fakeopener.h"
#include "platform/clock.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dshowgraph.h"
#include "platform/mmvirtual.h"
#include "platform/prsht.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace vidoutroad {
namespace {

using shelltest::PumpUntil;

constexpr UINT kCmdViewVideo = 40414;
constexpr UINT kCmdPreferences = 40591;
constexpr char kDvDevice[] = "OHCI Compliant IEEE 1394/DV";
constexpr char kDvClassId[] = "{99ABF7F7-8D5E-42B8-9352-6C1FD5B91E29}";
// The film: 300 frames of 320 x 240 at 30 a second, a red ramp across and a green ramp down, on
// which frame n shows the cell n of a 20 x 15 grid (16 x 16 pixels each) in white.
constexpr int kFilmFrames = 300;
constexpr int kDvWidth = 720, kDvHeight = 480, kDvFrameBytes = 120000;

// Steps run one by one from a timer while the preferences sheet's modal loop runs.
std::vector<std::function<void()>> g_sheetSteps;
void CALLBACK RunSheetStep(HWND, UINT, UINT_PTR id, DWORD) {
    if (g_sheetSteps.empty()) {
        KillTimer(nullptr, id);
        return;
    }
    HWND sheet = GetActiveWindow();
    if (!sheet || !SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) return;  // not shown yet
    auto step = g_sheetSteps.front();
    g_sheetSteps.erase(g_sheetSteps.begin());
    step();
}

// The first window below `parent` with that control id and, when given, that class.
HWND FindControl(HWND parent, int id, const char* className = nullptr) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char name[64] = {};
        GetClassNameA(c, name, sizeof name);
        if (GetDlgCtrlID(c) == id && (!className || std::string(name) == className)) return c;
        if (HWND inner = FindControl(c, id, className)) return inner;
    }
    return nullptr;
}

// In one read: the decoded frames run to tens of megabytes.
std::vector<BYTE> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<BYTE> data(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    return data;
}

class VideoOutRoad : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        folder = kwtest::MakeTempDir("vidoutroad");
        deckFile = folder + "/deck.dv";
        // A DV deck on the 1394 bus before the program starts: it writes what it receives.
        ASSERT_TRUE(VirtualDV_Configure(("output=file:" + deckFile).c_str()));
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        Prefs_Get()->videoSeekScrubUpdateInterval = 0;
        Prefs_Get()->videoPreviewShowStatusbar = FALSE;
        Prefs_Get()->videoPreviewShowToolbar = TRUE;
    }
    void TearDown() override {
        Prefs_Get()->enableExternalMonitor = FALSE;
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
        VirtualDV_Configure("");
    }
    // The film as the project's video.
    void UseFilm() {
        film = folder + "/Grid Film.mkv";
        // The ramps made once and repeated; the white cell laid over each frame at its time.
        const std::string cell = "round(t*30)";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=320x240:r=30:d=1,geq=r='X*255/319':g='Y*255/239':b=64,"
            "trim=end_frame=1,loop=loop=" + std::to_string(kFilmFrames - 1) + ":size=1:start=0,setpts=N/30/TB[bg];"
            "color=white:s=16x16:r=30[box];[bg][box]overlay=x='mod(" + cell + ",20)*16':y='floor(" + cell +
            "/20)*16':eval=frame:shortest=1,format=gbrp\" -frames:v " + std::to_string(kFilmFrames) +
            " -c:v ffv1 -pix_fmt gbrp " + kwtest::Quote(film) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, film.c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(
            Project_SetVideoFromMedia(p, m, 0, Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr, nullptr, FALSE),
            0);
        kwtest::PumpMessages();
    }
    // The film's frame n, fitted into the DV picture as the device fits square pixels into
    // NTSC DV (704 x 480 between black columns of 8), as 24-bit RGB.
    std::vector<BYTE> Reference(int n) {
        const std::string raw = folder + "/reference.rgb";
        EXPECT_TRUE(kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(film) + " -vf 'select=eq(n\\," +
                                    std::to_string(n) + "),scale=704:480:flags=bicubic,pad=720:480:8:0' " +
                                    "-frames:v 1 -f rawvideo -pix_fmt rgb24 " + kwtest::Quote(raw)));
        return ReadFile(raw);
    }
    // Which of the film's frames a decoded DV frame shows: the grid cell that is white.
    static int FilmFrameOf(const BYTE* rgb) {
        int best = -1, bestBlue = 0;
        for (int cell = 0; cell < kFilmFrames; ++cell) {
            const int x = 8 + int((cell % 20 * 16 + 8) * 2.2), y = (cell / 20 * 16 + 8) * 2;
            const int blue = rgb[(size_t(y) * kDvWidth + size_t(x)) * 3 + 2];
            if (blue > bestBlue) best = cell, bestBlue = blue;
        }
        return bestBlue > 200 ? best : -1;
    }
    static double Psnr(const BYTE* a, const BYTE* b, size_t bytes) {
        double sum = 0;
        for (size_t i = 0; i < bytes; ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
        const double mse = sum / double(bytes);
        return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
    }
    VideoOutputDevice* DvRecord() {
        for (LONG i = 0; i < VideoDrv_CountDevices(VideoDrv_Manager()); ++i) {
            VideoOutputDevice* d = VideoDrv_GetDevice(VideoDrv_Manager(), i);
            char name[kVideoDeviceNameChars] = {};
            VideoDrv_GetDeviceName(d, name, sizeof name);
            if (std::string(name) == kDvDevice) return d;
        }
        return nullptr;
    }

    std::string folder, deckFile, film;
};

TEST_F(VideoOutRoad, PreferencesListTheLibrarysDevicesAndShowTheDvPage) {
    // The start-up loaded the library: its two devices (the third row makes none), the DV one
    // present because the deck is on the bus.
    ASSERT_EQ(VideoDrv_CountDevices(VideoDrv_Manager()), 2);
    VideoOutputDevice* dv = DvRecord();
    ASSERT_NE(dv, nullptr);
    DWORD flags = 0;
    VideoDrv_GetDeviceId(dv, &flags);
    EXPECT_EQ(flags & (VDEV_CHECKPRESENCE | VDEV_FLAG1 | VDEV_AVAILABLE), VDEV_CHECKPRESENCE | VDEV_FLAG1 | VDEV_AVAILABLE);

    std::vector<std::string> items;
    std::string format, offset, helpCall;
    LRESULT position = -1;
    int thumbPixels = 0;
    const std::string shots = kwtest::ScreenshotDir("vidoutroad");
    auto page = [] { return reinterpret_cast<HWND>(SendMessageA(GetActiveWindow(), PSM_GETCURRENTPAGEHWND, 0, 0)); };
    g_sheetSteps = {// Preferences opens on its first page: the user goes to the Video tab.
                    [] {
                        HWND sheet = GetActiveWindow();
                        HWND tabs = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
                        const LRESULT n = SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0);
                        for (LRESULT i = 0; i < n; ++i) {
                            char text[64] = {};
                            TCITEMA item{};
                            item.mask = TCIF_TEXT;
                            item.pszText = text;
                            item.cchTextMax = sizeof text;
                            SendMessageA(tabs, TCM_GETITEMA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
                            if (std::string(text) == "Video") SendMessageA(sheet, PSM_SETCURSEL, WPARAM(i), 0);
                        }
                    },
                    [&] {
                        HWND combo = GetDlgItem(page(), kPrefsIdVideoDevice);
                        const LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
                        for (LRESULT i = 0; i < n; ++i) {
                            char text[128] = {};
                            SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
                            items.emplace_back(text);
                            if (items.back() == kDvDevice) SendMessageA(combo, CB_SETCURSEL, WPARAM(i), 0);
                        }
                        SendMessageA(page(), WM_COMMAND, MAKEWPARAM(kPrefsIdVideoDevice, CBN_SELCHANGE),
                                     reinterpret_cast<LPARAM>(combo));
                    },
                    [&] {
                        // The device's own page, in the Video page's site.
                        HWND bar = FindControl(page(), 1013, "Extmon_Trackbar_Class");
                        HWND combo = bar ? GetDlgItem(GetParent(bar), 2003) : nullptr;
                        if (!combo) return;
                        char text[64] = {};
                        SendMessageA(combo, CB_GETLBTEXT, WPARAM(SendMessageA(combo, CB_GETCURSEL, 0, 0)),
                                     reinterpret_cast<LPARAM>(text));
                        format = text;
                        GetDlgItemTextA(GetParent(bar), 1015, text, sizeof text);
                        offset = text;
                        position = SendMessageA(bar, KWCM_GETPOS, 0, 0);
                    },
                    [&] {
                        kwtest::SaveScreenPng(shots + "/video_page_dv_device.png");
                        // The trackbar as drawn: its thumb's black frame.
                        HWND bar = FindControl(page(), 1013, "Extmon_Trackbar_Class");
                        std::vector<uint32_t> px;
                        int w = 0, h = 0;
                        if (bar && kwplat::WinReadWindowPixels(bar, px, w, h))
                            for (uint32_t c : px) thumbPixels += (c & 0xFFFFFF) == 0;
                        // F1 over the sync offset: the library's own help.
                        FakeOpeners fake({"xdg-open"});
                        SetFocus(bar);
                        kwplat::WinInjectKey(VK_F1, true, GetTickCount());
                        kwplat::WinInjectKey(VK_F1, false, GetTickCount() + 10);
                        std::vector<std::vector<std::string>> calls;
                        for (int i = 0; i < 500 && calls.empty(); ++i) {
                            kwtest::PumpMessages();
                            calls = fake.Calls();
                            if (calls.empty()) Sleep(10);
                        }
                        if (!calls.empty() && calls[0].size() == 2) helpCall = calls[0][1];
                    },
                    [] { SendMessageA(GetActiveWindow(), PSM_PRESSBUTTON, PSBTN_OK, 0); }};
    SetTimer(nullptr, 0, 30, RunSheetStep);
    Command(kCmdPreferences);
    EXPECT_TRUE(g_sheetSteps.empty());
    // The page lists the devices the preview can feed: the full-screen draw device, which takes
    // only frames composed in its own format, is left out.
    EXPECT_EQ(items, (std::vector<std::string>{"(None)", kDvDevice}));
    EXPECT_EQ(format, "NTSC DV");
    EXPECT_EQ(offset, "4");
    EXPECT_EQ(position, 4);
    EXPECT_GT(thumbPixels, 10) << "the sync offset's trackbar shows no thumb";
    EXPECT_TRUE(helpCall.ends_with("/Video Hardware Drivers/vidoutdrv.chm")) << helpCall;
    // OK keeps the choice: the DV device is the external monitor.
    EXPECT_STREQ(Prefs_Get()->externalMonitorDeviceGUID, kDvClassId);
    EXPECT_EQ(VideoDrv_GetDevice(VideoDrv_Manager(), VideoDrv_Manager()->selected), dv);
}

TEST_F(VideoOutRoad, APlayingProjectGoesOutToTheDvDeck) {
    UseFilm();
    if (HasFatalFailure()) return;
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    ASSERT_NE(hooks->selectExternalMonitor, nullptr);
    hooks->selectExternalMonitor(kDvClassId, TRUE);
    Command(kCmdViewVideo);
    VideoPreviewPane* f = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        f = VideoPreview_GetPane();
        return f && f->frameShown && f->outputWindow && IsWindowVisible(f->outputWindow);
    }));
    // External Monitor on: the frame at the cursor reaches the deck.
    SendMessageA(f->transportBar, WM_COMMAND, kVpCmdExternalMonitor, 0);
    ASSERT_TRUE(Prefs_Get()->enableExternalMonitor);
    ASSERT_TRUE(PumpUntil([] { return VirtualDV_FramesReceived() > 0; }))
        << "the device failed to open: " << VideoDrv_IsFailed(DvRecord());
    const LONG latency = VideoDrv_GetLatency(DvRecord());
    EXPECT_EQ(latency, 4);

    // Play, the sound card's clock moved by hand a frame at a time, until the deck has taken 64
    // frames or the play is halfway through the film (far from its end, which a slow step could
    // otherwise pass). Each step waits for the preview to send a frame for the new
    // time (its sync offset ahead) and for the deck to take it, with a bound that only ends a
    // failing run. The preview keeps to the play's time and leaves out the frames it has no
    // time for, so how many reach the deck depends on the machine's speed: what is checked
    // below is what the deck took, not how much.
    SetFocus(context_->trackViewWindow);
    kwplat::WinInjectKey(VK_SPACE, true, 1000);
    kwplat::WinInjectKey(VK_SPACE, false, 1005);
    ASSERT_TRUE(PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    WAVEFORMATEX card{};
    ASSERT_TRUE(VirtualAudio_CaptureFormat(&card));
    const DWORD oneFrame = card.nSamplesPerSec / 30;
    IKwAXVideoPreview* preview = f->preview[0];
    ASSERT_TRUE(PumpUntil([&] {
        const LONGLONG sent = VideoPreview_LastShownFrame(preview), taken = VirtualDV_FramesReceived();
        VirtualAudio_Advance(oneFrame);
        for (int i = 0; i < 500; ++i) {
            kwtest::PumpMessages();
            if (VideoPreview_LastShownFrame(preview) != sent && VirtualDV_FramesReceived() != taken) break;
            Sleep(10);
        }
        return VirtualDV_FramesReceived() >= 64 || VideoPreview_LastShownFrame(preview) >= kFilmFrames / 2;
    })) << VideoPreview_LastShownFrame(preview);
    kwplat::WinInjectKey(VK_SPACE, true, 2000);
    kwplat::WinInjectKey(VK_SPACE, false, 2005);
    ASSERT_TRUE(PumpUntil([] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying();
    }));
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("vidoutroad") + "/played_to_deck.png"));
    // Off again: the device closes and the deck its file.
    SendMessageA(f->transportBar, WM_COMMAND, kVpCmdExternalMonitor, 0);
    ASSERT_FALSE(Prefs_Get()->enableExternalMonitor);
    // The device stops on its own thread: read the deck's file once the deck has taken its last
    // frame and the file holds every frame it took.
    ASSERT_TRUE(PumpUntil([&] {
        const LONGLONG taken = VirtualDV_FramesReceived();
        for (int i = 0; i < 10; ++i) {
            kwtest::PumpMessages();
            Sleep(10);
        }
        std::error_code error;
        const auto size = std::filesystem::file_size(deckFile, error);
        return !error && taken == VirtualDV_FramesReceived() && size == uintmax_t(taken) * kDvFrameBytes;
    }));

    const std::vector<BYTE> dv = ReadFile(deckFile);
    EXPECT_EQ(dv.size() % kDvFrameBytes, 0u);
    EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,"
                                 "r_frame_rate -of csv=p=0 " + kwtest::Quote(deckFile)),
              "dvvideo,720,480,30000/1001");
    const std::string raw = folder + "/deck.rgb";
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(deckFile) +
                                " -f rawvideo -pix_fmt rgb24 " + kwtest::Quote(raw)));
    const std::vector<BYTE> frames = ReadFile(raw);
    const size_t frameBytes = size_t(kDvWidth) * kDvHeight * 3;
    ASSERT_EQ(frames.size(), dv.size() / kDvFrameBytes * frameBytes);
    // Which film frame each DV frame carries: the cursor's frame 0 before and after, and while
    // playing the film's frames in order, from the sync offset on (the preview leaves out the
    // frames it has no time for and sends a frame again when the card's clock corrects its
    // estimate back within that frame, but never goes back).
    std::vector<int> shown;
    std::string sequence;
    for (size_t k = 0; k * frameBytes < frames.size(); ++k) {
        shown.push_back(FilmFrameOf(frames.data() + k * frameBytes));
        sequence += std::to_string(shown.back()) + " ";
    }
    size_t first = 0;
    while (first < shown.size() && shown[first] == 0) ++first;
    size_t end = first;
    while (end < shown.size() && shown[end] > 0) ++end;
    ASSERT_LT(first, shown.size()) << sequence;
    EXPECT_GE(shown[first], latency) << sequence;
    for (size_t k = first + 1; k < end; ++k) EXPECT_GE(shown[k], shown[k - 1]) << sequence;
    for (size_t k = end; k < shown.size(); ++k) EXPECT_EQ(shown[k], 0) << sequence;
    // Frames of the play, however few a loaded machine let through, and the play moved on.
    ASSERT_GE(end - first, 4u) << sequence;
    EXPECT_GT(shown[end - 1], shown[first]) << sequence;
    // The deck's frame halfway through the play, against the preview's frame of the film it
    // carries, fitted the same way.
    const size_t middle = first + (end - first) / 2;
    const int film = shown[middle];
    const std::vector<BYTE> reference = Reference(film);
    ASSERT_EQ(reference.size(), frameBytes);
    const double psnr = Psnr(frames.data() + middle * frameBytes, reference.data(), frameBytes);
    std::printf("The deck's frame %zu carries the film's frame %d: PSNR %.1f dB against it (%s)\n", middle, film, psnr,
                sequence.c_str());
    EXPECT_GT(psnr, 30.0);
    EXPECT_TRUE(kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(deckFile) + " -vf 'select=eq(n\\," +
                                std::to_string(middle) + ")' -frames:v 1 " +
                                kwtest::Quote(kwtest::ScreenshotDir("vidoutroad") + "/deck_frame_playing.png")));
    // The black columns at the sides.
    const BYTE* picture = frames.data() + middle * frameBytes;
    int sides = 0;
    for (int y = 0; y < kDvHeight; y += 16)
        for (int x : {1, 5, 714, 718}) sides = std::max<int>(sides, picture[(size_t(y) * kDvWidth + size_t(x)) * 3 + 1]);
    EXPECT_LT(sides, 24);
}

}  // namespace
}  // namespace vidoutroad
