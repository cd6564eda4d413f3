// The mixer's MIDI sources and port proxies over the platform's virtual MIDI pair: what goes
// out through the proxy of "Virtual MIDI Out" comes back through the source of "Virtual MIDI
// In" as DirectMusic buffers; the sources' filter, levels and hand-over; and the mixer's
// phases over all proxies. Wall-clock times are checked for order only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "kernel/engine/drivers/workerjoin.h"
#include "kernel/engine/tests/midifakes.h"
#include "kernel/foundation/timers.h"
#include "platform/clock.h"

namespace {

struct SourceLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<DWORD> codes;
    std::vector<DWORD> messages;  // short messages in the order delivered
    std::vector<REFERENCE_TIME> times;
    std::vector<DWORD> ids;

    static HRESULT Callback(IKWMixer*, DWORD code, void* context, ULONG_PTR a, ULONG_PTR, DWORD id, DWORD, DWORD,
                            DWORD) {
        auto* log = static_cast<SourceLog*>(context);
        std::lock_guard<std::mutex> hold(log->lock);
        log->codes.push_back(code);
        log->ids.push_back(id);
        if (code == KWMIDISRC_BUFFER) {
            auto* buffer = reinterpret_cast<IDirectMusicBuffer*>(a);
            buffer->ResetReadPtr();
            REFERENCE_TIME t = 0;
            DWORD size = 0;
            BYTE* data = nullptr;
            while (buffer->GetNextEvent(&t, nullptr, &size, &data) == S_OK) {
                DWORD m = 0;
                std::memcpy(&m, data, size < 4 ? size : 4);
                log->messages.push_back(m);
                log->times.push_back(t);
            }
        }
        log->changed.notify_all();
        return S_OK;
    }
    bool WaitForMessages(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return messages.size() >= n; });
    }
    std::vector<DWORD> Messages() {
        std::lock_guard<std::mutex> hold(lock);
        return messages;
    }
};

// A mixer with the MIDI driver layer's ports and nothing else.
struct MidiRig {
    IKWMIDIDriverManager* manager = nullptr;
    KwMixer* mixer = KwMixer::ConstructForDevice(nullptr);
    KwMidiSource* in = nullptr;       // on "Virtual MIDI In"
    KwMidiPortProxy* out = nullptr;   // on "Virtual MIDI Out"
    SourceLog sources;
    ProxyLog outputs;

    MidiRig() {
        CoInitialize(nullptr);
        mixer->AddRef();
        EXPECT_EQ(KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager), 0),
                  S_OK);
        EXPECT_EQ(manager->RegisterDrivers(KWMIDI_REG_MAPPER | KWMIDI_REG_MME), S_OK);
        mixer->Midi().SetDriverManager(manager);
        EXPECT_EQ(mixer->Midi().CreateSynthPortProxies(), S_OK);
        for (KwMidiSource* s : mixer->Midi().Sources()) {
            char name[260] = {};
            s->GetPortName(name, sizeof name);
            if (std::strcmp(name, "Virtual MIDI In") == 0) in = s;
        }
        for (KwMidiPortProxy* p : mixer->Midi().Proxies()) {
            char name[260] = {};
            p->GetPortName(name, sizeof name);
            if (std::strcmp(name, "Virtual MIDI Out") == 0) out = p;
        }
    }
    ~MidiRig() {
        mixer->Release();
        manager->Release();
        CoUninitialize();
    }
    MidiRig(const MidiRig&) = delete;
    MidiRig& operator=(const MidiRig&) = delete;

    // The input source enabled, attached, open, paused and started through the mixer's steps.
    void StartInput() {
        ASSERT_NE(in, nullptr);
        in->SetEnabled(1);
        in->SetId(7);
        KwMixerMidi& m = mixer->Midi();
        ASSERT_EQ(m.OpenMIDISources(&SourceLog::Callback, &sources), S_OK);
        ASSERT_EQ(m.OpenAllSources(), S_OK);
        ASSERT_EQ(m.PauseAllSources(false), S_OK);
        ASSERT_EQ(m.StartAllSources(), S_OK);
        ASSERT_TRUE(in->Flags() & KWMIDISRC_STARTED);
    }
    void StopInput() {
        KwMixerMidi& m = mixer->Midi();
        EXPECT_EQ(m.StopAllSources(), S_OK);
        EXPECT_EQ(m.CloseAllSources(), S_OK);
        EXPECT_EQ(m.CloseMIDISources(), S_OK);
    }
    // Only the virtual output plays; the preview synth (a fake, the caller's reference) lets
    // the outputs open.
    FakeMidiPort* OnlyTheVirtualOutput() {
        KwMixerMidi& m = mixer->Midi();
        for (KwMidiPortProxy* p : m.Proxies()) p->SetEnabled(p == out);
        auto* synth = new FakeMidiPort("Synth");
        synth->AddRef();
        EXPECT_EQ(m.CreatePreviewSynth(static_cast<IKWMIDIOutPort*>(synth)), S_OK);
        return synth;
    }
    // As the driver's input thread would deliver a short message at a time in ms.
    void Feed(DWORD message, DWORD ms) { in->OnPortMessage(0x3C3, message, ms, 0, nullptr, 0); }
};

TEST(MidiSources, IncomingMessagesReachTheProgramInOrderAndTimed) {
    MidiRig rig;
    rig.StartInput();
    // Channel messages and odd system messages pass; clock and active sensing do not.
    const DWORD fed[] = {0x7F3C90, 0xF8, 0x403C80, 0xFE, 0x0105B0, 0x02F3, 0x00FB};
    for (DWORD i = 0; i < 7; ++i) rig.Feed(fed[i], 100 + i * 10);
    rig.StopInput();
    const std::vector<DWORD> want = {0x7F3C90, 0x403C80, 0x0105B0, 0x02F3, 0x00FB};
    EXPECT_EQ(rig.sources.Messages(), want);
    // 100-ns times from the driver's milliseconds.
    std::lock_guard<std::mutex> hold(rig.sources.lock);
    EXPECT_EQ(rig.sources.times, (std::vector<REFERENCE_TIME>{1000000, 1200000, 1400000, 1500000, 1600000}));
    // Buffers before the stop's 39; the program's callback learns the source's id.
    ASSERT_FALSE(rig.sources.codes.empty());
    const auto stopped = std::find(rig.sources.codes.begin(), rig.sources.codes.end(), DWORD(KWMIDISRC_STOPPED));
    ASSERT_NE(stopped, rig.sources.codes.end());
    EXPECT_EQ(std::count(stopped, rig.sources.codes.end(), DWORD(KWMIDISRC_BUFFER)), 0);
    const size_t at = size_t(std::find(rig.sources.codes.begin(), rig.sources.codes.end(), DWORD(KWMIDISRC_BUFFER)) -
                             rig.sources.codes.begin());
    EXPECT_EQ(rig.sources.ids[at], 7u);
}

// A record run that names the MIDI side (mask 0x30 beside the record side 2) opens the sources
// as it is prepared and starts them with the run, so what is played reaches the program timed
// from the take's start; its stop hands on what the sources hold, says they stopped and closes
// them. A record run of the audio side alone and input monitoring (0x40) leave them alone.
TEST(MidiSources, ARecordRunOfTheMidiSideRunsTheSourcesUntilItsStop) {
    struct Case {
        DWORD mask;
        bool runs;
    };
    for (const Case& c : {Case{0x32, true}, Case{0x02, false}, Case{0x72, false}}) {
        MidiRig rig;
        ASSERT_NE(rig.in, nullptr);
        rig.in->SetEnabled(1);
        rig.in->SetId(7);
        ASSERT_EQ(rig.mixer->Midi().OpenMIDISources(&SourceLog::Callback, &rig.sources), S_OK);
        ASSERT_EQ(rig.mixer->PrepareStart(0, c.mask), S_OK) << c.mask;
        EXPECT_EQ((rig.in->Flags() & KWMIDISRC_OPEN) != 0, c.runs) << c.mask;
        ASSERT_EQ(rig.mixer->StartRecord(0), S_OK) << c.mask;
        EXPECT_EQ((rig.in->Flags() & KWMIDISRC_STARTED) != 0, c.runs) << c.mask;
        rig.Feed(0x643C90, 40);
        rig.mixer->StopRecord();
        EXPECT_EQ(rig.in->Flags() & (KWMIDISRC_OPEN | KWMIDISRC_STARTED), 0u) << c.mask;
        EXPECT_EQ(rig.sources.Messages(), c.runs ? std::vector<DWORD>{0x643C90} : std::vector<DWORD>{}) << c.mask;
        {
            std::lock_guard<std::mutex> hold(rig.sources.lock);
            const auto has = [&](DWORD code) {
                return std::find(rig.sources.codes.begin(), rig.sources.codes.end(), code) != rig.sources.codes.end();
            };
            EXPECT_EQ(has(KWMIDISRC_RUNNING), c.runs) << c.mask;
            EXPECT_EQ(has(KWMIDISRC_STOPPED), c.runs) << c.mask;
            if (c.runs) {
                EXPECT_EQ(rig.sources.times, std::vector<REFERENCE_TIME>{400000});
            }
        }
        EXPECT_EQ(rig.mixer->PlayStop(), S_OK);
        EXPECT_EQ(rig.mixer->Midi().CloseMIDISources(), S_OK);
    }
}

TEST(MidiSources, LevelsFollowVelocitiesAndTheQueueDropsWhatDoesNotFit) {
    MidiRig rig;
    rig.StartInput();
    float level = -1;
    DWORD flags = 9;
    EXPECT_EQ(rig.in->GetLevel(&level, &flags), S_OK);
    EXPECT_EQ(level, 0.0f);
    rig.Feed(0x7F3C90, 1);  // velocity 127
    EXPECT_EQ(rig.in->GetLevel(&level, &flags), S_OK);
    EXPECT_FLOAT_EQ(level, 1.0f);
    EXPECT_EQ(flags, 0u);
    rig.Feed(0x0107B0, 2);  // any other message counts as 32
    EXPECT_FLOAT_EQ((rig.in->GetLevel(&level, nullptr), level), 32.0f / 127.0f);
    rig.Feed(0xF8, 3);  // clock: not packed, no level
    EXPECT_EQ((rig.in->GetLevel(&level, nullptr), level), 0.0f);
    // A hundred entries fit; the loud 101st is dropped until the queue has been read.
    for (int i = 0; i < 100; ++i) rig.Feed(0x0A3C90, 10);
    rig.Feed(0x7F3C90, 11);
    EXPECT_FLOAT_EQ((rig.in->GetLevel(&level, nullptr), level), 10.0f / 127.0f);
    rig.Feed(0x7F3C90, 12);
    EXPECT_FLOAT_EQ((rig.in->GetLevel(&level, nullptr), level), 1.0f);
    rig.StopInput();
}

TEST(MidiSources, FullBuffersAreHandedOnWithoutLosingMessages) {
    MidiRig rig;
    rig.StartInput();
    // 24 bytes a message, 16,384 a buffer: several buffers' worth, more than the ring holds.
    const DWORD count = 4000;
    for (DWORD i = 0; i < count; ++i) rig.Feed(0x400090 | ((i % 128) << 8), i);
    ASSERT_TRUE(rig.sources.WaitForMessages(count - 200));
    rig.StopInput();
    const std::vector<DWORD> got = rig.sources.Messages();
    ASSERT_EQ(got.size(), count);
    for (DWORD i = 0; i < count; ++i) ASSERT_EQ(got[i], 0x400090 | ((i % 128) << 8)) << i;
}

// The program holds the source's worker in its callback: the stop and the close wait for it
// only a bounded time, the source lives on for that worker (its own reference) with the ring
// it reads, and goes once the worker has ended, after every other reference went. The address
// sanitizer sees any read of what was freed.
TEST(MidiSources, ACallbackThatHangsDoesNotHoldTheCloseAndTheSourceOutlivesIt) {
    struct Held {
        HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> buffers{0};
        static HRESULT Callback(IKWMixer*, DWORD code, void* context, ULONG_PTR, ULONG_PTR, DWORD, DWORD, DWORD,
                                DWORD) {
            auto* h = static_cast<Held*>(context);
            if (code == KWMIDISRC_BUFFER && ++h->buffers == 1) {
                SetEvent(h->entered);
                WaitForSingleObject(h->release, INFINITE);
            }
            return S_OK;
        }
    } held;
    auto* rig = new MidiRig;
    ASSERT_NE(rig->in, nullptr);
    // The driver's port, held here too: the source's reference on it shows whether it lives.
    IKWMIDIInPort* port = nullptr;
    ASSERT_EQ(rig->manager->FindInPort("Virtual MIDI In", &port), S_OK);
    rig->in->SetEnabled(1);
    KwMixerMidi& m = rig->mixer->Midi();
    ASSERT_EQ(m.OpenMIDISources(&Held::Callback, &held), S_OK);
    ASSERT_EQ(m.OpenAllSources(), S_OK);
    ASSERT_EQ(m.PauseAllSources(false), S_OK);
    ASSERT_EQ(m.StartAllSources(), S_OK);
    rig->Feed(0x7F3C90, 1);
    ASSERT_EQ(WaitForSingleObject(held.entered, 10000), WAIT_OBJECT_0);

    const DWORD bound = kwdrv::g_workerJoinMs.exchange(200);
    const LONG abandoned = kwdrv::g_abandonedWorkers.load();
    const DWORD before = GetTickCount();
    EXPECT_EQ(m.CloseAllSources(), S_OK);
    EXPECT_LT(GetTickCount() - before, 5000u);
    EXPECT_EQ(kwdrv::g_abandonedWorkers.load(), abandoned + 1);
    EXPECT_EQ(m.CloseMIDISources(), S_OK);
    delete rig;
    auto references = [port] {
        port->AddRef();
        return port->Release();
    };
    Sleep(50);
    EXPECT_GT(references(), 1u) << "the source went while its worker was still in the callback";

    SetEvent(held.release);
    for (int i = 0; i < 500 && references() > 1; ++i) Sleep(10);
    EXPECT_EQ(references(), 1u) << "the source was not freed after its worker ended";
    EXPECT_EQ(held.buffers.load(), 1);
    port->Release();
    kwdrv::g_workerJoinMs = bound;
    CloseHandle(held.entered);
    CloseHandle(held.release);
}

TEST(MidiSources, StepsOnAnOpenSourceChangeNothingAndEnumerationEnds) {
    MidiRig rig;
    rig.StartInput();
    EXPECT_EQ(rig.in->Open(), S_OK);
    EXPECT_EQ(rig.in->Reopen(), S_OK);
    EXPECT_TRUE(rig.in->Flags() & KWMIDISRC_STARTED);

    IEnumMIDIMixerOut* e = nullptr;
    ASSERT_EQ(rig.mixer->Midi().EnumMIDIOut(&e), S_OK);
    const ULONG n = ULONG(rig.mixer->Midi().Sources().size());
    EXPECT_EQ(e->Skip(n + 2), S_FALSE);
    IKWMixerMIDIOut* item = nullptr;
    ULONG fetched = 9;
    EXPECT_EQ(e->Next(1, &item, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Next(1, &item, &fetched), S_OK);
    item->Release();
    e->Release();
    rig.StopInput();
}

// The program's MIDI engine as the mixer's MIDI output callback: fills each port buffer from a
// sequence by the fill's times, and keeps the codes the mixer sends of its own (the proxies'
// codes come with the proxy) and where each fill began.
struct Sequence {
    std::mutex lock;
    std::vector<std::pair<KWNANOTIME, DWORD>> items;
    size_t next = 0;
    std::vector<ULONG> mixerCodes;
    std::vector<KWNANOTIME> fillStarts;

    static HRESULT Callback(IKWMixer*, DWORD code, void* context, IKWMIDIMixerOut* proxy, LONGLONG, double,
                            void* data, ULONG, LONGLONG time1, LONGLONG time2) {
        auto* self = static_cast<Sequence*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        if (!proxy) self->mixerCodes.push_back(code);
        if (!proxy || code != KWPROXY_N_FILL || !data) return S_OK;
        self->fillStarts.push_back(time1);
        auto* buffer = static_cast<MidiEventBuffer*>(data);
        bool added = false;
        while (self->next < self->items.size() && self->items[self->next].first < time1 + time2) {
            if (self->items[self->next].first >= time1) {
                buffer->AddShortEvent(self->items[self->next].first, self->items[self->next].second, 0);
                added = true;
            }
            ++self->next;
        }
        return added ? S_OK : KWPROXY_S_SKIPSPAN;
    }
    void Play(std::vector<std::pair<KWNANOTIME, DWORD>> from) {
        std::lock_guard<std::mutex> hold(lock);
        items = std::move(from);
        next = 0;
        fillStarts.clear();
    }
};

// A sequence played through the mixer's proxy on the virtual output arrives at the source on
// the virtual input, in order and no earlier than it was due.
TEST(MidiSources, WhatAProxyPlaysComesBackThroughASource) {
    MidiRig rig;
    ASSERT_NE(rig.out, nullptr);
    rig.StartInput();
    const DWORD inputStarted = KwGetMillisec();
    Sequence client;
    client.Play({{0, 0x643C90}, {1000000, 0x643E90}, {3000000, 0x003C80}, {4000000, 0x003E80}});
    KwMixerMidi& m = rig.mixer->Midi();
    FakeMidiPort* synth = rig.OnlyTheVirtualOutput();
    ASSERT_EQ(m.OpenMIDIOutputs(&Sequence::Callback, &client), S_OK);
    EXPECT_EQ(m.OutputFlags() & KWMIDIOUT_OPEN, KWMIDIOUT_OPEN);
    ASSERT_EQ(m.PrepareOutputs(0), S_OK);
    ASSERT_EQ(m.ArmOutputs(), S_OK);
    ASSERT_EQ(m.CueOutputs(0), S_OK);
    const DWORD outputStarting = KwGetMillisec();
    ASSERT_EQ(m.StartOutputs(), S_OK);
    EXPECT_EQ(m.OutputFlags() & (KWMIDIOUT_RUNNING | KWMIDIOUT_CUED), KWMIDIOUT_RUNNING);
    ASSERT_TRUE(rig.sources.WaitForMessages(4));
    EXPECT_EQ(m.StopOutputs(), S_OK);
    EXPECT_EQ(m.DisarmOutputs(), S_OK);
    EXPECT_EQ(m.UnprepareOutputs(), S_OK);
    EXPECT_EQ(m.CloseMIDIOutputs(), S_OK);
    rig.StopInput();
    EXPECT_EQ(rig.sources.Messages(), (std::vector<DWORD>{0x643C90, 0x643E90, 0x003C80, 0x003E80}));
    std::lock_guard<std::mutex> hold(rig.sources.lock);
    // None arrived before it was due: the input's time 0 is no later than inputStarted, the
    // output's no earlier than outputStarting (1 ms for the clocks' rounding).
    for (size_t i = 0; i < rig.sources.times.size(); ++i) {
        const LONGLONG dueMs = LONGLONG(outputStarting) - LONGLONG(inputStarted) + client.items[i].first / 10000;
        EXPECT_GE(rig.sources.times[i] / 10000 + 1, dueMs) << i;
    }
    synth->Release();
}

// A play run of the mixer with a MIDI side drives the outputs through its own steps: what the
// program puts in the fills arrives on the virtual input in order and not before it is due; a
// stop silences the note still sounding; a seek plays on from the new place; the end of the
// run leaves the ports closed and the outputs open for the next run.
TEST(MidiOutputs, APlayRunSendsTheProgramsMidiAndStopsWithItsNotesOff) {
    MidiRig rig;
    ASSERT_NE(rig.out, nullptr);
    rig.StartInput();
    const DWORD inputStarted = KwGetMillisec();
    KwMixerMidi& m = rig.mixer->Midi();
    FakeMidiPort* synth = rig.OnlyTheVirtualOutput();
    Sequence program;
    // Two notes on, the first one off again: the second still sounds when play stops.
    const std::vector<std::pair<KWNANOTIME, DWORD>> first = {{0, 0x643C90}, {1000000, 0x643E90}, {2000000, 0x003C80}};
    program.Play(first);
    ASSERT_EQ(m.OpenMIDIOutputs(&Sequence::Callback, &program), S_OK);
    program.mixerCodes.clear();

    // A start without a MIDI side leaves the outputs alone.
    ASSERT_EQ(rig.mixer->PrepareStart(0, 0x1), S_OK);
    EXPECT_EQ(m.OutputFlags(), DWORD(KWMIDIOUT_OPEN));
    ASSERT_EQ(rig.mixer->PlayStop(), S_OK);
    // A run that ends after its cue leaves no port marked prerolled, so the next one cues it.
    ASSERT_EQ(rig.mixer->PrepareStart(0, 0x31), S_OK);
    ASSERT_EQ(rig.mixer->CuePlay(0), S_OK);
    EXPECT_TRUE(rig.out->Has(KWPROXY_PREROLLED));
    ASSERT_EQ(rig.mixer->PlayStop(), S_OK);
    EXPECT_EQ(rig.out->State(), DWORD(KWPROXY_ENABLED | KWPROXY_OPEN));
    program.Play(first);
    program.mixerCodes.clear();

    ASSERT_EQ(rig.mixer->PrepareStart(0, 0x31), S_OK);
    EXPECT_EQ(m.OutputFlags(), DWORD(KWMIDIOUT_OPEN | KWMIDIOUT_PREPARED | KWMIDIOUT_ARMED));
    ASSERT_EQ(rig.mixer->CuePlay(0), S_OK);
    const DWORD outputStarting = KwGetMillisec();
    ASSERT_EQ(rig.mixer->StartPlay(0), S_OK);
    EXPECT_TRUE(rig.out->Has(KWPROXY_RUNNING));
    ASSERT_TRUE(rig.sources.WaitForMessages(3));
    ASSERT_EQ(rig.mixer->StopPlay(), S_OK);
    EXPECT_FALSE(rig.out->Has(KWPROXY_RUNNING));
    ASSERT_TRUE(rig.sources.WaitForMessages(4));
    EXPECT_EQ(rig.sources.Messages(), (std::vector<DWORD>{0x643C90, 0x643E90, 0x003C80, 0x003E80}));
    {
        std::lock_guard<std::mutex> hold(rig.sources.lock);
        for (size_t i = 0; i < first.size(); ++i) {
            const LONGLONG dueMs = LONGLONG(outputStarting) - LONGLONG(inputStarted) + first[i].first / 10000;
            EXPECT_GE(rig.sources.times[i] / 10000 + 1, dueMs) << i;
        }
    }

    // A seek while stopped cues and starts the outputs at the new place: the fills count from it.
    constexpr KWNANOTIME kSeek = 50000000;
    program.Play({{kSeek, 0x644090}, {kSeek + 1000000, 0x004080}});
    ASSERT_EQ(rig.mixer->SeekPlay(kSeek, -1, nullptr), S_OK);
    ASSERT_TRUE(rig.sources.WaitForMessages(6));
    {
        std::lock_guard<std::mutex> hold(program.lock);
        ASSERT_FALSE(program.fillStarts.empty());
        EXPECT_EQ(program.fillStarts.front(), kSeek);
    }
    EXPECT_EQ(rig.sources.Messages()[4], 0x644090u);
    EXPECT_EQ(rig.sources.Messages()[5], 0x004080u);

    ASSERT_EQ(rig.mixer->PlayStop(), S_OK);
    EXPECT_EQ(m.OutputFlags(), DWORD(KWMIDIOUT_OPEN));
    EXPECT_EQ(rig.out->State(), DWORD(KWPROXY_ENABLED | KWPROXY_OPEN));
    {
        std::lock_guard<std::mutex> hold(program.lock);
        EXPECT_EQ(program.mixerCodes, (std::vector<ULONG>{2, 3, 4, 4, 6, 7, 8, 9, 4, 6, 7, 8, 9, 5}));
    }
    EXPECT_EQ(m.CloseMIDIOutputs(), S_OK);
    rig.StopInput();
    synth->Release();
}

// Closing the outputs in the middle of a run takes the ports down first, so no proxy is left
// closed over a port that still plays.
TEST(MidiOutputs, ClosingTheOutputsDuringARunClosesTheirPorts) {
    MidiRig rig;
    ASSERT_NE(rig.out, nullptr);
    KwMixerMidi& m = rig.mixer->Midi();
    FakeMidiPort* synth = rig.OnlyTheVirtualOutput();
    Sequence program;
    ASSERT_EQ(m.OpenMIDIOutputs(&Sequence::Callback, &program), S_OK);
    ASSERT_EQ(rig.mixer->PrepareStart(0, 0x31), S_OK);
    ASSERT_EQ(rig.mixer->CuePlay(0), S_OK);
    ASSERT_EQ(rig.mixer->StartPlay(0), S_OK);
    ASSERT_TRUE(rig.out->Has(KWPROXY_RUNNING | KWPROXY_PORTOPEN));
    EXPECT_EQ(m.CloseMIDIOutputs(), S_OK);
    EXPECT_EQ(rig.out->State(), DWORD(KWPROXY_ENABLED));
    EXPECT_EQ(m.OutputFlags(), 0u);
    ASSERT_EQ(rig.mixer->PlayStop(), S_OK);
    synth->Release();
}

TEST(MidiOutputs, ThePhasesTellTheProgramAndCloseWithoutAPreviewPortSendsOnlyItsTwoCodes) {
    MidiRig rig;
    KwMixerMidi& m = rig.mixer->Midi();
    // Without a preview synth the outputs do not open at all.
    EXPECT_EQ(m.OpenMIDIOutputs(&ProxyLog::MixerCallback, &rig.outputs), S_OK);
    EXPECT_TRUE(rig.outputs.codes.empty());
    for (KwMidiPortProxy* p : m.Proxies()) p->SetEnabled(FALSE);
    auto* synth = new FakeMidiPort("Synth");
    synth->AddRef();
    ASSERT_EQ(m.CreatePreviewSynth(static_cast<IKWMIDIOutPort*>(synth)), S_OK);
    ASSERT_EQ(m.OpenMIDIOutputs(&ProxyLog::MixerCallback, &rig.outputs), S_OK);
    EXPECT_EQ(rig.outputs.codes, (std::vector<ULONG>{0, 14}));
    // The preview port stays disabled, so it was not opened.
    EXPECT_EQ(m.OutputFlags(), KWMIDIOUT_OPEN);
    // The relay passes the proxies' codes on, but not those it does not know.
    rig.outputs.codes.clear();
    EXPECT_EQ(KwMixerMidi::SynthRelay(nullptr, 28, &m, -1, nullptr, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(KwMixerMidi::SynthRelay(nullptr, 30, &m, -1, nullptr, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(rig.outputs.codes, (std::vector<ULONG>{30}));
    rig.outputs.codes.clear();
    EXPECT_EQ(m.CloseMIDIOutputs(), S_OK);
    EXPECT_EQ(rig.outputs.codes, (std::vector<ULONG>{15, 1}));
    EXPECT_EQ(m.OutputFlags() & KWMIDIOUT_OPEN, 0u);
    // Closed, the steps do nothing.
    rig.outputs.codes.clear();
    EXPECT_EQ(m.PrepareOutputs(0), S_OK);
    EXPECT_TRUE(rig.outputs.codes.empty());
    synth->Release();
}

TEST(MidiOutputs, AMixerWithoutMidiDriversHasNoPorts) {
    KwMixer* mixer = KwMixer::ConstructForDevice(nullptr);
    mixer->AddRef();
    KwMixerMidi& m = mixer->Midi();
    EXPECT_EQ(m.CreateSynthPortProxies(), S_FALSE);
    IEnumMIDIMixerIn* in = nullptr;
    ASSERT_EQ(m.EnumMIDIIn(&in), S_OK);
    IKWMIDIMixerOut* item = nullptr;
    EXPECT_EQ(in->Next(1, &item, nullptr), S_FALSE);
    in->Release();
    mixer->Release();
}

}  // namespace
