// The program's MIDI outputs on the platform's virtual MIDI pair: the port choices stored in the
// settings open the mixer's MIDI outputs at start-up and the MIDI page switches them; time code
// (F7) and clock (Shift+F7) out go to the port the Sync settings name and arrive at "Virtual
// MIDI In" while playing; a MIDI track's data previewed through the front end plays on the
// track's port; the time code input named by the Sync settings lets chasing be switched (Ctrl+F7)
// with the media-in-use count and the position tick held only while it is on, and time code
// sent into the pair then starts, carries and stops the transport. What arrives is
// checked in order; arrival times only as averages over many messages, with a block's tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/output/transportui.h"
#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "app/project/media/media.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/midi_services.h"
#include "app/render/mixer/midiports.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/tests/midilisten.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/metric.h"
#include "platform/commctrl_views.h"
#include "platform/mmsystem.h"
#include "platform/mmvirtual.h"
#include "platform/prsht.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using namespace mainviewtest;
using midilisten::MidiInListener;
using Bytes = std::vector<BYTE>;

constexpr DWORD kBlock = 512;
constexpr double kBlockMs = 1000.0 * kBlock / 44100;

// Steps run one by one from a timer while a modal loop runs (a sheet).
std::vector<std::function<void()>> g_steps;
void CALLBACK RunStep(HWND, UINT, UINT_PTR id, DWORD) {
    if (g_steps.empty()) {
        KillTimer(nullptr, id);
        return;
    }
    HWND sheet = GetActiveWindow();
    if (!sheet || !SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)) return;  // not shown yet
    auto step = g_steps.front();
    g_steps.erase(g_steps.begin());
    step();
}

// The Options menu shown from the frame (its marks set as the frame prepares it), the screen
// saved while it shows.
std::string g_shot;
void CALLBACK ShootAndClose(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (!g_shot.empty()) kwtest::SaveScreenPng(g_shot);
    EndMenu();
}

class MidiOut : public MainView {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        MainView::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        DWORD poll = 0;
        Transport_SetMetric(256, &poll);
    }
    void TearDown() override {
        if (p) {
            TransportUI_StopEverything(0);
            Advance(4);
        }
        MainView::TearDown();
        VirtualAudio_Configure("");
    }
    // "Virtual MIDI Out" switched on in the MIDI port choices, and named as the port of time
    // code and clock out.
    void SeedSettings() override {
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
        HKWMETRIC port = nullptr;
        ASSERT_EQ(KwMetric_OpenSubKey(&port, settings, "MIDI\\Outputs\\Virtual MIDI Out"), S_OK);
        const GUID id{0x5EED, 1, 2, {3}};
        KwSetMetric(port, 10, 1);
        KwSetMetricBinary(port, 11, &id, sizeof id);
        KwMetric_Close(port);
        KwSetMetric(settings, 10000, static_cast<LONG>(kPrefsVersion));  // this release's settings
        KwSetMetricString(settings, 10200, "Virtual MIDI Out");  // "MTC Output Device"
        KwSetMetricString(settings, 10209, "Virtual MIDI Out");  // "MCLK Output Device"
        KwMetric_Close(settings);
    }
    void Advance(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            VirtualAudio_Advance(kBlock);
            kwtest::PumpMessages();
        }
    }
    // Plays from the start, the card's clock moved at real time until `enough`: it catches up
    // with the time gone, so a loaded machine's late wake-ups do not slow it down.
    bool PlayUntil(const std::function<bool()>& enough) {
        if (TransportUI_Play(p, 0, -1, 0, 0, FALSE, 1.0) != S_OK) return false;
        if (!shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; })) return false;
        const auto began = std::chrono::steady_clock::now();
        const auto deadline = began + std::chrono::seconds(20);
        LONGLONG moved = 0;
        while (!enough() && std::chrono::steady_clock::now() < deadline) {
            const LONGLONG due =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count() *
                44100 / 1000000;
            for (; moved + LONGLONG(kBlock) <= due; moved += kBlock) VirtualAudio_Advance(kBlock);
            kwtest::PumpMessages();
            Sleep(2);
        }
        return enough();
    }
    void Stop() {
        TransportUI_Stop(p, -1);
        shelltest::PumpUntil([] {
            VirtualAudio_Advance(kBlock);
            return !Transport_IsPlaying();
        });
    }
    static bool Key(UINT vk, bool shift = false, bool ctrl = false) {
        SetActiveWindow(g_app.frame);
        if (shift) kwplat::WinInjectKey(VK_SHIFT, true, 0);
        if (ctrl) kwplat::WinInjectKey(VK_CONTROL, true, 0);
        kwtest::PumpMessages();
        MSG m{g_app.frame, WM_KEYDOWN, vk, 1, 0, {}};
        const bool done = Frame_TranslateAccelerator(g_app.context, &m) != 0;
        if (ctrl) kwplat::WinInjectKey(VK_CONTROL, false, 0);
        if (shift) kwplat::WinInjectKey(VK_SHIFT, false, 0);
        kwtest::PumpMessages();
        return done;
    }
    // The Options menu of the bar as its pop-up is prepared to show.
    UINT OptionsState(UINT command) {
        HMENU options = GetSubMenu(GetMenu(frame_), 5);
        SendMessageA(frame_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(options), 5);
        return GetMenuState(options, command, MF_BYCOMMAND);
    }
    void ShowOptions(const std::string& shot) {
        g_shot = shot;
        SetTimer(nullptr, 0, 100, ShootAndClose);
        RECT r{};
        GetWindowRect(frame_, &r);
        TrackPopupMenu(GetSubMenu(GetMenu(frame_), 5), TPM_LEFTALIGN | TPM_RETURNCMD, r.left + 60, r.top + 60, 0, frame_,
                       nullptr);
        kwtest::PumpMessages();
    }
    static std::string PortName(IKWMIDIMixerOut* port) {
        char name[260] = {};
        if (port) port->GetName(name, sizeof name);
        return name;
    }
};

// The stored choice opens "Virtual MIDI Out" as the project's first MIDI output from start-up
// on; the MIDI page's check box takes it out of the mixer and puts it back.
TEST_F(MidiOut, StoredPortChoicesOpenTheMixersOutputsAndTheMidiPageSwitchesThem) {
    ASSERT_EQ(ProjMixer_GetNumMidiOuts(p), 1);
    EXPECT_EQ(PortName(ProjMixer_GetMidiOut(p, 0)), "Virtual MIDI Out");
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        g_steps = {[on] {
                       HWND page = reinterpret_cast<HWND>(SendMessageA(GetActiveWindow(), PSM_GETCURRENTPAGEHWND, 0, 0));
                       HWND list = GetDlgItem(page, kPrefsIdMidiOutputs);
                       LVITEMA it{};
                       it.stateMask = LVIS_STATEIMAGEMASK;
                       it.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
                       SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&it));
                   },
                   [] { SendMessageA(GetActiveWindow(), PSM_PRESSBUTTON, PSBTN_OK, 0); }};
        SetTimer(nullptr, 0, 30, RunStep);
        Prefs_ShowSheet(frame_, Prefs_Get(), kPrefsPageMidi);
        EXPECT_TRUE(g_steps.empty());
        EXPECT_EQ(Prefs_Get()->midiOutputEnabled[0], on ? 1 : 0);
        EXPECT_EQ(ProjMixer_GetNumMidiOuts(p), on ? 1 : 0);
        if (!on) {
            // Time code out loses its port with it (and the Sync settings their choice).
            EXPECT_EQ(TransportUI_SyncOutputState(KW_SYNC_MTC), 0x0004E005);
            EXPECT_STREQ(Prefs_Get()->mtcOutputDevice, "");
        }
    }
    // Named again, it is bound to the port's place in the new list.
    std::snprintf(Prefs_Get()->mtcOutputDevice, sizeof Prefs_Get()->mtcOutputDevice, "Virtual MIDI Out");
    TransportUI_ApplySyncSettings();
    EXPECT_EQ(TransportUI_SyncOutputState(KW_SYNC_MTC), S_OK);
}

// F7 switches time code out on: the Options menu marks it, and while playing the quarter
// frames of the running time arrive in piece order (the pieces 0 to 7 in turn). F7 again
// switches it off: nothing more arrives.
TEST_F(MidiOut, TimeCodeOutSendsQuarterFramesWhilePlayingAndChecksItsMenuItem) {
    MidiInListener sink;
    ASSERT_TRUE(sink.Ok());
    EXPECT_FALSE(OptionsState(40541) & MF_CHECKED);
    ASSERT_EQ(TransportUI_SyncOutputState(KW_SYNC_MTC), S_OK);
    ASSERT_TRUE(Key(VK_F7));
    EXPECT_TRUE(TransportUI_GetStatus() & 0x100000);
    EXPECT_TRUE(OptionsState(40541) & MF_CHECKED);
    EXPECT_FALSE(OptionsState(40543) & MF_CHECKED) << "clock out stays off";
    ShowOptions(kwtest::ScreenshotDir("frontendmidi") + "/options_timecode_on.png");

    ASSERT_TRUE(PlayUntil([&] { return sink.With(0xF1).size() >= 24; }));
    // While playing the toggles are greyed in the menu.
    EXPECT_TRUE(OptionsState(40541) & MF_GRAYED);
    Stop();
    const std::vector<MidiInListener::Item> frames = sink.With(0xF1);
    ASSERT_GE(frames.size(), 24u);
    size_t first = 0;
    while (first < frames.size() && (frames[first].bytes[1] >> 4) != 0) ++first;
    ASSERT_LT(first + 16, frames.size());
    for (size_t i = first; i < first + 16; ++i) EXPECT_EQ(frames[i].bytes[1] >> 4, BYTE((i - first) % 8)) << i;
    EXPECT_TRUE(sink.With(0x90).empty()) << "the MIDI track's notes play only when its events do";

    ASSERT_TRUE(Key(VK_F7));
    EXPECT_FALSE(TransportUI_GetStatus() & 0x100000);
    EXPECT_FALSE(OptionsState(40541) & MF_CHECKED);
    sink.Clear();
    ASSERT_TRUE(PlayUntil([&] { return Transport_GetPosEx(0) > 5000000; }));
    Stop();
    EXPECT_TRUE(sink.With(0xF1).empty());
}

// Shift+F7 at 140 BPM: the clock runs at the project's tempo, a timing clock every 17,857 us
// (60 s / 140 / 24), on average over two beats within one block.
TEST_F(MidiOut, ClockOutRunsAtTheProjectsTempo) {
    ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 428571, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
    MidiInListener sink;
    ASSERT_TRUE(sink.Ok());
    ASSERT_TRUE(Key(VK_F7, true));
    EXPECT_TRUE(TransportUI_GetStatus() & 0x400000);
    EXPECT_TRUE(OptionsState(40543) & MF_CHECKED);
    ASSERT_TRUE(PlayUntil([&] { return sink.With(0xF8).size() >= 60; }));
    Stop();
    const std::vector<MidiInListener::Item> clocks = sink.With(0xF8);
    ASSERT_GE(clocks.size(), 60u);
    // From the tenth on (the start is the stream's own), 48 intervals.
    const double span = double(clocks[58].ms - clocks[10].ms);
    EXPECT_NEAR(span / 48, 17.857, kBlockMs / 48) << "every " << span / 48 << " ms";
    ASSERT_TRUE(Key(VK_F7, true));
    EXPECT_FALSE(TransportUI_GetStatus() & 0x400000);
}

// A MIDI track on "Virtual MIDI Out" previewed through the front end, as its own data and as
// a MIDI file previewed for the track (the clip editors' way): the note arrives, on and then
// off, on the track's port; the preview's end clears what the preview named.
TEST_F(MidiOut, AMidiPreviewPlaysOnTheTracksPort) {
    GiveMidiFile(tracks[2], "phrase.mid");
    auto* object = static_cast<tKWMIDIOBJECT*>(tracks[2]->midiObject);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->ops->setOutputPort(object, 0), S_OK);
    tKWMEDIASTREAM* file = Media_GetFirstStreamOfType(tracks[2]->media, KWSTREAM_MIDI);
    ASSERT_NE(file, nullptr);
    const std::function<HRESULT()> starts[] = {
        [&] { return TransportUI_PreviewMidiEvent(tracks[2], 0, 2 * 10000000LL, -1, -1, FALSE, nullptr); },
        [&] {
            TransportUI_SetPreviewTrack(tracks[2]);
            return TransportUI_StartPreview(file, nullptr, 0, -1, -1, -1, FALSE, 0, 1.0, 0);
        },
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(&start == &starts[0] ? "the track's data" : "a MIDI file for the track");
        MidiInListener sink;
        ASSERT_TRUE(sink.Ok());
        ASSERT_EQ(start(), S_OK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto noteOff = [&] {
            for (const MidiInListener::Item& i : sink.Items())
                if ((i.bytes[0] == 0x80 || (i.bytes[0] == 0x90 && i.bytes.size() > 2 && i.bytes[2] == 0)) &&
                    i.bytes[1] == 0x3C)
                    return true;
            return false;
        };
        while (!noteOff() && std::chrono::steady_clock::now() < deadline) {
            VirtualAudio_Advance(kBlock);
            kwtest::PumpMessages();
            Sleep(DWORD(kBlockMs));
        }
        std::vector<Bytes> notes;
        for (const MidiInListener::Item& i : sink.Items())
            if ((i.bytes[0] & 0xE0) == 0x80 && i.bytes[1] == 0x3C) notes.push_back(i.bytes);
        ASSERT_GE(notes.size(), 2u);
        EXPECT_EQ(notes[0], (Bytes{0x90, 0x3C, 0x64}));
        EXPECT_TRUE(notes[1][0] == 0x80 || notes[1][2] == 0) << "then off";
        EXPECT_EQ(TransportUI_StopPreview(0), S_OK);
        ASSERT_TRUE(shelltest::PumpUntil([] {
            VirtualAudio_Advance(kBlock);
            return Transport_IsPreviewStopped() != FALSE && !TransportUI_IsPreviewing();
        }));
        const tKWMIDICONTEXT* midi = Midi_GetContext();
        EXPECT_EQ(midi->previewKind, 0);
        EXPECT_EQ(midi->previewTrack, nullptr);
        EXPECT_EQ(midi->previewMedia, nullptr);
        EXPECT_EQ(TransportUI_GetClientContext()->previewTrack, nullptr);
    }
}

}  // namespace

namespace {

// "Virtual MIDI In" switched on and named as the time code input: chasing can be switched.
class Chase : public MidiOut {
protected:
    void SeedSettings() override {
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
        HKWMETRIC port = nullptr;
        ASSERT_EQ(KwMetric_OpenSubKey(&port, settings, "MIDI\\Inputs\\Virtual MIDI In"), S_OK);
        const GUID id{0x5EED, 3, 4, {5}};
        KwSetMetric(port, 10, 1);
        KwSetMetricBinary(port, 11, &id, sizeof id);
        KwMetric_Close(port);
        KwSetMetric(settings, 10000, static_cast<LONG>(kPrefsVersion));
        KwSetMetricString(settings, 10189, "Virtual MIDI In");  // "MTC Input Device"
        KwMetric_Close(settings);
    }
};

// Ctrl+F7 switches chasing on and off: the Options menu marks it, the media files are held open
// while it is on (the media-in-use count one up) and the position tick runs; off, the tick goes
// unless a preview still runs. A stop ends the chase too, and the count is where it began
// after every way out.
TEST_F(Chase, ChasingHoldsTheMediaInUseCountAndThePositionTickOnlyWhileOn) {
    ASSERT_EQ(Transport_CanEnableExternalSync(1), S_OK) << "the time code input is bound by its name";
    const LONG start = MediaBusyCount;
    ASSERT_TRUE(Key(VK_F7, false, true));
    EXPECT_TRUE(TransportUI_IsChasingSync());
    EXPECT_EQ(MediaBusyCount, start + 1);
    EXPECT_TRUE(TransportUI_IsPositionTickInstalled());
    EXPECT_TRUE(OptionsState(40540) & MF_CHECKED);
    ASSERT_TRUE(Key(VK_F7, false, true));
    EXPECT_FALSE(TransportUI_IsChasingSync());
    EXPECT_EQ(MediaBusyCount, start);
    EXPECT_FALSE(TransportUI_IsPositionTickInstalled());
    EXPECT_FALSE(OptionsState(40540) & MF_CHECKED);

    // Switched on and off while a preview runs: the tick stays for the preview.
    tKWMEDIASTREAM* loop = Media_GetFirstStreamOfType(tracks[0]->media, KWSTREAM_AUDIO);
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(TransportUI_StartPreview(loop, nullptr, 0, -1, 0, 10000000, TRUE, 0, 1.0, 0), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    ASSERT_TRUE(Key(VK_F7, false, true));
    ASSERT_TRUE(TransportUI_GetStatus() & 0x70000) << "chasing beside the preview";
    EXPECT_EQ(MediaBusyCount, start + 1);
    ASSERT_TRUE(Key(VK_F7, false, true));
    EXPECT_FALSE(TransportUI_IsChasingSync());
    EXPECT_TRUE(TransportUI_IsPositionTickInstalled());
    EXPECT_EQ(MediaBusyCount, start);
    TransportUI_StopPreview(0);
    shelltest::PumpUntil([] {
        VirtualAudio_Advance(kBlock);
        return Transport_IsPreviewStopped() != FALSE && !TransportUI_IsPreviewing();
    });

    // On, then a preview: the preview's rate pauses the listening, and its end takes the
    // chase up again, as the menu still shows.
    ASSERT_TRUE(Key(VK_F7, false, true));
    ASSERT_EQ(TransportUI_StartPreview(loop, nullptr, 0, -1, 0, 10000000, TRUE, 0, 1.0, 0), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    TransportUI_StopPreview(0);
    shelltest::PumpUntil([] {
        VirtualAudio_Advance(kBlock);
        return Transport_IsPreviewStopped() != FALSE && !TransportUI_IsPreviewing();
    });
    EXPECT_TRUE(TransportUI_IsChasingSync());
    EXPECT_TRUE(TransportUI_GetStatus() & 0x70000) << "listening again after the preview";
    EXPECT_TRUE(OptionsState(40540) & MF_CHECKED);
    EXPECT_EQ(MediaBusyCount, start + 1);

    // Ended by a stop.
    TransportUI_Stop(p, -1);
    EXPECT_FALSE(TransportUI_IsChasingSync());
    EXPECT_EQ(MediaBusyCount, start);
}

// Time code sent to "Virtual MIDI Out" (looped to the input) from a set time, running on in
// real time on a thread of its own: quarter frames at 30 frames a second, eight to a frame
// pair, each sequence naming the frame its first piece was sent in.
class TimeCodeSender {
public:
    TimeCodeSender() {
        for (UINT i = 0; i < midiOutGetNumDevs() && !out_; ++i) {
            MIDIOUTCAPSA caps{};
            if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
                !std::strcmp(caps.szPname, "Virtual MIDI Out") &&
                midiOutOpen(&out_, i, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
                out_ = nullptr;
        }
    }
    ~TimeCodeSender() {
        Stop();
        if (out_) midiOutClose(out_);
    }
    bool Ok() const { return out_ != nullptr; }
    // Starts the code at `seconds` (whole seconds) now.
    void Start(int seconds) {
        Stop();
        run_ = true;
        began_ = std::chrono::steady_clock::now();
        startFrame_ = seconds * 30;
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        run_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // The time the code names now (100-ns units).
    LONGLONG Now() const {
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began_);
        return LONGLONG(startFrame_) * 10000000 / 30 + since.count() * 10;
    }

private:
    void Run() {
        for (LONGLONG k = 0; run_; ++k) {
            std::this_thread::sleep_until(began_ + std::chrono::microseconds(k * 1000000 / 120));
            if (!run_) break;
            const LONG frame = startFrame_ + LONG(k / 8) * 2;
            const DWORD ff = DWORD(frame % 30), ss = DWORD(frame / 30 % 60), mm = DWORD(frame / 1800 % 60),
                        hh = DWORD(frame / 108000 % 24);
            const DWORD piece = DWORD(k % 8);
            const DWORD fields[8] = {ff & 15, ff >> 4, ss & 15, ss >> 4, mm & 15, mm >> 4, hh & 15, (hh >> 4) | (3u << 1)};
            midiOutShortMsg(out_, 0xF1 | ((piece << 4 | fields[piece]) << 8));
        }
    }
    HMIDIOUT out_ = nullptr;
    std::atomic<bool> run_{false};
    std::thread thread_;
    std::chrono::steady_clock::time_point began_{};
    LONG startFrame_ = 0;
};

// What the card played, left channel, as samples in [-1, 1].
std::vector<float> CapturedLeft() {
    WAVEFORMATEX f{};
    if (!VirtualAudio_CaptureFormat(&f) || !f.nBlockAlign) return {};
    std::vector<char> bytes(VirtualAudio_ReadCapture(0, nullptr, 0));
    VirtualAudio_ReadCapture(0, bytes.data(), bytes.size());
    std::vector<float> left;
    for (size_t at = 0; at + f.nBlockAlign <= bytes.size(); at += f.nBlockAlign) {
        if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32) {
            float v = 0;
            std::memcpy(&v, &bytes[at], 4);
            left.push_back(v);
        } else {
            int16_t v = 0;
            std::memcpy(&v, &bytes[at], 2);
            left.push_back(v / 32768.0f);
        }
    }
    return left;
}

// A stretch of played audio: its level and how often it crosses zero (per second).
struct Stretch {
    double rms = 0;
    double crossings = 0;
};
Stretch Measure(const std::vector<float>& left, LONGLONG from, LONGLONG to) {
    Stretch s;
    from = std::max<LONGLONG>(from, 0);
    to = std::min<LONGLONG>(to, LONGLONG(left.size()));
    if (to - from < 2) return s;
    double sum = 0;
    int flips = 0;
    for (LONGLONG i = from; i < to; ++i) {
        sum += double(left[size_t(i)]) * left[size_t(i)];
        if (i > from && (left[size_t(i)] < 0) != (left[size_t(i - 1)] < 0)) ++flips;
    }
    s.rms = std::sqrt(sum / double(to - from));
    s.crossings = flips * 44100.0 / double(to - from);
    return s;
}

// Chasing on, time code from 00:00:02:00 starts the transport (under sync) near the code's
// time and it keeps with the code while the code runs, the view's play cursor with it; when
// the code stops, the transport stops after it has run free a while, where the code would
// have been, and listens again, so that code from 00:00:10:00 starts it there. The card's
// clock moves at real time meanwhile, and what it plays is the project at the code's time:
// T0's sine (220 Hz) in the even seconds and T1's square (110 Hz) in the odd ones up to 7 s.
TEST_F(Chase, IncomingTimeCodeStartsTheTransportAtItsTimeAndStopsItWhenItEnds) {
    TimeCodeSender code;
    ASSERT_TRUE(code.Ok());
    ASSERT_TRUE(Key(VK_F7, false, true));
    ASSERT_TRUE(TransportUI_IsChasingSync());
    ASSERT_TRUE(TransportUI_GetStatus() & 0x70000) << "listening";
    ASSERT_FALSE(Transport_IsPlaying());

    // Where the card had played to (capture frames) at a time of the code, noted as it moves.
    struct Mark {
        LONGLONG frame;
        LONGLONG code;
    };
    std::vector<Mark> marks;
    const auto capturedFrames = [] {
        WAVEFORMATEX f{};
        if (!VirtualAudio_CaptureFormat(&f) || !f.nBlockAlign) return LONGLONG(0);
        return LONGLONG(VirtualAudio_ReadCapture(0, nullptr, 0) / f.nBlockAlign);
    };
    const auto frameAt = [&](LONGLONG codeTime) {
        const Mark* near = nullptr;
        for (const Mark& m : marks)
            if (!near || std::llabs(m.code - codeTime) < std::llabs(near->code - codeTime)) near = &m;
        return near ? near->frame + (codeTime - near->code) * 44100 / 10000000 : 0;
    };
    // The card moves on at real time until `enough` (or 30 s), its clock running on from one
    // call to the next.
    const auto cardStart = std::chrono::steady_clock::now();
    LONGLONG moved = 0;
    const auto runUntil = [&](const std::function<bool()>& enough) {
        const auto began = std::chrono::steady_clock::now();
        while (!enough()) {
            const auto now = std::chrono::steady_clock::now();
            if (now - began > std::chrono::seconds(30)) return false;
            const LONGLONG due =
                std::chrono::duration_cast<std::chrono::microseconds>(now - cardStart).count() * 44100 / 1000000;
            const LONGLONG before = moved;
            for (; moved + LONGLONG(kBlock) <= due; moved += kBlock) VirtualAudio_Advance(kBlock);
            if (moved != before) marks.push_back({capturedFrames(), code.Now()});
            kwtest::PumpMessages();
            // The program's own wait, which runs the position tick when it is due.
            if (TransportUI_IsPositionTickInstalled())
                App_WaitForMessage();
            else
                Sleep(2);
        }
        return true;
    };
    const LONGLONG second = 10000000;
    const auto codeAt = [&](LONGLONG frame) {
        const Mark* near = nullptr;
        for (const Mark& m : marks)
            if (!near || std::llabs(m.frame - frame) < std::llabs(near->frame - frame)) near = &m;
        return near ? near->code + (frame - near->frame) * 10000000 / 44100 : 0;
    };
    // What the card played while the transport chased from `playing` to `stopped` (times of
    // the code): silence while the start delay runs, then the project at the code's time. It
    // is looked at in 0.2 s stretches at least 0.35 s from the start, the stop and any edge of
    // the material, so that a loaded machine's lag cannot move a stretch into its neighbour;
    // the end of the material (7 s), when play got past it, is where the sound ends, within a
    // quarter of a second.
    const auto expectTheProjectAtTheCodesTime = [&](LONGLONG playing, LONGLONG stopped) {
        const std::vector<float> left = CapturedLeft();
        const LONGLONG last = std::min<LONGLONG>(frameAt(stopped), LONGLONG(left.size()));
        LONGLONG first = std::max<LONGLONG>(frameAt(playing), 0), end = last;
        while (first < last && std::fabs(left[size_t(first)]) < 1e-3f) ++first;
        ASSERT_LT(first, last) << "the chased play was silent";
        while (end > first && std::fabs(left[size_t(end - 1)]) < 1e-3f) --end;
        const LONGLONG heardFrom = codeAt(first);
        EXPECT_GE(heardFrom, playing + second / 2) << "the start delay is heard as silence";
        EXPECT_LE(heardFrom, playing + 3 * second);
        if (stopped > 15 * second / 2) {
            EXPECT_NEAR(double(codeAt(end)), double(7 * second), 0.25 * second) << "the material ends at 7 s";
        }
        const LONGLONG margin = 35 * second / 100, half = second / 10;
        int looked = 0;
        for (LONGLONG at = second / 2; at < stopped; at += second) {
            if (at - margin < heardFrom || at + margin > stopped) continue;
            SCOPED_TRACE("at the code's " + std::to_string(double(at) / second) + " s");
            const Stretch heard = Measure(left, frameAt(at - half), frameAt(at + half));
            ++looked;
            if (at >= 7 * second) {
                EXPECT_LT(heard.rms, 1e-4) << "past the material";
                continue;
            }
            EXPECT_GT(heard.rms, 0.01);
            if ((at / second) % 2 == 0)
                EXPECT_NEAR(heard.crossings, 440, 80) << "T0's sine";
            else
                EXPECT_NEAR(heard.crossings, 220, 50) << "T1's square";
        }
        EXPECT_GE(looked, 2);
    };
    for (int from : {2, 10}) {
        SCOPED_TRACE("code from " + std::to_string(from) + " s");
        code.Start(from);
        ASSERT_TRUE(runUntil([] { return Transport_IsPlaying() != FALSE; })) << "status " << std::hex << TransportUI_GetStatus();
        const LONGLONG playingFrom = code.Now();
        const LONGLONG startedAt = Transport_GetPosEx(0);
        // It starts ahead of the code at its time (the lead it locates by), within the lead.
        EXPECT_GE(startedAt, from * second);
        EXPECT_LE(startedAt, code.Now() + 3 * second);
        // From a second and a half after the code reached the start, the two run together (three
        // looks half a second apart), the main view's play cursor with them.
        ASSERT_TRUE(runUntil([&] { return code.Now() > startedAt + 3 * second / 2; }));
        for (int look = 0; look < 3; ++look) {
            if (look) {
                const LONGLONG next = code.Now() + second / 2;
                ASSERT_TRUE(runUntil([&] { return code.Now() > next; }));
            }
            EXPECT_TRUE(TransportUI_GetStatus() & 0x40000) << "running under sync";
            ASSERT_TRUE(Transport_IsPlaying());
            const LONGLONG at = Transport_GetPosEx(0);
            EXPECT_NEAR(double(at), double(code.Now()), 0.25 * second) << look;
            EXPECT_NEAR(double(TempoMap_TickToTime(&p->tempoMap, view->playPos)), double(at), 0.5 * second) << look;
        }

        // The code stops: the transport runs free for the free-wheel time (2 s) before it
        // stops, and still chases.
        code.Stop();
        const LONGLONG ended = code.Now();
        ASSERT_TRUE(runUntil([] { return Transport_IsPlaying() == FALSE; }));
        const LONGLONG stoppedAt = code.Now();
        const LONGLONG ranFree = stoppedAt - ended;
        EXPECT_GE(ranFree, 3 * second / 2);
        EXPECT_LE(ranFree, 8 * second);
        // Play ran on at the card's pace: it stopped where the code would have been.
        EXPECT_NEAR(double(Transport_GetPos()), double(stoppedAt), 0.5 * second);

        if (from == 2) expectTheProjectAtTheCodesTime(playingFrom, stoppedAt);
        EXPECT_TRUE(TransportUI_IsChasingSync());
        ASSERT_TRUE(runUntil([] { return (TransportUI_GetStatus() & 0x10000) != 0; })) << "listening again";
    }
    // Chasing off: nothing listens.
    ASSERT_TRUE(Key(VK_F7, false, true));
    EXPECT_FALSE(TransportUI_GetStatus() & 0x70000);
    EXPECT_FALSE(TransportUI_IsChasingSync());
}

}  // namespace
