// The render pipeline over a lossless film made by ffmpeg (720 x 480, pixel aspect 0.9, 30 fps,
// frame n blue n, green 255 - n, red 128) as the project video of a 640 x 480 entry: the
// letterboxed placement and its pixels, black outside the film, the entry held until the frame
// is released, the field weave and the one-layer shortcut, pass-through, pool exhaustion that
// gives everything back, and the bounded wait for an entry being rebuilt.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/video/videorender.h"
#include "kernel/imaging/vfx/tests/vfxtest.h"
#include "kernel/foundation/msgbox.h"
#include "platform/sync.h"
#include "testing/tools.h"

namespace {

constexpr int kFilmFrames = 20;

struct Pixel {
    int b, g, r, a;
};

Pixel FilmPixel(int n) {
    return {n, 255 - n, 128, 255};
}

class VideoRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        // The reader's libraries loaded by the program itself, so that they outlive the plug-in.
        ASSERT_GT(avformat_version(), 0u);
        Prefs_SetDefaults(Prefs_Get());
        KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
        // Not the UI thread: every access to a stream entry takes its lock, as a render thread's.
        App_SetUiThreadId(0);
        static const VideoModelServices oneOutput{[](LONG) { return LONG(1); }, nullptr, nullptr};
        Video_InstallModelServices(&oneOutput);
        io.AddPlugin("videofile", VIDEOFILE_PLUGIN);
        ASSERT_NO_FATAL_FAILURE(io.Start());
        // One film for all the tests of the program.
        static std::string film;
        if (film.empty()) {
            const std::string made = kwtest::MakeTempDir("videorender") + "/film.mkv";
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=720x480:r=30:d=1,geq=r=128:g='255-N':b='N',setsar=9/10\" "
                "-frames:v " +
                std::to_string(kFilmFrames) + " -c:v ffv1 -pix_fmt gbrp '" + made + "' >/dev/null 2>&1";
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
        SetEntry(30.0, 0);
    }
    void TearDown() override {
        VideoRender_SetRebuildWait(2000);
        if (p) {
            ProjectModel_SetCurrent(nullptr);
            Project_Destroy(p, FALSE);
        }
        BgOps_WaitUntilIdle();
        MediaPool_DestroyGlobal();
        io.Stop();
        Video_InstallModelServices(nullptr);
    }
    // The entry: 640 x 480, pixel type 28, square pixels, at quality 3.
    void SetEntry(double rate, LONG fieldOrder) {
        VideoFormatInfo info;
        VideoFormat_Init(&info, rate, fieldOrder, 1.0);
        const SIZE size{640, 480};
        Project_SetVideoFormat(p, 0, KWPT_RGBA32, &info, &size, rate);
        tKWVIDEOSTREAM* e = Project_LockVideo(p, 0, 0);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->cachesBuilt, 1);
        ASSERT_EQ(e->entryFormat.modeInForce, 3);
        Project_UnlockVideo(p, e, 0, FALSE);
    }
    tKWVIDEOENTRYFORMAT EntryFormat() {
        tKWVIDEOSTREAM* e = Project_LockVideo(p, 0, 0);
        const tKWVIDEOENTRYFORMAT f = e->entryFormat;
        Project_UnlockVideo(p, e, 0, FALSE);
        return f;
    }

    struct Frame {
        LONG result = -1;
        BITMAPINFOHEADER* dib = nullptr;
        BYTE* bits = nullptr;
        VideoFrameBuffer* record = nullptr;
        Pixel At(LONG x, LONG y) const {  // y from the top
            const LONG stride = KwDibGetStride(dib, 0);
            const BYTE* px = bits + (dib->biHeight - 1 - y) * stride + x * 4;
            return {px[0], px[1], px[2], px[3]};
        }
    };
    Frame Render(LONGLONG frame) {
        Frame f;
        LONG stride = 0, extra = 0;
        float placement[4] = {};
        f.result = VideoRender_RenderFrameAt(frame, frame, 0, &f.dib, nullptr, &f.bits, &stride, &extra, &f.record,
                                             placement, 0, nullptr);
        return f;
    }
    void Release(const Frame& f) { VideoRender_ReleaseFrame(0, f.dib, f.bits, f.record); }

    mediatest::MediaIO io{"videorender"};
    tKWPROJECT* p = nullptr;
};

bool Near(const Pixel& a, const Pixel& b, int tolerance) {
    return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.r - b.r) <= tolerance &&
           std::abs(a.a - b.a) <= tolerance;
}

TEST_F(VideoRenderTest, TheFilmIsLetterboxedIntoTheFrameWithTransparentBlackBands) {
    // The layout: 720 x 480 at 0.9 is 648 wide, so the width limits it to 640 x 474.07.
    const tKWVIDEOENTRYFORMAT format = EntryFormat();
    VideoLayer layers[kVideoMaxLayers];
    LONG count = 0;
    ASSERT_EQ(VideoRender_CollectLayers(p, &format, 10, layers, &count), S_OK);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(layers[0].entries[0].eventCount, 1);
    const VideoEventInstance& ev = layers[0].entries[0].events[0];
    EXPECT_EQ(ev.sourceFrame, 10);
    EXPECT_EQ(ev.endFrame, kFilmFrames);
    EXPECT_EQ(ev.dstRect.left, 0);
    EXPECT_EQ(ev.dstRect.top, 48545);
    EXPECT_EQ(ev.dstRect.right, 10485760);
    EXPECT_EQ(ev.dstRect.bottom, 7815774);
    VideoRender_FreeLayers(layers, count);

    const Frame f = Render(10);
    ASSERT_EQ(f.result, 0);
    ASSERT_NE(f.dib, nullptr);
    EXPECT_EQ(KwGetPixelType(f.dib), KWPT_RGBA32);
    EXPECT_EQ(f.dib->biWidth, 640);
    EXPECT_EQ(f.dib->biHeight, 480);
    for (LONG y : {0, 1, 478, 479})
        for (LONG x : {0, 320, 639}) {
            const Pixel px = f.At(x, y);
            EXPECT_TRUE(Near(px, {0, 0, 0, 0}, 0)) << x << "," << y << ": " << px.b << " " << px.g << " " << px.r;
        }
    for (LONG x : {0, 1, 320, 638, 639}) {
        const Pixel px = f.At(x, 240);
        EXPECT_TRUE(Near(px, FilmPixel(10), 1)) << x << ": " << px.b << " " << px.g << " " << px.r << " " << px.a;
    }
    Release(f);

    // Out of order, and a frame twice.
    for (int n : {19, 3, 10}) {
        const Frame g = Render(n);
        ASSERT_EQ(g.result, 0);
        EXPECT_TRUE(Near(g.At(100, 200), FilmPixel(n), 1)) << n;
        Release(g);
    }
}

TEST_F(VideoRenderTest, AFrameBeyondTheFilmIsBlack) {
    const Frame f = Render(kFilmFrames + 5);
    ASSERT_EQ(f.result, 0);
    for (LONG y : {0, 240, 479}) EXPECT_TRUE(Near(f.At(320, y), {0, 0, 0, 0}, 0)) << y;
    Release(f);
}

TEST_F(VideoRenderTest, TheEntryStaysLockedUntilTheFrameIsReleased) {
    const Frame f = Render(4);
    ASSERT_EQ(f.result, 0);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        tKWVIDEOSTREAM* e = Project_LockVideo(p, 0, 1);
        entered = true;
        Project_UnlockVideo(p, e, 1, FALSE);
    });
    Sleep(100);
    EXPECT_FALSE(entered.load());
    Release(f);
    other.join();
    EXPECT_TRUE(entered.load());
}

// A render thread that a writer keeps out of the project past the reader lock's bounded wait
// reads nothing of the project video (the writer may be freeing it, its effects or keyframes):
// the layout and the frame fail with the time-out, and both work again once the writer leaves.
TEST_F(VideoRenderTest, ARenderKeptOutByAWriterReadsNothingOfTheProjectVideo) {
    p->lockTries = 3;
    p->lockSleepMs = 1;
    const tKWVIDEOENTRYFORMAT format = EntryFormat();
    HANDLE inside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE leave = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread writer([&] {
        Project_Lock(p, 1);
        SetEvent(inside);
        WaitForSingleObject(leave, INFINITE);
        Project_Unlock(p, 1);
    });
    ASSERT_EQ(WaitForSingleObject(inside, 10000), WAIT_OBJECT_0);
    struct Outcome {
        HRESULT layout = S_OK;
        LONG events = -1;
        LONG frame = -1;
    };
    // On a thread of its own, as the preview's: the test's thread owns the project.
    auto renderOnce = [&] {
        Outcome o;
        std::thread render([&] {
            VideoLayer layer;
            o.layout = VideoRender_LayoutLayer(&layer, p, &format, 5, 0, FALSE);
            o.events = layer.entries[0].eventCount;
            if (SUCCEEDED(o.layout)) VideoRender_FreeLayers(&layer, 1);
            const Frame f = Render(5);
            o.frame = f.result;
            if (f.result == 0) Release(f);
        });
        render.join();
        return o;
    };
    const Outcome kept = renderOnce();
    EXPECT_EQ(kept.layout, VIDEORENDER_E_TIMEOUT);
    EXPECT_EQ(kept.events, 0);
    EXPECT_NE(kept.frame, 0);
    SetEvent(leave);
    writer.join();
    const Outcome free = renderOnce();
    EXPECT_EQ(free.layout, S_OK);
    EXPECT_EQ(free.events, 1);
    EXPECT_EQ(free.frame, 0);
    CloseHandle(inside);
    CloseHandle(leave);
}

// A frame released after another project became current (an open while the preview draws)
// unlocks the entry it was rendered from, or closing that project waits for it without end.
TEST_F(VideoRenderTest, AFrameReleasedAfterAnotherProjectBecameCurrentUnlocksItsOwnEntry) {
    tKWVIDEOSTREAM* entry = Project_LockVideo(p, 0, 0);
    ASSERT_NE(entry, nullptr);
    Project_UnlockVideo(p, entry, 0, FALSE);
    tKWPROJECT* other = Project_Create();
    ASSERT_NE(other, nullptr);
    Project_SelectVideo(other, 0, 0);
    const Frame f = Render(4);
    ASSERT_EQ(f.result, 0);
    ProjectModel_SetCurrent(other);
    Release(f);
    ProjectModel_SetCurrent(p);
    bool free = false;
    std::thread([&] {
        free = TryEnterCriticalSection(&entry->lock) != FALSE;
        if (free) LeaveCriticalSection(&entry->lock);
    }).join();
    EXPECT_TRUE(free) << "the entry the frame came from is still locked";
    Project_Destroy(other, FALSE);
}

TEST_F(VideoRenderTest, FieldsOfTheSamePictureRenderOnceAndOthersAreWoven) {
    // Upper field first at the film's rate: both fields show frame 10, one progressive layer.
    SetEntry(30.0, 1);
    tKWVIDEOENTRYFORMAT format = EntryFormat();
    VideoLayer layers[kVideoMaxLayers];
    LONG count = 0;
    ASSERT_EQ(VideoRender_CollectLayers(p, &format, 10, layers, &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(layers[0].fieldMode, 0);
    VideoRender_FreeLayers(layers, count);

    // At 15 fps the second field is half a frame, one film frame, later: two layers, and the
    // frame's odd rows come from the later one.
    SetEntry(15.0, 1);
    format = EntryFormat();
    ASSERT_EQ(VideoRender_CollectLayers(p, &format, 5, layers, &count), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(layers[0].fieldMode, 2);
    EXPECT_EQ(layers[1].fieldMode, 3);
    EXPECT_EQ(layers[0].entries[0].events[0].sourceFrame, 10);
    EXPECT_EQ(layers[1].entries[0].events[0].sourceFrame, 11);
    VideoRender_FreeLayers(layers, count);
    const Frame f = Render(5);
    ASSERT_EQ(f.result, 0);
    EXPECT_TRUE(Near(f.At(320, 240), FilmPixel(10), 1));
    EXPECT_TRUE(Near(f.At(320, 241), FilmPixel(11), 1));
    Release(f);

    // Pass-through takes one layer only.
    int target = 0;
    LONG stride = 0, extra = 0;
    BITMAPINFOHEADER* dib = nullptr;
    BYTE* bits = nullptr;
    VideoFrameBuffer* record = nullptr;
    float placement[4] = {};
    EXPECT_EQ(
        VideoRender_RenderFrame(5, 5, 0, &dib, nullptr, &bits, &stride, &extra, &record, placement, 2, &target, 1, 0),
        1);
    EXPECT_EQ(target, 0);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        Project_UnlockVideo(p, Project_LockVideo(p, 0, 1), 1, FALSE);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered.load()) << "pass-through leaves the entry";
}

TEST_F(VideoRenderTest, ARunOutPoolFailsTheFrameGivesEverythingBackAndTheNextFrameRenders) {
    SetEntry(15.0, 1);  // two field layers: two frame buffers at once
    tKWVIDEOSTREAM* e = Project_LockVideo(p, 0, 0);
    VideoBufferPool& frames = e->pools[VIDEOSTREAM_POOL_FRAME];
    ASSERT_EQ(VideoComp_BuildLayerList(&frames, 0, 0, KWPT_RGBA32, 640, 480, 0, VideoComp_ReleaseBuffer), S_OK);
    Project_UnlockVideo(p, e, 0, FALSE);

    const Frame f = Render(5);
    EXPECT_EQ(f.result, E_OUTOFMEMORY);
    EXPECT_EQ(f.dib, nullptr);
    e = Project_LockVideo(p, 0, 1);  // the entry was left
    EXPECT_EQ(e->failure.result, E_OUTOFMEMORY);
    EXPECT_EQ(e->failure.lastReported, E_OUTOFMEMORY);
    EXPECT_EQ(e->failure.cxAlloc, 640);
    EXPECT_EQ(e->failure.cyAlloc, 480);
    EXPECT_EQ(e->failure.buffersAllocated, 1);
    for (const VideoBufferPool& pool : e->pools) EXPECT_EQ(VideoComp_FirstBufferInUse(&pool), nullptr);
    ASSERT_EQ(VideoComp_BuildLayerList(&frames, 0, 10, KWPT_RGBA32, 640, 480, 0, VideoComp_ReleaseBuffer), S_OK);
    Project_UnlockVideo(p, e, 1, FALSE);

    const Frame g = Render(5);
    ASSERT_EQ(g.result, 0);
    EXPECT_TRUE(Near(g.At(320, 240), FilmPixel(10), 1));
    Release(g);
}

TEST_F(VideoRenderTest, AnEntryThatIsNotRebuiltInTimeEndsTheWaitWithATimeOut) {
    VideoRender_SetRebuildWait(50);
    tKWVIDEOSTREAM* e = Project_LockVideo(p, 0, 0);
    e->cachesBuilt = 0;
    Project_UnlockVideo(p, e, 0, FALSE);
    float placement[4] = {1, 2, 3, 4};
    BITMAPINFOHEADER* dib = nullptr;
    EXPECT_EQ(
        VideoRender_RenderFrameAt(3, 3, 0, &dib, nullptr, nullptr, nullptr, nullptr, nullptr, placement, 0, nullptr),
        VIDEORENDER_E_TIMEOUT);
    EXPECT_EQ(dib, nullptr);
    EXPECT_EQ(placement[0], 0.0f);
    EXPECT_EQ(placement[3], 1.0f);
    e = Project_LockVideo(p, 0, 0);
    e->cachesBuilt = 1;
    Project_UnlockVideo(p, e, 0, FALSE);
}

TEST(VideoRenderLayout, FitsAndCutsTheSourceToItsPicture) {
    struct Case {
        SIZE source;
        double aspect;
        LONG outW, outH;
        RECT want;
    };
    const LONG q = KWQ14_ONE;
    const Case cases[] = {
        {{720, 480}, 0.9, 640, 480, {0, 48545, 640 * q, 7815774}},   // width-limited
        {{640, 480}, 1.0, 640, 480, {0, 0, 640 * q, 480 * q}},       // exact
        {{480, 480}, 1.0, 640, 480, {80 * q, 0, 560 * q, 480 * q}},  // height-limited: pillarbox
        {{320, 240}, 1.0, 640, 480, {0, 0, 640 * q, 480 * q}},       // enlarged
    };
    for (const Case& c : cases) {
        RECT src{0, 0, c.source.cx * q, c.source.cy * q}, dst{};
        VideoRender_FitRect(&dst, &src, c.source, c.aspect, c.outW, c.outH, 1.0);
        EXPECT_EQ(dst.left, c.want.left) << c.source.cx;
        EXPECT_EQ(dst.top, c.want.top) << c.source.cx;
        EXPECT_EQ(dst.right, c.want.right) << c.source.cx;
        EXPECT_EQ(dst.bottom, c.want.bottom) << c.source.cx;
    }
    EXPECT_EQ(VideoRender_FrameTime(10, 30.0), 3333333);
    EXPECT_EQ(VideoRender_FrameTime(10, 29.97), 3336670);
}

// The project video's effects run on its frame, confined to the film: the test invert with
// keyframes 0.25 at 0 s and 0.75 at 0.6 s (linear) turns frame 9 (0.3 s) into its opposite,
// leaves the transparent bands above and below the letterboxed film alone, gets the two blocks
// and the factor 0.5, and every reference the frame took on the plug-in is given back with it.
TEST_F(VideoRenderTest, TheVideosEffectsRunOnItsFrameWithTheirCookedKeyframes) {
    CoInitialize(nullptr);
    vfxtest::RegisterClass(CLSID_TestVfxInvert, "Test Invert");
    ASSERT_NE(vfxtest::Record(), nullptr);
    tKWLIST* list = nullptr;
    ASSERT_EQ(KwVideoPlugin_CreateCacheList(&list), S_OK);
    p->projectVideo.effects = list;  // the project destroys it
    auto* e = static_cast<tKWVIDEOFILTERCACHE*>(std::calloc(1, sizeof(tKWVIDEOFILTERCACHE)));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(KwList_InsertList(list, 0, &e, 1), S_OK);
    ASSERT_EQ(KwVideoFilterCache_Init(e, CLSID_TestVfxInvert, 2, nullptr, 0, 1), S_OK);
    const double low = 0.25, high = 0.75;
    ASSERT_EQ(KwVideoKeyframe_Insert(e, 0, 0, 0, nullptr, &low, sizeof low, nullptr), S_OK);
    ASSERT_EQ(KwVideoKeyframe_Insert(e, 6000000, 0, 0, nullptr, &high, sizeof high, nullptr), S_OK);
    const ULONG refs = (e->transform->AddRef(), e->transform->Release());

    const Frame f = Render(9);
    ASSERT_EQ(f.result, 0);
    const Pixel film = FilmPixel(9);
    const Pixel inverted{255 - film.b, 255 - film.g, 255 - film.r, 255};
    for (LONG y : {3, 240, 476}) EXPECT_TRUE(Near(f.At(320, y), inverted, 1)) << y;
    for (LONG y : {0, 1, 478, 479}) EXPECT_TRUE(Near(f.At(320, y), {0, 0, 0, 0}, 0)) << y;
    EXPECT_EQ(vfxtest::Record()->keyA, sizeof(double));
    EXPECT_EQ(vfxtest::Record()->keyB, sizeof(double));
    EXPECT_DOUBLE_EQ(vfxtest::Record()->blendFactor, 0.5);
    Release(f);
    EXPECT_EQ((e->transform->AddRef(), e->transform->Release()), refs);

    // A transition on the list is not an effect of the picture.
    e->type = 5;
    const Frame plain = Render(9);
    ASSERT_EQ(plain.result, 0);
    EXPECT_TRUE(Near(plain.At(320, 240), film, 1));
    Release(plain);
    CoUninitialize();
}

}  // namespace
