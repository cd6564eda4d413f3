// Tests of language libraries and of modules read as data: the test plug-in's ".LNG"
// file beside it, lookup in its languages with fall-back to the plug-in's own resources,
// no code run for data files, damaged ".LNG" files refused without a read out of bounds, and
// the resource compiler's faults reported with file and line.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/resource.h"
#include "platform/src/resource_objects.h"
#include "testing/testenv.h"

namespace fs = std::filesystem;

namespace {

std::string TestsDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}
std::string PluginPath() {
    return TestsDir() + "/kwtestres.so";
}
std::string LngPath() {
    return TestsDir() + "/kwtestres.LNG";
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Entry 'id' of a string block found in 'module' for 'language', as UTF-8 (empty when none).
std::string BlockString(HMODULE module, UINT id, WORD language) {
    HRSRC r = FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(id / 16 + 1), language);
    if (!r) return "(no block)";
    auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(module, r)));
    size_t size = SizeofResource(module, r), at = 0, length = 0;
    for (UINT i = 0; i <= id % 16; ++i) {
        if (at + 2 > size) return "(bad block)";
        length = size_t(p[at] | p[at + 1] << 8);
        if (i < id % 16) at += 2 + 2 * length;
    }
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        char16_t c = static_cast<char16_t>(p[at + 2 + 2 * i] | p[at + 3 + 2 * i] << 8);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string String(HMODULE module, UINT id) {
    char buf[64];
    int n = LoadStringA(module, id, buf, sizeof buf);
    return std::string(buf, size_t(n));
}

bool PluginCodeLoaded() {
    void* h = dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// Runs first: the plug-in must not be loaded yet to show that reading it as data runs none of it.
TEST(ResourceDataFiles, LibraryReadAsDataRunsNoCode) {
    ASSERT_FALSE(PluginCodeLoaded());
    HMODULE data = LoadLibraryExA(PluginPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(PluginCodeLoaded());
    EXPECT_EQ(String(data, 10), "Module ten");
    EXPECT_EQ(GetProcAddress(data, "TestResPresent"), nullptr);
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(data, path, sizeof path), 0u);
    EXPECT_EQ(std::string(path), PluginPath());
    // Version texts of a library that is not loaded come the same way.
    DWORD size = GetFileVersionInfoSizeA(PluginPath().c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(PluginPath().c_str(), 0, size, block.data()));
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\ProductName", &value, &length));
    EXPECT_STREQ(static_cast<const char*>(value), "Plug");
    EXPECT_FALSE(PluginCodeLoaded());
    EXPECT_TRUE(FreeLibrary(data));
}

TEST(ResourceDataFiles, LanguageLibraryWithFallBackToTheModule) {
    HMODULE module = LoadLibraryA(PluginPath().c_str());
    ASSERT_NE(module, nullptr);
    HMODULE lng = LoadLibraryA(LngPath().c_str());  // a language library loads as data by itself
    ASSERT_NE(lng, nullptr);
    EXPECT_NE(lng, module);
    EXPECT_EQ(LoadLibraryExA(LngPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), lng);  // counted
    EXPECT_TRUE(FreeLibrary(lng));

    // Both languages live in the one file.
    EXPECT_EQ(BlockString(lng, 10, 0x0407), "Modul zehn");
    EXPECT_EQ(BlockString(lng, 10, 0x040C), "Module dix");
    EXPECT_EQ(BlockString(lng, 10, 0x0807), "Modul zehn");  // no Swiss German: the first language held
    EXPECT_EQ(BlockString(lng, 11, 0x0407), "");            // not translated: the caller takes the module's
    EXPECT_EQ(String(module, 11), "Module eleven");
    EXPECT_EQ(String(module, 10), "Module ten");

    // What the library lacks is found in the module.
    EXPECT_EQ(FindResourceExA(lng, RT_DIALOG, MAKEINTRESOURCEA(60), 0x0407), nullptr);
    HRSRC dialog = FindResourceA(module, MAKEINTRESOURCEA(60), RT_DIALOG);
    ASSERT_NE(dialog, nullptr);
    // A resource handle of the module is no resource of the library, but its size is known.
    EXPECT_EQ(LoadResource(lng, dialog), nullptr);
    EXPECT_NE(LoadResource(module, dialog), nullptr);
    EXPECT_EQ(SizeofResource(lng, dialog), SizeofResource(module, dialog));

    // The translated menu keeps its texts as stored.
    HRSRC menu = FindResourceExA(lng, RT_MENU, MAKEINTRESOURCEA(50), 0x0407);
    ASSERT_NE(menu, nullptr);
    HMENU parsed = LoadMenuIndirectA(LockResource(LoadResource(lng, menu)));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(kwplat::res::MenuOf(GetSubMenu(parsed, 0))->items[0].text,
              "^*\xC3\x96"
              "ffnen");
    EXPECT_EQ(kwplat::res::MenuOf(parsed)->items[0].text, "&Datei");
    EXPECT_TRUE(DestroyMenu(parsed));

    HRSRC only = FindResourceExA(lng, RT_RCDATA, MAKEINTRESOURCEA(70), 0x040C);
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(SizeofResource(lng, only), 11u);

    EXPECT_EQ(GetProcAddress(lng, "TestResPresent"), nullptr);
    EXPECT_NE(GetProcAddress(module, "TestResPresent"), nullptr);
    EXPECT_TRUE(FreeLibrary(lng));
    EXPECT_EQ(FindResourceExA(lng, RT_RCDATA, MAKEINTRESOURCEA(70), 0x0407), nullptr);  // gone with it
    EXPECT_FALSE(FreeLibrary(lng));
    EXPECT_TRUE(FreeLibrary(module));
}

// Offsets of fields in the container header and its first entry.
constexpr size_t kTotal = 8, kCount = 12, kPoolOffset = 16, kPoolSize = 20;
constexpr size_t kEntry = 24, kEntryType = kEntry, kEntryName = kEntry + 4, kEntryData = kEntry + 12,
                 kEntrySize = kEntry + 16;

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = static_cast<uint8_t>(v >> (8 * k));
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Reads everything a user could ask of a module; must not crash whatever the module holds.
void Exercise(HMODULE m) {
    char buf[64];
    for (UINT id : {0u, 10u, 11u, 17u}) LoadStringA(m, id, buf, sizeof buf);
    for (LPCSTR type : {RT_STRING, RT_MENU, RT_RCDATA, RT_DIALOG}) {
        EnumResourceNamesA(
            m, type,
            [](HMODULE mod, LPCSTR t, LPSTR name, LONG_PTR) {
                HRSRC r = FindResourceA(mod, name, t);
                const auto* p = static_cast<const volatile uint8_t*>(LockResource(LoadResource(mod, r)));
                DWORD n = SizeofResource(mod, r);
                unsigned sum = 0;
                for (DWORD i = 0; p && i < n; ++i) sum += p[i];
                (void)sum;
                if (t == RT_MENU)
                    if (HMENU menu = kwplat::res::ParseMenuTemplate(const_cast<const uint8_t*>(p), n))
                        DestroyMenu(menu);
                return TRUE;
            },
            0);
    }
}

TEST(ResourceDataFiles, DamagedLanguageLibrariesAreRefused) {
    std::vector<uint8_t> good = ReadBytes(LngPath());
    ASSERT_GT(good.size(), 64u);
    ASSERT_GT(Get32(good, kCount), 0u);
    ASSERT_GT(Get32(good, kPoolSize), 0u);  // the fixture names a resource, so its pool can be damaged
    std::string dir = kwtest::MakeTempDir("lng");
    auto refused = [&](const std::vector<uint8_t>& bytes, const std::string& why) {
        std::string path = dir + "/damaged.LNG";
        WriteBytes(path, bytes);
        SetLastError(0);
        HMODULE m = LoadLibraryA(path.c_str());
        EXPECT_EQ(m, nullptr) << why;
        EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT) << why;
        if (m) FreeLibrary(m);
    };
    struct Damage {
        const char* why;
        size_t at;
        uint32_t value;
    } damages[] = {
        {"magic", 0, 0x12345678},
        {"version", 4, 2},
        {"total size larger than the file", kTotal, uint32_t(good.size() + 4)},
        {"huge entry count", kCount, 0xFFFFFFFF},
        {"entry table past the end", kCount, uint32_t(good.size() / 20)},
        {"name pool past the end", kPoolOffset, uint32_t(good.size() - 2)},
        {"name pool size past the end", kPoolSize, 0x7FFFFFFF},
        {"numbered type 0", kEntryType, 0},
        {"type number too large", kEntryType, 0x10000},
        {"name outside the pool", kEntryName, 0x8FFFFFFF},
        {"data offset past the end", kEntryData, uint32_t(good.size())},
        {"data offset unaligned", kEntryData, Get32(good, kEntryData) + 2},
        {"data offset inside the header", kEntryData, 4},
        {"data size past the end", kEntrySize, 0xFFFFFFF0},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = good;
        Put32(bad, d.at, d.value);
        refused(bad, d.why);
    }
    // Every truncation, and an empty file.
    for (size_t n = 0; n < good.size(); n += (n < 64 ? 1 : 7)) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        refused(cut, "cut at " + std::to_string(n));
    }
    // A name left without its terminator.
    std::vector<uint8_t> names = good;
    uint32_t poolEnd = Get32(good, kPoolOffset) + Get32(good, kPoolSize);
    names[poolEnd - 1] = 'X';
    refused(names, "name without terminator");
}

TEST(ResourceDataFiles, EveryByteOfTheIndexChangedStillReadsSafely) {
    std::vector<uint8_t> good = ReadBytes(LngPath());
    size_t indexEnd = kEntry + 20 * Get32(good, kCount);
    ASSERT_LE(indexEnd, good.size());
    std::string path = kwtest::MakeTempDir("lngflip") + "/flip.LNG";
    for (size_t at = 0; at < indexEnd; ++at) {
        for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(good[at] ^ 0x01)}) {
            std::vector<uint8_t> bad = good;
            bad[at] = v;
            WriteBytes(path, bad);
            if (HMODULE m = LoadLibraryA(path.c_str())) {
                Exercise(m);
                FreeLibrary(m);
            }
        }
    }
}

// Runs the compiler on a script; returns its exit status and what it printed.
int RunCompiler(const std::string& script, const std::string& out, std::string& printed) {
    std::string command = std::string(KWRC_PATH) + " --lng '" + out + "' '" + script + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    printed.clear();
    while (size_t n = fread(buf, 1, sizeof buf, p)) printed.append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ResourceCompiler, FaultsNameFileAndLine) {
    struct Case {
        const char* script;
        int line;
        const char* message;
    } cases[] = {
        {"bogus 1\n", 1, "unknown statement"},
        {"strings\n  1 \"a\"\n", 2, "missing \"end\""},
        {"strings\n  1 \"open\nend\n", 2, "closing quote"},
        {"strings\n  1 \"a\"\n  1 \"b\"\nend\n", 3, "defined twice"},
        {"strings\n  70000 \"a\"\nend\n", 2, "out of range"},
        {"strings\n  1 \"\xFF\"\nend\n", 2, "UTF-8"},
        {"# comment\n\nmenu 1\n  item \"x\" 5 sparkly\nend\n", 4, "unknown menu item option"},
        {"menu 1\n  popup \"x\"\n  end\nend\n", 3, "empty pop-up"},
        {"dialog 5\n  control 1 WIDGET \"t\" 0 0 1 1 0\nend\n", 2, "unknown control class"},
        {"dialog 5\n  position 0 0 40000 1\nend\n", 2, "coordinate out of range"},
        {"bitmap 1 \"missing.png\"\n", 1, "cannot read picture"},
        {"data 10 1\n  bytes 1 256\nend\n", 2, "out of range"},
        {"accelerators 1\n  key \"ab\" 5\nend\n", 2, "key text"},
        {"data 10 1 file \"x\"\ndata 10 1 file \"x\"\n", 1, "cannot read"},
    };
    std::string dir = kwtest::MakeTempDir("kwrc");
    std::string script = dir + "/faulty.kwr";
    for (const Case& c : cases) {
        {
            std::ofstream out(script, std::ios::trunc);
            out << c.script;
        }
        std::string printed;
        EXPECT_EQ(RunCompiler(script, dir + "/out.LNG", printed), 1) << c.script;
        std::string where = script + ":" + std::to_string(c.line) + ":";
        EXPECT_NE(printed.find(where), std::string::npos) << printed;
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
    EXPECT_FALSE(fs::exists(dir + "/out.LNG"));

    // A sound script gives a library that loads.
    {
        std::ofstream out(script, std::ios::trunc);
        out << "language 0x0407\nstrings\n  3 \"drei\"\nend\n";
    }
    std::string printed;
    ASSERT_EQ(RunCompiler(script, dir + "/out.LNG", printed), 0) << printed;
    HMODULE m = LoadLibraryA((dir + "/out.LNG").c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(String(m, 3), "drei");
    FreeLibrary(m);
}

}  // namespace
