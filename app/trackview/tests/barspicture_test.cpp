// A picture of the main view's bars and rulers (markers, a region, the loop strip, tempo flags,
// the beat grid) in a 1280 x 800 pane, kept in $KW_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <string>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/track.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/tests/mainpanehost.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvtempobar.h"
#include "testing/testenv.h"
#include "platform/menu.h"
#include "testing/wintest.h"

namespace {

// The test builds a project with tempo changes, markers, a region and three tracks, opens a pane
// over it in a borderless frame and saves a picture of the bars. It then opens four bar menus in
// turn through PictureOfMenu, which blocks inside the menu's own message loop. A timer set just
// before calls back into that loop, saves the screen and closes the menu, with the file name and
// result passed through two globals.
LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A timer callback has no argument for user data, so the path and the result travel through these
// globals.
std::string g_shot;
bool g_saved = false;
void SaveThenLeave(HWND window, UINT, UINT_PTR id, DWORD) {
    // The timer would otherwise repeat; stopping it first gives one picture per menu.
    KillTimer(window, id);
    g_saved = kwtest::SaveScreenPng(g_shot);
    EndMenu();
}

// A menu opened over the view, pictured while it is up and left without a choice.
bool PictureOfMenu(HWND window, HMENU menu, int x, int y, const char* name) {
    g_shot = kwtest::ScreenshotDir("trackview") + "/" + name;
    // Cleared for each menu, so that an earlier success cannot count for this one.
    g_saved = false;
    POINT at = {x, y};
    ClientToScreen(window, &at);
    // Must come before TrackPopupMenu, which does not return until the menu closes.
    SetTimer(window, 79, 1, SaveThenLeave);
    // With TPM_RETURNCMD the result is the chosen command, and 0 when the menu is left without a
    // choice.
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, at.x, at.y, 0, window, nullptr));
    // This function takes over the menu it is handed; callers must not use it afterwards.
    DestroyMenu(menu);
    kwtest::PumpMessages();
    return g_saved && chosen == 0;
}

TEST(BarsPicture, MainViewBarsAndRulers) {
    constexpr LONGLONG kQuarter = 24576;
    Prefs_SetDefaults(Prefs_Get());
    // Set after the defaults, which would otherwise be free to overwrite it, and before the pane
    // opens.
    Prefs_Get()->realTimeRuler = TRUE;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    ASSERT_NE(TrackView_RegisterClass(instance), 0);
    WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = "BarsPictureFrame";
    RegisterClassA(&wc);
    // WS_POPUP without a border makes the client area the full 1280 x 800 that the pane is opened
    // with.
    HWND frame = CreateWindowExA(0, "BarsPictureFrame", "bars", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 800, nullptr, nullptr,
                                 instance, nullptr);
    ASSERT_NE(frame, nullptr);
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    ProjectModel_SetCurrent(p);
    ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, 48, 4u | (4u << 16)), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 16 * kQuarter, 600000, 0, 3u | (4u << 16)), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 28 * kQuarter, 0, 50, 0), S_OK);
    ASSERT_EQ(Marker_Insert(p->markers, -1, 4 * kQuarter, 0, 1, 0, "Verse", nullptr, nullptr), S_OK);
    ASSERT_EQ(Marker_Insert(p->markers, -1, 12 * kQuarter, 0, 2, 0, "Chorus", nullptr, nullptr), S_OK);
    ASSERT_EQ(Marker_Insert(p->markers, -1, 20 * kQuarter, 8 * kQuarter, 3, KWMARKER_REGION, "Bridge", nullptr, nullptr),
              S_OK);
    // Each event starts where the previous one ends: quarters 4 to 12, 12 to 20 and 20 to 28, one
    // per track.
    for (int i = 0; i < 3; ++i) {
        tKWTRACK* t = nullptr;
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop"), S_OK);
        tKWEVENT* e = nullptr;
        ASSERT_EQ(Event_Create(&e, p, t, (4 + 8 * i) * kQuarter, 8 * kQuarter, 0, FALSE), S_OK);
    }
    {
        // The inner scope ends the pane host while the project and the frame still exist.
        kwtest::MainPaneHost pane;
        ASSERT_EQ(pane.Open(frame, 1280, 800), 0);
        TrackViewWnd* view = pane.View();
        // The loop covers quarters 8 to 16.
        view->loopStart = 8 * kQuarter;
        view->loopLength = 8 * kQuarter;
        view->stateFlags |= KWTV_LOOPON;
        TrackView_SetScrollPosition(view, 0, 48 * kQuarter, 1);
        TrackView_RefreshLayout(view);
        // Paints any pending area now, without waiting for the message loop, before the picture is
        // taken.
        UpdateWindow(pane.window);
        EXPECT_GT(view->panes[KWTV_PANE_MARKERBAR]->height, 0);
        EXPECT_GT(view->panes[KWTV_PANE_TEMPOBAR]->height, 0);
        EXPECT_GT(view->panes[KWTV_PANE_BEATRULER]->height, 0);
        EXPECT_GT(view->panes[KWTV_PANE_TIMERULER]->height, 0);
        EXPECT_TRUE(kwtest::SaveWindowPng(pane.window, kwtest::ScreenshotDir("trackview") + "/bars_and_rulers.png"));
        // The bars' menus over the view: the marker bar's background, the loop strip's, the
        // tempo bar's over a change and the time ruler's formats.
        TrackViewPane* markers = view->panes[KWTV_PANE_MARKERBAR];
        // Both marker bar menus use the same pane: this one opens 8 pixels below its top, the loop
        // strip's 4 above its bottom.
        EXPECT_TRUE(PictureOfMenu(pane.window, MarkerBar_BuildMenu(view, markers, KWBARMENU_BACKGROUND, 0), 300,
                                  markers->rect.top + 8, "menu_marker_bar.png"));
        EXPECT_TRUE(PictureOfMenu(pane.window, MarkerBar_BuildMenu(view, markers, KWBARMENU_LOOP, 0), 500,
                                  markers->rect.bottom - 4, "menu_loop_strip.png"));
        EXPECT_TRUE(PictureOfMenu(pane.window, TempoBar_BuildMenu(view, 0), 400, view->panes[KWTV_PANE_TEMPOBAR]->rect.top,
                                  "menu_tempo_bar.png"));
        EXPECT_TRUE(PictureOfMenu(pane.window, Ruler_BuildFormatMenu(view), 600,
                                  view->panes[KWTV_PANE_TIMERULER]->rect.top, "menu_time_ruler.png"));
    }
    // Cleared first, so the current project never points at a destroyed one.
    ProjectModel_SetCurrent(nullptr);
    Project_Destroy(p, FALSE);
    DestroyWindow(frame);
    // Preferences are shared by the process, so the ruler setting is put back for later tests.
    Prefs_SetDefaults(Prefs_Get());
}

}  // namespace
