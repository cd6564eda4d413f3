// The project's mixer block driving the engine mixer on the test driver: a new project's block
// makes the mixer with its type, channels and buses (named and ordered as the project lists
// them), new blocks change the engine through their change masks, outputs a smaller device
// lacks fall back, saved bus states are applied at opening, the client records follow their
// buses, render sessions route selected buses away and back and open the MIDI outputs, the
// render stream reads through the project's mixer callback, activating a mixer puts its
// muted metronome on the preview bus, every bus chain's automation reaches the callback the
// configuration registers for the project, and a MIDI device change prepares the mixer with
// the project's callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/rendersession.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/render/mixer/tests/mixerstreams.h"
#include "app/render/mixer/midimonitor.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/renderstream.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

using mixertest::NewStream;

struct SetupFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override { Project_Destroy(p, FALSE); }

    // A copy of the project's block to change and apply.
    _tmixerprops Copy() {
        _tmixerprops m{};
        ProjMixer_CopyMixerProps(p, &m);
        m.callbacks.busStates = nullptr;
        return m;
    }
    static LONG MasterOutput(DWORD pairMask) {
        LONG id = -1;
        IKWMixerIn* master = ProjMixer_EngineBus(MixerRig::Mixer(), KWBUS_MASTER, 0);
        if (master) {
            master->GetOutputId(&id, pairMask);
            master->Release();
        }
        return id;
    }

    MixerRig engine{8};
    tKWPROJECT* p = nullptr;
};

// A client record that keeps what it heard.
struct HeardClient {
    BusClientRecord base;
    std::vector<LONG>* codes;
    bool* destroyed;
};
void HeardDestroy(BusClientRecord* r, LONG) {
    auto* c = reinterpret_cast<HeardClient*>(r);
    *c->destroyed = true;
    delete c;
}
LONG HeardChanged(BusClientRecord* r, LONG code) {
    reinterpret_cast<HeardClient*>(r)->codes->push_back(code);
    return 0;
}
const BusClientOps kHeardOps = {HeardDestroy, nullptr, HeardChanged, nullptr, nullptr};

TEST_F(SetupFixture, ANewProjectOpensTheMixerItsBlockDescribes) {
    _tmixerprops& m = p->mixerProps;
    m.mixerType = KWMIXER_SURROUND;
    m.channelCount = 6;
    m.busCount = 3;
    m.busRouting[0] = m.busRouting[2] = KWMIXER_TO_MASTER;
    m.busRouting[1] = 5;
    EXPECT_EQ(ProjMixer_GetBusList(p), nullptr);  // nothing before the engine is open
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    KwMixer* mixer = MixerRig::Mixer();
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(engine.system->models, 1);
    LONG type = 0;
    DWORD channels = 0, subs = 0;
    mixer->GetConfiguration(&type, &channels, nullptr, &subs, nullptr);
    EXPECT_EQ(type, KWMIXER_SURROUND);
    EXPECT_EQ(channels, 6u);
    EXPECT_EQ(subs, 3u);
    EXPECT_EQ(rig::SubRouting(0), 0x80000000u);
    EXPECT_EQ(rig::SubRouting(1), 5u);
    EXPECT_TRUE(mixer->IsPlayPrepared() == S_OK);  // prepared with the project's callbacks

    // Two FX buses as the edits add them; the list is rebuilt from the engine.
    for (LONG target : {0, 2}) {
        IKWMixerIn* fx = nullptr;
        ProjMixer_UnprepareMixer(mixer);
        ASSERT_EQ(mixer->AddFXBus(target, &fx), S_OK);
        fx->Release();
    }
    m.fxBusCount = 2;
    ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
    tKWLIST* list = ProjMixer_GetBusList(p);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->nItems, 2 + 3 + 2);
    const struct {
        LONG kind, number;
        const char* name;
    } want[] = {{KWBUS_PREVIEW, -1, "Preview"}, {KWBUS_MASTER, 0, "Surround Master"}, {KWBUS_SUB, 1, "Bus A"},
                {KWBUS_SUB, 2, "Bus B"},        {KWBUS_SUB, 3, "Bus C"},                {KWBUS_FX, 0, "FX 1"},
                {KWBUS_FX, 1, "FX 2"}};
    for (LONG i = 0; i < list->nItems; ++i) {
        SCOPED_TRACE(i);
        auto* bus = static_cast<IKWMixerIn*>(KwList_Word(list, i));
        EXPECT_EQ(bus->GetKind(), want[i].kind);
        EXPECT_EQ(bus->GetNumber(), want[i].number);
        EXPECT_EQ(rig::Name(bus), want[i].name);
        EXPECT_EQ(ProjMixer_GetBusAt(p, i), bus);
    }
    EXPECT_EQ(ProjMixer_GetPreviewBus(p), ProjMixer_GetBusAt(p, 0));
    EXPECT_EQ(ProjMixer_GetMasterBus(p), ProjMixer_FindBusByKind(p, KWBUS_MASTER, 0));
    EXPECT_EQ(ProjMixer_GetBus(p, 1), ProjMixer_FindBusByKind(p, KWBUS_SUB, 2));
    EXPECT_EQ(ProjMixer_GetBus(p, 3), nullptr);
    EXPECT_EQ(ProjMixer_GetFxBus(p, 1), ProjMixer_FindBusByKind(p, KWBUS_FX, 1));
    EXPECT_EQ(ProjMixer_GetFxBus(p, 2), nullptr);
    EXPECT_EQ(ProjMixer_GetSynthBus(p, 0), nullptr);
    EXPECT_EQ(ProjMixer_FindBusByKind(p, KWBUS_PREVIEW, 0), nullptr);
    EXPECT_TRUE(ProjMixer_IsBusInList(p, ProjMixer_GetFxBus(p, 0)));
    EXPECT_FALSE(ProjMixer_IsBusInList(p, nullptr));
}

TEST_F(SetupFixture, ChangeMasksNameWhatDiffers) {
    struct Case {
        const char* what;
        void (*change)(_tmixerprops&);
        DWORD mask;
        BOOL differ;
    };
    const Case cases[] = {
        {"nothing", [](_tmixerprops&) {}, 0, FALSE},
        {"type", [](_tmixerprops& m) { m.mixerType = KWMIXER_SURROUND; }, 0x1, TRUE},
        {"channels", [](_tmixerprops& m) { m.channelCount = 6; }, 0x2 | 0x100, FALSE},
        {"device", [](_tmixerprops& m) { std::strcpy(m.deviceName, "Other"); }, 0x4, FALSE},
        {"MIDI option", [](_tmixerprops& m) { m.midiDriverOption = 2; }, 0x8, TRUE},
        {"rate", [](_tmixerprops& m) { m.sampleRate = 48000; }, 0x10, TRUE},
        {"bits in the high word only", [](_tmixerprops& m) { m.bitDepth |= 0x10000; }, 0, TRUE},
        {"bus count", [](_tmixerprops& m) { m.busCount = 2; }, 0x20 | 0x200, TRUE},
        {"FX count", [](_tmixerprops& m) { m.fxBusCount = 1; }, 0x40 | 0x400, TRUE},
        {"synth count", [](_tmixerprops& m) { m.synthBusCount = 1; }, 0x80, FALSE},
        {"rear pair", [](_tmixerprops& m) { m.masterOutputs[2] = 7; }, 0, FALSE},  // unused in stereo
        {"front pair", [](_tmixerprops& m) { m.masterOutputs[0] = 3; }, 0x100, TRUE},
        {"FX routing", [](_tmixerprops& m) { m.fxRouting[0] = 1; }, 0, FALSE},  // beyond the FX count
        {"preview", [](_tmixerprops& m) { m.previewOutput = 2; }, 0x800, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _tmixerprops n = Copy();
        c.change(n);
        EXPECT_EQ(ProjMixer_ComputeChangeMask(p, &n), c.mask);
        EXPECT_EQ(ProjMixer_MixerPropsDiffer(p, &n), c.differ);
    }
    // Saved bus states: present is 0x4000; they need the engine suspended when they route a
    // bus elsewhere or carry an FX graph, or cannot be read.
    const struct {
        LONG kind, number, routing, fxGraph;
        BOOL differ;
    } states[] = {{KWBUS_MASTER, 0, 0, 0, FALSE}, {KWBUS_MASTER, 0, 1, 0, TRUE}, {KWBUS_FX, 0, 3, 1, TRUE}};
    for (const auto& st : states) {
        _tmixerprops n = Copy();
        IStream* s = NewStream();
        const BYTE one[4] = {1, 0, 0, 0};
        s->Write(one, 4, nullptr);
        BusStateRecord r;
        ProjMixer_InitBusState(&r);
        r.kind = st.kind;
        r.number = st.number;
        r.routing = st.routing;
        r.fxGraph = st.fxGraph;
        ASSERT_EQ(ProjMixer_PersistBusState(&r, s, TRUE, FALSE), S_OK);
        n.callbacks.busStates = s;
        EXPECT_EQ(ProjMixer_ComputeChangeMask(p, &n), 0x4000u);
        EXPECT_EQ(ProjMixer_MixerPropsDiffer(p, &n), st.differ) << st.routing;
        s->SetSize(ULARGE_INTEGER{{6, 0}});  // cut inside the record
        EXPECT_TRUE(ProjMixer_MixerPropsDiffer(p, &n));
        s->Release();
    }
}

TEST_F(SetupFixture, AppliedBlocksChangeTheEngine) {
    p->mixerProps.busCount = 3;
    for (LONG i = 0; i < 3; ++i) p->mixerProps.busRouting[i] = KWMIXER_TO_MASTER;
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    KwMixer* mixer = MixerRig::Mixer();
    ProjMixer_UnprepareMixer(mixer);
    for (LONG i = 0; i < 3; ++i) {
        IKWMixerIn* fx = nullptr;
        ASSERT_EQ(mixer->AddFXBus(0, &fx), S_OK);
        fx->Release();
    }
    p->mixerProps.fxBusCount = 3;
    ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
    IKWMixerIn* fx1 = ProjMixer_GetFxBus(p, 0);
    fx1->AddRef();

    struct Case {
        const char* what;
        void (*change)(_tmixerprops&);
        LONG subs, fx;
        DWORD routing1;  // where bus B plays (when there is one)
    };
    const Case cases[] = {
        {"bus B to output 6", [](_tmixerprops& m) { m.busRouting[1] = 6; }, 3, 3, 6u},
        {"bus B into bus A", [](_tmixerprops& m) { m.busRouting[1] = LONG(0x80000001u); }, 3, 3, 0x80000001u},
        {"FX 3 to 1 deletes FX 3 and FX 2", [](_tmixerprops& m) { m.fxBusCount = 1; }, 3, 1, 0x80000001u},
        {"five buses, the new ones to the master",
         [](_tmixerprops& m) {
             m.busCount = 5;
             m.busRouting[3] = m.busRouting[4] = KWMIXER_TO_MASTER;
         },
         5, 1, 0x80000001u},
        {"one bus", [](_tmixerprops& m) { m.busCount = 1; }, 1, 1, 0},
        {"no FX buses", [](_tmixerprops& m) { m.fxBusCount = 0; }, 1, 0, 0},
        {"no buses", [](_tmixerprops& m) { m.busCount = 0; }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _tmixerprops n = Copy();
        c.change(n);
        ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &n, FALSE), S_OK);
        EXPECT_EQ(mixer->NumBusTypePorts(KWBUS_SUB), c.subs);
        EXPECT_EQ(mixer->NumBusTypePorts(KWBUS_FX), c.fx);
        EXPECT_EQ(ProjMixer_GetBusList(p)->nItems, 2 + c.subs + c.fx);
        if (c.subs > 1) {
            EXPECT_EQ(rig::SubRouting(1), c.routing1);
        }
        for (LONG i = 3; i < c.subs; ++i) EXPECT_EQ(rig::SubRouting(i), 0x80000000u) << i;
        EXPECT_TRUE(mixer->IsPlayPrepared() == S_OK);
    }
    EXPECT_EQ(fx1->GetId(), -1);  // gone from the engine with the last FX bus
    fx1->Release();
    // A reset takes the FX buses and effect chains away and sets unity levels.
    _tmixerprops n = Copy();
    n.busCount = 1;
    ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &n, FALSE), S_OK);
    rig::SetGain(ProjMixer_GetPreviewBus(p), 0.25);
    const double low[2] = {0.5, 0.5};
    ProjMixer_GetBus(p, 0)->SetChannelGains(low, 0x3);
    n = Copy();
    ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &n, TRUE), S_OK);
    double g[2] = {};
    ProjMixer_GetBus(p, 0)->GetChannelGains(g, 0x3);
    EXPECT_EQ(g[0], 1.0);
    EXPECT_EQ(rig::Gain(ProjMixer_GetPreviewBus(p)), KWMIXER_PREVIEW_VOLUME);
}

TEST_F(SetupFixture, OutputsASmallerDeviceLacksFallBack) {
    engine.system->AddDevice("Small", 2);
    _tmixerprops& m = p->mixerProps;
    m.mixerType = KWMIXER_SURROUND;
    m.channelCount = 6;
    m.busCount = 2;
    m.busRouting[0] = 5;
    m.busRouting[1] = KWMIXER_TO_MASTER;
    m.masterOutputs[2] = 4;
    m.previewOutput = 7;
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    ASSERT_EQ(rig::SubRouting(0), 5u);
    ASSERT_EQ(MasterOutput(0x30), 4);

    // The device changes under the project: two outputs are left.
    KwMixer* mixer = MixerRig::Mixer();
    ProjMixer_UnprepareMixer(mixer);
    ASSERT_EQ(mixer->SetDriverModelandName(0, "Small", 0), S_OK);
    ASSERT_EQ(ProjMixer_HardwareOutputs(mixer), 2);
    ASSERT_EQ(ProjMixer_OpenMixer(p, KWMIXCHG_MASTERPAIRS | KWMIXCHG_BUSROUTING | KWMIXCHG_PREVIEW), S_OK);
    EXPECT_EQ(m.busRouting[0], KWMIXER_TO_MASTER);  // the bus on output 5 feeds the master
    EXPECT_EQ(rig::SubRouting(0), 0x80000000u);
    EXPECT_EQ(m.masterOutputs[2], 0);  // the rear pair plays on output 0
    EXPECT_EQ(MasterOutput(0x30), 0);
    EXPECT_EQ(m.masterOutputs[1], 1);  // an output the device has stays
    EXPECT_EQ(m.previewOutput, 0);

    // A block naming another device: the device's outputs are the preferred ones, buses on
    // hardware go to the default output, what the device lacks falls back.
    MixerPrefs_Get()->rearOutput = 6;
    std::strcpy(m.deviceName, "Small");
    _tmixerprops n = Copy();
    std::strcpy(n.deviceName, "");
    n.busRouting[1] = 1;
    ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &n, FALSE), S_OK);
    EXPECT_EQ(ProjMixer_HardwareOutputs(mixer), 8);
    EXPECT_EQ(m.busRouting[1], MixerPrefs_Get()->defaultOutput);
    EXPECT_EQ(m.masterOutputs[2], 6);
    EXPECT_EQ(MasterOutput(0x30), 6);
    // A device the audio system does not know is refused; the block keeps what was asked.
    n = Copy();
    std::strcpy(n.deviceName, "Gone");
    EXPECT_TRUE(FAILED(ProjMixer_ApplyMixerProps(p, &n, FALSE)));
    EXPECT_STREQ(m.deviceName, "Gone");
}

TEST_F(SetupFixture, SavedBusStatesAreAppliedAtOpening) {
    // A stream as the file reader leaves it: the master, bus B with a label and mute, an FX
    // bus into bus A, and bus D beyond the block's count.
    _tmixerprops& m = p->mixerProps;
    m.busCount = 2;
    m.busRouting[0] = m.busRouting[1] = KWMIXER_TO_MASTER;
    IStream* states = NewStream();
    const BYTE four[4] = {4, 0, 0, 0};
    states->Write(four, 4, nullptr);
    BusStateRecord r;
    ProjMixer_InitBusState(&r);
    r.kind = KWBUS_MASTER;
    r.routing = 3;
    r.gains[0] = 0.75;
    ASSERT_EQ(ProjMixer_PersistBusState(&r, states, TRUE, FALSE), S_OK);
    r = BusStateRecord{};
    ProjMixer_InitBusState(&r);
    r.kind = KWBUS_SUB;
    r.number = 2;
    r.routing = 6;
    r.mute = 1;
    std::strcpy(r.busLabel, "Drums");
    ASSERT_EQ(ProjMixer_PersistBusState(&r, states, TRUE, FALSE), S_OK);
    r.kind = KWBUS_FX;
    r.number = 0;
    r.routing = 1;
    r.mute = 0;
    ASSERT_EQ(ProjMixer_PersistBusState(&r, states, TRUE, FALSE), S_OK);
    r.kind = KWBUS_SUB;
    r.number = 4;
    r.routing = 99;  // an output no device has: the master
    ASSERT_EQ(ProjMixer_PersistBusState(&r, states, TRUE, FALSE), S_OK);
    ProjMixer_SetBusStateStream(&m, states);

    ASSERT_EQ(MixerRig::Open(p), S_OK);
    EXPECT_EQ(m.callbacks.busStates, nullptr);  // consumed
    EXPECT_EQ(MasterOutput(0x3), 3);
    EXPECT_EQ(m.masterOutputs[0], 3);
    EXPECT_EQ(rig::Gain(ProjMixer_GetMasterBus(p)), 0.75);
    IKWMixerIn* busB = ProjMixer_GetBus(p, 1);
    EXPECT_TRUE(rig::Muted(busB));
    EXPECT_EQ(rig::Label(busB), "Drums");
    EXPECT_EQ(rig::Name(busB), "Bus B");  // buses are named by the project, not the record
    EXPECT_EQ(rig::SubRouting(1), 6u);
    EXPECT_EQ(m.busRouting[1], 6);
    // The FX bus and the extra sub buses the states made are counted in the block.
    EXPECT_EQ(m.fxBusCount, 1);
    EXPECT_EQ(m.fxRouting[0], 1);
    EXPECT_EQ(m.busCount, 3);
    EXPECT_EQ(m.busRouting[2], KWMIXER_TO_MASTER);
    EXPECT_EQ(ProjMixer_GetBusList(p)->nItems, 2 + 3 + 1);
}

TEST_F(SetupFixture, ClientRecordsFollowTheirBuses) {
    p->mixerProps.busCount = 2;
    p->mixerProps.busRouting[0] = p->mixerProps.busRouting[1] = KWMIXER_TO_MASTER;
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    std::vector<LONG> codesA, codesB;
    bool goneA = false, goneB = false;
    auto* a = new HeardClient{{&kHeardOps, KWBUSCLIENT_CONSOLE, nullptr}, &codesA, &goneA};
    auto* b = new HeardClient{{&kHeardOps, KWBUSCLIENT_CONSOLE, nullptr}, &codesB, &goneB};
    IKWMixerIn* busA = ProjMixer_GetBus(p, 0);
    ASSERT_EQ(ProjMixer_AttachBusClient(busA, &a->base), S_OK);
    ASSERT_EQ(ProjMixer_AttachBusClient(ProjMixer_GetBus(p, 1), &b->base), S_OK);
    EXPECT_EQ(a->base.bus, busA);
    EXPECT_EQ(ProjMixer_FindBusClient(busA, KWBUSCLIENT_CONSOLE), &a->base);
    // A reconfiguration: both records hear code 10 and are named again (code 0).
    _tmixerprops n = Copy();
    n.busRouting[0] = 2;
    ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &n, FALSE), S_OK);
    EXPECT_NE(std::find(codesA.begin(), codesA.end(), KWBUSCHANGE_RECREATED), codesA.end());
    EXPECT_NE(std::find(codesA.begin(), codesA.end(), KWBUSCHANGE_NAME), codesA.end());
    EXPECT_FALSE(goneA);
    // Bus B leaves the engine: its record goes with it at the rebuild; bus A's stays.
    n = Copy();
    n.busCount = 1;
    ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &n, FALSE), S_OK);
    EXPECT_TRUE(goneB);
    EXPECT_FALSE(goneA);
    EXPECT_EQ(ProjMixer_FindBusClient(ProjMixer_GetBus(p, 0), KWBUSCLIENT_CONSOLE), &a->base);
    // The project letting its lists go for good destroys the records.
    EXPECT_EQ(ProjMixer_FreeBusLists(p, TRUE), 0);  // the MIDI input list existed
    EXPECT_TRUE(goneA);
    EXPECT_EQ(ProjMixer_GetBusList(p), nullptr);
}

TEST_F(SetupFixture, RenderSessionsRouteSelectedBusesAwayAndBack) {
    p->mixerProps.busCount = 2;
    p->mixerProps.busRouting[0] = KWMIXER_TO_MASTER;
    p->mixerProps.busRouting[1] = 3;
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    KwMixer* mixer = MixerRig::Mixer();
    WAVEFORMATEX format = KwEngine_FloatFormat(2, 44100);
    // Bus A (bit 1) feeds the mix and is routed to output 0; bus B (bit 2) plays on hardware
    // already and stays where it is.
    const DWORD mask = 0x2 | 0x4;
    ASSERT_EQ(ProjMixer_PrepareRender(p, &format, 0, 10000000, mask), S_OK);
    EXPECT_EQ(p->mixerProps.renderSessionOpen, 1);
    EXPECT_TRUE(mixer->IsRenderingPrepared() == S_OK);
    EXPECT_EQ(rig::SubRouting(0), 0u);
    EXPECT_EQ(rig::SubRouting(1), 3u);
    _tag_looppoint loop{};
    mixer->GetLoopPoints(&loop);
    EXPECT_EQ(loop.enabled, 0u);
    // Begun again without an end: nothing happens.
    EXPECT_EQ(ProjMixer_BeginRenderSession(p, mixer, &format, mask), S_OK);
    EXPECT_EQ(p->mixerProps.renderSessionOpen, 1);

    ASSERT_EQ(ProjMixer_EndRenderSession(p, mask), S_OK);
    EXPECT_EQ(p->mixerProps.renderSessionOpen, 0);
    EXPECT_FALSE(mixer->IsRenderingPrepared() == S_OK);
    EXPECT_EQ(rig::SubRouting(0), 0x80000000u);  // back into the master
    EXPECT_EQ(rig::SubRouting(1), 3u);
    EXPECT_TRUE(mixer->IsPlayPrepared() == S_OK);

    // Without a mixer callback there is nothing to render with.
    p->mixerProps.callbacks.mixerCallback = nullptr;
    EXPECT_EQ(ProjMixer_BeginRenderSession(p, mixer, &format, mask), E_UNEXPECTED);
    EXPECT_EQ(p->mixerProps.renderSessionOpen, 0);
}

// The MIDI output callback's codes, and the mixer callback's messages, as they arrive.
std::vector<DWORD> g_midiCodes;
HRESULT HearMidiOut(IKWMixer*, DWORD code, void*, IKWMIDIMixerOut*, LONGLONG, double, void*, ULONG, LONGLONG,
                    LONGLONG) {
    g_midiCodes.push_back(code);
    return S_OK;
}
LONG g_renderCalls = 0;
LONG CountRender(_tmixercb*, LONG, void*, ULONG_PTR, void*, LONG, LONGLONG) {
    ++g_renderCalls;
    return KWMIXCB_NOTHING;
}

TEST_F(SetupFixture, ARenderSessionOpensTheMidiOutputsWithTheProjectsCallback) {
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    KwMixer* mixer = MixerRig::Mixer();
    // The mixer's MIDI part over the driver layer's ports, "Virtual MIDI Out" the one enabled.
    CoInitialize(nullptr);
    IKWMIDIDriverManager* manager = nullptr;
    ASSERT_EQ(KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager), 0),
              S_OK);
    ASSERT_EQ(manager->RegisterDrivers(KWMIDI_REG_MAPPER | KWMIDI_REG_MME), S_OK);
    ProjMixer_UnprepareMixer(mixer);
    mixer->Midi().SetDriverManager(manager);
    ASSERT_EQ(mixer->Midi().CreateSynthPortProxies(), S_OK);
    KwMidiPortProxy* virtualOut = nullptr;
    for (KwMidiPortProxy* proxy : mixer->Midi().Proxies()) {
        char name[260] = {};
        proxy->GetPortName(name, sizeof name);
        const bool wanted = std::string(name) == "Virtual MIDI Out";
        proxy->SetEnabled(wanted ? TRUE : FALSE);
        if (wanted) virtualOut = proxy;
    }
    ASSERT_NE(virtualOut, nullptr);
    WAVEFORMATEX format = KwEngine_FloatFormat(2, 44100);
    const DWORD all = KWRENDER_ALLBUSES;

    // Without a MIDI output callback only the audio path opens.
    p->mixerProps.callbacks.midiOutCallback = nullptr;
    g_midiCodes.clear();
    ASSERT_EQ(ProjMixer_PrepareRender(p, &format, 0, 10000000, all), S_OK);
    EXPECT_EQ(mixer->Midi().OutputFlags() & KWMIDIOUT_OPEN, 0u);
    EXPECT_TRUE(g_midiCodes.empty());
    ASSERT_EQ(ProjMixer_EndRenderSession(p, all), S_OK);

    // With one, the outputs open with it for the session and close with it.
    p->mixerProps.callbacks.midiOutCallback = reinterpret_cast<void*>(&HearMidiOut);
    ProjMixer_UnprepareMixer(mixer);
    g_midiCodes.clear();
    ASSERT_EQ(ProjMixer_PrepareRender(p, &format, 0, 10000000, all), S_OK);
    EXPECT_NE(mixer->Midi().OutputFlags() & KWMIDIOUT_OPEN, 0u);
    EXPECT_TRUE(virtualOut->Has(KWPROXY_OPEN));
    ASSERT_FALSE(g_midiCodes.empty());
    EXPECT_EQ(g_midiCodes.front(), 0u);
    g_midiCodes.clear();
    ASSERT_EQ(ProjMixer_EndRenderSession(p, all), S_OK);
    EXPECT_NE(std::find(g_midiCodes.begin(), g_midiCodes.end(), 1u), g_midiCodes.end());  // closed
    ProjMixer_UnprepareMixer(mixer);
    EXPECT_FALSE(virtualOut->Has(KWPROXY_OPEN));
    p->mixerProps.callbacks.midiOutCallback = nullptr;
    manager->Release();
    CoUninitialize();
}

TEST_F(SetupFixture, TheRenderStreamReadsThroughTheProjectsMixerCallback) {
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    KwMixer* mixer = MixerRig::Mixer();
    WAVEFORMATEX format = KwEngine_FloatFormat(2, 44100);
    IKwReadAudioStream* stream = nullptr;
    // Nothing to read before the mixer is prepared for rendering.
    EXPECT_EQ(ProjMixer_CreateBusRenderStream(p, &stream, 0, KWRENDERSTREAM_SEEK, 0, 10000000, &format, 0, 5),
              E_UNEXPECTED);
    EXPECT_EQ(stream, nullptr);
    ASSERT_EQ(ProjMixer_PrepareRender(p, &format, 0, 10000000, KWRENDER_ALLBUSES), S_OK);
    ASSERT_EQ(mixer->OpenPlay(0), S_OK);
    // The session began with the engine's callback; the stream is asked for with the
    // project's present one, and its reads reach that one.
    void* const engineCallback = p->mixerProps.callbacks.mixerCallback;
    p->mixerProps.callbacks.mixerCallback = reinterpret_cast<void*>(&CountRender);
    g_renderCalls = 0;
    ASSERT_EQ(ProjMixer_CreateBusRenderStream(p, &stream, 0, KWRENDERSTREAM_SEEK, 0, 10000000, &format, 0, 5), S_OK);
    ASSERT_NE(stream, nullptr);
    std::vector<float> frames(512 * 2);
    DWORD got = 0;
    EXPECT_EQ(stream->ReadFrames(0, 512, frames.data(), DWORD(frames.size() * sizeof(float)), &got), S_OK);
    EXPECT_GT(g_renderCalls, 0);
    stream->Release();
    p->mixerProps.callbacks.mixerCallback = engineCallback;
    ASSERT_EQ(ProjMixer_EndRenderSession(p, KWRENDER_ALLBUSES), S_OK);
    EXPECT_EQ(ProjMixer_CreateBusRenderStream(nullptr, &stream, 0, 0, 0, 1000, &format, 0, 0), E_POINTER);
}

TEST_F(SetupFixture, ActivatingAMixerPutsItsMutedMetronomeOnThePreviewBus) {
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    KwMixer* mixer = MixerRig::Mixer();
    EXPECT_EQ(mixer->GetMetronomeMute(), S_FALSE);  // the opening left it audible
    ASSERT_EQ(mixer->SetMetronomeBus(0), S_OK);      // the master carries it
    ASSERT_TRUE(mixer->MasterBuses()[0]->Has(KWBUS_METRONOME));
    ProjMixer_ActivateMixer(mixer);
    EXPECT_EQ(MixerRig::Mixer(), mixer);
    EXPECT_FALSE(mixer->MasterBuses()[0]->Has(KWBUS_METRONOME));
    EXPECT_EQ(mixer->GetMetronomeOnPreview(), 0);  // S_OK: the preview bus carries it
    EXPECT_EQ(mixer->GetMetronomeMute(), S_OK);
}

// What the bus effect callback heard.
struct FxHeard {
    IKWMixerIn* bus;
    DWORD code;
    void* context;
    LONG fxIndex;
    bool operator==(const FxHeard&) const = default;
};
std::vector<FxHeard> g_fxHeard;
LONG HearBusFx(IKWMixer*, IKWMixerIn* bus, DWORD code, void* context, LONG fxIndex, IMediaParams*, IMediaParamInfo*,
               DWORD, DWORD, DWORD, DWORD, DWORD) {
    if (code == KWFXAUTO_ATTACH || code == KWFXAUTO_DETACH) g_fxHeard.push_back({bus, code, context, fxIndex});
    return code == KWFXAUTO_ATTACH ? S_OK : S_FALSE;  // an attached plug-in is kept
}

TEST_F(SetupFixture, EveryBusChainsAutomationReachesTheCallbackRegisteredForTheProject) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    ProjMixer_InstallBusFxCallback(&HearBusFx);
    p->mixerProps.busCount = 1;
    p->mixerProps.busRouting[0] = KWMIXER_TO_MASTER;
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    KwMixer* mixer = MixerRig::Mixer();
    void* context = nullptr;
    EXPECT_EQ(mixer->BusFxCallback(&context), &HearBusFx);
    EXPECT_EQ(context, p);
    // A plug-in put on a chain announces itself at once, with its bus and place.
    IKWMixerIn* bus = ProjMixer_EngineBus(mixer, KWBUS_SUB, 0);
    ASSERT_NE(bus, nullptr);
    auto* node = static_cast<KwBusNode*>(bus);
    IKWGraphBuilder* graph = nullptr;
    ASSERT_EQ(node->GetCaptureStream(reinterpret_cast<void**>(&graph)), S_OK);
    g_fxHeard.clear();
    IKWFilterWrapper* wrapper = nullptr;
    ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"gain", &wrapper), S_OK);
    wrapper->Release();
    EXPECT_EQ(g_fxHeard, (std::vector<FxHeard>{{bus, KWFXAUTO_ATTACH, p, 0}}));

    // Another project configuring the mixer: the plug-in is told detached to the first and
    // attached to the second.
    tKWPROJECT* q = Project_Create();
    ASSERT_NE(q, nullptr);
    ProjMixer_UnprepareMixer(mixer);
    g_fxHeard.clear();
    ASSERT_EQ(ProjMixer_ConfigureMixer(q, mixer), S_OK);
    EXPECT_EQ(g_fxHeard, (std::vector<FxHeard>{{bus, KWFXAUTO_DETACH, p, 0}, {bus, KWFXAUTO_ATTACH, q, 0}}));
    // The same project again announces the plug-in afresh (its envelopes may have moved).
    ProjMixer_UnprepareMixer(mixer);
    g_fxHeard.clear();
    ASSERT_EQ(ProjMixer_ConfigureMixer(q, mixer), S_OK);
    EXPECT_EQ(g_fxHeard, (std::vector<FxHeard>{{bus, KWFXAUTO_ATTACH, q, 0}}));
    // The project going away takes its callback off; nothing reaches it any more.
    g_fxHeard.clear();
    Project_Destroy(q, FALSE);
    EXPECT_EQ(g_fxHeard, (std::vector<FxHeard>{{bus, KWFXAUTO_DETACH, q, 0}}));
    EXPECT_EQ(mixer->BusFxCallback(nullptr), nullptr);
    g_fxHeard.clear();
    ASSERT_EQ(graph->RemoveAllFilters(), S_OK);
    EXPECT_TRUE(g_fxHeard.empty());

    // Registered again, a plug-in leaving its chain, and a chain taken off its bus, are told.
    ASSERT_EQ(ProjMixer_RegisterBusFxCallback(p, mixer), S_OK);
    ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"gain", &wrapper), S_OK);
    g_fxHeard.clear();
    ASSERT_EQ(graph->RemoveFilter(wrapper), S_OK);
    wrapper->Release();
    EXPECT_EQ(g_fxHeard, (std::vector<FxHeard>{{bus, KWFXAUTO_DETACH, p, 0}}));
    ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"gain", &wrapper), S_OK);
    wrapper->Release();
    g_fxHeard.clear();
    ASSERT_EQ(node->EnableCapture(FALSE), S_OK);
    EXPECT_EQ(g_fxHeard, (std::vector<FxHeard>{{bus, KWFXAUTO_DETACH, p, 0}}));
    graph->Release();
    bus->Release();
    // Without an installed callback there is nothing to register.
    ProjMixer_InstallBusFxCallback(nullptr);
    EXPECT_EQ(ProjMixer_RegisterBusFxCallback(p, mixer), S_FALSE);
    mixer->SetBusFxCallback(nullptr, nullptr);
    CoUninitialize();
}

// A MIDI device change with the audio ports kept open prepares the mixer again with the
// project's own callbacks, or unprepares it.
TEST_F(SetupFixture, AMidiDeviceChangePreparesTheMixerWithTheProjectsCallbacks) {
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    KwMixer* mixer = MixerRig::Mixer();
    LONG close = 0;  // "Keep Audio Ports Open"
    const auto keepOpen = [](IKWMixer*, ULONG_PTR context, DWORD id, void* value) -> LONG {
        if (id == 130) *static_cast<LONG*>(value) = *reinterpret_cast<LONG*>(context);
        return 0;
    };
    ASSERT_EQ(Mixer_SetMixerPrefs(keepOpen, reinterpret_cast<ULONG_PTR>(&close)), S_OK);
    ASSERT_TRUE(mixer->IsPlayPrepared() == S_OK);
    ProjMixer_RefreshMidiInputMonitor(p, FALSE);
    EXPECT_FALSE(mixer->IsPlayPrepared() == S_OK);
    ASSERT_EQ(ProjMixer_RefreshMidiInputMonitor(p, TRUE), S_OK);
    EXPECT_TRUE(mixer->IsPlayPrepared() == S_OK);
    close = 1;
    Mixer_SetMixerPrefs(keepOpen, reinterpret_cast<ULONG_PTR>(&close));
}

TEST(MixerSetupWithoutEngine, NoAudioSystemOpensNothing) {
    Prefs_SetDefaults(Prefs_Get());
    MixerPrefs_SetDefaults(MixerPrefs_Get());
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    Mixer_SetActive(nullptr);
    EXPECT_TRUE(FAILED(ProjMixer_OpenMixer(p, 0)));
    EXPECT_EQ(ProjMixer_GetBusList(p), nullptr);
    // A block applied to a project that has not opened the engine is only kept.
    _tmixerprops n{};
    ProjMixer_CopyMixerProps(p, &n);
    n.busCount = 4;
    EXPECT_EQ(ProjMixer_ApplyMixerProps(p, &n, FALSE), S_OK);
    EXPECT_EQ(p->mixerProps.busCount, 4);
    EXPECT_EQ(ProjMixer_GetBusList(p), nullptr);
    Project_Destroy(p, FALSE);
}

}  // namespace
