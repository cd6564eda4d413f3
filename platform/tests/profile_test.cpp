// Profile (INI) files: reading with defaults and truncation, enumeration lists, writes that
// keep comments and unknown lines, deletes, the per-user profile and refused input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/profile.h"
#include "testing/testenv.h"

namespace {

// These tests check the profile functions against the exact bytes of a file on disk. Put and Get
// go around the functions under test with plain binary streams, while Read and List go through
// them, so a fault in reading cannot hide one in writing. SetUp only chooses a path in a temporary
// folder; a test that needs content calls Put first, which replaces whatever the file held. Within
// a test the writes build on each other, so the order of the calls matters.
class Profile : public ::testing::Test {
protected:
    void SetUp() override { file_ = kwtest::MakeTempDir("profile") + "/test.ini"; }
    void Put(const std::string& content) const { std::ofstream(file_, std::ios::binary) << content; }
    std::string Get() const { return Slurp(file_); }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The buffer starts full of 0x7F, so a missing terminator shows up: the text up to the first
    // null would then be longer than the returned count. That count leaves out the terminator, as
    // with size 3, where "ALSA" gives "AL" and 2.
    std::string Read(const char* section, const char* key, const char* def = "", DWORD size = 256) const {
        std::string buf(size, '\x7F');
        const DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, file_.c_str());
        EXPECT_EQ(std::string(buf.c_str()).size(), n);
        return buf.substr(0, n);
    }
    // A null key asks for the key names of a section, and a null section for the section names.
    // The whole buffer is returned, filler included, because the list has nulls inside it and the
    // tests also look at the terminators after its end.
    std::string List(const char* section, DWORD size, DWORD* n) const {
        std::string buf(size, '\x7F');
        *n = GetPrivateProfileStringA(section, nullptr, "", buf.data(), size, file_.c_str());
        return buf;
    }
    std::string file_;
};

// Several tests compare against this text byte for byte, so the blanks after ALSA, the line
// without '=' and the empty line between the sections all matter.
const char kSample[] =
    "; settings written by hand\n"
    "[Audio]\n"
    "Driver = ALSA  \n"
    "rate=44100\n"
    "quoted=\"  spaced  \"\n"
    "flag\n"
    "\n"
    "[intl]\n"
    "sDecimal=,\n"
    "hex=0x1F\n"
    "neg=-12\n"
    "word=abc\n";

}  // namespace

TEST_F(Profile, ReadsValuesWithoutRegardToCaseAndFallsBackToTheDefault) {
    Put(kSample);
    struct Case {
        const char *section, *key, *def, *want;
    };
    const Case cases[] = {
        {"Audio", "Driver", "x", "ALSA"},       // trimmed
        {"AUDIO", "driver", "x", "ALSA"},       // names ignore case
        {"audio", "quoted", "", "  spaced  "},  // one pair of quotes removed
        {"audio", "flag", "none", "none"},      // a line without '=' is no key
        {"Audio", "sDecimal", "def", "def"},    // key of another section
        {"intl", "sDecimal", ".", ","},
        {"Missing", "Driver", "fallback  ", "fallback"},  // default loses trailing blanks
        {"Audio", "Missing", nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.section, c.key, c.def), c.want) << c.section << "/" << c.key;

    EXPECT_EQ(Read("Audio", "Driver", "", 3), "AL");  // cut to size - 1
    EXPECT_EQ(GetPrivateProfileIntA("audio", "rate", 7, file_.c_str()), 44100u);
    // The 0x prefix is honoured: 1 * 16 + 15 = 31.
    EXPECT_EQ(GetPrivateProfileIntA("intl", "hex", 7, file_.c_str()), 31u);
    // The function returns an unsigned value, so a negative number has to be cast back.
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA("intl", "neg", 7, file_.c_str())), -12);
    // A key that exists but holds no number gives 0; the default 7 is for a missing key or file.
    EXPECT_EQ(GetPrivateProfileIntA("intl", "word", 7, file_.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("intl", "none", 7, file_.c_str()), 7u);
    EXPECT_EQ(GetPrivateProfileIntA("intl", "none", 7, (file_ + ".missing").c_str()), 7u);
}

TEST_F(Profile, EnumeratesSectionsAndKeysAsDoubleTerminatedLists) {
    Put(kSample + std::string("[audio]\nlate=1\n"));
    DWORD n = 0;
    std::string list = List(nullptr, 256, &n);
    // The length is given because the literal holds nulls: 6 for "Audio" and 5 for "intl" with
    // their terminators make n = 11, and the closing null is the twelfth.
    EXPECT_EQ(list.substr(0, n + 1), std::string("Audio\0intl\0\0", 12));  // duplicates once
    EXPECT_EQ(n, 11u);
    list = List("AUDIO", 256, &n);  // the first section of that name
    // Neither "flag", which has no '=', nor "late" from the second section is listed.
    EXPECT_EQ(list.substr(0, n + 1), std::string("Driver\0rate\0quoted\0\0", 20));

    // A list that does not fit is cut and ends with two terminators.
    list = List(nullptr, 8, &n);
    // Two places are kept for the terminators, so size 8 leaves 6 and size 4 leaves 2, even in the
    // middle of a name.
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(list, std::string("Audio\0\0\0", 8));
    list = List(nullptr, 4, &n);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(list, std::string("Au\0\0", 4));
    list = List("nosuch", 8, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(list.substr(0, 2), std::string("\0\0", 2));
}

TEST_F(Profile, WritesKeepCommentsAndOtherLines) {
    Put(kSample);
    // The key keeps the spelling it has in the file, "rate", although the call says "RATE".
    EXPECT_TRUE(WritePrivateProfileStringA("audio", "RATE", "48000", file_.c_str()));  // replaced in place
    // The new key goes after the last line with text, ahead of the empty line that separates the
    // sections.
    EXPECT_TRUE(WritePrivateProfileStringA("Audio", "bits", "24", file_.c_str()));     // added to the section
    EXPECT_TRUE(WritePrivateProfileStringA("New", "k", "v", file_.c_str()));           // new section at the end
    EXPECT_TRUE(WritePrivateProfileStringA("intl", "hex", nullptr, file_.c_str()));    // key deleted
    EXPECT_TRUE(WritePrivateProfileStringA("intl", "gone", nullptr, file_.c_str()));   // nothing to delete
    EXPECT_EQ(Get(),
              "; settings written by hand\n"
              "[Audio]\n"
              "Driver = ALSA  \n"
              "rate=48000\n"
              "quoted=\"  spaced  \"\n"
              "flag\n"
              "bits=24\n"
              "\n"
              "[intl]\n"
              "sDecimal=,\n"
              "neg=-12\n"
              "word=abc\n"
              "\n"
              "[New]\n"
              "k=v\n");
    // The empty line after the section goes with it, while the comment above its header stays.
    EXPECT_TRUE(WritePrivateProfileStringA("AUDIO", nullptr, nullptr, file_.c_str()));  // whole section
    EXPECT_EQ(Get(),
              "; settings written by hand\n"
              "[intl]\n"
              "sDecimal=,\n"
              "neg=-12\n"
              "word=abc\n"
              "\n"
              "[New]\n"
              "k=v\n");
    EXPECT_EQ(Read("New", "k"), "v");

    // Line endings of the file are kept.
    Put("[a]\r\nx=1\r\n");
    EXPECT_TRUE(WritePrivateProfileStringA("a", "y", "2", file_.c_str()));
    EXPECT_EQ(Get(), "[a]\r\nx=1\r\ny=2\r\n");
    EXPECT_EQ(Read("a", "x"), "1");
}

TEST_F(Profile, RefusesInputThatWouldChangeTheFileStructure) {
    Put("[a]\nx=1\n");
    struct Case {
        const char *section, *key, *value;
    };
    // Each entry would read back as something else: a line break starts a new line, "k=v" would
    // become key "k", "[b]" a section header, and a blank key has no name left after trimming.
    const Case cases[] = {
        {"a", "x", "1\n[b]\ny=2"}, {"a", "k=v", "1"}, {"a]\n[b", "x", "1"}, {"a", "\nx", "1"}, {"", "x", "1"},
        {nullptr, "x", "1"},       {"a", "[b]", "1"}, {"a", " ", "1"},
    };
    for (const Case& c : cases) {
        // Cleared on each round so that the code of an earlier refusal cannot pass for this one.
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, file_.c_str())) << c.key;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(Get(), "[a]\nx=1\n");
    EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, file_.c_str()));  // a flush
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA("a", "x", "1", "/nonexistent-folder-kw/p.ini"));
    EXPECT_NE(GetLastError(), 0u);
}

TEST_F(Profile, SavesAtomicallyAndKeepsPermissions) {
    Put("[a]\nx=1\n");
    // A mode narrower than the usual default, so a replacement created with default permissions
    // would be noticed.
    ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
    struct stat before;
    ASSERT_EQ(stat(file_.c_str(), &before), 0);
    EXPECT_TRUE(WritePrivateProfileStringA("a", "x", "2", file_.c_str()));
    struct stat after;
    ASSERT_EQ(stat(file_.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced by rename, not rewritten in place
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(Get(), "[a]\nx=2\n");
}

TEST_F(Profile, BareNamesLiveInThePerUserFolder) {
    // XDG_CONFIG_HOME must be set before this runs, since a std::string cannot be made from a null
    // pointer.
    const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/vantorel";
    EXPECT_TRUE(WriteProfileStringA("Debug", "LogToFile", "1"));
    // The exact comparison also needs win.ini to be absent or empty at the start.
    EXPECT_EQ(Slurp(folder + "/win.ini"), "[Debug]\nLogToFile=1\n");
    EXPECT_EQ(GetProfileIntA("debug", "logtofile", 0), 1u);
    char buf[32];
    EXPECT_EQ(GetProfileStringA("Debug", "Missing", "COM1", buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "COM1");
    // The Windows folder's names ignore case: "WIN.INI" is the same file.
    EXPECT_TRUE(WritePrivateProfileStringA("intl", "sDecimal", ",", "WIN.INI"));
    EXPECT_EQ(GetPrivateProfileStringA("intl", "sDecimal", ".", buf, sizeof buf, "win.ini"), 1u);
    EXPECT_STREQ(buf, ",");
    EXPECT_TRUE(WriteProfileStringA("Debug", nullptr, nullptr));
    // Only the section written through "WIN.INI" is left, which shows that both spellings reached
    // one file.
    EXPECT_EQ(Slurp(folder + "/win.ini"), "[intl]\nsDecimal=,\n");
}
