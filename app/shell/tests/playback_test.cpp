// Playback from the timeline in the running program: Space on the main view starts the engine's
// transport from the cursor (the virtual sound card configured, its clock moved by the test),
// the view follows the run, and Space again stops it with the cursor where it was.
#include "app/shell/tests/mainviewrig.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/mmvirtual.h"

namespace {

using namespace mainviewtest;

class Playback : public MainView {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card"));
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

}  // namespace
