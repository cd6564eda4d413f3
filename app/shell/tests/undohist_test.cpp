// The undo history on the running frame: the Edit menu's texts and states, the drop-down list
// that works like a menu (the fifth item undoes five steps in one job), a step that changes
// tracks while the transport plays (served in a UI step, then resumed from the same step),
// undo all over 200 records, the clear question's file sizes beyond 4 GB, and the drop-down's
// screenshot.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/shell/tests/shellrig.h"
#include "app/chrome/toolbars.h"
#include "app/shell/undohist.h"
#include "app/tracklist/props/eventedits.h"
#include "kernel/foundation/langres.h"
#include "platform/commctrl.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/menu.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using shelltest::Boxes;
using shelltest::PumpUntil;
using shelltest::RunningShell;

class History : public RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        p_ = Project_GetCurrent();
        ASSERT_NE(p_, nullptr);
        ASSERT_EQ(Project_CreateTrack(&track_, p_, KWTRACK_AUDIO, -1, "Track"), S_OK);
        store_ = Project_GetUndoStore(p_);
        Undo_Reset(store_);
    }
    void TearDown() override {
        Undo_SetTransportQuery(nullptr);
        RunningShell::TearDown();
    }
    // One recorded edit per name: the track is renamed to it (the step takes its action's name,
    // action 1's "Marker Name Change").
    void Edit(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            ASSERT_EQ(Undo_Begin(p_, 1, name.c_str()), S_OK);
            ASSERT_EQ(Undo_SaveTrack(p_, track_, KWUNDO_TRACKHEADER, FALSE), S_OK);
            Track_SetName(p_, track_, name.c_str());
            Undo_SetChanged(p_);
            ASSERT_EQ(Undo_End(p_, FALSE), S_OK);
        }
    }
    void EditMany(int n) {
        std::vector<std::string> names;
        for (int i = 1; i <= n; ++i) names.push_back("Rename " + std::to_string(i));
        Edit(names);
    }
    std::string TrackName() {
        tKWTRACK* t = Project_GetTrack(p_, 0);
        return t && t->name ? t->name : "";
    }
    DWORD Undos() { return Undo_GetRecordCount(&store_->undo); }
    DWORD Redos() { return Undo_GetRecordCount(&store_->redo); }
    bool WaitIdle() { return PumpUntil([] { return !BgOps_IsBusy(); }); }

    tKWPROJECT* p_ = nullptr;
    tKWTRACK* track_ = nullptr;
    tKWUNDOSTORE* store_ = nullptr;
};

struct MenuItem {
    std::string text;
    bool grey;
};

MenuItem Item(HMENU menu, UINT id) {
    char text[256] = "";
    GetMenuStringA(menu, id, text, sizeof text, MF_BYCOMMAND);
    return {text, (GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0};
}

// With nothing to undo the item reads "Can't Undo" with its shortcut right-aligned (the tab is
// character 8) and is greyed, and undo all with it; clear is greyed only when redo is empty too.
TEST_F(History, TheEditMenuNamesTheActionsAndGreysWhatCannotRun) {
    HMENU menu = CreatePopupMenu();
    for (UINT id : {40200u, 40201u, 41403u, 41404u}) AppendMenuA(menu, MF_STRING, id, "item");
    auto refresh = [&] { UndoHist_UpdateMenu(menu); };
    struct Row {
        const char* when;
        UINT id;
        const char* text;  // null: not checked
        bool grey;
    };
    auto check = [&](const std::vector<Row>& rows) {
        refresh();
        for (const Row& r : rows) {
            const MenuItem item = Item(menu, r.id);
            if (r.text) {
                EXPECT_EQ(item.text, r.text) << r.when << ": " << r.id;
            }
            EXPECT_EQ(item.grey, r.grey) << r.when << ": " << r.id;
        }
    };
    check({{"empty", 40200, "Can't &Undo\bCtrl+Z", true},
           {"empty", 40201, "Can't &Redo\bCtrl+Shift+Z", true},
           {"empty", 41403, nullptr, true},
           {"empty", 41404, nullptr, true}});
    Edit({"Rename Drums", "Rename Bass"});
    check({{"two edits", 40200, "&Undo Marker Name Change\bCtrl+Z", false},
           {"two edits", 40201, "Can't &Redo\bCtrl+Shift+Z", true},
           {"two edits", 41403, nullptr, false},
           {"two edits", 41404, nullptr, false}});
    Command(41403);
    ASSERT_TRUE(WaitIdle());
    check({{"all undone", 40200, "Can't &Undo\bCtrl+Z", true},
           {"all undone", 40201, "&Redo Marker Name Change\bCtrl+Shift+Z", false},
           {"all undone", 41403, nullptr, true},
           {"all undone", 41404, nullptr, false}});
    EXPECT_EQ(TrackName(), "Track");
    EXPECT_TRUE(Boxes().empty());
    DestroyMenu(menu);
}

// What the worker's job shows while it performs a step, read from inside the step.
struct Seen {
    std::vector<std::string> texts;
    std::vector<DWORD> requests;
    std::vector<bool> writing;
    BOOL playing = FALSE;
    tKWPROJECT* project = nullptr;
    tKWUNDOSTORE* store = nullptr;
};
Seen g_seen;

BOOL WatchStep() {
    BackgroundJob* running = nullptr;
    BgOps_GetStatus(&running, nullptr, nullptr, nullptr, nullptr);
    if (running && running->text) {
        char text[256] = "";
        running->text(running, text, sizeof text);
        g_seen.texts.emplace_back(text);
    }
    g_seen.requests.push_back(g_seen.store->undo.requests);
    g_seen.writing.push_back(Project_IsWritingThread(g_seen.project));
    return g_seen.playing;
}

// Drives the drop-down from inside its modal loop: the pointer goes over item `index`, and the
// button comes up there.
int g_pick = 0;
std::string g_dropText;
void CALLBACK PickItem(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = UndoHist_GetDropDown();
    if (!dialog) return;
    KillTimer(nullptr, id);
    HWND list = GetDlgItem(dialog, kIdHistoryList);
    const int height = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 1));
    SendMessageA(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, g_pick * height + height / 2));
    char text[128] = "";
    GetDlgItemTextA(dialog, kIdHistoryText, text, sizeof text);
    g_dropText = text;
    SendMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(5, g_pick * height + height / 2));
}

TEST_F(History, TheFifthItemOfTheListUndoesFiveStepsInOneJob) {
    EditMany(7);
    EventProps_EditGuard = FALSE;
    g_seen = Seen{};
    g_seen.project = p_;
    g_seen.store = store_;
    Undo_SetTransportQuery(WatchStep);
    g_pick = 4;
    SetTimer(nullptr, 0, 10, PickItem);
    RECT button{100, 40, 124, 64};
    UndoHist_ShowDropDown(40200, &button);
    EXPECT_EQ(g_dropText, "Undo 5 Actions");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Undos(), 2u);
    EXPECT_EQ(Redos(), 5u);
    EXPECT_EQ(TrackName(), "Rename 2");
    // One job: its text counts the steps of five, naming each step's record.
    ASSERT_EQ(g_seen.texts.size(), 5u);
    EXPECT_EQ(g_seen.texts[0], "Undoing Marker Name Change (1 of 5)");
    EXPECT_EQ(g_seen.texts[4], "Undoing Marker Name Change (5 of 5)");
    // Each step runs with the project's writer lock held by the job.
    for (bool writing : g_seen.writing) EXPECT_TRUE(writing);
    EXPECT_EQ(UndoHist_GetDropDown(), nullptr);
    EXPECT_EQ(g_app.flags & kAppHistoryJob, 0u);
    EXPECT_EQ(MediaBusyCount, 0);
    // The property pages' setters write nothing until their next filling clears the guard.
    EXPECT_TRUE(EventProps_EditGuard);
    EventProps_EditGuard = FALSE;
}

// A step that changes tracks while the transport plays is refused by the store until the
// transport was suspended in a UI step; the job then goes on from the same step and the
// transport is resumed at the end.
TEST_F(History, ATrackStepWhilePlayingSuspendsTheTransportAndGoesOn) {
    EditMany(3);
    g_seen = Seen{};
    g_seen.project = p_;
    g_seen.store = store_;
    g_seen.playing = TRUE;
    Undo_SetTransportQuery(WatchStep);
    ASSERT_EQ(UndoHist_QueueSteps(p_, 40200, 2), S_OK);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Undos(), 1u);
    EXPECT_EQ(Redos(), 2u);
    EXPECT_EQ(TrackName(), "Rename 1");
    // First asked without the transport dealt with, then twice with it suspended.
    ASSERT_EQ(g_seen.requests.size(), 3u);
    constexpr DWORD kTransport = KWUNDOREQ_STOP | KWUNDOREQ_SUSPEND | KWUNDOREQ_SUSPENDED;
    EXPECT_EQ(g_seen.requests[0] & kTransport, 0u);
    EXPECT_EQ(g_seen.requests[1] & kTransport, KWUNDOREQ_SUSPENDED);
    EXPECT_EQ(g_seen.requests[2] & kTransport, KWUNDOREQ_SUSPENDED);
    EXPECT_EQ(g_seen.texts[1], "Undoing Marker Name Change (1 of 2)");  // resumed at the same step
    EXPECT_EQ(store_->undo.requests & (KWUNDOREQ_SUSPEND | KWUNDOREQ_SUSPENDED), 0u);  // resumed
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
}

TEST_F(History, UndoAllPerformsTwoHundredSteps) {
    EditMany(200);
    ASSERT_EQ(Undos(), 200u);
    Command(41403);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Undos(), 0u);
    EXPECT_EQ(Redos(), 200u);
    EXPECT_EQ(TrackName(), "Track");
    // Redo with a step count carried in the command's high word.
    Command(40201, 150);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Redos(), 50u);
    EXPECT_EQ(TrackName(), "Rename 150");
}

// The clear question shows each history file's size from its full 64-bit size: a file of
// 5 GB is not taken for 1 GB.
TEST_F(History, HistoryFileSizesBeyondFourGigabytesAreShownWhole) {
    const std::string path = kwtest::TestRoot() + "/bighistory.tmp";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const long long size = 5LL << 30;
    ASSERT_EQ(fseeko(f, size - 1, SEEK_SET), 0);
    std::fputc(0, f);
    std::fclose(f);
    EXPECT_EQ(UndoHist_FileSizeKB(path.c_str()), size >> 10);
    EXPECT_EQ(UndoHist_FileSizeKB((path + ".missing").c_str()), -1);
    std::remove(path.c_str());

    // The question, answered No (its default): the history stays.
    Edit({"Rename A"});
    Command(41404);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("Space used by undo:"), std::string::npos);
    EXPECT_EQ(Undos(), 1u);
    Undo_Reset(store_);
    Command(41404);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1], "The edit history is already empty.");
}

// The list follows the pointer like a menu; keys move the caret within the items.
TEST_F(History, TheListSelectsEverythingAboveTheCaret) {
    EditMany(4);
    HWND dialog = KwCreateDialogParam(g_app.lang, MAKEINTRESOURCEA(kDlgHistoryDropDown), frame_,
                                      UndoHist_DropDownProc, 40200);
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, kIdHistoryList);
    auto text = [&] {
        char t[128] = "";
        GetDlgItemTextA(dialog, kIdHistoryText, t, sizeof t);
        return std::string(t);
    };
    auto selected = [&] {
        std::string marks;
        for (int i = 0; i < 4; ++i) marks += SendMessageA(list, LB_GETSEL, i, 0) > 0 ? '1' : '0';
        return marks;
    };
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 4);
    char first[128] = "";
    SendMessageA(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first));
    EXPECT_STREQ(first, "Marker Name Change");
    EXPECT_EQ(text(), "Undo 1 Action");
    EXPECT_EQ(selected(), "1000");
    struct Key {
        WPARAM key;
        const char* marks;
        const char* text;
    };
    for (const Key& k : {Key{VK_DOWN, "1100", "Undo 2 Actions"}, Key{VK_RIGHT, "1110", "Undo 3 Actions"},
                         Key{VK_DOWN, "1111", "Undo 4 Actions"}, Key{VK_DOWN, "1111", "Undo 4 Actions"},
                         Key{VK_UP, "1110", "Undo 3 Actions"}, Key{VK_LEFT, "1100", "Undo 2 Actions"},
                         Key{VK_UP, "1000", "Undo 1 Action"}, Key{VK_UP, "1000", "Undo 1 Action"}}) {
        SendMessageA(list, WM_KEYDOWN, k.key, 0);
        EXPECT_EQ(selected(), k.marks) << k.key;
        EXPECT_EQ(text(), k.text) << k.key;
    }
    const int height = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    SendMessageA(list, WM_MOUSEMOVE, 0, MAKELPARAM(3, 2 * height + 1));
    EXPECT_EQ(selected(), "1110");
    EXPECT_EQ(text(), "Undo 3 Actions");
    DestroyWindow(dialog);
    EXPECT_EQ(UndoHist_GetDropDown(), nullptr);
}

// The screenshot: the Undo button's list open over the frame with three actions chosen.
void CALLBACK ShootDropDown(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dialog = UndoHist_GetDropDown();
    if (!dialog) return;
    KillTimer(nullptr, id);
    HWND list = GetDlgItem(dialog, kIdHistoryList);
    const int height = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
    SendMessageA(list, WM_MOUSEMOVE, 0, MAKELPARAM(5, 2 * height + height / 2));
    char text[128] = "";
    GetDlgItemTextA(dialog, kIdHistoryText, text, sizeof text);
    g_dropText = text;
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveScreenPng(kwtest::ScreenshotDir("app_shell") + "/trel40_undo_dropdown.png"));
    SendMessageA(list, WM_KEYDOWN, VK_ESCAPE, 0);
}

TEST_F(History, ScreenshotOfTheUndoDropDown) {
    SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER);
    Edit({"Add Track", "Rename Track", "Move Event", "Volume Change", "Paste"});
    kwtest::PumpMessages();
    RECT button{180, 52, 204, 76};
    if (HWND toolbar = Toolbar_PaneToolbar(Toolbar_MainPane())) {
        const LRESULT index = SendMessageA(toolbar, TB_COMMANDTOINDEX, 40200, 0);
        if (index >= 0 && SendMessageA(toolbar, TB_GETITEMRECT, static_cast<WPARAM>(index),
                                       reinterpret_cast<LPARAM>(&button))) {
            MapWindowPoints(toolbar, nullptr, reinterpret_cast<POINT*>(&button), 2);
        }
    }
    g_dropText.clear();
    SetTimer(nullptr, 0, 10, ShootDropDown);
    UndoHist_ShowDropDown(40200, &button);
    EXPECT_EQ(g_dropText, "Undo 3 Actions");
    EXPECT_EQ(Undos(), 5u);  // cancelled: nothing undone
    ASSERT_TRUE(WaitIdle());
}

}  // namespace
