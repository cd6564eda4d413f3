// The track area's keys: the marker digits during a drag, the step to a track's boundaries,
// the commands sent or posted to the frame and to the view's own window with their exact
// modifiers, and the keys a drag holds back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/kwlist.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// The unit for the positions and lengths in these tests.
constexpr LONGLONG q = 24576;
// One log for both windows and the hooks. The prefix of each entry tells which of them the command
// reached.
std::vector<std::string> g_commands;

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) g_commands.push_back("frame " + std::to_string(LOWORD(wParam)));
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
LRESULT CALLBACK ViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) g_commands.push_back("view " + std::to_string(LOWORD(wParam)));
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The track list and the shell's track commands, as the keys reach them.
const TrackViewCommandHooks kHooks = {
    [](TrackViewWnd*, UINT id, tKWTRACK*) -> LRESULT {
        // The hook records the call and does nothing else, so a test sees which command was asked
        // for without its effect on the list.
        g_commands.push_back("list " + std::to_string(id));
        return 1;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr,
    [](tKWPROJECT*, tKWTRACK*, BOOL on) { g_commands.push_back("mute " + std::to_string(on)); },
    [](tKWPROJECT*, tKWTRACK*, BOOL on) { g_commands.push_back("solo " + std::to_string(on)); },
    nullptr, nullptr, nullptr,
    [](TrackViewWnd*, LONG step, BOOL exact) {
        g_commands.push_back("heights " + std::to_string(step) + " " + std::to_string(exact));
    },
    [](TrackViewWnd*, BOOL toggle) { g_commands.push_back("minimise " + std::to_string(toggle)); },
    Envelope_ToggleTrackEnvelope,
    nullptr,
    nullptr,
};

// Registering a class name again in a later test fails, which does no harm: the class from the
// first time is still there with the same procedure.
HWND MakeWindow(const char* name, WNDPROC proc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
    return CreateWindowExA(0, name, "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
}

struct AreaKeys : ::testing::Test {
    TrackViewWnd view;
    HWND frame = nullptr;
    tKWPROJECT* p = nullptr;
    // The time stamp for injected keys; Hold moves it on by 5 so that each key comes later than
    // the one before.
    DWORD time = 1000;
    void SetUp() override {
        g_commands.clear();
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        tKWTRACK* t = nullptr;
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "empty"), S_OK);
        // Number 5 at 3 * q is the fixture's only marker, the target for both the digit key and
        // Ctrl with an arrow.
        ASSERT_EQ(Marker_Insert(p->markers, -1, 3 * q, 0, 5, 0, "five", nullptr, nullptr), S_OK);
        frame = MakeWindow("AreaKeysFrame", FrameProc);
        ASSERT_NE(frame, nullptr);
        SetFocus(frame);
        TrackView_InitObject(&view, &frame);
        view.project = p;
        view.hwnd = MakeWindow("AreaKeysView", ViewProc);
        MarkerBar_InstallMainViewBars(&view);
        for (auto& t : view.trackArea.toolTables) t = TrackView_DefaultPaneOps();
        view.trackArea.pane.ops = TrackView_DefaultPaneOps();
        view.trackArea.pane.rect = {0, 0, 800, 100};
        view.trackArea.pane.width = 800;
        view.spanPixels = 800;
        TrackView_SetTimeExtent(&view, 64 * q);
        TrackView_SetScrollPosition(&view, 0, 16 * q, 1);
        // Must follow the marker's insertion, because it builds the view's marker times from the
        // project. TearDown frees them.
        MarkerBar_RebuildMarkerTimes(&view);
        view.focusTrack = 0;
        ASSERT_EQ(KwList_CreateExZ(&view.selectedEvents, sizeof(void*), 0, 16, 0, 0, 0, 0), S_OK);
        TrackView_InstallCommandHooks(&kHooks);
        // Setting up the view may have left entries in the trace, and Press would count them as
        // the first key's commands.
        TvFrontEnd_Trace().clear();
    }
    void TearDown() override {
        TrackView_InstallCommandHooks(nullptr);
        KwList_Destroy(view.selectedEvents);
        // Releases the modifiers even after a test that stopped halfway, so none stays down for
        // the next one. Hold pumps messages, so this comes before the windows are destroyed.
        for (UINT vk : {VK_SHIFT, VK_CONTROL, VK_MENU}) Hold(vk, false);
        MarkerBar_FreeMarkerTimes(&view);
        DestroyWindow(view.hwnd);
        DestroyWindow(frame);
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    // Changes the real key state, which the key handler reads for its modifiers. The log is
    // cleared afterwards so that nothing caused by the modifier itself counts as a command of the
    // tested key.
    void Hold(UINT vk, bool down) {
        kwplat::WinInjectKey(vk, down, time += 5);
        kwtest::PumpMessages();
        g_commands.clear();
    }
    // The key with these modifiers held; what it answered and the commands it sent or posted.
    int Press(UINT vk, std::vector<UINT> held, std::vector<std::string>* commands) {
        for (UINT m : held) Hold(m, true);
        // Calls the handler directly to get its return value, which a posted key message would not
        // give back.
        const int r = TrackView_TrackAreaKeys(&view, &view.trackArea.pane, WM_KEYDOWN, vk, 1);
        // Sent commands are in the log by now, but posted ones still wait in the queue. Each
        // window's WM_COMMAND messages are fetched and dispatched so that its procedure logs them.
        MSG msg;
        while (PeekMessageA(&msg, frame, WM_COMMAND, WM_COMMAND, PM_REMOVE)) DispatchMessageA(&msg);
        while (PeekMessageA(&msg, view.hwnd, WM_COMMAND, WM_COMMAND, PM_REMOVE)) DispatchMessageA(&msg);
        // The trace is added last, so its entries follow the window and hook commands whenever
        // they were made.
        for (const std::string& s : TvFrontEnd_Trace()) g_commands.push_back(s);
        TvFrontEnd_Trace().clear();
        *commands = g_commands;
        // The result was copied out before this point, because releasing the modifiers through
        // Hold clears the log again.
        g_commands.clear();
        for (UINT m : held) Hold(m, false);
        return r;
    }
};

using Commands = std::vector<std::string>;

TEST_F(AreaKeys, ADigitJumpsToItsMarkerEvenDuringADrag) {
    // A nonzero drag kind is all this test needs to put the view in a drag; no mouse is involved.
    view.dragKind = 5;
    Commands c;
    EXPECT_EQ(Press('5', {}, &c), 1);
    EXPECT_EQ(view.cursor, 3 * q);
    // The other keys wait for the drag to end.
    for (UINT vk : {'M', 'S', 'U', 'D', 'H'}) {
        EXPECT_EQ(Press(vk, {}, &c), 0) << vk;
        EXPECT_EQ(c, Commands{}) << vk;
    }
    // D was among the keys tried, so an unchanged tool shows that it was held back and not just
    // left out of the log.
    EXPECT_EQ(view.trackArea.editTool, KWTV_TOOL_DRAW);
}

TEST_F(AreaKeys, CtrlAltLeftOnAnEmptyTrackGoesToTheStart) {
    view.cursor = 5 * q;
    view.focusTrack = 0;
    Commands c;
    // The answer is 0 although the cursor moves, so the result and the effect are checked
    // separately.
    EXPECT_EQ(Press(VK_LEFT, {VK_CONTROL, VK_MENU}, &c), 0);
    EXPECT_EQ(view.cursor, 0);
    // Ctrl alone steps to the markers.
    EXPECT_EQ(Press(VK_RIGHT, {VK_CONTROL}, &c), 0);
    EXPECT_EQ(view.cursor, 3 * q);
}

TEST_F(AreaKeys, CommandsReachTheFrameOrTheViewWithExactModifiers) {
    // The result and the commands are independent: E answers 0 and still sends one, while P
    // answers 1 and sends none. Rows with an extra modifier and an empty list check that the match
    // is exact.
    struct Case {
        UINT vk;
        std::vector<UINT> held;
        int result;
        Commands sent;
    } cases[] = {
        {'M', {VK_CONTROL, VK_SHIFT}, 1, {"frame 42901"}},
        {'M', {VK_CONTROL}, 1, {"frame 42900"}},
        {'M', {VK_SHIFT}, 0, {}},
        {'L', {}, 1, {"frame 40314"}},
        {'L', {VK_CONTROL}, 1, {"frame 40233"}},
        {'L', {VK_CONTROL, VK_SHIFT}, 0, {}},
        {'Q', {VK_CONTROL, VK_MENU}, 1, {"frame 51021"}},
        {'U', {}, 1, {"frame 50877"}},
        {VK_F9, {}, 1, {"frame 40400"}},
        {VK_F9, {VK_CONTROL}, 1, {"frame 40401"}},
        {VK_F9, {VK_SHIFT, VK_CONTROL}, 1, {"frame 40402"}},
        {'E', {VK_CONTROL}, 0, {"view 42872"}},
        {'E', {}, 0, {"list 51014"}},
        {'E', {VK_SHIFT}, 0, {"list 51013"}},
        {'X', {}, 1, {"list 41154", "solo 1"}},
        {'Z', {}, 1, {"list 41153", "mute 1"}},
        {'Z', {VK_SHIFT}, 0, {}},
        {VK_UP, {VK_SHIFT}, 0, {"heights 1 0"}},
        {VK_DOWN, {VK_SHIFT, VK_CONTROL, VK_MENU}, 0, {"heights -1 1"}},
        {VK_UP, {}, 0, {}},
        {VK_OEM_3, {}, 1, {"minimise 1", "view 41424"}},
        {VK_OEM_3, {VK_SHIFT}, 1, {"minimise 0", "view 41424"}},
        {VK_OEM_3, {VK_CONTROL}, 1, {"heights 0 0"}},
        {'P', {}, 1, {}},
        {'V', {VK_SHIFT}, 1, {}},
        {'V', {VK_CONTROL}, 0, {}},
    };
    // All rows run on one view that is not reset between them, so a row's effect on the view
    // carries over to the next.
    for (const Case& k : cases) {
        Commands c;
        EXPECT_EQ(Press(k.vk, k.held, &c), k.result) << k.vk << " " << k.held.size();
        // The whole list is compared, so an extra command or a different order fails too.
        EXPECT_EQ(c, k.sent) << k.vk << " " << k.held.size();
    }
}

TEST_F(AreaKeys, MarkerKeysInsertAndToolKeysCycle) {
    // Away from the marker at 3 * q, so that M adds a second one.
    view.cursor = 6 * q;
    Commands c;
    EXPECT_EQ(Press('M', {}, &c), 1);
    EXPECT_EQ(Project_GetMarkers(p)->nItems, 2);
    EXPECT_EQ(Press('D', {}, &c), 0);
    EXPECT_NE(view.trackArea.editTool, KWTV_TOOL_DRAW);
    // D moved to another tool, and Ctrl+D goes one step back, which must give the first tool
    // again.
    EXPECT_EQ(Press('D', {VK_CONTROL}, &c), 0);
    EXPECT_EQ(view.trackArea.editTool, KWTV_TOOL_DRAW);
    // Shift+L selects the loop region.
    view.trackArea.editTool = KWTV_TOOL_TIMESELECT;
    view.loopStart = 2 * q;
    view.loopLength = q;
    EXPECT_EQ(Press('L', {VK_SHIFT}, &c), 1);
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(&view, &s, &n);
    // The selection takes both values from the loop: start 2 * q and length q, not an end
    // position.
    EXPECT_EQ(s, 2 * q);
    EXPECT_EQ(n, q);
}

// The view's own commands run at once: pitch and gain on the selected event, the split at the
// cursor; the loop keys move and size the loop region; I and O set its ends at the cursor.
TEST_F(AreaKeys, ViewCommandsAndLoopKeysAct) {
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_Create(&e, p, Project_GetTrack(p, 0), q, 4 * q, 0, FALSE), S_OK);
    // Starts at half gain, which leaves room for the steps up and down below.
    e->fades.gain = 0.5f;
    TvEdit_AddEventToSelection(&view, e);
    Commands c;
    EXPECT_EQ(Press(VK_ADD, {}, &c), 1);
    EXPECT_EQ(e->pitch, 1.0f);
    EXPECT_EQ(Press(VK_OEM_MINUS, {VK_SHIFT}, &c), 1);
    // Plain plus added 1, and Shift makes the step 4: from 1 down to -3.
    EXPECT_EQ(e->pitch, -3.0f);
    EXPECT_EQ(Press(VK_MULTIPLY, {}, &c), 1);
    EXPECT_FLOAT_EQ(e->fades.gain, 0.51f);
    EXPECT_EQ(Press(VK_DIVIDE, {VK_CONTROL}, &c), 1);
    // The plain step was 0.01, from 0.5 to 0.51. With Ctrl it is 0.25, so 0.51 drops to 0.26.
    EXPECT_FLOAT_EQ(e->fades.gain, 0.26f);
    view.cursor = 3 * q;
    EXPECT_EQ(Press('S', {}, &c), 1);
    // The cursor at 3 * q lies inside the event that starts at q, so the split leaves two events.
    EXPECT_EQ(Track_GetEventCount(Project_GetTrack(p, 0)), 2);
    TvEdit_ClearEventSelection(&view);

    // Each row starts from the loop the row before it left, so their order matters. From start 4 *
    // q and length 2 * q, the keys double the length, move on by one length to 8 * q, move back to
    // 4 * q and halve the length again.
    struct Loop {
        UINT vk;
        LONGLONG start, length;
    } loops[] = {{VK_OEM_7, 4 * q, 4 * q}, {VK_OEM_PERIOD, 8 * q, 4 * q}, {VK_OEM_COMMA, 4 * q, 4 * q},
                 {VK_OEM_1, 4 * q, 2 * q}};
    view.loopStart = 4 * q;
    view.loopLength = 2 * q;
    for (const Loop& l : loops) {
        EXPECT_EQ(Press(l.vk, {}, &c), 1) << l.vk;
        EXPECT_EQ(view.loopStart, l.start) << l.vk;
        EXPECT_EQ(view.loopLength, l.length) << l.vk;
    }
    view.cursor = 5 * q;
    EXPECT_EQ(Press(VK_OEM_6, {}, &c), 1);
    // The loop ran from 4 * q to 6 * q, so the key pulled its end back to the cursor.
    EXPECT_EQ(view.loopStart + view.loopLength, 5 * q);
    view.cursor = 2 * q;
    EXPECT_EQ(Press('I', {VK_SHIFT}, &c), 1);
    EXPECT_EQ(view.loopStart, 2 * q);
    EXPECT_EQ(Press('O', {VK_CONTROL}, &c), 0);
}

// Shift, Ctrl or Alt pressed while a drag holds the mouse (an envelope point being dragged)
// leaves the drag's hit alone: the release goes to the handler the press reached, whatever a
// hit test with the new modifiers would say at the press point.
DWORD AreaKeysModifierHit(TrackViewWnd*, TrackViewPane*, int, int) {
    // Gives a different code as soon as a modifier is down, so a new hit test during the drag
    // would show up as a changed hitCode.
    return GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0 || GetKeyState(VK_SHIFT) < 0 ? 4 : 0x402;
}

TEST_F(AreaKeys, AModifierDuringADragKeepsTheDragsHit) {
    // A copy of the default table with only the hit test replaced, so the shared table stays
    // untouched.
    TrackViewPaneOps ops = *TrackView_DefaultPaneOps();
    ops.hitTest = AreaKeysModifierHit;
    view.trackArea.pane.ops = &ops;
    ASSERT_TRUE(SetCursorPos(40, 40));
    TrackView_UpdateHoverAt(&view, 40, 40);
    const DWORD pressed = view.hitCode;
    // Makes sure that the hit was taken without modifiers; otherwise the comparisons below would
    // prove nothing.
    ASSERT_EQ(pressed & 0xFFFF, 0x402u);
    // The capture is what makes the view treat the following keys as pressed during a drag.
    SetCapture(view.hwnd);
    for (UINT vk : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
        SCOPED_TRACE(vk);
        Hold(vk, true);
        TrackView_OnKey(&view, WM_KEYDOWN, vk, 1);
        EXPECT_EQ(view.hitCode, pressed);
        Hold(vk, false);
        TrackView_OnKey(&view, WM_KEYUP, vk, 1);
        // Releasing the modifier is checked as well, since it changes the key state just as
        // pressing does.
        EXPECT_EQ(view.hitCode, pressed);
    }
    ReleaseCapture();
    // The table is a local variable, so the pane must stop pointing to it before the test returns
    // and TearDown uses the view.
    view.trackArea.pane.ops = TrackView_DefaultPaneOps();
}

}  // namespace
