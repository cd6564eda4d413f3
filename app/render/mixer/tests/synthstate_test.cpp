// The soft synth of a soft-synth bus in the mixer's records: the synth the user chose and its
// settings are captured from the synth, come back from a project file into a fresh engine
// mixer and with the undo of the bus's removal; a bus that plays the saved synth keeps it; a
// synth that is not installed has the built-in synth stand in while the file keeps the user's
// synth; settings the synth refuses leave it as it was and the bus is restored all the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/project/document/current.h"
#include "app/project/files/persist.h"
#include "app/project/files/projreader.h"
#include "app/project/files/projwriter.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/softsynth.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/render/mixer/tests/mixerstreams.h"
#include "app/render/mixer/tests/testsynth.h"
#include "testing/testenv.h"

namespace {

using mixertest::Bytes;
using mixertest::BytesOf;
using mixertest::NewStream;
using mixertest::StreamOf;

// The settings a synth saves: {"TSYN", count, program, patch}.
Bytes Settings(DWORD program, const std::string& patch) {
    Bytes b = {'T', 'S', 'Y', 'N'};
    for (DWORD v : {DWORD(4 + patch.size()), program})
        for (int i = 0; i < 4; ++i) b.push_back(BYTE(v >> (8 * i)));
    b.insert(b.end(), patch.begin(), patch.end());
    return b;
}

// A project on the engine mixer whose MIDI driver system has a class of kind 3 offering two
// synths and the built-in class (kind 0).
struct SynthStateFixture : ::testing::Test {
    MixerRig engine;
    TestSynthClass* pads = new TestSynthClass(3, {{"synths/pad.so", "Analog Pad", "Example Audio", 7, 0x50414421},
                                                 {"synths/bass.so", "Bass Station", "Example Audio", 2, 0x42415353}});
    TestSynthClass* builtIn = new TestSynthClass(0, {{"", "Built-in GM Synth", "Example Synths", 1, 1}});
    tKWPROJECT* p = nullptr;
    tKWPROJECT* q = nullptr;

    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        pads->AddRef();
        builtIn->AddRef();
        auto* drivers = new TestMidiDrivers({pads, builtIn});
        drivers->AddRef();
        engine.system->SetMidiDrivers(drivers);
        drivers->Release();
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        Project_SetCurrent(p);
    }
    void TearDown() override {
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        if (q) Project_Destroy(q, FALSE);
        pads->Release();
        builtIn->Release();
    }

    // The chooser's record of an offered synth (texts owned by the caller).
    static tKWSYNTHCHOICE Choice(const char* name) {
        std::vector<tKWSYNTHCHOICE> list;
        EXPECT_EQ(ProjMixer_ListSoftSynths(&list), S_OK);
        tKWSYNTHCHOICE found{};
        found.size = KWSYNTHCHOICE_SIZE;
        for (tKWSYNTHCHOICE& c : list) {
            if (c.strings[1] && std::strcmp(c.strings[1], name) == 0 && !found.strings[1])
                std::swap(found, c);
            FxChain_FreePlugInInfoStrings(&c);
        }
        EXPECT_NE(found.strings[1], nullptr) << name;
        return found;
    }
    // A new soft-synth bus playing the named synth, its settings changed from the defaults.
    TestSynth* AddSynthBus(const char* name, LONG program, const char* patch) {
        tKWSYNTHCHOICE choice = Choice(name);
        IKWSoftSynth* synth = nullptr;
        EXPECT_EQ(ProjMixer_CreateSoftSynth(&choice, &synth), S_OK);
        FxChain_FreePlugInInfoStrings(&choice);
        if (!synth) return nullptr;
        EXPECT_EQ(ProjMixer_AddSynthBus(p, nullptr, synth, FALSE), S_OK);
        auto* made = dynamic_cast<TestSynth*>(synth);
        synth->Release();
        if (made) {
            made->program = program;
            made->patch = patch;
        }
        return made;
    }
    // The synth a project's soft-synth bus plays, or null.
    static TestSynth* SynthOf(tKWPROJECT* project, LONG index) {
        IKWMixerIn* bus = ProjMixer_GetSynthBus(project, index);
        IKWSoftSynth* synth = nullptr;
        if (!bus || FAILED(bus->QuerySoftSynth(&synth)) || !synth) return nullptr;
        synth->Release();  // the bus keeps it
        return dynamic_cast<TestSynth*>(synth);
    }
    // Lets the engine's mixer go, so that the next project opened makes a new one.
    static void DropEngineMixer() {
        if (IKWMixer* m = ProjMixer_ActiveMixer()) {
            ProjMixer_UnprepareMixer(m);
            m->Release();
        }
        Mixer_SetActive(nullptr);
    }
};

// The capture asks the synth for its choice (all four texts) and its settings.
TEST_F(SynthStateFixture, ACaptureHoldsTheSynthsChoiceAndSettings) {
    ASSERT_NE(AddSynthBus("Bass Station", 42, "Warm Bass"), nullptr);
    BusStateRecord r;
    ProjMixer_InitBusState(&r);
    ASSERT_EQ(ProjMixer_CaptureBusState(p, &r, KWBUS_SYNTH, 0, 0, FALSE, nullptr), S_OK);
    const tKWSYNTHCHOICE& c = r.synthChoice;
    EXPECT_EQ(c.synthKind, 3);
    EXPECT_STREQ(c.strings[0], "synths/bass.so");
    EXPECT_STREQ(c.strings[1], "Bass Station");
    EXPECT_EQ(c.strings[2], nullptr);
    EXPECT_STREQ(c.strings[3], "Example Audio");
    EXPECT_EQ(c.words[0], 2);
    EXPECT_EQ(c.words[1], 0x42415353);
    ASSERT_NE(r.synthState, nullptr);
    EXPECT_EQ(BytesOf(r.synthState), Settings(42, "Warm Bass"));
    // A settings-only capture carries neither.
    BusStateRecord s;
    ProjMixer_InitBusState(&s);
    ASSERT_EQ(ProjMixer_CaptureBusState(p, &s, KWBUS_SYNTH, 0, 0, TRUE, nullptr), S_OK);
    EXPECT_EQ(s.synthChoice.strings[1], nullptr);
    EXPECT_EQ(s.synthState, nullptr);
    ProjMixer_ClearBusState(&r);
    ProjMixer_ClearBusState(&s);
}

// Saved into a project file and opened into a new engine mixer, the bus plays a new instance
// of the synth the user chose (not the class's first offer) with the settings it had.
TEST_F(SynthStateFixture, AProjectFileBringsBackTheSynthAndItsSettings) {
    ASSERT_NE(AddSynthBus("Bass Station", 42, "Warm Bass"), nullptr);
    const std::string path = kwtest::MakeTempDir("synthstate") + "/song.trd";
    Project_SetFileName(p, path.c_str());
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);

    DropEngineMixer();
    q = Project_Create();
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    ASSERT_EQ(ProjMixer_TakeOverEngine(q, p), S_OK);
    Project_SetCurrent(q);
    ASSERT_EQ(ProjMixer_GetNumSynthBuses(q), 1);
    TestSynth* synth = SynthOf(q, 0);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(pads->made.size(), 2u);  // made anew for the new mixer
    EXPECT_EQ(synth, pads->made.back());
    EXPECT_EQ(synth->Offer().name, "Bass Station");
    EXPECT_EQ(synth->program, 42);
    EXPECT_EQ(synth->patch, "Warm Bass");
}

// Undo of the bus's removal gives back the synth the user chose with its settings.
TEST_F(SynthStateFixture, UndoingASynthBusRemovalRestoresTheSynthWithItsSettings) {
    ASSERT_NE(AddSynthBus("Bass Station", 42, "Warm Bass"), nullptr);
    ASSERT_EQ(ProjMixer_RemoveBus(p, 0, KWBUS_SYNTH, TRUE), S_OK);
    ASSERT_EQ(ProjMixer_GetNumSynthBuses(p), 0);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(ProjMixer_GetNumSynthBuses(p), 1);
    TestSynth* synth = SynthOf(p, 0);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->Offer().name, "Bass Station");
    EXPECT_EQ(synth->program, 42);
    EXPECT_EQ(synth->patch, "Warm Bass");
}

// A bus that plays the saved synth keeps it and takes back its settings; a record of another
// synth gives the bus that synth.
TEST_F(SynthStateFixture, ABusKeepsASynthOfTheSameChoiceAndChangesAnother) {
    TestSynth* bass = AddSynthBus("Bass Station", 42, "Warm Bass");
    ASSERT_NE(bass, nullptr);
    BusStateRecord r;
    ProjMixer_InitBusState(&r);
    ASSERT_EQ(ProjMixer_CaptureBusState(p, &r, KWBUS_SYNTH, 0, 0, FALSE, nullptr), S_OK);
    bass->program = 7;
    bass->patch = "Edited";
    ASSERT_EQ(ProjMixer_ApplyBusState(p, &r), S_OK);
    EXPECT_EQ(SynthOf(p, 0), bass);
    EXPECT_EQ(pads->made.size(), 1u);
    EXPECT_EQ(bass->program, 42);
    EXPECT_EQ(bass->patch, "Warm Bass");
    ProjMixer_ClearBusState(&r);

    // The record of the other synth, with its settings.
    ProjMixer_InitBusState(&r);
    ASSERT_EQ(ProjMixer_CaptureBusState(p, &r, KWBUS_SYNTH, 0, 0, FALSE, nullptr), S_OK);
    FxChain_FreePlugInInfoStrings(&r.synthChoice);
    r.synthChoice = Choice("Analog Pad");
    r.synthState->Release();
    r.synthState = StreamOf(Settings(3, "Strings"));
    ASSERT_EQ(ProjMixer_ApplyBusState(p, &r), S_OK);
    TestSynth* pad = SynthOf(p, 0);
    ASSERT_NE(pad, nullptr);
    EXPECT_NE(pad, bass);
    EXPECT_EQ(pad->Offer().name, "Analog Pad");
    EXPECT_EQ(pad->program, 3);
    EXPECT_EQ(pad->patch, "Strings");
    ProjMixer_ClearBusState(&r);
}

// A synth that is not installed: the built-in synth stands in (the saved settings are not its
// own and are not given to it), every save writes the user's synth back unchanged, and once the
// user picks a synth for the bus that synth is what is saved.
TEST_F(SynthStateFixture, TheBuiltInSynthStandsInForOneThatIsNotInstalled) {
    p->mixerProps.synthBusCount = 1;  // the block names the bus, as an undo of its removal does
    BusStateRecord r;
    ProjMixer_InitBusState(&r);
    r.kind = KWBUS_SYNTH;
    std::strcpy(r.busName, "Synth 1");
    static_cast<KwBusNode*>(ProjMixer_GetMasterBus(p))->GetDevicePortName(r.outputName, sizeof r.outputName);
    r.synthChoice = Choice("Analog Pad");
    r.synthChoice.synthKind = 77;  // no class offers this kind
    r.synthState = StreamOf({9, 8, 7, 6});
    IStream* stored = NewStream();
    ASSERT_EQ(ProjMixer_PersistBusState(&r, stored, TRUE, FALSE), S_OK);
    ProjMixer_ClearBusState(&r);
    ASSERT_EQ(ProjMixer_Rewind(stored), S_OK);
    ASSERT_EQ(Project_CreateObject(KWPERSIST_BUSSTATE5, p, nullptr, 0, stored, FALSE, nullptr), S_OK);

    TestSynth* standIn = SynthOf(p, 0);
    ASSERT_NE(standIn, nullptr);
    EXPECT_EQ(standIn->Offer().name, "Built-in GM Synth");
    EXPECT_EQ(standIn->loads, 0);
    IKWMixerIn* bus = ProjMixer_GetSynthBus(p, 0);
    IStream* again = NewStream();
    ASSERT_EQ(Project_PersistObject(bus, KWPERSIST_BUSSTATE5, nullptr, again, FALSE, nullptr), S_OK);
    EXPECT_EQ(BytesOf(again), BytesOf(stored));
    again->Release();
    stored->Release();

    tKWSYNTHCHOICE bass = Choice("Bass Station");
    ASSERT_EQ(ProjMixer_SetSynthPlugIn(p, bus, &bass), S_OK);
    FxChain_FreePlugInInfoStrings(&bass);
    bus = ProjMixer_GetSynthBus(p, 0);
    ProjMixer_InitBusState(&r);
    ASSERT_EQ(ProjMixer_CaptureBusState(p, &r, KWBUS_SYNTH, 0, 0, FALSE, bus), S_OK);
    EXPECT_EQ(r.synthChoice.synthKind, 3);
    EXPECT_STREQ(r.synthChoice.strings[1], "Bass Station");
    ASSERT_NE(r.synthState, nullptr);
    EXPECT_EQ(BytesOf(r.synthState), Settings(0, "Init"));
    ProjMixer_ClearBusState(&r);
}

// Settings the synth does not accept are refused by it; the bus comes back with the synth at
// the settings it has, and with everything else the record holds.
TEST_F(SynthStateFixture, DamagedSettingsAreRefusedByTheSynth) {
    ASSERT_NE(AddSynthBus("Bass Station", 42, "Warm Bass"), nullptr);
    BusStateRecord good;
    ProjMixer_InitBusState(&good);
    ASSERT_EQ(ProjMixer_CaptureBusState(p, &good, KWBUS_SYNTH, 0, 0, FALSE, nullptr), S_OK);
    const Bytes settings = BytesOf(good.synthState);
    ProjMixer_ClearBusState(&good);
    ASSERT_EQ(ProjMixer_RemoveBus(p, 0, KWBUS_SYNTH, FALSE), S_OK);

    Bytes otherForm = settings;
    otherForm[0] = 'X';
    Bytes countBeyond = settings;
    countBeyond[4] = 0xFF;
    const Bytes cut(settings.begin(), settings.begin() + 6);
    struct Case {
        const char* name;
        Bytes state;
        int loads;
    };
    const Case cases[] = {
        {"another form", otherForm, 1},
        {"count beyond the data", countBeyond, 1},
        {"cut inside the header", cut, 1},
        {"none", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusStateRecord r;
        ProjMixer_InitBusState(&r);
        r.kind = KWBUS_SYNTH;
        r.index = r.number = 0;
        std::strcpy(r.busLabel, "Keys");
        r.mute = 1;
        r.synthChoice = Choice("Bass Station");
        r.synthState = c.state.empty() ? nullptr : StreamOf(c.state);
        p->mixerProps.synthBusCount = 1;
        ASSERT_EQ(ProjMixer_ApplyBusState(p, &r), S_OK);
        EXPECT_EQ(r.synthState, nullptr);  // used up
        ProjMixer_ClearBusState(&r);
        ASSERT_EQ(ProjMixer_RebuildBusList(p, 0), S_OK);
        TestSynth* synth = SynthOf(p, 0);
        ASSERT_NE(synth, nullptr);
        EXPECT_EQ(synth->loads, c.loads);
        EXPECT_EQ(synth->program, 0);
        EXPECT_EQ(synth->patch, "Init");
        IKWMixerIn* bus = ProjMixer_GetSynthBus(p, 0);
        EXPECT_EQ(rig::Label(bus), "Keys");
        EXPECT_TRUE(rig::Muted(bus));
        ASSERT_EQ(ProjMixer_RemoveBus(p, 0, KWBUS_SYNTH, FALSE), S_OK);
    }
}

}  // namespace
