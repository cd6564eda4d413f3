// Tests of the about box, the tip of the day, version strings and property labels on the
// headless back end. The modal sheet and dialog are driven by a script that runs inside their
// modal loop (a thread timer), reads what they show and closes them; a box the script leaves
// open is closed after a while so that no test can hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/foundation/aboutbox.h"
#include "kernel/foundation/lang.h"
#include "platform/commctrl.h"
#include "platform/dialog.h"
#include "platform/module.h"
#include "platform/prsht.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/testenv.h"

namespace {

// ScriptTimer is a plain function pointer that can carry no captures, so WithScript hands it the
// script and reads back its progress through these globals. Only one WithScript can run at a time.
std::function<void(HWND)> g_script;
int g_ticks = 0;
bool g_ran = false;
// Runs on the thread that shows the box, because the modal loop dispatches the timer, so a script
// may send messages to the box directly. The count goes up before the script is called: ticks
// dispatched while the script itself runs messages don't start it a second time.
void ScriptTimer(HWND, UINT, UINT_PTR id, DWORD) {
    HWND box = GetActiveWindow();
    if (g_ticks++ == 0) {
        g_ran = true;
        if (g_script) g_script(box);
    } else if (g_ticks > 400) {
        // At 5 ms a tick, call 401 comes after about two seconds. The timer is killed first, so
        // the cancel is posted once.
        KillTimer(nullptr, id);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
}
// Blocks in show until the box closes. If show returns without running a message loop, the timer
// is never dispatched and g_ran stays false; tests rely on this to prove that no box appeared.
void WithScript(const std::function<void(HWND)>& script, const std::function<void()>& show) {
    g_script = script;
    g_ticks = 0;
    g_ran = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 5, ScriptTimer);
    show();
    KillTimer(nullptr, timer);
    // The script captures the caller's locals by reference, so it must not outlive this call.
    g_script = nullptr;
}

std::string Text(HWND w) {
    static char buffer[16384];
    // The buffer is static and keeps the text of the previous call. Clearing it makes a read that
    // writes nothing come back empty instead of repeating that text.
    buffer[0] = 0;
    GetWindowTextA(w, buffer, sizeof buffer);
    return buffer;
}

// Holds copies of what the sheet showed, so that the expectations can run after its windows are
// gone. The defaults -1 and true differ from what the tests expect, so a Look that never ran can't
// pass for a good one.
struct SheetSeen {
    std::string caption;
    std::vector<std::string> tabs;
    int current = -1;
    bool cancelVisible = true;
    std::string name, legal, sysinfo;
};

// Must run inside the modal loop while the sheet exists. Tabs and caption belong to the whole
// sheet, but name, legal and sysinfo are read from the page now current, so a test that wants
// several pages switches and looks again.
SheetSeen Look(HWND sheet) {
    SheetSeen seen;
    seen.caption = Text(sheet);
    HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
    const int count = static_cast<int>(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[64] = {};
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(tab, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        seen.tabs.push_back(text);
    }
    seen.current = static_cast<int>(SendMessageA(tab, TCM_GETCURSEL, 0, 0));
    HWND cancel = GetDlgItem(sheet, IDCANCEL);
    seen.cancelVisible = cancel && IsWindowVisible(cancel);
    HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    seen.name = Text(GetDlgItem(page, 1005));
    seen.legal = Text(GetDlgItem(page, 1011));
    seen.sysinfo = Text(GetDlgItem(page, 1013));
    return seen;
}

void PressOk(HWND sheet) {
    SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
}

// The strings are literals, so the returned struct can be copied and outlive this call. A mask of
// 0 asks for the default pages, and a start of 0 for the page shown last.
tKWABOUTINFO Info(DWORD start, DWORD mask) {
    tKWABOUTINFO info{};
    info.startPage = start;
    info.appName = "Trel Studio";
    info.version = "Version 4.0";
    info.copyright = "Copyright the makers";
    info.extraText = "Extra line from the caller";
    info.pageMask = mask;
    return info;
}

}  // namespace

// The boxes depend on each other's order: the first is closed on the system page, which the second
// must reopen, and the third then moves the remembered page back to the main one.
TEST(AboutBox, PagesByMaskStartPageAndRememberedPage) {
    // Mask 0 means the main, system information and performance pages; selector 1 the main one.
    tKWABOUTINFO info = Info(1, 0);
    SheetSeen first, sys;
    WithScript(
        [&](HWND sheet) {
            first = Look(sheet);
            // Control 1013 is on the second page, so the switch is needed before its text can be
            // read. It also leaves that page as the remembered one.
            SendMessageA(sheet, PSM_SETCURSEL, 1, 0);
            sys = Look(sheet);
            PressOk(sheet);
        },
        [&] { EXPECT_EQ(KwAboutBox(nullptr, &info, sizeof info), 0); });
    ASSERT_TRUE(g_ran);
    EXPECT_EQ(first.caption, "About Trel Studio");
    EXPECT_EQ(first.tabs, (std::vector<std::string>{"General", "System", "Performance"}));
    EXPECT_EQ(first.current, 0);
    EXPECT_FALSE(first.cancelVisible);
    EXPECT_EQ(first.name, "Trel Studio");
    EXPECT_NE(first.legal.find("copyright law and international treaties. Unauthorized"), std::string::npos);
    EXPECT_EQ(sys.current, 1);
    // rfind with position 0 matches only at the start of the text. The label is padded to 29
    // characters, one less than the width of 30: four spaces, "Platform", the colon and 16 more
    // spaces.
    EXPECT_EQ(sys.sysinfo.rfind("Operating System\r\n    Platform:                ", 0), 0u) << sys.sysinfo;
    for (const char* part : {"\r\n\r\nProcessor\r\n", "    Class:", "\r\n\r\nDisplay\r\n    Primary:",
                             "\r\n\r\nMemory\r\n    Physical memory:", " MB\r\n"})
        EXPECT_NE(sys.sysinfo.find(part), std::string::npos) << part;
    EXPECT_EQ(sys.sysinfo.find("Debug"), std::string::npos);
    // This machine, not the version the compatibility checks are told.
    EXPECT_EQ(sys.sysinfo.find("Windows"), std::string::npos) << sys.sysinfo;
    EXPECT_NE(sys.sysinfo.find("    Version:                 Linux "), std::string::npos) << sys.sysinfo;
    // The names of the processor level table, such as "Pentium II", are used only when no brand
    // string was found.
    if (std::ifstream("/proc/cpuinfo").good()) {
        EXPECT_EQ(sys.sysinfo.find("Pentium"), std::string::npos) << sys.sysinfo;
    }
    const std::string tail = "\r\nExtra line from the caller";
    // Without this check a shorter text would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(sys.sysinfo.size(), tail.size());
    EXPECT_EQ(sys.sysinfo.substr(sys.sysinfo.size() - tail.size()), tail);
    EXPECT_EQ(KwAboutBox_LastPageId(), 30001);

    // The main program's mask: main, system information, then the notice page of 30009; with
    // selector 0 the box opens on the page shown last.
    info = Info(0, 0x43);
    SheetSeen second;
    WithScript(
        [&](HWND sheet) {
            second = Look(sheet);
            PressOk(sheet);
        },
        [&] { KwAboutBox(nullptr, &info, sizeof info); });
    ASSERT_TRUE(g_ran);
    EXPECT_EQ(second.tabs, (std::vector<std::string>{"General", "System", "Acknowledgements"}));
    EXPECT_EQ(second.current, 1);

    // Bit 9's main page comes right after bit 0's and still counts as the main page.
    info = Info(1, 0x20B);
    SheetSeen third;
    WithScript(
        [&](HWND sheet) {
            third = Look(sheet);
            PressOk(sheet);
        },
        [&] { KwAboutBox(nullptr, &info, sizeof info); });
    EXPECT_EQ(third.tabs, (std::vector<std::string>{"General", "General", "System", "Trademarks"}));
    EXPECT_EQ(KwAboutBox_LastPageId(), 30000);

    // A named start page that the mask leaves out shows nothing.
    info = Info(3, 0x43);
    // The result is 0 here as it is after OK, so only g_ran tells that no sheet was opened.
    WithScript([&](HWND sheet) { PressOk(sheet); }, [&] { EXPECT_EQ(KwAboutBox(nullptr, &info, sizeof info), 0); });
    EXPECT_FALSE(g_ran);
}

// Selector 2 opens the sheet on the system page, so Look finds the text without a page switch.
// With no extra text, the debug section is the end of the page.
TEST(AboutBox, DebugSectionOnlyWithShiftHeld) {
    tKWABOUTINFO info = Info(2, 0);
    info.extraText = nullptr;
    SheetSeen seen;
    kwplat::WinInjectKey(VK_SHIFT, true, 5000);
    WithScript(
        [&](HWND sheet) {
            seen = Look(sheet);
            PressOk(sheet);
        },
        [&] { KwAboutBox(nullptr, &info, sizeof info); });
    // The key goes up before any assertion can leave the test, so a failure doesn't leave Shift
    // held for later tests.
    kwplat::WinInjectKey(VK_SHIFT, false, 5010);
    EXPECT_EQ(seen.current, 1);
    // The blank line comes from two breaks: the end of the last memory line, and the one that the
    // heading text itself starts with.
    const size_t debug = seen.sysinfo.find("\r\n\r\nDebug\r\n    Active processor mask:");
    ASSERT_NE(debug, std::string::npos) << seen.sysinfo;
    EXPECT_NE(seen.sysinfo.find("    Page size:", debug), std::string::npos);
    EXPECT_EQ(seen.sysinfo.substr(seen.sysinfo.size() - 2), "\r\n");
}

// With width 10 the name is cut to 6 characters, and the colon makes 11 in all, one past the
// width, yet the result is still 10. With size 10 the width drops to 10 too, and the same 11
// characters are cut to 9 to leave room for the terminator.
TEST(AboutBox, PropertyLabels) {
    struct Case {
        const char* label;
        int width;
        int size;
        const char* expected;
        int result;
    } cases[] = {
        {"Platform", 30, 128, "    Platform:                ", 30},
        {"Identifier", 10, 128, "    Identi:", 10},
        {"Identifier", 30, 10, "    Ident", 10},  // the buffer bounds the text
        {nullptr, 6, 128, "    :", 6},
    };
    for (const Case& c : cases) {
        char buffer[128];
        // The filler makes a write past the given size visible.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(KwFormatPropLabel(c.label, c.width, buffer, c.size), c.result);
        EXPECT_STREQ(buffer, c.expected) << c.width;
        // A case that passes the full 128 has no byte behind it to check.
        if (c.size < static_cast<int>(sizeof buffer)) {
            EXPECT_EQ(buffer[c.size], 'x');
        }
    }
}

// The strings get the ids 100 to 102. Each run changes the same tip struct, so every step starts
// from the state the last one left.
TEST(AboutBox, TipOfTheDayShowsStepsAndWraps) {
    HKWLANG lang = nullptr;
    ASSERT_EQ(KwLang_Open(&lang, GetModuleHandleA(nullptr), 0, 0), S_OK);
    const char* const tips[] = {"First tip", "Second tip", "Third tip"};
    ASSERT_EQ(KwLang_AddStringTable(lang, tips, 3, 100), S_OK);
    tKWTIPOFDAY tip{lang, 100, 102, 102, TRUE, nullptr, nullptr};

    std::string caption, shown, check;
    WithScript(
        [&](HWND dialog) {
            caption = Text(dialog);
            shown = Text(GetDlgItem(dialog, 1004));
            check = IsDlgButtonChecked(dialog, 1003) == BST_CHECKED ? "on" : "off";
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), 0);
        },
        [&] { EXPECT_EQ(KwTipOfDay(nullptr, &tip, FALSE), 103); });
    ASSERT_TRUE(g_ran);
    EXPECT_EQ(caption, "Tip of the Day");
    EXPECT_EQ(shown, "Third tip");
    EXPECT_EQ(check, "on");
    EXPECT_EQ(tip.currentTip, 100u);
    EXPECT_EQ(tip.panelBitmap, nullptr);

    // "Next Tip" steps on; unticking the box turns the tips off for the next start.
    std::vector<std::string> seen;
    // Starts at tip 100, where the first run wrapped to. Three steps pass 101 and 102 and come
    // back to 100, so closing there leaves 101.
    WithScript(
        [&](HWND dialog) {
            HWND panel = GetDlgItem(dialog, 1004);
            seen.push_back(Text(panel));
            for (int i = 0; i < 3; ++i) {
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), 0);
                seen.push_back(Text(panel));
            }
            CheckDlgButton(dialog, 1003, BST_UNCHECKED);
            // CheckDlgButton changes only the mark and sends no notification, so the click is sent
            // by hand for the dialog to notice the change.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1003, BN_CLICKED), 0);
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        },
        [&] { EXPECT_EQ(KwTipOfDay(nullptr, &tip, FALSE), 101); });
    EXPECT_EQ(seen, (std::vector<std::string>{"First tip", "Second tip", "Third tip", "First tip"}));
    EXPECT_EQ(tip.currentTip, 101u);
    EXPECT_FALSE(tip.showAtStartup);

    // Off and not forced: nothing; a current tip below the first starts at the first.
    WithScript([&](HWND) {}, [&] { EXPECT_EQ(KwTipOfDay(nullptr, &tip, FALSE), 0); });
    EXPECT_FALSE(g_ran);
    tip.currentTip = 7;
    WithScript(
        [&](HWND dialog) {
            shown = Text(GetDlgItem(dialog, 1004));
            // Ends the dialog with 0, yet 101 is expected: the result comes from the tip shown and
            // not from the dialog's own end code.
            EndDialog(dialog, 0);
        },
        [&] { EXPECT_EQ(KwTipOfDay(nullptr, &tip, TRUE), 101); });
    // The variable still held "Third tip" from the first run, so a script that never ran would
    // fail here.
    EXPECT_EQ(shown, "First tip");
    KwLang_Close(lang);
}

// A file without a version resource, a missing file and an unknown value name all give the same
// error code and leave the caller's buffer as it was.
TEST(VersionStrings, ReadsTheFirstTranslationAndRefusesFilesWithoutOne) {
    char buffer[64] = "untouched";
    const std::string plain = kwtest::MakeTempDir("version") + "/plain.txt";
    FILE* f = std::fopen(plain.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("no resources here", f);
    std::fclose(f);
    EXPECT_EQ(KwVersion_GetString(plain.c_str(), "ProductName", buffer, sizeof buffer),
              static_cast<HRESULT>(0x8004E00A));
    EXPECT_EQ(KwVersion_GetString("/nonexistent/file.so", "ProductName", buffer, sizeof buffer),
              static_cast<HRESULT>(0x8004E00A));
    EXPECT_STREQ(buffer, "untouched");

    // The language test plug-in beside the tests carries a version resource.
    char self[4096] = {};
    // A null module gives the path of the running test program; the plug-in is looked up in the
    // same directory.
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string plugin = self;
    plugin = plugin.substr(0, plugin.rfind('/')) + "/kwlangplug.so";
    EXPECT_EQ(KwVersion_GetString(plugin.c_str(), "ProductName", buffer, sizeof buffer), S_OK);
    EXPECT_STREQ(buffer, "Language test plug-in");
    // Nine bytes hold eight characters and the terminator, so the value is cut to "Language" and
    // the call still succeeds.
    char small[9];
    EXPECT_EQ(KwVersion_GetString(plugin.c_str(), "ProductName", small, sizeof small), S_OK);
    EXPECT_STREQ(small, "Language");
    // The successful read above replaced the marker text, so it is put back before the next
    // failing call.
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(KwVersion_GetString(plugin.c_str(), "NoSuchValue", buffer, sizeof buffer),
              static_cast<HRESULT>(0x8004E00A));
    EXPECT_STREQ(buffer, "untouched");
}
