// Tests of the template property-page frame: its name rules and tab titles, and the modal
// dialog run with the page-offering test renderer, driven by a thread timer inside the modal
// loop (a watchdog cancels a dialog whose script went astray): template list, tab switches,
// OK saving changed settings, Cancel restoring the selection, Save and Delete Template, a
// template that cannot be loaded; the tab page container.
#include <cstring>
#include <functional>
#include <map>

#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/media/fileio/fioframe.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"
#include "platform/commctrl.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

using namespace fiotest;

namespace {

// These tests use a real WAV renderer, found through a manager that looks in a private plug-in
// folder. No dialog is opened: they call the name, title and argument checks directly, so no timer
// or message hook is needed here.
class PropFrameTest : public ::testing::Test {
protected:
    // The plug-in folder is filled and set before the manager is made, so the renderer lookup
    // works on the test's folder. A failed ASSERT here skips the test body, but TearDown still
    // runs, so `wav` may still be null there.
    void SetUp() override {
        ClearStores();
        folder.AddWav();
        FileIOManager_SetPluginFolderForTests(folder.Dir().c_str());
        m = MakeManager();
        ASSERT_EQ(m->FindRendererByExtension(&wav, u"wav"), S_OK);
    }
    // The renderer is released before the manager is dropped. The plug-in folder setting is global
    // to the process, so it is put back to null to keep this folder out of the next test.
    void TearDown() override {
        if (wav) wav->Release();
        m.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }
    PluginFolder folder{"ppplugins"};
    ManagerPtr m;
    // The lookup in SetUp fills this with a reference that the fixture owns and gives back in
    // TearDown.
    IKwRenderFileClass* wav = nullptr;
};

// The same table goes through three checks, which don't always agree. "(Untitled)" shows it: the
// user may neither save nor delete it by hand, yet OK may use it, because that is where OK puts
// unnamed settings.
TEST_F(PropFrameTest, NameRules) {
    struct Case {
        const char* name;
        // The message id the save check must return; 0 means the name may be saved. `remove` works
        // the same way for deleting.
        UINT save;
        UINT remove;
        // True when OK must not store settings under this name. An empty name and one made of
        // blanks count as reserved too.
        bool reservedForOk;
    };
    const Case cases[] = {
        {"My Mix", 0, 0, false},
        {"\\\\My Mix", 0, 0, false},  // leading backslashes are not part of the name
        {"Project Default", KWFIO_MSG_SAVE_PROJECT_DEFAULT, KWFIO_MSG_DELETE_PROJECT_DEFAULT, true},
        {"(Untitled)", KWFIO_MSG_SAVE_UNTITLED, KWFIO_MSG_DELETE_BUILTIN, false},
        {"44,100 Hz 16 Bit Stereo, PCM", KWFIO_MSG_SAVE_BUILTIN, KWFIO_MSG_DELETE_BUILTIN, true},
        {"   ", KWFIO_MSG_SAVE_NO_NAME, 0, true},
        {"", KWFIO_MSG_SAVE_NO_NAME, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kwfio::CheckSaveName(wav, c.name), c.save);
        EXPECT_EQ(kwfio::CheckDeleteName(wav, c.name), c.remove);
        EXPECT_EQ(kwfio::IsReservedForOk(wav, c.name), c.reservedForOk);
    }
}

// A title of up to 31 characters is kept whole. A longer one is cut to its first 28 characters
// plus "...", which makes 31 again: the 32-digit title keeps the digits up to the 7 at position 28
// and loses the last four.
TEST_F(PropFrameTest, TabTitles) {
    struct Case {
        const char16_t* title;
        const char* tab;
    };
    const Case cases[] = {
        {u"Audio", "Audio"},
        {u"0123456789012345678901234567890", "0123456789012345678901234567890"},  // 31 characters
        {u"01234567890123456789012345678901", "0123456789012345678901234567..."},
        {u"A title of forty characters, just so...", "A title of forty characters,..."},
    };
    for (const Case& c : cases) {
        // The function writes into the caller's buffer. The longest expected result needs 32 bytes
        // with its terminator, so 64 leaves room.
        char tab[64];
        kwfio::TabTitle(c.title, tab);
        EXPECT_STREQ(tab, c.tab);
    }
}

// Each bad call must fail before any dialog opens, since no script is running here to close one. A
// missing renderer or manager gives E_POINTER, and an object of the wrong kind gives
// E_NOINTERFACE.
TEST_F(PropFrameTest, FrameArguments) {
    EXPECT_FALSE(KwPropPage_HasPages(wav));  // our WAV renderers have no property pages
    EXPECT_FALSE(KwPropPage_HasPages(nullptr));
    // Set to a value other than 0 so that the last check can show that the failed calls left the
    // caller's index alone.
    DWORD index = 2;
    EXPECT_EQ(KwPropPage_CreateFrame(nullptr, m.get(), 0, nullptr, &index, 0, 0, 0, 0, 0, 0, 0, nullptr), E_POINTER);
    EXPECT_EQ(KwPropPage_CreateFrame(wav, nullptr, 0, nullptr, &index, 0, 0, 0, 0, 0, 0, 0, nullptr), E_POINTER);
    // The manager's own settings interface serves as a valid object that is not a renderer.
    // QueryInterface adds a reference, hence the Release below.
    IKwFioSettings* notRenderer = nullptr;
    m->QueryInterface(IID_IKwFioSettings, reinterpret_cast<void**>(&notRenderer));
    EXPECT_EQ(KwPropPage_CreateFrame(notRenderer, m.get(), 0, nullptr, &index, 0, 0, 0, 0, 0, 0, 0, nullptr),
              E_NOINTERFACE);
    notRenderer->Release();
    EXPECT_EQ(index, 2u);
}

// --- The dialog, with the test renderer's pages ---

// Steps run one per timer tick once the frame's dialog exists; the last one closes it.
struct Script {
    // Each step gets the dialog's window. Steps usually do one user action or one observation, so
    // the modal loop can handle messages between them.
    std::vector<std::function<void(HWND)>> steps;
    // Index of the step to run next. When it equals the number of steps, the whole script has run,
    // which Run checks at the end.
    size_t next = 0;
    int ticks = 0;
    bool timedOut = false;
};
// A timer callback gets no user data, so it finds the running script here. It is set before the
// timer starts and cleared after the timer is killed; while it is null, a tick does nothing.
Script* g_script = nullptr;

// The dialog is found by its title, so this text must match the frame's caption. Ticks before the
// dialog exists use up no step but do count for the watchdog. `next` moves on before the step is
// called, so a tick arriving while a step is still running would not start the same step again.
void ScriptTick(HWND, UINT, UINT_PTR, DWORD) {
    if (!g_script) return;
    HWND dialog = FindWindowA(nullptr, "Custom Settings");
    // The limit is counted in ticks, not in time: tick 3001 is the first to give up. From then on
    // no more steps run, and each tick cancels the dialog if it is open, so the modal call returns
    // and the test fails instead of hanging.
    if (++g_script->ticks > 3000) {
        g_script->timedOut = true;
        if (dialog) EndDialog(dialog, IDCANCEL);
        return;
    }
    if (dialog && g_script->next < g_script->steps.size()) g_script->steps[g_script->next++](dialog);
}

// One message box the frame asked for, kept so that a test can check its text and button flags
// afterwards.
struct Box {
    std::string text;
    unsigned flags;
};

// Declared ahead because SetUp installs it, while its body needs the complete fixture class.
int BoxHook(void* data, HWND, const char* text, const char*, unsigned flags);

// This fixture runs the real frame on a test renderer for "tst" files. A test hands Run a list of
// steps; these act on the dialog through the static helpers and copy what they see into the test's
// locals. Most checks come after Run returns, against the manager's templates, the renderer's
// settings, the page log and the recorded boxes.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStores();
        // The number of pages is passed to the test renderer through the environment, so a value
        // left by an earlier test must not reach this one.
        unsetenv("FIOTEST_PAGES");
        folder.AddTest("pages", "pages");
        FileIOManager_SetPluginFolderForTests(folder.Dir().c_str());
        m = MakeManager();
        ASSERT_EQ(m->FindRendererByExtension(&r, u"tst"), S_OK);
        // The manager's template calls take this class index rather than the renderer pointer.
        index = r->GetClassIndex();
        KwMsgBoxSetAppData(nullptr, nullptr, "Test");
        // The hook gets the fixture as its data. With it in place, boxes are recorded and answered
        // at once, so none of them waits for a user.
        KwMsgBoxSetHook(BoxHook, this);
    }
    void TearDown() override {
        // The hook goes first because it holds a pointer to this fixture, which is destroyed after
        // TearDown.
        KwMsgBoxSetHook(nullptr, nullptr);
        unsetenv("FIOTEST_PAGES");
        if (r) r->Release();
        m.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }

    // Runs the frame from template `start`; the script must close it.
    HRESULT Run(DWORD start, std::vector<std::function<void(HWND)>> steps) {
        // The script can live on the stack because EditTemplate returns only when the dialog is
        // closed, and the pointer to it is cleared before this function ends.
        Script script;
        script.steps = std::move(steps);
        g_script = &script;
        // EditTemplate takes the starting template from here and writes the final one back, so
        // tests read `chosen` after Run.
        chosen = start;
        // With no window and id 0 this is a thread timer, whose callback is dispatched by the
        // message loop inside the dialog. It must start before EditTemplate, because that call
        // blocks until the script closes the dialog.
        const UINT_PTR timer = SetTimer(nullptr, 0, 1, ScriptTick);
        // The seven numbers all differ, so the page log can show which of them reached a page.
        const HRESULT hr = m->EditTemplate(index, nullptr, &chosen, 1, 2, 3, 4, 5, 6, 7, nullptr);
        KillTimer(nullptr, timer);
        g_script = nullptr;
        EXPECT_FALSE(script.timedOut);
        // This catches a dialog that closed too early and left steps unrun, which the watchdog
        // alone would not notice.
        EXPECT_EQ(script.next, script.steps.size());
        return hr;
    }

    // A user template saved outside the frame, with a rate and a description.
    void SaveTemplate(const std::string& name, const std::string& description, DWORD rate) {
        // The renderer's current format is taken as a base, so only name, description and rate
        // differ from it. The changed format is set on the renderer first, because the manager
        // saves what the renderer holds. Afterwards the renderer still holds the new template.
        tKWFIOFORMAT* f = nullptr;
        ASSERT_EQ(r->GetFormat(&f), S_OK);
        const std::u16string n = W(name), d = W(description);
        // Both fields are zeroed before the copy, since the copied strings bring no terminator and
        // a longer old text would show through at the end.
        std::fill(std::begin(f->name), std::end(f->name), 0);
        std::fill(std::begin(f->description), std::end(f->description), 0);
        std::copy(n.begin(), n.end(), f->name);
        std::copy(d.begin(), d.end(), f->description);
        f->audio->wfx.nSamplesPerSec = rate;
        r->SetFormat(f);
        r->FreeFormat(f);
        ASSERT_EQ(m->SaveTemplate(r, nullptr, 0), S_OK);
    }
    // The names come in the manager's order, so a position in this list is also the template index
    // that the manager's calls expect.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        DWORD count = 0;
        m->GetTemplateCount(index, &count);
        for (DWORD t = 0; t < count; ++t) {
            WCHAR b[260] = {};
            m->GetTemplateName(index, t, b, 260);
            out.push_back(Narrow(b));
        }
        return out;
    }
    // Returns the template index, or -1 if no template has this name. The first match wins.
    LONG Find(const std::string& name) {
        const auto names = Names();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return LONG(i);
        return -1;
    }
    std::string Description(DWORD t) {
        WCHAR b[260] = {};
        m->GetTemplateDescription(index, t, b, 260);
        return Narrow(b);
    }
    // Property 3 reads back the rate given to SaveTemplate: a template saved with 32000 returns
    // 32000 here.
    LONG Rate(DWORD t) { return m->GetTemplateProperty(index, t, 3, nullptr, 0); }
    // The renderer's own settings: the template it holds and its rate.
    std::pair<std::string, DWORD> Current() {
        // This asks the renderer and not the manager's store, so it shows which template is really
        // selected after the dialog closes. A failed GetFormat gives an empty name and rate 0.
        tKWFIOFORMAT* f = nullptr;
        if (FAILED(r->GetFormat(&f))) return {};
        std::pair<std::string, DWORD> out{Narrow(f->name), f->audio->wfx.nSamplesPerSec};
        r->FreeFormat(f);
        return out;
    }
    // Reads the registry value named after the template, under the key of the renderer's class id.
    // For a template kept in a file the text is the file's path. The result is empty if the key is
    // missing or the value is not a string.
    std::string TemplateFile(const std::string& name) {
        GUID id{};
        r->GetClassId(&id);
        HKEY k = nullptr;
        const std::string key = "Software\\Vantorel\\FileIO\\Templates\\" + GuidText(id);
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
        char data[1024] = {};
        // One byte less than the buffer is offered, so the last zero stays and the data ends as a
        // C string even if it was stored without a terminator. `type` stays 0 if the value does
        // not exist, which leads to the empty result.
        DWORD type = 0, size = sizeof(data) - 1;
        RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(k);
        return type == REG_SZ ? data : "";
    }

    // Windows of the dialog.
    static HWND Combo(HWND d) { return GetDlgItem(d, KWFIO_ID_TEMPLATE_COMBO); }
    // Page windows are children of the page site, with id 1000 plus the renderer's own page
    // number. The result is null when that page has no window, so tests use it to see which page
    // is active.
    static HWND PageWindow(HWND d, int page) { return GetDlgItem(GetDlgItem(d, KWFIO_ID_PAGE_SITE), 1000 + page); }
    static std::string Text(HWND w) {
        char b[300] = {};
        GetWindowTextA(w, b, sizeof(b));
        return b;
    }
    static std::string SelectedItem(HWND d) {
        char b[300] = {};
        const LRESULT i = SendMessageA(Combo(d), CB_GETCURSEL, 0, 0);
        if (i < 0) return "<none>";
        SendMessageA(Combo(d), CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(b));
        return b;
    }
    // Sends the notification a control would send: the id in the low word, the code in the high
    // word. It returns after the dialog has handled it. For the tab control the code is the tab
    // index, so `Command(d, KWFIO_ID_TABS, 1)` switches to the second tab.
    static void Command(HWND d, int id, int code = 0) {
        SendMessageA(d, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(d, id)));
    }
    // Setting the selection by message does not notify the dialog, so the CBN_SELCHANGE that a
    // user's choice would cause is sent by hand. Starting the search at -1 covers the whole list.
    static void ChooseItem(HWND d, const char* text) {
        const LRESULT i = SendMessageA(Combo(d), CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(text));
        SendMessageA(Combo(d), CB_SETCURSEL, WPARAM(i), 0);
        Command(d, KWFIO_ID_TEMPLATE_COMBO, CBN_SELCHANGE);
    }
    // Changes only the text in the combo box and picks no list item, as typing would. Without a
    // description, the dialog's description field stays as it is.
    static void Type(HWND d, const char* name, const char* description = nullptr) {
        SetWindowTextA(Combo(d), name);
        if (description) SetDlgItemTextA(d, KWFIO_ID_DESCRIPTION, description);
    }
    // The test page's window text is its rate, so setting the text is the user's edit. The page
    // must be active, or there is no window to write to.
    static void SetRateOnPage(HWND d, int page, const char* rate) { SetWindowTextA(PageWindow(d, page), rate); }
    // Keeps the log lines that come from pages and cuts the plug-in's name off: "pages page0
    // activate" becomes "page0 activate".
    std::vector<std::string> PageLog() {
        std::vector<std::string> out;
        for (const std::string& l : log.Lines())
            if (l.rfind("pages page", 0) == 0) out.push_back(l.substr(6));
        return out;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

public:
    // These two are public because the hook is a free function and not a member of the fixture.
    std::vector<Box> boxes;
    std::vector<int> answers;  // answers of the next boxes; OK when none is left

protected:
    RequestLog log;
    PluginFolder folder{"frameplugins"};
    ManagerPtr m;
    IKwRenderFileClass* r = nullptr;
    DWORD index = 0;
    DWORD chosen = 0;
};

// Records the box, then takes the next answer from the front of the queue. An unexpected box gets
// OK and lets the dialog go on, so tests that expect a certain number of boxes check `boxes`
// themselves.
int BoxHook(void* data, HWND, const char* text, const char*, unsigned flags) {
    auto* t = static_cast<FrameTest*>(data);
    t->boxes.push_back({text, flags});
    if (t->answers.empty()) return IDOK;
    const int a = t->answers.front();
    t->answers.erase(t->answers.begin());
    return a;
}

// Covers what the dialog shows on opening and how pages follow the tabs. Only the active page has
// a window, so a switch shows as page 0 losing its window and page 1 gaining one.
TEST_F(FrameTest, ListsTemplatesAndActivatesPagesByTab) {
    SaveTemplate("Mine", "my settings", 32000);
    // Saving the template may have logged lines too; they are dropped so that the checks below see
    // the dialog's lines.
    log.Clear();
    bool tabsShown = false, firstOnly = false, secondOnly = false;
    std::string item, description, tip;
    LRESULT items = 0;
    const HRESULT hr = Run(0, {
                                  [&](HWND d) {
                                      items = SendMessageA(Combo(d), CB_GETCOUNT, 0, 0);
                                      item = SelectedItem(d);
                                      description = Text(GetDlgItem(d, KWFIO_ID_DESCRIPTION));
                                      tabsShown = IsWindowVisible(GetDlgItem(d, KWFIO_ID_TABS)) != FALSE;
                                      firstOnly = PageWindow(d, 0) && !PageWindow(d, 1);
                                      // The tooltip text is requested with the notification a
                                      // tooltip control would send, so no mouse has to hover over
                                      // the button. The answer comes back in the same structure
                                      // and is copied while the dialog is still open.
                                      NMTTDISPINFOA info{};
                                      info.hdr.code = TTN_GETDISPINFOA;
                                      info.hdr.idFrom = KWFIO_ID_SAVE_TEMPLATE;
                                      SendMessageA(d, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
                                      tip = info.lpszText ? info.lpszText : "";
                                  },
                                  [&](HWND d) { Command(d, KWFIO_ID_TABS, 1); },
                                  [&](HWND d) { secondOnly = PageWindow(d, 1) && !PageWindow(d, 0); },
                                  [&](HWND d) { Command(d, IDCANCEL); },
                              });
    // S_FALSE is the result of a cancelled dialog; OK gives S_OK.
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(chosen, 0u);
    EXPECT_EQ(items, 2);
    EXPECT_EQ(item, "Built In");
    EXPECT_EQ(description, "0");
    EXPECT_TRUE(tabsShown);
    EXPECT_TRUE(firstOnly);
    EXPECT_TRUE(secondOnly);
    EXPECT_EQ(tip, "Save Template");
    // Each expected line must be present, but their order is not checked. The context line shows
    // that arguments 1 to 4 and 7 of the call reached the page.
    const auto lines = PageLog();
    for (const char* l : {"page0 context 1 2 3 4 7", "page0 objects renderer", "page0 activate", "page0 deactivate",
                          "page1 activate", "page1 deactivate", "page0 objects none", "page1 objects none"})
        EXPECT_TRUE(Has(lines, l)) << l;
}

// Each case changes the rate to 48000, types a name and presses OK. "Loud Mix" is free and gets
// the settings along with the typed description. An empty name and "Built In" are reserved, so the
// settings go to "(Untitled)", and the fixed description replaces "for the radio".
TEST_F(FrameTest, OkSavesChangedSettingsUnderTheTypedNameOrUntitled) {
    struct Case {
        const char* typed;
        const char* saved;
        const char* description;
    };
    const Case cases[] = {
        {"Loud Mix", "Loud Mix", "for the radio"},
        {"", "(Untitled)", "Last used template that you didn't save..."},
        {"Built In", "(Untitled)", "Last used template that you didn't save..."},  // a built-in name is not taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case starts from empty stores, so a template saved by the case before cannot
        // satisfy the checks.
        ClearStores();
        const HRESULT hr = Run(0, {
                                      [&](HWND d) { SetRateOnPage(d, 0, "48000"); },
                                      [&](HWND d) { Type(d, c.typed, "for the radio"); },
                                      [&](HWND d) { Command(d, IDOK); },
                                  });
        EXPECT_EQ(hr, S_OK);
        const LONG saved = Find(c.saved);
        // Index 0 is the built-in template, so a saved one must come after it.
        ASSERT_GE(saved, 1);
        EXPECT_EQ(chosen, DWORD(saved));
        EXPECT_EQ(Rate(DWORD(saved)), 48000);
        EXPECT_EQ(Description(DWORD(saved)), c.description);
        EXPECT_EQ(Current(), std::make_pair(std::string(c.saved), DWORD(48000)));  // and it is selected
        EXPECT_TRUE(boxes.empty());
    }
}

// Pressing OK while a saved template is shown must not overwrite it. Only Save Template does that,
// and it asks first.
TEST_F(FrameTest, OkKeepsASavedTemplateAndStoresNothingWithoutChanges) {
    SaveTemplate("A", "mine", 32000);
    const DWORD a = DWORD(Find("A"));
    // Unchanged: nothing is stored and "A" stays selected.
    EXPECT_EQ(Run(a, {[&](HWND d) { Command(d, IDOK); }}), S_OK);
    EXPECT_EQ(chosen, a);
    // Comparing the full list also shows that no "(Untitled)" was created by the unchanged OK.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Built In", "A"}));
    // Changed: the settings go to "(Untitled)", "A" keeps its own.
    EXPECT_EQ(Run(a, {[&](HWND d) { SetRateOnPage(d, 0, "96000"); }, [&](HWND d) { Command(d, IDOK); }}), S_OK);
    const LONG untitled = Find("(Untitled)");
    ASSERT_GE(untitled, 0);
    EXPECT_EQ(chosen, DWORD(untitled));
    EXPECT_EQ(Rate(DWORD(untitled)), 96000);
    EXPECT_EQ(Description(DWORD(untitled)), "Last used template that you didn't save...");
    EXPECT_EQ(Rate(DWORD(Find("A"))), 32000);
    EXPECT_EQ(Description(DWORD(Find("A"))), "mine");
}

// Cancel takes back the selection but not the explicit saves. The script chooses "Mine", changes
// the rate, saves that as "Saved" and cancels: the renderer returns to "Built In" at 44100, while
// "Saved" stays with 22050.
TEST_F(FrameTest, CancelReselectsTheInitialTemplateAndKeepsSavedOnes) {
    SaveTemplate("Mine", "x", 32000);
    std::string afterChoice;
    const HRESULT hr = Run(0, {
                                  [&](HWND d) { ChooseItem(d, "Mine"); },
                                  [&](HWND d) { afterChoice = Text(PageWindow(d, 0)); },
                                  [&](HWND d) { SetRateOnPage(d, 0, "22050"); },
                                  [&](HWND d) { Type(d, "Saved", "kept"); },
                                  [&](HWND d) { Command(d, KWFIO_ID_SAVE_TEMPLATE); },
                                  [&](HWND d) { Command(d, IDCANCEL); },
                              });
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(afterChoice, "32000");  // the page read the chosen template's settings
    EXPECT_EQ(chosen, 0u);
    EXPECT_EQ(Current(), std::make_pair(std::string("Built In"), DWORD(44100)));
    const LONG saved = Find("Saved");
    ASSERT_GE(saved, 0);
    EXPECT_EQ(Rate(DWORD(saved)), 22050);
    EXPECT_EQ(Description(DWORD(saved)), "kept");
}

// The rate is set to 8000 once, at the start, and must survive the refused saves until the last
// save stores it in "Mine".
TEST_F(FrameTest, SaveAndDeleteRefuseReservedNamesAndAskBeforeOverwriting) {
    SaveTemplate("Mine", "x", 32000);
    const DWORD mine = DWORD(Find("Mine"));
    // One answer per box, in order: three refusals that are just acknowledged, then Cancel for the
    // first overwrite question and OK for the second.
    answers = {IDOK, IDOK, IDOK, IDCANCEL, IDOK};
    const HRESULT hr = Run(mine, {
                                     [&](HWND d) { SetRateOnPage(d, 0, "8000"); },
                                     [&](HWND d) { Type(d, "Built In"); },
                                     [&](HWND d) { Command(d, KWFIO_ID_SAVE_TEMPLATE); },
                                     [&](HWND d) { Type(d, "  "); },
                                     [&](HWND d) { Command(d, KWFIO_ID_SAVE_TEMPLATE); },
                                     [&](HWND d) { Type(d, "Project Default"); },
                                     [&](HWND d) { Command(d, KWFIO_ID_DELETE_TEMPLATE); },
                                     [&](HWND d) { Type(d, "Mine", "new"); },
                                     [&](HWND d) { Command(d, KWFIO_ID_SAVE_TEMPLATE); },  // Cancel: kept
                                     [&](HWND d) { Command(d, KWFIO_ID_SAVE_TEMPLATE); },  // OK: replaced
                                     [&](HWND d) { Command(d, IDCANCEL); },
                                 });
    EXPECT_EQ(hr, S_FALSE);
    // Five Save or Delete commands give five boxes, so none of them was carried out or refused
    // silently.
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].text, "Can't modify the built-in 'Built In' template. Please rename it before saving");
    EXPECT_EQ(boxes[1].text, "Can't save the template without a valid name.  Please rename it before saving.");
    EXPECT_EQ(boxes[2].text, "Can't delete the built-in 'Project Default' template.");
    EXPECT_EQ(boxes[3].text, "Overwrite existing template 'Mine'?");
    EXPECT_EQ(boxes[4].text, boxes[3].text);
    EXPECT_EQ(boxes[3].flags & MB_TYPEMASK, MB_OKCANCEL);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Built In", "Mine"}));
    // Index 1 is "Mine", as the list above shows. The new rate and description prove that the
    // second question's OK replaced the template.
    EXPECT_EQ(Rate(1), 8000);
    EXPECT_EQ(Description(1), "new");
}

// The initial template is the one being deleted, so Cancel has nothing to return to and the frame
// must fall back to the built-in one.
TEST_F(FrameTest, DeleteTemplateRemovesItsFileAndMovesTheInitialTemplate) {
    SaveTemplate("Big", "2000", 32000);  // a stream of 2000 bytes: stored in a .kwt file
    // The path is read before the dialog runs, because it comes from the template's registry
    // value, which belongs to the template about to be deleted. The checks that the file exists
    // make its later absence meaningful.
    const std::string file = TemplateFile("Big");
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(fs::exists(file));
    ASSERT_EQ(fs::path(file).extension(), ".kwt");
    std::string selected;
    const HRESULT hr = Run(DWORD(Find("Big")), {
                                                   [&](HWND d) { Type(d, "Big"); },
                                                   [&](HWND d) { Command(d, KWFIO_ID_DELETE_TEMPLATE); },
                                                   [&](HWND d) { selected = SelectedItem(d); },
                                                   [&](HWND d) { Command(d, IDCANCEL); },
                                               });
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Built In"}));
    EXPECT_EQ(selected, "Built In");
    EXPECT_EQ(chosen, 0u);  // the initial template was the deleted one
}

TEST_F(FrameTest, ATemplateThatCannotBeLoadedIsOfferedForDeletion) {
    SaveTemplate("Big", "2000", 32000);
    // Only the file is removed. The registry value still names it, so the template is listed but
    // fails to load when chosen.
    fs::remove(TemplateFile("Big"));
    std::string selected;
    // No answers are queued, so the hook replies OK to the question and the broken template is
    // deleted. The selection then returns to "Built In".
    const HRESULT hr = Run(0, {
                                  [&](HWND d) { ChooseItem(d, "Big"); },
                                  [&](HWND d) { selected = SelectedItem(d); },
                                  [&](HWND d) { Command(d, IDCANCEL); },
                              });
    EXPECT_EQ(hr, S_FALSE);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The template 'Big' cannot be loaded.  Delete it?");
    EXPECT_EQ(selected, "Built In");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Built In"}));
}

// The text "fail" makes the test page's Apply fail. Both the tab switch and OK apply the active
// page first, so both must be refused, with page 0 still in place. After a valid rate, the same OK
// closes the dialog and saves under the name typed earlier.
TEST_F(FrameTest, APageThatFailsToApplyKeepsTheDialogOnIt) {
    bool stayed = false, open = false;
    const HRESULT hr = Run(0, {
                                  [&](HWND d) { SetRateOnPage(d, 0, "fail"); },
                                  [&](HWND d) { Command(d, KWFIO_ID_TABS, 1); },
                                  [&](HWND d) { stayed = PageWindow(d, 0) && !PageWindow(d, 1); },
                                  [&](HWND d) { Type(d, "Named"); },
                                  [&](HWND d) { Command(d, IDOK); },
                                  [&](HWND d) { open = IsWindow(d) != FALSE; },
                                  [&](HWND d) { SetRateOnPage(d, 0, "11025"); },
                                  [&](HWND d) { Command(d, IDOK); },
                              });
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(open);
    ASSERT_GE(Find("Named"), 0);
    EXPECT_EQ(Rate(DWORD(Find("Named"))), 11025);
}

TEST_F(FrameTest, OnePageHasNoTabsAndNinePagesUseEight) {
    setenv("FIOTEST_PAGES", "1", 1);
    // Starts with the opposite of the expected result, so a step that did not run cannot make the
    // check pass. `eighth` and `ninth` below do the same.
    bool tabsShown = true;
    EXPECT_EQ(Run(0, {[&](HWND d) { tabsShown = IsWindowVisible(GetDlgItem(d, KWFIO_ID_TABS)) != FALSE; },
                      [&](HWND d) { Command(d, IDCANCEL); }}),
              S_FALSE);
    EXPECT_FALSE(tabsShown);

    // The page count is changed between two runs in one test, so the frame has to ask the renderer
    // for its pages each time it opens.
    setenv("FIOTEST_PAGES", "9", 1);
    log.Clear();
    bool eighth = false, ninth = true;
    EXPECT_EQ(
        Run(0, {[&](HWND d) { Command(d, KWFIO_ID_TABS, 7); }, [&](HWND d) { eighth = PageWindow(d, 7) != nullptr; },
                [&](HWND d) { Command(d, KWFIO_ID_TABS, 8); }, [&](HWND d) { ninth = PageWindow(d, 8) != nullptr; },
                [&](HWND d) { Command(d, IDCANCEL); }}),
        S_FALSE);
    // Tab indexes start at 0: tab 7 is the eighth page and opens, while a request for tab 8 gives
    // the ninth page no window.
    EXPECT_TRUE(eighth);
    EXPECT_FALSE(ninth);
    const auto lines = PageLog();
    EXPECT_FALSE(Has(lines, "page8 activate"));
    EXPECT_TRUE(Has(lines, "page8 objects none"));  // loaded, so released with the others
}

// A page provider of the test: one page without a window, and a 4-byte state per name.
class ProviderPage final : public KwComObject<IPropertyPage> {
public:
    // The list belongs to the provider on the test's stack. The page keeps a plain pointer to it,
    // so the provider must outlive the page.
    explicit ProviderPage(std::vector<IUnknown*>* objects) : objects_(objects) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite*) override { return S_OK; }
    // Succeeds without creating a window. That is how the test recognises the provider's tab: no
    // renderer page has a window while it is active.
    HRESULT STDMETHODCALLTYPE Activate(HWND, LPCRECT, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Deactivate() override { return S_OK; }
    // The title is allocated with CoTaskMemAlloc because under COM rules the caller frees it. Six
    // characters are copied, "Extra" and its terminator, into room for eight.
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(8 * sizeof(WCHAR)));
        std::copy_n(u"Extra", 6, info->pszTitle);
        info->size = SIZE{150, 80};
        return S_OK;
    }
    // Notes each call: the first object when there is one, or null when the frame clears the
    // objects. This gives the test a history of what the page was connected to and when it was let
    // go.
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        objects_->push_back(count ? objects[0] : nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT) override { return S_OK; }
    // The page always reports itself unchanged, so a change in this test can be noticed only
    // through the provider's state.
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    std::vector<IUnknown*>* objects_;
};

// A provider whose whole state is the 4-byte number `level`. The frame reads and applies `level`
// for the current settings, and keeps copies per template name in `states`. The test plays the
// user by changing `level` directly.
class Provider final : public IKwTemplatePageProvider {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (std::memcmp(&iid, &IID_IUnknown, sizeof(GUID)) &&
            std::memcmp(&iid, &IID_IKwTemplatePageProvider, sizeof(GUID)))
            return E_NOINTERFACE;
        *out = this;
        return S_OK;  // lives on the test's stack
    }
    // Fixed counts, because the object lives on the stack and must not delete itself, whatever the
    // frame does with its references.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // S_FALSE means that no state is kept under this name, which is not an error. The caller's
    // buffer is left untouched then.
    HRESULT STDMETHODCALLTYPE GetState(const char* name, void* state, DWORD size) override {
        auto it = states.find(name);
        if (it == states.end() || size != 4) return S_FALSE;
        std::memcpy(state, &it->second, 4);
        return S_OK;
    }
    // A name seen for the first time gets a new entry; a known one is overwritten.
    HRESULT STDMETHODCALLTYPE StoreState(const char* name, const void* state, DWORD size) override {
        if (size != 4) return E_INVALIDARG;
        std::memcpy(&states[name], state, 4);
        return S_OK;
    }
    // The name is recorded as well as erased, since a later StoreState may bring the entry back
    // and hide that it was ever dropped.
    HRESULT STDMETHODCALLTYPE DropName(IKwRenderFileClass*, const char* name) override {
        dropped.push_back(name);
        states.erase(name);
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetPageCount(IKwRenderFileClass*) override { return 1; }
    HRESULT STDMETHODCALLTYPE GetPage(IKwRenderFileClass*, DWORD, IUnknown** page) override {
        auto* p = new ProviderPage(&pageObjects);
        // The reference added here goes with the returned pointer, as COM expects of an out
        // parameter.
        p->AddRef();
        *page = p;
        return S_OK;
    }
    // The size is set even without a buffer, so a caller can ask for the size first and fetch the
    // state with a second call.
    HRESULT STDMETHODCALLTYPE GetCurrentState(void* state, DWORD* size) override {
        *size = 4;
        if (state) std::memcpy(state, &level, 4);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ApplyState(const void* state, DWORD size) override {
        if (size == 4) std::memcpy(&level, state, 4);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unused10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDefaultState(void* state, DWORD size) override {
        // Not 0, the value `level` starts with, so a stored 7 can only have come from this
        // default.
        const DWORD def = 7;
        if (size == 4) std::memcpy(state, &def, 4);
        return S_OK;
    }

    std::map<std::string, DWORD> states;
    std::vector<std::string> dropped;
    std::vector<IUnknown*> pageObjects;
    DWORD level = 0;
};

// This test sets up the timer and script itself, because Run passes no provider. The order is the
// same as in Run: script pointer, timer, modal call, then timer and pointer removed. The second
// step saves state 9 as "With State"; the third changes it to 3 and presses OK under a reserved
// name, so 3 goes to "(Untitled)".
TEST_F(FrameTest, AProviderAddsItsPagesFirstAndKeepsAStatePerTemplate) {
    Provider provider;
    // A stale state: if the frame did not drop it on opening, the check for 7 below would find 99.
    provider.states["Built In"] = 99;  // forgotten when the frame opens
    chosen = 0;
    Script script;
    bool providerPageFirst = false;
    script.steps = {
        [&](HWND d) { providerPageFirst = !PageWindow(d, 0); },  // tab 0: the provider's page, no window
        [&](HWND d) {
            provider.level = 9;
            Type(d, "With State");
            Command(d, KWFIO_ID_SAVE_TEMPLATE);
        },
        [&](HWND d) {
            provider.level = 3;  // only the provider's state changed: OK stores it as "(Untitled)"
            Type(d, "Built In");
            Command(d, IDOK);
        },
    };
    g_script = &script;
    const UINT_PTR timer = SetTimer(nullptr, 0, 1, ScriptTick);
    const HRESULT hr = m->EditTemplate(index, nullptr, &chosen, 1, 2, 3, 4, 5, 6, 0, &provider);
    KillTimer(nullptr, timer);
    g_script = nullptr;
    EXPECT_FALSE(script.timedOut);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(providerPageFirst);
    EXPECT_EQ(provider.dropped, (std::vector<std::string>{"Built In"}));
    EXPECT_EQ(provider.states["Built In"], 7u);  // the default state, applied when the list was filled
    EXPECT_EQ(provider.states["With State"], 9u);
    EXPECT_EQ(provider.states["(Untitled)"], 3u);
    EXPECT_EQ(chosen, DWORD(Find("(Untitled)")));
    // The page must see two SetObjects calls: the provider itself when connected, then none when
    // the dialog closes.
    ASSERT_EQ(provider.pageObjects.size(), 2u);
    EXPECT_EQ(provider.pageObjects[0], static_cast<IUnknown*>(&provider));
    EXPECT_EQ(provider.pageObjects[1], nullptr);
    EXPECT_FALSE(Has(PageLog(), "page0 activate"));  // the renderer's first page is on tab 1
}

// --- The kernel tab control and the tab page container ---

std::vector<WPARAM> g_commands;
// Notes the WM_COMMAND messages that reach the parent and passes every message on to the default
// handling.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) g_commands.push_back(wParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The static initialiser registers the window class on the first call and keeps the result for
// later ones, since registering the same class name twice fails. Returns null if registration
// failed.
HWND MakeParent(int x, int y, int w, int h) {
    static const bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = "FioTabParent";
        return RegisterClassA(&wc) != 0;
    }();
    if (!registered) return nullptr;
    return CreateWindowExA(0, "FioTabParent", "tabs", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr, nullptr,
                           nullptr);
}

// The context shared by the two container callbacks. It records each show and hide, so the test
// can check their order.
struct ContainerLog {
    // The page pointers 1 and 2 are mere labels; the callbacks turn them back into numbers and
    // don't dereference them. The second field is kept by the container and becomes 1 while the
    // page is shown.
    tKWCONTAINERPAGE pages[2] = {{reinterpret_cast<void*>(1), 0}, {reinterpret_cast<void*>(2), 0}};
    std::vector<std::pair<intptr_t, BOOL>> shows;
    RECT lastArea{};
    // Preset this to a failure to make FillContainer refuse before it inserts a tab.
    HRESULT fill = S_OK;
};

// Adds "Tab 1" and "Tab 2" by replacing the digit at position 4. Each tab's lParam points to its
// page record, which links a tab to its page, so the records must live as long as the dialog.
HRESULT FillContainer(void* context, HWND tabs) {
    auto* c = static_cast<ContainerLog*>(context);
    if (FAILED(c->fill)) return c->fill;
    for (int i = 0; i < 2; ++i) {
        char text[8] = "Tab 0";
        text[4] = char('1' + i);
        TCITEMA item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = text;
        item.lParam = reinterpret_cast<LPARAM>(&c->pages[i]);
        SendMessageA(tabs, TCM_INSERTITEMA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
    }
    return S_OK;
}

// Only logs the call. The area is kept from the latest call, whether that was a show or a hide.
void ShowContainerPage(void* context, tKWCONTAINERPAGE* page, HWND, const RECT* area, BOOL show) {
    auto* c = static_cast<ContainerLog*>(context);
    c->shows.push_back({reinterpret_cast<intptr_t>(page->page), show});
    c->lastArea = *area;
}

TEST(PageContainer, ShowsTheFirstPageAndSwitchesPagesWithTheTabs) {
    HWND parent = MakeParent(50, 50, 600, 400);
    ContainerLog c;
    // The dialog gets a pointer to this list, which in turn points to `c`; both stay alive on the
    // stack until the dialog is destroyed.
    tKWCONTAINERPAGELIST list{&c, FillContainer, ShowContainerPage};
    HWND dialog = KwCreateDialogParam(kwfio::FrameLang(), MAKEINTRESOURCEA(KWFIO_DLG_PAGE_CONTAINER), parent,
                                      KwPageContainer_DlgProc, reinterpret_cast<LPARAM>(&list));
    ASSERT_NE(dialog, nullptr);
    // The first page is already shown when the create call returns, without any click or message
    // pumping.
    ASSERT_EQ(c.shows.size(), 1u);
    EXPECT_EQ(c.shows[0], std::make_pair(intptr_t(1), TRUE));
    EXPECT_EQ(c.pages[0].shown, 1u);
    // The area lies inside the tab control, below its tabs.
    HWND tabs = GetDlgItem(dialog, KWFIO_ID_CONTAINER_TABS);
    RECT tabRect{};
    GetWindowRect(tabs, &tabRect);
    // The window rectangle is in screen coordinates, while the page area is compared in the
    // dialog's. A RECT is two points, hence the count of 2.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&tabRect), 2);
    EXPECT_GT(c.lastArea.top, tabRect.top);
    EXPECT_GE(c.lastArea.left, tabRect.left);
    EXPECT_LE(c.lastArea.right, tabRect.right);
    EXPECT_LT(c.lastArea.left, c.lastArea.right);

    // A click on the second tab hides the first page and shows the second.
    ShowWindow(dialog, SW_SHOW);
    RECT second{};
    SendMessageA(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
    // Aims at the middle of the second tab. The item rectangle is relative to the tab control and
    // the injected mouse input takes screen coordinates, so the point is converted next.
    POINT at{(second.left + second.right) / 2, (second.top + second.bottom) / 2};
    ClientToScreen(tabs, &at);
    kwplat::WinInjectMouseButton(0, true, at.x, at.y, 5000);
    kwplat::WinInjectMouseButton(0, false, at.x, at.y, 5010);
    // The injected press and release are handled only when messages are pumped, so the checks must
    // come after this.
    kwtest::PumpMessages();
    // Three calls in total: the first show at creation, then the hide of page 1 and the show of
    // page 2, in that order.
    ASSERT_EQ(c.shows.size(), 3u);
    EXPECT_EQ(c.shows[1], std::make_pair(intptr_t(1), FALSE));
    EXPECT_EQ(c.shows[2], std::make_pair(intptr_t(2), TRUE));
    EXPECT_EQ(c.pages[0].shown, 0u);
    EXPECT_EQ(c.pages[1].shown, 1u);

    // OK clears the caller's context.
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_USER), 0);
    DestroyWindow(dialog);

    // A page list that cannot fill the tabs shows nothing.
    ContainerLog empty;
    empty.fill = E_FAIL;
    tKWCONTAINERPAGELIST none{&empty, FillContainer, ShowContainerPage};
    HWND second_dialog = KwCreateDialogParam(kwfio::FrameLang(), MAKEINTRESOURCEA(KWFIO_DLG_PAGE_CONTAINER), parent,
                                             KwPageContainer_DlgProc, reinterpret_cast<LPARAM>(&none));
    // A failing fill callback does not stop the dialog from being created; it only means that the
    // show callback is not called.
    ASSERT_NE(second_dialog, nullptr);
    EXPECT_TRUE(empty.shows.empty());
    DestroyWindow(second_dialog);
    DestroyWindow(parent);
}

}  // namespace
