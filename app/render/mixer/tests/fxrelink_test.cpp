// A bus's effect parameter envelopes bound again to its chain: an envelope stays with its
// plug-in where the plug-in still is, follows it under its other registration family or to
// its new place, two envelopes of two copies of an effect land on the copies in order, and an
// envelope whose plug-in is gone is removed.
#include <gtest/gtest.h>

#include <vector>

#include "app/render/mixer/fxrelink.h"
#include "app/trackview/envelopes/envelope.h"
#include "kernel/plugins/fxpersist.h"

namespace {

const CLSID kA = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
const CLSID kB = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
const CLSID kOriginal = {0x33333333, 0x3333, 0x3333, {3, 3, 3, 3, 3, 3, 3, 3}};
const CLSID kTwin = {0x44444444, 0x4444, 0x4444, {4, 4, 4, 4, 4, 4, 4, 4}};

struct Bound {
    LONG plugIn;
    CLSID classId;
};

// An effect parameter envelope per entry (ids from the first effect parameter id on).
struct Set {
    EnvelopeSet set{};
    explicit Set(const std::vector<Bound>& envelopes) {
        Envelope_InitSet(&set, nullptr);
        const EnvelopePoint point{};
        LONG id = KWENV_ID_FXPARAM_FIRST;
        for (const Bound& b : envelopes) {
            EXPECT_EQ(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, 0.0f, 1.0f, 0.5f, id, 1, &point), S_OK);
            Envelope* e = Envelope_Find(&set, id++);
            e->plugInIndex = b.plugIn;
            e->paramIndex = 0;
            e->classId = b.classId;
        }
    }
    ~Set() { Envelope_FreeAll(&set); }
    std::vector<Bound> Now() const {
        std::vector<Bound> out;
        for (LONG i = 0; i < Envelope_GetCount(&set); ++i) {
            const Envelope* e = Envelope_GetAt(&set, i);
            out.push_back({e->plugInIndex, e->classId});
        }
        return out;
    }
};

bool operator==(const Bound& a, const Bound& b) {
    return a.plugIn == b.plugIn && IsEqualGUID(a.classId, b.classId);
}

TEST(FxRelink, EnvelopesFollowTheirPlugInsOrGoWithThem) {
    KwGraph_ClearFxFamilyPairs();
    ASSERT_EQ(KwGraph_AddFxFamilyPair(kOriginal, kTwin), S_OK);
    GUID twin = kOriginal;
    ASSERT_EQ(KwGraph_MapFxGUID_OriginalToMeridVideo(&twin), S_OK);
    struct Case {
        const char* name;
        std::vector<Bound> before;
        std::vector<CLSID> chain;
        std::vector<Bound> after;
    };
    const Case cases[] = {
        {"the plug-in is where it was", {{0, kA}, {1, kB}}, {kA, kB}, {{0, kA}, {1, kB}}},
        {"the plug-in moved", {{0, kA}}, {kB, kA}, {{1, kA}}},
        {"the plug-in is gone", {{0, kA}, {0, kB}}, {kB}, {{0, kB}}},
        {"the other family's plug-in in its place", {{0, kOriginal}}, {twin}, {{0, twin}}},
        {"two copies of one effect", {{5, kA}, {7, kA}}, {kB, kA, kA}, {{1, kA}, {2, kA}}},
        {"an empty chain", {{0, kA}}, {}, {}},
        {"envelopes bound to no plug-in stay", {{-1, CLSID{}}}, {}, {{-1, CLSID{}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Set s(k.before);
        EXPECT_EQ(ProjMixer_RelinkFxEnvelopes(&s.set, k.chain.data(), LONG(k.chain.size())), S_OK);
        EXPECT_TRUE(s.Now() == k.after);
    }
    EXPECT_EQ(ProjMixer_RelinkFxEnvelopes(nullptr, nullptr, 0), S_FALSE);
    KwGraph_ClearFxFamilyPairs();
}

}  // namespace
