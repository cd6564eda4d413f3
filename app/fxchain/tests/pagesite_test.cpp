// The FX chain window's page area on the headless window system, with plug-ins that offer one
// page, two pages of different sizes, none, or fault while listing them: which tabs show, the
// sizes the host takes and the page is moved to, the site's count, a page that keeps the site
// past the area's end, and how a floating window follows the page.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/fxchain/pagesite.h"
#include "app/fxchain/tests/pagewrapper.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/comobject.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

using kwplat::WinInjectKey;

// A page that records where it is moved and keeps the site it is given; with `keepSite` it
// does not let go of the site when told to (as some plug-ins do).
class FakePage : public KwComObject<IPropertyPage> {
public:
    explicit FakePage(bool keepSite) : keepSite_(keepSite) {}
    ~FakePage() override {
        if (site) site->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* s) override {
        if (!s && keepSite_) return S_OK;
        if (s) s->AddRef();
        if (site) site->Release();
        site = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rc, BOOL) override {
        activatedIn = parent;
        activated = *rc;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG, IUnknown**) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Show(UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rc) override {
        moves.push_back(*rc);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    // Answers help itself (as a page with its own help does), noting the folder it was given.
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR folder) override {
        helpFolders.emplace_back(folder ? reinterpret_cast<const char16_t*>(folder) : u"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    IPropertyPageSite* site = nullptr;
    HWND activatedIn = nullptr;
    RECT activated{};
    std::vector<RECT> moves;
    std::vector<std::u16string> helpFolders;

private:
    bool keepSite_;
};

// The pages made by the area, in order (one reference held here).
std::vector<FakePage*> g_pages;
bool g_keepSite = false;

HRESULT CreateFakePage(REFCLSID, IPropertyPage** out) {
    auto* page = new FakePage(g_keepSite);
    page->AddRef();
    g_pages.push_back(page);
    page->AddRef();
    *out = page;
    return S_OK;
}

// A plug-in's wrapper that offers the given pages, or faults when asked.
class FakeWrapper : public PageListWrapper {
public:
    FakeWrapper(std::vector<std::pair<const char16_t*, SIZE>> pages, bool faults = false, CLSID clsid = CLSID{})
        : PageListWrapper(faults) {
        for (auto& [title, size] : pages) AddPage(title, size, clsid);
    }
};

HWND MakeHost() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "FxPageTestHost";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "FxPageTestHost", "", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600, 400, nullptr,
                           nullptr, nullptr, nullptr);
}

std::vector<std::string> g_reports;
void Report(const char* context) {
    g_reports.emplace_back(context);
}

class PageArea : public ::testing::Test {
protected:
    HWND parent = nullptr;
    FxPageArea area;
    void SetUp() override {
        KwControls_Initialize(nullptr);
        parent = MakeHost();
        ASSERT_NE(parent, nullptr);
        area.createPage = CreateFakePage;
        ASSERT_EQ(FxPage_CreateArea(&area, parent), S_OK);
        FxPage_SetCrashReporter(Report);
        g_reports.clear();
        g_keepSite = false;
    }
    void TearDown() override {
        FxPage_DestroyArea(&area);
        FxPage_SetCrashReporter(nullptr);
        DestroyWindow(parent);
        for (FakePage* p : g_pages) p->Release();
        g_pages.clear();
    }
    // The window's order on a change of plug-in: list, lay out, show page 0, lay out again.
    void Show(IKWFilterWrapper* w, const RECT& content) {
        FxPage_Release(&area);
        FxPage_ListPages(&area, w);
        FxPage_LayoutArea(&area, content);
        FxPage_Activate(&area, 0);
        FxPage_LayoutArea(&area, content);
    }
    static SIZE SizeOf(HWND w) {
        RECT rc;
        GetWindowRect(w, &rc);
        return SIZE{rc.right - rc.left, rc.bottom - rc.top};
    }
};

TEST_F(PageArea, OnePageShowsNoTabsAndTwoTakeTheLargestOfEachSize) {
    FakeWrapper gain({{u"Gain", SIZE{240, 120}}});
    area.floating = TRUE;
    Show(&gain, RECT{7, 40, 400, 300});
    ASSERT_EQ(area.count, 1);
    EXPECT_TRUE(area.active);
    EXPECT_TRUE(IsWindowVisible(area.host));
    EXPECT_FALSE(IsWindowVisible(area.tabs));
    EXPECT_EQ(g_pages.back()->activatedIn, area.host);

    FakeWrapper chorus({{u"Chorus", SIZE{300, 100}}, {u"Modulation", SIZE{200, 180}}});
    Show(&chorus, RECT{7, 40, 400, 300});
    ASSERT_EQ(area.count, 2);
    EXPECT_EQ(area.largestWidth, 300);
    EXPECT_EQ(area.largestHeight, 180);
    EXPECT_EQ(SizeOf(area.host).cx, 300);
    EXPECT_EQ(SizeOf(area.host).cy, 180);
    EXPECT_TRUE(IsWindowVisible(area.tabs));
    char text[32] = {};
    SendMessageA(area.tabs, KWTCM_GETITEMTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "Modulation");
    // A host sized beyond the largest page never moves the page larger.
    FakePage* page = g_pages.back();
    SetWindowPos(area.host, nullptr, 0, 0, 500, 90, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_FALSE(page->moves.empty());
    EXPECT_EQ(page->moves.back().right, 300);
    EXPECT_EQ(page->moves.back().bottom, 90);
    // Choosing the second tab swaps the page; an index beyond the list shows none.
    FxPage_Activate(&area, 1);
    EXPECT_NE(g_pages.back(), page);
    EXPECT_EQ(SendMessageA(area.tabs, KWTCM_GETCURSEL, 0, 0), 1);
    FxPage_Activate(&area, 2);
    EXPECT_FALSE(area.active);
    EXPECT_FALSE(IsWindowVisible(area.host));
}

TEST_F(PageArea, ADockedAreaClipsThePageAndAFloatingWindowGrowsToFitIt) {
    FakeWrapper chorus({{u"Chorus", SIZE{300, 100}}, {u"Modulation", SIZE{200, 180}}});
    area.floating = FALSE;
    Show(&chorus, RECT{7, 40, 207, 140});
    EXPECT_EQ(SizeOf(area.host).cx, 200);
    EXPECT_EQ(SizeOf(area.host).cy, 100 - area.tabHeight);
    area.floating = TRUE;
    const SIZE needed = FxPage_LayoutArea(&area, RECT{7, 40, 207, 140});
    EXPECT_EQ(needed.cx, 7 + 300 + 9);
    EXPECT_EQ(needed.cy, 40 + 180 + area.tabHeight);
    // Grows; never shrinks on its own; fits exactly when asked or with Shift held.
    EXPECT_EQ(FxPage_FitClientSize(SIZE{100, 100}, needed, FALSE).cx, needed.cx);
    EXPECT_EQ(FxPage_FitClientSize(SIZE{900, 700}, needed, FALSE).cx, 900);
    EXPECT_EQ(FxPage_FitClientSize(SIZE{900, 700}, needed, TRUE).cy, needed.cy);
    WinInjectKey(VK_SHIFT, true, 0);
    EXPECT_EQ(FxPage_FitClientSize(SIZE{900, 700}, needed, FALSE).cx, needed.cx);
    WinInjectKey(VK_SHIFT, false, 0);
}

TEST_F(PageArea, APlugInWithoutPagesOrFaultingInTheListShowsNone) {
    FakeWrapper none({});
    Show(&none, RECT{7, 40, 400, 300});
    EXPECT_EQ(area.count, 0);
    EXPECT_FALSE(area.active);
    EXPECT_TRUE(g_reports.empty());
    FakeWrapper faulting({{u"Bad", SIZE{100, 100}}}, true);
    Show(&faulting, RECT{7, 40, 400, 300});
    EXPECT_EQ(area.count, 0);
    EXPECT_FALSE(area.active);
    EXPECT_EQ(g_reports, std::vector<std::string>{"FxView"});
}

TEST_F(PageArea, TheSiteCountsNeverBelowZeroAndOutlivesTheAreaForAPageThatKeepsIt) {
    IPropertyPageSite* site = FxPage_GetSite(&area);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->Release(), 0u);  // more releases than references
    EXPECT_EQ(site->Release(), 0u);
    LCID locale = 0;
    EXPECT_EQ(site->GetLocaleID(&locale), S_OK);
    EXPECT_EQ(locale, LCID(0x400));
    IUnknown* container = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(site->GetPageContainer(&container), S_FALSE);
    EXPECT_EQ(container, nullptr);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(site->QueryInterface(IID_IPropertyPage, &other), E_NOINTERFACE);
    EXPECT_EQ(other, reinterpret_cast<void*>(1));

    // A page that keeps the site when told to let go, still alive after the area is gone.
    g_keepSite = true;
    FakeWrapper gain({{u"Gain", SIZE{240, 120}}});
    Show(&gain, RECT{7, 40, 400, 300});
    FakePage* page = g_pages.back();
    ASSERT_EQ(page->site, site);
    FxPage_DestroyArea(&area);
    EXPECT_EQ(page->site->GetLocaleID(&locale), S_OK);  // reaches a live site
    EXPECT_EQ(page->site->TranslateAccelerator(nullptr), S_FALSE);
}

// The help folder comes from the class's "HelpDir", else its server library's folder, else it
// is empty; the page's own help is given that folder.
TEST_F(PageArea, HelpFolderFromTheClassKeyReachesThePage) {
    const CLSID ids[] = {{0x1234, 1, 1, {1}}, {0x1234, 2, 2, {2}}, {0x1234, 3, 3, {3}}};
    const auto keyOf = [](const CLSID& id) {
        WCHAR wide[64];
        char name[64];
        StringFromGUID2(id, wide, 64);
        WideCharToMultiByte(CP_ACP, 0, wide, -1, name, sizeof name, nullptr, nullptr);
        return std::string("CLSID\\") + name;
    };
    const auto set = [&](const CLSID& id, const char* sub, const char* value) {
        const std::string key = keyOf(id) + "\\" + sub;
        ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, value, DWORD(strlen(value) + 1)), ERROR_SUCCESS);
    };
    set(ids[0], "HelpDir", "C:\\Help\\Reverb");
    set(ids[0], "InprocServer32", "C:\\Plug\\reverb.dll");
    set(ids[1], "InprocServer32", "C:\\Plug\\Echo\\echo.dll");
    struct Case {
        CLSID id;
        std::u16string folder;
    } cases[] = {{ids[0], u"C:\\Help\\Reverb"}, {ids[1], u"C:\\Plug\\Echo"}, {ids[2], u""}};
    for (const Case& c : cases) {
        WCHAR buffer[MAX_PATH];
        const int length = FxPage_GetHelpFolder(c.id, buffer, MAX_PATH);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), c.folder);
        EXPECT_EQ(length, int(c.folder.size()));

        FakeWrapper w({{u"Page", SIZE{100, 50}}}, false, c.id);
        Show(&w, RECT{0, 0, 300, 200});
        ASSERT_TRUE(area.page);
        FxPage_ShowHelp(&area, parent);
        ASSERT_EQ(g_pages.back()->helpFolders.size(), 1u);
        EXPECT_EQ(g_pages.back()->helpFolders[0], c.folder);
    }
    // A page index out of range asks nothing.
    area.current = 5;
    FxPage_ShowHelp(&area, parent);
    EXPECT_EQ(g_pages.back()->helpFolders.size(), 1u);
}

}  // namespace
