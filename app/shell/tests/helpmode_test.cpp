// The context-help mode: what a click or a key does while it is on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/helpmode.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/tests/fakeopener.h"

namespace {

using shelltest::RunningShell;

class HelpMode : public RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        // A help page the fake opener is asked for: the topic shows as the page's anchor.
        helpPage_ = kwtest::MakeTempDir("help") + "/help.html";
        KwHelp_SetHelpFilePath(KWHELP_WINHELP, helpPage_.c_str());
    }
    void Enter() {
        Command(40901);
        ASSERT_TRUE(context_->helpModeActive);
        ASSERT_EQ(GetCapture(), frame_);
    }
    // The topics opened, by the anchors of the pages the opener was given.
    static std::vector<std::string> Topics(FakeOpeners& fake) {
        std::vector<std::string> out;
        for (const auto& call : fake.Calls()) {
            const size_t hash = call.back().rfind('#');
            out.push_back(hash == std::string::npos ? "" : call.back().substr(hash + 1));
        }
        return out;
    }
    bool Off() const { return !context_->helpModeActive && GetCapture() != frame_; }
    std::string helpPage_;
};

}  // namespace

TEST_F(HelpMode, TheMinimiseButtonShowsItsTopicAndLeavesTheWindowAlone) {
    FakeOpeners fake({"xdg-open"});
    Enter();
    RECT r;
    GetWindowRect(frame_, &r);
    SendMessageA(frame_, WM_NCLBUTTONDOWN, HTMINBUTTON, MAKELPARAM(r.right - 60, r.top + 8));
    EXPECT_FALSE(IsIconic(frame_));
    EXPECT_TRUE(Off());
    EXPECT_EQ(Topics(fake), std::vector<std::string>{"1053"});
}

TEST_F(HelpMode, SystemCommandsShowTheirTopicsAndOthersRunAsUsual) {
    const struct {
        UINT code;
        const char* topic;
    } rows[] = {{SC_RESTORE, "1050"}, {SC_MOVE, "1051"}, {SC_SIZE | WMSZ_RIGHT, "1052"}, {SC_MAXIMIZE, "1054"},
                {SC_CLOSE, "1055"},   {0xF160, "1055"}};
    const BOOL zoomed = IsZoomed(frame_);
    for (const auto& row : rows) {
        FakeOpeners fake({"xdg-open"});
        Enter();
        EXPECT_EQ(SendMessageA(frame_, WM_SYSCOMMAND, row.code, 0), 1) << row.topic;
        EXPECT_TRUE(Off()) << row.topic;
        EXPECT_EQ(Topics(fake), std::vector<std::string>{row.topic});
    }
    EXPECT_TRUE(IsWindow(frame_));
    EXPECT_EQ(IsZoomed(frame_), zoomed);
}

// A click on the right border in help mode: the mode ends and the usual sizing drag follows.
TEST_F(HelpMode, ABorderClickEndsTheModeAndSizes) {
    FakeOpeners fake({"xdg-open"});
    ShowWindow(frame_, SW_RESTORE);  // a maximised frame has no borders to size by
    Enter();
    RECT before, client;
    GetWindowRect(frame_, &before);
    GetClientRect(frame_, &client);
    POINT edge{before.right - 2, (before.top + before.bottom) / 2};
    POINT local = edge;
    ScreenToClient(frame_, &local);
    ASSERT_GE(local.x, client.right);  // outside the client area, on the border
    ASSERT_EQ(DefWindowProcA(frame_, WM_NCHITTEST, 0, MAKELPARAM(edge.x, edge.y)), HTRIGHT);
    // The drag the sizing loop will see once it runs: 40 pixels to the right, then the release.
    SetCursorPos(edge.x + 40, edge.y);
    PostMessageA(frame_, WM_MOUSEMOVE, MK_LBUTTON, 0);
    PostMessageA(frame_, WM_LBUTTONUP, 0, 0);
    SetCursorPos(edge.x, edge.y);
    SendMessageA(frame_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(local.x, local.y));
    EXPECT_TRUE(Off());
    RECT after;
    GetWindowRect(frame_, &after);
    EXPECT_EQ(after.right - before.right, 40);
    EXPECT_TRUE(fake.Calls().empty());
}

// Shift+F1 again: the mode ends through the command, and the F1 message left in the queue
// does not ask for help afterwards.
TEST_F(HelpMode, TheCommandAgainEndsTheModeWithNoHelp) {
    FakeOpeners fake({"xdg-open"});
    Enter();
    PostMessageA(frame_, 0x004D, 0, 0);
    Command(40901);
    EXPECT_TRUE(Off());
    MSG left;
    EXPECT_FALSE(PeekMessageA(&left, frame_, 0x004D, 0x004D, PM_NOREMOVE));
    EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(HelpMode, KeysGoToTheFrameAndEscapeEnds) {
    Enter();
    MSG key{};
    key.hwnd = context_->trackViewWindow;
    key.message = WM_KEYDOWN;
    key.wParam = 'A';
    EXPECT_FALSE(HelpMode_MessageFilter(&key, context_));
    EXPECT_EQ(key.hwnd, frame_);
    MSG mouse{};
    mouse.hwnd = context_->trackViewWindow;
    mouse.message = WM_MOUSEMOVE;
    HelpMode_MessageFilter(&mouse, context_);
    EXPECT_EQ(mouse.hwnd, context_->trackViewWindow);
    EXPECT_EQ(SendMessageA(frame_, WM_KEYDOWN, 'A', 0), 1);
    EXPECT_TRUE(context_->helpModeActive);
    SendMessageA(frame_, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(Off());
    EXPECT_EQ(App_GetMessageFilter(), nullptr);  // removed with the mode
}

TEST_F(HelpMode, ACommandInTheModeShowsItsTopicInsteadOfRunning) {
    const struct {
        UINT id;
        const char* topic;
    } rows[] = {{40118, "1450"}, {6767, "11450"}, {8300, "11950"}, {41775, "3802"}};
    for (const auto& row : rows) {
        FakeOpeners fake({"xdg-open"});
        Enter();
        EXPECT_EQ(Command(row.id), 1);
        EXPECT_TRUE(Off());
        EXPECT_EQ(Topics(fake), std::vector<std::string>{row.topic}) << row.id;
    }
}

// A click on a pane asks that window for its help, with the point and the window; the click
// does not reach it as a press.
WNDPROC g_viewProc = nullptr;
std::vector<UINT> g_viewSeen;
HELPINFO g_help{};

LRESULT CALLBACK RecordingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_HELP || m == WM_LBUTTONDOWN) {
        g_viewSeen.push_back(m);
        if (m == WM_HELP) {
            g_help = *reinterpret_cast<HELPINFO*>(lp);
            return 1;
        }
    }
    return CallWindowProcA(g_viewProc, w, m, wp, lp);
}

TEST_F(HelpMode, AClickOnAPaneAsksItForHelp) {
    Enter();
    HWND view = context_->trackViewWindow;
    ASSERT_NE(view, nullptr);
    RECT r;
    GetWindowRect(view, &r);
    const POINT screen{r.left + 5, r.top + 5};
    POINT at = screen;
    ScreenToClient(frame_, &at);
    HWND hit = WindowFromPoint(screen);
    ASSERT_NE(hit, nullptr);
    g_viewSeen.clear();
    g_viewProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(hit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingProc)));
    EXPECT_EQ(SendMessageA(frame_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y)), 1);
    SetWindowLongPtrA(hit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_viewProc));
    EXPECT_TRUE(Off());
    EXPECT_NE(context_->helpClickTime, 0u);
    EXPECT_EQ(g_viewSeen, std::vector<UINT>{WM_HELP});
    EXPECT_EQ(g_help.iContextType, HELPINFO_WINDOW);
    EXPECT_EQ(g_help.MousePos.x, screen.x);
    EXPECT_EQ(g_help.MousePos.y, screen.y);
}
