// What play plays is what every render writes: a two-bar MIDI file (written here byte by byte,
// with its tempo event) dropped into the main view becomes a MIDI track on the built-in soft
// synth, is painted with the draw tool over eight bars, and is played on the virtual card; its
// notes must sound in every bar of the play (the painted event repeats the file), and in every
// bar of Render As (through its dialog), Render to New Track and the CD burned to the disc-image
// drive, each about as loud as the play in that bar. A cancelled Insert > Assignable FX leaves the
// project rendering as it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/view_services.h"
#include "app/shell/openlist.h"
#include "app/shell/tests/mouseeditrig.h"
#include "app/shell/tests/roadrig.h"
#include "app/shell/tvdrop.h"
#include "app/trackview/trackview.h"
#include "cddrvs/kwcdx/kwcdx.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/commdlg.h"
#include "platform/dmusic.h"
#include "platform/mmvirtual.h"
#include "platform/winsys.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/rtalloc.h"
#include "testing/tools.h"

// Named: the folder's tests share unity batches.
namespace midirendertest {

using mainviewtest::kBeat;

constexpr int kBars = 8;
constexpr double kBpm = 240.0;  // the project's tempo: eight bars are eight seconds
constexpr UINT kCmdRenderAs = 40105;
constexpr UINT kCmdRenderToNewTrack = 42900;
constexpr UINT kCmdBurnCd = 50703;
constexpr UINT kCmdAssignableFx = 40599;

// Appends a variable-length quantity.
void Vlq(std::vector<unsigned char>* out, uint32_t v) {
    unsigned char bytes[5];
    int n = 0;
    bytes[n++] = v & 0x7F;
    while (v >>= 7) bytes[n++] = 0x80 | (v & 0x7F);
    while (n) out->push_back(bytes[--n]);
}

// A format-0 file of two 4/4 bars at 480 ticks a beat with a tempo event (120 BPM, which the
// project's own tempo overrides): an eighth-note on every beat, C E G C over and over, and the
// track's end at the second bar's end.
bool WriteTwoBarTune(const std::string& path) {
    std::vector<unsigned char> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    const unsigned char keys[4] = {60, 64, 67, 72};
    for (int beat = 0; beat < 8; ++beat) {
        Vlq(&track, beat ? 240 : 0);
        track.insert(track.end(), {0x90, keys[beat % 4], 0x64});
        Vlq(&track, 240);
        track.insert(track.end(), {0x80, keys[beat % 4], 0x40});
    }
    Vlq(&track, 240);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const uint32_t size = uint32_t(track.size());
    file.insert(file.end(), {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                             static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)});
    file.insert(file.end(), track.begin(), track.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// 16-bit stereo PCM (a disc image's track) as the rig's float samples.
roadtest::Wav FromPcm(const std::string& pcm, int rate) {
    roadtest::Wav w;
    w.rate = rate;
    w.channels = 2;
    w.samples.resize(pcm.size() / 2);
    for (size_t i = 0; i < w.samples.size(); ++i) {
        int16_t v = 0;
        std::memcpy(&v, pcm.data() + 2 * i, 2);
        w.samples[i] = v / 32768.0f;
    }
    return w;
}

// The RMS level of each bar, the bars counted from the first sound (the first note starts the
// first bar).
std::vector<double> BarLevels(const roadtest::Wav& w, int bars) {
    std::vector<double> out;
    const size_t bar = size_t(std::lround(4 * 60.0 / kBpm * w.rate));
    const size_t first = roadtest::FirstSound(w);
    for (int b = 0; b < bars; ++b) out.push_back(roadtest::Rms(w, first + size_t(b) * bar, bar));
    return out;
}

std::string Levels(const std::vector<double>& v) {
    std::string s;
    for (double x : v) s += " " + std::to_string(20 * std::log10(std::max(x, 1e-9))) + " dB";
    return s;
}

// Every bar of `heard` sounds, within 3 dB of the same bar of the play.
void ExpectBarsLikeThePlay(const roadtest::Wav& heard, const std::vector<double>& play, const char* what) {
    ASSERT_GT(heard.Frames(), 0u) << what;
    const std::vector<double> got = BarLevels(heard, int(play.size()));
    for (size_t b = 0; b < play.size(); ++b) {
        EXPECT_GT(got[b], play[b] / std::sqrt(2.0)) << what << ", bar " << b + 1 << ":" << Levels(got)
                                                    << "; play:" << Levels(play);
        EXPECT_LT(got[b], play[b] * std::sqrt(2.0)) << what << ", bar " << b + 1 << ":" << Levels(got)
                                                    << "; play:" << Levels(play);
    }
}

std::string g_typeChosen;

class MidiRender : public mainviewtest::MouseEdit {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        ASSERT_TRUE(DirectMusic_Configure("soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2;reverb=no;chorus=no"));
        disc_ = kwtest::MakeTempDir("midirender-cd");
        setenv("VANTOREL_VIRTUAL_CD", ("folder=" + disc_ + ";capacity=80;blank=yes").c_str(), 1);
        KwCdiImage_Reset();
        MouseEdit::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        Prefs_Get()->closeRenderDialogOnComplete = TRUE;
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, LONG(std::lround(60e6 / kBpm)), KW_KEY_NONE, 4u | (4u << 16)), S_OK);
    }
    void TearDown() override {
        cdtest::StopScript();
        OpenList_Free(list_);
        MouseEdit::TearDown();
        VirtualAudio_Configure("");
        DirectMusic_Configure(nullptr);
        KwCdiImage_Reset();
        unsetenv("VANTOREL_VIRTUAL_CD");
    }

    // The tune dropped at the top of the emptied track area: one MIDI track on the synth bus.
    void DropTune() {
        {
            ProjectWriteLock lock(p);
            for (int i = 2; i >= 0; --i) Project_RemoveTrack(p, tracks[i], TRUE);
        }
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        kwtest::PumpMessages();
        const std::string path = dir_ + "/Two Bars.mid";
        ASSERT_TRUE(WriteTwoBarTune(path));
        POINT at{TrackView_TimeToX(view, 0) + 3, 40};
        ClientToScreen(hwnd, &at);
        OpenList_AddFile(&list_, path.c_str());
        EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropOver), kTvDropTaken);
        EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropLeft), 1);
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        ASSERT_EQ(Project_GetTrackCount(p), 1);
        tune_ = Project_GetTrack(p, 0);
        ASSERT_EQ(tune_->kind, KWTRACK_MIDI);
        Track_DeleteAllEvents(p, tune_);
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        Pump();
    }

    // A sox-made WAV shorter than the shortest file the preferences open as a loop (and not
    // long enough for the Beatmapper), dropped at the top of the emptied track area: a one-shot
    // track whose event reads the file as it plays.
    void DropOneShot() {
        AppPrefs* prefs = Prefs_Get();
        const auto keptMinimum = prefs->loopOpenMinimum, keptMaximum = prefs->loopOpenMaximum;
        prefs->loopOpenMinimum = 40000;
        prefs->loopOpenMaximum = 60000;
        struct Restore {
            AppPrefs* prefs;
            decltype(keptMinimum) minimum, maximum;
            ~Restore() {
                prefs->loopOpenMinimum = minimum;
                prefs->loopOpenMaximum = maximum;
            }
        } restore{prefs, keptMinimum, keptMaximum};
        {
            ProjectWriteLock lock(p);
            for (int i = 2; i >= 0; --i) Project_RemoveTrack(p, tracks[i], TRUE);
        }
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        kwtest::PumpMessages();
        const std::string path = dir_ + "/Long Take.wav";
        ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", "synth 32 sine 330 gain -6"));
        POINT at{TrackView_TimeToX(view, 0) + 3, 40};
        ClientToScreen(hwnd, &at);
        OpenList_AddFile(&list_, path.c_str());
        EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropOver), kTvDropTaken);
        EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropLeft), 1);
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        ASSERT_EQ(Project_GetTrackCount(p), 1);
        tKWTRACK* t = Project_GetTrack(p, 0);
        ASSERT_EQ(t->kind, KWTRACK_AUDIO);
        ASSERT_EQ(t->trackType, KWTRACKTYPE_ONESHOT);
        // Painted with the draw tool from the start: one event, the file from its beginning.
        TrackView_SetScrollPosition(view, 0, 4 * 4 * kBeat, 1);
        Pump();
        TrackView_SetEditTool(view, KWTV_TOOL_DRAW);
        const int x0 = TrackView_TimeToX(view, 0) + 1, x1 = TrackView_TimeToX(view, 2 * 4 * kBeat);
        const int y = LaneY(0);
        Later();
        MoveTo(x0, y);
        Button(0, true, x0, y);
        MoveTo(x1, y);
        Button(0, false, x1, y);
        TrackView_SetEditTool(view, KWTV_TOOL_TIMESELECT);
        ASSERT_GE(Track_GetEventCount(t), 1);
        ASSERT_EQ(Track_GetEvent(t, 0)->start, 0);
        Project_UpdateLength(p, TRUE);
        // Zoomed out as the program starts (some sixty bars across): the lane draws the file's
        // peaks, built by now, and reads none of its audio.
        TrackView_SetScrollPosition(view, 0, 64 * 4 * kBeat, 1);
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        Pump();
    }

    // The draw tool dragged along the tune's lane from the start over `bars` bars.
    void PaintBars(int bars) {
        TrackView_SetScrollPosition(view, 0, LONGLONG(bars + 2) * 4 * kBeat, 1);
        Pump();
        TrackView_SetEditTool(view, KWTV_TOOL_DRAW);
        const int x0 = TrackView_TimeToX(view, 0) + 1;
        const int x1 = TrackView_TimeToX(view, LONGLONG(bars) * 4 * kBeat);
        const int y = LaneY(0);
        Later();
        MoveTo(x0, y);
        Button(0, true, x0, y);
        for (int x = x0 + 10; x < x1; x += 40) MoveTo(x, y);
        MoveTo(x1, y);
        Button(0, false, x1, y);
        TrackView_SetEditTool(view, KWTV_TOOL_TIMESELECT);
        ASSERT_EQ(Track_GetEventCount(tune_), 1);
        EXPECT_EQ(Track_GetEvent(tune_, 0)->start, 0);
        ASSERT_EQ(Event_GetLengthTicks(Track_GetEvent(tune_, 0)), LONGLONG(bars) * 4 * kBeat);
        Project_UpdateLength(p, TRUE);
        Pump();
    }

    // Play from the start with the space bar for `seconds`, the card's clock moved a block at a
    // time once the card has the block: what the card heard from the transport's frame 0.
    void Play(double seconds, roadtest::Wav* heard) {
        SetFocus(hwnd);
        TrackView_SetSelection(view, 0, 0, 0);
        Tap(VK_SPACE);
        ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
        WAVEFORMATEX format{};
        ASSERT_TRUE(VirtualAudio_CaptureFormat(&format));
        ASSERT_EQ(format.nBlockAlign, 4);
        const LONGLONG frames = LONGLONG(seconds * format.nSamplesPerSec);
        IKWMixer* mixer = nullptr;
        ASSERT_EQ(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)), S_OK);
        ASSERT_FALSE(static_cast<KwMixer*>(mixer)->HardwareBuses().empty());
        KwHardwareBus* card = static_cast<KwMixer*>(mixer)->HardwareBuses()[0];
        LONGLONG lead = -1;
        for (LONGLONG played = 0; played < frames; played += 512) {
            bool pulled = false;
            for (int i = 0; i < 20000 && !pulled; ++i) {
                pulled = card->ReadPosition() >= played + 512;
                if (!pulled) Sleep(1);
            }
            ASSERT_TRUE(pulled) << played;
            if (played == 8192) {
                // Where the transport's frame 0 is in the capture: the frames the card played
                // less the mix position it says it plays.
                LONGLONG playing = 0;
                ASSERT_EQ(card->GetPlayPosition(&playing), S_OK);
                lead = LONGLONG(VirtualAudio_ReadCapture(0, nullptr, 0) / 4) - playing;
            }
            kwtest::PumpMessages();
            VirtualAudio_Advance(512);
        }
        mixer->Release();
        ASSERT_GE(lead, 0);
        Tap(VK_SPACE);
        EXPECT_TRUE(shelltest::PumpUntil([] {
            VirtualAudio_Advance(512);
            return !Transport_IsPlaying();
        }));
        std::vector<int16_t> pcm((VirtualAudio_ReadCapture(0, nullptr, 0) - size_t(lead) * 4) / 2, 0);
        VirtualAudio_ReadCapture(size_t(lead) * 4, pcm.data(), pcm.size() * 2);
        heard->rate = int(format.nSamplesPerSec);
        heard->channels = 2;
        heard->samples.clear();
        for (int16_t v : pcm) heard->samples.push_back(v / 32768.0f);
    }

    // File > Render As, the WAV type chosen, the name typed into its dialog and Enter.
    void RenderAs(const std::string& target) {
        cdtest::Script({
            [] {},
            [] {
                // The WAV type among the dialog's types.
                HWND d = GetActiveWindow();
                HWND types = GetDlgItem(d, cmb1);
                const int n = int(SendMessageA(types, CB_GETCOUNT, 0, 0));
                const int current = int(SendMessageA(types, CB_GETCURSEL, 0, 0));
                for (int i = 0; i < n; ++i) {
                    char text[260] = "";
                    SendMessageA(types, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
                    if (!std::strstr(text, "(*.wav)")) continue;
                    // Arrowed to, as the user does.
                    SetFocus(types);
                    for (int k = current; k < i; ++k) cdtest::Keys({VK_DOWN});
                    for (int k = current; k > i; --k) cdtest::Keys({VK_UP});
                    break;
                }
            },
            [] {},
            [target] {
                HWND d = GetActiveWindow();
                char text[260] = "";
                GetDlgItemTextA(d, cmb1, text, sizeof text);
                g_typeChosen = text;
                SetDlgItemTextA(d, edt1, target.c_str());
                SetFocus(GetDlgItem(d, edt1));
                cdtest::Keys({VK_RETURN});
            },
        });
        Command(kCmdRenderAs);
        cdtest::StopScript();
        EXPECT_FALSE(cdtest::g_gaveUp);
        EXPECT_EQ(g_typeChosen, "Wave (*.wav)");
        ASSERT_TRUE(shelltest::PumpUntil([&] { return std::ifstream(target).good() && !BgOps_IsBusy(); }))
            << "no render";
        cdtest::StopScript();
        BgOps_WaitUntilIdle();
        for (const std::string& box : shelltest::Boxes()) ADD_FAILURE() << "a box: " << box;
    }

    // Render to New Track with the proposed name: the new track's file.
    std::string RenderToNewTrack() {
        const LONG before = Project_GetTrackCount(p);
        cdtest::Script({[] {}, [] { cdtest::Keys({VK_RETURN}); }});
        Command(kCmdRenderToNewTrack);
        cdtest::StopScript();
        BgOps_WaitUntilIdle();
        EXPECT_TRUE(shelltest::PumpUntil([&] { return Project_GetTrackCount(p) == before + 1; }));
        BgOps_WaitUntilIdle();
        tKWTRACK* t = Project_GetTrack(p, before);
        return t && t->media ? Media_GetFileName(t->media) : std::string();
    }

    // Tools > Burn Track-at-Once Audio CD on the disc-image drive: the disc's audio.
    std::string BurnCd() {
        SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
            HWND dlg = FindWindowA(nullptr, "Burn Track-at-Once Audio CD");
            if (!dlg) return;
            KillTimer(nullptr, id);
            SendDlgItemMessageA(dlg, 204, CB_SETCURSEL, 0, 0);
            SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(204, CBN_SELCHANGE), LPARAM(GetDlgItem(dlg, 204)));
            CheckDlgButton(dlg, 215, BST_UNCHECKED);
            SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(215, BN_CLICKED), LPARAM(GetDlgItem(dlg, 215)));
            kwtest::PumpMessages();
            SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), LPARAM(GetDlgItem(dlg, 1)));
            kwtest::PumpMessages();
            if (IsWindow(dlg)) SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), 0);
        });
        Command(kCmdBurnCd);
        // The one box says the burn finished.
        for (const std::string& box : shelltest::Boxes())
            if (box != "The disc was burned.") ADD_FAILURE() << "a box: " << box;
        return ReadAll(disc_ + "/disc.bin");
    }

    OpenList* list_ = nullptr;
    tKWTRACK* tune_ = nullptr;
    std::string disc_;
};

// The painted event repeats the two-bar file: every one of its eight bars sounds in the play,
// the repeats as loud as the first pass.
TEST_F(MidiRender, APaintedMidiEventSoundsInEveryBarOfThePlay) {
    ASSERT_NO_FATAL_FAILURE(DropTune());
    ASSERT_NO_FATAL_FAILURE(PaintBars(kBars));
    roadtest::Wav play;
    ASSERT_NO_FATAL_FAILURE(Play(kBars * 4 * 60.0 / kBpm + 0.5, &play));
    const std::vector<double> bars = BarLevels(play, kBars);
    ASSERT_GT(bars[0], 0.003) << "the first bar is silent:" << Levels(bars);
    for (int b = 1; b < kBars; ++b)
        EXPECT_GT(bars[b], bars[0] / 2) << "bar " << b + 1 << " of the play:" << Levels(bars);
}

// Render As (WAV, through its dialog), Render to New Track and the burned disc hold the notes
// of every bar as the play does.
TEST_F(MidiRender, EveryRenderHoldsTheSoftSynthsNotesAsThePlayDoes) {
    ASSERT_NO_FATAL_FAILURE(DropTune());
    ASSERT_NO_FATAL_FAILURE(PaintBars(kBars));
    roadtest::Wav play;
    ASSERT_NO_FATAL_FAILURE(Play(kBars * 4 * 60.0 / kBpm + 0.5, &play));
    const std::vector<double> bars = BarLevels(play, kBars);
    ASSERT_GT(bars[0], 0.003) << "the play is silent:" << Levels(bars);

    // The synth's MIDI is filled under the real-time mark in a render too: nothing allocated.
    const long long allocations = kwtest::RealTimeAllocations();
    const std::string target = dir_ + "/Two Bars Render.wav";
    ASSERT_NO_FATAL_FAILURE(RenderAs(target));
    roadtest::Wav rendered;
    ASSERT_TRUE(roadtest::ReadWav(target, &rendered));
    EXPECT_NEAR(double(rendered.Frames()) / rendered.rate, kBars * 4 * 60.0 / kBpm, 0.05);
    ExpectBarsLikeThePlay(rendered, bars, "Render As");

    const std::string file = RenderToNewTrack();
    roadtest::Wav track;
    ASSERT_TRUE(roadtest::ReadWav(file, &track)) << file;
    ExpectBarsLikeThePlay(track, bars, "Render to New Track");

    const std::string disc = BurnCd();
    ASSERT_FALSE(disc.empty());
    ExpectBarsLikeThePlay(FromPcm(disc, 44100), bars, "the burned disc");
    EXPECT_EQ(kwtest::RealTimeAllocations(), allocations);
}

// Insert > Assignable FX with its chooser cancelled, first thing after start-up, adds no bus and
// leaves the renders sounding as the play does: once with the rig's audio loop T0 alone, once
// with the tune on the soft synth, each over two bars.
// What the project holds when the chooser is cancelled: an audio loop (held in memory), the
// soft synth's tune, or a one-shot that reads its file while it plays.
enum class Content { kLoop, kTune, kOneShot };

class CancelledFx : public MidiRender, public ::testing::WithParamInterface<Content> {};

// The chooser's closing hands the activation back to the frame: the program never hears that
// the user left it, so its media files stay open (leaving closes them by default).
TEST_P(CancelledFx, LeavesTheRendersSoundingAsThePlay) {
    if (GetParam() == Content::kTune) {
        ASSERT_NO_FATAL_FAILURE(DropTune());
        ASSERT_NO_FATAL_FAILURE(PaintBars(2));
    } else if (GetParam() == Content::kOneShot) {
        ASSERT_NO_FATAL_FAILURE(DropOneShot());
    } else {
        {
            ProjectWriteLock lock(p);
            for (int i = 2; i >= 1; --i) Project_RemoveTrack(p, tracks[i], TRUE);
        }
        for (int k = 0; k < 4; ++k) Add(0, k * 2 * kBeat, 2 * kBeat);
        Project_UpdateLength(p, TRUE);
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        Pump();
    }

    const LONG buses = p->mixerProps.fxBusCount;
    static bool cancelled;
    cancelled = false;
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        HWND chooser = GetActiveWindow();
        char title[64] = "";
        if (chooser) GetWindowTextA(chooser, title, sizeof title);
        if (std::strncmp(title, "Plug-In Chooser", 15) != 0) return;
        KillTimer(nullptr, id);
        cancelled = true;
        PostMessageA(chooser, WM_COMMAND, IDCANCEL, 0);
    });
    Command(kCmdAssignableFx);
    Pump();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(p->mixerProps.fxBusCount, buses);
    EXPECT_TRUE(g_app.flags & kAppActive) << "closing the chooser left the program inactive";
    if (GetParam() == Content::kOneShot) {
        const tKWMEDIASTREAM* st = Track_FindMediaStream(Project_GetTrack(p, 0), KWSTREAM_AUDIO);
        ASSERT_NE(st, nullptr);
        EXPECT_NE(st->iface, nullptr) << "the one-shot's file was closed";
    }

    const std::string target = dir_ + "/After.wav";
    ASSERT_NO_FATAL_FAILURE(RenderAs(target));
    roadtest::Wav rendered;
    ASSERT_TRUE(roadtest::ReadWav(target, &rendered));
    const std::string file = RenderToNewTrack();
    roadtest::Wav track;
    ASSERT_TRUE(roadtest::ReadWav(file, &track)) << file;
    // The new track is the render's: it plays along from here on, so it goes before the play.
    {
        ProjectWriteLock lock(p);
        Project_RemoveTrack(p, Project_GetTrack(p, Project_GetTrackCount(p) - 1), TRUE);
    }
    Pump();
    roadtest::Wav play;
    ASSERT_NO_FATAL_FAILURE(Play(2 * 4 * 60.0 / kBpm + 0.5, &play));
    const std::vector<double> bars = BarLevels(play, 2);
    ASSERT_GT(bars[0], 0.003) << "the play is silent:" << Levels(bars);
    ExpectBarsLikeThePlay(rendered, bars, "Render As after the cancel");
    ExpectBarsLikeThePlay(track, bars, "Render to New Track after the cancel");
}

// The user leaves the program (its media files close, the preference's default) and comes
// back: the files open again, their streams when first read; every render reads them as play
// does, so the renders sound as the play.
TEST_F(MidiRender, RendersAfterLeavingTheProgramSoundAsThePlay) {
    ASSERT_NO_FATAL_FAILURE(DropOneShot());
    tKWMEDIA* media = Project_GetTrack(p, 0)->media;
    ASSERT_NE(media, nullptr);
    Prefs_Get()->closeMediaWhenInactive = 1;
    Frame_LastTimeStamp = timeGetTime() - 60000;  // the user was away a minute
    kwplat::WinInjectAppActivation(false);
    kwtest::PumpMessages();
    ASSERT_TRUE(media->flags & KWMEDIA_OFFLINE) << "leaving did not let go of the files";
    kwplat::WinInjectAppActivation(true);
    ASSERT_TRUE(shelltest::PumpUntil([&] { return !(media->flags & KWMEDIA_OFFLINE) && !BgOps_IsBusy(); }));
    Pump();

    const std::string target = dir_ + "/Back.wav";
    ASSERT_NO_FATAL_FAILURE(RenderAs(target));
    roadtest::Wav rendered;
    ASSERT_TRUE(roadtest::ReadWav(target, &rendered));
    const std::string file = RenderToNewTrack();
    roadtest::Wav track;
    ASSERT_TRUE(roadtest::ReadWav(file, &track)) << file;
    {
        ProjectWriteLock lock(p);
        Project_RemoveTrack(p, Project_GetTrack(p, Project_GetTrackCount(p) - 1), TRUE);
    }
    Pump();
    roadtest::Wav play;
    ASSERT_NO_FATAL_FAILURE(Play(2 * 4 * 60.0 / kBpm + 0.5, &play));
    const std::vector<double> bars = BarLevels(play, 2);
    ASSERT_GT(bars[0], 0.003) << "the play is silent:" << Levels(bars);
    ExpectBarsLikeThePlay(rendered, bars, "Render As after coming back");
    ExpectBarsLikeThePlay(track, bars, "Render to New Track after coming back");
}

INSTANTIATE_TEST_SUITE_P(MidiRender, CancelledFx, ::testing::Values(Content::kLoop, Content::kTune, Content::kOneShot),
                         [](const ::testing::TestParamInfo<Content>& info) {
                             return std::string(info.param == Content::kTune      ? "TheSoftSynthsTune"
                                                : info.param == Content::kOneShot ? "AOneShot"
                                                                                  : "AnAudioLoop");
                         });

}  // namespace midirendertest
