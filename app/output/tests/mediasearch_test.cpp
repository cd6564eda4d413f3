// The missing-media search: the walk's order, matching and the places it never goes (links,
// loops, the kernel's file systems, paths too long), and the dialogs driven as a user would: the
// look-in list of the volumes, a search whose rows arrive while the dialog runs, Stop, OK.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/output/mediadlgs.h"
#include "app/output/mediasearchwalk.h"
#include "platform/commctrl_views.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/spacefault.h"
#include "platform/sync.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

std::string Real(const std::string& path) {
    char canon[PATH_MAX];
    return realpath(path.c_str(), canon) ? canon : path;
}

void MakeFile(const std::string& path, const std::string& text = "x") {
    std::ofstream(path) << text;
}

void MakeDirs(const std::string& path) {
    std::string at;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) ::mkdir(path.substr(0, i).c_str(), 0700);
    }
}

struct Collect final : MediaSearchWalker {
    std::vector<std::string> folders, matches;
    std::function<void()> onFolder;
    void OnFolder(const std::string& folder) override {
        folders.push_back(folder);
        if (onFolder) onFolder();
    }
    void OnMatch(const std::string& folder, const char* name, const struct stat&) override {
        matches.push_back(folder + "/" + name);
    }
};

// V holds the loop moved two folders down and a copy one folder down, in other letters; a link
// back to V, a link to /proc, and a name that only begins like the one searched for.
class SearchWalk : public ::testing::Test {
protected:
    void SetUp() override {
        v_ = Real(kwtest::MakeTempDir("walk-v"));
        MakeDirs(v_ + "/a/b");
        MakeDirs(v_ + "/c");
        MakeDirs(v_ + "/d/e/f");
        MakeFile(v_ + "/a/b/Loop.wav");
        MakeFile(v_ + "/c/LOOP.WAV");
        MakeFile(v_ + "/c/loop.wav.bak");
        MakeFile(v_ + "/d/e/f/loop.wav");
        ASSERT_EQ(::symlink(v_.c_str(), (v_ + "/d/back").c_str()), 0);
        ASSERT_EQ(::symlink("/proc", (v_ + "/proc").c_str()), 0);
    }
    std::string v_;
};

TEST_F(SearchWalk, BreadthFirstInAnyCaseWithoutFollowingLinks) {
    std::atomic<bool> stop{false};
    Collect c;
    const MediaSearchWalkResult r = MediaSearch_Walk({v_}, "loop.wav", stop, &c);
    EXPECT_EQ(c.matches, (std::vector<std::string>{v_ + "/c/LOOP.WAV", v_ + "/a/b/Loop.wav", v_ + "/d/e/f/loop.wav"}));
    EXPECT_EQ(r.matches, 3);
    EXPECT_FALSE(r.stopped);
    // Every real folder once; neither link is entered.
    EXPECT_EQ(c.folders, (std::vector<std::string>{v_, v_ + "/a", v_ + "/c", v_ + "/d", v_ + "/a/b", v_ + "/d/e",
                                                   v_ + "/d/e/f"}));
}

// The kernel's own file systems are not entered even when a root names them, a folder reached
// twice (a later root inside an earlier one) is listed once, and a path too long for a path
// buffer is left alone.
TEST_F(SearchWalk, PseudoFileSystemsRepeatsAndOverlongPathsAreSkipped) {
    std::string deep = v_ + "/long";
    while (deep.size() < MAX_PATH + 20) deep += "/" + std::string(60, 'x');
    MakeDirs(deep);
    MakeFile(deep + "/loop.wav");
    std::atomic<bool> stop{false};
    Collect c;
    const MediaSearchWalkResult r = MediaSearch_Walk({"/proc", v_, v_ + "/c/", "/sys"}, "loop.wav", stop, &c);
    EXPECT_EQ(r.matches, 3) << "the copy in c is found once, the one too deep not at all";
    for (const std::string& f : c.folders) {
        EXPECT_NE(f.rfind("/proc", 0), 0u) << f;
        EXPECT_NE(f.rfind("/sys", 0), 0u) << f;
        EXPECT_LT(f.size(), size_t(MAX_PATH)) << f;
    }
}

TEST_F(SearchWalk, AStopEndsTheWalkAtOnceWithWhatItFound) {
    std::atomic<bool> stop{false};
    Collect c;
    c.onFolder = [&] {
        if (c.folders.size() == 3) stop = true;  // after listing V and a, while c is about to be listed
    };
    const MediaSearchWalkResult r = MediaSearch_Walk({v_}, "loop.wav", stop, &c);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(c.folders.size(), 3u);
    EXPECT_TRUE(c.matches.empty()) << "stopped before the first entry of c";
}

// ---- the dialogs --------------------------------------------------------------------------------

// Steps run one after the other from a timer while the dialogs the test opens are up: a step
// answers true once it has done its part.
std::vector<std::function<bool()>> g_steps;
size_t g_next = 0;
void RunSteps(HWND, UINT, UINT_PTR, DWORD) {
    if (g_next < g_steps.size() && g_steps[g_next]()) ++g_next;
}

struct Script {
    explicit Script(std::vector<std::function<bool()>> steps) {
        g_steps = std::move(steps);
        g_next = 0;
        timer_ = SetTimer(nullptr, 0, 20, RunSteps);
    }
    ~Script() { KillTimer(nullptr, timer_); }
    bool Done() const { return g_next == g_steps.size(); }
    UINT_PTR timer_;
};

HWND Active(int control) {
    HWND w = GetActiveWindow();
    return w && GetDlgItem(w, control) ? w : nullptr;
}

std::string Text(HWND w) {
    char text[1024] = "";
    GetWindowTextA(w, text, sizeof text);
    return text;
}

std::vector<std::string> ComboItems(HWND combo) {
    std::vector<std::string> out;
    for (LRESULT i = 0; i < SendMessageA(combo, CB_GETCOUNT, 0, 0); ++i) {
        char text[1024] = "";
        SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
        out.emplace_back(text);
    }
    return out;
}

std::string Cell(HWND list, int row, int sub) {
    char text[MAX_PATH] = "";
    LVITEMA it{};
    it.iSubItem = sub;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(row), LPARAM(&it));
    return text;
}

void Press(HWND dialog, int id) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
}

// Two fixed volumes V and W in a mount table of the test's own, the kernel's file systems
// beside them.
class SearchDialogs : public SearchWalk {
protected:
    void SetUp() override {
        SearchWalk::SetUp();
        w_ = Real(kwtest::MakeTempDir("walk-w"));
        MakeDirs(w_ + "/x");
        MakeFile(w_ + "/x/loop.wav", "a longer file");
        const std::string table = v_ + "-mountinfo";
        std::ofstream(table) << "30 1 8:17 / " << v_ << " rw - ext4 /dev/nosuchdisk1 rw\n"
                             << "31 1 0:21 / /proc rw - proc proc rw\n"
                             << "32 1 8:18 / " << w_ << " rw - ext4 /dev/nosuchdisk2 rw\n";
        PlatformFiles_SetMountTable(table.c_str(), nullptr);
        MediaDlg_ResetMissingChoice();
        MediaDlg_SetOpenDialog(nullptr);
    }
    void TearDown() override {
        PlatformFiles_SetMountTable(nullptr, nullptr);
        MediaDlg_SetOpenDialog(nullptr);
    }
    std::string w_;
};

TEST_F(SearchDialogs, TheSearchListsEveryMatchOfTheVolumesAndOkTakesTheFirst) {
    MissingFileRecord record{};
    std::snprintf(record.path, sizeof record.path, "%s", "/gone/away/loop.wav");
    std::vector<std::string> lookIn, rows, folders;
    std::string status, name;
    bool okEnabled = false;
    int selected = -2;
    Script script({
        [&] {
            HWND d = Active(kSearchLookIn);
            if (!d) return false;
            lookIn = ComboItems(GetDlgItem(d, kSearchLookIn));
            name = Text(GetDlgItem(d, kSearchName));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDOK)));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, kSearchStop)));
            Press(d, kSearchNow);
            return true;
        },
        [&] {
            HWND d = Active(kSearchLookIn);
            if (!d || !IsWindowEnabled(GetDlgItem(d, kSearchNow))) return false;
            HWND list = GetDlgItem(d, kSearchResults);
            for (int i = 0; i < int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); ++i) {
                rows.push_back(Cell(list, i, 0));
                folders.push_back(Cell(list, i, 1));
            }
            status = Text(GetDlgItem(d, kSearchStatus));
            okEnabled = IsWindowEnabled(GetDlgItem(d, IDOK)) != FALSE;
            selected = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, kSearchStop)));
            kwtest::SaveWindowPng(d, kwtest::ScreenshotDir("mediasearch") + "/search-found.png");
            Press(d, IDOK);
            return true;
        },
    });
    EXPECT_EQ(MediaSearch_RunSearchDlg(nullptr, &record), IDOK);
    ASSERT_TRUE(script.Done());
    EXPECT_EQ(lookIn, (std::vector<std::string>{"Local Hard Drives (" + v_ + ", " + w_ + ")", v_, w_}))
        << "the kernel's file systems are no drives";
    EXPECT_EQ(name, "loop.wav");
    // V completely, breadth-first, then W.
    EXPECT_EQ(folders, (std::vector<std::string>{v_ + "/c", v_ + "/a/b", v_ + "/d/e/f", w_ + "/x"}));
    EXPECT_EQ(rows, (std::vector<std::string>{"LOOP.WAV", "Loop.wav", "loop.wav", "loop.wav"}));
    EXPECT_EQ(status, "4 file(s) found");
    EXPECT_TRUE(okEnabled);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(std::string(record.path), v_ + "/c/LOOP.WAV");
}

// Stop keeps the rows found so far and counts them; a second search starts afresh on another
// volume; Cancel leaves the record as it was.
TEST_F(SearchDialogs, StopKeepsTheRowsAndANewSearchStartsAfresh) {
    for (int i = 0; i < 400; ++i) MakeDirs(v_ + "/many/" + std::to_string(i) + "/inner");
    MissingFileRecord record{};
    std::snprintf(record.path, sizeof record.path, "%s", "/gone/loop.wav");
    std::string stoppedStatus, secondStatus;
    int stoppedRows = -1, secondRows = -1;
    Script script({
        [&] {
            HWND d = Active(kSearchLookIn);
            if (!d) return false;
            SendMessageA(GetDlgItem(d, kSearchLookIn), CB_SETCURSEL, 1, 0);  // V alone
            Press(d, kSearchNow);
            return true;
        },
        [&] {
            HWND d = Active(kSearchLookIn);
            HWND list = d ? GetDlgItem(d, kSearchResults) : nullptr;
            if (!list || SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == 0) return false;
            Press(d, kSearchStop);
            stoppedRows = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
            stoppedStatus = Text(GetDlgItem(d, kSearchStatus));
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, kSearchNow)));
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, kSearchLookIn)));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, kSearchStop)));
            SendMessageA(GetDlgItem(d, kSearchLookIn), CB_SETCURSEL, 2, 0);  // W alone
            Press(d, kSearchNow);
            return true;
        },
        [&] {
            HWND d = Active(kSearchLookIn);
            if (!d || !IsWindowEnabled(GetDlgItem(d, kSearchNow))) return false;
            secondRows = int(SendMessageA(GetDlgItem(d, kSearchResults), LVM_GETITEMCOUNT, 0, 0));
            secondStatus = Text(GetDlgItem(d, kSearchStatus));
            Press(d, IDCANCEL);
            return true;
        },
    });
    EXPECT_EQ(MediaSearch_RunSearchDlg(nullptr, &record), IDCANCEL);
    ASSERT_TRUE(script.Done());
    EXPECT_GE(stoppedRows, 1);
    EXPECT_EQ(stoppedStatus, std::to_string(stoppedRows) + " file(s) found");
    EXPECT_EQ(secondRows, 1) << "W's one file; the list was cleared";
    EXPECT_EQ(secondStatus, "1 file(s) found");
    EXPECT_STREQ(record.path, "/gone/loop.wav");
}

std::vector<std::string> g_openTitles;
std::vector<std::string> g_openExts;
std::vector<std::string> g_openAnswers;  // "" cancels
LONG FakeOpen(HWND, char* path, KWFILE_DLG_PARAMS* params, KWFILETYPEINFO*) {
    g_openTitles.push_back(params->title ? params->title : "");
    g_openExts.push_back(params->defaultExt ? params->defaultExt : "");
    EXPECT_EQ(params->kind, KWFILEDLG_KIND_ALL);
    EXPECT_EQ(params->flags, KWFILEDLG_NO_PROGRAM);
    const std::string answer = g_openAnswers.empty() ? "" : g_openAnswers.front();
    if (!g_openAnswers.empty()) g_openAnswers.erase(g_openAnswers.begin());
    if (answer.empty()) return 1;
    std::snprintf(path, MAX_PATH, "%s", answer.c_str());
    return 0;
}

// The missing-file dialog: each choice's answer, Browse through the Open dialog (cancelling it
// keeps the dialog), the choice remembered for the next file, the long path shortened.
TEST_F(SearchDialogs, TheMissingFileDialogAnswersEachChoice) {
    MediaDlg_SetOpenDialog(FakeOpen);
    g_openTitles.clear();
    g_openExts.clear();
    const std::string longPath = "/" + std::string(60, 'p') + "/" + std::string(60, 'q') + "/" + std::string(60, 'r') + "/drum.wav";
    struct Case {
        int choice;
        LONG answer;
    } cases[] = {{kMissingSkip, 1}, {kMissingSkipAll, 2}, {0, 3}};
    for (const Case& c : cases) {
        char path[MAX_PATH];
        std::snprintf(path, sizeof path, "%s", longPath.c_str());
        std::string shown;
        Script script({[&] {
            HWND d = Active(kMissingPath);
            if (!d) return false;
            shown = Text(GetDlgItem(d, kMissingPath));
            if (c.choice == 0) {
                Press(d, IDCANCEL);
            } else {
                CheckRadioButton(d, kMissingSearch, kMissingSkipAll, c.choice);
                Press(d, IDOK);
            }
            return true;
        }});
        EXPECT_EQ(MediaDlg_MissingFile(nullptr, path, sizeof path), c.answer) << c.choice;
        EXPECT_TRUE(shown.find("...") != std::string::npos && shown.size() < longPath.size()) << shown;
        EXPECT_EQ(std::string(path), longPath);
    }
    // Browse: the first Open dialog is cancelled and the dialog stays; the second chooses. The
    // dialog opened with the last choice (leave all offline) and remembers Browse afterwards.
    g_openAnswers = {"", v_ + "/a/b/Loop.wav"};
    char path[MAX_PATH];
    std::snprintf(path, sizeof path, "%s", "/gone/Loop.wav");
    int startedWith = 0, stayed = 0;
    Script script({[&] {
                       HWND d = Active(kMissingPath);
                       if (!d) return false;
                       for (int id = kMissingSearch; id <= kMissingSkipAll; ++id)
                           if (IsDlgButtonChecked(d, id) == BST_CHECKED) startedWith = id;
                       CheckRadioButton(d, kMissingSearch, kMissingSkipAll, kMissingBrowse);
                       Press(d, IDOK);
                       stayed = IsWindow(d) && g_openTitles.size() == 1 ? 1 : 0;
                       Press(d, IDOK);
                       return true;
                   }});
    EXPECT_EQ(MediaDlg_MissingFile(nullptr, path, sizeof path), 0);
    EXPECT_EQ(startedWith, kMissingSkipAll);
    EXPECT_EQ(stayed, 1);
    EXPECT_EQ(std::string(path), v_ + "/a/b/Loop.wav");
    EXPECT_EQ(g_openTitles, (std::vector<std::string>{"Find Missing File: /gone/Loop.wav", "Find Missing File: /gone/Loop.wav"}));
    EXPECT_EQ(g_openExts, (std::vector<std::string>{"wav", "wav"}));
    int next = 0;
    Script again({[&] {
        HWND d = Active(kMissingPath);
        if (!d) return false;
        for (int id = kMissingSearch; id <= kMissingSkipAll; ++id)
            if (IsDlgButtonChecked(d, id) == BST_CHECKED) next = id;
        Press(d, IDCANCEL);
        return true;
    }});
    EXPECT_EQ(MediaDlg_MissingFile(nullptr, path, sizeof path), 3);
    EXPECT_EQ(next, kMissingBrowse);
}

// The search from the missing-file dialog: its OK ends the missing-file dialog with the match.
TEST_F(SearchDialogs, ASearchedMatchEndsTheMissingFileDialog) {
    char path[MAX_PATH];
    std::snprintf(path, sizeof path, "%s", "/gone/loop.wav");
    Script script({
        [&] {
            HWND d = Active(kMissingPath);
            if (!d) return false;
            CheckRadioButton(d, kMissingSearch, kMissingSkipAll, kMissingSearch);
            PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(d, IDOK)));
            return true;
        },
        [&] {
            HWND d = Active(kSearchLookIn);
            if (!d) return false;
            SendMessageA(GetDlgItem(d, kSearchLookIn), CB_SETCURSEL, 2, 0);  // W
            Press(d, kSearchNow);
            return true;
        },
        [&] {
            HWND d = Active(kSearchLookIn);
            if (!d || !IsWindowEnabled(GetDlgItem(d, IDOK)) || !IsWindowEnabled(GetDlgItem(d, kSearchNow))) return false;
            Press(d, IDOK);
            return true;
        },
    });
    EXPECT_EQ(MediaDlg_MissingFile(nullptr, path, sizeof path), 0);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(std::string(path), w_ + "/x/loop.wav");
}

}  // namespace
