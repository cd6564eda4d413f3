// The Editing page: the tempo range's two bounds, Restore all defaults, the apply on every OK,
// and the external editors (identification, Browse, Clear).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/prefsui/exteditor.h"
#include "app/prefsui/prefspages.h"
#include "app/prefsui/tests/sheetfixture.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "testing/testenv.h"

using namespace prefstest;

namespace {

// The buffer starts zeroed, so a control that is missing or empty gives an empty string; a text
// over 299 characters is cut.
std::string Text(HWND page, int id) {
    char text[300] = {};
    GetDlgItemTextA(page, id, text, sizeof text);
    return text;
}
// Sends the page the notification a pressed button would send its parent. SendMessageA returns
// once the page has handled it, so the fields can be read on the next line. The button itself gets
// no message.
void Click(HWND page, int id) {
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}
// The temporary stream is destroyed at the end of its statement, so the file is written and closed
// before its path is handed out.
std::string MakeFile(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "x";
    return path;
}

using EditingPage = SheetFixture;

// Each round types into one bound, reads the other while the focus is still in the field, then
// moves the focus away and reads both before OK is pressed. The shown values therefore come from
// leaving the field, and the record's values from the apply.
TEST_F(EditingPage, ABoundTypedOutOfRangeIsClampedAndPullsTheOtherOnlyWhenLeft) {
    struct Case {
        int field;
        const char* typed;
        const char* otherWhileTyping;  // the other bound is left alone until the field is left
        LONG minimum, maximum;
    };
    // Each row starts from 70 to 200. A minimum of 350 is clamped to 300 and lifts the maximum
    // from 200 to 300. A maximum of 20 is clamped to 40 and drags the minimum down from 70 to 40.
    // A minimum of 90 is in range and still below 200, so neither value is changed.
    const Case cases[] = {
        {kPrefsIdTempoMin, "350", "200", 300, 300},
        {kPrefsIdTempoMax, "20", "70", 40, 40},
        {kPrefsIdTempoMin, "90", "200", 90, 200},
    };
    for (const Case& c : cases) {
        // OK in the round before has written the record, for instance 300 and 300 after the first
        // row, so both bounds are set again.
        live.minTempo = 70;
        live.maxTempo = 200;
        const int other = c.field == kPrefsIdTempoMin ? kPrefsIdTempoMax : kPrefsIdTempoMin;
        std::string whileTyping, minShown, maxShown;
        Run(kPrefsPageEditing, {[&] {
                                    // The field must hold the focus first, or moving the focus in
                                    // the next step would not count as leaving it.
                                    SetFocus(GetDlgItem(Page(), c.field));
                                    SetDlgItemTextA(Page(), c.field, c.typed);
                                    whileTyping = Text(Page(), other);
                                },
                                [&] {
                                    // Only the focus goes to the button; it is not clicked, so no
                                    // defaults are restored here.
                                    SetFocus(GetDlgItem(Page(), kPrefsIdDefaults));  // leaves the field
                                    minShown = Text(Page(), kPrefsIdTempoMin);
                                    maxShown = Text(Page(), kPrefsIdTempoMax);
                                },
                                [] { Press(PSBTN_OK); }});
        EXPECT_EQ(whileTyping, c.otherWhileTyping) << c.typed;
        EXPECT_EQ(minShown, std::to_string(c.minimum)) << c.typed;
        EXPECT_EQ(maxShown, std::to_string(c.maximum)) << c.typed;
        EXPECT_EQ(live.minTempo, c.minimum) << c.typed;
        EXPECT_EQ(live.maxTempo, c.maximum) << c.typed;
    }
}

// The editor's values are read back both from the page and from the record after OK, since a reset
// could spare one and still spoil the other.
TEST_F(EditingPage, RestoreAllDefaultsResetsTheTempoRangeAndKeepsTheEditors) {
    const std::string dir = kwtest::MakeTempDir("editing_defaults");
    const std::string program = MakeFile(dir, "mytool");
    lstrcpynA(live.externalEditor2, program.c_str(), sizeof live.externalEditor2);
    lstrcpynA(live.editor2Name, "Mine", sizeof live.editor2Name);
    live.editor2Type = kExtEditorOther;
    // Both bounds differ from the expected 70 and 200, so the reset has something to change.
    live.minTempo = 100;
    live.maxTempo = 150;
    std::string minShown, maxShown, pathShown;
    Run(kPrefsPageEditing, {[&] {
                                Click(Page(), kPrefsIdDefaults);
                                minShown = Text(Page(), kPrefsIdTempoMin);
                                maxShown = Text(Page(), kPrefsIdTempoMax);
                                // The control arrays count from 0, so index 1 is the second
                                // editor, kept in externalEditor2, editor2Name and editor2Type.
                                pathShown = Text(Page(), kExtEdPath[1]);
                            },
                            [] { Press(PSBTN_OK); }});
    EXPECT_EQ(minShown, "70");
    EXPECT_EQ(maxShown, "200");
    EXPECT_EQ(pathShown, program);
    EXPECT_EQ(live.minTempo, 70);
    EXPECT_EQ(live.maxTempo, 200);
    EXPECT_STREQ(live.externalEditor2, program.c_str());
    EXPECT_STREQ(live.editor2Name, "Mine");
}

// At namespace scope because the hook is a lambda without captures, which cannot reach a test's
// locals.
int g_repaints = 0;
// No control is touched before OK, so the single repaint can come only from an apply that does not
// wait for a change.
TEST_F(EditingPage, MerelyVisitingThePageStillAppliesOnOk) {
    g_repaints = 0;
    tKWPREFSAPPLYHOOKS hooks{};
    hooks.repaintTrackView = [] { ++g_repaints; };
    Prefs_InstallApplyHooks(&hooks);
    Run(kPrefsPageEditing, {[] { Press(PSBTN_OK); }});
    // Taken out before the local hooks goes out of scope, so that the next test starts without
    // them.
    Prefs_InstallApplyHooks(nullptr);
    EXPECT_EQ(g_repaints, 1);
}

std::string g_chosen;
TEST_F(EditingPage, BrowseTakesAProgramAndClearForgetsIt) {
    const std::string dir = kwtest::MakeTempDir("editing_browse");
    g_chosen = MakeFile(dir, "Other Editor");
    const auto savedChooser = ExtEditor_ChooseProgram;
    // Stands in for the file dialog, which would otherwise wait for a user: it answers at once
    // with g_chosen, cut to the caller's buffer, and TRUE for a choice made.
    ExtEditor_ChooseProgram = [](HWND, const char*, char* out, DWORD size) {
        lstrcpynA(out, g_chosen.c_str(), static_cast<int>(size));
        return TRUE;
    };
    // With autodetection off, what the records hold at the end comes from Browse and Clear alone.
    live.autodetectKWEditors = FALSE;
    // Each flag starts as the opposite of what is expected, so a step that never ran fails the
    // test.
    bool nameEnabledBefore = true, nameEnabledAfter = false, clearedEnabled = true;
    std::string pathShown, nameShown;
    Run(kPrefsPageEditing, {[&] {
                                nameEnabledBefore = IsWindowEnabled(GetDlgItem(Page(), kExtEdName[2]));
                                Click(Page(), kExtEdBrowse[2]);
                                pathShown = Text(Page(), kExtEdPath[2]);
                                nameShown = Text(Page(), kExtEdName[2]);
                                nameEnabledAfter = IsWindowEnabled(GetDlgItem(Page(), kExtEdName[2]));
                                // Editor 2 is given a program first so that Clear has something to
                                // forget; its name field must then be disabled again.
                                Click(Page(), kExtEdBrowse[1]);
                                Click(Page(), kExtEdClear[1]);
                                clearedEnabled = IsWindowEnabled(GetDlgItem(Page(), kExtEdName[1]));
                            },
                            [] { Press(PSBTN_OK); }});
    ExtEditor_ChooseProgram = savedChooser;
    EXPECT_FALSE(nameEnabledBefore);
    EXPECT_TRUE(nameEnabledAfter);
    EXPECT_EQ(pathShown, g_chosen);
    EXPECT_EQ(nameShown, "Other Editor");  // the file's name names an editor without one
    EXPECT_FALSE(clearedEnabled);
    EXPECT_STREQ(live.editor3Exe, g_chosen.c_str());
    EXPECT_EQ(live.editor3Type, kExtEditorOther);
    EXPECT_STREQ(live.externalEditor2, "");
    EXPECT_STREQ(live.editor2Name, "");
    EXPECT_EQ(live.editor2Type, kExtEditorNone);
}

// The first class row's registration with a server file, so autodetection finds an edition.
void RegisterEdition(const char* clsid, const std::string& server) {
    HKEY key = nullptr;
    // The server's path goes into the unnamed default value of CLSID\{class id}\LocalServer32,
    // where COM looks for a class's program.
    const std::string sub = std::string("CLSID\\") + clsid + "\\LocalServer32";
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value counts the terminating zero, hence the 1.
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>(server.size() + 1));
    RegCloseKey(key);
}

// The table runs first with no edition registered, then one is registered and the launcher is
// tried again, and at last a whole preferences record is filled.
TEST(ExtEditorIdentify, TheProgramFileDecidesAndAutodetectionFillsOnlyWhatIsNotAProgram) {
    const std::string dir = kwtest::MakeTempDir("identify");
    const std::string launcher = MakeFile(dir, "WAVOR.EXE"), edition = MakeFile(dir, "wavor32.exe"),
                      other = MakeFile(dir, "sox-edit"), server = MakeFile(dir, "studio-server");
    struct Case {
        std::string path;
        const char* name;
        BOOL autodetect;
        LONG kind;
        std::string pathAfter;
        const char* nameAfter;
    };
    // A launcher is kind 0 but keeps its path. An edition is recognised by its file and gets its
    // product name. Another existing program is kind 1, named after its file unless a name was
    // given, and autodetection leaves it alone. A missing file is kind 0 and loses both path and
    // name.
    const Case before[] = {
        {launcher, "", FALSE, 0, launcher, ""},
        {edition, "", FALSE, 2, edition, "Wavoral"},
        {other, "", TRUE, 1, other, "sox-edit"},
        {other, "Given", FALSE, 1, other, "Given"},
        {dir + "/missing", "Old", FALSE, 0, "", ""},
        {launcher, "", TRUE, 0, launcher, ""},  // nothing registered yet
    };
    for (const Case& c : before) {
        // Fresh buffers for each row, because the call rewrites path and name in place.
        char path[MAX_PATH] = {}, name[70] = {};
        lstrcpynA(path, c.path.c_str(), sizeof path);
        lstrcpynA(name, c.name, sizeof name);
        EXPECT_EQ(ExtEditor_IdentifyEditor(0, path, name, c.autodetect), c.kind) << c.path;
        EXPECT_EQ(path, c.pathAfter) << c.path;
        EXPECT_STREQ(name, c.nameAfter) << c.path;
    }
    // Registered only after the loop, since the table's last row counts on autodetection finding
    // nothing.
    RegisterEdition("{6C1F6A41-2E51-4B3C-9A71-3F0D2A7E5C10}", server);
    char path[MAX_PATH] = {}, name[70] = {};
    // The same input as that last row, which gave kind 0: now the result is 4, and path and name
    // are replaced by the registered server's.
    lstrcpynA(path, launcher.c_str(), sizeof path);
    EXPECT_EQ(ExtEditor_IdentifyEditor(0, path, name, TRUE), 4);
    EXPECT_EQ(path, server);
    EXPECT_STREQ(name, "Wavoral Pro");

    // Autodetection fills one record: editor 1 takes the edition, editors 2 and 3 stay empty.
    AppPrefs prefs{};
    prefs.autodetectKWEditors = TRUE;
    ExtEditor_IdentifyAll(&prefs);
    EXPECT_EQ(prefs.editor1Type, 4);
    EXPECT_EQ(std::string(prefs.externalEditor1), server);
    EXPECT_EQ(prefs.editor2Type, 0);
    EXPECT_STREQ(prefs.externalEditor2, "");
    EXPECT_EQ(prefs.editor3Type, 0);
}

}  // namespace
