// The MIDI mixer functions over a mixer that a driver model object made with the MME MIDI
// driver selected: its proxies and sources enabled by the audio system's active flags, the
// counts and names of the usable ports, and the active ports stored in and restored from the
// settings store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/engine/midimixer.h"
#include "kernel/engine/tests/midifakes.h"
#include "kernel/engine/transport/enginestate.h"
#include "platform/mmvirtual.h"
#include "kernel/engine/system/audiosystem.h"

namespace {

// The MIDI mapper and the MME devices (0x300) besides the flags the application always adds.
constexpr DWORD kAppFlags = 0x1 | 0x2 | 0x51000 | 0x300;

TEST(MidiMixerApi, AnswersWithoutAMixer) {
    IEnumMIDIMixerIn* in = reinterpret_cast<IEnumMIDIMixerIn*>(1);
    EXPECT_EQ(MIDIMixer_EnumMixerMIDIIn(&in), E_NOINTERFACE);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(Mixer_MIDISetInputThru(1), S_FALSE);
    EXPECT_EQ(MIDIMixer_NumInPorts(MIDIDRV_MME), 0);
    EXPECT_EQ(MIDIMixer_NumOutPorts(MIDIDRV_MME), 0);
    char name[8] = "keep";
    EXPECT_EQ(MIDIMixer_GetOutPortName(0, name, sizeof name), S_FALSE);
    EXPECT_STREQ(name, "keep");
}

class MidiMixerFrame : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Card A"));
        ASSERT_EQ(AudioSys_Create(nullptr, IID_IKWAudioSystem, reinterpret_cast<void**>(&root), 0),
                  S_OK);
        root->SetSettings(nullptr);
        ASSERT_EQ(root->Init(kAppFlags), S_OK);
        ASSERT_EQ(root->GetActiveMIDIPorts(MIDIDRV_MME, FALSE, nullptr, &outputs), S_OK);
        ASSERT_GT(outputs, 0u);
        for (DWORD i = 0; i < outputs; ++i) {
            char name[260] = {};
            root->GetMIDIPortName(MIDIDRV_MME, LONG(i), FALSE, name, sizeof name);
            names.emplace_back(name);
        }
        ASSERT_EQ(KwMetric_Open(&settings, "MidiMixerTest", 0x10000, nullptr), S_OK);
        KwEngine_State().audioSystem = root;
        KwEngine_State().mixerSettings = settings;
    }
    void TearDown() override {
        Mixer_SetActive(nullptr);
        if (mixer) mixer->Release();
        KwEngine_State().audioSystem = nullptr;
        KwEngine_State().mixerSettings = nullptr;
        KwMetric_Close(settings);
        root->Release();
        VirtualAudio_Configure("");
        CoUninitialize();
    }
    // A mixer on the classic class with the MME MIDI driver and these output flags active.
    void MakeMixer(const std::vector<DWORD>& active) {
        ASSERT_EQ(root->SetActiveMIDIPorts(MIDIDRV_MME, FALSE, active.data(), DWORD(active.size())), S_OK);
        IMixerDriverModel* model = nullptr;
        ASSERT_EQ(root->GetDriverModel(AUDIODRV_CLASSIC, "", &model), S_OK);
        ASSERT_EQ(model->SelectMIDIDriver(MIDIDRV_MME), S_OK);
        ASSERT_EQ(model->CreateMixer(&mixer, MIXERTYPE_STEREO, 2, 0), S_OK);
        model->Release();
        Mixer_SetActive(mixer);
    }
    std::vector<DWORD> Active() {
        std::vector<DWORD> flags(outputs, 7);
        DWORD count = 0;
        root->GetActiveMIDIPorts(MIDIDRV_MME, FALSE, flags.data(), &count);
        return flags;
    }

    IKWAudioSystem* root = nullptr;
    IKWMixer* mixer = nullptr;
    HKWMETRIC settings = nullptr;
    DWORD outputs = 0;
    std::vector<std::string> names;
};

TEST_F(MidiMixerFrame, TheActiveFlagsEnableTheProxiesThatAreCountedAndNamed) {
    std::vector<DWORD> active(outputs, 0);
    active[0] = 1;
    MakeMixer(active);
    // Only the first MME output is usable: the rest, and every port of another model, not.
    EXPECT_EQ(MIDIMixer_NumInPorts(MIDIDRV_MME), 1);
    EXPECT_EQ(MIDIMixer_NumInPorts(MIDIDRV_SOFTSYNTH), 0);
    char name[260] = {};
    EXPECT_EQ(MIDIMixer_GetOutPortName(0, name, sizeof name), S_OK);
    EXPECT_EQ(std::string(name), names[0]);
    std::strcpy(name, "untouched");
    EXPECT_EQ(MIDIMixer_GetOutPortName(1, name, sizeof name), S_FALSE);
    EXPECT_STREQ(name, "untouched");
    EMIDIDRVMODEL model = MIDIDRV_MAPPER;
    EXPECT_EQ(MIDIMixer_GetOutPortProps(0, &model, nullptr, 0), S_OK);
    EXPECT_EQ(model, MIDIDRV_MME);
    EXPECT_EQ(MIDIMixer_GetOutPortProps(0, nullptr, nullptr, 0), S_OK);
    // The sources' flags were all off.
    EXPECT_EQ(MIDIMixer_NumOutPorts(MIDIDRV_MME), 0);
    IEnumMIDIMixerOut* sources = nullptr;
    ASSERT_EQ(MIDIMixer_EnumMixerMIDIOut(&sources), S_OK);
    IKWMixerMIDIOut* source = nullptr;
    ASSERT_EQ(sources->Next(1, &source, nullptr), S_OK);
    source->SetEnabled(1);
    source->Release();
    sources->Release();
    EXPECT_EQ(MIDIMixer_NumOutPorts(MIDIDRV_MME), 1);
    EXPECT_EQ(Mixer_MIDISetInputThru(3), S_OK);
    EXPECT_EQ(static_cast<KwMixer*>(mixer)->Midi().MIDIGetInputThru(), 3u);
}

TEST_F(MidiMixerFrame, ActivePortsAreStoredByNameAndRestored) {
    std::vector<DWORD> active(outputs, 0);
    active[0] = 1;
    MakeMixer(active);
    ASSERT_EQ(Mixer_SaveMIDIPortPrefs(), 1);
    HKWMETRIC midi = nullptr, key = nullptr;
    ASSERT_EQ(KwMetric_OpenSubKey(&midi, settings, "MIDI"), S_OK);
    EXPECT_EQ(KwGetMetric(midi, 1006), 1);
    char modelName[260] = {};
    root->GetMIDIDriverName(MIDIDRV_MME, modelName, sizeof modelName);
    ASSERT_EQ(KwMetric_OpenSubKey(&key, midi, modelName), S_OK);
    // The name, its zero byte and one more.
    const std::string want = names[0] + std::string(2, '\0');
    EXPECT_EQ(KwGetMetric(key, 1009), LONG(want.size()));
    std::vector<char> stored(want.size() + 8, 'x');
    KwGetMetricMultiStringEx(key, 1010, stored.data(), DWORD(want.size()), "", TRUE);
    EXPECT_EQ(std::string(stored.data(), want.size()), want);

    // Restored over cleared flags.
    ASSERT_EQ(root->SetActiveMIDIPorts(MIDIDRV_MME, FALSE, std::vector<DWORD>(outputs, 0).data(), outputs), S_OK);
    ASSERT_EQ(Mixer_LoadMIDIPortPrefs(FALSE), 1);
    EXPECT_EQ(Active(), active);

    // Names no port has: nothing, or port 0 with defaultFirst.
    const char unknown[] = "Nowhere\0Gone\0";
    KwSetMetricMultiString(key, 1010, unknown, sizeof unknown);
    KwSetMetric(key, 1009, LONG(sizeof unknown));
    ASSERT_EQ(Mixer_LoadMIDIPortPrefs(FALSE), 1);
    EXPECT_EQ(Active(), std::vector<DWORD>(outputs, 0));
    ASSERT_EQ(Mixer_LoadMIDIPortPrefs(TRUE), 1);
    std::vector<DWORD> first(outputs, 0);
    first[0] = 1;
    EXPECT_EQ(Active(), first);

    // A hostile size is not trusted; another layout version leaves the flags alone.
    KwSetMetric(key, 1009, 0x7FFFFFFF);
    EXPECT_EQ(Mixer_LoadMIDIPortPrefs(FALSE), 1);
    KwSetMetric(midi, 1006, 0);
    ASSERT_EQ(root->SetActiveMIDIPorts(MIDIDRV_MME, FALSE, active.data(), outputs), S_OK);
    ASSERT_EQ(Mixer_LoadMIDIPortPrefs(FALSE), 1);
    EXPECT_EQ(Active(), active);
    KwMetric_Close(key);
    KwMetric_Close(midi);
}

// A configuration record that the active mixer already matches in everything but MIDI.
_tmixerprops MatchingRecord(IKWMixer* mixer, EMIDIDRVMODEL midiModel, LONG option) {
    _tmixerprops p{};
    LONG type = 0;
    DWORD channels = 0;
    mixer->GetConfiguration(&type, &channels, nullptr, nullptr, nullptr);
    p.mixerType = type;
    p.channelCount = channels;
    AUDIODRVMODEL model = -1;
    mixer->GetDriverModelandName(&model, p.deviceName, sizeof p.deviceName);
    p.driverModel = model;
    DWORD n = KWMIXER_MASTER_PAIRS;
    mixer->GetMainBusRouting(reinterpret_cast<DWORD*>(p.masterOutputs), &n);
    p.previewOutput = static_cast<KwMixer*>(mixer)->GetPreviewPort();
    WAVEFORMATEX f{};
    mixer->GetDeviceAudioFormat(&f, FALSE);
    p.sampleRate = LONG(f.nSamplesPerSec);
    p.bitDepth = f.wBitsPerSample;
    p.midiDriverModel = midiModel;
    p.midiDriverOption = option;
    return p;
}

TEST_F(MidiMixerFrame, AnUpdateMakesTheMidiPortsFollowTheActiveFlags) {
    std::vector<DWORD> active(outputs, 0);
    MakeMixer(active);
    _tmixerprops p = MatchingRecord(mixer, MIDIDRV_MME, 0);
    // Everything agrees: the mixer is left alone.
    EXPECT_EQ(Mixer_SetActive(&p, 0, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(MIDIMixer_NumInPorts(MIDIDRV_MME), 0);
    // The first port became active: enabled and numbered first; then it goes again.
    active[0] = 1;
    ASSERT_EQ(root->SetActiveMIDIPorts(MIDIDRV_MME, FALSE, active.data(), outputs), S_OK);
    EXPECT_EQ(Mixer_SetActive(&p, 0, 0, 0, 0, 0), S_FALSE);  // prepared again: no callbacks to prepare
    EXPECT_EQ(MIDIMixer_NumInPorts(MIDIDRV_MME), 1);
    KwMidiPortProxy* enabled = nullptr;
    for (KwMidiPortProxy* proxy : static_cast<KwMixer*>(mixer)->Midi().Proxies()) {
        if (proxy->IsEnabled() == S_OK) {
            enabled = proxy;
        } else {
            EXPECT_EQ(proxy->GetIndex(), -1);
        }
    }
    ASSERT_NE(enabled, nullptr);
    EXPECT_EQ(enabled->GetIndex(), 0);
    active[0] = 0;
    ASSERT_EQ(root->SetActiveMIDIPorts(MIDIDRV_MME, FALSE, active.data(), outputs), S_OK);
    EXPECT_EQ(Mixer_SetActive(&p, 0, 0, 0, 0, 0), S_FALSE);
    EXPECT_EQ(MIDIMixer_NumInPorts(MIDIDRV_MME), 0);
    EXPECT_EQ(enabled->GetIndex(), -1);
}

TEST_F(MidiMixerFrame, ASoftSynthTheOptionKeepsOnEndsTheUpdate) {
    MakeMixer(std::vector<DWORD>(outputs, 0));
    auto* synth = new FakeMidiPort("Synth", MIDIDRV_SOFTSYNTH);
    synth->AddRef();
    KwMidiPortProxy* proxy = nullptr;
    ASSERT_EQ(static_cast<KwMixer*>(mixer)->Midi().AddSynthProxy(static_cast<IKWMIDIOutPort*>(synth), nullptr, &proxy),
              S_OK);
    proxy->SetIndex(5);
    // The audio system keeps no flags for soft synths: the option's port, on, never agrees
    // with them, and the update still ends, with the synth on and first.
    _tmixerprops p = MatchingRecord(mixer, MIDIDRV_SOFTSYNTH, 1);
    EXPECT_EQ(Mixer_SetActive(&p, 0, 0, 0, 0, 0), S_FALSE);
    EXPECT_EQ(proxy->IsEnabled(), S_OK);
    EXPECT_EQ(proxy->GetIndex(), 0);
    for (KwMidiPortProxy* other : static_cast<KwMixer*>(mixer)->Midi().Proxies()) {
        if (other != proxy) {
            EXPECT_EQ(other->GetIndex(), -1);
        }
    }
    synth->Release();
}

}  // namespace
