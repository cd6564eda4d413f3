// MIDI port preferences and MIDI track port moves: switching ports off moves their tracks to
// port 0 while a port remains (else to none), switching one on gives it the tracks that
// played nowhere, the tracks of ports that stay on follow them to their new index, and the
// output port of a soft-synth bus is found among the enabled ports; the project lists the
// enabled ports of the virtual MIDI pair in the mixer's order, and a port's client records are
// found by key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/midimonitor.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/tests/testdriver.h"
#include "kernel/engine/tests/midifakes.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/kwlist.h"

namespace {

// A project with MIDI tracks and an active mixer whose MIDI outputs are fake ports.
struct MidiPortFixture : ::testing::Test {
    KwMixer* mixer = KwMixer::ConstructForDevice(nullptr);
    std::vector<FakeMidiPort*> ports;
    tKWPROJECT* p = nullptr;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        *MidiPortPrefs_Get() = tKWMIDIPORTPREFS{};
        mixer->AddRef();
        Mixer_SetActive(mixer);
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        p->mixerProps.midiDriverModel = MIDIDRV_MME;
        p->mixerProps.synthCount = 0;
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        Mixer_SetActive(nullptr);
        mixer->Release();
        for (FakeMidiPort* port : ports) port->Release();
    }
    // An output port of the mixer, enabled or not.
    KwMidiPortProxy* Port(const char* name, bool enabled, EMIDIDRVMODEL model = MIDIDRV_MME) {
        auto* port = new FakeMidiPort(name, model);
        port->AddRef();
        ports.push_back(port);
        KwMidiPortProxy* proxy = nullptr;
        EXPECT_EQ(mixer->Midi().AddSynthProxy(static_cast<IKWMIDIOutPort*>(port), nullptr, &proxy), S_OK);
        proxy->SetEnabled(enabled ? TRUE : FALSE);
        return proxy;  // the mixer's list holds it
    }
    tKWTRACK* Track(LONG port) {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Track_Insert(&t, p, KWTRACK_MIDI, p->tracks, Project_GetTrackCount(p), "m"), S_OK);
        EXPECT_EQ(Track_AttachMidiObject(t), S_OK);
        static_cast<tKWMIDIOBJECT*>(t->midiObject)->port = port;
        return t;
    }
    // A fresh project and mixer for the next case of a table.
    void Restart() {
        TearDown();
        mixer = KwMixer::ConstructForDevice(nullptr);
        ports.clear();
        SetUp();
    }
    static LONG PortOf(tKWTRACK* t) { return static_cast<tKWMIDIOBJECT*>(t->midiObject)->port; }
    void Prefs(std::vector<LONG> out) {
        for (size_t k = 0; k < out.size(); ++k) MidiPortPrefs_Get()->outEnabled[k] = out[k];
    }
};

// Ports A and B on, each with a track, and a track that plays nowhere; the preferences switch
// ports off. With a port left the tracks of the port that went off play on port 0; without
// one they play nowhere, unless soft synths offer ports.
TEST_F(MidiPortFixture, SwitchingPortsOffMovesTheirTracksToPortZeroWhileAPortRemains) {
    struct Case {
        const char* name;
        std::vector<LONG> prefs;
        LONG synths;
        LONG onA, onB, nowhere;
        bool aOn, bOn;
    };
    const Case cases[] = {
        {"A off", {0, 1}, 0, 0, 0, -1, false, true},
        {"B off", {1, 0}, 0, 0, 0, -1, true, false},
        {"both stay", {1, 1}, 0, 0, 1, -1, true, true},
        {"both off", {0, 0}, 0, -1, -1, -1, false, false},
        {"both off with soft synths", {0, 0}, 2, 0, 0, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        KwMidiPortProxy* a = Port("A", true);
        KwMidiPortProxy* b = Port("B", true);
        tKWTRACK* ta = Track(0);
        tKWTRACK* tb = Track(1);
        tKWTRACK* tn = Track(-1);
        Prefs(c.prefs);
        p->mixerProps.synthCount = c.synths;
        ASSERT_EQ(ProjMixer_ApplyMidiPortPrefs(p, mixer, TRUE), S_OK);
        EXPECT_EQ(PortOf(ta), c.onA);
        EXPECT_EQ(PortOf(tb), c.onB);
        EXPECT_EQ(PortOf(tn), c.nowhere);
        EXPECT_EQ(a->IsEnabled() == S_OK, c.aOn);
        EXPECT_EQ(b->IsEnabled() == S_OK, c.bOn);
    }
}

// A port switched on takes the tracks that played nowhere, and they stay on it while the
// tracks of the port behind it follow that port to its new index (one pass never moves a
// track twice).
TEST_F(MidiPortFixture, APortSwitchedOnKeepsTheTracksThatPlayedNowhere) {
    KwMidiPortProxy* a = Port("A", false);
    Port("B", true);
    tKWTRACK* nowhere = Track(-1);
    tKWTRACK* onB = Track(0);
    Prefs({1, 1});
    ASSERT_EQ(ProjMixer_ApplyMidiPortPrefs(p, mixer, TRUE), S_OK);
    EXPECT_EQ(a->IsEnabled(), S_OK);
    EXPECT_EQ(PortOf(nowhere), 0);  // port A
    EXPECT_EQ(PortOf(onB), 1);      // port B, now behind A
}

// Without the remap flag only the ports change; soft-synth ports and ports of another driver
// model keep their switch, and the synth port's tracks follow it to its new index.
TEST_F(MidiPortFixture, OnlyThePortsOfTheProjectsModelFollowThePreferences) {
    KwMidiPortProxy* a = Port("A", true);
    KwMidiPortProxy* synth = Port("Synth", true, MIDIDRV_SOFTSYNTH);
    KwMidiPortProxy* other = Port("Mapper", true, MIDIDRV_MAPPER);
    tKWTRACK* onSynth = Track(1);
    Prefs({0});
    ASSERT_EQ(ProjMixer_ApplyMidiPortPrefs(p, mixer, FALSE), S_OK);
    EXPECT_EQ(a->IsEnabled(), S_FALSE);
    EXPECT_EQ(other->IsEnabled(), S_OK);
    EXPECT_EQ(synth->IsEnabled(), S_OK);
    EXPECT_EQ(PortOf(onSynth), 1);
    a->SetEnabled(TRUE);
    ASSERT_EQ(ProjMixer_ApplyMidiPortPrefs(p, mixer, TRUE), S_OK);
    EXPECT_EQ(PortOf(onSynth), 0);  // A went off: the synth's port is the first one now
    EXPECT_EQ(other->IsEnabled(), S_OK);
}

TEST_F(MidiPortFixture, RemappingMovesTracksByTheirPort) {
    struct Case {
        const char* name;
        LONG to, from;
        BOOL remain;
        std::vector<LONG> before, after;
    };
    const Case cases[] = {
        {"port 1 goes, ports remain", -1, 1, TRUE, {1, 2, -1, 1}, {0, 2, -1, 0}},
        {"port 1 goes, none remain", -1, 1, FALSE, {1, 2, -1, 1}, {-1, 2, -1, -1}},
        {"tracks without a port take 3", 3, -1, TRUE, {1, -1, -1}, {1, 3, 3}},
        {"port 2 becomes 0", 0, 2, TRUE, {2, 0, 2}, {0, 0, 0}},
        {"nothing to do", -1, -1, TRUE, {1, -1}, {1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        std::vector<tKWTRACK*> tracks;
        for (LONG port : c.before) tracks.push_back(Track(port));
        tKWTRACK* audio = nullptr;
        ASSERT_EQ(Track_Insert(&audio, p, KWTRACK_AUDIO, p->tracks, 0, "a"), S_OK);
        EXPECT_EQ(ProjMixer_RemapTrackMidiPort(c.to, p, c.from, c.remain, FALSE), 1);
        for (size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(PortOf(tracks[i]), c.after[i]) << "track " << i;
    }
}

// The port of a soft-synth bus's synth is counted among the enabled outputs only.
TEST_F(MidiPortFixture, ASynthBusesPortIsFoundAmongTheEnabledOutputs) {
    // A mixer on a device, so the preview and master buses lead the project's list.
    KwTestAudioDevice* device = new KwTestAudioDevice(2, 256);
    device->AddRef();
    TearDown();
    mixer = KwMixer::ConstructForDevice(device);
    ports.clear();
    SetUp();
    device->Release();
    ASSERT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
    Port("A", true);
    Port("B", false);
    std::vector<FakeMidiPort*> synths;
    for (const char* name : {"S1", "S2"}) {
        auto* synth = new FakeMidiPort(name, MIDIDRV_SOFTSYNTH);
        synth->AddRef();
        ports.push_back(synth);
        IKWMixerIn* bus = nullptr;
        ASSERT_EQ(mixer->AddSynthBus(static_cast<IKWMIDIOutPort*>(synth), 0, &bus), S_OK);
        bus->Release();
    }
    p->mixerProps.busCount = p->mixerProps.fxBusCount = 0;
    p->mixerProps.synthBusCount = 2;
    ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);  // the project lists the buses and ports
    EXPECT_EQ(ProjMixer_FindSynthMidiOutIndex(p, 0), 1);
    EXPECT_EQ(ProjMixer_FindSynthMidiOutIndex(p, 1), 2);
    EXPECT_EQ(ProjMixer_FindSynthMidiOutIndex(p, 2), -1);
    EXPECT_EQ(ProjMixer_FindSynthMidiOutIndex(p, -1), -1);
}

// The monitor command flips monitoring and tells the UI; a MIDI device change with the audio
// ports kept open stops it (or prepares the mixer again), and leaves it alone while they close.
TEST_F(MidiPortFixture, TheMonitorCommandFlipsMonitoringAndADeviceChangeStopsIt) {
    EXPECT_EQ(ProjMixer_CanMonitorMidiInput(), 1);  // the transport neither plays nor records
    UiDirtyFlags.ui = 0;
    ASSERT_EQ(ProjMixer_ToggleMidiInputMonitor(p), S_OK);
    EXPECT_EQ(ProjMixer_IsMidiInputMonitored(p), 1);
    EXPECT_EQ(p->mixerProps.midiMonitoring, 1);
    EXPECT_NE(UiDirtyFlags.ui & 0x8000, 0u);
    LONG close = 1;
    // The engine's preference record takes the value from the application's preferences.
    const auto keepOpen = [](IKWMixer*, ULONG_PTR context, DWORD id, void* value) -> LONG {
        if (id == 130) *static_cast<LONG*>(value) = *reinterpret_cast<LONG*>(context);
        return 0;
    };
    ASSERT_EQ(Mixer_SetMixerPrefs(keepOpen, reinterpret_cast<ULONG_PTR>(&close)), S_OK);
    ProjMixer_RefreshMidiInputMonitor(p, FALSE);
    EXPECT_EQ(ProjMixer_IsMidiInputMonitored(p), 1);
    EXPECT_NE(UiDirtyFlags.ui & 0x4, 0u);
    close = 0;
    ASSERT_EQ(Mixer_SetMixerPrefs(keepOpen, reinterpret_cast<ULONG_PTR>(&close)), S_OK);
    ProjMixer_RefreshMidiInputMonitor(p, FALSE);
    EXPECT_EQ(ProjMixer_IsMidiInputMonitored(p), 0);
    ASSERT_EQ(ProjMixer_ToggleMidiInputMonitor(p), S_OK);
    ASSERT_EQ(ProjMixer_ToggleMidiInputMonitor(p), S_OK);
    EXPECT_EQ(ProjMixer_IsMidiInputMonitored(p), 0);
    close = 1;
    Mixer_SetMixerPrefs(keepOpen, reinterpret_cast<ULONG_PTR>(&close));
}

// The mixer's MIDI part over the driver layer's ports, with "Virtual MIDI Out" and "Virtual
// MIDI In" (and a soft synth's port) the only ones enabled: the project lists the enabled
// ports in the mixer's order and hands them out by index.
struct VirtualPairFixture : MidiPortFixture {
    IKWMIDIDriverManager* manager = nullptr;
    KwMidiPortProxy* out = nullptr;
    KwMidiSource* in = nullptr;

    void SetUp() override {
        CoInitialize(nullptr);
        KwTestAudioDevice* device = new KwTestAudioDevice(2, 256);
        device->AddRef();
        mixer->AddRef();
        mixer->Release();  // the base's device-less mixer gives way to one on the device
        mixer = KwMixer::ConstructForDevice(device);
        device->Release();
        MidiPortFixture::SetUp();
        ASSERT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
        ASSERT_EQ(KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager), 0),
                  S_OK);
        ASSERT_EQ(manager->RegisterDrivers(KWMIDI_REG_MAPPER | KWMIDI_REG_MME), S_OK);
        KwMixerMidi& midi = mixer->Midi();
        midi.SetDriverManager(manager);
        ASSERT_EQ(midi.CreateSynthPortProxies(), S_OK);
        for (KwMidiPortProxy* proxy : midi.Proxies()) {
            proxy->SetEnabled(NameOf(proxy) == "Virtual MIDI Out");
            if (NameOf(proxy) == "Virtual MIDI Out") out = proxy;
        }
        for (KwMidiSource* source : midi.Sources()) {
            char name[260] = {};
            source->GetPortName(name, sizeof name);
            const bool wanted = std::string(name) == "Virtual MIDI In";
            source->SetEnabled(wanted ? 1 : 0);
            if (wanted) in = source;
        }
        ASSERT_NE(out, nullptr);
        ASSERT_NE(in, nullptr);
        p->mixerProps.busCount = p->mixerProps.fxBusCount = p->mixerProps.synthBusCount = 0;
    }
    void TearDown() override {
        MidiPortFixture::TearDown();
        if (manager) manager->Release();
        CoUninitialize();
    }
    static std::string NameOf(KwMidiPortProxy* proxy) {
        char name[260] = {};
        proxy->GetPortName(name, sizeof name);
        return name;
    }
};

TEST_F(VirtualPairFixture, TheProjectsMidiPortsAreTheEnabledOnesInTheMixersOrder) {
    KwMidiPortProxy* synth = Port("Synth", true, MIDIDRV_SOFTSYNTH);  // after the driver's ports
    ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
    EXPECT_EQ(ProjMixer_GetNumMidiOuts(p), 2);
    EXPECT_EQ(ProjMixer_GetMidiOut(p, 0), static_cast<IKWMIDIMixerOut*>(out));
    EXPECT_EQ(ProjMixer_GetMidiOut(p, 1), static_cast<IKWMIDIMixerOut*>(synth));
    // Each port knows its place: the MIDI engine fills a port's blocks by that number.
    EXPECT_EQ(out->GetIndex(), 0);
    EXPECT_EQ(synth->GetIndex(), 1);
    EXPECT_EQ(ProjMixer_GetNumMidiIns(p), 1);
    EXPECT_EQ(ProjMixer_GetMidiIn(p, 0), static_cast<IKWMixerMIDIOut*>(in));
    // Indexes outside the lists, and no project, give nothing.
    for (LONG index : {-1, 2, 100}) EXPECT_EQ(ProjMixer_GetMidiOut(p, index), nullptr) << index;
    for (LONG index : {-1, 1}) EXPECT_EQ(ProjMixer_GetMidiIn(p, index), nullptr) << index;
    EXPECT_EQ(ProjMixer_GetNumMidiOuts(nullptr), 0);
    EXPECT_EQ(ProjMixer_GetNumMidiIns(nullptr), 0);
    EXPECT_EQ(ProjMixer_GetMidiOut(nullptr, 0), nullptr);
    EXPECT_EQ(ProjMixer_GetMidiIn(nullptr, 0), nullptr);
    // A port switched off leaves the lists when they are built again.
    synth->SetEnabled(FALSE);
    in->SetEnabled(0);
    ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
    EXPECT_EQ(ProjMixer_GetNumMidiOuts(p), 1);
    EXPECT_EQ(ProjMixer_GetMidiOut(p, 1), nullptr);
    EXPECT_EQ(synth->GetIndex(), -1);
    EXPECT_EQ(ProjMixer_GetNumMidiIns(p), 0);
    EXPECT_EQ(ProjMixer_GetMidiIn(p, 0), nullptr);
}

// The inputs the preferences' MIDI page switched on (stored in the driver's order) are the ones
// the mixer records from, and each input is numbered by its place in the project's list: the
// device number its blocks and its takes carry.
TEST_F(VirtualPairFixture, TheStoredInputChoicesSwitchTheMixersInputsAndNumberThem) {
    // The place of "Virtual MIDI In" among the inputs of the project's driver model.
    LONG place = -1, count = 0;
    for (KwMidiSource* source : mixer->Midi().Sources()) {
        DWORD value = 0;
        source->GetPortValue(&value);
        if (value != DWORD(MIDIDRV_MME)) continue;
        if (source == in) place = count;
        ++count;
    }
    ASSERT_GE(place, 0);
    struct Case {
        bool stored;  // the page switched the input on
        LONG inputs;  // inputs the project lists afterwards
    };
    for (const Case& c : {Case{true, 1}, Case{false, 0}, Case{true, 1}}) {
        std::vector<LONG> enabled(size_t(count), 0);
        enabled[size_t(place)] = c.stored ? 1 : 0;
        in->SetEnabled(c.stored ? 0 : 1);  // the opposite of the choice, until it is applied
        in->SetId(7);
        std::copy(enabled.begin(), enabled.end(), MidiPortPrefs_Get()->inEnabled);
        ASSERT_EQ(ProjMixer_ApplyMidiPortPrefs(p, mixer, FALSE), S_OK);
        ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
        EXPECT_EQ(in->IsDisabled(), c.stored ? 0 : 1) << c.stored;
        EXPECT_EQ(ProjMixer_GetNumMidiIns(p), c.inputs) << c.stored;
        if (c.stored) {
            EXPECT_EQ(in->GetId(), 0u);
        }
    }
}

// A port's client records sit in the client list the engine port keeps for the program; keys
// 0 and 3 are never a port record's, so they find nothing even where a record claims them.
TEST_F(VirtualPairFixture, APortsClientRecordIsFoundByItsKey) {
    BusClientRecord records[4] = {{&ProjMixer_BaseClientOps, 2, nullptr},
                                  {&ProjMixer_BaseClientOps, 3, nullptr},
                                  {&ProjMixer_BaseClientOps, 0, nullptr},
                                  {&ProjMixer_BaseClientOps, 1, nullptr}};
    tKWLIST* outClients = nullptr;
    tKWLIST* inClients = nullptr;
    for (tKWLIST** list : {&outClients, &inClients})
        ASSERT_EQ(KwList_CreateExZ(list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0), S_OK);
    for (BusClientRecord* r : {&records[0], &records[1], &records[2]}) {
        void* word = r;
        ASSERT_EQ(KwList_InsertList(outClients, outClients->nItems, &word, 1), S_OK);
    }
    void* word = &records[3];
    ASSERT_EQ(KwList_InsertList(inClients, 0, &word, 1), S_OK);
    out->SetClientList(outClients, 0);
    in->SetClientList(inClients, 0);
    ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
    IKWMIDIMixerOut* o = ProjMixer_GetMidiOut(p, 0);
    IKWMixerMIDIOut* i = ProjMixer_GetMidiIn(p, 0);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(ProjMixer_FindPortClient(o, 2), &records[0]);
    EXPECT_EQ(ProjMixer_FindPortClient(o, 3), nullptr);
    EXPECT_EQ(ProjMixer_FindPortClient(o, 0), nullptr);
    EXPECT_EQ(ProjMixer_FindPortClient(o, 1), nullptr);  // the input's record is not the output's
    EXPECT_EQ(ProjMixer_FindPortClient(i, 1), &records[3]);
    EXPECT_EQ(ProjMixer_FindPortClient(i, 2), nullptr);
    // No port, or a port without a list.
    EXPECT_EQ(ProjMixer_FindPortClient(static_cast<IKWMIDIMixerOut*>(nullptr), 2), nullptr);
    out->SetClientList(nullptr, 0);
    EXPECT_EQ(ProjMixer_FindPortClient(o, 2), nullptr);
    in->SetClientList(nullptr, 0);
    KwList_Destroy(outClients);
    KwList_Destroy(inClients);
}

}  // namespace

namespace {

// Records that count what they hear.
struct HeardRecord {
    BusClientRecord base;
    LONG changes = 0;
    LONG lastCode = -1;
    LONG destroyed = 0;
};
LONG HeardChanged(BusClientRecord* r, LONG code) {
    auto* h = reinterpret_cast<HeardRecord*>(r);
    ++h->changes;
    h->lastCode = code;
    return 0;
}
void HeardDestroy(BusClientRecord* r, LONG) {
    ++reinterpret_cast<HeardRecord*>(r)->destroyed;
}
const BusClientOps kHeardOps = {HeardDestroy, nullptr, HeardChanged, nullptr, nullptr};

tKWLIST* ListOf(std::initializer_list<HeardRecord*> records) {
    tKWLIST* list = nullptr;
    EXPECT_EQ(KwList_CreateExZ(&list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0), S_OK);
    for (HeardRecord* r : records) {
        void* word = r;
        EXPECT_EQ(KwList_InsertList(list, list->nItems, &word, 1), S_OK);
    }
    return list;
}

// The rebuild hands every enabled port's records the port as owner and the change code, and
// gives a port without a list an empty one; freeing the lists keeps the records of a port still
// enabled and destroys them for good with the save flag or once the port is disabled.
TEST_F(VirtualPairFixture, APortsClientRecordsFollowTheRebuildAndTheFree) {
    HeardRecord outRecord{{&kHeardOps, 2, nullptr}};
    HeardRecord inRecord{{&kHeardOps, 1, nullptr}};
    HeardRecord never{{&kHeardOps, 3, nullptr}};  // key 3 is never a port record's
    out->SetClientList(ListOf({&outRecord, &never}), 0);
    ASSERT_EQ(ProjMixer_RebuildBusList(p, KWBUSCHANGE_RECREATED), S_OK);
    EXPECT_EQ(outRecord.changes, 1);
    EXPECT_EQ(outRecord.lastCode, KWBUSCHANGE_RECREATED);
    EXPECT_EQ(outRecord.base.bus, reinterpret_cast<IKWMixerIn*>(static_cast<IUnknown*>(ProjMixer_GetMidiOut(p, 0))));
    EXPECT_EQ(never.changes, 0);
    // The input had no list: it has an empty one now, where a record can be attached.
    auto* inList = static_cast<tKWLIST*>(in->ClientList());
    ASSERT_NE(inList, nullptr);
    EXPECT_EQ(inList->nItems, 0);
    void* word = &inRecord;
    ASSERT_EQ(KwList_InsertList(inList, 0, &word, 1), S_OK);
    // A rebuild frees the lists without the save flag: the enabled ports keep their records.
    ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
    EXPECT_EQ(outRecord.destroyed, 0);
    EXPECT_EQ(inRecord.changes, 1);
    EXPECT_EQ(ProjMixer_FindPortClient(ProjMixer_GetMidiIn(p, 0), 1), &inRecord.base);
    // A disabled output loses its records at the next free; the input's go with the save flag.
    out->SetEnabled(FALSE);
    EXPECT_EQ(ProjMixer_FreeBusLists(p, FALSE), 0);
    EXPECT_EQ(outRecord.destroyed, 1);
    EXPECT_EQ(never.destroyed, 1);
    EXPECT_EQ(out->ClientList(), nullptr);
    EXPECT_EQ(inRecord.destroyed, 0);
    ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
    EXPECT_EQ(ProjMixer_FreeBusLists(p, TRUE), 0);
    EXPECT_EQ(inRecord.destroyed, 1);
    EXPECT_EQ(in->ClientList(), nullptr);
}

}  // namespace
