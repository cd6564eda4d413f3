// The sequence interface of an editable sequence: the window rules, the looped walk with its
// offsets, seeks far into a looping window, kind masks, filters and the callback, and a view
// walking its root's tracks at a position of its own.
#include <gtest/gtest.h>

#include <vector>

#include "app/midi/midiseq.h"

namespace {

KWMIDIEVENT Short(DWORD time, BYTE status, BYTE d1 = 0x3C, BYTE d2 = 0x64) {
    KWMIDIEVENT e{};
    e.time = time;
    e.message = status | (DWORD(d1) << 8) | (DWORD(d2) << 16);
    return e;
}

struct Seq {
    MidiSeqData* s = nullptr;
    Seq() { EXPECT_EQ(MidiSeq_Create(&s), S_OK); }
    ~Seq() { MidiSeq_Release(s); }
    MidiSeqData* operator->() const { return s; }
    void Add(LONG track, const KWMIDIEVENT& e) {
        MidiSeqTrack* t = nullptr;
        ASSERT_EQ(MidiSeq_GetTrack(s, track, &t), S_OK);
        LONG at = -1;
        ASSERT_EQ(MidiSeq_InsertEvent(s, &at, t, &e), S_OK);
    }
    // Times and offsets of the next `n` events with the advance flag after a seek.
    std::vector<std::pair<DWORD, LONGLONG>> Walk(IKwMidiSequence* seq, LONGLONG from, int n, DWORD kinds = 0x30001) {
        std::vector<std::pair<DWORD, LONGLONG>> out;
        seq->Seek(from, kinds);
        for (int i = 0; i < n; ++i) {
            const KWMIDIEVENT* e = nullptr;
            LONGLONG off = 0;
            if (seq->NextEvent(&e, &off, TRUE, kinds) != S_OK) break;
            out.push_back({e->time, off});
        }
        return out;
    }
};

using Pairs = std::vector<std::pair<DWORD, LONGLONG>>;

TEST(MidiSeqWindow, StartAndLengthAreClamped) {
    Seq q;
    struct Case {
        const char* what;
        LONGLONG start, length, wantStart, wantLength;
    };
    const Case cases[] = {
        {"start past the end", 1000000, 0, 73728, 24576},
        {"length 10 is raised to a quarter", 0, 10, 0, 24576},
        {"length 1 keeps the end", -1, 1, 0, 24576},
        {"whole sequence", 0, 98304, 0, 98304},
        {"length past the end", 24576, 500000, 24576, 73728},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(q->SetWindow(TRUE, &c.start, &c.length), S_OK);
        LONGLONG start = -1, length = -1;
        q->GetWindow(&start, &length);
        EXPECT_EQ(start, c.wantStart);
        EXPECT_EQ(length, c.wantLength);
        for (const MidiSeqCursor& cur : q->play.cursors) EXPECT_EQ(cur.end, c.wantStart + c.wantLength);
    }
    // An edit resets the window to the whole sequence, looping.
    q.Add(1, Short(0, 0x90));
    LONGLONG start = -1, length = -1;
    q->GetWindow(&start, &length);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 98304);
    EXPECT_EQ(q->IsNotLooping(), S_OK);
}

TEST(MidiSeqWalk, LoopingAndOnceThrough) {
    Seq q;
    q.Add(1, Short(0, 0x90));
    EXPECT_EQ(q.Walk(q.s, 0, 3), (Pairs{{0, 0}, {0, 98304}, {0, 196608}}));
    // A seek far along finds the first repetition at or after the position.
    EXPECT_EQ(q.Walk(q.s, 100000, 1), (Pairs{{0, 196608}}));
    EXPECT_EQ(q->play.loopPhase, 1696);
    EXPECT_EQ(q.Walk(q.s, 98304LL * 1000000 + 5, 1), (Pairs{{0, 98304LL * 1000001}}));
    const LONGLONG start = 0, length = 98304;
    q->SetWindow(FALSE, &start, &length);
    EXPECT_EQ(q.Walk(q.s, 0, 3), (Pairs{{0, 0}}));
}

TEST(MidiSeqWalk, WindowAfterTheStartOfTheTrack) {
    Seq q;
    q.Add(1, Short(0, 0x90));
    q.Add(1, Short(100000, 0x90, 0x40));
    q.Add(1, Short(196607, 0xB0, 7));
    q.Add(1, Short(196609, 0xB0, 8));  // the length grows to three bars
    ASSERT_EQ(q->length, 294912);
    const LONGLONG start = 98304, length = 98304;
    q->SetWindow(TRUE, &start, &length);
    EXPECT_EQ(q.Walk(q.s, 0, 4), (Pairs{{100000, -98304}, {196607, -98304}, {100000, 0}, {196607, 0}}));
}

TEST(MidiSeqWalk, TracksMergeKindsFilterAndCallback) {
    Seq q;
    q.Add(0, Short(0, 0xB1, 7));
    q.Add(1, Short(0, 0x90));
    q.Add(1, Short(10, 0xF8, 0, 0));  // a clock: a short system message
    const BYTE meta[] = {0xFF, 0x01, 'x'};
    std::vector<DWORD> words(KwMidiEvent_BlockSize(3) / 4, 0);
    auto* text = reinterpret_cast<KWMIDIEVENT*>(words.data());
    text->time = 20;
    text->message = KWMIDIEVENT_LONG | 3;
    std::memcpy(KwMidiEvent_Bytes(text), meta, 3);
    q.Add(1, *text);
    const LONGLONG start = 0, length = 98304;
    q->SetWindow(FALSE, &start, &length);
    // Equal times: the lower track first.
    EXPECT_EQ(q.Walk(q.s, 0, 9), (Pairs{{0, 0}, {0, 0}, {10, 0}, {20, 0}}));
    EXPECT_EQ(q.Walk(q.s, 0, 9, 0), (Pairs{{10, 0}}));
    EXPECT_EQ(q.Walk(q.s, 0, 9, KWMIDIKIND_META), (Pairs{{10, 0}, {20, 0}}));
    // Channel 1 blocked, then note-ons blocked: only the clock and the text pass.
    q->play.filters.channels = 0x2;
    q->play.filters.kinds = 0x1;
    EXPECT_EQ(q.Walk(q.s, 0, 9), (Pairs{{10, 0}, {20, 0}}));
    q->play.filters = MidiFilterBlock{};
    // Source tracks: bit 5 of word 0 blocks source track 5; source 64 and 257 select no bit.
    MidiSeqTrack* t = nullptr;
    MidiSeq_GetTrack(q.s, 1, &t);
    const DWORD sources[] = {5, 64, 257};
    const size_t kept[] = {1, 4, 4};
    q->play.filters.trackMaskOn = 1;
    q->play.filters.trackMask[0] = 1ull << 5;
    for (int i = 0; i < 3; ++i) {
        for (MidiEventEntry* e : *t->events) e->event->owner2 = sources[i];
        EXPECT_EQ(q.Walk(q.s, 0, 9).size(), kept[i]) << sources[i];
    }
    q->play.filters = MidiFilterBlock{};
    // A callback that lets nothing through leaves nothing pending, even while looping.
    q->SetCallback([](IKwMidiSequence*, const KWMIDIEVENT*, void*) -> BOOL { return FALSE; }, nullptr);
    q->SetWindow(TRUE, &start, &length);
    q->Seek(0, 0x30001);
    EXPECT_FALSE(q->play.pending);
    const KWMIDIEVENT* e = nullptr;
    LONGLONG off = 0;
    EXPECT_EQ(q->NextEvent(&e, &off, TRUE, 0x30001), S_FALSE);
    EXPECT_EQ(q->NextEvent(&e, &off, FALSE, 0x30001), S_FALSE);
}

TEST(MidiSeqView, WalksTheRootsTracksOnItsOwn) {
    Seq q;
    q.Add(1, Short(0, 0x90));
    q.Add(1, Short(24576, 0x90, 0x40));
    IKwMediaStream* derived = nullptr;
    ASSERT_EQ(q->Derive(&derived), S_OK);
    auto* view = static_cast<IKwMidiSequence*>(derived);
    LONG tracks = 0;
    view->GetTrackCount(&tracks);
    EXPECT_EQ(tracks, 2);
    EXPECT_EQ(q.Walk(view, 24576, 1), (Pairs{{24576, 0}}));
    EXPECT_EQ(q.Walk(q.s, 0, 1), (Pairs{{0, 0}}));
    // The root's window reaches the view.
    const LONGLONG start = 24576, length = 24576;
    q->SetWindow(FALSE, &start, &length);
    LONGLONG s = 0, l = 0;
    view->GetWindow(&s, &l);
    EXPECT_EQ(s, 24576);
    EXPECT_EQ(static_cast<MidiSeqData*>(view)->play.windowEnd, 49152);
    EXPECT_EQ(view->IsNotLooping(), S_FALSE);
    derived->Release();
    EXPECT_TRUE(q->views->empty());
}

}  // namespace
