// The project mixer's bus edits on a real engine mixer over the test driver: levels, pan, mute,
// solo and routing reach the engine bus, level changes are one undo step each (repeated moves
// of one fader merge), the bus's client records hear every change but the caller's own, buses
// are added and removed with the block's counts and routing words following, and the routing
// queries answer from the block.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "kernel/engine/tests/enginerig.h"
#include "kernel/engine/transport/engineapi.h"

namespace {

// A client record that keeps the change codes it hears.
struct Listener {
    BusClientRecord base;
    std::vector<LONG> codes;
};
LONG ListenerChanged(BusClientRecord* record, LONG code) {
    reinterpret_cast<Listener*>(record)->codes.push_back(code);
    return 0;
}
// Undo steps save the bus with its records: each writes its key.
HRESULT ListenerPersist(BusClientRecord* record, IStream* stream, LONG) {
    return ProjMixer_PersistClientKey(record, stream);
}
const BusClientOps kListenerOps = {nullptr, nullptr, &ListenerChanged, &ListenerPersist, nullptr};

// A project whose block describes the engine mixer of the rig (two outputs, sub buses A to C
// and FX buses made by the test), with that mixer active.
struct BusEditFixture : ::testing::Test {
    EngineRig rig{2, 256, 2, 3};
    tKWPROJECT* p = nullptr;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        _tmixerprops& m = p->mixerProps;
        m.busCount = 3;
        for (LONG i = 0; i < 3; ++i) m.busRouting[i] = KWMIXER_TO_MASTER;
        Mixer_SetActive(rig.mixer);
        Project_SetCurrent(p);  // the engine's buses are the current project's (undo saves them)
        ASSERT_EQ(ProjMixer_RebuildBusList(p, KWBUSCHANGE_NAME), S_OK);
        Number();
    }
    void TearDown() override {
        Project_SetCurrent(nullptr);
        Mixer_SetActive(nullptr);
        Project_Destroy(p, FALSE);
    }
    // The numbers the project gives the engine's buses when it names them.
    void Number() {
        KwMixer* mx = rig.mixer;
        mx->MasterBuses()[0]->SetNumber(0);
        for (size_t i = 1; i < mx->MasterBuses().size(); ++i) mx->MasterBuses()[i]->SetNumber(LONG(i));
        for (size_t i = 0; i < mx->FxBuses().size(); ++i) mx->FxBuses()[i]->SetNumber(LONG(i));
        mx->PreviewBus()->SetNumber(-1);
    }
    IKWMixerIn* Bus(LONG kind, LONG number) {
        return kind == KWBUS_PREVIEW ? ProjMixer_GetPreviewBus(p) : ProjMixer_FindBusByKind(p, kind, number);
    }
    DWORD Steps() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    std::string TopStep() {
        char name[128] = {};
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
        return name;
    }
    void AddFx(LONG n) {
        for (LONG i = 0; i < n; ++i) ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, nullptr, nullptr, TRUE), S_OK);
        Number();
    }
};

double ChannelGain(IKWMixerIn* bus) {
    double g[2] = {};
    bus->GetChannelGains(g, 3);
    return g[0];
}

// Every undoable edit changes the engine bus and adds exactly one undo step named for the
// bus; undoing takes the step back off.
TEST_F(BusEditFixture, EditsReachTheEngineBusAsOneUndoStepEach) {
    AddFx(1);
    const double half[2] = {0.5, 0.25};
    struct Case {
        const char* step;
        std::function<HRESULT()> edit;
        std::function<bool()> reached;
    };
    const Case cases[] = {
        {"Bus B Level Change", [&] { return ProjMixer_SetBusChannelGain(p, Bus(KWBUS_SUB, 2), half, 3, 0, TRUE); },
         [&] { return ChannelGain(Bus(KWBUS_SUB, 2)) == 0.5; }},
        {"Master Level Change", [&] { return ProjMixer_SetBusChannelGain(p, Bus(KWBUS_MASTER, 0), half, 3, 0, TRUE); },
         [&] { return ChannelGain(Bus(KWBUS_MASTER, 0)) == 0.5; }},
        {"Assignable FX 1 Level Change",
         [&] { return ProjMixer_SetBusChannelGain(p, Bus(KWBUS_FX, 0), half, 3, 0, TRUE); },
         [&] { return ChannelGain(Bus(KWBUS_FX, 0)) == 0.5; }},
        {"Assignable FX 1 Input Level Change", [&] { return ProjMixer_SetBusGains(p, Bus(KWBUS_FX, 0), half, 0, TRUE); },
         [&] {
             double g[2] = {};
             Bus(KWBUS_FX, 0)->GetGains(g);
             return g[0] == 0.5 && g[1] == 0.25;
         }},
        // A pan edit keeps the bus's pan law (3 here).
        {"Bus C Level Change",
         [&] {
             Bus(KWBUS_SUB, 3)->SetPan(0, 0, 0, 0, 0, 0x3F, 3);
             EXPECT_EQ(ProjMixer_SetBusPan(p, Bus(KWBUS_SUB, 3), -0.5f, 7, 0, 0, 0, 0, 1), S_OK);
             return ProjMixer_SetBusPan(p, Bus(KWBUS_SUB, 3), 0.75f, 7, 0, 0, 0, 0, 2);
         },
         [&] {
             float x = 0;
             LONG w[6] = {};
             Bus(KWBUS_SUB, 3)->GetPan(&x, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]);
             float unity = 0;
             std::memcpy(&unity, &w[1], sizeof unity);
             return x == 0.75f && w[0] == 7 && unity == 1.0f && w[5] == 3;
         }},
        {"Mixer Routing", [&] { return ProjMixer_SetBusOutput(p, KWBUS_SUB, 1, 1, 3, TRUE); },
         [&] {
             return static_cast<KwBusNode*>(Bus(KWBUS_SUB, 1))->FindOutput(3) == rig.Hw(1) &&
                    ProjMixer_GetBusOutput(p, 0) == 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const DWORD before = Steps();
        ASSERT_EQ(c.edit(), S_OK);
        EXPECT_TRUE(c.reached());
        ASSERT_EQ(Steps(), before + 1);
        EXPECT_EQ(TopStep(), c.step);
        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_EQ(Steps(), before);
    }
    // Mute, solo and edits without undo are no steps.
    const DWORD before = Steps();
    ASSERT_EQ(ProjMixer_SetBusMute(p, Bus(KWBUS_SUB, 1), TRUE, 0), S_OK);
    EXPECT_EQ(Bus(KWBUS_SUB, 1)->IsMuted(), S_OK);
    ASSERT_EQ(ProjMixer_SetBusSolo(p, Bus(KWBUS_SUB, 2), TRUE, 0), S_OK);
    EXPECT_EQ(Bus(KWBUS_SUB, 2)->IsSolo(), S_OK);
    ASSERT_EQ(ProjMixer_SetBusChannelGain(p, Bus(KWBUS_SUB, 1), half, 3, 0, FALSE), S_OK);
    ASSERT_EQ(ProjMixer_SetBusChannelGain(p, Bus(KWBUS_PREVIEW, 0), half, 3, 0, TRUE), S_OK);
    EXPECT_EQ(ChannelGain(Bus(KWBUS_PREVIEW, 0)), 0.5);
    EXPECT_EQ(Steps(), before);
}

// A fader dragged on one bus is one undo step however often it moves; moving another bus's
// fader afterwards is a second one.
TEST_F(BusEditFixture, AFaderDragIsOneStepAndAnotherBusMakesTheNext) {
    const DWORD before = Steps();
    for (double v : {0.9, 0.8, 0.7}) {
        const double g[2] = {v, v};
        ASSERT_EQ(ProjMixer_SetBusChannelGain(p, Bus(KWBUS_SUB, 1), g, 3, 0, TRUE), S_OK);
    }
    EXPECT_EQ(Steps(), before + 1);
    EXPECT_EQ(ChannelGain(Bus(KWBUS_SUB, 1)), 0.7);
    const double g[2] = {0.6, 0.6};
    ASSERT_EQ(ProjMixer_SetBusChannelGain(p, Bus(KWBUS_SUB, 2), g, 3, 0, TRUE), S_OK);
    EXPECT_EQ(Steps(), before + 2);
    EXPECT_EQ(TopStep(), "Bus B Level Change");
}

// The bus's client records hear each edit's change code, except the record whose key the
// caller gave (its own window made the change); key 5 silences all, routing skips key 1.
TEST_F(BusEditFixture, ClientsHearEachChangeExceptTheCallersOwnKey) {
    IKWMixerIn* bus = Bus(KWBUS_SUB, 1);
    Listener console{{&kListenerOps, KWBUSCLIENT_CONSOLE, nullptr}, {}};
    Listener lane{{&kListenerOps, KWBUSCLIENT_TRACKVIEW, nullptr}, {}};
    tKWLIST* list = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0), S_OK);
    for (Listener* l : {&console, &lane}) {
        void* word = &l->base;
        ASSERT_EQ(KwList_InsertList(list, list->nItems, &word, 1), S_OK);
    }
    ASSERT_EQ(bus->SetClientList(list, 0), S_OK);
    const double g[2] = {0.5, 0.5};
    struct Case {
        const char* name;
        std::function<HRESULT(LONG skip)> edit;
        LONG code;
    };
    const Case cases[] = {
        {"mute", [&](LONG k) { return ProjMixer_SetBusMute(p, bus, TRUE, k); }, KWBUSCHANGE_MUTE},
        {"solo", [&](LONG k) { return ProjMixer_SetBusSolo(p, bus, TRUE, k); }, KWBUSCHANGE_SOLO},
        {"channel gains", [&](LONG k) { return ProjMixer_SetBusChannelGain(p, bus, g, 3, k, TRUE); },
         KWBUSCHANGE_CHANNELGAINS},
        {"gains", [&](LONG k) { return ProjMixer_SetBusGains(p, bus, g, k, FALSE); }, KWBUSCHANGE_GAINS},
        {"pan", [&](LONG k) { return ProjMixer_SetBusPan(p, bus, 0.1f, 0, 0, 0, 0, k, 0); }, KWBUSCHANGE_PAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.codes.clear();
        lane.codes.clear();
        ASSERT_EQ(c.edit(KWBUSCLIENT_CONSOLE), S_OK);
        EXPECT_TRUE(console.codes.empty());
        EXPECT_EQ(lane.codes, std::vector<LONG>{c.code});
        ASSERT_EQ(c.edit(5), S_OK);
        EXPECT_TRUE(console.codes.empty());
        EXPECT_EQ(lane.codes.size(), 1u);
    }
    console.codes.clear();
    lane.codes.clear();
    ASSERT_EQ(ProjMixer_SetBusOutput(p, KWBUS_SUB, 1, KWMIXER_TO_MASTER, 3, FALSE), S_OK);
    EXPECT_EQ(console.codes, std::vector<LONG>{KWBUSCHANGE_ROUTING});
    EXPECT_EQ(lane.codes, std::vector<LONG>{KWBUSCHANGE_ROUTING});
    bus->SetClientList(nullptr, 0);
    KwList_Destroy(list);
}

// Taking the FX buses from three to one deletes FX 3 and then FX 2: the first one stays in
// the engine with its routing word, and each removal is its own undo step.
TEST_F(BusEditFixture, RemovingFxBusesThreeToOneDeletesTheLastOnesFirst) {
    AddFx(3);
    ASSERT_EQ(rig.mixer->FxBuses().size(), 3u);
    EXPECT_EQ(TopStep(), "Insert Assignable FX");
    KwBusNode* first = rig.mixer->FxBuses()[0];
    KwBusNode* second = rig.mixer->FxBuses()[1];
    ASSERT_EQ(ProjMixer_SetBusOutput(p, KWBUS_FX, 0, 2, 3, FALSE), S_OK);  // FX 1 feeds bus B
    EXPECT_EQ(first->FindOutput(3), rig.Sub(2));
    for (LONG last : {2, 1}) {
        SCOPED_TRACE(last);
        const DWORD before = Steps();
        ASSERT_EQ(ProjMixer_RemoveBus(p, last, KWBUS_FX, TRUE), S_OK);
        Number();
        EXPECT_EQ(ProjMixer_GetNumFxBuses(p), last);
        ASSERT_EQ(rig.mixer->FxBuses().size(), size_t(last));
        EXPECT_EQ(Steps(), before + 1);
        EXPECT_EQ(TopStep(), "Remove Assignable FX");
        if (last == 2) {
            EXPECT_EQ(rig.mixer->FxBuses()[1], second);
        }
    }
    EXPECT_EQ(rig.mixer->FxBuses()[0], first);
    EXPECT_EQ(ProjMixer_GetFxBusOutput(p, 0), 2);
    EXPECT_EQ(ProjMixer_GetFxBusOutput(p, 1), -1);
    // A bus that is not there is refused and changes nothing.
    EXPECT_EQ(ProjMixer_RemoveBus(p, 1, KWBUS_FX, TRUE), S_FALSE);
    EXPECT_EQ(ProjMixer_RemoveBus(p, 0, KWBUS_MASTER, TRUE), S_FALSE);
    EXPECT_EQ(rig.mixer->FxBuses().size(), 1u);
}

// Removing sub bus B of three: the old bus C becomes number 2 in the block's words, an FX bus
// that fed B feeds the master and one that fed C follows it to 2.
TEST_F(BusEditFixture, RemovingASubBusRenumbersTheWordsThatNameBusesBehindIt) {
    AddFx(2);
    ASSERT_EQ(ProjMixer_SetBusOutput(p, KWBUS_FX, 0, 2, 3, FALSE), S_OK);
    ASSERT_EQ(ProjMixer_SetBusOutput(p, KWBUS_FX, 1, 3, 3, FALSE), S_OK);
    ASSERT_EQ(ProjMixer_SetBusOutput(p, KWBUS_SUB, 3, 1, 3, FALSE), S_OK);  // bus C to output 2
    KwBusNode* c = rig.Sub(3);
    ASSERT_EQ(ProjMixer_RemoveBus(p, 2, KWBUS_SUB, TRUE), S_OK);
    Number();
    EXPECT_EQ(TopStep(), "Delete Selected Mixer Buses");
    EXPECT_EQ(ProjMixer_GetNumBuses(p), 2);
    EXPECT_EQ(rig.mixer->MasterBuses().size(), 3u);
    EXPECT_EQ(rig.Sub(2), c);
    EXPECT_EQ(ProjMixer_GetBusOutput(p, 1), 1);  // the old bus C's word
    EXPECT_EQ(ProjMixer_GetFxBusOutput(p, 0), 0);
    EXPECT_EQ(ProjMixer_GetFxBusOutput(p, 1), 2);
    EXPECT_EQ(rig.mixer->FxBuses()[0]->FindOutput(3), rig.Master());
    EXPECT_EQ(rig.mixer->FxBuses()[1]->FindOutput(3), c);
    EXPECT_EQ(p->mixerProps.removedBusIndex, 2);
    EXPECT_EQ(p->mixerProps.removedBusKind, KWBUS_SUB);
}

// Sub buses from none to 26 take the engine's buses one by one; the 27th, a master and a kind
// the mixer has no list for are refused without a change.
TEST_F(BusEditFixture, AddingBusesStopsAtTheLimits) {
    for (LONG n = 4; n <= KWMIXER_MAX_BUSES; ++n) ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_SUB, nullptr, nullptr, FALSE), S_OK);
    EXPECT_EQ(ProjMixer_GetNumBuses(p), KWMIXER_MAX_BUSES);
    EXPECT_EQ(rig.mixer->MasterBuses().size(), size_t(KWMIXER_MAX_BUSES) + 1);
    EXPECT_EQ(ProjMixer_GetBusOutput(p, KWMIXER_MAX_BUSES - 1), KWMIXER_TO_MASTER);
    const DWORD before = Steps();
    EXPECT_EQ(ProjMixer_AddBus(p, KWBUS_SUB, nullptr, nullptr, TRUE), S_FALSE);
    EXPECT_EQ(ProjMixer_AddBus(p, KWBUS_MASTER, nullptr, nullptr, TRUE), E_FAIL);
    EXPECT_EQ(ProjMixer_AddBus(p, KWBUS_PREVIEW, nullptr, nullptr, TRUE), S_FALSE);
    EXPECT_EQ(ProjMixer_GetNumBuses(p), KWMIXER_MAX_BUSES);
    EXPECT_EQ(rig.mixer->MasterBuses().size(), size_t(KWMIXER_MAX_BUSES) + 1);
    EXPECT_EQ(Steps(), before);
}

// An FX bus whose chain cannot go on is taken out again: neither the engine nor the block
// keeps it, and no undo step is left.
TEST_F(BusEditFixture, AnFxBusThatCannotRunItsChainLeavesNothing) {
    const DWORD before = Steps();
    IKWMixerIn* notAChain = Bus(KWBUS_SUB, 1);
    EXPECT_EQ(ProjMixer_AddBus(p, KWBUS_FX, notAChain, nullptr, TRUE), E_NOINTERFACE);
    EXPECT_EQ(rig.mixer->FxBuses().size(), 0u);
    EXPECT_EQ(ProjMixer_GetNumFxBuses(p), 0);
    EXPECT_EQ(Steps(), before);
}

// The routing queries on a table of routing words.
TEST_F(BusEditFixture, RoutingQueriesFollowTheWords) {
    AddFx(2);
    _tmixerprops& m = p->mixerProps;
    m.busRouting[0] = KWMIXER_TO_MASTER;
    m.busRouting[1] = LONG(0x80000001u);  // into bus A: still into the mix
    m.busRouting[2] = 1;                  // hardware output 1
    m.fxRouting[0] = 0;
    m.fxRouting[1] = 2;
    m.masterOutputs[0] = 4;
    m.masterOutputs[1] = 5;
    m.masterOutputs[2] = 6;
    struct Case {
        LONG kind, number, toMaster;
    };
    for (const Case& c : {Case{KWBUS_SUB, 1, 1}, Case{KWBUS_SUB, 2, 1}, Case{KWBUS_SUB, 3, 0}, Case{KWBUS_FX, 0, 1},
                          Case{KWBUS_FX, 1, 0}, Case{KWBUS_MASTER, 0, 0}, Case{KWBUS_PREVIEW, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " number " << c.number);
        EXPECT_EQ(ProjMixer_IsBusRoutedToMaster(p, Bus(c.kind, c.number)), c.toMaster);
    }
    // A sub bus numbered beyond the count plays into the master; an FX bus beyond it does not.
    m.busCount = 2;
    EXPECT_EQ(ProjMixer_IsBusRoutedToMaster(p, rig.Sub(3)), 1);
    EXPECT_EQ(ProjMixer_GetBusOutput(p, 2), -1);
    m.fxBusCount = 0;
    EXPECT_EQ(ProjMixer_IsBusRoutedToMaster(p, rig.mixer->FxBuses()[0]), 0);
    EXPECT_EQ(ProjMixer_GetFxBusOutput(p, 0), -1);
    EXPECT_EQ(ProjMixer_GetBusOutput(p, -1), -1);

    const struct {
        DWORD mask;
        LONG output;
    } masks[] = {{1, 4}, {2, 4}, {3, 4}, {4, 5}, {8, 5}, {12, 5}, {16, 6}, {32, 6}, {48, 6}, {5, -1}, {0, -1}, {64, -1}};
    for (const auto& c : masks) EXPECT_EQ(ProjMixer_GetMasterOutputForChannels(p, c.mask), c.output) << c.mask;
    m.channelCount = 6;
    EXPECT_EQ(ProjMixer_GetMasterOutput(p, 0), 4);
    EXPECT_EQ(ProjMixer_GetMasterOutput(p, 3), 5);
    EXPECT_EQ(ProjMixer_GetMasterOutput(p, 5), 6);
    EXPECT_EQ(ProjMixer_GetMasterOutput(p, 6), -1);
    EXPECT_EQ(ProjMixer_GetMasterOutput(p, -1), -1);

    EXPECT_EQ(ProjMixer_IsUserBus(Bus(KWBUS_MASTER, 0)), 0);
    EXPECT_EQ(ProjMixer_IsUserBus(Bus(KWBUS_PREVIEW, 0)), 0);
    EXPECT_EQ(ProjMixer_IsUserBus(Bus(KWBUS_SUB, 1)), 1);
    EXPECT_EQ(ProjMixer_IsBusInList(p, Bus(KWBUS_SUB, 2)), 1);
    // A bus the engine let go leaves the list with the next rebuild.
    IKWMixerIn* gone = rig.Sub(3);
    gone->AddRef();
    ASSERT_EQ(rig.mixer->RemoveBus(gone->GetId()), S_OK);
    m.busCount = 2;
    ASSERT_EQ(ProjMixer_RebuildBusList(p, KWBUSCHANGE_NAME), S_OK);
    EXPECT_EQ(ProjMixer_IsBusInList(p, gone), 0);
    gone->Release();
    EXPECT_EQ(ProjMixer_IsBusInList(p, rig.Hw(0)), 0);
}

// Routing the master takes the pair of the mask and stores the word in that pair; a mask
// that names no pair and a kind that has no routing are refused with the block unchanged.
TEST_F(BusEditFixture, RoutingTheMasterStoresThePairOfTheMask) {
    ASSERT_EQ(ProjMixer_SetBusOutput(p, KWBUS_MASTER, 0, 1, 3, TRUE), S_OK);
    EXPECT_EQ(p->mixerProps.masterOutputs[0], 1);
    EXPECT_EQ(rig.Master()->FindOutput(3), rig.Hw(1));
    EXPECT_EQ(ProjMixer_SetBusOutput(p, KWBUS_MASTER, 0, 0, 5, TRUE), E_INVALIDARG);
    EXPECT_EQ(ProjMixer_SetBusOutput(p, 6, 0, 0, 3, TRUE), E_UNEXPECTED);
    // A word the engine refuses (no such output) leaves the block's word and rolls back.
    const DWORD before = Steps();
    EXPECT_LT(ProjMixer_SetBusOutput(p, KWBUS_SUB, 1, 9, 3, TRUE), 0);
    EXPECT_EQ(ProjMixer_GetBusOutput(p, 0), KWMIXER_TO_MASTER);
    EXPECT_EQ(Steps(), before);
    EXPECT_EQ(p->mixerProps.masterOutputs[0], 1);
}

// Set-up changes reconfigure the engine mixer, so the project opens it on the test driver.
TEST_F(BusEditFixture, TheMixerTypeChangesOnlyWhatDiffers) {
    MixerRig engine{2};
    engine.system->AddDevice("Card", 2);
    ASSERT_EQ(MixerRig::Open(p), S_OK);
    EXPECT_EQ(ProjMixer_SetMixerType(p, KWMIXER_STEREO, 2), KWE_NOCHANGE);
    MixerPrefs_Get()->flags |= KWMIXPREF_SURROUND;
    p->mixerProps.driverModel = 0;
    ASSERT_EQ(ProjMixer_SetMixerType(p, KWMIXER_SURROUND, 6), S_OK);
    EXPECT_EQ(p->mixerProps.driverModel, KWMIXER_SURROUND_DRIVER);
    EXPECT_EQ(p->mixerProps.channelCount, 6u);
    ASSERT_EQ(ProjMixer_SetMixerType(p, KWMIXER_STEREO, 2), S_OK);
    EXPECT_EQ(p->mixerProps.driverModel, 0);
    EXPECT_EQ(ProjMixer_SetAudioDevice(p, 0, p->mixerProps.deviceName, p->mixerProps.midiDriverModel, 0),
              KWE_NOCHANGE);
    ASSERT_EQ(ProjMixer_SetAudioDevice(p, 3, "Card", p->mixerProps.midiDriverModel, 0), S_OK);
    EXPECT_STREQ(p->mixerProps.deviceName, "Card");
    EXPECT_EQ(p->mixerProps.driverModel, 3);
    EXPECT_EQ(MixerRig::Mixer()->Device(), static_cast<IKWAudioDevice*>(engine.system->Device("Card")));
    ProjMixer_FreeBusLists(p, TRUE);  // the buses go with the rig's mixer
}

TEST_F(BusEditFixture, TheFormatsFollowTheBlock) {
    p->mixerProps.sampleRate = 48000;
    p->mixerProps.bitDepth = 24;
    p->mixerProps.formatTag = 1;
    WAVEFORMATEX mix{}, device{};
    ASSERT_EQ(ProjMixer_GetAudioFormats(p, &mix, &device), S_OK);
    EXPECT_EQ(mix.wFormatTag, 3);
    EXPECT_EQ(mix.nChannels, 2);
    EXPECT_EQ(mix.nSamplesPerSec, 48000u);
    EXPECT_EQ(mix.nBlockAlign, 8);
    EXPECT_EQ(mix.nAvgBytesPerSec, 48000u * 8);
    EXPECT_EQ(mix.wBitsPerSample, 32);
    EXPECT_EQ(device.wFormatTag, 1);
    EXPECT_EQ(device.nBlockAlign, 6);
    EXPECT_EQ(device.nAvgBytesPerSec, 48000u * 6);
    EXPECT_EQ(device.wBitsPerSample, 24);
    EXPECT_EQ(ProjMixer_GetAudioFormats(p, nullptr, nullptr), S_OK);
    EXPECT_EQ(ProjMixer_GetMidiOutListCount(p), 0);
    EXPECT_EQ(ProjMixer_GetMidiOutListItem(p, 0), nullptr);
}

// After sub bus B of three went away, the audio tracks that played into it play into the
// master, those behind it follow it down, and the bus sends behind it move down one.
TEST_F(BusEditFixture, RenumberingAfterARemovedBusMovesTheTracksOutputsAndSends) {
    _tmixerprops before = p->mixerProps;
    tKWTRACK* t[3] = {};
    const LONG outputs[3] = {2, 3, 1};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Track_Insert(&t[i], p, KWTRACK_AUDIO, p->tracks, i, "t"), S_OK);
        t[i]->outputBus = outputs[i];
        t[i]->busSends[2] = {1, 0.25f, {}};
        t[i]->busSends[3] = {5, 0.5f, {}};
    }
    p->mixerProps.busCount = 2;
    p->mixerProps.removedBusIndex = 2;
    ASSERT_EQ(ProjMixer_RenumberMasterChannels(p, &before), S_OK);
    EXPECT_EQ(t[0]->outputBus, 0);
    EXPECT_EQ(t[1]->outputBus, 2);
    EXPECT_EQ(t[2]->outputBus, 1);
    EXPECT_EQ(t[0]->busSends[2].flags, 5u);
    EXPECT_EQ(t[0]->busSends[2].level, 0.5f);
    EXPECT_EQ(t[0]->busSends[3].level, 0.0f);
    EXPECT_EQ(t[0]->busSends[3].flags & 0x5, KWTRACKSEND_FOLLOWS_VOLUME);
    EXPECT_EQ(p->mixerProps.removedBusIndex, 0);
}

}  // namespace
