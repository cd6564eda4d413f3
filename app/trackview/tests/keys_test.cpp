// The view-wide keys: the transport toggles once per press, the cursor moves by a pixel's time
// within the extent, Shift extends and seeks, the zoom presets, Home and End on a reversed
// selection, the messages the clipboard and undo keys send, and what goes on to the track area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/trackview/trackview.h"
#include "app/trackview/tvtempobar.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

std::vector<std::string> g_calls;

void Seek(TrackViewWnd*, LONGLONG t) {
    g_calls.push_back("seek " + std::to_string(t));
}
void Play(TrackViewWnd* v, int mode) {
    g_calls.push_back("play " + std::to_string(mode));
    v->stateFlags |= KWTV_FOLLOWING;
}
int Stop(TrackViewWnd* v, int moveCursor) {
    const bool playing = (v->stateFlags & KWTV_FOLLOWING) != 0;
    if (playing) g_calls.push_back("stop " + std::to_string(moveCursor));
    v->stateFlags &= ~KWTV_FOLLOWING;
    return playing ? 1 : 0;
}
void Record(TrackViewWnd*, int mode) {
    g_calls.push_back("record " + std::to_string(mode));
}
const TrackViewTransportOps kTransport = {Play, Stop, Seek, nullptr, nullptr, nullptr, nullptr, Record};

int AreaKeys(TrackViewWnd*, TrackViewPane*, UINT msg, WPARAM vk, LPARAM) {
    g_calls.push_back((msg == WM_KEYUP ? "area up " : "area ") + std::to_string(vk));
    return 1;
}
int Layout(TrackViewWnd*, TrackViewPane*, RECT*) {
    return 0;
}
LRESULT Mouse(TrackViewWnd*, TrackViewPane*, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CANCELMODE) g_calls.push_back("cancel");
    return 0;
}
void Draw(TrackViewWnd*, TrackViewPane*, HDC, RECT*) {}
const TrackViewPaneOps kArea = {nullptr, Layout, nullptr, Mouse, Draw, nullptr, nullptr, AreaKeys, nullptr};

// The view's window: records the messages the keys send.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_UNDO:
    case WM_CUT:
    case WM_COPY:
    case WM_PASTE:
    case WM_CLEAR:
    case WM_CONTEXTMENU:
    case 0x7F07:
    case 0x7F09:
        g_calls.push_back("send " + std::to_string(msg) + " " + std::to_string(wParam == reinterpret_cast<WPARAM>(hwnd) ? -2 : LONG_PTR(wParam)) + " " + std::to_string(lParam));
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

struct Keys : ::testing::Test {
    TrackViewWnd view;
    HWND window = nullptr;
    DWORD time = 1000;
    void SetUp() override {
        g_calls.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = "KeysTestView";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "KeysTestView", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
        SetFocus(window);
        TrackView_InitObject(&view, nullptr);
        view.trackArea.pane.rect = {0, 0, 800, 100};
        view.trackArea.pane.width = 800;
        view.spanPixels = 800;
        TrackView_SetTimeExtent(&view, 1000000);
        TrackView_SetScrollPosition(&view, 0, 80000, 1);  // 100 ticks a pixel
        for (auto& t : view.trackArea.toolTables) t = &kArea;
        view.trackArea.pane.ops = &kArea;
        view.transport = &kTransport;
    }
    void TearDown() override {
        for (UINT vk : {VK_SHIFT, VK_CONTROL, VK_MENU}) Hold(vk, false);
        DestroyWindow(window);
    }
    // Holds or lets go of a modifier as the thread's key state sees it.
    void Hold(UINT vk, bool down) {
        kwplat::WinInjectKey(vk, down, time += 5);
        kwtest::PumpMessages();
        g_calls.clear();
    }
    LRESULT Press(UINT vk, bool repeat = false, WORD count = 1) {
        return TrackView_OnKey(&view, WM_KEYDOWN, vk, count | (repeat ? 1 << 30 : 0));
    }
    void UseRangeTool() {
        view.trackArea.editTool = KWTV_TOOL_TIMESELECT;
    }
    std::vector<std::string> Take() {
        std::vector<std::string> c;
        c.swap(g_calls);
        return c;
    }
};

using Calls = std::vector<std::string>;

TEST_F(Keys, SpaceAndEnterToggleTheTransportOncePerPress) {
    Press(VK_SPACE);
    Press(VK_SPACE, true);  // held: auto-repeat does nothing
    Press(VK_SPACE, true);
    EXPECT_EQ(Take(), Calls{"play 0"});
    Press(VK_SPACE);
    EXPECT_EQ(Take(), Calls{"stop 0"});
    Hold(VK_SHIFT, true);
    Press(VK_SPACE);
    EXPECT_EQ(Take(), Calls{"play 1"});
    Hold(VK_SHIFT, false);
    Press(VK_RETURN);
    Press(VK_RETURN, true);
    EXPECT_EQ(Take(), Calls{"stop 1"});
    Press(VK_RETURN);
    EXPECT_EQ(Take(), Calls{"play 0"});
    // Escape stops and cancels whatever the hovered pane does.
    Press(VK_ESCAPE);
    EXPECT_EQ(Take(), (Calls{"stop 0", "cancel"}));
}

TEST_F(Keys, LeftAndRightMoveAPixelsTimeWithinTheExtent) {
    struct Case {
        LONGLONG from;
        UINT vk;
        WORD count;
        LONGLONG to;
    } cases[] = {{5000, VK_RIGHT, 1, 5100}, {5000, VK_LEFT, 3, 4700}, {50, VK_LEFT, 1, 0},
                 {0, VK_LEFT, 1, 0},        {1000000, VK_RIGHT, 1, 1000000}, {999990, VK_RIGHT, 2, 1000000}};
    for (const Case& c : cases) {
        view.cursor = c.from;
        view.selLength = 0;
        Press(c.vk, false, c.count);
        EXPECT_EQ(view.cursor, c.to) << c.from << " " << c.vk;
    }
}

TEST_F(Keys, ShiftExtendsFromTheOtherEndAndSeeksAPlayingTransport) {
    UseRangeTool();
    view.cursor = 5000;
    view.selLength = 0;
    view.stateFlags |= KWTV_FOLLOWING;
    Hold(VK_SHIFT, true);
    Press(VK_RIGHT, false, 2);
    EXPECT_EQ(view.cursor, 5200);
    EXPECT_EQ(view.selLength, -200);
    EXPECT_EQ(Take(), Calls{"seek 5200"});
    // Without Shift the cursor moves alone and a playing transport is left where it is.
    Hold(VK_SHIFT, false);
    Press(VK_RIGHT);
    EXPECT_EQ(view.selLength, 0);
    EXPECT_EQ(Take(), Calls{});
}

TEST_F(Keys, CtrlUpZoomsToTenThenOneTickAPixelAndCtrlDownShowsTheExtent) {
    Hold(VK_CONTROL, true);
    Press(VK_UP);
    EXPECT_EQ(view.visibleSpan, 10 * view.spanPixels);
    Press(VK_UP);
    EXPECT_EQ(view.visibleSpan, view.spanPixels);
    Press(VK_DOWN);
    EXPECT_EQ(view.visibleSpan, 1000000);
    Hold(VK_CONTROL, false);
    // A plain step zooms in by one index and back out.
    const LONGLONG wide = view.visibleSpan;
    Press(VK_UP);
    EXPECT_LT(view.visibleSpan, wide);
    Press(VK_DOWN);
    EXPECT_EQ(view.visibleSpan, wide);
}

TEST_F(Keys, HomeAndEndGoToTheSelectionsEndsKeepingItsRange) {
    UseRangeTool();
    view.cursor = 1000;
    view.selLength = -600;  // 400 to 1000, cursor at the end
    Press(VK_HOME);
    EXPECT_EQ(view.cursor, 400);
    EXPECT_EQ(view.selLength, 600);
    Press(VK_HOME);  // already there
    EXPECT_EQ(view.cursor, 400);
    EXPECT_EQ(view.selLength, 600);
    Press(VK_END);
    EXPECT_EQ(view.cursor, 1000);
    EXPECT_EQ(view.selLength, -600);
    // Without a selection: the loop when it plays, else the edges of the view; W the start.
    view.selLength = 0;
    view.stateFlags |= KWTV_LOOPON;
    view.loopStart = 3000;
    view.loopLength = 2000;
    Press(VK_END);
    EXPECT_EQ(view.cursor, 5000);
    view.stateFlags &= ~KWTV_LOOPON;
    Press(VK_END);
    EXPECT_EQ(view.cursor, view.scrollStart + view.visibleSpan - 1);
    Press('W');
    EXPECT_EQ(view.cursor, 0);
}

TEST_F(Keys, ClipboardUndoAndMenuKeysSendTheirMessages) {
    struct Case {
        UINT vk;
        std::vector<UINT> held;
        const char* sent;
    } cases[] = {
        {VK_INSERT, {VK_SHIFT}, "send 770 0 0"},   {VK_INSERT, {VK_CONTROL}, "send 769 0 0"},
        {VK_DELETE, {VK_SHIFT}, "send 768 0 0"},   {VK_DELETE, {}, "send 771 0 0"},
        {'A', {VK_CONTROL, VK_SHIFT}, "send 32521 1 0"}, {'C', {VK_CONTROL}, "send 769 0 0"},
        {'V', {VK_CONTROL}, "send 770 0 0"},       {'V', {VK_CONTROL, VK_SHIFT}, "send 32519 0 0"},
        {'X', {VK_CONTROL}, "send 768 0 0"},       {'Y', {VK_CONTROL}, "send 772 1 0"},
        {'Z', {VK_CONTROL}, "send 772 0 0"},       {'Z', {VK_CONTROL, VK_SHIFT}, "send 772 1 0"},
        {VK_BACK, {VK_MENU}, "send 772 0 0"},      {VK_APPS, {}, "send 123 -2 -1"},
        {VK_F10, {VK_SHIFT}, "send 123 -2 -1"},
    };
    view.hwnd = window;
    for (const Case& c : cases) {
        for (UINT m : c.held) Hold(m, true);
        Press(c.vk);
        const Calls sent = Take();
        for (UINT m : c.held) Hold(m, false);
        EXPECT_EQ(sent, Calls{c.sent}) << c.vk;
    }
    view.hwnd = nullptr;
}

// Ctrl+G and Shift+G start a time entry in the time display (its box by the edit's place); G
// alone is the track area's.
int RecordEdit(HWND, UINT, const RECT* rect, int, char*, int) {
    g_calls.push_back("edit at " + std::to_string(rect->left));
    return 1;  // cancelled
}

TEST_F(Keys, GStartsATimeEntry) {
    TrackView_SetEditTextProc(RecordEdit);
    for (int i = 0; i < 3; ++i) view.timeBoxLayout.boxRect[i] = RECT{100 * (i + 1), 0, 100 * (i + 1) + 60, 20};
    struct Case {
        std::vector<UINT> held;
        Calls sent;
    } cases[] = {
        {{VK_CONTROL}, {"edit at 100"}},
        {{VK_CONTROL, VK_SHIFT}, {"edit at 200"}},
        {{VK_SHIFT}, {"edit at 100"}},
        {{}, {"area 71"}},
    };
    for (const Case& c : cases) {
        for (UINT m : c.held) Hold(m, true);
        Press('G');
        const Calls got = Take();
        for (UINT m : c.held) Hold(m, false);
        EXPECT_EQ(got, c.sent) << c.held.size();
    }
    TrackView_SetEditTextProc(nullptr);
}

TEST_F(Keys, OtherKeysGoToTheTrackAreaAndF10AloneIsSwallowed) {
    Press(VK_F10);
    EXPECT_EQ(Take(), Calls{});
    Calls taken;
    auto keep = [&] {
        for (const std::string& c : Take()) taken.push_back(c);
    };
    Press('M');
    keep();
    Hold(VK_CONTROL, true);
    Press(VK_LEFT);
    Press(VK_DELETE);
    keep();
    Hold(VK_CONTROL, false);
    Hold(VK_SHIFT, true);
    Press(VK_UP);
    keep();
    Hold(VK_SHIFT, false);
    EXPECT_EQ(taken, (Calls{"area 77", "area 37", "area 46", "area 38"}));
    // Key-ups: only the modifiers, which the track area sees too.
    TrackView_OnKey(&view, WM_KEYUP, 'M', 0);
    TrackView_OnKey(&view, WM_KEYUP, VK_SHIFT, 0);
    EXPECT_EQ(Take(), Calls{"area up 16"});
    // During a drag only the transport keys, Escape and X act.
    view.dragKind = 5;
    Press('M');
    Press(VK_LEFT);
    Press('X');
    Press(VK_SPACE);
    EXPECT_EQ(Take(), (Calls{"area 88", "play 0"}));
    view.dragKind = 0;
}

}  // namespace
