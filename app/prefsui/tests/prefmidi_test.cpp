// The MIDI page over test driver ports: enable flags, thru links read from and written to the
// ports, the thru menus, Restore all defaults, and more ports than the record has room for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/prefsui/midiportprefs.h"
#include "app/prefsui/prefspages.h"
#include "app/prefsui/tests/midifakeports.h"
#include "app/prefsui/tests/sheetfixture.h"
#include "testing/testenv.h"

using namespace prefstest;

namespace {

// The ports that TestPorts hands out. SetUp aims it at the fixture's own three and three; a test
// may aim it elsewhere before the page opens.
Ports* g_ports = nullptr;
// Adds one reference to every port in the list, which passes to the caller. Without it, a caller
// that releases its ports would use up references the fixture still counts on.
PrefsMidiPortList TestPorts() {
    PrefsMidiPortList list = g_ports->List();
    for (auto* p : list.outs) p->AddRef();
    for (auto* p : list.ins) p->AddRef();
    return list;
}

std::vector<std::string> g_menu;  // the items of the last menu
// The command id that RecordMenu answers with; 0 is what a menu closed without a choice returns.
UINT g_choice = 0;
int g_menus = 0;
// Takes the place of the popup menu, which would wait for a user. It notes the items by position,
// with a leading "*" for a checked one, and returns g_choice at once. Each call replaces the items
// of the call before.
UINT RecordMenu(HMENU menu, POINT, HWND) {
    ++g_menus;
    g_menu.clear();
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        char text[128] = {};
        GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        const bool checked = (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED) != 0;
        g_menu.push_back(std::string(checked ? "*" : "") + text);
    }
    return g_choice;
}

int g_reopens = 0, g_setups = 0;

// SetUp swaps the port source and the menu for the test's own before a page is opened, and
// TearDown puts both back before the base fixture is torn down. All ports start enabled.
struct MidiPage : SheetFixture {
    Ports ports{3, 3};
    decltype(Prefs_GetMidiPortList) savedSource = nullptr;
    decltype(Prefs_TrackMidiMenu) savedMenu = nullptr;
    void SetUp() override {
        SheetFixture::SetUp();
        g_ports = &ports;
        savedSource = Prefs_GetMidiPortList;
        savedMenu = Prefs_TrackMidiMenu;
        Prefs_GetMidiPortList = TestPorts;
        Prefs_TrackMidiMenu = RecordMenu;
        // These counters outlive a test, so each test starts them at 0.
        g_menus = g_reopens = g_setups = 0;
        g_choice = 0;
        tKWPREFSAPPLYHOOKS hooks{};
        // The conditional picks which counter goes up: g_reopens when only a reopening is asked
        // for, g_setups otherwise.
        hooks.reconfigureMixer = [](BOOL reopenOnly, DWORD) { ++(reopenOnly ? g_reopens : g_setups); };
        Prefs_InstallApplyHooks(&hooks);
        for (int i = 0; i < 3; ++i) {
            // The inputs get ids that differ in their first member: 0x100, 0x101 and 0x102.
            ports.ins[static_cast<size_t>(i)]->id = GUID{static_cast<DWORD>(0x100 + i), 0, 0, {1}};
            live.midiOutputEnabled[i] = live.midiInputEnabled[i] = 1;
        }
    }
    void TearDown() override {
        Prefs_GetMidiPortList = savedSource;
        Prefs_TrackMidiMenu = savedMenu;
        Prefs_InstallApplyHooks(nullptr);
        SheetFixture::TearDown();
    }
};

HWND List(int id) {
    return GetDlgItem(Page(), id);
}
// Builds the notification a list view sends its parent on a right click. It is sent, not posted,
// so a menu it opens has been recorded on return. Column 0 is the port's own, column 1 its thru
// link.
void RightClick(int listId, int row, int sub) {
    NMITEMACTIVATE n{};
    n.hdr.hwndFrom = List(listId);
    n.hdr.idFrom = static_cast<UINT_PTR>(listId);
    n.hdr.code = NM_RCLICK;
    n.iItem = row;
    n.iSubItem = sub;
    SendMessageA(Page(), WM_NOTIFY, static_cast<WPARAM>(listId), reinterpret_cast<LPARAM>(&n));
}

TEST_F(MidiPage, UncheckingAnInputRemovesEveryLinkToItAndTheApplyWritesThePorts) {
    for (auto* out : ports.outs) out->thru = ports.ins[1];  // one input feeds three outputs
    std::string inputShown, outputShown, afterOut0, afterOut2;
    Run(kPrefsPageMidi, {[&] {
                             inputShown = RowText(List(kPrefsIdMidiInputs), 1, 1);
                             outputShown = RowText(List(kPrefsIdMidiOutputs), 2, 1);
                             // The output rows are read in the same step, so they must lose the
                             // link as soon as the input is unchecked, without waiting for OK.
                             SetChecked(List(kPrefsIdMidiInputs), 1, false);
                             afterOut0 = RowText(List(kPrefsIdMidiOutputs), 0, 1);
                             afterOut2 = RowText(List(kPrefsIdMidiOutputs), 2, 1);
                         },
                         [] { Press(PSBTN_OK); }});
    // An input that feeds several outputs shows the first one followed by dots.
    EXPECT_EQ(inputShown, "Out 0...");
    EXPECT_EQ(outputShown, "In\\1");
    EXPECT_EQ(afterOut0, "None");
    EXPECT_EQ(afterOut2, "None");
    EXPECT_EQ(live.midiInputEnabled[1], 0);
    for (auto* out : ports.outs) EXPECT_EQ(out->thru, nullptr);
    EXPECT_EQ(g_reopens, 1);  // only ports changed: the device is reopened
    EXPECT_EQ(g_setups, 0);
}

TEST_F(MidiPage, TheThruMenuOffersEnabledInputsAndADisabledRowHasNone) {
    live.midiInputEnabled[0] = 0;
    live.midiOutputEnabled[2] = 0;
    std::vector<std::string> outputMenu, inputMenu;
    int menusOnDisabled = -1;
    Run(kPrefsPageMidi, {[&] {
                             RightClick(kPrefsIdMidiOutputs, 2, 1);  // disabled output
                             RightClick(kPrefsIdMidiInputs, 0, 1);   // disabled input
                             RightClick(kPrefsIdMidiOutputs, 1, 0);  // the port's own column
                             // Saved before the menus that are meant to open, so one menu from the
                             // three clicks above would make it more than 0.
                             menusOnDisabled = g_menus;
                             g_choice = 1280 + 2;  // the third input
                             RightClick(kPrefsIdMidiOutputs, 1, 1);
                             // Copied right away, because the next menu clears g_menu.
                             outputMenu = g_menu;
                             // With 0 the input's menu is only looked at and changes no link; the
                             // one just made must survive to OK.
                             g_choice = 0;
                             RightClick(kPrefsIdMidiInputs, 2, 1);
                             inputMenu = g_menu;
                         },
                         [] { Press(PSBTN_OK); }});
    EXPECT_EQ(menusOnDisabled, 0);
    // "None" is still checked because the items are recorded before the choice is returned. Input
    // 0 is disabled and left out, yet the others keep their numbers: Device 2 is In\1, as labels
    // count from 1 and port names from 0.
    EXPECT_EQ(outputMenu, (std::vector<std::string>{"*None", "Device &2  (In\\1)", "Device &3  (In\\2)"}));
    // The star shows that the link made from the output's side is already known on the input's
    // side before OK. Output 2 is disabled and not offered.
    EXPECT_EQ(inputMenu, (std::vector<std::string>{"Device &1  (Out 0)", "*Device &2  (Out 1)"}));
    EXPECT_EQ(ports.outs[1]->thru, ports.ins[2]);
    EXPECT_EQ(ports.outs[0]->thru, nullptr);
}

// SetUp enabled all six ports, and one link is added here, so both the flags and the link have
// something to lose.
TEST_F(MidiPage, RestoreAllDefaultsDisablesEveryPortAndLink) {
    ports.outs[0]->thru = ports.ins[0];
    Run(kPrefsPageMidi, {[&] {
                             SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(kPrefsIdDefaults, BN_CLICKED), 0);
                         },
                         [] { Press(PSBTN_OK); }});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(live.midiOutputEnabled[i], 0);
        EXPECT_EQ(live.midiInputEnabled[i], 0);
    }
    EXPECT_EQ(ports.outs[0]->thru, nullptr);
}

// Of 130 ports of each kind only 128 are listed. Checking row 127, the last one, shows that the
// record's last entry is still written.
TEST_F(MidiPage, OnlyTheRecordsEntriesAreListed) {
    Ports many(130, 130);
    g_ports = &many;
    LRESULT outs = 0, ins = 0;
    Run(kPrefsPageMidi, {[&] {
                             outs = SendMessageA(List(kPrefsIdMidiOutputs), LVM_GETITEMCOUNT, 0, 0);
                             ins = SendMessageA(List(kPrefsIdMidiInputs), LVM_GETITEMCOUNT, 0, 0);
                             SetChecked(List(kPrefsIdMidiOutputs), 127, true);
                         },
                         [] { Press(PSBTN_OK); }});
    EXPECT_EQ(outs, 128);
    EXPECT_EQ(ins, 128);
    EXPECT_EQ(live.midiOutputEnabled[127], 1);
    // The local ports end with this test, so the pointer must not stay on them.
    g_ports = &ports;
}

// A picture of the page with three ports of each kind, one input feeding two outputs.
TEST_F(MidiPage, PictureOfThePage) {
    // The old owner window is destroyed first because its handle is overwritten by that of the
    // larger one.
    DestroyWindow(owner);
    owner = ctltest::MakeParent(1280, 800);
    live.midiInputEnabled[2] = 0;
    ports.outs[0]->thru = ports.outs[1]->thru = ports.ins[1];
    bool saved = false;
    Run(kPrefsPageMidi, {[&] {
                             // Has the sheet paint what is still pending before the picture is
                             // taken.
                             UpdateWindow(Sheet());
                             saved = kwtest::SaveScreenPng(kwtest::ScreenshotDir("app_prefsui") + "/prefs_midi.png");
                         },
                         [] { Press(PSBTN_CANCEL); }});
    EXPECT_TRUE(saved);
}

}  // namespace
