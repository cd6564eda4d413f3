// The track readers: reading the host's data through a view of their own, the reader filter,
// transposition, the controller reset set, the chase list, and readers kept right when the
// host's data is replaced or the host goes away first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midifilterview.h"
#include "app/midi/midiseq.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/tests/midievents.h"

namespace {

KWMIDIEVENT Short(DWORD time, BYTE status, BYTE d1 = 0x3C, BYTE d2 = 0x64, DWORD source = 0) {
    KWMIDIEVENT e{};
    e.time = time;
    e.message = status | (DWORD(d1) << 8) | (DWORD(d2) << 16);
    e.owner2 = source;
    return e;
}

struct Fixture {
    MidiTrackHost* host = nullptr;
    MidiSeqData* seq = nullptr;
    Fixture() {
        tKWMIDIOBJECT* o = nullptr;
        EXPECT_EQ(Midi_CreateTrackHost(Midi_GetEngine(), &o), S_OK);
        host = MidiTrackHost_FromObject(o);
        EXPECT_EQ(MidiSeq_Create(&seq), S_OK);
        EXPECT_EQ(MidiTrackHost_SetSequence(host, seq), S_OK);
    }
    ~Fixture() {
        MidiSeq_Release(seq);
        if (host) MidiTrackHost_Release(host);
    }
    void Add(const KWMIDIEVENT& e, LONG track = 1) {
        MidiSeqTrack* t = nullptr;
        ASSERT_EQ(MidiSeq_GetTrack(seq, track, &t), S_OK);
        LONG at = -1;
        ASSERT_EQ(MidiSeq_InsertEvent(seq, &at, t, &e), S_OK);
    }
    // A reader made after the data is in place (edits leave readers to be refreshed).
    IKwMidiFilterView* Reader() {
        IKwMidiFilterView* r = nullptr;
        EXPECT_EQ(MidiTrackHost_CreateView(host, &r), S_OK);
        return r;
    }
};

std::vector<DWORD> Messages(IKwMidiFilterView* r, LONGLONG from, int n) {
    std::vector<DWORD> out;
    r->Seek(from);
    for (int i = 0; i < n; ++i) {
        const KWMIDIEVENT* e = nullptr;
        LONGLONG off = 0;
        if (r->NextEvent(&e, &off) != S_OK || !e) break;
        out.push_back(e->message);
    }
    return out;
}

std::vector<DWORD> Chased(IKwMidiFilterView* r) {
    std::vector<DWORD> out;
    r->RewindChase();
    const KWMIDIEVENT* e = nullptr;
    LONGLONG pos = 0;
    while (r->NextChased(&e, &pos) == S_OK) out.push_back(KwMidiEvent_IsLong(*e) ? 0xF0 : e->message);
    EXPECT_EQ(r->IsChaseDone(), S_FALSE);
    return out;
}

TEST(MidiCtrlReset, PitchWheelsFirstThenControllersInTheirOrder) {
    MidiCtrlResetSet set{};
    const KWMIDIEVENT played[] = {Short(0, 0x91), Short(0, 0x93), Short(0, 0xB1, 64, 127), Short(0, 0xB2, 1, 5),
                                  Short(0, 0xE3, 0, 0x50), Short(0, 0xB0, 7, 90), Short(0, 0xE1, 0, 0x10),
                                  Short(0, 0xB0, 64, 1)};
    for (const KWMIDIEVENT& e : played) MidiCtrlReset_Note(&set, &e);
    std::vector<DWORD> got;
    const KWMIDIEVENT* m = nullptr;
    while (MidiCtrlReset_Next(&set, &m) == S_OK) got.push_back(m->message);
    EXPECT_EQ(m, nullptr);
    // Controller 7 is not tracked; controller 1 comes before 64 whatever the playing order.
    EXPECT_EQ(got, (std::vector<DWORD>{0x4000E1, 0x4000E3, 0x0001B2, 0x0040B0, 0x0040B1}));
    MidiCtrlReset_Note(&set, &played[2]);
    MidiCtrlReset_Clear(&set);
    EXPECT_EQ(MidiCtrlReset_Next(&set, &m), S_FALSE);
}

TEST(MidiFilterView, TransposeSettingAndNotes) {
    Fixture f;
    IKwMidiFilterView* r = f.Reader();
    auto* v = static_cast<MidiFilterView*>(r);
    struct Case {
        LONG channel, semis;
        std::vector<LONG> want;
    } cases[] = {
        {-1, 5, {5, 5, 5, 5, 5, 5, 5, 5, 5, 0, 5, 5, 5, 5, 5, 5}},
        {3, -2, {5, 5, 5, -2, 5, 5, 5, 5, 5, 0, 5, 5, 5, 5, 5, 5}},
        {9, 7, {5, 5, 5, -2, 5, 5, 5, 5, 5, 0, 5, 5, 5, 5, 5, 5}},
        {16, 7, {5, 5, 5, -2, 5, 5, 5, 5, 5, 0, 5, 5, 5, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r->SetTranspose(c.channel, c.semis), S_OK);
        EXPECT_EQ(std::vector<LONG>(v->transpose, v->transpose + 16), c.want) << c.channel;
    }
    EXPECT_EQ(r->GetTranspose(-1), 5);
    EXPECT_EQ(r->GetTranspose(3), -2);
    r->SetTranspose(4, 100);
    struct Note {
        KWMIDIEVENT in;
        HRESULT hr;
        DWORD want;
    } notes[] = {
        {Short(0, 0x90, 60, 100), S_OK, 0x00644190},     // +5
        {Short(0, 0xA3, 1, 30), S_OK, 0x001E00A3},       // -2 clamps at 0
        {Short(0, 0x94, 60, 1), S_OK, 0x00017F94},       // +100 clamps at 127
        {Short(0, 0x80, 60, 0), S_FALSE, 0x00003C80},    // note-offs are the scheduler's
        {Short(0, 0x99, 36, 100), S_FALSE, 0x00642499},  // drums stay
        {Short(0, 0xB0, 7, 90), S_FALSE, 0x005A07B0},
    };
    for (Note& n : notes) {
        n.in.message |= 0x2B000000u;  // the fourth byte is kept
        EXPECT_EQ(MidiFilterView_Transpose(v, &n.in), n.hr);
        EXPECT_EQ(n.in.message, n.want | 0x2B000000u);
    }
    r->Release();
}

TEST(MidiFilterView, ReaderFilter) {
    Fixture f;
    IKwMidiFilterView* r = f.Reader();
    auto* v = static_cast<MidiFilterView*>(r);
    const BYTE sysexBytes[] = {0xF0, 0x7E, 0xF7};
    LongMidiEvent sysex(0, sysexBytes);
    struct Case {
        const char* name;
        MidiFilterBlock block;
        KWMIDIEVENT e;
        BOOL passes;
    };
    MidiFilterBlock kinds4{}, kinds40{}, ch2{}, src1{}, kinds80{}, kinds200{};
    kinds4.kinds = 0x4;
    kinds40.kinds = 0x40;
    ch2.channels = 0x4;
    src1.trackMaskOn = 1;
    src1.trackMask[0] = 0x2;
    src1.trackMask[1] = ~0ull;
    kinds80.kinds = 0x80;
    kinds200.kinds = 0x200;
    const Case cases[] = {
        {"kind 0x4 drops CC7", kinds4, Short(0, 0xB0, 7), FALSE},
        {"kind 0x4 passes CC123", kinds4, Short(0, 0xB0, 123), TRUE},
        {"kind 0x40 passes CC7", kinds40, Short(0, 0xB0, 7), TRUE},
        {"kind 0x40 drops CC123", kinds40, Short(0, 0xB0, 123), FALSE},
        {"channel mask drops its channel", ch2, Short(0, 0x92), FALSE},
        {"channel mask passes others", ch2, Short(0, 0x93), TRUE},
        {"source mask drops track 1", src1, Short(0, 0x90, 60, 100, 1), FALSE},
        {"source 64 selects no bit", src1, Short(0, 0x90, 60, 100, 64), TRUE},
        {"source 65 is word 1 bit 0", src1, Short(0, 0x90, 60, 100, 65), FALSE},
        {"kind 0x80 drops system exclusive", kinds80, sysex.event(), FALSE},
        {"kind 0x200 drops clock", kinds200, Short(0, 0xF8, 0, 0), FALSE},
        {"kind 0x200 passes song position", kinds200, Short(0, 0xF2, 0, 0), TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r->SetFilter(&c.block), S_OK);
        EXPECT_EQ(MidiFilterView_Passes(v, &c.e), c.passes) << c.name;
    }
    MidiFilterBlock back{};
    r->GetFilter(&back);
    EXPECT_EQ(back.kinds, 0x200);
    // The reader's own reads apply it: controller 7 is skipped, the note comes through.
    f.Add(Short(0, 0xB0, 7, 90));
    f.Add(Short(10, 0x90, 60, 100));
    MidiTrackHost_RefreshViews(f.host, TRUE);
    r->SetFilter(&kinds4);
    EXPECT_EQ(Messages(r, 0, 1), (std::vector<DWORD>{0x643C90}));
    r->Release();
}

// The track's own filter, as a loaded record leaves it in the host, is obeyed by every reader
// of the track: a blocked channel and a blocked source track are not read.
TEST(MidiFilterView, ReadersObeyTheTracksOwnFilter) {
    Fixture f;
    f.Add(Short(0, 0x90, 60, 100, 1));
    f.Add(Short(10, 0x91, 62, 100, 1));
    f.Add(Short(20, 0x90, 64, 100, 3));
    IKwMidiFilterView* r = f.Reader();
    EXPECT_EQ(Messages(r, 0, 3), (std::vector<DWORD>{0x643C90, 0x643E91, 0x644090}));
    MidiFilterBlock host{};
    host.channels = 0x2;  // channel 2
    host.trackMaskOn = 1;
    host.trackMask[0] = 0x8;  // source 3
    std::memcpy(f.host->playState + KWMIDIPS_FILTER, &host, sizeof host);
    // The data loops: only the one note passes, pass after pass.
    EXPECT_EQ(Messages(r, 0, 3), (std::vector<DWORD>{0x643C90, 0x643C90, 0x643C90}));
    r->Release();
}

TEST(MidiFilterView, ReadersHaveTheirOwnPositionAndFollowNewData) {
    {
        Fixture empty;
        IKwMidiFilterView* r = empty.Reader();
        r->Seek(0);
        EXPECT_EQ(r->PeekTime(), -1);
        r->Release();
    }
    Fixture f;
    f.Add(Short(0, 0x90, 60, 100));
    f.Add(Short(24576, 0x90, 62, 100));
    IKwMidiFilterView* a = f.Reader();
    IKwMidiFilterView* b = f.Reader();
    EXPECT_EQ(f.host->readers.size(), 2u);
    a->Seek(0);
    b->Seek(24576);
    EXPECT_EQ(a->PeekTime(), 0);
    EXPECT_EQ(b->PeekTime(), 24576);
    EXPECT_EQ(Messages(a, 0, 2), (std::vector<DWORD>{0x643C90, 0x643E90}));

    // New data: every reader reads it, none keeps the old.
    MidiSeqData* other = nullptr;
    ASSERT_EQ(MidiSeq_Create(&other), S_OK);
    MidiSeqTrack* t = nullptr;
    ASSERT_EQ(MidiSeq_GetTrack(other, 1, &t), S_OK);
    LONG at = -1;
    const KWMIDIEVENT e = Short(5, 0x91, 40, 1);
    ASSERT_EQ(MidiSeq_InsertEvent(other, &at, t, &e), S_OK);
    ASSERT_EQ(MidiTrackHost_SetSequence(f.host, other), S_OK);
    MidiSeq_Release(other);
    EXPECT_EQ(Messages(a, 0, 1), (std::vector<DWORD>{0x012891}));
    EXPECT_EQ(Messages(b, 0, 1), (std::vector<DWORD>{0x012891}));

    IKwMidiSequence* s = nullptr;
    EXPECT_EQ(a->GetSequence(&s, 0), S_OK);
    ASSERT_NE(s, nullptr);
    s->Release();
    a->Release();
    EXPECT_EQ(f.host->readers.size(), 1u);
    // The host may go before a reader its event still holds.
    MidiTrackHost_Release(f.host);
    f.host = nullptr;
    EXPECT_EQ(Messages(b, 0, 1), (std::vector<DWORD>{0x012891}));
    b->Release();
}

TEST(MidiFilterView, ChaseList) {
    Fixture f;
    const BYTE sysexBytes[] = {0xF0, 0x41, 0xF7};
    LongMidiEvent sysex(50, sysexBytes);
    f.Add(Short(0, 0xC0, 5, 0));
    f.Add(Short(10, 0xB0, 7, 10));
    f.Add(Short(20, 0x90, 60, 100));
    f.Add(sysex.event());
    f.Add(Short(100, 0xB0, 101, 0));
    f.Add(Short(110, 0xB0, 100, 1));
    f.Add(Short(120, 0xB0, 6, 64));
    f.Add(Short(130, 0xB0, 121, 0));
    f.Add(Short(140, 0xC1, 9, 0));
    f.Add(Short(150, 0xC0, 6, 0));
    f.Add(Short(200, 0xB0, 7, 20));
    f.Add(Short(300, 0xB0, 7, 30));
    f.Add(Short(310, 0xB0, 6, 65));
    IKwMidiFilterView* r = f.Reader();
    struct Case {
        LONGLONG position;
        std::vector<DWORD> want;
    } cases[] = {
        {0, {}},
        {98304, {}},  // a whole window: nothing to chase
        {400, {0xF0, 0x65B0, 0x0164B0, 0x09C1, 0x06C0, 0x1E07B0, 0x4106B0}},
        // Moving back gives the values of that position, not a cut of the later list.
        {250, {0xF0, 0x65B0, 0x0164B0, 0x4006B0, 0x09C1, 0x06C0, 0x1407B0}},
        {60, {0x05C0, 0x0A07B0, 0xF0}},
        {98304 + 60, {0x05C0, 0x0A07B0, 0xF0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r->BuildChase(c.position, FALSE), S_OK);
        EXPECT_EQ(r->GetChasePosition(), c.position == 0 ? 0 : c.position);
        EXPECT_EQ(Chased(r), c.want) << c.position;
    }
    // The build leaves the reader's filter and looping as they were.
    MidiFilterBlock block{};
    r->GetFilter(&block);
    EXPECT_EQ(block.kinds, 0);
    IKwMidiSequence* s = nullptr;
    ASSERT_EQ(r->GetSequence(&s, 0), S_OK);
    EXPECT_EQ(s->IsNotLooping(), S_OK);
    s->Release();
    // An edit's refresh drops the list (its pointers were into the old events).
    MidiTrackHost_RefreshViews(f.host, TRUE);
    EXPECT_EQ(r->GetChasePosition(), 0);
    EXPECT_EQ(Chased(r), std::vector<DWORD>{});
    r->Release();
}

// The chase of a long track, by the test's own reading of the data: every event of every
// track in playing order (time, then track, then place in the track), the last of each slot
// and every event chased in full up to the position, in time and playing order.
std::vector<const KWMIDIEVENT*> Rescan(MidiSeqData* seq, LONGLONG position) {
    struct At {
        const KWMIDIEVENT* e;
        size_t track, index;
    };
    std::vector<At> all;
    for (size_t t = 0; t < seq->tracks->size(); ++t)
        for (size_t i = 0; i < (*seq->tracks)[t]->events->size(); ++i)
            all.push_back({(*(*seq->tracks)[t]->events)[i]->event, t, i});
    std::stable_sort(all.begin(), all.end(), [](const At& a, const At& b) {
        return a.e->time != b.e->time ? a.e->time < b.e->time : a.track != b.track ? a.track < b.track : a.index < b.index;
    });
    std::map<size_t, size_t> last;  // slot -> place in `all`
    std::vector<size_t> picked;
    for (size_t i = 0; i < all.size() && LONGLONG(all[i].e->time) <= position; ++i) {
        const size_t slot = MidiChase_SlotOf(*all[i].e);
        if (slot == KWMIDICHASE_KEEP) picked.push_back(i);
        if (slot < KWMIDICHASE_SLOTS) last[slot] = i;
    }
    for (const auto& [slot, i] : last) picked.push_back(i);
    std::sort(picked.begin(), picked.end());
    std::vector<const KWMIDIEVENT*> out;
    for (size_t i : picked) out.push_back(all[i].e);
    return out;
}

// A long track (notes, controllers on several channels, programs, bends, pressures, parameter
// numbers) and a second track of system exclusive messages: the reader's chase, which starts
// at points of its earlier walks, is the whole reading's for positions forward, back, between
// and on points, past the window; after edits of its data (told or not) and of another
// track's; and with the track's channel filter changed.
TEST(MidiFilterView, ChaseFromPointsIsTheWholeReadings) {
    Fixture f;
    MidiSeqTrack* second = nullptr;
    MidiSeqTrack rec{};
    LONG at = -1;
    ASSERT_EQ(MidiSeq_InsertTrack(f.seq, &at, &rec), S_OK);
    ASSERT_EQ(MidiSeq_GetTrack(f.seq, at, &second), S_OK);
    const BYTE sysexBytes[] = {0xF0, 0x43, 0x10, 0x4C, 0xF7};
    unsigned rng = 12345;
    auto next = [&] { return rng = rng * 1103515245u + 12345u, (rng >> 8) & 0xFFFF; };
    DWORD time = 0;
    constexpr int kEvents = 40000;
    for (int i = 0; i < kEvents; ++i) {
        if (next() % 3 == 0) time += 1 + next() % 40;
        const BYTE ch = BYTE(next() % 4), a = BYTE(next() % 128), b = BYTE(next() % 128);
        const unsigned pick = next() % 100;
        if (pick < 50) {
            f.Add(Short(time, BYTE(0x90 | ch), a, BYTE(b | 1)));
        } else if (pick < 75) {
            static const BYTE kControllers[] = {1, 7, 10, 64, 121, 98, 99, 6};
            f.Add(Short(time, BYTE(0xB0 | ch), kControllers[next() % 8], b));
        } else if (pick < 82) {
            f.Add(Short(time, BYTE(0xC0 | ch), a, 0));
        } else if (pick < 90) {
            f.Add(Short(time, BYTE(0xE0 | ch), a, b));
        } else if (pick < 95) {
            f.Add(Short(time, BYTE(0xA0 | ch), a, b));
        } else if (pick < 98) {
            f.Add(Short(time, BYTE(0xD0 | ch), a, 0));
        } else {
            LongMidiEvent sysex(time, sysexBytes);
            f.Add(sysex.event(), at);
        }
    }
    IKwMidiFilterView* iface = f.Reader();
    auto* r = static_cast<MidiFilterView*>(iface);
    MidiFilterView_ReserveChase(r, size_t(kEvents));
    LONGLONG start = 0, length = 0;
    r->sequence->GetWindow(&start, &length);
    ASSERT_EQ(start, 0);
    ASSERT_GT(length, LONGLONG(time));

    // Another host's data, edited: this reader's points stay.
    Fixture other;
    other.Add(Short(5, 0xB0, 7, 1));

    const LONGLONG end = LONGLONG(time);
    const LONGLONG lateEdit = end * 9 / 10;
    auto edit = [&](int kind) {
        MidiSeqTrack* t = nullptr;
        ASSERT_EQ(MidiSeq_GetTrack(f.seq, 1, &t), S_OK);
        const LONG middle = LONG(t->events->size() / 2);
        switch (kind) {
            case 1: f.Add(Short(time / 3, 0xB2, 7, 33)); break;  // a controller early on
            case 2: ASSERT_EQ(MidiSeq_DeleteEvent(f.seq, middle, t), S_OK); break;
            case 3: {  // a controller's number changed in place, time kept
                LONG i = middle;
                while (((*t->events)[size_t(i)]->event->message & 0xF0) != 0xB0) ++i;
                KWMIDIEVENT e = *(*t->events)[size_t(i)]->event;
                e.message = (e.message & ~0xFF00u) | (11u << 8);
                ASSERT_EQ(MidiSeq_ReplaceEvent(f.seq, &i, t, &e), S_OK);
                break;
            }
            case 4: {  // the system exclusive track loses its first message
                ASSERT_EQ(MidiSeq_DeleteEvent(f.seq, 0, second), S_OK);
                break;
            }
            case 5: other.Add(Short(6, 0xB0, 7, 2)); break;
            case 6: f.Add(Short(DWORD(lateEdit), 0xB1, 10, 5)); break;  // a pan near the end
            default: break;
        }
    };
    struct Case {
        const char* what;
        int edit;      // before the chase: 0 none, 1-4 this data, 5 another host's
        bool told;     // the readers are refreshed after the edit, as the host's changes do
        LONGLONG position;
    };
    size_t mostPoints = 0;
    const Case cases[] = {
        {"near the end first", 0, false, end - 7},
        {"early", 0, false, end / 10},
        {"on from the early one", 0, false, end / 10 + 500},
        {"the middle", 0, false, end / 2},
        {"back again", 0, false, 3},
        {"past the window, phase early", 0, false, length + 77},
        {"the window's end exactly", 0, false, length},
        {"a controller added early, told", 1, true, end * 2 / 3},
        {"an event deleted, not told", 2, false, end * 3 / 4},
        {"a controller renumbered in place, not told", 3, false, end - 1},
        {"a system exclusive message deleted, told", 4, true, end / 2 + 1},
        {"another host's data edited", 5, false, end / 2 + 1},
        {"to the end", 0, false, end},
        {"a pan added near the end, told", 6, true, end - 2},
        {"after all that, early", 0, false, end / 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t pointsBefore = r->marks.marks.size();
        std::vector<LONGLONG> earlyPoints;
        for (const MidiChaseMarks::Mark& m : r->marks.marks)
            if (m.time <= lateEdit) earlyPoints.push_back(m.time);
        edit(c.edit);
        if (c.told) MidiTrackHost_RefreshViews(f.host, TRUE);
        ASSERT_EQ(r->BuildChase(c.position, FALSE), S_OK);
        const LONGLONG phase = c.position % length;
        EXPECT_EQ(r->chase, phase ? Rescan(f.seq, phase) : std::vector<const KWMIDIEVENT*>{}) << c.position;
        std::vector<const KWMIDIEVENT*> whole;
        ASSERT_EQ(MidiFilterView_ChaseFromStart(r, c.position, &whole), S_OK);
        EXPECT_EQ(r->chase, whole);
        if (c.edit == 5) {
            EXPECT_EQ(r->marks.marks.size(), pointsBefore) << "points dropped for another's edit";
        }
        if (c.edit == 6) {
            // The points before the edit are kept: the walk starts there, not at the start.
            ASSERT_FALSE(earlyPoints.empty());
            ASSERT_GE(r->marks.marks.size(), earlyPoints.size());
            for (size_t i = 0; i < earlyPoints.size(); ++i) EXPECT_EQ(r->marks.marks[i].time, earlyPoints[i]);
        }
        mostPoints = std::max(mostPoints, r->marks.marks.size());
    }
    // The points were there to start from: a long walk left several behind.
    EXPECT_GE(mostPoints, 3u);

    // The track's own filter blocks channel 1: the points made without it are not used.
    MidiFilterBlock block{};
    std::memcpy(&block, f.host->playState + KWMIDIPS_FILTER, sizeof block);
    block.channels = 0x2;
    std::memcpy(f.host->playState + KWMIDIPS_FILTER, &block, sizeof block);
    for (LONGLONG position : {end - 3, end / 4}) {
        ASSERT_EQ(r->BuildChase(position, FALSE), S_OK);
        std::vector<const KWMIDIEVENT*> whole;
        ASSERT_EQ(MidiFilterView_ChaseFromStart(r, position, &whole), S_OK);
        EXPECT_EQ(r->chase, whole) << position;
        EXPECT_TRUE(std::none_of(whole.begin(), whole.end(), [](const KWMIDIEVENT* e) {
            return !KwMidiEvent_IsLong(*e) && (e->message & 0x0F) == 1;
        }));
    }
    iface->Release();
}

}  // namespace
