// Soft synths and MIDI port switches: a synth kind that no class offers, the record switches
// of the ports of one physical device kept consistent when one of them is toggled, and a synth
// that keeps its record state when its input port changes.
#include <gtest/gtest.h>

#include "app/render/mixer/softsynth.h"
#include "kernel/engine/tests/midifakes.h"
#include "kernel/engine/transport/enginestate.h"
#include "kernel/engine/system/audiosystem.h"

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

TEST(SoftSynth, AKindThatNoClassOffersIsRefused) {
    CoInitialize(nullptr);
    IKWAudioSystem* root = nullptr;
    ASSERT_EQ(AudioSys_Create(nullptr, IID_IKWAudioSystem, reinterpret_cast<void**>(&root), 0), S_OK);
    root->SetSettings(nullptr);
    root->Init(0x1F00);  // MIDI only
    KwEngine_State().audioSystem = root;
    tKWSYNTHCHOICE choice{};
    choice.size = KWSYNTHCHOICE_SIZE;
    choice.synthKind = 4711;
    IKWSoftSynth* synth = reinterpret_cast<IKWSoftSynth*>(1);
    EXPECT_EQ(ProjMixer_CreateSoftSynth(&choice, &synth), E_FAIL);
    EXPECT_EQ(synth, nullptr);
    EXPECT_GE(ProjMixer_CountSoftSynthClasses(), 0);
    KwEngine_State().audioSystem = nullptr;
    root->Release();
    // Without a MIDI driver system the query's failure comes back.
    EXPECT_LT(ProjMixer_CreateSoftSynth(&choice, &synth), 0);
    CoUninitialize();
}

}  // namespace
