// Multi-line edit fields that wrap: where the lines break, the line messages on wrapped lines,
// re-wrapping on resize, and the vertical scroll bar that follows the first visible line; a
// field with a horizontal scroll bar keeps its lines whole and scrolls them sideways.
// Runs on the headless back end; widths are measured with the field's own font.
#include <gtest/gtest.h>

#include <string>

#include "platform/tests/ctl_test_util.h"

using namespace ctltest;

namespace {

HWND MakeEdit(HWND parent, DWORD style, int w, int h) {
    return CreateWindowExA(0, WC_EDITA, "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | style, 0, 0, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(1)), nullptr, nullptr);
}

int TextWidth(HWND edit, const std::string& s) {
    HDC dc = GetDC(edit);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(edit, WM_GETFONT, 0, 0)));
    if (!SendMessageA(edit, WM_GETFONT, 0, 0)) SelectObject(dc, GetStockObject(SYSTEM_FONT));
    SIZE size{};
    GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(edit, dc);
    return size.cx;
}

std::string LineText(HWND edit, int line) {
    char buf[256] = {};
    *reinterpret_cast<WORD*>(buf) = sizeof buf - 1;
    LRESULT n = SendMessageA(edit, EM_GETLINE, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(buf));
    return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> AllLines(HWND edit) {
    std::vector<std::string> out;
    int count = static_cast<int>(SendMessageA(edit, EM_GETLINECOUNT, 0, 0));
    for (int i = 0; i < count; ++i) out.push_back(LineText(edit, i));
    return out;
}

TEST(EditWrap, LinesBreakAfterTheBlanksOfTheLastWholeWord) {
    HWND parent = MakeParent(600, 400);
    HWND probe = MakeEdit(parent, 0, 10, 10);
    // Room for "alpha beta" and a little more, never for "alpha beta gamma".
    int room = TextWidth(probe, "alpha beta") + TextWidth(probe, "g") / 2;
    DestroyWindow(probe);
    HWND e = MakeEdit(parent, 0, room + 3, 100);  // 1 px each side inside, 1 px for the caret
    const std::string text = "alpha beta gamma  delta epsilon\r\n\r\nzeta";
    SetWindowTextA(e, text.c_str());
    std::vector<std::string> lines = AllLines(e);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "alpha beta ");
    EXPECT_EQ(lines[1].substr(0, 7), "gamma  ");  // both blanks stay with the word before them
    // Every soft break comes after a blank; the lines put together give the text back.
    std::string joined;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
        LRESULT start = SendMessageA(e, EM_LINEINDEX, i, 0);
        ASSERT_GE(start, 0);
        EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, start, 0), i);
        EXPECT_EQ(SendMessageA(e, EM_LINELENGTH, start, 0), static_cast<LRESULT>(lines[i].size()));
        std::string trimmed = lines[i].substr(0, lines[i].find_last_not_of(' ') + 1);
        EXPECT_LE(TextWidth(e, trimmed), room) << lines[i];
        if (start > 0 && text[static_cast<size_t>(start) - 1] != '\n') {
            EXPECT_EQ(text[static_cast<size_t>(start) - 1], ' ');
        }
        joined += lines[i];
        if (static_cast<size_t>(start) + lines[i].size() < text.size() &&
            text[static_cast<size_t>(start) + lines[i].size()] == '\r')
            joined += "\r\n";
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(lines[lines.size() - 2], "");  // the empty hard line stays a line
    EXPECT_EQ(lines.back(), "zeta");

    // Wider: the paragraph is one line again; with horizontal scrolling nothing wraps at all.
    SetWindowPos(e, nullptr, 0, 0, 590, 100, SWP_NOZORDER | SWP_NOMOVE);
    EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 3);
    HWND noWrap = MakeEdit(parent, ES_AUTOHSCROLL, room + 3, 100);
    SetWindowTextA(noWrap, text.c_str());
    EXPECT_EQ(SendMessageA(noWrap, EM_GETLINECOUNT, 0, 0), 3);
    DestroyWindow(parent);
}

TEST(EditWrap, LongWordIsCutBetweenCharactersAndTypingRewraps) {
    HWND parent = MakeParent(400, 300);
    HWND probe = MakeEdit(parent, 0, 10, 10);
    int room = TextWidth(probe, "abcdef");
    DestroyWindow(probe);
    HWND e = MakeEdit(parent, 0, room + 3, 100);
    SetWindowTextA(e, "abcdefghijklmnopqrstuvwxyz");
    std::vector<std::string> lines = AllLines(e);
    ASSERT_GE(lines.size(), 4u);
    std::string joined;
    for (const std::string& l : lines) {
        EXPECT_FALSE(l.empty());
        EXPECT_LE(TextWidth(e, l), room);
        joined += l;
    }
    EXPECT_EQ(joined, "abcdefghijklmnopqrstuvwxyz");
    // A field narrower than one character still makes progress: one character a line.
    SetWindowPos(e, nullptr, 0, 0, 4, 100, SWP_NOZORDER | SWP_NOMOVE);
    EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 26);
    // Typing a blank where a word was cut moves the break to it.
    SetWindowPos(e, nullptr, 0, 0, room + 3, 100, SWP_NOZORDER | SWP_NOMOVE);
    SetWindowTextA(e, "abcdefgh");
    SetFocus(e);
    SendMessageA(e, EM_SETSEL, 3, 3);
    SendMessageA(e, WM_CHAR, ' ', 1);
    EXPECT_EQ(LineText(e, 0), "abc ");
    EXPECT_EQ(LineText(e, 1), "defgh");
    // End stays on a wrapped line (before its last blank), Down goes to the next one.
    SendMessageA(e, EM_SETSEL, 0, 0);
    Key(VK_END);
    DWORD at = 0;
    SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&at), 0);
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, at, 0), 0);
    Key(VK_DOWN);
    SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&at), 0);
    EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, at, 0), 1);
    DestroyWindow(parent);
}

TEST(EditWrap, VerticalScrollBarFollowsTheFirstVisibleLine) {
    HWND parent = MakeParent(400, 300);
    HWND e = MakeEdit(parent, WS_VSCROLL, 200, 60);
    std::string text;
    for (int i = 0; i < 12; ++i) text += "line " + std::to_string(i) + "\r\n";
    text += "end";
    SetWindowTextA(e, text.c_str());
    ASSERT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 13);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &si));
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, 12);
    int page = static_cast<int>(si.nPage);
    ASSERT_GT(page, 0);
    ASSERT_LT(page, 13);
    EXPECT_EQ(si.nPos, 0);

    EXPECT_TRUE(SendMessageA(e, EM_LINESCROLL, 0, 3));
    EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 3);
    EXPECT_EQ(GetScrollPos(e, SB_VERT), 3);
    SendMessageA(e, EM_LINESCROLL, 0, -10);  // stops at the top
    EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SendMessageA(e, EM_LINESCROLL, 0, 100);  // and at the last full page
    EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 13 - page);

    // The bar drives the field, and the caret is scrolled into view on request.
    SendMessageA(e, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SendMessageA(e, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(GetScrollPos(e, SB_VERT), 1);
    SendMessageA(e, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 5), 0);
    EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 5);
    SendMessageA(e, WM_VSCROLL, SB_TOP, 0);
    LRESULT last = SendMessageA(e, EM_LINEINDEX, 12, 0);
    SendMessageA(e, EM_SETSEL, last, last);
    SendMessageA(e, EM_SCROLLCARET, 0, 0);
    EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 13 - page);
    EXPECT_EQ(GetScrollPos(e, SB_VERT), 13 - page);
    // A single-line field does not scroll by lines.
    HWND single =
        CreateWindowExA(0, WC_EDITA, "x", WS_CHILD | WS_VISIBLE, 0, 80, 100, 20, parent, nullptr, nullptr, nullptr);
    EXPECT_FALSE(SendMessageA(single, EM_LINESCROLL, 0, 1));
    DestroyWindow(parent);
}

// With a horizontal bar nothing wraps: the bar spans the widest line and scrolls the text
// sideways, by message and by a click on its arrow, and a line that fits never scrolls.
TEST(EditWrap, HorizontalScrollBarKeepsLinesWholeAndScrollsThem) {
    HWND parent = MakeParent(400, 300);
    HWND e = MakeEdit(parent, WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL | ES_READONLY, 200, 100);
    const std::string wide = "Platform: a long value that never fits beside its label";
    SetWindowTextA(e, ("short\r\n" + wide + "\r\nend").c_str());
    ASSERT_EQ(AllLines(e), (std::vector<std::string>{"short", wide, "end"}));
    RECT area{};
    SendMessageA(e, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(e, SB_HORZ, &si));
    EXPECT_GE(si.nMax, TextWidth(e, wide));
    EXPECT_EQ(static_cast<int>(si.nPage), area.right - area.left);
    EXPECT_EQ(si.nPos, 0);
    std::vector<uint32_t> before, after;
    int w = 0, h = 0;
    UpdateWindow(e);
    ASSERT_TRUE(kwplat::WinReadWindowPixels(e, before, w, h));

    SendMessageA(e, WM_HSCROLL, SB_RIGHT, 0);
    const int most = GetScrollPos(e, SB_HORZ);
    EXPECT_GT(most, 0);
    EXPECT_LE(most, TextWidth(e, wide) + 2 - (area.right - area.left));
    UpdateWindow(e);
    ASSERT_TRUE(kwplat::WinReadWindowPixels(e, after, w, h));
    EXPECT_NE(before, after) << "the text moved";
    SendMessageA(e, WM_HSCROLL, SB_LEFT, 0);
    EXPECT_EQ(GetScrollPos(e, SB_HORZ), 0);
    UpdateWindow(e);
    ASSERT_TRUE(kwplat::WinReadWindowPixels(e, after, w, h));
    EXPECT_EQ(before, after);

    // The bar's right arrow, at the right end of the bar under the text (the bar tracks the
    // button until it goes up: both are queued before the bar sees the press).
    RECT client{};
    GetClientRect(e, &client);
    POINT arrow{client.right - 4, client.bottom + 4};
    ClientToScreen(e, &arrow);
    kwplat::WinInjectMouseMove(arrow.x, arrow.y, g_time += 700);
    kwplat::WinInjectMouseButton(0, true, arrow.x, arrow.y, g_time += 700);
    kwplat::WinInjectMouseButton(0, false, arrow.x, arrow.y, g_time += 10);
    kwtest::PumpMessages();
    EXPECT_GT(GetScrollPos(e, SB_HORZ), 0);

    // Lines that all fit leave nothing to scroll.
    SetWindowTextA(e, "short\r\nend");
    SendMessageA(e, WM_HSCROLL, SB_RIGHT, 0);
    EXPECT_EQ(GetScrollPos(e, SB_HORZ), 0);
    DestroyWindow(parent);
}

}  // namespace
