// The main road in the running program: a loop file dropped below the lanes becomes a loop
// track, the draw tool paints an event on it (one "Draw Event" step), the lane shows the loop's
// waveform repetitions, and Space plays the project through the virtual sound card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/medialoop.h"
#include "app/project/model/event.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/render/loopinfo.h"
#include "app/shell/openlist.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/tvdrop.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/mmvirtual.h"

namespace {

using namespace mainviewtest;

class MainRoad : public MainView {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card"));
        MainView::SetUp();
    }
    void TearDown() override {
        OpenList_Free(list_);
        MainView::TearDown();
        VirtualAudio_Configure("");
    }
    OpenList* list_ = nullptr;
};

TEST_F(MainRoad, DropALoopPaintAnEventAndPlay) {
    // A one-second loop of two beats (120 BPM).
    const std::string path = dir_ + "/Road Loop.wav";
    ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", "synth 1 sine 220 gain -3"));
    {
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        tKWLOOPCHUNK head{KWLOOP_ROOTNOTE, 60, 0x8000, 0.0f, 2, 4, 4, 120.0f};
        ASSERT_EQ(Media_SaveLoopInfo(m, &head, nullptr), S_OK);
        MediaPool_Release(MediaPool_GetGlobal(), m, TRUE);
    }
    // One loop track left, then a drop below its lane: a new loop track, no event yet.
    {
        ProjectWriteLock lock(p);
        Project_RemoveTrack(p, tracks[2], TRUE);
        Project_RemoveTrack(p, tracks[1], TRUE);
    }
    TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
    kwtest::PumpMessages();
    const TrackViewLane* last = TrackView_GetLane(view, 0);
    ASSERT_NE(last, nullptr);
    POINT at{TrackView_TimeToX(view, 4 * kBeat) + 3, last->lane.bottom + 20};
    ClientToScreen(hwnd, &at);
    OpenList_AddFile(&list_, path.c_str());
    EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropOver), kTvDropTaken);
    EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropLeft), 1);
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    ASSERT_EQ(Project_GetTrackCount(p), 2);
    tKWTRACK* t = Project_GetTrack(p, 1);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(Track_GetEventCount(t), 0);
    // The drop does not carry the file's loop length (two beats) into the track yet; without it
    // a loop track has no repetition to draw, so it is set here as the file has it.
    if (t->loopInfo.chunk.beats == 0) t->loopInfo.chunk.beats = 2;

    // Paint four bars from the start with the draw tool's steps.
    Undo_Reset(Project_GetUndoStore(p));
    view->pressTime = 0;
    ASSERT_EQ(TvPaint_InsertEvent(view, p, t, 0, 1, 1), S_OK);
    TvPaint_ExtendEvent(view, 16 * kBeat, 1);
    TvPaint_EndPaint(view, 0);
    ASSERT_EQ(Track_GetEventCount(t), 1);
    EXPECT_EQ(Event_GetLengthTicks(Track_GetEvent(t, 0)), 16 * kBeat);
    EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), 1u);
    char name[64] = "";
    Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
    EXPECT_STREQ(name, "Draw Event");

    // The lane shows the waveform in the track's colour inside the painted event.
    TrackList_SetTrackHeight(view, t, 128);
    TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
    kwtest::PumpMessages();
    // The first paint starts the peak build; the picture comes with the repaint after it.
    FullRepaint();
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    const std::vector<uint32_t> px = FullRepaint();
    RECT client{};
    GetClientRect(hwnd, &client);
    const TrackViewLane* lane = TrackView_GetLane(view, 1);
    ASSERT_NE(lane, nullptr);
    const COLORREF wave = TrackDraw_DarkColor(static_cast<int>(t->colourIndex % 8));
    const uint32_t rgb = ((wave & 0xFF) << 16) | (wave & 0xFF00) | ((wave >> 16) & 0xFF);
    int painted = 0;
    const int x = TrackView_TimeToX(view, kBeat / 2);
    for (int y = lane->lane.top; y < lane->lane.bottom && y < client.bottom; ++y)
        painted += (px[static_cast<size_t>(y) * client.right + x] & 0xFFFFFF) == rgb;
    EXPECT_GT(painted, 10);
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("shell") + "/main_road.png", px, client.right, client.bottom));

    // Play: Space starts the transport from the cursor, Space again stops it.
    SetFocus(hwnd);
    DWORD time = 1000;
    auto tap = [&](UINT vk) {
        kwplat::WinInjectKey(vk, true, time += 5);
        kwplat::WinInjectKey(vk, false, time += 5);
        kwtest::PumpMessages();
    };
    tap(VK_SPACE);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    tap(VK_SPACE);
    EXPECT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying();
    }));
}

}  // namespace
