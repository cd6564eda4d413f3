// Command dispatch and menu state on the running frame: the menus identified by their first
// command, the enable and check states of a table of commands against project states, commands
// whose subsystem is missing greyed and reported instead of doing nothing, the failure report
// (a stale kernel error is not shown after a command that worked), New with Shift, the default
// track properties taken from a track through their dialog, and the project file lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/metric.h"
#include "app/shell/cmddispatch.h"
#include "app/shell/dragdrop.h"
#include "app/shell/tests/shellrig.h"
#include "app/shell/trackcmds.h"
#include "app/chrome/dock.h"
#include "app/base/prefs.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmarkers.h"
#include "app/tracklist/pane/tlpane.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/tests/fakeopener.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/menu.h"
#include "platform/resource.h"
#include "platform/winsys.h"

namespace {

using shelltest::Boxes;
using shelltest::RunningShell;

class Commands : public RunningShell {
protected:
    HMENU Popup(int index) { return GetSubMenu(GetMenu(frame_), index); }
    // The menu as it is about to open: its state after the frame prepared it.
    UINT State(int index, UINT id) {
        HMENU popup = Popup(index);
        SendMessageA(frame_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(index, FALSE));
        return GetMenuState(popup, id, MF_BYCOMMAND);
    }
    bool Grey(int index, UINT id) { return (State(index, id) & MF_GRAYED) != 0; }
    bool Checked(int index, UINT id) { return (State(index, id) & MF_CHECKED) != 0; }
};

TEST_F(Commands, TheMenuBarsPopupsAreKnownByTheirFirstCommandAndOthersAreLeftAlone) {
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Frame_IdentifyMenu(Popup(i)), i) << i;
    EXPECT_EQ(Frame_IdentifyMenu(nullptr), -1);
    HMENU other = CreatePopupMenu();
    AppendMenuA(other, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(other, MF_STRING, 12345, "Mine");
    AppendMenuA(other, MF_STRING | MF_GRAYED, 40113, "Exit here");
    EXPECT_EQ(Frame_IdentifyMenu(other), -1);
    SendMessageA(frame_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(other), MAKELPARAM(3, FALSE));
    EXPECT_EQ(GetMenuState(other, 12345, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_NE(GetMenuState(other, 40113, MF_BYCOMMAND) & MF_GRAYED, 0u);
    DestroyMenu(other);
}

TEST_F(Commands, MenuStatesFollowTheProjectAndTheSettings) {
    struct Row {
        const char* when;
        int menu;
        UINT id;
        bool grey;
        bool checked;
    };
    auto check = [&](const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            EXPECT_EQ(Grey(r.menu, r.id), r.grey) << r.when << ": " << r.id;
            EXPECT_EQ(Checked(r.menu, r.id), r.checked) << r.when << ": " << r.id;
        }
    };
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    Undo_Reset(Project_GetUndoStore(p));
    for (const char* name : {"drums", "bass"}) {
        tKWTRACK* t = nullptr;
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name), S_OK);
        Track_SetFlags(t, KWTRACK_FLAG_SELECTED, KWTRACK_FLAG_SELECTED);
    }
    Undo_Reset(Project_GetUndoStore(p));
    check({
        {"fresh", 0, 40112, false, false},  // the project's properties sheet
        {"fresh", 1, 40200, true, false},   // nothing to undo
        {"fresh", 1, 40201, true, false},   // nothing to redo
        {"fresh", 1, 40203, true, false},   // cut: the track view's selection is not there
        {"fresh", 2, 40425, false, true},   // the status bar shows
        {"fresh", 2, 40430, false, true},   // the main toolbar opens at start-up
        {"fresh", 3, 41304, false, false},  // a marker goes in at the cursor
        {"fresh", 3, 51021, false, false},  // the MIDI file reader makes new MIDI tracks
        {"fresh", 5, 40233, false, false},
        {"fresh", 5, 40503, false, true},   // snapping is on by default
        {"fresh", 5, 40504, false, true},   // the default snap flags: the grid only
        {"fresh", 5, 40591, false, false},  // the preferences sheet
        {"fresh", 6, 40909, false, false},
    });
    Command(40234);  // delete the selected tracks
    EXPECT_EQ(Project_GetTrackCount(p), 0);
    check({{"after an edit", 1, 40200, false, false}, {"after an edit", 1, 40201, true, false}});
    Command(40200);
    EXPECT_EQ(Project_GetTrackCount(p), 2);
    check({{"after undo", 1, 40200, true, false}, {"after undo", 1, 40201, false, false}});
    Command(40201);
    EXPECT_EQ(Project_GetTrackCount(p), 0);
    Command(40233);
    Command(40225);
    Command(40503);  // snapping off: grid-only is greyed
    Command(40425);  // the status bar goes
    check({
        {"toggled", 5, 40233, false, true},
        {"toggled", 5, 40225, false, false},  // envelopes follow their events by default
        {"toggled", 5, 40503, false, false},
        {"toggled", 5, 40504, true, true},
        {"toggled", 2, 40425, false, false},
    });
    EXPECT_FALSE(IsWindowVisible(context_->statusBar));
    Command(40504);  // grid-only switches snapping on, and here off the grid-only mode
    check({{"grid and markers", 5, 40503, false, true}, {"grid and markers", 5, 40504, false, false}});
    Command(40504);
    check({{"grid only", 5, 40504, false, true}});
    Command(40425);
    EXPECT_TRUE(IsWindowVisible(context_->statusBar));
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
}

// The envelope visibility menu is made for the buses there are: stale bus items go, one item
// per bus and FX bus comes, each group in a column of its own, checked from the settings.
TEST_F(Commands, TheEnvelopeVisibilityMenuListsTheBusesThereAre) {
    tKWPROJECT* p = Project_GetCurrent();
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 41450, "&Volume");
    AppendMenuA(menu, MF_STRING, 41451, "pan");
    AppendMenuA(menu, MF_STRING, 41448, "old");
    AppendMenuA(menu, MF_STRING, 41449, "old");
    for (UINT id : {41550u, 41551u, 41552u, 41553u, 41575u, 41475u, 41506u}) AppendMenuA(menu, MF_STRING, id, "stale");
    ASSERT_EQ(Frame_IdentifyMenu(menu), 8);
    // Volume shown, pan hidden, bus B shown and bus A hidden; FX 1 hidden, FX 2 shown.
    KwSetMetric(g_app.settings, 10095, 0x21);
    KwSetMetric(g_app.settings, 10096, 0x2);
    SendMessageA(frame_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(8, FALSE));
    // Closed again, the items are plain ones with their texts (open, the menu manager draws them).
    SendMessageA(frame_, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);

    // Without an engine mixer (this rig opens none) there are no buses: the stale items go.
    const LONG buses = std::max<LONG>(0, ProjMixer_GetNumBuses(p));
    const LONG fxBuses = std::max<LONG>(0, Mixer_NumBusTypePorts(4));
    ASSERT_EQ(GetMenuItemCount(menu), 2 + buses + fxBuses);
    EXPECT_TRUE(GetMenuState(menu, 41450, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_FALSE(GetMenuState(menu, 41451, MF_BYCOMMAND) & MF_CHECKED);
    char text[64] = "";
    GetMenuStringA(menu, 41451, text, sizeof text, MF_BYCOMMAND);
    EXPECT_STREQ(text, "&Pan\tP");
    EXPECT_EQ(GetMenuState(menu, 41448, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuState(menu, 41449, MF_BYCOMMAND), static_cast<UINT>(-1));
    for (LONG n = 0; n < buses; ++n) {
        const UINT id = 41550 + static_cast<UINT>(n);
        GetMenuStringA(menu, id, text, sizeof text, MF_BYCOMMAND);
        EXPECT_EQ(std::string(text), std::string("Bus &") + char('A' + n));
        EXPECT_EQ((GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0, n == 1) << n;
        EXPECT_EQ((GetMenuState(menu, id, MF_BYCOMMAND) & MF_MENUBARBREAK) != 0, n == 0) << n;
    }
    for (LONG n = 0; n < fxBuses; ++n) {
        const UINT id = 41475 + static_cast<UINT>(n);
        GetMenuStringA(menu, id, text, sizeof text, MF_BYCOMMAND);
        EXPECT_EQ(std::string(text), n < 9 ? "FX &" + std::to_string(n + 1) : n == 9 ? "FX 1&0" : "FX " + std::to_string(n + 1));
        EXPECT_EQ((GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0, n == 1) << n;
    }
    // Stale items beyond the buses there are have gone.
    if (buses < 26) {
        EXPECT_EQ(GetMenuState(menu, 41575, MF_BYCOMMAND), static_cast<UINT>(-1));
    }
    if (fxBuses < 32) {
        EXPECT_EQ(GetMenuState(menu, 41506, MF_BYCOMMAND), static_cast<UINT>(-1));
    }
    DestroyMenu(menu);
}

// Pictures of the frame with each menu of its menu bar open, as prepared for opening (which
// items are greyed and checked): saved while the menu loop runs, then the menu is left.
std::string g_shot;
bool g_shotSaved = false;
void SaveScreenThenLeave(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    if (HWND popup = FindWindowA("KwMenuPopup", nullptr)) UpdateWindow(popup);
    g_shotSaved = kwtest::SaveScreenPng(g_shot);
    EndMenu();
}

TEST_F(Commands, PicturesOfEveryMenuAsItOpens) {
    const std::string dir = kwtest::ScreenshotDir("menus");
    ShowWindow(frame_, SW_SHOWNORMAL);
    MoveWindow(frame_, 0, 0, 900, 600, TRUE);
    UpdateWindow(frame_);
    HMENU bar = GetMenu(frame_);
    for (int i = 0; i < GetMenuItemCount(bar); ++i) {
        // Under its title on the menu bar, just above the client area.
        POINT at{0, 0};
        ClientToScreen(frame_, &at);
        g_shot = dir + "/trel40_menu_" + std::to_string(i) + ".png";
        g_shotSaved = false;
        SetTimer(frame_, 77, 1, SaveScreenThenLeave);
        TrackPopupMenuEx(GetSubMenu(bar, i), TPM_RETURNCMD, at.x + 4 + 52 * i, at.y, frame_, nullptr);
        kwtest::PumpMessages();
        EXPECT_TRUE(g_shotSaved) << g_shot;
    }
}

TEST_F(Commands, ACommandWithoutItsSubsystemIsReportedNeverSilentlyDropped) {
    EXPECT_TRUE(Cmd_IsSupported(40105));
    EXPECT_TRUE(Cmd_IsSupported(42900));
    EXPECT_TRUE(Cmd_IsSupported(50769));
    // The web pages and the window arrangement, once without a subsystem, are carried out.
    for (UINT id : {50674u, 40908u, 40603u, 40604u, 40605u, 40606u}) EXPECT_TRUE(Cmd_IsSupported(id)) << id;
    // Ids that are no commands of the frame do nothing and show nothing.
    Boxes().clear();
    EXPECT_EQ(Command(12345), 1);
    EXPECT_FALSE(Cmd_IsSupported(12345));
    EXPECT_TRUE(Boxes().empty());
}

// The commands of the track view, its transport and the panes are carried out through the
// frame (menus, toolbar buttons and keys all arrive here), never answered "not implemented".
TEST_F(Commands, TheTrackViewsCommandsReachTheMainView) {
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    tKWPROJECT* p = Project_GetCurrent();
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "drums"), S_OK);
    TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
    shelltest::PumpUntil([] { return true; });
    Boxes().clear();
    // The edit tools, as the toolbar's check group sends them, and the tools menu's radio mark.
    for (UINT id = 40226; id <= 40232; ++id) {
        Command(id);
        EXPECT_EQ(TrackView_GetEditTool(view), static_cast<int>(id - 40226)) << id;
    }
    Command(40226);
    Command(50615);  // the next tool
    EXPECT_NE(TrackView_GetEditTool(view), 0);
    Command(40226);
    // The loop switch and its check in the Options menu.
    const int loop = TrackView_IsLoopOn(view);
    Command(40314);
    EXPECT_NE(TrackView_IsLoopOn(view), loop);
    EXPECT_EQ(Checked(5, 40314), TrackView_IsLoopOn(view) != 0);
    Command(40314);
    // Go to end and back to the start.
    Command(40306);
    Command(40305);
    EXPECT_EQ(view->cursor, 0);
    // The insert/remove envelope items follow the focus track: an audio track has both.
    HMENU envelopes = CreatePopupMenu();
    AppendMenuA(envelopes, MF_STRING, 41650, "&Volume");
    AppendMenuA(envelopes, MF_STRING, 41651, "&Pan");
    ASSERT_EQ(Frame_IdentifyMenu(envelopes), 9);
    auto envelopeGrey = [&] {
        SendMessageA(frame_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(envelopes), MAKELPARAM(9, FALSE));
        return (GetMenuState(envelopes, 41650, MF_BYCOMMAND) & MF_GRAYED) != 0;
    };
    view->focusTrack = -1;
    EXPECT_TRUE(envelopeGrey());
    view->focusTrack = 0;
    EXPECT_FALSE(envelopeGrey());
    DestroyMenu(envelopes);
    // The View menu marks the panes that are open.
    const bool mixerOpen = Frame_FindPane(3) != nullptr;
    EXPECT_EQ(Checked(2, 40413), mixerOpen);
    Command(40413);
    EXPECT_NE(mixerOpen, Frame_FindPane(3) != nullptr);
    EXPECT_EQ(Checked(2, 40413), !mixerOpen);
    // Grid spacing: a quarter note is kept in the settings and checked in its menu.
    Command(40518);
    EXPECT_EQ(Prefs_Get()->setting10045, MarkerBar_GridRows()[8].value);
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
}

// A command whose subsystem is built has its handler, and its item is enabled.
TEST_F(Commands, InsertSoftSynthIsCarriedOutNotGreyed) {
    EXPECT_TRUE(Cmd_IsSupported(50880));
    EXPECT_FALSE(Grey(3, 50880));
}

TEST_F(Commands, AStaleKernelErrorIsNotShownAfterACommandThatWorked) {
    // An earlier operation left a problem behind without showing it.
    KwErrorHandler_DetailsAddString(E_FAIL, "left over from before");
    ASSERT_EQ(KwErrorHandler_GetLastError(), E_FAIL);
    EXPECT_EQ(Command(40233), 1);
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
    // A command that meets a problem tells its own (a page the desktop could not open), not
    // the stale one.
    KwErrorHandler_DetailsAddString(E_OUTOFMEMORY, "left over again");
    FakeOpeners failing({"xdg-open"}, 3);
    Command(50674);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("could not be opened"), std::string::npos) << Boxes()[0];
    EXPECT_EQ(Boxes()[0].find(KwErrorHandler_GetHresultString(E_OUTOFMEMORY)), std::string::npos) << Boxes()[0];
}

TEST_F(Commands, NewWithShiftHeldMakesAProjectWithoutTheSheet) {
    tKWPROJECT* before = Project_GetCurrent();
    SetActiveWindow(frame_);
    kwplat::WinInjectKey(VK_SHIFT, true, 0);
    kwtest::PumpMessages();
    Command(40100);
    kwplat::WinInjectKey(VK_SHIFT, false, 0);
    kwtest::PumpMessages();
    EXPECT_NE(Project_GetCurrent(), nullptr);
    EXPECT_NE(Project_GetCurrent(), before);
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
}

// The dialog's user: ticks the boxes asked for and presses OK (or Cancel).
std::vector<int> g_tick;
bool g_ok = true;
std::vector<std::string> g_seen;
void CALLBACK AnswerDefaults(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = FindWindowA(nullptr, "Set Default Track Properties");
    if (!dialog) return;
    KillTimer(nullptr, timer);
    for (int id : {1135, 1136, 1137, 1138, 1588})
        g_seen.push_back(std::to_string(id) + (IsWindowEnabled(GetDlgItem(dialog, id)) ? " on" : " off"));
    for (int id : g_tick) SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
    SendMessageA(dialog, WM_COMMAND, g_ok ? IDOK : IDCANCEL, 0);
}

TEST_F(Commands, DefaultTrackPropertiesComeFromTheTrackThroughTheDialog) {
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "lead"), S_OK);
    t->volume = 0.25f;
    t->height = 93;
    AppPrefs* prefs = Prefs_Get();
    Prefs_SetDefaults(prefs);
    // Cancel changes nothing.
    g_tick = {1135, 1137};
    g_ok = false;
    SetTimer(nullptr, 0, 20, AnswerDefaults);
    EXPECT_EQ(Cmd_SetDefaultTrackProperties(t), 1);
    EXPECT_EQ(prefs->trackHeight, 46);
    EXPECT_EQ(prefs->defaultTrackChoice, 0u);
    // OK takes the volume and the height, and the choice is remembered.
    g_ok = true;
    g_seen.clear();
    SetTimer(nullptr, 0, 20, AnswerDefaults);
    EXPECT_EQ(Cmd_SetDefaultTrackProperties(t), 1);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"1135 on", "1136 off", "1137 on", "1138 on", "1588 on"}));
    EXPECT_EQ(prefs->trackHeight, 93);
    EXPECT_FLOAT_EQ(prefs->defaultTrackVolume, 0.25f);
    EXPECT_EQ(prefs->defaultTrackChoice, kDefaultsVolume | kDefaultsHeight);
    // The next time the boxes start as chosen; resetting brings back the built-in values.
    g_tick = {1588};
    SetTimer(nullptr, 0, 20, AnswerDefaults);
    Cmd_SetDefaultTrackProperties(t);
    EXPECT_EQ(prefs->trackHeight, 46);
    EXPECT_FLOAT_EQ(prefs->defaultTrackVolume, 0.5f);
    EXPECT_STREQ(prefs->defaultFx[0], "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(prefs->defaultTrackChoice, kDefaultsVolume | kDefaultsHeight);  // the reset is not remembered
    // Track FX: a track without FX gives the null class id in every slot.
    std::snprintf(prefs->defaultFx[2], sizeof prefs->defaultFx[2], "%s", "{12345678-0000-0000-0000-000000000000}");
    Cmd_ApplyDefaultTrackChoice(t, kDefaultsTrackFx);
    for (const char* slot : prefs->defaultFx) EXPECT_STREQ(slot, "{00000000-0000-0000-0000-000000000000}");
    // A MIDI track offers only its height.
    tKWTRACK* m = nullptr;
    ASSERT_EQ(Project_CreateTrack(&m, p, KWTRACK_MIDI, -1, "keys"), S_OK);
    g_tick = {};
    g_seen.clear();
    SetTimer(nullptr, 0, 20, AnswerDefaults);
    Cmd_SetDefaultTrackProperties(m);
    EXPECT_EQ(g_seen, (std::vector<std::string>{"1135 off", "1136 off", "1137 on", "1138 off", "1588 on"}));
    Prefs_SetDefaults(prefs);
}

// The save dialog's user: types the name asked for and saves; counts the dialogs it saw.
std::string g_saveName;
int g_saveDialogs = 0;
void CALLBACK AnswerSaveAs(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = FindWindowA("#32770", nullptr);
    if (!dialog || !GetDlgItem(dialog, 0x480)) return;
    KillTimer(nullptr, timer);
    ++g_saveDialogs;
    SetDlgItemTextA(dialog, 0x480, g_saveName.c_str());
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
}

TEST_F(Commands, SaveAsNamesTheProjectAndTheNextSaveKeepsThatName) {
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->untitled);
    g_saveName = kwtest::MakeTempDir("saveas") + "/Groove.trd";
    g_saveDialogs = 0;
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "drums"), S_OK);
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, AnswerSaveAs);
    Command(40104);
    KillTimer(nullptr, timer);
    BgOps_WaitUntilIdle();
    shelltest::PumpUntil([&] { return !p->untitled; });
    EXPECT_EQ(g_saveDialogs, 1);
    ASSERT_EQ(GetFileAttributesA(g_saveName.c_str()) != INVALID_FILE_ATTRIBUTES, true);
    EXPECT_FALSE(p->untitled);
    EXPECT_STREQ(Project_GetFileName(p), g_saveName.c_str());
    EXPECT_FALSE(Project_IsModified(p));
    char title[300] = "";
    GetWindowTextA(frame_, title, sizeof title);
    EXPECT_STREQ(title, "Groove.trd - Vantorel TREL Pro");
    // An edit, then Save: written to the same file, with no dialog.
    DeleteFileA(g_saveName.c_str());
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "bass"), S_OK);
    const UINT_PTR again = SetTimer(nullptr, 0, 20, AnswerSaveAs);
    Command(40103);
    KillTimer(nullptr, again);
    BgOps_WaitUntilIdle();
    shelltest::PumpUntil([&] { return !Project_IsModified(p); });
    EXPECT_EQ(g_saveDialogs, 1);
    EXPECT_NE(GetFileAttributesA(g_saveName.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(Project_IsModified(p));
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
}

// Without a MIDI file reader the new MIDI track cannot be made: the item is grey, and when
// the command arrives anyway it fails without leaving its empty file behind.
TEST_F(Commands, InsertMidiTrackWithoutItsReaderLeavesNoFile) {
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    const std::string folder = kwtest::MakeTempDir("midi") + "/";
    Project_SetRecordFolder(p, folder.c_str());
    Media_SetMidiFileReader(nullptr);
    EXPECT_TRUE(Grey(3, 51021));
    Command(51021, 1);
    Midi_InstallServices();  // the reader back, as the program has it
    EXPECT_EQ(Project_GetTrackCount(p), 0);
    WIN32_FIND_DATAA fd{};
    HANDLE find = FindFirstFileA((folder + "*").c_str(), &fd);
    std::vector<std::string> left;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (std::string(fd.cFileName) != "." && std::string(fd.cFileName) != "..") left.push_back(fd.cFileName);
        } while (FindNextFileA(find, &fd));
        FindClose(find);
    }
    EXPECT_TRUE(left.empty()) << left[0];
}

// Help > Contents opens the program's own help page beside it with the desktop's opener; with
// no opener it says where the help is.
TEST_F(Commands, HelpContentsOpensTheProgramsHelpOrSaysWhereItIs) {
    char module[MAX_PATH * 4] = "";
    GetModuleFileNameA(nullptr, module, sizeof module);
    const std::string page = std::string(module) + ".html";
    {
        FakeOpeners fake({"xdg-open"});
        EXPECT_EQ(Command(40900), 1);
        const auto calls = fake.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (std::vector<std::string>{"xdg-open", page}));
        EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
    }
    {
        FakeOpeners none({});
        Command(40900);
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_NE(Boxes()[0].find(page), std::string::npos) << Boxes()[0];
    }
}

TEST(ProjectFileLock, KeepsOthersFromWritingUntilItIsReleased) {
    const std::string dir = kwtest::MakeTempDir("lock");
    const std::string path = dir + "/song.trd";
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    EXPECT_EQ(App_ReleaseProjectFileLock(), 0);  // none yet
    App_TakeProjectFileLock((dir + "/missing.trd").c_str());
    EXPECT_EQ(App_ReleaseProjectFileLock(), 0);  // a missing file is not locked
    App_TakeProjectFileLock(path.c_str());
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    EXPECT_NE(App_ReleaseProjectFileLock(), 0);
    writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
}

}  // namespace
