// The recent files of the File menu on the running frame: newest first up to the maximum, a
// listed file keeping its place when added again and moving up when opened from the menu,
// ampersands shown as themselves, texts cut to fit, entries stored and read back, and only a
// file that is gone leaving the list (a cancelled open keeps it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/files/projwriter.h"
#include "app/project/media/bgops.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/shell/mru.h"
#include "app/shell/tests/shellrig.h"
#include "platform/dialog.h"
#include "platform/menu.h"
#include "platform/resource.h"
#include "testing/testenv.h"

namespace {

using shelltest::Boxes;
using shelltest::PumpUntil;

class RecentFiles : public shelltest::RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        dir = kwtest::MakeTempDir("mru");
        list = Mru_GetList();
        Prefs_Get()->showFullPathsForRecentFiles = TRUE;
        // Start from an empty list built for six entries.
        Mru_Save(frame_, list);
        for (LONG i = 0; i < 10; ++i) KwSetMetricString(g_app.settings, 1000 + 2 * i, "");
        const LONG none = 0;
        KwSetMetricBinary(g_app.settings, 1001, &none, sizeof none);
        Prefs_Get()->maximumRecentFilesInMenu = 6;
        Mru_BuildMenu(frame_, list);
    }
    std::string Project(const std::string& name) {
        tKWPROJECT* p = Project_Create();
        const std::string path = dir + "/" + name;
        EXPECT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
        Project_Destroy(p, FALSE);
        return path;
    }
    HMENU File() const { return GetSubMenu(GetMenu(frame_), 0); }
    // The recent items' texts as the menu shows them, in order.
    std::vector<std::string> Items() const {
        std::vector<std::string> texts;
        for (UINT id = kMruFirstCommand; id < kMruFirstCommand + 10; ++id) {
            char text[300] = "";
            if (GetMenuStringA(File(), id, text, sizeof text, MF_BYCOMMAND) > 0) texts.emplace_back(text);
        }
        return texts;
    }
    std::string dir;
    RecentFileList* list = nullptr;
};

}  // namespace

// Seven files with room for six: the oldest falls off; adding a listed one keeps the order;
// opening one from the menu moves it to the top.
TEST_F(RecentFiles, NewestFirstUpToTheMaximumAndOpenedFromTheMenuMovesUp) {
    std::vector<std::string> files;
    for (int i = 1; i <= 7; ++i) {
        files.push_back(Project("p" + std::to_string(i) + ".trd"));
        ASSERT_EQ(Mru_AddFile(frame_, files.back().c_str(), list), S_OK);
    }
    ASSERT_EQ(list->count, 6);
    std::vector<std::string> items = Items();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0], "&1 " + files[6]);
    EXPECT_EQ(items[5], "&6 " + files[1]);
    LONG index = -1;
    EXPECT_EQ(Mru_Find(files[0].c_str(), &index, list), E_FAIL) << "the oldest fell off";

    Mru_AddFile(frame_, files[3].c_str(), list);  // saved again: keeps its place
    EXPECT_EQ(Items(), items);

    ASSERT_EQ(Mru_Find(files[3].c_str(), &index, list), S_OK);
    ASSERT_EQ(index, 3);
    SendMessageA(frame_, WM_COMMAND, kMruFirstCommand + 3, 0);
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    EXPECT_STREQ(Project_GetFileName(Project_GetCurrent()), files[3].c_str());
    items = Items();
    EXPECT_EQ(items[0], "&1 " + files[3]);
    EXPECT_EQ(items[1], "&2 " + files[6]);
    EXPECT_EQ(items[4], "&5 " + files[2]);
}

// Stored at exit and read back at the next start, in order, with the separator before them
// once; without entries the menu has no trailing separator.
TEST_F(RecentFiles, EntriesAreStoredAndReadBack) {
    const int before = GetMenuItemCount(File());
    const std::string a = Project("a.trd"), b = Project("b.trd");
    Mru_AddFile(frame_, a.c_str(), list);
    Mru_AddFile(frame_, b.c_str(), list);
    EXPECT_EQ(GetMenuItemCount(File()), before + 3);
    Mru_Save(frame_, list);
    EXPECT_EQ(GetMenuItemCount(File()), before);
    EXPECT_EQ(list->count, 0);
    Mru_BuildMenu(frame_, list);
    EXPECT_EQ(Items(), (std::vector<std::string>{"&1 " + b, "&2 " + a}));
    EXPECT_EQ(GetMenuItemCount(File()), before + 3);
    // Switched off, nothing is listed or added.
    Mru_Save(frame_, list);
    Prefs_Get()->enableRecentFilesMenu = FALSE;
    Mru_BuildMenu(frame_, list);
    Mru_AddFile(frame_, a.c_str(), list);
    EXPECT_TRUE(Items().empty());
    Prefs_Get()->enableRecentFilesMenu = TRUE;
    Mru_BuildMenu(frame_, list);
    EXPECT_EQ(Items(), (std::vector<std::string>{"&1 " + b, "&2 " + a}));
}

// An ampersand shows as itself (doubled in the text); the file name alone without full paths;
// a long text is cut to its buffer without splitting a doubled ampersand.
TEST_F(RecentFiles, TextsShowAmpersandsAsThemselvesAndFitTheirBuffer) {
    char text[272];
    Mru_FormatMenuText(3, "/music/rock & roll.trd", text, sizeof text);
    EXPECT_STREQ(text, "&3 /music/rock && roll.trd");
    Prefs_Get()->showFullPathsForRecentFiles = FALSE;
    Mru_FormatMenuText(1, "/music/rock & roll.trd", text, sizeof text);
    EXPECT_STREQ(text, "&1 rock && roll.trd");
    Prefs_Get()->showFullPathsForRecentFiles = TRUE;
    const std::string amps = "/" + std::string(300, '&');
    Mru_FormatMenuText(2, amps.c_str(), text, sizeof text);
    const std::string cut = text;
    EXPECT_LT(cut.size(), sizeof text);
    EXPECT_EQ((cut.size() - 4) % 2, 0u) << "pairs only";
}

// A file that is gone leaves the list when opened from the menu; a file whose open the user
// cancels stays.
TEST_F(RecentFiles, OnlyAFileThatIsGoneLeavesTheList) {
    const std::string kept = Project("kept.trd"), gone = Project("gone.trd");
    Mru_AddFile(frame_, kept.c_str(), list);
    Mru_AddFile(frame_, gone.c_str(), list);
    std::filesystem::remove(gone);
    EXPECT_NE(Mru_OpenEntry(frame_, 0, list), S_OK);
    EXPECT_EQ(Items(), (std::vector<std::string>{"&1 " + kept}));
    // The current project has changes and the user cancels the question before it goes.
    Undo_SetModified(Project_GetCurrent(), 1);
    App_SetMsgBoxHook(+[](void*, HWND, const char* text, const char*, unsigned) -> int {
        Boxes().emplace_back(text);
        return IDCANCEL;
    }, nullptr);
    Mru_OpenEntry(frame_, 0, list);
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
    EXPECT_EQ(Items(), (std::vector<std::string>{"&1 " + kept}));
}

namespace {
std::string g_menuShot;
bool g_menuShotSaved = false;
}  // namespace

// A picture of the File menu open with recent files (one with an ampersand): taken while the
// menu loop runs, then the menu is left.
TEST_F(RecentFiles, PictureOfTheFileMenuWithItsRecentFiles) {
    for (const char* name : {"drums.trd", "bass & keys.trd", "song.trd"})
        ASSERT_EQ(Mru_AddFile(frame_, Project(name).c_str(), list), S_OK);
    Prefs_Get()->showFullPathsForRecentFiles = FALSE;
    Mru_Save(frame_, list);
    Mru_BuildMenu(frame_, list);
    ASSERT_EQ(Items().front(), "&1 song.trd");
    ShowWindow(frame_, SW_SHOWNORMAL);
    MoveWindow(frame_, 0, 0, 900, 600, TRUE);
    UpdateWindow(frame_);
    g_menuShot = kwtest::ScreenshotDir("menus") + "/trel40_recent_files.png";
    g_menuShotSaved = false;
    SetTimer(frame_, 77, 1, [](HWND window, UINT, UINT_PTR id, DWORD) {
        KillTimer(window, id);
        if (HWND popup = FindWindowA("KwMenuPopup", nullptr)) UpdateWindow(popup);
        g_menuShotSaved = kwtest::SaveScreenPng(g_menuShot);
        EndMenu();
    });
    POINT at{0, 0};
    ClientToScreen(frame_, &at);
    TrackPopupMenuEx(File(), TPM_RETURNCMD, at.x + 4, at.y, frame_, nullptr);
    kwtest::PumpMessages();
    EXPECT_TRUE(g_menuShotSaved) << g_menuShot;
}
