// The persisted records and the stream they go through: the windowed file stream, string
// fields, listed and unlisted record sizes, header versions, tempo records, the dispatchers'
// owner checks, and media paths written on another system found beside the project.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/project/files/tests/filestest.h"
#include "app/project/files/filestream.h"
#include "app/project/files/mediaref.h"
#include "app/project/files/persist.h"
#include "app/project/files/projrecords.h"
#include "app/project/files/trackrecords.h"
#include "app/project/media/media.h"
#include "app/project/model/event.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "testing/testenv.h"

namespace {

using Mem = kwtest::MemStream;


// Builds the raw bytes of a stored record: the size goes into the first four bytes, every other
// byte is zero, and each pair writes one 32-bit word at a byte offset. KwRecord does the encoding,
// so the words get the same byte layout as the fuller records below. Offsets are not checked, so
// offset + 4 must stay within the size. Record(20, {{8, 600000}}) gives 20 bytes holding 20 at 0
// and 600000 at 8.
std::vector<BYTE> Record(DWORD size, std::initializer_list<std::pair<size_t, DWORD>> words) {
    std::vector<BYTE> b(size, 0);
    KwRecord<4> w;
    w.I32(0, size);
    std::memcpy(b.data(), w.b, 4);
    for (auto [at, v] : words) {
        w.I32(0, v);
        std::memcpy(b.data() + at, w.b, 4);
    }
    return b;
}

// Gives each test a fresh project. The preferences are reset before the project is made, because
// several tests compare loaded values with those in Prefs_Get(). The project is destroyed before
// the global media pool.
struct RecordsFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
    }
    tKWPROJECT* p = nullptr;
};

// Walks one stream through a fixed window, a write that widens it, a second window at another
// base, and the state after destruction. Each step starts from the position the step before left,
// so the order of the calls matters.
TEST(FileStream, WindowBoundsReadsSeeksAndGrowsWithWrites) {
    const std::string path = kwtest::MakeTempDir("fstream") + "/f.bin";
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<BYTE> bytes(100);
    // Each byte holds its own file offset, so the first byte read tells where in the file the
    // window begins.
    for (int i = 0; i < 100; ++i) bytes[i] = BYTE(i);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(f, bytes.data(), 100, &put, nullptr));
    CKwFileStream s(f);
    void* none = nullptr;
    // The stream answers no interface query, not even for IStream, so code handed one has to use
    // the pointer it was given.
    EXPECT_EQ(s.QueryInterface(IID_IStream, &none), E_NOTIMPL);
    // The window covers file bytes 40 to 59. While it is set a further window is refused, even one
    // inside the file, and the reads below show that the refusal left the first one in place.
    ASSERT_EQ(ProjFile_FileStreamSetWindow(&s, TRUE, FALSE, 40, 20), S_OK);
    EXPECT_EQ(ProjFile_FileStreamSetWindow(&s, TRUE, FALSE, 0, 10), E_INVALIDARG);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    ASSERT_EQ(s.Seek(zero, STREAM_SEEK_SET, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 0u);
    BYTE got[28] = {};
    ULONG n = 0;
    // Asking for 28 bytes of a 20-byte window is a short read, not an error: S_FALSE with a count
    // of 20. The position is then 20, the window end, which the relative seek and the write below
    // count on.
    EXPECT_EQ(s.Read(got, 28, &n), S_FALSE);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(got[0], 40);
    LARGE_INTEGER far{};
    // Offset 20 is the window end, so 21 is the first one refused. The relative seek starts from
    // 20, and 20 - 21 = -1 falls before the window start. Neither refused seek moves the position,
    // or the following write would not end at 28.
    far.QuadPart = 21;
    EXPECT_EQ(s.Seek(far, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    far.QuadPart = -21;
    EXPECT_EQ(s.Seek(far, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
    // Writing 8 bytes at the window end makes the window 28 bytes.
    EXPECT_EQ(s.Write(got, 8, &n), S_OK);
    EXPECT_EQ(s.windowSize_, 28);
    // The window is given up before the next is set, since setting one over another was refused
    // above.
    ASSERT_EQ(ProjFile_FileStreamSetWindow(&s, FALSE, FALSE, 0, 0), S_OK);
    ASSERT_EQ(ProjFile_FileStreamSetWindow(&s, FALSE, TRUE, 50, 0), S_OK);
    ASSERT_EQ(s.Seek(zero, STREAM_SEEK_SET, &at), S_OK);
    // File bytes 40 to 49 exist, but positions count from the window base of 50, so going back 10
    // from position 0 is refused instead of reaching them.
    far.QuadPart = -10;
    EXPECT_EQ(s.Seek(far, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
    // The stream object lives on the stack and outlives this call, so it can still be asked to
    // read and has to answer with an error. The test closes the file handle itself.
    ProjFile_FileStreamDestroy(&s);
    EXPECT_EQ(s.Read(got, 1, &n), STG_E_READFAULT);
    CloseHandle(f);
}

// Writes two string fields and a marker one after the other, then reads them back in the same
// order with the same field sizes. The fields carry no length of their own here, so a reader given
// a wrong size would lose its place.
TEST(StreamIo, WideStringFieldsRoundTripAndLongFieldsAreCut) {
    Mem m;
    const char* text = "Caf\xC3\xA9 loop";
    // The field size comes from the UTF-8 byte count, not the number of characters. The text has 9
    // characters in 10 bytes, so the field is 2 * (10 + 1) = 22 bytes, where the UTF-16 text and
    // its terminator need 20. The count can leave room over but not fall short for such text.
    const DWORD bytes = ProjFile_WideFieldBytes(text);
    EXPECT_EQ(bytes, 2 * (std::strlen(text) + 1));
    ASSERT_EQ(ProjFile_WriteWideString(m.s, text, bytes), S_OK);
    std::string longText(299, 'x');
    ASSERT_EQ(ProjFile_WriteWideString(m.s, longText.c_str(), 600), S_OK);
    ASSERT_EQ(ProjFile_WriteAll(m.s, "END!", 4), S_OK);
    m.Rewind();
    char back[KW_NAME_MAX];
    ASSERT_EQ(ProjFile_ReadWideString(m.s, back, KW_NAME_MAX, bytes), S_OK);
    EXPECT_STREQ(back, text);
    // The buffer takes 259 of the 299 characters, yet all 600 bytes of the field must be consumed.
    // The marker read next would otherwise return the rest of the x's.
    ASSERT_EQ(ProjFile_ReadWideString(m.s, back, KW_NAME_MAX, 600), S_OK);
    EXPECT_EQ(std::strlen(back), 259u);
    char tail[5] = {};
    ASSERT_EQ(ProjFile_ReadAll(m.s, tail, 4), S_OK);
    EXPECT_STREQ(tail, "END!");
}

// Size and version are judged together. A listed size is applied when its version is new enough,
// while an unlisted size is an error only when the version is also newer. With the current version
// an unlisted size succeeds, sets the older flag and leaves the project as it was.
TEST_F(RecordsFixture, HeaderSizesAndVersions) {
    struct Case {
        const char* name;
        DWORD size;
        DWORD version;
        HRESULT expect;
        BOOL older;
        bool applied;
    } cases[] = {
        {"newest", 112, 0x00010004, S_OK, FALSE, true},
        {"older version, newest size", 112, 0x00010002, S_OK, TRUE, true},
        {"80-byte form", 80, 0x00010004, S_OK, FALSE, true},
        {"too old", 112, 0x0000FFFF, KWERR_UNSUPPORTED, TRUE, false},
        {"unknown size, newer", 120, 0x00010005, KWERR_NEWERVERSION, TRUE, false},
        {"unknown size, same version", 120, 0x00010004, S_OK, TRUE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mem m;
        std::vector<BYTE> rec = Record(c.size, {{4, c.version}, {64, 99}, {72, 5}});
        m.Put(rec);
        m.Rewind();
        p->nextObjectId = 1;
        p->selectionEnd = 7;
        // The value 2 is neither TRUE nor FALSE, so the comparison below also proves that the flag
        // is written when the call fails.
        BOOL older = 2;
        EXPECT_EQ(Project_CreateHeader(m.s, FALSE, p, &older), c.expect);
        EXPECT_EQ(older, c.older);
        // Offset 64 holds the next object id. A load that applied the record turns the 1 set above
        // into 99; one that only succeeded leaves the 1.
        if (SUCCEEDED(c.expect)) {
            EXPECT_EQ(p->nextObjectId, c.applied ? 99 : 1);
        }
        // The short form does not bring these settings, so the load fills them with defaults. The
        // selection end of 7 set above must not survive, or values of an earlier state would mix
        // with the loaded ones.
        if (c.size == 80) {
            EXPECT_EQ(p->selectionStart, 0);
            EXPECT_EQ(p->selectionEnd, 0x30000);
            EXPECT_EQ(p->lfeCutoffHz, Prefs_Get()->lfeCutoffHz);
        }
    }
}

// Hands each reader a record whose size it does not know. The position must still be 0 afterwards,
// so that the caller can read the size again and decide what to skip. The envelope set differs
// from the others in its result: it returns S_OK, although it consumes nothing either.
TEST_F(RecordsFixture, UnlistedRecordSizesAreRefusedWithoutConsumingAnything) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    struct Case {
        const char* name;
        DWORD size;
        HRESULT expect;
        std::function<HRESULT(IStream*)> create;
    };
    const Case cases[] = {
        {"track 60", 60, KWERR_BADLENGTH,
         [&](IStream* s) { return Track_Create(s, FALSE, p, nullptr, -1, FALSE, FALSE); }},
        {"event 80", 80, KWERR_BADLENGTH,
         [&](IStream* s) { return Event_CreateFromStream(s, FALSE, p, t, -1, nullptr); }},
        {"mix block 900", 900, KWERR_BADLENGTH, [&](IStream* s) { return Track_CreateFxChain(s, FALSE, t); }},
        {"envelope set 50", 50, S_OK, [&](IStream* s) { return Track_CreateEnvelope(s, FALSE, p, &t->envelopes, t); }},
        {"media reference 24", 24, KWERR_BADLENGTH,
         [&](IStream* s) { return Media_CreateFromStream(s, &p->mediaPool, nullptr, "", "", "", TRUE, FALSE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mem m;
        m.Put(Record(c.size, {}));
        m.Rewind();
        EXPECT_EQ(c.create(m.s), c.expect);
        EXPECT_EQ(m.Pos(), 0u);
    }
    // Just the track made at the top is there, so the refused track record added none.
    EXPECT_EQ(Project_GetTrackCount(p), 1);
}

// Floats as a damaged or hostile file may hold them. NaN and infinities are refused before the
// model takes anything of the record; finite values far out are held where the setters hold
// them (pitch +-24, rate 0.25..4, event gain 0..1, volumes and sends up to +12 dB).
TEST_F(RecordsFixture, StoredFloatsAreHeldToTheirRangesAndNonFiniteOnesRefused) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An event is stored as two records in a row: 72 bytes with pitch and rate as doubles, then 40
    // bytes with a size of their own that carry the gain as a float. Offset 96 is byte 24 of the
    // second one. A bad gain must therefore refuse the event although its first record is good.
    auto eventRecord = [](double pitch, double rate, float gain) {
        KwRecord<112> r;
        r.I32(0, 72);
        r.I64(24, 1000);
        r.F64(40, pitch);
        r.F64(48, rate);
        r.I32(72, 40);
        r.F32(96, gain);
        return std::vector<BYTE>(r.b, r.b + 112);
    };
    // The wanted values matter only in rows that succeed. A rate of 1e300 fits the record's double
    // but no float, and it still counts as finite and ends at 4.
    struct EventCase {
        double pitch, rate;
        float gain;
        HRESULT expect;
        float wantPitch = 0.0f, wantRate = 0.0f, wantGain = 0.0f;
    } events[] = {
        {1.5, 1.25, 0.5f, S_OK, 1.5f, 1.25f, 0.5f},
        {1e30, 1e300, 1e30f, S_OK, 24.0f, 4.0f, 1.0f},
        {-1e300, 1e-30, -3.0f, S_OK, -24.0f, 0.25f, 0.0f},
        {nan, 1.0, 1.0f, KWERR_READFAILED},
        {0.0, inf, 1.0f, KWERR_READFAILED},
        {0.0, 1.0, float(nan), KWERR_READFAILED},
        {-inf, 1.0, float(inf), KWERR_READFAILED},
    };
    for (const EventCase& c : events) {
        SCOPED_TRACE(testing::Message() << c.pitch << " " << c.rate << " " << c.gain);
        Mem m;
        m.Put(eventRecord(c.pitch, c.rate, c.gain));
        m.Rewind();
        // The accepted events stay on the track from row to row, so a refusal is measured against
        // the count just before it and not against zero.
        const LONG before = Track_GetEventCount(t);
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_CreateFromStream(m.s, FALSE, p, t, -1, &e), c.expect);
        if (FAILED(c.expect)) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(Track_GetEventCount(t), before);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->pitch, c.wantPitch);
        EXPECT_EQ(e->rate, c.wantRate);
        EXPECT_EQ(e->fades.gain, c.wantGain);
    }

    // Track pitch, mix block volume and sends, loop tempo: hostile values leave the track as it was.
    struct TrackCase {
        // One value per row goes into three separate records: the pitch of a new track, the volume
        // and fourth bus send of a mix block, and the tempo of a loop record.
        float value;
        HRESULT expect;
        // The tempo is limited differently from the rest: 1e30 becomes 300 and the tiny positive
        // 1e-30 is raised to 20, but the negative value becomes 0. Volume and send keep 1e-30 as
        // it is, since it lies within their range.
        float wantPitch = 0.0f, wantVolume = 0.0f, wantSend = 0.0f, wantTempo = 0.0f;
    } tracks[] = {
        {1e30f, S_OK, 24.0f, KWREC_GAIN_MAX, KWREC_GAIN_MAX, 300.0f},
        {-1e30f, S_OK, -24.0f, 0.0f, 0.0f, 0.0f},
        {1e-30f, S_OK, 1e-30f, 1e-30f, 1e-30f, 20.0f},
        {float(nan), KWERR_READFAILED},
        {float(inf), KWERR_READFAILED},
    };
    for (const TrackCase& c : tracks) {
        SCOPED_TRACE(c.value);
        KwRecord<64> tr;
        tr.I32(0, 64);
        tr.I32(16, KWTRACK_AUDIO);
        tr.F32(40, c.value);
        Mem m;
        m.Put(std::vector<BYTE>(tr.b, tr.b + 64));
        m.Rewind();
        const LONG before = Project_GetTrackCount(p);
        tKWTRACK* made = nullptr;
        EXPECT_EQ(Track_Create(m.s, FALSE, p, &made, -1, FALSE, FALSE), c.expect);
        EXPECT_EQ(Project_GetTrackCount(p), before + (SUCCEEDED(c.expect) ? 1 : 0));
        if (made) {
            EXPECT_EQ(made->pitch, c.wantPitch);
        }

        // Both are set to 0.5 before the load, a value no row expects, so a refused block that had
        // changed either one would show.
        t->volume = 0.5f;
        t->busSends[3].level = 0.5f;
        KwRecord<968> mix;
        mix.I32(0, 968);
        mix.F32(12, c.value);
        // The bus sends are 16 bytes apart starting at 544, with the level 4 bytes in. Send 3
        // therefore has its level at 544 + 48 + 4 = 596.
        mix.F32(544 + 3 * 16 + 4, c.value);
        Mem mm;
        mm.Put(std::vector<BYTE>(mix.b, mix.b + 968));
        mm.Rewind();
        EXPECT_EQ(Track_CreateFxChain(mm.s, FALSE, t), c.expect);
        EXPECT_EQ(t->volume, SUCCEEDED(c.expect) ? c.wantVolume : 0.5f);
        EXPECT_EQ(t->busSends[3].level, SUCCEEDED(c.expect) ? c.wantSend : 0.5f);

        t->loopInfo.chunk.tempo = 98.0f;
        KwRecord<KWREC_LOOPINFO_SIZE> loop;
        loop.I32(0, KWREC_LOOPINFO_SIZE);
        loop.F32(28, c.value);
        Mem ml;
        ml.Put(std::vector<BYTE>(loop.b, loop.b + KWREC_LOOPINFO_SIZE));
        ml.Rewind();
        EXPECT_EQ(LoopInfo_CreateFromStream(ml.s, &t->loopInfo, FALSE), c.expect);
        EXPECT_EQ(t->loopInfo.chunk.tempo, SUCCEEDED(c.expect) ? c.wantTempo : 98.0f);
    }

    // An envelope whose range or point values are not numbers is not added.
    for (const float bad : {float(nan), float(inf)}) {
        for (const size_t at : {size_t(12), size_t(16), size_t(20), size_t(40)}) {
            KwRecord<72> env;
            env.I32(0, 72);
            env.I32(8, KWENV_ID_VOLUME);
            env.F32(12, 2.0f);
            env.F32(20, 1.0f);
            env.I32(24, 1);
            // Written last, so that it replaces the valid 2.0 at 12 or 1.0 at 20. The rest of the
            // record stays well formed and this one value is the reason for the refusal.
            env.F32(at, bad);
            Mem me;
            me.Put(std::vector<BYTE>(env.b, env.b + 72));
            me.Rewind();
            EXPECT_EQ(Envelope_CreateFromStream(me.s, FALSE, p, &t->envelopes), KWERR_READFAILED) << at;
            EXPECT_EQ(Envelope_GetCount(&t->envelopes), 0);
        }
    }
}

TEST_F(RecordsFixture, OlderTrackAndMixBlockFormsRestore) {
    // A 48-byte track record: no version marker, no source path.
    Mem m;
    // Offset 36 holds the byte length of the name that follows the record: 6 bytes, for two UTF-16
    // characters and a terminator. A length that did not match would shift whatever is read next.
    // The word at 20 comes back as the colour index.
    std::vector<BYTE> rec = Record(48, {{16, KWTRACK_AUDIO}, {20, 3}, {24, KWTRACKTYPE_ONESHOT}, {36, 6}});
    m.Put(rec);
    m.Put({'D', 0, 'r', 0, 0, 0});
    m.Rewind();
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Track_Create(m.s, FALSE, p, &t, -1, FALSE, FALSE), S_OK);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "Dr");
    EXPECT_EQ(t->mediaLength, 600000000);  // a stored 0 becomes 60 s
    EXPECT_EQ(t->colourIndex, 3u);

    Mem mix;
    // Marks one word in each part of the 952-byte form, so that a wrong offset in its conversion
    // shows up as a value in the wrong place. The word at 948 is the last of the record.
    std::vector<BYTE> old = Record(952, {{8, 0}, {20, 0x11}, {532, 0x22}, {948, 0x33}});
    mix.Put(old);
    mix.Rewind();
    // A leftover value: the load has to replace it with 0 and not leave it from the track's
    // earlier state.
    t->mixPrefs[2] = 9;
    ASSERT_EQ(Track_CreateFxChain(mix.s, FALSE, t), S_OK);
    EXPECT_EQ(t->fxSends[0].flags, 0x11u);
    EXPECT_EQ(t->busSends[0].flags, 0x22u);
    EXPECT_EQ(t->mixPrefs2[1], 0x33u);
    EXPECT_EQ(t->mixPrefs[2], 0u);
}

// An audio track's output bus comes back from its mix block in every form; a word no bus can
// have leaves the track on the master.
TEST_F(RecordsFixture, AMixBlocksOutputWordRestoresTheTracksBus) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    t->outputBus = 2;
    Mem saved;
    ASSERT_EQ(Track_PersistFxChain(t, saved.s, FALSE), S_OK);
    saved.Rewind();
    // Cleared between writing and reading, so the 2 found afterwards can only have come from the
    // record.
    t->outputBus = 0;
    ASSERT_EQ(Track_CreateFxChain(saved.s, FALSE, t), S_OK);
    EXPECT_EQ(t->outputBus, 2) << "the bus was lost";
    // The output word sits at offset 8 in all three sizes. 26 is the highest bus accepted here; 27
    // and -1 fall outside the range and give 0, the master.
    const struct {
        size_t size;
        LONG stored;
        LONG_PTR want;
    } cases[] = {{968, 26, 26}, {952, 1, 1}, {484, 3, 3}, {968, 27, 0}, {968, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, output " + std::to_string(c.stored));
        Mem m;
        m.Put(Record(c.size, {{8, DWORD(c.stored)}}));
        m.Rewind();
        // Bus 5 is neither stored nor wanted in any row, so a load that left the output untouched
        // would fail each of them.
        t->outputBus = 5;
        ASSERT_EQ(Track_CreateFxChain(m.s, FALSE, t), S_OK);
        EXPECT_EQ(t->outputBus, c.want);
    }
}

// Two equal records of 40 bytes are written. The first is read as a new entry at the end of the
// list, the second over that same entry, and a third read finds the stream empty and fails.
TEST_F(RecordsFixture, TempoRecords) {
    Mem m;
    KwTrel_TempoEvent e{};
    e.tick = 98304;
    e.time = 123;
    e.tempo = 400000;
    e.key = 50;
    e.timeSig = 3 | (4 << 16);
    ASSERT_EQ(TempoEvent_Persist(&e, m.s), S_OK);
    ASSERT_EQ(TempoEvent_Persist(&e, m.s), S_OK);
    EXPECT_EQ(m.Pos(), 80u);
    m.Rewind();
    tKWLIST* list = Project_GetTempoChanges(p);
    ASSERT_NE(list, nullptr);
    const LONG before = list->nItems;
    ASSERT_EQ(TempoEvent_Create(m.s, list, -1), S_OK);
    ASSERT_EQ(list->nItems, before + 1);
    auto* got = static_cast<KwTrel_TempoEvent*>(KwList_ItemPtr(list, before));
    // The order mark is not part of the stored record and must keep its 5 when the entry is
    // overwritten. The tempo is stored, so the 1 put here has to give way to 400000.
    got->orderMark = 5;
    got->tempo = 1;
    ASSERT_EQ(TempoEvent_Create(m.s, list, before), S_OK);  // overwrites, keeps what is not stored
    EXPECT_EQ(list->nItems, before + 1);
    got = static_cast<KwTrel_TempoEvent*>(KwList_ItemPtr(list, before));
    EXPECT_EQ(got->tempo, 400000u);
    EXPECT_EQ(got->orderMark, 5u);
    EXPECT_EQ(TempoEvent_Create(m.s, list, -1), KWERR_READFAILED);  // nothing left

    Mem map;
    // A signature word of 0 in the tempo map means none was stored, and the one from the
    // preferences is used.
    map.Put(Record(20, {{4, 24576}, {8, 600000}, {12, 127}, {16, 0}}));
    map.Rewind();
    ASSERT_EQ(TempoMap_Create(map.s, p), S_OK);
    EXPECT_EQ(p->tempoMap.defaultTempo, 600000u);
    EXPECT_EQ(p->tempoMap.defaultTimeSig, Prefs_Get()->posFormat.timeSig);
}

// Signatures with a zero half and frame rates outside any format divide by zero in every time
// display: a file holding them loads with usable values, and what is usable stays as stored.
TEST_F(RecordsFixture, DamagedSignaturesAndFrameRatesLoadUsable) {
    // A signature keeps its upper number in the low 16 bits and its lower number in the high 16
    // bits. Both halves must be non-zero to be usable.
    const DWORD k44 = 4u | (4u << 16), k34 = 3u | (4u << 16);
    struct Case {
        const char* name;
        DWORD sig, rateLow, rateHigh;
        DWORD expectSig;
        double expectRate;
    } cases[] = {
        {"0/0 and a NaN rate", 0, 0xFFFFFFFF, 0xFFFFFFFF, k44, 0},
        {"0/4 and 25 fps", 4u << 16, 0, 0x40390000, k44, 25},
        {"3/0 and a negative rate", 3u, 0, 0xC0390000, k44, 0},
        {"3/4 and no rate", k34, 0, 0, k34, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mem m;
        // The frame rate is a double split into two words, low word first: a high word of
        // 0x40390000 over a low word of 0 is 25.0, and 0xC0390000 is -25.0. Signature and rate are
        // repaired independently, so the second row gets a new signature but keeps its 25.
        m.Put(Record(112, {{4, 0x00010004}, {8, 3}, {12, 44100}, {16, c.rateLow}, {20, c.rateHigh}, {32, c.sig}}));
        m.Rewind();
        ASSERT_EQ(Project_CreateHeader(m.s, FALSE, p, nullptr), S_OK);
        EXPECT_EQ(p->posFormat.timeSig, c.expectSig);
        double rate = -1;
        // The project keeps the rate as two words as well, so they are joined again by copying
        // their bytes, not by converting numbers.
        const DWORD words[2] = {p->posFormat.word2, p->posFormat.word3};
        std::memcpy(&rate, words, sizeof rate);
        EXPECT_EQ(rate, c.expectRate);
    }
    Mem map;
    map.Put(Record(20, {{4, 24576}, {8, 600000}, {12, 127}, {16, 4u << 16}}));
    map.Rewind();
    ASSERT_EQ(TempoMap_Create(map.s, p), S_OK);
    EXPECT_EQ(p->tempoMap.defaultTimeSig, k44);
    // A change's broken signature is no signature change; its tempo stays.
    Mem change;
    KwTrel_TempoEvent e{};
    e.tick = 98304;
    e.tempo = 400000;
    // This is 5 over 0. It loads as 0 and not as the 4/4 used for defaults, because a replacement
    // would put a signature change into the song that nobody made.
    e.timeSig = 5u;
    ASSERT_EQ(TempoEvent_Persist(&e, change.s), S_OK);
    change.Rewind();
    tKWLIST* list = Project_GetTempoChanges(p);
    const LONG before = list->nItems;
    ASSERT_EQ(TempoEvent_Create(change.s, list, -1), S_OK);
    auto* got = static_cast<KwTrel_TempoEvent*>(KwList_ItemPtr(list, before));
    EXPECT_EQ(got->timeSig, 0u);
    EXPECT_EQ(got->tempo, 400000u);
}

TEST_F(RecordsFixture, DispatchersCheckOwnersAndCountBytes) {
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    Mem m;
    DWORD n = 1;
    // A mix block needs its track as the owner, and none is given. An unknown type code gets the
    // same error, while the refused code has an error of its own.
    EXPECT_EQ(Project_PersistObject(t, KWPERSIST_MIXBLOCK, nullptr, m.s, FALSE, &n), E_INVALIDARG);
    EXPECT_EQ(Project_PersistObject(t, 99, nullptr, m.s, FALSE, &n), E_INVALIDARG);
    EXPECT_EQ(Project_PersistObject(t, KWPERSIST_REFUSED, nullptr, m.s, FALSE, &n), E_UNEXPECTED);
    ASSERT_EQ(Project_PersistObject(t, KWPERSIST_TRACK, nullptr, m.s, TRUE, &n), S_OK);
    const DWORD written = n;
    // The stream was empty at first, so equal numbers also show that the three refused calls above
    // wrote nothing.
    EXPECT_EQ(written, m.Pos());
    m.Rewind();
    // Without a project the call is refused before it reads. The next call relies on that, as it
    // starts at the same position without a rewind.
    EXPECT_EQ(Project_CreateObject(KWPERSIST_TRACK, nullptr, nullptr, -1, m.s, TRUE, &n), E_INVALIDARG);
    ASSERT_EQ(Project_CreateObject(KWPERSIST_TRACK, p, nullptr, -1, m.s, TRUE, &n), S_OK);
    EXPECT_EQ(n, written);
    EXPECT_EQ(Project_GetTrackCount(p), 2);
    // An envelope set for an event reads nothing.
    tKWEVENT ev{};
    // The type code is how the dispatcher can tell an event from a track when it is handed a bare
    // owner pointer.
    ev.typeCode = KWTYPE_EVENT;
    m.Rewind();
    EXPECT_EQ(Project_CreateObject(KWPERSIST_ENVELOPESET, p, &ev, 0, m.s, TRUE, &n), S_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(RecordsFixture, MediaPathsFromAnotherSystemAreFoundBesideTheProject) {
    const std::string dir = kwtest::MakeTempDir("relink");
    std::ofstream(dir + "/kick.wav") << "x";
    const std::string project = dir + "/song.trd";
    struct Case {
        const char* stored;
        HRESULT expect;
    } cases[] = {
        {"C:\\Users\\me\\Music\\kick.wav", S_OK},
        {"D:kick.wav", S_OK},
        {"kick.wav", S_OK},
        {"C:\\Users\\me\\Music\\snare.wav", KWS_MEDIANOTFOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The path is both input and output. It is rewritten to the file found beside the project,
        // and when nothing is found it must still hold the stored text, so each row works on its
        // own copy.
        char path[KW_NAME_MAX];
        std::strcpy(path, c.stored);
        EXPECT_EQ(Media_ResolvePath(path, project.c_str(), "", "", ""), c.expect);
        if (c.expect == S_OK) {
            EXPECT_EQ(std::string(path), dir + "/kick.wav");
        } else {
            EXPECT_STREQ(path, c.stored);
        }
    }
    // A file name so long that folder + name reach 259 characters skips the folder candidate.
    char longName[KW_NAME_MAX];
    // The name length is chosen so that folder, slash and name come to exactly 259: with a folder
    // of 30 characters, 30 + 1 + 228.
    std::string ln(259 - dir.size() - 1, 'n');
    std::strcpy(longName, ("C:\\x\\" + ln).c_str());
    EXPECT_EQ(Media_ResolvePath(longName, project.c_str(), "", "", ""), KWS_MEDIANOTFOUND);
}

TEST_F(RecordsFixture, MissingMediaStaysAsOfflineWithPlaceholderStreams) {
    Mem m;
    // The word at 4 is the byte length of the path field and must match the 20 bytes written next,
    // or the stream records after it would be read from the wrong place. The word at 8 announces
    // two of them, and 42 is the media id.
    std::vector<BYTE> rec = Record(20, {{4, 20}, {8, 2}, {12, 42}, {16, 0}});
    m.Put(rec);
    ASSERT_EQ(ProjFile_WriteWideString(m.s, "/nowhere/gone", 20), S_OK);
    m.Put(Record(24, {{4, 2}, {8, 0}, {12, 1}}));
    m.Put(Record(24, {{4, 2}, {8, 1}, {12, 0}}));
    m.Rewind();
    tKWMEDIA* media = nullptr;
    EXPECT_EQ(Media_CreateFromStream(m.s, &p->mediaPool, &media, "", "", "", TRUE, FALSE), KWS_MEDIANOTFOUND);
    ASSERT_NE(media, nullptr);
    EXPECT_TRUE(media->flags & 0x20);
    EXPECT_EQ(media->id, 42);
    ASSERT_EQ(Media_GetStreamCount(media), 2);
    EXPECT_EQ(Media_GetStream(media, 0)->type, KWSTREAM_AUDIO);
    // The flag follows the word at offset 12 of each stream record: 1 in the first sets it, 0 in
    // the second leaves it clear.
    EXPECT_EQ(Media_GetStream(media, 0)->flags & 0x80, 0x80u);
    EXPECT_EQ(Media_GetStream(media, 1)->flags & 0x80, 0u);
}

// Stream records of a missing file make placeholders; made-up records can neither name a type
// no media has nor make more streams than the reference bound, and a refused reference leaves
// nothing of itself in the pool.
TEST_F(RecordsFixture, MadeUpStreamRecordsOfOfflineMediaAreRefusedBeforeAnythingIsAdded) {
    struct Case {
        const char* name;
        std::vector<std::pair<DWORD, DWORD>> records;  // stream type, ordinal
        HRESULT expect;
        // An ordinal stands for all streams of its type up to and including it. Audio 1, video 0
        // and still 0 make 2 + 1 + 1 = 4 streams, and audio 199 with video 55 makes 200 + 56 =
        // 256, the most accepted. 200 and 200 would make 402.
        LONG streams;  // placeholder streams of the media kept, when it is kept
    } cases[] = {
        {"known types", {{KWSTREAM_AUDIO, 1}, {KWSTREAM_VIDEO, 0}, {KWSTREAM_STILL, 0}}, KWS_MEDIANOTFOUND, 4},
        {"unknown type", {{KWSTREAM_AUDIO, 0}, {9, 255}}, KWMEDIA_E_CORRUPT, 0},
        {"type one", {{1, 0}}, KWMEDIA_E_CORRUPT, 0},
        {"ordinal out of range", {{KWSTREAM_AUDIO, 256}}, KWERR_BADLENGTH, 0},
        {"beyond the bound", {{KWSTREAM_AUDIO, 200}, {KWSTREAM_VIDEO, 200}}, KWMEDIA_E_CORRUPT, 0},
        {"up to the bound", {{KWSTREAM_AUDIO, 199}, {KWSTREAM_VIDEO, 55}}, KWS_MEDIANOTFOUND, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mem m;
        const DWORD field = ProjFile_WideFieldBytes("/nowhere/made");
        m.Put(Record(20, {{4, field}, {8, DWORD(c.records.size())}, {12, 7}, {16, 0}}));
        ASSERT_EQ(ProjFile_WriteWideString(m.s, "/nowhere/made", field), S_OK);
        for (auto [type, ordinal] : c.records) m.Put(Record(24, {{4, type}, {8, ordinal}, {12, 1}}));
        m.Rewind();
        tKWMEDIA* media = nullptr;
        EXPECT_EQ(Media_CreateFromStream(m.s, &p->mediaPool, &media, "", "", "", TRUE, FALSE), c.expect);
        // The pool is searched by path as well, because a refused reference could return no media
        // and still have left an entry behind.
        tKWMEDIA* pooled = nullptr;
        MediaPool_FindMedia(&p->mediaPool, "/nowhere/made", &pooled);
        if (FAILED(c.expect)) {
            EXPECT_EQ(media, nullptr);
            EXPECT_EQ(pooled, nullptr);
            EXPECT_EQ(MediaPool_GetCount(&p->mediaPool), 0);
        } else {
            ASSERT_NE(media, nullptr);
            EXPECT_EQ(pooled, media);
            EXPECT_EQ(Media_GetStreamCount(media), c.streams);
            // Every row uses the same path, so the media is taken out again. If it stayed, the
            // next row would meet it in the pool, and the count of 0 after a refusal could not
            // hold.
            MediaPool_RemoveMedia(&p->mediaPool, media);
        }
    }
}

}  // namespace
