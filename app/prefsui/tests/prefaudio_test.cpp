// The Audio page: without an engine (no device types) the playback buffer trackbar, the loop
// range fields, the latency handed over without a whole apply, and an apply that keeps the MIDI
// page's port changes for the MIDI page; over the engine's audio system (a virtual card and
// the test driver, an ASIO driver) the choice of the device type; over the test driver's
// single device the project's format check and the device's own buffer time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/prefsui/midiportprefs.h"
#include "app/prefsui/prefspages.h"
#include "app/prefsui/tests/midifakeports.h"
#include "app/prefsui/tests/sheetfixture.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/engine/system/audiosystem.h"
#include "kernel/engine/transport/enginestate.h"
#include "platform/controls_list.h"
#include "platform/mmvirtual.h"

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

// The engine's audio system over a virtual card: the sound mapper and the classic driver with
// the card's port, and the test driver (an ASIO driver class without ports of its own).
struct AudioPageEngine : AudioPage {
    IKWAudioSystem* root = nullptr;
    void SetUp() override {
        AudioPage::SetUp();
        CoInitialize(nullptr);
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Card A"));
        ASSERT_EQ(AudioSys_Create(nullptr, IID_IKWAudioSystem, reinterpret_cast<void**>(&root), 0), S_OK);
        root->SetSettings(nullptr);
        ASSERT_EQ(root->Init(0x1 | 0x2 | 0x51000), S_OK);
        KwEngine_State().audioSystem = root;
        live.mixerDriverModel = 0;
        lstrcpynA(live.mixerDriverModelName, "Microsoft Sound Mapper", sizeof live.mixerDriverModelName);
    }
    void TearDown() override {
        KwEngine_State().audioSystem = nullptr;
        if (root) root->Release();
        VirtualAudio_Configure("");
        CoUninitialize();
        AudioPage::TearDown();
    }
};

std::vector<std::string> Items(int id) {
    std::vector<std::string> out;
    const LRESULT n = SendDlgItemMessageA(Page(), id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char text[260] = {};
        SendDlgItemMessageA(Page(), id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        out.emplace_back(text);
    }
    return out;
}
std::string Selected(int id) {
    char text[260] = {};
    const LRESULT sel = SendDlgItemMessageA(Page(), id, CB_GETCURSEL, 0, 0);
    if (sel >= 0) SendDlgItemMessageA(Page(), id, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(text));
    return text;
}
void ChooseDeviceType(const std::string& name) {
    HWND combo = GetDlgItem(Page(), kPrefsIdDeviceType);
    const LRESULT i = SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name.c_str()));
    ASSERT_GE(i, 0) << name;
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(kPrefsIdDeviceType, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}
bool Enabled(int id) {
    return IsWindowEnabled(GetDlgItem(Page(), id)) != FALSE;
}

// Choosing the ASIO driver stores it as the device (applied once, on the mixer), and the
// driver's own buffer takes the place of the playback buffer: its controls are disabled.
// Back on the sound mapper the buffer controls return and the ports start again from the first.
TEST_F(AudioPageEngine, ChoosingTheAsioDriverStoresItAndDisablesTheBufferControls) {
    std::vector<std::string> types;
    std::string selectedAtOpen, masterAtOpen;
    bool bufferAtOpen = false, bufferWithAsio = true, captionWithAsio = true, portsWithAsio = true;
    Run(kPrefsPageAudio, {[&] {
                              types = Items(kPrefsIdDeviceType);
                              selectedAtOpen = Selected(kPrefsIdDeviceType);
                              masterAtOpen = Selected(kPrefsIdDefaultPort);
                              bufferAtOpen = Enabled(kPrefsIdBufferBar);
                              ChooseDeviceType("Test Audio Driver #1");
                              bufferWithAsio = Enabled(kPrefsIdBufferBar) || Enabled(kPrefsIdBufferText);
                              captionWithAsio = Enabled(kPrefsIdBufferCaption);
                              portsWithAsio = SendDlgItemMessageA(Page(), kPrefsIdDefaultPort, CB_GETCOUNT, 0, 0) > 0;
                          },
                          [] { Press(PSBTN_OK); }});
    // The models named as this system has them; the stored name is the model's own.
    EXPECT_EQ(types, (std::vector<std::string>{"Default sound device (ALSA)", "ALSA wave driver", "Test Audio Driver #1"}));
    EXPECT_EQ(selectedAtOpen, "Default sound device (ALSA)");
    EXPECT_FALSE(masterAtOpen.empty());  // the card's port
    EXPECT_TRUE(bufferAtOpen);
    EXPECT_FALSE(bufferWithAsio);
    EXPECT_FALSE(captionWithAsio);
    EXPECT_FALSE(portsWithAsio);
    EXPECT_EQ(live.mixerDriverModel, 3);
    EXPECT_STREQ(live.mixerDriverModelName, "Test Audio Driver #1");
    EXPECT_EQ(g_setups, 1);

    // Opened again on the stored driver, and back to the sound mapper.
    live.defaultMasterPort = 5;
    std::string selectedAgain, master;
    bool bufferBack = false;
    Run(kPrefsPageAudio, {[&] {
                              selectedAgain = Selected(kPrefsIdDeviceType);
                              ChooseDeviceType("Default sound device (ALSA)");
                              bufferBack = Enabled(kPrefsIdBufferBar) && Enabled(kPrefsIdBufferCaption);
                              master = Selected(kPrefsIdDefaultPort);
                          },
                          [] { Press(PSBTN_OK); }});
    EXPECT_EQ(selectedAgain, "Test Audio Driver #1");
    EXPECT_TRUE(bufferBack);
    EXPECT_EQ(live.mixerDriverModel, 0);
    EXPECT_STREQ(live.mixerDriverModelName, "Microsoft Sound Mapper");
    EXPECT_EQ(live.defaultMasterPort, 0);  // another model than the live record's: the first port
    // The mapper is shown by the card it plays to and stored by its own name, which the next
    // opening finds it by again.
    EXPECT_EQ(master, "Default (Card A)");
    EXPECT_STREQ(live.defaultMasterPortLabel, "Wave Mapper");
    EXPECT_EQ(g_setups, 2);
    std::string masterReopened;
    std::vector<std::string> masters;
    Run(kPrefsPageAudio, {[&] {
                              masterReopened = Selected(kPrefsIdDefaultPort);
                              masters = Items(kPrefsIdDefaultPort);
                          },
                          [] { Press(PSBTN_CANCEL); }});
    EXPECT_EQ(masterReopened, "Default (Card A)");
    EXPECT_EQ(masters, (std::vector<std::string>{"Default (Card A)"}));
    EXPECT_STREQ(live.defaultMasterPortLabel, "Wave Mapper");
}

// A 5.1 project whose mixers are made surround lists the surround mapper, not the sound mapper.
TEST_F(AudioPageEngine, ASurroundProjectListsNoSoundMapper) {
    static LONG mixerType = 2;
    tKWPREFSAPPLYHOOKS hooks{};
    hooks.projectMixerType = [] { return mixerType; };
    Prefs_InstallApplyHooks(&hooks);
    for (LONG type : {1, 2}) {
        mixerType = type;
        live.mixerAudioCreationFlags = 0x100;
        std::vector<std::string> types;
        Run(kPrefsPageAudio, {[&] { types = Items(kPrefsIdDeviceType); }});
        const bool mapper = std::find(types.begin(), types.end(), "Default sound device (ALSA)") != types.end();
        EXPECT_EQ(mapper, type == 1) << type;
    }
}

// The test driver offering one ASIO device that plays 44.1 kHz at 16 bits only and keeps a
// buffer of 23.2 ms.
struct AudioPageDevice : AudioPageEngine {
    void SetUp() override {
        setenv("KW_TESTDRIVER_DEVICE", "Test ASIO Device;44100;16;232000", 1);
        AudioPageEngine::SetUp();
    }
    void TearDown() override {
        AudioPageEngine::TearDown();
        unsetenv("KW_TESTDRIVER_DEVICE");
    }
};

WAVEFORMATEX g_projectFormat{};
bool g_hasProject = true;

// Choosing the device warns when it lacks the project's rate or bit depth, and sets it anyway;
// no project, or a driver class rather than one device, asks nothing.
TEST_F(AudioPageDevice, ChoosingADeviceWithoutTheProjectsFormatWarnsAndStillSetsIt) {
    const std::string warning = "The device Test ASIO Device does not support the current sample rate or bit depth.";
    struct Case {
        const char* device;  // as the list shows it; stored under the model's own name
        bool project;
        DWORD rate;
        WORD bits;
        bool warned;
    };
    const Case cases[] = {
        {"Test ASIO Device", true, 48000, 16, true},
        {"Test ASIO Device", true, 44100, 24, true},
        {"Test ASIO Device", true, 44100, 16, false},
        {"Test ASIO Device", false, 48000, 24, false},
        {"ALSA wave driver", true, 48000, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.rate) + "/" + std::to_string(c.bits));
        tKWPREFSAPPLYHOOKS hooks{};
        hooks.reconfigureMixer = [](BOOL, DWORD) { ++g_setups; };
        hooks.projectDeviceFormat = [](WAVEFORMATEX* out) -> BOOL {
            if (!g_hasProject) return FALSE;
            *out = g_projectFormat;
            return TRUE;
        };
        Prefs_InstallApplyHooks(&hooks);
        g_hasProject = c.project;
        g_projectFormat = WAVEFORMATEX{};
        g_projectFormat.wFormatTag = 1;
        g_projectFormat.nChannels = 2;
        g_projectFormat.nSamplesPerSec = c.rate;
        g_projectFormat.wBitsPerSample = c.bits;
        g_setups = 0;
        g_boxes.clear();
        live.mixerDriverModel = 0;
        lstrcpynA(live.mixerDriverModelName, "Microsoft Sound Mapper", sizeof live.mixerDriverModelName);
        Run(kPrefsPageAudio, {[&] { ChooseDeviceType(c.device); }, [] { Press(PSBTN_OK); }});
        EXPECT_EQ(g_boxes, c.warned ? std::vector<std::string>{warning} : std::vector<std::string>{});
        EXPECT_STREQ(live.mixerDriverModelName,
                     std::string(c.device) == "ALSA wave driver" ? "Windows Classic Wave Driver" : c.device);
        EXPECT_EQ(g_setups, 1);
    }
}

// A single ASIO device's own buffer is shown in milliseconds, its controls disabled.
TEST_F(AudioPageDevice, ASingleAsioDeviceShowsItsOwnBufferInMilliseconds) {
    live.mixerDriverModel = 3;
    lstrcpynA(live.mixerDriverModelName, "Test ASIO Device", sizeof live.mixerDriverModelName);
    std::string selected, shown;
    LRESULT position = 0;
    bool enabled = true;
    Run(kPrefsPageAudio, {[&] {
        selected = Selected(kPrefsIdDeviceType);
        shown = Text(kPrefsIdBufferText);
        position = SendDlgItemMessageA(Page(), kPrefsIdBufferBar, KWCM_GETPOS, 0, 0);
        enabled = Enabled(kPrefsIdBufferBar);
    }});
    EXPECT_EQ(selected, "Test ASIO Device");
    EXPECT_EQ(shown, "0.023");
    EXPECT_EQ(position, 23);
    EXPECT_FALSE(enabled);
}

}  // namespace
