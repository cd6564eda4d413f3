// The Audio page without an engine (no device types): the playback buffer trackbar, the loop
// range fields, the latency handed over without a whole apply, and an apply that keeps the MIDI
// page's port changes for the MIDI page.
#include <gtest/gtest.h>

#include <string>

#include "app/prefsui/midiportprefs.h"
#include "app/prefsui/prefspages.h"
#include "app/prefsui/tests/midifakeports.h"
#include "app/prefsui/tests/sheetfixture.h"
#include "kernel/controls/kwcontrols.h"
#include "platform/controls_list.h"

using namespace prefstest;

namespace {

std::string Text(int id) {
    char text[64] = {};
    GetDlgItemTextA(Page(), id, text, sizeof text);
    return text;
}
void Scroll(int bar, int position) {
    HWND h = GetDlgItem(Page(), bar);
    SendMessageA(h, KWCM_SETPOS, FALSE, position - 1);
    SendMessageA(Page(), WM_HSCROLL, SB_LINEDOWN, reinterpret_cast<LPARAM>(h));
}

int g_setups = 0, g_reopens = 0;
DWORD g_options = 0;

struct AudioPage : SheetFixture {
    void SetUp() override {
        SheetFixture::SetUp();
        g_setups = g_reopens = 0;
        g_options = 0;
        tKWPREFSAPPLYHOOKS hooks{};
        hooks.reconfigureMixer = [](BOOL reopenOnly, DWORD options) {
            ++(reopenOnly ? g_reopens : g_setups);
            g_options = options;
        };
        Prefs_InstallApplyHooks(&hooks);
    }
    void TearDown() override {
        Prefs_InstallApplyHooks(nullptr);
        SheetFixture::TearDown();
    }
};

TEST_F(AudioPage, TheBufferTrackbarShowsSecondsAndStoresTenMillisecondSteps) {
    live.playbackBuffer = Prefs_GetDefaults()->playbackBuffer;
    live.mixerCircbufMultiplier = 4;
    std::string shownAtOpen, shownAfter;
    LRESULT position = 0;
    bool deviceListsEnabled = true;
    Run(kPrefsPageAudio, {[&] {
                              position = SendDlgItemMessageA(Page(), kPrefsIdBufferBar, KWCM_GETPOS, 0, 0);
                              shownAtOpen = Text(kPrefsIdBufferText);
                              deviceListsEnabled = IsWindowEnabled(GetDlgItem(Page(), kPrefsIdDefaultPort));
                              Scroll(kPrefsIdBufferBar, 50);
                              shownAfter = Text(kPrefsIdBufferText);
                          },
                          [] { Press(PSBTN_OK); }});
    EXPECT_EQ(position, 35);
    EXPECT_EQ(shownAtOpen, "0.35");
    EXPECT_FALSE(deviceListsEnabled);  // no device type without an engine
    EXPECT_EQ(shownAfter, "0.50");
    EXPECT_EQ(live.playbackBuffer, 5000000);
    EXPECT_EQ(live.mixerStreamBuffer, 10000000);
    EXPECT_EQ(g_setups, 1);
    EXPECT_EQ(g_options, 0x1000u);
}

TEST_F(AudioPage, LoopBoundsAreTypedInSecondsAndKeepTheirGapWhenLeft) {
    struct Case {
        int field;
        const char* typed;
        LONG minimumBefore, minimum, maximum;
    };
    const Case cases[] = {
        {kPrefsIdLoopMin, "0.04", 500, 40, 30000},
        {kPrefsIdLoopMax, "120", 119950, 119900, 120000},
        {kPrefsIdLoopMin, "400", 500, 299900, 300000},
    };
    for (const Case& c : cases) {
        live.loopOpenMinimum = c.minimumBefore;
        live.loopOpenMaximum = 30000;
        Run(kPrefsPageAudio, {[&] {
                                  SetFocus(GetDlgItem(Page(), c.field));
                                  SetDlgItemTextA(Page(), c.field, c.typed);
                                  SetFocus(GetDlgItem(Page(), kPrefsIdDefaults));
                              },
                              [] { Press(PSBTN_OK); }});
        EXPECT_EQ(live.loopOpenMinimum, c.minimum) << c.typed;
        EXPECT_EQ(live.loopOpenMaximum, c.maximum) << c.typed;
    }
}

TEST_F(AudioPage, OnlyTheLatencyMovedReachesTheLiveRecordWithoutAWholeApply) {
    live.autoRecordLatency = FALSE;
    live.recordLatencyBias = 0;
    int repaints = 0;
    static int* counter = nullptr;
    counter = &repaints;
    tKWPREFSAPPLYHOOKS hooks{};
    hooks.repaintTrackView = [] { ++*counter; };
    Prefs_InstallApplyHooks(&hooks);
    Run(kPrefsPageAudio, {[&] { Scroll(kPrefsIdLatencyBar, 20); }, [] { Press(PSBTN_OK); }});
    EXPECT_EQ(live.recordLatencyBias, 200000);
    EXPECT_EQ(repaints, 0);  // no Prefs_ApplyChanges ran
}

// The Audio page is applied before the MIDI page: its reconfiguration must leave the MIDI
// page's port change standing, so the thru links made in the same sheet reach the ports.
Ports* g_ports = nullptr;
TEST_F(AudioPage, AThruChangeMadeInTheSameSheetReachesThePortsAfterTheAudioPagesApply) {
    Ports ports(2, 1);
    g_ports = &ports;
    ports.ins[0]->id = GUID{0x77, 0, 0, {1}};
    live.midiOutputEnabled[0] = live.midiOutputEnabled[1] = live.midiInputEnabled[0] = 1;
    const auto savedSource = Prefs_GetMidiPortList;
    const auto savedMenu = Prefs_TrackMidiMenu;
    Prefs_GetMidiPortList = [] {
        PrefsMidiPortList list = g_ports->List();
        for (auto* p : list.outs) p->AddRef();
        for (auto* p : list.ins) p->AddRef();
        return list;
    };
    Prefs_TrackMidiMenu = [](HMENU, POINT, HWND) -> UINT { return 1280; };  // the first input
    Run(kPrefsPageAudio, {[&] { Scroll(kPrefsIdBufferBar, 20); },  // a buffer change of the Audio page
                          [] { SendMessageA(Sheet(), PSM_SETCURSEL, 2, 0); },  // the MIDI page
                          [] {
                              NMITEMACTIVATE n{};
                              n.hdr.hwndFrom = GetDlgItem(Page(), kPrefsIdMidiOutputs);
                              n.hdr.idFrom = kPrefsIdMidiOutputs;
                              n.hdr.code = NM_RCLICK;
                              n.iItem = 1;
                              n.iSubItem = 1;
                              SendMessageA(Page(), WM_NOTIFY, kPrefsIdMidiOutputs, reinterpret_cast<LPARAM>(&n));
                          },
                          [] { Press(PSBTN_OK); }});
    Prefs_GetMidiPortList = savedSource;
    Prefs_TrackMidiMenu = savedMenu;
    EXPECT_EQ(ports.outs[1]->thru, ports.ins[0]);
    EXPECT_EQ(ports.outs[0]->thru, nullptr);
    EXPECT_EQ(g_setups, 1);  // set up once, by the Audio page, with the ports
    EXPECT_EQ(g_options, 0x1000u | 3u);
    EXPECT_EQ(g_reopens, 0);
}

}  // namespace
