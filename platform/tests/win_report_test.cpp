// The window report that a driver outside the program reads to find where to click: visible
// windows only, children under their parents, screen rectangles, ids and quoted texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "platform/window.h"
#include "platform/winsys.h"

namespace {

// The report's line for a window, or "" when it is not listed.
std::string LineOf(const std::string& report, HWND hwnd) {
    char key[40];
    // The trailing space ends the number, so a search for 0x10 does not stop at 0x100. Since the
    // key starts with "hwnd=", a child's line that names this handle after "parent=" does not
    // match either.
    std::snprintf(key, sizeof key, "hwnd=%#zx ", reinterpret_cast<size_t>(hwnd));
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);)
        if (line.find(key) != std::string::npos) return line;
    return "";
}

TEST(WindowReport, ListsVisibleWindowsWithScreenRectanglesIdsAndTexts) {
    // The quotes and the newline in the text must come out escaped: a raw newline would split the
    // entry, and LineOf reads one line per window.
    HWND top = CreateWindowExA(0, "STATIC", "Main \"one\"\nline", WS_POPUP | WS_VISIBLE, 100, 50, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    HWND button = CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE, 10, 20, 60, 24, top,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(1)), nullptr, nullptr);
    HWND hidden = CreateWindowExA(0, "BUTTON", "Hidden", WS_CHILD, 10, 60, 60, 24, top,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(2)), nullptr, nullptr);
    HWND off = CreateWindowExA(0, "STATIC", "Off", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    const std::string report = kwplat::WinWindowReport();

    const std::string topLine = LineOf(report, top);
    ASSERT_FALSE(topLine.empty()) << report;
    // Created as "STATIC" but listed as "Static": the report gives the class's own spelling, not
    // the caller's.
    EXPECT_NE(topLine.find("class=\"Static\""), std::string::npos) << topLine;
    EXPECT_NE(topLine.find("text=\"Main \\\"one\\\"\\nline\""), std::string::npos) << topLine;
    // The rectangle is left, top, right, bottom, not a size: 100 + 300 = 400 and 50 + 200 = 250.
    EXPECT_NE(topLine.find("rect=100,50,400,250"), std::string::npos) << topLine;
    // rfind from position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(topLine.rfind("hwnd=", 0), 0u) << "a top-level window is not indented";

    const std::string buttonLine = LineOf(report, button);
    ASSERT_FALSE(buttonLine.empty()) << report;
    EXPECT_EQ(buttonLine.rfind("  hwnd=", 0), 0u) << "a child is indented under its parent";
    // The child's position counts from its parent's origin: 100 + 10 = 110 and 50 + 20 = 70, then
    // 60 wide and 24 high give 170 and 94.
    EXPECT_NE(buttonLine.find("rect=110,70,170,94"), std::string::npos) << buttonLine;
    EXPECT_NE(buttonLine.find(" id=1 "), std::string::npos) << buttonLine;
    EXPECT_NE(buttonLine.find("text=\"OK\""), std::string::npos) << buttonLine;
    char parent[40];
    std::snprintf(parent, sizeof parent, "parent=%#zx ", reinterpret_cast<size_t>(top));
    EXPECT_NE(buttonLine.find(parent), std::string::npos) << buttonLine;
    EXPECT_LT(report.find(topLine), report.find(buttonLine));

    EXPECT_TRUE(LineOf(report, hidden).empty()) << "hidden windows are not listed";
    EXPECT_TRUE(LineOf(report, off).empty()) << "hidden windows are not listed";

    // Disabled windows are listed as such; a move shows in the next report.
    EnableWindow(button, FALSE);
    // SWP_NOSIZE makes the zero width and height ignored. Only the parent moves, yet the button's
    // screen rectangle follows to 10,20,70,44.
    SetWindowPos(top, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const std::string moved = kwplat::WinWindowReport();
    EXPECT_NE(LineOf(moved, button).find("rect=10,20,70,44"), std::string::npos) << moved;
    EXPECT_NE(LineOf(moved, button).find("enabled=0"), std::string::npos) << moved;
    DestroyWindow(off);
    // This destroys the button and the hidden child too, so neither needs a call of its own.
    DestroyWindow(top);
    EXPECT_TRUE(LineOf(kwplat::WinWindowReport(), top).empty());
}

}  // namespace
