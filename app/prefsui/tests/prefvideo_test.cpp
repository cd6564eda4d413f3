// The Video page around a video output device's own settings pages: one page shows without
// tabs, two get a tab each that switches the page, and every page is let go when the device
// changes or the sheet closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/prefsui/prefspages.h"
#include "app/prefsui/tests/sheetfixture.h"
#include "app/prefsui/tests/testpage.h"
#include "platform/commctrl.h"
#include "platform/text.h"

using namespace prefstest;

namespace {

// One row of the fake device list that the hooks answer from. The page pointers are borrowed from
// the fixture and hold no reference.
struct Device {
    const char* name;
    const char* classId;
    std::vector<TestPage*> pages;
};
// The hook lambdas capture nothing, so they reach the fixture's list through this pointer. It is
// set for the length of one test.
std::vector<Device>* g_devices = nullptr;

struct VideoDevicePages : SheetFixture {
    TestPage single{SIZE{200, 100}, "Output"};
    TestPage first{SIZE{200, 100}, "Format"}, second{SIZE{200, 100}, "A title longer than thirty-two characters"};
    std::vector<Device> devices;

    void SetUp() override {
        // The base goes first: it clears the apply hooks, and would remove the ones installed
        // below if it ran after them.
        SheetFixture::SetUp();
        // The combo's item 0 is "(None)", so device i sits at item i + 1: Choose(1) takes the
        // one-page device, Choose(2) the two-page one.
        devices = {{"One Page Monitor", "{11111111-0000-0000-0000-000000000001}", {&single}},
                   {"Two Page Monitor", "{11111111-0000-0000-0000-000000000002}", {&first, &second}}};
        g_devices = &devices;
        tKWPREFSAPPLYHOOKS hooks{};
        hooks.videoDeviceCount = [] { return static_cast<UINT>(g_devices->size()); };
        hooks.videoDevice = [](UINT i, PrefsVideoDevice* out) -> BOOL {
            if (i >= g_devices->size()) return FALSE;
            lstrcpynA(out->name, (*g_devices)[i].name, sizeof out->name);
            lstrcpynA(out->classId, (*g_devices)[i].classId, sizeof out->classId);
            return TRUE;
        };
        hooks.videoDevicePageCount = [](UINT d) { return static_cast<UINT>((*g_devices)[d].pages.size()); };
        hooks.videoDevicePage = [](UINT d, UINT i, IPropertyPage** out) -> HRESULT {
            TestPage* p = (*g_devices)[d].pages[i];
            // The caller gets a reference of its own, as COM asks of an out pointer; the count
            // check after the first test's run relies on it.
            p->AddRef();
            *out = p;
            return S_OK;
        };
        Prefs_InstallApplyHooks(&hooks);
    }
    void TearDown() override {
        // The hooks go before the list does, since they follow g_devices without a null check.
        Prefs_InstallApplyHooks(nullptr);
        g_devices = nullptr;
        SheetFixture::TearDown();
    }
};

// CB_SETCURSEL sends no CBN_SELCHANGE, so the page hears of the choice through the WM_COMMAND sent
// by hand.
void Choose(int item) {
    HWND combo = GetDlgItem(Page(), kPrefsIdVideoDevice);
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(kPrefsIdVideoDevice, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}
bool Shown(int id) {
    return IsWindowVisible(GetDlgItem(Page(), id)) != FALSE;
}
TEST_F(VideoDevicePages, OnePageShowsWithoutTabsAndTwoPagesGetATabEach) {
    // Each flag starts as the opposite of what is expected, so a step that did not run fails the
    // test. The steps just record; the checks follow once the sheet has closed.
    bool siteAtOpen = true, siteShown = false, tabsShown = true, pageInSite = false, insetByTwo = false;
    bool twoTabsShown = false, firstShown = false, secondShownAfterTab = false, firstGone = false, noneHides = false;
    std::vector<std::string> titles;
    Run(kPrefsPageVideo,
        {[&] {
             siteAtOpen = Shown(kPrefsIdVideoSite);  // "(None)" chosen: nothing hosted
             Choose(1);
             HWND site = GetDlgItem(Page(), kPrefsIdVideoSite);
             siteShown = Shown(kPrefsIdVideoSite);
             tabsShown = Shown(kPrefsIdVideoTabs);
             pageInSite = single.window && GetParent(single.window) == site && IsWindowVisible(single.window);
             RECT siteRc{}, pageRc{};
             GetClientRect(site, &siteRc);
             if (single.window) GetWindowRect(single.window, &pageRc);
             // The rectangle is taken as two points and goes from screen to site coordinates. In a
             // site of 300 by 150 the page must then span 2, 2 to 298, 148.
             MapWindowPoints(nullptr, site, reinterpret_cast<POINT*>(&pageRc), 2);
             insetByTwo = pageRc.left == 2 && pageRc.top == 2 && pageRc.right == siteRc.right - 2 &&
                          pageRc.bottom == siteRc.bottom - 2;
         },
         [&] {
             Choose(2);
             twoTabsShown = Shown(kPrefsIdVideoTabs);
             titles = Tabs(GetDlgItem(Page(), kPrefsIdVideoTabs));
             // The second page must have no window until its tab is chosen.
             firstShown = first.window && IsWindowVisible(first.window) && !second.window;
             HWND tabs = GetDlgItem(Page(), kPrefsIdVideoTabs);
             // TCM_SETCURSEL sends no notification either, so TCN_SELCHANGE is built by hand.
             SendMessageA(tabs, TCM_SETCURSEL, 1, 0);
             NMHDR n{tabs, kPrefsIdVideoTabs, TCN_SELCHANGE};
             SendMessageA(Page(), WM_NOTIFY, kPrefsIdVideoTabs, reinterpret_cast<LPARAM>(&n));
             secondShownAfterTab = second.window && IsWindowVisible(second.window);
             firstGone = first.window == nullptr;
         },
         [&] {
             Choose(0);
             noneHides = !Shown(kPrefsIdVideoSite) && !Shown(kPrefsIdVideoTabs) && !second.window;
             // Leaves a device page active when Run's last step cancels the sheet, so that closing
             // has something to let go.
             Choose(2);
         }});
    EXPECT_FALSE(siteAtOpen);
    EXPECT_TRUE(siteShown);
    EXPECT_FALSE(tabsShown);  // one page: no tabs
    EXPECT_TRUE(pageInSite);
    EXPECT_TRUE(insetByTwo);
    EXPECT_TRUE(twoTabsShown);
    // Titles are cut to 32 characters.
    EXPECT_EQ(titles, (std::vector<std::string>{"Format", "A title longer than thirty-two c"}));
    EXPECT_TRUE(firstShown);
    EXPECT_TRUE(secondShownAfterTab);
    EXPECT_TRUE(firstGone);
    EXPECT_TRUE(noneHides);
    // Closed with the two-page device chosen: every page deactivated and let go by the host.
    for (TestPage* p : {&single, &first, &second}) {
        EXPECT_EQ(p->window, nullptr);
        EXPECT_EQ(p->site, nullptr);
        // One reference from the page's constructor plus this one makes 2; a reference the host
        // still held would give 3.
        EXPECT_EQ(p->AddRef(), 2u);
        p->Release();
    }
}

// A device page with changes is applied with the sheet; one without is left alone.
TEST_F(VideoDevicePages, TheDevicesPageIsAppliedOnlyWhenItHasChanges) {
    for (bool dirty : {false, true}) {
        single.dirty = dirty;
        single.applies = 0;
        Run(kPrefsPageVideo, {[&] { Choose(1); }, [] { Press(PSBTN_OK); }});
        EXPECT_EQ(single.applies, dirty ? 1 : 0) << dirty;
    }
}

}  // namespace
