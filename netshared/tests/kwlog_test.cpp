// The component log: a log never opened, the line format, level words and the mask, long
// messages, and the move to the ".previous" file at the size limit.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "platform/files.h"
#include "testing/testenv.h"

namespace {

// A file that cannot be opened gives an empty vector, and the newline that ends the last line adds
// no empty entry, so the size is the count of lines written.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}

TEST(ComponentLog, ClosedLogTakesNothing) {
    CKwLog log;
    // One log object goes through each refused Open, so the IsOpen check at the end also shows
    // that no failed attempt left it half open.
    EXPECT_EQ(log.Open("", KWLOG_COMPONENT_FLAGS, KWLOG_COMPONENT_MAXSIZE), E_INVALIDARG);
    EXPECT_EQ(log.Open(nullptr, KWLOG_COMPONENT_FLAGS, KWLOG_COMPONENT_MAXSIZE), E_INVALIDARG);
    EXPECT_EQ(log.Write(KWLOG_ERR, __FILE__, __LINE__, "x"), KWNET_E_NOTREADY);
    const std::string dir = kwtest::MakeTempDir("closedlog");
    EXPECT_EQ(log.Open((dir + "/log.txt").c_str(), 0, 100), E_INVALIDARG);
    // The name alone has 260 characters, so the path is too long whatever the temp folder is
    // called. E_INVALIDARG rather than KWNET_E_FILEOPEN shows that it is refused as an argument.
    EXPECT_EQ(log.Open((dir + "/" + std::string(260, 'n')).c_str(), KWLOG_COMPONENT_FLAGS, 100), E_INVALIDARG);
    EXPECT_EQ(log.Open((dir + "/absent/log.txt").c_str(), KWLOG_COMPONENT_FLAGS, 100), KWNET_E_FILEOPEN);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(GetFileAttributesA((dir + "/log.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ComponentLog, LinesCarryLevelTimeSourceAndMessage) {
    const std::string path = kwtest::MakeTempDir("lines") + "/net.log";
    CKwLog log;
    ASSERT_EQ(log.Open(path.c_str(), KWLOG_COMPONENT_FLAGS, KWLOG_COMPONENT_MAXSIZE), S_OK);
    struct Case {
        DWORD level;
        const char* word;
    };
    const Case cases[] = {{KWLOG_ERR, "ERR "}, {KWLOG_WARN, "WARN"}, {KWLOG_INFO, "INFO"},
                          {KWLOG_DBG, "DBG "}, {3, "????"},          {0x10004, "INFO"}};
    for (const Case& c : cases) EXPECT_EQ(log.Write(c.level, "/src/net/kwinternet.cpp", 42, "value %d", 7), S_OK);
    // A level outside the mask writes nothing and still succeeds.
    EXPECT_EQ(log.Write(0x10, "x.cpp", 1, "hidden"), S_OK);
    const std::string longText(2000, 'm');
    EXPECT_EQ(log.Write(KWLOG_ERR, "a/b/long.cpp", 12345, "%s", longText.c_str()), S_OK);
    // The log is still open here, so each Write must have reached the file by the time it returns.
    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    // The source path is reduced to its file name, and the line number is padded to four places:
    // 42 gives "(  42)". The two or more spaces before the name allow for its padding.
    const std::regex form(R"((....) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  +kwinternet\.cpp\(  42\): value 7)");
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
        EXPECT_EQ(m[1].str(), cases[i].word) << lines[i];
    }
    const std::string& cut = lines.back();
    // A line shorter than 1023 characters would make substr throw.
    EXPECT_EQ(cut.substr(cut.size() - 1023), std::string(1023, 'm'));
    // 12345 is wider than the four places and is printed whole.
    EXPECT_NE(cut.find("       long.cpp(12345): m"), std::string::npos) << cut.substr(0, 60);
    EXPECT_EQ(cut.find("a/b"), std::string::npos);
    // Without the time and source flags the line is the level word and the message.
    CKwLog plain;
    const std::string plainPath = kwtest::MakeTempDir("plain") + "/p.log";
    ASSERT_EQ(plain.Open(plainPath.c_str(), KWLOG_ERR, -1), S_OK);
    EXPECT_EQ(plain.Write(KWLOG_ERR, "f.cpp", 1, "only"), S_OK);
    plain.Close();
    EXPECT_EQ(Lines(plainPath), std::vector<std::string>{"ERR  only"});
}

TEST(ComponentLog, FullLogMovesToPrevious) {
    const std::string dir = kwtest::MakeTempDir("rotate");
    const std::string path = dir + "/net.log";
    const std::string previous = path + ".previous";
    std::ofstream(previous) << "older\n";
    // MAXSIZE - 1 letters and the newline make exactly KWLOG_COMPONENT_MAXSIZE bytes, so the file
    // is at its limit before the log opens it.
    std::ofstream(path) << std::string(KWLOG_COMPONENT_MAXSIZE - 1, 'a') << '\n';
    CKwLog log;
    ASSERT_EQ(log.Open(path.c_str(), KWLOG_COMPONENT_FLAGS, KWLOG_COMPONENT_MAXSIZE), S_OK);
    // A masked-out line does not move the file.
    EXPECT_EQ(log.Write(0x100, "f.cpp", 1, "masked"), S_OK);
    EXPECT_EQ(Lines(previous), std::vector<std::string>{"older"});
    EXPECT_EQ(log.Write(KWLOG_INFO, "f.cpp", 1, "first of the new file"), S_OK);
    const std::vector<std::string> moved = Lines(previous);
    // A single line here means that the move replaced the earlier ".previous" file, since "older"
    // is gone.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].size(), static_cast<size_t>(KWLOG_COMPONENT_MAXSIZE - 1));
    const std::vector<std::string> fresh = Lines(path);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh[0].find("first of the new file"), std::string::npos);
    // Just below the limit nothing moves.
    EXPECT_EQ(log.Write(KWLOG_INFO, "f.cpp", 2, "second"), S_OK);
    EXPECT_EQ(Lines(path).size(), 2u);
}

}  // namespace
