// Tests of the program's small services: programs started with an argument vector (no shell
// ever parses a file name), disk space on volumes of any size, the render-busy count, SMPTE
// formats, packed-DIB pixels and double-zero-terminated file lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/project/files/legacy_services.h"
#include "app/shell/apputil.h"
#include "kernel/foundation/launcher.h"
#include "platform/registry.h"
#include "testing/testenv.h"

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A file name with quotes and spaces reaches the editor as one argument; a name that would
// close the quotes of a built command line cannot add switches of its own.
TEST(AppRunProgram, ArgumentsReachTheProgramUnchanged) {
    const std::string dir = kwtest::MakeTempDir("editor");
    const std::string script = dir + "/editor.sh";
    const std::string out = dir + "/args.txt";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" << out << "\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string file = dir + "/take \" /Region:0,1,0 \"$(touch " + dir + "/pwned)\".wav";
    kwf::SetRunSynchronouslyForTest(true);  // the script has written its file when the start returns
    const BOOL started = App_RunProgram(App_EditorArguments(script.c_str(), file.c_str(), 10, 20, 3, 1));
    kwf::SetRunSynchronouslyForTest(false);
    ASSERT_TRUE(started);
    EXPECT_EQ(ReadText(out), "[" + file + "]\n[/Region:10,20,3]\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
}

TEST(AppRunProgram, RegionOnlyWithALengthAndAnEditorType) {
    EXPECT_EQ(App_EditorArguments("ed", "f.wav", 5, 0, 0, 1).size(), 2u);   // length 0: plain form
    EXPECT_EQ(App_EditorArguments("ed", "f.wav", 5, 10, 0, 0).size(), 2u);  // editor type 0
    EXPECT_EQ(App_EditorArguments("ed", "f.wav", 5, 10, 0xAB, 2).back(), "/Region:5,10,ab");
    EXPECT_FALSE(App_RunProgram({"/nonexistent/editor", "f.wav"}));
    EXPECT_FALSE(App_RunProgram({}));
}

// The ids of this process's children that have not been reaped yet (running or zombies).
std::vector<int> UnreapedChildren() {
    std::vector<int> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadText(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid())
            ids.push_back(std::stoi(name));
    }
    return ids;
}

// Programs the shell starts and forgets (editors, the desktop's opener) are reaped when they end.
TEST(AppRunProgram, AStartedProgramLeavesNoZombie) {
    ASSERT_TRUE(UnreapedChildren().empty());
    ASSERT_TRUE(App_RunProgram({"true"}));
    ASSERT_TRUE(App_RunProgram({"/bin/sh", "-c", "exit 3"}));
    // "true" ends at once; a zombie would stay for good.
    for (int i = 0; i < 500 && !UnreapedChildren().empty(); ++i) usleep(10000);
    EXPECT_TRUE(UnreapedChildren().empty());
}

void SetDefault(const char* path, const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path, &key), ERROR_SUCCESS) << path;
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(std::strlen(value) + 1));
    RegCloseKey(key);
}

TEST(AppComClass, RegisteredWithADescriptionAndAServerWhoseFileMayBeRequired) {
    const GUID id = {0x1234abcd, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa}};
    const char* key = "CLSID\\{1234ABCD-1111-2222-3344-5566778899AA}";
    const std::string server = kwtest::MakeTempDir("server") + "/fx.so";
    EXPECT_FALSE(App_IsComClassRegistered(id, FALSE));  // nothing registered
    HKEY bare = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, key, &bare), ERROR_SUCCESS);
    RegCloseKey(bare);
    EXPECT_FALSE(App_IsComClassRegistered(id, FALSE));  // the key alone
    SetDefault(key, "Outside effects");
    EXPECT_FALSE(App_IsComClassRegistered(id, FALSE));  // no server
    SetDefault((std::string(key) + "\\InprocServer32").c_str(), server.c_str());
    EXPECT_TRUE(App_IsComClassRegistered(id, FALSE));
    EXPECT_FALSE(App_IsComClassRegistered(id, TRUE));  // its file is not there
    std::ofstream(server) << "x";
    EXPECT_TRUE(App_IsComClassRegistered(id, TRUE));
}

TEST(AppDiskSpace, KilobyteArithmeticOnVolumesOfAnySize) {
    struct Case {
        ULONGLONG freeKB;
        ULONGLONG bytes;
        BOOL expected;
    };
    const Case cases[] = {
        {1000, 1023, TRUE},
        {1000, 1024, FALSE},
        {999, 0, FALSE},
        {2ull * 1024 * 1024 * 1024, 1 << 20, TRUE},     // 2 TB free: was taken as a negative 32-bit count
        {5ull * 1024 * 1024 * 1024 * 1024, 1ull << 40, TRUE},  // 5 PB free, a 1 TB need
        {100, 1ull << 40, FALSE},                       // a need above the free space does not wrap
    };
    for (const Case& c : cases) EXPECT_EQ(App_HasDiskSpaceIn(c.freeKB, c.bytes), c.expected) << c.freeKB << " " << c.bytes;
}

TEST(AppRenderBusy, NeverBelowZero) {
    EXPECT_EQ(App_EndRenderBusy(), 0);
    EXPECT_EQ(App_BeginRenderBusy(), 1);
    EXPECT_EQ(App_BeginRenderBusy(), 2);
    EXPECT_EQ(App_EndRenderBusy(), 1);
    EXPECT_EQ(App_EndRenderBusy(), 0);
    EXPECT_EQ(App_EndRenderBusy(), 0);
    EXPECT_EQ(App_GetRenderBusy(), 0);
}

TEST(AppSmpteFormat, KindsAndTheDefault) {
    const struct {
        LONG kind;
        LONG code;
        double rate;
    } cases[] = {{1, 7, 30.0}, {2, 8, 29.97002997002997}, {3, 9, 25.0}, {4, 10, 24.0}, {5, 6, 29.97002997002997},
                 {0, 6, 30.0},  {99, 6, 30.0}};
    for (const auto& c : cases) {
        AppSmpteFormat f{};
        App_InitSmpteFormat(&f, c.kind);
        EXPECT_EQ(f.code, c.code) << c.kind;
        EXPECT_DOUBLE_EQ(f.rate, c.rate) << c.kind;
    }
}

TEST(AppDibBits, AfterHeaderMasksAndColourTable) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    const BYTE* base = reinterpret_cast<const BYTE*>(&h);
    h.biCompression = BI_BITFIELDS;
    EXPECT_EQ(App_GetDibBits(&h), base + 52);
    h.biCompression = BI_RGB;
    h.biBitCount = 8;
    EXPECT_EQ(App_GetDibBits(&h), base + 40 + 256 * 4);
    h.biBitCount = 1;
    EXPECT_EQ(App_GetDibBits(&h), base + 40 + 2 * 4);
    h.biBitCount = 24;
    EXPECT_EQ(App_GetDibBits(&h), base + 40);
    h.biBitCount = 8;
    h.biClrUsed = 16;
    EXPECT_EQ(App_GetDibBits(&h), base + 40 + 16 * 4);
}

TEST(AppSplitFileList, CountsStringsAndCopiesTheFirstWithinBothSizes) {
    const char list[] = "/music\0a.wav\0b.wav\0";  // ends with the double zero
    char first[8];
    EXPECT_EQ(App_SplitFileList(list, sizeof list, first, sizeof first), 3);
    EXPECT_STREQ(first, "/music");
    char tiny[4];
    EXPECT_EQ(App_SplitFileList(list, sizeof list, tiny, sizeof tiny), 3);
    EXPECT_STREQ(tiny, "/mu");
    // A list cut short without its terminator is read only within its size.
    const char cut[] = {'a', 'b', 'c'};
    EXPECT_EQ(App_SplitFileList(cut, sizeof cut, first, sizeof first), 1);
    EXPECT_STREQ(first, "abc");
    EXPECT_EQ(App_SplitFileList(nullptr, 0, first, sizeof first), 0);
}

}  // namespace

TEST(AppStrings, CopiesAndConversionsAlwaysEndInsideTheirBuffers) {
    char small[5];
    std::memset(small, 'x', sizeof small);
    EXPECT_STREQ(App_StrCopyN(small, "Vantorel", sizeof small), "Vant");
    EXPECT_STREQ(App_SkipSpaces(" \t\r\n  name "), "name ");
    const WCHAR empty[] = {0};
    const WCHAR wide[] = {'D', 'r', 'u', 'm', 's', 0};
    char narrow[4];
    std::memset(narrow, 'x', sizeof narrow);
    EXPECT_EQ(App_WideToAnsi(narrow, empty, sizeof narrow), 0);
    EXPECT_STREQ(narrow, "");
    App_WideToAnsi(narrow, wide, sizeof narrow);
    EXPECT_EQ(narrow[sizeof narrow - 1], 0);  // cut, never unterminated
    WCHAR back[3];
    App_AnsiToWide(back, "Bass", 3);
    EXPECT_EQ(back[2], 0);
}

TEST(AppStrings, CopyAndAppendStayInsideTheArrayAndCutAtWholeCharacters) {
    const struct {
        const char* start;
        const char* add;
        const char* copied;    // App_StrCopy of `add` into an 8-byte array
        const char* appended;  // App_StrCat of `add` after `start`
    } cases[] = {
        {"ab", "cd", "cd", "abcd"},
        {"", "1234567", "1234567", "1234567"},
        {"abc", "defghij", "defghij", "abcdefg"},         // cut at the end of the array
        {"abcdef", "\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9", "abcdef"},  // a two-byte character is not split
        {"abcdefg", "h", "h", "abcdefg"},                // already full
        {"ab", nullptr, "", "ab"},
    };
    for (const auto& c : cases) {
        char buffer[8 + 4];
        std::memset(buffer, '#', sizeof buffer);
        char(&dest)[8] = *reinterpret_cast<char(*)[8]>(buffer);
        EXPECT_STREQ(App_StrCopy(dest, c.add), c.copied) << c.start;
        std::strcpy(dest, c.start);
        EXPECT_STREQ(App_StrCat(dest, c.add), c.appended) << c.start;
        EXPECT_EQ(std::string(buffer + 8, 4), "####") << c.start;  // nothing written past the array
    }
}

TEST(AppLists, IndexChecksAndInsertsOfOneItem) {
    EXPECT_FALSE(App_IsListIndexValid(nullptr, 0));
    tKWLIST* list = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(ULONG_PTR), 0, 4, KWLIST_ARRAY, 0, 0, 0), S_OK);
    EXPECT_FALSE(App_IsListIndexValid(list, 0));
    EXPECT_EQ(App_ListInsertItem(list, 0, 7), S_OK);
    const ULONG_PTR first = 5;
    EXPECT_EQ(App_ListInsertAt(list, 0, &first), S_OK);
    EXPECT_TRUE(App_IsListIndexValid(list, 1));
    EXPECT_FALSE(App_IsListIndexValid(list, 2));
    EXPECT_FALSE(App_IsListIndexValid(list, -1));
    EXPECT_EQ(reinterpret_cast<const ULONG_PTR*>(list->pItems)[0], 5u);
    EXPECT_EQ(reinterpret_cast<const ULONG_PTR*>(list->pItems)[1], 7u);
    KwList_Destroy(list);
    auto* block = static_cast<unsigned char*>(App_GlobalAllocZ(64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::count(block, block + 64, 0), 64);
    App_GlobalFree(block);
}
