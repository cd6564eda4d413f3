// The video lane's decisions without a window: the thumbnail layout at 120 BPM for a 30 fps film
// (a frame is 1,638 ticks) and 60-pixel thumbnails, the frame labels, and the edge zones of the
// hit test for a video only 4 pixels wide.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "app/project/model/media_services.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/tests/mainpanehost.h"
#include "app/trackview/tests/onetrackview.h"
#include "app/trackview/tvclass.h"
#include "app/trackview/videolane.h"
#include "app/video/videocache.h"
#include "kernel/foundation/comobject.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

TEST(VideoLaneLayout, ZoomChoosesFramesSecondFramesOrSlotsAndTheFrameTicks) {
    const double u = 24576.0 / (500000.0 * 10.0);  // ticks per 100 ns at 120 BPM
    struct Case {
        double ticksPerPixel;
        BOOL still;
        LONGLONG slotTicks;
        LONG frameStep;
        LONG tickSize;
    };
    const Case cases[] = {
        {20, FALSE, 1240, 1, 2},   // about 82 pixels a frame: every frame, ticks of size 2
        {50, FALSE, 3100, 2, 2},   // 2 x 1,638 > 3,100: every second frame
        {60, FALSE, 3720, 0, 2},   // slots
        {600, FALSE, 37200, 0, -1},  // under 3 pixels a frame: no ticks
        {20, TRUE, 1240, 0, -1},   // a still: slots only, no ticks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticksPerPixel);
        VideoLaneThumbLayout l{};
        VideoTrack_ComputeThumbLayout(c.ticksPerPixel, 60, 200000, 30.0, c.still, u, &l);
        EXPECT_EQ(l.slotTicks, c.slotTicks);
        EXPECT_EQ(l.frameStep, c.frameStep);
        EXPECT_EQ(l.tickSize, c.tickSize);
        if (!c.still) {
            EXPECT_EQ(l.frameTicks, 1638);
        }
        EXPECT_GE(l.slotCount, 1);
    }
    // An event shorter than one slot still shows one thumbnail.
    VideoLaneThumbLayout l{};
    VideoTrack_ComputeThumbLayout(60, 60, 100, 30.0, FALSE, u, &l);
    EXPECT_EQ(l.slotCount, 1);
}

TEST(VideoLaneLayout, FrameLabelsInEachFormat) {
    struct Case {
        LONGLONG frame;
        double rate;
        LONG format;
        const char* text;
    };
    const Case cases[] = {
        {35, 30000.0 / 1001.0, 2, "1;05"},  // 00:00:01;05
        {5, 30000.0 / 1001.0, 2, "0;05"},   // 00:00:00;05
        {12, 30.0, 0, "12"},
        {12, 30.0, 1, "12"},  // no time format given: frame numbers
    };
    for (const Case& c : cases) {
        char text[64];
        VideoTrack_FrameLabelText(text, sizeof text, c.frame, 0, c.rate, c.format, 0);
        EXPECT_STREQ(text, c.text) << "frame " << c.frame << " format " << c.format;
    }
}

class VideoLaneView : public tvtest::OneTrackView {
protected:
    void SetUp() override {
        OneTrackView::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        stream.frameRate = 30;
        stream.length = 30000000;
        stream.lengthFrames = 90;
        stream.media = &media;
        p->projectVideo.media = &media;
        p->projectVideo.stream = &stream;
        view.trackArea.pane.rect.left = 150;
        view.scrollStart = 0;
        view.spanPixels = 1000;
        view.visibleSpan = 20000;  // 20 ticks a pixel
        view.timePerPixel = 20;
    }
    void TearDown() override {
        p->projectVideo = tKWPROJECTVIDEO{};
        OneTrackView::TearDown();
    }
    void Place(LONGLONG startTicks, LONGLONG lengthTicks) {
        p->projectVideo.start = startTicks;
        p->projectVideo.startTime = TempoMap_TickToTime(&p->tempoMap, startTicks);
        p->projectVideo.length =
            TempoMap_TickToTime(&p->tempoMap, startTicks + lengthTicks) - p->projectVideo.startTime;
    }
    tKWMEDIA media{};
    tKWMEDIASTREAM stream{};
};

TEST_F(VideoLaneView, AVideoFourPixelsWideHasOnePixelEdges) {
    Place(2000, 80);  // pixels 100 to 104 of the track area
    const int x0 = VideoTrack_TicksToX(&view, 2000), x1 = VideoTrack_TicksToX(&view, 2080);
    ASSERT_EQ(x0, 250);
    ASSERT_EQ(x1, 254);
    const struct {
        int x;
        DWORD hit;
    } cases[] = {{x0 - 3, KWVLANE_HIT_NONE},  {x0 - 2, KWVLANE_HIT_LEFT},  {x0 + 1, KWVLANE_HIT_LEFT},
                 {x0 + 2, KWVLANE_HIT_BODY},  {x1 - 1, KWVLANE_HIT_RIGHT}, {x1 + 2, KWVLANE_HIT_RIGHT},
                 {x1 + 3, KWVLANE_HIT_NONE}};
    for (const auto& c : cases) EXPECT_EQ(VideoTrack_HitTest(&view, nullptr, c.x, 10), c.hit) << c.x;

    // A wide video has 2-pixel edges; without a video every point is elsewhere.
    Place(2000, 4000);
    EXPECT_EQ(VideoTrack_HitTest(&view, nullptr, 252, 10), KWVLANE_HIT_LEFT);
    EXPECT_EQ(VideoTrack_HitTest(&view, nullptr, 253, 10), KWVLANE_HIT_BODY);
    p->projectVideo.media = nullptr;
    EXPECT_EQ(VideoTrack_HitTest(&view, nullptr, 260, 10), KWVLANE_HIT_NONE);
}

// The thumbnails at each zoom, and which frames the cursor, the selection's end and the loop's
// ends bring in while the view is still: every second frame's thumbnail stands for its neighbour
// too, so the cursor in frame 5 shows frame 5 where frame 4 would be (before, only the slots did).
TEST_F(VideoLaneView, TheCursorSelectionAndLoopShowTheirFramesAtEveryZoom) {
    Place(0, 3 * 49152);  // the whole film: 3 s at 120 BPM
    const RECT lane{150, 0, 1150, 51};
    auto at = [&](double frames) { return TempoMap_TimeToTick(&p->tempoMap, LONGLONG(frames / 30.0 * 1e7)); };
    auto frames = [&](int ticksPerPixel) {
        view.visibleSpan = LONGLONG(view.spanPixels) * ticksPerPixel;
        view.timePerPixel = ticksPerPixel;
        VideoLaneThumb thumbs[64] = {};
        const int n = VideoTrack_ListThumbs(&view, &lane, 60, thumbs, 64);
        std::vector<LONGLONG> shown;
        for (int i = 0; i < n && i < 12; ++i) shown.push_back(thumbs[i].frame);
        return shown;
    };
    struct Case {
        const char* what;
        int ticksPerPixel;
        double cursor, selectionEnd, loopStart, loopEnd;  // in frames; -1 none
        bool playing;
        std::vector<LONGLONG> shown;
    };
    const Case cases[] = {
        {"every frame, still", 20, 5.5, -1, -1, -1, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"every second frame", 50, -1, -1, -1, -1, false, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
        {"cursor in frame 5", 50, 5.5, -1, -1, -1, false, {0, 2, 5, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
        {"selection ends in 7", 50, 2.2, 7.5, -1, -1, false, {0, 2, 4, 7, 8, 10, 12, 14, 16, 18, 20, 22}},
        {"loop over 9 to 13", 50, 0.2, -1, 9.5, 13.5, false, {0, 2, 4, 6, 9, 10, 13, 14, 16, 18, 20, 22}},
        {"playing", 50, 5.5, 7.5, 9.5, 13.5, true, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.cursor = c.cursor >= 0 ? at(c.cursor) : 0;
        view.selLength = c.selectionEnd >= 0 ? at(c.selectionEnd) - view.cursor : 0;
        view.loopStart = c.loopStart >= 0 ? at(c.loopStart) : 0;
        view.loopLength = c.loopStart >= 0 ? at(c.loopEnd) - view.loopStart : 0;
        if (c.playing)
            view.stateFlags |= KWTV_FOLLOWING;
        else
            view.stateFlags &= ~KWTV_FOLLOWING;
        EXPECT_EQ(frames(c.ticksPerPixel), c.shown);
    }
    view.stateFlags &= ~KWTV_FOLLOWING;

    // In slots the slot holding the cursor shows the cursor's frame, as before.
    view.cursor = 0;
    view.selLength = 0;
    view.loopLength = 0;
    const std::vector<LONGLONG> plain = frames(600);
    ASSERT_GE(plain.size(), 3u);
    view.visibleSpan = LONGLONG(view.spanPixels) * 600;
    VideoLaneThumb thumbs[64] = {};
    const int n = VideoTrack_ListThumbs(&view, &lane, 60, thumbs, 64);
    ASSERT_GE(n, 3);
    view.cursor = VideoTrack_XToTicks(&view, thumbs[1].x + 30);
    const LONGLONG cursorFrame = LONGLONG(double(TempoMap_TickToTime(&p->tempoMap, view.cursor)) * 30e-7 + 0.00001);
    ASSERT_NE(cursorFrame, plain[1]);
    std::vector<LONGLONG> expected = plain;
    expected[1] = cursorFrame;
    EXPECT_EQ(frames(600), expected);
}

TEST_F(VideoLaneView, CoordinatesRoundAndClamp) {
    EXPECT_EQ(VideoTrack_XToTicks(&view, 150), 0);
    EXPECT_EQ(VideoTrack_XToTicks(&view, 151), 20);
    EXPECT_EQ(VideoTrack_TicksToX(&view, 29), 151);  // 1.45 pixels rounds down
    EXPECT_EQ(VideoTrack_TicksToX(&view, 30), 152);
    EXPECT_EQ(VideoTrack_TicksToX(&view, 1LL << 40), 16383);
    EXPECT_EQ(VideoTrack_TicksToX(&view, -(1LL << 40)), -16384);
    view.visibleSpan = 0;
    EXPECT_EQ(VideoTrack_TicksToX(&view, 100), -1);
}

TEST_F(VideoLaneView, TheThumbnailReaderFailsWithoutTheCurrentProject) {
    BYTE bits[64] = {};
    BITMAPINFOHEADER dib{sizeof(BITMAPINFOHEADER), 4, 4, 1, 16, 0, 0, 0, 0, 0, 0};
    // Another project's video, or none: nothing is filed under the key.
    tKWPROJECTVIDEO other{};
    EXPECT_EQ(VideoTrack_RenderThumb(&other, 3, 0, &dib, bits, 3), 0);
    ProjectModel_SetCurrent(nullptr);
    EXPECT_EQ(VideoTrack_RenderThumb(&p->projectVideo, 3, 0, &dib, bits, 3), 0);
    ProjectModel_SetCurrent(p);
    // An offline stream has nothing to read.
    media.flags |= KWMEDIA_OFFLINE;
    EXPECT_EQ(VideoTrack_RenderThumb(&p->projectVideo, 3, 0, &dib, bits, 3), 0);
}

// A film of 90 frames at 30 fps whose frame n is grey n, decoded on whatever thread asks.
class LaneTestFilm final : public KwComObject<IKwReadVideoStream> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadVideoStream);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(BITMAPINFOHEADER* f) override {
        *f = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 320, 240, 1, 32, 0, 0, 0, 0, 0, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        *frames = 90;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameRate(double* rate, double* aspect) override {
        *rate = 30;
        *aspect = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrame(ULONGLONG, void*, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReadFrameBits(ULONGLONG index, const BITMAPINFOHEADER* f, void* bits, LONG) override {
        const LONG h = f->biHeight < 0 ? -f->biHeight : f->biHeight;
        std::memset(bits, int(index & 0xFF), size_t(f->biWidth) * 4 * size_t(h));
        reads.fetch_add(1);
        return S_OK;
    }
    std::atomic<int> reads{0};
};

LRESULT CALLBACK LaneFrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The cache thread reads the project video through the lane's read routine while the UI thread
// drags it (each read takes a snapshot under the project's read lock; each change is made under
// the writer lock), and then the view goes while thumbnails are still arriving: the lane's
// client goes with the view, and nothing is posted to its window afterwards.
TEST(VideoLaneThreads, DragsRunWhileTheCacheReadsAndTheViewGoesWhileThumbnailsArrive) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    ASSERT_NE(TrackView_RegisterClass(instance), 0);
    WNDCLASSA wc{};
    wc.lpfnWndProc = LaneFrameProc;
    wc.lpszClassName = "VideoLaneTestFrame";
    RegisterClassA(&wc);
    HWND frame = CreateWindowExA(0, "VideoLaneTestFrame", "frame", WS_POPUP | WS_VISIBLE, 0, 0, 1000, 500, nullptr,
                                 nullptr, instance, nullptr);
    ASSERT_NE(frame, nullptr);
    Prefs_SetDefaults(Prefs_Get());
    Prefs_Get()->videoRulerVisible = TRUE;
    Prefs_Get()->videoRulerHeight = 80;
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    ProjectModel_SetCurrent(p);
    ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
    auto* film = new LaneTestFilm;
    film->AddRef();
    BITMAPINFOHEADER format{};
    film->GetFormat(&format);
    tKWMEDIA media{};
    tKWMEDIASTREAM stream{};
    stream.type = KWSTREAM_VIDEO;
    stream.media = &media;
    stream.iface = film;
    stream.format = reinterpret_cast<BYTE*>(&format);
    stream.frameRate = 30;
    stream.length = 30000000;
    stream.lengthFrames = 90;
    p->projectVideo.media = &media;
    p->projectVideo.stream = &stream;
    p->projectVideo.start = 24576;
    p->projectVideo.startTime = 5000000;
    p->projectVideo.length = 20000000;
    p->projectVideo.mediaOffset = 5000000;
    ASSERT_EQ(VideoCache_Start(), S_OK);
    {
        kwtest::MainPaneHost pane;
        ASSERT_EQ(pane.Open(frame, 1000, 500), 0);
        TrackViewWnd* view = pane.View();
        TrackView_Relayout(view);
        TrackView_SetScrollPosition(view, 20000, LONGLONG(view->spanPixels) * 20, 1);
        TrackViewPane* lane = view->panes[KWTV_PANE_VIDEO];
        ASSERT_GT(lane->height, 0);
        InvalidateRect(pane.window, nullptr, FALSE);
        UpdateWindow(pane.window);
        ASSERT_NE(p->projectVideo.cacheClient, nullptr);
        EXPECT_NE(view->stateFlags & KWTV_VIDEOFRAMEEXACT, 0u);
        const int y = lane->rect.top + lane->height / 2;
        for (int round = 0; round < 12; ++round) {
            const int x = VideoTrack_TicksToX(view, p->projectVideo.start) + 40;
            const WPARAM keys = round % 3 == 0 ? 0 : MK_LBUTTON;
            VideoTrack_OnMouse(view, lane, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
            for (int step = 1; step <= 6; ++step) {
                VideoTrack_OnMouse(view, lane, WM_MOUSEMOVE, MK_LBUTTON | keys, MAKELPARAM(x + step * 7, y));
                // Each paint wants the frames now on screen: the cache thread reads while we drag.
                InvalidateRect(pane.window, nullptr, FALSE);
                UpdateWindow(pane.window);
            }
            VideoTrack_OnMouse(view, lane, WM_LBUTTONUP, 0, MAKELPARAM(x + 42, y));
            kwtest::PumpMessages();
        }
        EXPECT_GT(film->reads.load(), 0);
        // New frames are wanted, and the view goes at once.
        TrackView_SetScrollPosition(view, 60000, LONGLONG(view->spanPixels) * 20, 1);
        InvalidateRect(pane.window, nullptr, FALSE);
        UpdateWindow(pane.window);
        HWND window = pane.window;
        pane.Close();
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(p->projectVideo.cacheClient, nullptr);
        kwtest::PumpMessages();
    }
    EXPECT_EQ(VideoCache_Stop(), S_OK);
    p->projectVideo = tKWPROJECTVIDEO{};
    film->Release();
    ProjectModel_SetCurrent(nullptr);
    Project_Destroy(p, FALSE);
    DestroyWindow(frame);
}

}  // namespace
