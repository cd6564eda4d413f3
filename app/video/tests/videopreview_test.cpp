// The video preview object over the render pipeline and a small film made by ffmpeg (64 x 48,
// 30 fps, frame n blue n): what it refuses before Start, the play loop's pacing, a frame shown
// and drawn into a window with its notice, Copy Frame, and play following a clock moved by
// hand (two seconds in, frame 60 is shown), and the pass-through of frames in an external
// device's own format.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/video/tests/testvideodrv/testvideodrv.h"
#include "app/video/videodrv.h"
#include "app/video/videopreview.h"
#include "app/video/videorender.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/msgbox.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

constexpr int kPreviewFilmFrames = 70;

class HandClock final : public KwComObject<IKWClock> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IUnknown); }
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* t) override {
        *t = now.load();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTimeMs(ULONG* ms) override {
        *ms = ULONG(now.load() / 10000);
        return S_OK;
    }
    std::atomic<LONGLONG> now{0};
};

std::vector<LPARAM> g_shown;

LRESULT CALLBACK OutputProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_VIDEO_FRAME_SHOWN) g_shown.push_back(lp);
    return DefWindowProcA(hwnd, msg, wp, lp);
}

class VideoPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        // The reader's libraries loaded by the program itself, so that they outlive the plug-in.
        ASSERT_GT(avformat_version(), 0u);
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->videoSeekScrubUpdateInterval = 0;
        KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
        App_SetUiThreadId(GetCurrentThreadId());
        static const VideoModelServices oneOutput{[](LONG) { return LONG(1); }, nullptr, nullptr};
        Video_InstallModelServices(&oneOutput);
        io.AddPlugin("videofile", VIDEOFILE_PLUGIN);
        ASSERT_NO_FATAL_FAILURE(io.Start());
        // One film for all the tests of the program.
        static std::string film;
        if (film.empty()) {
            const std::string made = kwtest::MakeTempDir("videopreview") + "/film.mkv";
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=64x48:r=30:d=3,geq=r=128:g='255-N':b='N'\" -frames:v " +
                std::to_string(kPreviewFilmFrames) + " -c:v ffv1 -pix_fmt gbrp '" + made + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            film = made;
        }
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        Project_SelectVideo(p, 0, 0);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, film.c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(
            Project_SetVideoFromMedia(p, m, 0, Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr, nullptr, FALSE),
            0);

        WNDCLASSA wc{};
        wc.lpfnWndProc = OutputProc;
        wc.lpszClassName = "VideoPreviewTestOutput";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, wc.lpszClassName, "video", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        g_shown.clear();
        clock = new HandClock();
        clock->AddRef();
        ASSERT_EQ(KwAXFunc_GetVideoPreviewClass2(&preview), S_OK);
    }
    void TearDown() override {
        if (preview) preview->Release();
        if (clock) clock->Release();
        if (window) DestroyWindow(window);
        kwtest::PumpMessages();
        UnregisterClassA("VideoPreviewTestOutput", nullptr);
        if (p) {
            ProjectModel_SetCurrent(nullptr);
            Project_Destroy(p, FALSE);
        }
        BgOps_WaitUntilIdle();
        MediaPool_DestroyGlobal();
        io.Stop();
        Video_InstallModelServices(nullptr);
    }
    void StartPreview() {
        BITMAPINFOHEADER header{};
        header.biSize = sizeof(header);
        header.biWidth = 64;
        header.biHeight = 48;
        header.biBitCount = 32;
        VideoPreviewStartInfo info{};
        info.frameHeader = &header;
        info.frameRate = 30.0;
        info.render = VideoRender_RenderFrameAt;
        info.release = VideoRender_ReleaseFrame;
        info.projectClock = clock;
        ASSERT_EQ(preview->Start(window, &info), S_OK);
        const RECT dest{0, 0, 64, 48};
        preview->SetDestRect(&dest, 0);
    }
    // Pumps the window's messages until `done` holds or five seconds pass.
    template <class Done>
    bool PumpUntil(Done done) {
        const DWORD began = GetTickCount();
        while (!done()) {
            if (GetTickCount() - began > 5000) return false;
            kwtest::PumpMessages();
            Sleep(2);
        }
        return true;
    }

    mediatest::MediaIO io{"videopreview"};
    tKWPROJECT* p = nullptr;
    HWND window = nullptr;
    HandClock* clock = nullptr;
    IKwAXVideoPreview* preview = nullptr;
};

TEST(VideoPreviewPacing, PeriodFrameAndNextBoundaryAt2997) {
    EXPECT_EQ(VideoPreview_Period(29.97), 333668);
    EXPECT_EQ(VideoPreview_FrameAt(0, 29.97), 0);
    EXPECT_EQ(VideoPreview_NextBoundary(0, 29.97), 333667);
    EXPECT_EQ(VideoPreview_FrameAt(20000000, 30.0), 60);
    EXPECT_EQ(VideoPreview_NextBoundary(20000000, 30.0), 20333333);
}

// Keeps the loop it is given; every other operation answers and does nothing.
class LoopRecorder final : public KwComObject<IKwAXVideoPreview> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwAXVideoPreview);
    }
    HRESULT STDMETHODCALLTYPE Start(HWND, const VideoPreviewStartInfo*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PlayProject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Halt() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Prepare(LONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ShowFrameAt(LONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AttachStream(IUnknown*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PlayStream() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE HaltToProject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StopStream() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Seek(LONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved18(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved19(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStreamClock(VideoPreviewClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ChangeFormat(const BITMAPINFOHEADER*, const void*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFrameRate(double) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetDestRect(const RECT*, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetWindow(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProjectClock(VideoPreviewClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetStats(VideoPreviewStats*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved27(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved28(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMode(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved30(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPreviewInfo(BYTE*, LONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetLoop(LONG enabled, LONGLONG start, LONGLONG length) override {
        loop = {enabled, start, length};
        return S_OK;
    }
    struct Loop {
        LONG enabled;
        LONGLONG start, length;
    } loop{-1, -1, -1};
};

TEST(VideoPreviewTransport, OutputsFollowTheLoopUnlessPlayStartsBeyondItsEnd) {
    LoopRecorder a, b;
    VideoPreview_SetOutputs(&a, &b);
    const LONGLONG s = 10000000;
    VideoPreview_FollowTransport(TRUE, 5 * s, 0, 10 * s);
    EXPECT_EQ(a.loop.enabled, 1);
    EXPECT_EQ(b.loop.length, 10 * s);
    VideoPreview_FollowTransport(TRUE, 11 * s, 0, 10 * s);
    EXPECT_EQ(a.loop.enabled, 0) << "the loop is dropped after its end";
    EXPECT_EQ(b.loop.enabled, 0);
    EXPECT_EQ(a.loop.start, 0);
    VideoPreview_SetOutputs(nullptr, nullptr);
    VideoPreview_FollowTransport(TRUE, 0, 0, s);
    EXPECT_EQ(a.loop.length, 10 * s) << "without outputs nothing is told";
}

TEST(VideoPreviewPaneSizes, ShownSizeAndDivisorFollowTheArea) {
    struct Case {
        LONG stretch;
        SIZE frame;
        double aspect;
        BOOL square;
        SIZE area;
        SIZE shown;
        LONG divisor;
    };
    const Case cases[] = {
        {1, {720, 480}, 0.9, FALSE, {360, 300}, {360, 240}, 2},
        {1, {720, 480}, 0.9, FALSE, {1500, 1000}, {1440, 960}, 1},
        {0, {720, 480}, 0.9, TRUE, {100, 100}, {648, 480}, 1},
        {0, {720, 480}, 0.9, FALSE, {100, 100}, {720, 480}, 1},
        {1, {720, 480}, 1.0, FALSE, {240, 160}, {240, 160}, 4},  // a divisor of 3 renders at a quarter
        {2, {720, 480}, 1.0, FALSE, {100, 60}, {90, 60}, 4},     // 8 becomes 4
        {1, {720, 480}, 1.0, FALSE, {0, 0}, {720, 480}, 1},      // no area: nothing fitted
    };
    for (const Case& c : cases) {
        const SIZE shown = VideoPreview_ShownSize(c.stretch, c.frame, c.area, c.aspect, c.square);
        EXPECT_EQ(shown.cx, c.shown.cx) << c.area.cx << "x" << c.area.cy;
        EXPECT_EQ(shown.cy, c.shown.cy) << c.area.cx << "x" << c.area.cy;
        EXPECT_EQ(VideoPreview_Divisor(c.stretch, c.frame, c.area, c.aspect, c.square), c.divisor)
            << c.area.cx << "x" << c.area.cy;
    }
}

TEST_F(VideoPreviewTest, BeforeStartTheThreadCommandsAreRefused) {
    EXPECT_EQ(preview->ShowFrameAt(0), E_FAIL);
    EXPECT_EQ(preview->Seek(0), E_FAIL);
    EXPECT_EQ(preview->Stop(), E_FAIL);
    EXPECT_EQ(preview->Halt(), E_FAIL);  // rather than a wait for a thread that is not there
    IUnknown* unknown = nullptr;
    EXPECT_EQ(preview->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
    VideoPreviewStats stats{};
    EXPECT_EQ(preview->GetStats(nullptr), E_POINTER);
    ASSERT_NO_FATAL_FAILURE(StartPreview());
    VideoPreviewStats again{};
    ASSERT_EQ(preview->GetStats(&again), S_OK);
    EXPECT_EQ(again.nominalRate, 30.0);
    EXPECT_EQ(again.displayRate, 30.0);
    EXPECT_EQ(again.ringFill, 0.0);
    (void)stats;
    BITMAPINFOHEADER header{};
    VideoPreviewStartInfo info{};
    info.frameHeader = &header;
    EXPECT_EQ(preview->Start(window, &info), E_INVALIDARG) << "a second start finds the output set up";
}

TEST_F(VideoPreviewTest, AFrameShownIsDrawnNoticedAndCopiedOnce) {
    ASSERT_NO_FATAL_FAILURE(StartPreview());
    VideoPreview_RequestCopyFrame();
    const LONGLONG at12 = VideoRender_FrameTime(12, 30.0);
    ASSERT_EQ(preview->ShowFrameAt(at12), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !g_shown.empty(); }));
    EXPECT_EQ(g_shown[0], VPSTATE_WINDOW);
    EXPECT_EQ(VideoPreview_LastShownFrame(preview), 12);

    ASSERT_TRUE(OpenClipboard(window));
    EXPECT_EQ(CountClipboardFormats(), 1);
    HANDLE data = GetClipboardData(CF_DIB);
    ASSERT_NE(data, nullptr);
    const auto* dib = static_cast<const BITMAPINFOHEADER*>(GlobalLock(data));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->biWidth, 64);
    EXPECT_EQ(dib->biHeight, 48);
    const BYTE* px = KwDibGetBits(dib) + KwDibGetStride(dib, 0) * 24 + 32 * 4;
    EXPECT_EQ(px[0], 12);
    EXPECT_EQ(px[1], 255 - 12);
    EXPECT_EQ(px[2], 128);
    GlobalUnlock(data);
    CloseClipboard();

    // The request was served: the next frame leaves the clipboard as it is.
    ASSERT_TRUE(OpenClipboard(window));
    EmptyClipboard();
    CloseClipboard();
    g_shown.clear();
    ASSERT_EQ(preview->ShowFrameAt(VideoRender_FrameTime(3, 30.0)), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !g_shown.empty(); }));
    ASSERT_TRUE(OpenClipboard(window));
    EXPECT_EQ(CountClipboardFormats(), 0);
    CloseClipboard();
}

TEST_F(VideoPreviewTest, PlayFollowsTheClockTwoSecondsInShowsFrame60) {
    ASSERT_NO_FATAL_FAILURE(StartPreview());
    ASSERT_EQ(preview->PlayProject(), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return VideoPreview_LastShownFrame(preview) == 0; }));
    clock->now = 20000000;  // two seconds
    ASSERT_TRUE(PumpUntil([&] { return VideoPreview_LastShownFrame(preview) == 60; }))
        << VideoPreview_LastShownFrame(preview);
    VideoPreviewStats stats{};
    ASSERT_EQ(preview->GetStats(&stats), S_OK);
    EXPECT_EQ(stats.nominalRate, 30.0);
    ASSERT_EQ(preview->Halt(), S_OK);
}

// What the window shows, looked at: the frame stretched over the destination rectangle, and the
// notice of a project video whose media went offline (black, the text in white, nothing posted).
TEST_F(VideoPreviewTest, TheWindowShowsTheFrameOrTheOfflineNotice) {
    SetWindowPos(window, nullptr, 0, 0, 320, 240, SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_NO_FATAL_FAILURE(StartPreview());
    const RECT dest{0, 0, 320, 240};
    preview->SetDestRect(&dest, 0);
    ASSERT_EQ(preview->ShowFrameAt(VideoRender_FrameTime(40, 30.0)), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !g_shown.empty(); }));
    const std::string shots = kwtest::ScreenshotDir("videopreview");
    EXPECT_TRUE(kwtest::SaveWindowPng(window, shots + "/video_preview_frame40.png"));
    HDC dc = GetDC(window);
    const COLORREF centre = GetPixel(dc, 160, 120);
    ReleaseDC(window, dc);
    // Frame 40 (its neighbours differ by one in blue and green the other way); the filtered
    // scaling to the window may round each channel down by one.
    EXPECT_NEAR(GetBValue(centre), 40, 1);
    EXPECT_NEAR(GetGValue(centre), 215, 1);
    EXPECT_NEAR(GetRValue(centre), 128, 1);
    EXPECT_EQ(GetBValue(centre) - 40, GetGValue(centre) - 215) << "blue and green move together: not a neighbour";

    tKWPROJECTVIDEO* video = nullptr;
    ASSERT_TRUE(Project_GetVideoInfo(p, &video));
    video->media->flags |= KWMEDIA_OFFLINE;
    g_shown.clear();
    ASSERT_EQ(preview->ShowFrameAt(VideoRender_FrameTime(41, 30.0)), S_OK);
    // Black over the frame, and white text a third of the way down.
    ASSERT_TRUE(PumpUntil([&] {
        HDC d = GetDC(window);
        bool text = false;
        for (int y = 60; y < 84 && !text; ++y)
            for (int x = 100; x < 220 && !text; ++x) text = GetPixel(d, x, y) == RGB(255, 255, 255);
        const COLORREF corner = GetPixel(d, 2, 2);
        ReleaseDC(window, d);
        return corner == RGB(0, 0, 0) && text;
    }));
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(window, shots + "/video_preview_offline.png"));
    EXPECT_TRUE(g_shown.empty()) << "a notice is drawn, not posted";
    EXPECT_EQ(VideoPreview_LastShownFrame(preview), 40);
    video->media->flags &= ~KWMEDIA_OFFLINE;
}

// A film smaller than the window is scaled to it as the entry's quality says: good and best
// filter (a black and white edge gets grey steps between), draft and preview draw pixel for
// pixel (blocks of pure black and white).
TEST_F(VideoPreviewTest, AnUpscaledFrameIsFilteredAtGoodQualityAndBlockyAtDraft) {
    const std::string edge = kwtest::MakeTempDir("videopreview_edge") + "/edge.mkv";
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -f lavfi -i \"nullsrc=s=64x48:r=30:d=1,geq=r='if(lt(X,32),0,255)':"
                                "g='if(lt(X,32),0,255)':b='if(lt(X,32),0,255)'\" -frames:v 4 -c:v ffv1 -pix_fmt gbrp " +
                                kwtest::Quote(edge)));
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, edge.c_str(), &m, 0, nullptr), S_OK);
    ASSERT_EQ(
        Project_SetVideoFromMedia(p, m, 0, Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr, nullptr, FALSE), 0);
    SetWindowPos(window, nullptr, 0, 0, 320, 240, SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_NO_FATAL_FAILURE(StartPreview());
    const RECT dest{0, 0, 320, 240};
    preview->SetDestRect(&dest, 0);
    struct Case {
        LONG quality;
        bool filtered;
    };
    const Case cases[] = {{3, true}, {4, true}, {1, false}, {2, false}, {3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        tKWVIDEOSTREAM* e = Project_LockVideo(p, 0, 0);
        ASSERT_NE(e, nullptr);
        tKWVIDEOENTRYFORMAT f = e->entryFormat;
        Project_UnlockVideo(p, e, 0, FALSE);
        f.fullSizeMode = c.quality;
        f.reducedSizeSwitch = 0;
        ASSERT_EQ(Project_RebuildVideo(p, &f, 0), S_OK);
        g_shown.clear();
        ASSERT_EQ(preview->ShowFrameAt(VideoRender_FrameTime(1 + c.quality % 3, 30.0)), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return !g_shown.empty(); }));
        HDC dc = GetDC(window);
        int grey = 0, black = 0, white = 0;
        for (int x = 0; x < 320; ++x) {
            const int g = GetGValue(GetPixel(dc, x, 120));
            grey += g > 20 && g < 235;
            black += g <= 20;
            white += g >= 235;
        }
        ReleaseDC(window, dc);
        EXPECT_GT(black, 120);
        EXPECT_GT(white, 120);
        if (c.filtered)
            EXPECT_GE(grey, 2) << "an edge scaled with filtering has steps between";
        else
            EXPECT_EQ(grey, 0) << "an edge drawn pixel for pixel has none";
    }
    EXPECT_TRUE(kwtest::SaveWindowPng(window, kwtest::ScreenshotDir("videopreview") + "/video_preview_filtered.png"));
}

// Tearing the output block down lets the clocks go and leaves an object that shows nothing
// until a new Start sets the block up again.
TEST_F(VideoPreviewTest, AFreedOutputLetsTheClocksGoAndShowsNothingUntilStartedAgain) {
    EXPECT_EQ(VideoRender_FreeOutput(preview), E_INVALIDARG) << "never set up";
    EXPECT_EQ(VideoRender_FreeOutput(nullptr), E_POINTER);
    auto references = [&] {
        clock->AddRef();
        return clock->Release();
    };
    const ULONG alone = references();
    ASSERT_NO_FATAL_FAILURE(StartPreview());
    EXPECT_EQ(references(), alone + 1);
    EXPECT_EQ(VideoRender_FreeOutput(preview), S_OK);
    EXPECT_EQ(references(), alone);
    EXPECT_EQ(VideoRender_FreeOutput(preview), E_INVALIDARG) << "a second time";
    // The show is taken (the stop after it waits for the thread), and nothing is shown.
    g_shown.clear();
    ASSERT_EQ(preview->ShowFrameAt(VideoRender_FrameTime(5, 30.0)), S_OK);
    ASSERT_EQ(preview->Stop(), S_OK);
    kwtest::PumpMessages();
    EXPECT_TRUE(g_shown.empty());
    ASSERT_NO_FATAL_FAILURE(StartPreview());
    ASSERT_EQ(preview->ShowFrameAt(VideoRender_FrameTime(6, 30.0)), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !g_shown.empty(); }));
    EXPECT_EQ(g_shown[0], VPSTATE_WINDOW);
    EXPECT_EQ(VideoPreview_LastShownFrame(preview), 6);
}

// The test driver library in a driver folder of its own, its third monitor selected; that
// device's record of what it was sent.
void SelectThirdTestMonitor(const TestVideoDrvDevice** device) {
    const std::string folder = kwtest::MakeTempDir("videopreview_passthrough") + "/Video Hardware Drivers/";
    std::filesystem::create_directories(folder);
    chmod(folder.c_str(), 0755);
    const std::string library = folder + "passthrough_full.so";
    std::filesystem::copy_file(TESTVDRV_DIR "/testvideodrv_full.so", library,
                               std::filesystem::copy_options::overwrite_existing);
    VideoDrv_FolderForTests() = folder;
    VideoOutputManager* manager = VideoDrv_Manager();
    ASSERT_EQ(VideoDrv_Init(manager, nullptr, "{7E57D002-0000-4000-8000-000000000011}"), S_OK);
    ASSERT_EQ(manager->selected, 2);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto stateOf = reinterpret_cast<TestVideoDrvStateFn>(dlsym(handle, "TestVideoDrv_State"));
    dlclose(handle);
    ASSERT_NE(stateOf, nullptr);
    *device = &stateOf()->devices[2];
}

// The third monitor of the test driver takes frames only in its own format (720 x 480, 24 bits).
// With External Monitor on, a film that fills a 720 x 480 entry of 24-bit frames is read straight
// into that format and goes to the device as it is; letterboxed, or with the monitor off, the
// frame is composed and drawn in the window, and the device gets nothing; while a render to a
// file runs (it reads the same pipeline) nothing passes through either.
TEST_F(VideoPreviewTest, AFrameInTheDevicesOwnFormatGoesToItStraightFromTheSource) {
    const TestVideoDrvDevice* third = nullptr;
    ASSERT_NO_FATAL_FAILURE(SelectThirdTestMonitor(&third));
    const TestVideoDrvDevice& device = *third;
    VideoOutputManager* manager = VideoDrv_Manager();
    ASSERT_NO_FATAL_FAILURE(StartPreview());

    struct Case {
        double aspect;  // of the entry's pixels: 8/9 makes the 64 x 48 film fill 720 x 480
        BOOL monitor;
        bool rendering;
        LPARAM state;
        bool sent;
    };
    const Case cases[] = {
        {8.0 / 9.0, TRUE, false, VPSTATE_DEVICE, true},
        {8.0 / 9.0, FALSE, false, VPSTATE_WINDOW, false},
        {1.0, TRUE, false, VPSTATE_WINDOW, false},
        {8.0 / 9.0, TRUE, true, VPSTATE_WINDOW, false},
    };
    int frame = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "aspect " << c.aspect << " monitor " << c.monitor << " rendering "
                                        << c.rendering);
        if (c.rendering) App_BeginRenderBusy();
        VideoFormatInfo info;
        VideoFormat_Init(&info, 30.0, 0, c.aspect);
        const SIZE size{720, 480};
        Project_SetVideoFormat(p, 0, KWPT_RGB24, &info, &size, 30.0);
        Prefs_Get()->enableExternalMonitor = c.monitor;
        const int draws = device.draws;
        g_shown.clear();
        ++frame;
        ASSERT_EQ(preview->ShowFrameAt(VideoRender_FrameTime(frame, 30.0)), S_OK);
        const bool shown = PumpUntil([&] { return !g_shown.empty(); });
        if (c.rendering) App_EndRenderBusy();
        ASSERT_TRUE(shown);
        EXPECT_EQ(g_shown[0], c.state);
        EXPECT_EQ(VideoPreview_LastShownFrame(preview), frame);
        EXPECT_EQ(device.draws, draws + (c.sent ? 1 : 0));
        if (!c.sent) continue;
        ASSERT_EQ(device.lastWidth, 720);
        ASSERT_EQ(device.lastHeight, 480);
        ASSERT_EQ(device.lastFrame.size(), size_t(720 * 3 * 480));
        // The film's colour of that frame across the whole picture, rows bottom-up.
        for (const POINT at : {POINT{0, 0}, POINT{360, 240}, POINT{719, 479}}) {
            const unsigned char* px = device.lastFrame.data() + size_t(at.y) * 720 * 3 + size_t(at.x) * 3;
            EXPECT_NEAR(px[0], frame, 1) << at.x << "," << at.y;
            EXPECT_NEAR(px[1], 255 - frame, 1) << at.x << "," << at.y;
            EXPECT_NEAR(px[2], 128, 1) << at.x << "," << at.y;
        }
    }
    Prefs_Get()->enableExternalMonitor = FALSE;
    preview->Release();
    preview = nullptr;
    VideoDrv_Cleanup(manager);
    VideoDrv_FolderForTests().clear();
}

// A stream of one colour a frame (blue n, green 255 - n, red 128) that reads into any
// uncompressed format it is given, unless told to refuse 24-bit ones; it keeps the width asked.
class ColourStream final : public KwComObject<IKwReadVideoStream> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadVideoStream);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(BITMAPINFOHEADER* format) override {
        *format = BITMAPINFOHEADER{};
        format->biSize = sizeof *format;
        format->biWidth = 64;
        format->biHeight = -48;
        format->biPlanes = 1;
        format->biBitCount = 32;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        *frames = 90;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameRate(double* rate, double* aspect) override {
        *rate = 30.0;
        *aspect = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrame(ULONGLONG, void*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadFrameBits(ULONGLONG index, const BITMAPINFOHEADER* format, void* bits,
                                            LONG stride) override {
        const int depth = format->biBitCount / 8;
        if ((depth != 3 && depth != 4) || (depth == 3 && refuse24) || format->biWidth <= 0) return E_INVALIDARG;
        widthAsked = format->biWidth;
        const LONG rows = format->biHeight < 0 ? -format->biHeight : format->biHeight;
        const LONG pitch = stride ? stride : (format->biWidth * depth + 3) & ~3;
        for (LONG y = 0; y < rows; ++y)
            for (LONG x = 0; x < format->biWidth; ++x) {
                BYTE* px = static_cast<BYTE*>(bits) + y * pitch + x * depth;
                px[0] = BYTE(index);
                px[1] = BYTE(255 - index);
                px[2] = 128;
                if (depth == 4) px[3] = 255;
            }
        return S_OK;
    }
    std::atomic<bool> refuse24{false};
    std::atomic<LONG> widthAsked{0};
};

// In the stream mode (an attached media stream) with External Monitor on, the frame is asked
// of the stream in the selected device's own format (720 x 480, 24 bits) and goes to the device
// as it is; with the monitor off, or a stream that cannot read that format, the frame is read
// as the stream's own and drawn in the window, and the device (which takes nothing else) gets
// nothing.
TEST_F(VideoPreviewTest, AnAttachedStreamIsReadInTheDevicesOwnFormat) {
    const TestVideoDrvDevice* third = nullptr;
    ASSERT_NO_FATAL_FAILURE(SelectThirdTestMonitor(&third));
    const TestVideoDrvDevice& device = *third;
    ASSERT_NO_FATAL_FAILURE(StartPreview());
    // Held here and by the preview while attached.
    auto* made = new ColourStream;
    made->AddRef();
    ColourStream& stream = *made;
    ASSERT_EQ(preview->AttachStream(&stream), S_OK);
    struct Case {
        BOOL monitor;
        bool refuse24;
        LPARAM state;
        bool sent;
    };
    const Case cases[] = {
        {TRUE, false, VPSTATE_DEVICE, true},
        {FALSE, false, VPSTATE_WINDOW, false},
        {TRUE, true, VPSTATE_WINDOW, false},
        {TRUE, false, VPSTATE_DEVICE, true},  // the device's frame again after a refusal
    };
    int frame = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "monitor " << c.monitor << " refuse 24 bits " << c.refuse24);
        Prefs_Get()->enableExternalMonitor = c.monitor;
        stream.refuse24 = c.refuse24;
        const int draws = device.draws;
        g_shown.clear();
        ++frame;
        ASSERT_EQ(preview->ShowFrameAt(VideoRender_FrameTime(frame, 30.0)), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return !g_shown.empty(); }));
        EXPECT_EQ(g_shown[0], c.state);
        EXPECT_EQ(VideoPreview_LastShownFrame(preview), frame);
        EXPECT_EQ(device.draws, draws + (c.sent ? 1 : 0));
        EXPECT_EQ(stream.widthAsked, c.sent ? 720 : 64);
        if (!c.sent) continue;
        ASSERT_EQ(device.lastWidth, 720);
        ASSERT_EQ(device.lastHeight, 480);
        ASSERT_EQ(device.lastFrame.size(), size_t(720 * 3 * 480));
        for (const POINT at : {POINT{0, 0}, POINT{719, 479}}) {
            const unsigned char* px = device.lastFrame.data() + size_t(at.y) * 720 * 3 + size_t(at.x) * 3;
            EXPECT_EQ(px[0], frame);
            EXPECT_EQ(px[1], 255 - frame);
            EXPECT_EQ(px[2], 128);
        }
    }
    ASSERT_EQ(preview->AttachStream(nullptr), S_OK);
    made->Release();
    Prefs_Get()->enableExternalMonitor = FALSE;
    preview->Release();
    preview = nullptr;
    VideoDrv_Cleanup(VideoDrv_Manager());
    VideoDrv_FolderForTests().clear();
}

}  // namespace
