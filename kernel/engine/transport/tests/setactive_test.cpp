// The configuration form of Mixer_SetActive: a record that names the active mixer's device
// updates it in place (sub buses added or dropped, routing and preview output changed), one
// that it already matches leaves it prepared and untouched, and a record for another device
// installs a new mixer that takes the old one's FX buses with their effect chains.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/engine/bus.h"
#include "kernel/engine/effectstream.h"
#include "kernel/engine/transport/tests/transportrig.h"

namespace {

HRESULT Quiet(IKWTransport*, UINT, DWORD*, ULONG_PTR, LONGLONG*, LONG) { return S_OK; }

class SetActiveConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // The FX buses' effect chains are the plug-in host's graphs; the reference links it.
        ASSERT_NE(&KwAudio_CreateGraphObject, nullptr);
        // The wave classes as well, whose sound mapper makes the mixer of another device.
        ASSERT_EQ(Transport_Init(&Quiet, 0, 0x30000000u, kRigAudioValue | 0x1 | 0x51000, nullptr), S_OK);
        ASSERT_EQ(Transport_QueryInternalInterface(IID_IKWTransport, reinterpret_cast<void**>(&transport)), S_OK);
        static_cast<KwTransport*>(transport)->SetManualMonitor(true);
        rig.Mixer()->UnprepareAll();
        Mixer_SetActive(rig.Mixer());
        ASSERT_EQ(transport->SetMixer(rig.Mixer()), S_OK);
        props = MatchingRecord();
    }
    void TearDown() override {
        transport->Release();
        EXPECT_EQ(Transport_Cleanup(), S_OK);
        Mixer_AppliedConfig() = KwAppliedConfig{};
    }
    // A record the rig's mixer already matches in device, buses, routing and format, whose
    // callbacks prepare it for play.
    _tmixerprops MatchingRecord() {
        _tmixerprops p{};
        LONG type = 0;
        DWORD channels = 0;
        rig.Mixer()->GetConfiguration(&type, &channels, nullptr, nullptr, nullptr);
        p.mixerType = type;
        p.channelCount = channels;
        AUDIODRVMODEL model = -1;
        rig.Mixer()->GetDriverModelandName(&model, p.deviceName, sizeof p.deviceName);
        p.driverModel = model;
        DWORD n = KWMIXER_MASTER_PAIRS;
        rig.Mixer()->GetMainBusRouting(reinterpret_cast<DWORD*>(p.masterOutputs), &n);
        p.previewOutput = rig.Mixer()->GetPreviewPort();
        WAVEFORMATEX f{};
        rig.Mixer()->GetDeviceAudioFormat(&f, FALSE);
        p.sampleRate = LONG(f.nSamplesPerSec);
        p.bitDepth = f.wBitsPerSample;
        p.callbacks.mixerCallback = reinterpret_cast<void*>(&TransportRig::Render);
        p.callbacks.mixerContext = &rig;
        return p;
    }
    std::vector<DWORD> SubRouting() {
        DWORD words[64] = {};
        DWORD n = 64;
        static_cast<IKWMixer*>(rig.Mixer())->GetSubBusRouting(words, &n);
        return std::vector<DWORD>(words, words + n);
    }
    TransportRig rig{false};
    IKWTransport* transport = nullptr;
    _tmixerprops props{};
};

TEST_F(SetActiveConfig, AppliedRecordCreatesItsBusesAndPrepares) {
    props.busCount = 2;
    props.busRouting[0] = LONG(0x80000000u);  // into the master
    props.busRouting[1] = 0;  // straight to hardware output 0
    props.fxBusCount = 3;
    ASSERT_EQ(Mixer_SetConfiguration(&props), S_OK);
    EXPECT_EQ(Mixer_GetNumSubBuses(), 2);
    EXPECT_EQ(SubRouting(), (std::vector<DWORD>{0x80000000u, 0u}));
    EXPECT_TRUE(Mixer_IsPlayPrepared());
    // The mixer stays the same object: only what differed was changed.
    IKWMixer* now = nullptr;
    ASSERT_EQ(Transport_QueryInternalInterface(IID_IKWMixer, reinterpret_cast<void**>(&now)), S_OK);
    EXPECT_EQ(now, static_cast<IKWMixer*>(rig.Mixer()));
    now->Release();
    const KwAppliedConfig& a = Mixer_AppliedConfig();
    EXPECT_EQ(a.busCount, 2);
    EXPECT_EQ(a.streamWord1, 3);
    EXPECT_EQ(a.sampleRate, DWORD(props.sampleRate));
    EXPECT_STREQ(a.deviceName, props.deviceName);
}

TEST_F(SetActiveConfig, ChangedRecordUpdatesInPlaceAndMatchingOneLeavesTheMixerAlone) {
    props.busCount = 1;
    props.busRouting[0] = LONG(0x80000000u);  // into the master
    ASSERT_EQ(Mixer_SetConfiguration(&props), S_OK);
    IKWMixerIn* first = nullptr;
    ASSERT_EQ(rig.Mixer()->EnumBus(&first, BUSTYPE_SUB, 0), S_OK);
    const LONG firstId = first->GetId();
    first->Release();

    // One more bus, routed into the first; the first bus stays the same bus.
    props.busCount = 2;
    props.busRouting[1] = LONG(0x80000000u | 1u);
    ASSERT_EQ(Mixer_UpdateConfiguration(&props, 0, 0), S_OK);
    EXPECT_EQ(Mixer_GetNumSubBuses(), 2);
    EXPECT_EQ(SubRouting(), (std::vector<DWORD>{0x80000000u, 0x80000001u}));
    IKWMixerIn* again = nullptr;
    ASSERT_EQ(rig.Mixer()->EnumBus(&again, BUSTYPE_SUB, 0), S_OK);
    EXPECT_EQ(again->GetId(), firstId);
    again->Release();

    // Rerouting alone: the second bus now plays straight to the hardware.
    props.busRouting[1] = 0;
    ASSERT_EQ(Mixer_UpdateConfiguration(&props, 0, 0), S_OK);
    EXPECT_EQ(SubRouting(), (std::vector<DWORD>{0x80000000u, 0u}));

    // Fewer buses: the last one goes and the routing covers what remains.
    props.busCount = 1;
    ASSERT_EQ(Mixer_UpdateConfiguration(&props, 0, 0), S_OK);
    EXPECT_EQ(Mixer_GetNumSubBuses(), 1);
    EXPECT_EQ(SubRouting(), (std::vector<DWORD>{0x80000000u}));

    // A record the mixer already matches: no unprepare (the preparation survives a context
    // the unprepare would have cleared), answer 0.
    ASSERT_TRUE(Mixer_IsPlayPrepared());
    int marker = 0;
    rig.Mixer()->SetContext(&marker);
    EXPECT_EQ(Mixer_UpdateConfiguration(&props, 0, 0), S_OK);
    void* context = nullptr;
    rig.Mixer()->GetContext(&context);
    EXPECT_EQ(context, &marker);

    // refuseUpdate answers E_NOTIMPL and changes nothing.
    props.busCount = 3;
    EXPECT_EQ(Mixer_SetActive(&props, 0, 0, 0, 0, 1), E_NOTIMPL);
    EXPECT_EQ(Mixer_GetNumSubBuses(), 1);
}

TEST_F(SetActiveConfig, ResetDropsFxBusesAndCaptureStreamsButUpdateKeepsThem) {
    ASSERT_EQ(Mixer_SetConfiguration(&props), S_OK);
    IKWMixerIn* fx = nullptr;
    ASSERT_EQ(rig.Mixer()->AddFXBus(0, &fx), S_OK);
    fx->Release();
    IKWMixerIn* master = nullptr;
    ASSERT_EQ(rig.Mixer()->EnumBus(&master, BUSTYPE_MASTER, 0), S_OK);
    ASSERT_EQ(static_cast<KwBusNode*>(master)->EnableCapture(TRUE), S_OK);
    ASSERT_EQ(static_cast<KwBusNode*>(master)->GetCaptureInfo(nullptr), S_OK);

    EXPECT_EQ(Mixer_UpdateConfiguration(&props, 1, 1), S_OK);
    EXPECT_EQ(rig.Mixer()->NumBusTypePorts(BUSTYPE_FX), 1);
    EXPECT_EQ(static_cast<KwBusNode*>(master)->GetCaptureInfo(nullptr), S_OK);

    EXPECT_EQ(Mixer_SetConfiguration(&props), S_OK);
    EXPECT_EQ(rig.Mixer()->NumBusTypePorts(BUSTYPE_FX), 0);
    EXPECT_EQ(static_cast<KwBusNode*>(master)->GetCaptureInfo(nullptr), S_FALSE);
    EXPECT_TRUE(Mixer_IsPlayPrepared());
    master->Release();
}

TEST_F(SetActiveConfig, AnotherDeviceInstallsANewMixerThatTakesTheFxBusesWithTheirChains) {
    ASSERT_EQ(Mixer_SetConfiguration(&props), S_OK);
    IKWMixerIn* fx = nullptr;
    ASSERT_EQ(rig.Mixer()->AddFXBus(0, &fx), S_OK);
    ASSERT_EQ(fx->SetName("Reverb"), S_OK);
    ASSERT_EQ(fx->SetMute(TRUE), S_OK);
    IKWGraphBuilder* chain = nullptr;
    ASSERT_EQ(static_cast<KwBusNode*>(fx)->GetCaptureStream(reinterpret_cast<void**>(&chain)), S_OK);
    ASSERT_NE(chain, nullptr);
    fx->Release();

    // A device name the rig's mixer does not have: the audio system's first matching driver
    // model makes the new mixer.
    std::strcpy(props.deviceName, "another device");
    const HRESULT hr = Mixer_SetConfiguration(&props);
    ASSERT_EQ(hr, S_OK);
    IKWMixer* now = nullptr;
    ASSERT_EQ(Transport_QueryInternalInterface(IID_IKWMixer, reinterpret_cast<void**>(&now)), S_OK);
    ASSERT_NE(now, static_cast<IKWMixer*>(rig.Mixer()));
    EXPECT_EQ(Mixer_NumBusTypePorts(BUSTYPE_FX), 1);
    EXPECT_EQ(rig.Mixer()->NumBusTypePorts(BUSTYPE_FX), 0);  // taken out of the old mixer
    IKWMixerIn* moved = nullptr;
    ASSERT_EQ(now->EnumBus(&moved, BUSTYPE_FX, 0), S_OK);
    char name[64] = {};
    moved->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Reverb");
    EXPECT_EQ(moved->IsMuted(), S_OK);
    IKWGraphBuilder* movedChain = nullptr;
    ASSERT_EQ(static_cast<KwBusNode*>(moved)->GetCaptureStream(reinterpret_cast<void**>(&movedChain)), S_OK);
    EXPECT_EQ(movedChain, chain);  // the same effect chain, not a fresh empty one
    if (movedChain) movedChain->Release();
    // The chain delivers to the new bus's stream: letting the old bus go leaves it alone. The
    // empty chain hands every frame fed back.
    KwEffectStream* stream = static_cast<KwBusNode*>(moved)->EffectStream();
    ASSERT_NE(stream, nullptr);
    const WAVEFORMATEX f = KwEngine_FloatFormat(2, 44100);
    ASSERT_EQ(stream->Open(&f, 0, nullptr, FALSE), S_OK);
    ASSERT_EQ(stream->Seek(0), S_OK);
    std::vector<float> block(512 * 2, 0.25f);
    EXPECT_EQ(stream->Process(block.data(), 0, 512, TRUE), 512);
    EXPECT_EQ(block[1023], 0.25f);
    EXPECT_EQ(stream->Stop(), S_OK);
    moved->Release();
    now->Release();
    chain->Release();
    // The new mixer is let go before the rig's device goes.
    transport->SetMixer(nullptr);
    Mixer_SetActive(nullptr);
}

}  // namespace
