// Working folders of running and ended instances below a temporary root, and the folder
// defaults. Other instances are child processes that hold their folder's lock the way a
// running program does; what a crashed run leaves is its folder with a lock file nobody holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/ownerlock.h"
#include "app/base/prefs.h"
#include "app/base/temproot.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/specialfolders.h"
#include "platform/files.h"
#include "platform/text.h"
#include "testing/testenv.h"

namespace {

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Touch(const std::string& path, const std::string& text = "") {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Folder(const std::string& root, int n) {
    return root + kAppDisplayName + " Temp " + std::to_string(n) + "/";
}

std::string LockFile(const std::string& folder, long pid) {
    return folder + "TREL Undo Owner " + std::to_string(pid) + ".lock";
}

// Another running instance: a child process holding the lock on `lockFile` (and keeping
// `openFile` open, as an instance keeps its undo buffer) until it is ended.
class Instance {
public:
    explicit Instance(const std::string& lockFile, const std::string& openFile = "") {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock l {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            const bool held = fd >= 0 && fcntl(fd, F_OFD_SETLK, &l) == 0;
            if (!openFile.empty()) open(openFile.c_str(), O_RDWR | O_CREAT, 0600);
            const char answer = held ? 'y' : 'n';
            if (write(ready[1], &answer, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char answer = 0;
        held_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~Instance() { End(); }
    void End() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool held() const { return held_; }
    long pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

class TempFolders : public ::testing::Test {
protected:
    void SetUp() override { root = kwtest::MakeTempDir("temproot") + "/"; }
    void TearDown() override { Temp_DeleteWorkingFolder(); }
    std::string root;
};

TEST_F(TempFolders, ANewInstanceTakesTheFirstFreeNumberAndHoldsItsLock) {
    KwCreateDirectory(Folder(root, 1).c_str(), nullptr);
    KwCreateDirectory(Folder(root, 2).c_str(), nullptr);
    Instance one(LockFile(Folder(root, 1), 999901)), two(LockFile(Folder(root, 2), 999902));
    ASSERT_TRUE(one.held() && two.held());
    Temp_CreateWorkingFolder(root.c_str());
    EXPECT_EQ(App_GetTempFolder(), Folder(root, 3));
    EXPECT_EQ(App_GetTempRoot(), root);
    const std::string lock = LockFile(Folder(root, 3), static_cast<DWORD>(getpid()));
    EXPECT_EQ(Temp_GetOwnerLockPath(), lock);
    EXPECT_TRUE(OwnerLock_IsHeld(lock.c_str()));
    EXPECT_TRUE(Temp_IsInstanceRunning(static_cast<DWORD>(getpid())));
    EXPECT_TRUE(Temp_IsInstanceRunning(static_cast<DWORD>(999901)));
    EXPECT_FALSE(Temp_IsInstanceRunning(static_cast<DWORD>(999903)));
    // At exit the folder goes with its contents and its lock.
    Touch(Folder(root, 3) + "TREL Undo Buffer 1-1.tmp");
    Temp_DeleteWorkingFolder();
    EXPECT_FALSE(Exists(Folder(root, 3)));
    EXPECT_FALSE(Temp_IsInstanceRunning(static_cast<DWORD>(getpid())));
    // And is not made again by a late reader.
    EXPECT_EQ(App_GetTempFolder(), Folder(root, 3));
    EXPECT_FALSE(Exists(Folder(root, 3)));
}

// At exit: what a run that ended left goes; a running instance's folder stays although its
// open undo file could be deleted; a crashed run's folder stays while an autosave refers to it.
TEST_F(TempFolders, StaleCleanupRemovesOnlyFreeUnreferencedFolders) {
    Temp_CreateWorkingFolder(root.c_str());
    const std::string own = App_GetTempFolder();
    ASSERT_EQ(own, Folder(root, 1));
    struct Leftover {
        int n;
        long pid;
        const char* autosave;  // a file in the root and what it holds, or null
        bool stays;
    };
    const Leftover leftovers[] = {
        {2, 999911, nullptr, false},                      // ended, nothing refers to it
        {3, 999912, "%08lx.autosave.trd", true},          // crashed, its own autosave waits for recovery
        {4, 999913, "00000000.restored.trd", true},       // a restored project names a take in it
        {5, 999914, "0000abcd.autosave.trd", true},       // another run's autosave names it (UTF-16)
        {6, 999915, "0000abce.autosave.trd-bak", false},  // names another folder only
    };
    for (const Leftover& l : leftovers) {
        const std::string folder = Folder(root, l.n);
        ASSERT_TRUE(KwCreateDirectory(folder.c_str(), nullptr));
        Touch(LockFile(folder, l.pid));  // nobody holds it
        Touch(folder + "TREL Undo Buffer " + std::to_string(l.pid) + "-1.tmp");
        ASSERT_TRUE(KwCreateDirectory((folder + "Untitled_1").c_str(), nullptr));
        Touch(folder + "Untitled_1/Recording 1.w64");
        if (!l.autosave) continue;
        char name[64];
        std::snprintf(name, sizeof name, l.autosave, l.pid);
        std::string body = "....";
        const std::string take = l.n == 6 ? Folder(root, 9) + "take.w64" : folder + "Untitled_1/Recording 1.w64";
        if (l.n == 5)
            for (char c : take) body += std::string{c, '\0'};
        else if (l.n != 3)
            body += take;
        Touch(root + name, body + "....");
    }
    // A running instance's folder, with its undo file held open.
    const std::string live = Folder(root, 7);
    ASSERT_TRUE(KwCreateDirectory(live.c_str(), nullptr));
    Instance running(LockFile(live, 999916), live + "TREL Undo Buffer 999916-1.tmp");
    ASSERT_TRUE(running.held());
    // Something of the same name that is no folder, and a folder of another program.
    Touch(root + kAppDisplayName + " Temp 8");
    ASSERT_TRUE(KwCreateDirectory((root + "Other Temp 1").c_str(), nullptr));

    EXPECT_EQ(Temp_DeleteUndoFiles(live.c_str()), 1);
    EXPECT_TRUE(Temp_CleanStaleFolders(root.c_str()));
    for (const Leftover& l : leftovers) EXPECT_EQ(Exists(Folder(root, l.n)), l.stays) << l.n;
    EXPECT_TRUE(Exists(live + "TREL Undo Buffer 999916-1.tmp"));
    EXPECT_TRUE(Exists(own));
    EXPECT_TRUE(Exists(root + kAppDisplayName + " Temp 8"));
    EXPECT_TRUE(Exists(root + "Other Temp 1"));
    // Nothing more to remove.
    EXPECT_FALSE(Temp_CleanStaleFolders(root.c_str()));
    // Once the instance has ended its folder goes too.
    running.End();
    EXPECT_TRUE(Temp_CleanStaleFolders(root.c_str()));
    EXPECT_FALSE(Exists(live));
}

TEST_F(TempFolders, UndoFilesOfAFreeFolderAreDeleted) {
    const std::string folder = Folder(root, 1);
    ASSERT_TRUE(KwCreateDirectory(folder.c_str(), nullptr));
    Touch(folder + "TREL Undo Buffer 5-1.tmp");
    Touch(folder + "TREL Undo Buffer 5-2.tmp");
    Touch(folder + "keep.wav");
    EXPECT_EQ(Temp_DeleteUndoFiles(folder.c_str()), 0);
    EXPECT_FALSE(Exists(folder + "TREL Undo Buffer 5-1.tmp"));
    EXPECT_FALSE(Exists(folder + "TREL Undo Buffer 5-2.tmp"));
    EXPECT_TRUE(Exists(folder + "keep.wav"));
}

// An empty, unusable or read-only temporary root becomes the folder below the state folder;
// a usable one stays.
TEST_F(TempFolders, AnUnusableTempFolderBecomesTheDefault) {
    char expected[KW_NAME_MAX];
    Temp_GetDefaultRoot(expected, sizeof expected);
    EXPECT_EQ(std::string(expected), std::string(std::getenv("XDG_STATE_HOME")) + "/Vantorel/TREL/4.0/");
    const std::string readOnly = kwtest::MakeTempDir("readonly");
    chmod(readOnly.c_str(), 0500);
    Touch(root + "afile");
    struct Case {
        std::string path;
        bool kept;
    };
    std::vector<Case> cases = {
        {"", false}, {root + "afile", false}, {root + "missing/sub", false}, {"/proc", false}, {root, true}};
    if (geteuid() != 0) cases.push_back({readOnly, false});  // the superuser writes anywhere
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char path[KW_NAME_MAX];
        lstrcpynA(path, c.path.c_str(), sizeof path);
        Prefs_EnsureFolder(path, sizeof path, CSIDL_APPDATA);
        EXPECT_STREQ(path, c.kept ? c.path.c_str() : expected);
    }
    EXPECT_TRUE(Prefs_CanWriteFolder(expected));
    EXPECT_FALSE(Prefs_CanWriteFolder(""));
    // The system's temporary folder is never taken for the root.
    AppPrefs prefs;
    Prefs_SetDefaults(&prefs);
    Prefs_Validate(&prefs);
    EXPECT_STREQ(prefs.tempFolder, expected);
    chmod(readOnly.c_str(), 0700);
}

TEST(AppStrCmpPrefixI, ComparesTheFirstCharactersIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        int n;
        bool equal;
    };
    const Case cases[] = {
        {"/Temp/Folder 1/", "/temp/folder 12/", 14, true},
        {"/Temp/Folder 1/", "/temp/folder 2/", 14, false},
        {"abc", "ab", 3, false},
        {"abc", "ABD", 2, true},
        {"", "", 5, true},
        {"x", "y", 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(App_StrCmpPrefixI(c.a, c.b, c.n) == 0, c.equal) << c.a << " " << c.b;
}

}  // namespace
