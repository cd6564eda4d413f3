// The current project and project properties: making a project current, its title and
// folders, the save-dialog name check, opening a saved project file on a worker thread and
// making it current, new projects, and the properties data under one undo step per sheet.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/project/document/current.h"
#include "app/project/document/projprops.h"
#include "app/project/files/projwriter.h"
#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "testing/testenv.h"

namespace {

constexpr LONGLONG Q = 24576;

struct DocFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Project_SetQuestionHook(nullptr);
    }
    void TearDown() override {
        tKWPROJECT* p = Project_GetCurrent();
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
};

TEST_F(DocFixture, MakingCurrentRedirectsTheChangeWords) {
    tKWPROJECT* a = Project_Create();
    tKWPROJECT* b = Project_Create();
    UiDirtyFlags = {};
    EXPECT_EQ(Project_SetCurrent(a), nullptr);
    EXPECT_EQ(UiDirtyFlags.ui, 0xFFFFFFFFu);
    EXPECT_EQ(a->changeFlags, &UiDirtyFlags.project);
    UiDirtyFlags = {};
    EXPECT_EQ(Project_SetCurrent(a), nullptr);  // already current: null, all bits anyway
    EXPECT_EQ(UiDirtyFlags.ui, 0xFFFFFFFFu);
    EXPECT_EQ(Project_SetCurrent(b), a);
    EXPECT_EQ(a->changeFlags, &a->ownChangeFlags);
    EXPECT_EQ(b->changeFlags, &UiDirtyFlags.project);
    EXPECT_EQ(Project_GetCurrent(), b);
    Project_Destroy(a, FALSE);
}

TEST_F(DocFixture, TitleNamesTheFileAndItsModifiedState) {
    tKWPROJECT* p = Project_Create();
    Project_SetCurrent(p);
    p->untitled = FALSE;
    Project_SetFileName(p, "/songs/demo/Beat.trd");
    char title[400];
    Project_FormatTitle(p, "TREL", title, sizeof(title));
    EXPECT_STREQ(title, "Beat.trd - TREL");
    Undo_SetModified(p, 1);
    Project_FormatTitle(p, "TREL", title, sizeof(title));
    EXPECT_STREQ(title, "Beat.trd * - TREL");
    Project_SetArchiveSaveName(p);
    EXPECT_STREQ(Project_GetSaveName(p), "/songs/demo/Beat.trd-zip");
    Project_FormatTitle(p, "TREL", title, sizeof(title));
    EXPECT_STREQ(title, "Beat.trd-zip * - TREL");
    EXPECT_NEAR(TempoMap_BpmFromMicrosecPerBeat(500000), 120.0, 1e-9);
    EXPECT_NEAR(TempoMap_BpmFromMicrosecPerBeat(461538), 130.0, 0.001);
}

TEST_F(DocFixture, TemporaryFoldersAreNumbered) {
    tKWPROJECT* a = Project_Create();
    tKWPROJECT* b = Project_Create();
    ASSERT_EQ(Project_CreateTempFolder(a, "/x/A very long project name indeed.trd"), S_OK);
    ASSERT_EQ(Project_CreateTempFolder(b, "/y/A very long project name indeed.trd"), S_OK);
    const std::string root = App_GetTempFolder();
    EXPECT_EQ(std::string(a->tempFolder), root + "A very long project _1/");
    EXPECT_EQ(std::string(b->tempFolder), root + "A very long project _2/");
    EXPECT_TRUE(Project_IsFolderWritable(a->tempFolder));
    EXPECT_FALSE(Project_IsFolderWritable(""));
    Project_Destroy(a, FALSE);
    Project_Destroy(b, FALSE);
}

TEST_F(DocFixture, SaveNamesOfTwoHundredFiftyNineCharactersAreRefused) {
    char ext[16];
    Project_GetFilterExtension("Project (*.trd)", ext, sizeof(ext));
    EXPECT_STREQ(ext, ".trd");
    Project_GetFilterExtension("All files (*.*)", ext, sizeof(ext));
    EXPECT_STREQ(ext, "");
    const std::string folder(100, 'f');
    // folder + "/" + name + ".trd": 258 characters pass, 259 are refused.
    const std::string ok(258 - 101 - 4, 'n'), tooLong(259 - 101 - 4, 'n');
    EXPECT_EQ(Project_CheckSaveNameLength(folder.c_str(), ok.c_str(), ".trd"), 0);
    EXPECT_EQ(Project_CheckSaveNameLength(folder.c_str(), tooLong.c_str(), ".trd"), 1);
    EXPECT_EQ(Project_CheckSaveNameLength(folder.c_str(), (tooLong + ".TRD").c_str(), ".trd"), 1);
}

TEST_F(DocFixture, OpensAProjectFileOnAWorkerAndMakesItCurrent) {
    // A project saved to a file.
    tKWPROJECT* saved = Project_Create();
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, saved, KWTRACK_AUDIO, -1, "drums"), S_OK);
    ASSERT_EQ(Event_Create(nullptr, saved, t, 2 * Q, 4 * Q, 0, FALSE), S_OK);
    ASSERT_EQ(Marker_Insert(saved->markers, -1, Q, 0, 1, 0, "intro", nullptr, nullptr), S_OK);
    ASSERT_EQ(TempoMap_InsertChange(&saved->tempoMap, 8 * Q, 400000, 0, 0), S_OK);
    const std::string path = kwtest::MakeTempDir("open") + "/Song.trd";
    ASSERT_EQ(ProjFile_SaveToPath(saved, path.c_str(), 0, nullptr), S_OK);
    Project_Destroy(saved, FALSE);

    tKWPROJECT* before = Project_Create();
    Project_SetCurrent(before);
    tKWLOADJOB* job = nullptr;
    ASSERT_EQ(Project_OpenProjectFile(path.c_str(), 0, &job), S_OK);
    EXPECT_EQ(Project_GetCurrent(), before);  // not current while it is read
    ASSERT_EQ(Project_FinishLoad(job, INFINITE), S_OK);
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, before);
    ASSERT_EQ(Project_GetTrackCount(p), 1);
    EXPECT_STREQ(Project_GetTrack(p, 0)->name, "drums");
    ASSERT_EQ(Track_GetEventCount(Project_GetTrack(p, 0)), 1);
    EXPECT_EQ(Track_GetEvent(Project_GetTrack(p, 0), 0)->start, 2 * Q);
    EXPECT_EQ(p->markers->nItems, 1);
    EXPECT_EQ(TempoMap_GetChangeCount(&p->tempoMap), 1);
    EXPECT_STREQ(Project_GetFileName(p), path.c_str());
    EXPECT_EQ(p->lockOwnerThread, GetCurrentThreadId());
    // Reading was no edit: nothing to undo, nothing modified.
    EXPECT_EQ(Undo_GetTotalCount(Project_GetUndoStore(p)), 0u);
    EXPECT_FALSE(Project_IsModified(p));
    EXPECT_STRNE(Project_GetLastFolder(0), "");
    // The new project takes edits with undo as usual.
    Track_SetName(p, Project_GetTrack(p, 0), "loops");
    EXPECT_TRUE(Project_IsModified(p));
}

TEST_F(DocFixture, AFileThatCannotBeReadLeavesTheCurrentProject) {
    tKWPROJECT* before = Project_Create();
    Project_SetCurrent(before);
    const std::string dir = kwtest::MakeTempDir("bad");
    tKWLOADJOB* job = nullptr;
    ASSERT_EQ(Project_OpenProjectFile((dir + "/missing.trd").c_str(), 0, &job), S_OK);
    EXPECT_EQ(Project_FinishLoad(job, INFINITE), KWERR_CANTOPEN);
    EXPECT_EQ(Project_GetCurrent(), before);
    FILE* f = std::fopen((dir + "/junk.trd").c_str(), "wb");
    std::fputs("not a project at all, just words", f);
    std::fclose(f);
    ASSERT_EQ(Project_OpenProjectFile((dir + "/junk.trd").c_str(), 0, &job), S_OK);
    EXPECT_TRUE(FAILED(Project_FinishLoad(job, INFINITE)));
    EXPECT_EQ(Project_GetCurrent(), before);
}

TEST_F(DocFixture, AModifiedProjectAsksBeforeItIsReplaced) {
    tKWPROJECT* before = Project_Create();
    Project_SetCurrent(before);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, before, KWTRACK_AUDIO, -1, "a"), S_OK);
    ASSERT_TRUE(Project_IsModified(before));
    static std::string asked;
    Project_SetQuestionHook([](const char* text, UINT) {
        asked = text;
        return IDCANCEL;
    });
    tKWLOADJOB* job = nullptr;
    EXPECT_EQ(Project_OpenProjectFile("/nowhere/x.trd", 0, &job), KWERR_CANCELLED);
    EXPECT_EQ(asked, "Do you want to save changes to Untitled.trd?");
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(Project_GetCurrent(), before);
}

TEST_F(DocFixture, NewProjectTakesTheDefaultsAndStartsUnmodified) {
    Prefs_Get()->stretchQuality = 2;
    std::snprintf(Prefs_Get()->summary[1], KW_NAME_MAX, "%s", "My Song");
    tKWPROJECT* before = Project_Create();
    Project_SetCurrent(before);
    ASSERT_EQ(Project_New(FALSE), S_OK);
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, before);
    EXPECT_EQ(p->stretchQuality, 2);
    EXPECT_STREQ(ProjSummary_Get(ProjSummary_FromProject(p), KWSUM_INAM), "My Song");
    EXPECT_FALSE(Project_IsModified(p));
    EXPECT_NE(p->tempFolder[0], 0);
}

TEST_F(DocFixture, PropertiesApplyAsOneUndoStepPerSheet) {
    tKWPROJECT* p = Project_Create();
    Project_SetCurrent(p);
    Undo_SetModified(p, 0);
    ProjPropsState s;
    ProjProps_InitFromProject(&s, p);
    EXPECT_STREQ(s.title, "Project Properties");
    ASSERT_EQ(ProjProps_BeginSheet(&s, p), S_OK);
    // The summary page applies twice, the audio page once.
    ProjSummary_Set(&s.summary, KWSUM_INAM, "First");
    s.summaryApplied = s.changed = TRUE;
    ASSERT_EQ(ProjProps_ApplyToProject(&s, p), S_OK);
    ProjSummary_Set(&s.summary, KWSUM_IART, "Someone");
    s.summaryApplied = s.changed = TRUE;
    ASSERT_EQ(ProjProps_ApplyToProject(&s, p), S_OK);
    s.lfeCutoffHz = 180;
    s.stretchQuality = 0;
    s.audioApplied = s.changed = TRUE;
    ASSERT_EQ(ProjProps_ApplyToProject(&s, p), S_OK);
    ASSERT_EQ(ProjProps_EndSheet(&s), S_OK);
    tKWUNDOSTORE* store = Project_GetUndoStore(p);
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 1u);
    ProjSummary now = ProjSummary_FromProject(p);
    EXPECT_STREQ(ProjSummary_Get(now, KWSUM_INAM), "First");
    EXPECT_STREQ(ProjSummary_Get(now, KWSUM_IART), "Someone");
    EXPECT_EQ(p->lfeCutoffHz, 180);
    EXPECT_EQ(p->stretchQuality, 0);
    // One undo takes the whole sheet back.
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_TRUE(ProjSummary_FromProject(p).empty());
    EXPECT_EQ(p->lfeCutoffHz, Prefs_Get()->lfeCutoffHz);
    EXPECT_EQ(p->stretchQuality, Prefs_Get()->stretchQuality);
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_STREQ(ProjSummary_Get(ProjSummary_FromProject(p), KWSUM_IART), "Someone");
}

TEST(ProjProps, ListsAndClamps) {
    const std::vector<DWORD> rates = ProjProps_BuildSampleRateList(12345, 44100);
    ASSERT_GE(rates.size(), 4u);
    EXPECT_EQ(rates[1], 11025u);
    EXPECT_EQ(rates[2], 12345u);
    EXPECT_EQ(rates[3], 22050u);
    EXPECT_EQ(rates.back(), 192000u);  // 200,000 is not offered
    EXPECT_EQ(ProjProps_BuildSampleRateList(250000, 44100).back(), 250000u);
    EXPECT_EQ(ProjProps_ClampSampleRate(1000), 2000u);
    EXPECT_EQ(ProjProps_ClampCutoff(300), 240);
    const auto cutoffs = ProjProps_BuildCutoffList(240);
    EXPECT_EQ(cutoffs.back().second, "240 (Custom)");
    EXPECT_EQ(ProjProps_BuildCutoffList(120).size(), 4u);
}

TEST(ProjProps, CancelledNewProjectSheetKeepsTheRecordCancelled) {
    tKWNEWPROJECTSETTINGS r{};
    ASSERT_EQ(Project_FillNewDefaults(&r), S_OK);
    ProjPropsState s;
    ProjProps_InitFromNewDefaults(&s, &r);
    EXPECT_STREQ(s.title, "New Project");
    EXPECT_TRUE(r.cancelled);
    ASSERT_EQ(ProjProps_ApplyToNewDefaults(&s, &r), S_OK);
    EXPECT_FALSE(r.cancelled);
}

}  // namespace
