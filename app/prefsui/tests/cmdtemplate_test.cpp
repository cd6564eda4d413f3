// Command marker templates: texts of every kind written and read back as typed, the file's
// layout, names that differ in case, the empty list written, unreadable and hostile files set
// aside and never overwritten by nothing, and a failed write reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "app/prefsui/cmdtemplate.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/tests/cdlg_test_util.h"

namespace fs = std::filesystem;

namespace {

// Checks the template store, its XML writer and its edit dialog from the outside, through return
// codes, the in-memory list and the bytes on disk. The Templates fixture gives each test an empty
// configuration folder and no loaded list. Store tests typically set entries, save, shut down and
// load again, so what they compare comes from the file rather than from memory. Dialog tests hand
// steps to cdtest::Script, which act on the active window while CmdTemplate_EditDialog is running,
// and judge the results after it returns.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
void WriteAll(const std::string& path, const std::string& text) {
    // An output stream does not create folders, and SetUp has just removed the whole configuration
    // tree.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

CommandMarkerEdit Marker(const char* type, const char* parameter, const char* comment) {
    // The zeroing matters: strncpy writes no terminator for a text of exactly kCmdTemplateFieldMax
    // characters, such as longText below, so the closing zero has to be there already.
    CommandMarkerEdit m{};
    std::strncpy(m.type, type, kCmdTemplateFieldMax);
    std::strncpy(m.parameter, parameter, kCmdTemplateFieldMax);
    std::strncpy(m.comment, comment, kCmdTemplateFieldMax);
    return m;
}

struct Templates : ::testing::Test {
    std::string config, file;
    void SetUp() override {
        config = fs::temp_directory_path() / ("cmdtemplates-" + std::to_string(::getpid()));
        fs::remove_all(config);
        // Has to be set before the path is asked for, so that the store works in this process's
        // own temporary folder and not in the user's real one.
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        file = CmdTemplate_GetFilePath();
        CmdTemplate_Shutdown();  // no list from an earlier test
        // Cleared a second time because shutting down can write a changed list to disk, which
        // would leave a file for the test to trip over.
        fs::remove_all(config);
    }
    void TearDown() override {
        // Shut down first, since it may still write; removing the folder earlier could let it come
        // back.
        CmdTemplate_Shutdown();
        fs::remove_all(config);
    }
};

TEST_F(Templates, TheFileLivesInTheUsersConfigurationFolder) {
    EXPECT_EQ(file, config + "/vantorel/TREL/cmdtemp.xml");
}

TEST_F(Templates, EveryKindOfTextReadsBackAsTyped) {
    std::string longText(kCmdTemplateFieldMax, 'x');
    // The special characters sit at both ends of a text of full length. Escaped as &lt; and &amp;
    // they add 3 and 4 characters, so the stored form is 7 longer than the field limit and must
    // still read back whole.
    longText[0] = '<';
    longText[kCmdTemplateFieldMax - 1] = '&';
    const char* texts[] = {
        "a & b < c > d",
        "&amp; stays as typed",
        "&lt;&#60;&unknown;",
        "tab\there, line\r\nbreak, bell\a, escape\x1b, delete\x7f",
        "quotes \" and ' apostrophes",
        "caf\xc3\xa9 \xe2\x82\xac",          // UTF-8
        "\xef\x80\x81 raw-range character",  // U+F001 itself
        "lone \xff byte and cut \xe2\x82",   // not UTF-8
        "]]> and <![CDATA[",
        "",
        longText.c_str(),
    };
    for (const char* text : texts) {
        CommandMarkerEdit m = Marker(text, text, text);
        // Each entry needs its own name, because setting an existing name replaces that entry. The
        // empty text borrows the name "empty", and the count check below would notice a collision.
        ASSERT_EQ(CmdTemplate_Set(&m, text[0] ? text : "empty"), S_OK);
    }
    ASSERT_EQ(CmdTemplate_Save(), S_OK);
    CmdTemplate_Shutdown();
    ASSERT_EQ(CmdTemplate_Load(), S_OK);
    const auto* list = CmdTemplate_GetList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), std::size(texts));
    for (size_t i = 0; i < std::size(texts); ++i) {
        const std::string want = texts[i];
        EXPECT_EQ((*list)[i].type, want) << i;
        EXPECT_EQ((*list)[i].parameter, want) << i;
        EXPECT_EQ((*list)[i].comment, want) << i;
        // Names have a limit of their own: longer ones are cut to kCmdTemplateNameMax, while the
        // other fields keep the full text.
        EXPECT_EQ((*list)[i].name, want.empty() ? "empty" : want.substr(0, kCmdTemplateNameMax)) << i;
    }
}

TEST_F(Templates, TheFileHasTheLayoutOfLinesAndEntities) {
    CommandMarkerEdit m = Marker("URL", "a&b<c", "");
    CmdTemplate_Set(&m, "Home");
    ASSERT_EQ(CmdTemplate_Save(), S_OK);
    EXPECT_EQ(ReadAll(file),
              "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
              "<TEMPLATES>\r\n"
              "  <TEMPLATE>\r\n"
              "    <NAME>Home</NAME>\r\n"
              "    <TYPE>URL</TYPE>\r\n"
              "    <PARAMETER>a&amp;b&lt;c</PARAMETER>\r\n"
              "    <COMMENT></COMMENT>\r\n"
              "  </TEMPLATE>\r\n"
              "</TEMPLATES>\r\n");
    // Saving goes through a file of this name, the one AFailedWriteIsReportedAndKeepsTheOldFile
    // blocks, and a successful save must not leave it behind.
    EXPECT_FALSE(fs::exists(file + ".tmp"));
}

TEST_F(Templates, ANameDifferingInCaseReplacesAndTakesTheNewSpelling) {
    CommandMarkerEdit a = Marker("URL", "one", ""), b = Marker("TEXT", "two", "c");
    CmdTemplate_Set(&a, "Intro");
    CmdTemplate_Set(&b, "INTRO");
    const auto* list = CmdTemplate_GetList();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "INTRO");
    EXPECT_EQ((*list)[0].type, "TEXT");
    char name[64];
    EXPECT_EQ(CmdTemplate_FindMatching(&b, name, sizeof name), S_OK);
    EXPECT_STREQ(name, "INTRO");
    // The contents of a were replaced under the shared name, so nothing matches them now; the
    // result is S_FALSE and the placeholder name, not an error.
    EXPECT_EQ(CmdTemplate_FindMatching(&a, name, sizeof name), S_FALSE);
    EXPECT_STREQ(name, "(Untitled)");
    EXPECT_EQ(CmdTemplate_Delete("intro"), S_OK);
    // The first delete matched despite the different case, so the second finds nothing and fails.
    EXPECT_EQ(CmdTemplate_Delete("intro"), E_FAIL);
}

TEST_F(Templates, DeletingTheLastTemplateWritesAnEmptyList) {
    CommandMarkerEdit m = Marker("URL", "x", "");
    CmdTemplate_Set(&m, "Only");
    ASSERT_EQ(CmdTemplate_Save(), S_OK);
    ASSERT_EQ(CmdTemplate_Delete("Only"), S_OK);
    // There is no save after the delete, so the empty list found on disk shows that shutting down
    // writes pending changes.
    ASSERT_EQ(CmdTemplate_Shutdown(), S_OK);
    EXPECT_EQ(ReadAll(file), "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<TEMPLATES>\r\n</TEMPLATES>\r\n");
    // An empty list on disk loads with S_OK, whereas a file that does not exist gives S_FALSE.
    ASSERT_EQ(CmdTemplate_Load(), S_OK);
    EXPECT_TRUE(CmdTemplate_GetList()->empty());
}

TEST_F(Templates, NothingIsWrittenBeforeTheListIsMadeAndAMissingFileReadsEmpty) {
    // Until something makes the list, saving does nothing and says so with S_FALSE. Loading makes
    // an empty list even when there is no file.
    EXPECT_EQ(CmdTemplate_Save(), S_FALSE);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(CmdTemplate_Load(), S_FALSE);
    EXPECT_TRUE(CmdTemplate_GetList()->empty());
}

TEST_F(Templates, MissingElementsReadEmptyAndNamesAreCaseInsensitive) {
    // The tags are in mixed case on purpose, and TYPE and PARAMETER are left out. The stray x
    // element still becomes a second entry with an empty name.
    WriteAll(file, "<templates><Template><name>N</name><Comment>c</Comment></Template><x/></templates>");
    ASSERT_EQ(CmdTemplate_Load(), S_OK);
    const auto* list = CmdTemplate_GetList();
    ASSERT_EQ(list->size(), 2u);  // every element child is a template
    EXPECT_EQ((*list)[0].name, "N");
    EXPECT_EQ((*list)[0].type, "");
    EXPECT_EQ((*list)[0].comment, "c");
    EXPECT_EQ((*list)[1].name, "");
}

TEST_F(Templates, AFileThatDoesNotReadIsSetAsideAndNeverOverwrittenByNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        HRESULT result;
    };
    // Documents with entity declarations or an external DTD must fail as parse errors instead of
    // being expanded or fetched. The last case is well formed, but its two tags put it 23 bytes
    // over kCmdTemplateFileMax, so it must fail as a read error.
    const Case cases[] = {
        {"broken", "<TEMPLATES><TEMPLATE><NAME>half", KWERR_CMDTEMPLATE_PARSE},
        {"no root", "<OTHER/>", KWERR_CMDTEMPLATE_NOROOT},
        {"internal entities",
         "<?xml version=\"1.0\"?><!DOCTYPE T [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<TEMPLATES><TEMPLATE><NAME>&b;</NAME></TEMPLATE></TEMPLATES>",
         KWERR_CMDTEMPLATE_PARSE},
        {"external DTD", "<!DOCTYPE TEMPLATES SYSTEM \"http://127.0.0.1:9/x.dtd\"><TEMPLATES/>", KWERR_CMDTEMPLATE_PARSE},
        {"external entity",
         "<!DOCTYPE T [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><TEMPLATES><TEMPLATE><NAME>&e;</NAME>"
         "</TEMPLATE></TEMPLATES>",
         KWERR_CMDTEMPLATE_PARSE},
        {"too large", "<TEMPLATES>" + std::string(kCmdTemplateFileMax, ' ') + "</TEMPLATES>", KWERR_CMDTEMPLATE_READ},
    };
    for (const Case& c : cases) {
        // Removes the .bad file of the previous case; otherwise this one would be set aside under
        // the next free name, as the end of the test shows.
        fs::remove_all(config);
        WriteAll(file, c.bytes);
        EXPECT_EQ(CmdTemplate_Load(), c.result) << c.what;
        EXPECT_TRUE(CmdTemplate_GetList()->empty()) << c.what;
        EXPECT_EQ(ReadAll(file + ".bad"), c.bytes) << c.what;
        // The next save starts a new file; the set-aside one stays.
        EXPECT_EQ(CmdTemplate_Save(), S_OK) << c.what;
        EXPECT_EQ(ReadAll(file + ".bad"), c.bytes) << c.what;
    }
    // A second unreadable file does not replace the first one set aside.
    WriteAll(file, "<broken");
    EXPECT_EQ(CmdTemplate_Load(), KWERR_CMDTEMPLATE_PARSE);
    // The .bad name is still held by the last case of the loop, so this file gets a numbered one.
    EXPECT_EQ(ReadAll(file + ".bad-2"), "<broken");
}

TEST_F(Templates, AFailedWriteIsReportedAndKeepsTheOldFile) {
    CommandMarkerEdit m = Marker("URL", "v1", "");
    CmdTemplate_Set(&m, "T");
    ASSERT_EQ(CmdTemplate_Save(), S_OK);
    const std::string before = ReadAll(file);
    // The temporary file's place is taken by a folder: the write cannot start.
    fs::create_directories(file + ".tmp");
    m = Marker("URL", "v2", "");
    CmdTemplate_Set(&m, "T");
    EXPECT_TRUE(FAILED(CmdTemplate_Save()));
    EXPECT_EQ(ReadAll(file), before);
    // Frees the name again, so that the shutdown in TearDown is able to write the list.
    fs::remove_all(file + ".tmp");
}

TEST(XmlEscape, EntitiesAndCharacterReferences) {
    struct Case {
        const char* text;
        const char* escaped;
        bool needs;  // whether the writer runs the escape at all
    };
    // Control and invalid bytes become references to 0xF000 plus the byte, so 0x01 gives F001 and
    // 0xFF gives F0FF. A real U+F001 would then read back as byte 0x01, so its three UTF-8 bytes
    // EF 80 81 are written one by one as F0EF, F080 and F081. The last case needs a look because
    // it is not plain ASCII, yet comes out unchanged.
    const Case cases[] = {
        {"a&b", "a&amp;b", true},
        {"&amp;", "&amp;amp;", true},  // a typed entity is text like any other
        {"<>", "&lt;&gt;", true},
        {"\"'", "\"'", false},
        {"plain text", "plain text", false},
        {"\x01\t", "&#xF001;&#xF009;", true},
        {"\xff", "&#xF0FF;", true},
        {"\xef\x80\x81", "&#xF0EF;&#xF080;&#xF081;", true},
        {"caf\xc3\xa9", "caf\xc3\xa9", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmlWriter_Escape(c.text), c.escaped) << c.text;
        EXPECT_EQ(XmlWriter_NeedsEscape(c.text), c.needs) << c.text;
        // Whatever the check says, the escape is never skipped where it would change the text.
        if (!c.needs) {
            EXPECT_EQ(XmlWriter_Escape(c.text), c.text);
        }
    }
}

TEST(XmlWriterLines, IndentFollowsTheDepth) {
    XmlWriter w;
    XmlWriter_Begin(&w);
    XmlWriter_OpenElement(&w, "A", nullptr);
    std::string line = "x";
    // Indent appends two spaces per open element to what the line already holds: one element is
    // open, so "x" gains two. C, written inside A and B, gets four.
    XmlWriter_Indent(&w, &line);
    EXPECT_EQ(line, "x  ");
    XmlWriter_OpenElement(&w, "B", " k=\"v\"");
    XmlWriter_WriteElement(&w, "C", "1<2");
    XmlWriter_CloseElement(&w, "B");
    XmlWriter_CloseElement(&w, "A");
    EXPECT_EQ(w.text,
              "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<A>\r\n  <B k=\"v\">\r\n    <C>1&lt;2</C>\r\n  </B>\r\n</A>\r\n");
    EXPECT_EQ(w.depth, 0);
}

// Relies on the edit dialog being the active window while a scripted step runs, so the helpers
// below make sense only inside such steps.
HWND Dialog() {
    return GetActiveWindow();
}
std::string Field(int id) {
    char text[1100] = {};
    GetDlgItemTextA(Dialog(), id, text, sizeof text);
    return text;
}
void Click(int id) {
    // Sends the notification a real button would send, and returns only after the dialog has
    // handled it.
    SendMessageA(Dialog(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(Dialog(), id)));
}

TEST_F(Templates, TheDialogSavesATemplateAndCancelStillKeepsWhatWasTyped) {
    CommandMarkerEdit m = Marker("URL", "", "");
    m.position = 480;
    std::string shownName, shownPosition;
    cdtest::Script({[&] {
                        // The initial texts are captured before any field is changed, and checked
                        // once the dialog has closed.
                        shownName = Field(2349);
                        shownPosition = Field(2044);
                        SetDlgItemTextA(Dialog(), 2043, "a&b<c");
                        SetDlgItemTextA(Dialog(), 2045, "note");
                        SetDlgItemTextA(Dialog(), 2044, "960");
                        SetDlgItemTextA(Dialog(), 2349, "Link");
                        Click(2346);  // save template
                    },
                    [] { Click(IDCANCEL); }});
    // Cancelling sets the return code only: the edited fields are still copied into m, as the
    // checks below show.
    EXPECT_EQ(CmdTemplate_EditDialog(nullptr, &m), KWERR_CMDTEMPLATE_CANCELLED);
    cdtest::StopScript();
    EXPECT_EQ(shownName, "(Untitled)");
    EXPECT_EQ(shownPosition, "480");
    EXPECT_STREQ(m.parameter, "a&b<c");
    EXPECT_STREQ(m.comment, "note");
    EXPECT_EQ(m.position, 960);
    EXPECT_EQ(m.dialog, nullptr);
    // The saved file holds the template; a fresh load reads it back.
    CmdTemplate_Shutdown();
    ASSERT_EQ(CmdTemplate_Load(), S_OK);
    ASSERT_EQ(CmdTemplate_GetList()->size(), 1u);
    EXPECT_EQ((*CmdTemplate_GetList())[0].parameter, "a&b<c");
}

TEST_F(Templates, TheDialogNamesTheMatchingTemplateAndChoosingOneFillsTheFields) {
    CommandMarkerEdit saved = Marker("TEXT", "hello", "greeting");
    CmdTemplate_Load();
    CmdTemplate_Set(&saved, "Greet");
    CommandMarkerEdit other = Marker("URL", "http://x", "");
    CmdTemplate_Set(&other, "Site");
    CommandMarkerEdit m = Marker("text", "HELLO", "Greeting");  // matches ignoring case
    std::string shownName, shownParameter;
    HRESULT nested = S_OK;
    cdtest::Script({[&] {
                        shownName = Field(2349);
                        SendDlgItemMessageA(Dialog(), 2349, CB_SETCURSEL, 1, 0);
                        // CB_SETCURSEL does not notify the parent, so the selection change is sent
                        // by hand to make the dialog fill its fields. Entry 1 is "Site", the
                        // second template.
                        SendMessageA(Dialog(), WM_COMMAND, MAKEWPARAM(2349, CBN_SELCHANGE), 0);
                        shownParameter = Field(2043);
                    },
                    [&] {
                        // Opening a second dialog ends the first, and both calls report
                        // cancellation, so this script needs no click on Cancel.
                        nested = CmdTemplate_EditDialog(nullptr, &other);  // cancels the open one
                    }});
    EXPECT_EQ(CmdTemplate_EditDialog(nullptr, &m), KWERR_CMDTEMPLATE_CANCELLED);
    cdtest::StopScript();
    EXPECT_EQ(shownName, "Greet");
    EXPECT_EQ(shownParameter, "http://x");
    EXPECT_EQ(nested, KWERR_CMDTEMPLATE_CANCELLED);
}

TEST_F(Templates, OkEndsTheDialogWithSuccess) {
    CommandMarkerEdit m = Marker("URL", "x", "");
    cdtest::Script({[] {
        // This field holds the marker's type, which accepts free text; OK copies it to m.type.
        SetDlgItemTextA(Dialog(), 2040, "Title");
        Click(IDOK);
    }});
    EXPECT_EQ(CmdTemplate_EditDialog(nullptr, &m), S_OK);
    cdtest::StopScript();
    EXPECT_STREQ(m.type, "Title");
}

}  // namespace
