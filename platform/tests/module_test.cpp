// Tests of modules: finding the folders beside the program and beside a library, the
// ".dll" name mapping and search, DllMain order and refusal, reference counts, symbol
// ownership, and pseudo system modules answering the layer's functions or null.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/module.h"
#include "platform/registry.h"
#include "testing/testenv.h"

namespace fs = std::filesystem;

namespace {

// Builds the string from the returned length, so a failed call, which returns 0, gives an empty
// string and the uninitialised buffer is never read. A null handle asks for the program's own
// path.
std::string ModulePath(HMODULE m) {
    char buf[4096];
    DWORD n = GetModuleFileNameA(m, buf, sizeof buf);
    return std::string(buf, n);
}

// A file that cannot be opened gives an empty string, not an error, so a log that no library has
// written to reads as empty.
std::string ReadFile(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Log lines are compared whole against this text, so the format has to stay the same as the one
// the plug-in uses when it logs its handle.
std::string Hex(HMODULE m) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(m));
    return buf;
}

// Exists for its address alone, which lies inside the test program and so must lead back to the
// program's module.
void LocalFunction() {}

// Fixture that steers the plug-in through environment variables: one names the log its DllMain
// appends to, the other makes it refuse to attach. The plug-in runs in this process, so both must
// be set before the load they are meant to affect.
class Modules : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken from the running executable and not from the working folder, which one of the
        // tests changes.
        testsDir_ = fs::read_symlink("/proc/self/exe").parent_path().string();
        plugin_ = testsDir_ + "/kwtestplug.so";
        // A fatal failure here makes googletest skip the test body, so no test runs without its
        // plug-in.
        ASSERT_TRUE(fs::exists(plugin_));
        // Each test logs into a new folder, so attach and detach lines of one test cannot show up
        // in another's comparison.
        log_ = kwtest::MakeTempDir("modlog") + "/log.txt";
        setenv("KWTEST_PLUGIN_LOG", log_.c_str(), 1);
        unsetenv("KWTEST_PLUGIN_REFUSE");
    }
    // The environment belongs to the whole process; a refusal left set would make later loads of
    // the plug-in fail too.
    void TearDown() override {
        unsetenv("KWTEST_PLUGIN_LOG");
        unsetenv("KWTEST_PLUGIN_REFUSE");
    }
    // A copy of a test library under a new name in a fresh folder.
    std::string CopyTo(const std::string& source, const std::string& name) {
        // The copy is a separate file to the dynamic loader, with its own handle and static data
        // even if the original is loaded. The folder is returned, without a trailing slash, and
        // callers append the file name.
        std::string dir = kwtest::MakeTempDir("plugins");
        fs::copy_file(source, dir + "/" + name);
        return dir;
    }

    std::string testsDir_, plugin_, log_;
};

TEST_F(Modules, TheProgramAndTheLayerKnowTheirFiles) {
    HMODULE exe = GetModuleHandleA(nullptr);
    ASSERT_NE(exe, nullptr);
    const std::string exePath = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(ModulePath(nullptr), exePath);
    EXPECT_EQ(ModulePath(exe), exePath);

    HMODULE fromAddress = nullptr;
    // In this mode the name argument carries an address, hence the cast. The reference count is
    // left alone, so no FreeLibrary is owed for the handle.
    ASSERT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&LocalFunction), &fromAddress));
    EXPECT_EQ(fromAddress, exe);

    HMODULE layer = nullptr;
    ASSERT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&RegOpenKeyExA), &layer));
    // If this were the program itself, the name lookups below would prove nothing about finding a
    // shared library.
    ASSERT_NE(layer, exe);
    const std::string layerPath = ModulePath(layer);
    EXPECT_EQ(fs::path(layerPath).filename(), "libplatform.so");
    EXPECT_TRUE(fs::path(layerPath).is_absolute());
    EXPECT_TRUE(fs::exists(layerPath));
    // Found by file name with or without extension, without regard to case.
    for (const char* name : {"libplatform.so", "platform", "PLATFORM.DLL", "LibPlatform"})
        EXPECT_EQ(GetModuleHandleA(name), layer) << name;
    EXPECT_EQ(GetModuleHandleA(layerPath.c_str()), layer);
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA("no-such-module"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Modules, FileNameBufferRules) {
    const std::string path = ModulePath(nullptr);
    const DWORD len = static_cast<DWORD>(path.size());
    struct Case {
        DWORD size;
        DWORD result;
        std::string text;
        bool shortBuffer;
    };
    // With a path of 20 characters, size 21 holds it and its terminator and returns 20. Size 20
    // also returns 20 but stores only 19 characters, so the length alone cannot reveal the cut;
    // the last error does. Size 5 stores 4 characters and returns 5.
    const Case cases[] = {
        {len + 10, len, path, false},
        {len + 1, len, path, false},
        {len, len, path.substr(0, len - 1), true},
        {5, 5, path.substr(0, 4), true},
        {1, 1, "", true},
    };
    for (const Case& c : cases) {
        // The filler makes a missing terminator or an overrun visible. The 20 extra characters
        // keep buf[c.size] inside the string for the largest case, len + 10.
        std::string buf(len + 20, '#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameA(nullptr, buf.data(), c.size), c.result) << c.size;
        EXPECT_EQ(std::string(buf.c_str()), c.text) << c.size;  // always terminated
        EXPECT_EQ(buf[c.size], '#') << c.size;                  // nothing written past the buffer
        EXPECT_EQ(GetLastError(), c.shortBuffer ? ERROR_INSUFFICIENT_BUFFER : 0u) << c.size;
    }
    char one[1];
    // Size 0 leaves no room even for a terminator, so the result is 0 and not a truncated length.
    EXPECT_EQ(GetModuleFileNameA(nullptr, one, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    int local = 0;
    // The address of a local variable is no module handle, and it must be turned down with an
    // error of its own, before the buffer size matters.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), one, 1), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Modules, APluginInAnyFolderFindsItselfAndDllNamesMapToSo) {
    // The mixed-case file name lets the handle lookups further down differ from it in case as well
    // as in extension.
    const std::string dir = CopyTo(plugin_, "KwTestPlug.so");
    const std::string old = fs::current_path().string();
    fs::current_path("/");  // the working folder plays no part

    HMODULE h = LoadLibraryA((dir + "/KwTestPlug.dll").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ModulePath(h), dir + "/KwTestPlug.so");
    auto ownFileName = ProcAddressAs<DWORD (*)(char*, DWORD)>(GetProcAddress(h, "TestPlug_OwnFileName"));
    ASSERT_NE(ownFileName, nullptr);
    char buf[4096];
    DWORD n = ownFileName(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), dir + "/KwTestPlug.so");  // the folder "beside the library"
    for (const char* name : {"kwtestplug", "KWTESTPLUG.DLL", "KwTestPlug.so"})
        EXPECT_EQ(GetModuleHandleA(name), h) << name;

    auto add = ProcAddressAs<int (*)(int, int)>(GetProcAddress(h, "TestPlug_Add"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    struct Missing {
        LPCSTR name;
    };
    // The second entry is an ordinal, the number 1 carried in a pointer. It is not a readable
    // string, so the checks in the loop must not stream m.name into their messages.
    const Missing missing[] = {{"TestPlug_Missing"}, {MAKEINTRESOURCEA(1)}, {"GetProcAddress"}, {"malloc"}};
    for (const Missing& m : missing) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(h, m.name), nullptr);  // the layer's and libc's are not the plug-in's
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    }
    EXPECT_TRUE(FreeLibrary(h));

    // "lib<name>.so" is found for "<name>.dll".
    const std::string libDir = CopyTo(plugin_, "libOther.so");
    h = LoadLibraryA((libDir + "/Other.dll").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ModulePath(h), libDir + "/libOther.so");
    EXPECT_TRUE(FreeLibrary(h));

    // A bare name is searched in the program's folder first.
    h = LoadLibraryA("kwtestplug.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ModulePath(h), testsDir_ + "/kwtestplug.so");
    EXPECT_TRUE(FreeLibrary(h));
    fs::current_path(old);

    struct Bad {
        std::string name;
        DWORD error;
    };
    const std::string junkDir = kwtest::MakeTempDir("junk");
    std::ofstream(junkDir + "/broken.so") << "not a library";
    // A file that is missing and a file that exists but cannot be loaded must give different
    // errors. The broken one is asked for as .dll, so the name mapping has to find broken.so
    // before the format is judged.
    const Bad bad[] = {
        {dir + "/absent.dll", ERROR_MOD_NOT_FOUND},
        {"surely-absent-module.dll", ERROR_MOD_NOT_FOUND},
        {junkDir + "/broken.dll", ERROR_BAD_EXE_FORMAT},
        {"", ERROR_INVALID_PARAMETER},
    };
    for (const Bad& b : bad) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(b.name.c_str()), nullptr) << b.name;
        EXPECT_EQ(GetLastError(), b.error) << b.name;
    }
}

TEST_F(Modules, DllMainRunsOnFirstLoadAndLastFree) {
    const std::string path = CopyTo(plugin_, "counted.so") + "/counted.so";
    HMODULE h = LoadLibraryA(path.c_str());
    ASSERT_NE(h, nullptr);
    // Both lines carry the handle LoadLibraryA returned, so the comparison also shows that DllMain
    // was given that same handle.
    const std::string attach = "attach " + Hex(h) + "\n";
    const std::string detach = "detach " + Hex(h) + "\n";
    auto counter = ProcAddressAs<int (*)()>(GetProcAddress(h, "TestPlug_Counter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(counter(), 2);

    // The count goes from 1 to 2 here and to 3 with GetModuleHandleExA. Two frees bring it back to
    // 1 with no detach, and the third reaches 0 and runs it.
    EXPECT_EQ(LoadLibraryA(path.c_str()), h);
    HMODULE counted = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(0, "counted", &counted));  // counts as one more reference
    EXPECT_EQ(counted, h);
    EXPECT_EQ(ReadFile(log_), attach);
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(ReadFile(log_), attach);  // still loaded
    // Going on from 2 to 3 shows that the library stayed mapped with its static data through the
    // extra loads and frees.
    EXPECT_EQ(counter(), 3);
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(ReadFile(log_), attach + detach);

    // The handle is gone with the last free, and the library really was unloaded.
    SetLastError(0);
    EXPECT_FALSE(FreeLibrary(h));
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleA("counted"), nullptr);
    HMODULE again = LoadLibraryA(path.c_str());
    ASSERT_NE(again, nullptr);
    counter = ProcAddressAs<int (*)()>(GetProcAddress(again, "TestPlug_Counter"));
    // Starting at 1 again proves a real unload: had the library stayed mapped, the counter would
    // have gone on to 4.
    EXPECT_EQ(counter(), 1);
    EXPECT_TRUE(FreeLibrary(again));
}

TEST_F(Modules, ARefusedAttachIsDetachedAndUnloaded) {
    const std::string path = CopyTo(plugin_, "refusing.so") + "/refusing.so";
    setenv("KWTEST_PLUGIN_REFUSE", "1", 1);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
    std::string log = ReadFile(log_);
    EXPECT_EQ(log.substr(0, 7), "attach ");
    // The newline in front requires detach to start a later line, so it came after the attach. The
    // handle is not compared, because the refused load returned none.
    EXPECT_NE(log.find("\ndetach "), std::string::npos);
    EXPECT_EQ(GetModuleHandleA("refusing"), nullptr);

    unsetenv("KWTEST_PLUGIN_REFUSE");
    // The same path loads once the refusal is lifted, so the failed attempt must leave no record
    // that blocks or answers a later load.
    HMODULE h = LoadLibraryA(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(Modules, ADependencyIsNotTakenForTheLibraryItself) {
    const std::string dir = CopyTo(plugin_, "kwtestplug.so");
    fs::copy_file(testsDir_ + "/kwtestplain.so", dir + "/kwtestplain.so");
    HMODULE h = LoadLibraryA((dir + "/kwtestplain.so").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ReadFile(log_), "");  // it has no DllMain of its own
    // The system's symbol lookup on a handle also searches the libraries it depends on, so a found
    // symbol must be checked to belong to this very library before it is returned.
    EXPECT_EQ(GetProcAddress(h, "TestPlug_Add"), nullptr);
    auto twice = ProcAddressAs<int (*)(int)>(GetProcAddress(h, "TestPlain_Twice"));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice(21), 42);
    EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(Modules, SystemLibrariesArePseudoModulesOfferingTheLayersFunctions) {
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    ASSERT_NE(advapi, nullptr);
    for (const char* name : {"ADVAPI32.DLL", "advapi32", "AdvApi32.dll"}) {
        // These repeated loads are not paired with frees; a pseudo module keeps one handle however
        // often it is loaded.
        EXPECT_EQ(LoadLibraryA(name), advapi) << name;
        EXPECT_EQ(GetModuleHandleA(name), advapi) << name;
    }
    auto open = ProcAddressAs<LONG (*)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY)>(GetProcAddress(advapi, "RegOpenKeyExA"));
    ASSERT_NE(open, nullptr);
    HKEY key = nullptr;
    // Calling through the pointer shows that it is a working function and not just a non-null
    // address. A null subkey opens the given key itself.
    EXPECT_EQ(open(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // A pseudo module has no file of its own, so it reports the path of the layer's library.
    EXPECT_EQ(ModulePath(advapi), ModulePath(GetModuleHandleA("platform")));

    struct Absent {
        const char* module;
        const char* proc;
    };
    const Absent absent[] = {
        {"wtsapi32.dll", "WTSRegisterSessionNotification"},
        {"USER32", "EnumDisplayMonitorsNotAFunction"},
        {"kernel32.dll", "malloc"},  // the C library's, not the layer's
        {"hhctrl.ocx", "HtmlHelpA_not_in_this_layer"},
    };
    for (const Absent& a : absent) {
        // The load succeeds even where the function is absent, so a caller probing for an optional
        // function gets its answer from GetProcAddress, as null.
        HMODULE m = LoadLibraryA(a.module);
        ASSERT_NE(m, nullptr) << a.module;
        EXPECT_EQ(GetModuleHandleA(a.module), m) << a.module;
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(m, a.proc), nullptr) << a.proc;
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << a.proc;
        EXPECT_TRUE(FreeLibrary(m));
        // One load is followed by two frees, and both succeed; the lookup after them must still
        // find the same handle.
        EXPECT_TRUE(FreeLibrary(m));  // harmless however often
        EXPECT_EQ(GetModuleHandleA(a.module), m);
    }

    int local = 0;
    HMODULE bogus = reinterpret_cast<HMODULE>(&local);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(bogus, "RegOpenKeyExA"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(FreeLibrary(bogus));
    // Null stands for the program when a file name is asked for, but it is not a handle that can
    // be freed.
    EXPECT_FALSE(FreeLibrary(nullptr));
}

// A library's version query belongs to that library: the shell answers 6.0 (the version whose
// folder browser has the new dialog style), other system libraries have no such entry.
TEST_F(Modules, OnlyTheShellPseudoModuleAnswersItsVersion) {
    HMODULE shell = LoadLibraryA("Shell32.dll");
    ASSERT_NE(shell, nullptr);
    // The lookup has to depend on which pseudo module is asked, not on the name alone, or the
    // libraries in the loop below would answer with the shell's version.
    auto getVersion = ProcAddressAs<DLLGETVERSIONPROC>(GetProcAddress(shell, "DllGetVersion"));
    ASSERT_NE(getVersion, nullptr);
    DLLVERSIONINFO info{};
    // The structure is zeroed, so its size field is 0 and the call must refuse it; the same call
    // succeeds once cbSize is filled in.
    EXPECT_EQ(getVersion(&info), E_INVALIDARG);  // the size field is the caller's to set
    info.cbSize = sizeof info;
    ASSERT_EQ(getVersion(&info), S_OK);
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    FreeLibrary(shell);

    for (const char* other : {"comctl32.dll", "shlwapi.dll", "kernel32.dll"}) {
        HMODULE m = LoadLibraryA(other);
        ASSERT_NE(m, nullptr) << other;
        EXPECT_EQ(GetProcAddress(m, "DllGetVersion"), nullptr) << other;
        FreeLibrary(m);
    }
}

}  // namespace
