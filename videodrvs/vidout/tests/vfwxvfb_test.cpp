// The Video for Windows device on an X display of the test's own: MJPEG frames, and uncompressed
// ones once its settings ask for them, are shown full screen by the draw handler. Skipped
// without Xvfb, xdpyinfo and ImageMagick.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/vfw.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "videodrvs/vidout/tests/vidouttest.h"
#include "videodrvs/vidout/vidoutdrv.h"

// SDL's video start connects to the session bus, whose library keeps its buffers until it is
// shut down, which a process that never ends SDL does not do: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using VfwOnDisplay = vidouttest::ComTest;

// One 720 x 486 MJPEG frame: the left half red, the right half blue.
std::vector<BYTE> MjpegFrame() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = 720;
    enc->height = 486;
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    enc->time_base = AVRational{1001, 30000};
    std::vector<BYTE> out;
    if (avcodec_open2(enc, codec, nullptr) == 0) {
        AVFrame* f = av_frame_alloc();
        f->format = enc->pix_fmt;
        f->width = 720;
        f->height = 486;
        av_frame_get_buffer(f, 0);
        for (int y = 0; y < 486; ++y)
            for (int x = 0; x < 720; ++x) f->data[0][y * f->linesize[0] + x] = x < 360 ? 76 : 29;
        for (int y = 0; y < 243; ++y)
            for (int x = 0; x < 360; ++x) {
                f->data[1][y * f->linesize[1] + x] = x < 180 ? 85 : 255;
                f->data[2][y * f->linesize[2] + x] = x < 180 ? 255 : 107;
            }
        AVPacket* p = av_packet_alloc();
        if (avcodec_send_frame(enc, f) == 0 && avcodec_receive_packet(enc, p) == 0)
            out.assign(p->data, p->data + p->size);
        av_packet_free(&p);
        av_frame_free(&f);
    }
    avcodec_free_context(&enc);
    return out;
}

TEST_F(VfwOnDisplay, FramesInTheDevicesFormatAreShownFullScreen) {
    if (kwtest::ToolOutput("command -v Xvfb >/dev/null && command -v xdpyinfo >/dev/null && command -v import "
                           ">/dev/null && echo found")
            .find("found") == std::string::npos)
        GTEST_SKIP() << "needs Xvfb, xdpyinfo and ImageMagick";
    const std::string display = kwtest::FreeDisplay(210, 260);
    ASSERT_FALSE(display.empty());
    const pid_t server = fork();
    if (server == 0) {
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The display goes with the test however it ends, a failed assertion too.
    struct ServerStop {
        pid_t pid;
        ~ServerStop() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } serverStop{server};
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        up = kwtest::ToolOutput("xdpyinfo -display " + display + " >/dev/null 2>&1 && echo up").find("up") !=
             std::string::npos;
        if (!up) usleep(100 * 1000);
    }
    if (up) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("VANTOREL_BACKEND", "sdl", 1);
        ASSERT_STREQ(kwplat::WinBackendName(), "sdl");
        // The device's own "MJPG" frames, then uncompressed ones once its settings say "DIB ":
        // a bottom-up 24-bit frame, green on the left and blue on the right.
        std::vector<BYTE> rgb(size_t(720) * 486 * 3);
        for (size_t p = 0; p < rgb.size() / 3; ++p) {
            const bool left = p % 720 < 360;
            rgb[3 * p] = left ? 0 : 255;      // blue
            rgb[3 * p + 1] = left ? 255 : 0;  // green
            rgb[3 * p + 2] = 0;               // red
        }
        const struct {
            const char* name;
            DWORD settings;  // 0: the device's default
            BITMAPINFOHEADER header;
            std::vector<BYTE> frame;
            int left[3], right[3];
        } cases[] = {
            {"mjpg",
             0,
             BITMAPINFOHEADER{40, 720, 486, 1, 24, KwFourCC('M', 'J', 'P', 'G'), 1555200, 0, 0, 0, 0},
             MjpegFrame(),
             {255, 0, 0},
             {0, 0, 255}},
            {"uncompressed",
             KwFourCC('D', 'I', 'B', ' '),
             BITMAPINFOHEADER{40, 720, 486, 1, 24, BI_RGB, DWORD(rgb.size()), 0, 0, 0, 0},
             rgb,
             {0, 255, 0},
             {0, 0, 255}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            void* d = nullptr;
            ASSERT_EQ(VfwOut_CreateInstance(&d, &IID_IKwVideoOutDevice), S_OK);
            IKwVideoOutDevice* dev = static_cast<IKwVideoOutDevice*>(d);
            if (c.settings) {
                KwVfwOutSettings s{0, 0, c.settings, 0, 0};
                ASSERT_EQ(dev->SetSettings(&s), S_OK);
            }
            ASSERT_EQ(dev->Open(&c.header), S_OK);
            EXPECT_EQ(dev->CheckHardware(), S_OK);
            ASSERT_FALSE(c.frame.empty());
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(dev->DrawFrame(&c.header, c.frame.data(), int(c.frame.size()), 1.0, TRUE), S_OK);
            const std::string shot = kwtest::ScreenshotDir("vidout") + "/vfw_fullscreen_" + c.name + ".png";
            kwtest::ToolOutput("import -display " + display + " -window root " + kwtest::Quote(shot));
            // The picture fills the display's width (800 x 540, bands of 30 lines above and
            // below): the left and right colours, black bands.
            auto pixel = [&](int x, int y) {
                const std::string at = std::to_string(x) + "," + std::to_string(y);
                const std::string text =
                    kwtest::ToolOutput("convert " + kwtest::Quote(shot) + " -format '%[fx:int(255*p{" + at +
                                       "}.r)],%[fx:int(255*p{" + at + "}.g)],%[fx:int(255*p{" + at + "}.b)]' info:");
                std::vector<int> v(3, -1);
                std::sscanf(text.c_str(), "%d,%d,%d", &v[0], &v[1], &v[2]);
                return v;
            };
            const std::vector<int> left = pixel(200, 300), right = pixel(600, 300), band = pixel(400, 10);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(left[size_t(k)], c.left[k], 60) << "left, channel " << k;
                EXPECT_NEAR(right[size_t(k)], c.right[k], 60) << "right, channel " << k;
                EXPECT_LT(band[size_t(k)], 10) << "band, channel " << k;
            }
            EXPECT_EQ(dev->Close(), S_OK);
            EXPECT_EQ(dev->CheckHardware(), S_FALSE);
            dev->Release();
        }
    }
    ASSERT_TRUE(up) << "Xvfb did not start on " << display;
}

}  // namespace
