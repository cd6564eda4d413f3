// The file open and save dialogs on the headless back end, driven by synthetic keys from a
// timer script inside their modal loop: filters over a real temporary folder, folder
// navigation by typed names, single and multiple results in the caller's buffer, the checks
// the flags ask for (with their message boxes), hooks with CDN_* and CDM_*, a custom panel,
// and the errors CommDlgExtendedError reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/commdlg.h"
#include "platform/module.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/testenv.h"

using namespace ctltest;
using namespace cdtest;

namespace {

void Touch(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    fclose(f);
}

struct FileDialogTest : ::testing::Test {
    std::string dir;
    char buffer[1024] = {};
    OPENFILENAMEA ofn{};
    HWND owner = nullptr;

    void SetUp() override {
        dir = kwtest::MakeTempDir("filedlg");
        for (const char* n : {"a.wav", "b.WAV", "c.txt", ".hidden.wav"}) Touch(dir + "/" + n);
        std::string sub = dir + "/sub";
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        Touch(sub + "/d.wav");
        owner = MakeParent();
        g_gaveUp = false;
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = owner;
        ofn.lpstrFilter = "Wave (*.wav)\0*.wav\0Text files\0*.txt\0All files\0*.*\0\0";
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = buffer;
        ofn.nMaxFile = sizeof buffer;
        ofn.lpstrInitialDir = dir.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
    }
    void TearDown() override {
        StopScript();
        EXPECT_FALSE(g_gaveUp) << "the dialog had to be cancelled by the script";
        DestroyWindow(owner);
    }
};

TEST_F(FileDialogTest, OpenListsTheFolderThroughTheFilterAndReturnsTheChosenFile) {
    std::vector<std::string> wave, text;
    HWND seen = nullptr;
    Script({
        [&] {
            seen = GetActiveWindow();
            wave = ListItems(GetDlgItem(seen, lst1));
            // The type list, from the keyboard: the next entry lists only text files.
            SetFocus(GetDlgItem(seen, cmb1));
            Keys({VK_DOWN});
        },
        [&] {
            text = ListItems(GetDlgItem(seen, lst1));
            Keys({VK_UP});
        },
        [&] {
            SetFocus(GetDlgItem(seen, lst1));
            Keys({VK_END, VK_RETURN});  // the last file: its name goes into the name field
        },
    });
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_NE(seen, owner);
    EXPECT_EQ(wave, (std::vector<std::string>{"sub/", "a.wav", "b.WAV"}));  // folders first; no hidden files
    EXPECT_EQ(text, (std::vector<std::string>{"sub/", "c.txt"}));
    std::string chosen = dir + "/b.WAV";
    EXPECT_STREQ(buffer, chosen.c_str());
    EXPECT_EQ(ofn.nFileOffset, dir.size() + 1);
    EXPECT_STREQ(buffer + ofn.nFileExtension, "WAV");
    EXPECT_EQ(ofn.nFilterIndex, 1u);
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(FileDialogTest, TypedFolderNavigatesAndMissingFilesAreRefused) {
    std::vector<std::string> inSub;
    std::string boxCaption;
    Script({
        [&] {
            TypeKeys("sub");
            Keys({VK_RETURN});  // a folder: the dialog moves there
        },
        [&] {
            inSub = ListItems(GetDlgItem(GetActiveWindow(), lst1));
            TypeKeys("missing.wav");
            Keys({VK_RETURN});  // file must exist: a message box, the dialog stays
        },
        [&] {
            char caption[64] = {};
            GetWindowTextA(GetActiveWindow(), caption, sizeof caption);
            boxCaption = caption;
            Keys({VK_RETURN});  // closes the box
        },
        [&] {
            SetDlgItemTextA(GetActiveWindow(), edt1, "d");  // the type's extension is added
            SetFocus(GetDlgItem(GetActiveWindow(), edt1));
            Keys({VK_RETURN});
        },
    });
    ofn.lpstrDefExt = "wav";
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(inSub, (std::vector<std::string>{"d.wav"}));
    EXPECT_EQ(boxCaption, "Open");
    EXPECT_EQ(std::string(buffer), dir + "/sub/d.wav");

    // Escape cancels: FALSE with no error.
    Script({[&] { Keys({VK_ESCAPE}); }});
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(FileDialogTest, MultipleSelectionGivesTheFolderThenEachName) {
    ofn.Flags |= OFN_ALLOWMULTISELECT;
    std::string typed;
    Script({
        [&] {
            SetFocus(GetDlgItem(GetActiveWindow(), lst1));
            Keys({VK_DOWN, VK_DOWN});  // the folder, then the two files with Shift held
            KeysWith(VK_SHIFT, {VK_DOWN});
        },
        [&] {
            typed = ItemText(GetActiveWindow(), edt1);
            Keys({VK_RETURN});
        },
    });
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(typed, "\"a.wav\" \"b.WAV\"");
    std::string expected = dir + '\0' + "a.wav" + '\0' + "b.WAV" + '\0' + '\0';
    EXPECT_EQ(std::string(buffer, expected.size()), expected);
    EXPECT_EQ(ofn.nFileOffset, dir.size() + 1);
    EXPECT_EQ(ofn.nFileExtension, 0);

    // One file in a multiple-selection dialog: the full path and a second terminator.
    memset(buffer, 'x', sizeof buffer);
    buffer[0] = 0;
    Script({[&] {
        TypeKeys("c.txt");
        Keys({VK_RETURN});
    }});
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    std::string one = dir + "/c.txt" + '\0' + '\0';
    EXPECT_EQ(std::string(buffer, one.size()), one);

    // A result that does not fit: FALSE, the size needed in the first two bytes.
    ofn.nMaxFile = 8;
    Script({[&] {
        TypeKeys("c.txt");
        Keys({VK_RETURN});
    }});
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    unsigned need = static_cast<unsigned char>(buffer[0]) | static_cast<unsigned>(static_cast<unsigned char>(buffer[1])) << 8;
    EXPECT_EQ(need, one.size());
}

TEST_F(FileDialogTest, SaveAddsTheExtensionAndAsksBeforeReplacing) {
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    ofn.lpstrDefExt = "wav";
    strcpy(buffer, "a");
    std::string question;
    Script({
        [&] { Keys({VK_RETURN}); },  // "a" becomes "a.wav", which exists: asked
        [&] {
            question = ItemText(GetActiveWindow(), 0xFFFF);
            Keys({'N'});  // No: back to the dialog
        },
        [&] {
            SetDlgItemTextA(GetActiveWindow(), edt1, "new");
            Keys({VK_RETURN});
        },
    });
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(question, "a.wav already exists.\nDo you want to replace it?");
    EXPECT_EQ(std::string(buffer), dir + "/new.wav");
    EXPECT_STREQ(buffer + ofn.nFileExtension, "wav");
    EXPECT_FALSE(ofn.Flags & OFN_EXTENSIONDIFFERENT);
    // Yes replaces.
    strcpy(buffer, "a.wav");
    Script({[&] { Keys({VK_RETURN}); }, [&] { Keys({'Y'}); }});
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(std::string(buffer), dir + "/a.wav");
}

// The hook: what it hears, and what it asks of the dialog.
struct HookLog {
    std::vector<UINT> codes;
    LPARAM initParam = 0;
    std::string folderAtInit;
    std::string specAtOk;
    int refusals = 1;
    HWND panel = nullptr;
};
HookLog* g_hook = nullptr;

UINT_PTR HookProc(HWND panel, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        g_hook->initParam = lParam;
        g_hook->panel = panel;
        return TRUE;
    }
    if (msg != WM_NOTIFY) return 0;
    auto* n = reinterpret_cast<OFNOTIFYA*>(lParam);
    g_hook->codes.push_back(n->hdr.code);
    HWND dialog = GetParent(panel);
    EXPECT_EQ(n->hdr.hwndFrom, dialog);
    if (n->hdr.code == CDN_INITDONE) {
        char path[512] = {};
        LRESULT need = SendMessageA(dialog, CDM_GETFOLDERPATH, sizeof path, reinterpret_cast<LPARAM>(path));
        g_hook->folderAtInit = path;
        EXPECT_EQ(need, static_cast<LRESULT>(strlen(path) + 1));
        EXPECT_EQ(SendMessageA(dialog, CDM_GETFOLDERPATH, 2, reinterpret_cast<LPARAM>(path)), need);  // too small
        SendMessageA(dialog, CDM_HIDECONTROL, stc2, 0);
        SendMessageA(dialog, CDM_HIDECONTROL, cmb1, 0);
    }
    if (n->hdr.code == CDN_FILEOK) {
        char spec[256] = {};
        SendMessageA(dialog, CDM_GETSPEC, sizeof spec, reinterpret_cast<LPARAM>(spec));
        g_hook->specAtOk = spec;
        if (g_hook->refusals-- > 0) {
            SetWindowLongPtrA(panel, DWLP_MSGRESULT, 1);  // keep the dialog open
            return TRUE;
        }
    }
    return 0;
}

TEST_F(FileDialogTest, HookPanelHearsTheEventsAndCanRefuseTheChoice) {
    // A panel from an in-memory template, below the standard controls.
    Template panel(WS_CHILD | DS_CONTROL, 200, 20, "");
    panel.Item(0x80, "&Extra option", 500, BS_AUTOCHECKBOX | WS_TABSTOP, 7, 4, 100, 10);
    HookLog log;
    g_hook = &log;
    ofn.Flags |= OFN_ENABLEHOOK | OFN_ENABLETEMPLATEHANDLE;
    ofn.lpfnHook = HookProc;
    ofn.hInstance = reinterpret_cast<HINSTANCE>(const_cast<DLGTEMPLATE*>(panel.Get()));
    bool typeHidden = false, panelBelow = false, extraByTab = false;
    Script({
        [&] {
            HWND d = GetActiveWindow();
            typeHidden = !IsWindowVisible(GetDlgItem(d, cmb1));
            RECT list, extra;
            GetWindowRect(GetDlgItem(d, lst1), &list);
            GetWindowRect(GetDlgItem(log.panel, 500), &extra);
            panelBelow = extra.top > list.bottom;
            // Tab from the last standard control reaches the panel's check box.
            SetFocus(GetDlgItem(d, pshHelp));
            Keys({VK_TAB});
        },
        [&] {
            HWND d = GetActiveWindow();
            extraByTab = GetFocus() == GetDlgItem(log.panel, 500);
            SetFocus(GetDlgItem(d, lst1));
            Keys({VK_DOWN, VK_DOWN, VK_RETURN});  // a.wav, refused by the hook
        },
        [&] { Keys({VK_RETURN}); },
    });
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(log.initParam, reinterpret_cast<LPARAM>(&ofn));
    EXPECT_EQ(log.folderAtInit, dir);
    EXPECT_TRUE(typeHidden);
    EXPECT_TRUE(panelBelow);
    EXPECT_TRUE(extraByTab);
    EXPECT_EQ(log.specAtOk, "a.wav");
    std::vector<UINT> fileOks;
    for (UINT c : log.codes)
        if (c == CDN_FILEOK) fileOks.push_back(c);
    EXPECT_EQ(fileOks.size(), 2u);
    ASSERT_GE(log.codes.size(), 4u);
    EXPECT_EQ(log.codes[0], CDN_INITDONE);
    EXPECT_EQ(log.codes[1], CDN_FOLDERCHANGE);
    EXPECT_NE(std::find(log.codes.begin(), log.codes.end(), CDN_SELCHANGE), log.codes.end());
    EXPECT_EQ(std::string(buffer), dir + "/a.wav");
    g_hook = nullptr;
}

TEST_F(FileDialogTest, BadRecordsFailWithoutShowingAnything) {
    OPENFILENAMEA bad = ofn;
    bad.lStructSize = 20;
    EXPECT_FALSE(GetOpenFileNameA(&bad));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
    bad = ofn;
    bad.Flags |= OFN_ENABLEHOOK;
    EXPECT_FALSE(GetSaveFileNameA(&bad));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_NOHOOK);
    bad = ofn;
    bad.lpstrFile = nullptr;
    EXPECT_FALSE(GetOpenFileNameA(&bad));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
    bad = ofn;
    bad.Flags |= OFN_ENABLETEMPLATE;
    bad.hInstance = reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));
    bad.lpTemplateName = MAKEINTRESOURCEA(4321);
    EXPECT_FALSE(GetOpenFileNameA(&bad));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_FINDRESFAILURE);
}

}  // namespace
