// The program's Open dialog: its type list from the file readers and the program's entries,
// the enabling helper, and File > Open through the frame: the panel's recent folders (moving
// the dialog there keeps the typed name), the preview of one and of several selected files,
// and the chosen file opened into the project with its folder remembered; F1 over the panel's
// controls opens their help topics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/media/bgops.h"
#include "app/project/model/project.h"
#include "app/shell/fileopendlg.h"
#include "app/shell/renderdlg.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/tests/fakeopener.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

using shelltest::RunningShell;

std::vector<std::string> Labels(const char* filter) {
    std::vector<std::string> out;
    for (const char* at = filter; at && *at;) {
        out.emplace_back(at);
        const char* patterns = at + std::strlen(at) + 1;
        at = patterns + std::strlen(patterns) + 1;
    }
    return out;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(FileDlgFilter, FindsTheFirstEntryHoldingAnExtension) {
    static const char kFilter[] = "All\0*.wav;*.trd;*.MID\0Wave\0*.wav\0Projects\0*.trd;*.trd-bak\0All Files\0*.*\0";
    struct Case {
        const char* ext;
        LONG index;
    };
    const Case cases[] = {{"wav", 1}, {"trd-bak", 3}, {"mid", 1}, {"TRD", 1}, {"aif", 0}, {"", 0}, {"trd-", 0}};
    for (const Case& c : cases) EXPECT_EQ(FileDlg_FindFilterIndex(kFilter, c.ext), c.index) << c.ext;
    EXPECT_EQ(FileDlg_FindFilterIndex(nullptr, "wav"), 0);
}

// Runs `look` on the Open dialog once it is up inside the modal loop the test starts.
std::function<void(HWND)> g_look;
bool g_looked = false;
HWND g_frame = nullptr;
void LookOnce(HWND, UINT, UINT_PTR id, DWORD) {
    HWND box = GetActiveWindow();
    if (g_looked || !box || box == g_frame) return;
    KillTimer(nullptr, id);
    g_looked = true;
    g_look(box);
}

std::string WindowText(HWND w) {
    std::vector<char> text(size_t(GetWindowTextLengthA(w)) + 1);
    GetWindowTextA(w, text.data(), int(text.size()));
    return text.data();
}

std::vector<std::string> ComboItems(HWND combo) {
    std::vector<std::string> items;
    for (LRESULT i = 0; i < SendMessageA(combo, CB_GETCOUNT, 0, 0); ++i) {
        char text[1024] = {};
        SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
        items.push_back(text);
    }
    return items;
}

HWND g_found = nullptr;
BOOL CALLBACK FindPanel(HWND w, LPARAM) {
    if (GetDlgItem(w, kFileDlgIdRecent)) {
        g_found = w;
        return FALSE;
    }
    return TRUE;
}

std::string Plain(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

class FileOpenDialog : public RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        g_frame = frame_;
        FileDlg_ResetState();
        dir_ = Plain(kwtest::MakeTempDir("open-here"));
        other_ = Plain(kwtest::MakeTempDir("open-recent"));
        // The first file differs from the two after it, so that a preview shows which it describes.
        ASSERT_TRUE(kwtest::SoxMake(dir_ + "/a.wav", "-n -r 44100 -c 2 -b 16", "synth 0.5 sine 440"));
        for (const char* name : {"b.wav", "c.wav"})
            ASSERT_TRUE(kwtest::SoxMake(dir_ + "/" + name, "-n -r 22050 -c 1 -b 8", "synth 0.5 sine 440"));
        ASSERT_TRUE(kwtest::SoxMake(other_ + "/c.wav", "-n -r 22050 -c 1 -b 16", "synth 0.5 sine 220"));
        FILE* f = std::fopen((dir_ + "/notes.txt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a sound", f);
        std::fclose(f);
        ASSERT_EQ(KwAddMRUNames(kFileDlgRecentFolders, other_.c_str()), 1);
        Project_SetLastFolders(dir_.c_str());
    }
    // The list's files selected as a user would, one or several.
    static void Select(HWND dialog, const std::vector<std::string>& names) {
        HWND list = GetDlgItem(dialog, lst1);
        SendMessageA(list, LB_SETSEL, FALSE, -1);
        for (const std::string& n : names) {
            const LRESULT at = SendMessageA(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(n.c_str()));
            ASSERT_GE(at, 0) << n;
            SendMessageA(list, LB_SETSEL, TRUE, at);
        }
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(lst1, LBN_SELCHANGE), LPARAM(list));
    }
    struct Preview {
        std::string type, streams, description;
        bool captions = false;
    };
    static Preview Read(HWND panel) {
        return {WindowText(GetDlgItem(panel, kFileDlgIdType)), WindowText(GetDlgItem(panel, kFileDlgIdStreams)),
                WindowText(GetDlgItem(panel, kFileDlgIdDescription)),
                IsWindowEnabled(GetDlgItem(panel, kFileDlgIdTypeCaption)) != FALSE};
    }
    std::string dir_, other_;
};

// Every reader's entry, the program's own entries after them, the joined entry first and "All
// Files" last; the flags leave out what they name.
TEST_F(FileOpenDialog, TheTypeListFollowsTheFlags) {
    struct Case {
        DWORD flags;
        const char* first;
        bool program;
    };
    const Case cases[] = {
        {0, "All Project and Media Files", true},
        {KWFILEDLG_NO_PROGRAM, "All Media Files", false},
        {KWFILEDLG_NO_ALL, nullptr, true},
    };
    for (const Case& c : cases) {
        KWFILE_DLG_PARAMS params{};
        params.kind = KWFILEDLG_KIND_ALL;
        params.flags = c.flags;
        char* filter = nullptr;
        LONG all = 0;
        const int entries = FileDlg_BuildFilter(&params, &filter, &all);
        ASSERT_NE(filter, nullptr) << c.flags;
        const std::vector<std::string> labels = Labels(filter);
        EXPECT_EQ(int(labels.size()), entries);
        if (c.first) {
            EXPECT_EQ(labels.front(), c.first);
        }
        EXPECT_FALSE(Has(labels, "All Project and Media Files") && !c.first);
        EXPECT_EQ(labels.back(), "All Files");
        EXPECT_EQ(Has(labels, "TREL Project Files"), c.program) << c.flags;
        EXPECT_EQ(Has(labels, "CD Audio"), c.program) << c.flags;
        EXPECT_GE(entries, (c.program ? 4 : 0) + (c.first ? 1 : 0) + 2) << "at least one reader's entry";
        // The joined entry holds the readers' patterns and the program's.
        if (c.first) {
            EXPECT_EQ(FileDlg_FindFilterIndex(filter, "wav"), 1);
        }
        if (c.first && c.program) {
            EXPECT_EQ(FileDlg_FindFilterIndex(filter, "trd"), 1);
        }
        EXPECT_EQ(all, 1);
        GlobalFree(filter);
    }
    KWFILE_DLG_PARAMS midi{};
    midi.kind = 4;
    midi.flags = KWFILEDLG_MIDI_ONLY;
    char* filter = nullptr;
    ASSERT_EQ(FileDlg_BuildFilter(&midi, &filter, nullptr), 1);
    EXPECT_EQ(Labels(filter), (std::vector<std::string>{"MIDI Files"}));
    EXPECT_EQ(FileDlg_FindFilterIndex(filter, "rmi"), 1);
    GlobalFree(filter);
}

TEST_F(FileOpenDialog, EnableItemsTouchesOnlyTheListedControls) {
    HWND box = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    for (int id : {11, 12, 13})
        CreateWindowExA(0, "BUTTON", "", WS_CHILD, 0, 0, 10, 10, box, reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
    FileDlg_EnableItems(box, FALSE, 11, 13, 99, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(box, 11)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(box, 12)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(box, 13)));
    FileDlg_EnableItems(box, TRUE, 13, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(box, 13)));
    DestroyWindow(box);
}

// File > Open: the dialog starts in the folder opened last with the program's type list; the
// panel previews one file, the first of three, and a file that is no media; a recent folder
// moves the dialog there with the typed name kept; OK opens the file into the project.
TEST_F(FileOpenDialog, FileOpenPreviewsRemembersFoldersAndOpensTheChoice) {
    std::string startFolder, firstType, afterRecentFolder, afterRecentName;
    std::vector<std::string> types, recent;
    Preview one, three, text, nothing;
    g_look = [&](HWND dialog) {
        EnumChildWindows(dialog, FindPanel, 0);
        HWND panel = g_found;
        ASSERT_NE(panel, nullptr);
        char folder[1024] = {};
        SendMessageA(dialog, CDM_GETFOLDERPATH, sizeof folder, LPARAM(folder));
        startFolder = folder;
        types = ComboItems(GetDlgItem(dialog, cmb1));
        firstType = WindowText(GetDlgItem(dialog, cmb1));
        recent = ComboItems(GetDlgItem(panel, kFileDlgIdRecent));
        nothing = Read(panel);
        Select(dialog, {"a.wav"});
        one = Read(panel);
        Select(dialog, {"a.wav", "b.wav", "c.wav"});
        three = Read(panel);
        // Text files are listed under "All Files" only.
        HWND kinds = GetDlgItem(dialog, cmb1);
        SendMessageA(kinds, CB_SETCURSEL, WPARAM(SendMessageA(kinds, CB_GETCOUNT, 0, 0) - 1), 0);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELCHANGE), LPARAM(kinds));
        Select(dialog, {"notes.txt"});
        text = Read(panel);
        Select(dialog, {"a.wav"});
        UpdateWindow(dialog);
        kwtest::PumpMessages();
        kwtest::SaveScreenPng(kwtest::ScreenshotDir("boxes") + "/trel40_file_open.png");
        // A recent folder: the dialog moves there and the typed name stays.
        SetDlgItemTextA(dialog, edt1, "c.wav");
        HWND combo = GetDlgItem(panel, kFileDlgIdRecent);
        SendMessageA(combo, CB_SETCURSEL, 0, 0);
        SendMessageA(panel, WM_COMMAND, MAKEWPARAM(kFileDlgIdRecent, CBN_SELCHANGE), LPARAM(combo));
        kwtest::PumpMessages();
        SendMessageA(dialog, CDM_GETFOLDERPATH, sizeof folder, LPARAM(folder));
        afterRecentFolder = folder;
        afterRecentName = WindowText(GetDlgItem(dialog, edt1));
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)));
    };
    g_looked = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, LookOnce);
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    const LONG tracksBefore = Project_GetTrackCount(p);
    SendMessageA(frame_, WM_COMMAND, 40101, 0);
    KillTimer(nullptr, timer);
    ASSERT_TRUE(g_looked);
    BgOps_WaitUntilIdle();
    kwtest::PumpMessages();

    EXPECT_EQ(startFolder, dir_);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(firstType, "All Project and Media Files");
    EXPECT_EQ(types.back(), "All Files");
    EXPECT_TRUE(Has(types, "TREL Project Files"));
    EXPECT_TRUE(Has(recent, other_));
    EXPECT_TRUE(nothing.type.empty());
    EXPECT_FALSE(nothing.captions);

    EXPECT_FALSE(one.type.empty());
    EXPECT_EQ(one.streams, "1");
    EXPECT_NE(one.description.find("44"), std::string::npos) << one.description;  // 44,100 Hz
    EXPECT_TRUE(one.captions);
    EXPECT_EQ(three.type, one.type);
    EXPECT_EQ(three.description, one.description);
    EXPECT_EQ(three.streams, one.streams);
    EXPECT_EQ(text.type, "Unknown");
    EXPECT_TRUE(text.streams.empty());

    EXPECT_EQ(afterRecentFolder, other_);
    EXPECT_EQ(afterRecentName, "c.wav");
    // The recent folder's file was opened; its folder is the next start and tops the list.
    EXPECT_EQ(Project_GetTrackCount(p), tracksBefore + 1);
    EXPECT_EQ(std::string(Project_GetLastFolder(0)), other_);
    std::vector<std::string> names;
    ASSERT_GE(FileDlg_ReadMruNames(kFileDlgRecentFolders, &names, 15), 1);
    EXPECT_EQ(names.front(), other_);
}

// F1 over a control of the panel opens that control's topic; a control without one opens none.
TEST_F(FileOpenDialog, HelpOverThePanelOpensTheControlsTopic) {
    KwHelp_SetHelpFilePath(KWHELP_WINHELP, (kwtest::MakeTempDir("open-help") + "/help.html").c_str());
    FakeOpeners fake({"xdg-open"});
    struct Case {
        int control;
        const char* topic;  // null: nothing opens
    };
    const Case cases[] = {{kFileDlgIdRecent, "47100"}, {kFileDlgIdDescription, "47105"}, {kFileDlgIdStreamsCaption, "47105"},
                          {kFileDlgIdFolder, nullptr}};
    std::vector<std::vector<std::vector<std::string>>> calls;
    g_look = [&](HWND dialog) {
        EnumChildWindows(dialog, FindPanel, 0);
        HWND panel = g_found;
        ASSERT_NE(panel, nullptr);
        for (const Case& c : cases) {
            HELPINFO info{};
            info.cbSize = sizeof info;
            info.iContextType = HELPINFO_WINDOW;
            info.iCtrlId = c.control;
            info.hItemHandle = GetDlgItem(panel, c.control);
            SendMessageA(panel, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            calls.push_back(fake.Calls());
        }
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDCANCEL)));
    };
    g_looked = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, LookOnce);
    SendMessageA(frame_, WM_COMMAND, 40101, 0);
    KillTimer(nullptr, timer);
    ASSERT_TRUE(g_looked);
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i) {
        const Case& c = cases[i];
        if (!c.topic) {
            EXPECT_TRUE(calls[i].empty()) << c.control;
            continue;
        }
        ASSERT_EQ(calls[i].size(), 1u) << c.control;
        const std::string& page = calls[i][0].back();
        EXPECT_EQ(page.substr(page.rfind('#') + 1), c.topic) << c.control;
    }
}

}  // namespace
