// The Video pane in the running program: a film made by ffmpeg (frame n is blue n, green
// 255 - n, red 128) becomes the project video; View > Video (command 40414) opens the pane,
// whose output window shows the frame at the cursor, follows a seek and play, and whose context
// menu changes the background and the bars. With the test video output driver in the driver
// folder, the Video page lists its devices and External Monitor sends the frames to the chosen
// one. Screenshots are kept to be looked at.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/videolist.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/shell/renderas.h"
#include "app/shell/tests/shellrig.h"
#include "app/shell/videofxwnd.h"
#include "app/shell/videopane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/video/tests/testvideodrv/testvideodrv.h"
#include "app/video/videodrv.h"
#include "app/video/videopreview.h"
#include "app/project/undo/undostore.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "kernel/imaging/vfx/tests/vfxtest.h"
#include "platform/commdlg.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/paths.h"
#include "kernel/imaging/kwimaging.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/mmvirtual.h"
#include "platform/controls.h"
#include "platform/commdlg.h"
#include "platform/controls_list.h"
#include "platform/prsht.h"
#include "platform/sync.h"
#include "platform/tests/cdlg_test_util.h"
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

// While the pane plays, the main window is moved and resized (its surface replaced under the
// preview thread's drawing) and the project video is replaced by another film: the pane goes
// on showing frames, the new film's once it is the project video.
TEST_F(VideoPane, MovingWindowsAndReplacingTheVideoWhilePlayingKeepsTheFramesComing) {
    const std::string second = kwtest::MakeTempDir("videopane_second") + "/Second Film.mkv";
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -f lavfi -i \"nullsrc=s=320x240:r=30:d=10,geq=r=200:g=64:b=32\" "
                                "-frames:v 300 -c:v ffv1 -pix_fmt gbrp " + kwtest::Quote(second)));
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Shows(f, 0));
    SetFocus(context_->trackViewWindow);
    Tap(VK_SPACE);
    ASSERT_TRUE(PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    // The sound card's clock moves a step at a time and waits for the preview to follow, so
    // that a slow machine keeps the position inside the films.
    auto shown = [&] { return VideoPreview_LastShownFrame(f->preview[0]); };
    auto step = [] { VirtualAudio_Advance(1024); };
    ASSERT_TRUE(shelltest::StepUntil(step, shown, [&] { return shown() >= 5; }));
    for (int i = 0; i < 24; ++i) {
        SetWindowPos(frame_, nullptr, i % 5 * 3, i % 3 * 4, 1180 + i % 4 * 30, 740 + i % 3 * 20,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        VirtualAudio_Advance(256);
        kwtest::PumpMessages();
    }
    const LONGLONG before = shown();
    ASSERT_TRUE(shelltest::StepUntil(step, shown, [&] { return shown() > before; }))
        << "the frames go on while the window moves";

    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, second.c_str(), &m, 0, nullptr), S_OK);
    media = m;  // the first film's media goes with the replacement
    ASSERT_EQ(
        Project_SetVideoFromMedia(p, m, 0, Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr, nullptr, FALSE), 0);
    auto middle = [&] { return Middle(f->outputWindow); };
    EXPECT_TRUE(shelltest::StepUntil(step, middle, [&] {
        const COLORREF c = middle();
        return c != CLR_INVALID && std::abs(GetRValue(c) - 200) <= 1 && std::abs(GetGValue(c) - 64) <= 1;
    })) << std::hex << middle();
    EXPECT_TRUE(Transport_IsPlaying());
    Tap(VK_SPACE);
    ASSERT_TRUE(PumpUntil([] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying();
    }));
    SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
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

// ---- Video effects on the film -----------------------------------------------------------------

// Types the name into the Save As dialog once it is up inside the command's modal loop.
std::string g_saveTo;
bool g_saveTyped = false;
HWND g_saveOwner = nullptr;

void TypeSaveName(HWND, UINT, UINT_PTR id, DWORD) {
    HWND box = GetActiveWindow();
    if (g_saveTyped || !box || box == g_saveOwner) return;
    KillTimer(nullptr, id);
    g_saveTyped = true;
    SetDlgItemTextA(box, edt1, g_saveTo.c_str());
    SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

class VideoEffects : public VideoPane {
protected:
    void SetUp() override {
        // Only the invert of the frei0r plug-ins, so that the adapter's first scan stays short.
        const std::string frei0r = kwtest::MakeTempDir("vfx-frei0r");
        if (access(kInvert0r, R_OK) == 0) symlink(kInvert0r, (frei0r + "/invert0r.so").c_str());
        setenv("FREI0R_PATH", frei0r.c_str(), 1);
        VideoPane::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        vfxtest::RegisterClass(CLSID_TestVfxInvert, "Test Invert");
        vfxtest::RegisterClass(CLSID_TestVfxInvertPage, "Test Invert Page", false);
    }
    void TearDown() override {
        VideoFx_Close();
        VideoPane::TearDown();
        unsetenv("FREI0R_PATH");
    }
    // Chooses an installed effect in the window and presses Add.
    void Add(HWND window, const char* name) {
        HWND list = GetDlgItem(window, kVfxInstalledList);
        const LRESULT at = SendMessageA(list, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(name));
        ASSERT_GE(at, 0) << name;
        SendMessageA(list, LB_SETCURSEL, WPARAM(at), 0);
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(kVfxAdd, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, kVfxAdd)));
        kwtest::PumpMessages();
    }
    // The whole output window once its middle shows frame n inverted.
    bool ShowsInverted(VideoPreviewPane* f, int n, std::vector<uint32_t>* pixels = nullptr) {
        return PumpUntil([&] {
            const COLORREF c = Middle(f->outputWindow);
            if (c == CLR_INVALID || std::abs(GetBValue(c) - (255 - n)) > 1 || std::abs(GetGValue(c) - n) > 1 ||
                std::abs(GetRValue(c) - 127) > 1)
                return false;
            int w = 0, h = 0;
            return !pixels || kwplat::WinReadWindowPixels(f->outputWindow, *pixels, w, h);
        });
    }
    static constexpr const char* kInvert0r = "/usr/lib/frei0r-1/invert0r.so";
};

// The Video pane's context menu opens "Video Effects"; the test invert added there turns the
// film's frame 40 (blue 40, green 215, red 128) into its opposite through the compositor, and
// the invert's own property page shows inside the window. The frei0r invert0r, added in its
// place, gives the same picture.
TEST_F(VideoEffects, TheWindowAddsTheInvertAndThePaneShowsTheFilmInverted) {
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    MoveCursorTo(FrameMiddle(40));
    ASSERT_TRUE(Shows(f, 40));
    const std::string shots = kwtest::ScreenshotDir("videofx");
    ContextMenu("", {'E'});
    HWND window = VideoFx_Window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(SendMessageA(GetDlgItem(window, kVfxAppliedList), LB_GETCOUNT, 0, 0), 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, kVfxRemove)));

    Add(window, "Test Invert");
    ASSERT_NE(VideoFx_GetEffect(p, 0), nullptr);
    EXPECT_TRUE(IsEqualGUID(VideoFx_GetEffect(p, 0)->clsid, CLSID_TestVfxInvert));
    EXPECT_EQ(SendMessageA(GetDlgItem(window, kVfxAppliedList), LB_GETCOUNT, 0, 0), 1);
    HWND page = static_cast<HWND>(vfxtest::Record()->pageWindow);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetParent(page), GetDlgItem(window, kVfxPageHost));
    EXPECT_TRUE(IsWindowVisible(page));
    std::vector<uint32_t> tested;
    ASSERT_TRUE(ShowsInverted(f, 40, &tested));
    UpdateWindow(window);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(window, shots + "/video_effects_invert_page.png"));
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, shots + "/video_pane_inverted.png"));

    if (access(kInvert0r, R_OK) != 0) GTEST_SKIP() << "frei0r-plugins is not installed";
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(kVfxRemove, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, kVfxRemove)));
    kwtest::PumpMessages();
    EXPECT_EQ(VideoFx_GetEffect(p, 0), nullptr);
    EXPECT_EQ(vfxtest::Record()->pageWindow, nullptr);
    ASSERT_TRUE(Shows(f, 40));
    Add(window, "frei0r invert0r");
    ASSERT_NE(VideoFx_GetEffect(p, 0), nullptr);
    std::vector<uint32_t> frei0r;
    ASSERT_TRUE(ShowsInverted(f, 40, &frei0r));
    EXPECT_TRUE(frei0r == tested) << "the frei0r invert0r gives other bytes";
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, shots + "/video_pane_inverted_frei0r.png"));
}

// The menu item is greyed while the project has no video, and the window does not open.
TEST_F(VideoEffects, WithoutAVideoThereIsNoWindow) {
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(Project_SetVideoFromMedia(p, nullptr, 0, nullptr, nullptr, nullptr, FALSE), 0);
    media = nullptr;  // the pool let it go
    kwtest::PumpMessages();
    // The greyed item does not answer its key; Escape closes the menu.
    ContextMenu(kwtest::ScreenshotDir("videofx") + "/video_pane_menu_no_video.png", {'E', VK_ESCAPE});
    EXPECT_EQ(VideoFx_Window(), nullptr);
    EXPECT_EQ(VideoFx_Open(frame_), nullptr);
    EXPECT_EQ(VideoFx_AddEffect(p, CLSID_TestVfxInvert, 2, nullptr), E_UNEXPECTED);
}

// A project whose video carries the invert with two keyframes is saved by File > Save As and
// opened again: the effect, its plug-in state and its keyframes come back, and the pane shows
// the film inverted from the file alone. A class that is not a listed video plug-in is never
// put on the video.
TEST_F(VideoEffects, SaveAsKeepsTheEffectWithItsKeyframes) {
    EXPECT_EQ(VideoFx_AddEffect(p, CLSID_TestVfxCrash, 2, nullptr), REGDB_E_CLASSNOTREG);
    LONG index = -1;
    ASSERT_EQ(VideoFx_AddEffect(p, CLSID_TestVfxInvert, 2, &index), S_OK);
    ASSERT_EQ(index, 0);
    tKWVIDEOFILTERCACHE* e = VideoFx_GetEffect(p, 0);
    ASSERT_NE(e, nullptr);
    const double low = 0.25, high = 0.75;
    ASSERT_EQ(KwVideoKeyframe_Insert(e, 0, 0, 0, nullptr, &low, sizeof low, nullptr), S_OK);
    ASSERT_EQ(KwVideoKeyframe_Insert(e, 10000000, 2, 0x7, nullptr, &high, sizeof high, nullptr), S_OK);

    const std::string dest = kwtest::MakeTempDir("videofx-save");
    g_saveTo = dest + "/inverted film";
    g_saveTyped = false;
    g_saveOwner = frame_;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, TypeSaveName);
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(kCmdSaveAs, 0), 0);
    KillTimer(nullptr, timer);
    ASSERT_TRUE(g_saveTyped);
    BgOps_WaitUntilIdle();
    kwtest::PumpMessages();
    const std::string saved = dest + "/inverted film.trd";
    ASSERT_TRUE(std::filesystem::exists(saved));

    // Another project, then the saved one again.
    Undo_SetModified(p, 0);
    ASSERT_EQ(OpenList_OpenFile(saved.c_str()), S_OK);
    BgOps_WaitUntilIdle();
    kwtest::PumpMessages();
    tKWPROJECT* back = Project_GetCurrent();
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back, p);
    p = back;
    media = back->projectVideo.media;
    ASSERT_NE(back->projectVideo.media, nullptr);
    tKWVIDEOFILTERCACHE* r = VideoFx_GetEffect(back, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(VideoFx_GetEffect(back, 1), nullptr);
    EXPECT_TRUE(IsEqualGUID(r->clsid, CLSID_TestVfxInvert));
    EXPECT_NE(r->transform, nullptr);
    EXPECT_NE(r->blend, nullptr);
    ASSERT_NE(r->keyframes, nullptr);
    ASSERT_EQ(r->keyframes->nItems, 2);
    struct Want {
        KWNANOTIME time;
        DWORD curve, flags;
        double value;
    };
    const Want want[] = {{0, 0, 0, low}, {10000000, 2, 0x1, high}};
    for (LONG i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto* k = static_cast<const tKWVIDEOKEYFRAME*>(KwList_ItemPtr(r->keyframes, i));
        EXPECT_EQ(k->time, want[i].time);
        EXPECT_EQ(k->curve, want[i].curve);
        EXPECT_EQ(k->flags, want[i].flags);
        ASSERT_EQ(k->size, sizeof(double));
        double v = 0;
        std::memcpy(&v, k->block, sizeof v);
        EXPECT_EQ(v, want[i].value);
    }
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    MoveCursorTo(FrameMiddle(60));
    EXPECT_TRUE(ShowsInverted(f, 60));

    // Without the plug-in the project still opens, with its film and without the effect, and
    // the user is told what was left out.
    vfxtest::UnregisterClass(CLSID_TestVfxInvert);
    shelltest::Boxes().clear();
    Undo_SetModified(back, 0);
    ASSERT_EQ(OpenList_OpenFile(saved.c_str()), S_OK);
    BgOps_WaitUntilIdle();
    kwtest::PumpMessages();
    tKWPROJECT* bare = Project_GetCurrent();
    ASSERT_NE(bare, back);
    p = bare;
    media = bare->projectVideo.media;
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(VideoFx_GetEffect(bare, 0), nullptr);
    bool told = false;
    for (const std::string& box : shelltest::Boxes()) told = told || box.find("video effect") != std::string::npos;
    EXPECT_TRUE(told);
}

// The render's frame 20 held on the worker until the UI thread took the screen's picture.
std::atomic<bool> g_renderHeld{false};
HANDLE g_renderGoOn = nullptr;
std::string g_renderShot;
VideoPaneHooks g_paneHooks{};
LONG ShowAndHoldFrame20(LONGLONG frame, BOOL last) {
    const LONG shown = g_paneHooks.showRenderedFrame(frame, last);
    if (frame == 20) {
        g_renderHeld = true;
        WaitForSingleObject(g_renderGoOn, 10000);
    }
    return shown;
}
void CALLBACK ShootTheRender(HWND, UINT, UINT_PTR id, DWORD) {
    if (!g_renderHeld) return;
    KillTimer(nullptr, id);
    kwtest::SaveScreenPng(g_renderShot);
    g_renderHeld = false;
    SetEvent(g_renderGoOn);
}

// Render As of the project video through the video plug-in: 45 frames at 640 x 480 written to
// FFV1 in Matroska beside the project's sound, the pane drawing every fifth frame and the last.
TEST_F(VideoPane, RenderingTheProjectVideoWritesItsFramesAndThePaneShowsEveryFifth) {
    if (!kwtest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Shows(f, 0));
    VideoFormatInfo format{};
    VideoFormat_Init(&format, 30.0, 0, 1.0);
    const SIZE size{640, 480};
    Project_SetVideoFormat(p, Project_GetActiveVideoIndex(p, 0), KWPT_RGBA32, &format, &size, 30.0);
    f->renderedFramesShown = 0;
    Prefs_Get()->closeRenderDialogOnComplete = TRUE;  // no completion dialog to wait on
    const std::string folder = kwtest::MakeTempDir("videorender_road");
    RenderRequest r{};
    std::snprintf(r.path, sizeof r.path, "%s/Sunrise.mkv", folder.c_str());
    std::snprintf(r.fileType, sizeof r.fileType, "Video Files");
    std::snprintf(r.templateName, sizeof r.templateName, "FFV1 in Matroska, lossless");
    r.length = 15000000;  // 45 frames
    // The screen while frame 20 shows, looked at.
    g_paneHooks = *VideoPreview_GetPaneHooks();
    VideoPaneHooks holding = g_paneHooks;
    holding.showRenderedFrame = ShowAndHoldFrame20;
    VideoPreview_InstallPaneHooks(&holding);
    g_renderGoOn = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_renderShot = kwtest::ScreenshotDir("videorender") + "/video_pane_during_render.png";
    SetTimer(nullptr, 0, 20, ShootTheRender);
    ASSERT_EQ(Render_QueueRequest(&r), S_OK);
    BgOps_WaitUntilIdle();
    VideoPreview_InstallPaneHooks(&g_paneHooks);
    CloseHandle(g_renderGoOn);
    g_renderGoOn = nullptr;
    EXPECT_EQ(BgOps_GetLastOutcome(), 0);
    const std::string written = folder + "/Sunrise.mkv";
    EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
                                 kwtest::Quote(written)),
              "ffv1,640,480,30/1,45");
    EXPECT_NE(kwtest::ToolOutput("ffprobe -v error -select_streams a:0 -show_entries stream=codec_type -of csv=p=0 " +
                                 kwtest::Quote(written)),
              "");
    // Frames 0, 5, ..., 40 and the last, 44.
    EXPECT_EQ(f->renderedFramesShown, 10);
    EXPECT_EQ(f->lastRenderedFrameShown, 44);
    // The film (320 x 240, frame n blue n) fills the 640 x 480 frame: frame 10's middle.
    const std::string raw = folder + "/frame10.bgra";
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(written) +
                                " -vf 'select=eq(n\\,10)' -frames:v 1 -f rawvideo -pix_fmt bgra " + kwtest::Quote(raw)));
    std::ifstream in(raw, std::ios::binary);
    std::vector<unsigned char> frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(frame.size(), size_t(640 * 480 * 4));
    const unsigned char* middle = frame.data() + (240 * 640 + 320) * 4;
    EXPECT_NEAR(middle[0], 10, 1);
    EXPECT_NEAR(middle[1], 245, 1);
    EXPECT_NEAR(middle[2], 128, 1);
    Prefs_Get()->closeRenderDialogOnComplete = FALSE;
}

// A template of the video plug-in's type ("Video Files") of the user's own: FFV1 at another
// frame size, kept where the type's templates are.
bool SaveVideoTemplate(const char* name, LONG width, LONG height) {
    IKwFileIOManager* manager = Media_GetFileIOManager();
    if (!manager) return false;
    IKwRenderFileClass* renderer = nullptr;
    for (DWORD i = 0; i < manager->GetRendererCount() && !renderer; ++i) {
        IKwRenderFileClass* r = nullptr;
        if (FAILED(manager->CreateRendererById(&r, i)) || !r) continue;
        WCHAR extensions[256] = {}, dialogName[256] = {};
        r->GetInfo(nullptr, 0, extensions, 256, dialogName, 256);
        char narrow[256] = "";
        for (int k = 0; k < 255 && dialogName[k]; ++k) narrow[k] = char(dialogName[k]);
        if (std::strncmp(narrow, "Video Files", 11) == 0) renderer = r;
        else r->Release();
    }
    if (!renderer) return false;
    tKWFIOFORMAT* record = nullptr;
    bool saved = SUCCEEDED(renderer->SelectBuiltinTemplate(0)) && SUCCEEDED(renderer->GetFormat(&record)) && record &&
                 record->video && record->video->header1;
    if (saved) {
        std::fill(std::begin(record->name), std::end(record->name), WCHAR(0));
        for (int k = 0; name[k] && k < KWFIO_TEMPLATE_TEXT - 1; ++k) record->name[k] = WCHAR(name[k]);
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(record->video->header1);
        header->biWidth = width;
        header->biHeight = height;
        header->biSizeImage = DWORD(width * height * 4);
        saved = SUCCEEDED(renderer->SetFormat(record)) && manager->SaveTemplate(renderer, nullptr, 0) == S_OK;
    }
    if (record) renderer->FreeFormat(record);
    renderer->Release();
    return saved;
}

// What of the active video entry a render must leave as it found it.
struct EntryPicture {
    LONG pixelFormat, width, height, fullSizeMode, reducedSwitch, reducedWidth, stretchToFill;
    double rate, aspect;
    bool operator==(const EntryPicture&) const = default;
};
EntryPicture ActiveEntry(tKWPROJECT* p) {
    tKWVIDEOSTREAM* e = Project_LockVideo(p, Project_GetActiveVideoIndex(p, 0), 0);
    const tKWVIDEOENTRYFORMAT& f = e->entryFormat;
    const EntryPicture picture{f.pixelFormat,       f.frameWidth,   f.frameHeight,
                               f.fullSizeMode,      f.reducedSizeSwitch, f.reducedWidth,
                               f.stretchToFill,     f.videoFormat.frameRate, f.videoFormat.pixelAspect};
    Project_UnlockVideo(p, e, 0, FALSE);
    return picture;
}

// The render cancelled from its worker once the pane was offered frame 20.
LONG ShowAndCancelAt20(LONGLONG frame, BOOL last) {
    const LONG shown = g_paneHooks.showRenderedFrame(frame, last);
    if (frame == 20) BgOps_CancelCurrentJob();
    return shown;
}

// A render through a template of another frame size writes frames of that size, and the
// project's video entry is as it was afterwards, whether the render wrote its file, failed or
// was cancelled.
TEST_F(VideoPane, ATemplateOfAnotherSizeWritesItsSizeAndTheProjectVideoStaysAsItWas) {
    if (!kwtest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Shows(f, 0));
    VideoFormatInfo format{};
    VideoFormat_Init(&format, 30.0, 0, 1.0);
    const SIZE size{640, 480};
    Project_SetVideoFormat(p, Project_GetActiveVideoIndex(p, 0), KWPT_RGBA32, &format, &size, 30.0);
    ASSERT_TRUE(SaveVideoTemplate("FFV1 at 320 x 240", 320, 240));
    const EntryPicture before = ActiveEntry(p);
    Prefs_Get()->closeRenderDialogOnComplete = TRUE;
    const std::string folder = kwtest::MakeTempDir("videorender_size");
    struct Case {
        std::string path;
        LONG outcome;  // 0 written, 1 cancelled, 2 failed
    };
    const Case cases[] = {{folder + "/Small.mkv", 0},
                          {folder + "/no such folder/Small.mkv", 2},
                          {folder + "/Cancelled.mkv", 1}};
    g_paneHooks = *VideoPreview_GetPaneHooks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        f->renderedFramesShown = 0;
        VideoPaneHooks hooks = g_paneHooks;
        if (c.outcome == 1) hooks.showRenderedFrame = ShowAndCancelAt20;
        VideoPreview_InstallPaneHooks(&hooks);
        RenderRequest r{};
        std::snprintf(r.path, sizeof r.path, "%s", c.path.c_str());
        std::snprintf(r.fileType, sizeof r.fileType, "Video Files");
        std::snprintf(r.templateName, sizeof r.templateName, "FFV1 at 320 x 240");
        r.length = 15000000;  // 45 frames
        ASSERT_EQ(Render_QueueRequest(&r), S_OK);
        BgOps_WaitUntilIdle();
        VideoPreview_InstallPaneHooks(&g_paneHooks);
        EXPECT_EQ(BgOps_GetLastOutcome(), c.outcome);
        EXPECT_TRUE(ActiveEntry(p) == before) << "the project's video as it was";
        EXPECT_EQ(KwDoesFileExist(c.path.c_str()) != FALSE, c.outcome == 0);
        if (c.outcome != 0) continue;
        EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                     "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
                                     kwtest::Quote(c.path)),
                  "ffv1,320,240,30/1,45");
        EXPECT_EQ(f->lastRenderedFrameShown, 44);
        // The 320 x 240 film fills the 320 x 240 frame: frame 10's middle.
        const std::string raw = folder + "/small10.bgra";
        ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(c.path) +
                                    " -vf 'select=eq(n\\,10)' -frames:v 1 -f rawvideo -pix_fmt bgra " +
                                    kwtest::Quote(raw)));
        std::ifstream in(raw, std::ios::binary);
        std::vector<unsigned char> frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(frame.size(), size_t(320 * 240 * 4));
        const unsigned char* middle = frame.data() + (120 * 320 + 160) * 4;
        EXPECT_NEAR(middle[0], 10, 1);
        EXPECT_NEAR(middle[1], 245, 1);
        EXPECT_NEAR(middle[2], 128, 1);
    }
    // The pane is back at the project's own frame.
    MoveCursorTo(FrameMiddle(30));
    EXPECT_TRUE(Shows(f, 30));
    Prefs_Get()->closeRenderDialogOnComplete = FALSE;
}

// The 4:3 film rendered into a 16:9 template, square pixels kept (fast scaling off): letterboxed
// it leaves black bars at the sides; with "Do not letter box when rendering video" the picture
// reaches both edges. Either way the project's video is as it was afterwards.
TEST_F(VideoPane, DoNotLetterBoxStretchesTheFilmOverAWiderFrame) {
    if (!kwtest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Shows(f, 0));
    VideoFormatInfo format{};
    VideoFormat_Init(&format, 30.0, 0, 1.0);
    const SIZE size{320, 240};
    Project_SetVideoFormat(p, Project_GetActiveVideoIndex(p, 0), KWPT_RGBA32, &format, &size, 30.0);
    ASSERT_TRUE(SaveVideoTemplate("FFV1 at 320 x 180", 320, 180));
    const EntryPicture before = ActiveEntry(p);
    Prefs_Get()->closeRenderDialogOnComplete = TRUE;
    Prefs_Get()->useFastVideoScaling = FALSE;
    const std::string folder = kwtest::MakeTempDir("videorender_wide");
    for (const bool stretch : {false, true}) {
        SCOPED_TRACE(stretch ? "stretched" : "letterboxed");
        Prefs_Get()->doNotLetterBoxWhenRenderingVideo = stretch;
        const std::string path = folder + (stretch ? "/Stretched.mkv" : "/Letterboxed.mkv");
        RenderRequest r{};
        std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
        std::snprintf(r.fileType, sizeof r.fileType, "Video Files");
        std::snprintf(r.templateName, sizeof r.templateName, "FFV1 at 320 x 180");
        r.length = 5000000;  // 15 frames
        ASSERT_EQ(Render_QueueRequest(&r), S_OK);
        BgOps_WaitUntilIdle();
        ASSERT_EQ(BgOps_GetLastOutcome(), 0);
        EXPECT_TRUE(ActiveEntry(p) == before) << "the project's video as it was";
        const std::string raw = folder + (stretch ? "/stretched10.bgra" : "/letterboxed10.bgra");
        ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(path) +
                                    " -vf 'select=eq(n\\,10)' -frames:v 1 -f rawvideo -pix_fmt bgra " +
                                    kwtest::Quote(raw)));
        std::ifstream in(raw, std::ios::binary);
        std::vector<unsigned char> frame((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(frame.size(), size_t(320 * 180 * 4));
        // Frame 10 of the film is one colour: blue 10, green 245, red 128.
        auto isPicture = [&](int x) {
            const unsigned char* px = frame.data() + (90 * 320 + x) * 4;
            return std::abs(px[0] - 10) <= 1 && std::abs(px[1] - 245) <= 1 && std::abs(px[2] - 128) <= 1;
        };
        auto isBlack = [&](int x) {
            const unsigned char* px = frame.data() + (90 * 320 + x) * 4;
            return px[0] <= 2 && px[1] <= 2 && px[2] <= 2;
        };
        EXPECT_TRUE(isPicture(160));
        // Letterboxed, the 240-pixel-wide picture starts at column 40.
        for (const int x : {0, 20, 38, 281, 300, 319}) EXPECT_EQ(stretch ? isPicture(x) : isBlack(x), true) << x;
        EXPECT_TRUE(isPicture(42) && isPicture(277));
    }
    Prefs_Get()->doNotLetterBoxWhenRenderingVideo = FALSE;
    Prefs_Get()->useFastVideoScaling = TRUE;
    Prefs_Get()->closeRenderDialogOnComplete = FALSE;
}

// File > Render As in the window: the type list offers "Video Files"; the two video options are
// offered (the project has video) as the preferences left them; the type's templates include
// the user's own; the render writes that template's frame size, and the options chosen become
// the preferences.
TEST_F(VideoPane, RenderAsOffersVideoFilesWithTheVideoOptionsAndWritesTheChosenTemplate) {
    if (!kwtest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Shows(f, 0));
    ASSERT_TRUE(SaveVideoTemplate("FFV1 at 160 x 120", 160, 120));
    const EntryPicture before = ActiveEntry(p);
    Prefs_Get()->closeRenderDialogOnComplete = TRUE;
    Prefs_Get()->useFastVideoScaling = TRUE;
    Prefs_Get()->doNotLetterBoxWhenRenderingVideo = FALSE;
    static std::string target;
    target = kwtest::MakeTempDir("videorender_dialog") + "/Dialog.mkv";
    static std::vector<std::string> types, templates;
    static bool fastOffered, fastChecked, stretchOffered, stretchChecked, chosen;
    types.clear();
    templates.clear();
    fastOffered = fastChecked = stretchOffered = stretchChecked = chosen = false;
    auto panelOf = [](HWND dialog) -> HWND {
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (GetDlgItem(c, 1003)) return c;
        return nullptr;
    };
    auto items = [](HWND combo) {
        std::vector<std::string> out;
        for (LRESULT i = 0, n = SendMessageA(combo, CB_GETCOUNT, 0, 0); i < n; ++i) {
            char text[260] = "";
            SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
            out.emplace_back(text);
        }
        return out;
    };
    auto select = [](HWND parent, int id, LRESULT index) {
        HWND combo = GetDlgItem(parent, id);
        SendMessageA(combo, CB_SETCURSEL, WPARAM(index), 0);
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    };
    cdtest::Script({
        [] {},
        [=] {
            HWND d = GetActiveWindow();
            HWND panel = panelOf(d);
            if (!panel) return;
            types = items(GetDlgItem(d, cmb1));
            for (size_t i = 0; i < types.size(); ++i)
                if (types[i].rfind("Video Files", 0) == 0) select(d, cmb1, LRESULT(i));
            fastOffered = IsWindowEnabled(GetDlgItem(panel, 1068)) != FALSE;
            stretchOffered = IsWindowEnabled(GetDlgItem(panel, 1150)) != FALSE;
            fastChecked = IsDlgButtonChecked(panel, 1068) == BST_CHECKED;
            stretchChecked = IsDlgButtonChecked(panel, 1150) == BST_CHECKED;
        },
        [=] {
            HWND d = GetActiveWindow();
            HWND panel = panelOf(d);
            if (!panel) return;
            templates = items(GetDlgItem(panel, 1003));
            for (size_t i = 0; i < templates.size(); ++i)
                if (templates[i] == "FFV1 at 160 x 120") select(panel, 1003, LRESULT(i));
            SendMessageA(GetDlgItem(panel, 1150), BM_CLICK, 0, 0);
            SetDlgItemTextA(d, edt1, target.c_str());
            kwtest::PumpMessages();
            kwtest::SaveWindowPng(d, kwtest::ScreenshotDir("videorender") + "/renderas_video_files.png");
            chosen = true;
            SetFocus(GetDlgItem(d, edt1));
            cdtest::Keys({VK_RETURN});
        },
    });
    PostMessageA(frame_, WM_COMMAND, 40105, 0);
    const bool ran = PumpUntil([] { return chosen && KwDoesFileExist(target.c_str()); });
    cdtest::StopScript();
    BgOps_WaitUntilIdle();
    ASSERT_TRUE(ran) << "no file written";
    EXPECT_THAT(types, ::testing::Contains("Video Files (*.mkv;*.mp4)"));
    EXPECT_TRUE(fastOffered);
    EXPECT_TRUE(stretchOffered);
    EXPECT_TRUE(fastChecked);
    EXPECT_FALSE(stretchChecked);
    EXPECT_THAT(templates, ::testing::IsSupersetOf({"FFV1 in Matroska, lossless", "FFV1 at 160 x 120"}));
    EXPECT_EQ(BgOps_GetLastOutcome(), 0);
    EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                                 "-of csv=p=0 " + kwtest::Quote(target)),
              "ffv1,160,120");
    EXPECT_TRUE(Prefs_Get()->doNotLetterBoxWhenRenderingVideo) << "the option chosen is kept";
    EXPECT_TRUE(ActiveEntry(p) == before);
    Prefs_Get()->doNotLetterBoxWhenRenderingVideo = FALSE;
    Prefs_Get()->closeRenderDialogOnComplete = FALSE;
}

// --- the external monitor ---

constexpr char kMonitorOne[] = "{7E57D000-0000-4000-8000-000000000011}";
constexpr char kMonitorTwo[] = "{7E57D001-0000-4000-8000-000000000011}";

// Steps run one by one from a timer while the preferences sheet's modal loop runs.
std::vector<std::function<void()>> g_sheetSteps;
void CALLBACK RunSheetStep(HWND, UINT, UINT_PTR id, DWORD) {
    if (g_sheetSteps.empty()) {
        KillTimer(nullptr, id);
        return;
    }
    HWND sheet = GetActiveWindow();
    if (!sheet || !SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) return;  // not shown yet
    auto step = g_sheetSteps.front();
    g_sheetSteps.erase(g_sheetSteps.begin());
    step();
}

class VideoMonitor : public VideoPane {
protected:
    void SetUp() override {
        // The program's driver folder holds the test driver: three monitors, the second one
        // absent.
        const std::string folder = kwtest::MakeTempDir("videomonitor") + "/Video Hardware Drivers/";
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        library = folder + "testvideodrv_program.so";
        std::filesystem::copy_file(TESTVDRV_DIR "/testvideodrv_full.so", library,
                                   std::filesystem::copy_options::overwrite_existing);
        VideoDrv_FolderForTests() = folder;
        VideoPane::SetUp();
    }
    void TearDown() override {
        Prefs_Get()->enableExternalMonitor = FALSE;
        VideoPane::TearDown();
        VideoDrv_FolderForTests().clear();
    }
    TestVideoDrvState* Driver() const {
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) return nullptr;
        auto state = reinterpret_cast<TestVideoDrvStateFn>(dlsym(handle, "TestVideoDrv_State"));
        dlclose(handle);
        return state ? state() : nullptr;
    }
    void ExternalMonitor(VideoPreviewPane* f) {
        SendMessageA(f->transportBar, WM_COMMAND, kVpCmdExternalMonitor, 0);
        kwtest::PumpMessages();
    }
    std::string library;
};

TEST_F(VideoMonitor, TheVideoPageListsTheDriversDevicesWithTheirState) {
    ASSERT_EQ(VideoDrv_CountDevices(VideoDrv_Manager()), 3);
    std::vector<std::string> items;
    std::string details, detailsOne;
    const std::string shots = kwtest::ScreenshotDir("videomonitor");
    g_sheetSteps = {[&] {
                        HWND page = reinterpret_cast<HWND>(SendMessageA(GetActiveWindow(), PSM_GETCURRENTPAGEHWND, 0, 0));
                        HWND combo = GetDlgItem(page, kPrefsIdVideoDevice);
                        const LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
                        for (LRESULT i = 0; i < n; ++i) {
                            char text[128] = {};
                            SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
                            items.emplace_back(text);
                        }
                        SendMessageA(combo, CB_SETCURSEL, 2, 0);
                        SendMessageA(page, WM_COMMAND, MAKEWPARAM(kPrefsIdVideoDevice, CBN_SELCHANGE),
                                     reinterpret_cast<LPARAM>(combo));
                        char text[512] = {};
                        GetDlgItemTextA(page, kPrefsIdVideoDetails, text, sizeof text);
                        details = text;
                    },
                    [&] { kwtest::SaveScreenPng(shots + "/video_page_devices.png"); },
                    [&] {
                        HWND page = reinterpret_cast<HWND>(SendMessageA(GetActiveWindow(), PSM_GETCURRENTPAGEHWND, 0, 0));
                        HWND combo = GetDlgItem(page, kPrefsIdVideoDevice);
                        SendMessageA(combo, CB_SETCURSEL, 1, 0);
                        SendMessageA(page, WM_COMMAND, MAKEWPARAM(kPrefsIdVideoDevice, CBN_SELCHANGE),
                                     reinterpret_cast<LPARAM>(combo));
                        char text[512] = {};
                        GetDlgItemTextA(page, kPrefsIdVideoDetails, text, sizeof text);
                        detailsOne = text;
                    },
                    [] { SendMessageA(GetActiveWindow(), PSM_PRESSBUTTON, PSBTN_OK, 0); }};
    SetTimer(nullptr, 0, 30, RunSheetStep);
    Prefs_ShowSheet(frame_, Prefs_Get(), kPrefsPageVideo);
    EXPECT_TRUE(g_sheetSteps.empty());
    EXPECT_EQ(items, (std::vector<std::string>{"(None)", "Test Monitor One", "Test Monitor Two (hot plug)",
                                               "Test Monitor Three"}));
    EXPECT_NE(details.find("Hot pluggable device"), std::string::npos) << details;
    EXPECT_NE(details.find("Device unavailable"), std::string::npos) << details;
    EXPECT_EQ(detailsOne.find("unavailable"), std::string::npos) << detailsOne;
    // The choice applied: the first monitor is the selected device and the preference names it.
    EXPECT_STREQ(Prefs_Get()->externalMonitorDeviceGUID, kMonitorOne);
    EXPECT_EQ(VideoDrv_Manager()->selected, 0);
}

TEST_F(VideoMonitor, ExternalMonitorSendsTheFramesToTheChosenDeviceOrSaysWhyNot) {
    VideoPreviewPane* f = Open();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Shows(f, 0));
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    ASSERT_NE(hooks->selectExternalMonitor, nullptr);

    // The absent monitor: the switch goes off again with the reason.
    hooks->selectExternalMonitor(kMonitorTwo, TRUE);
    shelltest::Boxes().clear();
    ExternalMonitor(f);
    EXPECT_FALSE(Prefs_Get()->enableExternalMonitor);
    ASSERT_EQ(shelltest::Boxes().size(), 1u);
    EXPECT_EQ(shelltest::Boxes()[0], "No external monitor device is available.  Please connect appropriate hardware.");

    // The first monitor takes the frame at the cursor; the window says where the frames go.
    hooks->selectExternalMonitor(kMonitorOne, TRUE);
    TestVideoDrvState* driver = Driver();
    ASSERT_NE(driver, nullptr);
    ExternalMonitor(f);
    EXPECT_TRUE(Prefs_Get()->enableExternalMonitor);
    MoveCursorTo(FrameMiddle(20));
    ASSERT_TRUE(PumpUntil([&] {
        return std::atomic_ref<int>(driver->devices[0].draws).load(std::memory_order_acquire) > 0 &&
               VideoPreview_LastShownFrame(f->preview[0]) == 20;
    }));
    EXPECT_EQ(driver->devices[0].opens, 1);
    const TestVideoDrvDevice& device = driver->devices[0];
    ASSERT_GT(device.lastWidth, 0);
    // The middle of the frame the device received (rows bottom-up): frame 20's colour.
    const size_t row = size_t(device.lastWidth) * 4;
    const unsigned char* middle = device.lastFrame.data() + size_t(device.lastHeight / 2) * row + row / 2;
    EXPECT_NEAR(middle[0], 20, 1);
    EXPECT_NEAR(middle[1], 235, 1);
    EXPECT_NEAR(middle[2], 128, 1);
    // White text on black a third of the way down.
    ASSERT_TRUE(PumpUntil([&] {
        InvalidateRect(f->outputWindow, nullptr, TRUE);
        UpdateWindow(f->outputWindow);
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        if (!kwplat::WinReadWindowPixels(f->outputWindow, px, w, h) || w < 8 || h < 8) return false;
        bool text = false;
        for (int y = h / 3 - 12; y < h / 3 + 2 && !text; ++y)
            for (int x = w / 4; x < 3 * w / 4 && !text; ++x) text = (px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF) == 0xFFFFFF;
        return (px[0] & 0xFFFFFF) == 0 && text;
    }));
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("videomonitor") + "/preview_on_external_monitor.png"));

    // Switched off, the window shows the frames again.
    ExternalMonitor(f);
    EXPECT_FALSE(Prefs_Get()->enableExternalMonitor);
    MoveCursorTo(FrameMiddle(30));
    EXPECT_TRUE(Shows(f, 30));
}

}  // namespace
