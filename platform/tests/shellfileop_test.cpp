// The shell's file operations: renames that never replace, copies and moves with and without
// fresh names on collision, folders kept out of themselves, deletes to the user's trash and
// for good, and the per-path answers when some paths cannot go.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "platform/shellfileop.h"
#include "testing/testenv.h"

namespace fs = std::filesystem;

namespace {

class ShellFileOp : public ::testing::Test {
protected:
    void SetUp() override { dir_ = fs::canonical(kwtest::MakeTempDir("shellop")).string(); }
    std::string P(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::string& content) const {
        fs::create_directories(fs::path(P(name)).parent_path());
        std::ofstream(P(name), std::ios::binary) << content;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(P(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool Has(const std::string& name) const { return fs::exists(fs::symlink_status(P(name))); }
    // Runs one operation; `from` holds paths separated by '|'.
    int Run(UINT func, const std::string& from, const std::string& to, FILEOP_FLAGS flags) const {
        std::string list;
        std::stringstream ss(from);
        for (std::string one; std::getline(ss, one, '|');) list += P(one) + '\0';
        list += '\0';
        const std::string target = to.empty() ? "" : P(to);
        SHFILEOPSTRUCTA op{};
        op.wFunc = func;
        op.pFrom = list.c_str();
        op.pTo = to.empty() ? nullptr : target.c_str();
        op.fFlags = flags;
        return SHFileOperationA(&op);
    }
    std::string dir_;
};

TEST_F(ShellFileOp, RenameNeverReplacesAndRefusesBadNames) {
    Put("a.wav", "aaaa");
    Put("b.wav", "bbbb");
    fs::create_directories(P("Loops"));
    EXPECT_EQ(Run(FO_RENAME, "a.wav", "b.wav", 0), int(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Get("a.wav"), "aaaa");
    EXPECT_EQ(Get("b.wav"), "bbbb");
    EXPECT_EQ(Run(FO_RENAME, "a.wav", "c.wav", 0), 0);
    EXPECT_FALSE(Has("a.wav"));
    EXPECT_EQ(Get("c.wav"), "aaaa");
    for (const char* bad : {"..", ".", "x\ty"}) EXPECT_EQ(Run(FO_RENAME, "c.wav", bad, 0), int(ERROR_INVALID_NAME)) << bad;
    // A folder renamed into itself.
    EXPECT_EQ(Run(FO_RENAME, "Loops", "Loops/Inner", 0), int(DE_DESTSUBTREE));
    EXPECT_TRUE(Has("c.wav"));
    EXPECT_TRUE(Has("Loops"));
    for (const char* name : {"ok name.wav", "d."}) EXPECT_TRUE(PlatformShell_IsValidName(name)) << name;
    for (const char* name : {"", "a/b", "..", "tab\there", "del\x7f"}) EXPECT_FALSE(PlatformShell_IsValidName(name));
}

TEST_F(ShellFileOp, CopyAndMoveRenameOnCollisionOrRefuse) {
    Put("B.wav", std::string(2000, 'B'));
    Put("Loops/Sub/x.wav", "x");
    EXPECT_EQ(Run(FO_COPY, "B.wav", "Loops", FOF_RENAMEONCOLLISION), 0);
    EXPECT_EQ(Run(FO_COPY, "B.wav", "Loops", FOF_RENAMEONCOLLISION), 0);
    EXPECT_EQ(Get("Loops/B.wav"), std::string(2000, 'B'));
    EXPECT_EQ(Get("Loops/B (1).wav"), std::string(2000, 'B'));
    // Without the fresh name a collision is refused, the target untouched.
    Put("Other/B.wav", "other");
    EXPECT_EQ(Run(FO_COPY, "B.wav", "Other", 0), int(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Get("Other/B.wav"), "other");
    EXPECT_EQ(Run(FO_MOVE, "B.wav", "Other", 0), int(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(Has("B.wav"));
    // Folders copy whole, never into themselves.
    EXPECT_EQ(Run(FO_COPY, "Loops", "Other", 0), 0);
    EXPECT_EQ(Get("Other/Loops/Sub/x.wav"), "x");
    EXPECT_EQ(Run(FO_COPY, "Loops", "Loops/Sub", FOF_RENAMEONCOLLISION), int(DE_DESTSUBTREE));
    EXPECT_EQ(Run(FO_MOVE, "Loops", "Loops", FOF_RENAMEONCOLLISION), int(DE_DESTSUBTREE));
    EXPECT_FALSE(Has("Loops/Sub/Loops"));
    // A move onto the folder it lies in does nothing; a move elsewhere takes the file along.
    EXPECT_EQ(Run(FO_MOVE, "B.wav", "", 0), int(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Run(FO_MOVE, "Loops/B.wav", "Loops", FOF_RENAMEONCOLLISION), 0);
    EXPECT_TRUE(Has("Loops/B.wav"));
    EXPECT_FALSE(Has("Loops/B (2).wav"));
    EXPECT_EQ(Run(FO_MOVE, "B.wav", "Other", FOF_RENAMEONCOLLISION), 0);
    EXPECT_FALSE(Has("B.wav"));
    EXPECT_EQ(Get("Other/B (1).wav"), std::string(2000, 'B'));
}

TEST_F(ShellFileOp, DeleteToTrashOrForGoodWithPerPathAnswers) {
    Put("c.wav", "cc");
    Put("gone/d.wav", "dd");
    Put("ro/keep.wav", "kk");
    fs::permissions(P("ro"), fs::perms::owner_write, fs::perm_options::remove);
    // One path goes to the trash, the one in the read-only folder stays: the answer names the
    // failure, and each path's fate is what it is.
    EXPECT_EQ(Run(FO_DELETE, "c.wav|ro/keep.wav", "", FOF_ALLOWUNDO | FOF_NOCONFIRMATION), int(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(Has("c.wav"));
    EXPECT_TRUE(Has("ro/keep.wav"));
    const std::string trash = std::string(std::getenv("HOME")) + "/.local/share/Trash/files";
    bool found = false;
    for (const auto& e : fs::directory_iterator(trash))
        if (e.path().filename().string().rfind("c", 0) == 0 && e.path().extension() == ".wav") found = true;
    EXPECT_TRUE(found) << trash;
    // For good: the folder and what it holds.
    EXPECT_EQ(Run(FO_DELETE, "gone", "", FOF_NOCONFIRMATION), 0);
    EXPECT_FALSE(Has("gone"));
    EXPECT_EQ(Run(FO_DELETE, "gone", "", FOF_NOCONFIRMATION), int(ERROR_FILE_NOT_FOUND));
    fs::permissions(P("ro"), fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
