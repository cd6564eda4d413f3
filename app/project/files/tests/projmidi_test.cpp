// MIDI tracks in project files and snapshots: a MIDI track with events in its sequence and
// non-default host settings saved to a project file and read back equal field by field, the
// file written twice byte-identically, the same through the deep track record, the MIDI
// records of the type-code dispatchers, and the track's plug-in chains as the file's MIDI parts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midieventdata.h"
#include "app/midi/midiforms.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/tests/midievents.h"
#include "app/project/files/persist.h"
#include "app/project/files/projformat.h"
#include "app/project/files/projreader.h"
#include "app/project/files/projwriter.h"
#include "app/project/files/streamio.h"
#include "app/project/files/tests/filestest.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/miditracks.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"
#include "testing/testenv.h"

namespace {

using kwtest::Slurp;
using kwtest::Spit;

// Where the chunk with this id begins in a file's bytes; npos when it is not there.
size_t FindChunk(const std::vector<char>& b, const GUID& id) {
    BYTE g[16];
    kwbytes::GuidToBytes(id, g);
    for (size_t i = 0; i + 16 <= b.size(); ++i)
        if (std::memcmp(&b[i], g, 16) == 0) return i;
    return std::string::npos;
}

void PutLe32(std::vector<char>& b, size_t at, uint32_t v) {
    kwbytes::PutLE32(reinterpret_cast<BYTE*>(&b[at]), v);
}

MidiTrackHost* HostOf(tKWTRACK* t) {
    tKWMIDIOBJECT* o = Track_GetMidiObject(t);
    if (!o) return nullptr;
    o->ops->release(o);  // the track keeps its own reference
    return MidiTrackHost_FromObject(o);
}

struct ProjMidiFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        dir = kwtest::MakeTempDir("projmidi");
        path = dir + "/midi.trd";
        p = Project_Create();
        q = Project_Create();
        ASSERT_TRUE(p && q);
        Project_SetFileName(p, path.c_str());
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        Project_Destroy(q, FALSE);
    }

    // A MIDI track with two events on the timeline, notes and a sysex in its sequence and
    // every host setting off its default.
    tKWTRACK* MakeMidiTrack() {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_MIDI, -1, "Keys"), S_OK);
        t->pitch = 2.0f;
        t->colourIndex = 6;
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, t, 0, 98304, 0, FALSE), S_OK);
        EXPECT_EQ(Event_Create(&e, p, t, 196608, 49152, 24576, FALSE), S_OK);
        e->pitch = -1.5f;
        MidiTrackHost* h = HostOf(t);
        EXPECT_NE(h, nullptr);
        MidiSeqData* seq = nullptr;
        EXPECT_EQ(MidiSeq_Create(&seq), S_OK);
        MidiSeqTrack* st = nullptr;
        MidiSeq_GetTrack(seq, 1, &st);
        std::strcpy(st->name, "Piano");
        for (DWORD i = 0; i < 8; ++i) {
            KWMIDIEVENT note{};
            note.time = i * 12288;
            note.flags = 1;
            note.message = 0x90 | (60 + i) << 8 | 90u << 16;
            note.duration = 6000;
            LONG at = -1;
            EXPECT_EQ(MidiSeq_InsertEvent(seq, &at, st, &note), S_OK);
        }
        static const BYTE sysex[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
        LongMidiEvent x(3, sysex);
        LONG at = -1;
        EXPECT_EQ(MidiSeq_InsertEvent(seq, &at, st, &x.event()), S_OK);
        MidiTrackHost_SetSequence(h, seq);
        MidiSeq_Release(seq);
        h->readersActive = 0;
        h->soloMask = 0x5;
        h->muteMask = 0x100;
        h->silencedMask = 0xFFFA;
        // The track pitch is every channel's transposition but the drum channel's.
        for (int c = 0; c < 16; ++c) h->transpose[c] = c == 9 ? 0 : 2;
        h->key = 4;
        for (ULONG i = 0; i < 300; ++i) h->playState[i] = static_cast<BYTE>(i + 1);
        return t;
    }

    static void ExpectSameHost(MidiTrackHost* a, MidiTrackHost* b) {
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->readersActive, a->readersActive);
        EXPECT_EQ(b->soloMask, a->soloMask);
        EXPECT_EQ(b->muteMask, a->muteMask);
        EXPECT_EQ(b->silencedMask, a->silencedMask);
        for (int c = 0; c < 16; ++c) EXPECT_EQ(b->transpose[c], a->transpose[c]) << c;
        EXPECT_EQ(b->key, a->key);
        EXPECT_EQ(std::memcmp(b->playState, a->playState, KWMIDIHOST_PLAYSTATE_BYTES), 0);
        ASSERT_TRUE(a->sequence && b->sequence);
        ASSERT_EQ(MidiSeq_GetTrackCount(b->sequence), MidiSeq_GetTrackCount(a->sequence));
        for (LONG i = 0; i < MidiSeq_GetTrackCount(a->sequence); ++i) {
            MidiSeqTrack *x = nullptr, *y = nullptr;
            MidiSeq_GetTrack(a->sequence, i, &x);
            MidiSeq_GetTrack(b->sequence, i, &y);
            EXPECT_STREQ(y->name, x->name);
            EXPECT_EQ(y->channel, x->channel);
            ASSERT_EQ(y->eventCount, x->eventCount);
            for (LONG j = 0; j < x->eventCount; ++j) {
                const KWMIDIEVENT& e = *(*x->events)[j]->event;
                const KWMIDIEVENT& f = *(*y->events)[j]->event;
                EXPECT_EQ(f.time, e.time);
                EXPECT_EQ(f.flags, e.flags);
                EXPECT_EQ(f.message, e.message);
                if (KwMidiEvent_IsLong(e))
                    EXPECT_EQ(std::memcmp(KwMidiEvent_Bytes(&f), KwMidiEvent_Bytes(&e), KwMidiEvent_ByteCount(e)), 0);
                else
                    EXPECT_EQ(f.duration, e.duration);
            }
        }
        EXPECT_EQ(b->sequence->length, a->sequence->length);
        EXPECT_EQ(b->usedMask, 0x1u);
    }

    static void ExpectSameEvents(tKWTRACK* a, tKWTRACK* b) {
        ASSERT_EQ(Track_GetEventCount(b), Track_GetEventCount(a));
        for (LONG i = 0; i < Track_GetEventCount(a); ++i) {
            const tKWEVENT* e = Track_GetEvent(a, i);
            const tKWEVENT* f = Track_GetEvent(b, i);
            EXPECT_EQ(f->start, e->start);
            EXPECT_EQ(f->length, e->length);
            EXPECT_EQ(f->mediaOffset, e->mediaOffset);
            EXPECT_EQ(f->pitch, e->pitch);
            EXPECT_EQ(f->dataType, static_cast<DWORD>(KWPERSIST_EVENTMIDI));
        }
    }

    std::string dir, path;
    tKWPROJECT* p = nullptr;
    tKWPROJECT* q = nullptr;
};

TEST_F(ProjMidiFixture, ProjectFileKeepsMidiTrackData) {
    tKWTRACK* t = MakeMidiTrack();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    const auto first = Slurp(path);
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    EXPECT_EQ(Slurp(path), first);

    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(q), 1);
    tKWTRACK* u = Project_GetTrack(q, 0);
    EXPECT_EQ(u->kind, static_cast<DWORD>(KWTRACK_MIDI));
    EXPECT_STREQ(u->name, "Keys");
    EXPECT_EQ(u->pitch, 2.0f);
    EXPECT_EQ(u->colourIndex, 6u);
    MidiTrackHost* h = HostOf(u);
    ExpectSameHost(HostOf(t), h);
    EXPECT_EQ(h->held, nullptr);  // applied after the file was read
    EXPECT_EQ(h->head.track, u);
    EXPECT_EQ(h->portIndex, 0);
    ExpectSameEvents(t, u);

    // What was read writes the same MIDI records again.
    const std::string again = dir + "/again.trd";
    Project_SetFileName(q, path.c_str());
    ASSERT_EQ(ProjFile_SaveToPath(q, again.c_str(), 0, nullptr), S_OK);
    EXPECT_EQ(Slurp(again).size(), first.size());
}

// Damaged MIDI records in a project file: a size beyond its chunk fails the read; a record of
// another version, or an older list of another kind of chunk, is read over and the track
// keeps its default settings.
TEST_F(ProjMidiFixture, DamagedMidiRecordsInTheFile) {
    MakeMidiTrack();
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    const auto good = Slurp(path);
    const size_t chunk = FindChunk(good, KWPF_MIDIDATA);
    ASSERT_NE(chunk, std::string::npos);
    const size_t record = chunk + 24;
    const std::string damaged = dir + "/damaged.trd";
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        HRESULT hr;
    };
    const Case cases[] = {
        {"record size beyond the chunk", record + 4, 0x7FFFFFF0u, static_cast<HRESULT>(0x8004E008u)},
        {"another record version", record, 401, S_OK},
    };
    for (const Case& c : cases) {
        auto b = good;
        PutLe32(b, c.at, c.value);
        Spit(damaged, b);
        tKWPROJECT* r = Project_Create();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(ProjFile_ReadFromPath(r, damaged.c_str(), nullptr), c.hr) << c.what;
        if (c.hr == S_OK) {
            ASSERT_EQ(Project_GetTrackCount(r), 1);
            MidiTrackHost* h = HostOf(Project_GetTrack(r, 0));
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->key, 127) << c.what;
            EXPECT_EQ(h->sequence, nullptr) << c.what;
            EXPECT_EQ(h->held, nullptr) << c.what;
        }
        Project_Destroy(r, FALSE);
    }

    // The older list: its state is read over; the events still come.
    auto b = good;
    const GUID old = KWPF_MIDIDATA_OLD;
    std::vector<char> id(16);
    for (int i = 0; i < 4; ++i) id[i] = static_cast<char>(old.Data1 >> (8 * i));
    id[4] = static_cast<char>(old.Data2);
    id[5] = static_cast<char>(old.Data2 >> 8);
    id[6] = static_cast<char>(old.Data3);
    id[7] = static_cast<char>(old.Data3 >> 8);
    std::memcpy(&id[8], old.Data4, 8);
    std::memcpy(&b[chunk], id.data(), 16);
    // A port name of 261 characters that need two bytes each does not overrun anything.
    for (size_t i = 0; i < 522; i += 2) {
        b[record + 12 + i] = static_cast<char>(0xE9);
        b[record + 13 + i] = 0;
    }
    Spit(damaged, b);
    tKWPROJECT* r = Project_Create();
    ASSERT_EQ(ProjFile_ReadFromPath(r, damaged.c_str(), nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(r), 1);
    EXPECT_EQ(Track_GetEventCount(Project_GetTrack(r, 0)), 2);
    EXPECT_EQ(HostOf(Project_GetTrack(r, 0))->sequence, nullptr);
    Project_Destroy(r, FALSE);
}

// A MIDI record that fails half-way through is taken out of the file again; the track and
// its events are still saved and the file reads back.
TEST_F(ProjMidiFixture, FailedMidiRecordLeavesAWellFormedFile) {
    tKWTRACK* t = MakeMidiTrack();
    MidiTrackHost* h = HostOf(t);
    const tKWMIDIOBJECTOPS* real = h->head.ops;
    tKWMIDIOBJECTOPS failing = *real;
    failing.persist = [](tKWMIDIOBJECT*, IStream* s, BOOL) -> HRESULT {
        const BYTE junk[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        ULONG n = 0;
        s->Write(junk, sizeof junk, &n);
        return E_FAIL;
    };
    h->head.ops = &failing;
    const HRESULT saved = ProjFile_SaveToPath(p, path.c_str(), 0, nullptr);
    h->head.ops = real;
    ASSERT_EQ(saved, S_OK);
    const auto bytes = Slurp(path);
    EXPECT_EQ(FindChunk(bytes, KWPF_MIDIDATALIST), std::string::npos);
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(q), 1);
    ExpectSameEvents(t, Project_GetTrack(q, 0));
}

TEST_F(ProjMidiFixture, DeepTrackRecordCarriesMidiDataAndEventData) {
    tKWTRACK* t = MakeMidiTrack();
    IStream* s = nullptr;
    ASSERT_EQ(ProjFile_CreateMemStream(nullptr, TRUE, &s), S_OK);
    DWORD written = 0;
    ASSERT_EQ(Project_PersistObject(t, KWPERSIST_TRACK, nullptr, s, TRUE, &written), S_OK);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    DWORD read = 0;
    ASSERT_EQ(Project_CreateObject(KWPERSIST_TRACK, q, nullptr, -1, s, TRUE, &read), S_OK);
    EXPECT_EQ(read, written);
    ASSERT_EQ(Project_GetTrackCount(q), 1);
    tKWTRACK* u = Project_GetTrack(q, 0);
    ExpectSameHost(HostOf(t), HostOf(u));
    ExpectSameEvents(t, u);
    s->Release();
}

TEST_F(ProjMidiFixture, DispatcherMidiRecords) {
    tKWTRACK* t = MakeMidiTrack();
    tKWTRACK* audio = nullptr;
    ASSERT_EQ(Project_CreateTrack(&audio, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    IStream* s = nullptr;
    ASSERT_EQ(ProjFile_CreateMemStream(nullptr, TRUE, &s), S_OK);
    DWORD n = 0;
    // Owners are checked: the MIDI data needs a MIDI track, the event data an event.
    EXPECT_EQ(Project_PersistObject(nullptr, KWPERSIST_MIDITRACK, nullptr, s, FALSE, &n), E_INVALIDARG);
    EXPECT_EQ(Project_PersistObject(nullptr, KWPERSIST_MIDITRACK, audio, s, FALSE, &n), E_INVALIDARG);
    EXPECT_EQ(Project_PersistObject(t, KWPERSIST_EVENTMIDI, nullptr, s, FALSE, &n), E_INVALIDARG);
    ASSERT_EQ(Project_PersistObject(nullptr, KWPERSIST_MIDITRACK, t, s, FALSE, &n), S_OK);
    EXPECT_GT(n, 9210u);
    ASSERT_EQ(Project_PersistObject(Track_GetEvent(t, 0), KWPERSIST_EVENTMIDI, nullptr, s, FALSE, &n), S_OK);
    EXPECT_EQ(n, KWMIDI_EVENTDATA_SIZE);

    tKWTRACK* u = nullptr;
    ASSERT_EQ(Project_CreateTrack(&u, q, KWTRACK_MIDI, -1, "u"), S_OK);
    tKWEVENT* e = nullptr;
    ASSERT_EQ(Event_Create(&e, q, u, 0, 98304, 0, FALSE), S_OK);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    DWORD r = 0;
    EXPECT_EQ(Project_CreateObject(KWPERSIST_MIDITRACK, q, e, 0, s, TRUE, &r), E_INVALIDARG);
    ASSERT_EQ(Project_CreateObject(KWPERSIST_MIDITRACK, q, u, 0, s, TRUE, &r), S_OK);
    ExpectSameHost(HostOf(t), HostOf(u));
    EXPECT_EQ(Project_CreateObject(KWPERSIST_EVENTMIDI, q, u, 0, s, TRUE, &r), E_INVALIDARG);
    ASSERT_EQ(Project_CreateObject(KWPERSIST_EVENTMIDI, q, e, 0, s, TRUE, &r), S_OK);
    EXPECT_EQ(r, KWMIDI_EVENTDATA_SIZE);
    // At the end of the stream there is no event data: older records lack it.
    EXPECT_EQ(Project_CreateObject(KWPERSIST_EVENTMIDI, q, e, 0, s, TRUE, &r), S_FALSE);
    s->Release();
}

// A media of a MIDI file in the project's pool: pooled offline (no MIDI file reader opens it
// here) and given its MIDI stream by hand.
tKWMEDIA* PoolMidiMedia(tKWPROJECT* p, const std::string& path, bool online) {
    tKWMEDIA* m = nullptr;
    EXPECT_TRUE(SUCCEEDED(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, KWPOOL_OPEN_KEEPOFFLINE, nullptr)));
    if (!m) return nullptr;
    EXPECT_EQ(Media_AddStream(m, KWSTREAM_MIDI), S_OK);
    if (online) m->flags &= ~KWMEDIA_OFFLINE;
    return m;
}

TEST_F(ProjMidiFixture, MidiFileTracksTakeNameColourPlaceAndData) {
    for (int i = 0; i < 8; ++i) {
        tKWTRACK* t = nullptr;
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, nullptr), S_OK);
    }
    tKWMEDIA* m = PoolMidiMedia(p, dir + "/songs/Groove 7.mid", true);
    ASSERT_NE(m, nullptr);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_InsertMidiFileTrack(p, m, 3, &t), S_OK);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Project_GetTrack(p, 3), t);
    EXPECT_EQ(t->kind, KWTRACK_MIDI);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_MIDIFILE);
    EXPECT_EQ(t->colourIndex, 1u);  // nine tracks now
    EXPECT_STREQ(Track_GetDisplayName(t), "Groove 7");
    EXPECT_EQ(t->media, m);
    EXPECT_FLOAT_EQ(t->volume, Prefs_Get()->defaultTrackVolume);
    tKWMIDIOBJECT* o = Track_GetMidiObject(t);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->data, Media_GetFirstStreamOfType(m, KWSTREAM_MIDI));
    EXPECT_EQ(o->track, t);
    o->ops->release(o);

    // A position past the end appends; offline media still give a track, reported as such.
    tKWMEDIA* gone = PoolMidiMedia(p, dir + "/gone.mid", false);
    tKWTRACK* u = nullptr;
    EXPECT_EQ(Project_InsertMidiFileTrack(p, gone, 99, &u), static_cast<HRESULT>(0x8004E007u));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(Project_GetTrack(p, Project_GetTrackCount(p) - 1), u);
    EXPECT_EQ(Project_InsertMidiFileTrack(p, nullptr, 0, &u), E_INVALIDARG);
}

TEST_F(ProjMidiFixture, NewMidiTrackWritesAnEmptyMidiFileAndLeavesNoneWhenItFails) {
    p->recordFolder[0] = 0;
    EXPECT_EQ(Project_InsertNewMidiTrack(p), 1);  // no record folder
    KwStrCopyN(p->recordFolder, dir.c_str(), sizeof(p->recordFolder));
    // Without a MIDI file reader no track is made of the new file: the failed insert takes its
    // empty file away again, so a second try gets the same name.
    Media_SetMidiFileReader(nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(FAILED(Project_InsertNewMidiTrack(p)));
        EXPECT_FALSE(std::ifstream(dir + "/New MIDI track 1.mid").good());
    }
    EXPECT_FALSE(std::ifstream(dir + "/New MIDI track 2.mid").good());
    // With the MIDI library's reader the new file becomes a MIDI track holding its two tracks.
    Midi_InstallServices();
    const LONG before = Project_GetTrackCount(p);
    ASSERT_EQ(Project_InsertNewMidiTrack(p), S_OK);
    ASSERT_EQ(Project_GetTrackCount(p), before + 1);
    tKWTRACK* made = Project_GetTrack(p, before);
    EXPECT_EQ(made->kind, KWTRACK_MIDI);
    MidiTrackHost* host = MidiTrackHost_FromObject(static_cast<tKWMIDIOBJECT*>(made->midiObject));
    ASSERT_TRUE(host && host->sequence);
    EXPECT_EQ(MidiSeq_GetTrackCount(host->sequence), 2);
    EXPECT_EQ(host->sequence->length, 98304);
    ASSERT_TRUE(std::ifstream(dir + "/New MIDI track 1.mid").good());
    std::remove((dir + "/New MIDI track 1.mid").c_str());
    // The empty file the insert writes.
    ASSERT_EQ(MidiFile_CreateEmpty((dir + "/New MIDI track 1.mid").c_str()), S_OK);
    const std::vector<char> first = kwtest::Slurp(dir + "/New MIDI track 1.mid");
    const BYTE head[] = {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 2, 0x60, 0};
    std::vector<BYTE> expected(head, head + sizeof head);
    for (int t = 0; t < 2; ++t) {
        const char* name = "New MIDI Track";
        const BYTE track[] = {'M', 'T', 'r', 'k', 0, 0, 0, 24, 0, 0xFF, 0x03, 0x0E};
        expected.insert(expected.end(), track, track + sizeof track);
        expected.insert(expected.end(), name, name + 14);
        expected.insert(expected.end(), {0x86, 0x80, 0x00, 0xFF, 0x2F, 0x00});
    }
    ASSERT_EQ(first.size(), 78u);
    EXPECT_EQ(std::vector<BYTE>(first.begin(), first.end()), expected);
}

}  // namespace
namespace {

// The transposing test plug-in registered as a MIDI plug-in; plug-ins are made on a thread
// that has COM, as the program's UI thread has.
struct ProjMidiPartsFixture : ProjMidiFixture {
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
        ProjMidiFixture::SetUp();
    }
    void TearDown() override {
        ProjMidiFixture::TearDown();
        MidiTranspose_Unregister();
        CoUninitialize();
    }
    // The transposer as an FX plug-in of the track's chain, its shift set to `shift`.
    static void AddTransposer(tKWTRACK* t, LONG shift) {
        MidiTrackHost* h = HostOf(t);
        ASSERT_NE(h, nullptr);
        tKWOMPS_PLUGIN_INFO d{};
        d.clsid = kMidiTransposeClsid;
        d.type = kMidiTransposeType;
        d.kind = KWMIDIPI_FX;
        d.order = -1;
        std::snprintf(d.name, sizeof d.name, "%s", kMidiTransposeName);
        ASSERT_EQ(MidiTrackHost_AddPlugIn(h, &d), S_OK);
        ASSERT_EQ(MidiTrackHost_CapturePlugInStates(h), S_OK);
        MidiPlugInDesc* desc = nullptr;
        ASSERT_EQ(MidiTrackHost_GetPlugIn(h, 0, &desc), S_OK);
        ASSERT_NE(desc->state, nullptr);
        LARGE_INTEGER zero{};
        desc->state->Seek(zero, STREAM_SEEK_SET, nullptr);
        desc->state->Write(&shift, 4, nullptr);
        ASSERT_EQ(MidiTrackHost_RestorePlugInStates(h), S_OK);
    }
    // The shifts of the track's plug-ins, in chain order.
    static std::vector<LONG> Shifts(tKWTRACK* t) {
        std::vector<LONG> out;
        MidiTrackHost* h = HostOf(t);
        if (!h || MidiTrackHost_CapturePlugInStates(h) != S_OK) return out;
        for (LONG i = 0; i < MidiTrackHost_GetPlugInCount(h); ++i) {
            MidiPlugInDesc* d = nullptr;
            LONG v = -999;
            LARGE_INTEGER zero{};
            if (MidiTrackHost_GetPlugIn(h, i, &d) == S_OK && d->state) {
                d->state->Seek(zero, STREAM_SEEK_SET, nullptr);
                d->state->Read(&v, 4, nullptr);
            }
            out.push_back(v);
        }
        return out;
    }
};

}  // namespace

// The track's MIDI object writes its three parts after its data, in the order 0, 2, 3, each
// list with one part chunk; the reopened track makes its plug-in again with its state.
TEST_F(ProjMidiPartsFixture, ThePlugInChainsAreTheTracksMidiParts) {
    tKWTRACK* t = MakeMidiTrack();
    ASSERT_NO_FATAL_FAILURE(AddTransposer(t, 5));
    ASSERT_EQ(Shifts(t), std::vector<LONG>{5});
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    const auto bytes = Slurp(path);
    const size_t data = FindChunk(bytes, KWPF_MIDIDATALIST), part0 = FindChunk(bytes, KWPF_MIDIPART0),
                 part2 = FindChunk(bytes, KWPF_MIDIPART2), part3 = FindChunk(bytes, KWPF_MIDIPART3),
                 events = FindChunk(bytes, KWPF_EVENTLIST);
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(part0, std::string::npos);
    ASSERT_NE(part2, std::string::npos);
    ASSERT_NE(part3, std::string::npos);
    EXPECT_LT(data, part0);
    EXPECT_LT(part0, part2);
    EXPECT_LT(part2, part3);
    EXPECT_LT(part3, events) << "the parts come before the events";
    // Each part list holds one part chunk right after its type.
    BYTE id[16];
    kwbytes::GuidToBytes(KWPF_MIDIPART, id);
    for (const size_t at : {part0, part2, part3}) EXPECT_EQ(std::memcmp(&bytes[at + 16], id, 16), 0) << at;

    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(q), 1);
    tKWTRACK* u = Project_GetTrack(q, 0);
    EXPECT_EQ(Shifts(u), std::vector<LONG>{5});
    ExpectSameHost(HostOf(t), HostOf(u));
    ExpectSameEvents(t, u);
    EXPECT_EQ(HostOf(u)->plugins->pending.size(), 0u);
}

// A part that cannot be loaded (another chain version, counts beyond its chunk, a plug-in no
// longer registered) costs the track its plug-ins, not the project: the track comes with its
// data and events, and a refused part is named in the error details.
TEST_F(ProjMidiPartsFixture, APartThatCannotBeLoadedLeavesTheTrackWithoutItsPlugIns) {
    tKWTRACK* t = MakeMidiTrack();
    ASSERT_NO_FATAL_FAILURE(AddTransposer(t, 5));
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    const auto good = Slurp(path);
    const size_t list = FindChunk(good, KWPF_MIDIPART2);
    ASSERT_NE(list, std::string::npos);
    const size_t record = list + 16 + 24;  // after the list's type and the chunk's header
    const std::string damaged = dir + "/damaged.trd";
    struct Case {
        const char* what;
        size_t at;  // 0: the file as saved
        uint32_t value;
        bool registered;
        bool reported;
    };
    const Case cases[] = {
        {"another chain version", record, 7, true, true},
        {"more records than the chunk holds", record + 8, 0x00FFFFFFu, true, true},
        {"a byte count beyond the chunk", record + 4, 0x7FFFFFF0u, true, true},
        {"the plug-in is no longer registered", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = good;
        if (c.at) PutLe32(b, c.at, c.value);
        Spit(damaged, b);
        if (!c.registered) MidiTranspose_Unregister();
        KwErrorHandler_DetailsInit();
        tKWPROJECT* r = Project_Create();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(ProjFile_ReadFromPath(r, damaged.c_str(), nullptr), S_OK);
        ASSERT_EQ(Project_GetTrackCount(r), 1);
        tKWTRACK* u = Project_GetTrack(r, 0);
        EXPECT_EQ(MidiTrackHost_GetPlugInCount(HostOf(u)), 0);
        ExpectSameHost(HostOf(t), HostOf(u));
        ExpectSameEvents(t, u);
        const std::string details = KwErrorHandler_Details().text;
        EXPECT_EQ(details.find("The MIDI plug-ins of track #1 could not be loaded.") != std::string::npos, c.reported)
            << details;
        Project_Destroy(r, FALSE);
        if (!c.registered) {
            ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
        }
    }
}
