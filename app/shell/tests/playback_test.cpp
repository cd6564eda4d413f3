// Playback from the timeline in the running program: Space on the main view starts the engine's
// transport from the cursor (the virtual sound card configured, its clock moved by the test),
// the view follows the run, and Space again stops it with the cursor where it was.
#include <cstdlib>
#include <vector>

#include "app/shell/tests/mainviewrig.h"
#include "app/project/model/timeline.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/mmvirtual.h"

namespace {

using namespace mainviewtest;

class Playback : public MainView {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        MainView::SetUp();
    }
    void TearDown() override {
        MainView::TearDown();
        VirtualAudio_Configure("");
    }
    void Tap(UINT vk) {
        kwplat::WinInjectKey(vk, true, time_ += 5);
        kwplat::WinInjectKey(vk, false, time_ += 5);
        kwtest::PumpMessages();
    }
    DWORD time_ = 1000;
};

TEST_F(Playback, SpaceOnTheTimelineStartsAndStopsTheTransport) {
    SetFocus(hwnd);
    TrackView_SetSelection(view, kBeat, 0, 0);
    Tap(VK_SPACE);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    // The transport runs from the cursor, in time of the tempo map (a beat at 120 BPM).
    EXPECT_GE(Transport_GetPosEx(0), 5000000);
    EXPECT_TRUE(shelltest::PumpUntil([this] { return (view->stateFlags & KWTV_FOLLOWING) != 0; }));
    // Space again stops; the cursor stays where play began.
    Tap(VK_SPACE);
    EXPECT_TRUE(shelltest::PumpUntil([this] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying() && !(view->stateFlags & KWTV_FOLLOWING);
    }));
    EXPECT_EQ(view->cursor, kBeat);
}

// An event painted with the draw tool leaves its track's timeline to be rebuilt when the view
// next draws: play started before that must still sound from its first frame (it played
// nothing till the view caught up). T0 gets one painted loop event from the start.
TEST_F(Playback, PlayRightAfterPaintingSoundsFromTheStart) {
    SetFocus(hwnd);
    TrackView_SetSelection(view, 0, 0, 0);
    while (Track_GetEventCount(tracks[0]) > 0) {
        ProjectWriteLock lock(p);
        ASSERT_EQ(Event_Delete(p, Track_GetEvent(tracks[0], 0), FALSE, TRUE), S_OK);
    }
    view->pressTime = 0;
    ASSERT_EQ(TvPaint_InsertEvent(view, p, tracks[0], 0, 1, 1), S_OK);
    TvPaint_ExtendEvent(view, 4 * kBeat, 1);
    TvPaint_EndPaint(view, 0);
    ASSERT_TRUE(tracks[0]->flags & KWTRACK_FLAG_REBUILD) << "the timeline was rebuilt at once: the case is gone";
    for (int i = 0; i < 4; ++i) VirtualAudio_Advance(512);
    size_t from = VirtualAudio_ReadCapture(0, nullptr, 0);
    Tap(VK_SPACE);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    if (VirtualAudio_ReadCapture(0, nullptr, 0) < from) from = 0;  // the card was opened for play
    // Half a second of play (4 bytes a frame), the clock moved a little at a time.
    for (int guard = 0; VirtualAudio_ReadCapture(0, nullptr, 0) < from + 44100 * 2 && guard < 2000; ++guard) {
        VirtualAudio_Advance(256);
        kwtest::PumpMessages();
    }
    Tap(VK_SPACE);
    EXPECT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying();
    }));
    std::vector<int16_t> heard((VirtualAudio_ReadCapture(0, nullptr, 0) - from) / 2);
    VirtualAudio_ReadCapture(from, heard.data(), heard.size() * 2);
    size_t first = 0;
    while (first < heard.size() && std::abs(heard[first]) < 4) ++first;
    // The play starts within a few device blocks of the key (the stale timeline lost about
    // half a second).
    EXPECT_LT(first / 2, 2048u) << "the first " << first / 2 << " frames of play were silent";
}

}  // namespace
