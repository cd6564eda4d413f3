// The Video pane in the running program: a film made by ffmpeg (frame n is blue n, green
// 255 - n, red 128) becomes the project video; View > Video (command 40414) opens the pane,
// whose output window shows the frame at the cursor, follows a seek and play, and whose context
// menu changes the background and the bars. Screenshots are kept to be looked at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/videolist.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/shell/tests/shellrig.h"
#include "app/shell/videopane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/video/videopreview.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/mmvirtual.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

using shelltest::PumpUntil;

constexpr UINT kCmdViewVideo = 40414;
constexpr int kFilmFrames = 90;  // three seconds at 30 frames a second

// The middle of frame n, in the project's time.
LONGLONG FrameMiddle(int n) {
    return LONGLONG((n + 0.5) / 30.0 * 1e7);
}

struct ChosenFromMenu {
    std::string shot;
    std::vector<UINT> keys;
    bool seen = false;
} g_menu;

void ReadMenuThenChoose(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    if (FindWindowA("KwMenuPopup", nullptr)) {
        g_menu.seen = true;
        if (!g_menu.shot.empty()) kwtest::SaveScreenPng(g_menu.shot);
    }
    if (g_menu.keys.empty()) {
        EndMenu();
        return;
    }
    for (UINT key : g_menu.keys) {
        kwplat::WinInjectKey(key, true, 0);
        kwplat::WinInjectKey(key, false, 0);
    }
}

class VideoPane : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        Prefs_Get()->videoSeekScrubUpdateInterval = 0;
        Prefs_Get()->videoPreviewBackground = 0;
        Prefs_Get()->videoPreviewShowStatusbar = FALSE;
        Prefs_Get()->videoPreviewShowToolbar = TRUE;
        Prefs_Get()->videoPreviewStretchMode = 1;
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        static std::string film;
        if (film.empty()) {
            const std::string made = kwtest::MakeTempDir("videopane") + "/Sunrise Film.mkv";
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=320x240:r=30:d=3,geq=r=128:g='255-N':b='N'\" -frames:v " +
                std::to_string(kFilmFrames) + " -c:v ffv1 -pix_fmt gbrp '" + made + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            film = made;
        }
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, film.c_str(), &m, 0, nullptr), S_OK);
        media = m;
        ASSERT_EQ(
            Project_SetVideoFromMedia(p, m, 0, Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr, nullptr, FALSE),
            0);
        view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
        kwtest::PumpMessages();
    }
    void TearDown() override {
        if (media) media->flags &= ~KWMEDIA_OFFLINE;
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
    }
    // Opens the pane from the View menu's command; its fields once the frame area shows.
    VideoPreviewPane* Open() {
        Command(kCmdViewVideo);
        VideoPreviewPane* f = nullptr;
        EXPECT_TRUE(PumpUntil([&] {
            f = VideoPreview_GetPane();
            return f && f->frameShown && f->outputWindow && IsWindowVisible(f->outputWindow);
        }));
        return f;
    }
    // The colour at the middle of the output window.
    static COLORREF Middle(HWND output) {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        if (!kwplat::WinReadWindowPixels(output, px, w, h) || w <= 0 || h <= 0) return CLR_INVALID;
        const uint32_t c = px[size_t(h / 2) * size_t(w) + size_t(w / 2)];
        // 0xAARRGGBB
        return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    }
    static bool IsFrame(COLORREF c, int n) {
        return c != CLR_INVALID && std::abs(GetBValue(c) - n) <= 1 && std::abs(GetGValue(c) - (255 - n)) <= 1 &&
               std::abs(GetRValue(c) - 128) <= 1;
    }
    bool Shows(VideoPreviewPane* f, int n) {
        return PumpUntil([&] { return IsFrame(Middle(f->outputWindow), n); });
    }
    void MoveCursorTo(LONGLONG time) {
        LONGLONG ticks = 0;
        ASSERT_EQ(TempoMap_TimeToTicks(&p->tempoMap, time, &ticks), S_OK);
        TrackView_SetSelection(view, ticks, 0, 0);
    }
    void Tap(UINT vk) {
        kwplat::WinInjectKey(vk, true, time_ += 5);
        kwplat::WinInjectKey(vk, false, time_ += 5);
        kwtest::PumpMessages();
    }
    // Opens the pane's context menu over the video; the keys typed choose from it.
    void ContextMenu(const std::string& shot, std::vector<UINT> keys) {
        PaneRecord* pane = context_->panes[kVideoPaneId];
        ASSERT_NE(pane, nullptr);
        g_menu = ChosenFromMenu{shot, std::move(keys), false};
        VideoPreviewPane* f = VideoPreview_GetPane();
        POINT at{(f->frameRect.left + f->frameRect.right) / 2, (f->frameRect.top + f->frameRect.bottom) / 2};
        ClientToScreen(pane->window, &at);
        SetTimer(frame_, 0x7716, 200, ReadMenuThenChoose);
        SendMessageA(pane->window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(pane->window), MAKELPARAM(at.x, at.y));
        kwtest::PumpMessages();
        EXPECT_TRUE(g_menu.seen);
    }

    tKWPROJECT* p = nullptr;
    tKWMEDIA* media = nullptr;
    TrackViewWnd* view = nullptr;
    DWORD time_ = 1000;
};

TEST_F(VideoPane, ViewVideoShowsTheFrameAtTheCursorAndFollowsASeek) {
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->attached);
    ASSERT_NE(f->preview[0], nullptr);
    EXPECT_TRUE(Shows(f, 0)) << std::hex << Middle(f->outputWindow);
    // Centred in the area below the transport bar, the film's shape kept.
    const LONG w = f->frameRect.right - f->frameRect.left, h = f->frameRect.bottom - f->frameRect.top;
    EXPECT_EQ(w * 240, h * 320);
    EXPECT_GE(f->frameRect.top, f->transportRect.bottom);
    EXPECT_LE(std::abs((f->frameRect.left + f->frameRect.right) - f->availableWidth), 1);

    MoveCursorTo(FrameMiddle(40));
    EXPECT_TRUE(Shows(f, 40)) << std::hex << Middle(f->outputWindow);
    EXPECT_EQ(VideoPreview_LastShownFrame(f->preview[0]), 40);
    const std::string shots = kwtest::ScreenshotDir("videopane");
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, shots + "/video_pane_frame40.png"));

    // Floated, the pane's new window takes the bars and the output window, which still shows
    // the frame at the cursor.
    PaneRecord* pane = context_->panes[kVideoPaneId];
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(Dock_ChangeDockState(pane, kPaneDocked ^ kPaneFloating, nullptr, FALSE), 1);
    ASSERT_EQ(pane->flags & kPaneKindMask, kPaneFloating);
    EXPECT_EQ(GetParent(f->outputWindow), pane->window);
    EXPECT_EQ(GetParent(f->transportBar), pane->window);
    // The bars and the frame in the new window: the transport bar on top, the frame below it.
    RECT bar{};
    GetWindowRect(f->transportBar, &bar);
    POINT client{0, 0};
    ClientToScreen(pane->window, &client);
    EXPECT_TRUE(IsWindowVisible(f->transportBar));
    EXPECT_EQ(bar.top, client.y);
    EXPECT_GT(bar.bottom - bar.top, 0);
    RECT shown{};
    GetWindowRect(f->outputWindow, &shown);
    EXPECT_GE(shown.top, bar.bottom);
    MoveCursorTo(FrameMiddle(50));
    EXPECT_TRUE(Shows(f, 50)) << std::hex << Middle(f->outputWindow);
    EXPECT_TRUE(kwtest::SaveScreenPng(shots + "/video_pane_floating.png"));

    // The command again closes the pane and lets the outputs go.
    Command(kCmdViewVideo);
    ASSERT_TRUE(PumpUntil([] { return VideoPreview_GetPane() == nullptr; }));
}

TEST_F(VideoPane, PlayFollowsTheTransportAndStopShowsTheCursorsFrameAgain) {
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Shows(f, 0));
    SetFocus(context_->trackViewWindow);
    Tap(VK_SPACE);
    ASSERT_TRUE(PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    // The sound card's clock moves on by hand: the preview follows it frame by frame.
    ASSERT_TRUE(PumpUntil([&] {
        VirtualAudio_Advance(1024);
        return VideoPreview_LastShownFrame(f->preview[0]) >= 30;
    })) << VideoPreview_LastShownFrame(f->preview[0]);
    Tap(VK_SPACE);
    ASSERT_TRUE(PumpUntil([] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying();
    }));
    // Stopped, the cursor is where play began: its frame shows again.
    EXPECT_TRUE(Shows(f, 0)) << std::hex << Middle(f->outputWindow);
}

TEST_F(VideoPane, TheContextMenuSetsTheBackgroundAndTheStatusBar) {
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    MoveCursorTo(FrameMiddle(20));
    ASSERT_TRUE(Shows(f, 20));
    const std::string shots = kwtest::ScreenshotDir("videopane");
    // Looked at and left.
    ContextMenu(shots + "/video_pane_context_menu.png", {});
    // "&Black Background", then "Show &Status Bar".
    ContextMenu("", {'B'});
    EXPECT_EQ(Prefs_Get()->videoPreviewBackground, 2);
    ContextMenu("", {'S'});
    EXPECT_TRUE(Prefs_Get()->videoPreviewShowStatusbar);
    ASSERT_TRUE(PumpUntil([&] { return f->statusShown && IsWindowVisible(f->statusBar); }));
    EXPECT_GE(f->statusRect.top, f->frameRect.bottom);
    ASSERT_TRUE(Shows(f, 20));
    PaneRecord* pane = context_->panes[kVideoPaneId];
    // Beside the frame the area is black.
    const bool black = PumpUntil([&] {
        UpdateWindow(pane->window);
        POINT beside{f->frameRect.left / 2, (f->frameRect.top + f->frameRect.bottom) / 2};
        ClientToScreen(pane->window, &beside);
        HDC screen = GetDC(nullptr);
        const COLORREF c = GetPixel(screen, beside.x, beside.y);
        ReleaseDC(nullptr, screen);
        return f->frameRect.left > 2 && c == RGB(0, 0, 0);
    });
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, shots + "/video_pane_black_status.png"));
    EXPECT_TRUE(black);
    Prefs_Get()->videoPreviewBackground = 0;
    Prefs_Get()->videoPreviewShowStatusbar = FALSE;
}

TEST_F(VideoPane, AnOfflineFilmShowsItsNotice) {
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Shows(f, 0));
    media->flags |= KWMEDIA_OFFLINE;
    MoveCursorTo(FrameMiddle(10));
    // Black with white text a third of the way down.
    ASSERT_TRUE(PumpUntil([&] {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        if (!kwplat::WinReadWindowPixels(f->outputWindow, px, w, h) || w < 8 || h < 8) return false;
        bool text = false;
        for (int y = h / 3 - 12; y < h / 3 + 2 && !text; ++y)
            for (int x = w / 4; x < 3 * w / 4 && !text; ++x) text = (px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF) == 0xFFFFFF;
        return (px[0] & 0xFFFFFF) == 0 && text;
    }));
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("videopane") + "/video_pane_offline.png"));
    media->flags &= ~KWMEDIA_OFFLINE;
}

}  // namespace
