// Helpers of the FileIO tests: plug-in folders assembled from the built test plug-ins and the
// WAV plug-in, the record of which test libraries were asked for class objects, a manager
// made the way the program makes it, and wide-text literals.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/foundation/metric.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/fileio/fiomanager.h"
#include "platform/registry.h"
#include "testing/testenv.h"

namespace fiotest {

namespace fs = std::filesystem;

inline std::u16string W(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

inline std::string Narrow(const WCHAR* w) {
    std::string s;
    for (; w && *w; ++w) s.push_back(char(*w));
    return s;
}

// A plug-in folder of its own, with sub folders N holding N.so copied from the build.
class PluginFolder {
public:
    explicit PluginFolder(const std::string& name) : dir_(kwtest::MakeTempDir(name)) {}
    // The copies are large in sanitizer builds: each test gives its folder back as it ends, so a
    // test program holds one folder at a time, not one per test. A library still loaded keeps
    // its mapping after the file is gone.
    ~PluginFolder() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;
    const std::string& Dir() const { return dir_; }
    std::string Add(const std::string& sub, const std::string& built) {
        fs::create_directories(dir_ + "/" + sub);
        const std::string to = LibraryPath(sub);
        fs::copy_file(built, to, fs::copy_options::overwrite_existing);
        return to;
    }
    std::string AddTest(const std::string& sub, const std::string& variant) {
        return Add(sub, std::string(FIOTEST_PLUGIN_DIR) + "/fiotest_" + variant + ".so");
    }
    std::string AddWav(const std::string& sub = "wavfile") { return Add(sub, WAVFILE_PLUGIN); }
    std::string LibraryPath(const std::string& sub) const { return dir_ + "/" + sub + "/" + sub + ".so"; }
    // A new modification time well beyond the 2-second grain of the cached time.
    void Touch(const std::string& sub, int seconds = 10) {
        const std::string p = LibraryPath(sub);
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
    }

private:
    std::string dir_;
};

// The lines the test plug-ins wrote since the last Clear ("<variant> <request>").
class RequestLog {
public:
    RequestLog() : path_(kwtest::MakeTempDir("fiolog") + "/requests.txt") { setenv("FIOTEST_LOG", path_.c_str(), 1); }
    ~RequestLog() { unsetenv("FIOTEST_LOG"); }
    void Clear() { std::ofstream(path_, std::ios::trunc); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::string path_;
};

inline void ClearStores() {
    KwRegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Vantorel");
    KwRegDeleteKey(HKEY_CURRENT_USER, "Software\\Vantorel");
    KwRegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Vantorel Beta");
}

struct ManagerDeleter {
    void operator()(IKwFileIOManager* m) const {
        if (m) {
            m->Shutdown();
            m->Release();
        }
    }
};
using ManagerPtr = std::unique_ptr<IKwFileIOManager, ManagerDeleter>;

inline ManagerPtr MakeManager(const char* app = "TestApp", const GUID* filter = nullptr, DWORD filterCount = 0,
                              DWORD filterMode = 0, HRESULT* result = nullptr) {
    IKwFileIOManager* m = nullptr;
    const HRESULT hr = KwFileIO_CreateFileIOManagerKeyedEx(&m, filter, filterCount, filterMode, 0, 0, 0, nullptr, app);
    if (result) *result = hr;
    return ManagerPtr(m);
}

inline bool KeyExists(HKEY root, const std::string& path) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

inline std::string GuidText(const GUID& g) {
    char t[40];
    PlatformGuidToStringA(g, t, 40);
    return t;
}

// The dialog names of the readers in class-index order.
inline std::vector<std::string> ReaderNames(IKwFileIOManager* m) {
    std::vector<std::string> names;
    for (DWORD i = 0; i < m->GetReaderCount(); ++i) {
        IKwReadFileClass* r = nullptr;
        if (FAILED(m->CreateReaderById(&r, i))) {
            names.push_back("?");
            continue;
        }
        WCHAR ext[260] = {}, dialog[260] = {};
        r->GetInfo(nullptr, 0, ext, 260, dialog, 260);
        names.push_back(Narrow(dialog));
        r->Release();
    }
    return names;
}

}  // namespace fiotest
