// The track host and its persisted record: a new host's defaults, the record's exact layout
// with and without sequence, a save/load/apply round trip of every field, the older version
// that applies nothing, refused versions and sizes that leave the stream where it was, and
// the engine applying the held records of the project just loaded, and its list of hosts kept
// whole while two threads make and release hosts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <thread>

#include "app/base/appbase.h"
#include "app/midi/midiengine.h"
#include "app/midi/midiforms.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midisched.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/tests/midihost.h"
#include "app/midi/tests/midistreams.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "kernel/media/chunks/riff.h"

namespace {

using miditest::Le32;
using miditest::PutLe32;
using miditest::Stream;

using miditest::Host;

float PlayFloat(const MidiTrackHost* h, ULONG at) {
    float f;
    std::memcpy(&f, h->playState + at, 4);
    return f;
}

void Fill(MidiTrackHost* h) {
    h->readersActive = 0;
    h->soloMask = 0x3;
    h->muteMask = 0x8000;
    h->silencedMask = 0x7FFC;
    for (int c = 0; c < 16; ++c) h->transpose[c] = c - 8;
    h->key = 5;
    for (ULONG i = 0; i < KWMIDIHOST_PLAYSTATE_BYTES; ++i) h->playState[i] = static_cast<BYTE>(i * 7);
    const float vol = 0.25f;
    std::memcpy(h->playState + KWMIDIPS_TRACKVOLUME, &vol, 4);
}

TEST(MidiTrackHost, NewHostDefaults) {
    Host h;
    ASSERT_NE(h.h, nullptr);
    EXPECT_EQ(h->key, 127);
    EXPECT_EQ(h->portIndex, -1);
    EXPECT_EQ(h->readersActive, 1);
    EXPECT_EQ(h->sequence, nullptr);
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(h->lastVolume[c], 127);
        EXPECT_EQ(h->lastPan[c], 64);
        LONG chase = 0;
        std::memcpy(&chase, h->playState + KWMIDIPS_CHASECHANNEL + 4 * c, 4);
        EXPECT_EQ(chase, -1);
    }
    EXPECT_EQ(PlayFloat(h.h, KWMIDIPS_TRACKVOLUME), 0.0f);
    // The model's transposition goes to every channel but the drum channel.
    EXPECT_EQ(h->head.ops->setTransposition(&h->head, 3), S_OK);
    for (int c = 0; c < 16; ++c) EXPECT_EQ(h->transpose[c], c == 9 ? 0 : 3);
    EXPECT_EQ(MidiTrackHost_SetChannelTranspose(h.h, 9, 5), S_OK);
    EXPECT_EQ(h->transpose[9], 0);
}

TEST(MidiTrackHost, RecordWithoutSequenceIs9202BytesAfterItsSize) {
    Host h;
    Fill(h.h);
    MidiSeqData* seq = nullptr;
    ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
    MidiTrackHost_SetSequence(h.h, seq);
    MidiSeq_Release(seq);
    Stream s;
    ASSERT_EQ(MidiTrackHost_Save(h.h, s, TRUE), S_OK);
    EXPECT_EQ(s.Pos(), 8 + 9202);  // left after the record
    const auto b = s.Bytes();
    ASSERT_EQ(b.size(), 8 + 9202u);
    EXPECT_EQ(Le32(b, 0), 0x10000190u);
    EXPECT_EQ(Le32(b, 4), 9202u);
    EXPECT_EQ(Le32(b, 8), 6u);  // no port
    const char* unknown = "Unknown";
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(b[12 + 2 * i], BYTE(unknown[i]));
        EXPECT_EQ(b[13 + 2 * i], 0);
    }
    for (size_t i = 12 + 16; i < 12 + 522; ++i) ASSERT_EQ(b[i], 0);
    size_t at = 12 + 522;
    EXPECT_EQ(Le32(b, at), 0u);            // views-active word
    EXPECT_EQ(Le32(b, at + 4), 0x3u);      // solo
    EXPECT_EQ(Le32(b, at + 8), 0x8000u);   // mute
    EXPECT_EQ(Le32(b, at + 12), 0x7FFCu);  // silenced
    EXPECT_EQ(static_cast<LONG>(Le32(b, at + 16)), -8);
    EXPECT_EQ(Le32(b, at + 16 + 60), 7u);
    EXPECT_EQ(Le32(b, at + 80), 5u);  // key
    EXPECT_EQ(std::memcmp(&b[at + 84], h->playState, KWMIDIHOST_PLAYSTATE_BYTES), 0);
    EXPECT_EQ(h->version, 0x10000190u);

    // With its sequence the record grows by the sequence form.
    Stream full;
    ASSERT_EQ(MidiTrackHost_Save(h.h, full, FALSE), S_OK);
    const auto f = full.Bytes();
    EXPECT_EQ(Le32(f, 0), 400u);
    EXPECT_EQ(Le32(f, 4), 9202u + 4 + 2 * (4 + 576));
    EXPECT_EQ(f.size(), 8 + Le32(f, 4));
}

TEST(MidiTrackHost, SaveLoadApplyRestoresEveryField) {
    Host a;
    Fill(a.h);
    MidiSeqData* seq = nullptr;
    ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
    MidiSeqTrack* t = nullptr;
    MidiSeq_GetTrack(seq, 1, &t);
    KWMIDIEVENT note{};
    note.time = 24576;
    note.message = 0x7F4092;
    note.duration = 200000;
    LONG at = -1;
    ASSERT_EQ(MidiSeq_InsertEvent(seq, &at, t, &note), S_OK);
    MidiTrackHost_SetSequence(a.h, seq);
    MidiSeq_Release(seq);
    Stream s;
    ASSERT_EQ(MidiTrackHost_Save(a.h, s, FALSE), S_OK);
    ASSERT_EQ(MidiTrackHost_Save(a.h, s, FALSE), S_OK);  // two records back to back
    s.Rewind();

    Host b;
    ASSERT_EQ(MidiTrackHost_LoadBlob(b.h, s), S_OK);
    const LONGLONG after = s.Pos();
    EXPECT_EQ(after * 2, static_cast<LONGLONG>(s.Bytes().size()));
    EXPECT_NE(b->held, nullptr);
    EXPECT_EQ(b->key, 127);  // nothing is applied before the second step
    ASSERT_EQ(MidiTrackHost_ApplyBlob(b.h), S_OK);
    EXPECT_EQ(b->held, nullptr);
    EXPECT_EQ(b->portIndex, 0);
    EXPECT_EQ(b->readersActive, 0);
    EXPECT_EQ(b->soloMask, 0x3u);
    EXPECT_EQ(b->muteMask, 0x8000u);
    EXPECT_EQ(b->silencedMask, 0x7FFCu);
    for (int c = 0; c < 16; ++c) EXPECT_EQ(b->transpose[c], c - 8);
    EXPECT_EQ(b->key, 5);
    EXPECT_EQ(std::memcmp(b->playState, a->playState, KWMIDIHOST_PLAYSTATE_BYTES), 0);
    EXPECT_EQ(PlayFloat(b.h, KWMIDIPS_TRACKVOLUME), 0.25f);
    ASSERT_NE(b->sequence, nullptr);
    EXPECT_EQ(b->usedMask, 0x4u);
    EXPECT_EQ(b->sequence->length, 294912);
    MidiSeqTrack* u = nullptr;
    ASSERT_EQ(MidiSeq_GetTrack(b->sequence, 1, &u), S_OK);
    ASSERT_EQ(u->eventCount, 1);
    EXPECT_EQ((*u->events)[0]->event->message, 0x7F4092u);

    // The second record reads into the host that already holds a sequence; without a track
    // the data is read over and the sequence kept.
    MidiSeqData* kept = b->sequence;
    b->key = 1;
    ASSERT_EQ(MidiTrackHost_LoadBlob(b.h, s), S_OK);
    ASSERT_EQ(MidiTrackHost_ApplyBlob(b.h), S_OK);
    EXPECT_EQ(b->sequence, kept);
    EXPECT_EQ(b->key, 5);
}

TEST(MidiTrackHost, VersionsAndSizes) {
    Host h;
    h->key = 9;
    // Version 101: read whole, applied not at all.
    {
        std::vector<BYTE> r(8 + 12, 0xAB);
        PutLe32(r, 0, 101);
        PutLe32(r, 4, 12);
        Stream s(r);
        ASSERT_EQ(MidiTrackHost_LoadBlob(h.h, s), S_OK);
        EXPECT_EQ(s.Pos(), 20);
        EXPECT_EQ(MidiTrackHost_ApplyBlob(h.h), S_FALSE);
        EXPECT_EQ(h->key, 9);
        EXPECT_EQ(h->held, nullptr);
    }
    struct Case {
        const char* what;
        uint32_t version, size;
        size_t bytes;
        HRESULT hr;
    };
    const Case refused[] = {
        {"another version", 500, 4, 12, KWERR_MIDIRECORDVERSION},
        {"no version bits", 0x10000000u, 4, 12, KWERR_MIDIRECORDVERSION},
        {"size beyond the stream", 400, 100000, 200, KWERR_READFAILED},
        {"size field missing", 400, 0, 6, KWERR_READFAILED},
        {"version cut short", 400, 0, 2, KWERR_READFAILED},
    };
    for (const Case& c : refused) {
        std::vector<BYTE> r(4 + c.bytes, 0);  // four bytes before the record
        if (r.size() >= 8) PutLe32(r, 4, c.version);
        if (r.size() >= 12) PutLe32(r, 8, c.size);
        Stream s(r);
        s.Seek(4);
        EXPECT_EQ(MidiTrackHost_LoadBlob(h.h, s), c.hr) << c.what;
        EXPECT_EQ(s.Pos(), 4) << c.what;
        EXPECT_EQ(h->held, nullptr) << c.what;
    }
    // A record too short for its fields is refused when applied, and nothing changes.
    std::vector<BYTE> r(8 + 100, 0);
    PutLe32(r, 0, 400);
    PutLe32(r, 4, 100);
    Stream s(r);
    ASSERT_EQ(MidiTrackHost_LoadBlob(h.h, s), S_OK);
    EXPECT_EQ(MidiTrackHost_ApplyBlob(h.h), KWERR_READFAILED);
    EXPECT_EQ(h->key, 9);
}

TEST(MidiTrackHost, EngineForgetsReleasedHosts) {
    MidiEngine* engine = Midi_GetEngine();
    const LONG before = Midi_GetTrackHostCount(engine);
    {
        Host a;
        EXPECT_EQ(Midi_GetTrackHostCount(engine), before + 1);
    }
    EXPECT_EQ(Midi_GetTrackHostCount(engine), before);
}

// Finishing the load of one project applies the held records of its tracks' hosts only: a
// second project's host keeps its record (and its settings) until its own load finishes.
TEST(MidiTrackHost, FinishingALoadAppliesOnlyThatProjectsHeldRecords) {
    Prefs_SetDefaults(Prefs_Get());
    MidiEngine* engine = Midi_GetEngine();
    Stream s;
    {
        Host a;
        Fill(a.h);
        ASSERT_EQ(MidiTrackHost_Save(a.h, s, TRUE), S_OK);
    }
    tKWPROJECT* loaded = Project_Create();
    tKWPROJECT* other = Project_Create();
    ASSERT_TRUE(loaded && other);
    MidiTrackHost* hosts[2] = {};
    tKWPROJECT* projects[2] = {loaded, other};
    for (int i = 0; i < 2; ++i) {
        tKWTRACK* t = nullptr;
        ASSERT_EQ(Project_CreateTrack(&t, projects[i], KWTRACK_MIDI, -1, "keys"), S_OK);
        hosts[i] = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(t->midiObject));
        ASSERT_NE(hosts[i], nullptr);
        ASSERT_EQ(hosts[i]->head.track, t);
        s.Rewind();
        ASSERT_EQ(MidiTrackHost_LoadBlob(hosts[i], s), S_OK);
    }
    EXPECT_EQ(Midi_FinishTrackLoading(engine, loaded), S_OK);
    EXPECT_EQ(hosts[0]->key, 5);
    EXPECT_EQ(hosts[0]->held, nullptr);
    EXPECT_EQ(hosts[0]->version, 400u);  // the no-sequence bit is cleared once applied
    EXPECT_NE(hosts[1]->held, nullptr);
    EXPECT_EQ(hosts[1]->key, KWMIDI_KEY_NONE);

    EXPECT_EQ(Midi_FinishTrackLoading(engine, other), S_OK);
    EXPECT_EQ(hosts[1]->key, 5);
    EXPECT_EQ(hosts[1]->held, nullptr);
    EXPECT_EQ(Midi_FinishTrackLoading(engine, nullptr), E_INVALIDARG);
    tKWPROJECT* empty = Project_Create();
    EXPECT_EQ(Midi_FinishTrackLoading(engine, empty), S_FALSE);  // no MIDI tracks, nothing to apply
    Project_Destroy(empty, FALSE);
    Project_Destroy(loaded, FALSE);
    Project_Destroy(other, FALSE);
}

// The load worker makes the hosts of the project it reads while the UI thread makes and
// releases hosts of its own: the engine's list stays whole and ends as it began.
TEST(MidiTrackHost, HostsMadeAndReleasedOnTwoThreadsAtOnceKeepTheListWhole) {
    MidiEngine* engine = Midi_GetEngine();
    const LONG before = Midi_GetTrackHostCount(engine);
    auto churn = [engine] {
        tKWMIDIOBJECT* held[16] = {};
        for (int round = 0; round < 400; ++round) {
            for (auto& o : held) EXPECT_EQ(Midi_CreateTrackHost(engine, &o), S_OK);
            for (auto& o : held) {
                MidiTrackHost_Release(MidiTrackHost_FromObject(o));
                o = nullptr;
            }
        }
    };
    std::thread worker(churn);
    churn();
    worker.join();
    EXPECT_EQ(Midi_GetTrackHostCount(engine), before);
}

// Two named output ports for the record's port name: "Port A" and "Port B".
class NamedPort final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;
};
NamedPort g_namedPorts[2];
const char* g_namedNames[2] = {"Port A", "Port B"};
LONG g_namedCount = 2;
LONG CountNamed(tKWPROJECT*) {
    return g_namedCount;
}
HRESULT DescribeNamed(tKWPROJECT*, BOOL output, LONG index, IUnknown** port, char* name, LONG size, DWORD words[4]) {
    if (!output || index < 0 || index >= g_namedCount) return E_INVALIDARG;
    std::snprintf(name, size_t(size), "%s", g_namedNames[index]);
    words[0] = words[1] = words[2] = words[3] = 0;
    g_namedPorts[index].AddRef();
    *port = &g_namedPorts[index];
    return S_OK;
}
const tKWMIDIPORTSERVICES kNamedPorts = {CountNamed, nullptr, nullptr, nullptr, nullptr, DescribeNamed};

// The record names the track's port, and a load finds it again by that name wherever the
// project's ports now list it; a port not (yet) there leaves the track on 0 until a port of
// that name comes; a host saved without a port names none.
TEST(MidiTrackHost, TheRecordsPortNameFindsThePortAgain) {
    Midi_InstallPortServices(&kNamedPorts);
    Host a;
    MidiSeqData* seq = nullptr;
    ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
    MidiTrackHost_SetSequence(a.h, seq);
    MidiSeq_Release(seq);
    ASSERT_EQ(MidiTrackHost_SetPort(a.h, 1), S_OK);
    Stream s;
    ASSERT_EQ(MidiTrackHost_Save(a.h, s, TRUE), S_OK);
    const auto b = s.Bytes();
    EXPECT_EQ(Le32(b, 8), 1u) << "the port's kind";
    const char* name = "Port B";
    for (int i = 0; i < 7; ++i) EXPECT_EQ(b[12 + 2 * i], BYTE(name[i]));
    struct Case {
        const char* what;
        const char* first;
        const char* second;
        LONG count;
        LONG want;
        bool waits;  // for a port of its name
    } cases[] = {
        {"same place", "Port A", "Port B", 2, 1, false},
        {"listed first now", "Port B", "Port A", 2, 0, false},
        {"gone", "Port A", "Port C", 2, 0, true},
        {"no ports", "Port A", "Port B", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_namedNames[0] = c.first;
        g_namedNames[1] = c.second;
        g_namedCount = c.count;
        s.Rewind();
        Host h;
        ASSERT_EQ(MidiTrackHost_LoadBlob(h.h, s), S_OK);
        ASSERT_EQ(MidiTrackHost_ApplyBlob(h.h), S_OK);
        EXPECT_EQ(h->portIndex, c.want);
        EXPECT_EQ(h->head.port, c.want) << "the model reads the same port";
        // The project's ports set up after the load: the track takes its port once it is there.
        g_namedNames[0] = "Port A";
        g_namedNames[1] = "Port B";
        g_namedCount = 2;
        EXPECT_EQ(MidiTrackHost_TakeSavedPort(h.h), c.waits ? S_OK : S_FALSE);
        EXPECT_EQ(h->portIndex, c.waits ? 1 : c.want);
        EXPECT_EQ(MidiTrackHost_TakeSavedPort(h.h), S_FALSE) << "taken once";
    }
    g_namedNames[0] = "Port A";
    g_namedNames[1] = "Port B";
    g_namedCount = 2;
    // A host without a port names none.
    Host none;
    Stream empty;
    ASSERT_EQ(MidiTrackHost_Save(none.h, empty, TRUE), S_OK);
    EXPECT_EQ(Le32(empty.Bytes(), 8), 6u);
    EXPECT_EQ(empty.Bytes()[12], BYTE('U'));
    Midi_InstallPortServices(nullptr);
    EXPECT_EQ(g_namedPorts[0].refs, 1u);
    EXPECT_EQ(g_namedPorts[1].refs, 1u);
}

// Notices a host's plug-ins were given.
struct PortNotices {
    std::vector<MidiPlugInNotice> seen;
    static void Sink(MidiTrackHost*, const MidiPlugInNotice* n, void* self) {
        static_cast<PortNotices*>(self)->seen.push_back(*n);
    }
};

// A sequence of `tracks` sequence tracks (a new one has two), one reference (the caller's).
MidiSeqData* TracksOf(int tracks) {
    MidiSeqData* seq = nullptr;
    EXPECT_EQ(MidiSeq_Create(&seq), S_OK);
    for (int i = MidiSeq_GetTrackCount(seq); i < tracks; ++i) {
        MidiSeqTrack rec{};
        std::snprintf(rec.name, sizeof rec.name, "T%d", i);
        LONG at = -1;
        EXPECT_EQ(MidiSeq_InsertTrack(seq, &at, &rec), S_OK);
    }
    return seq;
}

// A new sequence over an old one tells the plug-ins of each track by index: replaced where
// both have it, removed or added where one does; a detach removes every track; a first
// sequence tells nothing. Off the UI thread the notices wait with the host's pending ones.
TEST(MidiTrackHost, ReplacingTheSequenceTellsThePlugInsOfEachTrack) {
    struct Case {
        const char* what;
        int tracks;  // -1: detach
        std::vector<DWORD> changes;
    };
    const Case cases[] = {
        {"first", 2, {}},
        {"four over two", 4, {0x200000, 0x200000, 0x20000, 0x20000}},
        {"two over four", 2, {0x200000, 0x200000, 0x40000, 0x40000}},
        {"detached", -1, {0x40000, 0x40000}},
    };
    Host h;
    PortNotices notices;
    MidiTrackHost_SetNoticeSink(h.h, PortNotices::Sink, &notices);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices.seen.clear();
        MidiSeqData* seq = c.tracks < 0 ? nullptr : TracksOf(c.tracks);
        MidiTrackHost_SetSequence(h.h, seq);
        if (seq) MidiSeq_Release(seq);
        std::vector<DWORD> changes;
        for (const MidiPlugInNotice& n : notices.seen) {
            EXPECT_EQ(n.kind, KWMIDINOTICE_CHANGED);
            EXPECT_EQ(n.level, 1u);
            EXPECT_EQ(n.oldPos.track != 0, n.change != 0x20000u) << "an old track is named unless added";
            EXPECT_EQ(n.newPos.track != 0, n.change != 0x40000u) << "a new track is named unless removed";
            changes.push_back(n.change);
        }
        EXPECT_EQ(changes, c.changes);
    }

    // Another thread's change waits for the UI thread.
    MidiSeqData* first = TracksOf(2);
    MidiTrackHost_SetSequence(h.h, first);
    MidiSeq_Release(first);
    notices.seen.clear();
    h->pendingNotices.clear();
    App_SetUiThreadId(GetCurrentThreadId());
    std::thread([&] {
        MidiSeqData* seq = TracksOf(3);
        MidiTrackHost_SetSequence(h.h, seq);
        MidiSeq_Release(seq);
    }).join();
    App_SetUiThreadId(0);
    EXPECT_TRUE(notices.seen.empty()) << "nothing told on that thread";
    ASSERT_EQ(h->pendingNotices.size(), 3u);
    EXPECT_EQ(h->pendingNotices[0].change, 0x200000u);
    EXPECT_EQ(h->pendingNotices[2].change, 0x20000u);
    h->pendingNotices.clear();
    MidiTrackHost_SetNoticeSink(h.h, nullptr, nullptr);
}

// A port change tells the plug-ins (word 1) and asks the playing port to drop what the track
// queued on the old port; an unchanged port or a host without data does neither. The engine's
// ports-changed notice reaches every host with plug-ins (zero but its kind), and nobody when
// the change mask's bit 0 is clear.
TEST(MidiTrackHost, APortChangeRequestsAResyncAndThePlugInsHearOfIt) {
    Host h;
    PortNotices notices;
    MidiTrackHost_SetNoticeSink(h.h, PortNotices::Sink, &notices);
    ASSERT_EQ(MidiTrackHost_SetPort(h.h, 1), S_OK);
    EXPECT_EQ(h->portIndex, 1);
    EXPECT_TRUE(notices.seen.empty()) << "no data: the port is only stored";
    EXPECT_EQ(MidiTrackHost_GetResync(h.h, nullptr, nullptr), S_FALSE);
    MidiSeqData* seq = nullptr;
    ASSERT_EQ(MidiSeq_Create(&seq), S_OK);
    MidiTrackHost_SetSequence(h.h, seq);
    MidiSeq_Release(seq);
    MidiTrackHost_SetResync(h.h, 0, ~0u, -1);
    ASSERT_EQ(MidiTrackHost_SetPort(h.h, 1), S_OK);
    EXPECT_TRUE(notices.seen.empty()) << "unchanged";
    ASSERT_EQ(MidiTrackHost_SetPort(h.h, 0), S_OK);
    ASSERT_EQ(notices.seen.size(), 1u);
    EXPECT_EQ(notices.seen[0].kind, KWMIDINOTICE_PORT);
    EXPECT_EQ(notices.seen[0].word, 1u);
    DWORD flags = 0;
    LONG old = -1;
    ASSERT_EQ(MidiTrackHost_GetResync(h.h, &flags, &old), S_OK);
    EXPECT_TRUE(flags & KWMIDIRS_PORT);
    EXPECT_EQ(old, 1);
    EXPECT_EQ(h->head.port, 0);

    notices.seen.clear();
    MidiEngine* e = Midi_GetEngine();
    const MidiEngineOps* ops = Midi_EngineOps(e);
    EXPECT_EQ(ops->notifyPortsChanged(e, nullptr, nullptr, 2), S_FALSE);
    EXPECT_TRUE(notices.seen.empty());
    EXPECT_EQ(ops->notifyPortsChanged(e, nullptr, nullptr, 1), S_OK);
    ASSERT_TRUE(h->plugins && h->plugins->kernel);
    ASSERT_EQ(notices.seen.size(), 1u);
    EXPECT_EQ(notices.seen[0].kind, KWMIDINOTICE_PORT);
    EXPECT_EQ(notices.seen[0].word, 0u);
    EXPECT_EQ(notices.seen[0].change, 0u);
    MidiTrackHost_SetNoticeSink(h.h, nullptr, nullptr);
}

}  // namespace
