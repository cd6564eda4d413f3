// Entry point of every test program. Before any test runs it points the registry store,
// the XDG folders and the temporary folder at a fresh directory of its own, so tests never
// touch the user's settings and parallel test programs never see each other's state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/testenv.h"

namespace kwtest {
namespace {
std::string g_root;
}

const std::string& TestRoot() { return g_root; }

std::string MakeTempDir(const std::string& name) {
    static int counter = 0;
    std::filesystem::path dir = std::filesystem::path(g_root) / (name + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace kwtest

int main(int argc, char** argv) {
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
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("HOME", base.c_str(), 1);
    setenv("VANTOREL_BACKEND", "headless", 1);  // windows in tests never need a display
    // The per-user runtime folder (the shared clipboard lives there) is private too, except for
    // helper processes that a test starts to share it.
    if (!std::getenv("KW_TEST_SHARE_RUNTIME_DIR")) {
        const std::string run = base + "/run";
        std::filesystem::create_directories(run);
        std::filesystem::permissions(run, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    }

    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (!std::getenv("KW_KEEP_TEST_DIR")) {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
    return rc;
}
