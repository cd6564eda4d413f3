// Tests of the chain dialogs, driven headless by synthetic input: the chain editor (add,
// remove, reorder, presets, the name, a connected chain, no plug-ins at all), the plug-in
// chooser, and the chain properties dialog (plug-in and page tabs, presets, bypass, the chain's
// presets and bypass-all, modeless closing). Screenshots go to the test output folder.
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "kernel/plugins/chaindlg.h"
#include "kernel/plugins/fxgraphobj.h"
#include "kernel/plugins/tests/fxtest.h"
#include "kernel/plugins/tests/pluginlisttest.h"
#include "platform/commctrl.h"
#include "platform/windows.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// Widens each char to one UTF-16 unit without decoding, so it is right for ASCII text only, which
// is what the tests pass in.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Cuts the text to capacity - 1 units and then terminates it, so a long name is shortened and not
// refused: "Narrow" into a buffer of 5 gives "Narr". The capacity must be at least 1, because the
// subtraction is turned into an unsigned size.
void CopyWide(const std::u16string& s, LPWSTR out, LONG capacity) {
    const size_t n = std::min(s.size(), size_t(capacity - 1));
    std::copy(s.begin(), s.begin() + std::ptrdiff_t(n), out);
    out[n] = 0;
}

// One plug-in of the stand-in chain: named, with presets, a bypass flag and property pages.
class FakeEntry final : public IKwChainDlgEntry {
public:
    // Makes pageCount pages that can be told apart by title and size: i = 0 gives "Page A" at 200
    // x 100, i = 2 gives "Page C" at 240 x 120. A count of 0 leaves both vectors empty, which
    // stands for a plug-in without property pages.
    FakeEntry(CLSID id, std::string n, LONG pageCount) : clsid(id), name(std::move(n)) {
        for (LONG i = 0; i < pageCount; ++i) {
            tKWPROPPAGEENTRY p{};
            p.clsid = TestFx_PageClassId(1);
            p.info.size = SIZE{200 + 20 * i, 100 + 10 * i};
            p.index = i;
            titles.push_back(u"Page " + std::u16string(1, char16_t(u'A' + i)));
            pages.push_back(p);
        }
        // The title pointers are set only when both vectors have their final length. A push_back
        // may move the strings, and a short string can keep its characters inside the string
        // object, so a pointer taken in the first loop could dangle. For the same reason titles
        // must not grow after this.
        for (size_t i = 0; i < pages.size(); ++i) pages[i].info.pszTitle = titles[i].data();
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override {
        // The new count is kept in a local because the member is gone once the object has deleted
        // itself.
        const LONG n = --refs;
        if (!n) delete this;
        return ULONG(n);
    }
    HRESULT GetFilterName(LPWSTR out, LONG capacity) override {
        CopyWide(Wide(name), out, capacity);
        return S_OK;
    }
    // The count must agree with the names and the range check in GetPresetName, which accepts 0 to
    // 2.
    HRESULT GetPresetCount(LONG* count) override {
        *count = 3;
        return S_OK;
    }
    HRESULT GetPresetName(LONG index, LPWSTR out, LONG capacity) override {
        const char* names[] = {"Default", "Wide", "Narrow"};
        if (index < 0 || index > 2) return E_INVALIDARG;
        CopyWide(Wide(names[index]), out, capacity);
        return S_OK;
    }
    LONG GetCurrentPreset() override { return preset; }
    // Stores the index without checking it, so a test sees exactly what the dialog asked for.
    HRESULT SelectPreset(LONG index) override {
        preset = index;
        ++selections;
        return S_OK;
    }
    LONG GetBypass() override { return bypass; }
    HRESULT SetBypass(LONG b) override {
        bypass = b;
        return S_OK;
    }
    // Hands out the entry's own table and not a copy. What the dialog writes into a row, such as
    // the page pointer and the active flag, can therefore be read back by the tests through pages.
    // Without pages the table is null and the count 0.
    LONG GetPages(tKWPROPPAGEENTRY** table) override {
        *table = pages.empty() ? nullptr : pages.data();
        return LONG(pages.size());
    }

    CLSID clsid;
    std::string name;
    // -1 means that no preset was selected yet. A later 0 thus proves that SelectPreset was
    // called, which a start value of 0 could not show.
    LONG preset = -1;
    LONG bypass = 0;
    int selections = 0;
    std::vector<tKWPROPPAGEENTRY> pages;
    std::vector<std::u16string> titles;
    // Starts at 1 for whoever creates the entry; in these tests that reference passes to the
    // chain's entries vector.
    LONG refs = 1;
};

// A chain held in memory that stores what the dialogs set, so that a test can compare the dialog's
// controls with the chain itself. It owns one reference to each entry and gives out further ones,
// which makes a reference the dialog failed to return visible as a count above 1.
class FakeChain final : public IKwChainDlgGraph {
public:
    ~FakeChain() {
        for (FakeEntry* e : entries) e->Release();
    }
    BOOL IsConnected() override { return connected; }
    LONG GetMaxFilters() override { return maxFilters; }
    HRESULT GetName(LPWSTR out, LONG capacity) override {
        CopyWide(Wide(name), out, capacity);
        return S_OK;
    }
    HRESULT SetName(LPCWSTR n) override {
        name.clear();
        // Narrows each unit to one char, the reverse of Wide, and so keeps ASCII names only.
        for (; *n; ++n) name += char(*n);
        return S_OK;
    }
    LONG GetBypassAll() override { return bypassAll; }
    HRESULT SetBypassAll(LONG b) override {
        bypassAll = b;
        return S_OK;
    }
    LONG GetEntryCount() override { return LONG(entries.size()); }
    // Returns a counted reference that the caller has to release, or null for an index outside the
    // chain.
    IKwChainDlgEntry* GetEntry(LONG i) override {
        if (i < 0 || i >= LONG(entries.size())) return nullptr;
        entries[size_t(i)]->AddRef();
        return entries[size_t(i)];
    }
    // Takes the index as valid and does no range check, unlike GetEntry.
    CLSID GetEntryClassId(LONG i) override { return entries[size_t(i)]->clsid; }
    // The reference the new entry is born with belongs to the vector. A second one is added only
    // for a caller who passes out, so the count is 2 with out and 1 without. The limit from
    // GetMaxFilters is not enforced here; keeping to it is left to the dialogs.
    HRESULT AddFilter(REFCLSID clsid, LPCWSTR n, IKwChainDlgEntry** out) override {
        std::string text;
        for (; *n; ++n) text += char(*n);
        auto* e = new FakeEntry(clsid, text, 1);
        entries.push_back(e);
        if (out) {
            e->AddRef();
            *out = e;
        }
        return S_OK;
    }
    // Finds the entry by pointer, so two plug-ins of the same class stay distinct. Only the
    // chain's own reference is dropped: a caller who still holds one can go on using the entry.
    HRESULT RemoveFilter(IKwChainDlgEntry* entry) override {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i] != entry) continue;
            entries[i]->Release();
            entries.erase(entries.begin() + std::ptrdiff_t(i));
            return S_OK;
        }
        return E_INVALIDARG;
    }
    // Exchanges the entry with the one offset places away, which equals a move for the offsets -1
    // and 1. In {A, B, C}, moving C by -1 has i = 2 and to = 1 and gives {A, C, B}. A target
    // outside the chain never matches, so the loop runs out and the order stays as it was.
    HRESULT MoveFilter(IKwChainDlgEntry* entry, LONG offset) override {
        for (size_t i = 0; i < entries.size(); ++i) {
            const LONG to = LONG(i) + offset;
            if (entries[i] != entry || to < 0 || to >= LONG(entries.size())) continue;
            std::swap(entries[i], entries[size_t(to)]);
            return S_OK;
        }
        return E_FAIL;
    }
    // Returns 1, a success code that is not S_OK, and changes nothing. A dialog that wants another
    // plug-in in this chain can get it there only through RemoveFilter and AddFilter.
    HRESULT ReplaceFilter(IKwChainDlgEntry*, REFCLSID, LPCWSTR) override { return 1; }
    HRESULT GetPresetCount(LONG* count) override {
        *count = 2;
        return S_OK;
    }
    HRESULT GetPresetName(LONG index, LPWSTR out, LONG capacity) override {
        CopyWide(index == 0 ? u"Clean" : u"Dirty", out, capacity);
        return S_OK;
    }
    LONG GetCurrentPreset() override { return chainPreset; }
    HRESULT SelectPreset(LONG index) override {
        chainPreset = index;
        return S_OK;
    }
    BOOL IsDialogOpen() override { return dialogOpen; }
    void SetDialogOpen(BOOL open) override { dialogOpen = open; }
    // Counted and not just flagged, so that a second notice for the same closing would show.
    void NotifyDialogClosed() override { ++closedNotices; }

    // Each pointer stands for one reference, released by the destructor. Tests may push a new
    // FakeEntry directly, since its first reference then becomes the chain's.
    std::vector<FakeEntry*> entries;
    std::string name = "My Chain";
    BOOL connected = FALSE;
    LONG maxFilters = 32;
    LONG bypassAll = 0;
    LONG chainPreset = -1;
    BOOL dialogOpen = FALSE;
    int closedNotices = 0;
};

// Class ids that differ only in the last byte. Numbers 1 to 3 are the plug-ins SetUp puts in the
// cache.
CLSID Plug(int n) {
    return CLSID{0x7E57F500, 0, 0, {0, 0, 0, 0, 0, 0, 0, BYTE(n)}};
}

// Creates the folder on each call, which does no harm when it exists already, so each screenshot
// can be saved without depending on an earlier one.
std::string OutputDir() {
    std::filesystem::create_directories(KW_TEST_OUTPUT_DIR);
    return KW_TEST_OUTPUT_DIR;
}

// Gives the dialogs a language, COM and a known plug-in list, then drives them the way a user
// would: the helpers look up where a control is on the screen, inject mouse or key events there
// and pump messages until the dialog has reacted. Tests then check the chain, the controls or
// both.
class ChainDialogs : public ListTestFixture {
protected:
    void SetUp() override {
        ListTestFixture::SetUp();
        CoInitialize(nullptr);
        ASSERT_EQ(KwLang_Open(&lang_, GetModuleHandleA(nullptr), 0, 0), S_OK);
        kwf::SetKernelLang(lang_);
        TestFx_Register(kFxGain, "gain");
        // A cache that answers alone: three plug-ins, every flag determined.
        tKWPLUGIN_LIST_NODE nodes[3] = {};
        // Unsorted and in mixed case on purpose. The editor is expected to list "bass Booster",
        // "Echo", "Vantorel Chorus", which is the order without regard to case; by character code
        // the lower-case "b" would come last.
        const char* names[] = {"Vantorel Chorus", "bass Booster", "Echo"};
        for (int i = 0; i < 3; ++i) {
            // The nodes form a linked list on the stack, ended by a null in the third one, so the
            // cache has to be written before SetUp returns.
            nodes[i].next = i < 2 ? &nodes[i + 1] : nullptr;
            nodes[i].type = KWPLUGIN_TYPE_AUDIOFX;
            nodes[i].flags = KWPLUGIN_F_VALID;
            nodes[i].clsid = Plug(i + 1);
            KwPlugIn_CopyName(nodes[i].name, names[i]);
        }
        // The checksums are taken after the gain effect was registered, so anything the
        // registration changed under these two keys is already counted in them.
        ASSERT_TRUE(KwPlugIn_WriteCache(nodes, KwPlugIn_KeyChecksum(KWPLUGIN_AM1_ROOT),
                                        KwPlugIn_KeyChecksum(KWPLUGIN_DX5_ROOT), TRUE, TRUE));
    }
    void TearDown() override {
        // The kernel's language is cleared before the handle is closed, so that it is never left
        // pointing at a closed one.
        kwf::SetKernelLang(nullptr);
        KwLang_Close(lang_);
        CoUninitialize();
    }

    // Shows the dialog and pumps messages so that it is on screen before the first click is aimed
    // at it. The check is an EXPECT because ASSERT cannot be used in a function that returns a
    // value; callers see a null result themselves.
    HWND Open(UINT id, DLGPROC proc, LPARAM param) {
        HWND dialog = KwCreateDialogParam(lang_, MAKEINTRESOURCEA(id), nullptr, proc, param);
        EXPECT_NE(dialog, nullptr);
        ShowWindow(dialog, SW_SHOW);
        kwtest::PumpMessages();
        return dialog;
    }

    // The clock of the injected input, in milliseconds. The helpers only ever move it forward, so
    // no event is stamped earlier than the one before it.
    DWORD time_ = 1000;
    // Takes screen coordinates. From 1000 the move comes at 1050, the press at 1060, the release
    // at 1070, and the clock ends at 1670. The next press is then at 1730, which is 670 after the
    // last one and beyond the usual double-click time of 500.
    void ClickAt(int x, int y) {
        kwplat::WinInjectMouseMove(x, y, time_ += 50);
        kwplat::WinInjectMouseButton(0, true, x, y, time_ += 10);
        kwplat::WinInjectMouseButton(0, false, x, y, time_ += 10);
        kwtest::PumpMessages();
        time_ += 600;  // never a double click
    }
    // Aims at the middle of the control whether or not it is enabled, so the dialog's own state
    // decides if the click has an effect.
    void Click(HWND dialog, int id) {
        RECT r{};
        GetWindowRect(GetDlgItem(dialog, id), &r);
        ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    void ClickItem(HWND dialog, int id, int index) {
        HWND list = GetDlgItem(dialog, id);
        RECT r{};
        // The rectangle comes in the list's client coordinates and is turned into screen
        // coordinates below. A failed ASSERT leaves only this helper, and the test goes on without
        // the click.
        ASSERT_NE(SendMessageA(list, LB_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&r)), LB_ERR);
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(list, &p);
        ClickAt(p.x, p.y);
    }
    void ClickTab(HWND tabs, int index) {
        RECT r{};
        // Failure is reported as FALSE here, where the list box message in ClickItem returns
        // LB_ERR.
        ASSERT_TRUE(SendMessageA(tabs, TCM_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&r)));
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(tabs, &p);
        ClickAt(p.x, p.y);
    }
    // Moves a drop-down list's selection one item down with the keyboard.
    void ComboDown(HWND dialog, int id) {
        // Injected keys go to the window with the focus, so the focus is set first.
        SetFocus(GetDlgItem(dialog, id));
        kwplat::WinInjectKey(VK_DOWN, true, time_ += 10);
        kwplat::WinInjectKey(VK_DOWN, false, time_ += 10);
        kwtest::PumpMessages();
    }

    static std::vector<std::string> ListItems(HWND dialog, int id) {
        std::vector<std::string> out;
        const LRESULT n = SendDlgItemMessageA(dialog, id, LB_GETCOUNT, 0, 0);
        // A count of LB_ERR is -1, so the loop does not run and the result is an empty list.
        for (LRESULT i = 0; i < n; ++i) {
            char text[256] = {};
            SendDlgItemMessageA(dialog, id, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
            out.push_back(text);
        }
        return out;
    }
    static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)); }
    // Reads the names from the chain and not from the dialog, so that the two can be compared.
    static std::vector<std::string> Chain(FakeChain& chain) {
        std::vector<std::string> out;
        for (FakeEntry* e : chain.entries) out.push_back(e->name);
        return out;
    }

    HKWLANG lang_ = nullptr;
};

TEST_F(ChainDialogs, TheEditorAddsRemovesReordersAndChoosesPresetsOnTheChainAtOnce) {
    FakeChain chain;
    HWND dialog = Open(KWDLG_CHAINEDIT, ChainEdit_DlgProc, reinterpret_cast<LPARAM>(&chain));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ListItems(dialog, KWIDC_AVAILABLE), (std::vector<std::string>{"bass Booster", "Echo", "Vantorel Chorus"}));
    EXPECT_TRUE(ListItems(dialog, KWIDC_CHAIN).empty());
    EXPECT_FALSE(Enabled(dialog, KWIDC_REMOVE));

    // Add two plug-ins: each is added to the chain at once and names it.
    ClickItem(dialog, KWIDC_AVAILABLE, 1);
    // The indexes are those of the sorted list checked above: 1 is "Echo", 2 "Vantorel Chorus", 0
    // "bass Booster". Adding takes nothing out of that list, so they hold for all three clicks,
    // and the chain ends up in click order.
    Click(dialog, KWIDC_ADD);
    EXPECT_EQ(chain.name, "Echo");
    ClickItem(dialog, KWIDC_AVAILABLE, 2);
    Click(dialog, KWIDC_ADD);
    ClickItem(dialog, KWIDC_AVAILABLE, 0);
    Click(dialog, KWIDC_ADD);
    EXPECT_EQ(Chain(chain), (std::vector<std::string>{"Echo", "Vantorel Chorus", "bass Booster"}));
    EXPECT_EQ(ListItems(dialog, KWIDC_CHAIN), Chain(chain));
    EXPECT_EQ(SendDlgItemMessageA(dialog, KWIDC_CHAIN, LB_GETCURSEL, 0, 0), 2);
    // The last one is selected: down is not offered, up is; its preset was applied again.
    EXPECT_FALSE(Enabled(dialog, KWIDC_MOVEDOWN));
    EXPECT_TRUE(Enabled(dialog, KWIDC_MOVEUP));
    // A new entry starts at -1, so 0 shows that the dialog selected the preset itself.
    EXPECT_EQ(chain.entries[2]->preset, 0);
    kwtest::SaveWindowPng(dialog, OutputDir() + "/chain_editor.png");

    // Reorder: up moves the selected plug-in one place towards the start.
    Click(dialog, KWIDC_MOVEUP);
    EXPECT_EQ(Chain(chain), (std::vector<std::string>{"Echo", "bass Booster", "Vantorel Chorus"}));
    // The selection moves along from 2 to 1 with the plug-in. It must follow the plug-in and not
    // the position, or a second click would move a different one.
    EXPECT_EQ(SendDlgItemMessageA(dialog, KWIDC_CHAIN, LB_GETCURSEL, 0, 0), 1);
    ClickItem(dialog, KWIDC_CHAIN, 0);
    EXPECT_FALSE(Enabled(dialog, KWIDC_MOVEUP));
    // "Echo" goes from 0 to 1 and stays selected, which the preset and remove steps below rely on.
    Click(dialog, KWIDC_MOVEDOWN);
    EXPECT_EQ(Chain(chain), (std::vector<std::string>{"bass Booster", "Echo", "Vantorel Chorus"}));

    // Presets of the selected plug-in.
    ComboDown(dialog, KWIDC_PRESETS);
    // Taken without a reference, so it must not be used after the remove below.
    FakeEntry* echo = chain.entries[1];
    EXPECT_EQ(echo->preset, 1);

    // Remove the selected plug-in; the first one is selected after.
    Click(dialog, KWIDC_REMOVE);
    EXPECT_EQ(Chain(chain), (std::vector<std::string>{"bass Booster", "Vantorel Chorus"}));
    EXPECT_EQ(SendDlgItemMessageA(dialog, KWIDC_CHAIN, LB_GETCURSEL, 0, 0), 0);

    // OK writes the name box back.
    SetDlgItemTextA(dialog, KWIDC_CHAINNAME, "Vocal Chain");
    Click(dialog, IDOK);
    EXPECT_EQ(chain.name, "Vocal Chain");
    // The items' references went back with the dialog.
    for (FakeEntry* e : chain.entries) EXPECT_EQ(e->refs, 1) << e->name;
    DestroyWindow(dialog);
}

TEST_F(ChainDialogs, TheEditorOffersNothingButCancelWhenConnectedOrWithoutPlugIns) {
    FakeChain chain;
    chain.connected = TRUE;
    // With one plug-in in the chain, the disabled controls cannot be explained by an empty chain.
    // The null result pointer leaves the chain as the only owner.
    chain.AddFilter(Plug(1), u"Vantorel Chorus", nullptr);
    HWND dialog = Open(KWDLG_CHAINEDIT, ChainEdit_DlgProc, reinterpret_cast<LPARAM>(&chain));
    for (int id : {KWIDC_AVAILABLE, KWIDC_CHAIN, KWIDC_ADD, KWIDC_REMOVE, KWIDC_PRESETS, KWIDC_CHAINNAME, KWIDC_MOVEUP,
                   KWIDC_MOVEDOWN})
        EXPECT_FALSE(Enabled(dialog, id)) << id;
    // OK stays available for a connected chain; it is disabled only in the second case below,
    // where there is no plug-in to choose from.
    EXPECT_TRUE(Enabled(dialog, IDOK));
    EXPECT_TRUE(Enabled(dialog, IDCANCEL));
    Click(dialog, IDCANCEL);
    DestroyWindow(dialog);

    KwRegDeleteKey(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY);  // no plug-in at all
    // With the cache deleted the list would have to be built anew, and a host path that names no
    // program keeps that from finding anything.
    KwPlugIn_SetProbeHost("/nonexistent/RunDLL32", 0);
    FakeChain empty;
    dialog = Open(KWDLG_CHAINEDIT, ChainEdit_DlgProc, reinterpret_cast<LPARAM>(&empty));
    for (int id : {IDOK, KWIDC_AVAILABLE, KWIDC_CHAIN, KWIDC_CHAINNAME, KWIDC_ADD, KWIDC_REMOVE, KWIDC_PRESETS})
        EXPECT_FALSE(Enabled(dialog, id)) << id;
    EXPECT_TRUE(Enabled(dialog, IDCANCEL));
    Click(dialog, IDCANCEL);
    DestroyWindow(dialog);
    // The setting belongs to the process and not to the dialog, so it is put back for the tests
    // that follow.
    KwPlugIn_SetProbeHost(nullptr, 0);
}

TEST_F(ChainDialogs, TheChooserReplacesTheOnePlugInAndNamesTheChain) {
    FakeChain chain;
    chain.maxFilters = 1;
    HWND dialog = Open(KWDLG_PLUGINCHOOSE, PlugInChoose_DlgProc, reinterpret_cast<LPARAM>(&chain));
    char text[64] = {};
    GetDlgItemTextA(dialog, KWIDC_AVAILABLE, text, sizeof text);
    // An empty chain is shown by the entry "No Name", which stands before the plug-ins, so the
    // first step down reaches "bass Booster".
    EXPECT_STREQ(text, "No Name");
    EXPECT_FALSE(Enabled(dialog, KWIDC_PRESETS));

    ComboDown(dialog, KWIDC_AVAILABLE);  // "bass Booster"
    ASSERT_EQ(Chain(chain), std::vector<std::string>{"bass Booster"});
    EXPECT_EQ(chain.name, "bass Booster");
    ComboDown(dialog, KWIDC_AVAILABLE);  // "Echo" takes its place
    ASSERT_EQ(Chain(chain), std::vector<std::string>{"Echo"});
    EXPECT_TRUE(Enabled(dialog, KWIDC_PRESETS));
    // A preset above 0 names the chain after the preset, preset 0 after the plug-in.
    ComboDown(dialog, KWIDC_PRESETS);
    EXPECT_EQ(chain.entries[0]->preset, 1);
    EXPECT_EQ(chain.name, "Wide");
    GetDlgItemTextA(dialog, KWIDC_CHAINNAME, text, sizeof text);
    EXPECT_STREQ(text, "Wide");
    kwtest::SaveWindowPng(dialog, OutputDir() + "/plugin_chooser.png");
    Click(dialog, IDCANCEL);
    EXPECT_EQ(chain.name, "Wide");  // the chain's changes stay
    DestroyWindow(dialog);
}

TEST_F(ChainDialogs, EditChainRefusesWhileThePropertiesDialogIsOpenAndRunsModalOtherwise) {
    FakeChain chain;
    chain.dialogOpen = TRUE;
    // Refused with 1 before any window opens. No timer is set yet, so a modal loop started here
    // would never end.
    EXPECT_EQ(KwChainDlg_EditChain(&chain, nullptr, nullptr), 1);
    chain.dialogOpen = FALSE;
    // A timer cancels the modal editor from inside its loop.
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        if (HWND active = GetActiveWindow()) PostMessageA(active, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(KwChainDlg_EditChain(&chain, nullptr, nullptr), S_OK);
}

TEST_F(ChainDialogs, ThePropertiesDialogShowsPagesPresetsAndBypassAndTellsTheOwnerWhenItCloses) {
    FakeChain chain;
    // One, three and no pages: the three cases the page area has to handle. The entries' first
    // references pass to the chain.
    chain.entries.push_back(new FakeEntry(Plug(1), "Vantorel Chorus", 1));
    chain.entries.push_back(new FakeEntry(Plug(2), "Echo", 3));
    chain.entries.push_back(new FakeEntry(Plug(3), "No Pages", 0));
    HWND dialog = nullptr;
    ASSERT_EQ(KwChainDlg_ShowChainDialog(&chain, 1, nullptr, &dialog), S_OK);
    ASSERT_NE(dialog, nullptr);
    kwtest::PumpMessages();
    EXPECT_TRUE(chain.dialogOpen);
    char text[64] = {};
    GetWindowTextA(dialog, text, sizeof text);
    EXPECT_STREQ(text, "My Chain");
    GetDlgItemTextA(dialog, IDOK, text, sizeof text);
    // Changes take effect at once, so there is nothing to cancel: OK is labelled "Close" and the
    // Cancel button is hidden.
    EXPECT_STREQ(text, "Close");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDCANCEL)));
    HWND tabs = GetDlgItem(dialog, KWIDC_PLUGINTABS);
    EXPECT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
    // The first plug-in's single page is made and active; the chain's current preset applied.
    EXPECT_NE(chain.entries[0]->pages[0].page, nullptr);
    EXPECT_TRUE(chain.entries[0]->pages[0].active);
    // The chain started at -1, so the dialog has selected preset 0 on opening.
    EXPECT_EQ(chain.chainPreset, 0);
    kwtest::SaveWindowPng(dialog, OutputDir() + "/chain_properties.png");

    // Bypass of the current plug-in, and bypass-all.
    Click(dialog, KWIDC_BYPASS);
    // The click reaches the plug-in at once, without waiting for the dialog to be closed.
    EXPECT_EQ(chain.entries[0]->bypass, 1);
    EXPECT_EQ(IsDlgButtonChecked(dialog, KWIDC_BYPASS), BST_CHECKED);
    Click(dialog, KWIDC_BYPASSALL);
    EXPECT_EQ(chain.bypassAll, 1);
    EXPECT_EQ(IsDlgButtonChecked(dialog, KWIDC_BYPASSALL), BST_CHECKED);

    // The plug-in's presets, and the chain's.
    ComboDown(dialog, KWIDC_PLUGINPRESETS);
    EXPECT_EQ(chain.entries[0]->preset, 1);
    ComboDown(dialog, KWIDC_CHAINPRESETS);
    EXPECT_EQ(chain.chainPreset, 1);

    // The second plug-in has three pages: page tabs appear, the first page replaces the old one.
    ClickTab(tabs, 1);
    EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 1);
    // The page pointer of the plug-in that was left is null again, so one page at a time is alive
    // and no stale window is kept in the table.
    EXPECT_EQ(chain.entries[0]->pages[0].page, nullptr);
    FakeEntry* echo = chain.entries[1];
    // The page tabs are a child of the plug-in tabs and not of the dialog, so they are looked up
    // there.
    HWND pageTabs = GetDlgItem(tabs, KWIDC_PAGETABS);
    ASSERT_NE(pageTabs, nullptr);
    EXPECT_EQ(SendMessageA(pageTabs, TCM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_NE(echo->pages[0].page, nullptr);
    kwtest::SaveWindowPng(dialog, OutputDir() + "/chain_properties_pages.png");

    // Another page tab swaps the page.
    ClickTab(pageTabs, 2);
    EXPECT_EQ(echo->pages[0].page, nullptr);
    EXPECT_NE(echo->pages[2].page, nullptr);

    // The third plug-in has no page: leaving it and coming back touches no page.
    ClickTab(tabs, 2);
    EXPECT_EQ(echo->pages[2].page, nullptr);
    // The same tab control is emptied and kept, which is why pageTabs can still be asked.
    EXPECT_EQ(SendMessageA(pageTabs, TCM_GETITEMCOUNT, 0, 0), 0);
    ClickTab(tabs, 0);
    ClickTab(tabs, 2);

    // No screen saver while it is open.
    EXPECT_EQ(ChainProps_DlgProc(dialog, WM_SYSCOMMAND, 0xF140, 0), 1);
    EXPECT_EQ(ChainProps_DlgProc(dialog, WM_SYSCOMMAND, SC_MOVE, 0), 0);

    Click(dialog, IDOK);
    EXPECT_FALSE(IsWindow(dialog));
    // Exactly one notice, and the open flag is cleared too, since the editor refuses to start
    // while it is set.
    EXPECT_EQ(chain.closedNotices, 1);
    EXPECT_FALSE(chain.dialogOpen);
    for (FakeEntry* e : chain.entries) EXPECT_EQ(e->refs, 1) << e->name;
}

TEST_F(ChainDialogs, AModelessPropertiesDialogDestroyedWithoutOkStillTearsDownOnce) {
    FakeChain chain;
    EXPECT_EQ(KwChainDlg_ShowChainDialog(&chain, 1, nullptr, nullptr), 1);  // empty chain
    chain.entries.push_back(new FakeEntry(Plug(1), "Vantorel Chorus", 1));
    HWND dialog = nullptr;
    ASSERT_EQ(KwChainDlg_ShowChainDialog(&chain, 1, nullptr, &dialog), S_OK);
    // No button is pressed, so the teardown has to hang on the window's destruction. It must still
    // release the page and the entries and send the notice once, as closing with OK does.
    DestroyWindow(dialog);
    EXPECT_EQ(chain.closedNotices, 1);
    EXPECT_EQ(chain.entries[0]->pages[0].page, nullptr);
    EXPECT_EQ(chain.entries[0]->refs, 1);
}


// The dialogs on a real graph: the editor's add and remove, the properties dialog's bypass and
// its closing notice reach the graph object and its plug-ins' wrappers.
class ChainDialogsOnAGraph : public ChainDialogs {
protected:
    void SetUp() override {
        ChainDialogs::SetUp();
        tKWPLUGIN_LIST_NODE gain{};
        gain.type = KWPLUGIN_TYPE_AUDIOFX;
        gain.flags = KWPLUGIN_F_VALID;
        gain.clsid = TestFx_ClassId(kFxGain);
        KwPlugIn_CopyName(gain.name, "Test Gain");
        ASSERT_TRUE(KwPlugIn_WriteCache(&gain, KwPlugIn_KeyChecksum(KWPLUGIN_AM1_ROOT),
                                        KwPlugIn_KeyChecksum(KWPLUGIN_DX5_ROOT), TRUE, TRUE));
        ASSERT_EQ(KwAudio_CreateGraphObject(&graph_), S_OK);
        // The fixture passes itself as the context, which Notified casts back to reach notes_.
        ASSERT_EQ(graph_->Init(0, &ChainDialogsOnAGraph::Notified, this), S_OK);
        const WAVEFORMATEX format = TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 2);
        ASSERT_EQ(graph_->SetFormat(&format, FALSE), S_OK);
    }
    void TearDown() override {
        if (graph_) {
            // A result of 0 means nobody else holds the graph, so a reference leaked by a dialog
            // or a test fails here. The graph has to go before the base TearDown closes COM; the
            // null check covers a SetUp that stopped early.
            EXPECT_EQ(graph_->Release(), 0u);
        }
        ChainDialogs::TearDown();
    }
    static HRESULT Notified(IKWGraphBuilder*, DWORD code, void* context, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) {
        static_cast<ChainDialogsOnAGraph*>(context)->notes_.push_back(code);
        return S_OK;
    }
    IKwChainDlgGraph* View() { return static_cast<CKwGraphBuilder*>(graph_)->DialogView(); }
    LONG Count() {
        // Starts at -1 so that a failed call cannot be taken for an empty chain.
        LONG n = -1;
        EXPECT_EQ(graph_->GetProperty(KWGRAPHPROP_FILTERCOUNT, &n), S_OK);
        return n;
    }
    // Returns the first wrapper with a reference the caller must release, or null when the chain
    // is empty.
    IKWFilterWrapper* First() {
        IKwEnumFilterWrappers* e = nullptr;
        EXPECT_EQ(graph_->EnumFilters(&e), S_OK);
        IKWFilterWrapper* w = nullptr;
        ULONG got = 0;
        if (e) e->Next(1, &w, &got);
        if (e) e->Release();
        return w;
    }

    IKWGraphBuilder* graph_ = nullptr;
    std::vector<DWORD> notes_;
};

TEST_F(ChainDialogsOnAGraph, TheEditorAddsAndRemovesPlugInsOfTheGraph) {
    HWND dialog = Open(KWDLG_CHAINEDIT, ChainEdit_DlgProc, reinterpret_cast<LPARAM>(View()));
    ASSERT_NE(dialog, nullptr);
    const std::vector<std::string> available = ListItems(dialog, KWIDC_AVAILABLE);
    const auto at = std::find(available.begin(), available.end(), "Test Gain");
    ASSERT_NE(at, available.end());
    ClickItem(dialog, KWIDC_AVAILABLE, int(at - available.begin()));
    Click(dialog, KWIDC_ADD);
    // The selection in the available list stays, so the second click adds the same plug-in again
    // as a separate entry.
    Click(dialog, KWIDC_ADD);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(ListItems(dialog, KWIDC_CHAIN), (std::vector<std::string>{"Test Gain", "Test Gain"}));
    WCHAR name[KWGRAPH_NAME_SIZE] = {};
    graph_->GetName(name);
    EXPECT_EQ(std::u16string(name), u"Test Gain");
    // This reference keeps the wrapper alive past its removal, so that it can still be asked
    // below.
    IKWFilterWrapper* first = First();
    ASSERT_NE(first, nullptr);
    // The plug-in added last may be the selected one, so the first is picked explicitly to make
    // sure that the wrapper held above is the one removed.
    ClickItem(dialog, KWIDC_CHAIN, 0);
    Click(dialog, KWIDC_REMOVE);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(ListItems(dialog, KWIDC_CHAIN), (std::vector<std::string>{"Test Gain"}));
    // The removed plug-in's wrapper is cut off from the graph, the other one is still there.
    EXPECT_EQ(first->GetBypass(), E_UNEXPECTED);
    first->Release();
    Click(dialog, IDOK);
    DestroyWindow(dialog);
    IKWFilterWrapper* left = First();
    ASSERT_NE(left, nullptr);
    // S_FALSE is the normal answer for a plug-in that is not bypassed, so this one is still
    // attached to the graph.
    EXPECT_EQ(left->GetBypass(), S_FALSE);
    left->Release();
}

TEST_F(ChainDialogsOnAGraph, ThePropertiesDialogBypassesAPlugInAndTellsTheClientWhenItCloses) {
    // A value no real window would have: it is still there after the refused call, which shows
    // that the result is left alone for an empty chain.
    HWND dialog = reinterpret_cast<HWND>(1);
    EXPECT_EQ(graph_->ShowChainDialog(1, nullptr, &dialog), S_FALSE);  // empty chain
    EXPECT_EQ(dialog, reinterpret_cast<HWND>(1));
    IKWFilterWrapper* gain = nullptr;
    ASSERT_EQ(graph_->AddFilter(TestFx_ClassId(kFxGain), u"Test Gain", &gain), S_OK);
    ASSERT_EQ(graph_->ShowChainDialog(1, nullptr, &dialog), S_OK);
    ASSERT_NE(dialog, nullptr);
    kwtest::PumpMessages();
    // The editor waits while the properties dialog is open.
    IKWFilterWrapper* chosen = reinterpret_cast<IKWFilterWrapper*>(1);
    EXPECT_EQ(graph_->EditChain(nullptr, &chosen, 0), S_FALSE);
    EXPECT_EQ(chosen, nullptr);

    Click(dialog, KWIDC_BYPASS);
    // GetBypass answers S_OK for bypassed and S_FALSE for not bypassed, so testing it with
    // SUCCEEDED would not tell the two apart.
    EXPECT_EQ(gain->GetBypass(), S_OK);
    Click(dialog, KWIDC_BYPASSALL);
    LONG all = 0;
    EXPECT_EQ(graph_->GetProperty(KWGRAPHPROP_BYPASSALL, &all), S_OK);
    EXPECT_EQ(all, 1);
    // Still none while the dialog is open, so the single notice counted after OK comes from the
    // closing.
    EXPECT_EQ(std::count(notes_.begin(), notes_.end(), KWGRAPHNOTIFY_DIALOGCLOSED), 0);
    Click(dialog, IDOK);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(std::count(notes_.begin(), notes_.end(), KWGRAPHNOTIFY_DIALOGCLOSED), 1);
    gain->Release();
}

TEST_F(ChainDialogsOnAGraph, EditChainGivesTheChoosersPlugInOfAOnePlugInChain) {
    LONG one = 1;
    // A limit of one plug-in makes EditChain bring up the chooser in place of the chain editor.
    ASSERT_EQ(graph_->SetProperty(KWGRAPHPROP_MAXFILTERS, &one), S_OK);
    ASSERT_EQ(graph_->AddFilter(TestFx_ClassId(kFxGain), u"Test Gain", nullptr), S_OK);
    IKWFilterWrapper* first = First();
    ASSERT_NE(first, nullptr);
    // Has to be called before each modal call, because the timer removes itself when it fires and
    // the next loop would wait forever.
    const auto cancelSoon = [] {
        SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            if (HWND active = GetActiveWindow()) PostMessageA(active, WM_COMMAND, IDCANCEL, 0);
        });
    };
    cancelSoon();
    IKWFilterWrapper* chosen = nullptr;
    EXPECT_EQ(graph_->EditChain(nullptr, &chosen, 0), S_OK);
    // Cancelling still reports the plug-in that is in the chain, as the same wrapper object and
    // with a reference of its own to release.
    EXPECT_EQ(chosen, first);
    if (chosen) chosen->Release();
    first->Release();
    // Without a place for the plug-in the call has nothing to report.
    cancelSoon();
    EXPECT_EQ(graph_->EditChain(nullptr, nullptr, 0), S_FALSE);
}

}  // namespace
