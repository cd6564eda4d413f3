// An instrument plug-in as a new user meets it: the library lies in the folder $VST_PATH names
// when the program starts; the VST Instruments page (the instrument host's own page, found
// through the engine's MIDI drivers) lists it, and checking it there offers it in the soft synth
// chooser; chosen for a MIDI track's synth bus it plays the track's note from the note's own
// frame on the sound card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/prefsui/prefpagehost.h"
#include "app/project/media/bgops.h"
#include "app/project/model/track.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/softsynth.h"
#include "app/render/mixer/synthchooser.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/shell/synthprops.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/tvdrop.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/pagesite.h"
#include "platform/commctrl_views.h"
#include "platform/commdlg.h"
#include "platform/controls_list.h"
#include "platform/mmvirtual.h"
#include "platform/tests/cdlg_test_util.h"

// (The leaks of the layer's DLS reader that the built-in synth's first bus causes are suppressed
// for the whole program by the synth road's test.)

namespace vstroad {
namespace {

using namespace mainviewtest;

// The instrument host's test instrument: a sine per held note at its pitch.
const std::string kInstrument = KW_PROGRAM_DIR "/../softsynths/vstsynths/instruments/sine.so";

// The instrument of the archive's zynaddsubfx-vst package.
const char kArchiveInstrument[] = "/usr/lib/vst/ZynAddSubFX.so";

// A format-0 file at 480 ticks a beat and 120 BPM: A4 (69) from 1 s for 0.5 s.
bool WriteTune(const std::string& path) {
    const std::vector<unsigned char> track = {
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500,000 us a beat
        0x87, 0x40, 0x90, 0x45, 0x64,              // tick 960: note on
        0x83, 0x60, 0x80, 0x45, 0x40,              // tick 1440: note off
        0x00, 0xFF, 0x2F, 0x00};
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0,
                                       static_cast<unsigned char>(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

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

std::vector<std::string> ColumnTexts(HWND list, int column) {
    std::vector<std::string> out;
    const int rows = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < rows; ++r) {
        char text[300] = "";
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(r), LPARAM(&item));
        out.push_back(text);
    }
    return out;
}

void Shot(HWND window, const char* name) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(window, px, w, h));
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("shell") + "/" + name, px, w, h));
}

IKWMixerIn* FirstSynthBus() {
    IKWMixer* mixer = nullptr;
    if (Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)) != S_OK) return nullptr;
    IKWMixerIn* bus = ProjMixer_EngineBus(mixer, KWBUS_SYNTH, 0);
    mixer->Release();
    return bus;
}

class VstRoad : public MainView {
protected:
    void SetUp() override {
        vstDir_ = kwtest::MakeTempDir("vstroad-instruments");
        std::error_code ec;
        std::filesystem::copy_file(kInstrument, vstDir_ + "/sine.so", std::filesystem::copy_options::overwrite_existing,
                                   ec);
        ASSERT_FALSE(ec) << ec.message();
        if (withArchive_) {
            if (!std::filesystem::exists(kArchiveInstrument)) GTEST_SKIP() << "zynaddsubfx-vst is not installed";
            std::filesystem::create_symlink(kArchiveInstrument, vstDir_ + "/ZynAddSubFX.so", ec);
            ASSERT_FALSE(ec) << ec.message();
        }
        if (const char* old = std::getenv("VST_PATH")) oldPath_ = old;
        setenv("VST_PATH", vstDir_.c_str(), 1);
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        ASSERT_TRUE(DirectMusic_Configure("soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2;reverb=no;chorus=no"));
        MainView::SetUp();
    }
    void TearDown() override {
        OpenList_Free(list_);
        MainView::TearDown();
        VirtualAudio_Configure("");
        DirectMusic_Configure(nullptr);
        setenv("VST_PATH", oldPath_.c_str(), 1);
    }

    // The VST Instruments page's list, as the preferences show it: its rows' names and paths;
    // `enable` checks the row of the test instrument.
    void ShowPage(const char* enable, std::vector<std::string>* names, std::vector<std::string>* paths,
                  const char* shot = "vsti_page.png") {
        IPropertyPage* page = nullptr;
        IUnknown* cls = nullptr;
        ASSERT_EQ(Prefs_FindSoftSynthPage(&page, &cls), S_OK);
        IPropertyPageSite* site = KwPageSite_Create(nullptr, nullptr);
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(page->SetPageSite(site), S_OK);
        EXPECT_EQ(page->SetObjects(1, &cls), S_OK);
        PROPPAGEINFO info{};
        info.cb = sizeof info;
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_EQ(std::u16string(info.pszTitle), std::u16string(u"VSTi Soft Synth"));
        CoTaskMemFree(info.pszTitle);
        HWND host = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 100, 100, 640, 420, frame_, nullptr,
                                    nullptr, nullptr);
        const RECT at{0, 0, 640, 420};
        ASSERT_EQ(page->Activate(host, &at, FALSE), S_OK);
        kwtest::PumpMessages();
        HWND list = FindControl(host, 1236);
        ASSERT_NE(list, nullptr);
        *names = ColumnTexts(list, 1);
        *paths = ColumnTexts(list, 3);
        char folder[300] = "";
        GetWindowTextA(FindControl(host, 1230), folder, sizeof folder);
        EXPECT_EQ(std::string(folder), vstDir_);
        if (enable) {
            for (size_t r = 0; r < paths->size(); ++r) {
                if ((*paths)[r] != vstDir_ + "/" + enable) continue;
                LVITEMA state{};
                state.stateMask = LVIS_STATEIMAGEMASK;
                state.state = INDEXTOSTATEIMAGEMASK(2);
                SendMessageA(list, LVM_SETITEMSTATE, WPARAM(r), LPARAM(&state));
            }
            EXPECT_EQ(page->IsPageDirty(), S_OK);
            EXPECT_EQ(page->Apply(), S_OK);
        }
        kwtest::PumpMessages();
        Shot(host, shot);
        page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        page->Release();
        site->Release();
        cls->Release();
        DestroyWindow(host);
    }

    // The chooser offers the instrument named `name`; chosen, it becomes the synth of the
    // track's bus.
    void ChooseForTheBus(const std::string& name, const char* shot) {
        tKWSYNTHCHOICE choice{};
        choice.size = KWSYNTHCHOICE_SIZE;
        std::vector<std::string> rows;
        cdtest::Script({[&] {
            HWND dialog = GetActiveWindow();
            HWND list = FindControl(dialog, KWSYNTHDLG_LIST);
            rows = ColumnTexts(list, 0);
            for (size_t r = 0; r < rows.size(); ++r) {
                if (rows[r] != name) continue;
                LVITEMA state{};
                state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
                state.state = LVIS_SELECTED | LVIS_FOCUSED;
                SendMessageA(list, LVM_SETITEMSTATE, WPARAM(r), LPARAM(&state));
            }
            UpdateWindow(dialog);
            Shot(dialog, shot);
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }});
        ASSERT_EQ(FxChain_ChooseSoftSynthDlg(frame_, &choice), S_OK);
        cdtest::StopScript();
        EXPECT_NE(std::find(rows.begin(), rows.end(), name), rows.end());
        ASSERT_NE(choice.strings[1], nullptr);
        EXPECT_EQ(std::string(choice.strings[1]), name);
        IKWMixerIn* bus = FirstSynthBus();
        ASSERT_NE(bus, nullptr);
        ASSERT_EQ(ProjMixer_SetSynthPlugIn(p, bus, &choice), S_OK);
        FxChain_FreePlugInInfoStrings(&choice);
        bus->Release();
        kwtest::PumpMessages();
    }

    void DropTune() {
        {
            ProjectWriteLock lock(p);
            for (int i = 2; i >= 0; --i) Project_RemoveTrack(p, tracks[i], TRUE);
        }
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        kwtest::PumpMessages();
        const std::string path = dir_ + "/A4.mid";
        ASSERT_TRUE(WriteTune(path));
        POINT at{TrackView_TimeToX(view, 0) + 3, 40};
        ClientToScreen(hwnd, &at);
        OpenList_AddFile(&list_, path.c_str());
        EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropOver), kTvDropTaken);
        EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropLeft), 1);
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        ASSERT_EQ(Project_GetTrackCount(p), 1);
        EXPECT_EQ(p->mixerProps.synthBusCount, 1);
    }

    bool withArchive_ = false;
    std::string vstDir_, oldPath_;
    OpenList* list_ = nullptr;
};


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
    size_t differ = 0;
    for (size_t i = 0; i < 96000 * 2 && i < before.size() && i < after.size(); ++i)
        if (std::abs(before[i] - after[i]) > 2) ++differ;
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
