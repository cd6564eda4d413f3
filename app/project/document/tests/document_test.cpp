// The current project and project properties: making a project current, its title and
// folders, the save-dialog name check, the question before the project is replaced (and the
// save it may start), new projects, and the properties data under one undo step per sheet.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/project/document/current.h"
#include "app/project/document/projprops.h"
#include "app/project/document/tests/doctest.h"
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

// Runs the document commands against real projects and reads back what they leave behind: the
// change words, the title, folders on disk, the undo store and the message boxes. The project made
// current is the shared state: the prompt and new-project commands act on it, and the fixture's
// teardown destroys it, so a test destroys by hand a project that is not current at its end.
// Questions are answered from the queue in boxes, which must be filled before the command that
// asks. Saves and blocking work run on the background worker, whose last outcome is checked
// afterwards.
constexpr LONGLONG Q = 24576;

using DocFixture = doctest::DocTest;

// The call hands back the project that was current before, or null when there was none or it is
// the same one. While a project is current its changeFlags points at the shared
// UiDirtyFlags.project; when another takes over, it points back at the project's own word, so
// later edits to it no longer reach the shared flags.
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
    // No longer current, so the teardown would not destroy it; b is left to the teardown.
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
    // The modified mark alone puts the star after the file name; no edit is needed.
    Undo_SetModified(p, 1);
    Project_FormatTitle(p, "TREL", title, sizeof(title));
    EXPECT_STREQ(title, "Beat.trd * - TREL");
    // Appends -zip to the save name, and the title follows the save name from then on.
    Project_SetArchiveSaveName(p);
    EXPECT_STREQ(Project_GetSaveName(p), "/songs/demo/Beat.trd-zip");
    Project_FormatTitle(p, "TREL", title, sizeof(title));
    EXPECT_STREQ(title, "Beat.trd-zip * - TREL");
    // Beats per minute are 60,000,000 divided by the microseconds of a beat: 500,000 gives exactly
    // 120, while 461,538 gives about 130.00013, hence the wider tolerance on the next line.
    EXPECT_NEAR(TempoMap_BpmFromMicrosecPerBeat(500000), 120.0, 1e-9);
    EXPECT_NEAR(TempoMap_BpmFromMicrosecPerBeat(461538), 130.0, 0.001);
}

// The folder name is the first 20 characters of the file name, here with the space after
// "project", then an underscore and a number. Both names shorten to the same text, so the second
// project gets 2, although the files lie in different folders.
TEST_F(DocFixture, TemporaryFoldersAreNumbered) {
    tKWPROJECT* a = Project_Create();
    tKWPROJECT* b = Project_Create();
    ASSERT_EQ(Project_CreateTempFolder(a, "/x/A very long project name indeed.trd"), S_OK);
    ASSERT_EQ(Project_CreateTempFolder(b, "/y/A very long project name indeed.trd"), S_OK);
    const std::string root = App_GetTempFolder();
    EXPECT_EQ(std::string(a->tempFolder), root + "A very long project _1/");
    EXPECT_EQ(std::string(b->tempFolder), root + "A very long project _2/");
    EXPECT_TRUE(Prefs_CanWriteFolder(a->tempFolder));
    EXPECT_FALSE(Prefs_CanWriteFolder(""));
    // Neither project was made current, so both are destroyed here.
    Project_Destroy(a, FALSE);
    Project_Destroy(b, FALSE);
}

TEST_F(DocFixture, SaveNamesOfTwoHundredFiftyNineCharactersAreRefused) {
    // The extension comes from the pattern in the filter's parentheses; the *.* pattern yields an
    // empty one.
    char ext[16];
    Project_GetFilterExtension("Project (*.trd)", ext, sizeof(ext));
    EXPECT_STREQ(ext, ".trd");
    Project_GetFilterExtension("All files (*.*)", ext, sizeof(ext));
    EXPECT_STREQ(ext, "");
    const std::string folder(100, 'f');
    // folder + "/" + name + ".trd": 258 characters pass, 259 are refused.
    const std::string ok(258 - 101 - 4, 'n'), tooLong(259 - 101 - 4, 'n');
    // The folder's 100 characters, a slash, 153 of name and 4 of extension make 258, which passes
    // without a box.
    EXPECT_EQ(Project_CheckSaveNameLength(folder.c_str(), ok.c_str(), ".trd"), 0);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(Project_CheckSaveNameLength(folder.c_str(), tooLong.c_str(), ".trd"), 1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "The filename that you have entered is too long.  Please enter a shorter filename.");
    // The name already ends in the extension, in other case: 100 + 1 + 154 + 4 is 259 even with
    // nothing appended, so it is refused too.
    EXPECT_EQ(Project_CheckSaveNameLength(folder.c_str(), (tooLong + ".TRD").c_str(), ".trd"), 1);
}

// Saying No goes on unsaved, Cancel stops, Yes saves (as a job, waited for) and goes on; the
// answers come from the message box the test answers, and the result is 1 or 0, never the
// button id.
TEST_F(DocFixture, PromptSaveChangesAnswersOneToGoOnAndZeroToStop) {
    tKWPROJECT* p = MakeCurrent();
    const std::string path = kwtest::MakeTempDir("prompt") + "/Song.trd";
    // With a real path and the untitled mark off, Yes can save straight to the file without a save
    // dialog.
    p->untitled = FALSE;
    Project_SetFileName(p, path.c_str());
    tKWTRACK* t = nullptr;
    // Adding a track is the edit that makes the project modified; without it no question would
    // come.
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    ASSERT_TRUE(Project_IsModified(p));

    struct Case {
        int answer;
        BOOL canCancel;
        LONG result;
        bool saved;
    };
    // The Yes row must stay last: it writes the file and clears the modified state, while the rows
    // before it expect no file and a project still modified.
    const Case cases[] = {
        {IDCANCEL, TRUE, 0, false},
        {IDNO, TRUE, 1, false},
        {IDNO, FALSE, 1, false},
        {IDYES, TRUE, 1, true},
    };
    for (const Case& c : cases) {
        boxes.answers = {c.answer};
        boxes.texts.clear();
        boxes.flags.clear();
        EXPECT_EQ(Project_PromptSaveChanges(c.canCancel), c.result) << c.answer;
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(boxes.texts[0], "Do you want to save changes to " + path + "?");
        // 0x20 is the question icon; with it 3 gives Yes, No and Cancel, and 4 gives just Yes and
        // No.
        EXPECT_EQ(boxes.flags[0], c.canCancel ? 0x23u : 0x24u);
        EXPECT_EQ(GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES, c.saved) << c.answer;
        EXPECT_EQ(Project_IsModified(p), !c.saved) << c.answer;
    }
    // Saved: nothing more to ask.
    boxes.texts.clear();
    // The answer queue is empty by now and AnswerBox would reply No, which also returns 1, so it
    // is the empty list of texts that proves nothing was asked.
    EXPECT_EQ(Project_PromptSaveChanges(TRUE), 1);
    EXPECT_TRUE(boxes.texts.empty());
}

// A save that fails as a job asks again; an untitled project has no save dialog to save with.
TEST_F(DocFixture, AFailedSaveAsksAgainAndAnUntitledOneCannotBeSavedHere) {
    tKWPROJECT* p = MakeCurrent();
    p->untitled = FALSE;
    // The folder does not exist, so the save job fails.
    Project_SetFileName(p, (kwtest::MakeTempDir("prompt") + "/no/such/folder/Song.trd").c_str());
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "a"), S_OK);
    // Yes starts the save that fails, the question comes back, and Cancel then ends it with 0.
    boxes.answers = {IDYES, IDCANCEL};
    EXPECT_EQ(Project_PromptSaveChanges(TRUE), 0);
    EXPECT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(BgOps_GetLastOutcome(), 2);
    EXPECT_TRUE(Project_IsModified(p));

    Project_SetUntitled(p);
    boxes.texts.clear();
    boxes.answers = {IDYES};
    // Only one answer is queued. A second question would get No and return 1, so the 0 shows that
    // the command stopped after the first.
    EXPECT_EQ(Project_PromptSaveChanges(TRUE), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Do you want to save changes to Untitled.trd?");
}

TEST_F(DocFixture, NewProjectTakesTheDefaultsAndStartsUnmodified) {
    // The preferences are changed before the project is made, since the new project takes its
    // values from them at that moment.
    Prefs_Get()->stretchQuality = 2;
    std::snprintf(Prefs_Get()->defaultSummaryTitle, sizeof Prefs_Get()->defaultSummaryTitle, "%s", "My Song");
    tKWPROJECT* before = Project_Create();
    Project_SetCurrent(before);
    ASSERT_EQ(Project_New(FALSE), S_OK);
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, before);
    EXPECT_EQ(p->stretchQuality, 2);
    EXPECT_STREQ(ProjSummary_Get(ProjSummary_FromProject(p), KWSUM_INAM), "My Song");
    // Filling in the defaults, the summary title among them, does not count as an edit.
    EXPECT_FALSE(Project_IsModified(p));
    EXPECT_NE(p->tempFolder[0], 0);
}

TEST_F(DocFixture, NewProjectStopsTheTransportAndAsksBeforeCancellingBusyWork) {
    tKWPROJECT* before = MakeCurrent();
    doctest::PlayingTransport playing;
    // The blocker ends only when cancelled, so the worker is still busy at both calls below.
    QueueBlocker();
    boxes.answers = {IDNO};
    EXPECT_EQ(Project_New(FALSE), KWERR_CANCELLED);
    // The transport is stopped even though the command was then refused, and it is not started
    // again.
    EXPECT_FALSE(Engine_IsPlaybackActive());
    EXPECT_EQ(Project_GetCurrent(), before);
    // One box only: the untouched project needs no save question, so the busy question stands
    // alone.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("A background operation is currently in progress."), std::string::npos);
    boxes.answers = {IDYES};
    EXPECT_EQ(Project_New(FALSE), S_OK);
    EXPECT_NE(Project_GetCurrent(), before);
    EXPECT_FALSE(BgOps_IsBusy());
    EXPECT_EQ(BgOps_GetLastOutcome(), 1);  // the running job was cancelled
}

// BeginSheet opens the step, each apply writes the pages marked as applied, and EndSheet closes
// it. Three applies between the two therefore leave one undo record, and a single undo or redo
// moves the summary and audio values together.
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
    // The state still holds the title from the first apply, so the second one keeps it beside the
    // new artist.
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
    // The project was created from the same preferences, so undo must lead back to their values.
    EXPECT_EQ(p->lfeCutoffHz, Prefs_Get()->lfeCutoffHz);
    EXPECT_EQ(p->stretchQuality, Prefs_Get()->stretchQuality);
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_STREQ(ProjSummary_Get(ProjSummary_FromProject(p), KWSUM_IART), "Someone");
}

TEST(ProjProps, ListsAndClamps) {
    // A rate that is not a standard one is put in by size: 12,345 lands between 11,025 and 22,050.
    // One above the usual top, such as 250,000, goes to the end.
    const std::vector<DWORD> rates = ProjProps_BuildSampleRateList(12345, 44100);
    ASSERT_GE(rates.size(), 4u);
    EXPECT_EQ(rates[1], 11025u);
    EXPECT_EQ(rates[2], 12345u);
    EXPECT_EQ(rates[3], 22050u);
    EXPECT_EQ(rates.back(), 192000u);  // 200,000 is not offered
    EXPECT_EQ(ProjProps_BuildSampleRateList(250000, 44100).back(), 250000u);
    // Values out of range move to the nearest limit: 1,000 rises to 2,000, and a cutoff of 300
    // falls to 240.
    EXPECT_EQ(ProjProps_ClampSampleRate(1000), 2000u);
    EXPECT_EQ(ProjProps_ClampCutoff(300), 240);
    const auto cutoffs = ProjProps_BuildCutoffList(240);
    EXPECT_EQ(cutoffs.back().second, "240 (Custom)");
    EXPECT_EQ(ProjProps_BuildCutoffList(120).size(), 4u);
}

// The record counts as cancelled until an apply clears the mark, so a sheet closed without one
// leaves it cancelled. It starts out zeroed here, so the TRUE is set by the calls before the
// check.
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
