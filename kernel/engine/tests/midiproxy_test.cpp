// The MIDI port proxy: its phases and the notifications they send (shifted for the preview
// proxy), the running time it keeps across fill requests, and what it passes to its port.
#include <gtest/gtest.h>

#include "kernel/engine/tests/midifakes.h"

namespace {

struct ProxyRig {
    FakeMidiPort* port = new FakeMidiPort();
    KwMidiPortProxy* proxy;
    ProxyLog log;

    ProxyRig() {
        port->AddRef();
        proxy = new KwMidiPortProxy(nullptr, static_cast<IKWMIDIOutPort*>(port));
        proxy->AddRef();
        proxy->SetEnabled(TRUE);
    }
    ~ProxyRig() {
        proxy->Release();
        port->Release();
    }
    // Open through a running start.
    void RunToStart(KWNANOTIME start) {
        ASSERT_EQ(proxy->Open(&ProxyLog::Callback, &log), S_OK);
        ASSERT_EQ(proxy->SetStart(start), S_OK);
        ASSERT_EQ(proxy->OpenPort(), S_OK);
        ASSERT_EQ(proxy->Preroll(start), S_OK);
        ASSERT_EQ(proxy->Start(), S_OK);
    }
};

TEST(MidiPortProxy, APhaseRunNotifiesEachStepAndMovesTheState) {
    for (BOOL preview : {FALSE, TRUE}) {
        ProxyRig rig;
        rig.proxy->SetPreviewMode(preview);
        rig.RunToStart(5000000);
        EXPECT_EQ(rig.proxy->State() & ~KWPROXY_ENABLED, KWPROXY_OPEN | KWPROXY_STARTSET | KWPROXY_PORTOPEN | KWPROXY_RUNNING);
        ASSERT_EQ(rig.proxy->Stop(), S_OK);
        ASSERT_EQ(rig.proxy->ClosePort(), S_OK);
        ASSERT_EQ(rig.proxy->Close(), S_OK);
        std::vector<ULONG> want = {0, 2, 3, 4, 10, 6, 7, 8, 9, 5, 1};
        // The preview proxy's codes are 14 further on, except "about to stop".
        if (preview)
            for (ULONG& c : want)
                if (c != KWPROXY_N_STOPPING) c += KWPROXY_PREVIEW_SHIFT;
        EXPECT_EQ(rig.log.codes, want) << preview;
        // The port opened with two buffers over the default window, started where it was set.
        EXPECT_EQ(rig.port->calls, (std::vector<std::string>{"Open 2 2500000", "Preroll 5000000", "Start 5000000",
                                                              "Stop", "Close"}));
    }
}

TEST(MidiPortProxy, StepsOutOfStateDoNothing) {
    ProxyRig rig;
    ASSERT_EQ(rig.proxy->Open(&ProxyLog::Callback, &rig.log), S_OK);
    rig.log.codes.clear();
    // Not running: no stop; not prerolled: no start; a negative position: nothing.
    EXPECT_EQ(rig.proxy->Stop(), S_OK);
    EXPECT_EQ(rig.proxy->Start(), S_OK);
    EXPECT_EQ(rig.proxy->SetPosition(-1, 0, nullptr, 0), S_OK);
    EXPECT_TRUE(rig.log.codes.empty());
    EXPECT_TRUE(rig.port->calls.empty());
    // A disabled proxy does not start even when everything else is ready.
    rig.proxy->SetStart(0);
    rig.proxy->OpenPort();
    rig.proxy->Preroll(0);
    rig.proxy->SetEnabled(FALSE);
    rig.log.codes.clear();
    EXPECT_EQ(rig.proxy->Start(), S_OK);
    EXPECT_TRUE(rig.log.codes.empty());
    EXPECT_FALSE(rig.proxy->Has(KWPROXY_RUNNING));
}

TEST(MidiPortProxy, PortFailuresAreReturnedAndChangeNoState) {
    ProxyRig rig;
    ASSERT_EQ(rig.proxy->Open(&ProxyLog::Callback, &rig.log), S_OK);
    rig.port->failWith = E_FAIL;
    EXPECT_EQ(rig.proxy->OpenPort(), E_FAIL);
    EXPECT_FALSE(rig.proxy->Has(KWPROXY_PORTOPEN));
    EXPECT_EQ(rig.proxy->Preroll(0), E_FAIL);
    EXPECT_FALSE(rig.proxy->Has(KWPROXY_PREROLLED));
    // A client that refuses the open leaves the proxy closed.
    ProxyRig refused;
    refused.log.answer = E_ABORT;
    EXPECT_EQ(refused.proxy->Open(&ProxyLog::Callback, &refused.log), E_ABORT);
    EXPECT_FALSE(refused.proxy->Has(KWPROXY_OPEN));
}

// Each fill begins where the last one ended: at the last event of a filled buffer, one span
// on from an empty one.
TEST(MidiPortProxy, FillsKeepTheRunningTime) {
    struct Case {
        LONG answer;
        bool adds;
        KWNANOTIME duration;
        HRESULT wantResult;
        KWNANOTIME wantAdvance;
    };
    const KWNANOTIME span = 1250000;
    const Case cases[] = {
        {S_OK, true, 400000, S_OK, 400000},          // events: up to the last one
        {S_OK, false, 0, KWMIDI_S_NOTHING, span},    // nothing added: the port pads the span
        {KWPROXY_S_SKIPSPAN, true, 400000, S_OK, span},          // skip the span
        {KWPROXY_S_SKIPSPAN, false, 0, KWMIDI_S_NOTHING, span},  // ... padded when empty
        {5, true, 400000, 5, span},                  // any other positive answer
        {E_FAIL, true, 400000, E_FAIL, 0},           // a failure stops the refills
    };
    for (const Case& c : cases) {
        ProxyRig rig;
        rig.RunToStart(10000000);
        rig.log.fillAnswer = c.answer;
        rig.log.fillAdds = c.adds;
        rig.log.fillDuration = c.duration;
        auto* buffer = new FakeEventBuffer();
        buffer->AddRef();
        const KWNANOTIME before = rig.proxy->RunningTime();
        EXPECT_EQ(rig.port->Fill(buffer, span), c.wantResult) << c.answer;
        EXPECT_EQ(buffer->start, before) << c.answer;
        EXPECT_EQ(rig.proxy->RunningTime(), before + c.wantAdvance) << c.answer;
        EXPECT_EQ(rig.log.codes.back(), KWPROXY_N_FILL);
        EXPECT_EQ(rig.log.times.back(), before);
        buffer->Release();
    }
}

TEST(MidiPortProxy, AClientThatNeverAddsEventsAdvancesOneSpanPerFill) {
    ProxyRig rig;
    rig.RunToStart(0);
    auto* buffer = new FakeEventBuffer();
    buffer->AddRef();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rig.port->Fill(buffer, 2000000), KWMIDI_S_NOTHING);
        EXPECT_EQ(buffer->start, KWNANOTIME(i) * 2000000);
    }
    EXPECT_EQ(rig.proxy->RunningTime(), 8000000);
    buffer->Release();
}

TEST(MidiPortProxy, MessagesGoToThePortAndAskingForThePortGivesThePort) {
    ProxyRig rig;
    rig.RunToStart(0);
    rig.port->calls.clear();
    // A note on ends by itself after the duration; other messages take milliseconds.
    EXPECT_EQ(rig.proxy->SendShortMsg(5000000, 0x7F3C90), S_OK);
    EXPECT_EQ(rig.proxy->SendShortMsg(5000000, 0x4007B0), S_OK);
    ASSERT_EQ(rig.port->shortMessages.size(), 2u);
    EXPECT_EQ(rig.port->calls, (std::vector<std::string>{"SendShortMsgDelayed", "SendShortMsg"}));
    EXPECT_EQ(rig.port->shortMessages[0], (std::pair<ULONG, KWNANOTIME>(0x7F3C90, 5000000)));
    EXPECT_EQ(rig.port->shortMessages[1], (std::pair<ULONG, KWNANOTIME>(0x4007B0, 500)));

    IUnknown* asked = nullptr;
    ASSERT_EQ(rig.proxy->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&asked)), S_OK);
    EXPECT_EQ(asked, static_cast<IUnknown*>(static_cast<IKWMIDIOutPort*>(rig.port)));
    asked->Release();
    IKWMIDIMixerOut* self = nullptr;
    ASSERT_EQ(rig.proxy->QueryInterface(IID_IKWMIDIMixerOut, reinterpret_cast<void**>(&self)), S_OK);
    EXPECT_EQ(self, static_cast<IKWMIDIMixerOut*>(rig.proxy));
    self->Release();
}

// Outside a run the device port opens by itself for what is sent at once, once; the run's
// open and the proxy's close take it back first. A disabled output's messages go to the port
// as it stands, and a port that will not open sends nothing.
TEST(MidiPortProxy, MessagesOutsideARunOpenThePortUntilARunTakesIt) {
    struct Case {
        const char* what;
        BOOL enabled;
        HRESULT open;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"enabled", TRUE, S_OK,
         {"Open 2 2500000", "SendShortMsgDelayed", "SendLongMsg 3", "SendShortMsg", "Close", "Open 2 2500000",
          "SendShortMsg", "Close", "Open 2 2500000", "SendShortMsg", "Close"}},
        {"disabled", FALSE, S_OK,
         {"SendShortMsgDelayed", "SendLongMsg 3", "SendShortMsg", "Open 2 2500000", "SendShortMsg", "Close",
          "SendShortMsg"}},
        {"refused", TRUE, E_FAIL, {"Open 2 2500000", "Open 2 2500000", "Open 2 2500000", "Open 2 2500000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyRig rig;
        rig.proxy->SetEnabled(c.enabled);
        rig.port->failWith = c.open;
        const BYTE sysex[3] = {0xF0, 0x7E, 0xF7};
        EXPECT_EQ(SUCCEEDED(rig.proxy->SendShortMsg(5000000, 0x7F3C90)), SUCCEEDED(c.open));
        rig.proxy->SendLongMsg(0, sysex, 3);
        rig.proxy->SendShortMsg(0, 0x4007B0);
        // The run's open closes the idle one first; while the run holds the port nothing opens.
        ASSERT_EQ(rig.proxy->Open(&ProxyLog::Callback, &rig.log), S_OK);
        rig.proxy->SetStart(0);
        if (SUCCEEDED(c.open)) {
            ASSERT_EQ(rig.proxy->OpenPort(), S_OK);
            rig.proxy->SendShortMsg(0, 0x4007B0);
            ASSERT_EQ(rig.proxy->ClosePort(), S_OK);
        }
        // After the run the next message opens again; closing the proxy closes that.
        rig.proxy->SendShortMsg(0, 0x4007B0);
        ASSERT_EQ(rig.proxy->Close(), S_OK);
        EXPECT_EQ(rig.port->calls, c.calls);
    }
}

TEST(MidiPortProxy, NamesComeFromTheProxyThenThePort) {
    ProxyRig rig;
    char name[260] = {};
    rig.proxy->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Fake Port");
    const std::string longName(300, 'x');
    rig.proxy->SetName(longName.c_str());
    rig.proxy->GetName(name, sizeof name);
    EXPECT_EQ(std::string(name), std::string(259, 'x'));
}

TEST(MidiPortProxy, ALoopIsTakenUnlessItsTimesSayKeep) {
    ProxyRig rig;
    ASSERT_EQ(rig.proxy->Open(&ProxyLog::Callback, &rig.log), S_OK);
    _tag_looppoint loop{};
    loop.timeStart = 1000;
    loop.timeLength = 2000;
    loop.enabled = 1;
    loop.status = 77;
    EXPECT_EQ(rig.proxy->SetPosition(500, 0, &loop, 0), S_OK);
    EXPECT_EQ(rig.proxy->RunningTime(), 500);
    loop.timeStart = KWLOOP_KEEP;
    loop.timeLength = 4000;
    EXPECT_EQ(rig.proxy->SetLoop(0, &loop), S_FALSE);
    EXPECT_EQ(rig.log.codes, (std::vector<ULONG>{0, KWPROXY_N_LOOP, KWPROXY_N_POSITION, KWPROXY_N_LOOP}));
}

}  // namespace
