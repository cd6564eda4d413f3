// Tests of strings and resources through a language handle opened on a plug-in with a
// language library beside it: lookup in the library's language with fall-back to the module,
// markers, menus and their templates, menu searches, dialogs and images, resource languages,
// self-registration and the kernel's own string table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "platform/commctrl.h"
#include "kernel/foundation/metric.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/module.h"
#include "testing/testenv.h"

namespace fs = std::filesystem;

namespace {

// Read through the Linux /proc/self/exe link, so the plug-in and its .LNG are found beside the
// test program whatever the working directory is.
std::string TestsDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}
std::string PluginPath() {
    return TestsDir() + "/kwlangplug.so";
}
// Named only for the self-registration test; the fixture expects KwLang_Open to find this library
// by itself from the plug-in's handle.
std::string LngPath() {
    return TestsDir() + "/kwlangplug.LNG";
}

// Gives each test a handle opened with German (0x0407). Opening loads the library but does not
// switch to it: until a test calls Use(0x0407), lookups give the module's own texts.
struct PluginLang : ::testing::Test {
    HMODULE plugin = nullptr;
    HKWLANG h = nullptr;
    void SetUp() override {
        plugin = LoadLibraryA(PluginPath().c_str());
        ASSERT_NE(nullptr, plugin);
        ASSERT_EQ(S_OK, KwLang_OpenKernel(nullptr));
        ASSERT_EQ(S_OK, KwLang_Open(&h, plugin, 0x0407, 0));
        ASSERT_NE(nullptr, h->languageLibrary) << "the .LNG beside the plug-in was not loaded";
    }
    // Runs even when an assertion in SetUp failed, hence the check of `plugin`. The handle was
    // opened on the module, so the module is released last, after the string tables, the handle
    // and the kernel.
    void TearDown() override {
        KwLang_DestroyStringTables(h);
        KwLang_Close(h);
        KwLang_CloseKernel();
        if (plugin) FreeLibrary(plugin);
    }
    // The assertion returns from this helper only. A failed switch marks the test as failed, but
    // the calling body goes on with the language used before.
    void Use(LCID lcid) { ASSERT_TRUE(KwLang_UpdateKernelLCID(h, lcid, 0)); }
    // The length comes from the call itself and not from the returned text, so a test can compare
    // the two. Texts of 64 bytes or more would be cut by the buffer.
    std::string Load(UINT id, int* length = nullptr) {
        char buf[64];
        const int n = KwLoadString(h, id, buf, sizeof buf);
        if (length) *length = n;
        return buf;
    }
};

// One item of a menu template as read back: nesting depth, id (0 for pop-ups) and text.
struct TemplateItem {
    // 0 for the items of the menu bar, one more for each pop-up entered.
    int depth;
    DWORD id;
    std::u16string text;
    // Memberwise comparison lets a test compare whole lists of items with one EXPECT_EQ.
    bool operator==(const TemplateItem&) const = default;
};

// Reads a well-formed plain or extended menu template (the test's own, trusted data).
std::vector<TemplateItem> ReadTemplate(const std::vector<BYTE>& t) {
    std::vector<TemplateItem> items;
    size_t at = 0;
    // Words are put together from little-endian bytes, as resources store them. at() throws beyond
    // the end, so a template shorter than expected fails the test instead of giving stray bytes.
    auto word = [&] {
        const WORD v = static_cast<WORD>(t.at(at) | t.at(at + 1) << 8);
        at += 2;
        return v;
    };
    auto dword = [&] { return static_cast<DWORD>(word()) | static_cast<DWORD>(word()) << 16; };
    // The terminating zero is consumed but not stored; an empty text, as separators have, is a
    // single zero word.
    auto text = [&] {
        std::u16string s;
        for (WORD c = word(); c; c = word()) s.push_back(static_cast<char16_t>(c));
        return s;
    };
    const WORD version = word();
    const WORD offset = word();
    // The second header word counts the bytes between the header and the first item, which the
    // reader jumps over.
    at += offset;
    // One entry for each menu level still open; 1 marks a level whose last item was a pop-up. For
    // a menu bar ending in File, File turns {0} into {1} and pushes its own level: {1, 0}. The
    // last item of File pops that 0, then the marked 1, and the empty stack ends the reading.
    std::vector<int> levels = {0};
    while (!levels.empty() && at < t.size()) {
        const int depth = static_cast<int>(levels.size()) - 1;
        bool popup = false, end = false;
        DWORD id = 0;
        std::u16string s;
        if (version == 0) {
            const WORD flags = word();
            popup = flags & MF_POPUP;
            end = flags & MF_END;
            // In the plain format a pop-up has no id word: its text follows the flags directly, so
            // reading an id here would swallow the first character.
            if (!popup) id = word();
            s = text();
        } else {
            // Type and state are read only to move past them; the comparison does not cover them.
            dword();
            dword();
            id = dword();
            const WORD info = word();
            popup = info & 1;
            end = info & 0x80;
            s = text();
            // Extended items are padded to a multiple of four bytes after the text: position 42
            // moves to 44, while 44 stays. A pop-up then has a help id before its first child,
            // which must be skipped too.
            at = (at + 3) & ~size_t(3);
            if (popup) dword();
            // Extended pop-ups can carry an id. It is dropped so that both formats read back
            // alike.
            if (popup) id = 0;
        }
        items.push_back({depth, id, s});
        if (popup) {
            if (end) levels.back() = 1;  // this level ends after the pop-up's items
            levels.push_back(0);
        } else if (end) {
            // Closing a level also closes every enclosing level that was waiting only for this
            // pop-up to finish.
            levels.pop_back();
            while (!levels.empty() && levels.back() == 1) levels.pop_back();
        }
    }
    return items;
}

// Takes the name before the type, the reverse of FindResourceExA. The bytes are copied, so the
// result does not depend on the module staying loaded; a resource that is not found gives an empty
// vector.
std::vector<BYTE> ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type, WORD language) {
    HRSRC r = FindResourceExA(module, type, name, language);
    if (!r) return {};
    auto* p = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
    return std::vector<BYTE>(p, p + SizeofResource(module, r));
}

// The captions of the dialogs shown, and what the procedure ends a dialog with, by caption.
std::vector<std::string> g_shown;
// Globals, because the dialog procedure gets no context of its own; a test sets them before it
// shows a dialog.
INT_PTR g_endLibrary = 0;
INT_PTR g_endModule = 0;

std::string Caption(HWND dialog) {
    char text[64] = "";
    GetWindowTextA(dialog, text, sizeof text);
    return text;
}

// Never ends the dialog, so it suits modeless dialogs and size queries. A modal dialog run with it
// would have nothing to close it.
INT_PTR QuietProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

// Ends the dialog while it is being initialised, so a modal call returns without input. The
// caption tells which template was used: "Sprachdialog" is the library's, and every other caption
// takes the module's result.
INT_PTR EndingProc(HWND dialog, UINT msg, WPARAM, LPARAM) {
    if (msg != WM_INITDIALOG) return FALSE;
    g_shown.push_back(Caption(dialog));
    EndDialog(dialog, g_shown.back() == "Sprachdialog" ? g_endLibrary : g_endModule);
    return TRUE;
}

}  // namespace

TEST_F(PluginLang, StringsFromTheLibraryWithFallbackToTheModule) {
    const struct {
        LCID lcid;
        UINT id;
        const char* text;
    } cases[] = {
        {0x0409, 10, "Module ten"},
        {0x0407, 10, "Modul zehn"},
        {0x0407, 11, "Module eleven"},
        {0x0407, 13, "Datei"},
        {0x0407, 14, "Fourteen"},
        {0x0407, 12, "Marked"},
        {0x0407, 0x1234, "Eintrag vier"},
        {0x040C, 10, "Module dix"},
        {0x040C, 11, "Module eleven"},
        {0x0809, 10, "Module ten"},
        {0x0407, 9999, ""},
        {0x0409, 0x1234, "Entry four"},
    };
    // Opened with German but not switched yet: the module's texts.
    EXPECT_EQ("Module ten", Load(10));
    // All rows share one handle, so the order tests switching too: the last row expects "Entry
    // four" in English after the same id gave "Eintrag vier" in German.
    for (const auto& c : cases) {
        Use(c.lcid);
        EXPECT_EQ(c.text, Load(c.id)) << "lcid " << c.lcid << " id " << c.id;
    }
    int length = 0;
    Use(0x0407);
    EXPECT_EQ("Datei", Load(13, &length));
    EXPECT_EQ(5, length);  // the marker is not counted
    EXPECT_EQ("", Load(9999, &length));
    EXPECT_EQ(0, length);
    // Five bytes hold four characters and the terminator. The length returned is that of the cut
    // text, 4, not the 10 of "Modul zehn".
    char small[5];
    EXPECT_EQ(4, KwLoadString(h, 10, small, sizeof small));
    EXPECT_STREQ("Modu", small);
    EXPECT_STREQ("Modul zehn", KwGetString(h, 10));
    EXPECT_EQ(h->languageLibrary, KwLang_InstFromLang(h));
}

TEST_F(PluginLang, StringTablesTakeTranslationsFirst) {
    // Static, because TearDown removes the table only after the body has returned. The first id is
    // 10, so entry i serves id 10 + i, and the empty entry belongs to id 12.
    static const char* const kDefaults[] = {"default ten", "default eleven", "", "default thirteen"};
    ASSERT_EQ(S_OK, KwLang_AddStringTable(h, kDefaults, 4, 10));
    ASSERT_NE(static_cast<const void*>(kDefaults), static_cast<const void*>(h->languageLibrary));
    Use(0x0407);
    // None of the defaults appears, since each of the four ids has a text in the library or the
    // module. Id 11 shows that even the module's text goes before "default eleven".
    EXPECT_STREQ("Modul zehn", KwGetString2(h, 10));
    EXPECT_STREQ("Module eleven", KwGetString2(h, 11));
    EXPECT_STREQ("Marked", KwGetString2(h, 12));
    EXPECT_STREQ("Datei", KwGetString2(h, 13));
}

TEST_F(PluginLang, ResourcesComeFromTheLibraryFirst) {
    const struct {
        LCID lcid;
        int name;
        const char* text;
        bool fromLibrary;
    } cases[] = {
        {0x0407, 70, "Sprachdaten", true},
        {0x0407, 71, "only in the module", false},
        {0x0409, 70, "module data", false},
    };
    for (const auto& c : cases) {
        Use(c.lcid);
        const LPCSTR name = MAKEINTRESOURCEA(c.name);
        // The odd start value shows that the call writes the size; the failing lookup below must
        // turn it into 0.
        DWORD size = 99;
        HGLOBAL data = KwLoadResourceCustom(h, name, RT_RCDATA, &size);
        ASSERT_NE(nullptr, data) << c.name;
        // The string is built from pointer and size, so the resource need not end in a zero and a
        // wrong size fails the comparison.
        EXPECT_EQ(std::string(c.text), std::string(static_cast<const char*>(LockResource(data)), size));
        HRSRC info = KwFindResource(h, name, RT_RCDATA);
        ASSERT_NE(nullptr, info);
        // "Sprachdaten" and "module data" are both 11 bytes long, so one size fits resource 70 in
        // either language. Keep the lengths equal when changing these texts.
        EXPECT_EQ(size, KwSizeofResource(h, info))
            << "the size of the module's resource, also while the library is used";
        EXPECT_EQ(data, KwLoadResource(h, info));
        EXPECT_EQ(c.fromLibrary ? h->languageLibrary : plugin, KwFindResInstance(h, name, RT_RCDATA));
    }
    DWORD size = 99;
    EXPECT_EQ(nullptr, KwLoadResourceCustom(h, MAKEINTRESOURCEA(72), RT_RCDATA, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(nullptr, KwFindResource(nullptr, MAKEINTRESOURCEA(70), RT_RCDATA));
    // A null handle finds no resource, yet still gives the system's cursors.
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), KwLoadCursor(nullptr, IDC_ARROW));
}

TEST_F(PluginLang, ResourceLanguagesOfTheLibrary) {
    char buf[16];
    EXPECT_EQ(0, KwEnumResourceLanguages(h, 1, buf, sizeof buf));  // library not in use
    EXPECT_STREQ("", buf);
    Use(0x0407);
    // 7 is "DEU" and "FRA" with the comma between them, the terminator not counted.
    EXPECT_EQ(7, KwEnumResourceLanguages(h, 1, buf, sizeof buf));
    EXPECT_STREQ("DEU,FRA", buf);
    EXPECT_EQ(7, KwEnumResourceLanguages(h, 1, buf, 4));  // cut, the full length still given
    EXPECT_STREQ("DEU", buf);
    EXPECT_EQ(0, KwEnumResourceLanguages(h, 2, buf, sizeof buf));
}

TEST_F(PluginLang, MenuMarkersRemovedInsidePopupsOnly) {
    // Plain template of the module: top-level texts and pop-up titles keep the marker.
    const auto plain = KwLang_StripMenuTemplate(ResourceBytes(plugin, MAKEINTRESOURCEA(50), RT_MENU, 0x0409).data(),
                                                ResourceBytes(plugin, MAKEINTRESOURCEA(50), RT_MENU, 0x0409).size());
    // The items at depth 0 keep "^*", those deeper have lost it, and "&" stays everywhere. An item
    // with empty text is a separator.
    const std::vector<TemplateItem> plainItems = {
        {0, 100, u"^*Top"}, {0, 0, u"^*&File"}, {1, 101, u"&Open"}, {1, 0, u"Recent"},
        {2, 111, u"One"},   {1, 0, u""},        {1, 102, u"E&xit"},
    };
    EXPECT_EQ(plainItems, ReadTemplate(plain));
    // Extended template of the library, realigned after each shortened text.
    const auto ex = ResourceBytes(h->languageLibrary, MAKEINTRESOURCEA(50), RT_MENU, 0x0407);
    // The library's menu has no counterpart of Top, so its only item at depth 0 is the pop-up;
    // "Öffnen" checks that characters beyond ASCII survive.
    const auto stripped = KwLang_StripMenuTemplate(ex.data(), ex.size());
    const std::vector<TemplateItem> exItems = {
        {0, 0, u"^*&Datei"}, {1, 101, u"\u00d6ffnen"}, {1, 0, u"Zuletzt"}, {2, 111, u"Eins"},
        {1, 0, u""},         {1, 102, u"Beenden"},
    };
    EXPECT_EQ(exItems, ReadTemplate(stripped));
    // Cut templates are refused without reading past their end.
    for (size_t cut = 0; cut < ex.size(); ++cut) {
        // Each prefix gets an allocation of exactly `cut` bytes, so a read beyond it leaves the
        // block and a memory checker can report it. With cut 0 the size is 0 and the pointer may
        // be null.
        std::vector<BYTE> part(ex.begin(), ex.begin() + static_cast<long>(cut));
        EXPECT_TRUE(KwLang_StripMenuTemplate(part.data(), part.size()).empty()) << cut;
    }
}

TEST_F(PluginLang, MenusThroughTheHandle) {
    // The number of top items tells the sources of menu 50 apart: two in the module's (Top and
    // File), one in the library's (Datei).
    const struct {
        LCID lcid;
        int name;
        int topItems;
    } cases[] = {{0x0409, 50, 2}, {0x0407, 50, 1}, {0x0407, 51, 1}};
    for (const auto& c : cases) {
        Use(c.lcid);
        HMENU menu = KwLoadMenu(h, MAKEINTRESOURCEA(c.name));
        ASSERT_NE(nullptr, menu) << c.name;
        EXPECT_EQ(c.topItems, GetMenuItemCount(menu)) << c.lcid << " " << c.name;
        DestroyMenu(menu);
    }
    EXPECT_EQ(nullptr, KwLoadMenu(h, MAKEINTRESOURCEA(52)));
}

TEST_F(PluginLang, FindingTheMenuThatHoldsACommand) {
    HMENU menu = KwLoadMenu(h, MAKEINTRESOURCEA(50));  // module: [Top, File [Open, Recent [One], -, Exit]]
    ASSERT_NE(nullptr, menu);
    HMENU file = GetSubMenu(menu, 1);
    HMENU recent = GetSubMenu(file, 1);
    ASSERT_NE(nullptr, recent);
    // The position is that of the holding pop-up within its own parent, not of the command. File
    // is item 1 of the menu bar and Recent is item 1 of File. -1 means there is no parent: the
    // menu bar itself holds 100, and nothing holds 999.
    const struct {
        UINT id;
        HMENU holder;
        int position;
    } cases[] = {{100, menu, -1}, {101, file, 1}, {102, file, 1}, {111, recent, 1}, {999, nullptr, -1}};
    for (const auto& c : cases) {
        int position = 77;
        EXPECT_EQ(c.holder, KwGetSubmenuByID(menu, c.id, &position)) << c.id;
        EXPECT_EQ(c.position, position) << c.id;
    }
    HMENU found = nullptr;
    int position = 77;
    EXPECT_TRUE(KwFindSubMenu(recent, 111, &found, &position));
    EXPECT_EQ(recent, found);
    EXPECT_EQ(77, position);  // not written by the menu that holds the command
    // Only a command held directly gives TRUE. Here 111 lies one level down, so the result is
    // FALSE, and the position becomes 1, the place of Recent in File.
    EXPECT_FALSE(KwFindSubMenu(file, 111, &found, &position));
    EXPECT_EQ(1, position);
    EXPECT_EQ(nullptr, KwGetSubmenuByID(nullptr, 100, nullptr));
    DestroyMenu(menu);
}

TEST_F(PluginLang, CulledMenuLosesEmptiedPopupsAndTheirSeparators) {
    // With TRUE as the last argument the listed commands are the ones removed. Without 111 Recent
    // is empty and goes, and without 102 the separator has nothing after it and goes too, so File
    // shrinks from four items to Open alone.
    const UINT ids[] = {111, 102, 0};
    HMENU menu = KwLoadCulledMenu(h, MAKEINTRESOURCEA(50), ids, -1, TRUE);  // [Top, File [Open, Recent [One], -, Exit]]
    ASSERT_NE(nullptr, menu);
    ASSERT_EQ(2, GetMenuItemCount(menu));
    HMENU file = GetSubMenu(menu, 1);
    ASSERT_EQ(1, GetMenuItemCount(file));
    EXPECT_EQ(101u, GetMenuItemID(file, 0));
    DestroyMenu(menu);
    EXPECT_EQ(nullptr, KwLoadCulledMenu(h, MAKEINTRESOURCEA(52), ids, -1, TRUE));
}

TEST_F(PluginLang, DialogsFromTheLibraryFirst) {
    const struct {
        LCID lcid;
        int id;
        const char* caption;
    } cases[] = {
        {0x0409, 80, "Module dialog"},
        {0x0407, 80, "Sprachdialog"},
        {0x0407, 81, "Only in the module"},  // the library has no such template
        {0x0407, 82, "Module whole"},        // the library's template is cut short
    };
    for (const auto& c : cases) {
        Use(c.lcid);
        HWND dialog = KwCreateDialogParam(h, MAKEINTRESOURCEA(c.id), nullptr, QuietProc, 0);
        ASSERT_NE(nullptr, dialog) << c.id;
        EXPECT_EQ(c.caption, Caption(dialog)) << c.lcid << " " << c.id;
        DestroyWindow(dialog);
    }
    // Id 99 has no template in either place. A null handle gives no dialog, even for an id that
    // exists.
    EXPECT_EQ(nullptr, KwCreateDialogParam(h, MAKEINTRESOURCEA(99), nullptr, QuietProc, 0));
    EXPECT_EQ(nullptr, KwCreateDialogParam(nullptr, MAKEINTRESOURCEA(80), nullptr, QuietProc, 0));
}

TEST_F(PluginLang, ModalDialogEndedWithMinusOneFallsBackToTheModule) {
    Use(0x0407);
    // -1 from the library's dialog counts as a failure to show it, so the module's dialog runs as
    // well and its 5 becomes the result. A procedure that ends a translated dialog with -1
    // therefore makes the user see a second one.
    const struct {
        INT_PTR endLibrary;
        INT_PTR result;
        std::vector<std::string> shown;
    } cases[] = {
        {7, 7, {"Sprachdialog"}},
        {-1, 5, {"Sprachdialog", "Module dialog"}},
    };
    for (const auto& c : cases) {
        g_shown.clear();
        g_endLibrary = c.endLibrary;
        g_endModule = 5;
        EXPECT_EQ(c.result, KwDialogBoxParam(h, MAKEINTRESOURCEA(80), nullptr, EndingProc, 0));
        EXPECT_EQ(c.shown, g_shown);
    }
    EXPECT_EQ(-1, KwDialogBoxParam(h, MAKEINTRESOURCEA(99), nullptr, EndingProc, 0));
}

TEST_F(PluginLang, DialogsFromTemplatesInMemory) {
    const auto bytes = ResourceBytes(plugin, MAKEINTRESOURCEA(80), RT_DIALOG, 0x0409);
    ASSERT_FALSE(bytes.empty());
    // Points into `bytes`, which must stay alive and unchanged while the template is used.
    const auto* t = reinterpret_cast<LPCDLGTEMPLATEA>(bytes.data());
    // The template is the module's in both rounds; only the instance the dialog is created with
    // follows the language.
    for (LCID lcid : {0x0409u, 0x0407u}) {
        Use(lcid);
        HWND dialog = KwCreateDialogIndirectParam(h, t, nullptr, QuietProc, 0);
        ASSERT_NE(nullptr, dialog);
        const HMODULE instance = lcid == 0x0407 ? h->languageLibrary : plugin;
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(instance), GetWindowLongPtrA(dialog, GWLP_HINSTANCE)) << lcid;
        DestroyWindow(dialog);
    }
    g_shown.clear();
    g_endModule = 3;
    // German is still in use, but the caption comes from the template passed in, so the procedure
    // takes the module's result, 3.
    EXPECT_EQ(3, KwDialogBoxIndirectParam(h, t, nullptr, EndingProc, 0));
    EXPECT_EQ(std::vector<std::string>{"Module dialog"}, g_shown);
    EXPECT_EQ(nullptr, KwCreateDialogIndirectParam(h, nullptr, nullptr, QuietProc, 0));
}

TEST_F(PluginLang, DialogSizeOfTheTemplateInUse) {
    SIZE module{}, german{};
    ASSERT_TRUE(KwGetDialogSize(h, 80, QuietProc, 0, &module));
    Use(0x0407);
    ASSERT_TRUE(KwGetDialogSize(h, 80, QuietProc, 0, &german));
    EXPECT_GT(module.cx, 0);
    EXPECT_GT(module.cy, 0);
    EXPECT_GT(german.cx, module.cx);  // 160 dialog units wide against 100
    EXPECT_GT(german.cy, module.cy);
    // Start values that no call produced, to show that a failed query leaves the caller's size
    // alone.
    SIZE untouched{11, 12};
    EXPECT_FALSE(KwGetDialogSize(h, 99, QuietProc, 0, &untouched));
    EXPECT_EQ(11, untouched.cx);
}

TEST_F(PluginLang, ImagesComeFromTheModuleOrTheSystem) {
    Use(0x0407);
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), KwLoadImage(nullptr, IDC_ARROW, IMAGE_CURSOR, 0, 0, 0));
    EXPECT_EQ(LoadIconA(nullptr, IDI_APPLICATION), KwLoadImage(nullptr, IDI_APPLICATION, IMAGE_ICON, 32, 32, 0));
    EXPECT_EQ(nullptr, KwLoadImage(h, MAKEINTRESOURCEA(1), IMAGE_BITMAP, 0, 0, 0));  // the module has none
    // 7 is none of the image types (bitmap 0, icon 1, cursor 2), so even a valid system cursor
    // name gives null.
    EXPECT_EQ(nullptr, KwLoadImage(nullptr, IDC_ARROW, 7, 0, 0, 0));
    EXPECT_EQ(nullptr, KwImageList_LoadImage(h, MAKEINTRESOURCEA(1), 16, 0, CLR_NONE, IMAGE_BITMAP, 0));
}

TEST(SelfRegister, OnlyDeclaredLibrariesAreRun) {
    const std::string text = kwtest::MakeTempDir("selfreg") + "/plain.txt";
    { std::ofstream(text) << "no library"; }
    // Three outcomes: a library that declares self-registration, one that loads but does not
    // declare it, and files that cannot be loaded as a library at all.
    const struct {
        std::string file;
        HRESULT supported;
    } cases[] = {
        {PluginPath(), S_OK},
        {LngPath(), E_NOTIMPL},
        {text, E_FAIL},
        {text + ".missing", E_FAIL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.supported, KwSelfRegister_IsSupported(c.file.c_str())) << c.file;
        // Registering an unsupported file must return the same code as the query. The supported
        // library is registered separately below.
        if (c.supported != S_OK) {
            EXPECT_EQ(c.supported, KwSelfRegister_Register(c.file.c_str(), FALSE)) << c.file;
        }
    }
    EXPECT_EQ(S_OK, KwSelfRegister_Register(PluginPath().c_str(), FALSE));
    // The top bit is clear, so this is a success code other than S_OK; a SUCCEEDED test would not
    // tell the two apart, hence the exact comparison.
    EXPECT_EQ(static_cast<HRESULT>(0x00040201), KwSelfRegister_Register(PluginPath().c_str(), TRUE));
}

TEST(KernelTexts, ComeFromTheKernelStringTable) {
    // No kernel handle is open: the texts are read from the module's own table.
    ASSERT_EQ(nullptr, kwf::KernelLang());
    // The %s place holders come back unformatted, for the caller to fill. An id without a text
    // gives an empty string, not null.
    const struct {
        UINT id;
        const char* text;
    } cases[] = {
        {48302, "Err."}, {48303, "-Inf."}, {48304, "hr%smn%ssc%sfr"}, {48307, "measures%sbeats%sticks"}, {48399, ""}};
    for (const auto& c : cases) EXPECT_STREQ(c.text, kwf::KernelString(c.id)) << c.id;
    // EXPECT_EQ on char pointers compares addresses, so this checks that both calls give the same
    // storage, not just equal text.
    const char* first = kwf::KernelString(48305);
    EXPECT_EQ(first, kwf::KernelString(48305));  // held for the process, not copied per call
}
