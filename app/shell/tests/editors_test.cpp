// Tests of handing a media file to the external programs on the running shell: the audio editor
// takes a region, the other configured programs get the file alone, and one that does not
// start is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/shell/apputil.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/launcher.h"
#include "kernel/foundation/metric.h"
#include "platform/text.h"

namespace {

using shelltest::Boxes;
using ShellEditors = shelltest::RunningShell;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(ShellEditors, EveryProgramKindStartsWithTheFileAndOnlyTheAudioEditorTakesARegion) {
    const std::string dir = kwtest::MakeTempDir("programs");
    const std::string script = dir + "/program.sh";
    const std::string out = dir + "/args.txt";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" << out << "\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    AppPrefs* prefs = Prefs_Get();
    prefs->closeMediaWhenInactive = TRUE;
    prefs->editor1Type = 1;  // the audio editor takes regions
    const struct {
        LONG program;
        char* setting;
        const char* args;
    } cases[] = {
        {0, prefs->externalEditor1, "[/music/a.wav][/Region:10,20,0]"},
        {1, prefs->externalEditor2, "[/music/a.wav]"},
        {2, prefs->editor3Exe, "[/music/a.wav]"},
        {3, prefs->editor4Exe, "[/music/a.wav]"},
    };
    kwf::SetRunSynchronouslyForTest(true);
    for (const auto& c : cases) {
        std::filesystem::remove(out);
        lstrcpynA(c.setting, script.c_str(), MAX_PATH);
        EXPECT_EQ(App_EditInEditor("/music/a.wav", c.program, 10, 20, 0), S_OK) << c.program;
        EXPECT_EQ(ReadText(out), c.args) << c.program;
        // One that does not start is named in the box of its kind.
        Boxes().clear();
        lstrcpynA(c.setting, (dir + "/missing-program").c_str(), MAX_PATH);
        EXPECT_EQ(App_EditInEditor("/music/a.wav", c.program, 10, 20, 0), S_FALSE) << c.program;
        ASSERT_EQ(Boxes().size(), 1u) << c.program;
        EXPECT_NE(Boxes()[0].find(c.program == 0 ? "The specified audio editor can not be opened"
                                                 : "The specified external editor can not be opened"),
                  std::string::npos)
            << Boxes()[0];
        EXPECT_NE(Boxes()[0].find("missing-program"), std::string::npos) << Boxes()[0];
        c.setting[0] = 0;
    }
    kwf::SetRunSynchronouslyForTest(false);
    EXPECT_EQ(App_EditInEditor("/music/a.wav", 2, 0, 0, 0), E_NOTIMPL);  // not configured
    EXPECT_EQ(App_EditInEditor("/music/a.wav", 4, 0, 0, 0), E_INVALIDARG);
}

}  // namespace
