// The wave classes' settings page on the headless window system: the page lists the virtual
// card's ports, edits interpolation, no pre-roll and the bias, applies them to the port, and
// the class stores them per port name, so that a new driver manager over the same settings
// reads them back; a page without a class shows nothing to edit; the page's contract.
#include <filesystem>
#include <string>

#include "kernel/controls/trackbar.h"
#include "kernel/engine/drivers/audio/tests/drvtesthelp.h"
#include "kernel/foundation/metric.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/proppage.h"
#include "platform/prsht.h"
#include "testing/wintest.h"

using namespace drvtest;

namespace {

// Drives the wave class's property page through real window messages and checks both what its
// controls show and what reaches the output port. The fixture gives each test its own settings
// store and host window. Manager builds a driver manager over that store, so that a second manager
// can be checked against what the first one left behind. Open activates a page inside the host and
// returns its dialog, which the tests then click, drag and send the apply notification. The last
// test needs no page and works on the trackbar control directly.
std::string OutputDir() {
    std::filesystem::create_directories(KW_TEST_OUTPUT_DIR);
    return KW_TEST_OUTPUT_DIR;
}

// A driver manager with the classic class over the given settings.
struct Manager {
    IKWAudioDriverManager* m = nullptr;
    IKWAudioDriverClass* classic = nullptr;
    // The ASSERT_ macros return from the function and cannot be used in a constructor. A failure
    // here is recorded but construction goes on, so `classic` can still be null afterwards.
    explicit Manager(HKWMETRIC settings) {
        EXPECT_EQ(DrvMgr_Create(&m), S_OK);
        m->SetSettings(settings);
        EXPECT_EQ(m->RegisterDrivers(KWAUDIO_REG_CLASSIC), S_OK);
        IEnumKWAudioDriverClass* e = nullptr;
        EXPECT_EQ(m->EnumDriverClasses(&e), S_OK);
        // The enumerator hands out a counted reference, which the destructor gives back before it
        // lets go of the manager.
        EXPECT_EQ(e->Next(1, &classic, nullptr), S_OK);
        e->Release();
    }
    ~Manager() {
        if (classic) classic->Release();
        m->Release();
    }
};

class WavePage : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name goes into the settings name, so that values stored by one test
        // do not become another test's starting state.
        const std::string app = std::string("WavePageTest") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(KwMetric_Open(&settings_, app.c_str(), 0x10000, "Drivers"), S_OK);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "WavePageHost";
        // The result is not checked: when a second test runs in the same process the class is
        // already registered and this call fails, yet the window below can still be created from
        // it.
        RegisterClassA(&wc);
        host_ = CreateWindowExA(0, "WavePageHost", "Wave MME Driver", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 420, 300,
                                nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(host_, nullptr);
    }
    void TearDown() override {
        // The page goes before the window that hosts it. A test that releases the page itself must
        // leave `page_` null, or it would be released twice.
        if (page_) page_->Release();
        DestroyWindow(host_);
        KwMetric_Close(settings_);
    }
    // Makes the class's page and shows it in the host.
    HWND Open(IKWAudioDriverClass* c) {
        // A null class takes the page straight from the factory instead. `page_` is overwritten
        // here, so an earlier page must have been released first.
        EXPECT_EQ(c ? c->CreatePropertyPage(IID_IPropertyPage, reinterpret_cast<void**>(&page_))
                    : WaveSettingsPage_Create(IID_IPropertyPage, reinterpret_cast<void**>(&page_)),
                  S_OK);
        if (!page_) return nullptr;
        IUnknown* objects[] = {c};
        // For a null class the count is 0, so the null entry in the array is not offered as an
        // object.
        EXPECT_EQ(page_->SetObjects(c ? 1 : 0, objects), S_OK);
        EXPECT_EQ(page_->SetPageSite(nullptr), S_OK);
        RECT r{6, 6, 400, 280};
        EXPECT_EQ(page_->Activate(host_, &r, FALSE), S_OK);
        EXPECT_EQ(page_->Show(SW_SHOW), S_OK);
        kwtest::PumpMessages();
        // The host has no children of its own, so its first child is the dialog made by Activate;
        // null comes back if there is none.
        return GetWindow(host_, GW_CHILD);
    }
    static std::string Text(HWND dialog, int id) {
        char text[64] = {};
        GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }
    static void Click(HWND dialog, int id, bool check) {
        // CheckDlgButton changes the box without notifying the dialog, so the click has to be sent
        // by hand for the page to take up the change.
        CheckDlgButton(dialog, id, check ? BST_CHECKED : BST_UNCHECKED);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
    }
    // As a drag does: the trackbar stores the position, then reports where the thumb ended.
    static void MoveBias(HWND dialog, int to) {
        HWND bar = GetDlgItem(dialog, 1077);
        SendMessageA(bar, KWCM_SETPOS, 1, to);
        // The position travels as 16 bits in the high word: -64 becomes 0xFFC0, which the receiver
        // must read as a signed value to get -64 again.
        SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, WORD(SHORT(to))), LPARAM(bar));
    }
    static LONG Property(IKWAudioDriverClass* c, DWORD id) {
        // The class has ports only between acquiring and releasing its devices, so the page or the
        // test must hold them when this is called.
        const std::vector<IKWAudioOutPort*> ports = WaveDrvClass_OutPortList(c);
        // 99 is neither 0 nor -64, so the equality checks fail if there was no port to write the
        // value.
        LONG v = 99;
        if (!ports.empty()) ports[0]->GetProperty(id, &v);
        return v;
    }

    VirtualAudio audio_;
    HKWMETRIC settings_ = nullptr;
    HWND host_ = nullptr;
    IPropertyPage* page_ = nullptr;
};

TEST_F(WavePage, AppliesAndPersistsThePortsSettingsAcrossADriverManagerRestart) {
    {
        Manager manager(settings_);
        ASSERT_NE(manager.classic, nullptr);
        HWND dialog = Open(manager.classic);
        ASSERT_NE(dialog, nullptr);
        HWND list = GetDlgItem(dialog, 1134);
        // The card's output port, then its input port.
        ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 2);
        char line[64] = {};
        // LB_GETTEXT takes no buffer size, so `line` must be large enough for the whole entry and
        // its terminator.
        SendMessageA(list, LB_GETTEXT, 0, LPARAM(line));
        EXPECT_STREQ(line, "Output : Card A");
        SendMessageA(list, LB_GETTEXT, 1, LPARAM(line));
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(std::string(line).rfind("Input : ", 0), 0u) << line;
        EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 0);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 1163)));
        EXPECT_EQ(IsDlgButtonChecked(dialog, 1099), UINT(BST_UNCHECKED)) << "the virtual card is sample accurate";
        EXPECT_EQ(Text(dialog, 1176), "0");

        Click(dialog, 1099, true);
        Click(dialog, 1163, true);
        MoveBias(dialog, -64);
        EXPECT_EQ(Text(dialog, 1176), "-64");
        EXPECT_EQ(SendDlgItemMessageA(dialog, 1077, KWCM_GETPOS, 0, 0), -64);
        // Lets the pending repaints run, so that the picture shows the new state of the controls.
        kwtest::PumpMessages();
        EXPECT_TRUE(kwtest::SaveWindowPng(host_, OutputDir() + "/wave_settings_page.png"));
        EXPECT_EQ(Property(manager.classic, KWPORTPROP_POSITION_BIAS), 0) << "nothing reaches the port before apply";

        NMHDR apply{dialog, 0, UINT(PSN_APPLY)};
        // PSNRET_NOERROR is 0, which is also what an untouched slot could hold. Starting from -1
        // proves that the page wrote the answer itself.
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, -1);
        SendMessageA(dialog, WM_NOTIFY, 0, LPARAM(&apply));
        EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_MSGRESULT), PSNRET_NOERROR);
        EXPECT_EQ(Property(manager.classic, KWPORTPROP_POSITION_BIAS), -64);
        EXPECT_NE(Property(manager.classic, KWPORTPROP_EXTRAPOLATE), 0);
        EXPECT_NE(Property(manager.classic, KWPORTPROP_NO_PREROLL), 0);
        // Closing the page gives the devices back: the class stores the values.
        EXPECT_EQ(page_->Deactivate(), S_OK);
        // Clearing the pointer keeps TearDown from releasing the page again and lets Open fill it
        // a second time below.
        page_->Release();
        page_ = nullptr;
    }
    // The first manager was destroyed at the end of the block above, so the values checked from
    // here on can only have come through `settings_`.
    Manager restarted(settings_);
    // Acquiring builds the ports and then loads their stored settings; without it the port list is
    // empty and there is nothing to read.
    ASSERT_EQ(restarted.classic->AcquireDevices(), S_OK);
    EXPECT_EQ(Property(restarted.classic, KWPORTPROP_POSITION_BIAS), -64);
    EXPECT_NE(Property(restarted.classic, KWPORTPROP_EXTRAPOLATE), 0);
    EXPECT_NE(Property(restarted.classic, KWPORTPROP_NO_PREROLL), 0);
    restarted.classic->ReleaseDevices();

    // The page shows what was stored.
    HWND dialog = Open(restarted.classic);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1099), UINT(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1163), UINT(BST_CHECKED));
    EXPECT_EQ(Text(dialog, 1176), "-64");
    // `restarted` is destroyed when the body ends, before TearDown releases the page, so the page
    // is shut down while its class still exists.
    page_->Deactivate();
}

TEST_F(WavePage, WithoutAClassTheListIsEmptyAndNothingCanBeEdited) {
    HWND dialog = Open(nullptr);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SendDlgItemMessageA(dialog, 1134, LB_GETCOUNT, 0, 0), 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1099)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1163)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1077)));
    EXPECT_EQ(Text(dialog, 1176), "0");
    page_->Deactivate();
}

TEST_F(WavePage, AnswersThePageContract) {
    ASSERT_EQ(WaveSettingsPage_Create(IID_IPropertyPage, reinterpret_cast<void**>(&page_)), S_OK);
    // Starts as a non-null value, so that the null check below shows that the factory clears the
    // pointer when it refuses the interface.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(WaveSettingsPage_Create(IID_IKWAudioDevice, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    PROPPAGEINFO info{};
    info.cb = sizeof info + 12;  // a larger record is answered with the size the page knows
    ASSERT_EQ(page_->SetPageSite(nullptr), S_OK);
    ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.cb, sizeof info);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.pszTitle)), u"Wave MME Driver");
    EXPECT_GT(info.size.cx, 0);
    // The title was allocated for the caller, who has to free it with the COM allocator.
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(page_->GetPageInfo(nullptr), E_POINTER);
    // The page edits one class at a time, so a count of two is refused.
    IUnknown* two[2] = {page_, page_};
    EXPECT_EQ(page_->SetObjects(2, two), E_UNEXPECTED);
    EXPECT_EQ(page_->Activate(host_, nullptr, FALSE), E_POINTER);
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    // Nothing was set or activated successfully before this, so applying has no work to do and
    // still counts as success.
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(page_->Help(nullptr), E_NOTIMPL);
    EXPECT_EQ(page_->TranslateAccelerator(nullptr), S_FALSE);
}

TEST(WavePageTrackbar, TheBiasControlIsTheKernelsTrackbarWithTheOwnersStepRule) {
    ASSERT_TRUE(KwTrackbar_EnsureRegistered());
    EXPECT_TRUE(KwTrackbar_EnsureRegistered()) << "a registered class is kept";
    HWND bar = CreateWindowExA(0, KWTRACKBAR_CLASSNAME, "", WS_POPUP, 0, 0, 100, 12, nullptr, nullptr, nullptr,
                               nullptr);
    ASSERT_NE(bar, nullptr);
    SendMessageA(bar, KWCM_SETRANGEMIN, 0, -64);
    SendMessageA(bar, KWCM_SETRANGEMAX, 1, 64);
    // From 60 in a range of -64 to 64, a page of 8 would reach 68 and is held at 64; a line of 1
    // then gives 63, and SB_LEFT goes to the minimum.
    SendMessageA(bar, KWCM_SETPOS, 0, 60);
    EXPECT_EQ(Trackbar_DefScrollProc(0, SB_PAGERIGHT, bar, 1, 8), 64);
    EXPECT_EQ(Trackbar_DefScrollProc(0, SB_LINELEFT, bar, 1, 8), 63);
    EXPECT_EQ(Trackbar_DefScrollProc(0, SB_LEFT, bar, 1, 8), -64);
    // Asking the control itself shows that the scroll procedure moved the thumb and did not merely
    // return a number.
    EXPECT_EQ(SendMessageA(bar, KWCM_GETPOS, 0, 0), -64);
    DestroyWindow(bar);
}

}  // namespace
