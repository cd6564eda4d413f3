// Discovery of the video plug-ins: classification by description or by trial, a class whose
// creation faults excluded (and the cache still written), the cache reused without making any
// plug-in, and what makes it stale: a server file touched, a damaged record, the info-only flag.
// Also renames, the description update, and the non-shared folder mode.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "kernel/imaging/vfx/tests/vfxtest.h"
#include "testing/testenv.h"

namespace {

struct Listed {
    std::map<std::string, tKWVIDEOPLUGININFO> byName;
    bool made = false;
};

Listed Enumerate(BOOL infoOnly = FALSE) {
    Listed out;
    tKWLIST* list = nullptr;
    EXPECT_TRUE(KwVideoPlugin_EnumeratePlugins(&list, infoOnly));
    if (!list) return out;
    out.made = true;
    for (LONG i = 0; i < list->nItems; ++i) {
        const auto* r = static_cast<const tKWVIDEOPLUGININFO*>(KwList_ItemPtr(list, i));
        out.byName[r->name] = *r;
    }
    KwList_Destroy(list);
    return out;
}

HKWMETRIC OpenCache() {
    HKWMETRIC h = nullptr;
    EXPECT_EQ(KwMetric_Open(&h, "DXImageTransCache", 1, "Plug-In Description"), S_OK);
    return h;
}

class VfxDiscovery : public vfxtest::Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        // The classes served from a copy of the library, so its date can be moved.
        const std::string dir = kwtest::MakeTempDir("vfxserver");
        server_ = dir + "/testvfx.so";
        std::filesystem::copy_file(TESTVFX_PATH, server_);
        for (const CLSID* id : {&CLSID_TestVfxInvert, &CLSID_TestVfxFade, &CLSID_TestVfxProcedural})
            vfxtest::UnregisterClass(*id);
        vfxtest::RegisterClass(CLSID_TestVfxInvert, "Test Invert", true, server_.c_str());
        vfxtest::RegisterClass(CLSID_TestVfxFade, "Test Fade", true, server_.c_str());
        vfxtest::RegisterClass(CLSID_TestVfxProcedural, "Test Ramp", true, server_.c_str());
        vfxtest::RegisterClass(CLSID_TestVfxCrash, "Test Crash", true, server_.c_str());
    }
    void TearDown() override {
        vfxtest::UnregisterClass(CLSID_TestVfxCrash);
        for (const CLSID* id : {&CLSID_TestVfxInvert, &CLSID_TestVfxFade, &CLSID_TestVfxProcedural})
            vfxtest::UnregisterClass(*id);
        vfxtest::RegisterAll();
        KwVideoPlugin_SetToNonSharedMode(nullptr, nullptr, FALSE);
        Fixture::TearDown();
    }
    // The record the copy's classes report through (the copy is a library of its own).
    TestVfxRecord* CopyRecord() {
        void* lib = dlopen(server_.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto fn = lib ? reinterpret_cast<TestVfxRecordFn>(dlsym(lib, "TestVfx_Record")) : nullptr;
        return fn ? fn() : nullptr;
    }
    std::string server_;
};

TEST_F(VfxDiscovery, ClassifiesEachPluginExcludesTheFaultingOneAndWritesTheCache) {
    const Listed l = Enumerate();
    ASSERT_TRUE(l.made);
    ASSERT_EQ(l.byName.size(), 3u);
    EXPECT_EQ(l.byName.at("Test Invert").kind, 2u);  // from its description
    EXPECT_EQ(l.byName.at("Test Invert").capabilities, 1u);
    EXPECT_EQ(l.byName.at("Test Fade").kind, 5u);  // takes two inputs when tried
    EXPECT_EQ(l.byName.at("Test Fade").inputsMin, 2u);
    EXPECT_EQ(l.byName.at("Test Ramp").kind, 11u);  // a surface without an effect
    EXPECT_EQ(l.byName.count("Test Crash"), 0u);
    HKWMETRIC cache = OpenCache();
    EXPECT_EQ(KwGetMetric(cache, 2), 3);
    KwMetric_Close(cache);

    // A second call reads the cache: nothing is made, the faulting class is not touched again.
    TestVfxRecord* record = CopyRecord();
    ASSERT_NE(record, nullptr);
    const long made = record->created;
    const Listed again = Enumerate();
    EXPECT_EQ(again.byName.size(), 3u);
    EXPECT_EQ(record->created, made);
    // Info-only: the transition has no description and is left out (a rescan, the flag changed).
    const Listed info = Enumerate(TRUE);
    EXPECT_EQ(info.byName.count("Test Fade"), 0u);
    EXPECT_EQ(info.byName.count("Test Invert"), 1u);
}

TEST_F(VfxDiscovery, ATouchedServerFileOrADamagedRecordForcesARescan) {
    ASSERT_EQ(Enumerate().byName.size(), 3u);
    TestVfxRecord* record = CopyRecord();
    ASSERT_NE(record, nullptr);
    long made = record->created;
    struct stat st {};
    ASSERT_EQ(stat(server_.c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 4, st.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, server_.c_str(), times, 0), 0);
    EXPECT_EQ(Enumerate().byName.size(), 3u);
    EXPECT_GT(record->created, made);

    made = record->created;
    HKWMETRIC cache = OpenCache();
    tKWVIDEOPLUGININFO r{};
    DWORD got = 0;
    ASSERT_EQ(KwGetMetricBinaryEx(cache, 4, &r, sizeof r, &got), S_OK);
    ASSERT_EQ(KwSetMetricBinary(cache, 4, &r, 300), S_OK);
    KwMetric_Close(cache);
    EXPECT_EQ(Enumerate().byName.size(), 3u);
    EXPECT_GT(record->created, made);
    cache = OpenCache();
    EXPECT_EQ(KwGetMetricBinaryEx(cache, 4, &r, sizeof r, &got), S_OK);
    EXPECT_EQ(got, sizeof r);
    KwMetric_Close(cache);
}

TEST_F(VfxDiscovery, ARenamedClassIsFlaggedOnlyAfterTheNextRescan) {
    ASSERT_EQ(Enumerate().byName.size(), 3u);
    vfxtest::RegisterClass(CLSID_TestVfxFade, "Test Dissolve", true, server_.c_str());
    // The name alone does not make the cache stale.
    Listed l = Enumerate();
    ASSERT_EQ(l.byName.count("Test Fade"), 1u);
    EXPECT_EQ(l.byName.at("Test Fade").flags & 1u, 0u);
    // A new class makes it stale: the rescan lists the new name, marked.
    vfxtest::RegisterClass(CLSID_TestVfxInvertPage, "Not A Transform", true, server_.c_str());
    l = Enumerate();
    ASSERT_EQ(l.byName.count("Test Dissolve"), 1u);
    EXPECT_EQ(l.byName.at("Test Dissolve").flags & 1u, 1u);
    EXPECT_EQ(l.byName.at("Test Invert").flags & 1u, 0u);
    EXPECT_EQ(l.byName.count("Not A Transform"), 0u);  // not a transform: not listed
    vfxtest::UnregisterClass(CLSID_TestVfxInvertPage);
    vfxtest::RegisterClass(CLSID_TestVfxInvertPage, "Test Invert Page", false);
    // The description update renames it in the key and in the cache at once.
    ASSERT_EQ(KwVideoPlugin_SetDescription("Test Negative", 13, CLSID_TestVfxInvert), S_OK);
    l = Enumerate();
    EXPECT_EQ(l.byName.count("Test Negative"), 1u);
}

TEST_F(VfxDiscovery, NonSharedModeLoadsOnlyFromTheProgramsOwnUnwritableFolders) {
    const std::string vfxDir = std::filesystem::path(TESTVFX_PATH).parent_path().string();
    HKWMETRIC parent = nullptr;
    ASSERT_EQ(KwMetric_Open(&parent, "VfxTestHost", 1, nullptr), S_OK);
    // A folder outside the program's, and a world-writable one below it, are refused.
    EXPECT_EQ(KwVideoPlugin_SetToNonSharedMode(kwtest::MakeTempDir("elsewhere").c_str(), parent, TRUE),
              E_ACCESSDENIED);
    const std::string open = vfxDir + "/open";
    std::filesystem::create_directories(open);
    chmod(open.c_str(), 0777);
    EXPECT_EQ(KwVideoPlugin_SetToNonSharedMode(open.c_str(), parent, TRUE), E_ACCESSDENIED);
    std::filesystem::remove(open);

    ASSERT_EQ(KwVideoPlugin_SetToNonSharedMode(vfxDir.c_str(), parent, TRUE), S_OK);
    const Listed l = Enumerate();
    ASSERT_EQ(l.byName.size(), 2u);  // exclusive: the folder's image transforms only
    EXPECT_EQ(l.byName.at("Test Invert").kind, 2u);
    EXPECT_EQ(l.byName.at("Test Fade").kind, 5u);
    IUnknown* made = nullptr;
    EXPECT_EQ(KwCoCreateInstanceFromObjectMap(CLSID_TestVfxProcedural, nullptr, 3, IID_IUnknown,
                                              reinterpret_cast<void**>(&made), nullptr),
              S_FALSE);
    EXPECT_EQ(made, nullptr);
    ASSERT_EQ(KwVideoPlugin_SetToNonSharedMode(nullptr, nullptr, FALSE), S_OK);
    KwMetric_Close(parent);
}

// A class the process died on while probing it (the mark left in the cache) is never probed again.
TEST_F(VfxDiscovery, AClassThatNeverCameBackFromItsProbeIsExcluded) {
    HKWMETRIC cache = OpenCache();
    ASSERT_EQ(KwSetMetricBinary(cache, 1000001, &CLSID_TestVfxFade, sizeof(CLSID)), S_OK);  // the probing mark
    KwMetric_Close(cache);
    TestVfxRecord* record = CopyRecord();
    ASSERT_NE(record, nullptr);
    const Listed l = Enumerate();
    EXPECT_EQ(l.byName.count("Test Fade"), 0u);
    EXPECT_EQ(l.byName.count("Test Invert"), 1u);
    // Still left out after a forced rescan.
    cache = OpenCache();
    tKWLIST* list = nullptr;
    ASSERT_TRUE(KwVideoPlugin_SmartEnum(&list, cache, TRUE, FALSE));
    KwMetric_Close(cache);
    ASSERT_NE(list, nullptr);
    for (LONG i = 0; i < list->nItems; ++i)
        EXPECT_NE(static_cast<const tKWVIDEOPLUGININFO*>(KwList_ItemPtr(list, i))->clsid, CLSID_TestVfxFade);
    KwList_Destroy(list);
}

}  // namespace
