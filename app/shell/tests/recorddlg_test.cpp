// Recording from the running program: Ctrl+R on the timeline opens the record dialog over the
// virtual sound card (its input a 1 kHz sine, its clock moved by the test); a take recorded from
// the project start becomes a file that independent tools read as the sine, sample for sample,
// and a beat-mapped track with one event, all undone by one Undo. A take the transport ends on
// its own (a hold while recording) ends as Stop ends it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/record/recorddlg.h"
#include "app/render/mixer/busedit.h"
#include "app/shell/shell.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/tests/midifakes.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/metric.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/files.h"
#include "platform/mmmidi.h"
#include "platform/mmvirtual.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kTakeBeat = 24576;
constexpr DWORD kTakeFrames = 88200;

// Sample i of the virtual card's sine input, as the card hands it out at 16 bits.
int16_t SineSample(LONGLONG frame) {
    const double phase = std::fmod(double(frame) * 1000.0 / 44100.0, 1.0);
    const int32_t v = int32_t(std::lround(std::sin(phase * 2.0 * M_PI) * 0.5 * 2147483647.0));
    return int16_t(uint32_t(v) >> 16);
}

std::vector<char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The flags word of the file's loop chunk ("trel"), or -1 without one.
long long LoopChunkFlags(const std::string& path) {
    const std::vector<char> bytes = ReadBytes(path);
    for (size_t at = 12; at + 12 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::string(bytes.data() + at, 4) == "trel") {
            uint32_t flags = 0;
            std::memcpy(&flags, bytes.data() + at + 8, 4);
            return flags;
        }
        at += 8 + size + (size & 1);
    }
    return -1;
}

std::vector<int16_t> ReadPcm16(const std::string& path, int* channels, int* rate) {
    const std::vector<char> bytes = ReadBytes(path);
    std::vector<int16_t> samples;
    // Walk the chunks to "fmt " and "data".
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const std::string id(bytes.data() + at, 4);
        if (id == "fmt " && at + 16 <= bytes.size()) {
            uint16_t ch = 0;
            uint32_t r = 0;
            std::memcpy(&ch, bytes.data() + at + 10, 2);
            std::memcpy(&r, bytes.data() + at + 12, 4);
            *channels = ch;
            *rate = int(r);
        } else if (id == "data") {
            const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
            samples.resize(n);
            std::memcpy(samples.data(), bytes.data() + at + 8, n * 2);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

class RecordWindow : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(
            VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no;input=sine:1000"));
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        folder = kwtest::MakeTempDir("takes") + "/";
        Project_SetRecordFolder(p, folder.c_str());
        Prefs_Get()->defaultRecordType = 0;
        Prefs_Get()->setting10245 = 1;  // monitor the input
        Prefs_Get()->setting10246 = 1;  // beat-mapped tracks
        view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        if (HWND d = RecordDlg_GetWindow()) DestroyWindow(d);
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
    }
    HWND OpenWithCtrlR() {
        SetFocus(view->hwnd);
        kwplat::WinInjectKey(VK_CONTROL, true, time_ += 5);
        kwplat::WinInjectKey('R', true, time_ += 5);
        kwplat::WinInjectKey('R', false, time_ += 5);
        kwplat::WinInjectKey(VK_CONTROL, false, time_ += 5);
        EXPECT_TRUE(shelltest::PumpUntil([] { return RecordDlg_IsOpen() != FALSE; }));
        return RecordDlg_GetWindow();
    }
    static std::string Text(HWND dialog, int id) {
        char text[MAX_PATH] = {};
        GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }
    static void Click(HWND dialog, int id) {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }
    // Moves the card's clock on, a block at a time, with the program's messages in between.
    static void Advance(DWORD frames) {
        for (DWORD done = 0; done < frames; done += 441) {
            VirtualAudio_Advance(441);
            kwtest::PumpMessages();
        }
    }
    // Records `frames` frames from the project start and stops with the Start/Stop button.
    void RecordTake(HWND dialog, DWORD frames) {
        CheckRadioButton(dialog, KWRECDLG_ATSTART, KWRECDLG_ATPOSITION, KWRECDLG_ATSTART);
        Click(dialog, KWRECDLG_START);
        ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsRecording() != FALSE; }));
        ASSERT_EQ(Text(dialog, KWRECDLG_START), "&Stop");
        Advance(frames);
        // The input's worker hands the card's last block to the take on its own thread: it is
        // given time to do so (on a loaded machine it lags the clock) before Stop.
        for (int i = 0; i < 50; ++i) {
            kwtest::PumpMessages();
            Sleep(10);
        }
        Click(dialog, KWRECDLG_START);
        EXPECT_TRUE(shelltest::PumpUntil([] { return !RecordDlg_IsOpen() && !Transport_IsRecording(); }));
    }

    tKWPROJECT* p = nullptr;
    TrackViewWnd* view = nullptr;
    std::string folder;
    DWORD time_ = 1000;
};

TEST_F(RecordWindow, CtrlROpensTheDialogOnTheCardsInputWithMovingMeters) {
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, KWRECDLG_NAME), "Record Take 1");
    EXPECT_EQ(Text(dialog, KWRECDLG_FOLDER), folder);
    // The card's input through the wave mapper, as stereo.
    EXPECT_EQ(Text(dialog, KWRECDLG_INPUT), "Wave Mapper");
    EXPECT_NE(Text(dialog, KWRECDLG_FREESPACE).find("Megabytes"), std::string::npos);
    EXPECT_EQ(Text(dialog, KWRECDLG_FORMAT), "44100 Hz, 16 Bit");
    // The monitored input moves the meters while the card's clock runs.
    float levels[2] = {};
    auto meterRises = [&] {
        Advance(4410);
        SendMessageA(dialog, WM_RECORDDLG_TICK, 0, 0);
        return RecordDlg_GetMeterLevels(levels) && levels[0] > 0.25f;
    };
    EXPECT_TRUE(shelltest::PumpUntil(meterRises));
    EXPECT_NEAR(levels[0], 0.5f, 0.05f);
    EXPECT_NEAR(levels[1], 0.5f, 0.05f);
    UpdateWindow(dialog);
    EXPECT_TRUE(kwtest::SaveWindowPng(dialog, kwtest::ScreenshotDir("recorddlg") + "/record_dialog.png"));

    // The left mono entry shows nothing on the right meter.
    HWND combo = GetDlgItem(dialog, KWRECDLG_INPUT);
    const LRESULT rows = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    ASSERT_GE(rows, 3);
    SendMessageA(combo, CB_SETCURSEL, 1, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(KWRECDLG_INPUT, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    EXPECT_TRUE(shelltest::PumpUntil(meterRises));
    EXPECT_NEAR(levels[0], 0.5f, 0.05f);
    EXPECT_EQ(levels[1], 0.0f);
    Click(dialog, KWRECDLG_CANCEL);
    EXPECT_FALSE(RecordDlg_IsOpen());

    // With takes 1 and 2 in the folder the proposal moves past them.
    for (const char* name : {"Record Take 1.wav", "Record Take 2.wav"}) std::ofstream(folder + name) << "x";
    dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, KWRECDLG_NAME), "Record Take 3");
}

TEST_F(RecordWindow, ATakeBecomesAFileATrackAndAnEventInOneUndoStep) {
    if (!kwtest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    const std::string name = Text(dialog, KWRECDLG_NAME);
    const std::string path = folder + name + ".wav";
    const LONG tracksBefore = Project_GetTrackCount(p);
    const LONG poolBefore = MediaPool_GetCount(&p->mediaPool);
    ASSERT_NO_FATAL_FAILURE(RecordTake(dialog, kTakeFrames));

    // The file as independent tools read it.
    const std::string probe = kwtest::ToolOutput(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
        kwtest::Quote(path));
    EXPECT_EQ(probe, "pcm_s16le,44100,2");
    // The take ends where the engine stood at Stop: within a card block of the clock's advance.
    const long long soxFrames = std::atoll(kwtest::ToolOutput("soxi -s " + kwtest::Quote(path)).c_str());
    EXPECT_NEAR(double(soxFrames), double(kTakeFrames), 441.0);
    int channels = 0, rate = 0;
    const std::vector<int16_t> samples = ReadPcm16(path, &channels, &rate);
    ASSERT_EQ(samples.size(), size_t(soxFrames) * 2);
    ASSERT_GE(samples.size(), size_t(kTakeFrames - 441) * 2);
    // The sine from wherever the card's input stood when the take began.
    LONGLONG offset = -1;
    for (LONGLONG k = 0; k < 441 && offset < 0; ++k)
        if (SineSample(k) == samples[0] && SineSample(k + 1) == samples[2] && SineSample(k + 2) == samples[4])
            offset = k;
    ASSERT_GE(offset, 0) << "the take does not start on the sine";
    size_t wrong = 0;
    for (size_t i = 0; i < samples.size() / 2; ++i)
        for (int c = 0; c < 2; ++c) wrong += samples[i * 2 + size_t(c)] != SineSample(offset + LONGLONG(i));
    EXPECT_EQ(wrong, 0u);

    // The file's loop information: beat-mapped kind (bits 2 and 3), no one-shot bit.
    const long long flags = LoopChunkFlags(path);
    ASSERT_GE(flags, 0) << "no loop chunk in the take";
    EXPECT_EQ(flags & 0xD, 0xC) << std::hex << flags;
    // The track: named after the take, beat-mapped; one event of 2 s.
    ASSERT_EQ(Project_GetTrackCount(p), tracksBefore + 1);
    tKWTRACK* t = Project_GetTrack(p, tracksBefore);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, name.c_str());
    EXPECT_EQ(t->trackType, KWTRACKTYPE_BEATMAPPED);
    ASSERT_NE(t->media, nullptr);
    ASSERT_EQ(Track_GetEventCount(t), 1);
    const tKWEVENT* e = Track_GetEvent(t, 0);
    EXPECT_EQ(e->start, 0);
    // Four beats at 120 BPM, give or take the card block the take may end short of them (and
    // the tick the conversion of that shorter length rounds down).
    EXPECT_NEAR(double(e->length), double(4 * kTakeBeat), double(kTakeBeat) * 441.0 / 22050.0 + 1.0);
    EXPECT_EQ(MediaPool_GetCount(&p->mediaPool), poolBefore + 1);

    // One Undo takes all of it away; Redo brings it back.
    SendMessageA(frame_, WM_COMMAND, 40200, 0);
    shelltest::PumpUntil([] { return true; });
    EXPECT_EQ(Project_GetTrackCount(p), tracksBefore);
    EXPECT_EQ(MediaPool_GetCount(&p->mediaPool), poolBefore);
    SendMessageA(frame_, WM_COMMAND, 40201, 0);
    shelltest::PumpUntil([] { return true; });
    ASSERT_EQ(Project_GetTrackCount(p), tracksBefore + 1);
    t = Project_GetTrack(p, tracksBefore);
    EXPECT_EQ(Track_GetEventCount(t), 1);
    EXPECT_EQ(MediaPool_GetCount(&p->mediaPool), poolBefore + 1);
}

// The transport stops a take by itself (what a hold of the transport does while recording):
// the dialog keeps the finished take as Stop would and leaves recording, instead of showing
// Stop for a take that is over.
TEST_F(RecordWindow, ATakeTheTransportEndsIsKeptAsByStop) {
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    const std::string path = folder + Text(dialog, KWRECDLG_NAME) + ".wav";
    const LONG tracksBefore = Project_GetTrackCount(p);
    Click(dialog, KWRECDLG_START);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsRecording() != FALSE; }));
    Advance(22050);
    ASSERT_EQ(Transport_StopRec(1, 0, 0), S_OK);
    EXPECT_TRUE(shelltest::PumpUntil([] { return !RecordDlg_IsOpen(); }));
    ASSERT_EQ(Project_GetTrackCount(p), tracksBefore + 1);
    EXPECT_EQ(Track_GetEventCount(Project_GetTrack(p, tracksBefore)), 1);
    // A whole file: its header carries the data written.
    int channels = 0, rate = 0;
    EXPECT_GT(ReadPcm16(path, &channels, &rate).size(), 0u);
    EXPECT_EQ(kwtest::ToolOutput("soxi -c " + kwtest::Quote(path)), "2");
}

// What the dialog says no to, and how a cancelled take is kept or thrown away.
TEST_F(RecordWindow, CancelAsksWhetherToKeepTheTake) {
    struct Case {
        int answer;  // to "Would you like to delete the recorded file?"
        bool kept;
    };
    for (const Case& c : {Case{IDNO, true}, Case{IDYES, false}}) {
        static int answer;
        answer = c.answer;
        App_SetMsgBoxHook(
            [](void*, HWND, const char* text, const char*, unsigned) {
                shelltest::Boxes().emplace_back(text);
                return answer;
            },
            nullptr);
        HWND dialog = OpenWithCtrlR();
        ASSERT_NE(dialog, nullptr);
        const std::string path = folder + Text(dialog, KWRECDLG_NAME) + ".wav";
        const LONG tracksBefore = Project_GetTrackCount(p);
        shelltest::Boxes().clear();
        Click(dialog, KWRECDLG_START);
        ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsRecording() != FALSE; }));
        Advance(22050);
        Click(dialog, KWRECDLG_CANCEL);
        EXPECT_FALSE(RecordDlg_IsOpen());
        ASSERT_EQ(shelltest::Boxes().size(), 1u);
        EXPECT_NE(shelltest::Boxes()[0].find("You have canceled recording."), std::string::npos);
        EXPECT_EQ(Project_GetTrackCount(p), tracksBefore + (c.kept ? 1 : 0)) << c.answer;
        EXPECT_EQ(GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES, c.kept) << c.answer;
    }
}

// How the dialog looks and takes the keyboard: every label fits its control, a record folder
// longer than its field stays on the field's one line (its end shown), the check box without a
// meaning of its own is not shown, and Tab walks the dialog's controls without handing the
// activation to the main window.
TEST_F(RecordWindow, TheDialogFitsItsTextsAndKeepsTheKeyboard) {
    std::string deep = folder + "TREL Takes of the Afternoon Session/";
    CreateDirectoryA(deep.c_str(), nullptr);
    deep += "Second Verse with the Band/";
    CreateDirectoryA(deep.c_str(), nullptr);
    Project_SetRecordFolder(p, deep.c_str());
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    UpdateWindow(dialog);
    EXPECT_TRUE(kwtest::SaveWindowPng(dialog, kwtest::ScreenshotDir("recorddlg") + "/record_dialog_long_folder.png"));

    // Each visible label's text, in its control's font, within the room the control gives it.
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c)) continue;
        char cls[32] = {};
        GetClassNameA(c, cls, sizeof cls);
        const LONG style = GetWindowLongA(c, GWL_STYLE);
        const bool button = std::strcmp(cls, "Button") == 0;
        if (!button && std::strcmp(cls, "Static") != 0) continue;
        if (!button && (style & SS_ELLIPSISMASK)) continue;  // shortened to fit by design
        std::string text = Text(dialog, GetDlgCtrlID(c));
        text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
        if (text.empty()) continue;
        HDC dc = GetDC(c);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0)));
        SIZE extent{};
        GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &extent);
        SelectObject(dc, old);
        ReleaseDC(c, dc);
        RECT r{};
        GetClientRect(c, &r);
        const LONG kind = style & BS_TYPEMASK;
        const bool box = button && kind != BS_PUSHBUTTON && kind != BS_DEFPUSHBUTTON;
        const LONG room = r.right - (box ? 16 : button ? 6 : 0);
        EXPECT_LE(extent.cx, room) << "\"" << text << "\" is cut";
        EXPECT_NE(text, "Second option") << "a placeholder label is shown";
    }
    // The folder on one line: nothing drawn in the field's lowest rows, where a second line
    // would begin.
    HWND field = GetDlgItem(dialog, KWRECDLG_FOLDER);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(field, px, w, h));
    auto dark = [&](int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 3; x < w - 3; ++x) {
                const uint32_t c = px[size_t(y) * size_t(w) + size_t(x)];
                n += ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 200;
            }
        return n;
    };
    EXPECT_GT(dark(2, h - 2), 20) << "the folder is not shown";
    EXPECT_EQ(dark(h - 5, h - 2), 0) << "the folder wraps to a second line";

    // Tab, twice and more, through the program's own message loop step: the focus stays among
    // the dialog's controls, the dialog active.
    auto programPump = [] {
        MSG m;
        for (int i = 0; i < 50; ++i)
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) App_PreTranslateMessage(&m);
    };
    HWND focusSeen[6] = {};
    SetFocus(GetDlgItem(dialog, KWRECDLG_NAME));
    for (HWND& seen : focusSeen) {
        kwplat::WinInjectKey(VK_TAB, true, time_ += 5);
        kwplat::WinInjectKey(VK_TAB, false, time_ += 5);
        programPump();
        seen = GetFocus();
        EXPECT_EQ(GetActiveWindow(), dialog);
        EXPECT_TRUE(seen && IsChild(dialog, seen)) << "Tab took the keyboard out of the dialog";
    }
    EXPECT_NE(focusSeen[0], focusSeen[1]);
}

TEST_F(RecordWindow, StartRefusesATakeItCannotName) {
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    // A name whose file exists.
    std::ofstream(folder + "Mine.wav") << "x";
    SetDlgItemTextA(dialog, KWRECDLG_NAME, "Mine");
    shelltest::Boxes().clear();
    Click(dialog, KWRECDLG_START);
    EXPECT_FALSE(Transport_IsRecording());
    EXPECT_EQ(Text(dialog, KWRECDLG_START), "&Start");
    ASSERT_EQ(shelltest::Boxes().size(), 1u);
    EXPECT_EQ(shelltest::Boxes()[0], "The file " + folder + "Mine.wav already exists.\n\nPlease enter a new name.");

    // A take path past the longest path is refused with the folder's message, never cut.
    std::string deep = folder;
    while (deep.size() < 230) {
        deep += "nested_folder/";
        CreateDirectoryA(deep.c_str(), nullptr);
    }
    Project_SetRecordFolder(p, deep.c_str());
    Click(dialog, KWRECDLG_CANCEL);
    dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    SetDlgItemTextA(dialog, KWRECDLG_NAME, "A name long enough to pass the longest path there is");
    shelltest::Boxes().clear();
    Click(dialog, KWRECDLG_START);
    EXPECT_FALSE(Transport_IsRecording());
    ASSERT_EQ(shelltest::Boxes().size(), 1u);
    EXPECT_EQ(shelltest::Boxes()[0],
              "You cannot record to this directory.  Please select a different location and try again.");

    // An empty name gets a fresh proposal and the take starts under it.
    Project_SetRecordFolder(p, folder.c_str());
    Click(dialog, KWRECDLG_CANCEL);
    dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    SetDlgItemTextA(dialog, KWRECDLG_NAME, "");
    Click(dialog, KWRECDLG_START);
    EXPECT_TRUE(shelltest::PumpUntil([] { return Transport_IsRecording() != FALSE; }));
    EXPECT_EQ(Text(dialog, KWRECDLG_NAME).rfind("Record Take ", 0), 0u) << Text(dialog, KWRECDLG_NAME);
    Advance(4410);
    Click(dialog, KWRECDLG_START);
}

TEST_F(RecordWindow, WithoutMidiInputsTheMidiTypeShowsNoneAndCannotStart) {
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    Click(dialog, KWRECDLG_MIDI);
    EXPECT_EQ(Text(dialog, KWRECDLG_INPUT), "(None)");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, KWRECDLG_START)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, KWRECDLG_INPUT)));
    EXPECT_EQ(Text(dialog, KWRECDLG_FORMATLABEL), "MIDI Thru:");
    Click(dialog, KWRECDLG_AUDIO);
    EXPECT_EQ(Text(dialog, KWRECDLG_INPUT), "Wave Mapper");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, KWRECDLG_START)));
}

// The folder browser of the dialog refuses the program's temporary folders and folders that
// cannot be written, and asks again.
TEST_F(RecordWindow, TheBrowsedFolderMustBeOneToRecordInto) {
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    // A folder no one may write, whoever runs the test.
    const std::string locked = "/proc";
    const std::string good = kwtest::MakeTempDir("goodtakes");
    static std::vector<std::string> picks;
    picks = {App_GetTempFolder(), locked, good};
    static size_t next;
    next = 0;
    // Each time the browser is up, the next folder is typed into its field and chosen.
    const UINT_PTR timer = SetTimer(nullptr, 0, 5, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND browser = GetActiveWindow();
        if (!browser || browser == RecordDlg_GetWindow() || !GetDlgItem(browser, 0x3744) || next >= picks.size()) return;
        SetDlgItemTextA(browser, 0x3744, picks[next++].c_str());
        PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    shelltest::Boxes().clear();
    Click(dialog, KWRECDLG_BROWSE);
    KillTimer(nullptr, timer);
    EXPECT_EQ(next, 3u);
    ASSERT_EQ(shelltest::Boxes().size(), 2u);
    for (const std::string& box : shelltest::Boxes())
        EXPECT_EQ(box, "You cannot record to this directory.  Please select a different location and try again.");
    EXPECT_EQ(Text(dialog, KWRECDLG_FOLDER), good + "/");
    EXPECT_EQ(std::string(Project_GetRecordFolder(p)), good + "/");
}

// An untitled project whose record folder is gone records into its own folder in this
// instance's working folder, never into the process's current folder.
TEST_F(RecordWindow, AnUntitledProjectRecordsIntoItsWorkingFolder) {
    ASSERT_TRUE(p->untitled);
    Project_SetRecordFolder(p, (folder + "gone/").c_str());
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    const std::string shown = Text(dialog, KWRECDLG_FOLDER);
    EXPECT_EQ(shown.rfind(App_GetTempFolder(), 0), 0u) << shown;
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof current, current);
    EXPECT_NE(shown, std::string(current) + "/");
    EXPECT_EQ(GetFileAttributesA(shown.c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

// MIDI takes: the preferences' MIDI page has "Virtual MIDI In" switched on (as stored from an
// earlier run), so the program's mixer records from it; the test plays into "Virtual MIDI Out",
// which the platform loops back into it.
class MidiRecordWindow : public RecordWindow {
protected:
    void SeedSettings() override {
        HKWMETRIC settings = nullptr, key = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
        ASSERT_EQ(KwMetric_OpenSubKey(&key, settings, "MIDI\\Inputs\\Virtual MIDI In"), S_OK);
        const GUID id = {0x5EED0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
        EXPECT_EQ(KwSetMetric(key, 10, 1), S_OK);
        EXPECT_EQ(KwSetMetricBinary(key, 11, &id, sizeof id), S_OK);
        KwMetric_Close(key);
        KwMetric_Close(settings);
    }
    void TearDown() override {
        if (out_) midiOutClose(out_);
        RecordWindow::TearDown();
    }
    static UINT VirtualOut() {
        for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
            MIDIOUTCAPSA caps{};
            if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
                std::strcmp(caps.szPname, "Virtual MIDI Out") == 0)
                return i;
        }
        return 0xFFFFFFFFu;
    }
    HMIDIOUT out_ = nullptr;
};

// One played note (on, then off about a quarter of a second later) and a second note: the take
// is a MIDI file holding them at the times they were played, and a MIDI file track (type 3)
// with one event plays it; one Undo takes track, event and pool entry away.
TEST_F(MidiRecordWindow, AMidiTakeOnTheVirtualPairBecomesAMidiTrackOfThePlayedNotes) {
    if (!kwtest::HaveTool("midicsv")) GTEST_SKIP() << "midicsv is not installed";
    Prefs_Get()->defaultRecordType = 1;  // MIDI, as the dialog last closed
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(IsDlgButtonChecked(dialog, KWRECDLG_MIDI), BST_CHECKED);
    EXPECT_EQ(Text(dialog, KWRECDLG_INPUT), "Virtual MIDI In");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, KWRECDLG_START)));
    EXPECT_EQ(Text(dialog, KWRECDLG_FORMATLABEL), "MIDI Thru:");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, KWRECDLG_THRU)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, KWRECDLG_FORMAT)));
    const std::string name = Text(dialog, KWRECDLG_NAME);
    EXPECT_EQ(name.rfind("Record Take ", 0), 0u) << name;
    UpdateWindow(dialog);
    EXPECT_TRUE(kwtest::SaveWindowPng(dialog, kwtest::ScreenshotDir("recorddlg") + "/record_dialog_midi.png"));
    const std::string path = folder + name + ".mid";
    const LONG tracksBefore = Project_GetTrackCount(p);
    const LONG poolBefore = MediaPool_GetCount(&p->mediaPool);

    ASSERT_EQ(midiOutOpen(&out_, VirtualOut(), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    CheckRadioButton(dialog, KWRECDLG_ATSTART, KWRECDLG_ATPOSITION, KWRECDLG_ATSTART);
    Click(dialog, KWRECDLG_START);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsRecording() != FALSE; }));
    ASSERT_EQ(Text(dialog, KWRECDLG_START), "&Stop");
    // The times around each message bound the stamp it gets.
    using Clock = std::chrono::steady_clock;
    struct Played {
        DWORD message;
        Clock::time_point before, after;
    };
    std::vector<Played> played;
    for (DWORD message : {0x643C90u, 0x003C80u, 0x504090u, 0x004080u}) {
        Played sent{message, Clock::now(), {}};
        ASSERT_EQ(midiOutShortMsg(out_, message), MMSYSERR_NOERROR);
        sent.after = Clock::now();
        played.push_back(sent);
        for (int i = 0; i < 25; ++i) {
            kwtest::PumpMessages();
            Sleep(10);
        }
    }
    Click(dialog, KWRECDLG_START);
    EXPECT_TRUE(shelltest::PumpUntil([] { return !RecordDlg_IsOpen() && !Transport_IsRecording(); }));

    // The file as an independent reader sees it: each note at its tick, velocity as played.
    ASSERT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    const std::string csv = kwtest::ToolOutput("midicsv " + kwtest::Quote(path));
    struct Event {
        long tick;
        std::string kind;
        int note, velocity;
    };
    std::vector<Event> events;
    for (size_t at = 0; at < csv.size();) {
        const size_t end = csv.find('\n', at);
        const std::string line = csv.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? csv.size() : end + 1;
        long track = 0, tick = 0;
        char kind[32] = {};
        int channel = 0, note = 0, velocity = 0;
        if (std::sscanf(line.c_str(), "%ld, %ld, %31[^,], %d, %d, %d", &track, &tick, kind, &channel, &note,
                        &velocity) == 6 &&
            std::string(kind).rfind("Note_", 0) == 0)
            events.push_back({tick, kind, note, velocity});
    }
    ASSERT_EQ(events.size(), 4u) << csv;
    const struct {
        const char* kind;
        int note, velocity;
    } kExpected[] = {{"Note_on_c", 60, 100}, {"Note_off_c", 60, 0}, {"Note_on_c", 64, 80}, {"Note_off_c", 64, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].kind, kExpected[i].kind) << i;
        EXPECT_EQ(events[i].note, kExpected[i].note) << i;
        EXPECT_EQ(events[i].velocity, kExpected[i].velocity) << i;
    }
    // At 120 BPM a millisecond is 49.152 ticks; stamps are whole milliseconds.
    constexpr double kTicksPerMs = 24576.0 / 500.0;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (size_t i = 1; i < 4; ++i) {
        const double gap = double(events[i].tick - events[0].tick) / kTicksPerMs;
        EXPECT_GE(gap, ms(played[i].before - played[0].after) - 1.0) << i;
        EXPECT_LE(gap, ms(played[i].after - played[0].before) + 1.0) << i;
    }
    // The first note comes after the take began, within the time the test took to play it.
    EXPECT_GE(events[0].tick, 0);

    // The track: a MIDI file track named after the take, with one event from the project start
    // at least as long as what was played.
    ASSERT_EQ(Project_GetTrackCount(p), tracksBefore + 1);
    tKWTRACK* t = Project_GetTrack(p, tracksBefore);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, name.c_str());
    EXPECT_EQ(t->kind, KWTRACK_MIDI);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_MIDIFILE);
    ASSERT_NE(t->media, nullptr);
    ASSERT_EQ(Track_GetEventCount(t), 1);
    const tKWEVENT* e = Track_GetEvent(t, 0);
    EXPECT_EQ(e->start, 0);
    EXPECT_GE(e->length, std::max<LONGLONG>(events[3].tick, 0x6000));
    EXPECT_EQ(MediaPool_GetCount(&p->mediaPool), poolBefore + 1);

    SendMessageA(frame_, WM_COMMAND, 40200, 0);
    shelltest::PumpUntil([] { return true; });
    EXPECT_EQ(Project_GetTrackCount(p), tracksBefore);
    EXPECT_EQ(MediaPool_GetCount(&p->mediaPool), poolBefore);
}

// The transport ends a MIDI take on its own (what a hold does while recording): the MIDI engine
// saved the take as the run stopped, and the dialog keeps it as Stop would and closes.
TEST_F(MidiRecordWindow, AMidiTakeTheTransportEndsIsKeptAsByStop) {
    Prefs_Get()->defaultRecordType = 1;
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    const std::string path = folder + Text(dialog, KWRECDLG_NAME) + ".mid";
    const LONG tracksBefore = Project_GetTrackCount(p);
    ASSERT_EQ(midiOutOpen(&out_, VirtualOut(), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Click(dialog, KWRECDLG_START);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsRecording() != FALSE; }));
    ASSERT_EQ(midiOutShortMsg(out_, 0x643C90), MMSYSERR_NOERROR);
    for (int i = 0; i < 10; ++i) {
        kwtest::PumpMessages();
        Sleep(10);
    }
    ASSERT_EQ(Transport_StopRec(1, 0, 0), S_OK);
    EXPECT_TRUE(shelltest::PumpUntil([] { return !RecordDlg_IsOpen(); }));
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(Project_GetTrackCount(p), tracksBefore + 1);
    tKWTRACK* t = Project_GetTrack(p, tracksBefore);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_MIDIFILE);
    EXPECT_EQ(Track_GetEventCount(t), 1);
}

// A MIDI output of the program's mixer that takes thru from "Virtual MIDI In": it hears the
// input as a driver port does (attached to the input while its record switch is on and it is
// not detached) and counts the note-ons it is sent, on whatever thread sends them.
class ThruCatcher final : public FakeMidiPort {
public:
    ThruCatcher(const char* name, IKWMIDIInPort* in) : FakeMidiPort(name), in_(in) {
        SetThruSource(in);
    }
    HRESULT STDMETHODCALLTYPE SetThruDetached(BOOL on) override {
        FakeMidiPort::SetThruDetached(on);
        return on ? in_->DetachThruPort(this) : in_->AttachThruPort(this);
    }
    HRESULT STDMETHODCALLTYPE SendShortMsg(ULONG message, ULONG) override {
        if ((message & 0xF0) == 0x90 && (message & 0x7F0000)) noteOns.fetch_add(1);
        return S_OK;
    }
    void Unhook() { in_->DetachThruPort(this); }
    std::atomic<int> noteOns{0};

private:
    IKWMIDIInPort* in_;
};

// The "MIDI Thru:" list over two outputs linked to the chosen input, the first one on: both are
// listed and the first is chosen; choosing the second switches the first off, and monitoring
// lets what is played into the input reach the chosen output alone, until the Monitor box is
// cleared. Closing the dialog puts both ports back as they were.
class MidiThruWindow : public MidiRecordWindow {
protected:
    void SetUp() override {
        MidiRecordWindow::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_GE(ProjMixer_GetMidiInListCount(p), 1);
        auto* source = static_cast<IKWMixerMIDIOut*>(ProjMixer_GetMidiInListItem(p, 0));
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(source->QueryPort(IID_IKWMIDIInPort, reinterpret_cast<void**>(&in_)), S_OK);
        IKWMixer* mixer = nullptr;
        ASSERT_EQ(Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)), S_OK);
        for (const char* name : {"Thru One", "Thru Two"}) {
            auto* c = new ThruCatcher(name, in_);
            c->AddRef();
            ASSERT_EQ(static_cast<KwMixer*>(mixer)->Midi().AddSynthProxy(static_cast<IKWMIDIOutPort*>(c), nullptr,
                                                                          nullptr),
                      S_OK);
            catchers_.push_back(c);
        }
        mixer->Release();
        // The first is on and hears the input; the second is off.
        catchers_[0]->SetArmed(TRUE);
        catchers_[0]->SetThruDetached(FALSE);
        catchers_[1]->SetThruDetached(TRUE);
    }
    void TearDown() override {
        for (ThruCatcher* c : catchers_) c->Unhook();
        MidiRecordWindow::TearDown();
        for (ThruCatcher* c : catchers_) c->Release();
        if (in_) in_->Release();
    }
    // Plays a note into "Virtual MIDI Out" and gives the input time to pass it on.
    void PlayNote() {
        ASSERT_EQ(midiOutShortMsg(out_, 0x643C90), MMSYSERR_NOERROR);
        ASSERT_EQ(midiOutShortMsg(out_, 0x003C80), MMSYSERR_NOERROR);
    }
    static std::vector<std::string> ComboItems(HWND dialog, int id) {
        std::vector<std::string> items;
        const LRESULT n = SendDlgItemMessageA(dialog, id, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            char text[128] = {};
            SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
            items.push_back(text);
        }
        return items;
    }
    IKWMIDIInPort* in_ = nullptr;
    std::vector<ThruCatcher*> catchers_;
};

TEST_F(MidiThruWindow, TheThruListPicksTheOutputThatHearsTheMonitoredInput) {
    Prefs_Get()->defaultRecordType = 1;
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(Text(dialog, KWRECDLG_INPUT), "Virtual MIDI In");
    EXPECT_EQ(ComboItems(dialog, KWRECDLG_THRU), (std::vector<std::string>{"(None)", "Thru One", "Thru Two"}));
    EXPECT_EQ(Text(dialog, KWRECDLG_THRU), "Thru One");
    ASSERT_EQ(IsDlgButtonChecked(dialog, KWRECDLG_MONITOR), BST_CHECKED);

    // "(None)" switches every output on; the second output chosen: it alone is on.
    const auto choose = [dialog](WPARAM row) {
        SendDlgItemMessageA(dialog, KWRECDLG_THRU, CB_SETCURSEL, row, 0);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(KWRECDLG_THRU, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, KWRECDLG_THRU)));
    };
    choose(0);
    EXPECT_TRUE(catchers_[0]->armed);
    EXPECT_TRUE(catchers_[1]->armed);
    choose(2);
    EXPECT_EQ(Text(dialog, KWRECDLG_THRU), "Thru Two");
    EXPECT_FALSE(catchers_[0]->armed);
    EXPECT_TRUE(catchers_[0]->detached);
    EXPECT_TRUE(catchers_[1]->armed);

    // Monitoring: a note played into the input reaches the chosen output, not the other one.
    ASSERT_EQ(midiOutOpen(&out_, VirtualOut(), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    PlayNote();
    EXPECT_TRUE(shelltest::PumpUntil([this] { return catchers_[1]->noteOns.load() >= 1; }));
    EXPECT_EQ(catchers_[0]->noteOns.load(), 0);

    // The Monitor box cleared: the input is closed and nothing more reaches the output.
    CheckDlgButton(dialog, KWRECDLG_MONITOR, BST_UNCHECKED);
    Click(dialog, KWRECDLG_MONITOR);
    const int heard = catchers_[1]->noteOns.load();
    PlayNote();
    for (int i = 0; i < 30; ++i) {
        kwtest::PumpMessages();
        Sleep(10);
    }
    EXPECT_EQ(catchers_[1]->noteOns.load(), heard);
    // Checked again: heard again.
    CheckDlgButton(dialog, KWRECDLG_MONITOR, BST_CHECKED);
    Click(dialog, KWRECDLG_MONITOR);
    PlayNote();
    EXPECT_TRUE(shelltest::PumpUntil([&] { return catchers_[1]->noteOns.load() > heard; }));

    // Closed: the ports are back as they were listed.
    Click(dialog, KWRECDLG_CANCEL);
    EXPECT_TRUE(shelltest::PumpUntil([] { return !RecordDlg_IsOpen(); }));
    EXPECT_TRUE(catchers_[0]->armed);
    EXPECT_FALSE(catchers_[0]->detached);
    EXPECT_FALSE(catchers_[1]->armed);
}

}  // namespace
