// Entry point of every test program. Before any test runs it points the registry store,
// the XDG folders and the temporary folder at a fresh directory of its own, so tests never
// touch the user's settings and parallel test programs never see each other's state.
//
// A module's test files are linked into one program; ctest runs it once per file with
// --test_file=<file>, which selects that file's tests, so every file still starts in a fresh
// process with a private registry and folders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "testing/rtalloc.h"
#include "testing/testenv.h"

namespace kwtest {
namespace {
std::string g_root;

constexpr char kTestFileFlag[] = "--test_file=";

// Takes --test_file=<name> out of the arguments (so that processes a test starts from this
// program's arguments never see it) and returns <name>, or an empty string.
std::string TakeTestFileFlag(int& argc, char** argv) {
    std::string name;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kTestFileFlag, sizeof kTestFileFlag - 1) == 0)
            name = argv[i] + sizeof kTestFileFlag - 1;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return name;
}

bool IsFile(const char* path, const std::string& name) {
    const size_t n = std::strlen(path);
    if (n < name.size() || path + n - name.size() != name) return false;
    return n == name.size() || path[n - name.size() - 1] == '/';
}

// Restricts the run to the tests defined in the file named <name> (a file name or the tail of
// its path). An explicit --gtest_filter wins, except one that only leaves tests out (a split
// entry's rest): it applies to the file's tests. False when the program holds no such file.
bool SelectTestFile(const std::string& name) {
    const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
    std::string filter;
    for (int s = 0; s < all.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *all.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& test = *suite.GetTestInfo(t);
            if (!IsFile(test.file(), name)) continue;
            if (!filter.empty()) filter += ':';
            filter += std::string(suite.name()) + "." + test.name();
        }
    }
    if (filter.empty()) return false;
    const std::string given = GTEST_FLAG_GET(filter);
    if (given == "*")
        GTEST_FLAG_SET(filter, filter);
    else if (!given.empty() && given[0] == '-')
        GTEST_FLAG_SET(filter, filter + given);
    return true;
}

// Notes every skipped test in the file KW_SKIP_LOG names, one line each: the ctest entry
// (KW_TEST_ENTRY, set by kw_tests), the test and the reason it gave. A skip passes in gtest
// and ctest alike; scripts/test.sh reads the file to fail a run that skipped for want of
// something the machine should have. One write() per line on a file opened for appending, so
// that the lines of entries running side by side never mix.
class SkipLog : public ::testing::EmptyTestEventListener {
public:
    SkipLog(const char* path, std::string entry) : path_(path), entry_(std::move(entry)) {}
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const ::testing::TestResult& result = *test.result();
        if (!result.Skipped()) return;
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i)
            if (result.GetTestPartResult(i).skipped()) reason = result.GetTestPartResult(i).message();
        for (char& c : reason)
            if (c == '\n' || c == '\t' || c == '\r') c = ' ';
        const std::string line =
            entry_ + '\t' + test.test_suite_name() + '.' + test.name() + '\t' + reason + '\n';
        const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        if (write(fd, line.data(), line.size()) < 0) std::perror(path_.c_str());
        close(fd);
    }

private:
    std::string path_, entry_;
};

}  // namespace

const std::string& TestRoot() { return g_root; }

std::string MakeTempDir(const std::string& name) {
    static int counter = 0;
    std::filesystem::path dir = std::filesystem::path(g_root) / (name + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string ScreenshotDir(const std::string& name) {
    const char* folder = std::getenv("KW_SCREENSHOT_DIR");
    if (!folder || !*folder) return MakeTempDir(name);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace kwtest

int main(int argc, char** argv) {
    kwtest::InstallRealTimeAllocationTrap();
    const std::string testFile = kwtest::TakeTestFileFlag(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!testFile.empty() && !kwtest::SelectTestFile(testFile)) {
        std::fprintf(stderr, "%s: no tests of a file named '%s' in this program\n", argv[0], testFile.c_str());
        return 1;
    }

    std::string base = std::filesystem::temp_directory_path().string() + "/kwtest-XXXXXX";
    if (!mkdtemp(base.data())) return 2;
    kwtest::g_root = base;
    const std::string reg = base + "/registry";
    const std::string config = base + "/config";
    const std::string tmp = base + "/tmp";
    std::filesystem::create_directories(reg);
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(tmp);
    setenv("VANTOREL_REGISTRY_DIR", reg.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The program's working folders go below the state folder; a test that starts this program
    // as a child with a state folder of its own (a folder of a test root) keeps that one.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (!state || !std::strstr(state, "/kwtest-")) setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("HOME", base.c_str(), 1);
    setenv("VANTOREL_BACKEND", "headless", 1);  // windows in tests never need a display
    // The suite's servers run on 127.0.0.1: a machine without another interface is connected.
    setenv("VANTOREL_LOOPBACK_NETWORK", "1", 1);
    // No test reaches the desktop's session bus (its keyring above all); a test that wants a
    // bus starts one of its own.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The instrument host searches an empty folder of the run's own, not the machine's instrument
    // folder (each new library there would be probed at every start of the program's engine); a
    // test that wants instruments names its folder itself.
    const std::string instruments = base + "/vst";
    std::filesystem::create_directories(instruments);
    setenv("VST_PATH", instruments.c_str(), 0);
    // The software synthesizer plays the small General MIDI SoundFont, dry.
    setenv("VANTOREL_DIRECTMUSIC", "soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2;reverb=no;chorus=no", 0);
    // The per-user runtime folder (the shared clipboard lives there) is private too, except for
    // helper processes that a test starts to share it.
    if (!std::getenv("KW_TEST_SHARE_RUNTIME_DIR")) {
        const std::string run = base + "/run";
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    }

    if (const char* skipLog = std::getenv("KW_SKIP_LOG"); skipLog && *skipLog) {
        const char* entry = std::getenv("KW_TEST_ENTRY");
        std::string name = entry && *entry ? entry : std::filesystem::path(argv[0]).filename().string();
        if (!(entry && *entry) && !testFile.empty()) name += " " + testFile;
        ::testing::UnitTest::GetInstance()->listeners().Append(new kwtest::SkipLog(skipLog, name));
    }

    int rc = RUN_ALL_TESTS();
    if (!std::getenv("KW_KEEP_TEST_DIR")) {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    return rc;
}
