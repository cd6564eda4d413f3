// The engine's exported functions: answers without an engine, the start and stop wrappers
// around the transport (loop records, the client's messages, positions after a stop), and
// the mixer functions with rules of their own.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "kernel/engine/system/audiosystem.h"
#include "kernel/engine/tests/midifakes.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/engine/transport/tests/transportrig.h"

namespace {

struct ClientLog {
    std::vector<UINT> codes;
    std::function<void(UINT)> inside;  // run inside each message
    static HRESULT Callback(IKWTransport*, UINT code, DWORD*, ULONG_PTR context, LONGLONG*, LONG) {
        ClientLog* self = reinterpret_cast<ClientLog*>(context);
        self->codes.push_back(code);
        if (self->inside) self->inside(code);
        return S_OK;
    }
};

TEST(EngineApi, AnswersWithoutAnEngine) {
    EXPECT_EQ(Transport_GetPos(), -1);
    EXPECT_EQ(Transport_GetPosEx(16), -1);
    EXPECT_EQ(Transport_GetRecPos(), -1);
    EXPECT_EQ(Transport_GetLength(), -1);
    EXPECT_EQ(Transport_GetRate(), 1.0);
    EXPECT_EQ(Transport_GetStatus(), 0u);
    EXPECT_TRUE(Transport_IsStopped());
    EXPECT_FALSE(Transport_IsPlaying());
    EXPECT_FALSE(Transport_IsPreviewStopped());
    EXPECT_FALSE(Transport_IsAnyOpen());
    EXPECT_EQ(Transport_Suspend(), S_FALSE);
    EXPECT_EQ(Transport_Resume(1), S_FALSE);
    EXPECT_EQ(Transport_Cleanup(), E_UNEXPECTED);
    EXPECT_EQ(Transport_StartPreview(0, 10, nullptr, 1.0), E_FAIL);
    // Calls that need the engine refuse rather than reach a transport that is not there.
    EXPECT_EQ(Transport_Start(TF_PLAY, 0, 10, -1, -1, 0, 1.0), E_UNEXPECTED);
    EXPECT_EQ(Transport_Stop(TF_PLAY, 0), E_UNEXPECTED);
    EXPECT_EQ(Transport_Seek(TF_PLAY, 0, -1, nullptr), E_UNEXPECTED);
    EXPECT_EQ(Transport_SetRate(2.0, 0), E_UNEXPECTED);
    EXPECT_EQ(Transport_CanGenerateSync(1), E_UNEXPECTED);
    EXPECT_EQ(Transport_GenerateSync(1, 1), E_UNEXPECTED);
    EXPECT_EQ(Transport_CanEnableExternalSync(1), E_UNEXPECTED);
    EXPECT_EQ(Transport_EnableExternalSync(1, 1), E_UNEXPECTED);
    EXPECT_EQ(Transport_ResumeListenForSync(), E_UNEXPECTED);
    IEnumMIDIOut* outs = nullptr;
    EXPECT_EQ(Transport_EnumMIDIOut(&outs), E_UNEXPECTED);
    EXPECT_EQ(Transport_GetSMPTE_MTC(2, nullptr, nullptr, nullptr), E_UNEXPECTED);
    EXPECT_EQ(Mixer_NumBusTypePorts(BUSTYPE_HARDWARE), -1);
    EXPECT_EQ(Mixer_GetNumSubBuses(), 0);
    EXPECT_EQ(Mixer_GetMixerType(nullptr), LONG(MIXERTYPE_NONE));
    EXPECT_EQ(Mixer_Reset(), E_UNEXPECTED);
    EXPECT_EQ(Mixer_CanAddFXBus(), 0);
    EXPECT_FALSE(Mixer_IsRenderingPrepared());
    EXPECT_FALSE(Mixer_IsRendering());
    IKWMixerIn* bus = reinterpret_cast<IKWMixerIn*>(1);
    EXPECT_EQ(Mixer_EnumHardwareBus(&bus, 0), E_UNEXPECTED);
    EXPECT_EQ(bus, nullptr);
    AUDIODRVMODEL model = 5;
    char name[16] = "kept";
    EXPECT_EQ(Mixer_GetDriverModelandName(&model, name, sizeof name), E_UNEXPECTED);
    EXPECT_STREQ(name, "kept");
    IEnumDriverModel* models = reinterpret_cast<IEnumDriverModel*>(1);
    EXPECT_EQ(Mixer_EnumDriverModels(&models), E_UNEXPECTED);
    EXPECT_EQ(models, nullptr);
    IMixerDriverModel* driverModel = reinterpret_cast<IMixerDriverModel*>(1);
    EXPECT_EQ(Mixer_GetDriverModel(0, "", &driverModel), E_UNEXPECTED);
    EXPECT_EQ(driverModel, nullptr);
    float peaks[2] = {};
    LONGLONG peakCount = 0;
    DWORD levels[2] = {};
    EXPECT_EQ(Mixer_GetOutputDevicePeak(0, peaks, &peakCount), E_UNEXPECTED);
    EXPECT_EQ(Mixer_GetOutputDeviceRange(0, &levels[0], &levels[1]), E_UNEXPECTED);
    EXPECT_EQ(Mixer_SetOutputDeviceGain(0, levels), E_UNEXPECTED);
    EXPECT_EQ(Mixer_GetOutputDeviceGain(0, levels), E_UNEXPECTED);
    IKwReadAudioStream* stream = reinterpret_cast<IKwReadAudioStream*>(1);
    const WAVEFORMATEX f = KwEngine_FloatFormat(2, kRate);
    EXPECT_EQ(Mixer_CreateBusRenderStream2(&stream, DWORD(-1), 0, 0, 10000000, &f, 0), E_UNEXPECTED);
    EXPECT_EQ(stream, nullptr);
    double ratios[2] = {};
    DWORD ratioCount = 9;
    EXPECT_EQ(Mixer_GetCirbufFillRatios(ratios, 2, &ratioCount), E_UNEXPECTED);
    EXPECT_EQ(ratioCount, 0u);
    // The metronome preference is kept and answered without a mixer.
    EXPECT_EQ(Mixer_SetMetronomeMute(1), S_OK);
    EXPECT_EQ(Mixer_GetMetronomeMute(), S_OK);
    EXPECT_EQ(Mixer_SetMetronomeMute(0), S_OK);
    EXPECT_EQ(Mixer_GetMetronomeMute(), S_FALSE);
    // Without either group of creation flags nothing opens and the old client stays.
    EXPECT_EQ(Transport_Init(nullptr, 0, 0, 0, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(Transport_GetPos(), -1);
}

class EngineFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Transport_Init(&ClientLog::Callback, reinterpret_cast<ULONG_PTR>(&log), 0x30000000u, kRigAudioValue, nullptr), S_OK);
        ASSERT_EQ(Transport_QueryInternalInterface(IID_IKWTransport, reinterpret_cast<void**>(&transport)), S_OK);
        static_cast<KwTransport*>(transport)->SetManualMonitor(true);
        // What the configuration the program applies carries for the preparation.
        KwAppliedConfig& applied = Mixer_AppliedConfig();
        applied.sampleRate = kRate;
        applied.bitDepth = 32;
        applied.mixerCallback = &TransportRig::Render;
        applied.mixerContext = &rig;
        Mixer_SetActive(rig.Mixer());
        ASSERT_EQ(transport->SetMixer(rig.Mixer()), S_OK);
    }
    void TearDown() override {
        transport->Release();
        EXPECT_EQ(Transport_Cleanup(), S_OK);
        Mixer_AppliedConfig() = KwAppliedConfig{};
    }
    TransportRig rig;  // the device and the prepared mixer (its own transport stays idle)
    ClientLog log;
    IKWTransport* transport = nullptr;
};

TEST_F(EngineFrame, StartHandsTheLoopAndTheClientHearsStartAndStop) {
    // Play that begins behind the loop's end: the loop is handed over switched off.
    ASSERT_EQ(Transport_Start(TF_PLAY, Nano(480000), Nano(960000), Nano(96000), Nano(192000), 1, 1.0), S_OK);
    _tag_looppoint loop{};
    transport->GetLoop(&loop);
    EXPECT_EQ(loop.enabled, 0u);
    EXPECT_EQ(loop.enabled2, 1u);
    EXPECT_EQ(loop.passLimit, 0xFFFFFFFFu);
    EXPECT_TRUE(Transport_IsPlaying());
    EXPECT_TRUE(Transport_IsAnyPlaying());
    EXPECT_EQ(Transport_GetLength(), Nano(960000));
    EXPECT_EQ(Transport_SetRate(1.0, 0), S_FALSE);  // unchanged: the transport is not asked
    rig.Pull(480, 2);
    EXPECT_EQ(Transport_GetPos(), Nano(480960));
    ASSERT_EQ(Transport_Stop(TF_PLAY, Nano(1234)), S_OK);
    EXPECT_EQ(Transport_GetPos(), Nano(1234));
    // The client hears the start, the start's end and the stop's end (not the stop's start).
    EXPECT_EQ(log.codes, (std::vector<UINT>{TN_START, TN_STARTED, TN_STOPPED}));
    // A stop with nothing running fails but still moves the position.
    EXPECT_EQ(Transport_Stop(TF_PLAY, Nano(500)), KWE_NOTRUNNING);
    EXPECT_EQ(Transport_GetPos(), Nano(500));
    // Exactly at the loop's end the loop stays on.
    ASSERT_EQ(Transport_Start(TF_PLAY, Nano(288000), Nano(960000), Nano(96000), Nano(192000), 1, 1.0), S_OK);
    transport->GetLoop(&loop);
    EXPECT_EQ(loop.enabled, 1u);
}

TEST_F(EngineFrame, IsPlayingGivesUpOnAStopWhoseClientNeverAnswers) {
    Transport_SetAppGUIThreadID(GetCurrentThreadId());
    ASSERT_EQ(Transport_Start(TF_PLAY, 0, Nano(960000), -1, -1, 0, 1.0), S_OK);
    HANDLE inside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    log.inside = [&](UINT code) {
        if (code != TN_STOPPED) return;
        SetEvent(inside);
        WaitForSingleObject(release, 60000);
    };
    std::thread stopper([] { Transport_Stop(TF_PLAY, -1); });
    ASSERT_EQ(WaitForSingleObject(inside, 60000), WAIT_OBJECT_0);
    // The stop is pending while its client sits in the message: the UI thread's question
    // is answered with what it last saw instead of waiting for ever.
    EXPECT_FALSE(Transport_IsPlaying());
    SetEvent(release);
    stopper.join();
    log.inside = nullptr;
    CloseHandle(inside);
    CloseHandle(release);
}

TEST_F(EngineFrame, SyncAndPortFunctionsReachTheTransport) {
    // Nothing is set up: each answer is the transport's own, kind by kind.
    EXPECT_EQ(Transport_CanGenerateSync(1), KWE_NOTSETUP);
    EXPECT_EQ(Transport_CanGenerateSync(2), KWE_NOTSETUP);
    EXPECT_EQ(Transport_CanGenerateSync(3), E_NOTIMPL);
    EXPECT_EQ(Transport_GenerateSync(1, 3), E_NOTIMPL);
    EXPECT_EQ(Transport_CanEnableExternalSync(2), E_NOTIMPL);
    EXPECT_EQ(Transport_EnableExternalSync(1, 2), E_NOTIMPL);
    EXPECT_EQ(Transport_CanEnableExternalSync(1), transport->CanEnableExternalSync(1));
    EXPECT_EQ(Transport_ResumeListenForSync(), transport->ResumeListenForSync());
    DWORD format = 7;
    int flag = 7;
    LONGLONG offset = 7;
    EXPECT_EQ(Transport_GetSMPTE_MTC(9, &format, &flag, &offset), S_FALSE);
    EXPECT_EQ(format, 0u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(offset, 0);
    IEnumMIDIOut* outs = reinterpret_cast<IEnumMIDIOut*>(1);
    IEnumMIDIIn* ins = reinterpret_cast<IEnumMIDIIn*>(1);
    IUnknown* direct = nullptr;
    const HRESULT outAnswer = transport->EnumMIDIOut(&direct);
    if (direct) direct->Release();
    EXPECT_EQ(Transport_EnumMIDIOut(&outs), outAnswer);
    if (outs) outs->Release();
    EXPECT_EQ(Transport_EnumMIDIIn(&ins), transport->EnumMIDIIn(&direct));
    if (ins) ins->Release();
    if (direct) direct->Release();
}

TEST_F(EngineFrame, PreviewWrappersStartOneAndRefuseASecond) {
    ASSERT_EQ(Transport_StartPreview(0, Nano(960), nullptr, 1.0), S_OK);
    EXPECT_TRUE(Transport_IsPreviewPlaying());
    EXPECT_EQ(Transport_StartPreview(0, Nano(960), nullptr, 1.0), S_FALSE);
    rig.Pull(480, 1);
    EXPECT_EQ(Transport_GetPreviewPos(), Nano(480));
    EXPECT_EQ(Transport_StopPreview(0x20000000u, 0), S_OK);
    EXPECT_TRUE(Transport_IsPreviewStopped());
    // The mixer has no preview synth: the MIDI preview runs on the transport's states alone.
    EXPECT_EQ(Transport_StartMIDIPreview(0, Nano(960), nullptr), S_OK);
    EXPECT_EQ(Transport_StopMIDIPreview(), S_OK);
}

// With a preview synth whose port is open, the MIDI preview starts the synth's port where the
// preview begins, the preview channel runs, and the stop ends both.
TEST_F(EngineFrame, AMidiPreviewPlaysThroughThePreviewSynth) {
    auto* synth = new FakeMidiPort("Synth");
    synth->AddRef();
    KwMixerMidi& midi = rig.Mixer()->Midi();
    ASSERT_EQ(midi.CreatePreviewSynth(static_cast<IKWMIDIOutPort*>(synth)), S_OK);
    ProxyLog outputs;
    ASSERT_EQ(midi.OpenMIDIOutputsOnly(&ProxyLog::MixerCallback, &outputs), S_OK);
    ASSERT_EQ(midi.OpenPreviewMidiPort(TRUE), S_OK);
    ASSERT_EQ(Transport_StartMIDIPreview(Nano(960), Nano(48000), nullptr), S_OK);
    EXPECT_TRUE(midi.PreviewPort()->Has(KWPROXY_RUNNING));
    EXPECT_EQ(midi.PreviewState(), DWORD(KWMIDIPV_SYNTH_RUNNING | KWMIDIPV_PREPARED | KWMIDIPV_RUNNING));
    EXPECT_TRUE(rig.Mixer()->State() & KWMIXER_PREVIEW_RUNNING);
    EXPECT_EQ(Transport_StopMIDIPreview(), S_OK);
    EXPECT_EQ(midi.PreviewState(), 0u);
    EXPECT_FALSE(midi.PreviewPort()->Has(KWPROXY_RUNNING | KWPROXY_PORTOPEN));
    EXPECT_FALSE(rig.Mixer()->State() & (KWMIXER_PREVIEW_OPEN | KWMIXER_PREVIEW_RUNNING));
    EXPECT_EQ(synth->calls, (std::vector<std::string>{"Open 2 10000000", "Preroll " + std::to_string(Nano(960)),
                                                       "Start " + std::to_string(Nano(960)), "Stop", "Close"}));
    midi.CloseMIDIOutputs();
    synth->Release();
}

TEST_F(EngineFrame, MixerFunctionsWithRulesOfTheirOwn) {
    EXPECT_EQ(Mixer_GetNumMainBuses(), 1);
    EXPECT_TRUE(Mixer_IsPlayPrepared());
    LONG port = -5;
    EXPECT_EQ(Mixer_GetPreviewPort(port), S_OK);
    EXPECT_EQ(port, 0);
    // A metronome port beyond the pairs goes to the preview bus.
    EXPECT_EQ(Mixer_AssignMetronomePort(nullptr, 1), S_FALSE);
    EXPECT_EQ(Mixer_GetMetronomeOnPreview(), 0);
    // A master pair takes it; the preview bus is no main bus and keeps its mark.
    EXPECT_EQ(Mixer_AssignMetronomePort(nullptr, 0), S_FALSE);
    EXPECT_TRUE(rig.Mixer()->MasterBuses()[0]->Has(KWBUS_METRONOME));
    // The routing argument is read only as far as its count reaches.
    DWORD before[4] = {};
    DWORD n = 4;
    ASSERT_EQ(Mixer_GetMainBusRouting(before, &n), S_OK);
    DWORD none[1] = {7};
    EXPECT_EQ(Mixer_SetRouting(MIXERTYPE_STEREO, none, 0), S_OK);
    DWORD after[4] = {};
    DWORD m = 4;
    ASSERT_EQ(Mixer_GetMainBusRouting(after, &m), S_OK);
    EXPECT_EQ(after[0], before[0]);
}

TEST_F(EngineFrame, ForwardersReachTheActiveMixerAndTheAudioSystem) {
    AUDIODRVMODEL model = 5;
    char name[260] = {};
    EXPECT_EQ(Mixer_GetDriverModelandName(&model, name, sizeof name),
              rig.Mixer()->GetDriverModelandName(&model, name, sizeof name));
    IEnumDriverModel* models = nullptr;
    ASSERT_EQ(Mixer_EnumDriverModels(&models), S_OK);
    ASSERT_NE(models, nullptr);
    models->Release();
    // No input carries assignment 77: the level functions answer S_FALSE.
    DWORD levels[2] = {};
    EXPECT_EQ(Mixer_GetOutputDeviceGain(77, levels), S_FALSE);
    EXPECT_EQ(Mixer_SetOutputDeviceGain(77, levels), S_FALSE);
    IKWGraphBuilder* graph = nullptr;
    ASSERT_EQ(Mixer_CreateGraph(&graph), S_OK);
    ASSERT_NE(graph, nullptr);
    graph->Release();
    EXPECT_EQ(Mixer_CreateGraph(nullptr), E_POINTER);
    EXPECT_EQ(Mixer_TestMixerSettings(nullptr), E_NOTIMPL);
    EXPECT_EQ(Mixer_TestArmedRecordPorts(nullptr), S_OK);
}

TEST_F(EngineFrame, ABracketedChangeReportsAFailedPreparation) {
    DWORD routing[4] = {};
    DWORD n = 4;
    ASSERT_EQ(Mixer_GetMainBusRouting(routing, &n), S_OK);
    // The configuration now names no rate: the mixer cannot be prepared again after the change.
    Mixer_AppliedConfig().sampleRate = 0;
    EXPECT_EQ(Mixer_SetMainBusRouting(routing, n), E_UNEXPECTED);
    EXPECT_FALSE(Mixer_IsPlayPrepared());
    Mixer_AppliedConfig().sampleRate = kRate;
    EXPECT_EQ(Mixer_SetMainBusRouting(routing, n), S_OK);
    EXPECT_TRUE(Mixer_IsPlayPrepared());
}

TEST_F(EngineFrame, AnFxBusIsReroutedOnlyWhileTheMixerIsUnprepared) {
    IKWMixerIn* sub = nullptr;
    IKWMixerIn* fx = nullptr;
    ASSERT_EQ(rig.Mixer()->AddMainBus(0x80000000u, &sub), S_OK);
    ASSERT_EQ(rig.Mixer()->AddFXBus(0, &fx), S_OK);
    const LONG subId = sub->GetId();
    const LONG fxId = fx->GetId();
    ASSERT_TRUE(Mixer_IsPlayPrepared());
    // A configuration that cannot be prepared shows the change went through an unprepare.
    Mixer_AppliedConfig().sampleRate = 0;
    EXPECT_EQ(Mixer_SetFXBusAssignment(fxId, subId), E_UNEXPECTED);
    EXPECT_FALSE(Mixer_IsPlayPrepared());
    Mixer_AppliedConfig().sampleRate = kRate;
    EXPECT_EQ(Mixer_SetFXBusAssignment(fxId, 0), S_OK);
    EXPECT_TRUE(Mixer_IsPlayPrepared());
    LONG target = -1;
    EXPECT_EQ(Mixer_GetFXBusAssignment(fxId, &target), S_OK);
    EXPECT_EQ(target, 0);
    sub->Release();
    fx->Release();
}

TEST_F(EngineFrame, ANewMixerGetsTheDefaultPreferences) {
    ASSERT_EQ(Mixer_ApplyPrefs(rig.Mixer()), S_OK);
    LONGLONG bufferTime = 0, circbuf = 0, pref10 = 0;
    rig.Mixer()->GetPref(6, &bufferTime);
    rig.Mixer()->GetPref(7, &circbuf);
    rig.Mixer()->GetPref(10, &pref10);
    EXPECT_EQ(bufferTime, 2500000);
    EXPECT_EQ(circbuf, 2500000);
    EXPECT_EQ(pref10, 50000000);
    EXPECT_EQ(Mixer_Prefs().meterPeakSampleSize, 512);
    EXPECT_EQ(Mixer_Prefs().mixFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(Mixer_Prefs().mixBits, 32);
}

TEST_F(EngineFrame, UpdatePrefsWithoutAChangeThatNeedsItKeepsTheMixerPrepared) {
    // Applying the preferences to a prepared mixer prepares it again from the configuration.
    ASSERT_EQ(Mixer_ApplyPrefs(rig.Mixer()), S_OK);
    EXPECT_TRUE(Mixer_IsPlayPrepared());
    log.codes.clear();
    struct Client {
        static LONG Answer(IKWMixer*, ULONG_PTR, DWORD id, void* value) {
            if (id == 97) *static_cast<LONG*>(value) = 1024;
            return id == 145 ? 7 : 0;
        }
    };
    EXPECT_EQ(Mixer_UpdatePrefs(&Client::Answer, 0), 7);
    EXPECT_EQ(Mixer_Prefs().meterPeakSampleSize, 1024);
    EXPECT_TRUE(Mixer_IsPlayPrepared());
    EXPECT_EQ(log.codes, (std::vector<UINT>{TN_SUSPEND, TN_RESUME}));
    EXPECT_EQ(Mixer_UpdatePrefs(nullptr, 0), S_FALSE);
}

}  // namespace
