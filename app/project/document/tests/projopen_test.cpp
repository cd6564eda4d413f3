// Opening project files: the load runs as a modal job on the background worker and the
// project becomes current only when the job completes; a file that cannot be read leaves the
// current project; the questions before the current project goes (save it, cancel busy work)
// and the stopped transport; media missing from where the project stored them are looked for
// with the user's help, one answer serving every file moved the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/project/document/current.h"
#include "app/project/document/projopen.h"
#include "app/project/document/tests/doctest.h"
#include "app/project/files/projwriter.h"
#include "app/project/media/mediajobs.h"
#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "testing/testenv.h"

namespace {

namespace fs = std::filesystem;
constexpr LONGLONG Q = 24576;

using OpenTest = doctest::DocTest;

TEST_F(OpenTest, TheFileIsReadOnTheWorkerAndTheProjectBecomesCurrentWhenTheJobCompletes) {
    tKWPROJECT* saved = Project_Create();
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, saved, KWTRACK_AUDIO, -1, "drums"), S_OK);
    ASSERT_EQ(Event_Create(nullptr, saved, t, 2 * Q, 4 * Q, 0, FALSE), S_OK);
    ASSERT_EQ(Marker_Insert(saved->markers, -1, Q, 0, 1, 0, "intro", nullptr, nullptr), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&saved->tempoMap, 8 * Q, 400000, 0, 0), S_OK);
    const std::string path = kwtest::MakeTempDir("open") + "/Song.trd";
    ASSERT_EQ(ProjFile_SaveToPath(saved, path.c_str(), 0, nullptr), S_OK);
    Project_Destroy(saved, FALSE);

    tKWPROJECT* before = MakeCurrent();
    doctest::PlayingTransport playing;
    ASSERT_EQ(Project_OpenProjectFile(path.c_str(), 0), S_OK);
    EXPECT_FALSE(Engine_IsPlaybackActive());  // the transport stops before anything is read
    EXPECT_TRUE(BgOps_IsBusy());
    EXPECT_EQ(Project_GetCurrent(), before);  // not current while it is read
    BgOps_WaitUntilIdle();
    EXPECT_EQ(LastJobResult(), S_OK);
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, before);
    ASSERT_EQ(Project_GetTrackCount(p), 1);
    EXPECT_STREQ(Project_GetTrack(p, 0)->name, "drums");
    ASSERT_EQ(Track_GetEventCount(Project_GetTrack(p, 0)), 1);
    EXPECT_EQ(Track_GetEvent(Project_GetTrack(p, 0), 0)->start, 2 * Q);
    EXPECT_EQ(p->markers->nItems, 1);
    EXPECT_EQ(TempoMap_GetChangeCount(&p->tempoMap), 1);
    EXPECT_STREQ(Project_GetFileName(p), path.c_str());
    EXPECT_EQ(p->lockOwnerThread, GetCurrentThreadId());  // handed back by the completion
    EXPECT_EQ(Undo_GetTotalCount(Project_GetUndoStore(p)), 0u);
    EXPECT_FALSE(Project_IsModified(p));
    EXPECT_EQ(std::string(Project_GetLastFolder(0)) + "Song.trd", path);
    EXPECT_TRUE(boxes.texts.empty());
    // The new project takes edits with undo as usual.
    Track_SetName(p, Project_GetTrack(p, 0), "loops");
    EXPECT_TRUE(Project_IsModified(p));
}

TEST_F(OpenTest, AFileThatCannotBeReadLeavesTheCurrentProject) {
    tKWPROJECT* before = MakeCurrent();
    const std::string dir = kwtest::MakeTempDir("bad");
    ASSERT_EQ(Project_OpenProjectFile((dir + "/missing.trd").c_str(), 0), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(LastJobResult(), KWERR_CANTOPEN);
    EXPECT_EQ(Project_GetCurrent(), before);
    FILE* f = std::fopen((dir + "/junk.trd").c_str(), "wb");
    std::fputs("not a project at all, just words", f);
    std::fclose(f);
    for (BOOL legacy : {FALSE, TRUE}) {
        ASSERT_EQ(legacy ? Project_OpenLegacyProjectFile((dir + "/junk.trd").c_str(), 0)
                         : Project_OpenProjectFile((dir + "/junk.trd").c_str(), 0),
                  S_OK);
        BgOps_WaitUntilIdle();
        EXPECT_TRUE(FAILED(LastJobResult())) << legacy;
        EXPECT_EQ(Project_GetCurrent(), before) << legacy;
    }
    EXPECT_EQ(Project_OpenProjectFile("", 0), E_INVALIDARG);
}

TEST_F(OpenTest, TheUserIsAskedBeforeTheCurrentProjectOrRunningWorkIsGivenUp) {
    tKWPROJECT* before = MakeCurrent();
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, before, KWTRACK_AUDIO, -1, "a"), S_OK);
    ASSERT_TRUE(Project_IsModified(before));
    boxes.answers = {IDCANCEL};
    EXPECT_EQ(Project_OpenProjectFile("/nowhere/x.trd", 0), KWERR_CANCELLED);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Do you want to save changes to Untitled.trd?");
    EXPECT_FALSE(BgOps_IsBusy());  // nothing queued

    // Not saved, but background work keeps running when the user says so.
    QueueBlocker();
    boxes.texts.clear();
    boxes.answers = {IDNO, IDNO};
    EXPECT_EQ(Project_OpenLegacyProjectFile("/nowhere/x.trl", 0), KWERR_CANCELLED);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_NE(boxes.texts[1].find("Would you like to cancel this operation?"), std::string::npos);
    EXPECT_TRUE(BgOps_IsBusy());
    EXPECT_EQ(Project_GetCurrent(), before);
    BgOps_CancelAll();
}

// Three media moved from the folder the project stored to another: the user locates the
// first, is asked once about the second (and answers yes for all), and the third follows.
TEST_F(OpenTest, MissingMediaAreLocatedAndOneAnswerServesTheFilesMovedAlike) {
    if (!UseMedia()) GTEST_SKIP() << "sox is not installed";
    // Far from the project's folder, which the reader searches by itself.
    const std::string root = kwtest::MakeTempDir("project");
    const std::string stored = kwtest::MakeTempDir("take") + "/take1", moved = kwtest::MakeTempDir("take") + "/take2";
    fs::create_directories(stored);
    tKWPROJECT* saved = Project_Create();
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&saved->mediaPool, Wav(stored + "/" + name, "0.25").c_str(), &m, 0, nullptr),
                  S_OK);
        tKWTRACK* t = nullptr;
        ASSERT_EQ(Project_CreateTrack(&t, saved, KWTRACK_AUDIO, -1, name), S_OK);
        ASSERT_EQ(Track_ReplaceMedia(t, m, KWTRACKTYPE_ONESHOT), S_OK);
    }
    const std::string path = root + "/Song.trd";
    ASSERT_EQ(ProjFile_SaveToPath(saved, path.c_str(), 0, nullptr), S_OK);
    Project_Destroy(saved, FALSE);
    MediaPool_DestroyGlobal();
    fs::rename(stored, moved);

    static std::vector<std::string> shown;
    shown.clear();
    static std::string answer;
    answer = moved + "/a.wav";
    Project_SetMediaDialogs(
        [](HWND, char* p, int size) -> LONG {
            shown.emplace_back(p);
            std::snprintf(p, size_t(size), "%s", answer.c_str());
            return 0;
        },
        nullptr);
    boxes.answers = {KWID_YESTOALL};
    MakeCurrent();
    ASSERT_EQ(Project_OpenProjectFile(path.c_str(), 0), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_EQ(LastJobResult(), S_OK);
    EXPECT_EQ(shown, (std::vector<std::string>{stored + "/a.wav"}));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Media file '" + stored + "/b.wav' was also found in '" + moved +
                                  "/'.\r\n\r\nDo you want to use this location?");
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_EQ(Project_GetTrackCount(p), 3);
    const char* names[] = {"a.wav", "b.wav", "c.wav"};
    for (LONG i = 0; i < 3; ++i) {
        const tKWTRACK* t = Project_GetTrack(p, i);
        ASSERT_NE(t->media, nullptr);
        EXPECT_EQ(std::string(t->media->fileName), moved + "/" + names[i]);
        EXPECT_FALSE(t->media->flags & KWMEDIA_OFFLINE) << i;
        EXPECT_EQ(t->trackType, KWTRACKTYPE_ONESHOT) << i;
        EXPECT_EQ(std::string(t->media->sourcePath), stored + "/" + names[i]);
        EXPECT_EQ(MediaPool_GetNodeUseCount(MediaPool_FindNode(&p->mediaPool, t->media->fileName)), 1);
    }
    // The old entries went with their last track.
    EXPECT_EQ(MediaPool_GetCount(&p->mediaPool), 3);
    EXPECT_TRUE(Project_IsModified(p));  // saving again records where the files are now
}

// Cancel in the missing-file dialog cancels the open: the job ends cancelled and the project the
// user had stays current.
TEST_F(OpenTest, CancelInTheMissingFileDialogCancelsTheOpen) {
    if (!UseMedia()) GTEST_SKIP() << "sox is not installed";
    const std::string root = kwtest::MakeTempDir("project");
    const std::string stored = kwtest::MakeTempDir("gone") + "/take";
    fs::create_directories(stored);
    tKWPROJECT* saved = Project_Create();
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&saved->mediaPool, Wav(stored + "/a.wav", "0.25").c_str(), &m, 0, nullptr), S_OK);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, saved, KWTRACK_AUDIO, -1, "a"), S_OK);
    ASSERT_EQ(Track_ReplaceMedia(t, m, KWTRACKTYPE_ONESHOT), S_OK);
    const std::string path = root + "/Song.trd";
    ASSERT_EQ(ProjFile_SaveToPath(saved, path.c_str(), 0, nullptr), S_OK);
    Project_Destroy(saved, FALSE);
    MediaPool_DestroyGlobal();
    fs::remove_all(stored);

    static int asked = 0;
    asked = 0;
    Project_SetMediaDialogs(
        [](HWND, char*, int) -> LONG {
            ++asked;
            return 3;
        },
        nullptr);
    tKWPROJECT* before = MakeCurrent();
    ASSERT_EQ(Project_OpenProjectFile(path.c_str(), 0), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(LastJobResult(), KWERR_CANCELLED);
    EXPECT_EQ(Project_GetCurrent(), before);
    EXPECT_TRUE(boxes.texts.empty());
}

}  // namespace
