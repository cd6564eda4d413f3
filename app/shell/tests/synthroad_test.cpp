// A MIDI file dropped below the lanes becomes a MIDI track with the default synth bus, whose
// synth is the built-in soft synth the program found at start-up; the soft synth pane shows
// that synth's "Voices" page with the instruments of the default voice set.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/model/track.h"
#include "app/render/mixer/mixersetup.h"
#include "app/shell/dock.h"
#include "app/shell/openlist.h"
#include "app/shell/synthprops.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/tvdrop.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/commctrl_views.h"
#include "platform/dmusic.h"
#include "platform/mmvirtual.h"

namespace {

using namespace mainviewtest;

// A format-0 file at 480 ticks a beat and 120 BPM: note 60 from tick 480 for 480 ticks.
bool WriteTune(const std::string& path) {
    const std::vector<unsigned char> track = {
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500,000 us a beat
        0x83, 0x60, 0x90, 0x3C, 0x64,              // tick 480: note on
        0x83, 0x60, 0x80, 0x3C, 0x40,              // tick 960: note off
        0x00, 0xFF, 0x2F, 0x00};
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0,
                                       static_cast<unsigned char>(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

class SynthRoad : public MainView {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        ASSERT_TRUE(DirectMusic_Configure("soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2;reverb=no;chorus=no"));
        MainView::SetUp();
    }
    void TearDown() override {
        OpenList_Free(list_);
        MainView::TearDown();
        VirtualAudio_Configure("");
        DirectMusic_Configure(nullptr);
    }
    // Drops a fresh copy of the tune at the top of the empty track area.
    void DropTune() {
        {
            ProjectWriteLock lock(p);
            for (int i = 2; i >= 0; --i) Project_RemoveTrack(p, tracks[i], TRUE);
        }
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        kwtest::PumpMessages();
        const std::string path = dir_ + "/Tune.mid";
        ASSERT_TRUE(WriteTune(path));
        POINT at{TrackView_TimeToX(view, 0) + 3, 40};
        ClientToScreen(hwnd, &at);
        OpenList_AddFile(&list_, path.c_str());
        EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropOver), kTvDropTaken);
        EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropLeft), 1);
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        ASSERT_EQ(Project_GetTrackCount(p), 1);
        EXPECT_EQ(Project_GetTrack(p, 0)->kind, KWTRACK_MIDI);
        EXPECT_EQ(p->mixerProps.synthBusCount, 1);
    }
    OpenList* list_ = nullptr;
};

TEST_F(SynthRoad, TheSynthPaneShowsTheVoicesOfTheDefaultSet) {
    ASSERT_NO_FATAL_FAILURE(DropTune());
    IKWMixer* mixer = nullptr;
    ASSERT_EQ(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)), S_OK);
    IKWMixerIn* bus = ProjMixer_EngineBus(mixer, KWBUS_SYNTH, 0);
    mixer->Release();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(SynthProps_ShowPane(p, frame_, bus, FALSE), 1);
    PaneRecord* pane = Frame_FindPane(kSynthPropsPaneId);
    ASSERT_NE(pane, nullptr);
    if ((pane->flags & kPaneKindMask) != kPaneDocked) Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    kwtest::PumpMessages();

    // The page's instrument list: the default set's instruments, the drum kits among them.
    HWND list = nullptr;
    EnumChildWindows(
        pane->window,
        [](HWND child, LPARAM found) {
            if (GetDlgCtrlID(child) != 1236) return TRUE;
            *reinterpret_cast<HWND*>(found) = child;
            return FALSE;
        },
        LPARAM(&list));
    ASSERT_NE(list, nullptr);
    const int rows = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    EXPECT_EQ(rows, 136);
    int drumKits = 0;
    for (int r = 0; r < rows; ++r) {
        char text[32] = "";
        LVITEMA item{};
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(r), LPARAM(&item));
        drumKits += std::string(text) == "Drum Kit";
    }
    EXPECT_EQ(drumKits, 8);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(frame_, px, w, h));
    EXPECT_EQ(w, 1280);
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("shell") + "/synth_voices.png", px, w, h));
    SynthProps_ShowPane(p, frame_, nullptr, TRUE);
    bus->Release();
}

}  // namespace
