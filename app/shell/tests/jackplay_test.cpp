// The program playing through a JACK server of the test's own, as a user gets there: the
// program starts with its folder's JACK bridge registered by its own start-up, Options >
// Preferences' Audio page chooses the "JACK Audio Connection Kit" device, and Space plays a
// project holding a 10 s 1 kHz sine at 48 kHz. A JACK client of the test's own, wired to the
// program's outputs, records what the server carried: the sine at its level, every frame once,
// in order, for the whole 10 s.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/prefsui/prefspages.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "app/render/mixer/projmixer.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "audiodrvs/asio/tests/asiotest.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/commctrl.h"
#include "platform/controls_list.h"
#include "platform/mmvirtual.h"
#include "platform/prsht.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace jackplay {

constexpr LONGLONG kBeat = 24576;
constexpr long kRate = 48000;
constexpr long kFrames = 10 * kRate;
constexpr int kPeriod = 48;  // 1 kHz at 48 kHz
// The server's period: a long one, so that a loaded machine's program keeps up with it.
constexpr int kServerPeriod = 1024;

// Frame i of the sine, 16-bit (a phase where no sample is 0, so the sound's first frame shows).
int16_t Sine(long i) {
    return int16_t(std::lround(20000.0 * std::sin(2 * M_PI * (i % kPeriod) / kPeriod + 0.3)));
}

bool WriteSineWav(const std::string& path) {
    std::vector<int16_t> samples(size_t(kFrames) * 2);
    for (long i = 0; i < kFrames; ++i) samples[size_t(2 * i)] = samples[size_t(2 * i + 1)] = Sine(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t data = uint32_t(samples.size() * 2), riff = 36 + data, fmtSize = 16, rate = kRate, bytes = kRate * 4;
    const uint16_t pcm = 1, channels = 2, align = 4, bits = 16;
    std::fwrite("RIFF", 1, 4, f);
    std::fwrite(&riff, 4, 1, f);
    std::fwrite("WAVEfmt ", 1, 8, f);
    std::fwrite(&fmtSize, 4, 1, f);
    std::fwrite(&pcm, 2, 1, f);
    std::fwrite(&channels, 2, 1, f);
    std::fwrite(&rate, 4, 1, f);
    std::fwrite(&bytes, 4, 1, f);
    std::fwrite(&align, 2, 1, f);
    std::fwrite(&bits, 2, 1, f);
    std::fwrite("data", 1, 4, f);
    std::fwrite(&data, 4, 1, f);
    const bool ok = std::fwrite(samples.data(), 2, samples.size(), f) == samples.size();
    return std::fclose(f) == 0 && ok;
}

// Runs `look` on the modal window the command opens, once it is active.
std::function<void(HWND)> g_look;
HWND g_frame = nullptr;
bool g_looked = false;
void CALLBACK LookOnce(HWND, UINT, UINT_PTR id, DWORD) {
    HWND box = GetActiveWindow();
    if (g_looked || !box || box == g_frame) return;
    KillTimer(nullptr, id);
    g_looked = true;
    g_look(box);
}

// What the test's client recorded, judged: where the sound starts, the gain it plays the sine
// at, how many frames follow the sine exactly from its first frame on, and the silence after.
struct Heard {
    long start = -1;
    double gain = 0;
    long run = 0;
    long tail = 0;
};

Heard Judge(const asiotest::TestClient& tester) {
    Heard h;
    const std::vector<float>& l = tester.Channel(0);
    const std::vector<float>& r = tester.Channel(1);
    const long n = long(tester.Recorded());
    long at = 0;
    while (at < n && l[size_t(at)] == 0.0f) ++at;
    if (at >= n) return h;
    h.start = at;
    h.gain = double(l[size_t(at)]) / (Sine(0) / 32768.0);
    // Each frame within a hair of the sine at that gain, both sides alike: a gap, a repeat or
    // a frame out of place is off by far more than that.
    const double tolerance = 1e-4;
    while (at + h.run < n && h.run < kFrames) {
        const size_t k = size_t(at + h.run);
        const double want = h.gain * Sine(h.run) / 32768.0;
        if (std::fabs(l[k] - want) > tolerance || std::fabs(r[k] - want) > tolerance) break;
        ++h.run;
    }
    while (at + h.run + h.tail < n && l[size_t(at + h.run + h.tail)] == 0.0f) ++h.tail;
    return h;
}

class JackPlay : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!asiotest::HaveJackd()) GTEST_SKIP() << "jackd is not installed";
        ASSERT_TRUE(server_.Start()) << "the JACK server did not start:\n" << server_.Said();
        // The program's default device is the virtual card, kept quiet.
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card"));
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        g_frame = frame_;
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        // The project at the server's rate, as its properties set it.
        _tmixerprops props{};
        ASSERT_EQ(ProjMixer_CopyMixerProps(p, &props), S_OK);
        props.sampleRate = kRate;
        ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &props, FALSE), S_OK);
        // One one-shot track on the sine's file, its event from the start past the file's end.
        const std::string path = kwtest::MakeTempDir("jackplay") + "/sine.wav";
        ASSERT_TRUE(WriteSineWav(path));
        tKWTRACK* track = nullptr;
        ASSERT_EQ(Project_CreateTrack(&track, p, KWTRACK_AUDIO, -1, "Sine"), S_OK);
        tKWMEDIA* media = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr), S_OK);
        ASSERT_EQ(Cmd_ReplaceTrackMedia(track, media, KWTRACKTYPE_ONESHOT, nullptr, FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
        tKWEVENT* event = nullptr;
        ASSERT_EQ(Event_Create(&event, p, track, 0, 22 * kBeat, 0, FALSE), S_OK);
        Project_UpdateLength(p, TRUE);
        view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
        kwtest::PumpMessages();
    }
    void TearDown() override {
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
        g_frame = nullptr;
    }
    // The bridge's settings, as its user keeps them: the test's server, nothing wired at start.
    void SeedSettings() override {
        asiotest::SetString(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, "server", server_.Name());
        asiotest::SetNumber(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, "connect", 0);
    }
    void Tap(UINT vk) {
        kwplat::WinInjectKey(vk, true, time_ += 5);
        kwplat::WinInjectKey(vk, false, time_ += 5);
        kwtest::PumpMessages();
    }
    // Pumps the program's messages until `done` or `seconds` pass.
    template <class F>
    static bool PumpFor(double seconds, F done) {
        const DWORD until = GetTickCount() + DWORD(seconds * 1000);
        while (!done()) {
            if (LONG(GetTickCount() - until) > 0) return false;
            kwtest::PumpMessages();
            App_FlushUiChanges();
            Sleep(5);
        }
        return true;
    }

    asiotest::JackServer server_{kServerPeriod};
    tKWPROJECT* p = nullptr;
    TrackViewWnd* view = nullptr;
    DWORD time_ = 1000;
};

TEST_F(JackPlay, TheAudioPageChoosesJackAndTheProjectPlaysThroughTheServer) {
    // Options > Preferences, the Audio page: the JACK device chosen, the page looked at, OK.
    std::vector<std::string> types;
    std::string buffer;
    bool saved = false;
    g_looked = false;
    g_look = [&](HWND sheet) {
        // The Audio tab, found by its text.
        HWND tabs = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
        const LRESULT tabCount = tabs ? SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0) : 0;
        for (LRESULT i = 0; i < tabCount; ++i) {
            char text[64] = {};
            TCITEMA item{};
            item.mask = TCIF_TEXT;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(tabs, TCM_GETITEMA, WPARAM(i), LPARAM(&item));
            if (std::string(text) == "Audio") SendMessageA(sheet, PSM_SETCURSEL, WPARAM(i), 0);
        }
        HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        HWND combo = page ? GetDlgItem(page, kPrefsIdDeviceType) : nullptr;
        const LRESULT count = combo ? SendMessageA(combo, CB_GETCOUNT, 0, 0) : 0;
        for (LRESULT i = 0; i < count; ++i) {
            char text[260] = {};
            SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
            types.emplace_back(text);
        }
        const LRESULT jack =
            combo ? SendMessageA(combo, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("JACK Audio Connection Kit")) : -1;
        if (jack >= 0) {
            SendMessageA(combo, CB_SETCURSEL, WPARAM(jack), 0);
            SendMessageA(page, WM_COMMAND, MAKEWPARAM(kPrefsIdDeviceType, CBN_SELCHANGE), LPARAM(combo));
            char text[64] = {};
            GetDlgItemTextA(page, kPrefsIdBufferText, text, sizeof text);
            buffer = text;
            UpdateWindow(sheet);
            saved = kwtest::SaveScreenPng(kwtest::ScreenshotDir("app_shell") + "/trel40_audio_jack.png");
        }
        SendMessageA(sheet, PSM_PRESSBUTTON, jack >= 0 ? PSBTN_OK : PSBTN_CANCEL, 0);
    };
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, LookOnce);
    Command(40591);
    KillTimer(nullptr, timer);
    ASSERT_TRUE(g_looked) << "no Preferences sheet";
    ASSERT_NE(std::find(types.begin(), types.end(), "JACK Audio Connection Kit"), types.end())
        << "the program's start-up did not register the bridge";
    EXPECT_EQ(buffer, "0.021");  // the server's period, 1024 frames at 48 kHz
    EXPECT_TRUE(saved);
    EXPECT_EQ(Prefs_Get()->mixerDriverModel, 3);
    EXPECT_STREQ(Prefs_Get()->mixerDriverModelName, "JACK Audio Connection Kit");

    // The program's client is on the server with its outputs.
    jack_client_t* probe = asiotest::OpenClient(server_.Name(), "probe");
    ASSERT_NE(probe, nullptr);
    const bool ours = PumpFor(10, [&] { return jack_port_by_name(probe, "trel40:out_1") != nullptr; });
    jack_client_close(probe);
    ASSERT_TRUE(ours) << "the program has no client on the server";

    // Played twice at most: a run the server saw late (an xrun skips a period whoever is to
    // blame) is played again, and the second is judged with what an xrun can do.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        asiotest::TestClient tester(server_.Name(), size_t(kRate) * 14);
        ASSERT_TRUE(tester.Ok());
        ASSERT_TRUE(tester.Wire(true));
        SetFocus(view->hwnd);
        TrackView_SetSelection(view, 0, 0, 0);
        tester.Record(true);
        Tap(VK_SPACE);
        ASSERT_TRUE(PumpFor(10, [] { return Transport_IsPlaying() != FALSE; }));
        // The 10 s and a little more, as the server's clock gives them.
        long start = 0;
        const bool whole = PumpFor(30, [&] {
            const long n = long(tester.Recorded());
            while (start < n && tester.Channel(0)[size_t(start)] == 0.0f) ++start;
            return start < n && n >= start + kFrames + kRate / 4;
        });
        tester.Record(false);
        Tap(VK_SPACE);
        EXPECT_TRUE(PumpFor(10, [] { return !Transport_IsPlaying(); }));
        ASSERT_TRUE(whole) << "the sound did not last 10 s: " << tester.Recorded() << " frames recorded";
        const Heard h = Judge(tester);
        const int xruns = tester.Xruns();
        if (xruns && h.run < kFrames && attempt < 2) continue;
        if (xruns) {
            EXPECT_GE(h.run, kServerPeriod) << "nothing heard in order";
            break;
        }
        // The level: a new track's volume is -6 dB, so the file's samples come at half their
        // level.
        EXPECT_NEAR(h.gain, 0.5, 1e-6);
        // Every frame of the 10 s once and in order (the frequency with it: 48 frames a
        // period), then silence.
        EXPECT_EQ(h.run, kFrames) << "a gap, a repeat or a wrong frame at frame " << h.run << " (gain " << h.gain
                                  << ")";
        EXPECT_GE(h.tail, kRate / 8) << "the end is not followed by silence";
        break;
    }
}

}  // namespace jackplay
