// Tests of filter presets and FX packages: inline and file storage at the 256-byte line, file
// names made from preset names, files rewritten whole, the user's data folder, packages saved,
// listed, loaded, renamed and deleted, and registry values that name files elsewhere (which
// must be neither read, moved nor deleted).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kernel/foundation/kwbase.h"
#include "kernel/plugins/filterpresets.h"
#include "kernel/plugins/fxpackages.h"
#include "kernel/plugins/graphstreams.h"
#include "kernel/plugins/presetfiles.h"
#include "kernel/plugins/tests/fxtest.h"

namespace fs = std::filesystem;

namespace {

// Each test saves through the public calls, looks at the registry value left under the current
// user, and then at the file that value names, before loading the state back to compare.
// StateFilter supplies the bytes for presets and records what comes back; the Packages fixture
// does the same with real graphs of test effects. Both fixtures share a redirected data folder and
// one file outside it. The tests on foreign paths first save something genuine and then overwrite
// its registry value with SetText, so the code under test finds an entry that is valid in all but
// its path.
const CLSID kFilterClass{0x7E57C0DE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// A filter whose saved state is whatever the test sets, and that keeps what it loads.
class StateFilter final : public IPersistStream {
public:
    // Refuses every interface, so callers can use nothing but the IPersistStream pointer they are
    // given.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The filter is a member of the fixture and not a heap object, so the counts are constant and
    // no Release can destroy it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = kFilterClass;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Load(IStream* s) override {
        loaded = TestFx_BytesOf(s);
        ++loads;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* s, BOOL) override {
        // An empty state writes nothing and still succeeds, which also keeps the possibly null
        // data() of an empty vector away from the stream.
        return state.empty() ? S_OK : s->Write(state.data(), ULONG(state.size()), nullptr);
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        // The exact size of the state, not an upper estimate.
        size->QuadPart = state.size();
        return S_OK;
    }
    std::vector<BYTE> state;
    std::vector<BYTE> loaded;
    int loads = 0;
};

// Byte i is seed + 7 * i modulo 256. As 7 is odd, the pattern repeats only after 256 bytes, so
// shifted or cut data compares unequal, and two different seeds differ at every position.
std::vector<BYTE> Bytes(size_t n, BYTE seed) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = BYTE(seed + i * 7);
    return v;
}

// Presets of one filter class are values under this key, each named after its preset.
std::string ClassKey() {
    char text[CHARS_IN_GUID];
    PlatformGuidToStringA(kFilterClass, text, CHARS_IN_GUID);
    return std::string("Software\\DirectShow\\Presets\\") + text;
}

// The value's type and bytes under a key of the current user.
DWORD ValueOf(const std::string& key, const char* name, std::string* text = nullptr) {
    HKEY k = nullptr;
    // With no key the function returns here and leaves *text as the caller had it.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return REG_NONE;
    // Zeroed, and one byte is held back from the size below, so the text ends in a null even if
    // the stored value has none. A value above 2047 bytes fails the query and reads as REG_NONE,
    // just like a missing one.
    char buffer[2048] = {};
    DWORD type = REG_NONE, size = sizeof buffer - 1;
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        type = REG_NONE;
    RegCloseKey(k);
    if (text) *text = buffer;
    return type;
}

void SetText(const std::string& key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value includes its terminating null, hence the + 1.
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(k);
}

void WriteBytes(const std::string& path, const std::vector<BYTE>& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the next line looks at it. Opening it also empties a file that already exists.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Presets : ::testing::Test {
    StateFilter filter;
    std::string data;     // the user's data folder
    std::string outside;  // a folder that is no preset folder, with a file the tests must keep

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        data = (fs::temp_directory_path() / "data").string();
        fs::create_directories(data);
        // Must come before the first preset or package call, so that their files land in the
        // test's folder and not in the real user's.
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        outside = (fs::temp_directory_path() / "elsewhere").string();
        fs::create_directories(outside);
        WriteBytes(outside + "/precious", Bytes(300, 1));
    }
    void TearDown() override { CoUninitialize(); }
    // 300 is the size SetUp writes; change the two together.
    bool PreciousKept() const { return fs::exists(outside + "/precious") && fs::file_size(outside + "/precious") == 300; }
};

TEST_F(Presets, SmallStatesStayInlineLargerOnesGoToAFileInTheUsersDataFolder) {
    filter.state = Bytes(256, 3);
    ASSERT_EQ(KwDSFilter_SavePreset(&filter, "Small", 0), 0);
    EXPECT_EQ(ValueOf(ClassKey(), "Small"), DWORD(REG_BINARY));
    // One byte more than the state above moves the storage from REG_BINARY to a REG_SZ value that
    // holds the file's path.
    filter.state = Bytes(257, 5);
    ASSERT_EQ(KwDSFilter_SavePreset(&filter, "Large", 0), 0);
    std::string path;
    ASSERT_EQ(ValueOf(ClassKey(), "Large", &path), DWORD(REG_SZ));
    // rfind with start position 0 can match only at 0, so this is a test for a prefix.
    EXPECT_EQ(path.rfind(data + "/vantorel/Presets/", 0), 0u) << path;
    EXPECT_EQ(fs::file_size(path), 257u);

    ASSERT_EQ(KwDSFilter_LoadPreset(&filter, "Small", 0), 0);
    EXPECT_EQ(filter.loaded, Bytes(256, 3));
    ASSERT_EQ(KwDSFilter_LoadPreset(&filter, "Large", 0), 0);
    EXPECT_EQ(filter.loaded, Bytes(257, 5));
    DWORD count = 0;
    EXPECT_EQ(KwDSFilter_GetPresetCount(&filter, &count, 0), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(KwDSFilter_DeletePreset(&filter, "Large", 0), 0);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Presets, NamesBecomeFileNamesAndDotNamesAreRefused) {
    // 400 bytes force the file route; a state kept inline would have no file name to check.
    filter.state = Bytes(400, 9);
    for (const char* name : {"a:b", "a/b"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(KwDSFilter_SavePreset(&filter, name, 0), 0);
        std::string path;
        ASSERT_EQ(ValueOf(ClassKey(), name, &path), DWORD(REG_SZ)) << "the value keeps the name as given";
        EXPECT_EQ(fs::path(path).filename(), "a_b.dxp");
    }
    for (const char* name : {".", "..", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KwDSFilter_SavePreset(&filter, name, 0), KWERR_BADFILENAME);
        EXPECT_EQ(ValueOf(ClassKey(), name), DWORD(REG_NONE));
    }
}

TEST_F(Presets, ASmallerStateSavedAgainLeavesNoOldTail) {
    // Both sizes are above 256, so both saves go to a file. Writing 257 bytes over the old 300
    // without cutting the file would leave 43 stale bytes and a size of 300.
    filter.state = Bytes(300, 1);
    ASSERT_EQ(KwDSFilter_SavePreset(&filter, "Again", 0), 0);
    filter.state = Bytes(257, 2);
    ASSERT_EQ(KwDSFilter_SavePreset(&filter, "Again", 0), 0);
    std::string path;
    ValueOf(ClassKey(), "Again", &path);
    EXPECT_EQ(fs::file_size(path), 257u);
    ASSERT_EQ(KwDSFilter_LoadPreset(&filter, "Again", 0), 0);
    EXPECT_EQ(filter.loaded, Bytes(257, 2));
    EXPECT_FALSE(fs::exists(path + ".saving")) << "no temporary file is left behind";
}

// Registry values naming files the presets do not own: nothing is read or deleted.
TEST_F(Presets, PresetValuesNamingOtherFilesAreNeitherReadNorDeleted) {
    // A genuine preset is saved only to learn which folder the files go to; the link, the
    // subfolder and the large file are then planted inside it.
    filter.state = Bytes(400, 4);
    ASSERT_EQ(KwDSFilter_SavePreset(&filter, "Own", 0), 0);
    std::string own;
    ValueOf(ClassKey(), "Own", &own);
    const std::string folder = fs::path(own).parent_path().string();
    fs::create_symlink(outside + "/precious", folder + "/link.dxp");
    fs::create_directories(folder + "/dir.dxp");
    std::string big = folder + "/big.dxp";
    // The comma operator runs WriteBytes first, because truncate needs an existing file. It then
    // stretches that one byte to 16 MiB + 1, or 16,777,217 bytes.
    ASSERT_EQ(truncate((WriteBytes(big, {1}), big.c_str()), (16 << 20) + 1), 0);
    struct Case {
        const char* what;
        std::string path;
        HRESULT load;
    } cases[] = {
        {"a file outside the preset folders", outside + "/precious", KWERR_CANNOTOPENFILE},
        {"a path climbing out of the folder", folder + "/../../../elsewhere/precious", KWERR_CANNOTOPENFILE},
        {"a link inside leading outside", folder + "/link.dxp", KWERR_CANNOTOPENFILE},
        {"a folder", folder + "/dir.dxp", KWERR_CANNOTOPENFILE},
        {"a file larger than any preset", big, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetText(ClassKey(), "Hostile", c.path);
        filter.loads = 0;
        // The oversized file is the one case whose load returns 0, so the return value alone does
        // not show that nothing was read. The load counter, reset for each case, does.
        EXPECT_EQ(KwDSFilter_LoadPreset(&filter, "Hostile", 0), c.load);
        EXPECT_EQ(filter.loads, 0);
        // Deleting a preset reports success even when its path is foreign; the checks that follow
        // show that the target stayed. Packages differ: there the delete fails.
        EXPECT_EQ(KwDSFilter_DeletePreset(&filter, "Hostile", 0), 0);
        EXPECT_TRUE(PreciousKept());
    }
    EXPECT_TRUE(fs::exists(folder + "/dir.dxp"));
}

// ---- FX packages ----

struct Packages : Presets {
    // Every graph made by Chain, released in TearDown. The count must then reach 0, so a reference
    // kept by the package code fails the test.
    std::vector<IKWGraphBuilder*> graphs;

    void SetUp() override {
        Presets::SetUp();
        TestFx_RegisterAll();
    }
    void TearDown() override {
        for (IKWGraphBuilder* g : graphs) EXPECT_EQ(g->Release(), 0u);
        // The base goes last because it calls CoUninitialize, and the graphs have to be gone by
        // then.
        Presets::TearDown();
    }
    // A chain of `n` gains (saved in about 90 bytes plus 80 a plug-in).
    IKWGraphBuilder* Chain(int n) {
        IKWGraphBuilder* g = nullptr;
        // EXPECT and not ASSERT, since ASSERT needs a function returning void. By the sizes above,
        // one gain takes about 170 bytes and stays inline, while four take about 410 and go to a
        // file.
        EXPECT_EQ(KwAudio_CreateGraphObject(&g), S_OK);
        graphs.push_back(g);
        g->Init(0, nullptr, nullptr);
        for (int i = 0; i < n; ++i) EXPECT_EQ(g->AddFilter(TestFx_ClassId(kFxGain), u"Gain", nullptr), S_OK);
        return g;
    }
    static LONG Count(IKWGraphBuilder* g) {
        // Starts at -1 so that a failed query cannot pass for an empty chain.
        LONG n = -1;
        g->GetProperty(KWGRAPHPROP_FILTERCOUNT, &n);
        return n;
    }
    static tKWFXPACKAGEINFO Info(const char* name) {
        tKWFXPACKAGEINFO info{};
        // The struct is zeroed and the last byte is never written, so a long name is cut but still
        // terminated.
        std::strncpy(info.Name, name, sizeof info.Name - 1);
        info.Type = 4;
        info.Flags = 0x1234;
        return info;
    }
    static std::string Key(const GUID& id) {
        char text[CHARS_IN_GUID];
        PlatformGuidToStringA(id, text, CHARS_IN_GUID);
        return std::string(KWFXPACKAGE_KEY) + text;
    }
};

TEST_F(Packages, SavedPackagesLoadListRenameAndDelete) {
    tKWFXPACKAGEINFO small = Info("Small");
    ASSERT_EQ(FXPackage_SavePackage(Chain(1), &small), 0);
    EXPECT_NE(small.Guid, GUID_NULL) << "a new package gets its identifier";
    EXPECT_EQ(ValueOf(Key(small.Guid), "Stream"), DWORD(REG_BINARY));
    tKWFXPACKAGEINFO large = Info("Big: Chain");
    ASSERT_EQ(FXPackage_SavePackage(Chain(4), &large), 0);
    std::string path;
    ASSERT_EQ(ValueOf(Key(large.Guid), "Stream", &path), DWORD(REG_SZ));
    char folder[MAX_PATH];
    FXPackage_BuildPath(large.Guid, folder, 0);
    EXPECT_EQ(path, std::string(folder) + "/Big_ Chain.kwg");
    EXPECT_EQ(path.rfind(data + "/vantorel/Presets/FX Packages/", 0), 0u) << path;
    tKWFXPACKAGEINFO third = Info("Third");
    ASSERT_EQ(FXPackage_SavePackage(Chain(2), &third), 0);

    IKwFXPackageEnum* e = nullptr;
    ASSERT_EQ(FXPackage_CreateEnumerator(&e), S_OK);
    tKWFXPACKAGEINFO items[2];
    ULONG got = 0;
    EXPECT_EQ(e->Next(2, items, &got), S_OK);
    EXPECT_EQ(got, 2u);
    // Three packages read in pairs give 2, 1 and 0. The short batch still returns S_OK, and
    // S_FALSE comes only when nothing is left.
    EXPECT_EQ(e->Next(2, items, &got), S_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(e->Next(2, items, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(e->Release(), 0u);

    for (tKWFXPACKAGEINFO* info : {&small, &large}) {
        IKWGraphBuilder* target = Chain(0);
        tKWFXPACKAGEINFO asked{};
        // Only the identifier is filled in, so the load has to find the package by it and not by
        // name.
        asked.Guid = info->Guid;
        ASSERT_EQ(FXPackage_LoadPackage(target, &asked, TRUE, TRUE), S_OK);
        EXPECT_EQ(Count(target), info == &small ? 1 : 4);
        tKWFXPACKAGEINFO read{};
        ASSERT_EQ(FXPackage_GetPackageInfo(info->Guid, &read), 0);
        EXPECT_STREQ(read.Name, info->Name);
        EXPECT_EQ(read.Type, 4u);
        EXPECT_EQ(read.Flags, 0x1234u);
    }

    // The identifier stays the same while the name changes, so the file is renamed inside the same
    // folder, which is built from the identifier.
    std::strcpy(large.Name, "Renamed");
    ASSERT_EQ(FXPackage_RenamePackage(&large), 0);
    std::string moved;
    ValueOf(Key(large.Guid), "Stream", &moved);
    EXPECT_EQ(moved, std::string(folder) + "/Renamed.kwg");
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(path));

    EXPECT_EQ(FXPackage_DeletePackage(&small.Guid), 0);
    EXPECT_EQ(ValueOf(Key(small.Guid), "Stream"), DWORD(REG_NONE));
    EXPECT_EQ(FXPackage_DeletePackage(&large.Guid), 0);
    EXPECT_FALSE(fs::exists(folder)) << "the package's folder goes with its file";
}

TEST_F(Packages, AFailedLoadLeavesTheChainAsItWas) {
    // A package whose chain names an effect that is not installed.
    IKWGraphBuilder* saved = Chain(1);
    tKWFXPACKAGEINFO info = Info("Missing");
    ASSERT_EQ(FXPackage_SavePackage(saved, &info), 0);
    HKEY cache = nullptr;
    char text[CHARS_IN_GUID];
    PlatformGuidToStringA(TestFx_ClassId(kFxGain), text, CHARS_IN_GUID);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY, 0, KEY_ALL_ACCESS, &cache), ERROR_SUCCESS);
    // Removed only after saving: the stored chain still names the gain, but a load can no longer
    // create it.
    RegDeleteKeyA(cache, text);
    RegCloseKey(cache);

    IKWGraphBuilder* target = Chain(0);
    // The target holds two effects against the package's one, so a chain that was cleared or
    // partly replaced would show in the count or the name.
    ASSERT_EQ(target->AddFilter(TestFx_ClassId(kFxHoldBack), u"Kept", nullptr), S_OK);
    ASSERT_EQ(target->AddFilter(TestFx_ClassId(kFxDelay), nullptr, nullptr), S_OK);
    EXPECT_EQ(FXPackage_LoadPackage(target, &info, TRUE, TRUE), KWERR_PLUGINNOTINSTALLED);
    EXPECT_EQ(Count(target), 2);
    WCHAR name[KWGRAPH_NAME_SIZE];
    target->GetName(name);
    EXPECT_EQ(std::u16string(name), u"Kept");
}

TEST_F(Packages, ASmallerChainSavedAgainLeavesNoOldTail) {
    tKWFXPACKAGEINFO info = Info("Again");
    ASSERT_EQ(FXPackage_SavePackage(Chain(5), &info), 0);
    std::string path;
    ValueOf(Key(info.Guid), "Stream", &path);
    const auto before = fs::file_size(path);
    // The first save put the identifier into info, so this one replaces the same package. Five
    // gains take about 490 bytes and four about 410, so both are stored in a file.
    ASSERT_EQ(FXPackage_SavePackage(Chain(4), &info), 0);
    EXPECT_LT(fs::file_size(path), before);
    IKWGraphBuilder* target = Chain(0);
    EXPECT_EQ(FXPackage_LoadPackage(target, &info, TRUE, FALSE), S_OK);
    EXPECT_EQ(Count(target), 4);
}

// A package whose "Stream" names a file elsewhere: nothing is read, moved or deleted.
TEST_F(Packages, APackagePathOutsideItsFolderIsLeftAlone) {
    tKWFXPACKAGEINFO info = Info("Hostile");
    ASSERT_EQ(FXPackage_SavePackage(Chain(4), &info), 0);
    char folder[MAX_PATH];
    FXPackage_BuildPath(info.Guid, folder, 0);
    const std::string paths[] = {outside + "/precious", std::string(folder) + "/../../../../elsewhere/precious"};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        SetText(Key(info.Guid), "Stream", p);
        IKWGraphBuilder* target = Chain(0);
        EXPECT_EQ(FXPackage_LoadPackage(target, &info, TRUE, FALSE), KWERR_CANNOTOPENFILE);
        EXPECT_EQ(Count(target), 0);
        // An empty stream to receive the package's data; it must still be empty after the refusal.
        IStream* s = TestFx_StreamOf({});
        EXPECT_EQ(FXPackage_LoadPackageData(s, &info), KWERR_CANNOTOPENFILE);
        EXPECT_TRUE(TestFx_BytesOf(s).empty());
        s->Release();
        EXPECT_EQ(FXPackage_RenamePackage(&info), KWERR_CANNOTOPENFILE);
        // The refused delete must also leave the registry entry in place, as the next check shows.
        EXPECT_TRUE(FAILED(FXPackage_DeletePackage(&info.Guid)));
        EXPECT_NE(ValueOf(Key(info.Guid), "Stream"), DWORD(REG_NONE)) << "the package stays";
        EXPECT_TRUE(PreciousKept());
    }
}

TEST(FindChar, StopsAtTheCharacterOrTheEndAndNeverInsideACharacter) {
    const char text[] = "a\xC3\xA9/b";
    // The bytes are a, C3, A9, slash, b and the null, at offsets 0 to 5. C3 A9 is one UTF-8
    // character, so the search for A9 steps over it and ends at the null, offset 5. A miss returns
    // that position and not a null pointer.
    EXPECT_EQ(KwStr_FindChar(text, '/'), text + 3);
    EXPECT_EQ(KwStr_FindChar(text, '\xA9'), text + 5) << "a trail byte is no match";
    EXPECT_EQ(*KwStr_FindChar(text, 'z'), 0);
}

}  // namespace
