// The Save As hook page: the type list's choice sets the save kind (nothing without a
// selection), and the kind sets the copy-media check box: enabled and as chosen for a plain
// project, forced on for a project with embedded media, checked and disabled for an archive.
// File > Save As through the frame: the copy-media choice reaches the save (the media beside
// the project only when chosen), and a project from an archive is offered as an archive with
// its media always copied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/document/current.h"
#include "app/project/document/projsave.h"
#include "app/project/media/bgops.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/shell/tests/shellrig.h"
#include "platform/commdlg.h"
#include "platform/filelocks.h"
#include "kernel/foundation/kwstring.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

#include "app/shell/openlist.h"
#include "app/shell/saveas.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/window.h"

namespace {

class SaveAsPage : public ::testing::Test {
protected:
    void SetUp() override {
        parent = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
        combo = CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 200, 100, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSaveAsTypeCombo)), nullptr, nullptr);
        page = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 100, 400, 100, parent, nullptr, nullptr, nullptr);
        box = CreateWindowExA(0, "BUTTON", "Copy", WS_CHILD | BS_AUTOCHECKBOX, 0, 0, 100, 20, page,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSaveAsCopyMedia)), nullptr, nullptr);
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Project (*.trd)"));
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Project Zip (*.trd-zip)"));
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Other"));
    }
    void TearDown() override {
        DestroyWindow(parent);
        OpenList_EmbeddedMedia = FALSE;
    }
    void Select(int i) { SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0); }
    bool Checked() const { return IsDlgButtonChecked(page, kSaveAsCopyMedia) == BST_CHECKED; }
    HWND parent = nullptr, combo = nullptr, page = nullptr, box = nullptr;
};

}  // namespace

TEST_F(SaveAsPage, TheTypeSetsTheKindAndTheKindTheCopyBox) {
    SaveAsOptions o{{0, 1}, 0, 16};
    EXPECT_EQ(Save_OnSaveTypeChanged(page, &o), E_UNEXPECTED) << "nothing selected";
    EXPECT_EQ(o.saveKind, 16u);

    Select(1);
    EXPECT_EQ(Save_OnSaveTypeChanged(page, &o), E_NOINTERFACE);
    EXPECT_EQ(o.saveKind, 32u);
    Save_UpdateCopyMediaOption(page, &o);
    EXPECT_TRUE(Checked());
    EXPECT_FALSE(IsWindowEnabled(box));

    Select(0);
    Save_OnSaveTypeChanged(page, &o);
    EXPECT_EQ(o.saveKind, 16u);
    Save_UpdateCopyMediaOption(page, &o);
    EXPECT_FALSE(Checked()) << "as the options say";
    EXPECT_TRUE(IsWindowEnabled(box));
    o.copyAllMedia = 1;
    Save_UpdateCopyMediaOption(page, &o);
    EXPECT_TRUE(Checked());
    o.copyAllMedia = 0;
    OpenList_EmbeddedMedia = TRUE;
    Save_UpdateCopyMediaOption(page, &o);
    EXPECT_TRUE(Checked()) << "embedded media are always copied";

    Select(2);  // an entry without a code keeps the kind
    Save_OnSaveTypeChanged(page, &o);
    EXPECT_EQ(o.saveKind, 16u);
    o.saveKind = 0;
    Save_UpdateCopyMediaOption(page, &o);
    EXPECT_FALSE(Checked());
    EXPECT_FALSE(IsWindowEnabled(box));
}

namespace {

namespace fs = std::filesystem;

// Runs `look` on the Save As dialog once it is up inside the modal loop the command starts.
std::function<void(HWND dialog, HWND panel)> g_saveLook;
bool g_saveLooked = false;
HWND g_saveFrame = nullptr;
HWND g_savePanel = nullptr;

BOOL CALLBACK FindSavePanel(HWND w, LPARAM) {
    if (GetDlgItem(w, kSaveAsCopyMedia)) {
        g_savePanel = w;
        return FALSE;
    }
    return TRUE;
}

void LookAtSaveAs(HWND, UINT, UINT_PTR id, DWORD) {
    HWND box = GetActiveWindow();
    if (g_saveLooked || !box || box == g_saveFrame) return;
    KillTimer(nullptr, id);
    g_saveLooked = true;
    g_savePanel = nullptr;
    EnumChildWindows(box, FindSavePanel, 0);
    g_saveLook(box, g_savePanel);
}

std::string Plain(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string ItemText(HWND dialog, int id) {
    char text[1024] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

struct CopyBox {
    bool shown = false, checked = false, enabled = false;
};
CopyBox ReadBox(HWND panel) {
    HWND box = panel ? GetDlgItem(panel, kSaveAsCopyMedia) : nullptr;
    return {box != nullptr, box && IsDlgButtonChecked(panel, kSaveAsCopyMedia) == BST_CHECKED,
            box && IsWindowEnabled(box) != FALSE};
}

// The user clicks the check box into the wanted state.
void ClickCopy(HWND panel, bool on) {
    CheckDlgButton(panel, kSaveAsCopyMedia, on ? BST_CHECKED : BST_UNCHECKED);
    SendMessageA(panel, WM_COMMAND, MAKEWPARAM(kSaveAsCopyMedia, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(panel, kSaveAsCopyMedia)));
}

void ChooseType(HWND dialog, const char* label) {
    HWND combo = GetDlgItem(dialog, kSaveAsTypeCombo);
    const LRESULT at = SendMessageA(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(label));
    ASSERT_GE(at, 0) << label;
    SendMessageA(combo, CB_SETCURSEL, WPARAM(at), 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kSaveAsTypeCombo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

class SaveAsDialog : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        g_saveFrame = frame_;
        Project_ArchiveFlag = FALSE;
        src_ = kwtest::MakeTempDir("saveas-src");
        tone_ = src_ + "/tone.wav";
        ASSERT_TRUE(kwtest::SoxMake(tone_, "-n -r 44100 -c 1 -b 16", "synth 0.3 sine 330"));
        ASSERT_EQ(OpenList_OpenFile(tone_.c_str()), S_OK);
        BgOps_WaitUntilIdle();
        kwtest::PumpMessages();
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_TRUE(p && Project_GetTrackCount(p) == 1);
    }
    void TearDown() override {
        Project_ArchiveFlag = FALSE;
        RunningShell::TearDown();
    }
    // File > Save As with `look` run on the dialog.
    void SaveAs(std::function<void(HWND, HWND)> look) {
        g_saveLook = std::move(look);
        g_saveLooked = false;
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, LookAtSaveAs);
        SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(kCmdSaveAs, 0), 0);
        KillTimer(nullptr, timer);
        ASSERT_TRUE(g_saveLooked);
        BgOps_WaitUntilIdle();
        kwtest::PumpMessages();
    }
    static std::string TrackFile() {
        tKWTRACK* t = Project_GetTrack(Project_GetCurrent(), 0);
        return t && t->media ? t->media->fileName : "";
    }
    std::string src_, tone_;
};

}  // namespace

// An untitled project starts as "Untitled" in the last save folder with the plain type; the
// check box's choice decides whether the media go beside the saved project.
TEST_F(SaveAsDialog, TheCopyMediaChoiceReachesTheSave) {
    struct Case {
        const char* name;
        bool copy;
    };
    const Case cases[] = {{"kept", false}, {"copied", true}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dest = kwtest::MakeTempDir(std::string("saveas-") + c.name);
        KwStrCopyN(Prefs_Get()->saveFolder, dest.c_str(), int(sizeof Prefs_Get()->saveFolder));
        std::string startFolder, startName, type;
        std::vector<std::string> types;
        CopyBox before, after;
        SaveAs([&](HWND dialog, HWND panel) {
            ASSERT_NE(panel, nullptr);
            char folder[1024] = "";
            SendMessageA(dialog, CDM_GETFOLDERPATH, sizeof folder, reinterpret_cast<LPARAM>(folder));
            startFolder = folder;
            startName = ItemText(dialog, edt1);
            type = ItemText(dialog, kSaveAsTypeCombo);
            HWND combo = GetDlgItem(dialog, kSaveAsTypeCombo);
            for (LRESULT i = 0; i < SendMessageA(combo, CB_GETCOUNT, 0, 0); ++i) {
                char text[256] = "";
                SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
                types.emplace_back(text);
            }
            before = ReadBox(panel);
            ClickCopy(panel, c.copy);
            after = ReadBox(panel);
            if (first) {
                UpdateWindow(dialog);
                kwtest::PumpMessages();
                kwtest::SaveScreenPng(kwtest::ScreenshotDir("boxes") + "/trel40_save_as.png");
            }
            SetDlgItemTextA(dialog, edt1, (dest + "/song").c_str());
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        });
        if (first) {
            EXPECT_EQ(Plain(startFolder), Plain(dest));
            EXPECT_EQ(startName, "Untitled.trd");
            EXPECT_EQ(type, "TREL Project File");
            EXPECT_EQ(types, (std::vector<std::string>{"TREL Project File", "TREL Project With Embedded Media"}));
            EXPECT_TRUE(before.shown && before.enabled && !before.checked);
        }
        first = false;
        EXPECT_EQ(after.checked, c.copy);
        EXPECT_TRUE(fs::exists(dest + "/song.trd"));
        EXPECT_EQ(fs::exists(dest + "/tone.wav"), c.copy);
        EXPECT_EQ(TrackFile(), c.copy ? dest + "/tone.wav" : tone_);
        EXPECT_TRUE(fs::exists(tone_)) << "the original stays where it was";
        EXPECT_EQ(Plain(Prefs_Get()->saveFolder), Plain(dest));
        EXPECT_TRUE(shelltest::Boxes().empty()) << (shelltest::Boxes().empty() ? "" : shelltest::Boxes().front());
        // The project is now the saved file: the next dialog proposes it.
        EXPECT_EQ(std::string(Project_GetFileName(Project_GetCurrent())), dest + "/song.trd");
    }
}

// A project from an archive is offered as an archive (".trd-zip", the box checked and not
// clearable); as a plain project the box stays on and refuses to be cleared; Cancel saves nothing.
TEST_F(SaveAsDialog, AnArchiveProjectAlwaysCopiesItsMedia) {
    const std::string dest = kwtest::MakeTempDir("saveas-archive");
    KwStrCopyN(Prefs_Get()->saveFolder, dest.c_str(), int(sizeof Prefs_Get()->saveFolder));
    Project_ArchiveFlag = TRUE;
    std::string archiveName, archiveType, plainName;
    CopyBox archiveBox, plainBox, cleared;
    SaveAs([&](HWND dialog, HWND panel) {
        ASSERT_NE(panel, nullptr);
        archiveName = ItemText(dialog, edt1);
        archiveType = ItemText(dialog, kSaveAsTypeCombo);
        archiveBox = ReadBox(panel);
        ChooseType(dialog, "TREL Project File");
        plainName = ItemText(dialog, edt1);
        plainBox = ReadBox(panel);
        ClickCopy(panel, false);
        cleared = ReadBox(panel);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    });
    EXPECT_EQ(archiveName, "Untitled.trd-zip");
    EXPECT_EQ(archiveType, "TREL Project With Embedded Media");
    EXPECT_TRUE(archiveBox.checked);
    EXPECT_FALSE(archiveBox.enabled);
    EXPECT_EQ(plainName, "Untitled.trd");
    EXPECT_TRUE(plainBox.checked && plainBox.enabled);
    EXPECT_TRUE(cleared.checked) << "set again";
    ASSERT_EQ(shelltest::Boxes().size(), 1u);
    EXPECT_NE(shelltest::Boxes()[0].find("You must copy the media"), std::string::npos) << shelltest::Boxes()[0];
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_TRUE(Project_GetCurrent()->untitled);
}

namespace {

// In a child process: whether another program would find the file locked (system calls only
// after the fork).
bool SaveAsOtherSeesLock(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDONLY);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_len = kPlatformShareLockStart;
        _exit(fd >= 0 && fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The project's file is let go while the dialog runs, so that it can be replaced, and held
// again when the dialog closes: after OK and after Cancel, for a plain project as for one from an
// archive.
TEST_F(SaveAsDialog, TheProjectFileIsLetGoWhileTheDialogRunsAndHeldAgainAfter) {
    const std::string dest = kwtest::MakeTempDir("saveas-lock");
    ASSERT_EQ(Save_SaveProjectFile(Project_GetCurrent(), (dest + "/first.trd").c_str(), FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    kwtest::PumpMessages();
    ASSERT_TRUE(SaveAsOtherSeesLock(dest + "/first.trd"));
    int n = 0;
    for (bool archive : {false, true}) {
        for (bool ok : {false, true}) {
            SCOPED_TRACE(std::string(archive ? "archive" : "plain") + (ok ? ", OK" : ", Cancel"));
            Project_ArchiveFlag = archive ? TRUE : FALSE;
            const std::string before = Project_GetFileName(Project_GetCurrent());
            bool heldDuring = true;
            SaveAs([&](HWND dialog, HWND) {
                heldDuring = SaveAsOtherSeesLock(before);
                if (ok) {
                    SetDlgItemTextA(dialog, edt1, (dest + "/again" + std::to_string(++n)).c_str());
                    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)));
                } else {
                    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDCANCEL)));
                }
            });
            EXPECT_FALSE(heldDuring) << "let go while the user chooses";
            const std::string after = Project_GetFileName(Project_GetCurrent());
            if (!ok) {
                EXPECT_EQ(after, before);
            }
            // An archive's project works on its unpacked copy: the archive itself is held.
            const std::string held = archive && ok ? dest + "/again" + std::to_string(n) + ".trd-zip" : after;
            EXPECT_TRUE(SaveAsOtherSeesLock(held)) << held;
        }
    }
}
