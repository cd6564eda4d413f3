// From the program's start-up: a film made by ffmpeg becomes the current project's video, and a
// motion source (this system's layer builder sets no motion, so the source stands in for it)
// turns the track 15 degrees; the pipeline the start-up set up renders it through the stream
// entry's rasteriser. The frame is saved as a picture to look at.
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/videolist.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/shell/tests/shellrig.h"
#include "app/video/trackmotion.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/media/images/kwimage.h"
#include "testing/tools.h"

namespace {

constexpr double kTurn = 15 * M_PI / 180;

const VideoTrackMotion* TurnedFilm(const VideoLayer*, LONG entryIndex) {
    static const VideoTrackMotion motion = [] {
        VideoTrackMotion m{};
        m.flags = VMOTION_QUAD;
        const double cx = 160, cy = 120, pts[4][2] = {{-100, -75}, {100, -75}, {100, 75}, {-100, 75}};
        for (int i = 0; i < 4; ++i)
            m.quad.corner[i] = {float(cx + pts[i][0] * std::cos(kTurn) - pts[i][1] * std::sin(kTurn)),
                                float(cy + pts[i][0] * std::sin(kTurn) + pts[i][1] * std::cos(kTurn)), 0, 1};
        m.quad.centre[0] = float(cx);
        m.quad.centre[1] = float(cy);
        m.quad.angle = float(kTurn);
        return m;
    }();
    return entryIndex == 0 ? &motion : nullptr;
}

// The film's track turned 15 degrees with a drop shadow, over a grey track below it: the
// layer as this system lays it out, its records filled further through the layer seam.
const VideoTrackMotion* ShadowedMotion() {
    static VideoDecoration shadow{};
    static const VideoTrackMotion motion = [] {
        VideoTrackMotion m = *TurnedFilm(nullptr, 0);
        shadow.quad = m.quad;
        shadow.offsetX = 10;
        shadow.offsetY = 10;
        shadow.record.kind = VDECO_SHADOW;
        shadow.record.shadowColour[3] = 1.0f;  // black, opaque
        shadow.record.shadowBlur = 0.02f;
        m.decorations = &shadow;
        m.decorationCount = 1;
        m.decorationSize = {320, 240};
        return m;
    }();
    return &motion;
}

void GreyUnderTurnedFilm(VideoLayer* layer, const tKWVIDEOENTRYFORMAT*, LONGLONG) {
    if (layer->entryCount != 1 || layer->entries[0].eventCount != 1) return;
    VideoTrackEntry& film = layer->entries[1];
    film = layer->entries[0];  // the event's source goes with it: the grey entry has none
    film.flags |= VTE_MOTION;
    film.motion = ShadowedMotion();
    VideoTrackEntry& grey = layer->entries[0];
    grey.eventCount = 0;
    grey.events[0] = VideoEventInstance{};
    grey.fadeAmount = 1.0f;
    const float colour[4] = {0.75f, 0.75f, 0.75f, 1.0f};
    std::copy(colour, colour + 4, grey.fadeColour);
    layer->entryCount = 2;
}

class TrackMotionRoad : public shelltest::RunningShell {
protected:
    void TearDown() override {
        VideoComp_SetMotionSource(nullptr);
        VideoRender_SetLayerFiller(nullptr);
        RunningShell::TearDown();
    }
    // A film made by ffmpeg (frame n: blue n, green 60, red 200) as the project video of a
    // 320 x 240 entry.
    void UseFilm() {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        const std::string film = kwtest::MakeTempDir("trackmotionroad") + "/film.mkv";
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i \"nullsrc=s=320x240:r=30:d=1,geq=r=200:g=60:b='N'\" "
                               "-frames:v 10 -c:v ffv1 -pix_fmt gbrp '" +
                               film + "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, film.c_str(), &m, 0, nullptr), S_OK);
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(Project_SetVideoFromMedia(p, m, 0, s, nullptr, nullptr, FALSE), 0);
        VideoFormatInfo info;
        VideoFormat_Init(&info, 30.0, 0, 1.0);
        const SIZE size{320, 240};
        Project_SetVideoFormat(p, 0, KWPT_RGBA32, &info, &size, 30.0);
    }
};

TEST_F(TrackMotionRoad, TheProjectsFilmRendersTurnedThroughItsQuad) {
    UseFilm();
    if (IsSkipped() || HasFatalFailure()) return;

    VideoComp_SetMotionSource(TurnedFilm);
    BITMAPINFOHEADER* dib = nullptr;
    BYTE* bits = nullptr;
    VideoFrameBuffer* record = nullptr;
    LONG stride = 0, extra = 0;
    float placement[4] = {};
    ASSERT_EQ(VideoRender_RenderFrameAt(4, 4, 0, &dib, nullptr, &bits, &stride, &extra, &record, placement, 0, nullptr),
              0);
    const LONG rowBytes = KwDibGetStride(dib, 0);
    auto at = [&](LONG x, LONG y) { return bits + ptrdiff_t(dib->biHeight - 1 - y) * rowBytes + 4 * x; };
    // The middle: frame 4 of the film (blue 4, green 60, red 200).
    EXPECT_NEAR(at(160, 120)[0], 4, 2);
    EXPECT_NEAR(at(160, 120)[1], 60, 2);
    EXPECT_NEAR(at(160, 120)[2], 200, 2);
    EXPECT_GE(at(160, 120)[3], 254);
    // The frame's corners and the unturned quad's top-left corner lie outside: transparent black.
    EXPECT_EQ(at(2, 2)[3], 0);
    EXPECT_EQ(at(317, 237)[3], 0);
    EXPECT_EQ(at(63, 48)[3], 0);
    // The turned top-left corner is drawn, partly covered along its edges.
    const VideoMotionCorner c0 = TurnedFilm(nullptr, 0)->quad.corner[0];
    EXPECT_GE(at(LONG(c0.x) + 4, LONG(c0.y) + 6)[3], 254);
    int partial = 0;
    for (LONG y = 0; y < 240; ++y)
        for (LONG x = 0; x < 320; ++x) partial += at(x, y)[3] > 0 && at(x, y)[3] < 254;
    EXPECT_GT(partial, 300);  // the anti-aliased outline (about 700 pixels long)
    const KWPNGFILEOPTIONS options{KWPT_RGBA32, FALSE};
    const std::string shot = kwtest::ScreenshotDir("trackmotionroad") + "/turned_film.png";
    EXPECT_EQ(KwSaveDiskPngDib(shot.c_str(), dib, bits, &options), S_OK);
    VideoRender_ReleaseFrame(0, dib, bits, record);
}

TEST_F(TrackMotionRoad, AFilledLayerTurnsTheFilmWithItsShadowOverTheTrackBelow) {
    UseFilm();
    if (IsSkipped() || HasFatalFailure()) return;
    VideoRender_SetLayerFiller(GreyUnderTurnedFilm);
    BITMAPINFOHEADER* dib = nullptr;
    BYTE* bits = nullptr;
    VideoFrameBuffer* record = nullptr;
    LONG stride = 0, extra = 0;
    float placement[4] = {};
    ASSERT_EQ(VideoRender_RenderFrameAt(4, 4, 0, &dib, nullptr, &bits, &stride, &extra, &record, placement, 0, nullptr),
              0);
    const LONG rowBytes = KwDibGetStride(dib, 0);
    auto at = [&](LONG x, LONG y) { return bits + ptrdiff_t(dib->biHeight - 1 - y) * rowBytes + 4 * x; };
    // The film in the middle, the grey track in the corners.
    EXPECT_NEAR(at(160, 120)[0], 4, 3);
    EXPECT_NEAR(at(160, 120)[1], 60, 3);
    EXPECT_NEAR(at(160, 120)[2], 200, 3);
    for (const POINT c : {POINT{2, 2}, POINT{317, 2}, POINT{2, 237}})
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(at(c.x, c.y)[k], 191, 1) << c.x << "," << c.y;
    // The shadow: below and right of the turned film's bottom-right corner the grey is darker,
    // beside it the grey stays.
    const VideoMotionCorner c2 = TurnedFilm(nullptr, 0)->quad.corner[2];
    const BYTE* shaded = at(LONG(c2.x) + 4, LONG(c2.y) + 6);
    EXPECT_LT(shaded[1], 150);
    EXPECT_GT(shaded[1], 0);
    EXPECT_NEAR(at(317, 237)[1], 191, 1);
    const KWPNGFILEOPTIONS options{KWPT_RGBA32, FALSE};
    const std::string shot = kwtest::ScreenshotDir("trackmotionroad") + "/turned_film_with_shadow.png";
    EXPECT_EQ(KwSaveDiskPngDib(shot.c_str(), dib, bits, &options), S_OK);
    VideoRender_ReleaseFrame(0, dib, bits, record);
}

}  // namespace
