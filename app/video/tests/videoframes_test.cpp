// Films made by ffmpeg (frame n: blue 10n, green 255 - 10n, red 128) as the project video of an
// entry set as a render template sets it: another frame rate cross-faded or frame-blended, a
// 4:3 film pillar-boxed in 1280 x 720, motion blur smearing a moving bar, best quality equal to
// good quality within one step. The cross-faded frame and the blurred bar are saved to look at.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <algorithm>
#include <map>
#include <vector>
#include <string>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/video/videorender.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/media/images/kwimage.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

struct VfPixel {
    int b, g, r, a;
};

// One film per description, made once for the program.
std::string VfFilm(const std::string& size, int rate, int frames, const std::string& colour) {
    static std::map<std::string, std::string> made;
    const std::string key = size + "/" + std::to_string(rate) + "/" + colour;
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    const std::string path = kwtest::MakeTempDir("videoframes") + "/film" + std::to_string(made.size()) + ".mkv";
    const std::string command = "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=" + size + ":r=" + std::to_string(rate) +
                                ":d=2," + colour + "\" -frames:v " + std::to_string(frames) +
                                " -c:v ffv1 -pix_fmt gbrp '" + path + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    made[key] = path;
    return path;
}
const char* const kVfRamp = "geq=r=128:g='255-10*N':b='10*N'";

class VideoFrames : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_GT(avformat_version(), 0u);
        Prefs_SetDefaults(Prefs_Get());
        KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
        App_SetUiThreadId(0);
        static const VideoModelServices oneOutput{[](LONG) { return LONG(1); }, nullptr, nullptr};
        Video_InstallModelServices(&oneOutput);
        io.AddPlugin("videofile", VIDEOFILE_PLUGIN);
        ASSERT_NO_FATAL_FAILURE(io.Start());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        Project_SelectVideo(p, 0, 0);
    }
    void TearDown() override {
        if (p) {
            ProjectModel_SetCurrent(nullptr);
            Project_Destroy(p, FALSE);
        }
        BgOps_WaitUntilIdle();
        MediaPool_DestroyGlobal();
        io.Stop();
        Video_InstallModelServices(nullptr);
    }
    // The film as the project video, the entry at w x h and `rate`, then `adjust` on its format.
    template <class Adjust>
    void Use(const std::string& film, LONG w, LONG h, double rate, Adjust adjust) {
        ASSERT_FALSE(film.empty());
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, film.c_str(), &m, 0, nullptr), S_OK);
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(Project_SetVideoFromMedia(p, m, 0, s, nullptr, nullptr, FALSE), 0);
        VideoFormatInfo info;
        VideoFormat_Init(&info, rate, 0, 1.0);
        const SIZE size{w, h};
        Project_SetVideoFormat(p, 0, KWPT_RGBA32, &info, &size, rate);
        tKWVIDEOSTREAM* e = Project_LockVideo(p, 0, 0);
        tKWVIDEOENTRYFORMAT f = e->entryFormat;
        Project_UnlockVideo(p, e, 0, FALSE);
        adjust(f);
        ASSERT_EQ(Project_RebuildVideo(p, &f, 0), S_OK);
    }
    void Use(const std::string& film, LONG w, LONG h, double rate) {
        Use(film, w, h, rate, [](tKWVIDEOENTRYFORMAT&) {});
    }
    struct Shot {
        LONG result = -1;
        BITMAPINFOHEADER* dib = nullptr;
        BYTE* bits = nullptr;
        VideoFrameBuffer* record = nullptr;
        VfPixel At(LONG x, LONG y) const {
            const BYTE* q = bits + static_cast<ptrdiff_t>(dib->biHeight - 1 - y) * KwDibGetStride(dib, 0) + 4 * x;
            return {q[0], q[1], q[2], q[3]};
        }
    };
    Shot Render(LONGLONG frame) {
        Shot s;
        LONG stride = 0, extra = 0;
        float placement[4] = {};
        s.result = VideoRender_RenderFrameAt(frame, frame, 0, &s.dib, nullptr, &s.bits, &stride, &extra, &s.record,
                                             placement, 0, nullptr);
        return s;
    }
    void Release(const Shot& s) { VideoRender_ReleaseFrame(0, s.dib, s.bits, s.record); }
    void Save(const Shot& s, const char* name) {
        const KWPNGFILEOPTIONS options{KWPT_RGBA32, FALSE};
        const std::string path = kwtest::ScreenshotDir("videoframes") + "/" + name;
        EXPECT_EQ(KwSaveDiskPngDib(path.c_str(), s.dib, s.bits, &options), S_OK);
    }

    mediatest::MediaIO io{"videoframes"};
    tKWPROJECT* p = nullptr;
};

testing::AssertionResult VfNear(VfPixel got, double b, double g, double r, double tolerance) {
    if (std::abs(got.b - b) <= tolerance && std::abs(got.g - g) <= tolerance && std::abs(got.r - r) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got (" << got.b << "," << got.g << "," << got.r << ") want (" << b << ","
                                       << g << "," << r << ")";
}

TEST_F(VideoFrames, AFilmOfAnotherRateIsCrossFadedOrBlended) {
    // 25 fps at 29.97: output frame 1 is 0.834 of the way from frame 0 to frame 1.
    ASSERT_NO_FATAL_FAILURE(Use(VfFilm("64x48", 25, 10, kVfRamp), 64, 48, 29.97));
    Shot s = Render(1);
    ASSERT_EQ(s.result, 0);
    EXPECT_TRUE(VfNear(s.At(30, 20), 8.3, 246.7, 128, 1));
    Save(s, "crossfaded_frame.png");
    Release(s);
    // 50 fps at 25: output frame 1 is the mean of source frames 1 and 2.
    ASSERT_NO_FATAL_FAILURE(Use(VfFilm("64x48", 50, 10, kVfRamp), 64, 48, 25));
    s = Render(1);
    ASSERT_EQ(s.result, 0);
    EXPECT_TRUE(VfNear(s.At(30, 20), 15, 240, 128, 1));
    Release(s);
}

TEST_F(VideoFrames, AFourByThreeFilmIsPillarBoxedIn1280x720) {
    ASSERT_NO_FATAL_FAILURE(Use(VfFilm("160x120", 25, 4, kVfRamp), 1280, 720, 25));
    const Shot s = Render(2);
    ASSERT_EQ(s.result, 0);
    ASSERT_EQ(s.dib->biWidth, 1280);
    // 960 x 720 in the middle: bands of 160 on both sides.
    for (LONG x : {0, 159, 1120, 1279}) EXPECT_EQ(s.At(x, 360).a, 0) << x;
    for (LONG x : {160, 640, 1119}) EXPECT_TRUE(VfNear(s.At(x, 360), 20, 235, 128, 1)) << x;
    EXPECT_TRUE(VfNear(s.At(640, 0), 20, 235, 128, 1));
    EXPECT_TRUE(VfNear(s.At(640, 719), 20, 235, 128, 1));
    Release(s);
}

TEST_F(VideoFrames, MotionBlurSmearsAMovingBar) {
    // A white bar 4 pixels wide moves 4 pixels a frame; a centred box of 0.1 s (2.5 frames).
    const std::string on = "'if(between(X,4*N,4*N+3),255,0)'";
    const std::string bar = VfFilm("64x16", 25, 12, "geq=r=" + on + ":g=" + on + ":b=" + on);
    ASSERT_NO_FATAL_FAILURE(Use(bar, 64, 16, 25));
    Shot sharp = Render(6);
    ASSERT_EQ(sharp.result, 0);
    EXPECT_GE(sharp.At(25, 8).g, 250);  // frame 6's bar: x 24..27
    EXPECT_LE(sharp.At(21, 8).g, 5);
    EXPECT_LE(sharp.At(29, 8).g, 5);
    Release(sharp);
    ASSERT_NO_FATAL_FAILURE(Use(bar, 64, 16, 25, [](tKWVIDEOENTRYFORMAT& f) {
        f.lookAheadSwitch = 1;
        f.lookAheadSeconds = 0.1;
        f.frameSetMode = VFS_BOX;
    }));
    const Shot blurred = Render(6);
    ASSERT_EQ(blurred.result, 0);
    // The window 0.19 s to 0.29 s holds 0.01 s of frame 4, 0.04 of frames 5 and 6 and 0.01 of
    // frame 7: their bars all grey, none white.
    EXPECT_NEAR(blurred.At(17, 8).g, 25, 2);
    EXPECT_NEAR(blurred.At(21, 8).g, 102, 2);
    EXPECT_NEAR(blurred.At(25, 8).g, 102, 2);
    EXPECT_NEAR(blurred.At(29, 8).g, 25, 2);
    EXPECT_LE(blurred.At(50, 8).g, 5);
    Save(blurred, "blurred_bar.png");
    Release(blurred);
}

TEST_F(VideoFrames, BestQualityMatchesGoodQualityWithinOneStep) {
    const std::string film = VfFilm("96x72", 25, 4, kVfRamp);
    ASSERT_NO_FATAL_FAILURE(Use(film, 128, 96, 25));
    const Shot good = Render(3);
    ASSERT_EQ(good.result, 0);
    std::vector<VfPixel> first;
    for (LONG y = 0; y < 96; ++y)
        for (LONG x = 0; x < 128; ++x) first.push_back(good.At(x, y));
    Release(good);
    ASSERT_NO_FATAL_FAILURE(Use(film, 128, 96, 25, [](tKWVIDEOENTRYFORMAT& f) { f.fullSizeMode = 4; }));
    const Shot best = Render(3);
    ASSERT_EQ(best.result, 0);
    int worst = 0;
    for (LONG y = 0; y < 96; ++y)
        for (LONG x = 0; x < 128; ++x) {
            const VfPixel a = first[static_cast<size_t>(y * 128 + x)], b = best.At(x, y);
            worst = std::max({worst, std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r), std::abs(a.a - b.a)});
        }
    EXPECT_LE(worst, 1);
    Release(best);
}

}  // namespace
