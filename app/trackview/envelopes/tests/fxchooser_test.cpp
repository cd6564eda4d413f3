// The FX automation chooser's model: parameters read from plug-ins, existing envelopes marked,
// and the checks applied as dense ids from 128 with kept envelopes keeping their points.
#include <gtest/gtest.h>

#include <vector>

#include "app/trackview/envelopes/envelope_params.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "app/trackview/envelopes/fxchooser.h"

namespace {

// A plug-in that describes `count` parameters (or none when `describes` is false).
struct FakeFx : IPersist, IMediaParamInfo {
    DWORD count;
    bool describes;
    GUID cls;
    // The count starts at 1 and Release never deletes, so a fake can be a fixture member or a
    // local variable while the chooser list holds references to it.
    ULONG refs = 1;
    // The tag fills the last byte of the class id, so plug-ins with different tags can be told
    // apart by GUID.
    FakeFx(DWORD n, bool d, BYTE tag) : count(n), describes(d), cls{0x1234, 0, 0, {0, 0, 0, 0, 0, 0, 0, tag}} {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualGUID(iid, IID_IPersist)) *out = static_cast<IPersist*>(this);
        else if (describes && IsEqualGUID(iid, IID_KwEnvelopeParamInfo)) *out = static_cast<IMediaParamInfo*>(this);
        else return *out = nullptr, E_NOINTERFACE;
        ++refs;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override { return *out = cls, S_OK; }
    HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* n) override { return *n = count, S_OK; }
    HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD i, MP_PARAMINFO* info) override {
        *info = MP_PARAMINFO{};
        info->mpType = 1;
        info->mpdMinValue = 0;
        info->mpdMaxValue = 10;
        info->mpdNeutralValue = 20;  // outside the range: the default is clamped
        info->szLabel[0] = WCHAR('P');
        // The structure was zeroed first, so the label ends after this digit. Index 1 gives "P1",
        // and index 11 gives "P1" again.
        info->szLabel[1] = WCHAR('0' + i % 10);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetParamText(DWORD, WCHAR**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID*, DWORD*) override { return E_NOTIMPL; }
};

struct Chooser : ::testing::Test {
    LONG owner = 32;
    EnvelopeSet set{};
    FxChooserList list{};
    // Three parameters, no description, two parameters: the middle plug-in shows that one without
    // parameters still takes its place in the chain.
    FakeFx a{3, true, 1}, b{0, false, 2}, c{2, true, 3};
    void SetUp() override {
        Envelope_SetHooks(nullptr);
        Envelope_InitSet(&set, &owner);
        ASSERT_EQ(FxChooser_InitList(&list, &set, "Track 1"), S_OK);
    }
    // Runs before the fixture's members are destroyed, so the fakes are still alive when the list
    // lets go of them.
    void TearDown() override {
        FxChooser_FreeList(&list);
        Envelope_FreeAll(&set);
    }
    // The last argument is the plug-in's index in the chain, the number that envelopes carry in
    // plugInIndex.
    void Chain() {
        ASSERT_EQ(FxChooser_AddPlugIn(&list, static_cast<IPersist*>(&a), nullptr, 0), S_OK);
        ASSERT_EQ(FxChooser_AddPlugIn(&list, static_cast<IPersist*>(&b), nullptr, 1), S_OK);
        ASSERT_EQ(FxChooser_AddPlugIn(&list, static_cast<IPersist*>(&c), nullptr, 2), S_OK);
    }
    // Makes an envelope as if an earlier dialog had left it: added under an id, then tied by hand
    // to a plug-in and parameter. It uses EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    Envelope* Existing(LONG id, LONG plugIn, LONG param) {
        EXPECT_EQ(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, 0, 10, 0, id, 0, nullptr), S_OK);
        Envelope* e = Envelope_Find(&set, id);
        e->plugInIndex = plugIn;
        e->paramIndex = param;
        return e;
    }
    // (id, plug-in, parameter) of every effect-parameter envelope, by id.
    std::vector<std::vector<LONG>> Envelopes() {
        std::vector<std::vector<LONG>> out;
        // These are 100 ids, the same number as the largest selection that FxChooser_Apply accepts
        // below.
        for (LONG id = 128; id <= 227; ++id)
            if (const Envelope* e = Envelope_Find(&set, id)) out.push_back({id, e->plugInIndex, e->paramIndex});
        return out;
    }
};

TEST_F(Chooser, ChecksBecomeDenseIdsFrom128AndKeptEnvelopesKeepTheirPoints) {
    Envelope* kept = Existing(140, 0, 2);
    ASSERT_EQ(Envelope_SetValueAt(kept, 1000, 3.0f), S_OK);
    // Counted after the extra point is set, so the comparison after Apply would notice a rebuilt
    // envelope.
    const LONG points = Envelope_GetPointCount(kept);
    Existing(150, 2, 1);  // to be unchecked: removed
    Chain();
    // Marking comes after Chain because it sets the checks in the plug-ins already on the list.
    FxChooser_MarkExisting(&set, &list);
    FxChooserPlugIn* pa = FxChooser_GetPlugIn(&list, 0);
    FxChooserPlugIn* pb = FxChooser_GetPlugIn(&list, 1);
    FxChooserPlugIn* pc = FxChooser_GetPlugIn(&list, 2);
    ASSERT_TRUE(pa && pb && pc);
    EXPECT_EQ(pa->params->nItems, 3);
    EXPECT_EQ(pb->params, nullptr) << "no parameter description";
    EXPECT_STREQ(pa->fields[1].name, "P1");
    EXPECT_EQ(pa->checked[2], 1);
    EXPECT_EQ(pc->checked[1], 1);

    pa->checked[2] = 0;  // unchecked and checked again in one dialog
    pa->checked[2] = 1;
    pa->checked[0] = 1;
    pc->checked[1] = 0;
    pc->checked[0] = 1;
    ASSERT_EQ(FxChooser_Apply(&list, &set), S_OK);
    // Ids are given out by plug-in, then by parameter. The new (0, 0) gets 128, the kept envelope
    // goes from 140 to 129, and the new (2, 0) gets 130; 150 is gone.
    const std::vector<std::vector<LONG>> want = {{128, 0, 0}, {129, 0, 2}, {130, 2, 0}};
    EXPECT_EQ(Envelopes(), want);
    // The pointer is the same as before, so the kept envelope was renumbered in place and not made
    // again.
    EXPECT_EQ(Envelope_Find(&set, 129), kept);
    EXPECT_EQ(Envelope_GetPointCount(kept), points);
    const Envelope* made = Envelope_Find(&set, 128);
    EXPECT_FLOAT_EQ(made->defaultValue, 10.0f) << "the neutral value is clamped into the range";
    EXPECT_TRUE(IsEqualGUID(made->classId, a.cls));
    EXPECT_EQ(set.fxSelection, -1);
}

TEST_F(Chooser, MoreThanAHundredCheckedParametersAreRefusedAndNothingChanges) {
    // A local object that dies before TearDown, which is why the list is freed at the end of the
    // body. TearDown then frees the list a second time.
    FakeFx big{101, true, 9};
    Existing(128, 0, 0);
    ASSERT_EQ(FxChooser_AddPlugIn(&list, static_cast<IPersist*>(&big), nullptr, 0), S_OK);
    FxChooser_MarkExisting(&set, &list);
    FxChooserPlugIn* p = FxChooser_GetPlugIn(&list, 0);
    for (LONG i = 0; i < 101; ++i) p->checked[i] = 1;
    EXPECT_EQ(FxChooser_CountChecked(&list), 101);
    EXPECT_EQ(FxChooser_Apply(&list, &set), E_INVALIDARG);
    // The refusal comes before any change: the one envelope from the start is still the only one.
    EXPECT_EQ(Envelope_GetCount(&set), 1);
    // Exactly 100 checks is the largest selection that passes, and it fills the ids 128 to 227.
    p->checked[100] = 0;
    EXPECT_EQ(FxChooser_Apply(&list, &set), S_OK);
    EXPECT_EQ(Envelope_GetCount(&set), 100);
    EXPECT_TRUE(Envelope_Find(&set, 227));
    FxChooser_FreeList(&list);  // releases `big` while it lives
}

TEST_F(Chooser, NothingCheckedRemovesEveryEffectParameterEnvelope) {
    Existing(128, 0, 1);
    Existing(129, 2, 0);
    Chain();
    FxChooser_MarkExisting(&set, &list);
    // MarkExisting set just these two checks, so clearing them leaves nothing checked. Apply must
    // take that as a valid request to remove, not as an error.
    FxChooser_GetPlugIn(&list, 0)->checked[1] = 0;
    FxChooser_GetPlugIn(&list, 2)->checked[0] = 0;
    ASSERT_EQ(FxChooser_Apply(&list, &set), S_OK);
    EXPECT_TRUE(Envelopes().empty());
}

}  // namespace
