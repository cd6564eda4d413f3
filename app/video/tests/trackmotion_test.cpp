// Track motion: quads that draw nothing, the clip against the frame's sides keeping the covered
// part with its texture, the decorations' radius and tint, an event placed through a polygon,
// and the render pipeline drawing the project's film through a rotated quad via the motion
// source (the frame saved as a picture to look at).
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/video/trackmotion.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/media/images/kwimage.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

// A zero-filled 32-bit picture with rows addressed from the top.
struct Picture {
    BITMAPINFOHEADER* h = nullptr;
    Picture(LONG w, LONG hgt) { EXPECT_EQ(KwDibAlloc(&h, KWPT_RGBA32, w, hgt, nullptr, 0, KWDIBALLOC_ZEROINIT), S_OK); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { KwDibFree(h, 0); }
    BYTE* At(LONG x, LONG y) const {
        return KwDibGetBits(h) + ptrdiff_t(h->biHeight - 1 - y) * KwDibGetStride(h, 0) + 4 * x;
    }
    void Fill(BYTE b, BYTE g, BYTE r, BYTE a) {
        for (LONG y = 0; y < h->biHeight; ++y)
            for (LONG x = 0; x < h->biWidth; ++x) {
                BYTE* q = At(x, y);
                q[0] = b, q[1] = g, q[2] = r, q[3] = a;
            }
    }
    // Blue x, green y: each pixel names itself.
    void Ramp() {
        for (LONG y = 0; y < h->biHeight; ++y)
            for (LONG x = 0; x < h->biWidth; ++x) {
                BYTE* q = At(x, y);
                q[0] = BYTE(x * 4), q[1] = BYTE(y * 4), q[2] = 128, q[3] = 255;
            }
    }
};

VideoMotionQuad Quad(double x0, double y0, double x1, double y1, double angle = 0) {
    VideoMotionQuad q{};
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double pts[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4; ++i) {
        const double dx = pts[i][0] - cx, dy = pts[i][1] - cy;
        q.corner[i] = {float(cx + dx * std::cos(angle) - dy * std::sin(angle)),
                       float(cy + dx * std::sin(angle) + dy * std::cos(angle)), 0, 1};
    }
    q.centre[0] = float(cx);
    q.centre[1] = float(cy);
    q.angle = float(angle);
    return q;
}

struct RasteriserSlot {
    A_Buffer* ab = nullptr;
    ~RasteriserSlot() { delete ab; }
};

const tKWCOMPOSITEPARAMS kOver{16, KWCOMPOSITE_OVER, 1.0f, nullptr};

TEST(TrackMotion, QuadsThatDrawNothing) {
    Picture src(8, 8), dst(40, 30);
    src.Fill(255, 255, 255, 255);
    RasteriserSlot slot;
    struct Case {
        const char* name;
        VideoMotionQuad quad;
    };
    VideoMotionQuad flatTop = Quad(5, 5, 20, 20);
    flatTop.corner[1] = {5.0000001f, 5, 0, 1};  // the top edge shorter than 10^-6
    VideoMotionQuad flatLeft = Quad(5, 5, 20, 20);
    flatLeft.corner[3] = flatLeft.corner[0];
    const Case cases[] = {
        {"top edge under 10^-6", flatTop},
        {"left edge of length 0", flatLeft},
        {"wholly left of the frame", Quad(-30, 5, -2, 20)},
        {"wholly below the frame", Quad(5, 31, 20, 60)},
        {"wholly outside a corner, rotated", Quad(45, 35, 60, 50, 0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VideoComp_DrawQuad(&slot.ab, dst.h, nullptr, 0, src.h, nullptr, 0, &c.quad, &kOver, 3), S_FALSE);
        for (LONG y = 0; y < 30; ++y)
            for (LONG x = 0; x < 40; ++x) ASSERT_EQ(dst.At(x, y)[3], 0) << x << "," << y;
    }
    // One rasteriser per slot, made on first use and kept.
    A_Buffer* first = slot.ab;
    ASSERT_NE(first, nullptr);
    const VideoMotionQuad inside = Quad(5, 5, 20, 20);
    EXPECT_EQ(VideoComp_DrawQuad(&slot.ab, dst.h, nullptr, 0, src.h, nullptr, 0, &inside, &kOver, 3), S_OK);
    EXPECT_EQ(slot.ab, first);
    EXPECT_GE(dst.At(10, 10)[0], 254);  // the exchange's bilinear weights may sum to just under one
}

TEST(TrackMotion, TheClipKeepsTheCoveredPartAndItsTexture) {
    // The same rotated quad onto a 40 x 30 frame it overhangs, and 30 pixels further into a
    // frame large enough for all of it: the frame's part is the same in both.
    Picture src(64, 48);
    src.Ramp();
    Picture small(40, 30), large(110, 100);
    RasteriserSlot a, b;
    const VideoMotionQuad cut = Quad(-20, -15, 44, 33, 0.3);
    const VideoMotionQuad whole = Quad(10, 15, 74, 63, 0.3);
    ASSERT_EQ(VideoComp_DrawQuad(&a.ab, small.h, nullptr, 0, src.h, nullptr, 0, &cut, &kOver, 3), S_OK);
    ASSERT_EQ(VideoComp_DrawQuad(&b.ab, large.h, nullptr, 0, src.h, nullptr, 0, &whole, &kOver, 3), S_OK);
    int off = 0, drawn = 0;
    for (LONG y = 0; y < 30; ++y)
        for (LONG x = 0; x < 40; ++x) {
            const BYTE* p = small.At(x, y);
            const BYTE* q = large.At(x + 30, y + 30);
            drawn += p[3] != 0;
            for (int k = 0; k < 4; ++k) off += std::abs(int(p[k]) - int(q[k])) > 4;
        }
    EXPECT_EQ(off, 0);
    EXPECT_GT(drawn, 40 * 30 * 3 / 4);
}

TEST(TrackMotion, DecorationRadius) {
    VideoDecoration d{};
    d.record.kind = VDECO_SHADOW;
    d.record.shadowBlur = 0.01f;
    d.quad = Quad(100, 100, 500, 300);  // 400 x 200
    EXPECT_EQ(VideoComp_DecorationRadius(&d), 4);
    // Turned by 15 degrees the quad is still 400 wide once turned back.
    d.quad = Quad(100, 100, 500, 300, 15 * M_PI / 180);
    EXPECT_EQ(VideoComp_DecorationRadius(&d), 4);
    d.record.shadowBlur = 0.01125f;  // 4.5: half away from zero
    EXPECT_EQ(VideoComp_DecorationRadius(&d), 5);
    d.record.kind = VDECO_GLOW;
    d.record.glowBlur = 0;
    EXPECT_EQ(VideoComp_DecorationRadius(&d), 0);
}

TEST(TrackMotion, DecorationTint) {
    struct Case {
        const char* name;
        float colour[4];
        float intensity;
        LONG flags;
        BYTE alpha;  // of the scratch picture
        BYTE want;   // blue of a white destination pixel under it
    };
    const Case cases[] = {
        {"opaque black shadow", {0, 0, 0, 1}, 0, 0, 255, 0},
        {"half the picture's alpha", {0, 0, 0, 1}, 0, 0, 128, 255 - 128},
        {"half the colour's alpha", {0, 0, 0, 0.5f}, 0, 0, 255, 255 - 127},
        {"grey shadow at full strength", {0.5f, 0.5f, 0.5f, 1}, 0, 0, 255, 127},
        {"inverted alpha: the transparent part", {0, 0, 0, 1}, 0, VDECO_INVERTALPHA, 0, 0},
        {"inverted alpha: the opaque part", {0, 0, 0, 1}, 0, VDECO_INVERTALPHA, 255, 255},
        {"levels: intensity lowers the white point", {0, 0, 0, 1}, 0.5f, 0, 150, 0},
        {"levels: intensity mode raises the black point", {0, 0, 0, 1}, 0.5f, VDECO_INTENSITYMODE, 100, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture dst(8, 8), scratch(8, 8);
        dst.Fill(255, 255, 255, 255);
        scratch.Fill(0, 0, 0, c.alpha);
        VideoDecoration d{};
        d.record.kind = VDECO_SHADOW;
        std::memcpy(d.record.shadowColour, c.colour, sizeof c.colour);
        d.record.shadowIntensity = c.intensity;
        d.record.shadowFlags = c.flags;
        d.quad = Quad(0, 0, 8, 8);
        const RECT area{0, 0, 8, 8};
        ASSERT_EQ(VideoComp_RenderDecoration(dst.h, nullptr, 0, scratch.h, nullptr, &area, &d), S_OK);
        EXPECT_EQ(dst.At(3, 3)[0], c.want);
        EXPECT_EQ(dst.At(3, 3)[3], 255);  // the alpha is not touched
    }
    // A clear colour draws nothing; the area offset moves the shadow right and down.
    Picture dst(16, 16), scratch(16, 16);
    dst.Fill(255, 255, 255, 255);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 4; ++x) scratch.At(x, y)[3] = 255;
    VideoDecoration d{};
    d.record.kind = VDECO_GLOW;
    d.record.glowColour[3] = 0;
    const RECT shifted{-5, -3, 11, 13};
    EXPECT_EQ(VideoComp_RenderDecoration(dst.h, nullptr, 0, scratch.h, nullptr, &shifted, &d), S_FALSE);
    d.record.glowColour[3] = 1;
    ASSERT_EQ(VideoComp_RenderDecoration(dst.h, nullptr, 0, scratch.h, nullptr, &shifted, &d), S_OK);
    EXPECT_EQ(dst.At(5, 3)[0], 0);
    EXPECT_EQ(dst.At(8, 6)[0], 0);
    EXPECT_EQ(dst.At(4, 3)[0], 255);
    EXPECT_EQ(dst.At(9, 3)[0], 255);
    EXPECT_EQ(dst.At(5, 7)[0], 255);
}

TEST(TrackMotion, ARotatedPictureWithItsBlurredShadow) {
    // Over a light grey frame, so that the shadow shows.
    Picture src(64, 48), dst(200, 150);
    src.Ramp();
    dst.Fill(220, 220, 220, 255);
    RasteriserSlot slot;
    VideoDecoration shadow{};
    shadow.quad = Quad(50, 40, 150, 115, 15 * M_PI / 180);
    shadow.offsetX = 8;
    shadow.offsetY = 6;
    shadow.record.kind = VDECO_SHADOW;
    shadow.record.shadowColour[3] = 0.8f;
    shadow.record.shadowBlur = 0.03f;
    Picture scratch(200, 150);
    ASSERT_EQ(VideoComp_DrawQuad(&slot.ab, scratch.h, nullptr, 0, src.h, nullptr, 0, &shadow.quad, &kOver, 3), S_OK);
    const RECT area{-8, -6, 192, 144};
    ASSERT_EQ(VideoComp_RenderDecoration(dst.h, nullptr, 0, scratch.h, nullptr, &area, &shadow), S_OK);
    ASSERT_EQ(VideoComp_DrawQuad(&slot.ab, dst.h, nullptr, 0, src.h, nullptr, 0, &shadow.quad, &kOver, 3), S_OK);
    // Right of the picture's right edge: the shadow, a darker grey; far from it the frame as it
    // was; the picture's middle as the source's middle.
    const BYTE* beside = dst.At(152, 91);  // 4 pixels right of the picture's right edge
    EXPECT_LT(beside[0], 120);
    EXPECT_EQ(beside[0], beside[1]);
    EXPECT_EQ(dst.At(5, 5)[0], 220);
    EXPECT_NEAR(dst.At(100, 77)[0], src.At(32, 24)[0], 8);
    EXPECT_NEAR(dst.At(100, 77)[1], src.At(32, 24)[1], 8);
    const KWPNGFILEOPTIONS options{KWPT_RGBA32, FALSE};
    const std::string path = kwtest::ScreenshotDir("trackmotion") + "/rotated_with_shadow.png";
    EXPECT_EQ(KwSaveDiskPngDib(path.c_str(), dst.h, nullptr, &options), S_OK);
}

TEST(TrackMotion, AnEventPlacedThroughItsPolygon) {
    Picture src(4, 4), dst(20, 20);
    src.Fill(10, 20, 30, 255);
    dst.Fill(99, 99, 99, 99);  // an earlier frame: cleared first
    RasteriserSlot slot;
    KW3DPOLY tri{};
    tri.nVertices = 3;
    tri.v[0] = {2, 2, 1, 1, 0, 0, 1};
    tri.v[1] = {18, 2, 1, 1, 1, 0, 1};
    tri.v[2] = {2, 18, 1, 1, 0, 1, 1};
    ASSERT_EQ(VideoComp_PlacePolygon(&slot.ab, dst.h, nullptr, 0, src.h, nullptr, 0, &tri, 0.25, 0.25, 3), S_OK);
    EXPECT_EQ(dst.At(5, 5)[2], 30);
    EXPECT_EQ(dst.At(5, 5)[3], 255);
    EXPECT_EQ(dst.At(17, 17)[3], 0);
    EXPECT_EQ(dst.At(0, 0)[0], 0);
    tri.nVertices = 37;
    EXPECT_EQ(VideoComp_PlacePolygon(&slot.ab, dst.h, nullptr, 0, src.h, nullptr, 0, &tri, 1, 1, 3), S_FALSE);
}

// --- the render pipeline with a motion source ------------------------------------------------

constexpr int kMotionFilmFrames = 12;

const VideoTrackMotion* RotatedFilm(const VideoLayer*, LONG entryIndex) {
    static VideoTrackMotion motion = [] {
        VideoTrackMotion m{};
        m.flags = VMOTION_QUAD;
        m.quad = Quad(160, 120, 480, 360, 15 * M_PI / 180);
        static VideoDecoration shadow{};
        shadow.quad = m.quad;
        shadow.offsetX = 12;
        shadow.offsetY = 10;
        shadow.record.kind = VDECO_SHADOW;
        shadow.record.shadowColour[3] = 1;
        shadow.record.shadowBlur = 0.02f;
        m.decorations = &shadow;
        m.decorationCount = 1;
        m.decorationSize = {640, 480};
        return m;
    }();
    return entryIndex == 0 ? &motion : nullptr;
}

class TrackMotionPipeline : public ::testing::Test {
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
        static std::string film;
        if (film.empty()) {
            const std::string made = kwtest::MakeTempDir("trackmotion") + "/film.mkv";
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=320x240:r=30:d=1,geq=r=128:g='255-N':b='N'\" "
                "-frames:v " +
                std::to_string(kMotionFilmFrames) + " -c:v ffv1 -pix_fmt gbrp '" + made + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            film = made;
        }
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        Project_SelectVideo(p, 0, 0);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, film.c_str(), &m, 0, nullptr), S_OK);
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(Project_SetVideoFromMedia(p, m, 0, s, nullptr, nullptr, FALSE), 0);
        VideoFormatInfo info;
        VideoFormat_Init(&info, 30.0, 0, 1.0);
        const SIZE size{640, 480};
        Project_SetVideoFormat(p, 0, KWPT_RGBA32, &info, &size, 30.0);
    }
    void TearDown() override {
        VideoComp_SetMotionSource(nullptr);
        if (p) {
            ProjectModel_SetCurrent(nullptr);
            Project_Destroy(p, FALSE);
        }
        BgOps_WaitUntilIdle();
        MediaPool_DestroyGlobal();
        io.Stop();
        Video_InstallModelServices(nullptr);
    }
    mediatest::MediaIO io{"trackmotion"};
    tKWPROJECT* p = nullptr;
};

TEST_F(TrackMotionPipeline, TheFilmRendersRotatedThroughTheMotionSource) {
    VideoComp_SetMotionSource(RotatedFilm);
    BITMAPINFOHEADER* dib = nullptr;
    BYTE* bits = nullptr;
    VideoFrameBuffer* record = nullptr;
    LONG stride = 0, extra = 0;
    float placement[4] = {};
    ASSERT_EQ(VideoRender_RenderFrameAt(5, 5, 0, &dib, nullptr, &bits, &stride, &extra, &record, placement, 0, nullptr),
              0);
    const LONG rowBytes = KwDibGetStride(dib, 0);
    auto at = [&](LONG x, LONG y) { return bits + ptrdiff_t(dib->biHeight - 1 - y) * rowBytes + 4 * x; };
    // The middle: frame 5 of the film (blue 5, green 250, red 128), opaque. The texture is the
    // placed 640 x 480 picture drawn at half size, whose area sampler keeps the alpha within 1%.
    const BYTE* mid = at(320, 240);
    EXPECT_NEAR(mid[0], 5, 2);
    EXPECT_NEAR(mid[1], 250, 2);
    EXPECT_NEAR(mid[2], 128, 2);
    EXPECT_GE(mid[3], 252);
    // The quad's corners turned by 15 degrees: the unturned top-left corner's spot is outside
    // (transparent black), a point inside the turned top edge is the film.
    const VideoMotionQuad q = RotatedFilm(nullptr, 0)->quad;
    EXPECT_EQ(at(165, 125)[3], 0);
    const double ix = (q.corner[0].x + q.corner[1].x) / 2 + 6 * std::sin(15 * M_PI / 180) * -1;
    const double iy = (q.corner[0].y + q.corner[1].y) / 2 + 6 * std::cos(15 * M_PI / 180);
    EXPECT_GE(at(LONG(ix), LONG(iy))[3], 252);
    // Each pixel's alpha is the film's coverage (times the texture's own alpha): the turned
    // picture's area, within a pixel's worth along its edges.
    double covered = 0;
    for (LONG y = 0; y < 480; ++y)
        for (LONG x = 0; x < 640; ++x) covered += at(x, y)[3] / double(mid[3]);
    EXPECT_NEAR(covered, 320.0 * 240.0, 2 * (320 + 240) * 0.5);
    const KWPNGFILEOPTIONS options{KWPT_DEEP32, FALSE};  // the transparent black shows black
    const std::string path = kwtest::ScreenshotDir("trackmotion") + "/pipeline_rotated_film.png";
    EXPECT_EQ(KwSaveDiskPngDib(path.c_str(), dib, bits, &options), S_OK);
    VideoRender_ReleaseFrame(0, dib, bits, record);
    // Without the source the same frame is the film placed as it is.
    VideoComp_SetMotionSource(nullptr);
    ASSERT_EQ(VideoRender_RenderFrameAt(5, 5, 0, &dib, nullptr, &bits, &stride, &extra, &record, placement, 0, nullptr),
              0);
    EXPECT_GE(at(165, 125)[3], 254);
    VideoRender_ReleaseFrame(0, dib, bits, record);
}

}  // namespace
