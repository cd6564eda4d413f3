// How the program's boxes look to a user who opens them from the frame: the About box's System
// page and the file dialog of a track's "Replace with New File"; and where the keyboard goes
// when the user clicks from another window of the program back onto the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/project/document/current.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackprops/trackprops.h"
#include "app/trackview/trackview.h"
#include "platform/clipboard.h"
#include "platform/menu.h"
#include "platform/mmvirtual.h"
#include "platform/commctrl.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/prsht.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using shelltest::RunningShell;

// Runs `look` on the window that becomes active inside a modal loop the test starts, once.
std::function<void(HWND)> g_look;
bool g_looked = false;
HWND g_owner = nullptr;
void LookOnce(HWND, UINT, UINT_PTR id, DWORD) {
    HWND box = GetActiveWindow();
    if (g_looked || !box || box == g_owner) return;  // not yet the box
    KillTimer(nullptr, id);
    g_looked = true;
    g_look(box);
}
void WhileModal(const std::function<void(HWND)>& look, const std::function<void()>& open) {
    g_look = look;
    g_looked = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, LookOnce);
    open();
    KillTimer(nullptr, timer);
}

std::string Text(HWND w) {
    std::vector<char> text(size_t(GetWindowTextLengthA(w)) + 1);
    GetWindowTextA(w, text.data(), int(text.size()));
    return text.data();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The value after a label of the page ("    Label:   value").
std::string Value(const std::string& text, const std::string& label) {
    const size_t at = text.find("    " + label + ":");
    if (at == std::string::npos) return "<none>";
    const size_t end = text.find("\r\n", at);
    std::string line = text.substr(at, end - at);
    line.erase(0, 30 - 1);
    return line;
}

double Megabytes(const std::string& value) {
    std::string digits;
    for (char c : value)
        if ((c >= '0' && c <= '9') || c == '.') digits += c;
    return std::atof(digits.c_str());
}

class BoxLook : public RunningShell {
protected:
    void SetUp() override {
        // The user's locale names a language; the machine's own settings may name none.
        const char* lang = std::getenv("LANG");
        savedLang_ = lang ? lang : "";
        setenv("LANG", "de_DE.UTF-8", 1);
        RunningShell::SetUp();
        ShowWindow(frame_, SW_SHOWNORMAL);
        MoveWindow(frame_, 0, 0, 1000, 700, TRUE);
        UpdateWindow(frame_);
        kwtest::PumpMessages();
        g_owner = frame_;
    }
    void TearDown() override {
        RunningShell::TearDown();
        if (savedLang_.empty())
            unsetenv("LANG");
        else
            setenv("LANG", savedLang_.c_str(), 1);
    }
    std::string savedLang_;
};

// Help > About, System page: it opens at its first line; every line stands on its own row (a
// long value does not wrap into the label column); each heading shows once; the languages
// follow the user's locale; the virtual memory is what the machine can back, not the size of
// the address space.
TEST_F(BoxLook, TheAboutBoxsSystemPage) {
    std::string text;
    LRESULT firstLine = -1, rows = 0;
    std::vector<uint32_t> scrolled, fresh;
    int w = 0, h = 0;
    WhileModal(
        [&](HWND sheet) {
            SendMessageA(sheet, PSM_SETCURSEL, 1, 0);
            HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
            HWND edit = GetDlgItem(page, 1013);
            text = Text(edit);
            firstLine = SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
            rows = SendMessageA(edit, EM_GETLINECOUNT, 0, 0);
            UpdateWindow(sheet);
            kwtest::SaveScreenPng(kwtest::ScreenshotDir("boxes") + "/trel40_about_system.png");
            // Scrolled down a page and sideways, the page shows what a fresh paint shows (no
            // line left over from before the scroll).
            SendMessageA(edit, WM_VSCROLL, SB_PAGEDOWN, 0);
            SendMessageA(edit, WM_HSCROLL, SB_PAGERIGHT, 0);
            UpdateWindow(sheet);
            kwplat::WinReadWindowPixels(edit, scrolled, w, h);
            InvalidateRect(edit, nullptr, TRUE);
            UpdateWindow(sheet);
            kwplat::WinReadWindowPixels(edit, fresh, w, h);
            SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        },
        [&] { Command(kCmdIdAbout); });
    ASSERT_TRUE(g_looked);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(firstLine, 0);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(scrolled, fresh) << "the scrolled page is painted whole";
    EXPECT_EQ(size_t(rows), Count(text, "\r\n") + 1) << "a line wrapped:\n" << text;
    for (const char* heading : {"Operating System\r\n", "\r\nProcessor\r\n", "\r\nDisplay\r\n", "\r\nMemory\r\n"})
        EXPECT_EQ(Count(text, heading), 1u) << heading << "\n" << text;
    EXPECT_EQ(Value(text, "Language"), "German") << text;
    EXPECT_EQ(Value(text, "User locale"), "German");
    EXPECT_NE(Value(text, "System locale"), "");
    const double physical = Megabytes(Value(text, "Physical memory"));
    const double paging = Megabytes(Value(text, "Paging memory available"));
    const double possible = Megabytes(Value(text, "Virtual memory possible"));
    EXPECT_GT(physical, 0);
    EXPECT_GT(possible, 0);
    EXPECT_LE(possible, physical + paging + 0.1) << text;
}

// A track's "Replace with New File" starts in the folder opened last (at first the user's
// documents folder), not in the program's working folder, on screen, and lists the media types.
TEST_F(BoxLook, ReplaceWithNewFileStartsInTheOpenFolderWithItsTypes) {
    const std::string folder = kwtest::MakeTempDir("replace-from");
    Project_SetLastFolders(folder.c_str());
    std::string shown;
    std::vector<std::string> types;
    int left = 0;
    WhileModal(
        [&](HWND dialog) {
            HWND chain = GetDlgItem(dialog, cmb2);
            const LRESULT at = SendMessageA(chain, CB_GETCURSEL, 0, 0);
            char text[1024] = {};
            if (at >= 0) SendMessageA(chain, CB_GETLBTEXT, WPARAM(at), LPARAM(text));
            shown = text;
            HWND kinds = GetDlgItem(dialog, cmb1);
            for (LRESULT i = 0; i < SendMessageA(kinds, CB_GETCOUNT, 0, 0); ++i) {
                char kind[128] = {};
                SendMessageA(kinds, CB_GETLBTEXT, WPARAM(i), LPARAM(kind));
                types.push_back(kind);
            }
            RECT r{};
            GetWindowRect(dialog, &r);
            left = r.left;
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        },
        [&] {
            char path[MAX_PATH] = "";
            EXPECT_FALSE(TrackProps_ChooseReplaceFile(frame_, nullptr, path, sizeof path));
        });
    ASSERT_TRUE(g_looked);
    std::string want = folder;
    while (want.size() > 1 && want.back() == '/') want.pop_back();
    EXPECT_EQ(shown, want);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "All Media Files");
    EXPECT_EQ(types.back(), "All Files");
    EXPECT_GE(left, 0);
}

LRESULT CALLBACK PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcA(w, m, wp, lp);
}

// A click on another top-level window of the program gives it the keyboard; a click back on the
// frame's caption gives the keyboard back to the track view that had it, so keys reach the view
// and the Edit menu offers Paste for the events another window (another instance) copied.
TEST_F(BoxLook, ClickingBackOnTheFrameGivesTheKeyboardToItsPane) {
    HWND view = context_->trackViewWindow;
    ASSERT_NE(view, nullptr);
    SetActiveWindow(frame_);
    SetFocus(view);
    ASSERT_EQ(GetFocus(), view);
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "BoxLookOther";
    RegisterClassA(&wc);
    HWND other = CreateWindowExA(0, "BoxLookOther", "Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 1020, 100, 200, 150,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    static DWORD time = 500000;
    auto click = [](POINT at) {
        time += 5000;
        kwplat::WinInjectMouseMove(at.x, at.y, time);
        kwplat::WinInjectMouseButton(0, true, at.x, at.y, time + 10);
        kwplat::WinInjectMouseButton(0, false, at.x, at.y, time + 20);
        kwtest::PumpMessages();
    };
    RECT r{};
    GetWindowRect(other, &r);
    click(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    EXPECT_EQ(GetActiveWindow(), other);
    EXPECT_EQ(GetFocus(), other);
    // There, events are copied (as another instance copies them: rendered on request).
    ASSERT_TRUE(OpenClipboard(other));
    EmptyClipboard();
    SetClipboardData(RegisterClipboardFormatA(kTrackViewClipFormat), nullptr);
    CloseClipboard();

    GetWindowRect(frame_, &r);
    click(POINT{(r.left + r.right) / 2, r.top + 10});  // the caption
    EXPECT_EQ(GetActiveWindow(), frame_);
    EXPECT_EQ(GetFocus(), view);

    HMENU edit = GetSubMenu(GetMenu(frame_), 1);
    ASSERT_NE(edit, nullptr);
    SendMessageA(frame_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(edit), 1);
    EXPECT_FALSE(GetMenuState(edit, 40205, MF_BYCOMMAND) & MF_GRAYED) << "Paste";
    ASSERT_TRUE(OpenClipboard(other));
    EmptyClipboard();
    CloseClipboard();
    DestroyWindow(other);
    UnregisterClassA("BoxLookOther", nullptr);
}

std::vector<std::string> ComboItems(HWND combo) {
    std::vector<std::string> items;
    for (LRESULT i = 0; i < SendMessageA(combo, CB_GETCOUNT, 0, 0); ++i) {
        char text[300] = {};
        SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
        items.push_back(text);
    }
    return items;
}

// With a sound device on the machine (the virtual one, named as a card would be).
class AudioLook : public BoxLook {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("alsa=no;name=Studio Card"));
        BoxLook::SetUp();
    }
    void TearDown() override {
        BoxLook::TearDown();
        VirtualAudio_Configure("");
    }
};

// Options > Preferences, Audio page: the device the program plays to is named as the machine
// names it, also through the mapper that follows the machine's default device.
TEST_F(AudioLook, TheAudioPageNamesTheDevices) {
    std::vector<std::string> types, ports;
    std::string type;
    WhileModal(
        [&](HWND sheet) {
            HWND tabs = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
            for (int i = 0; i < int(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0)); ++i) {
                char text[64] = {};
                TCITEMA item{};
                item.mask = TCIF_TEXT;
                item.pszText = text;
                item.cchTextMax = sizeof text;
                SendMessageA(tabs, TCM_GETITEMA, WPARAM(i), LPARAM(&item));
                if (std::string(text) == "Audio") SendMessageA(sheet, PSM_SETCURSEL, WPARAM(i), 0);
            }
            HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
            types = ComboItems(GetDlgItem(page, 1201));
            type = Text(GetDlgItem(page, 1201));
            ports = ComboItems(GetDlgItem(page, 1634));
            UpdateWindow(sheet);
            kwtest::SaveScreenPng(kwtest::ScreenshotDir("boxes") + "/trel40_prefs_audio.png");
            SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        },
        [&] { Command(40591); });
    ASSERT_TRUE(g_looked);
    // Named as this system has them, not after another system's parts.
    EXPECT_NE(std::find(types.begin(), types.end(), "ALSA wave driver"), types.end());
    EXPECT_EQ(type, "Default sound device (ALSA)");
    EXPECT_EQ(ports, (std::vector<std::string>{"Default (Studio Card)"}));
}

std::vector<std::string> TabTexts(HWND sheet) {
    std::vector<std::string> out;
    HWND tabs = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
    for (int i = 0; i < int(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0)); ++i) {
        char text[64] = {};
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(tabs, TCM_GETITEMA, WPARAM(i), LPARAM(&item));
        out.push_back(text);
    }
    return out;
}

// Options > Preferences opened with Shift held shows the Internal page, last; without Shift
// the sheet has no such page.
TEST_F(BoxLook, TheInternalPageComesWithShift) {
    std::vector<std::string> plain, shifted;
    WhileModal(
        [&](HWND sheet) {
            plain = TabTexts(sheet);
            SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        },
        [&] { Command(40591); });
    ASSERT_TRUE(g_looked);
    kwplat::WinInjectKey(VK_SHIFT, true, 700000);
    kwtest::PumpMessages();
    WhileModal(
        [&](HWND sheet) {
            shifted = TabTexts(sheet);
            SendMessageA(sheet, PSM_SETCURSEL, WPARAM(shifted.size() - 1), 0);
            UpdateWindow(sheet);
            kwtest::SaveScreenPng(kwtest::ScreenshotDir("boxes") + "/trel40_prefs_internal.png");
            SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        },
        [&] { Command(40591); });
    kwplat::WinInjectKey(VK_SHIFT, false, 700010);
    kwtest::PumpMessages();
    ASSERT_TRUE(g_looked);
    EXPECT_EQ(std::find(plain.begin(), plain.end(), "Internal"), plain.end());
    ASSERT_EQ(shifted.size(), plain.size() + 1);
    EXPECT_EQ(shifted.back(), "Internal");
}

}  // namespace
