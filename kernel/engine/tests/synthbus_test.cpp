// Soft-synth buses and the preview synth on the test driver: the preview synth bus renders its
// synth into the preview bus, its port is the preview port by default, the preview synth and
// the MIDI preview move the port through its phases, and a synth bus relinks its port when its
// synth is replaced.
#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/engine/tests/midifakes.h"

namespace {

struct SynthRig : EngineRig {
    FakeMidiPort* synth = new FakeMidiPort("Test Synth");
    ProxyLog log;

    SynthRig() {
        synth->AddRef();
        EXPECT_EQ(mixer->Midi().CreatePreviewSynth(static_cast<IKWMIDIOutPort*>(synth)), S_OK);
    }
    ~SynthRig() {
        // The log goes before the mixer: the mixer must not report to it any more.
        Midi().CloseMIDIOutputs();
        synth->Release();
    }
    KwMixerMidi& Midi() { return mixer->Midi(); }
    // The program's MIDI output callback installed, the preview port enabled and open.
    void OpenOutputs() {
        ASSERT_EQ(Midi().OpenMIDIOutputsOnly(&ProxyLog::MixerCallback, &log), S_OK);
        ASSERT_EQ(Midi().OpenPreviewMidiPort(TRUE), S_OK);
        log.codes.clear();
    }
    // Buses prepared, outputs open, the preview synth running and the MIDI preview cued at `at`.
    void CueMidiPreview(LONGLONG at) {
        ASSERT_NO_FATAL_FAILURE(Prepare());
        ASSERT_EQ(mixer->PreviewBus()->Prepare(&mixer->RenderFormat(), FALSE), S_OK);
        ASSERT_NO_FATAL_FAILURE(OpenOutputs());
        ASSERT_EQ(Midi().StartPreviewSynth(at), S_OK);
        ASSERT_EQ(Midi().PrepareMIDIPreview(at), S_OK);
    }
};

TEST(SynthBus, ThePreviewSynthIsASynthBusIntoThePreviewBusWithADisabledPort) {
    SynthRig rig;
    KwBusNode* bus = rig.Midi().PreviewSynthBus();
    ASSERT_NE(bus, nullptr);
    char name[260] = {};
    bus->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Preview Synth");
    EXPECT_EQ(bus->GetKind(), BUSTYPE_SYNTH);
    EXPECT_EQ(bus->FindOutput(0x3), rig.mixer->PreviewBus());
    KwMidiPortProxy* port = rig.Midi().PreviewProxy();
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->Has(KWPROXY_ENABLED));
    EXPECT_TRUE(port->IsPreview());
    EXPECT_EQ(port->GetIndex(), 0);
    EXPECT_EQ(rig.Midi().PreviewPort(), port);
    // The bus answers for its port and its synth; the port answers for its bus.
    IKWMIDIMixerOut* asked = nullptr;
    ASSERT_EQ(bus->QueryMidiPort(IID_IKWMIDIMixerOut, reinterpret_cast<void**>(&asked)), S_OK);
    EXPECT_EQ(asked, static_cast<IKWMIDIMixerOut*>(port));
    asked->Release();
    EXPECT_EQ(bus->QueryMidiPort(IID_IKWMixerIn, reinterpret_cast<void**>(&asked)), E_NOINTERFACE);
    EXPECT_EQ(asked, nullptr);
    IKWSoftSynth* soft = nullptr;
    ASSERT_EQ(bus->QuerySoftSynth(&soft), S_OK);
    EXPECT_EQ(soft, static_cast<IKWSoftSynth*>(rig.synth));
    soft->Release();
    IKWMixerIn* portBus = nullptr;
    ASSERT_EQ(port->QueryAudioInterface(IID_IKWMixerIn, reinterpret_cast<void**>(&portBus)), S_OK);
    EXPECT_EQ(portBus, static_cast<IKWMixerIn*>(bus));
    portBus->Release();
}

TEST(SynthBus, ThePreviewSynthIsHeardThroughThePreviewChannel) {
    SynthRig rig;
    rig.client.weights[rig.mixer->PreviewBus()] = 2.0f;
    rig.Prepare();
    const WAVEFORMATEX& format = rig.mixer->RenderFormat();
    ASSERT_EQ(rig.mixer->PreviewBus()->Prepare(&format, FALSE), S_OK);
    ASSERT_EQ(rig.Midi().PreviewSynthBus()->Prepare(&format, FALSE), S_OK);
    const LONGLONG t = SamplesToTime(3000);
    ASSERT_EQ(rig.Hw()->OpenPreview(t), S_OK);
    ASSERT_EQ(rig.Hw()->CuePreview(t), S_OK);
    ASSERT_EQ(rig.Hw()->StartPreview(t), S_OK);
    const std::vector<float> heard = rig.Pull(256, 2);
    ASSERT_EQ(heard.size(), 1024u);
    // The client's preview (weight 2) and the synth (weight 3) at the preview positions.
    for (size_t f = 0; f < 512; ++f)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(heard[f * 2 + size_t(c)],
                      TestSignal(3000 + LONGLONG(f), c, 2.0f) + TestSignal(3000 + LONGLONG(f), c, 3.0f))
                << f;
    // The synth stood in for the client: no render message was sent for its bus.
    for (const TestRenderCall& call : rig.client.calls) EXPECT_NE(call.kind, BUSTYPE_SYNTH);
    rig.Hw()->StopPreview();
    rig.Hw()->ClosePreview();
}

TEST(SynthBus, ThePreviewPortFollowsTheChoiceAndFallsBackToThePreviewSynth) {
    SynthRig rig;
    KwMidiPortProxy* own = rig.Midi().PreviewProxy();
    auto* other = new KwMidiPortProxy(rig.mixer, static_cast<IKWMIDIOutPort*>(rig.synth));
    other->AddRef();
    EXPECT_EQ(rig.Midi().SetPreviewMidiPort(other), S_OK);
    EXPECT_EQ(rig.Midi().PreviewPort(), other);
    EXPECT_TRUE(other->PreviewMark());
    EXPECT_EQ(rig.Midi().SetPreviewMidiPort(nullptr), S_OK);
    EXPECT_EQ(rig.Midi().PreviewPort(), own);
    EXPECT_TRUE(own->PreviewMark());
    EXPECT_FALSE(other->PreviewMark());
    IKWMIDIMixerOut* asked = nullptr;
    ASSERT_EQ(rig.Midi().QueryPreviewMidiPort(reinterpret_cast<void**>(&asked)), S_OK);
    EXPECT_EQ(asked, static_cast<IKWMIDIMixerOut*>(own));
    asked->Release();
    other->Release();
}

TEST(SynthBus, WithoutAPreviewPortThePreviewStepsAnswerOne) {
    EngineRig rig;
    KwMixerMidi& m = rig.mixer->Midi();
    EXPECT_EQ(m.OpenPreviewMidiPort(TRUE), S_FALSE);
    void* out = &rig;
    EXPECT_EQ(m.QueryPreviewMidiPort(&out), S_FALSE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m.StartPreviewSynth(0), S_FALSE);
}

TEST(SynthBus, OpeningThePreviewPortEnablesAndOpensItAndClosingDisablesIt) {
    SynthRig rig;
    ASSERT_EQ(rig.Midi().OpenMIDIOutputsOnly(&ProxyLog::MixerCallback, &rig.log), S_OK);
    KwMidiPortProxy* port = rig.Midi().PreviewPort();
    EXPECT_EQ(rig.Midi().OpenPreviewMidiPort(FALSE), S_OK);  // already so
    EXPECT_EQ(rig.Midi().OpenPreviewMidiPort(TRUE), S_OK);
    EXPECT_TRUE(port->Has(KWPROXY_ENABLED | KWPROXY_OPEN));
    EXPECT_TRUE(rig.Midi().OutputFlags() & KWMIDIOUT_PREVIEW_OPEN);
    EXPECT_EQ(rig.Midi().OpenPreviewMidiPort(FALSE), S_OK);
    EXPECT_FALSE(port->Has(KWPROXY_ENABLED));
    EXPECT_FALSE(port->Has(KWPROXY_OPEN));
    EXPECT_FALSE(rig.Midi().OutputFlags() & KWMIDIOUT_PREVIEW_OPEN);
}

TEST(SynthBus, AMidiPreviewRunsThePortThroughItsPhases) {
    SynthRig rig;
    rig.Prepare();
    ASSERT_EQ(rig.mixer->PreviewBus()->Prepare(&rig.mixer->RenderFormat(), FALSE), S_OK);
    rig.OpenOutputs();
    const LONGLONG at = 20000000;
    ASSERT_EQ(rig.Midi().StartPreviewSynth(at), S_OK);
    EXPECT_EQ(rig.Midi().StartPreviewSynth(at), S_FALSE);  // runs already
    ASSERT_EQ(rig.Midi().PrepareMIDIPreview(at), S_OK);
    ASSERT_EQ(rig.Midi().StartMIDIPreview(at), S_OK);
    KwMidiPortProxy* port = rig.Midi().PreviewPort();
    EXPECT_TRUE(port->Has(KWPROXY_RUNNING));
    EXPECT_EQ(rig.Midi().OutputFlags() & (KWMIDIOUT_PREVIEW_PREPARED | KWMIDIOUT_PREVIEW_ARMED |
                                          KWMIDIOUT_PREVIEW_RUNNING | KWMIDIOUT_PREVIEW_CUED),
              KWMIDIOUT_PREVIEW_PREPARED | KWMIDIOUT_PREVIEW_ARMED | KWMIDIOUT_PREVIEW_RUNNING);
    EXPECT_TRUE(rig.mixer->State() & KWMIXER_PREVIEW_RUNNING);
    ASSERT_EQ(rig.Midi().StopMIDIPreview(), S_OK);
    ASSERT_EQ(rig.Midi().EndPreviewSynth(), S_OK);
    EXPECT_FALSE(port->Has(KWPROXY_RUNNING | KWPROXY_PORTOPEN | KWPROXY_STARTSET));
    EXPECT_EQ(rig.Midi().PreviewState(), 0u);
    EXPECT_FALSE(rig.mixer->State() & (KWMIXER_PREVIEW_OPEN | KWMIXER_PREVIEW_RUNNING));
    // The program heard the mixer's preview messages and the port's own (shifted) ones in order.
    const std::vector<ULONG> want = {16, 16, 17, 17, 18, 18, 24, 24, 20, 20, 21, 21, 22, 8, 23, 23, 19, 19};
    EXPECT_EQ(rig.log.codes, want);
    // The synth's port was opened, prerolled and started where the preview began.
    EXPECT_EQ(rig.synth->calls, (std::vector<std::string>{"Open 2 10000000", "Preroll 20000000", "Start 20000000",
                                                           "Stop", "Close"}));
}

// A seek of the MIDI preview takes the new loop into the mixer's preview record quietly: the
// program gets no loop message from it, and the port gets the loop once, with a seek to a
// position; whether it only moves the loop (negative position) or restarts elsewhere.
TEST(SynthBus, SeekingTheMidiPreviewTakesItsLoopWithoutALoopMessage) {
    SynthRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.CueMidiPreview(0));
    ASSERT_EQ(rig.Midi().StartMIDIPreview(0), S_OK);
    const ULONG portLoop = KWPROXY_N_LOOP + KWPROXY_PREVIEW_SHIFT;
    struct Case {
        LONGLONG position;
        LONGLONG loopStart;
        size_t portLoops;  // the port takes the loop with a seek to a position only
    };
    for (const Case c : {Case{-1, 10000000, 0}, Case{30000000, 20000000, 1}}) {
        SCOPED_TRACE(c.position);
        _tag_looppoint loop{};
        loop.timeStart = c.loopStart;
        loop.timeLength = 40000000;
        loop.passLimit = 0xFFFFFFFFu;
        loop.enabled = 1;
        rig.client.messages.clear();
        rig.log.codes.clear();
        ASSERT_EQ(rig.Midi().SeekMIDIPreview(c.position, -1, &loop), S_OK);
        EXPECT_EQ(std::count(rig.client.messages.begin(), rig.client.messages.end(), LONG(MIXCB_PREVIEWLOOP)), 0);
        EXPECT_EQ(size_t(std::count(rig.log.codes.begin(), rig.log.codes.end(), portLoop)), c.portLoops);
        _tag_looppoint record{};
        ASSERT_EQ(rig.mixer->GetPreviewLoopPoints(&record), S_OK);
        EXPECT_EQ(record.timeStart, c.loopStart);
        EXPECT_EQ(record.timeLength, 40000000);
        EXPECT_TRUE(rig.Midi().PreviewPort()->Has(KWPROXY_RUNNING));
    }
    ASSERT_EQ(rig.Midi().StopMIDIPreview(), S_OK);
    ASSERT_EQ(rig.Midi().EndPreviewSynth(), S_OK);
}

TEST(SynthBus, AFailingStartLeavesThePreviewStopped) {
    SynthRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.CueMidiPreview(0));
    rig.synth->failWith = E_FAIL;
    EXPECT_EQ(rig.Midi().StartMIDIPreview(0), E_FAIL);
    EXPECT_EQ(rig.Midi().PreviewState() & (KWMIDIPV_PREPARED | KWMIDIPV_RUNNING), 0u);
    EXPECT_FALSE(rig.Midi().OutputFlags() & KWMIDIOUT_PREVIEW_RUNNING);
    EXPECT_FALSE(rig.mixer->State() & KWMIXER_PREVIEW_RUNNING);
    rig.synth->failWith = S_OK;
    rig.Midi().EndPreviewSynth();
}

TEST(SynthBus, PortStepsWithoutTheProgramsCallbackAreRefused) {
    SynthRig rig;
    ASSERT_EQ(rig.Midi().OpenPreviewMidiPort(TRUE), S_OK);
    EXPECT_EQ(rig.Midi().StartPreviewSynth(0), E_UNEXPECTED);
    EXPECT_FALSE(rig.Midi().PreviewPort()->Has(KWPROXY_STARTSET));
}

// A new play loop reaches every open port so MIDI loops with the audio; a new preview loop
// reaches the preview port while it is open but not yet prepared (a prepared one takes its
// loop with the MIDI preview's seek).
TEST(SynthBus, LoopChangesReachTheOpenPortsAndAnUnpreparedPreviewPort) {
    SynthRig rig;
    rig.OpenOutputs();
    auto* bus = new KwBusNode(rig.mixer, BUSTYPE_SYNTH);
    bus->AddRef();
    auto* other = new FakeMidiPort("Bus Synth");
    other->AddRef();
    ASSERT_EQ(bus->AttachSynth(static_cast<IKWMIDIOutPort*>(other)), S_OK);
    ASSERT_EQ(rig.Midi().Proxies().size(), 1u);
    ASSERT_TRUE(rig.Midi().Proxies()[0]->Has(KWPROXY_OPEN));
    rig.log.codes.clear();
    _tag_looppoint loop{};
    loop.timeStart = 10000000;
    loop.timeLength = 20000000;
    loop.passLimit = 0xFFFFFFFFu;
    loop.enabled = 1;
    rig.mixer->SetPreviewLoopPoints(-1, &loop);
    EXPECT_EQ(rig.log.codes, (std::vector<ULONG>{KWPROXY_N_LOOP + KWPROXY_PREVIEW_SHIFT}));
    rig.log.codes.clear();
    rig.mixer->SetLoopPoints(-1, &loop);
    EXPECT_EQ(rig.log.codes, (std::vector<ULONG>{KWPROXY_N_LOOP}));
    // Prepared, the preview port is left alone.
    ASSERT_EQ(rig.Midi().PreviewPort()->SetStart(0), S_OK);
    rig.log.codes.clear();
    rig.mixer->SetPreviewLoopPoints(-1, &loop);
    EXPECT_TRUE(rig.log.codes.empty());
    rig.Midi().PreviewPort()->ClearStart();
    ASSERT_EQ(rig.Midi().RemoveSynthProxy(bus->GetId()), S_OK);
    bus->Release();
    other->Release();
}

// A synth bus added to the mixer plays its synth into the master, is found and counted with
// its kind, has a port proxy in front of its synth, and takes synth and proxy with it when it
// is removed; while the mixer runs, no bus is added.
TEST(SynthBus, AnAddedSynthBusPlaysItsSynthIntoTheMasterAndGoesWithItsPort) {
    EngineRig rig;
    auto* synth = new FakeMidiPort("Bus Synth");
    synth->AddRef();
    IKWMixerIn* added = nullptr;
    ASSERT_EQ(rig.mixer->AddSynthBus(static_cast<IKWMIDIOutPort*>(synth), rig.Master()->GetId(), &added), S_OK);
    ASSERT_NE(added, nullptr);
    auto* bus = static_cast<KwBusNode*>(added);
    EXPECT_EQ(bus->GetKind(), BUSTYPE_SYNTH);
    char name[32] = {};
    bus->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Synth 1");
    EXPECT_EQ(rig.mixer->NumBusTypePorts(BUSTYPE_SYNTH), 1);
    IKWMixerIn* found = nullptr;
    ASSERT_EQ(rig.mixer->GetBus(&found, BUSTYPE_SYNTH, bus->GetId()), S_OK);
    EXPECT_EQ(found, added);
    found->Release();
    ASSERT_EQ(rig.mixer->Midi().Proxies().size(), 1u);
    EXPECT_EQ(rig.mixer->Midi().Proxies()[0]->Bus(), bus);
    EXPECT_EQ(bus->SynthSource(), static_cast<IUnknown*>(static_cast<IKWMIDIOutPort*>(synth)));

    rig.Play();
    const std::vector<float> heard = rig.Pull(256, 2);
    EXPECT_EQ(heard, Expected(Range(0, 512), 3.0f));
    // The synth learnt the bus's format and block when the bus was prepared.
    ASSERT_EQ(synth->synthCalls.size(), 1u);
    EXPECT_EQ(synth->synthCalls[0], "Prepare " + std::to_string(bus->MixFormat().nSamplesPerSec) + " " +
                                        std::to_string(bus->BlockFrames()));

    for (KwHardwareBus* h : rig.mixer->HardwareBuses()) {
        h->Stop();
        h->Close();
    }
    rig.mixer->UnprepareBuses();
    EXPECT_EQ(synth->synthCalls.back(), "Unprepare");
    const LONG id = bus->GetId();
    ASSERT_EQ(rig.mixer->RemoveBus(id), S_OK);
    EXPECT_EQ(rig.mixer->NumBusTypePorts(BUSTYPE_SYNTH), 0);
    EXPECT_TRUE(rig.mixer->Midi().Proxies().empty());
    EXPECT_EQ(bus->SynthSource(), nullptr);
    added->Release();
    // A running mixer adds nothing.
    rig.mixer->SetStateBits(KWMIXER_STREAMING, true);
    EXPECT_EQ(rig.mixer->AddSynthBus(static_cast<IKWMIDIOutPort*>(synth), 0, &added), S_FALSE);
    EXPECT_EQ(added, nullptr);
    rig.mixer->SetStateBits(KWMIXER_STREAMING, false);
    synth->Release();
}

TEST(SynthBus, ASynthBusRelinksItsPortWhenItsSynthIsReplaced) {
    EngineRig rig;
    auto* bus = new KwBusNode(rig.mixer, BUSTYPE_SYNTH);
    bus->AddRef();
    EXPECT_EQ(bus->AttachSynth(nullptr), S_OK);  // no synth: nothing happens
    EXPECT_EQ(bus->MidiPort(), nullptr);
    auto* first = new FakeMidiPort("First");
    auto* second = new FakeMidiPort("Second");
    auto* linked = new FakeMidiPort("Linked object");
    for (FakeMidiPort* p : {first, second, linked}) p->AddRef();
    ASSERT_EQ(bus->AttachSynth(static_cast<IKWMIDIOutPort*>(first)), S_OK);
    ASSERT_EQ(rig.mixer->Midi().Proxies().size(), 1u);
    KwMidiPortProxy* proxy = rig.mixer->Midi().Proxies()[0];
    EXPECT_EQ(bus->MidiPort(), static_cast<IKWMIDIMixerOut*>(proxy));
    EXPECT_EQ(proxy->Bus(), bus);
    EXPECT_TRUE(proxy->Has(KWPROXY_ENABLED));
    first->SetOutPort2Object(static_cast<IKWMIDIOutPort*>(linked));
    // The replacement takes over the port and the link of the first synth.
    ASSERT_EQ(bus->AttachSynth(static_cast<IKWMIDIOutPort*>(second)), S_OK);
    ASSERT_EQ(rig.mixer->Midi().Proxies().size(), 1u);
    proxy = rig.mixer->Midi().Proxies()[0];
    EXPECT_EQ(proxy->Port(), static_cast<IKWMIDIOutPort*>(second));
    EXPECT_EQ(bus->MidiPort(), static_cast<IKWMIDIMixerOut*>(proxy));
    EXPECT_EQ(first->linked, nullptr);
    EXPECT_EQ(second->linked, static_cast<IUnknown*>(static_cast<IKWMIDIOutPort*>(linked)));
    EXPECT_EQ(bus->SynthSource(), static_cast<IUnknown*>(static_cast<IKWMIDIOutPort*>(second)));
    ASSERT_EQ(rig.mixer->Midi().RemoveSynthProxy(bus->GetId()), S_OK);
    EXPECT_EQ(bus->MidiPort(), nullptr);
    bus->Release();
    for (FakeMidiPort* p : {first, second, linked}) p->Release();
}

}  // namespace
