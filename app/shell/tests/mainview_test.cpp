// The main track view in the real frame, headless: T0 and T1 loop tracks on two generated
// two-beat WAV files and T2 a MIDI track, at 120 BPM in 4/4 with snapping to the grid.
// Invalidation by flag words, partial repaints equal to a full one (also after a blit scroll
// with the play line shown), frozen painting, the tracking tip, change words followed, the
// pane's end, the transport length read from the view, and a picture of the frame.
#include <algorithm>
#include <tuple>

#include "app/project/model/midi_services.h"
#include "app/project/model/mediastream.h"
#include "app/shell/tests/mainviewrig.h"
#include "platform/clock.h"

namespace {

using mainviewtest::kBeat;
using mainviewtest::MainView;

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(MainView, InvalidationFlagWordsToRectangles) {
    const RECT area = view->trackArea.pane.rect;
    const RECT list = view->panes[KWTV_PANE_TRACKLIST]->rect;
    RECT client;
    GetClientRect(hwnd, &client);
    RECT both;
    UnionRect(&both, &area, &list);
    const RECT none = {0, 0, 0, 0};
    struct Case {
        const char* name;
        DWORD flags;
        RECT expected;
    };
    const Case cases[] = {
        {"0x8000 alone touches nothing", 0x8000, none},
        {"everything", 0x7FFF, client},
        {"bit 15 clear: the track area", 0, area},
        {"the track list alone", 0x9000, list},
        {"the track list and the area", 0x1000, both},
        {"the rulers: the beat ruler (the time ruler is hidden)", 0x8004, view->panes[6]->rect},
    };
    EXPECT_GT(view->panes[6]->height, 0);
    EXPECT_EQ(view->panes[7]->height, 0);
    for (const Case& c : cases) EXPECT_TRUE(Same(UpdateAfter(c.flags), c.expected)) << c.name;
    // Without a window the hover still goes stale.
    TrackViewWnd bare;
    TrackView_InitObject(&bare, nullptr);
    bare.viewFlags &= ~KWTV_HOVERSTALE;
    EXPECT_NE(TrackView_Invalidate(&bare, 0x8000), 0);
    EXPECT_TRUE(bare.viewFlags & KWTV_HOVERSTALE);
}

TEST_F(MainView, PartialRepaintsEqualAFullOne) {
    // A selection, a moved cursor and the play line, each repainted by its own flags.
    Track_GetEvent(tracks[0], 1)->flags |= KWEVENT_FLAG_SELECTED;
    TrackView_Invalidate(view, 0);
    TrackView_SetSelection(view, 3 * kBeat, 2 * kBeat, 0);
    view->stateFlags |= KWTV_FOLLOWING;
    TrackView_SetPlayPosition(view, 5 * kBeat, 1);
    UpdateWindow(hwnd);
    const std::vector<uint32_t> partial = Pixels();
    EXPECT_EQ(partial, FullRepaint());
    // A scroll of whole pixels is blitted and carries the inverted play line with the pixels;
    // one of a fraction of a pixel (two beats are 135.25 pixels here) repaints instead, so
    // that nothing stays a pixel off.
    ASSERT_EQ(view->spanPixels * 8 * kBeat % view->visibleSpan, 0);
    ASSERT_NE(view->spanPixels * 2 * kBeat % view->visibleSpan, 0);
    TrackView_SetPlayPosition(view, 14 * kBeat, 1);
    struct Step {
        LONGLONG start;
        bool blitted;
    };
    for (const Step& step : {Step{2 * kBeat, false}, Step{10 * kBeat, true}, Step{2 * kBeat, true}}) {
        const int phase = view->scrollPhase;
        TrackView_SetScrollPosition(view, step.start, view->visibleSpan, 1);
        EXPECT_EQ(view->scrollPhase != phase, step.blitted) << step.start;
        EXPECT_GE(view->playX, view->trackArea.pane.rect.left) << step.start;
        UpdateWindow(hwnd);
        const std::vector<uint32_t> scrolled = Pixels();
        EXPECT_EQ(scrolled, FullRepaint()) << step.start;
    }
    TrackView_SetPlayPosition(view, 7 * kBeat, 1);
    UpdateWindow(hwnd);
    const std::vector<uint32_t> moved = Pixels();
    EXPECT_EQ(moved, FullRepaint());
}

TEST_F(MainView, FrozenPaintKeepsItsImageWhileThePlayLineMoves) {
    const std::vector<uint32_t> before = FullRepaint();
    TrackView_BeginFrozenPaint(view);
    ASSERT_TRUE(view->stateFlags & 0x200);
    // The model changes under the frozen picture.
    Add(2, 20 * kBeat, 4 * kBeat);
    Track_GetEvent(tracks[0], 0)->flags |= KWEVENT_FLAG_SELECTED;
    EXPECT_EQ(FullRepaint(), before);
    // The play line still moves on top of it.
    view->stateFlags |= KWTV_FOLLOWING;
    view->playX = view->trackArea.pane.rect.left + 100;
    const std::vector<uint32_t> withLine = FullRepaint();
    EXPECT_NE(withLine, before);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    kwplat::WinReadWindowPixels(hwnd, px, w, h);
    const int y = view->trackArea.pane.rect.top + 10;
    EXPECT_EQ(px[static_cast<size_t>(y) * w + view->playX], ~before[static_cast<size_t>(y) * w + view->playX] & 0xFFFFFF);
    view->stateFlags &= ~KWTV_FOLLOWING;
    TrackView_EndFrozenPaint(view);
    EXPECT_FALSE(view->stateFlags & 0x200);
    EXPECT_NE(FullRepaint(), before);  // the change shows
}

TEST_F(MainView, TrackingTipIsCutAndWithdrawnByItsTimer) {
    ASSERT_NE(view->tooltipWnd, nullptr);
    const std::string text(100, 'x');
    const RECT stay = {100, 100, 200, 200};
    TrackView_ShowTooltip(view, 150, 150, text.c_str(), &stay);
    EXPECT_EQ(std::string(TrackView_TrackingTipText(view)).size(), 79u);
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = hwnd;
    ti.uId = 2;
    EXPECT_TRUE(SendMessageA(view->tooltipWnd, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&ti)));
    // The cursor is outside the stay rectangle: the next tick of timer 3 withdraws the tip.
    SetCursorPos(5, 5);
    SendMessageA(hwnd, WM_TIMER, 3, 0);
    EXPECT_FALSE(SendMessageA(view->tooltipWnd, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&ti)));
}

TEST_F(MainView, ChangeWordsAreFollowed) {
    const LONG lanes = TrackView_LayoutTrackLanes(view);
    ASSERT_EQ(lanes, 3);
    tKWTRACK* added = nullptr;
    ASSERT_EQ(Project_CreateTrack(&added, p, KWTRACK_AUDIO, -1, "T3"), S_OK);
    TrackView_OnUiChange(view, 0, 0x1);
    EXPECT_EQ(TrackView_GetLane(view, 3) != nullptr, true);
    // A minimised lane is 24 pixels; a maximised track fills the area.
    tracks[1]->flags |= KWTRACK_FLAG_MINIMIZED;
    TrackView_OnUiChange(view, 0, 0x2000000);
    const TrackViewLane* l = TrackView_GetLane(view, 1);
    EXPECT_EQ(l->lane.bottom - l->lane.top, 24);
    view->stateFlags |= KWTV_TRACKMAXIMISED;
    TrackView_LayoutTrackLanes(view);
    EXPECT_EQ(TrackView_GetLane(view, 2)->lane.bottom, view->trackArea.pane.rect.bottom + 1);
    EXPECT_EQ(TrackView_TrackIndexAtY(view, view->trackArea.pane.rect.bottom - 1), view->firstVisibleTrack);
    view->stateFlags &= ~KWTV_TRACKMAXIMISED;
    // A length that is a whole number of spans gains one more span of extent.
    p->lengthTicks = 100 * view->visibleSpan;
    TrackView_OnUiChange(view, 0x80, 0x40000);
    EXPECT_EQ(TrackView_GetTimeExtentEnd(view), 101 * view->visibleSpan);
    LONGLONG start = -1, length = -1;
    view->loopStart = 5;
    view->loopLength = 7;
    EXPECT_EQ(TrackView_GetLoopRegion(view, &start, &length), 1);
    EXPECT_EQ(start, 5);
    EXPECT_EQ(length, 7);
}

TEST_F(MainView, PictureOfThreeTracks) {
    Track_GetEvent(tracks[1], 1)->flags |= KWEVENT_FLAG_SELECTED;
    // Only the time-range tools keep a selection length; in the draw tool the range would
    // become the loop region, which this view does not draw.
    TrackView_SetEditTool(view, KWTV_TOOL_TIMESELECT);
    TrackView_SetSelection(view, 8 * kBeat, 2 * kBeat, 0);
    UpdateWindow(hwnd);
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("trackview") + "/mainview_three_tracks.png"));
    // The lanes show their events: a pixel inside T0's first event differs from the empty lane.
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
    const TrackViewLane* lane = TrackView_GetLane(view, 0);
    ASSERT_NE(lane, nullptr);
    const int y = (lane->lane.top + lane->lane.bottom) / 2;
    const int inside = TrackView_TimeToX(view, kBeat);
    const int outside = TrackView_TimeToX(view, 3 * kBeat) - 5;
    EXPECT_NE(px[static_cast<size_t>(y) * w + inside], px[static_cast<size_t>(y) * w + outside]);
    // The selected time shows as a band over an empty stretch of T1's lane: half past beat 9
    // (selected) against half past beat 5 (not), both off the grid lines (3/8 of a beat on,
    // between the finest grid's lines).
    const TrackViewLane* mid = TrackView_GetLane(view, 1);
    ASSERT_NE(mid, nullptr);
    const int ly = (mid->lane.top + mid->lane.bottom) / 2;
    const int inBand = TrackView_TimeToX(view, 9 * kBeat + 3 * kBeat / 8);
    const int pastBand = TrackView_TimeToX(view, 5 * kBeat + 3 * kBeat / 8);
    EXPECT_NE(px[static_cast<size_t>(ly) * w + inBand], px[static_cast<size_t>(ly) * w + pastBand]);
}

}  // namespace

namespace {

int g_filterCalls = 0;
TrackViewFilterProc g_filter = nullptr;
BOOL RecordFilter(TrackViewFilterProc filter, void*) {
    ++g_filterCalls;
    g_filter = filter;
    return TRUE;
}

TEST_F(MainView, DragAutoScrollStopsAtTheStartAndMiddleButtonNeedsTheTrackArea) {
    TrackView_SetMessageFilterHook(RecordFilter);
    g_filterCalls = 0;
    const RECT inner = view->trackArea.pane.rect;
    const RECT none = {0, 0, 0, 0};
    const int y = (inner.top + inner.bottom) / 2;
    // At the left edge with the view at its start: nothing to scroll, the filter never starts.
    TrackView_SetScrollPosition(view, 0, view->visibleSpan, 1);
    TrackView_SetDragScrollZone(view, inner.left - 5, y, &inner, &none, 0x1);
    EXPECT_FALSE(TrackView_IsMouseFilterOn());
    EXPECT_EQ(g_filterCalls, 0);
    // Scrolled on, the same drag installs the filter; back inside the zone removes it.
    TrackView_SetScrollPosition(view, 4 * kBeat, view->visibleSpan, 1);
    TrackView_SetDragScrollZone(view, inner.left - 5, y, &inner, &none, 0x1);
    EXPECT_TRUE(TrackView_IsMouseFilterOn());
    EXPECT_EQ(g_filter, &TrackView_DragScrollFilter);
    TrackView_SetDragScrollZone(view, inner.left + 5, y, &inner, &none, 0x1);
    EXPECT_FALSE(TrackView_IsMouseFilterOn());
    EXPECT_EQ(g_filter, nullptr);
    // The middle button over the track list starts nothing.
    const RECT& list = view->panes[KWTV_PANE_TRACKLIST]->rect;
    const DWORD before = view->stateFlags;
    EXPECT_EQ(TrackView_MiddleButtonScroll(view, hwnd, WM_MBUTTONDOWN, 0,
                                           MAKELPARAM((list.left + list.right) / 2, y)),
              0);
    EXPECT_EQ(view->stateFlags, before);
    EXPECT_EQ(GetCapture(), nullptr);
    TrackView_SetMessageFilterHook(App_SetMessageFilter);  // the shell's, as installed
}

// The middle button over the track area of a view that can scroll shows the origin mark; a move
// away from it scrolls toward the pointer through the drag filter in origin-icon mode; a key
// other than Shift ends it and takes the mark, the capture and the filter away.
TEST_F(MainView, MiddleButtonAutoScrollFollowsThePointerAndEndsOnAKey) {
    TrackView_SetMessageFilterHook(RecordFilter);
    g_filterCalls = 0;
    g_filter = nullptr;
    kwplat::ClockHoldForTest(TRUE);
    TrackView_SetScrollPosition(view, 4 * kBeat, view->visibleSpan, 1);
    const RECT area = view->trackArea.pane.rect;
    const POINT origin = {(area.left + area.right) / 2, (area.top + area.bottom) / 2};
    const LONGLONG startBefore = view->scrollStart;
    SendMessageA(hwnd, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(origin.x, origin.y));
    ASSERT_TRUE(view->stateFlags & KWTV_AUTOSCROLLING);
    EXPECT_NE(view->autoScroll.markWindow, nullptr);
    EXPECT_TRUE(view->autoScroll.horizontal);
    // A release without a move keeps the mode on (the next click ends it).
    SendMessageA(hwnd, WM_MBUTTONUP, 0, MAKELPARAM(origin.x, origin.y));
    EXPECT_TRUE(view->stateFlags & KWTV_AUTOSCROLLING);
    // Away to the right: the drag filter runs in origin-icon mode and scrolls forward.
    POINT screen = {origin.x + 120, origin.y};
    ClientToScreen(hwnd, &screen);
    ASSERT_TRUE(SetCursorPos(screen.x, screen.y));
    SendMessageA(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(origin.x + 120, origin.y));
    EXPECT_EQ(view->dragKind, 23);
    EXPECT_EQ(GetCapture(), hwnd);
    EXPECT_EQ(g_filter, &TrackView_DragScrollFilter);
    EXPECT_TRUE(view->dragScrollBits & 0x80);
    kwplat::ClockAdvanceForTest(200);
    EXPECT_TRUE(TrackView_DragScrollFilter(nullptr, view));
    EXPECT_GT(view->scrollStart, startBefore);
    // Shift does nothing; another key ends the mode.
    SendMessageA(hwnd, WM_KEYDOWN, VK_SHIFT, 0);
    EXPECT_TRUE(view->stateFlags & KWTV_AUTOSCROLLING);
    SendMessageA(hwnd, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_FALSE(view->stateFlags & KWTV_AUTOSCROLLING);
    EXPECT_EQ(view->dragKind, 0);
    EXPECT_EQ(view->autoScroll.markWindow, nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_FALSE(TrackView_IsMouseFilterOn());
    // A view that shows everything has nothing to scroll: the button starts nothing.
    TrackView_SetScrollPosition(view, 0, view->hscrollPane.timeExtent * 2, 1);
    view->vScrollPos = 0;
    view->vVisibleSpan = view->vscrollPane.contentHeight;
    SendMessageA(hwnd, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(origin.x, origin.y));
    EXPECT_FALSE(view->stateFlags & KWTV_AUTOSCROLLING);
    kwplat::ClockHoldForTest(FALSE);
    TrackView_SetMessageFilterHook(App_SetMessageFilter);
}

}  // namespace

// The transport length the model reads is the main view's extent as time (the later of it and
// the project's length), and the project's length once the pane has gone.
TEST_F(MainView, PlaybackOriginIsTheMainViewsExtentAsTime) {
    const LONGLONG extent = view->hscrollPane.timeExtent;
    EXPECT_EQ(TrackView_GetMainViewExtent(), extent);
    ASSERT_GT(extent, p->lengthTicks);
    // 120 BPM: a quarter note (24576 ticks) is half a second.
    EXPECT_EQ(TrackView_GetPlaybackOrigin(p), extent / kBeat * 5000000);
    // The pane's end detaches the view: no main view, no window, no extent.
    Dock_DestroyPane(Frame_FindPane(kPaneIdTrackView));
    EXPECT_EQ(TrackView_GetMainView(), nullptr);
    EXPECT_EQ(context_->trackViewWindow, nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(TrackView_GetMainViewExtent(), 0);
    EXPECT_EQ(TrackView_GetPlaybackOrigin(p), p->lengthTime);
    EXPECT_EQ(TrackView_GetPlaybackOrigin(nullptr), 0);
}

// The frame's menu manager sees the view's messages first: a pop-up the view opens takes its
// states from the frame's commands (nothing to undo: Undo greyed).
TEST_F(MainView, ThePopupsOfTheViewPassTheFramesMenuManager) {
    Undo_Reset(Project_GetUndoStore(p));
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 40200, "Undo");
    AppendMenuA(menu, MF_STRING, 40201, "Redo");
    ASSERT_EQ(GetMenuState(menu, 40200, MF_BYCOMMAND) & MF_GRAYED, 0u);
    SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    EXPECT_NE(GetMenuState(menu, 40200, MF_BYCOMMAND) & MF_GRAYED, 0u);
    DestroyMenu(menu);
}

namespace {

// A format-1 file of `tracks` tracks, one note each, written byte by byte at 96 ticks a
// quarter: track k plays key 36 + k % 48 on channel k % 16 at tick (k * 37) % 192, for a
// quarter's fourth.
std::vector<unsigned char> ManyTrackFile(int tracks) {
    std::vector<unsigned char> b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    b.push_back(static_cast<unsigned char>(tracks >> 8));
    b.push_back(static_cast<unsigned char>(tracks));
    b.push_back(0);
    b.push_back(96);
    for (int k = 0; k < tracks; ++k) {
        const unsigned at = unsigned(k * 37) % 192;
        std::vector<unsigned char> t;
        if (at >= 128) t.push_back(static_cast<unsigned char>(0x80 | (at >> 7)));
        t.push_back(static_cast<unsigned char>(at & 0x7F));
        const auto status = static_cast<unsigned char>(0x90 | (k % 16));
        const auto key = static_cast<unsigned char>(36 + k % 48);
        for (unsigned char c : {status, key, static_cast<unsigned char>(100), static_cast<unsigned char>(24),
                                static_cast<unsigned char>(status & 0x8F), key, static_cast<unsigned char>(0),
                                static_cast<unsigned char>(0), static_cast<unsigned char>(0xFF),
                                static_cast<unsigned char>(0x2F), static_cast<unsigned char>(0)})
            t.push_back(c);
        for (const char c : {'M', 'T', 'r', 'k'}) b.push_back(static_cast<unsigned char>(c));
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(t.size() >> s));
        b.insert(b.end(), t.begin(), t.end());
    }
    return b;
}

}  // namespace

// A MIDI file of many tracks (up to the most a header counts, in the benchmark) opened as a
// user opens it, as a new MIDI track of the project (the open and drop path): every track is
// there, and the track's data plays every note once, in time order, each from its own source track.
TEST_F(MainView, AMidiFileOfManyTracksOpensOntoATrackWithEveryNote) {
    for (const int n : {1, 3, 4096}) {
        SCOPED_TRACE(n);
        const std::string name = "many" + std::to_string(n) + ".mid";
        const std::vector<unsigned char> bytes = ManyTrackFile(n);
        FILE* f = std::fopen((dir_ + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        tKWTRACK* track = nullptr;
        ASSERT_EQ(TrkDropFile_MakeNewTrackFromFile(view, p, (dir_ + "/" + name).c_str(), -1, &track), S_OK);
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->kind, KWTRACK_MIDI);
        auto* object = static_cast<tKWMIDIOBJECT*>(track->midiObject);
        ASSERT_NE(object, nullptr);
        IKwMidiSequence* seq = nullptr;
        ASSERT_EQ(object->ops->getSequenceView(object, &seq), S_OK);
        ASSERT_NE(seq, nullptr);
        LONG count = 0;
        EXPECT_EQ(seq->GetTrackCount(&count), S_OK);
        EXPECT_EQ(count, n);
        // (time in the program's 24,576 ticks a quarter, source track, key), in merged order.
        std::vector<std::tuple<DWORD, DWORD, DWORD>> want;
        for (int k = 0; k < n; ++k) want.emplace_back((unsigned(k * 37) % 192) * 256, k, 36 + k % 48);
        std::stable_sort(want.begin(), want.end(),
                         [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        std::vector<std::tuple<DWORD, DWORD, DWORD>> got;
        seq->Seek(0, KWMIDIKIND_CHANNEL);
        const KWMIDIEVENT* e = nullptr;
        LONGLONG offset = 0;
        // The track's data loops: one pass is read.
        while (got.size() < want.size() && seq->NextEvent(&e, &offset, TRUE, KWMIDIKIND_CHANNEL) == S_OK)
            got.emplace_back(DWORD(e->time), e->owner2, (e->message >> 8) & 0x7F);
        seq->Release();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
    }
}
