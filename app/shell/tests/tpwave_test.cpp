// The track properties pane's waveform view and stretch marker bar in the real frame,
// headless: the preview's range, clicks near the selection, the marker keys, the views' menus,
// and the stretch markers edited with the mouse on the bar (each change one undo step, a click
// without a move none); the pane's toolbar and Replace; the pane docked at a usable width.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/prefsui/exteditor.h"
#include "app/beatmap/clipview.h"
#include "app/project/model/markers.h"
#include "app/project/undo/undostore.h"
#include "app/render/loopinfo.h"
#include "app/render/stretchmarkers.h"
#include "app/chrome/dock.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/trackprops/tpwave.h"
#include "app/trackprops/trackprops.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/props/eventedits.h"
#include "app/tracklist/props/tpstretch.h"
#include "app/trackview/tests/tvsurface.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvruler.h"
#include "kernel/foundation/launcher.h"
#include "platform/text.h"
#include "kernel/foundation/msgbox.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using mainviewtest::MainView;

// What the preview was asked to play.
std::vector<TrackPropsPreviewRange> g_started;
HRESULT StartPreview(tKWTRACK*, const TrackPropsPreviewRange* range, double, int) {
    g_started.push_back(*range);
    return S_OK;
}
HRESULT StopPreview() {
    return S_OK;
}
const TrackPropsPreviewHooks kPreview = {StartPreview, StopPreview, nullptr, nullptr};

std::vector<std::string> g_boxes;
int RecordBox(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.emplace_back(text ? text : "");
    return IDNO;
}

bool HasItem(HMENU menu, UINT id) {
    return GetMenuState(menu, id, MF_BYCOMMAND) != UINT(-1);
}

struct TrackPropsWaveTest : MainView {
    void SetUp() override {
        MainView::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // T0's loop in memory: one second of mono clicks every quarter second, with the
        // markers detection places on them.
        t = tracks[0];
        savedData = t->loopInfo.data;
        savedSize = t->loopInfo.dataSize;
        savedFormat = t->loopInfo.format;
        samples.assign(44100, 0);
        for (size_t i = 0; i < samples.size(); i += 11025)
            for (size_t k = 0; k < 300; ++k) samples[i + k] = int16_t((k % 2 ? 1 : -1) * 20000);
        base = samples.data();
        WAVEFORMATEX& f = t->loopInfo.format;
        f = WAVEFORMATEX{1, 1, 44100, 88200, 2, 16, 0};
        t->loopInfo.data = &base;
        t->loopInfo.dataSize = uint32_t(samples.size() * 2);
        LoopInfo_InitChunkDefaults(&t->loopInfo.chunk);
        t->loopInfo.chunk.beats = 2;
        // Markers and beat points of the file's own audio go: detection runs on these clicks.
        tKWSTRETCHMARKERS& set = t->loopInfo.markers;
        if (set.markers) KwList_Destroy(set.markers);
        if (set.beatPoints) KwList_Destroy(set.beatPoints);
        set.markers = set.beatPoints = nullptr;
        set.gridResolution = 3;  // eighth notes: a line at every click
        ASSERT_EQ(Stretch_BuildMarkerSegments(&t->loopInfo, 0, nullptr), S_OK);
        ASSERT_GT(Count(), 1);
        EventProps_EditGuard = FALSE;
        Prefs_Get()->setting10103 = 0;  // no snapping: clicks land where they are made
        TrackProps_InstallPreviewHooks(&kPreview);
        g_started.clear();
        TrackList_SelectOnlyTrack(view, t);
        pane = TrackProps_ShowPane(context_, FALSE);
        ASSERT_NE(pane, nullptr);
        kwtest::PumpMessages();
    }
    void TearDown() override {
        if (Frame_FindPane(kTrackPropsPaneId)) TrackProps_ShowPane(context_, TRUE);
        TrackProps_InstallPreviewHooks(nullptr);
        if (t) {
            t->loopInfo.data = savedData;
            t->loopInfo.dataSize = savedSize;
            t->loopInfo.format = savedFormat;
        }
        MainView::TearDown();
    }
    TrackViewWnd* Wave() { return TrackPropsWave_View(); }
    LONG Count() { return t->loopInfo.markers.markers ? t->loopInfo.markers.markers->nItems : 0; }
    StretchMarker& At(LONG i) { return *TrackProps_StretchMarkerAt(t, i); }
    DWORD Steps() { return Undo_GetTotalCount(Project_GetUndoStore(p)); }
    LONGLONG TimeOf(int64_t samplesAt) { return LONGLONG(double(samplesAt) / 44100.0 * 1e7 + 0.5); }
    // Paints the view so that the bar knows where its glyphs are.
    void Paint() {
        TrackView_Invalidate(Wave(), 0x7FFF);
        UpdateWindow(Wave()->hwnd);
        kwtest::PumpMessages();
    }
    // A point on marker i's glyph, and one on the track area at a time.
    POINT OnGlyph(LONG i) {
        TrackViewWnd* v = Wave();
        const RECT bar = v->panes[KWTV_PANE_MARKERBAR]->rect;
        return POINT{TrackView_TimeToX(v, TimeOf(At(i).position)) + 2, bar.bottom - 6};
    }
    POINT OnArea(LONGLONG time) {
        TrackViewWnd* v = Wave();
        return POINT{TrackView_TimeToX(v, time), (v->trackArea.pane.rect.top + v->trackArea.pane.rect.bottom) / 2};
    }
    // As the window system delivers them: the hover follows the pointer unless the view holds
    // the mouse.
    void Mouse(UINT msg, POINT pt, WPARAM keys = 0) {
        if (GetCapture() != Wave()->hwnd) TrackView_UpdateHoverAt(Wave(), pt.x, pt.y);
        SendMessageA(Wave()->hwnd, WM_MOUSEMOVE, keys, MAKELPARAM(pt.x, pt.y));
        if (msg != WM_MOUSEMOVE) SendMessageA(Wave()->hwnd, msg, keys, MAKELPARAM(pt.x, pt.y));
    }
    void Drag(POINT from, int dx) {
        Mouse(WM_LBUTTONDOWN, from, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, POINT{from.x + dx / 2, from.y}, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, POINT{from.x + dx, from.y}, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, POINT{from.x + dx, from.y});
    }
    LONG FirstAuto() {
        for (LONG i = 0; i < Count(); ++i)
            if (At(i).kind == KWSTRETCH_AUTO && At(i).position2 != 0 && At(i).position > 0) return i;
        return -1;
    }
    bool Sorted() {
        for (LONG i = 1; i < Count(); ++i)
            if (At(i - 1).position >= At(i).position) return false;
        return true;
    }

    tKWTRACK* t = nullptr;
    PaneRecord* pane = nullptr;
    void** savedData = nullptr;
    uint32_t savedSize = 0;
    WAVEFORMATEX savedFormat{};
    std::vector<int16_t> samples;
    void* base = nullptr;
};

TEST_F(TrackPropsWaveTest, TheWaveformViewPreviewsClicksAndKeys) {
    // The docked pane is wide enough for its page and view (it opened 24 pixels wide before).
    ASSERT_EQ(pane->flags & kPaneKindMask, kPaneDocked);
    RECT rc{};
    GetWindowRect(pane->window, &rc);
    EXPECT_GT(rc.right - rc.left, 200);
    Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    Dock_SetPaneClientSize(pane, SIZE{1000, 360});
    kwtest::PumpMessages();

    TrackPropsState s{};
    ASSERT_TRUE(TrackProps_GetState(&s));
    ASSERT_NE(s.wave, nullptr);
    EXPECT_EQ(TrackPropsWave_Kind(), kTpWaveMarkers);
    TrackViewWnd* v = Wave();
    ASSERT_NE(v, nullptr);
    const LONGLONG media = v->hscrollPane.timeExtent;
    ASSERT_GT(media, 9000000);  // one second

    // Play: what the preview is given.
    struct PlayCase {
        const char* name;
        LONGLONG cursor, selection;
        bool loop;
        LONGLONG loopStart, loopLength;
        TrackPropsPreviewRange want;
    };
    const PlayCase plays[] = {
        {"empty selection, loop off: cursor to the end",
         2000000,
         0,
         false,
         0,
         0,
         {2000000, media - 2000000, 0, 0, FALSE}},
        {"the selection", 1000000, 3000000, false, 0, 0, {1000000, 3000000, 0, 0, FALSE}},
        {"a loop under 10 ms loops the whole media", 0, 0, true, 1000000, 50000, {0, media, 0, media, TRUE}},
        {"a loop ending at the cursor starts at its start",
         4000000,
         0,
         true,
         1000000,
         3000000,
         {1000000, 3000000, 1000000, 3000000, TRUE}},
        {"a cursor beyond the loop plays on without looping",
         6000000,
         0,
         true,
         1000000,
         3000000,
         {1000000, media - 1000000, 1000000, 3000000, FALSE}},
    };
    for (const PlayCase& c : plays) {
        SCOPED_TRACE(c.name);
        if (c.selection > 0)
            TrackView_SetSelectionRange(v, c.cursor, c.selection);
        else
            TrackView_SetSelection(v, c.cursor, 0, 0);
        if (TrackView_IsLoopOn(v) != (c.loop ? 1 : 0)) TrackView_ToggleLoop(v);
        TrackView_SetLoopRegion(v, c.loopStart, c.loopLength);
        g_started.clear();
        SendMessageA(v->hwnd, WM_COMMAND, 40301, 0);
        ASSERT_EQ(g_started.size(), 1u);
        const TrackPropsPreviewRange& r = g_started[0];
        EXPECT_EQ(r.start, c.want.start);
        EXPECT_EQ(r.length, c.want.length);
        EXPECT_EQ(r.loop, c.want.loop);
        if (c.loop) {
            EXPECT_EQ(r.loopStart, c.want.loopStart);
            EXPECT_EQ(r.loopLength, c.want.loopLength);
        }
        EXPECT_EQ(TrackProps_PreviewStop(v, 0), 1);
    }
    if (TrackView_IsLoopOn(v)) TrackView_ToggleLoop(v);

    // Offline media: Play starts nothing.
    t->media->flags |= KWMEDIA_OFFLINE;
    g_started.clear();
    TrackProps_PreviewPlay(v, 0);
    t->media->flags &= ~KWMEDIA_OFFLINE;
    EXPECT_TRUE(g_started.empty());

    // A click within 4 pixels of the selection's start puts the cursor on it.
    const LONGLONG selStart = 3000000, selLength = 4000000;
    struct ClickCase {
        const char* name;
        int dx;
        LONGLONG cursor;
    };
    const ClickCase clicks[] = {
        {"3 px right of the start", 3, selStart},
        {"3 px left of the start", -3, selStart},
    };
    for (const ClickCase& c : clicks) {
        SCOPED_TRACE(c.name);
        TrackView_SetSelectionRange(v, selStart, selLength);
        POINT pt = OnArea(selStart);
        pt.x += c.dx;
        Mouse(WM_LBUTTONDOWN, pt, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, pt);
        LONGLONG s0 = 0, n0 = 0;
        TrackView_GetSelection(v, &s0, &n0);
        EXPECT_EQ(s0, c.cursor);
        EXPECT_EQ(n0, 0);
    }

    // Key 0 goes to marker 10 of the track's own markers.
    ASSERT_EQ(MarkerBar_InsertMarkerAt(v, 0, 10, 6500000, 0, 0, "ten", nullptr), S_OK);
    TrackView_SetCursorSnapped(v, 0, 0);
    SendMessageA(v->hwnd, WM_KEYDOWN, '0', 0);
    EXPECT_EQ(v->cursor, 6500000);

    // The General view's menu offers Insert Region; the Stretch view's does not.
    HMENU menu = TrackProps_BuildWaveMenu(v);
    EXPECT_TRUE(HasItem(menu, kTpCmdInsertRegion));
    EXPECT_TRUE(HasItem(menu, kTpCmdInsertMarker));
    DestroyMenu(menu);
    TrackProps_SelectTab(1);
    EXPECT_EQ(TrackPropsWave_Kind(), kTpWaveStretch);
    menu = TrackProps_BuildWaveMenu(Wave());
    EXPECT_FALSE(HasItem(menu, kTpCmdInsertRegion));
    EXPECT_TRUE(HasItem(menu, kTpCmdInsertMarker));
    DestroyMenu(menu);
}

TEST_F(TrackPropsWaveTest, TheStretchBarEditsMarkersWithTheMouse) {
    EXPECT_EQ(TrackProps_GetStretchMarkers(), nullptr);  // General: no stretch bar
    TrackProps_SelectTab(1);
    ASSERT_EQ(TrackPropsWave_Kind(), kTpWaveStretch);
    ASSERT_EQ(TrackProps_GetStretchMarkers(), t->loopInfo.markers.markers);
    TrackViewWnd* v = Wave();
    ASSERT_NE(v, nullptr);
    // Wide enough that a marker's glyph is clear of its neighbours.
    if ((pane->flags & kPaneKindMask) == kPaneDocked)
        Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    Dock_SetPaneClientSize(pane, SIZE{1200, 420});
    kwtest::PumpMessages();
    Paint();
    const int64_t frames = TrackProps_LoopFrames(t);
    ASSERT_EQ(frames, 44100);

    struct BarCase {
        const char* name;
        std::function<void()> act;
        std::function<void()> check;
        DWORD steps;  // undo steps the action adds
    };
    LONG index = -1;
    int64_t before = 0;
    const BarCase cases[] = {
        {"a click without a move sets the cursor and records nothing",
         [&] {
             index = FirstAuto();
             ASSERT_GE(index, 0);
             before = At(index).position;
             const POINT pt = OnGlyph(index);
             Mouse(WM_LBUTTONDOWN, pt, MK_LBUTTON);
             Mouse(WM_LBUTTONUP, pt);
         },
         [&] {
             EXPECT_EQ(At(index).position, before);
             EXPECT_EQ(At(index).kind, KWSTRETCH_AUTO);
             EXPECT_NEAR(double(v->cursor), double(TimeOf(before)), 1.0);
         },
         0},
        {"a moved automatic marker becomes an enabled user marker",
         [&] {
             index = FirstAuto();
             before = At(index).position;
             Drag(OnGlyph(index), 25);
         },
         [&] {
             const LONG moved = LONG(
                 std::find_if(&At(0), &At(0) + Count(),
                              [&](const StretchMarker& m) { return m.position2 == before && m.position != before; }) -
                 &At(0));
             ASSERT_LT(moved, Count());
             EXPECT_GT(At(moved).position, before);
             EXPECT_EQ(At(moved).kind, KWSTRETCH_USER);
             EXPECT_TRUE(Sorted());
         },
         1},
        {"a cancelled drag puts the marker back and records nothing",
         [&] {
             index = Count() / 2;
             before = At(index).position;
             const POINT pt = OnGlyph(index);
             Mouse(WM_LBUTTONDOWN, pt, MK_LBUTTON);
             Mouse(WM_MOUSEMOVE, POINT{pt.x + 20, pt.y}, MK_LBUTTON);
             SendMessageA(v->hwnd, WM_CANCELMODE, 0, 0);
             Mouse(WM_LBUTTONUP, POINT{pt.x + 20, pt.y});
         },
         [&] { EXPECT_EQ(At(index).position, before); }, 0},
        {"a drag to the end stops 200 samples before it",
         [&] {
             index = Count() - 1;
             Drag(OnGlyph(index), 2000);
         },
         [&] {
             EXPECT_LE(At(Count() - 1).position, frames - KWSTRETCH_END_GAP);
             EXPECT_TRUE(Sorted());
         },
         1},
        {"a double-click on empty bar space inserts a marker at its sorted place",
         [&] {
             before = Count();
             // Halfway between the first two markers.
             const LONGLONG time = TimeOf((At(0).position + At(1).position) / 2);
             const POINT pt{TrackView_TimeToX(v, time), v->panes[KWTV_PANE_MARKERBAR]->rect.bottom - 6};
             Mouse(WM_LBUTTONDBLCLK, pt, MK_LBUTTON);
             Mouse(WM_LBUTTONUP, pt);
         },
         [&] {
             EXPECT_EQ(Count(), before + 1);
             EXPECT_TRUE(Sorted());
         },
         1},
        {"a double-click on an enabled marker disables it",
         [&] {
             Paint();
             index = FirstAuto();
             const POINT pt = OnGlyph(index);
             Mouse(WM_LBUTTONDOWN, pt, MK_LBUTTON);
             Mouse(WM_LBUTTONUP, pt);
             Mouse(WM_LBUTTONDBLCLK, pt, MK_LBUTTON);
             Mouse(WM_LBUTTONUP, pt);
         },
         [&] { EXPECT_EQ(At(index).kind, KWSTRETCH_DISABLED); }, 1},
        {"Reset All removes user markers and restores the automatic ones",
         [&] { TrackProps_StretchBarCommand(v, kTpCmdResetMarkers, -1, -1); },
         [&] {
             for (LONG i = 0; i < Count(); ++i) {
                 EXPECT_EQ(At(i).kind, KWSTRETCH_AUTO);
                 EXPECT_NE(At(i).position2 == 0 && At(i).position != 0, true);
             }
         },
         1},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        Paint();
        const DWORD steps = Steps();
        c.act();
        if (HasFatalFailure()) return;
        c.check();
        EXPECT_EQ(Steps(), steps + c.steps);
    }

    // The menus: Delete only for user markers; the default item per marker.
    struct MenuCase {
        const char* name;
        uint32_t kind;
        int32_t detected;
        bool hasDelete, hasEnable, hasDisable;
    };
    const MenuCase menus[] = {
        {"enabled automatic", KWSTRETCH_AUTO, 100, false, false, true},
        {"disabled automatic", KWSTRETCH_DISABLED, 100, false, true, false},
        {"enabled user", KWSTRETCH_USER, 0, true, false, true},
        {"disabled user", KWSTRETCH_DISABLED, 0, true, true, false},
    };
    for (const MenuCase& c : menus) {
        SCOPED_TRACE(c.name);
        StretchMarker m{1000, 2, c.detected, c.kind};
        HMENU menu = TrackProps_BuildStretchMenu(&m);
        EXPECT_EQ(HasItem(menu, kTpCmdDeleteMarker), c.hasDelete);
        EXPECT_EQ(HasItem(menu, kTpCmdEnableMarker), c.hasEnable);
        EXPECT_EQ(HasItem(menu, kTpCmdDisableMarker), c.hasDisable);
        EXPECT_TRUE(HasItem(menu, kTpCmdGoToMarker));
        DestroyMenu(menu);
    }
    HMENU menu = TrackProps_BuildStretchMenu(nullptr);
    EXPECT_TRUE(HasItem(menu, kTpCmdInsertMarker));
    EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), kTpCmdInsertMarker);
    DestroyMenu(menu);

    // A damaged state draws with a glyph the strip has, and the bar finds it.
    At(1).kind = 9;
    Paint();
    const POINT pt = OnGlyph(1);
    EXPECT_EQ(v->panes[KWTV_PANE_MARKERBAR]->ops->hitTest(v, v->panes[KWTV_PANE_MARKERBAR], pt.x, pt.y) & 0xFFFF,
              kTpHitStretchMarker);
    At(1).kind = KWSTRETCH_AUTO;

    // The picture: the Stretch page with the waveform and its stretch markers.
    Dock_SetPaneClientSize(pane, SIZE{1280 - 16, 800 - 40});
    kwtest::PumpMessages();
    Paint();
    UpdateWindow(pane->window);
    EXPECT_TRUE(kwtest::SaveWindowPng(pane->window, kwtest::ScreenshotDir("trackprops") + "/stretch_waveform.png"));
}

TEST_F(TrackPropsWaveTest, ABeatMappedTracksStretchPageIsAClipView) {
    t->trackType = KWTRACKTYPE_BEATMAPPED;
    TrackProps_OnUiChange(0, 0x4000000);
    TrackProps_SelectTab(1);
    ASSERT_EQ(TrackPropsWave_Kind(), kTpWaveClip);
    ASSERT_NE(Wave(), nullptr);
    const ClipViewData* data = ClipView_GetData(Wave());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->track, t);
    EXPECT_GT(data->measureLength, 0);  // a tempo of 0 never divides
    EXPECT_EQ(TrackProps_GetStretchMarkers(), nullptr);
    // Back on General the marker view returns.
    TrackProps_SelectTab(0);
    EXPECT_EQ(TrackPropsWave_Kind(), kTpWaveMarkers);
    t->trackType = KWTRACKTYPE_LOOP;
}

TEST_F(TrackPropsWaveTest, TheToolbarReplacesTheFile) {
    // The track's own loop again: a replace gives it new media.
    t->loopInfo.data = savedData;
    t->loopInfo.dataSize = savedSize;
    t->loopInfo.format = savedFormat;
    t = nullptr;
    tKWTRACK* track = tracks[0];
    TrackPropsState s{};
    ASSERT_TRUE(TrackProps_GetState(&s));
    ASSERT_NE(s.toolbar, nullptr);
    for (UINT id : {kTpCmdReload, kTpCmdReplace, kTpCmdSave, kTpCmdSaveAs})
        EXPECT_NE(SendMessageA(s.toolbar, TB_COMMANDTOINDEX, id, 0), -1) << id;
    EXPECT_EQ(SendMessageA(s.toolbar, TB_COMMANDTOINDEX, kTpCmdRealTimeMidi, 0), -1);

    KwMsgBoxSetAppData(nullptr, nullptr, "trackprops");
    ASSERT_TRUE(KwMsgBoxSetHook(RecordBox, nullptr));
    auto* saved = TrackProps_ChooseReplaceFile;
    static std::string chosen;
    TrackProps_ChooseReplaceFile = [](HWND, tKWTRACK*, char* path, DWORD size) -> BOOL {
        std::snprintf(path, size, "%s", chosen.c_str());
        return TRUE;
    };
    // A file without a stream for the track is refused with the pane's message; the media stays.
    chosen = dir_ + "/notes.txt";
    FILE* f = std::fopen(chosen.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("no audio here", f);
    std::fclose(f);
    tKWMEDIA* old = track->media;
    g_boxes.clear();
    SendMessageA(pane->window, WM_COMMAND, kTpCmdReplace, 0);
    EXPECT_EQ(track->media, old);
    EXPECT_EQ(g_boxes.size(), 1u);
    // T1's file: the track takes it and the view shows it.
    chosen = dir_ + "/T1.wav";
    g_boxes.clear();
    SendMessageA(pane->window, WM_COMMAND, kTpCmdReplace, 0);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_NE(track->media, old);
    ASSERT_TRUE(TrackProps_GetState(&s));
    EXPECT_NE(s.wave, nullptr);
    TrackProps_ChooseReplaceFile = saved;
    KwMsgBoxSetHook(nullptr, nullptr);

    // A MIDI track's toolbar has the real-time and MIDI editor buttons.
    TrackList_SelectOnlyTrack(view, tracks[2]);
    TrackProps_OnUiChange(0x20, 0);
    ASSERT_TRUE(TrackProps_GetState(&s));
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.wave, nullptr);
    ASSERT_NE(s.toolbar, nullptr);
    EXPECT_NE(SendMessageA(s.toolbar, TB_COMMANDTOINDEX, kTpCmdRealTimeMidi, 0), -1);
    EXPECT_NE(SendMessageA(s.toolbar, TB_COMMANDTOINDEX, kTpCmdMidiEditors, 0), -1);
}

TEST_F(TrackPropsWaveTest, TheBeatGridFallsOnTheLoopsBeats) {
    // Measured on General, whose view has no stretch lines over the beats; the Stretch page
    // draws the same grid (the picture below).
    ASSERT_EQ(TrackPropsWave_Kind(), kTpWaveMarkers);
    TrackViewWnd* v = Wave();
    ASSERT_NE(v, nullptr);
    if ((pane->flags & kPaneKindMask) == kPaneDocked)
        Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    Dock_SetPaneClientSize(pane, SIZE{1200, 420});
    kwtest::PumpMessages();
    Paint();
    // Two beats in a second of audio: 120 BPM, a beat every 5,000,000 units of media time.
    ASSERT_DOUBLE_EQ(v->posFormat.tempo, 120.0);
    const LONGLONG beat = 5000000;
    const LONGLONG length = v->hscrollPane.timeExtent;
    ASSERT_GE(length, 2 * beat);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), face = GetSysColor(COLOR_BTNFACE);
    auto mix = [](COLORREF a, int wa, COLORREF b, int wb) {
        auto c = [&](int sh) { return (((a >> sh) & 0xFF) * wa + ((b >> sh) & 0xFF) * wb) / 10; };
        return RGB(c(0), c(8), c(16));
    };
    const COLORREF darker = mix(shadow, 6, face, 4), lighter = mix(shadow, 2, face, 8);
    const LONGLONG savedGrid = Prefs_Get()->setting10045;
    Prefs_Get()->setting10045 = 0;  // no grid value: the ruler's step, darker lines on the beats
    v->cursor = beat / 5;             // the cursor's inverted column stays off the grid
    TrackViewPane* area = &v->trackArea.pane;
    const RECT r = area->rect;
    tvtest::Surface s(r.right + 1, r.bottom + 1);
    RECT clip = r;
    area->ops->draw(v, area, s.dc, &clip);
    Prefs_Get()->setting10045 = savedGrid;
    std::vector<int> dark, all;
    for (int x = r.left; x < r.right; ++x) {
        bool isDark = false, isLine = false;
        for (int y = r.top; y < r.bottom; ++y) {
            const COLORREF c = s.At(x, y);
            isDark = isDark || c == darker;
            isLine = isLine || c == darker || c == lighter;
        }
        if (isDark) dark.push_back(x);
        if (isLine) all.push_back(x);
    }
    std::vector<int> beats;
    for (LONGLONG t = v->gridOrigin; t < length; t += beat) beats.push_back(TrackView_TimeToX(v, t));
    EXPECT_EQ(dark, beats);
    // Between the beats the lighter lines divide them evenly; before the fix a line came every
    // 24,576 units, a few pixels apart.
    ASSERT_GE(all.size(), beats.size());
    const int beatPx = beats[1] - beats[0];
    const int per = int(all.size() / beats.size());
    ASSERT_GE(per, 1);
    EXPECT_LE(per, 16);
    for (size_t i = 1; i < all.size(); ++i) EXPECT_NEAR(all[i] - all[i - 1], double(beatPx) / per, 1.0) << i;

    // The picture: the Stretch page with the beat grid over the waveform.
    TrackProps_SelectTab(1);
    ASSERT_EQ(TrackPropsWave_Kind(), kTpWaveStretch);
    Dock_SetPaneClientSize(pane, SIZE{1280 - 16, 800 - 40});
    kwtest::PumpMessages();
    Paint();
    UpdateWindow(pane->window);
    EXPECT_TRUE(kwtest::SaveWindowPng(pane->window, kwtest::ScreenshotDir("trackprops") + "/stretch_grid.png"));
}

TEST_F(TrackPropsWaveTest, AFloatingPaneTakesItsDefaultSizeThenTheFullWidth) {
    RECT desk{};
    GetClientRect(GetDesktopWindow(), &desk);
    const TEXTMETRICA tm = TrackView_UIFontMetrics(100);
    const LONG w = desk.right - 10 * tm.tmAveCharWidth, h = desk.bottom - 8 * tm.tmHeight;
    auto client = [&] {
        RECT rc{};
        GetClientRect(pane->window, &rc);
        return SIZE{rc.right, rc.bottom};
    };
    // Docked, the pane keeps the size its dock gives it.
    ASSERT_EQ(pane->flags & kPaneKindMask, kPaneDocked);
    const SIZE docked = client();
    // Docked, the header bar carries the caption with the track's name (a floating pane has it
    // in its title bar).
    UpdateWindow(pane->window);
    EXPECT_TRUE(kwtest::SaveWindowPng(pane->window, kwtest::ScreenshotDir("trackprops") + "/docked_header.png"));
    SendMessageA(pane->window, kTpMsgDefaultSize, 0, 0);
    kwtest::PumpMessages();
    EXPECT_EQ(client().cx, docked.cx);
    EXPECT_EQ(client().cy, docked.cy);

    Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    Dock_SetPaneClientSize(pane, SIZE{300, 200});
    kwtest::PumpMessages();
    struct Case {
        const char* name;
        SIZE first, second;  // the default size, then the one a second message gives
    };
    const Case cases[] = {{"audio", {w * 2 / 3, std::min(h, w / 3)}, {w, std::min(h, w / 2)}},
                          {"midi", {w * 4 / 5, h * 2 / 3}, {w, h}}};
    for (const Case& c : cases) {
        if (&c == &cases[1]) {
            TrackList_SelectOnlyTrack(view, tracks[2]);
            TrackProps_OnUiChange(0x20, 0);
            Dock_SetPaneClientSize(pane, SIZE{300, 200});
            kwtest::PumpMessages();
        }
        SendMessageA(pane->window, kTpMsgDefaultSize, 0, 0);
        kwtest::PumpMessages();
        EXPECT_EQ(client().cx, c.first.cx) << c.name;
        EXPECT_EQ(client().cy, c.first.cy) << c.name;
        SendMessageA(pane->window, kTpMsgDefaultSize, 0, 0);
        kwtest::PumpMessages();
        EXPECT_EQ(client().cx, c.second.cx) << c.name;
        EXPECT_EQ(client().cy, c.second.cy) << c.name;
    }
}

// "Edit in" on the waveform's menu starts the editor the preferences name with the track's file:
// the audio editor with the selected range as a region in samples of the file (none without a
// selection), the second editor with the file alone; without an editor there is no entry.
TEST_F(TrackPropsWaveTest, EditInStartsTheConfiguredEditorWithTheFileAndTheSelectedRegion) {
    TrackViewWnd* v = Wave();
    ASSERT_NE(v, nullptr);
    ASSERT_NE(t->media, nullptr);
    const std::string dir = kwtest::MakeTempDir("editors"), out = dir + "/args.txt";
    auto makeEditor = [&](const char* name) {
        const std::string script = dir + "/" + name;
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"" << out
                              << "\"\necho >> \"" << out << "\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script;
    };
    AppPrefs* prefs = Prefs_Get();
    const AppPrefs saved = *prefs;
    lstrcpynA(prefs->externalEditor1, makeEditor("waves").c_str(), MAX_PATH);
    lstrcpynA(prefs->externalEditor2, makeEditor("other").c_str(), MAX_PATH);
    prefs->editor1Name[0] = prefs->editor2Name[0] = prefs->editor3Name[0] = prefs->editor3Exe[0] = 0;
    prefs->autodetectKWEditors = 0;
    prefs->closeMediaWhenInactive = 1;  // no question before the editor starts
    ExtEditor_IdentifyAll(prefs);
    ASSERT_EQ(prefs->editor1Type, 1);
    kwf::SetRunSynchronouslyForTest(true);
    // The menu's entry of a command, found by its text as the user sees it.
    auto entry = [&](const std::string& text) -> UINT {
        HMENU menu = TrackProps_BuildWaveMenu(Wave());
        UINT id = 0;
        for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
            char label[128] = {};
            GetMenuStringA(menu, UINT(i), label, sizeof label, MF_BYPOSITION);
            if (text == label && !(GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_GRAYED)) id = GetMenuItemID(menu, i);
        }
        DestroyMenu(menu);
        return id;
    };
    const std::string file = t->media->fileName;
    const struct {
        const char* label;
        LONGLONG from, to;  // samples of the file; equal: no selection
        std::string args;
    } cases[] = {
        {"Edit in waves", 11025, 22050, "[" + file + "][/Region:11025,11025,0]"},
        {"Edit in waves", 0, 0, "[" + file + "]"},
        {"Edit in other", 11025, 22050, "[" + file + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.from));
        std::filesystem::remove(out);
        TrackView_SetSelection(Wave(), TimeOf(c.from), TimeOf(c.to) - TimeOf(c.from), 0);
        const UINT id = entry(c.label);
        ASSERT_NE(id, 0u) << "no enabled entry";
        // As the menu hands its choice on.
        Wave()->owner->onCommand(Wave(), id, 0);
        kwtest::PumpMessages();
        // The program let go of its media files for the editor; back in the program, it has
        // them again.
        SendMessageA(frame_, WM_ACTIVATEAPP, TRUE, 0);
        EXPECT_TRUE(shelltest::PumpUntil([&] { return t->media && !(t->media->flags & KWMEDIA_OFFLINE); }));
        std::ifstream in(out);
        std::string got;
        std::getline(in, got);
        EXPECT_EQ(got, c.args);
    }
    // Cleared, the second editor leaves the menu.
    prefs->externalEditor2[0] = 0;
    ExtEditor_IdentifyAll(prefs);
    EXPECT_EQ(entry("Edit in other"), 0u);
    EXPECT_NE(entry("Edit in waves"), 0u);
    kwf::SetRunSynchronouslyForTest(false);
    *prefs = saved;
}

}  // namespace
