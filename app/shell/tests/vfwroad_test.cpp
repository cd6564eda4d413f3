// The full-screen draw device fed by the running program, on a virtual X display with the SDL
// back end: the preferences the program starts with choose "Video for Windows Standard" as the
// external monitor, the device is set to take uncompressed frames, and a project whose video
// plays with External Monitor on is shown full screen by the draw handler. While playing the
// screen shows a frame of the play; stopped, the frame the preview sent last (which grid cell is
// white, and PSNR against the film's frame at the preview's size, printed). This file is a
// program of its own whose display is up before the program's start-up makes its first window.
// Skipped without Xvfb, xdpyinfo, ImageMagick and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/videolist.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/shell/shell.h"
#include "app/shell/tests/e2erig.h"
#include "app/shell/tests/shellrig.h"
#include "app/shell/videopane.h"
#include "app/video/videodrv.h"
#include "app/video/videopreview.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/metric.h"
#include "kernel/imaging/kwimaging.h"
#include "platform/mmvirtual.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

// SDL's start under X leaves the session bus library's buffers; and SDL keeps storage for each
// thread that calls it (here the preview's render thread, which opens the draw handler), freed
// only for the threads SDL itself started.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
}

namespace vfwroad {
namespace {

using shelltest::PumpUntil;

constexpr UINT kCmdViewVideo = 40414;
constexpr char kDrawDevice[] = "Video for Windows Standard";
constexpr char kDrawClassId[] = "{8637B6A2-792E-4DA4-BDAD-40BB5A36F0DD}";
// The film, in the draw device's own size: 90 frames of 720 x 486 at 30 a second, a red ramp
// across and a green ramp down, on which frame n shows the cell n of a 20 x 15 grid (36 x 32
// pixels each) in white.
constexpr int kFilmFrames = 90, kWidth = 720, kHeight = 486;

e2etest::Display* g_display = nullptr;

// Registered before the program's environment (this file comes first in the program).
[[maybe_unused]] ::testing::Environment* const kDisplayEnvironment = ::testing::AddGlobalTestEnvironment(
    new e2etest::DisplayEnvironment(&g_display, {"Xvfb", "xdpyinfo", "import", "convert", "ffmpeg"}));

std::vector<BYTE> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<BYTE> data(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    return data;
}

// Which of the film's frames a 720 x 486 RGB picture shows: the grid cell that is white.
int FilmFrameOf(const std::vector<BYTE>& rgb) {
    int best = -1, bestBlue = 0;
    for (int cell = 0; cell < 300 && rgb.size() == size_t(kWidth) * kHeight * 3; ++cell) {
        const int x = cell % 20 * 36 + 18, y = cell / 20 * 32 + 16;
        const int blue = rgb[(size_t(y) * kWidth + size_t(x)) * 3 + 2];
        if (blue > bestBlue) best = cell, bestBlue = blue;
    }
    return bestBlue > 200 ? best : -1;
}

double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    const double mse = sum / double(a.size());
    return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

class VfwRoad : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!g_display) GTEST_SKIP() << "no virtual display (Xvfb, xdpyinfo, ImageMagick and ffmpeg are needed)";
        if (std::string(kwplat::WinBackendName()) != "sdl") GTEST_SKIP() << "the back end was chosen before";
        folder = kwtest::MakeTempDir("vfwroad");
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        Prefs_Get()->videoSeekScrubUpdateInterval = 0;
    }
    void TearDown() override {
        if (g_display) {
            Prefs_Get()->enableExternalMonitor = FALSE;
            RunningShell::TearDown();
            MediaPool_DestroyGlobal();
            VirtualAudio_Configure("");
        }
    }
    // The preferences the program starts with: the draw device is the external monitor.
    void SeedSettings() override {
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
        KwSetMetric(settings, 10000, static_cast<LONG>(kPrefsVersion));  // this release's settings
        KwSetMetricString(settings, 10311, kDrawClassId);                // "External Monitor Device GUID"
        KwMetric_Close(settings);
    }
    void UseFilm() {
        film = folder + "/Grid Film.mkv";
        const std::string cell = "round(t*30)";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=720x486:r=30:d=1,geq=r='X*255/719':g='Y*255/485':b=64,"
            "trim=end_frame=1,loop=loop=" +
            std::to_string(kFilmFrames - 1) +
            ":size=1:start=0,setpts=N/30/TB[bg];"
            "color=white:s=36x32:r=30[box];[bg][box]overlay=x='mod(" +
            cell + ",20)*36':y='floor(" + cell + "/20)*32':eval=frame:shortest=1,format=gbrp\" -frames:v " +
            std::to_string(kFilmFrames) + " -c:v ffv1 -pix_fmt gbrp " + kwtest::Quote(film) + " >/dev/null 2>&1";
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
    // The film's frame n scaled to w x h and back, as 24-bit RGB.
    std::vector<BYTE> Reference(int n, int w, int h) {
        const std::string raw = folder + "/reference.rgb";
        EXPECT_TRUE(kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(film) + " -vf 'select=eq(n\\," +
                                    std::to_string(n) + "),scale=" + std::to_string(w) + ":" + std::to_string(h) +
                                    ":flags=bilinear,scale=720:486:flags=bilinear' -frames:v 1 -f rawvideo "
                                    "-pix_fmt rgb24 " +
                                    kwtest::Quote(raw)));
        return ReadFile(raw);
    }
    // The display taken into `shot`, and the picture on it (1280 x 800: the picture fills its
    // height, 1185 pixels wide from x 47) at the film's size. The bands beside it are black.
    std::vector<BYTE> Screen(const std::string& shot) {
        EXPECT_TRUE(g_display->Run("import -window root " + kwtest::Quote(shot)));
        const std::string sides = kwtest::ToolOutput("convert " + kwtest::Quote(shot) +
                                                     " -crop 40x800+0+0 +repage -format '%[fx:int(255*maxima)]' info:");
        EXPECT_LT(std::atoi(sides.c_str()), 16) << sides;
        const std::string raw = folder + "/screen.rgb";
        EXPECT_TRUE(kwtest::RunTool("convert " + kwtest::Quote(shot) +
                                    " -crop 1185x800+47+0 +repage -resize 720x486! "
                                    "-depth 8 rgb:" +
                                    kwtest::Quote(raw)));
        std::vector<BYTE> screen = ReadFile(raw);
        EXPECT_EQ(screen.size(), size_t(kWidth) * kHeight * 3);
        return screen;
    }
    std::string folder, film;
};

TEST_F(VfwRoad, APlayingProjectIsShownFullScreenByTheDrawDevice) {
    // The start-up loaded the drivers and selected the device the preferences name.
    VideoOutputManager* manager = VideoDrv_Manager();
    VideoOutputDevice* draw = VideoDrv_GetDevice(manager, manager->selected);
    ASSERT_NE(draw, nullptr);
    char name[kVideoDeviceNameChars] = {};
    VideoDrv_GetDeviceName(draw, name, sizeof name);
    ASSERT_STREQ(name, kDrawDevice);
    // Its page's "Uncompressed" choice, applied as the page applies it.
    const DWORD uncompressed[5] = {0, 0, DWORD('D') | DWORD('I') << 8 | DWORD('B') << 16 | DWORD(' ') << 24, 0, 0};
    ASSERT_EQ(VideoDrv_SetDeviceSettings(draw, uncompressed), S_OK);

    UseFilm();
    if (HasFatalFailure()) return;
    // The preview unstretched (at the video's own size) and the project's video in 24-bit
    // frames: the device's own format, which the preview passes to it as the frames are read.
    Prefs_Get()->videoPreviewStretchMode = 0;
    Command(kCmdViewVideo);
    VideoPreviewPane* f = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        f = VideoPreview_GetPane();
        return f && f->frameShown && f->outputWindow && IsWindowVisible(f->outputWindow);
    }));
    // Once the pane has given the project's video the film's picture size.
    tKWPROJECT* project = Project_GetCurrent();
    LONG pixelFormat = 0;
    SIZE size{};
    ASSERT_TRUE(PumpUntil([&] {
        Project_GetVideoFormat(project, 0, &pixelFormat, nullptr, &size);
        return size.cx == kWidth && size.cy == kHeight;
    })) << size.cx
        << " x " << size.cy;
    ASSERT_EQ(Project_SetVideoFormat(project, 0, LONG(KWPT_RGB24), nullptr, nullptr, 0), 0);
    for (int i = 0; i < 20; ++i) {
        kwtest::PumpMessages();
        Sleep(10);
    }
    Project_GetVideoFormat(project, 0, &pixelFormat, nullptr, &size);
    ASSERT_EQ(pixelFormat, LONG(KWPT_RGB24));
    SendMessageA(f->transportBar, WM_COMMAND, kVpCmdExternalMonitor, 0);
    ASSERT_TRUE(Prefs_Get()->enableExternalMonitor);
    DWORD flags = 0;
    ASSERT_TRUE(PumpUntil([&] {
        VideoDrv_GetDeviceId(draw, &flags);
        return (flags & VDEV_OPEN) || VideoDrv_IsFailed(draw);
    })) << "no frame reached the device; the project's video is in pixel type "
        << (Project_GetVideoFormat(project, 0, &pixelFormat, nullptr, &size), pixelFormat);
    ASSERT_FALSE(VideoDrv_IsFailed(draw)) << "the draw handler did not open";
    POINT divisors{1, 1};
    Project_GetVideoEntryInfo(project, 0, &divisors, nullptr, nullptr);
    EXPECT_EQ(divisors.x, 1) << "the preview is not at the video's own size";

    // Play, the sound card's clock moved by hand half a frame at a time, until the preview has
    // sent frame 30: the screen shows a frame of the play, one the preview had reached.
    SetFocus(context_->trackViewWindow);
    kwplat::WinInjectKey(VK_SPACE, true, 1000);
    kwplat::WinInjectKey(VK_SPACE, false, 1005);
    ASSERT_TRUE(PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    WAVEFORMATEX card{};
    ASSERT_TRUE(VirtualAudio_CaptureFormat(&card));
    const DWORD halfFrame = card.nSamplesPerSec / 60;
    IKwAXVideoPreview* preview = f->preview[0];
    const auto lastSent = [&] { return VideoPreview_LastShownFrame(preview); };
    ASSERT_TRUE(shelltest::StepUntil([&] { VirtualAudio_Advance(halfFrame); }, lastSent, [&] {
        return VideoPreview_LastShownFrame(preview) >= 30;
    })) << VideoPreview_LastShownFrame(preview);
    const std::string shots = kwtest::ScreenshotDir("vfwroad");
    const std::vector<BYTE> playing = Screen(shots + "/draw_device_playing.png");
    const int during = FilmFrameOf(playing);
    EXPECT_GT(during, 0) << "the screen shows no frame of the play";
    EXPECT_LE(during, int(VideoPreview_LastShownFrame(preview)));
    kwplat::WinInjectKey(VK_SPACE, true, 2000);
    kwplat::WinInjectKey(VK_SPACE, false, 2005);
    ASSERT_TRUE(PumpUntil([] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying();
    }));

    // Stopped: once the preview has sent its last frame, the screen shows that frame.
    LONGLONG sent = -2;
    ASSERT_TRUE(PumpUntil([&] {
        const LONGLONG before = VideoPreview_LastShownFrame(preview);
        for (int i = 0; i < 50; ++i) {
            kwtest::PumpMessages();
            Sleep(10);
        }
        sent = VideoPreview_LastShownFrame(preview);
        return sent == before;
    }));
    const std::vector<BYTE> stopped = Screen(shots + "/draw_device_stopped.png");
    EXPECT_EQ(FilmFrameOf(stopped), int(sent));
    // Against the film's frame at the preview's size, scaled up as the device scales it.
    Project_GetVideoEntryInfo(project, 0, &divisors, nullptr, nullptr);
    const std::vector<BYTE> reference =
        Reference(int(sent), kWidth / std::max<LONG>(divisors.x, 1), kHeight / std::max<LONG>(divisors.y, 1));
    const double psnr = Psnr(stopped, reference);
    std::printf(
        "The screen showed the film's frame %d while playing; stopped, frame %d (the preview sent %lld, "
        "at 1/%ld size): PSNR %.1f dB against it\n",
        during, FilmFrameOf(stopped), static_cast<long long>(sent), static_cast<long>(divisors.x), psnr);
    EXPECT_GT(psnr, 26.0);
}

}  // namespace
}  // namespace vfwroad
