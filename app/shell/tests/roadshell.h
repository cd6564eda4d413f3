// The main road's in-process rig: the program's own start-up on the headless screen (the
// running shell), restarted as a user starts it again, and eight bars played with Space
// through the virtual sound card while the test drives the card's clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/project/media/medialoop.h"
#include "app/project/media/mediapool.h"
#include "app/render/loopinfo.h"
#include "app/shell/tests/roadrig.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/mmvirtual.h"
#include "platform/winsys.h"

namespace roadtest {

constexpr LONGLONG kBeat = 24576;  // ticks of a quarter note
constexpr int kBars = 8;
constexpr size_t kPlayFrames = size_t(kBars * 4 * 60.0 / kProjectBpm * kRate);

// The capture from byte `from` on as a WAV record (16-bit stereo, as configured).
inline Wav CaptureFrom(size_t from) {
    Wav w;
    WAVEFORMATEX f{};
    if (!VirtualAudio_CaptureFormat(&f)) return w;
    w.rate = int(f.nSamplesPerSec);
    w.channels = f.nChannels;
    const size_t bytes = VirtualAudio_ReadCapture(0, nullptr, 0);
    if (bytes <= from) return w;
    std::vector<int16_t> s((bytes - from) / 2);
    VirtualAudio_ReadCapture(from, s.data(), s.size() * 2);
    for (int16_t v : s) w.samples.push_back(v / 32768.0f);
    return w;
}

// Gives a loop file the loop information a loop library's files carry (two bars of 4/4 at
// 120 BPM): sox writes none, and a file without it opens as a one-shot.
inline bool WriteLoopInfo(const std::string& path) {
    tKWMEDIA* m = nullptr;
    if (MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr) != S_OK) return false;
    tKWLOOPCHUNK head{KWLOOP_ROOTNOTE, 60, 0x8000, 0.0f, 8, 4, 4, float(kLoopBpm)};
    const HRESULT hr = Media_SaveLoopInfo(m, &head, nullptr);
    MediaPool_Release(MediaPool_GetGlobal(), m, TRUE);
    return hr == S_OK;
}

class RoadShell : public shelltest::RunningShell {
protected:
    // The program again, as a user starts it after an exit: same settings store.
    void Restart() {
        Exit();
        App_SetArguments({"trel40", "/NOLOGO"});
        frame_ = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
        ASSERT_NE(frame_, nullptr);
        ASSERT_TRUE(shelltest::PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
        context_ = g_app.context;
    }

    void Tap(UINT vk) {
        kwplat::WinInjectKey(vk, true, time_ += 5);
        kwplat::WinInjectKey(vk, false, time_ += 5);
        kwtest::PumpMessages();
    }

    // Space from the start of the project, the card's clock moved on until eight bars were
    // heard, Space again: what the card heard from the first Space on.
    Wav PlayEightBars() {
        TrackViewWnd* view = TrackView_GetMainView();
        if (!view) return {};
        TrackView_SetSelection(view, 0, 0, 0);
        SetFocus(context_->trackViewWindow);
        for (int i = 0; i < 4; ++i) VirtualAudio_Advance(512);
        size_t from = VirtualAudio_ReadCapture(0, nullptr, 0);
        Tap(VK_SPACE);
        EXPECT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; })) << "Space did not play";
        // Play opens the card anew when it was closed: the capture starts again with it.
        if (VirtualAudio_ReadCapture(0, nullptr, 0) < from) from = 0;
        // The mixer refills on its own thread: the clock moves a little at a time.
        const size_t want = from + (kPlayFrames + 2 * kRate) * 4;  // the card starts late by up to a second
        playLine_ = -1;
        for (int guard = 0; VirtualAudio_ReadCapture(0, nullptr, 0) < want && guard < 20000; ++guard) {
            VirtualAudio_Advance(256);
            kwtest::PumpMessages();
            // Now and then the main loop's idle step, where the play line follows the transport.
            if (guard % 64 == 63) {
                App_WaitForMessage();
                if (view->playPosValid) playLine_ = std::max(playLine_, view->playPos);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
        }
        Tap(VK_SPACE);
        EXPECT_TRUE(shelltest::PumpUntil([] {
            VirtualAudio_Advance(512);
            return !Transport_IsPlaying();
        })) << "Space did not stop";
        return CaptureFrom(from);
    }

    DWORD time_ = 1000;
    LONGLONG playLine_ = -1;  // the furthest the play line went in the last play (-1: never shown)
};

}  // namespace roadtest
