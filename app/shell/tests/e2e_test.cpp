// The program as a user runs it: the real trel40 on a virtual X display (the SDL back end),
// driven with xdotool at the places its window report gives. Three sox loops come in as a user
// brings them: one named on the command line (/OPEN), one through File > Open's dialog and one
// dropped on the track view from outside (an XDND drop, as a file manager makes it). The
// console's master fader is pulled down, the loops are painted over eight bars with the draw
// tool, the tempo is typed as 100 BPM, Space plays eight bars through the virtual sound card
// (which writes a WAV file), File > Render As writes the project to a WAV file, the project is
// saved with Ctrl+S and the program is ended with Alt+F4; started again on the saved project,
// it plays again. The played audio must be heard, have the drums on the project's beats, equal
// the program's own render, be quieter by the fader's gain and be the same both times; the
// reopened project must be as saved. A second road brings outside material as users have it
// (sox loops without loop information, a MIDI file written byte by byte) and adds a take
// recorded from the card's input (a file of beeps) at the changed tempo.
// The entry app_shell_e2e_test runs the program of this (test) build; app_shell_e2e_test_release
// runs the optimised program folder a user runs, which scripts/test.sh builds and names in
// KW_E2E_RELEASE_PROGRAM.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "app/console/console.h"
#include "app/project/document/current.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/record/recorddlg.h"
#include "app/render/mixer/projmixer.h"
#include "app/shell/tests/e2erig.h"
#include "app/shell/tests/roadshell.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/mmvirtual.h"
#include "platform/winsys.h"
#include "testing/testenv.h"

namespace {

using namespace roadtest;
using e2etest::Win;

constexpr double kPlaySeconds = kBars * 4 * 60.0 / kProjectBpm;

// The program the road runs: this build's, or the release program folder's.
std::string ProgramUnderTest() {
    const char* build = std::getenv("KW_E2E_BUILD");
    if (!build || std::string(build) != "release") return TREL40_PROGRAM;
    const char* release = std::getenv("KW_E2E_RELEASE_PROGRAM");
    return release && access(release, X_OK) == 0 ? release : "";
}

// The XDND drop tool lies beside the test program.
std::string DropTool() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "xdnddrop").string();
}

bool HaveTools() {
    for (const char* tool : {"Xvfb", "xdotool", "xdpyinfo", "import", "sox"})
        if (!kwtest::HaveTool(tool)) return false;
    return true;
}

// Where things are in the program's default layout (a fresh settings store, 1280x800), from
// the windows the report names: the track lanes and the tempo text in the "Tracks" pane, the
// edit tools on the toolbar.
constexpr int kLanesLeft = 256, kLanesTop = 36, kLaneHeight = 46;  // from the Tracks pane's corner
constexpr double kBarWidth = 15.5;                                  // pixels of a bar at the default zoom
constexpr int kTempoTextX = 123, kTempoTextFromBottom = 27;         // the tempo's text in the pane
constexpr int kNormalToolX = 359, kDrawToolX = 411;                 // from the toolbar's left

// The virtual card plays silence when the program is late with a block (a loaded machine),
// and its capture keeps it. Such a run of exact silence, after which the play goes on where the
// reference is, is taken out of the play: the play is compared by what it holds, not by when
// it arrived. A play that lost or changed sound still differs. `late` counts the runs.
Wav WithoutLateSilence(const Wav& play, const Wav& reference, int* late) {
    const size_t ch = size_t(play.channels);
    size_t i = FirstSound(play), j = FirstSound(reference);
    if (play.channels != reference.channels || i >= play.Frames() || j >= reference.Frames()) return play;
    auto silent = [&](size_t f) {
        for (size_t c = 0; c < ch; ++c)
            if (play.samples[f * ch + c] != 0.0f) return false;
        return true;
    };
    auto same = [&](size_t f, size_t g) {
        for (size_t c = 0; c < ch; ++c)
            if (std::fabs(play.samples[f * ch + c] - reference.samples[g * ch + c]) > 1e-6f) return false;
        return true;
    };
    Wav out = play;
    out.samples.assign(play.samples.begin(), play.samples.begin() + long(i * ch));
    while (i < play.Frames()) {
        if (j < reference.Frames() && !same(i, j) && silent(i)) {
            size_t k = i;
            while (k < play.Frames() && silent(k)) ++k;
            if (k < play.Frames() && same(k, j)) {
                ++*late;
                i = k;
                continue;
            }
        }
        out.samples.insert(out.samples.end(), play.samples.begin() + long(i * ch), play.samples.begin() + long((i + 1) * ch));
        ++i;
        ++j;
    }
    return out;
}

class EndToEnd : public RoadShell {
protected:
    void SetUp() override {
        if (!HaveTools()) GTEST_SKIP() << "Xvfb, xdotool, xdpyinfo, import or sox is not installed";
        program_path_ = ProgramUnderTest();
        if (program_path_.empty())
            GTEST_SKIP() << "the release program folder is not built: scripts/test.sh builds it (scripts/run.sh "
                            "--build-only) and names its program in KW_E2E_RELEASE_PROGRAM";
        dir_ = kwtest::MakeTempDir("e2e");
        shots_ = kwtest::ScreenshotDir("e2e");
        ASSERT_TRUE(MakeLoops(dir_, &loops_));
        ASSERT_TRUE(display_.Start()) << "no virtual display";
        registry_ = kwtest::MakeTempDir("e2e-registry");
        home_ = kwtest::MakeTempDir("e2e-home");
    }
    void TearDown() override {
        program_.Kill();
        if (started_) RoadShell::TearDown();
        VirtualAudio_Configure("");
    }

    // Starts the program on the display with its own settings and a card writing `wav`.
    // `input`, when given, is a file the card's input plays from the moment a take opens it.
    void StartProgram(const std::vector<std::string>& args, const std::string& wav, const std::string& log,
                      const std::string& input = "") {
        report_ = dir_ + "/windows.txt";
        std::remove(report_.c_str());
        std::vector<std::string> argv{program_path_, "/NOLOGO"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(program_.Start(argv,
                                   {"DISPLAY=" + display_.Name(), "VANTOREL_BACKEND=sdl", "HOME=" + home_,
                                    "VANTOREL_REGISTRY_DIR=" + registry_, "VANTOREL_WINDOW_REPORT=" + report_,
                                    "VANTOREL_VIRTUAL_AUDIO=alsa=no;name=E2E Card;formats=s16;extensible=no;output=file:" + wav +
                                        (input.empty() ? "" : ";input=file:" + input),
                                    // SDL's system libraries keep what they allocate till exit.
                                    "LSAN_OPTIONS=suppressions=" + std::string(E2E_LSAN_SUPPRESSIONS)},
                                   log));
        // The frame is up, and the report has settled (the files' tracks are in).
        ASSERT_TRUE(e2etest::WaitFor(60, [&] { return Frame() != nullptr; }))
            << "the main window did not appear; log: " << log;
        std::string last;
        int same = 0;
        e2etest::WaitFor(30, [&] {
            std::ifstream in(report_);
            std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 20;
        });
    }
    std::vector<Win> Report() { return e2etest::ReadReport(report_); }
    const Win* Frame() {
        windows_ = Report();
        return e2etest::Find(windows_, [](const Win& w) {
            return w.depth == 0 && w.text.find("Vantorel TREL Pro") != std::string::npos;
        });
    }
    // The first edit field below a window the report lists that `within` matches (the
    // Explorer pane keeps an edit field of its own all the time).
    const Win* EditWithin(const std::function<bool(const Win&)>& within) {
        windows_ = Report();
        std::vector<const Win*> path;
        for (const Win& w : windows_) {
            path.resize(size_t(w.depth));
            if (w.cls == "Edit")
                for (const Win* up : path)
                    if (up && within(*up)) return &w;
            path.push_back(&w);
        }
        return nullptr;
    }
    // The name field of a box of the program's (a window of its own beside the frame).
    const Win* BoxEdit() {
        return EditWithin([](const Win& w) { return w.depth == 0 && w.text.find("Vantorel TREL Pro") == std::string::npos; });
    }
    void Shot(const std::string& name) { EXPECT_TRUE(display_.Screenshot(shots_ + "/" + name + ".png")) << name; }
    // Ends the program as the user does (Alt+F4), answering no box; false when it hangs.
    bool Quit() {
        if (const Win* f = Frame()) display_.Xdo("mousemove " + std::to_string(f->CenterX()) + " " + std::to_string(f->top + 10));
        display_.Key("alt+F4");
        if (program_.WaitExit(60)) return true;
        program_.Kill();
        return false;
    }

    // Answers the file box that the last keys opened: a full path typed into its name field, and
    // Return; the box must close.
    void AnswerFileBox(const std::string& path, const char* what) {
        const Win* name = nullptr;
        ASSERT_TRUE(e2etest::WaitFor(15, [&] { return (name = BoxEdit()) != nullptr; }))
            << "no " << what << " box\n" << e2etest::Describe(windows_);
        display_.Xdo("mousemove " + std::to_string(name->CenterX()) + " " + std::to_string(name->CenterY()));
        display_.Key("ctrl+a");
        display_.Type(path);
        display_.Key("Return");
        ASSERT_TRUE(e2etest::WaitFor(30, [&] { return BoxEdit() == nullptr; }))
            << "the " << what << " box stayed\n" << e2etest::Describe(windows_);
    }
    // Waits until the report has settled (the same for two seconds).
    void Settle() {
        std::string last;
        int same = 0;
        e2etest::WaitFor(30, [&] {
            std::ifstream in(report_);
            std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 20;
        });
    }

    // Paints `bars` bars from bar 1 on each of the first `lanes` tracks with the draw tool: a
    // click paints one bar.
    void Paint(const Win& tracks, const Win& toolbar, int lanes, int bars) {
        const int lanesLeft = int(tracks.left + kLanesLeft), lanesTop = int(tracks.top + kLanesTop);
        display_.Click(int(toolbar.left + kDrawToolX), toolbar.CenterY());
        for (int t = 0; t < lanes; ++t)
            for (int b = 0; b < bars; ++b)
                display_.Click(lanesLeft + int(b * kBarWidth) + 4, lanesTop + t * kLaneHeight + kLaneHeight / 2);
        display_.Click(int(toolbar.left + kNormalToolX), toolbar.CenterY());
    }
    // The tempo: a double click on its text opens an edit field in place.
    void SetTempo(const Win& tracks, const std::string& bpm) {
        display_.Xdo("mousemove " + std::to_string(tracks.left + kTempoTextX) + " " +
                     std::to_string(tracks.bottom - kTempoTextFromBottom));
        e2etest::SleepMs(200);
        display_.Xdo("click --repeat 2 --delay 80 1");
        ASSERT_TRUE(e2etest::WaitFor(5, [&] { return EditWithin([](const Win& w) { return w.text == "Tracks"; }) != nullptr; }))
            << "no tempo field opened\n" << e2etest::Describe(windows_);
        display_.Key("ctrl+a");
        display_.Type(bpm);
        display_.Key("Return");
    }
    // A click below the lanes, where it only gives the track view the keyboard.
    void FocusTracks(const Win& tracks) { display_.Click(int(tracks.left + 700), int(tracks.top + 250)); }
    // Plays `seconds` from the start with Space (a picture halfway) and stops.
    void PlayFromStart(const Win& tracks, double seconds, const std::string& shot) {
        FocusTracks(tracks);
        display_.Key("Home");
        display_.Key("space");
        e2etest::SleepMs(int(seconds * 1000) / 2);
        if (!shot.empty()) Shot(shot);
        e2etest::SleepMs(int(seconds * 1000) / 2 + 1000);
        display_.Key("space");
    }
    // File > Render As (Alt+F, R) to `wav`; the progress box closes itself when the render is
    // complete: done once no box is up and the file has stopped growing for a second.
    void RenderAs(const Win& tracks, const std::string& wav) {
        FocusTracks(tracks);
        display_.Key("alt+f");
        display_.Key("r");
        ASSERT_NO_FATAL_FAILURE(AnswerFileBox(wav, "Render As"));
        long last = -1;
        int same = 0;
        ASSERT_TRUE(e2etest::WaitFor(120, [&] {
            windows_ = Report();
            const bool box = e2etest::Find(windows_, [](const Win& w) {
                return w.depth == 0 && w.text.find("Vantorel TREL Pro") == std::string::npos;
            });
            std::error_code ec;
            const long size = long(std::filesystem::file_size(wav, ec));
            same = !box && !ec && size > 44 && size == last ? same + 1 : 0;
            last = ec ? -1 : size;
            return same >= 10;
        })) << "the render did not complete\n" << e2etest::Describe(windows_);
    }
    // Ctrl+S on an untitled project: the Save As box asks for the name.
    void SaveAs(const std::string& path, const std::string& title) {
        display_.Key("ctrl+s");
        ASSERT_NO_FATAL_FAILURE(AnswerFileBox(path, "Save As"));
        ASSERT_TRUE(e2etest::WaitFor(20, [&] {
            const Win* f = Frame();
            return f && f->text.find(title) != std::string::npos;
        })) << "the project was not saved\n" << e2etest::Describe(windows_);
    }
    // A window of a box of the program's (beside the frame) with control id `id`.
    const Win* BoxControl(long id) {
        windows_ = Report();
        bool inBox = false;
        for (const Win& w : windows_) {
            if (w.depth == 0) inBox = w.text.find("Vantorel TREL Pro") == std::string::npos;
            else if (inBox && w.id == id) return &w;
        }
        return nullptr;
    }
    // Ctrl+R opens the record dialog; a take from the project's start runs for `seconds` and
    // Stop keeps it. The take's path, as the dialog's folder and name fields show it.
    std::string RecordTakeFromStart(const Win& tracks, double seconds) {
        FocusTracks(tracks);
        display_.Key("ctrl+r");
        const Win* start = nullptr;
        EXPECT_TRUE(e2etest::WaitFor(15, [&] { return (start = BoxControl(KWRECDLG_START)) != nullptr; }))
            << "no record dialog\n" << e2etest::Describe(windows_);
        if (!start) return {};
        // Each look at the report replaces the windows read before: what is needed is copied.
        const Win* field = BoxControl(KWRECDLG_FOLDER);
        const std::string folder = field ? field->text : "";
        field = BoxControl(KWRECDLG_NAME);
        const std::string name = field ? field->text : "";
        EXPECT_FALSE(folder.empty() || name.empty()) << e2etest::Describe(windows_);
        if (folder.empty() || name.empty()) return {};
        const std::string path = folder + name + ".wav";
        if (const Win* atStart = BoxControl(KWRECDLG_ATSTART)) display_.Click(int(atStart->left + 6), atStart->CenterY());
        if ((start = BoxControl(KWRECDLG_START)) == nullptr) return {};
        display_.Click(start->CenterX(), start->CenterY());
        e2etest::SleepMs(int(seconds * 1000));
        if ((start = BoxControl(KWRECDLG_START)) != nullptr) display_.Click(start->CenterX(), start->CenterY());
        EXPECT_TRUE(e2etest::WaitFor(30, [&] { return BoxControl(KWRECDLG_START) == nullptr; }))
            << "the record dialog stayed\n" << e2etest::Describe(windows_);
        Settle();
        return path;
    }

    // The Tracks pane and the frame's toolbar above it (the docked panes have toolbars too).
    void Places(Win* tracks, Win* toolbar) {
        windows_ = Report();
        const Win* pane = e2etest::Find(windows_, [](const Win& w) { return w.text == "Tracks"; });
        ASSERT_TRUE(pane) << e2etest::Describe(windows_);
        const Win* bar =
            e2etest::Find(windows_, [&](const Win& w) { return w.cls == "ToolbarWindow32" && w.bottom <= pane->top; });
        ASSERT_TRUE(bar) << e2etest::Describe(windows_);
        *tracks = *pane;
        *toolbar = *bar;
    }

    std::string program_path_;
    std::string dir_, shots_, registry_, home_, report_;
    Loops loops_;
    e2etest::Display display_;
    e2etest::Child program_;
    std::vector<Win> windows_;
    bool started_ = false;
};

TEST_F(EndToEnd, OpenPaintTempoPlaySaveQuitReopenPlay) {
    const std::string firstWav = dir_ + "/first play.wav", secondWav = dir_ + "/second play.wav";
    const std::string saved = dir_ + "/Road Trip.trd", renderedWav = dir_ + "/Road Trip render.wav";

    // The program's own start-up in-process: it gives the loops their loop information (as a
    // loop library's files have it) and renders the saved project at the end.
    ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Render Card;formats=s16;extensible=no"));
    RoadShell::SetUp();
    started_ = true;
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string* loop : {&loops_.drums, &loops_.bass, &loops_.pad}) ASSERT_TRUE(WriteLoopInfo(*loop));

    // ---- The first run: the drums come in with /OPEN ----
    ASSERT_NO_FATAL_FAILURE(StartProgram({"/OPEN", loops_.drums}, firstWav, dir_ + "/first run.log"));
    Win tracks, toolbar;
    ASSERT_NO_FATAL_FAILURE(Places(&tracks, &toolbar));

    // The bass through File > Open (Alt+F, O) and its dialog.
    FocusTracks(tracks);
    display_.Key("alt+f");
    display_.Key("o");
    ASSERT_NO_FATAL_FAILURE(AnswerFileBox(loops_.bass, "Open"));
    Settle();

    // The pad dragged in from outside: dropped on the lanes below the two tracks, at bar 1.
    {
        const int x = int(tracks.left + kLanesLeft) + 4, y = int(tracks.top + kLanesTop) + 2 * kLaneHeight + kLaneHeight / 2;
        display_.Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y));
        e2etest::SleepMs(200);
        ASSERT_TRUE(display_.Run(kwtest::Quote(DropTool()) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                                 kwtest::Quote(loops_.pad)))
            << "the drop was not taken";
        Settle();
    }
    ASSERT_NO_FATAL_FAILURE(Places(&tracks, &toolbar));
    Shot("1-three-loops");

    // The console's master fader pulled down: its thumb is where the program's twin in this
    // process (the same start-up, layout and screen size) has it in the Mixer pane.
    {
        MixerConsole* twin = MixerWnd_GetConsole();
        ASSERT_NE(twin, nullptr) << "no Mixer pane";
        const MixerStrip* master = MixerWnd_StripOf(ProjMixer_GetMasterBus(Project_GetCurrent()));
        ASSERT_TRUE(master && master->fader);
        char cls[64] = "", text[64] = "";
        GetClassNameA(twin->window, cls, sizeof cls);
        GetWindowTextA(twin->window, text, sizeof text);
        RECT twinClient{};
        GetClientRect(twin->window, &twinClient);
        const Win* mixer = e2etest::Find(windows_, [&](const Win& w) { return w.cls == cls && w.text == text; });
        ASSERT_NE(mixer, nullptr) << cls << " \"" << text << "\"\n" << e2etest::Describe(windows_);
        ASSERT_EQ(mixer->cright - mixer->cleft, twinClient.right) << "the Mixer panes differ in size";
        ASSERT_EQ(mixer->cbottom - mixer->ctop, twinClient.bottom) << "the Mixer panes differ in size";
        const POINT grip = GangGrip(master->fader);
        const int x = int(mixer->cleft + grip.x), y = int(mixer->ctop + grip.y);
        display_.Drag(x, y, x, y + 30);
    }

    ASSERT_NO_FATAL_FAILURE(Paint(tracks, toolbar, 3, kBars));
    Shot("2-painted");
    ASSERT_NO_FATAL_FAILURE(SetTempo(tracks, "100"));
    Shot("3-tempo");
    PlayFromStart(tracks, kPlaySeconds, "4-playing");
    ASSERT_NO_FATAL_FAILURE(RenderAs(tracks, renderedWav));
    Shot("5-rendered");
    ASSERT_NO_FATAL_FAILURE(SaveAs(saved, "Road Trip"));
    // The box handed the keyboard back to the main window.
    std::string header;
    e2etest::ReadReport(report_, &header);
    const Win* frame = Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(e2etest::Word(header, "active"), frame->hwnd) << header;
    EXPECT_TRUE(Quit()) << "Alt+F4 did not end the program";
    EXPECT_EQ(program_.Status(), 0) << "see " << dir_ << "/first run.log";

    // ---- The second run: the saved project, played again ----
    ASSERT_NO_FATAL_FAILURE(StartProgram({saved}, secondWav, dir_ + "/second run.log"));
    Shot("6-reopened");
    PlayFromStart(tracks, kPlaySeconds, "");
    EXPECT_TRUE(Quit());
    EXPECT_EQ(program_.Status(), 0) << "see " << dir_ << "/second run.log";

    // ---- What was heard, against the program's own render (File > Render As, 16-bit as the card) ----
    Wav heard[2], render;
    ASSERT_TRUE(ReadWav(firstWav, &heard[0])) << firstWav;
    ASSERT_TRUE(ReadWav(secondWav, &heard[1])) << secondWav;
    ASSERT_TRUE(ReadWav(renderedWav, &render)) << renderedWav;
    EXPECT_GE(render.Frames(), kPlayFrames) << "the render is shorter than the eight bars";
    int late = 0;
    const Wav first = WithoutLateSilence(heard[0], render, &late), second = WithoutLateSilence(heard[1], render, &late);
    if (late) std::printf("the card played silence %d times while the program was late\n", late);
    const size_t from = FirstSound(first);
    ASSERT_LT(from, first.Frames()) << "the first play was silent";
    EXPECT_GT(Rms(first, from, kPlayFrames), 0.01);
    ExpectOnsetsOnTheBeat(first, kBars * 4, "first play");
    EXPECT_GE(AlignedDifference(first, render, kPlayFrames), 0.0) << "the render was silent";
    EXPECT_LE(AlignedDifference(first, render, kPlayFrames), 1e-6) << "what was heard differs from the render";
    EXPECT_GE(AlignedDifference(first, second, kPlayFrames), 0.0) << "the second play was silent";
    EXPECT_LE(AlignedDifference(first, second, kPlayFrames), 1e-6) << "the second play differs from the first";

    // ---- The program's own render of the saved project, and the project as saved ----
    ASSERT_EQ(App_ProcessCommandLine({"trel40", saved}, 1), S_OK);
    shelltest::PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 3; });
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Project_GetTrackCount(p), 3);
    EXPECT_EQ(TempoMap_GetTempoAt(&p->tempoMap, 0), 600000u) << "the tempo typed was not saved";
    static const char* const kNames[] = {"Drum Loop", "Bass Line", "Pad"};  // as /OPEN, Open and the drop brought them
    for (LONG i = 0; i < 3; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP);
        EXPECT_STREQ(t->name, kNames[i]) << "track " << i << ": brought in out of order or misnamed";
        // Eight painted bars, end to end.
        ASSERT_EQ(Track_GetEventCount(t), kBars) << "track " << i;
        for (LONG k = 0; k < kBars; ++k) {
            EXPECT_EQ(Track_GetEvent(t, k)->start, k * 4 * kBeat) << "track " << i << " event " << k;
            EXPECT_EQ(Event_GetLengthTicks(Track_GetEvent(t, k)), 4 * kBeat) << "track " << i << " event " << k;
        }
    }
    IKWMixerIn* masterBus = ProjMixer_GetMasterBus(p);
    ASSERT_NE(masterBus, nullptr);
    double fader[2] = {};
    masterBus->GetChannelGains(fader, 3);
    EXPECT_LT(fader[0], 0.9) << "the fader drag was not saved";
    EXPECT_NEAR(fader[0], fader[1], 1e-9);
    // The fader's level was heard: at 0 dB the same project is louder by the fader's gain.
    const double unity[2] = {1.0, 1.0};
    ASSERT_EQ(masterBus->SetChannelGains(unity, 3), S_OK);
    const Wav atUnity = PlayBars(2);
    EXPECT_NEAR(Ratio(first, atUnity, BarFrames(2)), fader[0], 0.01 * fader[0]) << "the fader's level was not heard";
}

// Outside material as users bring it: three loops made by sox at 126 BPM (a beat is 21000
// frames at 44.1 kHz, the sox lengths below) with no loop information, two bars each, and a two-bar MIDI file written
// byte by byte with its tempo event (126 BPM) and a high note (C7) on every beat, a pitch none
// of the loops holds.
constexpr int kOutsideMidiNote = 96;
constexpr double kOutsideMidiHz = 2093.0;

std::vector<uint8_t> OutsideVlq(uint32_t v) {
    std::vector<uint8_t> out{uint8_t(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

bool WriteOutsideMidi(const std::string& path) {
    std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0x44, 0x3E,         // 476190 us a beat
                                  0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,   // 4/4
                                  0x00, 0xC0, 0x00};                                 // piano
    for (int beat = 0; beat < 8; ++beat) {
        for (uint8_t b : OutsideVlq(beat == 0 ? 0 : 240)) track.push_back(b);
        track.insert(track.end(), {0x90, uint8_t(kOutsideMidiNote), 100});
        for (uint8_t b : OutsideVlq(240)) track.push_back(b);
        track.insert(track.end(), {0x80, uint8_t(kOutsideMidiNote), 0});
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const uint32_t n = uint32_t(track.size());
    file.insert(file.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

bool MakeOutsideLoops(const std::string& dir, Loops* out) {
    out->drums = dir + "/Outside Drums.wav";
    out->bass = dir + "/Outside Bass.wav";
    out->pad = dir + "/Outside Pad.wav";
    const std::string make = "-n -r 44100 -c 2 -b 16";
    return kwtest::SoxMake(out->drums, make, "synth 1323s whitenoise fade 0 1323s 1100s pad 0 19677s repeat 7 gain -2") &&
           kwtest::SoxMake(out->bass, make, "synth 18000s sine 55 fade 441s 18000s 4410s pad 0 3000s repeat 7 gain -14") &&
           kwtest::SoxMake(out->pad, make, "synth 168000s sine 220 sine 277 fade 22050s 168000s 22050s gain -24");
}

// The power of one frequency in a stretch of the left channel (Goertzel).
double OutsidePowerAt(const Wav& w, size_t from, size_t frames, double hz) {
    const double k = 2 * std::cos(2 * M_PI * hz / w.rate);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + frames && i < w.Frames(); ++i) {
        const double s0 = w.samples[i * w.channels] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Every bar of the eight sounds, and the MIDI note sounds on every beat: between the drum's
// burst and the next beat its pitch stands well above a pitch beside it.
// A beat whose look falls on one of `beeps` (seconds from the first sound: a take's beeps,
// whose edges spread over every pitch) is passed over.
void ExpectOutsideBarsAndNotes(const Wav& w, const char* what, const std::vector<double>& beeps = {}) {
    const size_t from = FirstSound(w);
    ASSERT_LT(from, w.Frames()) << what << " is silent";
    const size_t bar = BarFrames(1), beat = bar / 4;
    for (int b = 0; b < kBars; ++b) {
        EXPECT_GT(Rms(w, from + b * bar, bar), 0.005) << what << ": bar " << b + 1 << " is silent";
        for (int q = 0; q < 4; ++q) {
            const size_t at = from + b * bar + q * beat + beat / 10;
            const size_t n = beat / 3;
            bool onBeep = false;
            for (double t : beeps)
                onBeep |= t * w.rate + 0.05 * w.rate > double(at - from) && t * w.rate - 0.01 * w.rate < double(at - from + n);
            if (onBeep) continue;
            const double note = OutsidePowerAt(w, at, n, kOutsideMidiHz), beside = OutsidePowerAt(w, at, n, kOutsideMidiHz * 0.75);
            EXPECT_GT(note, 100 * beside) << what << ": no MIDI note in bar " << b + 1 << " beat " << q + 1;
        }
    }
}

// The take's beeps as the virtual input plays them: eight 30 ms beeps of 1 kHz, one every
// half second (0.6 beat at 100 BPM), after a quarter of a second of silence. They rise over
// 5 ms, so that no click of theirs spreads to the MIDI note's pitch.
constexpr double kTakeSpacing = 0.5;
constexpr int kTakeBeeps = 8;

bool MakeTakeBeeps(const std::string& path) {
    return kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16",
                           "synth 0.03 sine 1000 fade h 0.005 0.03 0.01 pad 0 0.47 repeat 7 pad 0.25 0 gain -6");
}

// What `with` holds beyond `without` (each from its first sound on, `frames` long): the mix is
// a sum, so the difference is what the one added.
Wav Added(const Wav& with, const Wav& without, size_t frames) {
    Wav out{with.rate, with.channels, {}};
    const size_t fa = FirstSound(with), fb = FirstSound(without), ch = size_t(with.channels);
    if (with.channels != without.channels || fa >= with.Frames() || fb >= without.Frames()) return out;
    const size_t n = std::min({with.Frames() - fa, without.Frames() - fb, frames});
    out.samples.resize(n * ch);
    for (size_t i = 0; i < n * ch; ++i) out.samples[i] = with.samples[fa * ch + i] - without.samples[fb * ch + i];
    return out;
}

std::string Seconds(const std::vector<double>& values) {
    std::string s;
    for (double v : values) s += " " + std::to_string(v);
    return s;
}

// The beeps in `w` are the take's: as many, with the same gaps between them.
void ExpectTakeBeeps(const Wav& w, const std::vector<double>& recorded, const char* what) {
    const std::vector<double> onsets = Onsets(w);
    ASSERT_EQ(onsets.size(), recorded.size() + 1) << what << ": beeps at" << Seconds(onsets);
    for (size_t i = 0; i < recorded.size(); ++i)
        EXPECT_NEAR(onsets[i + 1] - onsets[i], recorded[i], 0.001) << what << ": beeps at" << Seconds(onsets);
}

// Outside material through the whole road: loops without loop information at another tempo
// and a MIDI file with its own tempo come in with /OPEN, are painted over eight bars (more than
// the two they hold), the tempo is set to 100 BPM, the project is played and rendered with
// Render As; a take is recorded from the card's input at that tempo, the project is rendered
// again and saved, and, after a restart, reopened, played and rendered again. Every bar must
// sound, the MIDI notes must be in the plays and the renders, each render must equal its play
// and the second run the first; the take's beeps keep their half second in the renders and
// the reopened play.
TEST_F(EndToEnd, OutsideLoopsMidiAndATakePlayRenderAndReopenAlike) {
    Loops loops;
    ASSERT_TRUE(MakeOutsideLoops(dir_, &loops));
    const std::string midi = dir_ + "/Outside Tune.mid";
    ASSERT_TRUE(WriteOutsideMidi(midi));
    const std::string beeps = dir_ + "/Beeps In.wav";
    ASSERT_TRUE(MakeTakeBeeps(beeps));
    const std::string saved = dir_ + "/Outside.trd";
    const std::string play1 = dir_ + "/play 1.wav", play2 = dir_ + "/play 2.wav";
    const std::string render1 = dir_ + "/render 1.wav", withTake = dir_ + "/render with take.wav",
                      render2 = dir_ + "/render 2.wav";

    ASSERT_NO_FATAL_FAILURE(StartProgram({"/OPEN", loops.drums, "/OPEN", loops.bass, "/OPEN", loops.pad, "/OPEN", midi},
                                         play1, dir_ + "/first run.log", beeps));
    Win tracks, toolbar;
    ASSERT_NO_FATAL_FAILURE(Places(&tracks, &toolbar));
    ASSERT_NO_FATAL_FAILURE(Paint(tracks, toolbar, 4, kBars));
    Shot("outside-1-painted");
    ASSERT_NO_FATAL_FAILURE(SetTempo(tracks, "100"));
    PlayFromStart(tracks, kPlaySeconds, "outside-2-playing");
    ASSERT_NO_FATAL_FAILURE(RenderAs(tracks, render1));
    // The take plays the project while it records, and the card starts its file again for
    // that run: what the first play wrote is read now.
    Wav firstPlay;
    ASSERT_TRUE(ReadWav(play1, &firstPlay)) << play1;
    const std::string take = RecordTakeFromStart(tracks, kTakeBeeps * kTakeSpacing + 1.0);
    ASSERT_FALSE(take.empty());
    // Read now: the save moves an untitled project's take out of the working folder.
    Wav recorded;
    ASSERT_TRUE(ReadWav(take, &recorded)) << take;
    Shot("outside-3-take");
    ASSERT_NO_FATAL_FAILURE(RenderAs(tracks, withTake));
    ASSERT_NO_FATAL_FAILURE(SaveAs(saved, "Outside"));
    EXPECT_TRUE(Quit()) << "Alt+F4 did not end the program";
    EXPECT_EQ(program_.Status(), 0) << "see " << dir_ << "/first run.log";

    ASSERT_NO_FATAL_FAILURE(StartProgram({saved}, play2, dir_ + "/second run.log"));
    ASSERT_NO_FATAL_FAILURE(Places(&tracks, &toolbar));
    Shot("outside-4-reopened");
    PlayFromStart(tracks, kPlaySeconds, "");
    ASSERT_NO_FATAL_FAILURE(RenderAs(tracks, render2));
    EXPECT_TRUE(Quit());
    EXPECT_EQ(program_.Status(), 0) << "see " << dir_ << "/second run.log";

    Wav w[5];
    w[0] = firstPlay;
    const std::string* files[5] = {&play1, &render1, &withTake, &play2, &render2};
    const char* names[5] = {"the first play", "the first render", "the render with the take", "the reopened play",
                            "the reopened render"};
    for (int i = 1; i < 5; ++i) ASSERT_TRUE(ReadWav(*files[i], &w[i])) << *files[i];
    int late = 0;
    w[0] = WithoutLateSilence(w[0], w[1], &late);
    w[3] = WithoutLateSilence(w[3], w[4], &late);
    if (late) std::printf("the card played silence %d times while the program was late\n", late);
    Wav added[5];
    for (int i : {2, 3, 4}) added[i] = Added(w[i], w[1], kPlayFrames);
    for (int i = 0; i < 5; ++i) ExpectOutsideBarsAndNotes(w[i], names[i], Onsets(added[i]));
    EXPECT_LE(AlignedDifference(w[0], w[1], kPlayFrames), 1e-6) << "the first render differs from its play";
    EXPECT_LE(AlignedDifference(w[3], w[4], kPlayFrames), 1e-6) << "the reopened render differs from its play";
    EXPECT_LE(AlignedDifference(w[2], w[4], kPlayFrames), 1e-6) << "the reopened render differs from the first";
    EXPECT_LE(AlignedDifference(w[2], w[3], kPlayFrames), 1e-6) << "the reopened play differs from the first render";
    for (int i = 0; i < 5; ++i) EXPECT_GE(AlignedDifference(w[0], w[i], kPlayFrames), 0.0) << names[i] << " is silent";

    // The take as recorded: the input's beeps, half a second apart. The card here runs on the
    // wall clock, and an input block the program took too late is lost as on a real card; that
    // only shortens a gap, so the gaps are held to at most the half second, and the mix is held
    // to the take's own gaps (the exact recording is the record test's, on the test clock).
    const std::vector<double> at = Onsets(recorded);
    ASSERT_EQ(at.size(), size_t(kTakeBeeps)) << "beeps recorded at" << Seconds(at);
    std::vector<double> gaps;
    for (size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
    for (double g : gaps) EXPECT_LE(g, kTakeSpacing + 0.001) << "beeps recorded at" << Seconds(at);
    // The take in the mix, as each holds it beyond the project without it: played as recorded,
    // not stretched to another tempo.
    for (int i : {2, 3, 4}) ExpectTakeBeeps(added[i], gaps, names[i]);
}

}  // namespace
