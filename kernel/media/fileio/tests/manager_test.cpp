// Tests of the FileIO manager's start-up and plug-in records: the folder scan with its
// registry cache (written, trusted while the library is unchanged, rebuilt when it changes or
// is incomplete, deleted on request), broken plug-ins, registrations, the fixed reader order,
// class lookups and the manager's small interfaces.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kernel/media/fileio/tests/fiotesthelp.h"

using namespace fiotest;

namespace {

// Two kinds of key lie under this path. A sub key named after a library holds its "ModTime", its
// "Classes" count and one sub key per class. Beside it, a key named by class id alone holds the
// class details such as "Reader", "ExtReader" and "DialogName". "TestApp" has to match the default
// application name of MakeManager, or the tests would look in a cache that was never written.
constexpr const char* kCache = "Software\\Vantorel\\TestApp\\File Format Cache";
// These are plug-in class ids. The reader class that Test A hands out carries its own id, the same
// bytes with the last one raised by one (0x01 becomes 0x02), which is why several tests below
// derive readerA from this constant.
constexpr GUID kTestA = {0x7E570001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr GUID kTestB = {0x7E570002, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};

int Count(const std::vector<std::string>& lines, const std::string& line) {
    return int(std::count(lines.begin(), lines.end(), line));
}

// Writes one registration as the manager meets it at start-up, so it has to run before
// MakeManager. The ASSERT inside leaves just this helper: after a failed key creation the calling
// test still goes on.
void Register(const GUID& clsid, const std::string& name, const std::string& path, DWORD access = 0x10,
              const char* root = "Software\\Vantorel\\File Formats 2") {
    HKEY k = nullptr;
    const std::string key = std::string(root) + "\\" + GuidText(clsid);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The sizes passed for the strings count the terminating zero, as REG_SZ data requires: "Gone"
    // is stored with 5 bytes.
    RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), DWORD(name.size() + 1));
    RegSetValueExA(k, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), DWORD(path.size() + 1));
    RegSetValueExA(k, "Access", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&access), 4);
    DWORD zero = 0;
    RegSetValueExA(k, "StreamType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4);
    RegCloseKey(k);
}

// Each test gets a fresh fixture with an empty plug-in folder and its own request log. Managers
// are locals of the test body, so they are shut down before TearDown drops the folder override.
// The members go after that, in reverse order: first the log, then the folder with its libraries.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cache entries and registrations left by an earlier test would be taken up by the next
        // manager, so the stores are emptied before any manager is made.
        ClearStores();
        // The pointer refers to a string inside the fixture's folder member, which stays unchanged
        // and outlives TearDown, where the override is taken back.
        FileIOManager_SetPluginFolderForTests(folder.Dir().c_str());
    }
    void TearDown() override { FileIOManager_SetPluginFolderForTests(nullptr); }

    PluginFolder folder{"plugins"};
    RequestLog log;
};

TEST_F(ManagerTest, ScanListsWorkingPluginsAndSkipsBrokenOnes) {
    folder.AddWav();
    folder.AddTest("good", "good");
    folder.AddTest("noexport", "noexport");
    folder.AddTest("failget", "failget");
    // A sub folder whose library is not named after it is no plug-in.
    fs::create_directories(folder.Dir() + "/other");
    // Copied by hand because AddTest names the file after its sub folder, and this case needs the
    // two names to differ.
    fs::copy_file(std::string(FIOTEST_PLUGIN_DIR) + "/fiotest_good.so", folder.Dir() + "/other/good.so");

    HRESULT hr = E_FAIL;
    ManagerPtr m = MakeManager("TestApp", nullptr, 0, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    // The WAV plug-in brings three readers and the good library two. The two broken libraries and
    // the misnamed one add none, and Test B has no renderer, hence one fewer in the next line.
    EXPECT_EQ(m->GetReaderCount(), 5u);    // WAV, Wave64, AIFF, Test A, Test B
    EXPECT_EQ(m->GetRendererCount(), 4u);  // WAV, Wave64, AIFF, Test A
    std::vector<std::string> names = ReaderNames(m.get());
    // Sorting keeps the check independent of the order in which the scan meets the sub folders.
    // The order of the list has its own test, ReaderListHasItsFixedOrder.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"AIFF (*.aif;*.aiff;*.aifc)", "Test A", "Test B", "Wave (*.wav)",
                                               "Wave64 (*.w64)"}));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kCache) + "\\other"));

    // Libraries that cannot be probed are remembered without classes.
    for (const char* broken : {"noexport", "failget"}) {
        const std::string key = std::string(kCache) + "\\" + broken;
        ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, key)) << broken;
        // Starts at 1 so that a query that fails and writes nothing cannot pass for the expected
        // zero.
        DWORD subKeys = 1;
        KwRegGetSubKeyCount(HKEY_LOCAL_MACHINE, key.c_str(), nullptr);
        HKEY k = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k);
        RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
        RegCloseKey(k);
        EXPECT_EQ(subKeys, 0u) << broken;
    }
    // The working one: its mirror and the class details.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kCache) + "\\good\\" + GuidText(kTestA)));
    HKEY k = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kCache) + "\\" + GuidText(kTestA)).c_str(), 0, KEY_READ, &k),
        ERROR_SUCCESS);
    char text[260] = {};
    DWORD size = sizeof(text), type = 0;
    EXPECT_EQ(RegQueryValueExA(k, "ExtReader", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "*.tst;*.tsx");
    // The previous query replaced size with the length of the value it read, so the full buffer
    // size has to be set again before the next one.
    size = sizeof(text);
    EXPECT_EQ(RegQueryValueExA(k, "DialogName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "Test A");
    RegCloseKey(k);
}

// The request log is the evidence here: a library writes a line when it is probed or asked for a
// class, so an empty log after the second start means that neither the working nor the failing
// library was asked for anything.
TEST_F(ManagerTest, SecondStartTrustsTheCacheAndLoadsNothing) {
    folder.AddTest("good", "good");
    folder.AddTest("failget", "failget");
    { ManagerPtr first = MakeManager(); }
    // The first manager lived in a block of its own, so its start and its shutdown are both over
    // before the log is read.
    const auto firstLines = log.Lines();
    EXPECT_EQ(Count(firstLines, "good probe"), 1);
    EXPECT_EQ(Count(firstLines, "good classA"), 1);
    EXPECT_EQ(Count(firstLines, "failget probe"), 1);

    // A cached reader id that the class object contradicts is replaced once the class loads.
    const std::string classKey = std::string(kCache) + "\\" + GuidText(kTestA);
    // The stale id is planted between the two starts, while no manager exists. The second start
    // has to accept it, because nothing is loaded then; the first use of the class is what exposes
    // it.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    const std::string stale = "{12345678-0000-0000-0000-000000000001}";
    RegSetValueExA(k, "Reader", 0, REG_SZ, reinterpret_cast<const BYTE*>(stale.c_str()), DWORD(stale.size() + 1));
    RegCloseKey(k);

    log.Clear();
    ManagerPtr m = MakeManager();
    // The streamed front() is evaluated just when the check fails, that is when there is at least
    // one line, so it does not run on an empty vector.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
    EXPECT_EQ(m->GetReaderCount(), 2u);
    // The extension lists came from the cache; the library loads on first use only.
    IKwReadFileClass* reader = nullptr;
    ASSERT_EQ(m->FindReaderByExtension(&reader, u"tsx"), S_OK);
    GUID id{};
    reader->GetClassId(&id);
    // Data1 alone is compared because the reader reports its own class id, which differs from the
    // plug-in's id in the last byte.
    EXPECT_EQ(id.Data1, kTestA.Data1);
    reader->Release();
    EXPECT_EQ(Count(log.Lines(), "good classA"), 1);
    EXPECT_EQ(Count(log.Lines(), "good classB"), 0);  // another record of the library stays unloaded
    GUID readerA = kTestA;
    readerA.Data4[7] += 1;
    char text[64] = {};
    DWORD size = sizeof(text), type = 0;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, &k);
    RegQueryValueExA(k, "Reader", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(k);
    // Loading the class for the lookup above also wrote the true reader id over the stale one, so
    // the registry already shows it while the manager is still alive.
    EXPECT_EQ(std::string(text), GuidText(readerA));
}

// Three kinds of damage are applied in turn to one cache, each after the start before it has
// repaired the previous one. They call for different amounts of work: a changed or corrupt library
// entry leads to a new probe, while missing class details lead to loading that one class.
TEST_F(ManagerTest, ChangedOrIncompleteCacheIsRebuiltFromThePlugin) {
    folder.AddTest("good", "good");
    { ManagerPtr first = MakeManager(); }
    DWORD oldTime = 0;
    {
        HKEY k = nullptr;
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kCache) + "\\good").c_str(), 0, KEY_READ, &k);
        DWORD size = 4, type = 0;
        RegQueryValueExA(k, "ModTime", nullptr, &type, reinterpret_cast<BYTE*>(&oldTime), &size);
        RegCloseKey(k);
    }

    // A new file time: probed again and the cache written with the new time.
    folder.Touch("good");
    log.Clear();
    { ManagerPtr m = MakeManager(); }
    EXPECT_EQ(Count(log.Lines(), "good probe"), 1);
    HKEY k = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kCache) + "\\good").c_str(), 0, KEY_READ, &k);
    DWORD newTime = 0, size = 4, type = 0;
    RegQueryValueExA(k, "ModTime", nullptr, &type, reinterpret_cast<BYTE*>(&newTime), &size);
    RegCloseKey(k);
    EXPECT_NE(newTime, oldTime);
    // The cached value has to equal the packed DOS time of the library file itself, not the time
    // at which the cache was written.
    EXPECT_EQ(newTime, KwDosGetDateTime(folder.LibraryPath("good").c_str()));

    // Class details without "DialogName" are incomplete: loaded at start-up and rewritten.
    const std::string classKey = std::string(kCache) + "\\" + GuidText(kTestB);
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_ALL_ACCESS, &k);
    // This cuts the class details, not the library's own entry. The entry still matches the file,
    // so the checks below expect no probe and no request for class A, just one for class B.
    RegDeleteValueA(k, "DialogName");
    RegCloseKey(k);
    log.Clear();
    { ManagerPtr m = MakeManager(); }
    EXPECT_EQ(Count(log.Lines(), "good probe"), 0);
    EXPECT_EQ(Count(log.Lines(), "good classB"), 1);
    EXPECT_EQ(Count(log.Lines(), "good classA"), 0);
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, &k);
    char text[64] = {};
    size = sizeof(text);
    EXPECT_EQ(RegQueryValueExA(k, "DialogName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "Test B");
    RegCloseKey(k);

    // A corrupt mirror entry (wrong value type) is not trusted either.
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kCache) + "\\good").c_str(), 0, KEY_ALL_ACCESS, &k);
    // Two bytes are the letter and its terminating zero. The value exists but is a string where a
    // DWORD belongs, which has to count as no usable time rather than as a number made from those
    // bytes.
    RegSetValueExA(k, "ModTime", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    RegCloseKey(k);
    log.Clear();
    { ManagerPtr m = MakeManager(); }
    EXPECT_EQ(Count(log.Lines(), "good probe"), 1);
}

// Processes that start together over one fresh settings store: every one of them finds the WAV
// reader, whichever writes the folder cache and whatever of it the others read meanwhile.
TEST_F(ManagerTest, ProcessesStartingTogetherOverAFreshStoreAllFindTheWavReader) {
    folder.AddWav();
    folder.AddTest("good", "good");
    // Two rounds of 16 make 32 starts. Child i sleeps i times 40 ms once the gate opens, so the
    // starts of a round spread over 600 ms and overlap with the cache writing of earlier children.
    constexpr int kRounds = 2;
    constexpr int kProcesses = 16;
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A new store for each round makes its children begin without a cache. They select it with
        // setenv after the fork, which leaves the environment of the test process alone.
        const std::string store = kwtest::MakeTempDir("sharedstore");
        // The pipe serves as a starting gate and no byte is ever sent through it. The children
        // block in read until the last write end is closed; read then returns 0 and they go on. A
        // negative result, as from an interrupting signal, makes them wait again.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Each child inherits a copy of the write end. If it kept that copy open, the pipe
                // would never reach its end and the children would wait forever.
                close(gate[1]);
                char go = 0;
                while (read(gate[0], &go, 1) < 0) {
                }
                // Staggered, so that some start while others are writing the cache.
                usleep(useconds_t(i) * 40000);
                setenv("VANTOREL_REGISTRY_DIR", store.c_str(), 1);
                ManagerPtr m = MakeManager();
                IKwReadFileClass* reader = nullptr;
                const bool found = m && m->FindReaderByExtension(&reader, u"wav") == S_OK && reader;
                if (reader) reader->Release();
                // _exit runs no destructors and no exit handlers. An ordinary return or exit could
                // carry the child on into the test framework or the fixture's clean-up, and
                // ~PluginFolder would delete the plug-in folder that its siblings are still
                // scanning.
                _exit(found ? 0 : 1);
            }
            children.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);  // every child starts now
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // A child killed by a signal has no exit status of its own and counts as lost, just
            // like one that found no reader.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++lost;
        }
    }
    EXPECT_EQ(lost, 0) << "of " << kRounds * kProcesses << " starts";
}

// What a process that is still writing the folder cache leaves for another to read: the
// library's values without its classes, or classes without the count that closes the entry.
// Neither is trusted: the library is probed and its reader is there.
TEST_F(ManagerTest, AnEntryStillBeingWrittenIsNotTrusted) {
    folder.AddWav();
    { ManagerPtr first = MakeManager(); }
    const std::string entry = std::string(kCache) + "\\wavfile";
    struct Cut {
        const char* what;
        bool classes;  // the class sub keys go
        bool count;    // the count goes
    } cuts[] = {{"no classes yet", true, false}, {"no count yet", false, true}, {"neither", true, true}};
    // Each round edits the entry left by the start before it. The manager is a local of the loop
    // body, so it is shut down before the next cut is made.
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, entry.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        if (c.count) RegDeleteValueA(k, "Classes");
        if (c.classes) {
            char sub[64];
            // Index 0 is asked for each time because deleting a key moves the next one into its
            // place. The size has to be reset as well: the call returns the name's length without
            // the terminating zero, so after a 38-character GUID name a following one, which needs
            // 39, would no longer fit and the loop would end with keys left over.
            for (DWORD size = sizeof sub; RegEnumKeyExA(k, 0, sub, &size, nullptr, nullptr, nullptr, nullptr) ==
                                          ERROR_SUCCESS;
                 size = sizeof sub)
                KwRegDeleteKey(k, sub);
        }
        // The edited key is closed before the manager starts and reads the entry.
        RegCloseKey(k);
        ManagerPtr m = MakeManager();
        IKwReadFileClass* reader = nullptr;
        ASSERT_EQ(m->FindReaderByExtension(&reader, u"wav"), S_OK);
        reader->Release();
    }
}

TEST_F(ManagerTest, ResetSettingDeletesTheWholeCacheOnce) {
    folder.AddTest("good", "good");
    { ManagerPtr first = MakeManager(); }
    HKWMETRIC settings = nullptr;
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", 0x04000000, "FileIOManager"), S_OK);
    // The setting is made while a complete and matching cache exists. Without it the next start
    // would probe nothing, so the single probe expected below can be put down to the reset.
    KwSetMetric(settings, 10015, 1);
    log.Clear();
    { ManagerPtr m = MakeManager(); }
    EXPECT_EQ(Count(log.Lines(), "good probe"), 1);
    // The manager sets the value back to 0 itself, otherwise each later start would throw the
    // cache away again.
    EXPECT_EQ(KwGetMetric(settings, 10015), 0);
    KwMetric_Close(settings);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kCache) + "\\good"));
}

TEST_F(ManagerTest, RegistrationsAddPluginsOutsideTheFolder) {
    folder.AddTest("good", "good");
    PluginFolder elsewhere("registered");
    const std::string lib = elsewhere.AddTest("reg", "good");
    const GUID kRegistered = {0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
    const GUID kGone = {0x11112223, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
    // This registration names the same working library as kRegistered and is still reported as
    // absent, so it is the class id that rules it out and not the file.
    const GUID kExcluded = {0xB50802D8, 0x9917, 0x11D3, {0x8A, 0xB7, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}};
    Register(kRegistered, "Registered", lib);
    Register(kGone, "Gone", elsewhere.Dir() + "/missing.so");
    Register(kExcluded, "Excluded", lib);
    // The folder's class id registered again, differing in the last bytes only: listed once.
    GUID again = kTestA;
    again.Data4[7] = 0x77;
    Register(again, "Again", lib);

    // The same registrations are read twice, with the folder scan and without it. "Again" shares
    // its first ten bytes with kTestA, so the folder's record answers for it in the first pass,
    // and its own record, with the other library path, in the second.
    for (const char* app : {"TestApp", ""}) {
        SCOPED_TRACE(app);
        ManagerPtr m = MakeManager(app);
        IKwFioPluginQuery* query = nullptr;
        ASSERT_EQ(m->QueryInterface(IID_IKwFioPluginQuery, reinterpret_cast<void**>(&query)), S_OK);
        EXPECT_EQ(query->IsPluginRegistered(&kRegistered), S_OK);
        EXPECT_EQ(query->IsPluginRegistered(&kGone), S_FALSE);
        EXPECT_EQ(query->IsPluginRegistered(&kExcluded), S_FALSE);
        // Without an application name there is no folder scan, and "Again" is listed itself.
        tKWFIOPLUGININFO again_info{};
        again_info.size = sizeof(again_info);
        ASSERT_EQ(query->FindPluginInfo(&again, &again_info), S_OK);
        EXPECT_EQ(Narrow(again_info.path), app[0] ? folder.LibraryPath("good") : lib);
        tKWFIOPLUGININFO info{};
        info.size = sizeof(info);
        GUID near = kRegistered;
        // Data4[5] is byte 13 of the id, counting from 0. The first ten bytes end with Data4[1],
        // so the lookup still finds the registered record.
        near.Data4[5] ^= 0xFF;  // only the last six bytes differ
        ASSERT_EQ(query->FindPluginInfo(&near, &info), S_OK);
        EXPECT_EQ(Narrow(info.path), lib);
        IKwFioPluginEnum* plugins = nullptr;
        ASSERT_EQ(query->GetPluginEnum(&plugins), S_OK);
        EXPECT_EQ(plugins->GetCount(), app[0] ? 3u : 2u);  // Test A, Test B, Registered (+ Again without folder)
        plugins->Release();
        query->Release();
    }
}

TEST_F(ManagerTest, ReaderListHasItsFixedOrder) {
    folder.AddTest("good", "good");
    const std::string lib = folder.LibraryPath("good");
    // The entries are deliberately not in key order, so that the result cannot come from the order
    // of registration. BB9E... is met before C6D7... but ends up behind it, because of two front
    // ids the one met later stands ahead. 2611... is met first of all and still stays at the head,
    // and the folder's Test A and Test B lie between the front and the back group.
    const GUID ids[] = {
        {0xDF171157, 0x6AAF, 0x4071, {0xA7, 0x4D, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},  // back, last
        {0x2611DA5E, 0xFE84, 0x11D3, {0x8B, 0x09, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},  // first
        {0xBB9E52AD, 0xA6A5, 0x11D3, {0x8C, 0xCB, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},  // front
        {0xC6D72CA1, 0xC847, 0x11D3, {0xA4, 0x84, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},  // front
        {0x3FA1F53B, 0x94DE, 0x4FA2, {0x96, 0x4E, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},  // back, first
    };
    for (const GUID& g : ids) Register(g, "Ordered", lib);
    ManagerPtr m = MakeManager();
    // Registrations are met in key order: 2611..., 3FA1..., BB9E..., C6D7..., DF17....
    EXPECT_EQ(ReaderNames(m.get()), (std::vector<std::string>{"Test 2611DA5E", "Test C6D72CA1", "Test BB9E52AD",
                                                              "Test A", "Test B", "Test 3FA1F53B", "Test DF171157"}));
}

TEST_F(ManagerTest, ClassLookupsByIdIndexAndExtension) {
    folder.AddWav();
    folder.AddTest("good", "good");
    ManagerPtr m = MakeManager();
    IKwReadFileClass* reader = nullptr;
    IKwRenderFileClass* renderer = nullptr;

    // Class ids: all 16 bytes, then the first 10.
    GUID readerA = kTestA;
    readerA.Data4[7] += 1;
    GUID nearA = readerA;
    // Data4[3] is byte 11, outside the first ten, so no id matches in full and the shorter
    // comparison finds readerA. The change to Data4[1] further down hits byte 9, the last one that
    // counts, and the lookup fails.
    nearA.Data4[3] ^= 0x5A;
    for (const GUID& g : {readerA, nearA}) {
        ASSERT_EQ(m->CreateReaderByClsid(&reader, &g), S_OK);
        GUID id{};
        reader->GetClassId(&id);
        EXPECT_TRUE(std::memcmp(&id, &readerA, 16) == 0);
        reader->Release();
    }
    GUID other = readerA;
    other.Data4[1] ^= 1;  // within the first 10 bytes
    EXPECT_EQ(m->CreateReaderByClsid(&reader, &other), KWFIO_E_UNSUPPORTED);
    EXPECT_EQ(m->CreateReaderByClsid(&reader, &GUID_NULL), KWFIO_E_UNSUPPORTED);

    // Extensions: substrings of the upper-cased lists, audio proxies as Wave64.
    struct Case {
        const char16_t* ext;
        const char* dialog;
    };
    // "AV" is found because it is part of "WAV" in the upper-cased list; a match need not be a
    // whole extension. "kwap3" occurs in no list and is answered by the Wave64 reader, while
    // "kwapx" gets no such treatment. A null dialog name marks an extension that no reader takes.
    const Case cases[] = {
        {u"wav", "Wave (*.wav)"},     {u"AV", "Wave (*.wav)"},
        {u"kwap3", "Wave64 (*.w64)"}, {u"aifc", "AIFF (*.aif;*.aiff;*.aifc)"},
        {u"TSX", "Test A"},           {u"zzz", nullptr},
        {u"kwapx", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.ext));
        const HRESULT hr = m->FindReaderByExtension(&reader, c.ext);
        if (!c.dialog) {
            EXPECT_EQ(hr, KWFIO_E_UNSUPPORTED);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        WCHAR ext[260], dialog[260];
        reader->GetInfo(nullptr, 0, ext, 260, dialog, 260);
        EXPECT_EQ(Narrow(dialog), c.dialog);
        // The index it reports names the same class.
        IKwReadFileClass* byIndex = nullptr;
        // The class index is the position in the manager's reader list, so creating a reader from
        // it has to give the same class id again.
        ASSERT_EQ(m->CreateReaderById(&byIndex, reader->GetClassIndex()), S_OK);
        GUID a{}, b{};
        reader->GetClassId(&a);
        byIndex->GetClassId(&b);
        EXPECT_TRUE(std::memcmp(&a, &b, 16) == 0);
        byIndex->Release();
        reader->Release();
    }
    EXPECT_EQ(m->FindRendererByExtension(&renderer, u"W64"), S_OK);
    renderer->Release();
    EXPECT_EQ(m->FindRendererByExtension(&renderer, u"abc"), KWFIO_E_UNSUPPORTED);  // Test B renders nothing
    EXPECT_EQ(m->CreateReaderById(&reader, 99), E_NOINTERFACE);
    EXPECT_EQ(m->CreateDefaultReader(&reader), E_NOINTERFACE);
    EXPECT_EQ(m->CreateDefaultRenderer(&renderer), E_NOINTERFACE);
}

TEST_F(ManagerTest, FindingTheReaderOfAFile) {
    folder.AddWav();
    folder.AddTest("good", "good");
    ManagerPtr m = MakeManager();
    const std::string dir = kwtest::MakeTempDir("find");
    // The temporary stream is closed at the end of its statement, so the bytes are in the file
    // before the path is returned and the file is opened.
    auto make = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return W(dir + "/" + name);
    };
    // The length is given because the text contains zero bytes; without it the string would end
    // after the fifth byte.
    std::string kwpl("RIFF\x04\0\0\0KWPL", 12);
    struct Case {
        std::string name;
        std::string bytes;
        HRESULT result;
        const char* dialog;
    };
    // The start of the content outranks the extension. "project.wav" and "peaks.tst" carry
    // extensions that a listed reader takes and are still refused as not media. "unknown.tst" has
    // a known extension too, but its content is accepted by no reader, which gives the other
    // error.
    const Case cases[] = {
        {"b.abc", "TSTB and more", S_OK, "Test B"},
        {"b-named-wrongly.tst", "TSTB and more", S_OK, "Test B"},  // extension reader refuses, list finds it
        {"noextension", "TSTA data", S_OK, "Test A"},
        {"project.wav", kwpl, KWFIO_E_NOTMEDIA, nullptr},
        {"peaks.tst", "KWPK and something", KWFIO_E_NOTMEDIA, nullptr},
        {"midi.abc", std::string("MThd\0\0\0\x06\0\0\0\x01", 12), KWFIO_E_NOTMEDIA, nullptr},
        {"unknown.tst", "nothing we know", KWFIO_E_UNSUPPORTED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = make(c.name, c.bytes);
        HANDLE f = CreateFileA((dir + "/" + c.name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        // An arbitrary start value, so that the -1 expected after a failure must have been written
        // by the call.
        DWORD index = 1234;
        EXPECT_EQ(m->FindReaderForHandle(f, path.c_str(), &index), c.result);
        CloseHandle(f);
        if (!c.dialog) {
            EXPECT_EQ(index, DWORD(-1));
            continue;
        }
        // ReaderNames lists the readers in class-index order, so the returned index can be used on
        // it directly.
        EXPECT_EQ(ReaderNames(m.get())[index], c.dialog);
    }
    IKwMediaFile* media = nullptr;
    EXPECT_EQ(m->OpenFile(make("p.wav", kwpl).c_str(), &media), KWFIO_E_NOTMEDIA);
    EXPECT_EQ(m->OpenFile(W(dir + "/missing.wav").c_str(), &media), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(media, nullptr);
}

TEST_F(ManagerTest, InterfacesAndReferenceCounts) {
    ManagerPtr m = MakeManager();
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(m->QueryInterface(IID_IKwFileTypeList, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(m->QueryInterface(IID_IKwFileTypeList, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_NE(a, b);
    a->Release();
    b->Release();
    // AddRef reports the raised count. If the refused query below took a reference by mistake, the
    // Release after it would not come out at one less.
    const ULONG before = m->AddRef();
    const GUID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    // A marker value instead of null: it shows that a refused query leaves the caller's pointer as
    // it was.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(m->QueryInterface(unknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(m->Release(), before - 1);
    // Every table answers for the same object.
    const IID* iids[] = {&IID_IKwFioFormatRecords, &IID_IKwFioSettings,      &IID_IKwFioPluginQuery,
                         &IID_IKwFioNetPaths,      &IID_IKwFioReaderOptions, &IID_IKwFioTemplateFormat,
                         &IID_IKwFioEditFiles,     &IID_IKwFioReaderLookup};
    // Each interface is queried for the manager in turn, and the answer has to be the pointer that
    // m holds. Both references are given back in each round, so the deleter of m releases the last
    // one.
    for (const IID* iid : iids) {
        IUnknown* table = nullptr;
        ASSERT_EQ(m->QueryInterface(*iid, reinterpret_cast<void**>(&table)), S_OK);
        IKwFileIOManager* back = nullptr;
        ASSERT_EQ(table->QueryInterface(IID_IKwFileIOManager, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, m.get());
        back->Release();
        table->Release();
    }
    EXPECT_EQ(m->Init(nullptr), E_INVALIDARG);
    // A Release after Shutdown shuts down again without harm.
    m->Shutdown();
}

TEST_F(ManagerTest, SettingsInterface) {
    ManagerPtr m = MakeManager();
    IKwFioSettings* s = nullptr;
    ASSERT_EQ(m->QueryInterface(IID_IKwFioSettings, reinterpret_cast<void**>(&s)), S_OK);
    // The bytes start at 9 to show that a buffer too small for the value is cleared and that 0 is
    // returned as its size. With four bytes the same setting fits.
    BYTE two[2] = {9, 9};
    EXPECT_EQ(s->GetMetricBinary(10001, two, 2), 0u);
    EXPECT_EQ(two[0] | two[1], 0);
    BYTE four[4] = {9, 9, 9, 9};
    EXPECT_EQ(s->GetMetricBinary(10001, four, 4), 4u);
    EXPECT_EQ(s->GetMetricBool(10003, TRUE), TRUE);
    EXPECT_EQ(s->SetMetricString(20, u"Hello"), S_OK);
    WCHAR text[16];
    EXPECT_EQ(s->GetMetricString(20, text, 16), 5);
    EXPECT_EQ(Narrow(text), "Hello");
    // With room for one unit there is just the terminating zero, and the reported length is 0. The
    // count leaves the terminator out, as the 5 for "Hello" above shows.
    WCHAR one[1] = {u'x'};
    EXPECT_EQ(s->GetMetricString(20, one, 1), 0);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(s->SetMetric(21, 7), S_OK);
    // The stored 7 lies above the upper limit of 5 and is cut to it. The last argument is the
    // default, which comes back further down once the settings are closed.
    EXPECT_EQ(s->GetMetricEx(21, 0, 5, 1), 5);
    // Without settings (after shut-down) reads give defaults and writes fail.
    m->Shutdown();
    EXPECT_EQ(s->GetMetricEx(21, 0, 5, 3), 3);
    EXPECT_EQ(s->SetMetric(21, 1), E_FAIL);
    EXPECT_EQ(s->MetricExists(21, 4), 1);
    // The interface holds a reference of its own, so it could still be called after Shutdown. It
    // is given back here, before the deleter of m releases the manager.
    s->Release();
}

TEST_F(ManagerTest, OptionsAndTemporaryFolder) {
    ManagerPtr m = MakeManager();
    IKwFioReaderOptions* o = nullptr;
    ASSERT_EQ(m->QueryInterface(IID_IKwFioReaderOptions, reinterpret_cast<void**>(&o)), S_OK);
    DWORD v = 0;
    EXPECT_EQ(o->GetOption(&v), S_OK);
    EXPECT_EQ(v, 28u);
    o->SetOption(5);
    o->GetOption(&v);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(o->Unused6(), E_NOTIMPL);
    o->Release();
    WCHAR buffer[300];
    ASSERT_EQ(m->GetTempFolder(buffer, 300), S_OK);
    EXPECT_FALSE(Narrow(buffer).empty());
    WCHAR one[1] = {u'x'};
    EXPECT_EQ(m->GetTempFolder(one, 1), S_OK);
    EXPECT_EQ(one[0], 0);
    m->SetTempFolder(u"/some/where");
    m->GetTempFolder(buffer, 300);
    EXPECT_EQ(Narrow(buffer), "/some/where");
    // Five units hold four characters and the terminating zero, so "/some/where" is cut to "/som"
    // and stays terminated.
    WCHAR five[5];
    m->GetTempFolder(five, 5);
    EXPECT_EQ(Narrow(five), "/som");
}

TEST_F(ManagerTest, ClassFilterNarrowsTheLists) {
    folder.AddWav();
    folder.AddTest("good", "good");
    { ManagerPtr all = MakeManager(); }
    // The filter takes plug-in class ids, not the ids of the reader classes. Mode 1 keeps the
    // listed classes alone, and mode 0 keeps all but them: of five readers and four renderers,
    // four and three remain.
    const GUID onlyA[] = {kTestA};
    ManagerPtr only = MakeManager("TestApp", onlyA, 1, 1);
    EXPECT_EQ(ReaderNames(only.get()), std::vector<std::string>{"Test A"});
    EXPECT_EQ(only->GetRendererCount(), 1u);
    ManagerPtr allBut = MakeManager("TestApp", onlyA, 1, 0);
    EXPECT_EQ(allBut->GetReaderCount(), 4u);
    EXPECT_EQ(allBut->GetRendererCount(), 3u);
}

TEST_F(ManagerTest, NetworkReadersAndEditors) {
    folder.AddTest("good", "good");
    ManagerPtr m = MakeManager();
    IKwFioNetPaths* net = nullptr;
    ASSERT_EQ(m->QueryInterface(IID_IKwFioNetPaths, reinterpret_cast<void**>(&net)), S_OK);
    struct Case {
        const char16_t* path;
        BOOL isNetPath;
        BOOL isNetExtension;
    };
    const Case cases[] = {
        {u"tstnet://host/song", TRUE, FALSE},
        {u"TSTNET:song.abcnet", TRUE, TRUE},
        {u"c:/music/song.wav", FALSE, FALSE},  // a drive letter is no scheme
        {u"\\server\\share:x", FALSE, FALSE},  // nor a path that begins with a backslash
        {u"http://host/a.abcnet", FALSE, TRUE},
        {u"st:x", FALSE, FALSE},  // prefix too short (and contained in "TSTNET")
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        EXPECT_EQ(net->IsNetPath(c.path), c.isNetPath);
        EXPECT_EQ(net->IsNetExtension(c.path), c.isNetExtension);
    }
    log.Clear();
    EXPECT_EQ(net->OpenNetFile(u"tstnet://host/song", 0, nullptr, 0), S_OK);
    EXPECT_EQ(net->OpenNetFile(u"http://host/song", 0, nullptr, 0), KWFIO_E_NOTFOUND);
    // The log shows that the http path was offered to the plug-in as well. An unknown scheme does
    // not keep OpenNetFile from asking; the failure comes after the plug-in was tried.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"good open tstnet://host/song", "good open http://host/song"}));
    net->Release();

    IKwFioEditFiles* edit = nullptr;
    ASSERT_EQ(m->QueryInterface(IID_IKwFioEditFiles, reinterpret_cast<void**>(&edit)), S_OK);
    const std::string dir = kwtest::MakeTempDir("edit");
    std::ofstream(dir + "/b.abc") << "TSTB content";
    std::ofstream(dir + "/a.tst") << "TSTA content";
    std::ofstream(dir + "/p.abc", std::ios::binary) << std::string("RIFF\x04\0\0\0KWPL", 12);
    IUnknown* token = nullptr;
    ASSERT_EQ(edit->OpenForEdit(W(dir + "/b.abc").c_str(), &token, 0, 0), S_OK);
    ASSERT_NE(token, nullptr);
    token->Release();
    // Reset so that the check after the three refused calls can show that none of them left an
    // object behind.
    token = nullptr;
    // The content belongs to Test A, whose reader takes such files, yet opening for edit is
    // refused: being readable is not enough. The "p.abc" case below shows that the project header
    // is recognised here too, before the extension counts.
    EXPECT_EQ(edit->OpenForEdit(W(dir + "/a.tst").c_str(), &token, 0, 0), KWFIO_E_UNSUPPORTED);
    EXPECT_EQ(edit->OpenForEdit(W(dir + "/p.abc").c_str(), &token, 0, 0), KWFIO_E_NOTMEDIA);
    EXPECT_EQ(edit->OpenForEdit(W(dir + "/none.abc").c_str(), &token, 0, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(token, nullptr);
    edit->Release();
}

TEST_F(ManagerTest, RegisteredPluginThatFailsStaysAbsent) {
    PluginFolder elsewhere("failing");
    const GUID kFailing = {0x22223333, 0x4444, 0x5555, {0x66, 0x66, 0x77, 0x77, 0x88, 0x88, 0x99, 0x99}};
    const GUID kNoExport = {0x22223334, 0x4444, 0x5555, {0x66, 0x66, 0x77, 0x77, 0x88, 0x88, 0x99, 0x99}};
    Register(kFailing, "Failing", elsewhere.AddTest("failget", "failget"));
    Register(kNoExport, "No export", elsewhere.AddTest("noexport", "noexport"));
    // An empty application name means no folder scan, so the list holds the two registrations and
    // nothing else.
    ManagerPtr m = MakeManager("");
    // Listed from the registry; without a cache entry their classes were tried at start-up.
    ASSERT_EQ(m->GetReaderCount(), 2u);
    IKwFileClassEnum* readers = nullptr;
    ASSERT_EQ(m->GetReaderClassList(&readers), S_OK);
    IUnknown* objects[2] = {};
    // Starts at 7 so that the 0 checked below must come from the call. Records without a class
    // object still count in GetReaderCount, but the enumeration passes over them and ends with
    // S_FALSE.
    DWORD fetched = 7;
    EXPECT_EQ(readers->Next(2, objects, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(readers->Skip(5), E_NOTIMPL);
    readers->Release();
    IKwReadFileClass* reader = nullptr;
    // Each kind is tried once per manager: later requests find no class object.
    EXPECT_EQ(m->CreateReaderById(&reader, 0), E_NOINTERFACE);
    EXPECT_EQ(m->CreateReaderById(&reader, 1), E_NOINTERFACE);
    EXPECT_EQ(m->FindReaderByExtension(&reader, u"abc"), KWFIO_E_UNSUPPORTED);
    // The manager goes on working for files nobody takes.
    const std::string dir = kwtest::MakeTempDir("nobody");
    // Test B would take this content, but its library is not present in this test, so the file
    // ends up with no reader at all.
    std::ofstream(dir + "/x.abc") << "TSTB data";
    IKwMediaFile* media = nullptr;
    EXPECT_EQ(m->OpenFile(W(dir + "/x.abc").c_str(), &media), KWFIO_E_UNSUPPORTED);
}

}  // namespace
