// Standard controls driven by synthetic mouse and keyboard input on the headless back end:
// buttons, edit fields, scroll bar controls and window scroll bars, statics, plus scrolling a
// window's pixels and the drawn caret. State and notifications are checked after each step.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/clipboard.h"
#include "platform/memory.h"

#include "platform/tests/ctl_test_util.h"
#include "platform/tests/win_log.h"

using namespace ctltest;

namespace {

HWND Child(HWND parent, const char* cls, const char* text, DWORD style, int id, int x, int y, int w, int h) {
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
}

TEST(Button, MousePressTracksTheMouseAndClicksOnRelease) {
    HWND parent = MakeParent();
    HWND check = Child(parent, WC_BUTTONA, "Check", BS_AUTOCHECKBOX, 5, 10, 10, 100, 20);
    kwtest::PumpMessages();
    Press(check, 5, 5);
    EXPECT_EQ(GetCapture(), check);
    EXPECT_TRUE(SendMessageA(check, BM_GETSTATE, 0, 0) & BST_PUSHED);
    MoveTo(check, 200, 5);  // dragged off: shown released, still captured
    EXPECT_FALSE(SendMessageA(check, BM_GETSTATE, 0, 0) & BST_PUSHED);
    Release(check, 200, 5);  // released outside: no click
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(g_notes.empty());
    Click(check, 5, 5);
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(g_notes, (std::vector<Note>{{WM_COMMAND, 5, BN_CLICKED, 0}}));
    // The space bar clicks the focused button on its release.
    g_notes.clear();
    Key(VK_SPACE);
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(g_notes.size(), 1u);
    DestroyWindow(parent);
}

TEST(Button, AutomaticKindsChangeTheirCheckState) {
    HWND parent = MakeParent();
    HWND r1 = Child(parent, WC_BUTTONA, "A", BS_AUTORADIOBUTTON | WS_GROUP, 1, 0, 0, 80, 20);
    HWND r2 = Child(parent, WC_BUTTONA, "B", BS_AUTORADIOBUTTON, 2, 0, 20, 80, 20);
    HWND r3 = Child(parent, WC_BUTTONA, "C", BS_AUTORADIOBUTTON, 3, 0, 40, 80, 20);
    HWND other = Child(parent, WC_BUTTONA, "D", BS_AUTORADIOBUTTON | WS_GROUP, 4, 0, 60, 80, 20);
    HWND tri = Child(parent, WC_BUTTONA, "T", BS_AUTO3STATE, 5, 100, 0, 80, 20);
    HWND push = Child(parent, WC_BUTTONA, "P", BS_PUSHBUTTON, 6, 100, 30, 80, 20);
    kwtest::PumpMessages();
    SendMessageA(other, BM_SETCHECK, BST_CHECKED, 0);
    Click(r1, 5, 5);
    Click(r3, 5, 5);
    EXPECT_EQ(SendMessageA(r1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageA(r2, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageA(r3, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageA(other, BM_GETCHECK, 0, 0), BST_CHECKED);  // another group is left alone
    for (UINT want : {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}) {
        Click(tri, 5, 5);
        EXPECT_EQ(SendMessageA(tri, BM_GETCHECK, 0, 0), want);
    }
    // A push button keeps no check state; BM_CLICK notifies like a click.
    SendMessageA(push, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageA(push, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    g_notes.clear();
    SendMessageA(push, BM_CLICK, 0, 0);
    EXPECT_EQ(g_notes, (std::vector<Note>{{WM_COMMAND, 6, BN_CLICKED, 0}}));
    EnableWindow(push, FALSE);
    g_notes.clear();
    SendMessageA(push, BM_CLICK, 0, 0);
    EXPECT_TRUE(g_notes.empty());
    DestroyWindow(parent);
}

TEST(Static, NotifyStyleDecidesWhetherClicksArrive) {
    HWND parent = MakeParent();
    HWND plain = Child(parent, WC_STATICA, "plain", SS_LEFT, 7, 0, 0, 100, 20);
    HWND notify = Child(parent, WC_STATICA, "notify", SS_LEFT | SS_NOTIFY, 8, 0, 30, 100, 20);
    kwtest::PumpMessages();
    Click(plain, 5, 5);
    EXPECT_TRUE(g_notes.empty());
    Click(notify, 5, 5);
    EXPECT_EQ(g_notes, (std::vector<Note>{{WM_COMMAND, 8, STN_CLICKED, 0}}));
    EXPECT_EQ(SendMessageA(plain, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
    DestroyWindow(parent);
}

int Count(UINT code) {
    int n = 0;
    for (const Note& x : g_notes) n += x.msg == WM_COMMAND && x.code == static_cast<int>(code);
    return n;
}

TEST(Edit, TypingSelectionUndoAndNotifications) {
    HWND parent = MakeParent();
    HWND edit = Child(parent, WC_EDITA, "", WS_BORDER | ES_AUTOHSCROLL, 9, 10, 10, 200, 22);
    SetFocus(edit);
    kwtest::PumpMessages();
    EXPECT_EQ(Count(EN_SETFOCUS), 1);
    g_notes.clear();
    Type(edit, "hello world");
    EXPECT_EQ(TextOf(edit), "hello world");
    EXPECT_EQ(Count(EN_CHANGE), 11);
    EXPECT_EQ(Count(EN_UPDATE), 11);
    EXPECT_TRUE(SendMessageA(edit, EM_GETMODIFY, 0, 0));
    // Shift+Ctrl+Left selects the last word; typing replaces it; undo and redo.
    kwplat::WinInjectKey(VK_SHIFT, true, g_time += 10);
    KeyWith(VK_CONTROL, VK_LEFT);
    kwplat::WinInjectKey(VK_SHIFT, false, g_time += 10);
    kwtest::PumpMessages();
    DWORD a = 0, b = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    EXPECT_EQ(a, 6u);
    EXPECT_EQ(b, 11u);
    Type(edit, "X");
    EXPECT_EQ(TextOf(edit), "hello X");
    SendMessageA(edit, EM_UNDO, 0, 0);
    EXPECT_EQ(TextOf(edit), "hello world");
    SendMessageA(edit, EM_UNDO, 0, 0);
    EXPECT_EQ(TextOf(edit), "hello X");
    // Home, Delete, Backspace at the start; End then Backspace.
    Key(VK_HOME);
    Key(VK_DELETE);
    SendMessageA(edit, WM_CHAR, 8, 1);
    Key(VK_END);
    SendMessageA(edit, WM_CHAR, 8, 1);
    EXPECT_EQ(TextOf(edit), "ello ");
    // Cut and paste through the clipboard commands.
    SendMessageA(edit, EM_SETSEL, 0, 4);
    SendMessageA(edit, WM_CUT, 0, 0);
    Key(VK_END);
    SendMessageA(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(TextOf(edit), " ello");
    g_notes.clear();
    SetFocus(parent);
    EXPECT_EQ(Count(EN_KILLFOCUS), 1);
    DestroyWindow(parent);
}

TEST(Edit, StylesAndLimits) {
    HWND parent = MakeParent();
    struct Case {
        DWORD style;
        const char* typed;
        const char* text;
    } cases[] = {
        {ES_NUMBER, "a1b2", "12"},
        {ES_UPPERCASE, "abC", "ABC"},
        {ES_LOWERCASE, "AbC", "abc"},
        {ES_READONLY, "abc", ""},
        {ES_PASSWORD, "pw", "pw"},
    };
    for (const Case& c : cases) {
        HWND e = Child(parent, WC_EDITA, "", c.style, 1, 0, 0, 100, 20);
        Type(e, c.typed);
        EXPECT_EQ(TextOf(e), c.text) << c.style;
        DestroyWindow(e);
    }
    // A password never reaches the clipboard.
    HWND plain = Child(parent, WC_EDITA, "", 0, 2, 0, 30, 100, 20);
    HWND secret = Child(parent, WC_EDITA, "", ES_PASSWORD, 3, 0, 60, 100, 20);
    SetWindowTextA(plain, "public");
    SendMessageA(plain, EM_SETSEL, 0, -1);
    SendMessageA(plain, WM_COPY, 0, 0);
    SetWindowTextA(secret, "secret");
    SendMessageA(secret, EM_SETSEL, 0, -1);
    SendMessageA(secret, WM_COPY, 0, 0);
    SendMessageA(plain, EM_SETSEL, 0, -1);
    SendMessageA(plain, WM_PASTE, 0, 0);
    EXPECT_EQ(TextOf(plain), "public");
    EXPECT_EQ(SendMessageA(secret, EM_GETPASSWORDCHAR, 0, 0), '*');
    // The limit cuts what goes in and reports EN_MAXTEXT; a multi-byte character is not split.
    SetWindowTextA(plain, "");
    SendMessageA(plain, EM_LIMITTEXT, 4, 0);
    g_notes.clear();
    SendMessageA(plain, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("ab\xC3\xA4\xC3\xB6"));
    EXPECT_EQ(TextOf(plain), "ab\xC3\xA4");
    EXPECT_EQ(Count(EN_MAXTEXT), 1);
    Type(plain, "z");
    EXPECT_EQ(TextOf(plain), "ab\xC3\xA4");
    // The caret steps over a whole character.
    SendMessageA(plain, EM_SETSEL, 4, 4);
    SetFocus(plain);
    Key(VK_LEFT);
    DWORD a = 0;
    SendMessageA(plain, EM_GETSEL, reinterpret_cast<WPARAM>(&a), 0);
    EXPECT_EQ(a, 2u);
    DestroyWindow(parent);
}

TEST(Edit, MultiLineLinesAndMouseSelection) {
    HWND parent = MakeParent();
    HWND e = Child(parent, WC_EDITA, "", ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL, 1, 0, 0, 200, 60);
    SetWindowTextA(e, "first\r\nsecond line\r\n\r\nlast");
    EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 4);
    struct Line {
        int line, index, length;
    } lines[] = {{0, 0, 5}, {1, 7, 11}, {2, 20, 0}, {3, 22, 4}};
    for (const Line& l : lines) {
        EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, l.line, 0), l.index);
        EXPECT_EQ(SendMessageA(e, EM_LINELENGTH, l.index, 0), l.length);
    }
    EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, 9, 0), -1);
    char buf[32] = {};
    *reinterpret_cast<WORD*>(buf) = sizeof buf;
    EXPECT_EQ(SendMessageA(e, EM_GETLINE, 1, reinterpret_cast<LPARAM>(buf)), 11);
    EXPECT_EQ(std::string(buf, 11), "second line");
    // Down moves to the next line near the same x; Enter inserts a line break.
    SetFocus(e);
    SendMessageA(e, EM_SETSEL, 2, 2);
    Key(VK_DOWN);
    DWORD a = 0;
    SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), 0);
    EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, a, 0), 1);
    EXPECT_GT(a, 7u);  // not at the line's start
    SendMessageA(e, WM_CHAR, '\r', 1);
    EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 5);
    // Dragging with the mouse selects (with capture) from the press to the release.
    SetWindowTextA(e, "abcdefghij");
    Press(e, 2, 5);
    EXPECT_EQ(GetCapture(), e);
    MoveTo(e, 150, 5);
    Release(e, 150, 5);
    DWORD from = 9, to = 9;
    SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 10u);
    EXPECT_EQ(GetCapture(), nullptr);
    DestroyWindow(parent);
}

std::string ClipText(UINT format) {
    std::string out = "<none>";
    if (!OpenClipboard(nullptr)) return "<not open>";
    if (HANDLE h = GetClipboardData(format)) {
        out = static_cast<const char*>(GlobalLock(h));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}
void SetClipText(const std::string& text) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    memcpy(GlobalLock(h), text.c_str(), text.size() + 1);
    GlobalUnlock(h);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();
}

TEST(Edit, ClipboardCommandsUseTheUserClipboard) {
    HWND parent = MakeParent();
    HWND edit = Child(parent, WC_EDITA, "alpha beta", ES_AUTOHSCROLL, 2, 0, 0, 200, 20);
    HWND secret = Child(parent, WC_EDITA, "hunter2", ES_PASSWORD, 3, 0, 30, 200, 20);

    // Copy and cut put the selection there as text; both text forms can be read back.
    SendMessageA(edit, EM_SETSEL, 0, 5);
    SendMessageA(edit, WM_COPY, 0, 0);
    EXPECT_EQ(ClipText(CF_TEXT), "alpha");
    EXPECT_EQ(GetClipboardOwner(), edit);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    SendMessageA(edit, EM_SETSEL, 6, 10);
    SendMessageA(edit, WM_CUT, 0, 0);
    EXPECT_EQ(ClipText(CF_TEXT), "beta");
    EXPECT_EQ(TextOf(edit), "alpha ");

    // What another program put there is pasted; a single-line field keeps only the first line.
    SetClipText("gamma\r\ndelta");
    SendMessageA(edit, EM_SETSEL, 0, 5);
    SendMessageA(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(TextOf(edit), "gamma ");

    // A password field neither copies nor cuts: the clipboard and the field stay as they were.
    SetClipText("kept");
    for (UINT msg : {WM_COPY, WM_CUT}) {
        SendMessageA(secret, EM_SETSEL, 0, -1);
        SendMessageA(secret, msg, 0, 0);
        EXPECT_EQ(ClipText(CF_TEXT), "kept") << msg;
        EXPECT_EQ(TextOf(secret), "hunter2") << msg;
    }
    SendMessageA(secret, EM_SETSEL, 0, -1);
    SendMessageA(secret, WM_PASTE, 0, 0);  // pasting into it is fine
    EXPECT_EQ(TextOf(secret), "kept");

    // While another thread holds the clipboard open, cut must not delete the text it could not store.
    std::promise<void> opened, done;
    std::thread holder([&] {
        EXPECT_TRUE(OpenClipboard(nullptr));
        opened.set_value();
        done.get_future().wait();
        CloseClipboard();
    });
    opened.get_future().wait();
    SendMessageA(edit, EM_SETSEL, 0, 5);
    SendMessageA(edit, WM_CUT, 0, 0);
    EXPECT_EQ(TextOf(edit), "gamma ");
    SendMessageA(edit, WM_PASTE, 0, 0);  // nothing to paste: the selection stays
    EXPECT_EQ(TextOf(edit), "gamma ");
    done.set_value();
    holder.join();
    EXPECT_EQ(ClipText(CF_TEXT), "kept");
    DestroyWindow(parent);
}

TEST(ScrollBar, ArrowsPagesAndThumbDrag) {
    HWND parent = MakeParent();
    HWND bar = Child(parent, WC_SCROLLBARA, "", SBS_VERT, 20, 10, 10, 16, 200);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 0, 0};
    EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &si, TRUE), 0);
    kwtest::PumpMessages();
    g_notes.clear();
    Click(bar, 8, 195);  // the down arrow
    EXPECT_EQ(g_notes, (std::vector<Note>{{WM_VSCROLL, 20, SB_LINEDOWN, 0}, {WM_VSCROLL, 20, SB_ENDSCROLL, 0}}));
    g_notes.clear();
    Click(bar, 8, 150);  // the track below the thumb
    EXPECT_EQ(g_notes.front().code, SB_PAGEDOWN);
    // Dragging the thumb (at the top, position 0) reports tracking positions, then the end.
    g_notes.clear();
    Press(bar, 8, 20);
    MoveTo(bar, 8, 100);
    Release(bar, 8, 100);
    ASSERT_GE(g_notes.size(), 3u);
    EXPECT_EQ(g_notes[0].code, SB_THUMBTRACK);
    EXPECT_GT(g_notes[0].pos, 30);
    EXPECT_EQ(g_notes[g_notes.size() - 2].code, SB_THUMBPOSITION);
    EXPECT_EQ(g_notes.back().code, SB_ENDSCROLL);
    // Positions are kept within the range less the page.
    struct Case {
        int pos, kept;
    } cases[] = {{50, 50}, {-5, 0}, {95, 90}, {1000, 90}};
    for (const Case& c : cases) {
        SetScrollPos(bar, SB_CTL, c.pos, FALSE);
        EXPECT_EQ(GetScrollPos(bar, SB_CTL), c.kept) << c.pos;
    }
    DestroyWindow(parent);
}

LRESULT ScrollingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_VSCROLL) {
        g_notes.push_back({msg, 0, LOWORD(wParam), static_cast<short>(HIWORD(wParam))});
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(ScrollBar, WindowScrollBarsLiveInTheFrame) {
    wintest::RegisterOnce("ScrollingWnd", ScrollingProc, 0,
                          reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)));
    HWND w = CreateWindowExA(0, "ScrollingWnd", "", WS_POPUP | WS_VISIBLE | WS_VSCROLL, 0, 0, 200, 150, nullptr,
                             nullptr, nullptr, nullptr);
    kwtest::PumpMessages();
    RECT client;
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 200 - GetSystemMetrics(SM_CXVSCROLL));
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 9, 20, 0, 0};  // all fits: the bar goes
    SetScrollInfo(w, SB_VERT, &si, TRUE);
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 200);
    si = SCROLLINFO{sizeof si, SIF_RANGE | SIF_PAGE, 0, 99, 20, 0, 0};
    SetScrollInfo(w, SB_VERT, &si, TRUE);
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 200 - GetSystemMetrics(SM_CXVSCROLL));
    g_notes.clear();
    // A press on the down arrow and its release, queued together: tracked in the frame.
    kwplat::WinInjectMouseMove(192, 145, g_time += 700);
    kwplat::WinInjectMouseButton(0, true, 192, 145, g_time += 700);
    kwplat::WinInjectMouseButton(0, false, 192, 145, g_time += 10);
    kwtest::PumpMessages();
    ASSERT_GE(g_notes.size(), 2u);
    EXPECT_EQ(g_notes.front().code, SB_LINEDOWN);
    EXPECT_EQ(g_notes.back().code, SB_ENDSCROLL);
    DestroyWindow(w);
}

struct Track {
    bool control;
    int code;
    int reported;  // the 16 bits of the message
    int trackPos;  // GetScrollInfo's SIF_TRACKPOS while the message is handled
};
std::vector<Track> g_tracks;

LRESULT TrackPosProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_VSCROLL) {
        HWND bar = reinterpret_cast<HWND>(lParam);
        SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
        EXPECT_TRUE(bar ? GetScrollInfo(bar, SB_CTL, &si) : GetScrollInfo(hwnd, SB_VERT, &si));
        g_tracks.push_back({bar != nullptr, LOWORD(wParam), HIWORD(wParam), si.nTrackPos});
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A thumb drag over a range wider than 16 bits: the scroll message can only carry 16 bits of the
// position, SIF_TRACKPOS gives all of it, for a scroll bar control and a window's own bar alike.
// SetScrollInfo takes no track position (only a drag makes one); positions past 65,535 are kept.
TEST(ScrollBar, TrackPositionsPast16BitsSurvive) {
    wintest::RegisterOnce("TrackPosWnd", TrackPosProc, 0,
                          reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)));
    HWND w = CreateWindowExA(0, "TrackPosWnd", "", WS_POPUP | WS_VISIBLE | WS_VSCROLL, 0, 0, 200, 220, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    HWND bar = CreateWindowExA(0, WC_SCROLLBARA, "", WS_CHILD | WS_VISIBLE | SBS_VERT, 10, 10, 16, 200, w,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(30)), nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    kwtest::PumpMessages();
    const int barX = 200 - GetSystemMetrics(SM_CXVSCROLL) / 2;
    struct Case {
        const char* what;
        HWND hwnd;
        int which;
    } cases[] = {{"control", bar, SB_CTL}, {"window bar", w, SB_VERT}};
    for (const Case& c : cases) {
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS, 0, 999999, 1000, 70000, 5};
        EXPECT_EQ(SetScrollInfo(c.hwnd, c.which, &si, TRUE), 70000) << c.what;
        si = SCROLLINFO{sizeof si, SIF_POS | SIF_TRACKPOS, 0, 0, 0, 0, 0};
        ASSERT_TRUE(GetScrollInfo(c.hwnd, c.which, &si));
        EXPECT_EQ(si.nPos, 70000) << c.what;
        EXPECT_EQ(si.nTrackPos, 70000) << c.what;  // no drag: the position
        // Back to the top, then drag the thumb (just below the up arrow) to the middle.
        si = SCROLLINFO{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
        SetScrollInfo(c.hwnd, c.which, &si, TRUE);
        kwtest::PumpMessages();
        const int arrow = GetSystemMetrics(SM_CYVSCROLL);
        POINT from{barX, arrow + 4}, to{barX, 110};
        if (c.which == SB_CTL) {
            from = ctltest::ScreenOf(bar, 8, arrow + 4);
            to = ctltest::ScreenOf(bar, 8, 100);
        }
        g_tracks.clear();
        kwplat::WinInjectMouseMove(from.x, from.y, g_time += 700);
        kwplat::WinInjectMouseButton(0, true, from.x, from.y, g_time += 700);
        kwplat::WinInjectMouseMove(to.x, to.y, g_time += 10);
        kwplat::WinInjectMouseButton(0, false, to.x, to.y, g_time += 10);
        kwtest::PumpMessages();
        ASSERT_GE(g_tracks.size(), 3u) << c.what;
        const Track& tracking = g_tracks[0];
        EXPECT_EQ(tracking.control, c.which == SB_CTL) << c.what;
        EXPECT_EQ(tracking.code, SB_THUMBTRACK) << c.what;
        EXPECT_GT(tracking.trackPos, 400000) << c.what;
        EXPECT_LT(tracking.trackPos, 600000) << c.what;
        EXPECT_LE(tracking.reported, 0xFFFF) << c.what;
        const Track& done = g_tracks[g_tracks.size() - 2];
        EXPECT_EQ(done.code, SB_THUMBPOSITION) << c.what;
        EXPECT_EQ(done.trackPos, tracking.trackPos) << c.what;
        EXPECT_EQ(g_tracks.back().code, SB_ENDSCROLL) << c.what;
        // The owner stores the whole position; it reads back as set.
        si = SCROLLINFO{sizeof si, SIF_POS, 0, 0, 0, done.trackPos, 0};
        SetScrollInfo(c.hwnd, c.which, &si, TRUE);
        EXPECT_EQ(GetScrollPos(c.hwnd, c.which), done.trackPos) << c.what;
    }
    DestroyWindow(w);
}

uint32_t Pixel(HWND hwnd, int x, int y) {
    std::vector<uint32_t> px;
    int w, h;
    kwplat::WinReadWindowPixels(hwnd, px, w, h);
    return px[static_cast<size_t>(y) * w + x];
}

TEST(Window, ScrollWindowMovesPixelsAndInvalidatesTheUncoveredPart) {
    wintest::RegisterOnce("ScrollingWnd", ScrollingProc, 0,
                          reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)));
    HWND w = CreateWindowExA(0, "ScrollingWnd", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    kwtest::PumpMessages();
    HDC dc = GetDC(w);
    RECT mark{10, 40, 20, 50};
    FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(w, dc);
    RECT update;
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(ScrollWindowEx(w, 0, -30, nullptr, nullptr, rgn, &update, SW_INVALIDATE), SIMPLEREGION);
    EXPECT_EQ(Pixel(w, 15, 15), 0u);   // moved up by 30
    EXPECT_NE(Pixel(w, 15, 45), 0u);  // no longer where it was
    EXPECT_EQ(update.top, 70);
    EXPECT_EQ(update.bottom, 100);
    RECT pending;
    EXPECT_TRUE(GetUpdateRect(w, &pending, FALSE));
    EXPECT_EQ(pending.top, 70);
    EXPECT_EQ(GetUpdateRgn(w, rgn, FALSE), SIMPLEREGION);
    DeleteObject(rgn);
    DestroyWindow(w);
}

TEST(Window, CaretIsDrawnByInversionAndTakenOffWhenHidden) {
    wintest::RegisterOnce("ScrollingWnd", ScrollingProc, 0,
                          reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)));
    HWND w = CreateWindowExA(0, "ScrollingWnd", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    kwtest::PumpMessages();
    uint32_t before = Pixel(w, 11, 11);
    ASSERT_TRUE(CreateCaret(w, nullptr, 2, 12));
    SetCaretPos(10, 10);
    EXPECT_EQ(Pixel(w, 11, 11), before);  // created hidden
    ShowCaret(w);
    EXPECT_EQ(Pixel(w, 11, 11), before ^ 0xFFFFFFu);
    SetCaretPos(30, 10);  // moving takes it off the old place
    EXPECT_EQ(Pixel(w, 11, 11), before);
    EXPECT_EQ(Pixel(w, 31, 11), before ^ 0xFFFFFFu);
    HideCaret(w);
    EXPECT_EQ(Pixel(w, 31, 11), before);
    // A repaint under a shown caret leaves exactly one inversion.
    ShowCaret(w);
    InvalidateRect(w, nullptr, TRUE);
    kwtest::PumpMessages();
    EXPECT_EQ(Pixel(w, 31, 11), before ^ 0xFFFFFFu);
    DestroyCaret();
    EXPECT_EQ(Pixel(w, 31, 11), before);
    DestroyWindow(w);
}

// A caret made from a bitmap takes the bitmap's size and inverts only where it is white, and it
// keeps its own copy: the caller may delete its bitmap while the caret is shown.
TEST(Window, ABitmapCaretInvertsItsWhitePixelsAndOutlivesTheCallersBitmap) {
    wintest::RegisterOnce("ScrollingWnd", ScrollingProc, 0,
                          reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_WINDOW + 1)));
    HWND w = CreateWindowExA(0, "ScrollingWnd", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    kwtest::PumpMessages();
    const uint32_t before = Pixel(w, 21, 21);
    // 16 x 8, black with a white block at columns 4 to 7.
    HBITMAP shape = CreateBitmap(16, 8, 1, 1, nullptr);
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, shape);
    PatBlt(mem, 0, 0, 16, 8, BLACKNESS);
    PatBlt(mem, 4, 0, 4, 8, WHITENESS);
    SelectObject(mem, old);
    DeleteDC(mem);
    ASSERT_TRUE(CreateCaret(w, shape, 0, 0));
    DeleteObject(shape);
    SetCaretPos(20, 20);
    ShowCaret(w);
    EXPECT_EQ(Pixel(w, 21, 21), before) << "black leaves the pixel";
    EXPECT_EQ(Pixel(w, 25, 21), before ^ 0xFFFFFFu) << "white inverts it";
    EXPECT_EQ(Pixel(w, 25, 27), before ^ 0xFFFFFFu);
    EXPECT_EQ(Pixel(w, 25, 28), before) << "the caret is the bitmap's height";
    HideCaret(w);
    EXPECT_EQ(Pixel(w, 25, 21), before);
    DestroyCaret();
    DestroyWindow(w);
}

}  // namespace
