// Tests of the command line: the tokenizer of a command-line text, the parser's switch table
// and errors, and the second pass's batches, files and switches (CD track files named on the
// line are extracted from the image drive's disc and opened as tracks).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/document/projsave.h"
#include "app/project/model/event.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/shell/frame.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/shell/tests/cdaudiodisc.h"
#include "app/shell/tests/roadrig.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "testing/testenv.h"

namespace {

std::vector<std::string> Tokens(const char* line) {
    std::vector<std::string> out;
    char** block = App_TokenizeCommandLine(line);
    if (!block) return out;
    for (char** p = block; *p; ++p) out.emplace_back(*p);
    GlobalFree(block);
    return out;
}

struct Parsed {
    HRESULT hr;
    std::vector<CommandLineEntry> entries;
};

Parsed Parse(std::vector<const char*> tokens) {
    Parsed p;
    p.hr = App_ParseCommandLine(&p.entries, tokens.data(), 0, static_cast<int>(tokens.size()));
    return p;
}

int Boxes(void* data, HWND, const char* text, const char*, unsigned) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(text);
    return IDOK;
}

TEST(CommandLineTokenizer, QuotesSpacesAndEmptyLines) {
    EXPECT_EQ(Tokens("trel40 \"/home/me/My Songs/a.trd\" /EXIT"),
              (std::vector<std::string>{"trel40", "/home/me/My Songs/a.trd", "/EXIT"}));
    EXPECT_EQ(Tokens("a\"b c\"d"), (std::vector<std::string>{"ab cd"}));
    // A quote right after the deleted quote that opened quotes stays as a literal quote; a
    // pair met outside quotes closes and reopens them.
    EXPECT_EQ(Tokens("\"\"x y\" z"), (std::vector<std::string>{"\"x y", "z"}));
    EXPECT_EQ(Tokens("\"say \"\"hi\"\" now\""), (std::vector<std::string>{"say hi now"}));
    EXPECT_TRUE(Tokens("").empty());
    EXPECT_TRUE(Tokens("   \t  ").empty());
    EXPECT_EQ(App_TokenizeCommandLine(nullptr), nullptr);
}

// The densest line (one-character tokens) fills the pointer array; with 8-byte pointers a
// block sized for 4-byte ones is overrun (the address sanitizer reports it).
TEST(CommandLineTokenizer, DensestLineFitsItsBlock) {
    std::string line;
    for (int i = 0; i < 500; ++i) line += "x ";
    line += "y";
    const std::vector<std::string> tokens = Tokens(line.c_str());
    ASSERT_EQ(tokens.size(), 501u);
    EXPECT_EQ(tokens.back(), "y");
}

TEST(CommandLineParser, SwitchTableAndErrors) {
    Parsed p = Parse({"C:/songs/a b.trd", "/EXIT"});
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].code, kCmdOpen);
    EXPECT_STREQ(p.entries[0].argument, "C:/songs/a b.trd");
    EXPECT_EQ(p.entries[1].code, kCmdExit);

    p = Parse({"-timeformat"});
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].code, kCmdTimeFormat);
    EXPECT_STREQ(p.entries[0].argument, "SEC");

    p = Parse({"/OPEN:x.trd", "/saveas", "y.trd", "@list.txt", "@", "more.txt"});
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.entries.size(), 4u);
    EXPECT_STREQ(p.entries[0].argument, "x.trd");
    EXPECT_EQ(p.entries[1].code, kCmdSaveAs);
    EXPECT_STREQ(p.entries[1].argument, "y.trd");
    EXPECT_EQ(p.entries[2].code, kCmdResponse);
    EXPECT_STREQ(p.entries[2].argument, "list.txt");
    EXPECT_STREQ(p.entries[3].argument, "more.txt");

    const std::vector<std::vector<const char*>> bad = {
        {"/OPEN", "/EXIT"},   // OPEN followed by a switch has no argument
        {"/EXIT:now"},        // an argument to a switch that takes none
        {"a.trd", "/BOGUS"},  // an unknown switch fails the whole line
        {"@"},                // "@" with nothing after it
        {"/OPEN"},
    };
    for (const auto& tokens : bad) {
        p = Parse(tokens);
        EXPECT_EQ(p.hr, E_INVALIDARG) << tokens[0];
        EXPECT_TRUE(p.entries.empty());
    }
    // Absolute paths are files, also after a switch that takes an argument.
    p = Parse({"/home/me/a.trd", "/OPEN", "/home/me/b.trd", "/OPEN:/home/me/c.trd"});
    ASSERT_EQ(p.hr, S_OK);
    ASSERT_EQ(p.entries.size(), 3u);
    EXPECT_STREQ(p.entries[0].argument, "/home/me/a.trd");
    EXPECT_STREQ(p.entries[1].argument, "/home/me/b.trd");
    EXPECT_STREQ(p.entries[2].argument, "/home/me/c.trd");
    std::string longName = "/" + std::string(70, 'N');
    EXPECT_EQ(Parse({longName.c_str()}).hr, E_INVALIDARG);
}

class SecondPass : public ::testing::Test {
protected:
    void SetUp() override {
        g_app.flags = 0;
        KwMsgBoxSetAppData(nullptr, nullptr, "cmdline");
        ASSERT_EQ(KwMsgBoxSetHook(Boxes, &boxes_), 1);
    }
    void TearDown() override { KwMsgBoxSetHook(nullptr, nullptr); }
    std::vector<std::string> boxes_;
};

// CD track files named on the command line are extracted from the disc in the image drive and
// opened as tracks, in the order given, across the batches a /SAVEAS splits the line into.
class CommandLineCdTracks : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        disc_ = cdaudio::MakeAudioDisc("cmdlinedisc");
        cdmixed::InsertDisc(disc_);
        tracks_ = cdaudio::TrackFolder();
        ASSERT_FALSE(tracks_.empty());
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        media_ = kwtest::MakeTempDir("cmdlinemedia");
        Prefs_Get()->autonameCdTracks = TRUE;
        std::snprintf(Prefs_Get()->renderFolder, sizeof Prefs_Get()->renderFolder, "%s", media_.c_str());
        project_ = Project_GetCurrent();
        ASSERT_NE(project_, nullptr);
        first_ = Project_GetTrackCount(project_);
    }
    void TearDown() override {
        RunningShell::TearDown();
        KwCdiImage_Reset();
        unsetenv("VANTOREL_VIRTUAL_CD");
    }
    // The files of the tracks the line added, in order.
    std::vector<std::string> AddedFiles() const {
        std::vector<std::string> files;
        for (LONG i = first_; i < Project_GetTrackCount(project_); ++i) {
            const tKWTRACK* t = Project_GetTrack(project_, i);
            files.push_back(t && t->media ? t->media->fileName : "");
        }
        return files;
    }
    std::string Named(int track) const {
        return media_ + "/CD" + std::to_string(cdaudio::DiscId(disc_)) + "-Track0" + std::to_string(track) + "-1.wav";
    }
    cdmixed::MixedDisc disc_;
    std::string tracks_, media_;
    tKWPROJECT* project_ = nullptr;
    LONG first_ = 0;
};

// The first batch's project is saved before the second batch opens its file: the saved project
// names the first track's file and not the second's.
TEST_F(CommandLineCdTracks, FilesAfterSaveAsRunInANewBatchAfterTheFirstIsSaved) {
    const std::string a = tracks_ + "/Track01.cda", c = tracks_ + "/Track02.cda";
    const std::string b = kwtest::MakeTempDir("cmdlinesave") + "/b.trd";
    const HRESULT hr = App_ProcessCommandLine({"trel40", a, "/SAVEAS", b, c}, 1);
    EXPECT_EQ(hr, S_OK);  // the result of adding the last file
    BgOps_WaitUntilIdle();
    EXPECT_EQ(AddedFiles(), (std::vector<std::string>{Named(1), Named(2)}));
    EXPECT_TRUE(cdaudio::WaveData(Named(1)) == disc_.Slice(disc_.starts[0], disc_.lengths[0]));
    EXPECT_TRUE(cdaudio::WaveData(Named(2)) == disc_.Slice(disc_.starts[1], disc_.lengths[1]));
    for (const std::string& box : shelltest::Boxes()) ADD_FAILURE() << "a box: " << box;
    std::ifstream in(b, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(saved.empty()) << b;
    // The project file keeps its media's paths as UTF-16 text.
    auto wide = [](const std::string& narrow) {
        std::string w;
        for (char ch : narrow) w += {ch, '\0'};
        return w;
    };
    EXPECT_NE(saved.find(wide(Named(1))), std::string::npos);
    EXPECT_EQ(saved.find(wide(Named(2))), std::string::npos);
    BOOL failed = TRUE;
    EXPECT_TRUE(App_CommandLineWroteOutput(&failed));
    EXPECT_FALSE(failed);
}

TEST_F(CommandLineCdTracks, PathsLongerThan260BytesReachTheOpenListWhole) {
    // A long way to the drive's folder: the last step is a link to it.
    std::string path = kwtest::MakeTempDir("cmdline");
    while (path.size() < 700) path += "/a-rather-long-folder-name";
    std::filesystem::create_directories(path);
    path += "/drive";
    std::filesystem::create_directory_symlink(tracks_, path);
    path += "/Track02.cda";
    EXPECT_EQ(App_ProcessCommandLine({"trel40", path}, 1), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(AddedFiles(), (std::vector<std::string>{Named(2)}));
}

TEST_F(SecondPass, SwitchesSetTheirFlagsAndNothingToOpenGivesOne) {
    EXPECT_EQ(App_ProcessCommandLine({"trel40"}, 1), 1);
    EXPECT_EQ(App_ProcessCommandLine({"trel40", "/NOWINDOW", "/NOLOGO", "/EXIT"}, 1), 1);
    EXPECT_EQ(g_app.flags & (kAppNoWindow | kAppExitSwitch | kAppSplashFixed | kAppShowSplash),
              kAppNoWindow | kAppExitSwitch | kAppSplashFixed);
    EXPECT_EQ(App_ProcessCommandLine({"trel40", "/LOGO"}, 1), 1);
    EXPECT_TRUE(g_app.flags & kAppShowSplash);
    EXPECT_EQ(App_ProcessCommandLine({"trel40", "/NOPE"}, 1), E_INVALIDARG);
    EXPECT_TRUE(boxes_.empty());
}

// Response files: read in place, their own "@" entries too, but not without end; a missing or
// unreadable one fails the line as a bad switch does.
TEST_F(SecondPass, ResponseFilesAddTheirSwitchesAndRefuseLoopsAndMissingFiles) {
    const std::string dir = kwtest::MakeTempDir("response");
    std::ofstream(dir + "/inner.txt") << "/NOWINDOW\n";
    std::ofstream(dir + "/outer.txt") << "/NOLOGO @\"" << dir << "/inner.txt\"\r\n";
    std::ofstream(dir + "/self.txt") << "@" << dir << "/self.txt\n";
    std::ofstream(dir + "/bad.txt") << "/NOPE\n";
    std::ofstream(dir + "/empty.txt") << "";
    g_app.flags = 0;
    EXPECT_EQ(App_ProcessCommandLine({"trel40", "@" + dir + "/outer.txt"}, 1), 1);
    EXPECT_EQ(g_app.flags & (kAppNoWindow | kAppSplashFixed), kAppNoWindow | kAppSplashFixed);
    const struct {
        std::string line;
        HRESULT hr;
    } cases[] = {
        {"@" + dir + "/self.txt", E_INVALIDARG},
        {"@" + dir + "/bad.txt", E_INVALIDARG},
        {"@" + dir + "/missing.txt", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"@" + dir + "/empty.txt", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(App_ProcessCommandLine({"trel40", c.line}, 1), c.hr) << c.line;
    EXPECT_FALSE(App_CommandLineWroteOutput(nullptr));
    EXPECT_TRUE(boxes_.empty());
}

TEST(FirstPass, TakesOnlyTheSplashAndExitSwitchesAndIgnoresBadLines) {
    g_app.flags = 0;
    App_ReadStartupSwitches({"trel40", "/NOLOGO", "/NOWINDOW", "a.trd", "/EXIT"});
    EXPECT_EQ(g_app.flags, kAppSplashFixed | kAppExitSwitch);
    g_app.flags = 0;
    App_ReadStartupSwitches({"trel40", "/LOGO", "/BOGUS"});
    EXPECT_EQ(g_app.flags, 0u);
}

// The program started with a line that renders or saves: it opens the song the line names, does
// what the switches say and ends by itself, its exit status 0 when everything was written. The
// song is a two-second sine on one track, saved by an earlier start; every render is compared
// with the sine's own samples at the range the line selected.
class CommandLineRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        setenv("VANTOREL_REGISTRY_DIR", kwtest::MakeTempDir("registry").c_str(), 1);
        dir_ = kwtest::MakeTempDir("cmdlinerun");
        sine_ = dir_ + "/sine.wav";
        song_ = dir_ + "/song.trd";
        ASSERT_TRUE(kwtest::SoxMake(sine_, "-n -r 44100 -c 2 -b 16", "synth 2 sine 440 gain -6"));
        ASSERT_TRUE(roadtest::ReadWav(sine_, &source_));
        // The song, made and saved in the program as a user would.
        App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
        App_SetArguments({"trel40", "/NOLOGO"});
        HWND frame = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(shelltest::PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_EQ(OpenList_OpenFile(sine_.c_str()), S_OK);
        EXPECT_TRUE(shelltest::PumpUntil([&] { return Project_GetTrackCount(p) == 1; }));
        BgOps_WaitUntilIdle();
        // The sine painted once over its own two seconds.
        if (tKWTRACK* t = Project_GetTrackCount(p) == 1 ? Project_GetTrack(p, 0) : nullptr) {
            const LONGLONG ticks = TempoMap_TimeToTick(&p->tempoMap, 20000000);
            tKWEVENT* e = nullptr;
            ProjectWriteLock lock(p);
            EXPECT_EQ(Event_Create(&e, p, t, 0, ticks, 0, FALSE), S_OK);
        }
        Project_SetChanged(p, 0x1);
        shelltest::PumpUntil([] { return true; });
        EXPECT_EQ(Save_SaveProject(p, song_.c_str(), FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
        Undo_SetModified(p, 0);
        PostMessageA(frame, WM_COMMAND, kCmdIdExit, 0);
        App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
        ASSERT_TRUE(std::filesystem::exists(song_));
    }
    void TearDown() override { App_SetMsgBoxHook(nullptr, nullptr); }

    // Starts the program with `args` and runs it until it ends by itself: its exit status, or
    // -1000 when it was still running after a generous minute (it is then closed).
    static int Run(const std::vector<std::string>& args) {
        shelltest::Boxes().clear();
        App_SetArguments(args);
        HWND frame = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
        if (!frame) return -2000;
        std::atomic<bool> ended{false}, stuck{false};
        std::thread guard([&] {
            for (int i = 0; i < 6000 && !ended; ++i) Sleep(10);
            if (!ended) {
                stuck = true;
                PostMessageA(frame, WM_COMMAND, kCmdIdExit, 0);
            }
        });
        const int status = App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
        ended = true;
        guard.join();
        return stuck ? -1000 : status;
    }
    // The largest difference between a render and the sine from `first` on, at the render's
    // own overall gain (the mix's pan law lowers it); the gain in `gain`.
    double Residual(const roadtest::Wav& r, size_t first, double* gain) const {
        double rs = 0, ss = 0;
        for (size_t i = 0; i < r.samples.size() && first * 2 + i < source_.samples.size(); ++i) {
            rs += double(r.samples[i]) * source_.samples[first * 2 + i];
            ss += double(source_.samples[first * 2 + i]) * source_.samples[first * 2 + i];
        }
        *gain = ss > 0 ? rs / ss : 0;
        double worst = 0;
        for (size_t i = 0; i < r.samples.size() && first * 2 + i < source_.samples.size(); ++i)
            worst = std::max(worst, std::fabs(r.samples[i] - *gain * source_.samples[first * 2 + i]));
        return worst;
    }

    std::string dir_, sine_, song_;
    roadtest::Wav source_;
};

TEST_F(CommandLineRun, RenderAsRendersTheNamedSongOrItsSelectedTimeAndEnds) {
    const std::string response = dir_ + "/line.txt";
    std::ofstream(response) << "/TIMEFORMAT:SAMPLES\n/TIMESELECT 22050,66150\n\"/RENDERAS\" \"" + dir_ +
                                   "/from file.wav\" \"" + song_ + "\"\n";
    const struct {
        std::vector<std::string> line;
        const char* out;
        size_t first, frames;
    } cases[] = {
        {{"/RENDERAS", dir_ + "/whole.wav", song_}, "whole.wav", 0, 88200},
        {{"/TIMESELECT", "0.5,1.5", "/RENDERAS", dir_ + "/part.wav", song_}, "part.wav", 22050, 44100},
        {{"/TIMEFORMAT:SAMPLES", "/TIMESELECT:44100,88200", song_, "/RENDERAS", dir_ + "/late.wav"}, "late.wav", 44100,
         44100},
        {{"/NOLOGO", "@" + response}, "from file.wav", 22050, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args{"trel40"};
        args.insert(args.end(), c.line.begin(), c.line.end());
        EXPECT_EQ(Run(args), 0);
        for (const std::string& box : shelltest::Boxes()) ADD_FAILURE() << "a box: " << box;
        roadtest::Wav r;
        ASSERT_TRUE(roadtest::ReadWav(dir_ + "/" + c.out, &r));
        EXPECT_EQ(r.rate, 44100);
        ASSERT_EQ(r.channels, 2);
        EXPECT_EQ(r.Frames(), c.frames);
        double gain = 0;
        EXPECT_LT(Residual(r, c.first, &gain), 2e-3);
        EXPECT_NEAR(gain, 0.5, 0.01) << "the centre pan's 6 dB";
    }
}

// What cannot be written ends the program too, with a failing status and the file not made;
// SAVEAS writes a project that opens again with the song's track.
TEST_F(CommandLineRun, AFailedOutputEndsWithAFailingStatusAndSaveAsWritesTheSong) {
    const struct {
        std::vector<std::string> line;
        int status;
        const char* made;  // the file that must exist afterwards, or null
        const char* notMade;
    } cases[] = {
        {{"/RENDERAS", dir_ + "/out.nosuchtype", song_}, 1, nullptr, "out.nosuchtype"},
        // A range or format that does not read renders nothing rather than the whole song.
        {{"/TIMESELECT", "2,1", "/RENDERAS", dir_ + "/backwards.wav", song_}, 1, nullptr, "backwards.wav"},
        {{"/TIMEFORMAT:FORTNIGHTS", "/RENDERAS", dir_ + "/unknown.wav", song_}, 1, nullptr, "unknown.wav"},
        {{"/RENDERAS", dir_ + "/none.wav", dir_ + "/missing.trd"}, 1, nullptr, "none.wav"},
        {{song_, "/SAVEAS", dir_ + "/copy.trd"}, 0, "copy.trd", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.back());
        std::vector<std::string> args{"trel40", "/NOLOGO"};
        args.insert(args.end(), c.line.begin(), c.line.end());
        EXPECT_EQ(Run(args), c.status);
        if (c.made) {
            EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + c.made));
        }
        if (c.notMade) {
            EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + c.notMade));
        }
    }
    // The copy opens with the song's track on the sine.
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
    App_SetArguments({"trel40", "/NOLOGO", dir_ + "/copy.trd"});
    HWND frame = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(shelltest::PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
    BgOps_WaitUntilIdle();
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Project_GetTrackCount(p), 1);
    ASSERT_NE(Project_GetTrack(p, 0)->media, nullptr);
    EXPECT_EQ(std::string(Project_GetTrack(p, 0)->media->fileName), sine_);
    Undo_SetModified(p, 0);
    PostMessageA(frame, WM_COMMAND, kCmdIdExit, 0);
    App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
}

}  // namespace
