// The component category manager: classes listed by the categories their keys name, required
// categories narrowing the list, and the enumerator's Next/Skip/Reset/Clone contract.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "platform/dxtrans.h"
#include "platform/registry.h"

namespace {

// Registers three made-up classes under two made-up categories and queries them through the
// category manager. The fixture writes the registry keys first and then creates the manager, whose
// lists and enumerators the tests examine. The first class implements A, the second implements A
// and requires B, and the third implements only B. The expected counts rest on this layout, so
// another class implementing A would change them.
const CATID kCatA{0x7E57CA70, 0x1, 0x1, {1, 2, 3, 4, 5, 6, 7, 8}};
const CATID kCatB{0x7E57CA70, 0x2, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
const CLSID kOne{0x7E57C1A0, 0x1, 0x1, {0, 0, 0, 0, 0, 0, 0, 1}};
const CLSID kTwo{0x7E57C1A0, 0x1, 0x1, {0, 0, 0, 0, 0, 0, 0, 2}};
const CLSID kThree{0x7E57C1A0, 0x1, 0x1, {0, 0, 0, 0, 0, 0, 0, 3}};

// Builds a path of the form CLSID\class\group\category and creates the key without setting a
// value: the key's presence is the whole registration. The setup repeats for each test, which
// works because RegCreateKeyA opens a key that already exists.
void AddCategory(const CLSID& clsid, const char* group, const CATID& category) {
    char c[40], k[40], path[160];
    PlatformGuidToStringA(clsid, c, sizeof c);
    PlatformGuidToStringA(category, k, sizeof k);
    std::snprintf(path, sizeof path, "CLSID\\%s\\%s\\%s", c, group, k);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

class CategoryManager : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(nullptr);
        AddCategory(kOne, "Implemented Categories", kCatA);
        AddCategory(kTwo, "Implemented Categories", kCatA);
        AddCategory(kTwo, "Required Categories", kCatB);
        AddCategory(kThree, "Implemented Categories", kCatB);
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                                   reinterpret_cast<void**>(&cat_)),
                  S_OK);
    }
    void TearDown() override {
        // The interface is released while COM is still initialised, hence before CoUninitialize.
        if (cat_) cat_->Release();
        CoUninitialize();
    }
    // Collects the enumerated classes one at a time until Next stops returning S_OK. It uses
    // EXPECT because gtest's ASSERT macros need a function returning void; the null check then
    // covers a failed call.
    std::vector<GUID> Classes(ULONG implCount, const CATID* impl, ULONG reqCount, const CATID* req) {
        IEnumCLSID* e = nullptr;
        EXPECT_EQ(cat_->EnumClassesOfCategories(implCount, impl, reqCount, req, &e), S_OK);
        std::vector<GUID> out;
        if (!e) return out;
        GUID g{};
        ULONG n = 0;
        while (e->Next(1, &g, &n) == S_OK && n == 1) out.push_back(g);
        e->Release();
        return out;
    }
    static bool Has(const std::vector<GUID>& v, const GUID& g) {
        for (const GUID& x : v)
            if (x == g) return true;
        return false;
    }
    ICatInformation* cat_ = nullptr;
};

TEST_F(CategoryManager, ListsTheClassesImplementingACategoryAndHonoursRequiredOnes) {
    const std::vector<GUID> a = Classes(1, &kCatA, 0, nullptr);
    EXPECT_TRUE(Has(a, kOne));
    EXPECT_TRUE(Has(a, kTwo));
    EXPECT_FALSE(Has(a, kThree));
    // Only the second class also requires B.
    const std::vector<GUID> ab = Classes(1, &kCatA, 1, &kCatB);
    EXPECT_FALSE(Has(ab, kOne));
    EXPECT_TRUE(Has(ab, kTwo));
    EXPECT_EQ(cat_->IsClassOfCategories(kThree, 1, &kCatB, 0, nullptr), S_OK);
    EXPECT_EQ(cat_->IsClassOfCategories(kThree, 1, &kCatA, 0, nullptr), S_FALSE);
}

TEST_F(CategoryManager, EnumeratorCountsSkipsResetsAndClones) {
    IEnumCLSID* e = nullptr;
    ASSERT_EQ(cat_->EnumClassesOfCategories(1, &kCatA, 0, nullptr, &e), S_OK);
    GUID items[8]{};
    ULONG n = 0;
    // Eight are requested but only the first and second class implement A, so n becomes 2.
    EXPECT_EQ(e->Next(8, items, &n), S_FALSE);  // fewer than asked
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(e->Next(2, items, nullptr), E_POINTER);  // more than one needs a count back
    ASSERT_EQ(e->Reset(), S_OK);
    // Leaves one of the two classes ahead, and the clone starts from that same position.
    EXPECT_EQ(e->Skip(1), S_OK);
    IEnumCLSID* copy = nullptr;
    ASSERT_EQ(e->Clone(&copy), S_OK);
    EXPECT_EQ(copy->Next(1, items, &n), S_OK);
    EXPECT_EQ(copy->Next(1, items, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    // The clone's reads did not move e, which still has one class left, so skipping five runs
    // short.
    EXPECT_EQ(e->Skip(5), S_FALSE);
    copy->Release();
    e->Release();
    // Interfaces it does not have give nothing back.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(cat_->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    // other started as a non-null value, so this shows that the failed call cleared it.
    EXPECT_EQ(other, nullptr);
}

}  // namespace
