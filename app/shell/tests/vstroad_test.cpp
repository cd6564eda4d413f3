// An instrument plug-in as a new user meets it: the library lies in the folder $VST_PATH names
// when the program starts; the VST Instruments page (the instrument host's own page, found
// through the engine's MIDI drivers) lists it, and checking it there offers it in the soft synth
// chooser; chosen for a MIDI track's synth bus it plays the track's note from the note's own
// frame on the sound card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/tests/vstroadrig.h"

// (The leaks of the layer's DLS reader that the built-in synth's first bus causes are suppressed
// for the whole program by the synth road's test.)

namespace vstroad {
namespace {

// The project played from the start at 48 kHz for 2 s: what the card heard from the transport's
// frame 0, 16-bit stereo.
// `paint` first paints the tune's event over the first 8 beats (a project opened again has it).
void Play(tKWPROJECT* p, TrackViewWnd* view, HWND window, std::vector<int16_t>* heard, bool paint = true) {
    _tmixerprops props{};
    ASSERT_EQ(ProjMixer_CopyMixerProps(p, &props), S_OK);
    props.sampleRate = 48000;
    ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &props, FALSE), S_OK);
    kwtest::PumpMessages();
    if (paint) {
        tKWTRACK* tune = Project_GetTrack(p, 0);
        view->pressTime = 0;
        ASSERT_EQ(TvPaint_InsertEvent(view, p, tune, 0, 1, 1), S_OK);
        TvPaint_ExtendEvent(view, 8 * kBeat, 1);
        TvPaint_EndPaint(view, 0);
    }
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
    IKWMixer* mixer = nullptr;
    ASSERT_EQ(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)), S_OK);
    KwHardwareBus* card = static_cast<KwMixer*>(mixer)->HardwareBuses()[0];
    LONGLONG lead = -1;
    // A little past the 2 s: the lead is read from a play position that may lag a loaded
    // machine's card by a few blocks.
    for (LONGLONG played = 0; played < 96000 + 8192; played += 512) {
        bool pulled = false;
        for (int i = 0; i < 20000 && !pulled; ++i) {
            pulled = card->ReadPosition() >= played + 512;
            if (!pulled) Sleep(1);
        }
        ASSERT_TRUE(pulled) << played;
        if (played == 49152) {
            LONGLONG playing = 0;
            ASSERT_EQ(card->GetPlayPosition(&playing), S_OK);
            lead = LONGLONG(VirtualAudio_ReadCapture(0, nullptr, 0) / 4) - playing;
        }
        kwtest::PumpMessages();
        VirtualAudio_Advance(512);
    }
    mixer->Release();
    ASSERT_GE(lead, 0);
    tap(VK_SPACE);
    EXPECT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying();
    }));
    heard->assign((VirtualAudio_ReadCapture(0, nullptr, 0) - size_t(lead) * 4) / 2, 0);
    VirtualAudio_ReadCapture(size_t(lead) * 4, heard->data(), heard->size() * 2);
    ASSERT_GE(heard->size(), 96000u * 2);
}

TEST_F(VstRoad, TheCheckedInstrumentPlaysTheTracksNoteFromItsFrame) {
    // Found at start-up, listed on the page, offered nowhere until it is checked.
    std::vector<std::string> names, paths;
    ShowPage(nullptr, &names, &paths);
    ASSERT_EQ(paths, std::vector<std::string>{vstDir_ + "/sine.so"});
    EXPECT_EQ(names, std::vector<std::string>{"Test Sine"});
    std::vector<tKWSYNTHCHOICE> offered;
    ASSERT_EQ(ProjMixer_ListSoftSynths(&offered), S_OK);
    for (tKWSYNTHCHOICE& c : offered) {
        EXPECT_FALSE(c.strings[1] && std::string(c.strings[1]) == "Test Sine");
        FxChain_FreePlugInInfoStrings(&c);
    }
    ShowPage("sine.so", &names, &paths);

    DropTune();
    ChooseForTheBus("Test Sine", "vsti_chooser.png");
    std::vector<int16_t> heard;
    Play(p, view, hwnd, &heard);
    // Silence before frame 48,000, then A4: 440 cycles a second while the note is held.
    size_t first = 0;
    while (first < heard.size() / 2 && heard[2 * first] == 0) ++first;
    EXPECT_NEAR(double(first), 48001.0, 2.0);
    int crossings = 0;
    for (size_t i = 48010; i < 48000 + 24000 - 10; ++i)
        if ((heard[2 * i] < 0) != (heard[2 * (i + 1)] < 0)) ++crossings;
    EXPECT_NEAR(crossings, 440, 3);  // 0.5 s: 220 cycles, two crossings each
    int16_t peak = 0;
    for (size_t i = 48000; i < 72000; ++i) peak = std::max<int16_t>(peak, int16_t(std::abs(heard[2 * i])));
    EXPECT_GT(peak, 1000);
    for (size_t i = 72100; i < 96000; ++i) ASSERT_EQ(heard[2 * i], 0) << i;
}

// "VST Preferences..." in the soft synth chooser opens the preferences at the VST Instruments
// page; the instrument checked there is offered by the chooser as soon as the sheet closes.
TEST_F(VstRoad, TheChoosersVstPreferencesButtonOpensThePageItsListFollows) {
    static std::vector<std::string> before, after, pagePaths;
    static bool enabled = false;
    static std::string wanted;
    static int tries = 0;
    before.clear();
    after.clear();
    pagePaths.clear();
    enabled = false;
    tries = 0;
    wanted = vstDir_ + "/sine.so";
    // Waits (a bounded number of ticks) for `ready` before the step acts: the sheet and the
    // chooser come up in loops of their own.
    auto when = [](bool (*ready)(), void (*act)()) -> cdtest::Step {
        return [ready, act] {
            if (!ready() && ++tries < 3000) {
                --cdtest::g_next;
                return;
            }
            act();
        };
    };
    cdtest::Script({
        when([] { return FindWindowA(nullptr, "Insert Soft Synth") != nullptr; },
             [] {
                 HWND d = FindWindowA(nullptr, "Insert Soft Synth");
                 before = ColumnTexts(FindControl(d, KWSYNTHDLG_LIST), 0);
                 HWND button = FindControl(d, KWSYNTHDLG_PREFS);
                 enabled = button && IsWindowEnabled(button);
                 PostMessageA(d, WM_COMMAND, MAKEWPARAM(KWSYNTHDLG_PREFS, BN_CLICKED), LPARAM(button));
             }),
        when([] { return FindControl(FindWindowA(nullptr, "Preferences"), 1236) != nullptr; },
             [] {
                 HWND sheet = FindWindowA(nullptr, "Preferences");
                 HWND list = FindControl(sheet, 1236);
                 if (list) {
                     pagePaths = ColumnTexts(list, 3);
                     for (size_t r = 0; r < pagePaths.size(); ++r) {
                         if (pagePaths[r] != wanted) continue;
                         LVITEMA state{};
                         state.stateMask = LVIS_STATEIMAGEMASK;
                         state.state = INDEXTOSTATEIMAGEMASK(2);
                         SendMessageA(list, LVM_SETITEMSTATE, WPARAM(r), LPARAM(&state));
                     }
                 }
                 if (sheet) PostMessageA(sheet, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
             }),
        // Back in the chooser once the sheet is gone.
        when([] {
                 return !FindWindowA(nullptr, "Preferences") &&
                        GetActiveWindow() == FindWindowA(nullptr, "Insert Soft Synth");
             },
             [] {
                 HWND d = FindWindowA(nullptr, "Insert Soft Synth");
                 after = ColumnTexts(FindControl(d, KWSYNTHDLG_LIST), 0);
                 PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
             }),
    });
    tKWSYNTHCHOICE choice{};
    choice.size = KWSYNTHCHOICE_SIZE;
    EXPECT_EQ(FxChain_ChooseSoftSynthDlg(frame_, &choice), S_FALSE);
    cdtest::StopScript();
    EXPECT_TRUE(enabled);
    EXPECT_EQ(pagePaths, std::vector<std::string>{wanted});
    auto offers = [](const std::vector<std::string>& rows) {
        return std::find(rows.begin(), rows.end(), "Test Sine") != rows.end();
    };
    EXPECT_FALSE(offers(before));
    EXPECT_TRUE(offers(after));
}

// The instrument page's program box and its Open Effect Preset button.
constexpr int kProgramBox = 1237, kOpenPreset = 201;

// The saved state block of the bus's synth, as the project keeps it.
std::string BusState() {
    IKWMixerIn* bus = FirstSynthBus();
    if (!bus) return {};
    IKWSoftSynth* synth = nullptr;
    bus->QuerySoftSynth(&synth);
    bus->Release();
    std::string out;
    IStream* s = nullptr;
    if (synth && ProjMixer_SaveSynthState(synth, &s) == S_OK && s) {
        char chunk[512];
        ULONG n = 0;
        while (SUCCEEDED(s->Read(chunk, sizeof chunk, &n)) && n > 0) out.append(chunk, n);
        s->Release();
    }
    if (synth) synth->Release();
    return out;
}

DWORD Word(const std::string& bytes, size_t at) {
    DWORD w = 0;
    for (int i = 3; i >= 0; --i) w = w << 8 | (unsigned char)bytes[at + size_t(i)];
    return w;
}
// From the state: the current program, and the first value of the second program ("Lead").
int StateProgram(const std::string& state) { return state.size() >= 16 ? int(Word(state, 12)) : -1; }
float StateLeadLevel(const std::string& state) {
    if (state.size() < 172) return -1;
    const DWORD w = Word(state, 48 + 62 + 50);
    float v;
    std::memcpy(&v, &w, 4);
    return v;
}

// A program file for the test instrument (big-endian fields): "Lead" with these two values.
void WriteLeadPreset(const std::string& path, float level, float tone) {
    std::string f = "CcnK";
    auto be = [&f](DWORD v) {
        for (int i = 3; i >= 0; --i) f.push_back(char(v >> (8 * i)));
    };
    be(0);
    f += "FxCk";
    be(0);
    be(0x54734931);
    be(1);
    be(2);
    f += std::string("Lead", 4) + std::string(24, '\0');
    DWORD w;
    std::memcpy(&w, &level, 4);
    be(w);
    std::memcpy(&w, &tone, 4);
    be(w);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
}

std::string FileBytes(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    std::fclose(f);
    return bytes;
}

// The frame's Save As or Open with the name typed into its dialog.
void FrameFileCommand(HWND frame, LONG command, const std::string& path) {
    cdtest::Script({[path] { SetDlgItemTextA(GetActiveWindow(), edt1, path.c_str()); },
                    [] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }});
    SendMessageA(frame, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    cdtest::StopScript();
    ASSERT_FALSE(cdtest::g_gaveUp);
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
}

// The instrument's program chosen in the soft synth pane and one of its values changed are kept
// in the project: saved, opened again from the file, it plays the tune as it did before. Opened
// where the instrument is not installed, the built-in synth stands in and a save keeps the
// instrument's state as it was.
TEST_F(VstRoad, TheInstrumentsProgramAndValuesComeBackWithTheProject) {
    std::vector<std::string> names, paths;
    ShowPage("sine.so", &names, &paths);
    DropTune();
    ChooseForTheBus("Test Sine", "vsti_chooser.png");
    IKWMixerIn* bus = FirstSynthBus();
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(SynthProps_ShowPane(p, frame_, bus, FALSE), 1);
    bus->Release();
    kwtest::PumpMessages();
    SynthPropsState pane{};
    ASSERT_TRUE(SynthProps_GetState(&pane));
    ASSERT_NE(pane.page, nullptr);
    HWND box = FindControl(pane.pageSite, kProgramBox);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(SendMessageA(box, CB_GETCOUNT, 0, 0), 2);
    SendMessageA(box, CB_SETCURSEL, 1, 0);
    SendMessageA(GetParent(box), WM_COMMAND, MAKEWPARAM(kProgramBox, CBN_SELCHANGE), LPARAM(box));
    kwtest::PumpMessages();
    // The Lead's level from a program file opened with the page's button: 0.6 of full.
    const std::string preset = dir_ + "/Soft Lead.fxp";
    ASSERT_NO_FATAL_FAILURE(WriteLeadPreset(preset, 0.3f, 1.0f));
    cdtest::Script({[preset] { SetDlgItemTextA(GetActiveWindow(), edt1, preset.c_str()); },
                    [] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }});
    SendMessageA(GetParent(box), WM_COMMAND, MAKEWPARAM(kOpenPreset, 0), 0);
    cdtest::StopScript();
    ASSERT_FALSE(cdtest::g_gaveUp);
    kwtest::PumpMessages();
    Shot(frame_, "vsti_pane_page.png");
    SynthProps_ShowPane(p, frame_, nullptr, TRUE);

    std::vector<int16_t> before;
    ASSERT_NO_FATAL_FAILURE(Play(p, view, hwnd, &before));
    const std::string state = BusState();
    ASSERT_EQ(state.size(), 172u);
    EXPECT_EQ(StateProgram(state), 1);
    EXPECT_EQ(StateLeadLevel(state), 0.3f);
    const std::string saved = dir_ + "/Lead Project.trd";
    ASSERT_NO_FATAL_FAILURE(FrameFileCommand(frame_, kCmdSaveAs, saved));
    EXPECT_NE(FileBytes(saved).find(state), std::string::npos) << "the file keeps the instrument's state";

    ASSERT_NO_FATAL_FAILURE(FrameFileCommand(frame_, kCmdOpen, saved));
    tKWPROJECT* opened = Project_GetCurrent();
    ASSERT_NE(opened, p);
    p = opened;
    EXPECT_EQ(BusState(), state) << "the same program, names and values";
    std::vector<int16_t> after;
    ASSERT_NO_FATAL_FAILURE(Play(p, view, hwnd, &after, false));
    // The same note at the same level: 0.6 of the default program's.
    auto peak = [](const std::vector<int16_t>& heard) {
        int16_t top = 0;
        for (size_t i = 48000; i < 72000 && 2 * i < heard.size(); ++i)
            top = std::max<int16_t>(top, int16_t(std::abs(heard[2 * i])));
        return int(top);
    };
    EXPECT_NEAR(peak(before), 0.6 * 0.5 * 100.0 / 127.0 * 32767, 400);
    EXPECT_NEAR(peak(after), peak(before), 40);
    // Sample by sample from the note's first sound in each: the lead read from the card's play
    // position may be a block off on a loaded machine, which would set the two a block apart.
    auto onset = [](const std::vector<int16_t>& heard) {
        size_t i = 0;
        while (2 * i < heard.size() && std::abs(heard[2 * i]) <= 64) ++i;
        return i;
    };
    const size_t from = onset(before), to = onset(after);
    // The note comes in a second into the play.
    ASSERT_LT(from, size_t(56000));
    ASSERT_LT(to, size_t(56000));
    size_t differ = 0, compared = 0;
    for (size_t i = 0; i < 40000 * 2 && 2 * from + i < before.size() && 2 * to + i < after.size(); ++i, ++compared)
        if (std::abs(before[2 * from + i] - after[2 * to + i]) > 2) ++differ;
    EXPECT_EQ(compared, size_t(40000 * 2));
    EXPECT_LT(differ, 200u) << "the reopened project renders as it did";

    // Not installed: the built-in synth plays, and the state is saved as it was.
    std::filesystem::remove(vstDir_ + "/sine.so");
    ASSERT_NO_FATAL_FAILURE(FrameFileCommand(frame_, kCmdOpen, saved));
    p = Project_GetCurrent();
    EXPECT_NE(BusState().size(), 172u) << "another synth plays";
    const std::string resaved = dir_ + "/Without The Instrument.trd";
    ASSERT_NO_FATAL_FAILURE(FrameFileCommand(frame_, kCmdSaveAs, resaved));
    EXPECT_NE(FileBytes(resaved).find(state), std::string::npos) << "the instrument's state is kept";
}

// The archive's instrument, listed beside the test instrument and chosen the same way, sounds.
class VstRoadArchive : public VstRoad {
protected:
    void SetUp() override {
        withArchive_ = true;
        VstRoad::SetUp();
    }
};

TEST_F(VstRoadArchive, TheArchivesInstrumentIsListedAndSounds) {
    std::vector<std::string> names, paths;
    ShowPage("ZynAddSubFX.so", &names, &paths, "vsti_page_archive.png");
    // By name: the test instrument first.
    ASSERT_EQ(paths, (std::vector<std::string>{vstDir_ + "/sine.so", vstDir_ + "/ZynAddSubFX.so"}));
    EXPECT_EQ(names[0], "Test Sine");
    EXPECT_FALSE(names[1].empty());
    EXPECT_NE(names[1], "FAILED");
    DropTune();
    ChooseForTheBus(names[1], "vsti_chooser_archive.png");
    std::vector<int16_t> heard;
    Play(p, view, hwnd, &heard);
    double sum = 0;
    for (size_t i = 48000; i < 72000; ++i) sum += double(heard[2 * i]) * heard[2 * i];
    const double rms = std::sqrt(sum / 24000) / 32768.0;
    EXPECT_GT(rms, 0.01);
}

}  // namespace
}  // namespace vstroad
