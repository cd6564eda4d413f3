// The kernel's folder chooser and Open dialog driven inside their own modal loops by a timer
// (the headless back end), the free-space text against a volume the layer makes small, and
// the path ellipsis measured in a real device context.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "kernel/explorer/filedlgs.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/spacefault.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// What the timer does with the dialog that is up: one action, once; a dialog still up long
// after is cancelled so that a test never waits for a person.
std::function<void(HWND)> g_action;
int g_ticks = 0;
bool g_sawDialog = false;

void CALLBACK Drive(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = GetActiveWindow();
    if (!dialog || !IsWindowVisible(dialog)) return;
    g_sawDialog = true;
    if (g_action) {
        auto action = std::move(g_action);
        g_action = nullptr;
        action(dialog);
    } else if (++g_ticks > 200) {
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
}

struct DialogScript {
    explicit DialogScript(std::function<void(HWND)> action) {
        g_action = std::move(action);
        g_ticks = 0;
        g_sawDialog = false;
        timer = SetTimer(nullptr, 0, 5, Drive);
    }
    ~DialogScript() {
        KillTimer(nullptr, timer);
        g_action = nullptr;
    }
    UINT_PTR timer;
};

void Press(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

TEST(FolderChooser, ASmallBufferIsRefusedBeforeAnythingShows) {
    char path[200] = "/tmp";
    DialogScript script([](HWND d) { Press(d, IDCANCEL); });
    EXPECT_EQ(KwSelectDirectoryDlgEx(nullptr, "Folder", path, sizeof path, 1, FALSE), E_INVALIDARG);
    kwtest::PumpMessages();
    EXPECT_FALSE(g_sawDialog);
    EXPECT_STREQ(path, "/tmp");
}

TEST(FolderChooser, TheChosenFolderComesBackWithItsSeparator) {
    const std::string dir = kwtest::MakeTempDir("chooser");
    for (const std::string& start : {dir, dir + "/"}) {
        char path[MAX_PATH] = {};
        std::strcpy(path, start.c_str());
        bool editBox = false;
        DialogScript script([&](HWND d) {
            // The shell answers 6.0, so the browser has the new style with its folder field.
            editBox = GetDlgItem(d, 0x3744) != nullptr;
            Press(d, IDOK);
        });
        ASSERT_EQ(KwSelectDirectoryDlgEx(nullptr, "Record folder", path, sizeof path, 1, FALSE), S_OK) << start;
        EXPECT_EQ(std::string(path), dir + "/") << start;
        EXPECT_TRUE(editBox);
    }
}

TEST(FolderChooser, CancelLeavesThePathAsItWas) {
    const std::string dir = kwtest::MakeTempDir("chooser_cancel");
    char path[MAX_PATH] = {};
    std::strcpy(path, (dir + "/").c_str());
    DialogScript script([](HWND d) { Press(d, IDCANCEL); });
    EXPECT_EQ(KwSelectDirectoryDlg(nullptr, "Folder", path, sizeof path), KWDLG_E_CANCELLED);
    EXPECT_TRUE(g_sawDialog);
    EXPECT_EQ(std::string(path), dir);  // the trailing separator is taken off before the browser opens
}

TEST(FileDialogs, OpenReturnsThePathAndHidesTheTypesWhenAsked) {
    const std::string dir = kwtest::MakeTempDir("opendlg");
    std::ofstream(dir + "/loop.wav") << "x";
    char path[MAX_PATH] = {};
    std::strcpy(path, (dir + "/loop.wav").c_str());
    DWORD filterIndex = 2;
    bool typesShown = true;
    DialogScript script([&](HWND d) {
        typesShown = IsWindowVisible(GetDlgItem(d, cmb1)) != FALSE;
        Press(d, IDOK);
    });
    ASSERT_EQ(KwSelectFileDlg(nullptr, "Open", path, sizeof path, "Wave\0*.wav\0All\0*.*\0", &filterIndex, nullptr,
                              0, 0, nullptr, FALSE),
              S_OK);
    EXPECT_EQ(std::string(path), dir + "/loop.wav");
    EXPECT_FALSE(typesShown);
    EXPECT_EQ(filterIndex, 2u);

    DialogScript cancel([](HWND d) { Press(d, IDCANCEL); });
    EXPECT_EQ(KwGetFileNameForWriteDlg(nullptr, "Save", path, sizeof path, "Wave\0*.wav\0", nullptr, nullptr, 0, 0,
                                       nullptr, TRUE),
              E_FAIL);
    EXPECT_EQ(std::string(path), dir + "/loop.wav");
}

// A hook panel's control takes the left and right edges of the dialog's control (widened by
// `extend` each side) and keeps its own top and height.
TEST(HookControls, LineUpWithTheDialogsControl) {
    HWND dialog = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    HWND edit = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 60, 20, 200, 20, dialog,
                                reinterpret_cast<HMENU>(intptr_t(edt1)), nullptr, nullptr);
    HWND hook = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 200, 400, 100, dialog, nullptr, nullptr,
                                nullptr);
    HWND own = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 5, 30, 50, 12, hook,
                               reinterpret_cast<HMENU>(intptr_t(900)), nullptr, nullptr);
    ASSERT_TRUE(edit && hook && own);
    struct Case {
        int extend;
        RECT expected;  // in the hook panel
    };
    for (const Case& c : {Case{0, RECT{60, 30, 260, 42}}, Case{4, RECT{56, 30, 264, 42}}}) {
        ASSERT_TRUE(KwSetPosHookControl(hook, nullptr, edt1, 900, c.extend));
        RECT r{};
        GetWindowRect(own, &r);
        MapWindowPoints(nullptr, hook, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, c.expected.left) << c.extend;
        EXPECT_EQ(r.right, c.expected.right) << c.extend;
        EXPECT_EQ(r.top, c.expected.top) << c.extend;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.extend;
    }
    EXPECT_FALSE(KwSetPosHookControl(hook, nullptr, edt1, 901, 0));  // no such hook control
    DestroyWindow(dialog);
}

TEST(FreeSpaceText, EmptyPathAndAMeasuredVolume) {
    char text[64] = {};
    KwFormatDiskFreeSpace("", text);
    EXPECT_STREQ(text, "-- Megabytes");
    KwFormatDiskFreeSpace(nullptr, text);
    EXPECT_STREQ(text, "-- Megabytes");

    const std::string dir = kwtest::MakeTempDir("freespace");
    struct Case {
        ULONGLONG freeBytes;
        const char* expected;
    };
    const Case cases[] = {{1024000, "1.0 Megabytes"}, {102400 * 25 + 5000, "2.5 Megabytes"}, {0, "0.0 Megabytes"}};
    for (const Case& c : cases) {
        PlatformFiles_SetFreeSpaceFault(dir.c_str(), c.freeBytes);
        KwFormatDiskFreeSpace(dir.c_str(), text);
        EXPECT_STREQ(text, c.expected) << c.freeBytes;
        // A take's file not made yet is measured on its folder's volume.
        KwFormatDiskFreeSpace((dir + "/Record Take 1.wav").c_str(), text);
        EXPECT_STREQ(text, c.expected) << c.freeBytes;
    }
    PlatformFiles_SetFreeSpaceFault(nullptr, 0);
}

int Extent(HDC dc, const std::string& text) {
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

TEST(PathEllipsis, CutsMiddleFoldersAndKeepsTheFileName) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    const std::string full = "/home/someone/Music/Loops/Drums/Funky Beat 120.wav";
    const int fullWidth = Extent(dc, full);
    ASSERT_GT(fullWidth, 0);

    char path[MAX_PATH];
    std::strcpy(path, full.c_str());
    ASSERT_EQ(KwCalcPathEllipsis(dc, path, fullWidth), 1);
    EXPECT_EQ(std::string(path), full) << "a fitting path stays";

    // Nothing to cut behind the first three characters: it stays however wide.
    std::strcpy(path, "abcdefghijklmnopqrstuvwxyz.wav");
    ASSERT_EQ(KwCalcPathEllipsis(dc, path, 10), 1);
    EXPECT_STREQ(path, "abcdefghijklmnopqrstuvwxyz.wav");

    // A width that holds "/home/so" + "..." + the last folders: the head shrinks, the tail stays.
    const int width = Extent(dc, ".../Drums/Funky Beat 120.wav") + 2;
    std::strcpy(path, full.c_str());
    ASSERT_EQ(KwCalcPathEllipsis(dc, path, width), 1);
    const std::string cut = path;
    EXPECT_LE(Extent(dc, cut), width) << cut;
    EXPECT_NE(cut.find("..."), std::string::npos) << cut;
    EXPECT_EQ(cut.substr(cut.size() - std::strlen("Funky Beat 120.wav")), "Funky Beat 120.wav") << cut;
    EXPECT_LT(cut.size(), full.size());

    // Too narrow for anything: the last text formed ("..." and the file name) is taken.
    std::strcpy(path, full.c_str());
    ASSERT_EQ(KwCalcPathEllipsis(dc, path, 5), 1);
    EXPECT_STREQ(path, ".../Funky Beat 120.wav");
    DeleteDC(dc);
}

}  // namespace
