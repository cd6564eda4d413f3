// Hosted property pages: the audio device's property dialog sized to its page, and the VST
// Instruments page around the soft-synth driver's page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/prefsui/prefpagehost.h"
#include "app/prefsui/tests/sheetfixture.h"
#include "app/prefsui/tests/testpage.h"
#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/foundation/comobject.h"

using namespace prefstest;

namespace {

// An audio driver class that offers the test page.
class TestDriverClass final : public KwComObject<IKWAudioDriverClass> {
public:
    // Reference counts start at 0, so this one belongs to the test. Releases that balance the
    // dialog's own references then cannot bring the count of this stack object to 0.
    explicit TestDriverClass(TestPage* page) : page_(page) { AddRef(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDriverClass);
    }
    // Hands out the same page whatever interface id is asked for. The caller owns the returned
    // reference, as COM requires, hence the AddRef.
    HRESULT STDMETHODCALLTYPE CreatePropertyPage(REFIID, void** out) override {
        page_->AddRef();
        *out = static_cast<IPropertyPage*>(page_);
        return S_OK;
    }
    // The remaining methods of the interface are here because a class with pure virtual methods
    // left over could not be instantiated.
    NOT_USED(Init(HKWMETRIC))
    NOT_USED(GetModel(AUDIODRVMODEL*))
    NOT_USED(GetName(char*, DWORD))
    NOT_USED(GetDeviceCounts(int*, int*))
    NOT_USED(SetProperty(DWORD, DWORD))
    NOT_USED(GetProperty(DWORD, int*))
    NOT_USED(SetUseClassThread(LONG))
    LONG STDMETHODCALLTYPE GetClassFlag() override { return 0; }
    NOT_USED(AcquireDevices())
    NOT_USED(ReleaseDevices())
    NOT_USED(BuildDeviceLists())
    NOT_USED(SetClientValues(DWORD, DWORD))
    NOT_USED(GetClientValues(DWORD*))
    NOT_USED(Open(const WAVEFORMATEX*, KWAUDIOCLASSCB, void*))
    NOT_USED(Close())
    NOT_USED(Start())
    NOT_USED(Stop())
    NOT_USED(BeginInput())
    NOT_USED(EndInput())
    NOT_USED(StartOutput(KWNANOTIME))
    NOT_USED(StopOutput())
    NOT_USED(PauseOutput(KWNANOTIME))
    NOT_USED(GetTime(KWNANOTIME*))
    NOT_USED(GetSamplePosition(LONGLONG*))
    NOT_USED(SetOutPortsClock(IKWClock*))
    NOT_USED(EnumDevices(IEnumKWAudioDevice**))
    NOT_USED(EnumInPorts(IEnumKWAudioInPort**))
    NOT_USED(EnumOutPorts(IEnumKWAudioOutPort**))

private:
    // Held without a reference, so the page must outlive this object; the test declares the page
    // first for that reason.
    TestPage* page_;
};

// Something that is neither a driver class nor a device.
class Unrelated final : public KwComObject<IUnknown> {
public:
    // The reference the creator owns, given back by the Release at the end of its test.
    Unrelated() { AddRef(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IUnknown); }
};

// The page asks for 300 by 200, and the dialog has to follow: it becomes 300 wide, and OK ends at
// 292 and begins at 218, under the page.
TEST(DeviceProperties, TheDialogTakesThePagesSizeAndReleasesEverything) {
    TestPage page(SIZE{300, 200});
    TestDriverClass cls(&page);
    RECT client{}, placeRect{}, okRect{};
    bool hostedShown = false;
    // The script is set before the call because the dialog is modal: the step runs while
    // Prefs_DevicePropertiesDlg is still waiting, and its IDOK is what lets that call return.
    cdtest::Script({[&] {
        HWND dialog = GetActiveWindow();
        GetClientRect(dialog, &client);
        GetWindowRect(GetDlgItem(dialog, IDOK), &okRect);
        // GetWindowRect gives screen coordinates. The two points are the rectangle's corners,
        // converted so that they can be compared with the client area.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&okRect), 2);
        hostedShown = page.window && IsWindowVisible(page.window);
        // Left in screen coordinates, since only its width and height are compared.
        if (page.window) GetWindowRect(page.window, &placeRect);
        SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    }});
    EXPECT_EQ(Prefs_DevicePropertiesDlg(nullptr, 0, &cls), 1);
    cdtest::StopScript();
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(placeRect.right - placeRect.left, 300);
    EXPECT_EQ(placeRect.bottom - placeRect.top, 200);
    EXPECT_TRUE(hostedShown);
    EXPECT_EQ(okRect.right, 300 - 8);                 // 8 from the right edge
    EXPECT_EQ(okRect.top, 200 + 8 + 2 + 8);           // below the page, the rule and their margins
    EXPECT_EQ(client.bottom, okRect.bottom + 8);
    EXPECT_EQ(page.applies, 0);                       // the dialog never applies the page itself
    // The page is taken down in the reverse order of its setup: deactivated first, then its
    // objects are withdrawn and last its site.
    const std::vector<std::string> expected = {"site", "objects", "activate", "deactivate", "no objects", "no site"};
    EXPECT_EQ(page.calls, expected);
    EXPECT_EQ(page.site, nullptr);
}

// Both an object of the wrong kind and a null one must return 1 without a dialog; no script is set
// here that could close one.
TEST(DeviceProperties, AnObjectThatIsNeitherShowsNothing) {
    auto* other = new Unrelated;
    EXPECT_EQ(Prefs_DevicePropertiesDlg(nullptr, 0, other), 1);
    EXPECT_EQ(Prefs_DevicePropertiesDlg(nullptr, 0, nullptr), 1);
    EXPECT_EQ(other->Release(), 0u);  // nothing kept a reference
}

// The replaced finder is a lambda without captures, so the page it hands out has to be reachable
// from namespace scope.
TestPage* g_synthPage = nullptr;
int g_finds = 0;
int g_recounts = 0;

using VstiPage = SheetFixture;

TEST_F(VstiPage, WithoutASoftSynthDriverThePageIsEmpty) {
    const auto saved = Prefs_FindSoftSynthPage;
    g_finds = 0;
    Prefs_FindSoftSynthPage = [](IPropertyPage** page, IUnknown** cls) {
        ++g_finds;
        *page = nullptr;
        *cls = nullptr;
        // S_FALSE is a success code, so a SUCCEEDED test alone would not tell that there is no
        // page.
        return S_FALSE;
    };
    g_recounts = 0;
    tKWPREFSAPPLYHOOKS hooks{};
    hooks.recountSoftSynths = [] { ++g_recounts; };
    Prefs_InstallApplyHooks(&hooks);
    HWND child = reinterpret_cast<HWND>(1);
    Run(kPrefsPageVsti, {[&] {
                             child = GetWindow(Page(), GW_CHILD);
                             char text[32] = {};
                             if (child) GetWindowTextA(child, text, sizeof text);
                             // A page with no child leaves the text empty and passes too; only a
                             // first child with the text "hosted" fails.
                             EXPECT_STRNE(text, "hosted");
                             Press(PSBTN_OK);
                         }});
    Prefs_FindSoftSynthPage = saved;
    Prefs_InstallApplyHooks(nullptr);
    // Opening the page and pressing OK together look for the driver once, and without a driver
    // nothing is recounted.
    EXPECT_EQ(g_finds, 1);
    EXPECT_EQ(g_recounts, 0);
}

// The steps check Apply before and after the hosted page reports a change, then press Apply and,
// in a step of its own, OK.
TEST_F(VstiPage, AStatusChangeEnablesApplyAndApplyRecountsOnce) {
    TestPage synth(SIZE{200, 100});
    g_synthPage = &synth;
    const auto saved = Prefs_FindSoftSynthPage;
    Prefs_FindSoftSynthPage = [](IPropertyPage** page, IUnknown** cls) {
        g_synthPage->AddRef();
        *page = g_synthPage;
        *cls = nullptr;
        return S_OK;
    };
    g_recounts = 0;
    tKWPREFSAPPLYHOOKS hooks{};
    hooks.recountSoftSynths = [] { ++g_recounts; };
    Prefs_InstallApplyHooks(&hooks);
    bool applyBefore = true, applyAfter = false, shown = false;
    Run(kPrefsPageVsti, {[&] {
                             HWND apply = GetDlgItem(Sheet(), ID_APPLY_NOW);
                             // A missing Apply button reads as disabled here, but then applyAfter
                             // would fail.
                             applyBefore = apply && IsWindowEnabled(apply);
                             shown = synth.window && IsWindowVisible(synth.window);
                             // The hosted page reports a change through the site it was given, so
                             // the site must be set by the time this step runs.
                             synth.site->OnStatusChange(PROPPAGESTATUS_DIRTY);
                             applyAfter = apply && IsWindowEnabled(apply);
                         },
                         [] { Press(PSBTN_APPLYNOW); },
                         [] { Press(PSBTN_OK); }});
    // Put back while synth still exists, because the replaced finder would go on handing out
    // g_synthPage.
    Prefs_FindSoftSynthPage = saved;
    Prefs_InstallApplyHooks(nullptr);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(applyBefore);
    EXPECT_TRUE(applyAfter);
    // One recount for Apply and OK together: the OK that follows Apply with no further change must
    // not recount.
    EXPECT_EQ(g_recounts, 1);
    EXPECT_GE(synth.applies, 1);
    EXPECT_EQ(synth.calls.back(), "no site");  // released when the sheet closed
    EXPECT_EQ(synth.site, nullptr);
}

// Cancel must go through the same complete teardown as OK, ending with the site withdrawn, but
// with no apply on the way.
TEST_F(VstiPage, CancelReleasesTheHostedPageWithoutApplyingIt) {
    TestPage synth(SIZE{200, 100});
    g_synthPage = &synth;
    const auto saved = Prefs_FindSoftSynthPage;
    Prefs_FindSoftSynthPage = [](IPropertyPage** page, IUnknown** cls) {
        g_synthPage->AddRef();
        *page = g_synthPage;
        *cls = nullptr;
        return S_OK;
    };
    Run(kPrefsPageVsti, {[] { Press(PSBTN_CANCEL); }});
    Prefs_FindSoftSynthPage = saved;
    EXPECT_EQ(synth.applies, 0);
    const std::vector<std::string> expected = {"site", "objects", "activate", "deactivate", "no objects", "no site"};
    EXPECT_EQ(synth.calls, expected);
}

}  // namespace
