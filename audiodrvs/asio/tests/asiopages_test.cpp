// The device's pages over the JACK bridge, looked at: the compact page with the server's
// latency and clock, and the "ASIO Configure" sheet whose buffer list holds the server's fixed
// period only. Screenshots go to the test's screenshot folder.
#include "audiodrvs/asio/tests/asiotest.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/prsht.h"
#include "platform/text.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/wintest.h"

namespace {

using namespace asiotest;

// Gives each test a JACK server of its own and a registry in which the bridge is the one driver
// installed. Teardown runs from the inside out: a test's own PlugIn is gone when its body returns,
// then TearDown closes the window and COM, and server_ ends last with the fixture.
class AsioPages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveJackd()) GTEST_SKIP() << "jackd is not installed";
        // Clears leftover drivers and bridge settings first, so that First() in the tests can only
        // find the bridge installed below.
        Uninstall();
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_TRUE(server_.Start()) << server_.Said();
        InstallBridge(server_.Name());
        owner_ = ctltest::MakeParent(640, 400);
    }
    void TearDown() override {
        cdtest::StopScript();
        // TearDown runs even when SetUp stopped early, and then owner_ is still null.
        if (owner_) DestroyWindow(owner_);
        CoUninitialize();
    }
    static std::string Text(HWND dialog, int id) {
        // The zeroed buffer makes the result an empty string when nothing is written to it.
        char text[260] = {};
        GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }
    JackServer server_;
    HWND owner_ = nullptr;
};

// Hosts the page by hand, as a property frame would: objects, site, size, activation, and then the
// same steps undone.
TEST_F(AsioPages, TheCompactPageShowsTheServersLatencyAndClock) {
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(plugIn.Class()->SetProperty(0, 1), S_OK);  // the layout the Audio page asks for
    IPropertyPage* page = nullptr;
    ASSERT_EQ(d->CreateDriverObject(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
    IUnknown* object = d;
    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    ASSERT_EQ(page->SetPageSite(nullptr), S_OK);
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    char title[64] = {};
    // The title arrives as a wide string that the caller must free, so it is copied to a narrow
    // one before CoTaskMemFree.
    WideCharToMultiByte(CP_ACP, 0, info.pszTitle, -1, title, sizeof title, nullptr, nullptr);
    CoTaskMemFree(info.pszTitle);
    EXPECT_STREQ(title, "ASIO Driver");
    EXPECT_GT(info.size.cx, 100);
    RECT rc{0, 0, info.size.cx, info.size.cy};
    ASSERT_EQ(page->Activate(owner_, &rc, FALSE), S_OK);
    page->Show(SW_SHOW);
    ShowWindow(owner_, SW_SHOW);
    kwtest::PumpMessages();
    // The page's dialog is the child window that Activate made under owner_.
    HWND dialog = GetWindow(owner_, GW_CHILD);
    ASSERT_NE(dialog, nullptr);
    // 256 frames at 48000 Hz last 5.33 ms, shown as whole milliseconds.
    EXPECT_EQ(Text(dialog, 1238), "5 ms (256 samples)");
    EXPECT_EQ(Text(dialog, 1591), "JACK Audio Connection Kit  v.1");
    EXPECT_EQ(Text(dialog, 1594), "JACK server: (48.000 kHz)");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1590)));  // Refresh, until the driver asks
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1232)));  // no direct monitoring on JACK
    EXPECT_EQ(d->IsFree(), 0);  // the page holds the device open
    EXPECT_TRUE(kwtest::SaveWindowPng(owner_, kwtest::ScreenshotDir("audiodrvs_asio") + "/asio_compact_page.png"));
    page->Deactivate();
    // Checked before Release, so it is Deactivate that must give the device back.
    EXPECT_EQ(d->IsFree(), 1);
    page->SetObjects(0, nullptr);
    page->Release();
    d->Release();
}

TEST_F(AsioPages, TheConfigureSheetOffersTheServersPeriodOnly) {
    PlugIn plugIn;
    IKWAudioDevice* d = plugIn.First();
    ASSERT_NE(d, nullptr);
    std::string caption, name, status;
    std::vector<std::string> sizes;
    // These start at the opposite of what is expected, so the checks fail if the script never
    // fills them in.
    bool sizesEnabled = true, monitorEnabled = true, clocksEnabled = true;
    bool saved = false;
    // The sheet is modal, so the script works it from inside ShowConfigureDialog: the first step
    // reads the controls, the second presses Cancel to let the call return. The captured locals
    // outlive both.
    cdtest::Script({[&] {
                        HWND sheet = GetActiveWindow();
                        char text[128] = {};
                        GetWindowTextA(sheet, text, sizeof text);
                        caption = text;
                        // The controls belong to the page's dialog, not to the sheet's frame, so
                        // they are looked up there.
                        HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
                        name = Text(page, 1591);
                        status = Text(page, 1595);
                        HWND list = GetDlgItem(page, 1596);
                        for (LRESULT i = 0, n = SendMessageA(list, CB_GETCOUNT, 0, 0); i < n; ++i) {
                            char item[64] = {};
                            SendMessageA(list, CB_GETLBTEXT, WPARAM(i), LPARAM(item));
                            sizes.emplace_back(item);
                        }
                        sizesEnabled = IsWindowEnabled(list);
                        monitorEnabled = IsWindowEnabled(GetDlgItem(page, 1593));
                        clocksEnabled = IsWindowEnabled(GetDlgItem(page, 1594));
                        saved = kwtest::SaveScreenPng(kwtest::ScreenshotDir("audiodrvs_asio") + "/asio_configure_sheet.png");
                    },
                    [] { SendMessageA(GetActiveWindow(), PSM_PRESSBUTTON, PSBTN_CANCEL, 0); }});
    EXPECT_EQ(d->ShowConfigureDialog(owner_), 0);
    EXPECT_FALSE(cdtest::g_gaveUp);
    EXPECT_EQ(caption, "ASIO Configure");
    EXPECT_EQ(name, "JACK Audio Connection Kit  v.1");
    EXPECT_EQ(status, "Sample Rate: 48.000 kHz");
    // Comparing whole vectors checks the count too: a second size in the list would fail.
    EXPECT_EQ(sizes, (std::vector<std::string>{"512 (control pannel to change)"}));
    EXPECT_FALSE(sizesEnabled);
    EXPECT_FALSE(monitorEnabled);
    EXPECT_FALSE(clocksEnabled);  // one clock source
    EXPECT_TRUE(saved);
    EXPECT_EQ(d->IsFree(), 1);  // the sheet's page closed what it opened
    d->Release();
}

}  // namespace
