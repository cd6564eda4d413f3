// Tooltips, toolbars (clicks, check groups, drop-downs, states, tooltips, customising, saved
// layouts), tab controls, progress bars and animations, driven by messages and synthetic
// input on the headless back end; notifications are recorded by the parent.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/clock.h"
#include "platform/commctrl.h"
#include "platform/controls_list.h"
#include "platform/registry.h"
#include "platform/tests/ctl_test_util.h"
#include "platform/winsys.h"
#include "testing/testenv.h"

namespace {

using ctltest::Click;

// One WM_NOTIFY as the tests compare it: code, sender's id and, for the toolbar codes listed in
// Parent, the item from the toolbar record. For other codes item is 0.
struct Notice {
    UINT code;
    UINT_PTR id;
    int item;
};
std::vector<Notice> g_notify;
std::vector<std::pair<int, int>> g_commands;  // (id, code)
LRESULT g_answer = 0;                         // to TCN_SELCHANGING and TBN_QUERY*
// The start of the text Parent gives for a tooltip callback; a space and the tool's id follow it.
// SetUp does not reset it, so a test that changes it has to put it back.
std::string g_tipText = "Tip text";
// What a test wants done inside the customise dialog. It is a plain function pointer, so a lambda
// stored here cannot capture anything.
void (*g_onBeginAdjust)() = nullptr;

// The window procedure of the test parent and of child windows made from the same class. It
// records commands and notifications first and then answers as an owner would, so a refused or
// failed request is counted too.
LRESULT CALLBACK Parent(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        g_commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        return 0;
    }
    // The private message posted by the TBN_BEGINADJUST case below. Without a callback set it
    // falls through to the default procedure.
    if (msg == WM_USER + 77 && g_onBeginAdjust) {
        g_onBeginAdjust();
        return 0;
    }
    if (msg != WM_NOTIFY) return DefWindowProcA(hwnd, msg, wParam, lParam);
    auto* h = reinterpret_cast<NMHDR*>(lParam);
    int item = 0;
    // Only these carry the toolbar record; the adjust and change notes are bare headers.
    for (UINT c : {TBN_GETBUTTONINFOA, TBN_BEGINDRAG, TBN_ENDDRAG, TBN_QUERYINSERT, TBN_QUERYDELETE, TBN_DROPDOWN})
        if (h->code == c) item = reinterpret_cast<NMTOOLBARA*>(lParam)->iItem;
    g_notify.push_back({h->code, h->idFrom, item});
    switch (h->code) {
        case TTN_GETDISPINFOA: {
            auto* di = reinterpret_cast<NMTTDISPINFOA*>(lParam);
            // Tool 7 gets "Tip text 7". snprintf cuts a longer text to the room in szText.
            snprintf(di->szText, sizeof di->szText, "%s %d", g_tipText.c_str(), static_cast<int>(h->idFrom));
            return 0;
        }
        case TCN_SELCHANGING:
            return g_answer;
        // The fixed yes lets buttons be inserted and removed, both in the customise dialog and by
        // dragging.
        case TBN_QUERYINSERT:
        case TBN_QUERYDELETE:
            return 1;
        case TBN_GETBUTTONINFOA: {
            auto* nm = reinterpret_cast<NMTOOLBARA*>(lParam);
            // Offers indexes 0 to 5 as commands 100 to 105. FALSE at 6 ends the toolbar's
            // enumeration.
            if (nm->iItem >= 6) return FALSE;
            nm->tbButton = TBBUTTON{nm->iItem, 100 + nm->iItem, TBSTATE_ENABLED, 0, {}, 0, -1};
            snprintf(nm->pszText, static_cast<size_t>(nm->cchText), "Command %d", 100 + nm->iItem);
            return TRUE;
        }
        case TBN_BEGINADJUST:
            // Posted, not called: the callback needs the dialog to be up and its message loop
            // running, so that GetActiveWindow gives the dialog.
            PostMessageA(hwnd, WM_USER + 77, 0, 0);
            return 0;
        default:
            return 0;
    }
}

// Gives a test a visible parent whose messages go to Parent, with the records emptied. The globals
// outlive a test, so SetUp resets those the next one relies on.
struct Fixture : ::testing::Test {
    HWND parent = nullptr;
    void SetUp() override {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Parent;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<UINT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = "CcTestParent";
        RegisterClassExA(&wc);
        parent = CreateWindowExA(0, "CcTestParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        SetActiveWindow(parent);
        kwtest::PumpMessages();
        // Cleared after the pump, so that messages left over from creating and activating the
        // window do not count.
        g_notify.clear();
        g_commands.clear();
        g_answer = 0;
        g_onBeginAdjust = nullptr;
    }
    // Child windows go with the parent; a test that destroys its own control earlier does no harm.
    void TearDown() override { DestroyWindow(parent); }
    static int Count(UINT code) {
        int n = 0;
        for (const Notice& x : g_notify) n += x.code == code;
        return n;
    }
    // The id travels in the menu argument, as for any child window, and comes back as the id in
    // WM_COMMAND and as idFrom in WM_NOTIFY.
    HWND Child(const char* cls, DWORD style, int x, int y, int w, int h, int id) {
        return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }
};

// ---- Tooltips -------------------------------------------------------------------------------
using Tooltip = Fixture;

// Builds a mouse move to hand to TTM_RELAYEVENT. It is not posted anywhere; x and y are client
// coordinates of hwnd.
MSG Move(HWND hwnd, int x, int y) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = WM_MOUSEMOVE;
    m.lParam = MAKELPARAM(x, y);
    return m;
}

// The tool is added without TTF_SUBCLASS, so the tip learns of the mouse from the relayed messages
// alone. Sending WM_TIMER by hand stands for the delays: id 1 is the wait before showing, id 2 the
// end of the showing time.
TEST_F(Tooltip, HoverShowsTheCallbackTextAfterTheDelayAndAClickHidesIt) {
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, parent, nullptr, nullptr,
                               nullptr);
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = parent;
    ti.uId = 7;
    ti.rect = RECT{10, 10, 50, 50};
    ti.lpszText = LPSTR_TEXTCALLBACKA;
    ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
    EXPECT_FALSE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));  // the same tool twice
    MSG outside = Move(parent, 100, 100), inside = Move(parent, 20, 20);
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&outside));
    // Even if the first timer fires, a pointer outside every tool must not bring up a tip.
    SendMessageA(tip, WM_TIMER, 1, 0);
    EXPECT_FALSE(IsWindowVisible(tip));
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&inside));
    EXPECT_FALSE(IsWindowVisible(tip));  // the initial delay first
    SendMessageA(tip, WM_TIMER, 1, 0);
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ("Tip text 7", ctltest::TextOf(tip));
    // One show asks for the text once.
    EXPECT_EQ(1, Count(TTN_GETDISPINFOA));
    EXPECT_EQ(1, Count(TTN_SHOW));
    // The same place as the hover, so the tip hides because of the button and not because the
    // pointer left the tool.
    MSG click = inside;
    click.message = WM_LBUTTONDOWN;
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&click));
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_EQ(1, Count(TTN_POP));
    // A fixed text, and the automatic pop delay ends the tip.
    ti.lpszText = const_cast<LPSTR>("Fixed");
    SendMessageA(tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
    // The pointer has to leave and enter again to start a new hover after the click.
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&outside));
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&inside));
    SendMessageA(tip, WM_TIMER, 1, 0);
    EXPECT_EQ("Fixed", ctltest::TextOf(tip));
    SendMessageA(tip, WM_TIMER, 2, 0);
    EXPECT_FALSE(IsWindowVisible(tip));
    // An inactive tooltip shows nothing; a deleted tool neither.
    SendMessageA(tip, TTM_ACTIVATE, FALSE, 0);
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&outside));
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&inside));
    SendMessageA(tip, WM_TIMER, 1, 0);
    EXPECT_FALSE(IsWindowVisible(tip));
    SendMessageA(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    // Deleting one tool leaves none, which also shows that the refused second add left no
    // duplicate behind.
    EXPECT_EQ(0, SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0));
    DestroyWindow(tip);
}

TEST_F(Tooltip, DelaysRunOnTheTestClock) {
    // The default 500 ms before showing and 5000 ms before popping, and an owner's own pop
    // delay (the tab control's 1500 ms), to the millisecond on the held clock.
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, parent, nullptr, nullptr,
                               nullptr);
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = parent;
    ti.uId = 3;
    ti.rect = RECT{10, 10, 50, 50};
    ti.lpszText = const_cast<LPSTR>("Timed");
    ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
    EXPECT_EQ(500, SendMessageA(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
    EXPECT_EQ(5000, SendMessageA(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0));
    MSG outside = Move(parent, 100, 100), inside = Move(parent, 20, 20);
    // From here time moves on by ClockAdvanceForTest, so the limits can be checked to the
    // millisecond however slow the machine is.
    kwplat::ClockHoldForTest(TRUE);
    const struct {
        int autopop;  // -1: the default
        DWORD shownFor;
    } cases[] = {{-1, 5000}, {1500, 1500}};
    for (const auto& c : cases) {
        // The first case leaves the default in place. The second must come after it, since the
        // delay set here stays with the tip.
        if (c.autopop >= 0) SendMessageA(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, c.autopop);
        SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&outside));
        SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&inside));
        // 499 ms is still too early and one more makes 500. The showing time is checked the same
        // way: 4999 + 1 for the default, 1499 + 1 for the owner's delay.
        kwplat::ClockAdvanceForTest(499);
        kwtest::PumpMessages();
        EXPECT_FALSE(IsWindowVisible(tip)) << c.autopop;
        kwplat::ClockAdvanceForTest(1);
        kwtest::PumpMessages();
        ASSERT_TRUE(IsWindowVisible(tip)) << c.autopop;
        kwplat::ClockAdvanceForTest(c.shownFor - 1);
        kwtest::PumpMessages();
        EXPECT_TRUE(IsWindowVisible(tip)) << c.autopop;
        kwplat::ClockAdvanceForTest(1);
        kwtest::PumpMessages();
        EXPECT_FALSE(IsWindowVisible(tip)) << c.autopop;
    }
    // The hold is global to the process; left on, timers in later tests would stand still.
    kwplat::ClockHoldForTest(FALSE);
    DestroyWindow(tip);
}

TEST_F(Tooltip, ANewToolRectMovesTheHoverAreaAndAnUpdatedTextReplacesTheShownOne) {
    // An owner with one tool over a changing area (the console's strip parts) moves the tool's
    // rectangle and changes the text while the tip is up.
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, parent, nullptr, nullptr,
                               nullptr);
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = parent;
    ti.uId = 1;
    ti.rect = RECT{10, 10, 50, 50};
    ti.lpszText = const_cast<LPSTR>("Pan");
    ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
    ti.rect = RECT{60, 60, 90, 90};
    SendMessageA(tip, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&ti));
    // Same window but another uId, and the two together name a tool. Were its rectangle taken
    // over, the old area at (20, 20) would lie inside it and the check below would see a tip.
    TOOLINFOA other = ti;  // a tool the tip does not have changes nothing
    other.uId = 9;
    other.rect = RECT{0, 0, 200, 200};
    SendMessageA(tip, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&other));
    EXPECT_EQ(1, SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0));
    TOOLINFOA query{};
    query.cbSize = sizeof query;
    query.hwnd = parent;
    query.uId = 1;
    // query carries nothing but the window and the id, so the rectangle read below comes from the
    // tip itself.
    ASSERT_TRUE(SendMessageA(tip, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&query)));
    EXPECT_EQ(60, query.rect.left);
    EXPECT_EQ(90, query.rect.bottom);
    // (20, 20) lies in the first rectangle, (70, 70) in the new one and (150, 150) in neither.
    MSG outside = Move(parent, 150, 150), oldArea = Move(parent, 20, 20), newArea = Move(parent, 70, 70);
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&outside));
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&oldArea));
    SendMessageA(tip, WM_TIMER, 1, 0);
    EXPECT_FALSE(IsWindowVisible(tip));
    SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&newArea));
    SendMessageA(tip, WM_TIMER, 1, 0);
    ASSERT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ("Pan", ctltest::TextOf(tip));
    RECT before;
    GetWindowRect(tip, &before);
    ti.lpszText = const_cast<LPSTR>("Pan: 100% Left, wider text");
    // No timer and no new hover in between: the text and the size must change while the tip is up.
    SendMessageA(tip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ("Pan: 100% Left, wider text", ctltest::TextOf(tip));
    RECT after;
    GetWindowRect(tip, &after);
    EXPECT_EQ(before.left, after.left);  // stays where it was, sized to the new text
    EXPECT_GT(after.right - after.left, before.right - before.left);
    DestroyWindow(tip);
}

TEST_F(Tooltip, TrackingTipGoesWhereTheOwnerPutsIt) {
    HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_TRACK | TTF_ABSOLUTE | TTF_TRANSPARENT;
    ti.hwnd = parent;
    ti.uId = 2;
    ti.lpszText = const_cast<LPSTR>("Tracked");
    SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    TOOLINFOA query{};
    query.cbSize = sizeof query;
    query.hwnd = parent;
    query.uId = 2;
    EXPECT_TRUE(SendMessageA(tip, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&query)));
    // The flags are kept as given, not reduced to those the tip acts on.
    EXPECT_EQ(ti.uFlags, query.uFlags);
    // Placing the tip before activating it makes it appear at its place straight away. With
    // TTF_ABSOLUTE the point is the tip's top left corner on the screen.
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(120, 80));
    SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    ASSERT_TRUE(IsWindowVisible(tip));
    RECT r;
    GetWindowRect(tip, &r);
    EXPECT_EQ(120, r.left);
    EXPECT_EQ(80, r.top);
    SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(30, 40));
    GetWindowRect(tip, &r);
    EXPECT_EQ(30, r.left);
    SendMessageA(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
    EXPECT_FALSE(IsWindowVisible(tip));
    DestroyWindow(tip);
}

// A tip goes when its tool goes: the tool's window disabled, hidden, under a modal dialog
// (which disables the window's top-level window) or its text changed (asked again while the tip
// shows). A tracking tip does not come back when its owner moves it afterwards; a hover tip
// shows again once the tool is back and the pointer enters it.
bool g_tipUpUnderDialog = true;
// Stays open just long enough to look. The short timer lets the dialog's own message loop run
// first; then the state of the tip is stored and the dialog ends with result 1. No tooltip window
// found counts as no tip shown.
INT_PTR CALLBACK LookAndLeave(HWND dlg, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) SetTimer(dlg, 1, 1, nullptr);
    if (msg == WM_TIMER) {
        KillTimer(dlg, 1);
        HWND tip = FindWindowA(TOOLTIPS_CLASSA, nullptr);
        g_tipUpUnderDialog = tip && IsWindowVisible(tip);
        EndDialog(dlg, 1);
    }
    return FALSE;
}

// Runs one sequence per case: show the tip, let time pass unchanged, make the change, expect the
// tip gone, restore the tool and show the tip again. Hover and tracking tips differ in how showTip
// brings them up and in the extra check that moving a hidden tracking tip leaves it hidden.
TEST_F(Tooltip, ATipGoesWhenItsToolIsDisabledHiddenCoveredByAModalDialogOrItsTextChanges) {
    enum Change { Disable, Hide, ModalDialog, NewText };
    const struct {
        const char* what;
        Change change;
        bool tracking;
    } cases[] = {
        {"tool window disabled", Disable, false}, {"tool window hidden", Hide, false},
        {"modal dialog opens", ModalDialog, false}, {"callback text changes", NewText, false},
        {"tracking tip, tool window disabled", Disable, true}, {"tracking tip, modal dialog opens", ModalDialog, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The shared class gives the tool the procedure Parent, and the text request goes to the
        // tool's window.
        HWND tool = Child("CcTestParent", 0, 10, 10, 100, 60, 11);  // answers the text requests
        HWND tip = CreateWindowExA(0, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, parent, nullptr,
                                   nullptr, nullptr);
        g_tipText = "Vol: -72";
        TOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        ti.uFlags = c.tracking ? TTF_TRACK | TTF_ABSOLUTE : 0;
        ti.hwnd = tool;
        ti.uId = 4;
        ti.rect = RECT{0, 0, 100, 60};
        ti.lpszText = LPSTR_TEXTCALLBACKA;
        ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
        MSG outside = Move(tool, 150, 150), inside = Move(tool, 20, 20);
        // Used twice per case. The hover branch goes outside first, so that the second use counts
        // as entering the tool anew.
        auto showTip = [&] {
            if (c.tracking) {
                SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(200, 100));
                SendMessageA(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
            } else {
                SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&outside));
                SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&inside));
                SendMessageA(tip, WM_TIMER, 1, 0);
            }
        };
        showTip();
        ASSERT_TRUE(IsWindowVisible(tip));
        // Nothing changed: the tip stays while its tool is watched.
        kwplat::ClockHoldForTest(TRUE);
        // Well short of the default 5000 ms showing time, so a tip that disappears here did so
        // wrongly and not by its own delay.
        kwplat::ClockAdvanceForTest(450);
        kwtest::PumpMessages();
        EXPECT_TRUE(IsWindowVisible(tip));
        switch (c.change) {
            // Checked right after the call, without a pump or clock step, so the tip has to react
            // to the change itself; hiding is treated the same.
            case Disable: EnableWindow(tool, FALSE); break;
            case Hide: ShowWindow(tool, SW_HIDE); break;
            case NewText:
                g_tipText = "Pan: Center";
                // Nothing tells the tip that its callback text changed; time has to pass for it to
                // ask again and notice.
                kwplat::ClockAdvanceForTest(250);
                kwtest::PumpMessages();
                break;
            case ModalDialog: {
                // The dialog closes by a timer, which would not fire on a held clock.
                kwplat::ClockHoldForTest(FALSE);
                ctltest::Template t(WS_POPUP | WS_CAPTION | DS_MODALFRAME, 120, 60, "Insert Soft Synth");
                // Set to true first, so that the false expected below can only come from the
                // dialog having looked.
                g_tipUpUnderDialog = true;
                EXPECT_EQ(DialogBoxIndirectParamA(nullptr, t.Get(), parent, LookAndLeave, 0), 1);
                EXPECT_FALSE(g_tipUpUnderDialog);
                break;
            }
        }
        kwplat::ClockHoldForTest(FALSE);
        EXPECT_FALSE(IsWindowVisible(tip));
        if (c.tracking) {  // the owner moving its tip does not bring it back
            SendMessageA(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 150));
            EXPECT_FALSE(IsWindowVisible(tip));
        }
        // The tool back: the tip shows again, with the text of the moment.
        EnableWindow(tool, TRUE);
        ShowWindow(tool, SW_SHOW);
        showTip();
        EXPECT_TRUE(IsWindowVisible(tip));
        // Parent appends the tool's id, giving "Vol: -72 4", so just the first 8 characters are
        // compared here.
        EXPECT_EQ(g_tipText, ctltest::TextOf(tip).substr(0, g_tipText.size()));
        // The next round's dialog looks a tooltip up by class name and must not find this one.
        DestroyWindow(tip);
        DestroyWindow(tool);
    }
    // Other tests expect this text, and SetUp does not restore it.
    g_tipText = "Tip text";
}

// ---- Toolbar --------------------------------------------------------------------------------
struct Toolbar : Fixture {
    HWND tb = nullptr;
    HIMAGELIST images = nullptr;
    void SetUp() override {
        Fixture::SetUp();
        tb = Child(TOOLBARCLASSNAMEA, TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_ADJUSTABLE | CCS_NODIVIDER, 0, 0, 0, 0, 50);
        ASSERT_NE(nullptr, tb);
        images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
        // Gives the list six entries without drawing them; the buttons refer to images 0 to 5.
        ImageList_SetImageCount(images, 6);
        // Tells the toolbar the size of the caller's button record and has to come before any
        // button is added.
        SendMessageA(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        SendMessageA(tb, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
        TBBUTTON b[] = {
            {0, 100, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1},
            {1, 101, TBSTATE_ENABLED, TBSTYLE_CHECK, {}, 0, -1},
            {0, 0, 0, TBSTYLE_SEP, {}, 0, -1},
            {2, 102, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECKGROUP, {}, 0, -1},
            {3, 103, TBSTATE_ENABLED, TBSTYLE_CHECKGROUP, {}, 0, -1},
            {4, 104, TBSTATE_ENABLED, TBSTYLE_DROPDOWN, {}, 0, -1},
            {5, 105, 0, TBSTYLE_BUTTON, {}, 0, -1},
        };
        ASSERT_TRUE(SendMessageA(tb, TB_ADDBUTTONSA, 7, reinterpret_cast<LPARAM>(b)));
        kwtest::PumpMessages();
        g_notify.clear();
    }
    void TearDown() override {
        // The toolbar goes before the image list it draws with.
        DestroyWindow(tb);
        ImageList_Destroy(images);
        Fixture::TearDown();
    }
    // TB_GETRECT looks a button up by command, where TB_GETITEMRECT takes its index. The result is
    // a toolbar client position and goes stale when the layout changes.
    POINT Centre(int command) {
        RECT r{};
        SendMessageA(tb, TB_GETRECT, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&r));
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void ClickButton(int command) {
        POINT c = Centre(command);
        Click(tb, c.x, c.y);
    }
    BYTE State(int command) {
        return static_cast<BYTE>(SendMessageA(tb, TB_GETSTATE, static_cast<WPARAM>(command), 0));
    }
    // Reads the order from left to right. The separator appears as 0, so the starting layout is
    // 100, 101, 0, 102, 103, 104, 105.
    std::vector<int> Commands() {
        std::vector<int> out;
        int n = static_cast<int>(SendMessageA(tb, TB_BUTTONCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            TBBUTTON b{};
            SendMessageA(tb, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
            out.push_back(b.idCommand);
        }
        return out;
    }
};

TEST_F(Toolbar, ClicksCommandAndCheckButtonsToggleAndGroupsStayExclusive) {
    ClickButton(100);
    ASSERT_EQ(1u, g_commands.size());
    EXPECT_EQ(100, g_commands[0].first);
    // A plain press and release reports the start and end of a drag as well as the click, one of
    // each.
    EXPECT_EQ(1, Count(TBN_BEGINDRAG));
    EXPECT_EQ(1, Count(TBN_ENDDRAG));
    EXPECT_EQ(1, Count(NM_CLICK));
    EXPECT_EQ(TBSTATE_ENABLED, State(100));  // pressed only while held
    ClickButton(101);
    EXPECT_TRUE(State(101) & TBSTATE_CHECKED);
    ClickButton(101);
    EXPECT_FALSE(State(101) & TBSTATE_CHECKED);
    ClickButton(103);
    EXPECT_TRUE(State(103) & TBSTATE_CHECKED);
    // Checking 103 releases 102, since neighbouring group buttons exclude each other.
    EXPECT_FALSE(State(102) & TBSTATE_CHECKED);
    ClickButton(103);  // a checked group button stays checked
    EXPECT_TRUE(State(103) & TBSTATE_CHECKED);
    g_commands.clear();
    ClickButton(105);  // disabled
    EXPECT_TRUE(g_commands.empty());
}

TEST_F(Toolbar, PressDraggedOffTheButtonDoesNotCommand) {
    POINT c = Centre(100);
    ctltest::Press(tb, c.x, c.y);
    EXPECT_TRUE(State(100) & TBSTATE_PRESSED);
    // 200 pixels down is outside the toolbar. The button comes up while the mouse is still held,
    // and the release there must not count as a click.
    ctltest::MoveTo(tb, c.x, c.y + 200);
    EXPECT_FALSE(State(100) & TBSTATE_PRESSED);
    ctltest::Release(tb, c.x, c.y + 200);
    EXPECT_TRUE(g_commands.empty());
}

TEST_F(Toolbar, DropDownButtonReportsWithItsRectangle) {
    ClickButton(104);
    ASSERT_EQ(1, Count(TBN_DROPDOWN));
    for (const Notice& n : g_notify)
        if (n.code == TBN_DROPDOWN) {
            EXPECT_EQ(104, n.item);
        }
    // Without drawn arrows the whole button opens the drop-down, so no command may accompany the
    // note.
    EXPECT_TRUE(g_commands.empty());
    // With drawn arrows only the arrow part drops down; the rest commands.
    SendMessageA(tb, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
    RECT r{};
    SendMessageA(tb, TB_GETRECT, 104, reinterpret_cast<LPARAM>(&r));
    // Three pixels from the left edge is the button's body, which commands; three from the right
    // edge is the arrow, which raises the drop-down count to 2.
    Click(tb, r.left + 3, (r.top + r.bottom) / 2);
    EXPECT_EQ(1, Count(TBN_DROPDOWN));
    ASSERT_EQ(1u, g_commands.size());
    Click(tb, r.right - 3, (r.top + r.bottom) / 2);
    EXPECT_EQ(2, Count(TBN_DROPDOWN));
}

TEST_F(Toolbar, StatesRectanglesAndHiddenButtons) {
    SendMessageA(tb, TB_SETSTATE, 100, TBSTATE_ENABLED | TBSTATE_HIDDEN);
    EXPECT_EQ(TBSTATE_ENABLED | TBSTATE_HIDDEN, State(100));
    RECT hidden{}, next{};
    SendMessageA(tb, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&hidden));
    SendMessageA(tb, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&next));
    // A hidden button keeps its index but has no width.
    EXPECT_EQ(hidden.left, hidden.right);
    EXPECT_EQ(hidden.left, next.left);  // the next button moved into its place
    EXPECT_EQ(-1, SendMessageA(tb, TB_GETSTATE, 999, 0));
    EXPECT_FALSE(SendMessageA(tb, TB_GETITEMRECT, 99, reinterpret_cast<LPARAM>(&next)));
    TBBUTTONINFOA bi{};
    bi.cbSize = sizeof bi;
    bi.dwMask = TBIF_TEXT;
    bi.pszText = const_cast<LPSTR>("Get Media");
    SendMessageA(tb, TB_SETBUTTONINFOA, 101, reinterpret_cast<LPARAM>(&bi));
    char buf[32] = {};
    bi.pszText = buf;
    // The room includes the terminating zero, so 4 leaves three characters of "Get Media".
    bi.cchText = 4;
    // The result is the index of command 101, which is 1, and not merely a success flag.
    EXPECT_EQ(1, SendMessageA(tb, TB_GETBUTTONINFOA, 101, reinterpret_cast<LPARAM>(&bi)));
    EXPECT_STREQ("Get", buf);  // cut to the caller's room
    SendMessageA(tb, TB_CHANGEBITMAP, 101, 5);
    EXPECT_EQ(5, SendMessageA(tb, TB_GETBITMAP, 101, 0));
}

TEST_F(Toolbar, TooltipTextsComeFromTheOwner) {
    HWND tip = reinterpret_cast<HWND>(SendMessageA(tb, TB_GETTOOLTIPS, 0, 0));
    ASSERT_NE(nullptr, tip);
    POINT c = Centre(101);
    // The toolbar owns this tip and passes the mouse on to it. The tool's id is the command, hence
    // the 101 in the text.
    ctltest::MoveTo(tb, c.x, c.y);
    SendMessageA(tip, WM_TIMER, 1, 0);
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ("Tip text 101", ctltest::TextOf(tip));
}

TEST_F(Toolbar, LayoutSurvivesASaveAndRestoreRoundTrip) {
    TBSAVEPARAMSA sp{HKEY_CURRENT_USER, "Software\\CcTest\\Toolbar", "Layout"};
    // A state other than the starting one, so a restore that just rebuilt the buttons with
    // defaults would fail.
    SendMessageA(tb, TB_SETSTATE, 101, TBSTATE_ENABLED | TBSTATE_CHECKED);
    ASSERT_TRUE(SendMessageA(tb, TB_SAVERESTOREA, TRUE, reinterpret_cast<LPARAM>(&sp)));
    std::vector<int> saved = Commands();
    // Deleting index 0 twice removes 100 and then 101, which has moved up; the separator stays.
    SendMessageA(tb, TB_DELETEBUTTON, 0, 0);
    SendMessageA(tb, TB_DELETEBUTTON, 0, 0);
    SendMessageA(tb, TB_SETSTATE, 103, 0);
    ASSERT_TRUE(SendMessageA(tb, TB_SAVERESTOREA, FALSE, reinterpret_cast<LPARAM>(&sp)));
    EXPECT_EQ(saved, Commands());
    EXPECT_EQ(TBSTATE_ENABLED | TBSTATE_CHECKED, State(101));
    EXPECT_EQ(TBSTATE_ENABLED, State(103));
    // Damaged values leave the toolbar as it is.
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, sp.pszSubKey, 0, KEY_WRITE, &key));
    const BYTE shortCount[] = {1, 0, 0, 0, 9, 0, 0, 0, 1, 2, 3};
    const BYTE wrongVersion[] = {2, 0, 0, 0, 0, 0, 0, 0};
    const BYTE hugeCount[] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // Makes the toolbar differ from any full layout, so a damaged value that was applied even in
    // part would show in the order.
    SendMessageA(tb, TB_DELETEBUTTON, 0, 0);
    std::vector<int> now = Commands();
    for (auto [data, size] : {std::pair{shortCount, sizeof shortCount}, std::pair{wrongVersion, sizeof wrongVersion},
                              std::pair{hugeCount, sizeof hugeCount}}) {
        RegSetValueExA(key, "Layout", 0, REG_BINARY, data, static_cast<DWORD>(size));
        // A refused restore has to report failure and also leave the buttons alone, so both are
        // checked for each value.
        EXPECT_FALSE(SendMessageA(tb, TB_SAVERESTOREA, FALSE, reinterpret_cast<LPARAM>(&sp)));
        EXPECT_EQ(now, Commands());
    }
    RegCloseKey(key);
    TBSAVEPARAMSA missing{HKEY_CURRENT_USER, "Software\\CcTest\\None", "Layout"};
    EXPECT_FALSE(SendMessageA(tb, TB_SAVERESTOREA, FALSE, reinterpret_cast<LPARAM>(&missing)));
}

HWND g_customToolbar = nullptr;

// TB_CUSTOMIZE does not return until the dialog closes, so the work is done by the callback that
// Parent runs from inside the dialog's message loop.
TEST_F(Toolbar, CustomiseDialogAddsAnOfferedButtonAndTellsTheOwner) {
    g_customToolbar = tb;
    g_onBeginAdjust = [] {
        HWND dlg = GetActiveWindow();
        ASSERT_NE(nullptr, dlg);
        // Offered: the separator and commands 100..105 minus those on the toolbar: none left
        // but the separator, since 100..105 are all there; remove 100 first, then add it back.
        SendDlgItemMessageA(dlg, 202, LB_SETCURSEL, 0, 0);
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(204, BN_CLICKED), 0);
        // The separator is offered at 0, so the freed 100 is at 1. Position 3 on the toolbar is
        // 103, and button 203 inserts before it.
        SendDlgItemMessageA(dlg, 201, LB_SETCURSEL, 1, 0);
        SendDlgItemMessageA(dlg, 202, LB_SETCURSEL, 3, 0);
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(203, BN_CLICKED), 0);
        // Closes the dialog; without it the call to TB_CUSTOMIZE would not come back. The two
        // changes stay in force.
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    };
    SendMessageA(tb, TB_CUSTOMIZE, 0, 0);
    EXPECT_EQ(1, Count(TBN_BEGINADJUST));
    EXPECT_EQ(1, Count(TBN_ENDADJUST));
    EXPECT_EQ(1, Count(TBN_QUERYDELETE));
    // One change for the removal and one for the insertion.
    EXPECT_EQ(2, Count(TBN_TOOLBARCHANGE));
    // Six answers with a button and the FALSE that ends the list make at least seven requests.
    EXPECT_GE(Count(TBN_GETBUTTONINFOA), 7);
    EXPECT_EQ((std::vector<int>{101, 0, 102, 100, 103, 104, 105}), Commands());
}

TEST_F(Toolbar, ShiftDragMovesAButtonAndDraggingOffRemovesIt) {
    // Both points are taken before the drag, while the starting layout still holds.
    POINT from = Centre(100), to = Centre(103);
    // The injected time moves on with each event, as real input would, and the key stays down
    // through both drags.
    kwplat::WinInjectKey(VK_SHIFT, true, ctltest::g_time += 10);
    ctltest::Press(tb, from.x, from.y);
    ctltest::MoveTo(tb, to.x, to.y);
    ctltest::Release(tb, to.x, to.y);
    // The moved button takes the place it was dropped on.
    EXPECT_EQ((std::vector<int>{101, 0, 102, 103, 100, 104, 105}), Commands());
    EXPECT_EQ(1, Count(TBN_QUERYINSERT));
    EXPECT_EQ(1, Count(TBN_TOOLBARCHANGE));
    EXPECT_TRUE(g_commands.empty());  // a move is not a click
    // The first drag shifted the buttons, so the position has to be asked for again.
    from = Centre(104);
    ctltest::Press(tb, from.x, from.y);
    ctltest::Release(tb, from.x, from.y + 150);
    // Key state is shared by later input, so Shift must not stay down.
    kwplat::WinInjectKey(VK_SHIFT, false, ctltest::g_time += 10);
    kwtest::PumpMessages();
    EXPECT_EQ((std::vector<int>{101, 0, 102, 103, 100, 105}), Commands());
    EXPECT_EQ(1, Count(TBN_QUERYDELETE));
}

// ---- Tab control ----------------------------------------------------------------------------
using Tab = Fixture;

TEST_F(Tab, ClickingATabAsksTheOwnerFirstAndTheDisplayAreaRoundTrips) {
    HWND tab = Child(WC_TABCONTROLA, 0, 10, 10, 300, 200, 1078);
    const char* names[] = {"One", "Two", "Three"};
    for (int i = 0; i < 3; ++i) {
        TCITEMA it{};
        it.mask = TCIF_TEXT | TCIF_PARAM;
        it.pszText = const_cast<LPSTR>(names[i]);
        it.lParam = 10 + i;
        EXPECT_EQ(i, SendMessageA(tab, TCM_INSERTITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it)));
    }
    // The first tab inserted becomes the selected one without being asked for.
    EXPECT_EQ(0, SendMessageA(tab, TCM_GETCURSEL, 0, 0));
    RECT r{};
    SendMessageA(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    g_notify.clear();
    Click(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_EQ(1, SendMessageA(tab, TCM_GETCURSEL, 0, 0));
    // First the question, then the change, and nothing else.
    ASSERT_EQ(2u, g_notify.size());
    EXPECT_EQ(TCN_SELCHANGING, g_notify[0].code);
    EXPECT_EQ(TCN_SELCHANGE, g_notify[1].code);
    EXPECT_EQ(1078u, g_notify[1].id);
    // A nonzero answer to TCN_SELCHANGING stops the change, so the click on the third tab leaves 1
    // selected.
    g_answer = TRUE;  // the owner refuses
    SendMessageA(tab, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
    Click(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_EQ(1, SendMessageA(tab, TCM_GETCURSEL, 0, 0));
    g_answer = FALSE;
    // The clicks left the keyboard with the tab control, so Right moves on from 1 to 2 now that
    // the owner agrees again.
    ctltest::Key(VK_RIGHT);
    EXPECT_EQ(2, SendMessageA(tab, TCM_GETCURSEL, 0, 0));
    g_notify.clear();
    // Returns the tab selected before, which is 2, while selecting 0.
    EXPECT_EQ(2, SendMessageA(tab, TCM_SETCURSEL, 0, 0));  // no notifications from the program
    EXPECT_TRUE(g_notify.empty());
    TCITEMA got{};
    got.mask = TCIF_PARAM;
    ASSERT_TRUE(SendMessageA(tab, TCM_GETITEMA, 2, reinterpret_cast<LPARAM>(&got)));
    // The value given at insertion, 10 + 2.
    EXPECT_EQ(12, got.lParam);
    RECT window{10, 10, 310, 210}, area = window;
    SendMessageA(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    // The tab row takes its height from the top of the display area, so the top moves in by more
    // than the edge alone would need.
    EXPECT_GT(area.top, window.top + 10);
    EXPECT_LT(area.right, window.right);
    // TRUE turns the calculation round, from display area to window, and must give the starting
    // rectangle exactly.
    SendMessageA(tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&area));
    EXPECT_TRUE(EqualRect(&area, &window));
    DestroyWindow(tab);
}

// Tabs wider than the control scroll: a pair of arrows at the row's right end, over which no
// tab is drawn or hit; the right arrow brings the last tab in whole, the left one takes the row
// back, and choosing a tab that is out of sight scrolls it in.
TEST_F(Tab, ARowWiderThanTheControlScrollsByItsArrows) {
    // 160 pixels are too few for the five names; the assertion below makes sure of it, as the rest
    // means nothing for a row that fits.
    HWND tab = Child(WC_TABCONTROLA, 0, 10, 10, 160, 120, 1079);
    const char* names[] = {"General", "Audio", "Editing", "Other", "Internal"};
    for (int i = 0; i < 5; ++i) {
        TCITEMA it{};
        it.mask = TCIF_TEXT;
        it.pszText = const_cast<LPSTR>(names[i]);
        SendMessageA(tab, TCM_INSERTITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
    }
    RECT client{}, last{}, first{};
    GetClientRect(tab, &client);
    SendMessageA(tab, TCM_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&last));
    ASSERT_GT(last.right, client.right) << "the row is wider than the control";
    // The arrows: the last 32 pixels of the row, left then right.
    const int arrowsLeft = client.right - 2 * 16 - 2;
    const int y = (last.top + last.bottom) / 2;
    TCHITTESTINFO hit{POINT{arrowsLeft + 4, y}, 0};
    EXPECT_EQ(SendMessageA(tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1) << "no tab under the arrows";
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    // Paints at once, so that the pixels read next show the arrows.
    UpdateWindow(tab);
    ASSERT_TRUE(kwplat::WinReadWindowPixels(tab, px, w, h));
    int ink = 0;  // the arrows' glyphs in the text colour
    for (int yy = 2; yy < 18; ++yy)
        for (int x = arrowsLeft; x < client.right; ++x) ink += (px[size_t(yy * w + x)] & 0xFFFFFFu) == 0;
    EXPECT_GT(ink, 4) << "the arrows are drawn";

    // Clicks beyond the end must do nothing, so the row stops with the last tab in view.
    for (int i = 0; i < 6; ++i) Click(tab, arrowsLeft + 16 + 8, y);  // right arrow, more than needed
    // The rectangles move with the row and have to be read again after scrolling.
    SendMessageA(tab, TCM_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&last));
    EXPECT_LE(last.right, arrowsLeft) << "the last tab shows whole";
    EXPECT_GE(last.left, 0);
    SendMessageA(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    EXPECT_LT(first.left, 0) << "the first is scrolled out";
    Click(tab, (last.left + last.right) / 2, y);
    EXPECT_EQ(4, SendMessageA(tab, TCM_GETCURSEL, 0, 0)) << "the tab brought in is chosen with a click";

    for (int i = 0; i < 6; ++i) Click(tab, arrowsLeft + 8, y);  // left arrow, back to the start
    SendMessageA(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    // 2 is where the row starts when it is not scrolled.
    EXPECT_EQ(first.left, 2);
    // The program choosing the last tab scrolls it in.
    SendMessageA(tab, TCM_SETCURSEL, 4, 0);
    SendMessageA(tab, TCM_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&last));
    EXPECT_LE(last.right, arrowsLeft);
    // Wide enough, the row neither scrolls nor shows arrows.
    MoveWindow(tab, 10, 10, 600, 120, TRUE);
    SendMessageA(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    EXPECT_EQ(first.left, 2);
    DestroyWindow(tab);
}

// ---- Progress bar ---------------------------------------------------------------------------
using Progress = Fixture;

// Counts the pixels of the given colour along the bar's middle line. The pump lets a pending paint
// finish first, and the mask drops the top byte, which is not part of the colour.
int FilledColumns(HWND bar, uint32_t colour) {
    kwtest::PumpMessages();
    std::vector<uint32_t> px;
    int w, h;
    kwplat::WinReadWindowPixels(bar, px, w, h);
    int n = 0;
    for (int x = 0; x < w; ++x) n += (px[size_t((h / 2) * w + x)] & 0xFFFFFF) == colour;
    return n;
}

TEST_F(Progress, FillFollowsThePositionWithinTheRange) {
    // 102 pixels less one of border at both ends leave 100 for the fill.
    HWND bar = Child(PROGRESS_CLASSA, PBS_SMOOTH, 0, 0, 102, 12, 5);
    SendMessageA(bar, PBM_SETBARCOLOR, 0, RGB(0, 0, 255));
    SendMessageA(bar, PBM_SETRANGE32, 0, 200);
    SendMessageA(bar, PBM_SETPOS, 100, 0);
    EXPECT_EQ(50, FilledColumns(bar, 0x0000FF));  // half of the 100 inner pixels
    // The result is the position before the call, 100. The new one is held to the top of the
    // range, 200, and a negative one below to 0.
    EXPECT_EQ(100, SendMessageA(bar, PBM_SETPOS, 500, 0));
    EXPECT_EQ(200, SendMessageA(bar, PBM_GETPOS, 0, 0));
    EXPECT_EQ(100, FilledColumns(bar, 0x0000FF));
    SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(-5), 0);
    EXPECT_EQ(0, SendMessageA(bar, PBM_GETPOS, 0, 0));
    EXPECT_EQ(0, FilledColumns(bar, 0x0000FF));
    SendMessageA(bar, PBM_SETSTEP, 150, 0);
    SendMessageA(bar, PBM_STEPIT, 0, 0);
    SendMessageA(bar, PBM_STEPIT, 0, 0);  // past the end: starts again
    // From 0 the first step gives 150 and the second 300; past the end at 200 the surplus of 100
    // is kept.
    EXPECT_EQ(100, SendMessageA(bar, PBM_GETPOS, 0, 0));
    SendMessageA(bar, PBM_SETRANGE32, 50, 50);  // an empty range draws nothing and divides by nothing
    EXPECT_EQ(0, FilledColumns(bar, 0x0000FF));
    DestroyWindow(bar);
}

// ---- Animation ------------------------------------------------------------------------------
using Animation = Fixture;

// A .bmp strip of `colours.size()` square frames of 4 x 4 pixels, 24-bit.
std::string WriteStrip(const std::vector<uint32_t>& colours) {
    // Bitmap lines are padded to a multiple of 4 bytes. Three frames are 12 pixels or 36 bytes
    // wide, which needs no padding.
    int w = 4 * static_cast<int>(colours.size()), h = 4, stride = (w * 3 + 3) & ~3;
    // 14 bytes of file header and 40 of info header come before the pixels. Three frames give 54 +
    // 36 * 4 = 198 bytes.
    std::vector<uint8_t> f(54 + size_t(stride) * size_t(h), 0);
    // Writes the four bytes lowest first, as the format wants, whatever the machine's own order.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(2, static_cast<uint32_t>(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A positive height means the lines are stored from the bottom up. All four are alike here, so
    // the order does not show.
    put32(22, static_cast<uint32_t>(h));
    f[26] = 1, f[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four pixels to a frame: x 0 to 3 take the first colour, 4 to 7 the second.
            uint32_t c = colours[size_t(x / 4)];
            uint8_t* p = &f[54 + size_t(y) * size_t(stride) + size_t(x) * 3];
            // The file stores blue, green, red, which is the colour value from its low byte up.
            p[0] = static_cast<uint8_t>(c), p[1] = static_cast<uint8_t>(c >> 8), p[2] = static_cast<uint8_t>(c >> 16);
        }
    std::string path = kwtest::MakeTempDir("ccanim") + "/strip.bmp";
    // The stream is a temporary, so the file is written out and closed before the path is
    // returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<long>(f.size()));
    return path;
}

// Reads the middle of the window as 0xRRGGBB after pending paints, which tells which frame of a
// strip is showing.
uint32_t CentrePixel(HWND hwnd) {
    kwtest::PumpMessages();
    std::vector<uint32_t> px;
    int w, h;
    kwplat::WinReadWindowPixels(hwnd, px, w, h);
    return px[size_t((h / 2) * w + w / 2)] & 0xFFFFFF;
}

TEST_F(Animation, PlaysTheFramesOfAStripAndStopsAfterTheRepeats) {
    // Created at 50 x 50; opening a strip is expected to shrink it to a single frame.
    HWND anim = Child(ANIMATE_CLASSA, 0, 0, 0, 50, 50, 9);
    std::string path = WriteStrip({0xFF0000, 0x00FF00, 0x0000FF});
    ASSERT_TRUE(Animate_Open(anim, path.c_str()));
    RECT r;
    GetClientRect(anim, &r);
    EXPECT_EQ(4, r.right);  // sized to one frame
    EXPECT_EQ(0xFF0000u, CentrePixel(anim));
    g_commands.clear();
    // 0xFFFF as the last frame means play to the end; the range is run through twice.
    ASSERT_TRUE(Animate_Play(anim, 0, 0xFFFF, 2));
    EXPECT_TRUE(SendMessageA(anim, ACM_ISPLAYING, 0, 0));
    ASSERT_EQ(1u, g_commands.size());
    EXPECT_EQ(ACN_START, g_commands[0].second);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 6; ++i) {
        // Each timer message stands for one frame's time, so the test does not wait.
        SendMessageA(anim, WM_TIMER, 1, 0);
        seen.push_back(CentrePixel(anim));
    }
    // Playing starts on red, frame 0. Five ticks give frames 1, 2, 0, 1, 2, which completes both
    // runs; the sixth ends the play and leaves the last frame in place.
    EXPECT_EQ((std::vector<uint32_t>{0x00FF00, 0x0000FF, 0xFF0000, 0x00FF00, 0x0000FF, 0x0000FF}), seen);
    EXPECT_FALSE(SendMessageA(anim, ACM_ISPLAYING, 0, 0));
    EXPECT_EQ(ACN_STOP, g_commands.back().second);
    Animate_Seek(anim, 1);
    EXPECT_EQ(0x00FF00u, CentrePixel(anim));
    EXPECT_FALSE(Animate_Play(anim, 2, 1, 1));  // a reversed range
    // A failed open still closes the strip that was open, which is why the play after it fails.
    EXPECT_FALSE(Animate_Open(anim, (path + ".missing").c_str()));
    EXPECT_FALSE(Animate_Play(anim, 0, 0xFFFF, 1));  // nothing open any more
    DestroyWindow(anim);
}

}  // namespace
