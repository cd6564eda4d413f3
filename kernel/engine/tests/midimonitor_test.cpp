// The MIDI side of input monitoring: the mixer's synth ports are opened and started for the
// monitor with their proxies answering the ports' fills, the ready MIDI sources are opened and
// started (and counted), and stopping undoes exactly that, leaving the sources running while
// the mixer is told to keep them. The sources run over the platform's virtual MIDI pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kernel/engine/tests/midifakes.h"

namespace {

struct InputLog {
    std::mutex lock;
    std::vector<DWORD> messages;

    static HRESULT Callback(IKWMixer*, DWORD code, void* context, ULONG_PTR a, ULONG_PTR, DWORD, DWORD, DWORD,
                            DWORD) {
        auto* log = static_cast<InputLog*>(context);
        if (code != KWMIDISRC_BUFFER) return S_OK;
        auto* buffer = reinterpret_cast<IDirectMusicBuffer*>(a);
        buffer->ResetReadPtr();
        REFERENCE_TIME t = 0;
        DWORD size = 0;
        BYTE* data = nullptr;
        std::lock_guard<std::mutex> hold(log->lock);
        while (buffer->GetNextEvent(&t, nullptr, &size, &data) == S_OK) {
            DWORD m = 0;
            std::memcpy(&m, data, size < 4 ? size : 4);
            log->messages.push_back(m);
        }
        return S_OK;
    }
};

// A mixer without audio hardware whose MIDI part has the driver layer's ports and one soft
// synth (a fake port that logs what it is asked), with its outputs open and sources attached.
struct MonitorRig {
    IKWMIDIDriverManager* manager = nullptr;
    KwMixer* mixer = KwMixer::ConstructForDevice(nullptr);
    KwMidiSource* in = nullptr;  // on "Virtual MIDI In", the one source enabled
    FakeMidiPort* synth = new FakeMidiPort("Synth");
    KwMidiPortProxy* synthProxy = nullptr;
    ProxyLog outputs;
    InputLog inputs;

    MonitorRig() {
        CoInitialize(nullptr);
        mixer->AddRef();
        synth->AddRef();
        EXPECT_EQ(KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager), 0),
                  S_OK);
        EXPECT_EQ(manager->RegisterDrivers(KWMIDI_REG_MAPPER | KWMIDI_REG_MME), S_OK);
        KwMixerMidi& midi = mixer->Midi();
        midi.SetDriverManager(manager);
        EXPECT_EQ(midi.CreateSynthPortProxies(), S_OK);
        EXPECT_EQ(midi.AddSynthProxy(static_cast<IKWMIDIOutPort*>(synth), nullptr, &synthProxy), S_OK);
        for (KwMidiSource* s : midi.Sources()) {
            char name[260] = {};
            s->GetPortName(name, sizeof name);
            if (std::strcmp(name, "Virtual MIDI In") == 0) in = s;
        }
        if (in) in->SetEnabled(1);
        // Only the fake synth plays: a real port's worker would fill from a thread of its own.
        for (KwMidiPortProxy* p : midi.Proxies())
            if (p != synthProxy) p->SetEnabled(FALSE);
        // The synth's proxy open as the mixer's outputs open it.
        EXPECT_EQ(synthProxy->Open(&ProxyLog::Callback, &outputs), S_OK);
        EXPECT_EQ(midi.OpenMIDISources(&InputLog::Callback, &inputs), S_OK);
    }
    ~MonitorRig() {
        KwMixerMidi& midi = mixer->Midi();
        for (KwMidiSource* s : midi.Sources()) {
            if (s->Flags() & KWMIDISRC_STARTED) s->Stop();
            if (s->Flags() & KWMIDISRC_OPEN) s->CloseSource();
        }
        midi.CloseMIDISources();
        synthProxy->Close();
        mixer->Release();
        synth->Release();
        manager->Release();
        CoUninitialize();
    }
    MonitorRig(const MonitorRig&) = delete;
    MonitorRig& operator=(const MonitorRig&) = delete;

    bool SynthMonitoring() const { return (synthProxy->State() & KWPROXY_MONITOR) != 0; }
    bool InputMonitoring() const { return (in->Flags() & KWMIDISRC_MONITOR) != 0; }
    bool InputRunning() const { return (in->Flags() & KWMIDISRC_STARTED) != 0; }
    size_t Count(const std::string& call) const { return size_t(std::count(synth->calls.begin(), synth->calls.end(), call)); }
};

TEST(MidiMonitor, TheInputMonitorRunsTheSynthPortsAndCountsTheSourcesItStarted) {
    MonitorRig rig;
    ASSERT_NE(rig.in, nullptr);
    int count = -1;
    ASSERT_EQ(rig.mixer->StartInputMonitor(&count), S_OK);
    EXPECT_EQ(count, 1);  // no record port, one MIDI source
    EXPECT_EQ(rig.Count("Open 4 " + std::to_string(rig.synthProxy->Window())), 1u);
    EXPECT_TRUE(rig.SynthMonitoring());
    EXPECT_TRUE(rig.InputMonitoring());
    EXPECT_TRUE(rig.InputRunning());

    // The synth port's fills reach the proxy, which asks the program for what to play.
    FakeEventBuffer* buffer = new FakeEventBuffer;
    buffer->AddRef();
    EXPECT_EQ(rig.synth->Fill(buffer, 10000), KWMIDI_S_NOTHING);
    EXPECT_EQ(std::count(rig.outputs.codes.begin(), rig.outputs.codes.end(), ULONG(KWPROXY_N_FILL)), 1);
    EXPECT_EQ(buffer->start, 0);  // the monitor runs the port from time 0
    buffer->Release();
    // What comes in reaches the program.
    rig.in->OnPortMessage(0x3C3, 0x7F3C90, 5, 0, nullptr, 0);

    ASSERT_EQ(rig.mixer->StopInputMonitor(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(rig.Count("Close"), 1u);
    EXPECT_FALSE(rig.SynthMonitoring());
    EXPECT_FALSE(rig.InputMonitoring());
    EXPECT_FALSE(rig.in->Flags() & (KWMIDISRC_OPEN | KWMIDISRC_STARTED));
    std::lock_guard<std::mutex> hold(rig.inputs.lock);
    EXPECT_EQ(rig.inputs.messages, std::vector<DWORD>{0x7F3C90});
}

// A message sent at once before monitoring opened the port for itself; monitoring closes that
// open first and runs the port, and a message sent while it does goes straight to the port.
TEST(MidiMonitor, APortOpenedForAMessageIsLeftToTheMonitor) {
    MonitorRig rig;
    ASSERT_EQ(rig.synthProxy->SendShortMsg(0, 0x4007B0), S_OK);
    const std::string monitorOpen = "Open 4 " + std::to_string(rig.synthProxy->Window());
    int count = -1;
    ASSERT_EQ(rig.mixer->StartInputMonitor(&count), S_OK);
    EXPECT_TRUE(rig.SynthMonitoring());
    ASSERT_EQ(rig.synthProxy->SendShortMsg(0, 0x4007B0), S_OK);
    ASSERT_EQ(rig.mixer->StopInputMonitor(&count), S_OK);
    EXPECT_EQ(rig.synth->calls, (std::vector<std::string>{"Open 2 2500000", "SendShortMsg", "Close", monitorOpen,
                                                           "SendShortMsg", "Close"}));
}

TEST(MidiMonitor, MonitoringToldToKeepTheInputsLeavesThemRunningUntilAStopWithoutThatFlag) {
    MonitorRig rig;
    ASSERT_NE(rig.in, nullptr);
    ASSERT_EQ(rig.mixer->StartMonitoring(1), S_OK);
    EXPECT_TRUE(rig.SynthMonitoring());
    ASSERT_TRUE(rig.InputMonitoring());

    // A stop with flag 0 keeps the option: the synth ports close, the inputs run on.
    ASSERT_EQ(rig.mixer->StopMonitoring(0), S_OK);
    EXPECT_FALSE(rig.SynthMonitoring());
    EXPECT_TRUE(rig.InputMonitoring());
    EXPECT_TRUE(rig.InputRunning());

    // A running input is neither started twice nor stopped while the option holds.
    int count = -1;
    ASSERT_EQ(rig.mixer->StartInputMonitor(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(rig.SynthMonitoring());
    ASSERT_EQ(rig.mixer->StopInputMonitor(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(rig.InputRunning());

    // A stop with flag 1 clears the option first, so the inputs end with it.
    ASSERT_EQ(rig.mixer->StartMonitoring(1), S_OK);
    ASSERT_EQ(rig.mixer->StopMonitoring(1), S_OK);
    EXPECT_FALSE(rig.InputMonitoring());
    EXPECT_FALSE(rig.InputRunning());
    // And the next monitoring starts the input again, now without the option.
    ASSERT_EQ(rig.mixer->StartMonitoring(0), S_OK);
    EXPECT_TRUE(rig.InputRunning());
    ASSERT_EQ(rig.mixer->StopMonitoring(0), S_OK);
    EXPECT_FALSE(rig.InputRunning());
}

TEST(MidiMonitor, ASynthPortThatWillNotOpenLeavesNothingMonitoring) {
    MonitorRig rig;
    ASSERT_NE(rig.in, nullptr);
    rig.synth->failWith = E_FAIL;
    int count = -1;
    EXPECT_EQ(rig.mixer->StartInputMonitor(&count), E_FAIL);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(rig.SynthMonitoring());
    EXPECT_FALSE(rig.InputMonitoring());
    EXPECT_FALSE(rig.InputRunning());
    for (KwMidiPortProxy* p : rig.mixer->Midi().Proxies()) EXPECT_FALSE(p->State() & KWPROXY_MONITOR);
}

}  // namespace
