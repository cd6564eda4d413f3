// The project properties sheet on the headless back end, driven by a timer script inside its
// modal loop: edits enable Apply, Apply and OK store through the project's apply as one undo
// step, Cancel leaves the project alone, typed rates and cut-offs are clamped and listed, the
// pages share the "new projects" box, and the New Project form keeps its cancelled flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/document/projprops.h"
#include "app/project/model/project.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "platform/prsht.h"
#include "platform/tests/cdlg_test_util.h"

using namespace cdtest;

namespace {

// Finds the sheet as the active window, so this and the helpers built on it work only from script
// steps that run while the sheet is open and active.
HWND Sheet() {
    return GetActiveWindow();
}
// Asks the sheet each time instead of keeping a handle, because the current page changes after
// PSM_SETCURSEL and control ids are looked up in the page that is showing.
HWND Page() {
    return reinterpret_cast<HWND>(SendMessageA(Sheet(), PSM_GETCURRENTPAGEHWND, 0, 0));
}
bool ApplyEnabled() {
    return IsWindowEnabled(GetDlgItem(Sheet(), ID_APPLY_NOW));
}
// Takes a PSBTN_ index, not a control id such as the ID_APPLY_NOW used in ApplyEnabled.
void Press(int button) {
    SendMessageA(Sheet(), PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
}
// TypeKeys is given no window, so the focus has to be on the box first. Text already in the box is
// not selected here; a caller that wants to replace it selects it beforehand.
void TypeInto(int id, const std::string& text) {
    SetFocus(GetDlgItem(Page(), id));
    TypeKeys(text);
}
std::vector<std::string> ComboItems(HWND combo) {
    std::vector<std::string> out;
    LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        // CB_GETLBTEXT is given no buffer size, so a list entry must fit in 64 bytes with its
        // terminator.
        char buf[64] = {};
        SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        out.push_back(buf);
    }
    return out;
}
// A value typed into a combo box's edit part, then the focus moved on.
void TypeIntoCombo(int id, const char* text, int nextFocus) {
    // Setting the text alone never moves the focus. Entering the box and leaving it again gives
    // the page a loss of focus to react to, so nextFocus must be a different control on the same
    // page.
    SetWindowTextA(GetDlgItem(Page(), id), text);
    SetFocus(GetDlgItem(Page(), id));
    SetFocus(GetDlgItem(Page(), nextFocus));
}
size_t UndoCount(tKWPROJECT* p) {
    return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo);
}

// Gives each test an owner window and a new, unmodified project that is also the current one.
// Tests prepare the project first, then queue a script, then open the sheet, whose call returns
// only when a step has closed it.
struct SheetFixture : ::testing::Test {
    HWND owner = nullptr;
    tKWPROJECT* project = nullptr;

    void SetUp() override {
        // The preferences are shared by the whole process and some tests change them, so each test
        // starts from the defaults.
        Prefs_SetDefaults(Prefs_Get());
        ProjMixer_InstallServices();  // the audio page applies to the project's mixer
        owner = ctltest::MakeParent();
        project = Project_Create();
        Project_SetCurrent(project);
        // Clears the modified state after the setup, so that a later Project_IsModified tells only
        // of what the test did.
        Undo_SetModified(project, 0);
    }
    void TearDown() override {
        // The script is stopped before anything it refers to goes away.
        StopScript();
        EXPECT_FALSE(g_gaveUp) << "the sheet had to be cancelled by the script";
        EXPECT_FALSE(ProjProps_IsSheetOpen());
        // The project stops being the current one before it is destroyed, so the current pointer
        // is not left on freed memory.
        Project_SetCurrent(nullptr);
        Project_Destroy(project, FALSE);
        DestroyWindow(owner);
    }
};

TEST_F(SheetFixture, SummaryEditsApplyAsOneUndoStep) {
    // The steps run inside the modal call and write their findings into these locals, which are
    // checked once the sheet has closed. Starting nested at -1 makes the expected 0 prove that the
    // second call really returned.
    bool applyOffAtFirst = false, applyOnAfterEdit = false, applyOffAfterApply = false;
    std::string titleMidSheet, caption;
    INT_PTR nested = -1;
    Script({
        [&] {
            char text[64] = {};
            GetWindowTextA(Sheet(), text, sizeof text);
            caption = text;
            applyOffAtFirst = !ApplyEnabled();
            nested = ProjProps_ShowProjectSheet(owner, 0, project);  // one sheet at a time
            TypeInto(1100, "My Song");
            applyOnAfterEdit = ApplyEnabled();
            Press(PSBTN_APPLYNOW);
        },
        [&] {
            applyOffAfterApply = !ApplyEnabled();
            // Read from the project while the sheet is still open, which shows that Apply stores
            // at once and does not wait for OK.
            const ProjSummary mid = ProjSummary_FromProject(project);
            const char* t = ProjSummary_Get(mid, KWSUM_INAM);
            // A missing entry comes back as null, which a std::string cannot be assigned from. The
            // text is copied because mid ends with this step.
            titleMidSheet = t ? t : "";
            TypeInto(1101, "Someone");
            Press(PSBTN_APPLYNOW);
        },
        [&] {
            // This edit is not applied first, so OK itself has to store it.
            TypeInto(1104, "Take 2");
            Press(PSBTN_OK);
        },
    });
    EXPECT_EQ(ProjProps_ShowProjectSheet(owner, 0, project), 1);
    EXPECT_EQ(caption, "Project Properties");
    EXPECT_EQ(nested, 0);
    EXPECT_TRUE(applyOffAtFirst);
    EXPECT_TRUE(applyOnAfterEdit);
    EXPECT_TRUE(applyOffAfterApply);
    EXPECT_EQ(titleMidSheet, "My Song");
    ProjSummary now = ProjSummary_FromProject(project);
    EXPECT_STREQ(ProjSummary_Get(now, KWSUM_INAM), "My Song");
    EXPECT_STREQ(ProjSummary_Get(now, KWSUM_IART), "Someone");
    EXPECT_STREQ(ProjSummary_Get(now, KWSUM_ICMT), "Take 2");
    EXPECT_EQ(ProjSummary_Get(now, KWSUM_ICOP), nullptr);  // boxes left empty add nothing
    EXPECT_TRUE(Project_IsModified(project));
    // Three applies, one step; one undo takes the whole sheet back.
    EXPECT_EQ(UndoCount(project), 1u);
    ASSERT_EQ(Project_Undo(project, nullptr), S_OK);
    EXPECT_TRUE(ProjSummary_FromProject(project).empty());
}

TEST_F(SheetFixture, AudioPageClampsTypedValuesAndOkApplies) {
    // Not one of the usual rates, so the list has to take it in at its sorted place: after 11025
    // at index 1 and before 22050 at index 3.
    project->posFormat.sampleRate = 12345;
    ProjMixer_SetFormat(project->mixerProps, {0, 16, 2, 4});  // 5.1: the LFE controls are live
    project->lfeLowPass = TRUE;
    project->lfeCutoffHz = 120;
    std::vector<std::string> ratesAtFirst, cutoffs, rates;
    std::string rateText, cutoffText;
    bool lfeEnabled = false, applyOn = false;
    Script({
        [&] {
            ratesAtFirst = ComboItems(GetDlgItem(Page(), 1109));
            rateText = ItemText(Page(), 1109);
            lfeEnabled = IsWindowEnabled(GetDlgItem(Page(), 1117));
            // Out of range on purpose: the cut-off 300 is expected to come down to 240 and the
            // rate 1000 to go up to 2000. The next step reads both lists back.
            TypeIntoCombo(1117, "300", 1115);
            TypeIntoCombo(1109, "1000", 1115);
        },
        [&] {
            cutoffs = ComboItems(GetDlgItem(Page(), 1117));
            cutoffText = ItemText(Page(), 1117);
            rates = ComboItems(GetDlgItem(Page(), 1109));
            applyOn = ApplyEnabled();
            Press(PSBTN_OK);
        },
    });
    EXPECT_EQ(ProjProps_ShowProjectSheet(owner, 7, project), 1);  // clamped to the audio page
    // Stops the test here if the list is too short, since the lines below index up to entry 3.
    ASSERT_GE(ratesAtFirst.size(), 4u);
    EXPECT_EQ(ratesAtFirst[1], "11025");
    EXPECT_EQ(ratesAtFirst[2], "12345");
    EXPECT_EQ(ratesAtFirst[3], "22050");
    EXPECT_EQ(ratesAtFirst.back(), "192000");
    EXPECT_EQ(rateText, "12345");
    EXPECT_TRUE(lfeEnabled);
    EXPECT_EQ(cutoffs, (std::vector<std::string>{"80", "116", "120", "180", "240 (Custom)"}));
    EXPECT_EQ(cutoffText, "240 (Custom)");
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates[0], "2000");
    EXPECT_TRUE(applyOn);
    // The project receives the clamped 240, not the typed 300, and the undo below returns it to
    // the 120 set before the sheet opened.
    EXPECT_EQ(project->lfeCutoffHz, 240);
    EXPECT_EQ(UndoCount(project), 1u);
    ASSERT_EQ(Project_Undo(project, nullptr), S_OK);
    EXPECT_EQ(project->lfeCutoffHz, 120);
}

TEST_F(SheetFixture, CancelLeavesTheProjectAndTheDefaultsAlone) {
    ProjMixer_SetFormat(project->mixerProps, {44100, 24, 2, 4});
    project->lfeCutoffHz = 180;
    project->lfeLowPass = FALSE;
    const LONG cutoffPref = Prefs_Get()->lfeCutoffHz;
    // If the preference were already 180, the last check could not tell a saved value from an
    // untouched one.
    ASSERT_NE(cutoffPref, 180);
    bool boxOnAudioPage = false, audioShown = false;
    Script({
        [&] {
            TypeInto(1100, "Not kept");
            SendDlgItemMessageA(Page(), 1000, BM_CLICK, 0, 0);
            SendMessageA(Sheet(), PSM_SETCURSEL, 1, 0);
        },
        [&] {
            // Control 1109 is the rate list of the audio page, so finding it proves that the page
            // really changed.
            audioShown = GetDlgItem(Page(), 1109) != nullptr;
            boxOnAudioPage = IsDlgButtonChecked(Page(), 1000) == BST_CHECKED;
            SendDlgItemMessageA(Page(), 1001, BM_CLICK, 0, 0);
            Press(PSBTN_CANCEL);
        },
    });
    EXPECT_EQ(ProjProps_ShowProjectSheet(owner, 0, project), 0);
    EXPECT_TRUE(audioShown);
    EXPECT_TRUE(boxOnAudioPage);  // both pages show the one flag
    EXPECT_TRUE(ProjSummary_FromProject(project).empty());
    EXPECT_FALSE(project->lfeLowPass);
    EXPECT_EQ(UndoCount(project), 0u);
    EXPECT_FALSE(Project_IsModified(project));
    EXPECT_EQ(Prefs_Get()->lfeCutoffHz, cutoffPref);  // the checked box saves nothing on cancel
}

TEST_F(SheetFixture, BothPagesApplyOnOkAndTheBoxSavesTheDefaults) {
    ProjMixer_SetFormat(project->mixerProps, {44100, 24, 2, 4});
    project->lfeLowPass = FALSE;
    project->posFormat.tempo = 93.0;
    project->posFormat.timeSig = 3u | (8u << 16);  // 3/8 in the tempo map's order
    // Starts as the opposite of the expected result, so the TRUE at the end can only come from the
    // saved defaults.
    Prefs_Get()->lfeLowPass = FALSE;
    Script({
        [&] {
            TypeInto(1102, "Engineer A");
            SendDlgItemMessageA(Page(), 1000, BM_CLICK, 0, 0);
            SendMessageA(Sheet(), PSM_SETCURSEL, 1, 0);
        },
        [&] {
            SendDlgItemMessageA(Page(), 1001, BM_CLICK, 0, 0);
            // OK is pressed on the audio page while the summary page still holds an unapplied
            // edit, so both pages have to be applied, and together they must leave one undo
            // record.
            Press(PSBTN_OK);
        },
    });
    EXPECT_EQ(ProjProps_ShowProjectSheet(owner, 0, project), 1);
    // The summary page's apply must not swallow the audio page's edit.
    const ProjSummary now = ProjSummary_FromProject(project);
    EXPECT_STREQ(ProjSummary_Get(now, KWSUM_IENG), "Engineer A");
    EXPECT_TRUE(project->lfeLowPass);
    EXPECT_EQ(UndoCount(project), 1u);
    EXPECT_STREQ(Prefs_Get()->defaultSummaryEngineer, "Engineer A");
    EXPECT_TRUE(Prefs_Get()->lfeLowPass);
    // The tempo and signature go into the stored rows, not only the running copy, so they
    // outlive this run; the row keeps beats in the high half.
    EXPECT_DOUBLE_EQ(Prefs_Get()->defaultTempo, 93.0);
    // The halves are swapped between the two: 3/8 is stored as 196616 (3 * 65536 + 8), while the
    // running copy below holds 524291 (8 * 65536 + 3).
    EXPECT_EQ(Prefs_Get()->defaultTimeSignature, (3u << 16) | 8u);
    EXPECT_EQ(Prefs_Get()->posFormat.timeSig, 3u | (8u << 16));
}

TEST_F(SheetFixture, NewProjectSheetEditsTheRecordOnly) {
    struct Case {
        int button;
        bool cancelled;
    };
    // Runs the same edit twice, ended once by Cancel and once by OK, with a new record each time
    // so that nothing carries over.
    for (const Case c : {Case{PSBTN_CANCEL, true}, Case{PSBTN_OK, false}}) {
        tKWNEWPROJECTSETTINGS record{};
        ASSERT_EQ(Project_FillNewDefaults(&record), S_OK);
        std::string caption;
        Script({
            [&] {
                char text[64] = {};
                GetWindowTextA(Sheet(), text, sizeof text);
                caption = text;
                TypeInto(1100, "Fresh");
                Press(c.button);
            },
        });
        ProjProps_ShowNewProjectSheet(owner, &record);
        EXPECT_EQ(caption, "New Project");
        EXPECT_EQ(!!record.cancelled, c.cancelled);
        const char* title = ProjSummary_Get(record.summary, KWSUM_INAM);
        // Null and empty text count as the same here, so the cancelled round passes with either.
        EXPECT_EQ(title ? std::string(title) : std::string(), c.cancelled ? "" : "Fresh");
        EXPECT_EQ(UndoCount(project), 0u);  // the current project is not touched
        EXPECT_TRUE(ProjSummary_FromProject(project).empty());
        ProjProps_FreeSettings(&record);
    }
}

TEST_F(SheetFixture, AudioPageAppliesTheMixerUnderOneUndoStep) {
    ProjMixer_SetFormat(project->mixerProps, {48000, 24, 1, 2});
    project->mixerProps.busRouting[0] = project->mixerProps.busRouting[1] = KWMIXER_TO_MASTER;
    // Only two buses exist, so slot 2 is unused for now. When the count grows to 4 it comes into
    // use, and the old 7 must not survive as its routing.
    project->mixerProps.busRouting[2] = 7;  // left over from an earlier layout
    MixerRig engine;
    ASSERT_EQ(MixerRig::Open(project), S_OK);
    ASSERT_NE(ProjMixer_GetBusList(project), nullptr);
    // A muted bus lets the undo show that it restores the state of the buses and not just their
    // number.
    ProjMixer_GetBus(project, 1)->SetMute(TRUE);
    Script({
        [&] {
            // Selects the whole text so that the typed 4 replaces the old count instead of being
            // added to its digits.
            SendDlgItemMessageA(Page(), 1115, EM_SETSEL, 0, -1);
            TypeInto(1115, "4");
        },
        [&] { Press(PSBTN_OK); },
    });
    EXPECT_EQ(ProjProps_ShowProjectSheet(owner, 1, project), 1);
    EXPECT_EQ(ProjMixer_GetNumBuses(project), 4);
    EXPECT_EQ(project->mixerProps.busRouting[2], KWMIXER_TO_MASTER);  // new buses feed the master
    EXPECT_EQ(project->mixerProps.sampleRate, 48000);
    // The list holds two entries besides the sub buses: 6 with four buses, and 4 again after the
    // undo.
    EXPECT_EQ(ProjMixer_GetBusList(project)->nItems, 2 + 4);
    EXPECT_EQ(UndoCount(project), 1u);
    ASSERT_EQ(Project_Undo(project, nullptr), S_OK);
    EXPECT_EQ(ProjMixer_GetNumBuses(project), 2);
    EXPECT_EQ(ProjMixer_GetBusList(project)->nItems, 2 + 2);
    EXPECT_TRUE(rig::Muted(ProjMixer_GetBus(project, 1)));
    ASSERT_EQ(Project_Redo(project, nullptr), S_OK);
    EXPECT_EQ(ProjMixer_GetNumBuses(project), 4);
    // The redo must reach the running mixer too, not only the project's own count.
    EXPECT_EQ(MixerRig::Mixer()->NumBusTypePorts(KWBUS_SUB), 4);
    // Freed while the engine still exists: engine is destroyed at the end of this body, and the
    // project only later in TearDown.
    ProjMixer_FreeBusLists(project, TRUE);
}

TEST_F(SheetFixture, OkWithoutEditsStoresNothing) {
    ProjMixer_SetFormat(project->mixerProps, {48000, 24, 2, 30});  // a bus count above the limit
    // Visiting the audio page makes it load the excessive count of 30. Bringing that into range
    // for display must not count as an edit when OK is pressed.
    Script({
        [&] { SendMessageA(Sheet(), PSM_SETCURSEL, 1, 0); },
        [&] { Press(PSBTN_OK); },
    });
    ProjProps_ShowProjectSheet(owner, 0, project);
    EXPECT_EQ(UndoCount(project), 0u);
    EXPECT_FALSE(Project_IsModified(project));
}

TEST_F(SheetFixture, NewProjectStopsWhenItsSheetIsCancelled) {
    Script({[&] { Press(PSBTN_CANCEL); }});
    // Here 1 is the result of a cancelled sheet, and the fixture's project has to remain the
    // current one.
    EXPECT_EQ(Project_New(TRUE), 1);
    EXPECT_EQ(Project_GetCurrent(), project);
}

}  // namespace
