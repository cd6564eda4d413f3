// Timed MIDI output: a stream hands a port that schedules (the sequencer's queue) each event
// ahead of its time with that time, in order, and turns the notes off after what it handed
// when stopped; a port that sends at once gets every event at its time, untimed. On a machine
// with a sequencer, events scheduled on the output's queue arrive at a port of the test's own
// at their times.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mmsystem.h"
#include "platform/src/mm_midi_internal.h"
#include "platform/sync.h"

namespace {

using kwplat::midi::NowNs;

constexpr auto kSchedHangGuard = std::chrono::seconds(10);  // only against hangs; nothing is timed

// A port that records what it is handed: the bytes, the time asked for (-1 untimed) and when
// the message was handed.
class RecordingPort final : public kwplat::midi::OutPort {
public:
    explicit RecordingPort(std::int64_t lead) : lead_(lead) {}
    struct Sent {
        std::vector<BYTE> bytes;
        std::int64_t dueNs;
        std::int64_t handedNs;
    };
    MMRESULT Open() override { return MMSYSERR_NOERROR; }
    void Close() override {}
    MMRESULT Send(const BYTE* data, size_t size) override { return Record(data, size, -1); }
    std::int64_t LeadNs() const override { return lead_; }
    MMRESULT SendAt(const BYTE* data, size_t size, std::int64_t dueNs) override { return Record(data, size, dueNs); }

    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kSchedHangGuard, [&] { return sent_.size() >= count; });
    }
    std::vector<Sent> Taken() {
        std::lock_guard<std::mutex> guard(lock_);
        return sent_;
    }

private:
    MMRESULT Record(const BYTE* data, size_t size, std::int64_t dueNs) {
        std::lock_guard<std::mutex> guard(lock_);
        sent_.push_back(Sent{std::vector<BYTE>(data, data + size), dueNs, NowNs()});
        changed_.notify_all();
        return MMSYSERR_NOERROR;
    }

    const std::int64_t lead_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Sent> sent_;
};

// Stream events {delta, stream id, event} of short messages.
struct ShortEvents {
    std::vector<DWORD> words;
    void Add(DWORD delta, DWORD message) { words.insert(words.end(), {delta, 0, message}); }
    MIDIHDR Header() {
        MIDIHDR h{};
        h.lpData = reinterpret_cast<LPSTR>(words.data());
        h.dwBufferLength = h.dwBytesRecorded = static_cast<DWORD>(words.size() * 4);
        return h;
    }
};

// A stream on a recording port listed as a device of its own for the test's length.
class TimedStreamTest : public ::testing::TestWithParam<std::int64_t> {
protected:
    void SetUp() override {
        auto port = std::make_unique<RecordingPort>(GetParam());
        port_ = port.get();
        auto& outs = kwplat::midi::Devices().outs;
        outs.push_back(kwplat::midi::OutDevice{"Recording Port", std::move(port)});
        UINT id = static_cast<UINT>(outs.size() - 1);
        ASSERT_EQ(midiStreamOpen(&stream_, &id, 1, reinterpret_cast<DWORD_PTR>(&Done), reinterpret_cast<DWORD_PTR>(this),
                                 CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        // 100 ticks a quarter at 100,000 us a quarter: 1 ms a tick.
        DWORD div[2] = {8, 100}, tempo[2] = {8, 100000};
        ASSERT_EQ(midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(div), MIDIPROP_SET | MIDIPROP_TIMEDIV),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(tempo), MIDIPROP_SET | MIDIPROP_TEMPO),
                  MMSYSERR_NOERROR);
    }
    void TearDown() override {
        if (stream_) {
            EXPECT_EQ(midiStreamClose(stream_), MMSYSERR_NOERROR);
        }
        auto& outs = kwplat::midi::Devices().outs;
        outs.erase(std::remove_if(outs.begin(), outs.end(), [&](const auto& d) { return d.port.get() == port_; }),
                   outs.end());
    }
    static void CALLBACK Done(HANDLE, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
        auto* self = reinterpret_cast<TimedStreamTest*>(instance);
        std::lock_guard<std::mutex> guard(self->lock_);
        if (msg == MOM_DONE) ++self->done_;
        self->changed_.notify_all();
    }
    bool WaitDone(int count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kSchedHangGuard, [&] { return done_ >= count; });
    }

    RecordingPort* port_ = nullptr;
    HMIDISTRM stream_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    int done_ = 0;
};

// 500 notes (on and off) over three passes of a 1-second loop, three headers as the engine's
// port hands them: every message is handed in order, with its time on a port that schedules
// (no earlier than its lead before that time, and the times exactly the computed ones), and
// untimed at its time on a port that does not.
TEST_P(TimedStreamTest, EveryEventIsHandedInOrderWithItsComputedTime) {
    const std::int64_t lead = GetParam();
    constexpr int kNotes = 500;
    ShortEvents passes[3];
    std::vector<std::int64_t> dueMs;  // from the stream's start
    std::vector<DWORD> messages;
    std::int64_t at = 0;
    for (int i = 0; i < kNotes; ++i) {
        ShortEvents& e = passes[i * 3 / kNotes];
        const DWORD note = 36 + DWORD(i % 48);
        // On at every 6 ms, off 3 ms later: 1,000 messages over 3 seconds.
        const DWORD on = 0x90 | note << 8 | 0x64u << 16, off = 0x80 | note << 8;
        e.Add(i == 0 ? 0 : 3, on);
        dueMs.push_back(at += i == 0 ? 0 : 3);
        messages.push_back(on);
        e.Add(3, off);
        dueMs.push_back(at += 3);
        messages.push_back(off);
    }
    MIDIHDR headers[3];
    for (int p = 0; p < 3; ++p) {
        headers[p] = passes[p].Header();
        ASSERT_EQ(midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(stream_), &headers[p], sizeof(MIDIHDR)),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(midiStreamOut(stream_, &headers[p], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    const std::int64_t before = NowNs();
    ASSERT_EQ(midiStreamRestart(stream_), MMSYSERR_NOERROR);
    const std::int64_t after = NowNs();
    ASSERT_TRUE(WaitDone(3));
    ASSERT_TRUE(port_->WaitFor(messages.size()));
    const auto sent = port_->Taken();
    ASSERT_EQ(sent.size(), messages.size());
    std::int64_t worstEarly = 0, worstLate = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const DWORD m = messages[i];
        ASSERT_EQ(sent[i].bytes, (std::vector<BYTE>{BYTE(m), BYTE(m >> 8), BYTE(m >> 16)}));
        const std::int64_t earliest = before + dueMs[i] * 1'000'000, latest = after + dueMs[i] * 1'000'000;
        if (lead > 0) {
            // The stream's clock starts between the two readings around the restart; the
            // times handed follow from it exactly, 1 ms a tick.
            ASSERT_GE(sent[i].dueNs, earliest);
            ASSERT_LE(sent[i].dueNs, latest);
            EXPECT_EQ(sent[i].dueNs - sent[0].dueNs, dueMs[i] * 1'000'000);
            EXPECT_GE(sent[i].handedNs, sent[i].dueNs - lead) << "handed before its lead";
            worstEarly = std::max(worstEarly, sent[i].dueNs - sent[i].handedNs);
            worstLate = std::max(worstLate, sent[i].handedNs - sent[i].dueNs);
        } else {
            EXPECT_EQ(sent[i].dueNs, -1);
            EXPECT_GE(sent[i].handedNs, earliest) << "sent before its time";
        }
    }
    if (lead > 0) {
        std::printf("lead %lld ms: handed up to %.2f ms ahead; %.2f ms at worst after the time\n",
                    static_cast<long long>(lead / 1'000'000), double(worstEarly) / 1e6, double(worstLate) / 1e6);
    }
    for (MIDIHDR& h : headers)
        EXPECT_EQ(midiOutUnprepareHeader(reinterpret_cast<HMIDIOUT>(stream_), &h, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
}

// A stop while notes sound: on a port that schedules, the notes-off are timed no earlier than
// the last event handed, so none handed before the stop sounds on after them.
TEST_P(TimedStreamTest, AStopTurnsTheNotesOffAfterEverythingHanded) {
    const std::int64_t lead = GetParam();
    ShortEvents e;
    e.Add(0, 0x00643C90);
    e.Add(10, 0x00643E90);
    e.Add(2000, 0x00003C80);  // far beyond the stop
    MIDIHDR h = e.Header();
    ASSERT_EQ(midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(stream_), &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamOut(stream_, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiStreamRestart(stream_), MMSYSERR_NOERROR);
    ASSERT_TRUE(port_->WaitFor(2));
    ASSERT_EQ(midiStreamStop(stream_), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitDone(1));
    ASSERT_TRUE(port_->WaitFor(4));
    const auto sent = port_->Taken();
    ASSERT_EQ(sent.size(), 4u);
    std::vector<std::vector<BYTE>> offs = {sent[2].bytes, sent[3].bytes};
    std::sort(offs.begin(), offs.end());
    EXPECT_EQ(offs, (std::vector<std::vector<BYTE>>{{0x80, 0x3C, 0}, {0x80, 0x3E, 0}}));
    for (size_t i = 2; i < 4; ++i) {
        if (lead > 0) {
            EXPECT_GE(sent[i].dueNs, sent[1].dueNs);
        } else {
            EXPECT_EQ(sent[i].dueNs, -1);
        }
    }
    EXPECT_EQ(midiOutUnprepareHeader(reinterpret_cast<HMIDIOUT>(stream_), &h, sizeof h), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Ports, TimedStreamTest, ::testing::Values(std::int64_t{0}, std::int64_t{20'000'000}),
                         [](const auto& info) { return info.param ? std::string("Scheduling") : std::string("Immediate"); });

// A client of the test's own with one input port, which stamps what arrives with the monotonic
// clock as it is read.
class SequencerSink {
public:
    bool Open() {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, 0) < 0) return false;
        snd_seq_set_client_name(seq_, "timing sink");
        port_ = snd_seq_create_simple_port(seq_, "sink", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        return port_ >= 0;
    }
    ~SequencerSink() {
        if (seq_) snd_seq_close(seq_);
    }
    int Client() const { return snd_seq_client_id(seq_); }
    int Port() const { return port_; }
    // Reads `count` note events (blocking); each with the note and its arrival time.
    std::vector<std::pair<int, std::int64_t>> Read(size_t count) {
        std::vector<std::pair<int, std::int64_t>> got;
        while (got.size() < count) {
            snd_seq_event_t* ev = nullptr;
            if (snd_seq_event_input(seq_, &ev) < 0 || !ev) break;
            const std::int64_t now = NowNs();
            if (ev->type == SND_SEQ_EVENT_NOTEON || ev->type == SND_SEQ_EVENT_NOTEOFF)
                got.emplace_back(ev->data.note.note, now);
        }
        return got;
    }

private:
    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
};

// Messages handed with times ahead arrive at the test's port in order, none before its time (the
// lateness is printed, not asserted: the reading thread may be held up on a loaded machine);
// one sent at once arrives; closing the output lets what waits on its queue leave first.
TEST(SequencerOutput, TimedMessagesArriveAtTheirTimesOnAPortOfTheTestsOwn) {
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) GTEST_SKIP() << "no sequencer on this machine";
    SequencerSink sink;
    ASSERT_TRUE(sink.Open());
    auto out = kwplat::midi::SequencerOutPort(sink.Client(), sink.Port());
    ASSERT_EQ(out->Open(), MMSYSERR_NOERROR);
    EXPECT_GT(out->LeadNs(), 0);

    const BYTE now[3] = {0x90, 20, 100};
    ASSERT_EQ(out->Send(now, 3), MMSYSERR_NOERROR);
    auto first = sink.Read(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, 20);

    // 100 notes 5 ms apart, handed at once up to half a second ahead: the queue, not the
    // sender, times them. The last few are still waiting when the output closes.
    constexpr int kCount = 100;
    const std::int64_t start = NowNs() + 30'000'000;
    std::vector<std::int64_t> due;
    for (int i = 0; i < kCount; ++i) {
        due.push_back(start + std::int64_t{i} * 5'000'000);
        const BYTE on[3] = {0x90, BYTE(30 + i % 60), 100};
        ASSERT_EQ(out->SendAt(on, 3, due.back()), MMSYSERR_NOERROR);
    }
    auto got = sink.Read(kCount - 10);
    out->Close();
    auto rest = sink.Read(10);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), size_t(kCount));
    std::int64_t worstLate = 0;
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[size_t(i)].first, 30 + i % 60);
        EXPECT_GE(got[size_t(i)].second, due[size_t(i)] - 1'000'000) << "arrived before its time";
        worstLate = std::max(worstLate, got[size_t(i)].second - due[size_t(i)]);
    }
    std::printf("%d timed notes: at worst %.3f ms after their times\n", kCount, double(worstLate) / 1e6);
}

}  // namespace
