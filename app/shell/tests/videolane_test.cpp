// The video lane in the running program: a film made by ffmpeg (30 fps, three seconds, its frame
// counter drawn in) becomes the project video at 120 BPM. The lane shows it as thumbnails the
// "VideoCache" thread reads, one per frame when zoomed in; the mouse moves, trims, slides and
// slips it, each gesture one undo step that Undo takes back exactly; offline media shows its
// labels and refuses a slip; the lane's menu removes the video. Screenshots are kept to be
// looked at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/videolist.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/shell/shell.h"
#include "app/shell/tests/shellrig.h"
#include "app/shell/videopane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/videolane.h"
#include "app/video/videocache.h"
#include "app/video/videopreview.h"
#include "platform/mmvirtual.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

using shelltest::PumpUntil;

constexpr LONGLONG kLaneBeat = 24576;
constexpr LONGLONG kLaneSecond = 10000000;
constexpr int kLaneTicksPerPixel = 192;  // a beat is 128 pixels
constexpr UINT kLaneCmdUndo = 40200;
constexpr UINT kLaneCmdViewVideo = 40414;

struct LaneMenu {
    std::vector<UINT> keys;
    std::string shot;
    bool seen = false;
} g_laneMenu;

void ChooseFromLaneMenu(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    if (FindWindowA("KwMenuPopup", nullptr)) {
        g_laneMenu.seen = true;
        if (!g_laneMenu.shot.empty()) kwtest::SaveScreenPng(g_laneMenu.shot);
    }
    if (g_laneMenu.keys.empty()) {
        EndMenu();
        return;
    }
    for (UINT key : g_laneMenu.keys) {
        kwplat::WinInjectKey(key, true, 0);
        kwplat::WinInjectKey(key, false, 0);
    }
}

class VideoLane : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        Prefs_Get()->videoRulerVisible = TRUE;
        Prefs_Get()->videoRulerHeight = 51;  // thumbnails of 60 x 45
        Prefs_Get()->drawVideoFrameNums = TRUE;
        Prefs_Get()->videoFrameNumFormat = 0;
        Prefs_Get()->setting10103 = 1;  // snapping on
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(TempoMap_SetGridUnitAt(&p->tempoMap, 0, 6144), S_OK);  // snapping to the sixteenth
        Prefs_Get()->setting10044 = 1;
        static std::string film;
        if (film.empty()) {
            const std::string made = kwtest::MakeTempDir("videolane") + "/Lane Film.mkv";
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i \"testsrc=s=320x240:r=30:d=3\" -frames:v 90 -c:v ffv1 '" + made +
                "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            film = made;
        }
        filmPath = film;
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, film.c_str(), &m, 0, nullptr), S_OK);
        media = m;
        ASSERT_EQ(
            Project_SetVideoFromMedia(p, m, 0, Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr, nullptr, FALSE),
            0);
        ASSERT_EQ(p->projectVideo.length, 3 * kLaneSecond);
        view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
        hwnd = context_->trackViewWindow;
        TrackView_Relayout(view);
        Zoom(kLaneTicksPerPixel);
        Undo_Reset(Project_GetUndoStore(p));
        Pump();
        lane = view->panes[KWTV_PANE_VIDEO];
        ASSERT_NE(lane, nullptr);
        ASSERT_EQ(lane->height, 51);
    }
    void TearDown() override {
        if (media) media->flags &= ~KWMEDIA_OFFLINE;
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
    }

    void Pump() {
        for (int round = 0; round < 3; ++round) {
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) App_PreTranslateMessage(&m);
            App_FlushUiChanges();
        }
    }
    void Zoom(int ticksPerPixel, LONGLONG from = 0) {
        TrackView_SetScrollPosition(view, from, LONGLONG(view->spanPixels) * ticksPerPixel, 1);
        TrackView_Invalidate(view, 0x7FFF);
        Pump();
    }
    // Places the video (start in ticks, length and offset in 100 ns) as a saved project would.
    void Place(LONGLONG start, LONGLONG length, LONGLONG offset) {
        p->projectVideo.start = start;
        p->projectVideo.startTime = TempoMap_TickToTime(&p->tempoMap, start);
        p->projectVideo.length = length;
        p->projectVideo.mediaOffset = offset;
        TrackView_Invalidate(view, 0x7FFF);
        Pump();
    }
    // Paints until every thumbnail the lane wants has been read.
    void SettleThumbnails() {
        UpdateWindow(hwnd);
        Pump();
        auto* client = static_cast<VideoCacheClient*>(p->projectVideo.cacheClient);
        ASSERT_NE(client, nullptr);
        EXPECT_TRUE(PumpUntil([&] {
            TrackView_Invalidate(view, 0x8010);
            UpdateWindow(hwnd);
            Pump();
            return VideoCache_QueuedCount(client) == 0 && VideoCache_FrameCount(client) > 0;
        }));
        ASSERT_EQ(VideoCache_Pause(), S_OK);  // the last read is filed
        TrackView_Invalidate(view, 0x8010);
        UpdateWindow(hwnd);
        Pump();
    }
    POINT Screen(int x, int y) {
        POINT pt{x, y};
        ClientToScreen(hwnd, &pt);
        return pt;
    }
    void Button(bool down, int x, int y) {
        const POINT s = Screen(x, y);
        kwplat::WinInjectMouseButton(0, down, s.x, s.y, time_ += 20);
        Pump();
    }
    void MoveTo(int x, int y) {
        const POINT s = Screen(x, y);
        kwplat::WinInjectMouseMove(s.x, s.y, time_ += 20);
        Pump();
    }
    void Key(UINT vk, bool down) {
        kwplat::WinInjectKey(vk, down, time_ += 5);
        Pump();
    }
    // A left-button drag from x by dx in the lane, with these keys held.
    void Drag(int x, int dx, std::vector<UINT> held = {}) {
        const int y = lane->rect.top + lane->height / 2;
        time_ += 2000;
        MoveTo(x, y);
        for (UINT k : held) Key(k, true);
        Button(true, x, y);
        MoveTo(x + (dx > 0 ? 4 : -4), y);
        MoveTo(x + dx, y);
        Button(false, x + dx, y);
        for (UINT k : held) Key(k, false);
    }
    int StartX() { return VideoTrack_TicksToX(view, p->projectVideo.start); }
    int EndX() {
        return VideoTrack_TicksToX(view, TempoMap_TimeToTick(&p->tempoMap, p->projectVideo.startTime +
                                                                               p->projectVideo.length));
    }
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    std::string TopRecordName() {
        char name[128] = "";
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
        return name;
    }
    void UndoStep() {
        Command(kLaneCmdUndo);
        Pump();
    }
    std::string Shot(const std::string& name) { return kwtest::ScreenshotDir("videolane") + "/" + name; }

    std::string filmPath;
    tKWPROJECT* p = nullptr;
    tKWMEDIA* media = nullptr;
    TrackViewWnd* view = nullptr;
    TrackViewPane* lane = nullptr;
    HWND hwnd = nullptr;
    DWORD time_ = 100000;
};

TEST_F(VideoLane, TheStripShowsThumbnailsAtEachZoom) {
    Place(kLaneBeat, 3 * kLaneSecond, 0);
    const struct {
        int ticksPerPixel;
        bool frameExact;
        const char* shot;
    } zooms[] = {{20, true, "lane_every_frame.png"}, {50, true, "lane_every_second_frame.png"},
                 {kLaneTicksPerPixel, false, "lane_slots.png"}};
    for (const auto& z : zooms) {
        SCOPED_TRACE(z.ticksPerPixel);
        Zoom(z.ticksPerPixel, kLaneBeat - 40LL * z.ticksPerPixel);  // the video's start in view
        SettleThumbnails();
        EXPECT_EQ((view->stateFlags & KWTV_VIDEOFRAMEEXACT) != 0, z.frameExact)
            << view->visibleSpan << " " << view->spanPixels << " " << view->timePerPixel;
        EXPECT_TRUE(kwtest::SaveScreenPng(Shot(z.shot)));
    }
    // The thumbnails came from the cache: the lane's client holds pictures of frames.
    auto* client = static_cast<VideoCacheClient*>(p->projectVideo.cacheClient);
    // The slot holding the cursor shows the frame under it (0.65 s into the film: frame 19),
    // which no slot shows of its own.
    const VideoCacheRequest underCursor{19, VCSEARCH_EXACT, 0, 1, 0};
    VideoCacheFrame* held = nullptr;
    EXPECT_EQ(VideoCache_GetFrame(client, &underCursor, &held, FALSE), 1);
    TrackView_SetSelection(view, kLaneBeat + 32000, 0, 0);
    SettleThumbnails();
    ASSERT_EQ(VideoCache_GetFrame(client, &underCursor, &held, FALSE), 0);
    VideoCache_ReleaseFrame(client, held);
    EXPECT_TRUE(kwtest::SaveScreenPng(Shot("lane_slot_at_cursor.png")));
    VideoCacheFrame* f = nullptr;
    const VideoCacheRequest first{0, VCSEARCH_NEAREST, 0, 1, 0};
    ASSERT_EQ(VideoCache_GetFrame(client, &first, &f, FALSE), 0);
    EXPECT_EQ(f->dib->biHeight, 45);  // the lane less 6 pixels
    EXPECT_EQ(f->dib->biWidth, 60);   // 4:3
    VideoCache_ReleaseFrame(client, f);
}

TEST_F(VideoLane, EachGestureIsOneUndoStepThatUndoTakesBackExactly) {
    struct Gesture {
        const char* what;
        std::function<void()> place;
        std::function<void()> drag;
        const char* action;
        std::function<void(const tKWPROJECTVIDEO& before, const tKWPROJECTVIDEO& after)> check;
    };
    const LONGLONG half = kLaneSecond / 2;
    const std::vector<Gesture> gestures = {
        {"body drag by a beat", [&] { Place(kLaneBeat, 2 * kLaneSecond, 0); },
         [&] { Drag((StartX() + EndX()) / 2, 128); }, "Move Event",
         [](const tKWPROJECTVIDEO& b, const tKWPROJECTVIDEO& a) {
             EXPECT_EQ(a.start, b.start + kLaneBeat);
             EXPECT_EQ(a.length, b.length);
             EXPECT_EQ(a.mediaOffset, b.mediaOffset);
         }},
        {"Alt slips the offset", [&] { Place(kLaneBeat, 2 * kLaneSecond, half); },
         [&] { Drag((StartX() + EndX()) / 2, 32, {VK_MENU}); }, "Event Offset Change",
         [](const tKWPROJECTVIDEO& b, const tKWPROJECTVIDEO& a) {
             EXPECT_EQ(a.start, b.start);
             EXPECT_EQ(a.length, b.length);
             EXPECT_LT(a.mediaOffset, b.mediaOffset);  // the picture slid right
         }},
        {"left edge keeps the picture", [&] { Place(kLaneBeat, 3 * kLaneSecond, 0); },
         [&] { Drag(StartX(), 128); }, "Size Event",
         [](const tKWPROJECTVIDEO& b, const tKWPROJECTVIDEO& a) {
             EXPECT_EQ(a.start, b.start + kLaneBeat);
             EXPECT_EQ(a.length, b.length - half);
             EXPECT_EQ(a.mediaOffset, b.mediaOffset + half);
         }},
        {"Alt + left edge moves the picture", [&] { Place(kLaneBeat, 2 * kLaneSecond, 0); },
         [&] { Drag(StartX(), 128, {VK_MENU}); }, "Size Event",
         [](const tKWPROJECTVIDEO& b, const tKWPROJECTVIDEO& a) {
             EXPECT_EQ(a.start, b.start + kLaneBeat);
             EXPECT_EQ(a.length, b.length - half);
             EXPECT_EQ(a.mediaOffset, b.mediaOffset);
         }},
        {"right edge snaps to the media's end", [&] { Place(kLaneBeat, 2 * kLaneSecond, 0); },
         [&] { Drag(EndX(), 256 - 3); }, "Size Event",  // the film ends a second later
         [](const tKWPROJECTVIDEO& b, const tKWPROJECTVIDEO& a) {
             EXPECT_EQ(a.start, b.start);
             EXPECT_EQ(a.length, 3 * kLaneSecond);
             EXPECT_EQ(a.mediaOffset, b.mediaOffset);
         }},
        {"Ctrl + Alt keeps the length", [&] { Place(kLaneBeat, 2 * kLaneSecond, half); },
         [&] { Drag((StartX() + EndX()) / 2, 64, {VK_CONTROL, VK_MENU}); }, "Move Event",
         [](const tKWPROJECTVIDEO& b, const tKWPROJECTVIDEO& a) {
             EXPECT_EQ(a.start, b.start + kLaneBeat / 2);
             EXPECT_EQ(a.length, b.length);
             EXPECT_EQ(a.mediaOffset, b.mediaOffset + half / 2);  // the picture stays
         }},
    };
    for (const Gesture& g : gestures) {
        SCOPED_TRACE(g.what);
        g.place();
        Undo_Reset(Project_GetUndoStore(p));
        const tKWPROJECTVIDEO before = p->projectVideo;
        const DWORD records = Records();
        g.drag();
        EXPECT_EQ(view->dragKind, 0);
        EXPECT_EQ(p->projectVideo.editFlags, 0);
        ASSERT_EQ(Records(), records + 1);
        EXPECT_EQ(TopRecordName(), g.action);
        g.check(before, p->projectVideo);
        UndoStep();
        EXPECT_EQ(p->projectVideo.start, before.start);
        EXPECT_EQ(p->projectVideo.length, before.length);
        EXPECT_EQ(p->projectVideo.mediaOffset, before.mediaOffset);
    }
}

TEST_F(VideoLane, BadInputChangesNothing) {
    // The video covers the whole film: Ctrl + Alt has no room either way, so nothing starts.
    Place(kLaneBeat, 3 * kLaneSecond, 0);
    const tKWPROJECTVIDEO before = p->projectVideo;
    const DWORD records = Records();
    Drag((StartX() + EndX()) / 2, 64, {VK_CONTROL, VK_MENU});
    EXPECT_EQ(Records(), records);
    EXPECT_EQ(p->projectVideo.start, before.start);
    EXPECT_EQ(p->projectVideo.mediaOffset, before.mediaOffset);

    // Offline media shows its labels and takes no slip.
    Place(kLaneBeat, 2 * kLaneSecond, kLaneSecond / 2);
    media->flags |= KWMEDIA_OFFLINE;
    TrackView_Invalidate(view, 0x7FFF);
    UpdateWindow(hwnd);
    Pump();
    EXPECT_TRUE(kwtest::SaveScreenPng(Shot("lane_offline.png")));
    Drag((StartX() + EndX()) / 2, 32, {VK_MENU});
    EXPECT_EQ(Records(), records);
    EXPECT_EQ(p->projectVideo.mediaOffset, kLaneSecond / 2);
}

TEST_F(VideoLane, TheVideoPaneFollowsATrim) {
    // The video from half a second to 2.5 s; the cursor at 1.5 s meets media frame 30.
    Place(kLaneBeat, 2 * kLaneSecond, 0);
    TrackView_SetSelection(view, 3 * kLaneBeat, 0, 0);
    Command(kLaneCmdViewVideo);
    VideoPreviewPane* f = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        f = VideoPreview_GetPane();
        return f && f->frameShown && f->outputWindow && IsWindowVisible(f->outputWindow);
    }));
    auto picture = [&] {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        kwplat::WinReadWindowPixels(f->outputWindow, px, w, h);
        return px;
    };
    std::vector<uint32_t> before;
    ASSERT_TRUE(PumpUntil([&] {
        before = picture();
        return !before.empty();
    }));
    // Alt + the left edge by a beat: the picture moves with the start, and the pane shows the
    // frame the cursor meets now (15) without being asked.
    Drag(StartX(), 128, {VK_MENU});
    EXPECT_EQ(p->projectVideo.start, 2 * kLaneBeat);
    EXPECT_EQ(p->projectVideo.mediaOffset, 0);
    EXPECT_TRUE(PumpUntil([&] { return picture() != before; }));
    SettleThumbnails();
    EXPECT_TRUE(kwtest::SaveScreenPng(Shot("lane_after_trim_with_pane.png")));
}

TEST_F(VideoLane, TheLaneMenuRemovesTheVideoAsOneStep) {
    Place(kLaneBeat, 3 * kLaneSecond, 0);
    SettleThumbnails();
    const DWORD records = Records();
    g_laneMenu = LaneMenu{{'R'}, Shot("lane_menu.png"), false};
    POINT at{(StartX() + EndX()) / 2, lane->rect.top + 20};
    ClientToScreen(hwnd, &at);
    SetTimer(frame_, 0x7717, 200, ChooseFromLaneMenu);
    VideoTrack_OnMouse(view, lane, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(at.x, at.y));
    Pump();
    EXPECT_TRUE(g_laneMenu.seen);
    EXPECT_EQ(p->projectVideo.media, nullptr);
    EXPECT_EQ(p->projectVideo.cacheClient, nullptr);
    ASSERT_EQ(Records(), records + 1);
    EXPECT_EQ(TopRecordName(), "Delete Track");
    Pump();
    EXPECT_EQ(lane->height, 0);

    UndoStep();
    media = p->projectVideo.media;  // the film opened again
    ASSERT_NE(media, nullptr);
    EXPECT_NE(std::string(media->fileName).find("Lane Film.mkv"), std::string::npos);
    EXPECT_EQ(p->projectVideo.start, kLaneBeat);

    // The program's command reaches the lane too; hiding is a setting, not an edit.
    Command(KWCMD_REMOVEVIDEO);
    EXPECT_EQ(p->projectVideo.media, nullptr);
    UndoStep();
    media = p->projectVideo.media;
    VideoTrack_OnCommand(view, 0, KWCMD_HIDEVIDEOLANE);
    EXPECT_FALSE(Prefs_Get()->videoRulerVisible);
    EXPECT_EQ(lane->height, 0);
}

// A project that closes takes its thumbnail client with it, though its video never changed: the
// client (which reads through the project's video) went only at the program's end before.
TEST_F(VideoLane, AClosedProjectTakesItsThumbnailClientWithIt) {
    SettleThumbnails();
    ASSERT_NE(p->projectVideo.cacheClient, nullptr);
    const LONG clients = VideoCache_ClientCount();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Undo_SetModified(p, 0);
        media = nullptr;
        Command(40102);  // File > Close
        Pump();
        ASSERT_NE(Project_GetCurrent(), p);
        EXPECT_EQ(VideoCache_ClientCount(), clients - 1);

        // The next project shows the film again with a client of its own.
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, filmPath.c_str(), &m, 0, nullptr), S_OK);
        media = m;
        ASSERT_EQ(Project_SetVideoFromMedia(p, m, 0, Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr,
                                            nullptr, FALSE),
                  0);
        TrackView_Relayout(view);
        Zoom(kLaneTicksPerPixel);
        SettleThumbnails();
        ASSERT_NE(p->projectVideo.cacheClient, nullptr);
        EXPECT_EQ(VideoCache_ClientCount(), clients);
    }
}

}  // namespace
