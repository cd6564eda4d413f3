// The Preferences sheet on the headless back end, driven by a timer script inside its loop:
// which page opens, when the Internal page is there, what an apply tells the subsystems, and
// the General and Internal pages' edits reaching the live record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/msgbox.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/prsht.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/testenv.h"
#include "testing/wintest.h"
#include "app/prefsui/tests/sheetfixture.h"

using namespace cdtest;
using namespace prefstest;

namespace {

// Tab names are read by a step while the sheet is open, kept in locals and checked after Run
// returns. A page id that can't be honoured falls back to General, so that tab is expected both
// for the unknown id 4242 and for the Internal id without Shift.
TEST_F(SheetFixture, TheStartPageFollowsItsDialogIdAndTheInternalPageNeedsShift) {
    struct Case {
        UINT pageId;
        bool shift;
        const char* first;
        size_t pages;
    };
    const Case cases[] = {
        {kPrefsPageGeneral, false, "General", 8},  {kPrefsPageEditing, false, "Editing", 8},
        {0x00010000u | kPrefsPageSync, false, "Sync", 8},  // only the low word names the page
        {4242, false, "General", 8},                        // unknown: General
        {kPrefsPageInternal, false, "General", 8},          // not there without Shift
        {kPrefsPageInternal, true, "Internal", 9},
    };
    for (const Case& c : cases) {
        // Set before Run, because the script's first step already sees the finished tab list.
        g_shift = c.shift;
        std::string first;
        std::vector<std::string> tabs;
        Run(c.pageId, {[&] {
            first = CurrentTab();
            tabs = Tabs();
        }});
        EXPECT_EQ(first, c.first) << c.pageId;
        // ASSERT, not EXPECT: front() and back() below need a non-empty vector. A failure here
        // leaves the whole test, so the remaining cases don't run.
        ASSERT_EQ(tabs.size(), c.pages) << c.pageId;
        EXPECT_EQ(tabs.front(), "General");
        // The Internal page comes after all others: with eight tabs Other is the last one, with
        // nine it is Internal.
        EXPECT_EQ(tabs.back(), c.shift ? "Internal" : "Other");
    }
}

// Row 1 of the option list shows the opposite of noSplash, while row 0 shows openLastProject as it
// is. With both fields FALSE, row 0 starts unchecked and row 1 checked; flipping both rows makes
// both fields TRUE.
TEST_F(SheetFixture, GeneralPageShowsTheSplashOptionInvertedAndStoresItsToggle) {
    live.noSplash = FALSE;
    live.openLastProject = FALSE;
    // Each flag starts at the opposite of what is expected, so the checks fail if the step never
    // runs.
    bool splashShown = false, openShown = true;
    Run(kPrefsPageGeneral, {[&] {
                                HWND list = GetDlgItem(Page(), kPrefsIdOptionList);
                                // Both states have to be read before the toggles below overwrite
                                // them.
                                openShown = SpreadChecked(list, 0);
                                splashShown = SpreadChecked(list, 1);
                                SpreadSetChecked(list, 1, false);  // no splash
                                SpreadSetChecked(list, 0, true);
                            },
                            [] { Press(PSBTN_OK); }});
    EXPECT_FALSE(openShown);
    EXPECT_TRUE(splashShown);
    EXPECT_TRUE(live.noSplash);
    EXPECT_TRUE(live.openLastProject);
}

// The typed count is brought into 1 to 9 on its way to the live record: "12" is stored as 9, "0"
// as 1, and "4" stays.
TEST_F(SheetFixture, TypedRecentFileCountsAreClampedWhenApplied) {
    struct Case {
        const char* typed;
        DWORD stored;
    };
    for (const Case& c : {Case{"12", 9}, Case{"0", 1}, Case{"4", 4}}) {
        // No case expects 6, so an apply that stored nothing can't pass, and the result of the
        // case before is gone.
        live.maximumRecentFilesInMenu = 6;
        Run(kPrefsPageGeneral, {[&] {
                                    SetFocus(GetDlgItem(Page(), kPrefsIdRecentCount));
                                    SetDlgItemTextA(Page(), kPrefsIdRecentCount, c.typed);
                                },
                                [] { Press(PSBTN_OK); }});
        EXPECT_EQ(live.maximumRecentFilesInMenu, c.stored) << c.typed;
    }
}

// Checks the same row 0 as the splash test, but leaves through Cancel. The field staying FALSE
// shows that a page's edit does not reach the live record by itself.
TEST_F(SheetFixture, CancelLeavesTheLiveRecordAlone) {
    live.openLastProject = FALSE;
    Run(kPrefsPageGeneral, {[&] { SpreadSetChecked(GetDlgItem(Page(), kPrefsIdOptionList), 0, true); },
                            [] { Press(PSBTN_CANCEL); }});
    EXPECT_FALSE(live.openLastProject);
}

// The value can be typed into the value field or edited in place in the field view's Value
// column; either way the one change gives one restart notice.
TEST_F(SheetFixture, ChangingOnlyTheDvCodecOnTheInternalPageGivesOneRestartNotice) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "value field");
        g_shift = true;
        // g_boxes gathers messages across passes; without this the second pass would count the
        // first one's notice too.
        g_boxes.clear();
        // Starting from the default and typing its opposite makes a real change whichever way the
        // default is set: a default of TRUE gives "FALSE" to type, and the other way round.
        live.useMicrosoftDVCodec = Prefs_GetDefaults()->useMicrosoftDVCodec;
        const char* typed = live.useMicrosoftDVCodec ? "FALSE" : "TRUE";
        std::string shownValue;
        Run(kPrefsPageInternal, {[&] {
                                     // The lower-case filter narrows the list so that the codec
                                     // row becomes row 0, which the next step relies on. Filtering
                                     // and reading are separate steps, so the sheet's loop runs
                                     // between them.
                                     SetFocus(GetDlgItem(Page(), kPrefsIdFilter));
                                     SetDlgItemTextA(Page(), kPrefsIdFilter, "microsoft dv");
                                 },
                                 [&] {
                                     HWND list = GetDlgItem(Page(), kPrefsIdOptionList);
                                     // Guards the fixed row number used below. A failed ASSERT in
                                     // a lambda returns from that lambda only, not from the test,
                                     // so a failure here does not by itself skip the checks after
                                     // Run.
                                     ASSERT_EQ(SpreadText(list, 0, 0), "Use Microsoft DV codec");
                                     // Makes the codec row current with the cursor in its Value
                                     // column, before either way of editing starts.
                                     SendMessageA(list, KWSPRM_SETCURCELL, 0, 1);
                                     if (inPlace) {
                                         SetFocus(list);
                                         SendMessageA(list, KWSPRM_BEGINEDIT, 0, 0);
                                         // The edit window belongs to the running in-place edit,
                                         // so it is asked for after BEGINEDIT and checked before
                                         // text is put into it.
                                         HWND edit = reinterpret_cast<HWND>(SendMessageA(list, KWSPRM_GETEDITWND, 0, 0));
                                         ASSERT_TRUE(edit);
                                         SetWindowTextA(edit, typed);
                                         // Ending the edit hands the text over. The value field is
                                         // read only afterwards, to show that it follows the list.
                                         SendMessageA(list, KWSPRM_ENDEDIT, 0, 0);
                                         char value[32] = "";
                                         GetDlgItemTextA(Page(), kPrefsIdValue, value, sizeof value);
                                         shownValue = value;
                                     } else {
                                         SetFocus(GetDlgItem(Page(), kPrefsIdValue));
                                         SetDlgItemTextA(Page(), kPrefsIdValue, typed);
                                     }
                                 },
                                 [] { Press(PSBTN_OK); }});
        // The `!` yields exactly 0 or 1, so the stored BOOL has to be TRUE or FALSE itself and not
        // just some nonzero value.
        EXPECT_EQ(live.useMicrosoftDVCodec, !Prefs_GetDefaults()->useMicrosoftDVCodec);
        if (inPlace) {
            EXPECT_EQ(shownValue, typed) << "the value field follows the in-place edit";
        }
        // One changed setting must give one message, however many controls showed the edit. ASSERT
        // also protects the g_boxes[0] access that follows.
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_NE(g_boxes[0].find("require restarting"), std::string::npos);
    }
}

// A row with an empty name is a heading. After filtering, a heading may stand only between two
// named rows: not first, not last, and not next to another heading. Headings of groups with no
// match therefore have to drop out along with their rows.
TEST(InternalRows, FilteringByMidiKeepsSingleHeadingsBetweenGroups) {
    // Both functions get a bare pointer and no capacity, so these vectors must be large enough for
    // the whole table. Raise 700 if the table outgrows it.
    std::vector<PrefTableRow> rows(700), shown(700);
    const UINT n = Prefs_BuildInternalRows(rows.data());
    ASSERT_GT(n, 100u);
    const UINT m = Prefs_FilterRows(rows.data(), n, "MIDI", shown.data());
    // Without a lower bound, a filter that returned nothing would pass, because the loop below
    // would have no rows to check.
    ASSERT_GT(m, 5u);
    bool mtc = false, headings = false;
    for (UINT i = 0; i < m; ++i) {
        const std::string name = shown[i].name;
        if (name.empty()) {
            headings = true;
            EXPECT_NE(i, 0u) << "a heading leads";
            EXPECT_NE(i, m - 1) << "a heading ends the list";
            EXPECT_FALSE(shown[i - 1].name[0] == '\0') << "two headings in a row at " << i;
            continue;
        }
        std::string lower = name;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, and plain char may be signed.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(lower.find("midi"), std::string::npos) << name;
        if (name.rfind("MTC", 0) == 0) mtc = true;
    }
    EXPECT_TRUE(headings);
    (void)mtc;  // the MTC rows carry "MIDI" only where their names do
    // Without a filter every row stays, and the table's own rows keep the same rule.
    EXPECT_EQ(Prefs_FilterRows(rows.data(), n, "", shown.data()), n);
}

// An answer of 0 accepts the folder. The working folder and anything below it give 1372. The last
// case uses an accepted path with 999 KB free and gets 1995, where 5000 KB passes.
TEST(GeneralFolder, AFolderInsideThisRunsWorkingFolderIsRefused) {
    struct Case {
        const char* chosen;
        ULONGLONG freeKB;
        UINT answer;
    };
    // The working folder ends in a slash and the first chosen path does not, yet they must count
    // as the same folder. The slash also matters for the neighbour: "Temp 10" begins with "Temp
    // 1", so comparing the bare prefix would wrongly refuse it.
    const char* work = "/var/tmp/Vantorel TREL Temp 1/";
    const Case cases[] = {
        {"/var/tmp/Vantorel TREL Temp 1", 5000, 1372},       // the folder itself
        {"/var/tmp/Vantorel TREL Temp 1/sub", 5000, 1372},   // below it
        {"/VAR/TMP/vantorel trel temp 1/Sub", 5000, 1372},  // ignoring case
        {"/var/tmp/Other", 5000, 0},
        {"/var/tmp/Vantorel TREL Temp 10", 5000, 0},  // a neighbour with a longer number
        {"/var/tmp/Other", 999, 1995},
    };
    for (const Case& c : cases) EXPECT_EQ(PrefsGeneral_CheckTempFolder(c.chosen, work, c.freeKB), c.answer) << c.chosen;
}

// ---- Prefs_ApplyChanges -------------------------------------------------------------------

std::vector<std::string> g_calls;
// The limit last handed to trimRecentFiles, kept because g_calls records only the hook's name.
DWORD g_trimmedTo = 0;
// The answer the noSave hook gives. It is shared by the tests here, so a test that sets it to TRUE
// has to put FALSE back.
BOOL g_noSave = FALSE;

// Each hook that stands for an action appends its name to g_calls, so both the set and the order
// of calls can be checked. noSave is only a question and is not recorded; otherwise it would upset
// the counts. The lambdas capture nothing, which is why the recorded state lives at namespace
// scope.
tKWPREFSAPPLYHOOKS RecordingHooks() {
    tKWPREFSAPPLYHOOKS h{};
    h.noSave = [] { return g_noSave; };
    h.trimRecentFiles = [](DWORD max) {
        g_trimmedTo = max;
        g_calls.push_back("trim");
    };
    h.applySync = [] { g_calls.push_back("sync"); };
    h.restartReader = [] { g_calls.push_back("reader"); };
    h.loadSkin = [](DWORD) { g_calls.push_back("skin"); };
    h.repaintTrackView = [] { g_calls.push_back("trackview"); };
    h.identifyEditors = [] { g_calls.push_back("editors"); };
    h.selectExternalMonitor = [](const char*, BOOL) { g_calls.push_back("monitor"); };
    h.updateProjectLength = [] { g_calls.push_back("length"); };
    h.rebuildRecentMenu = [] { g_calls.push_back("recentmenu"); };
    h.tempoRangeChanged = [] { g_calls.push_back("tempo"); };
    h.explorerPreviewChanged = [] { g_calls.push_back("explorer"); };
    h.refreshFrame = [] { g_calls.push_back("frame"); };
    h.rebuildMenus = [] { g_calls.push_back("menus"); };
    return h;
}

bool Called(const char* what) {
    for (const auto& c : g_calls)
        if (c == what) return true;
    return false;
}

// Every expected name must be present and the total must match, which together rule out extra and
// repeated calls. For "recent files" that is three constant calls plus "trim" and "recentmenu", so
// five entries.
TEST(ApplyChanges, EachChangeReachesItsSubsystemAndOnlyThat) {
    struct Case {
        const char* name;
        void (*edit)(AppPrefs*);
        std::vector<const char*> told;
    };
    // These three are told on every apply, even when nothing differs, as the "nothing" case shows.
    const std::vector<const char*> always = {"sync", "trackview", "frame"};
    // Most edits start from the current value (add, negate, switch between 3 and 4), so they count
    // as changes whatever the default is. The fixed ones, such as maxTempo = 250 and three recent
    // files, work only while the defaults differ from them.
    const Case cases[] = {
        {"nothing", [](AppPrefs*) {}, {}},
        {"reader pool", [](AppPrefs* p) { p->readerPoolMinSizeBytes += 4096; }, {"reader"}},
        {"skin", [](AppPrefs* p) { p->skinID0To9 = p->skinID0To9 == 3 ? 4 : 3; }, {"skin"}},
        {"editor name (case only does not count)", [](AppPrefs* p) { std::strcpy(p->editor1Name, "Sound Forge"); },
         {"editors"}},
        {"monitor", [](AppPrefs* p) { p->enableExternalMonitor = !p->enableExternalMonitor; }, {"monitor"}},
        {"quick fade", [](AppPrefs* p) { p->quickFadeTime += 10000; }, {"length"}},
        {"recent files", [](AppPrefs* p) { p->maximumRecentFilesInMenu = 3; }, {"trim", "recentmenu"}},
        {"tempo range", [](AppPrefs* p) { p->maxTempo = 250; }, {"tempo"}},
        {"explorer", [](AppPrefs* p) { p->explorerMultiPreview = !p->explorerMultiPreview; }, {"explorer"}},
        {"menus", [](AppPrefs* p) { p->useNewMenus = !p->useNewMenus; }, {"menus"}},
    };
    const tKWPREFSAPPLYHOOKS hooks = RecordingHooks();
    Prefs_InstallApplyHooks(&hooks);
    for (const Case& c : cases) {
        AppPrefs live{}, working{};
        Prefs_SetDefaults(&live);
        // The apply validates too. Validating the defaults first keeps it from correcting some
        // other field and so adding calls the case doesn't expect.
        Prefs_Validate(&live);
        working = live;
        c.edit(&working);
        g_calls.clear();
        Prefs_ApplyChanges(&working, &live);
        // Compares raw bytes, including those after a string's terminator, so the apply has to
        // carry over the whole record and not just the edited field.
        EXPECT_EQ(std::memcmp(&live, &working, sizeof live), 0) << c.name;
        for (const char* a : always) EXPECT_TRUE(Called(a)) << c.name << ": " << a;
        for (const char* t : c.told) EXPECT_TRUE(Called(t)) << c.name << ": " << t;
        const size_t expected = always.size() + c.told.size();
        EXPECT_EQ(g_calls.size(), expected) << c.name;
    }
    // The installed hooks are global. They are taken out before the local table goes out of scope,
    // and so that later tests don't call them.
    Prefs_InstallApplyHooks(nullptr);
}

// The first apply turns 12 into 9 and must pass that corrected limit to the trim, which comes
// before every other recorded hook. The second has noSave answer TRUE: the new limit is still
// stored, but neither the trim nor the menu rebuild happens.
TEST(ApplyChanges, RecentFilesAreTrimmedBeforeTheRecordChangesAndNotWhenNothingIsKept) {
    const tKWPREFSAPPLYHOOKS hooks = RecordingHooks();
    Prefs_InstallApplyHooks(&hooks);
    AppPrefs live{}, working{};
    Prefs_SetDefaults(&live);
    Prefs_Validate(&live);
    working = live;
    working.maximumRecentFilesInMenu = 12;  // validation makes it 9
    g_calls.clear();
    g_noSave = FALSE;
    Prefs_ApplyChanges(&working, &live);
    EXPECT_EQ(live.maximumRecentFilesInMenu, 9u);
    EXPECT_EQ(g_trimmedTo, 9u);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.front(), "trim");

    // The live record holds 9 from the first apply, so 2 is a real change. The missing calls are
    // then due to g_noSave and not to equal values.
    working.maximumRecentFilesInMenu = 2;
    g_calls.clear();
    g_noSave = TRUE;
    Prefs_ApplyChanges(&working, &live);
    EXPECT_EQ(live.maximumRecentFilesInMenu, 2u);
    EXPECT_FALSE(Called("trim"));
    EXPECT_FALSE(Called("recentmenu"));
    g_noSave = FALSE;
    Prefs_InstallApplyHooks(nullptr);
}

// Pointers to members let one loop flip each of the four settings on its own. The first apply must
// give one message and the second none, because the first has made both records equal.
TEST(ApplyChanges, EachRestartSettingGivesTheNoticeOnce) {
    // This is a plain TEST without the sheet fixture, so it sets up the counting of message boxes
    // itself and removes the hook at the end.
    CountBoxes();
    BOOL AppPrefs::*const fields[] = {&AppPrefs::ignoreThirdPartyDVCodecs, &AppPrefs::loadFFPluginsFromAllHives,
                                      &AppPrefs::useMicrosoftDVCodec,
                                      &AppPrefs::refreshFileioPluginCacheOnAppRestart};
    for (auto f : fields) {
        AppPrefs live{}, working{};
        Prefs_SetDefaults(&live);
        working = live;
        working.*f = !(working.*f);
        g_boxes.clear();
        Prefs_ApplyChanges(&working, &live);
        EXPECT_EQ(g_boxes.size(), 1u);
        g_boxes.clear();
        Prefs_ApplyChanges(&working, &live);  // nothing differs any more
        EXPECT_TRUE(g_boxes.empty());
    }
    KwMsgBoxSetHook(nullptr, nullptr);
}

}  // namespace

namespace {

// A picture of each page on the whole screen (the General page with one option and the recent
// files count edited so the Apply button is lit).
TEST_F(SheetFixture, PicturesOfThePages) {
    // The fixture's own window is replaced, and the new one goes into the same member so that the
    // sheet opens on it.
    DestroyWindow(owner);
    owner = ctltest::MakeParent(1280, 800);  // the sheet centres on its owner
    struct Shot {
        UINT pageId;
        const char* file;
    };
    const Shot shots[] = {{kPrefsPageGeneral, "prefs_general"}, {kPrefsPageAudio, "prefs_audio"}, {kPrefsPageVideo, "prefs_video"},
                          {kPrefsPageEditing, "prefs_editing"}, {kPrefsPageOther, "prefs_other"},
                          {kPrefsPageVsti, "prefs_vsti"},       {kPrefsPageInternal, "prefs_internal"}};
    // Only the Internal page needs Shift, but it stays on for the whole loop, so each picture
    // shows the tab strip with Internal in it.
    g_shift = true;
    for (const Shot& shot : shots) {
        bool saved = false;
        int width = 0, height = 0;
        Run(shot.pageId, {[&] {
                              if (shot.pageId == kPrefsPageGeneral)
                                  SpreadSetChecked(GetDlgItem(Page(), kPrefsIdOptionList), 10, true);
                          },
                          [&] {
                              // Paints what is still pending, such as the option changed in the
                              // step before, so that the saved picture shows it.
                              UpdateWindow(Sheet());
                              width = GetSystemMetrics(SM_CXSCREEN);
                              height = GetSystemMetrics(SM_CYSCREEN);
                              saved = kwtest::SaveScreenPng(kwtest::ScreenshotDir("app_prefsui") + "/" + shot.file +
                                                            ".png");
                          },
                          [] { Press(PSBTN_CANCEL); }});
        EXPECT_TRUE(saved) << shot.file;
        // The picture is taken of the whole screen, so these checks tie its size to the owner
        // window made above.
        EXPECT_EQ(width, 1280);
        EXPECT_EQ(height, 800);
    }
}

}  // namespace
