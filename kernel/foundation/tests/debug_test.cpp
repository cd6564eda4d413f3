// Tests of the debug output: the file target's profile path, appended lines and the serial
// default that never creates a file in the current folder; the screen box drawn on the
// desktop, read back from a screen device context.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/foundation/debug.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/handle.h"
#include "platform/profile.h"
#include "platform/window.h"
#include "testing/testenv.h"

namespace {
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr COLORREF kGrey = RGB(192, 192, 192);

// Reads the screen the debug box is drawn on.
struct Screen {
    HDC dc = GetDC(nullptr);
    int line = 0;
    Screen() {
        HGDIOBJ old = SelectObject(dc, GetStockObject(ANSI_FIXED_FONT));
        SIZE digit{};
        GetTextExtentPoint32A(dc, "0", 1, &digit);
        line = digit.cy;
        SelectObject(dc, old);
    }
    ~Screen() { ReleaseDC(nullptr, dc); }
    // Pixels in the rectangle that are not the box's grey.
    int Marked(int x, int y, int width, int height) const {
        int n = 0;
        for (int j = y; j < y + height; ++j)
            for (int i = x; i < x + width; ++i) n += GetPixel(dc, i, j) != kGrey;
        return n;
    }
};

int TextWidth(const char* text) {
    Screen s;
    HGDIOBJ old = SelectObject(s.dc, GetStockObject(ANSI_FIXED_FONT));
    SIZE size{};
    GetTextExtentPoint32A(s.dc, text, static_cast<int>(std::strlen(text)), &size);
    SelectObject(s.dc, old);
    return size.cx;
}

}  // namespace

TEST(DebugOutput, FileTargetAppendsLines) {
    const std::string log = kwtest::MakeTempDir("debug") + "/debug.log";
    { std::ofstream(log) << "old line\r\n"; }
    ASSERT_TRUE(WriteProfileStringA("Debug", "LogToFilePath", log.c_str()));
    KwDebug_Reset();
    char a[] = "first";
    char b[] = " part";
    char c[] = "second";
    KwDebugString(a, FALSE, KWDEBUG_TOFILE);
    KwDebugString(b, TRUE, KWDEBUG_TOFILE);
    KwDebugString(c, TRUE, KWDEBUG_TOFILE);
    KwDebugString(c, TRUE, 0);  // screen target: nothing in the file
    EXPECT_EQ("old line\r\nfirst part\r\nsecond\r\n", ReadAll(log));
    EXPECT_STREQ("first", a);  // the caller's text is not extended
    KwDebug_Reset();
}

TEST(DebugOutput, SerialDefaultCreatesNoFile) {
    const std::string cwd = kwtest::MakeTempDir("cwd");
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof old));
    ASSERT_EQ(0, chdir(cwd.c_str()));
    WriteProfileStringA("Debug", "LogToFilePath", nullptr);
    KwDebug_Reset();
    char text[] = "to the port";
    KwDebugString(text, TRUE, KWDEBUG_TOFILE);
    EXPECT_FALSE(std::filesystem::exists(cwd + "/COM1"));
    ASSERT_EQ(0, chdir(old));
    KwDebug_Reset();
}

// A device control code: the device cannot take it here (DeviceIoControl answers
// ERROR_NOT_SUPPORTED), so the texts are written with a bare line feed instead.
TEST(DebugOutput, DeviceCodeTextsEndInALineFeed) {
    const std::string log = kwtest::MakeTempDir("debug2") + "/d.log";
    WriteProfileStringA("Debug", "LogToFilePath", log.c_str());
    WriteProfileStringA("Debug", "DeviceIoctl", "1234");
    KwDebug_Reset();
    char text[] = "x";
    char more[] = "yz";
    KwDebugString(text, TRUE, KWDEBUG_TOFILE);
    KwDebugString(more, FALSE, KWDEBUG_TOFILE);
    EXPECT_EQ("x\nyz", ReadAll(log));
    EXPECT_STREQ("x", text);
    // The debug target holds its file unshared: ask about another one.
    const std::string other = log + ".other";
    HANDLE f = CreateFileA(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD got = 7;
    EXPECT_FALSE(DeviceIoControl(f, 1234, text, 1, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(got, 0u);
    CloseHandle(f);
    EXPECT_FALSE(DeviceIoControl(INVALID_HANDLE_VALUE, 1234, text, 1, nullptr, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    WriteProfileStringA("Debug", "DeviceIoctl", nullptr);
    KwDebug_Reset();
}

TEST(DebugOutput, ScreenBoxAlongTheBottomTakesTextsInSequence) {
    ASSERT_TRUE(WriteProfileStringA("Debug", "LogToScreenLines", "4"));
    KwDebug_Reset();
    Screen screen;
    RECT all{};
    GetClipBox(screen.dc, &all);  // the screen the box is drawn on
    const int width = all.right, height = all.bottom;
    const int line = screen.line;
    ASSERT_GT(line, 0);
    const int top = height - 4 * line;  // the filled box; its inside starts one pixel lower
    const int x0 = 2, y0 = top + 1;
    char a[] = "AB", b[] = "CD", c[] = "EF";
    const int wa = TextWidth(a), wb = TextWidth(b);
    KwDebugString(a, FALSE, 0);
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(screen.dc, width / 2, top - 1)) << "frame above the box";
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(screen.dc, width - 20, height - 2)) << "frame right of the box";
    EXPECT_EQ(kGrey, GetPixel(screen.dc, width / 2, height - 2));
    EXPECT_GT(screen.Marked(x0, y0, wa, line), 0) << "first text at the top-left corner";
    EXPECT_EQ(0, screen.Marked(x0 + wa, y0, wb, line));
    KwDebugString(b, TRUE, 0);
    EXPECT_GT(screen.Marked(x0 + wa, y0, wb, line), 0) << "directly right of the previous text";
    EXPECT_EQ(0, screen.Marked(x0, y0 + line, wa, line));
    KwDebugString(c, TRUE, 0);
    EXPECT_GT(screen.Marked(x0, y0 + line, wa, line), 0) << "a new line starts at the left edge";
    // The box holds three whole lines inside its frame: the fourth text starts over at the top.
    char d[] = "GH", e[] = "IJ";
    KwDebugString(d, TRUE, 0);
    EXPECT_EQ(0, screen.Marked(x0, y0, width - 30, line)) << "the top line is cleared for the next text";
    KwDebugString(e, FALSE, 0);
    EXPECT_GT(screen.Marked(x0, y0, wa, line), 0);
    ASSERT_TRUE(WriteProfileStringA("Debug", "LogToScreenLines", nullptr));
    KwDebug_Reset();
}
