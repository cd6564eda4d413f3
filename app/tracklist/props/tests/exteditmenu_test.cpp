// The "Edit in" entries and commands: which editors a menu offers for audio and MIDI tracks,
// that a cleared editor loses its entry, and what reaches the shell's launcher (the selection
// as a region in samples of the file for the audio editor, nothing for an empty selection, the
// file alone for the other programs, nothing at all for an offline file).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/media.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/trackmedia.h"
#include "app/tracklist/props/exteditmenu.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

struct Launch {
    std::string file;
    LONG program;
    LONGLONG start, length;
};
std::vector<Launch> g_launches;
std::vector<std::string> g_boxes;

HRESULT Capture(const char* file, LONG program, LONGLONG start, LONGLONG length) {
    g_launches.push_back({file, program, start, length});
    return S_OK;
}

std::vector<std::string> MenuTexts(HMENU menu) {
    std::vector<std::string> texts;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char text[128] = {};
        GetMenuStringA(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
        texts.emplace_back(GetMenuItemID(menu, i) == 0 ? "-" : text);
    }
    return texts;
}

class ExtEditMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        AppPrefs* prefs = Prefs_Get();
        std::strcpy(prefs->externalEditor1, "/opt/wavoral/WAVOR32.EXE");
        std::strcpy(prefs->editor1Name, "Wavoral");
        prefs->editor1Type = 2;
        std::strcpy(prefs->externalEditor2, "/usr/bin/audacious-edit");
        std::strcpy(prefs->editor2Name, "Sketch");
        prefs->editor2Type = 1;
        std::strcpy(prefs->editor3Exe, "/usr/bin/tracker");
        std::strcpy(prefs->editor3Name, "Tracker");
        prefs->editor3Type = 1;
        g_launches.clear();
        g_boxes.clear();
        App_SetEditorLauncher(Capture);
        KwMsgBoxSetAppData(nullptr, nullptr, "exted");  // hooks belong to the box's thread
        KwMsgBoxSetHook(
            [](void*, HWND, const char* text, const char*, unsigned) -> int {
                g_boxes.emplace_back(text);
                return IDOK;
            },
            nullptr);
    }
    void TearDown() override {
        App_SetEditorLauncher(nullptr);
        KwMsgBoxSetHook(nullptr, nullptr);
        Prefs_SetDefaults(Prefs_Get());
    }
};

TEST_F(ExtEditMenuTest, MenusOfferTheNamedEditorsMidiTracksOnlyPlainPrograms) {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 100, "Reload");
    EXPECT_EQ(ExtEditor_AddMenuItems(menu, KWTRACK_AUDIO), 3);
    EXPECT_EQ(MenuTexts(menu),
              (std::vector<std::string>{"Reload", "-", "Edit in Wavoral", "Edit in Sketch", "Edit in Tracker"}));
    // Added again: the old entries go first, nothing doubles.
    EXPECT_EQ(ExtEditor_AddMenuItems(menu, KWTRACK_MIDI), 2);
    EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"Reload", "-", "Edit in Sketch", "Edit in Tracker"}));

    ExtEditor_EnableMenuItems(menu, MF_GRAYED);
    EXPECT_TRUE(GetMenuState(menu, kCmdEditInEditor2, MF_BYCOMMAND) & MF_GRAYED);
    ExtEditor_EnableMenuItems(menu, MF_ENABLED);
    EXPECT_FALSE(GetMenuState(menu, kCmdEditInEditor3, MF_BYCOMMAND) & MF_GRAYED);

    // Editor 2 cleared on the Editing page (path, name and kind emptied): its entry is gone.
    AppPrefs* prefs = Prefs_Get();
    prefs->externalEditor2[0] = prefs->editor2Name[0] = '\0';
    prefs->editor2Type = 0;
    EXPECT_EQ(ExtEditor_AddMenuItems(menu, KWTRACK_AUDIO), 2);
    EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"Reload", "-", "Edit in Wavoral", "Edit in Tracker"}));
    ExtEditor_RemoveMenuItems(menu);
    EXPECT_EQ(MenuTexts(menu), (std::vector<std::string>{"Reload"}));
    DestroyMenu(menu);
}

class ExtEditCommandTest : public ExtEditMenuTest {
protected:
    void SetUp() override {
        ExtEditMenuTest::SetUp();
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_NO_FATAL_FAILURE(io.Start());
        path = kwtest::MakeTempDir("exted") + "/take one \"quoted\".wav";
        ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", "synth 4 sine 330"));
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "take"), S_OK);
        ASSERT_EQ(Track_ReplaceMedia(t, m, KWTRACKTYPE_ONESHOT), S_OK);
        ASSERT_EQ(t->media, m);
    }
    void TearDown() override {
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        io.Stop();
        ExtEditMenuTest::TearDown();
    }
    mediatest::MediaIO io{"extedplugins"};
    std::string path;
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
};

TEST_F(ExtEditCommandTest, TheAudioEditorGetsTheSelectionAsARegionInSamples) {
    struct Case {
        UINT command;
        LONGLONG start, length;  // the waveform's selection, 100 ns
        LONG program;
        LONGLONG regionStart, regionLength;
    };
    const Case cases[] = {
        {kCmdEditInEditor1, 0, 0, 0, 0, -1},                        // no selection: no region
        {kCmdEditInEditor1, 10000000, 20000000, 0, 44100, 88200},  // [1 s, 3 s)
        {kCmdEditInEditor2, 10000000, 20000000, 1, -1, -1},        // the other programs: the file alone
        {kCmdEditInEditor3, 0, 0, 2, -1, -1},
    };
    for (const Case& c : cases) {
        g_launches.clear();
        const TrackPropsWaveView view{t, c.start, c.length};
        EXPECT_EQ(TrackProps_EditInExternalEditor(&view, c.command), S_OK);
        ASSERT_EQ(g_launches.size(), 1u) << c.command;
        EXPECT_EQ(g_launches[0].file, path);
        EXPECT_EQ(g_launches[0].program, c.program);
        EXPECT_EQ(g_launches[0].start, c.regionStart) << c.command;
        EXPECT_EQ(g_launches[0].length, c.regionLength) << c.command;
    }

    // An offline file is not handed over; the user is told why.
    g_launches.clear();
    t->media->flags |= KWMEDIA_OFFLINE;
    const TrackPropsWaveView view{t, 0, 0};
    EXPECT_EQ(TrackProps_EditInExternalEditor(&view, kCmdEditInEditor1), S_FALSE);
    EXPECT_TRUE(g_launches.empty());
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find("offline"), std::string::npos);
    t->media->flags &= ~KWMEDIA_OFFLINE;
}

}  // namespace
