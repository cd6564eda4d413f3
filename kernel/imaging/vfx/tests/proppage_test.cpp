// A video effect's property page in its host window: made from the plug-in's page list, given
// the page site and the effect, shown at its own size, hidden by moving it to nothing, and torn
// down with the view.
#include "kernel/imaging/vfx/tests/vfxtest.h"
#include "platform/controls.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

class VfxPropertyPage : public vfxtest::Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        host_ = CreateWindowExA(0, WC_STATICA, "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 260, 80, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_NE(host_, nullptr);
        ASSERT_EQ(KwVideoFilterCache_Init(&e_, CLSID_TestVfxInvert, 2, nullptr, 0, 1), S_OK);
    }
    void TearDown() override {
        KwVideoFilterCache_UnInit(&e_);
        DestroyWindow(host_);
        Fixture::TearDown();
    }
    HWND host_ = nullptr;
    tKWVIDEOFILTERCACHE e_{};
};

TEST_F(VfxPropertyPage, IsShownInItsHostWindowAndTornDownWithTheView) {
    ASSERT_EQ(KwVideoFilterCache_InitView(&e_, 0, host_, 0), S_OK);
    ASSERT_NE(e_.view.page, nullptr);
    ASSERT_NE(e_.view.site, nullptr);
    EXPECT_EQ(e_.view.info.size.cx, 240);
    auto* page = static_cast<HWND>(vfxtest::Record()->pageWindow);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetParent(page), host_);
    EXPECT_FALSE(IsWindowVisible(page));  // activated, not yet shown

    KwVfxView_ShowPropPage(&e_.view);
    EXPECT_TRUE(e_.view.shown);
    EXPECT_EQ(vfxtest::Record()->pageShown, 1);
    EXPECT_TRUE(IsWindowVisible(page));
    RECT r{};
    GetClientRect(page, &r);
    EXPECT_EQ(r.right, 240);
    EXPECT_EQ(r.bottom, 60);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(host_, kwtest::ScreenshotDir("vfxpage") + "/invert_page.png"));

    KwVfxView_HidePropPage(&e_.view);
    GetClientRect(page, &r);
    EXPECT_EQ(r.right, 0);
    EXPECT_TRUE(e_.view.shown);  // hiding keeps the page activated

    KwVideoFilterCache_UnInitView(&e_);
    EXPECT_EQ(vfxtest::Record()->pageWindow, nullptr);
    EXPECT_FALSE(IsWindow(page));
    EXPECT_EQ(e_.view.page, nullptr);
    EXPECT_EQ(e_.view.site, nullptr);
}

TEST_F(VfxPropertyPage, APageThatCannotBeMadeLeavesTheElementUsable) {
    vfxtest::UnregisterClass(CLSID_TestVfxInvertPage);
    EXPECT_TRUE(FAILED(KwVideoFilterCache_InitView(&e_, 0, host_, 0)));
    EXPECT_EQ(e_.view.page, nullptr);
    EXPECT_EQ(e_.view.pages.cElems, 0u);
    EXPECT_NE(e_.transform, nullptr);
    vfxtest::RegisterClass(CLSID_TestVfxInvertPage, "Test Invert Page", false);
    tKWVIDEOFILTERCACHE none{};
    EXPECT_EQ(KwVideoFilterCache_InitView(&none, 0, host_, 0), E_POINTER);
}

}  // namespace
