// Tests of the debug output's file target: the profile's path, appended lines, and the serial
// default that never creates a file in the current folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/foundation/debug.h"
#include "platform/profile.h"
#include "testing/testenv.h"

namespace {
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(DebugOutput, FileTargetAppendsLines) {
    const std::string log = kwtest::MakeTempDir("debug") + "/debug.log";
    { std::ofstream(log) << "old line\r\n"; }
    ASSERT_TRUE(WriteProfileStringA("Debug", "LogToFilePath", log.c_str()));
    KwDebug_Reset();
    char a[] = "first";
    char b[] = " part";
    char c[] = "second";
    KwDebugString(a, FALSE, KWDEBUG_TOFILE);
    KwDebugString(b, TRUE, KWDEBUG_TOFILE);
    KwDebugString(c, TRUE, KWDEBUG_TOFILE);
    KwDebugString(c, TRUE, 0);  // screen target: nothing in the file
    EXPECT_EQ("old line\r\nfirst part\r\nsecond\r\n", ReadAll(log));
    EXPECT_STREQ("first", a);  // the caller's text is not extended
    KwDebug_Reset();
}

TEST(DebugOutput, SerialDefaultCreatesNoFile) {
    const std::string cwd = kwtest::MakeTempDir("cwd");
    char old[4096];
    ASSERT_NE(nullptr, getcwd(old, sizeof old));
    ASSERT_EQ(0, chdir(cwd.c_str()));
    WriteProfileStringA("Debug", "LogToFilePath", nullptr);
    KwDebug_Reset();
    char text[] = "to the port";
    KwDebugString(text, TRUE, KWDEBUG_TOFILE);
    EXPECT_FALSE(std::filesystem::exists(cwd + "/COM1"));
    ASSERT_EQ(0, chdir(old));
    KwDebug_Reset();
}

TEST(DebugOutput, DeviceCodeSendsNothingToTheFile) {
    const std::string log = kwtest::MakeTempDir("debug2") + "/d.log";
    WriteProfileStringA("Debug", "LogToFilePath", log.c_str());
    WriteProfileStringA("Debug", "DeviceIoctl", "1234");
    KwDebug_Reset();
    char text[] = "x";
    KwDebugString(text, TRUE, KWDEBUG_TOFILE);
    EXPECT_EQ("", ReadAll(log));
    WriteProfileStringA("Debug", "DeviceIoctl", nullptr);
    KwDebug_Reset();
}
