// Envelope set and envelope records: the byte layout, the accepted sizes (and unlisted ones
// left unread), duplicate ids, envelopes without points, damaged counts, and the deep form that
// undo snapshots and the clipboard use, read back field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/project/files/tests/filestest.h"
#include "app/project/files/enveloperecords.h"
#include "app/project/files/persist.h"
#include "app/project/files/projreader.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tests/testplugin.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "kernel/media/chunks/riff.h"

namespace {

using Mem = kwtest::MemStream;

const GUID kPlugIn = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};


DWORD U32(const std::vector<BYTE>& b, size_t at) {
    DWORD v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
float F32(const std::vector<BYTE>& b, size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void SetU32(std::vector<BYTE>& b, size_t at, DWORD v) {
    std::memcpy(b.data() + at, &v, 4);
}

EnvelopePoint P(LONGLONG t, float v, LONG c) {
    EnvelopePoint p{};
    p.time = t;
    p.value = v;
    p.curve = c;
    return p;
}

CLSID Clsid(DWORD n) {
    return kwtest::TestPlugInClsid(n);
}

struct EnvRecordsFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
        ASSERT_EQ(Project_CreateTrack(&u, p, KWTRACK_AUDIO, -1, "b"), S_OK);
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
    }
    // Volume with three curves, pan and a bound effect parameter on track t.
    void Fill() {
        const EnvelopePoint vol[] = {P(0, 1.0f, KWENV_CURVE_FAST), P(24576, 1.5f, KWENV_CURVE_SHARP),
                                     P(49152, 0.25f, KWENV_CURVE_HOLD)};
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0, 2, 1, KWENV_ID_VOLUME, 3, vol), S_OK);
        ASSERT_EQ(Envelope_InsertDefault(p, &t->envelopes, 2, KWENV_ID_PAN), S_OK);
        const EnvelopePoint fx[] = {P(0, 3.0f, KWENV_CURVE_LINEAR), P(100, 7.0f, KWENV_CURVE_SLOW)};
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0, 10, 5, 130, 2, fx), S_OK);
        Envelope* e = Envelope_Find(&t->envelopes, 130);
        Envelope_SetParamRef(e, 4, 0, kPlugIn);  // no FX at index 0: the binding stays, unrefreshed
        e->flags = KWENV_FLAG_BYPASSFX;
        EnvelopeSet& s = t->envelopes;
        s.lane = RECT{1, 2, 300, 40};
        s.viewStart = 5000;
        s.viewLength = 96000;
        s.selCount = 2;
        s.selFirst = 1;
        s.hit = 1;
        s.fxSelection = 130;
    }
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    tKWTRACK* u = nullptr;
};


TEST_F(EnvRecordsFixture, EnvelopeRecordLayout) {
    Fill();
    Mem m;
    const Envelope* fx = Envelope_Find(&t->envelopes, 130);
    ASSERT_EQ(Envelope_Persist(fx, m.s), S_OK);
    const std::vector<BYTE> b = m.Bytes();
    ASSERT_EQ(b.size(), 72u + 16u);
    EXPECT_EQ(U32(b, 0), 72u);
    EXPECT_EQ(U32(b, 4), KWENV_FLAG_BYPASSFX);
    EXPECT_EQ(U32(b, 8), 130u);
    EXPECT_EQ(F32(b, 12), 10.0f);  // maximum before minimum
    EXPECT_EQ(F32(b, 16), 0.0f);
    EXPECT_EQ(F32(b, 20), 5.0f);
    EXPECT_EQ(U32(b, 24), 2u);
    EXPECT_EQ(U32(b, 32), 0u);
    EXPECT_EQ(F32(b, 40), 3.0f);
    EXPECT_EQ(U32(b, 48), 4u);
    EXPECT_EQ(U32(b, 52), 0u);
    EXPECT_EQ(U32(b, 56), kPlugIn.Data1);
    EXPECT_EQ(b[64], 1);
    EXPECT_EQ(U32(b, 72), 100u);  // second point: time, value, curve
    EXPECT_EQ(F32(b, 80), 7.0f);
    EXPECT_EQ(U32(b, 84), DWORD(KWENV_CURVE_SLOW));

    // An envelope whose points are gone is not written.
    Envelope* empty = nullptr;
    ASSERT_EQ(Envelope_Create(&empty, 0, 1, 0, 9, 0, nullptr), S_OK);
    ASSERT_EQ(Envelope_DeletePoints(empty, 0, 1), S_OK);
    Mem none;
    EXPECT_EQ(Envelope_Persist(empty, none.s), E_UNEXPECTED);
    Envelope_Free(empty);
}

TEST_F(EnvRecordsFixture, EnvelopeRecordSizesDuplicatesAndDamage) {
    Fill();
    Mem m;
    ASSERT_EQ(Envelope_Persist(Envelope_Find(&t->envelopes, KWENV_ID_VOLUME), m.s), S_OK);
    const std::vector<BYTE> full = m.Bytes();
    EnvelopeSet& dst = u->envelopes;

    // The 48-byte form ends after the first point: no binding.
    std::vector<BYTE> old(full.begin(), full.begin() + 48);
    SetU32(old, 0, 48);
    old.insert(old.end(), full.begin() + 72, full.end());
    const struct {
        const char* name;
        std::vector<BYTE> bytes;
        HRESULT result;
        LONG added;  // envelopes in the set afterwards
        DWORD consumed;
    } cases[] = {
        {"72", full, S_OK, 1, DWORD(full.size())},
        {"48", old, S_OK, 1, DWORD(old.size())},
        {"duplicate", full, S_FALSE, 1, DWORD(full.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::strcmp(c.name, "duplicate") != 0) Envelope_FreeAll(&dst);
        Mem in;
        in.Put(c.bytes);
        in.Rewind();
        EXPECT_EQ(Envelope_CreateFromStream(in.s, FALSE, p, &dst), c.result);
        EXPECT_EQ(in.Pos(), c.consumed);
        EXPECT_EQ(Envelope_GetCount(&dst), c.added);
        const Envelope* e = Envelope_Find(&dst, KWENV_ID_VOLUME);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Envelope_GetPointCount(e), 3);
        EXPECT_EQ(Envelope_GetPoints(e)[2].curve, KWENV_CURVE_HOLD);
        EXPECT_EQ(e->plugInIndex, -1);
    }

    // Unlisted sizes are left unread; damaged counts and short point lists add nothing.
    std::vector<BYTE> odd = full, noPoints = full, shortList = full;
    SetU32(odd, 0, 60);
    SetU32(noPoints, 24, 0);
    shortList.resize(full.size() - 4);
    const struct {
        const char* name;
        const std::vector<BYTE>& bytes;
        HRESULT result;
    } damaged[] = {
        {"size 60", odd, S_OK}, {"no points", noPoints, KWERR_READFAILED}, {"short", shortList, KWERR_READFAILED}};
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        Envelope_FreeAll(&dst);
        Mem in;
        in.Put(c.bytes);
        in.Rewind();
        EXPECT_EQ(Envelope_CreateFromStream(in.s, FALSE, p, &dst), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(in.Pos(), 0u);
        }
        EXPECT_EQ(Envelope_GetCount(&dst), 0);
    }
}

TEST_F(EnvRecordsFixture, DeepSetRecordRestoresEveryStoredField) {
    Fill();
    Mem m;
    DWORD written = 0;
    ASSERT_EQ(Project_PersistObject(&t->envelopes, KWPERSIST_ENVELOPESET, t, m.s, TRUE, &written), S_OK);
    const std::vector<BYTE> b = m.Bytes();
    ASSERT_EQ(b.size(), written);
    EXPECT_EQ(U32(b, 0), 72u);
    EXPECT_EQ(U32(b, 56), DWORD(t->envelopes.current));
    EXPECT_EQ(U32(b, 60), 2u);    // selection count
    EXPECT_EQ(U32(b, 64), 130u);  // FX display selection
    EXPECT_EQ(U32(b, 72), 3u);    // envelope count
    // Into a set that has envelopes already: they are replaced, not leaked or kept.
    ASSERT_EQ(Envelope_InsertDefault(p, &u->envelopes, 2, 7), S_OK);
    DWORD read = 0;
    ASSERT_EQ(Project_CreateObject(KWPERSIST_ENVELOPESET, p, u, 0, m.s, TRUE, &read), S_OK);
    EXPECT_EQ(read, written);
    kwtest::ExpectEnvelopeSetsEqual(t->envelopes, u->envelopes);
    EXPECT_EQ(u->envelopes.owner, u);
    EXPECT_EQ(u->envelopes.hit, 0);  // not stored
    EXPECT_EQ(Envelope_Find(&u->envelopes, 7), nullptr);

    // Through the dispatcher one envelope goes into a set given as owner.
    Mem one;
    ASSERT_EQ(
        Project_PersistObject(Envelope_Find(&t->envelopes, 130), KWPERSIST_ENVELOPE, nullptr, one.s, FALSE, &written),
        S_OK);
    one.Rewind();
    EXPECT_EQ(Project_CreateObject(KWPERSIST_ENVELOPE, p, t, 0, one.s, FALSE, &read), E_INVALIDARG);
    Envelope_Remove(&u->envelopes, 130);
    ASSERT_EQ(Project_CreateObject(KWPERSIST_ENVELOPE, p, &u->envelopes, 0, one.s, FALSE, &read), S_OK);
    EXPECT_EQ(read, written);
    EXPECT_EQ(Envelope_Find(&u->envelopes, 130)->paramIndex, 4);
}

TEST_F(EnvRecordsFixture, OlderAndDamagedSetRecords) {
    Fill();
    Mem m;
    ASSERT_EQ(Track_PersistEnvelope(&t->envelopes, m.s, FALSE), S_OK);
    std::vector<BYTE> b = m.Bytes();
    b.resize(64);
    SetU32(b, 0, 64);
    Mem old;
    old.Put(b);
    old.Rewind();
    ASSERT_EQ(Track_CreateEnvelope(old.s, FALSE, p, &u->envelopes, u), S_OK);
    EXPECT_EQ(old.Pos(), 64u);
    EXPECT_EQ(u->envelopes.viewLength, 96000);
    EXPECT_EQ(u->envelopes.selCount, 2);
    EXPECT_EQ(u->envelopes.fxSelection, 0);  // not in the older form

    // A deep set whose count promises envelopes the stream does not hold ends without looping.
    Mem hostile;
    ASSERT_EQ(Track_PersistEnvelope(&t->envelopes, hostile.s, FALSE), S_OK);
    hostile.Put({0xFF, 0xFF, 0xFF, 0x7F});
    hostile.Rewind();
    EXPECT_EQ(Track_CreateEnvelope(hostile.s, TRUE, p, &u->envelopes, u), S_OK);
    EXPECT_EQ(Envelope_GetCount(&u->envelopes), 0);
    // A count with a truncated envelope behind it reports the short read.
    Mem cut;
    ASSERT_EQ(Track_PersistEnvelope(&t->envelopes, cut.s, TRUE), S_OK);
    std::vector<BYTE> bytes = cut.Bytes();
    bytes.resize(bytes.size() - 8);
    Mem in;
    in.Put(bytes);
    in.Rewind();
    EXPECT_EQ(Track_CreateEnvelope(in.s, TRUE, p, &u->envelopes, u), KWERR_READFAILED);
    EXPECT_EQ(Envelope_GetCount(&u->envelopes), 2);  // the whole ones before it stay
}

// Effect-parameter envelopes follow the FX chain they were saved with: kept by index and class
// id, re-bound through the plug-in's twin class id or by searching the chain, dropped when the
// plug-in is gone.
TEST_F(EnvRecordsFixture, RelinkingBindsEnvelopesToTheChainRead) {
    kwtest::RemovePlugIns();
    KwGraph_ClearFxFamilyPairs();
    kwtest::AddSettingPlugIn(1, "fx");
    kwtest::AddSettingPlugIn(2, "fx");
    for (DWORD n : {1u, 2u}) ASSERT_EQ(Track_AddFxByClsid(p, t, Clsid(n)), S_OK);
    ASSERT_EQ(KwGraph_AddFxFamilyPair(Clsid(3), Clsid(2)), S_OK);
    ASSERT_EQ(Envelope_InsertDefault(p, &t->envelopes, 2, KWENV_ID_VOLUME), S_OK);
    const struct {
        LONG id, index;
        DWORD clsid;
    } bound[] = {{130, 0, 1}, {131, 1, 3}, {132, 5, 2}, {133, 0, 9}, {134, 3, 1}};
    for (const auto& b : bound) {
        ASSERT_EQ(Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, 0, 1, 0, b.id, 0, nullptr), S_OK);
        Envelope_SetParamRef(Envelope_Find(&t->envelopes, b.id), 0, b.index, Clsid(b.clsid));
    }
    ProjFile_RelinkFxEnvelopes(t);
    ASSERT_NE(Envelope_Find(&t->envelopes, KWENV_ID_VOLUME), nullptr);
    EXPECT_EQ(Envelope_Find(&t->envelopes, 130)->plugInIndex, 0);
    EXPECT_TRUE(IsEqualGUID(Envelope_Find(&t->envelopes, 131)->classId, Clsid(2)));  // the twin's id
    EXPECT_EQ(Envelope_Find(&t->envelopes, 132)->plugInIndex, 1);                    // found by search
    EXPECT_EQ(Envelope_Find(&t->envelopes, 133), nullptr);                           // plug-in gone
    // The search resumes where the last one stopped, past the FX this envelope would match.
    EXPECT_EQ(Envelope_Find(&t->envelopes, 134), nullptr);
    EXPECT_EQ(Envelope_GetCount(&t->envelopes), 4);
    KwGraph_ClearFxFamilyPairs();
    kwtest::RemovePlugIns();
}

}  // namespace
