// Track headers laid out and drawn: the buttons a lane's height leaves room for, one or two rows
// at the UI font, a fader too narrow to use, the FX button only on audio headers, the surround
// pan control only on tracks playing into the master, and the pitch shown only on full icons.
#include "app/tracklist/pane/tests/tlfixture.h"

#include <cstring>
#include <string>

#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "kernel/foundation/uilook.h"
#include "testing/testenv.h"

namespace {

using tltest::TrackListPane;

// The minimise button needs 15 pixels, the maximise button below it 15 more; the two rows need
// twice the button size S = max(14, glyph height + 3, font height + 4).
TEST_F(TrackListPane, ButtonsAndRowsFollowTheLaneHeight) {
    const LONG S = TrackList_ButtonSize();
    const SIZE* font = KwGetUIFontSize(100);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(S, std::max<LONG>({14, KWTL_GLYPH_HEIGHT + 3, font->cy + 4}));
    struct Case {
        LONG height;
        bool maximize, twoRows;
    };
    const Case cases[] = {{33, false, false}, {34, true, false}, {2 * S + 5, true, false}, {2 * S + 6, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        TrackList_SetTrackHeight(view, tracks[0], c.height);
        TrackHeader* h = Layout(0);
        ASSERT_NE(h, nullptr);
        const TrackViewLane* lane = TrackView_GetLane(view, 0);
        const LONG T = lane->lane.top + 2;
        EXPECT_EQ(h->minimize.bottom - h->minimize.top, 15);
        EXPECT_EQ(!Empty(h->maximize), c.maximize);
        EXPECT_EQ(h->fader.top, c.twoRows ? T + S + 2 : T);
        EXPECT_FALSE(Empty(h->name));
    }
}

// A fader narrower than 7 pixels stays where it was; its rectangle still counts.
TEST_F(TrackListPane, NarrowFaderKeepsItsInstance) {
    TrackList_SetTrackHeight(view, tracks[0], 80);
    TrackHeader* h = Layout(0);
    ASSERT_NE(h->faderBar, nullptr);
    const RECT before = h->faderBar->rect;
    EXPECT_GT(before.right - before.left, 6);
    TrackList_SetPaneWidth(view, 90, FALSE);
    h = Layout(0);
    EXPECT_LE(h->fader.right - h->fader.left, 6);
    EXPECT_EQ(std::memcmp(&h->faderBar->rect, &before, sizeof before), 0);
}

// MIDI headers have no FX button; in a surround project only an audio track playing into the
// master gets a pan control.
TEST_F(TrackListPane, FxButtonsAndSurroundPan) {
    TrackHeader* midi = Layout(2);
    EXPECT_TRUE(Empty(midi->fx));
    EXPECT_FALSE(Empty(Layout(0)->fx));
    EXPECT_TRUE(Empty(Layout(0)->pan));

    p->mixerProps.mixerType = 2;
    tracks[4]->outputBus = 1;  // to bus A
    TrackList_SetTrackHeight(view, tracks[0], 80);
    Layout(0);
    EXPECT_NE(TrackList_GetHeader(view, 0)->panControl, nullptr);
    EXPECT_FALSE(Empty(TrackList_GetHeader(view, 0)->pan));
    EXPECT_EQ(TrackList_GetHeader(view, 4)->panControl, nullptr);
    EXPECT_EQ(TrackList_GetHeader(view, 2)->panControl, nullptr);
    // Back to stereo: the controls go.
    p->mixerProps.mixerType = 0;
    Layout(0);
    EXPECT_EQ(TrackList_GetHeader(view, 0)->panControl, nullptr);
}

// The pitch only on a full-size icon and never for 0; whole semitones without decimals.
TEST_F(TrackListPane, PitchTextOnFullIconsOnly) {
    struct Case {
        float pitch;
        bool full;
        const char* text;
    };
    const Case cases[] = {{0, true, ""}, {3, false, ""}, {3, true, "+3"}, {-2, true, "-2"}, {2.5f, true, "+2.5"},
                          {-0.5f, true, "-0.5"}};
    for (const Case& c : cases) {
        tracks[0]->pitch = c.pitch;
        char text[32];
        TrackList_FormatPitch(tracks[0], c.full, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.pitch;
    }
    // A beat-mapped track that may not shift its pitch counts as unpitched.
    tracks[0]->trackType = KWTRACKTYPE_BEATMAPPED;
    tracks[0]->pitch = 3;
    char text[32];
    TrackList_FormatPitch(tracks[0], TRUE, text, sizeof text);
    EXPECT_STREQ(text, "");
}

// The picture: five headers beside their lanes, one selected, one minimised, a surround pan.
TEST_F(TrackListPane, PictureOfTheHeaders) {
    SetWindowPos(host.window, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
    kwtest::PumpMessages();
    p->mixerProps.mixerType = 2;
    tracks[0]->pitch = 2;
    tracks[3]->outputBus = 0;
    for (tKWTRACK* t : tracks) TrackList_SetTrackHeight(view, t, 72);
    tracks[1]->flags |= KWTRACK_FLAG_MINIMIZED;
    TrackList_SelectTrack(view, 3, 0, FALSE);
    TrackView_OwnerScrollTo(view, 0, view->trackArea.pane.height, 4);
    state->flags |= KWTL_RELAYOUT;
    InvalidateRect(host.window, nullptr, TRUE);
    UpdateWindow(host.window);
    kwtest::PumpMessages();
    const std::string path = kwtest::ScreenshotDir("tracklist") + "/track_headers.png";
    ASSERT_TRUE(kwtest::SaveWindowPng(host.window, path));
    EXPECT_NE(TrackList_GetHeader(view, 0)->panControl, nullptr);
}

// The time display is drawn through the drawing the shell installs, into the top area.
RECT g_timeRect;
int g_timeDraws = 0;
void FakeTimeDisplay(HDC, const RECT* r) {
    g_timeRect = *r;
    ++g_timeDraws;
}

TEST_F(TrackListPane, TimeDisplayDrawsThroughTheInstalledDrawing) {
    g_timeDraws = 0;
    TrackList_InstallTimeDisplay(FakeTimeDisplay);
    InvalidateRect(host.window, nullptr, TRUE);
    UpdateWindow(host.window);
    TrackList_InstallTimeDisplay(nullptr);
    ASSERT_GE(g_timeDraws, 1);
    EXPECT_TRUE(EqualRect(&g_timeRect, &state->timeDisplay));
    EXPECT_GT(g_timeRect.right, g_timeRect.left);
    // Without the drawing, or without room, nothing is drawn.
    g_timeDraws = 0;
    TrackList_DrawTimeDisplay(view, nullptr);
    TrackList_InstallTimeDisplay(FakeTimeDisplay);
    state->timeDisplay.right = state->timeDisplay.left;
    TrackList_DrawTimeDisplay(view, nullptr);
    TrackList_InstallTimeDisplay(nullptr);
    EXPECT_EQ(g_timeDraws, 0);
}

// The video header draws only when the project has video, in the video lane's row.
TEST_F(TrackListPane, VideoHeaderOnlyWithVideo) {
    TrackViewPane* video = view->panes[KWTV_PANE_VIDEO];
    ASSERT_NE(video, nullptr);
    const TrackViewPane saved = *video;
    video->rect = {view->trackListPane.rect.left, 10, view->trackListPane.rect.right, 60};
    video->height = 50;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 400, 80);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    auto drawn = [&] {
        RECT all = {0, 0, 400, 80};
        HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        FillRect(dc, &all, black);
        TrackList_DrawVideoHeader(view, &view->trackListPane, dc, nullptr);
        return GetPixel(dc, view->trackListPane.rect.left + 100, 30) != RGB(0, 0, 0);
    };
    EXPECT_FALSE(drawn());
    tKWMEDIA media{};
    std::strcpy(media.fileName, "/videos/clip.avi");
    p->projectVideo.media = &media;
    EXPECT_TRUE(drawn());
    // Outside the row nothing changes.
    EXPECT_EQ(GetPixel(dc, view->trackListPane.rect.left + 100, 70), RGB(0, 0, 0));
    p->projectVideo.media = nullptr;
    *video = saved;
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
}

// Drop marks: shown and hidden again; a fader drag's value tip follows the mouse.
TEST_F(TrackListPane, DropMarkHiddenAndFaderTip) {
    TrackList_ShowDropInsertMark(view, 2);
    EXPECT_TRUE(state->dropMarkShown);
    TrackList_HideDropInsertMark(view);
    EXPECT_FALSE(state->dropMarkShown);
    EXPECT_EQ(state->dropIndex, -1);

    view->hit.trackIndex = 0;
    view->lastMouseX = 40;
    view->lastMouseY = 30;
    state->valueTipMode = -1;
    view->stateFlags &= ~KWTV_TIPSHOWN;
    TrackList_ShowFaderTip(view);
    EXPECT_EQ(view->stateFlags & KWTV_TIPSHOWN, 0u);
    state->valueTipMode = KWFADERMODE_VOLUME;
    TrackList_ShowFaderTip(view);
    EXPECT_NE(view->stateFlags & KWTV_TIPSHOWN, 0u);
    char text[96];
    TrackList_FormatFaderTip(tracks[0], KWFADERMODE_VOLUME, text, sizeof text);
    EXPECT_STREQ(TrackView_TrackingTipText(view), text);
}

// While the tempo slider is dragged a loop shows how it will be stretched: a loop of 48 BPM in a
// project of 120 plays 2.5 times as fast; a track without media online shows nothing.
TEST_F(TrackListPane, WhileTheTempoIsDraggedALoopShowsItsStretch) {
    ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
    tKWMEDIA media{};
    tracks[0]->media = &media;
    tracks[0]->mediaLength = 100000000;  // 8 beats in 10 s
    tracks[0]->loopInfo.chunk.beats = 8;
    double r = 0;
    ASSERT_TRUE(TrackList_GetStretchRatio(view, tracks[0], &r));
    EXPECT_NEAR(r, 2.5, 1e-9);
    const struct {
        double ratio;
        const char* text;
    } texts[] = {{r, "+150.0 %"}, {0.5, "-50.0 %"}, {1.0, "+0.0 %"}, {1.0004, "+0.0 %"}};
    for (const auto& t : texts) {
        char text[32];
        TrackList_FormatStretch(t.ratio, text, sizeof text);
        EXPECT_STREQ(text, t.text);
    }
    // The picture: the headers during a tempo drag, the loop's bar at its right end.
    SetWindowPos(host.window, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
    kwtest::PumpMessages();
    state->flags |= KWTL_TEMPODRAG | KWTL_RELAYOUT;
    InvalidateRect(host.window, nullptr, TRUE);
    UpdateWindow(host.window);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(host.window, kwtest::ScreenshotDir("tracklist") + "/tempo_drag_stretch.png"));
    state->flags &= ~KWTL_TEMPODRAG;
    EXPECT_FALSE(TrackList_GetStretchRatio(view, tracks[3], &r));  // no media
    media.flags = 0x20;                                             // offline
    EXPECT_FALSE(TrackList_GetStretchRatio(view, tracks[0], &r));
    tracks[0]->media = nullptr;
}

}  // namespace
