// MIDI clock and MIDI time code out end to end on the platform's virtual MIDI pair: the mixer's
// proxy of "Virtual MIDI Out" plays the MIDI engine's port 0, whose stream the proxy's worker
// fills block by block as time passes, and what it sends arrives at "Virtual MIDI In". The
// order and bytes of what arrives are checked, never its times; the waits only bound a test
// that would otherwise hang.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midisched.h"
#include "app/midi/tests/midiinputrig.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/tests/midifakes.h"
#include "kernel/engine/transport/tests/midisink.h"

namespace {

LONG OnePort(tKWPROJECT*) {
    return 1;
}
HRESULT SendNowNowhere(tKWPROJECT*, LONG, DWORD) {
    return S_OK;
}
const tKWMIDIPORTSERVICES kOnePort = {OnePort, SendNowNowhere, nullptr, nullptr, nullptr, nullptr};

using Bytes = std::vector<BYTE>;

// What arrived with a status in [first, last], in order.
std::vector<Bytes> WithStatus(const std::vector<Bytes>& all, BYTE first, BYTE last) {
    std::vector<Bytes> out;
    for (const Bytes& m : all)
        if (!m.empty() && m[0] >= first && m[0] <= last) out.push_back(m);
    return out;
}

// At 120 BPM with Continue as the clock's start message and time code at 25 frames, both on
// port 0, play from tick 30,000 (0.61 s): the clock receiver gets Continue and then timing
// clocks (Continue first, also with quarter frames of later times in the same block: the
// port's stream puts events it is given behind a later one in front of those of their tick,
// so they must not come after the quarter frames), the time code receiver the quarter frames of 00:00:00:15 (the start position's
// frame) in piece order with the rate code, then those of the time code two frames on.
TEST(MidiSyncOut, ClockAndTimeCodeReachTheVirtualInputInOrder) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    tKWPROJECT* project = midiinput::ProjectAt120();
    ASSERT_NE(project, nullptr);
    Midi_InstallPortServices(&kOnePort);
    MidiEngine* engine = nullptr;
    ASSERT_EQ(Midi_CreateEngine(&engine), S_OK);
    tKWMIDICONTEXT context{};
    context.project = project;
    context.engine = engine;
    ASSERT_EQ(Midi_SetClockOutput(engine, 0, 0xFB, 0xF2, 0), S_OK);
    ASSERT_EQ(Midi_EnableClockOutput(engine, TRUE), S_OK);
    ASSERT_EQ(Midi_SetTimecodeOutput(engine, 0, KWSMPTE_25, 0, 0), S_OK);
    ASSERT_EQ(Midi_EnableTimecodeOutput(engine, TRUE), S_OK);

    VirtualMidiSink sink;
    ASSERT_TRUE(sink.Ok());
    auto pair = std::make_unique<midiinput::VirtualPairMixer>(false, true);
    KwMidiPortProxy* out = pair->out;
    ASSERT_NE(out, nullptr);
    KwMixerMidi& midi = pair->mixer->Midi();
    out->SetIndex(0);
    auto* synth = new FakeMidiPort("Synth");  // the preview synth lets the outputs open
    synth->AddRef();
    ASSERT_EQ(midi.CreatePreviewSynth(static_cast<IKWMIDIOutPort*>(synth)), S_OK);

    constexpr LONGLONG kStart = 6103516;  // 100-ns of tick 30,000 at 120 BPM (rounded up)
    ASSERT_EQ(midi.OpenMIDIOutputs(reinterpret_cast<KWMIXERMIDIOUTCB>(&Midi_MixerCallback), &context), S_OK);
    ASSERT_EQ(midi.PrepareOutputs(kStart), S_OK);
    ASSERT_EQ(midi.ArmOutputs(), S_OK);
    ASSERT_EQ(midi.CueOutputs(kStart), S_OK);
    ASSERT_EQ(midi.StartOutputs(), S_OK);
    // Quarter frames come every 10 ms, timing clocks every 20.8 ms from tick 49,152 (0.39 s on).
    const Bytes tenthClock = {0xF8};
    bool enough = false;
    for (int wait = 0; wait < 100 && !enough; ++wait) {
        sink.WaitFor(sink.Messages().size() + 1);
        const std::vector<Bytes> all = sink.Messages();
        enough = WithStatus(all, 0xF8, 0xF8).size() >= 10 && WithStatus(all, 0xF1, 0xF1).size() >= 16;
    }
    ASSERT_TRUE(enough);
    EXPECT_EQ(midi.StopOutputs(), S_OK);
    EXPECT_EQ(midi.DisarmOutputs(), S_OK);
    EXPECT_EQ(midi.UnprepareOutputs(), S_OK);
    EXPECT_EQ(midi.CloseMIDIOutputs(), S_OK);

    const std::vector<Bytes> all = sink.Messages();
    const std::vector<Bytes> clock = WithStatus(all, 0xF8, 0xFC);
    ASSERT_GE(clock.size(), 11u);
    EXPECT_EQ(clock[0], Bytes{0xFB});
    for (size_t i = 1; i <= 10; ++i) EXPECT_EQ(clock[i], tenthClock) << i;
    const std::vector<Bytes> tc = WithStatus(all, 0xF1, 0xF1);
    ASSERT_GE(tc.size(), 16u);
    // 0.61 s is frame 15 at 25 frames a second: frames 0x0F, then two frames on, 0x11.
    const BYTE want[16] = {0x0F, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x72,
                           0x01, 0x11, 0x20, 0x30, 0x40, 0x50, 0x60, 0x72};
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(tc[i], (Bytes{0xF1, want[i]})) << i;

    pair.reset();
    synth->Release();
    Midi_EngineOps(engine)->release(engine);
    Midi_InstallPortServices(nullptr);
    Project_Destroy(project, FALSE);
    CoUninitialize();
}

}  // namespace
