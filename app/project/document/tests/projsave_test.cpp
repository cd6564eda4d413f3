// Saving the current project: the file replaced only by a complete new one (the previous kept
// as "-bak", no temporary file left), a full disk or a cancel leaving the old file and the
// unsaved state, the question before closing that keeps work a declined save did not write,
// and the folders a save is refused in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/base/temproot.h"
#include "app/project/document/projsave.h"
#include "app/project/document/tests/doctest.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "platform/files.h"
#include "testing/testenv.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SaveTest : public doctest::DocTest {
protected:
    void SetUp() override {
        DocTest::SetUp();
        Prefs_Get()->backupOnSave = TRUE;
        dir = kwtest::MakeTempDir("save");
        path = dir + "/song.trd";
        p = MakeCurrent();
        ASSERT_EQ(Project_CreateTrack(&track, p, KWTRACK_AUDIO, -1, "v1"), S_OK);
    }
    void TearDown() override {
        PlatformFiles_SetWriteFault(nullptr, 0, 0);
        DocTest::TearDown();
    }
    // An edit the user would lose: a new name for the track, marked modified.
    void Edit(const char* name) {
        Track_SetName(p, track, name);
        Undo_SetModified(p, 1);
    }
    HRESULT Save(const std::string& target) {
        const HRESULT queued = Save_SaveProject(p, target.c_str(), FALSE, FALSE);
        BgOps_WaitUntilIdle();
        return FAILED(queued) ? queued : Save_GetLastResult();
    }
    bool NoTempFiles() const {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".tmp") return false;
        return true;
    }
    std::string dir, path;
    tKWPROJECT* p = nullptr;
    tKWTRACK* track = nullptr;
};

}  // namespace

// Saved twice: the file holds the second version, its backup the first, nothing else is left;
// the project takes the name and is unmodified. A full disk or a cancel on the third save
// changes neither file and keeps the project modified.
TEST_F(SaveTest, TheOldFileStaysWholeUntilANewOneIsCompleteAndKeepsItsBackup) {
    Edit("v1");
    ASSERT_EQ(Save(path), S_OK);
    const std::string v1 = ReadBytes(path);
    EXPECT_STREQ(Project_GetFileName(p), path.c_str());
    EXPECT_FALSE(Project_IsModified(p));
    Edit("v2");
    ASSERT_EQ(Save(path), S_OK);
    const std::string v2 = ReadBytes(path);
    EXPECT_NE(v1, v2);
    EXPECT_TRUE(ReadBytes(path + "-bak") == v1);
    EXPECT_TRUE(NoTempFiles());

    Edit("v3");
    PlatformFiles_SetWriteFault(".tmp", ENOSPC, 64);
    EXPECT_TRUE(FAILED(Save(path)));
    PlatformFiles_SetWriteFault(nullptr, 0, 0);
    EXPECT_TRUE(ReadBytes(path) == v2);
    EXPECT_TRUE(ReadBytes(path + "-bak") == v1);
    EXPECT_TRUE(NoTempFiles());
    EXPECT_TRUE(Project_IsModified(p)) << "the work is not saved";

    // Cancelled before its first byte (behind a job that runs until cancelled): the same.
    QueueBlocker();
    ASSERT_EQ(Save_SaveProject(p, path.c_str(), FALSE, FALSE), S_OK);
    BgOps_CancelAll();
    BgOps_WaitUntilIdle();
    EXPECT_EQ(Save_GetLastResult(), KWERR_CANCELLED);
    EXPECT_TRUE(ReadBytes(path) == v2);
    EXPECT_TRUE(NoTempFiles());
    EXPECT_TRUE(Project_IsModified(p));

    // Without backups the previous file is simply replaced.
    Prefs_Get()->backupOnSave = FALSE;
    fs::remove(path + "-bak");
    ASSERT_EQ(Save(path), S_OK);
    EXPECT_FALSE(fs::exists(path + "-bak"));
    EXPECT_FALSE(ReadBytes(path) == v2);
}

// Asked before closing, a save the user then declines (a read-only file, not saved elsewhere)
// keeps the project open with its work, even after an earlier save succeeded.
TEST_F(SaveTest, ADeclinedSaveBeforeClosingKeepsTheUnsavedWork) {
    Edit("v1");
    ASSERT_EQ(Save(path), S_OK);
    Edit("v2");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Save the changes? Yes. Save as another file? No. Then asked again: Cancel.
    boxes.answers = {IDYES, IDNO, IDCANCEL};
    EXPECT_EQ(Project_PromptSaveChanges(TRUE), 0);
    EXPECT_EQ(boxes.texts.size(), 3u);
    EXPECT_TRUE(Project_IsModified(p));
    chmod(path.c_str(), 0644);
    // A save that fails on a full disk is no reason to close either.
    PlatformFiles_SetWriteFault(".tmp", ENOSPC, 64);
    boxes.answers = {IDYES, IDCANCEL};
    EXPECT_EQ(Project_PromptSaveChanges(TRUE), 0);
    PlatformFiles_SetWriteFault(nullptr, 0, 0);
    boxes.answers = {IDYES};
    EXPECT_EQ(Project_PromptSaveChanges(TRUE), 1);
    EXPECT_FALSE(Project_IsModified(p));
}

// The working folders and the project's own temporary folder are no place for a project.
TEST_F(SaveTest, SavesIntoTheTemporaryFoldersAreRefused) {
    const std::string root = App_GetTempRoot();
    const std::string work = App_GetTempFolder();
    struct Case {
        std::string path;
        BOOL temp;
    };
    const Case cases[] = {
        {work + "song.trd", TRUE},
        {root + "Vantorel TREL Pro Temp 99/song.trd", TRUE},  // another instance's
        {root + "song.trd", FALSE},                           // the root itself
        {dir + "/song.trd", FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(Save_IsProjectOrTempFolder(c.path.c_str()), c.temp) << c.path;
    EXPECT_EQ(Save_SaveProjectFile(p, (work + "song.trd").c_str(), FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_FALSE(fs::exists(work + "song.trd"));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("temporary directory"), std::string::npos);
}
