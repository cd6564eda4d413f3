// The audio system root and its driver model objects over the virtual audio device: the
// records made at Init, the managers and DirectMusic it answers, driver models by model and
// name, ports by index and name, enabled flags, preview ports, MIDI records and selections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/engine/mixer.h"
#include "kernel/engine/system/audiosystem.h"
#include "platform/dmusic.h"
#include "platform/mmvirtual.h"

namespace {

class AudioSystem : public ::testing::Test {
protected:
    void SetUp() override {
        // The transport that owns the root runs on a thread with COM initialised.
        CoInitialize(nullptr);
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Card A"));
        ASSERT_EQ(AudioSys_Create(nullptr, IID_IKWAudioSystem, reinterpret_cast<void**>(&root_), 0), S_OK);
        root_->SetSettings(nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(root_->Release(), 0u);
        VirtualAudio_Configure("");
        CoUninitialize();
    }
    std::vector<std::string> Models() {
        std::vector<std::string> names;
        IEnumDriverModel* e = nullptr;
        EXPECT_EQ(root_->EnumDriverModels(&e), S_OK);
        IMixerDriverModel* m = nullptr;
        while (e->Next(1, &m, nullptr) == S_OK) {
            char name[260] = {};
            m->GetName(name, sizeof name);
            names.emplace_back(name);
            m->Release();
        }
        e->Release();
        return names;
    }
    IMixerDriverModel* Model(AUDIODRVMODEL model, const char* name = "") {
        IMixerDriverModel* m = nullptr;
        EXPECT_EQ(root_->GetDriverModel(model, name, &m), S_OK);
        return m;
    }

    IKWAudioSystem* root_ = nullptr;
};

// The flags the application always adds (0x51000) set up MIDI and DirectMusic too.
constexpr DWORD kAppFlags = 0x1 | 0x2 | 0x51000;

TEST_F(AudioSystem, InitMakesARecordPerClassAndAnswersItsManagers) {
    ASSERT_EQ(root_->Init(kAppFlags), S_OK);
    EXPECT_EQ(Models(), (std::vector<std::string>{"Microsoft Sound Mapper", "Windows Classic Wave Driver",
                                                  "Test Audio Driver #1"}));
    for (const IID* iid : {&IID_IKWAudioDriverManager, &IID_IKWMIDIDriverManager, &IID_IDirectMusic8}) {
        IUnknown* u = nullptr;
        EXPECT_EQ(root_->QueryAudioInterface(*iid, reinterpret_cast<void**>(&u)), S_OK);
        ASSERT_NE(u, nullptr);
        u->Release();
    }
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(root_->QueryAudioInterface(IID_IKWMixer, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(AudioSystem, InitWithNoGroupOrAudioOnly) {
    EXPECT_EQ(root_->Init(0), E_UNEXPECTED);
    EXPECT_EQ(root_->Init(0x2), S_OK);
    IUnknown* u = nullptr;
    EXPECT_EQ(root_->QueryAudioInterface(IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&u)), E_NOINTERFACE);
    IEnumKWMIDIDriverModel* midi = nullptr;
    EXPECT_EQ(root_->EnumMIDIDriverModels(&midi), E_NOINTERFACE);
}

TEST_F(AudioSystem, FindsDriverModelsByModelAndName) {
    ASSERT_EQ(root_->Init(kAppFlags), S_OK);
    IMixerDriverModel* classic = Model(AUDIODRV_CLASSIC, "any name at all");
    ASSERT_NE(classic, nullptr);
    char name[260] = {};
    classic->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Windows Classic Wave Driver");
    classic->Release();
    IMixerDriverModel* m = reinterpret_cast<IMixerDriverModel*>(1);
    EXPECT_EQ(root_->GetDriverModel(AUDIODRV_ASIO, "Test Audio Driver", &m), S_FALSE);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(root_->GetDriverModel(AUDIODRV_ASIO, "Test Audio Driver #1", &m), S_OK);
    m->Release();
    EXPECT_EQ(root_->GetDriverModel(AUDIODRV_EMULATEDWDM, "Emulated Wave(WDM) Drivers", &m), S_FALSE);
}

TEST_F(AudioSystem, NamesAndFindsPortsAcrossEveryClass) {
    ASSERT_EQ(root_->Init(kAppFlags), S_OK);
    char name[64] = {};
    EXPECT_EQ(root_->GetPortName(0, FALSE, name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Wave Mapper");
    EXPECT_EQ(root_->GetPortName(1, FALSE, name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Card A");
    EXPECT_EQ(root_->GetPortName(2, FALSE, name, sizeof name), S_FALSE);
    int index = 7;
    EXPECT_EQ(root_->FindPortIndex(&index, FALSE, "Card A"), S_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(root_->FindPortIndex(&index, FALSE, "card a"), static_cast<HRESULT>(0x8004E00Au));
    EXPECT_EQ(index, -1);
}

TEST_F(AudioSystem, DriverModelObjectsReadAndWriteTheRootsRecords) {
    ASSERT_EQ(root_->Init(kAppFlags), S_OK);
    IMixerDriverModel* mapper = Model(AUDIODRV_SOUNDMAPPER);
    ASSERT_NE(mapper, nullptr);
    int inputs = -1, outputs = -1;
    EXPECT_EQ(mapper->GetPortCounts(&inputs, &outputs), S_OK);
    EXPECT_EQ(outputs, 1);
    EXPECT_EQ(inputs, 1);
    EXPECT_EQ(mapper->SetPreviewPort(7), S_OK);
    LONG preview = -1;
    mapper->GetPreviewPort(&preview);
    EXPECT_EQ(preview, 0);  // one output port: the last one is 0
    char name[64] = {};
    EXPECT_EQ(mapper->GetPortName(0, FALSE, name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Wave Mapper");
    EXPECT_EQ(mapper->GetPortName(1, FALSE, name, sizeof name), S_FALSE);
    LONG index = 5;
    EXPECT_EQ(mapper->FindPortIndex(&index, FALSE, "WAVE MAPPER"), static_cast<HRESULT>(0x8004E00Au));
    EXPECT_EQ(index, -1);
    IKWAudioDriverClass* c = nullptr;
    EXPECT_EQ(mapper->QueryAudioInterface(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&c)), S_OK);
    c->Release();
    IKWAudioDevice* d = nullptr;
    EXPECT_EQ(mapper->QueryAudioInterface(IID_IKWAudioDevice, reinterpret_cast<void**>(&d)), E_NOINTERFACE);
    IKWAudioDriverManager* manager = nullptr;
    EXPECT_EQ(mapper->QueryAudioInterface(IID_IKWAudioDriverManager, reinterpret_cast<void**>(&manager)), S_OK);
    manager->Release();

    // A disabled record is left out of the enumeration, for every object over it.
    EXPECT_EQ(mapper->IsDisabled(), 0);
    mapper->SetEnabled(FALSE);
    EXPECT_EQ(mapper->IsDisabled(), 1);
    EXPECT_EQ(Models(), (std::vector<std::string>{"Windows Classic Wave Driver", "Test Audio Driver #1"}));
    mapper->SetEnabled(TRUE);
    mapper->Release();
}

// A driver model over a whole class makes a mixer that plays through the class's ports and
// reports the class as its driver.
TEST_F(AudioSystem, DriverModelOverAClassMakesAMixerOnItsPorts) {
    ASSERT_EQ(root_->Init(kAppFlags), S_OK);
    IMixerDriverModel* mapper = Model(AUDIODRV_SOUNDMAPPER);
    ASSERT_NE(mapper, nullptr);
    IKWMixer* mixer = reinterpret_cast<IKWMixer*>(1);
    ASSERT_EQ(mapper->CreateMixer(&mixer, 1, 2, 1), S_OK);
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->NumBusTypePorts(BUSTYPE_HARDWARE), 1);
    EXPECT_EQ(mixer->NumBusTypePorts(BUSTYPE_SUB), 1);
    AUDIODRVMODEL model = 77;
    char name[260] = {};
    EXPECT_EQ(mixer->GetDriverModelandName(&model, name, sizeof name), S_OK);
    EXPECT_EQ(model, AUDIODRV_SOUNDMAPPER);
    char expected[260] = {};
    mapper->GetName(expected, sizeof expected);
    EXPECT_STREQ(name, expected);
    EXPECT_EQ(mixer->Release(), 0u);

    // A bad kind fails and hands nothing out.
    mixer = reinterpret_cast<IKWMixer*>(1);
    EXPECT_EQ(mapper->CreateMixer(&mixer, 3, 2, 0), E_UNEXPECTED);
    EXPECT_EQ(mixer, nullptr);
    mapper->Release();
}

TEST_F(AudioSystem, MidiRecordsKeepActiveFlagsAndSelections) {
    ASSERT_EQ(root_->Init(kAppFlags), S_OK);
    IMixerDriverModel* classic = Model(AUDIODRV_CLASSIC);
    ASSERT_NE(classic, nullptr);
    EMIDIDRVMODEL model = MIDIDRV_MME;
    char name[260] = {};
    EXPECT_EQ(classic->GetSelectedMIDIDriver(&model, name, sizeof name), S_FALSE);
    EXPECT_EQ(model, EMIDIDRVMODEL(6));
    if (classic->SelectMIDIDriver(MIDIDRV_MME) == S_OK) {
        EXPECT_EQ(classic->GetSelectedMIDIDriver(&model, name, sizeof name), S_OK);
        EXPECT_EQ(model, MIDIDRV_MME);
        DWORD count = 0;
        ASSERT_EQ(root_->GetActiveMIDIPorts(MIDIDRV_MME, FALSE, nullptr, &count), S_OK);
        ASSERT_GT(count, 0u);
        std::vector<DWORD> on(count + 3, 1);
        EXPECT_EQ(root_->SetActiveMIDIPorts(MIDIDRV_MME, FALSE, on.data(), DWORD(on.size())), S_OK);
        std::vector<DWORD> read(count + 3, 9);
        EXPECT_EQ(root_->GetActiveMIDIPorts(MIDIDRV_MME, FALSE, read.data(), &count), S_OK);
        EXPECT_EQ(read[0], 1u);
        EXPECT_EQ(read[count], 9u) << "only as many flags as there are ports";
        char port[260] = {};
        ASSERT_EQ(root_->GetMIDIPortName(MIDIDRV_MME, 0, FALSE, port, sizeof port), S_OK);
        int index = -1;
        EXPECT_EQ(root_->FindMIDIPortIndex(MIDIDRV_MME, &index, FALSE, port), S_OK);
        EXPECT_EQ(index, 0);
    }
    // A model no record has clears the selection.
    EXPECT_EQ(classic->SelectMIDIDriver(EMIDIDRVMODEL(42)), S_FALSE);
    EXPECT_EQ(classic->GetSelectedMIDIDriver(&model, nullptr, 0), S_FALSE);
    EXPECT_EQ(model, EMIDIDRVMODEL(6));
    EXPECT_EQ(classic->GetMIDIDriver(99, &model, name, sizeof name), S_FALSE);
    DWORD count = 5;
    EXPECT_EQ(root_->GetActiveMIDIPorts(EMIDIDRVMODEL(42), FALSE, nullptr, &count), S_FALSE);
    EXPECT_EQ(count, 0u);
    classic->Release();
}

// A driver class may list more ports than the callers' flag arrays hold (they give the room
// for KWAUDIOSYS_MAX_MIDI_PORTS; the call has no size): the flags copied out and the count
// stop there, for outputs and inputs alike.
TEST_F(AudioSystem, ActiveMidiFlagsNeverOutgrowTheCallersRoom) {
    ASSERT_EQ(root_->Init(kAppFlags | 0x300), S_OK);  // with the mapper and MME classes
    // A record of a class with many ports, as a soft-synth plug-in could list them; it borrows
    // a real class object so the root releases it like any other.
    auto* records = const_cast<std::vector<AudioSysMidiRecord>*>(AudioSys_MidiRecords(root_));
    ASSERT_TRUE(records && !records->empty());
    const EMIDIDRVMODEL wide = EMIDIDRVMODEL(40);
    const int ports = int(KWAUDIOSYS_MAX_MIDI_PORTS) + 44;
    AudioSysMidiRecord many;
    many.model = wide;
    many.outputs = many.inputs = ports;
    many.driverClass = records->front().driverClass;
    many.driverClass->AddRef();
    many.active.assign(size_t(2 * ports), 0);
    records->push_back(std::move(many));
    for (const BOOL input : {FALSE, TRUE}) {
        SCOPED_TRACE(input);
        const std::vector<DWORD> on(size_t(ports), 1);
        ASSERT_EQ(root_->SetActiveMIDIPorts(wide, input, on.data(), DWORD(on.size())), S_OK);
        std::vector<DWORD> room(size_t(ports), 9);  // larger than promised, to see what is written
        DWORD count = 0;
        ASSERT_EQ(root_->GetActiveMIDIPorts(wide, input, room.data(), &count), S_OK);
        EXPECT_EQ(count, KWAUDIOSYS_MAX_MIDI_PORTS);
        EXPECT_EQ(room[KWAUDIOSYS_MAX_MIDI_PORTS - 1], 1u);
        EXPECT_EQ(room[KWAUDIOSYS_MAX_MIDI_PORTS], 9u);
    }
}

TEST_F(AudioSystem, OperationsOnTheCurrentRecordFindNone) {
    ASSERT_EQ(root_->Init(kAppFlags), S_OK);
    DWORD entries[27] = {};
    EXPECT_EQ(root_->GetBusRouting(1, entries, 27), S_FALSE);
    EXPECT_EQ(root_->SelectDevice("Card A"), S_FALSE);
    IKWMixer* mixer = nullptr;
    EXPECT_EQ(root_->CreateMixerPreset(&mixer, 0, 0, 0), E_UNEXPECTED);
    DWORD v = 1;
    EXPECT_EQ(root_->GetValue(16, &v), S_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(root_->SetValue(16, 3), S_OK);
    EXPECT_EQ(root_->SetValue(17, 3), S_FALSE);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(AudioSys_Create(nullptr, IID_IKWMixer, &out, 0), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
