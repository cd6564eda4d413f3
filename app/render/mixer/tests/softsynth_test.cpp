// Soft synths and MIDI port switches: a synth kind that no class offers, the record switches
// of the ports of one physical device kept consistent when one of them is toggled, and a synth
// that keeps its record state when its input port changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/project/model/engine_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/midimonitor.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/softsynth.h"
#include "app/render/mixer/synthchooser.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/render/mixer/tests/testsynth.h"
#include "kernel/engine/tests/midifakes.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/engine/transport/enginestate.h"
#include "kernel/engine/system/audiosystem.h"
#include "platform/commctrl_views.h"
#include "platform/memory.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

constexpr GUID kDeviceA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kDeviceB = {0x11111111, 0x2222, 0x3333, {9, 9, 9, 9, 9, 9, 9, 9}};

// An active mixer whose MIDI outputs are fake ports paired with fake inputs.
struct PortRig {
    KwMixer* mixer = KwMixer::ConstructForDevice(nullptr);
    std::vector<FakeMidiPort*> ports;

    explicit PortRig(const std::vector<GUID>& devices) {
        mixer->AddRef();
        for (const GUID& d : devices) {
            auto* port = new FakeMidiPort("Out");
            port->AddRef();
            auto* in = new FakeMidiInPort(d);
            in->AddRef();
            port->SetThruSource(in);
            in->Release();
            EXPECT_EQ(mixer->Midi().AddSynthProxy(static_cast<IKWMIDIOutPort*>(port), nullptr, nullptr), S_OK);
            ports.push_back(port);
        }
        Mixer_SetActive(mixer);
    }
    ~PortRig() {
        Mixer_SetActive(nullptr);
        mixer->Release();
        for (FakeMidiPort* p : ports) p->Release();
    }
    IUnknown* Port(size_t i) { return static_cast<IKWMIDIOutPort*>(ports[i]); }
};

TEST(SoftSynth, ToggleKeepsTheSharedMarksOfOneDevice) {
    PortRig rig({kDeviceA, kDeviceA, kDeviceB});
    EXPECT_EQ(ProjMixer_IsMidiInPortOff(nullptr, rig.Port(0)), 1);
    ASSERT_EQ(ProjMixer_ToggleMidiInPort(nullptr, rig.Port(0)), S_OK);
    EXPECT_TRUE(rig.ports[0]->armed);
    EXPECT_FALSE(rig.ports[0]->detached);
    // The other port of the same device is off and now shares it; the other device is alone.
    EXPECT_TRUE(rig.ports[1]->detached);
    EXPECT_FALSE(rig.ports[2]->detached);
    EXPECT_EQ(ProjMixer_IsMidiInPortOff(nullptr, rig.Port(0)), 0);
    // Off again, with no port of the device on: nothing is shared any more.
    ASSERT_EQ(ProjMixer_ToggleMidiInPort(nullptr, rig.Port(0)), S_OK);
    EXPECT_FALSE(rig.ports[0]->armed);
    EXPECT_FALSE(rig.ports[1]->detached);
    // Enabling sets the open switch and the shared mark and leaves the record switch off.
    rig.ports[2]->armed = true;
    EXPECT_EQ(ProjMixer_EnableMidiInPort(nullptr, rig.Port(2), TRUE), 1);
    EXPECT_FALSE(rig.ports[2]->armed);
    EXPECT_TRUE(rig.ports[2]->enabled);
    EXPECT_TRUE(rig.ports[2]->detached);
    // Something that is no MIDI port counts as off.
    IUnknown* notAPort = static_cast<IKWMIDIInPort*>(new FakeMidiInPort(kDeviceA));
    notAPort->AddRef();
    EXPECT_EQ(ProjMixer_IsMidiInPortOff(nullptr, notAPort), 1);
    EXPECT_EQ(ProjMixer_ToggleMidiInPort(nullptr, notAPort), S_FALSE);
    notAPort->Release();
}

TEST(SoftSynth, ASynthKeepsItsRecordStateAcrossAnInputPortChange) {
    PortRig rig({kDeviceA});
    EngineRig engine;
    auto* bus = new KwBusNode(engine.mixer, BUSTYPE_SYNTH);
    bus->AddRef();
    auto* synth = new FakeMidiPort("Synth");
    synth->AddRef();
    ASSERT_EQ(bus->AttachSynth(static_cast<IKWMIDIOutPort*>(synth)), S_OK);
    synth->armed = true;
    EXPECT_EQ(ProjMixer_GetSynthPortState(nullptr, bus), S_OK);
    auto* in = new FakeMidiInPort(kDeviceB);
    in->AddRef();
    ASSERT_EQ(ProjMixer_SetSynthInputPort(nullptr, bus, in), S_OK);
    EXPECT_EQ(synth->thru, static_cast<IKWMIDIInPort*>(in));
    EXPECT_TRUE(synth->armed);
    EXPECT_FALSE(synth->detached);
    ASSERT_EQ(ProjMixer_SetSynthInputPort(nullptr, bus, nullptr), S_OK);
    EXPECT_EQ(synth->thru, nullptr);
    EXPECT_FALSE(synth->armed);
    in->Release();
    engine.mixer->Midi().RemoveSynthProxy(bus->GetId());
    bus->Release();
    synth->Release();
}

// On the test MIDI driver system, so that what the machine's MIDI set-up offers plays no part.
TEST(SoftSynth, AKindThatNoClassOffersIsRefused) {
    MixerRig engine;
    auto* pads = new TestSynthClass(3, {{"synths/pad.so", "Analog Pad", "Example Audio", 7, 1}});
    auto* builtIn = new TestSynthClass(0, {{"", "Built-in GM Synth", "Example Synths", 1, 1}});
    auto* drivers = new TestMidiDrivers({pads, builtIn});
    drivers->AddRef();
    engine.system->SetMidiDrivers(drivers);
    tKWSYNTHCHOICE choice{};
    choice.size = KWSYNTHCHOICE_SIZE;
    choice.synthKind = 4711;
    IKWSoftSynth* synth = reinterpret_cast<IKWSoftSynth*>(1);
    EXPECT_EQ(ProjMixer_CreateSoftSynth(&choice, &synth), E_FAIL);
    EXPECT_EQ(synth, nullptr);
    EXPECT_EQ(pads->made.size(), 0u);
    EXPECT_EQ(builtIn->made.size(), 0u);
    // Without a MIDI driver system the query's failure comes back.
    engine.system->SetMidiDrivers(nullptr);
    drivers->Release();
    EXPECT_LT(ProjMixer_CreateSoftSynth(&choice, &synth), 0);
    EXPECT_EQ(synth, nullptr);
}

// A project with two MIDI tracks, one playing nowhere (port -1) and one on port 2, opened on
// the test driver's mixer, which has no MIDI ports of its own.
struct SynthBusFixture : ::testing::Test {
    MixerRig engine;
    tKWPROJECT* p = nullptr;
    KwMixer* mixer = nullptr;
    tKWTRACK* nowhere = nullptr;
    tKWTRACK* onPort2 = nullptr;
    FakeMidiPort* synth = new FakeMidiPort("Synth");

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        synth->AddRef();
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        mixer = MixerRig::Mixer();
        mixer->AddRef();
        ASSERT_EQ(Track_Insert(&nowhere, p, KWTRACK_MIDI, p->tracks, 0, "Lead"), S_OK);
        ASSERT_EQ(Track_Insert(&onPort2, p, KWTRACK_MIDI, p->tracks, 1, "Bass"), S_OK);
        for (tKWTRACK* t : {nowhere, onPort2}) ASSERT_EQ(Track_AttachMidiObject(t), S_OK);
        PortOf(nowhere)->port = -1;
        PortOf(onPort2)->port = 2;
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        if (mixer) mixer->Release();
        synth->Release();
    }
    static tKWMIDIOBJECT* PortOf(tKWTRACK* t) { return static_cast<tKWMIDIOBJECT*>(t->midiObject); }
    IKWSoftSynth* Synth() { return static_cast<IKWSoftSynth*>(synth); }
    size_t UndoCount() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
};

// Inserting a soft synth adds the bus to the engine and to the project's mixer as one undo
// step, and the MIDI track that played nowhere now plays through the new synth.
TEST_F(SynthBusFixture, ANewSynthBusTakesTheTracksThatPlayedNowhere) {
    const size_t steps = UndoCount();
    ASSERT_EQ(ProjMixer_AddSynthBus(p, nullptr, Synth(), TRUE), S_OK);
    EXPECT_EQ(ProjMixer_GetNumSynthBuses(p), 1);
    EXPECT_NE(ProjMixer_GetSynthBus(p, 0), nullptr);
    EXPECT_EQ(mixer->NumBusTypePorts(BUSTYPE_SYNTH), 1);
    EXPECT_EQ(UndoCount(), steps + 1);
    // The synth's port is the mixer's only MIDI output: index 0.
    EXPECT_EQ(PortOf(nowhere)->port, 0);
    EXPECT_EQ(PortOf(onPort2)->port, 2);
    EXPECT_EQ(ProjMixer_HasMidiOutput(p), TRUE);
    // Undo takes the bus out of the project's mixer again.
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(ProjMixer_GetNumSynthBuses(p), 0);
}

// Removing a soft synth takes its MIDI output port out of the list: the tracks behind it follow
// their synth down the list, the tracks of the removed synth go to port 0, and to no port when
// no synth is left.
TEST_F(SynthBusFixture, RemovingASynthBusMovesItsTracksAndThoseOfLaterSynths) {
    std::vector<FakeMidiPort*> synths;
    for (int i = 0; i < 3; ++i) {
        synths.push_back(new FakeMidiPort("Synth"));
        synths.back()->AddRef();
        ASSERT_EQ(ProjMixer_AddSynthBus(p, nullptr, static_cast<IKWSoftSynth*>(synths.back()), TRUE), S_OK);
    }
    for (LONG i = 0; i < 3; ++i) ASSERT_EQ(ProjMixer_FindSynthMidiOutIndex(p, i), i);
    EXPECT_EQ(PortOf(nowhere)->port, 0);
    EXPECT_EQ(PortOf(onPort2)->port, 2);
    struct Step {
        LONG bus;
        LONG lead, bass;
    };
    for (const Step& step : {Step{1, 0, 1}, Step{0, 0, 0}, Step{0, -1, -1}}) {
        SCOPED_TRACE(step.bus);
        const size_t steps = UndoCount();
        ASSERT_EQ(ProjMixer_RemoveBus(p, step.bus, KWBUS_SYNTH, TRUE), S_OK);
        EXPECT_EQ(UndoCount(), steps + 1);
        EXPECT_EQ(PortOf(nowhere)->port, step.lead);
        EXPECT_EQ(PortOf(onPort2)->port, step.bass);
    }
    EXPECT_EQ(ProjMixer_GetNumSynthBuses(p), 0);
    for (FakeMidiPort* synth : synths) synth->Release();
}

TEST_F(SynthBusFixture, NothingIsAddedWithoutAMixerAFullMixerOrASynthToMake) {
    // A full soft-synth bus list refuses before anything changes.
    p->mixerProps.synthBusCount = KWMIXER_MAX_SYNTHBUSES;
    EXPECT_EQ(ProjMixer_AddSynthBus(p, nullptr, Synth(), TRUE), S_FALSE);
    p->mixerProps.synthBusCount = 0;
    // The built-in synth cannot be made here (no MIDI driver system): nothing is added.
    EXPECT_LT(ProjMixer_AddSynthBus(p, nullptr, nullptr, TRUE), 0);
    EXPECT_EQ(ProjMixer_AddSynthBus(p), ProjMixer_AddSynthBus(p, nullptr, nullptr, TRUE));
    Mixer_SetActive(nullptr);
    EXPECT_EQ(ProjMixer_AddSynthBus(p, nullptr, Synth(), FALSE), E_UNEXPECTED);
    EXPECT_EQ(ProjMixer_GetNumSynthBuses(p), 0);
    EXPECT_EQ(mixer->NumBusTypePorts(BUSTYPE_SYNTH), 0);
    EXPECT_EQ(PortOf(nowhere)->port, -1);
}

// MIDI input monitoring is stopped while the bus goes in and comes back after it; the new bus
// runs the effect chain it was given and starts at the preferences' default pan.
TEST_F(SynthBusFixture, ANewSynthBusRunsItsChainAtTheDefaultPanWithMonitoringBackOn) {
    ASSERT_EQ(ProjMixer_StartMidiInputMonitor(p), S_OK);
    ASSERT_EQ(ProjMixer_IsMidiInputMonitored(p), 1);
    Prefs_Get()->busPan[0] = -0.25f;
    Prefs_Get()->trackPanType = 2;
    IKWGraphBuilder* graph = nullptr;
    ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
    ASSERT_EQ(ProjMixer_AddSynthBus(p, graph, Synth(), TRUE), S_OK);
    EXPECT_EQ(ProjMixer_IsMidiInputMonitored(p), 1);
    EXPECT_EQ(p->mixerProps.midiMonitoring, 1);
    EXPECT_EQ(p->mixerProps.savedMonitoring, 0);
    EXPECT_EQ(PortOf(nowhere)->port, 0);

    IKWMixerIn* bus = nullptr;
    ASSERT_EQ(mixer->EnumBus(&bus, BUSTYPE_SYNTH, 0), S_OK);
    void* chain = nullptr;
    ASSERT_EQ(static_cast<KwBusNode*>(bus)->GetCaptureStream(&chain), S_OK);
    EXPECT_EQ(chain, static_cast<void*>(graph));
    if (chain) static_cast<IKWGraphBuilder*>(chain)->Release();
    float x = 0;
    LONG w[6] = {};
    ASSERT_EQ(bus->GetPan(&x, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]), S_OK);
    const auto asFloat = [](LONG v) {
        float f = 0;
        std::memcpy(&f, &v, sizeof(f));
        return f;
    };
    EXPECT_EQ(x, -0.25f);
    EXPECT_EQ(asFloat(w[0]), 1.0f);
    EXPECT_EQ(asFloat(w[1]), 1.0f);
    EXPECT_EQ(w[2], 0);
    EXPECT_EQ(asFloat(w[3]), 0.0f);
    EXPECT_EQ(w[4], 0x37);
    EXPECT_EQ(w[5], 2);
    bus->Release();
    graph->Release();
    ProjMixer_StopMidiInputMonitor(p);
    EXPECT_EQ(ProjMixer_IsMidiInputMonitored(p), 0);
}

// Something that is no effect chain cannot go on the bus: the bus is taken out again, nothing
// changes in the project, and monitoring, stopped for the insert, stays off.
TEST_F(SynthBusFixture, AnFxTheBusCannotRunTakesTheBusOutAndLeavesMonitoringOff) {
    ASSERT_EQ(ProjMixer_StartMidiInputMonitor(p), S_OK);
    const size_t steps = UndoCount();
    auto* notAChain = new FakeMidiPort("Not a chain");
    notAChain->AddRef();
    EXPECT_EQ(ProjMixer_AddSynthBus(p, static_cast<IKWMIDIOutPort*>(notAChain), Synth(), TRUE), E_NOINTERFACE);
    notAChain->Release();
    EXPECT_EQ(mixer->NumBusTypePorts(BUSTYPE_SYNTH), 0);
    EXPECT_EQ(ProjMixer_GetNumSynthBuses(p), 0);
    EXPECT_EQ(p->mixerProps.synthBusCount, 0);
    EXPECT_EQ(PortOf(nowhere)->port, -1);
    EXPECT_EQ(UndoCount(), steps);
    EXPECT_EQ(ProjMixer_IsMidiInputMonitored(p), 0);
    EXPECT_EQ(p->mixerProps.savedMonitoring, 0);
}

// Without an active mixer there is nothing to monitor: starting fails, stopping and the query
// answer off.
TEST(MidiInputMonitor, WithoutAMixerNothingMonitors) {
    Mixer_SetActive(nullptr);
    EXPECT_EQ(ProjMixer_StartMidiInputMonitor(nullptr), E_UNEXPECTED);
    EXPECT_EQ(ProjMixer_StopMidiInputMonitor(nullptr), S_OK);
    EXPECT_EQ(ProjMixer_IsMidiInputMonitored(nullptr), 0);
}

// --- the chooser -------------------------------------------------------------------------------

tKWSYNTHCHOICE Offer(LONG kind, const char* name, const char* vendor) {
    auto text = [](const char* t) {
        char* copy = static_cast<char*>(GlobalAlloc(GPTR, std::strlen(t) + 1));
        std::strcpy(copy, t);
        return copy;
    };
    tKWSYNTHCHOICE c{};
    c.size = KWSYNTHCHOICE_SIZE;
    c.synthKind = kind;
    c.flags = 0xA;
    c.strings[1] = text(name);
    c.strings[3] = text(vendor);
    c.words[0] = kind * 10;
    return c;
}

struct ChooserFixture : ::testing::Test {
    HWND owner = nullptr;
    std::vector<tKWSYNTHCHOICE> list;
    tKWSYNTHCHOICE out{};
    void SetUp() override {
        owner = ctltest::MakeParent(700, 500);
        list = {Offer(0, "Built-in GM Synth", "Example Synths"), Offer(3, "Analog Pad", "Example Audio")};
        out.size = KWSYNTHCHOICE_SIZE;
    }
    void TearDown() override {
        cdtest::StopScript();
        EXPECT_FALSE(cdtest::g_gaveUp) << "the chooser had to be cancelled by the script";
        for (tKWSYNTHCHOICE& c : list) FxChain_FreePlugInInfoStrings(&c);
        FxChain_FreePlugInInfoStrings(&out);
        DestroyWindow(owner);
    }
    static HWND View() { return GetDlgItem(GetActiveWindow(), KWSYNTHDLG_LIST); }
    static std::string Cell(int row, int column) {
        char text[64] = {};
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(View(), LVM_GETITEMTEXTA, WPARAM(row), reinterpret_cast<LPARAM>(&item));
        return text;
    }
    static void Select(int row) {
        LVITEMA item{};
        item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(View(), LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));
    }
};

// The chooser lists each synth's name and vendor; OK hands the selected description over
// whole (the list keeps none of its texts), and the look of the dialog is kept as a picture.
TEST_F(ChooserFixture, OkHandsOverTheSelectedSynth) {
    std::vector<std::string> cells;
    const std::string png = kwtest::MakeTempDir("synthchooser") + "/chooser.png";
    bool saved = false;
    cdtest::Script({[&] {
                        for (int row = 0; row < 2; ++row)
                            for (int column = 0; column < 2; ++column) cells.push_back(Cell(row, column));
                        Select(1);
                    },
                    [&] {
                        kwtest::PumpMessages();
                        saved = kwtest::SaveWindowPng(GetActiveWindow(), png);
                        PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                    }});
    EXPECT_EQ(FxChain_ChooseFromList(owner, list, &out), S_OK);
    EXPECT_TRUE(saved) << png;
    EXPECT_EQ(cells, (std::vector<std::string>{"Built-in GM Synth", "Example Synths", "Analog Pad", "Example Audio"}));
    EXPECT_EQ(out.synthKind, 3);
    EXPECT_EQ(out.words[0], 30);
    EXPECT_EQ(out.flags, 0xAu);
    ASSERT_NE(out.strings[1], nullptr);
    EXPECT_STREQ(out.strings[1], "Analog Pad");
    EXPECT_EQ(list[1].strings[1], nullptr);
    EXPECT_EQ(list[1].flags, 0u);
    EXPECT_STREQ(list[0].strings[1], "Built-in GM Synth");
}

// The first synth opens chosen, so OK at once inserts it. With no row selected OK is greyed
// and a click that reaches it anyway chooses nothing and leaves the dialog open; Cancel
// answers that nothing was chosen and leaves the record alone.
TEST_F(ChooserFixture, TheFirstSynthIsPreselectedAndOkWithoutASelectionStaysOpen) {
    bool stayedOpen = false, okGreyed = false;
    HWND dialog = nullptr;
    cdtest::Script({[&] {
                        dialog = GetActiveWindow();
                        Select(0);
                        LVITEMA none{};
                        none.stateMask = LVIS_SELECTED;
                        SendMessageA(View(), LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&none));
                        okGreyed = !IsWindowEnabled(GetDlgItem(dialog, IDOK));
                        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                    },
                    [&] {
                        stayedOpen = IsWindow(dialog) && GetActiveWindow() == dialog;
                        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                    }});
    EXPECT_EQ(FxChain_ChooseFromList(owner, list, &out), S_FALSE);
    EXPECT_TRUE(okGreyed);
    EXPECT_TRUE(stayedOpen) << "OK without a selection closed the dialog";
    EXPECT_EQ(out.strings[1], nullptr);
    EXPECT_EQ(out.synthKind, 0);
    EXPECT_STREQ(list[1].strings[1], "Analog Pad");
    // Opened again, OK at once takes the first synth.
    cdtest::Script({[] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }});
    EXPECT_EQ(FxChain_ChooseFromList(owner, list, &out), S_OK);
    ASSERT_NE(out.strings[1], nullptr);
    EXPECT_STREQ(out.strings[1], "Built-in GM Synth");
    FxChain_FreePlugInInfoStrings(&out);
    out = tKWSYNTHCHOICE{};
    out.size = KWSYNTHCHOICE_SIZE;
}

// Cancel chose nothing: the record stays as it was.
TEST_F(ChooserFixture, CancelLeavesTheRecordAlone) {
    cdtest::Script({[] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }});
    EXPECT_EQ(FxChain_ChooseFromList(owner, list, &out), S_FALSE);
    EXPECT_EQ(out.strings[1], nullptr);
    EXPECT_EQ(out.synthKind, 0);
    EXPECT_STREQ(list[1].strings[1], "Analog Pad");
    // Without a MIDI driver system there is nothing to list: the failure comes back and no
    // dialog runs.
    EXPECT_LT(FxChain_ChooseSoftSynthDlg(owner, &out), 0);
}

}  // namespace
