// The FX chain window's page area on the headless window system, with plug-ins that offer one
// page, two pages of different sizes, none, or fault while listing them: which tabs show, the
// sizes the host takes and the page is moved to, the site's count, a page that keeps the site
// past the area's end, and how a floating window follows the page.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/fxchain/pagesite.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/comobject.h"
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
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    IPropertyPageSite* site = nullptr;
    HWND activatedIn = nullptr;
    RECT activated{};
    std::vector<RECT> moves;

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
class FakeWrapper : public KwComObject<IKWFilterWrapper> {
public:
    FakeWrapper(std::vector<std::pair<const char16_t*, SIZE>> pages, bool faults = false) : faults_(faults) {
        for (auto& [title, size] : pages) {
            tKWPROPPAGEENTRY e{};
            e.info.cb = sizeof e.info;
            e.info.pszTitle = reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(title));
            e.info.size = size;
            e.index = -1;
            table_.push_back(e);
        }
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWFilterWrapper);
    }
    HRESULT STDMETHODCALLTYPE GetPages(tKWPROPPAGEENTRY** table, LONG* count) override {
        if (faults_) std::raise(SIGSEGV);
        *table = table_.empty() ? nullptr : table_.data();
        *count = LONG(table_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Init(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryFilterInterface(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetValue(DWORD, const DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFilterName(LPWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresetCount(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresetName(LONG, LPWSTR, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SelectPreset(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SavePreset(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeletePreset(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBypass(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBypass() override { return S_FALSE; }

private:
    std::vector<tKWPROPPAGEENTRY> table_;
    bool faults_;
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

}  // namespace
