// The filter mapper: filters registered through it are found by the media types of their pins
// and their merit, with their names; unregistered ones are gone; records come back whole.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/filtermapper.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// The four GUIDs differ only in their first field, so a match between two of them has to come from
// comparing that field.
DEFINE_GUID(kAudio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(kVideo, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(kPcm, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(kFloat, 0x00000003, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

// The number goes into the last byte, so the ids all share one Data1. The enumerations compare
// that field to tell these filters from others registered on the machine; Id(0) is used only for
// this.
CLSID Id(BYTE n) {
    return CLSID{0x4D415000, 0x1, 0x2, {0, 0, 0, 0, 0, 0, 0, n}};
}

class FilterMapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                   IID_IFilterMapper, reinterpret_cast<void**>(&mapper)),
                  S_OK);
    }
    void TearDown() override {
        // Registrations outlive the mapper object, so each id a test may have used is removed
        // here. A test that registers an id above 8 must raise this bound. Ids that were not
        // registered just give S_FALSE, which is ignored.
        for (BYTE n = 1; n <= 8; ++n) mapper->UnregisterFilter(Id(n));
        mapper->Release();
        CoUninitialize();
    }
    // A filter with one input and one output pin of the given major types (null: no such pin).
    void Register(BYTE n, const char16_t* name, DWORD merit, const GUID* in, const GUID* out,
                  const GUID& sub = GUID_NULL) {
        ASSERT_EQ(mapper->RegisterFilter(Id(n), name, merit), S_OK);
        if (in) {
            ASSERT_EQ(mapper->RegisterPin(Id(n), u"In", FALSE, FALSE, FALSE, FALSE, GUID_NULL, nullptr), S_OK);
            ASSERT_EQ(mapper->RegisterPinType(Id(n), u"In", *in, sub), S_OK);
        }
        if (out) {
            // The second flag marks the pin as an output; it is the only flag that differs from
            // the input pin above.
            ASSERT_EQ(mapper->RegisterPin(Id(n), u"Out", FALSE, TRUE, FALSE, FALSE, GUID_NULL, nullptr), S_OK);
            ASSERT_EQ(mapper->RegisterPinType(Id(n), u"Out", *out, sub), S_OK);
        }
    }
    // The names of the matches among our filters.
    std::set<std::u16string> Matching(DWORD merit, const GUID& inSub = GUID_NULL) {
        std::set<std::u16string> names;
        IEnumRegFilters* e = nullptr;
        // Asks for filters with both an audio input and an audio output, at or above the given
        // merit. Only the input sub type varies; GUID_NULL accepts any.
        EXPECT_EQ(mapper->EnumMatchingFilters(&e, merit, TRUE, kAudio, inSub, FALSE, TRUE, kAudio, GUID_NULL), S_OK);
        if (!e) return names;
        REGFILTER* r[3] = {};
        ULONG got = 0;
        // The loop runs on the count, not the result code, because a last short batch still holds
        // records: five matches would come as 3, 2, then 0.
        while (e->Next(3, r, &got), got > 0) {
            for (ULONG i = 0; i < got; ++i) {
                // The set makes its own copy of the name, so the record can be freed right after.
                // Records of foreign filters are freed too.
                if (r[i]->Clsid.Data1 == Id(0).Data1) names.insert(r[i]->Name);
                CoTaskMemFree(r[i]);
            }
        }
        e->Release();
        return names;
    }

    IFilterMapper* mapper = nullptr;
};

TEST_F(FilterMapperTest, MatchesByPinTypesAndMerit) {
    // This merit equals the lowest floor searched below, which shows that the floor itself is
    // included.
    Register(1, u"Audio Effect", MERIT_DO_NOT_USE, &kAudio, &kAudio);
    Register(2, u"Audio Renderer", MERIT_NORMAL, &kAudio, nullptr);
    Register(3, u"Video Effect", MERIT_NORMAL, &kVideo, &kVideo);
    // One below the floor, so this filter is missing from every result although its pins fit.
    Register(4, u"Unlikely Audio", MERIT_DO_NOT_USE - 1, &kAudio, &kAudio);
    Register(5, u"PCM Only Gain", MERIT_NORMAL, &kAudio, &kAudio, kPcm);
    Register(6, u"Déjà Vu Echo", MERIT_PREFERRED, &kAudio, &kAudio);
    // The renderer drops out for want of an output pin, and the video filter for its major type.
    EXPECT_EQ(Matching(MERIT_DO_NOT_USE),
              (std::set<std::u16string>{u"Audio Effect", u"PCM Only Gain", u"Déjà Vu Echo"}));
    EXPECT_EQ(Matching(MERIT_NORMAL), (std::set<std::u16string>{u"PCM Only Gain", u"Déjà Vu Echo"}));
    // A pin registered for any sub type matches a wanted one; one for PCM only does not match
    // another sub type.
    EXPECT_EQ(Matching(MERIT_DO_NOT_USE, kFloat), (std::set<std::u16string>{u"Audio Effect", u"Déjà Vu Echo"}));
}

TEST_F(FilterMapperTest, AnUnregisteredFilterIsGoneAndAnOpenEnumerationIsNotChanged) {
    Register(1, u"First", MERIT_NORMAL, &kAudio, &kAudio);
    Register(2, u"Second", MERIT_NORMAL, &kAudio, &kAudio);
    IEnumRegFilters* before = nullptr;
    // The enumerator is opened while both filters exist and read only after the second is removed,
    // so it must still give two.
    ASSERT_EQ(mapper->EnumMatchingFilters(&before, MERIT_NORMAL, TRUE, kAudio, GUID_NULL, FALSE, TRUE, kAudio,
                                          GUID_NULL),
              S_OK);
    EXPECT_EQ(mapper->UnregisterFilter(Id(2)), S_OK);
    EXPECT_EQ(mapper->UnregisterFilter(Id(2)), S_FALSE) << "already gone";
    EXPECT_EQ(Matching(MERIT_NORMAL), (std::set<std::u16string>{u"First"}));
    int ours = 0;
    REGFILTER* r = nullptr;
    while (before->Next(1, &r, nullptr) == S_OK) {
        if (r->Clsid.Data1 == Id(0).Data1) ++ours;
        CoTaskMemFree(r);
    }
    EXPECT_EQ(ours, 2) << "taken when the search was made";
    before->Release();
    HKEY key = nullptr;
    char id[48] = "CLSID\\";
    // The text starts after the six characters of the prefix. A GUID in braces takes 38 characters
    // plus the terminator, hence 39, and 6 + 39 = 45 fits in the 48.
    PlatformGuidToStringA(Id(2), id + 6, 39);
    EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, (std::string(id) + "\\Pins").c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
}

TEST_F(FilterMapperTest, PinNamesThatWouldLeaveTheirKeyAreRefused) {
    // The filter itself is registered successfully, so the refusals below come from the pin names.
    ASSERT_EQ(mapper->RegisterFilter(Id(7), u"Odd", MERIT_NORMAL), S_OK);
    EXPECT_EQ(mapper->RegisterPin(Id(7), u"..\\..\\Evil", FALSE, FALSE, FALSE, FALSE, GUID_NULL, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(mapper->RegisterPin(Id(7), u"", FALSE, FALSE, FALSE, FALSE, GUID_NULL, nullptr), E_INVALIDARG);
    EXPECT_EQ(mapper->RegisterPinType(Id(7), u"a\\b", kAudio, GUID_NULL), E_INVALIDARG);
    IEnumRegFilters* e = nullptr;
    EXPECT_EQ(mapper->EnumMatchingFilters(nullptr, 0, FALSE, GUID_NULL, GUID_NULL, FALSE, FALSE, GUID_NULL,
                                          GUID_NULL),
              E_POINTER);
    // With a floor of 0 and neither pin required, this search needs no matching filter to yield a
    // usable enumerator.
    ASSERT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, GUID_NULL, GUID_NULL, FALSE, FALSE, GUID_NULL, GUID_NULL),
              S_OK);
    // A null array is refused even when zero records are asked for.
    EXPECT_EQ(e->Next(0, nullptr, nullptr), E_POINTER);
    e->Release();
}

}  // namespace
