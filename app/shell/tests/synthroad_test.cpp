// A MIDI file dropped below the lanes becomes a MIDI track with the default synth bus, whose
// synth is the built-in soft synth the program found at start-up: played from the start, its
// note is heard from its own frame on the sound card; the soft synth pane shows that synth's
// "Voices" page with the instruments of the default voice set, and a voice set opened from that
// page's toolbar becomes the synth's and is what the tune is heard with. Saved with Save As and
// opened again with Open, the project comes back with its synth bus, voice set and MIDI track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/midi/midiforms.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midiseq.h"
#include "app/midi/miditrackhost.h"
#include "app/project/media/bgops.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/track.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/projmixer.h"
#include "app/chrome/dock.h"
#include "app/shell/openlist.h"
#include "app/synthprops/synthprops.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/tvdrop.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/engine/drivers/midi/dlscollections.h"
#include "kernel/engine/hwbus.h"
#include "kernel/foundation/pagesite.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/commctrl_views.h"
#include "platform/dmusic.h"
#include "platform/commdlg.h"
#include "platform/mmvirtual.h"
#include "platform/tests/cdlg_test_util.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"
#include "softsynths/dlssynth/tests/dlsfile.h"
#include "testing/tools.h"

// The layer's DLS reader keeps a copy of each instrument's name text it asks its parsing
// library for: a few bytes per load, that library's own. Without frame pointers in GLib the
// leak's stack ends in GLib's allocator, so that is what is named. The JACK client library
// keeps its metadata store (Berkeley DB) open with a few allocations it never frees (the
// program's JACK test). The archive's instrument plug-in keeps a few bytes its entry allocates
// (the instrument host's road test).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:ipatch_dls2_info_get_property\nleak:libglib-2.0.so\nleak:libdb-5.3.so\nleak:ZynAddSubFX.so\n";
}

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

// The control with that id among the window's descendants (the pane's page), or null.
HWND FindControl(HWND window, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) {
            auto* s = reinterpret_cast<Search*>(data);
            if (GetDlgCtrlID(child) != s->id) return TRUE;
            s->found = child;
            return FALSE;
        },
        LPARAM(&search));
    return search.found;
}

// The texts of a report list's column for every row.
std::vector<std::string> ColumnTexts(HWND list, int column) {
    std::vector<std::string> out;
    const int rows = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < rows; ++r) {
        char text[80] = "";
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(r), LPARAM(&item));
        out.push_back(text);
    }
    return out;
}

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
LONGLONG g_underruns = 0;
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
    const LONGLONG underrunsBefore = card->Underruns();
    // The port renders each block when it pulls it; meanwhile this thread only waits. Pumping
    // then (a paint, a tick) could hold a lock the MIDI fill only tries for, and on a loaded
    // machine a fill that gives up sends its notes a block or more late, as it must in play.
    LONGLONG lead = -1;
    for (LONGLONG played = 0; played < 57600; played += 512) {
        bool pulled = false;
        for (int i = 0; i < 20000 && !pulled; ++i) {
            pulled = card->ReadPosition() >= played + 512;
            if (!pulled) Sleep(1);
        }
        ASSERT_TRUE(pulled) << played;
        if (played == 28160) {
            // Where the transport's frame 0 is in the capture: the frames the card played less
            // the mix position it says it plays, taken just after the note's start so that a
            // block lost to silence later (a loaded machine) does not move it.
            LONGLONG playing = 0;
            ASSERT_EQ(card->GetPlayPosition(&playing), S_OK);
            lead = LONGLONG(VirtualAudio_ReadCapture(0, nullptr, 0) / 4) - playing;
        }
        kwtest::PumpMessages();
        VirtualAudio_Advance(512);
    }
    g_underruns = card->Underruns() - underrunsBefore;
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

// The "Voices" page's toolbar button asks for a DLS file with the kernel's Open dialog; the set
// it holds becomes the synth's, the page lists it and its one instrument, and the tune's note is
// then the file's sine: a clean tone, one crossing of zero each half period of middle C.
TEST_F(SynthRoad, AVoiceSetOpenedFromTheVoicesPageIsWhatTheSynthPlays) {
    ASSERT_NO_FATAL_FAILURE(DropTune());
    const std::string set = dir_ + "/Sine Set.dls";
    ASSERT_TRUE(dlstest::WriteSineDls(set, "Sine Set"));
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
    HWND toolbar = FindControl(pane->window, 1283);
    HWND sets = FindControl(pane->window, 1564);
    HWND list = FindControl(pane->window, 1236);
    ASSERT_TRUE(toolbar && sets && list);
    ASSERT_EQ(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0), 1);
    // The pictures: 24 of each look for the toolbar, the same row for the list's icons.
    auto images = [](LRESULT list) { return list ? ImageList_GetImageCount(reinterpret_cast<HIMAGELIST>(list)) : -1; };
    EXPECT_EQ(images(SendMessageA(toolbar, TB_GETIMAGELIST, 0, 0)), 24);
    EXPECT_EQ(images(SendMessageA(toolbar, TB_GETHOTIMAGELIST, 0, 0)), 24);
    EXPECT_EQ(images(SendMessageA(toolbar, TB_GETDISABLEDIMAGELIST, 0, 0)), 24);
    EXPECT_EQ(images(SendMessageA(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0)), 24);
    EXPECT_TRUE(SendMessageA(toolbar, TB_ISBUTTONENABLED, 200, 0));
    // The button's tip, as the page answers its toolbar's tooltip.
    NMTTDISPINFOA tip{};
    tip.hdr.hwndFrom = reinterpret_cast<HWND>(SendMessageA(toolbar, TB_GETTOOLTIPS, 0, 0));
    tip.hdr.idFrom = 200;
    tip.hdr.code = TTN_GETDISPINFOA;
    SendMessageA(GetParent(toolbar), WM_NOTIFY, 200, LPARAM(&tip));
    ASSERT_NE(tip.lpszText, nullptr);
    EXPECT_STREQ(tip.lpszText, "Open DLS Voice Set...");

    // A cancelled dialog changes nothing; then the file is chosen.
    RECT button{};
    SendMessageA(toolbar, TB_GETITEMRECT, 0, LPARAM(&button));
    // A click on the button, as the toolbar takes it.
    const LPARAM middle = MAKELPARAM((button.left + button.right) / 2, (button.top + button.bottom) / 2);
    auto click = [&] {
        PostMessageA(toolbar, WM_LBUTTONDOWN, MK_LBUTTON, middle);
        PostMessageA(toolbar, WM_LBUTTONUP, 0, middle);
        kwtest::PumpMessages();
    };
    const LRESULT setsBefore = SendMessageA(sets, CB_GETCOUNT, 0, 0);
    std::string title;
    cdtest::Script({[&] {
        HWND d = GetActiveWindow();
        char text[128] = "";
        GetWindowTextA(d, text, sizeof text);
        title = text;
        PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }});
    click();
    EXPECT_EQ(title, "Open DLS Voice Set");
    EXPECT_EQ(SendMessageA(sets, CB_GETCOUNT, 0, 0), setsBefore);
    cdtest::Script({[&] { SetDlgItemTextA(GetActiveWindow(), edt1, set.c_str()); },
                    [&] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }});
    click();
    cdtest::StopScript();
    EXPECT_FALSE(cdtest::g_gaveUp);

    EXPECT_EQ(SendMessageA(sets, CB_GETCOUNT, 0, 0), setsBefore + 1);
    char chosen[260] = "";
    GetWindowTextA(sets, chosen, sizeof chosen);
    EXPECT_STREQ(chosen, "Sine Set");
    // Opened without a fallback set: the file's own instrument alone.
    EXPECT_EQ(ColumnTexts(list, 0), std::vector<std::string>{"Voice"});
    EXPECT_EQ(ColumnTexts(list, 2), std::vector<std::string>{"0"});
    IKWSoftSynth* synth = nullptr;
    ASSERT_EQ(bus->QuerySoftSynth(&synth), S_OK);
    IKWMIDIOutPort* port = nullptr;
    ASSERT_EQ(synth->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port)), S_OK);
    IKWMIDIOutPort2* second = nullptr;
    ASSERT_EQ(port->GetOutPort2(&second), S_OK);
    tKWDLSCOLLECTION playing{};
    playing.size = sizeof playing;
    EXPECT_EQ(second->GetVoiceSet(&playing), S_OK);
    EXPECT_STREQ(playing.path, set.c_str());
    // The manager counts the synth as playing it (what a project's save writes).
    IKwDlsCollections* manager = nullptr;
    ASSERT_EQ(second->QueryCollectionManager(reinterpret_cast<void**>(&manager)), S_OK);
    LONG index = -1;
    ASSERT_EQ(manager->FindCollection(&index, &playing), S_OK);
    tKWDLSCOLLECTION kept{};
    kept.size = sizeof kept;
    ASSERT_EQ(manager->GetCollection(index, &kept), S_OK);
    EXPECT_EQ(kept.useCount, 1u);
    EXPECT_EQ(kept.instrumentCount, 1u);
    manager->Release();
    second->Release();
    port->Release();
    synth->Release();

    // The page is wider than the pane: scrolled to its right edge, the button shows beside the
    // voice sets.
    SynthPropsState state{};
    ASSERT_TRUE(SynthProps_GetState(&state));
    SendMessageA(state.pageSite, WM_HSCROLL, SB_RIGHT, 0);
    kwtest::PumpMessages();
    RECT site{}, shown{}, pageRect{};
    GetWindowRect(state.pageSite, &site);
    GetWindowRect(toolbar, &shown);
    GetWindowRect(GetParent(toolbar), &pageRect);
    EXPECT_GE(shown.left, site.left);
    EXPECT_LE(shown.right, site.right);
    EXPECT_GE(pageRect.right, shown.right);  // the page is not cut to the site's width
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(frame_, px, w, h));
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("shell") + "/synth_voices_opened.png", px, w, h));
    SynthProps_ShowPane(p, frame_, nullptr, TRUE);
    bus->Release();

    std::vector<int16_t> heard;
    const std::string wav = kwtest::ScreenshotDir("shell") + "/sine_set_tune.wav";
    ASSERT_NO_FATAL_FAILURE(PlayDroppedTune(p, view, hwnd, wav, &heard));
    EXPECT_GT(SoxRms(wav, "0.55", "0.4"), 0.01);
    // The file's sine is 100 Hz at key 69, so middle C is 59.5 Hz: about 48 crossings of zero in
    // 0.4 s of the note (the default set's piano crosses some 480 times). The pitch is taken
    // over the frames that sound from 50 ms into the note: on a heavily loaded machine play
    // can lose a few blocks to silence, which moves the note in the capture but not its pitch.
    const size_t from = FirstSound(heard) + 2400;
    size_t sounding = 0;
    int crossings = 0;
    for (size_t f = from; f + 1 < std::min(from + 19200, heard.size() / 2); ++f) {
        if (heard[2 * f] == 0 && heard[2 * f + 1] == 0) continue;
        ++sounding;
        if ((heard[2 * f] < 0) != (heard[2 * f + 2] < 0)) ++crossings;
    }
    ASSERT_GT(sounding, 9600u) << "underruns " << g_underruns;
    const double hertz = crossings / 2.0 / (double(sounding) / 48000.0);
    EXPECT_NEAR(hertz, 59.5, 4.0) << crossings << " crossings in " << sounding << " frames; underruns "
                                  << g_underruns;
}

// The synth bus's soft synth as its second MIDI port, or null.
IKWMIDIOutPort2* SynthPort(IKWMixerIn* bus) {
    IKWSoftSynth* synth = nullptr;
    if (!bus || bus->QuerySoftSynth(&synth) != S_OK) return nullptr;
    IKWMIDIOutPort* port = nullptr;
    IKWMIDIOutPort2* second = nullptr;
    if (SUCCEEDED(synth->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port)))) {
        port->GetOutPort2(&second);
        port->Release();
    }
    synth->Release();
    return second;
}

// The first synth bus of the engine (one reference), or null.
IKWMixerIn* FirstSynthBus() {
    IKWMixer* mixer = nullptr;
    if (Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)) != S_OK) return nullptr;
    IKWMixerIn* bus = ProjMixer_EngineBus(mixer, KWBUS_SYNTH, 0);
    mixer->Release();
    return bus;
}

MidiTrackHost* HostOf(tKWTRACK* t) {
    tKWMIDIOBJECT* o = Track_GetMidiObject(t);
    if (!o) return nullptr;
    o->ops->release(o);  // the track keeps its own
    return MidiTrackHost_FromObject(o);
}

// Every event of the host's sequence as (time, message), track by track.
std::vector<std::pair<LONGLONG, DWORD>> Notes(MidiTrackHost* h) {
    std::vector<std::pair<LONGLONG, DWORD>> out;
    if (!h || !h->sequence) return out;
    for (LONG i = 0; i < MidiSeq_GetTrackCount(h->sequence); ++i) {
        MidiSeqTrack* t = nullptr;
        MidiSeq_GetTrack(h->sequence, i, &t);
        for (LONG j = 0; t && j < t->eventCount; ++j) {
            const KWMIDIEVENT& e = *(*t->events)[j]->event;
            out.emplace_back(LONGLONG(e.time), DWORD(e.message));
        }
    }
    return out;
}

// The shift the host's first plug-in keeps in its state, or -999.
LONG FirstShift(MidiTrackHost* h) {
    MidiPlugInDesc* d = nullptr;
    if (!h || MidiTrackHost_CapturePlugInStates(h) != S_OK || MidiTrackHost_GetPlugIn(h, 0, &d) != S_OK || !d->state)
        return -999;
    LARGE_INTEGER zero{};
    d->state->Seek(zero, STREAM_SEEK_SET, nullptr);
    LONG v = -999;
    d->state->Read(&v, 4, nullptr);
    return v;
}

// The dropped tune's project with a voice set of its own on the synth bus and the transposing
// MIDI plug-in on its track, saved with the frame's Save As and opened with its Open: the one
// MIDI track comes back with its events, its sequence and its plug-in (state kept), the synth
// bus with the voice set it played, which the file names among its DLS references.
TEST_F(SynthRoad, ASavedProjectOpensWithItsSynthBusVoiceSetAndMidiTrack) {
    ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
    ASSERT_NO_FATAL_FAILURE(DropTune());
    tKWTRACK* tune = Project_GetTrack(p, 0);
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_Create(&e, p, tune, 2 * kBeat, 4 * kBeat, 0, FALSE), S_OK);
    const std::string set = dir_ + "/Sine Set.dls";
    ASSERT_TRUE(dlstest::WriteSineDls(set, "Sine Set"));
    IKWMixerIn* bus = FirstSynthBus();
    ASSERT_NE(bus, nullptr);
    IKWMIDIOutPort2* port = SynthPort(bus);
    bus->Release();
    ASSERT_NE(port, nullptr);
    tKWDLSCOLLECTION chosen{};
    chosen.size = sizeof chosen;
    std::snprintf(chosen.name, sizeof chosen.name, "Sine Set");
    std::snprintf(chosen.path, sizeof chosen.path, "%s", set.c_str());
    ASSERT_EQ(port->SetVoiceSet(&chosen), S_OK);
    port->Release();
    MidiTrackHost* host = HostOf(tune);
    ASSERT_NE(host, nullptr);
    tKWOMPS_PLUGIN_INFO d{};
    d.clsid = kMidiTransposeClsid;
    d.type = kMidiTransposeType;
    d.kind = KWMIDIPI_FX;
    d.order = -1;
    std::snprintf(d.name, sizeof d.name, "%s", kMidiTransposeName);
    ASSERT_EQ(MidiTrackHost_AddPlugIn(host, &d), S_OK);
    ASSERT_EQ(FirstShift(host), 12);
    const auto notes = Notes(host);
    ASSERT_FALSE(notes.empty());
    const std::string name = tune->name;

    // Save As from the frame, the name typed into its dialog.
    const std::string saved = dir_ + "/Tune Project.trd";
    cdtest::Script({[&] { SetDlgItemTextA(GetActiveWindow(), edt1, saved.c_str()); },
                    [&] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }});
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(kCmdSaveAs, 0), 0);
    cdtest::StopScript();
    ASSERT_FALSE(cdtest::g_gaveUp);
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    {
        FILE* f = std::fopen(saved.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string bytes;
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
        std::fclose(f);
        EXPECT_NE(bytes.find(set), std::string::npos) << "the voice set is among the file's DLS references";
    }

    // Open from the frame: a new project read from the file.
    cdtest::Script({[&] { SetDlgItemTextA(GetActiveWindow(), edt1, saved.c_str()); },
                    [&] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }});
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(kCmdOpen, 0), 0);
    cdtest::StopScript();
    ASSERT_FALSE(cdtest::g_gaveUp);
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    tKWPROJECT* opened = Project_GetCurrent();
    ASSERT_NE(opened, nullptr);
    ASSERT_NE(opened, p);
    p = opened;
    EXPECT_STRCASEEQ(Project_GetFileName(opened), saved.c_str());
    ASSERT_EQ(Project_GetTrackCount(opened), 1);
    tKWTRACK* back = Project_GetTrack(opened, 0);
    EXPECT_EQ(back->kind, KWTRACK_MIDI);
    EXPECT_EQ(std::string(back->name), name);
    ASSERT_EQ(Track_GetEventCount(back), 1);
    EXPECT_EQ(Track_GetEvent(back, 0)->start, 2 * kBeat);
    EXPECT_EQ(Track_GetEvent(back, 0)->length, 4 * kBeat);
    EXPECT_EQ(opened->mixerProps.synthBusCount, 1);
    MidiTrackHost* again = HostOf(back);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Notes(again), notes);
    ASSERT_EQ(MidiTrackHost_GetPlugInCount(again), 1);
    EXPECT_EQ(FirstShift(again), 12);

    IKWMixerIn* reopenedBus = FirstSynthBus();
    ASSERT_NE(reopenedBus, nullptr);
    IKWMIDIOutPort2* reopenedPort = SynthPort(reopenedBus);
    reopenedBus->Release();
    ASSERT_NE(reopenedPort, nullptr);
    tKWDLSCOLLECTION playing{};
    playing.size = sizeof playing;
    EXPECT_EQ(reopenedPort->GetVoiceSet(&playing), S_OK);
    EXPECT_STREQ(playing.path, set.c_str());
    reopenedPort->Release();
    MidiTranspose_Unregister();
}

// The built-in synth's driver class, found among the engine's MIDI driver classes by its kind as
// the program finds a soft synth class, hands out its settings page: "DLS Soft Synth", with the
// default voice set's label, an empty drop-down list and a load button that does nothing.
TEST_F(SynthRoad, TheBuiltInSynthsClassPageShowsItsVoiceSetControls) {
    IKWMIDIDriverManager* manager = nullptr;
    ASSERT_EQ(Mixer_QueryAudioInterface(IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager)), S_OK);
    IKWSoftSynthClass* found = nullptr;
    IEnumKWMIDIDriverClass* classes = nullptr;
    ASSERT_EQ(manager->EnumDriverClasses(&classes), S_OK);
    for (IKWMIDIDriverClass* c = nullptr; !found && classes->Next(1, &c, nullptr) == S_OK; c->Release()) {
        IKWSoftSynthClass* synth = nullptr;
        if (SUCCEEDED(c->QueryInterface(IID_IKWSoftSynthClass, reinterpret_cast<void**>(&synth)))) {
            if (synth->GetSynthKind() == 0) found = synth;
            else synth->Release();
        }
    }
    classes->Release();
    manager->Release();
    ASSERT_NE(found, nullptr);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(found->CreateSettingsObject(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(found->CreateSettingsObject(IID_IKWMIDIOutPort, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    IPropertyPageSite* site = KwPageSite_Create(nullptr, nullptr);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(page->SetPageSite(site), S_OK);
    IUnknown* object = found;
    EXPECT_EQ(page->SetObjects(1, &object), S_OK);
    EXPECT_EQ(page->SetObjects(2, &object), E_UNEXPECTED);
    PROPPAGEINFO info{};
    info.cb = 100;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.cb, sizeof info);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::u16string(info.pszTitle), std::u16string(u"DLS Soft Synth"));
    EXPECT_GT(info.size.cx, 0);
    EXPECT_GT(info.size.cy, 0);
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(page->Activate(frame_, nullptr, FALSE), E_POINTER);
    HWND host = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 200, 200, info.size.cx + 20,
                                info.size.cy + 20, frame_, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    const RECT at{10, 10, 10 + info.size.cx, 10 + info.size.cy};
    ASSERT_EQ(page->Activate(host, &at, FALSE), S_OK);
    kwtest::PumpMessages();
    HWND label = FindControl(host, 1628), sets = FindControl(host, 1564), load = FindControl(host, 1561);
    ASSERT_TRUE(label && sets && load);
    char text[64] = "";
    GetWindowTextA(label, text, sizeof text);
    EXPECT_STREQ(text, "Default voice set:");
    EXPECT_EQ(SendMessageA(sets, CB_GETCOUNT, 0, 0), 0);
    ctltest::Click(load, 5, 5);
    EXPECT_EQ(SendMessageA(sets, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Apply(), S_OK);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(host, px, w, h));
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("shell") + "/synth_class_page.png", px, w, h));
    EXPECT_EQ(page->Deactivate(), S_OK);
    EXPECT_EQ(FindControl(host, 1564), nullptr);
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
    page->Release();
    site->Release();
    DestroyWindow(host);
    found->Release();
}

}  // namespace
