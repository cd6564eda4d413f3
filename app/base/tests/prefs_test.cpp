// The preferences against a private settings store: what loading makes of stored values, the
// resets, what saving leaves in the store, and the checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "app/base/prefs.h"
#include "kernel/foundation/metric.h"
#include "platform/text.h"

namespace {

bool g_resetKeys = false;

class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reopen();
        g_resetKeys = false;
        Prefs_ResetKeysHeld = [] { return g_resetKeys ? TRUE : FALSE; };
    }
    void TearDown() override {
        Prefs_SetStore(nullptr);
        KwMetric_Close(store);
    }
    void Load() { ASSERT_EQ(Prefs_Load(&prefs), 1); }
    // An empty store (a handle does not outlive the deletion of its keys).
    void Reopen() {
        if (store) KwMetric_Close(store);
        KwMetric_DeleteAll("TREL", kVersion);
        ASSERT_EQ(KwMetric_Open(&store, "TREL", kVersion, nullptr), S_OK);
        Prefs_SetStore(store);
    }
    // The ids that hold a value of any kind in the store.
    std::set<LONG> StoredIds() const {
        std::set<LONG> ids;
        for (LONG id = 10000; id <= 10491; ++id)
            for (DWORD type : {KWMETRIC_DWORD, KWMETRIC_BINARY, KWMETRIC_STRING})
                if (KwDoesMetricExist(store, id, type) == S_OK) ids.insert(id);
        return ids;
    }
    static constexpr DWORD kVersion = 0x040000D7;
    HKWMETRIC store = nullptr;
    AppPrefs prefs{};
};

std::set<LONG> AlwaysWrittenIds() {
    std::set<LONG> ids;
    for (const PrefTableRow* row = PrefTable; row->metricId || row->name; ++row)
        if ((row->flags & kPrefAlwaysWritten) && row->metricId <= kPrefLastId) ids.insert(LONG(row->metricId));
    return ids;
}

// What a load makes of a stored state: each case stores values, may hold the reset keys, and
// checks the loaded record and the store afterwards.
TEST_F(PrefsTest, LoadingClampsResetsAndForgetsTheLastProjectAfterACrash) {
    const BYTE customColors[128] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        bool keys;
        std::function<void(HKWMETRIC)> store;
        std::function<void(const AppPrefs&, HKWMETRIC)> check;
    };
    auto version = [](HKWMETRIC s, LONG v) { KwSetMetric(s, 10000, v); };
    // Values of rows that a reset takes back, of rows it keeps, and layout settings.
    auto customised = [&](HKWMETRIC s) {
        KwSetMetric(s, 10053, 3);  // "Maximum Recent Files in Menu"
        KwSetMetric(s, 10082, 5);  // "Skin ID (0 to 9)"
        KwSetMetricString(s, 10006, "/songs/last.trd");
        KwSetMetric(s, 10095, 0x3);  // envelope kinds on tracks: always written
        KwSetMetricBinary(s, 10452, customColors, sizeof customColors);
        KwSetMetricBinary(s, 100, "placement", 9);
        KwSetMetricBinary(s, 101, "layout", 6);
        KwSetMetricString(s, 1005, "/songs/recent.trd");
        KwSetMetricBinary(s, 1005, "r", 1);
        KwSetMetricBinary(s, 20150, "window", 6);
        KwSetMetricString(s, 200, "two hundred");
        KwSetMetricBinary(s, 350, "x", 1);
    };
    auto layoutGone = [](HKWMETRIC s) {
        return KwDoesMetricExist(s, 100, KWMETRIC_BINARY) != S_OK &&
               KwDoesMetricExist(s, 101, KWMETRIC_BINARY) != S_OK &&
               KwDoesMetricExist(s, 1005, KWMETRIC_STRING) != S_OK &&
               KwDoesMetricExist(s, 1005, KWMETRIC_BINARY) != S_OK &&
               KwDoesMetricExist(s, 20150, KWMETRIC_BINARY) != S_OK &&
               KwDoesMetricExist(s, 200, KWMETRIC_STRING) != S_OK && KwDoesMetricExist(s, 350, KWMETRIC_BINARY) != S_OK;
    };
    auto wasReset = [&](const AppPrefs& p, HKWMETRIC s) {
        EXPECT_EQ(p.maximumRecentFilesInMenu, 6u);
        EXPECT_EQ(p.skinID0To9, 1u);
        EXPECT_STREQ(p.lastOpenProject, "");
        EXPECT_EQ(p.resetAllSettingsOnStartup, 0);
        // The always-written rows keep what was stored.
        EXPECT_EQ(p.setting10095, 0x3u);
        EXPECT_EQ(std::memcmp(p.envelopeColors, customColors, sizeof customColors), 0);
        EXPECT_TRUE(layoutGone(s));
        EXPECT_EQ(p.version, 117u);
    };
    const Case cases[] = {
        {"recent files 0 loads as 1", false, [&](HKWMETRIC s) { version(s, 117), KwSetMetric(s, 10053, 0); },
         [](const AppPrefs& p, HKWMETRIC) { EXPECT_EQ(p.maximumRecentFilesInMenu, 1u); }},
        {"recent files 12 loads as 9", false, [&](HKWMETRIC s) { version(s, 117), KwSetMetric(s, 10053, 12); },
         [](const AppPrefs& p, HKWMETRIC) { EXPECT_EQ(p.maximumRecentFilesInMenu, 9u); }},
        {"skin 123 loads as 2", false, [&](HKWMETRIC s) { version(s, 117), KwSetMetric(s, 10082, 123); },
         [](const AppPrefs& p, HKWMETRIC) { EXPECT_EQ(p.skinID0To9, 2u); }},
        {"skin 12 is capped at 9", false, [&](HKWMETRIC s) { version(s, 117), KwSetMetric(s, 10082, 12); },
         [](const AppPrefs& p, HKWMETRIC) { EXPECT_EQ(p.skinID0To9, 9u); }},
        {"this version keeps everything", false, [&](HKWMETRIC s) { version(s, 117), customised(s); },
         [&](const AppPrefs& p, HKWMETRIC s) {
             EXPECT_EQ(p.maximumRecentFilesInMenu, 3u);
             EXPECT_EQ(p.skinID0To9, 5u);
             EXPECT_STREQ(p.lastOpenProject, "/songs/last.trd");
             EXPECT_EQ(KwDoesMetricExist(s, 101, KWMETRIC_BINARY), S_OK);
         }},
        {"another version resets", false, [&](HKWMETRIC s) { version(s, 116), customised(s); }, wasReset},
        {"no stored version resets", false, customised, wasReset},
        {"Shift+Ctrl at start resets", true, [&](HKWMETRIC s) { version(s, 117), customised(s); }, wasReset},
        {"the reset setting resets once", false,
         [&](HKWMETRIC s) { version(s, 117), customised(s), KwSetMetric(s, 10049, 1); }, wasReset},
        {"appRunning left at 1 forgets the last project", false,
         [&](HKWMETRIC s) {
             version(s, 117), KwSetMetricString(s, 10006, "/songs/last.trd"), KwSetMetric(s, 10005, 1);
         },
         [](const AppPrefs& p, HKWMETRIC) {
             EXPECT_STREQ(p.lastOpenProject, "");
             EXPECT_EQ(p.appRunning, 0);
             EXPECT_EQ(p.openLastProject, 1);
         }},
        {"a clean exit keeps the last project", false,
         [&](HKWMETRIC s) {
             version(s, 117), KwSetMetricString(s, 10006, "/songs/last.trd"), KwSetMetric(s, 10005, 0);
         },
         [](const AppPrefs& p, HKWMETRIC) { EXPECT_STREQ(p.lastOpenProject, "/songs/last.trd"); }},
        {"a binary value shorter than its row keeps the default", false,
         [&](HKWMETRIC s) {
             version(s, 117);
             const LONGLONG t = 123;
             KwSetMetricBinary(s, 10152, &t, 4);                      // `Quick Fade Time` is 8 bytes wide
             KwSetMetricBinary(s, 10014, "\0\0\0\0\0\0\x59\x40", 8);  // "Default Tempo" 100.0
         },
         [](const AppPrefs& p, HKWMETRIC) {
             EXPECT_EQ(p.quickFadeTime, 100000);
             EXPECT_DOUBLE_EQ(p.defaultTempo, 100.0);
         }},
        {"a value of another type is not read", false,
         [&](HKWMETRIC s) { version(s, 117), KwSetMetricString(s, 10053, "4"), KwSetMetric(s, 10006, 7); },
         [](const AppPrefs& p, HKWMETRIC) {
             EXPECT_EQ(p.maximumRecentFilesInMenu, 6u);
             EXPECT_STREQ(p.lastOpenProject, "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reopen();
        c.store(store);
        g_resetKeys = c.keys;
        Load();
        c.check(prefs, store);
        // The store says the program runs until the record is saved.
        EXPECT_EQ(KwGetMetric(store, 10005), 1);
        Prefs_Save(&prefs);
        EXPECT_EQ(KwGetMetric(store, 10005), 0);
    }
}

TEST_F(PrefsTest, SavingLeavesOnlyWhatDiffersFromTheDefaultsAndTheAlwaysWrittenRows) {
    // Values stored earlier that now equal their defaults go too.
    KwSetMetric(store, 10053, 6);
    KwSetMetricString(store, 10048, "Tahoma");
    KwSetMetric(store, 10082, 7);
    Prefs_SetDefaults(&prefs);
    Prefs_Save(&prefs);
    EXPECT_EQ(StoredIds(), AlwaysWrittenIds());
    EXPECT_EQ(AlwaysWrittenIds(), (std::set<LONG>{10000, 10005, 10052, 10095, 10096, 10144, 10145, 10146, 10452}));

    // Each kind of row goes in and comes back; nothing else is added.
    Load();
    prefs.skinID0To9 = 3;                             // 4 bytes
    lstrcpynA(prefs.fontForTimeDisplay, "Mono", 64);  // text
    prefs.quickFadeTime = 5000;                       // 8-byte integer
    prefs.defaultTempo = 97.5;                        // double
    prefs.defaultTimeSignature = (6u << 16) | 8u;     // 6/8, beats in the high half
    prefs.defaultTrackVolume = 1.5f;                  // float
    prefs.envelopeColors[19] = 0x123456;              // block
    lstrcpynA(prefs.defaultFx[2], "{12345678-0000-0000-0000-000000000000}", 40);
    Prefs_Save(&prefs);
    std::set<LONG> expected = AlwaysWrittenIds();
    expected.insert({10082, 10048, 10152, 10014, 10015, 10254, 10085});
    // The folders validation filled in on the load: the temporary root and the documents
    // folder where the dialogs start.
    expected.insert({10043, 10153, 10219, 10381, 10386});
    EXPECT_EQ(StoredIds(), expected);
    AppPrefs back{};
    ASSERT_EQ(Prefs_Load(&back), 1);
    EXPECT_EQ(back.skinID0To9, 3u);
    EXPECT_STREQ(back.fontForTimeDisplay, "Mono");
    EXPECT_EQ(back.quickFadeTime, 5000);
    EXPECT_DOUBLE_EQ(back.defaultTempo, 97.5);
    EXPECT_DOUBLE_EQ(back.posFormat.tempo, 97.5);  // what new projects take follows the row
    EXPECT_FLOAT_EQ(back.defaultTrackVolume, 1.5f);
    EXPECT_EQ(back.posFormat.timeSig, 6u | (8u << 16));  // the tempo map's order
    EXPECT_EQ(back.envelopeColors[19], 0x123456u);
    EXPECT_STREQ(back.defaultFx[2], "{12345678-0000-0000-0000-000000000000}");
    Prefs_Save(&back);
}

// The table describes the record: every stored row lies inside it with a width its type
// allows, and no id is used twice.
TEST(PrefTableTest, RowsLieInsideTheRecordAndIdsAreUnique) {
    std::set<DWORD> ids;
    int rows = 0;
    for (const PrefTableRow* row = PrefTable; row->metricId || row->name; ++row, ++rows) {
        if (row->metricId == kPrefHeadingId) {
            EXPECT_STREQ(row->name, "");
            EXPECT_EQ(row->size, 0u);
            continue;
        }
        SCOPED_TRACE(row->metricId);
        EXPECT_GE(row->metricId, kPrefFirstId);
        EXPECT_LE(row->metricId, kPrefLastId);
        EXPECT_TRUE(ids.insert(row->metricId).second);
        EXPECT_LE(row->offset + row->size, sizeof(AppPrefs));
        const bool number = row->type != kPrefTypeText && row->type != kPrefTypeBinary;
        EXPECT_TRUE(!number || row->size == 4 || row->size == 8);
    }
    EXPECT_EQ(rows, 463);
    EXPECT_EQ(Prefs_GetDefaults()->size, sizeof(AppPrefs));
    EXPECT_EQ(Prefs_GetDefaults()->version, 117u);
}

TEST(PrefsCrc, ContinuesWithoutInversion) {
    const char digits[] = "123456789";
    EXPECT_EQ(Prefs_CrcUpdate(0xFFFFFFFF, digits, 9) ^ 0xFFFFFFFF, 0xCBF43926u);
    // In two pieces it is the same.
    EXPECT_EQ(Prefs_CrcUpdate(Prefs_CrcUpdate(0, digits, 4), digits + 4, 5), Prefs_CrcUpdate(0, digits, 9));
    EXPECT_EQ(Prefs_CrcUpdate(0x1234, nullptr, 0), 0x1234u);
}

}  // namespace
