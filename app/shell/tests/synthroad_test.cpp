// A MIDI file dropped below the lanes becomes a MIDI track with the default synth bus, whose
// synth is the built-in soft synth the program found at start-up: played from the start, its
// note is heard from its own frame on the sound card; the soft synth pane shows that synth's
// "Voices" page with the instruments of the default voice set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/model/track.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/projmixer.h"
#include "app/shell/dock.h"
#include "app/shell/openlist.h"
#include "app/shell/synthprops.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/tvdrop.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/commctrl_views.h"
#include "platform/dmusic.h"
#include "platform/mmvirtual.h"
#include "testing/tools.h"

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

// Writes 16-bit stereo frames as a WAV file.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t data = uint32_t(samples.size() * 2);
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(data);
    const bool ok = std::fwrite(samples.data(), 2, samples.size(), f) == samples.size();
    return std::fclose(f) == 0 && ok;
}

// The dropped tune played from the start at 48 kHz (as a user sets the project's rate), on a
// four-beat event painted from 0: what the card heard from the transport's frame 0, as 16-bit
// stereo, kept as a WAV file at `wav`.
void PlayDroppedTune(tKWPROJECT* p, TrackViewWnd* view, HWND window, const std::string& wav,
                     std::vector<int16_t>* heard) {
    _tmixerprops props{};
    ASSERT_EQ(ProjMixer_CopyMixerProps(p, &props), S_OK);
    props.sampleRate = 48000;
    ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &props, FALSE), S_OK);
    kwtest::PumpMessages();
    tKWTRACK* tune = Project_GetTrack(p, 0);
    view->pressTime = 0;
    ASSERT_EQ(TvPaint_InsertEvent(view, p, tune, 0, 1, 1), S_OK);
    TvPaint_ExtendEvent(view, 4 * kBeat, 1);
    TvPaint_EndPaint(view, 0);
    ASSERT_EQ(Track_GetEventCount(tune), 1);

    SetFocus(window);
    TrackView_SetSelection(view, 0, 0, 0);
    DWORD time = 1000;
    auto tap = [&time](UINT vk) {
        kwplat::WinInjectKey(vk, true, time += 5);
        kwplat::WinInjectKey(vk, false, time += 5);
        kwtest::PumpMessages();
    };
    tap(VK_SPACE);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    WAVEFORMATEX format{};
    ASSERT_TRUE(VirtualAudio_CaptureFormat(&format));
    ASSERT_EQ(format.nSamplesPerSec, 48000u);
    ASSERT_EQ(format.nBlockAlign, 4);
    // 1.2 s of play, the clock moved a block at a time once the card has the block: the mixer
    // fills on its own thread, and a card left without audio would play silence in between.
    IKWMixer* mixer = nullptr;
    ASSERT_EQ(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)), S_OK);
    ASSERT_FALSE(static_cast<KwMixer*>(mixer)->HardwareBuses().empty());
    KwHardwareBus* card = static_cast<KwMixer*>(mixer)->HardwareBuses()[0];
    for (LONGLONG played = 0; played < 57600; played += 512) {
        ASSERT_TRUE(shelltest::PumpUntil([&] { return card->ReadPosition() >= played + 512; })) << played;
        VirtualAudio_Advance(512);
    }
    // Where the transport's frame 0 is in the capture: the frames the card played less the
    // mix position it says it plays.
    LONGLONG playing = 0;
    ASSERT_EQ(card->GetPlayPosition(&playing), S_OK);
    const LONGLONG lead = LONGLONG(VirtualAudio_ReadCapture(0, nullptr, 0) / 4) - playing;
    mixer->Release();
    ASSERT_GE(lead, 0);
    tap(VK_SPACE);
    EXPECT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying();
    }));
    heard->assign((VirtualAudio_ReadCapture(0, nullptr, 0) - size_t(lead) * 4) / 2, 0);
    VirtualAudio_ReadCapture(size_t(lead) * 4, heard->data(), heard->size() * 2);
    ASSERT_GE(heard->size(), 48000u * 2);
    ASSERT_TRUE(WriteWav(wav, *heard, 48000));
}

// The first frame of the capture that is not silence.
size_t FirstSound(const std::vector<int16_t>& heard) {
    size_t first = 0;
    while (first < heard.size() / 2 && heard[2 * first] == 0 && heard[2 * first + 1] == 0) ++first;
    return first;
}

// The RMS amplitude sox measures in the kept file from `start` for `length` seconds.
double SoxRms(const std::string& wav, const char* start, const char* length) {
    const std::string stat = kwtest::ToolOutput("sox " + kwtest::Quote(wav) + " -n trim " + start + " " + length +
                                                " stat 2>&1 | cat");
    const size_t at = stat.find("RMS     amplitude:");
    EXPECT_NE(at, std::string::npos) << stat;
    return at == std::string::npos ? -1.0 : std::atof(stat.c_str() + at + 18);
}

// The track of a dropped file had no sequence (the file, closed after the drop looked at it, was
// opened again without its MIDI stream), so the synth bus played silence; and the synth bus
// rendered the transport's first block before the MIDI outputs were cued, so every note came
// one device block (12,000 frames at 48 kHz) late.
TEST_F(SynthRoad, TheDroppedTunePlaysItsNoteFromItsOwnFrame) {
    ASSERT_NO_FATAL_FAILURE(DropTune());
    std::vector<int16_t> heard;
    const std::string wav = kwtest::ScreenshotDir("shell") + "/dropped_tune.wav";
    ASSERT_NO_FATAL_FAILURE(PlayDroppedTune(p, view, hwnd, wav, &heard));
    // Nothing before the note's frame (24,000 at 120 BPM), the note within a few frames of it:
    // a note placed at its block's start (23,552 with 512-frame blocks) fails.
    const size_t first = FirstSound(heard);
    EXPECT_GT(first, 23990u);
    EXPECT_LE(first, 24064u);
    // The note holds from 0.55 s to 0.95 s, as sox measures the kept file.
    EXPECT_GT(SoxRms(wav, "0.55", "0.4"), 0.01);
    EXPECT_EQ(SoxRms(wav, "0", "0.49"), 0.0);
}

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
    int drumKits = 0, firstDrumKit = -1;
    for (int r = 0; r < rows; ++r) {
        char text[32] = "";
        LVITEMA item{};
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(r), LPARAM(&item));
        if (std::string(text) != "Drum Kit") continue;
        if (firstDrumKit < 0) firstDrumKit = r;
        ++drumKits;
    }
    EXPECT_EQ(drumKits, 8);
    // The picture shows the first drum kit among the voices.
    ASSERT_GE(firstDrumKit, 0);
    SendMessageA(list, LVM_ENSUREVISIBLE, WPARAM(std::min(firstDrumKit + 6, rows - 1)), FALSE);
    kwtest::PumpMessages();
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(frame_, px, w, h));
    EXPECT_EQ(w, 1280);
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("shell") + "/synth_voices.png", px, w, h));
    SynthProps_ShowPane(p, frame_, nullptr, TRUE);
    bus->Release();
}

}  // namespace
