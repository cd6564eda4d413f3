// The Sync page and its Advanced sheet over fake MIDI ports and a fake transport: the lists
// offer only ports enabled on the MIDI page, typed times land on whole frames, running sync
// pauses while the page is open, and a port disabled on the MIDI page resets its group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/prefsui/midiportprefs.h"
#include "app/prefsui/prefspages.h"
#include "app/prefsui/tests/midifakeports.h"
#include "app/prefsui/tests/sheetfixture.h"
#include "kernel/controls/kwcontrols.h"
#include "platform/controls.h"
#include "testing/testenv.h"

using namespace prefstest;

namespace {

// Hook calls in the order they came. The unnamed namespace keeps this apart from the variable of
// the same name in prefsheet_test.cpp.
std::vector<std::string> g_calls;
// What the syncStatus hook reports. Zero means no sync is running; a test that wants running sync
// sets it before opening the page.
DWORD g_status = 0;
// Lets the port source below, a plain function pointer that can't capture, reach the current
// fixture's ports. SetUp sets it anew for each test, and it is valid only as long as that fixture.
Ports* g_syncPorts = nullptr;

// Returns at most 63 characters; longer text is cut. The zeroed buffer gives an empty string when
// nothing could be read.
std::string Text(HWND page, int id) {
    char text[64] = {};
    GetDlgItemTextA(page, id, text, sizeof text);
    return text;
}
// CB_GETLBTEXT takes no buffer size, so the entries must fit 64 bytes with their terminator. A
// missing control or an error gives a count of zero or less, and the result is then an empty list.
std::vector<std::string> Items(HWND page, int id) {
    std::vector<std::string> out;
    const LRESULT n = SendDlgItemMessageA(page, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char text[64] = {};
        SendDlgItemMessageA(page, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        out.push_back(text);
    }
    return out;
}
// CB_SETCURSEL does not notify the parent, so the page would not learn of the choice;
// CBN_SELCHANGE is therefore sent by hand. The item is a position in the list, where 0 is
// "(None)", and not a port number.
void Choose(HWND page, int id, int item) {
    SendDlgItemMessageA(page, id, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

// Replaces two global things for the length of a test: the function that lists MIDI ports and the
// table of apply hooks. The tests then read back the calls from g_calls and the stored settings
// from the live record.
struct SyncPage : SheetFixture {
    Ports ports{2, 2};
    PrefsMidiPortList (*savedSource)() = nullptr;

    void SetUp() override {
        // The base is set up first and torn down last, so the sheet fixture exists for as long as
        // the fake ports and hooks are installed.
        SheetFixture::SetUp();
        g_calls.clear();
        g_status = 0;
        g_syncPorts = &ports;
        // Kept so that TearDown can put the real source back; it must be saved before the next
        // line overwrites it.
        savedSource = Prefs_GetMidiPortList;
        Prefs_GetMidiPortList = [] {
            PrefsMidiPortList list = g_syncPorts->List();
            // Adds one reference per port in the returned list, so that a receiver releasing them
            // does not use up the references the fixture's own ports rely on.
            for (auto* p : list.outs) p->AddRef();
            for (auto* p : list.ins) p->AddRef();
            return list;
        };
        // Only the hooks that sync needs are filled in; the others stay null.
        tKWPREFSAPPLYHOOKS hooks{};
        hooks.applySync = [] { g_calls.push_back("apply"); };
        hooks.syncStatus = [] { return g_status; };
        hooks.toggleExternalSync = []() -> HRESULT {
            g_calls.push_back("toggle");
            return S_OK;
        };
        // Direction and kind go into one string, so a request to stop kind 2 is recorded as "off
        // 2". enableExternalSync below puts "chase" in front to keep the two kinds of call apart.
        hooks.syncRequest = [](BOOL on, DWORD kind) -> HRESULT {
            g_calls.push_back(std::string(on ? "on " : "off ") + std::to_string(kind));
            return S_OK;
        };
        // This hook and the next one always succeed and are not recorded, so the exact call lists
        // in the tests contain only actions.
        hooks.canSync = [](DWORD) -> HRESULT { return S_OK; };
        hooks.syncOutputState = [](DWORD) -> HRESULT { return S_OK; };
        hooks.enableExternalSync = [](BOOL on, DWORD kind) -> HRESULT {
            g_calls.push_back(std::string(on ? "chase on " : "chase off ") + std::to_string(kind));
            return S_OK;
        };
        Prefs_InstallApplyHooks(&hooks);
    }
    void TearDown() override {
        Prefs_GetMidiPortList = savedSource;
        Prefs_InstallApplyHooks(nullptr);
        SheetFixture::TearDown();
    }
};

// The fake system does have two inputs and two outputs. They are missing from the lists because
// none is enabled in the live record.
TEST_F(SyncPage, WithoutEnabledPortsEveryListOffersOnlyNone) {
    std::vector<std::string> in, out, clock, outRate, inRate;
    // Start as TRUE, so the checks for disabled controls can't pass without the step having run.
    bool advanced = true, outRateOn = true, inRateOn = true;
    Run(kPrefsPageSync, {[&] {
        HWND page = Page();
        in = Items(page, kPrefsIdSyncMtcIn);
        out = Items(page, kPrefsIdSyncMtcOut);
        clock = Items(page, kPrefsIdSyncClock);
        outRate = Items(page, kPrefsIdSyncMtcOutRate);
        inRate = Items(page, kPrefsIdSyncMtcInRate);
        advanced = IsWindowEnabled(GetDlgItem(page, kPrefsIdSyncAdvanced));
        outRateOn = IsWindowEnabled(GetDlgItem(page, kPrefsIdSyncMtcOutRate));
        inRateOn = IsWindowEnabled(GetDlgItem(page, kPrefsIdSyncMtcInRate));
    }});
    const std::vector<std::string> none{"(None)"};
    EXPECT_EQ(in, none);
    EXPECT_EQ(out, none);
    EXPECT_EQ(clock, none);
    EXPECT_EQ(outRate, none);
    // With no port chosen the two rate lists differ: the output's shows "(None)", the input's has
    // no entries at all.
    EXPECT_TRUE(inRate.empty());
    EXPECT_FALSE(advanced);
    EXPECT_FALSE(outRateOn);
    EXPECT_FALSE(inRateOn);
}

TEST_F(SyncPage, ChoosingTheFirstInputStoresItsPortAndResetsTheMasterClock) {
    // Of the inputs only the second is enabled, so it takes the first place after "(None)". Entry
    // 1 chosen below is therefore "In\1", and "In\0" is not offered.
    live.midiInputEnabled[1] = 1;
    live.midiOutputEnabled[0] = 1;
    // Starts as TRUE so that the FALSE at the end shows that choosing an input resets it.
    live.mtcInputUseAsMstClk = TRUE;
    std::vector<std::string> in, out, rates;
    Run(kPrefsPageSync, {[&] {
                             in = Items(Page(), kPrefsIdSyncMtcIn);
                             out = Items(Page(), kPrefsIdSyncMtcOut);
                             Choose(Page(), kPrefsIdSyncMtcIn, 1);
                             // Read after the choice, because the rate list is empty until an
                             // input is chosen; then it has five entries.
                             rates = Items(Page(), kPrefsIdSyncMtcInRate);
                         },
                         [] { Press(PSBTN_OK); }});
    EXPECT_EQ(in, (std::vector<std::string>{"(None)", "In\\1"}));
    EXPECT_EQ(out, (std::vector<std::string>{"(None)", "Out 0"}));
    EXPECT_EQ(rates.size(), 5u);
    EXPECT_STREQ(live.mtcInputDevice, "In\\1");
    EXPECT_EQ(live.mtcInputPortID, 1u);
    EXPECT_FALSE(live.mtcInputUseAsMstClk);
}

// Typed times on the Advanced sheet's MTC Input page land on whole frames of the input's rate.
TEST_F(SyncPage, TypedTimesOnTheMtcInputPageLandOnWholeFrames) {
    struct Case {
        DWORD format;
        int edit, spinner;
        const char* typed;
        const char* shown;
        // Expected values in units of 100 ns, so 2 seconds is 20000000. A value of -1 means that
        // the case doesn't check that field.
        LONGLONG slack, delay;
    };
    // In the first case 0.05 s is only one and a half frames at 30 fps, yet the result is four
    // frames, 4/30 s, shown as "0.133". What is stored is 1330000, which matches the three
    // decimals shown and not the exact 1333333.
    const Case cases[] = {
        {1, 1118, 1134, "0.05", "0.133", 1330000, -1},  // four frames at 30 fps
        {3, 1121, 1135, "2", "2.000", -1, 20000000},    // 50 frames at 25 fps
        {3, 1121, 1135, "7", "5.000", -1, 50000000},    // the 5 s ceiling
        {1, 1121, 1135, "0.2", "1.000", -1, 10000000},  // the 1 s floor
    };
    for (const Case& c : cases) {
        // The case before has written to the live record through OK, so each case starts again
        // from validated defaults.
        live = AppPrefs{};
        Prefs_SetDefaults(&live);
        Prefs_Validate(&live);
        live.midiInputEnabled[0] = 1;
        std::strcpy(live.mtcInputDevice, "In\\0");
        live.mtcInputSMPTEFormat = c.format;
        // Copied only after the live record is complete. The sheet gets both records through the
        // context, and they must agree at the start.
        AppPrefs working = live;
        PrefsSheetContext ctx{};
        ctx.working = &working;
        ctx.live = &live;
        std::string shown, tabs;
        // The script has to be ready before SyncAdv_ShowSheet, which returns only once the sheet
        // has closed; the OK in the last step is what closes it.
        Script({[&] {
                    for (const auto& t : Tabs()) tabs += t + ";";
                    HWND page = Page();
                    SetDlgItemTextA(page, c.edit, c.typed);
                    // Sends the page a scroll message from the spinner that belongs to the edit
                    // field. The text is read back only after that, when the page has replaced the
                    // typed time with the adjusted one.
                    SendMessageA(page, WM_VSCROLL, MAKEWPARAM(9, 0), reinterpret_cast<LPARAM>(GetDlgItem(page, c.spinner)));
                    shown = Text(page, c.edit);
                },
                [] { Press(PSBTN_OK); }});
        EXPECT_EQ(SyncAdv_ShowSheet(owner, 1, &ctx), 1);
        StopScript();
        EXPECT_EQ(tabs, "MTC Input;") << c.typed;
        EXPECT_EQ(shown, c.shown) << c.typed;
        if (c.slack >= 0) {
            EXPECT_EQ(live.mtcInputFreeWheelSlack, c.slack) << c.typed;
        }
        if (c.delay >= 0) {
            EXPECT_EQ(live.mtcInputFrameOffSet, c.delay) << c.typed;
        }
    }
}

TEST_F(SyncPage, TheOutputPagesStoreTheirChoices) {
    // The starting values are the opposite of what the clicks below should store, so each check
    // needs a real change.
    std::strcpy(live.mtcOutputDevice, "Out 0");
    std::strcpy(live.mclkOutputDevice, "Out 1");
    live.mtcOutputSendFFMsgs = FALSE;
    live.mtcOutputAlwaysOpen = FALSE;
    live.mclkOutputStartMsg = 251;
    live.mclkOutputSendSPP = TRUE;
    AppPrefs working = live;
    PrefsSheetContext ctx{};
    ctx.working = &working;
    ctx.live = &live;
    bool neverShown = false, noSppRadio = false;
    // CheckDlgButton changes the button without telling the page, so BN_CLICKED is sent as well.
    // Page() is asked on each call, which lets the same helper serve both pages.
    auto click = [](int id) {
        CheckDlgButton(Page(), id, BST_CHECKED);
        SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(Page(), id)));
    };
    Script({[&] {
                neverShown = IsDlgButtonChecked(Page(), 1194) == BST_CHECKED;
                click(1196);
                // Ends the step by turning to the second page; its controls are used in the next
                // step, when Page() refers to it.
                SendMessageA(Sheet(), PSM_SETCURSEL, 1, 0);
            },
            [&] {
                // Must be read before the clicks, since 1198 is itself one of the two radios.
                // Choosing it later sets mclkOutputStartSPP and clears mclkOutputSendSPP.
                noSppRadio = IsDlgButtonChecked(Page(), 1197) != BST_CHECKED && IsDlgButtonChecked(Page(), 1198) != BST_CHECKED;
                click(1125);
                click(1198);
            },
            [] { Press(PSBTN_OK); }});
    EXPECT_EQ(SyncAdv_ShowSheet(owner, 2 | 8, &ctx), 1);
    StopScript();
    EXPECT_TRUE(neverShown);
    EXPECT_TRUE(noSppRadio);  // sending pointers always matches neither radio
    EXPECT_TRUE(live.mtcOutputSendFFMsgs);
    EXPECT_TRUE(live.mtcOutputAlwaysOpen);
    EXPECT_EQ(live.mclkOutputStartMsg, 250u);
    EXPECT_TRUE(live.mclkOutputStartSPP);
    EXPECT_FALSE(live.mclkOutputSendSPP);
    EXPECT_TRUE(ctx.syncChanged);
}

// Three status bits are set and three calls stop the sync. Closing the sheet starts the same three
// again in the same order. The toggle is one call for both directions, so a missing or doubled one
// would leave external sync in the wrong state.
TEST_F(SyncPage, SyncRunningAtOpenPausesUntilTheSheetCloses) {
    g_status = 0x10000 | 0x100000 | 0x400000;
    std::vector<std::string> whileOpen;
    // Copies the list while the sheet is open, because closing it adds the second half to g_calls.
    Run(kPrefsPageSync, {[&] { whileOpen = g_calls; }});
    EXPECT_EQ(whileOpen, (std::vector<std::string>{"toggle", "off 1", "off 2"}));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"toggle", "off 1", "off 2", "toggle", "on 1", "on 2"}));
}

// A port disabled on the MIDI page takes its group's settings back to their defaults.
TEST_F(SyncPage, APortNoLongerEnabledResetsItsGroup) {
    // The three groups are reset independently. The clock output names "Out 1" and the MTC input
    // "In\1", neither of them enabled, so both go back. The MTC output names "Out 0", which is
    // enabled, and keeps its settings.
    live.midiOutputEnabled[0] = 1;  // "Out 1" is not enabled
    live.midiInputEnabled[0] = 1;
    std::strcpy(live.mclkOutputDevice, "Out 1");
    live.mclkOutputStartMsg = 250;
    std::strcpy(live.mtcOutputDevice, "Out 0");
    live.mtcOutputSendFFMsgs = FALSE;
    std::strcpy(live.mtcInputDevice, "In\\1");
    live.mtcInputFreeWheel = FALSE;
    SyncPage_CheckSyncPortsOf(&live);
    // Expected values come from the defaults record and not from literals, so the test still holds
    // when a default changes.
    const AppPrefs* d = Prefs_GetDefaults();
    EXPECT_STREQ(live.mclkOutputDevice, "");
    EXPECT_EQ(live.mclkOutputStartMsg, d->mclkOutputStartMsg);
    EXPECT_STREQ(live.mtcOutputDevice, "Out 0");  // still enabled: kept
    EXPECT_FALSE(live.mtcOutputSendFFMsgs);
    EXPECT_STREQ(live.mtcInputDevice, "");
    EXPECT_EQ(live.mtcInputFreeWheel, d->mtcInputFreeWheel);
    EXPECT_EQ(live.mtcInputPortID, d->mtcInputPortID);
    // Each reset group stops its own sync, the input by "chase off 1" and the clock by "off 2",
    // followed by a single apply for both. The kept MTC output causes no call.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"chase off 1", "off 2", "apply"}));
}

TEST_F(SyncPage, DisablingTheClockPortOnTheMidiPageResetsTheClockSettings) {
    live.midiOutputEnabled[0] = live.midiOutputEnabled[1] = 1;
    std::strcpy(live.mclkOutputDevice, "Out 1");
    live.mclkOutputStartMsg = 250;
    live.mclkOutputSendSPP = TRUE;
    // Reaches the same reset through the sheet: row 1 of the outputs list is "Out 1", the port the
    // clock uses, and OK applies it.
    Run(kPrefsPageMidi, {[] { SetChecked(GetDlgItem(Page(), kPrefsIdMidiOutputs), 1, false); }, [] { Press(PSBTN_OK); }});
    EXPECT_EQ(live.midiOutputEnabled[1], 0);
    EXPECT_STREQ(live.mclkOutputDevice, "");
    EXPECT_EQ(live.mclkOutputStartMsg, Prefs_GetDefaults()->mclkOutputStartMsg);
    EXPECT_EQ(live.mclkOutputSendSPP, Prefs_GetDefaults()->mclkOutputSendSPP);
    // Looks for the one call and does not compare the whole list, so other calls made by the OK
    // don't matter.
    EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "off 2"), g_calls.end());
}

TEST_F(SyncPage, RestoringDefaultsThatAreAlreadySetLeavesThePageUnchanged) {
    bool applyOn = true;
    Run(kPrefsPageSync, {[&] {
        SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(kPrefsIdSyncDefaults, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(Page(), kPrefsIdSyncDefaults)));
        // The Apply button shows whether a page has reported a change. The flag starts as TRUE, so
        // a step that never ran would fail the test.
        applyOn = IsWindowEnabled(GetDlgItem(Sheet(), ID_APPLY_NOW));
    }});
    EXPECT_FALSE(applyOn);
}

}  // namespace

namespace {

TEST_F(SyncPage, Screenshots) {
    DestroyWindow(owner);
    owner = ctltest::MakeParent(1280, 800);
    live.midiOutputEnabled[0] = live.midiOutputEnabled[1] = live.midiInputEnabled[0] = 1;
    std::strcpy(live.mtcOutputDevice, "Out 0");
    std::strcpy(live.mclkOutputDevice, "Out 1");
    std::strcpy(live.mtcInputDevice, "In\\0");
    live.mtcInputSMPTEFormat = 3;
    bool savedPage = false, savedSheet = false;
    Run(kPrefsPageSync, {[] { UpdateWindow(Sheet()); },
                         [&] {
                             savedPage = kwtest::SaveScreenPng(kwtest::ScreenshotDir("app_prefsui") + "/prefs_sync.png");
                         }});
    // The Advanced sheet is opened directly here, without the Preferences sheet around it, so the
    // test builds the context itself.
    AppPrefs working = live;
    PrefsSheetContext ctx{};
    ctx.working = &working;
    ctx.live = &live;
    Script({[] { UpdateWindow(Sheet()); },
            [&] {
                savedSheet = kwtest::SaveScreenPng(kwtest::ScreenshotDir("app_prefsui") + "/prefs_sync_advanced.png");
            },
            [] { Press(PSBTN_CANCEL); }});
    // The three bits together ask for all three pages. The result is 1 although the script presses
    // Cancel, so it does not tell OK from Cancel.
    EXPECT_EQ(SyncAdv_ShowSheet(owner, 1 | 2 | 8, &ctx), 1);
    StopScript();
    EXPECT_TRUE(savedPage);
    EXPECT_TRUE(savedSheet);
}

}  // namespace
namespace {

// The Advanced button applies what the pages hold first, then offers a page per configured
// direction; the Preferences sheet goes on after it closed.
TEST_F(SyncPage, TheAdvancedButtonAppliesFirstAndOffersTheConfiguredDirections) {
    live.midiInputEnabled[0] = live.midiOutputEnabled[0] = live.midiOutputEnabled[1] = 1;
    std::strcpy(live.mtcInputDevice, "In\\0");
    std::strcpy(live.mclkOutputDevice, "Out 1");
    HWND outer = nullptr;
    std::string tabs, appliedBefore;
    Run(kPrefsPageSync, {[&] {
                             // Kept because Sheet() means the Advanced sheet once that is open;
                             // the last step needs this handle to close the Preferences sheet.
                             outer = Sheet();
                             Choose(Page(), kPrefsIdSyncMtcOut, 1);  // "Out 0", not applied yet
                             // Posted, not sent: the Advanced sheet runs its own loop, and a sent
                             // message would return only after it closed. This step would then
                             // still be running when the next one is due.
                             PostMessageA(Page(), WM_COMMAND, MAKEWPARAM(kPrefsIdSyncAdvanced, BN_CLICKED),
                                          reinterpret_cast<LPARAM>(GetDlgItem(Page(), kPrefsIdSyncAdvanced)));
                         },
                         [&] {
                             // Read while the Advanced sheet is open, so finding "Out 0" here
                             // proves that the apply came before it.
                             appliedBefore = live.mtcOutputDevice;
                             for (const auto& t : Tabs()) tabs += t + ";";
                             Press(PSBTN_CANCEL);
                         },
                         [&] { SendMessageA(outer, PSM_PRESSBUTTON, PSBTN_CANCEL, 0); }});
    EXPECT_EQ(appliedBefore, "Out 0");
    // "MTC Output" is there only because the choice still pending on the page was applied first;
    // the live record had just the input and the clock set up.
    EXPECT_EQ(tabs, "MTC Input;MTC Output;MIDI Clock Output;");
}

}  // namespace
