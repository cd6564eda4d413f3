// Tests of language handles: opening, the language switch of a handle and the kernel's,
// string tables and the cache, the marker, the ring, conversions, string blocks (also
// malformed ones) and the stored language choice.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/locale.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/timetext.h"
#include "platform/module.h"

namespace {

struct LangFixture : ::testing::Test {
    HKWLANG h = nullptr;
    void SetUp() override { ASSERT_EQ(S_OK, KwLang_Open(&h, nullptr, 1031, 0)); }
    void TearDown() override {
        KwLang_DestroyStringTables(h);
        KwLang_Close(h);
        KwLang_CloseKernel();
    }
};

// A string block of 16 counted UTF-16 entries.
std::vector<BYTE> Block(const std::vector<std::u16string>& entries) {
    std::vector<BYTE> b;
    for (int i = 0; i < 16; ++i) {
        const std::u16string s = i < static_cast<int>(entries.size()) ? entries[i] : u"";
        b.push_back(static_cast<BYTE>(s.size()));
        b.push_back(static_cast<BYTE>(s.size() >> 8));
        for (char16_t c : s) {
            b.push_back(static_cast<BYTE>(c));
            b.push_back(static_cast<BYTE>(c >> 8));
        }
    }
    return b;
}

}  // namespace

TEST(LangOpen, RingSizesAndDefaults) {
    const struct { DWORD asked, got; } cases[] = {{0, 8192}, {100, 2048}, {2048, 2048}, {2049, 2049}, {30000, 30000}};
    for (const auto& c : cases) {
        HKWLANG h = nullptr;
        ASSERT_EQ(S_OK, KwLang_Open(&h, nullptr, 0, c.asked));
        EXPECT_EQ(c.got, h->ringSize);
        EXPECT_FALSE(h->useLanguageLibrary);
        EXPECT_EQ(0u, KwLang_GetLCID(h));
        KwLang_Close(h);
    }
    EXPECT_EQ(0, KwLang_Close(nullptr));
    EXPECT_EQ(0u, KwLang_GetLCID(nullptr));
    EXPECT_TRUE(KwLang_IsLCIDEnglish(2057));
    EXPECT_FALSE(KwLang_IsLCIDEnglish(1031));
}

TEST_F(LangFixture, LanguageSwitchFollowsTheKernel) {
    EXPECT_FALSE(KwLang_UpdateKernelLCID(h, 1031, 0));  // no kernel handle yet
    ASSERT_EQ(S_OK, KwLang_OpenKernel(nullptr));
    EXPECT_FALSE(h->useLanguageLibrary);  // opened with 1031 but not switched
    ASSERT_TRUE(KwLang_UpdateKernelLCID(h, 1031, 0));
    EXPECT_TRUE(h->useLanguageLibrary);
    ASSERT_TRUE(KwLang_UpdateKernelLCID(h, 2057, 0));
    EXPECT_FALSE(h->useLanguageLibrary);
    ASSERT_TRUE(KwLang_UpdateKernelLCID(h, 0, 0));
    EXPECT_EQ(1033u, KwLang_GetLCID(h));
    EXPECT_EQ(h->module, KwLang_InstFromLang(h));
    char abbrev[8];
    EXPECT_TRUE(KwLang_GetLangAbbrev(h, abbrev, sizeof abbrev));
    EXPECT_STREQ("ENU", abbrev);
    KwLang_UpdateKernelLCID(h, 0x0407, 0);
    KwLang_GetLangAbbrev(h, abbrev, sizeof abbrev);
    EXPECT_STREQ("DEU", abbrev);
    EXPECT_FALSE(KwLang_GetLangAbbrev(nullptr, abbrev, sizeof abbrev));
}

TEST_F(LangFixture, StringTablesAndTheCache) {
    static const char* const kTexts[] = {"Open", "^*Close", "Save\tCtrl+S", "", "Quit", "F", "G", "H", "I", "J"};
    ASSERT_EQ(S_OK, KwLang_AddStringTable(h, kTexts, 10, 100));
    static const char* const kOther[10] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    EXPECT_EQ(S_OK, KwLang_AddStringTable(h, kOther, 10, 110));
    EXPECT_EQ(S_OK, KwLang_AddStringTable(h, kOther, 10, 90));
    EXPECT_EQ(E_INVALIDARG, KwLang_AddStringTable(h, kOther, 10, 105));
    EXPECT_EQ(E_INVALIDARG, KwLang_AddStringTable(h, kOther, 40, 80));  // encloses registered tables
    EXPECT_EQ(E_INVALIDARG, KwLang_AddStringTable(nullptr, kOther, 10, 500));

    EXPECT_STREQ("Open", KwGetString(h, 100));
    const char* first = KwGetString(h, 100);
    EXPECT_EQ(first, KwGetString(h, 100));       // cached: the same text every time
    EXPECT_STREQ("Close", KwGetString(h, 101));  // marker removed
    char buf[8];
    EXPECT_EQ(5, KwLoadString(h, 101, buf, sizeof buf));
    EXPECT_EQ(3, KwLoadString(h, 104, buf, 4));  // cut to the buffer
    EXPECT_STREQ("Qui", buf);
    EXPECT_STREQ("", KwGetString(h, 103));
    EXPECT_STREQ("", KwGetString(h, 9999));
    EXPECT_EQ(2, h->stringCache->nItems);  // missing texts are not cached
    EXPECT_STREQ("Save\bCtrl+S", KwGetMenuString(h, 102));

    EXPECT_STREQ("Open", KwGetString2(h, 100));
    EXPECT_STREQ("e", KwGetString2(h, 114));
    EXPECT_STREQ("KwGetString2(uId=500, ERROR)", KwGetString2(h, 500));
    EXPECT_EQ(nullptr, KwGetString2(nullptr, 100));
    EXPECT_EQ(static_cast<int>(sizeof buf), KwLoadString2(h, 100, buf, sizeof buf));
    EXPECT_STREQ("Open", buf);
    EXPECT_EQ(0, KwLoadString2(h, 100, nullptr, 8));
    KwLang_DestroyStringTables(h);
    EXPECT_EQ(nullptr, h->stringTables);
    EXPECT_EQ(nullptr, KwGetString2(h, 100));
}

TEST_F(LangFixture, KernelTextsFollowTheKernelHandle) {
    char label[64];
    KwLang_GetInternationals(nullptr, 0);
    ASSERT_TRUE(KwPrintF_GetToken("SMPTE.Label.NonDrop", label, sizeof label));
    EXPECT_STREQ("hr:mn:sc.fr", label);  // the kernel's own English text
    // A language library handed to the handles translates the kernel's texts too.
    const std::string lng = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/kwlangplug.LNG";
    HMODULE library = LoadLibraryExA(lng.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, library);
    ASSERT_EQ(S_OK, KwLang_OpenKernel(nullptr));
    HKWLANG kernel = kwf::KernelLang();
    ASSERT_TRUE(KwLang_ChangeLangInst(h, library));
    ASSERT_TRUE(KwLang_UpdateKernelLCID(h, 0x0407, 0));
    KwLang_GetInternationals(nullptr, 0);
    ASSERT_TRUE(KwPrintF_GetToken("SMPTE.Label.NonDrop", label, sizeof label));
    EXPECT_STREQ("Std:Min:Sek.Bi", label);
    ASSERT_TRUE(KwPrintF_GetToken("MusicTime.Label", label, sizeof label));
    EXPECT_STREQ("ms.bt.tk", label);  // missing from the library: the kernel's own text
    // Labelled values are made in the kernel's ring once it exists.
    const char* text = KwGetLabeledStringFixed(15, 1, 0, " dB");
    EXPECT_STREQ("1.5 dB", text);
    EXPECT_GE(reinterpret_cast<const BYTE*>(text), kernel->ring);
    EXPECT_LT(reinterpret_cast<const BYTE*>(text), kernel->ring + kernel->ringSize);
    KwLang_CloseKernel();
    KwLang_GetInternationals(nullptr, 0);  // back to the module's texts for later tests
    FreeLibrary(library);                  // handed in, so the handles left it to its giver
}

TEST_F(LangFixture, RingPiecesAndConversions) {
    std::vector<BYTE*> pieces;
    for (int i = 0; i < 20; ++i) pieces.push_back(static_cast<BYTE*>(KwGetTempStringBuffer(h, 1000)));
    for (BYTE* p : pieces) {
        ASSERT_NE(nullptr, p);
        EXPECT_GE(p, h->ring);
        EXPECT_LE(p + 1000, h->ring + h->ringSize);  // every piece inside the ring
    }
    EXPECT_EQ(pieces[0], pieces[8]);  // wrapped round after the room ran out
    EXPECT_EQ(nullptr, KwGetTempStringBuffer(h, 1025));
    char* empty = static_cast<char*>(KwGetTempStringBuffer(h, 0));
    EXPECT_STREQ("", empty);

    const WCHAR* w = KwGetWideFromPrintString(h, "Grüße");
    EXPECT_EQ(std::u16string(u"Grüße"), std::u16string(w));
    EXPECT_STREQ("Grüße", KwGetPrintFromWideString(h, w));
    const std::string longText(600, 'x');
    EXPECT_EQ(0, KwGetWideFromPrintString(h, longText.c_str())[0]);
    EXPECT_STREQ("same", KwGetMultiByteFromPrintString(h, "same"));
    EXPECT_STREQ("", KwGetPrintFromMultiByteString(nullptr, "same"));
}

TEST(LangBlocks, EntriesAndMalformedBlocks) {
    const auto block = Block({u"", u"one", u"", u"", u"\u00fcber"});
    char buf[16];
    bool converted = false;
    EXPECT_EQ(3,
              KwLang_StringFromBlock(block.data(), static_cast<DWORD>(block.size()), 1, buf, sizeof buf, &converted));
    EXPECT_TRUE(converted);
    EXPECT_STREQ("one", buf);
    EXPECT_EQ(4,
              KwLang_StringFromBlock(block.data(), static_cast<DWORD>(block.size()), 4, buf, sizeof buf, &converted));
    EXPECT_STREQ(
        "\xC3\xBC"
        "ber",
        buf);
    EXPECT_EQ(0,
              KwLang_StringFromBlock(block.data(), static_cast<DWORD>(block.size()), 2, buf, sizeof buf, &converted));
    EXPECT_EQ(3, KwLang_StringFromBlock(block.data(), static_cast<DWORD>(block.size()), 1, buf, 3, &converted));
    EXPECT_STREQ("on", buf);
    // Truncated blocks and lengths that run past the block are refused without reading past it.
    // Entry 4 ends after the lengths of entries 0 to 4 and the texts "one" and "über".
    const DWORD entry4End = 5 * 2 + (3 + 4) * 2;
    for (DWORD cut = 0; cut < block.size(); ++cut) {
        std::vector<BYTE> part(block.begin(), block.begin() + cut);
        std::strcpy(buf, "old");
        converted = true;
        const int n = KwLang_StringFromBlock(part.data(), cut, 4, buf, sizeof buf, &converted);
        if (cut < entry4End) {
            EXPECT_EQ(0, n) << cut;
            EXPECT_STREQ("", buf) << cut;
            EXPECT_FALSE(converted) << cut;
        } else {
            EXPECT_EQ(4, n) << cut;  // entries after it need not be there
            EXPECT_STREQ("\xC3\xBC" "ber", buf) << cut;
        }
    }
    std::vector<BYTE> hostile = {0xFF, 0xFF, 'a', 0};
    EXPECT_EQ(0, KwLang_StringFromBlock(hostile.data(), 4, 0, buf, sizeof buf, &converted));
    EXPECT_STREQ("", buf);
    // id 0x1234 is entry 4 of block 0x124
    EXPECT_EQ(0x124u, 0x1234u / 16 + 1);
    EXPECT_EQ(4u, 0x1234u % 16);
}

TEST(LangChoice, StoredPerMachine) {
    LANGID id = 0;
    EXPECT_FALSE(KwLang_LoadUserLCIDMetric("TREL", 0x04000000, &id));
    ASSERT_TRUE(KwLang_SaveUserLCIDMetric("TREL", 0x04000000, 0x0807));
    ASSERT_TRUE(KwLang_LoadUserLCIDMetric("TREL", 0x04000000, &id));
    EXPECT_EQ(0x0407, id);  // primary language with the default sub-language
}

TEST(LangMarker, Strip) {
    char a[] = "^*Word";
    EXPECT_EQ(4, KwLang_StripMarker(a));
    EXPECT_STREQ("Word", a);
    char b[] = "^Word";
    EXPECT_EQ(5, KwLang_StripMarker(b));
}
