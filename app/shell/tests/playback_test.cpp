// Playback from the timeline in the running program: Space on the main view plays the project
// through the sound card (the virtual one, its clock moved by the test), the view follows the
// run, and Space again stops it where the cursor was.
#include <vector>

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
    // Whether the card has played anything but silence so far.
    static bool Heard() {
        const SIZE_T bytes = VirtualAudio_ReadCapture(0, nullptr, 0);
        std::vector<unsigned char> data(bytes);
        VirtualAudio_ReadCapture(0, data.data(), bytes);
        for (unsigned char b : data)
            if (b != 0) return true;
        return false;
    }
    DWORD time_ = 1000;
};

TEST_F(Playback, SpaceOnTheTimelinePlaysTheProjectThroughTheSoundCard) {
    SetFocus(hwnd);
    TrackView_SetSelection(view, kBeat, 0, 0);
    Tap(VK_SPACE);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    bool heard = false;
    for (int i = 0; i < 400 && !heard; ++i) {
        VirtualAudio_Advance(512);
        kwtest::PumpMessages();
        heard = Heard();
    }
    EXPECT_TRUE(heard);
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
