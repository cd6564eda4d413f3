// Loop information, stretch marker block, stretch marker and beat point records: their exact
// bytes, deep round trips through the records and through a project file, cuts at every byte,
// hostile counts, the dispatchers' owners, and markers travelling with loop tracks only.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/project/files/looprecords.h"
#include "app/project/files/persist.h"
#include "app/project/files/projformat.h"
#include "app/project/files/projreader.h"
#include "app/project/files/projwriter.h"
#include "app/project/files/tests/filestest.h"
#include "app/project/files/trackrecords.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/render/stretchmarkers.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwlist.h"
#include "testing/testenv.h"

namespace {

using Mem = kwtest::MemStream;


// Little-endian bytes written the way the layouts list them.
struct Bytes {
    std::vector<BYTE> b;
    Bytes& U32(uint32_t v) {
        kwbytes::AppendLE32(b, v);
        return *this;
    }
    // The low half goes first, so the two 32-bit writes together form one little-endian 64-bit
    // value: 0x123456789 becomes 89 67 45 23 01 00 00 00.
    Bytes& U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
    Bytes& F32(float f) {
        uint32_t v;
        // Copies the bit pattern instead of converting the value, so 96.5f is written as
        // 0x42C10000 and not as the integer 96.
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
};

// The third marker has a position that needs more than 32 bits and a negative second position, so
// a field cut to 32 bits or read without its sign shows up in the comparisons.
const StretchMarker kMarkers[] = {{0, 2, 0, 2}, {22050, 2, 22040, 7}, {0x123456789ll, 2, -5, 1}};
const BeatPoint kBeats[] = {{0, 0.0f}, {11025, 2.5f}, {22050, 10.0f}};

// Expects a set that has no marker list yet: the list is created straight into set->markers and
// nothing here frees an older one. A failed ASSERT leaves this helper only, and the calling test
// goes on.
void FillMarkers(tKWSTRETCHMARKERS* set) {
    set->paramA = 25;
    set->paramB = 10;
    set->stretchMode = 3;
    set->sensitivity = 40;
    set->gridResolution = 5;
    ASSERT_EQ(KwList_CreateExZ(&set->markers, sizeof(StretchMarker), 0, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0),
              S_OK);
    for (const StretchMarker& m : kMarkers) ASSERT_EQ(LoopList_Append(set->markers, &m), S_OK);
    // No list is created here for the beat points. The call is given the whole set and makes the
    // second list itself, as the tests that add a beat point to a fresh track rely on.
    for (const BeatPoint& b : kBeats) ASSERT_EQ(Stretch_AddBeatPoint(set, b.position, b.strength), S_OK);
}

// Gives the fields values that differ from one another, so two fields swapped in the record can't
// compare equal. It overwrites the flags whole, so bits a test wants to add have to be set after
// this call.
void FillHead(tKWLOOPCHUNK* c) {
    c->flags = KWLOOP_ROOTNOTE | 0x100;  // a loop; an unknown bit kept as it stands
    c->rootNote = 57;
    c->reservedWord = 0x8000;
    c->reserved = 0.5f;
    c->beats = 8;
    c->beatsPerMeasure = 6;
    c->beatUnit = 8;
    c->tempo = 96.5f;
}

// The deep form of the loop information above, byte by byte.
std::vector<BYTE> ExpectedDeep() {
    // The parts are a 32-byte head, a 28-byte block, a count with three 32-byte markers, and a
    // count with three 12-byte beat points: 32 + 28 + 4 + 96 + 4 + 36 = 200 bytes.
    Bytes e;
    // Two pairs of 16-bit fields share a word, the first of each pair in the low half: root note
    // 57 with reserved word 0x8000 gives 0x80000039, and 6 beats with unit 8 give 0x00080006.
    e.U32(32).U32(0).U32(KWLOOP_ROOTNOTE | 0x100).U32(57 | 0x80000000u).F32(0.5f).U32(8).U32(6 | 8u << 16).F32(96.5f);
    e.U32(28).U32(0).U32(25).U32(10).U32(3).U32(40).U32(5);
    e.U32(3);
    // The second position is stored in 32 bits, so -5 is expected as 0xFFFFFFFB, while the first
    // position takes the full 64 bits.
    for (const StretchMarker& m : kMarkers)
        e.U32(32).U32(0).U64(uint64_t(m.position)).U32(m.word).U32(uint32_t(m.position2)).U32(m.kind).U32(0);
    e.U32(3);
    for (const BeatPoint& b : kBeats) e.U32(12).U32(uint32_t(b.position)).F32(b.strength);
    return e.b;
}

void ExpectSameMarkers(const tKWSTRETCHMARKERS& a, const tKWSTRETCHMARKERS& b) {
    EXPECT_EQ(a.paramA, b.paramA);
    EXPECT_EQ(a.paramB, b.paramB);
    EXPECT_EQ(a.stretchMode, b.stretchMode);
    EXPECT_EQ(a.sensitivity, b.sensitivity);
    EXPECT_EQ(a.gridResolution, b.gridResolution);
    // A list that was never created counts as empty, so a set without lists equals one whose lists
    // hold nothing. The counts are asserted before the loop, which keeps it from indexing past the
    // shorter list.
    const LONG na = a.markers ? a.markers->nItems : 0, nb = b.markers ? b.markers->nItems : 0;
    ASSERT_EQ(na, nb);
    for (LONG i = 0; i < na; ++i) {
        const StretchMarker* x = LoopList_At<StretchMarker>(a.markers, i);
        const StretchMarker* y = LoopList_At<StretchMarker>(b.markers, i);
        EXPECT_EQ(x->position, y->position) << i;
        EXPECT_EQ(x->word, y->word) << i;
        EXPECT_EQ(x->position2, y->position2) << i;
        EXPECT_EQ(x->kind, y->kind) << i;
    }
    const LONG ba = a.beatPoints ? a.beatPoints->nItems : 0, bb = b.beatPoints ? b.beatPoints->nItems : 0;
    ASSERT_EQ(ba, bb);
    for (LONG i = 0; i < ba; ++i) {
        EXPECT_EQ(LoopList_At<BeatPoint>(a.beatPoints, i)->position, LoopList_At<BeatPoint>(b.beatPoints, i)->position);
        EXPECT_EQ(LoopList_At<BeatPoint>(a.beatPoints, i)->strength, LoopList_At<BeatPoint>(b.beatPoints, i)->strength);
    }
}

std::vector<BYTE> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks at every byte offset, not just aligned ones, and compares with the GUID in its stored byte
// form. Writing the bound as i + 16 <= size keeps it right for files shorter than 16 bytes, where
// size - 16 would wrap around.
int Occurrences(const std::vector<BYTE>& file, const GUID& id) {
    KwRecord<16> g;
    g.Guid(0, id);
    int n = 0;
    for (size_t i = 0; i + 16 <= file.size(); ++i) n += std::memcmp(file.data() + i, g.b, 16) == 0;
    return n;
}

LONG Count(const tKWLIST* l) {
    return l ? l->nItems : 0;
}

struct LoopFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        // Just the test that reads a project file creates the second project, so it may still be
        // null here.
        if (q) Project_Destroy(q, FALSE);
        Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
    }
    // Adds a track at the end of the project, with the loop head filled in and, if asked, with
    // markers. Markers are given to any track type, because several tests need a one-shot or
    // beat-mapped track that holds some and must not save them.
    tKWTRACK* AddTrack(const char* name, DWORD type, bool withMarkers) {
        tKWTRACK* t = nullptr;
        // EXPECT is used because gtest's ASSERT macros can't be used in a function that returns a
        // value.
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name), S_OK);
        t->trackType = type;
        FillHead(&t->loopInfo.chunk);
        // These setters have to follow FillHead, which assigns the flags whole and would wipe out
        // whatever the setters changed there.
        if (type == KWTRACKTYPE_ONESHOT) LoopInfo_SetOneShot(&t->loopInfo.chunk);
        if (type == KWTRACKTYPE_BEATMAPPED) LoopInfo_SetBeatmapped(&t->loopInfo.chunk);
        if (withMarkers) FillMarkers(&t->loopInfo.markers);
        return t;
    }
    tKWPROJECT* p = nullptr;
    tKWPROJECT* q = nullptr;
};

TEST_F(LoopFixture, RecordsHaveTheirExactBytes) {
    tKWTRACK* t = AddTrack("loop", KWTRACKTYPE_LOOP, true);
    Mem deep;
    DWORD n = 0;
    ASSERT_EQ(Project_PersistObject(&t->loopInfo, KWPERSIST_LOOPINFO, nullptr, deep.s, TRUE, &n), S_OK);
    const std::vector<BYTE> expected = ExpectedDeep();
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(deep.Bytes(), expected);

    // Shallow forms, and the single records, are the same bytes cut out of the deep form.
    struct Case {
        DWORD code;
        void* object;
        // Offsets are into the 200 expected bytes. The second marker starts after head and block
        // (60), the count (4) and the first marker (32), so it covers bytes 96 to 127; the last
        // beat point is the final 12 bytes, from 188.
        size_t from, size;
    } cases[] = {
        {KWPERSIST_LOOPINFO, &t->loopInfo, 0, 32},
        {KWPERSIST_STRETCHBLOCK, &t->loopInfo.markers, 32, 28},
        {KWPERSIST_STRETCHMARKER, LoopList_At<StretchMarker>(t->loopInfo.markers.markers, 1), 60 + 4 + 32, 32},
        {KWPERSIST_STRETCHMARKER2, LoopList_At<BeatPoint>(t->loopInfo.markers.beatPoints, 2), expected.size() - 12, 12},
    };
    for (const Case& c : cases) {
        Mem m;
        // Persisting with FALSE must leave out the counts and the entries: the loop information
        // stops after 32 bytes and the block after 28.
        ASSERT_EQ(Project_PersistObject(c.object, c.code, nullptr, m.s, FALSE, &n), S_OK) << c.code;
        EXPECT_EQ(m.Bytes(),
                  std::vector<BYTE>(expected.begin() + long(c.from), expected.begin() + long(c.from + c.size)))
            << c.code;
    }
}

TEST_F(LoopFixture, DeepRecordsRoundTripIntoAnotherTrack) {
    tKWTRACK* t = AddTrack("loop", KWTRACKTYPE_LOOP, true);
    tKWTRACK* u = AddTrack("other", KWTRACKTYPE_LOOP, false);
    // Markers the target held before are replaced, not added to.
    ASSERT_EQ(Stretch_AddBeatPoint(&u->loopInfo.markers, 99, 1.0f), S_OK);
    Mem m;
    DWORD written = 0, read = 0;
    ASSERT_EQ(Project_PersistObject(&t->loopInfo, KWPERSIST_LOOPINFO, nullptr, m.s, TRUE, &written), S_OK);
    m.Rewind();
    // Taken before the read, which is expected to give the loop a new number.
    const DWORD idBefore = u->loopInfo.id;
    ASSERT_EQ(Project_CreateObject(KWPERSIST_LOOPINFO, p, u, 0, m.s, TRUE, &read), S_OK);
    EXPECT_EQ(read, written);
    // Compares the whole head, so the unknown flag bit 0x100 and the reserved fields have to
    // survive as well.
    EXPECT_EQ(std::memcmp(&u->loopInfo.chunk, &t->loopInfo.chunk, sizeof(tKWLOOPCHUNK)), 0);
    EXPECT_NE(u->loopInfo.id, idBefore);  // a new number for the loop read
    // The target held one beat point at 99 before. Had the read added to that list, it would now
    // have four entries against three in the source.
    ExpectSameMarkers(u->loopInfo.markers, t->loopInfo.markers);

    // Shallow: the head only; the lists the target has stay.
    Mem s;
    ASSERT_EQ(Project_PersistObject(&t->loopInfo, KWPERSIST_LOOPINFO, nullptr, s.s, FALSE, &written), S_OK);
    EXPECT_EQ(written, 32u);
    s.Rewind();
    ASSERT_EQ(Project_CreateObject(KWPERSIST_LOOPINFO, p, u, 0, s.s, FALSE, &read), S_OK);
    EXPECT_EQ(read, 32u);
    EXPECT_EQ(Count(u->loopInfo.markers.markers), 3);
}

TEST_F(LoopFixture, EveryCutOfADeepRecordIsAShortRead) {
    const std::vector<BYTE> whole = ExpectedDeep();
    tKWTRACK* u = AddTrack("target", KWTRACKTYPE_LOOP, false);
    // The same target takes all 200 cuts in turn, so a failed read must leave it fit for the next
    // one. A cut at 100, for example, holds the head, the block, the marker count and one whole
    // marker, then 4 bytes of the second.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        Mem m;
        m.Put(std::vector<BYTE>(whole.begin(), whole.begin() + long(cut)));
        m.Rewind();
        EXPECT_EQ(LoopInfo_CreateFromStream(m.s, &u->loopInfo, TRUE), KWERR_READFAILED) << cut;
        // Whatever was read stays whole: entries are appended complete or not at all.
        EXPECT_LE(Count(u->loopInfo.markers.markers), 3) << cut;
        EXPECT_LE(Count(u->loopInfo.markers.beatPoints), 3) << cut;
    }
    Mem m;
    m.Put(whole);
    m.Rewind();
    // The complete record is read into the target that went through the failed reads, and must
    // leave exactly three entries in each list, with no leftovers.
    EXPECT_EQ(LoopInfo_CreateFromStream(m.s, &u->loopInfo, TRUE), S_OK);
    EXPECT_EQ(Count(u->loopInfo.markers.markers), 3);
    EXPECT_EQ(Count(u->loopInfo.markers.beatPoints), 3);
}

TEST_F(LoopFixture, HostileCountsFailBeforeAnythingGrows) {
    tKWTRACK* u = AddTrack("target", KWTRACKTYPE_LOOP, false);
    const Bytes block = Bytes().U32(28).U32(0).U32(1).U32(2).U32(3).U32(4).U32(5);
    struct Case {
        const char* what;
        // What follows the 28-byte block. The counts also catch 32-bit multiplication: 0x40000000
        // beat points of 12 bytes come to 0x300000000, whose low 32 bits are 0, so a truncated
        // product would seem to fit in the bytes left.
        std::vector<BYTE> tail;
    } cases[] = {
        {"huge marker count", Bytes().U32(0xFFFFFFFFu).U32(32).b},
        {"marker count one past the bytes", Bytes().U32(2).U32(32).U32(0).U64(1).U32(2).U32(1).U32(3).U32(0).b},
        {"huge beat count", Bytes().U32(0).U32(0x40000000u).U32(12).U32(1).F32(1.0f).b},
    };
    for (const Case& c : cases) {
        // Drops what the previous case left behind, so the limits below speak for one case alone.
        Stretch_FreeMarkerLists(&u->loopInfo.markers);
        Mem m;
        m.Put(block.b);
        m.Put(c.tail);
        m.Rewind();
        EXPECT_EQ(StretchMarkers_Create(m.s, &u->loopInfo.markers, TRUE), KWERR_READFAILED) << c.what;
        // One entry is allowed because the second case holds one whole 32-byte marker, which a
        // reader may append before it runs out of bytes.
        EXPECT_LE(Count(u->loopInfo.markers.markers), 1) << c.what;
        EXPECT_EQ(Count(u->loopInfo.markers.beatPoints), 0) << c.what;
        // The list is used without a null check, so the reader must have created it even where it
        // refuses the count. The small allocation shows that the claimed count was not used to
        // size it.
        EXPECT_LE(u->loopInfo.markers.markers->nAllocated, 16) << c.what;
    }
}

TEST_F(LoopFixture, DispatchersNeedATrackAndAppendSingleEntries) {
    tKWTRACK* t = AddTrack("loop", KWTRACKTYPE_LOOP, false);
    Mem m;
    // Two records stand back to back, a 32-byte marker and a 12-byte beat point, for the two reads
    // at the end of the test.
    m.Put(Bytes().U32(32).U32(0).U64(480).U32(2).U32(470).U32(9).U32(0).b);
    m.Put(Bytes().U32(12).U32(240).F32(3.0f).b);
    tKWEVENT ev{};
    ev.typeCode = KWTYPE_EVENT;
    for (DWORD code : {KWPERSIST_LOOPINFO, KWPERSIST_STRETCHBLOCK, KWPERSIST_STRETCHMARKER, KWPERSIST_STRETCHMARKER2}) {
        m.Rewind();
        // Starts at 1 so that the 0 expected below must have been written by the refused call.
        DWORD read = 1;
        EXPECT_EQ(Project_CreateObject(code, p, nullptr, 0, m.s, FALSE, &read), E_INVALIDARG) << code;
        // An event is a valid object of the wrong type. Its type code is the one field set, so the
        // refusal has to come from the owner's type.
        EXPECT_EQ(Project_CreateObject(code, p, &ev, 0, m.s, FALSE, &read), E_INVALIDARG) << code;
        EXPECT_EQ(read, 0u) << code;
    }
    m.Rewind();
    DWORD read = 0;
    ASSERT_EQ(Project_CreateObject(KWPERSIST_STRETCHMARKER, p, t, -1, m.s, FALSE, &read), S_OK);
    EXPECT_EQ(read, 32u);
    // The stream is not rewound between the two reads, so this one works only if the marker read
    // consumed exactly its 32 bytes.
    ASSERT_EQ(Project_CreateObject(KWPERSIST_STRETCHMARKER2, p, t, -1, m.s, FALSE, &read), S_OK);
    EXPECT_EQ(read, 12u);
    ASSERT_EQ(Count(t->loopInfo.markers.markers), 1);
    const StretchMarker* mk = LoopList_At<StretchMarker>(t->loopInfo.markers.markers, 0);
    EXPECT_EQ(mk->position, 480);
    EXPECT_EQ(mk->position2, 470);
    EXPECT_EQ(mk->kind, 9u);
    ASSERT_EQ(Count(t->loopInfo.markers.beatPoints), 1);
    EXPECT_EQ(LoopList_At<BeatPoint>(t->loopInfo.markers.beatPoints, 0)->position, 240);
    EXPECT_EQ(LoopList_At<BeatPoint>(t->loopInfo.markers.beatPoints, 0)->strength, 3.0f);
}

// The deep track record: markers only for loop tracks, and the records behind them (events)
// read back in place, also for a loop whose tempo was changed (head bits that also mark
// beat-mapped files).
TEST_F(LoopFixture, TrackRecordsCarryMarkersForLoopTracksOnly) {
    struct Case {
        const char* name;
        DWORD type;
        DWORD extraFlags;
        bool markersTravel;
    } cases[] = {
        {"loop", KWTRACKTYPE_LOOP, 0, true},
        {"loop, tempo changed", KWTRACKTYPE_LOOP, KWLOOP_TEMPOCHANGED, true},
        {"one-shot", KWTRACKTYPE_ONESHOT, 0, false},
        {"beat-mapped", KWTRACKTYPE_BEATMAPPED, 0, false},
    };
    for (const Case& c : cases) {
        tKWTRACK* t = AddTrack(c.name, c.type, true);
        // Added after AddTrack, because FillHead assigns the flags and would drop the extra bit.
        t->loopInfo.chunk.flags |= c.extraFlags;
        // The event's record comes after the markers in the deep track record. If the reader
        // misjudged whether markers are present, it would read the event from the wrong place.
        ASSERT_EQ(Event_Create(nullptr, p, t, 24576, 24576, 0, FALSE), S_OK);
        Mem m;
        DWORD written = 0, read = 0;
        ASSERT_EQ(Project_PersistObject(t, KWPERSIST_TRACK, nullptr, m.s, TRUE, &written), S_OK) << c.name;
        m.Rewind();
        // The new track is appended, so the count before the read is also its index afterwards.
        const LONG before = Project_GetTrackCount(p);
        ASSERT_EQ(Project_CreateObject(KWPERSIST_TRACK, p, nullptr, -1, m.s, TRUE, &read), S_OK) << c.name;
        EXPECT_EQ(read, written) << c.name;
        ASSERT_EQ(Project_GetTrackCount(p), before + 1);
        tKWTRACK* u = Project_GetTrack(p, before);
        EXPECT_EQ(u->loopInfo.chunk.flags, t->loopInfo.chunk.flags) << c.name;
        ASSERT_EQ(Track_GetEventCount(u), 1) << c.name;
        EXPECT_EQ(Track_GetEvent(u, 0)->start, 24576) << c.name;
        if (c.markersTravel) {
            ExpectSameMarkers(u->loopInfo.markers, t->loopInfo.markers);
        } else {
            EXPECT_EQ(Count(u->loopInfo.markers.markers), 0) << c.name;
            EXPECT_EQ(Count(u->loopInfo.markers.beatPoints), 0) << c.name;
        }
        // Tracks of the other types get their lists freed by hand here, while loop tracks leave
        // theirs to the project's teardown.
        if (t->trackType != KWTRACKTYPE_LOOP) Stretch_FreeMarkerLists(&t->loopInfo.markers);
    }
}

TEST_F(LoopFixture, ProjectFileCarriesLoopTrackMarkers) {
    tKWTRACK* loop = AddTrack("loop", KWTRACKTYPE_LOOP, true);
    tKWTRACK* oneShot = AddTrack("one-shot", KWTRACKTYPE_ONESHOT, true);
    // Beat points without markers are not written: the second list follows the first only.
    tKWTRACK* beatsOnly = AddTrack("beats only", KWTRACKTYPE_LOOP, false);
    // A value other than 0 makes the block recognisable after the read, since a track whose block
    // was not written comes back with 0.
    beatsOnly->loopInfo.markers.stretchMode = 2;
    ASSERT_EQ(Stretch_AddBeatPoint(&beatsOnly->loopInfo.markers, 100, 4.0f), S_OK);

    const std::string dir = kwtest::MakeTempDir("loopfile");
    const std::string path = dir + "/song.trd";
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    // Each GUID stands twice per list written (list type and chunk id, or list type alone for
    // the marker lists, whose chunks have ids of their own).
    const std::vector<BYTE> file = Slurp(path);
    // Each of the two loop tracks contributes the GUID once as list type and once as chunk id. The
    // one-shot track would raise this to 6.
    EXPECT_EQ(Occurrences(file, KWPF_STRETCHBLOCK), 4);  // two loop tracks, not the one-shot
    // One list, because the track with beat points alone has no first list, and so gets no second
    // one either.
    EXPECT_EQ(Occurrences(file, KWPF_STRETCHMARKERS), 1);
    EXPECT_EQ(Occurrences(file, KWPF_STRETCHMARKER), 3);
    EXPECT_EQ(Occurrences(file, KWPF_STRETCHMARKERS2), 1);
    EXPECT_EQ(Occurrences(file, KWPF_STRETCHMARKER2), 3);
    q = Project_Create();
    ASSERT_NE(q, nullptr);
    tKWLOADJOB job{};
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), &job), S_OK);
    ASSERT_EQ(Project_GetTrackCount(q), 3);

    tKWTRACK* a = Project_GetTrack(q, 0);
    EXPECT_EQ(a->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(std::memcmp(&a->loopInfo.chunk, &loop->loopInfo.chunk, sizeof(tKWLOOPCHUNK)), 0);
    ExpectSameMarkers(a->loopInfo.markers, loop->loopInfo.markers);

    tKWTRACK* b = Project_GetTrack(q, 1);
    EXPECT_EQ(b->trackType, KWTRACKTYPE_ONESHOT);
    EXPECT_EQ(Count(b->loopInfo.markers.markers), 0);
    EXPECT_EQ(Count(b->loopInfo.markers.beatPoints), 0);
    EXPECT_EQ(b->loopInfo.markers.stretchMode, 0u);  // no block was written for it

    tKWTRACK* c = Project_GetTrack(q, 2);
    EXPECT_EQ(c->loopInfo.markers.stretchMode, 2u);  // the block itself is written
    EXPECT_EQ(Count(c->loopInfo.markers.markers), 0);
    EXPECT_EQ(Count(c->loopInfo.markers.beatPoints), 0);
    // Markers a one-shot track holds are no part of the file; they stay its own to free.
    Stretch_FreeMarkerLists(&oneShot->loopInfo.markers);
}

}  // namespace
