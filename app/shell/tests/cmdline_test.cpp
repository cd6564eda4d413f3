// Tests of the command line: the tokenizer of a command-line text, the parser's switch table
// and errors, and the second pass's batches, files and switches (CD track files named on the
// line are extracted from the image drive's disc and opened as tracks).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/shell/shell.h"
#include "app/shell/tests/cdaudiodisc.h"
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

TEST_F(CommandLineCdTracks, FilesAfterSaveAsRunInANewBatchAndUnsupportedSwitchesAreReported) {
    const std::string a = tracks_ + "/Track01.cda", c = tracks_ + "/Track02.cda";
    const HRESULT hr = App_ProcessCommandLine({"trel40", a, "/SAVEAS", "b.trd", c}, 1);
    EXPECT_EQ(hr, S_OK);  // the result of adding the last file
    BgOps_WaitUntilIdle();
    EXPECT_EQ(AddedFiles(), (std::vector<std::string>{Named(1), Named(2)}));
    EXPECT_TRUE(cdaudio::WaveData(Named(1)) == disc_.Slice(disc_.starts[0], disc_.lengths[0]));
    EXPECT_TRUE(cdaudio::WaveData(Named(2)) == disc_.Slice(disc_.starts[1], disc_.lengths[1]));
    const std::vector<std::string> boxes = shelltest::Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("/SAVEAS is not supported"), std::string::npos) << boxes[0];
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

TEST(FirstPass, TakesOnlyTheSplashAndExitSwitchesAndIgnoresBadLines) {
    g_app.flags = 0;
    App_ReadStartupSwitches({"trel40", "/NOLOGO", "/NOWINDOW", "a.trd", "/EXIT"});
    EXPECT_EQ(g_app.flags, kAppSplashFixed | kAppExitSwitch);
    g_app.flags = 0;
    App_ReadStartupSwitches({"trel40", "/LOGO", "/BOGUS"});
    EXPECT_EQ(g_app.flags, 0u);
}

}  // namespace
